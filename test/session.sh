#!/usr/bin/env bash
# Runs a command (the test suite) in a private session: its own HOME and XDG directories, the
# offscreen Qt platform, and a D-Bus session bus with an unlocked gnome-keyring, so keychain
# tests talk to a real Secret Service and never to the user's own.
set -euo pipefail

if [[ -z "${TOLVARY_TEST_SESSION:-}" ]]; then
    root=$(mktemp -d "${TMPDIR:-/tmp}/tolvary-test.XXXXXX")
    chmod 700 "$root"
    trap 'rm -rf "$root"' EXIT
    mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
    chmod 700 "$root/runtime"
    export HOME="$root/home"
    export XDG_CONFIG_HOME="$root/config"
    export XDG_DATA_HOME="$root/data"
    export XDG_CACHE_HOME="$root/cache"
    export XDG_RUNTIME_DIR="$root/runtime"
    export QT_QPA_PLATFORM=offscreen
    export TOLVARY_TEST_SESSION=1
    set +e
    dbus-run-session -- bash "$0" "$@" 2> >(grep -v -e 'Failed to set fd limit' -e 'Activat' >&2)
    status=$?
    set -e
    exit $status
fi

# Inside the session bus: unlock a fresh login keyring with a throw-away password.
eval "$(printf 'tolvary-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL
"$@"
