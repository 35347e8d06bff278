"""The host's studies from Python against the varnel command, also on Dask."""

import tomllib

import numpy as np
import pandas as pd
import pytest

import varnel
from conftest import EXAMPLES, cli_error

SWEEP = EXAMPLES / "sweep.toml"


@pytest.fixture(scope="module")
def cli_sweep(tmp_path_factory, cli):
    out = tmp_path_factory.mktemp("cli") / "sweep.csv"
    cli("sweep", SWEEP, "--out", out, "--no-progress")
    return out


def test_sweep_writes_the_commands_csv(cli_sweep, tmp_path):
    df = varnel.sweep(SWEEP, jobs=3, out=tmp_path / "sweep.csv")
    assert (tmp_path / "sweep.csv").read_bytes() == cli_sweep.read_bytes()
    pd.testing.assert_frame_equal(df, varnel.read_study_csv(cli_sweep))
    assert len(df) == 4 * 25 * 3 and df["trip"].notna().any() and df["trip"].isna().any()


def test_sweep_from_a_dict_is_the_files(cli_sweep, tmp_path):
    with open(SWEEP, "rb") as f:
        study = tomllib.load(f)
    df, summary = varnel.sweep(study, jobs=2, out=tmp_path / "d.csv", summary=True)
    assert (tmp_path / "d.csv").read_bytes() == cli_sweep.read_bytes()
    assert "L1E" in summary


@pytest.fixture(scope="module")
def dask_client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=2, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            yield client


@pytest.mark.parametrize("chunk_size", [1, 7, 64, 10000, None])
def test_dask_sweep_is_the_commands_csv(dask_client, cli_sweep, tmp_path, chunk_size):
    assert len(dask_client.scheduler_info()["workers"]) == 3
    out = tmp_path / "dask.csv"
    df = varnel.sweep(SWEEP, client=dask_client, chunk_size=chunk_size, out=out)
    assert out.read_bytes() == cli_sweep.read_bytes()
    pd.testing.assert_frame_equal(df, varnel.read_study_csv(cli_sweep))


def test_dask_sweep_of_a_dict_and_its_errors(dask_client, cli_sweep, cli, tmp_path):
    with open(SWEEP, "rb") as f:
        study = tomllib.load(f)
    varnel.sweep(study, client=dask_client, chunk_size=13, out=tmp_path / "d.csv")
    assert (tmp_path / "d.csv").read_bytes() == cli_sweep.read_bytes()
    # A point the generator cannot solve fails on a worker, with the
    # command's message naming the point in the whole sweep.
    path = tmp_path / "bad.toml"
    path.write_text(SWEEP.read_text()
                    .replace("sir = [0.5, 1.0, 4.0]", "zs1 = [0.0, 0.0]\nzs0 = [0.0, 0.0]")
                    .replace("location = {from = 0, to = 120, step = 5}", "location = [50, 0]"))
    message = cli_error(cli("sweep", path, "--no-progress", check=False))
    assert "point 2 " in message
    for client in (dask_client, None):
        with pytest.raises(varnel.Error) as e:
            varnel.sweep(path, client=client, chunk_size=1, out=tmp_path / "never.csv")
        assert str(e.value) == message
    assert not (tmp_path / "never.csv").exists()


@pytest.mark.parametrize("example", ["search_plane.toml", "search_location.toml"])
def test_search_writes_the_commands_csv(cli, tmp_path, example):
    cli("search", EXAMPLES / example, "--out", tmp_path / "cli.csv", "--no-progress")
    df = varnel.search(EXAMPLES / example, jobs=2, out=tmp_path / "py.csv")
    assert (tmp_path / "py.csv").read_bytes() == (tmp_path / "cli.csv").read_bytes()
    pd.testing.assert_frame_equal(df, pd.read_csv(tmp_path / "cli.csv"))


def test_fault_is_the_commands_csv(cli, tmp_path):
    cli("fault", "--type", "L23E", "--location", "70", "--r-fault", "0.01",
        "--out", tmp_path / "f.csv")
    df = varnel.fault(type="L23E", location=70, r_fault=0.01)
    cli_df = pd.read_csv(tmp_path / "f.csv", dtype=np.float32, comment="#")
    np.testing.assert_array_equal(df[varnel.phasor_columns].to_numpy(),
                                  cli_df[varnel.phasor_columns].to_numpy())


def test_scenario_dict_runs_as_its_file():
    with open(EXAMPLES / "fault_earth_zone1.toml", "rb") as f:
        scenario = tomllib.load(f)
    from_dict = varnel.run(scenario)
    from_file = varnel.run(EXAMPLES / "fault_earth_zone1.toml")
    pd.testing.assert_frame_equal(from_dict.frame(), from_file.frame())
    assert from_file.misses == [] and from_file.step_seconds == 0.001
    scenario["relay"][0]["expect"] = {"trip": False}
    assert len(varnel.run(scenario).misses) == 1


def bad_sweep(tmp_path, old, new):
    path = tmp_path / "bad.toml"
    path.write_text(SWEEP.read_text().replace(old, new))
    return path


@pytest.mark.parametrize("old,new", [
    ('type = ["L1E", "L12", "L12E", "L123"]', 'type = ["L1E", "L4E"]'),
    ("ef_i0_min = 0.1", "ef_i0_mni = 0.1"),
    ("sir = [0.5, 1.0, 4.0]", "sir = [-1.0]"),
    ("[fault]", "[fault\n"),
])
def test_study_errors_carry_the_commands_message(cli, tmp_path, old, new):
    path = bad_sweep(tmp_path, old, new)
    message = cli_error(cli("sweep", path, check=False))
    with pytest.raises(varnel.Error) as e:
        varnel.sweep(path, out=tmp_path / "never.csv")
    assert str(e.value) == message
    assert not (tmp_path / "never.csv").exists()


def test_missing_files_raise_the_commands_message(cli, tmp_path):
    missing = tmp_path / "missing.toml"
    for call in (varnel.sweep, varnel.search, varnel.run):
        with pytest.raises(varnel.Error, match="missing.toml"):
            call(missing)
