# The demo run as a test, sourced by scripts/run.sh --check inside the client's session once the
# program runs in the background: after the command-line set-up on a new profile, or on the
# profile a first start kept (kept_account set; test/e2e/demo_starts.sh starts the demo twice).
# It reads the run's variables (url, demo_user, demo_password, app_password, folder, profile,
# logs, kept_account) and TOLVARY_E2E_START, which start of the two this is, and calls the run's
# start_client and quit_client. Every wait is bounded; the first failed check ends the test.

e2e_wait_secs=${TOLVARY_E2E_WAIT:-90}
dav="$url/remote.php/dav/files/$demo_user"
config="$XDG_CONFIG_HOME/Tolvary/tolvary.cfg"

fail() {
    echo "FAIL: $*" >&2
    echo "--- client logs ($logs)" >&2
    tail -n 20 "$logs"/*.out 2>/dev/null >&2 || true
    local newest
    newest=$(ls -t "$logs"/*brevora.log* 2>/dev/null | head -n1)
    [[ -z "$newest" ]] || zcat -f "$newest" | tail -n 40 >&2
    return 1
}

# Polls the command until it succeeds, at most e2e_wait_secs.
eventually() {
    local what=$1
    shift
    local deadline=$((SECONDS + e2e_wait_secs))
    until "$@"; do
        if ((SECONDS >= deadline)); then
            fail "$what (after ${e2e_wait_secs} s)"
            return 1
        fi
        sleep 0.5
    done
    echo "ok: $what"
}

server_status() {
    curl -s -o /dev/null -w '%{http_code}' -u "$demo_user:$demo_password" "$@"
}
server_has() { [[ "$(curl -s -u "$demo_user:$demo_password" "$dav/$1")" == "$2" ]]; }
server_lacks() { [[ "$(server_status "$dav/$1")" == 404 ]]; }
local_has() { [[ -f "$folder/$1" && "$(cat "$folder/$1")" == "$2" ]]; }
local_lacks() { [[ ! -e "$folder/$1" ]]; }
put_on_server() { [[ "$(server_status -T - "$dav/$1" <<<"$2")" == 20[14] ]]; }

# Neither password in any file of the profile (configuration, logs, compressed logs, the folder)
# nor of the runtime folder; the keyring's own files are encrypted.
no_password_on_disk() {
    local found
    found=$(grep -rlF -e "$app_password" -e "$demo_password" "$profile" "$XDG_RUNTIME_DIR" 2>/dev/null || true)
    while IFS= read -r -d '' gz; do
        if zcat "$gz" 2>/dev/null | grep -qF -e "$app_password" -e "$demo_password"; then
            found+=$'\n'"$gz"
        fi
    done < <(find "$profile" -name '*.gz' -print0)
    if [[ -n "$found" ]]; then
        fail "a password is written in: $found"
        return 1
    fi
    echo "ok: no password in any file"
}

# Both directions, creation and deletion, with the program as it runs now.
two_way() {
    local tag=$1
    printf '%s' "local $tag" >"$folder/local-$tag.txt"
    eventually "a local file reaches the server ($tag)" server_has "local-$tag.txt" "local $tag" || return 1

    printf '%s' "server $tag" | curl -sf -u "$demo_user:$demo_password" -T - "$dav/server-$tag.txt" || {
        fail "curl could not put a file on the server"
        return 1
    }
    eventually "a server file reaches the folder ($tag)" local_has "server-$tag.txt" "server $tag" || return 1

    rm "$folder/server-$tag.txt"
    eventually "a local deletion reaches the server ($tag)" server_lacks "server-$tag.txt" || return 1

    [[ "$(server_status -X DELETE "$dav/local-$tag.txt")" == 204 ]] || {
        fail "curl could not delete on the server"
        return 1
    }
    eventually "a server deletion reaches the folder ($tag)" local_lacks "local-$tag.txt" || return 1
}

# The folder that the first start adds, as the settings window adds one: its own remote folder.
second="$profile/Second"
# What the first start leaves for the second to compare: the inodes of a file in each folder.
first_start="$profile/e2e-first-start"

inode() { stat -c %i "$1"; }

# Adds a folder to the account while the program is stopped, as the settings window writes it.
add_second_folder() {
    [[ "$(server_status -X MKCOL "$dav/Second")" == 201 ]] || { fail "curl could not make Second on the server"; return 1; }
    put_on_server "Second/kept.txt" "second folder" || { fail "curl could not put Second/kept.txt"; return 1; }
    quit_client || { fail "Tolvary --quit did not end the program with 0"; return 1; }
    mkdir -p "$second"
    local entries="$profile/e2e-second-folder.ini"
    cat >"$entries" <<EOF
0\Folders\1\localPath=$second/
0\Folders\1\targetPath=/Second
0\Folders\1\paused=false
0\Folders\1\ignoreHiddenFiles=false
0\Folders\1\virtualFilesMode=off
0\Folders\1\version=2
EOF
    sed -i "/^\[Accounts\]\$/r $entries" "$config"
    start_client
    eventually "the added folder syncs its server files" local_has_in "$second" kept.txt "second folder" || return 1
}

local_has_in() { [[ -f "$1/$2" && "$(cat "$1/$2")" == "$3" ]]; }

demo_checks() {
    # What the set-up left: one account with its folder, syncing everything, the poll interval kept.
    grep -q "^remotePollInterval=5000$" "$config" || { fail "the poll interval is gone from $config"; return 1; }
    grep -q "^0\\\\url=$url$" "$config" || { fail "no account for $url in $config"; return 1; }
    grep -q "^0\\\\dav_user=$demo_user$" "$config" || { fail "the account is not $demo_user's"; return 1; }
    grep -q "^0\\\\Folders\\\\.*\\\\localPath=$folder/$" "$config" || { fail "no sync folder $folder in $config"; return 1; }
    local journal
    journal=$(ls "$folder"/.sync_*.db 2>/dev/null | head -n1)
    [[ -n "$journal" ]] || { fail "no journal in $folder"; return 1; }
    [[ "$(sqlite3 "$journal" 'SELECT path FROM selectivesync WHERE type=2')" == "/" ]] || {
        fail "the journal's white list is not \"/\""
        return 1
    }
    # The app password is in the Secret Service, and nowhere on disk in the clear.
    [[ "$(secret-tool lookup server Tolvary user "$demo_user:$url/:0" 2>/dev/null)" == "$app_password" ]] || {
        fail "the app password is not in the Secret Service under the account's key"
        return 1
    }
    echo "ok: the set-up stored the account, its folder syncing everything, and the app password in the keyring"
    no_password_on_disk || return 1

    two_way first || return 1

    quit_client || { fail "Tolvary --quit did not end the program with 0"; return 1; }
    echo "ok: --quit ends the program with 0"

    # A restart syncs again with what the set-up stored; nothing is set up anew.
    start_client
    two_way restarted || return 1
    [[ "$(grep -c '^[0-9]*\\url=' "$config")" == 1 ]] || { fail "the restart added an account"; return 1; }
    no_password_on_disk || return 1
    echo "ok: the demo run keeps the folder in two-way sync"

    # Left for the next start: a file in the demo folder and a folder added as in the settings.
    put_on_server "kept.txt" "kept" || { fail "curl could not put kept.txt"; return 1; }
    eventually "a file to keep reaches the folder" local_has kept.txt kept || return 1
    add_second_folder || return 1
    printf '%s %s\n' "$(inode "$folder/kept.txt")" "$(inode "$second/kept.txt")" >"$first_start"
}

# A second start on the kept profile: no set-up, the same account and folders, signing in with
# this start's app password, and nothing downloaded again.
kept_profile_checks() {
    [[ -f "$first_start" ]] || { fail "no first start left its files in $profile"; return 1; }
    [[ ! -e "$logs/setup.out" || "$logs/setup.out" -ot "$first_start" ]] || { fail "the second start ran the set-up again"; return 1; }
    [[ "$(grep -c '^[0-9]*\\url=' "$config")" == 1 ]] || { fail "the kept profile has not one account"; return 1; }
    grep -q "^0\\\\url=$url$" "$config" || { fail "the kept account is not at $url"; return 1; }
    grep -q "^0\\\\Folders\\\\.*\\\\localPath=$folder/$" "$config" || { fail "the demo folder is gone from $config"; return 1; }
    grep -q "^0\\\\Folders\\\\.*\\\\localPath=$second/$" "$config" || { fail "the added folder is gone from $config"; return 1; }
    local key
    for key in "$demo_user:$url/:0" "${demo_user}_app-password:$url/:0"; do
        local stored
        stored=$(secret-tool lookup server Tolvary user "$key" 2>/dev/null)
        [[ "$key" != *_app-password:* ]] || stored=$(printf '%s' "$stored" | base64 -d)
        [[ "$stored" == "$app_password" ]] || { fail "the keyring's $key is not this start's app password"; return 1; }
    done
    echo "ok: the second start kept the account, both folders and the keyring, with this start's app password"
    no_password_on_disk || return 1

    two_way second-start || return 1
    put_on_server "Second/new.txt" "new in second" || { fail "curl could not put Second/new.txt"; return 1; }
    eventually "the added folder still syncs" local_has_in "$second" new.txt "new in second" || return 1
    local kept_inodes
    read -r -a kept_inodes <"$first_start"
    [[ "$(inode "$folder/kept.txt")" == "${kept_inodes[0]}" && "$(inode "$second/kept.txt")" == "${kept_inodes[1]}" ]] || {
        fail "the second start downloaded the kept files again"
        return 1
    }
    echo "ok: the second start downloaded nothing it had"
}

case "${TOLVARY_E2E_START:-}:${kept_account:+kept}" in
second:kept | :kept) kept_profile_checks ;;
second:) fail "the second start made a new profile instead of going on with the first one's" ;;
*:kept) fail "the first start found a profile to go on with" ;;
*) demo_checks ;;
esac
