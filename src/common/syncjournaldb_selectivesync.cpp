// Selective-sync lists, scheduling of remote discovery, the file table reset and the data fingerprint.
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "utility.h"

#include <QSet>

#include <algorithm>

namespace HVC {

using namespace JournalDetail;

namespace {

    // Reads, changes and stores one list. Two locked steps, like the reads and stores they use.
    QStringList changeSelectiveSyncList(
        SyncJournalDb &journal, SyncJournalDb::SelectiveSyncListType type, const QString &path, bool add)
    {
        // Both sides of the comparison carry the trailing slash: getSelectiveSyncList passes the
        // stored paths through the same helper. Without it, removing "a/b" would miss the entry
        // "a/b/".
        const QString entry = Utility::trailingSlashPath(path);
        bool ok = false;
        const QStringList current = journal.getSelectiveSyncList(type, &ok);
        if (!ok) {
            // Writing back what little was read would lose the rest.
            qCWarning(lcSql) << "Not changing the selective sync list" << type << "of" << path
                             << ": it could not be read";
            return {};
        }
        // The set makes adding an entry that is already there, or removing one that isn't,
        // harmless. It has no order of its own, so the list is sorted again before it is stored
        // and returned.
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
        // The whole new list is returned, not just the changed entry. Removing the last entry
        // gives an empty list, which is also what the two failure paths above return.
        return list;
    }

} // namespace

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    // ok is written on every call, so a null pointer is not accepted. It stays false until the
    // last row has been read, which lets a caller tell an empty list from a failed read.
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
        // The result has two flags: ok false means the step failed, while ok true with hasRow
        // false means the rows are used up.
        const auto next = query->next();
        if (!next.ok) {
            // What was read so far, with the failure reported through ok.
            result.sort();
            return result;
        }
        if (!next.hasRow)
            break;
        // The slash is added before sorting because it changes the order: "a" sorts before "a.b",
        // but "a.b/" sorts before "a/". An ORDER BY on the stored column could therefore give a
        // different order from the one the search needs.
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

// The caller must hold _mutex and have checked the connection, as setSelectiveSyncList does. The
// old list of this type is replaced as a whole; an empty list just clears it, and lists of other
// types are untouched.
bool SyncJournalDb::setSelectiveSyncListLocked(SelectiveSyncListType type, const QStringList &list)
{
    // The savepoint below nests in this transaction, so undoing a failed store does not discard
    // other writes already waiting in it.
    startTransaction();

    // All or nothing: a list left half written would sync folders the user excluded.
    SqlQuery savepoint("SAVEPOINT selectivesync;", _db);
    if (!savepoint.exec()) {
        qCWarning(lcDb) << "SQL error when starting to store selective sync list" << type
                        << savepoint.error();
        return false;
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack; the RELEASE then
    // takes it off. Each failure after the savepoint is opened has to go through here before
    // returning.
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

    // No column names are given, so the values depend on the table's column order: path first,
    // then type.
    SqlQuery insQuery("INSERT INTO selectivesync VALUES (?1, ?2)", _db);
    for (const QString &path : list) {
        // The one prepared statement serves every path. SQLite refuses to bind to a statement that
        // has been stepped and not reset.
        insQuery.reset_and_clear_bindings();
        insQuery.bindValue(1, path);
        insQuery.bindValue(2, int(type));
        if (!insQuery.exec()) {
            qCWarning(lcDb) << "SQL error when inserting into selective sync" << type << path
                            << insQuery.error();
            rollBack();
            return false;
        }
    }

    // Inside an outer transaction, RELEASE only merges the changes into it. They become durable
    // with the commit below.
    SqlQuery release("RELEASE selectivesync;", _db);
    if (!release.exec()) {
        qCWarning(lcDb) << "SQL error when storing selective sync list" << type << release.error();
        rollBack();
        return false;
    }

    qCDebug(lcDb) << "Transaction commit"
                  << "setSelectiveSyncList"
                  << "and starting new transaction";
    // The result is kept before the next transaction starts, so the return value tells whether
    // this list was committed.
    const bool committed = commitTransaction();
    startTransaction();
    return committed;
}

QStringList SyncJournalDb::addSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    return changeSelectiveSyncList(*this, type, path, true);
}

QStringList SyncJournalDb::removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    return changeSelectiveSyncList(*this, type, path, false);
}

// Tells whether path or one of its ancestors is in the list. The list must be sorted
// case-sensitively with a slash at the end of each entry, as getSelectiveSyncList returns it, and
// path is given without a trailing slash.
bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    // A lone "/" covers every path. It needs its own test because a relative path such as "a/b"
    // does not start with "/", so the prefix tests below would miss it.
    if (list.size() == 1 && list.first() == QLatin1String("/"))
        return true;

    // The slash keeps matches on whole path components: "a/" is a prefix of "a/b/" but not of
    // "ab/".
    const QString pathSlash = path + QLatin1Char('/');
    const auto it = std::lower_bound(list.begin(), list.end(), pathSlash);
    if (it != list.end() && *it == pathSlash)
        return true;
    // The nearest smaller entry is often the ancestor. With "a/" and "c/" in the list, "a/b/"
    // lands on "c/", and the entry before it, "a/", is a prefix.
    if (it != list.begin() && pathSlash.startsWith(*(it - 1)))
        return true;
    // The entry just before may be a nested one ("a/b/" after "a/"): look for every ancestor.
    for (qsizetype slash = pathSlash.indexOf(QLatin1Char('/')); slash >= 0 && slash + 1 < pathSlash.size();
         slash = pathSlash.indexOf(QLatin1Char('/'), slash + 1)) {
        // With "a/" and "a/b/" in the list, path "a/c" has "a/b/" just before it, which is no
        // prefix; this lookup then finds "a/". The full path is left out of the loop because it
        // was compared above.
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
    // For "a/b/c" the candidates become "a/b/c", "a" and "a/b". A path without a slash has only
    // itself.
    for (qsizetype i = argument.indexOf('/'); i >= 0; i = argument.indexOf('/', i + 1))
        candidates.append(argument.left(i));

    const auto query = cachedQuery(PreparedSqlQueryManager::InvalidateDirectoryEtagQuery,
        QByteArrayLiteral("UPDATE metadata SET md5='_invalid_' WHERE path == ?1 AND type == 2;"));
    if (query) {
        for (const QByteArray &candidate : std::as_const(candidates)) {
            query->reset_and_clear_bindings();
            query->bindValue(1, candidate);
            if (!query->exec()) {
                sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1")
                            .arg(QString::fromUtf8(fileName)),
                    *query);
                // One failure ends the loop, but the filter entry below is still added.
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
    // schedulePathForRemoteDiscovery, called at the end, locks _mutex again on the same thread, so
    // this nesting depends on a recursive mutex.
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    SqlQuery query(_db);
    // "0" is the character right after "/" in ASCII, so the range covers exactly what lies beneath
    // the path. For "a" it takes in "a/b" but neither "a.txt" nor "ab". With file id and inode
    // blanked, these rows can't be matched to a moved file by either value.
    query.prepare(
        "UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < "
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

    // The SQL below spells these types as the literals 4 and 5, so renumbering the enum must stop
    // the build here.
    static_assert(ItemTypeVirtualFile == 4 && ItemTypeVirtualFileDownload == 5);
    SqlQuery query(_db);
    // Only rows beneath path match, not path itself; an empty path selects the whole table.
    query.prepare(
        "UPDATE metadata SET type=5 WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') AND type=4;");
    query.bindValue(1, path);
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1")
                    .arg(QString::fromUtf8(path)),
            query);
    }

    // Also the directories around it, so the next sync visits them and downloads the files.
    SqlQuery etagQuery(_db);
    // Three groups of directories match: those beneath path, path itself, and its ancestors. For
    // the last, the comparison is turned round: with path "a/b", the row "a" matches because "a/b"
    // lies between "a/" and "a0".
    etagQuery.prepare(
        "UPDATE metadata SET md5='_invalid_' WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' "
        "OR (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    etagQuery.bindValue(1, path);
    if (!etagQuery.exec()) {
        qCWarning(lcDb) << "database error:" << etagQuery.error();
        sqlFail(QStringLiteral(
                    "markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1")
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

    const auto query = cachedQuery(PreparedSqlQueryManager::GetDataFingerprintQuery,
        QByteArrayLiteral("SELECT fingerprint FROM datafingerprint"));
    if (!query || !execLogged(*query))
        return {};
    // An empty result stands for no stored fingerprint as well as for a failed connection or
    // query.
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
    // Both statements are checked before either runs; otherwise a failed preparation of the insert
    // would leave the old fingerprint deleted with nothing in its place.
    if (!setQuery1 || !setQuery2)
        return;

    // Deleting first keeps the table at a single row, which dataFingerprint relies on: it reads
    // the first row without any condition.
    execLogged(*setQuery1);
    setQuery2->bindValue(1, dataFingerprint);
    execLogged(*setQuery2);
}

} // namespace HVC
