#!/usr/bin/env bash
# The release archive (cpack -G TGZ in a build made with MARLOVEN_STATIC=ON): it holds the
# program, the manual, the README, the licence and the every-day examples; its program is
# stripped and statically linked. That program then runs the redirected cases in a chroot
# directory that holds nothing but itself and the case's files, so no library of the build
# machine can be found: copies, a failed copy, nothing due, a drive, --check, --version, an
# unknown option, no schedule. A foreign program runs there under a static emulator copied
# in beside it (qemu-aarch64-static for arm64).
# Usage: static_test.sh BUILD_DIR VERSION PROCESSOR [STATIC_EMULATOR]
set -uo pipefail
build=$1 version=$2 processor=$3 emulator=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
die() { echo "static: $*" >&2; exit 1; }

name=marloven-$version-linux-$processor
(cd "$build" && cpack -G TGZ -B "$tmp/out" >/dev/null) || die "cpack failed"
archive=$tmp/out/$name.tar.gz
[ -f "$archive" ] || die "no $name.tar.gz: $(ls "$tmp/out")"
tar -xzf "$archive" -C "$tmp" || die "cannot unpack"
top=$tmp/$name
for f in bin/marloven share/man/man1/marloven.1.gz share/doc/marloven/README.md \
         share/doc/marloven/LICENSE share/doc/marloven/copyright \
         share/doc/marloven/examples/every-day/marloven.service \
         share/doc/marloven/examples/every-day/marloven.timer \
         share/doc/marloven/examples/every-day/crontab; do
    [ -f "$top/$f" ] || die "the archive has no $f"
done
[ "$(tar -tzf "$archive" | grep -v "^$name/")" = "" ] || die "files outside $name/"
program=$top/bin/marloven
readelf -l "$program" | grep -q 'Requesting program interpreter' && die "the program is dynamic"
readelf -d "$program" | grep -q NEEDED && die "the program needs a shared library"
readelf -S "$program" | grep -q '\.symtab' && die "the program is not stripped"
echo "archive: $(tar -tzf "$archive" | grep -vc '/$') files, $(stat -c %s "$archive") bytes"

[ "$(id -u)" = 0 ] || { echo "static: chroot needs root; not run"; exit 77; }
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED: $*"; }

# A chroot directory per case: the program, the emulator, and what the case puts there.
new_root() {
    root=$tmp/root-$1
    mkdir -p "$root"
    cp "$program" "$root/marloven"
    [ -z "$emulator" ] || cp "$emulator" "$root/emulator"
}
# run NAME ARGS...: standard input from /dev/null, output to NAME.out/.err, status NAME.rc;
# the working directory is the root (/), the environment the caller's.
run() {
    local case=$1
    shift
    local start=(/marloven)
    [ -z "$emulator" ] || start=(/emulator /marloven)
    timeout 60 chroot "$root" "${start[@]}" "$@" </dev/null >"$tmp/$case.out" 2>"$tmp/$case.err"
    echo $? >"$tmp/$case.rc"
}
status_is() { [ "$(cat "$tmp/$1.rc")" = "$2" ] && pass || fail "$1: exit status $(cat "$tmp/$1.rc"), expected $2"; }
out_has() { grep -qF -- "$2" "$tmp/$1.out" && pass || fail "$1: no \"$2\" in: $(cat -A "$tmp/$1.out")"; }
out_is() {
    if [ "$(cat "$tmp/$1.out")" = "$(printf "$2")" ]; then pass; else
        fail "$1: output $(od -c "$tmp/$1.out" | head -8)"
    fi
}
same_file() { cmp -s "$2" "$3" && pass || fail "$1: $3 is not a copy of $2"; }
# A job line: the date in columns 1-5, the source from column 8, the target from column 44.
job() { printf '%-5s  %-34s  %s\r\n' "$1" "$2" "$3"; }
# A month and day that is not today (nor in the week: --check counts the next seven days).
other_day=$(date -d '+20 days' +%m-%d)

# Copies: a file, a pattern into a directory; a comment and a job of another day skipped.
new_root copies
mkdir -p "$root/src" "$root/dst"
echo one >"$root/a.txt"; echo two >"$root/src/x.txt"; echo three >"$root/src/y.txt"
echo other >"$root/src/z.dat"
{ echo '; the daily copies'; job '**-**' a.txt b.txt; job '**-**' 'SRC\*.TXT' dst
  job "$other_day" a.txt never.txt; } >"$root/marloven.cfg"
run copies
status_is copies 0
out_is copies '\r\nCopied a.txt to b.txt\r\nCopied SRC\\*.TXT to dst\r\n\r\nDisplaying for  10  seconds,  or press any key to continue...  '
same_file copies "$root/a.txt" "$root/b.txt"
same_file copies "$root/src/x.txt" "$root/dst/x.txt"
same_file copies "$root/src/y.txt" "$root/dst/y.txt"
[ ! -e "$root/dst/z.dat" ] && [ ! -e "$root/never.txt" ] && pass || fail "copies: too many files"
[ "$(find "$root" -name '.*' | wc -l)" = 0 ] && pass || fail "copies: temporary files left"

# --check on that schedule.
run check --check
status_is check 0
out_has check '3 job lines, 1 comment lines'

# A failed copy among good ones.
new_root failed
echo one >"$root/a.txt"
{ job '**-**' missing.txt b.txt; job '**-**' a.txt c.txt; } >"$root/marloven.cfg"
run failed
status_is failed 1
out_has failed $'Failed missing.txt to b.txt\r\nCopied a.txt to c.txt\r\n'
grep -q 'File not found - ' "$tmp/failed.err" && pass || fail "failed: standard error $(cat "$tmp/failed.err")"
same_file failed "$root/a.txt" "$root/c.txt"

# Nothing due today.
new_root nothing
job "$other_day" a.txt b.txt >"$root/marloven.cfg"
run nothing
status_is nothing 0
out_has nothing 'No files needed to be copied today...'

# Drive D: from MARLOVEN_DRIVE_D, a directory of the chroot, and a DOS path on it.
new_root drive
mkdir -p "$root/media/usb/save" "$root/media/usb/data"
echo four >"$root/media/usb/data/d.txt"
job '**-**' 'D:\DATA\D.TXT' 'D:\SAVE' >"$root/media/usb/marloven.cfg"
MARLOVEN_DRIVE_D=/media/usb run drive D:
status_is drive 0
out_has drive $'Copied D:\\DATA\\D.TXT to D:\\SAVE\r\n'
same_file drive "$root/media/usb/data/d.txt" "$root/media/usb/save/d.txt"

# The forms that read no schedule, and no schedule at all.
new_root forms
run version --version
status_is version 0
out_is version "marloven $version\\r\\nLicence: MIT\\r\\n"
run help --help
status_is help 0
out_has help 'MARLOVEN_DRIVE_L'
run unknown --bogus
status_is unknown 2
out_has unknown 'unknown option --BOGUS'
run absent
status_is absent 255
out_has absent 'File not found in module MARLOVEN at address'

echo "static: $passed checks passed, $failed failed"
[ "$failed" = 0 ]
