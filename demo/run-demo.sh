#!/usr/bin/env bash
# Builds qbxflash and qbxsim, starts a simulated QBX-305 on a pseudo-terminal
# and runs qbxflash against it as COM2, from a folder holding the sample
# firmware MAIN305.S19. Press Enter at every question and C at the prompts.
# Extra arguments go to qbxsim (try --baud 19200, or a fault from --help).
# QBX_JOBS sets the build's number of jobs (default: the number of cores).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QBX_JOBS:-$(nproc)}
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "run-demo.sh: QBX_JOBS must be a number of jobs, not: $jobs" >&2; exit 2; }
# A folder of its own, configured for the two programs alone: neither
# GoogleTest nor Google Benchmark is needed, and a developer's build/ is
# left as it is.
build=$root/build-demo
echo "Building qbxflash and qbxsim in $build ($jobs jobs)..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQBX_TESTS=OFF -DQBX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target qbxflash qbxsim

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp "$root/demo/MAIN305.S19" "$work/"

"$build/qbxsim" --once --flash-out "$work/flash.s19" "$@" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; exit 1; }
  sleep 0.1
done
device=$(head -n 1 "$work/sim.out")
[ -n "$device" ] || { echo "qbxsim did not start" >&2; exit 1; }

status=0
(cd "$work" && "$build/qbxflash" --com 2="$device") || status=$?
wait "$sim_pid" 2>/dev/null || true
sim_pid=
if [ -s "$work/flash.s19" ]; then
  echo
  echo "(qbxsim's FLASH now holds $(grep -c '^S3' "$work/flash.s19") S3 records of data.)"
fi
exit "$status"
