// The per-folder sync run log: which file a folder writes, its header, its rotation above
// 10 MiB, and the fields of an item line.
#include "filesystembase.h"
#include "linkswap.h"
#include "localfiles.h"
#include "privatehome.h"
#include "specialentries.h"

#include "syncrunfilelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

using namespace HVC;
using namespace TestSupport;

namespace {

// The second line of a log must equal this text exactly. It names fifteen columns, in the order of
// the fields that itemLine() checks.
const QString headerLine = QStringLiteral(
    "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | errorString | "
    "http result code | other size | other modtime | X-Request-ID");

QString logDirectory()
{
    // Asked anew on each call and not stored, because the location changes when initTestCase()
    // turns on the test mode.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QStringList linesOf(const QString &fileName)
{
    // One trailing line break is dropped, so that a file of seven terminated lines gives seven
    // entries and not an empty eighth. Empty text gives a list with one empty string, so first()
    // has an entry to return.
    QString text = QString::fromUtf8(readFile(fileName));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

} // namespace

// The tests drive a SyncRunFileLog in the order start(), logLap() or logItem(), finish(), then
// read the resulting text file. Some lay out the log folder beforehand: with other folders' logs,
// a FIFO, a large file or a link. Since init() removes the log folder before each data row, a test
// that puts something there first has to create the folder itself.
class TestSyncRunFileLog : public QObject
{
    Q_OBJECT

    // The log folder below a home of the test's own, which a row may make a sync folder.
    PrivateHome _home;

private slots:
    void initTestCase()
    {
        // Checked before anything else, because init() deletes the log folder recursively and it
        // should be the one below the private home.
        QVERIFY(_home.isValid());
        QStandardPaths::setTestModeEnabled(true);
    }

    void init() { QDir(logDirectory()).removeRecursively(); }

    void fileName_data()
    {
        QTest::addColumn<int>("taken");
        QTest::addColumn<QString>("name");
        // The names for /Users/a/Sync/ grow from the right, one path part at a time: Sync, a_Sync,
        // Users_a_Sync. The part before the leading slash is empty, which gives the fourth name
        // its leading underscore.
        QTest::newRow("no file yet") << 0 << "Sync_sync.log";
        QTest::newRow("the short name taken") << 1 << "a_Sync_sync.log";
        QTest::newRow("two taken") << 2 << "Users_a_Sync_sync.log";
        QTest::newRow("the empty first part") << 3 << "_Users_a_Sync_sync.log";
        // With no path part left, _1 is appended to the longest name, and once more for each
        // further name that is taken.
        QTest::newRow("all parts used") << 4 << "_Users_a_Sync_1_sync.log";
        QTest::newRow("and once more") << 5 << "_Users_a_Sync_1_1_sync.log";
    }

    // Files of other folders (their first line another path) push the name along the path.
    void fileName()
    {
        QFETCH(int, taken);
        QFETCH(QString, name);
        // The candidates in the order they are tried. A row with taken = 2 occupies the first two,
        // so the third is expected. The highest value, 5, uses the whole list.
        const QStringList walk{"Sync_sync.log", "a_Sync_sync.log", "Users_a_Sync_sync.log",
            "_Users_a_Sync_sync.log", "_Users_a_Sync_1_sync.log"};
        QTemporaryDir dir;
        for (int i = 0; i < taken; ++i)
            QVERIFY(writeFile(dir.filePath(walk[i]), "/Other/Sync/\nheader\n"));
        QCOMPARE(
            SyncRunFileLog::fileNameFor(dir.path(), QStringLiteral("/Users/a/Sync/")), dir.filePath(name));

        // A folder finds its own file again behind the taken ones.
        if (taken > 0) {
            // Now the expected name exists too, but its first line is this folder's own path. The
            // search has to pass the others' files and stop at this one instead of moving on to a
            // further name.
            QVERIFY(writeFile(dir.filePath(name), "/Users/a/Sync/\n"));
            QCOMPARE(SyncRunFileLog::fileNameFor(dir.path(), QStringLiteral("/Users/a/Sync/")),
                dir.filePath(name));
        }
    }

    // A FIFO at the log's name (its folder may lie in a synced home) is never waited for, to read
    // its first line or to append to it: the folder's log goes under the next name.
    void fifoAtTheLogsName()
    {
        const QString folder = QStringLiteral("/data/Sync/");
        QVERIFY(QDir().mkpath(logDirectory()));
        const QString fifo = logDirectory() + QStringLiteral("/Sync_sync.log");
        // Opening a FIFO the ordinary way blocks until its other end is opened too, so a log that
        // did so would hang here.
        QVERIFY(makeEntry(EntryKind::Fifo, fifo));
        const FifoGuard guard({fifo});
        // The name is asked for directly first, then a whole run is logged, so that both the
        // search and the writing meet the FIFO.
        QCOMPARE(SyncRunFileLog::fileNameFor(logDirectory(), folder),
            logDirectory() + QStringLiteral("/data_Sync_sync.log"));
        SyncRunFileLog log;
        log.start(folder);
        log.finish();
        QVERIFY2(!guard.waited(), "the log waited for the FIFO's other end");
        QCOMPARE(linesOf(logDirectory() + QStringLiteral("/data_Sync_sync.log")).first(), folder);
        // The FIFO itself must survive: neither removed nor replaced by a regular file.
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    }

    // The first run writes the path and the header; later runs only their own lines.
    void headerOnce()
    {
        const QString folder = QStringLiteral("/data/Sync/");
        SyncRunFileLog log;
        log.start(folder);
        log.logLap(QStringLiteral("Propagation starts"));
        log.finish();
        // The same object is started again after finish(); the second run is appended to the file
        // of the first.
        log.start(folder);
        log.finish();

        const auto lines = linesOf(logDirectory() + QStringLiteral("/Sync_sync.log"));
        // Path, header, started, lap, finished, then started and finished of the second run, which
        // adds no path or header.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], folder);
        QCOMPARE(lines[1], headerLine);
        QVERIFY(lines[2].startsWith(QStringLiteral("#=#=#=# Syncrun started ")));
        // The Z at the end marks the time as UTC.
        QVERIFY(lines[2].endsWith(QLatin1Char('Z')));
        QVERIFY(lines[3].startsWith(QStringLiteral("#=#=#=#=# Propagation starts ")));
        QVERIFY(lines[3].contains(QStringLiteral(" (last step: ")));
        QVERIFY(lines[3].endsWith(QStringLiteral(" msec)")));
        QVERIFY(lines[4].startsWith(QStringLiteral("#=#=#=# Syncrun finished ")));
        QVERIFY(lines[5].startsWith(QStringLiteral("#=#=#=# Syncrun started ")));
        QVERIFY(lines[6].startsWith(QStringLiteral("#=#=#=# Syncrun finished ")));
    }

    // The log names every synced file: it is the user's alone, and an older one readable by
    // others (in a folder others may enter) is made so when the folder syncs again.
    void ownerOnly_data()
    {
        QTest::addColumn<bool>("older");
        QTest::newRow("new log") << false;
        QTest::newRow("older readable log") << true;
    }
    void ownerOnly()
    {
        QFETCH(bool, older);
        const QString folder = QStringLiteral("/data/Sync/");
        const QString fileName = logDirectory() + QStringLiteral("/Sync_sync.log");
        // The older log carries the folder's path as its first line. Otherwise it would count as
        // another folder's, and the run would go to the next name.
        if (older) {
            QVERIFY(QDir().mkpath(logDirectory()));
            QVERIFY(
                writeFile(fileName, (folder + QLatin1Char('\n') + headerLine + QLatin1Char('\n')).toUtf8()));
            // The modes are set explicitly, so that the process's umask has no say in where the
            // test starts from.
            QVERIFY(::chmod(QFile::encodeName(fileName).constData(), 0644) == 0);
            QVERIFY(::chmod(QFile::encodeName(logDirectory()).constData(), 0755) == 0);
        }
        SyncRunFileLog log;
        log.start(folder);
        log.finish();
        struct stat info;
        QVERIFY(::stat(QFile::encodeName(fileName).constData(), &info) == 0);
        // The mask leaves out the file type bits that st_mode also holds. Only the owner may read
        // and write the log, and below, only the owner may enter its folder.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QVERIFY(::stat(QFile::encodeName(logDirectory()).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        QCOMPARE(linesOf(fileName).first(), folder);
    }

    void rotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // 10 MiB is 10 * 1024 * 1024 = 10485760 bytes. The limit itself still belongs to the file;
        // rotation starts one byte above it.
        QTest::newRow("exactly 10 MiB is appended to") << qint64(10485760) << false;
        QTest::newRow("one byte more is rotated") << qint64(10485761) << true;
    }

    void rotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        const QString folder = QStringLiteral("/data/Sync/");
        const QString file = logDirectory() + QStringLiteral("/Sync_sync.log");
        QVERIFY(QDir().mkpath(logDirectory()));
        // The folder's path comes first, so that the log is recognised as this folder's. With its
        // line break it takes 12 bytes, and the filler makes up the rest to reach exactly size.
        QByteArray content = folder.toUtf8() + "\n";
        content.append(QByteArray(size - content.size(), 'x'));
        QVERIFY(writeFile(file, content));
        // An earlier rotation is already there, to show whether it is replaced or left alone.
        QVERIFY(writeFile(file + QStringLiteral(".1"), "an older rotation"));

        SyncRunFileLog log;
        log.start(folder);
        log.finish();

        if (rotated) {
            // The full log has taken the place of the older rotation, and the run went to a new
            // file with path, header, started and finished lines.
            QCOMPARE(QFileInfo(file + QStringLiteral(".1")).size(), size);
            const auto lines = linesOf(file);
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines[0], folder);
            QCOMPARE(lines[1], headerLine);
        } else {
            QCOMPARE(readFile(file + QStringLiteral(".1")), QByteArray("an older rotation"));
            QVERIFY(QFileInfo(file).size() > size);
            // Without rotation the old content stays as the beginning of the file and the run is
            // added behind it.
            QVERIFY(readFile(file).startsWith(content));
        }
    }

    // A home that is a sync folder holds the log folder: a folder on its way swapped for a link
    // takes no log outside. Outside every sync folder a link on the way is the user's own and is
    // followed.
    void logFolderInASyncedHome_data()
    {
        QTest::addColumn<bool>("synced");
        QTest::addColumn<bool>("swapped");
        QTest::newRow("synced home") << true << false;
        QTest::newRow("synced home, a folder on the way swapped for a link") << true << true;
        QTest::newRow("home not synced, a folder on the way a link") << false << true;
    }

    void logFolderInASyncedHome()
    {
        QFETCH(bool, synced);
        QFETCH(bool, swapped);
        // The path below is cut from logDirectory() by the length of the home's path, which makes
        // sense just when the one lies below the other.
        QVERIFY2(logDirectory().startsWith(_home.path() + QLatin1Char('/')), qPrintable(logDirectory()));
        // The first folder of the log folder's path below the home.
        const QString onTheWay = _home.path() + QLatin1Char('/')
            + logDirectory().mid(_home.path().size() + 1).section(QLatin1Char('/'), 0, 0);
        QVERIFY(QDir().mkpath(logDirectory()));
        QTemporaryDir outside;
        // Puts the folder back after a swap: the link is removed first to free the name, then the
        // folder kept aside is renamed to it. Without this the next row would find the link in its
        // log folder's path. If nothing was swapped, it does nothing.
        const auto restore = qScopeGuard([onTheWay] {
            if (QFileInfo(onTheWay).isSymLink() && QFile::remove(onTheWay))
                QFile::rename(onTheWay + QStringLiteral("-kept"), onTheWay);
        });
        // Optional, so that the home is registered as a sync folder just in the rows that ask for
        // it. It lasts to the end of the test, since the log is written while it is in force.
        std::optional<FileSystem::SyncRootRegistration> registration;
        if (synced)
            registration.emplace(_home.path());
        // Taken before the swap, so that whatever is added outside by the log shows as a
        // difference.
        const QStringList outsideBefore = stateBelow(outside.path());
        if (swapped)
            QVERIFY(swapFolderForLink(onTheWay, outside.path()));

        SyncRunFileLog log;
        log.start(QStringLiteral("/data/Sync/"));
        log.logLap(QStringLiteral("Propagation starts"));
        log.finish();
        if (synced && swapped) {
            // In this row nothing may arrive behind the link. The log is then not at its usual
            // path, so the test ends here.
            QCOMPARE(stateBelow(outside.path()), outsideBefore);
            return;
        }
        QCOMPARE(linesOf(logDirectory() + QStringLiteral("/Sync_sync.log")).first(),
            QStringLiteral("/data/Sync/"));
        // The state outside has changed exactly when there was a link: in the row without a sync
        // folder the log went through it, in the plain synced home nothing went out.
        QCOMPARE(stateBelow(outside.path()) == outsideBefore, !swapped);
    }

    void itemLine_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("renameTarget");
        QTest::addColumn<QByteArray>("timeStamp");
        QTest::addColumn<QString>("line");

        // The fields after the file column are the same in every row.
        const QString rest = QStringLiteral("1700000000|etag1|42|fid1|13|refused|200|7|1600000000|req-1|");
        // The time of day is cut out of the full HTTP date. The duration after it stays empty, and
        // 8 and 2 are the numbers of the new instruction and the download direction.
        QTest::newRow("download of a new file")
            << int(REZOD_INSTRUCTION_NEW) << int(SyncFileItem::Down) << "A/a.txt"
            << "" << QByteArray("Tue, 05 Mar 2024 14:07:09 GMT") << "14:07:09||A/a.txt|8|2|" + rest;
        // For a rename the file column holds both names with an arrow; without a time stamp the
        // first field is empty.
        QTest::newRow("rename") << int(REZOD_INSTRUCTION_RENAME) << int(SyncFileItem::Up) << "old.txt"
                                << "new.txt" << QByteArray() << "||old.txt -> new.txt|4|1|" + rest;
        // Outside a rename, a target replaces the file name in the column: b is written, not a. A
        // time stamp too short to hold a time at the usual place is written as it is.
        QTest::newRow("a target without rename")
            << int(REZOD_INSTRUCTION_SYNC) << int(SyncFileItem::Up) << "a"
            << "b" << QByteArray("no time") << "no time||b|64|1|" + rest;
        QTest::newRow("short time stamp") << int(REZOD_INSTRUCTION_SYNC) << int(SyncFileItem::Down) << "a"
                                          << "" << QByteArray("1:2:3") << "1:2:3||a|64|2|" + rest;
        // An empty expected line means that the item writes nothing: here because it is ignored,
        // in the next row because it has no direction.
        QTest::newRow("ignored item") << int(REZOD_INSTRUCTION_IGNORE) << int(SyncFileItem::Up) << "x"
                                      << "" << QByteArray() << "";
        QTest::newRow("no direction") << int(REZOD_INSTRUCTION_NEW) << int(SyncFileItem::None) << "x"
                                      << "" << QByteArray() << "";
    }

    // The fifteen fields of an item line, each followed by "|"; some items write none.
    void itemLine()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(QString, file);
        QFETCH(QString, renameTarget);
        QFETCH(QByteArray, timeStamp);
        QFETCH(QString, line);

        SyncFileItem item;
        // The columns carry plain ints, so both enums are cast back here.
        item._instruction = SyncInstructions(instruction);
        item._direction = SyncFileItem::Direction(direction);
        item._file = file;
        item._renameTarget = renameTarget;
        item._responseTimeStamp = timeStamp;
        // From here on the values are fixed and match the common end of the expected lines; a
        // change here needs the same change there.
        item._modtime = 1700000000;
        item._etag = "etag1";
        item._size = 42;
        item._fileId = "fid1";
        item._status = SyncFileItem::Success;
        item._errorString = QStringLiteral("refused");
        item._httpErrorCode = 200;
        item._previousSize = 7;
        item._previousModtime = 1600000000;
        item._requestId = "req-1";

        SyncRunFileLog log;
        log.start(QStringLiteral("/data/Sync/"));
        log.logItem(item);
        log.finish();
        const auto lines = linesOf(logDirectory() + QStringLiteral("/Sync_sync.log"));
        if (line.isEmpty()) {
            // Path, header, started and finished. An item that is written makes it five, with its
            // line at index 3, between started and finished.
            QCOMPARE(lines.size(), 4);
        } else {
            QCOMPARE(lines.size(), 5);
            QCOMPARE(lines[3], line);
        }
    }
};

QTEST_MAIN(TestSyncRunFileLog)
#include "testsyncrunfilelog.moc"
