"""The host's work as calls: faults, scenarios, sweeps (also on Dask) and searches."""

from __future__ import annotations

import io
import math
import os
import tempfile
import threading
from dataclasses import dataclass
from typing import Any, Mapping, Optional, Union

import numpy as np
import pandas as pd

from . import _varnel

Study = Union[str, "os.PathLike[str]", Mapping[str, Any]]
LibraryLike = Union[None, str, "os.PathLike[str]", Any]

#: Name that messages give a study or scenario passed as a dict.
DICT_SOURCE = "<dict>"


def _library(lib: LibraryLike) -> Any:
    from . import Library

    if isinstance(lib, Library):
        return lib
    return Library(lib)


def _source(study: Study) -> tuple[str, str, str, str]:
    """(file, text, source, base_dir): a file by path, or a dict as TOML."""
    if isinstance(study, Mapping):
        return "", _varnel.toml_text(dict(study)), DICT_SOURCE, os.getcwd()
    return os.fspath(study), "", "", ""


def _text_source(study: Study) -> tuple[str, str, str]:
    """(text, source, base_dir) for another process: the file's text, read
    as the host reads a file, or the dict's."""
    file, text, source, base = _source(study)
    if not file:
        return text, source, base
    try:
        with open(file, "rb") as f:
            text = f.read().decode("utf-8", errors="surrogateescape")
    except OSError:
        raise _varnel.Error("cannot open " + file) from None
    return text, file, os.path.dirname(file)


def _step_frame(csv: str) -> pd.DataFrame:
    """A study CSV as a DataFrame; step columns are Int64, ms Float64, empty as <NA>."""
    header = csv.split("\n", 1)[0].split(",")
    steps = {c: "Int64" for c in header if c.startswith(("z", "trip", "scheme_"))}
    steps.update({c: "Float64" for c in header if c.endswith("_ms_from_inception")})
    return pd.read_csv(io.StringIO(csv), dtype=steps, keep_default_na=False, na_values=[""])


def read_study_csv(path: Union[str, "os.PathLike[str]"]) -> pd.DataFrame:
    """A CSV written by `varnel sweep --out` (or sweep(out=...)) as sweep returns it."""
    with open(path, encoding="utf-8") as f:
        return _step_frame(f.read())


def _write_atomically(path: Union[str, "os.PathLike[str]"], text: str) -> None:
    # As the host writes: a temporary file beside the target, renamed over it.
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".varnel-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def fault(table: Optional[Mapping[str, Any]] = None, **keys: Any) -> pd.DataFrame:
    """Phasors of a generated line fault, one row per step (from 1).

    Keys are those of a fault input's TOML table (`varnel fault`): type,
    location (per cent), r_fault, zs1 = [re, im], prefault_steps, ... given
    as a dict or as keywords. Columns: varnel.phasor_columns (float32).
    """
    merged = dict(table or {})
    merged.update(keys)
    rows = _varnel.fault(merged)
    df = pd.DataFrame(rows, columns=_varnel.phasor_columns())
    df.index = pd.RangeIndex(1, len(df) + 1, name="step")
    return df


@dataclass
class ScenarioResult:
    """What the relays of a scenario did (`varnel run`)."""

    relays: dict  #: name -> varnel.RunResult
    summary: str  #: the host's summary text
    misses: list  #: expectations that did not hold, one line each; empty: all held
    step_seconds: Optional[float] = None

    def frame(self, name: Optional[str] = None) -> pd.DataFrame:
        """One relay's steps as a DataFrame (the only relay when name is None)."""
        if name is None:
            if len(self.relays) != 1:
                raise ValueError("the scenario has several relays: name one")
            name = next(iter(self.relays))
        return self.relays[name].frame()


def run(scenario: Study, lib: LibraryLike = None) -> ScenarioResult:
    """Runs a scenario file or dict (the TOML of `varnel run`) on lib."""
    from . import RunResult

    library = _library(lib)
    file, text, source, base = _source(scenario)
    out = _varnel.run(library._lib, file, text, source, base)
    relays = {
        r["name"]: RunResult(r["trip"], r["outputs"], r["analog"], {}) for r in out["relays"]
    }
    return ScenarioResult(relays, out["summary"], list(out["misses"]), out["step_seconds"])


# Per worker process: the library and the parsed sweep of the last chunks.
_worker_state = threading.local()


def _sweep_chunk(
    text: str, source: str, base: str, lib_path: Optional[str], first: int, last: int
) -> np.ndarray:
    """Outcomes of points first..last-1 of a sweep, in a Dask worker."""
    from . import Library

    state = _worker_state.__dict__
    key = (text, source, base)
    if state.get("sweep_key") != key:
        state["sweep"] = _varnel._Sweep("", text, source, base)
        state["sweep_key"] = key
    if state.get("lib_path", 0) != lib_path:
        state["lib"] = Library(lib_path)
        state["lib_path"] = lib_path
    return state["sweep"].run_points(state["lib"]._lib, first, last)


def sweep(
    study: Study,
    lib: LibraryLike = None,
    *,
    client: Any = None,
    chunk_size: Optional[int] = None,
    jobs: Optional[int] = None,
    out: Optional[Union[str, "os.PathLike[str]"]] = None,
    summary: bool = False,
) -> Union[pd.DataFrame, tuple[pd.DataFrame, str]]:
    """Runs a sweep file or dict (`varnel sweep`): one generated fault per point.

    Returns a DataFrame in point order, the columns of `varnel sweep`'s CSV:
    type, location, r_fault, sir, load_angle, direction, the first step each
    of the 36 outputs was set and the first trip step (Int64; <NA>: never),
    then the times from fault inception per zone and for the trip (and, with
    step_seconds, in ms; with a [relay.scheme], the host's scheme's trip).
    Every point starts from settled countdowns, so the result does not
    depend on where or in which order points ran.

    client: a dask.distributed Client; the points go to its workers in
    chunks of chunk_size (default: about four chunks per worker). Each
    worker loads its own library: lib's path, or the one beside its varnel.
    Without a client, jobs worker processes on this machine (default: one
    per processor), as `varnel sweep --jobs`.
    out: also write the CSV there, byte for byte as `varnel sweep --out`.
    summary: also return the host's summary text (reach per zone).
    """
    if client is None:
        library = _library(lib)
        file, text, source, base = _source(study)
        s = _varnel._Sweep(file, text, source, base)
        rows = s.run(library._lib, jobs or _varnel.default_jobs())
    else:
        text, source, base = _text_source(study)
        s = _varnel._Sweep("", text, source, base)
        lib_path = None
        if lib is not None:
            lib_path = lib.path if hasattr(lib, "path") else os.fspath(lib)
        n = len(s)
        if chunk_size is None:
            workers = max(1, len(client.scheduler_info().get("workers", {})))
            chunk_size = max(1, math.ceil(n / (4 * workers)))
        if chunk_size < 1:
            raise ValueError("chunk_size must be at least 1")
        futures = [
            client.submit(
                _sweep_chunk, text, source, base, lib_path, first, min(n, first + chunk_size),
                pure=False,
            )
            for first in range(0, n, chunk_size)
        ]
        # Every chunk to its end, then the error of the lowest failed one:
        # the one varnel sweep reports, whichever worker failed first.
        from distributed import wait

        wait(futures)
        for future in futures:
            if future.status == "error":
                future.result()
        parts = client.gather(futures)
        rows = np.concatenate(parts) if parts else np.zeros((0, 39), dtype=np.uint32)
    csv = s.csv(rows)
    if out is not None:
        _write_atomically(out, csv)
    df = _step_frame(csv)
    return (df, s.summary(rows)) if summary else df


def search(
    study: Study,
    lib: LibraryLike = None,
    *,
    jobs: Optional[int] = None,
    out: Optional[Union[str, "os.PathLike[str]"]] = None,
    summary: bool = False,
) -> Union[pd.DataFrame, tuple[pd.DataFrame, str]]:
    """Runs a search file or dict (`varnel search`): each zone's edge by
    bisection. Returns the CSV of `varnel search --out` as a DataFrame;
    out and summary as for sweep."""
    library = _library(lib)
    file, text, source, base = _source(study)
    csv, text_summary = _varnel.search(
        library._lib, file, text, source, base, jobs or _varnel.default_jobs()
    )
    if out is not None:
        _write_atomically(out, csv)
    df = pd.read_csv(io.StringIO(csv))
    return (df, text_summary) if summary else df
