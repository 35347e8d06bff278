#!/bin/sh
# Resident memory and rate of `varnel sweep` writing its CSV at 10^5, 10^6
# and 10^7 points: the grid of bench/sweep.toml with ever finer locations
# (200 groups of 501, 5001 and 50001), so that only the number of points
# grows. Memory must stay flat: rows stream to the file as workers finish.
#   sweep_scale.sh BUILD_DIR [JOBS]   (JOBS: default one per processor)
# GNU time (Debian's time, installed when missing) gives the peak resident size.
set -eu
build=$1
jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
varnel=$build/varnel
work=$build/bench_sweep_scale
mkdir -p "$work"
[ -x /usr/bin/time ] || sh "$here/../cmake/deps.sh" time
for step in 0.24 0.024 0.0024; do
  sed "s/location = {from = 0, to = 120, step = 1}/location = {from = 0, to = 120, step = $step}/" \
    "$here/sweep.toml" >"$work/sweep_$step.toml"
  /usr/bin/time -f '%M %e' -o "$work/time.txt" "$varnel" sweep "$work/sweep_$step.toml" \
    --jobs "$jobs" --no-progress --out "$work/sweep.csv" >"$work/out.txt"
  read -r kb seconds <"$work/time.txt"
  points=$(grep -o '^[0-9]* points in' "$work/out.txt" | cut -d' ' -f1)
  csv_mb=$(du -m "$work/sweep.csv" | cut -f1)
  awk -v p="$points" -v kb="$kb" -v t="$seconds" -v j="$jobs" -v mb="$csv_mb" 'BEGIN {
    printf "varnel sweep, %d points, --jobs %d: peak resident %.1f MB (largest process), " \
      "%.0f points per second end to end, CSV %d MB\n", p, j, kb / 1024, p / t, mb }'
  rm -f "$work/sweep.csv"
done
