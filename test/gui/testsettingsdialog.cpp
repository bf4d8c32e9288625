// The settings window as a person sees it: the navigation with "General", the banner for
// accounts of the brand's former platform, restyling on a palette change, the geometry kept
// across windows, and the shortcuts Ctrl+W, F12 and Ctrl+L.
#include "accountmanager.h"
#include "accountstate.h"
#include "brand.h"
#include "folderregistryfixture.h"
#include "generalsettings.h"
#include "halvanegui.h"
#include "logbrowser.h"
#include "screenshot.h"
#include "settingsdialog.h"
#include "statusnotifierhost.h"
#include "webflowcredentials.h"
#include "windowtest.h"

#include <QAction>
#include <QFrame>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace HVC;
using namespace TestSupport;

class TestSettingsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    StatusNotifierHost _host;
    std::unique_ptr<halvaneGui> _gui;

    AccountState *addAccount(const QString &url)
    {
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(url));
        account->setDavUser(QStringLiteral("ann"));
        account->setCredentials(new WebFlowCredentials(QStringLiteral("ann"), QStringLiteral("pw")));
        return AccountManager::instance()->addAccount(account);
    }

    // Shortcuts go to the active window; on a busy display the window manager may be slow to
    // say so, and Qt's own notion is what decides.
    static void activate(QWidget *window)
    {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window, 2000))
            QApplication::setActiveWindow(window);
    }

    std::unique_ptr<SettingsDialog> shownWindow()
    {
        auto window = std::make_unique<SettingsDialog>(_gui.get());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning() << "settings window not exposed";
        return window;
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        _gui = std::make_unique<halvaneGui>(nullptr);
    }

    void cleanup()
    {
        if (auto *logWindow = _gui->logBrowser())
            logWindow->hide();
        _registry->reset();
    }

    void cleanupTestCase() { _gui.reset(); }

    // "General" first and shown first; its page is the General page.
    void opensOnTheGeneralPage()
    {
        auto window = shownWindow();
        QCOMPARE(window->objectName(), QStringLiteral("Settings"));
        QVERIFY(window->windowTitle().endsWith(QStringLiteral(" Settings")));
        auto *general = window->findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_General"));
        QVERIFY(general);
        QTRY_VERIFY(general->isChecked());
        QCOMPARE(window->currentPage(), static_cast<QWidget *>(window->generalSettings()));
        QVERIFY(window->findChild<QWidget *>(QStringLiteral("settings_window_drag_handle")));
        QVERIFY(!window->findChild<QFrame *>(QStringLiteral("migrationBanner"))->isVisible());
        Screenshot::save(window.get(), QStringLiteral("settings-window"));
    }

    // Only the exact former host names show the banner; removing the account hides it again.
    void migrationBanner_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("shown");
        QTest::newRow("bare domain") << QStringLiteral("https://" TOLVARY_BRAND_FORMER_HOST) << true;
        QTest::newRow("web host") << QStringLiteral("https://" TOLVARY_BRAND_FORMER_WEB_HOST "/") << true;
        QTest::newRow("another host of the brand") << QStringLiteral("https://cloud.tolvary.org/") << false;
        QTest::newRow("another host") << QStringLiteral("https://cloud.example/") << false;
    }
    void migrationBanner()
    {
        QFETCH(QString, url);
        QFETCH(bool, shown);
        auto *other = addAccount(QStringLiteral("http://127.0.0.1:9/"));
        auto *state = addAccount(url);
        auto window = shownWindow();
        auto *banner = window->findChild<QFrame *>(QStringLiteral("migrationBanner"));
        QCOMPARE(banner->isVisible(), shown);
        AccountManager::instance()->deleteAccount(state);
        QVERIFY(!banner->isVisible());
        QVERIFY(window->isVisible());
        // The last account gone hides the window.
        AccountManager::instance()->deleteAccount(other);
        QVERIFY(!window->isVisible());
    }

    // A palette change rebuilds every navigation icon for it and tells the pages.
    void paletteChangeRestyles()
    {
        auto window = shownWindow();
        auto *general = window->findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_General"));
        const auto before = general->icon().cacheKey();
        QSignalSpy styleChanged(window.get(), &SettingsDialog::styleChanged);
        QPalette dark = window->palette();
        dark.setColor(QPalette::Base, Qt::black);
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        window->setPalette(dark);
        QVERIFY(styleChanged.count() >= 1);
        QVERIFY(general->icon().cacheKey() != before);
        Screenshot::save(window.get(), QStringLiteral("settings-dark"));
    }

    // Ctrl+W closes the window and its geometry opens the next one.
    void ctrlWClosesAndGeometryIsKept()
    {
        QRect closedAt;
        {
            auto window = shownWindow();
            window->resize(1000, 560);
            QTRY_COMPARE(window->size(), QSize(1000, 560));
            activate(window.get());
            QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
            QVERIFY(!window->isVisible());
            closedAt = window->geometry();
        }
        QVERIFY(_registry->config().userSettings()->contains(QStringLiteral("Settings/geometry")));
        SettingsDialog reopened(_gui.get());
        QCOMPARE(reopened.size(), closedAt.size());
    }

    // F12 and Ctrl+L open the log window and close it again.
    void logWindowShortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("F12") << int(Qt::Key_F12) << int(Qt::NoModifier);
        QTest::newRow("Ctrl+L") << int(Qt::Key_L) << int(Qt::ControlModifier);
    }
    void logWindowShortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        auto window = shownWindow();
        activate(window.get());
        QTest::keyClick(window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(_gui->logBrowser());
        QTRY_VERIFY(_gui->logBrowser()->isVisible());
        activate(window.get());
        QTest::keyClick(window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(!_gui->logBrowser()->isVisible());
    }

    // The tray's request opens one window, a second request raises it.
    void trayOpensOneWindow()
    {
        QVERIFY(addAccount(QStringLiteral("http://127.0.0.1:9/")));
        _gui->slotShowSettings();
        QPointer<SettingsDialog> first = _gui->settingsDialog();
        QVERIFY(first);
        QVERIFY(QTest::qWaitForWindowExposed(first));
        _gui->slotShowSettings();
        QCOMPARE(_gui->settingsDialog(), first.data());
        first->close();
        QTRY_VERIFY(!first);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestSettingsDialog)
#include "testsettingsdialog.moc"
