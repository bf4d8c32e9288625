// What the account page's folder list costs beyond its listing: a folder of 5,000 sub-folders on
// the test server is expanded in the folder model (sorted rows, exclusions, black-list check states
// and the journal's records of that level), next to the bare listing job of the same folder with
// the same properties in the same run. Also the time the model takes for one change of the schedule queue
// with 50 folders of the account.
// Usage: folderlist_bench [sub-folders]   (or TOLVARY_BENCH_SIZE; default 5000)
#include "benchmark.h"
#include "davnamespaces.h"
#include "fileserver.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "folderstatusmodel.h"
#include "lscoljob.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace HVC;
using namespace TestSupport;

namespace {

constexpr int waitMs = 120000;
constexpr int queueFolders = 50;
constexpr int queueChanges = 200;
// Every this many entries one is an editor backup, which the exclude list leaves out.
constexpr int excludedEvery = 100;
// And every this many is on the black list, so that its row starts unchecked.
constexpr int blackListedEvery = 7;

QString folderName(int i)
{
    const QString name = QStringLiteral("Folder %1").arg(i, 5, 10, QLatin1Char('0'));
    return i % excludedEvery == excludedEvery - 1 ? name + QLatin1Char('~') : name;
}

QByteArray namespaced(const char *ns, const char *name)
{
    return QByteArray(ns) + ':' + name;
}

// The listing as the model asks for it; true once it has delivered its sub-folders.
bool bareListing(const AccountPtr &account, const QString &path, int expected)
{
    auto *job = new LsColJob(account, path);
    job->setProperties({QByteArrayLiteral("resourcetype"), namespaced(hvNamespaceC, "size"),
        namespaced(hvNamespaceC, "permissions"), namespaced(bvNamespaceC, "is-mount-root"),
        namespaced(hvNamespaceC, "fileid"), namespaced(bvNamespaceC, "is-encrypted")});
    int count = -1;
    QEventLoop loop;
    QObject::connect(job, &LsColJob::directoryListingSubfolders, &loop,
        [&](const QStringList &folders) { count = int(folders.size()); });
    QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    return count == expected + 1;
}

// The seconds from asking the model for the folder's sub-folders until every row is in; the
// model is made and taken down outside the figure. -1 on failure.
double modelListing(AccountState *state, int expectedRows)
{
    FolderStatusModel model;
    model.setAccountState(state);
    const QModelIndex root = model.index(0, 0);
    const auto done = [&] {
        const auto *info = model.infoForIndex(root);
        return info && info->_fetched && model.rowCount(root) == expectedRows;
    };
    // The model listed the folder when it was given the account; this round lists it again.
    QEventLoop settle;
    QTimer::singleShot(waitMs, &settle, &QEventLoop::quit);
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &settle, [&] {
        if (done())
            settle.quit();
    });
    if (!done())
        settle.exec();
    if (!done())
        return -1;

    QElapsedTimer timer;
    timer.start();
    model.resetAndFetch(root);
    QEventLoop loop;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done() ? timer.nsecsElapsed() / 1e9 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.info=false;*.debug=false");
    QApplication app(argc, argv);
    const auto folders = sizeArgument(argc, argv, "TOLVARY_BENCH_SIZE", 5000);
    if (folders <= 0) {
        std::fprintf(stderr, "usage: folderlist_bench [sub-folders]\n");
        return 2;
    }

    FolderRegistryFixture registry;
    if (!registry.isValid())
        return 1;
    auto scenario = std::make_unique<FolderScenario>();
    if (!scenario->isValid() || !scenario->waitConnected())
        return 1;
    scenario->server().journal().setRecordBodies(false);
    QStringList blackList;
    int shown = 0;
    for (int i = 0; i < folders; ++i) {
        scenario->tree().mkpath(QStringLiteral("Big/%1").arg(folderName(i)).toUtf8());
        if (i % excludedEvery != excludedEvery - 1)
            ++shown;
        if (i % blackListedEvery == 0)
            blackList << folderName(i) + QLatin1Char('/');
    }
    auto *folder = scenario->addFolder(scenario->definition(QStringLiteral("Big"), QStringLiteral("/Big")));
    if (!folder)
        return 1;
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    // Sync stays off: the figures are the model's, not a run's.
    FolderMan::instance()->setSyncEnabled(false);

    const auto account = scenario->accountState()->account();
    auto *state = scenario->accountState();
    const auto times = bestMeasuredInTurns({
        [&] { return modelListing(state, shown); },
        [&] { return secondsOf([&] { return bareListing(account, QStringLiteral("Big"), int(folders)); }); },
    });
    printFigure(QByteArray("folder list expanding ") + QByteArray::number(folders) + " sub-folders",
        times.value(0, -1), times.value(1, -1));

    // One queue change with 50 folders queued: the model's handler, next to the least any
    // receiver does, the queue's positions taken once and each folder looked up once.
    QList<Folder *> queued{folder};
    for (int i = 1; i < queueFolders; ++i) {
        const QString name = QStringLiteral("Q%1").arg(i);
        scenario->tree().mkpath(name.toUtf8());
        if (auto *added = scenario->addFolder(scenario->definition(name, QLatin1Char('/') + name)))
            queued << added;
    }
    auto *folderMan = FolderMan::instance();
    for (auto *f : queued)
        folderMan->scheduleFolder(f);
    FolderStatusModel queueModel;
    queueModel.setAccountState(state);
    // Only the model under measure hears the signal.
    QObject::disconnect(folderMan, &FolderMan::scheduleQueueChanged, nullptr, nullptr);
    QObject::connect(
        folderMan, SIGNAL(scheduleQueueChanged()), &queueModel, SLOT(slotFolderScheduleQueueChanged()));
    volatile qint64 sink = 0;
    const auto queueTimes = bestMeasuredInTurns({
        [&] {
            return secondsOf([&] {
                for (int i = 0; i < queueChanges; ++i)
                    emit folderMan->scheduleQueueChanged();
                return true;
            }) / queueChanges;
        },
        [&] {
            return secondsOf([&] {
                for (int i = 0; i < queueChanges; ++i) {
                    const auto queue = folderMan->scheduleQueue();
                    QHash<const Folder *, int> positions;
                    for (int p = 0; p < queue.size(); ++p)
                        positions.insert(queue.at(p), p);
                    for (auto *f : folderMan->map())
                        sink = sink + positions.value(f, -1) + (f->isSyncRunning() ? 1 : 0);
                }
                return true;
            }) / queueChanges;
        },
    });
    printFigureMicroseconds(QByteArray("queue change with ") + QByteArray::number(queued.size()) + " folders",
        queueTimes.value(0, -1), queueTimes.value(1, -1));

    const bool failed = times.value(0, -1) < 0 || times.value(1, -1) < 0 || queueTimes.value(0, -1) < 0;
    scenario.reset();
    return failed ? 1 : 0;
}
