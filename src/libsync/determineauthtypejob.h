// Decides how the user must log in to a server: user name and password, the browser login flow
// v2, or the embedded web-view login.
#pragma once

#include "account.h"
#include "tolvarysynclib.h"

#include <QJsonDocument>
#include <QObject>

class QNetworkReply;

namespace HVC {

// Sends three probes at once (a GET of the server URL and a PROPFIND of the DAV URL, both
// without credentials, and the capabilities), waits for all three answers in any order, emits
// authType exactly once and deletes itself. Each probe times out after 30 s, so the decision is
// always reached unless the job is destroyed first (then nothing is emitted). Main thread only.
class TOLVARYSYNC_EXPORT DetermineAuthTypeJob : public QObject
{
    Q_OBJECT
public:
    enum AuthType {
        NoAuthType = 0, // not decided yet
        WebViewFlow = 1,
        Basic = 2,
        LoginFlowV2 = 3,
    };
    Q_ENUM(AuthType)

    // Reads the "forceLoginV2" setting once; later changes do not affect this job.
    explicit DetermineAuthTypeJob(AccountPtr account, QObject *parent = nullptr);

    // Call once.
    void start();

signals:
    // Never NoAuthType.
    void authType(HVC::DetermineAuthTypeJob::AuthType);

private:
    void onGetFinished(QNetworkReply *reply);
    void onPropfindFinished(QNetworkReply *reply);
    void onCapabilitiesReceived(const QJsonDocument &json, int statusCode);
    void checkAllDone();

    AccountPtr _account;
    AuthType _getProbeResult = NoAuthType;
    AuthType _propfindProbeResult = NoAuthType;
    AuthType _capabilitiesProbeResult = NoAuthType;
    bool _getProbeDone = false;
    bool _propfindProbeDone = false;
    bool _capabilitiesProbeDone = false;
    bool _forceLoginFlowV2 = false;
};

} // namespace HVC
