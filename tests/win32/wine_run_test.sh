#!/usr/bin/env bash
# Checks tests/win32/wine_run with a stand-in for wine: a start that Wine failed of its own is
# made again and the program's output and status come through once; any other failure, and a
# start that keeps failing, are passed on at once with their messages.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/wine" <<'STUB'
#!/usr/bin/env bash
# Fails to start the first $FAIL_STARTS times (counted in $COUNT), then "runs" the program.
n=$(($(cat "$COUNT" 2>/dev/null || echo 0) + 1))
echo "$n" >"$COUNT"
if ((n <= FAIL_STARTS)); then
    echo "0024:err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2
    exit 1
fi
echo "out $*"
echo "err of the program" >&2
exit "$STATUS"
STUB
chmod +x "$dir/wine"
fails=0
check() { # what, fail_starts, status, expected status, expected starts, expected stdout, expected stderr grep
    local what=$1 out err status
    rm -f "$dir/count"
    set +e
    out=$(COUNT=$dir/count FAIL_STARTS=$2 STATUS=$3 MARLOVEN_WINE=$dir/wine "$here/wine_run" a.exe --x 2>"$dir/err")
    status=$?
    set -e
    err=$(cat "$dir/err")
    if [[ $status != "$4" || $(cat "$dir/count") != "$5" || $out != "$6" ]] || ! grep -q -- "$7" <<<"$err"; then
        echo "FAIL: $what: status $status, starts $(cat "$dir/count"), out '$out', err '$err'" >&2
        fails=$((fails + 1))
    fi
}
check "a clean run" 0 0 0 1 "out a.exe --x" "err of the program"
check "a failed run is not made again" 0 3 3 1 "out a.exe --x" "err of the program"
check "a failed start is made again" 1 0 0 2 "out a.exe --x" "err of the program"
check "two failed starts" 2 5 5 3 "out a.exe --x" "err of the program"
check "three failed starts give up" 3 0 1 3 "" "failed to map the shared user data"
((fails == 0)) && echo "wine_run: 5 cases passed"
exit $((fails > 0))
