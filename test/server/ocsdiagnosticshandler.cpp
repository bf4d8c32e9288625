// The diagnostics endpoint of the test server.
#include "ocsdiagnosticshandler.h"

#include "ocsrequestbody.h"

#include <QJsonArray>
#include <QMutexLocker>

namespace HVC::TestServer {

// Collects the reports that clients send, one list per user in order of arrival: answer() checks
// and appends them, and reports() hands a test a copy taken under the same mutex.
QJsonObject OcsDiagnosticsHandler::capabilities()
{
    return QJsonObject{
        {QStringLiteral("security_guard"), QJsonObject{{QStringLiteral("diagnostics"), true}}}};
}

QList<QJsonObject> OcsDiagnosticsHandler::reports(const QString &user) const
{
    QMutexLocker locker(&_mutex);
    const auto it = _reports.find(user);
    return it == _reports.end() ? QList<QJsonObject>() : it->second;
}

bool OcsDiagnosticsHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    return endpoint == "apps/security_guard/diagnostics" && method == "PUT";
}

void OcsDiagnosticsHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &)
{
    const std::optional<QJsonObject> report = jsonObjectBody(call.request);
    // An empty object is refused too, so "{}" gets the same 400 as a body that is no JSON object,
    // and nothing is stored for it.
    if (!report || report->isEmpty()) {
        reply.status = 400;
        reply.message = QStringLiteral("The report must be a JSON object");
        reply.data = QJsonArray();
        return;
    }
    QMutexLocker locker(&_mutex);
    _reports[call.auth->user].append(*report);
    reply.data = QJsonArray();
}

} // namespace HVC::TestServer
