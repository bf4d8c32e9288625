// A thin layer over the SQLite C interface for the sync journal: one connection object with
// open, integrity check, transactions and close, and a statement object with typed binding.
#pragma once

#include "rezodlib.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QSet>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcSql)

class SqlQuery;

// One SQLite connection. It has no lock of its own and is opened without SQLite's mutex: the
// owner serialises every use of it and of its queries (the journal does so with its mutex).
// Invariant: every prepared SqlQuery on this connection is in the live-query set, so closing
// finalizes them all before the handle goes away.
class TOLVARY_REZOD_EXPORT SqlDatabase
{
    Q_DISABLE_COPY_MOVE(SqlDatabase)

public:
    enum class CheckDbResult {
        Ok = 0,
        PrepareFailed,
        ExecFailed,
        CheckFailed,
    };

    SqlDatabase();
    ~SqlDatabase();

    bool isOpen() const { return _db != nullptr; }

    // Opens or creates the file read-write and checks it. A file that SQLite reports as corrupt
    // or not a database is moved aside (".corrupt", with its side files) and created anew; a
    // busy, locked or unreadable file is left alone and the open fails, so the caller can retry.
    bool openOrCreateReadWrite(const QString &filename);
    // Opens an existing file read-only; a file that fails the check is left alone.
    bool openReadOnly(const QString &filename);

    bool transaction();
    bool commit();
    // Finalizes every live query, then closes the connection.
    void close();

    QString error() const { return _error; }
    // The result code of the last open, close, BEGIN, COMMIT or integrity check.
    int errorId() const { return _errId; }
    // The connection's extended result code of its most recent failed call; 0 while closed.
    int extendedErrorCode() const;
    sqlite3 *sqliteDb() const { return _db; }

    // How long SQLite waits for another connection's lock on each attempt (default 5000 ms).
    // Applies to the open connection and to later opens.
    void setBusyTimeout(int msec);

    // The names the broken file and its side files get when the check finds it corrupt.
    static QString corruptFileName(const QString &filename);

private:
    friend class SqlQuery;

    bool openHelper(const QString &filename, int sqliteFlags);
    CheckDbResult checkDb();
    bool moveBrokenFileAside(const QString &filename);

    sqlite3 *_db = nullptr;
    QString _error;
    int _errId = 0;
    int _busyTimeoutMs = 5000;
    QSet<SqlQuery *> _queries;
};

// One statement on a SqlDatabase. Unprepared or prepared; a prepared query sits in its
// database's live-query set until it is finished. Same threading rule as its database.
class TOLVARY_REZOD_EXPORT SqlQuery
{
    Q_DISABLE_COPY_MOVE(SqlQuery)

public:
    // The outcome of one step: ok when it gave a row or finished, hasRow when it gave a row.
    struct NextResult
    {
        bool ok = false;
        bool hasRow = false;
    };

    // A query on no database yet, for the statement cache; it fails to prepare until attached.
    SqlQuery() = default;
    explicit SqlQuery(SqlDatabase &db);
    // Prepares at once; the statement is the program's own SQL and is not expected to fail.
    SqlQuery(const QByteArray &sql, SqlDatabase &db);
    ~SqlQuery();

    // Returns SQLite's result code; busy and locked results are retried 20 times, 100 ms apart.
    int prepare(const QByteArray &sql, bool allow_failure = false);
    bool isPrepared() const { return _stmt != nullptr; }

    // Runs a statement that gives no rows; true when it finished. SELECT and PRAGMA statements
    // are not stepped here: next() runs them.
    bool exec();
    NextResult next();

    // Binding by value type, parameters counted from 1. Every binding copies its data.
    void bindValueInternal(int pos, const QVariant &value);
    void bindValue(int pos, const QVariant &value) { bindValueInternal(pos, value); }
    void bindValue(int pos, int value);
    void bindValue(int pos, bool value) { bindValue(pos, int(value)); }
    void bindValue(int pos, qint64 value);
    void bindValue(int pos, quint64 value) { bindValue(pos, qint64(value)); }
    void bindValue(int pos, uint value) { bindValue(pos, qint64(value)); }
    void bindValue(int pos, double value);
    // A null string binds NULL, an empty one empty text.
    void bindValue(int pos, const QString &value);
    // Bytes bind as UTF-8 text (not a blob), so they compare with text columns.
    void bindValue(int pos, const QByteArray &value);
    void bindValue(int pos, const char *value) = delete;

    // Columns counted from 0. NULL reads as 0, an empty array or an empty string.
    QString stringValue(int index) const;
    int intValue(int index) const;
    qint64 int64Value(int index) const;
    QByteArray baValue(int index) const;
    // The column's bytes in place, valid until the next step: for values parsed, not kept.
    QByteArrayView baView(int index) const;
    bool nullValue(int index) const;

    bool isSelect() const;
    bool isPragma() const;
    int numRowsAffected() const;
    QByteArray lastQuery() const { return _sql; }
    QString error() const { return _error; }
    int errorId() const { return _errId; }

    void reset_and_clear_bindings();
    void finish();

private:
    friend class SqlDatabase;
    friend class PreparedSqlQueryManager;

    void attach(SqlDatabase &db);
    void bindResult(int pos, int rc, const QVariant &value);
    void storeError();

    SqlDatabase *_sqldb = nullptr;
    sqlite3 *_db = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QString _error;
    int _errId = 0;
    QByteArray _sql;
};

} // namespace HVC
