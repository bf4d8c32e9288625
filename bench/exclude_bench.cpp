// Exclusion matching with the shipped default list over a generated tree, next to the cost of
// one lstat per path of the same tree. Paths from the first argument or
// TOLVARY_BENCH_EXCLUDE_PATHS (default 100000).
#include "benchmark.h"
#include "rezod_exclude.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// One generated path, kept in each form the timed loops need: relative for the two pattern
// matchers, absolute for isExcluded, encoded for lstat. All three are worked out while the tree is
// built, so no round pays for joining or encoding strings.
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
    static const char *junk[] = {
        "~$report.docx", ".notes.txt.swp", "movie.mkv.part", ".DS_Store", "draft.txt~"};
    QList<Entry> entries;
    entries.reserve(count);
    // Directories count towards the total too. With the default 100000, each full directory gives
    // 101 entries, so 990 of them make 99990 and the last adds itself and 9 files.
    for (qint64 d = 0; entries.size() < count; ++d) {
        // Two levels keep the parents small: d = 250 becomes d2/s50. The upper level, d2, is made
        // on disk but gets no entry of its own.
        const QString dirRel = QStringLiteral("d%1/s%2").arg(d / 100).arg(d % 100);
        // root must end in a slash, since paths are joined by plain concatenation. An empty list
        // on failure makes main's size check stop the run.
        if (!QDir().mkpath(root + dirRel))
            return {};
        entries.append({dirRel, root + dirRel, QFile::encodeName(root + dirRel), ItemTypeDirectory});
        for (int f = 0; f < 100 && entries.size() < count; ++f) {
            // The remainder is 7 for f = 7, 27, 47, 67 and 87, and f / 20 then runs from 0 to 4. A
            // full directory thus holds each of the five names once, for example movie.mkv.part at
            // 47.
            const QString name =
                f % 20 == 7 ? QString::fromLatin1(junk[(f / 20) % 5]) : QStringLiteral("file-%1.txt").arg(f);
            const QString rel = dirRel + QLatin1Char('/') + name;
            const QByteArray encoded = QFile::encodeName(root + rel);
            // The files stay empty, since lstat needs only that they exist.
            const int fd = ::open(encoded.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0)
                return {};
            ::close(fd);
            entries.append({rel, root + rel, encoded, ItemTypeFile});
        }
    }
    return entries;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 count = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_EXCLUDE_PATHS", 100000);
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
    qint64 excluded = 0;
    // Taken in turns, so the ratio holds even while the machine is busy with other work.
    const QList<double> seconds = TestSupport::bestSecondsInTurns({
        [&] {
            struct stat sb;
            for (const Entry &e : entries)
                sink += lstat(e.encoded.constData(), &sb);
            return true;
        },
        [&] {
            // Reset at the start of each pass, so the count is of one pass however many rounds are
            // run.
            excluded = 0;
            for (const Entry &e : entries)
                excluded += rules.traversalPatternMatch(e.relative, e.type) != REZOD_NOT_EXCLUDED;
            return true;
        },
        [&] {
            for (const Entry &e : entries)
                sink += rules.fullPatternMatch(e.relative, e.type);
            return true;
        },
        [&] {
            for (const Entry &e : entries)
                sink += rules.isExcluded(e.absolute, root, true);
            return true;
        },
    });
    // The indices follow the order of the lambdas above, so a new measurement in between shifts
    // them.
    const double lstatSeconds = seconds[0], traversal = seconds[1], full = seconds[2],
                 isExcluded = seconds[3];
    // A matcher that excludes nothing would do different work from the one meant to be measured,
    // so such figures are not printed.
    if (excluded == 0) {
        std::fprintf(stderr, "nothing was excluded: the list did not load as expected\n");
        return 1;
    }

    TestSupport::printFigure(
        QStringLiteral("exclude traversalPatternMatch %1 paths (floor lstat)").arg(count).toUtf8(), traversal,
        lstatSeconds);
    TestSupport::printFigure(
        QStringLiteral("exclude fullPatternMatch %1 paths (floor lstat)").arg(count).toUtf8(), full,
        lstatSeconds);
    // isExcluded examines each path on disk itself, so it cannot go below one lstat.
    TestSupport::printFigure(QStringLiteral("exclude isExcluded %1 paths (floor lstat)").arg(count).toUtf8(),
        isExcluded, lstatSeconds);
    // Reading sink gives the sums a use, so the optimiser cannot drop them.
    return sink == -1 ? 1 : 0;
}
