"""Simulated units on pseudo-terminals (the real qbxsim of the build tree),
firmware images, and qbxflash's command words run as a script runs them:
for the module's tests and its bench."""
import json
import os
import signal
import subprocess

QBXSIM = os.environ["QBXSIM_PATH"]
QBXFLASH = os.environ["QBXFLASH_PATH"]
BASE = 0x10000
# Longer than any unit here takes; a hang fails the test instead of stalling it.
HANG_GUARD = 60


def srecords(image, base=BASE):
    """image as S3 records of 32 bytes and an S7 end, as objcopy writes them."""
    def record(kind, address, data):
        body = bytes([4 + len(data) + 1]) + address.to_bytes(4, "big") + data
        return "S%d%s%02X\n" % (kind, body.hex().upper(), ~sum(body) & 0xFF)

    lines = [record(3, base + at, image[at:at + 32]) for at in range(0, len(image), 32)]
    return "".join(lines) + record(7, 0, b"")


def image_bytes(blocks, seed=1):
    """blocks of 256 bytes that differ from block to block and from 0xFF."""
    return bytes((seed * 131 + at * 7 + at // 256) % 251 for at in range(blocks * 256))


class Sim:
    """qbxsim serving one unit, until stop(); its FLASH written on the way out."""

    def __init__(self, folder, name, args):
        self.flash_path = os.path.join(folder, name + ".s37")
        self.trace_path = os.path.join(folder, name + ".trace")
        with open(self.trace_path, "wb") as trace:
            self.process = subprocess.Popen(
                [QBXSIM, "--trace", "--flash-out", self.flash_path, *args],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=trace)
        self.device = self.process.stdout.readline().decode().strip()
        assert self.device.startswith("/dev/"), self.trace()

    def trace(self):
        with open(self.trace_path) as trace:
            return trace.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(HANG_GUARD)
        self.process.stdout.close()
        return status

    def flash(self):
        """The FLASH's programmed bytes from BASE on, once stopped."""
        data = bytearray()
        with open(self.flash_path) as records:
            for line in records:
                if line.startswith("S3"):
                    address = int(line[4:12], 16)
                    assert address == BASE + len(data), line
                    data += bytes.fromhex(line[12:-3])
        return bytes(data)


def run_command(*args, cwd=None):
    """qbxflash with a command word, standard input closed: (status, stdout, stderr)."""
    done = subprocess.run([QBXFLASH, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=HANG_GUARD, cwd=cwd)
    return done.returncode, done.stdout, done.stderr


def json_events(output):
    return [json.loads(line) for line in output.splitlines()]
