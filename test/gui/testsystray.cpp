// The tray window controller: opening and hiding the tray window, the pause state of all
// folders, and the QML windows it makes besides (calls, file details, the token dialog).
#include "accountmanager.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "halvanegui.h"
#include "qmlstandins.h"
#include "statusnotifierhost.h"
#include "systray.h"
#include "windowtest.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

using namespace HVC;
using namespace TestSupport;

namespace {

const QString callDialogUrl = QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml");
// Both addresses go to _standIns, which replaces these windows in the tray's QML engine. The token
// dialog is not in that list.
const QString fileDetailsUrl = QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml");

// The stand-ins of windows that show themselves stay hidden: those count when they exist.
QList<QQuickWindow *> windowsNamed(const QString &name, bool visibleOnly = true)
{
    QList<QQuickWindow *> found;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        // With the default, a closed window drops out of the count as soon as it is hidden. With
        // visibleOnly false it counts until the object is destroyed, so such counts reach 0 only
        // after the deletion.
        if (window->objectName() == name && (window->isVisible() || !visibleOnly))
            found.append(qobject_cast<QQuickWindow *>(window));
    }
    return found;
}

// Only the id varies between calls, so two activities with different ids are otherwise equal and
// any difference in how they are handled comes from the id. The single link lets the test check
// the list that reaches the window.
Activity callActivity(qint64 id)
{
    Activity activity;
    activity.id = id;
    activity.type = Activity::NotificationType;
    activity.subject = QStringLiteral("Ann is calling");
    activity.talkNotificationData.conversationToken = QStringLiteral("tok");
    ActivityLink answer;
    answer.label = QStringLiteral("Answer");
    answer.link = QStringLiteral("https://chat.example/call/tok");
    answer.verb = "WEB";
    answer.primary = true;
    activity.links.append(answer);
    return activity;
}

} // namespace

class TestSystray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(_registry.isValid());
        QVERIFY(_host.isRegistered());
        _gui = std::make_unique<halvaneGui>(nullptr);
        _standIns.install(Systray::instance()->trayEngine());
        _gui->createTray();
        // A non-empty item shows that the tray icon has arrived at the host; the tests then start
        // with a tray window that exists.
        QVERIFY(!_host.waitForItem().isEmpty());
        QVERIFY(Systray::instance()->trayWindow());
    }

    void cleanup()
    {
        // QTest calls cleanup() after a failed test too, so a test that stops halfway leaves
        // neither an open window nor its geometry to the next one.
        Systray::instance()->hideWindow();
        Systray::instance()->setPlacementGeometryForTesting({});
        _registry.reset();
    }

    void cleanupTestCase()
    {
        _standIns.remove();
        _gui.reset();
    }

    // A second show of an open window neither places it again nor announces anything; hiding a
    // hidden window announces nothing either.
    void showWindowTwicePlacesOnce()
    {
        auto *tray = Systray::instance();
        // A QRect made from two points includes both corners, so the first one is 1920 by 1080.
        // The second starts 25 pixels lower, and the third, 22 by 25 pixels, lies in the strip
        // this leaves at the top.
        tray->setPlacementGeometryForTesting({QRect(QPoint(0, 0), QPoint(1919, 1079)),
            QRect(QPoint(0, 25), QPoint(1919, 1079)), QRect(QPoint(1700, 0), QPoint(1721, 24))});
        QQuickWindow *window = tray->trayWindow();
        QSignalSpy openChanged(tray, &Systray::isOpenChanged);

        tray->showWindow();
        QVERIFY(tray->isOpen());
        QCOMPARE(openChanged.size(), 1);
        // The expected place comes from the tray's own calculation, so this checks that
        // showWindow() applies it, not that the numbers are right. centredShow() compares with
        // fixed numbers.
        const QPoint placed = tray->computeWindowPosition(window->width(), window->height());
        QCOMPARE(window->position(), placed);

        // The window is moved away so that a second placing would be noticed: it would jump back
        // to the computed position.
        window->setPosition(placed + QPoint(-100, 50));
        tray->showWindow();
        QCOMPARE(openChanged.size(), 1);
        QCOMPARE(window->position(), placed + QPoint(-100, 50));

        tray->hideWindow();
        QCOMPARE(openChanged.size(), 2);
        QVERIFY(!window->isVisible());
        tray->hideWindow();
        QCOMPARE(openChanged.size(), 2);
    }

    void centredShow()
    {
        auto *tray = Systray::instance();
        tray->setPlacementGeometryForTesting(
            {QRect(QPoint(0, 0), QPoint(1919, 1079)), QRect(QPoint(0, 25), QPoint(1919, 1079)), QRect()});
        QQuickWindow *window = tray->trayWindow();
        tray->showWindow(Systray::WindowPosition::Center);
        // The centre is that of the second rectangle: x is (0 + 1919) / 2 = 959 and y is (25 +
        // 1079) / 2 = 552. The full screen would give 539 for y.
        QCOMPARE(window->position(), QPoint(959 - window->width() / 2, 552 - window->height() / 2));
    }

    // The walk stops at the first running folder, having connected the folders before it and
    // that one: pausing it turns the tray's state.
    void pauseWalk()
    {
        QVERIFY(Systray::instance()->syncIsPaused()); // no folder at all
        FolderScenario folders;
        QVERIFY(folders.isValid());
        // Added as the user adds them, so the folder list announces them.
        Folder *a =
            FolderMan::instance()->addFolder(folders.accountState(), folders.definition(QStringLiteral("A")));
        auto definitionB = folders.definition(QStringLiteral("B"));
        // B starts paused, so A alone keeps the tray from counting as paused.
        definitionB.paused = true;
        Folder *b = FolderMan::instance()->addFolder(folders.accountState(), definitionB);
        QVERIFY(a && b);
        QVERIFY(Systray::instance()->anySyncFolders());
        QVERIFY(!Systray::instance()->syncIsPaused());

        // The spy is created once both folders are in, so what it records comes from pausing A.
        QSignalSpy changed(Systray::instance(), &Systray::syncIsPausedChanged);
        a->setSyncPaused(true);
        QVERIFY(!changed.isEmpty());
        QVERIFY(Systray::instance()->syncIsPaused());

        // One running folder is enough to end the paused state, here B while A stays paused.
        b->setSyncPaused(false);
        QVERIFY(!Systray::instance()->syncIsPaused());
    }

    // Pausing everything from the tray aborts a running run; resuming lets the folders go on.
    void pausingAllTerminatesRuns()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid());
        QVERIFY(folders.waitConnected());
        // 200 files of 4,096 bytes give the run enough work to be still going when the pause
        // arrives.
        for (int i = 0; i < 200; ++i)
            folders.tree().putFile(QByteArray("f") + QByteArray::number(i) + ".txt", QByteArray(4096, 'x'));
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("R")));
        Folder *other = folders.addFolder(folders.definition(QStringLiteral("S")));
        QVERIFY(folder && other);

        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QTRY_VERIFY(folder->isSyncRunning());
        Systray::instance()->setSyncIsPaused(true);
        QVERIFY(folder->syncPaused());
        QVERIFY(other->syncPaused());
        // The abort is only requested at this point; the run itself ends later, with syncFinished.
        QCOMPARE(folder->syncResult().status(), SyncResult::SyncAbortRequested);
        // wait() returns true only for a signal that arrives during the wait. If the run had ended
        // before it, the second condition finds the signal already recorded.
        QVERIFY(finished.wait(30000) || !finished.isEmpty());
        QVERIFY(!folder->isSyncRunning());
        QVERIFY(Systray::instance()->syncIsPaused());

        Systray::instance()->setSyncIsPaused(false);
        QVERIFY(!folder->syncPaused());
        QVERIFY(!other->syncPaused());
        QVERIFY(!Systray::instance()->syncIsPaused());
    }

    // A call is offered once per run of the program, whatever the notification's later copies.
    void oneCallWindowPerId()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid());
        const AccountStatePtr state(folders.accountState());
        Systray::instance()->createCallDialog(callActivity(901), state);
        QTRY_COMPARE(windowsNamed(QStringLiteral("CallNotificationDialog"), false).size(), 1);
        QQuickWindow *window = windowsNamed(QStringLiteral("CallNotificationDialog"), false).first();
        QCOMPARE(window->property("subject").toString(), QStringLiteral("Ann is calling"));
        QCOMPARE(window->property("accountState").value<AccountState *>(), folders.accountState());
        const auto links = window->property("links").toList();
        QCOMPARE(links.size(), 1);
        // The verb reaches QML as text, so the window can compare it with "WEB".
        QCOMPARE(
            links.first().toMap().value(QStringLiteral("verb")).metaType(), QMetaType::fromType<QString>());
        QCOMPARE(links.first().toMap().value(QStringLiteral("verb")).toString(), QStringLiteral("WEB"));
        QCOMPARE(window->property("talkNotificationData")
                     .toMap()
                     .value(QStringLiteral("conversationToken"))
                     .toString(),
            QStringLiteral("tok"));

        Systray::instance()->createCallDialog(callActivity(901), state);
        // A second window could appear with a delay, so the test allows it 50 ms before counting;
        // an immediate count might miss it.
        QTest::qWait(50);
        QCOMPARE(windowsNamed(QStringLiteral("CallNotificationDialog"), false).size(), 1);

        // A new id gets its own window next to the first. Ids stay used for the rest of the
        // program, so another test needs numbers other than 901 and 902.
        Systray::instance()->createCallDialog(callActivity(902), state);
        QTRY_COMPARE(windowsNamed(QStringLiteral("CallNotificationDialog"), false).size(), 2);
        // The loop runs over a list made beforehand, so destroying windows does not disturb it.
        for (QQuickWindow *call : windowsNamed(QStringLiteral("CallNotificationDialog"), false))
            Systray::instance()->destroyDialog(call);
        QTRY_COMPARE(windowsNamed(QStringLiteral("CallNotificationDialog"), false).size(), 0);
    }

    // One window per path: a second request raises it; a closed one is replaced; a window for
    // another path stays open but untracked.
    void fileDetailsReusedPerPath()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid());
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("F")));
        QVERIFY(folder);
        // Only the paths matter: neither file is created. They lie inside the folder, which lets
        // the tray find the account for them.
        const QString x = folder->path() + QStringLiteral("x.txt");
        const QString y = folder->path() + QStringLiteral("y.txt");
        auto *tray = Systray::instance();
        QSignalSpy pages(tray, &Systray::showFileDetailsPage);

        tray->createShareDialog(x);
        QCOMPARE(windowsNamed(QStringLiteral("FileDetailsWindow")).size(), 1);
        QCOMPARE(pages.size(), 1);
        // The signal's second argument is the page. Sharing and activity use the same window and
        // differ only in the page asked for.
        QCOMPARE(pages.first().at(1).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Sharing);
        QQuickWindow *first = windowsNamed(QStringLiteral("FileDetailsWindow")).first();
        QCOMPARE(first->property("localPath").toString(), x);
        QCOMPARE(first->property("accountState").value<AccountState *>(), folders.accountState());

        tray->createFileActivityDialog(x);
        QCOMPARE(windowsNamed(QStringLiteral("FileDetailsWindow")).size(), 1);
        QCOMPARE(pages.last().at(1).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Activity);
        QCOMPARE(tray->fileDetailsDialogCountForTesting(), 1);

        // The user closes it: the next request makes a new one.
        first->close();
        // The closed window must be hidden before the next request, so that the count of visible
        // windows below can only mean the new one.
        QTRY_VERIFY(!first->isVisible());
        tray->createShareDialog(x);
        QTRY_COMPARE(windowsNamed(QStringLiteral("FileDetailsWindow")).size(), 1);
        QQuickWindow *second = windowsNamed(QStringLiteral("FileDetailsWindow")).first();
        QCOMPARE(tray->fileDetailsDialogCountForTesting(), 1);

        tray->createShareDialog(y);
        QCOMPARE(windowsNamed(QStringLiteral("FileDetailsWindow")).size(), 2);
        // Two windows are visible but one is tracked: the request for y took over the place of x's
        // window without closing it.
        QCOMPARE(tray->fileDetailsDialogCountForTesting(), 1);
        QVERIFY(second->isVisible());
        // A tray click now raises only y's window, which keeps it from the tray window.
        QVERIFY(tray->raiseDialogs());
        for (QQuickWindow *window : windowsNamed(QStringLiteral("FileDetailsWindow")))
            window->close();
        // With all windows closed there is nothing left to raise, so a tray click is free to open
        // the tray window again.
        QVERIFY(!tray->raiseDialogs());
        QCOMPARE(tray->fileDetailsDialogCountForTesting(), 0);
    }

    void fileDetailsOutsideFolders()
    {
        // No folder is set up in this test, so the path belongs to no account and no window may be
        // made.
        Systray::instance()->createShareDialog(QStringLiteral("/nowhere/x.txt"));
        QCOMPARE(windowsNamed(QStringLiteral("FileDetailsWindow")).size(), 0);
        QVERIFY(!Systray::instance()->raiseDialogs());
    }

    void oneTokenDialog()
    {
        auto *tray = Systray::instance();
        tray->createEncryptionTokenDiscoveryDialog();
        QQuickWindow *dialog = tray->encryptionTokenDiscoveryDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        tray->createEncryptionTokenDiscoveryDialog();
        // The second request must keep the same object. Comparing pointers shows this, while the
        // count shows that no further window was left beside it.
        QCOMPARE(tray->encryptionTokenDiscoveryDialog(), dialog);
        QCOMPARE(windowsNamed(QStringLiteral("encryptionTokenDiscoveryDialog")).size(), 1);
        auto *label = dialog->findChild<QQuickItem *>(QStringLiteral("tokenDiscoveryLabel"));
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(),
            QStringLiteral("Discovering the certificates stored on your USB token"));

        // The tray forgets the dialog at once, but the object is deleted later. QPointer turns
        // null on deletion, so it can be watched when the plain pointer may no longer be used.
        QPointer<QQuickWindow> guard(dialog);
        tray->destroyEncryptionTokenDiscoveryDialog();
        QVERIFY(!tray->encryptionTokenDiscoveryDialog());
        QTRY_VERIFY(!guard);
        // With no dialog left, a second call has to pass without effect.
        tray->destroyEncryptionTokenDiscoveryDialog();
    }

private:
    FolderRegistryFixture _registry;
    StatusNotifierHost _host;
    QmlStandIns _standIns{{callDialogUrl, fileDetailsUrl}};
    // Held by pointer so that initTestCase() can check the registry and the host before the GUI is
    // built.
    std::unique_ptr<halvaneGui> _gui;
};

TOLVARY_OWN_DISPLAY_WINDOW_TEST_MAIN(TestSystray, Bare)
#include "testsystray.moc"
