// A folder's virtual files and selective-sync lists: the root pin state, the one-time placeholder
// conversion, the list edits, and the wipe of its local state before removal.
#include "folder.h"

#include "syncengine.h"
#include "utility.h"
#include "vfs.h"

#include <QLoggingCategory>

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

void Folder::wipeForRemoval()
{
    // Removing the journal and the virtual-files state of a removed folder comes with the
    // folder-removal work; until then the folder leaves its local state as it is.
    qCInfo(lcFolder) << "Not wiping the local sync state of" << alias() << "yet:" << path();
}

void Folder::removeLocalE2eFiles()
{
    qCInfo(lcFolder) << "Removing local encrypted files is not available yet:" << path();
}

} // namespace HVC
