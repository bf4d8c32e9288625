// The remote mkdir job: a new local folder created on the server and in the journal.
#include "propagateremotemkdir.h"

#include "account.h"
#include "davnamespaces.h"
#include "deletejob.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "halvanepropagator.h"
#include "mkcoljob.h"
#include "propagateuploadencrypted.h"
#include "propfindjob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QFile>

namespace HVC {

// Creates a new folder on the server as a chain of requests, with the item's fields carrying
// results from one reply to the next. A plain folder goes from an optional DELETE through MKCOL
// and PROPFIND to its journal record. Under an encrypted parent, the parent's metadata is stored
// first, its lock is released after MKCOL, and the new folder is itself encrypted before the
// record is written. While a request runs the job stands in the propagator's active list; its
// reply handler takes it off directly or ends through finish(), whereas done() leaves that list
// alone.
Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "brevora.sync.propagator.remotemkdir", QtInfoMsg)

void PropagateRemoteMkdir::start()
{
    HalvanePropagator *const p = propagator();
    if (p->_aborting)
        return;
    qCDebug(lcPropagateRemoteMkdir) << _item->_file;
    // This one entry covers the optional DELETE, the local rename and the work on an encrypted
    // parent, until slotMkcolJobFinished() or finish() removes it.
    p->_activeJobList.append(this);

    if (!_deleteExisting) {
        slotMkdir();
        return;
    }
    // Only the server file discovery saw may go: a newer one ends the item with 412.
    QMap<QByteArray, QByteArray> headers;
    if (const QByteArray ifMatch = etagPrecondition(*_item); !ifMatch.isEmpty())
        headers.insert("If-Match", ifMatch);
    auto *job = new DeleteJob(p->account(), p->fullRemotePath(_item->_file), headers, this);
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteMkdir::slotDeleteJobFinished);
    job->start();
}

void PropagateRemoteMkdir::slotDeleteJobFinished()
{
    ASSERT(_job);
    if (!_job)
        return;
    // The file the folder replaces must be gone before the folder can be there.
    const QNetworkReply::NetworkError error = _job->reply()->error();
    // Has to come before the test for 412, which reads the status from the item and not from the
    // reply.
    storeReplyInfo(*_job);
    if (error == QNetworkReply::NoError || error == QNetworkReply::ContentNotFoundError) {
        slotMkdir();
        return;
    }
    if (_item->_httpErrorCode == 412) {
        propagator()->_followUpSyncNeeded = true;
        finish(SyncFileItem::SoftError,
            tr("The server file %1 that the folder replaces changed since it was listed; it is kept")
                .arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    finish(classifyRequestError(error),
        tr("The server file %1 that the folder replaces could not be removed: %2")
            .arg(_item->_file, _job->errorString()),
        errorCategoryFromNetworkError(error));
}

void PropagateRemoteMkdir::slotMkdir()
{
    HalvanePropagator *const p = propagator();
    // A local rename is due only when both names are set and differ. It comes before MKCOL, so a
    // rename that fails ends the item without a new folder on the server.
    if (!_item->_originalFile.isEmpty() && !_item->_renameTarget.isEmpty()
        && _item->_originalFile != _item->_renameTarget) {
        const QString fromRelative = p->adjustRenamedPath(_item->_originalFile);
        const QString from = p->fullLocalPath(fromRelative);
        const QString to = p->fullLocalPath(_item->_renameTarget);
        // Through handles from the sync folder on both sides, never onto a name that is taken,
        // and only the folder discovery saw.
        QString renameError;
        if (!FileSystem::renameBelow(p->localPath(), QFile::encodeName(fromRelative), p->localPath(),
                QFile::encodeName(_item->_renameTarget), &renameError, FileSystem::RenameTarget::KeepExisting,
                FileSystem::isEntryOf(_item->_device, _item->_inode))) {
            // errno is read first thing after the failed rename, since a later call could
            // overwrite it. ESTALE marks a folder that is no longer the one discovery saw: that is
            // a soft error with another sync to follow, while other causes are a normal error.
            const bool replaced = errno == ESTALE;
            if (replaced)
                p->_followUpSyncNeeded = true;
            finish(replaced ? SyncFileItem::SoftError : SyncFileItem::NormalError, renameError,
                ErrorCategory::GenericError);
            return;
        }
        emit p->touchedFile(from);
        emit p->touchedFile(to);
    }
    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    SyncJournalFileRecord parentRecord;
    // For "a/b/c" the last slash is at 3 and the parent looked up is "a/b". A top-level name gives
    // -1, so nothing is looked up, the record stays invalid and the folder is not treated as
    // having an encrypted parent. A failed lookup ends the item, because whether the parent is
    // encrypted would then be unknown.
    if (slash > 0 && !p->_journalDb->getFileRecord(_item->_file.left(slash).toUtf8(), &parentRecord)) {
        finish(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
        return;
    }
    if (parentRecord.isValid() && parentRecord.isE2eEncrypted()) {
        startEncryptedMkdir(parentRecord);
        return;
    }
    // Its job was made before the folders above it were, trusting them to be made encrypted;
    // made plainly inside an encrypted folder, it would take readable content to the server.
    if (hasEncryptedAncestor()) {
        qCWarning(lcPropagateRemoteMkdir)
            << "Refusing to create" << _item->_file << "plainly inside an encrypted folder";
        finish(SyncFileItem::NormalError,
            tr("The folder %1 was not created on the server: the folder above it lies inside an encrypted "
               "folder but is not known as encrypted.")
                .arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    slotStartMkcolJob();
}

void PropagateRemoteMkdir::startEncryptedMkdir(const SyncJournalFileRecord &parentRecord)
{
    // The folder gets its entry in the parent's metadata first, under the parent's lock, and is
    // then created under its random name with the lock's token.
    const QString remoteParent =
        parentRecord._e2eMangledName.isEmpty() ? parentRecord.path() : parentRecord.e2eMangledName();
    // The topmost encrypted folder has no mangled name and is addressed by its plain path, deeper
    // ones by their mangled name. The helper stays for the rest of the job: it supplies the lock
    // token for MKCOL and later releases the lock.
    _uploadEncryptedHelper = new PropagateUploadEncrypted(propagator(), remoteParent, _item, this);
    // The second value is the path under the random name. It goes into MKCOL in place of _file, so
    // the readable name does not reach the server in the request path.
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this,
        [this](const QString &, const QString &filename, qulonglong) { startMkcolJob(filename); });
    // The helper may fail while it still holds the parent's lock. Ending through finish() leads to
    // done(), which releases that lock before the item ends.
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
        const QString reason = _uploadEncryptedHelper->errorString();
        finish(SyncFileItem::FatalError,
            reason.isEmpty() ? tr("Failed to create the encrypted folder %1").arg(_item->_file)
                             : tr("Failed to create the encrypted folder %1: %2").arg(_item->_file, reason),
            ErrorCategory::GenericError);
    });
    _uploadEncryptedHelper->start();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    startMkcolJob(_item->_file);
}

void PropagateRemoteMkdir::startMkcolJob(const QString &serverPath)
{
    HalvanePropagator *const p = propagator();
    if (p->_aborting)
        return;
    qCDebug(lcPropagateRemoteMkdir) << _item->_file << serverPath;
    QMap<QByteArray, QByteArray> headers;
    // Ties the request to the lock held on the encrypted parent. A plain folder has no helper and
    // sends no such header.
    if (_uploadEncryptedHelper && !_uploadEncryptedHelper->folderToken().isEmpty())
        headers.insert("e2e-token", _uploadEncryptedHelper->folderToken());
    auto *job = new MkColJob(p->account(), p->fullRemotePath(serverPath), headers, this);
    _job = job;
    // Success and failure share one slot, which tells them apart by the reply's error and status
    // code.
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    // Taken off before the outcome is known; the unlock, the PROPFIND and the encryption each put
    // the job back on the list for their own duration.
    propagator()->_activeJobList.removeOne(this);
    ASSERT(_job);
    if (!_job)
        return;
    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError error = reply->error();
    storeReplyInfo(*_job);
    // Empty when the reply lacks the header, as with a folder that was already there;
    // readFolderProperties() then asks for the id as well.
    _item->_fileId = reply->rawHeader("HV-FileId");

    // Only a failure leaves a text: a success with an error text would show as a failure.
    if (error != QNetworkReply::NoError && _item->_httpErrorCode != 405) {
        qCInfo(lcPropagateRemoteMkdir)
            << "mkcol job error string:" << _item->_errorString << _job->errorString();
        _item->_errorString = _job->errorString();
    }
    finalizeMkColJob(
        error, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), _job->path());
}

void PropagateRemoteMkdir::finalizeMkColJob(
    QNetworkReply::NetworkError error, const QString &reasonPhrase, const QString &requestPath)
{
    // Runs twice for a folder under an encrypted parent. The first pass starts the unlock and
    // returns; the unlock's reply calls the method again with the same arguments, and the flag
    // lets that pass go on to the checks below. The flag is set before the unlock starts, so that
    // neither the second pass nor done() unlocks again.
    if (_uploadEncryptedHelper && !_encryptedParentUnlocked) {
        // The parent's entry stays only with a folder made for it; the parent is unlocked before
        // the new folder takes a lock of its own.
        _encryptedParentUnlocked = true;
        const bool created = error == QNetworkReply::NoError && _item->_httpErrorCode == 201;
        // Without an answer the server may have made the folder all the same: its entry stays, so
        // that the next run finds it listed rather than a folder no document names. Should the
        // server lack it, completing the document drops the entry under the lock.
        const bool unanswered = error != QNetworkReply::NoError && _item->_httpErrorCode == 0;
        propagator()->_activeJobList.append(this);
        connect(
            _uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
            [this, error, reasonPhrase, requestPath, created](const QByteArray &, int httpStatus) {
                propagator()->_activeJobList.removeOne(this);
                if (httpStatus != 200)
                    qCWarning(lcPropagateRemoteMkdir)
                        << "Unlocking the encrypted parent of" << _item->_file << "failed with" << httpStatus;
                // For a plain name a 405 may mean that the wanted folder exists already. This name
                // was newly made at random, so whatever holds it is something else, and the item
                // fails without the PROPFIND check.
                if (!created && _item->_httpErrorCode == 405) {
                    done(SyncFileItem::NormalError,
                        tr("The server already holds an item under the new random name of %1")
                            .arg(_item->_file),
                        ErrorCategory::GenericError);
                    return;
                }
                finalizeMkColJob(error, reasonPhrase, requestPath);
            },
            Qt::SingleShotConnection);
        // True takes the stored entry back out of the parent's metadata. A 201 passes false and
        // keeps it, an error with status 0 passes false as well, and a refusal such as 507 passes
        // true.
        _uploadEncryptedHelper->unlockFolder(!created && !unanswered);
        return;
    }
    // Tested ahead of the general error check because Qt reports a 405 as a network error too.
    // Under an encrypted parent a 405 has already ended the item in the unlock's reply.
    if (_item->_httpErrorCode == 405) {
        // Something is there already; it counts only if it is a folder.
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << requestPath << "already exists.";
        readFolderProperties(requestPath, true);
        return;
    }
    if (error != QNetworkReply::NoError) {
        done(classifyRequestError(error), _item->_errorString, errorCategoryFromNetworkError(error));
        return;
    }
    // The absence of a network error is not enough: a 200, for instance, ends here as a failure,
    // as it does not say that a folder was created.
    if (_item->_httpErrorCode != 201) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpErrorCode)
                .arg(reasonPhrase),
            ErrorCategory::GenericError);
        return;
    }
    readFolderProperties(requestPath, false);
}

void PropagateRemoteMkdir::readFolderProperties(const QString &requestPath, bool confirmFolder)
{
    HalvanePropagator *const p = propagator();
    p->_activeJobList.append(this);
    // Kept because the PROPFIND result does not bring the path along, and encryptFolder() needs it
    // afterwards.
    _folderRequestPath = requestPath;
    auto *job = new PropfindJob(p->account(), requestPath, this);
    QList<QByteArray> properties{QByteArray(hvNamespaceC) + ":share-types",
        QByteArray(hvNamespaceC) + ":permissions", QByteArray(bvNamespaceC) + ":is-mount-root"};
    // Asked for only after a 405; after a 201 the server has just made the folder itself.
    if (confirmFolder)
        properties.append("resourcetype");
    // A folder that was there already came without its id.
    if (_item->_fileId.isEmpty())
        properties.append(QByteArray(hvNamespaceC) + ":id");
    job->setProperties(properties);
    connect(job, &PropfindJob::result, this,
        [this, confirmFolder](const QVariantMap &values) { propertiesReceived(values, confirmFolder); });
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        // Ends through finish() because the job is still in the active list here. No journal
        // record is written, although the folder may exist on the server by now.
        finish(SyncFileItem::NormalError, QString(),
            errorCategoryFromNetworkError(reply ? reply->error() : QNetworkReply::UnknownNetworkError));
    });
    job->start();
}

void PropagateRemoteMkdir::propertiesReceived(const QVariantMap &properties, bool confirmFolder)
{
    HalvanePropagator *const p = propagator();
    p->_activeJobList.removeOne(this);

    if (confirmFolder
        && !properties.value(QStringLiteral("resourcetype"))
                .toString()
                .contains(QLatin1String("collection"))) {
        done(SyncFileItem::NormalError,
            tr("The server holds a file where the folder %1 should be.").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }

    // A property the server did not send arrives empty: it tells nothing about the rights.
    const QString permissions = properties.value(QStringLiteral("permissions")).toString();
    // With no permissions in the answer, _remotePerm keeps the value it had. Otherwise the whole
    // property map goes along, so that the mount root property can be taken into account where the
    // server offers it.
    if (!permissions.isEmpty()) {
        const auto algorithm = p->account()->serverHasMountRootProperty()
            ? RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty
            : RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters;
        _item->_remotePerm = RemotePermissions::fromServerString(permissions, algorithm, properties);
    }
    if (_item->_fileId.isEmpty())
        _item->_fileId = properties.value(QStringLiteral("id")).toString().toUtf8();
    _item->_sharedByMe = !properties.value(QStringLiteral("share-types")).toString().isEmpty();
    // Share types in the answer set both flags. With none listed but the IsShared permission
    // present, _isShared is true and _sharedByMe false, as for a folder that someone else shared.
    _item->_isShared = _item->_remotePerm.testPermission(RemotePermissions::IsShared) || _item->_sharedByMe;
    _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    // A folder made under an encrypted parent is encrypted too, whatever its own status says.
    // success() waits for that, so the journal record is written with the final status.
    if (_uploadEncryptedHelper
        || _item->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        encryptFolder(_folderRequestPath);
        return;
    }
    success();
}

void PropagateRemoteMkdir::encryptFolder(const QString &requestPath)
{
    HalvanePropagator *const p = propagator();
    p->_activeJobList.append(this);
    auto *job = new EncryptFolderJob(p->account(), p->_journalDb, Utility::noLeadingSlashPath(requestPath),
        _item->_file, p->remotePath(), _item->_fileId, p, _item, this);
    connect(job, &EncryptFolderJob::finished, this,
        [this, job](int status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus) {
            // Deletion is deferred to the event loop, so the job is still valid for the
            // errorString() call below.
            job->deleteLater();
            propagator()->_activeJobList.removeOne(this);
            if (status != EncryptFolderJob::Success) {
                qCWarning(lcPropagateRemoteMkdir)
                    << "encrypting" << _item->_file << "failed:" << job->errorString();
                done(SyncFileItem::FatalError, tr("Failed to encrypt a folder %1").arg(_item->_file),
                    ErrorCategory::GenericError);
                return;
            }
            // Both are set before success(), which copies the item and writes the journal record
            // from that copy.
            _item->_e2eEncryptionStatus = encryptionStatus;
            _item->_e2eEncryptionStatusRemote = encryptionStatus;
            success();
        });
    job->start();
}

void PropagateRemoteMkdir::success()
{
    // Written without an ETag: the directory job writes the record again after the contents.
    SyncFileItem newItem(*_item);
    // Cleared on the copy only, so _item keeps its own ETag.
    newItem._etag.clear();
    const auto result = propagator()->updateMetadata(newItem, Vfs::AllMetadata);
    if (!result) {
        done(propagator()->metadataFailureStatus(newItem),
            tr("Error writing metadata to the database: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return;
    }
    // A result without an error is not yet a success: a locked folder is reported as a value, so
    // it needs a test of its own.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

void PropagateRemoteMkdir::done(
    SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // A lock still held here belongs to a step that never reached its end: what it stored goes.
    if (_uploadEncryptedHelper && _uploadEncryptedHelper->isFolderLocked() && !_encryptedParentUnlocked) {
        _encryptedParentUnlocked = true;
        // The item ends only when the unlock has been answered, whatever its status. The lambda
        // calls the base method, which skips this check, and holds copies of the text and status
        // because the caller's references are gone by then.
        connect(
            _uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
            [this, status, errorString, category](
                const QByteArray &, int) { PropagateItemJob::done(status, errorString, category); },
            Qt::SingleShotConnection);
        // Anything short of success takes back what was stored under the lock.
        _uploadEncryptedHelper->unlockFolder(status != SyncFileItem::Success);
        return;
    }
    PropagateItemJob::done(status, errorString, category);
}

void PropagateRemoteMkdir::finish(
    SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // Changes nothing when the job is not in the list, so this is also correct after a handler has
    // already removed it.
    propagator()->_activeJobList.removeOne(this);
    done(status, errorString, category);
}

void PropagateRemoteMkdir::abort(AbortType abortType)
{
    // _job is a QPointer, so data() gives null before the first request and once the job has been
    // deleted, not a dangling pointer.
    abortRequest(_job.data(), abortType);
}

} // namespace HVC
