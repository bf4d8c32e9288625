// The fetch, lock, store and unlock steps of one encrypted folder's metadata.
#include "encryptedfoldermetadatahandler.h"

#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "davnamespaces.h"
#include "foldermetadatatrust.h"
#include "lscoljob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QJsonDocument>
#include <QNetworkReply>

#include <limits>
#include <memory>

namespace HVC {

// Drives one encrypted folder's metadata document through a chain of network jobs, each slot
// starting the next step. A fetch finds the folder id, gets the document, has it decrypted and
// judged for trust, and ends in fetchFinished. An upload raises the counter, takes the lock unless
// a token is set, stores the document and, unless the lock is kept, unlocks before uploadFinished.
// The steps share the folder id, the lock token and flags telling what was stored under the lock.
// After a rollback those flags decide whether a second handler stores the restored document again.
Q_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob,
    "brevora.sync.propagator.encryptedfoldermetadatahandler", QtInfoMsg)

namespace {
    // How often the document restored by a rollback is stored again before giving up.
    constexpr int republishTries = 2;

    // Brings paths into one form, "Docs/Secret" for "/Docs/Secret/", because the root check in
    // fetchMetadata compares them as text.
    QString normalisedPath(const QString &path)
    {
        return Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
    }
}

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
    const QString &folderFullRemotePath, const QString &remoteFolderRoot, SyncJournalDb *journalDb,
    const QString &rootEncryptedFolderPath, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _folderFullRemotePath(normalisedPath(folderFullRemotePath))
    , _remoteFolderRoot(normalisedPath(remoteFolderRoot))
{
    // Held in a form where the path "/" means that this folder is itself the top-level encrypted
    // one; slotMetadataReceived and place() both test for exactly that value.
    _rootEncryptedFolderInfo = RootEncryptedFolderInfo(RootEncryptedFolderInfo::createRootPath(
        Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot),
        rootEncryptedFolderPath));
}

EncryptedFolderMetadataHandler::~EncryptedFolderMetadataHandler() = default;

// The outcome comes through fetchFinished, with 200 once folderMetadata() holds an accepted
// document. With AllowEmptyMetadata a folder that has no document yet (404) can succeed too and
// gets an empty one to fill.
void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    _fetchMode = fetchMode;
    fetchFolderEncryptedId();
}

// Replaces the top-level folder information given at construction, then fetches. Both refusals
// here emit fetchFinished with -1 before the call returns, so a caller has to be connected
// beforehand.
void EncryptedFolderMetadataHandler::fetchMetadata(
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo, FetchMode fetchMode)
{
    if (rootEncryptedFolderInfo.path.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error fetching metadata for" << _folderFullRemotePath << ". Invalid rootEncryptedFolderInfo!";
        emit fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    _rootEncryptedFolderInfo = rootEncryptedFolderInfo;

    // The folder lies below the root only at a "/" boundary: root "A" does not hold "AB/x".
    const bool serverRoot = _remoteFolderRoot.isEmpty() || _remoteFolderRoot == QLatin1String("/");
    const bool belowRoot = _folderFullRemotePath == _remoteFolderRoot
        || _folderFullRemotePath.startsWith(_remoteFolderRoot + QLatin1Char('/'));
    // The server root is let through without the prefix test: with an empty root the prefix would
    // be "/", which a path stripped of its leading slash never begins with.
    if (!serverRoot && !belowRoot) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error fetching metadata for" << _folderFullRemotePath << " and remote root"
            << _remoteFolderRoot << ". Invalid _remoteFolderRoot or _folderFullRemotePath!";
        emit fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    _fetchMode = fetchMode;
    fetchFolderEncryptedId();
}

void EncryptedFolderMetadataHandler::fetchFolderEncryptedId()
{
    // An id that was set from outside or found by an earlier fetch saves the listing.
    if (!_folderId.isEmpty()) {
        startFetchMetadata();
        return;
    }
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is encrypted, let's get the Id from it.";
    auto *job = new LsColJob(_account, _folderFullRemotePath);
    job->setProperties({QByteArray(davNamespaceC) + ":resourcetype", QByteArray(hvNamespaceC) + ":fileid"});
    connect(job, &LsColJob::directoryListingSubfolders, this,
        &EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived);
    connect(
        job, &LsColJob::finishedWithError, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived(const QStringList &list)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Received id of folder. Fetching metadata...";
    const auto *job = qobject_cast<LsColJob *>(sender());
    if (!job || list.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "the listing of" << _folderFullRemotePath << "names no folder";
        failFetch(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    // The id is that of the first folder the listing names. value() answers an unknown path with a
    // default entry instead of failing, so a missing entry shows up as an empty id.
    _folderId = job->folderInfos().value(list.first()).fileId;
    // An empty id would ask for the metadata of "meta-data/" itself.
    if (_folderId.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "the listing of" << _folderFullRemotePath << "has no file id for" << list.first();
        failFetch(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    startFetchMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdError(QNetworkReply *reply)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
    // Without a reply there is no HTTP status, so -1 stands for a failure that came without one.
    if (!reply) {
        failFetch(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The job's text: a listing it refused (malformed, too large) was cancelled by it, which is
    // all the network's own text would tell.
    const auto *job = qobject_cast<LsColJob *>(sender());
    failFetch(status, job ? job->errorString() : reply->errorString());
}

void EncryptedFolderMetadataHandler::startFetchMetadata()
{
    auto *job = new GetMetadataApiJob(_account, _folderId);
    connect(
        job, &GetMetadataApiJob::jsonReceived, this, &EncryptedFolderMetadataHandler::slotMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotMetadataReceivedError);
    job->start();
}

// In AllowEmptyMetadata mode the error is handed on as an empty document with its status kept.
// slotMetadataReceived then decides: a 404 goes on as a folder without a document, while a 500,
// say, still ends the fetch as failed.
void EncryptedFolderMetadataHandler::slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode)
{
    Q_UNUSED(folderId)
    if (_fetchMode == FetchMode::AllowEmptyMetadata) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error Getting the encrypted metadata. Pretend we got "
               "empty metadata. In case when posting it for the first "
               "time.";
        // Makes startUploadMetadata create the document with StoreMetaDataApiJob instead of
        // replacing one with UpdateMetadataApiJob.
        _isNewMetadataCreated = true;
        slotMetadataReceived({}, httpReturnCode);
        return;
    }
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata.";
    failFetch(httpReturnCode, tr("Error fetching metadata."));
}

void EncryptedFolderMetadataHandler::slotMetadataReceived(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob)
        << "Metadata Received, parsing it and decrypting" << json.toVariant();
    // slotMetadataReceivedError calls this slot directly, and sender() is then still the job whose
    // signal is being handled, so the signature can be read on both ways in. A call from outside a
    // signal of that job ends the fetch as failed.
    const auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob)
            << "slotMetadataReceived must be called from GetMetadataApiJob's signal";
        failFetch(statusCode, tr("Error fetching metadata."));
        return;
    }
    _fetchMode = FetchMode::NonEmptyMetadata;

    if (statusCode != 200 && statusCode != 404) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error fetching metadata for folder" << _folderFullRemotePath;
        failFetch(statusCode, tr("Error fetching metadata."));
        return;
    }

    // Whatever body came with a 404 is dropped; empty bytes stand for a folder without a document.
    const auto rawMetadata = statusCode == 404 ? QByteArray() : json.toJson(QJsonDocument::Compact);
    const auto folderType = _rootEncryptedFolderInfo.path == QLatin1String("/")
        ? FolderMetadata::FolderType::Root
        : FolderMetadata::FolderType::Nested;
    // The setup reports through setupComplete, which has to come after the constructor returned,
    // since the connection is made only then. The captured shared pointer keeps the object alive
    // in the meantime; if this handler goes first, its connection goes too and releases it.
    const QSharedPointer<FolderMetadata> metadata(new FolderMetadata(
        _account, _remoteFolderRoot, rawMetadata, _rootEncryptedFolderInfo, job->signature(), folderType));
    connect(metadata.data(), &FolderMetadata::setupComplete, this,
        [this, metadata] { metadataSetupComplete(metadata); });
}

void EncryptedFolderMetadataHandler::metadataSetupComplete(const QSharedPointer<FolderMetadata> &metadata)
{
    // The connection holds the metadata; once run it has nothing more to say.
    disconnect(metadata.data(), &FolderMetadata::setupComplete, this, nullptr);
    // An invalid result ends the fetch with -1 and leaves _folderMetadata as it was.
    if (!metadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error parsing or decrypting metadata for folder" << _folderFullRemotePath;
        // The metadata's own reason tells the user why the folder is not synced.
        const QString reason = metadata->errorString();
        failFetch(-1,
            metadata->isSignatureRefused()
                ? FolderMetadataTrust::refusalMessage(FolderMetadataTrust::unsignedCause())
                : reason.isEmpty() ? tr("Error parsing or decrypting metadata.")
                                   : reason);
        return;
    }
    // Judged before anything is taken from it: a refused document changes nothing.
    FolderMetadataTrust::check(
        _account, _journalDb.data(), metadata, place(), this, [this, metadata](const QString &refusal) {
            // An empty string means the document was accepted. Only then does it become
            // _folderMetadata, so after a refusal folderMetadata() still gives the earlier
            // document, or null.
            if (!refusal.isEmpty()) {
                qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                    << "refusing the metadata of" << _folderFullRemotePath << ":" << refusal;
                _account->reportClientStatus(ClientStatusReportingStatus::E2eeErrorGeneral);
                failFetch(-1, FolderMetadataTrust::refusalMessage(refusal));
                return;
            }
            _folderMetadata = metadata;
            emit fetchFinished(200);
        });
}

void EncryptedFolderMetadataHandler::failFetch(int code, const QString &message)
{
    emit fetchFinished(code, message);
}

// Takes over a document fetched elsewhere, so that an upload can follow without a fetch. The trust
// check is part of the fetch and does not run here, so the caller has to hand in a document
// already judged. An argument that is turned down leaves the handler unchanged, and only the log
// tells of it.
void EncryptedFolderMetadataHandler::setPrefetchedMetadataAndId(
    const QSharedPointer<FolderMetadata> &metadata, const QByteArray &id)
{
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid metadata argument";
        return;
    }
    if (id.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid id argument";
        return;
    }
    _folderId = id;
    _folderMetadata = metadata;
    // Empty initial bytes mean that the folder had no document when this one was set up, so the
    // first upload creates it.
    _isNewMetadataCreated = metadata->initialMetadata().isEmpty();
}

// For the top-level folder the second path equals the first; for one below it, a top-level path
// "/Secret/" becomes "Secret". Each trust call in this handler takes its place from here, so that
// they all speak of the same folder in the same spelling.
FolderPlace EncryptedFolderMetadataHandler::place() const
{
    const auto path = FolderPlace::relativePath(_folderFullRemotePath, _remoteFolderRoot);
    const auto &topLevel = _rootEncryptedFolderInfo.path;
    return {_folderId, path,
        topLevel == QLatin1String("/") ? path
                                       : Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(topLevel)),
        _remoteFolderRoot};
}

// Returns false when the next counter would pass the maximum, so that the caller can give up
// before it takes a lock. Without a document there is nothing to raise and the answer is true;
// that case is refused later by validateBeforeLock or startUploadMetadata.
bool EncryptedFolderMetadataHandler::raiseCounterForNextDocument()
{
    // The next document goes above every one this device knows of the folder, its own
    // rolled-back ones too, so no device takes it for an older one.
    if (!_folderMetadata)
        return true;
    _folderMetadata->raiseCounter(FolderMetadataTrust(_account, _journalDb.data()).counterFloor(place()));
    // A document whose counter cannot grow would be the folder's last: every device refuses it.
    if (_account->capabilities().clientSideEncryptionVersion() >= 2.0
        && _folderMetadata->newCounter() > FolderMetadataTrust::maximumCounter) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "the counter of" << _folderFullRemotePath << "cannot grow:" << _folderMetadata->counter();
        return false;
    }
    return true;
}

// Takes the lock without storing and answers through folderLocked. A later uploadMetadata finds
// the token set and stores under this lock instead of taking another.
void EncryptedFolderMetadataHandler::lockFolderOnly()
{
    // Set before the counter check, because failBeforeStore reads it to choose between
    // folderLocked and uploadFinished.
    _lockOnly = true;
    if (!raiseCounterForNextDocument()) {
        failBeforeStore(-1,
            tr("The folder's encryption document counter cannot grow any further, so the "
               "folder cannot be changed."));
        return;
    }
    lockFolder();
}

void EncryptedFolderMetadataHandler::failBeforeStore(int code, const QString &message)
{
    // Cleared before the signal, so that a receiver which starts an upload at once gets its
    // failures through uploadFinished.
    if (_lockOnly) {
        _lockOnly = false;
        emit folderLocked(code, message);
        return;
    }
    emit uploadFinished(code, message);
}

void EncryptedFolderMetadataHandler::uploadMetadata(UploadMode uploadMode)
{
    _uploadMode = uploadMode;
    if (!raiseCounterForNextDocument()) {
        emit uploadFinished(-1,
            tr("The folder's encryption document counter cannot grow any further, so the "
               "folder cannot be changed."));
        return;
    }
    // A token from lockFolderOnly, from an upload that kept its lock or from setFolderToken means
    // that a lock is held already. unlockFolder does not clear it, so a handler that is to take a
    // new lock after an unlock needs setFolderToken({}) first, as republishAfterRollback does.
    if (!_folderToken.isEmpty()) {
        storeUnderLock();
        return;
    }
    lockFolder();
}

// When this returns false the failure has already been signalled, so lockFolder just returns; a
// signal there would report it twice.
bool EncryptedFolderMetadataHandler::validateBeforeLock()
{
    if (_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error locking folder" << _folderId << "already locked";
        failBeforeStore(-1, tr("Error locking folder."));
        return false;
    }
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error locking folder" << _folderId << "invalid or null metadata";
        failBeforeStore(-1, tr("Error locking folder."));
        return false;
    }
    return true;
}

void EncryptedFolderMetadataHandler::lockFolder()
{
    if (!validateBeforeLock())
        return;

    auto *e2e = _account->e2e();
    auto *job = new LockEncryptFolderApiJob(_account, _folderId, e2e->certificateSha256Fingerprint(),
        _journalDb.data(), e2e->getPublicKey(), this);
    connect(job, &LockEncryptFolderApiJob::success, this,
        &EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully);
    connect(job, &LockEncryptFolderApiJob::error, this,
        [this](const QByteArray &folderId, int httpErrorCode, const QString &) {
            slotFolderLockedError(folderId, httpErrorCode);
        });
    // The lock request carries the counter of the document to be stored. startUploadMetadata asks
    // newCounter() again, so the counter must not be raised in between; both callers of lockFolder
    // raise it beforehand.
    if (_account->capabilities().clientSideEncryptionVersion() >= 2.0)
        job->setCounter(_folderMetadata->newCounter());
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully(
    const QByteArray &folderId, const QByteArray &token)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob)
        << "Folder" << folderId << "Locked Successfully for Upload, Fetching Metadata";
    // The token lets a store go through, while the flag says that this handler took the lock and
    // is the one to release it. A token set from outside leaves the flag false, and unlockFolder
    // then sends no request.
    _folderToken = token;
    _isFolderLocked = true;
    if (_lockOnly) {
        _lockOnly = false;
        // Kept as after an upload with KeepLock: the caller unlocks.
        _uploadMode = UploadMode::KeepLock;
        emit folderLocked(200);
        return;
    }
    storeUnderLock();
}

void EncryptedFolderMetadataHandler::slotFolderLockedError(const QByteArray &folderId, int httpErrorCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << folderId << httpErrorCode;
    failBeforeStore(httpErrorCode, tr("Error locking folder."));
}

// Where entries without a counterpart on the server are to be dropped, the listing is made under
// the lock and not before it, so that no other client's locked change falls between the listing
// and the store.
void EncryptedFolderMetadataHandler::storeUnderLock()
{
    if (!_dropEntriesTheServerLacks) {
        startUploadMetadata();
        return;
    }
    auto *job = new LsColJob(_account, _folderFullRemotePath);
    job->setProperties({QByteArray(davNamespaceC) + ":resourcetype"});
    // Shared by two lambdas: one fills it entry by entry, the other reads it when the listing has
    // ended.
    auto names = std::make_shared<QSet<QString>>();
    connect(job, &LsColJob::directoryListingIterated, this,
        [names](const QString &href, const QMap<QString, QString> &) {
            // The href of a folder can end in "/", while the names in the metadata and the folder
            // path below are compared without one.
            names->insert(Utility::noTrailingSlashPath(href));
        });
    connect(job, &LsColJob::finishedWithoutError, this, [this, job, names] {
        // Names of the folder's children; the folder's own entry is not one of them.
        const QString folder =
            Utility::noTrailingSlashPath(job->reply()->request().url().path(QUrl::FullyDecoded));
        // With the folder "/f/Secret", the href "/f/Secret" is the folder itself and is left out,
        // while "/f/Secret/ab1" gives "ab1": mid() skips the folder's length and the slash after
        // it.
        QSet<QString> children;
        for (const QString &href : std::as_const(*names)) {
            if (href != folder && href.startsWith(folder + QLatin1Char('/')))
                children.insert(href.mid(folder.size() + 1));
        }
        dropEntriesTheListingLacks(children);
        startUploadMetadata();
    });
    connect(job, &LsColJob::finishedWithError, this, [this](QNetworkReply *reply) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "the folder" << _folderFullRemotePath << "could not be listed under its lock";
        // A failed listing ends like a failed store: without the names it cannot be told which
        // entries to drop, so nothing is sent, and a lock taken for this upload alone is given
        // back.
        slotUploadMetadataError(
            _folderId, reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : -1);
    });
    job->start();
}

// An empty set removes every entry, so this may run only on a listing that ended without an error.
void EncryptedFolderMetadataHandler::dropEntriesTheListingLacks(const QSet<QString> &serverNames)
{
    if (!_folderMetadata)
        return;
    // A copy, because the loop removes entries from the metadata the list came from.
    const auto files = _folderMetadata->files();
    for (const auto &file : files) {
        if (serverNames.contains(file.encryptedFilename))
            continue;
        qCInfo(lcFetchAndUploadE2eeFolderMetadataJob)
            << "dropping the entry" << file.encryptedFilename << "of" << _folderFullRemotePath
            << "that the server does not hold";
        _folderMetadata->removeEncryptedFileOfServerName(file.encryptedFilename);
    }
}

void EncryptedFolderMetadataHandler::startUploadMetadata()
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Metadata created, sending to the server.";
    // slotEmitUploadSuccess sends this value, so a code left by an earlier failed try has to be
    // reset.
    _uploadErrorCode = 200;

    // An upload that came here with a token already set has not passed validateBeforeLock, so the
    // document is checked here as well.
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        slotUploadMetadataError(_folderId, -1);
        return;
    }

    // Runs before encryptedMetadata(), so that what it changes is part of the document sent.
    _folderMetadata->updateSelfCertificate();
    const auto encryptedMetadata = _folderMetadata->encryptedMetadata();
    const auto signature = _folderMetadata->metadataSignature();
    // Sending an empty or unsigned document would replace the folder's readable metadata.
    const bool needsSignature = _folderMetadata->writesVersion2AndUp();
    if (encryptedMetadata.isEmpty() || (needsSignature && signature.isEmpty())) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "no metadata document to send for" << _folderFullRemotePath
            << (encryptedMetadata.isEmpty() ? "the document is empty" : "the signature is empty");
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    // Zero marks a document without a counter; the later tests for a value above zero then skip
    // the trust records for it.
    _uploadingCounter = needsSignature ? _folderMetadata->newCounter() : 0;
    // Kept so that rememberOwn records the bytes that were sent, even if the metadata is changed
    // before the reply arrives.
    _uploadingDocument = encryptedMetadata;

    if (_isNewMetadataCreated) {
        auto *job = new StoreMetaDataApiJob(_account, _folderId, _folderToken, encryptedMetadata, signature);
        connect(job, &StoreMetaDataApiJob::success, this,
            &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(
            job, &StoreMetaDataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job->start();
        return;
    }
    auto *job = new UpdateMetadataApiJob(_account, _folderId, encryptedMetadata, _folderToken, signature);
    connect(job, &UpdateMetadataApiJob::success, this,
        &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
    connect(
        job, &UpdateMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotUploadMetadataSuccess(const QByteArray &folderId)
{
    Q_UNUSED(folderId)
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Uploading of the metadata success.";
    // What this device stored is what it trusts from now on; under a lock, the document it read
    // before may still come back from a rollback.
    if (_uploadingCounter > 0) {
        // rememberOwn gets one of three values: nothing when no lock is known, true when this
        // handler took the lock, false when the store went under a token set from outside.
        const bool underLock = _isFolderLocked || !_folderToken.isEmpty();
        FolderMetadataTrust(_account, _journalDb.data())
            .rememberOwn(*_folderMetadata, place(), _uploadingCounter, _uploadingDocument,
                underLock ? std::optional<bool>(_isFolderLocked) : std::nullopt);
    }
    // The document exists on the server now: a second upload replaces it.
    _createdUnderLock =
        _createdUnderLock || (_isNewMetadataCreated && _isFolderLocked && _uploadingCounter > 0);
    // Cleared only after _createdUnderLock was taken from it. That flag stays set through further
    // stores under the same lock: the first creates the document and the second replaces it, yet a
    // rollback takes back both and leaves the folder without one.
    _isNewMetadataCreated = false;
    // A document of format 1.x has no counter and leaves no trust: the lock's end has nothing
    // of it to settle, and what an earlier rollback of this device withdrew stays withdrawn.
    _storedUnderLock = _storedUnderLock || (_isFolderLocked && _uploadingCounter > 0);
    // The slot is connected before unlockFolder is called, since that can emit folderUnlocked
    // before it returns. uploadFinished thus follows the answer to the unlock, but its code tells
    // of the store alone: a failed unlock does not change it. With KeepLock it goes out at once,
    // and the caller unlocks.
    if (_uploadMode != UploadMode::KeepLock && _isFolderLocked) {
        connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
        unlockFolder(UnlockFolderWithResult::Success);
        return;
    }
    slotEmitUploadSuccess();
}

// Besides a refused request, this is also the end for stores that were never sent: storeUnderLock
// and startUploadMetadata call it directly.
void EncryptedFolderMetadataHandler::slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
        << "Update metadata error for folder" << folderId << "with error" << httpReturnCode;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlocking the folder.";
    // Kept because the unlock comes in between; slotEmitUploadError sends it afterwards.
    _uploadErrorCode = httpReturnCode;
    // The server may have taken the document all the same: another try from here goes above it,
    // never to a second document at its counter.
    if (_folderMetadata && _uploadingCounter > 0)
        _folderMetadata->raiseCounter(_uploadingCounter);
    // With KeepLock the lock is still held after a failure, and the caller has to end it through
    // unlockFolder.
    if (_isFolderLocked && _uploadMode == UploadMode::DoNotKeepLock) {
        connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &EncryptedFolderMetadataHandler::slotEmitUploadError);
        unlockFolder(UnlockFolderWithResult::Failure);
        return;
    }
    emit uploadFinished(httpReturnCode);
}

void EncryptedFolderMetadataHandler::slotEmitUploadSuccess()
{
    // unlockFolder may have connected the same slot a second time. This removes every such
    // connection, and Qt skips one removed during the emission, so uploadFinished goes out once
    // and a later unlock does not send it again.
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
    emit uploadFinished(_uploadErrorCode);
}

void EncryptedFolderMetadataHandler::slotEmitUploadError()
{
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &EncryptedFolderMetadataHandler::slotEmitUploadError);
    emit uploadFinished(_uploadErrorCode, tr("Failed to upload metadata"));
}

// In DoNotKeepLock mode the argument picks whether success or failure is reported through
// uploadFinished; whether the server is asked to undo the stores depends on _rollbackOnUnlock
// alone. A call made while another runs gets no signal of its own, and one without a lock is
// answered with 204 before it returns.
void EncryptedFolderMetadataHandler::unlockFolder(UnlockFolderWithResult result)
{
    if (_isUnlockRunning) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    if (!_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is not locked.";
        emit folderUnlocked(_folderId, 204);
        return;
    }

    // Connected only after the two early returns, so that a call which is not carried out adds no
    // connection that a later unlock would set off.
    if (_uploadMode == UploadMode::DoNotKeepLock) {
        if (result == UnlockFolderWithResult::Success)
            connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
        else
            connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &EncryptedFolderMetadataHandler::slotEmitUploadError);
    }

    if (_folderToken.isEmpty()) {
        emit folderUnlocked(_folderId, 200);
        return;
    }

    _isUnlockRunning = true;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Calling Unlock";
    auto *job = new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken, _journalDb.data(), this);
    // allowRestore is recorded below before the request goes out, because the server may carry out
    // the rollback even if its answer is lost. forbidRestore waits until the unlock has succeeded.
    job->setShouldRollbackMetadataChanges(_rollbackOnUnlock);
    // Only the rollback this device sends may bring back what it read before its stores.
    if (_rollbackOnUnlock)
        settleStoresUnderLock(true);
    connect(job, &UnlockEncryptFolderApiJob::success, job, [this](const QByteArray &folderId) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Successfully Unlocked";
        _isFolderLocked = false;
        if (!_rollbackOnUnlock)
            settleStoresUnderLock(false);
        // settleStoresUnderLock tests _storedUnderLock, so it runs before the flags are cleared,
        // and their values are copied here for the republishing. Once cleared, the next lock
        // starts with nothing stored under it.
        const bool republish = _rollbackOnUnlock && _storedUnderLock;
        const bool created = _createdUnderLock;
        _storedUnderLock = false;
        _createdUnderLock = false;
        if (republish) {
            republishAfterRollback(folderId, created);
            return;
        }
        endUnlock(folderId, 200);
    });
    connect(job, &UnlockEncryptFolderApiJob::error, job,
        [this](const QByteArray &folderId, int httpStatus, const QString &) {
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "the folder" << _folderFullRemotePath << "could not be unlocked" << httpStatus;
            // Refused or lost, an unlock without a rollback leaves what was stored standing (the
            // trust store holds it so from the store on): the lock is lifted later, again
            // without one.
            endUnlock(folderId, httpStatus);
        });
    job->start();
}

// Reads _storedUnderLock without clearing it, so that after a failed unlock a repeated one settles
// the same stores again.
void EncryptedFolderMetadataHandler::settleStoresUnderLock(bool rollbackSent)
{
    // Under a lock that stored nothing the server's document did not change: what may come back
    // from an earlier rollback still may.
    if (!_storedUnderLock)
        return;
    const FolderMetadataTrust trust(_account, _journalDb.data());
    if (rollbackSent)
        trust.allowRestore(place());
    else
        trust.forbidRestore(place());
}

// A second handler does this, as this one still holds the withdrawn document and has its own
// unlock to finish. Failures from here on are only logged and endUnlock gets 200 all the same,
// because the unlock itself has succeeded.
void EncryptedFolderMetadataHandler::republishAfterRollback(const QByteArray &folderId, bool created)
{
    // The restored document is read as any other, and stored under a lock of its own. Where the
    // withdrawn one was the folder's first, the server restores none: another device would make
    // its first one at the withdrawn one's counter, so an empty one goes above it now.
    _republisher = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, _folderFullRemotePath, _remoteFolderRoot, _journalDb.data(), _rootEncryptedFolderInfo.path);
    _republisher->setFolderId(_folderId);
    connect(_republisher.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        [this, folderId](int code, const QString &message) {
            if (code != 200) {
                qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                    << "the restored metadata of" << _folderFullRemotePath << "could not be read again"
                    << code << message;
                endUnlock(folderId, 200);
                return;
            }
            // A restored document of format 1.x has no counter: writing it again would migrate it.
            const auto restored = _republisher->folderMetadata();
            // Empty initial bytes are the case where the withdrawn document was the first: they
            // pass this test, and the upload creates a new document whose counter uploadMetadata
            // raises above the known ones.
            if (!restored->initialMetadata().isEmpty() && !restored->isVersion2AndUp()) {
                endUnlock(folderId, 200);
                return;
            }
            // Until it is stored again, a device that read the withdrawn document refuses the
            // folder: a failed store is tried once more.
            auto tries = std::make_shared<int>(1);
            connect(_republisher.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
                [this, folderId, tries](int uploadCode, const QString &uploadMessage) {
                    if (uploadCode != 200) {
                        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                            << "the restored metadata of" << _folderFullRemotePath
                            << "could not be stored again" << uploadCode << uploadMessage << "try" << *tries;
                        // The count starts at 1 and the limit is 2: the first failure finds 1
                        // below 2, counts up and tries again; the second finds 2 not below 2 and
                        // goes on to endUnlock.
                        if (*tries < republishTries) {
                            ++*tries;
                            // Queued so that the failed try's uploadFinished has returned before
                            // the same handler starts anew. The republisher is the context object,
                            // so the call is dropped if it is destroyed first.
                            QMetaObject::invokeMethod(
                                _republisher.get(),
                                [republisher = _republisher.get()] {
                                    // The lock of the failed try is given back or left for the next
                                    // lock to lift; its token is no longer this handler's.
                                    republisher->setFolderToken({});
                                    // With the token emptied this asks for a new lock instead of
                                    // storing under the old one.
                                    republisher->uploadMetadata(UploadMode::DoNotKeepLock);
                                },
                                Qt::QueuedConnection);
                            return;
                        }
                    }
                    endUnlock(folderId, 200);
                });
            _republisher->uploadMetadata(UploadMode::DoNotKeepLock);
        });
    // Only where the document was created under the ended lock may it now be missing; in the other
    // case a 404 is an error and ends the republishing.
    _republisher->fetchMetadata(created ? FetchMode::AllowEmptyMetadata : FetchMode::NonEmptyMetadata);
}

// The one way out for an unlock whose request was sent. The signal comes last, after the state is
// settled, since a receiver may start the next operation from it.
void EncryptedFolderMetadataHandler::endUnlock(const QByteArray &folderId, int httpStatus)
{
    // Called from the republisher's own signals: it goes once they have returned.
    if (_republisher)
        _republisher.release()->deleteLater();
    // Down before the signal: a receiver that asks for the unlock again (after a refused one) is
    // answered, not taken for a call made while this one runs, which nothing would ever answer.
    _isUnlockRunning = false;
    emit folderUnlocked(folderId, httpStatus);
}

// Null until a fetch ended with 200 or a prefetched document was taken. It is the handler's own
// object, so a change made through it goes into the next upload.
QSharedPointer<FolderMetadata> EncryptedFolderMetadataHandler::folderMetadata() const
{
    return _folderMetadata;
}

const QByteArray &EncryptedFolderMetadataHandler::folderId() const
{
    return _folderId;
}

// Still filled after an unlock, so it does not tell whether the lock is held; isFolderLocked()
// answers that for a lock this handler took.
const QByteArray &EncryptedFolderMetadataHandler::folderToken() const
{
    return _folderToken;
}

// The token of a lock held elsewhere lets uploadMetadata store under it without taking or
// releasing one; an empty token makes the next upload take its own lock.
void EncryptedFolderMetadataHandler::setFolderToken(const QByteArray &token)
{
    _folderToken = token;
}

bool EncryptedFolderMetadataHandler::isFolderLocked() const
{
    return _isFolderLocked;
}

// Also true while a restored document is being stored again, when isFolderLocked() is already
// false.
bool EncryptedFolderMetadataHandler::isUnlockRunning() const
{
    return _isUnlockRunning;
}

} // namespace HVC
