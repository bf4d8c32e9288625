// The folder watcher on a real inotify watch: what each kind of change reports, new and moved
// trees, the duplicate-batch window, lost events, running out of watches, office lock files and
// the permissions test; and the lock watcher's polls.
#include "folderwatcher.h"
#include "folderwatcher_linux.h"
#include "localfiles.h"
#include "lockwatcher.h"
#include "logcapture.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace HVC;
using TestSupport::makeDir;
using TestSupport::writeFile;

namespace {
// Generous: the machine is shared and loaded.
constexpr int signalTimeoutMs = 10000;

enum class Action { CreateFile, ModifyFile, RenameFile, DeleteFile, MakeTree, MoveTreeIn, ChmodFile };

// Records every reported path; counts tell a path reported twice from one reported once.
struct PathRecorder
{
    QStringList paths;
    explicit PathRecorder(FolderWatcher *watcher)
    {
        QObject::connect(
            watcher, &FolderWatcher::pathChanged, watcher, [this](const QString &p) { paths.append(p); });
    }
    bool hasAll(const QStringList &wanted) const
    {
        return std::all_of(
            wanted.cbegin(), wanted.cend(), [this](const QString &p) { return paths.contains(p); });
    }
};
}

class TestFolderWatcher : public QObject
{
    Q_OBJECT

    // Ends in "/", as a folder's path does.
    static QString rootOf(const QTemporaryDir &dir, const QString &name)
    {
        const QString root = dir.path() + QLatin1Char('/') + name + QLatin1Char('/');
        makeDir(root);
        return root;
    }

private slots:
    void reportsChanges_data()
    {
        QTest::addColumn<QString>("rootName");
        QTest::addColumn<Action>("action");
        // Relative to the root; every one must be reported.
        QTest::addColumn<QStringList>("reported");
        // Reported exactly once each.
        QTest::addColumn<QStringList>("once");

        const QStringList tree{QStringLiteral("t"), QStringLiteral("t/a.txt"), QStringLiteral("t/sub"),
            QStringLiteral("t/sub/b.txt"), QStringLiteral("t/sub/deeper"),
            QStringLiteral("t/sub/deeper/c.txt")};
        QTest::newRow("create") << "Sync" << Action::CreateFile << QStringList{"new.txt"} << QStringList();
        QTest::newRow("modify") << "Sync" << Action::ModifyFile << QStringList{"old.txt"} << QStringList();
        QTest::newRow("rename") << "Sync" << Action::RenameFile << QStringList{"old.txt", "renamed.txt"}
                                << QStringList();
        QTest::newRow("delete") << "Sync" << Action::DeleteFile << QStringList{"old.txt"} << QStringList();
        QTest::newRow("metadata") << "Sync" << Action::ChmodFile << QStringList{"old.txt"} << QStringList();
        QTest::newRow("tree made in place") << "Sync" << Action::MakeTree << tree << QStringList();
        QTest::newRow("tree moved in, each entry once") << "Sync" << Action::MoveTreeIn << tree << tree;
        QTest::newRow("colon in the folder path")
            << "Work:2024" << Action::CreateFile << QStringList{"new.txt"} << QStringList();
        QTest::newRow("colon, file in a subfolder") << "a:b:c" << Action::MakeTree << tree << QStringList();
    }

    void reportsChanges()
    {
        QFETCH(QString, rootName);
        QFETCH(Action, action);
        QFETCH(QStringList, reported);
        QFETCH(QStringList, once);

        QTemporaryDir dir;
        const QString root = rootOf(dir, rootName);
        QVERIFY(writeFile(root + "old.txt", "old"));
        const QString outside = dir.path() + "/outside/";
        makeDir(outside);

        FolderWatcher watcher;
        PathRecorder recorder(&watcher);
        watcher.init(root);
        QVERIFY(watcher.isReliable());
        QVERIFY(watcher.testLinuxWatchCount() >= 1);

        const auto makeTree = [](const QString &base) {
            makeDir(base + "t/sub/deeper");
            return writeFile(base + "t/a.txt", "a") && writeFile(base + "t/sub/b.txt", "b")
                && writeFile(base + "t/sub/deeper/c.txt", "c");
        };
        switch (action) {
        case Action::CreateFile:
            QVERIFY(writeFile(root + "new.txt", "new"));
            break;
        case Action::ModifyFile:
            QVERIFY(writeFile(root + "old.txt", "changed"));
            break;
        case Action::RenameFile:
            QVERIFY(QFile::rename(root + "old.txt", root + "renamed.txt"));
            break;
        case Action::DeleteFile:
            QVERIFY(QFile::remove(root + "old.txt"));
            break;
        case Action::ChmodFile:
            QVERIFY(TestSupport::setMode(root + "old.txt", 0600));
            break;
        case Action::MakeTree:
            QVERIFY(makeTree(root));
            break;
        case Action::MoveTreeIn:
            QVERIFY(makeTree(outside));
            QVERIFY(QFile::rename(outside + "t", root + "t"));
            break;
        }

        QStringList wanted;
        for (const QString &relative : std::as_const(reported))
            wanted.append(root + relative);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.hasAll(wanted), signalTimeoutMs);
        // Late events of the same change arrive within a moment; none may repeat a tree entry.
        QTest::qWait(300);
        for (const QString &relative : std::as_const(once))
            QCOMPARE(recorder.paths.count(root + relative), 1);
        for (const QString &path : std::as_const(recorder.paths))
            QVERIFY2(path.startsWith(root), qPrintable(path));
    }

    // A moved folder keeps no watch under its old name: changes inside carry the new path.
    void movedFolderReportsItsNewPath()
    {
        QTemporaryDir dir;
        const QString root = rootOf(dir, QStringLiteral("Sync"));
        makeDir(root + "before/inner");
        FolderWatcher watcher;
        PathRecorder recorder(&watcher);
        watcher.init(root);
        QCOMPARE(watcher.testLinuxWatchCount(), 3);

        QVERIFY(QFile::rename(root + "before", root + "after"));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.hasAll({root + "before", root + "after"}), signalTimeoutMs);
        recorder.paths.clear();
        QVERIFY(writeFile(root + "after/inner/x.txt", "x"));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.hasAll({root + "after/inner/x.txt"}), signalTimeoutMs);
        for (const QString &path : std::as_const(recorder.paths))
            QVERIFY2(!path.contains("/before"), qPrintable(path));
        QCOMPARE(watcher.testLinuxWatchCount(), 3);
    }

    void duplicateBatches_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<qint64>("laterMs");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<int>("secondReports");

        const QStringList ab{"/s/a", "/s/b"};
        QTest::newRow("same set after 999 ms dropped") << ab << qint64(999) << ab << 0;
        QTest::newRow("same set in another order dropped")
            << ab << qint64(10) << QStringList{"/s/b", "/s/a", "/s/a"} << 0;
        QTest::newRow("same set after 1000 ms handled") << ab << qint64(1000) << ab << 2;
        QTest::newRow("other set at once handled") << ab << qint64(0) << QStringList{"/s/a"} << 1;
        QTest::newRow("empty batch between makes a repeat new") << QStringList() << qint64(10) << ab << 2;
    }

    void duplicateBatches()
    {
        QFETCH(QStringList, first);
        QFETCH(qint64, laterMs);
        QFETCH(QStringList, second);
        QFETCH(int, secondReports);

        qint64 now = 50000;
        FolderWatcher watcher;
        watcher.setClock([&now] { return now; });
        PathRecorder recorder(&watcher);
        // The empty-batch row repeats a set the watcher saw before the empty one.
        if (first.isEmpty()) {
            watcher.changeDetected(second);
            now += 10;
        }
        watcher.changeDetected(first);
        recorder.paths.clear();
        now += laterMs;
        QSignalSpy touched(&watcher, &FolderWatcher::pathTouched);
        watcher.changeDetected(second);
        QCOMPARE(recorder.paths.size(), secondReports);
        // A repeat starts no run but still counts for the next run's local discovery.
        QCOMPARE(touched.count(), QSet<QString>(second.cbegin(), second.cend()).size());
    }

    void pathTwiceInOneBatchReportedOnce()
    {
        FolderWatcher watcher;
        PathRecorder recorder(&watcher);
        watcher.changeDetected(QStringList{"/s/a", "/s/a", "", "/s/b"});
        QCOMPARE(recorder.paths, (QStringList{"/s/a", "/s/b"}));
    }

    // An overflowing queue costs the folder a full scan: one lostChanges and the root once,
    // with no tree listing of its own.
    void overflowReportsTheRootOnce()
    {
        QTemporaryDir dir;
        const QString root = rootOf(dir, QStringLiteral("Sync"));
        for (int i = 0; i < 20; ++i)
            QVERIFY(writeFile(root + QString::number(i), "x"));
        FolderWatcher watcher;
        PathRecorder recorder(&watcher);
        QSignalSpy lost(&watcher, &FolderWatcher::lostChanges);
        FolderWatcherPrivate platform(&watcher, root);

        inotify_event overflow{};
        overflow.wd = -1;
        overflow.mask = IN_Q_OVERFLOW;
        platform.handleEvents(QByteArrayView(reinterpret_cast<const char *>(&overflow), sizeof overflow));
        QCOMPARE(lost.count(), 1);
        QCOMPARE(recorder.paths, QStringList{root});
        QVERIFY(watcher.isReliable());
    }

    void outOfWatchesMakesItUnreliable()
    {
        QTemporaryDir dir;
        const QString root = rootOf(dir, QStringLiteral("Sync"));
        makeDir(root + "a/b");
        makeDir(root + "c");
        FolderWatcher watcher;
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        FolderWatcherPrivate::setWatchLimitForTesting(2);
        watcher.init(root);
        FolderWatcherPrivate::setWatchLimitForTesting(-1);

        QCOMPARE(unreliable.count(), 1);
        QVERIFY(unreliable.first().first().toString().contains("fs.inotify.max_user_watches"));
        QVERIFY(!watcher.isReliable());
        QCOMPARE(watcher.testLinuxWatchCount(), 2);
    }

    void officeLockFiles_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("lockFile");
        QTest::addColumn<bool>("watchUnlocking");

        QTest::newRow("Word, locking on") << "x.docx"
                                          << "~$x.docx" << true;
        QTest::newRow("LibreOffice, locking on") << "x.odt"
                                                 << ".~lock.x.odt#" << true;
        QTest::newRow("LibreOffice, locking off") << "x.odt"
                                                  << ".~lock.x.odt#" << false;
    }

    void officeLockFiles()
    {
        QFETCH(QString, document);
        QFETCH(QString, lockFile);
        QFETCH(bool, watchUnlocking);

        QTemporaryDir dir;
        const QString root = rootOf(dir, QStringLiteral("Sync"));
        QVERIFY(writeFile(root + document, "content"));
        FolderWatcher watcher;
        // A clock that stands still puts the removal inside the duplicate-batch window of the
        // creation: the same one-path batch again, which must still release the lock.
        watcher.setClock([] { return qint64(1000); });
        watcher.setShouldWatchForFileUnlocking(watchUnlocking);
        QCOMPARE(watcher.lockChangeDebouncingTimout(), 500);
        QSignalSpy imposed(&watcher, &FolderWatcher::filesLockImposed);
        QSignalSpy found(&watcher, &FolderWatcher::lockedFilesFound);
        QSignalSpy released(&watcher, &FolderWatcher::filesLockReleased);
        watcher.init(root);

        QVERIFY(writeFile(root + lockFile, "lock"));
        QVERIFY(imposed.wait(signalTimeoutMs));
        const QSet<QString> expected{root + document};
        QCOMPARE(imposed.first().first().value<QSet<QString>>(), expected);
        QCOMPARE(found.count(), 1);
        QCOMPARE(found.first().first().value<QSet<QString>>(), expected);

        QVERIFY(QFile::remove(root + lockFile));
        if (watchUnlocking) {
            QVERIFY(released.wait(signalTimeoutMs));
            QCOMPARE(released.first().first().value<QSet<QString>>(), expected);
        } else {
            QVERIFY(!released.wait(1500));
        }
        QCOMPARE(imposed.count(), 1);
    }

    // Several lock changes close together make one report.
    void lockChangesAreDebounced()
    {
        QTemporaryDir dir;
        const QString root = rootOf(dir, QStringLiteral("Sync"));
        QVERIFY(writeFile(root + "a.docx", "a"));
        QVERIFY(writeFile(root + "b.docx", "b"));
        FolderWatcher watcher;
        QSignalSpy imposed(&watcher, &FolderWatcher::filesLockImposed);
        watcher.changeDetected(QStringList{root + "a.docx"});
        QVERIFY(writeFile(root + "~$a.docx", "l"));
        watcher.changeDetected(QStringList{root + "~$a.docx"});
        QVERIFY(writeFile(root + "~$b.docx", "l"));
        watcher.changeDetected(QStringList{root + "~$b.docx"});
        QVERIFY(imposed.wait(signalTimeoutMs));
        QCOMPARE(imposed.first().first().value<QSet<QString>>(),
            (QSet<QString>{root + "a.docx", root + "b.docx"}));
        QTest::qWait(700);
        QCOMPARE(imposed.count(), 1);
    }

    void lockFileDetectedExternally()
    {
        QTemporaryDir dir;
        const QString root = rootOf(dir, QStringLiteral("Sync"));
        QVERIFY(writeFile(root + "x.odt", "doc"));
        QVERIFY(writeFile(root + ".~lock.x.odt#", "lock"));
        FolderWatcher watcher;
        PathRecorder recorder(&watcher);
        QSignalSpy imposed(&watcher, &FolderWatcher::filesLockImposed);
        watcher.slotLockFileDetectedExternally(root + ".~lock.x.odt#");
        QCOMPARE(recorder.paths, QStringList{root + ".~lock.x.odt#"});
        QVERIFY(imposed.wait(signalTimeoutMs));
    }

    void permissionsTest()
    {
        QTemporaryDir dir;
        const QString root = rootOf(dir, QStringLiteral("Sync"));
        FolderWatcher watcher;
        TestSupport::LogCapture log;
        watcher.performSetPermissionsTest(root + ".brevorapermissions.log");
        QVERIFY(watcher.canSetPermissions());
        QVERIFY(log.contains("works as expected"));
        QVERIFY(!QFileInfo::exists(root + ".brevorapermissions.log"));
        watcher.startNotificatonTest(root + ".brevorasync.log");
        QVERIFY(!QFileInfo::exists(root + ".brevorasync.log"));
        // A file system that ignores the read-only bit cannot be mounted here without privileges
        // the tests do not take; that answer is left to the code's own reading of the bits.
    }

    // Another program exchanges the test file's name with a link to a read-only file outside,
    // again and again, while the test runs: the outside file keeps its mode and its bytes, and
    // the link stays. (Where the test file has no name, nothing is there to exchange.)
    void permissionsTestActsOnItsOwnFileOnly()
    {
        QTemporaryDir dir;
        const QString root = rootOf(dir, QStringLiteral("Sync"));
        const QString outside = dir.filePath(QStringLiteral("outside.txt"));
        QVERIFY(writeFile(outside, "outside"));
        QVERIFY(TestSupport::setMode(outside, 0444));
        const QByteArray path = QFile::encodeName(root + ".brevorapermissions.log");
        const QByteArray decoy = QFile::encodeName(root + "decoy");
        QCOMPARE(::symlink(QFile::encodeName(outside).constData(), decoy.constData()), 0);

        // The exchanger runs while armed. Disarmed, it answers the test's request number once it
        // has seen it, so no exchange is under way while the test tidies up.
        std::atomic<bool> stop{false};
        std::atomic<bool> armed{false};
        std::atomic<int> request{0};
        std::atomic<int> answered{0};
        std::atomic<int> exchanges{0};
        std::thread exchanger([&] {
            while (!stop.load()) {
                if (!armed.load()) {
                    answered = request.load();
                    continue;
                }
                if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, decoy.constData(), RENAME_EXCHANGE)
                    == 0)
                    ++exchanges;
            }
        });
        const auto joinExchanger = qScopeGuard([&] {
            stop = true;
            if (exchanger.joinable())
                exchanger.join();
        });
        const auto isLink = [](const QByteArray &name) {
            struct stat info = {};
            return ::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode);
        };
        FolderWatcher watcher;
        int linksTaken = 0;
        for (int i = 0; i < 500; ++i) {
            armed = true;
            watcher.performSetPermissionsTest(QFile::decodeName(path));
            armed = false;
            const int asked = ++request;
            QVERIFY(QTest::qWaitFor([&] { return answered.load() == asked; }, 5000));
            QCOMPARE(TestSupport::modeOf(outside), 0444);
            // The link back at its own name, and no test file left for the next round.
            if (isLink(path)) {
                ::unlink(decoy.constData());
                QCOMPARE(::rename(path.constData(), decoy.constData()), 0);
            }
            ::unlink(path.constData());
            if (!isLink(decoy)) {
                ++linksTaken;
                ::unlink(decoy.constData());
                QCOMPARE(::symlink(QFile::encodeName(outside).constData(), decoy.constData()), 0);
            }
        }
        QCOMPARE(TestSupport::readFile(outside), QByteArray("outside"));
        qInfo() << exchanges.load() << "exchanges";
        QCOMPARE(linksTaken, 0);
    }

    // A file of the test's name that is already there is the user's: it keeps content and mode.
    void permissionsTestLeavesAnExistingFileAlone()
    {
        QTemporaryDir dir;
        const QString root = rootOf(dir, QStringLiteral("Sync"));
        const QString path = root + ".brevorapermissions.log";
        QVERIFY(writeFile(path, "the user's own notes"));
        QVERIFY(TestSupport::setMode(path, 0640));
        FolderWatcher watcher;
        watcher.performSetPermissionsTest(path);
        QVERIFY(watcher.canSetPermissions());
        QCOMPARE(TestSupport::readFile(path), QByteArray("the user's own notes"));
        QCOMPARE(TestSupport::modeOf(path), 0640);
    }

    void lockWatcherReportsOncePerFile()
    {
        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile("/s/locked.docx");
        watcher.addFile("/s/locked.docx");
        QVERIFY(watcher.contains("/s/locked.docx"));
        watcher.setCheckInterval(20);
        QVERIFY(unlocked.wait(signalTimeoutMs));
        QCOMPARE(unlocked.first().first().toString(), QStringLiteral("/s/locked.docx"));
        QVERIFY(!watcher.contains("/s/locked.docx"));
        // Polls of the now empty set report nothing.
        QTest::qWait(100);
        QCOMPARE(unlocked.count(), 1);
    }

    // A receiver that adds a file while being told of another gets it at the next poll.
    void lockWatcherAcceptsFilesWhileReporting()
    {
        LockWatcher watcher;
        QStringList reported;
        connect(&watcher, &LockWatcher::fileUnlocked, &watcher, [&](const QString &path) {
            reported.append(path);
            if (path == "/s/a")
                watcher.addFile("/s/b");
        });
        watcher.addFile("/s/a");
        watcher.setCheckInterval(20);
        QTRY_COMPARE_WITH_TIMEOUT(reported, (QStringList{"/s/a", "/s/b"}), signalTimeoutMs);
    }
};

QTEST_GUILESS_MAIN(TestFolderWatcher)
#include "testfolderwatcher.moc"
