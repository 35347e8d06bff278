"""A million steps through varnel's Relay.run against the host's own stepping
(run_scenario, as `varnel run` steps after reading its input) on the same
input: five generated faults of 140 steps with load flowing, repeated.
Best of five runs each, every run on a fresh Library. Run with Debian's
python3 on the built package:
    PYTHONPATH=build/default/python /usr/bin/python3 bench/python_run.py
"""

import time

import numpy as np

import varnel

ROWS = 1_000_000
RELAY = dict(reach_r=0.2, reach_x=0.55, angle_deg=80.9, direction_mode=0)


def phasors() -> np.ndarray:
    faults = [("L1E", 30, 10), ("L12", 60, -8), ("L123", 90, 15), ("L2E", 110, 5),
              ("L31E", 20, -12)]
    parts = [varnel.fault(type=t, location=loc, load_angle=a, prefault_steps=40, fault_steps=60,
                          postfault_steps=40)[varnel.phasor_columns].to_numpy()
             for t, loc, a in faults]
    block = np.concatenate(parts)
    return np.ascontiguousarray(np.resize(block, (ROWS, 12)), dtype=np.float32)


def best(f, runs=5) -> float:
    return min(f() for _ in range(runs))


def main() -> None:
    table = phasors()
    v_re, v_im = table[:, 0:6:2].copy(), table[:, 1:6:2].copy()
    i_re, i_im = table[:, 6:12:2].copy(), table[:, 7:12:2].copy()
    v = v_re.astype(np.float64) + 1j * v_im.astype(np.float64)
    i = i_re.astype(np.float64) + 1j * i_im.astype(np.float64)

    def host() -> float:
        return varnel._varnel._host_run_seconds(varnel.Library()._lib, RELAY["reach_r"],
                                                RELAY["reach_x"], RELAY["angle_deg"],
                                                RELAY["direction_mode"], table)

    def python(*arrays):
        def once() -> float:
            r = varnel.Library().relay(**RELAY)
            t0 = time.perf_counter()
            r.run(*arrays)
            return time.perf_counter() - t0
        return once

    a = varnel.Library().relay(**RELAY).run(v, i)
    b = varnel.Library().relay(**RELAY).run(v_re, v_im, i_re, i_im)
    assert (a.outputs == b.outputs).all() and a.trip.any()

    t_host = best(host)
    t_float = best(python(v_re, v_im, i_re, i_im))
    t_complex = best(python(v, i))
    print(f"{ROWS} steps, best of 5")
    print(f"host run_scenario          {t_host:.3f} s  {t_host / ROWS * 1e9:.0f} ns/step")
    print(f"Relay.run, 4 x float32     {t_float:.3f} s  {t_float / ROWS * 1e9:.0f} ns/step"
          f"  {t_float / t_host:.2f}x host")
    print(f"Relay.run, 2 x complex128  {t_complex:.3f} s  {t_complex / ROWS * 1e9:.0f} ns/step"
          f"  {t_complex / t_host:.2f}x host")


if __name__ == "__main__":
    main()
