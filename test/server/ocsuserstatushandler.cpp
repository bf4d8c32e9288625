// The user-status OCS endpoints of the test server.
#include "ocsuserstatushandler.h"

#include "ocsrequestbody.h"

#include <QDateTime>
#include <QMutexLocker>

namespace HVC::TestServer {

namespace {
    // Keeps one JSON status object per user and serves reading it, setting the state, setting a
    // predefined or custom message, and clearing the message. answer() picks the method by
    // endpoint and verb; each change copies the current status through statusLocked(), edits it
    // and stores it whole. A user without a stored status is shown the default one. The methods
    // that change a status take the mutex themselves, so answer() must not hold it when it calls
    // them.
    const QByteArray base = "apps/user_status/api/v1/";
    const QByteArray userStatusEndpoint = base + "user_status";

    const QString statusKey = QStringLiteral("status");
    const QString messageKey = QStringLiteral("message");
    const QString iconKey = QStringLiteral("icon");
    const QString messageIdKey = QStringLiteral("messageId");
    const QString predefinedKey = QStringLiteral("messageIsPredefined");
    const QString clearAtKey = QStringLiteral("clearAt");
    const QString userDefinedKey = QStringLiteral("statusIsUserDefined");

    // Carries no "userId"; statusLocked() adds it for the user who is asked for.
    QJsonObject defaultStatus()
    {
        return QJsonObject{
            {QStringLiteral("message"), QJsonValue::Null},
            {QStringLiteral("messageId"), QJsonValue::Null},
            {QStringLiteral("messageIsPredefined"), false},
            {QStringLiteral("icon"), QJsonValue::Null},
            {QStringLiteral("clearAt"), QJsonValue::Null},
            {QStringLiteral("status"), QStringLiteral("online")},
            {QStringLiteral("statusIsUserDefined"), false},
        };
    }

    QJsonObject predefined(const char *id, const char *icon, const char *message, const QJsonValue &clearAt)
    {
        return QJsonObject{{QStringLiteral("id"), QString::fromUtf8(id)},
            {QStringLiteral("icon"), QString::fromUtf8(icon)},
            {QStringLiteral("message"), QString::fromUtf8(message)}, {QStringLiteral("clearAt"), clearAt}};
    }

    // The "time" goes with the type: a number for "period", a word such as "day" for "end-of".
    QJsonObject clearAfter(const char *type, const QJsonValue &time)
    {
        return QJsonObject{{QStringLiteral("type"), QString::fromUtf8(type)}, {QStringLiteral("time"), time}};
    }

    // The words are compared exactly, so "Online" is refused.
    bool isStateWord(const QString &word)
    {
        static const QStringList words{QStringLiteral("online"), QStringLiteral("away"),
            QStringLiteral("dnd"), QStringLiteral("busy"), QStringLiteral("invisible"),
            QStringLiteral("offline")};
        return words.contains(word);
    }

    // Null, or a whole number of seconds that lies ahead. Values past 2038 are valid.
    bool validClearAt(const QJsonValue &value)
    {
        // Undefined is what body.value() gives for a missing key, so leaving "clearAt" out is as
        // good as sending null.
        if (value.isNull() || value.isUndefined())
            return true;
        if (!value.isDouble())
            return false;
        const double seconds = value.toDouble();
        // The cast drops the fraction, so 1.5 becomes 1 and no longer equals itself. The current
        // second is already too late.
        return seconds == double(qint64(seconds)) && qint64(seconds) > QDateTime::currentSecsSinceEpoch();
    }

    void badRequest(OcsReply &reply, const QString &message)
    {
        reply.status = 400;
        reply.message = message;
        reply.data = QJsonArray();
    }
}

// The list a new handler serves until setPredefinedStatuses() replaces it. setPredefinedMessage()
// looks ids up in this same list.
OcsUserStatusHandler::OcsUserStatusHandler()
    : _predefined{
        predefined("meeting", "📅", "In a meeting", clearAfter("period", 3600)),
        predefined("commuting", "🚌", "Commuting", clearAfter("period", 1800)),
        predefined("remote-work", "🏡", "Working remotely", clearAfter("end-of", QStringLiteral("day"))),
        predefined("sick-leave", "🤒", "Out sick", clearAfter("end-of", QStringLiteral("day"))),
        predefined("vacationing", "🌴", "Vacationing", QJsonValue::Null),
    }
{
}

QJsonObject OcsUserStatusHandler::capabilities(bool supportsEmoji, bool supportsBusy)
{
    return QJsonObject{{QStringLiteral("user_status"),
        QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("restore"), true},
            {QStringLiteral("supports_emoji"), supportsEmoji},
            {QStringLiteral("supports_busy"), supportsBusy}}}};
}

// Takes the lock and leaves the work to statusLocked(), which the changing methods can call while
// they already hold the mutex.
QJsonObject OcsUserStatusHandler::status(const QString &user) const
{
    QMutexLocker locker(&_mutex);
    return statusLocked(user);
}

// The caller must hold _mutex. Returns a copy and stores nothing, so merely reading a status
// creates no entry for the user.
QJsonObject OcsUserStatusHandler::statusLocked(const QString &user) const
{
    const auto it = _statuses.find(user);
    QJsonObject status = it == _statuses.end() ? defaultStatus() : it->second;
    // Inserted last, so it replaces a "userId" that came in through setStatus().
    status.insert(QStringLiteral("userId"), user);
    return status;
}

void OcsUserStatusHandler::setStatus(const QString &user, const QJsonObject &status)
{
    QMutexLocker locker(&_mutex);
    // Starts from the defaults and not from the user's earlier status: keys left out go back to
    // their default. Values are taken unchecked, so a test can set states a client request
    // couldn't.
    QJsonObject merged = defaultStatus();
    for (auto it = status.begin(); it != status.end(); ++it)
        merged.insert(it.key(), it.value());
    _statuses[user] = merged;
}

void OcsUserStatusHandler::setPredefinedStatuses(const QJsonArray &statuses)
{
    QMutexLocker locker(&_mutex);
    _predefined = statuses;
}

QJsonArray OcsUserStatusHandler::predefinedStatuses() const
{
    QMutexLocker locker(&_mutex);
    return _predefined;
}

bool OcsUserStatusHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    // The endpoints for reading allow GET alone; setting is PUT and clearing the message is
    // DELETE, each on its own path.
    if (endpoint == userStatusEndpoint || endpoint == base + "predefined_statuses")
        return method == "GET";
    if (endpoint == userStatusEndpoint + "/status" || endpoint == userStatusEndpoint + "/message/predefined"
        || endpoint == userStatusEndpoint + "/message/custom")
        return method == "PUT";
    return endpoint == userStatusEndpoint + "/message" && method == "DELETE";
}

void OcsUserStatusHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &)
{
    const QString user = call.auth->user;
    // Has to come before the GET branch below, which would otherwise answer this endpoint with the
    // user's status.
    if (call.endpoint == base + "predefined_statuses") {
        QMutexLocker locker(&_mutex);
        reply.data = _predefined;
        return;
    }
    if (call.request.method == "GET") {
        QMutexLocker locker(&_mutex);
        reply.data = statusLocked(user);
        return;
    }
    // Answered before the body is parsed, so a DELETE needs none.
    if (call.request.method == "DELETE") {
        clearMessage(user);
        reply.data = QJsonArray();
        return;
    }

    const std::optional<QJsonObject> body = jsonObjectBody(call.request);
    if (!body) {
        badRequest(reply, QStringLiteral("The body is not a JSON object"));
        return;
    }
    // Comparing the ends is enough, because accepts() lets through just three PUT endpoints and
    // the last branch is left with "/message/custom".
    if (call.endpoint.endsWith("/status"))
        setOnlineStatus(user, *body, reply);
    else if (call.endpoint.endsWith("/predefined"))
        setPredefinedMessage(user, *body, reply);
    else
        setCustomMessage(user, *body, reply);
}

void OcsUserStatusHandler::setOnlineStatus(const QString &user, const QJsonObject &body, OcsReply &reply)
{
    const QString word = body.value(QStringLiteral("statusType")).toString();
    if (!isStateWord(word)) {
        badRequest(reply, QStringLiteral("Status-type \"%1\" is not supported").arg(word));
        return;
    }
    QMutexLocker locker(&_mutex);
    QJsonObject status = statusLocked(user);
    // Only the state and its user-defined mark change; a message, icon or "clearAt" set earlier
    // stays.
    status.insert(statusKey, word);
    status.insert(userDefinedKey, true);
    _statuses[user] = status;
    reply.data = status;
}

void OcsUserStatusHandler::setPredefinedMessage(const QString &user, const QJsonObject &body, OcsReply &reply)
{
    const QString id = body.value(messageIdKey).toString();
    const QJsonValue clearAt = body.value(clearAtKey);
    // Locked before the search, since setPredefinedStatuses() may replace the list from another
    // thread.
    QMutexLocker locker(&_mutex);
    QJsonObject message;
    for (const auto &entry : std::as_const(_predefined)) {
        // The test for an empty id keeps a request without "messageId" from matching an entry that
        // has no id either. With duplicate ids the last entry wins.
        if (entry.toObject().value(QStringLiteral("id")).toString() == id && !id.isEmpty())
            message = entry.toObject();
    }
    // An object still empty after the loop means that no entry matched.
    if (message.isEmpty()) {
        badRequest(reply, QStringLiteral("Message-Id \"%1\" is not supported").arg(id));
        return;
    }
    if (!validClearAt(clearAt)) {
        badRequest(reply, QStringLiteral("Invalid clearAt value"));
        return;
    }
    QJsonObject status = statusLocked(user);
    status.insert(messageIdKey, id);
    status.insert(messageKey, message.value(messageKey));
    status.insert(iconKey, message.value(iconKey));
    status.insert(predefinedKey, true);
    // Uses the time from the request; the "clearAt" rule of the predefined entry is not applied.
    // Inserting an undefined value would remove the key from the object, so it is turned into
    // null.
    status.insert(clearAtKey, clearAt.isUndefined() ? QJsonValue(QJsonValue::Null) : clearAt);
    _statuses[user] = status;
    reply.data = status;
}

void OcsUserStatusHandler::setCustomMessage(const QString &user, const QJsonObject &body, OcsReply &reply)
{
    const QJsonValue icon = body.value(QStringLiteral("statusIcon"));
    const QJsonValue clearAt = body.value(clearAtKey);
    // The icon may be missing, null or a non-empty string. An empty string or another type is
    // refused, and as nothing has been stored yet, the old status remains.
    if (!icon.isNull() && !icon.isUndefined() && (!icon.isString() || icon.toString().isEmpty())) {
        badRequest(reply, QStringLiteral("Invalid statusIcon value"));
        return;
    }
    if (!validClearAt(clearAt)) {
        badRequest(reply, QStringLiteral("Invalid clearAt value"));
        return;
    }
    QMutexLocker locker(&_mutex);
    QJsonObject status = statusLocked(user);
    // A custom message has no id, so the one of an earlier predefined message must go.
    status.insert(messageIdKey, QJsonValue::Null);
    // A missing message, or one that isn't a string, is stored as an empty string and not as null.
    status.insert(messageKey, body.value(messageKey).toString());
    status.insert(iconKey, icon.isString() ? icon : QJsonValue(QJsonValue::Null));
    status.insert(predefinedKey, false);
    status.insert(clearAtKey, clearAt.isUndefined() ? QJsonValue(QJsonValue::Null) : clearAt);
    _statuses[user] = status;
    reply.data = status;
}

// Resets the message part only: a user who is "dnd" stays so, with "statusIsUserDefined"
// unchanged. For a user without a stored status this stores the default one.
void OcsUserStatusHandler::clearMessage(const QString &user)
{
    QMutexLocker locker(&_mutex);
    QJsonObject status = statusLocked(user);
    for (const QString &key : {messageKey, iconKey, messageIdKey, clearAtKey})
        status.insert(key, QJsonValue::Null);
    status.insert(predefinedKey, false);
    _statuses[user] = status;
}

} // namespace HVC::TestServer
