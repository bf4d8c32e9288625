// Login-type detection from three unauthenticated or capability probes.
#include "determineauthtypejob.h"

#include "accessmanager.h"
#include "configfile.h"
#include "jsonapijob.h"
#include "networkjobs.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace HVC {

// Starts three probes together and lets the last answer trigger the decision. Each handler stores
// its own result and done flag and then calls checkAllDone(), which returns until all three flags
// are set, so the order of arrival does not matter. The results carry different weight: Basic from
// the GET overrides everything, WebViewFlow from the capabilities comes next, then the server
// version, and the PROPFIND result is the fallback.
Q_LOGGING_CATEGORY(lcDetermineAuthTypeJob, "brevora.sync.networkjob.determineauthtype", QtInfoMsg)

namespace {
    // The version constants carry the major number from bit 16 upward: 16 is 0x10, giving
    // 0x100000, and 12 is 0x0C, giving 0x0C0000. They compare directly with serverVersionInt().
    constexpr int probeTimeoutMsec = 30 * 1000;
    constexpr int loginFlowV2Version = 0x100000; // 16.0.0
    constexpr int webViewFlowVersion = 0x0C0000; // 12.0.0
}

DetermineAuthTypeJob::DetermineAuthTypeJob(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _forceLoginFlowV2(ConfigFile().forceLoginV2())
{
}

void DetermineAuthTypeJob::start()
{
    qCInfo(lcDetermineAuthTypeJob) << "Determining auth type for"
                                   << _account->davUrl().toString(QUrl::RemoveUserInfo);

    QNetworkRequest req;
    // The answer without credentials is what tells the login type apart.
    req.setAttribute(SkipCredentialsAttribute, true);
    // Manual keeps Qt from adding credentials it has cached for this server, which would hide the
    // challenge the probes look for.
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    auto getJob = _account->sendRequest("GET", _account->url(), req);
    auto propfindJob = _account->sendRequest("PROPFIND", _account->davUrl(), req);
    auto capabilitiesJob = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/capabilities"), this);

    for (AbstractNetworkJob *job :
        {static_cast<AbstractNetworkJob *>(getJob), static_cast<AbstractNetworkJob *>(propfindJob),
            static_cast<AbstractNetworkJob *>(capabilitiesJob)}) {
        job->setTimeout(probeTimeoutMsec);
        job->setIgnoreCredentialFailure(true);
    }

    connect(getJob, &SimpleNetworkJob::finishedSignal, this, &DetermineAuthTypeJob::onGetFinished);
    connect(propfindJob, &SimpleNetworkJob::finishedSignal, this, &DetermineAuthTypeJob::onPropfindFinished);
    connect(capabilitiesJob, &JsonApiJob::jsonReceived, this, &DetermineAuthTypeJob::onCapabilitiesReceived);

    // Started last, once its timeout and signal connection are in place.
    capabilitiesJob->start();
}

void DetermineAuthTypeJob::onGetFinished(QNetworkReply *reply)
{
    const QByteArray challenge = reply->rawHeader("WWW-Authenticate");
    // LoginFlowV2 here just means that the GET does not insist on Basic, since checkAllDone()
    // tests this result for Basic alone. A 200 answer and a timeout therefore count the same,
    // while a 401 with a "Basic" or "Bearer" challenge settles the outcome.
    AuthType result = LoginFlowV2;
    if (reply->error() == QNetworkReply::AuthenticationRequiredError
        && (challenge.startsWith("Basic") || challenge.startsWith("Bearer"))) {
        result = Basic;
    }
    if (_account->isPublicShareLink())
        result = Basic;
    _getProbeResult = result;
    _getProbeDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::onPropfindFinished(QNetworkReply *reply)
{
    const QByteArray challenge = reply->rawHeader("WWW-Authenticate").toLower();
    if (challenge.isEmpty()) {
        qCWarning(lcDetermineAuthTypeJob) << "Did not receive WWW-Authenticate reply to auth-test PROPFIND";
    } else {
        qCWarning(lcDetermineAuthTypeJob)
            << "Unknown WWW-Authenticate reply to auth-test PROPFIND:" << challenge;
    }
    // The header affects the log alone; the stored result is Basic in either case.
    _propfindProbeResult = Basic;
    _propfindProbeDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::onCapabilitiesReceived(const QJsonDocument &json, int statusCode)
{
    AuthType result = Basic;
    if (statusCode == 200) {
        result = LoginFlowV2;
        // A missing or mistyped level yields an empty object, so an incomplete answer falls
        // through to LoginFlowV2 without a separate check.
        const QJsonObject capabilities = json.object()
                                             .value(QLatin1String("ocs"))
                                             .toObject()
                                             .value(QLatin1String("data"))
                                             .toObject()
                                             .value(QLatin1String("capabilities"))
                                             .toObject();
        if (capabilities.contains(QLatin1String("globalscale"))) {
            const QJsonObject globalScale = capabilities.value(QLatin1String("globalscale")).toObject();
            // toInt() gives 0 for anything that is not a number, so a JSON true or "1" does not
            // select the web view.
            if (globalScale.contains(QLatin1String("desktoplogin"))
                && globalScale.value(QLatin1String("desktoplogin")).toInt() == 1) {
                if (_forceLoginFlowV2) {
                    qCWarning(lcDetermineAuthTypeJob)
                        << "Server only supports flow1, but this client was configured to only use flow2";
                } else {
                    result = WebViewFlow;
                }
            }
        }
    }
    if (_account->isPublicShareLink())
        result = Basic;
    _capabilitiesProbeResult = result;
    _capabilitiesProbeDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::checkAllDone()
{
    if (!_getProbeDone || !_propfindProbeDone || !_capabilitiesProbeDone)
        return;

    AuthType result = _propfindProbeResult;
    const int serverVersion = _account->serverVersionInt();
    if (serverVersion >= webViewFlowVersion)
        result = _forceLoginFlowV2 ? LoginFlowV2 : WebViewFlow;

    // Version 13 (0x0D0000) keeps the WebViewFlow set above, while version 17 (0x110000) is raised
    // to LoginFlowV2 unless the capabilities asked for the web view. With _forceLoginFlowV2 set,
    // the capabilities handler never stores WebViewFlow, so this branch cannot undo the setting.
    if (_capabilitiesProbeResult == WebViewFlow)
        result = WebViewFlow;
    else if (serverVersion >= loginFlowV2Version)
        result = LoginFlowV2;

    // Must stay last so that public share links, for which the GET handler always stores Basic,
    // end up with Basic on every server version.
    if (_getProbeResult == Basic)
        result = Basic;

    qCInfo(lcDetermineAuthTypeJob) << "Auth type for" << _account->davUrl().toString(QUrl::RemoveUserInfo)
                                   << "is" << result;
    emit authType(result);
    deleteLater();
}

} // namespace HVC
