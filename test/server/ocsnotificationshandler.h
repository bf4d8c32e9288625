// The notifications and chat apps of the test server as the tray meets them: each user's
// notification list with its ETag, dismissal, the action links of notifications, chat replies and
// the participants of calls.
#pragma once

#include "requesthandler.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>

#include <functional>
#include <map>

namespace HVC::TestServer {

// Endpoints (what was received is in the server's journal):
// - GET "ocs/v2.php/apps/notifications/api/v2/notifications": the user's list, oldest first, with
//   an "ETag" of its content; 304 without body when "If-None-Match" carries it.
// - DELETE ".../notifications/<id>": dismisses one (404 when unknown).
// - any verb on "/notification-action/<name>" on any host, without login: the action links. Each
//   answers OCS XML with the chosen status code (default 200) or, when asked, JSON.
// - POST "ocs/v2.php/apps/vexalo/api/v1/chat/<token>" with "message" and "replyTo" in the query:
//   201 with the stored message, or the chosen failure.
// - GET "ocs/v2.php/apps/vexalo/api/v4/call/<token>" on servers 22 and later, "api/v1/call/" on
//   older ones (the other gives 404): the participants set for the token.
// State is guarded, so tests may change it while a threaded server runs.
class OcsNotificationsHandler : public RequestHandler
{
public:
    static QJsonObject capabilities();

    // A notification as the app lists it. `actions` are objects with "label", "link", "type"
    // and "primary".
    static QJsonObject notification(qint64 id, const QString &subject,
        const QString &objectType = QStringLiteral("dav"), const QString &objectId = QString(),
        const QJsonArray &actions = {}, const QDateTime &when = QDateTime::currentDateTimeUtc());
    // A chat message ("chat", object id "<token>/<messageId>"; no message id: just the token), a
    // call ("call", object id the token, with the caller as the "user" parameter), a room invitation.
    static QJsonObject chatNotification(qint64 id, const QString &token, const QString &messageId,
        const QDateTime &when = QDateTime::currentDateTimeUtc());
    static QJsonObject callNotification(qint64 id, const QString &token, const QString &caller,
        const QDateTime &when = QDateTime::currentDateTimeUtc());
    static QJsonObject roomNotification(qint64 id, const QString &token);
    static QJsonObject remoteShareNotification(qint64 id, const QString &subject);
    // An action entry pointing at this server's action endpoint `name`.
    static QJsonObject action(const QUrl &serverUrl, const QString &name, const QString &verb,
        const QString &label = QStringLiteral("Accept"), bool primary = true);

    void addNotification(const QString &user, const QJsonObject &notification);
    void removeNotification(const QString &user, qint64 id);
    [[nodiscard]] QJsonArray notifications(const QString &user) const;
    void clear();
    // Called with the user of every notification added from now on, on the thread that added it
    // and under the handler's lock (so it only posts); an empty function stops the calls.
    void setAddedListener(std::function<void(const QString &user)> listener);
    // Without ETags the list goes out without the header and If-None-Match is ignored.
    void setSendEtag(bool send)
    {
        QMutexLocker l(&_mutex);
        _sendEtag = send;
    }

    enum class ActionFormat { OcsXml, Json };
    void setActionReply(
        const QString &name, int ocsStatus, ActionFormat format = ActionFormat::OcsXml, int httpStatus = 200);

    // 0: replies succeed. Otherwise the status the reply gets, with this OCS message.
    void setChatReplyFailure(int status, const QString &message = QString());
    void setParticipants(const QString &token, const QJsonArray &participants);

    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;
    bool changesState(const HttpRequest &request) const override;

private:
    struct ActionReply
    {
        int ocsStatus = 200;
        ActionFormat format = ActionFormat::OcsXml;
        int httpStatus = 200;
    };

    void answerList(const HttpRequest &request, HttpResponse &response, const QString &user);
    void answerChat(const HttpRequest &request, HttpResponse &response, const QByteArray &token);
    void answerCall(HttpResponse &response, const QByteArray &token, int apiVersion, FileServer &server);
    void answerAction(HttpResponse &response, const QString &name);

    mutable QMutex _mutex;
    bool _sendEtag = true;
    std::map<QString, std::map<qint64, QJsonObject>> _notifications;
    std::function<void(const QString &)> _addedListener;
    std::map<QString, ActionReply> _actionReplies;
    int _chatFailureStatus = 0;
    QString _chatFailureMessage;
    qint64 _nextMessageId = 1;
    std::map<QString, QJsonArray> _participants;
};

} // namespace HVC::TestServer
