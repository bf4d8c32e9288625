// The tray's view of one account: its name, server, status and sync state as QML properties,
// its activity list fed from the server and from the sync runs of its folders, and the account
// actions of the account switcher.
#pragma once

#include "activity.h"
#include "activitylistmodel.h"
#include "accountstate.h"
#include "errorcategory.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "userstatusconnector.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <chrono>

namespace HVC {

// Declares the object QML binds to for one account. Getters supply the property values and NOTIFY
// signals tell QML to read them again, so code that changes a value behind a getter has to emit
// the matching signal afterwards. Some signals serve several properties, and those values should
// be in place before the signal goes out. Two flows keep their state in the private members: an
// assistant question passes from submitAssistantQuestion() through the connector's slots and the
// poll timer into the message list, and a team folder fetch passes from slotFetchGroupFolders()
// through its reply into the folder menu.
class Folder;
class Account;
class OcsAssistantConnector;
class UnifiedSearchResultsListModel;

// Made and owned (no Qt parent) by the account list model, one per account; holds its account
// state strongly. Owns its activity and search models. Rows from sync runs come only from
// folders of its own account. Main thread only.
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor READ headerTextColor NOTIFY headerTextColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus NOTIFY serverHasUserStatusChanged)
    Q_PROPERTY(HVC::UserStatus::OnlineStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY
            desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(bool isFeaturedAppEnabled READ isFeaturedAppEnabled NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppIcon READ featuredAppIcon NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppAccessibleName READ featuredAppAccessibleName NOTIFY featuredAppChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(QUrl syncStatusIcon READ syncStatusIcon NOTIFY syncStatusChanged)
    Q_PROPERTY(bool syncStatusOk READ syncStatusOk NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(HVC::UnifiedSearchResultsListModel *unifiedSearchResultsListModel READ
            getUnifiedSearchResultsListModel CONSTANT)
    Q_PROPERTY(QVariantList groupFolders READ groupFolders NOTIFY groupFoldersChanged)
    Q_PROPERTY(bool canLogout READ canLogout CONSTANT)
    Q_PROPERTY(bool isAssistantEnabled READ isBvAssistantEnabled NOTIFY assistantStateChanged)
    Q_PROPERTY(QString assistantQuestion READ assistantQuestion NOTIFY assistantQuestionChanged)
    Q_PROPERTY(QString assistantResponse READ assistantResponse NOTIFY assistantResponseChanged)
    Q_PROPERTY(QString assistantError READ assistantError NOTIFY assistantErrorChanged)
    Q_PROPERTY(QVariantList assistantMessages READ assistantMessages NOTIFY assistantMessagesChanged)
    Q_PROPERTY(bool assistantRequestInProgress READ assistantRequestInProgress NOTIFY
            assistantRequestInProgressChanged)

public:
    // This constant and the three after it are in milliseconds: 15 seconds, 10 minutes, 1 minute
    // and 1 hour.
    static constexpr int refreshGateMs = 15000;
    static constexpr int guiErrorLifetimeMs = 600000;
    static constexpr int expiryCheckIntervalMs = 60000;
    static constexpr int shownNotificationsResetMs = 3600000;

    User(const AccountStatePtr &account, bool isCurrent = false, QObject *parent = nullptr);
    ~User() override;

    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] AccountStatePtr accountState() const { return _account; }

    // Only stores the flag and emits nothing. No property exposes it, so QML does not learn of a
    // change from here.
    void setCurrentUser(bool isCurrent) { _isCurrentUser = isCurrent; }
    [[nodiscard]] bool isCurrentUser() const { return _isCurrentUser; }
    [[nodiscard]] ActivityListModel *getActivityModel() const { return _activityModel; }
    // The property is CONSTANT, so QML may read this pointer once and keep it. The model therefore
    // has to stay the same object for as long as this user lives.
    [[nodiscard]] UnifiedSearchResultsListModel *getUnifiedSearchResultsListModel() const
    {
        return _unifiedSearchResultsModel;
    }
    // The first folder of this account in the registry's alias order, or null.
    [[nodiscard]] Folder *getFolder() const;
    [[nodiscard]] bool hasActivities() const;
    [[nodiscard]] bool isPublicShareLink() const;
    [[nodiscard]] bool serverHasTalk() const;
    [[nodiscard]] AccountApp *talkApp() const;
    [[nodiscard]] QList<AccountApp *> appList() const;
    // The account's avatar made circular.
    [[nodiscard]] QImage avatar() const;

    [[nodiscard]] QString name() const;
    // The account URL as text; stripped of "https://" and "http://" when shortened.
    [[nodiscard]] QString server(bool shortened = true) const;
    [[nodiscard]] QColor headerColor() const;
    [[nodiscard]] QColor headerTextColor() const;
    [[nodiscard]] QColor accentColor() const;
    [[nodiscard]] bool serverHasUserStatus() const;
    [[nodiscard]] UserStatus::OnlineStatus status() const;
    [[nodiscard]] QUrl statusIcon() const;
    [[nodiscard]] QString statusEmoji() const;
    [[nodiscard]] QString statusMessage() const;
    [[nodiscard]] bool isDesktopNotificationsAllowed() const;
    [[nodiscard]] bool hasLocalFolder() const;
    // The same answer as isBvAssistantEnabled(), but its property listens to featuredAppChanged
    // while the other listens to assistantStateChanged. When the availability changes, both
    // signals are needed to keep the two properties in step.
    [[nodiscard]] bool isFeaturedAppEnabled() const { return isBvAssistantEnabled(); }
    [[nodiscard]] QString featuredAppIcon() const;
    [[nodiscard]] QString featuredAppAccessibleName() const;
    // "image://avatars/<account id>", empty while the account has no avatar.
    [[nodiscard]] QString avatarUrl() const;
    // Icon and flag are stored values that share syncStatusChanged. Set both before emitting it,
    // or QML reads a new icon with an old flag.
    [[nodiscard]] QUrl syncStatusIcon() const { return _syncStatusIcon; }
    [[nodiscard]] bool syncStatusOk() const { return _syncStatusOk; }
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool needsToSignTermsOfService() const;
    // Each entry wraps a TrayFolderInfo. Team folders are sorted by full path, and the local
    // folder, when there is one, stands before them. Without team folders the list is empty; the
    // local folder is not listed alone.
    [[nodiscard]] QVariantList groupFolders() const { return _trayFolderInfos; }
    // Declared CONSTANT as a property, so a binding does not ask again; the answer must not change
    // while the user exists.
    [[nodiscard]] bool canLogout() const { return !isPublicShareLink(); }
    [[nodiscard]] bool isBvAssistantEnabled() const;
    [[nodiscard]] QString assistantQuestion() const { return _assistantQuestion; }
    // Holds progress text such as the waiting message while a question runs. The answer itself is
    // not put here: it is appended to assistantMessages() and this text is emptied.
    [[nodiscard]] QString assistantResponse() const { return _assistantResponse; }
    [[nodiscard]] QString assistantError() const { return _assistantError; }
    // The conversation in order, each entry a map with "role" ("user" or "assistant"), "text" and
    // "shownText".
    [[nodiscard]] QVariantList assistantMessages() const { return _assistantMessages; }
    // True from an accepted question until its answer, a failure, the end of polling or a clear.
    // While it is true, another question is refused.
    [[nodiscard]] bool assistantRequestInProgress() const { return _assistantRequestInProgress; }

    void openLocalFolder();
    // Opens the synced copy of a server folder, else the folder in the server's files app.
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath);
    void login() const;
    void logout() const;
    void removeAccount() const;
    void updateSyncStatus();

    // Sync rows.
    void processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item);
    [[nodiscard]] bool isUnsolvableConflict(const SyncFileItemPtr &item) const;
    [[nodiscard]] bool isActivityOfCurrentAccount(const Folder *folder) const;
    // The row a successful item would show; listed by nobody, kept for the file activity views.
    [[nodiscard]] Activity successfulItemActivity(const Folder *folder, const SyncFileItemPtr &item) const;
    // The negated 32-bit hash a sync error row carries as its id.
    static qint64 errorActivityId(const QString &subject, const QString &message);

    // Notifications (the desktop side; fetching them is the notification handler's).
    [[nodiscard]] bool checkPushNotificationsAreReady() const;
    [[nodiscard]] int runningNotificationRequests() const { return _notificationRequestsRunning; }
    [[nodiscard]] bool isNotificationFetchRunning() const { return _isNotificationFetchRunning; }
    [[nodiscard]] bool isNotificationRefreshTimerActive() const { return _notificationCheckTimer.isActive(); }

    // The assistant panel: one question at a time, answered by one task of the server's assistant.
    Q_INVOKABLE void submitAssistantQuestion(const QString &question);
    // Empties question, response, error and conversation, so the next question starts without
    // history. A running question is abandoned too, and its task is deleted on the server if its
    // id is known.
    Q_INVOKABLE void clearAssistantResponse();
    static constexpr int assistantPollIntervalMs = 2000;
    // Tests poll faster and fewer times than the panel does.
    void setAssistantPollingForTesting(int intervalMs, int maxPolls)
    {
        _assistantPollTimer.setInterval(intervalMs);
        _assistantMaxPollCount = maxPolls;
    }
    [[nodiscard]] bool canShowNotification(qint64 notificationId);
    [[nodiscard]] bool notificationAlreadyShown(qint64 notificationId);

signals:
    void nameChanged();
    void hasLocalFolderChanged();
    void featuredAppChanged();
    void avatarChanged();
    // Refreshes both isConnected and needsToSignTermsOfService, so it is also the signal to emit
    // when only the terms of service state changes.
    void accountStateChanged();
    // Refreshes status, icon, emoji and message together; there is no signal for just one of them.
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void serverHasUserStatusChanged();
    void syncStatusChanged();
    // Carries the same four arguments in the same order as slotSendReplyMessage(), so the two can
    // be connected directly only while both lists agree.
    void sendReplyMessage(
        int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo);
    void groupFoldersChanged();
    void assistantStateChanged();
    void assistantQuestionChanged();
    void assistantResponseChanged();
    void assistantErrorChanged();
    void assistantMessagesChanged();
    void assistantRequestInProgressChanged();

public slots:
    void forceSyncNow() const;
    void slotRebuildNavigationAppList();
    void slotRefresh();
    void slotRefreshImmediately();
    void slotRefreshActivities();
    void slotRefreshActivitiesInitial();
    void slotRefreshUserStatus();

    // moc records argument types as they are spelled, so a string-based connection to this slot or
    // its neighbours has to use the same HVC:: spelling.
    void slotProgressInfo(const QString &folder, const HVC::ProgressInfo &progress);
    void slotItemCompleted(const QString &folder, const HVC::SyncFileItemPtr &item);
    void slotAddError(const QString &folderAlias, const QString &message, HVC::ErrorCategory category);
    void slotAddErrorToGui(const QString &folderAlias, HVC::SyncFileItem::Status status,
        const QString &errorMessage, const QString &subject, HVC::ErrorCategory category);
    void slotAddNotification(const HVC::Folder *folder, const HVC::Activity &activity);
    void slotCheckExpiredActivities();

    // Server notifications, push, replies and quota.
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    void slotRefreshNotifications();
    void slotQuotaChanged(int64_t usedBytes, int64_t availableBytes);
    void slotSendNotificationRequest(
        const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void slotSendReplyMessage(
        int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo);
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    // Team folders: fetched while the capabilities announce them, emptied otherwise.
    void slotAccountCapabilitiesChangedRefreshGroupFolders();
    // Sends the request without looking at the capabilities;
    // slotAccountCapabilitiesChangedRefreshGroupFolders() does that check first. It returns at
    // once, and the menu changes only when the reply reaches slotGroupFoldersFetched().
    void slotFetchGroupFolders();
    // Results of a notification fetch and of the actions sent.
    void slotBuildNotificationDisplay(const HVC::ActivityList &list);
    void slotBuildIncomingCallDialogs(const HVC::ActivityList &list);
    void slotNotificationFetchFinished();
    void slotNotificationRequestFinished(int statusCode);
    void slotNotifyNetworkError(QNetworkReply *reply);
    void slotNotifyServerFinished(const QString &reply, int replyCode);
    void slotAssistantPoll();

private slots:
    void slotGroupFoldersFetched(QNetworkReply *reply);
    // Three overloads share this name, so a pointer-to-member connection has to select one with
    // qOverload.
    void showDesktopNotification(const QString &title, const QString &message, qint64 notificationId);
    void showDesktopNotification(const HVC::Activity &activity);
    void showDesktopNotification(const HVC::ActivityList &activities);
    void showDesktopTalkNotification(const HVC::Activity &activity);
    void slotCertificateMigrationChanged();
    void slotReceivedPushNotification(HVC::Account *account);
    void slotReceivedPushActivity(HVC::Account *account);
    void slotReceivedPushFilesChanges(HVC::Account *account);
    void slotReceivedPushFileIdsChanges(HVC::Account *account, const QList<qint64> &fileIds);
    // This slot and the next three check the status code first and pass anything outside 200 to
    // 299 to slotAssistantRequestError(), so a failed request ends the same way whichever step it
    // belongs to.
    void slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTasksFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskDeleted(int statusCode);
    void slotAssistantRequestError(const QString &context, int statusCode);

private:
    // Folder-menu steps: one team folder from its mount point; the local folder first.
    void parseNewGroupFolderPath(const QString &mountPoint);
    void prePendGroupFoldersWithLocalFolder();
    void connectPushNotifications() const;
    void checkNotifiedNotifications();
    [[nodiscard]] QStringList assistantHistory() const;
    // This setter and the two below emit on each call, even when the value stays the same.
    void setAssistantInProgress(bool inProgress);
    void setAssistantResponse(const QString &response);
    void setAssistantError(const QString &error);
    void cleanUpErrorRowsAtReconcile(const QString &folderAlias);
    void reportFolderConflicts(const QString &folderAlias);
    [[nodiscard]] Folder *ownFolder(const QString &alias) const;
    [[nodiscard]] ActivityLink repairLink(
        const QString &label, const QString &link, const QByteArray &verb) const;

    AccountStatePtr _account;
    // This flag and the two model pointers below have no initializer here, so the constructor has
    // to set them.
    bool _isCurrentUser;
    ActivityListModel *_activityModel;
    UnifiedSearchResultsListModel *_unifiedSearchResultsModel;
    // Holds TrayFolderInfo values inside QVariant so that QML can read the list. C++ code has to
    // unwrap them before it can sort or compare.
    QVariantList _trayFolderInfos;
    QTimer _expiredActivitiesCheckTimer;
    QTimer _notificationCheckTimer;
    // The key is a raw pointer and keeps no account state alive; _account does that for this
    // user's own state.
    QHash<AccountState *, QElapsedTimer> _timeSinceLastCheck;
    QElapsedTimer _guiLogTimer;
    QSet<qint64> _notifiedNotifications;
    int _notificationRequestsRunning = 0;
    bool _isNotificationFetchRunning = false;
    int _lastQuotaPercent = 0;
    Activity _lastQuotaActivity;
    // Created with the first accepted question as a child of this user and then reused. The
    // QPointer turns null if the connector is destroyed earlier, which is why the slots test it
    // before use.
    QPointer<OcsAssistantConnector> _assistantConnector;
    // Empty until a reply offers a supported type. Once set, later questions are scheduled
    // directly, without asking for the types again.
    QString _assistantTaskType;
    // Started once a scheduled task has a usable id; stopped by a final status, an error, the end
    // of polling or a clear.
    QTimer _assistantPollTimer;
    int _assistantPollCount = 0;
    // With 60 polls that are 2000 ms apart, a question is given up after about two minutes.
    int _assistantMaxPollCount = 60;
    // The task whose answer is awaited; usable ids are above zero and -1 means none. A new
    // question, a final status and a clear set it back to -1, so late replies about an older task
    // match nothing.
    qint64 _assistantTaskId = -1;
    QString _assistantQuestion;
    QString _assistantResponse;
    QString _assistantError;
    // Also the source of the history sent with a question, so removing entries here changes what
    // the assistant is told.
    QVariantList _assistantMessages;
    bool _assistantRequestInProgress = false;
    QUrl _syncStatusIcon;
    bool _syncStatusOk = true;
};

} // namespace HVC
