// Credentials of an account that logged in through the browser: the user name and the app
// password the server issued, with an optional client certificate, key and CA certificates,
// kept in the system keychain.
#pragma once

#include "abstractcredentials.h"
#include "accessmanager.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

class QAuthenticator;

namespace QKeychain {
class Job;
}

namespace HVC {

class WebFlowCredentials;
class WebFlowCredentialsDialog;

namespace KeychainChunk {
    class ReadJob;
    class WriteJob;
} // namespace KeychainChunk

// The access manager of a browser-login account. The Basic header with the app password and the
// client certificate go only to the account's own scheme, host and port; a request elsewhere (a
// redirect to another server included) carries neither. Adds nothing once the credentials are
// gone. Owned by the account; main thread only.
class WebFlowAccessManager : public AccessManager
{
    Q_OBJECT
public:
    explicit WebFlowAccessManager(const WebFlowCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
        QIODevice *outgoingData = nullptr) override;

private:
    QPointer<const WebFlowCredentials> _credentials;
};

// Owned by its account. Keychain entries (service Theme::appName(), keys from
// AbstractCredentials::keychainKey): the app password under the user name, the certificate,
// key and up to 10 CA certificates under the user name plus "_clientCertificatePEM",
// "_clientKeyPEM" and "_clientCaCertificatePEM" 0 to 9. Entries found only at the older
// location (no account id) are moved, and the old ones deleted once the new ones are written.
//
// Every keychain chain runs one job at a time. No keychain job has a parent: one that is still
// running when the credentials go (a removed account, a wizard closed or a login replaced while
// it is stored) runs to its end and deletes itself, and its answer then reaches nobody; a job
// deleted mid-flight leaves the keychain backend calling back into freed memory. persist() ends with exactly one of
// credentialsPersisted() (everything written) and persistFailed() (something was not stored):
// nobody may claim a stored password that is not there. askFromUser() opens the re-login window
// (one at a time) and ends with exactly one asked(). Main thread only; no secret is logged.
class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class WebFlowAccessManager;

public:
    static constexpr int maxCaCertificates = 10;

    WebFlowCredentials();
    WebFlowCredentials(const QString &user, const QString &password,
        const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey(),
        const QList<QSslCertificate> &caCertificates = {});
    ~WebFlowCredentials() override;

    void setAccount(Account *account) override;
    [[nodiscard]] QString authType() const override;
    [[nodiscard]] QString user() const override { return _user; }
    [[nodiscard]] QString password() const override { return _password; }
    [[nodiscard]] QNetworkAccessManager *createQNAM() const override;
    [[nodiscard]] bool ready() const override { return _ready; }
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override;
    [[nodiscard]] bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    // Sign-out: the password goes, the client certificate stays (unless a remote wipe asked).
    void forgetSensitiveData() override;
    // Account removal: the password and every certificate, key and CA entry go.
    void forgetSensitiveDataAndCertificates();

    // The account's credential setting "user".
    QString fetchUser();

    [[nodiscard]] QSslCertificate clientCertificate() const { return _clientSslCertificate; }
    [[nodiscard]] QSslKey clientKey() const { return _clientSslKey; }
    [[nodiscard]] QList<QSslCertificate> caCertificates() const { return _clientSslCaCertificates; }

private slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);
    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &host);
    void slotAskFromUserCancelled();

private:
    // Reading, one step after another.
    void fetchFromKeychainHelper();
    void slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *readJob);
    void slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *readJob);
    void readSingleClientCaCertPEM();
    void slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *readJob);
    void readPassword();
    void slotReadPasswordJobDone(QKeychain::Job *incomingJob);

    // Writing, one step after another.
    void writeClientKeyPEM();
    void writeSingleClientCaCertPEM();
    void writePassword();
    void recordWriteResult(bool failed, const QString &what, const QString &errorString);
    void slotWriteJobDone(QKeychain::Job *incomingJob);

    // Forgets the re-login window (released later); `close` shuts it without a cancel.
    void releaseAskDialog(bool close);
    void forget(bool withCertificates);
    // Deletes the password entry and, when asked, the certificate entries; the flag selects
    // the older location.
    void deleteKeychainEntries(bool oldKeychainEntries, bool withCertificates);
    [[nodiscard]] QString passwordKey(bool oldLocation) const;

    QList<QSslCertificate> _clientCaCertificatesWriteQueue;
    QString _user;
    QString _password;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;
    bool _ready = false;
    bool _credentialsValid = false;
    bool _keychainMigration = false;
    QString _appName;
    // What went wrong in the persist() that runs; reported at its end.
    QStringList _persistErrors;
    // Set when the persist() that runs completes a migration: the old entries go once it stored all.
    bool _deleteOldEntriesAfterPersist = false;
    // The re-login window while it is shown; no parent, released by these credentials.
    QPointer<WebFlowCredentialsDialog> _askDialog;
};

} // namespace HVC
