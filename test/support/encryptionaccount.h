// Accounts with a software encryption identity of a test user of test/data/encryption (its
// mnemonic, key and certificate), and the server's encryption API version set in their
// capabilities, for the tests of encrypted folders.
#pragma once

#include "account.h"

#include <QString>

namespace TestSupport {

// The mnemonic every test identity carries.
QString testMnemonic();

// Gives the account the identity of name ("alice", "bob") and makes name its DAV user.
void installEncryptionIdentity(const HVC::AccountPtr &account, const QString &name);
// Capabilities holding only end-to-end encryption, enabled at this API version ("2.0", "1.2").
void setEncryptionApiVersion(const HVC::AccountPtr &account, const QString &apiVersion);

// An account without server, with both of the above.
HVC::AccountPtr makeEncryptionAccount(const QString &name, const QString &apiVersion = QStringLiteral("2.0"));

} // namespace TestSupport
