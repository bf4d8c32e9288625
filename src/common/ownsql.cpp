// The SQLite wrapper of the sync journal: connection, integrity check and statements.
#include "ownsql.h"

#include "asserts.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <sqlite3.h>

#include <cerrno>
#include <sys/stat.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcSql, "brevora.sync.database.sql", QtInfoMsg)

namespace {
    constexpr int kRetryAttempts = 20;
    constexpr int kRetrySleepUsec = 100 * 1000;
    // Below this many free bytes a failing integrity check is blamed on the disk, not the file.
    constexpr qint64 kLowDiskSpace = 999999;

    // The side files SQLite may keep next to a database; they belong to it and move with it.
    const char *const kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};

    bool isCorruptionCode(int code)
    {
        const int primary = code & 0xff;
        return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    }

    // Whether the entry at name, a final link not followed, is a regular file or nothing.
    bool regularOrMissing(const char *name)
    {
        struct stat info;
        return ::lstat(name, &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode);
    }

    sqlite3_vfs *systemVfs(sqlite3_vfs *own)
    {
        return static_cast<sqlite3_vfs *>(own->pAppData);
    }

    // SQLite asks whether a rollback journal lies beside the database and then opens it to read,
    // by name: a FIFO put there would hold that open, and the program's thread with it, for good.
    // A side file is taken only as a regular file: anything else there counts as no journal and
    // cannot be opened, so the statement fails and the journal's own check then names it.
    int openRegularSideFile(sqlite3_vfs *own, const char *name, sqlite3_file *file, int flags, int *outFlags)
    {
        constexpr int sideFiles = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;
        if (name && (flags & sideFiles) && !regularOrMissing(name)) {
            qCWarning(lcSql) << "Not opening" << name << ": no regular file";
            return SQLITE_CANTOPEN;
        }
        return systemVfs(own)->xOpen(systemVfs(own), name, file, flags, outFlags);
    }

    int accessRegularSideFile(sqlite3_vfs *own, const char *name, int flags, int *result)
    {
        const int rc = systemVfs(own)->xAccess(systemVfs(own), name, flags, result);
        if (rc == SQLITE_OK && flags == SQLITE_ACCESS_EXISTS && *result && !regularOrMissing(name))
            *result = 0;
        return rc;
    }

    // The system's file layer with those two looks, registered once (not as the default).
    const char *regularSideFilesVfs()
    {
        static sqlite3_vfs vfs;
        static const bool registered = [] {
            sqlite3_vfs *system = sqlite3_vfs_find(nullptr);
            if (!system)
                return false;
            vfs = *system;
            vfs.pNext = nullptr;
            vfs.zName = "tolvary-regular-side-files";
            vfs.pAppData = system;
            vfs.xOpen = openRegularSideFile;
            vfs.xAccess = accessRegularSideFile;
            return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
        }();
        return registered ? vfs.zName : nullptr;
    }
} // namespace

SqlDatabase::SqlDatabase() = default;

SqlDatabase::~SqlDatabase()
{
    close();
}

int SqlDatabase::extendedErrorCode() const
{
    return _db ? sqlite3_extended_errcode(_db) : 0;
}

void SqlDatabase::setBusyTimeout(int msec)
{
    _busyTimeoutMs = msec;
    if (_db)
        sqlite3_busy_timeout(_db, _busyTimeoutMs);
}

QString SqlDatabase::corruptFileName(const QString &filename)
{
    return filename + QStringLiteral(".corrupt");
}

bool SqlDatabase::openHelper(const QString &filename, int sqliteFlags)
{
    if (isOpen())
        return true;

    // No link at any component of the name: SQLite refuses one as SQLITE_CANTOPEN_SYMLINK. Its
    // side files (-wal, -shm, -journal) it always opens with O_NOFOLLOW, next to the name it
    // resolved, so a link there fails the first statement that needs the file; a journal or log
    // that is no regular file (a FIFO) is neither looked into nor opened (regularSideFilesVfs).
    sqliteFlags |= SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    _errId =
        sqlite3_open_v2(QFile::encodeName(filename).constData(), &_db, sqliteFlags, regularSideFilesVfs());

    if (_errId != SQLITE_OK) {
        _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(_errId));
        qCWarning(lcSql) << "Error:" << _error << "for" << filename;
        if (_errId == SQLITE_CANTOPEN && _db) {
            qCWarning(lcSql) << "CANTOPEN extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "CANTOPEN system errno: " << sqlite3_system_errno(_db);
        }
        // A failed open may still hand out a handle that must be released.
        if (_db) {
            sqlite3_close(_db);
            _db = nullptr;
        }
        return false;
    }

    if (!_db) {
        qCWarning(lcSql) << "Error: no database for" << filename;
        return false;
    }

    sqlite3_busy_timeout(_db, _busyTimeoutMs);
    return true;
}

SqlDatabase::CheckDbResult SqlDatabase::checkDb()
{
    SqlQuery quick_check(*this);

    if (quick_check.prepare("PRAGMA quick_check;", /*allow_failure=*/true) != SQLITE_OK) {
        qCWarning(lcSql) << "Error preparing quick_check on database";
        _errId = quick_check.errorId();
        _error = quick_check.error();
        return CheckDbResult::PrepareFailed;
    }

    if (!quick_check.exec()) {
        qCWarning(lcSql) << "Error running quick_check on database";
        _errId = quick_check.errorId();
        _error = quick_check.error();
        return CheckDbResult::ExecFailed;
    }

    // A step that fails says nothing about the file unless SQLite calls it corrupt: a busy or
    // unreadable file must not be taken for a broken one.
    const auto step = quick_check.next();
    if (!step.ok) {
        qCWarning(lcSql) << "Error running quick_check on database";
        _errId = quick_check.errorId();
        _error = quick_check.error();
        return isCorruptionCode(_errId) ? CheckDbResult::CheckFailed : CheckDbResult::ExecFailed;
    }

    const QString result = quick_check.stringValue(0);
    if (result != QLatin1String("ok")) {
        qCWarning(lcSql) << "quick_check returned failure:" << result;
        return CheckDbResult::CheckFailed;
    }
    return CheckDbResult::Ok;
}

bool SqlDatabase::moveBrokenFileAside(const QString &filename)
{
    const QString target = corruptFileName(filename);

    // An older broken copy gives way, side files included, so no stale WAL pairs with it.
    QFile::remove(target);
    for (const char *suffix : kSideFileSuffixes)
        QFile::remove(target + QLatin1String(suffix));

    if (QFileInfo::exists(filename) && !QFile::rename(filename, target)) {
        qCWarning(lcSql) << "Could not move the broken database" << filename << "aside to" << target;
        return false;
    }
    qCWarning(lcSql) << "Moved the broken database" << filename << "aside to" << target;

    for (const char *suffix : kSideFileSuffixes) {
        const QString side = filename + QLatin1String(suffix);
        if (!QFileInfo::exists(side))
            continue;
        // A side file left behind would be replayed into the fresh database.
        if (!QFile::rename(side, target + QLatin1String(suffix)) && !QFile::remove(side)) {
            qCWarning(lcSql) << "Could not move or remove the side file" << side;
            return false;
        }
    }
    return true;
}

bool SqlDatabase::openOrCreateReadWrite(const QString &filename)
{
    if (isOpen())
        return true;

    if (!openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
        return false;

    const auto checkResult = checkDb();
    if (checkResult == CheckDbResult::Ok)
        return true;

    if (checkResult == CheckDbResult::PrepareFailed) {
        const qint64 freeSpace = Utility::freeDiskSpace(QFileInfo(filename).absolutePath());
        if (freeSpace != -1 && freeSpace <= kLowDiskSpace) {
            qCWarning(lcSql) << "Can't prepare consistency check and disk space is low:" << freeSpace;
            close();
            return false;
        }
        if (_errId == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "Can't open db to prepare consistency check, aborting";
            close();
            return false;
        }
    }

    if (checkResult != CheckDbResult::CheckFailed && !isCorruptionCode(_errId)) {
        // Busy, locked, I/O: the file may be perfectly fine and in use elsewhere.
        qCWarning(lcSql) << "Consistency check could not run, leaving the database in place:" << filename
                         << _error;
        close();
        return false;
    }

    qCCritical(lcSql) << "Consistency check failed, removing broken db" << filename;
    close();
    if (!moveBrokenFileAside(filename))
        return false;

    return openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool SqlDatabase::openReadOnly(const QString &filename)
{
    if (isOpen())
        return true;

    if (!openHelper(filename, SQLITE_OPEN_READONLY))
        return false;

    if (checkDb() != CheckDbResult::Ok) {
        qCWarning(lcSql) << "Consistency check failed in readonly mode, giving up" << filename;
        close();
        return false;
    }
    return true;
}

bool SqlDatabase::transaction()
{
    if (!_db)
        return false;
    _errId = sqlite3_exec(_db, "BEGIN", nullptr, nullptr, nullptr);
    if (_errId != SQLITE_OK)
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
    return _errId == SQLITE_OK;
}

bool SqlDatabase::commit()
{
    if (!_db)
        return false;
    _errId = sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr);
    if (_errId != SQLITE_OK)
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
    return _errId == SQLITE_OK;
}

void SqlDatabase::close()
{
    if (!_db)
        return;

    // Finishing a query takes it out of the set, so walk a copy.
    const auto queries = _queries;
    for (SqlQuery *query : queries)
        query->finish();

    _errId = sqlite3_close(_db);
    if (_errId != SQLITE_OK) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
        qCWarning(lcSql) << "Closing database failed" << _error;
        // Let SQLite release the handle once whatever still holds it lets go.
        sqlite3_close_v2(_db);
    }
    _db = nullptr;
}

SqlQuery::SqlQuery(SqlDatabase &db)
    : _sqldb(&db)
    , _db(db._db)
{
}

SqlQuery::SqlQuery(const QByteArray &sql, SqlDatabase &db)
    : _sqldb(&db)
    , _db(db._db)
{
    prepare(sql);
}

SqlQuery::~SqlQuery()
{
    if (_stmt)
        finish();
}

void SqlQuery::attach(SqlDatabase &db)
{
    _sqldb = &db;
    _db = db._db;
}

void SqlQuery::storeError()
{
    _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(_errId));
}

int SqlQuery::prepare(const QByteArray &sql, bool allow_failure)
{
    Q_UNUSED(allow_failure)
    _sql = sql.trimmed();
    if (_stmt)
        finish();
    if (_sql.isEmpty())
        return _errId;

    // The connection may have been closed and opened again since this query was made.
    if (_sqldb)
        _db = _sqldb->_db;
    if (!_db) {
        _errId = SQLITE_MISUSE;
        _error = QStringLiteral("database is not open");
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        return _errId;
    }

    for (int attempt = 1;; ++attempt) {
        _errId = sqlite3_prepare_v2(_db, _sql.constData(), int(_sql.size()), &_stmt, nullptr);
        if ((_errId != SQLITE_BUSY && _errId != SQLITE_LOCKED) || attempt == kRetryAttempts)
            break;
        Utility::usleep(kRetrySleepUsec);
    }

    if (_errId != SQLITE_OK) {
        storeError();
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        _stmt = nullptr;
        return _errId;
    }

    ASSERT(_stmt, "the SQL text holds no statement");
    if (_stmt && _sqldb)
        _sqldb->_queries.insert(this);
    return SQLITE_OK;
}

bool SqlQuery::isSelect() const
{
    return _sql.size() >= 6 && _sql.left(6).compare("SELECT", Qt::CaseInsensitive) == 0;
}

bool SqlQuery::isPragma() const
{
    return _sql.size() >= 6 && _sql.left(6).compare("PRAGMA", Qt::CaseInsensitive) == 0;
}

bool SqlQuery::exec()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't exec query, statement unprepared.";
        return false;
    }

    // Statements that yield rows are run by next().
    if (isSelect() || isPragma())
        return true;

    for (int step = 1;; ++step) {
        _errId = sqlite3_step(_stmt);
        if (_errId == SQLITE_LOCKED) {
            _errId = sqlite3_reset(_stmt);
            Utility::usleep(kRetrySleepUsec);
        } else if (_errId == SQLITE_BUSY) {
            Utility::usleep(kRetrySleepUsec);
        }
        if ((_errId != SQLITE_BUSY && _errId != SQLITE_LOCKED) || step == kRetryAttempts)
            break;
    }

    if (_errId != SQLITE_DONE && _errId != SQLITE_ROW) {
        storeError();
        qCWarning(lcSql) << "Sqlite exec statement error:" << _errId << _error << "in" << _sql;
        if (_errId == SQLITE_IOERR) {
            qCWarning(lcSql) << "IOERR extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "IOERR system errno: " << sqlite3_system_errno(_db);
        }
    }
    return _errId == SQLITE_DONE;
}

SqlQuery::NextResult SqlQuery::next()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't step query, statement unprepared.";
        return {};
    }

    // A statement in the middle of its rows is never reset: that would start it over.
    const bool firstStep = !sqlite3_stmt_busy(_stmt);
    _errId = sqlite3_step(_stmt);
    if (firstStep) {
        for (int n = 0; n < kRetryAttempts && (_errId == SQLITE_BUSY || _errId == SQLITE_LOCKED); ++n) {
            sqlite3_reset(_stmt);
            Utility::usleep(kRetrySleepUsec);
            _errId = sqlite3_step(_stmt);
        }
    }

    if (_errId != SQLITE_ROW && _errId != SQLITE_DONE) {
        storeError();
        qCWarning(lcSql) << "Sqlite step statement error:" << _errId << _error << "in" << _sql;
    }
    return {_errId == SQLITE_ROW || _errId == SQLITE_DONE, _errId == SQLITE_ROW};
}

void SqlQuery::bindResult(int pos, int rc, const QVariant &value)
{
    if (rc != SQLITE_OK) {
        qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << rc;
        ASSERT(rc == SQLITE_OK);
    }
    Q_UNUSED(pos)
}

void SqlQuery::bindValue(int pos, int value)
{
    ASSERT(_stmt);
    if (!_stmt)
        return;
    const int rc = sqlite3_bind_int(_stmt, pos, value);
    if (Q_UNLIKELY(rc != SQLITE_OK))
        bindResult(pos, rc, value);
}

void SqlQuery::bindValue(int pos, qint64 value)
{
    ASSERT(_stmt);
    if (!_stmt)
        return;
    const int rc = sqlite3_bind_int64(_stmt, pos, value);
    if (Q_UNLIKELY(rc != SQLITE_OK))
        bindResult(pos, rc, value);
}

void SqlQuery::bindValue(int pos, double value)
{
    ASSERT(_stmt);
    if (!_stmt)
        return;
    const int rc = sqlite3_bind_double(_stmt, pos, value);
    if (Q_UNLIKELY(rc != SQLITE_OK))
        bindResult(pos, rc, value);
}

void SqlQuery::bindValue(int pos, const QString &value)
{
    ASSERT(_stmt);
    if (!_stmt)
        return;
    const int rc = value.isNull() ? sqlite3_bind_null(_stmt, pos)
                                  : sqlite3_bind_text16(_stmt, pos, value.utf16(),
                                      int(value.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    if (Q_UNLIKELY(rc != SQLITE_OK))
        bindResult(pos, rc, value);
}

void SqlQuery::bindValue(int pos, const QByteArray &value)
{
    ASSERT(_stmt);
    if (!_stmt)
        return;
    // A null array would bind NULL through a null pointer; bytes always bind as text.
    const int rc = sqlite3_bind_text(
        _stmt, pos, value.isNull() ? "" : value.constData(), int(value.size()), SQLITE_TRANSIENT);
    if (Q_UNLIKELY(rc != SQLITE_OK))
        bindResult(pos, rc, value);
}

void SqlQuery::bindValueInternal(int pos, const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Bool:
        bindValue(pos, value.toInt());
        return;
    case QMetaType::Double:
        bindValue(pos, value.toDouble());
        return;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        bindValue(pos, value.toLongLong());
        return;
    case QMetaType::QDateTime:
        bindValue(pos, value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")));
        return;
    case QMetaType::QTime:
        bindValue(pos, value.toTime().toString(QStringLiteral("hh:mm:ss.zzz")));
        return;
    case QMetaType::QString:
        bindValue(pos, value.toString());
        return;
    case QMetaType::QByteArray:
        bindValue(pos, value.toByteArray());
        return;
    default: {
        QString text = value.toString();
        if (text.isNull())
            text = QLatin1String("");
        bindValue(pos, text);
        return;
    }
    }
}

QString SqlQuery::stringValue(int index) const
{
    const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(_stmt, index));
    return text ? QString::fromUtf16(text) : QString();
}

int SqlQuery::intValue(int index) const
{
    return sqlite3_column_int(_stmt, index);
}

qint64 SqlQuery::int64Value(int index) const
{
    return sqlite3_column_int64(_stmt, index);
}

QByteArray SqlQuery::baValue(int index) const
{
    // The blob pointer first: it fixes the representation whose size column_bytes reports.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArray(data, sqlite3_column_bytes(_stmt, index));
}

QByteArrayView SqlQuery::baView(int index) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArrayView(data, sqlite3_column_bytes(_stmt, index));
}

bool SqlQuery::nullValue(int index) const
{
    return sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

int SqlQuery::numRowsAffected() const
{
    return _db ? sqlite3_changes(_db) : 0;
}

void SqlQuery::reset_and_clear_bindings()
{
    if (!_stmt)
        return;
    _errId = sqlite3_reset(_stmt);
    if (_errId != SQLITE_OK)
        storeError();
    _errId = sqlite3_clear_bindings(_stmt);
    if (_errId != SQLITE_OK)
        storeError();
}

void SqlQuery::finish()
{
    if (!_stmt)
        return;
    _errId = sqlite3_finalize(_stmt);
    if (_errId != SQLITE_OK)
        storeError();
    _stmt = nullptr;
    if (_sqldb)
        _sqldb->_queries.remove(this);
}

} // namespace HVC
