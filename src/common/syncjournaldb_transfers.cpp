// Transfer resume records: interrupted downloads and uploads, and pending asynchronous operations.
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include <QSet>

namespace HVC {

using namespace JournalDetail;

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
    // valid is set only when a row was found, so it is what separates a stored record from the
    // untouched result returned on a failure or an unknown path.
    if (query->next().hasRow) {
        res.tmpfile = query->stringValue(0);
        res.etag = etagValue(*query, 1);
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

    // The valid flag selects the operation: a valid record is stored under its path, an invalid
    // one deletes the path's row. Passing a default record is thus the way to forget a download.
    if (i.valid) {
        const auto query = cachedQuery(PreparedSqlQueryManager::SetDownloadInfoQuery,
            QByteArrayLiteral(
                "INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) VALUES ( ?1 , "
                "?2, ?3, ?4 )"));
        if (!query)
            return;
        query->bindValue(1, file);
        query->bindValue(2, i.tmpfile);
        query->bindValue(3, i.etag);
        query->bindValue(4, i.errorCount);
        execLogged(*query);
    } else {
        // No SQL text is passed here, unlike with cachedQuery above, so this statement must
        // already have been prepared when the function is called.
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
        query->bindValue(1, file);
        execLogged(*query);
    }
}

// Removes the rows whose path is not in keep and returns their records. kept may be null;
// otherwise it receives the paths from keep that do have a row, and holds no value if reading
// breaks off.
QVector<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(
    const QSet<QString> &keep, std::optional<QSet<QString>> *kept)
{
    QMutexLocker locker(&_mutex);
    QVector<DownloadInfo> deleted;
    if (!checkConnect())
        return deleted;

    SqlQuery query(_db);
    query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
    if (!execLogged(query))
        return deleted;
    // An engaged but empty set means that no kept path has a row. That differs from an optional
    // without a value, which means the answer is unknown.
    if (kept)
        kept->emplace();

    // Rows are gathered first and deleted after the loop, so the table does not change under the
    // running SELECT. The two lists grow together: index i in both refers to the same row.
    QStringList superfluousPaths;
    QVector<DownloadInfo> stale;
    // The condition also lets a failed step into the body, where it is handled; only a clean end
    // of the rows stops the loop here. After a failure, the stale rows read so far are still
    // deleted below.
    for (auto next = query.next(); next.hasRow || !next.ok; next = query.next()) {
        if (!next.ok) {
            // A set cut short would claim rows are missing that are there.
            if (kept)
                kept->reset();
            break;
        }
        const QString file = query.stringValue(3);
        if (keep.contains(file)) {
            if (kept)
                (*kept)->insert(file);
            continue;
        }
        superfluousPaths.append(file);
        DownloadInfo info;
        info.tmpfile = query.stringValue(0);
        info.etag = etagValue(query, 1);
        info.errorCount = query.intValue(2);
        info.valid = true;
        stale.append(info);
    }

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
    // Only what is really gone is handed back: its temporary files may then go too.
    for (qsizetype i = 0; i < superfluousPaths.size(); ++i) {
        deleteQuery->reset_and_clear_bindings();
        deleteQuery->bindValue(1, superfluousPaths.at(i));
        // With stale rows "a", "b" and "c", a failure on "b" returns only the record of "a"; the
        // rows of "b" and "c" stay for a later call.
        if (!deleteQuery->exec())
            break;
        deleted.append(stale.at(i));
    }
    return deleted;
}

// Zero is returned for an empty table and also when the connection or the query fails.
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
        // An unsigned id can exceed the range of int, so it is read as 64 bits and then narrowed:
        // a stored 3000000000 comes back unchanged.
        res.transferid = uint(query->int64Value(1));
        res.errorCount = query->intValue(2);
        // Size and modification time are read as 64 bits, since a file of more than 2147483647
        // bytes would not fit in an int.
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

    // As with downloads, an invalid record deletes the row for this path instead of storing
    // anything.
    if (i.valid) {
        const auto query = cachedQuery(PreparedSqlQueryManager::SetUploadInfoQuery,
            QByteArrayLiteral(
                "INSERT OR REPLACE INTO uploadinfo (path, chunk, transferid, errorcount, size, modtime, "
                "contentChecksum) VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )"));
        if (!query)
            return;
        // The numbers follow the column list of the statement, with path first. getUploadInfo
        // selects the other columns in the same order but counts them from 0, so a new column has
        // to be added in both places.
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

// The upload counterpart of getAndDeleteStaleDownloadInfos, with the same meaning for keep and
// kept. It returns transfer ids instead of whole records.
QVector<uint> SyncJournalDb::deleteStaleUploadInfos(
    const QSet<QString> &keep, std::optional<QSet<QString>> *kept)
{
    QMutexLocker locker(&_mutex);
    QVector<uint> ids;
    if (!checkConnect())
        return ids;

    SqlQuery query(_db);
    query.prepare("SELECT path,transferid FROM uploadinfo");
    if (!query.exec())
        return ids;
    if (kept)
        kept->emplace();

    QStringList superfluousPaths;
    for (auto next = query.next(); next.hasRow || !next.ok; next = query.next()) {
        // A failed step withdraws the kept set, because a partial one would make existing rows
        // look absent. The stale paths found before it are still processed.
        if (!next.ok) {
            if (kept)
                kept->reset();
            break;
        }
        const QString file = query.stringValue(0);
        if (!keep.contains(file)) {
            superfluousPaths.append(file);
            // The id is taken in the same pass as the path, since it can no longer be looked up
            // once the row is deleted.
            ids.append(uint(query.int64Value(1)));
        } else if (kept) {
            (*kept)->insert(file);
        }
    }

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
    for (const QString &file : std::as_const(superfluousPaths)) {
        // The statement is shared with setUploadInfo and reused for each path, so what an earlier
        // run left bound is cleared first.
        deleteQuery->reset_and_clear_bindings();
        deleteQuery->bindValue(1, file);
        if (!deleteQuery->exec())
            break;
    }
    return ids;
}

// Returns every pending operation that could be read; the stored pollpath column becomes the url
// of each record.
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

    // An empty url marks the operation as finished: its row is removed, and the other fields apart
    // from the path are ignored.
    if (info.url.isEmpty()) {
        qCDebug(lcDb) << "Deleting Poll job" << info.file;
        SqlQuery query("DELETE FROM async_poll WHERE path=?", _db);
        query.bindValue(1, info.file);
        if (!query.exec())
            sqlFail(QStringLiteral("setPollInfo DELETE FROM async_poll"), query);
    } else {
        SqlQuery query(
            "INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )",
            _db);
        // Plain question marks are numbered from 1 in the order they appear, so these calls must
        // follow the column list above.
        query.bindValue(1, info.file);
        query.bindValue(2, info.modtime);
        query.bindValue(3, info.fileSize);
        query.bindValue(4, info.url);
        if (!query.exec())
            sqlFail(QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"), query);
    }
}

} // namespace HVC
