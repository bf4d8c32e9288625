// The fuzz target's handler: every step ends at once with a failure. The readers the target
// drives never fetch: its nested folders are given their top-level keys.
#include "encryptedfoldermetadatahandler.h"

#include "syncjournaldb.h"


namespace HVC {

// Stands in for the metadata handler without any network or journal work. Fetching and uploading
// answer by emitting their finished signal with -1 before the call returns, so a receiver has to
// be connected beforehand or it misses the result. Unlocking answers the same way but with 204.
// The accessors return members that nothing here changes, apart from the token, which has a
// setter.
Q_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob,
    "brevora.sync.propagator.encryptedfoldermetadatahandler", QtInfoMsg)

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
    const QString &folderFullRemotePath, const QString &remoteFolderRoot, SyncJournalDb *journalDb,
    const QString &rootEncryptedFolderPath, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _folderFullRemotePath(folderFullRemotePath)
    , _remoteFolderRoot(remoteFolderRoot)
{
    // The root path is accepted to match the declared signature and then dropped; no member keeps
    // it.
    Q_UNUSED(rootEncryptedFolderPath)
}

EncryptedFolderMetadataHandler::~EncryptedFolderMetadataHandler() = default;

void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    Q_UNUSED(fetchMode)
    emit fetchFinished(-1, tr("Error fetching metadata."));
}

void EncryptedFolderMetadataHandler::fetchMetadata(const RootEncryptedFolderInfo &, FetchMode fetchMode)
{
    // Picks the one-argument overload, so the folder info is ignored and a single failure signal
    // goes out.
    fetchMetadata(fetchMode);
}

// Both arguments are discarded: folderMetadata() and folderId() return the same values after this
// call as before it.
void EncryptedFolderMetadataHandler::setPrefetchedMetadataAndId(
    const QSharedPointer<FolderMetadata> &, const QByteArray &)
{
}
void EncryptedFolderMetadataHandler::uploadMetadata(UploadMode)
{
    // Fails before any lock is taken, whatever the mode, and leaves _isFolderLocked as it was.
    emit uploadFinished(-1, tr("Error locking folder."));
}
void EncryptedFolderMetadataHandler::unlockFolder(UnlockFolderWithResult)
{
    emit folderUnlocked(_folderId, 204);
}
QSharedPointer<FolderMetadata> EncryptedFolderMetadataHandler::folderMetadata() const
{
    return _folderMetadata;
}
// Returns a reference to the member, so it must not outlive the handler.
const QByteArray &EncryptedFolderMetadataHandler::folderId() const
{
    return _folderId;
}
const QByteArray &EncryptedFolderMetadataHandler::folderToken() const
{
    return _folderToken;
}
void EncryptedFolderMetadataHandler::setFolderToken(const QByteArray &token)
{
    _folderToken = token;
}
bool EncryptedFolderMetadataHandler::isFolderLocked() const
{
    return _isFolderLocked;
}
bool EncryptedFolderMetadataHandler::isUnlockRunning() const
{
    return _isUnlockRunning;
}
// The empty bodies from here on are still needed: moc's generated code refers to each declared
// slot, and a missing definition would fail the link.
void EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived(const QStringList &) { }
void EncryptedFolderMetadataHandler::slotFolderEncryptedIdError(QNetworkReply *) { }
void EncryptedFolderMetadataHandler::slotMetadataReceived(const QJsonDocument &, int) { }
void EncryptedFolderMetadataHandler::slotMetadataReceivedError(const QByteArray &, int) { }
void EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully(const QByteArray &, const QByteArray &) { }
void EncryptedFolderMetadataHandler::slotFolderLockedError(const QByteArray &, int) { }
void EncryptedFolderMetadataHandler::slotUploadMetadataSuccess(const QByteArray &) { }
void EncryptedFolderMetadataHandler::slotUploadMetadataError(const QByteArray &, int) { }
void EncryptedFolderMetadataHandler::slotEmitUploadSuccess() { }
void EncryptedFolderMetadataHandler::slotEmitUploadError() { }

} // namespace HVC
