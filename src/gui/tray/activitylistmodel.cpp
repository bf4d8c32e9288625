// The activity list model: rows, roles, paging from the server's activity app, placeholders,
// duplicates and error rows.
#include "activitylistmodel.h"
#include "rowtext.h"

#include "accountmanager.h"
#include "folderman.h"
#include "jsonapijob.h"
#include "systray.h"
#include "trayclock.h"
#include "utility.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace HVC {

// Holds the tray's rows in _finalList in order of arrival and answers role queries from it and
// from _rowCaches, a cache of looked-up paths and account states that must keep the same length
// and order. Pages, notifications, sync items and errors enter through addEntriesToActivityList,
// which filters and appends them; removeActivityFromActivityList takes single rows out. For
// paging, fetchMore or a refresh starts a job, activitiesReceived stores the page and moves
// _currentItem, and _currentlyFetching and _doneFetching decide whether another request may
// follow. Id sets beside the rows keep known activities and notifications from being added again.
Q_LOGGING_CATEGORY(lcActivity, "brevora.gui.activity", QtInfoMsg)

namespace {
    const QString customColorIcon = QStringLiteral("image://svgimage-custom-color/%1");
    // This object type and the next mark the two placeholder rows. The code compares them to find
    // the fetching row at the front of the list and the "more activities" row at its end.
    const QString fetchingObjectType = QStringLiteral("dummy_fetching_activity");
    const QString moreActivitiesObjectType = QStringLiteral("activity_fetch_more_activities");
    const QString activityPath = QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity");

    // A missing account state counts as disconnected, so callers can pass _accountState without a
    // null check of their own.
    bool isConnected(const AccountState *state)
    {
        return state && state->isConnected();
    }
}

ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    _timesRefreshTimer.setObjectName(QStringLiteral("timesRefreshTimer"));
    _timesRefreshTimer.setParent(this);
    _timesRefreshTimer.setInterval(timesRefreshIntervalMs);
    connect(&_timesRefreshTimer, &QTimer::timeout, this, &ActivityListModel::refreshTimes);
    // The timer runs only while there are rows: an insertion starts it if it is idle, and
    // refreshTimes stops it once it finds the list empty. The check for an active timer keeps
    // frequent insertions from restarting the interval again and again, which would put off the
    // refresh.
    connect(this, &QAbstractItemModel::rowsInserted, &_timesRefreshTimer, [this] {
        if (!_timesRefreshTimer.isActive())
            _timesRefreshTimer.start();
    });
    // Cached paths depend on the set of sync folders and on what they hold, and cached account
    // states on the account list, so a change in either recomputes the filled caches.
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &ActivityListModel::invalidateRowCache);
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &ActivityListModel::invalidateRowCache);
    }
    connect(AccountManager::instance(), &AccountManager::accountAdded, this,
        &ActivityListModel::invalidateRowCache);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this,
        &ActivityListModel::invalidateRowCache);
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : ActivityListModel(parent)
{
    _accountState = accountState;
    if (_accountState) {
        connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateChanged);
        // Tracked from the start, so the owner's model shows network errors too.
        connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
    }
    startConnectionTracking();
}

void ActivityListModel::startConnectionTracking()
{
    // Seeded with the state's connectedness now: seeded with "not connected", the first
    // disconnection of an account that was connected all along would go unnoticed.
    _accountWasConnected = isConnected(_accountState);
    // -1 means that no disconnection is being timed, either because the account is connected or
    // because there is none; addErrorToActivityList then drops network errors. An account that is
    // offline from the start is timed from this moment.
    _disconnectedSinceMs = _accountState && !_accountWasConnected ? TrayClock::nowMSecs() : -1;
}

ActivityListModel::~ActivityListModel() = default;

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which is a row, has no children.
    return parent.isValid() ? 0 : int(_finalList.size());
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    // Starts from the base class's names so that the standard roles stay usable. The names are
    // what delegates bind to, and some differ from their enumerator: ActionRole is "type" and
    // ActionTextRole is "subject".
    auto roles = QAbstractListModel::roleNames();
    roles[DisplayPathRole] = "displayPath";
    roles[PathRole] = "path";
    roles[OpenablePathRole] = "openablePath";
    roles[DisplayLocationRole] = "displayLocation";
    roles[LinkRole] = "link";
    roles[MessageRole] = "message";
    roles[ActionRole] = "type";
    roles[IconRole] = "icon";
    roles[ActionTextRole] = "subject";
    roles[ActionsLinksRole] = "links";
    roles[ActionsLinksContextMenuRole] = "linksContextMenu";
    roles[ActionsLinksForActionButtonsRole] = "linksForActionButtons";
    roles[ActionTextColorRole] = "activityTextTitleColor";
    roles[ObjectTypeRole] = "objectType";
    roles[ObjectIdRole] = "objectId";
    roles[ObjectNameRole] = "objectName";
    roles[PointInTimeRole] = "dateTime";
    roles[DisplayActions] = "displayActions";
    roles[ShowFileDetailsRole] = "showFileDetails";
    roles[ShareableRole] = "isShareable";
    roles[DismissableRole] = "isDismissable";
    roles[IsCurrentUserFileActivityRole] = "isCurrentUserFileActivity";
    roles[ThumbnailRole] = "thumbnail";
    roles[TalkNotificationConversationTokenRole] = "conversationToken";
    roles[TalkNotificationMessageIdRole] = "messageId";
    roles[TalkNotificationMessageSentRole] = "messageSent";
    roles[TalkNotificationUserAvatarRole] = "userAvatar";
    roles[ActivityIndexRole] = "activityIndex";
    roles[ActivityRole] = "activity";
    roles[ActivityIntegrationRole] = "serverHasIntegration";
    roles[TalkNotificationReplyDraftRole] = "replyDraft";
    roles[TalkNotificationReplyErrorRole] = "replyError";
    return roles;
}

void ActivityListModel::refreshTimes()
{
    if (_finalList.isEmpty()) {
        _timesRefreshTimer.stop();
        return;
    }
    // The age texts are worked out from the clock on request, so no stored data changes here;
    // naming the one role spares views from reading the others again.
    emit dataChanged(index(0, 0), index(int(_finalList.size()) - 1, 0), {PointInTimeRole});
}

void ActivityListModel::invalidateRowCache()
{
    // A view asks for a row's roles once: a row whose file arrived or went after it asked (a
    // download that ended after its activity came) is told, or it would keep what it had.
    static const QList<int> pathRoles{PathRole, OpenablePathRole, DisplayPathRole, DisplayLocationRole,
        ShowFileDetailsRole, AccountConnectedRole};
    for (int row = 0; row < _rowCaches.size(); ++row) {
        RowCache &cache = _rowCaches[row];
        // A cache that was not filled has given no view an outdated value, and it is computed when
        // the row is first asked for.
        if (!cache.filled)
            continue;
        // This has to be a copy: rowCache refills the same element in place, so a reference would
        // compare the new values with themselves.
        const RowCache before = cache;
        cache.filled = false;
        const RowCache &after = rowCache(row);
        if (after.localPath != before.localPath || after.displayPath != before.displayPath
            || after.hasAccountState != before.hasAccountState || after.accountState != before.accountState)
            emit dataChanged(index(row), index(row), pathRoles);
    }
}

// Fills the row's cache on first use, since data() is called once per role and the look-ups go to
// the file system and the sync journal. The returned reference points into _rowCaches, so don't
// keep it across an insertion or removal of rows.
const ActivityListModel::RowCache &ActivityListModel::rowCache(int row) const
{
    RowCache &cache = _rowCaches[row];
    if (cache.filled)
        return cache;
    const Activity &activity = _finalList.at(row);
    const AccountStatePtr state = AccountManager::instance()->account(activity.accountName);
    cache.hasAccountState = bool(state);
    cache.accountState = state.data();
    // One look-up serves both paths unless the row is a rename.
    const QStringList localFiles = localFilesOf(activity, activity.filePath, state.data());
    cache.displayPath = displayPathOf(activity, localFiles);
    // For a rename, the file to open is looked up under its new name, while the display path above
    // still comes from filePath.
    cache.localPath = localPathOf(activity,
        openableName(activity) == activity.filePath
            ? localFiles
            : localFilesOf(activity, openableName(activity), state.data()));
    cache.filled = true;
    return cache;
}

// Turns a name into a path from the account's root. With a folder whose remote path is "/Photos/",
// "a.jpg" becomes "/Photos/a.jpg"; a row whose alias names no folder, such as a server activity,
// already carries such a path and keeps it.
QString ActivityListModel::relativePathOf(const Activity &activity, const QString &name) const
{
    const FolderMan *folderMan = FolderMan::instance();
    if (const Folder *folder = folderMan ? folderMan->folder(activity.folderAlias) : nullptr)
        return folder->remotePathTrailingSlash() + name;
    return name;
}

QString ActivityListModel::openableName(const Activity &activity)
{
    return activity.eventType == QLatin1String("file_renamed") ? activity.renameTarget : activity.filePath;
}

QStringList ActivityListModel::localFilesOf(
    const Activity &activity, const QString &name, AccountState *state) const
{
    // An empty list means "no local file", and both path methods below turn it into an empty path.
    if (name.isEmpty() || !FolderMan::instance())
        return {};
    // A row whose account is not known is searched with a null account pointer.
    const AccountPtr account = state ? state->account() : AccountPtr();
    // Only files found inside a sync folder count: the server's paths go no further.
    return FolderMan::instance()->findFileInLocalFolders(relativePathOf(activity, name), account);
}

QString ActivityListModel::displayPathOf(const Activity &activity, const QStringList &localFiles) const
{
    if (activity.filePath.isEmpty() || localFiles.isEmpty())
        return {};
    const QString relativePath = relativePathOf(activity, activity.filePath);
    // Drops one leading separator, so "/Photos/a.jpg" is shown as "Photos/a.jpg".
    // DisplayLocationRole later takes the directory part, "Photos", from this result.
    if (relativePath.startsWith(QLatin1Char('/')) || relativePath.startsWith(QLatin1Char('\\')))
        return relativePath.mid(1);
    return relativePath;
}

// Gives the path behind PathRole and OpenablePathRole. An empty result also switches
// ShowFileDetailsRole off, which is how encrypted items are kept from offering file details.
QString ActivityListModel::localPathOf(const Activity &activity, const QStringList &localFiles) const
{
    if (localFiles.isEmpty())
        return {};
    // FolderMan::instance() needs no null check here, because localFilesOf returns an empty list
    // without it and the method has then already returned. Rows without a sync folder skip the
    // journal checks.
    if (Folder *folder = FolderMan::instance()->folder(activity.folderAlias)) {
        // The journal holds folder-relative paths.
        const QString name = openableName(activity);
        // Journal paths have no leading slash, so "/docs/a.txt" is looked up as "docs/a.txt".
        const QString journalPath = name.startsWith(QLatin1Char('/')) ? name.mid(1) : name;
        SyncJournalFileRecord record;
        if (!folder->journalDb().getFileRecord(journalPath.toUtf8(), &record)) {
            qCWarning(lcActivity) << "could not get file from local DB" << journalPath;
        } else if (record.isValid()
            && (record._e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted
                || !record._e2eMangledName.isEmpty())) {
            return {};
        } else if (!folder->serverPathOf(journalPath)) {
            // An item of an encrypted folder the server does not know yet: no details to ask for.
            return {};
        }
    }
    return localFiles.constFirst();
}

// The cases are tried from the most to the least specific, and the first match wins: a problem
// status of a sync item goes before its event, and a chat avatar before the icon the row carries.
QString ActivityListModel::iconOf(const Activity &activity) const
{
    if (activity.type == Activity::SyncFileItemType) {
        switch (activity.syncFileItemStatus) {
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::Restoration:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
            return customColorIcon.arg(QStringLiteral("state-warning.svg"));
        case SyncFileItem::FatalError:
        case SyncFileItem::NormalError:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            return customColorIcon.arg(QStringLiteral("state-error.svg"));
        case SyncFileItem::FileIgnored:
            return customColorIcon.arg(QStringLiteral("state-info.svg"));
        default:
            break;
        }
        // Rows with a preview use the bordered variant of the icon. A "file_created" row gives
        // "add-bordered.svg" with a preview and "add.svg" without one; events other than creation
        // and deletion use "change".
        const bool bordered = !activity.previews.isEmpty();
        QString name = QStringLiteral("change");
        if (activity.eventType == QLatin1String("file_created"))
            name = QStringLiteral("add");
        else if (activity.eventType == QLatin1String("file_deleted"))
            name = QStringLiteral("delete");
        return customColorIcon.arg(
            name + (bordered ? QStringLiteral("-bordered.svg") : QStringLiteral(".svg")));
    }
    if (activity.type == Activity::SyncResultType)
        return customColorIcon.arg(QStringLiteral("state-error.svg"));
    if (activity.type == Activity::NotificationType && !activity.talkNotificationData.userAvatar.isEmpty())
        return customColorIcon.arg(QStringLiteral("talk-bordered.svg"));
    if (!activity.icon.isEmpty()) {
        // An icon that already names an image provider is used as it is; a second prefix would
        // make the address invalid. Other icons are loaded through the tray's own provider.
        if (activity.icon.startsWith(QLatin1String("image://")))
            return activity.icon;
        return QStringLiteral("image://tray-image-provider/%1").arg(activity.icon);
    }
    return customColorIcon.arg(QStringLiteral("activity.svg"));
}

// Returns a map for the delegate, or an invalid variant when there is nothing to show. An avatar
// goes before previews, and its source is passed on without the provider prefix that preview
// sources get. Of several previews only the first is used.
QVariant ActivityListModel::thumbnailOf(const Activity &activity) const
{
    if ((activity.type == Activity::OpenSettingsNotificationType
            || activity.type == Activity::NotificationType)
        && !activity.talkNotificationData.userAvatar.isEmpty()) {
        return QVariantMap{{QStringLiteral("source"), activity.talkNotificationData.userAvatar},
            {QStringLiteral("isMimeTypeIcon"), false}, {QStringLiteral("isUserAvatar"), true}};
    }
    if (activity.previews.isEmpty())
        return {};
    const PreviewData &preview = activity.previews.constFirst();
    return QVariantMap{
        {QStringLiteral("source"), QString(QStringLiteral("image://tray-image-provider/") + preview.source)},
        {QStringLiteral("link"), preview.link}, {QStringLiteral("mimeType"), preview.mimeType},
        {QStringLiteral("fileId"), preview.fileId}, {QStringLiteral("view"), preview.view},
        {QStringLiteral("isMimeTypeIcon"), preview.isMimeTypeIcon},
        {QStringLiteral("filename"), preview.filename}, {QStringLiteral("isUserAvatar"), false}};
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isValidRow(index.row()))
        return {};
    const Activity activity = _finalList.at(index.row());
    const RowCache &cache = rowCache(index.row());
    // A model bound to an account shows nothing for rows whose account name is no longer known to
    // the account manager. A model without an account state still answers, so the code below must
    // cope with a null state.
    if (!cache.hasAccountState && _accountState)
        return {};
    AccountState *state = cache.accountState.data();

    switch (role) {
    case IconRole:
        return iconOf(activity);
    case AccountRole:
        return activity.accountName;
    case ObjectTypeRole:
        return activity.objectType;
    case ObjectIdRole:
        return activity.objectId;
    case ObjectNameRole:
        return activity.objectName;
    case ActionsLinksRole: {
        QVariantList links;
        // Links are wrapped one by one, because QML can walk a list of variants and read the
        // gadget properties of its elements.
        for (const ActivityLink &link : activity.links)
            links.append(QVariant::fromValue(link));
        return links;
    }
    case ActionsLinksContextMenuRole:
        return convertLinksToMenuEntries(activity);
    case ActionsLinksForActionButtonsRole:
        return convertLinksToActionButtons(activity);
    case ActionTextRole:
        return activity.displaySubject.isEmpty() ? activity.subject : activity.displaySubject;
    case ActionTextColorRole:
        // An id of -1 belongs to the "more activities" row, which is greyed here and has no age
        // under PointInTimeRole. The fetching row has id -2 and gets neither treatment.
        return activity.id == -1 ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ActionRole:
        switch (activity.type) {
        case Activity::DummyFetchingActivityType:
        case Activity::ActivityType:
        case Activity::DummyMoreActivitiesAvailableType:
            return QStringLiteral("Activity");
        case Activity::OpenSettingsNotificationType:
        case Activity::NotificationType:
            return QStringLiteral("Notification");
        case Activity::SyncResultType:
            return QStringLiteral("Sync");
        case Activity::SyncFileItemType:
            return QStringLiteral("File");
        }
        return {};
    case MessageRole:
        return activity.message;
    case DisplayPathRole:
        return cache.displayPath;
    case PathRole:
    case OpenablePathRole:
        return cache.localPath;
    case DisplayLocationRole: {
        // For a file directly in the root, such as "a.txt", QFileInfo gives "." as the directory;
        // that is shown as no location at all.
        const QString location = QFileInfo(cache.displayPath).path();
        if (cache.displayPath.isEmpty() || location == QLatin1String(".") || location == QLatin1String("/"))
            return QString();
        return location;
    }
    case LinkRole:
        return activity.link.isEmpty() ? QString() : activity.link.toString();
    case PointInTimeRole:
        if (activity.id == -1)
            return QString();
        return Utility::timeAgoInWords(activity.dateTime.toLocalTime(), TrayClock::now().toLocalTime());
    case AccountConnectedRole:
        return isConnected(state);
    case DisplayActions:
        return _displayActions;
    case ShowFileDetailsRole:
        // Details need a file the server knows and that exists here: deleted and ignored files are
        // left out, and so are rows whose local path localPathOf left empty.
        return _displayActions && activity.objectType == QLatin1String("files")
            && activity.eventType != QLatin1String("file_deleted")
            && activity.syncFileItemStatus != SyncFileItem::FileIgnored && !cache.localPath.isEmpty();
    case ShareableRole:
        return {};
    case DismissableRole:
        // Conflicts and file name problems can't be dismissed, as they call for a decision from
        // the user. A row without links can't be dismissed either.
        return !activity.links.isEmpty() && activity.syncFileItemStatus != SyncFileItem::Conflict
            && activity.syncFileItemStatus != SyncFileItem::FileNameInvalid
            && activity.syncFileItemStatus != SyncFileItem::FileNameInvalidOnServer
            && activity.syncFileItemStatus != SyncFileItem::FileNameClash;
    case IsCurrentUserFileActivityRole:
        return activity.isCurrentUserFileActivity;
    case ThumbnailRole:
        return thumbnailOf(activity);
    case TalkNotificationConversationTokenRole:
        return activity.talkNotificationData.conversationToken;
    case TalkNotificationMessageIdRole:
        return activity.talkNotificationData.messageId;
    case TalkNotificationMessageSentRole:
        return replyMessageSent(activity);
    case TalkNotificationUserAvatarRole:
        return activity.talkNotificationData.userAvatar;
    case TalkNotificationReplyDraftRole:
        return activity.talkNotificationData.replyDraft;
    case TalkNotificationReplyErrorRole:
        return activity.talkNotificationData.replyError;
    case ActivityIndexRole:
        return index.row();
    case ActivityRole:
        return QVariant::fromValue(activity);
    case ActivityIntegrationRole:
        return state ? state->account()->serverHasIntegration() : false;
    default:
        return {};
    }
}

// Asked by a view before it calls fetchMore. Nothing is loaded while the tray is closed, and
// _currentlyFetching holds back a second request while one is running.
bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    return isConnected(_accountState) && Systray::instance()->isOpen() && !_doneFetching
        && !_currentlyFetching;
}

void ActivityListModel::fetchMore(const QModelIndex &)
{
    if (canFetchActivities())
        startFetchJob();
}

// Unlike canFetchMore, this asks whether the server offers activities at all; fetchMore and the
// refresh both check it before a job is started.
bool ActivityListModel::canFetchActivities() const
{
    return isConnected(_accountState) && _accountState->account()->capabilities().hasActivities();
}

void ActivityListModel::setAccountState(AccountState *state)
{
    if (state == _accountState)
        return;
    // Drops all connections from the old state to this model, those made by the constructor
    // included; otherwise its changes would still alter the connection tracking of the new
    // account.
    if (_accountState)
        disconnect(_accountState, nullptr, this, nullptr);
    _accountState = state;
    emit accountStateChanged();
    if (_accountState) {
        connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
    }
    // Has to follow the assignment, as it reads the connectedness of the new state; the old
    // account's disconnection time must not count for the new one.
    startConnectionTracking();
}

void ActivityListModel::accountStateHasChanged()
{
    if (!_accountState)
        return;
    const bool connected = _accountState->isConnected();
    // A state change that leaves the account connected, or leaves it disconnected, must not touch
    // the time stamp. If each step between two offline states reset it, the wait in
    // addErrorToActivityList would start over every time.
    if (connected == _accountWasConnected)
        return;
    _disconnectedSinceMs = connected ? -1 : TrayClock::nowMSecs();
    _accountWasConnected = connected;
}

void ActivityListModel::setHasSyncConflicts(bool conflicts)
{
    if (_hasSyncConflicts == conflicts)
        return;
    _hasSyncConflicts = conflicts;
    emit hasSyncConflictsChanged();
}

// Keeps the flag and the "Fetching activities" row in step. The row is added only to an empty
// list, and since later rows are appended, it stays in front; that is why looking at the first row
// is enough to find it.
void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    if (_currentlyFetching == value)
        return;
    _currentlyFetching = value;

    if (_currentlyFetching && _finalList.isEmpty()) {
        _fetchingActivity = Activity();
        _fetchingActivity.type = Activity::DummyFetchingActivityType;
        _fetchingActivity.accountName = _accountState ? _accountState->account()->displayName() : QString();
        _fetchingActivity.id = -2;
        _fetchingActivity.objectType = fetchingObjectType;
        _fetchingActivity.subject = tr("Fetching activities …");
        _fetchingActivity.dateTime = TrayClock::now();
        _fetchingActivity.icon = customColorIcon.arg(QStringLiteral("change-bordered.svg/"));
        addEntriesToActivityList({_fetchingActivity});
    } else if (!_finalList.isEmpty() && _finalList.constFirst().objectType == fetchingObjectType) {
        removeActivityFromActivityList(_finalList.constFirst());
    }
}

void ActivityListModel::startFetchJob()
{
    // A disconnected account or a request already under way makes this a no-op, so callers may ask
    // freely. A second job would request the same page, because _currentItem moves only when a
    // reply is handled.
    if (!isConnected(_accountState) || _currentlyFetching)
        return;
    auto *job = new JsonApiJob(_accountState->account(), activityPath, this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    // The id of the last activity accepted, or 0 for the start of the feed. If a page ended with
    // id 41, the next request sends since=41 and goes on from there.
    query.addQueryItem(QStringLiteral("since"), QString::number(_currentItem));
    query.addQueryItem(QStringLiteral("limit"), QString::number(pageSize));
    job->addQueryParams(query);
    if (!_currentlyFetching)
        setAndRefreshCurrentlyFetching(true);
    qCInfo(lcActivity) << "Start fetching activities for " << _accountState->account()->displayName();
    job->start();
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    // A missing key or a value of the wrong type gives an empty object or array at each step, so a
    // reply without data ends up as an empty list.
    const QJsonArray activities =
        json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    // The account state can be gone by the time the reply arrives, and everything below needs it.
    if (!_accountState)
        return;
    // An empty page means that there is nothing further; without this flag canFetchMore would keep
    // asking for the same position.
    if (activities.isEmpty())
        _doneFetching = true;
    if (_currentlyFetching)
        setAndRefreshCurrentlyFetching(false);

    const AccountPtr account = _accountState->account();
    const QDateTime cutOff = TrayClock::now().addDays(-hideOlderThanDays);
    ActivityList page;
    for (const QJsonValue &value : activities) {
        // Checked before an activity is kept: a refresh brings new ids again and again.
        if (_activityIds.size() >= maxActivityIds) {
            _showMoreActivitiesAvailableEntry = true;
            _doneFetching = true;
            break;
        }
        const Activity activity = Activity::fromActivityJson(value.toObject(), account);
        // A refresh starts from the newest activity again and gets known ids back; those already
        // have a row or were removed on purpose.
        if (_activityIds.contains(activity.id))
            continue;
        page.append(activity);
        _activityIds.insert(activity.id);
        _currentItem = activity.id;
        // Tested after the activity was kept, so the one that reaches the limit, or the first one
        // older than the cut-off, still gets its row. Paging ends there, and the "more activities"
        // row points to the rest.
        if (_activityIds.size() >= maxActivityIds || (_hideOldActivities && activity.dateTime < cutOff)) {
            _showMoreActivitiesAvailableEntry = true;
            _doneFetching = true;
            break;
        }
    }

    if (!page.isEmpty()) {
        addEntriesToActivityList(page);
        // Must follow the page, since the row belongs at the end and rows are only ever appended.
        insertMoreActivitiesRowIfNeeded();
        _serverActivities.append(page);
    }
    emit activityJobStatusCode(statusCode);
}

// Called from activitiesReceived, which has already checked _accountState; it is used here without
// another test. The look at the last row keeps two of these placeholders from standing one after
// the other.
void ActivityListModel::insertMoreActivitiesRowIfNeeded()
{
    if (!_showMoreActivitiesAvailableEntry || _finalList.isEmpty()
        || _finalList.constLast().objectType == moreActivitiesObjectType)
        return;
    Activity more;
    more.type = Activity::DummyMoreActivitiesAvailableType;
    more.accountName = _accountState->account()->displayName();
    more.id = -1;
    more.objectType = moreActivitiesObjectType;
    more.subject = tr("For more activities please open the Activity app.");
    more.dateTime = TrayClock::now();
    // Without an "activity" app on the account the link stays empty, and LinkRole then gives an
    // empty string.
    if (const AccountApp *app = _accountState->findApp(QStringLiteral("activity")))
        more.link = app->url();
    addEntriesToActivityList({more});
}

// Compares with the rows already listed: path, folder and event must all agree. Rows of the same
// type are then duplicates, and a sync item also yields to a server activity, but a server
// activity does not yield to a sync item. Rows without a path, such as placeholders and most
// notifications, are never duplicates by this test.
bool ActivityListModel::isDuplicate(const Activity &activity) const
{
    if (activity.filePath.isEmpty())
        return false;
    for (const Activity &row : _finalList) {
        if (row.filePath != activity.filePath || row.folderAlias != activity.folderAlias
            || row.eventType != activity.eventType)
            continue;
        if (row.type == activity.type
            || (activity.type == Activity::SyncFileItemType && row.type == Activity::ActivityType))
            return true;
    }
    return false;
}

// Returns the rows actually inserted, so a caller can tell whether its row was dropped. Filtering
// is finished before beginInsertRows, because the announced range must match what is appended.
ActivityList ActivityListModel::addEntriesToActivityList(const ActivityList &activityList)
{
    if (activityList.isEmpty())
        return {};
    ActivityList toInsert;
    for (const Activity &activity : activityList) {
        if (activity.type == Activity::NotificationType && _notificationIds.contains(activity.id))
            continue;
        if (isDuplicate(activity))
            continue;
        // Every row enters here: its server texts are cut once, before any view holds them.
        toInsert.append(activity);
        RowText::cutServerTexts(toInsert.last());
    }
    if (toInsert.isEmpty())
        return {};

    // Row numbers are inclusive: with 5 rows present and 3 to insert, the range is 5 to 7.
    const int first = int(_finalList.size());
    beginInsertRows({}, first, first + int(toInsert.size()) - 1);
    for (const Activity &activity : std::as_const(toInsert)) {
        _finalList.append(activity);
        // Appended empty together with its row; rowCache fills it when a view first asks.
        _rowCaches.append(RowCache());
        if (activity.syncFileItemStatus == SyncFileItem::Conflict)
            _syncConflicts.append(activity);
        if (activity.type == Activity::NotificationType)
            _notificationIds.insert(activity.id);
    }
    endInsertRows();
    // Announced after endInsertRows, so a listener that reads the model finds the conflict's row
    // in place.
    setHasSyncConflicts(!_syncConflicts.isEmpty());
    return toInsert;
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Notification successfully added to the notification list: " << activity.subject;
    addEntriesToActivityList({activity});
    for (const ActivityLink &link : activity.links) {
        // One signal goes out per matching link: a notification with "WEB" and "DELETE" gives one,
        // one with "REPLY" and "WEB" gives two.
        if (link.verb == "WEB" || link.verb == "REPLY" || link.verb == "POST")
            emit interactiveActivityReceived();
    }
}

void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Successfully added to the activity list: " << activity.subject;
    addEntriesToActivityList({activity});
}

void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    // A network error is shown only after the account has been offline for longer than
    // networkErrorAfterMs, so short interruptions stay quiet. The value -1 means not offline; a
    // wait exactly equal to the limit still drops the error.
    if (type == NetworkError
        && (_disconnectedSinceMs < 0 || TrayClock::nowMSecs() - _disconnectedSinceMs <= networkErrorAfterMs))
        return;
    qCWarning(lcActivity) << "Error successfully added to the notification list: " << type << activity.message
                          << activity.subject << activity.syncResultStatus << activity.syncFileItemStatus;
    Activity row = activity;
    if (type == NetworkError)
        row.subject = tr("Network error occurred: client will retry syncing.");
    // A row dropped as a duplicate is no error row either: the clean-up and the conflict
    // report walk the error rows, and would see it twice.
    if (!addEntriesToActivityList({row}).isEmpty())
        _errorActivities.prepend(row);
}

int ActivityListModel::rowOf(const Activity &activity) const
{
    return int(_finalList.indexOf(activity));
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    // Passes a copy on purpose: the other overload still reads its argument after erasing the row,
    // when a reference into _finalList would no longer point to it.
    if (isValidRow(row))
        removeActivityFromActivityList(Activity(_finalList.at(row)));
}

// Finds the row by type, id and account name. The side lists are updated even if no row was found.
// Removing the id from _notificationIds lets the same notification be added again later, whereas
// _activityIds keeps its entry, so a refresh does not bring a removed server activity back.
void ActivityListModel::removeActivityFromActivityList(const Activity &activity)
{
    const qsizetype row = _finalList.indexOf(activity);
    if (row != -1) {
        beginRemoveRows({}, int(row), int(row));
        _finalList.removeAt(row);
        _rowCaches.removeAt(row);
        endRemoveRows();
    }
    if (activity.syncFileItemStatus == SyncFileItem::Conflict) {
        _syncConflicts.removeOne(activity);
        // The tray offers to resolve conflicts only while some are listed.
        setHasSyncConflicts(!_syncConflicts.isEmpty());
    }
    if (activity.type == Activity::NotificationType)
        _notificationIds.remove(activity.id);
    if (activity.type == Activity::SyncResultType || activity.type == Activity::SyncFileItemType)
        _errorActivities.removeOne(activity);
}

// Removes a notification only if an earlier server reply contained it and this one does not. If
// the last reply had ids 1 and 2 and this one has 2 and 3, row 1 goes; a notification whose id was
// in no reply stays.
void ActivityListModel::removeOutdatedNotifications(const ActivityList &receivedNotifications)
{
    // Collected first, since removing rows inside the loop would change the list it walks over.
    ActivityList toRemove;
    for (const Activity &activity : std::as_const(_finalList)) {
        if (activity.type != Activity::NotificationType || receivedNotifications.contains(activity)
            || !_serverNotificationIds.contains(activity.id))
            continue;
        qCDebug(lcActivity) << "marking notification activity for removal"
                            << " activity.type=" << activity.type << " activity.id=" << activity.id
                            << " activity.objectType=" << activity.objectType
                            << " activity.accName=" << activity.accountName;
        toRemove.append(activity);
    }
    for (const Activity &activity : std::as_const(toRemove))
        removeActivityFromActivityList(activity);
    // The set now describes this reply and is the basis for the next comparison; it must not be
    // replaced before the loop above has used the old one.
    _serverNotificationIds.clear();
    for (const Activity &activity : receivedNotifications)
        _serverNotificationIds.insert(activity.id);
}

// Restarts paging from the newest activity. Rows and _activityIds stay, so only activities not
// seen before are added.
void ActivityListModel::slotRefreshActivity()
{
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    // If the server has no activities to offer, paging is marked as finished; otherwise
    // canFetchMore would stay true on a connected account and views would keep calling fetchMore
    // for nothing.
    if (canFetchActivities())
        startFetchJob();
    else
        _doneFetching = true;
}

void ActivityListModel::slotRefreshActivityInitial()
{
    // Does nothing once a page has been stored or while one is on its way, so it can be called
    // repeatedly, for example whenever the tray is shown.
    if (!_serverActivities.isEmpty() || _currentlyFetching)
        return;
    slotRefreshActivity();
}

void ActivityListModel::slotRemoveAccount()
{
    // A reset tells views once that everything is gone instead of announcing row after row; both
    // lists are emptied inside it so that they stay the same length.
    beginResetModel();
    _finalList.clear();
    _rowCaches.clear();
    _syncConflicts.clear();
    _serverActivities.clear();
    // Ids have to be forgotten along with the rows, or the next fetch would skip these activities
    // as already known.
    _activityIds.clear();
    _notificationIds.clear();
    _serverNotificationIds.clear();
    _currentlyFetching = false;
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    endResetModel();
    // Follows the reset, so listeners of the conflict signal see the emptied list.
    setHasSyncConflicts(false);
}

} // namespace HVC
