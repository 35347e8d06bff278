#!/bin/sh
# Runs one varnel command line with the Linux host and with varnel.exe under
# wine, each in a folder of its own laid out alike (the examples beside a
# shared/comtrade of the real records), and requires the same exit code, the
# same standard output (the timing line aside) and every file
# written byte for byte the same.
#   compare_hosts.sh LINUX_VARNEL WINE_RUN VARNEL_EXE EXAMPLES SHARED WORK ARGS...
# ARGS name inputs as examples/... or ../shared/comtrade/... and outputs as
# out/...; the run starts in WORK/<host>/run.
set -eu
linux=$1 wine_run=$2 exe=$3 examples=$4 shared=$5 work=$6
shift 6

rm -rf "$work"
for host in linux windows; do
  mkdir -p "$work/$host/run/out" "$work/$host/shared"
  cp -R "$examples" "$work/$host/run/examples"
  # The examples find the records at ../../shared/comtrade.
  cp -R "$shared/comtrade" "$work/$host/shared/comtrade"
done

status_linux=0 status_windows=0
(cd "$work/linux/run" && "$linux" "$@" >../stdout 2>../stderr) || status_linux=$?
(cd "$work/windows/run" && "$wine_run" "$exe" "$@" >../stdout 2>../stderr) || status_windows=$?

failed=0
if [ "$status_linux" != "$status_windows" ]; then
  echo "exit codes differ: Linux $status_linux, Windows $status_windows"
  failed=1
fi
# The run's duration is the only allowed difference: line ends are LF on
# both.
for host in linux windows; do
  grep -v -E ' in [0-9.e+-]+ s with ' "$work/$host/stdout" >"$work/$host/stdout.text" || true
  cp "$work/$host/stderr" "$work/$host/stderr.text"
done
if ! cmp -s "$work/linux/stdout.text" "$work/windows/stdout.text"; then
  echo "standard output differs:"
  diff "$work/linux/stdout.text" "$work/windows/stdout.text" | head -20
  failed=1
fi
if ! cmp -s "$work/linux/stderr.text" "$work/windows/stderr.text"; then
  echo "standard error differs:"
  diff "$work/linux/stderr.text" "$work/windows/stderr.text" | head -20
  failed=1
fi
files=$(cd "$work/linux/run/out" && find . -type f | sort)
other=$(cd "$work/windows/run/out" && find . -type f | sort)
if [ "$files" != "$other" ]; then
  echo "the hosts wrote different files:"
  echo "Linux: $files"
  echo "Windows: $other"
  failed=1
fi
for f in $files; do
  a="$work/linux/run/out/$f" b="$work/windows/run/out/$f"
  cmp "$a" "$b" || failed=1
done
if [ -z "$files" ] && [ "$status_linux" = 0 ]; then
  echo "no output files to compare"
  failed=1
fi
[ "$failed" = 0 ] && echo "the same: $(echo $files | wc -w) file(s), exit code $status_linux"
exit "$failed"
