#!/usr/bin/env bash
# The systemd user units of examples/every-day: systemd-analyze verify, as the user's manager
# loads them, finds nothing to say, and they hold what the README promises: a oneshot run of
# marloven (found on systemd's search path) in ~/marloven with its run log in
# ~/marloven/marloven.log, daily and at login, a missed day made up at the next start.
# systemd looks a command without a directory up in its own fixed search path, where no
# marloven need be installed when the tests run: the copy verified names a stand-in by its
# full path instead, and the line itself is checked here.
set -euo pipefail
dir=$(cd "$(dirname "$0")/../../examples/every-day" && pwd)
manual=$(cd "$(dirname "$0")/../../doc" && pwd)/marloven.1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "systemd units: $*" >&2; exit 1; }

service=$dir/marloven.service timer=$dir/marloven.timer
has() { grep -qx -- "$2" "$1" || fail "$(basename "$1") has no line $2"; }
has "$service" 'Type=oneshot'
has "$service" 'WorkingDirectory=%h/marloven'
has "$service" 'ExecStart=marloven'
has "$service" 'Environment=MARLOVEN_LOG=%h/marloven/marloven.log'
has "$service" 'Documentation=man:marloven(1)'
has "$timer" 'OnStartupSec=1min'
has "$timer" 'OnCalendar=\*-\*-\* 07:30:00'
has "$timer" 'Persistent=true'
has "$timer" 'WantedBy=timers.target'
# The service says how to install and start the timer.
grep -q 'systemctl --user enable --now marloven.timer' "$service" || fail "no enable command"

mkdir -p "$tmp/units" "$tmp/bin" "$tmp/run" "$tmp/home" "$tmp/man/man1"
chmod 700 "$tmp/run"
printf '#!/bin/sh\n' >"$tmp/bin/marloven"
chmod +x "$tmp/bin/marloven"
cp "$manual" "$tmp/man/man1/"
cp "$timer" "$tmp/units/"
sed "s|^ExecStart=marloven\$|ExecStart=$tmp/bin/marloven|" "$service" >"$tmp/units/marloven.service"
out=$(HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run MANPATH=$tmp/man \
      systemd-analyze verify --user "$tmp/units/marloven.timer" "$tmp/units/marloven.service" 2>&1) ||
    fail "systemd-analyze verify failed: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
echo "systemd units ok"
