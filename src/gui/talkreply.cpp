// Chat replies.
#include "talkreply.h"

#include "accessmanager.h"
#include "accountstate.h"
#include "jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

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
    if (!_accountState || !_accountState->account()) {
        QMetaObject::invokeMethod(
            this, [this] { slotReplyReceived(QJsonDocument(), 0); }, Qt::QueuedConnection);
        return;
    }
    auto *job = new JsonApiJob(_accountState->account(),
        QStringLiteral("ocs/v2.php/apps/vexalo/api/v1/chat/%1").arg(conversationToken), this);
    connect(job, &JsonApiJob::jsonReceived, this, &TalkReply::slotReplyReceived);

    // QUrlQuery takes encoded text: a "+", "%" or "&" the user wrote must reach the server as itself.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("message"), QString::fromLatin1(QUrl::toPercentEncoding(message)));
    query.addQueryItem(QStringLiteral("replyTo"), QString::fromLatin1(QUrl::toPercentEncoding(replyTo)));
    job->addQueryParams(query);
    // The query carries what the user wrote.
    job->request().setAttribute(SecretQueryAttribute, true);
    job->setVerb(SimpleApiJob::Post);
    job->start();
}

void TalkReply::slotReplyReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200)
        qCWarning(lcTalkReply) << "Status code" << statusCode;

    // A reply that did not arrive, or an OCS failure, was not stored; a 2xx status or an answer
    // without any OCS status (whose text is then empty) was.
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    const QNetworkReply *reply = job ? job->reply() : nullptr;
    const bool networkFailed = !reply || reply->error() != QNetworkReply::NoError;
    const bool ocsFailed = statusCode != 0 && (statusCode < 200 || statusCode > 299);
    QJsonObject ocs = json.object().value(QStringLiteral("ocs")).toObject();
    deleteLater();
    if (!networkFailed && !ocsFailed) {
        emit replyMessageSent(
            ocs.value(QStringLiteral("data")).toObject().value(QStringLiteral("message")).toString());
        return;
    }
    // After a network error the job hands on no document; the server's reason is in the body.
    if (ocs.isEmpty() && job && job->reply())
        ocs =
            QJsonDocument::fromJson(job->reply()->readAll()).object().value(QStringLiteral("ocs")).toObject();
    QString error = ocs.value(QStringLiteral("meta")).toObject().value(QStringLiteral("message")).toString();
    if (error.isEmpty())
        error = statusCode > 0 ? tr("The reply was not sent (status %1).").arg(statusCode)
                               : tr("The reply was not sent.");
    emit replyMessageFailed(error);
}

} // namespace HVC
