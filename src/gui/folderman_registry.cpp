// The registry operations other parts of the program call: finding folders by alias and by local
// path, mapping server paths to local files, adding and removing folders, selective-sync edits
// through a local path, and the checks of a folder's journals.
#include "folderman.h"

#include "desktopintegration.h"
#include "filesystembase.h"
#include "sandboxaccess.h"
#include "socketapi.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QLoggingCategory>

namespace HVC {

// Answers lookups from _folderMap and changes it when folders come and go. folderForPath is the
// base of the calls that start from a local path: selective-sync edits and unlock notices find
// their folder through it and do nothing without a match. addFolder prepares the journal path and
// the vfs before it registers anything, while removeFolder stops, unqueues and unloads a folder
// before handing it over for deletion. Both announce the changed map at the end.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

Folder *FolderMan::folder(const QString &alias) const
{
    return _folderMap.value(alias, nullptr);
}

// The comparison is textual and resolves no links, so a caller who needs that passes a canonical
// path. The slash added on both sides lets the folder's root match itself but keeps /home/u/Cloud2
// out of /home/u/Cloud. If several folders match, the first in map order wins.
Folder *FolderMan::folderForPath(const QString &path) const
{
    // Names are bytes here: two folders that differ only in case are two folders, unless the
    // file system is told to preserve case only.
    const auto sensitivity = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString wanted = QDir::cleanPath(path) + QLatin1Char('/');
    const auto folders = _folderMap;
    for (auto *folder : folders) {
        if (wanted.startsWith(folder->cleanPath() + QLatin1Char('/'), sensitivity))
            return folder;
    }
    return nullptr;
}

// A null account searches the folders of all accounts. One server path can yield several local
// files, and only those that exist are returned.
QStringList FolderMan::findFileInLocalFolders(const QString &relPath, const AccountPtr &account) const
{
    QStringList found;
    const QString serverPath = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;

    for (const auto *folder : _folderMap) {
        if (account && folder->accountState()->account() != account)
            continue;
        const QString remoteRoot = folder->remotePathTrailingSlash();
        if (!serverPath.startsWith(remoteRoot))
            continue;
        // The path comes from the server: ".." in it must not reach a file outside the folder.
        const QString root = folder->cleanPath();
        // With remote root "/Docs/" (6 characters) and local root /home/u/Cloud, "Docs/a.txt"
        // becomes /home/u/Cloud/a.txt. "Docs/../../x" cleans to /home/x and is dropped by the next
        // test.
        const QString local = QDir::cleanPath(root + QLatin1Char('/') + serverPath.mid(remoteRoot.length()));
        if (local != root && !local.startsWith(root + QLatin1Char('/'))) {
            qCWarning(lcFolderMan) << "Server path leaves its folder, ignored:" << relPath;
            continue;
        }
        if (FileSystem::fileExists(local))
            found.append(local);
    }
    return found;
}

// Returns null, with nothing registered, when the journal path cannot be cleared or no vfs is
// available. The path is not checked here; that is the work of checkPathValidityForNewFolder.
Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &folderDefinition)
{
    auto definition = folderDefinition;
    // Replaces any journal path the caller set, so the clearing below and the new folder refer to
    // the same file.
    definition.journalPath = definition.defaultJournalPath(accountState->account());

    if (!ensureJournalGone(definition.absoluteJournalPath()))
        return nullptr;

    if (definition.securityScopedBookmarkData.isEmpty())
        definition.securityScopedBookmarkData =
            Utility::createSecurityScopedBookmarkData(definition.localPath);

    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
        return nullptr;
    }

    auto *folder = addFolderInternal(definition, accountState, std::move(vfs));

    bool pathShared = false;
    for (const auto *other : std::as_const(_folderMap)) {
        if (other != folder && other->cleanPath() == folder->cleanPath()) {
            pathShared = true;
            break;
        }
    }
    // Must precede saveToSettings, so that the flag is already set when the folder is saved. It is
    // true only if no other registered folder has the same local path.
    folder->setSaveBackwardsCompatible(!pathShared);

    folder->saveToSettings();
    emit folderSyncStateChange(folder);
    emit folderListChanged(_folderMap);
    return folder;
}

// The caller must not use the pointer afterwards: a folder that was not running is deleted before
// this returns, a running one after its syncFinished.
void FolderMan::removeFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Removing " << folder->alias();

    // Remembered before the stop request, because both the wipe and the deletion below depend on
    // the state at this point.
    const bool wasRunning = folder->isSyncRunning();
    if (wasRunning)
        folder->slotTerminateSync();

    // The queue holds plain pointers, and one left behind would outlive the folder.
    if (_scheduledFolders.removeAll(folder) > 0)
        emit scheduleQueueChanged();

    folder->setSyncPaused(true);
    // An ending run still writes the journal and its downloads: the journal is wiped once the run
    // has said it ended, before the folder goes with the same signal.
    if (wasRunning)
        connect(folder, &Folder::syncFinished, folder, &Folder::wipeForRemoval);
    else
        folder->wipeForRemoval();
    folder->removeFromSettings();
    Utility::removeFavLink(folder->path());
    unloadFolder(folder);

    deleteFolderWhenDone(folder, wasRunning);
    emit folderListChanged(_folderMap);
}

void FolderMan::addFolderToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type)
{
    auto *folder = folderForPath(path);
    if (!folder)
        return;
    // Cuts the root and its slash: for /home/u/Cloud (13 characters), /home/u/Cloud/Photos gives
    // "Photos" from position 14. The cut uses the path as passed, so it must already be in clean
    // form.
    const QString relative = path.mid(folder->cleanPath().length() + 1);
    if (type == SyncJournalDb::SelectiveSyncWhiteList)
        folder->whitelistPath(relative);
    else
        folder->blacklistPath(relative);
}

void FolderMan::whitelistFolderPath(const QString &path)
{
    addFolderToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void FolderMan::blacklistFolderPath(const QString &path)
{
    addFolderToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

// The setting is stored per folder but read as one for all: the first folder answers for the rest,
// which setIgnoreHiddenFiles keeps equal. Without folders the answer is false.
bool FolderMan::ignoreHiddenFiles() const
{
    if (_folderMap.isEmpty())
        return false;
    return _folderMap.first()->ignoreHiddenFiles();
}

void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    for (auto *folder : std::as_const(_folderMap)) {
        folder->setIgnoreHiddenFiles(ignore);
        folder->saveToSettings();
    }
}

int FolderMan::numberOfSyncJournals(const QString &path)
{
    // The Hidden filter is needed because names with a leading dot are hidden on Unix. The
    // patterns must match the whole name, so SQLite side files such as those ending in .db-wal are
    // not counted.
    const QStringList journals =
        QDir(path).entryList({QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db")},
            QDir::Files | QDir::Hidden, QDir::NoSort);
    return static_cast<int>(journals.size());
}

Result<void, QString> FolderMan::unsupportedConfiguration(const QString &path) const
{
    // One journal is the normal state of a synced folder; the error starts at two. The single arg
    // call fills all three %1 marks.
    if (numberOfSyncJournals(path) > 1) {
        return tr(
            "The folder %1 is linked to multiple accounts.\nThis setup can cause data loss and it is no "
            "longer supported.\nTo resolve this issue: please remove %1 from one of the accounts and create "
            "a new sync folder.\nFor advanced users: this issue might be related to multiple sync database "
            "files found in one folder. Please check %1 for outdated and unused .sync_*.db files and remove "
            "them.")
            .arg(path);
    }
    return {};
}

void FolderMan::removeE2eFiles(const AccountPtr &account) const
{
    for (auto *folder : _folderMap) {
        // Compares ids, not pointers, so another object for the same account matches as well.
        if (folder->accountState()->account()->id() == account->id())
            folder->removeLocalE2eFiles();
    }
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    slotAccountRemoved(accountState);
    // removeFolder already announces each removal; this one also reaches listeners when the
    // account had no folders.
    emit folderListChanged(_folderMap);
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    // Collected first, because removeFolder unloads folders and the map must not change while it
    // is being iterated.
    QList<Folder *> folders;
    for (auto *folder : std::as_const(_folderMap)) {
        if (folder->accountState() == accountState)
            folders.append(folder);
    }
    for (auto *folder : folders)
        removeFolder(folder);
}

void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    if (auto *folder = folderForPath(path))
        folder->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
}

} // namespace HVC
