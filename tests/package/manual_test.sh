#!/usr/bin/env bash
# The manual page: man --warnings says nothing about it; it has the sections a user looks
# for; its ENVIRONMENT names every variable the help lists and the program reads; and its
# example schedule, copied from the page as man shows it, is a schedule that --check takes
# as one comment line (the column guide) and one job, whose columns the guide marks.
# Usage: manual_test.sh PROGRAM
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
manual=$source_dir/doc/marloven.1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "manual: $*" >&2; exit 1; }
export LANG=C.UTF-8 MANWIDTH=80

warnings=$(man --warnings -l "$manual" 2>&1 >/dev/null) || fail "man failed: $warnings"
[ -z "$warnings" ] || fail "man --warnings: $warnings"
man -l "$manual" 2>/dev/null >"$tmp/page"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES 'EXIT STATUS' 'EVERY DAY' \
               'SEE ALSO'; do
    grep -qx "$section" "$tmp/page" || fail "no section $section"
done
for word in profile.sh marloven.desktop crontab marloven.service marloven.timer \
            marloven-startup.cmd marloven-logon.xml; do
    sed -n '/^EVERY DAY$/,/^[A-Z]/p' "$tmp/page" | grep -q "$word" || fail "EVERY DAY: no $word"
done

# The variables: those of the help's Environment lines and those the POSIX host and the run
# read by name.
"$program" --help </dev/null | tr -d '\r' |
    sed -n '/^Environment:/,/^$/s/^  \([A-Z_][A-Z_]*\) .*/\1/p' >"$tmp/vars"
grep -rhoE '(getenv|environment_value)\("[A-Z_]+' "$source_dir/src/services/host/posix" \
    "$source_dir/src/run" | sed 's/.*("//' >>"$tmp/vars"
grep -rhoE 'k[A-Za-z]*Setting = "[A-Z_]+' "$source_dir/src/run" | sed 's/.*"//' >>"$tmp/vars"
# And TZ, which the C library's local time (the day) reads.
echo TZ >>"$tmp/vars"
[ "$(sort -u "$tmp/vars" | grep -c .)" -ge 6 ] || fail "too few variables found: $(cat "$tmp/vars")"
sed -n '/^ENVIRONMENT$/,/^[A-Z]/p' "$tmp/page" >"$tmp/environment"
for var in $(sort -u "$tmp/vars"); do
    grep -qE "^       $var( |$)" "$tmp/environment" || fail "ENVIRONMENT does not describe $var"
done

# The example, as a user copies it from the terminal: the column guide and the line after it.
grep -A1 '^;date ' "$tmp/page" >"$tmp/marloven.cfg" || fail "no example at the left margin"
[ "$(grep -c . "$tmp/marloven.cfg")" = 2 ] || fail "example: $(cat "$tmp/marloven.cfg")"
guide=$(head -1 "$tmp/marloven.cfg") job=$(tail -1 "$tmp/marloven.cfg")
[ "${guide:7:6}" = source ] && [ "${guide:43:6}" = target ] || fail "guide columns: $guide"
[ "${job:0:5}" = 12-31 ] && [ "${job:7:1}" != ' ' ] && [ "${job:43:1}" != ' ' ] &&
    [ "${job:42:1}" = ' ' ] || fail "job columns: $job"
# Its drives as the example means them: C holds the source, A the target directory.
mkdir -p "$tmp/c/LEDGER" "$tmp/a/SAVE" && : >"$tmp/c/LEDGER/MONTH.DAT"
cp "$tmp/marloven.cfg" "$tmp/c/"
out=$(cd "$tmp/c" && MARLOVEN_DRIVE_C="$tmp/c" MARLOVEN_DRIVE_A="$tmp/a" "$program" --check \
      </dev/null | tr -d '\r') || fail "--check: $out"
grep -qx "1 job lines, 1 comment lines" <<<"$out" || fail "--check: $out"
grep -qx "problems 0, warnings 0, notes 0" <<<"$out" || fail "--check: $out"
echo "manual ok"
