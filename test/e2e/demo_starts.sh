#!/usr/bin/env bash
# The demo started twice, as a person starts it again: the first start sets it up, and
# test/e2e/demo_sync.sh checks it and adds a folder; the second goes on with the profile and the
# server's files that the first kept, and the same script checks what it kept. Both live in the
# test's own folder (TOLVARY_E2E_DIR), made anew.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
dir=${TOLVARY_E2E_DIR:?TOLVARY_E2E_DIR names the folder for the profile and the server files}
rm -rf "$dir"
mkdir -p "$dir"
chmod 700 "$dir"
export TOLVARY_DEMO_PROFILE="$dir/profile" TOLVARY_DEMO_DATA="$dir/data"
for start in first second; do
    echo "=== the $start start"
    TOLVARY_E2E_START=$start bash "$repo/scripts/run.sh" --no-build --check "$repo/test/e2e/demo_sync.sh"
done
