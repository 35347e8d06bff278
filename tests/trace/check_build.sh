#!/bin/sh
# Checks that other builds of the library replay the conformance vectors and
# the determinism trace exactly like the reference, with the programs of
# DRIVER_DIR (vector_replay, varnel_trace).
#   check_build.sh DRIVER_DIR LIBRARY... [-- TRACE_ARGS...]
# Without TRACE_ARGS the trace is compared with the recorded reference;
# with them, with the trace of DRIVER_DIR's own library.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
driver=$1
shift
libs=""
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  libs="$libs $1"
  shift
done
[ "$#" -gt 0 ] && shift
vectors=${VARNEL_VECTOR_DIR:-$here/../../../shared/vectors}
expect=$here/reference.txt
if [ "$#" -gt 0 ]; then
  expect=$(mktemp)
  trap 'rm -f "$expect"' EXIT
  "$driver/varnel_trace" "$driver/Rizoro_dura.so" "$@" >"$expect"
fi
status=0
for lib in $libs; do
  echo "== $lib"
  if [ -d "$vectors" ]; then
    out=$("$driver/vector_replay" "$lib" "$vectors") || status=1
    echo "$out" | tail -n 1
  else
    echo "skipped: no conformance vectors at $vectors (the shared folder is missing)"
  fi
  if "$driver/varnel_trace" "$lib" --expect "$expect" "$@" >/dev/null; then
    echo "trace identical"
  else
    status=1
  fi
done
exit $status
