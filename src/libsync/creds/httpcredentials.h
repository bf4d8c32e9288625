// Credentials of a user name and password sent as HTTP Basic authorization, with an optional TLS
// client certificate; the secrets live in the system keychain.
#pragma once

#include "abstractcredentials.h"
#include "accessmanager.h"
#include "tolvarysynclib.h"

#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

class QAuthenticator;

namespace QKeychain {
class Job;
class ReadPasswordJob;
} // namespace QKeychain

namespace HVC {

class HttpCredentials;

// The access manager the HTTP credentials build for their account. It adds the Basic header and
// the client certificate to requests for the account's own server (scheme, host and port) only;
// a request elsewhere goes out as if it skipped credentials, and without the certificate. Takes
// nothing once the credentials are gone. Main thread only.
class TOLVARYSYNC_EXPORT HttpCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    explicit HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
        QIODevice *outgoingData = nullptr) override;

private:
    QPointer<const HttpCredentials> _credentials;
};

// Keeps the user name and the encrypted PKCS#12 bundle in the account's credential settings, the
// password and the bundle's password in the keychain (service Theme::appName(), entries named by
// AbstractCredentials::keychainKey from the user name plus a suffix). Entries found only at the
// older location (no account id) are moved; an old entry is deleted only once its replacement was
// written. The secret never reaches the configuration file or a log.
//
// Keychain work is a chain of asynchronous QtKeychain jobs, one at a time. Abstract: the program
// adds askFromUser(). Owned by its account; main thread only.
class TOLVARYSYNC_EXPORT HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class HttpCredentialsAccessManager;

public:
    HttpCredentials();
    // Credentials from user input: ready at once. The bundle (may be empty) is unpacked now and
    // kept until persist() stores it.
    HttpCredentials(const QString &user, const QString &password,
        const QByteArray &clientCertBundle = QByteArray(),
        const QByteArray &clientCertPassword = QByteArray());

    void setAccount(Account *account) override;
    [[nodiscard]] QString authType() const override;
    [[nodiscard]] QString user() const override;
    [[nodiscard]] QString password() const override;
    [[nodiscard]] QNetworkAccessManager *createQNAM() const override;
    [[nodiscard]] bool ready() const override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    [[nodiscard]] bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
    bool retryIfNeeded(AbstractNetworkJob *job) override;
    // Whether the server certificate is trusted without asking; never here.
    virtual bool sslIsTrusted() { return false; }

    // Reads the user name from the account's credential setting "user" and returns it.
    QString fetchUser();
    // Unpacks the held PKCS#12 bundle into key and certificate; an empty bundle is success.
    bool unpackClientCertBundle();

protected:
    void fetchFromKeychainHelper();
    // Never: a failed read of the bundle password or certificate does not wait for the keychain.
    bool keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *job);

    QString _user;
    QString _password;
    // What invalidateToken() last cleared; the password dialog offers it.
    QString _previousPassword;
    // The keychain's error text of the last failed password read; empty when it was just missing.
    QString _fetchErrorString;
    bool _ready = false;
    // Held only until unpacked or persisted.
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    // Reading the older location during this fetch.
    bool _keychainMigration = false;

private slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);

    void slotReadClientCertPasswordJobDone(QKeychain::Job *job);
    void slotReadClientCertPEMJobDone(QKeychain::Job *job);
    void slotReadClientKeyPEMJobDone(QKeychain::Job *job);
    void slotReadPasswordFromKeychain();
    void slotReadJobDone(QKeychain::Job *job);

    void slotWriteClientCertPasswordJobDone(QKeychain::Job *job);
    void slotWriteClientCertPEMJobDone(QKeychain::Job *job);
    void slotWriteClientKeyPEMJobDone(QKeychain::Job *job);
    void slotWritePasswordToKeychain();
    void slotWriteJobDone(QKeychain::Job *job);

private:
    // The key of the entry named by the user name plus the suffix; the older location has no id.
    QString entryKey(const QString &suffix, bool olderLocation = false) const;
    // Starts a read, write or delete at that key, reporting to the slot (none for a delete).
    void startRead(
        const QString &suffix, bool olderLocation, void (HttpCredentials::*done)(QKeychain::Job *));
    void startWrite(
        const QString &suffix, const QByteArray &data, void (HttpCredentials::*done)(QKeychain::Job *));
    void startDelete(const QString &suffix, bool olderLocation);
    // After a write of the migrating persist succeeded, removes the entry it replaces.
    void deleteReplacedEntry(QKeychain::Job *writeJob, const QString &suffix);
    // Notes a failed write of the running persist(), for its end.
    void recordWriteFailure(QKeychain::Job *job, const QString &what);

    // Set for the persist() that completes a migration: each old entry is deleted once its
    // replacement is written, and only then.
    bool _deleteReplacedEntries = false;
    // What the running persist() could not store; reported at its end.
    QStringList _persistErrors;
};

} // namespace HVC
