// The journal object: file name, migration, the path hash, the SQLite settings of the
// environment, transactions and closing. The other concerns are in syncjournaldb_*.cpp.
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "asserts.h"
#include "filesystembase.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace HVC {

Q_LOGGING_CATEGORY(lcDb, "brevora.sync.database", QtInfoMsg)

namespace {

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

    // The mixing step of Bob Jenkins' lookup8.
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

} // namespace

namespace JournalDetail {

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

    bool execLogged(SqlQuery &query)
    {
        if (query.exec())
            return true;
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }

    QByteArray etagValue(const SqlQuery &query, int index)
    {
        return Utility::normalizeEtag(query.baValue(index));
    }

    const EnvironmentPragmas &environmentPragmas()
    {
        static const EnvironmentPragmas pragmas = [] {
            EnvironmentPragmas p;
            p.journalMode = checkedPragmaValue(
                "HALVANE_SQLITE_JOURNAL_MODE", {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"});
            const QByteArray locking =
                checkedPragmaValue("HALVANE_SQLITE_LOCKING_MODE", {"NORMAL", "EXCLUSIVE"});
            if (!locking.isEmpty())
                p.lockingMode = locking;
            p.tempStore =
                checkedPragmaValue("HALVANE_SQLITE_TEMP_STORE", {"0", "1", "2", "DEFAULT", "FILE", "MEMORY"});
            return p;
        }();
        return pragmas;
    }

} // namespace JournalDetail

using namespace JournalDetail;

namespace {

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
    case 0x6969:     // NFS
    case 0x517B:     // SMB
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
    case 0x564C:     // NCP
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
    const QString journalPath =
        QStringLiteral(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QStringLiteral(".db");

    // Probe that the folder takes a new file; an existing journal (or a link there, which the
    // journal's open refuses) needs no probe. The probe is made new beneath the folder's handle,
    // so a dangling link at the name creates nothing where it points.
    const QByteArray name = QFile::encodeName(journalPath);
    FileSystem::FolderBelow folder;
    struct stat info;
    QString error;
    if (folder.open(localPath, {}, &error) && !folder.stat(name, &info, &error) && errno == ENOENT) {
        const int fd = folder.openEntry(name, O_RDWR | O_CREAT | O_EXCL, 0600, &error);
        if (fd >= 0) {
            ::close(fd);
            folder.removeFile(name);
        } else {
            qCWarning(lcDb) << "Could not find a writable database path" << localPath << journalPath << error;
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
        qCInfo(lcDb) << "Database migration: keeping" << newDbName << "and leaving the old journal"
                     << oldDbName;
        return true;
    }

    const QStringList sideSuffixes = {
        QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

    // Side files without their database would be replayed into the migrated one.
    for (const QString &suffix : sideSuffixes) {
        const QString stale = newDbName + suffix;
        QString error;
        if (FileSystem::fileExists(stale) && !FileSystem::remove(stale, &error)) {
            qCWarning(lcDb) << "Database migration: Could not remove stale side file" << stale << "due to"
                            << error;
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
            qCWarning(lcDb) << "Database migration: could not rename" << from << "to" << newDbName + suffix
                            << ":" << error;
            rollBack();
            return false;
        }
        moved.append(suffix);
    }
    QString error;
    if (!FileSystem::rename(oldDbName, newDbName, &error)) {
        qCWarning(lcDb) << "Database migration: could not rename" << oldDbName << "to" << newDbName << ":"
                        << error;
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
    return sqlite3_create_function(db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
               nullptr, parentHashSqlFunction, nullptr, nullptr)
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
        // A link put at the name is no journal: the connection closes, and the next open refuses it.
        return ::lstat(_dbFileNative.constData(), &info) == 0 && S_ISREG(info.st_mode);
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
    if (++_commitsSinceCheckpoint >= commitsPerCheckpoint)
        walCheckpointLocked();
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

void SyncJournalDb::close()
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Closing DB" << _dbFile;

    commitTransaction();
    closeConnection();
    _etagStorageFilter.clear();
    _metadataTableIsEmpty = false;
}

void SyncJournalDb::closeForNewFolder()
{
    close();
    QMutexLocker locker(&_mutex);
    if (environmentPragmas().journalMode.isEmpty())
        _journalMode = defaultJournalMode(_dbFile);
}

void SyncJournalDb::closeForGood()
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Closing DB for good" << _dbFile;
    commitTransaction();
    closeConnection();
    _etagStorageFilter.clear();
    _metadataTableIsEmpty = false;
    _closedForGood = true;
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
    walCheckpointLocked();
}

void SyncJournalDb::walCheckpointLocked()
{
    _commitsSinceCheckpoint = 0;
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

} // namespace HVC
