// Syncs during which another program of the user swaps a folder of the sync folder for a link to a
// folder outside it, at a chosen moment or in a loop: nothing outside is created, removed or given
// another mode or time.
#include "discoveryscenario.h"
#include "localfiles.h"
#include "syncrunrecorder.h"

#include "fileserver.h"
#include "propagatedownloadfile.h"
#include "servertree.h"
#include "syncengine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace HVC;
using namespace TestSupport;

namespace {

const QString replacedText = QStringLiteral("was replaced by a link");

// Moves the folder aside, inside the sync folder, and puts a link to target in its place.
bool swapForLink(DiscoveryScenario &scenario, const QString &folder, const QString &target)
{
    const QString path = scenario.localPath(folder);
    return QFile::rename(path, path + QStringLiteral("-kept")) && makeSymlink(target, path);
}

// A folder outside the sync folder holding files of the names the swapped folder holds, with a
// mode and times of its own.
struct Outside
{
    QTemporaryDir dir;
    QString path;
    bool valid = false;

    explicit Outside(const QStringList &files)
    {
        path = dir.path();
        valid = dir.isValid() && setMode(path, 0755);
        for (const QString &file : files) {
            const QString name = path + QLatin1Char('/') + file;
            valid = valid && writeFile(name, "outside") && setMode(name, 0644);
            const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
            valid = valid && ::utimensat(AT_FDCWD, QFile::encodeName(name).constData(), times, 0) == 0;
        }
    }
};

} // namespace

class TestLinkSwaps : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { PropagateDownloadFile::setBeforeTemporaryFileHookForTesting(nullptr); }

    // A download into a read-only folder whose folder is swapped for a link when the GET reaches
    // the server, or between the job's check for a replaced folder and the open of its temporary
    // file: the outside folder keeps its mode, no temporary file lands there, the download fails
    // as for a replaced folder, and the folder itself gets its read-only mode back.
    void readOnlyFolderDownloadSwapped_data()
    {
        QTest::addColumn<bool>("atTheGet");
        QTest::newRow("at the GET") << true;
        QTest::newRow("between the check and the temporary file") << false;
    }

    void readOnlyFolderDownloadSwapped()
    {
        QFETCH(bool, atTheGet);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("RO/old.txt")}));
        scenario.tree().find("RO")->permissions = "RGDNV";
        QVERIFY(scenario.writeServer("RO/new.txt", "the server's bytes"));
        QVERIFY(setMode(scenario.localPath(QStringLiteral("RO")), 0555));
        Outside outside({QStringLiteral("old.txt")});
        QVERIFY(outside.valid);
        const QStringList outsideBefore = stateBelow(outside.path);

        bool swapped = false;
        const auto swap = [&] {
            if (!swapped)
                swapped = swapForLink(scenario, QStringLiteral("RO"), outside.path);
        };
        if (atTheGet) {
            connect(&scenario.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
                const TestServer::JournalEntry request = scenario.server().journal().last();
                if (request.method == "GET" && request.path.endsWith("/RO/new.txt"))
                    swap();
            });
        } else {
            PropagateDownloadFile::setBeforeTemporaryFileHookForTesting(swap);
        }
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QVERIFY(swapped);
        QCOMPARE(stateBelow(outside.path), outsideBefore);
        const SyncFileItemPtr item = recorder.completedItem(QStringLiteral("RO/new.txt"));
        QVERIFY(item);
        QVERIFY2(item->hasErrorStatus() && item->_errorString.contains(replacedText),
            qPrintable(item->_errorString));
        QCOMPARE(modeOf(scenario.localPath(QStringLiteral("RO-kept"))), 0555);
    }

    // A file whose time and write bit change on the server, its ETag kept, in a folder swapped for
    // a link once the folder was listed locally and while its server listing is on its way: the
    // outside file of the name keeps its mode and time.
    void metadataChangeSwappedWhileListed()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("M/secret.txt")}));
        TestServer::ServerNode *file = scenario.tree().find("M/secret.txt");
        file->mtime = DiscoveryScenario::defaultMtime + 1000;
        file->permissions = "RGDNV";
        scenario.tree().touch(scenario.tree().find("M"));
        Outside outside({QStringLiteral("secret.txt")});
        QVERIFY(outside.valid);
        const QStringList outsideBefore = stateBelow(outside.path);

        bool swapped = false;
        connect(&scenario.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
            const TestServer::JournalEntry request = scenario.server().journal().last();
            if (swapped || request.method != "PROPFIND" || !QByteArray(request.path + '/').endsWith("/M/"))
                return;
            // The folder's local listing runs on the pool, started with the server's: done first.
            QThreadPool::globalInstance()->waitForDone();
            swapped = swapForLink(scenario, QStringLiteral("M"), outside.path);
        });
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QVERIFY(swapped);
        QVERIFY(recorder.events.contains(QStringLiteral("itemDiscovered M/secret.txt")));
        QCOMPARE(stateBelow(outside.path), outsideBefore);
    }

    // Syncs that download into a read-only folder, change a file's metadata only, make a conflict
    // copy, create folders and upload, while a thread exchanges each of those folders with a
    // link to one outside folder and back, without pause: after every sync the outside folder
    // and everything in it is as it was (names, modes, times, status-change times).
    void racingSwapsNeverReachOutside()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("RO/a.txt"), QStringLiteral("M/m.txt"),
            QStringLiteral("C/c.txt"), QStringLiteral("D/d.txt"), QStringLiteral("U/u.txt")}));
        TestServer::ServerTree &tree = scenario.tree();
        tree.find("RO")->permissions = "RGDNV";
        QVERIFY(setMode(scenario.localPath(QStringLiteral("RO")), 0555));
        Outside outside({QStringLiteral("a.txt"), QStringLiteral("m.txt"), QStringLiteral("c.txt"),
            QStringLiteral("d.txt"), QStringLiteral("u.txt")});
        QVERIFY(outside.valid);
        const QStringList outsideBefore = stateBelow(outside.path);
        // Every refused step is logged: thousands of lines say nothing here.
        QLoggingCategory::setFilterRules(QStringLiteral("brevora.*.info=false\nbrevora.*.warning=false"));
        const auto logAgain = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });

        // Each folder has its link beside the sync folder, on its file system, to be exchanged with.
        // Rows for the case clash and the bulk jobs join here: a folder, and the change each try makes
        // in it below.
        const QStringList folders{QStringLiteral("RO"), QStringLiteral("M"), QStringLiteral("C"),
            QStringLiteral("D"), QStringLiteral("U")};
        QTemporaryDir links(QFileInfo(QDir::cleanPath(scenario.localRoot())).absolutePath()
            + QStringLiteral("/links-XXXXXX"));
        QVERIFY(links.isValid());
        QList<QByteArray> insides;
        QList<QByteArray> linkPaths;
        for (const QString &folder : folders) {
            insides.append(QFile::encodeName(scenario.localPath(folder)));
            linkPaths.append(QFile::encodeName(links.filePath(folder)));
            QVERIFY(makeSymlink(outside.path, links.filePath(folder)));
        }
        const auto exchange = [&](qsizetype i) {
            return ::renameat2(AT_FDCWD, insides.at(i).constData(), AT_FDCWD, linkPaths.at(i).constData(),
                       RENAME_EXCHANGE)
                == 0;
        };
        // Puts every folder back where it belongs.
        const auto settle = [&] {
            for (qsizetype i = 0; i < folders.size(); ++i) {
                struct stat info;
                if (::lstat(insides.at(i).constData(), &info) == 0 && S_ISLNK(info.st_mode))
                    QVERIFY(exchange(i));
            }
        };

        int tries = 0;
        int swaps = 0;
        int triesWithChangesOutside = 0;
        QElapsedTimer clock;
        clock.start();
        for (; tries < 60 && clock.elapsed() < 90000; ++tries) {
            const QByteArray n = QByteArray::number(tries);
            tree.mkpath("RO")->permissions = "RGDNV";
            setMode(scenario.localPath(QStringLiteral("RO")), 0555);
            QVERIFY(tree.putFile("RO/new" + n + ".txt", "download " + n, DiscoveryScenario::defaultMtime));
            tree.mkpath("M");
            if (TestServer::ServerNode *file = tree.find("M/m.txt")) {
                file->mtime = DiscoveryScenario::defaultMtime + 10 * (tries + 1);
                file->permissions = tries % 2 ? QByteArray("RGDNVW") : QByteArray("RGDNV");
            }
            tree.touch(tree.find("M"));
            tree.mkpath("C");
            QVERIFY(tree.putFile("C/c.txt", "server " + n, DiscoveryScenario::defaultMtime + tries + 1));
            QVERIFY(scenario.writeLocal(
                QStringLiteral("C/c.txt"), "local " + n, DiscoveryScenario::defaultMtime + tries + 2));
            tree.mkpath("D/N" + n + "/inner");
            QVERIFY(scenario.writeLocal(QStringLiteral("U/up%1.txt").arg(tries), "upload " + n));

            const QStringList outsideBeforeTry = stateBelow(outside.path);
            std::atomic<bool> stop{false};
            std::atomic<int> exchanged{0};
            std::thread swapper([&] {
                while (!stop.load()) {
                    for (qsizetype i = 0; i < folders.size(); ++i) {
                        if (exchange(i))
                            exchanged.fetch_add(1);
                    }
                }
            });
            QTRY_VERIFY_WITH_TIMEOUT(exchanged.load() > 0, 30000);
            auto engine = scenario.makeEngine();
            SyncRunRecorder recorder(*engine);
            recorder.run();
            stop.store(true);
            swapper.join();
            swaps += exchanged.load();
            settle();
            if (stateBelow(outside.path) != outsideBeforeTry)
                ++triesWithChangesOutside;
            scenario.journal().wipeErrorBlacklist();
        }
        qInfo() << tries << "syncs," << swaps << "exchanges," << triesWithChangesOutside
                << "changed the outside";
        QVERIFY(tries > 0);
        QCOMPARE(triesWithChangesOutside, 0);
        QCOMPARE(stateBelow(outside.path), outsideBefore);
    }
};

QTEST_GUILESS_MAIN(TestLinkSwaps)
#include "testlinkswaps.moc"
