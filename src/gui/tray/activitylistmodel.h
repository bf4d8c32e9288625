// The activity feed of one account: server activities fetched page by page, notifications,
// sync items and errors in one list, with placeholders while fetching, and the row actions.
#pragma once

#include "activity.h"
#include "accountstate.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace HVC {

class CaseClashFilenameDialog;
class ConflictDialog;
class InvalidFilenameDialog;

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

// Row n is finalList[n], in insertion order; the sorting proxy orders them for the view, and
// every row operation takes the row of this model ("activityIndex"), never the proxy's. The
// account state is not owned. Looked-up paths and the row's account are cached per row and
// dropped when folders or accounts change. Main thread only.
class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(quint32 maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(
        HVC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(HVC::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)

public:
    enum ErrorType {
        SyncError = 0,
        NetworkError = 1,
    };
    Q_ENUM(ErrorType)

    enum DataRole {
        IconRole = Qt::UserRole + 1,
        AccountRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        OpenablePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        DisplayActions,
        ShowFileDetailsRole,
        ShareableRole,
        DismissableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        TalkNotificationConversationTokenRole,
        TalkNotificationMessageIdRole,
        TalkNotificationMessageSentRole,
        TalkNotificationUserAvatarRole,
        ActivityIndexRole,
        ActivityRole,
        ActivityIntegrationRole,
        TalkNotificationReplyDraftRole,
        TalkNotificationReplyErrorRole,
    };
    Q_ENUM(DataRole)

    static constexpr int networkErrorAfterMs = 180000;
    static constexpr int pageSize = 50;
    static constexpr int maxActivityIds = 100;
    static constexpr int hideOlderThanDays = 30;
    // How often the rows' relative times ("1min") are said again while the list stays shown.
    static constexpr int timesRefreshIntervalMs = 30000;

    explicit ActivityListModel(QObject *parent = nullptr);
    explicit ActivityListModel(AccountState *accountState, QObject *parent = nullptr);
    ~ActivityListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    void fetchMore(const QModelIndex &parent) override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] quint32 maxActionButtons() const { return 3; }
    [[nodiscard]] bool canFetchActivities() const;
    [[nodiscard]] bool currentlyFetching() const { return _currentlyFetching; }
    [[nodiscard]] bool doneFetching() const { return _doneFetching; }
    // The paging cursor: the id of the last server activity taken, 64 bits like the ids.
    [[nodiscard]] qint64 currentItem() const { return _currentItem; }
    void setCurrentItem(qint64 currentItem) { _currentItem = currentItem; }
    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    void setAccountState(AccountState *state);
    [[nodiscard]] bool hasSyncConflicts() const { return _hasSyncConflicts; }
    void setHasSyncConflicts(bool conflicts);
    [[nodiscard]] ActivityList allConflicts() const { return _syncConflicts; }

    [[nodiscard]] const ActivityList &finalList() const { return _finalList; }
    // The row now showing the activity (same type, id and account), -1 when none does. An
    // answer that arrives later finds its row through this: row numbers move as rows go.
    [[nodiscard]] int rowOf(const Activity &activity) const;
    // Error rows, newest first; the user object walks it to expire and clean up rows.
    [[nodiscard]] const ActivityList &errorActivities() const { return _errorActivities; }

    // The action buttons: at most the first four links, without a chat row's web link and
    // without DELETE except on remote shares. Each button carries its index in the row's links.
    static QVariantList convertLinksToActionButtons(const Activity &activity);
    static QVariant convertLinkToActionButton(const ActivityLink &activityLink);
    // Links from the fourth on, as {"actionIndex", "label"}; empty for three or fewer links.
    static QVariantList convertLinksToMenuEntries(const Activity &activity);

    void displaySingleConflictDialog(const Activity &activity);
    [[nodiscard]] QString replyMessageSent(const Activity &activity) const;

public slots:
    void slotRefreshActivity();
    void slotRefreshActivityInitial();
    void slotRemoveAccount();

    void addNotificationToActivityList(const HVC::Activity &activity);
    void addErrorToActivityList(const HVC::Activity &activity, HVC::ActivityListModel::ErrorType type);
    void addSyncFileItemToActivityList(const HVC::Activity &activity);
    void removeActivityFromActivityList(int row);
    void removeActivityFromActivityList(const HVC::Activity &activity);
    // Notification rows whose notification the server no longer lists. Rows the client made
    // itself (a folder's question, a desktop notice) are not the server's to take away.
    void removeOutdatedNotifications(const HVC::ActivityList &receivedNotifications);

    void slotTriggerDefaultAction(int activityIndex);
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);
    void setReplyMessageSent(int activityIndex, const QString &message);
    // Keeps the unsent text and the reason on the row; a later success clears both.
    void setReplyMessageFailed(int activityIndex, const QString &message, const QString &error);
    // A reply is on its way: the reason of an earlier refusal goes, so a second refusal for
    // the same reason shows anew.
    void setReplyMessagePending(int activityIndex);

signals:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void activityJobStatusCode(int statusCode);
    void sendNotificationRequest(
        const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void interactiveActivityReceived();
    void showSettingsDialog();

protected:
    virtual void startFetchJob();
    void activitiesReceived(const QJsonDocument &json, int statusCode);
    void setAndRefreshCurrentlyFetching(bool value);
    void setDoneFetching(bool value) { _doneFetching = value; }
    void setHideOldActivities(bool value) { _hideOldActivities = value; }
    void setDisplayActions(bool value) { _displayActions = value; }

private slots:
    void accountStateHasChanged();
    void invalidateRowCache();
    void refreshTimes();

private:
    struct RowCache
    {
        bool filled = false;
        bool hasAccountState = false;
        QPointer<AccountState> accountState;
        QString displayPath;
        QString localPath;
    };

    void startConnectionTracking();
    // The rows actually inserted.
    ActivityList addEntriesToActivityList(const ActivityList &activityList);
    void insertMoreActivitiesRowIfNeeded();
    [[nodiscard]] bool isDuplicate(const Activity &activity) const;
    [[nodiscard]] const RowCache &rowCache(int row) const;
    [[nodiscard]] QString relativePathOf(const Activity &activity, const QString &name) const;
    // The name a row opens: the new name of a rename, else its file.
    static QString openableName(const Activity &activity);
    [[nodiscard]] QStringList localFilesOf(
        const Activity &activity, const QString &name, AccountState *state) const;
    [[nodiscard]] QString displayPathOf(const Activity &activity, const QStringList &localFiles) const;
    [[nodiscard]] QString localPathOf(const Activity &activity, const QStringList &localFiles) const;
    [[nodiscard]] QString iconOf(const Activity &activity) const;
    [[nodiscard]] QVariant thumbnailOf(const Activity &activity) const;
    [[nodiscard]] bool isValidRow(int row) const { return row >= 0 && row < _finalList.size(); }
    void openInvalidFilenameDialog(const Activity &activity);
    void triggerCaseClashAction(const Activity &activity);

    Activity _fetchingActivity;
    ActivityList _serverActivities;
    ActivityList _errorActivities;
    ActivityList _syncConflicts;
    ActivityList _finalList;
    mutable QList<RowCache> _rowCaches; // parallel to _finalList
    QSet<qint64> _activityIds;
    QSet<qint64> _notificationIds;
    // Ids of notification rows that came from the server's notification list.
    QSet<qint64> _serverNotificationIds;
    bool _displayActions = true;
    qint64 _currentItem = 0;
    bool _showMoreActivitiesAvailableEntry = false;
    QPointer<ConflictDialog> _currentConflictDialog;
    QPointer<InvalidFilenameDialog> _currentInvalidFilenameDialog;
    QPointer<CaseClashFilenameDialog> _currentCaseClashFilenameDialog;
    AccountState *_accountState = nullptr;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _hasSyncConflicts = false;
    bool _accountWasConnected = false;
    qint64 _disconnectedSinceMs = -1;
    // Named "timesRefreshTimer"; runs while rows exist.
    QTimer _timesRefreshTimer;
};

} // namespace HVC
