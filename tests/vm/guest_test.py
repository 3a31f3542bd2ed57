"""qbxflash in a QEMU guest, on the kernel's 8250 and ftdi_sio drivers.

Boots the guest once: its ttyS0 is the console this script drives, ttyS1 a
16550A and ttyUSB0 an emulated FTDI adapter, each wired through a socket
and socat to a qbxsim of its own on this machine; ttyS2 and ttyS3 are empty
UART slots. Every check below runs in that one boot; each guest step has a
time limit, so a stuck step fails the check instead of holding the run.

    guest_test.py --build DIR --qbxsim FILE --kernel FILE --initramfs FILE --image FILE
"""
import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import time

import pexpect

F1 = "\x1bOP"
ENTER = "\r"
BAUD_MENU = {"1": 9600, "2": 19200, "3": 38400, "4": 57600, "5": 115200}
BLOCKS = 256  # the 64 KiB image
RUN_TIMEOUT = 90  # one programming run under emulation, with a wide margin
STEP_TIMEOUT = 20  # any other guest step


class CheckFailed(Exception):
    pass


def expect_true(condition, what):
    if not condition:
        raise CheckFailed(what)


class Host:
    """The guest's peers on this machine: a qbxsim per port, socat, QEMU."""

    def __init__(self, args, accel):
        self.dir = os.path.join(args.build, "run")
        os.makedirs(self.dir, exist_ok=True)
        self.children = []
        self.sims = {}
        for name in ("uart", "usb"):
            flash = self.path(f"flash-{name}.s19")
            if os.path.exists(flash):
                os.unlink(flash)
            sim = subprocess.Popen(
                [args.qbxsim, "--flash-out", flash],
                stdin=subprocess.PIPE,  # "remove" and "insert": a unit swapped
                stdout=subprocess.PIPE,
                stderr=open(self.path(f"qbxsim-{name}.log"), "w"),
                text=True,
            )
            self.children.append(sim)
            self.sims[name] = (sim, sim.stdout.readline().strip(), flash)
        for sock in ("uart.sock", "usb.sock", "monitor.sock"):
            if os.path.exists(self.path(sock)):
                os.unlink(self.path(sock))
        command = [
            "qemu-system-x86_64", "-M", "pc", "-accel", accel, "-m", "256", "-smp", "1",
            "-bios", "/usr/share/qemu/qboot.rom", "-nodefaults", "-no-reboot", "-display", "none",
            "-kernel", args.kernel, "-initrd", args.initramfs,
            "-append", "console=ttyS0 panic=-1 8250.nr_uarts=4",
            "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
            "-chardev", f"socket,id=uart,path={self.path('uart.sock')},server=on,wait=off",
            "-serial", "chardev:uart",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", f"socket,id=usb,path={self.path('usb.sock')},server=on,wait=off",
            "-device", "usb-serial,id=adapter,chardev=usb,bus=xhci.0,port=1",
            "-monitor", f"unix:{self.path('monitor.sock')},server=on,wait=off",
            "-S",
        ]  # fmt: skip
        self.log = open(self.path(f"console-{accel}.log"), "w")
        self.console = pexpect.spawn(command[0], command[1:], encoding="utf-8", codec_errors="replace",
                                     timeout=STEP_TIMEOUT, logfile=self.log, dimensions=(50, 200))
        # Paused until both sockets have their reader: QEMU drops a serial
        # port's output while nobody reads, and the adapter is seen by the
        # guest only once its socket is connected.
        for name, sock in (("uart", "uart.sock"), ("usb", "usb.sock")):
            self.wait_for_file(self.path(sock))
            bridge = subprocess.Popen(
                ["socat", f"UNIX-CONNECT:{self.path(sock)}", f"FILE:{self.sims[name][1]},raw,echo=0"],
                stderr=open(self.path(f"socat-{name}.log"), "w"),
            )
            self.children.append(bridge)
        self.wait_for_file(self.path("monitor.sock"))
        self.monitor_socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.monitor_socket.settimeout(STEP_TIMEOUT)
        self.monitor_socket.connect(self.path("monitor.sock"))
        self.read_monitor()
        time.sleep(0.2)  # socat's connects land before the guest runs
        self.monitor("cont")

    def path(self, name):
        return os.path.join(self.dir, name)

    @staticmethod
    def wait_for_file(path):
        deadline = time.monotonic() + STEP_TIMEOUT
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise CheckFailed(f"{path} did not appear")
            time.sleep(0.02)

    def read_monitor(self):
        text = b""
        while not text.endswith(b"(qemu) "):
            part = self.monitor_socket.recv(4096)
            if not part:
                break
            text += part
        return text.decode(errors="replace")

    def monitor(self, command):
        self.monitor_socket.sendall(command.encode() + b"\n")
        return self.read_monitor()

    def stop_sims(self):
        """Stops both qbxsims; their FLASH files are written as they stop."""
        for sim, _, _ in self.sims.values():
            if sim.poll() is None:
                sim.send_signal(signal.SIGTERM)
                sim.wait(timeout=STEP_TIMEOUT)

    def close(self):
        if self.console.isalive():
            self.console.terminate(force=True)
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait()
        self.log.close()


# A kernel message on the console, its time stamp first: it may come in
# the middle of a line of ours, which it then cuts in two.
KERNEL_LINE = re.compile(r"\[ *\d+\.\d+\] [^\r\n]*\r*\n")


def lines(text):
    """Console text with LF line ends (the guest's CR LF, and this side's pty
    adds a CR of its own), every kernel message taken out, so that a line
    it had cut reads whole again. The guest keeps its kernel off the
    console; this holds even for a message printed before it did."""
    return re.sub(r"\r+\n", "\n", KERNEL_LINE.sub("", text))


class Guest:
    """The guest's shell on its console."""

    def __init__(self, host):
        self.console = host.console
        self.count = 0

    def sh(self, command, timeout=STEP_TIMEOUT):
        """Runs command; its output (line ends as LF) and exit status."""
        self.count += 1
        n = self.count
        # The markers come from printf's escapes, so the echoed command line
        # never matches them.
        self.console.sendline(f"printf '\\100B{n}\\n'; {command}; printf '\\100E{n} %d\\n' $?")
        self.console.expect(f"@B{n}\r+\n", timeout=timeout)
        self.console.expect(rf"@E{n} (\d+)\r+\n", timeout=timeout)
        return lines(self.console.before), int(self.console.match.group(1))

    def start(self, command):
        """Starts command in the foreground, for the caller to drive."""
        self.count += 1
        self.pending = self.count
        self.console.sendline(f"{command}; printf '\\100E{self.pending} %d\\n' $?")

    def wait_for(self, text, timeout=STEP_TIMEOUT):
        self.console.expect_exact(text, timeout=timeout)
        return lines(self.console.before)

    def send(self, keys):
        self.console.send(keys)

    def finish(self, timeout=STEP_TIMEOUT):
        """The rest of the started command's output and its exit status."""
        self.console.expect(rf"@E{self.pending} (\d+)\r+\n", timeout=timeout)
        return lines(self.console.before), int(self.console.match.group(1))


def boot(args):
    """The guest up and its shell ready: with KVM when it runs this kernel,
    else under software emulation, which always works."""
    accels = ["kvm", "tcg"] if os.access("/dev/kvm", os.R_OK | os.W_OK) else ["tcg"]
    for accel in accels:
        host = Host(args, accel)
        try:
            # A KVM that cannot run the guest shows nothing at all.
            host.console.expect_exact("Linux version", timeout=8 if accel == "kvm" else 60)
            host.console.expect_exact("vm-init: ready", timeout=60)
            host.console.expect_exact("# ", timeout=STEP_TIMEOUT)
            print(f"guest booted ({accel})", flush=True)
            return host
        except pexpect.TIMEOUT:
            host.close()
            if accel == "tcg":
                raise CheckFailed("the guest did not boot under tcg")
            print("KVM did not run the guest; software emulation instead", flush=True)
    raise CheckFailed("no accelerator")


def parse_probe(text):
    """port_probe watch's lines as {"before": {...}, "held": {...}, "after": {...}}."""
    states = {}
    for line in text.splitlines():
        when, _, rest = line.partition(": ")
        if when in ("before", "held", "after"):
            states[when] = dict(field.split("=", 1) for field in rest.split())
    return states


def check_held_port(guest, device, rate):
    text, _ = guest.sh("wait; cat /tmp/probe.txt")
    states = parse_probe(text)
    expect_true(set(states) == {"before", "held", "after"}, f"port_probe saw {text!r}")
    held = states["held"]
    wanted = {"rate": str(rate), "csize": "8", "parenb": "0", "cstopb": "0", "crtscts": "1",
              "dtr": "1", "rts": "1", "excl": "1", "cread": "1", "low_latency": "1"}  # fmt: skip
    for field, value in wanted.items():
        expect_true(held.get(field) == value, f"{device} held: {field}={held.get(field)}, not {value}")
    expect_true(states["after"] == states["before"],
                f"{device} not given back: before {states['before']}, after {states['after']}")
    print(f"  {device} while held: {' '.join(f'{k}={held[k]}' for k in wanted)}; after: as before")


def dialogue_run(guest, com_args, device, baud_key):
    """A whole programming run from the guest's console, the port watched
    from beside it; the low-latency flag is off before, whatever the
    driver's default, so that its coming back shows."""
    guest.sh(f"cd /work; {{ port_probe watch {device} --clear-low-latency >/tmp/probe.txt & }}")
    console_before, _ = guest.sh("stty -g")
    guest.start(f"qbxflash {com_args}")
    answer_start_up(guest, baud_key)
    # The port is open at this prompt. The probe looks at it within a few
    # tenths of a second, and a run holds it for seconds after that even if
    # it does not: this wait only keeps the look at a quiet port.
    time.sleep(1)
    guest.send("c")
    transcript = guest.wait_for("Program terminated.", timeout=RUN_TIMEOUT)
    _, status = guest.finish()
    expect_true(status == 0, f"qbxflash ended with {status}")
    verified = len(re.findall(r"^Verify block +- success\.$", transcript, re.MULTILINE))
    expect_true(verified == BLOCKS, f"{verified} blocks verified, not {BLOCKS}")
    expect_true("fail" not in transcript.lower(), f"a failure in the run: {transcript[-500:]!r}")
    console_after, _ = guest.sh("stty -g")
    expect_true(console_after == console_before, "the console's settings not restored")
    check_held_port(guest, device, BAUD_MENU[baud_key])


def answer_start_up(guest, baud_key, firmware=""):
    guest.wait_for("Press <C> to continue or <Q> to quit.")
    guest.send("c")
    guest.wait_for("Enter the com port number [default 2]:? ")
    guest.send(ENTER)
    guest.wait_for("Baud rate selection: [default 2]? ")
    guest.send(baud_key + ENTER)
    guest.wait_for("Enter the name of the Firmware file")
    guest.send(firmware + ENTER)
    guest.wait_for("Turn ON the QBX-305 unit.")


def check_list_ports(guest, by_id):
    listing, status = guest.sh("qbxflash --list-ports")
    expect_true(status == 0, f"--list-ports ended with {status}")
    for n in range(4):
        sysfs = f"/sys/class/tty/ttyS{n}"
        kind, _ = guest.sh(f"cat {sysfs}/type {sysfs}/port {sysfs}/irq; basename $(readlink {sysfs}/device/driver)")
        uart_type, io_port, irq, driver = kind.split()
        line = re.search(rf"^  /dev/ttyS{n} +(.*)$", listing, re.M)
        if uart_type == "0":
            expect_true(line is None, f"the empty slot ttyS{n} is listed: {line and line.group(0)}")
            continue
        expect_true(uart_type == "4", f"ttyS{n} has UART type {uart_type}, QEMU's is a 16550A (4)")
        wanted = f"16550A UART at {io_port}, IRQ {irq}, driver {driver} (COM{n + 1} by default)"
        expect_true(line is not None and line.group(1) == wanted, f"ttyS{n}: {line and line.group(1)!r}, not {wanted!r}")
    empty = [n for n in range(4) if f"/dev/ttyS{n} " not in listing]
    expect_true(empty == [2, 3], f"empty UART slots {empty}, QEMU's pc has ttyS2 and ttyS3 empty")
    adapter = re.search(r"^  /dev/ttyUSB0 +(.*)\n +(\S+)$", listing, re.M)
    expect_true(adapter is not None, f"ttyUSB0 not listed with a by-id name:\n{listing}")
    expect_true(adapter.group(1) == "USB serial adapter, driver ftdi_sio", f"ttyUSB0: {adapter.group(1)!r}")
    expect_true(adapter.group(2) == by_id, f"ttyUSB0's by-id name {adapter.group(2)!r}, not {by_id!r}")
    print("  " + listing.strip().replace("\n", "\n  "))
    # A user outside the group dialout is told why the ports are no use.
    listing, _ = guest.sh("su visitor -c 'qbxflash --list-ports'")
    refused = listing.count("no read/write access for this user (the device belongs to group dialout)")
    expect_true(refused == 3, f"the visitor's listing:\n{listing}")


def check_station(guest, port, label):
    for command in (f"write /work/fw.srec --port {port} --baud 115200",
                    f"verify /work/fw.srec --port {port} --baud 57600",
                    f"read 0x10000 0x10000 /tmp/read.s19 --port {port}"):  # fmt: skip
        out, status = guest.sh(f"qbxflash {command}", timeout=RUN_TIMEOUT)
        expect_true(status == 0, f"{label}: qbxflash {command} ended with {status}:\n{out}")
        if command.startswith("write"):
            expect_true(f"Done: {BLOCKS} blocks programmed" in out, f"{label}: write said {out!r}")
    # The data records as --prepare lays them out; the end record's start
    # address is the file's, which read cannot know.
    out, status = guest.sh("qbxflash --prepare /work/fw.srec /tmp/prepared.s19 && "
                           "grep -v '^S[789]' /tmp/read.s19 >/tmp/read.data && "
                           "grep -v '^S[789]' /tmp/prepared.s19 >/tmp/prepared.data && cmp /tmp/read.data /tmp/prepared.data")
    expect_true(status == 0, f"{label}: read's file differs from the image:\n{out}")
    print(f"  {label}: write, verify, read: status 0, read back equal to the image")


def check_both_at_once(guest, by_id):
    """write and verify on the UART's unit and the adapter's at once."""
    ports = f"--port /dev/ttyS1 --port {by_id}"
    for word in ("write", "verify"):
        out, status = guest.sh(f"qbxflash {word} /work/fw.srec {ports} --baud 115200 --json --quiet",
                               timeout=RUN_TIMEOUT)
        expect_true(status == 0, f"{word} on both ended with {status}:\n{out}")
        expect_true('"units":2,"ok_units":2,"failed_units":[]' in out, f"{word} on both said {out!r}")
        for port in ("/dev/ttyS1", by_id):
            expect_true(f'{{"event":"result","port":"{port}","ok":true' in out, f"{word}: no result for {port}")
    print("  ttyS1 and ttyUSB0 at once: write and verify, status 0, each unit's result ok")


def check_fatal_signal(guest, device, port):
    """SIGSEGV while write holds the port: the port's settings, modem lines
    and flags are given back by the fatal signal's handler, the low-latency
    flag too, and the program dies by the signal."""
    guest.sh(f"cd /work; {{ port_probe watch {device} --clear-low-latency >/tmp/probe.txt & }}")
    out, status = guest.sh(
        f"qbxflash write /work/fw.srec --port {port} --baud 115200 --timeout 30 </dev/null >/tmp/w.txt 2>&1 & "
        "writer=$!; for i in $(seq 200); do grep -q '^held:' /tmp/probe.txt && break; sleep 0.05; done; "
        "kill -SEGV $writer; wait $writer", timeout=RUN_TIMEOUT)  # fmt: skip
    expect_true(status == 128 + 11, f"write ended with {status}, not by SIGSEGV:\n{out}")
    check_held_port(guest, device, 115200)


def check_f1_aborts(guest):
    console_before, _ = guest.sh("stty -g")
    guest.start("cd /work && qbxflash")
    answer_start_up(guest, "5")
    guest.send("c")
    guest.wait_for("Verify block       - success.", timeout=RUN_TIMEOUT)
    guest.send(F1)
    guest.wait_for("Program aborted.", timeout=STEP_TIMEOUT)
    _, status = guest.finish()
    expect_true(status == 0, f"qbxflash ended with {status} after F1")
    console_after, _ = guest.sh("stty -g")
    expect_true(console_after == console_before, f"console settings {console_after!r}, before {console_before!r}")
    print("  F1 on the guest's console: Program aborted., console settings restored")


def check_unplugged(guest, host, by_id):
    guest.start(f"cd /work && qbxflash --com 2={by_id}")
    answer_start_up(guest, "4")
    guest.send("c")
    guest.wait_for("Verify block       - success.", timeout=RUN_TIMEOUT)
    host.monitor("device_del adapter")
    transcript = guest.wait_for("Program aborted.", timeout=STEP_TIMEOUT)
    _, status = guest.finish()
    expect_true("Error # 24  reading from serial port." in transcript,
                f"no read error before the ending: {transcript[-300:]!r}")
    expect_true(status == 0, f"qbxflash ended with {status}")
    # Plugged in again it is ttyUSB0 once more: the old one was let go.
    out, _ = guest.sh("pidof qbxflash; ls /dev/ttyUSB* 2>&1")
    expect_true("ttyUSB0" not in out, f"ttyUSB0 still there after the unplug: {out!r}")
    # The run was cut in the middle of a block: the unit still waits for the
    # rest of it, as a real one would until it is switched off and on. It
    # is swapped for a fresh one, as an operator would.
    sim = host.sims["usb"][0]
    sim.stdin.write("remove\ninsert\n")
    sim.stdin.flush()
    # On the same USB port: QEMU's adapter takes its serial number from it.
    host.monitor("device_add usb-serial,id=adapter,chardev=usb,bus=xhci.0,port=1")
    out, status = guest.sh("adapter-names && ls /dev/ttyUSB* && ls /dev/serial/by-id/")
    expect_true(status == 0 and "/dev/ttyUSB0\n" in out and by_id.split("/")[-1] in out,
                f"the adapter plugged in again: {out!r}")
    print("  adapter unplugged mid-run: Error # 24  reading from serial port., Program aborted.; ttyUSB0 again when replugged")


def check_port_refused(guest):
    """Dialogues with keys from a pipe, on ports that cannot be had."""
    guest.sh("{ port_probe hold /dev/ttyS1 >/tmp/hold.txt & }; sleep 0.3; cat /tmp/hold.txt")
    cases = [
        # user, COM key, status line, reason on standard error
        ("operator", "", "Error # 23  opening serial port.", "qbxflash: COM2: (/dev/ttyS1): Device or resource busy"),
        ("visitor", "", "Error # 22  opening serial port.", "qbxflash: COM2: (/dev/ttyS1): Permission denied"),
        ("root", "", "Error # 23  opening serial port.", "qbxflash: COM2: (/dev/ttyS1): in use by another program"),
        ("root", "3", "Error # 22  opening serial port.", "qbxflash: COM3: (/dev/ttyS2): no UART answers at this port"),
        ("operator", "4", "Error # 22  opening serial port.", "qbxflash: COM4: (/dev/ttyS3): no UART answers at this port"),
    ]  # fmt: skip
    try:
        for user, key, status_line, reason in cases:
            run = f"printf 'c{key}\\n\\n' | qbxflash"
            command = run if user == "root" else f"su {user} -c \"{run}\""
            out, status = guest.sh(f"cd /work && {command} 2>&1")
            expect_true(status == 0, f"{user}: ended with {status}")
            expect_true(status_line in out and reason in out, f"{user} on COM{key or 2}: {out[-400:]!r}")
            print(f"  {user}: {status_line} / {reason}")
    finally:
        guest.sh("kill $!; wait")
    out, status = guest.sh("qbxflash verify /work/fw.srec --port COM3 2>&1")
    expect_true(status == 3 and "no UART answers at this port" in out, f"verify on COM3: {status} {out!r}")


def check_flash(host, image):
    """Each qbxsim's FLASH holds exactly the image's data."""
    host.stop_sims()
    wanted = srecord_bytes(open(image).read())
    for name, (_, _, flash) in host.sims.items():
        held = srecord_bytes(open(flash).read())
        expect_true(held == wanted, f"the {name} unit's FLASH: {len(held)} bytes, differs from the image")
    print(f"  both units' FLASH hold the image ({len(wanted)} bytes)")


def srecord_bytes(text):
    data = {}
    widths = {"1": 2, "2": 3, "3": 4}
    for line in text.split():
        if line[:2] not in ("S1", "S2", "S3"):
            continue
        width = widths[line[1]]
        count = int(line[2:4], 16)
        address = int(line[4:4 + 2 * width], 16)
        payload = bytes.fromhex(line[4 + 2 * width:4 + 2 * count - 2])
        for i, value in enumerate(payload):
            data[address + i] = value
    return data


def main():
    parser = argparse.ArgumentParser()
    for option in ("--build", "--qbxsim", "--kernel", "--initramfs", "--image"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    started = time.monotonic()
    failures = []
    host = boot(args)
    guest = Guest(host)
    try:
        by_id, _ = guest.sh("ls /dev/serial/by-id/*")
        by_id = by_id.strip()
        checks = [
            ("--list-ports", lambda: check_list_ports(guest, by_id)),
            ("a run through ttyS1", lambda: dialogue_run(guest, "", "/dev/ttyS1", "5")),
            ("a run through ttyUSB0", lambda: dialogue_run(guest, f"--com 2={by_id}", "/dev/ttyUSB0", "3")),
            ("the command words through ttyS1", lambda: check_station(guest, "/dev/ttyS1", "ttyS1")),
            ("the command words through ttyUSB0", lambda: check_station(guest, by_id, "ttyUSB0")),
            ("both units at once", lambda: check_both_at_once(guest, by_id)),
            ("SIGSEGV during a write on ttyS1", lambda: check_fatal_signal(guest, "/dev/ttyS1", "/dev/ttyS1")),
            ("SIGSEGV during a write on ttyUSB0", lambda: check_fatal_signal(guest, "/dev/ttyUSB0", by_id)),
            ("F1 on the console", lambda: check_f1_aborts(guest)),
            ("ports that cannot be had", lambda: check_port_refused(guest)),
            ("the adapter unplugged", lambda: check_unplugged(guest, host, by_id)),
            ("the command words through the replugged adapter", lambda: check_station(guest, by_id, "ttyUSB0")),
        ]  # fmt: skip
        for name, check in checks:
            print(f"== {name}", flush=True)
            try:
                check()
            except (CheckFailed, pexpect.TIMEOUT, pexpect.EOF) as error:
                failures.append(name)
                detail = str(error).splitlines()[0] if isinstance(error, pexpect.ExceptionPexpect) else str(error)
                print(f"FAILED: {name}: {detail}", flush=True)
                # Whatever runs is ended, so the next check starts at a prompt.
                guest.send(F1)
                time.sleep(1)
                guest.send("\x03")  # a shell's line given up
                time.sleep(0.5)
                guest.sh("kill $(jobs -p) 2>/dev/null; wait", timeout=STEP_TIMEOUT)
        print("== the units' FLASH", flush=True)
        try:
            check_flash(host, args.image)
        except CheckFailed as error:
            failures.append("the units' FLASH")
            print(f"FAILED: the units' FLASH: {error}")
    finally:
        host.close()
    seconds = time.monotonic() - started
    if failures:
        print(f"VM test: {len(failures)} check(s) failed in {seconds:.0f} s: {', '.join(failures)}")
        print(f"(the guest's console is logged in {host.log.name})")
        return 1
    print(f"VM test: every check passed in {seconds:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
