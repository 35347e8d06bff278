"""One study of two coupled relays on a Library of its own, run in a thread
of the test or alone in a process: `python3 independence_study.py N OUT.npz`."""

import sys

import numpy as np

import varnel

INPUTS = [
    dict(type="L12", location=40.0, prefault_steps=500, fault_steps=5000, postfault_steps=500),
    dict(type="L1E", location=85.0, r_fault=0.02, prefault_steps=300, fault_steps=5000,
         postfault_steps=700),
]


def study(n: int) -> dict:
    """Two relays of one Library, the second on a reverse fault, taking turns
    every 50 steps: what one does moves the countdowns the other sees."""
    lib = varnel.Library()
    relays = [lib.relay(0.2, 0.55, 80.9, k0_a_re=2.195, k0_b_re=2.195),
              lib.relay(0.3, 0.7, 80.9, direction_mode=1)]
    inputs = [varnel.fault(INPUTS[n]), varnel.fault(dict(INPUTS[1 - n], direction="reverse"))]
    results = {0: [], 1: []}
    for first in range(0, len(inputs[0]), 50):
        for k in (0, 1):
            results[k].append(relays[k].run(inputs[k].iloc[first:first + 50]).outputs)
    return {f"relay{k}": np.concatenate(v) for k, v in results.items()}


if __name__ == "__main__":
    np.savez(sys.argv[2], **study(int(sys.argv[1])))
