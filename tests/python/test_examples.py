"""The manual's Python example, run as a user runs it."""
import os
import subprocess
import sys

from harness import HANG_GUARD, image_bytes

EXAMPLE = os.path.join(os.environ["QBX_SOURCE_DIR"], "doc", "examples", "write_unit.py")


def run_example(*args):
    done = subprocess.run([sys.executable, EXAMPLE, *args], capture_output=True, text=True,
                          timeout=HANG_GUARD)
    return done.returncode, done.stdout, done.stderr


def test_the_example_programs_and_checks_a_unit(units, firmware):
    sim = units("--program-reply", "0=62 3A")
    image = image_bytes(2)
    status, output, errors = run_example(sim.device, firmware(image))
    assert (status, errors) == (0, "")
    assert output == ("block 0x10000 retried after 1 tries\n"
                      "written: 2 programmed, 1 retries\n"
                      "verified: 0 of 2 blocks differ\n"
                      "first bytes: " + image[:16].hex(" ") + "\n")


def test_the_example_says_why_it_could_not(tmp_path, firmware):
    status, output, errors = run_example(str(tmp_path / "no-such-port"), firmware(image_bytes(1)))
    assert (status, output) == (1, "")
    assert errors == "%s: No such file or directory (status 3)\n" % (tmp_path / "no-such-port")


def test_the_manual_shows_the_example_as_it_is():
    with open(os.path.join(os.environ["QBX_SOURCE_DIR"], "doc", "library.md")) as manual:
        python_section = manual.read().split("\n## Python\n", 1)[1]
    shown = python_section.split("```python\n", 1)[1].split("```\n", 1)[0]
    with open(EXAMPLE) as example:
        assert shown == example.read()
