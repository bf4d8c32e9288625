// Credentials interface and keychain keys.
#include "abstractcredentials.h"

#include "asserts.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcCredentials, "brevora.sync.credentials", QtInfoMsg)

AbstractCredentials::AbstractCredentials() = default;

void AbstractCredentials::setAccount(Account *account)
{
    ENFORCE(!_account, "should only setAccount once");
    _account = account;
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    return false;
}

QString AbstractCredentials::keychainKey(
    const QString &url, const QString &user, const QString &accountId, const QString &appName)
{
    Q_UNUSED(appName)
    QString u(url);
    if (u.isEmpty()) {
        qCWarning(lcCredentials) << "Empty url in keyChain, error!";
        return {};
    }
    if (user.isEmpty()) {
        qCWarning(lcCredentials) << "Error: User is empty!";
        return {};
    }

    if (!u.endsWith(QLatin1Char('/')))
        u.append(QLatin1Char('/'));

    QString key = user + QLatin1Char(':') + u;
    if (!accountId.isEmpty())
        key += QLatin1Char(':') + accountId;
    return key;
}

QSslKey AbstractCredentials::privateKeyFromPem(const QByteArray &pem)
{
    for (const auto algorithm : {QSsl::Rsa, QSsl::Dsa, QSsl::Ec}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}

} // namespace HVC
