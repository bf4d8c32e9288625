// Conflict records and case-clash records: what each copy was made from.
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "utility.h"

namespace HVC {

using namespace JournalDetail;

namespace {

    // Runs the statement itself, so callers pass it prepared but not executed, and they hold
    // _mutex for the whole call. A failed statement gives an empty list, the same as a table
    // without rows.
    QByteArrayList firstColumn(SqlQuery &query)
    {
        QByteArrayList paths;
        if (!execLogged(query))
            return paths;
        while (query.next().hasRow)
            paths.append(query.baValue(0));
        return paths;
    }

    // Expects the column order path, baseFileId, baseModtime, baseEtag, basePath, which both
    // case-clash SELECTs share, and a query already standing on a row. The indices are one higher
    // than in conflictRecord, whose SELECT leaves out path.
    void fillCaseClashRecord(ConflictRecord &entry, const SqlQuery &query)
    {
        entry.path = query.baValue(0);
        entry.baseFileId = query.baValue(1);
        entry.baseModtime = query.int64Value(2);
        entry.baseEtag = query.baValue(3);
        entry.initialBasePath = query.baValue(4);
    }

} // namespace

// Stores one record per call as a full row. A row that clashes on a unique key is replaced as a
// whole, so a field left unset in record overwrites the old value. Failures do not reach the
// caller.
void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = cachedQuery(PreparedSqlQueryManager::SetConflictRecordQuery,
        QByteArrayLiteral(
            "INSERT OR REPLACE INTO conflicts (path, baseFileId, baseModtime, baseEtag, basePath) "
            "VALUES (?1, ?2, ?3, ?4, ?5);"));
    if (!query)
        return;
    query->bindValue(1, record.path);
    query->bindValue(2, record.baseFileId);
    query->bindValue(3, record.baseModtime);
    query->bindValue(4, record.baseEtag);
    // The field initialBasePath lives in the column basePath; the two names differ, and the
    // readers below map it back the same way.
    query->bindValue(5, record.initialBasePath);
    execLogged(*query);
}

// Returns a default-constructed record when there is no connection, the statement fails or no row
// matches. The fields are filled only once a row has been found.
ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return entry;

    const auto query = cachedQuery(PreparedSqlQueryManager::GetConflictRecordQuery,
        QByteArrayLiteral(
            "SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;"));
    if (!query)
        return entry;
    query->bindValue(1, path);
    if (!execLogged(*query))
        return entry;
    if (!query->next().hasRow)
        return entry;

    // The SELECT does not return path, so it is taken from the argument, and column 0 is
    // baseFileId here.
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

    const auto query = cachedQuery(PreparedSqlQueryManager::DeleteConflictRecordQuery,
        QByteArrayLiteral("DELETE FROM conflicts WHERE path=?1;"));
    if (!query)
        return;
    query->bindValue(1, path);
    execLogged(*query);
}

// Prepares its statement anew on each call, whereas caseClashConflictRecordPaths goes through
// cachedQuery. An empty list can mean no conflicts or a failure.
QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    SqlQuery query(_db);
    query.prepare("SELECT path FROM conflicts");
    return firstColumn(query);
}

// Finds the name of the file a conflict copy was made from, in two stages: first through the
// stored file id, then by parsing the copy's own name. The method takes no lock itself because the
// lookups it calls do, so the journal may change between them.
QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    // Two locked lookups, not one locked operation.
    const ConflictRecord conflict = conflictRecord(conflictName);
    // Staying empty is the signal for the fallback below. That covers a missing record, a failed
    // lookup and an id that no file record with a path matches.
    QByteArray result;
    if (conflict.isValid()) {
        // The file may have moved since the copy was made: its id finds it.
        const bool ok =
            getFileRecordsByFileId(conflict.baseFileId, [&result](const SyncJournalFileRecord &record) {
                // Records without a path are skipped so that they cannot wipe a result already
                // found. If the callback runs more than once, the last non-empty path wins.
                if (!record._path.isEmpty())
                    result = record._path;
            });
        if (!ok)
            qCWarning(lcDb) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
    }

    // Works from the name alone and needs no database, so it still gives an answer when the
    // journal cannot.
    if (result.isEmpty())
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    return result;
}

// Same columns as setConflictRecord but a separate table, caseconflicts. A record written here is
// not seen by conflictRecord or conflictRecordPaths.
void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    const auto query = cachedQuery(PreparedSqlQueryManager::SetCaseClashConflictRecordQuery,
        QByteArrayLiteral(
            "INSERT OR REPLACE INTO caseconflicts (path, baseFileId, baseModtime, baseEtag, basePath) "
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

// Looks up by the path of the original, not of the copy; caseConflictRecordByPath does the
// reverse. Only one row is read and the statement has no ORDER BY, so if several rows share a
// basePath, SQLite decides which one comes back.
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
    // Records hold their paths as QByteArray and setCaseConflictRecord binds them that way.
    // Converting to UTF-8 keeps the lookup value in the same form as the stored one.
    query->bindValue(1, baseNamePath.toUtf8());
    if (!execLogged(*query))
        return entry;
    if (query->next().hasRow)
        fillCaseClashRecord(entry, *query);
    return entry;
}

// The key is the path of the clashing copy itself, the value stored in record.path. With no match
// the returned record is default-constructed.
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

// Takes the copy's path, not the base path; passing the original's name matches a row only if that
// name is also stored as path. Deleting a path with no row is not an error.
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
    // The cached statement is run and read to its end while locker still holds _mutex, so no other
    // method using that lock can touch it midway.
    return firstColumn(*query);
}

} // namespace HVC
