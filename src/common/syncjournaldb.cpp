// The journal object: file name, migration, opening, schema and upgrades, transactions, the
// path hash, file records, checksum types, the key-value store and encrypted-folder locks.
#include "syncjournaldb.h"

#include "asserts.h"
#include "checksums.h"
#include "filesystembase.h"
#include "utility.h"
#include "version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstring>

namespace HVC {

Q_LOGGING_CATEGORY(lcDb, "brevora.sync.database", QtInfoMsg)

namespace {

    // Bob Jenkins' 64-bit hash (lookup8) with initial value 0. Keys stored journals hold.
    // clang-format off
    inline void mix64(quint64 &a, quint64 &b, quint64 &c)
    {
        a -= b; a -= c; a ^= (c >> 43);
        b -= c; b -= a; b ^= (a << 9);
        c -= a; c -= b; c ^= (b >> 8);
        a -= b; a -= c; a ^= (c >> 38);
        b -= c; b -= a; b ^= (a << 23);
        c -= a; c -= b; c ^= (b >> 5);
        a -= b; a -= c; a ^= (c >> 35);
        b -= c; b -= a; b ^= (a << 49);
        c -= a; c -= b; c ^= (b >> 11);
        a -= b; a -= c; a ^= (c >> 12);
        b -= c; b -= a; b ^= (a << 18);
        c -= a; c -= b; c ^= (b >> 22);
    }
    // clang-format on

    inline quint64 readLittleEndian64(const unsigned char *k)
    {
        quint64 v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | k[i];
        return v;
    }

    quint64 jenkinsHash64(const char *data, qsizetype length)
    {
        const auto *k = reinterpret_cast<const unsigned char *>(data);
        quint64 a = 0;
        quint64 b = 0;
        quint64 c = 0x9E3779B97F4A7C13ULL;
        qsizetype len = length;

        while (len >= 24) {
            a += readLittleEndian64(k);
            b += readLittleEndian64(k + 8);
            c += readLittleEndian64(k + 16);
            mix64(a, b, c);
            k += 24;
            len -= 24;
        }

        c += quint64(length);
        for (qsizetype i = 0; i < len; ++i) {
            const quint64 byte = k[i];
            if (i < 8)
                a += byte << (8 * i);
            else if (i < 16)
                b += byte << (8 * (i - 8));
            else
                // The lowest byte of c holds the length.
                c += byte << (8 * (i - 15));
        }
        mix64(a, b, c);
        return c;
    }

    // SQL function parent_hash(path): the hash of the bytes before the last "/", as stored.
    void parentHashSqlFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
        const int length = sqlite3_value_bytes(argv[0]);
        qsizetype parentLength = 0;
        for (int i = length - 1; i >= 0; --i) {
            if (text[i] == '/') {
                parentLength = i;
                break;
            }
        }
        sqlite3_result_int64(ctx, qint64(jenkinsHash64(text ? text : "", parentLength)));
    }

    bool isAscii(const QByteArray &bytes)
    {
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        }
        return true;
    }

    // The SQLite settings taken from the environment, each checked against the values SQLite
    // knows for its pragma: they are pasted into PRAGMA text, so anything else is dropped.
    struct EnvironmentPragmas
    {
        QByteArray journalMode;
        QByteArray lockingMode = "EXCLUSIVE";
        QByteArray tempStore;
    };

    QByteArray checkedPragmaValue(const char *variable, std::initializer_list<const char *> allowed)
    {
        const QByteArray value = qgetenv(variable).trimmed();
        if (value.isEmpty())
            return {};
        for (const char *candidate : allowed) {
            if (value.compare(candidate, Qt::CaseInsensitive) == 0)
                return value.toUpper();
        }
        qCWarning(lcDb) << "Ignoring" << variable << "=" << value << "- not a value SQLite knows for it";
        return {};
    }

    const EnvironmentPragmas &environmentPragmas()
    {
        static const EnvironmentPragmas pragmas = [] {
            EnvironmentPragmas p;
            p.journalMode = checkedPragmaValue(
                "HALVANE_SQLITE_JOURNAL_MODE", {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"});
            const QByteArray locking = checkedPragmaValue("HALVANE_SQLITE_LOCKING_MODE", {"NORMAL", "EXCLUSIVE"});
            if (!locking.isEmpty())
                p.lockingMode = locking;
            p.tempStore = checkedPragmaValue("HALVANE_SQLITE_TEMP_STORE", {"0", "1", "2", "DEFAULT", "FILE", "MEMORY"});
            return p;
        }();
        return pragmas;
    }

    // Every read of the file table starts with this select list.
    const char kGetFileRecordQuery[]
        = "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize, "
          " ignoredChildrenRemote, contentchecksumtype.name || ':' || contentChecksum, "
          "e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint, "
          "  lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, "
          "lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, "
          "  sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable "
          "FROM metadata "
          " LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId "
          "== contentchecksumtype.id";

    QByteArray fileRecordQuery(const char *condition)
    {
        return QByteArray(kGetFileRecordQuery) + ' ' + condition;
    }

    void fillFileRecordFromGetQuery(SyncJournalFileRecord &rec, const SqlQuery &query)
    {
        rec._path = query.baValue(0);
        rec._inode = quint64(query.int64Value(1));
        rec._modtime = query.int64Value(2);
        rec._type = static_cast<ItemType>(query.intValue(3));
        rec._etag = query.baValue(4);
        rec._fileId = query.baValue(5);
        rec._remotePerm = RemotePermissions::fromDbValue(query.baValue(6));
        rec._fileSize = query.int64Value(7);
        rec._serverHasIgnoredFiles = query.intValue(8) > 0;
        rec._checksumHeader = query.baValue(9);
        rec._e2eMangledName = query.baValue(10);
        rec._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(query.intValue(11));
        rec._lockInfo._locked = query.intValue(13) > 0;
        rec._lockInfo._lockOwnerDisplayName = query.stringValue(14);
        rec._lockInfo._lockOwnerId = query.stringValue(15);
        rec._lockInfo._lockOwnerType = query.int64Value(16);
        rec._lockInfo._lockEditorApp = query.stringValue(17);
        rec._lockInfo._lockTime = query.int64Value(18);
        rec._lockInfo._lockTimeout = query.int64Value(19);
        rec._lockInfo._lockToken = query.stringValue(20);
        rec._isShared = query.intValue(21) > 0;
        rec._lastShareStateFetchedTimestamp = query.int64Value(22);
        rec._sharedByMe = query.intValue(23) > 0;
        rec._isLivePhoto = query.intValue(24) > 0;
        rec._livePhotoFile = query.stringValue(25);
        rec._folderQuota.bytesUsed = query.int64Value(26);
        rec._folderQuota.bytesAvailable = query.int64Value(27);
    }

    struct TableDefinition
    {
        const char *name;
        const char *statement;
    };

    const TableDefinition kTables[] = {
        {"metadata",
            "CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,"
            "uid INTEGER,gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));"},
        {"key_value_store",
            "CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));"},
        {"downloadinfo",
            "CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),"
            "errorcount INTEGER,PRIMARY KEY(path));"},
        {"uploadinfo",
            "CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,"
            "errorcount INTEGER,size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));"},
        {"blacklist",
            "CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime "
            "INTEGER[8],retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));"},
        {"async_poll",
            "CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,"
            "pollpath VARCHAR(4096));"},
        {"selectivesync", "CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);"},
        {"checksumtype", "CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);"},
        {"datafingerprint", "CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);"},
        {"flags", "CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);"},
        {"conflicts",
            "CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,"
            "baseModtime INTEGER);"},
        {"caseconflicts",
            "CREATE TABLE IF NOT EXISTS caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,"
            "baseModtime INTEGER,basePath TEXT UNIQUE);"},
        {"version",
            "CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),"
            "custom VARCHAR(256));"},
        {"e2EeLockedFolders",
            "CREATE TABLE IF NOT EXISTS e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));"},
    };

    // Runs a statement; a failure is logged with SQLite's text.
    bool execLogged(SqlQuery &query)
    {
        if (query.exec())
            return true;
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }

    // SQLite's shared-memory mapping I/O error, seen where WAL cannot map its index.
    constexpr int kSqliteIoErrShmMap = SQLITE_IOERR_SHMMAP;

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction, file name and migration

SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFile(dbFilePath)
    , _dbFileNative(QFile::encodeName(dbFilePath))
{
    _journalMode = environmentPragmas().journalMode;
    if (_journalMode.isEmpty()) {
        _journalMode = defaultJournalMode(_dbFile);
        if (_journalMode == "DELETE")
            qCInfo(lcDb) << "Mounted sync dir, do not use WAL for" << _dbFile;
    }
}

SyncJournalDb::~SyncJournalDb()
{
    QMutexLocker locker(&_mutex);
    if (_db.isOpen())
        close();
}

bool SyncJournalDb::isNetworkFileSystemType(qint64 fsType)
{
    switch (quint32(fsType)) {
    case 0x6969: // NFS
    case 0x517B: // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE
    case 0x01021997: // 9p
    case 0x73757245: // Coda
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x00C36400: // Ceph
    case 0x47504653: // GPFS
    case 0x0BD00BD0: // Lustre
    case 0x01161970: // GFS2
    case 0x7461636F: // OCFS2
    case 0x564C: // NCP
    case 0x19830326: // FhGFS / BeeGFS
        return true;
    default:
        return false;
    }
}

QByteArray SyncJournalDb::defaultJournalMode(const QString &dbFilePath)
{
    // The journal may not exist yet: its folder decides.
    struct statfs info;
    const QByteArray dir = QFile::encodeName(QFileInfo(dbFilePath).absolutePath());
    if (statfs(dir.constData(), &info) == 0 && isNetworkFileSystemType(qint64(info.f_type)))
        return QByteArrayLiteral("DELETE");
    return QByteArrayLiteral("WAL");
}

QString SyncJournalDb::makeDbName(
    const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user)
{
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    const QString journalPath
        = QStringLiteral(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QStringLiteral(".db");

    // Probe that the folder takes a new file; an existing journal needs no probe.
    const QString absolutePath = QDir(localPath).filePath(journalPath);
    if (!QFileInfo::exists(absolutePath)) {
        QFile file(absolutePath);
        if (file.open(QIODevice::ReadWrite)) {
            file.close();
            file.remove();
        } else {
            qCWarning(lcDb) << "Could not find a writable database path" << file.fileName() << file.errorString();
        }
    }
    return journalPath;
}

bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    const QString oldDbName = localPath + QStringLiteral(".rezod_journal.db");
    if (!FileSystem::fileExists(oldDbName))
        return true;
    const QString newDbName = absoluteJournalPath;

    // A journal of the current name is the one in use: never replace it with an older one.
    if (FileSystem::fileExists(newDbName)) {
        qCInfo(lcDb) << "Database migration: keeping" << newDbName << "and leaving the old journal" << oldDbName;
        return true;
    }

    const QStringList sideSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

    // Side files without their database would be replayed into the migrated one.
    for (const QString &suffix : sideSuffixes) {
        const QString stale = newDbName + suffix;
        QString error;
        if (FileSystem::fileExists(stale) && !FileSystem::remove(stale, &error)) {
            qCWarning(lcDb) << "Database migration: Could not remove stale side file" << stale << "due to" << error;
            return false;
        }
    }

    // The side files go first and come back if anything fails, so the old journal stays whole.
    QStringList moved;
    const auto rollBack = [&moved, &oldDbName, &newDbName] {
        for (const QString &suffix : std::as_const(moved))
            FileSystem::rename(newDbName + suffix, oldDbName + suffix);
    };
    for (const QString &suffix : sideSuffixes) {
        const QString from = oldDbName + suffix;
        if (!FileSystem::fileExists(from))
            continue;
        QString error;
        if (!FileSystem::rename(from, newDbName + suffix, &error)) {
            qCWarning(lcDb) << "Database migration: could not rename" << from << "to" << newDbName + suffix << ":"
                            << error;
            rollBack();
            return false;
        }
        moved.append(suffix);
    }
    QString error;
    if (!FileSystem::rename(oldDbName, newDbName, &error)) {
        qCWarning(lcDb) << "Database migration: could not rename" << oldDbName << "to" << newDbName << ":" << error;
        rollBack();
        return false;
    }

    qCInfo(lcDb) << "Journal successfully migrated from" << oldDbName << "to" << newDbName;
    return true;
}

bool SyncJournalDb::registerSqlFunctions(SqlDatabase &db)
{
    if (!db.isOpen())
        return false;
    return sqlite3_create_function(db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
               parentHashSqlFunction, nullptr, nullptr)
        == SQLITE_OK;
}

qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    // ASCII is its own NFC form: most paths skip the round trip through UTF-16.
    if (isAscii(path))
        return qint64(jenkinsHash64(path.constData(), path.size()));
    const QByteArray normalized = QString::fromUtf8(path).normalized(QString::NormalizationForm_C).toUtf8();
    return qint64(jenkinsHash64(normalized.constData(), normalized.size()));
}

// ---------------------------------------------------------------------------------------------
// Opening, transactions, closing

PreparedSqlQuery SyncJournalDb::cachedQuery(PreparedSqlQueryManager::Key key, const QByteArray &sql)
{
    auto query = _queryManager.get(key, sql, _db);
    if (!query)
        qCWarning(lcDb) << "database error:" << query->error();
    return query;
}

bool SyncJournalDb::open()
{
    QMutexLocker locker(&_mutex);
    return checkConnect();
}

bool SyncJournalDb::isOpen()
{
    QMutexLocker locker(&_mutex);
    return _db.isOpen();
}

bool SyncJournalDb::exists()
{
    QMutexLocker locker(&_mutex);
    return !_dbFile.isEmpty() && QFile::exists(_dbFile);
}

void SyncJournalDb::closeConnection()
{
    _db.close();
    _transaction = 0;
    if (_dbFileHandle >= 0) {
        ::close(_dbFileHandle);
        _dbFileHandle = -1;
    }
}

bool SyncJournalDb::dbFileStillThere()
{
    // Every operation asks, so the common answer comes from the open handle: a deleted or
    // replaced file has no links left. A moved folder shows in the path check, made at most
    // once a second.
    struct stat info;
    if (_dbFileHandle >= 0 && ::fstat(_dbFileHandle, &info) == 0 && info.st_nlink == 0)
        return false;
    if (_dbFileHandle < 0 || _pathCheckTimer.hasExpired(1000)) {
        _pathCheckTimer.start();
        return ::stat(_dbFileNative.constData(), &info) == 0;
    }
    return true;
}

bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    commitTransaction();
    qCWarning(lcDb) << "SQL Error" << log << query.error();
    closeConnection();
    ASSERT(false, "journal statement failed");
    return false;
}

bool SyncJournalDb::transactionEndedBySqlite()
{
    // After some errors (a full disk, I/O, a trigger's ROLLBACK) SQLite rolls the whole
    // transaction back by itself; the flag must follow, or no transaction would begin again.
    if (_transaction == 1 && _db.isOpen() && sqlite3_get_autocommit(_db.sqliteDb())) {
        qCWarning(lcDb) << "The journal's transaction was rolled back by SQLite after an error" << _dbFile;
        _transaction = 0;
        return true;
    }
    return false;
}

void SyncJournalDb::startTransaction()
{
    transactionEndedBySqlite();
    if (_transaction == 0) {
        if (!_db.transaction()) {
            qCWarning(lcDb) << "ERROR starting transaction:" << _db.error();
            return;
        }
        _transaction = 1;
    } else {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
    }
}

bool SyncJournalDb::commitTransaction()
{
    if (_transaction == 1) {
        if (!_db.commit()) {
            qCWarning(lcDb) << "ERROR committing to the database:" << _db.error();
            transactionEndedBySqlite();
            return false;
        }
        _transaction = 0;
    } else {
        qCDebug(lcDb) << "No database Transaction to commit";
    }
    return true;
}

void SyncJournalDb::commitInternal(const QString &context, bool startTrans)
{
    qCDebug(lcDb) << "Transaction commit" << context << (startTrans ? "and starting new transaction" : "");
    commitTransaction();
    if (startTrans)
        startTransaction();
}

void SyncJournalDb::commit(const QString &context, bool startTrans)
{
    QMutexLocker locker(&_mutex);
    commitInternal(context, startTrans);
}

void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    QMutexLocker locker(&_mutex);
    if (_transaction == 1)
        commitInternal(context, true);
    else
        startTransaction();
}

bool SyncJournalDb::checkConnect()
{
    if (_db.isOpen()) {
        // The folder may have been wiped underneath us.
        if (!dbFileStillThere()) {
            qCWarning(lcDb) << "Database open, but file" << _dbFile << "does not exist";
            close();
            return false;
        }
        return true;
    }

    if (_dbFile.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFile << "is empty";
        return false;
    }

    if (!_db.openOrCreateReadWrite(_dbFile)) {
        qCWarning(lcDb) << "Error opening the db:" << _db.error();
        return false;
    }

    if (!QFile::exists(_dbFile)) {
        qCWarning(lcDb) << "Database file" << _dbFile << "does not exist";
        // Left open, the connection would pass for a set-up one, without its prepared statements.
        closeConnection();
        return false;
    }
    // A path-only handle: it holds no lock, so closing it cannot drop SQLite's locks.
    _dbFileHandle = ::open(_dbFileNative.constData(), O_PATH | O_CLOEXEC);
    _pathCheckTimer.start();

    // Type ids cached from an earlier file would name other types in a recreated one.
    _checksumTypeCache.clear();
    _transaction = 0;

    const EnvironmentPragmas &env = environmentPragmas();
    SqlQuery pragma1(_db);
    pragma1.prepare("SELECT sqlite_version();");
    if (!pragma1.exec())
        return sqlFail(QStringLiteral("SELECT sqlite_version()"), pragma1);
    pragma1.next();
    qCInfo(lcDb) << "sqlite3 version" << pragma1.stringValue(0);

    pragma1.prepare("PRAGMA locking_mode=" + env.lockingMode + ";");
    if (!pragma1.exec())
        return sqlFail(QStringLiteral("Set PRAGMA locking_mode"), pragma1);
    pragma1.next();
    qCInfo(lcDb) << "sqlite3 locking_mode=" << pragma1.stringValue(0);

    pragma1.prepare("PRAGMA journal_mode=" + _journalMode + ";");
    if (!pragma1.exec())
        return sqlFail(QStringLiteral("Set PRAGMA journal_mode"), pragma1);
    pragma1.next();
    qCInfo(lcDb) << "sqlite3 journal_mode=" << pragma1.stringValue(0);

    if (!env.tempStore.isEmpty()) {
        pragma1.prepare("PRAGMA temp_store = " + env.tempStore + ";");
        if (!pragma1.exec())
            return sqlFail(QStringLiteral("Set PRAGMA temp_store"), pragma1);
        qCInfo(lcDb) << "sqlite3 with temp_store =" << env.tempStore;
    }

    // WAL survives a crash with NORMAL; the rollback journal needs FULL.
    const QByteArray synchronousMode = _journalMode.compare("wal", Qt::CaseInsensitive) == 0 ? "NORMAL" : "FULL";
    pragma1.prepare("PRAGMA synchronous = " + synchronousMode + ";");
    if (!pragma1.exec())
        return sqlFail(QStringLiteral("Set PRAGMA synchronous"), pragma1);
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

    pragma1.prepare("PRAGMA case_sensitive_like = ON;");
    if (!pragma1.exec())
        return sqlFail(QStringLiteral("Set PRAGMA case_sensitivity"), pragma1);
    pragma1.finish();

    if (!registerSqlFunctions(_db))
        qCWarning(lcDb) << "Could not register the journal's SQL functions:" << _db.error();

    startTransaction();

    SqlQuery createQuery(_db);
    for (const TableDefinition &table : kTables) {
        createQuery.prepare(table.statement);
        if (createQuery.exec())
            continue;
        if (std::strcmp(table.name, "metadata") == 0 && _journalMode != "DELETE"
            && createQuery.errorId() == SQLITE_IOERR && _db.extendedErrorCode() == kSqliteIoErrShmMap) {
            qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
            _journalMode = "DELETE";
            commitTransaction();
            createQuery.finish();
            closeConnection();
            return checkConnect();
        }
        return sqlFail(QStringLiteral("Create table ") + QLatin1String(table.name), createQuery);
    }
    createQuery.finish();

    bool forceRemoteDiscovery = false;

    SqlQuery versionQuery("SELECT major, minor, patch FROM version;", _db);
    if (!versionQuery.next().hasRow) {
        forceRemoteDiscovery = true;

        createQuery.prepare("INSERT INTO version VALUES (?1, ?2, ?3, ?4);");
        createQuery.bindValue(1, TOLVARY_VERSION_MAJOR);
        createQuery.bindValue(2, TOLVARY_VERSION_MINOR);
        createQuery.bindValue(3, TOLVARY_VERSION_PATCH);
        createQuery.bindValue(4, quint64(TOLVARY_VERSION_BUILD));
        if (!createQuery.exec())
            return sqlFail(QStringLiteral("Update version"), createQuery);
    } else {
        const int major = versionQuery.intValue(0);
        const int minor = versionQuery.intValue(1);
        const int patch = versionQuery.intValue(2);
        versionQuery.finish();

        if (major == 1 && minor == 8 && (patch == 0 || patch == 1)) {
            qCInfo(lcDb) << "possibleUpgradeFromTessaro_1_8_0_or_1 detected!";
            forceRemoteDiscovery = true;
        }
        if (major == 2 && minor <= 2) {
            qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
            forceRemoteDiscovery = true;
        }

        if (major != TOLVARY_VERSION_MAJOR || minor != TOLVARY_VERSION_MINOR || patch != TOLVARY_VERSION_PATCH) {
            createQuery.prepare("UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 "
                                "WHERE major=?5 AND minor=?6 AND patch=?7;");
            createQuery.bindValue(1, TOLVARY_VERSION_MAJOR);
            createQuery.bindValue(2, TOLVARY_VERSION_MINOR);
            createQuery.bindValue(3, TOLVARY_VERSION_PATCH);
            createQuery.bindValue(4, quint64(TOLVARY_VERSION_BUILD));
            createQuery.bindValue(5, major);
            createQuery.bindValue(6, minor);
            createQuery.bindValue(7, patch);
            if (!createQuery.exec())
                return sqlFail(QStringLiteral("Update version"), createQuery);

            if (major < 3 || (major == 3 && minor <= 16)) {
                if (!ensureCorrectEncryptionStatus())
                    qCWarning(lcDb) << "Failed to update the encryption status";
            }
        }
    }
    versionQuery.finish();
    createQuery.finish();

    commitInternal(QStringLiteral("checkConnect"));

    const bool rc = updateDatabaseStructure();
    if (!rc)
        qCWarning(lcDb) << "Failed to update the database structure!";
    // A failed upgrade step may have closed the connection; what follows needs it.
    if (!_db.isOpen())
        return false;

    if (forceRemoteDiscovery)
        forceRemoteDiscoveryNextSyncLocked();

    const auto deleteDownloadInfo = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery,
        QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"), _db);
    if (!deleteDownloadInfo) {
        qCWarning(lcDb) << "database error:" << deleteDownloadInfo->error();
        return sqlFail(QStringLiteral("prepare _deleteDownloadInfoQuery"), *deleteDownloadInfo);
    }

    const auto deleteUploadInfoQuery = _queryManager.get(
        PreparedSqlQueryManager::DeleteUploadInfoQuery, QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"), _db);
    if (!deleteUploadInfoQuery) {
        qCWarning(lcDb) << "database error:" << deleteUploadInfoQuery->error();
        return sqlFail(QStringLiteral("prepare _deleteUploadInfoQuery"), *deleteUploadInfoQuery);
    }

    QByteArray sql("SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, "
                   "renameTarget, errorCategory, requestId FROM blacklist WHERE path=?1");
    if (Utility::fsCasePreserving())
        sql += QByteArrayLiteral(" COLLATE NOCASE");
    const auto getErrorBlacklistQuery = _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery, sql, _db);
    if (!getErrorBlacklistQuery) {
        qCWarning(lcDb) << "database error:" << getErrorBlacklistQuery->error();
        return sqlFail(QStringLiteral("prepare _getErrorBlacklistQuery"), *getErrorBlacklistQuery);
    }

    commitInternal(QStringLiteral("checkConnect End"), false);

    _metadataTableIsEmpty = getFileRecordCount() == 0;

    FileSystem::setFileHidden(databaseFilePath(), true);
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        FileSystem::setFileHidden(databaseFilePath() + QLatin1String(suffix), true);

    return rc;
}

void SyncJournalDb::close()
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Closing DB" << _dbFile;

    commitTransaction();
    closeConnection();
    _etagStorageFilter.clear();
    _metadataTableIsEmpty = false;
}

int SyncJournalDb::getFileRecordCount()
{
    QMutexLocker locker(&_mutex);
    if (!_db.isOpen())
        return -1;

    SqlQuery query(_db);
    query.prepare("SELECT COUNT(*) FROM metadata");
    if (!query.exec())
        return -1;
    if (query.next().hasRow)
        return query.intValue(0);
    return -1;
}

void SyncJournalDb::clearEtagStorageFilter()
{
    // setFileRecord reads the filter under the lock, so it is changed under it too.
    QMutexLocker locker(&_mutex);
    _etagStorageFilter.clear();
}

void SyncJournalDb::forceRemoteDiscoveryNextSyncLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    SqlQuery deleteRemoteFolderEtagsQuery(_db);
    deleteRemoteFolderEtagsQuery.prepare("UPDATE metadata SET md5='_invalid_' WHERE type=2;");
    if (!deleteRemoteFolderEtagsQuery.exec())
        sqlFail(QStringLiteral("forceRemoteDiscoveryNextSyncLocked"), deleteRemoteFolderEtagsQuery);
}

void SyncJournalDb::walCheckpoint()
{
    // The connection has no lock of its own: this one is its only guard.
    QMutexLocker locker(&_mutex);
    if (!_db.isOpen())
        return;
    QElapsedTimer timer;
    timer.start();
    SqlQuery pragma1(_db);
    pragma1.prepare("PRAGMA wal_checkpoint(FULL);");
    // PRAGMA statements run when stepped.
    if (pragma1.exec() && pragma1.next().ok)
        qCDebug(lcDb) << "took" << timer.elapsed() << "msec";
}

bool SyncJournalDb::ensureCorrectEncryptionStatus()
{
    qCInfo(lcDb) << "migration: ensure proper encryption status in database";
    const auto query = cachedQuery(PreparedSqlQueryManager::FolderUpdateInvalidEncryptionStatus,
        QByteArrayLiteral("UPDATE metadata AS invalidItem SET isE2eEncrypted = 4 WHERE invalidItem.isE2eEncrypted = 0 "
                          "AND (invalidItem.type = 0 OR invalidItem.type = 2) AND EXISTS ( SELECT * FROM metadata "
                          "parentFolder WHERE parent_hash(invalidItem.path) = parentFolder.phash AND "
                          "parentFolder.isE2eEncrypted <> 0)"));
    if (!query)
        return false;
    if (!execLogged(*query))
        return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Schema upgrades

QByteArrayList SyncJournalDb::tableColumns(const QByteArray &table)
{
    QByteArrayList columns;
    if (!checkConnect())
        return columns;
    SqlQuery query("PRAGMA table_info('" + table + "');", _db);
    if (!query.exec())
        return columns;
    while (query.next().hasRow)
        columns.append(query.baValue(1));
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

bool SyncJournalDb::hasDefaultValue(const QString &columnName)
{
    SqlQuery query(_db);
    query.prepare(QStringLiteral("SELECT dflt_value FROM pragma_table_info('metadata') WHERE name = '%1';")
                      .arg(columnName)
                      .toUtf8());
    if (!query.exec())
        return sqlFail(QStringLiteral("check default value for: %1").arg(columnName), query);
    const auto next = query.next();
    if (next.hasRow)
        return !query.nullValue(0);
    qCWarning(lcDb) << "database error:" << query.error();
    return false;
}

bool SyncJournalDb::removeColumn(const QString &columnName)
{
    SqlQuery query(_db);
    query.prepare(QStringLiteral("ALTER TABLE metadata DROP COLUMN %1;").arg(columnName).toUtf8());
    if (!query.exec())
        return sqlFail(QStringLiteral("update metadata structure: drop %1 column").arg(columnName), query);
    commitInternal(QStringLiteral("update database structure: drop %1 column").arg(columnName));
    return true;
}

bool SyncJournalDb::addMetadataColumn(const QByteArrayList &columns, const QByteArray &name, const QByteArray &type,
    bool withIndex, const QByteArray &extra)
{
    if (columns.contains(name))
        return true;

    bool ok = true;
    SqlQuery query(_db);
    QByteArray statement = "ALTER TABLE metadata ADD COLUMN " + name + ' ' + type;
    if (!extra.isEmpty())
        statement += ' ' + extra;
    query.prepare(statement + ';');
    if (!query.exec()) {
        sqlFail(QStringLiteral("updateMetadataTableStructure: add %1 column").arg(QString::fromLatin1(name)), query);
        ok = false;
    }
    if (withIndex) {
        query.prepare("CREATE INDEX metadata_" + name + " ON metadata(" + name + ");");
        if (!query.exec()) {
            sqlFail(
                QStringLiteral("updateMetadataTableStructure: create index %1").arg(QString::fromLatin1(name)), query);
            ok = false;
        }
    }
    commitInternal(QStringLiteral("update database structure: add %1 column").arg(QString::fromLatin1(name)));
    return ok;
}

bool SyncJournalDb::updateDatabaseStructure()
{
    if (!updateMetadataTableStructure())
        return false;
    return updateErrorBlacklistTableStructure();
}

bool SyncJournalDb::updateMetadataTableStructure()
{
    QByteArrayList columns = tableColumns("metadata");
    bool re = true;

    // A missing table or a broken connection: nothing to upgrade against.
    if (columns.isEmpty())
        return false;

    const auto runIndex = [this, &re](const char *statement, const char *failLabel, const char *commitLabel) {
        SqlQuery query(_db);
        query.prepare(statement);
        if (!query.exec()) {
            sqlFail(QString::fromLatin1(failLabel), query);
            re = false;
        }
        if (commitLabel)
            commitInternal(QString::fromLatin1(commitLabel));
    };

    re &= addMetadataColumn(columns, "fileid", "VARCHAR(128)", true);
    re &= addMetadataColumn(columns, "remotePerm", "VARCHAR(128)", false);
    re &= addMetadataColumn(columns, "filesize", "BIGINT", false);

    runIndex("CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);",
        "updateMetadataTableStructure: create index inode", "update database structure: add inode index");
    runIndex("CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);",
        "updateMetadataTableStructure: create index path", "update database structure: add path index");
    runIndex("CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));",
        "updateMetadataTableStructure: create index parent", "update database structure: add parent index");

    re &= addMetadataColumn(columns, "ignoredChildrenRemote", "INT", false);
    re &= addMetadataColumn(columns, "contentChecksum", "TEXT", false);
    re &= addMetadataColumn(columns, "contentChecksumTypeId", "INTEGER", false);
    re &= addMetadataColumn(columns, "e2eMangledName", "TEXT", false);
    re &= addMetadataColumn(columns, "isE2eEncrypted", "INTEGER", false);
    re &= addMetadataColumn(columns, "e2eCertificateFingerprint", "TEXT", false);
    re &= addMetadataColumn(columns, "isShared", "INTEGER", false);
    re &= addMetadataColumn(columns, "lastShareStateFetchedTimestmap", "INTEGER", false);
    re &= addMetadataColumn(columns, "sharedByMe", "INTEGER", false);

    const QByteArrayList uploadInfoColumns = tableColumns("uploadinfo");
    if (uploadInfoColumns.isEmpty())
        return false;
    if (!uploadInfoColumns.contains("contentChecksum")) {
        SqlQuery query(_db);
        query.prepare("ALTER TABLE uploadinfo ADD COLUMN contentChecksum TEXT;");
        if (!query.exec()) {
            sqlFail(QStringLiteral("updateMetadataTableStructure: add contentChecksum column"), query);
            re = false;
        }
        commitInternal(QStringLiteral("update database structure: add contentChecksum col for uploadinfo"));
    }

    const QByteArrayList conflictsColumns = tableColumns("conflicts");
    if (conflictsColumns.isEmpty())
        return false;
    if (!conflictsColumns.contains("basePath")) {
        SqlQuery query(_db);
        query.prepare("ALTER TABLE conflicts ADD COLUMN basePath TEXT;");
        if (!query.exec()) {
            sqlFail(QStringLiteral("updateMetadataTableStructure: add basePath column"), query);
            re = false;
        }
    }

    runIndex("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);",
        "updateMetadataTableStructure: create index e2eMangledName", nullptr);
    runIndex("CREATE INDEX IF NOT EXISTS metadata_e2e_status ON metadata (path, phash, type, isE2eEncrypted)",
        "updateMetadataTableStructure: create index metadata_e2e_status",
        "update database structure: add e2eMangledName index");

    re &= addMetadataColumn(columns, "lock", "INTEGER", false);
    re &= addMetadataColumn(columns, "lockType", "INTEGER", false);
    re &= addMetadataColumn(columns, "lockOwnerDisplayName", "TEXT", false);
    re &= addMetadataColumn(columns, "lockOwnerId", "TEXT", false);
    re &= addMetadataColumn(columns, "lockOwnerEditor", "TEXT", false);
    re &= addMetadataColumn(columns, "lockTime", "INTEGER", false);
    re &= addMetadataColumn(columns, "lockTimeout", "INTEGER", false);
    re &= addMetadataColumn(columns, "lockToken", "TEXT", false);

    {
        SqlQuery query(_db);
        query.prepare("CREATE INDEX IF NOT EXISTS caseconflicts_basePath ON caseconflicts(basePath);");
        if (!query.exec()) {
            sqlFail(QStringLiteral("caseconflictsTableStructure: create index basePath"), query);
            return false;
        }
        commitInternal(QStringLiteral("update database structure: add basePath index"));
    }

    re &= addMetadataColumn(columns, "isLivePhoto", "INTEGER", false);
    re &= addMetadataColumn(columns, "livePhotoFile", "TEXT", false);

    // Quota columns once existed without a default; their values are not worth keeping.
    bool lastDropSucceeded = false;
    bool dropAttempted = false;
    for (const char *quotaColumn : {"quotaBytesUsed", "quotaBytesAvailable"}) {
        const QString name = QString::fromLatin1(quotaColumn);
        if (columns.contains(quotaColumn) && !hasDefaultValue(name)) {
            dropAttempted = true;
            lastDropSucceeded = removeColumn(name);
            if (!lastDropSucceeded)
                re = false;
        }
    }
    if (dropAttempted && lastDropSucceeded)
        columns = tableColumns("metadata");
    re &= addMetadataColumn(columns, "quotaBytesUsed", "BIGINT", false, "DEFAULT -1 NOT NULL");
    re &= addMetadataColumn(columns, "quotaBytesAvailable", "BIGINT", false, "DEFAULT -1 NOT NULL");

    return re;
}

bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    const QByteArrayList columns = tableColumns("blacklist");
    bool re = true;

    if (columns.isEmpty())
        return false;

    const auto alter = [this, &re](const char *statement, const char *failLabel) {
        SqlQuery query(_db);
        query.prepare(statement);
        if (!query.exec()) {
            sqlFail(QString::fromLatin1(failLabel), query);
            re = false;
        }
    };

    // Each column on its own: a table with lastTryTime but without ignoreDuration would make
    // the blacklist lookup, and with it every open, fail.
    if (!columns.contains("lastTryTime") || !columns.contains("ignoreDuration")) {
        if (!columns.contains("lastTryTime"))
            alter("ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);",
                "updateBlacklistTableStructure: Add lastTryTime fileid");
        if (!columns.contains("ignoreDuration"))
            alter("ALTER TABLE blacklist ADD COLUMN ignoreDuration INTEGER(8);",
                "updateBlacklistTableStructure: Add ignoreDuration fileid");
        commitInternal(QStringLiteral("update database structure: add lastTryTime, ignoreDuration cols"));
    }
    if (!columns.contains("renameTarget")) {
        alter("ALTER TABLE blacklist ADD COLUMN renameTarget VARCHAR(4096);",
            "updateBlacklistTableStructure: Add renameTarget");
        commitInternal(QStringLiteral("update database structure: add renameTarget col"));
    }
    if (!columns.contains("errorCategory")) {
        alter("ALTER TABLE blacklist ADD COLUMN errorCategory INTEGER(8);",
            "updateBlacklistTableStructure: Add errorCategory");
        commitInternal(QStringLiteral("update database structure: add errorCategory col"));
    }
    if (!columns.contains("requestId")) {
        alter(
            "ALTER TABLE blacklist ADD COLUMN requestId VARCHAR(36);", "updateBlacklistTableStructure: Add requestId");
        commitInternal(QStringLiteral("update database structure: add requestId col"));
    }

    alter("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
        "updateErrorBlacklistTableStructure: create index blacklit");

    return re;
}

// ---------------------------------------------------------------------------------------------
// File records

Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    QMutexLocker locker(&_mutex);
    SyncJournalFileRecord record = _record;

    if (record._modtime <= 0)
        qCCritical(lcDb) << "invalid modification time" << record.path() << record._modtime;

    if (!_etagStorageFilter.isEmpty()) {
        // The scheduled directory and its ancestors keep their marker through this run.
        const QByteArray prefix = record._path + '/';
        for (const QByteArray &it : std::as_const(_etagStorageFilter)) {
            if (it.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << it;
                record._etag = "_invalid_";
                break;
            }
        }
    }

    qCInfo(lcDb) << "Updating file record for path:" << record.path() << "inode:" << record._inode
                 << "modtime:" << record._modtime << "type:" << record._type << "etag:" << record._etag
                 << "fileId:" << record._fileId << "remotePerm:" << record._remotePerm.toString()
                 << "fileSize:" << record._fileSize << "checksum:" << record._checksumHeader
                 << "e2eMangledName:" << record.e2eMangledName() << "isE2eEncrypted:" << record.isE2eEncrypted()
                 << "lock:" << (record._lockInfo._locked ? "true" : "false")
                 << "lock owner type:" << record._lockInfo._lockOwnerType
                 << "lock owner:" << record._lockInfo._lockOwnerDisplayName
                 << "lock owner id:" << record._lockInfo._lockOwnerId
                 << "lock editor:" << record._lockInfo._lockEditorApp << "sharedByMe:" << record._sharedByMe
                 << "isShared:" << record._isShared
                 << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp << "isLivePhoto"
                 << record._isLivePhoto << "livePhotoFile" << record._livePhotoFile
                 << "folderQuota - bytesUsed:" << record._folderQuota.bytesUsed
                 << "bytesAvailable:" << record._folderQuota.bytesAvailable;

    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    QByteArray checksumType;
    QByteArray checksum;
    parseChecksumHeader(record._checksumHeader, &checksumType, &checksum);
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    // Another spelling of the same name (or any path with the same key) keeps its row: the
    // conflict clause only replaces a row that holds this very path.
    const auto query = cachedQuery(PreparedSqlQueryManager::SetFileRecordQuery,
        QByteArrayLiteral(
            "INSERT INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
            "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
            "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, "
            "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, "
            "sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable) "
            "VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
            "?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34) "
            "ON CONFLICT(phash) DO UPDATE SET pathlen=excluded.pathlen, inode=excluded.inode, uid=excluded.uid, "
            "gid=excluded.gid, mode=excluded.mode, modtime=excluded.modtime, type=excluded.type, md5=excluded.md5, "
            "fileid=excluded.fileid, remotePerm=excluded.remotePerm, filesize=excluded.filesize, "
            "ignoredChildrenRemote=excluded.ignoredChildrenRemote, contentChecksum=excluded.contentChecksum, "
            "contentChecksumTypeId=excluded.contentChecksumTypeId, e2eMangledName=excluded.e2eMangledName, "
            "isE2eEncrypted=excluded.isE2eEncrypted, e2eCertificateFingerprint=excluded.e2eCertificateFingerprint, "
            "lock=excluded.lock, lockType=excluded.lockType, lockOwnerDisplayName=excluded.lockOwnerDisplayName, "
            "lockOwnerId=excluded.lockOwnerId, lockOwnerEditor=excluded.lockOwnerEditor, lockTime=excluded.lockTime, "
            "lockTimeout=excluded.lockTimeout, lockToken=excluded.lockToken, isShared=excluded.isShared, "
            "lastShareStateFetchedTimestmap=excluded.lastShareStateFetchedTimestmap, sharedByMe=excluded.sharedByMe, "
            "isLivePhoto=excluded.isLivePhoto, livePhotoFile=excluded.livePhotoFile, "
            "quotaBytesUsed=excluded.quotaBytesUsed, quotaBytesAvailable=excluded.quotaBytesAvailable "
            "WHERE metadata.path == excluded.path;"));
    if (!query)
        return query->error();

    query->bindValue(1, phash);
    query->bindValue(2, int(record._path.size()));
    query->bindValue(3, record._path);
    query->bindValue(4, record._inode);
    query->bindValue(5, 0);
    query->bindValue(6, 0);
    query->bindValue(7, 0);
    query->bindValue(8, record._modtime);
    query->bindValue(9, int(record._type));
    query->bindValue(10, record._etag);
    query->bindValue(11, record._fileId);
    query->bindValue(12, record._remotePerm.toDbValue());
    query->bindValue(13, record._fileSize);
    query->bindValue(14, record._serverHasIgnoredFiles ? 1 : 0);
    query->bindValue(15, checksum);
    query->bindValue(16, contentChecksumTypeId);
    query->bindValue(17, record._e2eMangledName);
    query->bindValue(18, int(record._e2eEncryptionStatus));
    query->bindValue(19, QByteArray());
    query->bindValue(20, record._lockInfo._locked ? 1 : 0);
    query->bindValue(21, record._lockInfo._lockOwnerType);
    query->bindValue(22, record._lockInfo._lockOwnerDisplayName);
    query->bindValue(23, record._lockInfo._lockOwnerId);
    query->bindValue(24, record._lockInfo._lockEditorApp);
    query->bindValue(25, record._lockInfo._lockTime);
    query->bindValue(26, record._lockInfo._lockTimeout);
    query->bindValue(27, record._lockInfo._lockToken);
    query->bindValue(28, record._isShared);
    query->bindValue(29, record._lastShareStateFetchedTimestamp);
    query->bindValue(30, record._sharedByMe);
    query->bindValue(31, record._isLivePhoto);
    query->bindValue(32, record._livePhotoFile);
    query->bindValue(33, record._folderQuota.bytesUsed);
    query->bindValue(34, record._folderQuota.bytesAvailable);

    if (!execLogged(*query))
        return query->error();

    if (query->numRowsAffected() == 0) {
        // The key is held by a row of another path.
        SqlQuery holder("SELECT path FROM metadata WHERE phash=?1", _db);
        holder.bindValue(1, phash);
        const QByteArray other = holder.next().hasRow ? holder.baValue(0) : QByteArray();
        qCWarning(lcDb) << "Not recording" << record.path() << ": its journal key is held by"
                        << QString::fromUtf8(other);
        return tr("Cannot record \"%1\" in the sync journal: \"%2\" is recorded under the same key, "
                  "its name differs only in Unicode normalization.")
            .arg(record.path(), QString::fromUtf8(other));
    }

    _metadataTableIsEmpty = false;
    return {};
}

bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    // Reset the output so an unsuccessful lookup leaves an invalid record.
    rec->_path.clear();
    Q_ASSERT(!rec->isValid());

    if (_metadataTableIsEmpty)
        return true; // no error, yet nothing found

    if (!checkConnect())
        return false;

    if (filename.isEmpty())
        return true;

    static const QByteArray sql = fileRecordQuery("WHERE phash=?1");
    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQuery, sql);
    if (!query)
        return false;

    query->bindValue(1, getPHash(filename));

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        close();
        return false;
    }

    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "No journal entry found for" << filename << "Error:" << query->error();
        close();
        return false;
    }
    if (next.hasRow) {
        fillFileRecordFromGetQuery(*rec, *query);
        // The key is shared by every spelling of the name: only the stored path itself answers.
        if (rec->_path != filename) {
            qCDebug(lcDb) << "Journal key of" << filename << "is held by" << rec->_path;
            *rec = SyncJournalFileRecord();
        }
    }
    return true;
}

bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();
    Q_ASSERT(!rec->isValid());

    if (_metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    if (mangledName.isEmpty())
        return true;

    static const QByteArray sql = fileRecordQuery("WHERE e2eMangledName=?1");
    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQueryByMangledName, sql);
    if (!query)
        return false;

    query->bindValue(1, mangledName);

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        close();
        return false;
    }

    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "No journal entry found for mangled name" << mangledName << "Error: " << query->error();
        close();
        return false;
    }
    if (next.hasRow)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();
    Q_ASSERT(!rec->isValid());

    if (!inode || _metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    static const QByteArray sql = fileRecordQuery("WHERE inode=?1");
    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQueryByInode, sql);
    if (!query)
        return false;

    query->bindValue(1, inode);

    if (!execLogged(*query))
        return false;

    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    if (next.hasRow)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // Only the row of this very path goes, not one of another spelling with the same key.
    const QByteArray path = filename.toUtf8();
    {
        const auto query = cachedQuery(PreparedSqlQueryManager::DeleteFileRecordPhash,
            QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1 AND path=?2"));
        if (!query)
            return false;
        query->bindValue(1, getPHash(path));
        query->bindValue(2, path);
        if (!execLogged(*query))
            return false;
    }

    if (recursively) {
        const auto query = cachedQuery(PreparedSqlQueryManager::DeleteFileRecordRecursively,
            QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"));
        if (!query)
            return false;
        query->bindValue(1, path);
        if (!execLogged(*query))
            return false;
    }
    return true;
}

bool SyncJournalDb::updateFileRecordChecksum(
    const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;

    const QByteArray path = filename.toUtf8();
    const qint64 phash = getPHash(path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const int checksumTypeId = mapChecksumType(contentChecksumType);

    const auto query = cachedQuery(PreparedSqlQueryManager::SetFileRecordChecksumQuery,
        QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 "
                          "WHERE phash == ?1 AND path == ?4;"));
    if (!query)
        return false;

    query->bindValue(1, phash);
    query->bindValue(2, contentChecksum);
    query->bindValue(3, checksumTypeId);
    query->bindValue(4, path);

    if (!execLogged(*query))
        return false;
    return true;
}

bool SyncJournalDb::updateLocalMetadata(
    const QString &filename, qint64 modtime, qint64 size, quint64 inode, const SyncJournalFileLockInfo &lockInfo)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode;

    const QByteArray path = filename.toUtf8();
    const qint64 phash = getPHash(path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::SetFileRecordLocalMetadataQuery,
        QByteArrayLiteral("UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, "
                          "lockOwnerDisplayName=?7, lockOwnerId=?8, lockOwnerEditor = ?9, lockTime=?10, "
                          "lockTimeout=?11, lockToken=?12 WHERE phash == ?1 AND path == ?13;"));
    if (!query)
        return false;

    query->bindValue(1, phash);
    query->bindValue(2, inode);
    query->bindValue(3, modtime);
    query->bindValue(4, size);
    query->bindValue(5, lockInfo._locked ? 1 : 0);
    query->bindValue(6, lockInfo._lockOwnerType);
    query->bindValue(7, lockInfo._lockOwnerDisplayName);
    query->bindValue(8, lockInfo._lockOwnerId);
    query->bindValue(9, lockInfo._lockEditorApp);
    query->bindValue(10, lockInfo._lockTime);
    query->bindValue(11, lockInfo._lockTimeout);
    query->bindValue(12, lockInfo._lockToken);
    query->bindValue(13, path);

    if (!execLogged(*query))
        return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Checksum types, key-value store, encrypted-folder locks

int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty())
        return 0;

    const auto it = _checksumTypeCache.constFind(checksumType);
    if (it != _checksumTypeCache.constEnd())
        return *it;

    {
        const auto query = cachedQuery(PreparedSqlQueryManager::InsertChecksumTypeQuery,
            QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"));
        if (!query)
            return 0;
        query->bindValue(1, checksumType);
        if (!execLogged(*query))
            return 0;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::GetChecksumTypeIdQuery,
        QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"));
    if (!query)
        return 0;
    query->bindValue(1, checksumType);
    if (!execLogged(*query))
        return 0;
    if (!query->next().hasRow) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = query->intValue(0);
    _checksumTypeCache[checksumType] = id;
    return id;
}

QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    const auto query = cachedQuery(
        PreparedSqlQueryManager::GetChecksumTypeQuery, QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"));
    if (!query)
        return {};
    query->bindValue(1, checksumTypeId);
    if (!execLogged(*query))
        return {};
    if (!query->next().hasRow) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return {};
    }
    return query->baValue(0);
}

void SyncJournalDb::keyValueStoreSet(const QString &key, QVariant value)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = cachedQuery(PreparedSqlQueryManager::SetKeyValueStoreQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);"));
    if (!query)
        return;
    query->bindValue(1, key);
    query->bindValue(2, value);
    execLogged(*query);
}

qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return defaultValue;

    const auto query = cachedQuery(PreparedSqlQueryManager::GetKeyValueStoreQuery,
        QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"));
    if (!query)
        return defaultValue;
    query->bindValue(1, key);
    if (!execLogged(*query))
        return defaultValue;
    const auto next = query->next();
    if (!next.ok || !next.hasRow) {
        qCWarning(lcDb) << "database error:" << query->error();
        return defaultValue;
    }
    return query->int64Value(0);
}

void SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = cachedQuery(PreparedSqlQueryManager::DeleteKeyValueStoreQuery,
        QByteArrayLiteral("DELETE FROM key_value_store WHERE key=?1;"));
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        qCWarning(lcDb) << "Failed to initOrReset _deleteKeyValueStoreQuery";
        return;
    }
    query->bindValue(1, key);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        qCWarning(lcDb) << "Failed to exec _deleteKeyValueStoreQuery for key" << key;
    }
}

void SyncJournalDb::setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = cachedQuery(PreparedSqlQueryManager::SetE2EeLockedFolderQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO e2EeLockedFolders (folderId, token) VALUES (?1, ?2);"));
    if (!query)
        return;
    query->bindValue(1, folderId);
    query->bindValue(2, folderToken);
    execLogged(*query);
}

QByteArray SyncJournalDb::e2EeLockedFolder(const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    const auto query = cachedQuery(PreparedSqlQueryManager::GetE2EeLockedFolderQuery,
        QByteArrayLiteral("SELECT token FROM e2EeLockedFolders WHERE folderId=?1;"));
    if (!query)
        return {};
    query->bindValue(1, folderId);
    if (!execLogged(*query))
        return {};
    if (!query->next().hasRow)
        return {};
    return query->baValue(0);
}

QList<QPair<QByteArray, QByteArray>> SyncJournalDb::e2EeLockedFolders()
{
    QMutexLocker locker(&_mutex);
    QList<QPair<QByteArray, QByteArray>> folders;
    if (!checkConnect())
        return folders;

    const auto query = cachedQuery(
        PreparedSqlQueryManager::GetE2EeLockedFoldersQuery, QByteArrayLiteral("SELECT * FROM e2EeLockedFolders"));
    if (!query)
        return folders;
    if (!execLogged(*query))
        return folders;
    while (query->next().hasRow)
        folders.append({query->baValue(0), query->baValue(1)});
    return folders;
}

void SyncJournalDb::deleteE2EeLockedFolder(const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = cachedQuery(PreparedSqlQueryManager::DeleteE2EeLockedFolderQuery,
        QByteArrayLiteral("DELETE FROM e2EeLockedFolders WHERE folderId=?1;"));
    if (!query)
        return;
    query->bindValue(1, folderId);
    execLogged(*query);
}

// ---------------------------------------------------------------------------------------------
// Hydration state and pin states

Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &filename)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    const auto query = cachedQuery(PreparedSqlQueryManager::CountDehydratedFilesQuery,
        QByteArrayLiteral("SELECT DISTINCT type FROM metadata WHERE ((path == ?1 OR (path > (?1||'/') AND path < "
                          "(?1||'0'))) OR ?1 == '');"));
    if (!query)
        return {};
    query->bindValue(1, filename);
    if (!execLogged(*query))
        return {};

    HasHydratedDehydrated result;
    for (;;) {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query->error();
            return {};
        }
        if (!next.hasRow)
            break;
        switch (query->intValue(0)) {
        case ItemTypeFile:
        case ItemTypeVirtualFileDehydration:
            result.hasHydrated = true;
            break;
        case ItemTypeVirtualFile:
        case ItemTypeVirtualFileDownload:
            result.hasDehydrated = true;
            break;
        default:
            break;
        }
    }
    return result;
}

namespace {
    // A stored state this client does not know (a newer client's, or damage) counts as none.
    PinState pinStateFromDb(const SqlQuery &query, int column)
    {
        const int value = query.intValue(column);
        if (value < int(PinState::Inherited) || value > int(PinState::Excluded)) {
            qCWarning(lcDb) << "Ignoring unknown pin state" << value;
            return PinState::Inherited;
        }
        return static_cast<PinState>(value);
    }
} // namespace

Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    const auto query = _db->cachedQuery(PreparedSqlQueryManager::GetRawPinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;"));
    if (!query)
        return {};
    query->bindValue(1, path);
    if (!execLogged(*query))
        return {};

    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return {};
    }
    // Not stored: no state of its own.
    if (!next.hasRow)
        return PinState::Inherited;
    return pinStateFromDb(*query, 0);
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    const auto query = _db->cachedQuery(PreparedSqlQueryManager::GetEffectivePinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) "
                          "OR path == '') AND pinState is not null AND pinState != 0 ORDER BY length(path) DESC "
                          "LIMIT 1;"));
    if (!query)
        return {};
    query->bindValue(1, path);
    if (!execLogged(*query))
        return {};

    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return {};
    }
    // Nothing explicit anywhere up the chain: the default.
    if (!next.hasRow)
        return PinState::AlwaysLocal;
    return pinStateFromDb(*query, 0);
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    // Two locked steps: another thread may change the table between them.
    const auto basePin = effectiveForPath(path);
    if (!basePin)
        return {};

    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    const auto query = _db->cachedQuery(PreparedSqlQueryManager::GetSubPinsQuery,
        QByteArrayLiteral("SELECT DISTINCT pinState FROM flags WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == "
                          "'') AND pinState is not null and pinState != 0;"));
    if (!query)
        return {};
    query->bindValue(1, path);
    if (!execLogged(*query))
        return {};

    for (;;) {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query->error();
            return {};
        }
        if (!next.hasRow)
            break;
        if (pinStateFromDb(*query, 0) != *basePin)
            return PinState::Inherited;
    }
    return *basePin;
}

void SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return;

    const auto query = _db->cachedQuery(PreparedSqlQueryManager::SetPinStateQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);"));
    if (!query)
        return;
    query->bindValue(1, path);
    query->bindValue(2, int(state));
    execLogged(*query);
}

void SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return;

    const auto query = _db->cachedQuery(PreparedSqlQueryManager::WipePinStateQuery,
        QByteArrayLiteral("DELETE FROM flags WHERE  ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == "
                          "'');"));
    if (!query)
        return;
    query->bindValue(1, path);
    execLogged(*query);
}

Optional<QVector<QPair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    SqlQuery query("SELECT path, pinState FROM flags;", _db->_db);
    if (!query.exec()) {
        qCWarning(lcDb) << "SQL Error"
                        << "PinStateInterface::rawList" << query.error();
        _db->close();
        ASSERT(false, "listing the pin states failed");
        return {};
    }

    QVector<QPair<QByteArray, PinState>> result;
    for (;;) {
        const auto next = query.next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query.error();
            return {};
        }
        if (!next.hasRow)
            break;
        result.append({query.baValue(0), pinStateFromDb(query, 1)});
    }
    return result;
}

void SyncJournalDb::deleteStaleFlagsEntries()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    SqlQuery delQuery("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);", _db);
    if (!delQuery.exec())
        sqlFail(QStringLiteral("deleteStaleFlagsEntries"), delQuery);
}

// ---------------------------------------------------------------------------------------------
// Record queries

bool SyncJournalDb::runRecordQuery(PreparedSqlQuery &query, const RowCallback &rowCallback)
{
    if (!execLogged(*query))
        return false;
    for (;;) {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query->error();
            return false;
        }
        if (!next.hasRow)
            return true;
        SyncJournalFileRecord rec;
        fillFileRecordFromGetQuery(rec, *query);
        rowCallback(rec);
    }
}

bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (fileId.isEmpty() || _metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    static const QByteArray sql = fileRecordQuery("WHERE fileid=?1");
    auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQueryByFileId, sql);
    if (!query)
        return false;
    query->bindValue(1, fileId);
    return runRecordQuery(query, rowCallback);
}

bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    // A "/" after every path puts a directory right before its contents, ahead of names that
    // merely begin like it ("a-b", "a.txt").
    if (path.isEmpty()) {
        static const QByteArray sql = fileRecordQuery("ORDER BY path||'/' ASC");
        auto query = cachedQuery(PreparedSqlQueryManager::GetAllFilesQuery, sql);
        if (!query)
            return false;
        return runRecordQuery(query, rowCallback);
    }

    static const QByteArray sql = fileRecordQuery("WHERE (path > (?1||'/') AND path < (?1||'0')) OR "
                                                  "(e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0')) "
                                                  "ORDER BY path||'/' ASC");
    auto query = cachedQuery(PreparedSqlQueryManager::GetFilesBelowPathQuery, sql);
    if (!query)
        return false;
    query->bindValue(1, path);
    return runRecordQuery(query, rowCallback);
}

bool SyncJournalDb::listFilesInPath(const QByteArray &path, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    static const QByteArray sql = fileRecordQuery("WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC");
    auto query = cachedQuery(PreparedSqlQueryManager::ListFilesInPathQuery, sql);
    if (!query)
        return false;
    // The index holds the hash of the stored parent bytes, so the directory's own bytes are
    // hashed the same way: a name in another Unicode form finds its own children.
    query->bindValue(1, qint64(jenkinsHash64(path.constData(), path.size())));

    return runRecordQuery(query, [&](const SyncJournalFileRecord &rec) {
        const bool child = rec._path.startsWith(path) && (path.isEmpty() || rec._path.at(path.size()) == '/')
            && rec._path.indexOf('/', path.size() + 1) < 0;
        if (!child) {
            qCWarning(lcDb) << "hash collision" << path << rec.path();
            return;
        }
        rowCallback(rec);
    });
}

bool SyncJournalDb::listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    static const QByteArray sql
        = fileRecordQuery("WHERE type == 2 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2 ORDER BY path||'/' ASC");
    auto query = cachedQuery(PreparedSqlQueryManager::ListAllTopLevelE2eeFoldersStatusLessThanQuery, sql);
    if (!query)
        return false;
    query->bindValue(1, int(EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted));
    query->bindValue(2, status);
    return runRecordQuery(query, rowCallback);
}

bool SyncJournalDb::hasFileIds(const QList<qint64> &fileIds)
{
    if (fileIds.isEmpty())
        return false;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;

    const auto query = cachedQuery(PreparedSqlQueryManager::HasFileIdQuery,
        // The ids become a lookup table once, so each record's id is converted and looked up
        // once, instead of the list being read again for every record.
        QByteArrayLiteral("SELECT 1 FROM metadata WHERE CAST(fileid AS INTEGER) IN (SELECT CAST(value AS INTEGER) "
                          "FROM json_each(?1)) LIMIT 1;"));
    if (!query)
        return false;

    QJsonArray ids;
    for (const qint64 id : fileIds)
        ids.append(QString::number(id));
    query->bindValue(1, QJsonDocument(ids).toJson(QJsonDocument::Compact));

    if (!query->exec()) {
        qCWarning(lcDb) << "file id query failed:" << query->error();
        return false;
    }
    return query->next().hasRow && query->intValue(0) == 1;
}

bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    if (remoteFolderPath.isEmpty() || remoteFolderPath == QLatin1String("/")) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    QStringList parts = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    // Each lookup takes the lock on its own: rows may change between two steps.
    for (;;) {
        if (!getFileRecord(parts.join(QLatin1Char('/')), rec))
            return false;
        // The top-level encrypted folder's own name is not mangled.
        if (rec->isE2eEncrypted() && rec->_e2eMangledName.isEmpty())
            return true;
        parts.removeLast();
        if (parts.isEmpty())
            return true;
    }
}

bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    const qsizetype slash = filename.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : filename.left(slash);
    QStringList parts = parent.split(QLatin1Char('/'));
    while (!parts.isEmpty()) {
        const QString candidate = parts.join(QLatin1Char('/'));
        if (!getFileRecord(candidate, rec)) {
            qCWarning(lcDb) << "could not get file from local DB" << candidate;
            return false;
        }
        if (rec->isValid() && rec->isE2eEncrypted())
            return true;
        parts.removeLast();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Transfer resume records

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    QMutexLocker locker(&_mutex);
    DownloadInfo res;
    if (!checkConnect())
        return res;

    const auto query = cachedQuery(PreparedSqlQueryManager::GetDownloadInfoQuery,
        QByteArrayLiteral("SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path=?1"));
    if (!query)
        return res;
    query->bindValue(1, file);
    if (!execLogged(*query))
        return res;
    if (query->next().hasRow) {
        res.tmpfile = query->stringValue(0);
        res.etag = query->baValue(1);
        res.errorCount = query->intValue(2);
        res.valid = true;
    }
    return res;
}

void SyncJournalDb::setDownloadInfo(const QString &file, const DownloadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    if (i.valid) {
        const auto query = cachedQuery(PreparedSqlQueryManager::SetDownloadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) VALUES ( ?1 , "
                              "?2, ?3, ?4 )"));
        if (!query)
            return;
        query->bindValue(1, file);
        query->bindValue(2, i.tmpfile);
        query->bindValue(3, i.etag);
        query->bindValue(4, i.errorCount);
        execLogged(*query);
    } else {
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
        query->bindValue(1, file);
        execLogged(*query);
    }
}

QVector<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    QVector<DownloadInfo> deleted;
    if (!checkConnect())
        return deleted;

    SqlQuery query(_db);
    query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
    if (!execLogged(query))
        return deleted;

    QStringList superfluousPaths;
    QVector<DownloadInfo> stale;
    while (query.next().hasRow) {
        const QString file = query.stringValue(3);
        if (keep.contains(file))
            continue;
        superfluousPaths.append(file);
        DownloadInfo info;
        info.tmpfile = query.stringValue(0);
        info.etag = query.baValue(1);
        info.errorCount = query.intValue(2);
        info.valid = true;
        stale.append(info);
    }

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
    // Only what is really gone is handed back: its temporary files may then go too.
    for (qsizetype i = 0; i < superfluousPaths.size(); ++i) {
        deleteQuery->reset_and_clear_bindings();
        deleteQuery->bindValue(1, superfluousPaths.at(i));
        if (!deleteQuery->exec())
            break;
        deleted.append(stale.at(i));
    }
    return deleted;
}

int SyncJournalDb::downloadInfoCount()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return 0;

    SqlQuery query("SELECT count(*) FROM downloadinfo", _db);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Count number of downloadinfo entries failed"), query);
        return 0;
    }
    return query.next().hasRow ? query.intValue(0) : 0;
}

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    QMutexLocker locker(&_mutex);
    UploadInfo res;
    if (!checkConnect())
        return res;

    const auto query = cachedQuery(PreparedSqlQueryManager::GetUploadInfoQuery,
        QByteArrayLiteral(
            "SELECT chunk, transferid, errorcount, size, modtime, contentChecksum FROM uploadinfo WHERE path=?1"));
    if (!query)
        return res;
    query->bindValue(1, file);
    if (!execLogged(*query))
        return res;
    if (query->next().hasRow) {
        res.chunk = query->intValue(0);
        res.transferid = uint(query->int64Value(1));
        res.errorCount = query->intValue(2);
        res.size = query->int64Value(3);
        res.modtime = query->int64Value(4);
        res.contentChecksum = query->baValue(5);
        res.valid = true;
    }
    return res;
}

void SyncJournalDb::setUploadInfo(const QString &file, const UploadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    if (i.valid) {
        const auto query = cachedQuery(PreparedSqlQueryManager::SetUploadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO uploadinfo (path, chunk, transferid, errorcount, size, modtime, "
                              "contentChecksum) VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )"));
        if (!query)
            return;
        query->bindValue(1, file);
        query->bindValue(2, i.chunk);
        query->bindValue(3, i.transferid);
        query->bindValue(4, i.errorCount);
        query->bindValue(5, i.size);
        query->bindValue(6, i.modtime);
        query->bindValue(7, i.contentChecksum);
        execLogged(*query);
    } else {
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
        query->bindValue(1, file);
        execLogged(*query);
    }
}

QVector<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    QVector<uint> ids;
    if (!checkConnect())
        return ids;

    SqlQuery query(_db);
    query.prepare("SELECT path,transferid FROM uploadinfo");
    if (!query.exec())
        return ids;

    QStringList superfluousPaths;
    while (query.next().hasRow) {
        const QString file = query.stringValue(0);
        if (!keep.contains(file)) {
            superfluousPaths.append(file);
            ids.append(uint(query.int64Value(1)));
        }
    }

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
    for (const QString &file : std::as_const(superfluousPaths)) {
        deleteQuery->reset_and_clear_bindings();
        deleteQuery->bindValue(1, file);
        if (!deleteQuery->exec())
            break;
    }
    return ids;
}

QList<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    QMutexLocker locker(&_mutex);
    QList<PollInfo> res;
    if (!checkConnect())
        return res;

    SqlQuery query("SELECT path, modtime, filesize, pollpath FROM async_poll", _db);
    if (!query.exec())
        return res;
    while (query.next().hasRow) {
        PollInfo info;
        info.file = query.stringValue(0);
        info.modtime = query.int64Value(1);
        info.fileSize = query.int64Value(2);
        info.url = query.stringValue(3);
        res.append(info);
    }
    return res;
}

void SyncJournalDb::setPollInfo(const PollInfo &info)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    if (info.url.isEmpty()) {
        qCDebug(lcDb) << "Deleting Poll job" << info.file;
        SqlQuery query("DELETE FROM async_poll WHERE path=?", _db);
        query.bindValue(1, info.file);
        if (!query.exec())
            sqlFail(QStringLiteral("setPollInfo DELETE FROM async_poll"), query);
    } else {
        SqlQuery query(
            "INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )", _db);
        query.bindValue(1, info.file);
        query.bindValue(2, info.modtime);
        query.bindValue(3, info.fileSize);
        query.bindValue(4, info.url);
        if (!query.exec())
            sqlFail(QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"), query);
    }
}

// ---------------------------------------------------------------------------------------------
// Error blacklist

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    SyncJournalErrorBlacklistRecord entry;
    if (file.isEmpty())
        return entry;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return entry;

    // Prepared by the open, with the case rule of that moment.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery);
    query->bindValue(1, file);
    if (!execLogged(*query))
        return entry;
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return entry;
    }
    if (next.hasRow) {
        entry.lastTryEtag = query->baValue(0);
        entry.lastTryModtime = query->int64Value(1);
        entry.retryCount = query->intValue(2);
        entry.errorString = query->stringValue(3);
        entry.lastTryTime = query->int64Value(4);
        entry.ignoreDuration = query->int64Value(5);
        entry.renameTarget = query->stringValue(6);
        entry.errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(query->intValue(7));
        entry.requestId = query->baValue(8);
        // The path asked for, which may differ in case from the stored one.
        entry.file = file;
    }
    return entry;
}

void SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Setting blacklist entry for" << item.file << item.retryCount << item.errorString
                 << item.lastTryTime << item.ignoreDuration << item.lastTryModtime << item.lastTryEtag
                 << item.renameTarget << item.errorCategory;

    if (!checkConnect())
        return;

    const auto query = cachedQuery(PreparedSqlQueryManager::SetErrorBlacklistQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, "
                          "errorstring, lastTryTime, ignoreDuration, renameTarget, errorCategory, requestId) VALUES ( "
                          "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
    if (!query)
        return;
    query->bindValue(1, item.file);
    query->bindValue(2, item.lastTryEtag);
    query->bindValue(3, item.lastTryModtime);
    query->bindValue(4, item.retryCount);
    query->bindValue(5, item.errorString);
    query->bindValue(6, item.lastTryTime);
    query->bindValue(7, item.ignoreDuration);
    query->bindValue(8, item.renameTarget);
    query->bindValue(9, int(item.errorCategory));
    query->bindValue(10, item.requestId);
    execLogged(*query);
}

void SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty())
        return;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    SqlQuery query("DELETE FROM blacklist WHERE path=?1", _db);
    query.bindValue(1, file);
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist item failed."), query);
}

void SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    SqlQuery query("DELETE FROM blacklist WHERE errorCategory=?1", _db);
    query.bindValue(1, int(category));
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist category failed."), query);
}

int SyncJournalDb::wipeErrorBlacklist()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return -1;

    SqlQuery query("DELETE FROM blacklist", _db);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
        return -1;
    }
    return query.numRowsAffected();
}

int SyncJournalDb::errorBlackListEntryCount()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return 0;

    SqlQuery query("SELECT count(*) FROM blacklist", _db);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Count number of blacklist entries failed"), query);
        return 0;
    }
    return query.next().hasRow ? query.intValue(0) : 0;
}

bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;

    SqlQuery query(_db);
    query.prepare("SELECT path FROM blacklist");
    if (!query.exec())
        return false;

    QStringList superfluousPaths;
    while (query.next().hasRow) {
        const QString file = query.stringValue(0);
        if (!keep.contains(file))
            superfluousPaths.append(file);
    }

    SqlQuery delQuery(_db);
    delQuery.prepare("DELETE FROM blacklist WHERE path = ?");
    bool ok = true;
    for (const QString &file : std::as_const(superfluousPaths)) {
        delQuery.reset_and_clear_bindings();
        delQuery.bindValue(1, file);
        ok = delQuery.exec();
        if (!ok)
            break;
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Selective sync and discovery scheduling

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    ENFORCE(ok);
    QMutexLocker locker(&_mutex);
    QStringList result;
    *ok = false;
    if (!checkConnect())
        return result;

    const auto query = cachedQuery(PreparedSqlQueryManager::GetSelectiveSyncListQuery,
        QByteArrayLiteral("SELECT path FROM selectivesync WHERE type=?1"));
    if (!query)
        return result;
    query->bindValue(1, int(type));
    if (!execLogged(*query))
        return result;

    for (;;) {
        const auto next = query->next();
        if (!next.ok) {
            // What was read so far, with the failure reported through ok.
            result.sort();
            return result;
        }
        if (!next.hasRow)
            break;
        result.append(Utility::trailingSlashPath(query->stringValue(0)));
    }
    // Sorted case-sensitively: findPathInSelectiveSyncList searches it by lower bound.
    result.sort();
    *ok = true;
    return result;
}

bool SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;
    return setSelectiveSyncListLocked(type, list);
}

bool SyncJournalDb::setSelectiveSyncListLocked(SelectiveSyncListType type, const QStringList &list)
{
    startTransaction();

    // All or nothing: a list left half written would sync folders the user excluded.
    SqlQuery savepoint("SAVEPOINT selectivesync;", _db);
    if (!savepoint.exec()) {
        qCWarning(lcDb) << "SQL error when starting to store selective sync list" << type << savepoint.error();
        return false;
    }
    const auto rollBack = [this] {
        SqlQuery("ROLLBACK TO selectivesync;", _db).exec();
        SqlQuery("RELEASE selectivesync;", _db).exec();
    };

    SqlQuery delQuery("DELETE FROM selectivesync WHERE type == ?1", _db);
    delQuery.bindValue(1, int(type));
    if (!delQuery.exec()) {
        qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << delQuery.error();
        rollBack();
        return false;
    }

    SqlQuery insQuery("INSERT INTO selectivesync VALUES (?1, ?2)", _db);
    for (const QString &path : list) {
        insQuery.reset_and_clear_bindings();
        insQuery.bindValue(1, path);
        insQuery.bindValue(2, int(type));
        if (!insQuery.exec()) {
            qCWarning(lcDb) << "SQL error when inserting into selective sync" << type << path << insQuery.error();
            rollBack();
            return false;
        }
    }

    SqlQuery release("RELEASE selectivesync;", _db);
    if (!release.exec()) {
        qCWarning(lcDb) << "SQL error when storing selective sync list" << type << release.error();
        rollBack();
        return false;
    }

    qCDebug(lcDb) << "Transaction commit"
                  << "setSelectiveSyncList"
                  << "and starting new transaction";
    const bool committed = commitTransaction();
    startTransaction();
    return committed;
}

namespace {
    // Reads, changes and stores one list. Two locked steps, like the reads and stores they use.
    QStringList changeSelectiveSyncList(
        SyncJournalDb &journal, SyncJournalDb::SelectiveSyncListType type, const QString &path, bool add)
    {
        const QString entry = Utility::trailingSlashPath(path);
        bool ok = false;
        const QStringList current = journal.getSelectiveSyncList(type, &ok);
        if (!ok) {
            // Writing back what little was read would lose the rest.
            qCWarning(lcSql) << "Not changing the selective sync list" << type << "of" << path
                             << ": it could not be read";
            return {};
        }
        QSet<QString> set(current.begin(), current.end());
        if (add)
            set.insert(entry);
        else
            set.remove(entry);
        QStringList list(set.begin(), set.end());
        list.sort();
        if (!journal.setSelectiveSyncList(type, list)) {
            qCWarning(lcSql) << "Could not store the selective sync list" << type << "after changing" << path;
            return {};
        }
        qCInfo(lcSql) << (add ? "add" : "remove") << path << "into" << int(type) << list;
        return list;
    }
} // namespace

QStringList SyncJournalDb::addSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    return changeSelectiveSyncList(*this, type, path, true);
}

QStringList SyncJournalDb::removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    return changeSelectiveSyncList(*this, type, path, false);
}

bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    if (list.size() == 1 && list.first() == QLatin1String("/"))
        return true;

    const QString pathSlash = path + QLatin1Char('/');
    const auto it = std::lower_bound(list.begin(), list.end(), pathSlash);
    if (it != list.end() && *it == pathSlash)
        return true;
    if (it != list.begin() && pathSlash.startsWith(*(it - 1)))
        return true;
    // The entry just before may be a nested one ("a/b/" after "a/"): look for every ancestor.
    for (qsizetype slash = pathSlash.indexOf(QLatin1Char('/')); slash >= 0 && slash + 1 < pathSlash.size();
         slash = pathSlash.indexOf(QLatin1Char('/'), slash + 1)) {
        if (std::binary_search(list.begin(), list.end(), QStringView(pathSlash).left(slash + 1)))
            return true;
    }
    return false;
}

void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    QByteArray argument = fileName;
    if (argument.endsWith('/'))
        argument.chop(1);

    // The path itself when it is a directory, and every ancestor directory: the prefixes before
    // each "/". One indexed lookup each instead of comparing every row with the path.
    QList<QByteArray> candidates{argument};
    for (qsizetype i = argument.indexOf('/'); i >= 0; i = argument.indexOf('/', i + 1))
        candidates.append(argument.left(i));

    const auto query = cachedQuery(PreparedSqlQueryManager::InvalidateDirectoryEtagQuery,
        QByteArrayLiteral("UPDATE metadata SET md5='_invalid_' WHERE path == ?1 AND type == 2;"));
    if (query) {
        for (const QByteArray &candidate : std::as_const(candidates)) {
            query->reset_and_clear_bindings();
            query->bindValue(1, candidate);
            if (!query->exec()) {
                sqlFail(
                    QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(fileName)), *query);
                break;
            }
        }
    }

    // Records written later in this run keep the marker for the path and its ancestors.
    _etagStorageFilter.append(argument + '/');
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    forceRemoteDiscoveryNextSyncLocked();
}

void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < "
                  "(?1||'0')))");
    query.bindValue(1, path);
    if (!query.exec())
        sqlFail(QStringLiteral("avoidRenamesOnNextSync path: %1").arg(QString::fromUtf8(path)), query);

    // The directory listings must be fetched again to find the files anew.
    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    static_assert(ItemTypeVirtualFile == 4 && ItemTypeVirtualFileDownload == 5);
    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET type=5 WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') AND type=4;");
    query.bindValue(1, path);
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1")
                    .arg(QString::fromUtf8(path)),
            query);
    }

    // Also the directories around it, so the next sync visits them and downloads the files.
    SqlQuery etagQuery(_db);
    etagQuery.prepare("UPDATE metadata SET md5='_invalid_' WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' "
                      "OR (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    etagQuery.bindValue(1, path);
    if (!etagQuery.exec()) {
        qCWarning(lcDb) << "database error:" << etagQuery.error();
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1")
                    .arg(QString::fromUtf8(path)),
            etagQuery);
    }
}

void SyncJournalDb::clearFileTable()
{
    QMutexLocker locker(&_mutex);
    // Runs on the connection as it is: a closed journal is not opened for it.
    SqlQuery query(_db);
    query.prepare("DELETE FROM metadata;");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

QByteArray SyncJournalDb::dataFingerprint()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    const auto query = cachedQuery(
        PreparedSqlQueryManager::GetDataFingerprintQuery, QByteArrayLiteral("SELECT fingerprint FROM datafingerprint"));
    if (!query || !execLogged(*query))
        return {};
    if (!query->next().hasRow)
        return {};
    return query->baValue(0);
}

void SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto setQuery1 = cachedQuery(
        PreparedSqlQueryManager::SetDataFingerprintQuery1, QByteArrayLiteral("DELETE FROM datafingerprint;"));
    const auto setQuery2 = cachedQuery(PreparedSqlQueryManager::SetDataFingerprintQuery2,
        QByteArrayLiteral("INSERT INTO datafingerprint (fingerprint) VALUES (?1);"));
    if (!setQuery1 || !setQuery2)
        return;

    execLogged(*setQuery1);
    setQuery2->bindValue(1, dataFingerprint);
    execLogged(*setQuery2);
}

// ---------------------------------------------------------------------------------------------
// Conflict records

void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = cachedQuery(PreparedSqlQueryManager::SetConflictRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO conflicts (path, baseFileId, baseModtime, baseEtag, basePath) "
                          "VALUES (?1, ?2, ?3, ?4, ?5);"));
    if (!query)
        return;
    query->bindValue(1, record.path);
    query->bindValue(2, record.baseFileId);
    query->bindValue(3, record.baseModtime);
    query->bindValue(4, record.baseEtag);
    query->bindValue(5, record.initialBasePath);
    execLogged(*query);
}

ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return entry;

    const auto query = cachedQuery(PreparedSqlQueryManager::GetConflictRecordQuery,
        QByteArrayLiteral("SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;"));
    if (!query)
        return entry;
    query->bindValue(1, path);
    if (!execLogged(*query))
        return entry;
    if (!query->next().hasRow)
        return entry;

    entry.path = path;
    entry.baseFileId = query->baValue(0);
    entry.baseModtime = query->int64Value(1);
    entry.baseEtag = query->baValue(2);
    entry.initialBasePath = query->baValue(3);
    return entry;
}

void SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = cachedQuery(
        PreparedSqlQueryManager::DeleteConflictRecordQuery, QByteArrayLiteral("DELETE FROM conflicts WHERE path=?1;"));
    if (!query)
        return;
    query->bindValue(1, path);
    execLogged(*query);
}

namespace {
    QByteArrayList firstColumn(SqlQuery &query)
    {
        QByteArrayList paths;
        if (!execLogged(query))
            return paths;
        while (query.next().hasRow)
            paths.append(query.baValue(0));
        return paths;
    }

    void fillCaseClashRecord(ConflictRecord &entry, const SqlQuery &query)
    {
        entry.path = query.baValue(0);
        entry.baseFileId = query.baValue(1);
        entry.baseModtime = query.int64Value(2);
        entry.baseEtag = query.baValue(3);
        entry.initialBasePath = query.baValue(4);
    }
} // namespace

QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    SqlQuery query(_db);
    query.prepare("SELECT path FROM conflicts");
    return firstColumn(query);
}

QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    // Two locked lookups, not one locked operation.
    const ConflictRecord conflict = conflictRecord(conflictName);
    QByteArray result;
    if (conflict.isValid()) {
        // The file may have moved since the copy was made: its id finds it.
        const bool ok = getFileRecordsByFileId(conflict.baseFileId, [&result](const SyncJournalFileRecord &record) {
            if (!record._path.isEmpty())
                result = record._path;
        });
        if (!ok)
            qCWarning(lcDb) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
    }

    if (result.isEmpty())
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    return result;
}

void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = cachedQuery(PreparedSqlQueryManager::SetCaseClashConflictRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO caseconflicts (path, baseFileId, baseModtime, baseEtag, basePath) "
                          "VALUES (?1, ?2, ?3, ?4, ?5);"));
    if (!query)
        return;
    query->bindValue(1, record.path);
    query->bindValue(2, record.baseFileId);
    query->bindValue(3, record.baseModtime);
    query->bindValue(4, record.baseEtag);
    query->bindValue(5, record.initialBasePath);
    execLogged(*query);
}

ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    ConflictRecord entry;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return entry;

    const auto query = cachedQuery(PreparedSqlQueryManager::GetCaseClashConflictRecordQuery,
        QByteArrayLiteral(
            "SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts WHERE basePath=?1;"));
    if (!query)
        return entry;
    query->bindValue(1, baseNamePath.toUtf8());
    if (!execLogged(*query))
        return entry;
    if (query->next().hasRow)
        fillCaseClashRecord(entry, *query);
    return entry;
}

ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    ConflictRecord entry;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return entry;

    const auto query = cachedQuery(PreparedSqlQueryManager::GetCaseClashConflictRecordByPathQuery,
        QByteArrayLiteral(
            "SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts WHERE path=?1;"));
    if (!query)
        return entry;
    query->bindValue(1, path.toUtf8());
    if (!execLogged(*query))
        return entry;
    if (query->next().hasRow)
        fillCaseClashRecord(entry, *query);
    return entry;
}

void SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = cachedQuery(PreparedSqlQueryManager::DeleteCaseClashConflictRecordQuery,
        QByteArrayLiteral("DELETE FROM caseconflicts WHERE path=?1;"));
    if (!query)
        return;
    query->bindValue(1, path.toUtf8());
    execLogged(*query);
}

QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    const auto query = cachedQuery(PreparedSqlQueryManager::GetAllCaseClashConflictPathQuery,
        QByteArrayLiteral("SELECT path FROM caseconflicts;"));
    if (!query)
        return {};
    return firstColumn(*query);
}

} // namespace HVC
