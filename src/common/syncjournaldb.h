// The per-folder sync journal: an SQLite file in the folder that remembers what the last
// synchronisation left behind (file records, settings, locks and the side tables).
#pragma once

#include "conflictrecord.h"
#include "ownsql.h"
#include "pinstate.h"
#include "preparedsqlquerymanager.h"
#include "result.h"
#include "rezodlib.h"
#include "syncjournalerrorblacklistrecord.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVector>

#include <functional>
#include <optional>
#include <tuple>

namespace HVC {

TOLVARY_REZOD_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcDb)

    // One journal per sync folder. Owns its SQLite connection, which it opens on first use and
    // reopens after a failure; every public call takes the journal's recursive mutex (the only guard
    // of the connection), so any thread may call it. Paths are folder-relative, "/"-separated
    // UTF-8; "below p" is the byte-wise range path > p+"/" AND path < p+"0".
    class TOLVARY_REZOD_EXPORT SyncJournalDb : public QObject
{
    Q_OBJECT

public:
    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    // ".sync_" + 12 hex digits + ".db" for the folder; no directory part.
    static QString makeDbName(
        const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user);
    // Gives an older-named journal in localPath (which ends with "/") the current name, unless a
    // journal of the current name exists already. False when a file could not be moved.
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);

    // The 64-bit key of a path's record: a hash of its NFC form. Stored data; never changes.
    static qint64 getPHash(const QByteArray &path);

    // The journal mode for a journal at dbFilePath when HALVANE_SQLITE_JOURNAL_MODE says
    // nothing: "DELETE" on network and FUSE file systems, where WAL's shared memory does not
    // work, "WAL" elsewhere.
    static QByteArray defaultJournalMode(const QString &dbFilePath);
    // Whether a statfs file-system type is one of those.
    static bool isNetworkFileSystemType(qint64 fsType);

    // Registers the journal's SQL functions (parent_hash) on a connection. The file table's
    // expression index needs them on every connection that writes it: the journal's own, and
    // any tool that opens the file beside it.
    static bool registerSqlFunctions(SqlDatabase &db);

    bool open();
    bool isOpen();
    bool exists();
    QString databaseFilePath() const { return _dbFile; }
    // Why the last open failed, when the journal's own files were refused or SQLite said why.
    QString openError() const { return _openError; }
    // Whether the last open failed for what stands at a name (the folder missing, moved, made
    // again or replaced by a link, a link or no file at one of the journal's names), not for want
    // of access or for SQLite.
    bool openRefused() const { return _openRefused; }
    void close();
    // Closes the journal of a folder made again or mounted over at its path: the next call opens
    // the journal that stands there (or makes one), in the journal mode that folder's file system
    // takes, unless the environment names one.
    void closeForNewFolder();
    // Closes the journal and never opens it again: its folder is being removed, and a late call
    // (of an ending run) must not create a fresh file there. Every later call fails.
    void closeForGood();

    // Commits the journal's transaction and, with startTrans, begins the next one.
    void commit(const QString &context, bool startTrans = true);
    void commitIfNeededAndStartNewTransaction(const QString &context);

    // Rows in the file table; -1 on failure or while the journal is closed.
    int getFileRecordCount();

    void clearEtagStorageFilter();
    // Marks every directory for a new server listing. The caller holds the journal's mutex.
    void forceRemoteDiscoveryNextSyncLocked();
    void walCheckpoint();

    // File records. Lookups return true when they ran (the record is invalid when there is no
    // row) and false on a database failure. A row whose stored path is not the one asked for
    // (another spelling with the same key) is never returned, replaced or deleted.
    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    bool getFileRecord(const QString &filename, SyncJournalFileRecord *rec)
    {
        return getFileRecord(filename.toUtf8(), rec);
    }
    // The stored path of another spelling that holds this path's key (the names differ only in
    // Unicode normalization): why setFileRecord refuses the path. Empty when there is none.
    QByteArray pathHoldingKeyOf(const QByteArray &path);
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    bool updateFileRecordChecksum(
        const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType);
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
        const SyncJournalFileLockInfo &lockInfo);

    // Queries over many records. Each record goes to the callback while the journal's mutex is
    // held (it may call the journal again on the same thread); true when the query ran to its end.
    using RowCallback = std::function<void(const SyncJournalFileRecord &)>;
    bool getFileRecordsByFileId(const QByteArray &fileId, const RowCallback &rowCallback);
    // Everything below the path (also by mangled name), every record for "", a directory
    // directly before its contents.
    bool getFilesBelowPath(const QByteArray &path, const RowCallback &rowCallback);
    // Whether getFilesBelowPath would give a row for the non-empty path; unset on failure.
    std::optional<bool> hasFilesBelowPath(const QByteArray &path);
    // Records whose path ends with suffix (byte for byte) and whose type is neither a virtual file
    // nor a virtual-file download, in the order of getFilesBelowPath. Filtered in SQL, so a large
    // journal is not read row by row.
    bool getNonVirtualFilesWithSuffix(const QByteArray &suffix, const RowCallback &rowCallback);
    // Records whose mangled name is a direct child of the mangled directory path ("" for the top
    // level): what one listed directory needs, in one query instead of one per entry.
    bool getE2eMangledChildren(const QByteArray &mangledDirectory, const RowCallback &rowCallback);
    // The direct children of a directory ("" for the top level).
    bool listFilesInPath(const QByteArray &path, const RowCallback &rowCallback);
    // Encrypted directories whose stored state is at least Encrypted and below status.
    bool listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RowCallback &rowCallback);
    // Whether a record's file id has one of the ids as its leading number.
    bool hasFileIds(const QList<qint64> &fileIds);
    // The top-level encrypted folder at or above path: true with its record, or true with another
    // record (callers check isValid and isE2eEncrypted) when there is none; false on failure.
    bool getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec);
    // The nearest encrypted ancestor of path, in the same manner.
    bool findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec);

    // Transfer resume records; the journal stores and returns them, never interprets them.
    struct DownloadInfo
    {
        // Relative to the folder root.
        QString tmpfile;
        QByteArray etag;
        int errorCount = 0;
        bool valid = false;

        friend bool operator==(const DownloadInfo &a, const DownloadInfo &b)
        {
            return a.tmpfile == b.tmpfile && a.etag == b.etag && a.errorCount == b.errorCount
                && a.valid == b.valid;
        }
    };
    struct UploadInfo
    {
        int chunk = 0;
        uint transferid = 0;
        qint64 size = 0;
        qint64 modtime = 0;
        int errorCount = 0;
        bool valid = false;
        QByteArray contentChecksum;

        friend bool operator==(const UploadInfo &a, const UploadInfo &b)
        {
            return a.chunk == b.chunk && a.transferid == b.transferid && a.size == b.size
                && a.modtime == b.modtime && a.errorCount == b.errorCount && a.valid == b.valid
                && a.contentChecksum == b.contentChecksum;
        }
    };
    struct PollInfo
    {
        QString file;
        // Empty: no operation is pending.
        QString url;
        qint64 modtime = 0;
        qint64 fileSize = 0;
    };

    DownloadInfo getDownloadInfo(const QString &file);
    // An invalid record deletes the file's row.
    void setDownloadInfo(const QString &file, const DownloadInfo &i);
    // Deletes the rows whose path is not in keep and returns the records it deleted, also when a
    // later deletion failed, so their temporary files can still go. kept, when given, gets the
    // paths of the rows left, and stays unset when the rows could not be read.
    QVector<DownloadInfo> getAndDeleteStaleDownloadInfos(
        const QSet<QString> &keep, std::optional<QSet<QString>> *kept = nullptr);
    int downloadInfoCount();
    UploadInfo getUploadInfo(const QString &file);
    void setUploadInfo(const QString &file, const UploadInfo &i);
    // The transfer ids of the rows not in keep, which it deletes; kept as above.
    QVector<uint> deleteStaleUploadInfos(
        const QSet<QString> &keep, std::optional<QSet<QString>> *kept = nullptr);
    QList<PollInfo> getPollInfos();
    // Stores the record, or with an empty url deletes every row of its file.
    void setPollInfo(const PollInfo &info);

    // The error blacklist: at most one entry per path.
    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &file);
    void setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item);
    void wipeErrorBlacklistEntry(const QString &file);
    void wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);
    // The number of entries deleted, -1 on failure.
    int wipeErrorBlacklist();
    int errorBlackListEntryCount();
    bool deleteStaleErrorBlacklistEntries(const QSet<QString> &keep);

    // Selective sync: lists of folder paths, each ending with "/".
    enum SelectiveSyncListType {
        // Remote folders that are not synchronised.
        SelectiveSyncBlackList = 1,
        // Big or external folders the user confirmed.
        SelectiveSyncWhiteList = 2,
        // New big or external folders awaiting the user's decision.
        SelectiveSyncUndecidedList = 3,
        // Encrypted folders kept out until encryption is set up.
        SelectiveSyncE2eeBlackList = 4,
    };
    Q_ENUM(SelectiveSyncListType)

    // Sorted case-sensitively; *ok tells whether the read succeeded (ok must not be null).
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    // Replaces the whole list, all or nothing; false when it could not be stored.
    bool setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);
    // Adds or removes path (with a trailing "/") and returns the stored, sorted list; when the
    // list cannot be read, stores nothing and returns an empty list.
    QStringList addSelectiveSyncLists(SelectiveSyncListType type, const QString &path);
    QStringList removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path);
    // Whether path lies in or below an entry of a sorted list.
    static bool findPathInSelectiveSyncList(const QStringList &list, const QString &path);

    // Makes the next sync list the path's directory and its ancestors from the server again,
    // also for records written later in this run.
    void schedulePathForRemoteDiscovery(const QString &fileName)
    {
        schedulePathForRemoteDiscovery(fileName.toUtf8());
    }
    void schedulePathForRemoteDiscovery(const QByteArray &fileName);
    void forceRemoteDiscoveryNextSync();
    // Forgets file ids and inodes at and below path, so no rename is detected there.
    void avoidRenamesOnNextSync(const QString &path) { avoidRenamesOnNextSync(path.toUtf8()); }
    void avoidRenamesOnNextSync(const QByteArray &path);
    void markVirtualFileForDownloadRecursively(const QByteArray &path);
    void clearFileTable();

    QByteArray dataFingerprint();
    void setDataFingerprint(const QByteArray &dataFingerprint);

    // Conflict copies and case-clash copies.
    void setConflictRecord(const ConflictRecord &record);
    ConflictRecord conflictRecord(const QByteArray &path);
    void deleteConflictRecord(const QByteArray &path);
    QByteArrayList conflictRecordPaths();
    // The base file of a conflict copy: the current path of the file with the recorded file id,
    // else the name the conflict tag gives; empty for a name that is no conflict copy.
    QByteArray conflictFileBaseName(const QByteArray &conflictName);
    ConflictRecord caseConflictRecordByBasePath(const QString &baseNamePath);
    ConflictRecord caseConflictRecordByPath(const QString &path);
    QByteArrayList caseClashConflictRecordPaths();

    // Checksum types: the name of a stored id, empty when there is none.
    QByteArray getChecksumType(int checksumTypeId);

    // A small store of settings by key.
    void keyValueStoreSet(const QString &key, QVariant value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    void keyValueStoreDelete(const QString &key);

    // Lock tokens of encrypted folders this client locked on the server, stored as given.
    void setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken);
    QByteArray e2EeLockedFolder(const QByteArray &folderId);
    QList<QPair<QByteArray, QByteArray>> e2EeLockedFolders();
    void deleteE2EeLockedFolder(const QByteArray &folderId);

    // The highest metadata counter read or written for an encrypted folder: a document with a
    // lower one is an older document handed back. Kept in the key-value store, clamped to the
    // largest signed 64-bit value; nothing when none is recorded. The folder id may come in any
    // of the server's spellings (see e2EeFolderKey): all of them name one record.
    std::optional<quint64> e2EeMetadataCounter(const QByteArray &folderId);
    void setE2EeMetadataCounter(const QByteArray &folderId, quint64 counter);
    void deleteE2EeMetadataCounter(const QByteArray &folderId);
    // What this device accepted of a top-level encrypted folder's document (its members and key
    // checksums), as the caller's compact text; empty when nothing is recorded. Same ids as above.
    QByteArray e2EeFolderTrust(const QByteArray &folderId);
    void setE2EeFolderTrust(const QByteArray &folderId, const QByteArray &record);
    // Where this device met an encrypted folder: for the folder's server path relative to the
    // sync folder ("enc", "enc/<server name>"), the caller's compact text; empty when none. Every
    // Unicode spelling of a path names one place, as it names one file record.
    QByteArray e2EeFolderAt(const QString &path);
    void setE2EeFolderAt(const QString &path, const QByteArray &record);
    void deleteE2EeFolderAt(const QString &path);
    // Every path of such a record that is path itself or lies below it, with its record; paths
    // in their composed form.
    QList<QPair<QString, QByteArray>> e2EeFoldersAtOrBelow(const QString &path);
    // Every folder trust record, by the folder key it is kept under.
    QList<QPair<QByteArray, QByteArray>> e2EeFolderTrusts();
    // A member change of a top-level encrypted folder stored on the server whose outcome its
    // caller has not heard, by folder and user: the caller's compact text. Written and removed
    // for good at once, so a process killed after the change still finds it.
    void setE2EeMemberChange(const QByteArray &folderId, const QString &userId, const QByteArray &record);
    void deleteE2EeMemberChange(const QByteArray &folderId, const QString &userId);
    // Every such record: the folder key, the user id and the text.
    QList<std::tuple<QByteArray, QString, QByteArray>> e2EeMemberChanges();
    // The one spelling of a folder id the records above are kept under: the server names a
    // folder by its number ("2"), zero-padded ("00000002") or padded with its instance id
    // ("00000002oc1x2y"); all give "2". An id without leading digits stays as it is.
    static QByteArray e2EeFolderKey(const QByteArray &folderId);

    // Whether files (hydrated) and virtual files (dehydrated) exist at or below a path; the
    // empty path means the whole folder. Empty when the journal could not answer.
    struct HasHydratedDehydrated
    {
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };
    Optional<HasHydratedDehydrated> hasHydratedOrDehydratedFiles(const QByteArray &filename);

    // The pin states stored per path (the empty path is the folder root). A small value that
    // must not outlive its journal. Reads answer nothing when the database gave no answer.
    class TOLVARY_REZOD_EXPORT PinStateInterface
    {
    public:
        // The state stored for exactly this path; Inherited when there is none.
        Optional<PinState> rawForPath(const QByteArray &path);
        // The nearest explicit state of the path, its ancestors and the root; AlwaysLocal when
        // none has one.
        Optional<PinState> effectiveForPath(const QByteArray &path);
        // effectiveForPath when everything below agrees with it, else Inherited.
        Optional<PinState> effectiveForPathRecursive(const QByteArray &path);
        void setForPath(const QByteArray &path, PinState state);
        // Removes the states of the path and of everything below it; "" removes all.
        void wipeForPathAndBelow(const QByteArray &path);
        Optional<QVector<QPair<QByteArray, PinState>>> rawList();

        SyncJournalDb *_db;
    };
    friend class PinStateInterface;
    PinStateInterface internalPinStates() { return {this}; }
    // Removes the states of paths without a file record, except the root's.
    void deleteStaleFlagsEntries();

public slots:
    // Replaces the row of the same path and any row with the same base path.
    void setCaseConflictRecord(const HVC::ConflictRecord &record);
    void deleteCaseClashConflictByPathRecord(const QString &path);

private:
    // All private operations expect the caller to hold _mutex.
    // Opens and sets up the connection when it is closed: the steps below, in their order.
    bool checkConnect();
    bool openConnection();
    bool applyPragmas();
    enum TableCreation { TablesCreated, TablesFailed, TablesNeedRollbackJournal };
    // Creates the missing tables; on a WAL shared-memory failure, switches to the rollback
    // journal and closes the connection for another attempt.
    TableCreation createTables();
    // Writes this version into the version row; sets *forceRemoteDiscovery after some upgrades.
    bool checkVersionRow(bool *forceRemoteDiscovery);
    bool prepareStartupStatements();
    void hideJournalFiles();
    void startTransaction();
    // True when there was nothing to commit or the commit went through.
    bool commitTransaction();
    // Clears the transaction flag when SQLite has no transaction open any more; true then.
    bool transactionEndedBySqlite();
    void commitInternal(const QString &context, bool startTrans = true);
    // Commits the run's transaction after a change of the encrypted folder lock tokens; the mutex is held.
    void commitLockToken();
    // Commits the run's transaction, when one is open, so the change just made is kept for good.
    void commitAtOnce(const QString &context);
    // Commits what is pending, logs, closes the connection; always false.
    bool sqlFail(const QString &log, const SqlQuery &query);
    bool ensureCorrectEncryptionStatus();
    // The key-value entries whose key starts with prefix, with the prefix cut off.
    QList<QPair<QString, QByteArray>> keyValueStoreEntries(const QString &prefix);
    QByteArray keyValueStoreText(const QString &key);

    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QByteArrayList tableColumns(const QByteArray &table);
    bool hasDefaultValue(const QString &columnName);
    bool removeColumn(const QString &columnName);
    // The callback queries' common part: statement bound, rows to the callback.
    bool runRecordQuery(PreparedSqlQuery &query, const RowCallback &rowCallback);
    bool setSelectiveSyncListLocked(SelectiveSyncListType type, const QStringList &list);
    bool addMetadataColumn(const QByteArrayList &columns, const QByteArray &name, const QByteArray &type,
        bool withIndex, const QByteArray &extra = QByteArray());

    // A cached statement, prepared on first use; a failed prepare is logged with SQLite's text.
    PreparedSqlQuery cachedQuery(PreparedSqlQueryManager::Key key, const QByteArray &sql);
    int mapChecksumType(const QByteArray &checksumType);
    // The name of a checksum type id, null for an id without a row; cached for the connection.
    QByteArray checksumTypeName(int checksumTypeId);
    // A record from a row of the common file-record select list.
    void fillFileRecordFromGetQuery(SyncJournalFileRecord &rec, const SqlQuery &query);
    // Releases the connection; a transaction it held is gone with it.
    void closeConnection();
    // Whether the journal file is still in place while the connection is open.
    bool dbFileStillThere();

    SqlDatabase _db;
    QString _dbFile;
    QByteArray _dbFileNative;
    QString _openError;
    bool _openRefused = false;
    // A path-only handle on the open file (no locks), and when its path was last checked.
    int _dbFileHandle = -1;
    QElapsedTimer _pathCheckTimer;
    QRecursiveMutex _mutex;
    QMap<QByteArray, int> _checksumTypeCache;
    QHash<int, QByteArray> _checksumTypeNames;
    int _transaction = 0;
    // SQLite's own checkpoints after a commit do not bring the log back to its start while this
    // connection reads: it would grow through a long run, each commit then checkpointing anew.
    int _commitsSinceCheckpoint = 0;
    static constexpr int commitsPerCheckpoint = 500;
    void walCheckpointLocked();
    bool _metadataTableIsEmpty = false;
    bool _closedForGood = false;
    QList<QByteArray> _etagStorageFilter;
    QByteArray _journalMode;
    PreparedSqlQueryManager _queryManager;
};

} // namespace HVC
