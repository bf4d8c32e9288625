// The settings window as a person sees it: the navigation with "General", the banner for
// accounts of the brand's former platform, restyling on a palette change, the geometry kept
// across windows, and the shortcuts Ctrl+W, F12 and Ctrl+L.
#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "brand.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "folderstatusmodel.h"
#include "generalsettings.h"
#include "halvanegui.h"
#include "hostiletext.h"
#include "labeltext.h"
#include "logbrowser.h"
#include "networksettings.h"
#include "screenshot.h"
#include "settingsdialog.h"
#include "sslbutton.h"
#include "theme.h"
#include "statusnotifierhost.h"
#include "webflowcredentials.h"
#include "windowtest.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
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

    static AccountSettings *accountPage(SettingsDialog *window, AccountState *state)
    {
        for (auto *page : window->findChildren<AccountSettings *>()) {
            if (page->accountState() == state)
                return page;
        }
        return nullptr;
    }

    static QToolButton *entryButton(SettingsDialog *window, AccountState *state)
    {
        return window->findChild<QToolButton *>(
            QStringLiteral("settingsdialog_toolbutton_") + state->account()->displayName());
    }

    std::unique_ptr<SettingsDialog> shownWindow()
    {
        auto window = std::make_unique<SettingsDialog>(_gui.get());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), TestSupport::windowTimeoutMs))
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

    // The General page's last row, with "Restore to …", is seen at the first opening without
    // scrolling: the window opens tall enough for the page.
    void generalPageSeenWhole()
    {
        auto window = shownWindow();
        auto *restore = window->findChild<QPushButton *>(QStringLiteral("restoreUpdateChannelButton"));
        auto *area = window->findChild<QScrollArea *>(QStringLiteral("settings_content_scroll"));
        QVERIFY(restore && area);
        QVERIFY(window->height() >= 500);
        QTRY_VERIFY(area->verticalScrollBar()->maximum() == 0);
        const QRect shown(restore->mapTo(area->viewport(), QPoint(0, 0)), restore->size());
        QVERIFY2(area->viewport()->rect().contains(shown),
            qPrintable(QStringLiteral("%1 %2 in %3 %4")
                           .arg(shown.bottom())
                           .arg(shown.right())
                           .arg(area->viewport()->height())
                           .arg(area->viewport()->width())));
        Screenshot::save(window.get(), QStringLiteral("settings-window-general"));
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

    // The General page shown again after the account on screen went is seen from its top, and
    // its scroll bar says so as drawn: the handle stands out from the ground at the top, and the
    // rest of the bar does not look like one.
    void generalPageAfterRemovedAccountFromItsTop()
    {
        auto *first = addAccount(QStringLiteral("http://127.0.0.1:9/"));
        auto window = shownWindow();
        // Lower than the General page, which then scrolls.
        window->resize(1000, 500);
        QTRY_COMPARE(window->size(), QSize(1000, 500));
        auto *area = window->findChild<QScrollArea *>(QStringLiteral("settings_content_scroll"));
        QVERIFY(area);
        QTRY_COMPARE(window->currentPage(), static_cast<QWidget *>(window->generalSettings()));
        auto *shown = addAccount(QStringLiteral("https://second.example/"));
        QPointer<AccountSettings> page = accountPage(window.get(), shown);
        QVERIFY(page);
        QTest::mouseClick(entryButton(window.get(), first), Qt::LeftButton);
        QTest::mouseClick(entryButton(window.get(), shown), Qt::LeftButton);
        QCOMPARE(window->currentPage(), page.data());
        AccountManager::instance()->deleteAccount(shown);
        QTRY_VERIFY(!page);
        QCOMPARE(window->currentPage(), static_cast<QWidget *>(window->generalSettings()));
        QScrollBar *bar = area->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(area->widget()->mapTo(area->viewport(), QPoint(0, 0)).y(), 0);

        const QImage shot = Screenshot::save(window.get(), QStringLiteral("settings-general-after-removal"));
        QVERIFY(!shot.isNull());
        const QRect place = Screenshot::area(shot, bar);
        const QColor ground = window->palette().color(QPalette::Window);
        // Pixels down the bar's middle: the handle's length from the top stands out, the rest not.
        const int handleLength = place.height() * bar->pageStep() / (bar->pageStep() + bar->maximum());
        const auto contrastAt = [&](int y) {
            return Screenshot::contrastRatio(QColor(shot.pixel(place.center().x(), place.top() + y)), ground);
        };
        QVERIFY2(
            contrastAt(handleLength / 2) >= 3, qPrintable(QString::number(contrastAt(handleLength / 2))));
        const int groove = handleLength + (place.height() - handleLength) / 2;
        QVERIFY2(contrastAt(groove) < 1.5, qPrintable(QString::number(contrastAt(groove))));
    }

    // A dark palette, as a desktop's dark theme gives it to the program, makes the window dark:
    // its ground, the navigation and the page's panels, with their text readable on them; every
    // navigation icon is rebuilt for it and the pages are told.
    void darkPaletteMakesTheWindowDark()
    {
        const QPalette light = QApplication::palette();
        const auto restore = qScopeGuard([&light] { QApplication::setPalette(light); });
        auto window = shownWindow();
        auto *general = window->findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_General"));
        const auto before = general->icon().cacheKey();
        QSignalSpy styleChanged(window.get(), &SettingsDialog::styleChanged);
        // Light text on dark grounds, every role derived as a platform's dark theme has them.
        QPalette dark(QColor(53, 53, 53), QColor(30, 30, 30));
        dark.setColor(QPalette::Link, QColor(97, 147, 220));
        QApplication::setPalette(dark);
        QTRY_VERIFY(styleChanged.count() >= 1);
        QVERIFY(general->icon().cacheKey() != before);
        const QImage shot = Screenshot::save(window.get(), QStringLiteral("settings-dark"));
        QVERIFY(!shot.isNull());

        const auto isDark = [](const QColor &color) { return color.lightness() < 100; };
        auto *navigation = window->findChild<QWidget *>(QStringLiteral("settings_navigation_scroll"));
        auto *panel = window->findChild<QWidget *>(QStringLiteral("generalGroupBox"));
        auto *title = window->findChild<QWidget *>(QStringLiteral("generalGroupBoxTitle"));
        QVERIFY(navigation && panel && title);
        const QColor ground(shot.pixel(4, shot.height() - 4));
        QVERIFY2(isDark(ground), qPrintable(ground.name()));
        const QColor navigationGround = Screenshot::backgroundColor(shot, Screenshot::area(shot, navigation));
        QVERIFY2(isDark(navigationGround), qPrintable(navigationGround.name()));
        const QColor panelGround = Screenshot::backgroundColor(shot, Screenshot::area(shot, panel));
        QVERIFY2(isDark(panelGround), qPrintable(panelGround.name()));
        const QRect titleArea = Screenshot::area(shot, title);
        QVERIFY2(Screenshot::inkContrast(shot, titleArea) >= 4.5,
            qPrintable(QStringLiteral("%1 on %2")
                           .arg(Screenshot::inkColor(shot, titleArea).name(),
                               Screenshot::backgroundColor(shot, titleArea).name())));
        // Links take the colour for a dark ground, not the light palette's blue they had.
        auto *interval = window->findChild<QLabel *>(QStringLiteral("labelInterval"));
        QVERIFY(interval);
        QVERIFY2(interval->text().contains(Theme::getBackgroundAwareLinkColor(Qt::black).name()),
            qPrintable(interval->text()));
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

    // At quit the open settings window keeps its size for the next start; the log window goes.
    void shutdownKeepsGeometry()
    {
        _registry->config().userSettings()->remove(QStringLiteral("Settings/geometry"));
        _gui->slotShowSettings();
        QPointer<SettingsDialog> window = _gui->settingsDialog();
        QVERIFY(window && QTest::qWaitForWindowExposed(window.data(), TestSupport::windowTimeoutMs));
        window->resize(1010, 570);
        QTRY_COMPARE(window->size(), QSize(1010, 570));
        _gui->slotToggleLogBrowser();
        QPointer<LogBrowser> logWindow = _gui->logBrowser();
        QVERIFY(logWindow);

        _gui->slotShutdown();
        QTRY_VERIFY(!window);
        QTRY_VERIFY(!logWindow);
        QVERIFY(_registry->config().userSettings()->contains(QStringLiteral("Settings/geometry")));
        SettingsDialog reopened(_gui.get());
        QCOMPARE(reopened.size(), QSize(1010, 570));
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

    // The second line of an entry: the host, with a port other than 80 and 443.
    void accountEntryLabel_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("label");
        QTest::newRow("8443") << QStringLiteral("https://h.example:8443/")
                              << QStringLiteral("ann\nh.example:8443");
        QTest::newRow("443") << QStringLiteral("https://h.example:443/") << QStringLiteral("ann\nh.example");
        QTest::newRow("80") << QStringLiteral("http://h.example:80/") << QStringLiteral("ann\nh.example");
        QTest::newRow("no port") << QStringLiteral("https://h.example/") << QStringLiteral("ann\nh.example");
    }
    void accountEntryLabel()
    {
        QFETCH(QString, url);
        QFETCH(QString, label);
        auto *state = addAccount(url);
        QCOMPARE(SettingsDialog::accountButtonText(state->account().data(), 0), label);
        auto window = shownWindow();
        auto *button = entryButton(window.get(), state);
        QVERIFY(button);
        QCOMPARE(button->text().count(QLatin1Char('\n')), 1);
        QCOMPARE(button->text().section(QLatin1Char('\n'), 1).contains(QLatin1Char(':')),
            label.contains(QLatin1Char(':')));
        QCOMPARE(button->toolTip(), state->account()->displayName());
    }

    // Entries follow the accounts while the window is open: each has its page with the account's
    // network settings and TLS button; removing the shown one goes back to the first page.
    void entriesFollowAccounts()
    {
        auto *first = addAccount(QStringLiteral("http://127.0.0.1:9/"));
        auto window = shownWindow();
        QTRY_COMPARE(window->currentPage(), static_cast<QWidget *>(window->generalSettings()));
        QCOMPARE(window->findChildren<AccountSettings *>().size(), 1);

        auto *second = addAccount(QStringLiteral("https://second.example/"));
        QPointer<AccountSettings> page = accountPage(window.get(), second);
        QVERIFY(page);
        QCOMPARE(page->objectName(), QStringLiteral("accountSettings_") + second->account()->displayName());
        // A new account's page is shown at once.
        QCOMPARE(window->currentPage(), page.data());
        QVERIFY(entryButton(window.get(), second)->isChecked());
        QVERIFY(page->connectionSettingsContainer()->findChild<NetworkSettings *>());
        QVERIFY(page->sslButtonContainer()->findChild<SslButton *>(QStringLiteral("sslButton")));

        QTest::mouseClick(entryButton(window.get(), first), Qt::LeftButton);
        QCOMPARE(window->currentPage(), accountPage(window.get(), first));
        QTest::mouseClick(entryButton(window.get(), second), Qt::LeftButton);
        QCOMPARE(window->currentPage(), page.data());
        QSignalSpy styleChanged(page.data(), &AccountSettings::styleChanged);
        emit window->styleChanged();
        QCOMPARE(styleChanged.count(), 1);

        const QString secondName = second->account()->displayName();
        AccountManager::instance()->deleteAccount(second);
        QCOMPARE(window->currentPage(), static_cast<QWidget *>(window->generalSettings()));
        QTRY_VERIFY(!page);
        QVERIFY(!window->findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_") + secondName));
        QVERIFY(entryButton(window.get(), first));
        QVERIFY(window->isVisible());
        Screenshot::save(window.get(), QStringLiteral("settings-accounts"));
    }

    // The General page comes first unless an account was asked for; then that account's page.
    void firstPage_data()
    {
        QTest::addColumn<bool>("initialAccount");
        QTest::newRow("none") << false;
        QTest::newRow("first account") << true;
    }
    void firstPage()
    {
        QFETCH(bool, initialAccount);
        auto *first = addAccount(QStringLiteral("http://127.0.0.1:9/"));
        auto *second = addAccount(QStringLiteral("https://second.example/"));
        auto window = std::make_unique<SettingsDialog>(_gui.get());
        // Each added entry is shown in turn while the window is built: the last one until the
        // first page is chosen.
        QCOMPARE(window->currentPage(), accountPage(window.get(), second));
        if (initialAccount)
            window->setInitialAccount(first);
        window->show();
        QWidget *expected = initialAccount ? static_cast<QWidget *>(accountPage(window.get(), first))
                                           : window->generalSettings();
        QTRY_COMPARE(window->currentPage(), expected);
        // Asked for again while open, the account shows at once.
        window->showAccount(second);
        QCOMPARE(window->currentPage(), accountPage(window.get(), second));
        // The initial account is used once.
        window->showFirstPage();
        QCOMPARE(window->currentPage(), static_cast<QWidget *>(window->generalSettings()));
    }

    // A new display name from the server renames the entry at once; its tool tip stays.
    void displayNameChangeRenamesEntry()
    {
        auto *state = addAccount(QStringLiteral("https://h.example/"));
        auto window = shownWindow();
        auto *button = entryButton(window.get(), state);
        const QString toolTip = button->toolTip();
        state->account()->setDavDisplayName(QStringLiteral("Ann Example"));
        QCOMPARE(button->text().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Ann Example"));
        QCOMPARE(button->text().section(QLatin1Char('\n'), 1), QStringLiteral("h.example"));
        QCOMPARE(button->toolTip(), toolTip);
    }

    // An account whose name came from the server like markup: the entry's tool tip shows it as
    // it stands, before and after the name changes, and fetches no picture.
    void hostileNameInTheEntryToolTip_data() { HostileTexts::addRows(); }
    void hostileNameInTheEntryToolTip()
    {
        QFETCH(QByteArray, name);
        HostileTexts texts;
        QVERIFY(texts.isValid());
        const QString user = texts.text(name);
        if (user.isEmpty())
            QSKIP("this text needs a server");
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://h.example/")));
        account->setDavUser(user);
        account->setCredentials(new WebFlowCredentials(user, QStringLiteral("pw")));
        auto *state = AccountManager::instance()->addAccount(account);
        auto window = shownWindow();
        auto *button = entryButton(window.get(), state);
        QVERIFY(button);
        for (const bool renamed : {false, true}) {
            if (renamed)
                account->setDavDisplayName(QStringLiteral("Ann Example"));
            auto *tip = hoveredToolTip(button, button->rect().center());
            QVERIFY(tip);
            QCOMPARE(shownText(tip), account->displayName());
            QVERIFY(!showsLink(tip));
            if (!renamed)
                Screenshot::save(tip,
                    QStringLiteral("settings-entry-tooltip-")
                        + QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('-')));
        }
        QVERIFY(!texts.fetched());
        QToolTip::hideText();
    }

    // The avatar, cut to a circle and at least the entry's icon size, replaces the account icon;
    // a null image leaves it.
    void avatarOnEntry_data()
    {
        QTest::addColumn<int>("side");
        QTest::newRow("large") << 64;
        QTest::newRow("smaller than the icon") << 8;
    }
    void avatarOnEntry()
    {
        QFETCH(int, side);
        auto *state = addAccount(QStringLiteral("https://h.example/"));
        auto window = shownWindow();
        auto *button = entryButton(window.get(), state);
        const auto accountIcon = button->icon().cacheKey();
        QImage avatar(side, side, QImage::Format_ARGB32);
        avatar.fill(Qt::red);
        state->account()->setAvatar(avatar);
        const auto avatarIcon = button->icon().cacheKey();
        QVERIFY(avatarIcon != accountIcon);
        const QImage shown = button->icon().pixmap(32, 32).toImage();
        QVERIFY(shown.width() >= 32);
        QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
        QCOMPARE(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::red));
        state->account()->setAvatar(QImage());
        QCOMPARE(button->icon().cacheKey(), avatarIcon);
    }

    // The account page inside the window, for an account on the test server.
    void accountPageScreenshot()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        scenario.tree().mkpath("Documents/Reports");
        QVERIFY(scenario.waitConnected());
        auto *folder = scenario.addFolder(
            scenario.definition(QStringLiteral("Documents"), QStringLiteral("/Documents")));
        QVERIFY(folder);
        auto window = std::make_unique<SettingsDialog>(_gui.get());
        window->setInitialAccount(scenario.accountState());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), TestSupport::windowTimeoutMs));
        auto *page = accountPage(window.get(), scenario.accountState());
        QTRY_COMPARE(window->currentPage(), static_cast<QWidget *>(page));
        QTRY_VERIFY(page->findChild<SslButton *>(QStringLiteral("sslButton"))->isVisible());
        // One folder: its sub-folders are listed and shown.
        QTRY_VERIFY_WITH_TIMEOUT(
            page->model()->indexForPath(folder, QStringLiteral("Reports")).isValid(), 10000);
        QVERIFY(!Screenshot::save(window.get(), QStringLiteral("settings-account")).isNull());
    }

    // The tray's request opens one window, a second request raises it.
    void trayOpensOneWindow()
    {
        QVERIFY(addAccount(QStringLiteral("http://127.0.0.1:9/")));
        _gui->slotShowSettings();
        QPointer<SettingsDialog> first = _gui->settingsDialog();
        QVERIFY(first);
        QVERIFY(QTest::qWaitForWindowExposed(first, TestSupport::windowTimeoutMs));
        _gui->slotShowSettings();
        QCOMPARE(_gui->settingsDialog(), first.data());
        first->close();
        QTRY_VERIFY(!first);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestSettingsDialog)
#include "testsettingsdialog.moc"
