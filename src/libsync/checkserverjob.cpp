// Status document probe with its redirect bookkeeping, and the redirect probe.
#include "checkserverjob.h"

#include "servermove.h"
#include "utility.h"

#include <QJsonDocument>
#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcCheckServerJob, "brevora.sync.networkjob.checkserver", QtInfoMsg)
Q_LOGGING_CATEGORY(
    lcCheckRedirectCostFreeUrlJob, "brevora.sync.networkjob.checkredirectcostfreeurl", QtInfoMsg)

namespace {
    const QString statusphpC = QStringLiteral("status.php");
    const QString brevoraDirC = QStringLiteral("brevora/");
    // A status document is small; anything longer is not one.
    constexpr qint64 maxStatusDocumentBytes = 4096;
    // What a probe's reply may grow to in memory before the probe gives up on it.
    constexpr qint64 maxProbeReplyBytes = 1024 * 1024;

    QString urlForLog(const QUrl &url)
    {
        return url.toString(QUrl::RemoveUserInfo);
    }

    int httpStatus(const QNetworkReply *reply)
    {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
}

void mergeSslConfigurationForSslButton(const QSslConfiguration &sslConfiguration, AccountPtr account)
{
    if (!account)
        return;
    if (!sslConfiguration.peerCertificateChain().isEmpty())
        account->setPeerCertificateChain(sslConfiguration.peerCertificateChain());
    if (!sslConfiguration.sessionCipher().isNull())
        account->setSessionCipher(sslConfiguration.sessionCipher());
    if (!sslConfiguration.sessionTicket().isEmpty())
        account->setSessionTicket(sslConfiguration.sessionTicket());
}

CheckServerJob::CheckServerJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, statusphpC, parent)
{
    setIgnoreCredentialFailure(true);
    setReplyLimits(maxProbeReplyBytes, httpTimeoutMsec());
    connect(this, &AbstractNetworkJob::redirected, this, &CheckServerJob::slotRedirected);
}

void CheckServerJob::start()
{
    _resolvedServerUrl = account()->url();
    const auto reply = sendRequest("GET", Utility::concatUrlPath(_resolvedServerUrl, path()));
    connect(reply, &QNetworkReply::metaDataChanged, this, &CheckServerJob::metaDataChangedSlot);
    connect(reply, &QNetworkReply::encrypted, this, &CheckServerJob::encryptedSlot);
    AbstractNetworkJob::start();
}

QString CheckServerJob::version(const QJsonObject &info)
{
    return info.value(QLatin1String("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QLatin1String("versionstring")).toString();
}

bool CheckServerJob::installed(const QJsonObject &info)
{
    return info.value(QLatin1String("installed")).toBool();
}

void CheckServerJob::metaDataChangedSlot()
{
    if (!reply())
        return;
    account()->setSslConfiguration(reply()->sslConfiguration());
    mergeSslConfigurationForSslButton(reply()->sslConfiguration(), account());
}

void CheckServerJob::encryptedSlot()
{
    if (reply())
        mergeSslConfigurationForSslButton(reply()->sslConfiguration(), account());
}

void CheckServerJob::slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount)
{
    const int status = httpStatus(reply);
    const QString path = targetUrl.path(QUrl::FullyDecoded);
    const QString suffix = QLatin1Char('/') + statusphpC;
    if (!isPermanentRedirect(status) || redirectCount != _permanentRedirectCount || !path.endsWith(suffix))
        return;
    const QString refusal =
        serverMoveRefusal(reply->url(), targetUrl, status, ServerMoveKind::StatusDocument);
    if (!refusal.isEmpty()) {
        // Followed for the document, but the server URL stays: later redirects move it no more.
        qCWarning(lcCheckServerJob) << "Not moving the server URL from" << urlForLog(reply->url()) << "to"
                                    << urlForLog(targetUrl) << ":" << refusal;
        _permanentRedirectCount = -1;
        _refusedMove = tr("The server moved from %1 to %2; the account stays where it was: %3.")
                           .arg(urlForLog(_resolvedServerUrl), urlForLog(targetUrl), refusal);
        return;
    }

    _resolvedServerUrl = targetUrl;
    // The new address is stored as the account's: a password in the server's Location stays out.
    _resolvedServerUrl.setUserInfo({});
    _resolvedServerUrl.setPath(path.left(path.size() - suffix.size()), QUrl::DecodedMode);
    qCInfo(lcCheckServerJob) << "status.php was permanently redirected to" << urlForLog(targetUrl)
                             << "new server url is" << urlForLog(_resolvedServerUrl);
    ++_permanentRedirectCount;
}

bool CheckServerJob::finished()
{
    if (reply()->request().url().scheme() == QLatin1String("https")
        && reply()->sslConfiguration().sessionTicket().isEmpty()
        && reply()->error() == QNetworkReply::NoError) {
        qCWarning(lcCheckServerJob)
            << "No SSL session identifier / session ticket is used, this might impact sync "
               "performance negatively.";
    }

    mergeSslConfigurationForSslButton(reply()->sslConfiguration(), account());

    if (reply()->error() == QNetworkReply::ContentNotFoundError && !_subPathRetried) {
        _subPathRetried = true;
        setPath(brevoraDirC + statusphpC);
        start();
        qCInfo(lcCheckServerJob) << "Retrying with" << urlForLog(reply()->url());
        return false;
    }

    const QByteArray body = reply()->peek(maxStatusDocumentBytes);
    const int status = httpStatus(reply());
    if (body.isEmpty() || status != 200) {
        qCWarning(lcCheckServerJob) << "error: status.php replied " << status << body;
        emit instanceNotFound(reply());
        return true;
    }

    QJsonParseError error{};
    const auto statusDocument = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || statusDocument.isNull()) {
        qCWarning(lcCheckServerJob) << "status.php from server is not valid JSON!" << body
                                    << urlForLog(reply()->request().url()) << error.errorString();
    }

    qCInfo(lcCheckServerJob) << "status.php returns: " << statusDocument << " " << reply()->error()
                             << " Reply: " << reply();
    if (statusDocument.object().contains(QLatin1String("installed"))) {
        emit instanceFound(_resolvedServerUrl, statusDocument.object());
    } else {
        qCWarning(lcCheckServerJob) << "No proper answer on " << urlForLog(reply()->url());
        emit instanceNotFound(reply());
    }
    return true;
}

void CheckServerJob::onTimedOut()
{
    qCWarning(lcCheckServerJob) << "TIMEOUT";
    if (reply() && reply()->isRunning()) {
        emit timeout(reply()->url());
    } else if (!reply()) {
        qCWarning(lcCheckServerJob) << "Timeout even there was no reply?";
    }
    // The reply goes with the job; it must not report a result after the time-out.
    if (reply())
        reply()->disconnect(this);
    deleteLater();
}

CheckRedirectCostFreeUrlJob::CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, statusphpC, parent)
{
    setIgnoreCredentialFailure(true);
    setReplyLimits(maxProbeReplyBytes, httpTimeoutMsec());
}

void CheckRedirectCostFreeUrlJob::start()
{
    setFollowRedirects(false);
    sendRequest("GET", Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/204")));
    AbstractNetworkJob::start();
}

bool CheckRedirectCostFreeUrlJob::finished()
{
    const int status = httpStatus(reply());
    if (status >= 301 && status <= 307) {
        const auto target = reply()->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        qCDebug(lcCheckRedirectCostFreeUrlJob)
            << "Redirecting cost-free URL" << urlForLog(reply()->url()) << " to" << urlForLog(target);
    }
    emit jobFinished(status);
    return true;
}

void CheckRedirectCostFreeUrlJob::onTimedOut()
{
    qCDebug(lcCheckRedirectCostFreeUrlJob) << "TIMEOUT";
    if (reply() && reply()->isRunning()) {
        emit timeout(reply()->url());
    } else if (!reply()) {
        qCDebug(lcCheckRedirectCostFreeUrlJob) << "Timeout without a reply?";
    }
    AbstractNetworkJob::onTimedOut();
}

} // namespace HVC
