#pragma once

// VANTREL_THREAD_SANITIZER is defined when this translation unit is built with ThreadSanitizer
// (gcc sets __SANITIZE_THREAD__, clang answers __has_feature). The sanitizer sees only code that
// was compiled with it: where we hand work or memory to the prebuilt oneTBB library, builds
// under the sanitizer use a plain equivalent, so that the races it reports are ours and none
// of them needs suppressing.

#if defined(__SANITIZE_THREAD__)
#define VANTREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTREL_THREAD_SANITIZER 1
#endif
#endif
