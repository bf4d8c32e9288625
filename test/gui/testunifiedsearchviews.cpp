// The unified search components as a person sees them, in a test window on the session's X
// display bound to a real search model against the test server: the field while searching,
// disabled rows, loading more, pooled trigger rows, one-line titles, and the view for a term
// without results.
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "quickwindows.h"
#include "screenshot.h"
#include "windowtest.h"

#include "faulttable.h"
#include "ocsunifiedsearchhandler.h"
#include "qmlmodule.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"
#include "tray/unifiedsearchresultslistmodel.h"

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;
using HVC::TestServer::OcsUnifiedSearchHandler;

namespace {

constexpr int replyTimeoutMs = 10000;

// The search area wired as the tray window wires it, with the field shown.
const char searchWindowQml[] = R"QML(
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import Style
import com.brevora.desktopclient
import "qrc:/qml/src/gui/tray"

Window {
    id: root

    required property var searchModel

    objectName: "searchTestWindow"
    width: Style.trayWindowWidth
    height: Style.trayWindowHeight
    color: palette.window
    visible: true

    UnifiedSearchInputContainer {
        id: field

        objectName: "unifiedSearchField"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: Style.trayHorizontalMargin
        height: Style.unifiedSearchInputContainerHeight
        text: root.searchModel.searchTerm
        readOnly: root.searchModel.currentFetchMoreInProgressProviderId !== ""
        isSearchInProgress: root.searchModel.isSearchInProgress
        onTextEdited: root.searchModel.searchTerm = text
        onClearText: root.searchModel.searchTerm = ""
    }

    Item {
        id: area

        anchors.top: field.bottom
        anchors.topMargin: Style.trayHorizontalMargin
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        ErrorBox {
            objectName: "unifiedSearchErrorBox"
            anchors.left: parent.left
            anchors.right: parent.right
            text: root.searchModel.errorString
            visible: root.searchModel.errorString !== "" && !results.visible && !root.searchModel.isSearchInProgress
                && root.searchModel.currentFetchMoreInProgressProviderId === ""
        }

        UnifiedSearchResultNothingFound {
            id: nothingFound

            objectName: "unifiedSearchNothingFound"
            anchors.left: parent.left
            anchors.right: parent.right
            text: root.searchModel.searchTerm
            visible: !root.searchModel.isSearchInProgress && !root.searchModel.waitingForSearchTermEditEnd
                && root.searchModel.searchTerm !== "" && list.count === 0 && root.searchModel.errorString === ""
        }

        Loader {
            objectName: "unifiedSearchSkeletonLoader"
            anchors.fill: parent
            active: !nothingFound.visible && !results.visible && root.searchModel.errorString === ""
                && root.searchModel.searchTerm !== ""
            sourceComponent: UnifiedSearchResultItemSkeletonContainer {
                anchors.fill: parent
                spacing: list.spacing
                animationRectangleWidth: root.width
            }
        }

        ScrollView {
            id: results

            anchors.fill: parent
            visible: list.count > 0
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: list

                objectName: "unifiedSearchResultsListView"
                model: root.searchModel
                spacing: 4
                clip: true
                keyNavigationEnabled: true
                reuseItems: true
                Accessible.name: qsTr("Unified search results list")

                delegate: UnifiedSearchResultListItem {
                    objectName: "unifiedSearchResultListItem"
                    width: list.width
                    isSearchInProgress: root.searchModel.isSearchInProgress
                    currentFetchMoreInProgressProviderId: root.searchModel.currentFetchMoreInProgressProviderId
                    fetchMoreTriggerClicked: root.searchModel.fetchMoreTriggerClicked
                    resultClicked: root.searchModel.resultClicked
                    ListView.onPooled: isPooled = true
                    ListView.onReused: isPooled = false
                }

                section.property: "providerName"
                section.criteria: ViewSection.FullString
                section.delegate: UnifiedSearchResultSectionItem {
                    width: list.width
                }
            }
        }
    }
}
)QML";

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
    std::unique_ptr<FolderScenario> _scenario;
    OcsUnifiedSearchHandler *_search = nullptr;
    std::unique_ptr<UnifiedSearchResultsListModel> _model;
    QTemporaryDir _qmlDir;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow *_window = nullptr;

    QQuickItem *item(const QString &name) { return namedItem(_window->contentItem(), name); }

    std::unique_ptr<UnifiedSearchResultsListModel> newModel()
    {
        auto model = std::make_unique<UnifiedSearchResultsListModel>(_scenario->accountState());
        model->setSearchTermEditingFinishedTimeout(std::chrono::milliseconds(50));
        return model;
    }

    // Sets the term and waits until every provider has answered.
    bool searchFor(const QString &term)
    {
        QSignalSpy started(_model.get(), &UnifiedSearchResultsListModel::isSearchInProgressChanged);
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
        _scenario = std::make_unique<FolderScenario>();
        auto handler = std::make_unique<OcsUnifiedSearchHandler>();
        _search = handler.get();
        _scenario->server().addHandler(std::move(handler));
        QVERIFY(_scenario->isValid() && _scenario->waitConnected());
        _model = newModel();

        registerQmlModule();
        QVERIFY(_qmlDir.isValid());
        QFile file(_qmlDir.filePath(QStringLiteral("SearchTestWindow.qml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(searchWindowQml);
        file.close();
        _engine = std::make_unique<QQmlApplicationEngine>();
        _engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
        _engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
        _engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        _engine->setInitialProperties(
            {{QStringLiteral("searchModel"), QVariant::fromValue<QObject *>(_model.get())}});
        _engine->load(QUrl::fromLocalFile(file.fileName()));
        QCOMPARE(_engine->rootObjects().size(), 1);
        _window = qobject_cast<QQuickWindow *>(_engine->rootObjects().first());
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    // Each test has a model of its own, which learns the providers that test serves.
    void init()
    {
        if (!_window)
            return;
        auto model = newModel();
        _window->setProperty("searchModel", QVariant::fromValue<QObject *>(model.get()));
        _model = std::move(model);
        // The rows of the last model's list go now, not when the event loop gets to them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void cleanup() { _scenario->server().faults().clear(); }

    void cleanupTestCase()
    {
        // The window and its scene graph go before the model and the account they show.
        _engine.reset();
        _model.reset();
        _scenario.reset();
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
        QTRY_VERIFY(QMetaObject::invokeMethod(item("unifiedSearchResultsListView"), "itemAtIndex",
                        Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, 0))
            && row);
        // The row's face may still be on its way.
        QQuickItem *text = nullptr;
        QTRY_VERIFY((text = namedItem(row, "unifiedSearchResultText")) != nullptr);
        QCOMPARE(namedItem(text, "lineLabel")->property("text").toString(), QStringLiteral("first second"));
        QCOMPARE(
            namedItem(text, "sublineLabel")->property("text").toString(), QStringLiteral("one two three"));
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
        _scenario->server().faults().add(
            Fault::onPath(OcsUnifiedSearchHandler::searchPathPattern("talk-message")).once().delay(1500));

        QQuickItem *field = item("unifiedSearchField");
        QVERIFY(field);
        click(field);
        for (const char c : QByteArray("report"))
            QTest::keyClick(_window, c);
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

        QTRY_VERIFY_WITH_TIMEOUT(!_model->isSearchInProgress(), replyTimeoutMs);
        QTRY_COMPARE(visibleRows(_window->contentItem()).size(), 4);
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
        QTRY_VERIFY(visibleRows(_window->contentItem()).isEmpty());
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
        QTRY_VERIFY([&] {
            for (QQuickItem *row : visibleRows(_window->contentItem())) {
                if (isTrigger(row))
                    return (filesTrigger = row) != nullptr;
            }
            return false;
        }());
        QCOMPARE(filesTrigger->property("isFetchMoreInProgress").toBool(), false);

        _scenario->server().faults().add(
            Fault::onPath(OcsUnifiedSearchHandler::searchPathPattern("files")).once().delay(1500));
        click(filesTrigger);
        QTRY_COMPARE(_model->currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QVERIFY(namedItem(filesTrigger, "unifiedSearchLoadMoreBusyIndicator")->isVisible());
        QVERIFY(!namedItem(filesTrigger, "unifiedSearchLoadMoreLabel")->isVisible());
        QVERIFY(item("unifiedSearchField")->property("readOnly").toBool());
        for (QQuickItem *row : visibleRows(_window->contentItem()))
            QVERIFY(!row->property("enabled").toBool());

        // The other provider's trigger, scrolled into view, keeps its label.
        QQuickItem *list = item("unifiedSearchResultsListView");
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QQuickItem *mailTrigger = nullptr;
        QTRY_VERIFY([&] {
            for (QQuickItem *row : namedItems(_window->contentItem(), "unifiedSearchResultListItem")) {
                if (isTrigger(row) && row->isVisible() && row != filesTrigger
                    && row->property("isFetchMoreInProgress").toBool() == false)
                    mailTrigger = row;
            }
            return mailTrigger != nullptr;
        }());
        QVERIFY(!namedItem(mailTrigger, "unifiedSearchLoadMoreBusyIndicator")->isVisible());
        QVERIFY(namedItem(mailTrigger, "unifiedSearchLoadMoreLabel")->isVisible());

        // Pooled, the loading trigger row hides its indicator.
        filesTrigger->setProperty("isPooled", true);
        QVERIFY(!namedItem(filesTrigger, "unifiedSearchLoadMoreBusyIndicator")->isVisible());
        filesTrigger->setProperty("isPooled", false);
        QVERIFY(namedItem(filesTrigger, "unifiedSearchLoadMoreBusyIndicator")->isVisible()
            || !filesTrigger->isVisible());

        QTRY_VERIFY_WITH_TIMEOUT(_model->currentFetchMoreInProgressProviderId().isEmpty(), replyTimeoutMs);
        QVERIFY(!item("unifiedSearchField")->property("readOnly").toBool());
    }

    // A term without results: "No results for" and the term, cut after two lines.
    void nothingFound()
    {
        _search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1)});
        _search->setEntries("files", {});
        const QString term = QStringLiteral("an unusually long term ").repeated(12).trimmed();
        QVERIFY(searchFor(term));
        QQuickItem *view = item("unifiedSearchNothingFound");
        QTRY_VERIFY(view->isVisible());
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
        QTRY_VERIFY(box->isVisible());
        QVERIFY(namedItem(box, "errorBoxMessage")
                    ->property("text")
                    .toString()
                    .startsWith("Search has failed for 'broken'"));
        QVERIFY(!item("unifiedSearchNothingFound")->isVisible());
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestUnifiedSearchViews)
#include "testunifiedsearchviews.moc"
