#!/bin/sh
# Runs one varnel command line with the Linux host and with varnel.exe under
# wine, each in a folder of its own laid out alike (the examples beside a
# shared/comtrade of the real records), and requires the same exit code, the
# same standard output (line ends and the timing line aside) and every file
# written byte for byte the same.
#   compare_hosts.sh LINUX_VARNEL WINE_RUN VARNEL_EXE EXAMPLES SHARED WORK [--near] ARGS...
# ARGS name inputs as examples/... or ../shared/comtrade/... and outputs as
# out/...; the run starts in WORK/<host>/run.
# --near: the run takes sines and cosines of the C runtime, whose last bits
# differ between glibc and mingw-w64; numbers in CSV files may then differ by
# 1e-6 absolute or relative, and reports may differ in numbers only.
set -eu
linux=$1 wine_run=$2 exe=$3 examples=$4 shared=$5 work=$6
shift 6
near=0
if [ "${1-}" = --near ]; then near=1; shift; fi
here=$(cd "$(dirname "$0")" && pwd)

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
# The console's CRLF and the run's duration are the only allowed differences.
for host in linux windows; do
  tr -d '\r' <"$work/$host/stdout" | grep -v -E ' in [0-9.e+-]+ s with ' >"$work/$host/stdout.text" || true
  tr -d '\r' <"$work/$host/stderr" >"$work/$host/stderr.text"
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
  cmp -s "$a" "$b" && continue
  case "$near:$f" in
    1:*.csv) awk -v other="$b" -f "$here/compare_numbers.awk" "$a" && continue ;;
    1:*.html)
      numbers='s/[-+]?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?//g'
      sed -E "$numbers" "$a" >"$a.text"
      sed -E "$numbers" "$b" >"$b.text"
      cmp "$a.text" "$b.text" && continue ;;
  esac
  cmp "$a" "$b" || true
  failed=1
done
if [ -z "$files" ] && [ "$status_linux" = 0 ]; then
  echo "no output files to compare"
  failed=1
fi
[ "$failed" = 0 ] && echo "the same: $(echo $files | wc -w) file(s), exit code $status_linux"
exit "$failed"
