// The download job after its request: checksum validation (with a server-side recalculation),
// the content checksum the journal keeps, the identical-content shortcut, and the move of the
// temporary file over the local file with permissions, group, lock state and conflict copies.
#include "propagatedownloadfile.h"

#include "account.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "halvanepropagator.h"
#include "networkjobs.h"
#include "propagatedownloadencrypted.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDir>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownload)

namespace {
    // A replaced file's permission bits and group go to its successor, the open temporary file;
    // the owner stays the process's. old is the local file's own lstat, taken through no link, as a
    // link swapped in for it would lend its target's bits.
    void takeModeAndGroup(int file, const struct stat &old, const QByteArray &existing)
    {
        if (!S_ISREG(old.st_mode))
            return;
        struct stat current;
        if (::fstat(file, &current) != 0 || !S_ISREG(current.st_mode))
            return;
        if ((current.st_mode & 0777) != (old.st_mode & 0777) && ::fchmod(file, old.st_mode & 0777) != 0)
            qCWarning(lcPropagateDownload) << "could not give the download the mode of" << existing << errno;
        if (current.st_gid != old.st_gid && ::fchown(file, uid_t(-1), old.st_gid) != 0) {
            qCWarning(lcPropagateDownload) << QStringLiteral(
                "preserveGroupOwnership: chown error %1: setting group %2 failed on file %3")
                                                  .arg(errno)
                                                  .arg(old.st_gid)
                                                  .arg(QFile::decodeName(existing));
        }
    }

    // A descriptor closed with its scope.
    struct OpenFile
    {
        explicit OpenFile(int fd)
            : fd(fd)
        {
        }
        ~OpenFile()
        {
            if (fd >= 0)
                ::close(fd);
        }
        OpenFile(const OpenFile &) = delete;
        OpenFile &operator=(const OpenFile &) = delete;
        int fd;
    };
}

int PropagateDownloadFile::openWrittenTemporaryFile(
    const FileSystem::FolderBelow &folder, const QByteArray &tmpName) const
{
    const int fd = folder.openEntry(tmpName, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat info;
    if (fd < 0)
        return -1;
    // A resumed download that was already complete was never opened here; a decrypted one was
    // written by the decryption into a file of its own making.
    const quint64 inode =
        _downloadEncryptedHelper ? _downloadEncryptedHelper->plaintextInode() : _tmpFile.openedInode();
    const quint64 device =
        _downloadEncryptedHelper ? _downloadEncryptedHelper->plaintextDevice() : _tmpFile.openedDevice();
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
        || (inode != 0 && (quint64(info.st_ino) != inode || quint64(info.st_dev) != device))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int PropagateDownloadFile::openTemporaryFileForReading(qint64 *size, QString *folderError) const
{
    const QByteArray tmpRelative = belowRoot(_tmpFile.fileName());
    FileSystem::FolderBelow folder;
    if (!folder.open(propagator()->localPath(), FileSystem::FolderBelow::folderOf(tmpRelative), folderError))
        return -1;
    const int fd = openWrittenTemporaryFile(folder, tmpRelative);
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0) {
        *size = qint64(info.st_size);
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

void PropagateDownloadFile::temporaryFileReplaced(const QString &folderError)
{
    // Swapped since the body went in: whatever stands there now does not take the file's place.
    qCWarning(lcPropagateDownload) << "the temporary file" << _tmpFile.fileName()
                                   << "was replaced after the download" << folderError;
    propagator()->_followUpSyncNeeded = true;
    removeDownloadInfo();
    done(SyncFileItem::SoftError,
        folderError.isEmpty() ? tr("The downloaded file was replaced before it could be moved into place.")
                              : folderError,
        ErrorCategory::GenericError);
}

void PropagateDownloadFile::transmissionChecksumValidated(
    const QByteArray &checksumType, const QByteArray &checksum)
{
    const QByteArray preferred = propagator()->account()->capabilities().preferredUploadChecksumType();
    if (preferred.isEmpty() || sameChecksumType(checksumType, preferred)) {
        contentChecksumComputed(checksumType, checksum);
        return;
    }
    // Hashed on its way into the file: not read back.
    if (!_writtenContentChecksum.isEmpty()) {
        contentChecksumComputed(canonicalChecksumType(preferred), _writtenContentChecksum);
        return;
    }
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(preferred);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::contentChecksumComputed);
    qint64 size = 0;
    QString folderError;
    const int fd = openTemporaryFileForReading(&size, &folderError);
    if (fd < 0) {
        computeChecksum->deleteLater();
        temporaryFileReplaced(folderError);
        return;
    }
    computeChecksum->start(fd, size);
    ::close(fd);
}

void PropagateDownloadFile::slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
    const QByteArray &calculatedChecksum, ValidateChecksumHeader::FailureReason reason)
{
    if (reason != ValidateChecksumHeader::ChecksumMismatch
        || !propagator()->account()->isChecksumRecalculateRequestSupported()) {
        checksumValidateFailedAbortDownload(errMsg);
        return;
    }
    // The server's stored checksum may be stale: let it recalculate before giving up.
    const QByteArray calculatedHeader = calculatedChecksumType + ':' + calculatedChecksum;
    auto *job = new SimpleFileJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
    connect(
        job, &SimpleFileJob::finishedSignal, this, [this, calculatedHeader, errMsg](QNetworkReply *reply) {
            processChecksumRecalculate(reply, calculatedHeader, errMsg);
        });
    qCWarning(lcPropagateDownload) << "Checksum validation has failed for file:" << _tmpFile.fileName()
                                   << " Requesting checksum recalculation on the server...";
    QNetworkRequest request;
    request.setRawHeader("X-Recalculate-Hash", calculatedChecksumType);
    job->startRequest("PATCH", request);
}

void PropagateDownloadFile::processChecksumRecalculate(
    QNetworkReply *reply, const QByteArray &originalChecksumHeader, const QString &errorMessage)
{
    const QString url = reply->url().toString(QUrl::RemoveUserInfo);
    if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcPropagateDownload)
            << "Checksum recalculation has failed for file:" << url
            << " Recalculation request has finished with error:" << reply->errorString();
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    const QByteArray received = reply->rawHeader("HV-Checksum");
    QByteArray type, checksum;
    // The server may write the same value in its own form; the journal keeps ours.
    if (checksumHeadersEqual(received, originalChecksumHeader)
        && parseChecksumHeader(originalChecksumHeader, &type, &checksum)) {
        transmissionChecksumValidated(type, checksum);
        return;
    }
    qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << url << " "
                                    << "HV-Checksum"
                                    << " received is:" << received;
    checksumValidateFailedAbortDownload(errorMessage);
}

void PropagateDownloadFile::checksumValidateFailedAbortDownload(const QString &errMsg)
{
    // The bytes are wrong: none of them may be resumed from.
    removeTemporaryFile();
    propagator()->_followUpSyncNeeded = true;
    done(SyncFileItem::SoftError, errMsg, ErrorCategory::GenericError);
}

void PropagateDownloadFile::contentChecksumComputed(
    const QByteArray &checksumType, const QByteArray &checksum)
{
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);

    // A new server version whose content equals the local file: no need to replace it. The
    // file's folder is resolved once for the look here and the finalisation that follows; its
    // failure is told there.
    const QByteArray relative = QFile::encodeName(_item->_file);
    FileSystem::FolderBelow folder;
    folder.open(propagator()->localPath(), FileSystem::FolderBelow::folderOf(relative));
    SyncJournalFileRecord record;
    if (_item->_instruction != REZOD_INSTRUCTION_CONFLICT && folder.isOpen()
        && propagator()->_journalDb->getFileRecord(_item->_file.toUtf8(), &record) && record.isValid()
        && record._modtime == _item->_modtime && record._etag != _item->_etag
        && _item->_type == ItemTypeFile) {
        // Only the file discovery saw (where it did not look, the one the record names), read
        // beneath the root: another one put at the name since, a hard link to a file outside the
        // folder too, is not taken for it.
        const bool seen = _item->_inode != 0;
        FileSystem::FileBelow local;
        if (local.open(propagator()->localPath(), relative, seen ? _item->_device : 0,
                seen ? _item->_inode : record._inode)
            && local.readable() >= 0) {
            _shortcutDevice = local.device();
            _shortcutInode = local.inode();
            auto *computeChecksum = new ComputeChecksum(this);
            computeChecksum->setChecksumType(checksumType);
            connect(computeChecksum, &ComputeChecksum::done, this,
                &PropagateDownloadFile::localFileContentChecksumComputed);
            computeChecksum->start(local.readable(), qint64(local.info().st_size));
            return;
        }
    }
    finalizeDownload(folder);
}

void PropagateDownloadFile::localFileContentChecksumComputed(
    const QByteArray &checksumType, const QByteArray &checksum)
{
    if (checksumHeadersEqual(makeChecksumHeader(checksumType, checksum), _item->_checksumHeader)) {
        // Its record, time and write bits go only to the file whose bytes were read.
        FileSystem::FileBelow local;
        QString error;
        if (local.open(propagator()->localPath(), QFile::encodeName(_item->_file), _shortcutDevice,
                _shortcutInode, &error)) {
            qCDebug(lcPropagateDownload) << "local file already holds the server's content" << _item->_file;
            removeTemporaryFile();
            propagator()->_activeJobList.removeOne(this);
            _item->_inode = local.inode();
            _item->_device = local.device();
            updateMetadata(false, nullptr, RecordInode::FromItem, &local);
            return;
        }
        qCInfo(lcPropagateDownload) << "not taking" << _item->_file << "as already right:" << error;
    }
    finalizeDownload();
}

void PropagateDownloadFile::finalizeDownload()
{
    FileSystem::FolderBelow folder;
    finalizeDownload(folder);
}

void PropagateDownloadFile::finalizeDownload(FileSystem::FolderBelow &folder)
{
    if (_downloadEncryptedHelper) {
        _tmpFile.close();
        // Still active while the worker decrypts: the run neither ends nor starts a next job.
        connect(
            _downloadEncryptedHelper, &PropagateDownloadEncrypted::decrypted, this,
            [this](bool ok) {
                propagator()->_activeJobList.removeOne(this);
                if (!ok) {
                    removeTemporaryFile();
                    done(SyncFileItem::NormalError, _downloadEncryptedHelper->errorString(),
                        ErrorCategory::GenericError);
                    return;
                }
                _tmpFile.setFileName(_downloadEncryptedHelper->plaintextFile());
                // The record keeps the size on disk, not the ciphertext's.
                _item->_size = qMax(temporaryFileSize(), qint64(0));
                downloadFinished();
            },
            Qt::SingleShotConnection);
        _downloadEncryptedHelper->decryptFile(_tmpFile.fileName());
        return;
    }
    propagator()->_activeJobList.removeOne(this);
    downloadFinished(folder);
}

void PropagateDownloadFile::downloadFinished()
{
    FileSystem::FolderBelow folder;
    downloadFinished(folder);
}

void PropagateDownloadFile::downloadFinished(FileSystem::FolderBelow &folder)
{
    ASSERT(!_tmpFile.isOpen());
    const QString root = propagator()->localPath();
    const QString fn = propagator()->fullLocalPath(_item->_file);
    const QByteArray relative = QFile::encodeName(_item->_file);
    const QString tmpName = _tmpFile.fileName();
    const QByteArray tmpRelative = belowRoot(tmpName);
    // The file's folder, resolved once for every step that follows (unless the caller did in
    // this act). It may have been swapped for a link while the body came: then nothing more is
    // done through it, the temporary file included. A swap after the resolution leaves the held
    // folder where it is.
    QString folderError;
    if (!folder.isOpen() && !folder.open(root, FileSystem::FolderBelow::folderOf(relative), &folderError)
        && (errno == ELOOP || errno == ENOTDIR)) {
        qCWarning(lcPropagateDownload)
            << "Not moving the download of" << _item->_file << "into place:" << folderError;
        done(SyncFileItem::SoftError, folderError, ErrorCategory::GenericError);
        return;
    }
    const OpenFile tmp(folder.isOpen() ? openWrittenTemporaryFile(folder, tmpRelative) : -1);
    if (tmp.fd < 0)
        return temporaryFileReplaced();

    const auto invalidTime = [this] {
        removeTemporaryFile();
        done(SyncFileItem::NormalError,
            tr("File %1 has invalid modified time reported by server. Do not save it.")
                .arg(QDir::toNativeSeparators(_item->_file)),
            ErrorCategory::GenericError);
    };
    if (_item->_modtime <= 0)
        return invalidTime();
    const struct timespec times[2] = {{time_t(_item->_modtime), 0}, {time_t(_item->_modtime), 0}};
    if (::futimens(tmp.fd, times) != 0)
        qCWarning(lcPropagateDownload) << "Error setting mtime for" << tmpName << "errno:" << errno;
    struct stat written;
    _item->_modtime = ::fstat(tmp.fd, &written) == 0 ? qint64(written.st_mtime) : 0;
    if (_item->_modtime <= 0)
        return invalidTime();

    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = REZOD_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
    }

    struct stat previous = {};
    const bool previousEntryExists = folder.stat(relative, &previous);
    bool previousFileExists =
        previousEntryExists && _item->_instruction != REZOD_INSTRUCTION_CASE_CLASH_CONFLICT;
    if (previousFileExists) {
        takeModeAndGroup(tmp.fd, previous, relative);

        const auto converted =
            propagator()->syncOptions()._vfs->convertToPlaceholder(tmpName, *_item, fn, Vfs::AllMetadata);
        if (!converted) {
            done(SyncFileItem::NormalError, converted.error(), ErrorCategory::GenericError);
            return;
        }
    }

    // Before the move a token lock of the user still counts as a lock.
    applyLocalWritePermission(tmpRelative, false, &folder);

    // The local file compared is the one the conflict copy takes, in the held folder.
    const bool isCaseClash = _item->_instruction == REZOD_INSTRUCTION_CASE_CLASH_CONFLICT;
    struct stat compared = previous;
    const bool isConflict = isCaseClash
        || (_item->_instruction == REZOD_INSTRUCTION_CONFLICT
            && ((previousEntryExists && S_ISDIR(previous.st_mode))
                || !FileSystem::fileEqualsBelow(folder, relative, tmpRelative, &compared)));
    if (isConflict) {
        if (isCaseClash) {
            qCInfo(lcPropagateDownload) << "downloading case clashed file" << _item->_file;
            struct stat temporary;
            const auto caseClashError = ::fstat(tmp.fd, &temporary) == 0
                ? propagator()->createCaseClashConflict(_item, tmpName, &folder, &temporary)
                : Optional<QString>(qt_error_string(errno));
            if (caseClashError) {
                done(SyncFileItem::SoftError, *caseClashError, ErrorCategory::GenericError);
            } else {
                done(SyncFileItem::FileNameClash,
                    tr("File %1 downloaded but it resulted in a local file name clash!")
                        .arg(QDir::toNativeSeparators(_item->_file)),
                    ErrorCategory::GenericError);
            }
            return;
        }
        // The copy takes only the file discovery saw: another at its name now was saved since,
        // or came with a folder exchanged for this one, and stays for the next run to judge.
        if (_item->_inode != 0 && previousEntryExists && !S_ISDIR(compared.st_mode)
            && (quint64(compared.st_ino) != _item->_inode
                || (_item->_device != 0 && quint64(compared.st_dev) != _item->_device))) {
            propagator()->_followUpSyncNeeded = true;
            done(
                SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
            return;
        }
        QString error;
        if (!propagator()->createConflict(_item, _ownerComposite, &error, &folder, &compared)) {
            // The local file stays as it is; the download is on the server still and comes
            // again with the next run, so it does not stay in the folder.
            removeTemporaryFile();
            removeDownloadInfo();
            done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
            return;
        }
        previousFileExists = false;
    }

    auto vfs = propagator()->syncOptions()._vfs;
    if (previousFileExists
        && (_item->_type != ItemTypeVirtualFileDownload || vfs->mode() == Vfs::WindowsCfApi)
        && !FileSystem::verifyFileUnchangedBelow(
            folder, relative, _item->_previousSize, _item->_previousModtime)) {
        // The user edited the file meanwhile: keep the edit, and the download for the next run.
        propagator()->_followUpSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }

    QString error;
    emit propagator()->touchedFile(fn);
    // After a conflict copy, or where nothing stood at the look, the name is free: whatever stands
    // there by now was saved since, and stays; the download waits for the next run.
    const bool placed = isConflict || !previousEntryExists
        ? folder.rename(tmpRelative, relative, &error, FileSystem::RenameTarget::KeepExisting)
        : FileSystem::uncheckedRenameReplaceBelow(folder, tmpRelative, relative, &error);
    if (!placed) {
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(tmpName, fn);
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead))
            emit propagator()->seenLockedFile(fn);
        else
            propagator()->_followUpSyncNeeded = true;
        done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
        return;
    }
    FileSystem::setFileHidden(fn, false);
    restoreParentFolderPermissions();

    // The file in its place is the one still open: its size and inode are read from it, not
    // from whatever its name leads to by now.
    const bool writtenRead = ::fstat(tmp.fd, &written) == 0;
    _item->_size = writtenRead ? qint64(written.st_size) : 0;
    if (writtenRead)
        _item->_inode = quint64(written.st_ino);
    if (_conflictRecord.isValid())
        propagator()->_journalDb->setConflictRecord(_conflictRecord);

    if (vfs && vfs->mode() == Vfs::WithSuffix) {
        if (_item->_type == ItemTypeVirtualFileDownload) {
            const QString virtualFile = _item->_file + vfs->fileSuffix();
            const QString fsPath = propagator()->fullLocalPath(virtualFile);
            qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << fsPath;
            folder.removeFile(QFile::encodeName(virtualFile));
            if (!propagator()->_journalDb->deleteFileRecord(virtualFile)) {
                qCWarning(lcPropagateDownload) << "could not delete file from local DB" << virtualFile;
                done(SyncFileItem::NormalError,
                    tr("Could not delete file record %1 from local DB").arg(virtualFile),
                    ErrorCategory::GenericError);
                return;
            }
            const auto pin = propagator()->_journalDb->internalPinStates().rawForPath(virtualFile.toUtf8());
            if (pin && *pin != PinState::Inherited) {
                if (!vfs->setPinState(_item->_file, *pin))
                    qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file;
                if (!vfs->setPinState(virtualFile, PinState::Inherited))
                    qCWarning(lcPropagateDownload)
                        << "Could not set pin state of" << virtualFile << " to inherited";
            }
        }
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified))
            qCWarning(lcPropagateDownload)
                << "Could not set pin state of" << _item->_file << "to unspecified";
    }

    updateMetadata(isConflict, &folder, writtenRead ? RecordInode::FromItem : RecordInode::FromDisk);
}

} // namespace HVC
