// HTTP Basic credentials: the keychain read and write chains, the legacy-location migration, and
// the access manager that attaches user, password and client certificate to requests.
#include "httpcredentials.h"

#include "abstractnetworkjob.h"
#include "accessmanager.h"
#include "account.h"
#include "asserts.h"
#include "configfile.h"
#include "theme.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSettings>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <utility>

namespace HVC {

Q_LOGGING_CATEGORY(lcHttpCredentials, "brevora.sync.credentials.http", QtInfoMsg)

namespace {
    const QString userSettingKey = QStringLiteral("user");
    const QString clientCertBundleSettingKey = QStringLiteral("clientCertPkcs12");
    const QString clientCertPasswordSuffix = QStringLiteral("_clientCertPassword");
    const QString clientCertificatePEMSuffix = QStringLiteral("_clientCertificatePEM");
    const QString clientKeyPEMSuffix = QStringLiteral("_clientKeyPEM");
    // Set by slotAuthentication on a reply the server refused although the password was known.
    constexpr char authenticationFailedC[] = "halvane-authentication-failed";
    constexpr char needRetryC[] = "halvane-need-retry";

    // The job owns the settings object. With the plain-text fallback off QtKeychain never writes
    // a secret there.
    void addSettingsToJob(QKeychain::Job *job)
    {
        auto settings = ConfigFile::settingsWithGroup(Theme::instance()->appName());
        settings->setParent(job);
        job->setSettings(settings.release());
    }

    QByteArray readJobData(QKeychain::Job *job)
    {
        const auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(job);
        return readJob ? readJob->binaryData() : QByteArray();
    }

} // namespace

// HttpCredentialsAccessManager

HttpCredentialsAccessManager::HttpCredentialsAccessManager(
    const HttpCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

QNetworkReply *HttpCredentialsAccessManager::createRequest(
    QNetworkAccessManager::Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    // Nothing of the account goes to another server, whoever built the request.
    const bool accountOrigin =
        _credentials && _credentials->_account && _credentials->_account->isAccountOrigin(req.url());

    if (accountOrigin && !req.attribute(SkipCredentialsAttribute).toBool()) {
        if (!_credentials->password().isEmpty()) {
            const QByteArray userPassword =
                _credentials->user().toUtf8() + ':' + _credentials->password().toUtf8();
            req.setRawHeader("Authorization", "Basic " + userPassword.toBase64());
        } else if (!req.url().password(QUrl::FullyDecoded).isEmpty()) {
            req.setRawHeader("Authorization", "Basic " + req.url().userInfo().toUtf8().toBase64());
        }
    }

    if (accountOrigin && !_credentials->_clientSslKey.isNull()
        && !_credentials->_clientSslCertificate.isNull()) {
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_credentials->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_credentials->_clientSslKey);
        req.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, req, outgoingData);
}

// HttpCredentials

HttpCredentials::HttpCredentials() = default;

HttpCredentials::HttpCredentials(const QString &user, const QString &password,
    const QByteArray &clientCertBundle, const QByteArray &clientCertPassword)
    : _user(user)
    , _password(password)
    , _ready(true)
    , _clientCertBundle(clientCertBundle)
    , _clientCertPassword(clientCertPassword)
{
    const bool unpacked = unpackClientCertBundle();
    ASSERT(unpacked, "pkcs12 client cert bundle passed to HttpCredentials must be valid");
}

void HttpCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty())
        fetchUser();
}

QString HttpCredentials::authType() const
{
    return QStringLiteral("http");
}

QString HttpCredentials::user() const
{
    return _user;
}

QString HttpCredentials::password() const
{
    return _password;
}

bool HttpCredentials::ready() const
{
    return _ready;
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    auto *qnam = new HttpCredentialsAccessManager(this);
    connect(qnam, &QNetworkAccessManager::authenticationRequired, this, &HttpCredentials::slotAuthentication);
    return qnam;
}

QString HttpCredentials::fetchUser()
{
    if (_account)
        _user = _account->credentialSetting(userSettingKey).toString();
    return _user;
}

bool HttpCredentials::unpackClientCertBundle()
{
    if (_clientCertBundle.isEmpty())
        return true;

    QBuffer certBuffer(&_clientCertBundle);
    certBuffer.open(QIODevice::ReadOnly);
    QList<QSslCertificate> caCertificates;
    return QSslCertificate::importPkcs12(
        &certBuffer, &_clientSslKey, &_clientSslCertificate, &caCertificates, _clientCertPassword);
}

QString HttpCredentials::entryKey(const QString &suffix, bool olderLocation) const
{
    if (!_account)
        return {};
    return keychainKey(
        _account->url().toString(), _user + suffix, olderLocation ? QString() : _account->id());
}

void HttpCredentials::startRead(
    const QString &suffix, bool olderLocation, void (HttpCredentials::*done)(QKeychain::Job *))
{
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    addSettingsToJob(job);
    job->setInsecureFallback(false);
    job->setKey(entryKey(suffix, olderLocation));
    connect(job, &QKeychain::Job::finished, this, done);
    job->start();
}

void HttpCredentials::startWrite(
    const QString &suffix, const QByteArray &data, void (HttpCredentials::*done)(QKeychain::Job *))
{
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    addSettingsToJob(job);
    job->setInsecureFallback(false);
    job->setKey(entryKey(suffix));
    // The password is text; certificates, keys and the bundle password are stored as bytes.
    if (suffix.isEmpty())
        job->setTextData(QString::fromUtf8(data));
    else
        job->setBinaryData(data);
    connect(job, &QKeychain::Job::finished, this, done);
    job->start();
}

void HttpCredentials::startDelete(const QString &suffix, bool olderLocation)
{
    auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    addSettingsToJob(job);
    job->setInsecureFallback(false);
    job->setKey(entryKey(suffix, olderLocation));
    job->start();
}

// Reading.

void HttpCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    ASSERT(_account, "credentials are fetched for their account");
    if (!_account) {
        emit fetched();
        return;
    }
    fetchUser();

    // Credentials built from user input need nothing from the keychain.
    if (_ready) {
        emit fetched();
        return;
    }
    _keychainMigration = false;
    fetchFromKeychainHelper();
}

void HttpCredentials::fetchFromKeychainHelper()
{
    _clientCertBundle = _account->credentialSetting(clientCertBundleSettingKey).toByteArray();
    if (!_clientCertBundle.isEmpty()) {
        // The bundle password always lives at the current location.
        startRead(clientCertPasswordSuffix, false, &HttpCredentials::slotReadClientCertPasswordJobDone);
        return;
    }
    startRead(clientCertificatePEMSuffix, _keychainMigration, &HttpCredentials::slotReadClientCertPEMJobDone);
}

bool HttpCredentials::keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *)
{
    return false;
}

void HttpCredentials::slotReadClientCertPasswordJobDone(QKeychain::Job *job)
{
    if (job->error() == QKeychain::NoError) {
        _clientCertPassword = readJobData(job);
    } else {
        qCWarning(lcHttpCredentials) << "Could not retrieve client cert password from keychain"
                                     << job->errorString();
        if (keychainUnavailableRetryLater(qobject_cast<QKeychain::ReadPasswordJob *>(job)))
            return;
    }

    if (!unpackClientCertBundle())
        qCWarning(lcHttpCredentials) << "Could not unpack client cert bundle";
    _clientCertBundle.clear();
    _clientCertPassword.clear();

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadClientCertPEMJobDone(QKeychain::Job *job)
{
    const QByteArray data = readJobData(job);
    if (job->error() == QKeychain::NoError && !data.isEmpty()) {
        const auto certificates = QSslCertificate::fromData(data, QSsl::Pem);
        if (!certificates.isEmpty())
            _clientSslCertificate = certificates.first();
    } else if (keychainUnavailableRetryLater(qobject_cast<QKeychain::ReadPasswordJob *>(job))) {
        return;
    }

    startRead(clientKeyPEMSuffix, _keychainMigration, &HttpCredentials::slotReadClientKeyPEMJobDone);
}

void HttpCredentials::slotReadClientKeyPEMJobDone(QKeychain::Job *job)
{
    const QByteArray data = readJobData(job);
    if (job->error() == QKeychain::NoError && !data.isEmpty()) {
        _clientSslKey = privateKeyFromPem(data);
        if (_clientSslKey.isNull())
            qCWarning(lcHttpCredentials) << "Could not load SSL key into Qt!";
    }
    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadPasswordFromKeychain()
{
    startRead(QString(), _keychainMigration, &HttpCredentials::slotReadJobDone);
}

void HttpCredentials::slotReadJobDone(QKeychain::Job *job)
{
    const QKeychain::Error error = job->error();
    if (!_keychainMigration && error == QKeychain::EntryNotFound) {
        qCWarning(lcHttpCredentials)
            << "Could not find keychain entries, attempting to read from legacy locations";
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    _password = QString::fromUtf8(readJobData(job));
    if (_user.isEmpty())
        qCWarning(lcHttpCredentials) << "Strange: User is empty!";

    if (!_password.isEmpty() && error == QKeychain::NoError) {
        _ready = true;
        _fetchErrorString.clear();
    } else {
        _fetchErrorString = error == QKeychain::EntryNotFound ? QString() : job->errorString();
        _password.clear();
        _ready = false;
    }

    emit fetched();

    if (_keychainMigration && _ready) {
        // Written at the current location; each old entry goes once its replacement is stored.
        _deleteReplacedEntries = true;
        persist();
    }
}

// Writing.

void HttpCredentials::persist()
{
    if (_user.isEmpty() || !_account) {
        _deleteReplacedEntries = false;
        emit persistFailed({tr("There is no user name to store the password under.")});
        return;
    }
    _persistErrors.clear();

    _account->setCredentialSetting(userSettingKey, _user);
    if (!_clientCertBundle.isEmpty())
        _account->setCredentialSetting(clientCertBundleSettingKey, _clientCertBundle);
    emit _account->wantsAccountSaved(_account->sharedFromThis());

    if (!_clientCertBundle.isEmpty()) {
        startWrite(clientCertPasswordSuffix, _clientCertPassword,
            &HttpCredentials::slotWriteClientCertPasswordJobDone);
        _clientCertBundle.clear();
        _clientCertPassword.clear();
    } else if (!_account->credentialSetting(clientCertBundleSettingKey).isValid()
        && !_clientSslCertificate.isNull()) {
        startWrite(clientCertificatePEMSuffix, _clientSslCertificate.toPem(),
            &HttpCredentials::slotWriteClientCertPEMJobDone);
    } else {
        slotWritePasswordToKeychain();
    }
}

void HttpCredentials::deleteReplacedEntry(QKeychain::Job *writeJob, const QString &suffix)
{
    if (_deleteReplacedEntries && writeJob->error() == QKeychain::NoError)
        startDelete(suffix, true);
}

void HttpCredentials::recordWriteFailure(QKeychain::Job *job, const QString &what)
{
    if (job->error() != QKeychain::NoError)
        _persistErrors.append(
            tr("The %1 could not be stored in the keychain: %2").arg(what, job->errorString()));
}

void HttpCredentials::slotWriteClientCertPasswordJobDone(QKeychain::Job *job)
{
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert password to credentials" << job->error()
                                     << job->errorString();
    }
    recordWriteFailure(job, QStringLiteral("client certificate password"));
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientCertPEMJobDone(QKeychain::Job *job)
{
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert to credentials" << job->error()
                                     << job->errorString();
    }
    recordWriteFailure(job, QStringLiteral("client certificate"));
    deleteReplacedEntry(job, clientCertificatePEMSuffix);

    if (!_clientSslKey.isNull()) {
        startWrite(clientKeyPEMSuffix, _clientSslKey.toPem(), &HttpCredentials::slotWriteClientKeyPEMJobDone);
        return;
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientKeyPEMJobDone(QKeychain::Job *job)
{
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client key to credentials" << job->error()
                                     << job->errorString();
    }
    recordWriteFailure(job, QStringLiteral("client key"));
    deleteReplacedEntry(job, clientKeyPEMSuffix);
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWritePasswordToKeychain()
{
    startWrite(QString(), _password.toUtf8(), &HttpCredentials::slotWriteJobDone);
}

void HttpCredentials::slotWriteJobDone(QKeychain::Job *job)
{
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Error while writing password" << job->error() << job->errorString();
    } else if (_deleteReplacedEntries) {
        deleteReplacedEntry(job, QString());
        qCWarning(lcHttpCredentials) << "Migrated old keychain entries";
    }
    _deleteReplacedEntries = false;
    recordWriteFailure(job, QStringLiteral("password"));
    const auto errors = std::exchange(_persistErrors, {});
    if (errors.isEmpty())
        emit credentialsPersisted();
    else
        emit persistFailed(errors);
}

// Forgetting.

void HttpCredentials::invalidateToken()
{
    if (!_password.isEmpty())
        _previousPassword = _password;
    _password.clear();
    _ready = false;

    if (!_account)
        return;
    fetchUser();

    if (entryKey(QString()).isEmpty()) {
        qCWarning(lcHttpCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    _account->clearCookieJar();
    startDelete(QString(), false);

    // The access manager forgets cached authentication once the current call chain is over.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void HttpCredentials::forgetSensitiveData()
{
    invalidateToken();
    _previousPassword.clear();
}

// Replies.

bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::AuthenticationRequiredError:
        return false;
    case QNetworkReply::OperationCanceledError:
        return !reply->property(authenticationFailedC).toBool();
    default:
        return true;
    }
}

void HttpCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator)
    if (!_ready)
        return;
    // Leaving the authenticator empty ends the request with an authentication error, so the
    // access manager never tries the same password twice.
    qCWarning(lcHttpCredentials) << "Stop request: Authentication failed for "
                                 << urlForLog(reply->url(), reply->request());
    reply->setProperty(authenticationFailedC, true);
}

bool HttpCredentials::retryIfNeeded(AbstractNetworkJob *job)
{
    QNetworkReply *reply = job->reply();
    if (!reply || !reply->property(needRetryC).toBool())
        return false;
    job->retry();
    return true;
}

} // namespace HVC
