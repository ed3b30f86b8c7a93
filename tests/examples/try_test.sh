#!/bin/sh
# examples/try with the program built here and standard input from /dev/null (the countdown
# ends at its first poll): both jobs are reported as copied, the copies hold the sources'
# bytes, and the temporary directory is gone afterwards.
set -eu
program=$1
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
TMPDIR=$tmp MARLOVEN=$program "$examples/try" </dev/null >"$tmp/out" 2>&1 || status=$?
fail() { echo "examples/try: $1" >&2; cat -A "$tmp/out" >&2; exit 1; }
[ "$status" = 0 ] || fail "exit status $status"
grep -q '^Copied letter\.txt to saved'"$(printf '\r')"'$' "$tmp/out" || fail "no report of the first copy"
grep -q '^Copied ledger\.csv to saved\\LEDGER\.BAK'"$(printf '\r')"'$' "$tmp/out" ||
    fail "no report of the second copy"
[ "$(grep -c '^Copied ' "$tmp/out")" = 2 ] || fail "not two reports"
grep -q 'Displaying for  10  seconds' "$tmp/out" || fail "no countdown"
grep -q 'holds: LEDGER.BAK letter.txt $' "$tmp/out" || fail "the copies are not there"
[ -z "$(ls "$tmp" | grep -v '^out$')" ] || fail "the temporary directory was left behind"
# Without a program it says what to do and copies nothing.
status=0
MARLOVEN=$tmp/none "$examples/try" </dev/null >"$tmp/out" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q 'build it first' "$tmp/out" || fail "no hint without a program"
echo "examples/try ok"
