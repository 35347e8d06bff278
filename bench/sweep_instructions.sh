#!/bin/sh
# Instructions per sweep point, host and library, from callgrind: one
# worker's points of a sweep file run by sweep_bench's BM_SweepPoint.
# Unlike times, these counts do not depend on the load of the machine.
#   sweep_instructions.sh BUILD_DIR [SWEEP.toml]
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
toml=${2:-$here/sweep.toml}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" "$build/sweep_bench" "$toml" \
  --benchmark_filter=SweepPoint --benchmark_min_time=0.5 >/dev/null 2>&1
python3 - "$out" <<'PY'
import re
import sys

# Sums the inclusive cost of the calls from one function to another.
names, calls, cost = {}, {}, {}
caller = callee = None
lines = open(sys.argv[1]).read().split('\n')
def name(token):
    m = re.match(r'\((\d+)\)(?: (.*))?', token)
    if m.group(2):
        names[m.group(1)] = m.group(2)
    return names[m.group(1)]
for i, line in enumerate(lines):
    if line.startswith('fn='):
        caller = name(line[3:])
    elif line.startswith('cfn='):
        callee = name(line[4:])
    elif line.startswith('calls='):
        key = (caller, callee)
        calls[key] = calls.get(key, 0) + int(line[6:].split()[0])
        cost[key] = cost.get(key, 0) + int(lines[i + 1].split()[1])
def total(callee_pattern, caller_pattern=None):
    n = ir = 0
    for (a, b), c in calls.items():
        if re.search(callee_pattern, b) and (caller_pattern is None or re.search(caller_pattern, a)):
            n += c
            ir += cost[(a, b)]
    return n, ir
points, ir = total(r'run_sweep_point', r'BM_SweepPoint')
print(f"{points} points: {ir / points:.0f} instructions per point")
library = 0
for entry in ('Varnel_step', 'Varnel_init', 'Varnel_cleanup'):
    n, c = total(f'^{entry}$')
    library += c
    print(f"  {entry}: {n / points:.1f} calls, {c / points:.0f} instructions per point")
print(f"  host: {(ir - library) / points:.0f} instructions per point")
PY
