// The connection check of an account and the terms-of-service checker it runs.
#include "connectionvalidator.h"

#include "accountstate.h"
#include "checkserverjob.h"
#include "clientproxy.h"
#include "e2eetruststore.h"
#include "jsonapijob.h"
#include "propfindjob.h"
#include "userinfo.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

namespace HVC {

Q_LOGGING_CATEGORY(lcConnectionValidator, "brevora.sync.connectionvalidator", QtInfoMsg)

namespace {
    const auto termsNotSignedException = QStringLiteral("HVA\\TermsOfService\\TermsNotSignedException");
    constexpr qint64 loggedBodyBytes = 1024;
} // namespace

// TermsOfServiceChecker

TermsOfServiceChecker::TermsOfServiceChecker(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

TermsOfServiceChecker::TermsOfServiceChecker(QObject *parent)
    : QObject(parent)
{
}

void TermsOfServiceChecker::start()
{
    checkServerTermsOfService();
}

void TermsOfServiceChecker::checkServerTermsOfService()
{
    if (!_account) {
        qCInfo(lcConnectionValidator) << "done";
        emit done();
        return;
    }
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/terms_of_service/terms"), this);
    job->setTimeout(ConnectionValidator::timeoutMs);
    connect(job, &JsonApiJob::jsonReceived, this, &TermsOfServiceChecker::slotServerTermsOfServiceRecieved);
    connect(job, &AbstractNetworkJob::networkError, this,
        [](QNetworkReply *reply) { qCInfo(lcConnectionValidator) << "network error" << reply->error(); });
    job->start();
}

void TermsOfServiceChecker::slotServerTermsOfServiceRecieved(const QJsonDocument &reply)
{
    qCInfo(lcConnectionValidator) << "Terms of service status" << reply;
    bool needToSign = false;
    const auto root = reply.object();
    if (root.contains(QStringLiteral("ocs"))) {
        const auto hasSigned = root.value(QStringLiteral("ocs"))
                                   .toObject()
                                   .value(QStringLiteral("data"))
                                   .toObject()
                                   .value(QStringLiteral("hasSigned"));
        needToSign = !hasSigned.toBool(false);
    }
    if (needToSign != _needToSign) {
        _needToSign = needToSign;
        qCInfo(lcConnectionValidator) << (_needToSign ? "need to sign" : "no need to sign");
        emit needToSignChanged();
    }
    qCInfo(lcConnectionValidator) << "done";
    emit done();
}

// ConnectionValidator

ConnectionValidator::ConnectionValidator(
    AccountStatePtr accountState, const QStringList &previousErrors, QObject *parent)
    : QObject(parent)
    , _previousErrors(previousErrors)
    , _accountState(std::move(accountState))
    , _account(_accountState ? _accountState->account() : AccountPtr())
    , _termsOfServiceChecker(_account)
{
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this,
        &ConnectionValidator::termsOfServiceCheckDone);
}

ConnectionValidator::~ConnectionValidator() = default;

void ConnectionValidator::checkServerAndAuth()
{
    if (!_account) {
        _errors << tr(
            "No %1 account configured", "The placeholder will be the application name. Please keep it")
                       .arg(QStringLiteral("Tolvary"));
        reportResult(NotConfigured);
        return;
    }
    qCDebug(lcConnectionValidator) << "Checking server and authentication";
    _isCheckingServerAndAuth = true;

    // A proxy given by hand for this account is its own: neither the system's nor the
    // application-wide one replaces it.
    const auto accountProxyType = _account->proxyType();
    if (accountProxyType == QNetworkProxy::HttpProxy || accountProxyType == QNetworkProxy::Socks5Proxy) {
        _account->networkAccessManager()->setProxy(QNetworkProxy(accountProxyType, _account->proxyHostName(),
            static_cast<quint16>(_account->proxyPort()), _account->proxyUser(), _account->proxyPassword()));
        QMetaObject::invokeMethod(this, "slotCheckRedirectCostFreeUrl", Qt::QueuedConnection);
    } else if (ClientProxy::isUsingSystemDefault() || accountProxyType == QNetworkProxy::DefaultProxy) {
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(
            _account->url(), this, SLOT(systemProxyLookupDone(QNetworkProxy)));
    } else {
        _account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QMetaObject::invokeMethod(this, "slotCheckRedirectCostFreeUrl", Qt::QueuedConnection);
    }
}

void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        qCWarning(lcConnectionValidator) << "Bailing out, Account had been deleted";
        return;
    }
    if (proxy.type() != QNetworkProxy::NoProxy)
        qCInfo(lcConnectionValidator)
            << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    else
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    _account->networkAccessManager()->setProxy(proxy);
    slotCheckRedirectCostFreeUrl();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrl()
{
    auto *job = new CheckRedirectCostFreeUrlJob(_account, this);
    job->setTimeout(timeoutMs);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this,
        &ConnectionValidator::slotCheckRedirectCostFreeUrlFinished);
    job->start();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrlFinished(int statusCode)
{
    if (statusCode >= 301 && statusCode <= 307) {
        reportResult(StatusRedirect);
        return;
    }
    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    if (_reported)
        return;
    auto *job = new CheckServerJob(_account, this);
    job->setTimeout(timeoutMs);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(job, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(job, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    job->start();
}

void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    qCInfo(lcConnectionValidator) << "** Application: Brevora found: " << url.toString(QUrl::RemoveUserInfo)
                                  << " with version " << CheckServerJob::versionString(info) << "("
                                  << CheckServerJob::version(info) << ")";

    const auto *job = qobject_cast<CheckServerJob *>(sender());
    // The probe applies only the moves an account may follow; it names one it refused.
    if (job && !job->refusedMove().isEmpty()) {
        qCWarning(lcConnectionValidator).noquote() << job->refusedMove();
        _errors << job->refusedMove();
        reportResult(StatusNotFound);
        return;
    }
    if (_account->url() != url) {
        qCInfo(lcConnectionValidator) << "status.php was redirected to" << url.toString(QUrl::RemoveUserInfo);
        followServerMove(*_account, url);
        emit _account->wantsAccountSaved(_account);
    }

    if (!CheckServerJob::version(info).isEmpty())
        setAndCheckServerVersion(CheckServerJob::version(info));

    if (info.value(QStringLiteral("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    auto *job = qobject_cast<CheckServerJob *>(sender());
    qCWarning(lcConnectionValidator) << reply->error() << reply->errorString()
                                     << (job ? job->errorString() : QString())
                                     << reply->peek(loggedBodyBytes);
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        if (const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply))
            _errors << *hsts;
        reportResult(SslError);
        return;
    }
    if (_account->credentials()->stillValid(reply))
        _errors.append(job ? job->errorString() : reply->errorString());
    else
        _errors.append(tr("Authentication error: Either username or password are wrong."));
    reportResult(StatusNotFound);
}

void ConnectionValidator::slotJobTimeout(const QUrl &url)
{
    Q_UNUSED(url)
    _errors.append(tr("Timeout"));
    reportResult(Timeout);
}

bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << _account->url().toString(QUrl::RemoveUserInfo) << "has server version"
                                  << version;
    _account->setServerVersion(version);
    if (auto *job = qobject_cast<AbstractNetworkJob *>(sender()); job && job->reply())
        _account->setHttp2Detected(job->reply()->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
    return true;
}

void ConnectionValidator::checkAuthentication()
{
    if (_reported)
        return;
    if (!_account->credentials()->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }
    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(timeoutMs);
    job->setProperties({"getlastmodified"});
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    Status status = Timeout;
    if (!reply) {
        reportResult(Timeout);
        return;
    }
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        _errors << (job ? job->errorStringParsingBody() : reply->errorString());
        status = SslError;
    } else if (reply->error() == QNetworkReply::AuthenticationRequiredError
        || !_account->credentials()->stillValid(reply)) {
        qCWarning(lcConnectionValidator)
            << "******** Password is wrong!" << reply->error() << (job ? job->errorString() : QString());
        _errors << tr("The provided credentials are not correct");
        status = CredentialsWrong;
    } else if (reply->error() != QNetworkReply::NoError) {
        QByteArray body;
        _errors << (job ? job->errorStringParsingBody(&body) : reply->errorString());
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (httpStatus == 403 && job
            && job->errorStringParsingBodyException(body) == termsNotSignedException) {
            qCInfo(lcConnectionValidator) << "The terms of service need to be signed";
            status = NeedToSignTermsOfService;
        } else if (httpStatus == 503) {
            _errors.clear();
            status = ServiceUnavailable;
        }
    }
    reportResult(status);
}

void ConnectionValidator::slotAuthSuccess()
{
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    checkServerCapabilities();
}

void ConnectionValidator::checkServerCapabilities()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(timeoutMs);
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    const auto caps = json.object()
                          .value(QStringLiteral("ocs"))
                          .toObject()
                          .value(QStringLiteral("data"))
                          .toObject()
                          .value(QStringLiteral("capabilities"))
                          .toObject();
    qCInfo(lcConnectionValidator) << "Server capabilities" << caps;
    _account->setCapabilities(caps.toVariantMap());

    const auto serverVersion = caps.value(QStringLiteral("core"))
                                   .toObject()
                                   .value(QStringLiteral("status"))
                                   .toObject()
                                   .value(QStringLiteral("version"))
                                   .toString();
    if (!serverVersion.isEmpty())
        setAndCheckServerVersion(serverVersion);

    const auto directEditing =
        caps.value(QStringLiteral("files")).toObject().value(QStringLiteral("directEditing")).toObject();
    _account->fetchDirectEditors(QUrl(directEditing.value(QStringLiteral("url")).toString()),
        directEditing.value(QStringLiteral("etag")).toString());

    checkServerTermsOfService();

    // Such an account has no user of its own: the user step never reports for it.
    if (_account->isPublicShareLink())
        QTimer::singleShot(0, this, &ConnectionValidator::reportConnected);
}

void ConnectionValidator::checkServerTermsOfService()
{
    _termsOfServiceChecker.checkServerTermsOfService();
}

void ConnectionValidator::termsOfServiceCheckDone()
{
    if (_termsOfServiceChecker.needToSign()) {
        reportResult(NeedToSignTermsOfService);
        return;
    }
    fetchUser();
}

void ConnectionValidator::fetchUser()
{
    if (_reported)
        return;
    auto *userInfo = new UserInfo(_accountState.data(), true, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    connect(userInfo, &UserInfo::wrongUserAuthenticated, this, [this](UserInfo *info) {
        info->setActive(false);
        info->deleteLater();
        _errors << tr("The server authenticated another user than the one of this account");
        reportResult(CredentialsWrong);
    });
    userInfo->setActive(true);
}

void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    if (userInfo) {
        userInfo->setActive(false);
        userInfo->deleteLater();
    }
    // The end-to-end encryption set-up joins here once the account has it; until then the
    // account is connected once its user is known.
    reportConnected();
}

void ConnectionValidator::reportConnected()
{
    reportResult(Connected);
}

void ConnectionValidator::reportResult(Status status)
{
    if (_reported)
        return;
    _reported = true;
    emit connectionResult(status, _errors);
    if (!_errors.isEmpty() && _errors != _previousErrors)
        qCWarning(lcConnectionValidator) << "Connection issues:" << _errors;
    deleteLater();
}

} // namespace HVC
