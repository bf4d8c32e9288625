// The server side of one encrypted folder's metadata for one operation: fetch (folder id,
// document, parse), upload (lock, store or replace, unlock) and unlock.
#pragma once

#include "account.h"
#include "foldermetadata.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QJsonDocument;
class QNetworkReply;

namespace HVC {

TOLVARYSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob)

    class SyncJournalDb;
struct FolderPlace;

// Main thread only; built for one folder and one operation. Every fetch, upload and unlock ends
// with exactly one fetchFinished, uploadFinished or folderUnlocked, some from inside the call:
// connect before calling. The lock and unlock requests are its children; the metadata is shared
// with the caller, who changes it in place before an upload. A lock token given with
// setFolderToken belongs to the caller: the handler never locks or unlocks under it. With a
// journal, every document fetched is judged by FolderMetadataTrust (members, key checksums,
// counter) before it is taken, and every document stored is recorded there as trusted.
class TOLVARYSYNC_EXPORT EncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT

public:
    enum class FetchMode {
        NonEmptyMetadata = 0,
        // A failed download counts as a folder without metadata yet.
        AllowEmptyMetadata = 1,
    };
    Q_ENUM(FetchMode)

    enum class UploadMode {
        DoNotKeepLock = 0,
        KeepLock = 1,
    };
    Q_ENUM(UploadMode)

    // Picks the final upload signal after an unlock; it never asks the server to roll back.
    enum class UnlockFolderWithResult {
        Success = 0,
        Failure = 1,
    };
    Q_ENUM(UnlockFolderWithResult)

    EncryptedFolderMetadataHandler(const AccountPtr &account, const QString &folderFullRemotePath,
        const QString &remoteFolderRoot, SyncJournalDb *journalDb, const QString &rootEncryptedFolderPath,
        QObject *parent = nullptr);
    ~EncryptedFolderMetadataHandler() override;

    void fetchMetadata(FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
        FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &id);
    void uploadMetadata(UploadMode uploadMode = UploadMode::DoNotKeepLock);
    // Takes the folder's lock and stores nothing yet (folderLocked tells how it went): for a step
    // that changes what the server holds before the document that describes it. The lock is then
    // this handler's, as after an upload with KeepLock.
    void lockFolderOnly();
    void unlockFolder(UnlockFolderWithResult result = UnlockFolderWithResult::Success);
    // The next unlock asks the server to restore what changed under the lock: for a step whose
    // later request failed, so that the old content stays readable. When a document was stored
    // under the lock, the restored one is then stored again above the counter of the withdrawn
    // one (before folderUnlocked), so devices that read the withdrawn document meanwhile do not
    // take the restored one for an older document handed back; only when it is the very
    // document this handler read, else nothing is stored again. A nested folder whose first
    // document is withdrawn gets an empty first one again, above that counter.
    void setRollbackOnUnlock(bool rollback) { _rollbackOnUnlock = rollback; }
    // The next upload lists the folder once it holds the lock, and drops the entries whose
    // server name the listing lacks before it stores: what a run cut off between its store and
    // its upload left behind. Only under the lock does no other device's upload still come.
    void setDropEntriesTheServerLacks(bool drop) { _dropEntriesTheServerLacks = drop; }

    [[nodiscard]] QSharedPointer<FolderMetadata> folderMetadata() const;
    [[nodiscard]] const QByteArray &folderId() const;
    [[nodiscard]] const QByteArray &folderToken() const;
    void setFolderToken(const QByteArray &token);
    // The folder's numeric file id when the caller knows it already: the fetch then skips the
    // listing that would find it.
    void setFolderId(const QByteArray &folderId) { _folderId = folderId; }
    [[nodiscard]] bool isFolderLocked() const;
    // The fetch found no document stored for the folder and made a new one.
    [[nodiscard]] bool isNewMetadataCreated() const { return _isNewMetadataCreated; }
    [[nodiscard]] bool isUnlockRunning() const;
    // For a caller that ends this handler's lock with an unlock request of its own: what was
    // stored under the lock stands, or with a rollback sent may come back.
    void settleStoresUnderLock(bool rollbackSent);

signals:
    void fetchFinished(int code, const QString &message = {});
    void uploadFinished(int code, const QString &message = {});
    void folderLocked(int code, const QString &message = {});
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private slots:
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *reply);
    void slotMetadataReceived(const QJsonDocument &json, int statusCode);
    void slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode);
    void slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &folderId, int httpErrorCode);
    void slotUploadMetadataSuccess(const QByteArray &folderId);
    void slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode);
    void slotEmitUploadSuccess();
    void slotEmitUploadError();

private:
    void fetchFolderEncryptedId();
    void startFetchMetadata();
    void lockFolder();
    // False, with the reason logged, when the next document's counter cannot grow.
    [[nodiscard]] bool raiseCounterForNextDocument();
    // Ends a lock or an upload that failed before the store, by the signal of the one asked for.
    void failBeforeStore(int code, const QString &message);
    [[nodiscard]] bool validateBeforeLock();
    void startUploadMetadata();
    void storeUnderLock();
    void dropEntriesTheListingLacks(const QSet<QString> &serverNames);
    void failFetch(int code, const QString &message);
    // Where the folder's trust is bound.
    [[nodiscard]] FolderPlace place() const;
    void republishAfterRollback(const QByteArray &folderId, bool created);
    void endUnlock(const QByteArray &folderId, int httpStatus);
    void metadataSetupComplete(const QSharedPointer<FolderMetadata> &metadata);

    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _folderFullRemotePath;
    QString _remoteFolderRoot;
    QByteArray _folderId;
    QByteArray _folderToken;
    QSharedPointer<FolderMetadata> _folderMetadata;
    RootEncryptedFolderInfo _rootEncryptedFolderInfo;
    int _uploadErrorCode = 200;
    FetchMode _fetchMode = FetchMode::NonEmptyMetadata;
    bool _isFolderLocked = false;
    bool _isUnlockRunning = false;
    bool _isNewMetadataCreated = false;
    UploadMode _uploadMode = UploadMode::DoNotKeepLock;
    bool _rollbackOnUnlock = false;
    // The counter of the document being stored, recorded once the server took it.
    quint64 _uploadingCounter = 0;
    // The document being stored, as sent.
    QByteArray _uploadingDocument;
    // A document was stored under the lock this handler holds.
    bool _storedUnderLock = false;
    // That document was the folder's first: a rollback leaves the folder without one.
    bool _createdUnderLock = false;
    bool _dropEntriesTheServerLacks = false;
    bool _lockOnly = false;
    std::unique_ptr<EncryptedFolderMetadataHandler> _republisher;
};

} // namespace HVC
