// Where an account may follow its server when a reply says the server moved.
#pragma once

#include "tolvarysynclib.h"

#include <QString>
#include <QUrl>

namespace HVC {

// The account's credentials go wherever its URL points, so a move never leaves https, and an
// account that speaks plain http never follows its server to another host, where nothing
// vouches for the new one.
enum class ServerMoveKind {
    // The authenticated check of a set-up: a permanent redirect on the same origin, or from
    // http to https on the same host.
    AuthenticatedRedirect,
    // The status document of the server probe and the connection check: the same, or a
    // permanent move to another host when both ends are https.
    StatusDocument,
};

// Empty when an account at `from` may move to `to` on a redirect with this HTTP status;
// otherwise why not, for the user.
TOLVARYSYNC_EXPORT QString serverMoveRefusal(
    const QUrl &from, const QUrl &to, int httpStatus, ServerMoveKind kind);

TOLVARYSYNC_EXPORT bool isPermanentRedirect(int httpStatus);

} // namespace HVC
