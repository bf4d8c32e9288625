// One fetch of the notifications app: ETag check, conversion into rows and the call list.
#include "servernotificationhandler.h"

#include "accountstate.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"
#include "rowtext.h"
#include "trayclock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcServerNotification, "brevora.gui.servernotification", QtInfoMsg)

namespace {
    const QString notificationsPath = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");
    const char accountStateProperty[] = "hv_account_state";
}

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

bool ServerNotificationHandler::startFetchNotifications()
{
    if (!_accountState || !_accountState->isConnected()) {
        deleteLater();
        return false;
    }
    const AccountPtr account = _accountState->account();
    if (!account || !account->credentials() || !account->credentials()->ready()) {
        deleteLater();
        return false;
    }
    if (account->capabilities().isValid() && !account->capabilities().notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName()
                                     << "does not have notifications enabled.";
        deleteLater();
        return false;
    }

    _notificationJob = new JsonApiJob(account, notificationsPath, this);
    connect(_notificationJob, &JsonApiJob::jsonReceived, this,
        &ServerNotificationHandler::slotNotificationsReceived);
    connect(_notificationJob, &JsonApiJob::etagResponseHeaderReceived, this,
        &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    _notificationJob->setProperty(accountStateProperty, QVariant::fromValue(_accountState.data()));
    _notificationJob->addRawHeader("If-None-Match", _accountState->notificationsEtagResponseHeader());
    _notificationJob->start();
    return true;
}

void ServerNotificationHandler::finish()
{
    deleteLater();
    emit jobFinished();
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    if (statusCode != 200)
        return;
    qCInfo(lcServerNotification) << "New Notification ETag Response Header received " << value;
    // The guarded pointer, not the job's raw property: the state may have gone meanwhile.
    if (_accountState)
        _accountState->setNotificationsEtagResponseHeader(value);
}

void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode == 304) {
        qCInfo(lcServerNotification) << "Status code " << statusCode
                                     << " Not Modified - No new notifications.";
        finish();
        return;
    }
    if (statusCode != 200) {
        qCWarning(lcServerNotification) << "Notifications failed with status code " << statusCode;
        finish();
        return;
    }
    // Every 200 is a list: a server that sends no ETag would otherwise never show anything, and
    // the 304 above already spares unchanged lists.
    if (!_accountState || !_accountState->account()) {
        finish();
        return;
    }

    ActivityList notifications;
    ActivityList calls;
    const QJsonArray data =
        json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    for (const QJsonValue &element : data)
        notifications.append(notificationFromJson(element.toObject(), calls));

    deleteLater();
    emit newNotificationList(notifications);
    emit newIncomingCallsList(calls);
    emit jobFinished();
}

Activity ServerNotificationHandler::notificationFromJson(const QJsonObject &json, ActivityList &calls) const
{
    const AccountPtr account = _accountState->account();
    Activity activity = Activity::fromActivityJson(json, account);
    activity.type = Activity::NotificationType;
    activity.id = json.value(QStringLiteral("notification_id")).toInteger(0);

    if (json.contains(QStringLiteral("subjectRichParameters"))) {
        const QJsonObject parameters = json.value(QStringLiteral("subjectRichParameters")).toObject();
        for (auto it = parameters.begin(); it != parameters.end(); ++it) {
            const QJsonObject p = it.value().toObject();
            RichSubjectParameter parameter;
            parameter.type = p.value(QStringLiteral("type")).toString();
            parameter.id = p.value(QStringLiteral("id")).toString();
            parameter.name = p.value(QStringLiteral("name")).toString();
            activity.subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
        }
        // The names came after the activity's own cut.
        RowText::cutServerTexts(activity);
    }

    if (json.contains(QStringLiteral("shouldNotify"))) {
        const QJsonValue value = json.value(QStringLiteral("shouldNotify"));
        activity.shouldNotify = value.isBool() ? value.toBool() : true;
    }

    const bool isChat = activity.objectType == QLatin1String("chat");
    const bool isCall = activity.objectType == QLatin1String("call");
    if (isChat || isCall || activity.objectType == QLatin1String("room")) {
        const QStringList parts = json.value(QStringLiteral("object_id")).toString().split(QLatin1Char('/'));
        ActivityLink reply;
        reply.label = tr("Reply");
        reply.verb = "REPLY";
        reply.primary = true;

        activity.talkNotificationData.conversationToken = parts.first();
        if (isChat && parts.size() >= 2) {
            activity.talkNotificationData.messageId = parts.last();
        } else {
            qCInfo(lcServerNotification)
                << "Replying directly to Vazo conversation" << activity.talkNotificationData.conversationToken
                << "will not be possible because the notification doesn't contain the message ID.";
        }

        const auto user = activity.subjectRichParameters.constFind(QStringLiteral("user"));
        if (user != activity.subjectRichParameters.constEnd()) {
            if (isCall)
                reply.primary = false;
            activity.talkNotificationData.userAvatar = account->url().toString()
                + QStringLiteral("/index.php/avatar/") + user->value<RichSubjectParameter>().id
                + QStringLiteral("/128");
        }

        if (isCall && activity.dateTime.isValid()
            && activity.dateTime.secsTo(TrayClock::now()) <= maxCallAgeSecs)
            calls.append(activity);

        if (reply.primary)
            activity.links.prepend(reply);
        else
            activity.links.append(reply);
    }

    if (activity.objectType != QLatin1String("remote_share") && activity.links.isEmpty()) {
        ActivityLink dismiss;
        dismiss.label = tr("Dismiss");
        dismiss.verb = "DELETE";
        dismiss.primary = true;
        activity.links.append(dismiss);
    }

    QUrl link(json.value(QStringLiteral("link")).toString());
    if (!link.isEmpty()) {
        if (link.host().isEmpty()) {
            link.setScheme(account->url().scheme());
            link.setHost(account->url().host());
        }
        if (link.port() == -1)
            link.setPort(account->url().port());
    }
    activity.link = link;
    return activity;
}

} // namespace HVC
