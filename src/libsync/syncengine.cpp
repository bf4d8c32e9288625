// The sync engine's run: construction, the checks before discovery, discovery, reconcile,
// propagation and the end of a run.
#include "syncengine.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "cleanuppollsjob.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "discovery.h"
#include "discoveryphase.h"
#include "e2eememberchangereports.h"
#include "filesystem.h"
#include "halvanepropagator.h"
#include "propagatedownloadfile.h"
#include "rezod_exclude.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSslSocket>

namespace HVC {

// Carries one sync from its first checks to its finished signal. startSync checks the root,
// leftover polls and locks, then starts a discovery phase; its end leads through
// slotDiscoveryFinished and finishSync to a propagator, whose end leads to finalize. Signals join
// these stages, so control goes back to the event loop between them. _syncRunning marks a run of
// this engine and s_anySyncRunning one anywhere in the process; finalize gives both back. A run
// turned away before it takes them ends through refuseSync instead.
Q_LOGGING_CATEGORY(lcEngine, "brevora.sync.engine", QtInfoMsg)

bool SyncEngine::s_anySyncRunning = false;

namespace {

    // The class of characters older servers refuse in names, when they announce no pattern.
    const QString legacyInvalidFilenamePattern = QStringLiteral(R"([\\:?*"<>|])");
    // Servers up to this version refuse those characters without saying so.
    constexpr int lastServerVersionWithoutNamePattern = (8 << 16) + (0 << 8) + 255;
    // Set while a propagation runs and kept after one cut off (killed, or aborted with requests
    // in flight): still set at the next start, what that run did may lack its rows.
    const QString propagationUnfinishedKey = QStringLiteral("propagation_unfinished");

} // namespace

// The journal is a plain pointer that the engine does not delete. It must outlive the engine,
// because the destructor can still write to it through abort() and finalize().
SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &options,
    const QString &remotePath, SyncJournalDb *journal)
    : _account(std::move(account))
    , _localPath(localPath)
    , _rootRegistration(std::make_unique<FileSystem::SyncRootRegistration>(localPath))
    , _remotePath(remotePath)
    , _journal(journal)
    , _progressInfo(std::make_unique<ProgressInfo>())
    , _syncOptions(options)
{
    // Queued connections and signal spies copy arguments by their registered type, so the types
    // carried by the engine's and the propagator's signals are made known before any signal is
    // connected.
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");

    // Paths are built by appending to the root: without the slash, /data/sync would give
    // /data/sync.sync-exclude.lst instead of a file inside the folder.
    ASSERT(localPath.endsWith(QLatin1Char('/')));

    _excludedFiles = std::make_unique<ExcludedFiles>(localPath);
    _syncFileStatusTracker = std::make_unique<SyncFileStatusTracker>(this);

    // finalize starts this timer and the next run stops it, so the record of touched files
    // outlasts a run by 30 seconds unless another run begins sooner.
    _clearTouchedFilesTimer.setSingleShot(true);
    _clearTouchedFilesTimer.setInterval(30 * 1000);
    connect(&_clearTouchedFilesTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);
}

SyncEngine::~SyncEngine()
{
    // In discovery or poll clean-up this runs finalize at once, so finished can be emitted from
    // the destructor. In propagation it merely asks the propagator to stop, and the flags are
    // still set afterwards.
    abort();
    // An engine that goes during propagation never reaches finalize: its run must not keep
    // every other engine of the process from starting.
    if (_syncRunning) {
        _syncRunning = false;
        s_anySyncRunning = false;
    }
    // Queued listing results could still reach a phase, which reads the rules deleted below.
    delete _discoveryPhase.data();
    delete _releasedDiscoveryPhase.data();
    _excludedFiles.reset();
    _syncFileStatusTracker.reset();
}

AccountPtr SyncEngine::account() const
{
    return _account;
}

// The options hold until finalize clears them at the end of a run, so they have to be set again
// for every run that should look at a single item.
void SyncEngine::setSingleItemDiscoveryOptions(const SingleItemDiscoveryOptions &singleItemDiscoveryOptions)
{
    _singleItemDiscoveryOptions = singleItemDiscoveryOptions;
}

// Ends a request that never became a run. finalize cannot be used for this: it returns early while
// _syncRunning is false, and callers waiting for finished would hear nothing.
void SyncEngine::refuseSync(const QString &message)
{
    qCWarning(lcEngine) << "Sync of" << _localPath << "refused:" << message;
    emit syncError(message, ErrorCategory::GenericError);
    emit finished(false);
}

// The order matters: whatever may refuse the run comes before the flags are taken and answers
// through refuseSync, whatever fails after that must call finalize, or the flags would stay set
// and block every engine in the process.
void SyncEngine::startSync()
{
    // This engine's own run (or its poll clean-up) is in flight: the request is answered by the
    // finished of that run, and a follow-up run looks at what it wanted.
    if (_syncRunning) {
        qCInfo(lcEngine) << "A sync of" << _localPath << "is in progress; another run follows it";
        // A delayed follow-up that is already noted is kept as it is; the request only adds one
        // where none was planned.
        if (_anotherSyncNeeded == NoFollowUp)
            _anotherSyncNeeded = ImmediateFollowUp;
        return;
    }
    // Tested after this engine's own flag, as s_anySyncRunning is set during its own run too. The
    // other way round, a second request would emit finished(false) while that run is still going.
    if (s_anySyncRunning) {
        _anotherSyncNeeded = ImmediateFollowUp;
        refuseSync(tr("Another folder is being synchronised. This folder is synchronised after it."));
        return;
    }

    if (!takeRootAsItIsNow())
        return;

    // A journal that was never made holds no polls or lock tokens, so a first sync skips both
    // steps. The polls go first, as their clean-up ends this call and begins startSync anew.
    if (_journal->exists()) {
        if (handleLeftoverPolls())
            return;
        if (!_journal->e2EeLockedFolders().isEmpty() && !unlockLeftoverEncryptedFolders())
            return;
    }

    // Encrypted folders recorded with a lower encryption status than the server's API version now
    // stands for are scheduled for remote discovery, so this run reads them again even if nothing
    // else about them changed.
    const auto encryptionStatus =
        EncryptionStatusEnums::toDbEncryptionStatus(EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _account->capabilities().clientSideEncryptionVersion()));
    _journal->listAllE2eeFoldersWithEncryptionStatusLessThan(
        static_cast<int>(encryptionStatus), [this](const SyncJournalFileRecord &record) {
            _journal->schedulePathForRemoteDiscovery(record.path());
        });
    // A member change no caller heard of is told once the run has read its folder's document.
    for (const QString &path : E2eeMemberChangeReports::pendingPaths(_journal))
        _journal->schedulePathForRemoteDiscovery(path);

    s_anySyncRunning = true;
    _syncRunning = true;
    ++_runId;
    // Cleared before the remaining checks, because some of them ask for a delayed follow-up that
    // has to survive until the run has ended.
    _anotherSyncNeeded = NoFollowUp;
    _clearTouchedFilesTimer.stop();
    _hasKeptItems = false;
    _hasRemovedItems = false;
    _discoveredConflictFiles.clear();
    _progressInfo->reset();

    // From here the flags are held; the check has already called finalize when it returns false.
    if (!checkLocalFolderAndSpace())
        return;

    _syncItems.clear();
    _needsUpdate = false;
    if (!_journal->exists())
        qCInfo(lcEngine) << "New sync (no sync journal exists)";
    else
        qCInfo(lcEngine) << "Sync with existing sync journal";
    qCInfo(lcEngine) << "Using Qt " + QString::fromLatin1(qVersion()) + " SSL library "
            + QSslSocket::sslLibraryVersionString() + " on " + Utility::platformName();

    if (!_journal->open()) {
        qCWarning(lcEngine) << "No way to create a sync journal!";
        // Write access is named only where it may be the cause: not for a folder or journal
        // refused for what stands at its name.
        const QString reason = _journal->openError();
        emit syncError((_journal->openRefused()
                               ? tr("Unable to open or create the local sync database.")
                               : tr("Unable to open or create the local sync database. Make sure you have "
                                    "write access in the sync folder."))
            + (reason.isEmpty() ? QString() : QLatin1Char(' ') + reason));
        finalize(false);
        return;
    }

    _journal->clearEtagStorageFilter();
    // Conflict files stay local unless the server announces that it takes them. This is set anew
    // on every run because the capability may have changed.
    _excludedFiles->setExcludeConflictFiles(!_account->capabilities().uploadConflictFiles());
    _lastLocalDiscoveryStyle = _localDiscoveryStyle;

    // In suffix mode the suffix alone tells a placeholder from a real file. With an empty one
    // every file would match, so the run ends before discovery looks at any name.
    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WithSuffix
        && _syncOptions._vfs->fileSuffix().isEmpty()) {
        emit syncError(tr("Using virtual files with suffix, but suffix is not set"));
        finalize(false);
        return;
    }

    bool ok = false;
    const QStringList selectiveSyncBlackList =
        _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // An empty list is a valid answer and means that nothing is deselected. A failed read must not
    // pass for one, or folders the user left out would be synced.
    if (!ok) {
        qCWarning(lcEngine) << "Could not retrieve selective sync list from DB";
        emit syncError(tr("Unable to read the blacklist from the local database"));
        finalize(false);
        return;
    }
    qCInfo(lcEngine) << (selectiveSyncBlackList.isEmpty() ? "NOT Using Selective Sync"
                                                          : "Using Selective Sync");

    processCaseClashConflictsBeforeDiscovery();

    // The laps logged at the later stages are measured on this watch, which finalize stops.
    _stopWatch.start();
    _progressInfo->_status = ProgressInfo::Starting;
    emit transmissionProgress(*_progressInfo);
    qCInfo(lcEngine) << "#### Discovery start ####################################################";
    qCInfo(lcEngine) << "Server" << _account->serverVersion()
                     << (_account->http2Detected() ? "Using HTTP/2" : "");

    _progressInfo->_status = ProgressInfo::Discovery;
    emit transmissionProgress(*_progressInfo);
    _remnantReadOnlyFolders.clear();

    // The return value is not needed: when discovery could not start, finalize has already ended
    // the run.
    startDiscovery(selectiveSyncBlackList);
}

// Compares the folder now standing at the sync path with the one registered. It runs before the
// journal is touched and before the flags are taken, so its refusals go through refuseSync and set
// a delayed follow-up for another try.
bool SyncEngine::takeRootAsItIsNow()
{
    QString refusal;
    switch (_rootRegistration->takeAsItIsNow(&refusal)) {
    case FileSystem::SyncRootRegistration::RootNow::Same:
        return true;
    case FileSystem::SyncRootRegistration::RootNow::TakenAnew:
        // The journal lives in the root: its connection may still be to the file of the folder
        // replaced, which a mount leaves whole beneath it, and its mode fit that folder's file
        // system. The next open finds this folder's own journal or makes a new one, and a new
        // journal holds no record a missing file could be taken for a deletion by. What the
        // folder replaced told of its changes counts for nothing here: the whole folder is read.
        qCInfo(lcEngine) << "The sync folder" << _localPath
                         << "was made again or mounted over since the last run; syncing the folder there now";
        _journal->closeForNewFolder();
        _localDiscoveryStyle = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
        _localDiscoveryPaths.clear();
        emit rootTakenAnew();
        return true;
    case FileSystem::SyncRootRegistration::RootNow::Missing:
        _anotherSyncNeeded = DelayedFollowUp;
        refuseSync(QStringLiteral("Unable to find local sync folder.") + QLatin1Char(' ')
            + tr("The sync folder \"%1\" is no longer there. It syncs again once a folder stands at this "
                 "path; to sync another folder instead, remove this one in the settings and add that one.")
                  .arg(QDir::toNativeSeparators(QDir::cleanPath(_localPath))));
        return false;
    case FileSystem::SyncRootRegistration::RootNow::Refused:
        _anotherSyncNeeded = DelayedFollowUp;
        refuseSync(refusal);
        return false;
    }
    return false;
}

// Returns true when a clean-up was started, and startSync must then stop: the run goes on from the
// clean-up's signals. With no polls recorded it returns false and changes nothing.
bool SyncEngine::handleLeftoverPolls()
{
    const QList<SyncJournalDb::PollInfo> pollInfos = _journal->getPollInfos();
    if (pollInfos.isEmpty())
        return false;

    qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
    // The clean-up holds the run flags, so no other run starts meanwhile and its failure ends
    // nothing but itself.
    s_anySyncRunning = true;
    _syncRunning = true;
    _pollCleanupJob = new CleanupPollsJob(pollInfos, _account, _journal, _localPath, _syncOptions._vfs, this);
    connect(_pollCleanupJob.data(), &CleanupPollsJob::finished, this, &SyncEngine::slotCleanPollsJobFinished);
    connect(_pollCleanupJob.data(), &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
    _pollCleanupJob->start();
    return true;
}

void SyncEngine::slotCleanPollsJobFinished()
{
    // A job that abort() has dropped, or a direct call without a sender, must not release flags
    // that may by now belong to another run.
    if (!_pollCleanupJob || sender() != _pollCleanupJob.data())
        return;
    _pollCleanupJob = nullptr;
    // Both flags have to be released before startSync, which would otherwise take the finished
    // clean-up for a run in progress and return without syncing.
    _syncRunning = false;
    s_anySyncRunning = false;
    startSync();
}

void SyncEngine::slotCleanPollsJobAborted(const QString &error, ErrorCategory category)
{
    if (!_pollCleanupJob || sender() != _pollCleanupJob.data())
        return;
    _pollCleanupJob = nullptr;
    // The flags are still held here on purpose: finalize needs _syncRunning set to emit finished,
    // and releases them itself.
    emit syncError(error, category);
    finalize(false);
}

// Returns false when the run has been refused. True means that each saved token was either given
// to an unlock job or dropped as undecryptable; it does not mean that the server has released the
// locks.
bool SyncEngine::unlockLeftoverEncryptedFolders()
{
    ClientSideEncryption *identity = _account->e2e();
    if (!identity || !identity->isInitialized()) {
        // The keys may still be on their way from the keychain: the tokens wait for them.
        qCWarning(lcEngine) << "encrypted folders left locked, but the encryption keys are not loaded";
        _anotherSyncNeeded = DelayedFollowUp;
        refuseSync(tr("An encrypted folder is still locked on the server and could not be unlocked."));
        return false;
    }
    const auto lockedFolders = _journal->e2EeLockedFolders();
    for (const auto &[folderId, encryptedToken] : lockedFolders) {
        qCInfo(lcEngine) << "start unlock job for folderId:" << folderId;
        // The stored token is encrypted for this device's certificate. What comes out is still
        // base64 text, which is decoded before it goes to the unlock job.
        const auto token = EncryptionHelper::decryptStringAsymmetric(
            identity->getCertificateInformation(), identity->paddingMode(), *identity, encryptedToken);
        if (!token) {
            // Sealed with a key this device no longer has, the token is of no use to anyone: the
            // server lets the lock expire, and keeping the row would block every later run.
            qCWarning(lcEngine) << "decrypt failed" << folderId;
            _journal->deleteE2EeLockedFolder(folderId);
            continue;
        }
        // The run does not wait: the unlock drops the row when the server answers, and a lock
        // taken by this run first lifts a saved one for the same folder. What this device stored
        // under the lock stands: other devices may have read it, and would refuse an older
        // document rolled back in its place, and the files uploaded or deleted since follow it.
        auto *job =
            new UnlockEncryptFolderApiJob(_account, folderId, QByteArray::fromBase64(*token), _journal, this);
        job->setShouldRollbackMetadataChanges(false);
        job->start();
    }
    return true;
}

// Returns false after it has ended the run itself. The root is looked for again here, as it may
// have gone since takeRootAsItIsNow.
bool SyncEngine::checkLocalFolderAndSpace()
{
    if (!QFileInfo::exists(_localPath)) {
        _anotherSyncNeeded = DelayedFollowUp;
        emit syncError(QStringLiteral("Unable to find local sync folder."), ErrorCategory::GenericError);
        finalize(false);
        return false;
    }

    // A negative size means that the space could not be determined, and the run goes on with a
    // warning. Exactly the minimum is enough; one byte less ends the run with a delayed follow-up.
    const qint64 freeBytes = Utility::freeDiskSpace(_localPath);
    const qint64 minFree = criticalFreeSpaceLimit();
    if (freeBytes < 0) {
        qCWarning(lcEngine) << "Could not determine free space available at" << _localPath;
    } else if (freeBytes >= minFree) {
        qCInfo(lcEngine) << "There are" << freeBytes << "bytes available at" << _localPath;
    } else {
        qCWarning(lcEngine) << "Too little space available at" << _localPath << ". Have" << freeBytes
                            << "bytes and require at least" << minFree << "bytes";
        _anotherSyncNeeded = DelayedFollowUp;
        //: Placeholders are postfixed with file sizes using Utility::octetsToString()
        emit syncError(tr("Only %1 are available, need at least %2 to start")
                           .arg(Utility::octetsToString(freeBytes), Utility::octetsToString(minFree)));
        finalize(false);
        return false;
    }
    return true;
}

// Has the server list the parent of every recorded case clash again, so that a clash settled there
// since the last run can be noticed. The set keeps a folder with several clashes from being
// scheduled more than once.
void SyncEngine::processCaseClashConflictsBeforeDiscovery()
{
    QSet<QByteArray> parents;
    const QByteArrayList paths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : paths) {
        const int lastSlash = path.lastIndexOf('/');
        // For a/b/c.txt the parent a/b is scheduled. A path without a slash gives -1 and is passed
        // over, as it has no parent folder to name.
        if (lastSlash > 0)
            parents.insert(path.left(lastSlash));
    }
    for (const QByteArray &parent : std::as_const(parents))
        _journal->schedulePathForRemoteDiscovery(parent);
}

void SyncEngine::releaseDiscoveryPhase()
{
    if (!_discoveryPhase)
        return;
    // A late signal of a released phase must not reach a later run.
    disconnect(_discoveryPhase.data(), nullptr, this, nullptr);
    // finalize can be called from one of the phase's own signals, so the phase must not be deleted
    // while it is still on the call stack. The second pointer lets the destructor delete it if the
    // event loop has not done so.
    _discoveryPhase->deleteLater();
    _releasedDiscoveryPhase = _discoveryPhase;
    _discoveryPhase = nullptr;
}

// Builds a fresh phase, fills in everything it reads, connects it and then starts the root job. On
// a journal error it ends the run itself and returns false, with no job started.
bool SyncEngine::startDiscovery(const QStringList &selectiveSyncBlackList)
{
    releaseDiscoveryPhase();
    _discoveryPhase = new DiscoveryPhase;
    DiscoveryPhase &phase = *_discoveryPhase;
    phase._checkOthersWritable = _filesystemPermissionsReliable;
    phase._spaceRuleExemptPaths = _acceptedInvalidFileNames;
    phase._account = _account;
    phase._exclusionRules = _excludedFiles.get();
    // A user's own exclude file in the sync root adds to the rules. It is looked for at each run,
    // so a file created since the last one takes effect without a restart.
    const QString folderExcludeFile = _localPath + QStringLiteral(".sync-exclude.lst");
    if (FileSystem::fileExists(folderExcludeFile)) {
        _excludedFiles->addExcludeFilePath(folderExcludeFile);
        _excludedFiles->reloadExcludeFiles();
    }
    phase._journalDb = _journal;
    phase._localRoot = Utility::trailingSlashPath(_localPath);
    phase._remoteRoot = Utility::trailingSlashPath(_remotePath);
    phase._runOptions = _syncOptions;
    // The phase calls back into this engine, which is why the destructor deletes it and does not
    // leave it to the event loop.
    phase._needsLocalRead = [this](const QString &path) { return shouldDiscoverLocally(path); };
    phase.setSelectiveSyncBlackList(selectiveSyncBlackList);
    bool ok = false;
    phase.setSelectiveSyncWhiteList(
        _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok));
    if (!ok) {
        qCWarning(lcEngine) << "Unable to read selective sync list, aborting.";
        emit syncError(tr("Unable to read from the sync journal."));
        finalize(false);
        return false;
    }
    configureDiscoveryNames();

    connect(&phase, &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(&phase, &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(&phase, &DiscoveryPhase::existingFolderNowBig, this, &SyncEngine::existingFolderNowBig);
    // The error is emitted before finalize, so listeners have the reason by the time
    // finished(false) arrives.
    connect(&phase, &DiscoveryPhase::fatalError, this,
        [this](const QString &errorString, ErrorCategory category) {
            emit syncError(errorString, category);
            finalize(false);
        });
    connect(&phase, &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    connect(&phase, &DiscoveryPhase::silentlyExcluded, _syncFileStatusTracker.get(),
        &SyncFileStatusTracker::slotAddSilentlyExcluded);
    _foundDownloadTemporaries.clear();
    connect(&phase, &DiscoveryPhase::silentlyExcluded, this, [this](const QString &path) {
        // The name starts after the last slash. For a path without one, lastIndexOf gives -1 and
        // mid(0) tests the whole path.
        if (isDownloadTemporaryName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)))
            _foundDownloadTemporaries.insert(path);
    });
    connect(&phase, &DiscoveryPhase::remnantReadOnlyFolderDiscovered, this,
        &SyncEngine::remnantReadOnlyFolderDiscovered);
    connect(&phase, &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);

    // Last of all, because starting the root job may produce signals and reads the settings made
    // above.
    createRootJob();
    return true;
}

void SyncEngine::configureDiscoveryNames()
{
    DiscoveryPhase &phase = *_discoveryPhase;
    const Capabilities capabilities = _account->capabilities();
    phase._refusedFileNames = capabilities.forbiddenFilenames();
    phase._refusedBaseNames = capabilities.forbiddenFilenameBasenames();
    phase._refusedExtensions = capabilities.forbiddenFilenameExtensions();
    phase._refusedCharacters = capabilities.forbiddenFilenameCharacters();
    // The Windows name rules are switched on when the server announces all four lists; one empty
    // list leaves the flags as they were.
    if (!phase._refusedFileNames.isEmpty() && !phase._refusedBaseNames.isEmpty()
        && !phase._refusedExtensions.isEmpty() && !phase._refusedCharacters.isEmpty()) {
        _enforceWindowsFileNameCompatibility = true;
        phase._windowsNameRules = true;
    }

    QString invalidFilenamePattern = capabilities.invalidFilenameRegex();
    // The bound works out as 8 * 65536 + 255 = 524543, the highest number of the 8.0 line. A
    // server up to it that sends no pattern gets the legacy one; a newer server that sends none
    // gets no pattern check.
    if (invalidFilenamePattern.isEmpty()
        && _account->serverVersionInt() <= lastServerVersionWithoutNamePattern)
        invalidFilenamePattern = legacyInvalidFilenamePattern;
    if (!invalidFilenamePattern.isEmpty())
        phase._refusedNamePattern = QRegularExpression(invalidFilenamePattern);
    phase._serverRefusedNames = capabilities.blacklistedFiles();
    phase._skipHiddenFiles = _ignoreHiddenFiles;
}

// Starts either at the sync root or, for a valid single-item request that brings a directory item,
// at that item's folder. A single-item request without a directory item still starts at the root,
// limited by the exclusive file list.
void SyncEngine::createRootJob()
{
    DiscoveryPhase &phase = *_discoveryPhase;
    const qint64 lastSync = _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
    const bool singleItem = _singleItemDiscoveryOptions.isValid();
    if (singleItem)
        phase._listExclusiveFiles = QStringList{_singleItemDiscoveryOptions.filePath};

    ProcessDirectoryJob *root = nullptr;
    if (singleItem && _singleItemDiscoveryOptions.discoveryDirItem) {
        // This run starts below the root, so the stored fingerprint is taken over. finishSync
        // would otherwise find a difference and assume that the server was restored from a backup.
        phase._serverFingerprint = _journal->dataFingerprint();
        const QString &dirPath = _singleItemDiscoveryOptions.discoveryPath;
        const ProcessDirectoryJob::PathTuple path{dirPath, dirPath, dirPath, dirPath};
        SyncJournalFileRecord record;
        // Without a valid record the folder is new to the journal, and the job is told that its
        // local parent does not exist, so it does not look for local entries.
        const bool recordOk =
            _journal->getFileRecord(_singleItemDiscoveryOptions.discoveryDirItem->_file, &record)
            && record.isValid();
        const auto localQueryMode =
            recordOk ? ProcessDirectoryJob::NormalQuery : ProcessDirectoryJob::ParentDontExist;
        // Without virtual files everything is kept local. With them, a folder without a record is
        // online-only, and a known one gets its stored pin state, or Unspecified when none is
        // stored.
        PinState pinState = PinState::AlwaysLocal;
        if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::Off) {
            const auto stored = _journal->internalPinStates().rawForPath(dirPath.toUtf8());
            pinState = !recordOk ? PinState::OnlineOnly : (stored ? *stored : PinState::Unspecified);
        }
        root = new ProcessDirectoryJob(&phase, pinState, path, _singleItemDiscoveryOptions.discoveryDirItem,
            {}, localQueryMode, lastSync, &phase);
    } else {
        root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, lastSync, &phase);
    }

    // Connected before startJob, so that no answer about the root can be missed.
    connect(root, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    connect(root, &ProcessDirectoryJob::updatedRootFolderQuota, _account.data(),
        &Account::rootFolderQuotaChanged);
    connect(root, &ProcessDirectoryJob::rootFileIdReceived, this, &SyncEngine::slotRootFileIdReceived);
    phase.startJob(root);
}

void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    // The first ETag is kept and later ones are ignored while it is held, so rootEtag is not
    // emitted again for them.
    if (!_remoteRootEtag.isEmpty())
        return;
    qCDebug(lcEngine) << "Root etag:" << etag;
    _remoteRootEtag = etag;
    emit rootEtag(_remoteRootEtag, time);
}

void SyncEngine::slotRootFileIdReceived(qlonglong fileId)
{
    // A separate flag is used because no value of the id itself is set aside to mean that none has
    // come yet.
    if (_rootFileIdReceived)
        return;
    _rootFileId = fileId;
    _rootFileIdReceived = true;
    emit rootFileIdReceived(fileId);
}

void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    // At most one report in 200 ms, since a large tree would flood the listeners. The first call
    // passes because the timer is not valid yet; folders seen in between are not reported later.
    if (_lastFolderDiscoveredReport.isValid() && _lastFolderDiscoveredReport.elapsed() < 200)
        return;
    _lastFolderDiscoveredReport.start();
    if (local) {
        _progressInfo->_currentDiscoveredLocalFolder = folder;
        _progressInfo->_currentDiscoveredRemoteFolder.clear();
    } else {
        _progressInfo->_currentDiscoveredRemoteFolder = folder;
        _progressInfo->_currentDiscoveredLocalFolder.clear();
    }
    emit transmissionProgress(*_progressInfo);
}

void SyncEngine::slotDiscoveryFinished()
{
    // The phase is gone once a run has been aborted or finalized, and its end then has nothing
    // left to continue.
    if (!_discoveryPhase)
        return;

    qCInfo(lcEngine) << "#### Discovery end ####################################################"
                     << _stopWatch.addLapTime(QStringLiteral("Discovery Finished")) << "ms";

    // Discovery may have taken long, so the journal is checked again before anything is decided
    // from it or written to it.
    if (!_journal->open()) {
        qCWarning(lcEngine) << "Bailing out, DB failure";
        emit syncError(tr("Cannot open the sync journal"));
        finalize(false);
        return;
    }
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));

    _progressInfo->_currentDiscoveredRemoteFolder.clear();
    _progressInfo->_currentDiscoveredLocalFolder.clear();
    _progressInfo->_status = ProgressInfo::Reconcile;
    emit transmissionProgress(*_progressInfo);

    // Judged before any item is acted on. The run ends as unsuccessful and a delayed one repeats
    // the discovery, which costs time but deletes nothing on the server.
    if (shouldRestartSync()) {
        qCInfo(lcEngine) << "Restarting sync as discovery results might be incomplete.";
        _anotherSyncNeeded = DelayedFollowUp;
        _restartedForIncompleteDiscovery = true;
        finalize(false);
        return;
    }
    _restartedForIncompleteDiscovery = false;

    // When this returns true the run is left open: the flags stay set, and neither finishSync nor
    // finalize is called from here.
    if (handleMassDeletion())
        return;
    if (!_remnantReadOnlyFolders.isEmpty())
        handleRemnantReadOnlyFolders();
    finishSync();
}

bool SyncEngine::shouldRestartSync() const
{
    // Prevents an endless loop. If run 1 finds a removal to upload, it ends and sets this flag;
    // run 2 finds the same removal, gets false here and carries it out, and the flag is cleared
    // for the runs after it.
    if (_restartedForIncompleteDiscovery)
        return false;
    if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::WindowsCfApi)
        return false;
    // A removal in the Up direction would delete on the server what is missing locally. If the
    // local listing was incomplete, that would destroy files that still exist.
    return std::any_of(_syncItems.cbegin(), _syncItems.cend(), [](const SyncFileItemPtr &item) {
        return item->_instruction == REZOD_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up;
    });
}

void SyncEngine::finishSync()
{
    const QByteArray storedFingerprint = _journal->dataFingerprint();
    // An empty stored fingerprint means that none was saved yet, as on a first sync, and is no
    // sign of a restore. Any other difference makes restoreOldFiles go over the items before they
    // are propagated.
    if (!storedFingerprint.isEmpty() && _discoveryPhase
        && _discoveryPhase->_serverFingerprint != storedFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << storedFingerprint
                         << _discoveryPhase->_serverFingerprint;
        restoreOldFiles(_syncItems);
    }

    if (_discoveryPhase) {
        // Paths with a delay of their own go to the delayed schedule and add no immediate run
        // here. Without such paths a follow-up is noted, unless one is already planned.
        if (_discoveryPhase->_followUpSyncNeeded) {
            if (!_discoveryPhase->_delayedResyncPaths.isEmpty())
                slotScheduleFilesDelayedSync();
            else if (_anotherSyncNeeded == NoFollowUp)
                _anotherSyncNeeded = ImmediateFollowUp;
        }
        if (!_discoveryPhase->_cancelledResyncPaths.isEmpty())
            slotUnscheduleFilesDelayedSync();
        // Removals on the server together with upload errors call for a prompt second run, so this
        // replaces a delayed follow-up as well.
        if (_discoveryPhase->_sawServerRemovals && _discoveryPhase->_sawUploadErrors)
            _anotherSyncNeeded = ImmediateFollowUp;
    }

    qCInfo(lcEngine)
        << "#### Reconcile (aboutToPropagate) ####################################################"
        << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";
    _localDiscoveryPaths.clear();

    // Looked at here because startPropagation sets the mark for its own run; afterwards it would
    // no longer tell how the earlier run ended.
    if (_journal->keyValueStoreGetInt(propagationUnfinishedKey, 0) != 0)
        takeRenamesOfUnrecordedTransfers();
    emit aboutToPropagate(_syncItems);

    qCInfo(lcEngine)
        << "#### Reconcile (aboutToPropagate OK) ####################################################"
        << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progressInfo->_status = ProgressInfo::Propagation;
    emit transmissionProgress(*_progressInfo);
    _progressInfo->startEstimateUpdates();

    // What discovery found is put on disk before files are touched, so a propagation that is cut
    // off does not lose it too.
    _journal->commit(QStringLiteral("post treewalk"), true);
    startPropagation();
}

// Hands the items to a new propagator. The stale-entry clean-up has to come first: it reads
// _syncItems, which is empty once the propagator has been started.
void SyncEngine::startPropagation()
{
    _propagator = QSharedPointer<HalvanePropagator>::create(
        _account, _localPath, _remotePath, _journal, _bulkUploadBlackList);
    _propagator->setSyncOptions(_syncOptions);
    HalvanePropagator *propagator = _propagator.data();
    connect(propagator, &HalvanePropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(propagator, &HalvanePropagator::progress, this, &SyncEngine::slotProgress);
    // Queued, because the slot ends in finalize, which drops the propagator; called directly, it
    // could destroy the object that is still emitting the signal.
    connect(propagator, &HalvanePropagator::finished, this, &SyncEngine::slotPropagationFinished,
        Qt::QueuedConnection);
    connect(propagator, &HalvanePropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(propagator, &HalvanePropagator::touchedFile, this, &SyncEngine::slotAddTouchedFile);
    connect(propagator, &HalvanePropagator::insufficientLocalStorage, this,
        &SyncEngine::slotInsufficientLocalStorage);
    connect(propagator, &HalvanePropagator::insufficientRemoteStorage, this,
        &SyncEngine::slotInsufficientRemoteStorage);
    connect(propagator, &HalvanePropagator::newItem, this, &SyncEngine::slotNewItem);

    // The limits may have been set while no propagator existed, so the stored values are passed to
    // the new one now.
    setNetworkLimits(_uploadLimit, _downloadLimit);

    std::optional<QSet<QString>> downloadInfoPaths = deleteStaleDownloadInfos(_syncItems);
    deleteUnclaimedDownloadTemporaries(_syncItems);
    propagator->setPathsWithTransferInfo(std::move(downloadInfoPaths), deleteStaleUploadInfos(_syncItems));
    deleteStaleErrorBlacklistEntries(_syncItems);
    // A propagation that never reached its end (the process was killed) may have moved folders
    // without the rows of their contents.
    _cutOffBefore = _journal->keyValueStoreGetInt(propagationUnfinishedKey, 0) != 0;
    if (_cutOffBefore)
        deleteRowsOfGoneFolders();
    // The old mark has been read above, so it can be overwritten. The commit puts it on disk
    // before the first transfer, so that even a killed process leaves it behind for the next
    // start.
    _journal->keyValueStoreSet(propagationUnfinishedKey, 1);
    _journal->commit(QStringLiteral("post stale entry removal"), true);
    // Noted now because the items are about to be moved away, while slotPropagationFinished needs
    // to know whether folders were replaced, removed, renamed or in conflict.
    _foldersChange = std::any_of(_syncItems.cbegin(), _syncItems.cend(), [](const SyncFileItemPtr &item) {
        const SyncInstructions instruction = item->_instruction;
        return instruction == REZOD_INSTRUCTION_TYPE_CHANGE
            || (item->isDirectory()
                && (instruction == REZOD_INSTRUCTION_REMOVE || instruction == REZOD_INSTRUCTION_RENAME
                    || instruction == REZOD_INSTRUCTION_CONFLICT));
    });

    if (_needsUpdate)
        emit started();

    // The propagator takes over the list. The clear() afterwards matters, since a moved-from
    // container is not guaranteed to be empty.
    propagator->start(std::move(_syncItems));
    _syncItems.clear();

    qCInfo(lcEngine) << "#### Post-Reconcile end ####################################################"
                     << _stopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // The progress is updated before itemCompleted goes out, so listeners that look at both see
    // the item counted as done.
    _progressInfo->setProgressComplete(*item);
    emit transmissionProgress(*_progressInfo);
    emit itemCompleted(item, category);
    detectFileLock(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _progressInfo->setProgressItem(item, current);
    emit transmissionProgress(*_progressInfo);
}

// May be called at any time: the values are stored for later runs and, when a propagator is
// running, passed to it at once.
void SyncEngine::setNetworkLimits(int upload, int download)
{
    _uploadLimit = upload;
    _downloadLimit = download;
    if (!_propagator)
        return;
    _propagator->_downloadRateLimit = download;
    _propagator->_uploadRateLimit = upload;
    if (upload != 0 || download != 0)
        qCInfo(lcEngine) << "Network Limits (down/up) " << download << upload;
}

void SyncEngine::slotPropagationFinished(SyncFileItem::Status status)
{
    // The signal is queued, so the run may have been finalized, and the propagator dropped, before
    // it arrives.
    if (!_propagator)
        return;
    if (_propagator->_followUpSyncNeeded && _anotherSyncNeeded == NoFollowUp)
        _anotherSyncNeeded = ImmediateFollowUp;

    // After any other status the old fingerprint stays, so the next run sees the difference again
    // and repeats the restore handling that this one may not have completed.
    if ((status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError) && _discoveryPhase)
        _journal->setDataFingerprint(_discoveryPhase->_serverFingerprint);

    // The record clean-up below is all written before the final commit, so the rows and the mark
    // of how the run ended reach the disk together.
    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();
    _journal->deleteStaleFlagsEntries();
    carryRowsOfUnfoundRenames();
    // A folder removed, moved or replaced, or one that failed to be, can leave rows of its
    // contents without a folder row above them; discovery never reaches them again.
    if (_foldersChange || !_propagator->_movedDirectories.isEmpty())
        deleteRowsOfGoneFolders();
    // An aborted run may have given up on requests the server carried out, and one aborted
    // before any was sent leaves an earlier cut-off as it found it. Any other run ran to its
    // end, failed items or not, and ends the mark: what it enables is a last resort for the run
    // right after a cut-off, not for every run while a folder keeps failing.
    const bool cutOff =
        _propagator->_abortRequested && (_propagator->_requestsInFlightAtAbort || _cutOffBefore);
    // For example, a run that follows a killed one and is aborted with no request in flight writes
    // 1 again, as _cutOffBefore is set. Without that earlier cut-off the same abort writes 0.
    _journal->keyValueStoreSet(propagationUnfinishedKey, cutOff ? 1 : 0);
    _journal->commit(QStringLiteral("All Finished."), false);
    _journal->walCheckpoint();

    _progressInfo->_lastCompletedItem = SyncFileItem();
    _progressInfo->_status = ProgressInfo::Done;
    emit transmissionProgress(*_progressInfo);

    // Blacklisted errors save the fingerprint above, yet still count as an unsuccessful run here.
    finalize(status == SyncFileItem::Success);
}

// The single way out for a run that holds the flags. A second call finds _syncRunning false and
// returns, so finished is emitted once per run even when an abort and a late error both lead here.
void SyncEngine::finalize(bool success)
{
    // Only a run of this engine ends here; a late signal of a finished run changes nothing.
    if (!_syncRunning)
        return;

    _singleItemDiscoveryOptions = {};
    qCInfo(lcEngine) << "Sync run took " << _stopWatch.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _stopWatch.stop();

    // The phase and both flags go before finished is emitted, so a listener that asks finds no run
    // in progress.
    releaseDiscoveryPhase();
    _waitingForDeletionAnswer = false;
    s_anySyncRunning = false;
    _syncRunning = false;

    // Written after failed runs as well. The next run reads it in createRootJob and gives it to
    // its root job as the time of the last sync.
    _journal->keyValueStoreSet(QStringLiteral("last_sync"), QDateTime::currentSecsSinceEpoch());
    emit finished(success);

    if (_account->shouldSkipE2eeMetadataChecksumValidation()) {
        qCInfo(lcEngine)
            << "shouldSkipE2eeMetadataChecksumValidation was set. Sync is finished, so resetting it...";
        _account->resetShouldSkipE2eeMetadataChecksumValidation();
    }

    // Dropped after finished has been emitted, so directly connected listeners can still reach the
    // propagator and the sets of this run.
    _propagator.reset();
    _discoveredConflictFiles.clear();
    _reportedSummaryErrors.clear();
    _localDiscoveryPaths.clear();
    // Narrowed local discovery holds for one run: unless it is asked for again, the next run reads
    // the whole file system.
    _localDiscoveryStyle = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    _clearTouchedFilesTimer.start();
    _acceptedInvalidFileNames.clear();
}

// Stops whatever stage is active, and does nothing when none is.
void SyncEngine::abort()
{
    // Asked first, because the discovery phase is still held while its results are propagated.
    // Taking that branch would finalize the run under a working propagator; this one leaves
    // finalize to the propagator's finished signal.
    if (_propagator) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _propagator->abort();
        return;
    }
    if (_discoveryPhase) {
        // The phase is disconnected before finalize, so results that are still on their way cannot
        // reach the engine after the run has ended.
        releaseDiscoveryPhase();
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
        return;
    }
    if (_pollCleanupJob) {
        qCInfo(lcEngine) << "Aborting the clean-up of earlier uploads...";
        // Without this, a poll answer arriving before the job is deleted would still call the
        // engine's slots.
        disconnect(_pollCleanupJob.data(), nullptr, this, nullptr);
        // Its polls go with it; the next run finds their entries again.
        _pollCleanupJob->deleteLater();
        _pollCleanupJob = nullptr;
        finalize(false);
    }
}

} // namespace HVC
