// The error blacklist: one entry per path that failed, with its retry count and ignore duration.
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include <QSet>

namespace HVC {

using namespace JournalDetail;

// An empty path, a failed connection, a failed statement and a path with no row all return a
// default-constructed record, so the caller cannot tell an error from "not blacklisted". Only the
// log shows the difference.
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
    // Bind positions count from 1, while the result columns read below count from 0.
    query->bindValue(1, file);
    if (!execLogged(*query))
        return entry;
    // The step result carries two flags: ok is false when reading failed, hasRow is false when the
    // statement ran but matched nothing. Only the first is logged as a database error.
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return entry;
    }
    if (next.hasRow) {
        // The column numbers 0 to 8 depend on the column order of the SELECT behind
        // GetErrorBlacklistQuery. Reordering that statement means changing these indices with it.
        entry.lastTryEtag = etagValue(*query, 0);
        entry.lastTryModtime = query->int64Value(1);
        entry.retryCount = query->intValue(2);
        entry.errorString = query->stringValue(3);
        entry.lastTryTime = query->int64Value(4);
        entry.ignoreDuration = query->int64Value(5);
        entry.renameTarget = query->stringValue(6);
        // The category is stored as the plain integer that setErrorBlacklistEntry writes, so
        // renumbering the enum would change the meaning of rows already in the table.
        entry.errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(query->intValue(7));
        entry.requestId = query->baValue(8);
        // The path asked for, which may differ in case from the stored one.
        entry.file = file;
    }
    return entry;
}

// Writes the whole row, so every field of item must be filled in. With OR REPLACE, a row that
// clashes on a unique key is dropped and nothing of it is merged in, the old retry count included.
// Failure is not reported to the caller.
void SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Setting blacklist entry for" << item.file << item.retryCount << item.errorString
                 << item.lastTryTime << item.ignoreDuration << item.lastTryModtime << item.lastTryEtag
                 << item.renameTarget << item.errorCategory;

    if (!checkConnect())
        return;

    const auto query = cachedQuery(PreparedSqlQueryManager::SetErrorBlacklistQuery,
        QByteArrayLiteral(
            "INSERT OR REPLACE INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, "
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
    // Checked before the lock is taken, so an empty path costs no wait and no connection attempt.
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
    // Must use the same int conversion as setErrorBlacklistEntry, or the comparison would match no
    // rows.
    query.bindValue(1, int(category));
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist category failed."), query);
}

// Returns the number of rows removed, so 0 means the table was already empty, while -1 means no
// connection or a failed delete.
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

// Returns 0 on failure too, unlike wipeErrorBlacklist with its -1, so 0 is no proof that the table
// is empty.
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

// Removes each entry whose path is not in keep. With a, b and c stored and keep holding only b,
// the rows a and c go. An empty keep therefore clears the table. The match against the set is
// exact, including case.
bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;

    SqlQuery query(_db);
    query.prepare("SELECT path FROM blacklist");
    if (!query.exec())
        return false;

    // The paths are collected first and deleted afterwards, so the table does not change under the
    // SELECT that is still walking it.
    QStringList superfluousPaths;
    while (query.next().hasRow) {
        const QString file = query.stringValue(0);
        if (!keep.contains(file))
            superfluousPaths.append(file);
    }

    SqlQuery delQuery(_db);
    delQuery.prepare("DELETE FROM blacklist WHERE path = ?");
    // Stays true when nothing is stale, so having no work to do counts as success.
    bool ok = true;
    for (const QString &file : std::as_const(superfluousPaths)) {
        // One prepared statement serves all paths. SQLite refuses new bindings on a statement that
        // has been stepped and not reset, so this must come before bindValue in each round.
        delQuery.reset_and_clear_bindings();
        delQuery.bindValue(1, file);
        // The first failure ends the loop and gives false. Nothing here rolls back, so the
        // deletions before it are not undone by this method.
        ok = delQuery.exec();
        if (!ok)
            break;
    }
    return ok;
}

} // namespace HVC
