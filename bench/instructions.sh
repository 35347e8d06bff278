#!/bin/sh
# Instructions per Varnel_step under callgrind: the difference of two runs of
# the step driver that differ only in the number of steps. Unlike times, the
# counts do not depend on the machine's load.
#   instructions.sh BUILD_DIR
set -eu
build=$1
short=1000
long=11000
count() {  # case steps -> total instructions of the run
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$build/step_driver" "$1" "$2" \
    >/dev/null 2>&1
  awk '/^summary:/ { print $2 }' "$out"
  rm -f "$out"
}
for c in load fault blocked; do
  a=$(count $c $short)
  b=$(count $c $long)
  echo "$c: $(( (b - a) / (long - short) )) instructions per step (callgrind)"
done
