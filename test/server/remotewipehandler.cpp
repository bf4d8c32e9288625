// The remote-wipe endpoints of the test server.
#include "remotewipehandler.h"

#include "fileserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QUrlQuery>

namespace HVC::TestServer {

namespace {
    // Answers the wipe endpoints from a map of tokens to users that orderWipe() fills and a
    // successful confirmation empties. handle() takes the endpoint from the path and the token
    // from the form body, picks the status and records the call; for other paths it returns false
    // so that the next handler is asked. The orders, the error setting and the call list share one
    // mutex, and both orderWipe() and handle() finish their questions to the file server before
    // they take it.
    constexpr qint64 maxFormBody = 16 * 1024;
    const QByteArray prefix = "/index.php/core/wipe/";

    // "check", "success", or empty for any other path.
    QByteArray endpointOf(const QByteArray &path)
    {
        if (!path.startsWith(prefix))
            return {};
        const QByteArray rest = path.mid(prefix.size());
        // The rest has to be a whole endpoint name: "/index.php/core/wipe/check" gives "check",
        // while "check/" or the bare prefix gives an empty result.
        return rest == "check" || rest == "success" ? rest : QByteArray();
    }

    void json(HttpResponse &response, int status, const QJsonObject &body)
    {
        response.status = status;
        response.setBody(
            QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
    }
} // namespace

bool RemoteWipeHandler::orderWipe(FileServer &server, const QString &appPassword)
{
    const QString user = server.userOfAppPassword(appPassword);
    if (user.isEmpty() || !server.revokeAppPassword(user, appPassword))
        return false;
    const QMutexLocker lock(&_mutex);
    _ordered.insert(appPassword, user);
    return true;
}

void RemoteWipeHandler::setError(int status, const QString &text)
{
    const QMutexLocker lock(&_mutex);
    _errorStatus = status;
    _errorText = text;
}

QList<RemoteWipeHandler::Call> RemoteWipeHandler::calls() const
{
    const QMutexLocker lock(&_mutex);
    return _calls;
}

QList<RemoteWipeHandler::Call> RemoteWipeHandler::calls(const QByteArray &endpoint) const
{
    QList<Call> result;
    // calls() returns a copy taken under the lock, so the filter runs without it. Locking here as
    // well would deadlock, because QMutex is not recursive.
    for (const auto &call : calls()) {
        if (call.endpoint == endpoint)
            result.append(call);
    }
    return result;
}

bool RemoteWipeHandler::acceptsAnonymousBody(const HttpRequest &head) const
{
    bool ok = false;
    // A length that is not a number leaves `ok` false and the body is refused. A length of 16384
    // is still taken, 16385 is not.
    const qint64 length = head.headers.value("Content-Length").toLongLong(&ok);
    return !endpointOf(head.path).isEmpty() && ok && length <= maxFormBody;
}

bool RemoteWipeHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    const QByteArray endpoint = endpointOf(request.path);
    if (endpoint.isEmpty())
        return false;
    if (request.method != "POST") {
        response.status = 405;
        response.headers.set("Allow", "POST");
        return true;
    }

    Call call;
    call.endpoint = endpoint;
    call.token = QUrlQuery(QString::fromUtf8(request.body))
                     .queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    call.withAuthorization = request.headers.contains("Authorization");
    call.withCookie = request.headers.contains("Cookie");
    const QString holder = server.userOfAppPassword(call.token);

    const QMutexLocker lock(&_mutex);
    const bool ordered = _ordered.contains(call.token);
    // The order comes first: its password was revoked, so the user saved by orderWipe() is the one
    // to report.
    call.user = ordered ? _ordered.value(call.token) : holder;
    // The error answer is tested before anything else, so a confirmation that hits it leaves the
    // order in place for a retry.
    if (_errorStatus != 0) {
        json(response, _errorStatus, {{QStringLiteral("error"), _errorText}});
    } else if (call.user.isEmpty()) {
        json(response, 404, {});
    } else if (endpoint == "check") {
        json(response, 200, {{QStringLiteral("wipe"), ordered}});
    } else if (ordered) {
        _ordered.remove(call.token);
        json(response, 200, {});
    } else {
        json(response, 404, {});
    }
    // The status is copied once the answer is chosen. A request refused with 405 returned earlier
    // and is not in the list.
    call.status = response.status;
    _calls.append(call);
    return true;
}

} // namespace HVC::TestServer
