// What a folder asks while its run waits: the mass-deletion question answered on the offscreen
// display (restore, proceed, Escape), and folders too big to sync without the user's consent.
#include "dialogdriver.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "localfiles.h"
#include "logcapture.h"
#include "temporaryconfig.h"

#include "accountmanager.h"
#include "configfile.h"
#include "fileserver.h"
#include "folderman.h"
#include "logger.h"
#include "syncengine.h"
#include "theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

// Reads one list straight from the folder's journal, so the checks see what was stored, not what a
// signal announced.
QStringList selectiveList(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    return folder->journalDb().getSelectiveSyncList(type, &ok);
}

// What the question showed when it was answered.
struct Question
{
    QString title;
    QString text;
    // Texts in the order the box returns its buttons. The checks use contains and a size, so the
    // order does not matter.
    QStringList buttons;
    bool staysOnTop = false;
};

} // namespace

// One registry fixture serves the whole run and is reset between tests, while each test builds its
// own FolderScenario on the stack. Anything changed on the registry or in the configuration
// therefore outlives a test unless that test or cleanup() puts it back.
class TestFolderPrompts : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    // The delete prompt is switched on once for the whole run. cleanup() leaves that setting
    // alone, and the mass-deletion tests depend on it to get their question.
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        ConfigFile().setPromptDeleteFiles(true);
    }

    void cleanupTestCase() { _registry.reset(); }

    // Qt Test calls this after every test function and every data row, also after a failed check.
    // The limits that newBigFolder and bigFolderLists write to the configuration would otherwise
    // carry over into the next row.
    void cleanup()
    {
        _registry->reset();
        ConfigFile().setNewBigFolderSizeLimit(false, 500);
        ConfigFile().setStopSyncingExistingFoldersOverLimit(false);
    }

    // filesKept is about the side that did not delete: the local copy when onServer is true, the
    // server's copy otherwise. recordsKept tells whether the journal still holds file records, and
    // scheduled whether the answer itself queues the folder and leaves its etag empty. The two
    // restore rows expect files without records, Escape expects both, and proceeding expects
    // neither.
    void massDeletion_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("pausedBefore");
        QTest::addColumn<bool>("filesKept");
        QTest::addColumn<bool>("recordsKept");
        QTest::addColumn<bool>("scheduled");

        QTest::newRow("restore files to the server")
            << true << "Restore Files to Server" << false << true << false << true;
        QTest::newRow("proceed with the server's deletions")
            << true << "Proceed with Deletion" << false << false << false << false;
        QTest::newRow("Escape keeps everything and asks again")
            << true << "Escape" << false << true << true << false;
        // Same outcome as proceeding on a running folder, except that the folder must end up
        // paused again and nothing may be queued.
        QTest::newRow("proceed on a folder paused before")
            << true << "Proceed with Deletion" << true << false << false << false;
        QTest::newRow("restore files deleted locally")
            << false << "Restore Files from Server" << false << true << false << true;
    }

    // The question a run asks before it deletes every file, and what each way of answering it
    // does to the files, the journal, the schedule and the paused flag.
    void massDeletion()
    {
        QFETCH(bool, onServer);
        QFETCH(QString, answer);
        QFETCH(bool, pausedBefore);
        QFETCH(bool, filesKept);
        QFETCH(bool, recordsKept);
        QFETCH(bool, scheduled);

        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        // Two files, one of them in a subfolder: removing a.txt and D later leaves no file at all
        // on that side, which is the case the question is for.
        scenario.tree().putFile("a.txt", "a");
        scenario.tree().putFile("D/b.txt", "b");
        // This first run copies both files down and records them in the journal. Without those
        // records the removal below would not count as a deletion.
        QVERIFY(FolderScenario::sync(folder));
        QVERIFY(entryExists(folder->path() + "D/b.txt"));
        if (onServer) {
            QVERIFY(scenario.tree().remove(scenario.tree().find("a.txt")));
            QVERIFY(scenario.tree().remove(scenario.tree().find("D")));
        } else {
            QVERIFY(QFile::remove(folder->path() + "a.txt"));
            QVERIFY(QDir(folder->path() + "D").removeRecursively());
        }
        // Set only after the first run, so the pause cannot affect it. The run under test is
        // started directly with startSync(), also in the row where the folder is paused.
        folder->setSyncPaused(pausedBefore);

        // The answer queues the folder again, and the registry would start that run after a
        // pause measured on the clock: on a busy machine it came while the checks below ran and
        // asked again. Only this test's run runs, and the queueing is counted as the answer left it.
        _registry->folderMan().setSyncEnabled(false);
        // Runs on every way out, including the early return of a failed QVERIFY. The registry is
        // shared, so syncing left disabled would reach the following rows.
        const auto enableAgain = qScopeGuard([this] { _registry->folderMan().setSyncEnabled(true); });
        const QString scheduledLine = QStringLiteral("Schedule folder  \"Sync\"  to sync!");
        // Starts capturing only here, after the folder was added, synced and given its paused
        // state, so schedule lines from the setup are not counted.
        LogCapture log;
        // Stays at -1 if the dialog handler never gets as far as counting. The expected totals run
        // from 0 to 2, so -1 can match none of them.
        int scheduledByAnswer = -1;

        Question question;
        DialogDriver driver;
        // The first function picks the dialog by its title, the second answers it. The second
        // writes to question, log and scheduledByAnswer by reference, so these must be declared
        // before the driver and outlive the wait below.
        driver.onDialog(
            [](QDialog *dialog) { return dialog->windowTitle() == QStringLiteral("Remove all files?"); },
            [&question, &log, &scheduledByAnswer, scheduledLine, answer](QDialog *dialog) {
                // The cast is unchecked and rests on the title test above having let only this
                // message box through. Everything the checks need is copied out before the answer,
                // because answering closes the box.
                auto *box = static_cast<QMessageBox *>(dialog);
                question.title = box->windowTitle();
                question.text = box->text();
                question.staysOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                for (auto *button : box->buttons())
                    question.buttons << button->text();
                if (answer == QLatin1String("Escape")) {
                    QTest::keyClick(box, Qt::Key_Escape);
                } else {
                    // Buttons are matched by their full visible text, so the answer column must
                    // spell it exactly. With no match nothing is clicked and the question stays
                    // unanswered.
                    for (auto *button : box->buttons()) {
                        if (button->text() == answer)
                            button->click();
                    }
                }
                // Counted immediately after the answer, so only what the click or key press queued
                // synchronously is included, not what the end of the run may log.
                scheduledByAnswer = log.count(scheduledLine);
            });

        // The spy has to exist before the run starts, or a finish signal could be missed. Its
        // wait() runs the event loop, and that is where the question appears and gets answered,
        // within 60 seconds.
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QVERIFY(finished.wait(60000));
        QCOMPARE(driver.answered(), 1);

        QVERIFY(question.text.contains(QStringLiteral("'%1'").arg(folder->shortGuiLocalPath())));
        QCOMPARE(question.text.startsWith(onServer ? QStringLiteral("A large number of files in the server")
                                                   : QStringLiteral("A large number of files in your local")),
            true);
        QCOMPARE(question.buttons.size(), 2);
        QVERIFY(question.buttons.contains(QStringLiteral("Proceed with Deletion")));
        QVERIFY(question.buttons.contains(onServer ? QStringLiteral("Restore Files to Server")
                                                   : QStringLiteral("Restore Files from Server")));
        QVERIFY(question.staysOnTop);

        // Looks at the side where the files were not removed by the test, since only there can the
        // answer still make a difference.
        if (onServer)
            QCOMPARE(entryExists(folder->path() + "D/b.txt"), filesKept);
        else
            QCOMPARE(scenario.tree().find("D/b.txt") != nullptr, filesKept);
        QCOMPARE(folder->journalDb().getFileRecordCount() > 0, recordsKept);
        QCOMPARE(folder->lastEtag().isEmpty(), scheduled);
        // Restoring queues the folder; unpausing it after the question queues it too.
        QCOMPARE(scheduledByAnswer, (scheduled ? 1 : 0) + (pausedBefore ? 0 : 1));
        // The folder is paused while the question is open, as questionGoesWithTheFolder checks, so
        // each answer has to bring back the earlier state.
        QCOMPARE(folder->syncPaused(), pausedBefore);
    }

    // A folder removed while its question is open takes the question with it.
    void questionGoesWithTheFolder()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        scenario.tree().putFile("a.txt", "a");
        QVERIFY(FolderScenario::sync(folder));
        QVERIFY(scenario.tree().remove(scenario.tree().find("a.txt")));

        // A QPointer turns null when its object is destroyed, which is how the test sees the
        // question disappear. The handler only stores the box and leaves it unanswered.
        QPointer<QMessageBox> box;
        DialogDriver driver;
        driver.onDialog(
            [](QDialog *dialog) { return dialog->windowTitle() == QStringLiteral("Remove all files?"); },
            [&box](QDialog *dialog) { box = static_cast<QMessageBox *>(dialog); });
        folder->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(box, 30000);
        QVERIFY(folder->syncPaused());
        _registry->folderMan().removeFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!box, 30000);
        // The path is built from the scenario's root because the folder pointer must not be used
        // after removeFolder(). The file still being there shows that an unanswered question
        // deletes nothing.
        QVERIFY(entryExists(scenario.localRoot() + "Sync/a.txt"));
    }

    // A new folder on the server above the size limit waits on the block and undecided lists;
    // the notice says so, also when it is reported again.
    void newBigFolder()
    {
        ConfigFile().setNewBigFolderSizeLimit(true, 1);
        FolderScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        // The first run happens without Big, so that the second run meets it as a new folder.
        scenario.tree().putFile("small.txt", "s");
        QVERIFY(FolderScenario::sync(folder));
        // 2000001 bytes exceed the limit of 1 MB whether a megabyte is taken as 1000000 or 1048576
        // bytes.
        scenario.tree().putFile("Big/huge.bin", QByteArray(2000001, 'x'));

        QSignalSpy reported(&folder->syncEngine(), &SyncEngine::newBigFolder);
        QSignalSpy discovered(folder, &Folder::newBigFolderDiscovered);
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        QVERIFY(FolderScenario::sync(folder));
        QCOMPARE(reported.count(), 1);
        // Kept as the engine spelled it, because the notice quotes this form, while the lists and
        // newBigFolderDiscovered use "Big/" with a trailing slash.
        const QString asReported = reported.first().at(0).toString();

        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList{"Big/"});
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList{"Big/"});
        QCOMPARE(discovered.count(), 1);
        QCOMPARE(discovered.first().at(0).toString(), QStringLiteral("Big/"));
        QVERIFY(!entryExists(folder->path() + "Big/huge.bin"));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().at(0).toString(), Theme::instance()->appNameGUI());
        QCOMPARE(notices.first().at(1).toString(),
            QStringLiteral(
                "A new folder larger than 1 MB has been added: %1.\nPlease go in the settings to select "
                "it if you wish to download it.")
                .arg(asReported));

        // Emitting the engine's signal by hand repeats the report without another run. The lists
        // must not gain a second "Big/" and the discovery signal stays at 1, since the folder is
        // already undecided; only the notice count goes from 1 to 2.
        emit folder->syncEngine().newBigFolder(asReported, false);
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList{"Big/"});
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList{"Big/"});
        QCOMPARE(discovered.count(), 1);
        QCOMPARE(notices.count(), 2);
    }

    // allowedBefore is a single entry put on the white list beforehand, or empty for none. The
    // three list columns are the full expected contents afterwards, and an empty notice means that
    // none may appear.
    void bigFolderLists_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("external");
        QTest::addColumn<bool>("stopSyncing");
        QTest::addColumn<QString>("allowedBefore");
        QTest::addColumn<QStringList>("blocked");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QStringList>("undecided");
        QTest::addColumn<QString>("notice");

        const QString settingsHint =
            QStringLiteral("Please go in the settings to select it if you wish to download it.");
        QTest::newRow("new external folder")
            << false << true << false << "" << QStringList{"Ext/"} << QStringList{} << QStringList{"Ext/"}
            << "A folder from an external storage has been added.\n" + settingsHint;
        // Earlier consent keeps the folder off the black list, yet it still becomes undecided and
        // is announced.
        QTest::newRow("new folder the user had accepted")
            << false << false << false << "Ext/" << QStringList{} << QStringList{"Ext/"}
            << QStringList{"Ext/"} << "A new folder larger than 500 MB has been added: Ext.\n" + settingsHint;
        QTest::newRow("existing folder grown, syncing on")
            << true << false << false << "" << QStringList{} << QStringList{"Ext/"} << QStringList{"Ext/"}
            << "A folder has surpassed the set folder size limit of 500MB: Ext.\nSynchronisation of this folder can "
               "be disabled in the settings window.";
        QTest::newRow("existing folder grown, syncing stops")
            << true << false << true << "" << QStringList{"Ext/"} << QStringList{} << QStringList{"Ext/"}
            << "A folder has surpassed the set folder size limit of 500MB: Ext.\nSynchronisation of this folder has "
               "been disabled.";
        // Consent given earlier wins over the stop setting: the lists stay as they were, with no
        // signal and no notice.
        QTest::newRow("existing folder already decided")
            << true << false << true << "Ext/" << QStringList{} << QStringList{"Ext/"} << QStringList{} << "";
    }

    // The lists a big folder lands on, the signal and the notice, for new and grown folders.
    void bigFolderLists()
    {
        QFETCH(bool, existing);
        QFETCH(bool, external);
        QFETCH(bool, stopSyncing);
        QFETCH(QString, allowedBefore);
        QFETCH(QStringList, blocked);
        QFETCH(QStringList, allowed);
        QFETCH(QStringList, undecided);
        QFETCH(QString, notice);

        ConfigFile().setNewBigFolderSizeLimit(true, 500);
        ConfigFile().setStopSyncingExistingFoldersOverLimit(stopSyncing);
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        if (!allowedBefore.isEmpty())
            folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {allowedBefore});

        QSignalSpy discovered(folder, &Folder::newBigFolderDiscovered);
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        LogCapture log;
        // The signals are emitted directly, so no large files and no real run are needed. The
        // checks follow without any wait, so the lists, the signal and the notice must be done by
        // the time emit returns.
        if (existing)
            emit folder->syncEngine().existingFolderNowBig(QStringLiteral("Ext"));
        else
            emit folder->syncEngine().newBigFolder(QStringLiteral("Ext"), external);

        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), blocked);
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncWhiteList), allowed);
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncUndecidedList), undecided);
        // One discovery signal is expected for each undecided entry, which makes 1 in the first
        // four rows and 0 in the last.
        QCOMPARE(discovered.count(), undecided.size());
        QCOMPARE(notices.count(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty())
            QCOMPARE(notices.first().at(1).toString(), notice);
        // Stopping a grown folder ends the run and queues the folder again shortly after.
        const bool stops = existing && stopSyncing && allowedBefore.isEmpty();
        QCOMPARE(log.contains(QStringLiteral("Terminating!")), stops);
        // The termination is logged during the emit, but the queueing comes later, so it is polled
        // for up to 10 seconds.
        if (stops)
            QTRY_VERIFY_WITH_TIMEOUT(
                log.contains(QStringLiteral("Schedule folder  \"Sync\"  to sync!")), 10000);
    }
};

// Supplies main() with the application object that the dialogs need. The moc file is included
// after it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestFolderPrompts)
#include "testfolderprompts.moc"
