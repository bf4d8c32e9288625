// The connection state of one account and its navigation apps.
#include "accountstate.h"

#include "configfile.h"
#include "networkjobs.h"
#include "ocsnavigationappsjob.h"
#include "pushnotifications.h"
#include "remotewipe.h"
#include "userstatusconnector.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator64>
#include <QSettings>

#include <algorithm>

namespace HVC {

Q_LOGGING_CATEGORY(lcAccountState, "brevora.gui.account.state", QtInfoMsg)

namespace {
    AccountState::Timing &currentTiming()
    {
        static AccountState::Timing timing;
        return timing;
    }
} // namespace

AccountState::Timing AccountState::timing()
{
    return currentTiming();
}

void AccountState::setTiming(const Timing &timing)
{
    currentTiming() = timing;
}

qint64 AccountState::checkBackoffMs(int retryCount)
{
    // Never below one interval, even when the interval is set above the back-off's ceiling.
    const auto interval = qint64(timing().checkIntervalMs);
    return std::max(interval, std::min(qint64(retryCount) * interval, qint64(timing().maxBackoffMs)));
}

// AccountApp

AccountApp::AccountApp(
    const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{
}

// AccountState

AccountState::AccountState(AccountPtr account)
    : _account(std::move(account))
    , _termsOfServiceChecker(_account)
    , _maintenanceToConnectedDelay(timing().reconnectDelayBaseMs
          + static_cast<int>(
              QRandomGenerator64::global()->generate() % quint32(timing().reconnectDelaySpreadMs)))
{
    qRegisterMetaType<AccountState *>("AccountState*");
    _remoteWipe = new RemoteWipe(_account);

    connect(_account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
    connect(_account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
    connect(_account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
    connect(
        _account.data(), &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
    connect(
        _account.data(), &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, [this] {
        if (_termsOfServiceChecker.needToSign())
            slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        else if (_state == NeedToSignTermsOfService)
            checkConnectivity(); // signed meanwhile: connecting again lifts the pause
    });
    connect(_account.data(), &Account::termsOfServiceNeedToBeChecked, &_termsOfServiceChecker,
        &TermsOfServiceChecker::start);
    connect(
        this, &AccountState::isConnectedChanged, this,
        [this] {
            if (isConnected())
                fetchNavigationApps();
        },
        Qt::DirectConnection);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &AccountState::slotCheckConnection);
    _checkConnectionTimer.setInterval(timing().checkIntervalMs);
    _checkConnectionTimer.start();
    connect(
        &_checkServerAvailibilityTimer, &QTimer::timeout, this, &AccountState::slotCheckServerAvailibility);
    _checkServerAvailibilityTimer.setInterval(timing().checkIntervalMs);
    _checkServerAvailibilityTimer.start();

    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

AccountState::~AccountState()
{
    if (_remoteWipe)
        _remoteWipe->releaseWhenDone();
}

QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    return tr("Unknown account state");
}

void AccountState::setState(State state)
{
    if (_state == state) {
        emit stateChanged(_state);
        return;
    }
    qCInfo(lcAccountState) << "AccountState state change: " << stateString(_state) << "->"
                           << stateString(state);
    const auto oldState = _state;
    _state = state;

    if (_state == SignedOut) {
        _connectionStatus = ConnectionValidator::Undefined;
    } else if (oldState == SignedOut && _state == Disconnected) {
        checkConnectivity();
    } else if (_state == ServiceUnavailable || _state == RedirectDetected) {
        // The validator that reported is still finishing; it deletes itself.
        _connectionValidator = nullptr;
        checkConnectivity();
    }

    if (oldState == Connected || _state == Connected) {
        emit isConnectedChanged();
        if (_state == Connected)
            _retryCount = 0;
    }
    emit stateChanged(_state);
}

void AccountState::signOutByUi()
{
    if (auto *credentials = _account->credentials())
        credentials->forgetSensitiveData();
    _account->clearCookieJar();
    setState(SignedOut);
}

void AccountState::signIn()
{
    if (_state != SignedOut)
        return;
    _waitingForNewCredentials = false;
    setState(Disconnected);
}

void AccountState::trySignIn()
{
    if (_state != SignedOut || !_account)
        return;
    _account->resetRejectedCertificates();
    signIn();
}

void AccountState::freshConnectionAttempt()
{
    if (isConnected())
        setState(Disconnected);
    checkConnectivity();
}

void AccountState::systemOnlineConfigurationChanged()
{
    QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
}

std::unique_ptr<QSettings> AccountState::settings()
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(_account->id());
    return settings;
}

void AccountState::tagLastSuccessfullETagRequest(const QDateTime &tp)
{
    _timeOfLastETagCheck = tp;
}

void AccountState::setDesktopNotificationsAllowed(bool isAllowed)
{
    if (_isDesktopNotificationsAllowed == isAllowed)
        return;
    _isDesktopNotificationsAllowed = isAllowed;
    emit desktopNotificationsAllowedChanged();
}

void AccountState::slotCheckConnection()
{
    if (_checkConnectionBackoffTimer.isValid()) {
        const qint64 backoff = checkBackoffMs(_retryCount);
        const auto elapsed = _checkConnectionBackoffTimer.elapsed();
        if (elapsed < backoff) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << elapsed << backoff;
            return;
        }
    }
    if (_state == ConfigurationError || _state == AskingCredentials)
        return;
    if (_state != SignedOut) {
        // A ready push connection stands in for the check, except while the terms wait to be
        // signed: nothing but a check notices that they were.
        const auto *push = _account->pushNotifications();
        if (!push || !push->isReady() || _state == NeedToSignTermsOfService)
            checkConnectivity();
        return;
    }
    if (_lastConnectionStatus == ConnectionValidator::SslError) {
        qCWarning(lcAccountState)
            << "Account is signed out due to SSL Handshake error. Going to perform a sign-in "
               "attempt...";
        trySignIn();
    }
}

void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";
    if (isSignedOut() || _waitingForNewCredentials)
        return;
    if (_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring"
                                  << _account->displayName();
        return;
    }

    auto *credentials = _account->credentials();
    if (!credentials->wasFetched()) {
        _waitingForNewCredentials = true;
        const bool unbranded = ConfigFile::shouldTryUnbrandedToBrandedMigration();
        qCDebug(lcAccountState) << "shouldTryUnbrandedToBrandedMigration?" << unbranded;
        qCDebug(lcAccountState) << "migrationPhase?" << int(ConfigFile::migrationPhase());
        credentials->fetchFromKeychain(unbranded ? ConfigFile::unbrandedAppName : QString());
        return;
    }

    const auto pollSeconds = ConfigFile().remotePollInterval().count() / 1000;
    const auto sinceEtag = _timeOfLastETagCheck.isValid()
        ? _timeOfLastETagCheck.secsTo(QDateTime::currentDateTimeUtc())
        : std::numeric_limits<qint64>::max();
    if (isConnected() && _timeOfLastETagCheck.isValid() && sinceEtag <= pollSeconds) {
        qCDebug(lcAccountState) << _account->displayName() << "The last ETag check succeeded within the last "
                                << pollSeconds << "s (" << sinceEtag << "s). No connection check needed!";
        return;
    }

    auto *validator = new ConnectionValidator(AccountStatePtr(this), _connectionErrors);
    _connectionValidator = validator;
    _connectionErrors.clear();
    connect(validator, &ConnectionValidator::connectionResult, this,
        &AccountState::slotConnectionValidatorResult);
    if (isConnected() || _state == NeedToSignTermsOfService) {
        validator->checkAuthentication();
    } else {
        _account->resetNetworkAccessManager();
        _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        validator->checkServerAndAuth();
    }
}

void AccountState::countFailure()
{
    ++_retryCount;
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    _checkConnectionBackoffTimer.invalidate();
    _checkConnectionBackoffTimer.start();
}

void AccountState::resetFailures()
{
    qCInfo(lcAccountState) << "reset retry count";
    _retryCount = 0;
    _checkConnectionBackoffTimer.invalidate();
    _checkConnectionBackoffTimer.start();
}

void AccountState::slotConnectionValidatorResult(
    ConnectionValidator::Status status, const QStringList &errors)
{
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << status
                                  << _account->url().toString(QUrl::RemoveUserInfo);
        return;
    }
    const auto previousLastStatus = _lastConnectionStatus;
    _lastConnectionStatus = status;

    if (status == ConnectionValidator::Connected
        && (_connectionStatus == ConnectionValidator::StatusRedirect
            || _connectionStatus == ConnectionValidator::ServiceUnavailable
            || _connectionStatus == ConnectionValidator::MaintenanceMode)) {
        if (!_maintenanceToConnectedTimer.isValid()) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for"
                                   << _maintenanceToConnectedDelay << "ms";
            _maintenanceToConnectedTimer.start();
            QTimer::singleShot(_maintenanceToConnectedDelay + 100, this, &AccountState::checkConnectivity);
            return;
        }
        if (_maintenanceToConnectedTimer.elapsed() < _maintenanceToConnectedDelay) {
            qCInfo(lcAccountState) << "AccountState reconnection: only"
                                   << _maintenanceToConnectedTimer.elapsed() << "ms have passed";
            return;
        }
    }

    if (_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << _connectionStatus << "->"
                               << status;
        _connectionStatus = status;
        emit stateChanged(_state);
    }
    _connectionErrors = errors;

    switch (status) {
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        countFailure();
        break;
    case ConnectionValidator::Connected:
        if (_state != Connected) {
            setState(Connected);
            resetFailures();
            fetchNavigationApps();
            _account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::ServerVersionMismatch:
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
    case ConnectionValidator::CredentialsWrong:
        handleInvalidCredentials();
        break;
    case ConnectionValidator::SslError:
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        countFailure();
        break;
    case ConnectionValidator::StatusRedirect:
        _maintenanceToConnectedTimer.invalidate();
        setState(RedirectDetected);
        break;
    case ConnectionValidator::ServiceUnavailable:
        _maintenanceToConnectedTimer.invalidate();
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _maintenanceToConnectedTimer.invalidate();
        setState(MaintenanceMode);
        break;
    case ConnectionValidator::NeedToSignTermsOfService:
        setState(NeedToSignTermsOfService);
        break;
    }

    if (status == ConnectionValidator::NeedToSignTermsOfService
        && previousLastStatus != ConnectionValidator::NeedToSignTermsOfService)
        emit termsOfServiceChanged(_account, NeedToSignTermsOfService);
    else if (status == ConnectionValidator::Connected
        && previousLastStatus == ConnectionValidator::NeedToSignTermsOfService)
        emit termsOfServiceChanged(_account, Connected);
}

void AccountState::handleInvalidCredentials()
{
    if (isSignedOut() || _waitingForNewCredentials)
        return;
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString(QUrl::RemoveUserInfo)
                           << "asking user";
    _waitingForNewCredentials = true;
    setState(AskingCredentials);
    auto *credentials = _account->credentials();
    if (credentials->ready())
        credentials->invalidateToken();
    credentials->askFromUser();
}

void AccountState::slotHandleRemoteWipeCheck()
{
    signOutByUi();
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString(QUrl::RemoveUserInfo)
                           << "checking for remote wipe request";
    _waitingForNewCredentials = false;
    setState(SignedOut);
}

void AccountState::slotCredentialsFetched(AbstractCredentials *)
{
    qCInfo(lcAccountState) << "Fetched credentials for" << _account->url().toString(QUrl::RemoveUserInfo)
                           << "attempting to connect";
    _waitingForNewCredentials = false;
    if (ConfigFile::isMigrationInProgress())
        ConfigFile::setMigrationPhase(ConfigFile::MigrationPhase::Done);
    checkConnectivity();
}

void AccountState::slotCredentialsAsked(AbstractCredentials *credentials)
{
    qCInfo(lcAccountState) << "Credentials asked for" << _account->url().toString(QUrl::RemoveUserInfo)
                           << "are they ready?" << credentials->ready();
    _waitingForNewCredentials = false;
    if (!credentials->ready()) {
        setState(SignedOut);
        return;
    }
    if (_connectionValidator) {
        _connectionValidator->deleteLater();
        _connectionValidator = nullptr;
    }
    checkConnectivity();
}

void AccountState::slotCheckServerAvailibility()
{
    if (_state == SignedOut || _state == Connected || _state == MaintenanceMode
        || _state == AskingCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check for account" << _account->davUser()
                               << "with state" << int(_state);
        return;
    }
    qCInfo(lcAccountState) << "Checking server availability for account" << _account->davUser();
    auto *job = _account->sendRequest(
        "GET", Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/204")));
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        if (!reply || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 204)
            return;
        qCInfo(lcAccountState) << "Server is now available for account" << _account->davUser();
        _checkConnectionBackoffTimer.invalidate();
        _retryCount = 0;
        QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
    });
}

void AccountState::slotPushNotificationsReady()
{
    // Push signs in apart from the files: it says nothing about the terms of service.
    if (_state == NeedToSignTermsOfService) {
        _termsOfServiceChecker.start();
        return;
    }
    if (_state != Connected)
        setState(Connected);
}

void AccountState::slotServerUserStatusChanged()
{
    const auto connector = _account->userStatusConnector();
    if (!connector)
        return;
    setDesktopNotificationsAllowed(connector->userStatus().state() != UserStatus::OnlineStatus::DoNotDisturb);
}

// Navigation apps.

void AccountState::fetchNavigationApps()
{
    auto *job = new OcsNavigationAppsJob(_account);
    job->addRawHeader("If-None-Match", _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    if (statusCode != 200)
        return;
    qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
    setNavigationAppsEtagResponseHeader(value);
}

void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account)
        return;
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode
                                  << " Not Modified - No new navigation apps.";
        return;
    }
    _apps.clear();
    if (!reply.isEmpty()) {
        const auto apps =
            reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        for (const auto &value : apps) {
            const auto app = value.toObject();
            _apps.append(new AccountApp(app.value(QStringLiteral("name")).toString(),
                QUrl(app.value(QStringLiteral("href")).toString()),
                app.value(QStringLiteral("id")).toString(),
                QUrl(app.value(QStringLiteral("icon")).toString()), this));
        }
    }
    emit hasFetchedNavigationApps();
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCWarning(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

AccountApp *AccountState::findApp(const QString &appId) const
{
    if (appId.isEmpty())
        return nullptr;
    const auto it = std::find_if(
        _apps.cbegin(), _apps.cend(), [&appId](const AccountApp *app) { return app->id() == appId; });
    return it == _apps.cend() ? nullptr : *it;
}

} // namespace HVC
