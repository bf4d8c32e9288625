// The windows the tray window opens, as a person sees them on a desktop with a window manager:
// the conflicts dialog, its question before a deletion and the settings window show above the tray
// window, with a tray (where the window is a pop-up at the floating level) and without one (where
// it is an ordinary window that stays open and does not stay above the others).
#include "childprocess.h"
#include "conflictactivities.h"
#include "dialogdriver.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "halvanegui.h"
#include "localfiles.h"
#include "screenshot.h"
#include "settingsdialog.h"
#include "statusnotifierhost.h"
#include "systray.h"
#include "windowmanagerdisplay.h"
#include "windowtest.h"
#include "x11windows.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <memory>
#include <optional>

using namespace HVC;
using namespace TestSupport;

namespace {

const QString aboveState = QStringLiteral("_NET_WM_STATE_ABOVE");

bool viewable(QWindow *window)
{
    const auto shown = X11Windows::shownBy(QCoreApplication::applicationPid());
    return window && std::any_of(shown.cbegin(), shown.cend(), [window](const X11Windows::Window &x) {
        return x.id == quint32(window->winId());
    });
}

// What a person sees of `top` where it overlaps `bottom`: the window manager stacks it higher,
// and the display shows its pixels there, not those of `bottom`. A `bottom` that is not shown
// (a pop-up that hid when it lost the focus) covers nothing.
std::optional<QString> coveredBy(QWindow *top, QWindow *bottom)
{
    if (!viewable(top))
        return QStringLiteral("%1 is not shown").arg(top->objectName());
    if (!viewable(bottom))
        return std::nullopt;
    const quint32 topId = quint32(top->winId());
    const quint32 bottomId = quint32(bottom->winId());
    const auto stack = X11Windows::stackingOrder();
    if (stack.indexOf(topId) < 0 || stack.indexOf(topId) < stack.indexOf(bottomId))
        return QStringLiteral("%1 is stacked below %2").arg(top->objectName(), bottom->objectName());
    const QRect topArea = X11Windows::geometry(topId);
    const QRect bottomArea = X11Windows::geometry(bottomId);
    const QRect overlap = topArea.intersected(bottomArea);
    if (overlap.isEmpty())
        return QStringLiteral("the windows do not overlap");
    // The screen shows there what `top` holds; a window of another depth has a fourth byte of
    // its own, which the screen does not show.
    const QImage own = X11Windows::picture(topId).copy(overlap.translated(-topArea.topLeft()));
    const QImage screen = X11Windows::picture(X11Windows::rootWindow()).copy(overlap);
    if (own.isNull() || own.size() != screen.size())
        return QStringLiteral("no picture of %1").arg(top->objectName());
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            if ((own.pixel(x, y) ^ screen.pixel(x, y)) & 0xffffff)
                return QStringLiteral("%1 shows through %2").arg(bottom->objectName(), top->objectName());
        }
    }
    return std::nullopt;
}

// Whether the screen shows the widget (a button of a box) as the widget's own window holds it,
// so that a click there reaches it and no other window.
std::optional<QString> hiddenOnScreen(QWidget *widget)
{
    const quint32 id = quint32(widget->window()->winId());
    const QRect area = X11Windows::geometry(id);
    if (area.isEmpty())
        return QStringLiteral("%1 is not shown").arg(widget->window()->objectName());
    const QRect local(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    const QImage own = X11Windows::picture(id).copy(local);
    const QImage screen =
        X11Windows::picture(X11Windows::rootWindow()).copy(local.translated(area.topLeft()));
    if (own.isNull() || own.size() != screen.size())
        return QStringLiteral("no picture of %1").arg(widget->objectName());
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            if ((own.pixel(x, y) ^ screen.pixel(x, y)) & 0xffffff)
                return QStringLiteral("another window covers the button \"%1\"")
                    .arg(qobject_cast<QAbstractButton *>(widget)->text());
        }
    }
    return std::nullopt;
}

// The screen with both windows, as a person sees it.
void saveScreen(const QString &name)
{
    Screenshot::saveImage(X11Windows::picture(X11Windows::rootWindow()), name);
}

} // namespace

class TestTrayDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!X11Windows::windowManagerRunning())
            QSKIP("no X display with a window manager");
    }

    void withoutTray()
    {
        if (isChildRun())
            QSKIP("the parent's case");
        dialogsAboveTrayWindow(false);
    }

    // Qt asks once per process whether there is a tray: this case runs in a child of its own,
    // beside a panel's part of the tray protocol.
    void withTray()
    {
        if (!isChildRun()) {
            const ChildRun run = runTestFunctionInChild(QStringLiteral("withTray"), {}, 4 * windowTimeoutMs);
            QVERIFY2(run.passed(), qPrintable(run.output));
            return;
        }
        StatusNotifierHost host;
        QVERIFY(host.isRegistered());
        dialogsAboveTrayWindow(true);
    }

private:
    void dialogsAboveTrayWindow(bool withTray)
    {
        FolderRegistryFixture registry;
        QVERIFY(registry.isValid());
        FolderScenario account;
        QVERIFY(account.isValid() && account.waitConnected());
        halvaneGui gui(nullptr);
        gui.createTray();
        auto *systray = Systray::instance();
        QQuickWindow *tray = systray->trayWindow();
        QVERIFY(tray);
        QCOMPARE(systray->useNormalWindow(), !withTray);
        const QString suffix = withTray ? QStringLiteral("with-tray") : QStringLiteral("without-tray");
        const auto openTray = [&] {
            systray->showWindow();
            return QTest::qWaitForWindowActive(tray, windowTimeoutMs);
        };

        QVERIFY(openTray());
        // The floating level stays where the window is a pop-up that hides once it is left.
        QTRY_COMPARE(X11Windows::states(quint32(tray->winId())).contains(aboveState), withTray);

        // "Resolve conflicts": the dialog opens above the window, and stays above it when the
        // user moves it over the window and when the window is activated again.
        systray->createResolveConflictsDialog({});
        QQuickWindow *dialog = nullptr;
        QTRY_VERIFY((dialog = quickWindow(QStringLiteral("resolveConflictsDialog"))));
        QVERIFY(QTest::qWaitForWindowExposed(dialog, windowTimeoutMs));
        dialog->setPosition(tray->position() + QPoint(40, 40));
        std::optional<QString> fault;
        QTRY_VERIFY2_WITH_TIMEOUT(
            !(fault = coveredBy(dialog, tray)), qPrintable(fault.value_or(QString())), windowTimeoutMs);
        saveScreen(QStringLiteral("tray-conflicts-dialog-") + suffix);
        if (!withTray) {
            tray->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(tray, windowTimeoutMs));
            QTRY_VERIFY2_WITH_TIMEOUT(
                !(fault = coveredBy(dialog, tray)), qPrintable(fault.value_or(QString())), windowTimeoutMs);
        }
        systray->destroyDialog(dialog);
        QTRY_VERIFY(!quickWindow(QStringLiteral("resolveConflictsDialog")));

        confirmDeletionAboveConflictsDialog(registry, account, tray, suffix);

        // "Settings" of the account menu.
        if (!systray->isOpen())
            QVERIFY(openTray());
        QQuickItem *accountButton = nullptr;
        QTRY_VERIFY((accountButton = quickItems(tray, QStringLiteral("currentAccountHeaderButton")).value(0))
            && accountButton->isVisible());
        clickItem(accountButton);
        // The menu's entries hang below the menu's own content item, not below the window's.
        QObject *menu = tray->findChild<QObject *>(QStringLiteral("accountMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *settingsEntry = nullptr;
        QTRY_VERIFY((settingsEntry = quickItems(menu->property("contentItem").value<QQuickItem *>(),
                         QStringLiteral("settingsButton"))
                                         .value(0))
            && settingsEntry->isVisible() && settingsEntry->height() > 0);
        clickItem(settingsEntry);
        QTRY_VERIFY(gui.settingsDialog() && gui.settingsDialog()->isVisible());
        QWidget *settings = gui.settingsDialog();
        QVERIFY(QTest::qWaitForWindowExposed(settings, windowTimeoutMs));
        settings->move(tray->position() + QPoint(60, 60));
        QTRY_VERIFY2_WITH_TIMEOUT(!(fault = coveredBy(settings->windowHandle(), tray)),
            qPrintable(fault.value_or(QString())), windowTimeoutMs);
        saveScreen(QStringLiteral("tray-settings-window-") + suffix);
        if (!withTray) {
            // An ordinary window: activated, it comes above the settings window in turn.
            tray->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(tray, windowTimeoutMs));
            QTRY_VERIFY2_WITH_TIMEOUT(!(fault = coveredBy(tray, settings->windowHandle())),
                qPrintable(fault.value_or(QString())), windowTimeoutMs);
        }
        settings->close();
        systray->hideWindow();
    }

    // Keeping the server's versions deletes the local ones: the question stands above the
    // conflicts window and the tray window, and its buttons are there to be clicked.
    void confirmDeletionAboveConflictsDialog(
        FolderRegistryFixture &registry, FolderScenario &account, QQuickWindow *tray, const QString &suffix)
    {
        auto *systray = Systray::instance();
        registry.folderMan().setSyncEnabled(false);
        Folder *folder = account.addFolder(account.definition(QStringLiteral("Conflicts")));
        QVERIFY(folder);
        const QStringList names{QStringLiteral("plan.txt"), QStringLiteral("notes.txt")};
        if (!systray->isOpen()) {
            systray->showWindow();
            QVERIFY(QTest::qWaitForWindowActive(tray, windowTimeoutMs));
        }
        systray->createResolveConflictsDialog(makeConflicts(folder, names));
        QQuickWindow *dialog = nullptr;
        QTRY_VERIFY((dialog = quickWindow(QStringLiteral("resolveConflictsDialog"))));
        QVERIFY(QTest::qWaitForWindowExposed(dialog, windowTimeoutMs));
        dialog->setPosition(tray->position() + QPoint(40, 40));
        QQuickItem *allServer = nullptr;
        QTRY_VERIFY((allServer = quickItems(dialog, QStringLiteral("allServerVersions")).value(0))
            && allServer->isVisible());
        clickItem(allServer, 10, allServer->height() / 2);
        QTRY_VERIFY(allServer->property("checked").toBool());

        QStringList faults;
        int asked = 0;
        DialogDriver driver;
        driver.onDialog([](QDialog *shown) { return qobject_cast<QMessageBox *>(shown) != nullptr; },
            [&](QDialog *shown) {
                ++asked;
                auto *box = static_cast<QMessageBox *>(shown);
                box->setObjectName(QStringLiteral("confirmDeletion"));
                if (!QTest::qWaitForWindowExposed(box, windowTimeoutMs))
                    faults << QStringLiteral("the box is not shown");
                // Over both windows, where a box below them would be hidden. The window below
                // draws again where the box was first, or the picture shows the box twice.
                // Shared: a frame signal queued before the disconnection may still arrive later.
                const auto redrawn = std::make_shared<bool>(false);
                const auto redraw = QObject::connect(
                    dialog, &QQuickWindow::frameSwapped, dialog, [redrawn] { *redrawn = true; });
                box->move(dialog->position() + QPoint(20, 20));
                (void)QTest::qWaitFor([redrawn] { return *redrawn; }, windowTimeoutMs);
                QObject::disconnect(redraw);
                QAbstractButton *yesToAll = box->button(QMessageBox::YesToAll);
                std::optional<QString> fault;
                const bool onTop = QTest::qWaitFor(
                    [&] {
                        fault = coveredBy(box->windowHandle(), dialog);
                        if (!fault)
                            fault = coveredBy(box->windowHandle(), tray);
                        if (!fault && yesToAll)
                            fault = hiddenOnScreen(yesToAll);
                        if (!fault)
                            fault = hiddenOnScreen(box->button(QMessageBox::No));
                        return !fault;
                    },
                    windowTimeoutMs);
                saveScreen(QStringLiteral("tray-confirm-deletion-") + suffix);
                if (!onTop)
                    faults << fault.value_or(QString());
                if (!yesToAll) {
                    faults << QStringLiteral("no Yes to All for the series");
                    box->reject();
                    return;
                }
                QTest::mouseClick(yesToAll, Qt::LeftButton);
            });
        QPointer<QQuickWindow> guarded(dialog);
        QQuickItem *resolve = quickItems(dialog, QStringLiteral("resolveButton")).value(0);
        QVERIFY(resolve);
        clickItem(resolve);
        QTRY_VERIFY_WITH_TIMEOUT(guarded.isNull(), windowTimeoutMs);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QCOMPARE(asked, 1);
        for (const QString &name : names) {
            QVERIFY(!entryExists(folder->path() + conflictCopyName(name)));
            QCOMPARE(readFile(folder->path() + name), QByteArray("server"));
        }
    }
};

TOLVARY_OWN_DISPLAY_WINDOW_TEST_MAIN(TestTrayDialogs, WithWindowManager)

#include "testtraydialogs.moc"
