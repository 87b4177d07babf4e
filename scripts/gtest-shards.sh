#!/usr/bin/env bash
# gtest-shards.sh DIR BIN N: runs the test program DIR/BIN in N shards side by side, from DIR (as
# ctest would), and fails when any shard fails, printing that shard's whole report.
# Under the sanitizers a process costs a second to start and to check its leaks: one per test
# (ctest) spent more of the run on that than on the tests themselves.
set -uo pipefail
dir=$1 bin=$2 n=$3
((n >= 1)) || n=1
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for ((i = 0; i < n; i++)); do
  (cd "$dir" && GTEST_TOTAL_SHARDS=$n GTEST_SHARD_INDEX=$i "./$bin" >"$logs/$i.log" 2>&1) &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    grep -h '^\[==========\] .* ran\.' "$logs/$i.log" | sed "s/^/shard $i: /"
  else
    echo "shard $i of $n failed:"
    cat "$logs/$i.log"
    failed=1
  fi
done
exit $failed
