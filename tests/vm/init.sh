#!/bin/sh
# The guest's first process: the file systems, the USB serial drivers, the
# device names udev would have made, two users, then a shell on the console
# for the harness to drive.
export PATH=/bin
mount -t proc proc /proc
# The kernel's messages stay in its log, off the console the checks read:
# one printed there at any moment (crng init, a USB device) may cut a line
# of qbxflash's in two. Only emergencies still reach it.
dmesg -n 1
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /tmp
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp
for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
  insmod /modules/$module.ko || echo "vm-init: insmod $module failed"
done
echo 'root:x:0:0:root:/:/bin/sh' >/etc/passwd
echo 'operator:x:1000:1000:operator:/tmp:/bin/sh' >>/etc/passwd
echo 'visitor:x:1001:1001:visitor:/tmp:/bin/sh' >>/etc/passwd
printf 'root:x:0:\ndialout:x:20:operator\noperator:x:1000:\nvisitor:x:1001:\n' >/etc/group
adapter-names
echo "vm-init: ready"
exec setsid cttyhack sh
