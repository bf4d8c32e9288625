// Rows from the sync runs of the user's folders: item errors with their repair actions, folder
// errors, short-lived errors, rows folders post themselves, and the clean-up at each run.
#include "user.h"

#include "filesystem.h"
#include "folderman.h"
#include "localmimetype.h"
#include "progressdispatcher.h"
#include "syncengine.h"
#include "trayclock.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>

namespace HVC {

namespace {
    QString fileActionOf(const SyncFileItemPtr &item)
    {
        // Anything that isn't a removal, rename or new file counts as a change, including
        // instructions that have no case of their own.
        switch (item->_instruction) {
        case REZOD_INSTRUCTION_REMOVE:
            return QStringLiteral("file_deleted");
        case REZOD_INSTRUCTION_RENAME:
            return QStringLiteral("file_renamed");
        case REZOD_INSTRUCTION_NEW:
            return QStringLiteral("file_created");
        default:
            return QStringLiteral("file_changed");
        }
    }
}

// The same error on the same item gets the same id in each sync run, so its desktop notice isn't
// repeated while the id is remembered. As with grouped notices, the hash is widened before it is
// negated, to avoid an overflow.
qint64 User::errorActivityId(const QString &subject, const QString &message)
{
    return -static_cast<qint64>(static_cast<qint32>(qHash(subject + message, 0)));
}

// Compares the account state objects themselves; a null folder belongs to no account.
bool User::isActivityOfCurrentAccount(const Folder *folder) const
{
    return folder && folder->accountState() == _account.data();
}

// Gives null both for an unknown alias and for a folder of another account, so callers need just
// one check. Sync signals name a folder only by its alias, and this is how the slots below ignore
// other users' folders.
Folder *User::ownFolder(const QString &alias) const
{
    Folder *folder = FolderMan::instance()->folder(alias);
    return isActivityOfCurrentAccount(folder) ? folder : nullptr;
}

// True for an item with conflict status whose file name is not that of a conflict copy.
// slotItemCompleted lists no row for these; only the copy's row offers the repair action.
bool User::isUnsolvableConflict(const SyncFileItemPtr &item) const
{
    return item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_file);
}

// The verb tells whoever handles the click which repair to run. These verbs are not for
// slotSendNotificationRequest, which accepts only HTTP methods.
ActivityLink User::repairLink(const QString &label, const QString &link, const QByteArray &verb) const
{
    ActivityLink action;
    action.label = label;
    action.link = link;
    action.verb = verb;
    action.primary = true;
    return action;
}

// Old error rows are cleared at Reconcile, before the run reports its results, so items that fail
// again are listed anew through slotItemCompleted. Conflicts are reported at Done, when the run's
// rows are in place.
void User::slotProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (progress.status() == ProgressInfo::Reconcile)
        cleanUpErrorRowsAtReconcile(folder);
    if (progress.status() == ProgressInfo::Done)
        reportFolderConflicts(folder);
}

void User::cleanUpErrorRowsAtReconcile(const QString &folderAlias)
{
    Folder *folder = FolderMan::instance()->folder(folderAlias);
    if (!folder)
        return;
    const auto style = folder->syncEngine().lastLocalDiscoveryStyle();
    // A copy of the list, because rows are removed from the model during the loop.
    const ActivityList rows = _activityModel->errorActivities();
    for (const Activity &row : rows) {
        // Rows with an expiry time are left to slotCheckExpiredActivities; here only those without
        // one (-1) and of this folder are considered.
        if (row.expiryTime != -1 || row.folderAlias != folderAlias)
            continue;
        // The whole local tree was read in this run, so an error that still exists will be
        // reported again and no old row is needed.
        if (style == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
            _activityModel->removeActivityFromActivityList(row);
            continue;
        }
        // In a partial run a row goes if its file has vanished, or if its directory is among those
        // looked at again. The others must stay, because this run won't report their errors a
        // second time.
        if (!FileSystem::fileExists(folder->path() + row.filePath)) {
            _activityModel->removeActivityFromActivityList(row);
            continue;
        }
        // For "a/b.txt" this gives "a". For "b.txt" in the folder's root QFileInfo gives ".",
        // which is turned into the empty path that stands for the root.
        QString directory = QFileInfo(row.filePath).dir().path();
        if (directory == QLatin1String("."))
            directory.clear();
        if (folder->syncEngine().shouldDiscoverLocally(directory))
            _activityModel->removeActivityFromActivityList(row);
    }
}

// Collects the conflicts from the listed rows, not just from the latest run, so those kept by a
// partial run are included. The signal is sent with an empty list too, which tells receivers that
// no conflicts are left.
void User::reportFolderConflicts(const QString &folderAlias)
{
    QStringList conflicts;
    for (const Activity &row : _activityModel->errorActivities()) {
        if (row.folderAlias == folderAlias && row.syncFileItemStatus == SyncFileItem::Conflict)
            conflicts.append(row.filePath);
    }
    emit ProgressDispatcher::instance()->folderConflicts(folderAlias, conflicts);
}

void User::slotItemCompleted(const QString &folder, const SyncFileItemPtr &item)
{
    const Folder *f = ownFolder(folder);
    if (!f || isUnsolvableConflict(item))
        return;
    // A warning for items that failed; a run of thousands of good items is no warning.
    if (item->_errorString.isEmpty())
        qCDebug(lcActivity) << "Item " << item->_file << " retrieved resulted in " << item->_errorString;
    else
        qCWarning(lcActivity) << "Item " << item->_file << " retrieved resulted in " << item->_errorString;
    processCompletedSyncItem(f, item);
}

// Turns an item that did not succeed into an error row. Successful and ignored items return early
// and leave no row.
void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    if (item->_direction == SyncFileItem::Down && item->_instruction == REZOD_INSTRUCTION_SYNC) {
        qCDebug(lcActivity) << "Skipping activities about changes coming from server.";
        return;
    }
    if (item->_status == SyncFileItem::NoStatus || item->_status == SyncFileItem::Success) {
        qCDebug(lcActivity) << "Item " << item->_file << " retrieved successfully.";
        return;
    }
    if (item->_status == SyncFileItem::FileIgnored)
        return;

    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.objectType = QStringLiteral("files");
    activity.syncFileItemStatus = item->_status;
    activity.dateTime = TrayClock::now();
    activity.message = item->_originalFile;
    activity.link = account()->url();
    activity.accountName = account()->displayName();
    activity.filePath = item->_file;
    activity.folderAlias = folder->alias();
    activity.eventType = fileActionOf(item);
    // The error text becomes the subject and the original path the message; the id is built from
    // these two, so both must be set before it.
    activity.subject = item->_errorString;
    activity.id = errorActivityId(activity.subject, activity.message);
    qCInfo(lcActivity) << "Item " << item->_file << " retrieved resulted in error " << item->_errorString;

    // Only problems the user can repair from the list get an action. Other errors are still
    // listed, just without a button.
    switch (item->_status) {
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameClash:
        activity.links.append(
            repairLink(tr("Resolve conflict"), activity.link.toString(), "FIX_CONFLICT_LOCALLY"));
        break;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        activity.links.append(repairLink(tr("Rename file"), activity.link.toString(), "RENAME_LOCAL_FILE"));
        // Uses the overload that takes texts, which adds no row itself; the row is added once,
        // below the switch.
        showDesktopNotification(item->_file, activity.subject, activity.id);
        break;
    default:
        break;
    }
    _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
}

// Builds the activity and returns it without listing it. The preview is filled only if the file is
// really there on disk; each early return gives a complete activity without one.
Activity User::successfulItemActivity(const Folder *folder, const SyncFileItemPtr &item) const
{
    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.objectType = QStringLiteral("files");
    activity.syncFileItemStatus = item->_status;
    activity.dateTime = TrayClock::now();
    activity.link = account()->url();
    activity.accountName = account()->displayName();
    activity.filePath = item->_file;
    activity.folderAlias = folder->alias();
    activity.eventType = fileActionOf(item);

    const QString fileName = QFileInfo(item->_originalFile).fileName();
    // The text names the user as the one who acted only for uploads; other directions get the
    // neutral wording. Only the last part of the path is shown, so "docs/a.txt" appears as
    // "a.txt".
    if (item->_direction != SyncFileItem::Up)
        activity.message = tr("Synced %1").arg(fileName);
    else if (activity.eventType == QLatin1String("file_renamed"))
        activity.message = tr("You renamed %1").arg(fileName);
    else if (activity.eventType == QLatin1String("file_deleted"))
        activity.message = tr("You deleted %1").arg(fileName);
    else if (activity.eventType == QLatin1String("file_created"))
        activity.message = tr("You created %1").arg(fileName);
    else
        activity.message = tr("You changed %1").arg(fileName);

    // A deleted file has nothing left to look at, and without a path there is no file to look for.
    if (activity.eventType == QLatin1String("file_deleted") || item->_file.isEmpty())
        return activity;
    const QString localFile = QDir::cleanPath(folder->filePath(item->_file));
    // The slash matters: with a folder at /home/u/Sync, the path /home/u/Sync2/a.txt also begins
    // with the folder's path but lies outside it. Cleaning the path first resolves any ".." that
    // would lead out of the folder.
    if (!localFile.startsWith(folder->cleanPath() + QLatin1Char('/')) || !FileSystem::fileExists(localFile))
        return activity;
    const SyncJournalFileRecord record = item->toSyncJournalFileRecordWithInode(localFile);
    // For virtual files the local entry is only a placeholder, so no preview is derived from it.
    if (record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload)
        return activity;
    const QMimeType type = localMimeType(localFile);
    PreviewData preview;
    preview.mimeType = type.name();
    preview.filename = fileName;
    preview.isMimeTypeIcon = true;
    // The icon comes from the account's server, which is why a path is appended to its address.
    // Directories get a fixed folder icon, files one chosen by type.
    preview.source = account()->url().toString()
        + (record.isDirectory() ? QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                : Activity::relativeServerFileTypeIconPath(type));
    activity.previews.append(preview);
    return activity;
}

// Reports an error of the folder as a whole, so the row has no file path and no expiry time.
void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcActivity) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << message;

    Activity activity;
    activity.type = Activity::SyncResultType;
    activity.syncResultStatus = SyncResult::Error;
    activity.dateTime = TrayClock::now();
    activity.subject = message;
    activity.message = folder->shortGuiLocalPath();
    activity.link = QUrl(folder->shortGuiLocalPath());
    activity.accountName = account()->displayName();
    activity.folderAlias = folderAlias;

    // Network errors go into the model's own category and return before any action is attached.
    if (category == ErrorCategory::NetworkError) {
        _activityModel->addErrorToActivityList(activity, ActivityListModel::NetworkError);
        return;
    }
    // This link carries the folder's local path and an empty verb, unlike the other repair links.
    if (category == ErrorCategory::InsufficientRemoteStorage)
        activity.links.append(repairLink(tr("Retry all uploads"), folder->path(), QByteArray()));
    _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
}

// For errors that vanish by themselves: the row gets an expiry time, is listed, announced on the
// desktop and later removed by the timer.
void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status,
    const QString &errorMessage, const QString &subject, ErrorCategory category)
{
    Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcActivity) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in "
                          << errorMessage;

    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.syncFileItemStatus = status;
    // The clock is read once, so the row's time and its expiry differ by exactly
    // guiErrorLifetimeMs.
    const qint64 now = TrayClock::nowMSecs();
    activity.dateTime = QDateTime::fromMSecsSinceEpoch(now);
    activity.expiryTime = now + guiErrorLifetimeMs;
    activity.subject = subject.isEmpty() ? folder->shortGuiLocalPath() : subject;
    activity.message = errorMessage;
    activity.link = QUrl(folder->shortGuiLocalPath());
    activity.accountName = account()->displayName();
    activity.folderAlias = folderAlias;
    activity.id = errorActivityId(activity.subject, activity.message);
    if (status == SyncFileItem::FileNameClash || status == SyncFileItem::Conflict)
        activity.links.append(
            repairLink(tr("Resolve conflict"), activity.link.toString(), "FIX_CONFLICT_LOCALLY"));

    // Listed before the desktop notice is asked for, so that showDesktopNotification finds a row
    // with actions already present.
    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::NetworkError ? ActivityListModel::NetworkError
                                                : ActivityListModel::SyncError);
    showDesktopNotification(activity);
    // A running timer isn't restarted; otherwise errors arriving faster than the interval would
    // keep putting off the check.
    if (!_expiredActivitiesCheckTimer.isActive())
        _expiredActivitiesCheckTimer.start(expiryCheckIntervalMs);
}

// A row goes at the first check after its time is up, so it can outlive its expiry by up to one
// interval. Rows with -1 never match.
void User::slotCheckExpiredActivities()
{
    const qint64 now = TrayClock::nowMSecs();
    const ActivityList rows = _activityModel->errorActivities();
    for (const Activity &row : rows) {
        if (row.expiryTime > 0 && row.expiryTime <= now)
            _activityModel->removeActivityFromActivityList(row);
    }
    // Stops only when no error rows are left at all, so rows without an expiry time keep it
    // running; slotAddErrorToGui starts it again.
    if (_activityModel->errorActivities().isEmpty())
        _expiredActivitiesCheckTimer.stop();
}

// Lists a row that a folder posts itself, without a desktop notice and regardless of the
// notification settings. An id already recorded is dropped, and this path doesn't clear out old
// ids first.
void User::slotAddNotification(const Folder *folder, const Activity &activity)
{
    if (!isActivityOfCurrentAccount(folder) || _notifiedNotifications.contains(activity.id))
        return;
    _notifiedNotifications.insert(activity.id);
    _activityModel->addNotificationToActivityList(activity);
}

} // namespace HVC
