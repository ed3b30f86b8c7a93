#!/usr/bin/env bash
# Checks that the portable sources include no platform header: everything under src/ but the
# platform hosts (src/services/host/<platform>/), and the unit tests with their support (but
# the POSIX program runner in tests/support/posix/).
# They may include the C++ standard library (names without ".h"), the compiler's vector
# intrinsics, GoogleTest and the project's own portable headers.
set -euo pipefail
top=${1:-$(dirname "$0")/..}
cd "$top"

allowed_h='^(emmintrin\.h|immintrin\.h|gtest/gtest\.h|gmock/gmock\.h)$'
status=0
while IFS= read -r file; do
    case "$file" in
    src/services/host/common/* | src/services/host/host.h) ;;
    src/services/host/*/* | tests/support/posix/*) continue ;; # a platform's own
    esac
    while IFS= read -r hit; do
        line=${hit%%:*}
        text=${hit#*:}
        if [[ $text =~ \#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
            name=${BASH_REMATCH[1]}
            [[ $name != *.h && $name != */* ]] && continue
            [[ $name =~ $allowed_h ]] && continue
        elif [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            name=${BASH_REMATCH[1]}
            [[ $name != services/host/*/* || $name == services/host/common/* ]] && continue
        else
            continue
        fi
        echo "$file:$line: platform header in portable code: $name"
        status=1
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find src tests/unit tests/support -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
[ "$status" = 0 ] && echo "portable sources: no platform header"
exit "$status"
