#!/usr/bin/env bash
# Builds one fuzz target with clang in its own build directory and runs it for a bounded time
# over its corpus in the repository. Fails on any crash, hang, sanitizer report or name that
# would lead out of its folder; exits 125 (skipped) when clang or libFuzzer is absent.
# Usage: run.sh BUILD_DIR [SECONDS] [TARGET]   (TARGET: lscolxmlparser, the default, foldermetadata
# or socketapi)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:?build directory}
seconds=${2:-60}
target=${3:-lscolxmlparser}
case "$target" in
lscolxmlparser) corpus="$here/corpus" dictionary="$here/multistatus.dict" ;;
foldermetadata) corpus="$here/corpus-foldermetadata" dictionary="$here/foldermetadata.dict" ;;
socketapi) corpus="$here/corpus-socketapi" dictionary="$here/socketapi.dict" ;;
*) echo "unknown fuzz target '$target'"; exit 2 ;;
esac

if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ not found: fuzz target skipped"
    exit 125
fi
runtime_dir=$(clang++ -print-runtime-dir 2>/dev/null || true)
if [[ ! -f "$runtime_dir/libclang_rt.fuzzer-$(uname -m).a" ]]; then
    echo "libFuzzer runtime not found in '$runtime_dir': fuzz target skipped"
    exit 125
fi

if [[ ! -f "$build_dir/build.ninja" ]]; then
    cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None
fi
cmake --build "$build_dir" --target "${target}_fuzz"

# New inputs go to a scratch corpus; the repository's corpus is only read.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
"$build_dir/${target}_fuzz" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -error_exitcode=1 -timeout_exitcode=1 \
    -dict="$dictionary" -artifact_prefix="$work/" -print_final_stats=1 \
    "$work/corpus" "$corpus" 2>&1 | grep -v -e '^#[0-9]' -e '^"' || status=${PIPESTATUS[0]}
status=${status:-0}
if ((status != 0)); then
    for artifact in "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*; do
        [[ -f "$artifact" ]] || continue
        echo "--- $artifact (base64):"
        base64 "$artifact"
    done
fi
exit "$status"
