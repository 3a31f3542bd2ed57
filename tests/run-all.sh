#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: unit tests and the end-to-end tests of the real binaries.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build-test" -DCMAKE_BUILD_TYPE=Debug -DQBX_SANITIZE=ON -DQBX_WERROR=ON
cmake --build "$root/build-test" -j "$(nproc)"
ctest --test-dir "$root/build-test" --output-on-failure -j 2 --timeout 600
