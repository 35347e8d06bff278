#!/bin/sh
# Creates the build's wine prefix: wine_prefix.sh WINE_RUN PREFIX.
# Now and then a first boot of wine fails to load kernel32.dll (c0000135)
# and leaves a prefix that nothing runs in; it is made again from nothing
# before the tests give up on it.
run=$1
prefix=$2
for attempt in 1 2 3; do
  if "$run" wineboot -i && "$run" cmd /c exit 0; then exit 0; fi
  echo "wine prefix: attempt $attempt failed; making it again" >&2
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  rm -rf "$prefix"
done
exit 1
