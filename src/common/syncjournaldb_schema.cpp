// Opening the journal: the connection and its pragmas, the tables, the version row, the
// statements prepared up front, and the upgrades of older schemas.
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "asserts.h"
#include "filesystembase.h"
#include "utility.h"
#include "version.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>

namespace HVC {

using namespace JournalDetail;

namespace {

    struct TableDefinition
    {
        // Not read by SQLite: createTables() compares it with "metadata" to decide on the journal
        // fallback and puts it in the error text. It has to match the table name inside the
        // statement.
        const char *name;
        const char *statement;
    };

    // Base layout only. IF NOT EXISTS leaves a table that is already there untouched, so a column
    // added to this text reaches new journals alone; older ones need a matching ALTER step in the
    // update functions, as contentChecksum of uploadinfo has. "metadata" must stay first:
    // createTables() falls back to the rollback journal only when that table's statement fails.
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

    // SQLite's shared-memory mapping I/O error, seen where WAL cannot map its index.
    constexpr int kSqliteIoErrShmMap = SQLITE_IOERR_SHMMAP;

} // namespace

bool SyncJournalDb::checkConnect()
{
    if (_closedForGood)
        return false;
    // An open connection counts as set up. The setup depends on this itself: tableColumns() calls
    // checkConnect() during the upgrade and must come back from here instead of starting a second
    // setup.
    if (_db.isOpen()) {
        // The folder may have been wiped underneath us.
        if (!dbFileStillThere()) {
            qCWarning(lcDb) << "Database open, but file" << _dbFile << "does not exist";
            close();
            return false;
        }
        return true;
    }

    if (!openConnection() || !applyPragmas())
        return false;

    // Comes before the tables and upgrades because the metadata_parent index and the encryption
    // repair call parent_hash() in SQL. A failure is only logged here; statements that use the
    // function then fail on their own.
    if (!registerSqlFunctions(_db))
        qCWarning(lcDb) << "Could not register the journal's SQL functions:" << _db.error();

    // One transaction spans all the CREATE statements and the version row, which spares a separate
    // commit for each table.
    startTransaction();
    switch (createTables()) {
    case TablesCreated:
        break;
    // This recursion cannot repeat: createTables() asks for the fallback only while _journalMode
    // is not "DELETE", and it sets "DELETE" before it returns this value.
    case TablesNeedRollbackJournal:
        // The connection is closed; the next attempt uses the rollback journal.
        return checkConnect();
    case TablesFailed:
        return false;
    }

    bool forceRemoteDiscovery = false;
    if (!checkVersionRow(&forceRemoteDiscovery))
        return false;
    commitInternal(QStringLiteral("checkConnect"));

    // The result is kept for the final return. A failed upgrade does not end the setup by itself;
    // the steps below still run as long as the connection is open.
    const bool rc = updateDatabaseStructure();
    if (!rc)
        qCWarning(lcDb) << "Failed to update the database structure!";
    // A failed upgrade step may have closed the connection; what follows needs it.
    if (!_db.isOpen())
        return false;

    // The version check only sets the flag. It is acted on here, after the upgrade, when the
    // connection is known to be open still.
    if (forceRemoteDiscovery)
        forceRemoteDiscoveryNextSyncLocked();

    // Has to follow the upgrade: the blacklist lookup selects lastTryTime, ignoreDuration,
    // renameTarget, errorCategory and requestId, which the CREATE statement lacks. On a brand-new
    // journal, preparing it any earlier would fail.
    if (!prepareStartupStatements())
        return false;
    commitInternal(QStringLiteral("checkConnect End"), false);

    _metadataTableIsEmpty = getFileRecordCount() == 0;
    hideJournalFiles();
    return rc;
}

// Checks the folder and the journal's files through one folder handle, opens SQLite on that same
// folder, then takes a handle of its own on the database file. On failure _openError holds the
// text for the cases that set one. _openRefused becomes true only for the four folder errors below
// or an entry that is not a regular file; a plain SQLite error leaves it false.
bool SyncJournalDb::openConnection()
{
    if (_dbFile.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFile << "is empty";
        return false;
    }

    // Both are reset for each attempt, so that the verdict of an earlier failure does not outlive
    // it.
    _openError.clear();
    _openRefused = false;
    const QFileInfo journal(_dbFile);
    const QByteArray name = QFile::encodeName(journal.fileName());
    // Stays in scope to the end of the function: the file checks, the path given to SQLite and the
    // later openEntry() all go through this one handle, so they mean the same folder even if its
    // path is renamed or replaced meanwhile.
    FileSystem::FolderBelow folder;
    if (!folder.open(journal.absolutePath(), {}, &_openError)) {
        // Saved straight away, since later calls, logging included, may overwrite errno.
        const int error = errno;
        // These errors say that the path does not lead to a usable folder: missing, stale, a link
        // problem, or not a directory. Others, such as EACCES, fail the opening without marking it
        // refused.
        _openRefused = error == ENOENT || error == ESTALE || error == ELOOP || error == ENOTDIR;
        qCWarning(lcDb) << "Cannot open the journal's folder:" << _openError;
        return false;
    }
    // The journal and each side file of it is a regular file or missing: SQLite would write
    // wherever a link there leads, into another program's database too.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        struct stat info;
        if (folder.stat(name + suffix, &info) && !S_ISREG(info.st_mode)) {
            _openError = tr("The sync journal \"%1\" is a link or no file; the folder is not synced "
                            "until it is removed.")
                             .arg(QFile::decodeName(name + suffix));
            _openRefused = true;
            qCWarning(lcDb) << "Refusing the journal:" << _openError;
            return false;
        }
    }
    // SQLite is given the folder as opened, spelled without links, and refuses a link on the way
    // to it: only one swapped in since is refused, not one the user's path holds.
    const QString opened = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(folder.handle()));
    // With the folder open as descriptor 7, the link /proc/self/fd/7 might read /data/sync, and
    // the journal's file name is appended to that. If the link cannot be read, the canonical path
    // of the folder is used, which is free of links too but looked up anew by name.
    const QString path =
        (opened.isEmpty() ? journal.canonicalPath() : opened) + QLatin1Char('/') + QFile::decodeName(name);

    if (!_db.openOrCreateReadWrite(path)) {
        qCWarning(lcDb) << "Error opening the db:" << _db.error();
        _openError = _db.error();
        return false;
    }

    // A path-only handle: it holds no lock, so closing it cannot drop SQLite's locks. Taken
    // beneath the folder's handle, without following a link, it is the file SQLite opened.
    struct stat info;
    _dbFileHandle = folder.openEntry(name, O_PATH);
    // The file type is asked of the handle and not of the path, so the answer belongs to the very
    // file that was opened. The test for a negative handle comes first because fstat() needs a
    // valid one.
    if (_dbFileHandle < 0 || ::fstat(_dbFileHandle, &info) != 0 || !S_ISREG(info.st_mode)) {
        qCWarning(lcDb) << "Database file" << _dbFile << "does not exist as a file";
        // Left open, the connection would pass for a set-up one, without its prepared statements.
        closeConnection();
        return false;
    }
    _pathCheckTimer.start();

    // Type ids cached from an earlier file would name other types in a recreated one.
    _checksumTypeCache.clear();
    _checksumTypeNames.clear();
    // A new connection has no transaction running, whatever the previous one left in this counter.
    _transaction = 0;
    return true;
}

// These settings belong to the connection, apart from WAL mode, which the file remembers, so they
// are applied at every opening. In WAL mode SQLite's own checkpoint waits for 16000 pages, about
// 62 MiB with 4096-byte pages, and a log left larger than 4194304 bytes (4 MiB) is cut back to
// that size.
bool SyncJournalDb::applyPragmas()
{
    const EnvironmentPragmas &env = environmentPragmas();
    SqlQuery pragma1(_db);
    pragma1.prepare("SELECT sqlite_version();");
    if (!pragma1.exec())
        return sqlFail(QStringLiteral("SELECT sqlite_version()"), pragma1);
    pragma1.next();
    qCInfo(lcDb) << "sqlite3 version" << pragma1.stringValue(0);

    // Goes before journal_mode on purpose: if the mode is exclusive when WAL is first used, SQLite
    // keeps the WAL index in its own memory and needs no shared-memory file. Set afterwards, it
    // would not have that effect.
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

    // A setting yields no row: exec() leaves a PRAGMA to next(), which runs it.
    const auto setPragma = [&pragma1](const QByteArray &sql) {
        pragma1.prepare(sql);
        return pragma1.next().ok;
    };
    if (!env.tempStore.isEmpty()) {
        if (!setPragma("PRAGMA temp_store = " + env.tempStore + ";"))
            return sqlFail(QStringLiteral("Set PRAGMA temp_store"), pragma1);
        qCInfo(lcDb) << "sqlite3 with temp_store =" << env.tempStore;
    }

    // WAL survives a crash with NORMAL; the rollback journal needs FULL.
    const bool wal = _journalMode.compare("wal", Qt::CaseInsensitive) == 0;
    const QByteArray synchronousMode = wal ? "NORMAL" : "FULL";
    if (!setPragma("PRAGMA synchronous = " + synchronousMode + ";"))
        return sqlFail(QStringLiteral("Set PRAGMA synchronous"), pragma1);
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

    // A run commits many times. The journal checkpoints every few hundred commits itself;
    // SQLite's own checkpoints, after every commit once the log is past its mark, would copy and
    // sync the same pages again and again. After a checkpoint the space goes back.
    if (wal
        && !(setPragma("PRAGMA wal_autocheckpoint = 16000;")
            && setPragma("PRAGMA journal_size_limit = 4194304;")))
        return sqlFail(QStringLiteral("Set PRAGMA wal_autocheckpoint"), pragma1);

    // By default LIKE ignores the case of ASCII letters, so the pattern 'Docs/%' would match
    // docs/a as well as Docs/a.
    if (!setPragma("PRAGMA case_sensitive_like = ON;"))
        return sqlFail(QStringLiteral("Set PRAGMA case_sensitivity"), pragma1);
    pragma1.finish();
    return true;
}

// Runs the table list in order and stops at the first failure. It expects the transaction started
// by checkConnect(), which it leaves open on success and commits only on the fallback path.
SyncJournalDb::TableCreation SyncJournalDb::createTables()
{
    SqlQuery createQuery(_db);
    for (const TableDefinition &table : kTables) {
        createQuery.prepare(table.statement);
        if (createQuery.exec())
            continue;
        // WAL needs shared memory that some file systems cannot map: fall back to the rollback
        // journal rather than fail.
        if (std::strcmp(table.name, "metadata") == 0 && _journalMode != "DELETE"
            && createQuery.errorId() == SQLITE_IOERR && _db.extendedErrorCode() == kSqliteIoErrShmMap) {
            // Reached only when both codes agree: the general one is SQLITE_IOERR (10) and the
            // extended one is 5386, that is 10 + 21 * 256. Another I/O error, such as a failed
            // write, is no reason to change the journal mode and counts as a plain failure.
            qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
            // Kept in the member, so the next openConnection() and applyPragmas() round picks it
            // up, FULL synchronous mode included.
            _journalMode = "DELETE";
            // The transaction, the statement and the connection are ended in this order, since the
            // first two belong to the connection being closed.
            commitTransaction();
            createQuery.finish();
            closeConnection();
            return TablesNeedRollbackJournal;
        }
        sqlFail(QStringLiteral("Create table ") + QLatin1String(table.name), createQuery);
        return TablesFailed;
    }
    createQuery.finish();
    return TablesCreated;
}

// Only ever sets *forceRemoteDiscovery to true and never clears it, so the caller must pass it in
// as false. Returns false only when the version row cannot be written.
bool SyncJournalDb::checkVersionRow(bool *forceRemoteDiscovery)
{
    SqlQuery createQuery(_db);
    SqlQuery versionQuery("SELECT major, minor, patch FROM version;", _db);
    // No row means that the table was just created or never filled. There is no telling which
    // version wrote the journal, so a remote discovery is forced.
    if (!versionQuery.next().hasRow) {
        *forceRemoteDiscovery = true;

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
        // The three numbers are copied out by now, so the read can end before the same row is
        // updated.
        versionQuery.finish();

        if (major == 1 && minor == 8 && (patch == 0 || patch == 1)) {
            qCInfo(lcDb) << "possibleUpgradeFromTessaro_1_8_0_or_1 detected!";
            *forceRemoteDiscovery = true;
        }
        // Covers 2.0 to 2.2 with any patch number: a stored 2.2.4 forces the discovery, 2.3.0 does
        // not.
        if (major == 2 && minor <= 2) {
            qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
            *forceRemoteDiscovery = true;
        }

        // Any difference counts, a step back to an older program too. With equal versions the row
        // is not written, and the encryption repair below is not run either.
        if (major != TOLVARY_VERSION_MAJOR || minor != TOLVARY_VERSION_MINOR
            || patch != TOLVARY_VERSION_PATCH) {
            // The old values in the WHERE clause tie the update to the row that was just read.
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

            // Tests the version that was stored, not the running one: 3.16.4 gets the repair,
            // 3.17.0 does not. As the row now holds the running version, the repair is not
            // repeated at every start. Its failure is logged and does not stop the opening.
            if (major < 3 || (major == 3 && minor <= 16)) {
                if (!ensureCorrectEncryptionStatus())
                    qCWarning(lcDb) << "Failed to update the encryption status";
            }
        }
    }
    versionQuery.finish();
    createQuery.finish();
    return true;
}

// Compiles three statements under their keys in _queryManager while the journal is being opened,
// so that a schema they do not fit shows up now and not in the middle of a sync.
bool SyncJournalDb::prepareStartupStatements()
{
    const auto deleteDownloadInfo = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery,
        QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"), _db);
    if (!deleteDownloadInfo) {
        qCWarning(lcDb) << "database error:" << deleteDownloadInfo->error();
        return sqlFail(QStringLiteral("prepare _deleteDownloadInfoQuery"), *deleteDownloadInfo);
    }

    const auto deleteUploadInfoQuery = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery,
        QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"), _db);
    if (!deleteUploadInfoQuery) {
        qCWarning(lcDb) << "database error:" << deleteUploadInfoQuery->error();
        return sqlFail(QStringLiteral("prepare _deleteUploadInfoQuery"), *deleteUploadInfoQuery);
    }

    QByteArray sql(
        "SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, "
        "renameTarget, errorCategory, requestId FROM blacklist WHERE path=?1");
    // Where the file system keeps case but does not tell names apart by it, an entry stored as
    // docs/a.txt must also be found as Docs/A.txt. NOCASE folds ASCII letters only. The
    // blacklist_index made during the upgrade has the same collation and can serve this lookup;
    // the primary key's index cannot.
    if (Utility::fsCasePreserving())
        sql += QByteArrayLiteral(" COLLATE NOCASE");
    const auto getErrorBlacklistQuery =
        _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery, sql, _db);
    if (!getErrorBlacklistQuery) {
        qCWarning(lcDb) << "database error:" << getErrorBlacklistQuery->error();
        return sqlFail(QStringLiteral("prepare _getErrorBlacklistQuery"), *getErrorBlacklistQuery);
    }
    return true;
}

void SyncJournalDb::hideJournalFiles()
{
    FileSystem::setFileHidden(databaseFilePath(), true);
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        FileSystem::setFileHidden(databaseFilePath() + QLatin1String(suffix), true);
}

// Sets the status to 4 on entries of type 0 or 2 that are marked 0 although their direct parent is
// marked non-zero. For example, a/b/c.txt with 0 under a/b with 1 becomes 4. The parent is found
// by matching parent_hash(path) with phash. A NULL status matches neither condition, so such rows
// stay as they are.
bool SyncJournalDb::ensureCorrectEncryptionStatus()
{
    qCInfo(lcDb) << "migration: ensure proper encryption status in database";
    const auto query = cachedQuery(PreparedSqlQueryManager::FolderUpdateInvalidEncryptionStatus,
        QByteArrayLiteral(
            "UPDATE metadata AS invalidItem SET isE2eEncrypted = 4 WHERE invalidItem.isE2eEncrypted = 0 "
            "AND (invalidItem.type = 0 OR invalidItem.type = 2) AND EXISTS ( SELECT * FROM metadata "
            "parentFolder WHERE parent_hash(invalidItem.path) = parentFolder.phash AND "
            "parentFolder.isE2eEncrypted <> 0)"));
    if (!query)
        return false;
    if (!execLogged(*query))
        return false;
    return true;
}

// An empty list stands for no connection, a failed query or a table that does not exist, as
// table_info simply yields no rows for an unknown name. Callers treat it as a failure. The name is
// pasted into the SQL, so pass only fixed table names.
QByteArrayList SyncJournalDb::tableColumns(const QByteArray &table)
{
    QByteArrayList columns;
    if (!checkConnect())
        return columns;
    SqlQuery query("PRAGMA table_info('" + table + "');", _db);
    if (!query.exec())
        return columns;
    // Field 1 of each table_info row is the column's name; field 0 is its position.
    while (query.next().hasRow)
        columns.append(query.baValue(1));
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

// Tells whether a metadata column was declared with a default: dflt_value is NULL without one,
// while DEFAULT -1 is reported as the text -1 and gives true. Without a matching row the result is
// false, so the caller first makes sure that the column exists.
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

// Drops the column together with its stored values. The name is pasted in because SQL cannot bind
// identifiers, so only fixed names may be passed. SQLite refuses the drop while an index uses the
// column.
bool SyncJournalDb::removeColumn(const QString &columnName)
{
    SqlQuery query(_db);
    query.prepare(QStringLiteral("ALTER TABLE metadata DROP COLUMN %1;").arg(columnName).toUtf8());
    if (!query.exec())
        return sqlFail(QStringLiteral("update metadata structure: drop %1 column").arg(columnName), query);
    commitInternal(QStringLiteral("update database structure: drop %1 column").arg(columnName));
    return true;
}

// Adds a column unless the given list already has it, which lets the upgrade run at every opening.
// The list is the caller's snapshot and is not updated here. An index is created only along with
// its column, hence no IF NOT EXISTS.
bool SyncJournalDb::addMetadataColumn(const QByteArrayList &columns, const QByteArray &name,
    const QByteArray &type, bool withIndex, const QByteArray &extra)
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
        sqlFail(QStringLiteral("updateMetadataTableStructure: add %1 column").arg(QString::fromLatin1(name)),
            query);
        ok = false;
    }
    if (withIndex) {
        query.prepare("CREATE INDEX metadata_" + name + " ON metadata(" + name + ");");
        if (!query.exec()) {
            sqlFail(QStringLiteral("updateMetadataTableStructure: create index %1")
                        .arg(QString::fromLatin1(name)),
                query);
            ok = false;
        }
    }
    // A commit for each column keeps finished work when a later step fails; the next opening reads
    // the column list again and adds only what is still missing.
    commitInternal(QStringLiteral("update database structure: add %1 column").arg(QString::fromLatin1(name)));
    return ok;
}

bool SyncJournalDb::updateDatabaseStructure()
{
    // If this fails, the blacklist table is not upgraded during this opening.
    if (!updateMetadataTableStructure())
        return false;
    return updateErrorBlacklistTableStructure();
}

// Brings metadata, uploadinfo, conflicts and caseconflicts up to the current layout. Most steps
// note a failure in re and carry on, so one bad step does not hold back the others; an unreadable
// table or a failed caseconflicts index returns at once.
bool SyncJournalDb::updateMetadataTableStructure()
{
    QByteArrayList columns = tableColumns("metadata");
    bool re = true;

    // A missing table or a broken connection: nothing to upgrade against.
    if (columns.isEmpty())
        return false;

    // Runs one index statement and clears re on failure. A null commitLabel leaves the change in
    // the current transaction for a later commit to take along.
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

    // With &= the call is made even when re is already false; written with && it would skip every
    // column after the first failure.
    re &= addMetadataColumn(columns, "fileid", "VARCHAR(128)", true);
    re &= addMetadataColumn(columns, "remotePerm", "VARCHAR(128)", false);
    re &= addMetadataColumn(columns, "filesize", "BIGINT", false);

    runIndex("CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);",
        "updateMetadataTableStructure: create index inode", "update database structure: add inode index");
    runIndex("CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);",
        "updateMetadataTableStructure: create index path", "update database structure: add path index");
    // An index over a function's result: SQLite calls parent_hash() for each metadata row it
    // writes, so every connection that changes this table needs the function registered.
    runIndex("CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));",
        "updateMetadataTableStructure: create index parent", "update database structure: add parent index");

    re &= addMetadataColumn(columns, "ignoredChildrenRemote", "INT", false);
    re &= addMetadataColumn(columns, "contentChecksum", "TEXT", false);
    re &= addMetadataColumn(columns, "contentChecksumTypeId", "INTEGER", false);
    re &= addMetadataColumn(columns, "e2eMangledName", "TEXT", false);
    re &= addMetadataColumn(columns, "isE2eEncrypted", "INTEGER", false);
    re &= addMetadataColumn(columns, "e2eCertificateFingerprint", "TEXT", false);
    re &= addMetadataColumn(columns, "isShared", "INTEGER", false);
    // The spelling is part of the schema. Changing it here would add a second column and leave the
    // stored values behind in the first.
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
    // The CREATE statement for conflicts has no basePath, so a new journal gets the column here as
    // well.
    if (!conflictsColumns.contains("basePath")) {
        SqlQuery query(_db);
        query.prepare("ALTER TABLE conflicts ADD COLUMN basePath TEXT;");
        if (!query.exec()) {
            sqlFail(QStringLiteral("updateMetadataTableStructure: add basePath column"), query);
            re = false;
        }
    }

    // This index and the next one name e2eMangledName and isE2eEncrypted, so they have to come
    // after the calls that add those columns.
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
        // A column declared as plain BIGINT has a NULL dflt_value and is dropped, to be added
        // again below with its default. One that already has DEFAULT -1 is kept, along with its
        // values.
        if (columns.contains(quotaColumn) && !hasDefaultValue(name)) {
            dropAttempted = true;
            lastDropSucceeded = removeColumn(name);
            if (!lastDropSucceeded)
                re = false;
        }
    }
    // addMetadataColumn() goes by this list: with the old one it would still find the dropped name
    // and not add the column again.
    if (dropAttempted && lastDropSucceeded)
        columns = tableColumns("metadata");
    // NOT NULL needs the default beside it: SQLite refuses to add a NOT NULL column whose default
    // is NULL. Rows already in the table read as -1.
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

    // Does not commit. The callers below commit after their columns, so lastTryTime and
    // ignoreDuration go in together.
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
        alter("ALTER TABLE blacklist ADD COLUMN requestId VARCHAR(36);",
            "updateBlacklistTableStructure: Add requestId");
        commitInternal(QStringLiteral("update database structure: add requestId col"));
    }

    // IF NOT EXISTS because this runs at every opening. No commit follows here; the one at the end
    // of checkConnect() covers it.
    alter("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
        "updateErrorBlacklistTableStructure: create index blacklit");

    return re;
}

} // namespace HVC
