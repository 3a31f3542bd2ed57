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
  # qbxflash's page says how signals end it and where to report a fault.
  if [[ "$page" == */qbxflash.1 ]]; then
    signals=$(sed -n '/^SIGNALS/,/^[A-Z]/p' <<<"$text")
    for word in SIGQUIT SIGPIPE SIGKILL; do
      grep -q "$word" <<<"$signals" || { echo "$page: SIGNALS does not tell of $word"; status=1; }
    done
    grep -A3 '^BUGS' <<<"$text" | grep -q '<[^@> ]*@[^> ]*>' || { echo "$page: no BUGS section with an address"; status=1; }
  fi
done
exit $status
