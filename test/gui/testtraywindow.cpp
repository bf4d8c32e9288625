// The tray window as a person uses it, on the session's X display: the pop-up and the ordinary
// window, the sync-error banner, the drawers, the assistant panel, the header's menus, the
// activity feed with its buttons and chat replies, and the sync status row with its buttons.
#include "accountmanager.h"
#include "capabilitiesbuilder.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "groupfoldershandler.h"
#include "halvanegui.h"
#include "hostiletext.h"
#include "labeltext.h"
#include "ocsaccountapps.h"
#include "ocsassistanthandler.h"
#include "ocsuserstatushandler.h"
#include "peakmemory.h"
#include "progressdispatcher.h"
#include "pushserver.h"
#include "screenshot.h"
#include "statusnotifierhost.h"
#include "testcredentials.h"
#include "trayscenario.h"
#include "systray.h"
#include "tray/activitylistmodel.h"
#include "trayclock.h"
#include "tray/imageprovider.h"
#include "tray/rowtext.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"
#include "tray/user.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"
#include "urlcapture.h"
#include "userlockhandler.h"
#include "syncedfile.h"
#include "utility.h"
#include "windowtest.h"

#include <QApplication>
#include <QScopeGuard>
#include <QJsonArray>
#include <QLabel>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QDeadlineTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QCursor>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUrlQuery>

#include <functional>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

// Items of the window by object name, also those inside pop-ups, menus and instantiated rows,
// which hang below their pop-up's item rather than their QML parent. Rows of a list that are
// gone may linger until deleted: an item that is shown wins over a hidden one of that name.
QObject *findNamed(QObject *root, const QString &name)
{
    QList<QObject *> queue{root};
    QSet<QObject *> seen;
    QObject *hidden = nullptr;
    while (!queue.isEmpty()) {
        QObject *object = queue.takeFirst();
        if (!object || seen.contains(object))
            continue;
        seen.insert(object);
        if (object->objectName() == name) {
            auto *item = qobject_cast<QQuickItem *>(object);
            if (!item || item->isVisible())
                return object;
            if (!hidden)
                hidden = object;
        }
        queue.append(object->children());
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            for (QQuickItem *child : item->childItems())
                queue.append(child);
        }
        if (auto *window = qobject_cast<QQuickWindow *>(object))
            queue.append(window->contentItem());
        for (const char *property : {"popupItem", "contentItem"}) {
            const QVariant value = object->property(property);
            if (value.isValid())
                queue.append(value.value<QObject *>());
        }
    }
    return hidden;
}

QQuickItem *itemNamed(QObject *root, const QString &name)
{
    return qobject_cast<QQuickItem *>(findNamed(root, name));
}

// Shown, enabled and inside the window: what a person could click.
bool clickable(QQuickItem *item)
{
    return item && item->isVisible() && item->isEnabled() && item->width() > 0 && item->height() > 0;
}

void click(QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
}

void hover(QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseMove(item->window(), centre.toPoint());
}

// The feed's row at a place of the sorted list, as the list shows it now.
QQuickItem *rowAt(QQuickWindow *window, int index)
{
    QQuickItem *list = itemNamed(window, QStringLiteral("activityListView"));
    QQuickItem *row = nullptr;
    if (list)
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, index));
    return row;
}

// The text item below root that draws the text.
QQuickItem *textIn(QQuickItem *root, const QString &text)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->isVisible() && child->inherits("QQuickText") && child->property("text").toString() == text)
            return child;
        if (QQuickItem *found = textIn(child, text))
            return found;
    }
    return nullptr;
}

// With the pointer on the entry, it is highlighted and each of its texts reads on it at 4.5:1.
bool readableWhenHovered(QQuickItem *entry, const QList<QQuickItem *> &texts)
{
    if (!hoverUntil(
            entry, [entry] { return entry->property("highlighted").toBool(); }, 5000))
        return false;
    const QImage shot = entry->window()->grabWindow();
    bool readable = true;
    for (QQuickItem *text : texts) {
        if (!text) {
            qWarning("readableWhenHovered: a text of %s is missing", qPrintable(entry->objectName()));
            return false;
        }
        const QRect area = Screenshot::area(shot, text);
        if (Screenshot::inkContrast(shot, area) < 4.5) {
            qWarning("%s: %s on %s", qPrintable(text->property("text").toString()),
                qPrintable(Screenshot::inkColor(shot, area).name()),
                qPrintable(Screenshot::backgroundColor(shot, area).name()));
            readable = false;
        }
    }
    return readable;
}

QQuickWindow *topLevelNamed(const QString &name)
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == name && window->isVisible())
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

QString textOf(QObject *root, const QString &name)
{
    QObject *object = findNamed(root, name);
    return object ? object->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

Activity notification(qint64 id, const QString &subject, const QDateTime &when, const QString &link = {})
{
    Activity activity;
    activity.type = Activity::NotificationType;
    activity.id = id;
    activity.subject = subject;
    activity.dateTime = when;
    activity.link = QUrl(link);
    return activity;
}

// A row of the model's own account, as the server's notifications come.
void addRow(ActivityListModel *model, Activity activity)
{
    activity.accountName = model->accountState()->account()->displayName();
    model->addNotificationToActivityList(activity);
}

// A chat message the user may answer from the feed.
Activity chatMessage(qint64 id, const QString &accountName)
{
    Activity activity = notification(id, QStringLiteral("Ann wrote"), QDateTime::currentDateTimeUtc());
    activity.accountName = accountName;
    activity.objectType = QStringLiteral("chat");
    activity.message = QStringLiteral("Lunch?");
    activity.talkNotificationData.conversationToken = QStringLiteral("tok1");
    activity.talkNotificationData.messageId = QStringLiteral("m7");
    ActivityLink web;
    web.label = QStringLiteral("View chat");
    web.link = QStringLiteral("https://chat.example/tok1");
    web.verb = "WEB";
    ActivityLink reply;
    reply.label = QStringLiteral("Reply");
    reply.verb = "REPLY";
    ActivityLink dismiss;
    dismiss.label = QStringLiteral("Mark read");
    dismiss.link = QStringLiteral("https://chat.example/read/m7");
    dismiss.verb = "POST";
    activity.links = {web, reply, dismiss};
    return activity;
}

} // namespace

class TestTrayWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(_registry.isValid());
        QVERIFY(_host.isRegistered());
        _gui = std::make_unique<halvaneGui>(nullptr);
        _gui->createTray();
        QVERIFY(!_host.waitForItem().isEmpty());
        _window = Systray::instance()->trayWindow();
        QVERIFY(_window);
        QVERIFY(!Systray::instance()->useNormalWindow());
    }

    void cleanup()
    {
        Systray::instance()->hideWindow();
        _registry.reset();
    }

    void cleanupTestCase() { _gui.reset(); }

    // With the panel at the bottom the window opens above the tray icon, clear of the panel; on
    // this display nothing composites windows, so its corners are square, not black.
    void bottomPanel()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect full = screen->geometry();
        const QRect icon(
            QPoint(full.right() - 220, full.bottom() - 24), QPoint(full.right() - 199, full.bottom()));
        Systray::instance()->setPlacementGeometryForTesting(
            {full, QRect(full.topLeft(), QPoint(full.right(), full.bottom() - 25)), icon});
        // The pointer goes back: the other tests' windows open where it is.
        const auto restore = qScopeGuard([screen, pointer = QCursor::pos(screen)] {
            Systray::instance()->setPlacementGeometryForTesting({});
            QCursor::setPos(screen, pointer);
        });
        QCursor::setPos(screen, icon.center());
        // Placed as it opens: open already, it would stay where it is.
        Systray::instance()->hideWindow();
        QVERIFY(open());
        const QPoint expected =
            Systray::instance()->computeWindowPosition(_window->width(), _window->height());
        QTRY_COMPARE(_window->position(), expected);
        QCOMPARE(_window->geometry().bottom(), icon.top() - 5);
        QVERIFY(_window->geometry().left() < icon.center().x()
            && _window->geometry().right() > icon.center().x());

        QVERIFY(!Systray::instance()->windowsTranslucent());
        QCOMPARE(
            itemNamed(_window, QStringLiteral("trayWindowBackground"))->property("radius").toDouble(), 0.0);
        const QImage shot = Screenshot::save(_window, QStringLiteral("tray-window-bottom-panel"));
        QVERIFY(!shot.isNull());
        // The corner pixel is the border's, as the edge below it.
        QCOMPARE(shot.pixelColor(0, 0).rgba(), shot.pixelColor(0, shot.height() / 2).rgba());
    }

    // A click elsewhere closes the pop-up and says so.
    void popupClosesWhenLeft()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid());
        QVERIFY(open());
        // Only a window that had the focus can lose it: other tests' windows share the display.
        _window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_window, TestSupport::windowTimeoutMs));
        QWindow other;
        other.resize(100, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other, TestSupport::windowTimeoutMs));
        other.requestActivate();
        QTRY_VERIFY(!_window->isVisible());
        QVERIFY(!Systray::instance()->isOpen());
    }

    // An ordinary window (asked for by the configuration) stays open without focus and is square.
    void normalWindow()
    {
        QSettings(ConfigFile().configFile(), QSettings::IniFormat)
            .setValue(QStringLiteral("showMainDialogAsNormalWindow"), true);
        QVERIFY(Systray::instance()->useNormalWindow());
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qml/theme"));
        // The pictures as the tray's own engine has them.
        engine.addImageProvider(QStringLiteral("avatars"), new ImageProvider);
        engine.addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
        engine.addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        engine.rootContext()->setContextProperty(QStringLiteral("activityModel"), nullptr);
        engine.load(QUrl(QStringLiteral("qrc:/qml/src/gui/tray/MainWindow.qml")));
        QSettings(ConfigFile().configFile(), QSettings::IniFormat)
            .remove(QStringLiteral("showMainDialogAsNormalWindow"));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window);
        QCOMPARE(window->width(), window->height());
        QVERIFY(!window->flags().testFlag(Qt::FramelessWindowHint));

        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs));
        QWindow other;
        other.resize(100, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other, TestSupport::windowTimeoutMs));
        other.requestActivate();
        QTest::qWait(300);
        QVERIFY(window->isVisible());
    }

    void syncErrorBanner()
    {
        FolderScenario first;
        FolderScenario second;
        QVERIFY(first.isValid() && first.waitConnected());
        QVERIFY(second.isValid() && second.waitConnected());
        Folder *firstFolder = first.addFolder(first.definition(QStringLiteral("One")));
        Folder *secondFolder = second.addFolder(second.definition(QStringLiteral("Two")));
        QVERIFY(firstFolder && secondFolder);
        // Registered as the start-up registers folders, which it then announces once.
        auto *folderMan = FolderMan::instance();
        emit folderMan->folderListChanged(folderMan->map());
        // A folder's new state comes with its announcement, as a run's result does.
        const auto showState = [folderMan](Folder *folder, SyncResult::Status status) {
            folder->setSyncState(status);
            emit folderMan->folderSyncStateChange(folder);
        };
        auto *users = UserModel::instance();
        const int firstId = users->findUserIdForAccount(first.accountState());
        const int secondId = users->findUserIdForAccount(second.accountState());
        users->setCurrentUserId(firstId);
        QVERIFY(open());
        QQuickItem *banner = itemNamed(_window, QStringLiteral("syncErrorBanner"));
        QVERIFY(banner);

        // The only account with errors is the one shown: nothing more to say.
        showState(firstFolder, SyncResult::Error);
        users->refreshSyncErrorUsers();
        QVERIFY(!banner->isVisible());

        showState(secondFolder, SyncResult::Error);
        users->refreshSyncErrorUsers();
        QTRY_VERIFY(clickable(banner));
        QCOMPARE(textOf(_window, QStringLiteral("syncErrorBannerText")),
            QStringLiteral("Issues with several accounts"));
        // The row below says what the banner says of this account.
        QCOMPARE(textOf(_window, QStringLiteral("syncStatusText")),
            QStringLiteral("Some files couldn't be synced!"));
        Screenshot::save(_window, QStringLiteral("tray-window-errors"));

        users->setCurrentUserId(secondId);
        QTRY_VERIFY(clickable(banner));
        click(banner);
        QTRY_COMPARE(users->currentUserId(), users->firstSyncErrorUserId());
        QCOMPARE(users->currentUserId(), std::min(firstId, secondId));

        // One account with errors that is not the current one is named.
        showState(firstFolder, SyncResult::Success);
        users->refreshSyncErrorUsers();
        users->setCurrentUserId(firstId);
        QTRY_COMPARE(textOf(_window, QStringLiteral("syncErrorBannerText")),
            QStringLiteral("Issue with account %1").arg(users->firstSyncErrorUser()->name()));
    }

    // Megabytes of subject, name and status from the server cost the window what a row shows:
    // the texts reach it cut, and its memory peak stays near that of short texts.
    void longServerTextIsCut_data()
    {
        QTest::addColumn<int>("subjectLength");
        QTest::addColumn<int>("statusLength");
        QTest::newRow("short") << 40 << 20;
        QTest::newRow("megabytes") << 2 * 1024 * 1024 << 1024 * 1024;
    }

    void longServerTextIsCut()
    {
        QFETCH(int, subjectLength);
        QFETCH(int, statusLength);
        const auto textOfLength = [](const QString &start, int length) {
            QString text = start;
            while (text.size() < length)
                text += QStringLiteral(" word");
            return text.left(length);
        };
        const QString subject = textOfLength(QStringLiteral("Shared with you:"), subjectLength);
        const QString status = textOfLength(QStringLiteral("Away:"), statusLength);
        const auto shownForm = [](const QString &text) { return RowText::cut(text); };
        QVERIFY(shownForm(subject).size() <= RowText::maxLength);

        PeakMemory peak;
        {
            TrayScenario folders;
            auto statuses = std::make_unique<OcsUserStatusHandler>();
            statuses->setStatus(
                QStringLiteral("alice"), QJsonObject{{"status", "online"}, {"message", status}});
            folders.server().addHandler(std::move(statuses));
            folders.server().mergeCapabilities(OcsUserStatusHandler::capabilities());
            for (qint64 id : {81, 82, 83})
                folders.notifications().addNotification(
                    QStringLiteral("alice"), OcsNotificationsHandler::notification(id, subject));
            QVERIFY(folders.isValid() && folders.waitConnected());
            auto *users = UserModel::instance();
            users->setCurrentUserId(users->findUserIdForAccount(folders.accountState()));
            User *user = users->currentUser();
            QVERIFY(user);
            QTRY_COMPARE(user->statusMessage(), shownForm(status));
            QTRY_VERIFY_WITH_TIMEOUT(!user->isNotificationFetchRunning(), 10000);
            user->slotRefreshNotifications();
            QVERIFY(open());
            QQuickItem *row = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((row = rowAt(_window, 0)) && clickable(row)
                    && textOf(row, QStringLiteral("activityTitle")) == shownForm(subject),
                windowTimeoutMs);
            QQuickItem *message = itemNamed(_window, QStringLiteral("currentAccountStatusMessage"));
            QTRY_VERIFY(message && message->isVisible());
            QCOMPARE(message->property("text").toString(), shownForm(status));
            // The three rows of one title draw it alike; a long one fills the two lines the label
            // allows.
            QQuickItem *firstTitle = itemNamed(row, QStringLiteral("activityTitle"));
            QVERIFY(firstTitle);
            if (subjectLength > RowText::maxLength)
                QTRY_COMPARE(firstTitle->property("lineCount").toInt(), 2);
            for (int i = 1; i < 3; ++i) {
                QQuickItem *title = nullptr;
                QTRY_VERIFY((title = itemNamed(rowAt(_window, i), QStringLiteral("activityTitle"))));
                QTRY_COMPARE(title->property("lineCount").toInt(), firstTitle->property("lineCount").toInt());
                QCOMPARE(title->height(), firstTitle->height());
            }
            QVERIFY(!Screenshot::save(_window,
                QStringLiteral("tray-window-long-texts-%1").arg(QString::fromLatin1(QTest::currentDataTag())))
                         .isNull());
            Systray::instance()->hideWindow();
        }
        if (!peak.isValid())
            return;
        const qint64 grown = peak.growth();
        if (subjectLength < RowText::maxLength) {
            _shortTextGrowth = grown;
            peak.report("tray window with short server texts", grown);
            return;
        }
        // Twice what the same window took with short texts, and room for the texts themselves on
        // their way through the test server (in this process), the reply and the parser: some
        // bytes a character, where a window that lays them all out takes hundreds.
        const qint64 serverText = 3 * qint64(subjectLength) + statusLength;
        const qint64 bound = PeakMemory::boundOf(2 * std::max<qint64>(_shortTextGrowth, 0) + 16 * serverText);
        peak.report("tray window with megabytes of server text", bound);
        QVERIFY2(
            grown <= bound, qPrintable(QStringLiteral("grew by %1 bytes, bound %2").arg(grown).arg(bound)));
    }

    // Asked again while open, the drawer shows the new file and page without closing.
    void fileDetailsDrawerReplaced()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid());
        QVERIFY(open());
        QObject *drawer = findNamed(_window, QStringLiteral("fileDetailsDrawer"));
        QVERIFY(drawer);
        QSignalSpy closed(drawer, SIGNAL(closed()));
        QSignalSpy pages(Systray::instance(), &Systray::showFileDetailsPage);

        emit Systray::instance()->showFileDetails(
            folders.accountState(), QStringLiteral("/sync/a.txt"), Systray::FileDetailsPage::Activity);
        // The view is a large page to compile: on a loaded machine (or under the sanitizers) the
        // drawer takes as long as a window to slide fully in.
        QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), windowTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(findNamed(_window, QStringLiteral("fileDetailsView")), windowTimeoutMs);
        QCOMPARE(findNamed(_window, QStringLiteral("fileDetailsView"))->property("localPath").toString(),
            QStringLiteral("/sync/a.txt"));
        QCOMPARE(pages.size(), 1);

        emit Systray::instance()->showFileDetails(
            folders.accountState(), QStringLiteral("/sync/b.txt"), Systray::FileDetailsPage::Sharing);
        QTRY_COMPARE_WITH_TIMEOUT(
            findNamed(_window, QStringLiteral("fileDetailsView"))->property("localPath").toString(),
            QStringLiteral("/sync/b.txt"), windowTimeoutMs);
        QVERIFY(drawer->property("opened").toBool());
        QCOMPARE(closed.size(), 0);
        // The view is told to switch to the page asked for now.
        QTRY_COMPARE(pages.size(), 2);
        QCOMPARE(pages.last().at(0).toString(), QStringLiteral("/sync/b.txt"));
        QCOMPARE(pages.last().at(1).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Sharing);
    }

    // The assistant panel takes the place of status and feed, and goes when the server turns the
    // assistant off.
    void assistantPanel()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        AccountPtr account = folders.accountState()->account();
        const QJsonObject plain = folders.server().capabilities();
        account->setCapabilities(
            CapabilitiesBuilder(plain)
                .set(QStringLiteral("assistant"),
                    OcsAssistantHandler::capabilities().value(QStringLiteral("assistant")))
                .map());
        QVERIFY(open());
        QQuickItem *featured = itemNamed(_window, QStringLiteral("featuredAppButton"));
        QTRY_VERIFY(clickable(featured));
        click(featured);
        QQuickItem *status = itemNamed(_window, QStringLiteral("syncStatus"));
        QQuickItem *feed = itemNamed(_window, QStringLiteral("activityList"));
        QTRY_VERIFY(!status->isVisible());
        QVERIFY(!feed->isVisible());
        QTRY_VERIFY(itemNamed(_window, QStringLiteral("assistantQuestionInput"))->isVisible());
        Screenshot::save(_window, QStringLiteral("tray-window-assistant"));

        account->setCapabilities(CapabilitiesBuilder(plain).map());
        QTRY_VERIFY(status->isVisible());
        QVERIFY(feed->isVisible());
        QVERIFY(!itemNamed(_window, QStringLiteral("assistantQuestionInput"))->isVisible());
        QVERIFY(!featured->isVisible());
    }

    // The conversation shows the Markdown of the answers, but an image in one is only its
    // alternative text, and raw HTML only text: nothing is fetched from where they point.
    void assistantMessagesLoadNoImages()
    {
        FolderScenario folders;
        folders.server().addHandler(std::make_unique<OcsAssistantHandler>());
        folders.server().mergeCapabilities(OcsAssistantHandler::capabilities());
        QVERIFY(folders.isValid() && folders.waitConnected());
        folders.accountState()->account()->setCapabilities(
            CapabilitiesBuilder(folders.server().capabilities()).map());
        auto *users = UserModel::instance();
        users->setCurrentUserId(users->findUserIdForAccount(folders.accountState()));
        User *user = users->currentUser();
        QVERIFY(user);
        user->setAssistantPollingForTesting(20, 60);
        QVERIFY(open());
        QQuickItem *featured = itemNamed(_window, QStringLiteral("featuredAppButton"));
        QTRY_VERIFY(clickable(featured));
        click(featured);
        QTRY_VERIFY(itemNamed(_window, QStringLiteral("assistantQuestionInput"))->isVisible());

        QUrl image = folders.server().url();
        image.setPath(QStringLiteral("/answer-image.png"));
        // The test server's assistant answers with the question.
        const QString question =
            QStringLiteral("**Look**: ![a chart](%1) and <img src=\"%1\">").arg(image.toString());
        user->submitAssistantQuestion(question);
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 10000);
        QCOMPARE(user->assistantMessages().size(), 2);
        QQuickItem *view = itemNamed(_window, QStringLiteral("assistantMessagesView"));
        QTRY_VERIFY(view && view->property("count").toInt() == 2);
        // The answer, second in the list.
        QQuickItem *row = nullptr;
        QQuickItem *bubble = nullptr;
        QTRY_VERIFY(
            QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, 1))
            && row && (bubble = itemNamed(row, QStringLiteral("assistantMessageText"))));
        QString shown;
        QMetaObject::invokeMethod(bubble, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
            Q_ARG(int, bubble->property("length").toInt()));
        QCOMPARE(
            shown, QStringLiteral("You asked: Look: a chart and <img src=\"%1\">").arg(image.toString()));
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-assistant-answer")).isNull());
        QVERIFY(!QTest::qWaitFor(
            [&] { return folders.server().journal().count("GET", "answer-image") > 0; }, 1500));
    }

    // The team folders are named on the server: the entry's tool tip shows the name as it is.
    void teamFolderToolTipIsPlainText()
    {
        auto handler = std::make_unique<GroupFoldersHandler>();
        GroupFoldersHandler *teamFolders = handler.get();
        FolderScenario folders;
        folders.server().addHandler(std::move(handler));
        folders.server().mergeCapabilities(GroupFoldersHandler::capabilities());
        const QString mountPoint = QStringLiteral("Projects/<i>X &amp; Y");
        teamFolders->setFolders(QStringLiteral("alice"), {{1, mountPoint}});
        QVERIFY(folders.isValid() && folders.waitConnected());
        auto *users = UserModel::instance();
        users->setCurrentUserId(users->findUserIdForAccount(folders.accountState()));
        User *user = users->currentUser();
        QVERIFY(FolderMan::instance()->addFolder(
            folders.accountState(), folders.definition(QStringLiteral("Local"))));
        user->slotFetchGroupFolders();
        QTRY_COMPARE(user->groupFolders().size(), 2);
        QVERIFY(open());
        QQuickItem *button = itemNamed(_window, QStringLiteral("openLocalFolderButton"));
        QTRY_VERIFY(clickable(button));
        click(button);
        QObject *menu = nullptr;
        QTRY_VERIFY((menu = findNamed(_window, QStringLiteral("trayFoldersMenu"))));
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = itemNamed(_window, QStringLiteral("trayFolderListItem1"))) && clickable(entry));
        QObject *toolTip = nullptr;
        QVERIFY(hoverUntil(
            entry,
            [&] {
                return (toolTip = findNamed(entry, QStringLiteral("trayFolderListItemToolTip")))
                    && toolTip->property("opened").toBool();
            },
            5000));
        auto *content = toolTip->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        QCOMPARE(
            content->property("text").toString(), QStringLiteral("Open team folder \"%1\"").arg(mountPoint));
        QCOMPARE(content->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-team-folder-tooltip")).isNull());
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("visible").toBool());
    }

    // The folder a file activity happened in is a server path: its tool tip shows it as it is.
    void activityLocationToolTipIsPlainText()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        const QString location = QStringLiteral("<b>x</b> & <i>y");
        const QString name = location + QStringLiteral("/a.txt");
        folders.tree().putFile(name.toUtf8(), "content");
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("Files")));
        QVERIFY(folder && FolderScenario::sync(folder));
        QVERIFY(QFile::exists(folder->path() + name));
        QVERIFY(open());

        Activity activity =
            notification(42, QStringLiteral("You created a.txt"), QDateTime::currentDateTimeUtc());
        activity.type = Activity::ActivityType;
        activity.accountName = folders.accountState()->account()->displayName();
        activity.filePath = name;
        activity.isCurrentUserFileActivity = true;
        addRow(UserModel::instance()->currentActivityModel(), activity);
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = rowAt(_window, 0)) && clickable(row));
        // On the row, away from its buttons.
        QObject *toolTip = nullptr;
        QVERIFY(hoverUntil(
            row, row->width() / 4, row->height() / 2,
            [&] {
                return (toolTip = findNamed(row, QStringLiteral("activityLocationToolTip")))
                    && toolTip->property("opened").toBool();
            },
            5000));
        auto *content = toolTip->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        QCOMPARE(content->property("text").toString(), QStringLiteral("In %1").arg(location));
        QCOMPARE(content->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-activity-location-tooltip")).isNull());
        QTest::mouseMove(_window, QPoint(1, 1));
        QTRY_VERIFY(!findNamed(row, QStringLiteral("activityLocationToolTip")));
    }

    // Names, labels and messages of the server show as they are in the header, the account menu,
    // the apps menu and the feed with its action buttons: no markup renders, no image is fetched,
    // and the tray lives.
    void serverTextShowsAsItIs_data() { HostileTexts::addRows(); }
    void serverTextShowsAsItIs()
    {
        QFETCH(QByteArray, name);
        TrayScenario folders;
        HostileTexts hostile(folders.server(), QStringLiteral("tray-image.png"));
        QVERIFY(hostile.isValid());
        const QString text = hostile.text(name);
        QVERIFY(!text.isEmpty());
        folders.server().user(QStringLiteral("alice"))->displayName = text;
        const QString serverUrl = folders.server().url().toString();
        folders.server().navigationApps().setApps(QJsonArray{QJsonObject{{QStringLiteral("id"), "photos"},
            {QStringLiteral("name"), text}, {QStringLiteral("href"), QString(serverUrl + "/apps/photos")},
            {QStringLiteral("icon"),
                QString(serverUrl + "/index.php/apps/theming/img/core/filetypes/image.svg")}}});
        auto statuses = std::make_unique<OcsUserStatusHandler>();
        statuses->setStatus(QStringLiteral("alice"), QJsonObject{{"status", "online"}, {"message", text}});
        folders.server().addHandler(std::move(statuses));
        folders.server().mergeCapabilities(OcsUserStatusHandler::capabilities());
        folders.notifications().addNotification(QStringLiteral("alice"),
            OcsNotificationsHandler::notification(77, text, QStringLiteral("dav"), QString(),
                QJsonArray{OcsNotificationsHandler::action(
                    folders.server().url(), QStringLiteral("act"), QStringLiteral("POST"), text, true)}));
        QSignalSpy appsFetched(folders.accountState(), &AccountState::hasFetchedNavigationApps);
        QVERIFY(folders.isValid() && folders.waitConnected());
        auto *users = UserModel::instance();
        users->setCurrentUserId(users->findUserIdForAccount(folders.accountState()));
        User *user = users->currentUser();
        QVERIFY(user);
        QTRY_COMPARE(user->name(), text);
        QTRY_COMPARE(user->statusMessage(), text);
        QTRY_VERIFY_WITH_TIMEOUT(!appsFetched.isEmpty(), 20000);
        UserAppsModel::instance()->buildAppList();
        QTRY_VERIFY_WITH_TIMEOUT(!user->isNotificationFetchRunning(), 10000);
        user->slotRefreshNotifications();
        QVERIFY(open());

        // The feed's row with its action button.
        // Found again on every try: a fetch still on its way replaces the rows.
        QQuickItem *row = nullptr;
        QQuickItem *action = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = rowAt(_window, 0)) && clickable(row)
                && (action = itemNamed(row, QStringLiteral("activityActionButton0"))) && clickable(action),
            windowTimeoutMs);
        QCOMPARE(action->property("text").toString(), text);
        QCOMPARE(plainTextProblem(action, text), QString());
        QCOMPARE(plainTextProblem(itemNamed(row, QStringLiteral("activityTitle")), text), QString());
        // The header's name and status message.
        QCOMPARE(plainTextProblem(itemNamed(_window, QStringLiteral("currentAccountUser")), text), QString());
        QQuickItem *message = itemNamed(_window, QStringLiteral("currentAccountStatusMessage"));
        QTRY_VERIFY(message && message->isVisible());
        QCOMPARE(plainTextProblem(message, text), QString());
        QCOMPARE(plainTextProblem(_window, text), QString());
        const QString shotName =
            QStringLiteral("tray-window-markup-%1").arg(QString::fromLatin1(name).replace(' ', '-'));
        QVERIFY(!Screenshot::save(_window, shotName).isNull());

        // The apps menu.
        QQuickItem *apps = itemNamed(_window, QStringLiteral("appsButton"));
        QTRY_VERIFY(clickable(apps));
        click(apps);
        QObject *appsMenu = findNamed(_window, QStringLiteral("appsMenu"));
        QTRY_VERIFY(appsMenu->property("opened").toBool());
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = itemNamed(_window, QStringLiteral("appsMenuEntry0"))) && clickable(entry));
        QCOMPARE(plainTextProblem(entry, text), QString());
        QCOMPARE(plainTextProblem(_window, text), QString());
        QVERIFY(!Screenshot::save(_window, shotName + QStringLiteral("-apps")).isNull());
        QMetaObject::invokeMethod(appsMenu, "close");
        QTRY_VERIFY(!appsMenu->property("visible").toBool());

        // The account menu's line.
        click(itemNamed(_window, QStringLiteral("currentAccountHeaderButton")));
        QObject *accountMenu = findNamed(_window, QStringLiteral("accountMenu"));
        QTRY_VERIFY(accountMenu->property("opened").toBool());
        QQuickItem *line = nullptr;
        QTRY_VERIFY((line = itemNamed(_window, QStringLiteral("userLine0"))) && clickable(line));
        QVERIFY(!Screenshot::save(_window, shotName + QStringLiteral("-accounts")).isNull());
        QCOMPARE(plainTextProblem(itemNamed(line, QStringLiteral("userLineName")), text), QString());
        QCOMPARE(plainTextProblem(_window, text), QString());
        QMetaObject::invokeMethod(accountMenu, "close");
        QTRY_VERIFY(!accountMenu->property("visible").toBool());

        QVERIFY(!hostile.fetched());
    }

    // A failed lock names the file and its holder as the server sent them: the message shows them
    // as they are, in a window of its own while the tray is closed, and OK closes it.
    void lockErrorShowsAsItIs_data() { HostileTexts::addRows(); }
    void lockErrorShowsAsItIs()
    {
        QFETCH(QByteArray, name);
        FolderScenario folders;
        HostileTexts hostile(folders.server(), QStringLiteral("lock-image.png"));
        QVERIFY(hostile.isValid());
        const QString text = hostile.text(name);
        QVERIFY(!text.isEmpty());
        QVERIFY(folders.isValid() && folders.waitConnected());
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("Locks")));
        QVERIFY(folder);
        TestServer::ServerNode *node = folders.tree().putFile("doc.txt", "content");
        UserLockHandler::setLock(folders.tree(), node,
            {.ownerType = UserLock::User,
                .ownerId = QStringLiteral("bob"),
                .ownerDisplayName = text,
                .editor = QString(),
                .time = QDateTime::currentSecsSinceEpoch(),
                .timeout = 1800,
                .token = QStringLiteral("bob-token")});
        QVERIFY(addSyncedFile(folder, "doc.txt", "00000042oc"));
        // The tray closed: the message shows all the same.
        Systray::instance()->hideWindow();
        QTRY_VERIFY(!_window->isVisible());
        // As the account manager wires the accounts it makes; the fixture's account is made by hand.
        const AccountPtr account = folders.accountState()->account();
        connect(
            account.data(), &Account::lockFileError, Systray::instance(), &Systray::showErrorMessageDialog);
        account->setLockFileState(QStringLiteral("/doc.txt"), QStringLiteral("/"), folder->path(),
            QString::fromLatin1(node->etag), &folder->journalDb(), SyncFileItemEnums::LockStatus::LockedItem,
            SyncFileItemEnums::LockOwnerType::UserLock);

        // Whatever window it comes in: none renders it as rich text.
        const auto widgetLabels = [&] {
            QList<QLabel *> labels;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                for (QLabel *label : widget->findChildren<QLabel *>()) {
                    if (widget->isVisible() && label->text().contains(text))
                        labels.append(label);
                }
            }
            return labels;
        };
        QQuickWindow *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = topLevelNamed(QStringLiteral("errorMessageDialog"))) || !widgetLabels().isEmpty(),
            10000);
        for (const QLabel *label : widgetLabels())
            QVERIFY2(!rendersRichText(label), qPrintable(label->text()));
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog, TestSupport::windowTimeoutMs));
        QCOMPARE(textOf(dialog, QStringLiteral("errorMessageText")),
            QStringLiteral("File doc.txt is already locked by %1.").arg(text));
        QCOMPARE(plainTextProblem(dialog, text), QString());
        QVERIFY(!Screenshot::save(
            dialog, QStringLiteral("tray-lock-error-%1").arg(QString::fromLatin1(name).replace(' ', '-')))
                     .isNull());
        QVERIFY(!hostile.fetched());
        QPointer<QQuickWindow> guard(dialog);
        click(itemNamed(dialog, QStringLiteral("errorMessageOkButton")));
        QTRY_VERIFY(!guard);
    }

    // The tray keeps the search field hidden: it takes no room, typing reaches no search, and
    // the status row and the feed stay where they are.
    void searchFieldStaysHidden()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        QVERIFY(open());
        QQuickItem *search = itemNamed(_window, QStringLiteral("unifiedSearchInput"));
        QQuickItem *status = itemNamed(_window, QStringLiteral("syncStatus"));
        QQuickItem *feed = itemNamed(_window, QStringLiteral("activityList"));
        QVERIFY(search && status && feed);
        QTRY_VERIFY(status->isVisible());
        QVERIFY(feed->isVisible());
        QVERIFY(!search->isVisible());
        QCOMPARE(search->height(), 0.0);
        QCOMPARE(status->mapToScene(QPointF(0, 0)).y(), search->mapToScene(QPointF(0, 0)).y());
        for (const char key : {'a', 'b', 'c'})
            QTest::keyClick(_window, key);
        QTest::qWait(100);
        QVERIFY(status->isVisible());
        QVERIFY(feed->isVisible());
        QVERIFY(!search->property("activateSearchFocus").toBool());
    }

    // The status page opens in the tray window's drawer for the account; another status goes to
    // the server and the drawer closes once the server has confirmed it.
    void userStatusDrawer()
    {
        FolderScenario folders;
        auto handler = std::make_unique<OcsUserStatusHandler>();
        OcsUserStatusHandler *statuses = handler.get();
        folders.server().addHandler(std::move(handler));
        folders.server().mergeCapabilities(OcsUserStatusHandler::capabilities(true, true));
        statuses->setStatus(QStringLiteral("alice"), QJsonObject{{"status", "online"}});
        QVERIFY(folders.isValid() && folders.waitConnected());
        folders.accountState()->account()->setCapabilities(
            CapabilitiesBuilder(folders.server().capabilities()).map());
        QVERIFY(open());
        const int index = UserModel::instance()->findUserIdForAccount(folders.accountState());
        QVERIFY(index >= 0);
        QVERIFY(QMetaObject::invokeMethod(
            _window, "openUserStatusDrawer", Q_ARG(QVariant, index), Q_ARG(QVariant, QVariant())));
        QObject *drawer = findNamed(_window, QStringLiteral("userStatusDrawer"));
        QVERIFY(drawer);
        // Fully slid in, so what the screenshot and the click see is the page.
        QTRY_COMPARE(drawer->property("position").toReal(), 1.0);
        QTRY_VERIFY(clickable(itemNamed(_window, QStringLiteral("userStatusButton_away"))));
        QVERIFY(itemNamed(_window, QStringLiteral("userStatusSetStatusView"))->isVisible());
        QTRY_VERIFY(
            itemNamed(_window, QStringLiteral("userStatusButton_online"))->property("checked").toBool());
        // A status without a message: the name sits in the middle of the header, over no empty
        // line, and the server's picture of the user shows on the header's colour.
        QQuickItem *header = itemNamed(_window, QStringLiteral("currentAccountHeaderButton"));
        QQuickItem *name = itemNamed(_window, QStringLiteral("currentAccountUser"));
        QQuickItem *avatar = itemNamed(_window, QStringLiteral("currentAccountAvatar"));
        QVERIFY(header && name && avatar);
        QTRY_VERIFY(itemNamed(_window, QStringLiteral("currentAccountStatusBadge"))->isVisible());
        const qreal headerMiddle = header->mapToScene(QPointF(0, header->height() / 2)).y();
        const qreal nameMiddle = name->mapToScene(QPointF(0, name->height() / 2)).y();
        QVERIFY2(qAbs(nameMiddle - headerMiddle) <= 2,
            qPrintable(QStringLiteral("name at %1, header middle at %2").arg(nameMiddle).arg(headerMiddle)));
        // The picture comes from the server after the window opened.
        QString seen;
        const auto avatarShows = [&] {
            const QImage shot = _window->grabWindow();
            const QColor headerColor = Screenshot::backgroundColor(shot, Screenshot::area(shot, header));
            const QRect avatarArea = Screenshot::area(shot, avatar);
            const QColor avatarColor = Screenshot::backgroundColor(shot, avatarArea);
            seen = QStringLiteral("%1 on %2").arg(avatarColor.name(), headerColor.name());
            const int distance = qAbs(avatarColor.red() - headerColor.red())
                + qAbs(avatarColor.green() - headerColor.green())
                + qAbs(avatarColor.blue() - headerColor.blue());
            return distance > 100 && Screenshot::inkContrast(shot, avatarArea) >= 4.5;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(avatarShows(), qPrintable(seen), 10000);
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-user-status")).isNull());
        click(itemNamed(_window, QStringLiteral("userStatusButton_away")));
        QTRY_COMPARE(
            statuses->status(QStringLiteral("alice")).value("status").toString(), QStringLiteral("away"));
        QTRY_VERIFY(!drawer->property("visible").toBool());
        QTRY_VERIFY(!itemNamed(_window, QStringLiteral("userStatusSetStatusView")));
    }

    // The button comes only for a list scrolled down, goes 5,000 + 250 ms later, and stays while
    // the pointer is on it.
    void newActivitiesButton()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        QVERIFY(open());
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        QVERIFY(model);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 30; ++i)
            addRow(model, notification(1000 + i, QStringLiteral("Notice %1").arg(i), now.addSecs(-i)));
        auto *list = itemNamed(_window, QStringLiteral("activityListView"));
        QVERIFY(list);
        QTRY_VERIFY(list->property("contentHeight").toDouble() > list->height());
        QObject *loader = findNamed(_window, QStringLiteral("newActivitiesButtonLoader"));
        QVERIFY(loader);

        emit model->interactiveActivityReceived();
        QVERIFY(!loader->property("active").toBool());

        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(!list->property("atYBeginning").toBool());
        // The pointer away from where the button comes: a hovered button stays.
        hover(itemNamed(_window, QStringLiteral("syncStatus")));
        emit model->interactiveActivityReceived();
        QVERIFY(loader->property("active").toBool());
        QTest::qWait(5000);
        QVERIFY(loader->property("active").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!loader->property("active").toBool(), 1500);

        // It goes also while the window is closed, and is not there when it opens again.
        emit model->interactiveActivityReceived();
        QVERIFY(loader->property("active").toBool());
        Systray::instance()->hideWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!loader->property("active").toBool(), 6500);
        QVERIFY(open());
        QTRY_VERIFY(!list->property("atYBeginning").toBool());

        emit model->interactiveActivityReceived();
        QQuickItem *button = nullptr;
        QTRY_VERIFY((button = itemNamed(_window, QStringLiteral("newActivitiesButton"))));
        // Another window taking the focus on the shared display closes the pop-up, and the hover
        // with it: then there is nothing to check.
        QSignalSpy closed(Systray::instance(), &Systray::isOpenChanged);
        hover(button);
        QTest::qWait(5600);
        if (!closed.isEmpty())
            return;
        QVERIFY(loader->property("active").toBool());

        // A click scrolls to the top and takes the button away.
        click(button);
        QVERIFY(!loader->property("active").toBool());
        QTRY_VERIFY(list->property("atYBeginning").toBool());
    }

    void header()
    {
        UrlCapture browser({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file")});
        FolderScenario first;
        QVERIFY(first.isValid() && first.waitConnected());
        // Added as the user adds it, so the folder list announces it.
        Folder *folder =
            FolderMan::instance()->addFolder(first.accountState(), first.definition(QStringLiteral("Local")));
        QVERIFY(folder);
        UserModel::instance()->setCurrentUserId(
            UserModel::instance()->findUserIdForAccount(first.accountState()));
        QVERIFY(open());

        // One account: no server line. No web apps: the apps button opens the server.
        QQuickItem *server = itemNamed(_window, QStringLiteral("currentAccountServer"));
        QVERIFY(server);
        QVERIFY(!server->isVisible());
        QQuickItem *apps = itemNamed(_window, QStringLiteral("appsButton"));
        QTRY_VERIFY(clickable(apps));
        click(apps);
        QTRY_COMPARE(browser.urls().size(), 1);
        QCOMPARE(browser.urls().first().host(), first.server().url().host());
        QCOMPARE(browser.urls().first().port(), first.server().url().port());

        // No team folders: the folder button opens the local folder at once, without a caret.
        browser.clear();
        QQuickItem *folderButton = itemNamed(_window, QStringLiteral("openLocalFolderButton"));
        QTRY_VERIFY(clickable(folderButton));
        QVERIFY(!itemNamed(_window, QStringLiteral("trayFoldersMenuButtonCaret"))->isVisible());
        click(folderButton);
        QTRY_COMPARE(browser.urls().size(), 1);
        QCOMPARE(QDir::cleanPath(browser.urls().first().toLocalFile()), QDir::cleanPath(folder->path()));

        // Sync paused: the account menu offers to resume.
        Systray::instance()->setSyncIsPaused(true);
        QQuickItem *accountButton = itemNamed(_window, QStringLiteral("currentAccountHeaderButton"));
        click(accountButton);
        QObject *menu = findNamed(_window, QStringLiteral("accountMenu"));
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(textOf(_window, QStringLiteral("syncPauseButton")), QStringLiteral("Resume sync for all"));
        QPointer<QObject> line = findNamed(_window, QStringLiteral("userLine0"));
        QVERIFY(line);
        Screenshot::save(_window, QStringLiteral("tray-window-account-menu-paused"));
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("visible").toBool());
        Systray::instance()->setSyncIsPaused(false);
        // The lines are made anew for the next opening.
        QTRY_VERIFY(!line);
        click(accountButton);
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(textOf(_window, QStringLiteral("syncPauseButton")), QStringLiteral("Pause sync for all"));
        QVERIFY(findNamed(_window, QStringLiteral("userLine0")));
        QMetaObject::invokeMethod(menu, "close");

        // A public share link beside it: server lines show, and its line offers to leave the share
        // while logging out is not for it.
        auto link = Account::create();
        link->setUrl(QUrl(QStringLiteral("https://cloud.example/s/Abc123")));
        link->setCredentials(new TestCredentials(QStringLiteral("Abc123"), QString()));
        AccountState *linkState = AccountManager::instance()->addAccount(link);
        QTRY_COMPARE(UserModel::instance()->numUsers(), 2);
        Systray::instance()->hideWindow();
        QVERIFY(open());
        QTRY_VERIFY(server->isVisible());
        click(accountButton);
        QTRY_VERIFY(menu->property("opened").toBool());
        const int linkRow = UserModel::instance()->findUserIdForAccount(linkState);
        QObject *linkLine = nullptr;
        QTRY_VERIFY((linkLine = findNamed(_window, QStringLiteral("userLine%1").arg(linkRow))));
        QCOMPARE(textOf(linkLine, QStringLiteral("removeAccountEntry")), QStringLiteral("Leave share"));
        QVERIFY(!findNamed(linkLine, QStringLiteral("logInOutEntry"))->property("enabled").toBool());
        QMetaObject::invokeMethod(menu, "close");
    }

    // What a person sees of the header and its account menu: every header button draws its
    // icon, the menu's entries are legible on the menu, its account lines stand one below the
    // other above "Add account", and the menu is wide enough for the lines' host names.
    void headerAndAccountMenuAsSeen()
    {
        FolderScenario first;
        FolderScenario second;
        // A server whose header text is white: a menu that took it would be white on white.
        first.server().mergeCapabilities(QJsonObject{{QStringLiteral("theming"),
            QJsonObject{{QStringLiteral("color"), "#0082c9"}, {QStringLiteral("color-text"), "#ffffff"}}}});
        const QString filesUrl = first.server().url().toString() + QStringLiteral("/apps/files");
        first.server().navigationApps().setApps(QJsonArray{QJsonObject{{QStringLiteral("id"), "files"},
            {QStringLiteral("name"), "Files"}, {QStringLiteral("href"), filesUrl},
            {QStringLiteral("icon"), QString(filesUrl + QStringLiteral("/icon.svg"))}}});
        QVERIFY(first.isValid() && first.waitConnected());
        QVERIFY(second.isValid() && second.waitConnected());
        QVERIFY(
            FolderMan::instance()->addFolder(first.accountState(), first.definition(QStringLiteral("Seen"))));
        auto *users = UserModel::instance();
        users->setCurrentUserId(users->findUserIdForAccount(first.accountState()));
        QTRY_COMPARE(users->numUsers(), 2);
        QVERIFY(open());

        QQuickItem *folderButton = itemNamed(_window, QStringLiteral("openLocalFolderButton"));
        QQuickItem *apps = itemNamed(_window, QStringLiteral("appsButton"));
        QQuickItem *accountButton = itemNamed(_window, QStringLiteral("currentAccountHeaderButton"));
        QTRY_VERIFY(clickable(folderButton) && clickable(apps) && clickable(accountButton));
        QQuickItem *caret = itemNamed(accountButton, QStringLiteral("currentAccountCaret"));
        QVERIFY(caret);
        // Icons load on the engine's image thread: the picture is taken once they have drawn.
        QTRY_VERIFY(Screenshot::inkPixels(_window->grabWindow(), folderButton) > 20);
        QTRY_VERIFY(Screenshot::inkPixels(_window->grabWindow(), apps) > 20);
        QTRY_VERIFY(Screenshot::inkPixels(_window->grabWindow(), caret) > 5);
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-header-icons")).isNull());

        click(accountButton);
        QObject *accountMenu = findNamed(_window, QStringLiteral("accountMenu"));
        QTRY_VERIFY(accountMenu->property("opened").toBool());
        QQuickItem *firstLine = nullptr;
        QQuickItem *secondLine = nullptr;
        QTRY_VERIFY((firstLine = itemNamed(_window, QStringLiteral("userLineItem0")))
            && (secondLine = itemNamed(_window, QStringLiteral("userLineItem1"))));
        QQuickItem *addAccount = itemNamed(_window, QStringLiteral("addAccountButton"));
        QQuickItem *settings = itemNamed(_window, QStringLiteral("settingsButton"));
        QQuickItem *exit = itemNamed(_window, QStringLiteral("exitButton"));
        QQuickItem *pause = itemNamed(_window, QStringLiteral("syncPauseButton"));
        QVERIFY(addAccount && settings && exit && pause);
        // Every entry below the one before it, none of no height, as the next frame lays them out.
        QVERIFY(!_window->grabWindow().isNull());
        const QList<QQuickItem *> entries{firstLine, secondLine, addAccount, pause, settings, exit};
        qreal bottom = -1;
        for (QQuickItem *entry : entries) {
            QVERIFY2(entry->height() > 0, qPrintable(entry->objectName()));
            const QRectF place = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
            QVERIFY2(place.top() >= bottom - 0.5,
                qPrintable(QStringLiteral("%1 at %2, above the one before it ending at %3")
                               .arg(entry->objectName())
                               .arg(place.top())
                               .arg(bottom)));
            bottom = place.bottom();
        }
        // The host name fits.
        for (QQuickItem *line : {firstLine, secondLine}) {
            QQuickItem *server = itemNamed(line, QStringLiteral("userLineServer"));
            QVERIFY(server);
            QVERIFY2(
                !server->property("truncated").toBool(), qPrintable(server->property("text").toString()));
        }
        // Legible without the pointer on them.
        hover(itemNamed(_window, QStringLiteral("currentAccountUser")));
        QTRY_VERIFY(Screenshot::inkPixels(_window->grabWindow(), settings) > 20);
        const QImage shot = _window->grabWindow();
        for (QQuickItem *entry : {pause, settings, exit, firstLine, secondLine})
            QVERIFY2(Screenshot::inkPixels(shot, entry) > 20, qPrintable(entry->objectName()));
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-account-menu")).isNull());

        // An entry under the pointer is drawn on the menu's highlight with its text readable, an
        // account line as the program's entries.
        QVERIFY(readableWhenHovered(settings, {textIn(settings, QStringLiteral("Settings"))}));
        QVERIFY(readableWhenHovered(firstLine,
            {itemNamed(firstLine, QStringLiteral("userLineName")),
                itemNamed(firstLine, QStringLiteral("userLineServer"))}));
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-account-menu-hovered")).isNull());

        // The line's actions menu shows each entry whole.
        QQuickItem *more = itemNamed(firstLine, QStringLiteral("userLineActionsButton"));
        QTRY_VERIFY(clickable(more));
        click(more);
        QObject *actions = findNamed(firstLine, QStringLiteral("userLineActionsMenu"));
        QVERIFY(actions);
        QTRY_VERIFY(actions->property("opened").toBool());
        for (const char *name :
            {"setStatusEntry", "statusMessageEntry", "logInOutEntry", "removeAccountEntry"}) {
            QQuickItem *entry = itemNamed(_window, QString::fromLatin1(name));
            QVERIFY2(entry, name);
            auto *content = entry->property("contentItem").value<QQuickItem *>();
            QVERIFY(content);
            QVERIFY2(content->implicitWidth() <= content->width() + 0.5,
                qPrintable(QStringLiteral("%1: %2 wide in %3")
                               .arg(entry->property("text").toString())
                               .arg(content->implicitWidth())
                               .arg(content->width())));
        }
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-account-actions-menu")).isNull());
        QMetaObject::invokeMethod(actions, "close");
        QMetaObject::invokeMethod(accountMenu, "close");
        QTRY_VERIFY(!accountMenu->property("visible").toBool());

        // The server's web apps in their menu, readable under the pointer as well.
        QTRY_VERIFY_WITH_TIMEOUT(!UserModel::instance()->appList().isEmpty(), 20000);
        UserAppsModel::instance()->buildAppList();
        click(apps);
        QObject *appsMenu = findNamed(_window, QStringLiteral("appsMenu"));
        QVERIFY(appsMenu);
        QTRY_VERIFY(appsMenu->property("opened").toBool());
        QQuickItem *filesEntry = nullptr;
        QTRY_VERIFY(clickable(filesEntry = itemNamed(_window, QStringLiteral("appsMenuEntry0"))));
        QVERIFY(readableWhenHovered(filesEntry, {textIn(filesEntry, QStringLiteral("  Files"))}));
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-apps-menu-hovered")).isNull());
        QMetaObject::invokeMethod(appsMenu, "close");
        QTRY_VERIFY(!appsMenu->property("visible").toBool());
    }

    // The status badge and message come with capabilities that announce user status, also when
    // they arrive after the account's user was made. An offline status shows no badge in the
    // header while the account's line in the menu keeps it; a signed-out account shows neither.
    void statusBadge_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<bool>("headerBadge");
        QTest::addColumn<bool>("lineBadge");
        QTest::newRow("online") << QStringLiteral("online") << false << true << true;
        QTest::newRow("status offline") << QStringLiteral("offline") << false << false << true;
        QTest::newRow("signed out") << QStringLiteral("online") << true << false << false;
    }

    void statusBadge()
    {
        QFETCH(QString, status);
        QFETCH(bool, signOut);
        QFETCH(bool, headerBadge);
        QFETCH(bool, lineBadge);
        FolderScenario folders;
        auto handler = std::make_unique<OcsUserStatusHandler>();
        handler->setStatus(QStringLiteral("alice"),
            QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("message"), "In a meeting"}});
        folders.server().addHandler(std::move(handler));
        QVERIFY(folders.isValid() && folders.waitConnected());
        AccountPtr account = folders.accountState()->account();
        QVERIFY(!account->capabilities().userStatus());
        auto *users = UserModel::instance();
        const int row = users->findUserIdForAccount(folders.accountState());
        users->setCurrentUserId(row);
        const User *user = users->currentUser();
        QVERIFY(open());
        QQuickItem *badge = itemNamed(_window, QStringLiteral("currentAccountStatusBadge"));
        QQuickItem *message = itemNamed(_window, QStringLiteral("currentAccountStatusMessage"));
        QVERIFY(badge && message);
        QVERIFY(!badge->isVisible());
        QVERIFY(!message->isVisible());

        // The server starts announcing user status; the user's status follows from it.
        folders.server().mergeCapabilities(OcsUserStatusHandler::capabilities());
        account->setCapabilities(CapabilitiesBuilder(folders.server().capabilities()).map());
        QTRY_COMPARE(user->statusMessage(), QStringLiteral("In a meeting"));
        if (signOut) {
            QTRY_VERIFY(badge->isVisible());
            folders.accountState()->signOutByUi();
        }
        QTRY_COMPARE(badge->isVisible(), headerBadge);
        QCOMPARE(message->isVisible(), !signOut);
        QCOMPARE(message->property("text").toString(), QStringLiteral("In a meeting"));

        click(itemNamed(_window, QStringLiteral("currentAccountHeaderButton")));
        QObject *menu = findNamed(_window, QStringLiteral("accountMenu"));
        QTRY_VERIFY(menu->property("opened").toBool());
        QObject *line = nullptr;
        QTRY_VERIFY((line = findNamed(_window, QStringLiteral("userLine%1").arg(row))));
        QQuickItem *lineStatus = itemNamed(line, QStringLiteral("userLineStatusBadge"));
        QVERIFY(lineStatus);
        QTRY_COMPARE(lineStatus->isVisible(), lineBadge);
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("visible").toBool());
    }

    // Without a program to open files with, the folder button says what is missing in the tray's
    // message window instead of doing nothing.
    void folderButtonSaysWhatOpeningLacks()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        QVERIFY(FolderMan::instance()->addFolder(
            folders.accountState(), folders.definition(QStringLiteral("Local"))));
        UserModel::instance()->setCurrentUserId(
            UserModel::instance()->findUserIdForAccount(folders.accountState()));
        QVERIFY(open());
        QTemporaryDir noPrograms;
        QVERIFY(noPrograms.isValid());
        const QByteArray programs = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(noPrograms.path()));
        const auto restorePath = qScopeGuard([programs] { qputenv("PATH", programs); });

        QQuickItem *folderButton = itemNamed(_window, QStringLiteral("openLocalFolderButton"));
        QTRY_VERIFY(clickable(folderButton));
        click(folderButton);
        QQuickWindow *dialog = nullptr;
        QTRY_VERIFY((dialog = topLevelNamed(QStringLiteral("errorMessageDialog"))));
        QVERIFY(QTest::qWaitForWindowExposed(dialog, TestSupport::windowTimeoutMs));
        const QString said = textOf(dialog, QStringLiteral("errorMessageText"));
        QVERIFY2(said.contains(QLatin1String("xdg-open")) && said.contains(QLatin1String("xdg-utils")),
            qPrintable(said));
        QVERIFY(!Screenshot::save(dialog, QStringLiteral("tray-no-opener")).isNull());
        QPointer<QQuickWindow> guard(dialog);
        click(itemNamed(dialog, QStringLiteral("errorMessageOkButton")));
        QTRY_VERIFY(!guard);
    }

    // With team folders the folder button has a caret and a menu of the local and team folders,
    // every entry inside it also when the local folder came after the team folders; a team
    // folder not synced here opens in the server's files app, the local one on disk.
    void teamFolderMenu()
    {
        UrlCapture browser({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file")});
        auto handler = std::make_unique<GroupFoldersHandler>();
        GroupFoldersHandler *teamFolders = handler.get();
        FolderScenario folders;
        folders.server().addHandler(std::move(handler));
        folders.server().mergeCapabilities(GroupFoldersHandler::capabilities());
        teamFolders->setFolders(QStringLiteral("alice"), {{1, QStringLiteral("Projects/X")}});
        QVERIFY(folders.isValid() && folders.waitConnected());
        auto *users = UserModel::instance();
        users->setCurrentUserId(users->findUserIdForAccount(folders.accountState()));
        User *user = users->currentUser();
        user->slotFetchGroupFolders();
        QTRY_COMPARE(user->groupFolders().size(), 1);
        Folder *local = FolderMan::instance()->addFolder(
            folders.accountState(), folders.definition(QStringLiteral("Local")));
        QVERIFY(local);
        user->slotFetchGroupFolders();
        QTRY_COMPARE(user->groupFolders().size(), 2);
        QVERIFY(open());
        QTRY_VERIFY(itemNamed(_window, QStringLiteral("trayFoldersMenuButtonCaret"))->isVisible());
        QQuickItem *button = itemNamed(_window, QStringLiteral("openLocalFolderButton"));
        click(button);
        QObject *menu = nullptr;
        QTRY_VERIFY((menu = findNamed(_window, QStringLiteral("trayFoldersMenu"))));
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = itemNamed(_window, QStringLiteral("trayFolderListItem1"))) && clickable(entry));
        QCOMPARE(entry->property("text").toString(), QStringLiteral("X"));
        QCOMPARE(entry->property("subline").toString(), QStringLiteral("Projects"));
        QQuickItem *popup = entry;
        while (popup && !QByteArray(popup->metaObject()->className()).contains("PopupItem"))
            popup = popup->parentItem();
        QVERIFY(popup);
        // Legible on the menu, which does not take the header's light text.
        Screenshot::save(_window, QStringLiteral("tray-window-team-folders-menu"));
        QTRY_VERIFY(Screenshot::inkPixels(_window->grabWindow(), entry) > 20);
        // As it opens: a click right away must not land outside the menu.
        QVERIFY2(entry->mapToScene(QPointF(0, entry->height())).y()
                <= popup->mapToScene(QPointF(0, popup->height())).y(),
            "the last entry is cut off by the menu");
        click(entry);
        QTRY_VERIFY(!menu->property("visible").toBool());
        QTRY_COMPARE(browser.urls().size(), 1);
        const QUrl web = browser.urls().first();
        QCOMPARE(web.host(), folders.server().url().host());
        QCOMPARE(web.port(), folders.server().url().port());
        QCOMPARE(web.path(), QStringLiteral("/index.php/apps/files/"));
        QCOMPARE(QUrlQuery(web).queryItemValue(QStringLiteral("dir")), QStringLiteral("Projects/X"));

        browser.clear();
        click(button);
        QTRY_VERIFY(menu->property("opened").toBool());
        QTRY_VERIFY(clickable(entry = itemNamed(_window, QStringLiteral("trayFolderListItem0"))));
        click(entry);
        QTRY_COMPARE(browser.urls().size(), 1);
        QCOMPARE(QDir::cleanPath(browser.urls().first().toLocalFile()), QDir::cleanPath(local->path()));
    }

    // An empty feed says so; a click reaches the model with the row's own index whatever its
    // place in the sorted list.
    void activityRows()
    {
        UrlCapture browser;
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        QVERIFY(open());
        QQuickItem *placeholder = itemNamed(_window, QStringLiteral("activityListPlaceholder"));
        QTRY_VERIFY(placeholder && placeholder->isVisible());
        QCOMPARE(textOf(_window, QStringLiteral("activityListPlaceholderText")),
            QStringLiteral("No activities yet"));
        QVERIFY(!itemNamed(_window, QStringLiteral("scrollToTopButton"))->isVisible());

        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The row asking for an action comes second: the list shows it first.
        Activity asking = notification(11, QStringLiteral("Accept the share?"), now.addSecs(-600),
            QStringLiteral("https://x.example/asking"));
        ActivityLink accept;
        accept.label = QStringLiteral("Accept");
        accept.link = QStringLiteral("https://x.example/accept");
        accept.verb = "POST";
        asking.links = {accept};
        addRow(
            model, notification(12, QStringLiteral("Newer"), now, QStringLiteral("https://x.example/newer")));
        addRow(model, asking);
        QQuickItem *top = nullptr;
        QTRY_VERIFY((top = rowAt(_window, 0)) && clickable(top));
        QVERIFY(!placeholder->isVisible());
        QCOMPARE(textOf(top, QStringLiteral("activityTitle")), QStringLiteral("Accept the share?"));
        // The row's content spans the row: the time sits at its end, not beside the title.
        QQuickItem *time = itemNamed(top, QStringLiteral("activityDateTime"));
        QVERIFY(time && time->isVisible());
        QTRY_VERIFY(time->mapToItem(top, QPointF(time->width(), 0)).x() > top->width() * 0.75);
        const QString modelFirst = model->data(model->index(0), ActivityListModel::LinkRole).toString();
        QVERIFY2(
            modelFirst.endsWith(QLatin1String("newer")), "the list must show another order than the model's");
        // On the row, away from its buttons.
        const QPointF onRow = top->mapToScene(QPointF(top->width() / 4, top->height() / 2));
        QTest::mouseClick(_window, Qt::LeftButton, {}, onRow.toPoint());
        QTRY_COMPARE(browser.urls().size(), 1);
        QCOMPARE(browser.urls().first(), QUrl(QStringLiteral("https://x.example/asking")));
    }

    // With push the open window's feed follows the server: an activity the server records shows
    // as a row while the window stays open, without polling (push stops it) and without the
    // window being closed and opened again.
    void pushedActivityShowsInOpenWindow()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid());
        PushServer push(scenario.server());
        QVERIFY(push.start());
        push.announceActivities(scenario.activities());
        scenario.accountState()->account()->setCapabilities(
            CapabilitiesBuilder(scenario.server().capabilities()).map());
        QVERIFY(scenario.waitConnected());
        QVERIFY(scenario.addFolder(scenario.definition(QStringLiteral("Pushed"))));
        // The connection check is over (its end fetches the feed too) and push has taken over.
        QTRY_COMPARE_WITH_TIMEOUT(
            scenario.accountState()->connectionStatus(), ConnectionValidator::Connected, windowTimeoutMs);
        User *user = UserModel::instance()->findUserForAccount(scenario.accountState());
        QVERIFY(user);
        QTRY_VERIFY_WITH_TIMEOUT(user->checkPushNotificationsAreReady(), windowTimeoutMs);
        QTRY_COMPARE(push.authenticatedSockets(QStringLiteral("alice")), 1);
        // The scenario counts the window as open; here it is opened for real, and closed before
        // the scenario goes.
        Systray::instance()->setIsOpen(false);
        const auto closeWindow = qScopeGuard([] { Systray::instance()->hideWindow(); });
        // A fetch still on its way when the window opens makes opening fetch nothing of its own.
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(!model->currentlyFetching(), windowTimeoutMs);
        const int fetchesBefore = scenario.server().journal().count("GET", "apps/activity");
        QVERIFY(open());
        QQuickItem *placeholder = itemNamed(_window, QStringLiteral("activityListPlaceholder"));
        QTRY_VERIFY(placeholder && placeholder->isVisible());
        // Opening fetches the feed: the new activity comes after that fetch has been answered.
        // A loaded machine takes seconds to show a first Qt Quick window and ask for its feed.
        QTRY_VERIFY_WITH_TIMEOUT(scenario.server().journal().count("GET", "apps/activity") > fetchesBefore
                && !model->currentlyFetching(),
            windowTimeoutMs);

        scenario.activities().addActivity(
            QStringLiteral("alice"), scenario.fileActivity(1, QStringLiteral("arrived.txt")));
        QQuickItem *top = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((top = rowAt(_window, 0)) && top->isVisible()
                && textOf(top, QStringLiteral("activityTitle")).contains(QStringLiteral("arrived.txt")),
            windowTimeoutMs);
        QVERIFY(_window->isVisible());
        QVERIFY(!placeholder->isVisible());
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-pushed-activity")).isNull());
    }

    // The feed as it reads: each row's icon beside its title, every time shown in full, the
    // times said anew while the window stays open, and the file-details menu inside the window
    // beside its button.
    void activityListLooks()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        folders.tree().putFile("report.txt", "figures");
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("Files")));
        QVERIFY(folder && FolderScenario::sync(folder));
        // A relative time counts the midnights passed ("1d" for a minute across one), so the
        // rows' times and the clock's stay clear of a midnight.
        qint64 start = QDateTime::currentMSecsSinceEpoch();
        const auto localDay = [](qint64 msecs) { return QDateTime::fromMSecsSinceEpoch(msecs).date(); };
        if (localDay(start - 10 * 60000) != localDay(start + 10 * 60000))
            start += 30 * 60000;
        qint64 clock = start;
        TrayClock::setClockForTesting([&clock] { return clock; });
        const auto restoreClock = qScopeGuard([] { TrayClock::setClockForTesting({}); });
        QVERIFY(open());

        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        const QDateTime minuteAgo = QDateTime::fromMSecsSinceEpoch(start - 60000);
        Activity file = notification(81, QStringLiteral("You changed report.txt"), minuteAgo);
        file.type = Activity::ActivityType;
        file.objectType = QStringLiteral("files");
        file.eventType = QStringLiteral("file_changed");
        file.filePath = QStringLiteral("report.txt");
        file.folderAlias = folder->alias();
        addRow(model, file);
        for (int i = 0; i < 4; ++i) {
            Activity shared = notification(
                82 + i, QStringLiteral("Ann shared Plans %1 with you").arg(i), minuteAgo.addSecs(-60 * i));
            // The first asks for an answer: its buttons make the row tall, and the list shows
            // it first.
            if (i == 0) {
                ActivityLink accept;
                accept.label = QStringLiteral("Accept");
                accept.link = QStringLiteral("https://x.example/accept");
                accept.verb = "POST";
                shared.links = {accept};
            }
            addRow(model, shared);
        }
        QQuickItem *last = nullptr;
        QTRY_VERIFY((last = rowAt(_window, 4)) && clickable(last));
        QQuickItem *first = rowAt(_window, 0);
        QCOMPARE(textOf(first, QStringLiteral("activityDateTime")), QStringLiteral("1min"));

        // The icon sits on the title's line.
        for (QQuickItem *row : {first, last}) {
            QQuickItem *icon = itemNamed(row, QStringLiteral("activityIcon"));
            QQuickItem *title = itemNamed(row, QStringLiteral("activityTitle"));
            const QRectF iconRect = icon->mapRectToScene(icon->boundingRect());
            const QRectF titleRect = title->mapRectToScene(title->boundingRect());
            QVERIFY2(iconRect.top() < titleRect.bottom() && iconRect.bottom() > titleRect.top(),
                qPrintable(QStringLiteral("icon %1..%2, title %3..%4")
                               .arg(iconRect.top())
                               .arg(iconRect.bottom())
                               .arg(titleRect.top())
                               .arg(titleRect.bottom())));
        }
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-activity-rows")).isNull());

        // Four minutes on, with the window open all the while.
        clock = start + 4 * 60000;
        auto *timer = model->findChild<QTimer *>(QStringLiteral("timesRefreshTimer"));
        QVERIFY(timer && timer->isActive());
        QVERIFY(timer->interval() <= 60000);
        timer->setInterval(50);
        const auto restoreTimer =
            qScopeGuard([timer] { timer->setInterval(ActivityListModel::timesRefreshIntervalMs); });
        QTRY_COMPARE(textOf(rowAt(_window, 0), QStringLiteral("activityDateTime")), QStringLiteral("5min"));

        // The file row's menu opens inside the window and leaves its button in sight.
        QQuickItem *fileRow = nullptr;
        for (int i = 0; i < 5 && !fileRow; ++i) {
            QQuickItem *row = rowAt(_window, i);
            if (row && clickable(itemNamed(row, QStringLiteral("fileDetailsButton"))))
                fileRow = row;
        }
        QVERIFY(fileRow);
        QQuickItem *button = itemNamed(fileRow, QStringLiteral("fileDetailsButton"));
        click(button);
        QObject *menu = nullptr;
        QTRY_VERIFY((menu = findNamed(fileRow, QStringLiteral("fileDetailsMenu")))
            && menu->property("opened").toBool());
        auto *menuParent = menu->property("parent").value<QQuickItem *>();
        QVERIFY(menuParent);
        // Wait for the menu to have settled where it opens.
        QTRY_VERIFY(menu->property("height").toDouble() > 0);
        const QRectF menuRect =
            menuParent->mapRectToScene(QRectF(menu->property("x").toDouble(), menu->property("y").toDouble(),
                menu->property("width").toDouble(), menu->property("height").toDouble()));
        const QRectF buttonRect = button->mapRectToScene(button->boundingRect());
        const QRectF windowRect(QPointF(0, 0), QSizeF(_window->size()));
        QVERIFY2(windowRect.contains(menuRect),
            qPrintable(QStringLiteral("menu at %1,%2 %3x%4")
                           .arg(menuRect.x())
                           .arg(menuRect.y())
                           .arg(menuRect.width())
                           .arg(menuRect.height())));
        QVERIFY(!menuRect.intersects(buttonRect));
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-file-details-menu")).isNull());
        QVERIFY(closeByEscape(_window, menu, TestSupport::windowTimeoutMs));
        QTRY_VERIFY(!menu->property("visible").toBool());
    }

    // Rows are laid out from what they show last. A file that arrives while the window shows
    // gives its row the file-details button after the row was drawn: the button stands after
    // the time, clear of the title, as in a row that had it from the start; and rows of one
    // title draw it alike. A second CTest entry runs it on a display with a window manager, as a
    // desktop shows the window; its pictures say so in their names.
    void rowLaidOutFromItsFinalContent()
    {
        const QString display =
            X11Windows::windowManagerRunning() ? QStringLiteral("-window-manager") : QString();
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("Arrivals")));
        QVERIFY(folder && FolderScenario::sync(folder));
        QVERIFY(open());

        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        // Long enough to wrap to the title's second line.
        const QString title = QStringLiteral("You created arrival.txt in the folder of the quarterly "
                                             "figures that everyone reads");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 3; ++i) {
            Activity file = notification(91 + i, title, now.addSecs(-60 * i));
            file.type = Activity::ActivityType;
            file.objectType = QStringLiteral("files");
            file.eventType = QStringLiteral("file_created");
            file.filePath = i == 0 ? QStringLiteral("arrival.txt") : QStringLiteral("other%1.txt").arg(i);
            file.folderAlias = folder->alias();
            addRow(model, file);
        }
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = rowAt(_window, 0)) && clickable(row) && clickable(rowAt(_window, 2)));
        QQuickItem *button = itemNamed(row, QStringLiteral("fileDetailsButton"));
        QVERIFY(button && !button->isVisible());
        // Drawn before the file is there.
        QVERIFY(
            !Screenshot::save(_window, QStringLiteral("tray-window-row-before-arrival") + display).isNull());

        folders.tree().putFile("arrival.txt", "figures");
        QVERIFY(FolderScenario::sync(folder));
        QTRY_VERIFY(clickable(button));
        const auto rectOf = [](QQuickItem *item) { return item->mapRectToScene(item->boundingRect()); };
        QQuickItem *titleItem = itemNamed(row, QStringLiteral("activityTitle"));
        QQuickItem *time = itemNamed(row, QStringLiteral("activityDateTime"));
        const auto where = [&] {
            return QStringLiteral("title %1..%2, time %3..%4, button %5..%6")
                .arg(rectOf(titleItem).left())
                .arg(rectOf(titleItem).right())
                .arg(rectOf(time).left())
                .arg(rectOf(time).right())
                .arg(rectOf(button).left())
                .arg(rectOf(button).right());
        };
        // The layout may take a frame to follow; then it holds.
        QTRY_VERIFY2(rectOf(button).left() >= rectOf(time).right(), qPrintable(where()));
        QVERIFY2(!rectOf(button).intersects(rectOf(titleItem)), qPrintable(where()));
        QVERIFY2(rectOf(button).right() <= rectOf(row).right(), qPrintable(where()));
        QVERIFY(
            !Screenshot::save(_window, QStringLiteral("tray-window-row-after-arrival") + display).isNull());

        // The same title in the other rows, which never had the button, wraps the same way
        // there: as many lines, each the same height.
        for (int i = 1; i < 3; ++i) {
            QQuickItem *other = itemNamed(rowAt(_window, i), QStringLiteral("activityTitle"));
            QVERIFY(other);
            QTRY_COMPARE(other->property("lineCount").toInt(), 2);
            QCOMPARE(
                other->height(), itemNamed(rowAt(_window, 1), QStringLiteral("activityTitle"))->height());
        }
        QTRY_COMPARE(titleItem->property("lineCount").toInt(), 2);
    }

    // A row's icon keeps its size and place whatever its delegate showed before: beside a
    // thumbnail it is a small badge in the thumbnail's lower right corner, alone it stands at the
    // left, centred in height. A failed upload's row that turns into the server's "You created"
    // row, rows the list hands from one activity to another as it scrolls, and the window hidden
    // and shown again.
    void activityIconKeepsItsPlace()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("Badges")));
        QVERIFY(folder);
        QVERIFY(open());
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString changedText = QStringLiteral("Local file changed during sync.");
        const auto failedUpload = [&](int i) {
            Activity failed;
            failed.type = Activity::SyncFileItemType;
            failed.id = -1000 - i;
            failed.syncFileItemStatus = SyncFileItem::SoftError;
            failed.folderAlias = folder->alias();
            failed.filePath = QStringLiteral("q%1.txt").arg(i);
            failed.message = changedText;
            failed.subject = changedText;
            failed.dateTime = now.addSecs(-10 * i);
            failed.accountName = model->accountState()->account()->displayName();
            return failed;
        };
        // The server's row of a file, with the file's thumbnail or without one.
        const auto fileRow = [&](int i, bool thumbnail) {
            Activity file = notification(1000 + i,
                (thumbnail ? QStringLiteral("You created q%1.txt") : QStringLiteral("You changed q%1.txt"))
                    .arg(i),
                now.addSecs(-10 * i));
            file.type = Activity::ActivityType;
            file.objectType = QStringLiteral("files");
            file.eventType = thumbnail ? QStringLiteral("file_created") : QStringLiteral("file_changed");
            file.filePath = QStringLiteral("q%1.txt").arg(i);
            file.folderAlias = folder->alias();
            if (thumbnail) {
                PreviewData preview;
                preview.source = QStringLiteral(":/client/theme/colored/state-ok.svg");
                preview.filename = file.filePath;
                file.previews = {preview};
            }
            return file;
        };
        // The icons of the rows the list shows now, against where each belongs; empty when all
        // stand right and both kinds were among them.
        const auto misplaced = [this, &changedText] {
            QStringList faults;
            bool badgeSeen = false;
            bool aloneSeen = false;
            const int count =
                itemNamed(_window, QStringLiteral("activityListView"))->property("count").toInt();
            for (int i = 0; i < count; ++i) {
                QQuickItem *row = rowAt(_window, i);
                QQuickItem *icon = row ? itemNamed(row, QStringLiteral("activityIcon")) : nullptr;
                if (!icon || !row->isVisible())
                    continue;
                const QString title = textOf(row, QStringLiteral("activityTitle"));
                const bool badge = title.startsWith(QLatin1String("You created"));
                if (!badge && title != changedText && !title.startsWith(QLatin1String("You changed")))
                    continue;
                const QSizeF box = icon->parentItem()->size();
                const QRectF at(icon->x(), icon->y(), icon->width(), icon->height());
                bool right = false;
                if (badge) {
                    badgeSeen = true;
                    right = at.width() > 0 && at.width() <= box.width() / 2 && at.height() <= box.height() / 2
                        && qAbs(at.right() - box.width()) <= 1 && qAbs(at.bottom() - box.height()) <= 1;
                } else {
                    aloneSeen = true;
                    right = at.left() == 0 && at.width() > box.width() / 2 && at.width() <= box.width()
                        && at.height() <= box.height() && qAbs(at.center().y() - box.height() / 2) <= 1;
                }
                if (!right) {
                    faults << QStringLiteral("%1: icon %2x%3 at %4,%5 in %6x%7")
                                  .arg(title)
                                  .arg(at.width())
                                  .arg(at.height())
                                  .arg(at.x())
                                  .arg(at.y())
                                  .arg(box.width())
                                  .arg(box.height());
                }
            }
            if (!badgeSeen || !aloneSeen)
                faults << QStringLiteral("the list shows not both kinds of row");
            return faults.join(QLatin1Char('\n'));
        };

        // A list of rows with and without a thumbnail.
        for (int i = 2; i < 40; ++i)
            addRow(model, fileRow(i, i % 2 == 1));
        QQuickItem *list = itemNamed(_window, QStringLiteral("activityListView"));
        QVERIFY(list);
        QTRY_VERIFY(clickable(rowAt(_window, 0)));
        QTRY_VERIFY2(misplaced().isEmpty(), qPrintable(misplaced()));

        // The failed upload shows with its warning at the top, then turns into the server's row
        // of the file, at the top too.
        const Activity failed = failedUpload(1);
        model->addErrorToActivityList(failed, ActivityListModel::SyncError);
        QTRY_COMPARE(textOf(rowAt(_window, 0), QStringLiteral("activityTitle")), changedText);
        QTRY_VERIFY2(misplaced().isEmpty(), qPrintable(misplaced()));
        model->removeActivityFromActivityList(failed);
        addRow(model, fileRow(1, true));
        QTRY_COMPARE(
            textOf(rowAt(_window, 0), QStringLiteral("activityTitle")), QStringLiteral("You created q1.txt"));
        QTRY_VERIFY2(misplaced().isEmpty(), qPrintable(misplaced()));
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-activity-badges")).isNull());

        // Down the list and back, four times: the rows made on the way are handed from one kind
        // to another, and from that to the first again.
        for (int trip = 0; trip < 4; ++trip) {
            for (const char *to : {"positionViewAtEnd", "positionViewAtBeginning"}) {
                QVERIFY(QMetaObject::invokeMethod(list, to));
                QTRY_VERIFY2(misplaced().isEmpty(),
                    qPrintable(
                        QStringLiteral("trip %1, %2:\n").arg(trip).arg(QLatin1String(to)) + misplaced()));
            }
        }
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-activity-badges-scrolled")).isNull());

        Systray::instance()->hideWindow();
        QTRY_VERIFY(!_window->isVisible());
        QVERIFY(open());
        QTRY_VERIFY2(misplaced().isEmpty(), qPrintable(misplaced()));
        QVERIFY(
            !Screenshot::save(_window, QStringLiteral("tray-window-activity-badges-shown-again")).isNull());
    }

    // The scroll-to-top button flicks every 50 ms until the top; the wheel stops it.
    void scrollToTop()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        QVERIFY(open());
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 200; ++i)
            addRow(model, notification(2000 + i, QStringLiteral("Row %1").arg(i), now.addSecs(-i)));
        auto *list = itemNamed(_window, QStringLiteral("activityListView"));
        QTRY_VERIFY(list->property("contentHeight").toDouble() > 4 * list->height());
        QObject *feed = findNamed(_window, QStringLiteral("activityList"));

        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QQuickItem *button = itemNamed(_window, QStringLiteral("scrollToTopButton"));
        QTRY_VERIFY(clickable(button));
        // Scrolled to its very end, the last row's time shows beside the button, not under it.
        const auto toEnd = [list] {
            list->setProperty("contentY",
                list->property("originY").toDouble() + list->property("contentHeight").toDouble()
                    + list->property("bottomMargin").toDouble() - list->height());
        };
        toEnd();
        QQuickItem *lastRow = nullptr;
        QTRY_VERIFY((lastRow = rowAt(_window, model->rowCount() - 1)) && lastRow->isVisible());
        toEnd();
        QQuickItem *lastTime = itemNamed(lastRow, QStringLiteral("activityDateTime"));
        QVERIFY(lastTime && lastTime->isVisible());
        QTRY_VERIFY(!lastTime->mapRectToScene(lastTime->boundingRect())
                         .intersects(button->mapRectToScene(button->boundingRect())));
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-activity-end")).isNull());
        click(button);
        QVERIFY(feed->property("scrollingToTop").toBool());
        // The flicks move by frames, and a loaded or sanitized build draws few of them a second:
        // the list is waited for as long as it keeps moving up.
        waitWhileMovingUp(list);
        QVERIFY2(list->property("atYBeginning").toBool(),
            qPrintable(QStringLiteral("contentY %1, originY %2, still scrolling: %3, %4 rows")
                           .arg(list->property("contentY").toDouble())
                           .arg(list->property("originY").toDouble())
                           .arg(feed->property("scrollingToTop").toBool())
                           .arg(model->rowCount())));
        QTRY_VERIFY(!feed->property("scrollingToTop").toBool());

        // A row the pointer meets on the way up is not the user's choice: made current, it held
        // the list back near it, short of the top.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(clickable(button));
        click(button);
        hover(list);
        QVERIFY(feed->property("scrollingToTop").toBool());
        QCOMPARE(list->property("currentIndex").toInt(), -1);
        waitWhileMovingUp(list);
        QVERIFY(list->property("atYBeginning").toBool());
        QTRY_VERIFY(!feed->property("scrollingToTop").toBool());

        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(clickable(button));
        click(button);
        QVERIFY(feed->property("scrollingToTop").toBool());
        const QPoint inside = list->mapToScene(QPointF(list->width() / 2, list->height() / 2)).toPoint();
        QWheelEvent wheel(inside, _window->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(_window, &wheel);
        QVERIFY(!feed->property("scrollingToTop").toBool());
    }

    // However the feed reached its end, once it has come to rest its last row stands clear of the
    // scroll-to-top button: the row's time and its "…" show beside the button, and a click on the
    // "…" opens the row's menu, not a scroll to the top.
    void lastRowClearOfScrollToTop_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("mouse wheel") << QStringLiteral("wheel");
        QTest::newRow("End key") << QStringLiteral("end");
        QTest::newRow("Page Down key") << QStringLiteral("pageDown");
        QTest::newRow("Down key") << QStringLiteral("down");
        QTest::newRow("scroll bar dragged") << QStringLiteral("bar");
        QTest::newRow("rows added above while at the end") << QStringLiteral("addedAbove");
        QTest::newRow("row added below while at the end") << QStringLiteral("addedBelow");
    }

    void lastRowClearOfScrollToTop()
    {
        QFETCH(QString, way);
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        // Rows of files that are there: each shows its "…".
        constexpr int rows = 20;
        for (int i = 0; i < rows; ++i)
            folders.tree().putFile(QStringLiteral("file%1.txt").arg(i).toUtf8(), "content");
        for (const char *name : {"new0.txt", "new1.txt", "new2.txt", "older.txt"})
            folders.tree().putFile(name, "content");
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("Feed")));
        QVERIFY(folder && FolderScenario::sync(folder));
        QVERIFY(open());
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto fileRow = [&](qint64 id, const QString &name, const QDateTime &when) {
            Activity file = notification(id, QStringLiteral("You created %1").arg(name), when);
            file.type = Activity::ActivityType;
            file.objectType = QStringLiteral("files");
            file.eventType = QStringLiteral("file_created");
            file.filePath = name;
            file.folderAlias = folder->alias();
            addRow(model, file);
        };
        for (int i = 0; i < rows; ++i)
            fileRow(3000 + i, QStringLiteral("file%1.txt").arg(i), now.addSecs(-60 * i));
        auto *list = itemNamed(_window, QStringLiteral("activityListView"));
        QObject *feed = findNamed(_window, QStringLiteral("activityList"));
        QQuickItem *button = itemNamed(_window, QStringLiteral("scrollToTopButton"));
        QVERIFY(list && feed && button);
        QTRY_COMPARE(list->property("count").toInt(), rows);
        QTRY_VERIFY(list->property("contentHeight").toDouble() > 2 * list->height());
        QVERIFY(waitSettled(list));

        // A person points at the feed first: the wheel turns there, and the keys go to the row
        // that the pointer made current.
        const QPoint inside = list->mapToScene(QPointF(list->width() / 2, list->height() / 2)).toPoint();
        QTest::mouseMove(_window, inside);
        const auto turnWheel = [&] {
            QWheelEvent wheel(inside, _window->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(_window, &wheel);
        };
        const auto pressKey = [&](Qt::Key key) { QTest::keyClick(_window, key); };
        // Turns the wheel or presses the key as long as the list still moves, as a person does
        // who wants to see the end.
        const auto untilTheEnd = [&](const std::function<void()> &step) {
            for (int i = 0; i < 4 * rows; ++i) {
                const double before = list->property("contentY").toDouble();
                step();
                QTest::qWait(20);
                if (qFuzzyCompare(before, list->property("contentY").toDouble()) && i > 0)
                    return;
            }
        };
        if (way == QLatin1String("wheel") || way.startsWith(QLatin1String("added"))) {
            untilTheEnd(turnWheel);
        } else if (way == QLatin1String("end")) {
            pressKey(Qt::Key_End);
        } else if (way == QLatin1String("pageDown")) {
            untilTheEnd([&] { pressKey(Qt::Key_PageDown); });
        } else if (way == QLatin1String("down")) {
            untilTheEnd([&] { pressKey(Qt::Key_Down); });
        } else if (way == QLatin1String("bar")) {
            QQuickItem *bar = itemNamed(_window, QStringLiteral("activityScrollBar"));
            QVERIFY(clickable(bar));
            QQuickItem *handle = bar->property("contentItem").value<QQuickItem *>();
            QVERIFY(handle);
            const QPoint grip =
                handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
            const QPoint end = bar->mapToScene(QPointF(bar->width() / 2, bar->height() + 50)).toPoint();
            QTest::mousePress(_window, Qt::LeftButton, {}, grip);
            for (int step = 1; step <= 10; ++step)
                QTest::mouseMove(_window, grip + (end - grip) * step / 10);
            QTest::mouseRelease(_window, Qt::LeftButton, {}, end);
        }
        QVERIFY(waitSettled(list));
        if (way.startsWith(QLatin1String("added")))
            QVERIFY2(list->property("atYEnd").toBool(), qPrintable(where(list)));

        int lastIndex = rows - 1;
        if (way == QLatin1String("addedAbove")) {
            for (int i = 0; i < 3; ++i)
                fileRow(3100 + i, QStringLiteral("new%1.txt").arg(i), now.addSecs(60 * (i + 1)));
            lastIndex += 3;
        } else if (way == QLatin1String("addedBelow")) {
            // As a page of older rows comes: the list keeps its place, and the new end is
            // reached as any other.
            fileRow(3200, QStringLiteral("older.txt"), now.addDays(-1));
            lastIndex += 1;
        }
        QTRY_COMPARE(list->property("count").toInt(), lastIndex + 1);
        QVERIFY(waitSettled(list));
        if (way == QLatin1String("addedBelow")) {
            untilTheEnd(turnWheel);
            QVERIFY(waitSettled(list));
        }

        QQuickItem *lastRow = rowAt(_window, lastIndex);
        QVERIFY(lastRow && lastRow->isVisible());
        QQuickItem *time = itemNamed(lastRow, QStringLiteral("activityDateTime"));
        QQuickItem *more = itemNamed(lastRow, QStringLiteral("fileDetailsButton"));
        QVERIFY(time && clickable(more));
        const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(item->boundingRect()); };
        const QString shown = QStringLiteral("%1; last row %2..%3, time %4..%5, \"…\" %6..%7, button %8..%9")
                                  .arg(where(list))
                                  .arg(sceneRect(lastRow).top())
                                  .arg(sceneRect(lastRow).bottom())
                                  .arg(sceneRect(time).top())
                                  .arg(sceneRect(time).bottom())
                                  .arg(sceneRect(more).top())
                                  .arg(sceneRect(more).bottom())
                                  .arg(sceneRect(button).top())
                                  .arg(sceneRect(button).bottom());
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window-activity-end-") + way).isNull());
        QVERIFY2(clickable(button), qPrintable(shown));
        QVERIFY2(!sceneRect(time).intersects(sceneRect(button)), qPrintable(shown));
        QVERIFY2(!sceneRect(more).intersects(sceneRect(button)), qPrintable(shown));
        // Whole inside the list, not cut at its bottom edge, and the list at its end.
        QVERIFY2(sceneRect(lastRow).bottom() <= sceneRect(list).bottom(), qPrintable(shown));
        QVERIFY2(list->property("atYEnd").toBool(), qPrintable(shown));

        click(more);
        QObject *menu = nullptr;
        QTRY_VERIFY((menu = findNamed(lastRow, QStringLiteral("fileDetailsMenu")))
            && menu->property("opened").toBool());
        QVERIFY(!feed->property("scrollingToTop").toBool());
        QVERIFY(closeByEscape(_window, menu, TestSupport::windowTimeoutMs));
        QTRY_VERIFY(!menu->property("visible").toBool());
    }

    // A chat message: its reply button opens the field, empty text is never sent, the sent text
    // replaces field and button; its other buttons run their own links.
    void chatReply()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        QVERIFY(open());
        User *user = UserModel::instance()->currentUser();
        ActivityListModel *model = user->getActivityModel();
        addRow(model, chatMessage(31, folders.accountState()->account()->displayName()));
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = rowAt(_window, 0)));

        QQuickItem *replyButton = nullptr;
        QQuickItem *markRead = nullptr;
        for (int i = 0; i < 3; ++i) {
            QQuickItem *button = itemNamed(row, QStringLiteral("activityActionButton%1").arg(i));
            if (button && button->property("text").toString() == QLatin1String("Reply"))
                replyButton = button;
            if (button && button->property("text").toString() == QLatin1String("Mark read"))
                markRead = button;
        }
        QVERIFY(replyButton && markRead);
        QTRY_VERIFY(clickable(replyButton));

        click(replyButton);
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = itemNamed(row, QStringLiteral("talkReplyTextField"))) && clickable(field));
        QSignalSpy sent(user, &User::sendReplyMessage);
        click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QVERIFY(keyClickInto(field, Qt::Key_Return, Qt::NoModifier, TestSupport::windowTimeoutMs));
        QVERIFY(!itemNamed(row, QStringLiteral("talkReplySendButton"))->isEnabled());
        QCOMPARE(sent.size(), 0);

        QVERIFY(keyClicksInto(field, "On my way", TestSupport::windowTimeoutMs));
        QVERIFY(keyClickInto(field, Qt::Key_Return, Qt::NoModifier, TestSupport::windowTimeoutMs));
        QTRY_COMPARE(sent.size(), 1);
        QCOMPARE(sent.first().at(1).toString(), QStringLiteral("tok1"));
        QCOMPARE(sent.first().at(2).toString(), QStringLiteral("On my way"));
        QCOMPARE(sent.first().at(3).toString(), QStringLiteral("m7"));

        model->setReplyMessageSent(sent.first().at(0).toInt(), QStringLiteral("On my way"));
        QTRY_COMPARE(textOf(row, QStringLiteral("talkReplyMessageSent")), QStringLiteral("On my way"));
        QTRY_VERIFY(!itemNamed(row, QStringLiteral("talkReplyTextField")));
        QVERIFY(!replyButton->isVisible());

        // The chat's web link is no button: "Mark read" still runs its own link.
        QSignalSpy requests(model, &ActivityListModel::sendNotificationRequest);
        QTRY_VERIFY(clickable(markRead));
        click(markRead);
        QTRY_COMPARE(requests.size(), 1);
        QCOMPARE(requests.first().at(1).toString(), QStringLiteral("https://chat.example/read/m7"));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("POST"));
    }

    // A reply the server refuses comes back: the field shows again with the text and the
    // server's reason under it, and a second try that the server takes shows as sent.
    void failedChatReply()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        QVERIFY(open());
        scenario.notifications().setChatReplyFailure(403, QStringLiteral("You are not allowed to post"));
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        addRow(model, chatMessage(33, scenario.accountState()->account()->displayName()));
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = rowAt(_window, 0)));
        QQuickItem *replyButton = nullptr;
        for (int i = 0; i < 3 && !replyButton; ++i) {
            QQuickItem *button = itemNamed(row, QStringLiteral("activityActionButton%1").arg(i));
            if (button && button->property("text").toString() == QLatin1String("Reply"))
                replyButton = button;
        }
        QTRY_VERIFY(clickable(replyButton));
        click(replyButton);
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = itemNamed(row, QStringLiteral("talkReplyTextField"))) && clickable(field));
        click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QVERIFY(keyClicksInto(field, "On my way", TestSupport::windowTimeoutMs));
        // The pointer rests on the field, and the answer waits until a frame without the field
        // is drawn, as on a slow server: the row, shrunk, has left the pointer.
        QCursor::setPos(_window->mapToGlobal(
            field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint()));
        QTRY_VERIFY(itemNamed(_window, QStringLiteral("activityItem0"))->property("hovered").toBool());
        const auto answer = std::make_shared<FaultGate>();
        scenario.server().faults().add(Fault::onPath("/chat/").method("POST").once().heldBy(answer));
        QVERIFY(keyClickInto(field, Qt::Key_Return, Qt::NoModifier, TestSupport::windowTimeoutMs));
        QQuickItem *loader = itemNamed(row, QStringLiteral("talkReplyTextFieldLoader"));
        QTRY_VERIFY(loader && !loader->isVisible());
        {
            QSignalSpy drawn(_window, &QQuickWindow::frameSwapped);
            _window->update();
            QVERIFY(drawn.wait(TestSupport::windowTimeoutMs));
        }
        answer->release();

        QQuickItem *error = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (error = itemNamed(row, QStringLiteral("talkReplyError"))) && error->isVisible(), 10000);
        QCOMPARE(error->property("text").toString(), QStringLiteral("You are not allowed to post"));
        QTRY_VERIFY(clickable(field));
        QCOMPARE(field->property("text").toString(), QStringLiteral("On my way"));
        QCOMPARE(textOf(row, QStringLiteral("talkReplyMessageSent")), QString());
        // The row grew back under the pointer with the reason; once a frame with it is drawn
        // the row has been hovered again, which must not take the focus from the field.
        QSignalSpy drawn(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(drawn.wait(TestSupport::windowTimeoutMs));
        QCoreApplication::processEvents();
        // The row is highlighted while its field has the focus: the reason reads on it all the same.
        QVERIFY(field->hasActiveFocus());
        const QImage shot = Screenshot::save(_window, QStringLiteral("tray-window-failed-reply"));
        QVERIFY(!shot.isNull());
        const QRect errorArea = Screenshot::area(shot, error);
        QVERIFY2(Screenshot::inkContrast(shot, errorArea) >= 4.5,
            qPrintable(QStringLiteral("%1 on %2")
                           .arg(Screenshot::inkColor(shot, errorArea).name(),
                               Screenshot::backgroundColor(shot, errorArea).name())));

        scenario.notifications().setChatReplyFailure(0);
        QQuickItem *send = itemNamed(row, QStringLiteral("talkReplySendButton"));
        QTRY_VERIFY(clickable(send));
        click(send);
        QTRY_COMPARE_WITH_TIMEOUT(
            textOf(row, QStringLiteral("talkReplyMessageSent")), QStringLiteral("On my way"), 10000);
        QTRY_VERIFY(!itemNamed(row, QStringLiteral("talkReplyTextField")));
        QVERIFY(!itemNamed(row, QStringLiteral("talkReplyError"))->isVisible());
    }

    // Rows the list hands to other activities as it scrolls carry neither an open reply field
    // nor the text typed into it.
    void reusedRowsForgetReplies()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        QVERIFY(open());
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 40; ++i) {
            Activity chat = chatMessage(600 + i, folders.accountState()->account()->displayName());
            chat.subject = QStringLiteral("Ann wrote %1").arg(i);
            chat.dateTime = now.addSecs(-i);
            addRow(model, chat);
        }
        auto *list = itemNamed(_window, QStringLiteral("activityListView"));
        QTRY_VERIFY(list->property("contentHeight").toDouble() > 3 * list->height());
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = rowAt(_window, 0)) && clickable(row));
        QQuickItem *replyButton = nullptr;
        for (int i = 0; i < 3 && !replyButton; ++i) {
            QQuickItem *button = itemNamed(row, QStringLiteral("activityActionButton%1").arg(i));
            if (button && button->property("text").toString() == QLatin1String("Reply"))
                replyButton = button;
        }
        QTRY_VERIFY(clickable(replyButton));
        click(replyButton);
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = itemNamed(row, QStringLiteral("talkReplyTextField"))) && clickable(field));
        click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QVERIFY(keyClicksInto(field, "draft", TestSupport::windowTimeoutMs));
        QCOMPARE(field->property("text").toString(), QStringLiteral("draft"));
        // The pointer on another row makes that one current: the list keeps its current row.
        QQuickItem *next = rowAt(_window, 1);
        QVERIFY(next);
        hover(next);
        QTRY_COMPARE(list->property("currentIndex").toInt(), 1);

        // Every row shown at either end offers its reply button and no field of its own.
        const auto noReplyCarried = [this, model]() -> QString {
            QString faults;
            for (int i = 0; i < model->rowCount(); ++i) {
                QQuickItem *shown = rowAt(_window, i);
                if (!shown || !shown->isVisible())
                    continue;
                QQuickItem *open = itemNamed(shown, QStringLiteral("talkReplyTextField"));
                if (open && (open->isVisible() || !open->property("text").toString().isEmpty()))
                    faults += QStringLiteral(" %1").arg(i);
            }
            return faults;
        };
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(!rowAt(_window, 0));
        QTRY_VERIFY(rowAt(_window, model->rowCount() - 1));
        QCOMPARE(noReplyCarried(), QString());
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTRY_VERIFY((row = rowAt(_window, 0)) && clickable(row));
        QCOMPARE(noReplyCarried(), QString());
    }

    // A file of the user's own activity opens by its local path, whatever characters its name has.
    void openOwnFile()
    {
        UrlCapture files({QStringLiteral("file")});
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        const QString name = QStringLiteral("odd #1 ?x 100%.txt");
        folders.tree().putFile(name.toUtf8(), "content");
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("Files")));
        QVERIFY(folder && FolderScenario::sync(folder));
        QVERIFY(QFile::exists(folder->path() + name));
        QVERIFY(open());

        Activity activity =
            notification(41, QStringLiteral("You created ") + name, QDateTime::currentDateTimeUtc());
        activity.type = Activity::ActivityType;
        activity.accountName = folders.accountState()->account()->displayName();
        activity.filePath = name;
        activity.isCurrentUserFileActivity = true;
        activity.link = QUrl(QStringLiteral("https://x.example/web"));
        addRow(UserModel::instance()->currentActivityModel(), activity);
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = rowAt(_window, 0)) && clickable(row));
        click(row);
        QTRY_COMPARE(files.urls().size(), 1);
        QCOMPARE(files.urls().first().toLocalFile(), folder->path() + name);
    }

    // Which button the status row offers; "Sync now" runs the folder against the server. The
    // header wears the server's colour.
    void syncStatusButtons()
    {
        const QColor serverColour(QStringLiteral("#6a1b9a"));
        FolderScenario folders;
        folders.server().mergeCapabilities(QJsonObject{{QStringLiteral("theming"),
            QJsonObject{
                {QStringLiteral("color"), serverColour.name()}, {QStringLiteral("color-text"), "#ffffff"}}}});
        QVERIFY(folders.isValid() && folders.waitConnected());
        folders.tree().putFile("a.txt", "a");
        Folder *folder =
            FolderMan::instance()->addFolder(folders.accountState(), folders.definition(QStringLiteral("S")));
        QVERIFY(folder && FolderScenario::sync(folder));
        QVERIFY(open());
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        addRow(model, notification(51, QStringLiteral("Ann shared Plans with you"), now));
        addRow(model, notification(52, QStringLiteral("Quarterly report was updated"), now.addSecs(-300)));
        QQuickItem *syncNow = itemNamed(_window, QStringLiteral("syncNowButton"));
        QTRY_VERIFY(clickable(syncNow));
        QVERIFY(!itemNamed(_window, QStringLiteral("resolveConflictsButton"))->isVisible());
        QVERIFY(!itemNamed(_window, QStringLiteral("openBrowserButton"))->isVisible());
        QVERIFY(!itemNamed(_window, QStringLiteral("openSettingsButton"))->isVisible());
        QTRY_VERIFY(rowAt(_window, 1));
        QTRY_COMPARE(textOf(_window, QStringLiteral("syncStatusText")), QStringLiteral("All synced!"));

        // New files on the server arrive slowly, so the row shows the run while it lasts.
        for (int i = 0; i < 10; ++i)
            folders.tree().putFile(QByteArray("new") + QByteArray::number(i) + ".txt", "new content");
        folders.server().faults().add(Fault::onPath("/new\\d\\.txt$").method("GET").delay(1500));
        const int listings = folders.server().journal().count("PROPFIND");
        QSignalSpy finished(folder, &Folder::syncFinished);
        click(syncNow);
        QTRY_VERIFY_WITH_TIMEOUT(
            textOf(_window, QStringLiteral("syncStatusText")).startsWith(QLatin1String("Syncing file")),
            30000);
        QTRY_VERIFY(clickable(itemNamed(_window, QStringLiteral("syncStatusProgressBar"))));
        QVERIFY(!syncNow->isVisible());
        QVERIFY(!Screenshot::save(_window, QStringLiteral("tray-window")).isNull());
        // The colour from the window's own drawing: on the shared display another test's window
        // may cover it.
        const QImage shot = _window->grabWindow();
        QVERIFY(!shot.isNull());
        QQuickItem *header = itemNamed(_window, QStringLiteral("trayWindowHeader"));
        const QPointF inHeader = header->mapToScene(QPointF(header->width() / 2, header->height() - 3));
        QCOMPARE(
            shot.pixelColor((inHeader * _window->devicePixelRatio()).toPoint()).rgb(), serverColour.rgb());

        QVERIFY(finished.wait(60000));
        QVERIFY(folders.server().journal().count("PROPFIND") > listings);
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("new9.txt")));
        QTRY_COMPARE(textOf(_window, QStringLiteral("syncStatusText")), QStringLiteral("All synced!"));
        QTRY_VERIFY(clickable(syncNow));

        // Access to be approved again (forced: nothing confines this program).
        QSignalSpy settings(Systray::instance(), &Systray::openSettingsForSandboxReapproval);
        folder->setNeedsSandboxBookmark(true);
        emit FolderMan::instance()->folderSyncStateChange(folder);
        QQuickItem *openSettings = itemNamed(_window, QStringLiteral("openSettingsButton"));
        QTRY_VERIFY(clickable(openSettings));
        QVERIFY(!syncNow->isVisible());
        click(openSettings);
        QTRY_COMPARE(settings.size(), 1);
        folder->setNeedsSandboxBookmark(false);
    }

    // The status row's other buttons: what the row says with each and what a click does.
    void statusRowButtons_data()
    {
        QTest::addColumn<bool>("termsOfService");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("conflict") << false << QStringLiteral("resolveConflictsButton")
                                  << QStringLiteral("All synced!") << QString();
        QTest::newRow("terms of service")
            << true << QStringLiteral("openBrowserButton") << QStringLiteral("Offline")
            << QStringLiteral("You need to accept the terms of service");
    }

    void statusRowButtons()
    {
        QFETCH(bool, termsOfService);
        QFETCH(QString, button);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        UrlCapture browser;
        FolderScenario folders;
        QVERIFY(folders.isValid());
        if (termsOfService) {
            folders.server().termsOfService().setHasSigned(false);
            folders.server().termsOfService().setRefuseFilesUntilSigned(true);
            QTRY_COMPARE_WITH_TIMEOUT(
                folders.accountState()->state(), AccountState::NeedToSignTermsOfService, 30000);
        } else {
            QVERIFY(folders.waitConnected());
        }
        // Added as the user adds it, so the user knows its local folder.
        Folder *folder = FolderMan::instance()->addFolder(
            folders.accountState(), folders.definition(QStringLiteral("Rows")));
        QVERIFY(folder);
        const QString conflictCopy = Utility::makeConflictFileName(
            QStringLiteral("plan.txt"), QDateTime::currentDateTime(), QStringLiteral("alice"));
        if (!termsOfService) {
            QVERIFY(FolderScenario::sync(folder));
            // A run that left a conflict copy beside the file, as the engine reports it.
            for (const QString &name : {QStringLiteral("plan.txt"), conflictCopy}) {
                QFile file(folder->path() + name);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(name.toUtf8());
            }
            auto item = SyncFileItemPtr::create();
            item->_file = conflictCopy;
            item->_originalFile = conflictCopy;
            item->_status = SyncFileItem::Conflict;
            item->_instruction = REZOD_INSTRUCTION_CONFLICT;
            item->_errorString = QStringLiteral("Conflict: server version downloaded, local copy renamed");
            emit ProgressDispatcher::instance()->itemCompleted(
                folder->alias(), item, ErrorCategory::GenericError);
        }
        UserModel::instance()->setCurrentUserId(
            UserModel::instance()->findUserIdForAccount(folders.accountState()));
        QVERIFY(open());
        // A folder's state reaches the row as a run reports it.
        emit FolderMan::instance()->folderSyncStateChange(folder);

        QQuickItem *shown = itemNamed(_window, button);
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        QTRY_VERIFY2(clickable(shown),
            qPrintable(QStringLiteral("conflicts %1 rows %2 connected %3")
                           .arg(model->hasSyncConflicts())
                           .arg(model->rowCount())
                           .arg(folders.accountState()->isConnected())));
        for (const QString &other :
            {QStringLiteral("syncNowButton"), QStringLiteral("resolveConflictsButton"),
                QStringLiteral("openBrowserButton"), QStringLiteral("openSettingsButton")}) {
            if (other != button)
                QVERIFY2(!itemNamed(_window, other)->isVisible(), qPrintable(other));
        }
        QTRY_COMPARE(textOf(_window, QStringLiteral("syncStatusText")), status);
        QCOMPARE(textOf(_window, QStringLiteral("syncStatusDetailText")), detail);

        click(shown);
        if (termsOfService) {
            QTRY_COMPARE(browser.urls().size(), 1);
            QCOMPARE(browser.urls().first().host(), folders.server().url().host());
            QCOMPARE(browser.urls().first().port(), folders.server().url().port());
            return;
        }
        // The conflicts window opens with the listed conflict.
        QQuickWindow *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = topLevelNamed(QStringLiteral("resolveConflictsDialog"))), 30000);
        QCOMPARE(dialog->title(), QStringLiteral("Solve sync conflicts"));
        QTRY_VERIFY(findNamed(dialog, QStringLiteral("conflictRow")));
        QPointer<QQuickWindow> gone(dialog);
        Systray::instance()->destroyDialog(dialog);
        QTRY_VERIFY(!gone);

        // Once the conflict row has gone, as the next run clears it, "Sync now" is back.
        for (const Activity &conflict : model->allConflicts())
            model->removeActivityFromActivityList(conflict);
        QTRY_VERIFY(clickable(itemNamed(_window, QStringLiteral("syncNowButton"))));
        QVERIFY(!itemNamed(_window, QStringLiteral("resolveConflictsButton"))->isVisible());
    }

    // A file row's buttons: actions only in the tray's own list, never in a file's activity list,
    // where dismiss and details stay; its menu's "File actions" only for a server with client
    // integration.
    void fileRowButtons_data()
    {
        QTest::addColumn<bool>("fileActivityList");
        QTest::addColumn<bool>("integration");
        QTest::newRow("tray, client integration") << false << true;
        QTest::newRow("tray, no client integration") << false << false;
        QTest::newRow("file activity list") << true << true;
    }

    void fileRowButtons()
    {
        QFETCH(bool, fileActivityList);
        QFETCH(bool, integration);
        FolderScenario folders;
        QVERIFY(folders.isValid() && folders.waitConnected());
        folders.tree().putFile("report.txt", "figures");
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("Files")));
        QVERIFY(folder && FolderScenario::sync(folder));
        AccountPtr account = folders.accountState()->account();
        CapabilitiesBuilder capabilities(folders.server().capabilities());
        if (integration)
            capabilities.set(QStringLiteral("client_integration"),
                QJsonObject{{QStringLiteral("files"), QJsonObject{{QStringLiteral("version"), 0.1}}}});
        account->setCapabilities(capabilities.map());
        QCOMPARE(account->serverHasIntegration(), integration);
        QVERIFY(open());
        QObject *list = findNamed(_window, QStringLiteral("activityList"));
        QVERIFY(list);
        list->setProperty("isFileActivityList", fileActivityList);
        const auto restore = qScopeGuard([list] { list->setProperty("isFileActivityList", false); });

        Activity activity =
            notification(71, QStringLiteral("Ann changed report.txt"), QDateTime::currentDateTimeUtc());
        activity.type = Activity::ActivityType;
        activity.objectType = QStringLiteral("files");
        activity.eventType = QStringLiteral("file_changed");
        activity.filePath = QStringLiteral("report.txt");
        activity.folderAlias = folder->alias();
        ActivityLink restoreLink;
        restoreLink.label = QStringLiteral("Restore");
        restoreLink.link = QStringLiteral("https://x.example/restore");
        restoreLink.verb = "POST";
        activity.links = {restoreLink};
        addRow(UserModel::instance()->currentActivityModel(), activity);
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = rowAt(_window, 0)) && clickable(row));
        QTRY_VERIFY(clickable(itemNamed(row, QStringLiteral("fileDetailsButton"))));
        QVERIFY(clickable(itemNamed(row, QStringLiteral("dismissButton"))));
        QQuickItem *action = itemNamed(row, QStringLiteral("activityActionButton0"));
        QCOMPARE(clickable(action), !fileActivityList);

        click(itemNamed(row, QStringLiteral("fileDetailsButton")));
        QObject *menu = nullptr;
        QTRY_VERIFY(
            (menu = findNamed(row, QStringLiteral("fileDetailsMenu"))) && menu->property("opened").toBool());
        QTRY_VERIFY(clickable(itemNamed(_window, QStringLiteral("fileDetailsEntry"))));
        QQuickItem *fileActions = itemNamed(_window, QStringLiteral("fileActionsEntry"));
        QCOMPARE(clickable(fileActions), integration);
        // The pointer leaves the row and comes back beside the open menu, as on its way to
        // another row: the menu keeps the keys, and Escape still closes it.
        QQuickItem *detailsButton = itemNamed(row, QStringLiteral("fileDetailsButton"));
        const double besideY = detailsButton->mapToItem(row, QPointF(0, detailsButton->height() / 2)).y();
        const auto hoverBack = [&] {
            const auto hovered = [row] { return row->property("hovered").toBool(); };
            return hoverUntil(
                       itemNamed(_window, QStringLiteral("syncStatus")), [&] { return !hovered(); },
                       TestSupport::windowTimeoutMs)
                && hoverUntil(row, 4, besideY, hovered, TestSupport::windowTimeoutMs);
        };
        QVERIFY(hoverBack());
        QVERIFY(menu->property("opened").toBool());
        QVERIFY(menu->property("activeFocus").toBool());
        QVERIFY(closeByEscape(_window, menu, TestSupport::windowTimeoutMs));
        QTRY_VERIFY(!menu->property("visible").toBool());
        // With no menu open, the hovered row takes the focus from the rest of the window, as the
        // keys move from row to row.
        const auto focusInRow = [&] {
            for (QQuickItem *item = _window->activeFocusItem(); item; item = item->parentItem()) {
                if (item == row)
                    return true;
            }
            return false;
        };
        itemNamed(_window, QStringLiteral("syncStatus"))->forceActiveFocus();
        QVERIFY(!focusInRow());
        QVERIFY(hoverBack());
        QTRY_VERIFY(focusInRow());
        // Any pop-up of the window keeps the keys from a row the pointer passes, as the account
        // menu does on the way down to the list.
        click(itemNamed(_window, QStringLiteral("currentAccountHeaderButton")));
        QObject *accountMenu = findNamed(_window, QStringLiteral("accountMenu"));
        QTRY_VERIFY(accountMenu->property("opened").toBool());
        const double besideMenuX = row->width() - 4;
        QVERIFY(row->mapToScene(QPointF(besideMenuX, besideY)).x()
            > accountMenu->property("x").toDouble() + accountMenu->property("width").toDouble());
        QVERIFY(hoverUntil(
            row, besideMenuX, besideY, [row] { return row->property("hovered").toBool(); },
            TestSupport::windowTimeoutMs));
        QVERIFY(accountMenu->property("activeFocus").toBool());
        QVERIFY(closeByEscape(_window, accountMenu, TestSupport::windowTimeoutMs));
        QTRY_VERIFY(!accountMenu->property("visible").toBool());
    }

private:
    // Returns once the list is at its top, or has not come nearer to it for a while. The
    // distance is taken from the list's origin, which moves as rows above get their sizes.
    static void waitWhileMovingUp(QQuickItem *list)
    {
        const int stallMs = scaledTimeout(5000);
        const auto distance = [list] {
            return list->property("contentY").toDouble() - list->property("originY").toDouble();
        };
        double nearest = distance();
        QDeadlineTimer stalled(stallMs);
        while (!list->property("atYBeginning").toBool() && !stalled.hasExpired()) {
            QTest::qWait(50);
            if (const double now = distance(); now < nearest) {
                nearest = now;
                stalled.setRemainingTime(stallMs);
            }
        }
    }

    // Waits until the list has come to rest: not moving, and the same place and size over several
    // frames drawn one after another. Where it is and how big, as a failure says it.
    static bool waitSettled(QQuickItem *list)
    {
        QQuickWindow *window = list->window();
        const auto state = [list] {
            return QList<double>{list->property("contentY").toDouble(), list->property("originY").toDouble(),
                list->property("contentHeight").toDouble(), list->property("bottomMargin").toDouble()};
        };
        QList<double> last = state();
        int stillFrames = 0;
        QDeadlineTimer deadline(scaledTimeout(10000));
        while (stillFrames < 5) {
            if (deadline.hasExpired()) {
                qWarning("the list did not come to rest: %s", qPrintable(where(list)));
                return false;
            }
            QSignalSpy frame(window, &QQuickWindow::frameSwapped);
            window->update();
            frame.wait(200);
            const QList<double> now = state();
            const bool moving = list->property("moving").toBool() || list->property("flicking").toBool();
            stillFrames = !moving && now == last ? stillFrames + 1 : 0;
            last = now;
        }
        return true;
    }

    static QString where(QQuickItem *list)
    {
        return QStringLiteral(
            "contentY %1, originY %2, contentHeight %3, bottomMargin %4, height %5, at end %6")
            .arg(list->property("contentY").toDouble())
            .arg(list->property("originY").toDouble())
            .arg(list->property("contentHeight").toDouble())
            .arg(list->property("bottomMargin").toDouble())
            .arg(list->height())
            .arg(list->property("atYEnd").toBool());
    }

    // Opens the tray window as a click on the tray icon does and waits until it is drawn.
    // The pop-up hides when it loses the focus. A focus change left over from a window that
    // went just before (a dialog destroyed, the display's focus given back) can reach it after
    // it took the focus: it is shown again then, as a second click on the icon would, a few
    // times at most. What failed is said.
    bool open()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            Systray::instance()->showWindow();
            if (!QTest::qWaitForWindowExposed(_window, TestSupport::windowTimeoutMs)) {
                qWarning("the tray window was not exposed (attempt %d)", attempt + 1);
                continue;
            }
            const bool active =
                QTest::qWaitFor([this] { return _window->isActive() || !_window->isVisible(); },
                    TestSupport::windowTimeoutMs);
            if (active && _window->isVisible())
                return true;
            qWarning("the tray window %s (attempt %d)",
                _window->isVisible() ? "did not get the focus" : "hid itself", attempt + 1);
            Systray::instance()->hideWindow();
        }
        return false;
    }

    FolderRegistryFixture _registry;
    StatusNotifierHost _host;
    std::unique_ptr<halvaneGui> _gui;
    // What the window took with short server texts, the measure for long ones.
    qint64 _shortTextGrowth = -1;
    QQuickWindow *_window = nullptr;
};

TOLVARY_OWN_DISPLAY_WINDOW_TEST_MAIN(TestTrayWindow, Bare)
#include "testtraywindow.moc"
