// The sync engine's error blacklist check and the journal upkeep around a run: stale resume
// data and blacklist rows, conflict records, and the restore of a server from a backup.
#include "syncengine.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "checksums.h"
#include "conflictrecord.h"
#include "deletejob.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "halvanepropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncjournalerrorblacklistrecord.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <map>

namespace HVC {

namespace {

    // The instructions that will (re)transfer a file's content and so keep its resume data.
    bool isTransferInstruction(SyncInstructions instruction)
    {
        return instruction == REZOD_INSTRUCTION_NEW || instruction == REZOD_INSTRUCTION_CONFLICT
            || instruction == REZOD_INSTRUCTION_SYNC || instruction == REZOD_INSTRUCTION_TYPE_CHANGE;
    }

    QSet<QString> transferredFiles(const SyncFileItemVector &items, SyncFileItem::Direction direction)
    {
        QSet<QString> files;
        for (const SyncFileItemPtr &item : items) {
            if (item->_type == ItemTypeFile && item->_direction == direction
                && isTransferInstruction(item->_instruction))
                files.insert(item->_file);
        }
        return files;
    }

    // Whether equal checksums of this type tell files apart: an Adler32 sum of a few bytes is
    // shared by many others of the same size.
    bool provesContent(const QByteArray &checksumType)
    {
        const QByteArray type = canonicalChecksumType(checksumType);
        return !type.isEmpty() && type != checksumTypeAdler32;
    }

} // namespace

bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    if (!_journal) {
        qCCritical(lcEngine) << "Journal is undefined!";
        return false;
    }

    const SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(item._file);
    item._hasBlacklistEntry = false;
    if (!entry.isValid())
        return false;
    // Kept also when the entry no longer applies, so its row survives the stale-row removal.
    item._hasBlacklistEntry = true;

    const qint64 now = QDateTime::currentDateTimeUtc().toSecsSinceEpoch();
    const qint64 waitSecs = entry.lastTryTime + entry.ignoreDuration - now;
    if (waitSecs <= 0) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " has expired!";
        return false;
    }

    if (item._direction == SyncFileItem::Up) {
        if (item._modtime == 0 || entry.lastTryModtime == 0)
            return false;
        if (item._modtime != entry.lastTryModtime) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        if (item._renameTarget != entry.renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from"
                             << entry.renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        if (item._etag.isEmpty() || entry.lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry.lastTryEtag) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
    }

    qCInfo(lcEngine) << "Item is on blacklist: " << entry.file << "retries:" << entry.retryCount
                     << "for another" << waitSecs << "s";
    item._instruction = REZOD_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    item._errorString =
        tr("%1 (skipped due to earlier error, trying again in %2)")
            .arg(entry.errorString, Utility::durationToDescriptiveString1(quint64(waitSecs) * 1000));

    if (entry.errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage)
        slotInsufficientRemoteStorage();
    return true;
}

void SyncEngine::restoreOldFiles(SyncFileItemVector &syncItems)
{
    // The server lost what we uploaded since its backup: keep the local copies and hand them back.
    for (const SyncFileItemPtr &item : syncItems) {
        if (item->_direction != SyncFileItem::Down || item->_isSelectiveSync)
            continue;
        switch (item->_instruction) {
        case REZOD_INSTRUCTION_SYNC:
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = REZOD_INSTRUCTION_CONFLICT;
            break;
        case REZOD_INSTRUCTION_REMOVE:
            if (item->_type == ItemTypeVirtualFile || item->_type == ItemTypeVirtualFileDownload)
                break;
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = REZOD_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Up;
            break;
        default:
            break;
        }
    }
}

std::optional<QSet<QString>> SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &syncItems)
{
    const QSet<QString> keep = transferredFiles(syncItems, SyncFileItem::Down);
    QVector<SyncJournalDb::DownloadInfo> stale;
    std::optional<QSet<QString>> kept;
    if (_singleItemDiscoveryOptions.isValid()) {
        const QString &path = _singleItemDiscoveryOptions.filePath;
        const SyncJournalDb::DownloadInfo info = _journal->getDownloadInfo(path);
        if (info.valid && !keep.contains(path)) {
            _journal->setDownloadInfo(path, {});
            stale.append(info);
        }
    } else {
        stale = _journal->getAndDeleteStaleDownloadInfos(keep, &kept);
    }
    for (const SyncJournalDb::DownloadInfo &info : std::as_const(stale)) {
        // The name comes from the journal: only a path inside the folder is removed.
        if (!FileSystem::isInsideFolder(info.tmpfile))
            continue;
        FileSystem::removeFileBelow(_localPath, QFile::encodeName(QDir::cleanPath(info.tmpfile)));
    }
    return kept;
}

void SyncEngine::carryRowsOfUnfoundRenames()
{
    for (SyncJournalFileRecord record : std::as_const(_propagator->_rowsOfUnfoundRenames)) {
        const QString from = record.path();
        const QString to = _propagator->adjustRenamedPath(from);
        SyncJournalFileRecord there;
        if (to == from || !_journal->getFileRecord(to, &there) || there.isValid())
            continue;
        record._path = to.toUtf8();
        if (!_journal->setFileRecord(record)) {
            qCWarning(lcEngine) << "Could not move the journal row of" << from << "to" << to;
            continue;
        }
        qCInfo(lcEngine) << "The journal row of" << from << "follows its folder to" << to;
        if (!_journal->deleteFileRecord(from))
            qCWarning(lcEngine) << "Could not remove the journal row of" << from;
    }
    _propagator->_rowsOfUnfoundRenames.clear();
}

void SyncEngine::deleteRowsOfGoneFolders()
{
    // Discovery never trusts such rows (it reaches them only below a folder row); they describe
    // nothing on either side, and would stay for good.
    QSet<QByteArray> folders;
    QList<QByteArray> rows;
    const bool listed = _journal->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (record.isDirectory())
            folders.insert(record._path);
        rows.append(record._path);
    });
    if (!listed) {
        qCWarning(lcEngine) << "Could not list the journal for rows of gone folders";
        return;
    }
    // Every folder above must have its row: one whose own folder is gone is as unreachable.
    const auto reachable = [&folders](const QByteArray &path) {
        for (qsizetype slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/', slash - 1)) {
            if (!folders.contains(path.left(slash)))
                return false;
        }
        return true;
    };
    for (const QByteArray &path : std::as_const(rows)) {
        if (reachable(path))
            continue;
        qCInfo(lcEngine) << "Removing the journal row of" << path << ": a folder above it has no row";
        if (!_journal->deleteFileRecord(QString::fromUtf8(path)))
            qCWarning(lcEngine) << "Could not remove the journal row of" << path;
    }
}

bool SyncEngine::recordUnrecordedTransfer(
    const SyncFileItem &server, const QString &rowPath, const SyncFileItem &local)
{
    // The row the cut-off step would have written: the server's version, in the local file.
    SyncFileItem synced(server);
    synced._file = rowPath;
    synced._originalFile = rowPath;
    synced._renameTarget.clear();
    synced._type = ItemTypeFile;
    synced._instruction = REZOD_INSTRUCTION_NONE;
    SyncJournalFileRecord record = synced.toSyncJournalFileRecord();
    record._inode = local._inode;
    if (const auto written = _journal->setFileRecord(record); !written) {
        qCWarning(lcEngine) << "Could not write the row of" << record._path << written.error();
        return false;
    }
    return true;
}

void SyncEngine::replaceItems(
    const SyncFileItemPtr &first, const SyncFileItemPtr &second, const SyncFileItemPtr &replacement)
{
    for (const SyncFileItemPtr &gone : {first, second}) {
        _progressInfo->removeTotalsForFile(*gone);
        _syncItems.removeOne(gone);
    }
    _syncItems.insert(std::lower_bound(_syncItems.begin(), _syncItems.end(), replacement), replacement);
    _progressInfo->adjustTotalsForFile(*replacement);
}

void SyncEngine::takeAsServerRename(const SyncFileItemPtr &local, const SyncFileItemPtr &server)
{
    // Recorded first, so that a rename cut short is found again by the server's file id.
    if (!recordUnrecordedTransfer(*server, local->_file, *local))
        return;
    const auto rename = SyncFileItemPtr::create(*server);
    rename->_file = local->_file;
    rename->_originalFile = local->_file;
    rename->_renameTarget = server->_file;
    rename->_instruction = REZOD_INSTRUCTION_RENAME;
    rename->_direction = SyncFileItem::Down;
    rename->_inode = local->_inode;
    rename->_device = local->_device;
    replaceItems(local, server, rename);
}

void SyncEngine::takeAsLocalRename(const SyncFileItemPtr &local, const SyncFileItemPtr &server)
{
    // Recorded first, so that a rename cut short is found again by the local file's inode.
    if (!recordUnrecordedTransfer(*server, server->_file, *local))
        return;
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(server->_file, &record) || !record.isValid())
        return;
    const SyncFileItemPtr rename = SyncFileItem::fromSyncJournalFileRecord(record);
    rename->_originalFile = server->_file;
    rename->_renameTarget = local->_file;
    rename->_instruction = REZOD_INSTRUCTION_RENAME;
    rename->_direction = SyncFileItem::Up;
    replaceItems(local, server, rename);
}

void SyncEngine::takeRenamesOfUnrecordedTransfers()
{
    // A kill cuts a step off from its journal commit (grouped, see HalvanePropagator), and
    // leaves the file a transfer or rename brought to one side without the row that says where
    // it came from; should a user then rename the file before the next run, the file without a
    // row on one side and the renamed one on the other would each be sent across, and it would
    // stand under both names. A duplicate loses nothing; two files taken for one lose one of
    // them. So a pair of a new local file and a new server file is taken for that rename only
    // where the journal relates the two by the cut-off step (the row of the download's or
    // move's old place naming the server's file id, or the upload's resume row), and the local
    // bytes are proven the server's: the local checksum in the type of the server's. Size and
    // time, ids and inodes only point to candidates, and each size and time must belong to one
    // file on either side. Every other pair keeps both files.
    using Key = std::pair<qint64, qint64>;
    const auto candidate = [](const SyncFileItem &item) {
        return item._instruction == REZOD_INSTRUCTION_NEW && item._type == ItemTypeFile && item._size > 0
            && item._e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    };
    std::map<Key, std::pair<SyncFileItemVector, SyncFileItemVector>> kinds;
    for (const SyncFileItemPtr &item : std::as_const(_syncItems)) {
        if (!candidate(*item))
            continue;
        auto &sides = kinds[{item->_size, item->_modtime}];
        if (item->_direction == SyncFileItem::Up)
            sides.first.append(item);
        else if (item->_direction == SyncFileItem::Down)
            sides.second.append(item);
    }
    const auto folderOf = [](const QString &path) {
        return path.left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 0));
    };
    // Whether the local file's bytes have the checksum of header, in its type.
    const auto localHolds = [this](const SyncFileItem &local, const QByteArray &header) {
        QByteArray type;
        QByteArray checksum;
        if (!parseChecksumHeader(header, &type, &checksum) || checksum.isEmpty() || !provesContent(type))
            return false;
        const QByteArray localChecksum = ComputeChecksum::computeNowBelow(
            _localPath, QFile::encodeName(local._file), type, local._device, local._inode);
        return !localChecksum.isEmpty() && checksumsEqual(localChecksum, checksum);
    };
    // A server that names no checksum of the file proves nothing.
    const auto sameBytes = [&localHolds](const SyncFileItem &local, const SyncFileItem &server) {
        return !server._checksumHeader.isEmpty() && localHolds(local, server._checksumHeader);
    };
    // The journal's row of path is the server file's by its id, from before the server's
    // version the local file now holds: the killed run brought that version here.
    const auto recordedBefore = [this](const QString &path, const SyncFileItem &server) {
        SyncJournalFileRecord row;
        return _journal->getFileRecord(path, &row) && row.isValid() && row._type == ItemTypeFile
            && !row._fileId.isEmpty() && row._fileId == server._fileId
            && (row._fileSize != server._size || row._modtime != server._modtime);
    };
    const auto unrecorded = [this](const QString &path) {
        SyncJournalFileRecord row;
        return _journal->getFileRecord(path, &row) && !row.isValid();
    };
    // The local file is the one an upload of the killed run sent: its resume row names its
    // size, time and bytes.
    const auto uploadedBefore = [this, &localHolds](const SyncFileItem &local) {
        const SyncJournalDb::UploadInfo info = _journal->getUploadInfo(local._file);
        return info.valid && info.size == local._size && info.modtime == local._modtime
            && localHolds(local, info.contentChecksum);
    };
    // The path of the journal's row for the local file's inode when that row is the server
    // file's by its id, of the same size and time, and neither side holds the file at that
    // path any more: a move here and on the server whose row never came; empty otherwise. An
    // inode is given again as soon as its file is gone, so this names a candidate only.
    const auto movedOnBothSides = [this](const SyncFileItem &local, const SyncFileItem &server) {
        quint64 inode = 0;
        SyncJournalFileRecord base;
        if (!FileSystem::getInode(_localPath + local._file, &inode)
            || !_journal->getFileRecordByInode(inode, &base))
            return QString();
        // Discovery deletes the row of what is on neither side.
        if (!base.isValid() && _discoveryPhase)
            base = _discoveryPhase->_staleFileRows.value(inode);
        if (!base.isValid())
            return QString();
        const QString path = base.path();
        if (base._type != ItemTypeFile || base._fileId.isEmpty() || base._fileId != server._fileId
            || base._fileSize != local._size || base._modtime != local._modtime || path == local._file
            || path == server._file || FileSystem::fileExists(fullLocalPath(path)))
            return QString();
        return path;
    };

    for (const auto &[key, sides] : kinds) {
        const auto &[ups, downs] = sides;
        if (ups.size() != 1 || downs.size() != 1)
            continue;
        const SyncFileItemPtr &local = ups.first();
        const SyncFileItemPtr &server = downs.first();
        if (recordedBefore(local->_file, *server) && sameBytes(*local, *server)) {
            // The local file holds the server's version, which the server's user moved since.
            qCInfo(lcEngine) << "Taking" << server->_file << "for" << local->_file
                             << "renamed on the server: its transfer here ended before its row";
            takeAsServerRename(local, server);
        } else if (recordedBefore(server->_file, *server)
            && !FileSystem::fileExists(fullLocalPath(server->_file)) && unrecorded(local->_file)
            && sameBytes(*local, *server)) {
            // The server's version came here, and the local user moved it since.
            qCInfo(lcEngine) << "Taking" << local->_file << "for" << server->_file
                             << "renamed here: its transfer here ended before its row";
            takeAsLocalRename(local, server);
        } else if (const QString recorded = movedOnBothSides(*local, *server);
                   !recorded.isEmpty() && sameBytes(*local, *server)) {
            // This client's move of it (or the rename of it here) ended before its row, then a
            // user moved it again: the server's last name is taken.
            qCInfo(lcEngine) << "Taking" << server->_file << "for" << local->_file << "moved from" << recorded
                             << "on both sides, by a step that ended before its row";
            takeAsServerRename(local, server);
            if (!_journal->deleteFileRecord(recorded))
                qCWarning(lcEngine) << "Could not remove the journal row of" << recorded;
        } else if (folderOf(local->_file) == folderOf(server->_file) && uploadedBefore(*local)
            && sameBytes(*local, *server)) {
            // An upload of the local file without a row before, renamed on the server since.
            qCInfo(lcEngine) << "Taking" << server->_file << "for" << local->_file
                             << "renamed on the server: its upload ended before its row";
            takeAsServerRename(local, server);
        } else {
            qCInfo(lcEngine) << "Keeping" << local->_file << "and" << server->_file
                             << "apart: nothing proves them one file";
        }
    }
}

void SyncEngine::deleteUnclaimedDownloadTemporaries(const SyncFileItemVector &syncItems)
{
    // A single-item run leaves the other downloads' records alone, so it cannot tell.
    if (_singleItemDiscoveryOptions.isValid() || _foundDownloadTemporaries.isEmpty())
        return;
    // After the stale records are gone, those left are the downloads of this run.
    QSet<QString> claimed;
    for (const QString &path : transferredFiles(syncItems, SyncFileItem::Down)) {
        const SyncJournalDb::DownloadInfo info = _journal->getDownloadInfo(path);
        if (info.valid)
            claimed.insert(QDir::cleanPath(info.tmpfile));
    }
    for (const QString &path : std::as_const(_foundDownloadTemporaries)) {
        if (claimed.contains(path) || !FileSystem::isInsideFolder(path))
            continue;
        qCInfo(lcEngine) << "Removing the temporary download" << path << ": no download resumes through it";
        FileSystem::removeFileBelow(_localPath, QFile::encodeName(path));
    }
    _foundDownloadTemporaries.clear();
}

std::optional<QSet<QString>> SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &syncItems)
{
    const QSet<QString> keep = transferredFiles(syncItems, SyncFileItem::Up);
    QVector<uint> staleIds;
    std::optional<QSet<QString>> kept;
    if (_singleItemDiscoveryOptions.isValid()) {
        const QString &path = _singleItemDiscoveryOptions.filePath;
        const SyncJournalDb::UploadInfo info = _journal->getUploadInfo(path);
        if (info.valid && !keep.contains(path)) {
            _journal->setUploadInfo(path, {});
            staleIds.append(info.transferid);
        }
    } else {
        staleIds = _journal->deleteStaleUploadInfos(keep, &kept);
    }

    if (!_account->capabilities().chunkingNg())
        return kept;
    for (const uint transferId : std::as_const(staleIds)) {
        if (transferId == 0)
            continue;
        // The server's chunk folder of the abandoned upload; its answer is not awaited.
        const QUrl url = Utility::concatUrlPath(_account->url(),
            QStringLiteral("remote.php/dav/uploads/") + _account->davUser() + QLatin1Char('/')
                + QString::number(transferId),
            QUrlQuery());
        auto *job = new DeleteJob(_account, url, {}, this);
        job->start();
    }
    return kept;
}

void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems)
{
    QSet<QString> keep;
    for (const SyncFileItemPtr &item : syncItems) {
        if (item->_hasBlacklistEntry)
            keep.insert(item->_file);
    }
    if (_singleItemDiscoveryOptions.isValid()) {
        const QString &path = _singleItemDiscoveryOptions.filePath;
        if (!keep.contains(path))
            _journal->wipeErrorBlacklistEntry(path);
        return;
    }
    if (!_journal->deleteStaleErrorBlacklistEntries(keep))
        qCWarning(lcEngine) << "Could not delete StaleErrorBlacklistEntries from DB";
}

void SyncEngine::conflictRecordMaintenance()
{
    const QByteArrayList recordPaths = _journal->conflictRecordPaths();
    for (const QByteArray &path : recordPaths) {
        if (!FileSystem::fileExists(fullLocalPath(QString::fromUtf8(path)), QFileInfo()))
            _journal->deleteConflictRecord(path);
    }

    for (const QString &path : std::as_const(_discoveredConflictFiles)) {
        ASSERT(Utility::isConflictFile(path));
        const QByteArray bytePath = path.toUtf8();
        if (recordPaths.contains(bytePath))
            continue;
        ConflictRecord record;
        record.path = bytePath;
        record.initialBasePath = Utility::conflictFileBaseNameFromPattern(bytePath);
        SyncJournalFileRecord baseRecord;
        if (_journal->getFileRecord(record.initialBasePath, &baseRecord) && baseRecord.isValid())
            record.baseFileId = baseRecord._fileId;
        _journal->setConflictRecord(record);
    }
}

void SyncEngine::caseClashConflictRecordMaintenance()
{
    const QByteArrayList recordPaths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : recordPaths) {
        const QString relative = QString::fromUtf8(path);
        if (!FileSystem::fileExists(fullLocalPath(relative)))
            _journal->deleteCaseClashConflictByPathRecord(relative);
    }
}

} // namespace HVC
