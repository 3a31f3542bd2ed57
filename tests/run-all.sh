#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: unit tests and the end-to-end tests of the real binaries.
# Then the tests of units served on threads of their own once more, under
# ThreadSanitizer: a data race ends qbxflash with status 66, failing them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build-test" -DCMAKE_BUILD_TYPE=Debug -DQBX_SANITIZE=ON -DQBX_WERROR=ON
cmake --build "$root/build-test" -j "$(nproc)"
ctest --test-dir "$root/build-test" --output-on-failure -j 2 --timeout 600
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DQBX_TSAN=ON -DQBX_WERROR=ON -DQBX_BENCH=OFF
cmake --build "$root/build-tsan" -j "$(nproc)" --target qbx_unit_tests qbx_e2e_tests qbxflash qbxsim
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
"$root/build-tsan/tests/qbx_unit_tests" --gtest_filter='StationLinkOnItsOwnThread.*:Rack*'
"$root/build-tsan/tests/qbx_e2e_tests" --gtest_filter='Rack*:*/RackTroubleTest.*'
