// The user's private folder for the program's local sockets (the single-instance channel and the
// file manager's socket): where it lies, how it is made private, and the removal of a dead socket.
#pragma once

#include <QString>

namespace HVC {
namespace PrivateSocketFolder {

    // "$XDG_RUNTIME_DIR/tolvary" when that is absolute and a socket name of up to two bytes fits
    // the 107 bytes of a socket address there, else "~/.tolvary". The same for every process of
    // the user.
    QString path();

    // Creates the folder (0700) or checks the one that is there: a real directory of this user,
    // which is then closed to everybody else. False, with a warning, for anything else.
    bool ensurePrivate();

    // Whether something listens at the socket path: a plain connect, which a listening socket
    // takes at once and a dead one refuses.
    bool socketIsLive(const QString &socketPath);

    // Frees the path for a new socket: nothing there, or a socket of this user that nobody
    // listens on any more, which is removed. Anything else stays and the path is not free.
    bool freeStaleSocket(const QString &socketPath);

} // namespace PrivateSocketFolder
} // namespace HVC
