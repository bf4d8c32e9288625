// The tray user's side of server notifications: polling versus push, fetching, which notices
// are shown on the desktop and listed, their actions, chat replies, calls and quota warnings.
#include "user.h"

#include "accountmanager.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "logger.h"
#include "notificationconfirmjob.h"
#include "pushnotifications.h"
#include "servernotificationhandler.h"
#include "systray.h"
#include "talkreply.h"
#include "trayclock.h"

#include <QNetworkReply>

#include <cmath>
#include <optional>

namespace HVC {

namespace {
    // The row an action request is for, kept as the activity itself: by the time the server
    // answers, rows before it may have gone and its row number may name another row.
    const char activityProperty[] = "activity";

    // qHash truncated to 32 signed bits and negated, as a grouped notice's id.
    qint64 groupId(const QString &subject)
    {
        // The value is widened to 64 bits before the minus sign, because negating the lowest
        // 32-bit number would overflow: -2147483648 becomes 2147483648. The sign bit of the hash
        // survives the cast, so the result isn't necessarily below zero: low bits of 5 give -5,
        // while low bits that are all ones read as -1 and give 1. The fixed seed of 0 makes the
        // same subject yield the same id.
        return -static_cast<qint64>(static_cast<qint32>(qHash(subject, 0)));
    }

    // Push replaces polling only if the server offers both kinds and the connection is up.
    // Activities without Notifications is not enough, and a missing push object counts as not
    // ready.
    bool pushNotificationsReady(const AccountPtr &account)
    {
        const auto kinds = account->capabilities().availablePushNotifications();
        const auto *push = account->pushNotifications();
        return kinds.testFlag(PushNotificationKind::Activities)
            && kinds.testFlag(PushNotificationKind::Notifications) && push && push->isReady();
    }
}

// Besides answering, this wires things up. When push is ready its signals are connected here; when
// it isn't, the account's ready signal is, so that slotPushNotificationsReady can take over from
// the timer later. Qt::UniqueConnection lets callers ask repeatedly without a slot running twice
// per signal.
bool User::checkPushNotificationsAreReady() const
{
    if (pushNotificationsReady(account())) {
        connectPushNotifications();
        return true;
    }
    connect(account().data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady,
        Qt::UniqueConnection);
    return false;
}

void User::connectPushNotifications() const
{
    // Connected before the null check below, so the fallback to polling is in place even if the
    // push object doesn't exist yet.
    connect(account().data(), &Account::pushNotificationsDisabled, this,
        &User::slotDisconnectPushNotifications, Qt::UniqueConnection);
    const PushNotifications *push = account()->pushNotifications();
    if (!push)
        return;
    connect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification,
        Qt::UniqueConnection);
    connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity,
        Qt::UniqueConnection);
    connect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges,
        Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges,
        Qt::UniqueConnection);
}

// Starts polling only as long as push can't do the job. With push ready the interval is ignored
// and the timer is not touched; stopping a running one is left to slotPushNotificationsReady. On a
// running timer, start() begins a fresh period with the new interval.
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

// Undoes connectPushNotifications signal by signal, so a signal added there has to be added here
// too. The last call then chooses again between push and polling: if push isn't ready it waits for
// the ready signal and starts the timer with the configured interval.
void User::slotDisconnectPushNotifications()
{
    disconnect(
        account().data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications);
    // The push object may be gone by now; without it there are no connections from it to cut.
    if (const PushNotifications *push = account()->pushNotifications()) {
        disconnect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification);
        disconnect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity);
        disconnect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges);
        disconnect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges);
    }
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

// Acts only on signals for this user's account, compared by id; a null account is ignored. The
// other push slots below use the same test.
void User::slotReceivedPushNotification(Account *account)
{
    if (account && account->id() == this->account()->id())
        slotRefreshNotifications();
}

void User::slotReceivedPushActivity(Account *account)
{
    if (account && account->id() == this->account()->id())
        slotRefreshActivities();
}

// File changes are only logged here and touch neither the rows nor the notices.
void User::slotReceivedPushFilesChanges(Account *account)
{
    if (account && account->id() == this->account()->id())
        qCInfo(lcActivity) << "Received push notification for file changes.";
}

void User::slotReceivedPushFileIdsChanges(Account *account, const QList<qint64> &fileIds)
{
    if (account && account->id() == this->account()->id())
        qCInfo(lcActivity) << "Received push notification for file id changes, file count:" << fileIds.size();
}

// A refresh asked for at a bad moment is dropped, not queued, so a later call has to bring the
// list up to date. It is dropped while action requests are still waiting for their answers, and
// while an earlier fetch is under way.
void User::slotRefreshNotifications()
{
    if (_notificationRequestsRunning != 0) {
        qCWarning(lcActivity) << "Notification request counter not zero.";
        return;
    }
    if (_isNotificationFetchRunning) {
        qCDebug(lcActivity) << "Notification fetch is already running.";
        return;
    }
    auto *handler = new ServerNotificationHandler(_account.data());
    connect(
        handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(
        handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &User::slotNotificationFetchFinished);
    // The flag takes the result of the start: if the handler reports that no fetch was started,
    // the next refresh isn't blocked. Otherwise it stays set until slotNotificationFetchFinished
    // clears it.
    _isNotificationFetchRunning = handler->startFetchNotifications();
}

void User::slotNotificationFetchFinished()
{
    _isNotificationFetchRunning = false;
}

// Forgets the shown ids all at once, not one by one. The time counts from the last start of
// _guiLogTimer, so a recent notice also keeps much older ids in the set. Before the timer's first
// start isValid() is false and nothing is cleared.
void User::checkNotifiedNotifications()
{
    if (_guiLogTimer.isValid() && _guiLogTimer.elapsed() > shownNotificationsResetMs)
        _notifiedNotifications.clear();
}

// Not a pure query: it may empty the set first, so an id that was shown long ago can be reported
// as new.
bool User::notificationAlreadyShown(qint64 notificationId)
{
    checkNotifiedNotifications();
    return _notifiedNotifications.contains(notificationId);
}

// The common gate for desktop notices: the user's setting, whether this account may notify at all,
// and whether the id is new. The id is tested last, so with notices switched off the set of shown
// ids is not looked at or cleared.
bool User::canShowNotification(qint64 notificationId)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed()
        && !notificationAlreadyShown(notificationId);
}

// The other overload for one activity ends here, as do chat notices without a message id.
// Recording the id is what stops a repeat, and restarting the timer moves the moment at which the
// recorded ids are forgotten.
void User::showDesktopNotification(const QString &title, const QString &message, qint64 notificationId)
{
    if (!canShowNotification(notificationId))
        return;
    _notifiedNotifications.insert(notificationId);
    Logger::instance()->postGuiLog(title, message);
    _guiLogTimer.start();
}

// Lists the row if it has actions, then tries the desktop notice. The two are independent: a row
// is added even if settings or an already shown id hold the notice back. A row without links is
// not listed here, so a caller that wants it in the list must add it, as slotQuotaChanged does.
void User::showDesktopNotification(const Activity &activity)
{
    // With a single account its name would tell the user nothing, so the text stays empty.
    const QString text =
        AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accountName;
    // An error row with actions is listed already; the same row twice would show twice.
    if (!activity.links.isEmpty() && !_activityModel->finalList().contains(activity))
        _activityModel->addNotificationToActivityList(activity);
    showDesktopNotification(activity.subject, text, activity.id);
}

// One desktop notice for several activities, while the list still gets a row for each. The list
// must not be empty, since first() is read when there are two or more accounts;
// slotBuildNotificationDisplay calls this with at least two entries.
void User::showDesktopNotification(const ActivityList &activities)
{
    const QString subject = tr("%n notification(s)", nullptr, static_cast<int>(activities.size()));
    // If the gate is closed the rows are not listed either, unlike in the overload for one
    // activity.
    if (!canShowNotification(groupId(subject)))
        return;
    const QString text =
        AccountManager::instance()->accounts().size() < 2 ? QString() : activities.first().accountName;
    Logger::instance()->postGuiLog(subject, text);
    for (const Activity &activity : activities) {
        // The ids of the single activities are recorded, so the next fetch, which may well return
        // the same notices, filters them out.
        _notifiedNotifications.insert(activity.id);
        _activityModel->addNotificationToActivityList(activity);
    }
}

// Chat notices need the chat setting on top of the common gate, and if either refuses, no row is
// listed.
void User::showDesktopTalkNotification(const Activity &activity)
{
    if (!canShowNotification(activity.id) || !ConfigFile().showChatNotifications())
        return;
    // Without a message id there is nothing a reply could refer to, so a plain notice is shown,
    // and that path adds no row. With one, the row is listed and the systray gets the conversation
    // token and message id along with the text.
    if (activity.talkNotificationData.messageId.isEmpty()) {
        showDesktopNotification(activity.subject, activity.message, activity.id);
        return;
    }
    _notifiedNotifications.insert(activity.id);
    _activityModel->addNotificationToActivityList(activity);
    Systray::instance()->showTalkMessage(activity.subject, activity.message,
        activity.talkNotificationData.conversationToken, activity.talkNotificationData.messageId, _account);
    _guiLogTimer.start();
}

void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    // Works on the complete list from the server, before any filtering. Given only the filtered
    // activities, the model would lose rows that are still valid but were already shown.
    _activityModel->removeOutdatedNotifications(list);

    ActivityList toNotify;
    for (const Activity &activity : list) {
        if (!activity.shouldNotify) {
            qCDebug(lcActivity) << "No notification should be sent for activity with id=" << activity.id
                                << " objectType=" << activity.objectType;
            continue;
        }
        if (notificationAlreadyShown(activity.id)) {
            qCInfo(lcActivity) << "Ignoring already notified activity with id=" << activity.id
                               << " objectType=" << activity.objectType;
            continue;
        }
        toNotify.append(activity);
    }

    // The count after filtering decides. Of three fetched activities, with one already shown and
    // one not meant to notify, a single one is left and gets its own notice, with chat handled
    // apart. With two or more left, chat messages join the grouped notice.
    if (toNotify.size() == 1) {
        const Activity &activity = toNotify.first();
        if (activity.objectType == QLatin1String("chat"))
            showDesktopTalkNotification(activity);
        else
            showDesktopNotification(activity);
    } else if (toNotify.size() > 1) {
        showDesktopNotification(toNotify);
    }
}

// Do Not Disturb suppresses the call dialogs; without a status connector the state is unknown and
// calls come through. After that the general, call and account settings must all allow it. Calls
// aren't checked against the shown ids.
void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    if (const auto connector = account()->userStatusConnector();
        connector && connector->userStatus().state() == UserStatus::OnlineStatus::DoNotDisturb)
        return;
    const ConfigFile config;
    if (!config.optionalServerNotifications() || !config.showCallNotifications()
        || !isDesktopNotificationsAllowed())
        return;
    for (const Activity &activity : list) {
        if (activity.shouldNotify)
            Systray::instance()->createCallDialog(activity, _account);
        else
            qCDebug(lcActivity) << "No notification should be sent for activity with id=" << activity.id
                                << " objectType=" << activity.objectType;
    }
}

void User::slotSendNotificationRequest(
    const QString &accountName, const QString &link, const QByteArray &verb, int row)
{
    // Logged without the user info part of the link, so a name or password in it doesn't end up in
    // the log.
    qCInfo(lcActivity) << "Server Notification Request " << verb << QUrl(link).toString(QUrl::RemoveUserInfo)
                       << "on account" << accountName;
    // The comparison is exact, so a lowercase "get" is refused. Local repair verbs such as
    // "RENAME_LOCAL_FILE" are no HTTP methods and are refused as well.
    static const QList<QByteArray> validVerbs{"GET", "PUT", "POST", "DELETE"};
    if (!validVerbs.contains(verb)) {
        qCWarning(lcActivity) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    // The request goes out through the account named by the caller, which need not be this user's;
    // an unknown name ends it without a job.
    const AccountStatePtr state = AccountManager::instance()->account(accountName);
    if (!state)
        return;
    auto *job = new NotificationConfirmJob(state->account());
    job->setLinkAndVerb(QUrl(link, QUrl::TolerantMode), verb);
    // A row outside the list leaves the property unset. The request is still sent, but its success
    // then removes no row.
    if (row >= 0 && row < _activityModel->finalList().size())
        job->setProperty(activityProperty, QVariant::fromValue(_activityModel->finalList().at(row)));
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    job->start();
    // Counts only jobs that were really started, since the early returns above skip it. While the
    // count isn't zero, slotRefreshNotifications declines to fetch.
    ++_notificationRequestsRunning;
}

// Works only when called by a job's signal, because sender() is null in a plain call and the slot
// then returns without lowering the count.
void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    if (!qobject_cast<NotificationConfirmJob *>(sender()))
        return;
    // Every job ends here once, also after a network error.
    _notificationRequestsRunning = std::max(0, _notificationRequestsRunning - 1);
    slotNotificationRequestFinished(replyCode);
    qCInfo(lcActivity) << "Server Notification reply code" << replyCode << reply;
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    if (!qobject_cast<NotificationConfirmJob *>(sender()))
        return;
    // Without a reply, or with one that carries no HTTP status, the code is 0, which is handled as
    // a failure. The running count is left alone here, because the job's finished signal lowers
    // it; doing it in both places would count one job twice.
    const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    slotNotificationRequestFinished(code);
    qCWarning(lcActivity) << "Server notify job failed with code " << code;
}

void User::slotNotificationRequestFinished(int statusCode)
{
    // Both callers run as slots of the job and call this directly, so sender() is still that job
    // and its stored activity can be read. After a network error a job can come through here
    // twice.
    const QObject *job = sender();
    const QVariant activity = job ? job->property(activityProperty) : QVariant();
    if (statusCode == 100 || statusCode == 200 || statusCode == 202) {
        qCWarning(lcActivity) << "Notification Request to Server succeeded, rebuilding list.";
        // A row no longer listed stays gone; the request's row number is not looked at again.
        if (activity.canConvert<Activity>() && _activityModel->rowOf(activity.value<Activity>()) >= 0)
            _activityModel->removeActivityFromActivityList(activity.value<Activity>());
    } else {
        qCWarning(lcActivity) << "Notification Request to Server failed, leave notification visible.";
    }
}

void User::slotSendReplyMessage(
    int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo)
{
    // The answer finds its row again by the activity: rows may come and go meanwhile.
    const ActivityList &rows = _activityModel->finalList();
    // A copy, not a reference, because the list may change before the answer arrives. An index
    // outside the list gives no activity: the message is still sent, but no row shows its
    // progress.
    const std::optional<Activity> activity = activityIndex >= 0 && activityIndex < rows.size()
        ? std::optional<Activity>(rows.at(activityIndex))
        : std::nullopt;
    // Looks the row up at the time of the answer. If row 4 was replied to and two rows above it
    // have gone since, this yields 2; if the row itself has gone, it yields -1 and the answer
    // changes nothing.
    const auto currentRow = [this, activity] { return activity ? _activityModel->rowOf(*activity) : -1; };
    if (activity)
        _activityModel->setReplyMessagePending(activityIndex);
    QPointer<TalkReply> talkReply = new TalkReply(_account.data(), this);
    connect(talkReply, &TalkReply::replyMessageSent, this, [this, currentRow](const QString &text) {
        if (const int row = currentRow(); row >= 0)
            _activityModel->setReplyMessageSent(row, text);
    });
    // The typed text stays on the row for another try.
    connect(
        talkReply, &TalkReply::replyMessageFailed, this, [this, currentRow, message](const QString &error) {
            if (const int row = currentRow(); row >= 0)
                _activityModel->setReplyMessageFailed(row, message, error);
        });
    talkReply->sendReplyMessage(conversationToken, message, replyTo);
}

void User::slotQuotaChanged(int64_t usedBytes, int64_t availableBytes)
{
    // A negative value means there is no usable limit. The warning row goes, and resetting the
    // percentage lets the warnings start afresh once a limit is known again.
    if (availableBytes < 0) {
        _lastQuotaPercent = 0;
        _activityModel->removeActivityFromActivityList(_lastQuotaActivity);
        return;
    }
    const int64_t total = usedBytes + availableBytes;
    // A total of zero would mean dividing by zero. With warnings switched off, the last percentage
    // isn't updated either, so turning them on later still warns: last seen at 70, now at 92,
    // gives the 90 warning.
    if (total <= 0 || !ConfigFile().showQuotaWarningNotifications())
        return;

    // Rounded to the nearest whole percent, so 946 used and 54 available give 94.6, hence 95, and
    // already count as the highest step.
    const int percent = static_cast<int>(std::lround(static_cast<double>(usedBytes) / total * 100.0));
    const int shown = std::min(percent, 100);
    qCDebug(lcActivity) << tr("Quota is updated; %1 percent of the total space is used.").arg(shown);

    // Warns only when a step is crossed upwards, and only for the highest one reached: from 50 to
    // 96 gives the 95 warning alone, and a further rise to 98 gives none. After a drop to 85,
    // reaching 91 warns for 90 again.
    int threshold = 0;
    if (percent > 94 && _lastQuotaPercent < 95)
        threshold = 95;
    else if (percent > 89 && _lastQuotaPercent < 90)
        threshold = 90;
    else if (percent > 79 && _lastQuotaPercent < 80)
        threshold = 80;
    _lastQuotaPercent = shown;
    if (threshold == 0)
        return;

    // Has to happen before the fields are overwritten, as the old values are what identify the row
    // still in the list.
    _activityModel->removeActivityFromActivityList(_lastQuotaActivity);
    _lastQuotaActivity.type = Activity::OpenSettingsNotificationType;
    _lastQuotaActivity.dateTime = TrayClock::now();
    _lastQuotaActivity.subject = tr("Quota Warning - %1 percent or more storage in use").arg(threshold);
    _lastQuotaActivity.accountName = account()->displayName();
    // The id comes from the current time, so a new warning isn't mistaken for one already shown.
    _lastQuotaActivity.id = static_cast<qint64>(qHash(TrayClock::nowMSecs(), 0));
    showDesktopNotification(_lastQuotaActivity);
    // This activity has no links, so the call above doesn't list it; it is added here even if the
    // desktop notice was held back.
    if (!_activityModel->finalList().contains(_lastQuotaActivity))
        _activityModel->addNotificationToActivityList(_lastQuotaActivity);
}

void User::slotCertificateMigrationChanged()
{
    Activity row;
    row.type = Activity::OpenSettingsNotificationType;
    row.dateTime = TrayClock::now();
    row.subject = tr("End-to-end certificate needs to be migrated to a new one");
    row.message = tr("Trigger the migration");
    row.accountName = account()->displayName();
    // A constant id, unlike the quota warning's: repeated signals describe the same row, and its
    // desktop notice is held back as long as the id is remembered as shown.
    static const qint64 migrationId = static_cast<qint64>(qHash(QStringLiteral("migrate-certificate"), 0));
    row.id = migrationId;

    // Removed first in any case, so the row disappears once no migration is needed, and a repeated
    // signal replaces it instead of adding a second one.
    _activityModel->removeActivityFromActivityList(row);
    const ClientSideEncryption *e2e = account()->e2e();
    if (e2e && e2e->userCertificateNeedsMigration()) {
        _activityModel->addNotificationToActivityList(row);
        showDesktopNotification(row);
    }
}

} // namespace HVC
