"""Builds the extension module with the project's CMake (the folder above)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        # VARNEL_BUILD_DIR: a configured build of the project to build in
        # and take the module from (the tests install from theirs).
        existing = os.environ.get("VARNEL_BUILD_DIR")
        build = Path(existing) if existing else Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            "-DVARNEL_TESTS=OFF",
            "-DVARNEL_PYTHON=ON",
            # The interpreter that runs pip: the venv's, on Debian's python3.
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        if not existing:
            subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", str(build), "--target", "varnel_python", "-j", jobs],
                       check=True)
        built = build / "python" / "varnel"
        target = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        target.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built / Path(self.get_ext_filename(ext.name)).name, target)
        shutil.copy2(built / "Rizoro_dura.so", target)


setup(ext_modules=[Extension("varnel._varnel", sources=[])], cmdclass={"build_ext": CMakeBuild})
