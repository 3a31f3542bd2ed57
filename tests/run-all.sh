#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: unit tests and the end-to-end tests of the real binaries.
# Then the tests of units served on threads of their own once more, under
# ThreadSanitizer: a data race ends qbxflash with status 66, failing them.
# Last, the cases a sanitizer cannot run (a limit on the address space) in
# a build without one.
# QBX_JOBS sets the build's number of jobs (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QBX_JOBS:-$(nproc)}
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "run-all.sh: QBX_JOBS must be a number of jobs, not: $jobs" >&2; exit 2; }
cmake -S "$root" -B "$root/build-test" -DCMAKE_BUILD_TYPE=Debug -DQBX_SANITIZE=ON -DQBX_WERROR=ON
cmake --build "$root/build-test" -j "$jobs"
ctest --test-dir "$root/build-test" --output-on-failure -j 2 --timeout 600
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DQBX_TSAN=ON -DQBX_WERROR=ON -DQBX_BENCH=OFF
cmake --build "$root/build-tsan" -j "$jobs" --target qbx_unit_tests qbx_e2e_tests qbxflash qbxsim libqbxflash qbxflash_python
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
ctest --test-dir "$root/build-tsan" -R 'Rack|StationLinkOnItsOwnThread|Broker|StationTest|SerialFileTest|JournalTest|HeldTemporary|library_installed|python_module' --output-on-failure -j 2 --timeout 600
cmake -S "$root" -B "$root/build-plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQBX_WERROR=ON -DQBX_BENCH=OFF
cmake --build "$root/build-plain" -j "$jobs" --target qbx_e2e_tests qbxflash qbxsim
ctest --test-dir "$root/build-plain" -R 'DoesNotFitInMemory' --output-on-failure --timeout 600
