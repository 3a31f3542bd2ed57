#!/bin/sh
# What udev would do for the guest's serial devices: the adapter's
# /dev/serial/by-id/ name from its USB strings, and every port to the group
# dialout. Run at start and again after the adapter is plugged in.
by_id_link() {
  tty=$1
  interface=$(readlink -f /sys/class/tty/$tty/device/..)
  usb=$(readlink -f "$interface/..")
  [ -r "$usb/product" ] || return 1
  id="$(cat "$usb/manufacturer")_$(cat "$usb/product")"
  [ -r "$usb/serial" ] && id="${id}_$(cat "$usb/serial")"
  id=$(echo "$id" | tr ' ' '_')
  mkdir -p /dev/serial/by-id
  ln -sf ../../$tty "/dev/serial/by-id/usb-${id}-if$(cat "$interface/bInterfaceNumber")-port0"
}
give_to_dialout() {
  chgrp 20 /dev/ttyS* /dev/ttyUSB* 2>/dev/null
  chmod 660 /dev/ttyS* /dev/ttyUSB* 2>/dev/null
}
wait_for() {
  n=0
  while [ ! -e "$1" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
  [ -e "$1" ]
}
rm -rf /dev/serial
wait_for /dev/ttyUSB0 && by_id_link ttyUSB0
give_to_dialout
