// The edit-locally endpoint of the test server.
#include "ocseditlocallyhandler.h"

#include <QJsonArray>
#include <QMutexLocker>
#include <QUrlQuery>

namespace HVC::TestServer {

namespace {
    // Checks a token and path against those a test registered with addToken(), and logs each call
    // it answers, refused ones included, for calls() to return. Both the token table and the log
    // are guarded by one mutex.
    const QByteArray endpointPrefix("apps/files/api/v1/openlocaleditor/");
}

void OcsEditLocallyHandler::addToken(
    const QString &user, const QByteArray &token, const QString &path, int status)
{
    QMutexLocker locker(&_mutex);
    _tokens[{user, token}] = Token{path, status};
}

QList<OcsEditLocallyHandler::Call> OcsEditLocallyHandler::calls() const
{
    QMutexLocker locker(&_mutex);
    return _calls;
}

bool OcsEditLocallyHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    // The size check turns away an endpoint with nothing behind the prefix, so answer() never sees
    // an empty token.
    return method == "POST" && endpoint.startsWith(endpointPrefix) && endpoint.size() > endpointPrefix.size();
}

void OcsEditLocallyHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &)
{
    Call seen;
    seen.user = call.auth->user;
    seen.token = call.endpoint.mid(endpointPrefix.size());
    const QUrlQuery query(QString::fromLatin1(call.request.query));
    // Only the first "path" item counts. For "path=/a%20b.txt" rawPath is "/a%20b.txt" and path is
    // "/a b.txt", which is the form compared with the registered path.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyEncoded)) {
        if (key == QStringLiteral("path")) {
            seen.rawPath = value.toLatin1();
            seen.path = QUrl::fromPercentEncoding(seen.rawPath);
            break;
        }
    }

    QMutexLocker locker(&_mutex);
    const auto it = _tokens.find({seen.user, seen.token});
    if (it == _tokens.end() || it->second.path != seen.path) {
        reply.status = 404;
        reply.message = QStringLiteral("Token not found");
    } else {
        reply.status = it->second.status;
    }
    reply.data = QJsonArray();
    seen.status = reply.status;
    _calls.append(seen);
}

} // namespace HVC::TestServer
