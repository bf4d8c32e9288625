// The journal's hot paths next to the same work done with raw prepared SQLite statements on
// the same schema and settings (the floor). Record count from the first argument or
// TOLVARY_BENCH_JOURNAL_RECORDS (default 100000), spread over one directory per 100 records.
// The journal's info log lines are switched off: their cost belongs to the logger.
#include "benchmark.h"
#include "ownsql.h"
#include "rawjournal.h"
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
using TestSupport::bindRawText;
using TestSupport::kRawRecordSelect;
using TestSupport::printFigure;
using TestSupport::printFigureMicroseconds;
using TestSupport::RawJournal;
using TestSupport::readRawRecord;

namespace {

// The input that both sides of each comparison share. Records holds the directories first, in the
// order of the directories list, then the files. lookupOrder holds every record's path once,
// shuffled.
struct Dataset
{
    QList<SyncJournalFileRecord> records;
    QList<QByteArray> directories;
    QList<QByteArray> lookupOrder;
};

// Builds count records, of which count / 100 are directories, but at least one. For 100000 that is
// 1000 directories with 99 files each: record 1000 is Documents/folder0/report-1000.odt, record
// 1001 goes to folder1, and so on in turn. The parent, Documents, has no record, which the
// directory listing's expected total relies on.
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
        // Digits padded to eight places, then letters: record 1000 gets 00101000ocxyz. The file id
        // query casts this to an integer, which reads the leading digits and gives 101000.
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

// The floor's insert: the same records through SQLite's C interface.
bool rawInsert(RawJournal &raw, const Dataset &data)
{
    if (!raw.exec("BEGIN"))
        return false;
    for (const SyncJournalFileRecord &r : data.records) {
        if (!raw.insert(r))
            return false;
    }
    return raw.exec("COMMIT");
}

// Opens one transaction around all the records, as the floor does, so that neither side is charged
// for a commit per row.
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

// Needs the rows that rawInsert wrote. It succeeds only if each path finds a row with the same
// path, so a missing row or a hash collision fails the round instead of giving a quick figure.
bool rawLookup(RawJournal &raw, const Dataset &data)
{
    // The outer QByteArray turns the concatenation into a real array, even where Qt's string
    // builder makes + lazy, and the temporary lives until prepare has returned.
    sqlite3_stmt *select =
        raw.prepare(QByteArray(QByteArray(kRawRecordSelect) + "WHERE phash=?1").constData());
    if (!select)
        return false;
    int found = 0;
    for (const QByteArray &path : data.lookupOrder) {
        // The hash is computed inside the loop, so the floor carries its cost too.
        sqlite3_bind_int64(select, 1, SyncJournalDb::getPHash(path));
        SyncJournalFileRecord r;
        if (sqlite3_step(select) == SQLITE_ROW) {
            readRawRecord(select, r);
            found += r._path == path;
        }
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // has to come before the next path.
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
        // A call can succeed without finding a record, so validity is counted apart from the
        // return value.
        found += r.isValid();
    }
    return found == data.lookupOrder.size();
}

bool rawListDirectories(RawJournal &raw, const Dataset &data)
{
    const QByteArray sql = QByteArray(kRawRecordSelect) + "WHERE parent_hash(path) = ?1";
    sqlite3_stmt *select = raw.prepare(sql.constData());
    if (!select)
        return false;
    qsizetype found = 0;
    for (const QByteArray &directory : data.directories) {
        sqlite3_bind_int64(select, 1, SyncJournalDb::getPHash(directory));
        while (sqlite3_step(select) == SQLITE_ROW) {
            SyncJournalFileRecord r;
            readRawRecord(select, r);
            found += r._path.startsWith(directory);
        }
        sqlite3_reset(select);
        sqlite3_clear_bindings(select);
    }
    // The directories' own records sit under Documents, which is not in the list, so only files
    // are found: 100000 - 1000 = 99000 by default.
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

// Sorting on the path with a slash added keeps a directory next to its contents. Plain order gives
// a, a-b, a/x, because '-' sorts before '/'; with the slash it is a-b, a, a/x.
bool rawAllFiles(RawJournal &raw, const Dataset &data)
{
    sqlite3_stmt *select =
        raw.prepare(QByteArray(QByteArray(kRawRecordSelect) + "ORDER BY path||'/' ASC").constData());
    if (!select)
        return false;
    qsizetype found = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        SyncJournalFileRecord r;
        readRawRecord(select, r);
        ++found;
    }
    return found == data.records.size();
}

// The empty path asks for the whole journal, so the callback has to run once for each record,
// directories included.
bool journalAllFiles(SyncJournalDb &journal, const Dataset &data)
{
    qsizetype found = 0;
    const bool ok =
        journal.getFilesBelowPath(QByteArray(), [&found](const SyncJournalFileRecord &) { ++found; });
    return ok && found == data.records.size();
}

// The same statements as the journal's.
const char kScheduleSql[] = "UPDATE metadata SET md5='_invalid_' WHERE path == ?1 AND type == 2;";
// Both sides are cast, so ids compare as numbers and padding or trailing letters do not matter.
// LIMIT 1 ends the search at the first match, so the full cost shows only when no id matches.
const char kHasFileIdsSql[] = "SELECT 1 FROM metadata WHERE CAST(fileid AS INTEGER) IN (SELECT CAST(value AS "
                              "INTEGER) FROM json_each(?1)) LIMIT 1;";
// Calls made in one round, and also the divisor that turns a round's time into a time per call.
// The raw and journal loops must both make exactly this many.
constexpr int kScanCalls = 100;

// Paths deep in the tree, spread over it.
QList<QByteArray> schedulePaths(const Dataset &data)
{
    QList<QByteArray> paths;
    // The remainder wraps round when there are fewer records than calls: with 30 records, call 30
    // uses the first path again.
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
        // Adds each ancestor by cutting at every slash. Documents/folder3/report-1003.odt gives
        // itself, Documents and Documents/folder3. Only the last has a directory record to update.
        for (qsizetype i = path.indexOf('/'); i >= 0; i = path.indexOf('/', i + 1))
            candidates.append(path.left(i));
        for (const QByteArray &candidate : candidates) {
            bindRawText(update, 1, candidate);
            // An update returns no rows, so it ends in SQLITE_DONE whether or not a record
            // matched. The WHERE clause ignores md5, so later rounds write the same rows again.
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
    // Cleared at the end of each round, so that the filter does not carry over into the next one.
    journal.clearEtagStorageFilter();
    return true;
}

// Ids no record has: the whole table is compared each time.
QList<qint64> absentIds()
{
    // With the default count the records' ids run from 100000 to 199999, far below the ten made
    // here.
    QList<qint64> ids;
    for (qint64 i = 0; i < 10; ++i)
        ids.append(900000000 + i);
    return ids;
}

// The JSON is built once, outside the loop, so the floor is the statement alone. The journal's
// side is handed a fresh list on each call, and that is part of its figure.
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
        bindRawText(select, 1, json);
        // SQLITE_DONE on the first step means no row matched. A row would mean that an id was
        // found and the search cut short.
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

// Asks SQLite how it would run a statement, without running it; column 3 of each row is the
// readable detail. The plan comes from the floor's database. If the statement cannot be prepared,
// the loop is skipped and the line shows only the label.
void printPlan(RawJournal &raw, const char *label, const char *sql)
{
    sqlite3_stmt *plan = raw.prepare(QByteArray(QByteArray("EXPLAIN QUERY PLAN ") + sql).constData());
    QByteArrayList details;
    while (plan && sqlite3_step(plan) == SQLITE_ROW)
        details.append(reinterpret_cast<const char *>(sqlite3_column_text(plan, 3)));
    std::printf("plan %-33s %s\n", label, details.join("; ").constData());
}

} // namespace

// The order matters: the two insert steps fill the databases that all later steps read. Each pair
// runs the floor first and then the journal on the same data.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    // The argument wins over the environment variable. toInt gives 0 for text that is not a number
    // or does not fit, and the check below then rejects it.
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

    // Both databases are declared after the temporary directory, so they are destroyed before it
    // is removed.
    RawJournal raw(dir.filePath(QStringLiteral("floor.db")));
    SyncJournalDb journal(dir.filePath(QStringLiteral("journal.db")));
    if (!journal.open()) {
        std::fprintf(stderr, "cannot open the journal\n");
        return 1;
    }

    const QByteArray n = QByteArray::number(count);
    // One round only: a second would meet rows that are already there instead of filling an empty
    // table.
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
    const double journalScheduleTime =
        bestSeconds([&] { return journalSchedule(journal, data); }) / kScanCalls;
    printFigureMicroseconds("journal schedulePath... per call", journalScheduleTime, floorSchedule);

    const double floorIds = bestSeconds([&] { return rawHasFileIds(raw); }) / kScanCalls;
    const double journalIds = bestSeconds([&] { return journalHasFileIds(journal); }) / kScanCalls;
    printFigureMicroseconds("journal hasFileIds (10 ids) per call", journalIds, floorIds);

    // This repeats the text used in rawListDirectories. Change both together, or the printed plan
    // will not be that of the statement measured.
    const QByteArray listSql = QByteArray(kRawRecordSelect) + "WHERE parent_hash(path) = ?1";
    printPlan(raw, "listFilesInPath", listSql.constData());
    printPlan(raw, "schedulePathForRemoteDiscovery", kScheduleSql);
    printPlan(raw, "hasFileIds", kHasFileIdsSql);

    return 0;
}
