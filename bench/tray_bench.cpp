// The tray window with the program's own objects on the X display: the time from showing it to
// its first swapped frame with 1,000 rows in the current account's feed, next to the same window
// over an empty feed in the same run (the floor), and the delegates the list made for it. Then,
// with the window open, 10,000 run items of two accounts' folders reach the tray as a run
// delivers them; the longest the window could not draw (the lateness of a 10 ms timer) is
// printed against a 50 ms target.
#include "benchmark.h"
#include "folderregistryfixture.h"
#include "testcredentials.h"
#include "windowtest.h"

#include "accountmanager.h"
#include "folderman.h"
#include "halvanegui.h"
#include "progressdispatcher.h"
#include "systray.h"
#include "tray/activitylistmodel.h"
#include "tray/usermodel.h"
#include "vfs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace HVC;

namespace {

// Builds two accounts with a folder each, fills only the first account's feed, and takes both
// measurements on one tray window. The opening is timed in turns on the full and the empty feed,
// with the account switch and the hiding kept outside the clock. The run is then replayed through
// the ProgressDispatcher signals from a timer on the GUI thread, while a second timer on the same
// thread records how late it fires. Setup failures end the program with 1, a bad item count with
// 2.
constexpr int feedRows = 1000;

// Shows the tray window and returns the seconds until its first frame is swapped; -1 when none
// came within 30 s.
double showToFirstFrame(QQuickWindow *window)
{
    QEventLoop loop;
    QElapsedTimer clock;
    // Queued, so the quit is handled inside loop.exec(). A direct quit() from a frame swapped
    // before exec() had started would be lost, and the wait would run into the timeout.
    const auto connection =
        QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Exit code 1 tells the timeout from a frame, which quits with 0. With the loop as context
    // object, the timer cannot call into it after this function has returned.
    QTimer::singleShot(30000, &loop, [&loop] { loop.exit(1); });
    clock.start();
    Systray::instance()->showWindow();
    const int result = loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    QObject::disconnect(connection);
    return result == 0 ? seconds : -1;
}

void hide(QQuickWindow *window)
{
    Systray::instance()->hideWindow();
    (void)QTest::qWaitFor([window] { return !window->isVisible(); }, 5000);
    // Lets events left over from hiding run now, so that they do not fall into the next timed
    // show.
    QTest::qWait(50);
}

// Depth-first search that includes the root itself; the first match wins, and null means no item
// has the name.
QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    // Walks the visual children, not the QObject children, because items created by a view need
    // not be QObject children of the item that displays them.
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    }
    return nullptr;
}

// The rows the list made, shown or kept for reuse.
int delegatesOf(QQuickWindow *window)
{
    // A missing list also gives 0, so a count of 0 does not prove that the list was found.
    QQuickItem *list = itemNamed(window->contentItem(), QStringLiteral("activityListView"));
    auto *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
    int count = 0;
    if (content) {
        for (const QQuickItem *item : content->childItems())
            count += item->objectName().startsWith(QLatin1String("activityItem")) ? 1 : 0;
    }
    return count;
}

// Item i is always the same: 1230 becomes dir30/file1230.txt and fails, 1234 becomes
// dir34/file1234.txt and succeeds. One in ten fails.
SyncFileItemPtr runItem(qint64 i)
{
    auto item = SyncFileItemPtr::create();
    item->_direction = SyncFileItem::Up;
    item->_instruction = REZOD_INSTRUCTION_NEW;
    item->_status = i % 10 == 0 ? SyncFileItem::NormalError : SyncFileItem::Success;
    item->_file = QStringLiteral("dir%1/file%2.txt").arg(i % 100).arg(i);
    item->_originalFile = item->_file;
    item->_errorString = QStringLiteral("Server replied \"500 Internal Server Error\" to \"PUT %1\"").arg(i);
    return item;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin while it is constructed.
    TestSupport::useWindowPlatform();
    QApplication app(argc, argv);
    const qint64 items = TestSupport::sizeArgument(argc, argv, "TOLVARY_TRAY_BENCH_ITEMS", 10000);
    if (items <= 0)
        return 2;
    QLoggingCategory::setFilterRules(QStringLiteral("brevora.*=false\nbrevora.*.warning=false\nqt.*=false"));

    TestSupport::FolderRegistryFixture registry;
    QTemporaryDir dir;
    if (!registry.isValid() || !dir.isValid())
        return 1;
    QStringList aliases;
    for (int a = 0; a < 2; ++a) {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://host%1.invalid").arg(a)));
        account->setId(QString::number(a + 1));
        account->setCredentials(
            new TestSupport::TestCredentials(QStringLiteral("user"), QStringLiteral("secret")));
        AccountState *state = AccountManager::instance()->addAccount(account);
        FolderDefinition definition;
        definition.alias = QStringLiteral("a%1").arg(a);
        QDir(dir.path()).mkpath(definition.alias);
        definition.localPath =
            FolderDefinition::prepareLocalPath(dir.path() + QLatin1Char('/') + definition.alias);
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
        definition.journalPath = definition.defaultJournalPath(account);
        if (!FolderMan::instance()->addFolderInternal(definition, state, createVfsFromPlugin(Vfs::Off)))
            return 1;
        aliases << definition.alias;
    }

    auto gui = std::make_unique<halvaneGui>(nullptr);
    gui->createTray();
    QQuickWindow *window = Systray::instance()->trayWindow();
    UserModel *users = UserModel::instance();
    if (!window || users->numUsers() != 2)
        return 1;

    // The first account's feed holds the rows; the second one's stays empty.
    users->setCurrentUserId(0);
    // Returns the current user's model, hence the switch to user 0 just before it.
    ActivityListModel *feed = users->currentActivityModel();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < feedRows; ++i) {
        Activity activity;
        activity.type = Activity::NotificationType;
        activity.id = 100000 + i;
        activity.subject = QStringLiteral("Notice %1 about a shared file").arg(i);
        activity.message = QStringLiteral("Someone changed something in folder %1").arg(i % 37);
        // Each row is one second older than the one before, so row 0 is the newest and row 999 is
        // 999 seconds old.
        activity.dateTime = now.addSecs(-i);
        activity.accountName = feed->accountState()->account()->displayName();
        feed->addNotificationToActivityList(activity);
    }
    // With fewer rows the printed label would be untrue; extra rows from elsewhere are accepted.
    if (feed->rowCount() < feedRows)
        return 1;

    // Warm-up: the first show loads images and compiles the shaders.
    hide(window);
    showToFirstFrame(window);
    hide(window);

    int delegates = 0;
    const QList<double> figures = TestSupport::bestMeasuredInTurns({[&] {
                                                                        // Selected anew in each turn, because the other
                                                                        // measurement leaves the second account current.
                                                                        users->setCurrentUserId(0);
                                                                        QTest::qWait(50);
                                                                        const double s =
                                                                            showToFirstFrame(window);
                                                                        // Counted while the window is still open; the value
                                                                        // printed later is that of the last turn.
                                                                        delegates = delegatesOf(window);
                                                                        hide(window);
                                                                        return s;
                                                                    },
        [&] {
            users->setCurrentUserId(1);
            QTest::qWait(50);
            const double s = showToFirstFrame(window);
            hide(window);
            return s;
        }});
    TestSupport::printFigure(QByteArray("tray window shown with ") + QByteArray::number(feedRows) + " rows",
        figures.at(0), figures.at(1));
    const double rowHeight = 50;
    // An estimate from an assumed row height: a window 520 high gives 10 + 1 = 11 rows.
    printf("delegates made   %d   for about %d visible rows\n", delegates,
        int(window->height() / rowHeight) + 1);

    // The run with the window open on the first account.
    users->setCurrentUserId(0);
    Systray::instance()->showWindow();
    if (!QTest::qWaitForWindowExposed(window))
        return 1;
    auto *dispatcher = ProgressDispatcher::instance();
    ProgressInfo progress;
    progress._status = ProgressInfo::Propagation;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 next = 0;
    qint64 lastTick = 0;
    qint64 longestGapMs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 elapsed = clock.elapsed();
        // Only the delay beyond the 10 ms interval counts: ticks at 100 and 137 ms give 27 ms.
        longestGapMs = qMax(longestGapMs, elapsed - lastTick - 10);
        lastTick = elapsed;
    });
    QTimer turn;
    // A zero interval fires once per pass of the event loop, so one item is delivered at a time
    // and the ticker and repaints get their turn in between. A plain loop over the items would
    // block both for the whole run.
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        if (next >= items) {
            loop.quit();
            return;
        }
        const SyncFileItemPtr item = runItem(next);
        // Even numbers go to a0 and odd ones to a1. The failing items are multiples of ten, so
        // they all land in a0.
        const QString &alias = aliases.at(int(next % aliases.size()));
        ++next;
        progress.setProgressComplete(*item);
        emit dispatcher->progressInfo(alias, progress);
        emit dispatcher->itemCompleted(alias, item, ErrorCategory::GenericError);
    });
    clock.start();
    ticker.start();
    turn.start();
    loop.exec();
    // Read before the Done signals, which therefore do not count towards the run time.
    const double runSeconds = clock.elapsed() / 1000.0;
    ProgressInfo done;
    done._status = ProgressInfo::Done;
    for (const QString &alias : std::as_const(aliases))
        emit dispatcher->progressInfo(alias, done);
    printf(
        "longest frame gap with the window open during %lld run items   %lld ms   target 50 ms   (run %.3f s)\n",
        items, longestGapMs, runSeconds);
    fflush(stdout);

    Systray::instance()->hideWindow();
    // The GUI goes first, then the folders, then the accounts: every folder was added with an
    // AccountState obtained from the account manager.
    gui.reset();
    FolderMan::instance()->unloadAndDeleteAllFolders();
    AccountManager::instance()->shutdown();
    return 0;
}
