"""The module's tests' fixtures: units that are stopped and firmware files
that are removed when the test ends."""
import pytest

from harness import Sim, srecords


@pytest.fixture
def units(tmp_path):
    """units(*args): a new simulated unit with qbxsim's options; all stopped at the end."""
    started = []

    def start(*args):
        started.append(Sim(str(tmp_path), "unit%d" % len(started), list(args)))
        return started[-1]

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def firmware(tmp_path):
    """firmware(image) or firmware(text=...): the path of a new firmware file."""
    made = []

    def write(image=None, text=None, name=None):
        path = tmp_path / (name or "fw%d.s19" % len(made))
        path.write_text(srecords(image) if text is None else text)
        made.append(path)
        return str(path)

    return write
