// The journal's key-value store of settings and the lock tokens of encrypted folders.
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace HVC {

using namespace JournalDetail;

// Keeps integers, byte records and lock tokens in two journal tables, key_value_store and
// e2EeLockedFolders. Folder counters, trust records, places and member changes share
// key_value_store: a prefix marks the kind, and a folder id or path follows it. Ids are first
// reduced by e2EeFolderKey and paths brought to composed Unicode form, so that a writer and a
// later reader meet at the same row. The methods that run a statement hold the journal's mutex,
// which has to be recursive because some of them call others while holding it. Lock tokens and
// member changes are also committed at once.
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

// Returns defaultValue for a missing key and also for a failed connection or statement, so a
// caller cannot tell the two apart from the result. Pass a default that is acceptable in both
// cases.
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
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return defaultValue;
    }
    // A key never set is no error: its default is the answer.
    if (!next.hasRow)
        return defaultValue;
    return query->int64Value(0);
}

// Deleting a key that has no row is no error, the statement just affects nothing. The removal
// belongs to the running transaction, if there is one; a caller that needs it on disk at once
// follows with commitAtOnce, as deleteE2EeMemberChange does.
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

// The folder id is stored as given, without e2EeFolderKey, so e2EeLockedFolder and
// deleteE2EeLockedFolder must be called with the same spelling. The commit follows only a write
// that worked.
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
    if (execLogged(*query))
        commitLockToken();
}

// An empty result stands for no stored lock and for a failed read alike; failures of the statement
// itself show only in the log.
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

    const auto query = cachedQuery(PreparedSqlQueryManager::GetE2EeLockedFoldersQuery,
        QByteArrayLiteral("SELECT * FROM e2EeLockedFolders"));
    if (!query)
        return folders;
    if (!execLogged(*query))
        return folders;
    // The columns are read by position from a "SELECT *", so this relies on the folder id being
    // the table's first column and the token its second. A read error ends the loop just as the
    // last row does.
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
    if (execLogged(*query))
        commitLockToken();
}

void SyncJournalDb::commitLockToken()
{
    // A lock's token is kept, or dropped, for good before the lock is used or given up: a run
    // cut after it must lift the lock it holds, never send a token that held an earlier one.
    commitAtOnce(QStringLiteral("encrypted folder lock token"));
}

// Commits only when a transaction is open; without one, SQLite has already made the single
// statement permanent. The commit covers everything pending in that transaction, not just the
// caller's row. The lock is taken again here although commitLockToken's callers already hold it.
void SyncJournalDb::commitAtOnce(const QString &context)
{
    QMutexLocker locker(&_mutex);
    if (_transaction == 1)
        commitInternal(context, true);
}

// Reduces a folder id to its leading decimal number without padding zeros, so that "00000123ocabc"
// and "123" both give "123". The work is done on bytes, not by converting to an integer, so an id
// of any length cannot overflow.
QByteArray SyncJournalDb::e2EeFolderKey(const QByteArray &folderId)
{
    qsizetype digits = 0;
    while (digits < folderId.size() && folderId.at(digits) >= '0' && folderId.at(digits) <= '9')
        ++digits;
    // An id that does not start with a digit, the empty one included, has no number to extract and
    // serves as its own key.
    if (digits == 0)
        return folderId;
    qsizetype firstNonZero = 0;
    // Stopping one short of the last digit keeps a number made only of zeros from becoming empty:
    // "000" gives "0".
    while (firstNonZero < digits - 1 && folderId.at(firstNonZero) == '0')
        ++firstNonZero;
    return folderId.mid(firstNonZero, digits - firstNonZero);
}

namespace {
    QString metadataCounterKey(const QByteArray &folderId)
    {
        return QStringLiteral("e2eeMetadataCounter/")
            + QString::fromUtf8(SyncJournalDb::e2EeFolderKey(folderId));
    }

    // Where earlier versions kept the counter: under the id as the caller spelled it.
    QString spelledMetadataCounterKey(const QByteArray &folderId)
    {
        return QStringLiteral("e2eeMetadataCounter/") + QString::fromUtf8(folderId);
    }

    // The key builder and the listing in e2EeFolderTrusts must use the very same prefix, as the
    // listing finds its rows by it and cuts it off again.
    QString folderTrustPrefix()
    {
        return QStringLiteral("e2eeFolderTrust/");
    }

    QString folderTrustKey(const QByteArray &folderId)
    {
        return folderTrustPrefix() + QString::fromUtf8(SyncJournalDb::e2EeFolderKey(folderId));
    }

    QString folderAtPrefix()
    {
        return QStringLiteral("e2eeFolderAt/");
    }

    QString memberChangePrefix()
    {
        return QStringLiteral("e2eeMemberChange/");
    }

    // The folder key holds no "/", so the first one ends it; the user id may hold any.
    QString memberChangeKey(const QByteArray &folderId, const QString &userId)
    {
        return memberChangePrefix() + QString::fromUtf8(SyncJournalDb::e2EeFolderKey(folderId))
            + QLatin1Char('/') + userId;
    }

    // A place is kept under its composed form, as the journal keys the records of the folder's
    // files: every spelling of the name is one place.
    QString composedPath(const QString &path)
    {
        return path.normalized(QString::NormalizationForm_C);
    }
}

std::optional<quint64> SyncJournalDb::e2EeMetadataCounter(const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return std::nullopt;

    // The same statement as keyValueStoreGetInt, which takes a missing key for an error.
    const auto query = cachedQuery(PreparedSqlQueryManager::GetE2EeMetadataCounterQuery,
        QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"));
    if (!query)
        return std::nullopt;
    // The reduced key comes first because setE2EeMetadataCounter writes only there; a row under
    // the spelled id can therefore be older and counts only when the first is missing.
    for (const auto &key : {metadataCounterKey(folderId), spelledMetadataCounterKey(folderId)}) {
        query->bindValue(1, key);
        if (!execLogged(*query))
            return std::nullopt;
        if (query->next().hasRow) {
            const auto value = query->int64Value(0);
            // A negative number cannot be a counter, and a plain cast would turn -1 into the
            // largest quint64, so it is read as 0.
            return value < 0 ? 0 : static_cast<quint64>(value);
        }
        // SQLite refuses new bindings on a statement that was stepped and not reset, so the second
        // key could not be bound without this.
        query->reset_and_clear_bindings();
    }
    return std::nullopt;
}

void SyncJournalDb::setE2EeMetadataCounter(const QByteArray &folderId, quint64 counter)
{
    // SQLite integers are signed 64-bit. A counter above 9223372036854775807 is stored as that
    // maximum instead of wrapping to a negative number, which the read would turn into 0.
    const auto stored = std::min<quint64>(counter, std::numeric_limits<qint64>::max());
    keyValueStoreSet(metadataCounterKey(folderId), QVariant::fromValue(static_cast<qint64>(stored)));
}

// Both keys have to go: if only the reduced one were removed, the next e2EeMetadataCounter would
// fall back to the row under the spelled id and bring an old counter back.
void SyncJournalDb::deleteE2EeMetadataCounter(const QByteArray &folderId)
{
    keyValueStoreDelete(metadataCounterKey(folderId));
    keyValueStoreDelete(spelledMetadataCounterKey(folderId));
}

// Returns the value as bytes. A missing key, a stored empty value and a failed read all come back
// empty, which e2EeFolderAt takes as "not found here".
QByteArray SyncJournalDb::keyValueStoreText(const QString &key)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    // The statement of the counter's read: the same text is the same cached query.
    const auto query = cachedQuery(PreparedSqlQueryManager::GetE2EeMetadataCounterQuery,
        QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"));
    if (!query)
        return {};
    query->bindValue(1, key);
    if (!execLogged(*query))
        return {};
    if (!query->next().hasRow)
        return {};
    return query->baValue(0);
}

// Lists the rows whose key starts with prefix, as pairs of the rest of the key and the value. The
// rows are copied out before the method returns, so callers may set or delete keys while they walk
// the list, as setE2EeFolderAt does.
QList<QPair<QString, QByteArray>> SyncJournalDb::keyValueStoreEntries(const QString &prefix)
{
    QMutexLocker locker(&_mutex);
    QList<QPair<QString, QByteArray>> entries;
    if (!checkConnect())
        return entries;

    // A comparison of the key's start, so no character of a path or id acts as a wildcard.
    const auto query = cachedQuery(PreparedSqlQueryManager::GetKeyValueStoreEntriesQuery,
        QByteArrayLiteral("SELECT key, value FROM key_value_store WHERE substr(key, 1, length(?1)) = ?1"));
    if (!query)
        return entries;
    query->bindValue(1, prefix);
    if (!execLogged(*query))
        return entries;
    // The prefix is cut off here: for "e2eeFolderAt/" the stored key "e2eeFolderAt/Docs/a" is
    // returned as "Docs/a".
    while (query->next().hasRow)
        entries.append({query->stringValue(0).mid(prefix.size()), query->baValue(1)});
    return entries;
}

QByteArray SyncJournalDb::e2EeFolderTrust(const QByteArray &folderId)
{
    return keyValueStoreText(folderTrustKey(folderId));
}

void SyncJournalDb::setE2EeFolderTrust(const QByteArray &folderId, const QByteArray &record)
{
    keyValueStoreSet(folderTrustKey(folderId), QVariant::fromValue(record));
}

// The ids returned are the reduced keys, not the spelling that was passed to setE2EeFolderTrust: a
// record set for "00000123ocabc" is listed under "123".
QList<QPair<QByteArray, QByteArray>> SyncJournalDb::e2EeFolderTrusts()
{
    QList<QPair<QByteArray, QByteArray>> records;
    for (const auto &[key, record] : keyValueStoreEntries(folderTrustPrefix()))
        records.append({key.toUtf8(), record});
    return records;
}

// One record is kept per folder and user, so a later change for the same pair replaces the earlier
// one. The commit makes it survive a run that ends before the transaction would.
void SyncJournalDb::setE2EeMemberChange(
    const QByteArray &folderId, const QString &userId, const QByteArray &record)
{
    keyValueStoreSet(memberChangeKey(folderId, userId), QVariant::fromValue(record));
    commitAtOnce(QStringLiteral("encrypted folder member change"));
}

void SyncJournalDb::deleteE2EeMemberChange(const QByteArray &folderId, const QString &userId)
{
    keyValueStoreDelete(memberChangeKey(folderId, userId));
    commitAtOnce(QStringLiteral("encrypted folder member change heard"));
}

// Undoes memberChangeKey. Cutting at the first slash turns "123/team/anna" into folder "123" and
// user "team/anna".
QList<std::tuple<QByteArray, QString, QByteArray>> SyncJournalDb::e2EeMemberChanges()
{
    QList<std::tuple<QByteArray, QString, QByteArray>> changes;
    for (const auto &[key, record] : keyValueStoreEntries(memberChangePrefix())) {
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        // A key without a slash, or with nothing before it, names no folder and is left out of the
        // list.
        if (slash > 0)
            changes.append({key.left(slash).toUtf8(), key.mid(slash + 1), record});
    }
    return changes;
}

QByteArray SyncJournalDb::e2EeFolderAt(const QString &path)
{
    const auto place = composedPath(path);
    const auto record = keyValueStoreText(folderAtPrefix() + place);
    if (!record.isEmpty())
        return record;
    // Earlier versions kept the place under the spelling the server gave.
    for (const auto &[stored, text] : keyValueStoreEntries(folderAtPrefix())) {
        // Both sides are composed for the comparison, so a place stored with "e" plus a combining
        // accent is found when asked for with the single accented character.
        if (composedPath(stored) == place)
            return text;
    }
    return {};
}

void SyncJournalDb::setE2EeFolderAt(const QString &path, const QByteArray &record)
{
    const auto place = composedPath(path);
    // The composed row is written before the other spellings are deleted, so the new record is
    // already in place when the older ones go.
    keyValueStoreSet(folderAtPrefix() + place, QVariant::fromValue(record));
    for (const auto &[stored, text] : keyValueStoreEntries(folderAtPrefix())) {
        Q_UNUSED(text)
        if (stored != place && composedPath(stored) == place)
            keyValueStoreDelete(folderAtPrefix() + stored);
    }
}

// Removes every stored spelling of the place. One left behind would be found by the scan in
// e2EeFolderAt and make the place appear to be still recorded.
void SyncJournalDb::deleteE2EeFolderAt(const QString &path)
{
    const auto place = composedPath(path);
    for (const auto &[stored, text] : keyValueStoreEntries(folderAtPrefix())) {
        Q_UNUSED(text)
        if (composedPath(stored) == place)
            keyValueStoreDelete(folderAtPrefix() + stored);
    }
}

// Returns the record at path and those below it, with composed paths and one entry per place. An
// empty path selects all of them.
QList<QPair<QString, QByteArray>> SyncJournalDb::e2EeFoldersAtOrBelow(const QString &path)
{
    const auto place = composedPath(path);
    QList<QPair<QString, QByteArray>> found;
    QSet<QString> seen;
    // The composed spelling first: it is the one kept since, an earlier one of the place is older.
    auto entries = keyValueStoreEntries(folderAtPrefix());
    // Entries already in composed form move to the front, so the duplicate check below keeps them
    // and drops other spellings. The stable variant leaves the order within both groups as it was
    // read.
    std::stable_partition(entries.begin(), entries.end(),
        [](const QPair<QString, QByteArray> &entry) { return composedPath(entry.first) == entry.first; });
    for (const auto &[stored, text] : std::as_const(entries)) {
        const auto composed = composedPath(stored);
        // "enc" would also find "enc2": only the path itself and what lies below a "/" count.
        if (!place.isEmpty() && composed != place && !composed.startsWith(place + QLatin1Char('/')))
            continue;
        if (seen.contains(composed))
            continue;
        seen.insert(composed);
        found.append({composed, text});
    }
    return found;
}

} // namespace HVC
