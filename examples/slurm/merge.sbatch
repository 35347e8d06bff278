#!/bin/sh
# The parts of sweep.sbatch into the CSV, summary and report of the whole
# sweep; submit with --dependency=afterok on the array's job ID.
#SBATCH --job-name=varnel-merge
#SBATCH --cpus-per-task=1
#SBATCH --output=slurm-%j-merge.out
set -eu
VARNEL=${VARNEL:-varnel}
PARTS=${PARTS:-parts}
OUT=${OUT:-sweep.csv}
# The report draws every point that operated: give REPORT=sweep.html for one.
set --
if [ -n "${REPORT:-}" ]; then set -- --report "$REPORT"; fi
exec "$VARNEL" merge "$PARTS"/part-*.csv --out "$OUT" "$@"
