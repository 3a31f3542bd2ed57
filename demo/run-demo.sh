#!/usr/bin/env bash
# Builds qbxflash and qbxsim, starts a simulated QBX-305 on a pseudo-terminal
# and runs qbxflash against it as COM2, from a folder holding the sample
# firmware MAIN305.S19. Press Enter at every question and C at the prompts.
# Extra arguments go to qbxsim (try --baud 19200, or a fault from --help).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j --target qbxflash qbxsim >/dev/null

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp "$root/demo/MAIN305.S19" "$work/"

"$root/build/qbxsim" --once --flash-out "$work/flash.s19" "$@" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; exit 1; }
  sleep 0.1
done
device=$(head -n 1 "$work/sim.out")
[ -n "$device" ] || { echo "qbxsim did not start" >&2; exit 1; }

status=0
(cd "$work" && "$root/build/qbxflash" --com 2="$device") || status=$?
wait "$sim_pid" 2>/dev/null || true
sim_pid=
if [ -s "$work/flash.s19" ]; then
  echo
  echo "(qbxsim's FLASH now holds $(grep -c '^S3' "$work/flash.s19") S3 records of data.)"
fi
exit "$status"
