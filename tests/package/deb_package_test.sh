#!/usr/bin/env bash
# `cpack -G DEB` makes the Debian package: its control fields, exactly the
# files it should hold (the library's with the programs'), manual pages
# compressed as Debian wants them, the bash completion where bash-completion
# looks for it, the library's shlibs and ldconfig, and programs that run
# once the package is unpacked into a scratch root.
# Usage: deb_package_test.sh CPACK BUILD_DIR SCRATCH_DIR VERSION
# Exit 77 (skipped) when the Debian tools are missing.
set -euo pipefail
cpack=$1 build=$2 scratch=$3 version=$4
for tool in dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (Debian packages dpkg-dev, file)"; exit 77; }
done
fail() { echo "$*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "not one package: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "qbxflash_${version}_${arch}.deb" ] || fail "package file name: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qbxflash ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# The one the build was configured with: the placeholder by default, or
# -DQBX_PACKAGE_MAINTAINER's.
configured=$(sed -n 's/^QBX_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
[ "$(field Maintainer)" = "$configured" ] || fail "Maintainer: $(field Maintainer), configured: $configured"
[ -n "$(field Section)" ] || fail "no Section"
# Computed by dpkg-shlibdeps: at least the C and C++ libraries.
[[ "$(field Depends)" == *libc6* && "$(field Depends)" == *libstdc++6* ]] || fail "Depends: $(field Depends)"
description=$(field Description)
[[ "$description" == *QBX-305* && $(wc -l <<<"$description") -gt 3 ]] || fail "Description: $description"

man=usr/share/man/man1
completion=usr/share/bash-completion/completions/qbxflash
config=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
package=usr/lib/cmake/qbxflash
expected=$(printf '%s\n' usr/bin/qbxflash usr/bin/qbxsim "$man/qbxflash.1.gz" "$man/qbxsim.1.gz" \
  "$completion" usr/share/doc/qbxflash/copyright usr/include/qbxflash/export.h usr/include/qbxflash/qbxflash.h \
  usr/lib/libqbxflash.so usr/lib/libqbxflash.so.1 "usr/lib/libqbxflash.so.$version" usr/lib/pkgconfig/qbxflash.pc \
  "$package/qbxflashConfig.cmake" "$package/qbxflashConfigVersion.cmake" "$package/qbxflashTargets.cmake" \
  "$package/qbxflashTargets-${config:-noconfig}.cmake" | sort)
if [ -n "${QBX_PYTHON_MODULE:-}" ]; then
  python=usr/lib/python3/dist-packages
  expected=$(printf '%s\n' "$expected" "$python/$QBX_PYTHON_MODULE" "$python/qbxflash.pyi" | sort)
fi
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") || true; fail "package contents differ"; }
# The library's shlibs entry names its SONAME, and ldconfig is run for it.
dpkg-deb -e "$deb" "$scratch/control"
[ "$(cat "$scratch/control/shlibs")" = "libqbxflash 1 qbxflash (>= $version)" ] ||
  fail "shlibs: $(cat "$scratch/control/shlibs" 2>/dev/null)"
grep -q ldconfig "$scratch/control/postinst" || fail "postinst runs no ldconfig"
# Owned by root, whoever built it.
[ -z "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')" ] || fail "files not owned by root"

root=$scratch/root
dpkg -x "$deb" "$root"
for page in "$root/$man"/*.1.gz; do
  gzip -t "$page" || fail "$page: not gzip"
  # gzip -n: no file name (FLG bit 3) and no time stamp (MTIME, bytes 4 to 7).
  header=$(od -An -tx1 -N8 "$page" | tr -d ' \n')
  flags=$((16#${header:6:2}))
  (( (flags & 8) == 0 )) && [ "${header:8:8}" = 00000000 ] || fail "$page: not gzip -n: $header"
  [[ "$(zcat "$page" | sed -n 1p)" == ".TH "*"\"qbxflash $version\""* ]] || fail "$page: wrong version on its title line"
done
# Loaded by bash-completion when qbxflash is first completed: valid bash that
# registers the completion of qbxflash.
bash -n "$root/$completion" || fail "$completion: not valid bash"
[[ "$(bash -c '. "$1" && complete -p qbxflash' completion "$root/$completion")" == "complete -F _qbxflash qbxflash" ]] ||
  fail "$completion: does not register a completion for qbxflash"
# The licence, in Debian's machine-readable format.
copyright=$root/usr/share/doc/qbxflash/copyright
[[ "$(sed -n 1p "$copyright")" == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/"* ]] &&
  grep -qx 'License: Expat' "$copyright" || fail "$copyright: not the MIT licence in the machine-readable format"
grep -qx 'prefix=/usr' "$root/usr/lib/pkgconfig/qbxflash.pc" || fail "qbxflash.pc: not for /usr: $(head -1 "$root/usr/lib/pkgconfig/qbxflash.pc")"
[ "$("$root/usr/bin/qbxflash" --version)" = "qbxflash $version" ] || fail "installed qbxflash --version"
help=$("$root/usr/bin/qbxsim" --help) || fail "installed qbxsim --help: exit status $?"
[[ "$help" == "Usage: qbxsim "* ]] || fail "installed qbxsim --help: $help"
"$root/usr/bin/qbxflash" --list-ports >/dev/null || fail "installed qbxflash --list-ports"
# The packaged module imports, finding the library packaged with it.
if [ -n "${QBX_PYTHON_MODULE:-}" ]; then
  imported=$(env LD_PRELOAD="${QBX_PYTHON_PRELOAD:-}" ASAN_OPTIONS=detect_leaks=0 \
    PYTHONPATH="$root/$python" \
    "$QBX_PYTHON" -c 'import qbxflash; print(qbxflash.__file__, qbxflash.__version__)')
  [ "$imported" = "$root/$python/$QBX_PYTHON_MODULE $version" ] || fail "import qbxflash: $imported"
fi
echo "$(basename "$deb"): Depends: $(field Depends)"
