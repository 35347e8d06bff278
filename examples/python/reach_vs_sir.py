"""Zone 1 reach against source impedance ratio, in the style of a notebook.

Sets a relay for a 100 km line from its impedances, sweeps bolted faults
along the line for several source strengths and plots how far zone 1 sees
each fault type. Run with Debian's python3 (numpy, pandas, matplotlib):

    python3 examples/python/reach_vs_sir.py reach_vs_sir.png
    python3 examples/python/reach_vs_sir.py reach_vs_sir.png --dask 4   # on a local cluster
"""

import argparse
import cmath
import math

import matplotlib

matplotlib.use("Agg")  # headless: the figure goes to a file
import matplotlib.pyplot as plt

import varnel

# %% The line, per unit length (per km), and its earth compensation.
z1 = complex(0.0004, 0.0025)
z0 = complex(0.0012, 0.008)
length = 100.0
k0 = (z0 - z1) / z1
angle = math.degrees(cmath.phase(z1))

# %% The relay: zone 1 set to the loop point of a bolted L1E fault at 80 %
# with the default source (SIR 1), times 1.05 for the drop-off (see the
# sweep example). Read that loop point off a relay stepped on the fault.
probe = varnel.Library().relay(0.2, 0.55, angle, k0_a_re=k0.real, k0_a_im=k0.imag)
at_80 = probe.run(varnel.fault(type="L1E", location=80.0, z1=[z1.real, z1.imag],
                               z0=[z0.real, z0.imag], length=length))
loop = complex(at_80.analog[-15, 0], at_80.analog[-15, 1])  # L1E, settled in the fault
reach_x = 1.05 * abs(loop.imag)
reach_r = 1.05 * abs(loop.real) + 0.1

relay = {
    "name": "feeder",
    "reach_r": reach_r,
    "reach_x": reach_x,
    "angle_deg": angle,
    "direction_mode": 0,
    "settings": {"k0_a_re": k0.real, "k0_a_im": k0.imag, "k0_b_re": k0.real,
                 "k0_b_im": k0.imag, "ef_i0_min": 0.1, "ef_i0_ratio": 0.1, "ef_v0_min": 0.01},
}

# %% The sweep: the same dict a sweep file holds.
study = {
    "description": "Zone 1 reach against SIR",
    "fault": {
        "type": ["L1E", "L12", "L123"],
        "location": {"from": 0, "to": 120, "step": 2.5},
        "sir": [0.2, 0.5, 1.0, 2.0, 4.0, 8.0],
        "z1": [z1.real, z1.imag], "z0": [z0.real, z0.imag], "length": length,
        "prefault_steps": 10, "fault_steps": 40, "postfault_steps": 0,
    },
    "relay": [relay],
}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("figure", help="where to save the figure (PNG, SVG, PDF)")
    parser.add_argument("--dask", type=int, metavar="N",
                        help="run the sweep on a local Dask cluster of N worker processes")
    args = parser.parse_args()

    if args.dask:
        from distributed import Client, LocalCluster

        with LocalCluster(n_workers=args.dask, threads_per_worker=1, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster) as client:
            df = varnel.sweep(study, client=client)
    else:
        df = varnel.sweep(study)

    # %% Reach: the farthest location at which zone 1 operated on a loop
    # the fault involves.
    involved = {"L1E": ["z1_L1E"], "L12": ["z1_L12"], "L123": ["z1_L12", "z1_L23", "z1_L31"]}
    fig, ax = plt.subplots(figsize=(7, 4.5))
    for fault_type, loops in involved.items():
        rows = df[df["type"] == fault_type]
        operated = rows[loops].notna().any(axis=1)
        reach = rows[operated].groupby("sir")["location"].max()
        reach = reach.reindex(sorted(rows["sir"].unique()))
        ax.plot(reach.index, reach.values, marker="o", label=fault_type)
        print(fault_type, " ".join(f"SIR {s:g}: {r:g} %" for s, r in reach.items()))
    ax.set_xscale("log")
    ax.set_xlabel("source impedance ratio |Zs1| / |Z1 line|")
    ax.set_ylabel("zone 1 reach, % of the line")
    ax.set_title(f"Zone 1 reach against SIR ({len(df)} faults)")
    ax.axhline(80, color="grey", linestyle=":", linewidth=1)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(args.figure)
    print("figure written to", args.figure)


if __name__ == "__main__":
    main()
