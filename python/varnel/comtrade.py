"""COMTRADE records (.cfg and .dat), read and written by the host's code.

    rec = varnel.comtrade.read("fault.cfg")
    rec.analog[0].id, rec.analog[0].values, rec.times, rec.rates
    varnel.comtrade.frame(rec)            # DataFrame indexed by time
    varnel.comtrade.write(rec, "copy.cfg", "binary")
"""

from __future__ import annotations

import os
from typing import Union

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

__all__ = ["read", "write", "frame", "fit_scaling", "Record", "AnalogChannel", "StatusChannel",
           "Rate", "Time", "DataType", "Units", "ComtradeError"]

Path = Union[str, "os.PathLike[str]"]


def read(cfg: Path, units: str = "primary", code_page: str = "CP1252") -> Record:
    """Reads FILE.cfg and the .dat beside it (revisions 1991, 1999, 2013).

    units: "primary", "secondary" or "recorded" (a*x + b as recorded).
    code_page: assumed where the text is not UTF-8.
    """
    return _c._read(os.fspath(cfg), Units.__members__[units], code_page)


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
