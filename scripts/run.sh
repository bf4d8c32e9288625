#!/usr/bin/env bash
# Installs what is missing, builds, starts the project's own test server on loopback with a demo
# account, and runs the Tolvary program against it. Ctrl-C stops the server and the program.
# TOLVARY_DEMO_PASSWORD sets the demo password (otherwise a new one is made at every start),
# TOLVARY_DEMO_LISTEN the address (default 127.0.0.1 and a free port).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
build_dir=${TOLVARY_BUILD_DIR:-build}

demo_user=demo
demo_password=${TOLVARY_DEMO_PASSWORD:-$(head -c 18 /dev/urandom | base64 | tr -d '/+=')}
demo_listen=${TOLVARY_DEMO_LISTEN:-127.0.0.1:0}
demo_data="$build_dir/demo-data"

runtime=$(mktemp -d "${TMPDIR:-/tmp}/tolvary-demo.XXXXXX")
chmod 700 "$runtime"
server_pid=
cleanup() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The password goes through a private file, not the command line that every local user can read.
(umask 077; printf '%s:%s\n' "$demo_user" "$demo_password" >"$runtime/users")
"$build_dir/bin/tolvary-testserver" --listen "$demo_listen" --data "$demo_data" \
    --users-file "$runtime/users" >"$runtime/url" 2>"$runtime/server.log" &
server_pid=$!
for _ in $(seq 100); do
    [[ -s "$runtime/url" ]] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        cat "$runtime/server.log" >&2
        echo "the test server did not start" >&2
        exit 1
    fi
    sleep 0.1
done
url=$(head -n1 "$runtime/url")
rm -f "$runtime/users"

echo "Test server:   $url"
echo "WebDAV folder: $url/remote.php/dav/files/$demo_user/"
echo "Demo account:  $demo_user"
echo "Password:      $demo_password"
echo

"$build_dir/bin/Tolvary" --version || true

echo
echo "Serving until Ctrl-C."
wait "$server_pid"
