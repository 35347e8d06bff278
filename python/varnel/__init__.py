"""Varnel for Python: relays of the Rizoro_dura library and the host's work.

    import varnel
    lib = varnel.Library()                 # the library beside the package
    r = lib.relay(reach_r=0.2, reach_x=0.55, angle_deg=80.9)
    r.settings.k0_a_re = 2.195
    r.settings.zone[1].earth.x_reach = -0.45
    out = r.run(v, i)                      # v, i: (n, 3) complex arrays
    df = varnel.sweep("examples/sweep.toml")

Everything runs the host's own C++ code (the `varnel` command's libraries):
the same files and dicts as its TOML, the same checks, the same messages.
Errors of the host raise varnel.Error (COMTRADE: varnel.comtrade.ComtradeError).
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Mapping, Optional, Sequence, Union

import numpy as np
import pandas as pd

from . import _varnel
from . import comtrade
from ._studies import ScenarioResult, fault, read_study_csv, run, search, sweep

__all__ = [
    "Error",
    "Library",
    "Relay",
    "RunResult",
    "ScenarioResult",
    "comtrade",
    "default_library_path",
    "fault",
    "output_names",
    "phasor_columns",
    "read_study_csv",
    "zone_entry_names",
    "analog_names",
    "run",
    "search",
    "setting_names",
    "sweep",
]

Error = _varnel.Error
Error.__doc__ = "An error of the host: bad input, a failed load; the message is the host's."

#: The 36 outputs, "z0_L1E" .. "z5_L31": output i is zone i // 6.
output_names: list[str] = _varnel.output_names()
#: The six analogue outputs: loop values of L1E, L2E and L12.
analog_names: list[str] = _varnel.analog_names()
#: Settings the host writes, by field-table name (zone settings apart).
setting_names: list[str] = _varnel.setting_names()
#: Entries of each half of a zone's settings.
zone_entry_names: list[str] = _varnel.zone_entry_names()
#: The twelve phasor columns of an input, phases 1 to 3.
phasor_columns: list[str] = _varnel.phasor_columns()


def default_library_path() -> str:
    """Rizoro_dura.so installed beside this package."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "Rizoro_dura.so")


class Library:
    """The relay library Rizoro_dura, loaded from a private copy of its file.

    Relays made from one Library share the model's module-wide countdowns:
    that is how the model behaves, one relay's step can change what another
    relay of the same library does next. Studies that must not couple use a
    Library each; each loads its own copy of the file, whose globals are its
    own, so they may even step in parallel threads. Relays of one Library step
    one at a time (a lock), in whichever thread.
    """

    def __init__(self, path: Optional[Union[str, os.PathLike]] = None) -> None:
        """path: the library file; default: the one beside the package."""
        self.path = os.fspath(path) if path is not None else default_library_path()
        self._lib = _varnel._Library(self.path)

    def relay(
        self,
        reach_r: float = 0.0,
        reach_x: float = 0.0,
        angle_deg: float = 0.0,
        direction_mode: int = 0,
        name: str = "relay",
        **settings: Any,
    ) -> "Relay":
        """Creates a relay (Varnel_init) with every port connected to host
        memory, as the varnel host connects it; keyword settings are written
        after creation, as r.settings.NAME = value."""
        r = Relay(self, reach_r, reach_x, angle_deg, direction_mode, name)
        for key, value in settings.items():
            setattr(r.settings, key, value)
        return r

    def __repr__(self) -> str:
        return f"varnel.Library({self.path!r})"


class _ZoneHalf:
    def __init__(self, relay: "_varnel._Relay", zone: int, half: str) -> None:
        object.__setattr__(self, "_r", relay)
        object.__setattr__(self, "_where", (zone, half))

    def __getattr__(self, entry: str) -> float:
        if entry.startswith("_"):
            raise AttributeError(entry)
        return self._r.get_zone(*self._where, entry)

    def __setattr__(self, entry: str, value: float) -> None:
        self._r.set_zone(*self._where, entry, value)

    def __dir__(self) -> list[str]:
        return list(zone_entry_names)

    def __repr__(self) -> str:
        zone, half = self._where
        values = ", ".join(f"{e}={getattr(self, e)!r}" for e in zone_entry_names)
        return f"<zone {zone} {half}: {values}>"


class _Zone:
    def __init__(self, relay: "_varnel._Relay", zone: int) -> None:
        self.earth = _ZoneHalf(relay, zone, "earth")
        self.phase = _ZoneHalf(relay, zone, "phase")


class _Zones:
    def __init__(self, relay: "_varnel._Relay") -> None:
        self._r = relay

    def __getitem__(self, zone: int) -> _Zone:
        if not 0 <= zone < 6:
            raise IndexError(f"zone {zone}: zones are numbered 0 to 5")
        return _Zone(self._r, zone)


class Settings:
    """A relay's settings by field-table name: `s.k0_a_re = 2.195`; list
    settings take a list. Values are checked as a scenario's are (integers
    fit their field, numbers round once to float) and an error leaves the
    setting as it was. Zone settings: `s.zone[1].earth.x_reach = -0.45`
    (zones 0 to 5, halves earth and phase, entries in varnel.zone_entry_names).
    """

    def __init__(self, relay: "_varnel._Relay") -> None:
        object.__setattr__(self, "_r", relay)
        object.__setattr__(self, "zone", _Zones(relay))

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        return self._r.get_setting(name)

    def __setattr__(self, name: str, value: Any) -> None:
        self._r.set_setting(name, value)

    def __dir__(self) -> list[str]:
        return list(setting_names) + ["zone"]

    def as_dict(self) -> dict[str, Any]:
        """Every setting (zone settings apart) and its value."""
        return {n: self._r.get_setting(n) for n in setting_names}


@dataclass
class RunResult:
    """What a relay did, one row per step."""

    trip: np.ndarray  #: (n,) bool, what each step returned
    outputs: np.ndarray  #: (n, 36) bool, in the order of varnel.output_names
    analog: np.ndarray  #: (n, 6) float32, in the order of varnel.analog_names
    fields: dict[str, np.ndarray] = field(default_factory=dict)  #: record fields asked for

    def frame(self) -> pd.DataFrame:
        """trip, the 36 outputs and the six analogue outputs as a DataFrame
        indexed by step (from 1, as varnel run counts)."""
        df = pd.DataFrame(self.outputs, columns=output_names)
        df.insert(0, "trip", self.trip)
        for k, name in enumerate(analog_names):
            df[name] = self.analog[:, k]
        df.index = pd.RangeIndex(1, len(df) + 1, name="step")
        return df


def _phase_rows(a: Any, name: str) -> np.ndarray:
    a = np.asarray(a)
    if a.ndim != 2 or a.shape[1] != 3:
        raise ValueError(f"{name} must have shape (n, 3), one column per phase")
    return a


class Relay:
    """One relay of a Library: created, connected, stepped by the host's code.

        r = varnel.Library().relay(reach_r=0.2, reach_x=0.55, angle_deg=80.9)
        r.settings.k0_a_re = 2.195            # see varnel.Settings
        out = r.run(varnel.fault(type="L1E", location=50))
        out.trip, out.outputs, out.analog, out.frame()

    Creation arguments (Varnel_init): reach_r, reach_x (the zones' default
    reaches), angle_deg (the line angle) and direction_mode. Every port is
    connected to memory of the relay's own, as the varnel host connects it.
    settings: the settings by field-table name (Settings).
    Inputs held until changed: block, long_timing, bypass, output_block
    (bool) and parallel_i0 (complex). Relays of one Library share the
    model's module-wide countdowns (see Library).
    """

    def __init__(
        self,
        library: Library,
        reach_r: float,
        reach_x: float,
        angle_deg: float,
        direction_mode: int,
        name: str = "relay",
    ) -> None:
        """Creates the relay in library; Library.relay does this too."""
        self.library = library
        self._r = _varnel._Relay(
            library._lib, float(reach_r), float(reach_x), float(angle_deg), int(direction_mode), name
        )
        self.settings = Settings(self._r)

    name = property(lambda self: self._r.name, doc="Name used in messages.")
    reach_r = property(lambda self: self._r.reach_r, doc="Creation argument.")
    reach_x = property(lambda self: self._r.reach_x, doc="Creation argument.")
    angle_deg = property(lambda self: self._r.angle_deg, doc="Creation argument.")
    direction_mode = property(lambda self: self._r.direction_mode, doc="Creation argument.")

    def _input(name: str, doc: str) -> property:  # type: ignore[misc]
        return property(
            lambda self: getattr(self._r, name),
            lambda self, value: setattr(self._r, name, value),
            doc=doc,
        )

    block = _input("block", "The block input (bool).")
    long_timing = _input("long_timing", "The long-timing input (bool).")
    bypass = _input("bypass", "The result-bypass input (bool).")
    output_block = _input("output_block", "The output-block input (bool).")
    parallel_i0 = _input("parallel_i0", "Zero-sequence current of the parallel line (complex).")
    del _input

    def field(self, name: str) -> Any:
        """The value of any numeric record field now (a list for arrays)."""
        return self._r.field(name)

    def step(self, v: Sequence[complex], i: Sequence[complex]) -> RunResult:
        """One step: v and i are the three phase voltages and currents."""
        return self.run(np.asarray(v).reshape(1, 3), np.asarray(i).reshape(1, 3))

    def run(
        self,
        *arrays: Any,
        fields: Sequence[str] = (),
        block: Any = None,
        long_timing: Any = None,
        bypass: Any = None,
        output_block: Any = None,
        parallel_i0: Any = None,
    ) -> RunResult:
        """Steps through the rows of arrays, in C++ without the interpreter lock.

        run(v, i): v and i of shape (n, 3) complex, phases 1 to 3; each part
        rounded to the nearest float32, as the step takes it.
        run(v_re, v_im, i_re, i_im): four (n, 3) float32 arrays.
        run(table): a DataFrame with the twelve phasor columns (varnel.fault).
        fields: names of record fields to record after every step, returned
        in RunResult.fields as (n,) or (n, count) arrays.
        block, long_timing, bypass, output_block: one bool per step (the
        others hold the relay's value); parallel_i0: one complex per step.
        The inputs keep the last step's values afterwards.
        """
        if len(arrays) == 1:
            table = arrays[0]
            parts = [np.asarray(table[[f"{q}{p}_{c}" for p in (1, 2, 3)]]) for q, c in
                     (("v", "re"), ("v", "im"), ("i", "re"), ("i", "im"))]
        elif len(arrays) == 2:
            v = _phase_rows(arrays[0], "v")
            i = _phase_rows(arrays[1], "i")
            parts = [v.real, v.imag, i.real, i.imag]
        elif len(arrays) == 4:
            parts = [_phase_rows(a, n) for a, n in zip(arrays, ("v_re", "v_im", "i_re", "i_im"))]
        else:
            raise TypeError("run takes (v, i), (v_re, v_im, i_re, i_im) or a phasor table")
        parts = [np.ascontiguousarray(p, dtype=np.float32) for p in parts]
        n = len(parts[0])
        bits = {"block": (block, 0x01), "long_timing": (long_timing, 0x02),
                "bypass": (bypass, 0x04), "output_block": (output_block, 0x08)}
        inputs = None
        if any(value is not None for value, _ in bits.values()):
            inputs = np.zeros(n, dtype=np.uint8)
            for name, (value, mask) in bits.items():
                if value is None:
                    value = getattr(self._r, name)
                steps = np.broadcast_to(np.asarray(value, dtype=bool), (n,))
                inputs |= np.where(steps, mask, 0).astype(np.uint8)
        parallel = None
        if parallel_i0 is not None:
            p = np.broadcast_to(np.asarray(parallel_i0), (n,))
            parallel = np.stack([p.real, p.imag], axis=1).astype(np.float32)
        out = self._r.run_arrays(*parts, list(fields), inputs, parallel)
        return RunResult(out["trip"], out["outputs"], out["analog"], dict(out["fields"]))

    def __repr__(self) -> str:
        return (
            f"<varnel.Relay {self.name!r} reach_r={self.reach_r} reach_x={self.reach_x} "
            f"angle_deg={self.angle_deg} direction_mode={self.direction_mode}>"
        )
