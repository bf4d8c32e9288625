// The diagnostics endpoint of the test server: the client status reports a client sends.
#pragma once

#include "ocshandler.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>

#include <map>

namespace HVC::TestServer {

// PUT "apps/security_guard/diagnostics" with a JSON object; every accepted report is kept per
// user. A body that is not a JSON object gets 400. Its state is guarded.
class OcsDiagnosticsHandler : public OcsHandler
{
public:
    // The capability that asks clients for reports ("security_guard").
    static QJsonObject capabilities();

    QList<QJsonObject> reports(const QString &user) const;

protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;

private:
    mutable QMutex _mutex;
    std::map<QString, QList<QJsonObject>> _reports;
};

} // namespace HVC::TestServer
