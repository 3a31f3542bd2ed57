"""The module against simulated units: what a test station's script sees."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import qbxflash
from harness import BASE, HANG_GUARD, image_bytes, json_events, run_command


def test_write_verify_read_one_unit(units, firmware):
    sim = units()
    image = image_bytes(4)
    with qbxflash.open(sim.device) as unit:
        written = unit.write(qbxflash.load_image(firmware(image)))
        assert (written.ok, written.status, written.reason) == (True, 0, "")
        assert (written.blocks, written.programmed, written.skipped, written.retries, written.failed) == (
            4, 4, 0, 0, 0)
        assert written.seconds > 0
        checked = unit.verify(qbxflash.load_image(firmware(image)))
        assert (checked.ok, checked.blocks, checked.different) == (True, 4, 0)
        assert unit.read(BASE + 256, 512) == image[256:768]
        changed = bytearray(image)
        changed[300] ^= 0xFF
        differs = unit.verify(qbxflash.load_image(firmware(bytes(changed))))
        assert (differs.ok, differs.status, differs.different) == (False, 1, 1)
    assert sim.stop() == 0
    assert sim.flash() == image


def test_skip_same_leaves_what_the_unit_holds(units, firmware):
    sim = units()
    image = qbxflash.load_image(firmware(image_bytes(3)))
    with qbxflash.open(sim.device) as unit:
        unit.write(image)
        again = unit.write(image, skip_same=True)
    assert (again.ok, again.programmed, again.skipped) == (True, 0, 3)


def comparable(event):
    """An event's keys in their order, and the values two runs share."""
    varying = {"time", "run", "id", "station", "seconds", "port", "file"}
    return list(event), {key: value for key, value in event.items() if key not in varying}


def test_events_are_the_json_lines_of_the_command_word(units, firmware):
    # One unit whose second block needs a second try: every kind of line.
    args = ("--program-reply", "1=62 3A")
    ours, twin = units(*args), units(*args)
    path = firmware(image_bytes(3))
    events = []
    with qbxflash.open(ours.device) as unit:
        result = unit.write(qbxflash.load_image(path), on_event=events.append)
    status, output, errors = run_command("write", path, "--port", twin.device, "--json")
    assert status == 0, errors
    told = json_events(output)
    assert [comparable(event) for event in events] == [comparable(event) for event in told]
    assert [event["action"] for event in events if event["event"] == "block"] == [
        "programmed", "retried", "programmed", "programmed"]
    assert (result.retries, events[-1]["retries"]) == (1, 1)


def test_an_exception_in_on_event_ends_the_write_and_frees_the_port(units, firmware):
    sim = units()
    image = qbxflash.load_image(firmware(image_bytes(8)))

    def refuse(event):
        if event["event"] == "block":
            raise ValueError("the station's database is down")

    with qbxflash.open(sim.device) as unit:
        with pytest.raises(ValueError, match="database is down"):
            unit.write(image, on_event=refuse)
    with qbxflash.open(sim.device) as unit:
        assert unit.verify(image).different > 0


def command_message(*args):
    """The last line qbxflash's command word says on standard error."""
    status, _, errors = run_command(*args)
    assert status != 0
    return status, errors.strip().splitlines()[-1].removeprefix("qbxflash: ")


def test_each_failure_raises_its_class_with_the_command_words_message(units, firmware, tmp_path):
    good = firmware(image_bytes(1))
    unsound = firmware(text="S1 not a record\n", name="unsound.s19")
    silent = units("--reset-reply", "")
    missing_port = str(tmp_path / "no-such-port")
    cases = [
        (qbxflash.FirmwareFileError, 2, lambda: qbxflash.load_image(unsound),
         ("write", unsound, "--port", missing_port)),
        (qbxflash.FirmwareFileError, 2, lambda: qbxflash.load_image(str(tmp_path / "none.s19")),
         ("write", str(tmp_path / "none.s19"), "--port", missing_port)),
        (qbxflash.PortError, 3, lambda: qbxflash.open(missing_port),
         ("write", good, "--port", missing_port)),
        (qbxflash.UnitTimeout, 4,
         lambda: qbxflash.open(silent.device, timeout=0.3).write(qbxflash.load_image(good)),
         ("write", good, "--port", silent.device, "--timeout", "0.3")),
    ]
    for error_class, status, act, command in cases:
        with pytest.raises(error_class) as raised:
            act()
        assert isinstance(raised.value, qbxflash.Error)
        assert raised.value.status == status
        assert (status, str(raised.value)) == command_message(*command)


def test_an_unsound_file_tells_its_findings_as_the_command_word_does(firmware, tmp_path):
    unsound = firmware(text="S1 not a record\n", name="unsound.s19")
    with pytest.raises(qbxflash.FirmwareFileError) as raised:
        qbxflash.load_image(unsound)
    status, _, errors = run_command("write", unsound, "--port", str(tmp_path / "no-such-port"))
    assert raised.value.findings == errors.splitlines()[:-1]
    assert raised.value.findings


def test_two_units_on_two_threads(units, firmware):
    sims = [units("--baud", "9600"), units("--baud", "9600")]
    images = [image_bytes(4, seed=1), image_bytes(4, seed=2)]
    loaded = [qbxflash.load_image(firmware(image)) for image in images]
    told = []  # (unit, event kind) in the order the two writes told them
    results = [None, None]

    def write(n):
        with qbxflash.open(sims[n].device, baud=9600) as unit:
            results[n] = unit.write(loaded[n], on_event=lambda event: told.append((n, event["event"])))

    threads = [threading.Thread(target=write, args=(n,)) for n in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(HANG_GUARD)
    assert [result.ok for result in results] == [True, True]
    # Neither write waited for the other to end: each began before the other's result.
    assert told.index((0, "start")) < told.index((1, "result"))
    assert told.index((1, "start")) < told.index((0, "result"))
    for sim, image in zip(sims, images):
        assert sim.stop() == 0
        assert sim.flash() == image


def test_a_unit_in_another_threads_call_is_busy(units, firmware):
    sim = units("--baud", "9600")
    image = qbxflash.load_image(firmware(image_bytes(2)))
    begun, results = threading.Event(), []
    with qbxflash.open(sim.device, baud=9600) as unit:
        writer = threading.Thread(target=lambda: results.append(unit.write(image, on_event=lambda _: begun.set())))
        writer.start()
        assert begun.wait(HANG_GUARD)
        with pytest.raises(RuntimeError, match="busy"):
            unit.read(BASE, 16)
        writer.join(HANG_GUARD)
        assert results[0].ok
        assert unit.read(BASE, 16) == image_bytes(2)[:16]


def wait_for(condition):
    """Until condition() holds; a hang fails the test."""
    deadline = time.monotonic() + HANG_GUARD
    while not condition():
        assert time.monotonic() < deadline, "waited in vain"
        time.sleep(0.01)


INTERRUPTED_WRITE = textwrap.dedent("""
    import sys
    import qbxflash
    port, path = sys.argv[1], sys.argv[2]
    image = qbxflash.load_image(path)
    try:
        with qbxflash.open(port, baud=9600) as unit:
            print("writing", flush=True)
            unit.write(image)
        print("not interrupted", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    with qbxflash.open(port, baud=9600) as unit:
        print("opened again:", unit.read(0x10000, 256).hex(), unit.read(0x10000 + 31 * 256, 256).hex(),
              flush=True)
""")


def test_ctrl_c_raises_keyboard_interrupt_and_frees_the_port(units, firmware):
    sim = units("--baud", "9600")
    image = image_bytes(32)
    path = firmware(image)
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_WRITE, sim.device, path],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=os.environ)
    assert child.stdout.readline() == "writing\n", child.stderr.read()
    # Once the unit has taken its first block, without a Python call to hear it meanwhile.
    wait_for(lambda: "\n< 61 3A" in sim.trace())
    child.send_signal(signal.SIGINT)
    output, errors = child.communicate(timeout=HANG_GUARD)
    assert (child.returncode, output.splitlines()[0]) == (0, "interrupted"), errors
    # The first block was programmed before the stop, the last one never.
    assert output.splitlines()[1:] == ["opened again: %s %s" % (image[:256].hex(), "ff" * 256)]
