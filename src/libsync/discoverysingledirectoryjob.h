// The server side of one directory for discovery: a depth-1 listing turned into entry records,
// with what the listing says about the directory itself.
#pragma once

#include "account.h"
#include "folderquota.h"
#include "httperror.h"
#include "remoteinfo.h"
#include "remotepermissions.h"
#include "syncenums.h"
#include "syncjournaldb.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSharedPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class QJsonDocument;
class QNetworkReply;

namespace HVC {

class FolderMetadata;
class LsColJob;

// Lists one server directory. Start it once; it answers exactly once through finished (after
// etag on success) and then deletes itself, so owners keep at most a QPointer. The directory's
// own entry is recognised by its href, wherever it stands in the reply. Main thread only.
class TOLVARYSYNC_EXPORT DiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT
public:
    // path: the directory relative to the sync root ("" for the root); remoteRootPath: the
    // server folder the sync root mirrors, ending in "/"; the listed path is the two joined.
    explicit DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
        const QString &remoteRootPath, const QSet<QString> &topLevelEncryptedPaths,
        EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus, QObject *parent = nullptr);

    // Set before start() for the sync root: asks for the root's property set.
    void setIsRootPath() { _isRootListing = true; }
    // The sync folder's journal, set before start(): an encrypted folder's document is taken
    // only when what the journal remembers of the folder trusts it.
    void setJournal(SyncJournalDb *journal) { _journal = journal; }
    void start();
    // Cuts the listing request; its end then arrives as an error.
    void abort();

    [[nodiscard]] bool isFileDropDetected() const { return _isFileDropDetected; }
    [[nodiscard]] bool encryptedMetadataNeedUpdate() const { return _encryptedMetadataNeedUpdate; }
    // The document lists an entry the listing lacks, or a nested folder without entries has no
    // document at all.
    [[nodiscard]] bool encryptedMetadataIncomplete() const { return _encryptedMetadataIncomplete; }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus currentEncryptionStatus() const
    {
        return _currentEncryptionStatus;
    }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus requiredEncryptionStatus() const
    {
        return _requiredEncryptionStatus;
    }
    // The "data-fingerprint" of the directory: empty when absent, "[empty]" when present empty.
    [[nodiscard]] QByteArray serverFingerprint() const { return _serverFingerprint; }
    // The listing failed because the encrypted folder's metadata could not be had: the entries
    // carry encrypted names, so the directory must be skipped rather than compared.
    [[nodiscard]] bool metadataUnavailable() const { return _metadataUnavailable; }
    // Child names the listing refused because they cannot name an entry of this folder.
    [[nodiscard]] const QStringList &refusedNames() const { return _refusedNames; }
    // Child names of an encrypted folder refused for what its metadata says of them, each with
    // the reason shown to the user.
    [[nodiscard]] const QList<QPair<QString, QString>> &refusedEncryptedNames() const
    {
        return _refusedEncryptedNames;
    }
    // Folders of an encrypted folder that its metadata does not list but this device synced
    // there, as (server name, name): they are synced under that name and listed again.
    [[nodiscard]] const QList<QPair<QString, QString>> &foldersToList() const { return _foldersToList; }
    // Why an entry marked isUnlistedInEncryptedFolder is not synced.
    static QString unlistedFolderMessage();

    // Whether a listed or decrypted name can stand for one entry inside its folder: not empty,
    // not "." or "..", without "/" or NUL.
    static bool isAcceptableName(const QString &name);

signals:
    void firstDirectoryPermissions(const HVC::RemotePermissions &permissions);
    // The directory's ETag and the server's time of the reply (invalid without a Date header).
    void etag(const QByteArray &etag, const QDateTime &time);
    void finished(const HVC::HttpResult<QList<HVC::RemoteInfo>> &result);
    void setfolderQuota(const HVC::FolderQuota &folderQuota);
    void firstDirectoryFileId(qlonglong fileId);
    // What the person is told of member changes of this top-level encrypted folder that no
    // caller heard of, now that its document was read (E2eeMemberChangeReports).
    void memberChangesSettled(const QStringList &reports);

private slots:
    void directoryListingIteratedSlot(const QString &file, const QMap<QString, QString> &properties);
    void lsJobFinishedWithoutErrorSlot();
    void lsJobFinishedWithErrorSlot(QNetworkReply *reply);
    void fetchE2eMetadata();
    void metadataReceived(const QJsonDocument &json, int statusCode);
    void metadataError(const QByteArray &fileId, int httpReturnCode);

private:
    void metadataSetupComplete(const QSharedPointer<FolderMetadata> &metadata);
    void applyMetadata(const FolderMetadata &metadata);
    // The name under which this device synced the unlisted folder or file in this folder, or
    // empty.
    [[nodiscard]] QString journalNameOfUnlisted(const RemoteInfo &entry) const;
    // The entries cannot be named: the directory is skipped, never compared.
    void failMetadata(const QString &message);
    void handleDirectoryEntry(const QMap<QString, QString> &properties);
    void handleChildEntry(const QString &file, const QMap<QString, QString> &properties);
    void finishWith(const HttpResult<QList<RemoteInfo>> &result);
    [[nodiscard]] RemotePermissions::MountedPermissionAlgorithm mountedPermissionAlgorithm() const;

    QList<RemoteInfo> _childEntries;
    // A failed listing of more records than this returns the heap's free memory to the system.
    static constexpr qsizetype releaseAfterEntries = 50000;
    QString _listedPath;
    QString _remoteRootPath;
    // The directory relative to the sync root, as the server names it: where its trust is bound.
    QString _relativePath;
    QString _topLevelRelativePath;
    QByteArray _directoryEtag;
    // The first child's ETag, used only when the directory's own entry carries none.
    QByteArray _firstChildEtag;
    QByteArray _localFileId;
    AccountPtr _account;
    // The decoded path the directory's own entry carries; known once the reply is read.
    QString _directoryHref;
    bool _directoryEntrySeen = false;
    bool _anyEntrySeen = false;
    bool _isRootListing = false;
    bool _metadataUnavailable = false;
    bool _finished = false;
    EncryptionStatusEnums::ItemEncryptionStatus _currentEncryptionStatus;
    bool _isFileDropDetected = false;
    bool _encryptedMetadataNeedUpdate = false;
    bool _encryptedMetadataIncomplete = false;
    EncryptionStatusEnums::ItemEncryptionStatus _requiredEncryptionStatus =
        EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    QPointer<LsColJob> _listingJob;
    QPointer<SyncJournalDb> _journal;
    QSet<QString> _topLevelEncryptedPaths;
    QByteArray _serverFingerprint;
    FolderQuota _folderQuota;
    QStringList _refusedNames;
    QList<QPair<QString, QString>> _refusedEncryptedNames;
    QList<QPair<QString, QString>> _foldersToList;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::RemoteInfo)
Q_DECLARE_METATYPE(HVC::HttpResult<QList<HVC::RemoteInfo>>)
