// The team-folder app of the test server.
#include "groupfoldershandler.h"

#include "fileserver.h"

#include <QJsonDocument>
#include <QMutexLocker>

namespace HVC::TestServer {

// Answers one fixed path with a JSON document of team folders, taken from a map that is filled per
// user. setFolders() and setRawReply() change that state and handle() reads it, all under _mutex
// because requests may run on worker threads. A raw reply that is not empty wins over the folders
// of every user.
QJsonObject GroupFoldersHandler::capabilities()
{
    return QJsonObject{
        {QStringLiteral("groupfolders"), QJsonObject{{QStringLiteral("hasGroupFolders"), true}}}};
}

void GroupFoldersHandler::setFolders(const QString &user, const QMap<int, QString> &mountPoints)
{
    const QMutexLocker lock(&_mutex);
    _folders.insert(user, mountPoints);
}

void GroupFoldersHandler::setRawReply(const QByteArray &body)
{
    const QMutexLocker lock(&_mutex);
    _rawReply = body;
}

bool GroupFoldersHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    if (request.path != "/index.php/apps/groupfolders/folders")
        return false;
    if (request.method != "GET") {
        response.status = 405;
        return true;
    }
    FileServer::Authentication auth;
    // The 401 is already filled in when this fails, so the request counts as handled and goes to
    // no later handler.
    if (!server.requireUser(request, response, &auth))
        return true;

    const QMutexLocker lock(&_mutex);
    if (!_rawReply.isEmpty()) {
        response.setBody(_rawReply, "application/json; charset=utf-8");
        return true;
    }
    QJsonObject data;
    // A user without an entry gets an empty map, and so an "ok" reply with an empty "data" object.
    const QMap<int, QString> folders = _folders.value(auth.user);
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        data.insert(QString::number(it.key()),
            QJsonObject{{QStringLiteral("id"), it.key()}, {QStringLiteral("mount_point"), it.value()}});
    }
    const QJsonObject meta{{QStringLiteral("status"), QStringLiteral("ok")},
        {QStringLiteral("statuscode"), 100}, {QStringLiteral("message"), QStringLiteral("OK")}};
    const QJsonObject body{
        {QStringLiteral("ocs"), QJsonObject{{QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}}}};
    response.setBody(QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
    return true;
}

} // namespace HVC::TestServer
