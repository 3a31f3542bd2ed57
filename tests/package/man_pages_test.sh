#!/usr/bin/env bash
# The manual pages format without a warning from man and groff.
# Usage: man_pages_test.sh PAGE...   Exit 77 (skipped) without man.
set -uo pipefail
command -v man >/dev/null || { echo "man is not installed (Debian package man-db)"; exit 77; }
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
status=0
for page in "$@"; do
  text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$warnings")
  if [ -s "$warnings" ]; then
    echo "$page: warnings:"; cat "$warnings"; status=1
  fi
  # A page that formats to nothing has no warnings either.
  if ! grep -q '^NAME' <<<"$text" || ! grep -q '^EXIT STATUS' <<<"$text"; then
    echo "$page: no NAME or EXIT STATUS section in the formatted page"; status=1
  fi
done
exit $status
