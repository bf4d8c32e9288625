// The bulk upload: batches bounded by bytes, per-file preparation and headers, the multipart
// request, and the per-file results of its JSON reply.
#include "bulkpropagatorjob.h"

#include "account.h"
#include "checksums.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "halvanepropagator.h"
#include "propagateuploadfilecommon.h"
#include "putmultifilejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "transfererrors.h"
#include "uploaddevice.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <sys/stat.h>

#include <cmath>
#include <utility>

namespace HVC {

// Uploads many files in one request and settles each by its own entry in the JSON reply.
// scheduleSelfOrChild() takes a batch from _waitingItems; computeChecksums(), slotStartUpload()
// and doStartUpload() move its files into _preparedFiles, while _awaitingPreparation holds the
// names still on the way. Once that set is empty, triggerUpload() sends the batch, and
// slotPutFinished() and finalize() clear it again. done() gives an item its final status, and
// checkPropagationIsDone() starts the next batch or ends the job. The source opened for the
// checksum is also the one sent.
Q_LOGGING_CATEGORY(lcBulkPropagatorJob, "brevora.sync.propagator.bulkupload", QtInfoMsg)

namespace {
    // A missing key, or a value that is no string, gives an empty array, so callers need no
    // separate test for presence.
    QByteArray jsonString(const QJsonObject &fileReply, const QByteArray &name)
    {
        return fileReply.value(QString::fromUtf8(name)).toString().toLatin1();
    }

    // Takes the first non-empty value of HV-ETag, ETag and etag, each normalized first. A reply
    // that carries only "etag" yields that one. An empty result means that no etag was confirmed,
    // which slotPutFinishedOneFile() checks for.
    QByteArray etagFromJsonReply(const QJsonObject &fileReply)
    {
        const QByteArray hvEtag = Utility::normalizeEtag(jsonString(fileReply, "HV-ETag"));
        const QByteArray etag = Utility::normalizeEtag(jsonString(fileReply, "ETag"));
        const QByteArray lower = Utility::normalizeEtag(jsonString(fileReply, "etag"));
        if (!hvEtag.isEmpty() && hvEtag != etag && hvEtag != lower)
            qCDebug(lcBulkPropagatorJob)
                << "Quite peculiar, we have an etag != HV-Etag [no problem!]" << etag << lower << hvEtag;
        return !hvEtag.isEmpty() ? hvEtag : !etag.isEmpty() ? etag : lower;
    }

    // How far a file's time may lie ahead of the clock and still fall under the age check in
    // slotStartUpload().
    constexpr qint64 futureModtimeToleranceMsec = 10 * 1000;

    // One hook for the whole process, held in a function-local static and handed out by reference
    // so that the setter can replace it. It is empty until set.
    std::function<void()> &beforeLocalChangeHook()
    {
        static std::function<void()> hook;
        return hook;
    }

    // Called directly before a local file gets a new time or a new name, that is, between the
    // checks made earlier and the change itself.
    void runBeforeLocalChangeHook()
    {
        if (beforeLocalChangeHook())
            beforeLocalChangeHook()();
    }

}

// The hook outlives the job it was set for; passing an empty function removes it.
void BulkPropagatorJob::setBeforeLocalChangeHookForTesting(std::function<void()> hook)
{
    beforeLocalChangeHook() = std::move(hook);
}

// _halfQueueMark starts at the full item count. Half of the items still waiting is always smaller
// than that, so the first failed batch cannot be taken for a repeated one in handleBatchSize().
BulkPropagatorJob::BulkPropagatorJob(HalvanePropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _waitingItems(items)
    , _halfQueueMark(int(items.size()))
{
    _awaitingPreparation.reserve(int(items.size()));
    _preparedFiles.reserve(items.size());
}

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    // Nothing more is taken while files of an earlier batch are still being prepared.
    if (_waitingItems.empty() || !_awaitingPreparation.isEmpty())
        return false;
    _state = Running;
    // A negative limit would take no file at all: at least one goes.
    const qint64 limit = qMax<qint64>(0, propagator()->syncOptions().maxChunkSize());
    qCDebug(lcBulkPropagatorJob) << "max chunk size" << limit;

    qint64 batchTotal = 0;
    // The total is tested before a file is added, so the file that crosses the limit still goes.
    // With a limit of 100 and sizes of 60, 50 and 10, the total runs 0, 60, 110: two files are
    // taken and the third waits.
    while (!_waitingItems.empty() && batchTotal <= limit) {
        const SyncFileItemPtr item = _waitingItems.front();
        _waitingItems.pop_front();
        // Entered before startUploadFile(), because that call may refuse the file at once and
        // refuse() then takes the name out again.
        _awaitingPreparation.insert(item->_file);
        UploadFileInfo fileToUpload;
        fileToUpload._file = item->_file;
        fileToUpload._size = item->_size;
        fileToUpload._path = propagator()->fullLocalPath(item->_file);
        qCDebug(lcBulkPropagatorJob) << "Scheduling bulk propagator job:" << this
                                     << "and starting upload of item" << item->_file
                                     << "with size:" << item->_size << "with path:" << fileToUpload._path;
        batchTotal += item->_size;
        // A refusal inside this call can re-enter scheduleSelfOrChild() through
        // checkPropagationIsDone() and take more items from the same queue. The item is therefore
        // popped beforehand, and the loop tests the queue afresh each round.
        startUploadFile(item, fileToUpload);
    }
    return _waitingItems.empty() ? _preparedFiles.empty() : false;
}

void BulkPropagatorJob::startUploadFile(const SyncFileItemPtr &item, UploadFileInfo fileToUpload)
{
    // On an abort the item gets no result here. Its name stays in _awaitingPreparation, so the
    // batch it belongs to is not sent.
    if (propagator()->_aborting)
        return;
    if (propagator()->hasCaseClashAccessibilityProblem(fileToUpload._file)) {
        refuse(item, SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(item->_file)),
            item->_file);
        return;
    }
    computeChecksums(item, fileToUpload);
}

// Opens and hashes the file, then continues in slotStartUpload() when the done signal arrives. The
// lambdas hold their own copy of fileToUpload, and with it the source that the later steps read
// from.
void BulkPropagatorJob::computeChecksums(const SyncFileItemPtr &item, UploadFileInfo fileToUpload)
{
    // The one open of the file: beneath the sync folder's handle, and only the file discovery saw.
    QString unreachable;
    bool replaced = false;
    fileToUpload._source = UploadSource::openBelow(
        propagator()->localPath(), item->_file, item->_device, item->_inode, &unreachable, &replaced);
    if (!fileToUpload._source) {
        qCWarning(lcBulkPropagatorJob) << "Not uploading" << fileToUpload._path << ":" << unreachable;
        if (replaced)
            propagator()->_followUpSyncNeeded = true;
        refuse(item, SyncFileItem::SoftError, unreachable, item->_file);
        return;
    }
    // The record will name the file sent, whatever stands at its name by then.
    item->_inode = fileToUpload._source->inode();
    item->_device = fileToUpload._source->device();
    // Descriptor and size come from the open source and not from the path, which may name another
    // file by now.
    const int descriptor = fileToUpload._source->descriptor();
    const qint64 size = qint64(fileToUpload._source->opened().st_size);
    auto *computeChecksum = new ComputeChecksum(this);
    // With upload checksums turned off the type is left empty, but the same signal chain runs, so
    // both cases reach slotStartUpload() in the same way.
    computeChecksum->setChecksumType(uploadChecksumEnabled()
            ? propagator()->account()->capabilities().preferredUploadChecksumType()
            : QByteArray());
    connect(computeChecksum, &ComputeChecksum::done, this,
        [this, item, fileToUpload](const QByteArray &type, const QByteArray &checksum) {
            // When the account asks for the older header, an MD5 pass over the same descriptor
            // follows the first one. The passes run one after the other, and only the second then
            // calls slotStartUpload(), so the file is prepared once.
            if (!propagator()->account()->bulkUploadNeedsLegacyChecksumHeader()) {
                slotStartUpload(item, fileToUpload, type, checksum, {});
                return;
            }
            auto *md5 = new ComputeChecksum(this);
            md5->setChecksumType("MD5");
            connect(md5, &ComputeChecksum::done, this,
                [this, item, fileToUpload, type, checksum](
                    const QByteArray &, const QByteArray &md5Checksum) {
                    slotStartUpload(item, fileToUpload, type, checksum, md5Checksum);
                });
            connect(md5, &ComputeChecksum::done, md5, &QObject::deleteLater);
            md5->start(fileToUpload._source->descriptor(), qint64(fileToUpload._source->opened().st_size));
        });
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(descriptor, size);
}

// Ends one file during its preparation. The awaited name is passed separately because
// doStartUpload() may have changed item->_file to the rename target by then, while the set still
// holds the old name. Were the old name left in the set, the batch would never count as prepared.
void BulkPropagatorJob::refuse(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error,
    const QString &awaitedPath)
{
    _awaitingPreparation.remove(awaitedPath);
    done(item, status, error, ErrorCategory::GenericError);
    // A batch whose last awaited file was refused still goes out with the others.
    if (_awaitingPreparation.isEmpty() && !_preparedFiles.empty() && _requests.isEmpty())
        triggerUpload();
    else
        checkPropagationIsDone();
}

// Refuses a file after a failed change on disk and looks for the cause first. If a folder above
// one of the paths was replaced, the refusal becomes a SoftError with its own text; otherwise the
// caller's status and text stand. A rename passes both names, since either side can be the one
// affected.
void BulkPropagatorJob::refuseLocalChange(const SyncFileItemPtr &item, const QStringList &paths,
    SyncFileItem::Status status, const QString &error, const QString &awaitedPath)
{
    for (const QString &path : paths) {
        const QString replaced = propagator()->replacedFolderAbove(path);
        if (replaced.isEmpty())
            continue;
        qCWarning(lcBulkPropagatorJob)
            << "Not changing" << path << "through" << replaced << ", which is no folder on disk any more";
        propagator()->_followUpSyncNeeded = true;
        refuse(item, SyncFileItem::SoftError,
            tr("The folder \"%1\" was replaced by a link or a file; nothing is written through it.")
                .arg(replaced),
            awaitedPath);
        return;
    }
    refuse(item, status, error, awaitedPath);
}

// Runs the last checks after hashing: whether the file is gone, has an unusable time, has changed
// since discovery or is too fresh. Each of them ends in a refusal. A file that passes has its
// current time and size in the item, from which the headers are built.
void BulkPropagatorJob::slotStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
    const QByteArray &checksumType, const QByteArray &checksum, const QByteArray &md5)
{
    const QByteArray checksumHeader = makeChecksumHeader(checksumType, checksum);
    item->_checksumHeader = checksumHeader;
    const QString awaited = item->_file;
    const QString fullFilePath = fileToUpload._path;
    const QString originalFilePath = propagator()->fullLocalPath(item->_file);

    // Time and size from the open file, whatever stands under its name by now.
    struct stat info;
    // A link count of 0 means that the open file can still be read but no longer has a name on
    // disk.
    if (!fileToUpload._source->now(&info) || info.st_nlink == 0) {
        refuse(
            item, SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fullFilePath), awaited);
        return;
    }
    // Kept for the comparison below, because the next line overwrites the item's time.
    const qint64 prevModtime = item->_modtime;
    item->_modtime = qint64(info.st_mtime);
    // A time below 1 is replaced by the current one, on disk and in the item. If discovery saw 0
    // as well, the change test below is skipped, as it needs an earlier time of at least 1. If
    // discovery saw 1700000000, the new time differs and the file is refused as changed.
    if (item->_modtime < 1) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        runBeforeLocalChangeHook();
        if (!fileToUpload._source->setModificationTime(now)) {
            qCWarning(lcBulkPropagatorJob) << "Could not update modification time for" << originalFilePath;
            refuseLocalChange(item, {item->_file}, SyncFileItem::NormalError,
                tr("File %1 has invalid modification time. Do not upload to the server.")
                    .arg(QDir::toNativeSeparators(item->_file)),
                awaited);
            return;
        }
        item->_modtime = now;
    }
    if (prevModtime >= 1 && prevModtime != item->_modtime) {
        propagator()->_followUpSyncNeeded = true;
        refuse(item, SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."),
            awaited);
        return;
    }
    // From here on the size is that of the open file, which may differ from the one the batch
    // limit was counted with.
    fileToUpload._size = qint64(info.st_size);
    item->_size = qint64(info.st_size);

    const qint64 age = Utility::qDateTimeFromTime_t(item->_modtime).msecsTo(QDateTime::currentDateTimeUtc());
    // A file written moments ago may still be changing, so it waits for another run. A time up to
    // 9,999 ms ahead of the clock is treated the same way. From 10,000 ms ahead the check no
    // longer applies; otherwise a file dated far in the future would be put off until the clock
    // caught up.
    if (age < minimumFileAgeForUpload.count() && age >= -(futureModtimeToleranceMsec - 1)) {
        propagator()->_followUpSyncNeeded = true;
        refuse(item, SyncFileItem::SoftError, tr("Local file changed during sync."), awaited);
        return;
    }
    doStartUpload(item, fileToUpload, checksumHeader, md5, awaited);
}

// Builds the headers that depend on the item alone. doStartUpload() adds length and checksums, and
// triggerUpload() adds the path.
QMap<QByteArray, QByteArray> BulkPropagatorJob::headers(const SyncFileItemPtr &item) const
{
    QMap<QByteArray, QByteArray> headers;
    headers["Content-Type"] = "application/octet-stream";
    headers["X-File-Mtime"] = QByteArray::number(qint64(item->_modtime));
    // Off by default: an unset variable, or one that holds no integer, reads as 0.
    if (qEnvironmentVariableIntValue("HALVANE_LAZYOPS") != 0)
        headers["HV-LazyOps"] = "true";
    // If-Match makes the overwrite conditional on the server still holding the version known here.
    // New and type-changed items have no such version to match, and the text "empty_etag" counts
    // as no etag.
    if (!item->_etag.isEmpty() && item->_etag != "empty_etag" && item->_instruction != REZOD_INSTRUCTION_NEW
        && item->_instruction != REZOD_INSTRUCTION_TYPE_CHANGE) {
        headers["If-Match"] = '"' + item->_etag + '"';
    }
    addConflictHeaders(headers, propagator()->_journalDb->conflictRecord(item->_file.toUtf8()), *item);
    return headers;
}

// Stores the upload entry, applies a pending rename and queues the file for the request. The last
// file of a batch to arrive here sets off the sending.
void BulkPropagatorJob::doStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
    const QByteArray &checksumHeader, const QByteArray &md5, const QString &awaitedPath)
{
    if (propagator()->_aborting)
        return;

    // Committed before the request goes out, with the size, time and checksum of what is about to
    // be sent.
    SyncJournalDb::UploadInfo pi;
    pi.valid = true;
    pi.chunk = 0;
    pi.transferid = 0;
    pi.size = item->_size;
    pi.modtime = item->_modtime;
    pi.errorCount = 0;
    pi.contentChecksum = item->_checksumHeader;
    propagator()->setUploadInfo(item->_file, pi);
    propagator()->_journalDb->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> headers = this->headers(item);
    headers["Content-Length"] = QByteArray::number(fileToUpload._size);

    // A pending rename is applied on disk before the upload, so that the server path and the later
    // journal record use the new name.
    if (!item->_renameTarget.isEmpty() && item->_renameTarget != item->_file) {
        // Never onto a name that is taken, and through handles from the sync folder on both sides.
        QString error;
        runBeforeLocalChangeHook();
        // Only the file held open for the upload moves.
        if (!FileSystem::renameBelow(propagator()->localPath(), QFile::encodeName(item->_file),
                propagator()->localPath(), QFile::encodeName(item->_renameTarget), &error,
                FileSystem::RenameTarget::KeepExisting,
                FileSystem::isEntryOf(fileToUpload._source->device(), fileToUpload._source->inode()))) {
            qCWarning(lcBulkPropagatorJob)
                << "Could not rename" << item->_file << "to" << item->_renameTarget << ":" << error;
            refuseLocalChange(item, {item->_file, item->_renameTarget}, SyncFileItem::NormalError,
                tr("File contains leading or trailing spaces and couldn't be renamed"), awaitedPath);
            return;
        }
        qCWarning(lcBulkPropagatorJob) << item->_file << "renamed to" << item->_renameTarget;
        item->_file = item->_renameTarget;
        fileToUpload._file = item->_file;
        fileToUpload._path = propagator()->fullLocalPath(fileToUpload._file);
        // The open file went along with its new name.
        struct stat renamed;
        // If the open file cannot be queried, the time becomes 0 and the repair below sets a new
        // one.
        item->_modtime = fileToUpload._source->now(&renamed) ? qint64(renamed.st_mtime) : 0;
        if (item->_modtime < 1) {
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            runBeforeLocalChangeHook();
            if (!fileToUpload._source->setModificationTime(now)) {
                refuseLocalChange(item, {item->_file}, SyncFileItem::NormalError,
                    tr("File %1 has invalid modified time. Do not upload to the server.")
                        .arg(QDir::toNativeSeparators(item->_file)),
                    awaitedPath);
                return;
            }
            item->_modtime = now;
        }
    }

    // Built only now, because a rename above changes the name the server gets.
    const QString remotePath = propagator()->fullRemotePath(fileToUpload._file);
    if (!md5.isEmpty())
        headers["X-File-MD5"] = md5;
    headers["HV-Checksum"] = checksumHeader;
    // Percent-encoded: a name with a line break never splits the part's header block.
    _preparedFiles.push_back({item, fileToUpload, remotePath, pathHeaderValue(remotePath), headers});
    // Taken out only after the file was queued, so an empty set means that the batch is complete
    // with this file in it.
    _awaitingPreparation.remove(awaitedPath);
    if (_awaitingPreparation.isEmpty())
        triggerUpload();
}

// Wraps each prepared source in a device and sends them together. _preparedFiles stays filled,
// since slotPutFinished() matches the reply against it.
void BulkPropagatorJob::triggerUpload()
{
    std::vector<SingleUploadFileData> files;
    qint64 total = 0;
    // Has to come before the loop, which hands _bandwidth to each device as it is constructed.
    propagator()->ensureBandwidthManager();
    for (BulkUploadItem &entry : _preparedFiles) {
        auto device = std::make_unique<UploadDevice>(
            entry.fileInfo._source, 0, entry.fileInfo._size, propagator()->_bandwidth);
        if (!device->open(QIODevice::ReadOnly)) {
            qCWarning(lcBulkPropagatorJob) << "Could not prepare upload device: " << device->errorString();
            abortWithError(entry.item, SyncFileItem::NormalError, device->errorString());
            // Set before the signal, so a later checkPropagationIsDone() returns at once and does
            // not emit finished again.
            _ended = true;
            emit finished(SyncFileItem::NormalError);
            return;
        }
        // slotPutFinished() looks for this same encoded string as the file's key in the reply, so
        // the two have to stay identical.
        entry.headers["X-File-Path"] = entry.remotePathHeader;
        files.push_back({std::move(device), entry.headers});
        total += entry.fileInfo._size;
    }

    const QUrl url =
        Utility::concatUrlPath(propagator()->account()->url(), QStringLiteral("/remote.php/dav/bulk"));
    auto *job = new PutMultiFileJob(propagator()->account(), url, std::move(files), this);
    connect(job, &PutMultiFileJob::finishedSignal, this, &BulkPropagatorJob::slotPutFinished);
    for (const BulkUploadItem &entry : _preparedFiles) {
        const SyncFileItemPtr item = entry.item;
        const qint64 size = entry.fileInfo._size;
        // Each file is credited with its share of the request's progress.
        connect(job, &PutMultiFileJob::uploadProgress, this, [this, item, size](qint64 sent, qint64 total) {
            // A report of 0 of 0 says nothing about progress and is skipped.
            if (sent == 0 && total == 0)
                return;
            _sentBytes = sent;
            // A file of 200 bytes in a request of 1000 bytes, 500 of them sent, is credited with
            // 200 * 500 / 1000 = 100. When the total is unknown or 0 the credit is 0, which also
            // avoids dividing by zero.
            propagator()->reportProgress(*item, total > 0 ? size * sent / total : 0);
        });
    }
    // The timeout grows by 180000 ms for each 10^9 bytes and is capped at 1800000 ms. A batch of 2
    // * 10^9 bytes gets 360000 ms, or six minutes, and 10^10 bytes reach the cap. For a small
    // batch the job's own timeout is larger and stays.
    const double scaled = 180000.0 * double(total) / 1e9;
    job->setTimeout(qMax<qint64>(job->timeoutMsec(), qMin<qint64>(qint64(std::round(scaled)), 1800000)));
    _requests.append(job);
    // Covers a job that is destroyed without finishing. The pointer is only compared here, never
    // dereferenced, as the object is already going away.
    connect(job, &QObject::destroyed, this, [this, job] { _requests.removeAll(job); });
    job->start();
}

// Matches each prepared file with its entry in the reply. Files with an entry stay in the list for
// finalize(); the others are failed and erased here.
void BulkPropagatorJob::slotPutFinished()
{
    auto *job = qobject_cast<PutMultiFileJob *>(sender());
    _requests.removeAll(job);
    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError error = reply->error();
    // A body that is no JSON object gives an empty one, so each file then falls into one of the
    // two error branches below.
    const QJsonObject fullReply = QJsonDocument::fromJson(reply->readAll()).object();

    for (auto it = _preparedFiles.begin(); it != _preparedFiles.end();) {
        const QString key = QString::fromUtf8(it->remotePathHeader);
        // The file's own entry is asked before the network error, so a file the server did report
        // on is judged by that entry even when the request as a whole failed.
        if (fullReply.contains(key)) {
            slotPutFinishedOneFile(*it, job, fullReply.value(key).toObject());
            ++it;
        } else if (error != QNetworkReply::NoError) {
            it->item->_status = SyncFileItem::NormalError;
            abortWithError(it->item, SyncFileItem::NormalError, tr("Network error: %1").arg(int(error)));
            it = _preparedFiles.erase(it);
        } else {
            // The server said nothing about the file: it is not left uncompleted.
            abortWithError(
                it->item, SyncFileItem::NormalError, tr("The server did not report on this file."));
            it = _preparedFiles.erase(it);
        }
    }
    // Also needed when the reply named no file, because the check at its end starts the next batch
    // or ends the job.
    finalize(fullReply);
}

// Carries one reply entry over into the item. On failure the item has been through done() when
// this returns, and finalize() recognizes it by its error status.
void BulkPropagatorJob::slotPutFinishedOneFile(
    const BulkUploadItem &entry, PutMultiFileJob *job, const QJsonObject &fileReply)
{
    const SyncFileItemPtr &item = entry.item;
    qCInfo(lcBulkPropagatorJob) << item->_file << "file headers" << fileReply;
    // An entry without the "error" key counts as failed.
    const bool success =
        fileReply.contains(QStringLiteral("error")) && !fileReply.value(QStringLiteral("error")).toBool();
    // A single file has no HTTP status of its own, so its outcome decides between 200 and 412. The
    // latter is a code that checkResettingErrors() counts.
    item->_httpErrorCode = success ? 200 : 412;
    item->_responseTimeStamp = job->responseTimestamp();
    item->_requestId = job->requestId();
    if (!success) {
        checkResettingErrors(item);
        abortWithError(
            item, SyncFileItem::NormalError, fileReply.value(QStringLiteral("message")).toString());
        const auto exception = getExceptionFromReply(job->reply());
        item->_errorExceptionName = QString::fromUtf8(exception.first);
        item->_errorExceptionMessage = QString::fromUtf8(exception.second);
        return;
    }

    item->_status = SyncFileItem::Success;
    // The counterpart to done(), which puts failed files on this list.
    propagator()->removeFromBulkUploadBlackList(item->_file);
    const QByteArray etag = etagFromJsonReply(fileReply);
    // With an etag the upload counts as stored, and a local change found below only asks for
    // another run. Without one, the same change fails the item.
    const bool finished = !etag.isEmpty();
    // The open file: removed when its last name is gone, changed when its size or time moved.
    struct stat info;
    const bool present = entry.fileInfo._source->now(&info) && info.st_nlink > 0;
    if (!present) {
        if (!finished) {
            abortWithError(item, SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
        propagator()->_followUpSyncNeeded = true;
    } else if ((qint64(info.st_size) != item->_size && info.st_mtime > 0)
        || (info.st_mtime > 0 && item->_modtime > 0 && info.st_mtime != item->_modtime)) {
        propagator()->_followUpSyncNeeded = true;
        if (!finished) {
            abortWithError(item, SyncFileItem::SoftError, tr("Local file changed during sync."));
            return;
        }
    }
    const QByteArray fid = jsonString(fileReply, "HV-FileID");
    if (!fid.isEmpty()) {
        if (!item->_fileId.isEmpty() && item->_fileId != fid)
            qCWarning(lcBulkPropagatorJob) << "File ID changed!" << item->_fileId << fid;
        item->_fileId = fid;
    }
    SyncJournalFileRecord record;
    if (propagator()->_journalDb->getFileRecord(item->destination(), &record) && record.isValid()
        && record._etag != item->_etag) {
        item->updateLockStateFromDbRecord(record);
    }
    // Overwritten only after the comparison above, which needs the etag the item came with.
    item->_etag = etag;
    item->_fileId = jsonString(fileReply, "fileid");
    item->_remotePerm =
        RemotePermissions::fromServerString(fileReply.value(QStringLiteral("permissions")).toString(),
            RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters, QMap<QString, QString>());
    // _sharedByMe keeps the flag set when the server's permissions carry no share mark.
    item->_isShared = item->_remotePerm.testPermission(RemotePermissions::IsShared) || item->_sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    // Only logged: the item stays successful when the server did not take over the time.
    if (jsonString(fileReply, "X-HV-MTime") != "accepted")
        qCWarning(lcBulkPropagatorJob)
            << "Server does not support X-HV-MTime" << jsonString(fileReply, "X-HV-MTime");
}

// Second pass over the files slotPutFinished() kept. Failed ones were reported by then and are
// only erased; the others get their journal record first and are reported after it.
void BulkPropagatorJob::finalize(const QJsonObject &fullReply)
{
    qCDebug(lcBulkPropagatorJob) << "Received a full reply"
                                 << QJsonDocument(fullReply).toJson(QJsonDocument::Indented);
    for (auto it = _preparedFiles.begin(); it != _preparedFiles.end();) {
        if (!fullReply.contains(QString::fromUtf8(it->remotePathHeader))) {
            ++it;
            continue;
        }
        if (!it->item->hasErrorStatus()) {
            finalizeOneFile(*it);
            // Asked again because finalizeOneFile() may have ended the item with an error through
            // done(); a second done() would report it twice.
            if (!it->item->hasErrorStatus())
                done(it->item, SyncFileItem::Success, QString(), ErrorCategory::GenericError);
        }
        it = _preparedFiles.erase(it);
    }
    // Comes after the erasing, because starting the next batch fills _preparedFiles anew.
    checkPropagationIsDone();
}

void BulkPropagatorJob::finalizeOneFile(const BulkUploadItem &entry)
{
    const SyncFileItemPtr &item = entry.item;
    // Uses the inode that computeChecksums() took from the open file and stored in the item.
    const auto result = propagator()->updateMetadata(*item, Vfs::DatabaseMetadata, RecordInode::FromItem);
    if (!result) {
        done(item, propagator()->metadataFailureStatus(*item),
            tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::GenericError);
        return;
    }
    // Locked is a valid result and not an error, so the test above does not catch it.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file),
            ErrorCategory::GenericError);
        return;
    }
    // The content of a new file has just come from this disk, so an OnlineOnly pin at its path is
    // reset to Unspecified. If that fails the upload still counts.
    if (item->_instruction == REZOD_INSTRUCTION_NEW || item->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE) {
        auto vfs = propagator()->syncOptions()._vfs;
        const auto pin = vfs->pinState(item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(item->_file, PinState::Unspecified))
            qCWarning(lcBulkPropagatorJob) << "Could not set pin state of" << item->_file << "to unspecified";
    }
    propagator()->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    propagator()->_journalDb->commit(QStringLiteral("upload file start"));
}

// Settles one item: final status, exclusion list, job status and the report. The parameter tells
// how the upload went, while item->_status may be changed on the way by a restoration or an abort.
// The tests below differ in which of the two they read, so they are not interchangeable.
void BulkPropagatorJob::done(const SyncFileItemPtr &item, SyncFileItem::Status status,
    const QString &errorString, ErrorCategory category)
{
    item->_status = status;
    item->_errorString = errorString;
    qCInfo(lcBulkPropagatorJob) << "Item completed" << item->destination() << item->_status
                                << item->_instruction << item->_errorString;
    if (item->_isRestoration) {
        if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict)
            item->_status = SyncFileItem::Restoration;
        else
            item->_errorString += tr("Restoration failed: %1").arg(errorString);
    } else if (item->_errorString.isEmpty()) {
        item->_errorString = errorString;
    }
    // Cut by an abort: sent again by the next run, in bulk as before, and reported to no one.
    const bool cutByAbort = propagator()->_aborting
        && (item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError
            || item->_status == SyncFileItem::SoftError);
    if (cutByAbort)
        item->_status = SyncFileItem::SoftError;
    // Reads the parameter, because a success may stand in the item as Restoration by now and must
    // not put the file on the list.
    if (status != SyncFileItem::Success) {
        if (!cutByAbort)
            propagator()->addToBulkUploadBlackList(item->_file);
        // Applies to a file cut by an abort as well, though that one stays off the list.
        propagator()->_followUpSyncNeeded = true;
    }

    if (item->hasErrorStatus()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << item->destination() << "by" << this
                                << "with status" << item->_status << "and error:" << item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << item->destination() << "by" << this
                             << "with status" << item->_status;
    }
    // Stops the whole propagator and not just this job. A fatal error during a running abort does
    // not get here, as it was turned into SoftError above.
    if (item->_status == SyncFileItem::FatalError)
        propagator()->abort();
    // A Success leaves _jobStatus alone, so an error from an early batch still shows in the final
    // status and in handleBatchSize().
    if (item->_status == SyncFileItem::DetailError)
        _jobStatus = SyncFileItem::DetailError;
    else if (item->_status != SyncFileItem::Success)
        _jobStatus = SyncFileItem::NormalError;
    if (!cutByAbort)
        emit propagator()->itemCompleted(item, category);
}

// For files past their preparation: unlike refuse(), it leaves _awaitingPreparation alone and does
// not check for the end of the job, so the callers have to take care of that.
void BulkPropagatorJob::abortWithError(
    const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    abort(Synchronous);
    done(item, status, error, ErrorCategory::GenericError);
}

// Counts failures that may come from a stored upload entry that no longer fits. A 412 is always
// counted, other codes only when the server's capabilities list them.
void BulkPropagatorJob::checkResettingErrors(const SyncFileItemPtr &item) const
{
    const int code = item->_httpErrorCode;
    if (code != 412
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(
            code))
        return;
    auto info = propagator()->uploadInfo(item->_file);
    const int before = info.errorCount;
    info.errorCount += 1;
    // A stored count of 0, 1 or 2 goes up by one. A stored count of 3 makes this failure replace
    // the entry with an empty one.
    if (before < 3) {
        qCInfo(lcBulkPropagatorJob) << "Error count for maybe-reset error" << code << "on file" << item->_file
                                    << "is" << info.errorCount;
    } else {
        qCInfo(lcBulkPropagatorJob) << "Reset transfer of" << item->_file << "due to repeated error" << code;
        info = SyncJournalDb::UploadInfo();
    }
    propagator()->setUploadInfo(item->_file, info);
    propagator()->_journalDb->commit(QStringLiteral("Upload info"));
}

// Called whenever a file or a request is settled. With items waiting it starts another batch, or
// ends the job if handleBatchSize() says so, even though items are left. With none waiting it
// returns while requests or preparations are open, and the call that follows the last of them ends
// the job.
void BulkPropagatorJob::checkPropagationIsDone()
{
    if (_ended)
        return;
    if (!_waitingItems.empty()) {
        if (handleBatchSize()) {
            scheduleSelfOrChild();
            return;
        }
    } else if (!_requests.isEmpty() || !_awaitingPreparation.isEmpty()) {
        return;
    }
    qCInfo(lcBulkPropagatorJob) << "final status" << _jobStatus;
    // Set before the signal, so a slot that leads back here does not end the job twice.
    _ended = true;
    _state = Finished;
    emit finished(_jobStatus);
    // Comes last, when _state already reads Finished and the propagator can move on to other jobs.
    propagator()->scheduleNextJob();
}

// Decides whether another batch may start after an error. Once a file has failed, _jobStatus keeps
// that, so later checks get past the first test too.
bool BulkPropagatorJob::handleBatchSize()
{
    if (_jobStatus == SyncFileItem::Success || _jobStatus == SyncFileItem::NoStatus) {
        qCDebug(lcBulkPropagatorJob) << "No error, no need to change the bulk upload batch size!";
        return true;
    }
    const int half = int(_waitingItems.size()) / 2;
    // Stops when half of the waiting count, rounded down, equals the mark from the previous check.
    // With 9 items waiting the half is 4 and becomes the mark; if the next check finds 8 waiting,
    // the half is 4 again and the job stops. With 6 waiting it would be 3, and the job would go
    // on.
    if (half == _halfQueueMark) {
        qCWarning(lcBulkPropagatorJob) << "There was another error, stop syncing now!";
        return false;
    }
    _halfQueueMark = half;
    qCWarning(lcBulkPropagatorJob)
        << "There was an error, sync again with bulk upload batch size cut to half!";
    return true;
}

} // namespace HVC
