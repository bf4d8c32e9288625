// Accounts that the test server can order wiped.
#include "wipeaccount.h"

#include "abstractcredentials.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "keychainentries.h"
#include "remotewipehandler.h"
#include "webflowcredentials.h"

#include <algorithm>

namespace TestSupport {

// Sets up a server with a user and a wipe handler, and registers accounts on it that log in with
// an app password. addWipeableAccount() saves the account and stores the password under the key
// from appPasswordKey(), and isRegistered() later tells whether the account has left the registry.
WipeServer::WipeServer()
{
    server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    auto handler = std::make_unique<HVC::TestServer::RemoteWipeHandler>();
    wipe = handler.get();
    server.addHandler(std::move(handler));
}

QString appPasswordKey(const HVC::AccountPtr &account)
{
    return HVC::AbstractCredentials::keychainKey(
        account->url().toString(), QStringLiteral("alice_app-password"), account->id());
}

HVC::AccountState *addWipeableAccount(HVC::TestServer::FileServer &server, const QString &appPassword)
{
    auto account = HVC::AccountManager::createAccount();
    // Read once here, so the server must already have its final address; the keychain key is built
    // from this URL as well.
    account->setUrl(server.url());
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new HVC::WebFlowCredentials(QStringLiteral("alice"), appPassword));
    auto *state = HVC::AccountManager::instance()->addAccount(account);
    // Saved with its credentials, so that the removal knows what to forget.
    HVC::AccountManager::instance()->save(true);
    if (!appPassword.isEmpty())
        writeKeychainEntry(appPasswordKey(account), appPassword.toUtf8());
    return state;
}

bool isRegistered(const HVC::AccountPtr &account)
{
    const auto states = HVC::AccountManager::instance()->accounts();
    // Compares the account pointers, so another account with the same URL and user does not match.
    return std::any_of(states.cbegin(), states.cend(),
        [&](const HVC::AccountStatePtr &state) { return state->account() == account; });
}

} // namespace TestSupport
