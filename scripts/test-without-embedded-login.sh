#!/usr/bin/env bash
# The README's build form without the embedded login page (-DTOLVARY_EMBEDDED_LOGIN=OFF): builds
# the program and the gui tests that depend on the switch, in a build folder of its own, and runs
# those. The libraries below the program do not depend on the switch, so ccache serves them.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TOLVARY_NO_EMBEDDED_LOGIN_BUILD_DIR:-build-no-embedded-login}
tests=(gui_testwizardpages gui_testsetupwizard)
if [[ ! -f "$build_dir/build.ninja" ]]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVARY_EMBEDDED_LOGIN=OFF \
        ${TOLVARY_CMAKE_ARGS:-}
fi
cmake --build "$build_dir" --target Tolvary "${tests[@]}" "$@"
# The page's own tests are left out with it.
if ctest --test-dir "$build_dir" -N -R '^gui/testembeddedlogin$' | grep -q 'gui/testembeddedlogin'; then
    echo "the embedded login page's tests are registered in a build without the page" >&2
    exit 1
fi
exec bash test/session.sh ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" \
    -R '^gui/(testwizardpages|testsetupwizard)$'
