// The directory job's listings, the merge of both listings with the journal, and child jobs.
#include "discovery.h"

#include "account.h"
#include "clientsideencryption.h"
#include "discoveryphase.h"
#include "discoverysinglelocaldirectoryjob.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QThreadPool>
#include <QTimer>

#include <cstring>

namespace HVC {

Q_LOGGING_CATEGORY(lcDisco, "brevora.sync.discovery", QtInfoMsg)

namespace {

    // A name below a folder-relative directory; the root is the empty path.
    QString childPath(const QString &directory, const QString &name)
    {
        return directory.isEmpty() ? name : directory + QLatin1Char('/') + name;
    }

} // namespace

ProcessDirectoryJob::PathTuple ProcessDirectoryJob::PathTuple::addName(const QString &name) const
{
    return PathTuple{childPath(_original, name), childPath(_target, name), childPath(_server, name),
        childPath(_local, name)};
}

ProcessDirectoryJob::ProcessDirectoryJob(
    DiscoveryPhase *data, PinState inheritedPinState, qint64 lastSyncTime, QObject *parent)
    : QObject(parent)
    , _lastSyncTime(lastSyncTime)
    , _phase(data)
{
    qCDebug(lcDisco) << "Root job for phase" << data;
    computePinState(inheritedPinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem,
    QueryMode localMode, QueryMode serverMode, qint64 lastSyncTime, ProcessDirectoryJob *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _lastSyncTime(lastSyncTime)
    , _dirParentItem(parent->_dirItem)
    , _serverMode(serverMode)
    , _localMode(localMode)
    , _phase(parent->_phase)
    , _dirPath(path)
{
    qCDebug(lcDisco) << "PREPARING" << _dirPath._server << _serverMode << _dirPath._local << _localMode;
    computePinState(parent->_dirPinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState inheritedPinState,
    const PathTuple &path, const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem,
    QueryMode localMode, qint64 lastSyncTime, QObject *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _lastSyncTime(lastSyncTime)
    , _dirParentItem(parentDirItem)
    , _localMode(localMode)
    , _phase(data)
    , _dirPath(path)
{
    qCDebug(lcDisco) << "PREPARING" << _dirPath._server << _serverMode << _dirPath._local << _localMode;
    computePinState(inheritedPinState);
}

ProcessDirectoryJob::~ProcessDirectoryJob()
{
    // A job destroyed while a listing of it is out (the run was aborted, or a held deletion was
    // cancelled) gives its place in the budget back.
    releaseListings();
}

void ProcessDirectoryJob::computePinState(PinState parentPinState)
{
    _dirPinState = parentPinState;
    if (_localMode == ParentDontExist || !_phase || !_phase->_runOptions._vfs)
        return;
    if (!FileSystem::fileExists(_phase->_localRoot + _dirPath._local))
        return;
    const Optional<PinState> state = _phase->_runOptions._vfs->pinState(_dirPath._local);
    if (state)
        _dirPinState = *state;
}

bool ProcessDirectoryJob::isVfsWithSuffix() const
{
    return _phase->_runOptions._vfs && _phase->_runOptions._vfs->mode() == Vfs::WithSuffix;
}

bool ProcessDirectoryJob::hasVirtualFileSuffix(const QString &name) const
{
    if (!isVfsWithSuffix())
        return false;
    return name.endsWith(_phase->_runOptions._vfs->fileSuffix());
}

void ProcessDirectoryJob::chopVirtualFileSuffix(QString &name) const
{
    if (!isVfsWithSuffix())
        return;
    if (!hasVirtualFileSuffix(name)) {
        qCDebug(lcDisco) << "has no suffix" << name;
        return;
    }
    name.chop(_phase->_runOptions._vfs->fileSuffix().size());
}

void ProcessDirectoryJob::addVirtualFileSuffix(QString &name) const
{
    name.append(_phase->_runOptions._vfs->fileSuffix());
}

void ProcessDirectoryJob::start()
{
    qCInfo(lcDisco) << "STARTING" << _dirPath._server << _serverMode << _dirPath._local << _localMode;

    _phase->_noCaseClashRecords = _phase->_journalDb->caseClashConflictRecordPaths().isEmpty();

    if (_serverMode == NormalQuery)
        startAsyncServerQuery();
    else
        _serverQueryDone = true;

    if (_localMode == NormalQuery) {
        // No answer means no incremental scope: read everything.
        const auto needsRead = [this](const QString &path) {
            return !_phase->_needsLocalRead || _phase->_needsLocalRead(path);
        };
        const bool readLocal = _forceLocalRead || needsRead(_dirPath._local)
            || (_dirPath._original != _dirPath._local && needsRead(_dirPath._original))
            || _phase->isInSelectiveSyncBlackList(_dirPath._original);
        if (!readLocal) {
            _localMode = ParentNotChanged;
            qCDebug(lcDisco) << "adjusted discovery policy" << _dirPath._server << _serverMode
                             << _dirPath._local << _localMode;
        }
    }
    if (_localMode == NormalQuery)
        startAsyncLocalQuery();
    else
        _localQueryDone = true;

    if (_localQueryDone && _serverQueryDone)
        process();
}

void ProcessDirectoryJob::startAsyncServerQuery()
{
    const bool dirEncrypted = _dirItem
        && _dirItem->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // Where the server has it: a top-level folder it moved is listed at its new place.
    if (dirEncrypted && _dirItem->_encryptedFileName.isEmpty())
        _phase->_encryptedTopFolders.insert(_phase->_remoteRoot + _dirPath._server);
    else if (dirEncrypted)
        noteEncryptedTopFolderFromJournal();

    auto *job = new DiscoverySingleDirectoryJob(_phase->_account, _dirPath._server, _phase->_remoteRoot,
        _phase->_encryptedTopFolders,
        _dirItem ? _dirItem->_e2eEncryptionStatus : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted,
        this);
    if (!_dirItem)
        job->setIsRootPath();
    job->setJournal(_phase->_journalDb);
    connect(job, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    // A folder listed before it is deleted on the server is deleted as this listing saw it: its
    // row may hold an older ETag than the server's, which would refuse the deletion at every run.
    connect(job, &DiscoverySingleDirectoryJob::etag, this, [this](const QByteArray &etag) {
        if (_dirItem && _dirItem->_instruction == REZOD_INSTRUCTION_REMOVE
            && _dirItem->_direction == SyncFileItem::Up && !etag.isEmpty())
            _dirItem->_etag = etag;
    });
    connect(job, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this,
        &ProcessDirectoryJob::rootFileIdReceived);
    connect(job, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
    connect(
        job, &DiscoverySingleDirectoryJob::memberChangesSettled, this, [this](const QStringList &reports) {
            for (const QString &report : reports)
                emit _phase->addErrorToGui(SyncFileItem::SoftError, report,
                    _dirItem ? _dirItem->_file : QString(), ErrorCategory::GenericError);
        });
    ++_phase->_listingsInFlight;
    ++_pendingSteps;
    _serverListingInFlight = true;
    connect(job, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
        [this](const RemotePermissions &permissions) { _ownPermissions = permissions; });
    connect(job, &DiscoverySingleDirectoryJob::finished, this,
        [this, job](const HttpResult<QList<RemoteInfo>> &result) { serverQueryFinished(result, job); });
    _serverListingJob = job;
    job->start();
}

void ProcessDirectoryJob::noteEncryptedTopFolderFromJournal()
{
    const QString listed = _phase->_remoteRoot + _dirPath._server;
    for (const QString &top : std::as_const(_phase->_encryptedTopFolders)) {
        if (listed.startsWith(top + QLatin1Char('/')))
            return;
    }
    // A nested folder listed below encrypted folders this run did not list, as one deleted here
    // inside an unchanged folder: its metadata key is in the document of the encrypted folder
    // the journal records as the top one, whose plain name is its name on the server.
    QString ancestor = _dirPath._original;
    for (qsizetype slash = ancestor.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = ancestor.lastIndexOf(QLatin1Char('/'))) {
        ancestor.truncate(slash);
        SyncJournalFileRecord record;
        if (_phase->_journalDb->getFileRecord(ancestor, &record) && record.isValid() && record.isDirectory()
            && record.isE2eEncrypted() && record._e2eMangledName.isEmpty()) {
            _phase->_encryptedTopFolders.insert(_phase->_remoteRoot + ancestor);
            return;
        }
    }
}

void ProcessDirectoryJob::serverQueryFinished(
    const HttpResult<QList<RemoteInfo>> &result, DiscoverySingleDirectoryJob *job)
{
    if (!_serverListingInFlight)
        return; // the job already finished without it
    _serverListingInFlight = false;

    if (_dirItem
        && _dirItem->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        _dirItem->_isFileDropDetected = job->isFileDropDetected();
        SyncJournalFileRecord record;
        const bool found = _phase->_journalDb->getFileRecord(_dirItem->_file, &record) && record.isValid();
        _dirItem->_isEncryptedMetadataNeedUpdate = found && job->encryptedMetadataNeedUpdate();
        _dirItem->_isEncryptedMetadataIncomplete = job->encryptedMetadataIncomplete();
        _dirItem->_e2eFoldersToList = found ? job->foldersToList() : QList<QPair<QString, QString>>();
        _dirItem->_e2eEncryptionStatus = job->currentEncryptionStatus();
        _dirItem->_e2eEncryptionStatusRemote = job->currentEncryptionStatus();
        _dirItem->_e2eEncryptionServerCapability = job->requiredEncryptionStatus();
        qCDebug(lcDisco) << "encryption status of" << _dirItem->_file << _dirItem->_e2eEncryptionStatus
                         << "required" << _dirItem->_e2eEncryptionServerCapability;
        if (!found && job->encryptedMetadataNeedUpdate())
            _phase->_followUpSyncNeeded = true;
    }
    if (_dirItem) {
        qCDebug(lcDisco) << "serverJob has finished for folder:" << _dirItem->_file
                         << " and it has _isFileDropDetected:" << _dirItem->_isFileDropDetected
                         << "with quota bytesUsed:" << _dirItem->_folderQuota.bytesUsed
                         << "bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
    }

    --_phase->_listingsInFlight;
    --_pendingSteps;

    if (!result) {
        const HttpError &error = result.error();
        qCWarning(lcDisco) << "Server error in directory" << _dirPath._server << error.code;
        // Encrypted names without their metadata would make every local entry look deleted.
        if (_dirItem && job->metadataUnavailable()) {
            // Nothing below was synced: the run says so, and why, rather than ending well.
            _dirItem->_status = SyncFileItem::NormalError;
            finishEarly(tr("The encrypted folder was not synced: %1").arg(error.message));
            return;
        }
        if (_dirItem && error.code >= 403) {
            finishEarly(error.message);
            return;
        }
        qCWarning(lcDisco) << "Error:" << error.message;
        emit _phase->fatalError(error.message, ErrorCategory::NetworkError);
        return;
    }

    _serverListing = *result;
    _serverQueryDone = true;
    emitRefusedServerNames(job->refusedNames());
    for (const auto &[name, reason] : job->refusedEncryptedNames())
        emitRefusedEntry(name, reason);
    if (!job->serverFingerprint().isEmpty() && _phase->_serverFingerprint.isEmpty())
        _phase->_serverFingerprint = job->serverFingerprint();
    if (_localQueryDone)
        process();
}

void ProcessDirectoryJob::emitRefusedServerNames(const QStringList &names)
{
    for (const QString &name : names)
        emitRefusedEntry(name, tr("The server listed an entry whose name cannot be used in a folder."));
}

void ProcessDirectoryJob::emitRefusedEntry(const QString &name, const QString &reason)
{
    // Shown, never used as a path: the name may not stand for an entry of this folder.
    QString shown = name;
    shown.replace(QChar(0), QChar::ReplacementCharacter);
    auto item = SyncFileItemPtr::create();
    item->_file = childPath(_dirPath._target, shown);
    item->_originalFile = item->_file;
    item->_instruction = REZOD_INSTRUCTION_ERROR;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = reason;
    _descendantIgnored = true;
    emit _phase->itemDiscovered(item);
}

void ProcessDirectoryJob::emitLeftoverRemoval(const RemoteInfo &serverEntry, const QString &serverPath)
{
    // Named by its server name: nothing of it is on this device, and no record is of it.
    const QString serverName = serverPath.mid(serverPath.lastIndexOf(QLatin1Char('/')) + 1);
    auto item = SyncFileItemPtr::create();
    item->_file = childPath(_dirPath._target, serverName);
    item->_originalFile = item->_file;
    item->_encryptedFileName = serverPath;
    item->_instruction = REZOD_INSTRUCTION_REMOVE;
    item->_direction = SyncFileItem::Up;
    item->_type = ItemTypeFile;
    item->_fileId = serverEntry.fileId;
    item->_etag = serverEntry.etag;
    item->_size = serverEntry.size;
    item->_modtime = serverEntry.modtime;
    qCInfo(lcDisco) << "removing the unlisted file" << serverPath << "left over from the deletion of"
                    << childPath(_dirPath._target, serverEntry.name);
    emit _phase->itemDiscovered(item);
}

void ProcessDirectoryJob::emitUnexaminedLocalEntry(const PathTuple &path, const LocalInfo &localEntry)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path._target;
    item->_originalFile = path._original;
    item->_instruction = REZOD_INSTRUCTION_IGNORE;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = tr("The local item could not be examined (%1); it is left as it is on both sides.")
                             .arg(QString::fromLocal8Bit(strerror(localEntry.examineError)));
    // Its folder holds something this run could not account for, and must not be removed.
    _descendantIgnored = true;
    emit _phase->itemDiscovered(item);
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    auto *job = new DiscoverySingleLocalDirectoryJob(_phase->_account, _phase->_localRoot + _dirPath._local,
        _phase->_runOptions._vfs, _phase->_checkOthersWritable, nullptr);
    job->setRelativePath(_dirPath._local);
    job->setSyncRoot(_phase->_localRoot);
    ++_phase->_listingsInFlight;
    ++_pendingSteps;
    _localListingInFlight = true;

    // The listing emits from its pool thread: these deliver queued to the main thread.
    connect(job, &DiscoverySingleLocalDirectoryJob::itemDiscovered, _phase.data(),
        &DiscoveryPhase::itemDiscovered);
    connect(job, &DiscoverySingleLocalDirectoryJob::childIgnored, this,
        [this](bool b) { _descendantIgnored |= b; });
    connect(job, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this,
        [this](const QString &message) { localQueryFailed(message, true); });
    connect(job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this,
        [this](const QString &message) { localQueryFailed(message, false); });
    connect(job, &DiscoverySingleLocalDirectoryJob::finished, this,
        [this](const QList<LocalInfo> &entries) { localQueryFinished(entries); });
    QThreadPool::globalInstance()->start(job);
}

void ProcessDirectoryJob::localQueryFinished(const QList<LocalInfo> &entries)
{
    if (!_localListingInFlight)
        return;
    _localListingInFlight = false;
    --_phase->_listingsInFlight;
    --_pendingSteps;

    _localListing = entries;
    _localQueryDone = true;
    if (_serverQueryDone)
        process();
}

void ProcessDirectoryJob::localQueryFailed(const QString &message, bool fatal)
{
    if (!_localListingInFlight)
        return;
    _localListingInFlight = false;
    --_phase->_listingsInFlight;
    --_pendingSteps;

    if (fatal) {
        // Its own error would only repeat this one.
        releaseListings();
        if (_serverListingJob)
            _serverListingJob->abort();
        emit _phase->fatalError(message, ErrorCategory::NetworkError);
        return;
    }
    if (_dirItem) {
        finishEarly(message);
        return;
    }
    emit _phase->fatalError(message, ErrorCategory::GenericError);
}

void ProcessDirectoryJob::releaseListings()
{
    if (_serverListingInFlight) {
        _serverListingInFlight = false;
        --_pendingSteps;
        if (_phase)
            --_phase->_listingsInFlight;
    }
    if (_localListingInFlight) {
        _localListingInFlight = false;
        --_pendingSteps;
        if (_phase)
            --_phase->_listingsInFlight;
    }
}

void ProcessDirectoryJob::finishEarly(const QString &message)
{
    Q_ASSERT(_dirItem);
    _dirItem->_instruction = REZOD_INSTRUCTION_IGNORE;
    _dirItem->_errorString = message;
    // What lies below was not seen: nothing above may be deleted on the assumption it is gone.
    _descendantIgnored = true;
    _descendantUnread = true;
    releaseListings();
    if (_serverListingJob)
        _serverListingJob->abort();
    _pendingSteps = -1;
    emit finished();
}

void ProcessDirectoryJob::process()
{
    ASSERT(_localQueryDone && _serverQueryDone);

    // Ordered by QString's comparison, so names are processed in a fixed order.
    std::map<QString, Entries> entries;
    // While the listing job's result still holds the listing, moving out of it would copy it
    // whole first: a large folder's entries would stand three times at once.
    if (_serverListing.isDetached()) {
        for (RemoteInfo &entry : _serverListing) {
            const QString name = entry.name;
            entries[name].serverEntry = std::move(entry);
        }
    } else {
        for (const RemoteInfo &entry : std::as_const(_serverListing))
            entries[entry.name].serverEntry = entry;
    }
    // clear() would give a shared list a fresh array of the same capacity.
    _serverListing = QList<RemoteInfo>();

    const bool atRoot = _dirPath._original.isEmpty();
    // Rows below a folder the journal has no folder row for are left from a run that moved or
    // replaced that folder and ended early. They describe nothing synced here: trusted, they
    // would make a new local file of the same name look deleted on the server.
    bool rowsDescribeThisFolder = atRoot;
    if (!atRoot) {
        SyncJournalFileRecord self;
        if (!_phase->_journalDb->getFileRecord(_dirPath._original, &self)) {
            dbError();
            return;
        }
        rowsDescribeThisFolder = self.isValid() && self.isDirectory();
    }
    const QByteArray directoryBytes = _dirPath._original.toUtf8();
    // Every row's path begins with the folder's bytes and a "/": only the name is decoded.
    const qsizetype nameOffset = atRoot ? 0 : directoryBytes.size() + 1;
    const bool ok =
        _phase->_journalDb->listFilesInPath(directoryBytes, [&](const SyncJournalFileRecord &record) {
            if (!rowsDescribeThisFolder) {
                qCInfo(lcDisco) << "Ignoring a journal row left below a folder the journal does not know"
                                << record.path();
                return;
            }
            QString name = QString::fromUtf8(QByteArrayView(record._path).sliced(nameOffset));
            if ((record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload)
                && isVfsWithSuffix())
                chopVirtualFileSuffix(name);
            SyncJournalFileRecord &dbEntry = entries[name].dbEntry;
            // A placeholder row and a plain row of one name: the rows come in no order, so the
            // one later in path order wins, as it always did.
            if (dbEntry.isValid() && QByteArray(dbEntry._path + '/') > QByteArray(record._path + '/'))
                return;
            dbEntry = record;
            setupDbPinStateActions(dbEntry);
        });
    if (!ok) {
        dbError();
        return;
    }

    for (const LocalInfo &entry : std::as_const(_localListing))
        entries[entry.name].localEntry = entry;

    if (isVfsWithSuffix()) {
        for (const LocalInfo &entry : std::as_const(_localListing)) {
            if (!entry.isVirtualFile)
                continue;
            const auto placeholder = entries.find(entry.name);
            if (placeholder == entries.end())
                continue;
            const bool known =
                placeholder->second.serverEntry.isValid() || placeholder->second.dbEntry.isValid();
            QString plainName = entry.name;
            chopVirtualFileSuffix(plainName);
            Entries &plain = entries[plainName];
            if (plain.localEntry.isValid()) {
                if (!known)
                    placeholder->second.mergedName = plainName;
            } else {
                plain.localEntry = std::move(placeholder->second.localEntry);
                placeholder->second.localEntry = LocalInfo();
                if (!known)
                    entries.erase(placeholder);
            }
        }
    }
    _localListing = QList<LocalInfo>();

    for (const auto &[key, e] : entries) {
        PathTuple path = _dirPath.addName(e.mergedName.isEmpty() ? key : e.mergedName);

        if (!_phase->_listExclusiveFiles.isEmpty() && !_phase->_listExclusiveFiles.contains(path._server)) {
            qCInfo(lcDisco) << "Skipping a file:" << path._server
                            << "as it is not listed in the _listExclusiveFiles";
            continue;
        }

        if (isVfsWithSuffix()) {
            if (e.dbEntry.isValid())
                path._original = e.dbEntry.path();
            else if (e.localEntry.isVirtualFile)
                path._original = childPath(_dirPath._original, e.localEntry.name);
            if (e.localEntry.isValid()) {
                path._local = childPath(_dirPath._local, e.localEntry.name);
            } else if (e.dbEntry._type == ItemTypeVirtualFile
                || e.dbEntry._type == ItemTypeVirtualFileDownload) {
                addVirtualFileSuffix(path._local);
            }
        }

        const PathTuple withoutServerEntry = path;
        if (!e.serverEntry.e2eMangledName.isEmpty()) {
            const QString rootWithoutSlash = _phase->_remoteRoot.mid(1);
            path._server = e.serverEntry.e2eMangledName;
            if (path._server.startsWith(rootWithoutSlash))
                path._server = path._server.mid(rootWithoutSlash.size());
        } else if (_serverMode == ParentNotChanged && !e.serverEntry.isValid()
            && !e.dbEntry._e2eMangledName.isEmpty()) {
            // Not listed here: the journal holds the server's random name, which a folder listed
            // before its deletion on the server needs. The plain name does not exist there.
            path._server = e.dbEntry.e2eMangledName();
        }

        // Gone from the server under its server name; the name counts as deleted there.
        if (e.serverEntry.isLeftoverInEncryptedFolder) {
            emitLeftoverRemoval(e.serverEntry, path._server);
            processFile(withoutServerEntry, e.localEntry, RemoteInfo(), e.dbEntry);
            continue;
        }

        // Whatever stands under its name here, locally or in the journal, stays as it is.
        if (e.serverEntry.isUnlistedInEncryptedFolder) {
            emitRefusedEntry(e.serverEntry.name, DiscoverySingleDirectoryJob::unlistedFolderMessage());
            continue;
        }

        if (e.localEntry.examineError != 0) {
            emitUnexaminedLocalEntry(path, e.localEntry);
            continue;
        }

        const bool isHidden = e.localEntry.isHidden || key.startsWith(QLatin1Char('.'));
        bool inBlockList = false;
        ClientSideEncryption *encryption = _phase->_account ? _phase->_account->e2e() : nullptr;
        if (e.serverEntry.isValid() && e.serverEntry.isE2eEncrypted && encryption
            && !encryption->isInitialized()) {
            checkAndUpdateSelectiveSyncListsForE2eeFolders(path._server + QLatin1Char('/'));
            inBlockList = true;
        }
        inBlockList =
            inBlockList || _serverMode == InBlackList || _phase->isInSelectiveSyncBlackList(path._original);

        if (handleExcluded(path._target, e, entries, isHidden, inBlockList))
            continue;
        if (inBlockList) {
            processBlacklisted(path, e.localEntry, e.dbEntry);
        } else if (const QString source = moveOntoDeletedFolder(path, e, entries); !source.isEmpty()) {
            // The folder synced here goes as the server deleted it; the moved one follows with the
            // next run, once nothing stands in its way.
            qCInfo(lcDisco) << "the encrypted folder" << source << "moved onto" << path._original
                            << "whose folder the server deleted";
            _phase->_foldersAwaitingMove.insert(source);
            _phase->findAndCancelDeletedJob(source);
            _phase->_followUpSyncNeeded = true;
            _phase->_journalDb->schedulePathForRemoteDiscovery(source.toUtf8());
            processFile(path, e.localEntry, RemoteInfo(), e.dbEntry);
        } else {
            processFile(path, e.localEntry, e.serverEntry, e.dbEntry);
        }
    }

    _phase->_listExclusiveFiles.clear();
    scheduleMoreJobsSoon();
}

int ProcessDirectoryJob::processSubJobs(int jobBudget)
{
    if (_waitingChildren.empty() && _startedChildren.isEmpty() && _pendingSteps == 0) {
        _pendingSteps = -1;
        if (_dirItem && _descendantChanged && _dirItem->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE
            && !_dirItem->isDirectory()) {
            // A directory replaced by a file on one side while its content changed on the other.
            _dirItem->_instruction = REZOD_INSTRUCTION_CONFLICT;
            if (_dirItem->_direction == SyncFileItem::Up) {
                _dirItem->_type = ItemTypeDirectory;
                _dirItem->_direction = SyncFileItem::Down;
            }
        }
        if (_dirItem && _descendantIgnored && _dirItem->_instruction == REZOD_INSTRUCTION_REMOVE) {
            // A held deletion is decided once the whole tree is known: the held deletions of
            // sub-folders are read after this job ends, and changed content in one of them
            // brings this folder back too. Kept as it is, the folder would stay missing on the
            // other side, and that content could never go there.
            if (_descendantChanged || _phase->_deletedItemsByPath.contains(_dirPath._original)) {
                _phase->_removalsHoldingIgnored.insert(_dirPath._original);
            } else {
                qCInfo(lcDisco) << "Child ignored for a folder to remove" << _dirItem->_file << "direction"
                                << _dirItem->_direction;
                _dirItem->_instruction = REZOD_INSTRUCTION_NONE;
            }
        }
        emit finished();
        return 0;
    }

    int started = 0;
    // A child that finishes leaves _startedChildren while we walk it.
    const QList<ProcessDirectoryJob *> running = _startedChildren;
    for (ProcessDirectoryJob *child : running) {
        started += child->processSubJobs(jobBudget - started);
        if (started >= jobBudget)
            return started;
    }

    while (started < jobBudget && !_waitingChildren.empty()) {
        ProcessDirectoryJob *next = _waitingChildren.front();
        _waitingChildren.pop_front();
        _startedChildren.append(next);
        next->start();
        ++started;
    }
    return started;
}

void ProcessDirectoryJob::subJobFinished()
{
    auto *job = qobject_cast<ProcessDirectoryJob *>(sender());
    ASSERT(job);
    if (!job)
        return;

    _descendantIgnored |= job->_descendantIgnored;
    _descendantChanged |= job->_descendantChanged;
    _descendantUnread |= job->_descendantUnread;

    if (job->_dirItem) {
        // With the server's ETag recorded, the next run would take the journal for the listing
        // it never read, and files the server holds there for absent.
        if (job->_descendantUnread && job->_dirItem->isDirectory())
            job->_dirItem->_etag = "_invalid_";
        emit _phase->itemDiscovered(job->_dirItem);
    }

    const auto count = _startedChildren.removeAll(job);
    ASSERT(count == 1);
    job->deleteLater();
    scheduleMoreJobsSoon();
}

void ProcessDirectoryJob::scheduleMoreJobsSoon()
{
    if (_phase)
        QTimer::singleShot(0, _phase.data(), &DiscoveryPhase::scheduleMoreJobs);
}

void ProcessDirectoryJob::dbError()
{
    emit _phase->fatalError(tr("Error while reading the database"), ErrorCategory::GenericError);
}

void ProcessDirectoryJob::setFolderQuota(const FolderQuota &folderQuota)
{
    qCDebug(lcDisco) << "Setting quota for folder" << _phase->_localRoot + _dirPath._local
                     << "bytes used:" << folderQuota.bytesUsed
                     << "bytes available:" << folderQuota.bytesAvailable;
    _folderQuota = folderQuota;
    if (_dirPath._original.isEmpty())
        emit updatedRootFolderQuota(folderQuota.bytesUsed, folderQuota.bytesAvailable);
}

} // namespace HVC
