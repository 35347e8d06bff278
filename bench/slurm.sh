#!/bin/sh
# The cost of sharding: a 10^6-point sweep split into 8 shards, run as the
# example job array on a single-node Slurm cluster started here
# (tests/slurm/cluster.sh) and merged by the example merge job, against one
# `varnel sweep --jobs` on the same cores. Wall times from submission to
# the merged CSV; the CSVs must be the same.
#   slurm.sh BUILD_DIR
# Needs root, slurm-wlm and munge (make deps-test); skipped without them.
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
varnel=$build/varnel
if [ "$(id -u)" != 0 ] || ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
  echo "slurm.sh: skipped: needs root, slurm-wlm and munge (make deps-test)"
  exit 0
fi
. "$here/../tests/slurm/cluster.sh"
work=$build/bench_slurm
rm -rf "$work"
mkdir -p "$work"
trap 'cluster_stop' EXIT
trap 'exit 1' INT TERM HUP
cluster_start "$work/cluster"

# 200 groups of 5001 locations: 1000200 points.
sed "s/location = {from = 0, to = 120, step = 1}/location = {from = 0, to = 120, step = 0.024}/" \
  "$here/sweep.toml" >"$work/study.toml"
shards=8
per_task=$(( $(nproc) / shards ))
[ "$per_task" -ge 1 ] || per_task=1
cores=$((shards * per_task))
[ "$cores" -le "$(nproc)" ] || cores=$(nproc)
now() { date +%s.%N; }
cd "$work"

t0=$(now)
"$varnel" sweep study.toml --jobs "$cores" --no-progress --out whole.csv >/dev/null
t1=$(now)
jid=$(sbatch --parsable --array=1-$shards --cpus-per-task=$per_task \
  --export=ALL,STUDY=study.toml,VARNEL="$varnel" "$here/../examples/slurm/sweep.sbatch")
mid=$(sbatch --parsable --dependency=afterok:"$jid" \
  --export=ALL,VARNEL="$varnel",OUT=all.csv "$here/../examples/slurm/merge.sbatch")
cluster_wait "$mid" 3600
t2=$(now)
# When the last part and the merged CSV were written: the array's span and
# the merge job's share (scheduling it and merging).
last_part=$(stat -c %.3Y parts/part-*.csv | sort -n | tail -n 1)
merged=$(stat -c %.3Y all.csv)
cmp whole.csv all.csv
# The merge alone, on the parts in place.
t3=$(now)
"$varnel" merge parts/part-*.csv --out again.csv >/dev/null
t4=$(now)
awk -v t0="$t0" -v t1="$t1" -v last="$last_part" -v merged="$merged" -v t2="$t2" -v t3="$t3" -v t4="$t4" -v c="$cores" \
  -v s="$shards" -v p="$per_task" 'BEGIN {
  one = t1 - t0; sharded = t2 - t1
  printf "1000200 points on %d cores: one varnel sweep --jobs %d %.2f s; %d shards of %d CPU(s) " \
    "as a Slurm job array and a merge job %.2f s (overhead %.1f %%): the last part after %.2f s, " \
    "the merged CSV %.2f s later; the merge alone %.2f s\n",
    c, c, one, s, p, sharded, (sharded - one) / one * 100, last - t1, merged - last, t4 - t3 }'
