#!/bin/sh
# One shard of a sweep per task of a job array. Submit from the folder that
# holds the study, then the merge after every task has succeeded:
#   jid=$(sbatch --parsable --export=ALL,STUDY=study.toml sweep.sbatch)
#   sbatch --dependency=afterok:$jid --export=ALL,STUDY=study.toml merge.sbatch
# Each task writes parts/part-I.csv; a cancelled task leaves no part and
# submitting the array again computes only the missing ones. When you
# submit only some tasks again (--array=3,7), give SHARDS, the array's size.
#SBATCH --job-name=varnel-sweep
#SBATCH --array=1-8
#SBATCH --cpus-per-task=8
#SBATCH --output=slurm-%A_%a.out
set -eu
: "${STUDY:?give the sweep file: --export=ALL,STUDY=study.toml}"
VARNEL=${VARNEL:-varnel}
PARTS=${PARTS:-parts}
SHARDS=${SHARDS:-$SLURM_ARRAY_TASK_COUNT}
mkdir -p "$PARTS"
exec "$VARNEL" sweep "$STUDY" --shard "$SLURM_ARRAY_TASK_ID/$SHARDS" \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" --no-progress --skip-existing \
  --out "$PARTS/part-$SLURM_ARRAY_TASK_ID.csv"
