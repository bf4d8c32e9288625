// The download job from its start to the end of the transfer: placeholders, dehydration, a
// folder in the way, the conflict that needs no download, the temporary file and its resume,
// free space, the request and every outcome of it, and the common completion step.
#include "propagatedownloadfile.h"

#include "propagatedownloadencrypted.h"

#include "account.h"
#include "bandwidthmanager.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "getfilejob.h"
#include "halvanepropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "transfererrors.h"
#include "utility.h"

#include <QDir>
#include <QRegularExpression>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC {

// Takes one file from the lookup of its parent's journal record to the validation of the
// downloaded bytes, or to an outcome that needs no transfer. start() first fetches the key of a
// file in an encrypted folder; startAfterIsEncryptedIsChecked() then tries the placeholder and
// matching-conflict outcomes before startDownload() opens the temporary file and sends the
// request. slotGetFinished() sorts the reply into a retry, an error or a body for
// validateChecksum(). The steps share the item, the temporary file, the resume offset and the
// pending download record, so each relies on what the step before it left there. Outcomes pass
// through done(), which also restores the parent folder's permissions.
Q_LOGGING_CATEGORY(lcPropagateDownload, "brevora.sync.propagator.download", QtInfoMsg)

namespace {
    // 1 + 242 + 2 + 8 = 253 bytes: within the 255-byte name limit of Linux file systems.
    constexpr qsizetype maxKeptNameBytes = 242;
    constexpr qint64 slowTransferWarningMsec = 5000;

    // User info, query and fragment can carry passwords or signed tokens, so they are cut before
    // an address reaches the log; scheme, host and path remain.
    QString urlForLog(const QString &url)
    {
        return QUrl(url).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    }

    // The function-local static is one hook for the whole process, built on first use. While it is
    // an empty function it tests false and startDownload() skips it.
    std::function<void()> &beforeTemporaryFileHook()
    {
        static std::function<void()> hook;
        return hook;
    }

    // A missing entry counts as plain: a fresh download creates it. One behind a link is none.
    bool isPlainFile(const QString &root, const QByteArray &relative)
    {
        // errno is read straight after the failed look. Only ENOENT passes as absent; any other
        // failure, such as a folder on the way that cannot be entered, makes the name unfit for
        // resuming.
        struct stat info;
        if (!FileSystem::statBelow(root, relative, &info))
            return errno == ENOENT;
        return S_ISREG(info.st_mode);
    }

    // Deletes the entry only while it is itself a link; a folder or device under the name stays.
    // The result is not checked, because startDownload() picks a new name afterwards in either
    // case.
    void removeLinkOrNothing(const QString &root, const QByteArray &relative)
    {
        struct stat info;
        if (FileSystem::statBelow(root, relative, &info) && S_ISLNK(info.st_mode))
            FileSystem::removeFileBelow(root, relative);
    }
} // namespace

// Builds a hidden sibling of the target, so that both lie in the same folder: "docs/a.txt" gives
// "docs/.a.txt.~" followed by up to eight hex digits. The length is measured on the encoded name,
// because the file system's limit counts bytes and not characters.
QString createDownloadTmpFileName(const QString &previous)
{
    const qsizetype slash = previous.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash < 0 ? QString() : previous.left(slash);
    QByteArray name = QFile::encodeName(previous.mid(slash + 1));
    if (name.size() > maxKeptNameBytes) {
        // Index 242 exists because the name is longer than that. If byte 242 is the second byte of
        // a two-byte character, the loop steps back to its lead byte at 241, and truncating to 241
        // bytes drops the character whole.
        qsizetype cut = maxKeptNameBytes;
        // Never inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
        while (cut > 0 && (uchar(name.at(cut)) & 0xC0) == 0x80)
            --cut;
        name.truncate(cut);
    }
    // The cast to uint keeps the number free of a minus sign and within eight lowercase hex
    // digits, the form isDownloadTemporaryName() accepts. Changing one without the other would
    // leave old temporaries unrecognised.
    const QString tmpName = QLatin1Char('.') + QFile::decodeName(name) + QStringLiteral(".~")
        + QString::number(uint(Utility::rand()), 16);
    return directory.isEmpty() ? tmpName : directory + QLatin1Char('/') + tmpName;
}

// Expects a bare name without its folder. ".a.txt.~1f" matches; "a.txt.~1f" lacks the leading dot,
// and ".a.txt.~" lacks the hex digits.
bool isDownloadTemporaryName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.~[0-9a-f]{1,8}$"));
    return pattern.match(name).hasMatch();
}

void removeDownloadTemporariesBelow(const QString &root, const QString &folder)
{
    // Through handles from the root: a folder swapped for a link meanwhile is never entered.
    FileSystem::RemovalHooks hooks;
    hooks.folders = FileSystem::RemovalHooks::Folders::Kept;
    // The entry arrives as a path, and only its last component is judged. Without a slash
    // lastIndexOf() gives -1, so mid(0) tests the whole entry. Links and folders are refused
    // whatever their name.
    hooks.mayRemove = [](const QByteArray &entry, const struct stat &info) {
        return S_ISREG(info.st_mode)
            && isDownloadTemporaryName(QFile::decodeName(entry.mid(entry.lastIndexOf('/') + 1)));
    };
    hooks.removed = [&root](const QByteArray &entry, bool) {
        qCInfo(lcPropagateDownload) << "removed the temporary download" << root + QFile::decodeName(entry);
    };
    QString error;
    // A false result with an empty error text is not logged, so only a failure that comes with a
    // reason is reported.
    if (!FileSystem::removeBelow(root, QFile::encodeName(folder), hooks, &error) && !error.isEmpty())
        qCWarning(lcPropagateDownload) << "could not remove the temporary downloads below" << folder << error;
}

// The hook applies to every download job in the process, so a test has to set an empty function
// again when it is finished.
void PropagateDownloadFile::setBeforeTemporaryFileHookForTesting(std::function<void()> hook)
{
    beforeTemporaryFileHook() = std::move(hook);
}

PropagateDownloadFile::PropagateDownloadFile(HalvanePropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

// Besides answering the scheduler, this decides in startDownload() whether the download record is
// written at once, and in updateMetadata() whether a long run deserves a warning.
bool PropagateDownloadFile::isLikelyFinishedQuickly()
{
    return _item->_size < HalvanePropagator::smallFileSize();
}

// Counts the bytes still to be written. With a size of 1000, a resume offset of 300 and 200 bytes
// received it gives 500. The clamp keeps a file that outgrew its listed size from yielding a
// negative amount.
qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state != Running)
        return 0;
    return qBound(qint64(0), _item->_size - _resumeStart - _downloadProgress, _item->_size);
}

// Also entered a second time by slotGetFinished() after a failed direct download, so nothing here
// may assume a first run. When the sync is aborting it returns without reporting a result.
void PropagateDownloadFile::start()
{
    if (propagator()->_aborting)
        return;
    _state = Running;
    qCDebug(lcPropagateDownload) << _item->_file << propagator()->_activeJobList.count();

    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    // A file at the top level has no slash, so the empty path is looked up. Only a database
    // failure ends the job; a lookup that succeeds without a valid record goes on as a plain
    // download.
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRecord;
    if (!propagator()->_journalDb->getFileRecord(parentPath.toUtf8(), &parentRecord)) {
        qCWarning(lcPropagateDownload) << "Could not get file from local DB" << parentPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parentPath),
            ErrorCategory::GenericError);
        return;
    }
    if (parentRecord.isValid() && parentRecord.isE2eEncrypted()
        && propagator()->account()->capabilities().clientSideEncryptionAvailable()) {
        // The helper is a child of this job and lives as long as it does. Its two signals are the
        // only ways onward: found metadata continues with the common path, a failure ends the job.
        _downloadEncryptedHelper = new PropagateDownloadEncrypted(propagator(), parentPath, _item, this);
        connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::fileMetadataFound, this,
            &PropagateDownloadFile::startAfterIsEncryptedIsChecked);
        connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::failed, this, [this] {
            const QString missing =
                tr("File %1 cannot be downloaded because encryption information is missing.")
                    .arg(QDir::toNativeSeparators(_item->_file));
            // The helper leaves its error text empty in several of its failures, for example when
            // no file entry matches, so the general message must stand on its own.
            const QString reason = _downloadEncryptedHelper->errorString();
            done(SyncFileItem::NormalError, reason.isEmpty() ? missing : missing + QLatin1Char(' ') + reason,
                ErrorCategory::GenericError);
        });
        _downloadEncryptedHelper->start();
        return;
    }
    startAfterIsEncryptedIsChecked();
}

// A path outside the root becomes ".." rather than an empty name, because an empty relative path
// stands for the root folder itself.
QByteArray PropagateDownloadFile::belowRoot(const QString &path) const
{
    return FileSystem::relativeBelow(propagator()->localPath(), path).value_or(QByteArrayLiteral(".."));
}

// Looks at what stands under the name on disk, not at the open file. The -1 for a missing entry
// lets callers tell it from an empty file: they test for 0 or for at least 0 accordingly.
qint64 PropagateDownloadFile::temporaryFileSize() const
{
    struct stat info;
    if (!FileSystem::statBelow(propagator()->localPath(), belowRoot(_tmpFile.fileName()), &info))
        return -1;
    return qint64(info.st_size);
}

// Decides first by lock, then by the server's permissions. The change goes through the narrowest
// handle the caller has: the held file, else the resolved folder, else a walk from the root, so
// that it lands on the entry the caller worked on.
void PropagateDownloadFile::applyLocalWritePermission(const QByteArray &relative, bool tokenLockCountsAsOwn,
    const FileSystem::FolderBelow *folder, FileSystem::FileBelow *held)
{
    const QString root = propagator()->localPath();
    const auto setWriteBits = [&](bool readonly, bool weak) {
        if (held)
            return held->setFileReadOnly(readonly, weak);
        if (!folder)
            return FileSystem::setFileReadOnlyBelow(root, relative, readonly, weak);
        return folder->setFileReadOnly(relative, readonly, weak);
    };
    using SyncFileItemEnums::LockOwnerType;
    using SyncFileItemEnums::LockStatus;
    // A user lock counts as own when the owner is this account's user. A token lock of the same
    // user does so only with tokenLockCountsAsOwn: without it the file turns read only, with it
    // the permission rule below decides.
    const bool ownLock = _item->_lockOwnerId == propagator()->account()->davUser()
        && (_item->_lockOwnerType == LockOwnerType::UserLock
            || (tokenLockCountsAsOwn && _item->_lockOwnerType == LockOwnerType::TokenLock));
    if (_item->_locked == LockStatus::LockedItem && !ownLock) {
        qCDebug(lcPropagateDownload) << relative << "file is locked: making it read only";
        setWriteBits(true, false);
        return;
    }
    // Null permissions mean that the server's listing said nothing, and that leaves the file
    // writable.
    const bool readOnly =
        !_item->_remotePerm.isNull() && !_item->_remotePerm.testPermission(RemotePermissions::CanWrite);
    qCDebug(lcPropagateDownload) << relative << "file is not locked: making it"
                                 << (readOnly ? "read only" : "read write");
    setWriteBits(readOnly, true);
}

// True means the item has been dealt with, also when that ended in an error, and the caller must
// stop. False means that real content has to be downloaded.
bool PropagateDownloadFile::settleVirtualFile()
{
    auto vfs = propagator()->syncOptions()._vfs;
    // Only ever takes write permission away; it never gives it back. It runs after
    // updateMetadata(), so a refused change does not affect the recorded result.
    const auto readOnlyRule = [this](const QString &relative) {
        if (!_item->_remotePerm.isNull() && !_item->_remotePerm.testPermission(RemotePermissions::CanWrite))
            FileSystem::setFileReadOnlyBelow(
                propagator()->localPath(), QFile::encodeName(relative), true, false);
    };

    if (_item->_type == ItemTypeVirtualFileDehydration) {
        const QString fsPath = propagator()->fullLocalPath(_item->_file);
        makeParentFolderModifiable(fsPath);
        // Dehydrating drops the local content, so size and modification time must still be those
        // discovery saw. If they differ, the file holds an edit the server lacks; the job ends
        // softly and another sync is requested.
        if (!FileSystem::verifyFileUnchangedBelow(propagator()->localPath(), QFile::encodeName(_item->_file),
                _item->_previousSize, _item->_previousModtime)) {
            propagator()->_followUpSyncNeeded = true;
            done(
                SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
            return true;
        }
        qCDebug(lcPropagateDownload) << "dehydrating file" << _item->_file;
        // A failed conversion is only logged; the dehydration below is still tried, and its own
        // result decides.
        if (FileSystem::isLnkFile(fsPath)) {
            const auto converted = vfs->convertToPlaceholder(fsPath, *_item, QString(), Vfs::AllMetadata);
            if (!converted)
                qCCritical(lcPropagateDownload)
                    << "error when converting a shortcut file to placeholder" << converted.error();
        }
        const auto dehydrated = vfs->dehydratePlaceholder(*_item);
        if (!dehydrated) {
            // A file saved at the name after the look above stays, and the next run takes it.
            const bool changed = !FileSystem::verifyFileUnchangedBelow(propagator()->localPath(),
                QFile::encodeName(_item->_file), _item->_previousSize, _item->_previousModtime);
            if (changed)
                propagator()->_followUpSyncNeeded = true;
            done(changed ? SyncFileItem::SoftError : SyncFileItem::NormalError, dehydrated.error(),
                ErrorCategory::GenericError);
            return true;
        }
        // The old record goes by the item's original name before updateMetadata() writes the new
        // one, so a placeholder with a different name does not leave two records.
        if (!propagator()->_journalDb->deleteFileRecord(_item->_originalFile)) {
            qCWarning(lcPropagateDownload) << "could not delete file from local DB" << _item->_originalFile;
            done(SyncFileItem::NormalError,
                tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
                ErrorCategory::GenericError);
            return true;
        }
        updateMetadata(false);
        readOnlyRule(_item->destination());
        return true;
    }

    // Without virtual file support no placeholder can be made. Changing the type here makes the
    // test below fail, and the item continues as an ordinary download.
    if (vfs->mode() == Vfs::Off && _item->_type == ItemTypeVirtualFile) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_file;
        _item->_type = ItemTypeFile;
    }
    // With a name clash no placeholder is created: startDownload() finds the same clash and turns
    // the item into a case-clash conflict with real content.
    if (_item->_type == ItemTypeVirtualFile && !propagator()->localFileNameClash(_item->_file)) {
        qCDebug(lcPropagateDownload) << "creating virtual file" << _item->_file;
        const QString fsPath = propagator()->fullLocalPath(_item->_file);
        makeParentFolderModifiable(fsPath);
        const auto created = vfs->createPlaceholder(*_item);
        if (!created) {
            done(SyncFileItem::NormalError, created.error(), ErrorCategory::GenericError);
            return true;
        }
        updateMetadata(false);
        readOnlyRule(_item->_file);
        return true;
    }
    return false;
}

void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    // Started after any metadata fetch for encrypted files, so the warning about slow transfers in
    // updateMetadata() does not count that wait.
    _stopwatch.start();
    if (settleVirtualFile())
        return;

    // deleteExistingFolder() returns nothing and reports a failure through done(), so the state is
    // the only sign that the job has already ended.
    if (_deleteExisting) {
        deleteExistingFolder();
        if (_state == Finished)
            return;
    }
    // Only a warning here, because the reply's own modification time can still replace the listed
    // one in slotGetFinished().
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;

    // A conflict whose local file may already hold the server's content: a collision-safe
    // checksum, or a weaker one with equal modification times, settles it without a transfer.
    if (_item->_instruction == REZOD_INSTRUCTION_CONFLICT && _item->_size == _item->_previousSize
        && !_item->_checksumHeader.isEmpty()
        && (_item->_checksumHeader.startsWith("SHA") || _item->_checksumHeader.startsWith("MD5:")
            || _item->_modtime == _item->_previousModtime)) {
        qCDebug(lcPropagateDownload) << _item->_file << "may not need download, computing checksum";
        auto *computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(parseChecksumHeaderType(_item->_checksumHeader));
        connect(
            computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::conflictChecksumComputed);
        // The job counts as active while the checksum is computed; conflictChecksumComputed()
        // takes it off the list again, and startDownload() adds it anew if a transfer follows.
        propagator()->_activeJobList.append(this);
        // Read beneath the root from the file discovery saw: the bytes of another file at the
        // name, or of one reached through a link, prove nothing about it.
        const int fd = FileSystem::openBelow(
            propagator()->localPath(), QFile::encodeName(_item->_file), O_RDONLY | O_NONBLOCK | O_NOCTTY);
        struct stat info;
        if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
            && (_item->_inode == 0 || quint64(info.st_ino) == _item->_inode)
            && (_item->_device == 0 || quint64(info.st_dev) == _item->_device)) {
            // The identity of the hashed file is kept so that settleLocalFileAsRight() accepts
            // only that same file, and not one saved over it while the checksum was being
            // computed.
            _shortcutDevice = quint64(info.st_dev);
            _shortcutInode = quint64(info.st_ino);
            computeChecksum->start(fd, qint64(info.st_size));
        } else {
            // Empty values stand for "no match" and lead to a normal download. The call is queued,
            // so the slot runs from the event loop as it would after a real computation, not
            // inside this function.
            QMetaObject::invokeMethod(
                this, [this] { conflictChecksumComputed({}, {}); }, Qt::QueuedConnection);
            computeChecksum->deleteLater();
        }
        // The descriptor stays this function's to close, whether or not the computation was
        // started with it.
        if (fd >= 0)
            ::close(fd);
        return;
    }
    startDownload();
}

// Equal checksums spare the transfer; different ones start it. An item without a valid
// modification time is refused even when the content matches, because that time would go into the
// journal.
void PropagateDownloadFile::conflictChecksumComputed(
    const QByteArray &checksumType, const QByteArray &checksum)
{
    propagator()->_activeJobList.removeOne(this);
    if (!checksumHeadersEqual(makeChecksumHeader(checksumType, checksum), _item->_checksumHeader)) {
        qCDebug(lcPropagateDownload) << "local checksum differs, downloading" << _item->_file;
        startDownload();
        return;
    }
    // The same value, kept in the form this client writes.
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);

    qCDebug(lcPropagateDownload) << _item->_file << "remote and local checksum match";
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        done(SyncFileItem::NormalError,
            tr("File %1 has invalid modified time reported by server. Do not save it.")
                .arg(QDir::toNativeSeparators(_item->_file)),
            ErrorCategory::GenericError);
        return;
    }
    // The local time is touched only where it differs from the server's. False means that the
    // hashed file is no longer at the name, so its checksum proves nothing and the content is
    // downloaded after all.
    if (!settleLocalFileAsRight(_item->_modtime != _item->_previousModtime))
        startDownload();
}

// True means the job has ended, with success or with an error; false leaves it open for a
// download. One handle is held throughout, so the time, the recorded identity and the write bits
// all belong to the file that was hashed.
bool PropagateDownloadFile::settleLocalFileAsRight(bool withTime)
{
    const QString root = propagator()->localPath();
    FileSystem::FileBelow local;
    QString error;
    if (!local.open(root, QFile::encodeName(_item->_file), _shortcutDevice, _shortcutInode, &error)) {
        qCInfo(lcPropagateDownload) << "not taking" << _item->_file << "as already right:" << error;
        return false;
    }
    if (withTime) {
        // Announced before the change, so that whoever listens for touched files knows of it by
        // the time the modification shows up.
        emit propagator()->touchedFile(propagator()->fullLocalPath(_item->_file));
        if (!local.setModificationTime(_item->_modtime, &error))
            qCWarning(lcPropagateDownload) << "could not set the time of" << _item->_file << ":" << error;
    }
    // Read from the held file and not from the item: when setting the time failed above, the
    // journal must carry the time the file really has, or the next run would take it for a local
    // edit.
    const qint64 modtime = qint64(local.info().st_mtime);
    if (modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << modtime;
        done(SyncFileItem::NormalError,
            tr("File %1 has invalid modified time reported by server. Do not save it.")
                .arg(QDir::toNativeSeparators(_item->_file)),
            ErrorCategory::GenericError);
        return true;
    }
    _item->_modtime = modtime;
    _item->_inode = local.inode();
    _item->_device = local.device();
    updateMetadata(false, nullptr, RecordInode::FromItem, &local);
    return true;
}

// Makes the folder of the given path writable until done(). While one folder is already held this
// does nothing, so the permissions put back later are those found first.
void PropagateDownloadFile::makeParentFolderModifiable(const QString &fileName)
{
    if (_parentWritable)
        return;
    const QString root = propagator()->localPath();
    const std::optional<QByteArray> relative = FileSystem::relativeBelow(root, fileName);
    if (!relative || relative->isEmpty()) {
        qCWarning(lcPropagateDownload) << "not below the sync folder, its folder stays as it is:" << fileName;
        return;
    }
    const QByteArray parent = FileSystem::FolderBelow::folderOf(*relative);
    // The relative path and the root are passed separately, so the folder is reached from the sync
    // root and not through an absolute path.
    holdParentWritable(
        std::make_unique<FileSystem::FilePermissionsRestore>(root, parent, FileSystem::ReadWrite), parent);
}

// The same for a folder that is already resolved: startDownload() uses it so that the permission
// change hits the very folder its temporary file is created in.
void PropagateDownloadFile::makeParentFolderModifiable(const FileSystem::FolderBelow &folder)
{
    if (_parentWritable)
        return;
    holdParentWritable(std::make_unique<FileSystem::FilePermissionsRestore>(folder, FileSystem::ReadWrite),
        folder.relativeFolder());
}

// Takes over the permission guard only if it changed something. A folder that was writable before
// needs no restoring, and its guard is dropped here without any notice to listeners.
void PropagateDownloadFile::holdParentWritable(
    std::unique_ptr<FileSystem::FilePermissionsRestore> writable, const QByteArray &parent)
{
    if (!writable->changed())
        return;
    // An empty parent means the sync root itself. The path is stored now because
    // restoreParentFolderPermissions() needs it after the guard is gone.
    _parentFolder = parent.isEmpty() ? QDir::cleanPath(propagator()->localPath())
                                     : propagator()->fullLocalPath(QFile::decodeName(parent));
    _parentWritable = std::move(writable);
    emit propagator()->touchedFile(_parentFolder);
}

// Releasing the guard puts the earlier permissions back, and the folder is then announced as
// touched. A second call finds no guard and does nothing.
void PropagateDownloadFile::restoreParentFolderPermissions()
{
    if (!_parentWritable)
        return;
    _parentWritable.reset();
    emit propagator()->touchedFile(_parentFolder);
}

// Clears a local folder that stands where the file must go. If it holds a synced "a" and an edited
// "b", "a" is removed, the removal as a whole reports false, and the folder with "b" becomes the
// conflict copy. A missing entry, a link or a plain file is left alone.
void PropagateDownloadFile::deleteExistingFolder()
{
    const QString existingDir = propagator()->fullLocalPath(_item->_file);
    struct stat existing;
    if (!FileSystem::statBelow(propagator()->localPath(), QFile::encodeName(_item->_file), &existing)
        || !S_ISDIR(existing.st_mode))
        return;
    // What the folder holds as the journal knows it is what the server user replaced with the
    // file: it goes. Only what is left (never synced, changed since) is kept as a conflict copy.
    HalvanePropagator *const p = propagator();
    const QString root = p->localPath();
    // Judged and removed through the folders' handles: one swapped for a link since never leads
    // the removal outside.
    FileSystem::RemovalHooks hooks;
    hooks.mayRemove = [p](const QByteArray &entry, const struct stat &info) {
        return p->localEntryIsSynced(QFile::decodeName(entry), info);
    };
    emit p->touchedFile(existingDir);
    if (FileSystem::removeBelow(root, QFile::encodeName(_item->_file), hooks))
        return;
    QString error;
    if (!propagator()->createConflict(_item, _ownerComposite, &error))
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
}

// Cuts the root off an absolute path and removes the rest below it. A path that does not start
// with the root is silently left alone, and a failed removal is not reported.
void PropagateDownloadFile::removeBelowRoot(const QString &path)
{
    // Through handles from the root: a folder swapped for a link since never leads outside.
    const QString root = propagator()->localPath();
    if (path.startsWith(root))
        FileSystem::removeFileBelow(root, QFile::encodeName(path.mid(root.size())));
}

// Closes the file before removing its name. Code that has already closed it calls
// removeBelowRoot() directly.
void PropagateDownloadFile::removeTemporaryFile()
{
    _tmpFile.close();
    removeBelowRoot(_tmpFile.fileName());
}

void PropagateDownloadFile::removeDownloadInfo()
{
    // Without clearing the flag, done() could write back the record that is being dropped here.
    _downloadInfoPending = false;
    propagator()->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
}

// Settles the name, then any earlier progress, then the temporary file and the free space, and
// only then sends the request. Each early return has called done(), apart from the one for an
// aborting sync.
void PropagateDownloadFile::startDownload()
{
    if (propagator()->_aborting)
        return;

    // A local name that differs only in case turns the item into a case-clash conflict. This must
    // come before the progress lookup, because dropping the placeholder suffix changes the name
    // that lookup uses as its key.
    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = REZOD_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
        if (_item->_type == ItemTypeVirtualFile) {
            _item->_type = ItemTypeVirtualFileDownload;
            qCInfo(lcPropagateDownload) << "setting type to" << _item->_type << _item->_file;
            auto vfs = propagator()->syncOptions()._vfs;
            if (vfs->mode() == Vfs::WithSuffix)
                _item->_file.chop(vfs->fileSuffix().size());
        }
    }

    propagator()->reportProgress(*_item, 0);
    // A checksum left from an earlier attempt would describe other bytes. The branch below for an
    // already complete file hashes nothing on the way and relies on this being empty.
    _writtenContentChecksum.clear();

    QString tmpFileName;
    QByteArray expectedEtagForResume;
    const SyncJournalDb::DownloadInfo progressInfo = propagator()->downloadInfo(_item->_file);
    if (progressInfo.valid) {
        // The name comes from the journal: a path outside the folder is neither removed nor
        // appended to, and the download starts afresh.
        if (!FileSystem::isInsideFolder(progressInfo.tmpfile)) {
            qCWarning(lcPropagateDownload) << "Ignoring the temporary file" << progressInfo.tmpfile << "of"
                                           << _item->_file << ": it is outside the sync folder";
            removeDownloadInfo();
        } else if (progressInfo.etag != _item->_etag) {
            // Another etag means another version on the server, so appending to these bytes would
            // mix two versions.
            removeBelowRoot(propagator()->fullLocalPath(QDir::cleanPath(progressInfo.tmpfile)));
            removeDownloadInfo();
        } else {
            // The same etag is handed on to the request, so the server's version is checked again
            // when the transfer resumes.
            tmpFileName = progressInfo.tmpfile;
            expectedEtagForResume = progressInfo.etag;
        }
    }
    const QString root = propagator()->localPath();
    if (!tmpFileName.isEmpty() && !isPlainFile(root, QFile::encodeName(tmpFileName))) {
        // A link (or anything but a file) under the name since the last run: its target is
        // neither read as the download's start nor appended to, and the link goes.
        qCWarning(lcPropagateDownload)
            << "Not resuming" << _item->_file << "from" << tmpFileName << ": it is no plain file";
        removeLinkOrNothing(root, QFile::encodeName(tmpFileName));
        removeDownloadInfo();
        tmpFileName.clear();
        expectedEtagForResume.clear();
    }
    // A name made new here has nothing to resume: it is created exclusively, so nothing that
    // stands under it already is looked at or taken over.
    const bool freshName = tmpFileName.isEmpty();
    if (freshName)
        tmpFileName = createDownloadTmpFileName(_item->_file);
    const QByteArray tmpRelative = QFile::encodeName(tmpFileName);
    _tmpFile.setFileName(propagator()->fullLocalPath(tmpFileName));
    // The temporary file's folder, resolved once for this step's looks and changes.
    FileSystem::FolderBelow folder;
    QString folderError;
    if (!folder.open(root, FileSystem::FolderBelow::folderOf(tmpRelative), &folderError)) {
        // errno is read before the log call can change it. ELOOP and ENOTDIR mean that part of the
        // path is now a link or no folder, which a later run can sort out, hence the soft error.
        const bool replaced = errno == ELOOP || errno == ENOTDIR;
        qCWarning(lcPropagateDownload) << "Not downloading" << _item->_file << ":" << folderError;
        done(replaced ? SyncFileItem::SoftError : SyncFileItem::NormalError, folderError,
            ErrorCategory::GenericError);
        return;
    }
    makeParentFolderModifiable(folder);

    struct stat existing;
    const bool tmpExists = !freshName && folder.stat(tmpRelative, &existing);
    // With 300 bytes on disk the request asks for the rest from byte 300. Anything but a regular
    // file gives 0.
    _resumeStart = tmpExists && S_ISREG(existing.st_mode) ? qint64(existing.st_size) : 0;
    // With a listed size of 5000 and 5000 bytes on disk there is nothing to request. An empty file
    // does not take this branch, because its offset is 0. No reply exists here, so the item's
    // listed checksum is the one used.
    if (_resumeStart > 0 && _resumeStart == _item->_size) {
        // Bytes a run left behind are as untrusted as fresh ones: they go through the same
        // validation and finalisation.
        qCInfo(lcPropagateDownload) << "File is already complete, validating it" << _item->_file;
        propagator()->_activeJobList.append(this);
        validateChecksum(_item->_checksumHeader);
        return;
    }

    if (beforeTemporaryFileHook())
        beforeTemporaryFileHook()();
    // Opened in the folder's handle: a folder swapped for a link since its resolution is not
    // followed, and the finalisation, resolving the folder again, refuses what the swap left. A
    // fresh temporary is made, never one found under its name taken over.
    const bool resuming = tmpExists;
    // A temporary file left read only would make the open below fail, so its write bits are set
    // first.
    if (resuming)
        folder.setFileReadOnly(tmpRelative, false, false);
    // Append puts new bytes behind the kept ones. ExistingOnly and NewOnly make the open fail if
    // the entry vanished or appeared since the look above, instead of quietly starting from the
    // wrong offset.
    const QIODevice::OpenMode tmpMode =
        QIODevice::Append | QIODevice::Unbuffered | (resuming ? QIODevice::ExistingOnly : QIODevice::NewOnly);
    if (!_tmpFile.openBelow(folder, tmpRelative, tmpMode)) {
        qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName();
        done(SyncFileItem::NormalError, _tmpFile.errorString(), ErrorCategory::GenericError);
        return;
    }
    FileSystem::setFileHidden(_tmpFile.fileName(), true);

    const auto diskSpace = propagator()->diskSpaceCheck();
    if (diskSpace != HalvanePropagator::DiskSpaceOk) {
        // A file started in this run holds nothing yet and goes. One with bytes from an earlier
        // run is only closed, so it can be resumed once there is room.
        if (_resumeStart == 0)
            removeTemporaryFile();
        else
            _tmpFile.close();
        // Critically low space is fatal. A download that would merely cross the limit fails for
        // this item alone and raises the storage signal.
        if (diskSpace == HalvanePropagator::DiskSpaceCritical) {
            done(SyncFileItem::FatalError,
                tr("Free space on disk is less than %1")
                    .arg(Utility::octetsToString(criticalFreeSpaceLimit())),
                ErrorCategory::GenericError);
        } else {
            done(SyncFileItem::DetailError,
                tr("The download would reduce free local disk space below the limit"),
                ErrorCategory::GenericError);
            emit propagator()->insufficientLocalStorage();
        }
        return;
    }

    _downloadInfo.etag = _item->_etag;
    _downloadInfo.tmpfile = tmpFileName;
    _downloadInfo.errorCount = 0;
    _downloadInfo.valid = true;
    // A large download may resume from its temporary file after a kill. A small fresh one
    // records its temporary file only when it fails and leaves it: cut off before, the next run
    // removes the file as nobody's.
    _downloadInfoPending = isLikelyFinishedQuickly() && _resumeStart == 0 && !progressInfo.valid;
    if (!_downloadInfoPending) {
        propagator()->setDownloadInfo(_item->_file, _downloadInfo);
        // The commit makes the record of a large download durable before its first byte, while
        // small ones are left to a later commit to save disk writes.
        if (!isLikelyFinishedQuickly())
            propagator()->_journalDb->commit(QStringLiteral("download file start"));
    }

    // Clearing a refused address is enough: the branch below then asks the account's own server
    // for the file.
    if (!_item->_directDownloadUrl.isEmpty()
        && !isAllowedDirectDownloadUrl(
            QUrl::fromUserInput(_item->_directDownloadUrl), propagator()->account())) {
        qCWarning(lcPropagateDownload) << "direct download URL refused, downloading through WebDAV"
                                       << urlForLog(_item->_directDownloadUrl);
        _item->_directDownloadUrl.clear();
    }

    QMap<QByteArray, QByteArray> headers;
    if (!_item->_directDownloadUrl.isEmpty()) {
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for " << _item->_file
                                    << urlForLog(_item->_directDownloadUrl);
        if (!_item->_directDownloadCookies.isEmpty())
            headers["Cookie"] = _item->_directDownloadCookies.toUtf8();
        _job = new GETFileJob(propagator()->account(), QUrl::fromUserInput(_item->_directDownloadUrl),
            &_tmpFile, headers, expectedEtagForResume, _resumeStart, this);
    } else {
        // An encrypted file is stored on the server under its encrypted name, while the item's own
        // name stays the local target.
        const QString &serverPath = _downloadEncryptedHelper && !_item->_encryptedFileName.isEmpty()
            ? _item->_encryptedFileName
            : _item->_file;
        _job = new GETFileJob(propagator()->account(), propagator()->fullRemotePath(serverPath), &_tmpFile,
            headers, expectedEtagForResume, _resumeStart, this);
    }
    // Hashing during the transfer lets validateChecksum() compare at once, without reading the
    // finished file again.
    _job->setHashBody(true);
    // The checksum the journal keeps, hashed on the way too where the server names another type.
    _job->setContentChecksumType(propagator()->account()->capabilities().preferredUploadChecksumType());
    // A negative size means that the listing gave none, so there is nothing to hold the reply
    // against.
    if (_item->_size >= 0) {
        _job->setExpectedFileSize(_item->_size);
        // The free-space check counted the listed size: not a byte more is taken.
        _job->setExpectedContentLength(_item->_size);
        _job->setListedEtag(_item->_etag);
    }
    _job->setBandwidthManager(propagator()->_bandwidth);
    connect(_job.data(), &GETFileJob::finishedSignal, this, &PropagateDownloadFile::slotGetFinished);
    connect(_job.data(), &GETFileJob::downloadProgress, this, &PropagateDownloadFile::slotDownloadProgress);
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64)
{
    if (!_job)
        return;
    _downloadProgress = received;
    // The received count covers this request only. Resumed at 300 with 200 bytes received, the
    // progress shown is 500.
    propagator()->reportProgress(*_item, _resumeStart + received);
}

// Handles the end of the request in a fixed order: errors and retries first, then the length
// checks, then the conflict headers and the checksum. The checksum is reached only with a body
// that passed the length checks.
void PropagateDownloadFile::slotGetFinished()
{
    propagator()->_activeJobList.removeOne(this);
    GETFileJob *job = _job;
    ASSERT(job);
    QNetworkReply *const reply = job->reply();

    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_requestId = job->requestId();

    const QNetworkReply::NetworkError err = reply->error();
    // A reply that ended without error may still have been cut: the job counted its bytes.
    const bool incomplete = err == QNetworkReply::NoError && job->incomplete();
    if (err != QNetworkReply::NoError || incomplete) {
        if (incomplete)
            propagator()->_followUpSyncNeeded = true;
        // 416 matters only if a range was asked for: the kept bytes do not fit the server's file.
        // They are removed below and another sync is requested, which then starts from zero.
        const bool badRangeHeader = job->resumeStart() > 0 && _item->_httpErrorCode == 416;
        if (badRangeHeader) {
            qCWarning(lcPropagateDownload) << "server replied 416 to our range request, trying again without";
            propagator()->_followUpSyncNeeded = true;
        }
        const bool fileNotFound = _item->_httpErrorCode == 404;
        if (fileNotFound)
            qCWarning(lcPropagateDownload) << "server replied 404, assuming file was deleted";
        else if (_item->_httpErrorCode == 423)
            qCWarning(lcPropagateDownload) << "server replied 423, file is Locked";

        // A body that does not fit the listed size is nothing to resume from.
        if (temporaryFileSize() == 0 || badRangeHeader || fileNotFound || job->lengthRefused()) {
            // Nothing under the name is worth resuming in these cases, so file and record go
            // together; a record without its file would offer a resume that cannot happen.
            removeTemporaryFile();
            removeDownloadInfo();
        }

        if (!_item->_directDownloadUrl.isEmpty() && err != QNetworkReply::OperationCanceledError) {
            qCInfo(lcPropagateDownload) << "Direct download of" << urlForLog(_item->_directDownloadUrl)
                                        << "failed. Retrying through halvane.";
            // With the address cleared, the second start() takes the WebDAV branch and cannot come
            // back here, so there is at most one such retry. A cancelled transfer is excluded,
            // because it was stopped on purpose.
            _item->_directDownloadUrl.clear();
            // The retry opens its own file: what the direct download left is not resumed from.
            if (_tmpFile.isOpen() || temporaryFileSize() >= 0) {
                removeTemporaryFile();
                removeDownloadInfo();
            }
            start();
            return;
        }

        if (err == QNetworkReply::OperationCanceledError
            && reply->property("halvane-custom-soft-error-string").isValid()) {
            // Whoever cancelled the reply can attach its own message; the item then ends as a soft
            // error with that text instead of the generic network one.
            job->setErrorString(reply->property("halvane-custom-soft-error-string").toString());
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (badRangeHeader) {
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (fileNotFound) {
            job->setErrorString(tr("File was deleted from server"));
            job->setErrorStatus(SyncFileItem::SoftError);
            // Has the next run ask the server about this path again instead of relying on the
            // journal, which still knows the file.
            propagator()->_journalDb->schedulePathForRemoteDiscovery(_item->_file.toUtf8());
        }

        QByteArray errorBody;
        QString errorString =
            _item->_httpErrorCode >= 400 ? job->errorStringParsingBody(&errorBody) : job->errorString();
        // A message the job set itself wins over the body's.
        if (job->errorStatus() != SyncFileItem::NoStatus && !job->errorString().isEmpty())
            errorString = job->errorString();
        SyncFileItem::Status status = job->errorStatus();
        // Only a failure the job has not classified itself is judged by network error, HTTP code
        // and body. A locked file also requests another sync, since the lock may be gone by then.
        if (status == SyncFileItem::NoStatus) {
            bool locked = false;
            status = classifyError(err, _item->_httpErrorCode, &locked, errorBody);
            if (locked)
                propagator()->_followUpSyncNeeded = true;
        }
        // The temporary file stays on disk unless it was removed above, and done() records it if
        // its record is still pending, so the next run can resume.
        _tmpFile.close();
        done(status, errorString,
            incomplete ? ErrorCategory::GenericError : PropagatorJob::errorCategoryFromNetworkError(err));
        return;
    }

    _item->_responseTimeStamp = job->responseTimestamp();
    // The reply describes the bytes just received, so its etag and modification time replace the
    // listed ones, which may be older.
    if (!job->etag().isEmpty())
        _item->_etag = job->etag();
    if (job->lastModified()) {
        _item->_modtime = job->lastModified();
        if (_item->_modtime <= 0)
            qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    // Of the file written into, whatever its name leads to now.
    const qint64 tmpSize = _tmpFile.size();
    _tmpFile.close();

    // A compressed reply's Content-Length (which the network library keeps over HTTP/2) counts
    // the compressed bytes, whatever the coding: the job proved such a body whole.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    // Only an uncompressed body can be compared with Content-Length, since what was written to
    // disk is the unpacked content.
    const bool compressed = !encoding.isEmpty() && encoding != "identity";
    if (!compressed) {
        bool hasLength = false;
        const qint64 bodySize = reply->rawHeader("Content-Length").toLongLong(&hasLength);
        // An explicit length of 0 with bytes on disk would slip through the comparison below,
        // which skips 0, so it is caught separately. The file is removed because nothing tells
        // what its bytes belong to.
        if (hasLength && tmpSize > 0 && bodySize == 0) {
            removeBelowRoot(_tmpFile.fileName());
            done(SyncFileItem::SoftError,
                QStringLiteral(
                    "Broken webserver returning empty content length for non-empty file on resume"),
                ErrorCategory::GenericError);
            return;
        }
        // The length covers this reply only. Resumed at 300 with 1000 bytes on disk, it must be
        // 700. On a mismatch the file stays, and the follow-up sync can continue from it.
        if (bodySize > 0 && bodySize != tmpSize - job->resumeStart()) {
            qCDebug(lcPropagateDownload) << bodySize << tmpSize << job->resumeStart();
            propagator()->_followUpSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."),
                ErrorCategory::GenericError);
            return;
        }
    }
    // Catches an empty result when the reply carried no usable length. An item listed with size 0
    // passes.
    if (tmpSize == 0 && _item->_size > 0) {
        removeBelowRoot(_tmpFile.fileName());
        done(SyncFileItem::NormalError,
            tr("The downloaded file is empty, but the server said it should have been %1.")
                .arg(Utility::octetsToString(_item->_size)),
            ErrorCategory::GenericError);
        return;
    }

    if (reply->rawHeader("HV-Conflict") == "1") {
        _conflictRecord.path = _item->_file.toUtf8();
        // Sent percent-encoded, as the uploads send it.
        _conflictRecord.initialBasePath =
            QByteArray::fromPercentEncoding(reply->rawHeader("HV-ConflictInitialBasePath"));
        _conflictRecord.baseFileId = reply->rawHeader("HV-ConflictBaseFileId");
        _conflictRecord.baseEtag = reply->rawHeader("HV-ConflictBaseEtag");
        const QByteArray baseMtime = reply->rawHeader("HV-ConflictBaseMtime");
        // The base time is set only if the server sent one; otherwise the record keeps its initial
        // value instead of a parsed 0.
        if (!baseMtime.isEmpty())
            _conflictRecord.baseModtime = baseMtime.toLongLong();
    }

    QByteArray checksumHeader = findBestChecksum(reply->rawHeader("HV-Checksum"));
    const QByteArray contentMd5 = reply->rawHeader("Content-MD5");
    // Content-MD5 is only the second choice, rewritten into the type-and-value form the validator
    // reads.
    if (checksumHeader.isEmpty() && !contentMd5.isEmpty())
        checksumHeader = "MD5:" + contentMd5;
    propagator()->_activeJobList.append(this);
    // After a resume the job has hashed only the later part, so its value would not describe the
    // whole file and is left empty.
    _writtenContentChecksum = job->resumeStart() == 0 ? job->contentChecksum() : QByteArray();
    // The job hashed the body it wrote when the file was written from its first byte.
    if (job->resumeStart() == 0 && !job->bodyChecksumType().isEmpty()
        && job->bodyChecksumType() == canonicalChecksumType(parseChecksumHeaderType(checksumHeader))) {
        validateChecksum(checksumHeader, job->bodyChecksumType(), job->bodyChecksum());
        return;
    }
    validateChecksum(checksumHeader);
}

// Has two routes to the same pair of signals: a checksum already computed is compared as it is,
// while an empty type makes the temporary file be read again.
void PropagateDownloadFile::validateChecksum(
    const QByteArray &checksumHeader, const QByteArray &writtenType, const QByteArray &writtenChecksum)
{
    auto *validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this,
        &PropagateDownloadFile::transmissionChecksumValidated);
    connect(
        validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    if (!writtenType.isEmpty()) {
        validator->startWithChecksum(checksumHeader, writtenType, writtenChecksum);
        return;
    }
    qint64 size = 0;
    QString folderError;
    const int fd = openTemporaryFileForReading(&size, &folderError);
    // No descriptor means that the temporary file could not be opened again as expected. The
    // validator has not started, so it is discarded and temporaryFileReplaced() takes over.
    if (fd < 0) {
        validator->deleteLater();
        temporaryFileReplaced(folderError);
        return;
    }
    validator->start(fd, size, checksumHeader);
    ::close(fd);
}

// Writes the item's record first and drops the download record only once that succeeded. In the
// other order, a failure between the two would lose both the result and the means to resume.
void PropagateDownloadFile::updateMetadata(bool isConflict, const FileSystem::FolderBelow *folder,
    RecordInode recordInode, FileSystem::FileBelow *held)
{
    const auto result = propagator()->updateMetadata(*_item, Vfs::AllMetadata, recordInode);
    if (!metadataUpdateSucceeded(result, _item->_file))
        return;
    removeDownloadInfo();
    propagator()->commitJournalGrouped(QStringLiteral("download file done"));

    // The lines after this call still use the job's members, so nothing that reacts to the
    // finished job may delete it immediately.
    done(isConflict ? SyncFileItem::Conflict : SyncFileItem::Success, QString(), ErrorCategory::NoError);

    // Here a token lock of the user counts as the user's own, unlike before the move.
    applyLocalWritePermission(QFile::encodeName(_item->_file), true, folder, held);

    // The stopwatch also covers local work and hashing, not just the network. Only small files are
    // judged, because five seconds is nothing unusual for a large one.
    if (isLikelyFinishedQuickly() && _stopwatch.elapsed() > slowTransferWarningMsec) {
        qCWarning(lcPropagateDownload)
            << "WARNING: Unexpectedly slow connection, took" << _stopwatch.elapsed() << "msec for"
            << _item->_size - _resumeStart << "bytes for" << _item->_file;
    }
}

// Finishes the bookkeeping before the base class announces the result: the job leaves the active
// list, a pending record is settled and the parent folder gets its permissions back. Whoever
// reacts to the result finds all of that in place.
void PropagateDownloadFile::done(
    SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    propagator()->_activeJobList.removeAll(this);
    if (_downloadInfoPending) {
        _downloadInfoPending = false;
        // A small download that failed is recorded now, but only if its temporary file still
        // exists. After Success or Conflict the file has served its purpose and no record is
        // written.
        const bool failed = status != SyncFileItem::Success && status != SyncFileItem::Conflict;
        if (failed && temporaryFileSize() >= 0)
            propagator()->setDownloadInfo(_item->_file, _downloadInfo);
    }
    restoreParentFolderPermissions();
    PropagateItemJob::done(status, errorString, category);
}

void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    // Aborting the reply ends it with a cancel error, which reaches slotGetFinished() as a failure
    // that is not retried.
    if (_job && _job->reply())
        _job->reply()->abort();
    // Only an asynchronous abort expects an answer, and it gets one even when no request was
    // running, so the caller does not wait in vain.
    if (abortType == Asynchronous)
        emit abortFinished();
}

} // namespace HVC
