// Chat replies.
#include "talkreply.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcTalkReply, "brevora.gui.talkreply", QtInfoMsg)

TalkReply::TalkReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

void TalkReply::sendReplyMessage(
    const QString &conversationToken, const QString &message, const QString &replyTo)
{
    // The chat request comes with the tray's activities; until then the reply is only logged.
    Q_UNUSED(message)
    qCInfo(lcTalkReply) << "Chat replies are not available yet; not replying in" << conversationToken << "to"
                        << replyTo;
    deleteLater();
}

} // namespace HVC
