// The users of a top-level encrypted folder, and the re-encryption of the tree below it.
#include "updatee2eefolderusersmetadatajob.h"

#include "clientsideencryptionjobs.h"
#include "e2eememberchangereports.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QTimer>

namespace HVC {

// Adds or removes one user of a top-level encrypted folder and then stores the nested folders'
// documents again under the new state. The certificate is found first when a user is added, then
// the metadata is fetched, changed and uploaded with the lock kept. Each nested folder gets a
// ReEncrypt job of the same class, run one after another under the parent's lock token. A failure
// in that stretch rolls the change back through failUnderLock(), and success ends with the unlock
// or, if the caller asked for it, with the lock still held. Flags for reported, released and
// unlock requested decide who gives the lock back when the job is let go or destroyed.
Q_LOGGING_CATEGORY(
    lcUpdateE2eeFolderUsersMetadataJob, "brevora.gui.updatee2eefolderusersmetadatajob", QtInfoMsg)

UpdateE2eeFolderUsersMetadataJob::UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account,
    SyncJournalDb *journalDb, const QString &syncFolderRemotePath, Operation operation,
    const QString &fullRemotePath, const QString &folderUserId, const QString &folderUserDisplayName,
    const QSslCertificate &certificate, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _syncFolderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(syncFolderRemotePath)))
    , _operation(operation)
    , _path(Utility::noLeadingSlashPath(fullRemotePath))
    , _folderUserId(folderUserId)
    , _folderUserDisplayName(folderUserDisplayName)
    , _folderUserCertificate(certificate)
{
    // Connected in the constructor, so it runs before any slot a caller adds later, as Qt calls
    // slots in connection order. The destructor thus finds _reported set even if the caller
    // destroys the job from its own slot.
    connect(this, &UpdateE2eeFolderUsersMetadataJob::finished, this, [this] {
        _reported = true;
        outcomeHeard();
    });
    // A missing top-level record leaves the handler null. The constructor has no way to report
    // that, so start() does, and the methods that may run without a handler test for it.
    SyncJournalFileRecord topLevel;
    if (_journalDb && _journalDb->getRootE2eFolderRecord(relativePath(), &topLevel) && topLevel.isValid()) {
        _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
            _account, _path, _syncFolderRemotePath, _journalDb.data(), QString::fromUtf8(topLevel._path));
    } else {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
            << "Could not get root E2ee folder recort for path" << _path;
    }
}

UpdateE2eeFolderUsersMetadataJob::~UpdateE2eeFolderUsersMetadataJob()
{
    if (!holdsOwnLock())
        return;
    // Whoever destroyed us never gave the lock back. The request outlives us and deletes itself;
    // unless the caller was told of a success, what was stored under the lock goes with it.
    qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Unlocking" << _path << "on the way out";
    // The handler is still alive here, since members are destroyed only after the destructor's
    // body, so the folder id and token can be read from it.
    auto *unlock = new UnlockEncryptFolderApiJob(_account, _encryptedFolderMetadataHandler->folderId(),
        _encryptedFolderMetadataHandler->folderToken(), _journalDb.data());
    // Cut off among its nested folders, the job has reported nothing and rolls back. Destroyed
    // after a success with a kept lock, it has reported and _failureCode is 0, so the change
    // stays. The request and the handler are given the same verdict.
    const bool rollback = !_reported || _failureCode != 0;
    unlock->setShouldRollbackMetadataChanges(rollback);
    _encryptedFolderMetadataHandler->settleStoresUnderLock(rollback);
    unlock->start();
}

void UpdateE2eeFolderUsersMetadataJob::outcomeHeard()
{
    if (!_outcomeNoted)
        return;
    // Cleared first so the note is taken back once. The flag is set only after an upload, so the
    // handler is known to exist here.
    _outcomeNoted = false;
    E2eeMemberChangeReports::noteHeard(
        _journalDb.data(), _encryptedFolderMetadataHandler->folderId(), _folderUserId);
}

bool UpdateE2eeFolderUsersMetadataJob::holdsOwnLock() const
{
    // A job with a token handed to it works under its parent's lock and must not release it. Once
    // an unlock has been requested, the answer is false too, which keeps the destructor from
    // sending a second one.
    return _encryptedFolderMetadataHandler && _folderToken.isEmpty() && !_unlockRequested
        && _encryptedFolderMetadataHandler->isFolderLocked()
        && !_encryptedFolderMetadataHandler->folderToken().isEmpty();
}

// Lets the caller walk away from the job without cutting off a change half way. Depending on how
// far it has come, the job is deleted, unlocks first, or runs on to its next check of _released.
void UpdateE2eeFolderUsersMetadataJob::release()
{
    if (_released)
        return;
    _released = true;
    // Without a parent, the job no longer dies with the object that owned it.
    setParent(nullptr);
    // Drops the caller's slots and also the constructor's own. The one put back sets only
    // _reported and does not call outcomeHeard(), so a change noted as stored stays noted when
    // nobody is listening.
    disconnect(this, &UpdateE2eeFolderUsersMetadataJob::finished, nullptr, nullptr);
    connect(this, &UpdateE2eeFolderUsersMetadataJob::finished, this, [this] { _reported = true; });
    const bool unlocking =
        _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isUnlockRunning();
    if (!_started || (_reported && !holdsOwnLock() && !unlocking)) {
        deleteLater();
        return;
    }
    // Deletion is not asked for here: for a kept lock, start() has tied it to the handler's
    // folderUnlocked signal, and the job must live until that answer comes.
    if (_reported && holdsOwnLock()) {
        // A kept lock: the caller had its success and is done with the folder.
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
        return;
    }
    // Still running: it stops at its next step and goes once finished is out.
    connect(this, &UpdateE2eeFolderUsersMetadataJob::finished, this, &QObject::deleteLater);
}

QString UpdateE2eeFolderUsersMetadataJob::relativePath() const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
}

QString UpdateE2eeFolderUsersMetadataJob::errorText() const
{
    return tr("Error updating metadata for a folder %1").arg(_path);
}

// Can emit finished before it returns, so callers must be connected beforehand.
void UpdateE2eeFolderUsersMetadataJob::start(bool keepLock)
{
    _started = true;
    if (!_encryptedFolderMetadataHandler) {
        emit finished(-1, errorText());
        return;
    }
    // The job deletes itself once the folder is unlocked. A nested job never unlocks, so this does
    // not fire for it, and its parent deletes it instead.
    if (keepLock)
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &QObject::deleteLater);
    else
        connect(this, &UpdateE2eeFolderUsersMetadataJob::folderUnlocked, this, &QObject::deleteLater);
    _keepLock = keepLock;

    if (_operation != Add && _operation != Remove && _operation != ReEncrypt) {
        emit finished(-1, errorText());
        return;
    }
    // Removing a user or storing a document again needs no certificate, so both go straight to the
    // metadata.
    if (_operation != Add) {
        slotStartE2eeMetadataJobs();
        return;
    }
    // A certificate passed in, found in the keychain or fetched from the server ends in this one
    // signal, so the rest of the run is the same for all three.
    connect(this, &UpdateE2eeFolderUsersMetadataJob::certificateReady, this,
        &UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs);
    if (!_folderUserCertificate.isNull()) {
        emit certificateReady();
        return;
    }
    connect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain);
    _account->e2e()->fetchCertificateFromKeyChain(_folderUserId);
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain(
    const QString &userId, const QSslCertificate &certificate)
{
    // Another job's answer is not this one's.
    if (userId != _folderUserId)
        return;
    // The signal belongs to the account's shared encryption object. Left connected, a later answer
    // for the same user, asked for by another job, would take this one through the step again.
    disconnect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain);
    if (!certificate.isNull()) {
        _folderUserCertificate = certificate;
        emit certificateReady();
        return;
    }
    // The server is asked only after the keychain had nothing.
    connect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer);
    _account->e2e()->getUsersPublicKeyFromServer({_folderUserId});
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer(
    const QStringList &userIds, const QHash<QString, BrevoraSslCertificate> &results)
{
    if (userIds != QStringList{_folderUserId})
        return;
    disconnect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer);
    // value() gives a null certificate when the answer lacks the user. The signal is still emitted
    // then, and slotStartE2eeMetadataJobs() turns it into a 404 for the caller instead of leaving
    // the job waiting.
    _folderUserCertificate = results.value(_folderUserId);
    if (_folderUserCertificate.isNull()) {
        emit certificateReady();
        return;
    }
    // The run goes on only after the certificate was written. Other users' writes are reported
    // through the same signal, hence the test of the id.
    connect(_account->e2e(), &ClientSideEncryption::certificateWriteComplete, this,
        [this](const QString &userId, const QSslCertificate &) {
            if (userId == _folderUserId)
                emit certificateReady();
        });
    _account->e2e()->writeCertificate(_folderUserId, _folderUserCertificate);
}

void UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs()
{
    // The write completion may be heard twice; the run starts once.
    disconnect(this, &UpdateE2eeFolderUsersMetadataJob::certificateReady, this,
        &UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs);
    if (_released) {
        emit finished(-1, errorText());
        return;
    }
    if (_operation == Add && _folderUserCertificate.isNull()) {
        emit finished(404, tr("Could not fetch public key for user %1").arg(_folderUserDisplayName));
        return;
    }
    SyncJournalFileRecord topLevel;
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(relativePath(), &topLevel)
        || !topLevel.isValid()) {
        emit finished(404, tr("Could not find root encrypted folder for folder %1").arg(_path));
        return;
    }
    // Keys, checksums and member certificates are read from the members at this point. A nested
    // job has them set by its parent, which must happen before start().
    RootEncryptedFolderInfo info(
        RootEncryptedFolderInfo::createRootPath(relativePath(), QString::fromUtf8(topLevel._path)),
        _metadataKeyForEncryption, _metadataKeyForDecryption, _keyChecksums);
    info.memberCertificates = _memberCertificates;
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(
        info, EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (_released) {
        emit finished(-1, errorText());
        return;
    }
    // The caller gets -1 whatever the server answered; the real status goes to the log only.
    // Nothing has been uploaded yet, so there is nothing to roll back.
    if (statusCode != 200) {
        qCCritical(lcUpdateE2eeFolderUsersMetadataJob)
            << "fetch metadata finished with error" << statusCode << message;
        emit finished(-1, errorText());
        return;
    }
    if (!metadata || !metadata->isValid()) {
        emit finished(403,
            tr("Could not add or remove user %1 to access folder %2").arg(_folderUserDisplayName, _path));
        return;
    }
    startUpdate();
}

void UpdateE2eeFolderUsersMetadataJob::startUpdate()
{
    // A ReEncrypt job skips the member change: storing the document again with the keys handed to
    // it is all it does.
    if (_operation != ReEncrypt) {
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (!metadata) {
            qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is null";
            emit finished(-1, errorText());
            return;
        }
        const auto type = _account->e2e()->useTokenBasedEncryption()
            ? FolderMetadata::CertificateType::HardwareCertificate
            : FolderMetadata::CertificateType::SoftwareBrevoraCertificate;
        const bool changed = _operation == Remove
            ? metadata->removeUser(_folderUserId)
            : metadata->addUser(_folderUserId, _folderUserCertificate, type);
        // The change exists only in memory so far, so giving up here leaves the server's document
        // as it was.
        if (!changed) {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
                << "Could not perform operation" << _operation << "on metadata";
            emit finished(-1, errorText());
            return;
        }
    }
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished);
    // Empty for a top-level job; for a nested one it is the parent's token, so the upload goes
    // through under the lock already held.
    _encryptedFolderMetadataHandler->setFolderToken(_folderToken);
    // The lock must outlast this upload, because the nested documents are stored next and a
    // failure there has to undo this one.
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished(int code, const QString &message)
{
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
            << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
            << "with error" << code << message;
        // A nested job only reports. The lock and the rollback belong to its parent, which hears
        // this in slotSubJobFinished().
        if (_operation == ReEncrypt) {
            emit finished(code, errorText() + QStringLiteral(":%1").arg(message));
            return;
        }
        qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Unlocking the folder.";
        failUnderLock(code, errorText() + QStringLiteral(":%1").arg(message));
        return;
    }
    if (_operation == ReEncrypt) {
        emit finished(200);
        return;
    }
    // From here the change may stand though no caller hears: the job may be cut or let go, the
    // process may end. Noted before any further request, so the next run finds it.
    if (_reportsUnheardOutcome) {
        E2eeMemberChangeReports::noteStored(_journalDb.data(), _encryptedFolderMetadataHandler->folderId(),
            _operation == Add ? E2eeMemberChangeReports::Operation::Add
                              : E2eeMemberChangeReports::Operation::Remove,
            _folderUserId, _folderUserDisplayName, relativePath());
        // Lets outcomeHeard() take the note back as soon as finished reaches a caller, with
        // success or failure.
        _outcomeNoted = true;
    }
    scheduleSubJobs();
}

// Creates the jobs for the nested folders but starts none until all exist. A folder without a
// server name therefore fails the change before any nested document is stored.
void UpdateE2eeFolderUsersMetadataJob::scheduleSubJobs()
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is invalid. Unlocking the folder.";
        failUnderLock(-1, errorText());
        return;
    }
    // A top-level folder kept in format 1.x leaves the documents below it as they are: each has a
    // key of its own, and one of format 2.x under it would have a key no device can get.
    if (metadata->latestSupportedMetadataVersion() >= FolderMetadata::Version2_0
        && !metadata->writesVersion2AndUp()) {
        // With no jobs in the list, this goes straight to the end of the run: the unlock, or the
        // report when the lock is kept.
        startNextSubJob();
        return;
    }
    // The journal's records decide which folders are stored again; files are passed over. A
    // missing journal and a failed query both count as not listed.
    QList<SyncJournalFileRecord> folders;
    const bool listed = _journalDb
        && _journalDb->getFilesBelowPath(
            relativePath().toUtf8(), [&folders](const SyncJournalFileRecord &record) {
                if (record._type == ItemTypeDirectory || record._type == ItemTypeVirtualDirectory)
                    folders.append(record);
            });
    // A nested document left out would keep a key that nothing stores any more.
    if (!listed) {
        failUnderLock(-1, errorText());
        return;
    }
    for (const auto &record : std::as_const(folders)) {
        if (record._e2eMangledName.isEmpty()) {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
                << "nested folder without a server name" << record.path();
            failUnderLock(-1, errorText());
            return;
        }
        // The remote path is made from the server name, not the local one. With the sync folder
        // Team and the server name a1/b2, the job works on Team/a1/b2.
        auto *subJob =
            new UpdateE2eeFolderUsersMetadataJob(_account, _journalDb.data(), _syncFolderRemotePath,
                ReEncrypt, Utility::trailingSlashPath(_syncFolderRemotePath) + record.e2eMangledName());
        // The nested document is read with the decryption key and written with the encryption key,
        // so the job needs both from the top-level metadata.
        subJob->setMetadataKeyForEncryption(metadata->binaryMetadataKeyForEncryption());
        subJob->setMetadataKeyForDecryption(metadata->binaryMetadataKeyForDecryption());
        subJob->setKeyChecksums(metadata->keyChecksums());
        subJob->setMemberCertificates(metadata->memberCertificatesAsRead());
        subJob->setParent(this);
        // Marks the job as working under this lock: with a token set, its holdsOwnLock() is false
        // and destroying it sends no unlock.
        subJob->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
        _subJobs.append(subJob);
        connect(subJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
            &UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished);
    }
    startNextSubJob();
}

void UpdateE2eeFolderUsersMetadataJob::startNextSubJob()
{
    // Nobody is left to act on the change: it is undone rather than half kept.
    if (_released) {
        failUnderLock(-1, errorText());
        return;
    }
    if (!_subJobs.isEmpty()) {
        // Taken from the end of the list, one at a time. The next starts when slotSubJobFinished()
        // has removed this one, so with folders [A, A/B] the job for A/B runs before the one for
        // A.
        _subJobs.last()->start(false);
        return;
    }
    // The caller wants to go on working under the lock, so success is reported without an unlock.
    // The statuses are applied first, so that whoever hears finished sees them.
    if (_keepLock) {
        applyReEncryptedStatuses();
        emit finished(200);
        return;
    }
    // Success is not reported yet; slotFolderUnlocked() does that when the server has answered.
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished(int code, const QString &message)
{
    auto *subJob = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (code != 200 || !subJob) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "sub job finished with error" << code << message;
        // A 200 without a known sender is turned into -1, or the failure would be reported to the
        // caller with the code for success.
        failUnderLock(
            code == 200 ? -1 : code, subJob ? message : errorText() + QStringLiteral(":%1").arg(message));
        return;
    }
    {
        QMutexLocker locker(&_subJobSyncItemsMutex);
        // Keyed like the items the propagator hands over: the server path below the sync folder.
        // Applied only once the whole tree is stored: a later failure rolls this folder back too.
        const QString key =
            Utility::fullRemotePathToRemoteSyncRootRelative(subJob->path(), _syncFolderRemotePath);
        const auto found = _subJobSyncItems.find(key);
        if (found != _subJobSyncItems.end()) {
            // The status is copied now, because the nested job that knows it is about to be
            // deleted.
            if (found.value())
                _reEncryptedItems.append({found.value(), subJob->encryptionStatus()});
            _subJobSyncItems.erase(found);
        }
    }
    // Must come before startNextSubJob(), which would otherwise find this job at the end of the
    // list and start it a second time.
    _subJobs.removeOne(subJob);
    // The job is still emitting the signal that led here, so it may only be deleted later.
    subJob->deleteLater();
    startNextSubJob();
}

// Writes the collected statuses into the sync items. It is called only on the success paths, so
// after a rollback the items keep the status they had.
void UpdateE2eeFolderUsersMetadataJob::applyReEncryptedStatuses()
{
    const auto serverCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
        _account->capabilities().clientSideEncryptionVersion());
    QMutexLocker locker(&_subJobSyncItemsMutex);
    for (const auto &[item, status] : std::as_const(_reEncryptedItems)) {
        item->_e2eEncryptionStatus = status;
        item->_e2eEncryptionStatusRemote = status;
        item->_e2eEncryptionServerCapability = serverCapability;
    }
    // Emptied so that a second call changes nothing.
    _reEncryptedItems.clear();
}

void UpdateE2eeFolderUsersMetadataJob::failUnderLock(int code, const QString &message)
{
    // Kept until the unlock is answered: slotFolderUnlocked() reports these two, and the
    // destructor reads the code. Zero stands for no failure, so callers have to pass another
    // value.
    _failureCode = code;
    _failureMessage = message;
    // Rolled back, the folder's members are as they were: the user is told so, to try again.
    const QString user = _folderUserDisplayName.isEmpty() ? _folderUserId : _folderUserDisplayName;
    if (_operation == Remove)
        _failureMessage = tr("%1 is still a member of the encrypted folder %2: the change could not be "
                             "stored (%3). Remove them again to try once more.")
                              .arg(user, _path, message);
    else if (_operation == Add)
        _failureMessage = tr("%1 was not added to the encrypted folder %2: the change could not be "
                             "stored (%3).")
                              .arg(user, _path, message);
    // Without a lock no unlock answer will come, so both signals are emitted here. The deletion
    // tied to folderUnlocked waits for the event loop, so finished still goes out.
    if (!_encryptedFolderMetadataHandler->isFolderLocked()) {
        emit folderUnlocked();
        emit finished(code, _failureMessage);
        return;
    }
    // Has to be set before the unlock is requested, since it is that request which carries the
    // rollback.
    _encryptedFolderMetadataHandler->setRollbackOnUnlock(true);
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
}

void UpdateE2eeFolderUsersMetadataJob::unlockFolder(
    EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Calling Unlock";
    // From here on the lock counts as given back, and neither release() nor the destructor sends
    // another request.
    _unlockRequested = true;
    // The retry comes through here again. Without the unique connection, one answer would then run
    // slotFolderUnlocked() twice.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    // Only a successful change is tried again, and once. If the unlock answers 500 twice, the
    // first answer starts the retry and the second falls through to the report of a change that
    // stands.
    if (_failureCode == 0 && httpStatus != 200 && !_unlockRetried) {
        // Once more before the report; the change stands either way.
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
            << "Failed to unlock a folder" << folderId << httpStatus << ", trying again";
        _unlockRetried = true;
        // The zero timer lets the handler finish its signal before it is asked again. With the job
        // as context, the call is dropped if the job is destroyed in between.
        QTimer::singleShot(0, this,
            [this] { unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success); });
        return;
    }
    emit folderUnlocked();
    // With a kept lock, startNextSubJob() has already reported the success, and a second finished
    // would reach the caller for the same change.
    if (_keepLock && _failureCode == 0)
        return;
    // A failure stays a failure whatever the unlock answered.
    if (_failureCode != 0) {
        emit finished(_failureCode, _failureMessage);
        return;
    }
    applyReEncryptedStatuses();
    if (httpStatus != 200) {
        // The change was stored and stands: the lock is lifted on the next run, without a
        // rollback, and no document from before it is taken back.
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
            << "Failed to unlock a folder" << folderId << httpStatus << "after its change was stored";
        // Code 200 together with a text tells the caller that the change is stored but the lock is
        // not lifted; a plain success has no text.
        emit finished(200, standingChangeText());
        return;
    }
    emit finished(200);
}

QString UpdateE2eeFolderUsersMetadataJob::standingChangeText() const
{
    // The display name may be empty, in which case the id is shown so the sentence still names
    // someone.
    const QString user = _folderUserDisplayName.isEmpty() ? _folderUserId : _folderUserDisplayName;
    const QString unlocked = tr("the folder could not be unlocked and is unlocked on the next sync.");
    if (_operation == Remove)
        return tr("%1 was removed from the encrypted folder %2; %3").arg(user, _path, unlocked);
    if (_operation == Add)
        return tr("%1 was added to the encrypted folder %2; %3").arg(user, _path, unlocked);
    return tr("The encrypted folder %1 was updated; %2").arg(_path, unlocked);
}

QByteArray UpdateE2eeFolderUsersMetadataJob::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

EncryptionStatusEnums::ItemEncryptionStatus UpdateE2eeFolderUsersMetadataJob::encryptionStatus() const
{
    const auto metadata =
        _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    // Without valid metadata the answer is NotEncrypted. The parent asks only after a nested job
    // ended with 200, and so after its document was stored.
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
            << "_encryptedFolderMetadataHandler->folderMetadata() is invalid";
        return EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    return metadata->encryptedMetadataEncryptionStatus();
}

} // namespace HVC
