#!/usr/bin/env bash
# Builds the Debian package in the build directory and checks it as a user's system would
# take it: lintian finds nothing (no error, no warning), the binary is stripped, the
# dependencies are computed, /usr/share/doc/marloven holds the README, the copyright in
# Debian's machine-readable form, the changelog of this version and the every-day examples,
# and the manual is compressed. Then the packaged program runs, and the plain install (cmake
# --install) holds the same files.
# Usage: package_test.sh BUILD_DIR VERSION [ARCHITECTURE]; with a foreign architecture the
# package is checked but its program is not run.
set -euo pipefail
build=$1 version=$2 arch=${3:-$(dpkg --print-architecture)}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$root/out" >/dev/null)
deb=$root/out/marloven_${version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$root/out")"

# lintian as root says so on standard error; anything else it says is a finding.
report=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian failed: $report"
report=$(sed 's/running with root privileges is not recommended!//' <<<"$report")
[ -z "${report//[[:space:]]/}" ] || fail "lintian: $report"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Architecture)" = "$arch" ] || fail "architecture $(field Architecture)"
[[ "$(field Depends)" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "depends: $(field Depends)"
[ "$(dpkg-deb -I "$deb" control | grep -c '^ ')" -ge 3 ] || fail "no extended description"

dpkg-deb -x "$deb" "$root/fs"
doc=$root/fs/usr/share/doc/marloven
for f in README.md copyright changelog.gz examples/every-day/crontab \
         examples/every-day/profile.sh examples/every-day/marloven.desktop \
         examples/every-day/marloven-startup.cmd examples/every-day/marloven-logon.xml; do
    [ -f "$doc/$f" ] || fail "no /usr/share/doc/marloven/$f"
done
for f in "$source_dir"/examples/every-day/*; do
    cmp -s "$f" "$doc/examples/every-day/$(basename "$f")" || fail "example $(basename "$f") differs"
done
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
grep -qx 'License: Expat' "$doc/copyright" || fail "copyright names no licence"
gzip -dc "$doc/changelog.gz" | head -1 | grep -q "^marloven ($version) " ||
    fail "changelog's first entry is not $version"
# gzip -9n: no file name or time stamp in the header (flags byte 0, time 0).
man=$root/fs/usr/share/man/man1/marloven.1.gz
[ "$(od -An -tx1 -j3 -N5 "$man" | tr -d ' ')" = 0000000000 ] || fail "manual gzipped with a name or time"
gzip -dc "$man" | cmp -s - "$source_dir/doc/marloven.1" || fail "manual differs from doc/marloven.1"
program=$root/fs/usr/bin/marloven
readelf -S "$program" | grep -q '\.symtab' && fail "the binary is not stripped"
readelf -S "$program" | grep -q '\.gnu_debuglink' || fail "the binary names no debug file"
[ -s "$build/marloven.debug" ] || fail "no marloven.debug in $build"

if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    out=$("$program" --version </dev/null)
    [ "$out" = "marloven $version"$'\r\nLicence: MIT\r' ] || { echo "unexpected: $out" | od -c >&2; exit 1; }
fi
cmake --install "$build" --prefix "$root/inst" >/dev/null
# The same files, but for LICENSE, which the archive holds and the package has as copyright.
(cd "$root/inst" && find . -type f ! -path ./share/doc/marloven/LICENSE | sort) >"$root/installed"
(cd "$root/fs/usr" && find . -type f | sort) | cmp -s - "$root/installed" ||
    fail "cmake --install differs from the package: $(cat "$root/installed")"
echo "package ok: $(basename "$deb"), $(stat -c %s "$deb") bytes"
