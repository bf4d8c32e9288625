#!/usr/bin/env bash
# Runs a command (the test suite) in a private session: its own HOME and XDG directories, the
# offscreen Qt platform, a D-Bus session bus with an unlocked gnome-keyring, so keychain tests
# talk to a real Secret Service and never to the user's own, and one private X display (Xvfb)
# on which the window tests show their windows.
# TOLVARY_SESSION_ROOT names a folder to keep the session's HOME and XDG directories in (the demo
# profile); otherwise they live in a temporary folder that goes with the session. The caller's
# display is kept in TOLVARY_DESKTOP_DISPLAY, TOLVARY_DESKTOP_WAYLAND_DISPLAY and
# TOLVARY_DESKTOP_XAUTHORITY (empty without one) for a program meant for the user's screen.
set -euo pipefail

# A command that cannot run fails here, before a bus and a keyring are started for it.
if (($# > 0)) && ! command -v "$1" >/dev/null 2>&1; then
    echo "session.sh: no such command: $1" >&2
    exit 127
fi

if [[ -z "${TOLVARY_TEST_SESSION:-}" ]]; then
    # The caller's own display, remembered before the session replaces it: scripts/run.sh shows
    # the demo's program there, and nothing else uses it. The session has its own HOME and
    # runtime folder, so a Wayland socket and the X authority file are named by absolute path.
    desktop_wayland=${WAYLAND_DISPLAY:-}
    if [[ -n "$desktop_wayland" && "$desktop_wayland" != /* ]]; then
        desktop_wayland=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$desktop_wayland
    fi
    desktop_xauthority=${XAUTHORITY:-}
    if [[ -z "$desktop_xauthority" && -f "${HOME:-}/.Xauthority" ]]; then
        desktop_xauthority=$HOME/.Xauthority
    fi
    export TOLVARY_DESKTOP_DISPLAY=${DISPLAY:-}
    export TOLVARY_DESKTOP_WAYLAND_DISPLAY=$desktop_wayland
    export TOLVARY_DESKTOP_XAUTHORITY=$desktop_xauthority

    if [[ -n "${TOLVARY_SESSION_ROOT:-}" ]]; then
        mkdir -p "$TOLVARY_SESSION_ROOT"
        root=$(cd "$TOLVARY_SESSION_ROOT" && pwd)
    else
        root=$(mktemp -d "${TMPDIR:-/tmp}/tolvary-test.XXXXXX")
        trap 'rm -rf "$root"' EXIT
        # Temporary folders a test leaves behind (a child killed on purpose cannot clean up) go
        # with the session too.
        mkdir "$root/tmp"
        export TMPDIR="$root/tmp"
    fi
    chmod 700 "$root"
    mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
    chmod 700 "$root/runtime"
    export HOME="$root/home"
    export XDG_CONFIG_HOME="$root/config"
    export XDG_DATA_HOME="$root/data"
    export XDG_CACHE_HOME="$root/cache"
    export XDG_RUNTIME_DIR="$root/runtime"
    export QT_QPA_PLATFORM=offscreen
    export TOLVARY_TEST_SESSION="$root"
    set +e
    dbus-run-session -- bash "$0" "$@"
    status=$?
    set -e
    exit $status
fi

# Inside the session bus. The keyring runs in the foreground as our child, with its output in a
# file, so it never holds the caller's pipes open and it ends with the session.
keyring_log="$TOLVARY_TEST_SESSION/keyring.log"
printf 'tolvary-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$keyring_log" 2>&1 &
keyring_pid=$!
xvfb_pid=
stop_children() {
    kill "$keyring_pid" 2>/dev/null
    wait "$keyring_pid" 2>/dev/null || true
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap stop_children EXIT

# One X server for the window tests, on a display number it picks itself, reachable only through
# its local socket. Everything else stays on the offscreen platform. It never resets: an X server
# resets when its last client leaves, and refuses a test that connects while it does.
if command -v Xvfb >/dev/null 2>&1; then
    display_file="$TOLVARY_TEST_SESSION/xvfb.display"
    : >"$display_file"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$display_file" \
        >"$TOLVARY_TEST_SESSION/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 200); do
        [[ -s "$display_file" ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [[ -s "$display_file" ]]; then
        export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
    else
        echo "session.sh: Xvfb did not start; window tests fall back to offscreen:" >&2
        cat "$TOLVARY_TEST_SESSION/xvfb.log" >&2
        xvfb_pid=
    fi
fi

for _ in $(seq 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
        break
    fi
    if ! kill -0 "$keyring_pid" 2>/dev/null; then
        echo "session.sh: gnome-keyring-daemon did not start:" >&2
        cat "$keyring_log" >&2
        exit 1
    fi
    sleep 0.05
done

set +e
"$@"
status=$?
set -e
exit $status
