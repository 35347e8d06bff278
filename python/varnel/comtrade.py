"""COMTRADE records (.cfg and .dat), read and written by the host's code.

    rec = varnel.comtrade.read("fault.cfg")
    rec.analog[0].id, rec.analog[0].values, rec.times, rec.rates
    varnel.comtrade.frame(rec)            # DataFrame indexed by time
    varnel.comtrade.write(rec, "copy.cfg", "binary")
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Optional, Union

import pandas as pd

from . import _varnel

_c = _varnel.comtrade
Record = _c.Record
AnalogChannel = _c.AnalogChannel
StatusChannel = _c.StatusChannel
Rate = _c.Rate
Time = _c.Time
DataType = _c.DataType
Units = _c.Units
ComtradeError = _varnel.ComtradeError
ComtradeError.__doc__ = "A record that cannot be read without guessing, or cannot be written."
fit_scaling = _c.fit_scaling

__all__ = ["read", "write", "frame", "replay", "Replay", "fit_scaling", "Record", "AnalogChannel", "StatusChannel",
           "Rate", "Time", "DataType", "Units", "ComtradeError"]

Path = Union[str, "os.PathLike[str]"]


def read(cfg: Path, units: str = "primary", encoding: str = "auto") -> Record:
    """Reads FILE.cfg and the .dat beside it (revisions 1991, 1999, 2013), or a
    single-file FILE.cff.

    units: "primary", "secondary" or "recorded" (a*x + b as recorded).
    encoding: the text's encoding as iconv names it, or "auto": UTF-8 when the
    text is valid UTF-8, else whichever of CP1251, GBK and CP1252 reads best
    (a warning in the record names it).
    """
    return _c._read(os.fspath(cfg), Units.__members__[units], encoding)


def write(record: Record, cfg: Path, data_type: str = "binary") -> None:
    """Writes FILE.cfg and FILE.dat; data_type "ascii", "binary", "binary32"
    or "float32" (the last two need revision 2013)."""
    _c._write(record, os.fspath(cfg), DataType.__members__[data_type])


def frame(record: Record) -> pd.DataFrame:
    """Analogue and status channels by id, one row per sample, indexed by
    time in seconds from the record's start."""
    data = {ch.id: ch.values for ch in record.analog}
    data.update({ch.id: ch.values for ch in record.status})
    return pd.DataFrame(data, index=pd.Index(record.times, name="time"))


@dataclass
class Replay:
    """The phasors a replay of a record feeds the relay (`varnel comtrade --phasors`)."""

    phasors: pd.DataFrame  #: time, the twelve phasor columns (and parallel_i0_re/_im), by step
    rate: float  #: samples per second the DFT ran on
    samples_per_cycle: int
    step_samples: int
    step_seconds: float
    resampled: bool
    notes: list  #: channel choice, resampling, step, trigger: for the user


def replay(record: Union[Path, Record], **keys: Any) -> Replay:
    """Replays a record (a .cfg path, or a Record read in the units of
    rated_side) into phasors for Relay.run. keys are a scenario's
    `[input] kind = "comtrade"` keys: rated_voltage and rated_current (needed),
    rated_side, frequency_hz, samples_per_cycle, step_samples, mimic_tau,
    parallel_i0_factor, channels = {"v1": "VA", ...}.
    """
    if isinstance(record, Record):
        out = _c._replay(keys, "", record)
    else:
        out = _c._replay(keys, os.fspath(record), None)
    df = pd.DataFrame(out["values"], columns=out["columns"])
    df.index = pd.RangeIndex(1, len(df) + 1, name="step")
    return Replay(df, out["rate"], out["samples_per_cycle"], out["step_samples"],
                  out["step_seconds"], out["resampled"], list(out["notes"]))
