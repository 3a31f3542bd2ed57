#!/usr/bin/env bash
# The README's two scripts, demo/run-demo.sh and tests/run-all.sh, with cmake
# and ctest standing in for the real ones: how they configure and build
# (the demo needs neither GoogleTest nor Google Benchmark and shows the
# build's progress), and the number of jobs, QBX_JOBS or the number of
# cores. The stand-in cmake makes stand-in programs, so the demo runs to its
# end in moments.
# Usage: readme_scripts_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source=$1 scratch=$2
fail() { echo "$*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/tree/demo" "$scratch/tree/tests" "$scratch/bin"
cp "$source/demo/run-demo.sh" "$source/demo/MAIN305.S19" "$scratch/tree/demo/"
cp "$source/tests/run-all.sh" "$scratch/tree/tests/"
log=$scratch/calls
# Each call on a line of the log. --build prints a progress line and makes
# the programs: a qbxsim that names a device and waits a moment, a qbxflash that
# says it ran.
cat >"$scratch/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >>"$QBX_TEST_LOG"
if [ "$1" = --build ]; then
  echo "[100%] Built target qbxflash"
  mkdir -p "$2"
  printf '#!/bin/sh\necho /dev/pts/fake\nexec sleep 1\n' >"$2/qbxsim"
  printf '#!/bin/sh\necho "qbxflash ran with $*"\n' >"$2/qbxflash"
  chmod +x "$2/qbxsim" "$2/qbxflash"
fi
STUB
printf '#!/usr/bin/env bash\necho "ctest $*" >>"$QBX_TEST_LOG"\n' >"$scratch/bin/ctest"
chmod +x "$scratch/bin/cmake" "$scratch/bin/ctest"
export QBX_TEST_LOG=$log
export PATH=$scratch/bin:$PATH
cores=$(nproc)

# script, QBX_JOBS ("" for unset), the -j the build is to get.
for case in "demo/run-demo.sh||$cores" "demo/run-demo.sh|3|3" "tests/run-all.sh||$cores" "tests/run-all.sh|5|5"; do
  IFS='|' read -r script jobs expected <<<"$case"
  : >"$log"
  if [ -n "$jobs" ]; then out=$(QBX_JOBS=$jobs "$scratch/tree/$script" </dev/null 2>&1) || fail "$script: $out"
  else out=$(env -u QBX_JOBS "$scratch/tree/$script" </dev/null 2>&1) || fail "$script: $out"; fi
  build=$(grep -- '^cmake --build' "$log") || fail "$script did not build: $(cat "$log")"
  [[ " $build " == *" -j $expected "* ]] || fail "$script with QBX_JOBS='$jobs': $build"
done

# The demo, once more: configured for the programs alone, and what the
# build prints reaches the terminal, then the dialogue runs.
: >"$log"
out=$(env -u QBX_JOBS "$scratch/tree/demo/run-demo.sh" </dev/null 2>&1) || fail "run-demo.sh: $out"
configure=$(grep -- '^cmake -S' "$log")
for option in -DQBX_TESTS=OFF -DQBX_BENCH=OFF -DCMAKE_BUILD_TYPE=Release; do
  [[ " $configure " == *" $option "* ]] || fail "the demo is configured without $option: $configure"
done
[[ "$out" == *"[100%] Built target qbxflash"* ]] || fail "the demo hides the build's progress: $out"
[[ "$out" == *"qbxflash ran with --com 2=/dev/pts/fake"* ]] || fail "the demo did not run qbxflash: $out"

for script in demo/run-demo.sh tests/run-all.sh; do
  if out=$(QBX_JOBS=many "$scratch/tree/$script" </dev/null 2>&1); then fail "$script took QBX_JOBS=many"; fi
  [[ "$out" == *"QBX_JOBS must be a number of jobs, not: many"* ]] || fail "$script: $out"
done
echo "ok"
