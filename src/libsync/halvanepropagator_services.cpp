// The propagator's services to its jobs: paths, free space, name clashes, conflict copies and
// metadata writes.
#include "halvanepropagator.h"

#include "account.h"
#include "capabilities.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "propagatedownloadfile.h"
#include "propagatorcompositejob.h"
#include "propagaterootdirectory.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace HVC {

namespace {

    constexpr qint64 defaultFreeSpaceLimit = 1000LL * 1000 * 1000;
    constexpr qint64 defaultCriticalFreeSpaceLimit = 512LL * 1000 * 1000;

    qint64 environmentBytes(const char *name, qint64 fallback)
    {
        bool ok = false;
        const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
        return ok ? value : fallback;
    }

    // The conflict journal row of a copy made from item; base ETag and file id from the
    // item's record when the journal has one.
    ConflictRecord conflictRecordFor(
        SyncJournalDb *journal, const SyncFileItem &item, const QString &copyName, const QString &basePath)
    {
        ConflictRecord record;
        record.path = copyName.toUtf8();
        record.baseModtime = item._previousModtime;
        record.initialBasePath = basePath.toUtf8();
        SyncJournalFileRecord base;
        if (journal->getFileRecord(item._originalFile, &base) && base.isValid()) {
            record.baseEtag = base._etag;
            record.baseFileId = base._fileId;
        }
        return record;
    }

} // namespace

qint64 freeSpaceLimit()
{
    static const qint64 value = environmentBytes("HALVANE_FREE_SPACE_BYTES", defaultFreeSpaceLimit);
    return value;
}

qint64 criticalFreeSpaceLimit()
{
    static const qint64 value = qMax<qint64>(0,
        qMin(environmentBytes("HALVANE_CRITICAL_FREE_SPACE_BYTES", defaultCriticalFreeSpaceLimit),
            freeSpaceLimit()));
    return value;
}

bool folderPermissionsAreReadOnly(const RemotePermissions &permissions)
{
    if (permissions.isNull())
        return false;
    for (const auto permission : {RemotePermissions::CanWrite, RemotePermissions::CanDelete,
             RemotePermissions::CanRename, RemotePermissions::CanMove, RemotePermissions::CanAddFile,
             RemotePermissions::CanAddSubDirectories}) {
        if (permissions.testPermission(permission))
            return false;
    }
    return true;
}

QString HalvanePropagator::fullLocalPath(const QString &relative) const
{
    return QDir::fromNativeSeparators(FileSystem::joinPath(_localRoot, relative));
}

QString HalvanePropagator::fullRemotePath(const QString &relative) const
{
    return _remoteRoot + relative;
}

QString HalvanePropagator::fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const
{
    QString path = fullRemotePath;
    if (_remoteRoot != QLatin1String("/")) {
        if (!path.startsWith(_remoteRoot))
            qCWarning(lcPropagator) << "Server path outside the sync folder" << fullRemotePath << _remoteRoot;
        path = path.mid(_remoteRoot.size());
    }
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

QString HalvanePropagator::adjustRenamedPath(const QString &path) const
{
    return HVC::adjustRenamedPath(_movedDirectories, path);
}

void HalvanePropagator::reportProgress(const SyncFileItem &item, qint64 bytes)
{
    emit progress(item, bytes);
}

bool HalvanePropagator::hasCaseClashAccessibilityProblem(const QString &) const
{
    return false;
}

HalvanePropagator::DiskSpaceResult HalvanePropagator::diskSpaceCheck() const
{
    const qint64 freeBytes = Utility::freeDiskSpace(_localRoot);
    if (freeBytes < 0)
        return DiskSpaceOk;
    if (freeBytes < criticalFreeSpaceLimit())
        return DiskSpaceCritical;
    const qint64 committed = _treeRoot ? _treeRoot->committedDiskSpace() : 0;
    if (freeBytes - committed < freeSpaceLimit())
        return DiskSpaceLow;
    return DiskSpaceOk;
}

bool HalvanePropagator::localEntryIsSynced(
    const QString &relativePath, const struct stat &info, const QString &recordPath)
{
    if (_runOptions._vfs && _runOptions._vfs->isDehydratedPlaceholder(fullLocalPath(relativePath)))
        return true;
    SyncJournalFileRecord record;
    if (!_journalDb->getFileRecord(relativePath, &record))
        return false;
    // The very file recorded, not one of its size and time standing at its name.
    if (record.isValid())
        return S_ISREG(info.st_mode) && record._fileSize == qint64(info.st_size)
            && record._modtime == qint64(info.st_mtime)
            && (record._inode == 0 || record._inode == quint64(info.st_ino));
    if (recordPath.isEmpty() || recordPath == relativePath || !_journalDb->getFileRecord(recordPath, &record))
        return false;
    return localEntryIsAsMovedRecord(info, record);
}

bool HalvanePropagator::localEntryIsAsMovedRecord(
    const struct stat &info, const SyncJournalFileRecord &record) const
{
    // A record of the old place speaks only for the very file the move carried here.
    return record.isValid() && S_ISREG(info.st_mode) && quint64(info.st_ino) == record._inode
        && record._fileSize == qint64(info.st_size) && record._modtime == qint64(info.st_mtime);
}

bool HalvanePropagator::removeSyncedFile(
    const QString &relativePath, const QString &recordPath, bool *unsynced, QString *error)
{
    *unsynced = false;
    FileSystem::RemovalHooks hooks;
    hooks.folders = FileSystem::RemovalHooks::Folders::Refused;
    hooks.mayRemove = [&](const QByteArray &, const struct stat &info) {
        *unsynced = !localEntryIsSynced(relativePath, info, recordPath);
        return !*unsynced;
    };
    return FileSystem::removeBelow(_localRoot, QFile::encodeName(relativePath), hooks, error);
}

bool HalvanePropagator::localFileNameClash(const QString &relativePath)
{
    if (relativePath.isEmpty() || !Utility::fsCasePreserving())
        return false;
    const QString file = _localRoot + relativePath;
    const QFileInfo info(file);
    if (!info.exists())
        return false;
    // Names on disk are bytes: the entry as it is counts, and so does its composed form.
    const QString canonical = info.canonicalFilePath();
    const QString composed = canonical.normalized(QString::NormalizationForm_C);
    if (file == canonical || file == composed || canonical.endsWith(relativePath)
        || composed.endsWith(relativePath))
        return false;
    qCWarning(lcPropagator) << "Detected case clash between" << file << "and" << composed;
    return true;
}

namespace {

    // The folder an act on relative goes through: the caller's, when it holds relative's folder,
    // else own, resolved now. Null, with error, when it cannot be resolved.
    const FileSystem::FolderBelow *actingFolder(const FileSystem::FolderBelow *given,
        FileSystem::FolderBelow *own, const QString &root, const QByteArray &relative, QString *error)
    {
        if (given && given->isOpen() && given->holds(relative))
            return given;
        if (!own->open(root, FileSystem::FolderBelow::folderOf(relative), error))
            return nullptr;
        return own;
    }

} // namespace

bool HalvanePropagator::createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite,
    QString *error, const FileSystem::FolderBelow *heldFolder, const struct stat *judged)
{
    const QString fn = fullLocalPath(item->_file);
    const QByteArray relative = QFile::encodeName(item->_file);
    FileSystem::FolderBelow ownFolder;
    QString folderError;
    const FileSystem::FolderBelow *folder =
        actingFolder(heldFolder, &ownFolder, _localRoot, relative, &folderError);
    if (!folder) {
        if (error)
            *error = folderError;
        return false;
    }
    struct stat local;
    const bool seen = folder->stat(relative, &local);
    const time_t modtime = seen ? local.st_mtime : 0;
    if (modtime <= 0) {
        if (error)
            *error = tr("Impossible to get modification time for file in conflict %1").arg(fn);
        return false;
    }

    const bool uploadConflicts = _account && _account->capabilities().uploadConflictFiles();
    const QString user = uploadConflicts ? _account->davDisplayName() : QString();
    // Another conflict of the same second, or a name near the length limit, must not leave the
    // file without a copy name for good: the first free name that fits.
    const auto taken = [folder](const QString &name) {
        struct stat info;
        return folder->stat(QFile::encodeName(name), &info) || errno != ENOENT;
    };
    const QString conflictName =
        Utility::makeFreeConflictFileName(item->_file, Utility::qDateTimeFromTime_t(modtime), user, taken);
    if (conflictName.isEmpty()) {
        if (error)
            *error = tr("No free name for a conflict copy of %1").arg(fn);
        return false;
    }
    const QString conflictPath = fullLocalPath(conflictName);

    emit touchedFile(fn);
    emit touchedFile(conflictPath);

    // Discovery does not enter a folder that a server file replaces: the clean-up of unclaimed
    // temporaries never saw those below it, and nothing lists the copy for them later.
    const bool isFolder = S_ISDIR(local.st_mode);
    if (isFolder)
        removeDownloadTemporariesBelow(_localRoot, item->_file);

    QString renameError;
    // Through the folder's handle: a folder swapped for another or for a link since it was
    // resolved neither gives up an outside file as the copy nor receives the local one, and only
    // the file judged is renamed.
    if (!folder->rename(relative, QFile::encodeName(conflictName), &renameError,
            FileSystem::RenameTarget::KeepExisting,
            judged ? FileSystem::isEntryOf(quint64(judged->st_dev), quint64(judged->st_ino)) : nullptr)) {
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead))
            emit seenLockedFile(fn);
        if (error)
            *error = renameError;
        return false;
    }
    qCInfo(lcPropagator) << "Created conflict file" << fn << "->" << conflictName;

    _journalDb->setConflictRecord(conflictRecordFor(_journalDb, *item, conflictName, item->_file));

    if (uploadConflicts && composite && !isFolder) {
        auto conflictItem = SyncFileItemPtr::create();
        conflictItem->_file = conflictName;
        conflictItem->_type = ItemTypeFile;
        conflictItem->_direction = SyncFileItem::Up;
        conflictItem->_instruction = REZOD_INSTRUCTION_NEW;
        conflictItem->_modtime = modtime;
        conflictItem->_size = item->_previousSize;
        emit newItem(conflictItem);
        composite->queueItem(conflictItem);
    }

    // The copy is found by the next run.
    _followUpSyncNeeded = true;
    return true;
}

Optional<QString> HalvanePropagator::createCaseClashConflict(const SyncFileItemPtr &item,
    const QString &downloadedTemp, const FileSystem::FolderBelow *heldFolder, const struct stat *judged)
{
    QString filename;
    if (item->_type == ItemTypeFile)
        filename = item->_file;
    else if (item->_type == ItemTypeVirtualFileDownload)
        filename = item->_file + _runOptions._vfs->fileSuffix();
    const QByteArray relative = QFile::encodeName(filename);
    if (!downloadedTemp.startsWith(_localRoot))
        return tr("%1 lies outside the sync folder").arg(downloadedTemp);
    const QByteArray temporary = QFile::encodeName(downloadedTemp.mid(_localRoot.size()));

    FileSystem::FolderBelow ownFolder;
    QString folderError;
    const FileSystem::FolderBelow *folder =
        actingFolder(heldFolder, &ownFolder, _localRoot, temporary, &folderError);
    if (!folder)
        return folderError;
    struct stat clashing;
    const time_t modtime = !filename.isEmpty() && folder->stat(relative, &clashing) ? clashing.st_mtime : 0;
    if (modtime <= 0)
        return tr("Impossible to get modification time for file in conflict %1").arg(fullLocalPath(filename));

    const QString conflictName =
        Utility::makeCaseClashConflictFileName(item->_file, Utility::qDateTimeFromTime_t(modtime));
    const QString conflictPath = fullLocalPath(conflictName);
    const QByteArray conflict = QFile::encodeName(conflictName);

    emit touchedFile(fullLocalPath(filename));
    emit touchedFile(conflictPath);
    qCInfo(lcPropagator) << "rename from" << downloadedTemp << "to" << conflictPath;

    QString renameError;
    if (!folder->rename(temporary, conflict, &renameError, FileSystem::RenameTarget::KeepExisting,
            judged ? FileSystem::isEntryOf(quint64(judged->st_dev), quint64(judged->st_ino)) : nullptr)) {
        if (FileSystem::isFileLocked(fullLocalPath(filename), FileSystem::LockMode::SharedRead))
            emit seenLockedFile(fullLocalPath(filename));
        return renameError;
    }
    FileSystem::setFileHidden(conflictPath, false);
    qCInfo(lcPropagator) << "Created case clash conflict file" << filename << "->" << conflictPath;

    // The copy as written: its time and the version it holds tell later whether the user
    // changed it, before it is removed as settled.
    ConflictRecord record = conflictRecordFor(_journalDb, *item, conflictName, item->destination());
    struct stat copy;
    record.baseModtime = folder->stat(conflict, &copy) ? qint64(copy.st_mtime) : 0;
    record.baseEtag = item->_etag;
    record.baseFileId = item->_fileId;
    _journalDb->setCaseConflictRecord(record);

    if (_account)
        _account->reportClientStatus(ClientStatusReportingStatus::DownloadErrorConflictCaseClash);

    _followUpSyncNeeded = true;
    return {};
}

Result<Vfs::ConvertToPlaceholderResult, QString> HalvanePropagator::updateMetadata(
    const SyncFileItem &item, Vfs::UpdateMetadataTypes metadataKind, RecordInode recordInode)
{
    return staticUpdateMetadata(
        item, _localRoot, _runOptions._vfs.data(), _journalDb, metadataKind, recordInode);
}

SyncFileItem::Status HalvanePropagator::metadataFailureStatus(const SyncFileItem &item) const
{
    if (_journalDb->pathHoldingKeyOf(item.destination().toUtf8()).isEmpty())
        return SyncFileItem::FatalError;
    return SyncFileItem::NormalError;
}

Result<Vfs::ConvertToPlaceholderResult, QString> HalvanePropagator::staticUpdateMetadata(
    const SyncFileItem &item, const QString &localRoot, Vfs *vfs, SyncJournalDb *journal,
    Vfs::UpdateMetadataTypes metadataKind, RecordInode recordInode)
{
    const QString nativePath = localRoot + item.destination();
    const SyncJournalFileRecord record = recordInode == RecordInode::FromItem
        ? item.toSyncJournalFileRecord()
        : item.toSyncJournalFileRecordWithInode(nativePath);
    // A file where a folder was: rows below it describe nothing any more, and a later folder of
    // that name would take them for synced entries. One indexed look-up, as a file has none.
    if (!item.isDirectory()) {
        const std::optional<bool> rowsBelow = journal->hasFilesBelowPath(item.destination().toUtf8());
        if (rowsBelow.value_or(false) && !journal->deleteFileRecord(item.destination(), true))
            return QStringLiteral("could not remove the rows below %1").arg(item.destination());
    }
    const auto stored = journal->setFileRecord(record);
    if (!stored)
        return stored.error();

    // The record stays when the placeholder conversion fails after it.
    if (!vfs)
        return Vfs::ConvertToPlaceholderResult::Ok;
    const auto converted = vfs->convertToPlaceholder(nativePath, item, QString(), metadataKind);
    if (!converted)
        return converted.error();
    return *converted == Vfs::ConvertToPlaceholderResult::Locked ? Vfs::ConvertToPlaceholderResult::Locked
                                                                 : Vfs::ConvertToPlaceholderResult::Ok;
}

void HalvanePropagator::addToBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlockList.insert(file);
}

void HalvanePropagator::removeFromBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlockList.remove(file);
}

bool HalvanePropagator::isInBulkUploadBlackList(const QString &file) const
{
    return _bulkUploadBlockList.contains(file);
}

} // namespace HVC
