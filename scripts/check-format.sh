#!/usr/bin/env bash
# Lists the tracked C++ files that stray from .clang-format (Debian's clang-format 14) and fails
# when there is one. With --diff, shows how each would change. Formats nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$clang_format" >/dev/null 2>&1; then
    echo "check-format.sh: $clang_format is missing (scripts/install-deps.sh installs it)" >&2
    exit 2
fi
show_diff=false
[[ "${1:-}" == "--diff" ]] && show_diff=true

strays=0
while IFS= read -r -d '' file; do
    if ! "$clang_format" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
        echo "$file"
        strays=$((strays + 1))
        if $show_diff; then
            "$clang_format" --style=file "$file" | diff -u "$file" - || true
        fi
    fi
done < <(git ls-files -z -- '*.cpp' '*.h')

if ((strays > 0)); then
    echo "check-format.sh: $strays file(s) stray from .clang-format" >&2
    exit 1
fi
