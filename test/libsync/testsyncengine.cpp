// Whole sync runs of the engine against the test server: the order of a run, its refusals,
// abort, the blacklist, the journal upkeep, the prompts and the delayed runs.
#include "childprocess.h"
#include "discoveryscenario.h"
#include "localfiles.h"
#include "specialentries.h"
#include "syncclient.h"
#include "syncrunrecorder.h"
#include "temporaryconfig.h"
#include "temporarytrash.h"

#include "capabilitiesbuilder.h"
#include "configfile.h"
#include "discoveryphase.h"
#include "faulttable.h"
#include "networkjobs.h"
#include "transferhandler.h"
#include "fileserver.h"
#include "requestjournal.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalerrorblacklistrecord.h"
#include "vfs.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <sys/mount.h>

#include <sys/stat.h>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

// A mode of virtual files whose dehydrated placeholders are the files a test names.
class RecordingVfs : public VfsOff
{
public:
    // With the defaults the object reports no virtual files at all, like its base. A mode alone is
    // enough to send the engine down that mode's branch: refusedRuns asks for the suffix mode and
    // leaves the suffix empty to provoke the refusal, while wipeVirtualFiles gives both.
    explicit RecordingVfs(Mode mode = Vfs::Off, const QString &suffix = QString())
        : _mode(mode)
        , _suffix(suffix)
    {
    }

    // Only the answers overridden here differ from VfsOff. That lets localDeletionRestartsOnce
    // claim the Windows mode on this platform, because the engine goes by the mode reported and no
    // plug-in has to be loaded.
    Mode mode() const override { return _mode; }
    QString fileSuffix() const override { return _suffix; }
    // The comparison is an exact string match and nothing on disk is looked at. A test must
    // therefore list the full path, built with localPath() as the engine's path is; a relative
    // path would leave the file counted as hydrated.
    bool isDehydratedPlaceholder(const QString &filePath) override { return dehydrated.contains(filePath); }
    // Notes the request and reports success without changing the file, so a caller goes on to its
    // next file and the list afterwards holds the paths it asked for, in the order of the calls.
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &filename, const SyncFileItem &, const QString &, UpdateMetadataTypes) override
    {
        converted << filename;
        return ConvertToPlaceholderResult::Ok;
    }

    // Filled by the test before the engine is called. While it is empty, no file counts as
    // dehydrated.
    QStringList dehydrated;
    QStringList converted;

private:
    Mode _mode;
    QString _suffix;
};

// A row as a failed attempt leaves it. It bars the item until lastTryTime plus ignoreDuration, and
// only while the item is still the version that failed: the mtime and "etag1" set here are the
// values the rows of blacklistCheck_data match or miss, so changing one means changing the other.
// The error text is also expected again at the start of the item's message.
SyncJournalErrorBlacklistRecord blacklistEntry(const QString &file, qint64 lastTryTime, qint64 ignoreDuration)
{
    SyncJournalErrorBlacklistRecord entry;
    entry.file = file;
    entry.errorString = QStringLiteral("Server refused");
    entry.retryCount = 2;
    entry.lastTryModtime = DiscoveryScenario::defaultMtime;
    entry.lastTryEtag = "etag1";
    entry.lastTryTime = lastTryTime;
    entry.ignoreDuration = ignoreDuration;
    return entry;
}

// Whole seconds in UTC, the unit of the times in blacklist rows and of "last_sync". Two calls
// within one second give the same value, so comparisons with it must allow equality.
qint64 nowSecs()
{
    return QDateTime::currentDateTimeUtc().toSecsSinceEpoch();
}

} // namespace

// The slots share one process, and with it the engine's static mark that some sync is running. A
// run left active by one function would make the engine refuse the runs of the next, so each
// function ends, aborts or destroys what it starts. The static helpers below exist because the
// class, not its lambdas or recorders, is what has access to the engine's private state.
class TestSyncEngine : public QObject
{
    Q_OBJECT

    // Friend access to the engine's run state, for the steps a whole run cannot reach on demand.
    static SyncFileItemVector &items(SyncEngine &engine) { return engine._syncItems; }
    // Changes the item it is given as well as answering: a barred item comes back with another
    // instruction, a status and an error text, which blacklistCheck looks at afterwards.
    static bool checkBlacklist(SyncEngine &engine, SyncFileItem &item)
    {
        return engine.checkErrorBlacklisting(item);
    }
    // The list holds shared pointers, so the engine's changes show in the items the caller still
    // holds.
    static void restore(SyncEngine &engine, SyncFileItemVector &list) { engine.restoreOldFiles(list); }
    static void detectLock(SyncEngine &engine, const SyncFileItemPtr &item) { engine.detectFileLock(item); }
    // Puts a bare discovery phase into an engine that is not running, so that a test can fill in
    // the delayed and cancelled paths which the scheduling functions read. The phase is a plain
    // allocation: the test that calls this ends its use with dropFakePhase().
    static DiscoveryPhase &fakePhase(SyncEngine &engine)
    {
        engine._discoveryPhase = new DiscoveryPhase;
        return *engine._discoveryPhase;
    }
    // Called once the scheduling functions have taken what they need from the phase. The timers
    // they made do not depend on it: delayedTimerAsksForARun drops the phase first and then waits
    // for the timer to fire.
    static void dropFakePhase(SyncEngine &engine) { delete engine._discoveryPhase.data(); }
    static void discover(SyncEngine &engine, const SyncFileItemPtr &item) { engine.slotItemDiscovered(item); }
    static void touch(SyncEngine &engine, const QString &path) { engine.slotAddTouchedFile(path); }
    // The order of the pair is kept first, removed second. discoveredItemFlags compares it with a
    // pair made in the same order, and as both are plain booleans a swap would still compile.
    static std::pair<bool, bool> keptAndRemoved(const SyncEngine &engine)
    {
        return {engine._hasKeptItems, engine._hasRemovedItems};
    }

private slots:
    // Qt Test calls this before the other functions, and a failure here keeps all of them from
    // running, so no prompt setting is written to a configuration that was not set up.
    void initTestCase()
    {
        // The prompt tests read the configuration: it must never be the user's own.
        QVERIFY(_config.isValid());
    }

    // The baseline needs no transfer, so the run passes through its phases with nothing to
    // propagate. This shows that "last_sync" is written and the run flags are dropped also when no
    // work was done.
    void runOrderAndLastSync()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("b.txt")}));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        // Taken before the run starts, so that a time stored by this run cannot be smaller. The
        // check below uses >= because start and end may fall within the same second, and the
        // default of 0 for a missing key would fail it.
        const qint64 before = nowSecs();
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        // Nothing to do: no started, every phase passed in order.
        QVERIFY(!recorder.events.contains(QStringLiteral("started")));
        // The whole list is compared, so a phase that is skipped, repeated or reported out of turn
        // fails as well.
        QCOMPARE(recorder.progressStatuses,
            (QList<ProgressInfo::Status>{ProgressInfo::Starting, ProgressInfo::Discovery,
                ProgressInfo::Reconcile, ProgressInfo::Propagation, ProgressInfo::Done}));
        QVERIFY(scenario.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0) >= before);
        QVERIFY(!engine->isSyncRunning());
        QVERIFY(!SyncEngine::isAnySyncRunning());
        QCOMPARE(engine->isAnotherSyncNeeded(), SyncEngine::NoFollowUp);

        // A second run sees the same tree and lists nothing.
        recorder.clear();
        // The recorder was cleared first: it adds up over runs, and without that the list of
        // results would hold two values and not equal a single true.
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QVERIFY(recorder.completed.isEmpty());
    }

    // A FIFO, a device or a link to a file outside at a folder's ".sync-exclude.lst", at the root
    // or in a sub-folder: the run starts and ends without waiting for the FIFO's writer, the
    // outside file's patterns exclude nothing, the entry stays as it is and the run's other
    // changes go across.
    void listOfAnotherKindHoldsNoRun_data()
    {
        // Two folders times three kinds give six rows. The kind travels as an int because the
        // column is declared as int, and the function casts it back.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("kind");
        for (const QString &folder : {QString(), QStringLiteral("A/")}) {
            for (const auto kind : {EntryKind::Fifo, EntryKind::Device, EntryKind::LinkOutside}) {
                QTest::addRow("%s: %s", folder.isEmpty() ? "root" : "sub-folder", qPrintable(kindName(kind)))
                    << folder << int(kind);
            }
        }
    }

    void listOfAnotherKindHoldsNoRun()
    {
        QFETCH(QString, folder);
        QFETCH(int, kind);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        // Brings the folder A into being on both sides, so that the sub-folder rows have a place
        // for their list.
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt")}));
        // Outside the sync folder and alive until the function ends, so the link still has its
        // target during the run and the target's content can be read again at the end.
        QTemporaryDir outsideDir;
        const QString outside = outsideDir.filePath(QStringLiteral("patterns.lst"));
        QVERIFY(writeFile(outside, "*.secret\n"));
        const QString list = scenario.localPath(folder + QStringLiteral(".sync-exclude.lst"));
        // A pattern in force, as the program's own list always brings: only then does the walk
        // look for a sub-folder's list.
        if (!folder.isEmpty())
            QVERIFY(scenario.writeLocal(QStringLiteral(".sync-exclude.lst"), "*.tmp\n"));
        // Making a device node commonly needs privileges the user running the tests lacks. That
        // says nothing about the engine, so the row is skipped, not failed.
        if (!makeEntry(EntryKind(kind), list, outside))
            QSKIP("This machine does not let the test make the entry");
        // The name matches "*.secret", the one pattern of the outside file. If the run read that
        // file through the link, this upload would be missing. The server's file beside it covers
        // the other direction.
        QVERIFY(scenario.writeLocal(QStringLiteral("A/mine.secret"), "mine"));
        QVERIFY(scenario.writeServer("A/theirs.txt", "theirs"));
        struct stat before;
        // lstat looks at the entry itself. For the link row, stat would follow it and report the
        // regular file outside, so a link replaced by something else could go unnoticed.
        QVERIFY(::lstat(QFile::encodeName(list).constData(), &before) == 0);

        {
            // The block ends the engine and the guard before the results are looked at, so nothing
            // of the run is still at work on the entry when it is examined again.
            const FifoGuard guard({list});
            auto engine = scenario.makeEngine();
            SyncRunRecorder recorder(*engine);
            // The return value is left alone here. If the run hangs on the FIFO, the guard's own
            // message below names the cause, and whether the run did its work shows in the two
            // transfers checked after the block.
            recorder.run();
            QVERIFY2(!guard.waited(), "the run waited for a writer of the FIFO at the list's name");
        }
        QVERIFY(scenario.tree().find("A/mine.secret"));
        QCOMPARE(readFile(scenario.localPath(QStringLiteral("A/theirs.txt"))), QByteArray("theirs"));
        struct stat after;
        QVERIFY(::lstat(QFile::encodeName(list).constData(), &after) == 0);
        // The type alone would miss an entry deleted and made again in the same kind; the inode
        // number next to it covers that. The comparison of the outside file's content then shows
        // that nothing was written through the link.
        QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(readFile(outside), QByteArray("*.secret\n"));
    }

    // Works with positions in the recorder's list of events. indexOf gives -1 for an event that
    // never came, and since the first position must be at least 0 and each later one greater than
    // the one before, a missing event fails the chain as surely as one in the wrong place.
    void propagatedItemsComeBetweenStartedAndFinished()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt")}));
        QVERIFY(scenario.writeLocal(QStringLiteral("new.txt"), "new"));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        const qsizetype aboutToPropagate = recorder.events.indexOf(QStringLiteral("aboutToPropagate"));
        const qsizetype started = recorder.events.indexOf(QStringLiteral("started"));
        const qsizetype completed = recorder.events.indexOf(QStringLiteral("itemCompleted new.txt"));
        QVERIFY(aboutToPropagate >= 0);
        QVERIFY(started > aboutToPropagate);
        QVERIFY(completed > started);
        // The last event carries the result after a space, as in "finished true". Only the word
        // before the space is compared, since this test is about the order.
        QCOMPARE(recorder.events.last().section(QLatin1Char(' '), 0, 0), QStringLiteral("finished"));
        QCOMPARE(recorder.finished.size(), 1);
    }

    // The message column holds the beginning of the expected text, not all of it. A missing folder
    // may come back, so that row expects a delayed retry; the other two do not mend themselves and
    // expect none.
    void refusedRuns_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("followUp");
        QTest::newRow("missing local folder")
            << "missing"
            << "Unable to find local sync folder." << int(SyncEngine::DelayedFollowUp);
        QTest::newRow("suffix virtual files without suffix")
            << "suffix"
            << "Using virtual files with suffix, but suffix is not set" << int(SyncEngine::NoFollowUp);
        // Said as it is: the folder's write access is not what failed.
        QTest::newRow("a link at the journal's name")
            << "journal link"
            << "Unable to open or create the local sync database. The sync journal"
            << int(SyncEngine::NoFollowUp);
    }

    void refusedRuns()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, message);
        QFETCH(int, followUp);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        SyncOptions options;
        // The point at which each refusal is prepared matters: the mode belongs to the options the
        // engine is made with, while the folder is taken away and the journal replaced only after
        // the engine exists, so that it is the run that meets them.
        if (refusal == QLatin1String("suffix"))
            options._vfs.reset(new RecordingVfs(Vfs::WithSuffix));
        auto engine = scenario.makeEngine(options);
        if (refusal == QLatin1String("missing"))
            QVERIFY(QDir(scenario.localRoot()).removeRecursively());
        QTemporaryDir elsewhere;
        if (refusal == QLatin1String("journal link")) {
            // The journal is closed before its file is removed, so the run has to open it anew by
            // name and meets the link. The link's target does not exist, so opening through it
            // could only create a database outside the sync folder.
            scenario.journal().close();
            QFile::remove(scenario.journal().databaseFilePath());
            QVERIFY(makeSymlink(
                elsewhere.filePath(QStringLiteral("other.db")), scenario.journal().databaseFilePath()));
        }
        SyncRunRecorder recorder(*engine);

        // A true result here means that the run came to its end, not that it succeeded. The
        // refusal shows in the recorded "finished false" and in the single error.
        QVERIFY(recorder.run());
        QCOMPARE(recorder.errors.size(), 1);
        QVERIFY2(
            recorder.errors.first().first.startsWith(message), qPrintable(recorder.errors.first().first));
        QVERIFY(!recorder.errors.first().first.contains(QStringLiteral("write access")));
        QCOMPARE(recorder.finished, QList<bool>{false});
        QCOMPARE(recorder.events.last(), QStringLiteral("finished false"));
        QCOMPARE(int(engine->isAnotherSyncNeeded()), followUp);
        QVERIFY(!SyncEngine::isAnySyncRunning());
        // No discovery ran.
        QCOMPARE(scenario.server().journal().count("PROPFIND", "."), 0);
    }

    // The sync folder made again or mounted over after the engine was made is taken by the next
    // run of the same engine, as a new folder: the server's files come down and nothing on the
    // server is deleted, without a restart. Missing, the folder is refused until it stands there
    // again; a link where it stood stays refused; a change within a run is refused by that run and
    // taken by the next. Each refusal says what happened.
    void rootReplacedSinceTheLastRun_data()
    {
        // The change column picks the branch in the function. The row's name has a use too: the
        // mounted row is started again in a child process by function and row name, so the names
        // must stay distinct.
        QTest::addColumn<QString>("change");
        QTest::newRow("made again") << "made again";
        QTest::newRow("tmpfs mounted over it") << "mounted";
        QTest::newRow("missing, then made again") << "missing";
        QTest::newRow("made again within a run") << "within a run";
        QTest::newRow("replaced by a link") << "link";
    }

    void rootReplacedSinceTheLastRun()
    {
        QFETCH(QString, change);
        // The mounted row runs twice through this function. The parent process finds that it is no
        // child, starts the same row in a mount namespace of its own, passes on the outcome and
        // returns. In the child isChildRun() is true, so it goes past this block and does the real
        // work, and its mount stays out of sight of the rest of the machine.
        if (change == QLatin1String("mounted") && !isChildRun()) {
            const QString unavailable = mountNamespaceUnavailable();
            if (!unavailable.isEmpty())
                QSKIP(qPrintable(
                    QStringLiteral("a tmpfs is mounted in a mount namespace of its own: ") + unavailable));
            const ChildRun child = runTestFunctionInMountNamespace(
                QStringLiteral("rootReplacedSinceTheLastRun:") + QString::fromUtf8(QTest::currentDataTag()),
                {}, 120000);
            // Failures are reported before a skip is looked for, so a child that failed cannot end
            // up as skipped in the parent.
            QVERIFY2(child.passed(), qPrintable(childFailures(child)));
            if (const QString skipped = childSkipReason(child); !skipped.isEmpty())
                QSKIP(qPrintable(skipped));
            return;
        }

        // Not const: the row that changes the folder within a run adds a server file to it, and
        // the final checks must then expect that file too. The lambda below holds the list by
        // reference for the same reason.
        QStringList files{QStringLiteral("a.txt"), QStringLiteral("D/b.txt"), QStringLiteral("D/E/c.txt")};
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline(files));
        // One line per file, such as "a.txt" with its etag, or "a.txt gone". Comparing etags
        // rather than content also notices a file that was put again with the same bytes.
        const auto serverFiles = [&scenario, &files] {
            QStringList state;
            for (const QString &file : files) {
                const ServerNode *node = scenario.tree().find(file.toUtf8());
                state.append(file + QLatin1Char(' ')
                    + (node ? QString::fromUtf8(node->etag) : QStringLiteral("gone")));
            }
            return state;
        };
        QStringList serverBefore = serverFiles();
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        // Set up after the first, ordinary run, so the count covers only what happens once the
        // folder has been changed. The server's request journal is emptied here for the same
        // purpose.
        QSignalSpy takenAnew(engine.get(), &SyncEngine::rootTakenAnew);
        recorder.clear();
        scenario.server().journal().clear();

        // Without its trailing slash the path names the entry itself. With one, system calls would
        // follow the link that later stands here, and the expected error texts, which name the
        // folder without a slash, would not match.
        const QString root = QDir::cleanPath(scenario.localRoot());
        bool mounted = false;
        bool linked = false;
        // Declared after the scenario and so run before it is destroyed, also when a check fails
        // halfway and returns. MNT_DETACH takes the tmpfs away even while the journal in it is
        // still open. The kept folder is moved back only if the link was really removed, since its
        // name has to be free.
        const auto restore = qScopeGuard([&] {
            if (mounted)
                ::umount2(QFile::encodeName(root).constData(), MNT_DETACH);
            if (linked && QFileInfo(root).isSymLink() && QFile::remove(root))
                QFile::rename(root + QStringLiteral("-kept"), root);
        });
        const auto errorsText = [&recorder] {
            QStringList texts;
            for (const auto &error : std::as_const(recorder.errors))
                texts.append(error.first);
            return texts.join(QLatin1Char('\n'));
        };
        // Looks twice: no request that writes was received, and each file still has its etag. The
        // first catches an attempt the server turned down, the second names the file concerned
        // when the text is printed.
        const auto changedNothing = [&scenario, &serverFiles, &serverBefore] {
            for (const char *method : {"DELETE", "PUT", "MOVE", "MKCOL"}) {
                if (scenario.server().journal().count(method) != 0)
                    return false;
            }
            return serverFiles() == serverBefore;
        };

        // The outside folder has an "a.txt" of its own with other content. Following the link
        // would therefore show, either as an upload of "outside" or as a change below the outside
        // folder.
        if (change == QLatin1String("link")) {
            QTemporaryDir outside;
            QVERIFY(writeFile(outside.filePath(QStringLiteral("a.txt")), "outside"));
            const QStringList outsideBefore = stateBelow(outside.path());
            // Moved aside, not deleted, so that the guard above can put it back. It has to go
            // first, because a link cannot be made at a name still in use.
            QVERIFY(QFile::rename(root, root + QStringLiteral("-kept")));
            QVERIFY(makeSymlink(outside.path(), root));
            linked = true;
            // Two runs, because a refusal must not make the engine accept the link as the root it
            // knows; the second run would then go through. The recorder is not cleared between
            // them, so only the last result is looked at.
            for (int run = 0; run < 2; ++run) {
                QVERIFY(recorder.run());
                QCOMPARE(recorder.finished.last(), false);
                // Named as the text of a folder that is gone names it, without a trailing slash.
                QVERIFY2(
                    errorsText().contains(
                        QStringLiteral("The sync folder \"%1\" was replaced since the last sync").arg(root)),
                    qPrintable(errorsText()));
                QVERIFY(!errorsText().contains(QStringLiteral("write access")));
                QCOMPARE(engine->isAnotherSyncNeeded(), SyncEngine::DelayedFollowUp);
            }
            // The folder was not taken as a new one, and the absence of listings shows that the
            // refusal comes before the server is asked for anything.
            QCOMPARE(takenAnew.size(), 0);
            QCOMPARE(stateBelow(outside.path()), outsideBefore);
            QCOMPARE(scenario.server().journal().count("PROPFIND"), 0);
            QVERIFY(changedNothing());
            // Ends this row here: the checks further down expect the folder to be taken and
            // filled, which must not happen behind a link.
            return;
        }

        // The journal lies in the folder and goes with it. What the engine finds is an empty
        // folder, which must not be read as the user having deleted a.txt and the files in D.
        if (change == QLatin1String("made again")) {
            QVERIFY(QDir(root).removeRecursively());
            QVERIFY(QDir().mkdir(root));
        } else if (change == QLatin1String("mounted")) {
            // The mount hides the old folder and its journal without touching them. The path stays
            // the same while the folder behind it is a different, empty one.
            mounted = ::mount("tmpfs", QFile::encodeName(root).constData(), "tmpfs", 0, "mode=0700") == 0;
            QVERIFY2(mounted, strerror(errno));
        } else if (change == QLatin1String("missing")) {
            // The only row with a refused run before the folder comes back. The recorder is
            // cleared at the end of the branch, so that the common part below can expect exactly
            // one result, a success.
            QVERIFY(QDir(root).removeRecursively());
            QVERIFY(recorder.run());
            QCOMPARE(recorder.finished.last(), false);
            QVERIFY2(
                errorsText().contains(QStringLiteral("The sync folder \"%1\" is no longer there").arg(root)),
                qPrintable(errorsText()));
            QVERIFY(!errorsText().contains(QStringLiteral("write access")));
            QCOMPARE(engine->isAnotherSyncNeeded(), SyncEngine::DelayedFollowUp);
            QCOMPARE(scenario.server().journal().count("PROPFIND"), 0);
            QVERIFY(QDir().mkdir(root));
            recorder.clear();
        } else if (change == QLatin1String("within a run")) {
            // A file new on the server has the run list D.
            QVERIFY(scenario.writeServer("D/new.txt", "new on the server"));
            files.append(QStringLiteral("D/new.txt"));
            serverBefore = serverFiles();
            bool madeAgain = false;
            // Uses the server's signal as a clock: when the request for D arrives, discovery is
            // under way and nothing has been propagated yet, and at that moment the root is
            // replaced.
            connect(&scenario.server(), &FileServer::requestReceived, this, [&](quint64) {
                const JournalEntry request = scenario.server().journal().last();
                // The appended slash makes the match one of whole names: a path ending in "/D"
                // passes, "/D/E" and "/XD" do not. The flag lets the replacement happen once.
                if (madeAgain || request.method != "PROPFIND"
                    || !QByteArray(request.path + '/').endsWith("/D/"))
                    return;
                // The root's local listing, started with the server's, is done first.
                QThreadPool::globalInstance()->waitForDone();
                // True only if both steps worked, so the check after the run also fails when the
                // folder was removed but could not be made again.
                madeAgain = QDir(root).removeRecursively() && QDir().mkdir(root);
            });
            QVERIFY(recorder.run());
            // Had the request for D never come, the run would have been an ordinary one and the
            // checks after it would prove nothing.
            QVERIFY(madeAgain);
            // The handler writes to a variable of this block, while the server lives on and gets
            // the requests of the runs below. The connection therefore has to end before the block
            // does.
            disconnect(&scenario.server(), &FileServer::requestReceived, this, nullptr);
            QCOMPARE(recorder.finished.last(), false);
            QCOMPARE(takenAnew.size(), 0);
            QVERIFY2(changedNothing(), qPrintable(serverFiles().join(QLatin1Char(' '))));
            // Nothing of it was written into the folder made again.
            QCOMPARE(entriesBelow(root), QStringList());
            recorder.clear();
        }

        // The branches that reach this point leave a new, empty folder and a cleared recorder or
        // one cleared before the change. The same engine object is used throughout, as no restart
        // may be needed.
        QVERIFY(recorder.run());
        QVERIFY2(recorder.finished == QList<bool>{true}, qPrintable(errorsText()));
        // Announced once for the one change. The count is checked again after a further run, where
        // it must still be 1: the new folder has then become the known one.
        QCOMPARE(takenAnew.size(), 1);
        // The list includes D/new.txt in the row that added it, and content is compared with what
        // the server has now.
        for (const QString &file : files)
            QCOMPARE(readFile(scenario.localPath(file)), scenario.tree().contentOf(file.toUtf8()));
        QVERIFY2(changedNothing(), qPrintable(serverFiles().join(QLatin1Char(' '))));
        // The folder's own journal, in it, records the files.
        QVERIFY(QFileInfo(scenario.journal().databaseFilePath()).isFile());
        SyncJournalFileRecord record;
        QVERIFY(
            scenario.journal().getFileRecord(QByteArrayLiteral("D/E/c.txt"), &record) && record.isValid());

        // A further run finds nothing to do.
        recorder.clear();
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QCOMPARE(takenAnew.size(), 1);
        QVERIFY(recorder.completed.isEmpty());
    }

    // Where local deletions may come from incomplete placeholder listings, a run that finds one
    // stops and the next one, trusted, carries it out.
    void localDeletionRestartsOnce()
    {
        // The mode is all that makes the engine doubt the deletion; RecordingVfs claims it without
        // any placeholder being on disk. The deletion is real from the start, so both runs see the
        // same tree and differ only in how far they trust it.
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        QVERIFY(scenario.removeLocal(QStringLiteral("a.txt")));
        SyncOptions options;
        options._vfs.reset(new RecordingVfs(Vfs::WindowsCfApi));
        auto engine = scenario.makeEngine(options);
        SyncRunRecorder recorder(*engine);

        // The first run ends as not successful but without an error, since there is nothing to
        // tell the user. It asks for a delayed follow-up, and the server still has the file.
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{false});
        QVERIFY(recorder.errors.isEmpty());
        QCOMPARE(engine->isAnotherSyncNeeded(), SyncEngine::DelayedFollowUp);
        QVERIFY(scenario.tree().find("a.txt"));
        QVERIFY(scenario.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0) > 0);

        QVERIFY(recorder.run());
        // The recorder was not cleared, so the list shows both runs in turn: the one that stopped
        // and the one that deleted.
        QCOMPARE(recorder.finished, (QList<bool>{false, true}));
        QVERIFY(!scenario.tree().find("a.txt"));
        QVERIFY(scenario.tree().find("b.txt"));
    }

    // Another engine's run refuses this one, with an error and finished; the running one goes on.
    void startWhileAnotherEngineRuns()
    {
        // Two scenarios are two folders with a server each, so the only thing the engines share is
        // the process. The delayed first listing keeps one run in discovery while the other is
        // started.
        DiscoveryScenario first;
        DiscoveryScenario second;
        QVERIFY(first.isValid() && second.isValid());
        first.server().faults().add(
            Fault::onPath("^/remote.php/dav/files/").method("PROPFIND").once().delay(1000));
        auto running = first.makeEngine();
        auto refused = second.makeEngine();
        SyncRunRecorder runningRecorder(*running);
        SyncRunRecorder refusedRecorder(*refused);

        running->startSync();
        QVERIFY(running->isSyncRunning());
        // The refusal is complete when startSync() returns: the results are compared straight
        // after it, with no event loop in between. The follow-up asked for is an immediate one, as
        // only the other run is in the way.
        refused->startSync();
        QCOMPARE(refusedRecorder.finished, QList<bool>{false});
        QCOMPARE(refusedRecorder.errors.size(), 1);
        QCOMPARE(refused->isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);
        QVERIFY(running->isSyncRunning());

        QVERIFY(runningRecorder.waitForFinished(0));
        QCOMPARE(runningRecorder.finished, QList<bool>{true});
        // A refused run must not count as a sync, so its folder still has no time of a last one.
        QVERIFY(second.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0) == 0);
    }

    // A start during the engine's own run is answered by that run and asks for a follow-up.
    void startDuringOwnRunAsksForFollowUp()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        scenario.server().faults().add(
            Fault::onPath("^/remote.php/dav/files/").method("PROPFIND").once().delay(500));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        engine->startSync();
        // The second call returns while the first run is waiting for its delayed listing. It
        // neither ends that run nor reports a result of its own; it leaves only the wish for
        // another run.
        engine->startSync();
        QVERIFY(recorder.finished.isEmpty());
        QVERIFY(recorder.waitForFinished(0));
        // Gives a second "finished" the time to arrive, should one have been queued, before the
        // list is compared.
        QTest::qWait(50);
        QCOMPARE(recorder.finished, QList<bool>{true});
        QCOMPARE(engine->isAnotherSyncNeeded(), SyncEngine::ImmediateFollowUp);
    }

    // Uploads the server finishes later are polled first; then the run starts again by itself.
    void leftoverPollsRunFirst()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.writeLocal(QStringLiteral("polled.txt"), "content"));
        // Plays the part of an earlier run that was cut off: the upload is sent by hand with the
        // header that lets the server finish later, and the address of the job it answers with is
        // written to the journal as that run would have left it.
        QNetworkRequest request;
        request.setRawHeader("HV-LazyOps", "true");
        auto *buffer = new QBuffer;
        buffer->setData("content");
        auto *put = scenario.account()->sendRequest("PUT",
            scenario.fixture().url(QStringLiteral("/remote.php/dav/files/alice/polled.txt")), request,
            buffer);
        // The job reads the data while it sends, so the buffer must live as long as the job. It
        // can be given to the job only after sendRequest() has returned one, and is then deleted
        // with it.
        buffer->setParent(put);
        QSignalSpy putDone(put, &SimpleNetworkJob::finishedSignal);
        QVERIFY(putDone.wait(30000));
        const QString pollUrl = QString::fromUtf8(scenario.server().transfers().lastJobPath());
        QVERIFY(!pollUrl.isEmpty());
        // The last value is the file's size: "content" has 7 bytes.
        scenario.journal().setPollInfo(
            {QStringLiteral("polled.txt"), pollUrl, DiscoveryScenario::defaultMtime, 7});
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        // One call and one result, although the engine polls first and then starts over. The
        // recorder sees a single successful run, and the poll row is gone after it.
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QVERIFY(scenario.journal().getPollInfos().isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(scenario.journal().getFileRecord(QStringLiteral("polled.txt"), &record) && record.isValid());
        // The one PUT is the test's own. A second would mean that the engine had uploaded the file
        // again instead of recording the finished upload.
        QCOMPARE(scenario.server().journal().count("PUT", "polled\\.txt$"), 1);
    }

    // A journal with leftover polls does not get round the check for a running sync, and its
    // clean-up, aborted, ends only its own engine's request.
    void leftoverPollsWaitForOtherRuns()
    {
        DiscoveryScenario first;
        DiscoveryScenario second;
        QVERIFY(first.isValid() && second.isValid());
        // The delay gives the first run time to be in the way of the second. The second server
        // never answers for the job, which later holds the clean-up in a known state until it is
        // aborted.
        first.server().faults().add(
            Fault::onPath("^/remote.php/dav/files/").method("PROPFIND").once().delay(1000));
        second.journal().setPollInfo({QStringLiteral("a.txt"), QStringLiteral("/remote.php/dav/job-status/1"),
            DiscoveryScenario::defaultMtime, 1});
        second.server().faults().add(Fault::onPath("job-status").neverAnswer());
        auto running = first.makeEngine();
        auto polling = second.makeEngine();
        SyncRunRecorder runningRecorder(*running);
        SyncRunRecorder pollingRecorder(*polling);

        running->startSync();
        polling->startSync();
        QCOMPARE(pollingRecorder.finished, QList<bool>{false});
        QCOMPARE(pollingRecorder.errors.size(), 1);
        // No poll was sent, so the check for a running sync comes before the clean-up and not
        // after it.
        QCOMPARE(second.server().journal().count("GET", "job-status"), 0);
        QVERIFY(SyncEngine::isAnySyncRunning());
        QVERIFY(runningRecorder.waitForFinished(0));
        QCOMPARE(runningRecorder.finished, QList<bool>{true});

        // Now the clean-up starts, and holds the run flags while its poll hangs.
        pollingRecorder.clear();
        polling->startSync();
        // Waits until the poll has reached the server. Only then is it certain that the engine is
        // held up by the clean-up when the other engine is started.
        QVERIFY(
            QTest::qWaitFor([&] { return second.server().journal().count("GET", "job-status") > 0; }, 30000));
        QVERIFY(polling->isSyncRunning());
        running->startSync();
        QCOMPARE(runningRecorder.finished, (QList<bool>{true, false}));
        // The abort ends the hanging poll at once and frees the way for other runs. The poll row
        // stays in the journal, so the next run can ask about the upload again.
        polling->abort();
        QCOMPARE(pollingRecorder.finished, QList<bool>{false});
        QVERIFY(!SyncEngine::isAnySyncRunning());
        QCOMPARE(second.journal().getPollInfos().size(), 1);
    }

    void abortDuringDiscovery()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt")}));
        // The listing is held back for 2000 ms, long enough for the abort to come before the
        // answer.
        scenario.server().faults().add(
            Fault::onPath("^/remote.php/dav/files/").method("PROPFIND").once().delay(2000));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        engine->startSync();
        // Discovery is reported within startSync(), before the event loop has turned, and abort()
        // likewise reports the end before it returns. The direct comparisons here rely on both.
        QCOMPARE(recorder.progressStatuses.last(), ProgressInfo::Discovery);
        engine->abort();
        QCOMPARE(recorder.finished, QList<bool>{false});
        QVERIFY(!engine->isSyncRunning());

        // The late listing changes nothing and the engine runs again.
        QTest::qWait(2500);
        // The wait of 2500 ms is longer than the delay of 2000 ms, so the late answer had its
        // chance to arrive. A second "finished" or the start of propagation would show that the
        // dead run had gone on.
        QCOMPARE(recorder.finished.size(), 1);
        QVERIFY(!recorder.events.contains(QStringLiteral("aboutToPropagate")));
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished.last(), true);
    }

    // The rules the rows fix: an upload, a rename, an unchanged file and a metadata update count
    // as kept, while a new file and a download do not. A removal counts as removed unless
    // selective sync asked for it. Unchanged items and metadata updates are not filed for
    // propagation, everything else here is.
    void discoveredItemFlags_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("selective");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("filed");
        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        QTest::newRow("new file") << int(REZOD_INSTRUCTION_NEW) << up << false << false << false << true;
        QTest::newRow("download") << int(REZOD_INSTRUCTION_SYNC) << down << false << false << false << true;
        QTest::newRow("upload") << int(REZOD_INSTRUCTION_SYNC) << up << false << true << false << true;
        QTest::newRow("rename") << int(REZOD_INSTRUCTION_RENAME) << up << false << true << false << true;
        QTest::newRow("removal") << int(REZOD_INSTRUCTION_REMOVE) << down << false << false << true << true;
        QTest::newRow("selective sync removal")
            << int(REZOD_INSTRUCTION_REMOVE) << down << true << false << false << true;
        QTest::newRow("unchanged") << int(REZOD_INSTRUCTION_NONE) << int(SyncFileItem::None) << false << true
                                   << false << false;
        QTest::newRow("local metadata")
            << int(REZOD_INSTRUCTION_UPDATE_METADATA) << up << false << true << false << false;
    }

    void discoveredItemFlags()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(bool, selective);
        QFETCH(bool, kept);
        QFETCH(bool, removed);
        QFETCH(bool, filed);
        DiscoveryScenario scenario;
        auto engine = scenario.makeEngine();
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("x.txt");
        item->_type = ItemTypeFile;
        item->_instruction = SyncInstructions(instruction);
        item->_direction = SyncFileItem::Direction(direction);
        item->_isSelectiveSync = selective;
        // One item goes straight into the engine without any run, so the flags start out unset and
        // show the effect of this item alone.
        discover(*engine, item);
        QCOMPARE(keptAndRemoved(*engine), std::make_pair(kept, removed));
        QCOMPARE(items(*engine).size(), filed ? 1 : 0);
    }

    void discoveredItemsAreFiledInOrder()
    {
        DiscoveryScenario scenario;
        auto engine = scenario.makeEngine();
        // The arrival puts a child before its folder and one name twice. Filed, the positions 0 to
        // 3 hold the arrivals 3, 2, 1 and 0: both a.txt, then the folder b, then b/z.txt. A folder
        // thus comes before what is in it, whatever the order of discovery.
        const QStringList arrival{
            QStringLiteral("b/z.txt"), QStringLiteral("b"), QStringLiteral("a.txt"), QStringLiteral("a.txt")};
        SyncFileItemVector arrived;
        for (const QString &file : arrival) {
            auto item = SyncFileItemPtr::create();
            item->_file = file;
            item->_type = file == QLatin1String("b") ? ItemTypeDirectory : ItemTypeFile;
            item->_instruction = REZOD_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Down;
            discover(*engine, item);
            arrived << item;
        }
        // The comparisons below are between pointers, which is the only way to tell the two a.txt
        // items apart.
        const SyncFileItemVector &filed = items(*engine);
        QCOMPARE(filed.size(), 4);
        // Equal items: the later one goes first.
        QCOMPARE(filed[0], arrived[3]);
        QCOMPARE(filed[1], arrived[2]);
        QCOMPARE(filed[2], arrived[1]);
        QCOMPARE(filed[3], arrived[0]);
    }

    // A change the server made to metadata only is applied during discovery, never propagated.
    void serverMetadataChangeAppliedDuringDiscovery()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt")}));
        SyncJournalFileRecord record;
        QVERIFY(scenario.journal().getFileRecord(QStringLiteral("a.txt"), &record));
        // The journal is changed instead of the server: its row now lacks the write permission,
        // while the listing will report it. To the engine that looks the same as a permission
        // granted on the server, and the content stays equal.
        record._remotePerm = RemotePermissions::fromDbValue("RGDNV");
        record._checksumHeader = "SHA1:0123456789abcdef";
        QVERIFY(scenario.journal().setFileRecord(record));
        // The listing then brings no checksum, so an update that simply copied its fields would
        // wipe the one stored above.
        scenario.tree().find("a.txt")->checksums.clear();
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        const qsizetype completed = recorder.events.indexOf(QStringLiteral("itemCompleted a.txt"));
        QVERIFY2(completed >= 0, qPrintable(recorder.events.join(QLatin1Char(' '))));
        // The item is reported before propagation begins, and no "started" follows, because
        // nothing is left to propagate.
        QVERIFY(completed < recorder.events.indexOf(QStringLiteral("aboutToPropagate")));
        QVERIFY(!recorder.events.contains(QStringLiteral("started")));
        SyncJournalFileRecord updated;
        QVERIFY(scenario.journal().getFileRecord(QStringLiteral("a.txt"), &updated));
        QVERIFY(updated._remotePerm.testPermission(RemotePermissions::CanWrite));
        // The listing had no checksum: the journal keeps the one it knew.
        QCOMPARE(updated._checksumHeader, QByteArray("SHA1:0123456789abcdef"));
    }

    // A file counts as touched once the engine has written it, so that the change it caused on
    // disk can be told from one the user made. The downloaded file is marked, the one that only
    // lay there is not.
    void touchedFiles()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt")}));
        QVERIFY(scenario.writeServer("new.txt", "from the server"));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        // The download the run made is its own change, not the user's.
        QVERIFY(engine->wasFileTouched(scenario.localPath(QStringLiteral("new.txt"))));
        QVERIFY(!engine->wasFileTouched(scenario.localPath(QStringLiteral("a.txt"))));

        // Stored cleaned; asked as given.
        touch(*engine, QStringLiteral("x/./y"));
        QVERIFY(engine->wasFileTouched(QStringLiteral("x/y")));
        QVERIFY(!engine->wasFileTouched(QStringLiteral("x/./y")));
    }

    // A folder removed while it syncs takes its engine along; the other folders still run.
    void engineDestroyedDuringPropagation()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.writeLocal(QStringLiteral("slow.txt"), "slow"));
        // Holds the upload back for 3000 ms, so the engine is destroyed while its request is still
        // open.
        scenario.server().faults().add(Fault::onPath("slow\\.txt$").method("PUT").once().delay(3000));
        auto engine = scenario.makeEngine();
        QSignalSpy started(engine.get(), &SyncEngine::started);
        engine->startSync();
        QVERIFY(started.wait(30000));
        QVERIFY(SyncEngine::isAnySyncRunning());
        // The mark that a sync is running belongs to the process and outlives the engine. Unless
        // destruction clears it, every later run in the program would be refused; the second
        // scenario then goes through a whole run to show that it can.
        engine.reset();
        QVERIFY(!SyncEngine::isAnySyncRunning());

        DiscoveryScenario other;
        QVERIFY(other.isValid());
        auto next = other.makeEngine();
        SyncRunRecorder recorder(*next);
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
    }

    // A download the program cut halfway (a pause, a quit, a run ended for another folder's)
    // is no error: the run reports neither the item nor an error and keeps no blacklist row for
    // it, and the next run fetches the file.
    void downloadCutByAbortIsDoneAgain()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        const QByteArray content(64 * 1024, 'c');
        QVERIFY(scenario.writeServer("cut.bin", content));
        // Headers at once, then the body a trickle: the abort comes in the middle of it.
        scenario.server().faults().add(Fault::onPath("cut\\.bin$").method("GET").once().slowBody(512, 100));
        // Declared before the engine, so it outlives the connection below that writes to it.
        qint64 received = 0;
        auto engine = scenario.makeEngine();
        // The program's own list leaves out the partial download the cut run keeps.
        engine->excludedFiles().addManualExclude(QStringLiteral("].*.~*"));
        engine->excludedFiles().reloadExcludeFiles();
        SyncRunRecorder recorder(*engine);
        connect(engine.get(), &SyncEngine::transmissionProgress, engine.get(),
            [&received](const ProgressInfo &progress) { received = progress.completedSize(); });

        engine->startSync();
        // Waits for the first bytes to be counted, and the next check makes sure that not all
        // 65536 have come. Only between the two does the abort cut a transfer in half.
        QVERIFY(QTest::qWaitFor([&] { return received > 0; }, 60000));
        QVERIFY(received < content.size());
        engine->abort();
        QVERIFY(recorder.waitForFinished(0));
        QCOMPARE(recorder.finished, QList<bool>{false});
        // Three separate traces of an error must be missing: the reported item, the error message
        // and the blacklist row. The row would matter most, since it would bar the file from the
        // next run.
        QVERIFY(!recorder.completedItem(QStringLiteral("cut.bin")));
        QVERIFY(recorder.errors.isEmpty());
        QVERIFY(!scenario.journal().errorBlacklistEntry(QStringLiteral("cut.bin")).isValid());

        // The fault was set for one request, so the same engine now gets the body at full speed.
        // The content is compared as a whole, so a file wrongly joined from the two attempts would
        // be noticed.
        recorder.clear();
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QFile local(scenario.localPath(QStringLiteral("cut.bin")));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), content);
    }

    // An entry bars an item for 600 seconds from the try: after 590 it still holds, at 600 it is
    // over. Within that time it holds only for the version that failed, which an upload is known
    // by through its mtime and a download through its etag. A missing value never matches, and
    // neither does a rename target that the entry lacks. An item without direction is judged by
    // time alone.
    void blacklistCheck_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<qint64>("itemMtime");
        QTest::addColumn<QByteArray>("itemEtag");
        QTest::addColumn<QString>("itemRenameTarget");
        QTest::addColumn<qint64>("secondsSinceTry");
        QTest::addColumn<bool>("barred");

        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        const qint64 mtime = DiscoveryScenario::defaultMtime;
        QTest::newRow("upload unchanged") << up << mtime << QByteArray() << QString() << qint64(0) << true;
        QTest::newRow("expired at the exact second")
            << up << mtime << QByteArray() << QString() << qint64(600) << false;
        // Not the last second: the clock may tick between writing the entry and reading it.
        QTest::newRow("shortly before expiry")
            << up << mtime << QByteArray() << QString() << qint64(590) << true;
        QTest::newRow("upload with changed mtime")
            << up << mtime + 1 << QByteArray() << QString() << qint64(0) << false;
        QTest::newRow("upload without mtime")
            << up << qint64(0) << QByteArray() << QString() << qint64(0) << false;
        QTest::newRow("rename target now set")
            << up << mtime << QByteArray() << "b.txt" << qint64(0) << false;
        QTest::newRow("download unchanged")
            << down << qint64(0) << QByteArray("etag1") << QString() << qint64(0) << true;
        QTest::newRow("download with new etag")
            << down << qint64(0) << QByteArray("etag2") << QString() << qint64(0) << false;
        QTest::newRow("download without etag")
            << down << qint64(0) << QByteArray() << QString() << qint64(0) << false;
        QTest::newRow("no direction")
            << int(SyncFileItem::None) << qint64(0) << QByteArray() << QString() << qint64(0) << true;
    }

    void blacklistCheck()
    {
        QFETCH(int, direction);
        QFETCH(qint64, itemMtime);
        QFETCH(QByteArray, itemEtag);
        QFETCH(QString, itemRenameTarget);
        QFETCH(qint64, secondsSinceTry);
        QFETCH(bool, barred);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        auto engine = scenario.makeEngine();
        // The time of the try is set back from now by the row's seconds, so a row with 600 gives
        // an entry that has just run out.
        scenario.journal().setErrorBlacklistEntry(
            blacklistEntry(QStringLiteral("a.txt"), nowSecs() - secondsSinceTry, 600));

        SyncFileItem item;
        item._file = QStringLiteral("a.txt");
        item._direction = SyncFileItem::Direction(direction);
        item._modtime = itemMtime;
        item._etag = itemEtag;
        item._renameTarget = itemRenameTarget;
        item._instruction = REZOD_INSTRUCTION_NEW;

        QCOMPARE(checkBlacklist(*engine, item), barred);
        // Set whenever a valid entry exists, so the row survives the run.
        QVERIFY(item._hasBlacklistEntry);
        // An item that is not barred keeps its instruction. One that is barred is turned into
        // IGNORE, so the run passes over it.
        QCOMPARE(item._instruction, barred ? REZOD_INSTRUCTION_IGNORE : REZOD_INSTRUCTION_NEW);
        if (barred) {
            QCOMPARE(item._status, SyncFileItem::BlacklistedError);
            // The message starts with the error stored in the entry, "Server refused", followed by
            // the reason for skipping. Only the beginning is compared because the remaining time
            // at its end varies.
            QVERIFY2(item._errorString.startsWith(
                         QStringLiteral("Server refused (skipped due to earlier error, trying again in ")),
                qPrintable(item._errorString));
        }
    }

    void blacklistedItemSkippedInRun()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.writeLocal(QStringLiteral("new.txt"), "new"));
        // The helper's mtime and the one writeLocal() gives a file by default have to be the same,
        // otherwise the file would count as changed and be uploaded.
        scenario.journal().setErrorBlacklistEntry(blacklistEntry(QStringLiteral("new.txt"), nowSecs(), 600));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        // The skipped file is still reported as completed, with a status of its own, so that the
        // user can see why it is not on the server.
        const SyncFileItemPtr item = recorder.completedItem(QStringLiteral("new.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
        QVERIFY(
            item->_errorString.contains(QStringLiteral("(skipped due to earlier error, trying again in ")));
        QCOMPARE(scenario.server().journal().count("PUT", "new\\.txt$"), 0);
        // The row stays for the next attempt.
        QVERIFY(scenario.journal().errorBlacklistEntry(QStringLiteral("new.txt")).isValid());
        QVERIFY(QFile::exists(scenario.localPath(QStringLiteral("new.txt"))));
    }

    // The server-space message reaches the user once per run, however many items it stops.
    void summaryErrorsOncePerRun()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        for (const QString &file : {QStringLiteral("big1.bin"), QStringLiteral("big2.bin")}) {
            QVERIFY(scenario.writeLocal(file, "big"));
            auto entry = blacklistEntry(file, nowSecs(), 600);
            // The category decides which summary is shown. Both entries carry the same one, so two
            // stopped files would give two messages if they were not gathered.
            entry.errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
            scenario.journal().setErrorBlacklistEntry(entry);
        }
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        const QString message =
            QStringLiteral("There is insufficient space available on the server for some uploads.");

        // The second run shows that the message is held back only within a run: 600 seconds have
        // not passed, both files are barred again, and the user is told once more.
        for (int run = 0; run < 2; ++run) {
            recorder.clear();
            QVERIFY(recorder.run());
            QCOMPARE(recorder.errors.size(), 1);
            QCOMPARE(recorder.errors.first().first, message);
            QCOMPARE(recorder.errors.first().second, ErrorCategory::InsufficientRemoteStorage);
        }
    }

    void staleEntriesRemoved()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        // The server announces chunked uploads, the kind whose leftover chunk folders are looked
        // for at the end of this function.
        scenario.account()->setCapabilities(
            CapabilitiesBuilder().set(QStringLiteral("dav/chunking"), QStringLiteral("1.0")).map());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt")}));
        const QString tmpFile = QStringLiteral(".gone.txt.~1f2e");
        QVERIFY(scenario.writeLocal(tmpFile, "partial"));
        // The row names a file that is on neither side, so no download will resume from it. Both
        // the row and the partial file it points to are expected to go.
        scenario.journal().setDownloadInfo(QStringLiteral("gone.txt"), {tmpFile, "etag", 0, true});
        SyncJournalDb::UploadInfo upload;
        upload.valid = true;
        upload.transferid = 77;
        upload.size = 10;
        upload.modtime = 1;
        scenario.journal().setUploadInfo(QStringLiteral("up.txt"), upload);
        SyncJournalDb::UploadInfo noTransfer = upload;
        // An upload row without a transfer number has no folder on the server, so removing it must
        // not send a request.
        noTransfer.transferid = 0;
        scenario.journal().setUploadInfo(QStringLiteral("none.txt"), noTransfer);
        scenario.journal().setErrorBlacklistEntry(
            blacklistEntry(QStringLiteral("vanished.txt"), nowSecs(), 600));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QVERIFY(!QFile::exists(scenario.localPath(tmpFile)));
        QCOMPARE(scenario.journal().downloadInfoCount(), 0);
        QVERIFY(!scenario.journal().getUploadInfo(QStringLiteral("up.txt")).valid);
        QVERIFY(!scenario.journal().errorBlacklistEntry(QStringLiteral("vanished.txt")).isValid());
        // One DELETE for the chunk folder of transfer 77, none for transfer 0.
        QVERIFY(QTest::qWaitFor(
            [&] { return scenario.server().journal().count("DELETE", "^/remote.php/dav/uploads/") > 0; },
            10000));
        QCOMPARE(scenario.server().journal().count("DELETE", "^/remote.php/dav/uploads/alice/77$"), 1);
        QCOMPARE(scenario.server().journal().count("DELETE", "^/remote.php/dav/uploads/alice/0$"), 0);
    }

    // What a run cut off before it could record or remove it leaves behind: a temporary
    // download no record knows goes; one a download of this run resumes through stays until
    // that download completes it.
    void unclaimedDownloadTemporariesRemoved()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt")}));
        const QString unclaimed = QStringLiteral("A/.lost.txt.~9c0ffee");
        QVERIFY(scenario.writeLocal(unclaimed, "partial"));
        // Not of the temporary form: the user's own file.
        const QString lookalike = QStringLiteral("A/.notes.~draft");
        QVERIFY(scenario.writeLocal(lookalike, "mine"));
        const QByteArray content(2000, 'r');
        // The node's etag goes into the download row below. The partial file can be continued only
        // while the server still has the version it came from.
        const auto *node = scenario.writeServer("A/resume.txt", content);
        const QString claimed = QStringLiteral("A/.resume.txt.~1234");
        // The first 500 of the 2000 bytes. The run is then expected to ask for "bytes=500-", the
        // remaining 1500, and the full comparison shows that both parts were joined rightly.
        QVERIFY(scenario.writeLocal(claimed, content.left(500)));
        scenario.journal().setDownloadInfo(QStringLiteral("A/resume.txt"), {claimed, node->etag, 0, true});
        auto engine = scenario.makeEngine();
        // The program's own list, which keeps temporary downloads out of the sync.
        engine->excludedFiles().addExcludeFilePath(SyncClient::systemExcludeFile());
        engine->excludedFiles().reloadExcludeFiles();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QVERIFY(!QFile::exists(scenario.localPath(unclaimed)));
        QVERIFY(QFile::exists(scenario.localPath(lookalike)));
        QCOMPARE(readFile(scenario.localPath(QStringLiteral("A/resume.txt"))), content);
        QCOMPARE(scenario.server().journal().matching("GET").last().headers.value("Range"),
            QByteArray("bytes=500-"));
        // The partial file has become the finished one, so its temporary name is gone for a
        // different reason than the unclaimed file's.
        QVERIFY(!QFile::exists(scenario.localPath(claimed)));
    }

    // Rows below a path without a folder row describe nothing: a run that moved a folder, or
    // the run after one that was cut off mid-propagation, removes them.
    void rowsOfGoneFoldersRemoved_data()
    {
        // The second row is the counterpart: after a finished run, and with no folder moved in
        // this one, the rows stay. It shows that the search for them is made only when there is a
        // cause.
        QTest::addColumn<bool>("lastRunCutOff");
        QTest::newRow("after a cut-off run") << true;
        QTest::newRow("after a finished run") << false;
    }

    void rowsOfGoneFoldersRemoved()
    {
        QFETCH(bool, lastRunCutOff);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("top.txt")}));
        // A copy of a real row with only the path changed, so that nothing but its place below a
        // folder without a row sets it apart.
        SyncJournalFileRecord orphan;
        QVERIFY(scenario.journal().getFileRecord(QByteArray("A/a.txt"), &orphan));
        orphan._path = "Gone/Deep/a.txt";
        QVERIFY(scenario.journal().setFileRecord(orphan));
        // A folder row of its own does not keep it while the folder above has none.
        SyncJournalFileRecord folder;
        QVERIFY(scenario.journal().getFileRecord(QByteArray("A"), &folder));
        folder._path = "Gone/Deep";
        QVERIFY(scenario.journal().setFileRecord(folder));
        // This mark in the journal is how a run learns that the one before it was cut off during
        // propagation. The test sets it by hand instead of stopping a run.
        scenario.journal().keyValueStoreSet(QStringLiteral("propagation_unfinished"), lastRunCutOff ? 1 : 0);
        // Gives the run something to propagate, so that it goes through the propagation phase and
        // does not end before it.
        QVERIFY(scenario.writeLocal(QStringLiteral("new.txt"), "new"));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        SyncJournalFileRecord row;
        for (const QByteArray &path : {QByteArray("Gone/Deep/a.txt"), QByteArray("Gone/Deep")}) {
            // The call succeeds whether or not there is a row; only isValid() tells the two apart.
            // With the cut-off mark both rows must be missing, without it both must be there.
            QVERIFY(scenario.journal().getFileRecord(path, &row));
            QVERIFY2(row.isValid() == !lastRunCutOff, path.constData());
        }
        QVERIFY(scenario.journal().getFileRecord(QByteArray("A/a.txt"), &row));
        QVERIFY(row.isValid());
        // The default of -1 differs from both values in use, so a missing key fails too. The mark
        // must be back at 0 after a run that finished.
        QCOMPARE(scenario.journal().keyValueStoreGetInt(QStringLiteral("propagation_unfinished"), -1), 0);
    }

    // A run restricted to one item judges only that item's resume and blacklist rows.
    void singleItemRunKeepsOtherRows()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        // The rows for other.bin, big.bin and c.txt belong to files that are on neither side. A
        // full run would clear them as stale, as staleEntriesRemoved shows, so their survival is
        // due to the restriction alone.
        const QString otherTmp = QStringLiteral(".other.bin.~77aa");
        QVERIFY(scenario.writeLocal(otherTmp, "partial"));
        scenario.journal().setDownloadInfo(QStringLiteral("other.bin"), {otherTmp, "etag", 0, true});
        scenario.journal().setDownloadInfo(
            QStringLiteral("a.txt"), {QStringLiteral(".a.txt.~11"), "etag", 0, true});
        SyncJournalDb::UploadInfo upload;
        upload.valid = true;
        upload.transferid = 5;
        scenario.journal().setUploadInfo(QStringLiteral("big.bin"), upload);
        scenario.journal().setErrorBlacklistEntry(blacklistEntry(QStringLiteral("c.txt"), nowSecs(), 600));
        auto engine = scenario.makeEngine();
        // The restriction names the folder to list and the one item to judge in it; here the root
        // and a.txt.
        SyncEngine::SingleItemDiscoveryOptions single;
        single.discoveryPath = QStringLiteral("/");
        single.filePath = QStringLiteral("a.txt");
        engine->setSingleItemDiscoveryOptions(single);
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QVERIFY(QFile::exists(scenario.localPath(otherTmp)));
        QVERIFY(scenario.journal().getDownloadInfo(QStringLiteral("other.bin")).valid);
        QVERIFY(scenario.journal().getUploadInfo(QStringLiteral("big.bin")).valid);
        QVERIFY(scenario.journal().errorBlacklistEntry(QStringLiteral("c.txt")).isValid());
        // The examined item needs no transfer: its own stale row goes.
        QVERIFY(!scenario.journal().getDownloadInfo(QStringLiteral("a.txt")).valid);
        // The restriction held for one run only.
        QVERIFY(!engine->singleItemDiscoveryOptions().isValid());
    }

    // In the first row nothing is asked, so cancel is false there: the run is expected to go on
    // just as if the user had agreed.
    void massDeletionPrompt_data()
    {
        QTest::addColumn<bool>("prompting");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("not configured: no prompt") << false << false;
        QTest::newRow("user cancels") << true << true;
        QTest::newRow("user goes on") << true << false;
    }

    void massDeletionPrompt()
    {
        QFETCH(bool, prompting);
        QFETCH(bool, cancel);

        // The setting is stored in the configuration all functions of this class share. It is put
        // back right after the run, ahead of the checks, because a failed check returns and would
        // leave the prompt on for the functions that follow.
        ConfigFile().setPromptDeleteFiles(prompting);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt"), QStringLiteral("D/b.txt")}));
        QVERIFY(scenario.removeServer("a.txt"));
        QVERIFY(scenario.removeServer("D"));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        // Answers within the signal itself, before the engine gets control back. True means
        // cancel, so false lets the deletions be carried out.
        recorder.onAboutToRemoveAllFiles = [cancel](SyncFileItem::Direction,
                                               std::function<void(bool)> answer) { answer(cancel); };

        QVERIFY(recorder.run());
        ConfigFile().setPromptDeleteFiles(false);
        QCOMPARE(recorder.deletionPrompts.size(), prompting ? 1 : 0);
        // The direction is that of the deletions: files gone from the server are about to be
        // removed locally.
        if (prompting)
            QCOMPARE(recorder.deletionPrompts.first(), SyncFileItem::Down);
        QCOMPARE(recorder.finished.size(), 1);
        // Whether propagation was announced is what tells the cases apart. After a cancel, the
        // local files must also still be there.
        QCOMPARE(recorder.events.contains(QStringLiteral("aboutToPropagate")), !cancel);
        if (cancel) {
            QCOMPARE(recorder.finished.first(), false);
            QVERIFY(QFile::exists(scenario.localPath(QStringLiteral("a.txt"))));
            QVERIFY(QFile::exists(scenario.localPath(QStringLiteral("D/b.txt"))));
        }
    }

    // An answer that comes after its run was aborted continues nothing.
    void lateDeletionAnswerIsIgnored()
    {
        ConfigFile().setPromptDeleteFiles(true);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt")}));
        QVERIFY(scenario.removeServer("a.txt"));
        auto engine = scenario.makeEngine();
        // No handler is set this time, so the recorder keeps the answer function and the run stays
        // waiting for it.
        SyncRunRecorder recorder(*engine);

        engine->startSync();
        QVERIFY(QTest::qWaitFor([&] { return bool(recorder.pendingDeletionAnswer); }, 30000));
        // A copy, because the recorder's own member is emptied below and then filled by the next
        // prompt.
        const auto lateAnswer = recorder.pendingDeletionAnswer;
        QVERIFY(engine->isSyncRunning());
        engine->abort();
        QCOMPARE(recorder.finished, QList<bool>{false});

        // The next run asks again; the old answer must not continue it either.
        recorder.pendingDeletionAnswer = {};
        // The member was emptied first. Otherwise the wait would be over at once with the old
        // function, before the second prompt had come.
        engine->startSync();
        QVERIFY(QTest::qWaitFor([&] { return bool(recorder.pendingDeletionAnswer); }, 30000));
        // False would mean "go on". The old answer is given while the second run waits for its
        // own, the moment at which a mix-up would delete a.txt.
        lateAnswer(false);
        QTest::qWait(100);
        QVERIFY(!recorder.events.contains(QStringLiteral("aboutToPropagate")));
        QCOMPARE(recorder.finished.size(), 1);
        QVERIFY(engine->isSyncRunning());

        // The second prompt's own function still works: it cancels its run, and the file is left
        // in place.
        recorder.pendingDeletionAnswer(true);
        QCOMPARE(recorder.finished, (QList<bool>{false, false}));
        ConfigFile().setPromptDeleteFiles(false);
        QVERIFY(QFile::exists(scenario.localPath(QStringLiteral("a.txt"))));
    }

    // New local items inside a server folder that refuses them exist nowhere else: they stay,
    // or go to the trash when the user wants deletions there.
    void itemsRefusedByReadOnlyFolderAreKept_data()
    {
        QTest::addColumn<bool>("toTrash");
        QTest::newRow("kept in place") << false;
        QTest::newRow("moved to the trash") << true;
    }

    void itemsRefusedByReadOnlyFolderAreKept()
    {
        QFETCH(bool, toTrash);
        TestSupport::TemporaryTrash trash;
        QVERIFY(trash.isValid());

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("RO/old.txt")}));
        // The server now grants no right to add anything to RO. Recording the folder again brings
        // the journal in line, so that the run meets a known read-only folder and not a change of
        // permissions.
        scenario.tree().find("RO")->permissions = "RGDNV";
        QVERIFY(scenario.recordSynced("RO"));
        QVERIFY(scenario.writeLocal(QStringLiteral("RO/mine.txt"), "only here"));
        // A whole folder is covered besides the single file, since the engine refuses the folder
        // as one item and the file in it must survive with it.
        QVERIFY(scenario.writeLocal(QStringLiteral("RO/sub/deep.txt"), "only here too"));
        SyncOptions options;
        options._moveFilesToTrash = toTrash;
        auto engine = scenario.makeEngine(options);
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        if (toTrash) {
            // The file is gone from the folder only because it is in the trash, which the next
            // check proves by its content. The sub-folder was moved as a whole, so its file is
            // found below "sub".
            QVERIFY(!QFileInfo::exists(scenario.localPath(QStringLiteral("RO/mine.txt"))));
            QCOMPARE(readFile(trash.trashedPath(QStringLiteral("mine.txt"))), QByteArray("only here"));
            QCOMPARE(
                readFile(trash.trashedPath(QStringLiteral("sub/deep.txt"))), QByteArray("only here too"));
        } else {
            QCOMPARE(readFile(scenario.localPath(QStringLiteral("RO/mine.txt"))), QByteArray("only here"));
            QCOMPARE(
                readFile(scenario.localPath(QStringLiteral("RO/sub/deep.txt"))), QByteArray("only here too"));
        }
        // The refusal is reported in both rows, for the file and for the folder, each with a text
        // of its own. The user learns about it also when the items have been moved away.
        const SyncFileItemPtr file = recorder.completedItem(QStringLiteral("RO/mine.txt"));
        QVERIFY(file);
        QCOMPARE(file->_errorString,
            QStringLiteral("Not allowed because you don't have permission to add files in that folder"));
        const SyncFileItemPtr folder = recorder.completedItem(QStringLiteral("RO/sub"));
        QVERIFY(folder);
        QCOMPARE(folder->_errorString,
            QStringLiteral("Not allowed because you don't have permission to add subfolders to that folder"));
        QCOMPARE(scenario.server().journal().count("PUT", "."), 0);
        QVERIFY(QFileInfo::exists(scenario.localPath(QStringLiteral("RO/old.txt"))));
    }

    // After a restored server backup, local data wins over older server data. A download that
    // would overwrite a file becomes a conflict, so both versions stay, and a local removal
    // becomes an upload. A removed placeholder has no content to bring back, selective sync
    // removals are the user's choice, and a new download overwrites nothing, so these three stay
    // as they are.
    void restoreFromBackup_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("selective");
        QTest::addColumn<int>("expectedInstruction");
        QTest::addColumn<int>("expectedDirection");
        const int down = SyncFileItem::Down;
        QTest::newRow("download becomes conflict") << int(REZOD_INSTRUCTION_SYNC) << int(ItemTypeFile)
                                                   << false << int(REZOD_INSTRUCTION_CONFLICT) << down;
        QTest::newRow("local removal becomes upload")
            << int(REZOD_INSTRUCTION_REMOVE) << int(ItemTypeFile) << false << int(REZOD_INSTRUCTION_NEW)
            << int(SyncFileItem::Up);
        QTest::newRow("virtual file removal stays")
            << int(REZOD_INSTRUCTION_REMOVE) << int(ItemTypeVirtualFile) << false
            << int(REZOD_INSTRUCTION_REMOVE) << down;
        QTest::newRow("selective sync removal stays") << int(REZOD_INSTRUCTION_REMOVE) << int(ItemTypeFile)
                                                      << true << int(REZOD_INSTRUCTION_REMOVE) << down;
        QTest::newRow("new download stays")
            << int(REZOD_INSTRUCTION_NEW) << int(ItemTypeFile) << false << int(REZOD_INSTRUCTION_NEW) << down;
    }

    void restoreFromBackup()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(bool, selective);
        QFETCH(int, expectedInstruction);
        QFETCH(int, expectedDirection);

        DiscoveryScenario scenario;
        auto engine = scenario.makeEngine();
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("x.txt");
        item->_instruction = SyncInstructions(instruction);
        item->_type = ItemType(type);
        item->_direction = SyncFileItem::Down;
        item->_isSelectiveSync = selective;
        // The list and the variable share one item, so the changed instruction and direction can
        // be read from the variable afterwards.
        SyncFileItemVector list{item};
        restore(*engine, list);
        QCOMPARE(int(item->_instruction), expectedInstruction);
        QCOMPARE(int(item->_direction), expectedDirection);
    }

    void conflictRecordsFollowTheDisk()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("report.txt")}));
        // Nothing but the name marks this file as a conflict copy; the journal has no conflict
        // record yet. The run has to work out the base from it: without the part in brackets it
        // reads "report.txt".
        const QString conflict = QStringLiteral("report (conflicted copy 2024-05-01 101010).txt");
        QVERIFY(scenario.writeLocal(conflict, "mine"));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        const ConflictRecord record = scenario.journal().conflictRecord(conflict.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record.initialBasePath, QByteArray("report.txt"));
        SyncJournalFileRecord base;
        QVERIFY(scenario.journal().getFileRecord(QStringLiteral("report.txt"), &base));
        // The file id does not come from the name but from the journal row of the base file, so
        // the record ties the copy to the file on the server.
        QCOMPARE(record.baseFileId, base._fileId);

        QVERIFY(scenario.removeLocal(conflict));
        // With the copy gone from disk, the record has nothing left to describe and must go in the
        // same run.
        QVERIFY(recorder.run());
        QVERIFY(!scenario.journal().conflictRecord(conflict.toUtf8()).isValid());
    }

    // Each lock file found gives a detection of its own, so two locks of one document count as 2.
    // None is expected for an extension in capitals, for a document that is changed and not new,
    // and when no lock file is there.
    void lockFileDetection_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("lockFiles");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("detections");
        QTest::newRow("new document with its lock")
            << "doc.docx" << QStringList{".~lock.doc.docx#"} << int(REZOD_INSTRUCTION_NEW) << 1;
        QTest::newRow("two locks of one document")
            << "doc.docx" << QStringList{".~lock.doc.docx#", "~$doc.docx"} << int(REZOD_INSTRUCTION_NEW) << 2;
        QTest::newRow("capital extension")
            << "doc.DOCX" << QStringList{".~lock.doc.DOCX#"} << int(REZOD_INSTRUCTION_NEW) << 0;
        QTest::newRow("changed, not new")
            << "doc.docx" << QStringList{".~lock.doc.docx#"} << int(REZOD_INSTRUCTION_SYNC) << 0;
        QTest::newRow("no lock file") << "doc.docx" << QStringList{} << int(REZOD_INSTRUCTION_NEW) << 0;
    }

    void lockFileDetection()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, lockFiles);
        QFETCH(int, instruction);
        QFETCH(int, detections);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        // The server has to announce file locking; the rows with detections are set up on that
        // footing.
        scenario.account()->setCapabilities(
            CapabilitiesBuilder().set(QStringLiteral("files/locking"), QStringLiteral("1.0")).map());
        QVERIFY(scenario.writeLocal(QStringLiteral("Docs/") + document, "text"));
        for (const QString &lockFile : lockFiles)
            QVERIFY(scenario.writeLocal(QStringLiteral("Docs/") + lockFile, "lock"));
        auto engine = scenario.makeEngine();
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("Docs/") + document;
        item->_type = ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        item->_status = SyncFileItem::Success;
        item->_instruction = SyncInstructions(instruction);
        item->_modtime = DiscoveryScenario::defaultMtime;
        item->_etag = "e";
        item->_fileId = "1";
        // The journal has to know the document as it would after a finished upload, so the row is
        // made from the item and the local file, which must already exist for its inode to be
        // read.
        QVERIFY(scenario.journal().setFileRecord(
            item->toSyncJournalFileRecordWithInode(scenario.localPath(item->_file))));

        QSignalSpy spy(engine.get(), &SyncEngine::lockFileDetected);
        detectLock(*engine, item);
        QCOMPARE(spy.size(), detections);
        // What is passed along is the full local path of a lock file, not one relative to the sync
        // folder.
        for (const auto &arguments : spy)
            QVERIFY(arguments.first().toString().startsWith(scenario.localPath(QStringLiteral("Docs/"))));
    }

    // Paths are grouped by their delay divided by 60 in whole numbers: 100, 110 and 119 give
    // bucket 1, and 120 gives bucket 2. A bucket waits for its latest member, so the first has a
    // delay of 119, and no path is looked at too early.
    void delayedRunBuckets()
    {
        DiscoveryScenario scenario;
        auto engine = scenario.makeEngine();
        DiscoveryPhase &phase = fakePhase(*engine);
        phase._delayedResyncPaths = {{QStringLiteral("a"), 100}, {QStringLiteral("b"), 110},
            {QStringLiteral("c"), 119}, {QStringLiteral("d"), 120}};
        const auto buckets = engine->groupNeededScheduledSyncRuns(60);
        QCOMPARE(buckets.size(), 2);
        QCOMPARE(buckets.value(1).delaySecs, 119);
        QStringList first = buckets.value(1).files;
        first.sort();
        QCOMPARE(first, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(buckets.value(2).delaySecs, 120);

        // The two buckets are close enough to share one timer, which fires for the later one.
        engine->slotScheduleFilesDelayedSync();
        // The delays 119 and 120 lie one second apart. The timer runs for 120000 ms, the later of
        // the two, and carries all four paths.
        QCOMPARE(engine->_scheduledSyncTimers.size(), 1);
        const auto timer = engine->_scheduledSyncTimers.first();
        QCOMPARE(timer->interval(), 120000);
        QCOMPARE(timer->files.size(), 4);

        // A path already on a timer is scheduled again only when it needs a later run.
        phase._delayedResyncPaths = {{QStringLiteral("a"), 120}};
        // The path a is on a timer of 120 seconds. Asking for 120 again needs nothing new, while
        // 121 would come after that timer and is therefore grouped.
        QVERIFY(engine->groupNeededScheduledSyncRuns(60).isEmpty());
        phase._delayedResyncPaths = {{QStringLiteral("a"), 121}};
        QCOMPARE(engine->groupNeededScheduledSyncRuns(60).size(), 1);

        // Unscheduling one path keeps the timer; unscheduling the last path of one drops it.
        phase._delayedResyncPaths = {{QStringLiteral("far"), 400}};
        engine->slotScheduleFilesDelayedSync();
        // 400 seconds is too far from 120 to share, so this path gets a timer of its own, which
        // the next step can empty by cancelling a single path.
        QCOMPARE(engine->_scheduledSyncTimers.size(), 2);
        phase._cancelledResyncPaths = {QStringLiteral("d"), QStringLiteral("far")};
        engine->slotUnscheduleFilesDelayedSync();
        QCOMPARE(engine->_scheduledSyncTimers.size(), 1);
        // It is the same timer object as before, now with three paths: d was taken off without the
        // others being scheduled anew.
        QCOMPARE(engine->_scheduledSyncTimers.first(), timer);
        QCOMPARE(timer->files.size(), 3);
        dropFakePhase(*engine);
    }

    // The new path needs 300 seconds in each row. A timer at 290 would fire 10 seconds too early
    // for it and is started again with 300; one at 320 is late enough and close enough to be used
    // unchanged; one at 335 is left alone and the path gets its own.
    void nearbyTimer_data()
    {
        QTest::addColumn<int>("remainingSecs");
        QTest::addColumn<bool>("reused");
        QTest::addColumn<int>("expectedIntervalSecs");
        QTest::newRow("a little too early: restarted") << 290 << true << 300;
        QTest::newRow("a little later: used as it is") << 320 << true << 320;
        QTest::newRow("too far: a new timer") << 335 << false << 335;
    }

    void nearbyTimer()
    {
        QFETCH(int, remainingSecs);
        QFETCH(bool, reused);
        QFETCH(int, expectedIntervalSecs);

        DiscoveryScenario scenario;
        auto engine = scenario.makeEngine();
        DiscoveryPhase &phase = fakePhase(*engine);
        // The first call makes the timer to be found, the second meets it. The phase's list is
        // replaced in between, so only the new path is scheduled in the second call.
        phase._delayedResyncPaths = {{QStringLiteral("old"), remainingSecs}};
        engine->slotScheduleFilesDelayedSync();
        phase._delayedResyncPaths = {{QStringLiteral("new"), 300}};
        engine->slotScheduleFilesDelayedSync();

        QCOMPARE(engine->_scheduledSyncTimers.size(), reused ? 1 : 2);
        const auto oldTimer = engine->_fileScheduledSyncTimers.value(QStringLiteral("old"));
        // The interval is in milliseconds and the table in seconds. In the last row the old timer
        // still has its 335, which shows that it was not touched.
        QCOMPARE(oldTimer->interval() / 1000, expectedIntervalSecs);
        QCOMPARE(engine->_fileScheduledSyncTimers.value(QStringLiteral("new")) == oldTimer, reused);
        dropFakePhase(*engine);
    }

    // A timer that fires asks for a run and starts none itself: the folder may be paused, or
    // another folder running.
    void delayedTimerAsksForARun()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        QSignalSpy due(engine.get(), &SyncEngine::delayedSyncRunDue);
        DiscoveryPhase &phase = fakePhase(*engine);
        phase._delayedResyncPaths = {{QStringLiteral("locked.txt"), 1}};
        engine->slotScheduleFilesDelayedSync();
        // The phase is gone long before the timer fires, as it would be after a run: the timer has
        // to carry what it needs itself.
        dropFakePhase(*engine);

        QVERIFY(due.wait(30000));
        // Time for a second signal or an unwanted run to show up before the counts are compared.
        QTest::qWait(200);
        QCOMPARE(due.count(), 1);
        QVERIFY(recorder.finished.isEmpty());
        QVERIFY(!engine->isSyncRunning());
        // Both collections have let go of the timer that fired, so the same path can be scheduled
        // again later.
        QVERIFY(engine->_fileScheduledSyncTimers.isEmpty());
        QVERIFY(engine->_scheduledSyncTimers.isEmpty());
    }

    void wipeVirtualFiles()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        // A failed check inside the lambda leaves only the lambda, not the test; the comparison of
        // the remaining rows further down would then fail. The path doubles as the file id so that
        // no two rows share one.
        auto add = [&scenario](const QByteArray &path, ItemType type) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = type;
            record._modtime = 1;
            record._etag = "e";
            record._fileId = path;
            QVERIFY(scenario.journal().setFileRecord(record));
        };
        add("dehydrated.txt.tolvf", ItemTypeVirtualFile);
        add("hydrated.txt.tolvf", ItemTypeVirtualFile);
        add("plain.txt", ItemTypeFile);
        add("V", ItemTypeVirtualDirectory);
        add("V/inner.txt", ItemTypeFile);
        for (const QString &file :
            {QStringLiteral("dehydrated.txt.tolvf"), QStringLiteral("hydrated.txt.tolvf"),
                QStringLiteral("plain.txt"), QStringLiteral("V/inner.txt")})
            QVERIFY(scenario.writeLocal(file, "x"));
        // Both recorded placeholders have the type of a virtual file. The difference the wipe has
        // to find comes from this object alone, which reports only the first as dehydrated.
        RecordingVfs vfs(Vfs::WithSuffix, QStringLiteral(".tolvf"));
        vfs.dehydrated << scenario.localPath(QStringLiteral("dehydrated.txt.tolvf"));

        // Works on the folder, the journal and the plug-in directly, without an engine object or a
        // run.
        SyncEngine::wipeVirtualFiles(scenario.localRoot(), scenario.journal(), vfs);

        QStringList left;
        QVERIFY(scenario.journal().getFilesBelowPath(
            QByteArray(), [&left](const SyncJournalFileRecord &record) { left << record.path(); }));
        left.sort();
        // The rows of both virtual files and of the virtual folder V are gone, while the real file
        // inside V keeps its row. On disk only the dehydrated file was deleted; the hydrated one
        // has content, so it stays and loses just its row, which makes it a new file to the next
        // sync.
        QCOMPARE(left, (QStringList{QStringLiteral("V/inner.txt"), QStringLiteral("plain.txt")}));
        QVERIFY(!QFile::exists(scenario.localPath(QStringLiteral("dehydrated.txt.tolvf"))));
        QVERIFY(QFile::exists(scenario.localPath(QStringLiteral("hydrated.txt.tolvf"))));

        // Every recorded file is converted, but never an exclude list.
        add(".sync-exclude.lst", ItemTypeFile);
        // Starts from the rows the wipe left, plus the exclude list added above. It goes by the
        // journal's rows, so hydrated.txt.tolvf, still on disk but no longer recorded, is not
        // converted.
        SyncEngine::switchToVirtualFiles(scenario.localRoot(), scenario.journal(), vfs);
        vfs.converted.sort();
        QCOMPARE(vfs.converted,
            (QStringList{scenario.localPath(QStringLiteral("V/inner.txt")),
                scenario.localPath(QStringLiteral("plain.txt"))}));
    }

private:
    // A member, so it exists before Qt Test calls the first function and is removed only after the
    // last one has ended.
    TemporaryConfig _config;
};

// Provides main() with an event loop but no graphical application, so the tests also run on a
// machine without a display. The class is declared in this source file, which is why its generated
// meta-object code is included after it.
QTEST_GUILESS_MAIN(TestSyncEngine)
#include "testsyncengine.moc"
