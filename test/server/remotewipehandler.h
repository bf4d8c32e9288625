// The remote-wipe endpoints of the test server: a device asks with its app password whether it
// must wipe its data ("index.php/core/wipe/check") and confirms that it did ("/success").
#pragma once

#include "requesthandler.h"

#include <QList>
#include <QMutex>
#include <QHash>
#include <QString>

namespace HVC::TestServer {

// POST with the form body "token=<app password>" and no login. Ordering a wipe ends the app
// password as a login (the device then hears 401 and asks); a check answers {"wipe": true} for a
// token with a wipe ordered, {"wipe": false} for another app password, 404 for anything else. A
// confirmation of an ordered wipe answers 200 and forgets the token; any other gets 404.
// setError() makes both answer that status with {"error": text}. Every call is recorded. Its
// state is guarded, so tests may order wipes while a threaded server runs.
class RemoteWipeHandler : public RequestHandler
{
public:
    struct Call
    {
        QByteArray endpoint; // "check" or "success"
        QString token;
        QString user; // who holds the token; empty when nobody
        bool withAuthorization = false;
        bool withCookie = false;
        int status = 0;
    };

    // False when no user holds the app password.
    bool orderWipe(FileServer &server, const QString &appPassword);
    // 0 turns the error answer off.
    void setError(int status, const QString &text);
    QList<Call> calls() const;
    QList<Call> calls(const QByteArray &endpoint) const;

    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;
    bool acceptsAnonymousBody(const HttpRequest &head) const override;

private:
    mutable QMutex _mutex;
    QHash<QString, QString> _ordered; // token -> user
    int _errorStatus = 0;
    QString _errorText;
    QList<Call> _calls;
};

} // namespace HVC::TestServer
