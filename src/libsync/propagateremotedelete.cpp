// The remote delete job: a local deletion carried out on the server and in the journal.
#include "propagateremotedelete.h"

#include "account.h"
#include "propagateremotedeleteencrypted.h"
#include "propagateremotedeleteencryptedrootfolder.h"
#include "deletejob.h"
#include "halvanepropagator.h"
#include "logger.h"
#include "propfindjob.h"
#include "syncjournaldb.h"
#include "utility.h"

namespace HVC {

Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "brevora.sync.propagator.remotedelete", QtInfoMsg)

void PropagateRemoteDelete::start()
{
    qCInfo(lcPropagateRemoteDelete) << "Start propagate remote delete job for" << _item->_file;
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryResult;
    if (propagator()->_aborting)
        return;
    // The other devices keep the old copy until the new one is on the server.
    for (const auto &replacement : std::as_const(_replacement)) {
        if (replacementIsUp(replacement))
            continue;
        qCInfo(lcPropagateRemoteDelete)
            << "not deleting" << _item->_file << ": the moved copy" << replacement.copy->destination() << "of"
            << replacement.source << "did not go up";
        propagator()->_followUpSyncNeeded = true;
        done(SyncFileItem::SoftError,
            tr("%1 is deleted on the server once its moved copy is uploaded").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    // Inside an encrypted folder the item goes under its random name, with its metadata entry; a
    // top-level encrypted folder is taken down from the inside out.
    if (!_item->_encryptedFileName.isEmpty()) {
        startEncryptedDelete(new PropagateRemoteDeleteEncrypted(propagator(), _item, this));
        return;
    }
    if (_item->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        startEncryptedDelete(new PropagateRemoteDeleteEncryptedRootFolder(propagator(), _item, this));
        return;
    }
    createDeleteJob(_item->_file);
}

bool PropagateRemoteDelete::replacementIsUp(const MovedCopy &replacement) const
{
    // Only the journal tells: an instruction or status is also what the retry-later list, a skip
    // or the selective sync give an item that never went up.
    SyncJournalDb *journal = propagator()->_journalDb;
    const SyncFileItem &item = *replacement.copy;
    const QString copy = item.destination();
    SyncJournalFileRecord source;
    if (!journal->getFileRecord(replacement.source, &source))
        return false;
    // What the server never had under the old name is lost by no removal.
    if (!source.isValid())
        return true;
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(copy, &record) || !record.isValid()
        || record.isDirectory() != item.isDirectory())
        return false;
    // A folder made inside an encrypted folder is recorded without an ETag, for the next run to
    // list it: the file id the server gave it shows it is there.
    if (record.isDirectory())
        return !record._fileId.isEmpty();
    // The journal's placeholders for "list it again" are no server's ETag.
    if (record._etag.isEmpty() || record._etag == "_invalid_" || record._etag == "empty_etag")
        return false;
    // A record left at that name by another file, or by an earlier version of this one, is not it.
    return record._type != ItemTypeFile
        || (record._fileSize == item._size && record._modtime == item._modtime);
}

void PropagateRemoteDelete::startEncryptedDelete(BasePropagateRemoteDeleteEncrypted *job)
{
    _deleteEncryptedHelper = job;
    propagator()->_activeJobList.append(this);
    connect(job, &BasePropagateRemoteDeleteEncrypted::finished, this, [this, job](bool success) {
        propagator()->_activeJobList.removeOne(this);
        if (success) {
            done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
            return;
        }
        SyncFileItem::Status status = SyncFileItem::NormalError;
        const QNetworkReply::NetworkError error = job->networkError();
        if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError)
            status = classifyRequestError(error);
        done(status, job->errorString(), ErrorCategory::GenericError);
    });
    job->start();
}

void PropagateRemoteDelete::createDeleteJob(const QString &filename)
{
    HalvanePropagator *const p = propagator();
    QString remoteFile = filename;
    // The server knows a placeholder without its suffix.
    if (_item->_type == ItemTypeVirtualFile && p->syncOptions()._vfs->mode() == Vfs::WithSuffix)
        remoteFile.chop(p->syncOptions()._vfs->fileSuffix().size());

    const bool permanent = _item->_wantsSpecificActions == SyncFileItem::WantsPermanentDeletion;
    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << remoteFile
                                    << "wantsPermanentDeletion" << (permanent ? "true" : "false");

    const QString serverPath = p->fullRemotePath(remoteFile);
    QMap<QByteArray, QByteArray> headers;
    const QByteArray ifHeader =
        lockTokenHeader(*_item, Utility::concatUrlPath(p->account()->davUrl(), serverPath));
    if (!ifHeader.isEmpty())
        headers.insert("If", ifHeader);
    // A version saved on the server after discovery (for a folder: anything below it) is not
    // the one the user deleted: the server refuses with 412 and the next run brings it down.
    if (const QByteArray ifMatch = etagPrecondition(*_item); !ifMatch.isEmpty())
        headers.insert("If-Match", ifMatch);

    _serverPath = serverPath;
    _job = new DeleteJob(p->account(), serverPath, headers, this);
    _job->setSkipTrashbin(permanent);
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    p->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    HalvanePropagator *const p = propagator();
    p->_activeJobList.removeOne(this);
    ASSERT(_job);
    if (!_job)
        return;

    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError error = reply->error();
    storeReplyInfo(*_job);

    if (_item->_httpErrorCode == 412) {
        lookWhetherGone();
        return;
    }
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        done(classifyRequestError(error), _job->errorString(), errorCategoryFromNetworkError(error));
        return;
    }

    if (_item->_httpErrorCode != 204 && _item->_httpErrorCode != 404) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                .arg(_item->_httpErrorCode)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::GenericError);
        return;
    }

    deleteRecords();
}

void PropagateRemoteDelete::lookWhetherGone()
{
    // Qt sends a request again by itself when its connection closes before any of the answer
    // came: a DELETE the server did then finds nothing, which a server that checks If-Match
    // first answers with 412, as it answers a newer version. Only the server's state tells.
    HalvanePropagator *const p = propagator();
    auto *job = new PropfindJob(p->account(), _serverPath, this);
    job->setProperties({"getetag"});
    connect(job, &PropfindJob::result, this, [this] {
        propagator()->_activeJobList.removeOne(this);
        keepNewerVersion();
    });
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        propagator()->_activeJobList.removeOne(this);
        if (reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
            qCInfo(lcPropagateRemoteDelete)
                << "The server holds no" << _item->_file << "after a 412: deleted";
            deleteRecords();
            return;
        }
        keepNewerVersion();
    });
    _lookup = job;
    p->_activeJobList.append(this);
    job->start();
}

void PropagateRemoteDelete::keepNewerVersion()
{
    propagator()->_followUpSyncNeeded = true;
    done(SyncFileItem::SoftError,
        tr("The server holds a newer version of %1 than the one deleted here; it is kept").arg(_item->_file),
        ErrorCategory::GenericError);
}

void PropagateRemoteDelete::deleteRecords()
{
    HalvanePropagator *const p = propagator();
    if (!p->_journalDb->deleteFileRecord(_item->_originalFile, _item->isDirectory())) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError,
            tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
            ErrorCategory::GenericError);
        return;
    }
    p->commitJournalGrouped(QStringLiteral("Remote Remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

void PropagateRemoteDelete::abort(AbortType abortType)
{
    abortRequest(_lookup ? _lookup.data() : static_cast<AbstractNetworkJob *>(_job.data()), abortType);
}

} // namespace HVC
