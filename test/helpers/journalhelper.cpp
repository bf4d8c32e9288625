// A child process for journal tests that need a second process: it opens a journal and, asked
// to, keeps writing records in committed batches until it is killed.
//   journalhelper open <journal>    open the journal, report the outcome, exit
//   journalhelper write <journal>   write batches of 100 full records forever (record i of batch
//                                   b is fullRecord("batch<b>/file<i>", b * 100 + i)), printing
//                                   "committed <batch>" after each commit and checkpointing the
//                                   write-ahead log after every third
#include "journalrecords.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using namespace HVC;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: journalhelper open|write <journal>\n");
        return 2;
    }

    SyncJournalDb journal(args.at(2));
    if (!journal.open()) {
        std::printf("open failed\n");
        return 1;
    }
    std::printf("opened\n");
    std::fflush(stdout);
    if (args.at(1) == QLatin1String("open"))
        return 0;

    for (int batch = 0;; ++batch) {
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("batch"));
        for (int i = 0; i < 100; ++i) {
            const QByteArray path = QStringLiteral("batch%1/file%2").arg(batch).arg(i).toUtf8();
            if (!journal.setFileRecord(TestSupport::fullRecord(path, batch * 100 + i)))
                return 1;
        }
        journal.commit(QStringLiteral("batch"), false);
        std::printf("committed %d\n", batch);
        std::fflush(stdout);
        if (batch % 3 == 2)
            journal.walCheckpoint();
    }
}
