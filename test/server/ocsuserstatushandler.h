// The user-status OCS endpoints of the test server: a user's status, the predefined messages,
// setting the online state, a predefined or custom message, and clearing the message.
#pragma once

#include "ocshandler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>

#include <map>

namespace HVC::TestServer {

// Below "apps/user_status/api/v1". Keeps one status per user (online, no message, until a call
// or the test changes it) and one list of predefined messages for all. Refuses unknown state
// words, unknown message ids and clearing times in the past with 400, as servers do. Its state
// is guarded: any thread may call it.
class OcsUserStatusHandler : public OcsHandler
{
public:
    OcsUserStatusHandler();

    // The capability that announces the feature ("user_status").
    static QJsonObject capabilities(bool supportsEmoji = true, bool supportsBusy = true);

    // The document served for the user: "status", "message", "icon", "messageId",
    // "messageIsPredefined", "clearAt" ("userId" is filled in).
    QJsonObject status(const QString &user) const;
    void setStatus(const QString &user, const QJsonObject &status);
    // The data of a reply, as it is served: the test may serve any JSON, also a malformed one.
    void setPredefinedStatuses(const QJsonArray &statuses);
    QJsonArray predefinedStatuses() const;

protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;

private:
    QJsonObject statusLocked(const QString &user) const;
    void setOnlineStatus(const QString &user, const QJsonObject &body, OcsReply &reply);
    void setPredefinedMessage(const QString &user, const QJsonObject &body, OcsReply &reply);
    void setCustomMessage(const QString &user, const QJsonObject &body, OcsReply &reply);
    void clearMessage(const QString &user);

    mutable QMutex _mutex;
    std::map<QString, QJsonObject> _statuses;
    QJsonArray _predefined;
};

} // namespace HVC::TestServer
