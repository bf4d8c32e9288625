// The directory job: its own job first, then the folder's contents, then the folder's record.
#include "propagatedirectory.h"

#include "filesystem.h"
#include "halvanepropagator.h"
#include "propagateitemjob.h"
#include "propagatelocalremove.h"
#include "syncjournaldb.h"

#include <QFile>

namespace HVC {

PropagateDirectory::PropagateDirectory(HalvanePropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _directoryOwnJob(propagator->createJob(item))
    , _contentJobs(propagator)
    , _listedOnBothSides(item->isDirectory() && item->_instruction == REZOD_INSTRUCTION_UPDATE_METADATA)
{
    if (_directoryOwnJob) {
        connect(_directoryOwnJob, &PropagatorJob::finished, this, &PropagateDirectory::slotFirstJobFinished);
        _directoryOwnJob->_ownerComposite = &_contentJobs;
    }
    // Through the virtual slot, so the root job's override receives it.
    connect(&_contentJobs, &PropagatorJob::finished, this,
        [this](SyncFileItem::Status status) { slotSubJobsFinished(status); });
}

PropagateDirectory::~PropagateDirectory()
{
    delete _directoryOwnJob.data();
}

PropagatorJob::JobParallelism PropagateDirectory::parallelism() const
{
    if (_directoryOwnJob && _directoryOwnJob->parallelism() == WaitForFinished)
        return WaitForFinished;
    return _contentJobs.parallelism();
}

qint64 PropagateDirectory::committedDiskSpace() const
{
    return _contentJobs.committedDiskSpace();
}

void PropagateDirectory::willDeleteItemToClientTrashBin(const SyncFileItemPtr &item)
{
    if (auto *remove = qobject_cast<PropagateLocalRemove *>(_directoryOwnJob.data()))
        remove->_filesToMoveToTrash.insert(propagator()->fullLocalPath(item->_file));
}

bool PropagateDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcDirectory) << "folder job finished" << _item->_file;
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
        recordBeforeContents();
    }

    if (_directoryOwnJob) {
        switch (_directoryOwnJob->_state) {
        case Running:
            // Nothing inside the folder starts before the folder itself is done.
            qCDebug(lcDirectory) << "first job is running" << _item->_file;
            return false;
        case NotYetStarted:
            if (_directoryOwnJob->scheduleSelfOrChild()) {
                qCDebug(lcDirectory) << "folder first job has more work to do" << _item->_file;
                return true;
            }
            qCDebug(lcDirectory) << "folder first job is done" << _item->_file;
            return false;
        case Finished:
            break;
        }
    }

    if (_contentJobs.scheduleSelfOrChild()) {
        qCDebug(lcDirectory) << "folder child jobs have more work to do" << _item->_file;
        return true;
    }
    qCDebug(lcDirectory) << "folder child jobs are done" << _item->_file;
    return false;
}

void PropagateDirectory::recordBeforeContents()
{
    // A folder found on both sides without a row: rows written below it while no row stands for
    // the folder are not trusted by the next run, so a run that fails or ends inside it would
    // leave its synced files looking new (and conflicting) on both sides. The invalid ETag has the
    // next run list it again; the record with the server's ETag follows the contents. A file's row
    // (the file became a folder on both sides) is replaced alike: inside an encrypted folder, the
    // contents go up and come down only below a folder recorded as encrypted. So is the row of an
    // encrypted folder the server now holds as another one (deleted and made again elsewhere):
    // what goes up inside it is addressed by the row's random name and file id, which the old
    // folder took with it. A folder that loses its update to a removal below it is listed all
    // the same: it keeps the invalid ETag, but what is made inside it goes to the folder the
    // server has now.
    if (_item->_file.isEmpty() || !_item->isDirectory()
        || (_item->_instruction != REZOD_INSTRUCTION_UPDATE_METADATA && !_listedOnBothSides))
        return;
    SyncJournalFileRecord existing;
    if (!propagator()->_journalDb->getFileRecord(_item->_file, &existing))
        return;
    const bool replacedOnServer = existing.isValid() && existing.isDirectory() && existing.isE2eEncrypted()
        && _item->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
        && (existing._fileId != _item->_fileId
            || existing._e2eMangledName != _item->_encryptedFileName.toUtf8());
    if (existing.isValid() && existing.isDirectory() && !replacedOnServer)
        return;
    SyncFileItem record(*_item);
    record._etag = "_invalid_";
    const auto result = propagator()->updateMetadata(record, Vfs::AllMetadata);
    if (!result)
        qCWarning(lcDirectory) << "could not record the folder" << _item->_file
                               << "before its contents:" << result.error();
}

void PropagateDirectory::slotFirstJobFinished(SyncFileItem::Status status)
{
    if (PropagatorJob *ownJob = _directoryOwnJob.data()) {
        _directoryOwnJob.clear();
        ownJob->deleteLater();
    }

    if (status == SyncFileItem::Success || status == SyncFileItem::Conflict
        || status == SyncFileItem::Restoration) {
        propagator()->scheduleNextJob();
        return;
    }

    if (_state == Finished)
        return;
    // The folder itself failed: nothing inside it is attempted.
    abort(Synchronous);
    _state = Finished;
    qCInfo(lcPropagator) << "PropagateDirectory::slotFirstJobFinished"
                         << "emit finished" << status;
    emit finished(status);
}

void PropagateDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    if (status == SyncFileItem::Success && !_item->_file.isEmpty()) {
        _item->_isAnyCaseClashChild = _item->_isAnyCaseClashChild || _contentJobs._anyChildCaseClash;
        _item->_isAnyInvalidCharChild = _item->_isAnyInvalidCharChild || _contentJobs._anyChildInvalidName;

        if (!removeRenamedRecords())
            return;

        if (_item->_instruction == REZOD_INSTRUCTION_NEW && _item->_direction == SyncFileItem::Down)
            restoreFolderModificationTime(status);

        if (_item->_instruction == REZOD_INSTRUCTION_RENAME || _item->_instruction == REZOD_INSTRUCTION_NEW
            || _item->_instruction == REZOD_INSTRUCTION_UPDATE_METADATA) {
            applyFolderPermissions();
            writeFolderRecord(status);
        }
    }
    _state = Finished;
    qCDebug(lcDirectory) << "PropagateDirectory::slotSubJobsFinished"
                         << "emit finished" << status;
    emit finished(status);
}

bool PropagateDirectory::removeRenamedRecords()
{
    if (_item->_instruction != REZOD_INSTRUCTION_RENAME || _item->_originalFile == _item->_renameTarget)
        return true;
    if (propagator()->_journalDb->deleteFileRecord(_item->_originalFile, true))
        return true;

    qCWarning(lcDirectory) << "could not delete file from local DB" << _item->_originalFile;
    _state = Finished;
    _item->_status = SyncFileItem::FatalError;
    _item->_errorString = tr("Could not delete file %1 from local DB").arg(_item->_originalFile);
    qCInfo(lcPropagator) << "PropagateDirectory::slotSubJobsFinished"
                         << "emit finished" << SyncFileItem::FatalError;
    emit finished(SyncFileItem::FatalError);
    return false;
}

void PropagateDirectory::restoreFolderModificationTime(SyncFileItem::Status &status)
{
    if (_item->_modtime <= 0) {
        // Reported, but the folder's record is still written below.
        status = SyncFileItem::NormalError;
        _item->_status = SyncFileItem::NormalError;
        _item->_errorString = tr("Error updating metadata due to invalid modification time");
        qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file;
        // An invalid time is not written onto the user's folder.
        return;
    }
    // Through handles from the root: the folder may have been swapped for a link meanwhile.
    const QString &relative = _item->destination();
    qCDebug(lcPropagator) << "setModTime" << relative << _item->_modtime;
    QString error;
    if (!FileSystem::setModTimeBelow(propagator()->localPath(), relative, _item->_modtime, &error))
        qCWarning(lcDirectory) << "The folder" << relative << "keeps its modification time:" << error;
}

void PropagateDirectory::applyFolderPermissions()
{
    HalvanePropagator *const p = propagator();
    QStringList relatives{_item->_file};
    if (!_item->_renameTarget.isEmpty())
        relatives.append(_item->_renameTarget);

    const bool readOnly = folderPermissionsAreReadOnly(_item->_remotePerm);
    const auto wanted =
        readOnly ? FileSystem::FolderPermissions::ReadOnly : FileSystem::FolderPermissions::ReadWrite;
    for (const QString &relative : std::as_const(relatives)) {
        const QString path = p->fullLocalPath(relative);
        if (!FileSystem::fileExists(path))
            continue;
        // Through handles from the root, so a folder swapped for a link since discovery looked
        // keeps the link's target as it was.
        QString error;
        const bool ok =
            FileSystem::setFolderPermissionsBelow(p->localPath(), relative, wanted, nullptr, &error);
        emit p->touchedFile(path);
        if (!ok) {
            qCWarning(lcDirectory) << "The folder" << path << "keeps its permissions:" << error;
            _item->_status = SyncFileItem::NormalError;
            _item->_errorString = readOnly
                ? tr("The folder %1 cannot be made read-only: %2").arg(_item->_file, error)
                : tr("The folder %1 cannot be made writable: %2").arg(_item->_file, error);
            return;
        }
    }
}

void PropagateDirectory::writeFolderRecord(SyncFileItem::Status &status)
{
    // A folder holding refused names gets no record, so the next run examines it again.
    if (_item->_isAnyCaseClashChild || _item->_isAnyInvalidCharChild)
        return;
    const auto result = propagator()->updateMetadata(*_item, Vfs::AllMetadata);
    if (!result) {
        status = propagator()->metadataFailureStatus(*_item);
        _item->_status = status;
        _item->_errorString = tr("Error updating metadata: %1").arg(result.error());
        qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file << "with"
                               << result.error();
    } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        _item->_status = SyncFileItem::SoftError;
        _item->_errorString = tr("File is currently in use");
    }
}

void PropagateDirectory::abort(AbortType abortType)
{
    if (_directoryOwnJob)
        _directoryOwnJob->abort(Synchronous);

    if (abortType == Asynchronous) {
        connect(&_contentJobs, &PropagatorJob::abortFinished, this, &PropagatorJob::abortFinished,
            Qt::UniqueConnection);
    }
    _contentJobs.abort(abortType);
}

} // namespace HVC
