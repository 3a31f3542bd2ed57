#!/usr/bin/env bash
# qbxflash on the kernel's own serial drivers: a QEMU guest with a 16550A
# on ttyS1 and an FTDI adapter on ttyUSB0, each bridged to a qbxsim on this
# machine. Builds the static programs, the guest's kernel and root, then
# guest_test.py drives the guest's console.
#
#   tests/vm/run-vm-test.sh [BUILD_DIR]      (default build-vm)
#
# Exit 0 when every check passed, 1 when one failed, 77 (with one line
# saying why) when a tool it needs is not installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(realpath -m "${1:-build-vm}")
jobs=${QBX_JOBS:-$(nproc)}

skip() {
  echo "VM test skipped: $*"
  exit 77
}
for tool in qemu-system-x86_64 socat cpio busybox objcopy readelf g++ cmake apt-get dpkg-deb python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
python3 -c 'import pexpect' 2>/dev/null || skip "python3-pexpect is not installed"
[ -r /usr/share/qemu/qboot.rom ] || skip "qemu-system-data (qboot.rom) is not installed"
busybox=$(command -v busybox)
readelf -l "$busybox" | grep -q 'program interpreter' && skip "busybox-static is not installed (this busybox is linked dynamically)"

mkdir -p "$build/cache"
# qbxsim static; qbxflash as a user has it, linked to libmosquitto (Debian
# has no static one), its shared libraries copied into the guest.
echo "== static qbxsim, qbxflash and its libraries"
cmake -S . -B "$build/static" -DCMAKE_BUILD_TYPE=Release -DQBX_TESTS=OFF -DQBX_BENCH=OFF \
  -DCMAKE_EXE_LINKER_FLAGS=-static >"$build/static-configure.log"
cmake --build "$build/static" -j "$jobs" --target qbxsim >"$build/static-build.log" 2>&1 ||
  { tail -30 "$build/static-build.log"; exit 1; }
cmake -S . -B "$build/dynamic" -DCMAKE_BUILD_TYPE=Release -DQBX_TESTS=OFF -DQBX_BENCH=OFF \
  >"$build/dynamic-configure.log"
cmake --build "$build/dynamic" -j "$jobs" --target qbxflash >"$build/dynamic-build.log" 2>&1 ||
  { tail -30 "$build/dynamic-build.log"; exit 1; }
g++ -std=c++17 -O2 -Wall -Wextra -Wshadow -Wconversion -Werror -static -o "$build/port_probe" tests/vm/port_probe.cpp

echo "== guest kernel"
kernel_dir=$build/cache/kernel
if [ ! -r "$build/cache/vmlinux" ]; then
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  [ -n "$package" ] || skip "no linux-image-amd64 package is known to apt"
  rm -rf "$kernel_dir" "$build"/cache/linux-image-*.deb
  (cd "$build/cache" && apt-get download "$package" >/dev/null 2>&1) || skip "apt-get download $package failed"
  dpkg-deb -x "$build"/cache/linux-image-*.deb "$kernel_dir"
  # An uncompressed kernel boots in a third of the time under emulation.
  python3 tests/vm/extract_kernel.py "$kernel_dir"/boot/vmlinuz-* "$build/cache/vmlinux"
fi

echo "== guest root"
rootfs=$build/rootfs
rm -rf "$rootfs"
mkdir -p "$rootfs"/{bin,etc,modules,work,proc,sys,dev,tmp}
cp "$busybox" "$rootfs/bin/busybox"
for applet in $("$busybox" --list); do [ "$applet" = busybox ] || ln -s busybox "$rootfs/bin/$applet"; done
install -m 0755 "$build/dynamic/qbxflash" "$build/port_probe" "$rootfs/bin/"
# Every library qbxflash loads, and the loader, where they are here.
for library in $(ldd "$build/dynamic/qbxflash" | grep -o '/[^ ]*'); do
  mkdir -p "$rootfs$(dirname "$library")"
  cp -L "$library" "$rootfs$library"
done
install -m 0755 tests/vm/init.sh "$rootfs/init"
install -m 0755 tests/vm/adapter-names.sh "$rootfs/bin/adapter-names"
for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
  find "$kernel_dir/lib/modules" -name "$module.ko" -exec cp {} "$rootfs/modules/" \;
done
# 64 KiB of firmware at 0x10000, the same every time: as a tool writes it
# for the command words, and prepared for the dialogue.
python3 -c 'import random,sys; random.seed(305); sys.stdout.buffer.write(bytes(random.randrange(256) for _ in range(65536)))' \
  >"$build/fw.bin"
objcopy -I binary -O srec --change-addresses 0x10000 "$build/fw.bin" "$rootfs/work/fw.srec"
"$build/dynamic/qbxflash" --prepare "$rootfs/work/fw.srec" "$rootfs/work/MAIN305.S19"
cp "$rootfs/work/fw.srec" "$build/fw.srec"
(cd "$rootfs" && find . | cpio -o -H newc --quiet) >"$build/initramfs.cpio"

echo "== guest checks"
exec python3 tests/vm/guest_test.py --build "$build" --qbxsim "$build/static/qbxsim" \
  --kernel "$build/cache/vmlinux" --initramfs "$build/initramfs.cpio" --image "$build/fw.srec"
