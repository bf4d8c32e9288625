// The journal's hot paths next to the same work done with raw prepared SQLite statements on
// the same schema and settings (the floor). Record count from the first argument or
// TOLVARY_BENCH_JOURNAL_RECORDS (default 100000), spread over one directory per 100 records.
// The journal's info log lines are switched off: their cost belongs to the logger.
#include "benchmark.h"
#include "ownsql.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

using namespace HVC;
using TestSupport::bestSeconds;
using TestSupport::printFigure;
using TestSupport::printFigureMicroseconds;

namespace {

struct Dataset
{
    QList<SyncJournalFileRecord> records;
    QList<QByteArray> directories;
    QList<QByteArray> lookupOrder;
};

Dataset makeDataset(int count)
{
    Dataset data;
    const int directoryCount = std::max(1, count / 100);
    for (int d = 0; d < directoryCount; ++d)
        data.directories.append(QByteArray("Documents/folder") + QByteArray::number(d));
    for (int i = 0; i < count; ++i) {
        SyncJournalFileRecord r;
        if (i < directoryCount) {
            r._path = data.directories.at(i);
            r._type = ItemTypeDirectory;
        } else {
            r._path = data.directories.at(i % directoryCount) + "/report-" + QByteArray::number(i) + ".odt";
            r._type = ItemTypeFile;
            r._checksumHeader = "SHA1:" + QByteArray::number(i, 16).rightJustified(40, '0');
        }
        r._inode = quint64(1000000 + i);
        r._modtime = 1700000000 + i;
        r._etag = "\"5f3c" + QByteArray::number(i, 16) + "\"";
        r._fileId = QByteArray::number(100000 + i).rightJustified(8, '0') + "ocxyz";
        r._fileSize = 4096 + i;
        r._remotePerm = RemotePermissions::fromDbValue("GWDNVCKR");
        data.records.append(r);
        data.lookupOrder.append(r._path);
    }
    // A fixed shuffle, so lookups do not just follow insertion order.
    QRandomGenerator random(42);
    std::shuffle(data.lookupOrder.begin(), data.lookupOrder.end(), random);
    return data;
}

// The floor: a connection with the journal's settings and functions, used through the C API.
class RawJournal
{
public:
    explicit RawJournal(const QString &path)
    {
        // The schema comes from the journal itself.
        {
            SyncJournalDb journal(path);
            journal.open();
        }
        _wrapper.openOrCreateReadWrite(path);
        SyncJournalDb::registerSqlFunctions(_wrapper);
        _db = _wrapper.sqliteDb();
        sqlite3_exec(_db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr,
            nullptr, nullptr);
    }
    ~RawJournal()
    {
        for (sqlite3_stmt *stmt : _statements)
            sqlite3_finalize(stmt);
    }

    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "floor: %s\n", sqlite3_errmsg(_db));
            return nullptr;
        }
        _statements.append(stmt);
        return stmt;
    }
    bool exec(const char *sql) { return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

private:
    SqlDatabase _wrapper;
    sqlite3 *_db = nullptr;
    QList<sqlite3_stmt *> _statements;
};

void bindText(sqlite3_stmt *stmt, int pos, const QByteArray &value)
{
    sqlite3_bind_text(stmt, pos, value.constData(), int(value.size()), SQLITE_TRANSIENT);
}

void bindText16(sqlite3_stmt *stmt, int pos, const QString &value)
{
    if (value.isNull())
        sqlite3_bind_null(stmt, pos);
    else
        sqlite3_bind_text16(stmt, pos, value.utf16(), int(value.size() * 2), SQLITE_TRANSIENT);
}

QByteArray columnBytes(sqlite3_stmt *stmt, int i)
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt, i));
    return QByteArray(data, sqlite3_column_bytes(stmt, i));
}

QString columnText(sqlite3_stmt *stmt, int i)
{
    const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(stmt, i));
    return text ? QString::fromUtf16(text) : QString();
}

// The same conversion the journal does, straight from the statement.
void readRecord(sqlite3_stmt *stmt, SyncJournalFileRecord &r)
{
    r._path = columnBytes(stmt, 0);
    r._inode = quint64(sqlite3_column_int64(stmt, 1));
    r._modtime = sqlite3_column_int64(stmt, 2);
    r._type = ItemType(sqlite3_column_int(stmt, 3));
    r._etag = columnBytes(stmt, 4);
    r._fileId = columnBytes(stmt, 5);
    r._remotePerm = RemotePermissions::fromDbValue(columnBytes(stmt, 6));
    r._fileSize = sqlite3_column_int64(stmt, 7);
    r._serverHasIgnoredFiles = sqlite3_column_int(stmt, 8) > 0;
    r._checksumHeader = columnBytes(stmt, 9);
    r._e2eMangledName = columnBytes(stmt, 10);
    r._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus(sqlite3_column_int(stmt, 11));
    r._lockInfo._locked = sqlite3_column_int(stmt, 13) > 0;
    r._lockInfo._lockOwnerDisplayName = columnText(stmt, 14);
    r._lockInfo._lockOwnerId = columnText(stmt, 15);
    r._lockInfo._lockOwnerType = sqlite3_column_int64(stmt, 16);
    r._lockInfo._lockEditorApp = columnText(stmt, 17);
    r._lockInfo._lockTime = sqlite3_column_int64(stmt, 18);
    r._lockInfo._lockTimeout = sqlite3_column_int64(stmt, 19);
    r._lockInfo._lockToken = columnText(stmt, 20);
    r._isShared = sqlite3_column_int(stmt, 21) > 0;
    r._lastShareStateFetchedTimestamp = sqlite3_column_int64(stmt, 22);
    r._sharedByMe = sqlite3_column_int(stmt, 23) > 0;
    r._isLivePhoto = sqlite3_column_int(stmt, 24) > 0;
    r._livePhotoFile = columnText(stmt, 25);
    r._folderQuota.bytesUsed = sqlite3_column_int64(stmt, 26);
    r._folderQuota.bytesAvailable = sqlite3_column_int64(stmt, 27);
}

const char kSelectList[]
    = "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize, ignoredChildrenRemote, "
      "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint, "
      "lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, "
      "isShared, lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, "
      "quotaBytesAvailable FROM metadata LEFT JOIN checksumtype as contentchecksumtype "
      "ON metadata.contentChecksumTypeId == contentchecksumtype.id ";

bool rawInsert(RawJournal &raw, const Dataset &data)
{
    sqlite3_stmt *insert = raw.prepare(
        "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
        "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
        "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, "
        "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, "
        "isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, "
        "?30, ?31, ?32, ?33, ?34);");
    if (!insert || !raw.exec("INSERT OR IGNORE INTO checksumtype (name) VALUES ('SHA1');") || !raw.exec("BEGIN"))
        return false;
    for (const SyncJournalFileRecord &r : data.records) {
        const int colon = int(r._checksumHeader.indexOf(':'));
        sqlite3_bind_int64(insert, 1, SyncJournalDb::getPHash(r._path));
        sqlite3_bind_int(insert, 2, int(r._path.size()));
        bindText(insert, 3, r._path);
        sqlite3_bind_int64(insert, 4, qint64(r._inode));
        sqlite3_bind_int(insert, 5, 0);
        sqlite3_bind_int(insert, 6, 0);
        sqlite3_bind_int(insert, 7, 0);
        sqlite3_bind_int64(insert, 8, r._modtime);
        sqlite3_bind_int(insert, 9, r._type);
        bindText(insert, 10, r._etag);
        bindText(insert, 11, r._fileId);
        bindText(insert, 12, r._remotePerm.toDbValue());
        sqlite3_bind_int64(insert, 13, r._fileSize);
        sqlite3_bind_int(insert, 14, r._serverHasIgnoredFiles);
        bindText(insert, 15, colon < 0 ? QByteArray() : r._checksumHeader.mid(colon + 1));
        sqlite3_bind_int(insert, 16, colon < 0 ? 0 : 1);
        bindText(insert, 17, r._e2eMangledName);
        sqlite3_bind_int(insert, 18, int(r._e2eEncryptionStatus));
        bindText(insert, 19, QByteArray());
        sqlite3_bind_int(insert, 20, r._lockInfo._locked);
        sqlite3_bind_int64(insert, 21, r._lockInfo._lockOwnerType);
        bindText16(insert, 22, r._lockInfo._lockOwnerDisplayName);
        bindText16(insert, 23, r._lockInfo._lockOwnerId);
        bindText16(insert, 24, r._lockInfo._lockEditorApp);
        sqlite3_bind_int64(insert, 25, r._lockInfo._lockTime);
        sqlite3_bind_int64(insert, 26, r._lockInfo._lockTimeout);
        bindText16(insert, 27, r._lockInfo._lockToken);
        sqlite3_bind_int(insert, 28, r._isShared);
        sqlite3_bind_int64(insert, 29, r._lastShareStateFetchedTimestamp);
        sqlite3_bind_int(insert, 30, r._sharedByMe);
        sqlite3_bind_int(insert, 31, r._isLivePhoto);
        bindText16(insert, 32, r._livePhotoFile);
        sqlite3_bind_int64(insert, 33, r._folderQuota.bytesUsed);
        sqlite3_bind_int64(insert, 34, r._folderQuota.bytesAvailable);
        if (sqlite3_step(insert) != SQLITE_DONE)
            return false;
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
    }
    return raw.exec("COMMIT");
}

bool journalInsert(SyncJournalDb &journal, const Dataset &data)
{
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    for (const SyncJournalFileRecord &r : data.records) {
        if (!journal.setFileRecord(r))
            return false;
    }
    journal.commit(QStringLiteral("bench"), false);
    return true;
}

bool rawLookup(RawJournal &raw, const Dataset &data)
{
    sqlite3_stmt *select = raw.prepare(QByteArray(QByteArray(kSelectList) + "WHERE phash=?1").constData());
    if (!select)
        return false;
    int found = 0;
    for (const QByteArray &path : data.lookupOrder) {
        sqlite3_bind_int64(select, 1, SyncJournalDb::getPHash(path));
        SyncJournalFileRecord r;
        if (sqlite3_step(select) == SQLITE_ROW) {
            readRecord(select, r);
            found += r._path == path;
        }
        sqlite3_reset(select);
        sqlite3_clear_bindings(select);
    }
    return found == data.lookupOrder.size();
}

bool journalLookup(SyncJournalDb &journal, const Dataset &data)
{
    int found = 0;
    for (const QByteArray &path : data.lookupOrder) {
        SyncJournalFileRecord r;
        if (!journal.getFileRecord(path, &r))
            return false;
        found += r.isValid();
    }
    return found == data.lookupOrder.size();
}

bool rawListDirectories(RawJournal &raw, const Dataset &data)
{
    const QByteArray sql = QByteArray(kSelectList) + "WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC";
    sqlite3_stmt *select = raw.prepare(sql.constData());
    if (!select)
        return false;
    qsizetype found = 0;
    for (const QByteArray &directory : data.directories) {
        sqlite3_bind_int64(select, 1, SyncJournalDb::getPHash(directory));
        while (sqlite3_step(select) == SQLITE_ROW) {
            SyncJournalFileRecord r;
            readRecord(select, r);
            found += r._path.startsWith(directory);
        }
        sqlite3_reset(select);
        sqlite3_clear_bindings(select);
    }
    return found == data.records.size() - data.directories.size();
}

bool journalListDirectories(SyncJournalDb &journal, const Dataset &data)
{
    qsizetype found = 0;
    for (const QByteArray &directory : data.directories) {
        if (!journal.listFilesInPath(directory, [&found](const SyncJournalFileRecord &) { ++found; }))
            return false;
    }
    return found == data.records.size() - data.directories.size();
}

bool rawAllFiles(RawJournal &raw, const Dataset &data)
{
    sqlite3_stmt *select = raw.prepare(QByteArray(QByteArray(kSelectList) + "ORDER BY path||'/' ASC").constData());
    if (!select)
        return false;
    qsizetype found = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        SyncJournalFileRecord r;
        readRecord(select, r);
        ++found;
    }
    return found == data.records.size();
}

bool journalAllFiles(SyncJournalDb &journal, const Dataset &data)
{
    qsizetype found = 0;
    const bool ok = journal.getFilesBelowPath(QByteArray(), [&found](const SyncJournalFileRecord &) { ++found; });
    return ok && found == data.records.size();
}

// The same statements as the journal's.
const char kScheduleSql[] = "UPDATE metadata SET md5='_invalid_' WHERE path == ?1 AND type == 2;";
const char kHasFileIdsSql[] = "SELECT 1 FROM metadata WHERE CAST(fileid AS INTEGER) IN (SELECT CAST(value AS "
                              "INTEGER) FROM json_each(?1)) LIMIT 1;";
constexpr int kScanCalls = 100;

// Paths deep in the tree, spread over it.
QList<QByteArray> schedulePaths(const Dataset &data)
{
    QList<QByteArray> paths;
    for (int i = 0; i < kScanCalls; ++i)
        paths.append(data.lookupOrder.at(i % data.lookupOrder.size()));
    return paths;
}

bool rawSchedule(RawJournal &raw, const Dataset &data)
{
    sqlite3_stmt *update = raw.prepare(kScheduleSql);
    if (!update)
        return false;
    for (const QByteArray &path : schedulePaths(data)) {
        QList<QByteArray> candidates{path};
        for (qsizetype i = path.indexOf('/'); i >= 0; i = path.indexOf('/', i + 1))
            candidates.append(path.left(i));
        for (const QByteArray &candidate : candidates) {
            bindText(update, 1, candidate);
            if (sqlite3_step(update) != SQLITE_DONE)
                return false;
            sqlite3_reset(update);
            sqlite3_clear_bindings(update);
        }
    }
    return true;
}

bool journalSchedule(SyncJournalDb &journal, const Dataset &data)
{
    for (const QByteArray &path : schedulePaths(data))
        journal.schedulePathForRemoteDiscovery(path);
    journal.clearEtagStorageFilter();
    return true;
}

// Ids no record has: the whole table is compared each time.
QList<qint64> absentIds()
{
    QList<qint64> ids;
    for (qint64 i = 0; i < 10; ++i)
        ids.append(900000000 + i);
    return ids;
}

bool rawHasFileIds(RawJournal &raw)
{
    sqlite3_stmt *select = raw.prepare(kHasFileIdsSql);
    if (!select)
        return false;
    QJsonArray ids;
    for (const qint64 id : absentIds())
        ids.append(QString::number(id));
    const QByteArray json = QJsonDocument(ids).toJson(QJsonDocument::Compact);
    for (int i = 0; i < kScanCalls; ++i) {
        bindText(select, 1, json);
        if (sqlite3_step(select) != SQLITE_DONE)
            return false;
        sqlite3_reset(select);
        sqlite3_clear_bindings(select);
    }
    return true;
}

bool journalHasFileIds(SyncJournalDb &journal)
{
    for (int i = 0; i < kScanCalls; ++i) {
        if (journal.hasFileIds(absentIds()))
            return false;
    }
    return true;
}

void printPlan(RawJournal &raw, const char *label, const char *sql)
{
    sqlite3_stmt *plan = raw.prepare(QByteArray(QByteArray("EXPLAIN QUERY PLAN ") + sql).constData());
    QByteArrayList details;
    while (plan && sqlite3_step(plan) == SQLITE_ROW)
        details.append(reinterpret_cast<const char *>(sqlite3_column_text(plan, 3)));
    std::printf("plan %-33s %s\n", label, details.join("; ").constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    if (argc > 1)
        count = QByteArray(argv[1]).toInt();
    else if (qEnvironmentVariableIsSet("TOLVARY_BENCH_JOURNAL_RECORDS"))
        count = qEnvironmentVariableIntValue("TOLVARY_BENCH_JOURNAL_RECORDS");
    if (count <= 0) {
        std::fprintf(stderr, "the record count must be positive\n");
        return 2;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("brevora.*.info=false"));

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        return 1;
    }
    const Dataset data = makeDataset(count);

    RawJournal raw(dir.filePath(QStringLiteral("floor.db")));
    SyncJournalDb journal(dir.filePath(QStringLiteral("journal.db")));
    if (!journal.open()) {
        std::fprintf(stderr, "cannot open the journal\n");
        return 1;
    }

    const QByteArray n = QByteArray::number(count);
    const double floorInsert = bestSeconds([&] { return rawInsert(raw, data); }, 1);
    const double journalInsertTime = bestSeconds([&] { return journalInsert(journal, data); }, 1);
    printFigure("journal insert " + n + " records", journalInsertTime, floorInsert);

    const double floorLookup = bestSeconds([&] { return rawLookup(raw, data); });
    const double journalLookupTime = bestSeconds([&] { return journalLookup(journal, data); });
    printFigure("journal lookup " + n + " records by path", journalLookupTime, floorLookup);

    const QByteArray dirs = QByteArray::number(data.directories.size());
    const double floorList = bestSeconds([&] { return rawListDirectories(raw, data); });
    const double journalList = bestSeconds([&] { return journalListDirectories(journal, data); });
    printFigure("journal listFilesInPath " + dirs + " directories", journalList, floorList);

    const double floorAll = bestSeconds([&] { return rawAllFiles(raw, data); });
    const double journalAll = bestSeconds([&] { return journalAllFiles(journal, data); });
    printFigure("journal getFilesBelowPath(\"\") " + n + " records", journalAll, floorAll);

    // Per call on the full journal: a path's directories, and a push notification's file ids.
    const double floorSchedule = bestSeconds([&] { return rawSchedule(raw, data); }) / kScanCalls;
    const double journalScheduleTime = bestSeconds([&] { return journalSchedule(journal, data); }) / kScanCalls;
    printFigureMicroseconds("journal schedulePath... per call", journalScheduleTime, floorSchedule);

    const double floorIds = bestSeconds([&] { return rawHasFileIds(raw); }) / kScanCalls;
    const double journalIds = bestSeconds([&] { return journalHasFileIds(journal); }) / kScanCalls;
    printFigureMicroseconds("journal hasFileIds (10 ids) per call", journalIds, floorIds);

    const QByteArray listSql = QByteArray(kSelectList) + "WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC";
    printPlan(raw, "listFilesInPath", listSql.constData());
    printPlan(raw, "schedulePathForRemoteDiscovery", kScheduleSql);
    printPlan(raw, "hasFileIds", kHasFileIdsSql);

    return 0;
}
