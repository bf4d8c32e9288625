// Posts one chat reply to a conversation of the server's chat application.
#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QString>

namespace HVC {

class AccountState;

// Made for one reply; emits exactly one of replyMessageSent / replyMessageFailed when the answer
// arrives and deletes itself. The message travels in the URL query, as the server expects, so
// the request keeps its query out of the logs. Main thread only.
class TalkReply : public QObject
{
    Q_OBJECT
public:
    TalkReply(AccountState *accountState, QObject *parent = nullptr);

    void sendReplyMessage(
        const QString &conversationToken, const QString &message, const QString &replyTo = {});

signals:
    // The text the server stored (empty when its answer holds none).
    void replyMessageSent(const QString &message);
    // The reply was not stored; `error` is the server's reason or the status.
    void replyMessageFailed(const QString &error);

private:
    void slotReplyReceived(const QJsonDocument &json, int statusCode);

    QPointer<AccountState> _accountState;
};

} // namespace HVC
