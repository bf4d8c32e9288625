// Sorting a run's items into propagation order, next to sorting the same paths as plain
// strings. Items from the first argument or TOLVARY_BENCH_SYNC_ITEMS (default 1000000).
#include "benchmark.h"
#include "syncfileitem.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace HVC;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 count = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_SYNC_ITEMS", 1000000);
    if (count <= 0) {
        std::fprintf(stderr, "the number of items must be positive\n");
        return 2;
    }

    // Folders of 100 entries, two levels deep, with names that share prefixes the way real
    // trees do ("a", "a b", "a.txt", "a/b").
    QStringList paths;
    paths.reserve(count);
    for (qint64 i = 0; paths.size() < count; ++i) {
        const QString dir =
            QStringLiteral("Documents/project %1/part-%2").arg(i / 10000).arg((i / 100) % 100);
        paths.append(dir + QStringLiteral("/file %1.txt").arg(i % 100));
    }
    std::mt19937 random(4711);
    std::shuffle(paths.begin(), paths.end(), random);

    SyncFileItemVector items;
    items.reserve(count);
    for (const QString &path : std::as_const(paths)) {
        auto item = SyncFileItemPtr::create();
        item->_file = path;
        items.append(item);
    }

    const auto times = TestSupport::bestSecondsInTurns({
        [&items] {
            SyncFileItemVector copy = items;
            copy.detach();
            std::sort(copy.begin(), copy.end());
            return std::is_sorted(copy.cbegin(), copy.cend());
        },
        [&paths] {
            QStringList copy = paths;
            copy.detach();
            std::sort(copy.begin(), copy.end());
            return std::is_sorted(copy.cbegin(), copy.cend());
        },
    });
    TestSupport::printFigure(
        QByteArray("sort ") + QByteArray::number(count) + " sync items", times[0], times[1]);
    return times[0] < 0 || times[1] < 0 ? 1 : 0;
}
