#!/bin/sh
# The "Every day" examples: the ~/.profile snippet sourced with a stub program (on a terminal,
# again the same day, without a terminal, after a failed run), the crontab line's command run
# as cron runs it, the desktop autostart entry validated and its command run with a stub
# terminal, and the Windows Task Scheduler task and
# Startup folder script checked for form and for the program and directory they name. Each
# runs the program with --catch-up. With the program's path as the argument, the README's
# daily schedule line is checked by the program (--check finds nothing wrong in it).
set -eu
dir=$(cd "$(dirname "$0")/../../examples/every-day" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "every-day examples: $1" >&2; exit 1; }

# A home with a schedule, and stubs on PATH that record where and with what they ran.
home=$tmp/home
mkdir -p "$home/marloven" "$tmp/bin"
: >"$home/marloven/marloven.cfg"
cat >"$tmp/bin/marloven" <<STUB
#!/bin/sh
echo "ran in \$(pwd) with [\$*]" >>"$tmp/log"
echo "log=\${MARLOVEN_LOG-}" >>"$tmp/log-setting"
exit \${STUB_STATUS:-0}
STUB
cat >"$tmp/bin/x-terminal-emulator" <<STUB
#!/bin/sh
[ "\$1" = -e ] || exit 9
shift
exec "\$@"
STUB
chmod +x "$tmp/bin/marloven" "$tmp/bin/x-terminal-emulator"
runs() { if [ -f "$tmp/log" ]; then grep -c . "$tmp/log"; else echo 0; fi; }
want_run="ran in $home/marloven with [--catch-up]"

# ~/.profile: sourced by a login shell on a terminal (script gives it one).
login() {
    HOME=$home PATH=$tmp/bin:/usr/bin:/bin STUB_STATUS=${1:-0} \
        script -qec "sh -c '. \"$dir/profile.sh\"'" /dev/null >/dev/null </dev/null || true
}
STUB_STATUS=1 login 1
[ "$(runs)" = 1 ] || fail "profile: the program did not run on a terminal"
[ ! -f "$home/marloven/.last-day" ] || fail "profile: a failed run counted the day as done"
login
[ "$(runs)" = 2 ] && [ "$(tail -1 "$tmp/log")" = "$want_run" ] ||
    fail "profile: not run in ~/marloven without arguments: $(tail -1 "$tmp/log")"
[ "$(tail -1 "$tmp/log-setting")" = "log=$home/marloven/marloven.log" ] ||
    fail "profile: not the run log in ~/marloven: $(tail -1 "$tmp/log-setting")"
[ "$(cat "$home/marloven/.last-day")" = "$(date +%F)" ] || fail "profile: the day is not recorded"
login
[ "$(runs)" = 2 ] || fail "profile: ran twice on one day"
rm "$home/marloven/.last-day"
HOME=$home PATH=$tmp/bin:/usr/bin:/bin sh -c ". '$dir/profile.sh'" </dev/null >/dev/null
[ "$(runs)" = 2 ] || fail "profile: ran without a terminal"

# The crontab line: five time fields, no "%" (cron's newline), and its command run as cron
# runs it (sh -c, HOME set) names the run log ~/marloven/marloven.log.
cron_line=$(grep -v '^#' "$dir/crontab")
[ "$(echo "$cron_line" | grep -c .)" = 1 ] || fail "crontab: not one entry"
case $cron_line in *%*) fail "crontab: holds %" ;; esac
echo "$cron_line" | grep -Eq '^30 7 \* \* \* ' || fail "crontab: time fields"
(cd / && HOME=$home PATH=$tmp/bin:/usr/bin:/bin sh -c "${cron_line#30 7 \* \* \* }")
[ "$(runs)" = 3 ] && [ "$(tail -1 "$tmp/log")" = "$want_run" ] ||
    fail "crontab: not run in ~/marloven: $(tail -1 "$tmp/log")"
[ "$(tail -1 "$tmp/log-setting")" = "log=$home/marloven/marloven.log" ] ||
    fail "crontab: not the run log in ~/marloven: $(tail -1 "$tmp/log-setting")"

# The desktop autostart entry: valid, and its command runs the program in ~/marloven.
desktop-file-validate "$dir/marloven.desktop" || fail "desktop entry does not validate"
exec_line=$(sed -n 's/^Exec=//p' "$dir/marloven.desktop")
case $exec_line in *'\'* | *'%'* | *'$'* | *'`'*) fail "desktop Exec holds escapes: $exec_line" ;; esac
# Without escapes or field codes, the entry's quoting reads as the shell's.
(cd / && HOME=$home PATH=$tmp/bin:/usr/bin:/bin eval "$exec_line") </dev/null
[ "$(runs)" = 4 ] && [ "$(tail -1 "$tmp/log")" = "$want_run" ] ||
    fail "desktop: not run in ~/marloven: $(tail -1 "$tmp/log")"

# Windows: the Task Scheduler task (well-formed, at log on, the program in its directory).
xml=$dir/marloven-logon.xml
xmllint --noout "$xml" || fail "task XML is not well-formed"
xpath() { xmllint --xpath "string(//*[local-name()='$1'])" "$xml"; }
[ "$(xpath Command)" = '%USERPROFILE%\marloven\marloven.exe' ] || fail "task: $(xpath Command)"
[ "$(xpath WorkingDirectory)" = '%USERPROFILE%\marloven' ] || fail "task: $(xpath WorkingDirectory)"
[ "$(xpath Arguments)" = --catch-up ] || fail "task: arguments $(xpath Arguments)"
[ "$(xmllint --xpath "count(//*[local-name()='LogonTrigger'])" "$xml")" = 1 ] ||
    fail "task: no log-on trigger"
register='schtasks /Create /TN MARLOVEN /XML marloven-logon.xml'
grep -qF "$register" "$xml" || fail "task: no registration command"
grep -qF "$register" "$dir/../../README.md" || fail "README: not the task's registration command"
# The Startup folder script: DOS line ends on every line, the same directory and program.
cmd=$dir/marloven-startup.cmd
[ "$(grep -c "$(printf '\r')\$" "$cmd")" = "$(grep -c . "$cmd")" ] || fail "startup: not CR LF"
grep -q '^cd /d "%USERPROFILE%\\marloven" && marloven\.exe --catch-up' "$cmd" ||
    fail "startup: command"

# The README's "Every day" shows a daily line: "**-**" in columns 1-5; the program's --check
# on it, with drive C's root a tree that holds its source and target, finds nothing wrong.
readme=$dir/../../README.md
daily=$(sed -n '/^## Every day/,/^## /p' "$readme" | sed -n 's/^    \(\*\*-\*\*  .*\)$/\1/p')
[ "$(echo "$daily" | grep -c .)" = 1 ] || fail "README: no one daily **-** line in Every day"
if [ $# -ge 1 ]; then
    root=$tmp/root
    mkdir -p "$root/home/ann/marloven/notes" "$root/media/usb/notes"
    printf '%s\r\n' "$daily" >"$root/home/ann/marloven/marloven.cfg"
    out=$(cd "$root/home/ann/marloven" && MARLOVEN_DRIVE_C=$root "$1" --check </dev/null) ||
        fail "README: --check on the daily line: $out"
    echo "$out" | grep -q '^line 1: command: copy notes /media/usb/notes > NUL' ||
        fail "README: the daily line is not the job it says: $out"
fi
# The crontab line's command with the real program: the run log gets a start line, the job's
# line and an end line, and the screen report goes nowhere.
if [ $# -ge 1 ]; then
    mkdir -p "$tmp/real/bin" "$tmp/real/home/marloven/notes"
    ln -s "$1" "$tmp/real/bin/marloven"
    echo monday >"$tmp/real/home/marloven/notes/mon.txt"
    mkdir -p "$tmp/real/home/save"
    printf '%-7s%-36s%s\r\n' '**-**' notes "$tmp/real/home/save" >"$tmp/real/home/marloven/marloven.cfg"
    out=$(cd / && HOME=$tmp/real/home PATH=$tmp/real/bin:/usr/bin:/bin sh -c "${cron_line#30 7 \* \* \* }" 2>&1) ||
        fail "crontab: the real run failed: $out"
    [ -z "$out" ] || fail "crontab: the real run said: $out"
    log=$tmp/real/home/marloven/marloven.log
    [ "$(grep -c . "$log")" = 3 ] || fail "crontab: the run log: $(cat "$log")"
    grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} start drive=C: ' "$log" &&
        grep -q " Copied notes to $tmp/real/home/save files=1 bytes=7\$" "$log" &&
        grep -q ' end status=0 jobs=1 copied=1 failed=0 how=normal$' "$log" ||
        fail "crontab: the run log: $(cat "$log")"
    [ -f "$tmp/real/home/save/mon.txt" ] || fail "crontab: the copy was not made"
fi
echo "every-day examples ok"
