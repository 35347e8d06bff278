"""COMTRADE records from Python: read as the command reads them, written
back unchanged, broken records raise the reader's message."""

import numpy as np
import pytest

import varnel
from varnel import comtrade
from conftest import SHARED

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
