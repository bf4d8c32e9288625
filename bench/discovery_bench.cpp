// What discovery costs beyond reading its sources. Two runs over a tree of files in folders of a
// hundred on the in-process test server:
// - a first run (nothing local, empty journal): every folder is listed on the server; the floor
//   is the same depth-1 listings with the same properties, six at a time, as discovery's budget;
// - a run with nothing changed (both sides and the journal agree): the root is listed, every
//   local folder read; the floor is one root listing, reading the local tree and every journal row.
// Usage: discovery_bench [files]   (or TOLVARY_BENCH_DISCOVERY_FILES; default 10000)
#include "benchmark.h"
#include "discoveryscenario.h"
#include "lscoljob.h"
#include "syncjournaldb.h"
#include "temporaryconfig.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>

using namespace HVC;
using TestSupport::DiscoveryScenario;

namespace {

QStringList treePaths(qint64 files)
{
    QStringList paths;
    for (qint64 i = 0; i < files; ++i)
        paths << QStringLiteral("d%1/s%2/file-%3.txt").arg(i / 10000).arg((i / 100) % 100).arg(i % 100);
    return paths;
}

// Lists every folder of the server tree as discovery does, at most six at a time.
bool listAllFolders(DiscoveryScenario &scenario)
{
    QStringList folders;
    std::function<void(const TestServer::ServerNode *)> collect = [&](const TestServer::ServerNode *node) {
        if (!node->isDirectory)
            return;
        folders << QString::fromUtf8(node->path());
        for (const auto &[name, child] : node->children)
            collect(child.get());
    };
    collect(scenario.tree().root());

    QEventLoop loop;
    int running = 0;
    int failed = 0;
    qsizetype next = 0;
    std::function<void()> startMore = [&] {
        while (running < 6 && next < folders.size()) {
            auto *job = new LsColJob(scenario.account(), QLatin1Char('/') + folders.at(next));
            job->setProperties(LsColJob::defaultProperties(
                next == 0 ? LsColJob::RootFolder : LsColJob::ChildFolder, scenario.account()));
            ++next;
            ++running;
            QObject::connect(job, &LsColJob::directoryListingIterated, job,
                [](const QString &, const QMap<QString, QString> &properties) {
                    RemoteInfo info;
                    LsColJob::propertyMapToRemoteInfo(properties,
                        RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty, info);
                });
            const auto done = [&](bool ok) {
                --running;
                failed += ok ? 0 : 1;
                if (running == 0 && next == folders.size())
                    loop.quit();
                else
                    startMore();
            };
            QObject::connect(job, &LsColJob::finishedWithoutError, job, [done] { done(true); });
            QObject::connect(job, &LsColJob::finishedWithError, job, [done] { done(false); });
            job->start();
        }
    };
    startMore();
    if (running > 0)
        loop.exec();
    return failed == 0;
}


} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    const qint64 files = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_DISCOVERY_FILES", 10000);
    if (files <= 0) {
        std::fprintf(stderr, "the number of files must be positive\n");
        return 2;
    }
    TestSupport::TemporaryConfig config;
    const QStringList paths = treePaths(files);

    {
        DiscoveryScenario scenario;
        scenario.server().journal().setRecordBodies(false);
        for (const QString &path : paths)
            scenario.writeServer(path.toUtf8(), "content");
        qint64 items = 0;
        const double ours = TestSupport::bestSeconds([&] {
            const auto run = scenario.discover();
            items = run.items.size();
            return run.finished;
        });
        const double floor = TestSupport::bestSeconds([&] { return listAllFolders(scenario); });
        TestSupport::printFigure(
            QStringLiteral("first discovery %1 items (floor the same listings)").arg(items).toUtf8(), ours,
            floor);
    }

    {
        DiscoveryScenario scenario;
        scenario.server().journal().setRecordBodies(false);
        if (!scenario.baseline(paths)) {
            std::fprintf(stderr, "cannot set the tree up\n");
            return 1;
        }
        qint64 items = 0;
        const double ours = TestSupport::bestSeconds([&] {
            const auto run = scenario.discover();
            items = run.items.size();
            return run.finished && run.rows().isEmpty();
        });
        const double floor = TestSupport::bestSeconds([&] {
            auto *job = new LsColJob(scenario.account(), QStringLiteral("/"));
            job->setProperties(LsColJob::defaultProperties(LsColJob::RootFolder, scenario.account()));
            QEventLoop loop;
            bool ok = false;
            QObject::connect(job, &LsColJob::finishedWithoutError, &loop, [&] {
                ok = true;
                loop.quit();
            });
            QObject::connect(job, &LsColJob::finishedWithError, &loop, [&] { loop.quit(); });
            job->start();
            loop.exec();
            qint64 entries = 0;
            qint64 rows = 0;
            return ok && TestSupport::readLocalTree(scenario.localRoot(), &entries)
                && scenario.journal().getFilesBelowPath(
                    QByteArray(), [&rows](const SyncJournalFileRecord &) { ++rows; });
        });
        TestSupport::printFigure(
            QStringLiteral("unchanged discovery %1 items (floor root listing, local tree, journal rows)")
                .arg(items)
                .toUtf8(),
            ours, floor);
    }
    return 0;
}
