// Conflicts as the tray lists them.
#include "conflictactivities.h"

#include "accountstate.h"
#include "localfiles.h"
#include "utility.h"

namespace TestSupport {

// Makes conflict files and their activities from one naming function with a fixed time and user,
// so that the copy on disk and the path in its activity agree and a base name gives the same copy
// name in each call.
QString conflictCopyName(const QString &baseName)
{
    return HVC::Utility::makeConflictFileName(
        baseName, QDateTime(QDate(2026, 12, 27), QTime(10, 11, 12), Qt::UTC), QStringLiteral("alice"));
}

HVC::ActivityList makeConflicts(HVC::Folder *folder, const QStringList &baseNames)
{
    HVC::ActivityList activities;
    qint64 id = -100;
    for (const QString &base : baseNames) {
        writeFile(folder->path() + base, "server");
        writeFile(folder->path() + conflictCopyName(base), "local content");
        HVC::Activity activity;
        activity.type = HVC::Activity::SyncFileItemType;
        // Counts down from -100: two conflicts get -100 and -101. A second call starts at -100
        // again, so ids are distinct within one list only.
        activity.id = id--;
        activity.syncFileItemStatus = HVC::SyncFileItem::Conflict;
        activity.folderAlias = folder->alias();
        activity.filePath = conflictCopyName(base);
        activity.accountName = folder->accountState()->account()->displayName();
        activities.append(activity);
    }
    return activities;
}

} // namespace TestSupport
