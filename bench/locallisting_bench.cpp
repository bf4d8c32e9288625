// Reading a generated local tree with the directory reader, next to find(1) printing size,
// time and inode of every entry of the same tree. Entries from the first argument or
// TOLVARY_BENCH_LISTING_ENTRIES (default 100000).
#include "benchmark.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using TestSupport::bestSeconds;

namespace {

// 100 entries per directory at the leaves, directories of up to 100 below the root.
qint64 generateTree(const QString &root, qint64 entries)
{
    // Counts created files only, directories left out; -1 is returned as soon as one step fails.
    qint64 made = 0;
    const qint64 perDir = 100;
    // Directories are numbered through d: d = 250 becomes d2/s50, and the default 100000 entries
    // fill d0/s0 to d9/s99.
    for (qint64 d = 0; made < entries; ++d) {
        const QString dir = root + QStringLiteral("/d%1/s%2").arg(d / 100).arg(d % 100);
        if (!QDir().mkpath(dir))
            return -1;
        const QByteArray base = QFile::encodeName(dir) + "/file-";
        // The second condition stops inside a directory, so 250 entries make two full directories
        // and a third with 50 files.
        for (qint64 f = 0; f < perDir && made < entries; ++f, ++made) {
            const QByteArray path = base + QByteArray::number(f) + ".txt";
            // The files stay empty, because names and inode data are all that find prints here.
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0)
                return -1;
            ::close(fd);
        }
    }
    return made;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 entries = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_LISTING_ENTRIES", 100000);
    if (entries <= 0) {
        std::fprintf(stderr, "the number of entries must be positive\n");
        return 2;
    }

    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    const QString root = tmp.filePath(QStringLiteral("tree"));
    // The -1 of a failure can't equal a positive count, so this one comparison covers errors too.
    if (generateTree(root, entries) != entries) {
        std::fprintf(stderr, "cannot generate the tree\n");
        return 1;
    }

    qint64 seen = 0;
    const double ours = bestSeconds([&] {
        // Reset in each call, so that a count can't carry over from one pass into the next.
        seen = 0;
        return TestSupport::readLocalTree(root, &seen);
    });
    const double floor = bestSeconds([&] {
        QProcess find;
        // Output goes straight to the null device, which keeps the cost of reading a pipe in this
        // process out of the floor.
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%s %T@ %i\n")});
        return find.waitForFinished(-1) && find.exitStatus() == QProcess::NormalExit && find.exitCode() == 0;
    });
    if (ours < 0 || floor <= 0) {
        std::fprintf(stderr, "listing failed\n");
        return 1;
    }
    TestSupport::printFigure(
        QStringLiteral("local listing %1 entries (floor find)").arg(seen).toUtf8(), ours, floor);
    return 0;
}
