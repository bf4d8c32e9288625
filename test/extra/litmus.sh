#!/usr/bin/env bash
# Runs the WebDAV compliance suite litmus (suites basic, copymove, props) against the project's
# test server, started on a free loopback port with a fresh data directory.
set -euo pipefail
server=${1:?usage: litmus.sh PATH-TO-tolvary-testserver}
command -v litmus >/dev/null || { echo "litmus is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvary-litmus.XXXXXX")
chmod 700 "$work"
pid=
cleanup() {
    if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
(umask 077; printf 'litmus:%s\n' "$password" >"$work/users")
"$server" --listen 127.0.0.1:0 --data "$work/data" --users-file "$work/users" >"$work/url" 2>"$work/server.log" &
pid=$!
for _ in $(seq 100); do
    [[ -s "$work/url" ]] && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/server.log" >&2; echo "server did not start" >&2; exit 1; }
    sleep 0.1
done
url=$(head -n1 "$work/url")
[[ -n "$url" ]] || { echo "server printed no URL" >&2; exit 1; }

cd "$work"
set +e
TESTS="basic copymove props" litmus "$url/remote.php/dav/files/litmus/" litmus "$password" >"$work/litmus.out" 2>&1
status=$?
set -e
cat "$work/litmus.out"
if [[ $status -ne 0 ]] || grep -q 'FAIL' "$work/litmus.out" || [[ $(grep -c '0 failed' "$work/litmus.out") -ne 3 ]]; then
    echo "litmus reported failures" >&2
    exit 1
fi
