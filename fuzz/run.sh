#!/bin/sh
# Runs every fuzzer of BUILD_DIR for SECONDS each, starting from its corpus
# in fuzz/corpus/NAME. New inputs go to BUILD_DIR/corpus/NAME; the committed
# corpus is only read. A crash leaves its input in BUILD_DIR/crashes/NAME.
# Inputs of fuzz/regressions/NAME run once first: faults found before, kept
# out of the corpus because fuzzing from them is slow (the longest seed sets
# the length limit; a step count near its limit makes every run long).
#   run.sh BUILD_DIR SECONDS
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=$2
status=0
for corpus in "$here"/corpus/*/; do
  name=$(basename "$corpus")
  fuzzer=$build/${name}_fuzzer
  if [ ! -x "$fuzzer" ]; then
    echo "== $name: skipped, $fuzzer is not built"
    continue
  fi
  work=$build/corpus/$name
  crashes=$build/crashes/$name
  mkdir -p "$work" "$crashes"
  echo "== $name: $seconds s"
  regressions=$here/regressions/$name
  if [ -d "$regressions" ] && ! "$fuzzer" "$regressions"/* 2>"$build/$name.regressions.log"; then
    tail -n 40 "$build/$name.regressions.log"
    echo "$name: fault in $regressions"
    status=1
    continue
  fi
  if "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" \
    "$work" "$corpus" 2>"$build/$name.log"; then
    grep -E "^#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss" "$build/$name.log" || true
  else
    tail -n 40 "$build/$name.log"
    echo "$name: fault; reproduce with $fuzzer $crashes/<crash file>"
    status=1
  fi
done
exit $status
