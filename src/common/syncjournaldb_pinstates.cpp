// Pin states per path and the hydration state of a subtree.
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "asserts.h"

namespace HVC {

using namespace JournalDetail;

namespace {

    // The rows that state something: not Inherited, and not a value this client does not know,
    // which counts as no row.
    const QByteArray explicitPinStateCondition = "pinState BETWEEN "
        + QByteArray::number(int(PinState::AlwaysLocal)) + " AND "
        + QByteArray::number(int(PinState::Excluded));

    // A stored state this client does not know (a newer client's, or damage) counts as none.
    PinState pinStateFromDb(const SqlQuery &query, int column)
    {
        // Checked as a plain number before the cast, so that no value outside the enumeration
        // reaches the switches and comparisons of callers.
        const int value = query.intValue(column);
        if (value < int(PinState::Inherited) || value > int(PinState::Excluded)) {
            qCWarning(lcDb) << "Ignoring unknown pin state" << value;
            return PinState::Inherited;
        }
        return static_cast<PinState>(value);
    }

} // namespace

// Tells whether filename or anything below it has files of either kind; an empty filename covers
// the whole journal. An empty Optional means the question could not be answered, while a result
// with both flags false means that no such file is recorded.
Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(
    const QByteArray &filename)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    // "0" is the character right after "/", so the range from "docs/" to "docs0" holds "docs/a"
    // but neither "docs-old" nor "docs2". DISTINCT keeps the loop to one row per item type.
    const auto query = cachedQuery(PreparedSqlQueryManager::CountDehydratedFilesQuery,
        QByteArrayLiteral(
            "SELECT DISTINCT type FROM metadata WHERE ((path == ?1 OR (path > (?1||'/') AND path < "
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
        // An item marked for dehydration still counts as hydrated and one marked for download as
        // dehydrated. Other types, directories among them, set neither flag.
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

// Returns only what is stored for this very path, without looking at its parents. An empty
// Optional is a failure; a path without a row gives Inherited.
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

// Finds the nearest explicit state, on the path itself or on a parent. Rows that say Inherited are
// filtered out by the SQL, so the search passes over them to the next parent up.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    // The range test is turned round, with the row's path as the parent: for "a/b/c" the row "a"
    // matches because "a/b/c" lies between "a/" and "a0". The root row '' matches everything.
    // Ordering by length puts the closest parent first, so "a/b" wins over "a".
    static const QByteArray sql = "SELECT pinState FROM flags WHERE ((?1 == path OR (?1 > (path||'/') AND "
                                  "?1 < (path||'0'))) OR path == '') AND "
        + explicitPinStateCondition + " ORDER BY length(path) DESC LIMIT 1;";
    const auto query = _db->cachedQuery(PreparedSqlQueryManager::GetEffectivePinStateQuery, sql);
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

// Returns the state shared by path and its subtree, or Inherited when something below differs, so
// here Inherited means "mixed". With AlwaysLocal on "docs" and Unspecified on "docs/a" the answer
// for "docs" is Inherited.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    // Two locked steps: another thread may change the table between them.
    const auto basePin = effectiveForPath(path);
    if (!basePin)
        return {};

    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    // An excluded entry below (the journal beside the files, a temporary file) is outside the
    // sync: its pin says nothing of what the user asked for the subtree.
    static const QByteArray sql = "SELECT DISTINCT pinState FROM flags WHERE ((path > (?1||'/') AND "
                                  "path < (?1||'0')) OR ?1 == '') AND pinState BETWEEN "
        + QByteArray::number(int(PinState::AlwaysLocal)) + " AND "
        + QByteArray::number(int(PinState::Unspecified)) + ";";
    const auto query = _db->cachedQuery(PreparedSqlQueryManager::GetSubPinsQuery, sql);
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
        // Rows that merely repeat the base state do not make the subtree mixed, and Inherited rows
        // never get here because the range in the SQL starts at AlwaysLocal.
        if (pinStateFromDb(*query, 0) != *basePin)
            return PinState::Inherited;
    }
    return *basePin;
}

// Writes the row for this path only; states stored below it stay and still win there. Inherited is
// stored as a row like any other, which the reads treat the same as no row.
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

// Removes the path's own row and those below it, after which they take their state from the
// nearest parent left. An empty path clears the whole table.
void SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return;

    const auto query = _db->cachedQuery(PreparedSqlQueryManager::WipePinStateQuery,
        QByteArrayLiteral(
            "DELETE FROM flags WHERE  ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == "
            "'');"));
    if (!query)
        return;
    query->bindValue(1, path);
    execLogged(*query);
}

// Lists the rows as stored, in no set order, with unknown states shown as Inherited. An empty list
// inside the Optional means no pins; an empty Optional means the read failed, and rows read before
// the failure are dropped.
Optional<QVector<QPair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return {};

    SqlQuery query("SELECT path, pinState FROM flags;", _db->_db);
    if (!query.exec()) {
        qCWarning(lcDb) << "SQL Error"
                        << "PinStateInterface::rawList" << query.error();
        // A failed listing closes the journal before the assertion, so that the connection is
        // closed even where ASSERT does not stop the program.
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

    // The root's pin is kept by name, as it has the empty path and would otherwise need a file
    // record of that path to survive. Other pins go once their path has no record, whatever state
    // they hold.
    SqlQuery delQuery("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);", _db);
    if (!delQuery.exec())
        sqlFail(QStringLiteral("deleteStaleFlagsEntries"), delQuery);
}

} // namespace HVC
