#!/usr/bin/env bash
# marloven.exe under Wine with redirected standard streams, copying through Wine's own
# cmd.exe: the same bytes as the POSIX build where both do the same, copies on drive D:
# with DOS paths in any case, a pattern and names with a non-ASCII letter, a failed copy,
# names with cmd.exe's special characters, COPYCMD=/-Y in the user's environment, trees
# (xcopy there, the built-in copy here), and the error reports. Needs WINEPREFIX with a running wineserver and
# MARLOVEN_WINE_DRIVE_D, the directory that the prefix maps as drive D:.
# Usage: redirected_test.sh MARLOVEN_EXE POSIX_MARLOVEN
set -uo pipefail
exe=$1
posix=$2
drive_d=${MARLOVEN_WINE_DRIVE_D:?the directory mapped as drive D:}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0

faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
# Dates from libfaketime (Wine's GetLocalTime follows it); file times left alone.
faked() {
    env TZ=UTC LD_PRELOAD=$faketime_lib FAKETIME="@2026-12-31 10:00:30" NO_FAKE_STAT=1 \
        FAKETIME_DONT_FAKE_MONOTONIC=1 "$@"
}

# run NAME DIR INPUT COMMAND...: standard output to $tmp/NAME.out, status in $tmp/NAME.rc.
run() {
    local name=$1 dir=$2 input=$3
    shift 3
    (cd "$dir" && faked timeout 60 "$@" <"$input" >"$tmp/$name.out" 2>"$tmp/$name.err")
    echo $? >"$tmp/$name.rc"
}

pass() { passed=$((passed + 1)); }
fail() {
    failed=$((failed + 1))
    echo "FAILED: $1"
}
expect_status() { # NAME STATUS
    local got
    got=$(cat "$tmp/$1.rc")
    if [ "$got" = "$2" ]; then pass; else
        fail "$1: exit status $got, expected $2"
        head -c 2000 "$tmp/$1.out" "$tmp/$1.err" # what the run said about it
    fi
}
expect_same() { # NAME OTHER: both runs wrote the same bytes
    if cmp -s "$tmp/$1.out" "$tmp/$2.out"; then pass; else
        fail "$1: output differs from $2"
        diff <(od -c "$tmp/$1.out") <(od -c "$tmp/$2.out") | head -20
    fi
}
expect_bytes() { # NAME FILE-WITH-EXPECTED-BYTES
    if cmp -s "$tmp/$1.out" "$2"; then pass; else
        fail "$1: output is not as expected"
        diff <(od -c "$tmp/$1.out") <(od -c "$2") | head -20
    fi
}
expect_file() { # WHAT PATH CONTENT
    if [ -f "$2" ] && [ "$(cat "$2")" = "$3" ]; then pass; else fail "$1: $2 missing or wrong"; fi
}
expect_no_file() {
    if [ -e "$2" ]; then fail "$1: $2 should not exist"; else pass; fi
}

# A job line: the date in columns 1-5, the source from column 8, the target from column 44.
job() { printf '%-7s%-36s%s\r\n' "$1" "$2" "$3"; }

wine_exe=Z:$(printf '%s' "$exe" | tr / '\\')
empty=$tmp/empty
: >"$empty"
key=$tmp/key
printf x >"$key"

# Nothing due: the same bytes as the POSIX build.
mkdir -p "$tmp/none"
{ printf '; nothing today\r\n'; job 01-01 A.DAT B.DAT; } >"$tmp/none/marloven.cfg"
run none_win "$tmp/none" "$empty" wine "$exe"
run none_posix "$tmp/none" "$empty" "$posix"
expect_status none_win 0
expect_same none_win none_posix
tail -c 78 "$tmp/none_posix.out" >"$tmp/credit" # the credit line and its line end

# Copies on drive D:, run from another drive with the argument d:. The tree's names have
# mixed case; the schedule names them in other cases and with a pattern, and names a file
# with a non-ASCII letter once in UTF-8 and once in code page 437 (0x81 is u-umlaut).
mkdir -p "$drive_d/Src" "$drive_d/Save" "$tmp/start"
printf 'ledger\n' >"$drive_d/Src/Ledger.DAT"
printf 'month\n' >"$drive_d/Src/month.dat"
printf 'muell\n' >"$drive_d/Src/Müll.txt"
{
    printf '; daily copies\r\n'
    job 12-31 'd:\src\*.dat' 'D:\SAVE'
    job 12-31 'D:\SRC\LEDGER.DAT' 'd:\save\copy.dat'
    job 12-30 'D:\SRC\LEDGER.DAT' 'd:\save\notdue.dat'
    job 12-31 'd:\src\Müll.txt' 'd:\save\m2.txt'
    job 12-31 $'d:\\src\\M\x81ll.txt' 'D:\Save'
    job 12-31 'd:\src\gone.dat' 'd:\save'
} >"$drive_d/MARLOVEN.CFG"
run copies "$tmp/start" "$key" wine "$exe" d:
{
    printf '\r\n'
    printf 'Copied d:\\src\\*.dat to D:\\SAVE\r\n'
    printf 'Copied D:\\SRC\\LEDGER.DAT to d:\\save\\copy.dat\r\n'
    printf 'Copied d:\\src\\Müll.txt to d:\\save\\m2.txt\r\n'
    printf 'Copied d:\\src\\M\x81ll.txt to D:\\Save\r\n'
    printf 'Failed d:\\src\\gone.dat to d:\\save\r\n'
    printf '\r\nDisplaying for  10  seconds,  or press any key to continue...  \r\n\r\n'
    cat "$tmp/credit"
} >"$tmp/copies.want"
expect_status copies 1
expect_bytes copies "$tmp/copies.want"
expect_file "pattern" "$drive_d/Save/Ledger.DAT" ledger
expect_file "pattern" "$drive_d/Save/month.dat" month
expect_file "named target" "$drive_d/Save/copy.dat" ledger
expect_file "UTF-8 name" "$drive_d/Save/m2.txt" muell
expect_file "code page 437 name" "$drive_d/Save/Müll.txt" muell
expect_no_file "not due" "$drive_d/Save/notdue.dat"

# Run-time errors: the same report (message and place) as the POSIX build, status 255.
run nodrive_win "$tmp/none" "$empty" wine "$exe" q:
run nodrive_posix "$tmp/none" "$empty" "$posix" q:
expect_status nodrive_win 255
expect_same nodrive_win nodrive_posix
grep -q '^Device unavailable in module MARLOVEN at address ' "$tmp/nodrive_win.out" && pass ||
    fail "68: no report"

run baddrive_win "$tmp/none" "$empty" wine "$exe" 1:
run baddrive_posix "$tmp/none" "$empty" "$posix" 1:
expect_status baddrive_win 255
expect_same baddrive_win baddrive_posix
grep -q '^Illegal function call in module MARLOVEN' "$tmp/baddrive_win.out" && pass ||
    fail "5: no report"

mkdir -p "$tmp/noschedule"
run noschedule_win "$tmp/noschedule" "$empty" wine "$exe"
run noschedule_posix "$tmp/noschedule" "$empty" "$posix"
expect_status noschedule_win 255
expect_same noschedule_win noschedule_posix
grep -q '^File not found in module MARLOVEN' "$tmp/noschedule_win.out" && pass ||
    fail "53: no report"

# COMSPEC naming a program that does not exist: Wine sets COMSPEC from its registry, so it
# is changed inside cmd.exe for the run.
mkdir -p "$tmp/comspec"
job 12-31 A.DAT B.DAT >"$tmp/comspec/marloven.cfg"
run comspec_win "$tmp/comspec" "$empty" wine cmd /C "set COMSPEC=C:\\no\\such.exe&& $wine_exe"
run comspec_posix "$tmp/comspec" "$empty" env COMSPEC=/no/such "$posix"
expect_status comspec_win 255
expect_same comspec_win comspec_posix
grep -q '^Illegal function call in module MARLOVEN' "$tmp/comspec_win.out" && pass ||
    fail "5 for COMSPEC: no report"

# Names with cmd.exe's special characters: each copies the file it names, to the name given,
# and nothing else runs (D.DAT.BAT would run if "R&D.DAT" split the command). The pairs
# would expand if cmd.exe took them as variables: MARLOVEN_PAIR is set for the run.
mkdir -p "$tmp/special"
printf 'decoy\n' >"$tmp/special/ab.txt"
printf '@echo ran> ran.txt\r\n' >"$tmp/special/D.DAT.BAT"
special_names=('R&D.DAT' 'a^b.txt' 'p(1).txt' 'bang!.txt' '50%.txt' 'x%PATH%y.txt'
    '%MARLOVEN_PAIR%.txt' '!MARLOVEN_PAIR!.txt' '(&^%!).txt')
: >"$tmp/special/marloven.cfg"
for i in "${!special_names[@]}"; do
    printf 'file %s\n' "$i" >"$tmp/special/${special_names[$i]}"
    job 12-31 "${special_names[$i]}" "o$i${special_names[$i]}" >>"$tmp/special/marloven.cfg"
done
run special "$tmp/special" "$key" env MARLOVEN_PAIR=expanded wine "$exe"
expect_status special 0
for i in "${!special_names[@]}"; do
    expect_file "special ${special_names[$i]}" "$tmp/special/o$i${special_names[$i]}" "file $i"
done
expect_no_file "R&D.DAT runs nothing else" "$tmp/special/ran.txt"
[ "$(grep -c '^Copied ' "$tmp/special.out")" = "${#special_names[@]}" ] && pass ||
    fail "special: not every name reported as copied"
[ "$(ls "$tmp/special" | wc -l)" = $((2 * ${#special_names[@]} + 3)) ] && pass ||
    fail "special: other files made: $(ls "$tmp/special")"

# COPYCMD=/-Y in the user's environment makes cmd.exe ask before it overwrites: the program
# sets /Y for its commands, so an existing target is overwritten without a question, with
# standard input at its end and with a "n" waiting.
for answer in empty no; do
    mkdir -p "$tmp/copycmd_$answer"
    printf 'new\n' >"$tmp/copycmd_$answer/a.txt"
    printf 'old\n' >"$tmp/copycmd_$answer/b.txt"
    job 12-31 a.txt b.txt >"$tmp/copycmd_$answer/marloven.cfg"
done
printf 'n\r\n' >"$tmp/no"
run copycmd_empty "$tmp/copycmd_empty" "$empty" env COPYCMD=/-Y wine "$exe"
run copycmd_no "$tmp/copycmd_no" "$tmp/no" env COPYCMD=/-Y wine "$exe"
for answer in empty no; do
    expect_status copycmd_$answer 0
    expect_file "COPYCMD=/-Y, input $answer" "$tmp/copycmd_$answer/b.txt" new
done

# A tree (/S, /E; glued or apart, any case): cmd.exe runs xcopy, the POSIX build its
# built-in copy; from the same schedule both make the same trees and print the same bytes.
# The tree holds an empty directory, a depth of three, names in mixed case and a directory
# whose name holds "&"; an older copy is there and COPYCMD=/-Y is set, so that a question
# would be asked unless the job answers it.
tree_listing() { # every directory and file below $1, each file with its data
    (cd "$1" && find . -mindepth 1 \( -type d -printf 'd %P\n' \) -o \
        \( -type f -printf 'f %P ' -exec cat {} \; \) | LC_ALL=C sort)
}
make_tree() {
    mkdir -p "$1/Tree/Sub/Deeper/Deepest" "$1/Tree/Empty" "$1/Tree/Only/Empty" "$1/R&D" "$1/Out"
    printf 'top\n' >"$1/Tree/Top.txt"
    printf 'data\n' >"$1/Tree/Top.DAT"
    printf 'sub\n' >"$1/Tree/Sub/A.txt"
    printf 'deeper\n' >"$1/Tree/Sub/Deeper/b.TXT"
    printf 'deepest\n' >"$1/Tree/Sub/Deeper/Deepest/c.dat"
    printf 'r and d\n' >"$1/R&D/Plan.txt"
    mkdir -p "$1/Out/s"
    printf 'old\n' >"$1/Out/s/Top.txt"
    {
        job 12-31 'd:\tree /S' 'd:\out\s'
        job 12-31 'D:\TREE' 'd:\out\e/e'
        job 12-31 'd:\tree\*.txt /s' 'D:\Out\P'
        job 12-31 'd:\r&d/S' 'd:\out\r&d'
        job 12-31 'd:\tree\sub /S' 'd:\new\deep\sub'
    } >"$1/MARLOVEN.CFG"
}
posix_d=$tmp/posix_d
rm -rf "${drive_d:?}"/* && make_tree "$drive_d" && make_tree "$posix_d"
run tree_win "$tmp/start" "$key" env COPYCMD=/-Y wine "$exe" d:
run tree_posix "$tmp/start" "$key" env MARLOVEN_DRIVE_D="$posix_d" "$posix" d:
expect_status tree_win 0
expect_status tree_posix 0
expect_same tree_win tree_posix
if [ "$(tree_listing "$drive_d")" = "$(tree_listing "$posix_d")" ]; then pass; else
    fail "tree: the two builds made different trees"
    diff <(tree_listing "$drive_d") <(tree_listing "$posix_d") | head -20
fi
expect_file "tree /S" "$drive_d/Out/s/Sub/Deeper/Deepest/c.dat" deepest
expect_file "tree over an older copy" "$drive_d/Out/s/Top.txt" top
expect_no_file "no empty directory with /S" "$drive_d/Out/s/Empty"
[ -d "$drive_d/Out/e/Only/Empty" ] && pass || fail "tree /E: no empty directory"
expect_file "tree pattern" "$drive_d/Out/P/Sub/Deeper/b.TXT" deeper
expect_no_file "tree pattern" "$drive_d/Out/P/Top.DAT"
expect_file "tree &" "$drive_d/Out/r&d/Plan.txt" "r and d"
expect_file "tree, directories above made" "$drive_d/new/deep/sub/A.txt" sub

# A tree copied into itself is refused before anything is written, on Windows as its xcopy
# refuses it ("Cannot perform a cyclic copy"; Wine's xcopy would copy on without end), and
# the next job still runs.
{
    job 12-31 'd:\tree /S' 'D:\TREE\Backup'
    job 12-31 'd:\tree\sub\*.txt /S' 'd:\Tree\SUB\deeper\again'
    job 12-31 'd:\tree\top.txt' 'd:\out\after.txt'
} >"$drive_d/MARLOVEN.CFG"
cp "$drive_d/MARLOVEN.CFG" "$posix_d/MARLOVEN.CFG"
run cyclic_win "$tmp/start" "$key" wine "$exe" d:
run cyclic_posix "$tmp/start" "$key" env MARLOVEN_DRIVE_D="$posix_d" "$posix" d:
expect_status cyclic_win 1
expect_status cyclic_posix 1
expect_same cyclic_win cyclic_posix
[ "$(grep -c 'Cannot perform a cyclic copy' "$tmp/cyclic_win.err")" = 2 ] && pass ||
    fail "cyclic copy: no refusal on standard error"
for d in "$drive_d" "$posix_d"; do
    expect_no_file "cyclic copy" "$d/Tree/Backup"
    expect_no_file "cyclic copy" "$d/Tree/Sub/Deeper/again"
    expect_file "after a cyclic copy" "$d/Out/after.txt" top
done

# A schedule that is a directory: 75, as the POSIX build gives.
mkdir -p "$tmp/dirschedule/marloven.cfg"
run dirschedule_win "$tmp/dirschedule" "$empty" wine "$exe"
run dirschedule_posix "$tmp/dirschedule" "$empty" "$posix"
expect_status dirschedule_win 255
expect_same dirschedule_win dirschedule_posix
grep -q '^Path/File access error in module MARLOVEN' "$tmp/dirschedule_win.out" && pass ||
    fail "75 for a directory: no report"

# The run log (MARLOVEN_LOG), twice appended: the start line, a line per job (an outside
# interpreter gives no counts; a failure its exit status), the end line, line feeds only.
mkdir -p "$tmp/log"
printf 'a\n' >"$tmp/log/a.txt"
{ job 12-31 a.txt b.txt; job 12-31 gone.txt b.txt; } >"$tmp/log/marloven.cfg"
log_dos=Z:$(printf '%s' "$tmp/log/run.log" | tr / '\\')
run log_first "$tmp/log" "$empty" env MARLOVEN_LOG="$log_dos" wine "$exe"
run log_second "$tmp/log" "$empty" env MARLOVEN_LOG="$log_dos" wine "$exe"
expect_status log_first 1
expect_status log_second 1
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
one_run="$stamp start drive=Z: dir=Z:.* version=[0-9.]+
$stamp Copied a\.txt to b\.txt
$stamp Failed gone\.txt to b\.txt reason=the command ended with exit status 1
$stamp end status=1 jobs=2 copied=1 failed=1 how=normal"
mapfile -t got <"$tmp/log/run.log"
mapfile -t want <<<"$one_run"
log_ok=$([ "${#got[@]}" = 8 ] && ! grep -q $'\r' "$tmp/log/run.log" && echo 1 || echo 0)
for i in "${!got[@]}"; do [[ ${got[$i]} =~ ^${want[$((i % 4))]}$ ]] || log_ok=0; done
if [ "$log_ok" = 1 ]; then pass; else fail "run log: $(cat "$tmp/log/run.log")"; fi

echo "redirected runs under Wine: $passed passed, $failed failed"
[ "$failed" = 0 ]
