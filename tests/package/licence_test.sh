#!/usr/bin/env bash
# The licence: MIT in LICENSE, and doc/copyright (installed as the package's
# copyright file) in Debian's machine-readable format with the same terms.
# Usage: licence_test.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "$*"; exit 1; }
licence=$source/LICENSE copyright=$source/doc/copyright
[ -f "$licence" ] || fail "no LICENSE"
[ "$(sed -n 1p "$licence")" = "MIT License" ] || fail "LICENSE: not the MIT licence"
grep -qx 'Copyright (c) [0-9]\{4\}\(-[0-9]\{4\}\)\? the qbxflash authors' "$licence" || fail "LICENSE: no copyright line"

[ "$(sed -n 1p "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "doc/copyright: no Format line first"
for field in "Upstream-Name: qbxflash" "Files: *" "License: Expat"; do
  grep -qxF "$field" "$copyright" || fail "doc/copyright: no '$field'"
done
grep -qx 'Copyright: [0-9]\{4\}\(-[0-9]\{4\}\)\? the qbxflash authors' "$copyright" || fail "doc/copyright: no Copyright field"
# The stand-alone License paragraph holds LICENSE's terms, one space in and
# "." for an empty line, as the format has it.
terms=$(sed -n '/^Permission is hereby granted/,$p' "$licence")
paragraph=$(awk 'p && /^[^ ]/ {exit} p {print} /^License: Expat$/ && seen++ {p = 1}' "$copyright" |
  sed 's/^ //; s/^\.$//')
[ -n "$terms" ] && [ "$terms" = "$paragraph" ] || { diff <(echo "$terms") <(echo "$paragraph") || true; fail "doc/copyright: the terms differ from LICENSE's"; }
echo ok
