#!/usr/bin/env bash
# Installs every Debian 12 package Tolvary needs to build, run and test. Does nothing when all
# of them are present, so repeated runs are fast. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config ccache git
    # nm, which the path-act symbol check runs over the build's object files
    binutils
    # Qt 6 and the libraries Tolvary links
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-websockets-dev qt6-5compat-dev
    # lrelease, which builds the program's translation catalogue
    qt6-l10n-tools
    libqt6sql6-sqlite qtkeychain-qt6-dev
    # the tray's QML engine and the QML modules its windows import
    qt6-declarative-dev libqt6quicktest6 qml6-module-qtqml qml6-module-qtquick qml6-module-qtquick-controls
    qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates
    qml6-module-qtquick-dialogs qml6-module-qt-labs-platform qml6-module-qtqml-workerscript
    qml6-module-qt5compat-graphicaleffects qml6-module-qttest
    # the incoming-call window rings through the multimedia module's sound effect
    qml6-module-qtmultimedia
    # the embedded login page (TOLVARY_EMBEDDED_LOGIN)
    qt6-webengine-dev
    libsqlite3-dev libssl-dev libp11-dev zlib1g-dev libzip-dev
    # the tray window asks the X server whether anything composites it
    libxcb1-dev
    # tests: a real Secret Service, a display-less platform, the WebDAV suite, reference tools
    dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth litmus openssl sqlite3 ca-certificates
    # a window manager on a private display, for the tests of how windows stack
    openbox
    # independent implementations the encryption tests check against (and gzip for its streams)
    python3 python3-cryptography python3-mnemonic gzip
    # hardware-token tests: a software PKCS#11 token and the tool that writes objects to it
    softhsm2 opensc
    # refused-permission tests: capsh runs a step without root's override capabilities
    libcap2-bin
    # a stock Apache (mod_dav, mod_deflate, mod_brotli): the test server's benchmark takes it as
    # its floor, with curl as the client, and the download tests sync against it. The binary
    # package only, so that no web server is set up or started on the machine.
    curl apache2-bin
    # the folder watcher's benchmark: inotifywait as its floor
    inotify-tools
    # the sync benchmark: rclone, a user's alternative client, beside curl
    rclone
    # the file manager socket's shell check
    socat
    # the emoji picker and the status page draw colour emoji
    fonts-noto-color-emoji
    # opening a file or folder from the program (edit locally, a conflict's versions, the tray's
    # folder button): xdg-open, which tells a file's type with file where no desktop does
    xdg-utils file
    # the fuzz target
    clang libclang-rt-14-dev
    # the layout check (scripts/check-format.sh)
    clang-format-14
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
