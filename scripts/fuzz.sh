#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time: fuzz.sh BUILD_DIR SECONDS [TARGET...]
#
# Seeds come from fuzz/corpus/<target>/ (kept in git, read only); inputs the fuzzer finds
# interesting go to fuzz-out/<target>/corpus/ and crashes, leaks and time-outs to
# fuzz-out/<target>/ (both git-ignored). Exits non-zero when any target found something.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=$2
shift 2
targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in "$root"/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# Stack traces name the code; UBSan findings are fatal (they are compiled non-recoverable too).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

status=0
for t in "${targets[@]}"; do
  out="$root/fuzz-out/$t"
  mkdir -p "$out/corpus"
  seeds="$root/fuzz/corpus/$t"
  echo "fuzz: $t for ${seconds}s"
  # -timeout: one input may take at most this long; -rss_limit_mb: per-process memory cap.
  if ! "$root/$build/fuzz/$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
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
