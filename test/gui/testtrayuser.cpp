// The tray user of an account with real folders syncing against the test server: the refresh
// gate, push, the sync status icon, opening folders, public share links, and the rows made from
// the runs' items, errors and conflicts with their ids, expiry and clean-up.
#include "folderregistryfixture.h"
#include "logcapture.h"
#include "requestjournal.h"
#include "testcredentials.h"
#include "trayscenario.h"

#include "accountmanager.h"
#include "folderman.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "pushserver.h"
#include "syncengine.h"
#include "theme.h"
#include "trayclock.h"
#include "user.h"
#include "usermodel.h"
#include "capabilitiesbuilder.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HVC;
using namespace TestSupport;

// Drives the tray's User objects against a test server and checks what comes out: requests in the
// server's journal, log lines, addresses handed to the desktop, and rows of the activity model.
// Apart from the share-link test, each test function builds its own TrayScenario, waits for the
// connection and takes the user from trayUser(). It then calls the user's slots or emits signals
// of the shared ProgressDispatcher, which reach the user as those of a real run would. The folder
// registry and the test clock outlive a single function, so cleanup() resets both. The variable
// below exists only so that its initializer runs.
[[maybe_unused]] static const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {

// The error text is derived from the name, so "e.txt" carries "failed: e.txt". Two files therefore
// differ in their error text, and a test can tell a row's subject (the error) from its message
// (the name). The current and the original name are the same, so no item made here is a rename.
SyncFileItemPtr item(const QString &file, SyncFileItem::Status status,
    SyncInstructions instruction = REZOD_INSTRUCTION_NEW,
    SyncFileItem::Direction direction = SyncFileItem::Up)
{
    auto result = SyncFileItemPtr::create();
    result->_file = file;
    result->_originalFile = file;
    result->_status = status;
    result->_instruction = instruction;
    result->_direction = direction;
    result->_errorString = QStringLiteral("failed: ") + file;
    return result;
}

// The labels keep the order of the links, so comparing with an expected list checks the number and
// the order of the actions too. An activity without links gives an empty list, which matches the
// QStringList() of the data rows.
QStringList linkLabels(const Activity &activity)
{
    QStringList labels;
    for (const ActivityLink &link : activity.links)
        labels << link.label;
    return labels;
}

// The account list's user of the scenario's account, the one the program would have.
User *trayUser(TrayScenario &scenario)
{
    // The lookup's answer counts only if it holds this very account state; a user of some other
    // state becomes null. Callers check for null before they dereference.
    User *user = UserModel::instance()->findUserForAccount(scenario.accountState());
    return user && user->accountState().data() == scenario.accountState() ? user : nullptr;
}

} // namespace

// Catches what the program hands to the desktop to open.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    // In the order of arrival; a test reads the list directly after the call that opens something.
    QList<QUrl> urls;
    OpenedUrls()
    {
        // Qt keeps one handler per scheme for the whole process and calls it by the slot's name.
        // open() therefore has to stay a slot that takes one QUrl, and renaming it means changing
        // this string too.
        for (const char *scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~OpenedUrls() override
    {
        // The handlers point to this object, so they must be gone before it is. Otherwise the next
        // address opened in a later test would be sent to a destroyed object.
        for (const char *scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// Qt Test pairs functions by name: the _data function fills a table, and the function of the same
// name runs once for each row, with cleanup() after each. A row therefore starts with a scenario
// of its own and sees no rows or folders of the one before.
class TestTrayUser : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        // If this fails, Qt Test skips the test functions, so they use the registry without
        // checking it again.
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }

    // Runs after a failed test as well, which returns early from the QVERIFY or QCOMPARE that
    // failed.
    void cleanup()
    {
        // The clock set in guiErrorsExpire() refers to a local variable of that function, which no
        // longer exists here. It is replaced before the registry is reset, so nothing the reset
        // does can call it.
        TrayClock::setClockForTesting({});
        _registry->reset();
    }

    // Two refreshes in a row lead to one round of requests: the second is held back by the time
    // since the first and only leaves a line in the log.
    void refreshGate()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        User *userPtr = trayUser(scenario);
        QVERIFY(userPtr);
        User &user = *userPtr;
        // The skipped refresh shows in a debug line, so the category has to be switched on before
        // the first call.
        LogCapture log(QStringLiteral("brevora.gui.activity.debug=true"));
        user.slotRefresh();
        QTRY_COMPARE(scenario.server().journal().count("GET", "apps/activity"), 1);
        QTRY_VERIFY(scenario.server().journal().count("GET", "apps/notifications") >= 1);
        // The second refresh must not meet a fetch that is still running: it should be stopped by
        // the time gate alone. The wait also makes the count taken next final, since a late
        // request would raise it.
        QTRY_VERIFY(!user.isNotificationFetchRunning());
        const int fetches = scenario.server().journal().count("GET", "apps/notifications");
        user.slotRefresh();
        QCOMPARE(log.count(QStringLiteral("Do not check as last check is only secs ago: ")), 1);
        // An unwanted request would reach the server only after a moment, so the counts are
        // compared after a short wait and not at once.
        QTest::qWait(100);
        QCOMPARE(scenario.server().journal().count("GET", "apps/activity"), 1);
        QCOMPARE(scenario.server().journal().count("GET", "apps/notifications"), fetches);

        // A disconnected account fetches nothing and keeps its clock.
        User other(AccountStatePtr(scenario.accountState()));
        // The second User shares the account state but has had no refresh before. Signing out
        // comes first, so its first refresh already meets a disconnected account, and the count of
        // notification requests has to stay where it was.
        scenario.accountState()->signOutByUi();
        other.slotRefresh();
        QTest::qWait(100);
        QCOMPARE(scenario.server().journal().count("GET", "apps/notifications"), fetches);
    }

    void pushReadyRefreshesActivitiesOnly()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid());
        TestServer::PushServer push(scenario.server());
        QVERIFY(push.start());
        // The capabilities are set while the push server is already listening and before the wait
        // for the connection. The other tests wait for the connection first.
        scenario.accountState()->account()->setCapabilities(
            CapabilitiesBuilder(scenario.server().capabilities()).map());
        QVERIFY(scenario.waitConnected());
        QVERIFY(scenario.addFolder(scenario.definition(QStringLiteral("P"))));
        // Push becomes ready some time after the connection. The check on the user below looks
        // only once, so this wait has to come before it.
        QTRY_VERIFY(FolderMan::pushNotificationsFilesReady(scenario.accountState()->account()));

        User *userPtr = trayUser(scenario);
        QVERIFY(userPtr);
        User &user = *userPtr;
        QVERIFY(user.checkPushNotificationsAreReady());
        LogCapture log(QStringLiteral("brevora.gui.activity.debug=true"));
        user.slotRefresh();
        user.slotRefresh();
        // The same two calls log the skip message once in refreshGate(). With push ready the time
        // gate does not apply, so the count is zero.
        QCOMPARE(log.count(QStringLiteral("Do not check as last check")), 0);
        // At least one, not exactly one: neither of the two calls is held back, and both may send
        // a request.
        QTRY_VERIFY(scenario.server().journal().count("GET", "apps/activity") >= 1);
        // Polling does not start while push works.
        user.setNotificationRefreshInterval(std::chrono::milliseconds(60000));
        QCOMPARE(log.count(QStringLiteral("Starting Notification refresh timer")), 0);
    }

    // Takes one user through its states in turn: no folder, synced, paused, failed, signed out.
    // Each step starts from the state the step before left, so the order of the blocks matters.
    void syncStatus()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        User *userPtr = trayUser(scenario);
        QVERIFY(userPtr);
        User &user = *userPtr;
        QCOMPARE(user.syncStatusIcon(), Theme::instance()->ok()); // no folders of its own
        QVERIFY(user.syncStatusOk());

        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("S")));
        QVERIFY(folder);
        scenario.tree().putFile("a.txt", "a");
        QVERIFY(FolderScenario::sync(folder));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QCOMPARE(user.syncStatusIcon(), Theme::instance()->ok());

        // Starts after the first good run; the count taken further down covers the changes from
        // the pause onwards.
        QSignalSpy changed(&user, &User::syncStatusChanged);
        folder->setSyncPaused(true);
        QTRY_COMPARE(user.syncStatusIcon(), Theme::instance()->pause());
        QVERIFY(!user.syncStatusOk());
        // Unpaused, the folder is scheduled at once: that run ends before the failing one starts,
        // or it would start after it, with the test's check between them on a loaded machine.
        QSignalSpy resumed(folder, &Folder::syncFinished);
        folder->setSyncPaused(false);
        // All three conditions are needed: the signal shows that the resumed run took place, the
        // second that no other run has started since, and the third that no check of the server is
        // pending which could start one.
        QTRY_VERIFY_WITH_TIMEOUT(!resumed.isEmpty() && !folder->isSyncRunning() && !folder->etagJob(), 60000);

        // The pattern is anchored at both ends, so only the listing of the user's root folder
        // fails, with a 500. The fault stays in place to the end of the test, so retries meet it
        // too.
        scenario.server().faults().add(
            TestServer::Fault::onPath("^/remote.php/dav/files/alice/$").method("PROPFIND").reply(500));
        // The run's own result: ten seconds after a failed run its retry is scheduled, which a
        // loaded machine may reach before the next line, and the folder's result is then the
        // retry's.
        QSignalSpy ended(folder, &Folder::syncFinished);
        // True is expected here although the run fails: sync() tells that a run ended, not how.
        // The outcome is taken from the first argument of the signal.
        QVERIFY(FolderScenario::sync(folder));
        QVERIFY(!ended.isEmpty());
        QCOMPARE(ended.first().first().value<SyncResult>().status(), SyncResult::Error);
        // A retry that began meanwhile fails the same way, and the icon says so again once it has.
        QTRY_COMPARE_WITH_TIMEOUT(user.syncStatusIcon(), Theme::instance()->error(), 60000);
        // Counted only once the icon has settled on the error. The update that follows finds the
        // same state and must not emit the signal again.
        const int changes = int(changed.size());
        user.updateSyncStatus();
        QCOMPARE(changed.size(), changes); // nothing new, nothing announced

        // The fault is still there and the folder's last run failed, yet the icon turns to
        // offline: being signed out wins over the folder's error.
        scenario.accountState()->signOutByUi();
        QTRY_COMPARE(user.syncStatusIcon(), Theme::instance()->offline());
        QVERIFY(!user.syncStatusOk());
    }

    void openFolderLocallyOrInBrowser_data()
    {
        // remoteRoot is the server directory the folder syncs, given is the server path passed to
        // the user, and journalPath is that path relative to the root: "/Team/Docs/A" below
        // "/Team" is "Docs/A". Only the synced rows read journalPath; the others compare the
        // address with given.
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("journalPath");
        QTest::addColumn<bool>("synced");

        QTest::newRow("team folder, not synced") << "/Team"
                                                 << "/Team/Docs/A"
                                                 << "Docs/A" << false;
        QTest::newRow("team folder, synced") << "/Team"
                                             << "/Team/Docs/A"
                                             << "Docs/A" << true;
        QTest::newRow("root folder, synced") << "/"
                                             << "/Docs"
                                             << "Docs" << true;
        // The folder is a query value of the browser's address: the server reads the name as it is.
        QTest::newRow("plus, not synced") << "/Team"
                                          << "/Team/x+y"
                                          << "" << false;
        // "%41" is the escape for the letter A. If the percent sign were sent as it is, the server
        // would read the name as "cAd".
        QTest::newRow("percent escape, not synced") << "/Team"
                                                    << "/Team/c%41d"
                                                    << "" << false;
        // Sent unescaped, the value would end at "/Team/e", "dir=f" would be a second item of the
        // query, and "#g" would become the fragment, which a browser does not send.
        QTest::newRow("ampersand, equals and hash, not synced") << "/Team"
                                                                << "/Team/e&dir=f#g"
                                                                << "" << false;
        QTest::newRow("non-ASCII and blank, not synced") << "/Team"
                                                         << "/Team/Äpfel ö"
                                                         << "" << false;
    }

    void openFolderLocallyOrInBrowser()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, given);
        QFETCH(QString, journalPath);
        QFETCH(bool, synced);
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        scenario.tree().mkpath("Team/Docs/A");
        scenario.tree().mkpath("Docs");
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("F"), remoteRoot));
        QVERIFY(folder);
        // Only a finished run makes the directory known locally. Without it the same path has to
        // go to the browser.
        if (synced)
            QVERIFY(FolderScenario::sync(folder));
        User *userPtr = trayUser(scenario);
        QVERIFY(userPtr);
        User &user = *userPtr;
        // Has to exist before the call below, or the address would go to the real browser or file
        // manager of the machine.
        OpenedUrls opened;
        user.openFolderLocallyOrInBrowser(given);
        QCOMPARE(opened.urls.size(), 1);
        if (synced) {
            // The two parts are joined without a separator, which relies on folder->path() ending
            // in a slash.
            QCOMPARE(opened.urls.constFirst(), QUrl::fromLocalFile(folder->path() + journalPath));
        } else {
            const QUrl url = opened.urls.constFirst();
            QCOMPARE(url.path(), QStringLiteral("/index.php/apps/files/"));
            TestServer::JournalEntry asReceived;
            // The query is taken in its encoded form, as it goes over the wire, and read by the
            // test server's own parser. QUrlQuery leaves a plus sign alone, so reading the value
            // with it would not show whether the plus had been escaped.
            asReceived.query = url.query(QUrl::FullyEncoded).toUtf8();
            QCOMPARE(asReceived.queryItem(QStringLiteral("dir")), given);
            // A name with an unescaped ampersand would give two items here.
            QCOMPARE(QUrlQuery(url).queryItems().size(), 1);
        }
    }

    void publicShareLink()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example/s/Abc123")));
        account->setCredentials(new TestCredentials(QStringLiteral("Abc123"), QString()));
        auto *state = AccountManager::instance()->addAccount(account);
        // The user is built directly on the state, without a scenario or a server. Nothing
        // connects the account, which is why the icon at the end is the offline one.
        User user{AccountStatePtr(state)};
        QCOMPARE(user.name(), QStringLiteral("Public Share Link"));
        QVERIFY(!user.canLogout());
        // The path of the share is left out in both forms; the argument false only keeps the
        // scheme.
        QCOMPARE(user.server(), QStringLiteral("cloud.example"));
        QCOMPARE(user.server(false), QStringLiteral("https://cloud.example"));
        QCOMPARE(user.avatarUrl(), QString());
        QCOMPARE(user.syncStatusIcon(), Theme::instance()->offline());
    }

    // A row names the item, whether it makes an error row, the labels of that row's actions, and
    // whether the user is also told through the logger's guiLog signal.
    void rowsFromItems_data()
    {
        QTest::addColumn<SyncFileItemPtr>("syncItem");
        QTest::addColumn<bool>("row");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("notified");

        // The same status gives a row further down, with another instruction and direction. Here
        // the change of an existing file on its way down makes the item too minor to list.
        QTest::newRow("download of a change: nothing")
            << item("a.txt", SyncFileItem::NormalError, REZOD_INSTRUCTION_SYNC, SyncFileItem::Down) << false
            << QStringList() << false;
        // The status is the same as in the next case; only the name differs. The row belongs to
        // the conflict copy, recognised by its file name, and not to the file it was made from.
        QTest::newRow("conflict on the file itself: nothing")
            << item("a.txt", SyncFileItem::Conflict) << false << QStringList() << false;
        QTest::newRow("conflict copy")
            << item("a (conflicted copy 2026-12-27 101010).txt", SyncFileItem::Conflict) << true
            << QStringList{"Resolve conflict"} << false;
        QTest::newRow("case clash") << item("A.txt", SyncFileItem::FileNameClash) << true
                                    << QStringList{"Resolve conflict"} << false;
        QTest::newRow("invalid name")
            << item("a:b.txt", SyncFileItem::FileNameInvalid) << true << QStringList{"Rename file"} << true;
        QTest::newRow("ignored: nothing")
            << item("a.tmp", SyncFileItem::FileIgnored) << false << QStringList() << false;
        QTest::newRow("success: nothing")
            << item("ok.txt", SyncFileItem::Success) << false << QStringList() << false;
        // The remove instruction is chosen for the event type, which rowsFromItems() checks last.
        QTest::newRow("normal error") << item("e.txt", SyncFileItem::NormalError, REZOD_INSTRUCTION_REMOVE)
                                      << true << QStringList() << false;
    }

    void rowsFromItems()
    {
        QFETCH(SyncFileItemPtr, syncItem);
        QFETCH(bool, row);
        QFETCH(QStringList, actions);
        QFETCH(bool, notified);
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("R")));
        QVERIFY(folder);
        User *userPtr = trayUser(scenario);
        QVERIFY(userPtr);
        User &user = *userPtr;
        QSignalSpy guiLog(Logger::instance(), &Logger::guiLog);

        // Sent twice on purpose. The rows are read right after this without returning to the event
        // loop, so the user has to handle the signal before emit returns.
        for (int i = 0; i < 2; ++i)
            emit ProgressDispatcher::instance()->itemCompleted(
                folder->alias(), syncItem, ErrorCategory::GenericError);
        const ActivityList rows = user.getActivityModel()->errorActivities();
        // The same error twice is one row, under the same id.
        QCOMPARE(rows.size(), row ? 1 : 0);
        // One message for two signals: the repeated error is not announced again.
        QCOMPARE(guiLog.size(), notified ? 1 : 0);
        if (!row)
            return;
        const Activity &activity = rows.constFirst();
        QCOMPARE(activity.type, Activity::SyncFileItemType);
        QCOMPARE(activity.subject, syncItem->_errorString);
        QCOMPARE(activity.message, syncItem->_originalFile);
        QCOMPARE(activity.folderAlias, folder->alias());
        // The id comes from the error text followed by the name, "failed: e.txte.txt" for e.txt.
        // The fixed seed 0 keeps Qt's random hash seed out of it. The hash is cut to a signed
        // 32-bit value and widened before the sign is turned: 5 becomes -5, and -1 becomes 1.
        // Widening first matters for the smallest 32-bit value, whose negation does not fit into
        // 32 bits.
        QCOMPARE(activity.id, -qint64(qint32(qHash(syncItem->_errorString + syncItem->_originalFile, 0))));
        // -1 marks a row that does not expire with time.
        QCOMPARE(activity.expiryTime, qint64(-1));
        QCOMPARE(linkLabels(activity), actions);
        if (notified)
            QCOMPARE(guiLog.constFirst().constFirst().toString(), syncItem->_file);
        if (syncItem->_instruction == REZOD_INSTRUCTION_REMOVE)
            QCOMPARE(activity.eventType, QStringLiteral("file_deleted"));
    }

    void otherAccountsAndAliasesAreIgnored()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Mine")));
        QVERIFY(folder);
        auto stranger = Account::create();
        stranger->setUrl(QUrl(QStringLiteral("https://other.example")));
        stranger->setId(QStringLiteral("7"));
        stranger->setCredentials(new TestCredentials(QStringLiteral("bob"), QStringLiteral("secret")));
        User other{AccountStatePtr(AccountManager::instance()->addAccount(stranger))};
        User *minePtr = trayUser(scenario);
        QVERIFY(minePtr);
        User &mine = *minePtr;
        // Both users listen to the same dispatcher, so only the alias tells them whose folder is
        // meant. The first signal belongs to one of them, the second to neither, which leaves one
        // row in total.
        emit ProgressDispatcher::instance()->itemCompleted(
            folder->alias(), item("x.txt", SyncFileItem::NormalError), ErrorCategory::GenericError);
        emit ProgressDispatcher::instance()->syncError(
            QStringLiteral("no such alias"), QStringLiteral("boom"), ErrorCategory::GenericError);
        QCOMPARE(other.getActivityModel()->errorActivities().size(), 0);
        QCOMPARE(mine.getActivityModel()->errorActivities().size(), 1);
    }

    void folderErrors_data()
    {
        QTest::addColumn<int>("category");
        QTest::addColumn<bool>("row");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("generic") << int(ErrorCategory::GenericError) << true << QStringList();
        QTest::newRow("full server") << int(ErrorCategory::InsufficientRemoteStorage) << true
                                     << QStringList{"Retry all uploads"};
        // waitConnected() has made the account connected by the time the error is sent, and in
        // that state a network error gives no row.
        QTest::newRow("network, while connected")
            << int(ErrorCategory::NetworkError) << false << QStringList();
    }

    void folderErrors()
    {
        QFETCH(int, category);
        QFETCH(bool, row);
        QFETCH(QStringList, actions);
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("E")));
        QVERIFY(folder);
        User *userPtr = trayUser(scenario);
        QVERIFY(userPtr);
        User &user = *userPtr;
        // The text is the same for each category, so the row and its action can only depend on the
        // category and not on the number in the message.
        emit ProgressDispatcher::instance()->syncError(
            folder->alias(), QStringLiteral("Server replied 507"), ErrorCategory(category));
        const ActivityList rows = user.getActivityModel()->errorActivities();
        QCOMPARE(rows.size(), row ? 1 : 0);
        if (!row)
            return;
        QCOMPARE(rows.constFirst().type, Activity::SyncResultType);
        QCOMPARE(rows.constFirst().syncResultStatus, SyncResult::Error);
        QCOMPARE(rows.constFirst().message, folder->shortGuiLocalPath());
        QCOMPARE(linkLabels(rows.constFirst()), actions);
        // The action carries the local path of the folder it is to act on.
        if (!actions.isEmpty())
            QCOMPARE(rows.constFirst().links.constFirst().link, folder->path());
    }

    void guiErrorsExpire()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("G")));
        QVERIFY(folder);
        qint64 now = 1800000000000;
        // The lambda reads the variable by reference, so changing it moves the time. It has to be
        // set before the error is sent, because the expiry is worked out from the clock at that
        // moment.
        TrayClock::setClockForTesting([&now] { return now; });
        User *userPtr = trayUser(scenario);
        QVERIFY(userPtr);
        User &user = *userPtr;
        emit ProgressDispatcher::instance()->addErrorToGui(folder->alias(), SyncFileItem::Conflict,
            QStringLiteral("Both changed"), QString(), ErrorCategory::GenericError);
        ActivityListModel *model = user.getActivityModel();
        // The error row, and (having an action) its notification row.
        QCOMPARE(model->errorActivities().size(), 1);
        // A copy, since the row is gone from the model by the time it is looked up for the last
        // time.
        const Activity error = model->errorActivities().constFirst();
        QCOMPARE(error.subject, folder->shortGuiLocalPath());
        // Ten minutes in milliseconds: 1800000000000 + 600000 = 1800000600000.
        QCOMPARE(error.expiryTime, now + 600000);
        QCOMPARE(linkLabels(error), QStringList{"Resolve conflict"});

        // One millisecond before the expiry the row is still there. The next step makes the time
        // equal to expiryTime, and the row goes: the limit itself already counts as expired.
        now += 599999;
        user.slotCheckExpiredActivities();
        QCOMPARE(model->errorActivities().size(), 1);
        now += 1;
        user.slotCheckExpiredActivities();
        QCOMPARE(model->errorActivities().size(), 0);
        // The final list also holds notification rows, so this looks further than the error rows
        // alone.
        QVERIFY(!model->finalList().contains(error));
    }

    void cleanUpAtReconcileAndConflictsAtDone()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("C")));
        QVERIFY(folder);
        User *userPtr = trayUser(scenario);
        QVERIFY(userPtr);
        User &user = *userPtr;
        ActivityListModel *model = user.getActivityModel();
        QVERIFY(QDir().mkpath(folder->path() + "Sub"));
        // Only these two copies exist on disk. The third name used below, the one starting with
        // "gone", is never created. Each file is closed, empty, at the end of its turn of the
        // loop.
        for (const char *name : {"Sub/kept (conflicted copy 2026-12-27 101010).txt",
                 "Sub/two (conflicted copy 2026-12-27 101010).txt"}) {
            QFile file(folder->path() + QString::fromUtf8(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Adds four rows: three conflicts that last until they are cleaned up, and one error that
        // expires by itself.
        auto addRows = [&] {
            for (const char *name : {"Sub/kept (conflicted copy 2026-12-27 101010).txt",
                     "Sub/two (conflicted copy 2026-12-27 101010).txt",
                     "gone (conflicted copy 2026-12-27 1).txt"})
                emit ProgressDispatcher::instance()->itemCompleted(folder->alias(),
                    item(QString::fromUtf8(name), SyncFileItem::Conflict), ErrorCategory::GenericError);
            emit ProgressDispatcher::instance()->addErrorToGui(folder->alias(), SyncFileItem::NormalError,
                QStringLiteral("later"), QStringLiteral("gui"), ErrorCategory::GenericError);
        };
        addRows();
        QCOMPARE(model->errorActivities().size(), 4);

        QSignalSpy conflicts(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts);
        ProgressInfo done;
        done._status = ProgressInfo::Done;
        emit ProgressDispatcher::instance()->progressInfo(folder->alias(), done);
        QCOMPARE(conflicts.size(), 1);
        // The second argument lists the paths of the conflicts. It holds three, the missing file
        // included, because the list is made from the rows and not from the disk. The fourth row
        // is no conflict and is left out.
        QCOMPARE(conflicts.constFirst().at(1).toStringList().size(), 3);

        // A run that reads the whole folder from disk drops every lasting row of the folder; the
        // run itself lists the conflict copies still there again, the one that is gone stays gone.
        QVERIFY(FolderScenario::sync(folder));
        // Makes sure the run was of the kind that cleans up; the checks below would mean nothing
        // after a run that read only part of the folder.
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(),
            LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        QStringList conflictRows;
        int expiring = 0;
        for (const Activity &row : model->errorActivities()) {
            // Separates the rows by lifetime: a time above zero expires, and -1 lasts until the
            // next clean-up.
            if (row.expiryTime > 0)
                ++expiring;
            else
                conflictRows << row.filePath;
        }
        // The order in which the run lists the copies again is not part of the check.
        conflictRows.sort();
        QCOMPARE(conflictRows,
            (QStringList{"Sub/kept (conflicted copy 2026-12-27 101010).txt",
                "Sub/two (conflicted copy 2026-12-27 101010).txt"}));
        // The clean-up leaves rows with an expiry alone, so the error called "later" is still
        // there.
        QCOMPARE(expiring, 1);
        // The run may have announced conflicts of its own, so counting starts again from zero.
        conflicts.clear();
        // A folder without rows is announced as well, with an empty list, so a listener learns
        // that there are no conflicts.
        emit ProgressDispatcher::instance()->progressInfo(QStringLiteral("no rows here"), done);
        QCOMPARE(conflicts.size(), 1);
        QVERIFY(conflicts.constFirst().at(1).toStringList().isEmpty());
    }

    void postedNotificationOnce()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("N")));
        QVERIFY(folder);
        User *userPtr = trayUser(scenario);
        QVERIFY(userPtr);
        User &user = *userPtr;
        Activity question;
        question.type = Activity::NotificationType;
        question.id = 99;
        question.subject = QStringLiteral("too big");
        // Counts the notification rows of the whole final list, whatever their id, so a duplicate
        // under another id would be noticed too.
        auto questions = [&user] {
            int count = 0;
            for (const Activity &row : user.getActivityModel()->finalList())
                count += row.type == Activity::NotificationType ? 1 : 0;
            return count;
        };
        user.slotAddNotification(folder, question);
        // The same id again: the list keeps one row.
        user.slotAddNotification(folder, question);
        QCOMPARE(questions(), 1);
        // A null folder is a permitted argument; the call returns and the list stays as it was.
        user.slotAddNotification(nullptr, question);
        QCOMPARE(questions(), 1);
    }
};

// Generates main(), which creates the application object before the test object. The moc file has
// to be included after it because the classes with Q_OBJECT are defined in this source file and
// not in a header.
QTEST_MAIN(TestTrayUser)
#include "testtrayuser.moc"
