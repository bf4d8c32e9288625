// Where an account's store of its encrypted folders' trust lies (Account::e2eeTrustStore), and
// how it follows the account when the server moves.
#pragma once

#include "tolvarysynclib.h"

#include <QString>
#include <QUrl>

namespace HVC {

class Account;

// The server's address as the store is found by: scheme and host in lower case, no default
// port, no user information, query or fragment, the path without doubled slashes, dot segments
// or a trailing slash, its escapes as the address has them. Another host name for the same
// machine stays another server.
TOLVARYSYNC_EXPORT QString normalisedServerAddress(const QUrl &url);

// The store's file name for the user at the server, in a configuration directory.
TOLVARYSYNC_EXPORT QString e2eeTrustStoreFileName(const QString &user, const QUrl &url);

// The server moved for good (a permanent redirect of its status document): the account takes the
// new address, and its store goes along to the new name, unless a store stands there already or
// the old one is open elsewhere in the process. Main thread only.
TOLVARYSYNC_EXPORT void followServerMove(Account &account, const QUrl &url);

} // namespace HVC
