// The tray's share of a big sync run: 10,000 items of two accounts' folders reach the real tray
// users, their activity models, the sorting proxies and the account list through the progress
// dispatcher, one item per event-loop turn as a run delivers them, while the view reads each
// new row. Floor: the same rows appended to a QStandardItemModel behind a sorting
// QSortFilterProxyModel in the same run. Also prints the longest event-loop stall of both, as the
// lateness of a 10 ms timer.
#include "benchmark.h"
#include "folderregistryfixture.h"
#include "testcredentials.h"

#include "accountmanager.h"
#include "folderman.h"
#include "progressdispatcher.h"
#include "sortedactivitylistmodel.h"
#include "usermodel.h"
#include "vfs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace HVC;

namespace {

constexpr int errorsPerRun = 1000;
constexpr int conflictsPerRun = 50;

struct RunItem
{
    QString folder;
    SyncFileItemPtr item;
};

// Deals the items out to the folders in turn, so with four folders item 4 goes to the first again.
// The list must not be empty, as its size is the divisor.
QList<RunItem> makeRun(qint64 items, const QStringList &folders)
{
    QList<RunItem> run;
    for (qint64 i = 0; i < items; ++i) {
        auto item = SyncFileItemPtr::create();
        item->_direction = SyncFileItem::Up;
        item->_instruction = REZOD_INSTRUCTION_NEW;
        item->_status = SyncFileItem::Success;
        item->_file = QStringLiteral("dir%1/file%2.txt").arg(i % 100).arg(i);
        const qint64 spacing = items / (errorsPerRun + conflictsPerRun);
        // Whole-number division: 10000 items give a spacing of 9, so item 9 is slot 1 and item 450
        // is slot 50. Items between two slots get -1 and stay successes. Below 1050 items the
        // spacing is 0, and testing it first keeps the modulo from dividing by zero.
        const qint64 slot = spacing > 0 && i % spacing == 0 ? i / spacing : -1;
        // The first 50 slots are conflicts and the next 1000 errors. With 10000 items the
        // conflicts end at item 441 and the errors run from item 450 to 9441; slots past 1049
        // remain successes.
        if (slot >= 0 && slot < conflictsPerRun) {
            item->_status = SyncFileItem::Conflict;
            item->_file =
                QStringLiteral("dir%1/file%2 (conflicted copy 2026-12-27 101010).txt").arg(i % 100).arg(i);
            item->_errorString = QStringLiteral("Conflict: server version downloaded, local copy renamed");
        } else if (slot >= conflictsPerRun && slot < conflictsPerRun + errorsPerRun) {
            item->_status = SyncFileItem::NormalError;
            item->_errorString =
                QStringLiteral("Server replied \"500 Internal Server Error\" to \"PUT %1\"").arg(i);
        }
        // Copied after the branches above, so a conflict carries its conflicted name in both
        // fields.
        item->_originalFile = item->_file;
        run.append({folders.at(int(i % folders.size())), item});
    }
    return run;
}

// Runs step(i) for every i, one per event-loop turn, while a 10 ms timer measures how late it
// fires; returns the seconds and stores the longest lateness in milliseconds.
double runTurns(qint64 count, const std::function<void(qint64)> &step, qint64 *longestStallMs)
{
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 next = 0;
    qint64 lastTick = 0;
    *longestStallMs = 0;
    QTimer ticker;
    // A coarse timer may shift its ticks by a few percent of the interval, which would count as
    // lateness here.
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Lateness is the gap since the previous tick less the interval: ticks at 100 and 135 ms
        // give 25. An early tick gives a negative number, which qMax drops, as the stored value
        // starts at 0.
        const qint64 now = clock.elapsed();
        *longestStallMs = qMax(*longestStallMs, now - lastTick - 10);
        lastTick = now;
    });
    QTimer turn;
    // A zero interval fires once per turn of the loop, so other events and the ticker get their
    // share between two steps.
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        // Checked before the step, so the loop ends on the timeout after the last one, and a count
        // of 0 ends it without a call.
        if (next >= count) {
            loop.quit();
            return;
        }
        step(next++);
    });
    clock.start();
    ticker.start();
    turn.start();
    loop.exec();
    return clock.elapsed() / 1000.0;
}

// What a delegate binds for a new row.
const QList<int> boundRoles = {ActivityListModel::IconRole, ActivityListModel::ActionTextRole,
    ActivityListModel::MessageRole, ActivityListModel::DisplayPathRole, ActivityListModel::PathRole,
    ActivityListModel::DisplayLocationRole, ActivityListModel::PointInTimeRole,
    ActivityListModel::ActionsLinksForActionButtonsRole, ActivityListModel::ThumbnailRole,
    ActivityListModel::ShowFileDetailsRole, ActivityListModel::DismissableRole,
    ActivityListModel::AccountConnectedRole};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const qint64 items = TestSupport::sizeArgument(argc, argv, "TOLVARY_ACTIVITY_BENCH_ITEMS", 10000);
    if (items <= 0)
        return 2;
    // The program writes these lines to its log file; the floor logs nothing.
    QLoggingCategory::setFilterRules(QStringLiteral("brevora.gui.*=false\nbrevora.gui.*.warning=false"));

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
        for (int f = 0; f < 2; ++f) {
            FolderDefinition definition;
            definition.alias = QStringLiteral("a%1f%2").arg(a).arg(f);
            QDir(dir.path()).mkpath(definition.alias);
            definition.localPath =
                FolderDefinition::prepareLocalPath(dir.path() + QLatin1Char('/') + definition.alias);
            definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
            definition.journalPath = definition.defaultJournalPath(account);
            if (!FolderMan::instance()->addFolderInternal(definition, state, createVfsFromPlugin(Vfs::Off)))
                return 1;
            aliases << definition.alias;
        }
    }
    UserModel *users = UserModel::instance();
    // The accounts were given to the AccountManager alone, so this shows that the user model
    // picked both up; the proxies and the row count below go by its rows.
    if (users->numUsers() != 2)
        return 1;
    QList<std::shared_ptr<SortedActivityListModel>> proxies;
    for (int row = 0; row < users->numUsers(); ++row) {
        // currentActivityModel() follows the current user, so each user has to be made current
        // before its model can be fetched.
        users->setCurrentUserId(row);
        auto proxy = std::make_shared<SortedActivityListModel>();
        proxy->setSourceModel(users->currentActivityModel());
        proxies << proxy;
    }

    const QList<RunItem> run = makeRun(items, aliases);
    auto *dispatcher = ProgressDispatcher::instance();
    ProgressInfo progress;
    progress._status = ProgressInfo::Propagation;

    // Each proxy announces its new rows; the "view" reads them as a delegate would.
    qint64 rowsRead = 0;
    for (const auto &proxy : std::as_const(proxies)) {
        // The lambda keeps the bare pointer: a shared one would be held by the proxy's own
        // connection and keep the proxy alive for good.
        QObject::connect(proxy.get(), &QAbstractItemModel::rowsInserted,
            [&rowsRead, p = proxy.get()](const QModelIndex &, int first, int last) {
                for (int r = first; r <= last; ++r) {
                    const QModelIndex index = p->index(r, 0);
                    for (int role : boundRoles)
                        index.data(role);
                    ++rowsRead;
                }
            });
    }

    qint64 stallMs = 0;
    const double seconds = runTurns(
        items,
        [&](qint64 i) {
            const RunItem &entry = run.at(i);
            // One ProgressInfo gathers the whole run, whichever folder an item belongs to. It is
            // updated before the signal, so progressInfo carries a state that already counts this
            // item.
            progress.setProgressComplete(*entry.item);
            emit dispatcher->progressInfo(entry.folder, progress);
            emit dispatcher->itemCompleted(entry.folder, entry.item, ErrorCategory::GenericError);
        },
        &stallMs);
    // Sent after runTurns() has returned, so the closing notices are not in the measured time.
    ProgressInfo done;
    done._status = ProgressInfo::Done;
    for (const QString &alias : std::as_const(aliases))
        emit dispatcher->progressInfo(alias, done);

    // Floor: the error rows of the same run in a standard model behind a sorting proxy, read
    // back as often.
    QStandardItemModel floorModel;
    QSortFilterProxyModel floorProxy;
    floorProxy.setSourceModel(&floorModel);
    // This role holds the time in milliseconds that the step below stores, so the proxy sorts by
    // age.
    floorProxy.setSortRole(Qt::UserRole + 1);
    floorProxy.sort(0);
    floorProxy.setDynamicSortFilter(true);
    qint64 floorRowsRead = 0;
    QObject::connect(
        &floorProxy, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
            for (int r = first; r <= last; ++r) {
                const QModelIndex index = floorProxy.index(r, 0);
                // Twelve reads a row, as many as a tray row gets. Only UserRole + 1 to + 3 hold
                // data; the others answer with an empty QVariant.
                for (int role = 0; role < boundRoles.size(); ++role)
                    index.data(Qt::UserRole + role);
                ++floorRowsRead;
            }
        });
    qint64 floorStallMs = 0;
    ProgressInfo floorProgress;
    const double floorSeconds = runTurns(
        items,
        [&](qint64 i) {
            const SyncFileItemPtr &item = run.at(i).item;
            floorProgress.setProgressComplete(*item);
            // Successes give no row but still take a turn and a progress update, as they do on the
            // tray's side. With 10000 items 1050 rows remain.
            if (item->_status == SyncFileItem::Success)
                return;
            // The data is set before the row is appended, so the proxy sorts a finished item and
            // rowsInserted finds its values. appendRow() hands the item over to the model, which
            // deletes it.
            auto *row = new QStandardItem(item->_errorString);
            row->setData(QDateTime::currentMSecsSinceEpoch(), Qt::UserRole + 1);
            row->setData(item->_file, Qt::UserRole + 2);
            row->setData(item->_originalFile, Qt::UserRole + 3);
            floorModel.appendRow(row);
        },
        &floorStallMs);

    qint64 rows = 0;
    for (int row = 0; row < users->numUsers(); ++row) {
        users->setCurrentUserId(row);
        rows += users->currentActivityModel()->rowCount();
    }
    // The two times compare only if both sides did the same work: as many rows listed, and as many
    // read through rowsInserted. A mismatch ends the run without a figure.
    if (rows != floorModel.rowCount() || rowsRead != floorRowsRead) {
        fprintf(stderr, "the tray listed %lld rows (read %lld), the floor %d (read %lld)\n", rows, rowsRead,
            floorModel.rowCount(), floorRowsRead);
        return 1;
    }
    TestSupport::printFigure(
        QByteArray("tray rows from ") + QByteArray::number(items) + " run items", seconds, floorSeconds);
    printf("longest event-loop stall   %lld ms   floor %lld ms\n", stallMs, floorStallMs);
    fflush(stdout);
    // The proxies go first, while the activity models they sort are still there, then the folders,
    // and last the accounts the folders were added to.
    proxies.clear();
    FolderMan::instance()->unloadAndDeleteAllFolders();
    AccountManager::instance()->shutdown();
    return 0;
}
