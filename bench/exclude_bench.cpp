// Exclusion matching with the shipped default list over a generated tree, next to the cost of
// one lstat per path of the same tree. Paths from the first argument or
// TOLVARY_BENCH_EXCLUDE_PATHS (default 100000).
#include "rezod_exclude.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
double bestSeconds(const std::function<void()> &run, int rounds = 5)
{
    double best = -1;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        const double s = timer.nsecsElapsed() / 1e9;
        if (best < 0 || s < best)
            best = s;
    }
    return best;
}

struct Entry
{
    QString relative;
    QString absolute;
    QByteArray encoded;
    ItemType type;
};

// Directories of 100 files, one in twenty of them a name the default list excludes.
QList<Entry> generateTree(const QString &root, qint64 count)
{
    static const char *junk[] = { "~$report.docx", ".notes.txt.swp", "movie.mkv.part", ".DS_Store", "draft.txt~" };
    QList<Entry> entries;
    entries.reserve(count);
    for (qint64 d = 0; entries.size() < count; ++d) {
        const QString dirRel = QStringLiteral("d%1/s%2").arg(d / 100).arg(d % 100);
        if (!QDir().mkpath(root + dirRel))
            return {};
        entries.append({ dirRel, root + dirRel, QFile::encodeName(root + dirRel), ItemTypeDirectory });
        for (int f = 0; f < 100 && entries.size() < count; ++f) {
            const QString name = f % 20 == 7 ? QString::fromLatin1(junk[(f / 20) % 5]) : QStringLiteral("file-%1.txt").arg(f);
            const QString rel = dirRel + QLatin1Char('/') + name;
            const QByteArray encoded = QFile::encodeName(root + rel);
            const int fd = ::open(encoded.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0)
                return {};
            ::close(fd);
            entries.append({ rel, root + rel, encoded, ItemTypeFile });
        }
    }
    return entries;
}

void print(const QString &label, double ours, double floor)
{
    std::printf("%-52s %8.3f s   floor %8.3f s   ratio %.2f\n", qPrintable(label), ours, floor, ours / floor);
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 count = 100000;
    if (argc > 1)
        count = QByteArray(argv[1]).toLongLong();
    else if (qEnvironmentVariableIsSet("TOLVARY_BENCH_EXCLUDE_PATHS"))
        count = qEnvironmentVariableIntValue("TOLVARY_BENCH_EXCLUDE_PATHS");
    if (count <= 0) {
        std::fprintf(stderr, "the number of paths must be positive\n");
        return 2;
    }

    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    const QString root = tmp.filePath(QStringLiteral("folder/"));
    const QList<Entry> entries = generateTree(root, count);
    if (entries.size() != count) {
        std::fprintf(stderr, "cannot generate the tree\n");
        return 1;
    }

    ExcludedFiles rules(root);
    rules.addExcludeFilePath(QStringLiteral(TOLVARY_SOURCE_DIR "/sync-exclude.lst"));
    if (!rules.reloadExcludeFiles() || rules.activeExcludePatterns().isEmpty()) {
        std::fprintf(stderr, "cannot load the shipped exclude list\n");
        return 1;
    }

    qint64 sink = 0;
    const double lstatSeconds = bestSeconds([&] {
        struct stat sb;
        for (const Entry &e : entries)
            sink += lstat(e.encoded.constData(), &sb);
    });
    qint64 excluded = 0;
    const double traversal = bestSeconds([&] {
        excluded = 0;
        for (const Entry &e : entries)
            excluded += rules.traversalPatternMatch(e.relative, e.type) != REZOD_NOT_EXCLUDED;
    });
    const double full = bestSeconds([&] {
        for (const Entry &e : entries)
            sink += rules.fullPatternMatch(e.relative, e.type);
    });
    const double isExcluded = bestSeconds([&] {
        for (const Entry &e : entries)
            sink += rules.isExcluded(e.absolute, root, true);
    });
    if (excluded == 0) {
        std::fprintf(stderr, "nothing was excluded: the list did not load as expected\n");
        return 1;
    }

    print(QStringLiteral("exclude traversalPatternMatch %1 paths (floor lstat)").arg(count), traversal, lstatSeconds);
    print(QStringLiteral("exclude fullPatternMatch %1 paths (floor lstat)").arg(count), full, lstatSeconds);
    // isExcluded examines each path on disk itself, so it cannot go below one lstat.
    print(QStringLiteral("exclude isExcluded %1 paths (floor lstat)").arg(count), isExcluded, lstatSeconds);
    return sink == -1 ? 1 : 0;
}
