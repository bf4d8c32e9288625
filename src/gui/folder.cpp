// The sync folder object: construction with its connections, the local path check, the options
// of a run, the start of its virtual files, and the accessors and switches the program reads.
#include "folder.h"

#include "accountmanager.h"
#include "capabilities.h"
#include "configfile.h"
#include "encryptedancestor.h"
#include "filesystem.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "localdiscoverytracker.h"
#include "progressdispatcher.h"
#include "requestetagjob.h"
#include "rezod_exclude.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncrunfilelog.h"
#include "theme.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <utility>

namespace HVC {

// Ties a local directory to a server path and drives its sync engine. The definition holds what is
// saved, _syncResult what the checks and runs reported; the engine works on this object's journal
// and shares its Vfs. Construction goes from the path check through the engine and its connections
// to the Vfs, each step using the earlier ones. After that, signals from the engine, the account
// and the Vfs bring control back here. Pause changes pass through applySyncPaused, which saves and
// announces them, and canSync combines pause, connection and status.
Q_LOGGING_CATEGORY(lcFolder, "brevora.gui.folder", QtInfoMsg)

namespace {
    // Used when the server names no limit and the connection is not HTTP/2.
    constexpr int defaultParallelNetworkJobs = 6;
    // HTTP/2 multiplexes requests on one connection: many more may run at once.
    constexpr int http2ParallelNetworkJobs = 20;
} // namespace

// Ownership of the Vfs moves from the unique pointer into a shared one, because the sync options
// built below hold it as well.
Folder::Folder(
    const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _definition(definition)
    , _journal(definition.absoluteJournalPath())
    , _fileLog(std::make_unique<SyncRunFileLog>())
    , _vfs(vfs.release())
{
    _timeSinceLastSyncStart.start();
    _timeSinceLastSyncDone.start();

    _syncResult.setStatus(_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    // Runs after the initial status is set, so that a failed check can replace Paused or
    // NotYetStarted with SetupError. The folder still gets its engine and connections then; only
    // the start of the Vfs is left out.
    const bool localPathOk = checkLocalPath();
    _syncResult.setFolder(_definition.alias);

    // The engine keeps a pointer to _journal, so the journal has to outlive it. The options
    // already carry the Vfs, which is not started until the end of construction.
    _engine = std::make_unique<SyncEngine>(
        _accountState->account(), path(), initializeSyncOptions(), _definition.targetPath, &_journal);
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);

    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    if (!reloadExcludes())
        qCWarning(lcFolder) << "Could not read system exclude file";

    connectSignals();

    // A folder that came from the legacy placeholder key is written back with the mode's name;
    // no other placeholder mode exists to move it to here.
    if (_definition.virtualFilesMode == Vfs::WithSuffix && _definition.fromLegacyPlaceholders)
        saveToSettings();

    if (localPathOk)
        startVfs();

    // An account that is connected already sends no change signal for it, so a pause left over
    // from the terms is lifted by a direct call.
    if (_definition.pausedForTermsOfService && _accountState->isConnected())
        slotTermsOfServiceChanged();
}

// Needs the engine to exist, and is called before startVfs. Creates the local discovery tracker as
// well, as it listens to the same engine.
void Folder::connectSignals()
{
    auto *engine = _engine.get();
    const auto account = _accountState->account();

    connect(
        _accountState.data(), &AccountState::termsOfServiceChanged, this, &Folder::slotTermsOfServiceChanged);
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &Folder::canSyncChanged);
    // The terms may have been signed while nothing announced it (the program not running): a
    // connection is the sign, since a server that waits for them connects no account.
    connect(
        _accountState.data(), &AccountState::isConnectedChanged, this, &Folder::slotTermsOfServiceChanged);
    connect(engine, &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    connect(engine, &SyncEngine::rootFileIdReceived, this, &Folder::rootFileIdReceivedFromSyncEngine);
    // Queued, so that the handlers for the start and end of a run are called from the event loop
    // and not from within the engine's own code.
    connect(engine, &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    connect(engine, &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(engine, &SyncEngine::aboutToRemoveAllFiles, this, &Folder::slotAboutToRemoveAllFiles);
    connect(engine, &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(engine, &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(engine, &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    connect(engine, &SyncEngine::existingFolderNowBig, this, &Folder::slotExistingFolderNowBig);
    // The folder can be built while there is no FolderMan; this connection is then left out.
    if (auto *folderMan = FolderMan::instance())
        connect(engine, &SyncEngine::seenLockedFile, folderMan, &FolderMan::slotSyncOnceFileUnlocks);
    connect(engine, &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    // Through the scheduler: it holds a paused folder back, and waits for another folder's run.
    connect(engine, &SyncEngine::delayedSyncRunDue, this, &Folder::slotScheduleThisFolder);
    connect(engine, &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(engine, &SyncEngine::addErrorToGui, this, &Folder::slotAddErrorToGui);
    connect(engine, &SyncEngine::rootTakenAnew, this, &Folder::slotRootTakenAnew);

    _scheduleSelfTimer.setSingleShot(true);
    // The wait equals the minimum age the engine asks of a file before upload, so a file changed
    // just before scheduleThisFolderSoon has reached that age when the timer fires.
    _scheduleSelfTimer.setInterval(SyncEngine::minimumFileAgeForUpload);
    connect(&_scheduleSelfTimer, &QTimer::timeout, this, &Folder::slotScheduleThisFolder);

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this,
        &Folder::slotFolderConflicts);

    _localDiscoveryTracker = std::make_unique<LocalDiscoveryTracker>();
    // Not queued, unlike the folder's own connection to finished: when the engine emits on this
    // thread, the tracker has dealt with the end of the run before slotSyncFinished is called.
    connect(engine, &SyncEngine::finished, _localDiscoveryTracker.get(),
        &LocalDiscoveryTracker::slotSyncFinished);
    connect(engine, &SyncEngine::itemCompleted, _localDiscoveryTracker.get(),
        &LocalDiscoveryTracker::slotItemCompleted);

    connect(account.data(), &Account::capabilitiesChanged, this, &Folder::slotCapabilitiesChanged);
    connect(account.data(), &Account::wantsFoldersSynced, this, &Folder::slotWantsFoldersSynced);
}

Folder::~Folder()
{
    // Stopped first, while the journal and the engine it was connected to in startVfs still exist.
    if (_vfs)
        _vfs->stop();
    // The engine holds the journal and the Vfs: it goes before them.
    _engine.reset();
}

void Folder::slotTermsOfServiceChanged()
{
    // Only the terms' own pause is lifted: a folder the user paused stays paused.
    const auto state = _accountState->state();
    // A folder that is already paused is left alone, so the terms flag never gets set on top of
    // the user's own pause, and a repeated signal does nothing.
    if (state == AccountState::NeedToSignTermsOfService && !_definition.paused) {
        // Set before applySyncPaused, which saves the settings: the flag and the pause reach them
        // in one write. The same order holds for lifting the pause below.
        _definition.pausedForTermsOfService = true;
        applySyncPaused(true);
    } else if (state == AccountState::Connected && _definition.paused
        && _definition.pausedForTermsOfService) {
        _definition.pausedForTermsOfService = false;
        applySyncPaused(false);
    }
}

void Folder::slotWantsFoldersSynced()
{
    _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
    QMetaObject::invokeMethod(_engine.get(), "startSync", Qt::QueuedConnection);
}

void Folder::slotCapabilitiesChanged()
{
    // The watcher may not exist yet when the capabilities arrive; there is nothing to connect in
    // that case.
    if (!_folderWatcher || !_accountState->account()->capabilities().filesLockAvailable())
        return;
    // Capabilities can change many times in a session. Without the unique connection every change
    // would add another one, and a released lock would be handled several times.
    connect(_folderWatcher.get(), &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased,
        Qt::UniqueConnection);
    connect(_folderWatcher.get(), &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound,
        Qt::UniqueConnection);
}

// Sets _canonicalLocalPath in every case, even when it returns false, so that the rest of
// construction has a path to work with. The error text and SetupError go into _syncResult.
bool Folder::checkLocalPath()
{
    const QString localPath = _definition.localPath;
    // Names are bytes here: the canonical path is kept exactly as the file system gives it.
    _canonicalLocalPath = QFileInfo(localPath).canonicalFilePath();
    // Qt returns an empty canonical path for whatever does not exist, so a missing folder passes
    // through here as well as a broken link. The path as configured stands in for it.
    if (_canonicalLocalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << localPath;
        _canonicalLocalPath = localPath;
    }
    _canonicalLocalPath = Utility::trailingSlashPath(_canonicalLocalPath);

    if (FileSystem::isDir(localPath) && FileSystem::isReadable(localPath)) {
        qCDebug(lcFolder) << "Checked local path ok";
        return true;
    }

    QString error;
    if (!FileSystem::fileExists(localPath))
        error = tr("Please choose a different location. The folder %1 doesn't exist.").arg(localPath);
    else if (!FileSystem::isDir(localPath))
        error = tr("Please choose a different location. %1 isn't a valid folder.").arg(localPath);
    else if (!FileSystem::isReadable(localPath))
        error = tr("Please choose a different location. %1 isn't a readable folder.").arg(localPath);
    // The tests above look at the disk again. If the folder became usable after the first test,
    // none of them finds an error and the path is accepted.
    if (error.isEmpty())
        return true;

    _syncResult.appendErrorString(error);
    _syncResult.setStatus(SyncResult::SetupError);
    return false;
}

// Settings are layered: the configuration and the server's capabilities first, then the
// environment, then the check of the chunk sizes.
SyncOptions Folder::initializeSyncOptions() const
{
    SyncOptions options;
    const ConfigFile config;
    const auto account = _accountState->account();
    const auto &capabilities = account->capabilities();

    const auto bigFolderLimit = config.newBigFolderSizeLimit();
    // A configured 500 becomes 500,000,000. The LL factors make the product 64 bits wide, so large
    // limits do not overflow an int. When the limit is switched off, -1 is passed.
    options._newBigFolderSizeLimit = bigFolderLimit.first ? bigFolderLimit.second * 1000LL * 1000LL : -1;
    options._confirmExternalStorage = config.confirmExternalStorage();
    options._moveFilesToTrash = config.moveToTrash();
    options._vfs = _vfs;

    // A server value of 4 gives 4 jobs even over HTTP/2; a value of 0 leaves the choice between 20
    // and 6 to the connection.
    if (capabilities.maxConcurrentChunkUploads() >= 1)
        options._parallelNetworkJobs = capabilities.maxConcurrentChunkUploads();
    else
        options._parallelNetworkJobs =
            account->http2Detected() ? http2ParallelNetworkJobs : defaultParallelNetworkJobs;

    options.setMinChunkSize(config.minChunkSize());
    // A maximum from the server overrides the configured one and is also the size to begin with; 0
    // means the server names none.
    if (const qint64 serverMax = capabilities.maxChunkSize(); serverMax != 0) {
        options.setMaxChunkSize(serverMax);
        options._initialChunkSize = serverMax;
    } else {
        options.setMaxChunkSize(config.maxChunkSize());
        // Keeps the configured size between the two bounds: with a minimum of 5 and a maximum of
        // 50, 2 becomes 5 and 80 becomes 50. The minimum is applied last, so it wins if the bounds
        // cross.
        options._initialChunkSize =
            qMax(config.minChunkSize(), qMin(config.maxChunkSize(), config.chunkSize()));
    }

    options.fillFromEnvironmentVariables();
    // Last, so that it sees the final sizes, including any the environment has changed.
    options.verifyChunkSizes();
    return options;
}

void Folder::startVfs()
{
    const auto availability = Vfs::checkAvailability(path(), _vfs->mode());
    // Leaving here means no connections to the Vfs and a journal not opened by this method;
    // SetupError makes canSync return false.
    if (!availability) {
        _syncResult.appendErrorString(availability.error());
        _syncResult.setStatus(SyncResult::SetupError);
        return;
    }

    const QString displayName = sidebarDisplayName();
    qCDebug(lcFolder) << "Display name for VFS folder will be:" << displayName;

    VfsSetupParams params;
    params.localPath = path();
    params.displayName = displayName;
    params.alias = alias();
    params.navigationPaneClsid = _definition.navigationPaneClsid.toString();
    params.remotePath = remotePathTrailingSlash();
    params.account = _accountState->account();
    params.journal = &_journal;
    params.providerName = Theme::instance()->appNameGUI();
    params.providerVersion = Theme::instance()->version();
    params.hasMultipleAccounts = AccountManager::instance()->accounts().size() > 1;

    // Connected before start(), so that nothing the Vfs emits while starting is missed.
    connect(_vfs.data(), &Vfs::beginHydrating, this, &Folder::slotHydrationStarts);
    connect(_vfs.data(), &Vfs::doneHydrating, this, &Folder::slotHydrationDone);
    connect(_vfs.data(), &Vfs::failureHydrating, this, &Folder::slotHydrationFailed);
    connect(&_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(),
        &Vfs::fileStatusChanged);

    _vfs->start(params);

    // The journal files must stay writable for the engine, whatever a user did to them.
    const QString dbPath = _journal.databaseFilePath();
    // SQLite keeps a write-ahead log and a shared-memory file beside the database and needs to
    // write all three, so the read-only flags are cleared before the journal is opened.
    FileSystem::setFileReadOnly(dbPath, false);
    FileSystem::setFileReadOnly(dbPath + QStringLiteral("-wal"), false);
    FileSystem::setFileReadOnly(dbPath + QStringLiteral("-shm"), false);
    FileSystem::setFolderPermissions(path(), FileSystem::ReadWrite);

    // A journal that cannot be opened is reported by the engine when a run starts.
    _journal.open();

    // The Vfs is told directly, without a sync run, that these two SQLite files are excluded.
    _vfs->fileStatusChanged(dbPath + QStringLiteral("-wal"), SyncFileStatus(SyncFileStatus::StatusExcluded));
    _vfs->fileStatusChanged(dbPath + QStringLiteral("-shm"), SyncFileStatus(SyncFileStatus::StatusExcluded));
}

QString Folder::cleanPath() const
{
    QString cleaned = QDir::cleanPath(_canonicalLocalPath);
    // QDir::cleanPath drops a trailing slash except at a root: "/home/a/" becomes "/home/a" but
    // "C:/" stays, and is cut to "C:" here.
    if (cleaned.length() == 3 && cleaned.endsWith(QLatin1String(":/")))
        cleaned.chop(1);
    return cleaned;
}

QString Folder::shortGuiLocalPath() const
{
    QString p = _definition.localPath;
    // The added slash keeps "/home/ann" from matching a folder in "/home/anna". With home
    // "/home/ann", "/home/ann/Sync/" is shown as "Sync".
    const QString home = QDir::homePath() + QLatin1Char('/');
    if (p.startsWith(home))
        p = p.mid(home.length());
    // The length test keeps a lone "/" from becoming empty.
    if (p.length() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return QDir::toNativeSeparators(p);
}

QString Folder::filePath(const QString &relativePath) const
{
    return QDir(path()).filePath(relativePath);
}

QString Folder::remotePathTrailingSlash() const
{
    return Utility::trailingSlashPath(remotePath());
}

// Gives the server path only where it can be told with certainty. Nothing is returned for a path
// outside the folder, an unreadable journal, or an item in an encrypted folder whose server name
// is not known.
std::optional<QString> Folder::serverPathOf(const QString &relativePath)
{
    // Cleaned first: "plain/../enc/x" is a file of "enc" whichever way it is spelt.
    QString relative = QDir::cleanPath(relativePath);
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    // A path such as "a/.." is cleaned to "."; like an empty one it means the folder itself.
    if (relative.isEmpty() || relative == QLatin1String("."))
        return remotePathTrailingSlash();
    // After cleaning, ".." can only stand at the front, so looking there is enough. The slash in
    // the second test lets an ordinary name like "..notes" through.
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../"))) {
        qCWarning(lcFolder) << "No server path for" << relativePath << "- it leaves the folder";
        return std::nullopt;
    }
    SyncJournalFileRecord record;
    // False is a failed read. A path with no record still gets through, with an invalid record,
    // and is handled further down.
    if (!_journal.getFileRecord(relative.toUtf8(), &record)) {
        qCWarning(lcFolder) << "No server path for" << filePath(relative) << "- the journal cannot be read";
        return std::nullopt;
    }
    // Has to precede the test for encrypted folders, which would otherwise refuse items whose
    // server name the journal does know.
    if (record.isValid() && !record._e2eMangledName.isEmpty())
        return remotePathTrailingSlash() + record.e2eMangledName();
    if (isInsideEncryptedFolder(relative)) {
        qCInfo(lcFolder) << "No server path for" << filePath(relative)
                         << "- inside an encrypted folder, the journal has no server name for it";
        return std::nullopt;
    }
    QString serverPath = remotePathTrailingSlash() + relative;
    const bool placeholder =
        record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload;
    // Only a placeholder's name carries the added suffix. With a suffix ".ph", the placeholder
    // "a.txt.ph" maps to "a.txt", while a real file that happens to be called "b.ph" keeps its
    // name.
    if (!record.isValid() || !placeholder || !_vfs || _vfs->mode() != Vfs::WithSuffix)
        return serverPath;
    const QString suffix = _vfs->fileSuffix();
    if (!suffix.isEmpty() && serverPath.endsWith(suffix))
        serverPath.chop(suffix.size());
    return serverPath;
}

// Answers true whenever the journal cannot tell, so that serverPathOf gives no path instead of a
// plain name from an encrypted folder.
bool Folder::isInsideEncryptedFolder(const QString &relativePath)
{
    if (hasEncryptedAncestor(_journal, relativePath).value_or(true))
        return true;
    // Encrypted folders kept out of this device's copy have no records below them any more.
    bool ok = false;
    const QStringList keptOut = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeBlackList, &ok);
    if (!ok)
        return true;
    const QString withSlash = Utility::trailingSlashPath(relativePath);
    return std::any_of(keptOut.cbegin(), keptOut.cend(), [&withSlash](const QString &root) {
        // Slashes on both sides make this a comparison of whole path parts: for the root "enc",
        // "enc/x" is inside, "enc2/x" is not, and "enc" itself is not either.
        return withSlash.startsWith(Utility::trailingSlashPath(root))
            && withSlash != Utility::trailingSlashPath(root);
    });
}

// Goes by the name alone and does not ask the journal, unlike serverPathOf: an ending equal to the
// Vfs suffix is cut off whatever kind of item it is.
QString Folder::lockNameOf(const QString &relativePath) const
{
    QString name = remotePathTrailingSlash() + relativePath;
    const QString suffix = _vfs ? _vfs->fileSuffix() : QString();
    if (!suffix.isEmpty() && name.endsWith(suffix))
        name.chop(suffix.size());
    return name;
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(_accountState->account()->davUrl(), remotePath());
}

QString Folder::shortGuiRemotePathOrAppName() const
{
    const QString target = _definition.targetPath;
    if (target.isEmpty() || target == QLatin1String("/"))
        return Theme::instance()->appNameGUI();
    // "/Photos" is shown as "Photos"; the root has no name to show, so the program's name takes
    // its place above.
    return target.startsWith(QLatin1Char('/')) ? target.mid(1) : target;
}

QString Folder::sidebarDisplayName() const
{
    const QString name = shortGuiRemotePathOrAppName();
    // Two accounts may sync targets of the same name, which the account's short name tells apart,
    // as in "Photos - work".
    if (AccountManager::instance()->accounts().size() > 1)
        return QStringLiteral("%1 - %2").arg(name, _accountState->account()->shortcutName());
    return name;
}

void Folder::setSyncPaused(bool paused)
{
    // From here on the pause is the user's choice.
    if (std::exchange(_definition.pausedForTermsOfService, false) && paused)
        saveToSettings();
    if (paused == _definition.paused)
        return;
    applySyncPaused(paused);
}

// The new state is stored, saved and put into the result before the signals go out, so receivers
// that ask the folder, for example through canSync, get the new answer.
void Folder::applySyncPaused(bool paused)
{
    _definition.paused = paused;
    saveToSettings();
    setSyncState(paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    emit syncPausedChanged(this, paused);
    emit syncStateChange();
    emit canSyncChanged();
}

bool Folder::canSync() const
{
    // SetupError comes from checkLocalPath or startVfs and holds the folder back until another
    // status replaces it.
    return !syncPaused() && _accountState->isConnected() && _syncResult.status() != SyncResult::SetupError;
}

bool Folder::isBusy() const
{
    return isSyncRunning();
}

bool Folder::isSyncRunning() const
{
    // A hydration by the Vfs counts as a run even while the engine is idle.
    return _engine->isSyncRunning() || (_vfs && _vfs->isHydrating());
}

void Folder::setSyncState(SyncResult::Status state)
{
    // While errors are silenced, only Error is turned into Success; SetupError and the other
    // states are stored as they are.
    if (_silenceErrorsUntilNextSync && state == SyncResult::Error)
        _syncResult.setStatus(SyncResult::Success);
    else
        _syncResult.setStatus(state);
}

void Folder::prepareToSync()
{
    // The result is emptied first, so errors of the previous run do not show up in the next; alias
    // and status are then written anew.
    _syncResult.reset();
    _syncResult.setFolder(_definition.alias);
    _syncResult.setStatus(SyncResult::NotYetStarted);
}

void Folder::setIgnoreHiddenFiles(bool ignore)
{
    _definition.ignoreHiddenFiles = ignore;
}

bool Folder::reloadExcludes()
{
    return _engine->excludedFiles().reloadExcludeFiles();
}

int Folder::downloadInfoCount()
{
    return _journal.downloadInfoCount();
}

int Folder::errorBlackListEntryCount()
{
    return _journal.errorBlackListEntryCount();
}

int Folder::slotWipeErrorBlacklist()
{
    return _journal.wipeErrorBlacklist();
}

void Folder::slotScheduleThisFolder()
{
    FolderMan::instance()->scheduleFolder(this);
}

void Folder::scheduleThisFolderSoon()
{
    // Starting over on every call: a burst of changes makes one request, after its last change.
    _scheduleSelfTimer.start();
}

void Folder::setSecurityScopedAccess(std::unique_ptr<Utility::MacSandboxPersistentAccess> access)
{
    _securityScopedAccess = std::move(access);
}

void Folder::setNeedsSandboxBookmark(bool needs)
{
    // A repeated call with true must not get past here, or it would wipe errors collected since
    // the first.
    if (needs == _needsSandboxBookmark)
        return;
    _needsSandboxBookmark = needs;
    if (needs)
        _syncResult.clearErrors();
}

// Takes over the renewed access to the folder: the errors are dropped and the status leaves
// SetupError, so canSync no longer fails on it. The bookmark is put into the definition before
// saveToSettings, and the signal comes last, when everything is in place.
void Folder::applySandboxBookmark(
    const QByteArray &bookmarkData, std::unique_ptr<Utility::MacSandboxPersistentAccess> access)
{
    _definition.securityScopedBookmarkData = bookmarkData;
    _securityScopedAccess = std::move(access);
    _needsSandboxBookmark = false;
    _syncResult.clearErrors();
    setSyncState(SyncResult::NotYetStarted);
    saveToSettings();
    emit syncStateChange();
}

} // namespace HVC
