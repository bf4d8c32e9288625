// Posts one chat reply to a conversation of the server's chat application.
#pragma once

#include <QObject>
#include <QString>

namespace HVC {

class AccountState;

// Made for one reply, parented to the tray; deletes itself once the reply went. Main thread only.
class TalkReply : public QObject
{
    Q_OBJECT
public:
    TalkReply(AccountState *accountState, QObject *parent = nullptr);

    void sendReplyMessage(
        const QString &conversationToken, const QString &message, const QString &replyTo = {});

signals:
    void replyMessageSent(const QString &message);

private:
    AccountState *_accountState;
};

} // namespace HVC
