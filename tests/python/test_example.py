"""The example script runs headless and saves its figure; the package
installs with pip into a fresh venv and the example runs from there."""

import os
import subprocess
import sys
import venv

from conftest import BUILD, ROOT

EXAMPLE = ROOT / "examples" / "python" / "reach_vs_sir.py"


def check_figure(process, figure):
    assert process.returncode == 0, process.stderr
    assert "L1E SIR" in process.stdout
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_example_saves_its_figure(tmp_path):
    figure = tmp_path / "reach.png"
    env = dict(os.environ, MPLBACKEND="Agg")
    p = subprocess.run([sys.executable, str(EXAMPLE), str(figure)], capture_output=True,
                       text=True, env=env, cwd=tmp_path)
    check_figure(p, figure)


def test_pip_installs_into_a_fresh_venv(tmp_path):
    env_dir = tmp_path / "env"
    venv.EnvBuilder(system_site_packages=True, with_pip=True).create(env_dir)
    python = env_dir / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    # The package is built in the tests' build; a fresh build runs the same
    # CMake in pip's build folder.
    env["VARNEL_BUILD_DIR"] = str(BUILD)
    p = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                        str(ROOT / "python")], capture_output=True, text=True, env=env)
    assert p.returncode == 0, p.stdout + p.stderr
    figure = tmp_path / "reach.png"
    del env["VARNEL_BUILD_DIR"]
    p = subprocess.run([str(python), "-c", "import varnel; print(varnel.__file__)"],
                       capture_output=True, text=True, env=env, cwd=tmp_path)
    assert p.stdout.startswith(str(env_dir)), p.stdout + p.stderr
    p = subprocess.run([str(python), str(EXAMPLE), str(figure)], capture_output=True, text=True,
                       env=env, cwd=tmp_path)
    check_figure(p, figure)
