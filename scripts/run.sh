#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs, starts the project's own test server on
# loopback with a demo account, and runs the Tolvary program against it in a demo profile under
# the build folder until Ctrl-C: the first start sets the account up from the program's command
# line, later ones go on with the profile and the server's files they kept. On a desktop
# (DISPLAY or WAYLAND_DISPLAY set) the program shows its tray icon there, or its window where the
# desktop has no tray.
#
#   bash scripts/run.sh [--no-build] [--check SCRIPT] | --show | --help
#
# The options and the variables it reads are in usage() below (--help prints them).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

usage() {
    cat <<'USAGE'
usage: bash scripts/run.sh [--no-build] [--check SCRIPT]
       bash scripts/run.sh --show
       bash scripts/run.sh --help

Starts the project's own test server on loopback with a demo account and runs Tolvary against
it on your desktop, in a profile of its own, until Ctrl-C. The profile (account, folders,
settings, keyring) and the server's files are kept for the next start.

Options:
  --no-build      use the built binaries as they are (no package install, no build)
  --check SCRIPT  run SCRIPT (bash, sourced) in the client's session instead of waiting for
                  Ctrl-C, and end with its status (the CI test e2e/demo_sync); a check starts
                  with an empty profile and no server files unless the variables below name them
  --show          show the window of the demo's running program again (a second start of the
                  program in the demo's environment), for a desktop without a tray
  --help          print this text

Variables:
  TOLVARY_DEMO_PASSWORD  the demo account's password (default: a new one at every start)
  TOLVARY_DEMO_LISTEN    the server's address and port (default 127.0.0.1:0, a free port, on the
                         first start; later ones keep the address of the profile's account)
  TOLVARY_DEMO_PROFILE   the client's profile (default <build>/demo-profile)
  TOLVARY_DEMO_DATA      the server's files (default <build>/demo-data)
  TOLVARY_BUILD_DIR      the build folder (default ./build)
  TOLVARY_CMAKE_ARGS     more arguments for the first CMake run of the build
  CMAKE_BUILD_PARALLEL_LEVEL  build steps run at once (default: about as many as the machine's cores)
USAGE
}

demo_user=demo
build_dir=${TOLVARY_BUILD_DIR:-build}
[[ "$build_dir" == /* ]] || build_dir="$repo/$build_dir"
bin="$build_dir/bin"
demo_profile=${TOLVARY_DEMO_PROFILE:-$build_dir/demo-profile}

# The running demo program, reached as a second start of it would reach it: the folders below
# the demo's profile that test/session.sh made, the caller's own display.
show_window() {
    local profile
    if ! profile=$(cd "$demo_profile" 2>/dev/null && pwd); then
        echo "no demo profile in $demo_profile: start the demo first (bash scripts/run.sh)" >&2
        return 1
    fi
    # Only a running program's socket: a start without one would be a new program outside the
    # demo's session, its keyring and bus.
    if [[ ! -S "$profile/runtime/tolvary/si" && ! -S "$profile/home/.tolvary/si" ]]; then
        echo "the demo's program does not run (no single-instance socket below $profile)" >&2
        return 1
    fi
    # The hand-over's own info lines are for a log, not this terminal: its answer and any
    # warning still show.
    HOME="$profile/home" XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" \
        XDG_CACHE_HOME="$profile/cache" XDG_RUNTIME_DIR="$profile/runtime" QT_LOGGING_RULES='*.info=false' \
        "$bin/Tolvary"
}

# Writes the app password into the session's keyring where the program reads it, in the
# keychain library's form (its schema, the program's name as service): the password the account
# signs in with, and the app password the program deletes on the server when the account goes.
store_app_password() {
    local url=$1 account=$2 app_password=$3
    local key="$url/:$account"
    printf '%s' "$app_password" | secret-tool store --label=Tolvary xdg:schema org.qt.keychain \
        server Tolvary user "$demo_user:$key" type plaintext &&
        printf '%s' "$app_password" | base64 -w0 | secret-tool store --label=Tolvary xdg:schema org.qt.keychain \
            server Tolvary user "${demo_user}_app-password:$key" type base64
}

# The client's part, inside the private session (its own D-Bus, unlocked keyring and XDG
# folders below the profile): set-up, the program in the background, then Ctrl-C or the check.
client_session() {
    local url=$1 app_password_file=$2 check_script=$3 pid_file=$4 kept_account=$5
    local profile=$TOLVARY_SESSION_ROOT
    local folder="$profile/Sync"
    local logs="$profile/logs"
    local app_password
    app_password=$(sed -n "s/^$demo_user://p" "$app_password_file")
    rm -f "$app_password_file"
    mkdir -p "$logs" "$XDG_CONFIG_HOME/Tolvary"
    if [[ -z "$kept_account" ]]; then
        # A server change is seen within 5 s even without push.
        printf '[Tolvary]\nremotePollInterval=5000\n' >"$XDG_CONFIG_HOME/Tolvary/tolvary.cfg"
    fi

    client_pid=
    client_starts=0
    # On the user's desktop, when the caller had a display and this is no check, the program
    # runs there with its tray icon (and shows its window where there is no tray); its profile,
    # bus and keyring stay the demo's. Otherwise it stays on the session's display-less platform.
    local client_env=() client_options=(--background)
    if [[ -z "$check_script" && (-n "${TOLVARY_DESKTOP_DISPLAY:-}" || -n "${TOLVARY_DESKTOP_WAYLAND_DISPLAY:-}") ]]; then
        client_env=(env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY)
        [[ -z "${TOLVARY_DESKTOP_DISPLAY:-}" ]] || client_env+=("DISPLAY=$TOLVARY_DESKTOP_DISPLAY")
        [[ -z "${TOLVARY_DESKTOP_WAYLAND_DISPLAY:-}" ]] || client_env+=("WAYLAND_DISPLAY=$TOLVARY_DESKTOP_WAYLAND_DISPLAY")
        [[ -z "${TOLVARY_DESKTOP_XAUTHORITY:-}" ]] || client_env+=("XAUTHORITY=$TOLVARY_DESKTOP_XAUTHORITY")
        client_options=()
    fi
    # Starts the program in the background, in its own process group, so Ctrl-C reaches only
    # this script, which then asks the program to quit.
    start_client() {
        client_starts=$((client_starts + 1))
        setsid --wait "${client_env[@]}" "$bin/Tolvary" "${client_options[@]}" --logdir "$logs" --logflush \
            >"$logs/client-$client_starts.out" 2>&1 &
        client_pid=$!
    }
    # Asks the running program to quit and waits for it; its status is that of "--quit".
    quit_client() {
        local status=0
        # A program that has ended (Exit from its menu) is not asked again: a new start to ask
        # it would find no program and wait for a tray instead.
        if [[ -n "$client_pid" ]] && ! kill -0 "$client_pid" 2>/dev/null; then
            wait "$client_pid" 2>/dev/null || true
            client_pid=
            return 0
        fi
        "$bin/Tolvary" --quit >>"$logs/quit.out" 2>&1 || status=$?
        if [[ -n "$client_pid" ]]; then
            for _ in $(seq 600); do
                kill -0 "$client_pid" 2>/dev/null || break
                sleep 0.1
            done
            if kill -0 "$client_pid" 2>/dev/null; then
                echo "the program did not quit; ending it" >&2
                kill "$client_pid" 2>/dev/null || true
                status=1
            fi
            wait "$client_pid" 2>/dev/null || true
            client_pid=
        fi
        return $status
    }
    # What the program shows on the desktop, as its log says once it has looked for a tray: the
    # tray icon, or its window where the desktop has none.
    shown_as() {
        local since=$1 written _
        for _ in $(seq 150); do
            mapfile -t written < <(find "$logs" -name '*.log*' -newer "$since")
            if ((${#written[@]} > 0)); then
                if grep -qsF 'tray available: true' "${written[@]}"; then
                    echo "the tray icon"
                    return
                fi
                if grep -qsF -e 'showing window and trying again later' -e 'tray available: false' "${written[@]}"; then
                    echo "the program's window: this desktop has no tray"
                    return
                fi
            fi
            kill -0 "$client_pid" 2>/dev/null || break
            sleep 0.2
        done
        echo "the tray icon, or the program's window where the desktop has no tray"
    }
    trap '[[ -z "$client_pid" ]] || kill "$client_pid" 2>/dev/null || true' EXIT

    if [[ -n "$kept_account" ]]; then
        # The kept account signs in with the app password of this start's server: the one in the
        # keyring was the last start's, which no server accepts any more. It goes in through
        # standard input, never a command line.
        if ! store_app_password "$url" "$kept_account" "$app_password"; then
            echo "could not store the app password in the demo's keyring" >&2
            return 1
        fi
    # The app password shows on this command line, so it is one made for this run only.
    elif ! "$bin/Tolvary" --logdir "$logs" --serverurl "$url" --userid "$demo_user" --apppassword "$app_password" \
        --localdirpath "$folder" >"$logs/setup.out" 2>&1; then
        cat "$logs/setup.out" >&2
        echo "the command-line set-up failed (logs in $logs)" >&2
        return 1
    fi
    touch "$logs/.client-start"
    start_client

    if [[ -n "$kept_account" ]]; then
        echo "Demo profile:  $profile (kept: the account, its folders, settings and keyring)"
    else
        echo "Demo profile:  $profile (new; the next start goes on with it)"
    fi
    echo "Demo folder:   $folder"
    echo "Client logs:   $logs"
    if ((${#client_env[@]} > 0)); then
        local shown
        shown=$(shown_as "$logs/.client-start")
        echo "Shown on:      ${TOLVARY_DESKTOP_DISPLAY:-$TOLVARY_DESKTOP_WAYLAND_DISPLAY} ($shown)"
        if [[ "$shown" != "the tray icon" ]]; then
            # Without a tray, a closed window leaves the program syncing with nothing to click.
            local again=()
            [[ -z "${TOLVARY_DEMO_PROFILE:-}" ]] || again+=("TOLVARY_DEMO_PROFILE=$(printf '%q' "$TOLVARY_DEMO_PROFILE")")
            [[ -z "${TOLVARY_BUILD_DIR:-}" ]] || again+=("TOLVARY_BUILD_DIR=$(printf '%q' "$TOLVARY_BUILD_DIR")")
            echo "Closed the window? Show it again with: ${again[*]:+${again[*]} }bash scripts/run.sh --show"
        fi
    fi
    echo
    echo "Put a file on the server, and it appears in the demo folder:"
    echo "  curl -u '$demo_user:$demo_password' -T somefile '$url/remote.php/dav/files/$demo_user/somefile'"
    echo

    local status=0
    if [[ -n "$check_script" ]]; then
        # shellcheck source=/dev/null
        source "$check_script" || status=$?
    else
        echo "Syncing until Ctrl-C."
        local stop=0
        trap 'stop=1' USR1
        echo $$ >"$pid_file"
        while ((stop == 0)) && kill -0 "$client_pid" 2>/dev/null; do
            sleep 1 &
            wait $! || true
        done
        echo
        if kill -0 "$client_pid" 2>/dev/null; then
            echo "Stopping the program."
        else
            echo "The program has ended."
        fi
    fi
    quit_client || status=$?
    return $status
}

if [[ "${1:-}" == "--client-session" ]]; then
    shift
    client_session "$@"
    exit $?
fi

build=1
check_script=
while (($# > 0)); do
    case "$1" in
    --no-build) build=0 ;;
    --check)
        if (($# < 2)); then
            usage >&2
            exit 2
        fi
        check_script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
        shift
        ;;
    --show)
        show_window
        exit $?
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        usage >&2
        exit 2
        ;;
    esac
    shift
done

if ((build)); then
    bash scripts/install-deps.sh
    # Only what the demo runs: the program (with its translations), its virtual-files plug-in and
    # the test server; scripts/test.sh builds everything.
    bash scripts/build.sh --target Tolvary tolvarysync_vfs_suffix tolvary-testserver
fi

demo_password=${TOLVARY_DEMO_PASSWORD:-$(head -c 18 /dev/urandom | base64 | tr -d '/+=')}
export demo_password

runtime=$(mktemp -d "${TMPDIR:-/tmp}/tolvary-demo.XXXXXX")
chmod 700 "$runtime"
if [[ -n "$check_script" ]]; then
    demo_data=${TOLVARY_DEMO_DATA:-$runtime/data}
    demo_profile=${TOLVARY_DEMO_PROFILE:-$runtime/profile}
else
    demo_data=${TOLVARY_DEMO_DATA:-$build_dir/demo-data}
fi
server_pid=
session_pid=
cleanup() {
    if [[ -n "$session_pid" ]]; then
        kill "$session_pid" 2>/dev/null || true
        wait "$session_pid" 2>/dev/null || true
    fi
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A kept profile goes on with its demo account: its number in the configuration and its address,
# where this start's server listens. Both empty for a new profile.
kept_account=
kept_url=
demo_config="$demo_profile/config/Tolvary/tolvary.cfg"
if [[ -f "$demo_config" ]]; then
    kept_account=$(sed -n 's/^\([0-9][0-9]*\)\\dav_user='"$demo_user"'$/\1/p' "$demo_config" | head -n1)
    [[ -z "$kept_account" ]] || kept_url=$(sed -n 's/^'"$kept_account"'\\url=//p' "$demo_config" | head -n1)
    [[ -n "$kept_url" ]] || kept_account=
fi
# The profile and the server's files go together: its journals hold what the server held, and a
# server without those files would have the program delete them in the profile's folders too.
pair_mark=.tolvary-demo-pair
if [[ -n "$kept_account" && -f "$demo_profile/$pair_mark" ]] &&
    [[ ! -f "$demo_data/$pair_mark" || "$(cat "$demo_profile/$pair_mark")" != "$(cat "$demo_data/$pair_mark")" ]]; then
    echo "The demo profile $demo_profile syncs with server files that are not in $demo_data." >&2
    echo "Bring them back (or name their folder in TOLVARY_DEMO_DATA), or start anew: move the profile" >&2
    echo "away (its folders hold the files it had), and the next start sets the demo up again." >&2
    exit 1
fi
if [[ -n "$kept_account" ]]; then
    kept_listen=${kept_url#*://}
    kept_listen=${kept_listen%%/*}
    if [[ -n "${TOLVARY_DEMO_LISTEN:-}" && "$TOLVARY_DEMO_LISTEN" != "$kept_listen" ]]; then
        echo "The demo profile $demo_profile has its account at $kept_url: start without TOLVARY_DEMO_LISTEN" >&2
        echo "or with TOLVARY_DEMO_LISTEN=$kept_listen, or move the profile away to set the demo up anew." >&2
        exit 1
    fi
    demo_listen=$kept_listen
else
    demo_listen=${TOLVARY_DEMO_LISTEN:-127.0.0.1:0}
fi

# The password goes through a private file, not the command line that every local user can read.
(umask 077; printf '%s:%s\n' "$demo_user" "$demo_password" >"$runtime/users")
"$bin/tolvary-testserver" --listen "$demo_listen" --data "$demo_data" --users-file "$runtime/users" \
    --app-password-file "$runtime/app-passwords" >"$runtime/url" 2>"$runtime/server.log" &
server_pid=$!
for _ in $(seq 100); do
    [[ -s "$runtime/url" ]] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        cat "$runtime/server.log" >&2
        echo "the test server did not start" >&2
        [[ -z "$kept_account" ]] ||
            echo "The kept profile's account wants its server at $demo_listen: is the demo running already?" >&2
        exit 1
    fi
    sleep 0.1
done
url=$(head -n1 "$runtime/url")
rm -f "$runtime/users"
if [[ -n "$kept_account" && "$url" != "$kept_url" ]]; then
    echo "the test server listens at $url, not at $kept_url where the kept profile's account is" >&2
    exit 1
fi

echo "Test server:   $url"
echo "WebDAV folder: $url/remote.php/dav/files/$demo_user/"
echo "Demo account:  $demo_user"
echo "Password:      $demo_password"
echo

# The server has made its folder by now: it and the profile are marked as a pair.
mkdir -p "$demo_profile"
if [[ ! -f "$demo_data/$pair_mark" ]]; then
    (umask 077; head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$demo_data/$pair_mark")
fi
cp "$demo_data/$pair_mark" "$demo_profile/$pair_mark"
export TOLVARY_SESSION_ROOT
TOLVARY_SESSION_ROOT=$(cd "$demo_profile" && pwd)
# A session that a test suite runs in is not this one.
unset TOLVARY_TEST_SESSION
session=(bash test/session.sh bash scripts/run.sh --client-session "$url" "$runtime/app-passwords"
    "$check_script" "$runtime/client.pid" "$kept_account")

if [[ -n "$check_script" ]]; then
    "${session[@]}"
    exit $?
fi

# Ctrl-C must not end the session's bus and keyring under the running program: the session runs
# in a process group of its own, and Ctrl-C asks its client part to stop the program first (or,
# while the set-up still runs, ends the whole group).
stop_session() {
    if [[ -s "$runtime/client.pid" ]]; then
        kill -USR1 "$(cat "$runtime/client.pid")" 2>/dev/null || true
    elif [[ -n "$session_pid" ]]; then
        kill -TERM -- "-$session_pid" 2>/dev/null || true
    fi
}
trap stop_session INT TERM
setsid "${session[@]}" &
session_pid=$!
status=0
while true; do
    wait "$session_pid" && status=0 || status=$?
    # A status above 128 with the session still there is the Ctrl-C that interrupted the wait.
    kill -0 "$session_pid" 2>/dev/null || break
done
session_pid=
exit $status
