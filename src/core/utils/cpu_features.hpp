#pragma once

// What the processor running us offers beyond the instructions the build assumes, asked once
// per process: the wider scans are compiled for their own target and taken only where it runs.

#if defined(__x86_64__) && defined(__GNUC__)

namespace vantrel {

inline bool cpu_has_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes;
}

inline bool cpu_has_ssse3() noexcept {
  static const bool yes = __builtin_cpu_supports("ssse3") != 0;
  return yes;
}

// AVX-512 with its byte and word instructions and byte compression (VBMI2), which the string
// reading of documents uses.
inline bool cpu_has_avx512_vbmi2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                          __builtin_cpu_supports("avx512vbmi2") != 0;
  return yes;
}

inline bool cpu_has_popcnt() noexcept {
  static const bool yes = __builtin_cpu_supports("popcnt") != 0;
  return yes;
}

}  // namespace vantrel

#endif
