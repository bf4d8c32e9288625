// An account on the test server with its encryption app, for tests of the encryption identity:
// keychain entries of the identity (the session's real Secret Service), planted identities and
// a scripted mnemonic prompt.
#pragma once

#include "account.h"
#include "clientsideencryption.h"
#include "ocsencryptionhandler.h"
#include "serveraccount.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace TestSupport {

// Owns a ServerAccount (user alice, account id "0") whose server runs the encryption app at API
// 2.0; the account may generate keys and ask for the mnemonic. The prompt answers from
// `answers` (a null string cancels; none left cancels too) and records the previous entry it was
// shown. Removes the identity's keychain entries of every account it made, before and after.
class EncryptionServerAccount
{
public:
    EncryptionServerAccount();
    ~EncryptionServerAccount();
    EncryptionServerAccount(const EncryptionServerAccount &) = delete;
    EncryptionServerAccount &operator=(const EncryptionServerAccount &) = delete;

    [[nodiscard]] bool isValid() const { return _fixture->isValid(); }
    HVC::TestServer::FileServer &server() { return _fixture->server(); }
    HVC::TestServer::OcsEncryptionHandler &api() { return *_api; }
    HVC::AccountPtr account() const { return _fixture->account(); }
    HVC::ClientSideEncryption &identity() const { return *account()->e2e(); }

    // Another device of the same user: a new account (id "1", ...) on the same server.
    HVC::AccountPtr addProfile();

    // The key of an entry of the identity: "alice" + suffix + ":" + URL + "/:" + account id.
    [[nodiscard]] QString keychainKey(const QString &suffix, const HVC::AccountPtr &account = {}) const;
    [[nodiscard]] std::optional<QByteArray> entry(
        const QString &suffix, const HVC::AccountPtr &account = {}) const;
    bool writeEntry(const QString &suffix, const QByteArray &data, const HVC::AccountPtr &account = {});

    // Alice's certificate and key from test/data/encryption, in the keychain and (unless told
    // otherwise) on the server, with this mnemonic.
    void plantIdentity(const QString &mnemonic, bool onServer = true);

    // Runs identity.initialize(nullptr) and waits for its end; the argument of its one
    // initializationFinished, or nothing when none or several came.
    std::optional<bool> runSetup(const HVC::AccountPtr &account = {}, int timeoutMs = 60000);

    QStringList answers;
    [[nodiscard]] QStringList promptsShown() const { return _promptsShown; }

private:
    void removeEntries();

    std::unique_ptr<ServerAccount> _fixture;
    HVC::TestServer::OcsEncryptionHandler *_api = nullptr;
    QList<HVC::AccountPtr> _profiles;
    QStringList _promptsShown;
};

} // namespace TestSupport
