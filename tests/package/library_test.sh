#!/usr/bin/env bash
# libqbxflash as a program of someone else's finds it once installed: the
# staged prefix's pkg-config file builds the library's checks and the
# manual's example, its CMake package builds the example again, both run
# against qbxsim, and the library exports the API's names and no others.
# Usage: library_test.sh CMAKE BUILD_DIR SCRATCH_DIR SOURCE_DIR QBXSIM QBXFLASH FLAGS
# FLAGS: the compiler's flags for the sanitizer the library was built with.
# Exit 77 (skipped) when pkg-config or GoogleTest's pkg-config files are missing.
set -euo pipefail
cmake=$1 build=$2 scratch=$3 source=$4 qbxsim=$5 qbxflash=$6
read -ra flags <<<"$7"
fail() { echo "$*"; exit 1; }
command -v pkg-config >/dev/null || { echo "pkg-config is not installed"; exit 77; }
pkg-config --exists gtest_main || { echo "GoogleTest has no pkg-config file (libgtest-dev)"; exit 77; }

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" --component library >/dev/null
pc=$(find "$prefix" -name qbxflash.pc)
[ -n "$pc" ] || fail "no qbxflash.pc under $prefix"
export PKG_CONFIG_PATH=$(dirname "$pc")
[ "$(pkg-config --variable=prefix qbxflash)" = "$prefix" ] || fail "qbxflash.pc's prefix: $(pkg-config --variable=prefix qbxflash)"
libdir=$(pkg-config --variable=libdir qbxflash)
[ -f "$libdir/libqbxflash.so.1" ] || fail "pkg-config's libdir $libdir holds no libqbxflash.so.1"
soname=$(readelf -d "$libdir/libqbxflash.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libqbxflash.so.1 ] || fail "SONAME: $soname"

# The dynamic symbols it defines: the version node, and names of the API
# only, each declared in the public header.
exported=$(nm -D --defined-only -C "$libdir/libqbxflash.so" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }')
foreign=$(grep -v -e '^QBXFLASH_1$' -e '^qbxflash::[A-Za-z]*\(::~\?[A-Za-z=]*\)\?\(\[abi:cxx11\]\)\?(.*)\( const\)\?@@QBXFLASH_1$' <<<"$exported" || true)
[ -z "$foreign" ] || fail "exported beyond the API: $foreign"
header=$prefix/include/qbxflash/qbxflash.h
while read -r name; do
  grep -q "\b${name##*::}(" "$header" || fail "exported but not in the header: $name"
done < <(sed -n 's/^\(qbxflash::[A-Za-z:~=]*\).*/\1/p' <<<"$exported" | sed 's/::~/::/' | sort -u)
for name in LoadImage Open Close Write Verify Read Stop::Request Unit::IsOpen; do
  grep -q "^qbxflash::$name(" <<<"$exported" || fail "not exported: qbxflash::$name"
done

c++ -std=c++17 -Wall -Wextra -Werror "${flags[@]}" "$source/tests/library/library_check.cpp" -o "$scratch/library_check" \
  $(pkg-config --cflags --libs qbxflash gtest_main) -pthread
c++ -std=c++17 -Wall -Wextra -Werror "${flags[@]}" "$source/doc/examples/write_unit.cpp" -o "$scratch/write_unit" \
  $(pkg-config --cflags --libs qbxflash)
export LD_LIBRARY_PATH=$libdir
QBXSIM=$qbxsim QBXFLASH=$qbxflash QBX_SOURCE_DIR=$source "$scratch/library_check"

# The example as doc/library.md shows it, from each way of building it.
shown=$(sed -n '/^### Example/,/^## /p' "$source/doc/library.md" | sed -n '/^```cpp$/,/^```$/p' | sed '1d;$d')
[ "$shown" = "$(cat "$source/doc/examples/write_unit.cpp")" ] || fail "doc/library.md does not show doc/examples/write_unit.cpp as it is"
run_example() {
  local program=$1 link=$scratch/unit
  "$qbxsim" --once --link "$link" >/dev/null 2>&1 &
  local sim=$!
  for _ in $(seq 2000); do [ -L "$link" ] && break; sleep 0.005; done
  local said
  said=$("$program" "$source/demo/MAIN305.S19" "$link") || { kill $sim; fail "$program: exit status $?"; }
  wait $sim
  [[ "$said" == "$link: 14 blocks programmed, 0 retries, "*" s" ]] || fail "$program said: $said"
}
run_example "$scratch/write_unit"
"$cmake" -S "$source/tests/library/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DEXAMPLE="$source/doc/examples/write_unit.cpp" -DCMAKE_CXX_FLAGS="${flags[*]}" >"$scratch/consumer.log" 2>&1 ||
  { cat "$scratch/consumer.log"; fail "find_package(qbxflash) consumer does not configure"; }
"$cmake" --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 || { cat "$scratch/consumer.log"; fail "consumer does not build"; }
run_example "$scratch/consumer/write_unit"
echo "libqbxflash: $(wc -l <<<"$exported") exported names, all of the API"
