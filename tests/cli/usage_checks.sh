#!/usr/bin/env bash
# kelmora --help, -h and --version from the outside, with no display: usage_checks.sh PROGRAM README VERSION
# Help lists every mode of the README's command table, where backups are kept and the
# environment settings; -h prints the same; --version prints "kelmora VERSION"; all exit 0 and
# print nothing on standard error.
set -uo pipefail
program=$1 readme=$2 version=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$@" 2>"$errors"; }
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

help=$(run --help) || fail "--help exited with $?"
[ -s "$errors" ] && fail "--help wrote to standard error: $(cat "$errors")"
[[ $help == "Usage: kelmora "* ]] || fail "--help does not start with the usage line"
[ "$(run -h)" = "$help" ] || fail "-h does not print what --help prints"

# The README's command table: rows starting "| `kelmora", whose first word after it names the mode.
modes=$(sed -n '/^## Command line/,/^## /s/^| `kelmora\( [^ `]*\)\{0,1\}.*/kelmora\1/p' "$readme")
[ "$(wc -l <<<"$modes")" -ge 7 ] || fail "the README's command table lists fewer than 7 modes: $modes"
while read -r mode; do
  grep -qE "^  $mode( |,)" <<<"$help" || fail "--help has no line for the README's mode '$mode'"
done <<<"$modes"
for text in KELMORA_UNLOCK_PAYLOAD KELMORA_CONTENT_SCALE '"backups"'; do
  grep -qF "$text" <<<"$help" || fail "--help does not mention $text"
done

out=$(run --version) || fail "--version exited with $?"
[ "$out" = "kelmora $version" ] || fail "--version printed '$out', not 'kelmora $version'"
[ -s "$errors" ] && fail "--version wrote to standard error: $(cat "$errors")"

[ "$failures" -eq 0 ] && echo "help and version checks passed"
exit "$failures"
