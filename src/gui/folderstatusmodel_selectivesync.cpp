// The folder list's check boxes turned into each folder's selective-sync lists, and the
// decisions about big and external folders waiting on the undecided list.
#include "folderstatusmodel.h"

#include "folder.h"
#include "folderman.h"

#include <QLoggingCategory>
#include <QSet>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

namespace {

    QSet<QString> toSet(const QStringList &list)
    {
        return {list.cbegin(), list.cend()};
    }

    // Marks the paths for both remote and local discovery, so that the next run looks at them
    // again although nothing in them may have changed on either side.
    void scheduleChangedPaths(Folder *folder, const QStringList &paths)
    {
        for (const auto &path : paths) {
            folder->journalDb().schedulePathForRemoteDiscovery(path.toUtf8());
            folder->schedulePathForLocalDiscovery(path);
        }
    }

} // namespace

// Walks down only through partially checked folders. An unchecked folder stands for its whole
// subtree with a single entry, and a checked one drops any old entries below it. With A/ checked,
// B/ unchecked and C/ partially checked but not fetched, an old list holding C/x/ gives B/ and
// C/x/.
QStringList FolderStatusModel::createBlackList(
    const SubFolderInfo &root, const QStringList &oldBlackList) const
{
    switch (root._checked) {
    case Qt::Checked:
        return {};
    case Qt::Unchecked:
        return {root._path};
    case Qt::PartiallyChecked:
        break;
    }
    QStringList result;
    if (root._fetched) {
        for (const auto &sub : root._subs)
            result += createBlackList(sub, oldBlackList);
    } else {
        // Children never listed: what lay below this folder stays as it was.
        for (const auto &entry : oldBlackList) {
            if (entry.startsWith(root._path))
                result.append(entry);
        }
    }
    return result;
}

void FolderStatusModel::slotApplySelectiveSync()
{
    for (const auto &root : std::as_const(_folders)) {
        Folder *folder = root._folder;
        auto &journal = folder->journalDb();
        // Without fetched children there are no check boxes the user could have changed, so the
        // black and white lists stay as they are.
        if (!root._fetched) {
            journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
            continue;
        }
        bool ok = false;
        const auto oldBlackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // The old list supplies the entries below unfetched folders. Writing a new list without it
        // would lose them, so this folder is passed over and the others still go on.
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            continue;
        }
        const auto blackList = createBlackList(root, oldBlackList);
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        bool undecidedOk = false;
        const auto undecided =
            journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
        const auto blackSet = toSet(blackList);
        const auto oldBlackSet = toSet(oldBlackList);
        // What was excluded or undecided and is not excluded now has been accepted. Old black list
        // A/, B/, undecided C/ and new black list B/ add A/ and C/ to the white list.
        const auto toAddToWhiteList = (oldBlackSet | toSet(undecided)) - blackSet;
        if (!toAddToWhiteList.isEmpty()) {
            bool whiteOk = false;
            auto whiteList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &whiteOk);
            if (whiteOk) {
                whiteList += QStringList(toAddToWhiteList.cbegin(), toAddToWhiteList.cend());
                journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
            }
        }
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        // Paths in exactly one of the two lists: going from A/, B/ to B/, D/ gives A/ and D/. If
        // the lists hold the same paths, no sync is stopped or started.
        const auto changes = (oldBlackSet - blackSet) | (blackSet - oldBlackSet);
        if (!changes.isEmpty()) {
            // The new lists are already in the journal here. A run in progress may have started
            // from the old ones, so it is stopped before a new one is scheduled.
            if (folder->isBusy())
                folder->slotTerminateSync();
            scheduleChangedPaths(folder, QStringList(changes.cbegin(), changes.cend()));
            FolderMan::instance()->scheduleFolderForImmediateSync(folder);
        }
    }
    // Kept outside the loop, which holds references into _folders.
    resetRows();
}

// Accepts every undecided folder of the fetched rows: its path moves from the black list to the
// white list, and a sync is scheduled to bring it in.
void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    for (const auto &root : std::as_const(_folders)) {
        Folder *folder = root._folder;
        auto &journal = folder->journalDb();
        if (!root._fetched) {
            journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
            continue;
        }
        bool ok = false;
        const auto undecided = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        // Nothing to accept, so a sync of this folder is not interrupted.
        if (undecided.isEmpty())
            continue;
        auto blackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        for (const auto &entry : undecided)
            blackList.removeAll(entry);
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
        auto whiteList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        whiteList += undecided;
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
        // Cleared only after the other two lists are written. The local copy still holds the paths
        // for scheduleChangedPaths.
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        if (folder->isBusy())
            folder->slotTerminateSync();
        scheduleChangedPaths(folder, undecided);
        FolderMan::instance()->scheduleFolder(folder);
    }
    resetRows();
}

// Declines by clearing the undecided lists only. The black lists are not touched, so a path on one
// stays excluded, and no sync is needed.
void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    for (const auto &root : std::as_const(_folders))
        root._folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
    resetRows();
}

void FolderStatusModel::slotNewBigFolder()
{
    auto *folder = qobject_cast<Folder *>(sender());
    Q_ASSERT(folder);
    const int row = folderRow(folder);
    if (row < 0)
        return;
    const QModelIndex folderIndex = index(row, 0);
    // The children listed so far do not include the new folder, so they are dropped and fetched
    // again before the view is asked to expand the row.
    _folders[row].resetSubs(this, folderIndex);
    fetchMore(folderIndex);
    emit suggestExpand(folderIndex);
    emit dirtyChanged();
}

} // namespace HVC
