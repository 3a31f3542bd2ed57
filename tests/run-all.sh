#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: unit tests and the end-to-end tests of the real binaries.
# QBX_JOBS sets the build's number of jobs (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QBX_JOBS:-$(nproc)}
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "run-all.sh: QBX_JOBS must be a number of jobs, not: $jobs" >&2; exit 2; }
cmake -S "$root" -B "$root/build-test" -DCMAKE_BUILD_TYPE=Debug -DQBX_SANITIZE=ON -DQBX_WERROR=ON
cmake --build "$root/build-test" -j "$jobs"
ctest --test-dir "$root/build-test" --output-on-failure -j 2 --timeout 600
