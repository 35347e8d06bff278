"""Relays from Python against the host: settings, stepping, ports and fields."""

import tomllib

import numpy as np
import pandas as pd
import pytest

import varnel
from conftest import EXAMPLES

SCENARIO = EXAMPLES / "fault_earth_zone1.toml"


def scenario_relay(lib, path=SCENARIO):
    """The scenario's one relay, set from Python as its TOML sets it."""
    with open(path, "rb") as f:
        doc = tomllib.load(f)
    d = doc["relay"][0]
    r = lib.relay(d["reach_r"], d["reach_x"], d["angle_deg"], d.get("direction_mode", 0))
    for name, value in d.get("settings", {}).items():
        setattr(r.settings, name, value)
    for zone, halves in d.get("zone", {}).items():
        for half, entries in halves.items():
            for entry, value in entries.items():
                setattr(getattr(r.settings.zone[int(zone)], half), entry, value)
    source = {k: v for k, v in doc["input"].items() if k != "kind"}
    return r, varnel.fault(source)


@pytest.fixture(scope="module")
def lib():
    return varnel.Library()


def test_run_matches_the_host_and_the_command(cli, tmp_path):
    # A fresh library: its countdowns as the command's at load.
    r, phasors = scenario_relay(varnel.Library())
    ours = r.run(phasors)
    host = varnel.run(SCENARIO).frame()
    assert varnel.run(SCENARIO).misses == []
    pd.testing.assert_frame_equal(ours.frame(), host)

    cli("run", SCENARIO, "--out", tmp_path / "results.csv")
    csv = pd.read_csv(tmp_path / "results.csv")
    assert ours.trip.any()
    np.testing.assert_array_equal(csv["trip"].to_numpy() != 0, ours.trip)
    np.testing.assert_array_equal(csv[varnel.output_names].to_numpy() != 0, ours.outputs)
    np.testing.assert_array_equal(csv[varnel.analog_names].to_numpy(np.float32), ours.analog)


def relays_of(lib, path):
    """The relays of a scenario file, set from Python as its TOML sets them."""
    with open(path, "rb") as f:
        doc = tomllib.load(f)
    relays = []
    for d in doc["relay"]:
        r = lib.relay(d["reach_r"], d["reach_x"], d["angle_deg"], d["direction_mode"], d["name"])
        for name, value in d.get("settings", {}).items():
            setattr(r.settings, name, value)
        for zone, halves in d.get("zone", {}).items():
            for half, entries in halves.items():
                for entry, value in entries.items():
                    setattr(getattr(r.settings.zone[int(zone)], half), entry, value)
        relays.append((r, d.get("inputs", {})))
    return relays


def test_relays_of_one_library_taking_turns_step_as_the_host(cli):
    # Three relays on one input, one following its block column per step,
    # stepped in turn as run_scenario steps them on the shared countdowns.
    path = EXAMPLES / "three_relays.toml"
    relays = relays_of(varnel.Library(), path)
    table = pd.read_csv(EXAMPLES / "blocked_fault.csv", comment="#")
    block = table["block"].to_numpy() != 0
    assert block.any()
    rows = []
    for k in range(len(table)):
        for n, (r, inputs) in enumerate(relays):
            step = table.iloc[k:k + 1]
            per_step = {} if "block" in inputs else {"block": block[k:k + 1]}
            out = r.run(step, **per_step)
            rows.append((n, out))
    host = varnel.run(path)
    assert host.misses == []
    for n, (r, _) in enumerate(relays):
        ours = [out for m, out in rows if m == n]
        frame = varnel.RunResult(np.concatenate([o.trip for o in ours]),
                                 np.concatenate([o.outputs for o in ours]),
                                 np.concatenate([o.analog for o in ours])).frame()
        pd.testing.assert_frame_equal(frame, host.frame(r.name))


def test_input_forms_and_single_steps_agree(lib):
    phasors = varnel.fault(type="L12", location=60.0, prefault_steps=5, fault_steps=20)
    cols = lambda q, c: phasors[[f"{q}{p}_{c}" for p in (1, 2, 3)]].to_numpy()
    v = cols("v", "re") + 1j * cols("v", "im").astype(np.float64)
    i = cols("i", "re") + 1j * cols("i", "im").astype(np.float64)
    a = lib.relay(0.2, 0.55, 80.9).run(v, i)
    b = lib.relay(0.2, 0.55, 80.9).run(cols("v", "re"), cols("v", "im"), cols("i", "re"),
                                       cols("i", "im"))
    stepper = lib.relay(0.2, 0.55, 80.9)
    steps = [stepper.step(v[k], i[k]) for k in range(len(v))]
    for other in (b, varnel.RunResult(np.concatenate([s.trip for s in steps]),
                                      np.concatenate([s.outputs for s in steps]),
                                      np.concatenate([s.analog for s in steps]))):
        np.testing.assert_array_equal(a.trip, other.trip)
        np.testing.assert_array_equal(a.outputs, other.outputs)
        np.testing.assert_array_equal(a.analog, other.analog)
    assert a.outputs.any()


def test_fields_are_recorded_after_every_step(lib):
    phasors = varnel.fault(type="L1E", location=30.0)
    r = lib.relay(0.2, 0.55, 80.9)
    out = r.run(phasors, fields=["v_re", "i_mag", "k0_a_re"])
    np.testing.assert_array_equal(out.fields["v_re"],
                                  phasors[["v1_re", "v2_re", "v3_re"]].to_numpy())
    assert out.fields["i_mag"].shape == (len(phasors), 3)
    assert out.fields["i_mag"].dtype == np.float32
    np.testing.assert_array_equal(out.fields["i_mag"][-1], np.float32(r.field("i_mag")))
    assert out.fields["k0_a_re"].shape == (len(phasors),)
    with pytest.raises(ValueError, match="unknown record field 'nope'"):
        r.run(phasors, fields=["nope"])


def test_settings_round_once_and_errors_leave_them_unchanged(lib, cli, tmp_path):
    r = lib.relay(0.2, 0.55, 80.9)
    r.settings.k0_a_re = 2.195
    assert r.settings.k0_a_re == float(np.float32("2.195"))
    r.settings.zone[1].earth.x_reach = -0.45
    assert r.settings.zone[1].earth.x_reach == float(np.float32(-0.45))
    assert r.settings.zone[1].phase.x_reach != r.settings.zone[1].earth.x_reach

    name = next(n for n in varnel.setting_names if isinstance(r.settings.__getattr__(n), int))
    before = r.settings.as_dict()
    cases = [
        (lambda: setattr(r.settings, "k0_a_re", 1e39), varnel.Error, "out of the float range"),
        (lambda: setattr(r.settings, name, 300000), ValueError, "does not fit"),
        (lambda: setattr(r.settings, name, 1.5), TypeError, "an integer setting"),
        (lambda: setattr(r.settings, "k0_a_rx", 1.0), AttributeError, "unknown setting 'k0_a_rx'"),
        (lambda: setattr(r.settings.zone[1].earth, "x_rich", 1.0), AttributeError, "unknown entry"),
        (lambda: r.settings.zone[6], IndexError, "zones are numbered 0 to 5"),
    ]
    for action, error, message in cases:
        with pytest.raises(error, match=message):
            action()
    assert r.settings.as_dict() == before

    # A scenario with the same out-of-range value fails with the same words.
    text = SCENARIO.read_text().replace("k0_a_re = 2.195", "k0_a_re = 1e39")
    (tmp_path / "bad.toml").write_text(text)
    p = cli("run", tmp_path / "bad.toml", check=False)
    assert "1e39 is out of the float range" in p.stderr


def test_inputs_hold_or_follow_each_step():
    phasors = varnel.fault(type="L1E", location=30.0)
    lib = varnel.Library()
    r = lib.relay(0.2, 0.55, 80.9)
    r.block = True
    assert r.block and not r.bypass
    blocked = r.run(phasors)
    free = varnel.Library().relay(0.2, 0.55, 80.9).run(phasors)
    assert free.trip.any() and not blocked.trip.any()
    # Blocked until the step before the free relay's first trip, then not.
    first = int(np.argmax(free.trip))
    steps = np.arange(len(phasors)) < first
    late = varnel.Library().relay(0.2, 0.55, 80.9)
    out = late.run(phasors, block=steps)
    assert not out.trip[:first].any() and out.trip.any()
    assert not late.block  # the last step's value
    with pytest.raises(ValueError):
        late.run(phasors, block=steps[:-1])


def test_bad_arrays_and_libraries_raise(lib, tmp_path):
    r = lib.relay(0.2, 0.55, 80.9)
    with pytest.raises(ValueError, match=r"shape \(n, 3\)"):
        r.run(np.zeros((4, 2), complex), np.zeros((4, 3), complex))
    with pytest.raises(ValueError, match="differ in length"):
        r.run(*[np.zeros((n, 3), np.float32) for n in (4, 4, 4, 5)])
    with pytest.raises(varnel.Error, match="cannot load the relay library"):
        varnel.Library(tmp_path / "missing.so")
    (tmp_path / "empty.so").write_bytes(b"")
    with pytest.raises(varnel.Error, match="cannot load the relay library"):
        varnel.Library(tmp_path / "empty.so")
