// A folder's virtual files and selective-sync lists: switching virtual files on and off, the root
// pin state, the one-time placeholder conversion, the list edits, encrypted folders kept out of
// the local copy, names the user accepted, and the wipe of its local state before removal.
#include "folder.h"

#include "filesystembase.h"
#include "folderman.h"
#include "socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    // Journal key: every file of a virtual-files folder was converted to a placeholder once.
    const auto placeholdersCorrectedC = QStringLiteral("placeholders_corrected");
} // namespace

bool Folder::virtualFilesEnabled() const
{
    return _definition.virtualFilesMode != Vfs::Off && !_vfsOnOffSwitchPending && _vfs;
}

bool Folder::supportsSelectiveSync() const
{
    return !virtualFilesEnabled() && !_vfsOnOffSwitchPending;
}

void Folder::setVirtualFilesEnabled(bool enabled)
{
    auto newMode = _definition.virtualFilesMode;
    if (enabled && newMode == Vfs::Off)
        newMode = bestAvailableVfsMode();
    else if (!enabled && newMode != Vfs::Off)
        newMode = Vfs::Off;
    if (newMode == _definition.virtualFilesMode || !_vfs)
        return;

    // Loaded before anything changes: a plug-in that fails leaves the folder as it was.
    auto newVfs = createVfsFromPlugin(newMode);
    if (!newVfs) {
        qCWarning(lcFolder) << "Could not load the virtual-files plug-in for" << newMode << "; keeping"
                            << alias() << "in" << _definition.virtualFilesMode;
        return;
    }

    SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
    _vfs->stop();
    _vfs->unregisterFolder();
    disconnect(_vfs.data(), nullptr, this, nullptr);
    disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);
    _vfs.reset(newVfs.release());

    _definition.virtualFilesMode = newMode;
    startVfs();
    _saveInFoldersWithPlaceholders = newMode != Vfs::Off;
    if (newMode != Vfs::Off)
        switchToVirtualFiles();
    saveToSettings();
}

void Folder::setRootPinState(PinState state)
{
    if (!_vfs || !_vfs->setPinState(QString(), state))
        qCWarning(lcFolder) << "Could not set root pin state of" << alias();
    // A new root pin state changes what every local item should be: read the whole tree next time.
    _timeSinceLastFullLocalDiscovery.invalidate();
}

void Folder::switchToVirtualFiles()
{
    SyncEngine::switchToVirtualFiles(path(), _journal, *_vfs);
    _hasSwitchedToVfs = true;
}

void Folder::processSwitchedToVirtualFiles()
{
    if (!_hasSwitchedToVfs)
        return;
    _hasSwitchedToVfs = false;
    saveToSettings();
}

void Folder::correctPlaceholderFiles()
{
    if (_definition.virtualFilesMode == Vfs::Off)
        return;
    if (_journal.keyValueStoreGetInt(placeholdersCorrectedC, 0) != 0)
        return;
    qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
    switchToVirtualFiles();
    _journal.keyValueStoreSet(placeholdersCorrectedC, true);
}

void Folder::appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type)
{
    const QString entry = Utility::trailingSlashPath(path);
    bool ok = false;
    auto list = _journal.getSelectiveSyncList(type, &ok);
    if (!ok)
        return;
    list.append(entry);
    _journal.setSelectiveSyncList(type, list);
}

void Folder::removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type)
{
    const QString entry = Utility::trailingSlashPath(path);
    bool ok = false;
    auto list = _journal.getSelectiveSyncList(type, &ok);
    if (!ok)
        return;
    list.removeAll(entry);
    _journal.setSelectiveSyncList(type, list);
}

void Folder::whitelistPath(const QString &path)
{
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncUndecidedList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void Folder::migrateBlackListPath(const QString &legacyPath)
{
    if (!legacyPath.startsWith(QLatin1Char('/')))
        return;
    removePathFromSelectiveSyncList(legacyPath, SyncJournalDb::SelectiveSyncBlackList);
    blacklistPath(legacyPath.mid(1));
}

void Folder::blacklistPath(const QString &path)
{
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncUndecidedList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

void Folder::removeLocalE2eFiles()
{
    qCDebug(lcFolder) << "Removing local E2EE files";

    // The top-most encrypted folders: an encrypted folder inside another one goes with it.
    QStringList topFolders;
    const bool walked =
        _journal.getFilesBelowPath(QByteArray(), [this, &topFolders](const SyncJournalFileRecord &record) {
            if (!record.isValid() || !record.isE2eEncrypted()
                || (record._type != ItemTypeDirectory && record._type != ItemTypeVirtualDirectory))
                return;
            QString ancestor = record.path();
            while (true) {
                const auto slash = ancestor.lastIndexOf(QLatin1Char('/'));
                if (slash <= 0)
                    break;
                ancestor.truncate(slash);
                SyncJournalFileRecord parent;
                if (!_journal.getFileRecord(ancestor, &parent)) {
                    qCWarning(lcFolder) << "Failed to get file record for" << filePath(ancestor);
                    continue;
                }
                if (parent.isValid() && parent.isE2eEncrypted())
                    return;
            }
            topFolders.append(Utility::trailingSlashPath(record.path()));
        });
    if (!walked) {
        qCWarning(lcFolder) << "Could not fetch E2EE folders to blacklist in this folder:" << path();
        return;
    }
    if (topFolders.isEmpty()) {
        qCWarning(lcFolder) << "No E2EE folders found at path" << path();
        return;
    }
    qCInfo(lcFolder) << "About to blacklist: " << topFolders;

    // A black list that cannot be read is not replaced by the encrypted folders alone: the
    // user's own entries would be lost.
    bool ok = false;
    auto blackList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        qCWarning(lcFolder) << "Could not read the black list of" << alias()
                            << "; encrypted folders stay as they are";
        return;
    }
    QStringList changes;
    for (const auto &folder : std::as_const(topFolders)) {
        if (!blackList.contains(folder)) {
            blackList.append(folder);
            changes.append(folder);
        }
    }
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeBlackList, changes);
    if (changes.isEmpty())
        return;

    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
    if (isBusy())
        slotTerminateSync();
    for (const auto &folder : std::as_const(changes)) {
        _journal.schedulePathForRemoteDiscovery(folder.toUtf8());
        schedulePathForLocalDiscovery(folder);
    }
    if (auto *folderMan = FolderMan::instance())
        folderMan->scheduleFolderForImmediateSync(this);
}

void Folder::wipeForRemoval()
{
    disconnectFolderWatcher();
    slotDiscardDownloadProgress();
    if (auto *folderMan = FolderMan::instance(); folderMan && folderMan->socketApi())
        folderMan->socketApi()->slotUnregisterPath(alias());
    _journal.closeForGood();

    if (!QDir(path()).exists()) {
        qCCritical(lcFolder) << "db files are not going to be deleted, sync folder could not be found at"
                             << path();
        return;
    }
    const QString dbPath = _journal.databaseFilePath();
    if (QFile::exists(dbPath)) {
        if (QFile::remove(dbPath))
            qCInfo(lcFolder) << "wipe: Removed rezod StateDB " << dbPath;
        else
            qCWarning(lcFolder) << "Failed to remove existing rezod StateDB " << dbPath;
    } else {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    }
    for (const auto *suffix : {".ctmp", "-shm", "-wal", "-journal"})
        QFile::remove(dbPath + QLatin1String(suffix));

    // Nothing of the virtual-files layer acts on a removed folder.
    if (_vfs) {
        _vfs->stop();
        _vfs->unregisterFolder();
        _vfs.reset();
    }
}

void Folder::acceptInvalidFileName(const QString &filePath)
{
    _engine->addAcceptedInvalidFileName(filePath);
}

void Folder::acceptCaseClashConflictFileName(const QString &relativePath)
{
    // The name comes from the conflict dialogs; one that leads out of the folder (".." or a link
    // on the way) names nothing of ours to delete.
    const QString local = QDir::cleanPath(path() + relativePath);
    std::optional<QByteArray> relative;
    if (!relativePath.isEmpty() && !QDir::isAbsolutePath(relativePath))
        relative = FileSystem::relativeBelow(path(), local);
    // The copy's folder, reached from the sync folder without a link; the copy goes from it.
    QString error;
    struct stat folderInfo;
    const QByteArray folder = relative ? FileSystem::FolderBelow::folderOf(*relative) : QByteArray();
    if (!relative || relative->isEmpty()
        || !(folder.isEmpty() || FileSystem::statBelow(path(), folder, &folderInfo, &error))
        || (!folder.isEmpty() && !S_ISDIR(folderInfo.st_mode))) {
        qCWarning(lcFolder) << "Refusing the case clash conflict name" << relativePath << "outside of"
                            << path() << error;
        return;
    }
    qCInfo(lcFolder) << "going to delete case clash conflict record" << relativePath;
    _journal.deleteCaseClashConflictByPathRecord(relativePath);
    qCInfo(lcFolder) << "going to delete" << local;
    if (!FileSystem::removeFileBelow(path(), *relative, &error))
        qCWarning(lcFolder) << "Could not delete" << local << ":" << error;
}

} // namespace HVC
