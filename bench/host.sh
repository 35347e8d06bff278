#!/bin/sh
# Throughput of the host: `varnel run` on a one-million-row phasor CSV end to
# end and in its parts, `varnel sweep`, and the replay of a COMTRADE record.
# The inputs are generated into BUILD_DIR/bench_host, never committed.
#   host.sh BUILD_DIR [OTHER_VARNEL]
# With OTHER_VARNEL (another build's varnel, its library beside it), the CSV
# runs are timed with both programs in turn on the same file.
set -eu
build=$1
other=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
varnel=$build/varnel
work=$build/bench_host
rows=1000000
mkdir -p "$work"

now() { date +%s.%N; }
# Best wall time of three runs of a command, in seconds.
# The results file of the run before is removed first: replacing a file of
# 149 MB costs the rename 0.2 to 0.5 s here, the file system's, not the run's.
best_of_three() {
  best=
  for _ in 1 2 3; do
    rm -f "$work/results.csv"
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    best=$(awk -v a="$t0" -v b="$t1" -v best="$best" \
      'BEGIN { t = b - a; if (best == "" || t < best) best = t; printf "%.3f", best }')
  done
  echo "$best"
}
per_second() {  # count seconds -> millions per second
  awk -v n="$1" -v t="$2" 'BEGIN { printf "%.2f", n / t / 1e6 }'
}

# Five generated faults of 140 steps (load, fault, breaker open), with load
# flowing, repeated and numbered to a million rows.
csv=$work/phasors.csv
if [ ! -s "$csv" ]; then
  i=0
  for fault in "L1E 30 10" "L12 60 -8" "L123 90 15" "L2E 110 5" "L31E 20 -12"; do
    set -- $fault
    i=$((i + 1))
    "$varnel" fault --type "$1" --location "$2" --load-angle "$3" --prefault-steps 40 \
      --fault-steps 60 --postfault-steps 40 --out "$work/fault$i.csv" >/dev/null 2>&1
  done
  awk -F, -v rows=$rows '
    /^#/ { next }
    /^step,/ { if (!header) print; header = 1; next }
    { n++; sub(/^[^,]*/, ""); body[n] = $0 }
    END { for (r = 1; r <= rows; r++) print r body[(r - 1) % n + 1] }' \
    "$work"/fault[1-5].csv >"$csv.partial"
  mv "$csv.partial" "$csv"
fi
cat >"$work/csv_run.toml" <<EOF
description = "A million steps of five generated faults, repeated"
step_seconds = 0.001
frequency_hz = 50.0

[input]
kind = "csv"
file = "phasors.csv"

[[relay]]
name = "feeder"
reach_r = 0.2
reach_x = 0.3
angle_deg = 75.0
direction_mode = 0

[relay.settings]
k0_a_re = 0.6
k0_a_im = 0.1
k0_b_re = 0.55
k0_b_im = 0.05
ef_i0_min = 0.05
ef_i0_ratio = 0.1
ef_v0_min = 0.01
EOF

for program in "$varnel" $other; do
  t=$(best_of_three "$program" run "$work/csv_run.toml" --out "$work/results.csv")
  echo "$program run, $rows-row phasor CSV, results CSV written: $t s," \
    "$(per_second $rows "$t") M steps per second end to end"
  t=$(best_of_three "$program" run "$work/csv_run.toml")
  echo "$program run, $rows-row phasor CSV, no results CSV: $t s," \
    "$(per_second $rows "$t") M steps per second"
done
echo "the parts (host_bench; items are steps):"
"$build/host_bench" "$work/csv_run.toml" 2>&1 | grep '^BM_'
# CSV_ONLY=1: the CSV run and its parts, nothing after them.
[ -z "${CSV_ONLY:-}" ] || exit 0

# The sweep prints its own rate; sweep_bench times one worker's points and
# their parts in one process.
"$build/sweep_bench" "$here/sweep.toml" 2>&1 | grep '^BM_'
for jobs in 1 $(nproc); do
  printf 'varnel sweep bench/sweep.toml --jobs %s: ' "$jobs"
  "$varnel" sweep "$here/sweep.toml" --jobs "$jobs" --no-progress | grep 'points in'
done

# 600 s of a generated fault sampled at 4 kHz, replayed with the default step
# (4 samples, 1 ms) and with a step per sample.
record=$work/record_4khz
if [ ! -s "$record.dat" ]; then
  "$varnel" fault --type L1E --location 30 --load-angle 10 --prefault-steps 300000 \
    --fault-steps 100 --postfault-steps 299900 --rate 4000 --comtrade "$record.cfg" \
    --comtrade-type float32 >/dev/null 2>&1
fi
samples=2400000
for step_samples in 4 1; do
  cat >"$work/replay_$step_samples.toml" <<EOF
description = "600 s of a generated fault recorded at 4 kHz"
frequency_hz = 50.0

[input]
kind = "comtrade"
file = "record_4khz.cfg"
rated_voltage = 110000.0
rated_current = 1000.0
step_samples = $step_samples

[[relay]]
name = "feeder"
reach_r = 0.2
reach_x = 0.3
angle_deg = 75.0
direction_mode = 0
EOF
  t=$(best_of_three "$varnel" run "$work/replay_$step_samples.toml")
  echo "varnel run, COMTRADE FLOAT32 record, $samples samples at 4 kHz, $step_samples per step:" \
    "$t s, $(per_second $samples "$t") M samples per second end to end"
done
