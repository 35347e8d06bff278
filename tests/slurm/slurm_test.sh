#!/bin/sh
# Sharded sweeps on a real single-node Slurm cluster started here (cluster.sh):
# the example job array and merge job give the unsharded sweep byte for
# byte; a shard cancelled with scancel leaves no part and exits non-zero,
# and submitting the array again with the parts that exist completes it.
#   slurm_test.sh VARNEL EXAMPLES_DIR
# Needs root, slurm-wlm and munge; skips (77) without them.
set -eu
varnel=$1
examples=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" != 0 ] || ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
  echo "skipped: needs root, slurm-wlm and munge (make deps-test)"
  exit 77
fi

. "$here/cluster.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel_slurm_XXXXXX")
finish() {
  status=$?
  cluster_stop
  if [ "$status" != 0 ]; then
    echo "FAILED; the cluster's logs:" >&2
    tail -n 20 "$work"/cluster/*.log >&2 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP
cluster_start "$work/cluster"
passed=0
failed=0
check() {  # name, then the command that must succeed
  name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name" >&2
    failed=$((failed + 1))
  fi
}
without_timing() { grep -v -e ' points in ' -e ' points merged ' -e ' written to ' "$1"; }

# 1. The example array of 4 shards, then the merge job after it.
study1=$work/study1
mkdir -p "$study1"
cp "$examples/sweep.toml" "$study1/study.toml"
cd "$study1"
"$varnel" sweep study.toml --out whole.csv --report whole.html --no-progress >whole.txt
jid=$(sbatch --parsable --array=1-4 --cpus-per-task=1 \
  --export=ALL,STUDY=study.toml,VARNEL="$varnel" "$examples/slurm/sweep.sbatch")
mid=$(sbatch --parsable --dependency=afterok:"$jid" \
  --export=ALL,VARNEL="$varnel",OUT=all.csv,REPORT=all.html "$examples/slurm/merge.sbatch")
cluster_wait "$jid" 120
cluster_wait "$mid" 60
check "four parts" test "$(ls parts | wc -l)" = 4
check "the merged CSV is the unsharded sweep's" cmp whole.csv all.csv
check "the merged report is the unsharded sweep's" cmp whole.html all.html
without_timing whole.txt >whole.summary
without_timing "slurm-$mid-merge.out" >all.summary
check "the merged summary is the unsharded sweep's" cmp whole.summary all.summary

# 2. A cancelled shard: the study long enough that shard 2 of 2 is still
# running when it is seen started (its partial file exists).
study2=$work/study2
mkdir -p "$study2"
sed 's/step = 5}/step = 0.01}/' "$examples/sweep.toml" >"$study2/study.toml"
cd "$study2"
"$varnel" sweep study.toml --out whole.csv --no-progress >/dev/null
jid=$(sbatch --parsable --array=1-2 --cpus-per-task=1 \
  --export=ALL,STUDY=study.toml,VARNEL="$varnel" "$examples/slurm/sweep.sbatch")
tries=0
until ls parts/part-2.csv.*.partial >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ] || [ -e parts/part-2.csv ]; then
    echo "shard 2 was not seen running" >&2
    exit 1
  fi
  sleep 0.1
done
scancel "${jid}_2"
cluster_wait "$jid" 120
check "the cancelled shard left no part" test ! -e parts/part-2.csv
check "the cancelled shard left no partial file" \
  sh -c '! ls parts/part-2.csv.*.partial >/dev/null 2>&1'
check "the cancelled shard failed" grep -q 'varnel: error:' "slurm-${jid}_2.out"
check "the other shard completed" test -s parts/part-1.csv
jid=$(sbatch --parsable --array=1-2 --cpus-per-task=1 \
  --export=ALL,STUDY=study.toml,VARNEL="$varnel" "$examples/slurm/sweep.sbatch")
cluster_wait "$jid" 240
check "the existing part was skipped" grep -q 'exists: skipped' "slurm-${jid}_1.out"
"$varnel" merge parts/part-*.csv --out all.csv >/dev/null
check "the completed study is the unsharded sweep" cmp whole.csv all.csv

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
