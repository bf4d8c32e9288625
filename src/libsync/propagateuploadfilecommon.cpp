// The upload base: the start sequence up to the transfer, the common headers, polling, the
// final bookkeeping and the error handling both upload jobs share.
#include "propagateuploadfilecommon.h"

#include "propagateuploadencrypted.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "checksums.h"
#include "davnamespaces.h"
#include "deletejob.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "halvanepropagator.h"
#include "polljob.h"
#include "resentrequestcheckjob.h"
#include "rezod_vio_local.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "transfererrors.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sys/stat.h>

namespace HVC {

// Takes one file from its discovered state to the server. start() carries out a pending local
// rename and picks the plain or the encrypted route; both meet in startUploadFile(). From there
// quota check, optional server delete, opening and checksums follow one another through signals
// until slotStartUpload() hands over to doStartUpload(). The answer returns through
// takeFinalReply(), which leads to finalize(), to polling or to commonErrorHandling(). The steps
// share _item for times, etags and status, _fileToUpload for what is sent and _localSource for the
// plain file behind it. Results are reported through done(), which first unlocks an encrypted
// parent.
Q_LOGGING_CATEGORY(lcPropagateUpload, "brevora.sync.propagator.upload", QtInfoMsg)

namespace {
    // Three minutes for 10^9 bytes, so the size-dependent timeout in adjustLastJobTimeout() meets
    // its half-hour cap at about 10 GB.
    constexpr double timeoutMsecPerGigabyte = 3 * 60 * 1000;
    constexpr qint64 maxLastJobTimeoutMsec = 30 * 60 * 1000;
    // A modification time this far in the future is taken as a clock problem, not as a file
    // being written.
    constexpr qint64 futureModtimeToleranceMsec = 10 * 1000;
}

// Keeps a path usable as a header value: non-ASCII characters, spaces and line breaks are
// percent-encoded as UTF-8, while slashes stay readable. "a b/c" becomes "a%20b/c".
QByteArray pathHeaderValue(const QString &path)
{
    return QUrl::toPercentEncoding(path, "/");
}

void addConflictHeaders(
    QMap<QByteArray, QByteArray> &headers, const ConflictRecord &conflict, const SyncFileItem &item)
{
    // headers() passes in whatever the journal lookup gave, so a file that is no conflict copy
    // ends here with its headers untouched.
    if (!conflict.isValid())
        return;
    // The record names the plain paths of the copy and its base, which the server of an encrypted
    // folder must never learn; the server keeps no conflict for such a copy, and a device that
    // gets it finds its base by the copy's own name, as for any copy it meets without a record.
    if (!item._encryptedFileName.isEmpty()
        || item._e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted)
        return;
    headers["HV-Conflict"] = "1";
    // From here on a field that is not known is left out instead of being sent empty.
    if (!conflict.initialBasePath.isEmpty())
        headers["HV-ConflictInitialBasePath"] = pathHeaderValue(QString::fromUtf8(conflict.initialBasePath));
    if (!conflict.baseFileId.isEmpty())
        headers["HV-ConflictBaseFileId"] = conflict.baseFileId;
    // -1 marks a base time that is not known; 0 is a value and is sent.
    if (conflict.baseModtime != -1)
        headers["HV-ConflictBaseMtime"] = QByteArray::number(conflict.baseModtime);
    if (!conflict.baseEtag.isEmpty())
        headers["HV-ConflictBaseEtag"] = conflict.baseEtag;
}

PropagateUploadFileCommon::PropagateUploadFileCommon(
    HalvanePropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

// The comparison is strict, so a file of exactly smallFileSize() does not count as quick.
bool PropagateUploadFileCommon::isLikelyFinishedQuickly()
{
    return _item->_size < HalvanePropagator::smallFileSize();
}

// Gives the key into _folderQuotaGuesses. It works on the text alone: "a/b.txt" gives "a", and a
// file at the top gives ".". The check in startUploadFile(), the deduction in finalize() and the
// guess stored after a 507 have to use this same key to find one another's values.
QString PropagateUploadFileCommon::quotaFolder(const QString &file)
{
    return QFileInfo(file).path();
}

QString PropagateUploadFileCommon::invalidModtimeText() const
{
    return tr("File %1 has invalid modification time. Do not upload to the server.")
        .arg(QDir::toNativeSeparators(_item->_file));
}

// Renames first and then looks for the parent's record, because the record decides the route. On
// the plain route the upload goes straight on; on the encrypted one this method returns early and
// the helper's signals continue or end the job.
void PropagateUploadFileCommon::start()
{
    const QString &original = _item->_originalFile;
    const QString &target = _item->_renameTarget;
    if (!original.isEmpty() && !target.isEmpty() && original != target) {
        // The folders above the file may have been renamed earlier in the run, so the old path is
        // adjusted before the rename looks for the file there.
        const QString adjusted = propagator()->adjustRenamedPath(original);
        const QString from = propagator()->fullLocalPath(adjusted);
        const QString to = propagator()->fullLocalPath(target);
        // Through the folders' handles, an existing target kept: a folder on either side swapped
        // for a link refuses the rename, and only the file discovery saw moves.
        QString renameError;
        if (!FileSystem::renameBelow(propagator()->localPath(), QFile::encodeName(adjusted),
                propagator()->localPath(), QFile::encodeName(target), &renameError,
                FileSystem::RenameTarget::KeepExisting,
                FileSystem::isEntryOf(_item->_device, _item->_inode))) {
            // errno belongs to the failed rename and has to be read before another call can change
            // it. ESTALE is treated as a file replaced since discovery, which is a soft error with
            // another sync to follow; other reasons are reported as a normal error.
            const bool replaced = errno == ESTALE;
            if (replaced)
                propagator()->_followUpSyncNeeded = true;
            done(replaced ? SyncFileItem::SoftError : SyncFileItem::NormalError, renameError,
                ErrorCategory::GenericError);
            return;
        }
        emit propagator()->touchedFile(from);
        emit propagator()->touchedFile(to);
    }

    // "a/b/c.txt" has the parent "a/b"; a name without a slash has the empty path as its parent.
    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRecord;
    // A failed lookup is not the same as a missing record. When the journal cannot be read, it is
    // unknown whether the parent is encrypted, so the item ends here instead of taking the plain
    // route.
    if (!propagator()->_journalDb->getFileRecord(parentPath.toUtf8(), &parentRecord)) {
        done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
        return;
    }
    if (parentRecord.isValid() && parentRecord.isE2eEncrypted()) {
        // The top-level encrypted folder is known by its plain name, folders inside it by
        // their random ones.
        const QString remoteParent =
            parentRecord._e2eMangledName.isEmpty() ? parentRecord.path() : parentRecord.e2eMangledName();
        // The helper is a child of this job and has to outlive the transfer: headers() takes the
        // lock token from it and done() unlocks the folder through it.
        _uploadEncryptedHelper = new PropagateUploadEncrypted(propagator(), remoteParent, _item, this);
        _uploadEncryptedHelper->setParentFolderId(parentRecord.numericFileId());
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this,
            &PropagateUploadFileCommon::setupEncryptedFile);
        // The helper releases its own lock before it emits error(), so done() finds the folder
        // unlocked and reports at once without starting another unlock.
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
            qCDebug(lcPropagateUpload) << "Error setting up encryption.";
            const QString reason = _uploadEncryptedHelper->errorString();
            done(SyncFileItem::FatalError,
                reason.isEmpty() ? tr("Failed to upload encrypted file.")
                                 : tr("Failed to upload encrypted file: %1").arg(reason),
                ErrorCategory::GenericError);
        });
        _uploadEncryptedHelper->start();
        return;
    }
    setupUnencryptedFile();
}

// Leaves _fileToUpload._source null, which tells slotComputeContentChecksum() to open the file.
// The size set here is the item's and serves the quota check; slotStartUpload() replaces it with
// that of the open file.
void PropagateUploadFileCommon::setupUnencryptedFile()
{
    _fileToUpload._file = _item->_file;
    _fileToUpload._size = _item->_size;
    _fileToUpload._path = propagator()->fullLocalPath(_fileToUpload._file);
    startUploadFile();
}

// From here two files are in play: _fileToUpload describes the ciphertext under its server name,
// while _localSource is the plaintext. Checksums and sent size come from the first; modification
// time, identity and the checks for local changes come from the second.
void PropagateUploadFileCommon::setupEncryptedFile(
    const QString &path, const QString &filename, qulonglong size)
{
    _fileToUpload._file = filename;
    _fileToUpload._size = qint64(size);
    _fileToUpload._path = path;
    _fileToUpload._source = _uploadEncryptedHelper->ciphertext();
    _localSource = _uploadEncryptedHelper->plaintext();
    // The parent is still locked at this point. done() with an error status therefore releases the
    // lock and rolls back the entry stored for this file.
    if (!_fileToUpload._source || !_localSource) {
        done(SyncFileItem::NormalError, tr("Failed to upload encrypted file."), ErrorCategory::GenericError);
        return;
    }
    startUploadFile();
}

// Both routes join here with name, path and size set. The job enters _activeJobList after the
// quota check and stays there through delete and checksums until slotStartUpload() takes it out.
void PropagateUploadFileCommon::startUploadFile()
{
    if (propagator()->_aborting)
        return;

    const auto quota = propagator()->_folderQuotaGuesses.constFind(quotaFolder(_fileToUpload._file));
    // The guess is the largest size still thought to fit, so a file of just that size passes.
    // After a refused upload of 1000 bytes the guess is 999: another file of 1000 bytes fails
    // here, one of 999 is tried.
    if (quota != propagator()->_folderQuotaGuesses.constEnd() && _fileToUpload._size > *quota) {
        // No request was sent. The code is set as if the server had refused the upload, so that
        // the item looks the same as after a real 507.
        _item->_httpErrorCode = 507;
        emit propagator()->insufficientRemoteStorage();
        done(SyncFileItem::DetailError,
            tr("Upload of %1 exceeds the quota for the folder")
                .arg(Utility::octetsToString(_fileToUpload._size)),
            ErrorCategory::InsufficientRemoteStorage);
        return;
    }

    propagator()->_activeJobList.append(this);
    if (!_deleteExisting) {
        slotComputeContentChecksum();
        return;
    }
    // Only the server folder discovery saw may go: anything saved below it since is refused.
    QMap<QByteArray, QByteArray> deleteHeaders;
    if (const QByteArray ifMatch = etagPrecondition(*_item); !ifMatch.isEmpty())
        deleteHeaders.insert("If-Match", ifMatch);
    auto *job = new DeleteJob(
        propagator()->account(), propagator()->fullRemotePath(_fileToUpload._file), deleteHeaders, this);
    // Jobs in _jobs can be reached by abortNetworkJobs(). The connection to destroyed below takes
    // the pointer out again, so the list never keeps a job that is gone.
    _jobs.append(job);
    connect(
        job, &SimpleFileJob::finishedSignal, this, &PropagateUploadFileCommon::slotDeleteExistingFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileCommon::slotDeleteExistingFinished(QNetworkReply *reply)
{
    // A server folder changed since discovery stays, and so does the local file: the next run
    // sees both. Any other answer lets the upload go on and tell what stands in its way.
    if (reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 412) {
        _item->_httpErrorCode = 412;
        propagator()->_followUpSyncNeeded = true;
        done(SyncFileItem::SoftError,
            tr("The server folder %1 that the file replaces changed since it was listed; it is kept")
                .arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    slotComputeContentChecksum();
}

void PropagateUploadFileCommon::slotComputeContentChecksum()
{
    // An abort may have arrived while the delete was running; nothing new is started then.
    if (propagator()->_aborting)
        return;

    // The one open of the file: beneath the sync folder's handle, and only the file discovery saw.
    if (!_fileToUpload._source) {
        QString unreachable;
        bool replaced = false;
        _fileToUpload._source = UploadSource::openBelow(
            propagator()->localPath(), _item->_file, _item->_device, _item->_inode, &unreachable, &replaced);
        if (!_fileToUpload._source) {
            qCWarning(lcPropagateUpload) << "Not uploading" << _item->_file << ":" << unreachable;
            if (replaced)
                propagator()->_followUpSyncNeeded = true;
            slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, unreachable);
            return;
        }
        _localSource = _fileToUpload._source;
    }
    // The time at opening is the reference for slotStartUpload(), which compares it with the time
    // after the checksums to notice a write in between.
    _item->_modtime = _localSource->opened().st_mtime;
    if (_item->_modtime <= 0) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The new time has to be on the file as well as in the item, or slotStartUpload() would
        // see two different times and take the file for changed. A file repaired this way counts
        // as just modified, so the age check there may put it off.
        if (!_localSource->setModificationTime(now)) {
            slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModtimeText());
            return;
        }
        _item->_modtime = now;
    }

    // Computed here over the bytes the request sends, never taken from discovery: the item may
    // carry the server's checksum of an earlier version, or, in an encrypted folder, that of the
    // plaintext, which must never reach the server.
    const QByteArray checksumType = propagator()->account()->capabilities().preferredUploadChecksumType();
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(checksumType);
    connect(computeChecksum, &ComputeChecksum::done, this,
        &PropagateUploadFileCommon::slotComputeTransmissionChecksum);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    // Reads through the open descriptor, not by name, so the checksum covers the same file the
    // request sends even if the name has come to mean another one.
    computeChecksum->start(
        _fileToUpload._source->descriptor(), qint64(_fileToUpload._source->opened().st_size));
}

// Decides whether the file has to be read a second time. The content checksum goes into the item
// in either case; the one passed to slotStartUpload() accompanies the transfer.
void PropagateUploadFileCommon::slotComputeTransmissionChecksum(
    const QByteArray &contentChecksumType, const QByteArray &contentChecksum)
{
    _item->_checksumHeader = makeChecksumHeader(contentChecksumType, contentChecksum);
    const auto capabilities = propagator()->account()->capabilities();
    const QList<QByteArray> supported = capabilities.supportedChecksumTypes();
    // With upload checksums switched off the type is empty and cannot match a content type, but
    // the list of supported types below can still do so.
    const QByteArray transmissionType =
        uploadChecksumEnabled() ? capabilities.uploadChecksumType() : QByteArray();
    // The same type over the same bytes: the content checksum is the transmission checksum.
    if (!contentChecksumType.isEmpty()
        && (sameChecksumType(transmissionType, contentChecksumType)
            || std::any_of(supported.cbegin(), supported.cend(),
                [&](const QByteArray &type) { return sameChecksumType(type, contentChecksumType); }))) {
        // With SHA1 for the content and MD5 and SHA1 in the supported list, this branch is taken
        // even if the upload type is MD5, which saves a second pass over a large file.
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }
    // Reached when the content checksum has no type, or one that is neither the upload type nor in
    // the supported list. The same descriptor is read again with the transmission type.
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(transmissionType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotStartUpload);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(
        _fileToUpload._source->descriptor(), qint64(_fileToUpload._source->opened().st_size));
}

// The last check before the transfer. It fixes the times, sizes and identity that later steps rely
// on, and puts the file off if it vanished, changed or is too fresh.
void PropagateUploadFileCommon::slotStartUpload(
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum)
{
    propagator()->_activeJobList.removeOne(this);
    _transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    // Without a content checksum the transmission checksum takes its place, so the item still
    // carries one where one was computed.
    if (_item->_checksumHeader.isEmpty())
        _item->_checksumHeader = _transmissionChecksumHeader;

    // Time and size from the open files: the file sent is the one opened, whatever stands under
    // its name by now.
    struct stat local;
    struct stat sent;
    // A link count of 0 means the file was deleted although the descriptor still reads it. This is
    // asked of the local file alone; for the file being sent it is enough that its state can be
    // read.
    if (!_localSource->now(&local) || local.st_nlink == 0 || !_fileToUpload._source->now(&sent)) {
        slotOnErrorStartFolderUnlock(
            SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(_fileToUpload._path));
        return;
    }
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModtimeText());
        return;
    }
    // The old time is kept aside because the next assignment overwrites it. Opened with time 1000
    // and now showing 1005, the file was written while the checksums ran: they may no longer match
    // its content, so the upload stops.
    const qint64 prevModtime = _item->_modtime;
    _item->_modtime = local.st_mtime;
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModtimeText());
        return;
    }
    if (prevModtime != _item->_modtime) {
        propagator()->_followUpSyncNeeded = true;
        slotOnErrorStartFolderUnlock(
            SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // The two sizes differ for an encrypted file. The sent size serves the request, the quota and
    // the comparison with the server's copy; the item's size is the plaintext's, which
    // localFileLetsTheUploadGoOn() compares with the open file.
    _fileToUpload._size = qint64(sent.st_size);
    _item->_size = qint64(local.st_size);
    // finalize() writes the journal record with this identity, taken from the open file and not
    // looked up by name.
    _item->_inode = _localSource->inode();
    _item->_device = _localSource->device();

    const qint64 ageMsec =
        Utility::qDateTimeFromTime_t(_item->_modtime).msecsTo(QDateTime::currentDateTimeUtc());
    // The age is negative for a time in the future. A file 5 seconds ahead has age -5000 and is
    // put off as possibly still being written. At 10 seconds ahead the age is -10000, below the
    // limit of -9999, so the file goes on as the product of a wrong clock.
    if (ageMsec >= -(futureModtimeToleranceMsec - 1) && ageMsec < minimumFileAgeForUpload.count()) {
        qCInfo(lcPropagateUpload) << "files with modtime in the future or too recent are not uploaded"
                                  << _item->_file << ageMsec;
        propagator()->_followUpSyncNeeded = true;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }
    doStartUpload();
}

void PropagateUploadFileCommon::slotOnErrorStartFolderUnlock(
    SyncFileItem::Status status, const QString &errorString)
{
    // done() releases the encrypted parent's lock first.
    done(status, errorString, ErrorCategory::GenericError);
}

// Builds the headers both upload jobs start from. It needs the values slotStartUpload() settled,
// above all _modtime, and the lock the helper holds on an encrypted parent.
QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    QMap<QByteArray, QByteArray> headers;
    headers["Content-Type"] = "application/octet-stream";
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    headers["X-HV-Mtime"] = QByteArray::number(qint64(_item->_modtime));
    // The variable is read as an integer: "1" switches the header on, while a word such as "true"
    // reads as 0 and leaves it off.
    if (qEnvironmentVariableIntValue("HALVANE_LAZYOPS") != 0)
        headers["HV-LazyOps"] = "true";

    // Creation is tested first because an item whose type changed may still carry the etag of what
    // stood there before. At most one of the two preconditions is sent.
    if (createsServerFile()) {
        // A server file that appeared under this name after discovery is not overwritten: the
        // server answers 412 and the next run makes the conflict.
        headers["If-None-Match"] = "*";
    } else if (!_item->_etag.isEmpty() && _item->_etag != "empty_etag") {
        // Only replace the version the run saw: a newer one on the server fails with 412.
        headers["If-Match"] = '"' + _item->_etag + '"';
    }

    addConflictHeaders(headers, propagator()->_journalDb->conflictRecord(_item->_file.toUtf8()), *_item);
    if (_uploadEncryptedHelper && !_uploadEncryptedHelper->folderToken().isEmpty())
        headers["e2e-token"] = _uploadEncryptedHelper->folderToken();
    return headers;
}

// An item with _deleteExisting counts as a creation because the old server entry was removed
// first. The answer steers the precondition in headers(), the status code assumed in
// lookWhetherStored() and the comparison with the old version in holdsThisUpload(), so these three
// have to agree.
bool PropagateUploadFileCommon::createsServerFile() const
{
    return _item->_instruction == REZOD_INSTRUCTION_NEW
        || _item->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE || _deleteExisting;
}

// True for a server file that exists already and is held by a token lock. New items and items of a
// changed type are left out, as the lock noted in the item cannot belong to the file about to be
// created.
bool PropagateUploadFileCommon::needsLockToken() const
{
    return _item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        && _item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock
        && _item->_instruction != REZOD_INSTRUCTION_NEW
        && _item->_instruction != REZOD_INSTRUCTION_TYPE_CHANGE;
}

// The If header ties a token to a resource by its URL, so the URL is built from the name being
// uploaded to. For an encrypted file that is the random server name, not the local one.
QByteArray PropagateUploadFileCommon::lockTokenIfHeader() const
{
    const QUrl fileUrl = Utility::concatUrlPath(
        propagator()->account()->davUrl(), propagator()->fullRemotePath(_fileToUpload._file));
    return lockTokenHeader(*_item, fileUrl);
}

void PropagateUploadFileCommon::startPollJob(const QString &path)
{
    auto *job = new PollJob(
        propagator()->account(), path, _item, propagator()->_journalDb, propagator()->localPath(), this);
    connect(job, &PollJob::finishedSignal, this, &PropagateUploadFileCommon::slotPollFinished);
    SyncJournalDb::PollInfo info;
    info.file = _item->_file;
    info.url = path;
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    info.modtime = _item->_modtime;
    info.fileSize = _item->_size;
    // Stored and committed before the job starts, so the poll address is not lost if the client
    // stops while the server is still working.
    propagator()->_journalDb->setPollInfo(info);
    propagator()->_journalDb->commit(QStringLiteral("add poll info"));
    propagator()->_activeJobList.append(this);
    job->start();
}

// The poll job was given _item and leaves its outcome there, so the status is read from the item
// and not from a reply.
void PropagateUploadFileCommon::slotPollFinished()
{
    propagator()->_activeJobList.removeOne(this);
    if (_item->_status == SyncFileItem::Success)
        finalize();
    else
        done(_item->_status, _item->_errorString, ErrorCategory::GenericError);
}

void PropagateUploadFileCommon::finalize()
{
    auto &quotas = propagator()->_folderQuotaGuesses;
    const auto quota = quotas.find(quotaFolder(_fileToUpload._file));
    // The guess shrinks by the bytes just stored: from 999, an upload of 400 leaves 599. A folder
    // without a guess gets none, as a success does not tell how much room is left.
    if (quota != quotas.end())
        *quota -= _fileToUpload._size;

    // The record names the file sent, whatever stands at its name by now.
    const auto result = propagator()->updateMetadata(*_item, Vfs::DatabaseMetadata, RecordInode::FromItem);
    // When the record could not be written, the steps below do not run, so the upload info stays
    // and no success is reported.
    if (!metadataUpdateSucceeded(result, _item->_file))
        return;

    if (_item->_instruction == REZOD_INSTRUCTION_NEW
        || _item->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE) {
        auto vfs = propagator()->syncOptions()._vfs;
        // The content of a file just uploaded is present on this machine, which does not fit an
        // online-only pin. A failure to change the pin is logged and does not undo the upload.
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified))
            qCWarning(lcPropagateUpload) << "Could not set pin state of" << _item->_file << "to unspecified";
    }

    // Storing an empty UploadInfo clears what was kept for resuming; a later change of the file
    // then begins a fresh transfer.
    propagator()->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    propagator()->commitJournalGrouped(QStringLiteral("upload file done"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// Counts failures that may mean a partly sent upload cannot be continued. The count lives in the
// journal's upload info and so lasts from one run to the next. Other status codes leave it alone.
void PropagateUploadFileCommon::checkResettingErrors()
{
    const int status = _item->_httpErrorCode;
    if (status != 412
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(
            status)) {
        return;
    }
    auto uploadInfo = propagator()->uploadInfo(_item->_file);
    const int previousCount = uploadInfo.errorCount;
    uploadInfo.errorCount += 1;
    // The test uses the count from before this failure. Three failures raise it to 1, 2 and 3; the
    // fourth finds 3 and drops the stored state, so the next try starts from the beginning.
    if (previousCount >= 3) {
        qCInfo(lcPropagateUpload) << "Reset transfer of" << _item->_file << "due to repeated error" << status;
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcPropagateUpload) << "Error count for maybe-reset error" << status << "on file"
                                  << _item->_file << "is" << uploadInfo.errorCount;
    }
    propagator()->setUploadInfo(_item->_file, uploadInfo);
    propagator()->_journalDb->commit(QStringLiteral("Upload info"));
}

// Returns true when the server has finished the file and the caller may go on with the reply. On
// false the item has been ended or handed to a poll job, and the caller has nothing left to do.
bool PropagateUploadFileCommon::takeFinalReply(AbstractNetworkJob *job)
{
    // Has to come first: the error handling and the test for 202 below read the status from _item.
    storeReplyInfo(*job);
    QNetworkReply *reply = job->reply();
    if (reply->error() != QNetworkReply::NoError) {
        commonErrorHandling(job);
        const auto exception = getExceptionFromReply(reply);
        _item->_errorExceptionName = QString::fromUtf8(exception.first);
        _item->_errorExceptionMessage = QString::fromUtf8(exception.second);
        return false;
    }

    if (_item->_httpErrorCode == 202) {
        const QString path = QString::fromUtf8(reply->rawHeader("HV-JobStatus-Location"));
        if (path.isEmpty()) {
            done(SyncFileItem::NormalError, tr("Poll URL missing"), ErrorCategory::GenericError);
            return false;
        }
        _finished = true;
        startPollJob(path);
        return false;
    }
    return true;
}

// Called with a refusal that may be the echo of an upload that worked. The check asks for the
// server's properties and holdsThisUpload() judges them; then the item is finished as a success or
// the refusal is handled as usual. The refusal is captured by value, because the job it came from
// may be gone by then.
void PropagateUploadFileCommon::lookWhetherStored(const RequestFailure &refusal, const QUrl &source)
{
    // Qt sends a request again by itself when its connection closes before any of the answer
    // came: the server may have stored the file on the first try.
    const AccountPtr account = propagator()->account();
    const QList<QByteArray> properties{
        "resourcetype", "getcontentlength", "getlastmodified", "getetag", QByteArray(hvNamespaceC) + ":id"};
    // Only the checksum this upload sent tells its bytes from another writer's: without one, or
    // at a server that keeps none, the refusal stands and the next run compares the contents.
    auto *check = new ResentRequestCheckJob(
        account, ResentRequestCheckJob::davUrl(account, propagator()->fullRemotePath(_fileToUpload._file)),
        properties, _transmissionChecksumHeader,
        [this](const QVariantMap &values) { return holdsThisUpload(values); }, source, this);
    _storedCheck = check;
    // The check's requests join _jobs like those of the upload, so an abort reaches them too.
    connect(check, &ResentRequestCheckJob::requestStarted, this, [this](AbstractNetworkJob *job) {
        _jobs.append(job);
        connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    });
    connect(
        check, &ResentRequestCheckJob::finished, this, [this, refusal](bool done, const QVariantMap &values) {
            propagator()->_activeJobList.removeOne(this);
            if (!done) {
                commonErrorHandling(refusal);
                _item->_errorExceptionName.clear();
                _item->_errorExceptionMessage.clear();
                return;
            }
            qCInfo(lcPropagateUpload)
                << "The server holds" << _item->_file << "as this upload made it: an earlier try stored it";
            // The answer the lost one would have been.
            _item->_httpErrorCode = createsServerFile() ? 201 : 204;
            _item->_fileId = values.value(QStringLiteral("id")).toString().toUtf8();
            // Has to run before the new etag is set: it compares the journal's etag with the one
            // this run saw. Afterwards the two would differ merely because of this upload.
            takeLockStateOfChangedRecord();
            _item->_etag =
                Utility::normalizeEtag(values.value(QStringLiteral("getetag")).toString().toUtf8());
            finalize();
        });
    propagator()->_activeJobList.append(this);
    check->start();
}

// Says whether the server's file can be this upload's result. Size and modification time must both
// match what was sent; for a file that existed before, id and etag are compared too.
bool PropagateUploadFileCommon::holdsThisUpload(const QVariantMap &values) const
{
    // A property the server did not send reads as empty text and so fails the tests for size,
    // time, id or etag below.
    const auto text = [&values](const char *name) { return values.value(QLatin1String(name)).toString(); };
    if (text("resourcetype").contains(QLatin1String("collection")))
        return false;
    bool sizeKnown = false;
    const qint64 size = text("getcontentlength").toLongLong(&sizeKnown);
    const auto modtime = Utility::parseHttpDate(text("getlastmodified"));
    if (!sizeKnown || size != _fileToUpload._size || !modtime || *modtime != qint64(_item->_modtime))
        return false;
    const QByteArray id = text("id").toUtf8();
    const QByteArray etag = Utility::normalizeEtag(text("getetag").toUtf8());
    // finalize() records both values, so a file that lacks one of them cannot be accepted as
    // stored.
    if (id.isEmpty() || etag.isEmpty())
        return false;
    // A new version keeps the file's id and has an ETag of its own: the version the upload
    // replaced, still there, has the same size and time when only the content changed.
    if (!createsServerFile()) {
        if (!_item->_fileId.isEmpty() && id != _item->_fileId)
            return false;
        // If the item knew etag "a1" and the server still shows "a1", the old version is in place
        // and the upload did not arrive. With "b2" and the same id it is a new version.
        if (!_item->_etag.isEmpty() && etag == Utility::normalizeEtag(_item->_etag))
            return false;
    }
    return true;
}

// The check's requests are in _jobs beside those of the upload; their parent object tells them
// apart.
bool PropagateUploadFileCommon::isPartOfTheStoredCheck(AbstractNetworkJob *job) const
{
    return _storedCheck && job->parent() == _storedCheck;
}

// Called between requests with lastRequest false, and with true once no more content is to follow.
// In the first case a vanished or changed file aborts the item and the caller must stop on false.
// In the second the upload is completed and a further sync is requested to pick up the change.
bool PropagateUploadFileCommon::localFileLetsTheUploadGoOn(bool lastRequest)
{
    // The open file: removed when its last name is gone, changed when its size or time moved.
    struct stat info;
    if (!_localSource || !_localSource->now(&info) || info.st_nlink == 0) {
        if (!lastRequest) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return false;
        }
        propagator()->_followUpSyncNeeded = true;
        return true;
    }
    // Compared with the item's size, which is the plaintext's, because _localSource is the plain
    // file. The size of the ciphertext would differ without any change.
    const bool sizeChanged = qint64(info.st_size) != _item->_size && info.st_mtime > 0;
    const bool timeChanged = info.st_mtime > 0 && _item->_modtime > 0 && info.st_mtime != _item->_modtime;
    if (sizeChanged || timeChanged) {
        qCInfo(lcPropagateUpload) << _item->_file << "changed during the upload: size" << _item->_size
                                  << "<->" << qint64(info.st_size) << ", mtime" << _item->_modtime << "<->"
                                  << qint64(info.st_mtime);
        propagator()->_followUpSyncNeeded = true;
        if (!lastRequest) {
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return false;
        }
    }
    return true;
}

// If the journal's record has moved on from the etag this item carries, its lock state is the
// fresher one and replaces the item's.
void PropagateUploadFileCommon::takeLockStateOfChangedRecord()
{
    SyncJournalFileRecord record;
    if (propagator()->_journalDb->getFileRecord(_item->destination(), &record) && record.isValid()
        && record._etag != _item->_etag) {
        _item->updateLockStateFromDbRecord(record);
    }
}

// Copies what the error handling needs out of the job, so that lookWhetherStored() can use it
// after the job has ended. The body has to be read before the exception, which is parsed from it.
// A job without a reply counts as an unknown network error.
PropagateUploadFileCommon::RequestFailure PropagateUploadFileCommon::failureOf(AbstractNetworkJob *job)
{
    RequestFailure failure;
    QNetworkReply *reply = job->reply();
    failure.error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    failure.errorString = job->errorStringParsingBody(&failure.body);
    failure.bodyException = job->errorStringParsingBodyException(failure.body);
    return failure;
}

void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *job)
{
    commonErrorHandling(failureOf(job));
}

// Turns a failed request into the item's final status. Journal and item are put right first and
// abortWithError() comes last, because it ends the job.
void PropagateUploadFileCommon::commonErrorHandling(const RequestFailure &failure)
{
    const QByteArray &replyContent = failure.body;
    QString errorString = failure.errorString;
    qCWarning(lcPropagateUpload) << replyContent;

    const int status = _item->_httpErrorCode;
    if (status == 412 || status == 423) {
        // A lock token the server no longer knows is dropped, so the next run does not send it.
        SyncJournalFileRecord record;
        if (propagator()->_journalDb->getFileRecord(_item->_file.toUtf8(), &record) && record.isValid()
            && !record._lockInfo._lockToken.isEmpty()) {
            record._lockInfo._lockToken.clear();
            record._lockInfo._locked = false;
            if (!propagator()->_journalDb->setFileRecord(record))
                qCWarning(lcPropagateUpload) << "Failed to clear stale lock token for" << _item->_file;
        }
        _item->_lockToken.clear();
        _item->_locked = SyncFileItemEnums::LockStatus::UnlockedItem;
        propagator()->_followUpSyncNeeded = true;
        // A 412 shows that the server's file is not the version the journal knows, so its path is
        // marked to be looked at again. A 423 speaks of a lock and needs no new listing.
        if (status == 412)
            propagator()->_journalDb->schedulePathForRemoteDiscovery(_item->_file.toUtf8());
    }

    checkResettingErrors();

    SyncFileItem::Status itemStatus =
        classifyError(failure.error, status, &propagator()->_followUpSyncNeeded, replyContent);

    // The literal holds one backslash, so the name must end in a class called exactly InvalidPath
    // within some namespace; "Some\InvalidPath" matches, "NotInvalidPath" does not.
    if (status == 400 && failure.bodyException.endsWith(QStringLiteral("\\InvalidPath"))) {
        errorString = tr("Unable to upload an item with invalid characters");
        itemStatus = SyncFileItem::FileNameInvalidOnServer;
    }
    if (status == 507) {
        // Later uploads into this folder that are at least as big fail at once in this run.
        auto &quotas = propagator()->_folderQuotaGuesses;
        const QString folder = quotaFolder(_fileToUpload._file);
        // The refused size itself did not fit, so the guess is one byte less: 1000 refused gives
        // 999. A smaller guess already stored stays, since a larger refusal adds nothing to it.
        const qint64 guess = _fileToUpload._size - 1;
        if (!quotas.contains(folder) || quotas.value(folder) > guess)
            quotas.insert(folder, guess);
        emit propagator()->insufficientRemoteStorage();
        itemStatus = SyncFileItem::DetailError;
        errorString = tr("Upload of %1 exceeds the quota for the folder")
                          .arg(Utility::octetsToString(_fileToUpload._size));
    }
    abortWithError(itemStatus, errorString);
}

void PropagateUploadFileCommon::abortWithError(SyncFileItem::Status status, const QString &error)
{
    // The first error wins. Requests cut off by an abort fail as well, and without this test each
    // of them could report the item again.
    if (_aborting)
        return;
    abort(Synchronous);
    const ErrorCategory category =
        _item->_httpErrorCode == 507 ? ErrorCategory::InsufficientRemoteStorage : ErrorCategory::GenericError;
    done(status, error, category);
}

// Gives the last request time in proportion to the file, as the server may have to process all of
// it before answering. For 5 GB that is 15 minutes; 20 GB would need an hour and gets just under
// 30 minutes. For 100 MB the result is 18 seconds, so a longer timeout already set is kept, up to
// the cap.
void PropagateUploadFileCommon::adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize)
{
    const double scaled = timeoutMsecPerGigabyte * double(fileSize) / 1e9;
    const qint64 wanted = qMin<qint64>(qint64(std::round(scaled)), maxLastJobTimeoutMsec - 1);
    const qint64 current = job->timeoutMsec();
    job->setTimeout(wanted < current ? qMin(current, maxLastJobTimeoutMsec) : wanted);
}

void PropagateUploadFileCommon::abortNetworkJobs(
    PropagatorJob::AbortType abortType, const std::function<bool(AbstractNetworkJob *)> &mayAbortJob)
{
    if (_aborting)
        return;
    _aborting = true;

    // Shared with the handlers below, which run after this method may have returned.
    auto runningCount = std::make_shared<int>(0);
    for (AbstractNetworkJob *job : std::as_const(_jobs)) {
        QNetworkReply *reply = job->reply();
        if (!reply || !reply->isRunning())
            continue;
        // Counted before mayAbortJob() is asked. A request that has to run to its end keeps the
        // count above zero, which holds back abortFinished.
        ++*runningCount;
        if (!mayAbortJob(job))
            continue;
        if (abortType == Asynchronous) {
            // Connected before abort() is called, because aborting is what makes the reply finish.
            connect(reply, &QNetworkReply::finished, this, [this, runningCount] {
                if (--*runningCount == 0)
                    emit abortFinished();
            });
        }
        reply->abort();
    }
    if (abortType == Asynchronous && *runningCount == 0)
        emit abortFinished();
}

// By the time destroyed is emitted the derived parts of the job no longer exist, so the pointer is
// compared and not used for a call.
void PropagateUploadFileCommon::slotJobDestroyed(QObject *job)
{
    _jobs.erase(std::remove_if(_jobs.begin(), _jobs.end(), [job](AbstractNetworkJob *j) { return j == job; }),
        _jobs.end());
}

// Runs twice for an item whose encrypted parent is locked. The first pass starts the unlock and
// returns; the handler for folderUnlocked calls again with the final status, and that pass reports
// it. Other items go straight to the end.
void PropagateUploadFileCommon::done(
    SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    if (_uploadEncryptedHelper && _uploadEncryptedHelper->isFolderLocked() && !_unlockingBeforeDone) {
        // Also set for the case that the unlock fails and the folder still counts as locked: the
        // call from the handler then passes the test above instead of trying to unlock again.
        _unlockingBeforeDone = true;
        propagator()->_activeJobList.removeAll(this);
        // Without its content the stored entry names a version nobody can read: undo it.
        const bool rollback = status != SyncFileItem::Success;
        // The connection is made before the unlock starts, so its answer cannot be missed, and it
        // serves a single answer.
        connect(
            _uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
            [this, status, errorString, category](const QByteArray &, int httpStatus) {
                if (httpStatus == 200) {
                    done(status, errorString, category);
                    return;
                }
                qCWarning(lcPropagateUpload)
                    << "Unlocking the encrypted folder of" << _item->_file << "failed with" << httpStatus;
                // The lock still held is given back with an abort later, which undoes the stored
                // entry: recorded as synced, a new file would then be taken for deleted on the
                // server.
                if (status == SyncFileItem::Success) {
                    if (_item->_instruction == REZOD_INSTRUCTION_NEW)
                        propagator()->_journalDb->deleteFileRecord(_item->_file);
                    done(SyncFileItem::NormalError,
                        tr("The encrypted folder could not be unlocked after %1 was uploaded; it is "
                           "uploaded again.")
                            .arg(_item->_file),
                        ErrorCategory::GenericError);
                    return;
                }
                done(status, errorString, category);
            },
            Qt::SingleShotConnection);
        _uploadEncryptedHelper->unlockFolder(rollback);
        return;
    }
    // The real end, reached with no lock to release or after the attempt to release it.
    _finished = true;
    propagator()->_activeJobList.removeAll(this);
    PropagateItemJob::done(status, errorString, category);
}

} // namespace HVC
