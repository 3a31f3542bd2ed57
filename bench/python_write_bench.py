#!/usr/bin/python3
"""A unit's write of 64 KiB at 115200 bit/s through the Python module, over
the same write by `qbxflash write`, each started on a timer tick as the
unit's pauses are counted in ticks; the medians of a few rounds, in one run.

    python3 bench/python_write_bench.py BUILD   (a Release build tree)
"""
import os
import subprocess
import sys
import tempfile
import time

ROUNDS = 3
TICKS_PER_SECOND = 1193182.0 / 65536.0
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
sys.path.insert(0, os.path.join(build, "python"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
os.environ.setdefault("QBXSIM_PATH", os.path.join(build, "qbxsim"))
os.environ.setdefault("QBXFLASH_PATH", os.path.join(build, "qbxflash"))

import qbxflash  # noqa: E402
from harness import QBXFLASH, Sim, image_bytes, srecords  # noqa: E402


def sleep_until_next_tick():
    now = time.monotonic()
    time.sleep((int(now * TICKS_PER_SECOND) + 1) / TICKS_PER_SECOND + 0.0005 - now)


def timed(folder, name, write):
    sim = Sim(folder, name, ["--baud", "115200"])
    try:
        sleep_until_next_tick()
        start = time.monotonic()
        write(sim.device)
        return time.monotonic() - start
    finally:
        sim.stop()


def command_write(path):
    def write(device):
        done = subprocess.run([QBXFLASH, "write", path, "--port", device, "--baud", "115200"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        assert done.returncode == 0 and "256 blocks programmed" in done.stdout, done.stderr
    return write


def module_write(path):
    def write(device):
        with qbxflash.open(device, baud=115200) as unit:
            result = unit.write(qbxflash.load_image(path))
        assert result.ok and result.programmed == 256, result.reason
    return write


def median(values):
    return sorted(values)[len(values) // 2]


with tempfile.TemporaryDirectory(prefix="qbx_bench_") as folder:
    path = os.path.join(folder, "fw.s19")
    with open(path, "w") as out:
        out.write(srecords(image_bytes(256)))
    command, module = [], []
    for round in range(1, ROUNDS + 1):
        command.append(timed(folder, "command%d" % round, command_write(path)))
        module.append(timed(folder, "module%d" % round, module_write(path)))
        print("  round %d: qbxflash write %.3f s, the Python module %.3f s" % (round, command[-1], module[-1]),
              flush=True)
    ratio = median(module) / median(command)
    print("  the Python module's write over qbxflash write: %.5f (limit 1.003)" % ratio)
