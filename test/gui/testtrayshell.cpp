// The tray as a desktop panel sees it: the item the program registers, its icon and tooltip for
// the states of accounts and folders, and what a click on it does.
#include "accountmanager.h"
#include "fakenotifications.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "halvanegui.h"
#include "logbrowser.h"
#include "logcapture.h"
#include "logger.h"
#include "screenshot.h"
#include "syncengine.h"
#include "statusnotifierhost.h"
#include "systray.h"
#include "theme.h"
#include "tray/usermodel.h"
#include "urlcapture.h"
#include "webflowcredentials.h"
#include "windowtest.h"
#include "x11windows.h"
#include "wizard/halvanesetupwizard.h"
#include "wizard/halvanewizard.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>

using namespace HVC;
using namespace TestSupport;

namespace {

// An account whose last connection check failed with a TLS error: signed out, with the
// check's errors kept.
class FailedAccountState : public AccountState
{
public:
    using AccountState::AccountState;
    void failCheck(const QStringList &errors)
    {
        slotConnectionValidatorResult(ConnectionValidator::SslError, errors);
    }
};

FailedAccountState *addFailedAccount(const QString &host, const QStringList &errors)
{
    auto account = AccountManager::createAccount();
    account->setUrl(QUrl(QStringLiteral("https://") + host));
    account->setDavUser(QStringLiteral("ann"));
    account->setCredentials(new WebFlowCredentials(QStringLiteral("ann"), QStringLiteral("pw")));
    account->setId(AccountManager::instance()->generateFreeAccountId());
    auto *state = new FailedAccountState(account);
    AccountManager::instance()->addAccountState(state);
    state->failCheck(errors);
    return state;
}

// The icon as the panel gets it, drawn the same way from the theme.
QImage themeIconAt(const QIcon &icon, const QSize &size)
{
    return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestTrayShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(_registry.isValid());
        QVERIFY(_host.isRegistered());
        QVERIFY(_notifications.isRegistered());
        _gui = std::make_unique<halvaneGui>(nullptr);
        _gui->createTray();
        _item = _host.waitForItem();
        QVERIFY(!_item.isEmpty());
        QVERIFY(Systray::instance()->trayWindow());
        QVERIFY(!Systray::instance()->useNormalWindow());
    }

    void cleanup()
    {
        Systray::instance()->hideWindow();
        _registry.reset();
    }

    void cleanupTestCase() { _gui.reset(); }

    // Before anything is computed the panel shows the offline icon.
    void offlineIconAtStart()
    {
        QCOMPARE(_host.status(_item), QStringLiteral("Active"));
        const QImage shown = _host.iconPixmap(_item);
        QVERIFY(!shown.isNull());
        QCOMPARE(shown, themeIconAt(Theme::instance()->folderOfflineIcon(true), shown.size()));
    }

    void tooltip_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("no account") << "none"
                                    << "offline"
                                    << "Please sign in";
        QTest::newRow("signed out with two errors")
            << "failed"
            << "offline"
            << "Disconnected from accounts:\nAccount ann@failed.example: Signed out\nfirst error\nsecond error";
        QTest::newRow("all paused") << "paused"
                                    << "pause"
                                    << "Account synchronization is disabled";
        QTest::newRow("no folder") << "nofolder"
                                   << "warning"
                                   << "There are no sync folders configured.";
    }
    void tooltip()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, icon);
        QFETCH(QString, tooltip);

        std::unique_ptr<FolderScenario> folders;
        if (scenario == QLatin1String("failed")) {
            addFailedAccount(QStringLiteral("failed.example"), {"first error", "second error"});
        } else if (scenario == QLatin1String("paused") || scenario == QLatin1String("nofolder")) {
            folders = std::make_unique<FolderScenario>();
            QVERIFY(folders->isValid());
            QVERIFY(folders->waitConnected());
            if (scenario == QLatin1String("paused")) {
                for (const char *name : {"A", "B"}) {
                    Folder *folder = folders->addFolder(folders->definition(QString::fromLatin1(name)));
                    QVERIFY(folder);
                    folder->setSyncPaused(true);
                }
            }
        }

        _gui->slotComputeOverallSyncStatus();
        QCOMPARE(_host.toolTipTitle(_item), tooltip);
        const QImage shown = _host.iconPixmap(_item);
        const QIcon expected = icon == QLatin1String("offline")
            ? Theme::instance()->folderOfflineIcon(true)
            : Theme::instance()->syncStateIcon(
                icon == QLatin1String("pause") ? SyncResult::Paused : SyncResult::Problem, true);
        QCOMPARE(shown, themeIconAt(expected, shown.size()));
    }

    // One folder whose run succeeded but left a conflict copy: a warning, and the line of the
    // folder names the conflict.
    void conflict()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid());
        QVERIFY(folders.waitConnected());
        folders.tree().putFile("a.txt", "server side");
        auto definition = folders.definition(QStringLiteral("C"));
        QFile local(definition.localPath + QStringLiteral("/a.txt"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("local side, different");
        local.close();
        Folder *folder = folders.addFolder(definition);
        QVERIFY(folder);
        QVERIFY(FolderScenario::sync(folder));
        QVERIFY(folder->syncResult().numNewConflictItems() + folder->syncResult().numOldConflictItems() > 0);

        _gui->slotComputeOverallSyncStatus();
        const QString line = _host.toolTipTitle(_item);
        QVERIFY2(line.startsWith(folder->shortGuiLocalPath() + QStringLiteral(": ")), qPrintable(line));
        QCOMPARE(line,
            folder->shortGuiLocalPath() + QStringLiteral(": ")
                + FolderMan::trayTooltipStatusString(
                    folder->syncResult().status(), true, false, &folder->syncEngine().progressInfo()));
        const QImage shown = _host.iconPixmap(_item);
        QCOMPARE(
            shown, themeIconAt(Theme::instance()->syncStateIcon(SyncResult::Problem, true), shown.size()));
    }

    // A click of the panel opens the tray window and the next one closes it; the screenshot is
    // what the user sees.
    void activateTogglesWindow()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid());
        // A new account opens the tray window by itself.
        QTRY_VERIFY_WITH_TIMEOUT(Systray::instance()->isOpen(), TestSupport::windowTimeoutMs);
        Systray::instance()->hideWindow();
        QQuickWindow *window = Systray::instance()->trayWindow();
        QVERIFY(!window->isVisible());
        // The hide's loss of focus comes as an event of its own: arriving after the next show,
        // it would close the pop-up that click opened, as a click elsewhere does.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isActive(), TestSupport::windowTimeoutMs);

        QVERIFY(_host.activate(_item));
        QTRY_VERIFY_WITH_TIMEOUT(Systray::instance()->isOpen(), TestSupport::windowTimeoutMs);
        QVERIFY(QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs));
        const QImage shot = Screenshot::save(window, QStringLiteral("tray-shell"));
        QCOMPARE(shot.size(), window->size() * window->devicePixelRatio());
        auto *header = window->findChild<QQuickItem *>(QStringLiteral("trayWindowHeader"));
        QVERIFY(header);
        QCOMPARE(shot.pixelColor(shot.width() / 2, 5).rgb(), header->property("color").value<QColor>().rgb());

        QVERIFY(_host.activate(_item));
        QTRY_VERIFY_WITH_TIMEOUT(!Systray::instance()->isOpen(), TestSupport::windowTimeoutMs);
        QVERIFY(!window->isVisible());
    }

    // Without any account a click starts the account wizard, and while the wizard is open a
    // click only raises it; once its window is closed, a click starts a new one.
    void activateWithoutAccount()
    {
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(!HalvaneSetupWizard::running());
        QVERIFY(_host.activate(_item));
        QTRY_VERIFY(HalvaneSetupWizard::running());
        QVERIFY(!Systray::instance()->isOpen());

        QVERIFY(_host.activate(_item));
        QTest::qWait(100);
        QVERIFY(!Systray::instance()->isOpen());
        QPointer<HalvaneSetupWizard> first(HalvaneSetupWizard::running());
        QVERIFY(first);
        auto *wizard = first->wizard();
        QVERIFY(QTest::qWaitForWindowExposed(wizard, TestSupport::windowTimeoutMs));
        QVERIFY(wizard->windowHandle()->close());
        QTRY_VERIFY(first.isNull());

        QVERIFY(_host.activate(_item));
        QTRY_VERIFY(HalvaneSetupWizard::running());
        QTRY_VERIFY(HalvaneSetupWizard::running()->wizard()->isVisible());
        HalvaneSetupWizard::running()->deleteLater();
        QTRY_VERIFY(!HalvaneSetupWizard::running());
    }

    // A window that another client destroyed (a window manager's kill, "xdotool windowclose")
    // counts as closed: a file-details window keeps no click from the tray window, the tray
    // window comes back when the program is asked for its window, and a set-up's wizard is made
    // anew by the next click.
    void windowsDestroyedFromOutside()
    {
        if (!X11Windows::available())
            QSKIP("needs the session's X display");
        FolderScenario folders;
        QVERIFY(folders.isValid());
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("F")));
        QVERIFY(folder);
        auto *tray = Systray::instance();
        QTRY_VERIFY_WITH_TIMEOUT(tray->isOpen(), TestSupport::windowTimeoutMs);
        tray->hideWindow();

        tray->createFileActivityDialog(folder->path() + QStringLiteral("x.txt"));
        QQuickWindow *details = nullptr;
        for (auto *window : QGuiApplication::topLevelWindows()) {
            if (window->objectName() == QLatin1String("fileDetailsWindow") && window->isVisible())
                details = qobject_cast<QQuickWindow *>(window);
        }
        QVERIFY(details);
        QVERIFY(QTest::qWaitForWindowExposed(details, TestSupport::windowTimeoutMs));
        QVERIFY(X11Windows::destroyFromOutside(quint32(details->winId())));
        QTRY_VERIFY_WITH_TIMEOUT(!details->isVisible(), TestSupport::windowTimeoutMs);
        QVERIFY(_host.activate(_item));
        QTRY_VERIFY_WITH_TIMEOUT(tray->isOpen(), TestSupport::windowTimeoutMs);
        QQuickWindow *window = tray->trayWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs));

        const auto gone = quint32(window->winId());
        QVERIFY(X11Windows::destroyFromOutside(gone));
        QTRY_VERIFY_WITH_TIMEOUT(!tray->isOpen(), TestSupport::windowTimeoutMs);
        _gui->slotOpenMainDialog();
        QVERIFY(tray->isOpen());
        QVERIFY(QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs));
        QVERIFY(quint32(window->winId()) != gone);
        const auto shown = X11Windows::shownBy(QCoreApplication::applicationPid());
        QVERIFY(std::any_of(shown.cbegin(), shown.cend(),
            [window](const X11Windows::Window &x) { return x.id == quint32(window->winId()); }));
        Screenshot::save(window, QStringLiteral("tray-shown-again"));
        tray->hideWindow();

        // A widget window that outlives its close, the log window, shows again on a new one.
        _gui->slotToggleLogBrowser();
        QWidget *log = _gui->logBrowser();
        QVERIFY(QTest::qWaitForWindowExposed(log, TestSupport::windowTimeoutMs));
        const auto logGone = quint32(log->winId());
        QVERIFY(X11Windows::destroyFromOutside(logGone));
        QTRY_VERIFY_WITH_TIMEOUT(!log->isVisible(), TestSupport::windowTimeoutMs);
        _gui->slotToggleLogBrowser();
        QVERIFY(QTest::qWaitForWindowExposed(log, TestSupport::windowTimeoutMs));
        QVERIFY(quint32(log->winId()) != logGone);
        const auto logShown = X11Windows::shownBy(QCoreApplication::applicationPid());
        QVERIFY(std::any_of(logShown.cbegin(), logShown.cend(),
            [log](const X11Windows::Window &x) { return x.id == quint32(log->winId()); }));
        log->hide();
    }

    // A set-up's wizard destroyed from outside ends the set-up as its title bar's X does: the
    // next click makes a new wizard, which shows.
    void wizardDestroyedFromOutside()
    {
        if (!X11Windows::available())
            QSKIP("needs the session's X display");
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(_host.activate(_item));
        QTRY_VERIFY(HalvaneSetupWizard::running());
        QPointer<HalvaneSetupWizard> first(HalvaneSetupWizard::running());
        auto *wizard = first->wizard();
        QVERIFY(QTest::qWaitForWindowExposed(wizard, TestSupport::windowTimeoutMs));
        QVERIFY(X11Windows::destroyFromOutside(quint32(wizard->winId())));
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), TestSupport::windowTimeoutMs);

        QVERIFY(_host.activate(_item));
        QTRY_VERIFY(HalvaneSetupWizard::running());
        auto *again = HalvaneSetupWizard::running()->wizard();
        QVERIFY(QTest::qWaitForWindowExposed(again, TestSupport::windowTimeoutMs));
        HalvaneSetupWizard::running()->deleteLater();
        QTRY_VERIFY(!HalvaneSetupWizard::running());
    }

    // A double click opens the current account's local folder in the file manager.
    void doubleClickOpensLocalFolder()
    {
        UrlCapture files({QStringLiteral("file")});
        FolderScenario folders;
        QVERIFY(folders.isValid());
        QVERIFY(folders.waitConnected());
        Folder *folder = folders.addFolder(folders.definition(QStringLiteral("D")));
        QVERIFY(folder);
        QTRY_VERIFY(
            UserModel::instance()->currentUser() && UserModel::instance()->currentUser()->hasLocalFolder());
        const bool wasOpen = Systray::instance()->isOpen();

        emit Systray::instance()->activated(QSystemTrayIcon::DoubleClick);
        QTRY_COMPARE(files.urls().size(), 1);
        QCOMPARE(QDir::cleanPath(files.urls().first().toLocalFile()), QDir::cleanPath(folder->path()));
        QCOMPARE(Systray::instance()->isOpen(), wasOpen);
    }

    // The end of a run changes the icon 2 s later; discovery changes nothing; propagation
    // reports come in bursts and recompute once.
    void progressReports()
    {
        // The functions before leave folders to delete and may leave a finished run's
        // recomputation due (2 s after its end): counted from a quiet start only.
        for (int settled = -1; settled != _gui->overallStatusComputations();) {
            settled = _gui->overallStatusComputations();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::qWait(2200);
        }
        ProgressInfo progress;
        const int before = _gui->overallStatusComputations();
        progress._status = ProgressInfo::Discovery;
        _gui->slotUpdateProgress(QStringLiteral("f"), progress);
        QTest::qWait(50);
        QCOMPARE(_gui->overallStatusComputations(), before);

        progress._status = ProgressInfo::Propagation;
        for (int i = 0; i < 100; ++i)
            _gui->slotUpdateProgress(QStringLiteral("f"), progress);
        QTRY_COMPARE(_gui->overallStatusComputations(), before + 1);
        QTest::qWait(50);
        QCOMPARE(_gui->overallStatusComputations(), before + 1);

        // Folder and account changes may recompute meanwhile; the run's end must add one
        // between 1.8 s (a coarse timer may fire 5 % early) and 2.5 s.
        progress._status = ProgressInfo::Done;
        _gui->slotUpdateProgress(QStringLiteral("f"), progress);
        QTest::qWait(1800);
        const int beforeDue = _gui->overallStatusComputations();
        QTRY_VERIFY_WITH_TIMEOUT(_gui->overallStatusComputations() > beforeDue, 700);
    }

    // Each finished run starts a new main log file; a folder that has not run or is paused
    // does not.
    void newLogFileAfterFinishedRuns_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("rotates");
        QTest::newRow("not yet started") << "new" << false;
        QTest::newRow("paused") << "paused" << false;
        QTest::newRow("success") << "synced" << true;
    }
    void newLogFileAfterFinishedRuns()
    {
        QFETCH(QString, state);
        QFETCH(bool, rotates);
        QTemporaryDir logDir;
        FolderScenario folders;
        QVERIFY(folders.isValid());
        QVERIFY(folders.waitConnected());
        auto definition = folders.definition(QStringLiteral("L"));
        definition.paused = state == QLatin1String("paused");
        Folder *folder = folders.addFolder(definition);
        QVERIFY(folder);
        if (state == QLatin1String("synced")) {
            QVERIFY(FolderScenario::sync(folder));
            QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        }

        Logger::instance()->setLogDir(logDir.path());
        LogCapture log;
        _gui->slotSyncStateChange(folder);
        Logger::instance()->setLogDir(QString());
        QVERIFY(log.contains(QStringLiteral("Sync state changed for folder ")));
        QCOMPARE(QDir(logDir.path()).entryList({QStringLiteral("*brevora.log*")}, QDir::Files).size() == 1,
            rotates);
    }

    // Library and server texts reach the message box as plain text, never guessed as markup.
    void guiMessageIsPlainText()
    {
        const QString text = QStringLiteral("<b>bold</b> <a href=\"https://evil.invalid\">link</a>");
        _gui->slotShowGuiMessage(QStringLiteral("Title"), text);
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = qobject_cast<QMessageBox *>(findTopLevel(QStringLiteral("guiMessageBox")))));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), text);
        QCOMPARE(box->windowTitle(), QStringLiteral("Title"));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QPointer<QMessageBox> guard(box);
        box->close();
        QTRY_VERIFY(!guard);
    }

private:
    static QWidget *findTopLevel(const QString &name)
    {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            if (widget->objectName() == name && widget->isVisible())
                return widget;
        }
        return nullptr;
    }

    FolderRegistryFixture _registry;
    StatusNotifierHost _host;
    // The desktop's notification service: messages go there, not to the item's attention
    // state, which would stand in for its tooltip.
    FakeNotifications _notifications;
    std::unique_ptr<halvaneGui> _gui;
    QString _item;
};

TOLVARY_WINDOW_TEST_MAIN(TestTrayShell)
#include "testtrayshell.moc"
