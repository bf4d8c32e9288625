// The per-folder sync journal: an SQLite file in the folder that remembers what the last
// synchronisation left behind (file records, settings, locks and the side tables).
#pragma once

#include "ownsql.h"
#include "pinstate.h"
#include "preparedsqlquerymanager.h"
#include "result.h"
#include "rezodlib.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVector>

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
    void close();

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
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    bool updateFileRecordChecksum(
        const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType);
    bool updateLocalMetadata(
        const QString &filename, qint64 modtime, qint64 size, quint64 inode, const SyncJournalFileLockInfo &lockInfo);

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

private:
    // All private operations expect the caller to hold _mutex.
    bool checkConnect();
    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startTrans = true);
    // Commits what is pending, logs, closes the connection; always false.
    bool sqlFail(const QString &log, const SqlQuery &query);
    bool ensureCorrectEncryptionStatus();

    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QByteArrayList tableColumns(const QByteArray &table);
    bool hasDefaultValue(const QString &columnName);
    bool removeColumn(const QString &columnName);
    bool addMetadataColumn(const QByteArrayList &columns, const QByteArray &name, const QByteArray &type,
        bool withIndex, const QByteArray &extra = QByteArray());

    // A cached statement, prepared on first use; a failed prepare is logged with SQLite's text.
    PreparedSqlQuery cachedQuery(PreparedSqlQueryManager::Key key, const QByteArray &sql);
    int mapChecksumType(const QByteArray &checksumType);
    // Releases the connection; a transaction it held is gone with it.
    void closeConnection();
    // Whether the journal file is still in place while the connection is open.
    bool dbFileStillThere();

    SqlDatabase _db;
    QString _dbFile;
    QByteArray _dbFileNative;
    // A path-only handle on the open file (no locks), and when its path was last checked.
    int _dbFileHandle = -1;
    QElapsedTimer _pathCheckTimer;
    QRecursiveMutex _mutex;
    QMap<QByteArray, int> _checksumTypeCache;
    int _transaction = 0;
    bool _metadataTableIsEmpty = false;
    QList<QByteArray> _etagStorageFilter;
    QByteArray _journalMode;
    PreparedSqlQueryManager _queryManager;
};

} // namespace HVC
