#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in a private session (own HOME, a D-Bus
# session with an unlocked Secret Service, the offscreen Qt platform). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
build_dir=${TOLVARY_BUILD_DIR:-build}
exec bash test/session.sh ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
