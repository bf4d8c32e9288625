// The account page's folder operations as a person uses them, against the test server: the folder
// menu in each state, pausing and resuming, removing a folder, adding one from the wizard or the
// add row, a new sub-folder, virtual files switched on and off, and selective sync applied from
// the check boxes.
#include "accountsettings.h"
#include "accountstate.h"
#include "dialogdriver.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "foldercreationdialog.h"
#include "folderwizard.h"
#include "logcapture.h"
#include "vfs.h"
#include "windowtest.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <memory>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;

namespace {

// Upper bound for waits on a remote listing to appear as rows. The QTRY macros and qWaitFor stop
// as soon as their condition holds, so a generous value costs time just when a test is failing.
constexpr int listingWaitMs = 10000;
// Bounds the waits for a sync run. It has to stay well above the 5000 ms that startSlowSync() adds
// to the discovery, because waitSyncEnded() may have to sit out that whole delay.
constexpr int syncWaitMs = 60000;

// Idle, Expanded and VirtualFiles need no step of their own in folderMenu()'s switch: the mode is
// given to addDocuments() and the expansion to setExpanded() before the switch is reached.
enum class FolderState { Idle, Paused, SignedOut, Expanded, LocalFolderGone, Running, VirtualFiles };

// Keeps the order of the actions and skips separators, so comparing the result with a list also
// checks the order of the menu. With enabledOnly set, greyed-out entries are dropped too;
// folderMenu() calls it both ways and takes the difference.
QStringList actionTexts(const QList<QAction *> &actions, bool enabledOnly)
{
    QStringList texts;
    for (auto *action : actions) {
        if (action->isSeparator() || (enabledOnly && !action->isEnabled()))
            continue;
        texts << action->text();
    }
    return texts;
}

// Looks among the application's top-level widgets, so the caller needs no pointer to the box's
// parent. A box that has been closed but not yet deleted is not counted, because it must be
// visible. The tests therefore poll this function both for a box to appear and, by waiting for
// null, for it to go.
QMessageBox *shownMessageBox(const QString &objectName)
{
    for (auto *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->objectName() == objectName)
            return box;
    }
    return nullptr;
}

// Finds a button by its exact label, for boxes whose buttons are told apart by text and not by a
// standard button code. Returns null when no label matches, so a changed label has to be changed
// in the test as well.
QAbstractButton *buttonWithText(QMessageBox *box, const QString &text)
{
    for (auto *button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

// Lets FolderState be a column type for addColumn() and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace and before the first use of the
// type in the class.
Q_DECLARE_METATYPE(FolderState)

class TestAccountOperations : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    // Made anew by init() and destroyed by cleanup() for each data row, whereas _registry is made
    // once and serves the whole run of the class. Pointers to folders or to the account state must
    // not be kept from one row to the next.
    std::unique_ptr<FolderScenario> _scenario;

    // The caller owns the page. The tests hold it in a local variable, so it is destroyed when the
    // test function returns, before cleanup() takes the scenario away from under it. Waiting for
    // exposure matters because the tests go on to use row rectangles and mouse positions, which
    // need a laid-out view.
    std::unique_ptr<AccountSettings> shownPage()
    {
        auto page = std::make_unique<AccountSettings>(_scenario->accountState());
        page->resize(720, 600);
        page->show();
        if (!QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs))
            qWarning() << "account page not exposed";
        return page;
    }

    // The mode has to be in the definition before addFolder() gets it. The tests don't delete the
    // returned folder, and they check it for null before using it.
    Folder *addDocuments(Vfs::Mode mode = Vfs::Off)
    {
        auto definition = _scenario->definition(QStringLiteral("Documents"), QStringLiteral("/Documents"));
        definition.virtualFilesMode = mode;
        return _scenario->addFolder(definition);
    }

    // Makes a row current, which is how the page's slots that take no folder are told what to act
    // on. An empty path means the folder's own row; a sub-folder's path is relative to the folder
    // and has no trailing slash, such as "Small". The row must already be listed.
    static void select(AccountSettings *page, Folder *folder, const QString &path = {})
    {
        page->folderList()->setCurrentIndex(page->model()->indexForPath(folder, path));
    }

    // A run that stays in its remote discovery until the server's delay ends.
    bool startSlowSync(Folder *folder)
    {
        // The pattern ends in "/?$", so it meets the listing of the folder itself, ".../Documents"
        // or ".../Documents/", but not that of ".../Documents/Small". The fault has to be in place
        // before startSync(), or the first request could slip past it.
        _scenario->server().faults().add(Fault::onPath("Documents/?$").method("PROPFIND").delay(5000));
        folder->startSync();
        // True means that the run has begun, not that it has ended. What is left of the server's
        // five seconds is the time a test has for acting on a running folder.
        return QTest::qWaitFor([folder] { return folder->isSyncRunning(); }, 5000);
    }

    // Returns true at once when nothing is running, so the result proves that a run ended only if
    // the caller has made sure that one had begun.
    static bool waitSyncEnded(Folder *folder)
    {
        return QTest::qWaitFor([folder] { return !folder->isSyncRunning(); }, syncWaitMs);
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        // A failed check in initTestCase() makes Qt Test skip the test functions, so none of them
        // runs without a valid registry.
        QVERIFY(_registry->isValid());
    }

    void init()
    {
        _scenario = std::make_unique<FolderScenario>();
        QVERIFY(_scenario->isValid());
        // The server's tree is filled before any folder is added, so the first listing already
        // finds it. Big stays empty and serves as the entry for selective sync and pins; Small
        // holds the one file whose local presence the tests look for.
        _scenario->tree().mkpath("Documents/Big");
        _scenario->tree().mkpath("Documents/Small");
        _scenario->tree().putFile("Documents/Small/note.txt", "note");
        QVERIFY(_scenario->waitConnected());
        // Several tests switch synchronisation off and back on at their end. A failing QVERIFY or
        // QCOMPARE returns from the test function before that last step, so the switch is set
        // again here and one failure doesn't stall the tests after it.
        FolderMan::instance()->setSyncEnabled(true);
    }

    void cleanup()
    {
        // Goes first, so that no delay or error reply set by a test meets requests made while its
        // runs are being ended.
        _scenario->server().faults().clear();
        // Runs are ended while the scenario, and with it the server and the account, still exists.
        // The wait after slotTerminateSync() is there so that the teardown below doesn't begin
        // with a run still winding down.
        for (auto *folder : FolderMan::instance()->map()) {
            if (folder->isSyncRunning()) {
                folder->slotTerminateSync();
                waitSyncEnded(folder);
            }
        }
        // The scenario goes before the registry is reset, as it was built on top of it. Mind the
        // two kinds of reset: this one destroys the object the pointer owns, while the arrow in
        // the next line calls the fixture's own reset() and keeps the fixture for the next row.
        _scenario.reset();
        _registry->reset();
    }

    // Here the dot is meant: the fixture itself is destroyed, after the last cleanup() has already
    // let go of the scenario.
    void cleanupTestCase() { _registry.reset(); }

    // What the folder's menu offers, and what of it can be chosen, in each state of the folder.
    void folderMenu_data()
    {
        // "entries" is the whole menu in its order, without separators. "disabled" is the part of
        // it that is greyed out and must be in menu order too, because folderMenu() compares the
        // lists as they are.
        QTest::addColumn<FolderState>("state");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("disabled");
        const QString open = QStringLiteral("Open folder");
        const QString ignored = QStringLiteral("Edit Ignored Files");
        const QString create = QStringLiteral("Create new folder");
        const QString choose = QStringLiteral("Choose what to sync");
        const QString force = QStringLiteral("Force sync now");
        const QString pause = QStringLiteral("Pause sync");
        const QString remove = QStringLiteral("Remove folder sync connection");
        QTest::newRow("idle") << FolderState::Idle
                              << QStringList{open, ignored, create, choose, force, pause, remove}
                              << QStringList{};
        // "Resume sync" stands in the place of "Pause sync", and there is no force entry at all
        // while the folder is paused; it is absent, not disabled.
        QTest::newRow("paused") << FolderState::Paused
                                << QStringList{open, ignored, create, choose, QStringLiteral("Resume sync"),
                                       remove}
                                << QStringList{};
        // The same seven entries as for an idle folder, but the two listed last can't be chosen
        // while signed out.
        QTest::newRow("signed out") << FolderState::SignedOut
                                    << QStringList{open, ignored, create, choose, force, pause, remove}
                                    << QStringList{choose, force};
        // "Choose what to sync" goes away once the row is open and its sub-folders show.
        QTest::newRow("expanded") << FolderState::Expanded
                                  << QStringList{open, ignored, create, force, pause, remove}
                                  << QStringList{};
        QTest::newRow("local folder deleted")
            << FolderState::LocalFolderGone
            << QStringList{open, ignored, create, choose, force, pause, remove} << QStringList{create};
        QTest::newRow("running") << FolderState::Running
                                 << QStringList{open, ignored, create, choose, QStringLiteral("Restart sync"),
                                        pause, remove}
                                 << QStringList{};
        // The row is collapsed here, so it is the virtual files mode that takes away "Choose what
        // to sync". The two entries that come with the mode are appended after the usual ones.
        QTest::newRow("virtual files")
            << FolderState::VirtualFiles
            << QStringList{open, ignored, create, force, pause, remove, QStringLiteral("Availability"),
                   QStringLiteral("Disable virtual file support …")}
            << QStringList{};
    }
    void folderMenu()
    {
        QFETCH(FolderState, state);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, disabled);
        // Skips just the one row that needs the plug-in; the other states are tested on a system
        // without it too.
        if (state == FolderState::VirtualFiles && bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not available");
        auto *folder = addDocuments(state == FolderState::VirtualFiles ? Vfs::WithSuffix : Vfs::Off);
        QVERIFY(folder);
        auto page = shownPage();
        const QModelIndex row = page->model()->indexForPath(folder, QString());
        // A lone folder opens when the page shows.
        page->folderList()->setExpanded(row, state == FolderState::Expanded);
        // The state is changed after the page is shown, so the menu has to reflect the folder as
        // it is when the menu is asked for, not as it was when the page was built.
        switch (state) {
        case FolderState::Paused:
            folder->setSyncPaused(true);
            break;
        case FolderState::SignedOut:
            _scenario->accountState()->signOutByUi();
            break;
        case FolderState::LocalFolderGone:
            QVERIFY(QDir(folder->path()).removeRecursively());
            break;
        case FolderState::Running:
            QVERIFY(startSlowSync(folder));
            break;
        default:
            break;
        }
        // The position is in the view's viewport coordinates, as visualRect() gives them. This
        // call returns with the folder's menu still open, so the menu can be found by name among
        // the view's children and read straight away.
        page->slotCustomContextMenuRequested(page->folderList()->visualRect(row).center());
        auto *menu = page->folderList()->findChild<QMenu *>(QStringLiteral("folderMenu"));
        QVERIFY(menu);
        const auto actions = menu->actions();
        QCOMPARE(actionTexts(actions, false), entries);
        // Starts from every text and takes away the enabled ones, which leaves the disabled ones
        // in menu order. Signed out, seven texts less five enabled leave "Choose what to sync" and
        // "Force sync now". removeOne() takes one occurrence at a time, so an entry shown twice
        // and disabled once would still be noticed.
        QStringList shownDisabled = actionTexts(actions, false);
        for (const auto &text : actionTexts(actions, true))
            shownDisabled.removeOne(text);
        QCOMPARE(shownDisabled, disabled);
        menu->close();
        // Signs in again and waits for the connection, so that the scenario is handed to cleanup()
        // in the connected state init() gave it.
        if (state == FolderState::SignedOut) {
            _scenario->accountState()->signIn();
            QVERIFY(_scenario->waitConnected());
        }
    }

    // Pausing a running folder asks first: Yes ends the run and pauses, No changes nothing.
    // Resuming never asks.
    void pauseRunningFolder_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes") << true;
        QTest::newRow("No") << false;
    }
    void pauseRunningFolder()
    {
        QFETCH(bool, yes);
        auto *folder = addDocuments();
        QVERIFY(folder);
        auto page = shownPage();
        QVERIFY(startSlowSync(folder));
        select(page.get(), folder);
        page->slotEnableCurrentFolder();
        // The slot returns before the box is answered, so the test can wait for the box and click
        // in it without a DialogDriver. The box is looked up again below because the macro only
        // tests the expression and does not hand on its value.
        QTRY_VERIFY(shownMessageBox(QStringLiteral("syncRunningBox")));
        auto *box = shownMessageBox(QStringLiteral("syncRunningBox"));
        QTest::mouseClick(box->button(yes ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
        QTRY_VERIFY(!shownMessageBox(QStringLiteral("syncRunningBox")));
        QCOMPARE(folder->syncPaused(), yes);
        // After No the run must still be going, which relies on the answer coming within the
        // server's delay. The run is then left for cleanup() to end.
        if (!yes) {
            QVERIFY(folder->isSyncRunning());
            return;
        }
        // The run has to be over before the second call, so that what follows is a plain resume of
        // a paused, resting folder.
        QVERIFY(waitSyncEnded(folder));
        page->slotEnableCurrentFolder();
        QVERIFY(!shownMessageBox(QStringLiteral("syncRunningBox")));
        QVERIFY(!folder->syncPaused());
    }

    // While a folder's access has to be granted again (forced here: this system's access never
    // goes stale), pausing asks for the folder instead: the folder itself renews the access,
    // another one, even its parent, is refused; nothing is paused either way.
    void pauseRenewsStaleAccess_data()
    {
        // An empty "chosen" stands for a cancelled chooser, and an empty "warning" means that no
        // message box came up at all.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("renewed");
        QTest::addColumn<QString>("warning");
        QTest::newRow("the folder") << QStringLiteral("folder") << true << QString();
        QTest::newRow("its parent") << QStringLiteral("parent") << false << QStringLiteral("Wrong Folder");
        QTest::newRow("cancelled") << QString() << false << QString();
    }
    void pauseRenewsStaleAccess()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, renewed);
        QFETCH(QString, warning);
        auto *folder = addDocuments();
        QVERIFY(folder);
        auto *folderMan = FolderMan::instance();
        // With synchronisation switched off, no newly scheduled run should get going here. A
        // running folder would bring in the other question, the one pauseRunningFolder() answers.
        folderMan->setSyncEnabled(false);
        folder->setNeedsSandboxBookmark(true);
        auto page = shownPage();
        select(page.get(), folder);

        QString directory;
        // folder->path() ends in a slash, so the parent is first spelled with a double one, as in
        // "/r/Documents//..". cleanPath() folds that to "/r". For a cancelled chooser neither
        // branch applies and the directory stays empty.
        if (chosen == QStringLiteral("folder"))
            directory = folder->path();
        else if (chosen == QStringLiteral("parent"))
            directory = QDir::cleanPath(folder->path() + QStringLiteral("/.."));
        // Filled by reference from the handler below. It is declared before the driver and so
        // outlives it.
        QString warned;
        // Must be set up before the slot is called, because a modal dialog may keep the slot from
        // returning until it has been answered.
        DialogDriver driver;
        // The chooser, then any warning after it.
        driver.onDialog(
            [](QDialog *dialog) {
                return qobject_cast<QFileDialog *>(dialog) || qobject_cast<QMessageBox *>(dialog);
            },
            [directory, &warned](QDialog *dialog) {
                // The message box is tested for first. As the filter lets through just the two
                // types, whatever gets past this branch is a file dialog, which is what makes the
                // static_cast further down valid.
                if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                    warned = box->windowTitle();
                    box->button(QMessageBox::Ok)->click();
                } else if (directory.isEmpty()) {
                    dialog->reject();
                } else {
                    static_cast<QFileDialog *>(dialog)->setDirectory(directory);
                    dialog->accept();
                }
            });
        page->slotEnableCurrentFolder();
        // Waits until the chooser and a possible warning are both gone, so the checks below see
        // the final outcome.
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(warned, warning);
        // The flag is cleared by the right folder alone: choosing the parent or cancelling leaves
        // it set, and the next attempt to pause would ask again.
        QCOMPARE(folder->needsSandboxBookmark(), !renewed);
        QVERIFY(!folder->syncPaused());
        folderMan->setSyncEnabled(true);
    }

    // Removing the sync connection keeps every local file; Cancel keeps the folder.
    void removeFolderKeepsFiles_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }
    void removeFolderKeepsFiles()
    {
        QFETCH(bool, confirm);
        auto *folder = addDocuments();
        QVERIFY(folder);
        // Brings the note down first; without a local file there would be nothing to show that
        // removal keeps it.
        QVERIFY(FolderScenario::sync(folder));
        const QString note = folder->path() + QStringLiteral("Small/note.txt");
        QVERIFY(QFile::exists(note));
        // Copied now because the folder object may be gone once removal is confirmed. After the
        // click the test works with the alias and the file's path and no longer touches the
        // pointer.
        const QString alias = folder->alias();
        auto page = shownPage();
        select(page.get(), folder);
        // Connected before the slot is called, so that the count covers the whole removal: one
        // signal when confirmed, none when cancelled.
        QSignalSpy changed(page.get(), &AccountSettings::folderChanged);
        page->slotRemoveCurrentFolder();
        QTRY_VERIFY(shownMessageBox(QStringLiteral("removeFolderBox")));
        auto *box = shownMessageBox(QStringLiteral("removeFolderBox"));
        QVERIFY(box->text().contains(QStringLiteral("will <b>not</b> delete any files")));
        QTest::mouseClick(
            buttonWithText(
                box, confirm ? QStringLiteral("Remove Folder Sync Connection") : QStringLiteral("Cancel")),
            Qt::LeftButton);
        QTRY_VERIFY(!shownMessageBox(QStringLiteral("removeFolderBox")));
        QCOMPARE(FolderMan::instance()->folder(alias) == nullptr, confirm);
        QCOMPARE(changed.count(), confirm ? 1 : 0);
        QVERIFY(QFile::exists(note));
        // The add row counts as a row: one folder plus the add row makes 2, and after the removal
        // the add row is left by itself.
        QCOMPARE(page->model()->rowCount(), confirm ? 1 : 2);
    }

    // A right click that meets no folder or sub-folder opens no menu: below the rows, on the add
    // row, on the error line of a failed listing.
    void noMenuOffFolderRows_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("below the rows") << QStringLiteral("below");
        QTest::newRow("add row") << QStringLiteral("add");
        QTest::newRow("listing error line") << QStringLiteral("error");
    }
    void noMenuOffFolderRows()
    {
        QFETCH(QString, where);
        // Switched off before the folder is added, so that adding it should not start a run in the
        // background. For the error case the fault is likewise added before the folder and the
        // page, so it is there for the listing.
        FolderMan::instance()->setSyncEnabled(false);
        if (where == QStringLiteral("error"))
            _scenario->server().faults().add(
                Fault::onPath("Documents/?$").method("PROPFIND").reply(500, "boom"));
        auto *folder = addDocuments();
        QVERIFY(folder);
        auto page = shownPage();
        auto *view = page->folderList();
        auto *model = page->model();
        const QModelIndex root = model->indexForPath(folder, QString());
        // The add row comes after the folders, hence the last index. The role check below confirms
        // it, so a change in the row order fails there and not in some later step.
        const QModelIndex addRow = model->index(model->rowCount() - 1, 0);
        QVERIFY(addRow.data(FolderStatusDelegate::AddFolderRowRole).toBool());
        // Stays invalid for "below", and that is what selects the branch further down which works
        // out an empty spot instead of a row's centre.
        QModelIndex target;
        if (where == QStringLiteral("add")) {
            target = addRow;
        } else if (where == QStringLiteral("error")) {
            // Opening the row asks for the listing, which the server answers with 500. The outcome
            // is a single child that the model classifies as a status row, not as a sub-folder.
            view->setExpanded(root, true);
            QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(root) == 1
                    && model->classify(model->index(0, 0, root)) == FolderStatusModel::FetchStatusRow,
                listingWaitMs);
            target = model->index(0, 0, root);
        }
        QPoint pos;
        if (target.isValid()) {
            QTRY_VERIFY(view->visualRect(target).isValid());
            pos = view->visualRect(target).center();
        } else {
            // The row is closed because an open one would push the add row down and could leave no
            // empty space in the viewport.
            view->setExpanded(root, false);
            // The view keeps some room below its last row.
            QTRY_VERIFY(view->visualRect(addRow).bottom() + 4 < view->viewport()->height());
            // Halfway between the add row's bottom and the viewport's end. The gap of more than 4
            // pixels awaited above keeps the point clear of the row: with a bottom of 200 and a
            // height of 205 it is (200 + 205) / 2 = 202.
            pos = QPoint(view->viewport()->width() / 2,
                (view->visualRect(addRow).bottom() + view->viewport()->height()) / 2);
            QVERIFY(!view->indexAt(pos).isValid());
        }
        // A sub-folder's menu would run its own loop: close whatever pops up.
        bool popped = false;
        // A timer also fires inside a nested event loop, so it can close a menu that would
        // otherwise block the slot call below for good. It notes the fact in "popped", which must
        // stay false.
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&popped] {
            if (auto *popup = QApplication::activePopupWidget()) {
                popped = true;
                popup->close();
            }
        });
        closer.start(50);
        page->slotCustomContextMenuRequested(pos);
        // There is no event to wait for when nothing should happen. 200 ms gives the 50 ms timer
        // several turns to catch a menu that opens late.
        QTest::qWait(200);
        QVERIFY(!popped);
        QVERIFY(!view->findChild<QMenu *>(QStringLiteral("folderMenu")));
        _scenario->server().faults().clear();
        FolderMan::instance()->setSyncEnabled(true);
    }

    // The wizard's answer adds the folder, creating its local directory when missing, with the
    // wizard's black list and "/" as the white list.
    void addFolderFromWizard()
    {
        // Two levels are missing, "New" and "Deeper" within it, so a plain mkdir() of the last one
        // would not be enough.
        const QString local = _scenario->localRoot() + QStringLiteral("New/Deeper");
        auto page = shownPage();
        page->slotAddFolder();
        // Synchronisation is held while the wizard is open and must be back on once it has been
        // accepted, which is checked below.
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        FolderWizard *wizard = nullptr;
        // The wizard is a child of the page and is searched for until it exists. The assignment
        // sits inside the macro so that the pointer found by the last try is kept; its extra
        // parentheses mark it as meant.
        QTRY_VERIFY((wizard = page->findChild<FolderWizard *>()));
        // The local path goes in through a wizard field, the other answers as properties on the
        // wizard. They are set directly and the pages are not stepped through, so all of them have
        // to be in place before accept().
        wizard->setField(QStringLiteral("sourceFolder"), local);
        wizard->setProperty("targetPath", QStringLiteral("/Documents"));
        wizard->setProperty("useVirtualFiles", false);
        wizard->setProperty("selectiveSyncBlackList", QStringList{QStringLiteral("Big/")});
        wizard->accept();

        QVERIFY(FolderMan::instance()->isSyncEnabled());
        // Found by its account, since the test knows no alias for it. The loop would keep the last
        // match, but this test adds a single folder.
        Folder *added = nullptr;
        for (auto *folder : FolderMan::instance()->map()) {
            if (folder->accountState() == _scenario->accountState())
                added = folder;
        }
        QVERIFY(added);
        QVERIFY(QDir(local).exists());
        bool ok = false;
        // Entries of the selective sync lists end in a slash, in contrast to the paths used for
        // pins and for indexForPath().
        QCOMPARE(added->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList{QStringLiteral("Big/")});
        QCOMPARE(added->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList{QStringLiteral("/")});
    }

    // A local folder that cannot be made is reported in a modal box; nothing is added and
    // synchronisation goes on.
    void addFolderWhoseDirectoryCannotBeMade()
    {
        // Not even root makes a directory below a plain file.
        const QString blocker = _scenario->localRoot() + QStringLiteral("blocker");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Taken before the wizard runs, so the check at the end holds whatever number of folders
        // there was.
        const auto foldersBefore = FolderMan::instance()->map().size();
        auto page = shownPage();
        page->slotAddFolder();
        FolderWizard *wizard = nullptr;
        QTRY_VERIFY((wizard = page->findChild<FolderWizard *>()));
        // The sum is turned into a QString explicitly because, where Qt's string builder is in
        // use, "+" yields a helper type that does not convert to QVariant by itself.
        wizard->setField(QStringLiteral("sourceFolder"), QString(blocker + QStringLiteral("/New")));
        wizard->setProperty("targetPath", QStringLiteral("/Documents"));
        wizard->setProperty("useVirtualFiles", false);

        // The box runs its own event loop: it is answered from inside it, and so is the wizard's
        // folder chooser, which its first page opens on its own.
        QString title;
        // Like the title, captured by reference in the handler; both are declared before the
        // driver so that they outlive it.
        QString text;
        DialogDriver driver;
        driver.onDialog(
            [](QDialog *dialog) {
                return qobject_cast<QFileDialog *>(dialog) != nullptr
                    || qobject_cast<QMessageBox *>(dialog) != nullptr;
            },
            [&](QDialog *dialog) {
                auto *box = qobject_cast<QMessageBox *>(dialog);
                // What is not a message box can just be the chooser, given the filter above. It is
                // turned down, since the path has already been set.
                if (!box) {
                    dialog->reject();
                    return;
                }
                title = box->windowTitle();
                text = box->text();
                box->button(QMessageBox::Ok)->click();
            });
        // Returns after the box has been answered, so title and text are filled in when the next
        // lines read them.
        wizard->accept();
        QCOMPARE(title, QStringLiteral("Folder creation failed"));
        QVERIFY2(text.contains(QStringLiteral("Could not create local folder")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("blocker/New")), qPrintable(text));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(FolderMan::instance()->map().size(), foldersBefore);
        QVERIFY(FolderMan::instance()->isSyncEnabled());
    }

    // With virtual files chosen in the wizard the folder starts with them and its root online-only;
    // without, every file is local.
    void addFolderWithVirtualFiles_data()
    {
        QTest::addColumn<bool>("useVirtualFiles");
        QTest::newRow("virtual files") << true;
        QTest::newRow("all local") << false;
    }
    void addFolderWithVirtualFiles()
    {
        QFETCH(bool, useVirtualFiles);
        if (bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not available");
        DialogDriver driver;
        // The wizard's first page may open its folder chooser by itself. It is rejected so that it
        // doesn't stand in the way of accept().
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QFileDialog *>(dialog) != nullptr; },
            [](QDialog *dialog) { dialog->reject(); });
        auto page = shownPage();
        page->slotAddFolder();
        FolderWizard *wizard = nullptr;
        QTRY_VERIFY((wizard = page->findChild<FolderWizard *>()));
        wizard->setField(
            QStringLiteral("sourceFolder"), QString(_scenario->localRoot() + QStringLiteral("Virtual")));
        wizard->setProperty("targetPath", QStringLiteral("/Documents"));
        wizard->setProperty("useVirtualFiles", useVirtualFiles);
        // An empty list, so that nothing is left out and Small/note.txt must arrive in the first
        // run.
        wizard->setProperty("selectiveSyncBlackList", QStringList{});
        wizard->accept();

        Folder *added = nullptr;
        for (auto *folder : FolderMan::instance()->map()) {
            if (folder->accountState() == _scenario->accountState())
                added = folder;
        }
        QVERIFY(added);
        QCOMPARE(added->virtualFilesEnabled(), useVirtualFiles);
        if (useVirtualFiles) {
            QCOMPARE(*added->vfs().pinState(QString()), PinState::OnlineOnly);
            // Its first run brings every file as a placeholder.
            QVERIFY(FolderScenario::sync(added));
            // A placeholder has the file's name plus the suffix of the mode. Looking for the
            // longer name shows that the file came as a placeholder and not with its contents.
            QVERIFY(
                QFile::exists(added->path() + QStringLiteral("Small/note.txt") + added->vfs().fileSuffix()));
            // No pin was set on Small by the test; it has to take over the root's.
            QCOMPARE(*added->vfs().pinState(QStringLiteral("Small")), PinState::OnlineOnly);
            // The journal beside the files is excluded and pinned so; the folder still reads as
            // online-only, as its menu's choice did.
            const auto availability =
                added->vfs().availability(QString(), Vfs::AvailabilityRecursivity::RecursiveAvailability);
            QVERIFY(availability);
            QCOMPARE(*availability, VfsItemAvailability::OnlineOnly);
        }
        // The folder's menu offers what goes with it.
        const QModelIndex row = page->model()->indexForPath(added, QString());
        QVERIFY(row.isValid());
        // Closed first, because a lone folder opens by itself and the menu is tested here on a
        // closed row, as in folderMenu().
        page->folderList()->setExpanded(row, false);
        page->slotCustomContextMenuRequested(page->folderList()->visualRect(row).center());
        auto *menu = page->folderList()->findChild<QMenu *>(QStringLiteral("folderMenu"));
        QVERIFY(menu);
        QCOMPARE(
            actionTexts(menu->actions(), false).contains(QStringLiteral("Availability")), useVirtualFiles);
        menu->close();
    }

    // "Create new folder" makes the directory in the chosen row's folder, and once the run it
    // starts has uploaded it, the new sub-folder shows in the list.
    void newSubFolderShowsUp_data()
    {
        // Both columns are paths relative to the folder. For the second row the local directory is
        // "<folder>/Small/Fresh" and the server's is "Documents/Small/Fresh".
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("created");
        QTest::newRow("in the folder") << QString() << QStringLiteral("Fresh");
        QTest::newRow("in a sub-folder") << QStringLiteral("Small") << QStringLiteral("Small/Fresh");
    }
    void newSubFolderShowsUp()
    {
        QFETCH(QString, row);
        QFETCH(QString, created);
        auto *folder = addDocuments();
        QVERIFY(folder);
        // Small has to exist locally before a directory can be made in it.
        QVERIFY(FolderScenario::sync(folder));
        auto page = shownPage();
        page->folderList()->setExpanded(page->model()->indexForPath(folder, QString()), true);
        QTRY_VERIFY_WITH_TIMEOUT(
            page->model()->indexForPath(folder, QStringLiteral("Small")).isValid(), listingWaitMs);
        // The sub-folder is opened and its children are fetched before the new one is made, so the
        // test covers a list that is already filled and has to be renewed.
        if (!row.isEmpty()) {
            page->folderList()->setExpanded(page->model()->indexForPath(folder, row), true);
            QTRY_VERIFY_WITH_TIMEOUT(
                page->model()->infoForIndex(page->model()->indexForPath(folder, row))->_fetched,
                listingWaitMs);
        }
        select(page.get(), folder, row);
        page->slotOpenMakeFolderDialog();
        FolderCreationDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = page->findChild<FolderCreationDialog *>()));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"));
        name->setText(QStringLiteral("Fresh"));
        // The name is typed before OK is clicked. The directory is checked without waiting: it is
        // made in the click's own handling, and just the upload comes later.
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(QDir(folder->path() + created).exists());
        // Asks the server's tree directly, which shows that the run took place without the test
        // starting one.
        QTRY_VERIFY_WITH_TIMEOUT(
            _scenario->tree().find(QStringLiteral("Documents/%1").arg(created).toUtf8()) != nullptr,
            syncWaitMs);
        // The changed structure lists the folder again; a sub-folder shows its new child once it
        // is opened again.
        auto *model = page->model();
        // The macro evaluates its expression again on each try, so this lambda runs once per poll.
        // It looks the parent up anew every time, because indexes from before a structure change
        // may no longer be valid.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QModelIndex parent = model->indexForPath(folder, row);
                // Asks for children only when the row exists and the model says there is something
                // to fetch, so a listing that is already complete is not requested again by the
                // polling.
                if (parent.isValid() && model->canFetchMore(parent))
                    model->fetchMore(parent);
                return model->indexForPath(folder, created).isValid();
            }(),
            listingWaitMs);
    }

    // A click on the add row's button opens the wizard while connected; disconnected, it only
    // tells why it cannot.
    void addFolderRowClicked_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected") << true;
        QTest::newRow("disconnected") << false;
    }
    void addFolderRowClicked()
    {
        QFETCH(bool, connected);
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QFileDialog *>(dialog) != nullptr; },
            [](QDialog *dialog) { dialog->reject(); });
        // Two folders: a lone one would open when the page shows and move the add row down.
        QVERIFY(addDocuments());
        // The remote directory is made before the folder that is to sync with it is added.
        _scenario->tree().mkpath("Photos");
        QVERIFY(
            _scenario->addFolder(_scenario->definition(QStringLiteral("Photos"), QStringLiteral("/Photos"))));
        auto page = shownPage();
        if (!connected)
            _scenario->accountState()->signOutByUi();
        auto *view = page->folderList();
        const QModelIndex addRow = page->model()->index(page->model()->rowCount() - 1, 0);
        QVERIFY(addRow.data(FolderStatusDelegate::AddFolderRowRole).toBool());
        QTRY_VERIFY(view->visualRect(addRow).isValid());
        // The view gives the add row's button as its rectangle.
        const QPoint inButton = view->visualRect(addRow).center();
        // A simulated click carries its own position but does not move the pointer. The real
        // cursor is put on the same spot, and waited for, so that code which reads QCursor::pos()
        // agrees with the event.
        QCursor::setPos(view->viewport()->mapToGlobal(inButton));
        QTRY_COMPARE(view->viewport()->mapFromGlobal(QCursor::pos()), inButton);
        // Clears a tip that hovering may have brought up, so that the one awaited below is the
        // click's.
        QToolTip::hideText();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, inButton);
        if (connected) {
            FolderWizard *wizard = nullptr;
            QTRY_VERIFY((wizard = page->findChild<FolderWizard *>()));
            QVERIFY(!FolderMan::instance()->isSyncEnabled());
            // Leaving the wizard by rejection must turn synchronisation back on as well;
            // slotAddFolder() has switched it off, as the line before shows.
            wizard->reject();
            QTRY_VERIFY(FolderMan::instance()->isSyncEnabled());
            return;
        }
        QTRY_VERIFY(QToolTip::isVisible());
        // QToolTip shows one tip for the whole application, so its text can be read without
        // knowing which widget asked for it.
        QCOMPARE(QToolTip::text(), QStringLiteral("You need to be connected to add a folder"));
        QVERIFY(!page->findChild<FolderWizard *>());
        QToolTip::hideText();
        _scenario->accountState()->signIn();
        QVERIFY(_scenario->waitConnected());
    }

    // A click on a folder row's options button opens the folder's menu; elsewhere on the row it
    // does not.
    void optionsButtonClicked_data()
    {
        QTest::addColumn<bool>("onButton");
        QTest::newRow("options button") << true;
        QTest::newRow("elsewhere on the row") << false;
    }
    void optionsButtonClicked()
    {
        QFETCH(bool, onButton);
        auto *folder = addDocuments();
        QVERIFY(folder);
        // The second folder keeps the first from opening by itself, as a lone one does, so both
        // rows stay closed and in place.
        _scenario->tree().mkpath("Photos");
        QVERIFY(
            _scenario->addFolder(_scenario->definition(QStringLiteral("Photos"), QStringLiteral("/Photos"))));
        auto page = shownPage();
        auto *view = page->folderList();
        const QModelIndex row = page->model()->indexForPath(folder, QString());
        QTRY_VERIFY(view->visualRect(row).height() > 0);
        const QRect rect = view->visualRect(row);
        // The button's place depends on the layout direction and is therefore asked of the
        // delegate. The other target, 60 pixels in and 5 down from the row's top left corner, is
        // on the row but away from the button.
        const QPoint target = onButton
            ? FolderStatusDelegate::optionsButtonRect(rect, page->layoutDirection()).center()
            : rect.topLeft() + QPoint(60, 5);
        QCursor::setPos(view->viewport()->mapToGlobal(target));
        QTRY_COMPARE(view->viewport()->mapFromGlobal(QCursor::pos()), target);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, target);
        if (onButton) {
            QMenu *menu = nullptr;
            // The null test comes first in the condition, so isVisible() is not called until a
            // menu has been found.
            QTRY_VERIFY((menu = view->findChild<QMenu *>(QStringLiteral("folderMenu"))) && menu->isVisible());
            QVERIFY(actionTexts(menu->actions(), false)
                        .contains(QStringLiteral("Remove folder sync connection")));
            // The click must also make the row current, because the menu's slots act on the
            // current row.
            QCOMPARE(view->currentIndex(), row);
            menu->close();
        } else {
            // A menu that must not open gives nothing to poll for, so the test allows it some time
            // and then looks.
            QTest::qWait(200);
            QVERIFY(!view->findChild<QMenu *>(QStringLiteral("folderMenu")));
        }
    }

    // Switching virtual files on turns the black list into online-only pins, for entries that
    // exist in the folder (not in the working directory), stored without a trailing "/".
    void virtualFilesOnWithBlackList_data()
    {
        QTest::addColumn<bool>("inFolder");
        QTest::newRow("entry in the folder") << true;
        QTest::newRow("entry only in the working directory") << false;
    }
    void virtualFilesOnWithBlackList()
    {
        QFETCH(bool, inFolder);
        if (bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not available");
        auto *folder = addDocuments();
        QVERIFY(folder);
        folder->journalDb().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Big/")});
        // A directory "Big" always exists here. Code that looked up the entry by its bare relative
        // name would find it in both rows, and the second row would then wrongly get a pin.
        QTemporaryDir workingDirectory;
        QVERIFY(QDir(workingDirectory.path()).mkpath(QStringLiteral("Big")));
        if (inFolder)
            QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("Big")));
        // Kept so that the process can leave the temporary directory again. That has to happen
        // before the function ends and the directory is deleted, and later tests should not
        // inherit it.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(workingDirectory.path()));

        auto page = shownPage();
        select(page.get(), folder);
        DialogDriver driver;
        driver.clickInMessageBoxes(QStringLiteral("Enable experimental placeholder mode"));
        page->slotEnableVfsCurrentFolder();
        QTRY_VERIFY(folder->virtualFilesEnabled());
        QDir::setCurrent(previous);

        bool ok = false;
        // The black list ends up empty in both rows, including the one whose entry has no
        // directory in the folder and gets no pin.
        QVERIFY(
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        // The root gets no pin of its own from this switch, unlike a folder set up with virtual
        // files in the wizard, whose root is online-only.
        QCOMPARE(*folder->vfs().pinState(QString()), PinState::Unspecified);
        const auto pin = folder->vfs().pinState(QStringLiteral("Big"));
        QVERIFY(pin);
        QCOMPARE(*pin == PinState::OnlineOnly, inFolder);
        // The folder may be taken from the queue and started before this line is reached, so being
        // the current one counts as scheduled too.
        QCOMPARE(FolderMan::instance()->scheduleQueue().contains(folder)
                || FolderMan::instance()->currentSyncFolder() == folder,
            true);
    }

    // Switching virtual files off asks; "Disable support" makes every file local again.
    void virtualFilesOff()
    {
        if (bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not available");
        auto *folder = addDocuments(Vfs::WithSuffix);
        QVERIFY(folder && folder->virtualFilesEnabled());
        auto page = shownPage();
        select(page.get(), folder);
        DialogDriver driver;
        driver.clickInMessageBoxes(QStringLiteral("Disable support"));
        page->slotDisableVfsCurrentFolder();
        // The switch is awaited since it need not be finished when the slot returns; the root's
        // pin is read after that.
        QTRY_VERIFY(!folder->virtualFilesEnabled());
        QCOMPARE(*folder->vfs().pinState(QString()), PinState::AlwaysLocal);
    }

    // During a run the switch waits for its end and is made once.
    void virtualFilesSwitchedAfterRun()
    {
        if (bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not available");
        auto *folder = addDocuments();
        QVERIFY(folder);
        auto page = shownPage();
        QVERIFY(startSlowSync(folder));
        select(page.get(), folder);
        // Set up before the slot is called, so that it holds the message of the switch whenever
        // the switch is made.
        LogCapture log;
        DialogDriver driver;
        driver.clickInMessageBoxes(QStringLiteral("Enable experimental placeholder mode"));
        page->slotEnableVfsCurrentFolder();
        QTRY_COMPARE(driver.answered(), 1);
        // Reads as an implication: if virtual files are already on, the run must be over. Both
        // orders of events are accepted except switching during the run.
        QVERIFY(!folder->virtualFilesEnabled() || !folder->isSyncRunning());
        QVERIFY(waitSyncEnded(folder));
        QTRY_VERIFY(folder->virtualFilesEnabled());
        QVERIFY(!folder->isVfsOnOffSwitchPending());
        // A later run's end switches nothing again.
        _scenario->server().faults().clear();
        // A second complete run gives a leftover connection to the end of a run the chance to act.
        // The log must still hold one switch after it.
        QVERIFY(FolderScenario::sync(folder));
        QCOMPARE(log.count(QStringLiteral("Enabling vfs support for folder")), 1);
    }

    // An "Availability" choice of the folder's or a sub-folder's menu pins the folder's root or the
    // sub-folder (its path without "/"), and the run it schedules brings the files down or frees
    // them; the folder or sub-folder then reads as chosen.
    void availabilityChosenFromMenu_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("local");
        QTest::newRow("folder, always local") << QString() << true;
        QTest::newRow("folder, online only") << QString() << false;
        QTest::newRow("sub-folder, always local") << QStringLiteral("Small") << true;
        QTest::newRow("sub-folder, online only") << QStringLiteral("Small") << false;
    }
    void availabilityChosenFromMenu()
    {
        QFETCH(QString, row);
        QFETCH(bool, local);
        if (bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not available");
        auto *folder = addDocuments(Vfs::WithSuffix);
        QVERIFY(folder && folder->virtualFilesEnabled());
        // The files start the other way round.
        folder->setRootPinState(local ? PinState::OnlineOnly : PinState::AlwaysLocal);
        QVERIFY(FolderScenario::sync(folder));
        const QString hydrated = folder->path() + QStringLiteral("Small/note.txt");
        const QString placeholder = hydrated + folder->vfs().fileSuffix();
        QCOMPARE(QFile::exists(hydrated), !local);
        QCOMPARE(QFile::exists(placeholder), local);

        auto page = shownPage();
        auto *model = page->model();
        const QString choice =
            local ? QStringLiteral("Make always available locally") : QStringLiteral("Free up local space");
        // Opens the "Availability" sub-menu's action list without showing it and triggers the
        // wanted entry. Returns false when the entry is missing or disabled, so the callers can
        // fail the test on it.
        const auto chooseIn = [&choice](QMenu *menu) {
            for (auto *entry : menu->actions()) {
                if (entry->menu() && entry->text() == QStringLiteral("Availability")) {
                    for (auto *action : entry->menu()->actions()) {
                        if (action->text() == choice && action->isEnabled()) {
                            action->trigger();
                            return true;
                        }
                    }
                }
            }
            return false;
        };
        // Connected after the preparing sync, so that a signal counted here belongs to a run the
        // choice has brought about.
        QSignalSpy finished(folder, &Folder::syncFinished);
        const QModelIndex root = model->indexForPath(folder, QString());
        if (row.isEmpty()) {
            page->folderList()->setExpanded(root, false);
            select(page.get(), folder);
            page->slotCustomContextMenuRequested(page->folderList()->visualRect(root).center());
            auto *menu = page->folderList()->findChild<QMenu *>(QStringLiteral("folderMenu"));
            QVERIFY(menu);
            QVERIFY(chooseIn(menu));
            menu->close();
        } else {
            page->folderList()->setExpanded(root, true);
            QTRY_VERIFY_WITH_TIMEOUT(model->indexForPath(folder, row).isValid(), listingWaitMs);
            const QModelIndex sub = model->indexForPath(folder, row);
            page->folderList()->setCurrentIndex(sub);
            // The sub-folder's menu runs its own loop.
            bool chosen = false;
            // Queued before the blocking call below and run by the menu's own loop. If no menu
            // comes up within ten seconds, "chosen" stays false and the check after the call
            // fails. Closing the menu is what lets that call return.
            QTimer::singleShot(0, this, [&] {
                QMenu *menu = nullptr;
                if (!QTest::qWaitFor(
                        [&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); },
                        10000))
                    return;
                chosen = chooseIn(menu);
                menu->close();
            });
            page->slotSubfolderContextMenuRequested(sub, {});
            QVERIFY(chosen);
        }
        const PinState chosenPin = local ? PinState::AlwaysLocal : PinState::OnlineOnly;
        // An empty row addresses the folder's root; "Small" addresses the sub-folder. It is read
        // from the journal right after the choice, so the pin must be stored before the scheduled
        // run has done its work.
        QCOMPARE(*folder->journalDb().internalPinStates().rawForPath(row.toUtf8()), chosenPin);

        // The choice schedules the run by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && !folder->isSyncRunning()
                && QFile::exists(hydrated) == local && QFile::exists(placeholder) != local,
            syncWaitMs);
        const auto availability =
            folder->vfs().availability(row, Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(availability);
        QCOMPARE(*availability, local ? VfsItemAvailability::AlwaysLocal : VfsItemAvailability::OnlineOnly);
    }

    // Unchecking a sub-folder and Apply black-lists it and schedules the folder at once;
    // re-checking a black-listed one white-lists it and schedules the folder at once too; Apply
    // without a change schedules nothing.
    void applySelectiveSync_data()
    {
        // "check" is the state to set on Big, with -1 for leaving it alone; real check states are
        // 0 or more. The lists use the stored form with the trailing slash.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("check");
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QStringList>("whiteList");
        const QStringList big{QStringLiteral("Big/")};
        QTest::newRow("Big unchecked") << QStringList{} << int(Qt::Unchecked) << big << QStringList{};
        QTest::newRow("Big re-checked") << big << int(Qt::Checked) << QStringList{} << big;
        QTest::newRow("no change") << QStringList{} << -1 << QStringList{} << QStringList{};
    }
    void applySelectiveSync()
    {
        QFETCH(QStringList, before);
        QFETCH(int, check);
        QFETCH(QStringList, blackList);
        QFETCH(QStringList, whiteList);
        auto *folder = addDocuments();
        QVERIFY(folder);
        // Written before the page exists, so that the page's first listing already shows the check
        // box to match.
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, before);
        auto *folderMan = FolderMan::instance();
        // Holds the queue still. A folder scheduled by Apply then stays in it and can be seen
        // there, where otherwise its run might start at once.
        folderMan->setSyncEnabled(false);
        auto page = shownPage();
        QTRY_VERIFY_WITH_TIMEOUT(
            page->model()->indexForPath(folder, QStringLiteral("Big")).isValid(), listingWaitMs);
        const QModelIndex big = page->model()->indexForPath(folder, QStringLiteral("Big"));
        // The starting state follows from the black list: checked when it is empty, unchecked when
        // it names Big.
        QCOMPARE(
            big.data(Qt::CheckStateRole).toInt(), before.isEmpty() ? int(Qt::Checked) : int(Qt::Unchecked));
        const bool changed = check >= 0;
        if (changed)
            QVERIFY(page->model()->setData(big, check, Qt::CheckStateRole));
        // The button is usable just while there is a change to apply.
        auto *apply = page->findChild<QPushButton *>(QStringLiteral("selectiveSyncApply"));
        QCOMPARE(apply->isEnabled(), changed);
        // The removal warning is for unchecking only.
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("selectiveSyncLabel"))->isVisible(),
            check == int(Qt::Unchecked));
        // A click on a disabled button does nothing, so for the row without a change the slot is
        // called directly to show that it, too, schedules nothing.
        if (changed)
            apply->click();
        else
            page->model()->slotApplySelectiveSync();
        bool ok = false;
        QCOMPARE(
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), blackList);
        QCOMPARE(
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), whiteList);
        QCOMPARE(folderMan->scheduleQueue().contains(folder), changed);
        // Connected before synchronisation is allowed again, so the end of the waiting run can't
        // be missed.
        QSignalSpy finished(folder, &Folder::syncFinished);
        folderMan->setSyncEnabled(true);
        if (!changed)
            return;
        // The run it starts brings a re-checked folder down and leaves an unchecked one out.
        const QString bigPath = folder->path() + QStringLiteral("Big");
        // An unchecked Big was never local here, so its absence alone would be true from the
        // start. Requiring a finished run first is what gives the check its meaning.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && !folder->isSyncRunning()
                && QFileInfo::exists(bigPath) == (check == int(Qt::Checked)),
            syncWaitMs);
    }

    // The notice of folders awaiting a decision, its link to the folder, and "Synchronize none".
    void bigFolderNotice()
    {
        auto *folder = addDocuments();
        QVERIFY(folder);
        // A folder awaiting a decision is on both lists: black-listed so that it is not synced
        // meanwhile, and undecided so that the page asks about it.
        folder->journalDb().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Big/")});
        folder->journalDb().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("Big/")});
        auto page = shownPage();
        auto *notice = page->findChild<QLabel *>(QStringLiteral("selectiveSyncNotification"));
        page->folderList()->setExpanded(page->model()->indexForPath(folder, QString()), true);
        // The row for Big has to be listed before the link is followed, since following it selects
        // that row.
        QTRY_VERIFY_WITH_TIMEOUT(
            page->model()->indexForPath(folder, QStringLiteral("Big")).isValid(), listingWaitMs);
        page->refreshSelectiveSyncStatus();
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("bigFolderUi"))->isVisible());
        QVERIFY(notice->text().contains(QStringLiteral("not synchronized because they are too big")));
        // The link holds the sub-folder's path without the trailing slash and the folder's alias,
        // so "Big/" in the list becomes "Big?folder=" and the alias.
        const QString link = QStringLiteral("Big?folder=") + folder->alias();
        QVERIFY(notice->text().contains(QStringLiteral("href=\"") + link));

        page->slotLinkActivated(link);
        QCOMPARE(
            page->folderList()->currentIndex(), page->model()->indexForPath(folder, QStringLiteral("Big")));

        QTest::mouseClick(
            page->findChild<QPushButton *>(QStringLiteral("bigFolderSyncNone")), Qt::LeftButton);
        bool ok = false;
        QVERIFY(folder->journalDb()
                    .getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok)
                    .isEmpty());
        // Declining takes Big off the undecided list and leaves it on the black list, so it stays
        // out of the sync and is no longer asked about.
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList{QStringLiteral("Big/")});
        // The notice is brought up to date by an explicit refresh before its visibility is
        // checked.
        page->refreshSelectiveSyncStatus();
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("bigFolderUi"))->isVisible());
    }

    // A black-list update waiting for a run's end is made once; a second one meanwhile is refused.
    void deferredBlackListUpdate()
    {
        auto *folder = addDocuments();
        QVERIFY(folder);
        auto page = shownPage();
        // The run must be going before the first update is asked for; that is the case in which
        // the update has to wait.
        QVERIFY(startSlowSync(folder));
        const QStringList first{QStringLiteral("Big/")};
        LogCapture log;
        page->folderTerminateSyncAndUpdateBlackList(first, folder, {});
        // Uses another entry than the first call, so the list itself tells which of the two was
        // carried out: it must end up as "Big/", without "Small/".
        page->folderTerminateSyncAndUpdateBlackList({QStringLiteral("Small/")}, folder, {});
        QCOMPARE(log.count(QStringLiteral("is already terminating the sync")), 1);
        QVERIFY(waitSyncEnded(folder));
        bool ok = false;
        QTRY_COMPARE(
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), first);
        // The update went with its run: a later run's end changes nothing.
        _scenario->server().faults().clear();
        // Emptied by hand so that a leftover of the first update would show: if the end of the
        // next run wrote the list again, "Big/" would be back and the last check would fail.
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        QVERIFY(FolderScenario::sync(folder));
        QVERIFY(
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
    }
};

// Supplies the program's entry point for this test class. The class has Q_OBJECT and is defined in
// a source file, so moc's result must be included below it for its slots and meta-object to be
// built.
TOLVARY_WINDOW_TEST_MAIN(TestAccountOperations)
#include "testaccountoperations.moc"
