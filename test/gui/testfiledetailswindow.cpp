// The file-details window as a person sees it, opened through the tray controller: the header with
// its tags, the activity and sharing tabs and the tray's page requests, the sharing tab's texts
// when the item cannot be shared, a permission change that reaches the server as one request, the
// password dialog of a new link whose cancelling ends the wait, and the expiry date field that
// refuses text it cannot read.
#include "davnamespaces.h"
#include "filedetails/datefieldbackend.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "halvanegui.h"
#include "hostiletext.h"
#include "localfiles.h"
#include "quickwindows.h"
#include "screenshot.h"
#include "sharingserver.h"
#include "syncedfile.h"
#include "systray.h"
#include "windowtest.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using TestServer::OcsSharingHandler;

namespace {

// Most waits here end as soon as their condition holds, so this large bound costs time only when a
// test fails. Waits that expect nothing to happen name their own short times, because they run to
// the end.
constexpr int waitMs = 10000;
// waitForWindow() and cleanup() find the window by this object name, and headerTagsAndTabs()
// counts the windows that bear it.
const char windowName[] = "fileDetailsWindow";

// Hidden matches are skipped, so a null result means either that no such item exists or that none
// is visible; the tests use !item(...) for both. The test functions have a local variable called
// item, which hides this function, hence the ::item spelling there.
QQuickItem *item(QQuickWindow *window, const char *name)
{
    for (QQuickItem *found : quickItems(window, QString::fromLatin1(name))) {
        if (found->isVisible())
            return found;
    }
    return nullptr;
}

// The list is a snapshot. Rows may be rebuilt when the data changes, so callers in a wait loop ask
// again on each try and don't keep the pointers.
QList<QQuickItem *> visibleItems(QQuickWindow *window, const char *name)
{
    QList<QQuickItem *> visible;
    for (QQuickItem *found : quickItems(window, QString::fromLatin1(name))) {
        if (found->isVisible())
            visible << found;
    }
    return visible;
}

// A visible button of the window (dialog buttons included) by its text.
QQuickItem *buttonWithText(QQuickItem *root, const QString &text)
{
    // Walks the visual children depth first, testing a child before its own descendants, so the
    // first match in that order wins. The root itself is never tested. isVisible() of a Qt Quick
    // item takes its parents into account, so nothing below a hidden item can match.
    for (QQuickItem *child : root->childItems()) {
        if (child->isVisible() && child->inherits("QQuickAbstractButton")
            && child->property("text").toString() == text)
            return child;
        if (QQuickItem *found = buttonWithText(child, text))
            return found;
    }
    return nullptr;
}

// The text item below root that draws the text.
QQuickItem *textItem(QQuickItem *root, const QString &text)
{
    // The same walk as buttonWithText(), but for the item that draws the words. A test that needs
    // the place of the letters on the screen can't use the button, whose area also covers icon and
    // padding.
    for (QQuickItem *child : root->childItems()) {
        if (child->isVisible() && child->inherits("QQuickText") && child->property("text").toString() == text)
            return child;
        if (QQuickItem *found = textItem(child, text))
            return found;
    }
    return nullptr;
}

// False when the field never got the focus, so the keys would have gone nowhere.
bool typeInto(QQuickItem *field, const QString &text)
{
    const int timeout = TestSupport::windowTimeoutMs;
    // Select all and Backspace empty the field first, so the typed text replaces the old one and
    // isn't added to it. The chain stops at the first step that fails. The text has to be Latin-1,
    // since toLatin1() can't carry other characters.
    return focusForTyping(field, timeout) && keyClickInto(field, Qt::Key_A, Qt::ControlModifier, timeout)
        && keyClickInto(field, Qt::Key_Backspace, Qt::NoModifier, timeout)
        && keyClicksInto(field, text.toLatin1(), timeout);
}

} // namespace

// The registry and the GUI live for the whole run, while each test builds its own Item with a
// server, an account and a folder. Windows belong to the shared tray, so cleanup() has to remove
// them between tests.
class TestFileDetailsWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    // Built on top of _registry, and so released before it; cleanupTestCase() does this
    // explicitly.
    std::unique_ptr<halvaneGui> _gui;

    // A folder "share" syncing "/Photos" with a/b.txt and the folder a/, sharing on.
    struct Item
    {
        // Each failing step returns early and leaves valid false, with folder possibly still null.
        // A test must therefore check valid before it touches anything else.
        Item()
        {
            sharing = addSharing(scenario.server());
            if (!scenario.isValid() || !scenario.waitConnected())
                return;
            // Sharing is switched on here, before any window opens. noSharingApiNoSharingTab()
            // later replaces these capabilities with a set that has the API off.
            scenario.fixture().account()->setCapabilities(sharingCapabilities().map());
            scenario.tree().mkpath("Photos/a");
            // The folder Photos/a has to exist on the server first, which is why mkpath() comes
            // before this. The returned node is kept so that tests can set tags and share
            // permissions on it.
            file = scenario.tree().putFile("Photos/a/b.txt", "content", 1700000000);
            folder =
                scenario.addFolder(scenario.definition(QStringLiteral("share"), QStringLiteral("/Photos")));
            // The journal gets a record for the file without a sync run, as syncing is turned off
            // in initTestCase(). To the client a/b.txt then counts as already synced.
            if (!folder || !addSyncedFile(folder, "a/b.txt", "00000002oc"))
                return;
            // The folder a/ needs a journal record of its own: tests open the sharing tab for it,
            // and encryptedFileNotOnTheServerYet() reads this record back to change its encryption
            // status.
            SyncJournalFileRecord directory;
            directory._path = "a";
            directory._type = ItemTypeDirectory;
            directory._etag = "d";
            directory._fileId = "00000001oc";
            directory._remotePerm = RemotePermissions::fromDbValue("RDNVCKS");
            // Set by the last step alone, so true means that every earlier step succeeded as well.
            valid = folder->journalDb().setFileRecord(directory).isValid();
        }

        // Joins the two parts without adding a separator, so relative must not begin with a slash:
        // "a/b.txt" is appended straight to the folder's path. Call it only on a valid Item, since
        // folder is dereferenced.
        [[nodiscard]] QString localPath(const QString &relative = QStringLiteral("a/b.txt")) const
        {
            return folder->path() + relative;
        }

        // Owns the server, the account and the folder setup. The three pointers below are
        // borrowed, and Item deletes none of them.
        FolderScenario scenario;
        OcsSharingHandler *sharing = nullptr;
        TestServer::ServerNode *file = nullptr;
        Folder *folder = nullptr;
        bool valid = false;
    };

    // Two waits in a row: first for a window of that name to exist, then for the platform to
    // expose it. Clicks and screenshots need the second. Null means that either wait ran out.
    static QQuickWindow *waitForWindow()
    {
        if (!QTest::qWaitFor([] { return quickWindow(QString::fromLatin1(windowName)) != nullptr; }, waitMs))
            return nullptr;
        QQuickWindow *window = quickWindow(QString::fromLatin1(windowName));
        return QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs) ? window : nullptr;
    }

    // The tests rely on 0 being the activity page and 1 the sharing page. The swipe view must be
    // visible when this is called, since the result of item() is used unchecked.
    static int swipeIndex(QQuickWindow *window)
    {
        return item(window, "fileDetailsSwipeView")->property("currentIndex").toInt();
    }

    // Opens the sharing tab of the path and waits until the list has loaded.
    static QQuickWindow *openSharing(const QString &localPath)
    {
        // The path goes through the same tray call that production code uses for a share request.
        // After it come three waits: the page index, the end of the slide, and the loaded list.
        Systray::instance()->createShareDialog(localPath);
        QQuickWindow *window = waitForWindow();
        if (!window || !QTest::qWaitFor([&] { return swipeIndex(window) == 1; }, waitMs))
            return nullptr;
        // The page slides in.
        QQuickItem *page = item(window, "fileDetailsSharingLoader");
        // The index changes before the movement is over. Only when the page's left edge has
        // reached x = 0 in the scene do its buttons stay where a click is aimed.
        if (!page || !QTest::qWaitFor([&] { return qFuzzyIsNull(page->mapToScene({0, 0}).x()); }, waitMs))
            return nullptr;
        const bool loaded = QTest::qWaitFor(
            [&] {
                // Both conditions are needed: without a row the list may not have been filled yet,
                // and with the overlay a request is still running. cancelledPasswordEndsTheWait()
                // adds no share and comes through here too, so an item without shares must also
                // show a row.
                QQuickItem *overlay = item(window, "shareListBusyOverlay");
                return !visibleItems(window, "shareRowText").isEmpty() && !overlay;
            },
            waitMs);
        return loaded ? window : nullptr;
    }

    // The details page of the first row that has one.
    static bool openDetailsPage(QQuickWindow *window)
    {
        // Returns false when no row offers a details page. With several shares the first visible
        // button is used, so tests that call this add a single share.
        QQuickItem *more = item(window, "shareMoreButton");
        if (!more)
            return false;
        clickItem(more);
        QQuickItem *stack = item(window, "fileDetailsView");
        // The unshare button exists only once the new page is there, and the stack stays busy
        // while it moves between pages. Waiting for both keeps the next click from hitting a
        // moving target.
        return QTest::qWaitFor(
            [&] { return item(window, "unshareButton") != nullptr && !stack->property("busy").toBool(); },
            waitMs);
    }

private slots:
    void initTestCase()
    {
        // The registry comes first because the GUI is built on its folder manager. Syncing is then
        // turned off, so no sync run changes files or adds requests to the server's journal behind
        // a test's back.
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        _registry->folderMan().setSyncEnabled(false);
        _gui = std::make_unique<halvaneGui>(nullptr);
        QVERIFY(Systray::instance()->trayEngine());
    }

    void cleanup()
    {
        // QtTest calls this after the test function has returned, also when a check failed
        // halfway. The test's Item is already destroyed by then, while its window may still be
        // open.
        for (QQuickWindow *window : quickWindows(QString::fromLatin1(windowName)))
            Systray::instance()->destroyDialog(window);
        // Runs the event loop for a moment so that deferred deletions of the windows are carried
        // out before the registry is reset.
        QTest::qWait(50);
        _registry->reset();
    }

    void cleanupTestCase()
    {
        // The reverse of the order in initTestCase(): the GUI must go while the registry it uses
        // is still alive.
        _gui.reset();
        _registry.reset();
    }

    void headerTagsAndTabs()
    {
        Item item;
        QVERIFY(item.valid);
        // Three tags here and two system tags below make five. The header shows three of them and
        // the overflow label counts the rest: 5 - 3 = 2, hence "+2" with the names Beach and Sun.
        item.scenario.tree().setProperty(item.file, bvNamespaceC, "tags",
            "<bv:tag>Holiday</bv:tag><bv:tag>Family</bv:tag><bv:tag>2024</bv:tag>");
        item.scenario.tree().setProperty(item.file, bvNamespaceC, "system-tags",
            "<bv:system-tag>Beach</bv:system-tag><bv:system-tag>Sun</bv:system-tag>");

        Systray::instance()->createFileActivityDialog(item.localPath());
        QQuickWindow *window = waitForWindow();
        QVERIFY(window);
        QCOMPARE(window->title(),
            QStringLiteral("File details of b.txt · %1").arg(Systray::instance()->windowTitle()));
        QCOMPARE(::item(window, "fileDetailsName")->property("text").toString(), QStringLiteral("b.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(visibleItems(window, "fileTag").size(), 3, waitMs);
        QQuickItem *overflow = ::item(window, "fileTagOverflow");
        QVERIFY(overflow);
        QCOMPARE(overflow->property("text").toString(), QStringLiteral("+2"));
        QCOMPARE(
            overflow->property("fileTagModel").value<QObject *>()->property("overflowTagsString").toString(),
            QStringLiteral("Beach, Sun"));
        QCOMPARE(swipeIndex(window), 0);
        QVERIFY(::item(window, "fileDetailsSharingTab"));
        // The activity tab is the tray's own list over this file's activity.
        QQuickItem *activity = nullptr;
        // The assignment inside the condition is deliberate: the macro evaluates it again on each
        // try, and the pointer found last is used by the checks that follow.
        QTRY_VERIFY_WITH_TIMEOUT((activity = ::item(window, "fileActivityView")), waitMs);
        QVERIFY(activity->property("isFileActivityList").toBool());
        QVERIFY(activity->isVisible());
        QVERIFY(!Screenshot::save(window, QStringLiteral("file-details-window")).isNull());

        // The tray asks for the sharing page of this file: the same window shows it.
        Systray::instance()->createShareDialog(item.localPath());
        QTRY_COMPARE(swipeIndex(window), 1);
        QCOMPARE(quickWindows(QString::fromLatin1(windowName)).size(), 1);
        clickItem(::item(window, "fileDetailsActivityTab"));
        QTRY_COMPARE(swipeIndex(window), 0);
    }

    // Tags are other users' words: the "+N" tool tip shows them as they are, never as a link or an
    // image, and fetches nothing.
    void overflowTagsToolTipIsPlainText()
    {
        // Four tags with three places in the header leave exactly one over. The text with markup
        // comes last, so that it's the one that ends up in the tool tip.
        Item item;
        QVERIFY(item.valid);
        // The image address points at the test server itself, so an attempt to load it would leave
        // an entry in the journal that the last check reads.
        QUrl image = item.scenario.server().url();
        image.setPath(QStringLiteral("/tag-image.png"));
        const QString hostile =
            QStringLiteral("<img src=\"%1\"><a href=\"https://evil.example/\">Click here</a>")
                .arg(image.toString());
        // Escaping is for the property's XML only: the client reads back the raw markup, which is
        // what the tool tip has to show character for character.
        item.scenario.tree().setProperty(item.file, bvNamespaceC, "tags",
            "<bv:tag>Holiday</bv:tag><bv:tag>Family</bv:tag><bv:tag>2024</bv:tag><bv:tag>"
                + hostile.toHtmlEscaped().toUtf8() + "</bv:tag>");

        Systray::instance()->createFileActivityDialog(item.localPath());
        QQuickWindow *window = waitForWindow();
        QVERIFY(window);
        QQuickItem *overflow = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((overflow = ::item(window, "fileTagOverflow")), waitMs);
        QCOMPARE(overflow->property("text").toString(), QStringLiteral("+1"));
        QObject *toolTip = overflow->findChild<QObject *>(QStringLiteral("fileTagOverflowToolTip"));
        QVERIFY(toolTip);
        // The tool tip is opened by real hovering, and its content item is read only after it
        // reports itself opened.
        QVERIFY(hoverUntil(
            overflow, [toolTip] { return toolTip->property("opened").toBool(); }, waitMs));
        auto *content = toolTip->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        QCOMPARE(content->property("text").toString(), hostile);
        QCOMPARE(content->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!Screenshot::save(window, QStringLiteral("file-details-tag-tooltip")).isNull());
        // Expects the wait to run out: a request within these 1500 ms makes qWaitFor() return true
        // and fails the test. A check without waiting would pass before a late request could
        // arrive.
        QVERIFY(!QTest::qWaitFor(
            [&] { return item.scenario.server().journal().count("GET", "tag-image") > 0; }, 1500));
    }

    // A link's label, a recipient's name and a tag are the server's and other users' words:
    // whatever markup they hold shows as it is, nothing of it is fetched, and the window lives.
    void serverTextShowsAsItIs_data() { HostileTexts::addRows(); }
    // Runs once for each row of the data function. The same text is planted in three places: the
    // file's tag, the recipient's display name and the link's label. That gives two share rows and
    // one tag to look at.
    void serverTextShowsAsItIs()
    {
        QFETCH(QByteArray, name);
        Item item;
        QVERIFY(item.valid);
        HostileTexts hostile(item.scenario.server(), QStringLiteral("share-image.png"));
        QVERIFY(hostile.isValid());
        const QString text = hostile.text(name);
        QVERIFY(!text.isEmpty());
        item.scenario.tree().setProperty(
            item.file, bvNamespaceC, "tags", "<bv:tag>" + text.toHtmlEscaped().toUtf8() + "</bv:tag>");
        item.scenario.server().addUser(
            QStringLiteral("bob"), QStringLiteral("secret"), QStringLiteral("Bob"));
        // The display name is given explicitly, so the row has to show the planted text and not
        // the plain name "Bob" of the account created above.
        item.sharing->addShare({.shareType = 0,
            .owner = QStringLiteral("alice"),
            .path = QStringLiteral("/Photos/a/b.txt"),
            .shareWith = QStringLiteral("bob"),
            .shareWithDisplayName = text});
        item.sharing->addShare({.shareType = 3,
            .owner = QStringLiteral("alice"),
            .path = QStringLiteral("/Photos/a/b.txt"),
            .permissions = 1,
            .label = text});

        QQuickWindow *window = openSharing(item.localPath());
        QVERIFY(window);
        QList<QQuickItem *> rows;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Rows are collected afresh on each try, since the list may replace them while it
                // loads. contains() is used because a row may put words of its own around the
                // name.
                rows.clear();
                for (QQuickItem *row : visibleItems(window, "shareRowText")) {
                    if (row->property("text").toString().contains(text))
                        rows.append(row);
                }
                return rows.size() == 2;
            }(),
            waitMs);
        // plainTextProblem() describes what is wrong, so an empty string is the good result and a
        // failure prints the reason.
        for (QQuickItem *row : std::as_const(rows))
            QCOMPARE(plainTextProblem(row, text), QString());
        QQuickItem *tag = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((tag = ::item(window, "fileTag")), waitMs);
        QCOMPARE(tag->property("text").toString(), text);
        QCOMPARE(plainTextProblem(tag, text), QString());
        QCOMPARE(plainTextProblem(window, text), QString());
        QVERIFY(!Screenshot::save(
            window, QStringLiteral("file-details-markup-%1").arg(QString::fromLatin1(name).replace(' ', '-')))
                     .isNull());
        // Asked last, after the window has been shown and drawn for the screenshot, so that
        // loading caused by any of those steps is counted.
        QVERIFY(!hostile.fetched());
    }

    void noSharingApiNoSharingTab()
    {
        Item item;
        QVERIFY(item.valid);
        // Has to happen before the window opens, and replaces the capabilities that the Item
        // constructor had set.
        item.scenario.fixture().account()->setCapabilities(
            sharingCapabilities().set("files_sharing/api_enabled", false).map());
        Systray::instance()->createShareDialog(item.localPath());
        QQuickWindow *window = waitForWindow();
        QVERIFY(window);
        // The index is 0 from the start, so comparing at once would prove nothing. The pause gives
        // a wrong switch to the sharing page time to happen.
        QTest::qWait(200);
        QCOMPARE(swipeIndex(window), 0);
        QVERIFY(!::item(window, "fileDetailsSharingTab"));
        QVERIFY(!::item(window, "shareView"));
    }

    // A new file of an encrypted folder, as a person opens it from the file manager: the window
    // says the server does not have it yet, offers no sharing, and asks the server nothing of it.
    void encryptedFileNotOnTheServerYet()
    {
        Item item;
        QVERIFY(item.valid);
        SyncJournalFileRecord folder;
        // The folder's existing record is read, changed and written back, so that only its
        // encryption status differs. The new file below gets neither a journal record nor a server
        // copy.
        QVERIFY(item.folder->journalDb().getFileRecord(QByteArrayLiteral("a"), &folder));
        folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(item.folder->journalDb().setFileRecord(folder).isValid());
        QVERIFY(writeFile(item.localPath(QStringLiteral("a/Merger Plan Q3.txt")), "draft"));
        // Connecting and setting up the folder have left requests of their own. From here on the
        // journal holds only what opening the window causes.
        item.scenario.server().journal().clear();

        Systray::instance()->createShareDialog(item.localPath(QStringLiteral("a/Merger Plan Q3.txt")));
        QQuickWindow *window = waitForWindow();
        QVERIFY(window);
        QQuickItem *line = ::item(window, "fileDetailsNotOnServerLine");
        QVERIFY(line && line->isVisible());
        QCOMPARE(line->property("text").toString(), QStringLiteral("This file is not on the server yet."));
        QVERIFY(!line->property("truncated").toBool());
        QVERIFY(!::item(window, "fileDetailsSharingTab"));
        QVERIFY(!::item(window, "shareView"));
        QCOMPARE(swipeIndex(window), 0);
        QVERIFY(!Screenshot::save(window, QStringLiteral("file-details-not-on-server")).isNull());
        // The name could travel percent-encoded in the path or in the query, for example as
        // "Merger%20Plan%20Q3.txt". Both parts are joined and decoded before the search, so
        // neither spelling nor place can hide it.
        for (const auto &entry : item.scenario.server().journal().entries())
            QVERIFY2(!QByteArray::fromPercentEncoding(entry.path + entry.query).contains("Merger"),
                entry.path.constData());
    }

    void itemThatCannotBeShared()
    {
        Item item;
        QVERIFY(item.valid);
        // Changed on the server's side before the window opens; the client has to learn from the
        // server's answer that this item can't be shared, hence the wait for the text.
        OcsSharingHandler::setSharePermissions(item.scenario.tree(), item.file, 1);
        Systray::instance()->createShareDialog(item.localPath());
        QQuickWindow *window = waitForWindow();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(::item(window, "sharingCannotShare"), waitMs);
        QCOMPARE(::item(window, "sharingDisabledTitle")->property("text").toString(),
            QStringLiteral("Sharing is disabled"));
        QCOMPARE(::item(window, "sharingCannotShare")->property("text").toString(),
            QStringLiteral("This item cannot be shared."));
        // The item's own refusal and sharing being off for the whole server have separate texts,
        // and only the first may show here.
        QVERIFY(!::item(window, "sharingDisabledOnServer"));
        QVERIFY(!::item(window, "shareListView"));
        // Once the page has slid in, the texts have the page to themselves and show whole.
        QQuickItem *page = ::item(window, "fileDetailsSharingLoader");
        QTRY_VERIFY_WITH_TIMEOUT(qFuzzyIsNull(page->mapToScene({0, 0}).x()), waitMs);
        QCOMPARE(::item(window, "sharingDisabledTexts")->height(), ::item(window, "shareView")->height());
        for (const char *name : {"sharingDisabledTitle", "sharingCannotShare"}) {
            QQuickItem *text = ::item(window, name);
            // The item's rectangle is mapped to scene coordinates so that it can be compared with
            // the window. This holds only after the slide has ended, which the wait above makes
            // sure of.
            const QRectF place = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
            QVERIFY2(place.left() >= 0 && place.right() <= window->width(), name);
            QVERIFY2(!text->property("truncated").toBool(), name);
        }
        // No scroll bar of another page runs down this one.
        for (QQuickItem *bar : window->contentItem()->findChildren<QQuickItem *>()) {
            // Bars that are hidden or fully transparent can't be seen, so they don't count even if
            // they lie over the page.
            if (!bar->inherits("QQuickScrollBar") || !bar->isVisible() || bar->opacity() == 0)
                continue;
            const QRectF place = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
            QVERIFY2(!place.intersects(page->mapRectToScene(QRectF(0, 0, page->width(), page->height()))),
                qPrintable(QStringLiteral("a scroll bar at %1").arg(place.left())));
        }
        QVERIFY(!Screenshot::save(window, QStringLiteral("file-details-cannot-share")).isNull());
    }

    // A link share's row: its buttons on the line of its text, the last one inside the window.
    void linkShareRow()
    {
        Item item;
        QVERIFY(item.valid);
        item.sharing->addShare({.shareType = 3,
            .owner = QStringLiteral("alice"),
            .path = QStringLiteral("/Photos/a"),
            .isFolder = true,
            .permissions = 15,
            .label = QStringLiteral("Team")});
        QQuickWindow *window = openSharing(item.localPath(QStringLiteral("a")));
        QVERIFY(window);
        QQuickItem *text = ::item(window, "shareRowText");
        QQuickItem *more = ::item(window, "shareMoreButton");
        QQuickItem *copy = ::item(window, "copyLinkButton");
        QVERIFY(text && more && copy);
        // Maps the middle of the left edge to the scene, so that items with different parents and
        // heights can be compared. With the tolerance of 4, centres at 100 and 103 pass, while 100
        // and 105 fail.
        const auto centreY = [](QQuickItem *i) { return i->mapToScene(QPointF(0, i->height() / 2)).y(); };
        // The row's layout may come after the row itself. Measuring a button that still has no
        // width would give meaningless positions.
        QTRY_VERIFY(more->width() > 0 && more->isVisible());
        QVERIFY2(qAbs(centreY(more) - centreY(text)) <= 4,
            qPrintable(QStringLiteral("%1 %2").arg(centreY(more)).arg(centreY(text))));
        QVERIFY(qAbs(centreY(copy) - centreY(text)) <= 4);
        // The right edge must keep 4 pixels from the window's edge: in a window 400 wide the
        // button may end at 396 at most.
        QVERIFY(more->mapToScene(QPointF(more->width(), 0)).x() <= window->width() - 4);
        QVERIFY(!Screenshot::save(window, QStringLiteral("file-details-link-share-row")).isNull());
    }

    void permissionChangeIsOneRequest()
    {
        Item item;
        QVERIFY(item.valid);
        // The id goes into the request path that is counted and is used to read the stored share
        // at the end. The share starts with permissions 15, shown as upload and editing, and has
        // to end with 1.
        const int id = item.sharing->addShare({.shareType = 3,
            .owner = QStringLiteral("alice"),
            .path = QStringLiteral("/Photos/a"),
            .isFolder = true,
            .permissions = 15,
            .label = QStringLiteral("Team")});
        QQuickWindow *window = openSharing(item.localPath(QStringLiteral("a")));
        QVERIFY(window);
        QVERIFY(!Screenshot::save(window, QStringLiteral("file-details-sharing")).isNull());
        QVERIFY(openDetailsPage(window));
        QQuickItem *viewOnly = ::item(window, "permissionViewOnly");
        QVERIFY(viewOnly);
        QVERIFY(!viewOnly->property("checked").toBool());
        QVERIFY(::item(window, "permissionUploadAndEditing")->property("checked").toBool());
        // The copy button's icon shows on the button, left of its text.
        QQuickItem *copy = ::item(window, "copyShareLinkButton");
        QVERIFY(copy);
        QQuickItem *label = textItem(copy, QStringLiteral("Copy share link"));
        QVERIFY(label);
        // Measures the strip between the button's left edge and a point 2 pixels before the label,
        // at the label's height. No letters lie in there, so ink found in it comes from the icon.
        const auto iconContrast = [&] {
            const QImage shot = window->grabWindow();
            const QRect button = Screenshot::area(shot, copy);
            const QRect text = Screenshot::area(shot, label);
            return Screenshot::inkContrast(
                shot, QRect(QPoint(button.left(), text.top()), QPoint(text.left() - 2, text.bottom())));
        };
        // Retried because the icon may be drawn later than the button. The lambda grabs a new
        // picture of the window on each call.
        QTRY_VERIFY2(iconContrast() >= 3, qPrintable(QString::number(iconContrast())));
        QVERIFY(!Screenshot::save(window, QStringLiteral("share-details-page")).isNull());

        item.scenario.server().journal().clear();
        clickItem(viewOnly);
        // The closing $ ties the pattern to this one share: with id 1, a path ending in
        // "/shares/12" isn't counted.
        const QString sharePath = QStringLiteral("/apps/files_sharing/api/v1/shares/%1$").arg(id);
        QTRY_COMPARE_WITH_TIMEOUT(item.scenario.server().journal().count("PUT", sharePath), 1, waitMs);
        QTRY_VERIFY(viewOnly->property("checked").toBool());
        // The first request has already been seen. This pause leaves room for a second one, which
        // the repeated count would reveal.
        QTest::qWait(200);
        QCOMPARE(item.scenario.server().journal().count("PUT", sharePath), 1);
        QCOMPARE(item.sharing->share(id)->permissions, 1);
    }

    void cancelledPasswordEndsTheWait()
    {
        Item item;
        QVERIFY(item.valid);
        // Must be set before the click: the server then refuses a link without a password, and
        // that makes the client ask for one.
        item.sharing->setLinkPasswordEnforced(true);
        QQuickWindow *window = openSharing(item.localPath());
        QVERIFY(window);
        QQuickItem *createLink = ::item(window, "createLinkButton");
        QVERIFY(createLink);
        clickItem(createLink);
        QTRY_VERIFY_WITH_TIMEOUT(::item(window, "sharePasswordDialogField"), waitMs);
        // The list stays marked as busy while the dialog is open. This is the wait that cancelling
        // has to end.
        QVERIFY(::item(window, "shareListBusyOverlay"));
        // The field comes filled in, so a person can accept a proposed password without typing.
        QVERIFY(!::item(window, "sharePasswordDialogField")->property("text").toString().isEmpty());
        QVERIFY(!Screenshot::save(window, QStringLiteral("share-password-dialog")).isNull());

        QQuickItem *cancel = buttonWithText(window->contentItem(), QStringLiteral("Cancel"));
        QVERIFY(cancel);
        clickItem(cancel);
        QTRY_VERIFY(!::item(window, "sharePasswordDialogField"));
        QTRY_VERIFY(!::item(window, "shareListBusyOverlay"));
        // The one POST is the attempt made by the click on the create button. Cancelling must not
        // send another.
        QCOMPARE(item.scenario.server().journal().count("POST", "/apps/files_sharing/api/v1/shares$"), 1);
    }

    void unreadableDateDisablesConfirm()
    {
        Item item;
        QVERIFY(item.valid);
        // An expiry date ten days ahead makes the date field show on the details page with a value
        // it can read, so the confirm button starts out enabled.
        item.sharing->addShare({.shareType = 3,
            .owner = QStringLiteral("alice"),
            .path = QStringLiteral("/Photos/a/b.txt"),
            .label = QStringLiteral("Dated"),
            .expiration = QDate::currentDate().addDays(10)});
        QQuickWindow *window = openSharing(item.localPath());
        QVERIFY(window);
        QVERIFY(openDetailsPage(window));
        QQuickItem *dateField = ::item(window, "expireDateField");
        QVERIFY(dateField);
        // Searched below the date field and not in the whole window, because other fields on the
        // page may have a submit button too.
        QList<QQuickItem *> submit = quickItems(dateField, QStringLiteral("submitButton"));
        QCOMPARE(submit.size(), 1);
        QVERIFY(submit.constFirst()->isEnabled());

        QVERIFY(typeInto(dateField, QStringLiteral("not a date")));
        QTRY_VERIFY(!submit.constFirst()->isEnabled());
        // The field keeps what was typed and doesn't put the old date back, so the person can
        // correct it.
        QCOMPARE(dateField->property("text").toString(), QStringLiteral("not a date"));


        // A date in the field's own format within the limits is accepted again.
        const QString format = Quick::DateFieldBackend().dateFormat();
        // The date is written in the format the backend reports, so the test doesn't depend on one
        // fixed notation.
        QVERIFY(typeInto(dateField, QDate::currentDate().addDays(20).toString(format)));
        QTRY_VERIFY(submit.constFirst()->isEnabled());
    }
};

// The test class is declared in this source file, so its generated meta-object code has to be
// included after it.
TOLVARY_WINDOW_TEST_MAIN(TestFileDetailsWindow)
#include "testfiledetailswindow.moc"
