// The sync engine's prompts between discovery and propagation, its run-level error summaries and
// the detection of office lock files after an upload.
#include "syncengine.h"

#include "account.h"
#include "capabilities.h"
#include "configfile.h"
#include "filesystem.h"
#include "halvanepropagator.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace HVC {

bool SyncEngine::handleMassDeletion()
{
    const ConfigFile config;
    const bool promptSuppressed = !config.promptDeleteFiles() || _syncOptions.isCmd();
    const bool allFilesDeleted = _hasRemovedItems && !_hasKeptItems;

    qint64 deletedFiles = 0;
    int removedDown = 0;
    int removedOther = 0;
    for (const SyncFileItemPtr &item : std::as_const(_syncItems)) {
        if (item->_instruction != REZOD_INSTRUCTION_REMOVE)
            continue;
        (item->_direction == SyncFileItem::Down ? removedDown : removedOther)++;
        if (!item->isDirectory()) {
            ++deletedFiles;
            continue;
        }
        // Direct children only: subfolders count through their own items.
        const bool listed = _journal->listFilesInPath(
            item->_file.toUtf8(), [&deletedFiles](const SyncJournalFileRecord &record) {
                if (record._type == ItemTypeFile || record._type == ItemTypeVirtualFileDehydration)
                    ++deletedFiles;
            });
        if (!listed)
            qCDebug(lcEngine) << "unable to find the number of files within a deleted folder:" << item->_file;
    }

    if (promptSuppressed || (!allFilesDeleted && deletedFiles <= config.deleteFilesThreshold()))
        return false;

    qCWarning(lcEngine) << "Many files are going to be deleted, asking the user";
    const auto direction = removedDown - removedOther >= 0 ? SyncFileItem::Down : SyncFileItem::Up;
    _waitingForDeletionAnswer = true;
    promptUserBeforePropagation(
        [this, direction](auto &&callback) { emit aboutToRemoveAllFiles(direction, callback); });
    return true;
}

template <typename T>
void SyncEngine::promptUserBeforePropagation(T &&lambda)
{
    // One answer per question; a question never answered goes with the engine.
    auto guard = new QObject(this);
    QPointer<QObject> guardPointer = guard;
    QPointer<SyncEngine> self = this;
    const quint64 askingRun = _runId;
    auto callback = [self, guardPointer, askingRun](bool cancel) {
        if (!guardPointer || !self)
            return;
        guardPointer->deleteLater();
        // An answer counts only while the run that asked still waits for it.
        if (!self->_syncRunning || self->_runId != askingRun || !self->_waitingForDeletionAnswer) {
            qCInfo(lcEngine) << "Ignoring the answer to a deletion question of a run that has ended";
            return;
        }
        self->_waitingForDeletionAnswer = false;
        self->cancelSyncOrContinue(cancel);
    };
    lambda(callback);
}

void SyncEngine::cancelSyncOrContinue(bool cancel)
{
    if (!cancel) {
        finishSync();
        return;
    }
    qCInfo(lcEngine) << "User aborted sync";
    finalize(false);
}

void SyncEngine::handleRemnantReadOnlyFolders()
{
    // These items were made locally inside server folders that refuse them: they exist nowhere
    // else. They stay on disk, reported through their own error, unless the user asked for
    // deletions to go to the trash.
    QStringList files;
    for (const SyncFileItemPtr &item : std::as_const(_remnantReadOnlyFolders))
        files.append(item->_file);
    if (!_syncOptions._moveFilesToTrash) {
        qCInfo(lcEngine) << "keeping local items the server refuses:" << files.join(QStringLiteral(", "));
        return;
    }

    qCInfo(lcEngine) << "will move invalid read-only folders to the trash:"
                     << files.join(QStringLiteral(", "));
    for (const SyncFileItemPtr &item : std::as_const(_remnantReadOnlyFolders)) {
        const QString full = _localPath + item->_file;
        const QString parent = QFileInfo(full).dir().absolutePath();
        slotAddTouchedFile(parent);
        slotAddTouchedFile(full);
        // Through handles from the root, its parent writable for the move: a folder swapped for a
        // link since never gives an outside entry to the trash.
        QString error;
        if (!FileSystem::moveToTrashBelow(_localPath, QFile::encodeName(item->_file), &error))
            qCWarning(lcEngine) << "could not move" << full << "to the trash, it stays:" << error;
    }
}

void SyncEngine::detectFileLock(const SyncFileItemPtr &item)
{
    if (item->isDirectory() || item->_direction != SyncFileItem::Up || item->_status != SyncFileItem::Success
        || item->_instruction != REZOD_INSTRUCTION_NEW
        || item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        || !_account->capabilities().filesLockAvailable()
        || !FileSystem::isMatchingOfficeFileExtension(item->_file))
        return;

    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(item->_file, &record) || !record.isValid()) {
        qCWarning(lcEngine)
            << "Newly-created office file just uploaded but not in sync journal. Not going to lock it."
            << item->_file;
        return;
    }

    const QString full = fullLocalPath(item->_file);
    const QStringList lockFiles = FileSystem::findAllLockFilesInDir(QFileInfo(full).absolutePath());
    for (const QString &lockFile : lockFiles) {
        const auto info =
            FileSystem::lockFileTargetFilePath(lockFile, FileSystem::filePathLockFilePatternMatch(lockFile));
        if (info.type == FileSystem::FileLockingInfo::Locked && info.path == full) {
            qCInfo(lcEngine)
                << "Newly-created office file lock detected. Let FolderWatcher take it from here..."
                << item->_file;
            emit lockFileDetected(lockFile);
        }
    }
}

void SyncEngine::slotSummaryError(const QString &message)
{
    if (_reportedSummaryErrors.contains(message))
        return;
    _reportedSummaryErrors.insert(message);
    emit syncError(message, ErrorCategory::GenericError);
}

void SyncEngine::slotInsufficientLocalStorage()
{
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                         .arg(Utility::octetsToString(freeSpaceLimit())));
}

void SyncEngine::slotInsufficientRemoteStorage()
{
    const QString message = tr("There is insufficient space available on the server for some uploads.");
    if (_reportedSummaryErrors.contains(message))
        return;
    _reportedSummaryErrors.insert(message);
    emit syncError(message, ErrorCategory::InsufficientRemoteStorage);
}

} // namespace HVC
