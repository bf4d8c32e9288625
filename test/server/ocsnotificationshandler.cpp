// The notifications and chat endpoints of the test server.
#include "ocsnotificationshandler.h"

#include "fileserver.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QUrl>

namespace HVC::TestServer {

namespace {
    const QByteArray listPath = "/ocs/v2.php/apps/notifications/api/v2/notifications";
    const QByteArray actionPrefix = "/notification-action/";
    const QByteArray chatPrefix = "/ocs/v2.php/apps/vexalo/api/v1/chat/";
    const QByteArray callV1Prefix = "/ocs/v2.php/apps/vexalo/api/v1/call/";
    const QByteArray callV4Prefix = "/ocs/v2.php/apps/vexalo/api/v4/call/";

    // The OCS v2 JSON envelope with the given status in both the meta and the HTTP line.
    void ocsJson(HttpResponse &response, int status, const QJsonValue &data, const QString &message = {})
    {
        const QJsonObject meta{
            {QStringLiteral("status"), status < 300 ? QStringLiteral("ok") : QStringLiteral("failure")},
            {QStringLiteral("statuscode"), status}, {QStringLiteral("message"), message}};
        const QJsonObject ocs{{QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}};
        response.status = status;
        response.setBody(
            QJsonDocument(QJsonObject{{QStringLiteral("ocs"), ocs}}).toJson(QJsonDocument::Compact),
            "application/json; charset=utf-8");
    }

    int majorVersion(const FileServer &server)
    {
        return server.statusDocument()
            .value(QStringLiteral("version"))
            .toString()
            .section(QLatin1Char('.'), 0, 0)
            .toInt();
    }
}

QJsonObject OcsNotificationsHandler::capabilities()
{
    return QJsonObject{{QStringLiteral("notifications"),
        QJsonObject{{QStringLiteral("ocs-endpoints"),
            QJsonArray{QStringLiteral("list"), QStringLiteral("get"), QStringLiteral("delete")}}}}};
}

QJsonObject OcsNotificationsHandler::notification(qint64 id, const QString &subject,
    const QString &objectType, const QString &objectId, const QJsonArray &actions, const QDateTime &when)
{
    return QJsonObject{{QStringLiteral("notification_id"), id},
        {QStringLiteral("app"), QStringLiteral("test")}, {QStringLiteral("user"), QStringLiteral("alice")},
        {QStringLiteral("datetime"), when.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("object_type"), objectType}, {QStringLiteral("object_id"), objectId},
        {QStringLiteral("subject"), subject}, {QStringLiteral("message"), QString()},
        {QStringLiteral("link"), QString()}, {QStringLiteral("actions"), actions}};
}

QJsonObject OcsNotificationsHandler::chatNotification(
    qint64 id, const QString &token, const QString &messageId, const QDateTime &when)
{
    const QString objectId = messageId.isEmpty() ? token : token + QLatin1Char('/') + messageId;
    QJsonObject n =
        notification(id, QStringLiteral("Ann wrote in a chat"), QStringLiteral("chat"), objectId, {}, when);
    n.insert(QStringLiteral("app"), QStringLiteral("vexalo"));
    n.insert(QStringLiteral("message"), QStringLiteral("Hello"));
    return n;
}

QJsonObject OcsNotificationsHandler::callNotification(
    qint64 id, const QString &token, const QString &caller, const QDateTime &when)
{
    QJsonObject n =
        notification(id, caller + QStringLiteral(" is calling"), QStringLiteral("call"), token, {}, when);
    n.insert(QStringLiteral("app"), QStringLiteral("vexalo"));
    n.insert(QStringLiteral("subjectRichParameters"),
        QJsonObject{{QStringLiteral("user"),
            QJsonObject{{QStringLiteral("type"), QStringLiteral("user")}, {QStringLiteral("id"), caller},
                {QStringLiteral("name"), caller}}}});
    return n;
}

QJsonObject OcsNotificationsHandler::roomNotification(qint64 id, const QString &token)
{
    QJsonObject n =
        notification(id, QStringLiteral("You were added to a room"), QStringLiteral("room"), token);
    n.insert(QStringLiteral("app"), QStringLiteral("vexalo"));
    return n;
}

QJsonObject OcsNotificationsHandler::remoteShareNotification(qint64 id, const QString &subject)
{
    return notification(id, subject, QStringLiteral("remote_share"), QString::number(id));
}

QJsonObject OcsNotificationsHandler::action(
    const QUrl &serverUrl, const QString &name, const QString &verb, const QString &label, bool primary)
{
    return QJsonObject{{QStringLiteral("label"), label},
        {QStringLiteral("link"), QString(serverUrl.toString() + QString::fromLatin1(actionPrefix) + name)},
        {QStringLiteral("type"), verb}, {QStringLiteral("primary"), primary}};
}

void OcsNotificationsHandler::addNotification(const QString &user, const QJsonObject &notification)
{
    QMutexLocker locker(&_mutex);
    _notifications[user][notification.value(QStringLiteral("notification_id")).toInteger()] = notification;
    if (_addedListener)
        _addedListener(user);
}

void OcsNotificationsHandler::setAddedListener(std::function<void(const QString &user)> listener)
{
    QMutexLocker locker(&_mutex);
    _addedListener = std::move(listener);
}

void OcsNotificationsHandler::removeNotification(const QString &user, qint64 id)
{
    QMutexLocker locker(&_mutex);
    _notifications[user].erase(id);
}

QJsonArray OcsNotificationsHandler::notifications(const QString &user) const
{
    QMutexLocker locker(&_mutex);
    QJsonArray list;
    const auto it = _notifications.find(user);
    if (it != _notifications.end()) {
        for (const auto &[id, n] : it->second)
            list.append(n);
    }
    return list;
}

void OcsNotificationsHandler::clear()
{
    QMutexLocker locker(&_mutex);
    _notifications.clear();
    _participants.clear();
    _actionReplies.clear();
    _chatFailureStatus = 0;
}

void OcsNotificationsHandler::setActionReply(
    const QString &name, int ocsStatus, ActionFormat format, int httpStatus)
{
    QMutexLocker locker(&_mutex);
    _actionReplies[name] = ActionReply{ocsStatus, format, httpStatus};
}

void OcsNotificationsHandler::setChatReplyFailure(int status, const QString &message)
{
    QMutexLocker locker(&_mutex);
    _chatFailureStatus = status;
    _chatFailureMessage = message;
}

void OcsNotificationsHandler::setParticipants(const QString &token, const QJsonArray &participants)
{
    QMutexLocker locker(&_mutex);
    _participants[token] = participants;
}

bool OcsNotificationsHandler::changesState(const HttpRequest &request) const
{
    Q_UNUSED(request);
    return false;
}

bool OcsNotificationsHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    const QByteArray &path = request.path;
    if (path.startsWith(actionPrefix)) {
        answerAction(response, QString::fromUtf8(path.mid(actionPrefix.size())));
        return true;
    }
    const bool isList = path == listPath;
    const bool isDismiss = path.startsWith(QByteArray(listPath + '/'));
    const bool isChat = path.startsWith(chatPrefix) && request.method == "POST";
    const bool isCall =
        (path.startsWith(callV1Prefix) || path.startsWith(callV4Prefix)) && request.method == "GET";
    if (!(isList && request.method == "GET") && !(isDismiss && request.method == "DELETE") && !isChat
        && !isCall)
        return false;
    if (request.headers.value("OCS-APIREQUEST") != "true") {
        ocsJson(response, 997, QJsonObject(), QStringLiteral("OCS-APIREQUEST header missing"));
        response.status = 401;
        return true;
    }
    FileServer::Authentication auth;
    if (!server.requireUser(request, response, &auth))
        return true;

    if (isList) {
        answerList(request, response, auth.user);
    } else if (isDismiss) {
        const qint64 id = path.mid(listPath.size() + 1).toLongLong();
        QMutexLocker locker(&_mutex);
        if (_notifications[auth.user].erase(id) == 0)
            ocsJson(response, 404, QJsonObject());
        else
            ocsJson(response, 200, QJsonArray());
    } else if (isChat) {
        answerChat(request, response, path.mid(chatPrefix.size()));
    } else {
        const bool v4 = path.startsWith(callV4Prefix);
        answerCall(response, path.mid((v4 ? callV4Prefix : callV1Prefix).size()), v4 ? 4 : 1, server);
    }
    return true;
}

void OcsNotificationsHandler::answerList(
    const HttpRequest &request, HttpResponse &response, const QString &user)
{
    const QJsonArray list = notifications(user);
    QMutexLocker locker(&_mutex);
    const QByteArray etag = '"'
        + QCryptographicHash::hash(
            QJsonDocument(list).toJson(QJsonDocument::Compact), QCryptographicHash::Sha1)
              .toHex()
        + '"';
    if (_sendEtag && request.headers.value("If-None-Match") == etag) {
        response.status = 304;
        response.headers.set("ETag", etag);
        return;
    }
    ocsJson(response, 200, list);
    if (_sendEtag)
        response.headers.set("ETag", etag);
}

void OcsNotificationsHandler::answerChat(
    const HttpRequest &request, HttpResponse &response, const QByteArray &token)
{
    QMutexLocker locker(&_mutex);
    if (_chatFailureStatus != 0) {
        ocsJson(response, _chatFailureStatus, QJsonObject(), _chatFailureMessage);
        return;
    }
    if (token.isEmpty() || !request.hasQueryItem(QStringLiteral("message"))) {
        ocsJson(response, 400, QJsonObject(), QStringLiteral("message missing"));
        return;
    }
    const QJsonObject data{{QStringLiteral("id"), _nextMessageId++},
        {QStringLiteral("token"), QString::fromUtf8(token)},
        {QStringLiteral("message"), request.queryItem(QStringLiteral("message"))}};
    ocsJson(response, 201, data);
}

void OcsNotificationsHandler::answerCall(
    HttpResponse &response, const QByteArray &token, int apiVersion, FileServer &server)
{
    const bool modern = majorVersion(server) >= 22;
    if ((apiVersion == 4) != modern) {
        ocsJson(response, 404, QJsonObject(), QStringLiteral("unknown API version for this server"));
        return;
    }
    QMutexLocker locker(&_mutex);
    const auto it = _participants.find(QString::fromUtf8(token));
    if (it == _participants.end()) {
        ocsJson(response, 404, QJsonObject(), QStringLiteral("no such conversation"));
        return;
    }
    ocsJson(response, 200, it->second);
}

void OcsNotificationsHandler::answerAction(HttpResponse &response, const QString &name)
{
    QMutexLocker locker(&_mutex);
    const auto it = _actionReplies.find(name);
    const ActionReply reply = it != _actionReplies.end() ? it->second : ActionReply();
    response.status = reply.httpStatus;
    if (reply.format == ActionFormat::Json) {
        const QJsonObject meta{{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("statuscode"), reply.ocsStatus}};
        response.setBody(
            QJsonDocument(
                QJsonObject{{QStringLiteral("ocs"),
                    QJsonObject{{QStringLiteral("meta"), meta}, {QStringLiteral("data"), QJsonArray()}}}})
                .toJson(QJsonDocument::Compact),
            "application/json; charset=utf-8");
        return;
    }
    const QByteArray body = "<?xml version=\"1.0\"?>\n<ocs>\n <meta>\n  <status>ok</status>\n  <statuscode>"
        + QByteArray::number(reply.ocsStatus)
        + "</statuscode>\n  <message>OK</message>\n </meta>\n <data/>\n</ocs>\n";
    response.setBody(body, "text/xml; charset=UTF-8");
}

} // namespace HVC::TestServer
