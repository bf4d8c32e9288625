// The activity app of the test server: each user's feed of activities, served page by page
// newest first, filled by tests with any JSON and, when asked, from the users' file changes.
#pragma once

#include "ocshandler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>

#include <atomic>
#include <functional>
#include <map>

namespace HVC::TestServer {

// GET "apps/activity/api/v2/activity/filter" with "object_type" and "object_id" answers the
// activities of that one object, oldest first with "sort" "asc", else newest first; a missing
// type or id is OCS 400.
// GET "apps/activity/api/v2/activity" with "since" (answers only activities with a smaller id;
// 0 or none: from the newest), "limit" (default 50) and "previews". Past the oldest activity the
// list is empty. Its state is guarded, so tests may add activities while a threaded server runs.
class OcsActivityHandler : public OcsHandler
{
public:
    // The capability that announces the app ("activity").
    static QJsonObject capabilities();

    // Adds one activity as the app would list it; without "activity_id" it gets the next free
    // one. Returns the id.
    qint64 addActivity(const QString &user, QJsonObject activity);
    [[nodiscard]] QJsonArray activities(const QString &user) const;
    void clear();
    // Called with the user of every activity added from now on, on the thread that added it and
    // under the handler's lock (so it only posts); an empty function stops the calls.
    void setAddedListener(std::function<void(const QString &user)> listener);

    // A created, changed, deleted or renamed file or folder of a user (a successful PUT, MKCOL,
    // DELETE or MOVE below the user's files) becomes an activity of that user.
    void setRecordFileChanges(bool record) { _recordFileChanges = record; }
    void observe(const HttpRequest &request, const HttpResponse &response, FileServer &server) override;

    // The activity a file change would be listed as, for tests that want the server's wording.
    static QJsonObject fileActivity(const QUrl &serverUrl, const QString &user, const QString &type,
        const QString &path, qint64 fileId, const QString &renamedTo = QString());

protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;

private:
    void answerFilter(const OcsCall &call, OcsReply &reply);

    mutable QMutex _mutex;
    qint64 _nextId = 1;
    std::atomic<bool> _recordFileChanges = false;
    std::function<void(const QString &)> _addedListener;
    // Per user: activity id to activity.
    std::map<QString, std::map<qint64, QJsonObject>> _activities;
};

} // namespace HVC::TestServer
