// A folder's reactions to changes on disk: its watcher, changed paths and placeholder hydration.
#include "folder.h"

#include "rezod_exclude.h"
#include "filesystem.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "localdiscoverytracker.h"
#include "logger.h"
#include "syncengine.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace HVC {

// Turns changes on disk into paths for the next local discovery and, where needed, into a
// scheduled run. The watcher made by registerFolderWatcher feeds slotWatchedPathChanged, which
// filters ignored paths, adjusts pin states, records the path in the tracker and compares the file
// with its journal record before it schedules anything. implicitlyHydrateFile reaches the same
// tracker from the other side, by marking a journal record for download. Watcher signals carry
// absolute paths, while the journal, the tracker and the pin states use folder-relative ones.
Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    // Whether an unchanged file (size and time as in the journal) still needs a run, by its pin
    // state: a placeholder pinned local must be downloaded, a file pinned online-only freed.
    bool pinStateNeedsRun(PinState pin, ItemType type)
    {
        // A file pinned AlwaysLocal that is already a plain file needs nothing, whereas the same
        // file pinned OnlineOnly still has to be freed and gives true.
        switch (pin) {
        case PinState::Unspecified:
            return true;
        case PinState::AlwaysLocal:
            return type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload;
        case PinState::OnlineOnly:
            return type == ItemTypeFile || type == ItemTypeVirtualFileDehydration;
        case PinState::Inherited:
        case PinState::Excluded:
            return false;
        }
        // Reached only by a value outside the enumerators; a needless run is preferred to a missed
        // change.
        return true;
    }
}

void Folder::slotWatchedPathChanged(const QString &path, ChangeReason reason)
{
    // path() ends with "/", so for "/home/u/Sync/" neither the sibling "/home/u/Sync2/a" nor the
    // folder's root itself passes.
    if (!path.startsWith(this->path())) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << path;
        return;
    }
    const QString relativePath = path.mid(this->path().size());

    if (_vfs) {
        if (pathIsIgnored(path)) {
            // The pin is written only when it differs and the file still exists, so a deletion
            // sets none. An ignored path ends here, with no tracker entry and no run.
            const auto pin = _vfs->pinState(relativePath);
            if ((!pin || *pin != PinState::Excluded) && FileSystem::fileExists(path)
                && !_vfs->setPinState(relativePath, PinState::Excluded))
                qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to excluded";
            return;
        }
        // The path was excluded earlier but is not ignored now, so it gives up that pin and
        // follows its parent again.
        const auto pin = _vfs->pinState(relativePath);
        if (pin && *pin == PinState::Excluded && !_vfs->setPinState(relativePath, PinState::Inherited))
            qCWarning(lcFolder) << "Could not switch pin state of" << relativePath << "from" << *pin
                                << "to inherited";
    }

    // Recorded before the spurious test: the next partial discovery reads it either way.
    const QByteArray relativePathUtf8 = relativePath.toUtf8();
    _localDiscoveryTracker->addTouchedPath(QString::fromUtf8(relativePathUtf8));

    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePathUtf8, &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePathUtf8;
        // After a failed read the path is treated as unknown to the journal: the spurious test is
        // skipped and the run is scheduled.
        record = SyncJournalFileRecord();
    }

    // Our own writes (a run's downloads) come back as notifications too; they end here.
    if (reason != ChangeReason::UnLock && record.isValid() && _vfs
        && !FileSystem::fileChanged(path, record._fileSize, record._modtime)) {
        if (const auto pin = _vfs->pinState(relativePath)) {
            qCDebug(lcFolder) << "PinState for" << relativePath << "is" << *pin;
            // Dropped only if the pin asks for nothing and the placeholder is in sync; without a
            // pin state the change goes on to a run.
            if (!pinStateNeedsRun(*pin, record._type) && _vfs->isPlaceHolderInSync(path)) {
                qCDebug(lcFolder) << "Ignoring spurious notification for file" << relativePath;
                return;
            }
        }
    }

    warnOnNewExcludedItem(record, relativePath);
    emit watchedFileChangedExternally(path);
    scheduleThisFolderSoon();
}

bool Folder::pathIsIgnored(const QString &path) const
{
    if (path.isEmpty())
        return true;
    if (!isFileExcludedAbsolute(path))
        return false;
    // Conflict copies are excluded from upload but must reach the run that reports them.
    if (Utility::isConflictFile(path))
        return false;
    qCDebug(lcFolder) << "* Ignoring file" << path;
    return true;
}

bool Folder::isFileExcludedAbsolute(const QString &fullPath) const
{
    // The one exclusion test for local paths: the relative variant and pathIsIgnored both end
    // here, so they share the folder's hidden-files setting.
    return _engine->excludedFiles().isExcluded(fullPath, path(), _definition.ignoreHiddenFiles);
}

bool Folder::isFileExcludedRelative(const QString &relativePath) const
{
    return isFileExcludedAbsolute(path() + relativePath);
}

bool Folder::isRemoteDirectoryExcludedRelative(const QString &relativePath) const
{
    // The type is given explicitly because there may be nothing on disk to tell it from.
    return _engine->excludedFiles().isExcluded(
        path() + relativePath, path(), _definition.ignoreHiddenFiles, ItemTypeDirectory);
}

QString Folder::fileFromLocalPath(const QString &localPath) const
{
    // For the clean path "/home/u/Sync" (12 characters), mid(13) turns "/home/u/Sync/a/b.odt" into
    // "a/b.odt". The prefix is not checked, so the caller must pass a path inside the folder.
    return localPath.mid(cleanPath().length() + 1);
}

bool Folder::hasFileIds(const QList<qint64> &fileIds)
{
    // The root's id is held in memory and tested first; the journal is asked only if the list
    // lacks it.
    return fileIds.contains(_rootFileId) || _journal.hasFileIds(fileIds);
}

void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _localDiscoveryTracker->addTouchedPath(QString::fromUtf8(relativePath.toUtf8()));
}

void Folder::slotNextSyncFullLocalDiscovery()
{
    // Forgets when the last full read took place, so the paths touched since then are no longer
    // relied on. It does not schedule a run itself.
    _timeSinceLastFullLocalDiscovery.invalidate();
}

void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, const QString &relativePath)
{
    // A record means the item was synced before and is not new.
    if (record.isValid())
        return;
    const QString fullPath = path() + relativePath;
    if (!FileSystem::fileExists(fullPath))
        return;
    bool ok = false;
    const QStringList blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // Entries end with "/", so "docs/old" is looked up as "docs/old/". Only the listed item itself
    // warns: "docs/old/a.txt" finds no entry and stays silent, as does everything when the list
    // cannot be read.
    if (!ok || !blockList.contains(relativePath + QLatin1Char('/')))
        return;

    const QString shown = QFileInfo(fullPath).filePath();
    // The file text is for a file created under the name of a folder on the list.
    const QString message = FileSystem::isDir(fullPath)
        ? tr("The folder %1 was created but was excluded from synchronization previously. "
             "Data inside it will not be synchronized.")
              .arg(shown)
        : tr("The file %1 was created but was excluded from synchronization previously. "
             "It will not be synchronized.")
              .arg(shown);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativePath;
    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        return;
    }
    if (!record.isValid()) {
        qCInfo(lcFolder) << "Did not find file in db";
        return;
    }
    // A record already marked for download is accepted too, so a repeated request schedules the
    // folder again.
    if (record._type != ItemTypeVirtualFile && record._type != ItemTypeVirtualFileDownload) {
        qCInfo(lcFolder) << "The file is not virtual";
        return;
    }
    // The record's type carries the request to the next run, so if storing it fails nothing
    // further is done.
    record._type = ItemTypeVirtualFileDownload;
    if (const auto stored = _journal.setFileRecord(record); !stored) {
        qCWarning(lcFolder) << "Error when setting the file record to the database" << record.path()
                            << stored.error();
        return;
    }
    // An online-only pin would contradict the download; other pins are left alone. A failure here
    // is logged and the download still goes ahead.
    const auto pin = _vfs->pinState(relativePath);
    if (pin && *pin == PinState::OnlineOnly && !_vfs->setPinState(relativePath, PinState::Unspecified))
        qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to unspecified";

    // The file on disk has not changed, so a partial discovery would pass it by unless its path is
    // added here.
    schedulePathForLocalDiscovery(relativePath);
    FolderMan::instance()->scheduleFolder(this);
}

void Folder::registerFolderWatcher()
{
    // Does nothing while a watcher exists, so repeated calls are harmless, and makes none for a
    // missing folder.
    if (_folderWatcher || !QDir(path()).exists())
        return;
    _folderWatcher = std::make_unique<FolderWatcher>(this);
    auto *watcher = _folderWatcher.get();
    // Every change counts for the next run's local discovery, also one the watcher's repeat
    // filter keeps from starting a run.
    connect(watcher, &FolderWatcher::pathTouched, this, [this](const QString &path) {
        if (path.startsWith(this->path()) && !pathIsIgnored(path))
            _localDiscoveryTracker->addTouchedPath(path.mid(this->path().size()));
    });
    connect(watcher, &FolderWatcher::pathChanged, this,
        [this](const QString &path) { slotWatchedPathChanged(path, ChangeReason::Other); });
    connect(watcher, &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    connect(watcher, &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    // These two signals lead to requests to the server and need its locking capability;
    // filesLockImposed below touches only local placeholders and is connected regardless.
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        connect(watcher, &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased);
        connect(watcher, &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound);
    }
    connect(
        watcher, &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed, Qt::UniqueConnection);
    // Before the watch: the test file's writes are no change of the folder.
    watcher->performSetPermissionsTest(path() + QStringLiteral(".brevorapermissions.log"));
    watcher->init(path());
    watcher->startNotificatonTest(path() + QStringLiteral(".brevorasync.log"));
    // The watcher is the receiver, so this connection ends with it, and a watcher made later gets
    // its own.
    connect(_engine.get(), &SyncEngine::lockFileDetected, watcher,
        &FolderWatcher::slotLockFileDetectedExternally);
}

void Folder::slotRootTakenAnew()
{
    // The old watcher must go first, as registerFolderWatcher returns at once while one is set.
    _folderWatcher.reset();
    registerFolderWatcher();
}

// Silences the watcher but keeps the object, so a later registerFolderWatcher makes no new one
// unless _folderWatcher is reset first.
void Folder::disconnectFolderWatcher()
{
    if (!_folderWatcher)
        return;
    auto *watcher = _folderWatcher.get();
    // These two signals are connected to lambdas, which cannot be named as receivers' slots, so
    // everything connected to them is cut; the ones below name their slot.
    disconnect(watcher, &FolderWatcher::pathTouched, nullptr, nullptr);
    disconnect(watcher, &FolderWatcher::pathChanged, nullptr, nullptr);
    disconnect(watcher, &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    disconnect(watcher, &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        disconnect(watcher, &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased);
        disconnect(watcher, &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound);
    }
    disconnect(watcher, &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed);
}

// Tells the user and the log; the watcher stays in place and no run is scheduled from here.
void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << path() << "became unreliable:" << message;
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        tr("Changes in synchronized folders could not be tracked reliably.\n\n"
           "This means that the synchronization client might not upload local changes immediately and will "
           "instead only scan for local changes and upload them occasionally (every two hours by default).\n\n"
           "%1")
            .arg(message));
}

} // namespace HVC
