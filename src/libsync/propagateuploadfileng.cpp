// The chunked upload: resume listing, stale chunks, the upload folder, the chunk loop with its
// adaptive size, and the assembly.
#include "propagateuploadfileng.h"

#include "accessmanager.h"
#include "account.h"
#include "asserts.h"
#include "deletejob.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "getfilejob.h"
#include "halvanepropagator.h"
#include "lscoljob.h"
#include "mkcoljob.h"
#include "movejob.h"
#include "networkjobs.h"
#include "putfilejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "transfererrors.h"
#include "uploaddevice.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>

#include <memory>

namespace HVC {

// Sends a file as numbered chunks into a temporary upload folder on the server, one PUT at a time,
// then has a MOVE join them at the destination. The transfer id names that folder and is kept in
// the journal, so a later run can list the folder and go on after the last usable chunk. Each
// finished request calls a slot that starts the next step or ends the job. _sent and _currentChunk
// carry the position between steps. The job's entry in the active list must be present when
// startNewUpload is called and absent when startNextChunk is, since the latter adds its own.
Q_LOGGING_CATEGORY(lcPropagateUploadNG, "brevora.sync.propagator.upload.ng", QtInfoMsg)

QUrl PropagateUploadFileNG::chunkUploadFolderUrl() const
{
    const QString path = QStringLiteral("remote.php/dav/uploads/") + propagator()->account()->davUser()
        + QLatin1Char('/') + QString::number(_transferId);
    return Utility::concatUrlPath(propagator()->account()->url(), path);
}

// Pads the number to five digits, so chunk 7 becomes "00007". slotPropfindIterate parses such a
// name back to 7 when an upload is resumed.
QUrl PropagateUploadFileNG::chunkUrl(int chunk) const
{
    return Utility::concatUrlPath(
        chunkUploadFolderUrl(), QStringLiteral("%1").arg(chunk, 5, 10, QLatin1Char('0')));
}

// Encodes only the remote path and keeps its slashes, so "/a b/c.txt" ends up as "a%20b/c.txt"
// behind the DAV URL. Exactly one slash joins the two parts, because one is added to the URL if
// needed and a leading one is taken off the path.
QByteArray PropagateUploadFileNG::destinationHeader() const
{
    QString davUrl = propagator()->account()->davUrl().toString();
    if (!davUrl.endsWith(QLatin1Char('/')))
        davUrl += QLatin1Char('/');
    QString remote = propagator()->fullRemotePath(_fileToUpload._file);
    if (remote.startsWith(QLatin1Char('/')))
        remote.remove(0, 1);
    return davUrl.toUtf8() + QUrl::toPercentEncoding(remote, "/");
}

void PropagateUploadFileNG::doStartUpload()
{
    propagator()->_activeJobList.append(this);
    const SyncJournalDb::UploadInfo progressInfo = propagator()->uploadInfo(_item->_file);
    // A transfer id of 0 counts as no earlier upload.
    if (progressInfo.valid && progressInfo.transferid != 0) {
        _transferId = progressInfo.transferid;
        // Chunks may be continued only if they came from the same content, which is judged by
        // modification time and size. With either one different, new chunks would be joined to old
        // ones of another version.
        if (progressInfo.modtime == _item->_modtime && progressInfo.size == _item->_size) {
            // Without a parent: it deletes itself, after running the event loop in its finish.
            auto *job = new LsColJob(propagator()->account(), chunkUploadFolderUrl());
            _jobs.append(job);
            job->setProperties({"resourcetype", "getcontentlength"});
            connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotPropfindFinished);
            connect(job, &LsColJob::finishedWithError, this,
                &PropagateUploadFileNG::slotPropfindFinishedWithError);
            connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
            connect(
                job, &LsColJob::directoryListingIterated, this, &PropagateUploadFileNG::slotPropfindIterate);
            job->start();
            return;
        }
        // The file changed since: its old upload folder is of no use.
        deleteUploadFolderUnawaited();
    }
    startNewUpload();
}

// The job is not put in _jobs and none of its signals is connected, so the upload goes on whatever
// the outcome. The request URL is built here, and a later change of _transferId doesn't affect it.
void PropagateUploadFileNG::deleteUploadFolderUnawaited()
{
    auto *job =
        new DeleteJob(propagator()->account(), chunkUploadFolderUrl(), QMap<QByteArray, QByteArray>(), this);
    job->start();
}

void PropagateUploadFileNG::slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties)
{
    // The listing also reports the folder itself, which is no chunk.
    if (name == chunkUploadFolderUrl().path(QUrl::FullyDecoded))
        return;
    const QString chunkName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const qint64 chunkId = chunkName.toLongLong(&ok);
    // Entries whose name is not a number are neither counted as sent nor deleted later.
    if (!ok)
        return;
    bool sizeOk = false;
    qint64 size = properties.value(QStringLiteral("getcontentlength")).toLongLong(&sizeOk);
    if (!sizeOk)
        size = 0;
    // The name is kept as the server gave it, so that a stale chunk is deleted under exactly that
    // name.
    _serverChunks[chunkId] = ServerChunkInfo{size, chunkName};
}

// Finds where to resume. Only an unbroken run of chunks from 1 counts: with chunks 1, 2 and 4 of
// 10, 10 and 5 bytes, _sent becomes 20 and _currentChunk 3. Chunk 4 stays in the map and is
// deleted, because chunk sizes vary and the new chunk 3 need not end where the old chunk 4 began.
void PropagateUploadFileNG::slotPropfindFinished()
{
    slotJobDestroyed(sender());
    propagator()->_activeJobList.removeOne(this);

    _currentChunk = 1;
    _sent = 0;
    while (_serverChunks.contains(_currentChunk)) {
        _sent += _serverChunks.take(_currentChunk).size;
        ++_currentChunk;
    }

    // More bytes than the file has cannot be a prefix of it, so the folder is given up. The active
    // list entry removed above is put back because startNewUpload asserts that there is exactly
    // one.
    if (_sent > _fileToUpload._size) {
        qCCritical(lcPropagateUploadNG).noquote()
            << "Inconsistency while resuming " << _item->_file << ": the size on the server (" << _sent
            << ") is bigger than the size of the file (" << _fileToUpload._size << ")";
        deleteUploadFolderUnawaited();
        propagator()->_activeJobList.append(this);
        startNewUpload();
        return;
    }

    qCInfo(lcPropagateUploadNG) << "Resuming " << _item->_file << " from chunk " << _currentChunk
                                << "; sent =" << _sent;
    // With nothing stale the next chunk can go at once. If the chunks found already cover the
    // whole file, startNextChunk goes straight to the assembly.
    if (_serverChunks.isEmpty()) {
        startNextChunk();
        return;
    }
    qCInfo(lcPropagateUploadNG) << "To Delete" << _serverChunks.keys();
    propagator()->_activeJobList.append(this);
    _removeJobError = false;
    // The deletions run side by side, and the upload continues only after the last one has ended,
    // in slotDeleteJobFinished.
    for (auto it = _serverChunks.cbegin(); it != _serverChunks.cend(); ++it) {
        auto *job = new DeleteJob(propagator()->account(),
            Utility::concatUrlPath(chunkUploadFolderUrl(), it->chunkName), QMap<QByteArray, QByteArray>(),
            this);
        connect(job, &SimpleFileJob::finishedSignal, this, &PropagateUploadFileNG::slotDeleteJobFinished);
        _jobs.append(job);
        job->start();
    }
    _serverChunks.clear();
}

void PropagateUploadFileNG::slotPropfindFinishedWithError()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    slotJobDestroyed(job);
    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto status = classifyError(err, httpErrorCode, &propagator()->_followUpSyncNeeded);
    // Only a fatal error ends the job here. For others the active list entry is left in place, as
    // startNewUpload expects it.
    if (status == SyncFileItem::FatalError) {
        _item->_requestId = job->requestId();
        propagator()->_activeJobList.removeOne(this);
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    // The folder is gone (404) or unreadable: start over.
    startNewUpload();
}

void PropagateUploadFileNG::slotDeleteJobFinished()
{
    auto *job = qobject_cast<DeleteJob *>(sender());
    ASSERT(job);
    // The finished job has to leave _jobs before the search for remaining DeleteJobs below, or it
    // would find itself and the upload would never go on.
    slotJobDestroyed(job);

    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    // A chunk that is already gone is as good as deleted.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        // Codes 1 to 199 are Qt's connection and proxy errors, where further requests have little
        // chance, so the job ends. A connection closed by the server is excepted and handled like
        // a refused deletion.
        if (int(err) >= 1 && int(err) <= 199 && err != QNetworkReply::RemoteHostClosedError) {
            _item->_requestId = job->requestId();
            abortWithError(SyncFileItem::FatalError, job->errorString());
            return;
        }
        qCWarning(lcPropagateUploadNG)
            << "DeleteJob errored out" << job->errorString() << urlForLog(reply->url(), reply->request());
        _removeJobError = true;
    }

    const bool deletionsLeft = std::any_of(_jobs.cbegin(), _jobs.cend(),
        [](AbstractNetworkJob *j) { return qobject_cast<DeleteJob *>(j) != nullptr; });
    if (deletionsLeft)
        return;
    // A stale chunk may remain in the folder and must not be assembled with the new ones, so the
    // upload starts again from byte 0 in a new folder.
    if (_removeJobError) {
        startNewUpload();
        return;
    }
    propagator()->_activeJobList.removeOne(this);
    startNextChunk();
}

void PropagateUploadFileNG::startNewUpload()
{
    ASSERT(propagator()->_activeJobList.count(this) == 1);
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUploadNG) << "invalid modified time" << _item->_file << _item->_modtime;
    // The random part gives a repeated upload of the same unchanged file a different folder, apart
    // from chance collisions. The time, size and path are mixed in as well.
    _transferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16)
        ^ uint(qHash(_fileToUpload._file, 0));
    _sent = 0;
    _currentChunk = 1;
    propagator()->reportProgress(*_item, 0);

    SyncJournalDb::UploadInfo pi;
    pi.valid = true;
    pi.transferid = _transferId;
    pi.modtime = _item->_modtime;
    pi.errorCount = 0;
    pi.contentChecksum = _item->_checksumHeader;
    pi.size = _item->_size;
    // Stored and committed before the folder is requested, so a run cut off at any later point
    // leaves an id to resume from. If the folder was never made, the listing fails and a new
    // upload starts.
    propagator()->setUploadInfo(_item->_file, pi);
    propagator()->_journalDb->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> headers;
    headers["HV-Total-Length"] = QByteArray::number(_fileToUpload._size);
    headers["Destination"] = destinationHeader();
    auto *job = new MkColJob(propagator()->account(), chunkUploadFolderUrl(), headers, this);
    connect(job, &MkColJob::finishedWithError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileNG::slotMkColFinished()
{
    propagator()->_activeJobList.removeOne(this);
    auto *job = qobject_cast<MkColJob *>(sender());
    slotJobDestroyed(job);
    QNetworkReply *reply = job->reply();
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only 201 proves that a new folder was made. Any other code, even one without a network
    // error, ends the job.
    if (reply->error() == QNetworkReply::NoError && _item->_httpErrorCode == 201) {
        startNextChunk();
        return;
    }
    _item->_requestId = job->requestId();
    const auto status =
        classifyError(reply->error(), _item->_httpErrorCode, &propagator()->_followUpSyncNeeded);
    abortWithError(status, job->errorStringParsingBody());
}

// Sends one chunk from offset _sent, or starts the assembly when no bytes are left. It is called
// again after each successful PUT, so chunks never overlap in time.
void PropagateUploadFileNG::startNextChunk()
{
    if (propagator()->_aborting)
        return;
    ENFORCE(_sent <= _fileToUpload._size, "Sent data exceeds file size");

    // A chunk size of 0 (from the environment) would end the loop early or never: at least one
    // byte goes each time, and only a complete upload is assembled.
    const qint64 chunkSize = qMax<qint64>(1, propagator()->_currentChunkSize);
    // The last chunk is cut to what remains: with 25 bytes in the file, 20 sent and a chunk size
    // of 10, it gets 5. The next call then computes 0 and finishes.
    _currentChunkSize = qMin(chunkSize, _fileToUpload._size - _sent);
    if (_currentChunkSize == 0) {
        finishUpload();
        return;
    }

    propagator()->ensureBandwidthManager();
    auto device = std::make_unique<UploadDevice>(
        _fileToUpload._source, _sent, _currentChunkSize, propagator()->_bandwidth);
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadNG) << "Could not prepare upload device: " << device->errorString();
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    headers["HV-Chunk-Offset"] = QByteArray::number(_sent);
    headers["Destination"] = destinationHeader();
    headers["HV-Total-Length"] = QByteArray::number(_fileToUpload._size);
    // Moved on only after the device and the offset header have taken the old value. From here on
    // _sent includes the chunk in flight, which slotUploadProgress has to allow for.
    _sent += _currentChunkSize;

    // Kept because the job takes over the device below, while the progress signal still has to be
    // connected to it.
    UploadDevice *devicePtr = device.get();
    auto *job = new PUTFileJob(
        propagator()->account(), chunkUrl(_currentChunk), std::move(device), headers, _currentChunk, this);
    _jobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileNG::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileNG::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePtr, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
    propagator()->_activeJobList.append(this);
    ++_currentChunk;
}

void PropagateUploadFileNG::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    ASSERT(job);
    slotJobDestroyed(job);
    propagator()->_activeJobList.removeOne(this);
    if (_finished)
        return;

    QNetworkReply *reply = job->reply();
    if (reply->error() != QNetworkReply::NoError) {
        _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _item->_requestId = job->requestId();
        commonErrorHandling(job);
        const auto exception = getExceptionFromReply(reply);
        _item->_errorExceptionName = QString::fromUtf8(exception.first);
        _item->_errorExceptionMessage = QString::fromUtf8(exception.second);
        return;
    }

    ENFORCE(_sent <= _fileToUpload._size, "can't send more than size");
    // The added millisecond keeps the divisor in adjustChunkSize above zero.
    adjustChunkSize(job->msSinceStart() + 1);

    // Compared with what is uploaded, which is what _sent counts.
    const bool finished = _sent == _fileToUpload._size;

    if (!localFileLetsTheUploadGoOn(finished))
        return;
    // A chunk that got through is progress: the blacklist entry goes and the error count returns
    // to 0, so that only errors in a row add up.
    if (!finished) {
        if (_item->_hasBlacklistEntry) {
            propagator()->_journalDb->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }
        auto uploadInfo = propagator()->uploadInfo(_item->_file);
        uploadInfo.errorCount = 0;
        propagator()->setUploadInfo(_item->_file, uploadInfo);
        propagator()->_journalDb->commit(QStringLiteral("Upload info"));
    }
    startNextChunk();
}

// Moves the propagator's chunk size halfway towards the size that would have taken the target
// time. With a target of 60000 ms, a chunk of 10000000 bytes sent in 30000 ms predicts 20000000,
// and a current size of 10000000 becomes 15000000. The limits are applied last, the minimum after
// the maximum. A target below 1 leaves the size fixed.
void PropagateUploadFileNG::adjustChunkSize(qint64 uploadTimeMsec)
{
    const auto &options = propagator()->syncOptions();
    const qint64 target = options._targetChunkUploadDuration.count();
    if (target < 1)
        return;
    const qint64 predictedGoodSize = _currentChunkSize * target / uploadTimeMsec;
    const qint64 targetSize = propagator()->_currentChunkSize / 2 + predictedGoodSize / 2;
    qint64 newSize = qMin(targetSize, options.maxChunkSize());
    newSize = qMax(options.minChunkSize(), newSize);
    propagator()->_currentChunkSize = newSize;
    qCInfo(lcPropagateUploadNG) << "Chunked upload of" << _currentChunkSize << "bytes took" << uploadTimeMsec
                                << "ms, desired is" << target << "ms, expected good chunk size is"
                                << predictedGoodSize << "bytes and nudged next chunk size to " << newSize
                                << "bytes";
}

void PropagateUploadFileNG::finishUpload()
{
    ENFORCE(_sent == _fileToUpload._size, "the upload is assembled only when every byte was sent");
    _finished = true;

    const QString destination = QDir::cleanPath(propagator()->account()->davUrl().path(QUrl::FullyDecoded)
        + propagator()->fullRemotePath(_fileToUpload._file));
    QMap<QByteArray, QByteArray> headers = this->headers();
    // The request URL of the MOVE is the upload folder's ".file", so a plain If-Match would be
    // tested against that. The condition is rewritten as an "If" header tagged with the
    // destination path.
    const QByteArray ifMatch = headers.take("If-Match");
    if (!ifMatch.isEmpty())
        headers["If"] = "<" + QUrl::toPercentEncoding(destination, "/") + "> ([" + ifMatch + "])";
    // The assembling MOVE replaces what stands at the destination unless told not to.
    if (headers.take("If-None-Match") == "*")
        headers["Overwrite"] = "F";
    if (!_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUploadNG) << destination << _transmissionChecksumHeader;
        headers["HV-Checksum"] = _transmissionChecksumHeader;
    }
    headers["HV-Total-Length"] = QByteArray::number(_fileToUpload._size);
    // The lock token uses the same "If" header and replaces the ETag condition. When no token
    // header can be made, the ETag condition stays.
    if (needsLockToken()) {
        if (const QByteArray lockHeader = lockTokenIfHeader(); !lockHeader.isEmpty())
            headers["If"] = lockHeader;
    }

    auto *job = new MoveJob(propagator()->account(),
        Utility::concatUrlPath(chunkUploadFolderUrl(), QStringLiteral("/.file")), destination, headers, this);
    _jobs.append(job);
    connect(job, &MoveJob::finishedSignal, this, &PropagateUploadFileNG::slotMoveJobFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    propagator()->_activeJobList.append(this);
    // Set before the start, because the server answers only after joining all the chunks, which
    // takes longer for a large file.
    adjustLastJobTimeout(job, _fileToUpload._size);
    job->start();
}

void PropagateUploadFileNG::slotMoveJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    auto *job = qobject_cast<MoveJob *>(sender());
    slotJobDestroyed(job);
    storeReplyInfo(*job);
    // What an assembly sent again after its answer was lost gets: no upload folder (404), or,
    // from a server that looks at the destination first, a destination that is there (412).
    if (job->reply()->error() != QNetworkReply::NoError
        && (_item->_httpErrorCode == 404 || _item->_httpErrorCode == 412)) {
        lookWhetherStored(failureOf(job), chunkUploadFolderUrl());
        return;
    }
    // False means that the job has ended or that polling has taken over, so nothing more may be
    // done here.
    if (!takeFinalReply(job))
        return;
    QNetworkReply *reply = job->reply();
    if (_item->_httpErrorCode != 201 && _item->_httpErrorCode != 204) {
        abortWithError(SyncFileItem::NormalError,
            tr("Unexpected return code from server (%1)").arg(_item->_httpErrorCode));
        return;
    }

    const QByteArray fid = reply->rawHeader("HV-FileID");
    if (fid.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return a HV-FileID" << _item->_file;
        abortWithError(SyncFileItem::NormalError, tr("Missing File ID from server"));
        return;
    }
    // A different id is only logged, and the server's new one is adopted.
    if (!_item->_fileId.isEmpty() && _item->_fileId != fid)
        qCWarning(lcPropagateUploadNG) << "File ID changed!" << _item->_fileId << fid;
    _item->_fileId = fid;

    // Has to come before the new ETag is stored, because it compares the journal record with the
    // item's previous one.
    takeLockStateOfChangedRecord();
    _item->_etag = getEtagFromReply(reply);
    if (_item->_etag.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return an ETAG" << _item->_file;
        abortWithError(SyncFileItem::NormalError,
            _item->isDirectory() ? tr("Folder is not accessible on the server.", "server error")
                                 : tr("File is not accessible on the server.", "server error"));
        return;
    }
    finalize();
}

bool PropagateUploadFileNG::isPartOfTheAssembly(AbstractNetworkJob *job) const
{
    return qobject_cast<MoveJob *>(job) || isPartOfTheStoredCheck(job);
}

// _sent already counts the whole current chunk, so its unsent part is subtracted: with _sent at 30
// and 4 of 10 bytes gone, 24 is reported. A signal of 0 of 0 is skipped, as it would show the
// chunk as complete.
void PropagateUploadFileNG::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;
    propagator()->reportProgress(*_item, _sent + sent - total);
}

// An asynchronous abort cancels chunks and listings, which a later run can repeat. Any other kind
// cancels the assembly too.
void PropagateUploadFileNG::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        // An assembly that was sent may complete, and so may the look whether it did.
        return abortType != Asynchronous || !isPartOfTheAssembly(job);
    });
}

} // namespace HVC
