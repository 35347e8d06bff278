"""COMTRADE records from Python: read as the command reads them, written
back unchanged, broken records raise the reader's message."""

import numpy as np
import pytest

import varnel
from varnel import comtrade
from conftest import SHARED, cli_error

RECORDS = sorted((SHARED / "comtrade").glob("*.cfg")) + sorted((SHARED / "comtrade").glob("*.CFG"))


@pytest.mark.parametrize("cfg", RECORDS, ids=lambda p: p.name)
def test_read_summarises_as_the_command(cli, cfg):
    rec = comtrade.read(cfg, units="recorded")
    assert rec.summary() == cli("comtrade", cfg).stdout
    assert len(rec.times) == len(rec.analog[0].values) > 0
    df = comtrade.frame(rec)
    assert list(df.columns[: len(rec.analog)]) == [a.id for a in rec.analog]


@pytest.mark.parametrize("data_type", ["ascii", "binary", "float32"])
def test_written_records_read_back(tmp_path, data_type):
    rec = comtrade.read(SHARED / "comtrade" / "wisp-sample_ascii.cfg", units="recorded")
    rec.revision = 2013
    comtrade.fit_scaling(rec, comtrade.DataType.__members__[data_type])
    comtrade.write(rec, tmp_path / "copy.cfg", data_type)
    back = comtrade.read(tmp_path / "copy.cfg", units="recorded")
    assert [a.id for a in back.analog] == [a.id for a in rec.analog]
    np.testing.assert_allclose(back.times, rec.times, rtol=0, atol=1e-6)
    for a, b in zip(rec.analog, back.analog):
        step = max(abs(b.a), 1e-12)
        np.testing.assert_allclose(b.values, a.values, rtol=1e-6, atol=step)


def test_broken_records_raise_the_readers_message(tmp_path):
    cfg = (SHARED / "comtrade" / "wisp-sample_ascii.cfg").read_text(errors="replace")
    (tmp_path / "bad.cfg").write_text(cfg.replace("8,4A,4D", "8,4A,5D", 1))
    (tmp_path / "bad.dat").write_bytes((SHARED / "comtrade" / "wisp-sample_ascii.dat").read_bytes())
    with pytest.raises(comtrade.ComtradeError, match="bad.cfg"):
        comtrade.read(tmp_path / "bad.cfg")
    assert issubclass(comtrade.ComtradeError, varnel.Error)
    with pytest.raises(varnel.Error):
        comtrade.read(tmp_path / "missing.cfg")


@pytest.mark.parametrize("cfg,rated", [
    ("wisp-3.cfg", ["--rated-voltage", "330000", "--rated-current", "1000"]),
    ("wisp-3.cfg", ["--rated-voltage", "330000", "--rated-current", "1000",
                    "--step-samples", "2", "--mimic-tau", "0.05"]),
])
def test_replay_gives_the_commands_phasors(cli, tmp_path, cfg, rated):
    path = SHARED / "comtrade" / cfg
    cli("comtrade", path, "--phasors", tmp_path / "ph.csv", *rated)
    keys = {rated[k][2:].replace("-", "_"): float(rated[k + 1]) for k in range(0, len(rated), 2)}
    if "step_samples" in keys:
        keys["step_samples"] = int(keys["step_samples"])
    rep = comtrade.replay(path, **keys)
    expected = np.loadtxt(tmp_path / "ph.csv", delimiter=",", skiprows=1, dtype=np.float32)
    np.testing.assert_array_equal(rep.phasors[varnel.phasor_columns].to_numpy(), expected[:, 1:13])
    assert rep.notes and rep.step_seconds > 0
    # The same from a record read in the units of the rated side.
    again = comtrade.replay(comtrade.read(path, units="primary"), **keys)
    np.testing.assert_array_equal(again.phasors.to_numpy(), rep.phasors.to_numpy())
    assert varnel.Library().relay(0.2, 0.55, 80.9).run(rep.phasors).outputs.shape[0] == len(expected)


def test_replay_errors_are_the_commands(cli):
    unmatched = SHARED / "comtrade" / "wisp-sample_ascii.cfg"
    message = cli_error(cli("comtrade", unmatched, "--phasors", "never.csv", "--rated-voltage",
                            "110000", "--rated-current", "1000", check=False))
    with pytest.raises(varnel.Error) as e:
        comtrade.replay(unmatched, rated_voltage=110000.0, rated_current=1000.0)
    assert str(e.value) == message
    path = SHARED / "comtrade" / "wisp-3.cfg"
    with pytest.raises(varnel.Error, match="needs rated_current"):
        comtrade.replay(path, rated_voltage=330000.0)
    with pytest.raises(varnel.Error, match="rated_voltage must be positive"):
        comtrade.replay(path, rated_voltage=-1.0, rated_current=1000.0)
