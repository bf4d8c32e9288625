// The interface every way of authenticating an account implements, and the keys of the
// account-bound keychain entries.
#pragma once

#include "tolvarysynclib.h"

#include <QObject>
#include <QSslKey>

class QNetworkAccessManager;
class QNetworkReply;

namespace HVC {

class AbstractNetworkJob;
class Account;

// Owned by its Account, created without a parent, bound to one account for its whole life.
// Main thread only.
class TOLVARYSYNC_EXPORT AbstractCredentials : public QObject
{
    Q_OBJECT
public:
    AbstractCredentials();

    // Binds the credentials to their account; a second call is a programming error (aborts).
    virtual void setAccount(Account *account);

    // The type name that prefixes every credential setting of the account ("http", "dummy").
    [[nodiscard]] virtual QString authType() const = 0;
    [[nodiscard]] virtual QString user() const = 0;
    [[nodiscard]] virtual QString password() const = 0;
    // A new access manager, owned by the caller, that adds these credentials to its requests.
    [[nodiscard]] virtual QNetworkAccessManager *createQNAM() const = 0;
    // Complete enough to send requests.
    [[nodiscard]] virtual bool ready() const = 0;
    // Loads what is stored and ends with exactly one fetched(), also when nothing was found.
    virtual void fetchFromKeychain(const QString &appName = QString()) = 0;
    // Asks the user and ends with asked(), also when the user cancels.
    virtual void askFromUser() = 0;
    // False when the failed reply shows that the server rejected these credentials.
    [[nodiscard]] virtual bool stillValid(QNetworkReply *reply) = 0;
    // Stores the credentials in the keychain. The kinds that keep a secret end it with exactly
    // one of credentialsPersisted() and persistFailed(), maybe before it returns.
    virtual void persist() = 0;
    // Forgets the secret here and in the keychain, so the user is asked again.
    virtual void invalidateToken() = 0;
    // invalidateToken() and every other secret held in memory (sign-out).
    virtual void forgetSensitiveData() = 0;
    // Called when a job's reply failed; true when the credentials restarted the job themselves.
    virtual bool retryIfNeeded(AbstractNetworkJob *job);

    [[nodiscard]] bool wasFetched() const { return _wasFetched; }

    // The key of an account-bound keychain entry: user, ":", the url with a trailing "/", and
    // ":" plus the account id when there is one. A null key (with a warning) when the url or
    // the user is empty. The application name is accepted for callers and never changes the key.
    [[nodiscard]] static QString keychainKey(const QString &url, const QString &user,
        const QString &accountId, const QString &appName = QString());
    // A client key kept as PEM without pass phrase, tried as RSA, DSA and elliptic curve; null
    // when none fits.
    [[nodiscard]] static QSslKey privateKeyFromPem(const QByteArray &pem);

signals:
    void fetched();
    void asked();
    void credentialsPersisted();
    // The keychain did not store everything of the last persist(); the texts say what and why.
    void persistFailed(const QStringList &errors);

protected:
    Account *_account = nullptr;
    bool _wasFetched = false;
};

} // namespace HVC
