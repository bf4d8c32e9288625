// One sync folder against the test server: the signals of a run and their order, the final
// status and failure count, follow-up runs, the ETag check, the notices, the local path check,
// the options of a run, and the switches and names the program reads.
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "localfiles.h"
#include "logcapture.h"
#include "specialentries.h"
#include "temporaryconfig.h"

#include "accountmanager.h"
#include "capabilitiesbuilder.h"
#include "configfile.h"
#include "faulttable.h"
#include "fileserver.h"
#include "folderman.h"
#include "ocsaccountapps.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "rezod_exclude.h"
#include "syncengine.h"
#include "syncrunfilelog.h"
#include "theme.h"
#include "vfsdownloaderrordialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

// What a folder emits during its next run, in order, with the time of each signal. The ETag
// check after a run may queue a follow-up run, which a busy machine starts before the test
// looks: its signals are not recorded.
class FolderRecorder : public QObject
{
public:
    explicit FolderRecorder(Folder *folder)
        : _folder(folder)
    {
        _clock.start();
        connect(folder, &Folder::syncStateChange, this,
            [this] { record(QStringLiteral("state ") + statusName(_folder->syncResult().status())); });
        connect(folder, &Folder::syncStarted, this, [this] { record(QStringLiteral("started")); });
        connect(folder, &Folder::syncFinished, this, [this](const SyncResult &result) {
            record(QStringLiteral("finished ") + statusName(result.status()));
        });
    }

    static QString statusName(SyncResult::Status status)
    {
        return QString::fromLatin1(QMetaEnum::fromType<SyncResult::Status>().valueToKey(status));
    }

    void record(const QString &event)
    {
        if (!events.isEmpty() && events.last().startsWith(QLatin1String("finished ")))
            return;
        events.append(event);
        times.append(_clock.elapsed());
    }

    QStringList events;
    QList<qint64> times;

private:
    Folder *_folder;
    QElapsedTimer _clock;
};

// A local file written a minute ago: old enough to be uploaded at once.
bool writeOldFile(const QString &path, const QByteArray &content)
{
    if (!writeFile(path, content))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

SyncFileItemPtr completedItem(const QString &file, SyncFileItem::Status status, SyncInstructions instruction)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_status = status;
    item->_instruction = instruction;
    item->_direction = SyncFileItem::Down;
    return item;
}

} // namespace

class TestFolder : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    Folder *connectedFolder(FolderScenario &scenario, const QString &name = QStringLiteral("Sync"))
    {
        if (!scenario.isValid() || !scenario.waitConnected())
            return nullptr;
        return scenario.addFolder(scenario.definition(name));
    }

    // The server waits for the terms, and refuses WebDAV meanwhile the way it does then.
    static void requireTermsOfService(FolderScenario &scenario)
    {
        scenario.server().termsOfService().setHasSigned(false);
        scenario.server().faults().add(
            Fault::onPath("^/remote.php/dav/")
                .method("PROPFIND")
                .reply(403,
                    "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                    "<s:exception>HVA\\TermsOfService\\TermsNotSignedException</s:exception></d:error>"));
    }

    static void signTermsOfService(FolderScenario &scenario)
    {
        scenario.server().faults().clear();
        scenario.server().termsOfService().setHasSigned(true);
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }

    void cleanup() { _registry->reset(); }

    // A run's signals in their order; syncFinished follows the last state change by 200 ms;
    // the files, the counters and the run log are there afterwards.
    void runSignalsAndResult()
    {
        FolderScenario scenario;
        auto *folder = connectedFolder(scenario);
        QVERIFY(folder);
        scenario.tree().putFile("A/a.txt", "a");
        scenario.tree().putFile("b.txt", "bb");
        FolderRecorder recorder(folder);
        QSignalSpy dispatched(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted);
        QSignalSpy finished(folder, &Folder::syncFinished);

        QVERIFY(FolderScenario::sync(folder));
        const auto result = finished.first().at(0).value<SyncResult>();
        QCOMPARE(recorder.events,
            (QStringList{
                "state SyncPrepare", "started", "state SyncRunning", "state Success", "finished Success"}));
        QVERIFY(recorder.times.last() - recorder.times.at(recorder.times.size() - 2) >= 200);
        QCOMPARE(readFile(folder->path() + "A/a.txt"), QByteArray("a"));
        QCOMPARE(readFile(folder->path() + "b.txt"), QByteArray("bb"));
        QCOMPARE(result.folder(), folder->alias());
        QCOMPARE(result.numNewItems(), 3);
        QCOMPARE(folder->consecutiveFailingSyncs(), 0);
        QVERIFY(dispatched.count() >= 3);
        QVERIFY(!folder->lastEtag().isEmpty());

        const QString logDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // Other test processes keep folders named "Sync" too: the name is picked by the folder's path.
        const QByteArray log = readFile(SyncRunFileLog::fileNameFor(logDir, folder->path()));
        QVERIFY(log.startsWith(QByteArray(folder->path().toUtf8() + "\n")));
        QVERIFY(log.contains("|b.txt|"));
        QVERIFY(log.contains("#=#=#=#=# Propagation starts"));
        QVERIFY(log.contains("#=#=#=# Syncrun finished"));
    }

    // A FIFO or a link to a file outside at the folder's ".sync-exclude.lst", at its root or in
    // a sub-folder, is no list: the run is not refused for an unreadable list, never waits on the
    // FIFO, applies none of the outside file's patterns and brings the server's files; the entry
    // itself stays as it is.
    void listThatIsNoFileRefusesNoRun_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("kind");
        for (const QString &where : {QString(), QStringLiteral("A/")}) {
            for (const auto kind : {EntryKind::Fifo, EntryKind::LinkOutside})
                QTest::addRow("%s: %s", where.isEmpty() ? "root" : "sub-folder", qPrintable(kindName(kind)))
                    << where << int(kind);
        }
    }

    void listThatIsNoFileRefusesNoRun()
    {
        QFETCH(QString, where);
        QFETCH(int, kind);
        FolderScenario scenario;
        auto *folder = connectedFolder(scenario);
        QVERIFY(folder);
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("A")));
        QTemporaryDir outsideDir;
        const QString outside = outsideDir.filePath(QStringLiteral("patterns.lst"));
        QVERIFY(writeFile(outside, "*.secret\n"));
        const QString list = folder->path() + where + QStringLiteral(".sync-exclude.lst");
        QVERIFY(makeEntry(EntryKind(kind), list, outside));
        const FifoGuard guard({list});

        // A first run finds the entry, a second one starts with it as the folder's list.
        for (const QString &name : {QStringLiteral("first"), QStringLiteral("second")}) {
            scenario.tree().putFile(QStringLiteral("A/theirs-%1.secret").arg(name).toUtf8(), name.toUtf8());
            QVERIFY(writeOldFile(folder->path() + QStringLiteral("A/mine-%1.secret").arg(name), "mine"));
            QSignalSpy finished(folder, &Folder::syncFinished);
            QVERIFY(FolderScenario::sync(folder));
            QVERIFY2(!guard.waited(), "the run waited for a writer of the FIFO at the list's name");
            const auto result = finished.first().at(0).value<SyncResult>();
            QVERIFY2(!result.errorStrings().contains(QStringLiteral("Could not read system exclude file")),
                qPrintable(name));
            QCOMPARE(
                readFile(folder->path() + QStringLiteral("A/theirs-%1.secret").arg(name)), name.toUtf8());
            QVERIFY(scenario.tree().find(QStringLiteral("A/mine-%1.secret").arg(name).toUtf8()));
        }
        QVERIFY(QFileInfo(list).exists() || QFileInfo(list).isSymLink());
        QCOMPARE(readFile(outside), QByteArray("*.secret\n"));
    }

    // The whole road: a folder stored in the settings is set up, syncs against the server and
    // reports its result.
    void restoredFolderSyncs()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        const auto definition = scenario.definition(QStringLiteral("Stored"));
        const QString alias = QStringLiteral("My: Files");
        {
            auto settings = _registry->config().userSettings();
            settings->beginGroup(
                QStringLiteral("Accounts/%1/Folders/%2")
                    .arg(scenario.accountState()->account()->id(), FolderMan::escapeAlias(alias)));
            FolderDefinition::save(*settings, definition);
        }
        scenario.tree().putFile("report.txt", "numbers");

        QCOMPARE(_registry->folderMan().setupFolders(), 1);
        auto *folder = _registry->folderMan().folder(alias);
        QVERIFY(folder);
        QVERIFY(folder->canSync());
        QSignalSpy finished(folder, &Folder::syncFinished);
        QVERIFY(FolderScenario::sync(folder));
        // A follow-up run the ETag check queued may have ended too on a busy machine.
        QVERIFY(finished.count() >= 1);
        QCOMPARE(finished.first().at(0).value<SyncResult>().status(), SyncResult::Success);
        QCOMPARE(readFile(folder->path() + "report.txt"), QByteArray("numbers"));
    }

    void finalStatus_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("failures");

        QTest::newRow("clean run") << "" << int(SyncResult::Success) << 0;
        QTest::newRow("a download the server refuses") << "refuse" << int(SyncResult::Error) << 1;
        QTest::newRow("errors silenced during the run") << "refuse silence" << int(SyncResult::Problem) << 0;
        QTest::newRow("an excluded file") << "excluded" << int(SyncResult::Problem) << 0;
        QTest::newRow("paused during the run") << "pause" << int(SyncResult::Paused) << 1;
        QTest::newRow("exclusion list unreadable") << "unreadable excludes" << int(SyncResult::Error) << 1;
    }

    // The status a run ends with and whether it counts as a failed one.
    void finalStatus()
    {
        QFETCH(QString, setup);
        QFETCH(int, status);
        QFETCH(int, failures);

        FolderScenario scenario;
        auto *folder = connectedFolder(scenario);
        QVERIFY(folder);
        if (setup.contains(QLatin1String("excluded")))
            folder->syncEngine().excludedFiles().addManualExclude(QStringLiteral("*.skip"));
        if (setup.contains(QLatin1String("unreadable"))) {
            // An exclusion list that exists and cannot be read: a folder in its place.
            const QString excludes = scenario.localRoot() + QStringLiteral("excludes.lst");
            QVERIFY(QDir().mkpath(excludes));
            folder->syncEngine().excludedFiles().addExcludeFilePath(excludes);
        }
        scenario.tree().putFile("ok.txt", "ok");
        if (setup.contains(QLatin1String("refuse"))) {
            scenario.tree().putFile("refused.txt", "no");
            scenario.server().faults().add(Fault::onPath("refused\\.txt$").method("GET").reply(403));
        }
        if (setup.contains(QLatin1String("excluded")))
            QVERIFY(writeOldFile(folder->path() + "local.skip", "x"));

        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        if (setup.contains(QLatin1String("silence")))
            folder->setSilenceErrorsUntilNextSync(true);
        if (setup.contains(QLatin1String("pause")))
            folder->setSyncPaused(true);
        QVERIFY(finished.wait(60000));

        QCOMPARE(int(folder->syncResult().status()), status);
        QCOMPARE(folder->consecutiveFailingSyncs(), failures);
        if (setup.contains(QLatin1String("unreadable")))
            QVERIFY(folder->syncResult().errorStrings().contains(
                QStringLiteral("Could not read system exclude file")));
    }

    // A run asked for while one is going on changes nothing.
    void startWhileRunning()
    {
        FolderScenario scenario;
        auto *folder = connectedFolder(scenario);
        QVERIFY(folder);
        scenario.tree().putFile("slow.txt", "slow");
        scenario.server().faults().add(Fault::onPath("slow\\.txt$").method("GET").once().delay(1500));
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(folder->isSyncRunning(), 20000);
        const auto statusBefore = folder->syncResult().status();

        LogCapture log;
        folder->startSync();
        QCOMPARE(log.count(QStringLiteral("ERROR rezod is still running and new sync requested.")), 1);
        QCOMPARE(folder->syncResult().status(), statusBefore);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
    }

    // Runs refused while another folder's run waits at its deletion question each ask for an
    // immediate follow-up: the folder schedules itself after the first three only, and a run
    // without such a request resets the count.
    void followUpRuns()
    {
        FolderScenario scenario;
        if (!scenario.isValid() || !scenario.waitConnected())
            QFAIL("no connected account");
        auto *blocking = scenario.addFolder(scenario.definition(QStringLiteral("Blocking")));
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Waiting")));
        scenario.tree().putFile("x.txt", "x");
        QVERIFY(FolderScenario::sync(blocking));
        // The server loses everything: the blocking folder's next run asks before deleting.
        QVERIFY(scenario.tree().remove(scenario.tree().find("x.txt")));
        ConfigFile().setPromptDeleteFiles(true);
        const auto restorePrompt = qScopeGuard([] { ConfigFile().setPromptDeleteFiles(false); });
        std::function<void(bool)> answer;
        QSignalSpy asked(&blocking->syncEngine(), &SyncEngine::aboutToRemoveAllFiles);
        disconnect(&blocking->syncEngine(), &SyncEngine::aboutToRemoveAllFiles, blocking, nullptr);
        connect(&blocking->syncEngine(), &SyncEngine::aboutToRemoveAllFiles, this,
            [&answer](SyncFileItem::Direction, std::function<void(bool)> callback) { answer = callback; });
        blocking->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(answer, 30000);

        LogCapture log;
        const QString scheduled = QStringLiteral("Schedule folder  \"Waiting\"  to sync!");
        for (int run = 1; run <= 4; ++run) {
            // Started while the other run waits, as the shared helper would not.
            QSignalSpy refused(folder, &Folder::syncFinished);
            folder->startSync();
            QVERIFY(refused.wait(60000));
            QCOMPARE(folder->consecutiveFollowUpSyncs(), run);
            // The schedule timer runs 2,000 ms, later on a busy machine: wait for its line, and
            // past it where none must come.
            if (run <= 3) {
                QTRY_COMPARE_WITH_TIMEOUT(log.count(scheduled), run, 30000);
            } else {
                QTest::qWait(2500);
                QCOMPARE(log.count(scheduled), 3);
            }
        }

        answer(true);
        QTRY_VERIFY_WITH_TIMEOUT(!blocking->isSyncRunning(), 20000);
        QVERIFY(FolderScenario::sync(folder));
        QCOMPARE(folder->consecutiveFollowUpSyncs(), 0);
    }

    // After a run that brought changes the folder checks its root ETag; the check schedules
    // the folder only when the ETag changed, and records the time on the account either way.
    void etagCheck()
    {
        FolderScenario scenario;
        auto *folder = connectedFolder(scenario);
        QVERIFY(folder);
        scenario.tree().putFile("new.txt", "new");

        LogCapture log;
        QVERIFY(FolderScenario::sync(folder));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("for changes via ETag check")), 30000);

        const QByteArray etag = folder->lastEtag();
        QVERIFY(!etag.isEmpty());
        log.clear();
        QVERIFY(QMetaObject::invokeMethod(folder, "etagRetrieved", Q_ARG(QByteArray, etag),
            Q_ARG(QDateTime, QDateTime::currentDateTimeUtc())));
        QCOMPARE(log.count(QStringLiteral("to sync!")), 0);
        QVERIFY(QMetaObject::invokeMethod(folder, "etagRetrieved", Q_ARG(QByteArray, QByteArray("changed")),
            Q_ARG(QDateTime, QDateTime::currentDateTimeUtc())));
        QCOMPARE(log.count(QStringLiteral("-> CHANGED")), 1);
        QCOMPARE(log.count(QStringLiteral("to sync!")), 1);
        QCOMPARE(folder->lastEtag(), QByteArray("changed"));
    }

    // A run that only uploads posts no notice and checks no ETag.
    void uploadOnlyRun()
    {
        FolderScenario scenario;
        auto *folder = connectedFolder(scenario);
        QVERIFY(folder);
        QVERIFY(writeOldFile(folder->path() + "mine.txt", "mine"));
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        LogCapture log;
        QVERIFY(FolderScenario::sync(folder));
        QTest::qWait(300);
        QCOMPARE(scenario.tree().contentOf("mine.txt"), QByteArray("mine"));
        QCOMPARE(notices.count(), 0);
        QVERIFY(!log.contains(QStringLiteral("for changes via ETag check")));
    }

    void notices_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");

        QTest::newRow("one conflict")
            << "conflict" << 1 << "%1 has a sync conflict. Please check the conflict file!";
        QTest::newRow("two conflicts")
            << "conflict" << 2 << "%1 has and 1 other file(s) have sync conflicts.";
        QTest::newRow("one error") << "error" << 1
                                   << "%1 could not be synced due to an error. See the log for details.";
        QTest::newRow("two errors")
            << "error" << 2
            << "%1 and 1 other file(s) could not be synced due to errors. See the log for "
               "details.";
    }

    // A run's conflicts and errors end in one notice each, titled "Sync Activity".
    void notices()
    {
        QFETCH(QString, kind);
        QFETCH(int, count);
        QFETCH(QString, text);

        FolderScenario scenario;
        auto *folder = connectedFolder(scenario);
        QVERIFY(folder);
        QStringList files;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            files << name;
            scenario.tree().putFile(name.toUtf8(), "server side");
            if (kind == QLatin1String("conflict"))
                QVERIFY(writeOldFile(folder->path() + name, "local, longer content"));
        }
        if (kind == QLatin1String("error"))
            scenario.server().faults().add(Fault::onPath("f[0-9]\\.txt$").method("GET").reply(403));

        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        QVERIFY(FolderScenario::sync(folder));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Sync Activity"));
        const QString message = notices.first().at(1).toString();
        bool matched = false;
        for (const auto &file : files)
            matched = matched || message == text.arg(file);
        QVERIFY2(matched, qPrintable(message));
    }

    void checkLocalPath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << "missing"
                                 << "Please choose a different location. The folder %1 doesn't exist.";
        QTest::newRow("a file") << "file"
                                << "Please choose a different location. %1 isn't a valid folder.";
        QTest::newRow("unreadable") << "unreadable"
                                    << "Please choose a different location. %1 isn't a readable folder.";
    }

    // A local folder that cannot be synced: the text, a set-up error, no run, and the path the
    // definition gave (a slash added, nothing else changed).
    void checkLocalPath()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);

        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto definition = scenario.definition(QStringLiteral("Sync"));
        const QString broken = scenario.localRoot() + QStringLiteral("Gone");
        if (kind == QLatin1String("file"))
            QVERIFY(writeFile(broken, "not a folder"));
        if (kind == QLatin1String("unreadable")) {
            if (geteuid() == 0)
                QSKIP("root reads every folder");
            QVERIFY(makeDir(broken, 0));
        }
        definition.localPath = broken;
        definition.alias = QStringLiteral("broken");
        auto *folder = scenario.addFolder(definition);
        QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);
        QCOMPARE(folder->syncResult().errorStrings(), QStringList{text.arg(broken)});
        QCOMPARE(folder->path(), broken + QLatin1Char('/'));
        QVERIFY(!folder->canSync());
        QVERIFY(!QFile::exists(definition.absoluteJournalPath()));
    }

    // The canonical path keeps the bytes of the name as the file system has them.
    void canonicalPathKeepsNameForm()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        // "e" followed by a combining acute accent: decomposed, as some systems write names.
        const QString decomposed = QStringLiteral("Caf") + QStringLiteral("e\u0301");
        auto definition = scenario.definition(decomposed);
        auto *folder = scenario.addFolder(definition);
        QCOMPARE(folder->path(), scenario.localRoot() + decomposed + QLatin1Char('/'));
        QVERIFY(folder->path() != folder->path().normalized(QString::NormalizationForm_C));
        QCOMPARE(folder->syncResult().status(), SyncResult::NotYetStarted);
    }

    void syncOptions_data()
    {
        QTest::addColumn<qint64>("serverMaxChunk");
        QTest::addColumn<int>("serverParallel");
        QTest::addColumn<bool>("http2");
        QTest::addColumn<qint64>("initialChunk");
        QTest::addColumn<qint64>("maxChunk");
        QTest::addColumn<int>("parallel");

        const qint64 configChunk = ConfigFile().chunkSize();
        const qint64 configMax = ConfigFile().maxChunkSize();
        QTest::newRow("server limit on HTTP/1.1")
            << qint64(50000000) << 0 << false << qint64(50000000) << qint64(50000000) << 6;
        QTest::newRow("HTTP/2 gives 20 jobs") << qint64(0) << 0 << true << configChunk << configMax << 20;
        QTest::newRow("server's parallel count wins")
            << qint64(0) << 3 << true << configChunk << configMax << 3;
        QTest::newRow("nothing from the server") << qint64(0) << 0 << false << configChunk << configMax << 6;
    }

    // The options of a run from the server's capabilities, the connection and the configuration.
    void syncOptions()
    {
        QFETCH(qint64, serverMaxChunk);
        QFETCH(int, serverParallel);
        QFETCH(bool, http2);
        QFETCH(qint64, initialChunk);
        QFETCH(qint64, maxChunk);
        QFETCH(int, parallel);

        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        CapabilitiesBuilder capabilities;
        if (serverMaxChunk)
            capabilities.set("files/chunked_upload/max_size", serverMaxChunk);
        if (serverParallel)
            capabilities.set("files/chunked_upload/max_parallel_count", serverParallel);
        scenario.accountState()->account()->setCapabilities(capabilities.map());
        scenario.accountState()->account()->setHttp2Detected(http2);

        const auto options = folder->initializeSyncOptions();
        QCOMPARE(options._initialChunkSize, initialChunk);
        QCOMPARE(options.maxChunkSize(), maxChunk);
        QCOMPARE(options._parallelNetworkJobs, parallel);
        QCOMPARE(options._vfs.data(), &folder->vfs());
        const auto limit = ConfigFile().newBigFolderSizeLimit();
        QCOMPARE(options._newBigFolderSizeLimit, limit.first ? limit.second * 1000 * 1000 : -1);
    }

    void displayNames()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto definition = scenario.definition(QStringLiteral("Sync"));
        auto *root = scenario.addFolder(definition);
        QCOMPARE(root->sidebarDisplayName(), Theme::instance()->appNameGUI());
        QCOMPARE(root->shortGuiRemotePathOrAppName(), Theme::instance()->appNameGUI());
        QCOMPARE(root->shortGuiLocalPath(), scenario.localRoot() + QStringLiteral("Sync"));

        auto docs = scenario.definition(QStringLiteral("Docs"), QStringLiteral("/Documents/Work"));
        auto *sub = scenario.addFolder(docs);
        QCOMPARE(sub->shortGuiRemotePathOrAppName(), QStringLiteral("Documents/Work"));
        QCOMPARE(sub->remoteUrl().path(),
            scenario.server().davUrl(QStringLiteral("alice")).path() + QStringLiteral("Documents/Work"));

        FolderScenario second;
        QVERIFY(second.isValid());
        QCOMPARE(root->sidebarDisplayName(),
            Theme::instance()->appNameGUI() + QStringLiteral(" - ")
                + scenario.accountState()->account()->shortcutName());

        // Inside the home folder the path is shown relative to it.
        auto home = definition;
        home.localPath = QDir::homePath() + QStringLiteral("/Some/Folder/");
        home.alias = QStringLiteral("home");
        QCOMPARE(scenario.addFolder(home)->shortGuiLocalPath(), QStringLiteral("Some/Folder"));
    }

    // Pausing: the three signals once per change, the status, and what a stored pause gives.
    void pausing()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto definition = scenario.definition(QStringLiteral("Sync"));
        auto *folder = scenario.addFolder(definition);
        QSignalSpy paused(folder, &Folder::syncPausedChanged);
        QSignalSpy state(folder, &Folder::syncStateChange);
        QSignalSpy canSync(folder, &Folder::canSyncChanged);
        folder->setSyncPaused(true);
        folder->setSyncPaused(true);
        QCOMPARE(paused.count(), 1);
        QCOMPARE(state.count(), 1);
        QCOMPARE(canSync.count(), 1);
        QCOMPARE(folder->syncResult().status(), SyncResult::Paused);
        QVERIFY(!folder->canSync());
        QCOMPARE(_registry->config()
                     .userSettings()
                     ->value(QStringLiteral("Accounts/%1/Folders/Sync/paused")
                                 .arg(scenario.accountState()->account()->id()))
                     .toBool(),
            true);

        auto stored = scenario.definition(QStringLiteral("Stored"));
        stored.paused = true;
        auto *storedPaused = scenario.addFolder(stored);
        QCOMPARE(storedPaused->syncResult().status(), SyncResult::Paused);
        QVERIFY(!storedPaused->canSync());

        folder->setSilenceErrorsUntilNextSync(true);
        folder->setSyncState(SyncResult::Error);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
    }

    // Items of a run while errors are silenced count as soft errors without text.
    void silencedItems()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        folder->setSilenceErrorsUntilNextSync(true);
        auto item = completedItem(QStringLiteral("x.txt"), SyncFileItem::NormalError, REZOD_INSTRUCTION_NEW);
        item->_errorString = QStringLiteral("refused");
        emit folder->syncEngine().itemCompleted(item, ErrorCategory::GenericError);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY(item->_errorString.isEmpty());
        QVERIFY(folder->syncResult().errorStrings().isEmpty());
        QVERIFY(folder->syncResult().foundFilesNotSynced());

        // Items that need nothing are not counted at all.
        auto none = completedItem(QStringLiteral("y.txt"), SyncFileItem::NormalError, REZOD_INSTRUCTION_NONE);
        folder->setSilenceErrorsUntilNextSync(false);
        emit folder->syncEngine().itemCompleted(none, ErrorCategory::GenericError);
        QCOMPARE(folder->syncResult().numErrorItems(), 0);
    }

    // The terms of service pause a folder while they wait and unpause it once signed; a folder
    // the user had paused stays paused.
    void termsOfService()
    {
        FolderScenario scenario;
        auto *folder = connectedFolder(scenario);
        QVERIFY(folder);
        auto *mine = scenario.addFolder(scenario.definition(QStringLiteral("Mine")));
        mine->setSyncPaused(true);
        const auto storedKey = QStringLiteral("Accounts/%1/Folders/Sync/pausedForTermsOfService")
                                   .arg(scenario.accountState()->account()->id());

        requireTermsOfService(scenario);
        scenario.accountState()->checkConnectivity();
        QTRY_VERIFY_WITH_TIMEOUT(folder->syncPaused(), 30000);
        QVERIFY(_registry->config().userSettings()->value(storedKey).toBool());

        signTermsOfService(scenario);
        scenario.accountState()->checkConnectivity();
        QTRY_VERIFY_WITH_TIMEOUT(!folder->syncPaused(), 30000);
        QVERIFY(mine->syncPaused());
        QVERIFY(!_registry->config().userSettings()->contains(storedKey));
    }

    // A pause of the terms, stored when the program ended, is lifted when the account connects:
    // the terms were signed meanwhile. Unpausing it by hand makes any later pause the user's.
    void termsOfServicePauseAtStart()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto definition = scenario.definition(QStringLiteral("Sync"));
        definition.paused = true;
        definition.pausedForTermsOfService = true;
        auto *folder = scenario.addFolder(definition);
        auto byUser = scenario.definition(QStringLiteral("Mine"));
        byUser.paused = true;
        auto *mine = scenario.addFolder(byUser);
        QVERIFY(folder->syncPaused());
        QVERIFY(scenario.waitConnected());
        QTRY_VERIFY_WITH_TIMEOUT(!folder->syncPaused(), 30000);
        QVERIFY(mine->syncPaused());

        // Added while the account is connected: lifted at once.
        auto late = scenario.definition(QStringLiteral("Late"));
        late.paused = true;
        late.pausedForTermsOfService = true;
        QVERIFY(!scenario.addFolder(late)->syncPaused());
    }

    // A failed placeholder download: the error in the result and in a dialog, no signal.
    void hydrationFailure()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QSignalSpy finished(folder, &Folder::syncFinished);
        QSignalSpy state(folder, &Folder::syncStateChange);
        emit folder->vfs().failureHydrating(7, 404, QStringLiteral("Not found"), QStringLiteral("doc.txt"));

        const QString text =
            QStringLiteral("Virtual file download failed with code \"7\", status \"404\" and error "
                           "message \"Not found\"");
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        QCOMPARE(folder->syncResult().errorStrings(), QStringList{text});
        QCOMPARE(finished.count(), 0);
        QCOMPARE(state.count(), 0);
        VfsDownloadErrorDialog *dialog = nullptr;
        for (auto *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<VfsDownloadErrorDialog *>(widget))
                dialog = candidate;
        }
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QPointer<VfsDownloadErrorDialog> guard(dialog);
        dialog->close();
        QTRY_VERIFY(!guard);

        emit folder->vfs().doneHydrating();
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QCOMPARE(finished.count(), 1);
    }

    // Temporary files of unfinished downloads go; a record naming a place outside the folder,
    // or one inside a folder that was swapped for a link to a folder outside, deletes nothing
    // there.
    void discardDownloadProgress()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QVERIFY(writeFile(folder->path() + ".part1", "partial"));
        QVERIFY(writeFile(scenario.localRoot() + "outside", "keep me"));
        QVERIFY(makeDir(scenario.localRoot() + "elsewhere"));
        QVERIFY(writeFile(scenario.localRoot() + "elsewhere/.part2", "keep me too"));
        QVERIFY(makeSymlink(scenario.localRoot() + "elsewhere", folder->path() + "linked"));
        SyncJournalDb::DownloadInfo inside;
        inside.tmpfile = QStringLiteral(".part1");
        inside.etag = "e";
        inside.valid = true;
        folder->journalDb().setDownloadInfo(QStringLiteral("a.txt"), inside);
        auto outside = inside;
        outside.tmpfile = QStringLiteral("../outside");
        folder->journalDb().setDownloadInfo(QStringLiteral("b.txt"), outside);
        auto throughLink = inside;
        throughLink.tmpfile = QStringLiteral("linked/.part2");
        folder->journalDb().setDownloadInfo(QStringLiteral("linked/c.txt"), throughLink);

        QCOMPARE(folder->slotDiscardDownloadProgress(), 3);
        QVERIFY(!QFile::exists(folder->path() + ".part1"));
        QCOMPARE(readFile(scenario.localRoot() + "outside"), QByteArray("keep me"));
        QCOMPARE(readFile(scenario.localRoot() + "elsewhere/.part2"), QByteArray("keep me too"));
        QCOMPARE(folder->downloadInfoCount(), 0);
    }
};

QTEST_MAIN(TestFolder)
#include "testfolder.moc"
