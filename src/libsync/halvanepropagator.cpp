// The propagator: choosing each item's job, the scheduler and the end of a run.
#include "halvanepropagator.h"

#include "account.h"
#include "propagateignorejob.h"
#include "propagatelocalmkdir.h"
#include "propagatelocalremove.h"
#include "propagatelocalrename.h"
#include "propagateremotedelete.h"
#include "propagateremotemkdir.h"
#include "propagateremotemove.h"
#include "propagaterootdirectory.h"
#include "propagateunavailablejob.h"
#include "propagatevfsupdatemetadatajob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace HVC {

Q_LOGGING_CATEGORY(lcPropagator, "brevora.sync.propagator", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDirectory, "brevora.sync.propagator.directory", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRootDirectory, "brevora.sync.propagator.root.directory", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCleanupPolls, "brevora.sync.propagator.cleanuppolls", QtInfoMsg)

namespace {

    // A pass that starts jobs that finish at once (local deletions) hands the event loop back
    // after this long, so that an abort or the user interface get their turn.
    constexpr qint64 passTimeSliceMs = 50;
    constexpr auto forcedAbortDelay = 5s;
    // The transfer limit never exceeds this, so the quick-job test looks at no more entries.
    constexpr int maximumTransferJobs = 3;

    // The folder part of a sync-folder-relative path; empty at the top.
    QString parentPath(const QString &path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash > 0 ? path.left(slash) : QString();
    }

} // namespace

HalvanePropagator::HalvanePropagator(AccountPtr account, const QString &localRoot, const QString &remoteRoot,
    SyncJournalDb *journal, QSet<QString> &bulkUploadBlockList)
    : _journalDb(journal)
    , _account(std::move(account))
    , _localRoot(Utility::trailingSlashPath(localRoot))
    , _remoteRoot(Utility::trailingSlashPath(remoteRoot))
    , _bulkUploadBlockList(bulkUploadBlockList)
{
    qRegisterMetaType<PropagatorJob::AbortType>("PropagatorJob::AbortType");
    _journalGroupTimer = new QTimer(this);
    _journalGroupTimer->setSingleShot(true);
    _journalGroupTimer->setInterval(journalGroupMsec);
    connect(_journalGroupTimer, &QTimer::timeout, this, &HalvanePropagator::commitJournalGroupOnTime);
}

// Out of line: the root's type is complete here, and the tree goes before the other children.
HalvanePropagator::~HalvanePropagator() = default;

void HalvanePropagator::setSyncOptions(const SyncOptions &options)
{
    _runOptions = options;
    _currentChunkSize = options._initialChunkSize;
}

AccountPtr HalvanePropagator::account() const
{
    return _account;
}

PropagateItemJob *HalvanePropagator::createJob(const SyncFileItemPtr &item)
{
    switch (item->_instruction) {
    case REZOD_INSTRUCTION_NONE:
    case REZOD_INSTRUCTION_EVAL:
    case REZOD_INSTRUCTION_EVAL_RENAME:
    case REZOD_INSTRUCTION_STAT_ERROR:
    case REZOD_INSTRUCTION_UPDATE_METADATA:
    case REZOD_INSTRUCTION_CASE_CLASH_CONFLICT:
        return nullptr;
    case REZOD_INSTRUCTION_IGNORE:
    case REZOD_INSTRUCTION_ERROR:
        return new PropagateIgnoreJob(this, item);
    case REZOD_INSTRUCTION_UPDATE_VFS_METADATA:
        return new PropagateVfsUpdateMetadataJob(this, item);
    case REZOD_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return createEncryptionUnavailableJob(item);
    default:
        break;
    }

    if (needsEncryptedJob(*item) && !hasEncryptedJob(*item))
        return createEncryptionUnavailableJob(item);

    const bool deleteExisting = item->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE;
    const bool up = item->_direction == SyncFileItem::Up;
    switch (item->_instruction) {
    case REZOD_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down)
            return new PropagateLocalRemove(this, item);
        return new PropagateRemoteDelete(this, item);
    case REZOD_INSTRUCTION_RENAME:
        if (up)
            return new PropagateRemoteMove(this, item);
        return new PropagateLocalRename(this, item);
    case REZOD_INSTRUCTION_NEW:
    case REZOD_INSTRUCTION_CONFLICT:
    case REZOD_INSTRUCTION_TYPE_CHANGE:
        if (item->isDirectory()) {
            if (up) {
                auto *mkdir = new PropagateRemoteMkdir(this, item);
                mkdir->setDeleteExisting(deleteExisting);
                return mkdir;
            }
            auto *mkdir = new PropagateLocalMkdir(this, item);
            mkdir->setDeleteExistingFile(deleteExisting);
            return mkdir;
        }
        return up ? createUploadJob(item, deleteExisting).release()
                  : createDownloadJob(item, deleteExisting).release();
    case REZOD_INSTRUCTION_SYNC:
        return up ? createUploadJob(item, false).release() : createDownloadJob(item, false).release();
    default:
        return nullptr;
    }
}

bool HalvanePropagator::needsEncryptedJob(const SyncFileItem &item) const
{
    if (item._e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
        || !item._encryptedFileName.isEmpty()) {
        return true;
    }
    // A change sent to the server inside an encrypted folder must go through the folder's
    // metadata; sent plainly, it would put readable content there.
    if (item._direction == SyncFileItem::Down || !_journalDb)
        return false;
    SyncJournalFileRecord ancestor;
    if (!_journalDb->findEncryptedAncestorForRecord(item._file, &ancestor))
        return true;
    return ancestor.isValid() && ancestor.isE2eEncrypted();
}

bool HalvanePropagator::hasEncryptedJob(const SyncFileItem &item) const
{
    const bool created = item._instruction == REZOD_INSTRUCTION_NEW;
    // Changed on both sides (or met on both without a row): the server's version comes down
    // decrypted, and a local file that differs from it becomes a conflict copy, which goes up
    // into the folder as a new file.
    const bool conflict = item._instruction == REZOD_INSTRUCTION_CONFLICT;
    const auto direction = conflict ? SyncFileItem::Down : item._direction;
    if (direction == SyncFileItem::Down) {
        // Only the local copy changes: nothing to encrypt.
        if (item._instruction == REZOD_INSTRUCTION_REMOVE)
            return true;
        // A top-level encrypted folder the server moved (its name is plain on both sides) and what
        // moves along inside it, under the names its metadata gives.
        if (item._instruction == REZOD_INSTRUCTION_RENAME) {
            const auto nameOf = [](const QString &path) {
                return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            };
            return (item.isDirectory() && item._encryptedFileName.isEmpty())
                || nameOf(item._originalFile) == nameOf(item._renameTarget);
        }
        // A folder that replaces a local file is made as a new one, the file going first.
        if (item.isDirectory())
            return created || conflict || item._instruction == REZOD_INSTRUCTION_TYPE_CHANGE;
    } else if (direction == SyncFileItem::Up && item._instruction == REZOD_INSTRUCTION_REMOVE) {
        // By its random name, or a top-level encrypted folder by its own.
        return !item._encryptedFileName.isEmpty()
            || (item.isDirectory()
                && item._e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
    }
    if (direction != SyncFileItem::Down && direction != SyncFileItem::Up)
        return false;
    const bool folderUp = direction == SyncFileItem::Up && item._type == ItemTypeDirectory && created;
    if (item._type != ItemTypeFile && !folderUp)
        return false;
    // A download that replaces a local folder is decrypted as any other.
    const bool replacesLocally =
        direction == SyncFileItem::Down && item._instruction == REZOD_INSTRUCTION_TYPE_CHANGE;
    if (!created && !conflict && !replacesLocally && item._instruction != REZOD_INSTRUCTION_SYNC)
        return false;
    if (direction == SyncFileItem::Down && item._encryptedFileName.isEmpty())
        return false;
    // The transfer jobs encrypt for a parent recorded as encrypted; anywhere else below an
    // encrypted folder the content would go up readable. A folder's own job is made with the
    // tree, before the folders this run makes above it are recorded: it checks its parent's
    // record again when it starts, once those are made.
    SyncJournalFileRecord parent;
    if (!nearestRecordedFolder(item._file, &parent) || !parent.isValid())
        return false;
    const bool recordedParent = parent.path() == parentPath(item._file);
    return (recordedParent || folderUp) && parent.isE2eEncrypted();
}

bool HalvanePropagator::nearestRecordedFolder(const QString &file, SyncJournalFileRecord *record) const
{
    record->_path.clear();
    if (!_journalDb)
        return false;
    for (QString path = parentPath(file); !path.isEmpty(); path = parentPath(path)) {
        if (!_journalDb->getFileRecord(path, record))
            return false;
        if (record->isValid())
            return true;
    }
    return true;
}

PropagateItemJob *HalvanePropagator::createEncryptionUnavailableJob(const SyncFileItemPtr &item)
{
    // A plain folder below an encrypted one, put there by the server or made by an earlier
    // version: what went up into it would be readable on the server.
    SyncJournalFileRecord folder;
    SyncJournalFileRecord encrypted;
    if (item->_direction == SyncFileItem::Up && nearestRecordedFolder(item->_file, &folder)
        && folder.isValid() && !folder.isE2eEncrypted()
        && _journalDb->findEncryptedAncestorForRecord(item->_file, &encrypted) && encrypted.isValid()) {
        return new PropagateUnavailableJob(this, item,
            tr("%1 was not synchronized: the folder %2 lies inside the encrypted folder %3 but is not "
               "encrypted itself, and nothing is changed on the server there, so that nothing goes there "
               "readable.")
                .arg(item->destination(), folder.path(), encrypted.path()));
    }
    // A folder deleted on the server while it holds changes made here would be made again, but
    // the server lists an encrypted folder in its place: the changes stay here, and the user is
    // told what stands in the way rather than that the restoration failed.
    if (item->_isRestoration && item->_direction == SyncFileItem::Up) {
        const QString folder = item->isDirectory() ? item->destination() : parentPath(item->destination());
        item->_isRestoration = false;
        item->_errorString.clear();
        return new PropagateUnavailableJob(this, item,
            tr("The folder %1 was replaced on the server while it holds changes made here; they are kept in "
               "%1. Move them elsewhere to sync the new folder.")
                .arg(folder));
    }
    return new PropagateUnavailableJob(this, item,
        tr("End-to-end encrypted folders are not supported by this version: %1 was not synchronized.")
            .arg(item->destination()));
}

bool HalvanePropagator::isDelayedUploadItem(const SyncFileItemPtr &) const
{
    return false;
}

void HalvanePropagator::pushDelayedUploadTask(SyncFileItemPtr item)
{
    _heldUploads.push_back(std::move(item));
}

void HalvanePropagator::resetDelayedUploadTasks()
{
    _heldUploadsStep = false;
    _heldUploads.clear();
}

int HalvanePropagator::maximumActiveTransferJob() const
{
    const int parallel = _runOptions._parallelNetworkJobs;
    if (_downloadRateLimit != 0 || _uploadRateLimit != 0 || parallel <= 0)
        return 1;
    return qMin(maximumTransferJobs, (parallel + 1) / 2);
}

int HalvanePropagator::hardMaximumActiveJob() const
{
    const int parallel = _runOptions._parallelNetworkJobs;
    return parallel <= 0 ? 1 : parallel;
}

void HalvanePropagator::scheduleNextJob()
{
    if (_schedulePending)
        return;
    _schedulePending = true;
    // The next turn of the event loop, not later: a finished job's slot is free at once, and
    // the requests made until then still lead to one pass.
    QMetaObject::invokeMethod(this, &HalvanePropagator::scheduleNextJobImpl, Qt::QueuedConnection);
}

bool HalvanePropagator::canStartAnotherJob() const
{
    const int active = _activeJobList.size();
    const int transferLimit = maximumActiveTransferJob();
    if (active < transferLimit)
        return true;
    if (active >= hardMaximumActiveJob())
        return false;
    // Quick jobs among the first active ones each admit one more.
    int quick = 0;
    for (int i = 0; i < qMin(transferLimit, active); ++i) {
        if (_activeJobList.at(i)->isLikelyFinishedQuickly())
            ++quick;
    }
    if (active < transferLimit + quick) {
        qCDebug(lcPropagator) << "Can pump in another request! activeJobs =" << active;
        return true;
    }
    return false;
}

void HalvanePropagator::scheduleNextJobImpl()
{
    _schedulePending = false;
    // A pass asked for by a job that ended during an abort comes after finished, when _aborting
    // is down again: the run is over, and what is left in the tree was planned on a stale view.
    if (!_treeRoot || _finishSignalled)
        return;

    // One pass starts as many jobs as the limits allow; a finishing job asks for the next pass.
    QElapsedTimer slice;
    slice.start();
    while (!_aborting && canStartAnotherJob()) {
        if (!_treeRoot->scheduleSelfOrChild())
            return;
        if (slice.elapsed() >= passTimeSliceMs) {
            scheduleNextJob();
            return;
        }
    }
}

void HalvanePropagator::commitJournalGrouped(const QString &context)
{
    if (++_uncommittedItems >= journalGroupItems) {
        commitJournal(context);
        return;
    }
    if (!_journalGroupTimer->isActive())
        _journalGroupTimer->start();
}

void HalvanePropagator::commitJournal(const QString &context)
{
    _journalGroupTimer->stop();
    _uncommittedItems = 0;
    if (_journalDb)
        _journalDb->commit(context);
}

void HalvanePropagator::setPathsWithTransferInfo(
    std::optional<QSet<QString>> downloads, std::optional<QSet<QString>> uploads)
{
    _pathsWithDownloadInfo = std::move(downloads);
    _pathsWithUploadInfo = std::move(uploads);
}

SyncJournalDb::DownloadInfo HalvanePropagator::downloadInfo(const QString &path)
{
    if (_pathsWithDownloadInfo && !_pathsWithDownloadInfo->contains(path))
        return {};
    return _journalDb->getDownloadInfo(path);
}

void HalvanePropagator::setDownloadInfo(const QString &path, const SyncJournalDb::DownloadInfo &info)
{
    if (_pathsWithDownloadInfo) {
        if (info.valid)
            _pathsWithDownloadInfo->insert(path);
        else if (!_pathsWithDownloadInfo->remove(path))
            return;
    }
    _journalDb->setDownloadInfo(path, info);
}

SyncJournalDb::UploadInfo HalvanePropagator::uploadInfo(const QString &path)
{
    if (_pathsWithUploadInfo && !_pathsWithUploadInfo->contains(path))
        return {};
    return _journalDb->getUploadInfo(path);
}

void HalvanePropagator::setUploadInfo(const QString &path, const SyncJournalDb::UploadInfo &info)
{
    if (_pathsWithUploadInfo) {
        if (info.valid)
            _pathsWithUploadInfo->insert(path);
        else if (!_pathsWithUploadInfo->remove(path))
            return;
    }
    _journalDb->setUploadInfo(path, info);
}

void HalvanePropagator::commitJournalGroupOnTime()
{
    commitJournal(QStringLiteral("journal group by time"));
}

void HalvanePropagator::abort()
{
    if (_aborting)
        return;
    _aborting = true;
    _abortRequested = true;
    _requestsInFlightAtAbort = !_activeJobList.isEmpty();
    commitJournal(QStringLiteral("abort"));

    if (!_treeRoot) {
        emitFinished(SyncFileItem::NormalError);
        return;
    }

    PropagateRootDirectory *root = _treeRoot.get();
    connect(
        root, &PropagatorJob::abortFinished, this, &HalvanePropagator::emitFinished, Qt::UniqueConnection);
    QMetaObject::invokeMethod(
        root, [root] { root->abort(PropagatorJob::Asynchronous); }, Qt::QueuedConnection);
    // Not cancelled when the abort completes in time: it then finds finished already emitted.
    QTimer::singleShot(forcedAbortDelay, this, &HalvanePropagator::abortTimeout);
}

void HalvanePropagator::abortTimeout()
{
    if (_treeRoot)
        _treeRoot->abort(PropagatorJob::Synchronous);
    emitFinished(SyncFileItem::NormalError);
}

void HalvanePropagator::emitFinished(SyncFileItem::Status status)
{
    const bool alreadySignalled = _finishSignalled;
    // Set before emitting: a receiver may react by calling abort().
    _aborting = false;
    _finishSignalled = true;
    commitJournal(QStringLiteral("propagation finished"));
    if (!alreadySignalled)
        emit finished(status);
}

} // namespace HVC
