#!/usr/bin/python3
"""Programs one unit and checks it: python3 write_unit.py PORT FIRMWARE"""
import sys

import qbxflash

port, path = sys.argv[1], sys.argv[2]


def show(event):
    if event["event"] == "block" and event["action"] != "programmed":
        print("block 0x%X %s after %d tries" % (event["address"], event["action"], event["attempts"]))


try:
    image = qbxflash.load_image(path)
    with qbxflash.open(port, baud=19200, timeout=2.0) as unit:
        written = unit.write(image, retries=2, on_event=show)
        print("written: %d programmed, %d retries" % (written.programmed, written.retries))
        checked = unit.verify(image)
        print("verified: %d of %d blocks differ" % (checked.different, checked.blocks))
        first = unit.read(0x10000, 16)
        print("first bytes:", first.hex(" "))
except qbxflash.UnitTimeout as error:
    sys.exit("no answer from the unit: %s" % error)
except qbxflash.Error as error:  # PortError, FirmwareFileError, ...
    sys.exit("%s (status %d)" % (error, error.status))
sys.exit(0 if written.ok and checked.ok else 1)
