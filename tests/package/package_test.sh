#!/usr/bin/env bash
# Builds the Debian package in the build directory, unpacks it into a temporary root and runs
# the packaged program; checks that the install also holds the man page.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
(cd "$build" && cpack -G DEB -B "$root/out" >/dev/null)
deb=$(ls "$root"/out/marloven_*.deb)
dpkg-deb -x "$deb" "$root/fs"
test -f "$root/fs/usr/share/man/man1/marloven.1"
out=$("$root/fs/usr/bin/marloven" --version </dev/null)
[ "$out" = "marloven $2"$'\r\nLicence: MIT\r' ] || { echo "unexpected: $out" | od -c >&2; exit 1; }
cmake --install "$build" --prefix "$root/inst" >/dev/null
test -x "$root/inst/bin/marloven" && test -f "$root/inst/share/man/man1/marloven.1"
echo "package ok"
