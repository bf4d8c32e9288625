// A suffix folder's start-up clean-up on a large journal, next to a raw SQLite SELECT of the
// same rows on the same file (the floor). Record count from the first argument or
// TOLVARY_BENCH_VFS_RECORDS (default 1000000): one directory per 100 records, two thirds of the
// files placeholders, one in a thousand a real file named with the suffix (whose row stays,
// so every round does the same work). The plug-in is the build's, loaded at run time.
#include "benchmark.h"
#include "rawjournal.h"
#include "suffixvfs.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace HVC;
using TestSupport::printFigure;
using TestSupport::RawJournal;

namespace {

constexpr int kRounds = 5;
// The clean-up's condition, as the journal writes it.
const char kCondition[] =
    "WHERE type NOT IN (4, 5) AND substr(CAST(path AS BLOB), -6) = CAST('.tolvf' AS BLOB) ORDER BY path||'/' ASC";

SyncJournalFileRecord recordAt(qint64 i, qint64 directoryCount)
{
    SyncJournalFileRecord r;
    const QByteArray directory = "Photos/folder" + QByteArray::number(i % directoryCount);
    if (i < directoryCount) {
        r._path = directory;
        r._type = ItemTypeDirectory;
    } else if (i % 1000 == 0) {
        r._path = directory + "/notes-" + QByteArray::number(i) + ".tolvf";
        r._type = ItemTypeFile;
    } else if (i % 3 == 0) {
        r._path = directory + "/report-" + QByteArray::number(i) + ".odt";
        r._type = ItemTypeFile;
        r._checksumHeader = "SHA1:" + QByteArray::number(i, 16).rightJustified(40, '0');
    } else {
        r._path = directory + "/report-" + QByteArray::number(i) + ".odt.tolvf";
        r._type = ItemTypeVirtualFile;
    }
    r._inode = quint64(1000000 + i);
    r._modtime = 1700000000 + i;
    r._etag = "\"5f3c" + QByteArray::number(i, 16) + "\"";
    r._fileId = QByteArray::number(100000 + i).rightJustified(8, '0') + "ocxyz";
    r._fileSize = 4096 + i;
    r._remotePerm = RemotePermissions::fromDbValue("GWDNVCKR");
    return r;
}

bool fill(const QString &path, qint64 count, qint64 *candidates)
{
    RawJournal raw(path);
    if (!raw.exec("BEGIN"))
        return false;
    const qint64 directoryCount = std::max<qint64>(1, count / 100);
    *candidates = 0;
    for (qint64 i = 0; i < count; ++i) {
        const SyncJournalFileRecord r = recordAt(i, directoryCount);
        *candidates += r._type == ItemTypeFile && r._path.endsWith(".tolvf");
        if (!raw.insert(r))
            return false;
    }
    return raw.exec("COMMIT");
}

// Every candidate row read and converted, as the journal hands them on.
double rawSelect(const QString &path, qint64 candidates)
{
    RawJournal raw(path);
    const QByteArray sql = QByteArray(TestSupport::kRawRecordSelect) + kCondition;
    sqlite3_stmt *select = raw.prepare(sql.constData());
    if (!select)
        return -1;
    QElapsedTimer timer;
    timer.start();
    qint64 found = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        SyncJournalFileRecord r;
        TestSupport::readRawRecord(select, r);
        ++found;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    return found == candidates ? seconds : -1;
}

// What the clean-up would cost reading every row of the journal and filtering them itself.
double everyRow(SyncJournalDb &journal, qint64 candidates)
{
    if (!journal.open())
        return -1;
    QElapsedTimer timer;
    timer.start();
    qint64 found = 0;
    const bool ok = journal.getFilesBelowPath(QByteArray(), [&found](const SyncJournalFileRecord &r) {
        found += r._path.endsWith(".tolvf") && r._type != ItemTypeVirtualFile
            && r._type != ItemTypeVirtualFileDownload;
    });
    const double seconds = timer.nsecsElapsed() / 1e9;
    journal.close();
    return ok && found == candidates ? seconds : -1;
}

double cleanup(SyncJournalDb &journal, const QString &folder)
{
    if (!journal.open())
        return -1;
    auto vfs = TestSupport::loadSuffixVfs();
    if (!vfs)
        return -1;
    VfsSetupParams params;
    params.localPath = folder;
    params.journal = &journal;
    QElapsedTimer timer;
    timer.start();
    vfs->start(params);
    const double seconds = timer.nsecsElapsed() / 1e9;
    journal.close();
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 count = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_VFS_RECORDS", 1000000);
    if (count < 0) {
        std::fprintf(stderr, "the record count must be positive\n");
        return 2;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("brevora.*.info=false"));

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        return 1;
    }
    const QString folder = dir.path() + QLatin1Char('/');
    const QString journalPath = folder + QStringLiteral(".sync_0123456789ab.db");
    qint64 candidates = 0;
    if (!fill(journalPath, count, &candidates)) {
        std::fprintf(stderr, "cannot fill the journal\n");
        return 1;
    }

    // In turns, one connection at a time: both hold the file in exclusive locking mode.
    SyncJournalDb journal(journalPath);
    double figure = -1;
    double floor = -1;
    for (int round = 0; round < kRounds; ++round) {
        const double floorRound = rawSelect(journalPath, candidates);
        const double figureRound = cleanup(journal, folder);
        if (floorRound < 0 || figureRound < 0) {
            floor = figure = -1;
            break;
        }
        floor = round == 0 ? floorRound : std::min(floor, floorRound);
        figure = round == 0 ? figureRound : std::min(figure, figureRound);
    }
    if (!journal.open() || journal.getFileRecordCount() != count) {
        std::fprintf(stderr, "the clean-up deleted rows it had to keep\n");
        return 1;
    }
    const QByteArray n = QByteArray::number(count);
    printFigure("suffix start-up clean-up " + n + " records", figure, floor);
    printFigure("the same reading every row " + n + " records", everyRow(journal, candidates), floor);
    return 0;
}
