#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer (Debug, in its own
# build directory) and runs it in the private test session, the fuzz run aside (it has its own
# sanitized build). The first report of either sanitizer ends the test that made it, failing it.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build_dir=${TOLVARY_SANITIZE_BUILD_DIR:-build-sanitize}
jobs=${TOLVARY_JOBS:-$(nproc)}
sanitizers="-fsanitize=address,undefined"
if [[ ! -f "$build_dir/build.ninja" ]]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVARY_BUILD_BENCH=OFF \
        -DCMAKE_C_FLAGS="$sanitizers -fno-sanitize-recover=all -fno-omit-frame-pointer" \
        -DCMAKE_CXX_FLAGS="$sanitizers -fno-sanitize-recover=all -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
        -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" \
        -DCMAKE_MODULE_LINKER_FLAGS="$sanitizers"
fi
cmake --build "$build_dir" -j "$jobs"

# Child processes (the test helpers, the program, the test server) inherit these.
export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
exec bash test/session.sh ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -E '^fuzz/' --timeout 1200 "$@"
