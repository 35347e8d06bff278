"""Libraries are independent: two studies in two threads of one process give
what each gives alone in a process of its own."""

import subprocess
import sys
import threading
from pathlib import Path

import numpy as np

import independence_study

HERE = Path(__file__).resolve().parent


def test_two_libraries_in_two_threads_equal_two_processes(tmp_path):
    alone = []
    for n in (0, 1):
        out = tmp_path / f"study{n}.npz"
        subprocess.run([sys.executable, str(HERE / "independence_study.py"), str(n), str(out)],
                       check=True)
        alone.append(dict(np.load(out)))

    threaded = [None, None]
    errors = []

    def work(n):
        try:
            threaded[n] = independence_study.study(n)
        except BaseException as e:  # reported below, not lost in the thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    for n in (0, 1):
        assert alone[n]["relay0"].any()
        for name, outputs in alone[n].items():
            np.testing.assert_array_equal(threaded[n][name], outputs, err_msg=f"study {n} {name}")
