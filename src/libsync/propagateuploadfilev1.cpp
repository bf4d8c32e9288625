// The single-request and old-style chunked upload.
#include "propagateuploadfilev1.h"

#include "account.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "getfilejob.h"
#include "halvanepropagator.h"
#include "putfilejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "transfererrors.h"
#include "uploaddevice.h"
#include "utility.h"

#include <QLoggingCategory>

#include <cmath>
#include <memory>

namespace HVC {

Q_LOGGING_CATEGORY(lcPropagateUploadV1, "brevora.sync.propagator.upload.v1", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)

namespace {
    // From 8.0.3 on servers assemble chunks that arrive in parallel.
    constexpr int parallelChunksServerVersion = 0x080002;
}

qint64 PropagateUploadFileV1::chunkSize() const
{
    return qMax<qint64>(1, propagator()->syncOptions()._initialChunkSize);
}

int PropagateUploadFileV1::runningTransfers() const
{
    return int(std::count_if(_jobs.cbegin(), _jobs.cend(),
        [](AbstractNetworkJob *job) { return qobject_cast<PUTFileJob *>(job) != nullptr; }));
}

void PropagateUploadFileV1::doStartUpload()
{
    _chunkCount = int(std::ceil(double(_fileToUpload._size) / double(chunkSize())));
    _startChunk = 0;
    _transferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16);

    const SyncJournalDb::UploadInfo progressInfo = propagator()->uploadInfo(_item->_file);
    if (progressInfo.valid && progressInfo.transferid != 0 && progressInfo.modtime == _item->_modtime
        && progressInfo.size == _item->_size
        && (progressInfo.contentChecksum == _item->_checksumHeader || progressInfo.contentChecksum.isEmpty()
            || _item->_checksumHeader.isEmpty())) {
        _startChunk = progressInfo.chunk;
        _transferId = progressInfo.transferid;
        qCInfo(lcPropagateUploadV1) << _item->_file << "Resuming from chunk " << _startChunk;
    } else if (_chunkCount <= 1 && !_item->_checksumHeader.isEmpty()) {
        SyncJournalDb::UploadInfo pi;
        pi.valid = true;
        pi.chunk = 0;
        pi.transferid = 0;
        pi.modtime = _item->_modtime;
        pi.size = _item->_size;
        pi.errorCount = 0;
        pi.contentChecksum = _item->_checksumHeader;
        // Goes in with the group of the upload's end: after a kill before it, the file on both
        // sides is settled by content.
        propagator()->setUploadInfo(_item->_file, pi);
    }

    _currentChunk = 0;
    propagator()->reportProgress(*_item, 0);
    startNextChunk();
}

void PropagateUploadFileV1::startNextChunk()
{
    if (propagator()->_aborting)
        return;
    // The last chunk never runs beside another one. Only transfers count: a DELETE that came
    // before has answered, even while it is still in the list.
    if (runningTransfers() > 0 && _currentChunk + _startChunk >= _chunkCount - 1)
        return;

    QMap<QByteArray, QByteArray> headers = this->headers();
    headers["HV-Total-Length"] = QByteArray::number(_fileToUpload._size);
    headers["HV-Chunk-Size"] = QByteArray::number(chunkSize());
    if (needsLockToken()) {
        if (const QByteArray lockHeader = lockTokenIfHeader(); !lockHeader.isEmpty())
            headers["If"] = lockHeader;
    }

    QString path = _fileToUpload._file;
    qint64 chunkStart = 0;
    qint64 currentChunkSize = _fileToUpload._size;
    bool isFinalChunk = true;
    if (_chunkCount > 1) {
        const int sendingChunk = (_currentChunk + _startChunk) % _chunkCount;
        const uint transferIdSent = _transferId ^ uint(chunkSize());
        qCInfo(lcPropagateUploadV1) << "Upload chunk" << sendingChunk << "of" << _chunkCount
                                    << "transferid(remote)=" << transferIdSent;
        path += QStringLiteral("-chunking-%1-%2-%3").arg(transferIdSent).arg(_chunkCount).arg(sendingChunk);
        headers["HV-Chunked"] = "1";
        chunkStart = chunkSize() * sendingChunk;
        currentChunkSize = chunkSize();
        isFinalChunk = sendingChunk == _chunkCount - 1;
        if (isFinalChunk) {
            currentChunkSize = _fileToUpload._size % chunkSize();
            if (currentChunkSize == 0)
                currentChunkSize = chunkSize();
        }
    }
    // Only the request that completes the file may be done later: a server's 202 to any other
    // chunk would end the upload, by its poll, with the file not whole on the server.
    if (!isFinalChunk)
        headers.remove("HV-LazyOps");
    if (isFinalChunk && !_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUploadV1) << propagator()->fullRemotePath(path) << _transmissionChecksumHeader;
        headers["HV-Checksum"] = _transmissionChecksumHeader;
    }

    propagator()->ensureBandwidthManager();
    auto device = std::make_unique<UploadDevice>(
        _fileToUpload._source, chunkStart, currentChunkSize, propagator()->_bandwidth);
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadV1) << "Could not prepare upload device: " << device->errorString();
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return;
    }

    UploadDevice *devicePtr = device.get();
    auto *job = new PUTFileJob(propagator()->account(), propagator()->fullRemotePath(path), std::move(device),
        headers, _currentChunk, this);
    _jobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileV1::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileV1::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePtr, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    if (isFinalChunk)
        adjustLastJobTimeout(job, _fileToUpload._size);
    job->start();
    propagator()->_activeJobList.append(this);
    ++_currentChunk;

    const auto capabilities = propagator()->account()->capabilities();
    bool parallelChunkUpload = !capabilities.chunkingParallelUploadDisabled();
    if (parallelChunkUpload) {
        const QByteArray env = qgetenv("HALVANE_PARALLEL_CHUNK");
        if (!env.isEmpty())
            parallelChunkUpload = env != "false" && env != "0";
        else
            parallelChunkUpload = propagator()->account()->serverVersionInt() > parallelChunksServerVersion;
    }

    if (_currentChunk + _startChunk >= _chunkCount - 1 || !parallelChunkUpload) {
        propagator()->scheduleNextJob();
        return;
    }
    if (propagator()->_activeJobList.count() < propagator()->maximumActiveTransferJob()
        && _currentChunk < _chunkCount)
        startNextChunk();
    if (_currentChunk >= _chunkCount)
        propagator()->scheduleNextJob();
}

void PropagateUploadFileV1::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    ASSERT(job);
    slotJobDestroyed(job);
    propagator()->_activeJobList.removeOne(this);
    if (_finished)
        return;

    storeReplyInfo(*job);
    // What a whole-file PUT sent again after its answer was lost gets: its own version where
    // its condition names the one it replaced, or where no file may stand (412).
    if (_chunkCount <= 1 && job->reply()->error() != QNetworkReply::NoError && _item->_httpErrorCode == 412) {
        _finished = true;
        lookWhetherStored(failureOf(job));
        return;
    }
    if (!takeFinalReply(job))
        return;
    QNetworkReply *reply = job->reply();

    const QByteArray etag = getEtagFromReply(reply);
    _finished = !etag.isEmpty();

    if (!localFileLetsTheUploadGoOn(_finished))
        return;

    if (!_finished) {
        if (_currentChunk >= _chunkCount) {
            if (!_jobs.isEmpty())
                return;
            done(SyncFileItem::NormalError,
                tr("The server did not acknowledge the last chunk. (No e-tag was present)"),
                ErrorCategory::GenericError);
            return;
        }
        if (_item->_hasBlacklistEntry) {
            propagator()->_journalDb->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }
        int resumeChunk = job->chunk();
        for (AbstractNetworkJob *other : std::as_const(_jobs)) {
            if (auto *put = qobject_cast<PUTFileJob *>(other))
                resumeChunk = qMin(resumeChunk, put->chunk() - 1);
        }
        SyncJournalDb::UploadInfo pi;
        pi.valid = true;
        pi.chunk = _chunkCount > 0 ? (resumeChunk + _startChunk + 1) % _chunkCount : 0;
        pi.transferid = _transferId;
        pi.modtime = _item->_modtime;
        pi.size = _item->_size;
        pi.errorCount = 0;
        pi.contentChecksum = _item->_checksumHeader;
        propagator()->setUploadInfo(_item->_file, pi);
        propagator()->_journalDb->commit(QStringLiteral("Upload info"));
        startNextChunk();
        return;
    }

    const QByteArray fid = reply->rawHeader("HV-FileID");
    if (!fid.isEmpty()) {
        if (!_item->_fileId.isEmpty() && _item->_fileId != fid)
            qCWarning(lcPropagateUploadV1) << "File ID changed!" << _item->_fileId << fid;
        _item->_fileId = fid;
    }
    takeLockStateOfChangedRecord();
    _item->_etag = etag;
    if (reply->rawHeader("X-HV-MTime") != "accepted")
        qCWarning(lcPropagateUploadV1)
            << "Server does not support X-HV-MTime" << reply->rawHeader("X-HV-MTime");
    finalize();
}

void PropagateUploadFileV1::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;
    int progressChunk = _currentChunk + _startChunk - 1;
    if (progressChunk >= _chunkCount)
        progressChunk = _currentChunk - 1;
    qint64 amount = qint64(progressChunk) * chunkSize();
    sender()->setProperty("byteWritten", sent);
    if (_jobs.count() > 1) {
        amount -= qint64(_jobs.count() - 1) * chunkSize();
        for (AbstractNetworkJob *job : std::as_const(_jobs))
            amount += job->property("byteWritten").toULongLong();
    } else {
        amount += sent;
    }
    propagator()->reportProgress(*_item, amount);
}

void PropagateUploadFileV1::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        // The look whether a PUT sent again was stored by its first try may end as well.
        if (abortType == Asynchronous && isPartOfTheStoredCheck(job))
            return false;
        auto *put = qobject_cast<PUTFileJob *>(job);
        if (!put || abortType != Asynchronous || _chunkCount <= 0)
            return true;
        // A fully sent last chunk may still complete the upload.
        const bool lastChunk = (_startChunk + _currentChunk) % _chunkCount == 0;
        return !(lastChunk && put->device()->atEnd());
    });
}

} // namespace HVC
