// Browser-login credentials: the access manager, the keychain chains and the migration from
// the older key layout.
#include "webflowcredentials.h"

#include "accessmanager.h"
#include "account.h"
#include "determineauthtypejob.h"
#include "halvanegui.h"
#include "webflowcredentialsdialog.h"
#include "keychainchunk.h"
#include "theme.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace HVC {

// Keeps a browser login usable: it adds the app password and client certificate to the account's
// requests, stores them in the keychain and opens a login window when the server rejects them.
// Reading and writing are chains of asynchronous jobs in the same order, client certificate, key,
// CA certificates one by one and the password last, each handler starting the next step. If no
// password is found, the read chain runs once more against the old key layout, and a hit there is
// written back at the current location before the old entries are deleted. Members such as
// _keychainMigration, _persistErrors and the CA write queue carry state between the steps.
Q_LOGGING_CATEGORY(lcWebFlowCredentials, "brevora.sync.credentials.webflow", QtInfoMsg)

namespace {
    // The suffixes are appended to the user name to form keychain entry names, and the CA suffix
    // also takes a slot number: user "anna" gives "anna_clientCaCertificatePEM0". Changing one
    // makes entries already stored under it unreachable.
    const QString userSettingKey = QStringLiteral("user");
    const QString clientCertificatePEMSuffix = QStringLiteral("_clientCertificatePEM");
    const QString clientKeyPEMSuffix = QStringLiteral("_clientKeyPEM");
    const QString clientCaCertificatePEMSuffix = QStringLiteral("_clientCaCertificatePEM");

} // namespace

// WebFlowAccessManager

WebFlowAccessManager::WebFlowAccessManager(const WebFlowCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

// Works on a copy of the request and adds secrets only when its URL belongs to the account's own
// server, so a request to another host passes through without password or client certificate.
QNetworkReply *WebFlowAccessManager::createRequest(
    QNetworkAccessManager::Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    const bool accountOrigin =
        _credentials && _credentials->_account && _credentials->_account->isAccountOrigin(req.url());

    // The header is sent up front rather than after a challenge. A request can opt out with
    // SkipCredentialsAttribute, and with no password loaded no header is added.
    if (accountOrigin && !req.attribute(SkipCredentialsAttribute).toBool()
        && !_credentials->_password.isEmpty()) {
        const QByteArray userPassword = _credentials->_user.toUtf8() + ':' + _credentials->_password.toUtf8();
        req.setRawHeader("Authorization", "Basic " + userPassword.toBase64());
    }

    // SkipCredentialsAttribute has no effect here: the client certificate belongs to the TLS
    // connection, not to the login. Certificate and key must both be present, as neither works
    // alone.
    if (accountOrigin && !_credentials->_clientSslKey.isNull()
        && !_credentials->_clientSslCertificate.isNull()) {
        auto sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_credentials->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_credentials->_clientSslKey);
        auto caCertificates = sslConfiguration.caCertificates();
        // Appended to the existing list, so the authorities already accepted for this request stay
        // accepted.
        caCertificates.append(_credentials->_clientSslCaCertificates);
        sslConfiguration.setCaCertificates(caCertificates);
        req.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, req, outgoingData);
}

// WebFlowCredentials

WebFlowCredentials::WebFlowCredentials() = default;

// For a login just completed: the password is already known, so the object is ready from the start
// and fetchFromKeychain() has nothing to read.
WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password,
    const QSslCertificate &certificate, const QSslKey &key, const QList<QSslCertificate> &caCertificates)
    : _user(user)
    , _password(password)
    , _clientSslKey(key)
    , _clientSslCertificate(certificate)
    , _clientSslCaCertificates(caCertificates)
    , _ready(true)
    , _credentialsValid(true)
{
}

WebFlowCredentials::~WebFlowCredentials()
{
    // The login window must not outlive the credentials its signals are handled by.
    releaseAskDialog(true);
}

void WebFlowCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    // A user name given to the constructor is kept; otherwise the one stored with the account is
    // loaded.
    if (_user.isEmpty())
        fetchUser();
}

// CredentialsFactory::create() matches this exact string. If the two differed, a stored account
// would come back with dummy credentials.
QString WebFlowCredentials::authType() const
{
    return QStringLiteral("webflow");
}

// Replaces _user with the name in the account's settings, so it needs an account and discards a
// name that was never persisted.
QString WebFlowCredentials::fetchUser()
{
    _user = _account->credentialSetting(userSettingKey).toString();
    return _user;
}

QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto *qnam = new WebFlowAccessManager(this);
    connect(
        qnam, &QNetworkAccessManager::authenticationRequired, this, &WebFlowCredentials::slotAuthentication);
    connect(qnam, &QNetworkAccessManager::finished, this, &WebFlowCredentials::slotFinished);
    return qnam;
}

void WebFlowCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    // One answer per success, and never to another server.
    if (!_ready || !_credentialsValid || !_account || !_account->isAccountOrigin(reply->url()))
        return;
    qCDebug(lcWebFlowCredentials) << "Requires authentication";
    authenticator->setUser(_user);
    authenticator->setPassword(_password);
    // Marks the password as tried. If the server challenges again before any request succeeds, the
    // authenticator is left empty and the request fails, instead of the same password being
    // offered over and over.
    _credentialsValid = false;
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    qCInfo(lcWebFlowCredentials) << "request finished" << urlForLog(reply->url(), reply->request())
                                 << "with request id" << reply->request().rawHeader("X-Request-ID");
    // Only a success from the account's own server proves the password; a reply from another host
    // says nothing about it.
    if (reply->error() != QNetworkReply::NoError || !_account || !_account->isAccountOrigin(reply->url()))
        return;
    _credentialsValid = true;
    _account->writeAppPasswordOnce(_password);
}

bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcWebFlowCredentials) << reply->error();
        qCWarning(lcWebFlowCredentials) << reply->errorString();
    }
    // Only an authentication error counts against the credentials. A time-out or a server error is
    // logged, but must not make the user log in again.
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

// First finds out which login flow the server offers, then opens the window for it. The outcome
// arrives in one of two slots, for credentials provided or for a cancelled login, and both emit
// asked().
void WebFlowCredentials::askFromUser()
{
    if (!_account) {
        // Deferred to the event loop, so the caller does not receive asked() while still inside
        // its own call.
        QTimer::singleShot(0, this, &AbstractCredentials::asked);
        return;
    }
    // One re-login at a time: a second rejection while the window is open only raises it.
    if (_askDialog) {
        halvaneGui::raiseDialog(_askDialog);
        return;
    }
    // Not a child of these credentials: the job holds the account, which owns them, so the job
    // may be the last holder and end the account (and the credentials) while it is deleted.
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis());
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        // Checked again because the answer comes later: two calls made before the first answer
        // start two jobs, and the second must not open another window.
        if (_askDialog || !_account)
            return;
        // Login flow v2 is used for anything but an explicit web view flow. Only the web view
        // needs a start address; an account under "/cloud" gets "/cloud/index.php/login/flow".
        const bool useFlow2 = type != DetermineAuthTypeJob::WebViewFlow;
        _askDialog = new WebFlowCredentialsDialog(_account, useFlow2);
        if (!useFlow2) {
            auto url = _account->url();
            url.setPath(
                url.path(QUrl::FullyDecoded) + QStringLiteral("/index.php/login/flow"), QUrl::DecodedMode);
            _askDialog->setUrl(url);
        }
        _askDialog->setInfo(
            tr("You have been logged out of your account %1 at %2. Please login again.")
                .arg(_account->prettyName(), _account->url().toDisplayString(QUrl::RemoveUserInfo)));
        connect(_askDialog, &WebFlowCredentialsDialog::urlCatched, this,
            &WebFlowCredentials::slotAskFromUserCredentialsProvided);
        connect(_askDialog, &WebFlowCredentialsDialog::onClose, this,
            &WebFlowCredentials::slotAskFromUserCancelled);
        _askDialog->show();
        halvaneGui::raiseDialog(_askDialog);
    });
    job->start();
    qCDebug(lcWebFlowCredentials) << "User needs to reauth!";
}

void WebFlowCredentials::slotAskFromUserCredentialsProvided(
    const QString &user, const QString &pass, const QString &host)
{
    Q_UNUSED(host)
    qCInfo(lcWebFlowCredentials) << "Obtained a new password";
    _user = user;
    _password = pass;
    _ready = true;
    _credentialsValid = true;
    // Only starts the keychain writes. asked() follows without waiting for them, since the new
    // password is already in memory; their outcome comes later through credentialsPersisted() or
    // persistFailed().
    persist();
    emit asked();
    releaseAskDialog(true);
}

void WebFlowCredentials::slotAskFromUserCancelled()
{
    qCDebug(lcWebFlowCredentials) << "User cancelled reauth!";
    emit asked();
    // The window is already closing by itself, so it is only released here, not closed again.
    releaseAskDialog(false);
}

void WebFlowCredentials::releaseAskDialog(bool close)
{
    WebFlowCredentialsDialog *dialog = _askDialog;
    // Cleared before the window closes, so anything that runs during the closing already finds no
    // window open.
    _askDialog = nullptr;
    if (!dialog)
        return;
    // The window of a finished login closes without counting as a cancel.
    dialog->disconnect(this);
    if (close)
        dialog->close();
    dialog->deleteLater();
}

// The old layout has no account id in the key, so an empty one is passed for it; the current
// layout includes the id.
QString WebFlowCredentials::passwordKey(bool oldLocation) const
{
    return keychainKey(_account->url().toString(), _user, oldLocation ? QString() : _account->id());
}

// Reading.

void WebFlowCredentials::fetchFromKeychain(const QString &appName)
{
    _wasFetched = true;
    _appName = appName;
    fetchUser();
    // Credentials that already hold a password skip the keychain, but still announce fetched() for
    // the caller that waits for it.
    if (ready()) {
        emit fetched();
        return;
    }
    qCInfo(lcWebFlowCredentials) << "Fetch from keychain!";
    fetchFromKeychainHelper();
}

// Starts the read chain, at the old location if _keychainMigration is set. It can run twice in one
// fetch, so its steps must cope with values left by the first pass.
void WebFlowCredentials::fetchFromKeychainHelper()
{
    auto *job = new KeychainChunk::ReadJob(_account, _user + clientCertificatePEMSuffix, _keychainMigration);
    job->setAppName(_appName);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCertPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    // Most logins need no client certificate, so a missing entry is normal and the chain goes on
    // in either case.
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const auto certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty())
            _clientSslCertificate = certificates.first();
    }
    auto *job = new KeychainChunk::ReadJob(_account, _user + clientKeyPEMSuffix, _keychainMigration);
    job->setAppName(_appName);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientKeyPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        // A key that cannot be parsed stays null, and createRequest() then leaves out the client
        // certificate as well.
        _clientSslKey = privateKeyFromPem(readJob->binaryData());
        if (_clientSslKey.isNull())
            qCWarning(lcWebFlowCredentials) << "Could not load SSL key into Qt!";
    } else if (readJob->error() != QKeychain::EntryNotFound) {
        qCWarning(lcWebFlowCredentials) << "Unable to read client key" << readJob->errorString();
    }
    // The list's size doubles as the next slot number, so it must be empty before the first read,
    // also on the second pass of a migration.
    _clientSslCaCertificates.clear();
    readSingleClientCaCertPEM();
}

// Reads one CA certificate per call: with two already in the list, the next entry is slot 2. The
// chain ends at the first slot without a usable certificate, or at the limit.
void WebFlowCredentials::readSingleClientCaCertPEM()
{
    const auto count = _clientSslCaCertificates.size();
    if (count >= maxCaCertificates) {
        qCWarning(lcWebFlowCredentials)
            << "Maximum client CA cert count exceeded while reading, ignoring after" << maxCaCertificates;
        readPassword();
        return;
    }
    auto *job = new KeychainChunk::ReadJob(
        _account, _user + clientCaCertificatePEMSuffix + QString::number(count), _keychainMigration);
    job->setAppName(_appName);
    connect(
        job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCaCertsPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const auto certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        // An entry that holds no certificate ends the list; reading it again would never end.
        if (!certificates.isEmpty()) {
            _clientSslCaCertificates.append(certificates.first());
            readSingleClientCaCertPEM();
            return;
        }
    }
    // A missing entry is the ordinary end of the list and is not logged. Any other failure is, but
    // it does not stop the password from being read.
    if (readJob->error() != QKeychain::EntryNotFound && readJob->error() != QKeychain::NoError) {
        qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot"
                                        << _clientSslCaCertificates.size() << readJob->errorString();
    }
    readPassword();
}

void WebFlowCredentials::readPassword()
{
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // With the fallback off, a system without a usable keychain gives an error instead of keeping
    // the password in plain text.
    job->setInsecureFallback(false);
    job->setKey(passwordKey(_keychainMigration));
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotReadPasswordJobDone);
    job->start();
}

void WebFlowCredentials::slotReadPasswordJobDone(QKeychain::Job *incomingJob)
{
    auto *job = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    // Only a missing entry leads to the old location; a locked or failing keychain does not. The
    // flag also limits this to one retry, because a miss on the second pass goes on to the result
    // below.
    if (job->error() == QKeychain::EntryNotFound && !_keychainMigration) {
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }
    if (_user.isEmpty())
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";

    if (job->error() == QKeychain::NoError) {
        _password = job->textData();
        _ready = true;
        _credentialsValid = true;
    } else {
        _ready = false;
    }
    // Emitted on failure too, so receivers must look at ready() to learn whether there is a
    // password.
    emit fetched();

    if (_keychainMigration && _ready) {
        // Written at the current location first; the old entries go only once that succeeded.
        _keychainMigration = false;
        _deleteOldEntriesAfterPersist = true;
        persist();
    }
    // Also reset when nothing was found, so the next fetch begins at the current location again.
    _keychainMigration = false;
}

// Writing.

void WebFlowCredentials::persist()
{
    // The user name is part of each entry's name, so nothing can be stored without one.
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "_user is unset, nothing to persist ...";
        emit persistFailed({tr("There is no user name to store the password under.")});
        return;
    }
    // The name goes into the account's settings, because fetchUser() needs it before any keychain
    // entry can be looked up.
    _account->setCredentialSetting(userSettingKey, _user);
    // Failures of this run are collected here and reported together at the end.
    _persistErrors.clear();

    if (_clientSslCertificate.isNull()) {
        writeClientKeyPEM();
        return;
    }
    auto *job = new KeychainChunk::WriteJob(
        _account, _user + clientCertificatePEMSuffix, _clientSslCertificate.toPem());
    connect(job, &KeychainChunk::WriteJob::finished, this, [this](KeychainChunk::WriteJob *done) {
        // A failed write is noted and the chain goes on, so a certificate that cannot be stored
        // does not cost the user the password as well.
        recordWriteResult(
            done->error() != QKeychain::NoError, QStringLiteral("client certificate"), done->errorString());
        writeClientKeyPEM();
    });
    job->start();
}

void WebFlowCredentials::writeClientKeyPEM()
{
    // A working copy that the next step uses up, while the original list stays complete for
    // requests. It is filled before the key check because both branches lead to the CA
    // certificates.
    _clientCaCertificatesWriteQueue = _clientSslCaCertificates;
    if (_clientSslKey.isNull()) {
        writeSingleClientCaCertPEM();
        return;
    }
    auto *job = new KeychainChunk::WriteJob(_account, _user + clientKeyPEMSuffix, _clientSslKey.toPem());
    connect(job, &KeychainChunk::WriteJob::finished, this, [this](KeychainChunk::WriteJob *done) {
        recordWriteResult(
            done->error() != QKeychain::NoError, QStringLiteral("client key"), done->errorString());
        writeSingleClientCaCertPEM();
    });
    job->start();
}

void WebFlowCredentials::writeSingleClientCaCertPEM()
{
    if (_clientCaCertificatesWriteQueue.isEmpty()) {
        writePassword();
        return;
    }
    // The slot number comes from how much of the queue is gone, so it must be worked out before
    // takeFirst(): with three certificates, queue lengths 3, 2 and 1 give slots 0, 1 and 2.
    // Reading counts up from 0 the same way.
    const auto index = _clientSslCaCertificates.size() - _clientCaCertificatesWriteQueue.size();
    const auto certificate = _clientCaCertificatesWriteQueue.takeFirst();
    // Reading stops at the same limit, so a certificate stored beyond it would never be loaded.
    if (index >= maxCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while writing slot" << index
                                        << "cutting off after" << maxCaCertificates << "certs";
        _clientCaCertificatesWriteQueue.clear();
        writePassword();
        return;
    }
    auto *job = new KeychainChunk::WriteJob(
        _account, _user + clientCaCertificatePEMSuffix + QString::number(index), certificate.toPem());
    connect(job, &KeychainChunk::WriteJob::finished, this, [this](KeychainChunk::WriteJob *done) {
        if (done->error() != QKeychain::NoError)
            qCWarning(lcWebFlowCredentials) << "Error while writing client CA cert" << done->errorString();
        recordWriteResult(
            done->error() != QKeychain::NoError, QStringLiteral("CA certificate"), done->errorString());
        writeSingleClientCaCertPEM();
    });
    job->start();
}

void WebFlowCredentials::writePassword()
{
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    // The new location is used even for a password that was read from the old one.
    job->setKey(passwordKey(false));
    job->setTextData(_password);
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotWriteJobDone);
    job->start();
}

void WebFlowCredentials::recordWriteResult(bool failed, const QString &what, const QString &errorString)
{
    if (failed)
        _persistErrors.append(tr("The %1 could not be stored in the keychain: %2").arg(what, errorString));
}

// The end of the write chain, where one signal sums up the run: persistFailed() with all collected
// errors, or credentialsPersisted().
void WebFlowCredentials::slotWriteJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcWebFlowCredentials) << "Error while writing password" << incomingJob->errorString();
        recordWriteResult(true, QStringLiteral("password"), incomingJob->errorString());
    }
    // Both members are reset before any signal goes out, so a persist() started by a receiver
    // begins clean. After an error the migration flag is dropped too, and the old entries stay as
    // the only complete copy.
    const auto errors = std::exchange(_persistErrors, {});
    const bool migrated = std::exchange(_deleteOldEntriesAfterPersist, false);
    if (!errors.isEmpty()) {
        emit persistFailed(errors);
        return;
    }
    if (migrated) {
        deleteKeychainEntries(true, true);
        qCInfo(lcWebFlowCredentials) << "Migrated old keychain entries";
    }
    emit credentialsPersisted();
}

// Forgetting.

void WebFlowCredentials::invalidateToken()
{
    // Drops the session as well as the password: a cookie left in the jar could keep requests
    // logged in.
    if (!_account)
        return;
    _account->clearCookieJar();
    // Runs from the event loop, because the caller may itself be handling a reply of the manager
    // concerned. With the account as context, the call is dropped if the account is deleted first.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

// An ordinary logout keeps the client certificate for the next login; it is removed as well only
// when a remote wipe was requested.
void WebFlowCredentials::forgetSensitiveData()
{
    forget(_account && _account->isRemoteWipeRequested());
}

void WebFlowCredentials::forgetSensitiveDataAndCertificates()
{
    forget(true);
}

void WebFlowCredentials::forget(bool withCertificates)
{
    _password.clear();
    _ready = false;
    if (!_account)
        return;
    // The name is loaded again because the entry to delete is found under the stored user name, so
    // this must come before passwordKey().
    fetchUser();
    _account->deleteAppPassword();

    const auto key = passwordKey(false);
    if (key.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }
    // No parent: the credentials may go before the keychain answers (a removed account), and a
    // job deleted mid-flight leaves the backend calling back into freed memory.
    auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();

    invalidateToken();
    deleteKeychainEntries(false, withCertificates);
}

// Starts the deletions without waiting for them or looking at their results. The flag selects the
// layout: slotWriteJobDone() clears the old one after a migration, forget() the current one.
void WebFlowCredentials::deleteKeychainEntries(bool oldKeychainEntries, bool withCertificates)
{
    // Without a parent like the job above; each reads the account only in start().
    const auto startDelete = [this, oldKeychainEntries](const QString &entry) {
        (new KeychainChunk::DeleteJob(_account, entry, oldKeychainEntries))->start();
    };
    startDelete(_user);
    if (!withCertificates)
        return;
    // These names must match those used by persist() and the steps after it, or entries would stay
    // in the keychain.
    startDelete(_user + clientKeyPEMSuffix);
    startDelete(_user + clientCertificatePEMSuffix);
    // Every slot: a list read short (or not read at all) must not leave entries behind.
    for (int i = 0; i < maxCaCertificates; ++i)
        startDelete(_user + clientCaCertificatePEMSuffix + QString::number(i));
}

} // namespace HVC
