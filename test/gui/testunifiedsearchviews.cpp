// The unified search as a person sees it, in the tray window on the session's X display with
// its hidden field shown, bound to the current user's search model against the test server:
// the field while searching, disabled rows, loading more, pooled trigger rows, one-line
// titles, and the view for a term without results.
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "hostiletext.h"
#include "quickwindows.h"
#include "screenshot.h"
#include "statusnotifierhost.h"
#include "windowtest.h"

#include "faulttable.h"
#include "halvanegui.h"
#include "ocsunifiedsearchhandler.h"
#include "systray.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;
using HVC::TestServer::FaultGate;
using HVC::TestServer::OcsUnifiedSearchHandler;

namespace {

constexpr int replyTimeoutMs = 10000;

QList<QQuickItem *> namedItems(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    QList<QQuickItem *> queue{root};
    while (!queue.isEmpty()) {
        QQuickItem *item = queue.takeFirst();
        if (item->objectName() == name)
            found << item;
        queue.append(item->childItems());
    }
    return found;
}

QQuickItem *namedItem(QQuickItem *root, const QString &name)
{
    const QList<QQuickItem *> items = namedItems(root, name);
    for (QQuickItem *item : items) {
        if (item->isVisible())
            return item;
    }
    return items.value(0);
}

// The rows of the list in their order on screen; pooled delegates wait out of sight for reuse.
QList<QQuickItem *> visibleRows(QQuickItem *root)
{
    QList<QQuickItem *> rows;
    for (QQuickItem *row : namedItems(root, QStringLiteral("unifiedSearchResultListItem"))) {
        if (row->isVisible() && !row->property("isPooled").toBool())
            rows << row;
    }
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    return rows;
}

bool isTrigger(QQuickItem *row)
{
    return row->property("isFetchMoreTrigger").toBool();
}

void click(QQuickItem *item)
{
    TestSupport::clickItem(item);
}

QList<QJsonObject> entries(const QString &prefix, int count)
{
    QList<QJsonObject> list;
    for (int i = 1; i <= count; ++i)
        list << OcsUnifiedSearchHandler::entry(prefix + QString::number(i), QStringLiteral("in /Documents"),
            QStringLiteral("/apps/files/?dir=/Documents&scrollto=") + prefix + QString::number(i), {},
            QStringLiteral("icon-folder"));
    return list;
}

} // namespace

class TestUnifiedSearchViews : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<StatusNotifierHost> _host;
    std::unique_ptr<halvaneGui> _gui;
    std::unique_ptr<FolderScenario> _scenario;
    OcsUnifiedSearchHandler *_search = nullptr;
    UnifiedSearchResultsListModel *_model = nullptr;
    QQuickWindow *_window = nullptr;

    QQuickItem *item(const QString &name) { return namedItem(_window->contentItem(), name); }

    // The tray hides its search field; the tests show it as it would be shown.
    void showSearchField(bool shown)
    {
        QQuickItem *field = item(QStringLiteral("unifiedSearchInput"));
        field->setEnabled(shown);
        field->setHeight(shown ? 40 : 0);
        field->setVisible(shown);
    }

    // Sets the term and waits until every provider has answered.
    bool searchFor(const QString &term)
    {
        QSignalSpy started(_model, &UnifiedSearchResultsListModel::isSearchInProgressChanged);
        _model->setSearchTerm(term);
        if (!started.wait(replyTimeoutMs))
            return false;
        return QTest::qWaitFor(
            [this] { return !_model->waitingForSearchTermEditEnd() && !_model->isSearchInProgress(); },
            replyTimeoutMs);
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        _host = std::make_unique<StatusNotifierHost>();
        QVERIFY(_host->isRegistered());
        // An ordinary window: the pop-up hides as soon as another test's window on the shared
        // display takes the focus, and a hidden window lays out no rows.
        _registry->config().userSettings()->setValue(QStringLiteral("showMainDialogAsNormalWindow"), true);
        _gui = std::make_unique<halvaneGui>(nullptr);
        _gui->createTray();
        QVERIFY(!_host->waitForItem().isEmpty());
        _window = Systray::instance()->trayWindow();
        QVERIFY(_window);
    }

    // Each test has an account of its own, whose search model learns the providers that test
    // serves, and the tray window open on it.
    void init()
    {
        _scenario = std::make_unique<FolderScenario>();
        auto handler = std::make_unique<OcsUnifiedSearchHandler>();
        _search = handler.get();
        _scenario->server().addHandler(std::move(handler));
        QVERIFY(_scenario->isValid() && _scenario->waitConnected());
        UserModel::instance()->setCurrentUserId(
            UserModel::instance()->findUserIdForAccount(_scenario->accountState()));
        User *user = UserModel::instance()->currentUser();
        QVERIFY(user && user->accountState().data() == _scenario->accountState());
        _model = user->getUnifiedSearchResultsListModel();
        _model->setSearchTermEditingFinishedTimeout(std::chrono::milliseconds(50));
        Systray::instance()->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(_window, TestSupport::windowTimeoutMs));
        showSearchField(true);
    }

    void cleanup()
    {
        if (_model)
            _model->setSearchTerm(QString());
        showSearchField(false);
        Systray::instance()->hideWindow();
        _model = nullptr;
        _search = nullptr;
        _scenario.reset();
        _registry->reset();
    }

    void cleanupTestCase()
    {
        _gui.reset();
        _host.reset();
        _registry.reset();
    }

    void lineBreaksCollapsed()
    {
        _search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1)});
        _search->setEntries("files",
            {OcsUnifiedSearchHandler::entry(
                "first\r\n\nsecond", "one\n\n\rtwo\nthree", "/apps/files/", {}, "")});
        QVERIFY(searchFor("x"));
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(QMetaObject::invokeMethod(item("unifiedSearchResultsListView"),
                                     "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, 0))
                && row,
            replyTimeoutMs);
        // The row's face may still be on its way.
        QQuickItem *text = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (text = namedItem(row, "unifiedSearchResultText")) != nullptr, replyTimeoutMs);
        QCOMPARE(namedItem(text, "lineLabel")->property("text").toString(), QStringLiteral("first second"));
        QCOMPARE(
            namedItem(text, "sublineLabel")->property("text").toString(), QStringLiteral("one two three"));
    }

    // Results and their providers are named on the server: whatever markup a title, a subline or
    // a section holds shows as it is, nothing of it is fetched, and the window lives.
    void serverTextShowsAsItIs_data() { HostileTexts::addRows(); }
    void serverTextShowsAsItIs()
    {
        QFETCH(QByteArray, name);
        HostileTexts hostile(_scenario->server(), QStringLiteral("search-image.png"));
        QVERIFY(hostile.isValid());
        const QString text = hostile.text(name);
        QVERIFY(!text.isEmpty());
        _search->setProviders({OcsUnifiedSearchHandler::provider("files", text, 1)});
        _search->setEntries("files",
            {OcsUnifiedSearchHandler::entry(
                text + QStringLiteral(" title"), text + QStringLiteral(" subline"), "/apps/files/", {}, "")});
        QVERIFY(searchFor("x"));
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(QMetaObject::invokeMethod(item("unifiedSearchResultsListView"),
                                     "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, 0))
                && row && namedItem(row, "unifiedSearchResultText"),
            replyTimeoutMs);
        QCOMPARE(plainTextProblem(row, text + QStringLiteral(" title")), QString());
        QCOMPARE(plainTextProblem(row, text + QStringLiteral(" subline")), QString());
        QCOMPARE(plainTextProblem(_window, text), QString());
        QVERIFY(!Screenshot::save(_window,
            QStringLiteral("unified-search-markup-%1").arg(QString::fromLatin1(name).replace(' ', '-')))
                     .isNull());
        QVERIFY(!hostile.fetched());
    }

    // Typing in the field searches; while a provider still answers, the field turns busy and
    // the rows that came are disabled and show no hover.
    void busyFieldAndDisabledRows()
    {
        _search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1),
            OcsUnifiedSearchHandler::provider("talk-message", "Messages", 2)});
        _search->setEntries("files", entries("report-", 3));
        _search->setEntries("talk-message",
            {OcsUnifiedSearchHandler::entry(
                "Ann", "Is the report ready?", "https://chat.example/1", {}, "icon-talk")});
        // The second provider answers only once the busy state was seen: every search of it, as
        // a slow typist's first letters may already have asked for one.
        const auto gate = std::make_shared<FaultGate>();
        _scenario->server().faults().add(
            Fault::onPath(OcsUnifiedSearchHandler::searchPathPattern("talk-message")).heldBy(gate));

        QQuickItem *field = item("unifiedSearchInput");
        QVERIFY(field);
        QVERIFY(TestSupport::focusForTyping(field, TestSupport::windowTimeoutMs));
        QVERIFY(TestSupport::keyClicksInto(field, "report", TestSupport::windowTimeoutMs));
        QTRY_COMPARE(_model->searchTerm(), QStringLiteral("report"));
        QTRY_COMPARE_WITH_TIMEOUT(visibleRows(_window->contentItem()).size(), 3, replyTimeoutMs);
        QVERIFY(_model->isSearchInProgress());
        QVERIFY(item("unifiedSearchBusyIndicator")->isVisible());
        QVERIFY(!item("unifiedSearchSearchIcon")->isVisible());
        QVERIFY(item("unifiedSearchClearIcon")->isVisible());
        for (QQuickItem *row : visibleRows(_window->contentItem())) {
            QVERIFY(!row->property("enabled").toBool());
            QVERIFY(!row->property("hoverEnabled").toBool());
        }

        gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(!_model->isSearchInProgress(), replyTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(visibleRows(_window->contentItem()).size(), 4, replyTimeoutMs);
        QVERIFY(!item("unifiedSearchBusyIndicator")->isVisible());
        QVERIFY(item("unifiedSearchSearchIcon")->isVisible());
        for (QQuickItem *row : visibleRows(_window->contentItem()))
            QVERIFY(row->property("enabled").toBool());
        QTest::mouseMove(
            _window, visibleRows(_window->contentItem()).first()->mapToScene(QPointF(40, 20)).toPoint());
        Screenshot::save(_window, QStringLiteral("search-results"));

        // The clear icon empties the term.
        click(item("unifiedSearchClearIcon"));
        QTRY_VERIFY(_model->searchTerm().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(visibleRows(_window->contentItem()).isEmpty(), replyTimeoutMs);
    }

    // While one provider loads its next page only its trigger row turns busy; every row is
    // disabled and the field read-only. A pooled trigger row shows no indicator.
    void oneProviderLoadsMore()
    {
        _search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1),
            OcsUnifiedSearchHandler::provider("mail", "Mail", 2)});
        _search->setEntries("files", entries("f", 8));
        _search->setEntries("mail", entries("m", 8));
        QVERIFY(searchFor("f"));
        // Files come first: the first trigger row on screen is theirs.
        QQuickItem *filesTrigger = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QQuickItem *row : visibleRows(_window->contentItem())) {
                    if (isTrigger(row))
                        return (filesTrigger = row) != nullptr;
                }
                return false;
            }(),
            replyTimeoutMs);
        QCOMPARE(filesTrigger->property("isFetchMoreInProgress").toBool(), false);

        // The next page comes only once the loading state was seen.
        const auto gate = std::make_shared<FaultGate>();
        _scenario->server().faults().add(
            Fault::onPath(OcsUnifiedSearchHandler::searchPathPattern("files")).once().heldBy(gate));
        click(filesTrigger);
        QTRY_COMPARE(_model->currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QVERIFY(namedItem(filesTrigger, "unifiedSearchLoadMoreBusyIndicator")->isVisible());
        QVERIFY(!namedItem(filesTrigger, "unifiedSearchLoadMoreLabel")->isVisible());
        QVERIFY(item("unifiedSearchInput")->property("readOnly").toBool());
        for (QQuickItem *row : visibleRows(_window->contentItem()))
            QVERIFY(!row->property("enabled").toBool());

        // The other provider's trigger, scrolled into view, keeps its label.
        QQuickItem *list = item("unifiedSearchResultsListView");
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QQuickItem *mailTrigger = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QQuickItem *row : namedItems(_window->contentItem(), "unifiedSearchResultListItem")) {
                    if (isTrigger(row) && row->isVisible() && row != filesTrigger
                        && row->property("isFetchMoreInProgress").toBool() == false)
                        mailTrigger = row;
                }
                return mailTrigger != nullptr;
            }(),
            replyTimeoutMs);
        QVERIFY(!namedItem(mailTrigger, "unifiedSearchLoadMoreBusyIndicator")->isVisible());
        QVERIFY(namedItem(mailTrigger, "unifiedSearchLoadMoreLabel")->isVisible());

        // Pooled, the loading trigger row hides its indicator.
        filesTrigger->setProperty("isPooled", true);
        QVERIFY(!namedItem(filesTrigger, "unifiedSearchLoadMoreBusyIndicator")->isVisible());
        filesTrigger->setProperty("isPooled", false);
        QVERIFY(namedItem(filesTrigger, "unifiedSearchLoadMoreBusyIndicator")->isVisible()
            || !filesTrigger->isVisible());

        gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(_model->currentFetchMoreInProgressProviderId().isEmpty(), replyTimeoutMs);
        QVERIFY(!item("unifiedSearchInput")->property("readOnly").toBool());
    }

    // A term without results: "No results for" and the term, cut after two lines.
    void nothingFound()
    {
        _search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1)});
        _search->setEntries("files", {});
        const QString term = QStringLiteral("an unusually long term ").repeated(12).trimmed();
        QVERIFY(searchFor(term));
        QQuickItem *view = item("unifiedSearchNothingFound");
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), replyTimeoutMs);
        QVERIFY(!item("unifiedSearchSkeletonLoader")->property("active").toBool());
        QCOMPARE(namedItem(view, "unifiedSearchNothingFoundLabel")->property("text").toString(),
            QStringLiteral("No results for"));
        QQuickItem *termLabel = namedItem(view, "unifiedSearchNothingFoundTerm");
        QCOMPARE(termLabel->property("text").toString(), term);
        QCOMPARE(termLabel->property("lineCount").toInt(), 2);
        QVERIFY(termLabel->property("truncated").toBool());
    }

    // A failed search shows its error where the results would be.
    void failedSearchShowsErrorBox()
    {
        _search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1)});
        _search->setFailure("files", 503);
        QVERIFY(searchFor("broken"));
        _search->setFailure("files", 0);
        QQuickItem *box = item("unifiedSearchErrorBox");
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), replyTimeoutMs);
        QVERIFY(namedItem(box, "errorBoxMessage")
                    ->property("text")
                    .toString()
                    .startsWith("Search has failed for 'broken'"));
        QVERIFY(!item("unifiedSearchNothingFound")->isVisible());
    }
};

TOLVARY_OWN_DISPLAY_WINDOW_TEST_MAIN(TestUnifiedSearchViews, Bare)
#include "testunifiedsearchviews.moc"
