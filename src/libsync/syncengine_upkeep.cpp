// The sync engine's error blacklist check and the journal upkeep around a run: stale resume
// data and blacklist rows, conflict records, and the restore of a server from a backup.
#include "syncengine.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "checksums.h"
#include "conflictrecord.h"
#include "deletejob.h"
#include "filesystem.h"
#include "halvanepropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncjournalerrorblacklistrecord.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <map>
#include <tuple>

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

void SyncEngine::takeServerRenamesOfUnrecordedUploads()
{
    // A run killed before its journal commit may have uploaded a new file without writing its
    // row; should the server's user rename it before the next run, the local file (no row) and
    // the server file (no row) would each be sent to the other side, and the file would stand
    // under both names. Same folder, size and time, and the server's checksum of the local
    // bytes tell it is that upload; a kind that has more than one file on either side is left
    // alone, so that no two files are ever taken for one.
    using Key = std::tuple<QString, qint64, qint64>;
    const auto keyOf = [](const SyncFileItem &item) {
        return Key{item._file.left(std::max<qsizetype>(item._file.lastIndexOf(QLatin1Char('/')), 0)),
            item._size, item._modtime};
    };
    const auto candidate = [](const SyncFileItem &item) {
        return item._instruction == REZOD_INSTRUCTION_NEW && item._type == ItemTypeFile && item._size > 0
            && item._e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    };
    std::map<Key, std::pair<SyncFileItemVector, SyncFileItemVector>> kinds;
    for (const SyncFileItemPtr &item : std::as_const(_syncItems)) {
        if (!candidate(*item))
            continue;
        if (item->_direction == SyncFileItem::Up)
            kinds[keyOf(*item)].first.append(item);
        else if (item->_direction == SyncFileItem::Down && !item->_checksumHeader.isEmpty())
            kinds[keyOf(*item)].second.append(item);
    }
    for (const auto &[key, sides] : kinds) {
        if (sides.first.size() != 1 || sides.second.size() != 1)
            continue;
        const SyncFileItemPtr &local = sides.first.first();
        const SyncFileItemPtr &server = sides.second.first();
        QByteArray type;
        QByteArray checksum;
        if (!parseChecksumHeader(server->_checksumHeader, &type, &checksum) || checksum.isEmpty())
            continue;
        const QByteArray localChecksum = ComputeChecksum::computeNowOnFile(_localPath + local->_file, type);
        if (localChecksum.isEmpty() || !checksumsEqual(localChecksum, checksum))
            continue;
        qCInfo(lcEngine) << "Taking" << server->_file << "for" << local->_file
                         << "renamed on the server: the same bytes, and an earlier run ended before its row";
        // The server's entry, reached by renaming the local file, as a rename found by discovery.
        const auto rename = SyncFileItemPtr::create(*server);
        rename->_file = local->_file;
        rename->_originalFile = local->_file;
        rename->_renameTarget = server->_file;
        rename->_instruction = REZOD_INSTRUCTION_RENAME;
        rename->_direction = SyncFileItem::Down;
        rename->_inode = local->_inode;
        for (const SyncFileItemPtr &gone : {local, server}) {
            _progressInfo->removeTotalsForFile(*gone);
            _syncItems.removeOne(gone);
        }
        _syncItems.insert(std::lower_bound(_syncItems.begin(), _syncItems.end(), rename), rename);
        _progressInfo->adjustTotalsForFile(*rename);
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
