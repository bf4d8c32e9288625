#!/usr/bin/env bash
# Configures (once) and builds Tolvary in ./build with Ninja. Extra arguments go to cmake --build.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TOLVARY_BUILD_DIR:-build}
if [[ ! -f "$build_dir/build.ninja" ]]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${TOLVARY_CMAKE_ARGS:-}
fi
cmake --build "$build_dir" "$@"
