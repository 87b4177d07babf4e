#!/usr/bin/env bash
# Runs the libFuzzer targets.
#   fuzz.sh BUILD_DIR SECONDS [TARGET...]    explore: each target for a bounded time
#   fuzz.sh --replay BUILD_DIR [TARGET...]   replay: each committed seed and each saved finding
#                                            once, no mutation (the blocking CI step)
#
# Seeds come from fuzz/corpus/<target>/ (kept in git, read only); inputs the fuzzer finds
# interesting go to fuzz-out/<target>/corpus/ and crashes, leaks, time-outs and out-of-memory
# inputs to fuzz-out/<target>/ (both git-ignored). Exits non-zero when any target found
# something (explore) or any replayed input fails (replay).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=explore
if [[ "${1:-}" == --replay ]]; then
  mode=replay
  shift
fi
build=$1
shift
if [[ $mode == explore ]]; then
  seconds=$1
  shift
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in "$root"/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# Stack traces name the code: the symbolizer of the compiler's own LLVM release reads its debug
# information (an older llvm-symbolizer may not). UBSan findings are fatal (they are compiled
# non-recoverable too).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]]; then
  # Beside the real clang binary (clang++-16 links to /usr/lib/llvm-16/bin/clang++); clang's
  # -print-prog-name would search PATH first and find the default LLVM's symbolizer.
  cxx=$(command -v "${FUZZ_CXX:-clang++-16}" || true)
  symbolizer=${cxx:+$(dirname "$(readlink -f "$cxx")")/llvm-symbolizer}
  if [[ -z "$symbolizer" || ! -x "$symbolizer" ]]; then
    symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
  fi
  if [[ -n "$symbolizer" ]]; then export ASAN_SYMBOLIZER_PATH=$symbolizer; fi
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
echo "fuzz: symbolizer ${ASAN_SYMBOLIZER_PATH:-(none found: stack traces show addresses only)}"

# -timeout: one input may take at most this long; -rss_limit_mb: per-process memory cap.
limits=(-timeout=60 -rss_limit_mb=4096)

# The structure dictionaries (fuzz/dict/*.dict) each target's mutations draw on; libFuzzer reads
# one file, so a target's are joined into fuzz-out/<target>/dict.
declare -A dicts=(
  [fuzz_compress]="logs records json yaml xml toml"
  [fuzz_plugin]="logs records json yaml xml toml"
  [fuzz_document]="document records json"
  [fuzz_strict_json]="json"
)
# Exploring with FUZZ_JOBS > 1 runs that many fuzzing processes on one target (libFuzzer's fork
# mode), sharing its corpus directory: the per-target time is then FUZZ_JOBS x seconds of
# processor time. Fork mode would carry on past a time-out or out-of-memory input; like a single
# process, the run stops at the first finding of any kind.
jobs=${FUZZ_JOBS:-1}

status=0
for t in "${targets[@]}"; do
  out="$root/fuzz-out/$t"
  seeds="$root/fuzz/corpus/$t"
  mkdir -p "$out"
  if [[ $mode == replay ]]; then
    # Named files run one by one and nothing is written: the committed seeds, then what earlier
    # explorations saved here (absent on a fresh clone).
    inputs=()
    for f in "$seeds"/* "$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-*; do
      if [[ -f "$f" ]]; then inputs+=("$f"); fi
    done
    if ((${#inputs[@]} == 0)); then
      # Without inputs libFuzzer would start exploring: a target needs committed seeds.
      echo "fuzz: $t has no seeds in fuzz/corpus/$t/"
      status=1
      continue
    fi
    echo "fuzz: $t replays ${#inputs[@]} inputs"
    if ! "$root/$build/fuzz/$t" "${limits[@]}" -artifact_prefix="$out/replay-" "${inputs[@]}" >"$out/replay.txt" 2>&1; then
      echo "fuzz: $t FAILED ON A REPLAYED INPUT; see $out/replay.txt"
      tail -n 40 "$out/replay.txt"
      status=1
    fi
    continue
  fi
  mkdir -p "$out/corpus"
  dict=()
  if [[ -n "${dicts[$t]:-}" ]]; then
    : >"$out/dict"
    for d in ${dicts[$t]}; do cat "$root/fuzz/dict/$d.dict" >>"$out/dict"; done
    dict=(-dict="$out/dict")
  fi
  parallel=()
  if ((jobs > 1)); then parallel=(-fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0); fi
  echo "fuzz: $t for ${seconds}s${parallel:+ on $jobs processes}"
  if ! "$root/$build/fuzz/$t" -max_total_time="$seconds" "${limits[@]}" "${dict[@]}" "${parallel[@]}" \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/" \
      "$out/corpus" "$seeds" >"$out/log.txt" 2>&1; then
    echo "fuzz: $t FOUND A PROBLEM; see $out/log.txt and the artifacts in $out/"
    tail -n 40 "$out/log.txt"
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$out/log.txt" | sed "s/^/fuzz: $t /"
  fi
done
exit $status
