// The account page as a person sees it, for an account on the test server: the status line with
// its quota, errors and escaping, the containers the settings window fills, the folder tree's
// expansion on show, shortcuts and the cursor over a row's buttons.
#include "accountsettings.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "ignorelisttablewidget.h"
#include "networksettings.h"
#include "progressinfo.h"
#include "sslbutton.h"
#include "theme.h"
#include "screenshot.h"
#include "specialentries.h"
#include "utility.h"
#include "windowtest.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHoverEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>

#include <sys/stat.h>

#include <memory>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;

namespace {

// Upper bound in milliseconds for the waits on a folder listing from the test server. The QTRY
// macros stop polling as soon as their condition holds, so the full ten seconds pass only when a
// test is about to fail.
constexpr int listingWaitMs = 10000;

// Renders rich text as the label would and returns the characters a person reads: tags vanish,
// entities are decoded and a line break tag becomes a newline. For example "&lt;b&gt;" comes back
// as "<b>", while "<b>x</b>" comes back as "x". Tests compare with this result so that escaping
// inside the label does not matter to them.
QString plainText(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

} // namespace

// Each test runs against its own FolderScenario, built and connected in init() and destroyed in
// cleanup(), while one FolderRegistryFixture serves the whole run. A test first sets up folders,
// server faults or account data, then builds a page with makePage(), and reads the result from the
// page's widgets, its model or the server's journal. Data that the page reads while it is being
// built, such as the display name or the address, has to be set before makePage().
class TestAccountSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    // Declared after the registry, so that it is destroyed first should both still be set when the
    // test object goes away. That is the same order cleanup() and cleanupTestCase() keep.
    std::unique_ptr<FolderScenario> _scenario;

    // The page works on the account state owned by the current scenario, so it must not outlive
    // it. Tests hold the result in a local variable, which destroys the page when the test
    // function returns and before cleanup() drops the scenario.
    std::unique_ptr<AccountSettings> makePage()
    {
        auto page = std::make_unique<AccountSettings>(_scenario->accountState());
        page->resize(720, 600);
        return page;
    }

    QLabel *connectLabel(AccountSettings *page)
    {
        return page->findChild<QLabel *>(QStringLiteral("connectLabel"));
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        // A failure here makes Qt Test skip every test function, so none of them runs without a
        // valid registry.
        QVERIFY(_registry->isValid());
    }

    void init()
    {
        _scenario = std::make_unique<FolderScenario>();
        QVERIFY(_scenario->isValid());
        // These directories stand behind the "/Documents" and "/Photos" definitions the tests add.
        // "Big" is the sub-folder whose row the ignore list test waits for once it has expanded
        // "Documents".
        _scenario->tree().mkpath("Documents/Big");
        _scenario->tree().mkpath("Photos");
        // Tests start from a connected account: several read "Connected to" from a page they have
        // just built, without waiting themselves. If this fails, Qt Test skips the test function
        // that was to follow.
        QVERIFY(_scenario->waitConnected());
    }

    void cleanup()
    {
        // The scenario goes first, while the registry it was used with still exists. The two calls
        // differ: this one destroys the scenario, the next calls the fixture's own reset() and
        // keeps the object for the following test.
        _scenario.reset();
        _registry->reset();
    }

    void cleanupTestCase() { _registry.reset(); }

    // The account's network settings fill the connection panel; the TLS button sits beside the
    // status line and follows the account's state.
    void networkSettingsAndSslButton()
    {
        auto page = makePage();
        auto *network = page->connectionSettingsContainer();
        QCOMPARE(network->objectName(), QStringLiteral("connectionSettingsPanelContents"));
        // The count on the container and the search over the whole page belong together: the first
        // proves that the panel holds nothing but the network settings, the second that no further
        // copy sits elsewhere on the page.
        QCOMPARE(network->layout()->count(), 1);
        auto *settings = qobject_cast<NetworkSettings *>(network->layout()->itemAt(0)->widget());
        QVERIFY(settings);
        // A default QMargins is zero on all four sides, so the embedded settings add no indent of
        // their own inside the panel.
        QCOMPARE(settings->layout()->contentsMargins(), QMargins());
        QCOMPARE(page->findChildren<NetworkSettings *>().size(), 1);

        auto *button = page->sslButtonContainer()->findChild<SslButton *>(QStringLiteral("sslButton"));
        QVERIFY(button);
        page->show();
        // The page has to be on screen before the button is checked, since isVisible() is true for
        // a child only when all its ancestors are shown too.
        QVERIFY(QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs));
        // The test server speaks plain http: the button warns.
        QVERIFY(button->isVisible());
        QVERIFY(!button->toolTip().isEmpty());
        QCOMPARE(page->sizeHint().width(), 720);
        // isVisibleTo() asks whether the panel would show if the page did, so the answer depends
        // on the panel and the parents between them, not on whether the page itself is on screen.
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("fileProviderPanel"))->isVisibleTo(page.get()));
    }

    // The folder's and a sub-folder's ".sync-exclude.lst" open in an editor: OK writes the
    // patterns, Cancel leaves the file as it was; either closes the dialog.
    void ignoreListDialog_data()
    {
        QTest::addColumn<bool>("subFolder");
        QTest::addColumn<bool>("accept");
        QTest::newRow("folder, OK") << false << true;
        QTest::newRow("folder, Cancel") << false << false;
        QTest::newRow("sub-folder, OK") << true << true;
        QTest::newRow("sub-folder, Cancel") << true << false;
    }
    void ignoreListDialog()
    {
        QFETCH(bool, subFolder);
        QFETCH(bool, accept);
        auto *folder = _scenario->addFolder(
            _scenario->definition(QStringLiteral("Documents"), QStringLiteral("/Documents")));
        QVERIFY(folder);
        // The local sub-folder is made by hand, so the list file can be written into it without
        // waiting for a sync to create it.
        QDir(folder->path()).mkpath(QStringLiteral("Big"));
        // File and directory names are appended to path() directly, which relies on it ending in a
        // slash.
        const QString dir = subFolder ? folder->path() + QStringLiteral("Big/") : folder->path();
        const QString file = dir + QStringLiteral(".sync-exclude.lst");
        {
            // The block closes the file, and with that flushes it, before the dialog reads the
            // list.
            QFile existing(file);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("*.bak\n");
        }
        auto page = makePage();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs));
        auto *view = page->folderList();
        const QModelIndex folderRow = page->model()->indexForPath(folder, QString());
        if (subFolder) {
            // The row for "Big" becomes available only after its parent is expanded and the
            // listing has arrived, so the index is asked for again on each poll until it is valid.
            view->setExpanded(folderRow, true);
            QTRY_VERIFY_WITH_TIMEOUT(
                page->model()->indexForPath(folder, QStringLiteral("Big")).isValid(), listingWaitMs);
            view->setCurrentIndex(page->model()->indexForPath(folder, QStringLiteral("Big")));
            // Both edit slots take no argument and work on the view's current index, so that must
            // be set before either is called.
            page->slotEditCurrentLocalIgnoredFiles();
        } else {
            view->setCurrentIndex(folderRow);
            page->slotEditCurrentIgnoredFiles();
        }

        // The slot returns no handle, so the dialog is found among the top-level widgets by its
        // object name. QPointer turns null when the dialog is deleted, so the later wait for
        // !dialog proves that it is gone and not merely hidden.
        QPointer<QDialog> dialog;
        for (auto *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("folderIgnoreListDialog"))
                dialog = qobject_cast<QDialog *>(widget);
        }
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog, TestSupport::windowTimeoutMs));
        auto *table = dialog->findChild<IgnoreListTableWidget *>();
        // Exactly one row means that the table shows what this file holds and nothing added from
        // elsewhere.
        QCOMPARE(table->table()->rowCount(), 1);
        QCOMPARE(table->table()->item(0, 0)->text(), QStringLiteral("*.bak"));
        // The new pattern exists only in the table at this point. Whether it reaches the file
        // depends on the button clicked next.
        table->addPattern(QStringLiteral("*.tmp"), false, false);
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QTest::mouseClick(
            buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);
        QTRY_VERIFY(!dialog);

        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray content = written.readAll();
        // The old pattern must survive both ways of closing, while "*.tmp" must be present exactly
        // when accept is true: after OK both sides of the comparison are true, after Cancel both
        // are false.
        QVERIFY(content.contains("*.bak"));
        QCOMPARE(content.contains("*.tmp"), accept);
    }

    // The folder's ".sync-exclude.lst" that is a link to a file outside, or a FIFO: the dialog
    // shows why it cannot edit the list, shows none of the outside file's patterns, never waits
    // on the FIFO, and offers no OK that would put a file in the list's place. Cancel closes it,
    // and the link is still the link, the outside file as it was.
    void ignoreListDialogShowsAListThatIsNoFile_data()
    {
        // The entry kind travels as an int and is cast back to EntryKind in the test. Each row has
        // its own screenshot name, so one picture does not overwrite the other.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("screenshot");
        QTest::newRow("link to a file outside")
            << int(EntryKind::LinkOutside) << QStringLiteral("folder-ignore-list-link");
        QTest::newRow("FIFO") << int(EntryKind::Fifo) << QStringLiteral("folder-ignore-list-fifo");
    }
    void ignoreListDialogShowsAListThatIsNoFile()
    {
        QFETCH(int, kind);
        QFETCH(QString, screenshot);
        auto *folder = _scenario->addFolder(
            _scenario->definition(QStringLiteral("Documents"), QStringLiteral("/Documents")));
        QVERIFY(folder);
        QTemporaryDir outsideDir;
        const QString outside = outsideDir.filePath(QStringLiteral("patterns.lst"));
        {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("secret-*\n");
        }
        const QString list = folder->path() + QStringLiteral(".sync-exclude.lst");
        QVERIFY(makeEntry(EntryKind(kind), list, outside));
        // lstat describes the link itself where stat would follow it to the outside file, so a
        // link replaced by an ordinary file shows up in the comparison at the end.
        struct stat before;
        QVERIFY(::lstat(QFile::encodeName(list).constData(), &before) == 0);
        // Opening a FIFO for reading normally blocks until a writer opens it, and the slot below
        // runs on this same thread. The guard therefore has to exist before the page is built and
        // the dialog opened.
        const FifoGuard guard({list});

        auto page = makePage();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs));
        page->folderList()->setCurrentIndex(page->model()->indexForPath(folder, QString()));
        page->slotEditCurrentIgnoredFiles();
        QVERIFY2(!guard.waited(), "the dialog waited for a writer of the FIFO");

        QPointer<QDialog> dialog;
        for (auto *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("folderIgnoreListDialog"))
                dialog = qobject_cast<QDialog *>(widget);
        }
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog, TestSupport::windowTimeoutMs));
        auto *error = dialog->findChild<QLabel *>(QStringLiteral("folderIgnoreListError"));
        QVERIFY(error && error->isVisible());
        QVERIFY2(
            error->text().contains(QStringLiteral("neither shown nor changed")), qPrintable(error->text()));
        QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("folderIgnoreListErrorIcon"))->pixmap().isNull());
        // In plain text format, a character such as "<" in the message is shown as it is and not
        // read as markup.
        QCOMPARE(error->textFormat(), Qt::PlainText);
        auto *table = dialog->findChild<IgnoreListTableWidget *>();
        QCOMPARE(table->table()->rowCount(), 0);
        QVERIFY(!table->isEnabled());
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(!buttons->button(QDialogButtonBox::Ok)->isEnabled());
        QVERIFY(!Screenshot::save(dialog, screenshot).isNull());
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QTRY_VERIFY(!dialog);

        struct stat after;
        QVERIFY(::lstat(QFile::encodeName(list).constData(), &after) == 0);
        // S_IFMT keeps only the file type bits, so permissions play no part here. The inode number
        // is compared as well, because a new entry of the same type moved into place would pass
        // the type check alone.
        QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        QCOMPARE(after.st_ino, before.st_ino);
        if (EntryKind(kind) == EntryKind::LinkOutside)
            QCOMPARE(QFile::symLinkTarget(list), outside);
        QFile check(outside);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("secret-*\n"));
    }

    // The folder's menu as it pops up from the row's options button.
    void folderMenuScreenshot()
    {
        auto *folder = _scenario->addFolder(
            _scenario->definition(QStringLiteral("Documents"), QStringLiteral("/Documents")));
        QVERIFY(folder);
        auto page = makePage();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs));
        auto *view = page->folderList();
        // The row has a usable rectangle only once the view is laid out, hence the wait for the
        // window first. The slot takes the position in the view's coordinates and returns with the
        // menu open, which is then found as a child of the view.
        const QRect rect = view->visualRect(page->model()->indexForPath(folder, QString()));
        page->slotCustomContextMenuRequested(rect.center());
        auto *menu = view->findChild<QMenu *>(QStringLiteral("folderMenu"));
        QVERIFY(menu);
        QVERIFY(QTest::qWaitForWindowExposed(menu, TestSupport::windowTimeoutMs));
        QVERIFY(!Screenshot::save(menu, QStringLiteral("account-page-folder-menu")).isNull());
        menu->close();
    }

    void quotaInStatusLine_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QString>("expectedSuffix");
        // As a qint64 this keeps the products below in 64 bits. The limited row is 1024 MiB in
        // total with 512 MiB used, so the suffix names both sizes, formatted by the same function
        // for any locale.
        const qint64 mb = 1024 * 1024;
        QTest::newRow("limited") << 1024 * mb << 512 * mb
                                 << QStringLiteral(" (%1 of %2 in use).")
                                        .arg(Utility::octetsToString(512 * mb),
                                            Utility::octetsToString(1024 * mb));
        QTest::newRow("unlimited") << qint64(-3) << 512 * mb
                                   << QStringLiteral(" (%1 in use).").arg(Utility::octetsToString(512 * mb));
        // With a total of 0 or -1 the usage is left out although 512 MiB is passed in, so the line
        // ends right after the user name: "as alice.".
        QTest::newRow("none") << qint64(0) << 512 * mb << QStringLiteral(".");
        QTest::newRow("unknown") << qint64(-1) << 512 * mb << QStringLiteral(".");
    }

    void quotaInStatusLine()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(QString, expectedSuffix);
        auto page = makePage();
        // The slot is called directly on a page that is never shown, so the numbers come from the
        // data row and not from a reply of the server.
        page->slotUpdateQuota(total, used);
        const QString url = _scenario->fixture().account()->url().toString();
        QCOMPARE(plainText(connectLabel(page.get())->text()),
            QStringLiteral("Connected to %1 as alice%2").arg(url, expectedSuffix));
        QVERIFY(connectLabel(page.get())->styleSheet().isEmpty());
    }

    // A display name from the server is text, never markup.
    void displayNameIsEscaped()
    {
        auto account = _scenario->fixture().account();
        account->setDavDisplayName(QStringLiteral("<b>Alice</b> & <a href=\"x\">co</a>"));
        auto page = makePage();
        const QString text = connectLabel(page.get())->text();
        QVERIFY(!text.contains(QStringLiteral("<b>Alice")));
        // Rendering must give back the name character for character. Inserted as markup it would
        // read "Alice & co", and with its tags stripped it would fail in the same way.
        QVERIFY(plainText(text).contains(QStringLiteral("as <b>Alice</b> & <a href=\"x\">co</a>.")));
    }

    // Two folders, one of them syncing; neither expanded on show.
    void pageScreenshot()
    {
        auto *first = _scenario->addFolder(
            _scenario->definition(QStringLiteral("Documents"), QStringLiteral("/Documents")));
        auto *second =
            _scenario->addFolder(_scenario->definition(QStringLiteral("Photos"), QStringLiteral("/Photos")));
        QVERIFY(first && second);
        auto page = makePage();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs));
        // Two folder rows and one more row after them.
        QCOMPARE(page->model()->rowCount(), 3);
        // Waiting for the first folder's listing makes the next check count: the row stays closed
        // even when there are children to show.
        QTRY_VERIFY_WITH_TIMEOUT(page->model()->folders().at(0)._fetched, listingWaitMs);
        QVERIFY(!page->folderList()->isExpanded(page->model()->index(0, 0)));

        // The progress is made by hand: one file of 4 MiB is added to the totals, then 1 MiB of it
        // is reported as done. The totals come first, as the row's text "file 1 of 1" needs the
        // count.
        ProgressInfo progress;
        progress._status = ProgressInfo::Propagation;
        SyncFileItem item;
        item._file = QStringLiteral("Reports/annual.pdf");
        item._size = 4 * 1024 * 1024;
        item._type = ItemTypeFile;
        item._instruction = REZOD_INSTRUCTION_NEW;
        item._direction = SyncFileItem::Down;
        progress.adjustTotalsForFile(item);
        progress.setProgressItem(item, 1024 * 1024);
        // The signal is emitted on the folder itself, and the model is read straight afterwards
        // without running the event loop, so the model has to take the progress over during the
        // emit.
        emit first->progressInfo(progress);
        const QModelIndex row = page->model()->indexForPath(first, QString());
        QVERIFY(page->model()
                    ->data(row, FolderStatusDelegate::ProgressOverallTextRole)
                    .toString()
                    .contains(QStringLiteral("file 1 of 1")));
        QVERIFY(!Screenshot::save(page.get(), QStringLiteral("account-page")).isNull());
    }

    // With a single folder its row opens when the page shows.
    void singleFolderExpandedOnShow()
    {
        QVERIFY(_scenario->addFolder(
            _scenario->definition(QStringLiteral("Documents"), QStringLiteral("/Documents"))));
        auto page = makePage();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs));
        QVERIFY(page->folderList()->isExpanded(page->model()->index(0, 0)));
    }

    // A network error names the server that could not be reached and shows its lines in the
    // error style; the next connection clears it.
    void networkErrorsStyled()
    {
        auto page = makePage();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs));
        auto *state = _scenario->accountState();
        // The fault stays in force for every matching request until clear() below, so repeated
        // connection checks fail as well. It must be in place before the new attempt starts.
        _scenario->server().faults().add(Fault::onPath("status\\.php$").closeBeforeReply());
        state->freshConnectionAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::NetworkError, 30000);
        auto *label = connectLabel(page.get());
        QTRY_VERIFY(label->styleSheet().contains(QStringLiteral("background-color:#bb4d4d")));
        QVERIFY(!state->connectionErrors().isEmpty());
        QVERIFY(label->text().startsWith(QStringLiteral("Unable to connect to ")));
        const QString server = state->account()->url().toString();
        const QString firstLine = plainText(label->text().section(QStringLiteral("<br>"), 0, 0));
        QVERIFY2(firstLine == QStringLiteral("Unable to connect to %1.").arg(server), qPrintable(firstLine));
        // The headline comes first and each error follows on a line of its own, so there are as
        // many breaks as errors: a single error gives two lines and one break.
        QCOMPARE(label->text().count(QStringLiteral("<br>")), state->connectionErrors().size());
        QVERIFY(!Screenshot::save(page.get(), QStringLiteral("account-page-errors")).isNull());

        // The fault has to go before the next attempt, which would otherwise end in the same
        // network error.
        _scenario->server().faults().clear();
        state->freshConnectionAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QVERIFY(label->styleSheet().isEmpty());
        QVERIFY(plainText(label->text()).startsWith(QStringLiteral("Connected to ")));
    }

    // A password in the account's address shows nowhere.
    void passwordInUrlHidden()
    {
        auto account = _scenario->fixture().account();
        QUrl url = account->url();
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("hunter2"));
        account->setUrl(url);
        auto page = makePage();
        const QString text = connectLabel(page.get())->text();
        // Finding the host proves that the address is shown at all; without this, a label with no
        // address would also pass the password check.
        QVERIFY(text.contains(QStringLiteral("127.0.0.1")));
        QVERIFY(!text.contains(QStringLiteral("hunter2")));
    }

    void signInToggle()
    {
        auto page = makePage();
        auto *state = _scenario->accountState();
        page->slotToggleSignInState();
        QVERIFY(state->isSignedOut());
        QVERIFY(plainText(connectLabel(page.get())->text()).startsWith(QStringLiteral("Signed out from ")));
        QVERIFY(!page->folderList()->itemsExpandable());
        // While the new connection check waits for the server the account stands disconnected,
        // which reads as no connection at all, not as an error.
        _scenario->server().faults().add(Fault::onPath("status\\.php$").once().delay(1500));
        // The same slot signs in again, since the account is now signed out. The delay applies to
        // one request only and holds the account in the disconnected state long enough for the
        // polling below to see it.
        page->slotToggleSignInState();
        QTRY_COMPARE(state->state(), AccountState::Disconnected);
        QCOMPARE(plainText(connectLabel(page.get())->text()),
            QStringLiteral("No %1 connection configured.").arg(Theme::instance()->appNameGUI()));
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QVERIFY(page->folderList()->itemsExpandable());
    }

    // The quota is asked for only while the page shows.
    void quotaOnlyWhileShown()
    {
        auto &journal = _scenario->server().journal();
        // Counts afresh from the server's journal on each call, so two results can be compared
        // over time.
        const auto userInfoRequests = [&] {
            return journal.matching("GET", QStringLiteral("cloud/user")).size();
        };
        auto page = makePage();
        // The connection check asked once already; nothing more while the page is hidden.
        const auto checked = userInfoRequests();
        QTest::qWait(500);
        QCOMPARE(userInfoRequests(), checked);
        page->show();
        QTRY_VERIFY_WITH_TIMEOUT(userInfoRequests() > checked, 10000);
        // The figure appears in the line once the reply has been handled, so the request made on
        // show is over before the page is hidden and the second count is taken.
        QTRY_VERIFY(plainText(connectLabel(page.get())->text()).contains(QStringLiteral("in use")));
        page->hide();
        const auto seen = userInfoRequests();
        QTest::qWait(300);
        QCOMPARE(userInfoRequests(), seen);
    }

    void shortcuts_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::newRow("F6") << int(Qt::NoModifier);
        QTest::newRow("Ctrl+F6") << int(Qt::ControlModifier);
    }

    // F6 and Ctrl+F6 schedule the current folder; without one they do nothing.
    void shortcuts()
    {
        QFETCH(int, modifiers);
        auto *folder = _scenario->addFolder(
            _scenario->definition(QStringLiteral("Documents"), QStringLiteral("/Documents")));
        auto *folderMan = FolderMan::instance();
        // With syncing off a scheduled folder stays in the queue, where the test can read it, and
        // is not taken out to be synced.
        folderMan->setSyncEnabled(false);
        auto page = makePage();
        const QKeySequence keys(QKeyCombination(Qt::KeyboardModifiers(modifiers), Qt::Key_F6));
        QAction *action = nullptr;
        // The action is found by its key sequence and triggered directly, so the page needs
        // neither to be shown nor to have the keyboard focus.
        for (auto *candidate : page->actions()) {
            if (candidate->shortcut() == keys)
                action = candidate;
        }
        QVERIFY(action);
        QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
        action->trigger();
        QVERIFY(folderMan->scheduleQueue().isEmpty());
        // Only the current row changes between the two triggers: the first left the queue empty,
        // the second must put exactly this folder in it.
        page->folderList()->setCurrentIndex(page->model()->index(0, 0));
        action->trigger();
        QCOMPARE(folderMan->scheduleQueue(), QList<Folder *>{folder});
        folderMan->setSyncEnabled(true);
    }

    // The pointing hand over a row's options button and error list, the arrow elsewhere. The
    // pointer's moves are sent to the view and checked before the event loop runs again: the
    // display is shared with other tests' windows, whose pointer moves reach this view too.
    void cursorShapes()
    {
        auto *folder = _scenario->addFolder(
            _scenario->definition(QStringLiteral("Documents"), QStringLiteral("/Documents")));
        _scenario->addFolder(_scenario->definition(QStringLiteral("Photos"), QStringLiteral("/Photos")));
        auto page = makePage();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs));
        auto *view = page->folderList();
        QPoint last;
        // Sends one hover move to the viewport and reads the cursor from the view. sendEvent()
        // delivers before it returns, so no other event comes between the two, and the position is
        // kept as the old position of the next move.
        const auto shapeAt = [&](const QPoint &pos) {
            const QPoint global = view->viewport()->mapToGlobal(pos);
            QHoverEvent move(QEvent::HoverMove, pos, global, last);
            last = pos;
            QCoreApplication::sendEvent(view->viewport(), &move);
            return view->cursor().shape();
        };
        const QRect rect = view->visualRect(page->model()->indexForPath(folder, QString()));
        const QPoint button = FolderStatusDelegate::optionsButtonRect(rect, page->layoutDirection()).center();
        QCOMPARE(shapeAt(button), Qt::PointingHandCursor);
        QCOMPARE(shapeAt(rect.topLeft() + QPoint(60, 5)), Qt::ArrowCursor);
        // Going back to the button shows that the shape follows each move and does not stay an
        // arrow after the first change.
        QCOMPARE(shapeAt(button), Qt::PointingHandCursor);
        QCOMPARE(shapeAt(view->visualRect(page->model()->index(2, 0)).center()), Qt::ArrowCursor);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestAccountSettings)
#include "testaccountsettings.moc"
