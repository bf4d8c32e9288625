// The file-actions window as a person sees it, opened through the tray controller: the header and
// the declared actions, a click that sends one request, and the response link that opens in the
// browser and closes the window; an offline account shows only the response.
#include "accountstate.h"
#include "capabilitiesbuilder.h"
#include "fileactionshandler.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "halvanegui.h"
#include "hostiletext.h"
#include "quickwindows.h"
#include "screenshot.h"
#include "syncedfile.h"
#include "systray.h"
#include "urlcapture.h"
#include "windowtest.h"

#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using TestServer::FileActionsHandler;

namespace {

// Upper bound for the polled waits: each one ends as soon as its condition holds, so only a
// failing run takes the full time.
constexpr int waitMs = 10000;
const char windowName[] = "fileActionsWindow";

// Returns the first match, or null when the window holds no item of that name. Callers that use
// the result directly rely on the item being there.
QQuickItem *item(QQuickWindow *window, const char *name)
{
    const QList<QQuickItem *> items = quickItems(window, QString::fromLatin1(name));
    return items.isEmpty() ? nullptr : items.constFirst();
}

} // namespace

// The tests share one GUI, one connected account and one synced file, all built in initTestCase().
// Each test opens its own window through Systray and drives it by item name, and cleanup() closes
// it again. A test that changes the shared account puts it back with a scope guard, so the next
// test starts from the same state.
class TestFileActionsWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<halvaneGui> _gui;
    std::unique_ptr<FolderScenario> _scenario;
    // Borrowed: the test server owns the handler, so this is usable only while _scenario lives.
    FileActionsHandler *_endpoints = nullptr;
    Folder *_folder = nullptr;

    // Needs _folder to be set, and a folder path that ends in a slash, since the file name is
    // appended directly.
    QString localPath() const { return _folder->path() + QStringLiteral("report.txt"); }

    // Finds the window by name after asking the tray to show it, so a window left by an earlier
    // test could be taken for the new one; cleanup() prevents that. Returns null when no window
    // appears or it is not exposed in time.
    QQuickWindow *openWindow()
    {
        Systray::instance()->showFileActionsDialog(localPath());
        if (!QTest::qWaitFor([] { return quickWindow(QString::fromLatin1(windowName)) != nullptr; }, waitMs))
            return nullptr;
        QQuickWindow *window = quickWindow(QString::fromLatin1(windowName));
        return QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs) ? window : nullptr;
    }

    // The two entries differ on purpose: the first has a {fileId} placeholder, a method and
    // parameters, the second gives only a name, a URL and an empty icon.
    static QJsonArray defaultActions()
    {
        return {
            QJsonObject{{"name", "Lock for editing"}, {"url", "/ocs/v2.php/apps/fileactions/lock/{fileId}"},
                {"method", "POST"}, {"params", QJsonObject{{"filePath", ""}}}, {"icon", ""}},
            QJsonObject{
                {"name", "Summarise"}, {"url", "/ocs/v2.php/apps/fileactions/summary"}, {"icon", ""}}};
    }

    // As the server's capabilities declare them.
    void declareActions(const QJsonArray &actions)
    {
        _scenario->fixture().account()->setCapabilities(
            CapabilitiesBuilder()
                .set("client_integration/testapp", QJsonObject{{"version", "0.1"}, {"context-menu", actions}})
                .map());
    }

    // Closes through Systray, which also opened the windows. The short wait runs the event loop,
    // so deletions that were deferred take place before the next lookup by name.
    static void closeAll()
    {
        for (QQuickWindow *window : quickWindows(QString::fromLatin1(windowName)))
            Systray::instance()->destroyDialog(window);
        QTest::qWait(50);
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        // With syncing off, no sync run can touch the prepared file or add requests of its own to
        // the journal.
        _registry->folderMan().setSyncEnabled(false);
        _gui = std::make_unique<halvaneGui>(nullptr);
        QVERIFY(Systray::instance()->trayEngine());
        _scenario = std::make_unique<FolderScenario>();
        auto handler = std::make_unique<FileActionsHandler>();
        // Taken before the move, because the unique_ptr is empty once the server has the handler.
        _endpoints = handler.get();
        _scenario->server().addHandler(std::move(handler));
        QVERIFY(_scenario->isValid() && _scenario->waitConnected());
        declareActions(defaultActions());
        _folder =
            _scenario->addFolder(_scenario->definition(QStringLiteral("docs"), QStringLiteral("/Docs")));
        QVERIFY(_folder);
        // The file id given here is the one that must later replace {fileId} in the first action's
        // URL.
        QVERIFY(addSyncedFile(_folder, "report.txt", "00000042oc"));
    }

    void cleanup() { closeAll(); }

    void cleanupTestCase()
    {
        closeAll();
        _scenario.reset();
        _gui.reset();
        _registry.reset();
    }

    void actionRunsAndTheLinkOpens()
    {
        // The reply has to be in place before the click. Its label holds markup so that the checks
        // below can tell plain text from rendered text.
        _endpoints->setReply(FileActionsHandler::ocsReply({{"root",
            FileActionsHandler::resultRoot({QJsonObject{{"element", "URL"}, {"text", "<b>Open</b> the lock"},
                {"url", "https://example.org/locks/42"}}})}}));
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("File actions for report.txt"));
        QCOMPARE(
            item(window, "fileActionsFileName")->property("text").toString(), QStringLiteral("report.txt"));
        // The buttons may come after the window is exposed, so the count is polled; two is the
        // number of default actions.
        QTRY_COMPARE(quickItems(window, QStringLiteral("fileActionButton")).size(), 2);
        QQuickItem *response = item(window, "fileActionsResponseButton");
        QVERIFY(response && !response->isVisible());
        QVERIFY(!Screenshot::save(window, QStringLiteral("file-actions-window")).isNull());

        // Drops the requests made by the setup and by opening the window, so that what is counted
        // below comes from the click.
        _scenario->server().journal().clear();
        clickItem(quickItems(window, QStringLiteral("fileActionButton")).constFirst());
        QTRY_VERIFY_WITH_TIMEOUT(response->isVisible(), waitMs);
        // The method is left open here and compared separately, so a request with the wrong method
        // shows up as such and not as a missing one.
        const auto calls = _scenario->server().journal().matching({}, "/apps/fileactions/");
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.constFirst().method, QByteArray("POST"));
        // The id goes into the path whole, with its leading zeroes and letters: /lock/{fileId}
        // becomes /lock/00000042oc.
        QCOMPARE(calls.constFirst().path, QByteArray("/ocs/v2.php/apps/fileactions/lock/00000042oc"));
        // The server's label shows as it came, never as markup.
        QQuickItem *label = item(window, "fileActionsResponseLabel");
        QCOMPARE(label->property("text").toString(), QStringLiteral("<b>Open</b> the lock"));
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));

        // Must exist before the click, so that the link reaches the capture and its signal is
        // counted.
        UrlCapture capture;
        QSignalSpy opened(&capture, &UrlCapture::opened);
        clickItem(response);
        QTRY_COMPARE(opened.count(), 1);
        QCOMPARE(capture.urls(), QList<QUrl>{QUrl(QStringLiteral("https://example.org/locks/42"))});
        QTRY_VERIFY(quickWindows(QString::fromLatin1(windowName)).isEmpty());
    }

    // The actions are named on the server, and its answer is the server's too: whatever markup
    // they hold shows as it is, nothing of it is fetched, and the window lives.
    void serverTextShowsAsItIs_data() { HostileTexts::addRows(); }
    // Each row puts one text in both places the server controls, the action's name and the
    // response's label, and checks both.
    void serverTextShowsAsItIs()
    {
        QFETCH(QByteArray, name);
        HostileTexts hostile(_scenario->server(), QStringLiteral("action-image.png"));
        QVERIFY(hostile.isValid());
        const QString text = hostile.text(name);
        QVERIFY(!text.isEmpty());
        // A failed QVERIFY returns from the function at once; the guard still brings the default
        // actions back for the tests that follow.
        const auto restore = qScopeGuard([this] { declareActions(defaultActions()); });
        declareActions({QJsonObject{{"name", text}, {"url", "/ocs/v2.php/apps/fileactions/summary"},
            {"icon", "/index.php/apps/theming/img/core/filetypes/text.svg"}}});
        _endpoints->setReply(FileActionsHandler::ocsReply({{"root",
            FileActionsHandler::resultRoot({QJsonObject{
                {"element", "URL"}, {"text", text}, {"url", "https://example.org/summary"}}})}}));
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        // One button, not two: the new declaration replaced the default actions.
        QTRY_COMPARE(quickItems(window, QStringLiteral("fileActionButton")).size(), 1);
        QQuickItem *action = quickItems(window, QStringLiteral("fileActionButton")).constFirst();
        QCOMPARE(action->property("text").toString(), text);
        // The helper returns a description of the problem, so comparing with an empty string
        // prints the reason on failure.
        QCOMPARE(plainTextProblem(action, text), QString());
        clickItem(action);
        QQuickItem *response = item(window, "fileActionsResponseButton");
        QTRY_VERIFY_WITH_TIMEOUT(response->isVisible(), waitMs);
        QCOMPARE(plainTextProblem(response, text), QString());
        QCOMPARE(plainTextProblem(window, text), QString());
        QVERIFY(!Screenshot::save(window,
            QStringLiteral("file-actions-window-markup-%1").arg(QString::fromLatin1(name).replace(' ', '-')))
                     .isNull());
        // Asked last, when both texts have been on screen and any image they name had its chance
        // to be requested.
        QVERIFY(!hostile.fetched());
    }

    void offlineShowsOnlyTheResponse()
    {
        _scenario->accountState()->signOutByUi();
        // Signs in again and waits for the connection even when a check fails, since the account
        // is shared with the other tests.
        const auto reconnect = qScopeGuard([this] {
            _scenario->accountState()->signIn();
            _scenario->waitConnected();
        });
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        QQuickItem *response = item(window, "fileActionsResponseButton");
        QTRY_VERIFY(response->isVisible());
        // The actions are still declared in the capabilities, so it is the offline state that
        // keeps their buttons away.
        QVERIFY(quickItems(window, QStringLiteral("fileActionButton")).isEmpty());
        const QString accountUrl = _scenario->fixture().account()->url().toString();
        QCOMPARE(item(window, "fileActionsResponseLabel")->property("text").toString(),
            QStringLiteral("Your account is offline %1.").arg(accountUrl));
        // The close button closes it.
        clickItem(item(window, "fileActionsCloseButton"));
        QTRY_VERIFY(quickWindows(QString::fromLatin1(windowName)).isEmpty());
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestFileActionsWindow)
#include "testfileactionswindow.moc"
