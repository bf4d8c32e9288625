// The canned endpoints of file actions.
#include "fileactionshandler.h"

#include "fileserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace HVC::TestServer {

namespace {
    // The pattern is anchored at the start alone, so whatever verb follows the prefix matches:
    // "/ocs/v2.php/apps/fileactions/run" passes, "/ocs/v3.php/apps/fileactions/run" does not.
    bool isActionPath(const QByteArray &path)
    {
        static const QRegularExpression pattern(
            QStringLiteral("^/ocs/v[12]\\.php/") + QLatin1String(FileActionsHandler::pathPrefix));
        return pattern.match(QString::fromUtf8(path)).hasMatch();
    }
} // namespace

QByteArray FileActionsHandler::ocsReply(const QJsonObject &data, int statusCode)
{
    // OCS v1 reports success as 100 and v2 as 200, so both give "ok"; 404 gives "failure".
    const QJsonObject meta{{"status", statusCode == 200 || statusCode == 100 ? "ok" : "failure"},
        {"statuscode", statusCode}, {"message", "OK"}};
    return QJsonDocument(QJsonObject{{"ocs", QJsonObject{{"meta", meta}, {"data", data}}}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject FileActionsHandler::resultRoot(const QJsonArray &children)
{
    return QJsonObject{{"rows", QJsonArray{QJsonObject{{"children", children}}}}};
}

void FileActionsHandler::setReply(const QByteArray &body, int httpStatus)
{
    // Body and status change under one lock, so handle() cannot pair a new body with the old
    // status.
    QMutexLocker locker(&_mutex);
    _body = body;
    _httpStatus = httpStatus;
}

bool FileActionsHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    if (!isActionPath(request.path))
        return false;
    // requireUser() has filled in the 401 by now; returning true keeps later handlers from
    // replacing it.
    if (!server.requireUser(request, response))
        return true;
    QMutexLocker locker(&_mutex);
    response.status = _httpStatus;
    response.setBody(_body, "application/json; charset=utf-8");
    return true;
}

} // namespace HVC::TestServer
