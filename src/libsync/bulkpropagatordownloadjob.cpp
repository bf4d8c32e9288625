// The bulk placeholder creation.
#include "bulkpropagatordownloadjob.h"

#include "account.h"
#include "filesystembase.h"
#include "halvanepropagator.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace HVC {

// Turns a list of virtual files into placeholders and journal records in one synchronous pass.
// addDownloadItem() fills the list, and scheduleSelfOrChild() runs start() once. That checks the
// names, has the virtual-files layer create the placeholders, and then takes each item through
// updateMetadata() and setWriteBits(). Trouble with a single item is reported through complete()
// and the loop goes on; trouble that stops the job goes through abortWithError(), where _ended
// guards the finished signal.
Q_LOGGING_CATEGORY(lcBulkPropagatorDownloadJob, "brevora.sync.propagator.bulkdownload", QtInfoMsg)

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(
    HalvanePropagator *propagator, PropagateDirectory *parentDirJob)
    : PropagatorJob(propagator)
    , _parentDirJob(parentDirJob)
{
}

void BulkPropagatorDownloadJob::addDownloadItem(const SyncFileItemPtr &item)
{
    if (item->_type != ItemTypeVirtualFile && item->_type != ItemTypeVirtualFileDehydration) {
        qCWarning(lcBulkPropagatorDownloadJob)
            << "Failed to process bulk download for a non-virtual file" << item->_originalFile;
        // A refused item gets no itemCompleted from this job.
        return;
    }
    _filesToDownload.append(item);
}

bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    if (_filesToDownload.isEmpty() || _state != NotYetStarted)
        return false;
    // Leaves NotYetStarted before the work begins, so a nested scheduling call made during start()
    // returns at the test above.
    _state = Running;
    start();
    _state = Finished;
    return false;
}

void BulkPropagatorDownloadJob::complete(
    const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    item->_status = status;
    // An empty text leaves an _errorString set earlier in place.
    if (!error.isEmpty())
        item->_errorString = error;
    emit propagator()->itemCompleted(item, ErrorCategory::GenericError);
}

// A null item ends the job without reporting a file, which start() uses when nothing was begun or
// when the items have been reported already.
void BulkPropagatorDownloadJob::abortWithError(
    const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    qCInfo(lcBulkPropagatorDownloadJob) << "finished with status" << status << error;
    abort(Synchronous);
    if (item)
        complete(item, status, error);
    // One ending: a failure inside the loop ends the job here and nowhere else.
    if (_ended)
        return;
    _ended = true;
    emit finished(status);
}

void BulkPropagatorDownloadJob::start()
{
    if (propagator()->_aborting) {
        abortWithError({}, SyncFileItem::NormalError, QString());
        return;
    }

    // All names are checked before the first placeholder exists. If the third of five items
    // clashes, the job ends with nothing created, and only that item is reported.
    for (const SyncFileItemPtr &item : std::as_const(_filesToDownload)) {
        if (propagator()->localFileNameClash(item->_file)) {
            const QString path = QDir::toNativeSeparators(item->_file);
            qCWarning(lcBulkPropagatorDownloadJob)
                << "File" << path << "can not be downloaded because of a local file name clash!";
            // Reported once, with its message.
            abortWithError(item, SyncFileItem::FileNameClash,
                tr("File %1 can not be downloaded because of a local file name clash!").arg(path));
            return;
        }
    }

    const auto created = propagator()->syncOptions()._vfs->createPlaceholders(_filesToDownload);
    if (!created) {
        qCCritical(lcBulkPropagatorDownloadJob) << created.error();
        // The call gives one result for the whole list, so each item is reported as failed before
        // the job ends.
        for (const SyncFileItemPtr &item : std::as_const(_filesToDownload))
            complete(item, SyncFileItem::NormalError);
        abortWithError({}, SyncFileItem::NormalError, created.error());
        return;
    }

    for (const SyncFileItemPtr &item : std::as_const(_filesToDownload)) {
        // After JobEnded, finished has already been emitted. Returning at once keeps the success
        // signal below from following it.
        const auto outcome = updateMetadata(item);
        if (outcome == MetadataOutcome::JobEnded)
            return;
        if (outcome == MetadataOutcome::ItemFailed)
            continue;
        // Sets the bits once more without the weak flag, for items known not to be writable. A
        // null permission set counts as unknown and changes nothing.
        if (!item->_remotePerm.isNull() && !item->_remotePerm.testPermission(RemotePermissions::CanWrite)
            && !setWriteBits(item, true, false))
            continue;
        complete(item, SyncFileItem::Success);
    }
    _filesToDownload.clear();
    // Reached even when single items failed: those were reported one by one, and the job itself
    // still ends with Success.
    _ended = true;
    emit finished(SyncFileItem::Success);
}

BulkPropagatorDownloadJob::MetadataOutcome BulkPropagatorDownloadJob::updateMetadata(
    const SyncFileItemPtr &item)
{
    const auto result = propagator()->updateMetadata(*item, Vfs::AllMetadata);
    if (!result) {
        const auto status = propagator()->metadataFailureStatus(*item);
        const auto text = tr("Error updating metadata: %1").arg(result.error());
        if (status != SyncFileItem::FatalError) {
            complete(item, status, text);
            return MetadataOutcome::ItemFailed;
        }
        abortWithError(item, status, text);
        return MetadataOutcome::JobEnded;
    }
    // Locked arrives as a valid result and not as an error, so it needs its own test. It ends the
    // job for the items after it as well.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        abortWithError(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file));
        return MetadataOutcome::JobEnded;
    }
    // Committed item by item, so records written so far stay when a later item ends the job.
    propagator()->_journalDb->commit(QStringLiteral("bulk placeholders"));

    using SyncFileItemEnums::LockOwnerType;
    const QString path = propagator()->fullLocalPath(item->_file);
    // The same user with another lock type does not count as the owner here, and the file becomes
    // read only.
    const bool ownLock = item->_lockOwnerId == propagator()->account()->davUser()
        && (item->_lockOwnerType == LockOwnerType::UserLock
            || item->_lockOwnerType == LockOwnerType::TokenLock);
    // An unlocked file, or one under an own lock, follows its permissions: without CanWrite it
    // becomes read only, with a null set it does not. A file under another lock becomes read only
    // whatever its permissions say.
    if (item->_locked != SyncFileItemEnums::LockStatus::LockedItem || ownLock) {
        const bool readOnly =
            !item->_remotePerm.isNull() && !item->_remotePerm.testPermission(RemotePermissions::CanWrite);
        qCDebug(lcBulkPropagatorDownloadJob) << path << (readOnly ? "read only" : "read write");
        if (!setWriteBits(item, readOnly, true))
            return MetadataOutcome::ItemFailed;
    } else {
        qCDebug(lcBulkPropagatorDownloadJob) << path << "file is locked: making it read only";
        if (!setWriteBits(item, true, false))
            return MetadataOutcome::ItemFailed;
    }
    return MetadataOutcome::Written;
}

bool BulkPropagatorDownloadJob::setWriteBits(const SyncFileItemPtr &item, bool readOnly, bool weak)
{
    QString error;
    if (FileSystem::setFileReadOnlyBelow(
            propagator()->localPath(), QFile::encodeName(item->_file), readOnly, weak, &error))
        return true;
    // The cause is looked up only after the attempt failed. Returning true below means that the
    // item may go on, not that its bits were set.
    const QString replaced = propagator()->replacedFolderAbove(item->_file);
    if (replaced.isEmpty()) {
        qCWarning(lcBulkPropagatorDownloadJob)
            << "Could not set the write bits of" << item->_file << ":" << error;
        return true;
    }
    qCWarning(lcBulkPropagatorDownloadJob)
        << "Not changing" << item->_file << "through" << replaced << ", which is no folder on disk any more";
    propagator()->_followUpSyncNeeded = true;
    complete(item, SyncFileItem::SoftError,
        tr("The folder \"%1\" was replaced by a link or a file; nothing is written through it.")
            .arg(replaced));
    return false;
}

} // namespace HVC
