#!/usr/bin/env bash
# Installs what is missing, builds, and runs the Tolvary program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
build_dir=${TOLVARY_BUILD_DIR:-build}
exec "$build_dir/bin/Tolvary" --version
