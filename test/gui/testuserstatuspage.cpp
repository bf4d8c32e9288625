// The user-status page and its emoji picker as a person uses them, on the session's X display,
// for an account whose server runs the user-status app: which view comes first, what each button
// sends and when the page closes, the buttons the server allows, the fallback emoji, errors, and
// choosing an emoji.
#include "capabilitiesbuilder.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "hostiletext.h"
#include "quickwindows.h"
#include "screenshot.h"
#include "windowtest.h"

#include "faulttable.h"
#include "ocsuserstatushandler.h"
#include "qmlmodule.h"
#include "tray/svgimageprovider.h"
#include "tray/usermodel.h"

#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;
using HVC::TestServer::OcsUserStatusHandler;

namespace {

constexpr int replyTimeoutMs = 10000;
const QString statusRequests = QStringLiteral("^/ocs/v2.php/apps/user_status/api/v1/user_status/");

// The page as the tray window's drawer holds it: the page goes when it reports finished.
const char pageWindowQml[] = R"QML(
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import Style
import "qrc:/qml/src/gui/tray"

Window {
    id: root

    required property int userIndex
    required property string mode
    property int finishedCount: 0

    objectName: "userStatusTestWindow"
    width: Style.trayWindowWidth
    height: Style.trayWindowHeight - Style.trayDrawerMargin
    color: palette.window
    visible: true

    Loader {
        id: loader

        objectName: "userStatusPageLoader"
        anchors.fill: parent
        sourceComponent: UserStatusSelectorPage {
            objectName: "userStatusPage"
            userIndex: root.userIndex
            mode: root.mode
            onFinished: {
                root.finishedCount += 1;
                loader.active = false;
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

void click(QQuickItem *item)
{
    TestSupport::clickItem(item);
}

bool clickable(QQuickItem *item)
{
    return item && item->isVisible() && item->isEnabled() && item->width() > 0 && item->height() > 0;
}

} // namespace

class TestUserStatusPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    QTemporaryDir _dir;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    std::unique_ptr<QQmlComponent> _component;

    std::unique_ptr<FolderScenario> _scenario;
    OcsUserStatusHandler *_statuses = nullptr;
    std::unique_ptr<QQuickWindow> _window;

    // The account on a server that announces the user-status app, with the status given.
    bool setUpAccount(const QJsonObject &status, bool supportsBusy = true)
    {
        _scenario = std::make_unique<FolderScenario>();
        auto handler = std::make_unique<OcsUserStatusHandler>();
        _statuses = handler.get();
        _scenario->server().addHandler(std::move(handler));
        _scenario->server().mergeCapabilities(OcsUserStatusHandler::capabilities(true, supportsBusy));
        _statuses->setStatus(QStringLiteral("alice"), status);
        _statuses->setPredefinedStatuses(QJsonArray{QJsonObject{{"id", "meeting"}, {"icon", "📅"},
            {"message", "In a meeting"}, {"clearAt", QJsonObject{{"type", "period"}, {"time", 3600}}}}});
        if (!_scenario->isValid() || !_scenario->waitConnected())
            return false;
        _scenario->accountState()->account()->setCapabilities(
            CapabilitiesBuilder(_scenario->server().capabilities()).map());
        return _scenario->accountState()->account()->userStatusConnector() != nullptr;
    }

    // Opens the page for the account in the mode, once it shows what the server has.
    bool openPage(const QString &mode)
    {
        const int index = UserModel::instance()->findUserIdForAccount(_scenario->accountState());
        _window.reset(qobject_cast<QQuickWindow *>(_component->createWithInitialProperties(
            {{QStringLiteral("userIndex"), index}, {QStringLiteral("mode"), mode}})));
        if (!_window || !QTest::qWaitForWindowExposed(_window.get(), TestSupport::windowTimeoutMs))
            return false;
        QObject *model = page() ? page()->property("model").value<QObject *>() : nullptr;
        return model
            && QTest::qWaitFor([model] { return model->property("predefinedStatuses").toList().size() == 1; },
                replyTimeoutMs);
    }

    QQuickItem *page() { return namedItem(_window->contentItem(), QStringLiteral("userStatusPage")); }
    QQuickItem *item(const QString &name) { return namedItem(_window->contentItem(), name); }
    QObject *model() { return page()->property("model").value<QObject *>(); }
    int finishedCount() { return _window->property("finishedCount").toInt(); }
    int statusWrites()
    {
        return _scenario->server().journal().count("PUT", statusRequests)
            + _scenario->server().journal().count("DELETE", statusRequests);
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        // The picker's history starts empty, in a settings store of this run.
        QCoreApplication::setOrganizationName(QStringLiteral("tolvary-test"));
        QCoreApplication::setApplicationName(QStringLiteral("testuserstatuspage"));
        QSettings().remove(QStringLiteral("Editor"));

        registerQmlModule();
        QVERIFY(_dir.isValid());
        QFile file(_dir.filePath(QStringLiteral("UserStatusTestWindow.qml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pageWindowQml);
        file.close();
        _engine = std::make_unique<QQmlApplicationEngine>();
        _engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
        _engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
        _component = std::make_unique<QQmlComponent>(_engine.get(), QUrl::fromLocalFile(file.fileName()));
        QVERIFY2(_component->isReady(), qPrintable(_component->errorString()));
    }

    void cleanup()
    {
        _window.reset();
        _scenario.reset();
        _registry->reset();
    }

    void cleanupTestCase()
    {
        _component.reset();
        _engine.reset();
        QSettings().remove(QStringLiteral("Editor"));
        _registry.reset();
    }

    // Opened for the message, the message view comes first; Cancel closes it and sends nothing.
    void messageModeAndCancel()
    {
        QVERIFY(setUpAccount({{"status", "online"}, {"message", "Working from home"}, {"icon", "🏠"}}));
        QVERIFY(openPage(QStringLiteral("statusMessage")));
        QVERIFY(item("userStatusMessageView")->isVisible());
        QVERIFY(!item("userStatusSetStatusView")->isVisible());
        QTRY_COMPARE(item("userStatusMessageTextField")->property("text").toString(),
            QStringLiteral("Working from home"));
        QCOMPARE(item("emojiButtonText")->property("text").toString(), QStringLiteral("🏠"));
        QCOMPARE(item("emojiButtonText")->property("opacity").toReal(), 1.0);
        QVERIFY(item("predefinedStatus_meeting")->isVisible());
        Screenshot::save(_window.get(), QStringLiteral("user-status-message"));

        _scenario->server().journal().clear();
        click(item("userStatusCancelButton"));
        QTRY_COMPARE(finishedCount(), 1);
        QTest::qWait(300);
        QCOMPARE(statusWrites(), 0);
    }

    // The status message, its emoji and the predefined messages are the server's: whatever
    // markup they hold shows as it is, nothing of it is fetched, and the page lives.
    void serverTextShowsAsItIs_data() { HostileTexts::addRows(); }
    void serverTextShowsAsItIs()
    {
        QFETCH(QByteArray, name);
        QVERIFY(setUpAccount({{"status", "online"}}));
        HostileTexts hostile(_scenario->server(), QStringLiteral("status-image.png"));
        QVERIFY(hostile.isValid());
        const QString text = hostile.text(name);
        QVERIFY(!text.isEmpty());
        _statuses->setStatus(
            QStringLiteral("alice"), {{"status", "online"}, {"message", text}, {"icon", text}});
        _statuses->setPredefinedStatuses(QJsonArray{QJsonObject{{"id", "hostile"}, {"icon", text},
            {"message", text}, {"clearAt", QJsonObject{{"type", "period"}, {"time", 3600}}}}});
        QVERIFY(openPage(QStringLiteral("statusMessage")));
        QTRY_COMPARE_WITH_TIMEOUT(model()->property("userStatusMessage").toString(), text, replyTimeoutMs);
        QTRY_COMPARE(model()->property("userStatusEmoji").toString(), text);
        QCOMPARE(plainTextProblem(item("predefinedStatus_hostile"), text), QString());
        QCOMPARE(plainTextProblem(item("emojiButton"), text), QString());
        QCOMPARE(plainTextProblem(item("userStatusMessageTextField"), text), QString());
        QCOMPARE(plainTextProblem(_window.get(), text), QString());
        QVERIFY(!Screenshot::save(_window.get(),
            QStringLiteral("user-status-markup-%1").arg(QString::fromLatin1(name).replace(' ', '-')))
                     .isNull());
        QVERIFY(!hostile.fetched());
    }

    // A predefined message too long for its row is cut with an ellipsis inside the row, and the
    // time it clears at stays whole beside it; a short one shows whole.
    void predefinedMessageFitsItsRow_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("elided");
        QTest::newRow("short") << QStringLiteral("In a meeting") << false;
        QTest::newRow("longer than the row")
            << QStringLiteral("Presenting the quarterly figures to the whole department in the large "
                              "conference room on the third floor")
            << true;
    }
    void predefinedMessageFitsItsRow()
    {
        QFETCH(QString, message);
        QFETCH(bool, elided);
        QVERIFY(setUpAccount({{"status", "online"}}));
        _statuses->setPredefinedStatuses(QJsonArray{QJsonObject{{"id", "long"}, {"icon", "📊"},
            {"message", message}, {"clearAt", QJsonObject{{"type", "period"}, {"time", 3600}}}}});
        QVERIFY(openPage(QStringLiteral("statusMessage")));
        QQuickItem *row = item("predefinedStatus_long");
        QVERIFY(row && row->isVisible());
        QQuickItem *text = namedItem(row, "predefinedStatusText");
        QQuickItem *clearAt = namedItem(row, "predefinedStatusClearAt");
        QVERIFY(text && clearAt);
        QTRY_COMPARE(clearAt->property("text").toString(), QStringLiteral("1 hour"));
        QCOMPARE(text->property("text").toString(), message);

        // Inside the row's padding, in the row's own coordinates.
        const qreal right = row->width() - row->property("rightPadding").toReal();
        const auto inRow = [row](QQuickItem *label) {
            return label->mapRectToItem(row, QRectF(0, 0, label->width(), label->height()));
        };
        QCOMPARE(text->property("truncated").toBool(), elided);
        QVERIFY2(inRow(text).right() <= inRow(clearAt).left(),
            qPrintable(QStringLiteral("message ends at %1, time starts at %2")
                           .arg(inRow(text).right())
                           .arg(inRow(clearAt).left())));
        QVERIFY(!clearAt->property("truncated").toBool());
        QVERIFY(clearAt->width() >= clearAt->property("implicitWidth").toReal());
        QVERIFY2(inRow(clearAt).right() <= right + 0.5,
            qPrintable(QStringLiteral("time ends at %1 of %2").arg(inRow(clearAt).right()).arg(right)));

        QTest::mouseMove(_window.get(), QPoint(1, 1));
        const QImage shot = Screenshot::save(_window.get(),
            elided ? QStringLiteral("user-status-long-predefined-message")
                   : QStringLiteral("user-status-short-predefined-message"));
        QVERIFY(!shot.isNull());
        QVERIFY(Screenshot::inkPixels(shot, clearAt) > 0);
    }

    // The status already set closes the page without a request; another one is sent at once
    // and the page closes only when the server has confirmed it.
    void choosingTheOnlineStatus()
    {
        QVERIFY(setUpAccount({{"status", "online"}}));
        QVERIFY(openPage(QStringLiteral("setStatus")));
        QVERIFY(item("userStatusSetStatusView")->isVisible());
        QTRY_VERIFY(item("userStatusButton_online")->property("checked").toBool());
        QVERIFY(clickable(item("userStatusButton_busy")));
        // The current status is marked where it can be seen, in the brand's colour, the others not:
        // the middle of each button's left edge, away from the pointer.
        QTest::mouseMove(_window.get(), QPoint(1, 1));
        const QImage shot = Screenshot::save(_window.get(), QStringLiteral("user-status"));
        QVERIFY(!shot.isNull());
        const QColor ground = Screenshot::backgroundColor(shot, shot.rect());
        const auto edge = [&](const char *name) {
            const QRect place = Screenshot::area(shot, item(QString::fromLatin1(name)));
            return QColor(shot.pixel(place.left(), place.center().y()));
        };
        QVERIFY2(Screenshot::contrastRatio(edge("userStatusButton_online"), ground) >= 3,
            qPrintable(edge("userStatusButton_online").name() + QStringLiteral(" on ") + ground.name()));
        for (const char *other : {"userStatusButton_away", "userStatusButton_busy", "userStatusButton_dnd"})
            QVERIFY2(Screenshot::contrastRatio(edge(other), ground) < 1.5, other);

        _scenario->server().journal().clear();
        click(item("userStatusButton_online"));
        QTRY_COMPARE(finishedCount(), 1);
        QTest::qWait(300);
        QCOMPARE(statusWrites(), 0);

        QVERIFY(openPage(QStringLiteral("setStatus")));
        // Held back, state and message alike, so the page is seen waiting for the server.
        _scenario->server().faults().add(Fault::onPath(statusRequests).method("PUT").times(2).delay(1500));
        click(item("userStatusButton_away"));
        QTRY_COMPARE(_scenario->server().journal().count("PUT", statusRequests + "status$"), 1);
        QTest::qWait(500);
        QCOMPARE(finishedCount(), 0);
        QVERIFY(page()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount(), 1, replyTimeoutMs);
        QCOMPARE(_statuses->status("alice").value("status").toString(), QStringLiteral("away"));
        const QByteArray body =
            _scenario->server().journal().matching("PUT", statusRequests + "status$").first().body;
        QCOMPARE(
            QJsonDocument::fromJson(body).object().value("statusType").toString(), QStringLiteral("away"));
    }

    // Busy only where the server supports it; offline shows as invisible.
    void buttonsTheServerAllows()
    {
        QVERIFY(setUpAccount({{"status", "offline"}}, false));
        QVERIFY(openPage(QStringLiteral("setStatus")));
        QTRY_VERIFY(item("userStatusButton_invisible")->property("checked").toBool());
        QVERIFY(!item("userStatusButton_busy")->isVisible());
        QVERIFY(item("userStatusButton_dnd")->isVisible());
        QVERIFY(!item("userStatusButton_online")->property("checked").toBool());
    }

    // With no emoji chosen, the button shows the fallback dimmed; the picker starts on the
    // empty history, and a chosen emoji takes the button and closes the popup.
    void emojiPicker()
    {
        QVERIFY(setUpAccount({{"status", "online"}, {"message", "Hello"}}));
        QVERIFY(openPage(QStringLiteral("statusMessage")));
        QQuickItem *emojiText = item("emojiButtonText");
        QCOMPARE(emojiText->property("text").toString(), QStringLiteral("😀"));
        QCOMPARE(emojiText->property("opacity").toReal(), 0.7);

        click(item("emojiButton"));
        QObject *popup = nullptr;
        QTRY_VERIFY((popup = _window->findChild<QObject *>(QStringLiteral("emojiPopup")))
            && popup->property("opened").toBool());
        // The picker is the popup's content, shown in the window's overlay.
        QQuickItem *overlay = popup->property("contentItem").value<QQuickItem *>();
        QVERIFY(overlay);
        QTRY_VERIFY(
            namedItem(overlay, "noRecentEmojis") && namedItem(overlay, "noRecentEmojis")->isVisible());

        QQuickItem *people = nullptr;
        QTRY_VERIFY(clickable(people = namedItem(overlay, "emojiCategory_people")));
        click(people);
        QQuickItem *cell = nullptr;
        QTRY_VERIFY((cell = namedItem(overlay, "emojiCell")) && clickable(cell));
        QVERIFY(!namedItem(overlay, "noRecentEmojis")->isVisible());

        // The highlight and the line under the tabs go to the tab clicked, away from the history.
        QQuickItem *categories = namedItem(overlay, "emojiCategories");
        QCOMPARE(categories->property("currentItem").value<QQuickItem *>(), people);
        QTest::mouseMove(_window.get(), QPoint(1, 1));
        QVERIFY(!_window->grabWindow().isNull());
        const QImage shot = _window->grabWindow();
        const QColor highlight = QGuiApplication::palette().color(QPalette::Highlight);
        QCOMPARE(Screenshot::backgroundColor(shot, Screenshot::area(shot, people)), highlight);
        QQuickItem *history = namedItem(overlay, "emojiCategory_history");
        QVERIFY(history);
        QVERIFY(Screenshot::backgroundColor(shot, Screenshot::area(shot, history)) != highlight);
        // Each face of the grid in colour: none in black outline from the default font. Areas of
        // colour count, not the coloured fringes of smoothed outlines.
        const auto coloured = [&](int x, int y) {
            const QColor pixel(shot.pixel(x, y));
            return pixel.hsvSaturation() > 100 && qAbs(pixel.hue() - highlight.hue()) > 30;
        };
        QQuickItem *grid = namedItem(overlay, "emojiGrid");
        const QRectF gridArea = grid->mapRectToScene(QRectF(0, 0, grid->width(), grid->height()));
        int cellsSeen = 0;
        for (QQuickItem *each : namedItems(overlay, "emojiCell")) {
            const QRectF place = each->mapRectToScene(QRectF(0, 0, each->width(), each->height()));
            if (!each->isVisible() || !gridArea.contains(place))
                continue;
            const QRect area = Screenshot::area(shot, each).adjusted(1, 1, -1, -1);
            int filled = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    filled += coloured(x, y) && coloured(x - 1, y) && coloured(x + 1, y) && coloured(x, y - 1)
                            && coloured(x, y + 1)
                        ? 1
                        : 0;
                }
            }
            QVERIFY2(filled > 40,
                qPrintable(
                    QStringLiteral("%1: %2 pixels in colour")
                        .arg(each->property("contentItem").value<QQuickItem *>()->property("text").toString())
                        .arg(filled)));
            ++cellsSeen;
        }
        QVERIFY(cellsSeen >= 9);
        QTest::mouseMove(
            _window.get(), cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2)).toPoint());
        Screenshot::save(_window.get(), QStringLiteral("emoji-picker"));
        click(cell);
        QTRY_VERIFY(!popup->property("opened").toBool());
        QCOMPARE(emojiText->property("text").toString(), QStringLiteral("😀"));
        QCOMPARE(emojiText->property("opacity").toReal(), 1.0);
        QCOMPARE(model()->property("userStatusEmoji").toString(), QStringLiteral("😀"));

        // Nothing is sent until Apply, which sends the message with its emoji.
        QCOMPARE(statusWrites(), 0);
        click(item("userStatusApplyButton"));
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount(), 1, replyTimeoutMs);
        QTRY_COMPARE(_statuses->status("alice").value("icon").toString(), QStringLiteral("😀"));
    }

    // A failed Apply keeps the page open with the error; the next try removes it before it sends.
    void failedApplyShowsError()
    {
        QVERIFY(setUpAccount({{"status", "online"}, {"message", "Hello"}}));
        QVERIFY(openPage(QStringLiteral("statusMessage")));
        QQuickItem *box = item("userStatusErrorBox");
        QVERIFY(!box->isVisible());
        _scenario->server().faults().add(Fault::onPath(statusRequests + "message/custom$").once().reply(500));
        click(item("userStatusApplyButton"));
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), replyTimeoutMs);
        QCOMPARE(namedItem(box, "errorBoxMessage")->property("text").toString(),
            QStringLiteral("Error: Could not set status. Make sure you are connected to the server."));
        QCOMPARE(finishedCount(), 0);

        // Held back, so the panel is seen gone while the second try is on its way.
        _scenario->server().faults().add(
            Fault::onPath(statusRequests + "message/custom$").once().delay(1000));
        click(item("userStatusApplyButton"));
        QVERIFY(!box->isVisible());
        QCOMPARE(finishedCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount(), 1, replyTimeoutMs);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestUserStatusPage)
#include "testuserstatuspage.moc"
