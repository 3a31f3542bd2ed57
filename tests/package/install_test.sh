#!/usr/bin/env bash
# `cmake --install` puts exactly the programs, their manual pages and the
# copyright file under the prefix, and the programs run from there.
# Usage: install_test.sh CMAKE BUILD_DIR SCRATCH_DIR VERSION
set -euo pipefail
cmake=$1 build=$2 scratch=$3 version=$4
rm -rf "$scratch"
"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
cd "$scratch/prefix"
man=share/man/man1
ext=.gz; [ -e "$man/qbxflash.1.gz" ] || ext=   # without gzip at build time
expected=$(printf '%s\n' bin/qbxflash bin/qbxsim "$man/qbxflash.1$ext" "$man/qbxsim.1$ext" \
  share/doc/qbxflash/copyright | sort)
actual=$(find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$actual" != "$expected" ]; then
  echo "installed files differ"; diff <(echo "$expected") <(echo "$actual") || true; exit 1
fi
[ "$(bin/qbxflash --version)" = "qbxflash $version" ] || { echo "qbxflash --version: $(bin/qbxflash --version)"; exit 1; }
[ "$(bin/qbxsim --version)" = "qbxsim $version" ] || { echo "qbxsim --version: $(bin/qbxsim --version)"; exit 1; }
echo "installed: $(echo $actual)"
