// Makes the credentials object for an authentication type stored with an account.
#pragma once

#include <QString>

namespace HVC {

class AbstractCredentials;

namespace CredentialsFactory {
    // "http" and "" give password credentials, "webflow" browser-login credentials, "dummy" and
    // anything else (with a warning) dummy credentials. Exact, case-sensitive. The caller owns
    // the result, as a rule handing it to Account::setCredentials.
    AbstractCredentials *create(const QString &type);
} // namespace CredentialsFactory

} // namespace HVC
