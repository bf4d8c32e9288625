// The tray user's side of server notifications: polling versus push, which notices may be shown
// on the desktop, and the members the notifications and assistant work completes.
#include "user.h"

#include "accountmanager.h"
#include "configfile.h"
#include "logger.h"
#include "pushnotifications.h"

namespace HVC {

bool User::checkPushNotificationsAreReady() const
{
    const auto *push = account()->pushNotifications();
    if (push && push->isReady()) {
        connectPushNotifications();
        return true;
    }
    connect(account().data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady,
        Qt::UniqueConnection);
    return false;
}

void User::connectPushNotifications() const
{
    connect(account().data(), &Account::pushNotificationsDisabled, this,
        &User::slotDisconnectPushNotifications, Qt::UniqueConnection);
    qCDebug(lcActivity) << "push notifications of" << account()->displayName()
                        << ": reacting to them is not available yet";
}

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    if (checkPushNotificationsAreReady())
        return;
    qCDebug(lcActivity) << "Starting Notification refresh timer with "
                        << std::chrono::duration_cast<std::chrono::seconds>(interval).count()
                        << " sec interval";
    _notificationCheckTimer.start(interval);
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcActivity) << "Push notifications are ready.";
    if (_notificationCheckTimer.isActive())
        _notificationCheckTimer.stop();
    connectPushNotifications();
}

void User::slotDisconnectPushNotifications()
{
    disconnect(
        account().data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications);
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::checkNotifiedNotifications()
{
    if (_guiLogTimer.isValid() && _guiLogTimer.elapsed() > shownNotificationsResetMs)
        _notifiedNotifications.clear();
}

bool User::notificationAlreadyShown(qint64 notificationId)
{
    checkNotifiedNotifications();
    return _notifiedNotifications.contains(notificationId);
}

bool User::canShowNotification(qint64 notificationId)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed()
        && !notificationAlreadyShown(notificationId);
}

void User::showDesktopNotification(const QString &title, const QString &message, qint64 notificationId)
{
    if (!canShowNotification(notificationId))
        return;
    _notifiedNotifications.insert(notificationId);
    Logger::instance()->postGuiLog(title, message);
    _guiLogTimer.start();
}

void User::showDesktopNotification(const Activity &activity)
{
    const QString text =
        AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accountName;
    // An error row with actions is listed already; the same row twice would show twice.
    if (!activity.links.isEmpty() && !_activityModel->finalList().contains(activity))
        _activityModel->addNotificationToActivityList(activity);
    showDesktopNotification(activity.subject, text, activity.id);
}

void User::slotRefreshNotifications()
{
    qCDebug(lcActivity) << "notifications of" << account()->displayName()
                        << ": fetching them is not available yet";
}

void User::slotQuotaChanged(int64_t usedBytes, int64_t availableBytes)
{
    qCDebug(lcActivity) << "quota of" << account()->displayName() << usedBytes << availableBytes
                        << ": quota warnings are not available yet";
}

void User::slotSendNotificationRequest(
    const QString &accountName, const QString &link, const QByteArray &verb, int row)
{
    qCInfo(lcActivity) << "notification request" << verb << "for row" << row << "of" << accountName
                       << ": sending it is not available yet";
    Q_UNUSED(link)
}

void User::slotSendReplyMessage(
    int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo)
{
    qCInfo(lcActivity) << "chat reply for row" << activityIndex << ": replying is not available yet";
    Q_UNUSED(conversationToken)
    Q_UNUSED(message)
    Q_UNUSED(replyTo)
}

void User::slotCertificateMigrationChanged()
{
    qCInfo(lcActivity) << "certificate migration of" << account()->displayName() << ": not available yet";
}

void User::slotAssistantPoll()
{
    _assistantPollTimer.stop();
    qCDebug(lcActivity) << "assistant of" << account()->displayName() << ": not available yet";
}

} // namespace HVC
