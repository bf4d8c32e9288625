// What the selective-sync tree costs beyond its listings: a folder of 5,000 sub-folders on the
// test server is shown (its first level, then one sub-folder opened), next to the bare listing
// jobs of the same two folders in the same run.
// Usage: selectivesync_bench [sub-folders]   (or TOLVARY_BENCH_SIZE; default 5000)
#include "benchmark.h"
#include "davnamespaces.h"
#include "fileserver.h"
#include "lscoljob.h"
#include "selectivesyncwidget.h"
#include "serveraccount.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

using namespace HVC;
using namespace TestSupport;

namespace {

constexpr int waitMs = 120000;
constexpr int openedChildren = 50;

QString folderName(int i)
{
    return QStringLiteral("Folder %1").arg(i, 5, 10, QLatin1Char('0'));
}

// One listing as the tree asks for it; true once it has delivered its sub-folders.
bool bareListing(const AccountPtr &account, const QString &path, int expected)
{
    auto *job = new LsColJob(account, path);
    job->setProperties({QByteArrayLiteral("resourcetype"), QByteArray(hvNamespaceC) + ":size",
        QByteArray(bvNamespaceC) + ":is-encrypted"});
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

// Runs the event loop until the tree's rows satisfy the condition; no polling delay, so that the
// figure is the tree's own.
bool waitForRows(QTreeWidget *tree, const std::function<bool()> &done)
{
    if (done())
        return true;
    QEventLoop loop;
    QObject::connect(tree->model(), &QAbstractItemModel::rowsInserted, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The seconds from asking the tree for the folder until its first level and one opened
// sub-folder are in; the widget is made and taken down outside the figure. -1 on failure.
double treeListing(const AccountPtr &account, int folders)
{
    SelectiveSyncWidget widget(account);
    auto *tree = widget.folderTree();
    QElapsedTimer timer;
    timer.start();
    widget.setFolderInfo(QStringLiteral("Big"), QStringLiteral("Big"));
    if (!waitForRows(
            tree, [&] { return tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == folders; }))
        return -1;
    auto *opened = tree->topLevelItem(0)->child(0);
    opened->setExpanded(true);
    if (!waitForRows(tree, [&] { return opened->childCount() == openedChildren; }))
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto folders = sizeArgument(argc, argv, "TOLVARY_BENCH_SIZE", 5000);
    if (folders <= 0) {
        std::fprintf(stderr, "usage: selectivesync_bench [sub-folders]\n");
        return 2;
    }

    ServerAccount fixture;
    if (!fixture.isValid())
        return 1;
    fixture.server().journal().setRecordBodies(false);
    auto &tree = fixture.server().tree(QStringLiteral("alice"));
    for (int i = 0; i < folders; ++i)
        tree.mkpath(QStringLiteral("Big/%1").arg(folderName(i)).toUtf8());
    for (int i = 0; i < openedChildren; ++i)
        tree.mkpath(QStringLiteral("Big/%1/%2").arg(folderName(0), folderName(i)).toUtf8());

    const auto account = fixture.account();
    const auto times = bestMeasuredInTurns({
        [&] { return treeListing(account, int(folders)); },
        [&] {
            return secondsOf([&] {
                return bareListing(account, QStringLiteral("Big"), int(folders))
                    && bareListing(account, QStringLiteral("Big/") + folderName(0), openedChildren);
            });
        },
    });
    printFigure(
        QByteArray("selective-sync tree of ") + QByteArray::number(folders) + " sub-folders, one opened",
        times.value(0, -1), times.value(1, -1));
    return times.value(0, -1) < 0 || times.value(1, -1) < 0 ? 1 : 0;
}
