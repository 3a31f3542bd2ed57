#!/usr/bin/env bash
# `cmake --install` puts exactly the programs, their manual pages, the bash
# completion, the copyright file and the library with its headers, its
# pkg-config file and its CMake package under the prefix, and the programs
# run from there; the completion completes.
# Usage: install_test.sh CMAKE BUILD_DIR SCRATCH_DIR VERSION
set -euo pipefail
cmake=$1 build=$2 scratch=$3 version=$4
rm -rf "$scratch"
"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
cd "$scratch/prefix"
man=share/man/man1
ext=.gz; [ -e "$man/qbxflash.1.gz" ] || ext=   # without gzip at build time
completion=share/bash-completion/completions/qbxflash
# The CMake package's file of the library's location is named for the build type.
config=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
package=lib/cmake/qbxflash
expected=$(printf '%s\n' bin/qbxflash bin/qbxsim "$man/qbxflash.1$ext" "$man/qbxsim.1$ext" \
  "$completion" share/doc/qbxflash/copyright include/qbxflash/export.h include/qbxflash/qbxflash.h \
  lib/libqbxflash.so lib/libqbxflash.so.1 lib/libqbxflash.so.1.0.0 lib/pkgconfig/qbxflash.pc \
  "$package/qbxflashConfig.cmake" "$package/qbxflashConfigVersion.cmake" "$package/qbxflashTargets.cmake" \
  "$package/qbxflashTargets-${config:-noconfig}.cmake" | sort)
# The Python module and its stubs, where Debian's python3 looks for the
# modules of a package (QBX_PYTHON_MODULE: the module's file name, when built).
python=lib/python3/dist-packages
if [ -n "${QBX_PYTHON_MODULE:-}" ]; then
  expected=$(printf '%s\n' "$expected" "$python/$QBX_PYTHON_MODULE" "$python/qbxflash.pyi" | sort)
fi
actual=$(find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$actual" != "$expected" ]; then
  echo "installed files differ"; diff <(echo "$expected") <(echo "$actual") || true; exit 1
fi
# The name a program links by, to the SONAME's name, to the library itself.
[ "$(readlink lib/libqbxflash.so)" = libqbxflash.so.1 ] && [ "$(readlink lib/libqbxflash.so.1)" = "libqbxflash.so.$version" ] ||
  { echo "library links: $(ls -l lib/libqbxflash.so*)"; exit 1; }
[ "$(bin/qbxflash --version)" = "qbxflash $version" ] || { echo "qbxflash --version: $(bin/qbxflash --version)"; exit 1; }
[ "$(bin/qbxsim --version)" = "qbxsim $version" ] || { echo "qbxsim --version: $(bin/qbxsim --version)"; exit 1; }
# The installed module imports, finding the library installed with it.
if [ -n "${QBX_PYTHON_MODULE:-}" ]; then
  imported=$(env LD_PRELOAD="${QBX_PYTHON_PRELOAD:-}" ASAN_OPTIONS=detect_leaks=0 \
    PYTHONPATH="$PWD/$python" \
    "$QBX_PYTHON" -c 'import qbxflash; print(qbxflash.__file__, qbxflash.__version__)')
  [ "$imported" = "$PWD/$python/$QBX_PYTHON_MODULE $version" ] || { echo "import qbxflash: $imported"; exit 1; }
fi

# The completion as bash runs it for a command line typed up to the cursor:
# each case is the line, a tab, and what it completes to. Run on its own and
# also after bash-completion's library, where that is installed.
bash -n "$completion" || { echo "$completion: not valid bash"; exit 1; }
cases=$(cat <<'END'
qbxflash 	write verify read terminal check prepare ports
qbxflash --	--com --check --prepare --allow-overlap --max-size --list-ports --help --version
qbxflash --prepare fw.srec OUT.S19 --al	--allow-overlap
qbxflash --prepare fw.srec OUT.S19 --max-size 	16M 64M 256M 1G
qbxflash prepare fw.srec --max-size 1G 	fw.srec
qbxflash prepare fw.srec OUT.S19 --	--format --base --allow-overlap --max-size --help
qbxflash write --sk	--skip-same
qbxflash write fw.srec --format 	srec ihex elf bin
qbxflash read 0 256 o --format 	srec ihex bin
qbxflash write --dr	--dry-run
qbxflash read --co	--com --confirm
qbxflash read 0 -p x 256 f	fw.srec
qbxflash read 0 --retries 3 256 f	fw.srec
qbxflash write fw.srec --dr	--dry-run
qbxflash terminal --	--port --baud --com --log --help
qbxflash verify --retries 	
qbxflash write --port=CO	COM1 COM2 COM3 COM4
qbxflash read 0 256 o --baud 5	57600
qbxflash write fw.srec -b 11	115200
qbxflash write --com 	1= 2= 3= 4=
qbxflash read 0x10000 f	
qbxflash read 0x10000 0x100 f	fw.srec
qbxflash write fw.srec --report=f	fw.srec
qbxflash --prepare fw.srec f	fw.srec
qbxflash ports 	
END
)
# Reads the cases on standard input; $1 is the library to load first, or "".
cat >"$scratch/complete.sh" <<'END'
[ -z "$1" ] || . "$1"
. "$2"
status=0
while IFS=$'\t' read -r line want; do
  # Broken into words as readline does: at blanks, and "=" a word of its own.
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line} COMPREPLY=()
  _qbxflash qbxflash "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got="${COMPREPLY[*]}"
  [ "$got" = "$want" ] || { echo "${1:-alone}: \"$line\" completes to \"$got\", not \"$want\""; status=1; }
done
exit $status
END
complete_lines() {
  (cd "$scratch/files" && bash "$scratch/complete.sh" "$1" "$scratch/prefix/$completion" <<<"$cases")
}
mkdir -p "$scratch/files"
touch "$scratch/files/fw.srec"
complete_lines ""
library=/usr/share/bash-completion/bash_completion
[ ! -f "$library" ] || complete_lines "$library"
echo "installed: $(echo $actual)"
