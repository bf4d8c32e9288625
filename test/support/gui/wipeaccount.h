// A test server that can order a remote wipe, and an account of the registry logged in with an
// app password that the keychain holds, as a finished set-up leaves it.
#pragma once

#include "account.h"
#include "fileserver.h"

namespace HVC {
class AccountState;
namespace TestServer {
    class RemoteWipeHandler;
}
} // namespace HVC

namespace TestSupport {

// The server has the user "alice" (password "secret") and the wipe endpoints; start() is the
// test's. Main thread only.
struct WipeServer
{
    WipeServer();

    HVC::TestServer::FileServer server;
    // Owned by the server.
    HVC::TestServer::RemoteWipeHandler *wipe = nullptr;
};

// The keychain key under which the account keeps alice's app password.
QString appPasswordKey(const HVC::AccountPtr &account);

// Saved with its credentials, the app password written to the keychain (none when empty); its
// state starts its first connection check at once.
HVC::AccountState *addWipeableAccount(HVC::TestServer::FileServer &server, const QString &appPassword);

// Whether the account registry still holds the account.
bool isRegistered(const HVC::AccountPtr &account);

} // namespace TestSupport
