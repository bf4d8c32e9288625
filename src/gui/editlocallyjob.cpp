// The edit-locally job.
#include "editlocallyjob.h"

#include "account.h"
#include "capabilities.h"
#include "davnamespaces.h"
#include "editlocallymanager.h"
#include "editlocallyverificationjob.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "lscoljob.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSystemTrayIcon>

namespace HVC {

Q_LOGGING_CATEGORY(lcEditLocallyJob, "brevora.gui.editlocallyjob", QtInfoMsg)

namespace {
    // One value shared by all jobs. A wait reads it when it starts, so a change affects later
    // waits and leaves a running timer at its old interval.
    std::chrono::milliseconds currentWaitBound{std::chrono::minutes(2)};

    // The run left the file current under its name: propagated (a conflict keeps the server's
    // version under the name and the local one beside it), or found with nothing to do.
    bool leftFileCurrent(const SyncFileItem &item)
    {
        switch (item._status) {
        case SyncFileItem::Success:
        case SyncFileItem::Conflict:
        case SyncFileItem::Restoration:
            return true;
        // This is the item slotItemDiscovered passes on by itself: it was never propagated, so its
        // status is still unset and the instruction and the error text have to decide.
        case SyncFileItem::NoStatus:
            return item._instruction == REZOD_INSTRUCTION_NONE && item._errorString.isEmpty();
        default:
            return false;
        }
    }
} // namespace

// Does no work beyond wiring; startSetup() begins the job. From there each step either calls the
// next one or waits for a signal with the timer running, and the job ends in openFile() or
// showError().
EditLocallyJob::EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
{
    // Queued, so an error raised from openFile() is shown only after that method has returned, and
    // before the closing step it queues behind it.
    connect(this, &EditLocallyJob::callShowError, this, &EditLocallyJob::showError, Qt::QueuedConnection);
    _waitTimer.setSingleShot(true);
    connect(&_waitTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcEditLocallyJob) << "gave up waiting after" << currentWaitBound.count() << "ms for"
                                    << _relPath;
        // A timeout is an ordinary failure: showError() cuts the connections, so an answer that
        // comes late no longer moves the job on.
        showError(tr("Could not start editing locally."), _waitFailureText);
    });
}

EditLocallyJob::~EditLocallyJob()
{
    // The QObject base drops connections only after this class's members are destroyed. Cutting
    // the stored ones here keeps their handlers from running on a half-destroyed job.
    disconnectFolderSignals();
    QObject::disconnect(_syncFinishedConnection);
    QObject::disconnect(_runEndConnection);
}

void EditLocallyJob::setWaitBound(std::chrono::milliseconds bound)
{
    currentWaitBound = bound;
}

std::chrono::milliseconds EditLocallyJob::waitBound()
{
    return currentWaitBound;
}

// Only one wait runs at a time: starting the timer again replaces the earlier wait and its text.
// `what` goes to the log alone, while informativeText is kept for the user in case the time runs
// out.
void EditLocallyJob::startWait(const char *what, const QString &informativeText)
{
    qCDebug(lcEditLocallyJob) << "waiting for" << what << "of" << _relPath;
    _waitFailureText = informativeText;
    _waitTimer.start(currentWaitBound);
}

void EditLocallyJob::stopWait()
{
    _waitTimer.stop();
}

void EditLocallyJob::startSetup()
{
    // The path names a request to the server and a local file: it stays inside the account.
    if (!EditLocallyVerificationJob::isRelPathValid(_relPath) || !_accountState) {
        qCWarning(lcEditLocallyJob) << "Could not start setup."
                                    << "relPath:" << _relPath
                                    << "accountState:" << (_accountState ? "true" : "false");
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    // A path without a slash splits into one segment, so constLast() always has an element:
    // "a/b.txt" gives "b.txt" and "b.txt" gives itself.
    _fileName = _relPath.split(QLatin1Char('/')).constLast();
    // Opened once the checks have passed; showError() and the last step of openFile() close it
    // again.
    EditLocallyManager::openLoadingWindow(_fileName);
    findAfolderAndConstructPaths();
}

QString EditLocallyJob::prefixSlashToPath(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

// Turns a path relative to the account into one relative to the synced folder. With the folder at
// /Documents, root is "/Documents/", the compared part "Documents/", and "Documents/a/b.txt"
// becomes "a/b.txt". An empty result means the file does not lie in this folder.
QString EditLocallyJob::relativePathInFolder(const Folder *folder, const QString &relPath)
{
    if (!folder)
        return {};
    const QString root = folder->remotePathTrailingSlash();
    // A folder that syncs the whole account has nothing to strip.
    if (root == QStringLiteral("/"))
        return relPath;
    // The folder's remote path must be a whole leading part: /Doc does not hold /Documents/a.txt.
    const QString rootWithoutSlash = root.mid(1);
    if (!relPath.startsWith(rootWithoutSlash))
        return {};
    return relPath.mid(rootWithoutSlash.size());
}

// Returns the first folder of this account that covers the path and does not exclude it, or null.
// The user id includes host and port, so the same user name on another server does not match.
Folder *EditLocallyJob::findFolderForFile(const QString &relPath, const QString &userId)
{
    if (relPath.isEmpty())
        return nullptr;
    const bool inAccountRoot = !relPath.contains(QLatin1Char('/'));
    const QString rooted = prefixSlashToPath(relPath);
    const auto &folders = FolderMan::instance()->map();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        Folder *folder = it.value();
        if (!folder || !folder->accountState() || !folder->accountState()->account()
            || folder->accountState()->account()->userIdAtHostWithPort() != userId)
            continue;
        const QString remote = folder->remotePath();
        // A file directly in the account's root, such as "a.txt", can only belong to a folder that
        // syncs the root itself. It has no parent folder that could be deselected, so the
        // selective sync list is not asked.
        if (inAccountRoot) {
            if (remote == QStringLiteral("/"))
                return folder;
            continue;
        }
        // The trailing slash makes this compare whole path segments: /Doc/ is no prefix of
        // /Documents/a.txt.
        if (remote != QStringLiteral("/") && !rooted.startsWith(Utility::trailingSlashPath(remote)))
            continue;
        const QString inFolder = relativePathInFolder(folder, relPath);
        bool ok = true;
        const QStringList excluded =
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // The entries are compared with the path relative to the folder: an entry "a/" excludes
        // "a/b.txt" and everything deeper.
        const bool isExcluded = std::any_of(excluded.cbegin(), excluded.cend(),
            [&inFolder](const QString &entry) { return inFolder.startsWith(entry); });
        // When the list cannot be read the folder is passed over, since the file might be excluded
        // there.
        if (ok && !isExcluded)
            return folder;
    }
    return nullptr;
}

QString EditLocallyJob::getRelativePathToRemoteRootForFile() const
{
    return relativePathInFolder(_folderForFile, _relPath);
}

// The parent within the synced folder, not within the account: "a/b/c.txt" gives "a/b", and
// "c.txt" gives "/". The value "/" is tested throughout this class to mean that the file lies
// directly in the folder's root and that no parent item exists. An empty path gives an empty
// parent.
QString EditLocallyJob::getRelativePathParent() const
{
    if (_relativePathToRemoteRoot.isEmpty())
        return {};
    QStringList segments = _relativePathToRemoteRoot.split(QLatin1Char('/'));
    if (segments.size() < 2)
        return QStringLiteral("/");
    segments.removeLast();
    return segments.join(QLatin1Char('/'));
}

// Both the folder and the relative path must be found before anything is asked of the server. A
// file in the folder's root skips the listing, as there is no parent folder whose state would
// matter.
void EditLocallyJob::findAfolderAndConstructPaths()
{
    _folderForFile = findFolderForFile(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        showError(
            tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."),
            _relPath);
        return;
    }
    _relativePathToRemoteRoot = getRelativePathToRemoteRootForFile();
    if (_relativePathToRemoteRoot.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "_relativePathToRemoteRoot is empty for" << _relPath;
        showError(
            tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."),
            _relPath);
        return;
    }
    _relativePathParent = getRelativePathParent();
    if (_relativePathParent == QStringLiteral("/"))
        proceedWithSetup();
    else
        fetchRemoteFileParentInfo();
}

// Lists the parent folder on the server to get its etag, modification time and permissions as a
// sync item. checkIfFileParentSyncIsNeeded() compares that item with the journal, and the sync
// engine starts its discovery from it.
void EditLocallyJob::fetchRemoteFileParentInfo()
{
    if (_relativePathParent == QStringLiteral("/")) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    // The parent of the path the server's link gave, which names the file as the server does.
    const QString path = QDir::cleanPath(prefixSlashToPath(_relPath.section(QLatin1Char('/'), 0, -2)));
    auto *job = new LsColJob(_accountState->account(), path);
    job->setProperties({QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getlastmodified"),
        QByteArrayLiteral("getetag"), QByteArray(hvNamespaceC) + ":size", QByteArray(hvNamespaceC) + ":id",
        QByteArray(hvNamespaceC) + ":permissions", QByteArray(hvNamespaceC) + ":checksums",
        QByteArray(bvNamespaceC) + ":is-mount-root"});
    connect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    connect(job, &LsColJob::finishedWithoutError, this, [this] {
        // The wait ends before the next step, which may start one of its own; stopping afterwards
        // would cancel that one.
        stopWait();
        proceedWithSetup();
    });
    connect(job, &LsColJob::finishedWithError, this, [this](QNetworkReply *reply) {
        stopWait();
        slotLsColJobFinishedWithError(reply);
    });
    // The timer starts before the job, so an answer given during start() stops it properly.
    startWait("the parent's listing", tr("An error occurred during data retrieval."));
    job->start();
}

// Called for the entries of the listing, of which only the parent itself is wanted. The first
// entry that matches becomes _fileParentItem and ends the connection. Relies on sender(), so it
// works only when called through the signal.
void EditLocallyJob::slotDirectoryListingIterated(
    const QString &name, const QMap<QString, QString> &properties)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    if (_relativePathParent == QStringLiteral("/") || !job) {
        qCWarning(lcEditLocallyJob) << (job ? "LsColJob must only be used for nested folders."
                                            : "Must call slotDirectoryListingIterated from a signal.");
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    // The server may name a folder with or without a closing slash, so both spellings are
    // accepted.
    const QString parent = _relativePathParent.endsWith(QLatin1Char('/'))
        ? _relativePathParent
        : _relativePathParent + QLatin1Char('/');
    if (!name.endsWith(_relativePathParent) && !name.endsWith(parent))
        return;

    const QString davPath = _accountState->account()->davPath();
    const qsizetype davAt = name.indexOf(davPath);
    // What is left of the name must match the key the journal uses. If "Documents/a/" remains
    // behind the DAV prefix and the folder syncs /Documents, the root is cut to "a/" and the
    // closing slash dropped, giving "a".
    QString path = davAt < 0 ? name : name.mid(davAt + davPath.size());
    const QString root = _folderForFile->remotePathTrailingSlash().mid(1);
    if (!root.isEmpty() && path.startsWith(root))
        path = path.mid(root.size());
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Later entries are the folder's children; one whose name ends alike must not replace the
    // item.
    disconnect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    // The way mounted folders are recognised depends on whether the server reports the mount-root
    // property; without it the permission letters are taken as sent.
    const auto algorithm = _accountState->account()->serverHasMountRootProperty()
        ? RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty
        : RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters;
    _fileParentItem = SyncFileItem::fromProperties(path, properties, algorithm);
}

// The status, error and reason serve only the log; the user gets one fixed message with the path.
// A null reply is handled and counts as an unknown network error.
void EditLocallyJob::slotLsColJobFinishedWithError(QNetworkReply *reply)
{
    const QByteArray contentType =
        reply ? reply->header(QNetworkRequest::ContentTypeHeader).toByteArray() : QByteArray();
    const bool isXml = contentType.contains("application/xml; charset=utf-8")
        || contentType.contains("application/xml; charset=\"utf-8\"")
        || contentType.contains("text/xml; charset=utf-8")
        || contentType.contains("text/xml; charset=\"utf-8\"");
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const QNetworkReply::NetworkError networkError =
        reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    qCWarning(lcEditLocallyJob) << "LSCOL job error" << (reply ? reply->errorString() : QString()) << status
                                << networkError;
    // The missing XML type is the reason only when the network reports no error, as otherwise the
    // reply's own error text says more. A login page sent with status 200 would be such a case.
    const QString reason = !isXml && networkError == QNetworkReply::NoError
        ? QStringLiteral("Server error: PROPFIND reply is not XML formatted!")
        : (reply ? reply->errorString() : QString());
    qCWarning(lcEditLocallyJob) << "Could not proceed with setup as file PROPFIND job has failed." << status
                                << reason;
    showError(
        tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
}

// For a file in the folder's root no listing is made, so a missing item is valid there. For a
// nested file it means that no entry of the listing matched the parent.
bool EditLocallyJob::isFileParentItemValid() const
{
    return (_fileParentItem && !_fileParentItem->_file.isEmpty())
        || _relativePathParent == QStringLiteral("/");
}

void EditLocallyJob::proceedWithSetup()
{
    // The folders may have changed while the listing ran.
    _folderForFile = findFolderForFile(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        showError(
            tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."),
            _relPath);
        return;
    }
    if (!isFileParentItemValid()) {
        showError(
            tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."),
            _relPath);
        return;
    }
    _localFilePath = _folderForFile->path() + _relativePathToRemoteRoot;
    startEditLocally();
}

// A single-file sync cannot start beside a running one. An idle folder goes straight on; a busy
// one is told to stop, and the job continues when that sync reports its end.
void EditLocallyJob::startEditLocally()
{
    if (_fileName.isEmpty() || _localFilePath.isEmpty() || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "Could not start to edit locally."
                                    << "fileName:" << _fileName << "localFilePath:" << _localFilePath
                                    << "folderForFile:"
                                    << (_folderForFile ? _folderForFile->alias() : QString());
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    if (!_folderForFile->isSyncRunning()) {
        startSyncBeforeOpening();
        return;
    }
    // Connected before the sync is told to stop, so an end reported during that call is not
    // missed. The handler cuts its own connection because the job starts further syncs on this
    // folder, whose ends would otherwise start this step again.
    _syncFinishedConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
        QObject::disconnect(_syncFinishedConnection);
        _syncFinishedConnection = {};
        stopWait();
        startSyncBeforeOpening();
    });
    startWait("the interrupted sync to end",
        tr("An error occurred trying to synchronise the file to edit locally."));
    _folderForFile->setSilenceErrorsUntilNextSync(true);
    _folderForFile->slotTerminateSync();
    // openFile() starts a normal sync once the file is open, to make up for the one stopped here.
    _restartSyncAfterOpening = true;
}

// Removes an error entry of the parent folder, which would otherwise keep the sync from handling
// it. Returns false when the folder or the parent item is missing or a sync is running, and the
// caller then gives up.
bool EditLocallyJob::eraseBlacklistRecordForItem()
{
    if (!_folderForFile) {
        qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
        return false;
    }
    // A file in the folder's root has no parent entry to erase, which counts as success.
    if (_relativePathParent == QStringLiteral("/") && !_fileParentItem)
        return true;
    if (!_fileParentItem || _fileParentItem->_file.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
        return false;
    }
    if (_folderForFile->isSyncRunning()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile is syncing";
        return false;
    }
    SyncJournalDb &journal = _folderForFile->journalDb();
    if (journal.errorBlacklistEntry(_fileParentItem->_file).isValid())
        journal.wipeErrorBlacklistEntry(_fileParentItem->_file);
    return true;
}

// Decides whether a sync must run before the file can open, and on the way sets the direction and
// instruction of the parent item that setSingleItemDiscovery() hands to the engine. False means
// that the local file is used as it is.
bool EditLocallyJob::checkIfFileParentSyncIsNeeded()
{
    if (_relativePathParent == QStringLiteral("/"))
        return true;
    if (!_fileParentItem || _fileParentItem->_file.isEmpty())
        return true;

    SyncJournalDb &journal = _folderForFile->journalDb();
    SyncJournalFileRecord parentRecord;
    // The parent is not known locally yet, so the sync has to create it before it can fetch the
    // file.
    if (!journal.getFileRecord(_fileParentItem->_file, &parentRecord) || !parentRecord.isValid()) {
        _fileParentItem->_direction = SyncFileItem::Down;
        _fileParentItem->_instruction = REZOD_INSTRUCTION_NEW;
        return true;
    }
    // Both the etag and the modification time must differ. The later time then gives the
    // direction: 100 in the journal against 200 on the server means down, 200 against 100 means
    // up.
    if (parentRecord._etag != _fileParentItem->_etag && parentRecord._modtime != _fileParentItem->_modtime) {
        _fileParentItem->_direction =
            parentRecord._modtime < _fileParentItem->_modtime ? SyncFileItem::Down : SyncFileItem::Up;
        _fileParentItem->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
        return true;
    }
    _fileParentItem->_direction = SyncFileItem::Down;
    _fileParentItem->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
    SyncJournalFileRecord fileRecord;
    // The parent gives no reason to sync, so it depends on the file alone: without a valid journal
    // record it has never been synced and must be fetched.
    return !journal.getFileRecord(_relativePathToRemoteRoot, &fileRecord) || !fileRecord.isValid();
}

// Limits the folder's next sync to this one file. It must be set again before each sync the job
// starts, and is used both for the sync before opening and for the one after locking. The parent
// item is null for a file in the folder's root.
bool EditLocallyJob::setSingleItemDiscovery()
{
    // The folder may have been removed while the job waited for the server.
    if (!_folderForFile) {
        qCWarning(lcEditLocallyJob) << "the folder of" << _relPath << "is gone";
        return false;
    }
    SyncEngine::SingleItemDiscoveryOptions options;
    options.discoveryPath = _relativePathParent;
    options.filePath = _relativePathToRemoteRoot;
    options.discoveryDirItem = _fileParentItem;
    _folderForFile->syncEngine().setSingleItemDiscoveryOptions(options);
    return true;
}

// A sync can end without ever naming the file, for instance after an early failure. This turns
// such an end into an error. slotItemCompleted() cuts the connection as soon as the file is
// reported, and a new call replaces the old connection.
void EditLocallyJob::watchForSyncEndWithoutItem()
{
    QObject::disconnect(_runEndConnection);
    _runEndConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
        qCWarning(lcEditLocallyJob) << "the sync of" << _folderForFile->alias() << "ended without reporting"
                                    << _relativePathToRemoteRoot;
        showError(tr("Could not start editing locally."),
            tr("An error occurred trying to synchronise the file to edit locally."));
    });
}

// Either goes on with the local file or starts a sync of just this file. In the second case
// slotItemDiscovered() takes over, then slotItemCompleted().
void EditLocallyJob::startSyncBeforeOpening()
{
    if (!eraseBlacklistRecordForItem()) {
        showError(tr("Could not start editing locally."),
            tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    if (!checkIfFileParentSyncIsNeeded()) {
        processLocalItem();
        return;
    }
    SyncEngine &engine = _folderForFile->syncEngine();
    // All handlers, the options and the timer are in place before the sync is forced, so nothing
    // it reports early is lost. The unique connection keeps a second call from delivering items
    // twice.
    connect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered,
        Qt::UniqueConnection);
    setSingleItemDiscovery();
    watchForSyncEndWithoutItem();
    // Until the file is discovered; its transfer then runs as long as the sync does.
    startWait("the file's item", tr("An error occurred trying to synchronise the file to edit locally."));
    FolderMan::instance()->forceSyncForFolder(_folderForFile);
}

void EditLocallyJob::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (!item || item->_file.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        showError(tr("Could not start editing locally."),
            tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    // The engine also reports other items, such as the parent folder; they are left to the sync.
    if (item->_file != _relativePathToRemoteRoot)
        return;
    SyncEngine &engine = _folderForFile->syncEngine();
    disconnect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    stopWait();
    // With nothing to transfer there may be no completion signal to wait for, so the item is
    // treated as completed at once. With any other instruction the job waits for the transfer.
    if (item->_instruction == REZOD_INSTRUCTION_NONE) {
        slotItemCompleted(item);
        return;
    }
    connect(
        &engine, &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted, Qt::UniqueConnection);
}

// Decides by the item's result whether the file may be opened. Unlike in discovery, an invalid
// item is only logged here, because the end of the sync still settles the matter.
void EditLocallyJob::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (!item || item->_file.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        return;
    }
    if (item->_file != _relativePathToRemoteRoot)
        return;
    SyncEngine &engine = _folderForFile->syncEngine();
    disconnect(&engine, &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted);
    disconnect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // This same sync will still report its end. Were the connection left, that end would count as
    // a failure while the file is being locked or opened.
    QObject::disconnect(_runEndConnection);
    // A refused or failed item (a folder above it replaced by a link, say) leaves whatever the
    // path names now: nothing of it opens.
    if (!leftFileCurrent(*item)) {
        qCWarning(lcEditLocallyJob) << "not opening" << _relativePathToRemoteRoot << ": its item ended with"
                                    << item->_status << item->_errorString;
        showError(tr("Could not start editing locally."),
            tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    processLocalItem();
}

// The step between sync and opening. Folders are opened without a lock, files are locked first if
// the server offers it. The journal's etag goes with the request and names the version being
// locked.
void EditLocallyJob::processLocalItem()
{
    SyncJournalFileRecord record;
    _folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record);
    if (record._type == ItemTypeDirectory || record._type == ItemTypeVirtualDirectory) {
        openFile();
        return;
    }
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        lockFile(QString::fromUtf8(record._etag));
        return;
    }
    openFile();
}

// Asks the server for a lock and ends in fileLockProcedureComplete() whatever the answer is. After
// the server's yes, a second sync of this file brings the lock's details into the journal, and the
// notification is built from them.
void EditLocallyJob::lockFile(const QString &etag)
{
    AccountPtr account = _accountState->account();
    SyncJournalDb *journal = &_folderForFile->journalDb();
    // No request is sent for a file the journal already shows as locked; its remaining time is
    // simply reported.
    if (account->fileLockStatus(journal, _relativePathToRemoteRoot)
        == SyncFileItemEnums::LockStatus::LockedItem) {
        fileAlreadyLocked();
        return;
    }

    // The account's lock signals carry the path from the account's root, while sync items carry
    // the path within the folder. The handlers below compare each with its own form.
    const QString serverPath = prefixSlashToPath(_relPath);
    auto lockedItem = [this](const SyncFileItemPtr &item) {
        if (item && item->_file == _relativePathToRemoteRoot
            && item->_locked == SyncFileItemEnums::LockStatus::LockedItem)
            fileLockSuccess(item);
    };
    SyncEngine &engine = _folderForFile->syncEngine();
    // Either signal is enough: an item that needs no transfer may be seen only in discovery. The
    // connections are kept in a list so that they can all be cut at the first outcome.
    _lockConnections.append(connect(&engine, &SyncEngine::itemCompleted, this, lockedItem));
    _lockConnections.append(connect(&engine, &SyncEngine::itemDiscovered, this, lockedItem));
    _lockConnections.append(connect(account.data(), &Account::lockFileSuccess, this,
        [this, journal, serverPath](SyncJournalDb *of, const QString &path) {
            // The signal belongs to the account, so locks of other files and other synced folders
            // arrive here too.
            if (of != journal || path != serverPath)
                return;
            // The folder can disappear while the request is under way, in which case there is
            // nothing left to sync or open.
            if (!setSingleItemDiscovery()) {
                showError(tr("Could not start editing locally."),
                    tr("An error occurred trying to synchronise the file to edit locally."));
                return;
            }
            // The lock is taken: a run that does not report the item leaves the journal's word.
            QObject::disconnect(_runEndConnection);
            _runEndConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
                SyncJournalFileRecord record;
                _folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record);
                // The journal shows no lock after the sync, so success cannot be claimed.
                if (!record._lockInfo._locked) {
                    showError(tr("Could not start editing locally."),
                        tr("An error occurred trying to synchronise the file to edit locally."));
                    return;
                }
                // A stand-alone item with just the fields that fileLockSuccess() uses.
                auto item = SyncFileItemPtr::create();
                item->_file = _relativePathToRemoteRoot;
                item->_lockTime = record._lockInfo._lockTime;
                item->_lockTimeout = record._lockInfo._lockTimeout;
                fileLockSuccess(item);
            });
            // Replaces the wait for the lock, giving the sync the full time again.
            startWait("the locked file's item",
                tr("An error occurred trying to synchronise the file to edit locally."));
            FolderMan::instance()->forceSyncForFolder(_folderForFile);
        }));
    _lockConnections.append(connect(account.data(), &Account::lockFileError, this,
        [this, journal, serverPath](const QString &message, SyncJournalDb *of, const QString &path) {
            if (of == journal && path == serverPath)
                fileLockError(message);
        }));
    startWait("the lock", tr("An error occurred trying to lock the file to edit locally."));
    account->setLockFileState(serverPath, _folderForFile->remotePathTrailingSlash(), _folderForFile->path(),
        etag, journal, SyncFileItemEnums::LockStatus::LockedItem,
        SyncFileItemEnums::LockOwnerType::TokenLock);
}

// Both values are in seconds, lockTime as seconds since the epoch. A lock taken at 1000 for 1800
// seconds has 1500 left at 1300, which gives 25. Parts of a minute are dropped, so the last 59
// seconds give 0, as does a lock that has run out.
int EditLocallyJob::fileLockTimeRemainingMinutes(qint64 lockTime, qint64 lockTimeout)
{
    const qint64 seconds = lockTime + lockTimeout - QDateTime::currentSecsSinceEpoch();
    return seconds <= 0 ? 0 : int(seconds / 60);
}

// Counts as success and opens the file: the values come from the journal, so the time shown is as
// recent as the last sync.
void EditLocallyJob::fileAlreadyLocked()
{
    SyncJournalFileRecord record;
    _folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record);
    const int minutes =
        fileLockTimeRemainingMinutes(record._lockInfo._lockTime, record._lockInfo._lockTimeout);
    fileLockProcedureComplete(tr("File %1 already locked.").arg(_fileName),
        tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.")
            .arg(minutes),
        true);
}

void EditLocallyJob::fileLockSuccess(const SyncFileItemPtr &item)
{
    qCDebug(lcEditLocallyJob) << "File lock succeeded, showing notification" << _relPath;
    const int minutes = fileLockTimeRemainingMinutes(item->_lockTime, item->_lockTimeout);
    fileLockProcedureComplete(tr("File %1 now locked.").arg(_fileName),
        tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.")
            .arg(minutes),
        true);
}

// A refused lock does not stop the editing: the user is warned and the file opens unlocked.
void EditLocallyJob::fileLockError(const QString &errorMessage)
{
    qCWarning(lcEditLocallyJob) << "File lock failed, showing notification" << _relPath << errorMessage;
    fileLockProcedureComplete(tr("File %1 could not be locked.").arg(_fileName), errorMessage, false);
}

// All lock outcomes meet here. `success` selects only the icon of the notification; the file is
// opened either way.
void EditLocallyJob::fileLockProcedureComplete(
    const QString &notificationTitle, const QString &notificationMessage, bool success)
{
    stopWait();
    QObject::disconnect(_runEndConnection);
    EditLocallyManager::notify(notificationTitle, notificationMessage,
        success ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    // Cut before opening, since the sync may report the locked item once more and would bring a
    // second notification.
    disconnectFolderSignals();
    openFile();
}

// The list is not emptied. Calling this again is harmless, as disconnecting a connection that is
// already cut does nothing.
void EditLocallyJob::disconnectFolderSignals()
{
    for (const auto &connection : std::as_const(_lockConnections))
        QObject::disconnect(connection);
}

void EditLocallyJob::openFile()
{
    // Keeps a late signal from opening the file a second time or after an error was shown.
    if (_ended)
        return;
    if (_localFilePath.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "Could not edit locally. Invalid local file path.";
        showError(tr("Could not start editing locally."), tr("Invalid local file path."));
        return;
    }
    if (!_folderForFile) {
        qCWarning(lcEditLocallyJob) << "the folder of" << _relPath << "is gone";
        showError(tr("Could not start editing locally."),
            tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    // A link may have been made since the run looked: only a path with no link between the
    // folder's root and the file, the file included, is handed on.
    QString unreachable;
    if (!FileSystem::existsBelowWithoutLink(
            _folderForFile->cleanPath(), QFile::encodeName(_relativePathToRemoteRoot), &unreachable)) {
        qCWarning(lcEditLocallyJob) << "not opening" << _localFilePath << ":" << unreachable;
        showError(tr("Could not open %1").arg(Utility::escape(_fileName)), unreachable);
        return;
    }
    // Set before the opener is called, so anything that leads back here meanwhile returns at once.
    _ended = true;
    stopWait();
    // The desktop's opener is not documented thread-safe: it runs here, on the main thread.
    if (!Utility::openLocalPath(_localFilePath))
        emit callShowError(
            tr("Could not open %1").arg(Utility::escape(_fileName)), Utility::openLocalPathFailure());

    // After the queued error, when there is one.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Runs from the event loop, after openFile() and its callers have returned, so a
            // receiver of finished() may let go of the job. It is dropped if the job is destroyed
            // first. It runs after a failed open as well, so finished() can follow error().
            EditLocallyManager::closeLoadingWindow();
            // Only a sync this job interrupted is started again, and only if the folder still
            // exists.
            if (_restartSyncAfterOpening && _folderForFile)
                _folderForFile->startSync();
            emit finished();
        },
        Qt::QueuedConnection);
}

// The single way out for failures. It stops the timer and cuts every connection that could move
// the job on, then tells the user and emits error() last, when the job no longer reacts to
// anything.
void EditLocallyJob::showError(const QString &message, const QString &informativeText)
{
    // Checks _failed and not _ended: openFile() has already set _ended when its queued error
    // arrives, and that error must still be shown. Only the first error is.
    if (_failed)
        return;
    _failed = true;
    _ended = true;
    stopWait();
    disconnectFolderSignals();
    QObject::disconnect(_runEndConnection);
    QObject::disconnect(_syncFinishedConnection);
    if (_folderForFile) {
        // Drops all of the engine's connections to this job, including the discovery and
        // completion slots that are not stored in a member.
        disconnect(&_folderForFile->syncEngine(), nullptr, this, nullptr);
    }
    EditLocallyManager::closeLoadingWindow();
    EditLocallyManager::showError(message, informativeText);
    emit error(message, informativeText);
}

} // namespace HVC
