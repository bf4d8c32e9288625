// Local deletions through the propagator (job tree, scheduler, local remove jobs, journal and
// completion) next to the same deletions done by a plain loop of unlink plus one journal delete
// and commit each (the floor). Item count from the first argument or TOLVARY_BENCH_PROPAGATION_ITEMS
// (default 10000), empty files in one folder. Info log lines are switched off for both: their cost
// belongs to the logger.
#include "benchmark.h"
#include "halvanepropagator.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncoptions.h"

#include "account.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

using namespace HVC;

namespace {

// Each round builds a fresh folder and journal for each of the two runs, since a run uses up the
// files it deletes. Both runs start their clock only after that setup and return seconds, or -1
// when something failed. main keeps the shortest time of each side over the rounds, and one failed
// run voids the whole result.
constexpr int rounds = 3;

// A folder of empty files, each with the journal record a synchronised run leaves.
struct Folder
{
    QTemporaryDir dir;
    // Declared after dir, so it is destroyed first: the journal is gone before the temporary
    // folder that holds its database is removed.
    std::unique_ptr<SyncJournalDb> journal;
    QStringList names;

    // Returns false at the first failure, leaving the folder partly filled; callers must then give
    // the folder up. names only gets files whose record was stored.
    bool create(qint64 count)
    {
        if (!dir.isValid())
            return false;
        journal = std::make_unique<SyncJournalDb>(dir.path() + QStringLiteral("/.sync_bench.db"));
        for (qint64 i = 0; i < count; ++i) {
            // Padded to six digits: i = 42 gives file-000042.txt. The prefix also lets
            // propagatorRun count leftovers without seeing the database in the same folder.
            const QString name = QStringLiteral("file-%1.txt").arg(i, 6, 10, QLatin1Char('0'));
            const QByteArray path = QFile::encodeName(dir.path() + QLatin1Char('/') + name);
            QFile file(QString::fromLocal8Bit(path));
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.close();
            struct stat st
            {
            };
            // The record takes the modification time and inode from the file on disk, so that
            // journal and file agree.
            if (::lstat(path.constData(), &st) != 0)
                return false;
            SyncJournalFileRecord record;
            record._path = name.toUtf8();
            record._type = ItemTypeFile;
            record._modtime = st.st_mtime;
            record._inode = st.st_ino;
            record._fileSize = 0;
            record._etag = "etag" + QByteArray::number(i);
            record._fileId = QByteArray::number(100000 + i);
            if (!journal->setFileRecord(record))
                return false;
            names.append(name);
        }
        journal->commit(QStringLiteral("bench setup"));
        return true;
    }
};

double propagatorRun(qint64 count)
{
    Folder folder;
    if (!folder.create(count))
        return -1;
    SyncFileItemVector items;
    for (const QString &name : std::as_const(folder.names)) {
        auto item = SyncFileItemPtr::create();
        item->_file = name;
        item->_originalFile = name;
        item->_type = ItemTypeFile;
        item->_instruction = REZOD_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        items.append(item);
    }
    QSet<QString> blockList;
    // folder and blockList are declared earlier and so outlive the propagator, which gets the
    // journal as a raw pointer.
    HalvanePropagator propagator(
        Account::create(), folder.dir.path(), QStringLiteral("/"), folder.journal.get(), blockList);
    propagator.setSyncOptions(SyncOptions());
    int succeeded = 0;
    QObject::connect(&propagator, &HalvanePropagator::itemCompleted, &propagator,
        [&succeeded](const SyncFileItemPtr &item) { succeeded += item->_status == SyncFileItem::Success; });
    QEventLoop loop;
    QObject::connect(&propagator, &HalvanePropagator::finished, &loop, &QEventLoop::quit);

    QElapsedTimer timer;
    timer.start();
    propagator.start(std::move(items));
    loop.exec();
    // Read before the checks below, so listing the folder is not part of the figure.
    const double seconds = timer.nsecsElapsed() / 1e9;
    // A run counts only if every item reported success and no file is left: 9999 successes out of
    // 10000 give -1, not a slightly better time.
    if (succeeded != count
        || QDir(folder.dir.path()).entryList({QStringLiteral("file-*")}, QDir::Files).size() != 0)
        return -1;
    return seconds;
}

double floorRun(qint64 count)
{
    Folder folder;
    if (!folder.create(count))
        return -1;
    QElapsedTimer timer;
    timer.start();
    for (const QString &name : std::as_const(folder.names)) {
        if (::unlink(QFile::encodeName(folder.dir.path() + QLatin1Char('/') + name).constData()) != 0)
            return -1;
        folder.journal->deleteFileRecord(name);
        // Committing inside the loop makes the floor pay for one commit per deletion; a single
        // commit after the loop would measure something else.
        folder.journal->commit(QStringLiteral("floor"));
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    const qint64 count = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_PROPAGATION_ITEMS", 10000);
    if (count <= 0) {
        std::fprintf(stderr, "propagation_bench: the item count must be a positive number\n");
        return 2;
    }

    // In turns, so that a busy spell of the machine weighs on both alike.
    double figure = std::numeric_limits<double>::max();
    // Starting from the largest double lets the first valid round replace it through std::min.
    double floor = std::numeric_limits<double>::max();
    for (int i = 0; i < rounds; ++i) {
        const double f = floorRun(count);
        const double p = propagatorRun(count);
        if (f < 0 || p < 0) {
            // Earlier good rounds are dropped as well, and the negative values lead to exit code 1
            // below.
            figure = floor = -1;
            break;
        }
        floor = std::min(floor, f);
        figure = std::min(figure, p);
    }

    const QByteArray label = "propagation " + QByteArray::number(count) + " local deletions";
    TestSupport::printFigure(label, figure, floor);
    // Guards the divisions. With 10000 items, 0.5 s against a floor of 0.2 s prints 20000 and
    // 50000 items per second and a ratio of 2.50.
    if (figure > 0 && floor > 0) {
        std::printf("%s items per second   %.0f   floor %.0f   ratio %.2f\n", label.constData(),
            count / figure, count / floor, figure / floor);
    }
    return figure > 0 && floor > 0 ? 0 : 1;
}
