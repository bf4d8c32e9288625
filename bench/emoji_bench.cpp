// What building the picker's emoji data costs at load time: the category list and the eight
// tables (1,421 rows, each an Emoji in a QVariant), next to decoding the same UTF-8 literals into
// strings in a plain loop, in the same run. The figure is for one build of all nine lists.
// Usage: emoji_bench [builds per round]   (or TOLVARY_BENCH_EMOJI_BUILDS; default 200)
#include "benchmark.h"
#include "emojitables.h"

#include <QCoreApplication>

#include <cstdio>

using namespace HVC;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 builds = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_EMOJI_BUILDS", 200);
    if (builds <= 0) {
        std::fprintf(stderr, "the number of builds must be positive\n");
        return 2;
    }

    qsizetype rows = 0;
    for (const EmojiTables::Table table : EmojiTables::allTables)
        rows += qsizetype(EmojiTables::rows(table).size());
    if (rows != 1421 || EmojiModel::flags.size() != 257) {
        std::fprintf(stderr, "the tables do not hold the rows they should\n");
        return 1;
    }

    qsizetype sink = 0;
    // Taken in turns, so the ratio holds even while the machine is busy with other work.
    const QList<double> seconds = TestSupport::bestSecondsInTurns({
        [&] {
            for (qint64 i = 0; i < builds; ++i) {
                for (const EmojiTables::EmojiRowText &row : EmojiTables::categoryRows()) {
                    sink += QString::fromUtf8(row.unicode.data, row.unicode.size).size();
                    sink += QString::fromUtf8(row.shortname.data, row.shortname.size).size();
                }
                for (const EmojiTables::Table table : EmojiTables::allTables) {
                    for (const EmojiTables::EmojiRowText &row : EmojiTables::rows(table)) {
                        sink += QString::fromUtf8(row.unicode.data, row.unicode.size).size();
                        sink += QString::fromUtf8(row.shortname.data, row.shortname.size).size();
                    }
                }
            }
            return true;
        },
        [&] {
            for (qint64 i = 0; i < builds; ++i) {
                sink += qsizetype(EmojiTables::buildCategories().size());
                for (const EmojiTables::Table table : EmojiTables::allTables)
                    sink += EmojiTables::buildTable(table).size();
            }
            return true;
        },
    });
    if (sink == 0)
        return 1;

    const double perBuild = seconds[1] / double(builds);
    const double floorPerBuild = seconds[0] / double(builds);
    TestSupport::printFigureMicroseconds(
        QByteArrayLiteral("emoji 9 lists 1421 rows (floor UTF-8 decode)"), perBuild, floorPerBuild);
    return 0;
}
