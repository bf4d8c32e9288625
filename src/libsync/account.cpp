// The account: identity and paths, server state, network access, SSL decisions, settings.
#include "account.h"

#include "abstractcredentials.h"
#include "abstractnetworkjob.h"
#include "accessmanager.h"
#include "asserts.h"
#include "clientstatusreporting.h"
#include "configfile.h"
#include "cookiejar.h"
#include "deletejob.h"
#include "directeditor.h"
#include "jsonapijob.h"
#include "networkjobs.h"
#include "ocsuserstatusconnector.h"
#include "pushnotifications.h"
#include "theme.h"
#include "utility.h"

#include <QDir>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSslKey>

#include <qt6keychain/keychain.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcAccount, "brevora.sync.account", QtInfoMsg)

namespace {
    constexpr int pushNotificationsReconnectInterval = 120 * 1000;

    QString hostWithPort(const QUrl &url)
    {
        QString host = url.host(QUrl::FullyDecoded);
        const int port = url.port();
        if (port > 0 && port != 80 && port != 443)
            host += QLatin1Char(':') + QString::number(port);
        return host;
    }

    // Changes one field of whatever proxy the manager holds.
    template <typename Change>
    void changeManagerProxy(QNetworkAccessManager *manager, Change change)
    {
        if (!manager)
            return;
        QNetworkProxy proxy = manager->proxy();
        change(proxy);
        manager->setProxy(proxy);
    }

    // The two former kinds of limit are read from old settings only; they mean "unlimited" now.
    Account::AccountNetworkTransferLimitSetting acceptedLimitSetting(Account::AccountNetworkTransferLimitSetting setting,
        const char *direction)
    {
        using Setting = Account::AccountNetworkTransferLimitSetting;
        if (setting == Setting::AutoLimit) {
            qCInfo(lcAccount).nospace() << direction
                                        << " limit setting was requested to be set to the deprecated auto limit, falling back to unlimited";
            return Setting::NoLimit;
        }
        if (setting == Setting::LegacyGlobalLimit) {
            qCInfo(lcAccount).nospace() << direction
                                        << " limit setting was requested to be set to the legacy global limit, falling back to unlimited";
            return Setting::NoLimit;
        }
        return setting;
    }

    // The member `key` of an OCS reply's "ocs" -> "data"; undefined when any step is missing.
    QJsonValue ocsDataValue(const QJsonDocument &json, QLatin1String key)
    {
        return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(key);
    }

    int defaultPort(const QString &scheme)
    {
        if (scheme == QLatin1String("https"))
            return 443;
        if (scheme == QLatin1String("http"))
            return 80;
        return -1;
    }
}

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

Account::Account(QObject *parent)
    : QObject(parent)
    , _capabilities(QVariantMap())
    , _serverColor(Theme::defaultColor())
{
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");

    _pushNotificationsReconnectTimer.setInterval(pushNotificationsReconnectInterval);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);

    connect(&_e2e, &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
        &Account::userCertificateNeedsMigrationChanged);
}

AccountPtr Account::create()
{
    AccountPtr account(new Account);
    account->setSharedThis(account);
    account->_e2e.setAccount(account);
    return account;
}

Account::~Account() = default;

void Account::setSharedThis(AccountPtr sharedThis)
{
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

AccountPtr Account::sharedFromThis()
{
    return _sharedThis.toStrongRef();
}

AccountPtr Account::sharedFromThis() const
{
    return _sharedThis.toStrongRef();
}

ClientSideEncryption *Account::e2e()
{
    return &_e2e;
}

AbstractCredentials *Account::credentials() const
{
    return _credentials.get();
}

QString Account::davUser() const
{
    if (_davUser.isEmpty() && _credentials)
        return _credentials->user();
    return _davUser;
}

void Account::setDavUser(const QString &newDavUser)
{
    if (_davUser == newDavUser)
        return;
    _davUser = newDavUser;
    emit wantsAccountSaved(sharedFromThis());
    emit prettyNameChanged();
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    _displayName = newDisplayName;
    emit accountChangedDisplayName();
    emit prettyNameChanged();
}

void Account::setAvatar(const QImage &img)
{
    _avatarImg = img;
    emit accountChangedAvatar();
}

QString Account::userFromCredentials() const
{
    return _credentials ? _credentials->user() : QString();
}

QString Account::displayName() const
{
    QString user = userFromCredentials();
    if (user.isEmpty())
        user = _davUser;
    return user + QLatin1Char('@') + hostWithPort(_url);
}

QString Account::userIdAtHostWithPort() const
{
    return _davUser + QLatin1Char('@') + hostWithPort(_url);
}

QString Account::prettyName() const
{
    QString name = _isPublicLink ? tr("Public Share Link") : _displayName;
    if (name.isEmpty())
        name = davUser();
    return name;
}

QString Account::shortcutName() const
{
    return hostWithPort(_url) + QStringLiteral(" - ") + prettyName();
}

void Account::setUrl(const QUrl &url)
{
    static const QRegularExpression publicShareLink(QStringLiteral("((https|http)://[^/]*).*/s/([^/]*)$"));
    const auto match = publicShareLink.match(url.toString());
    if (match.hasMatch()) {
        _url = QUrl::fromUserInput(match.captured(1));
        _url.setUserName(match.captured(3), QUrl::DecodedMode);
        setDavUser(match.captured(3));
        _isPublicLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
    }
    _userVisibleUrl = url;
}

void Account::setUserVisibleHost(const QString &host)
{
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

QString Account::davPathRoot() const
{
    if (_isPublicLink)
        return QStringLiteral("/public.php/webdav");
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    return davPathRoot() + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(url(), davPath());
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    return Utility::concatUrlPath(_userVisibleUrl,
        QStringLiteral("/index.php/f/") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

QColor Account::accentColor() const
{
    const QColor color = _serverColor;
    if (Theme::isDarkColor(color))
        return color;
    const double darkness = Theme::getColorDarkness(color);
    const int factor = static_cast<int>((1.0 - darkness) * 8);
    return color.darker(factor * factor + 125);
}

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials)
        return {};
    const QString prefix = _credentials->authType();
    QVariant value = _settingsMap.value(prefix + QLatin1Char('_') + key);
    if (value.isNull())
        value = _settingsMap.value(key);
    return value;
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (!_credentials)
        return;
    _settingsMap.insert(_credentials->authType() + QLatin1Char('_') + key, value);
}

// Server state.

void Account::setCapabilities(const QVariantMap &caps)
{
    _capabilities = Capabilities(caps);
    updateServerColors();
    updateServerSubcription();
    updateDesktopEnterpriseChannel();
    updateServerHasIntegration();
    emit capabilitiesChanged();
    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

void Account::updateServerColors()
{
    if (const auto color = _capabilities.serverColor(); color.isValid())
        _serverColor = color;
    if (const auto color = _capabilities.serverTextColor(); color.isValid())
        _serverTextColor = color;
}

void Account::updateServerSubcription()
{
    ConfigFile currentConfig;
    const bool serverHasValidSubscription = _capabilities.serverHasValidSubscription();
    if (serverHasValidSubscription && !currentConfig.serverHasValidSubscription())
        currentConfig.setServerHasValidSubscription(true);
    _serverHasValidSubscription = serverHasValidSubscription;
}

void Account::updateDesktopEnterpriseChannel()
{
    ConfigFile currentConfig;
    _enterpriseUpdateChannel = UpdateChannel::fromString(_capabilities.desktopEnterpriseChannel());
    const auto configChannel = UpdateChannel::fromString(currentConfig.desktopEnterpriseChannel());
    if (_enterpriseUpdateChannel > configChannel)
        currentConfig.setDesktopEnterpriseChannel(_enterpriseUpdateChannel.toString());
}

void Account::updateServerHasIntegration()
{
    _serverHasIntegration = _capabilities.serverHasClientIntegration();
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion)
        return;
    const QString oldServerVersion = _serverVersion;
    _serverVersion = version;
    emit serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    const QStringList components = _serverVersion.split(QLatin1Char('.'));
    const auto part = [&components](int index) -> qint64 { return components.value(index).toInt(); };
    // Added without masking, as the version is compared as one number; wraps like int would.
    return static_cast<int>(static_cast<quint32>(part(0) * 65536 + part(1) * 256 + part(2)));
}

bool Account::serverVersionUnsupported() const
{
    return !_serverVersion.isEmpty() && serverVersionInt() < 0x120000;
}

bool Account::serverHasMountRootProperty() const
{
    return !_serverVersion.isEmpty() && serverVersionInt() > 0x1C0002;
}

bool Account::secureFileDropSupported() const
{
    return _serverVersion.isEmpty() || serverVersionInt() >= 0x1A0000;
}

bool Account::isUsernamePrefillSupported() const
{
    return !_serverVersion.isEmpty() && serverVersionInt() >= 0x180000;
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    return !_serverVersion.isEmpty() && serverVersionInt() >= 0x180000;
}

bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    return serverVersionInt() < 0x200000;
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    _skipE2eeMetadataChecksumValidation = false;
    emit wantsAccountSaved(sharedFromThis());
}

// Feature connectors.

void Account::trySetupPushNotifications()
{
    _pushNotificationsReconnectTimer.stop();

    if (!_capabilities.availablePushNotifications())
        return;

    qCInfo(lcAccount) << "Try to setup push notifications";

    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);
        connect(_pushNotifications, &PushNotifications::ready, this, [this] {
            _pushNotificationsReconnectTimer.stop();
            emit pushNotificationsReady(sharedFromThis());
        });
        connect(_pushNotifications, &PushNotifications::connectionLost, this, &Account::onPushNotificationsLost);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this, &Account::onPushNotificationsLost);
    }
    _pushNotifications->setup();
}

void Account::onPushNotificationsLost()
{
    qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
    if (!_pushNotifications)
        return;
    if (!_pushNotifications->isReady())
        emit pushNotificationsDisabled(sharedFromThis());
    if (!_pushNotificationsReconnectTimer.isActive())
        _pushNotificationsReconnectTimer.start();
}

void Account::setPushNotificationsReconnectInterval(int interval)
{
    _pushNotificationsReconnectTimer.setInterval(interval);
}

PushNotifications *Account::pushNotifications() const
{
    return _pushNotifications;
}

void Account::trySetupClientStatusReporting()
{
    if (_capabilities.isClientStatusReportingEnabled()) {
        if (!_clientStatusReporting)
            _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
    } else {
        _clientStatusReporting.reset();
    }
}

void Account::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (_clientStatusReporting)
        _clientStatusReporting->reportClientStatus(status);
}

void Account::setupUserStatusConnector()
{
    auto connector = std::make_shared<OcsUserStatusConnector>(sharedFromThis());
    connect(connector.get(), &UserStatusConnector::userStatusFetched, this, [this] { emit userStatusChanged(); });
    connect(connector.get(), &UserStatusConnector::serverUserStatusChanged, this, &Account::serverUserStatusChanged);
    connect(connector.get(), &UserStatusConnector::messageCleared, this, [this] { emit userStatusChanged(); });
    _userStatusConnector = connector;
    _userStatusConnector->fetchUserStatus();
}

// Network access.

void Account::setCredentials(AbstractCredentials *cred)
{
    ENFORCE(cred, "an account needs credentials");
    QNetworkCookieJar *jar = nullptr;
    if (_networkAccessManager) {
        // The jar outlives the manager, which goes once no job holds it.
        jar = _networkAccessManager->cookieJar();
        jar->setParent(nullptr);
        _networkAccessManager.reset();
    }

    const bool newCredentials = cred != _credentials.get();
    if (newCredentials) {
        _credentials.reset(cred);
        // Bound once: the same object given again keeps its account and connections.
        _credentials->setAccount(this);
        connect(_credentials.get(), &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
        connect(_credentials.get(), &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);
    }

    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);
    if (jar)
        _networkAccessManager->setCookieJar(jar);
    applyProxyToManager();
    connectManagerSignals();

    trySetupPushNotifications();
}

void Account::connectManagerSignals()
{
    connect(_networkAccessManager.data(), &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
        &Account::proxyAuthenticationRequired);
}

QNetworkAccessManager *Account::networkAccessManager() const
{
    return _networkAccessManager.data();
}

void Account::resetNetworkAccessManager()
{
    if (!_credentials || !_networkAccessManager)
        return;

    qCDebug(lcAccount) << "Resetting QNAM";
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();

    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);
    _networkAccessManager->setCookieJar(jar);
    applyProxyToManager();
    connectManagerSignals();
}

void Account::clearQNAMCache()
{
    if (_networkAccessManager)
        _networkAccessManager->clearAccessCache();
}

void Account::handleInvalidCredentials()
{
    retrieveAppPassword();
    emit invalidCredentials();
}

QString Account::cookieJarPath()
{
    return QDir(ConfigFile().configPath()).filePath(QStringLiteral("cookies") + id() + QStringLiteral(".db"));
}

void Account::clearCookieJar()
{
    const auto jar = _networkAccessManager ? qobject_cast<CookieJar *>(_networkAccessManager->cookieJar()) : nullptr;
    ASSERT(jar);
    if (jar)
        jar->setAllCookies({});
}

void Account::lendCookieJarTo(QNetworkAccessManager *guiQnam)
{
    if (!_networkAccessManager || !guiQnam)
        return;
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    QObject *oldParent = jar->parent();
    guiQnam->setCookieJar(jar);
    // Keep the account's manager the owner.
    jar->setParent(oldParent);

    // The borrower keeps a plain pointer: give it a jar of its own once this one goes.
    QPointer<QNetworkAccessManager> borrower(guiQnam);
    connect(jar, &QObject::destroyed, guiQnam, [borrower, jar] {
        if (borrower && borrower->cookieJar() == jar)
            borrower->setCookieJar(new QNetworkCookieJar(borrower));
    });
}

bool Account::isAccountOrigin(const QUrl &url) const
{
    if (!_url.isValid() || _url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == _url.scheme().toLower() && url.host(QUrl::FullyDecoded).compare(_url.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && url.port(defaultPort(scheme)) == _url.port(defaultPort(scheme));
}

namespace {
    // A request for another server carries nothing of the account's: no credentials, no client
    // certificate.
    void prepareRequest(QNetworkRequest &req, const QUrl &url, QSslConfiguration sslConfiguration, bool accountOrigin)
    {
        req.setUrl(url);
        if (!accountOrigin) {
            req.setAttribute(SkipCredentialsAttribute, true);
            req.setRawHeader("Authorization", QByteArray());
            sslConfiguration.setLocalCertificate(QSslCertificate());
            sslConfiguration.setPrivateKey(QSslKey());
        }
        req.setSslConfiguration(sslConfiguration);
    }
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    ENFORCE(_networkAccessManager, "requests need credentials set first");
    prepareRequest(req, url, getOrCreateSslConfig(), isAccountOrigin(url));
    auto qnam = _networkAccessManager.data();
    if (verb == "HEAD" && !data)
        return qnam->head(req);
    if (verb == "GET" && !data)
        return qnam->get(req);
    if (verb == "PUT")
        return qnam->put(req, data);
    if (verb == "POST")
        return qnam->post(req, data);
    if (verb == "DELETE" && !data)
        return qnam->deleteResource(req);
    return qnam->sendCustomRequest(req, verb, data);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data)
{
    ENFORCE(_networkAccessManager, "requests need credentials set first");
    prepareRequest(req, url, getOrCreateSslConfig(), isAccountOrigin(url));
    auto qnam = _networkAccessManager.data();
    if (verb == "HEAD" && data.isEmpty())
        return qnam->head(req);
    if (verb == "GET" && data.isEmpty())
        return qnam->get(req);
    if (verb == "PUT")
        return qnam->put(req, data);
    if (verb == "POST")
        return qnam->post(req, data);
    if (verb == "DELETE" && data.isEmpty())
        return qnam->deleteResource(req);
    return qnam->sendCustomRequest(req, verb, data);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data)
{
    ENFORCE(_networkAccessManager, "requests need credentials set first");
    prepareRequest(req, url, getOrCreateSslConfig(), isAccountOrigin(url));
    auto qnam = _networkAccessManager.data();
    if (verb == "PUT")
        return qnam->put(req, data);
    if (verb == "POST")
        return qnam->post(req, data);
    return qnam->sendCustomRequest(req, verb, data);
}

SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    auto job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, data);
    return job;
}

QSslConfiguration Account::getOrCreateSslConfig()
{
    if (!_sslConfiguration.isNull())
        return _sslConfiguration;

    // Sessions may be resumed, shared and persisted.
    QSslConfiguration sslConfig = QSslConfiguration::defaultConfiguration();
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

void Account::setSslConfiguration(const QSslConfiguration &config)
{
    _sslConfiguration = config;
}

void Account::setApprovedCerts(QList<QSslCertificate> certs)
{
    _approvedCerts = certs;
}

void Account::addApprovedCerts(QList<QSslCertificate> certs)
{
    _approvedCerts += certs;
}

void Account::resetRejectedCertificates()
{
    _rejectedCertificates.clear();
}

void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    if (handler == _sslErrorHandler.get())
        return;
    _sslErrorHandler.reset(handler);
}

void Account::slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors)
{
    NetworkJobTimeoutPauser pauser(reply);
    QString out;
    QDebug(&out) << "SSL-Errors happened for url " << reply->url().toString(QUrl::RemoveUserInfo);
    for (const auto &error : std::as_const(errors)) {
        QDebug(&out) << "\tError in " << error.certificate() << ":" << error.errorString() << "(" << error.error()
                     << ")" << "\n";
    }

    qCInfo(lcAccount) << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    bool allPreviouslyRejected = true;
    for (const auto &error : std::as_const(errors)) {
        if (!_rejectedCertificates.contains(error.certificate())) {
            allPreviouslyRejected = false;
            break;
        }
    }

    // Asking twice about a certificate the user refused would only nag.
    if (allPreviouslyRejected) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << out << "called without valid SSL error handler for account"
                             << url().toString(QUrl::RemoveUserInfo);
        return;
    }

    // The handler may spin an event loop: the reply may go and the manager may be replaced.
    const QSharedPointer<QNetworkAccessManager> qnamLock = _networkAccessManager;
    const QPointer<QNetworkReply> guard = reply;
    QList<QSslCertificate> approvedCerts;
    if (_sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis())) {
        if (!guard)
            return;
        if (!approvedCerts.isEmpty()) {
            addApprovedCerts(approvedCerts);
            emit wantsAccountSaved(sharedFromThis());
            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }
        reply->ignoreSslErrors(errors);
    } else {
        if (!guard)
            return;
        for (const auto &error : std::as_const(errors)) {
            if (!_rejectedCertificates.contains(error.certificate()))
                _rejectedCertificates.append(error.certificate());
        }
    }
}

void Account::slotCredentialsFetched()
{
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        emit credentialsFetched(_credentials.get());
        return;
    }

    qCDebug(lcAccount) << "User id not set. Fetch it.";
    const auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode == 100) {
            setDavUser(ocsDataValue(json, QLatin1String("id")).toString());
        } else {
            qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
        }
        emit credentialsFetched(_credentials.get());
    });
    job->start();
}

void Account::slotCredentialsAsked()
{
    emit credentialsAsked(_credentials.get());
}

// Direct editors and app token.

void Account::fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag)
{
    if (directEditingURL.isEmpty() || directEditingETag.isEmpty())
        return;

    // Always asked again: the editors belong to the capabilities installed just before, which
    // start with an empty list.
    const auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    const QJsonObject editors = ocsDataValue(json, QLatin1String("editors")).toObject();
    const auto addTypes = [](const QJsonValue &types, auto add) {
        const QJsonArray list = types.toArray();
        for (const auto &type : list)
            add(type.toString().toLatin1());
    };

    const QStringList keys = editors.keys();
    for (const auto &key : keys) {
        const QJsonObject entry = editors.value(key).toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        const QString name = entry.value(QLatin1String("name")).toString();
        if (id.isEmpty() || name.isEmpty())
            continue;

        auto editor = new DirectEditor(id, name);
        addTypes(entry.value(QLatin1String("mimetypes")), [editor](const QByteArray &type) { editor->addMimetype(type); });
        addTypes(entry.value(QLatin1String("optionalMimetypes")),
            [editor](const QByteArray &type) { editor->addOptionalMimetype(type); });
        _capabilities.addDirectEditor(editor);
    }
}

void Account::deleteAppToken()
{
    const auto job = new DeleteJob(sharedFromThis(), Utility::concatUrlPath(url(), QStringLiteral("/ocs/v2.php/core/apppassword")),
        {{QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true")}});
    connect(job, &DeleteJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const int statusCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (statusCode == 200) {
            qCInfo(lcAccount) << "AppToken for user: " << displayName() << " has been removed.";
        } else {
            qCWarning(lcAccount) << "AppToken remove failed for user: " << displayName() << " with code: " << statusCode;
        }
    });
    job->start();
}

// Proxy, bandwidth and encryption settings.

QNetworkProxy Account::accountProxy() const
{
    return QNetworkProxy(_proxyType, _proxyHostName, static_cast<quint16>(_proxyPort), _proxyUser, _proxyPassword);
}

void Account::applyProxyToManager()
{
    if (_networkAccessManager)
        _networkAccessManager->setProxy(accountProxy());
}

void Account::setProxyType(QNetworkProxy::ProxyType proxyType)
{
    if (_proxyType == proxyType)
        return;
    _proxyType = proxyType;
    applyProxyToManager();
    emit proxyTypeChanged();
}

void Account::setProxyHostName(const QString &hostName)
{
    if (_proxyHostName == hostName)
        return;
    _proxyHostName = hostName;
    changeManagerProxy(_networkAccessManager.data(), [&](QNetworkProxy &proxy) { proxy.setHostName(hostName); });
    emit proxyHostNameChanged();
}

void Account::setProxyPort(int port)
{
    if (_proxyPort == port)
        return;
    _proxyPort = port;
    changeManagerProxy(_networkAccessManager.data(), [&](QNetworkProxy &proxy) { proxy.setPort(static_cast<quint16>(port)); });
    emit proxyPortChanged();
}

void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth)
        return;
    _proxyNeedsAuth = needsAuth;
    emit proxyNeedsAuthChanged();
}

void Account::setProxyUser(const QString &user)
{
    if (_proxyUser == user)
        return;
    _proxyUser = user;
    changeManagerProxy(_networkAccessManager.data(), [&](QNetworkProxy &proxy) { proxy.setUser(user); });
    emit proxyUserChanged();
}

void Account::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password)
        return;
    _proxyPassword = password;
    changeManagerProxy(_networkAccessManager.data(), [&](QNetworkProxy &proxy) { proxy.setPassword(password); });
    emit proxyPasswordChanged();
}

void Account::setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth,
    const QString &user, const QString &password)
{
    setProxyType(proxyType);
    setProxyHostName(hostName);
    setProxyPort(port);
    setProxyNeedsAuth(needsAuth);
    setProxyUser(user);
    setProxyPassword(password);
    // Also when nothing changed: restored settings equal to the defaults must still reach the manager.
    applyProxyToManager();
}

void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _uploadLimitSetting)
        return;
    _uploadLimitSetting = acceptedLimitSetting(setting, "Upload");
    emit uploadLimitSettingChanged();
}

void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _downloadLimitSetting)
        return;
    _downloadLimitSetting = acceptedLimitSetting(setting, "Download");
    emit downloadLimitSettingChanged();
}

void Account::setUploadLimit(unsigned int limit)
{
    if (_uploadLimit == limit)
        return;
    _uploadLimit = limit;
    emit uploadLimitChanged();
}

void Account::setDownloadLimit(unsigned int limit)
{
    if (_downloadLimit == limit)
        return;
    _downloadLimit = limit;
    emit downloadLimitChanged();
}

void Account::setAskUserForMnemonic(bool ask)
{
    _askUserForMnemonic = ask;
    emit askUserForMnemonicChanged();
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (_encryptionCertificateFingerprint == fingerprint)
        return;
    _encryptionCertificateFingerprint = fingerprint;
    _e2e.usbTokenInformation()->setSha256Fingerprint(fingerprint);
    emit encryptionCertificateFingerprintChanged();
    emit wantsAccountSaved(sharedFromThis());
}

// App password in the keychain.

QString Account::appPasswordKeychainKey() const
{
    const QString user = _credentials ? _credentials->user() : _davUser;
    return AbstractCredentials::keychainKey(url().toString(), user + QStringLiteral("_app-password"), id());
}

void Account::writeAppPasswordOnce(const QString &appPassword)
{
    if (_wroteAppPassword || id().isEmpty() || appPassword.isEmpty())
        return;
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty())
        return;

    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setBinaryData(appPassword.toUtf8());
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
        if (incoming->error() == QKeychain::NoError)
            qCInfo(lcAccount) << "appPassword stored in keychain";
        else
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << incoming->errorString();
        // A failed write is not retried.
        _wroteAppPassword = true;
    });
    job->start();
}

void Account::retrieveAppPassword()
{
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(appPasswordKeychainKey());
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
        const auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(incoming);
        const QByteArray data = readJob->binaryData();
        if (incoming->error() == QKeychain::NoError && !data.isEmpty())
            qCDebug(lcAccount) << "Found appPassword";
        emit appPasswordRetrieved(QString::fromUtf8(data));
    });
    job->start();
}

void Account::deleteAppPassword()
{
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }

    auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
        switch (incoming->error()) {
        case QKeychain::NoError:
            qCInfo(lcAccount) << "appPassword deleted from keychain";
            break;
        case QKeychain::EntryNotFound:
            qCInfo(lcAccount) << "no appPassword entry found";
            break;
        default:
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << incoming->errorString();
            break;
        }
        _wroteAppPassword = false;
    });
    job->start();
}

} // namespace HVC
