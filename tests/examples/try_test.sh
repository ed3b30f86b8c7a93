#!/bin/sh
# examples/try with the program built here and standard input from /dev/null (the countdown
# ends at its first poll): both jobs are reported as copied, the copies are there, and the
# temporary directory is gone afterwards. The clock (libfaketime) starts 30 s past the minute,
# so the countdown's first seconds reading is not 0 and its first line is drawn before that
# poll.
set -eu
program=$1
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
# The preload itself rather than the faketime wrapper: the wrapper names its semaphore after
# its process number and refuses to start when one of that name was left behind.
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
TMPDIR=$tmp MARLOVEN=$program LD_PRELOAD=$faketime_lib FAKETIME='@2026-12-31 10:00:30' \
    "$examples/try" </dev/null >"$tmp/out" 2>&1 || status=$?
fail() { echo "examples/try: $1" >&2; cat -A "$tmp/out" >&2; exit 1; }
[ "$status" = 0 ] || fail "exit status $status"
grep -q 'two jobs due today (12-31)' "$tmp/out" || fail "not due on the day of the clock"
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
