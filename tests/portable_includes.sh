#!/usr/bin/env bash
# Checks that the portable sources include no platform header: everything under src/ but the
# platform hosts (src/services/host/<platform>/), the pieces inside those folders that are
# written portably (listed below: pure text and byte work that only that platform uses), and
# the unit tests with their support (but the POSIX program runner in tests/support/posix/).
# They may include the C++ standard library (names without ".h"), the compiler's vector
# intrinsics and processor identification (cpuid.h), GoogleTest and the project's own
# portable headers.
set -euo pipefail
top=${1:-$(dirname "$0")/..}
cd "$top"

# Portable files in the platform folders, without their .h/.cpp ending.
portable_in_platform=(
    src/services/host/posix/vt_input
    src/services/host/posix/vt_output
    src/services/host/posix/builtin/command_text
    src/services/host/posix/builtin/copy_syntax
    src/services/host/posix/builtin/name_pattern
    src/services/host/posix/builtin/shown_name
    src/services/host/posix/builtin/tree_command
    src/services/host/win32/wide_text
)

portable() { # a path below the top, or an include name below src/
    local path=$1 stem=${1%.*} p
    [[ $path == src/* || $path == tests/* ]] || { path=src/$1; stem=src/$stem; }
    for p in "${portable_in_platform[@]}"; do [[ $stem == "$p" ]] && return 0; done
    case "$path" in
    src/services/host/common/* | src/services/host/host.h) return 0 ;;
    src/services/host/*/* | tests/support/posix/*) return 1 ;; # a platform's own
    esac
    return 0
}

allowed_h='^(cpuid\.h|emmintrin\.h|immintrin\.h|gtest/gtest\.h|gmock/gmock\.h)$'
status=0
while IFS= read -r file; do
    portable "$file" || continue
    while IFS= read -r hit; do
        line=${hit%%:*}
        text=${hit#*:}
        if [[ $text =~ \#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
            name=${BASH_REMATCH[1]}
            [[ $name != *.h && $name != */* ]] && continue
            [[ $name =~ $allowed_h ]] && continue
        elif [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            name=${BASH_REMATCH[1]}
            [[ $name != services/* ]] && continue
            portable "$name" && continue
        else
            continue
        fi
        echo "$file:$line: platform header in portable code: $name"
        status=1
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find src tests/unit tests/support -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
[ "$status" = 0 ] && echo "portable sources: no platform header"
exit "$status"
