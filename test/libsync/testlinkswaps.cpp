// Syncs during which another program of the user swaps a folder of the sync folder for a link to a
// folder outside it, at a chosen moment or in a loop: nothing outside is created, removed or given
// another mode or time.
#include "bulkjobitems.h"
#include "caseclashfixture.h"
#include "discoveryscenario.h"
#include "localfiles.h"
#include "propagationfixture.h"
#include "serveraccount.h"
#include "suffixvfs.h"
#include "syncrunrecorder.h"

#include "bulkpropagatordownloadjob.h"
#include "bulkpropagatorjob.h"
#include "fileserver.h"
#include "filesystem.h"
#include "propagatedownloadfile.h"
#include "requestjournal.h"
#include "servertree.h"
#include "syncengine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <random>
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

constexpr qint64 outsideMtime = 1500000000;

// A folder outside the sync folder holding files of the names the swapped folder holds, with a
// mode and times of its own.
struct Outside
{
    QTemporaryDir dir;
    QString path;
    bool valid = false;

    explicit Outside(
        const QStringList &files, const QByteArray &content = "outside", qint64 mtime = outsideMtime)
    {
        path = dir.path();
        valid = dir.isValid() && setMode(path, 0755);
        for (const QString &file : files) {
            const QString name = path + QLatin1Char('/') + file;
            valid = valid && writeFile(name, content) && setMode(name, 0644);
            const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
            valid = valid && ::utimensat(AT_FDCWD, QFile::encodeName(name).constData(), times, 0) == 0;
        }
    }
};

// The names d/<stem><i><ending> the bulk rows work on, and their last parts. Each is one more
// chance per try for the swap to land between a job's look and its change.
QStringList bulkNames(const QString &stem, const QString &ending, int count, bool withFolder = true)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append((withFolder ? QStringLiteral("d/") : QString()) + stem + QString::number(i) + ending);
    return names;
}

// Whether every part of every bulk POST the server received carries content, and no other bytes.
bool everyPostedPartIs(TestServer::FileServer &server, const QByteArray &content)
{
    for (const TestServer::JournalEntry &post : server.journal().matching("POST", "^/remote.php/dav/bulk$")) {
        if (post.body.count("X-File-Path: ") != post.body.count(QByteArray("\r\n\r\n" + content + "\r\n--")))
            return false;
    }
    return true;
}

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

    // A folder moved out of the sync folder while a download's body comes: the body went into
    // the temporary file the folder took along, but the finalisation resolves the folder anew,
    // finds it gone and moves nothing into place there, nor changes the folder's other files.
    void folderMovedOutWhileTheBodyComes()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("D/old.txt")}));
        QVERIFY(scenario.writeServer("D/new.txt", "the server's bytes"));
        Outside outside({});
        QVERIFY(outside.valid);
        const QString moved = outside.path + QStringLiteral("/D");
        const auto oldFileState = [](const QString &folder) {
            return stateBelow(folder).filter(QRegularExpression(QStringLiteral("^old\\.txt ")));
        };
        const QStringList oldBefore = oldFileState(scenario.localPath(QStringLiteral("D")));
        QCOMPARE(oldBefore.size(), 1);

        bool movedOut = false;
        connect(&scenario.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
            const TestServer::JournalEntry request = scenario.server().journal().last();
            if (!movedOut && request.method == "GET" && request.path.endsWith("/D/new.txt"))
                movedOut = QFile::rename(scenario.localPath(QStringLiteral("D")), moved);
        });
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QVERIFY(movedOut);
        QVERIFY(!QFileInfo::exists(moved + QStringLiteral("/new.txt")));
        QCOMPARE(oldFileState(moved), oldBefore);
        const SyncFileItemPtr item = recorder.completedItem(QStringLiteral("D/new.txt"));
        QVERIFY(item);
        QVERIFY(item->hasErrorStatus());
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
    // copy, create folders and upload, then a case clash solved and bulk uploads and placeholders
    // (which no sync builds), while a thread exchanges each of those folders with a link to an
    // outside folder and back, the jobs' folders with pauses of many lengths now and then: after
    // every try each outside folder and everything in it is as it was (names, modes, times,
    // status-change times).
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
        QLoggingCategory::setFilterRules(
            QStringLiteral("brevora.*.info=false\nbrevora.*.warning=false\nbrevora.*.critical=false"));
        const auto logAgain = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });

        // The case clash and the bulk jobs, each row in a sync folder of its own with the folder
        // the table names swapped for a link to an outside folder of its own.
        const QString copyName = caseClashCopy.section(QLatin1Char('/'), -1);
        struct ClashRow
        {
            QString label;
            // The user changed the copy: it is renamed, where an untouched one is removed.
            bool edited;
            std::unique_ptr<Outside> outside;
            std::unique_ptr<CaseClashFixture> clash = std::make_unique<CaseClashFixture>();
        };
        ClashRow clashRows[] = {
            // Outside, a file that looks like the untouched copy: of its size and time.
            {QStringLiteral("case clash, untouched copy"), false,
                std::make_unique<Outside>(QStringList{copyName}, "server")},
            {QStringLiteral("case clash, changed copy"), true,
                std::make_unique<Outside>(QStringList{copyName})},
        };
        ServerAccount bulkServer;
        QVERIFY(bulkServer.isValid());
        bulkServer.server().tree(QStringLiteral("alice")).mkpath("d");
        struct UploadRow
        {
            QString label;
            QStringList files;
            // Empty: uploaded under its own name.
            QStringList renameTargets;
            qint64 mtime;
            std::unique_ptr<Outside> outside;
            std::unique_ptr<PropagationFixture> run;
        };
        UploadRow uploadRows[] = {
            {QStringLiteral("bulk upload, file without a time"),
                bulkNames(QStringLiteral("f"), QStringLiteral(".txt"), 12), {}, 0,
                std::make_unique<Outside>(
                    bulkNames(QStringLiteral("f"), QStringLiteral(".txt"), 12, false), "outside", 0),
                std::make_unique<PropagationFixture>(bulkServer.account())},
            {QStringLiteral("bulk upload, trailing-space rename"),
                bulkNames(QStringLiteral("f"), QStringLiteral(".txt "), 12),
                bulkNames(QStringLiteral("f"), QStringLiteral(".txt"), 12), DiscoveryScenario::defaultMtime,
                std::make_unique<Outside>(bulkNames(QStringLiteral("f"), QStringLiteral(".txt "), 12, false)),
                std::make_unique<PropagationFixture>(bulkServer.account())},
        };
        const QString placeholdersLabel = QStringLiteral("bulk placeholders");
        // Few: the write bits are set only once every placeholder stands.
        const QStringList placeholderFiles = bulkNames(QStringLiteral("a"), QStringLiteral(".tolvf"), 3);
        Outside placeholdersOutside(bulkNames(QStringLiteral("a"), QStringLiteral(".tolvf"), 3, false));
        PropagationFixture placeholders(bulkServer.account());
        {
            SyncOptions options;
            options._vfs.reset(startSuffixVfs(placeholders.localPath(), &placeholders.journal()).release());
            QVERIFY(options._vfs);
            placeholders.propagator().setSyncOptions(options);
        }

        // What is swapped, for a link to what, and what the outside folder is to stay.
        struct Swapped
        {
            QString label;
            QString inside;
            const Outside *outside;
        };
        QList<Swapped> swapped;
        for (const QString &folder : {QStringLiteral("RO"), QStringLiteral("M"), QStringLiteral("C"),
                 QStringLiteral("D"), QStringLiteral("U")})
            swapped.append({QStringLiteral("syncs"), scenario.localPath(folder), &outside});
        for (const ClashRow &row : clashRows) {
            QVERIFY(row.outside->valid && row.clash->server.isValid());
            swapped.append(
                {row.label, row.clash->folder.folderPath() + QStringLiteral("Docs"), row.outside.get()});
        }
        for (const UploadRow &row : uploadRows) {
            QVERIFY(row.outside->valid && row.run->makeDirectory(QStringLiteral("d")));
            swapped.append({row.label, row.run->localFile(QStringLiteral("d")), row.outside.get()});
        }
        QVERIFY(placeholdersOutside.valid && placeholders.makeDirectory(QStringLiteral("d")));
        swapped.append(
            {placeholdersLabel, placeholders.localFile(QStringLiteral("d")), &placeholdersOutside});

        // Each folder has its link beside the sync folder, on its file system, to be exchanged with.
        QTemporaryDir links(QFileInfo(QDir::cleanPath(scenario.localRoot())).absolutePath()
            + QStringLiteral("/links-XXXXXX"));
        QVERIFY(links.isValid());
        QList<QByteArray> insides;
        QList<QByteArray> linkPaths;
        for (const Swapped &entry : std::as_const(swapped)) {
            insides.append(QFile::encodeName(entry.inside));
            linkPaths.append(QFile::encodeName(links.filePath(QString::number(linkPaths.size()))));
            QVERIFY(makeSymlink(entry.outside->path, QFile::decodeName(linkPaths.last())));
        }
        const qsizetype folderCount = swapped.size();
        const auto exchange = [&](qsizetype i) {
            return ::renameat2(AT_FDCWD, insides.at(i).constData(), AT_FDCWD, linkPaths.at(i).constData(),
                       RENAME_EXCHANGE)
                == 0;
        };
        // Puts every folder back where it belongs.
        const auto settle = [&] {
            for (qsizetype i = 0; i < folderCount; ++i) {
                struct stat info;
                if (::lstat(insides.at(i).constData(), &info) == 0 && S_ISLNK(info.st_mode))
                    QVERIFY(exchange(i));
            }
        };
        // Every folder can be exchanged with its link (the two are on one file system).
        for (qsizetype i = 0; i < folderCount; ++i)
            QVERIFY(exchange(i) && exchange(i));
        const auto outsideStates = [&] {
            QList<QStringList> states;
            for (const Swapped &entry : std::as_const(swapped))
                states.append(stateBelow(entry.outside->path));
            return states;
        };
        const QList<QStringList> allOutsideBefore = outsideStates();

        int tries = 0;
        int swaps = 0;
        int triesWithChangesOutside = 0;
        qsizetype bulkPosts = 0;
        // For each row that changed something outside, the tries in which it did.
        QMap<QString, QList<int>> triesChangingOutside;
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
            // The copy's time is the outside twin's, which looks untouched where its content is too.
            for (ClashRow &row : clashRows) {
                row.clash->lay(outsideMtime);
                if (row.edited) {
                    const QString copy = row.clash->folder.folderPath() + caseClashCopy;
                    QVERIFY(writeFile(copy, "edited by the user"));
                    QVERIFY(FileSystem::setModTime(copy, time_t(outsideMtime + 60)));
                }
            }
            std::deque<SyncFileItemPtr> uploads[std::size(uploadRows)];
            for (size_t r = 0; r < std::size(uploadRows); ++r) {
                UploadRow &row = uploadRows[r];
                for (qsizetype i = 0; i < row.files.size(); ++i) {
                    if (!row.renameTargets.isEmpty())
                        QFile::remove(row.run->localFile(row.renameTargets.at(i)));
                    uploads[r].push_back(bulkUploadItem(*row.run, row.files.at(i), "mine", row.mtime));
                    if (!row.renameTargets.isEmpty())
                        uploads[r].back()->_renameTarget = row.renameTargets.at(i);
                }
            }
            for (const QString &file : placeholderFiles)
                QFile::remove(placeholders.localFile(file));
            bulkServer.server().journal().clear();

            const QList<QStringList> outsideBeforeTry = outsideStates();
            std::atomic<bool> stop{false};
            std::atomic<int> exchanged{0};
            // The folders of the row at work, [first, last) of swapped: each row's folder flips
            // as often as the swapper can while its job runs. The jobs' rows pause now and then
            // too, so that windows of any width are hit: the ones a job opens between two steps
            // and the ones it needs without a swap (every placeholder created before the write
            // bits are set); the syncs hit theirs best without.
            std::atomic<qsizetype> first{0};
            std::atomic<qsizetype> last{0};
            std::atomic<bool> pausing{false};
            const auto focus = [&](const QString &label) {
                pausing.store(label != QLatin1String("syncs"));
                first.store(0);
                last.store(0);
                for (qsizetype i = 0; i < folderCount; ++i) {
                    if (swapped.at(i).label != label)
                        continue;
                    if (last.load() == 0)
                        first.store(i);
                    last.store(i + 1);
                }
            };
            focus(QStringLiteral("syncs"));
            std::thread swapper([&, seed = tries] {
                std::minstd_rand random(quint32(seed) + 1);
                while (!stop.load()) {
                    for (qsizetype i = first.load(), end = last.load(); i < end; ++i) {
                        if (exchange(i))
                            exchanged.fetch_add(1);
                    }
                    if (!pausing.load() || random() % 4 != 0)
                        continue;
                    const auto until =
                        std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 300);
                    while (std::chrono::steady_clock::now() < until && !stop.load()) {
                    }
                }
            });
            QTRY_VERIFY_WITH_TIMEOUT(exchanged.load() > 0, 30000);
            auto engine = scenario.makeEngine();
            SyncRunRecorder recorder(*engine);
            recorder.run();
            for (ClashRow &row : clashRows) {
                focus(row.label);
                row.clash->solve(QStringLiteral("Docs/Readme-2.txt"));
            }
            for (size_t r = 0; r < std::size(uploadRows); ++r) {
                focus(uploadRows[r].label);
                BulkPropagatorJob job(&uploadRows[r].run->propagator(), uploads[r]);
                QVERIFY(runBulkJob(job));
            }
            {
                focus(placeholdersLabel);
                BulkPropagatorDownloadJob job(&placeholders.propagator(), nullptr);
                for (const QString &file : placeholderFiles)
                    job.addDownloadItem(placeholderItem(
                        file, "RGDNV", QStringLiteral("bob"), DiscoveryScenario::defaultMtime));
                QVERIFY(runBulkJob(job));
            }
            stop.store(true);
            swapper.join();
            swaps += exchanged.load();
            settle();
            const QList<QStringList> outsideAfterTry = outsideStates();
            if (outsideAfterTry != outsideBeforeTry)
                ++triesWithChangesOutside;
            QSet<QString> rowsChanging;
            for (qsizetype i = 0; i < folderCount; ++i) {
                if (outsideAfterTry.at(i) != outsideBeforeTry.at(i))
                    rowsChanging.insert(swapped.at(i).label);
            }
            // What was read through a link would reach the server.
            bulkPosts += bulkServer.server().journal().matching("POST", "^/remote.php/dav/bulk$").size();
            if (!everyPostedPartIs(bulkServer.server(), "mine"))
                rowsChanging.insert(QStringLiteral("bulk upload, a part that is not the file's"));
            for (const QString &row : std::as_const(rowsChanging))
                triesChangingOutside[row].append(tries);
            scenario.journal().wipeErrorBlacklist();
        }
        qInfo() << tries << "tries," << swaps << "exchanges," << bulkPosts << "bulk POSTs,"
                << triesWithChangesOutside << "changed the outside";
        QVERIFY(tries > 0);
        QStringList changes;
        for (auto it = triesChangingOutside.cbegin(); it != triesChangingOutside.cend(); ++it)
            changes.append(QStringLiteral("%1: %2 tries, the first try %3")
                               .arg(it.key())
                               .arg(it.value().size())
                               .arg(it.value().first()));
        QVERIFY2(changes.isEmpty(),
            qPrintable(QStringLiteral("changed outside: ") + changes.join(QStringLiteral("; "))));
        QCOMPARE(triesWithChangesOutside, 0);
        QCOMPARE(stateBelow(outside.path), outsideBefore);
        QCOMPARE(outsideStates(), allOutsideBefore);
    }
};

QTEST_GUILESS_MAIN(TestLinkSwaps)
#include "testlinkswaps.moc"
