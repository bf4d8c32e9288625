// The team-folder app of the test server: the folders a user may see, by mount point.
#pragma once

#include "requesthandler.h"

#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QString>

namespace HVC::TestServer {

// GET "index.php/apps/groupfolders/folders": {"ocs": {"meta": ..., "data": {id: folder}}} with
// the user's folders, each with its "id" and "mount_point", keyed by id. Other methods get 405,
// requests without a login 401. setRawReply() answers with exactly those bytes instead (a
// malformed document). Its state is guarded.
class GroupFoldersHandler : public RequestHandler
{
public:
    // The capability that announces the app ("groupfolders").
    static QJsonObject capabilities();

    // The user's folders, mount point by folder id; replaces the earlier ones.
    void setFolders(const QString &user, const QMap<int, QString> &mountPoints);
    // Empty turns the raw reply off.
    void setRawReply(const QByteArray &body);

    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;

private:
    mutable QMutex _mutex;
    QMap<QString, QMap<int, QString>> _folders;
    QByteArray _rawReply;
};

} // namespace HVC::TestServer
