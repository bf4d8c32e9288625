// The activity app of the test server.
#include "ocsactivityhandler.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

namespace HVC::TestServer {

namespace {
    // Keeps an activity feed for each user and serves it over the activity app's two GET
    // endpoints. Entries come from the test through addActivity(), or from observe(), which turns
    // successful WebDAV changes into entries built by fileActivity(). Feeds are ordered by
    // activity id, and the paging in answer() and the sorting in answerFilter() rest on that
    // order. The mutex guards the feeds, the next id and the listener.
    const QByteArray endpointPath = "apps/activity/api/v2/activity";
    const QByteArray filterPath = "apps/activity/api/v2/activity/filter";
    const QByteArray filesPrefix = "/remote.php/dav/files/";
    const QByteArray uploadsPrefix = "/remote.php/dav/uploads/";
    constexpr int defaultLimit = 50;

    // The user and the path below the user's root of a WebDAV files path; false for others.
    bool splitFilesPath(const QByteArray &path, QString *user, QString *filePath)
    {
        // "/remote.php/dav/files/alice/docs/a/" gives the user "alice" and the path "docs/a".
        if (!path.startsWith(filesPrefix))
            return false;
        const QByteArray rest = path.mid(filesPrefix.size());
        const qsizetype slash = rest.indexOf('/');
        // Refuses a path that ends at the user name as well as one whose user name is empty.
        if (slash <= 0)
            return false;
        *user = QString::fromUtf8(rest.left(slash));
        QByteArray file = rest.mid(slash + 1);
        // Folders may be addressed with a slash at the end; without it the path matches the one
        // used for the same folder elsewhere.
        while (file.endsWith('/'))
            file.chop(1);
        // The user's root itself is no file or folder an activity could be about.
        if (file.isEmpty())
            return false;
        *filePath = QString::fromUtf8(file);
        return true;
    }

    QByteArray destinationPath(const HttpRequest &request, const FileServer &server)
    {
        const QByteArray destination = request.headers.value("Destination");
        const QUrl url = QUrl::fromEncoded(destination);
        QByteArray path = url.path(QUrl::FullyDecoded).toUtf8();
        const QByteArray base = server.basePath();
        if (!base.isEmpty() && path.startsWith(base))
            path = path.mid(base.size());
        return path;
    }
}

QJsonObject OcsActivityHandler::capabilities()
{
    return QJsonObject{{QStringLiteral("activity"),
        QJsonObject{{QStringLiteral("apiv2"),
            QJsonArray{QStringLiteral("filters"), QStringLiteral("filters-api"), QStringLiteral("previews"),
                QStringLiteral("rich-strings")}}}}};
}

qint64 OcsActivityHandler::addActivity(const QString &user, QJsonObject activity)
{
    QMutexLocker locker(&_mutex);
    // An activity may bring its own id; one that is missing, zero or negative is replaced by the
    // next free one.
    qint64 id = activity.value(QStringLiteral("activity_id")).toInteger(0);
    if (id <= 0) {
        id = _nextId;
        activity.insert(QStringLiteral("activity_id"), id);
    }
    // Keeps later ids above any seen so far: after an activity with id 10 the next one gets at
    // least 11, and a lower id given by the test does not set the counter back.
    _nextId = qMax(_nextId, id + 1);
    if (!activity.contains(QStringLiteral("datetime")))
        activity.insert(QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    // An id the user already has replaces the older entry.
    _activities[user][id] = activity;
    // Called after the entry is stored and with the mutex still held, so listeners hear of
    // activities in the order they were added. A listener must not wait for another thread that
    // needs this handler.
    if (_addedListener)
        _addedListener(user);
    return id;
}

void OcsActivityHandler::setAddedListener(std::function<void(const QString &user)> listener)
{
    QMutexLocker locker(&_mutex);
    _addedListener = std::move(listener);
}

QJsonArray OcsActivityHandler::activities(const QString &user) const
{
    QMutexLocker locker(&_mutex);
    QJsonArray result;
    const auto it = _activities.find(user);
    if (it == _activities.end())
        return result;
    // The feed is sorted by rising id, so walking it backwards gives the newest first.
    for (auto a = it->second.rbegin(); a != it->second.rend(); ++a)
        result.append(a->second);
    return result;
}

void OcsActivityHandler::clear()
{
    QMutexLocker locker(&_mutex);
    // The id counter is kept, so activities added later do not reuse ids a client may have seen.
    _activities.clear();
}

// Builds the entry without storing it; id and feed are up to addActivity(). Types other than
// created, deleted and renamed keep the wording of a change.
QJsonObject OcsActivityHandler::fileActivity(const QUrl &serverUrl, const QString &user, const QString &type,
    const QString &path, qint64 fileId, const QString &renamedTo)
{
    // A rename is shown under its new path; the old one does not appear in the entry.
    const QString shown = renamedTo.isEmpty() ? path : renamedTo;
    const QString name = QFileInfo(shown).fileName();
    // The slash in front makes a file in the root give "/" where QFileInfo would otherwise say
    // "."; "docs/a.txt" gives "/docs".
    const QString directory = QFileInfo(QLatin1Char('/') + shown).path();
    const QString base = serverUrl.toString();
    QString verb = QStringLiteral("changed");
    QString icon = QStringLiteral("change.svg");
    if (type == QLatin1String("file_created")) {
        verb = QStringLiteral("created");
        icon = QStringLiteral("add-color.svg");
    } else if (type == QLatin1String("file_deleted")) {
        verb = QStringLiteral("deleted");
        icon = QStringLiteral("delete-color.svg");
    } else if (type == QLatin1String("file_renamed")) {
        verb = QStringLiteral("renamed");
        icon = QStringLiteral("change.svg");
    }
    // The rich object carries the id as a string, while "object_id" below is a number, the form
    // answerFilter() compares.
    const QJsonObject file{{QStringLiteral("type"), QStringLiteral("file")},
        {QStringLiteral("id"), QString::number(fileId)}, {QStringLiteral("name"), name},
        {QStringLiteral("path"), shown},
        {QStringLiteral("link"), QString(base + QStringLiteral("/index.php/f/") + QString::number(fileId))}};
    // "{file}" stays in the rich subject as a placeholder for the object next to it. The plain
    // subject fills both places in one arg() call, so a file name that contains "%1" is not filled
    // in again.
    return QJsonObject{{QStringLiteral("app"), QStringLiteral("files")}, {QStringLiteral("type"), type},
        {QStringLiteral("affecteduser"), user}, {QStringLiteral("user"), user},
        {QStringLiteral("subject"), QStringLiteral("You %1 %2").arg(verb, name)},
        {QStringLiteral("subject_rich"),
            QJsonArray{
                QStringLiteral("You %1 {file}").arg(verb), QJsonObject{{QStringLiteral("file"), file}}}},
        {QStringLiteral("message"), QString()}, {QStringLiteral("object_type"), QStringLiteral("files")},
        {QStringLiteral("object_id"), fileId},
        {QStringLiteral("object_name"), QString(QLatin1Char('/') + shown)},
        {QStringLiteral("link"), QString(base + QStringLiteral("/index.php/apps/files/?dir=") + directory)},
        {QStringLiteral("icon"), QString(base + QStringLiteral("/apps/files/img/") + icon)},
        {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("previews"), QJsonArray()}};
}

// Runs on the finished answer, since its status decides whether there was a change and whether the
// file is new. Requests that failed or changed no file leave no entry.
void OcsActivityHandler::observe(const HttpRequest &request, const HttpResponse &response, FileServer &server)
{
    if (!_recordFileChanges || response.status < 200 || response.status >= 300)
        return;
    QString user, path, type, renamedTo;
    if (request.method == "PUT" && splitFilesPath(request.path, &user, &path)) {
        // A part of an upload in parts is no file: the file is, once its last part has put it
        // together, which the answer's ETag tells.
        static const QRegularExpression chunkName(QStringLiteral("^(.*)-chunking-\\d+-\\d+-\\d+$"));
        // "docs/a.bin-chunking-77-3-2" is recorded as "docs/a.bin", and just for the part whose
        // answer has an ETag, so an upload in three parts gives one activity and not three.
        if (const auto chunk = chunkName.match(path); chunk.hasMatch()) {
            if (!response.headers.contains("ETag"))
                return;
            path = chunk.captured(1);
        }
        type = response.status == 201 ? QStringLiteral("file_created") : QStringLiteral("file_changed");
    } else if (request.method == "MKCOL" && splitFilesPath(request.path, &user, &path)) {
        // A new folder uses the same type as a new file.
        type = QStringLiteral("file_created");
    } else if (request.method == "DELETE" && splitFilesPath(request.path, &user, &path)) {
        type = QStringLiteral("file_deleted");
    } else if (request.method == "MOVE" && splitFilesPath(request.path, &user, &path)) {
        QString targetUser;
        // A move to somewhere outside the files paths is not recorded. The target's user is read
        // but not used: the entry goes to the user of the source path.
        if (!splitFilesPath(destinationPath(request, server), &targetUser, &renamedTo))
            return;
        type = QStringLiteral("file_renamed");
    } else if (request.method == "MOVE" && request.path.startsWith(uploadsPrefix)) {
        // A chunked upload that was put together.
        if (!splitFilesPath(destinationPath(request, server), &user, &path))
            return;
        type = response.status == 201 ? QStringLiteral("file_created") : QStringLiteral("file_changed");
    } else {
        return;
    }
    // Looked up after the change, hence by the new name for a rename. A path that is no longer in
    // the tree, as after a delete, gets the id 0.
    const ServerNode *node = server.tree(user).find((renamedTo.isEmpty() ? path : renamedTo).toUtf8());
    addActivity(user, fileActivity(server.url(), user, type, path, node ? node->fileId : 0, renamedTo));
}

bool OcsActivityHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    return (endpoint == endpointPath || endpoint == filterPath) && method == "GET";
}

void OcsActivityHandler::answerFilter(const OcsCall &call, OcsReply &reply)
{
    const QString objectType = call.request.queryItem(QStringLiteral("object_type"));
    bool ok = false;
    const qint64 objectId = call.request.queryItem(QStringLiteral("object_id")).toLongLong(&ok);
    // An "object_id" that is not a number is refused like a missing one.
    if (objectType.isEmpty() || !ok) {
        reply.status = 400;
        reply.message = QStringLiteral("object_type and object_id are required");
        return;
    }
    // Anything but "asc", including no "sort" at all, means newest first.
    const bool ascending = call.request.queryItem(QStringLiteral("sort")) == QLatin1String("asc");

    QMutexLocker locker(&_mutex);
    QJsonArray list;
    const auto it = _activities.find(call.auth->user);
    if (it != _activities.end()) {
        for (const auto &[id, activity] : it->second) {
            if (activity.value(QStringLiteral("object_type")).toString() != objectType
                || activity.value(QStringLiteral("object_id")).toInteger() != objectId)
                continue;
            // The feed runs from the oldest id to the newest, so appending keeps that order and
            // prepending turns it round.
            if (ascending)
                list.append(activity);
            else
                list.prepend(activity);
        }
    }
    reply.data = list;
}

void OcsActivityHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &)
{
    if (call.endpoint == filterPath) {
        answerFilter(call, reply);
        return;
    }
    bool ok = false;
    const qint64 since = call.request.queryItem(QStringLiteral("since")).toLongLong(&ok);
    // A missing, unreadable or negative "since" becomes 0, which starts the page at the newest
    // activity.
    const qint64 sinceId = ok && since > 0 ? since : 0;
    int limit = call.request.queryItem(QStringLiteral("limit")).toInt(&ok);
    if (!ok || limit <= 0)
        limit = defaultLimit;

    QMutexLocker locker(&_mutex);
    QJsonArray page;
    const auto it = _activities.find(call.auth->user);
    if (it != _activities.end()) {
        const auto &feed = it->second;
        // "since" itself is left out: a reverse iterator points at the element before its base.
        // With the ids 1 to 5 and since=3, lower_bound() finds 3 and the page is 2, 1. An id that
        // is no longer in the feed works as well. For the next page a client sends the last id it
        // got.
        auto a = sinceId > 0 ? std::make_reverse_iterator(feed.lower_bound(sinceId)) : feed.rbegin();
        for (; a != feed.rend() && page.size() < limit; ++a)
            page.append(a->second);
    }
    // A user without a feed gets an empty list, not an error.
    reply.data = page;
}

} // namespace HVC::TestServer
