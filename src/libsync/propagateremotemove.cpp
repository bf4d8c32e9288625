// The remote move job: a local rename carried out on the server and in the journal.
#include "propagateremotemove.h"

#include "account.h"
#include "davnamespaces.h"
#include "filesystem.h"
#include "halvanepropagator.h"
#include "resentrequestcheckjob.h"
#include "movejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace HVC {

Q_LOGGING_CATEGORY(lcPropagateRemoteMove, "brevora.sync.propagator.remotemove", QtInfoMsg)

namespace {

    // Whether the entry stands below root, reached through handles without a link on the way.
    bool existsBelow(const QString &root, const QString &relative)
    {
        struct stat info;
        return FileSystem::statBelow(root, QFile::encodeName(relative), &info);
    }

    // Renames from back to to, never replacing what appeared at to meanwhile. A read-only folder
    // of to is made owner-writable for the rename and given its mode back; both folders are
    // reached through handles from root and the change is made on them, so a folder swapped for
    // a link neither receives the entry nor has its mode changed.
    bool renameBack(const QString &root, const QString &from, const QString &to, QString *error,
        const std::function<bool(const struct stat &moved)> &isJudged)
    {
        const QByteArray target = QFile::encodeName(to);
        const qsizetype slash = target.lastIndexOf('/');
        const QByteArray targetFolder = slash < 0 ? QByteArray() : target.left(slash);
        const int folder = FileSystem::openBelow(root, targetFolder, O_RDONLY | O_DIRECTORY, 0, error);
        if (folder < 0)
            return false;
        struct stat info;
        const bool madeWritable = ::fstat(folder, &info) == 0 && !(info.st_mode & S_IWUSR)
            && ::fchmod(folder, (info.st_mode & 07777) | S_IWUSR) == 0;
        const bool renamed = FileSystem::renameBelow(root, QFile::encodeName(from), root, target, error,
            FileSystem::RenameTarget::KeepExisting, isJudged);
        if (madeWritable)
            ::fchmod(folder, info.st_mode & 07777);
        ::close(folder);
        return renamed;
    }

} // namespace

void PropagateRemoteMove::start()
{
    HalvanePropagator *const p = propagator();
    if (p->_aborting)
        return;

    const QString origin = p->adjustRenamedPath(_item->_file);
    qCInfo(lcPropagateRemoteMove) << origin << _item->_renameTarget;
    if (origin == _item->_renameTarget) {
        // The move of a parent folder has carried it already.
        finalize();
        return;
    }

    QString source = p->fullRemotePath(origin);
    QString destination = p->fullRemotePath(_item->_renameTarget);

    ASSERT(_item->_type != ItemTypeVirtualFileDownload && _item->_type != ItemTypeVirtualFileDehydration);
    const Vfs *vfs = p->syncOptions()._vfs.data();
    if (vfs && vfs->mode() == Vfs::WithSuffix && _item->_type != ItemTypeDirectory) {
        // The server never sees the placeholder suffix.
        const QString suffix = vfs->fileSuffix();
        const bool sourceHadSuffix = source.endsWith(suffix);
        const bool destinationHadSuffix = destination.endsWith(suffix);
        if (sourceHadSuffix)
            source.chop(suffix.size());
        if (destinationHadSuffix)
            destination.chop(suffix.size());

        const QString target = _item->_renameTarget;
        QString alternative = target;
        if (_item->_type == ItemTypeFile) {
            ASSERT(!sourceHadSuffix && !destinationHadSuffix);
            alternative = target + suffix;
        } else if (_item->_type == ItemTypeVirtualFile) {
            ASSERT(sourceHadSuffix && destinationHadSuffix);
            alternative = target.left(target.size() - suffix.size());
        }
        // Looked at and renamed through handles from the sync folder, never through a link, never
        // onto an entry put at the target since the look, and only the entry discovery saw.
        if (!existsBelow(p->localPath(), target) && existsBelow(p->localPath(), alternative)) {
            QString error;
            if (!FileSystem::renameBelow(p->localPath(), QFile::encodeName(alternative), p->localPath(),
                    QFile::encodeName(target), &error, FileSystem::RenameTarget::KeepExisting,
                    FileSystem::isEntryOf(_item->_device, _item->_inode))) {
                done(SyncFileItem::NormalError,
                    tr("Could not rename %1 to %2, error: %3").arg(alternative, target, error),
                    ErrorCategory::GenericError);
                return;
            }
            qCInfo(lcPropagateRemoteMove)
                << "Suffix vfs required local rename of" << alternative << "to" << target;
        }
    }

    // The source lies below a folder this run moves as well: should this MOVE reach the server
    // before the folder's, the folder's clean-up drops the rows it leaves behind.
    if (_item->_file != _item->_originalFile) {
        SyncJournalFileRecord record;
        if (p->_journalDb->getFileRecord(_item->_originalFile, &record) && record.isValid())
            _sourceRows.append(record);
        if (_item->isDirectory()) {
            p->_journalDb->getFilesBelowPath(_item->_originalFile.toUtf8(),
                [this](const SyncJournalFileRecord &below) { _sourceRows.append(below); });
        }
    }

    _sourcePath = source;
    _destinationPath = destination;
    destination = QDir::cleanPath(p->account()->davUrl().path(QUrl::FullyDecoded) + destination);
    qCDebug(lcPropagateRemoteMove) << source << destination;
    _job = new MoveJob(p->account(), source, destination, this);
    connect(_job.data(), &MoveJob::finishedSignal, this, &PropagateRemoteMove::slotMoveJobFinished);
    p->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteMove::abort(AbortType abortType)
{
    abortRequest(_lookup ? _lookup.data() : static_cast<AbstractNetworkJob *>(_job.data()), abortType);
}

void PropagateRemoteMove::slotMoveJobFinished()
{
    HalvanePropagator *const p = propagator();
    p->_activeJobList.removeOne(this);
    ASSERT(_job);
    if (!_job)
        return;

    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError error = reply->error();
    storeReplyInfo(*_job);
    _moveError = error;
    _moveErrorString = _job->errorString();

    // What a MOVE sent again after its answer was lost gets: no source (404), or, from a server
    // that looks at the destination first, a destination that is there (412).
    if (_item->_httpErrorCode == 404 || _item->_httpErrorCode == 412) {
        lookWhetherTheMoveStood();
        return;
    }
    if (error != QNetworkReply::NoError) {
        moveRefused();
        return;
    }

    if (_item->_httpErrorCode != 201) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpErrorCode)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::GenericError);
        return;
    }
    finalize();
}

void PropagateRemoteMove::lookWhetherTheMoveStood()
{
    // The item's own file id at the destination and no source left: an earlier try of this MOVE,
    // whose answer was lost, did it. It claims the name only, not the bytes: finalize keeps the
    // ETag discovery saw, so the next run still fetches what another writer put there.
    SyncJournalFileRecord record;
    if (!propagator()->_journalDb->getFileRecord(_item->_originalFile, &record) || !record.isValid()
        || record._fileId.isEmpty()) {
        moveRefused();
        return;
    }
    const AccountPtr account = propagator()->account();
    const QByteArray fileId = record._fileId;
    auto *check = new ResentRequestCheckJob(
        account, ResentRequestCheckJob::davUrl(account, _destinationPath), {QByteArray(hvNamespaceC) + ":id"},
        std::nullopt,
        [fileId](const QVariantMap &values) {
            return values.value(QStringLiteral("id")).toString().toUtf8() == fileId;
        },
        ResentRequestCheckJob::davUrl(account, _sourcePath), this);
    connect(check, &ResentRequestCheckJob::requestStarted, this,
        [this](AbstractNetworkJob *job) { _lookup = job; });
    connect(check, &ResentRequestCheckJob::finished, this, [this](bool done) {
        propagator()->_activeJobList.removeOne(this);
        if (!done) {
            moveRefused();
            return;
        }
        qCInfo(lcPropagateRemoteMove) << "The server holds" << _item->_renameTarget << "with the id of"
                                      << _item->_originalFile << "and no source: an earlier try did the MOVE";
        // The answer the lost one would have been. The ETag stays the one discovery saw, as after
        // a 201: one the server gives now could cover a change made there since, which the next
        // run would then not fetch.
        _item->_httpErrorCode = 201;
        finalize();
    });
    propagator()->_activeJobList.append(this);
    check->start();
}

void PropagateRemoteMove::moveRefused()
{
    if (_item->_httpErrorCode == 404) {
        keepUnderNewName();
        return;
    }
    const SyncFileItem::Status status = classifyRequestError(_moveError);
    if (restoreLocalItem())
        done(status, _moveErrorString, ErrorCategory::GenericError);
}

void PropagateRemoteMove::keepUnderNewName()
{
    // Renamed back, the item would look deleted on the server to the next run and be removed
    // locally. It stays under its new name with its row, and the next run looks again: a source
    // deleted on the server makes it a new item to upload, one that is there after all (a
    // folder above it moved only later in this run) lets the move go through.
    qCWarning(lcPropagateRemoteMove) << "The server does not hold" << _item->_originalFile << "; keeping"
                                     << _item->_renameTarget << "under its new name for the next run";
    propagator()->_followUpSyncNeeded = true;
    propagator()->_rowsOfUnfoundRenames.append(_sourceRows);
    done(SyncFileItem::SoftError,
        tr("%1 is not on the server any more; %2 stays and is synced by the next run")
            .arg(_item->_originalFile, _item->_renameTarget),
        ErrorCategory::GenericError);
}

bool PropagateRemoteMove::restoreLocalItem()
{
    HalvanePropagator *const p = propagator();
    const QString oldPath = p->fullLocalPath(_item->_originalFile);
    const QString newPath = p->fullLocalPath(_item->_renameTarget);

    QString error;
    const bool restored = renameBack(p->localPath(), _item->_renameTarget, _item->_originalFile, &error,
        FileSystem::isEntryOf(_item->_device, _item->_inode));
    if (!restored) {
        qCWarning(lcPropagateRemoteMove)
            << "Could not MOVE file" << oldPath << " to" << newPath << " with error:" << _moveErrorString
            << " and failed to restore it !" << error;
        return true;
    }
    qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << oldPath << " to" << newPath
                                     << " with error:" << _moveErrorString
                                     << " and successfully restored it.";

    SyncFileItem restoredItem(*_item);
    restoredItem._renameTarget = _item->_originalFile;
    const auto result = p->updateMetadata(restoredItem, Vfs::AllMetadata);
    if (!metadataUpdateSucceeded(result, _item->_file))
        return false;
    return true;
}

void PropagateRemoteMove::finalize()
{
    HalvanePropagator *const p = propagator();
    SyncJournalDb *const journal = p->_journalDb;
    Vfs *const vfs = p->syncOptions()._vfs.data();

    SyncJournalFileRecord oldRecord;
    if (!journal->getFileRecord(_item->_originalFile, &oldRecord)) {
        qCWarning(lcPropagateRemoteMove) << "Could not get file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(_item->_originalFile),
            ErrorCategory::GenericError);
        return;
    }
    const Optional<PinState> pinState = vfs ? vfs->pinState(_item->_originalFile) : Optional<PinState>();

    const bool targetExists = existsBelow(p->localPath(), _item->_renameTarget);
    if (targetExists) {
        if (!journal->deleteFileRecord(_item->_originalFile)) {
            qCWarning(lcPropagateRemoteMove) << "could not delete file from local DB" << _item->_originalFile;
            done(SyncFileItem::NormalError,
                tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
                ErrorCategory::GenericError);
            return;
        }
        if (vfs && !vfs->setPinState(_item->_originalFile, PinState::Inherited))
            qCWarning(lcPropagateRemoteMove)
                << "Could not set pin state of" << _item->_originalFile << "to inherited";
    }

    SyncFileItem newItem(*_item);
    newItem._locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    newItem._lockToken.clear();
    // The rows of a folder's contents move with their own items, after this one. Until the
    // directory job records the folder again once they have, the next run lists it: should this
    // run end first, the server's ETag would have it take the journal, empty at the new place,
    // for the listing, and a file changed there would look new locally and be overwritten.
    if (_item->isDirectory())
        newItem._etag = "_invalid_";
    if (oldRecord.isValid()) {
        newItem._checksumHeader = oldRecord._checksumHeader;
        if (newItem._size != oldRecord._fileSize) {
            qCWarning(lcPropagateRemoteMove)
                << "File sizes differ on server vs sync journal: " << newItem._size << oldRecord._fileSize;
            newItem._size = oldRecord._fileSize;
        }
    }
    const auto result = p->updateMetadata(newItem, Vfs::AllMetadata);
    if (!result && targetExists) {
        done(p->metadataFailureStatus(newItem), tr("Error updating metadata: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return;
    }
    if (result && *result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(newItem._file),
            ErrorCategory::GenericError);
        return;
    }

    if (pinState && *pinState != PinState::Inherited && vfs
        && !vfs->setPinState(_item->_renameTarget, *pinState) && targetExists) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    if (_item->isDirectory()) {
        p->_movedDirectories.insert(_item->_file, _item->_renameTarget);
        if (!adjustSelectiveSync(journal, _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"),
                ErrorCategory::GenericError);
            return;
        }
    }

    // A folder's move rewrites the rows below it: they go in at once.
    if (_item->isDirectory())
        p->commitJournal(QStringLiteral("Remote Rename"));
    else
        p->commitJournalGrouped(QStringLiteral("Remote Rename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateRemoteMove::adjustSelectiveSync(
    SyncJournalDb *journal, const QString &from_, const QString &to_)
{
    bool ok = false;
    QStringList list = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok)
        return false;
    ASSERT(!from_.endsWith(QLatin1Char('/')) && !to_.endsWith(QLatin1Char('/')));
    const QString from = from_ + QLatin1Char('/');
    const QString to = to_ + QLatin1Char('/');

    bool changed = false;
    for (QString &entry : list) {
        if (entry.startsWith(from)) {
            entry.replace(0, from.size(), to);
            changed = true;
        }
    }
    if (changed)
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list);
    return true;
}

} // namespace HVC
