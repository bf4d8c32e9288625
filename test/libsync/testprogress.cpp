// Progress reporting: the item texts and status classes, the run's file and byte counters, the
// smoothed rates and time-left estimates, and the dispatcher.
#include "progressdispatcher.h"

#include <QSignalSpy>
#include <QTest>

using namespace HVC;

namespace {

// The defaults describe the plain case, a downloaded file of no size. Tests that count bytes must
// pass a size, since a size of 0 adds nothing to the byte totals.
SyncFileItem makeItem(const QString &file, SyncInstructions instruction, qint64 size = 0,
    ItemType type = ItemTypeFile, SyncFileItem::Direction direction = SyncFileItem::Down)
{
    SyncFileItem item;
    item._file = file;
    item._instruction = instruction;
    item._size = size;
    item._type = type;
    item._direction = direction;
    return item;
}

// One estimate tick, without waiting a second for the timer.
void tick(ProgressInfo &info)
{
    // Calling by name reaches the slot whatever its access level, and yields false if it is
    // renamed. The direct connection runs it before tick() returns, so the caller can compare the
    // new values at once. Each call counts as one second of progress.
    QVERIFY(QMetaObject::invokeMethod(&info, "updateEstimates", Qt::DirectConnection));
}

} // namespace

// Most tests drive a local ProgressInfo in the order a run does: announce the items with
// adjustTotalsForFile(), report them with setProgressItem() or setProgressComplete(), then call
// tick() for the rates. Only estimateTimerTicks() waits for the real timer.
class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void texts_data()
    {
        // The enums travel as int columns, and texts() casts them back.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("result");
        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        const int file = ItemTypeFile;
        // An instruction with nothing to show has a null action string, not just an empty one;
        // texts() checks that separately.
        QTest::newRow("none") << int(REZOD_INSTRUCTION_NONE) << down << file << QString() << "Unknown";
        QTest::newRow("eval") << int(REZOD_INSTRUCTION_EVAL) << down << file << QString() << "Unknown";
        QTest::newRow("remove") << int(REZOD_INSTRUCTION_REMOVE) << down << file << "Deleting"
                                << "Deleted";
        QTest::newRow("rename") << int(REZOD_INSTRUCTION_RENAME) << up << file << "Moving"
                                << "Moved to b/c";
        // Moves read the same in both directions: the row above goes up and this one down. The
        // "b/c" in the result is the rename target that texts() sets on every item.
        QTest::newRow("eval rename") << int(REZOD_INSTRUCTION_EVAL_RENAME) << down << file << "Moving"
                                     << "Moved to b/c";
        QTest::newRow("new download") << int(REZOD_INSTRUCTION_NEW) << down << file << "Downloading"
                                      << "Downloaded";
        QTest::newRow("sync upload") << int(REZOD_INSTRUCTION_SYNC) << up << file << "Uploading"
                                     << "Uploaded";
        // The virtual file type changes the text for downloads only. Going up it is a plain
        // "Uploaded", while the same instruction and type going down give "Virtual file created".
        QTest::newRow("upload of a virtual file")
            << int(REZOD_INSTRUCTION_NEW) << up << int(ItemTypeVirtualFile) << "Uploading"
            << "Uploaded";
        // Only the result tells a dehydration apart; while it runs, the action is the same
        // "Downloading" as for other items going down.
        QTest::newRow("dehydration") << int(REZOD_INSTRUCTION_SYNC) << down
                                     << int(ItemTypeVirtualFileDehydration) << "Downloading"
                                     << "Replaced by virtual file";
        QTest::newRow("new virtual file")
            << int(REZOD_INSTRUCTION_NEW) << down << int(ItemTypeVirtualFile) << "Downloading"
            << "Virtual file created";
        QTest::newRow("type change") << int(REZOD_INSTRUCTION_TYPE_CHANGE) << down << file << "Downloading"
                                     << "Downloaded";
        QTest::newRow("conflict")
            << int(REZOD_INSTRUCTION_CONFLICT) << down << file << "Downloading"
            << "Server version downloaded, copied changed local file into conflict file";
        // The direction changes the action but not the result: the literals of the two case clash
        // rows are split at different places and join to the same sentence.
        QTest::newRow("case clash up")
            << int(REZOD_INSTRUCTION_CASE_CLASH_CONFLICT) << up << file << "Uploading"
            << "Server version downloaded, copied changed local file into case conflict "
               "conflict file";
        QTest::newRow("case clash down")
            << int(REZOD_INSTRUCTION_CASE_CLASH_CONFLICT) << down << file << "Downloading"
            << "Server version downloaded, copied changed local file into case "
               "conflict conflict file";
        QTest::newRow("ignore") << int(REZOD_INSTRUCTION_IGNORE) << down << file << "Ignoring"
                                << "Ignored";
        QTest::newRow("stat error") << int(REZOD_INSTRUCTION_STAT_ERROR) << down << file << "Error"
                                    << "Filesystem access error";
        QTest::newRow("error") << int(REZOD_INSTRUCTION_ERROR) << down << file << "Error"
                               << "Error";
        QTest::newRow("metadata") << int(REZOD_INSTRUCTION_UPDATE_METADATA) << down << file
                                  << "Updating local metadata"
                                  << "Updated local metadata";
        QTest::newRow("vfs metadata") << int(REZOD_INSTRUCTION_UPDATE_VFS_METADATA) << down << file
                                      << "Updating local virtual files metadata"
                                      << "Updated local virtual files metadata";
        QTest::newRow("encryption metadata") << int(REZOD_INSTRUCTION_UPDATE_ENCRYPTION_METADATA) << down
                                             << file << "Updating end-to-end encryption metadata"
                                             << "Updated end-to-end encryption metadata";
    }
    void texts()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(int, type);
        QFETCH(QString, action);
        QFETCH(QString, result);
        SyncFileItem item = makeItem(QStringLiteral("a"), SyncInstructions(instruction), 0, ItemType(type),
            SyncFileItem::Direction(direction));
        item._renameTarget = QStringLiteral("b/c");
        QCOMPARE(Progress::asActionString(item), action);
        // QString compares a null and an empty string as equal, so the comparison above would
        // accept either. This one keeps the difference.
        QCOMPARE(Progress::asActionString(item).isNull(), action.isNull());
        QCOMPARE(Progress::asResultString(item), result);
    }

    void statusKinds()
    {
        // Runs over the whole range of values, so a status added between the two ends is tested
        // too and counts as a warning until the code says otherwise. FileIgnored is both a warning
        // and ignored.
        for (int status = SyncFileItem::NoStatus; status <= SyncFileItem::Success; ++status) {
            const auto s = SyncFileItem::Status(status);
            QCOMPARE(Progress::isWarningKind(s), s != SyncFileItem::NoStatus && s != SyncFileItem::Success);
            QCOMPARE(Progress::isIgnoredKind(s), s == SyncFileItem::FileIgnored);
        }
    }

    void totals_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("new file") << int(REZOD_INSTRUCTION_NEW) << int(ItemTypeFile) << qint64(1)
                                  << qint64(100);
        QTest::newRow("conflict") << int(REZOD_INSTRUCTION_CONFLICT) << int(ItemTypeFile) << qint64(1)
                                  << qint64(100);
        QTest::newRow("type change") << int(REZOD_INSTRUCTION_TYPE_CHANGE) << int(ItemTypeFile) << qint64(1)
                                     << qint64(100);
        // Every row's item has a size of 100. A byte total of 0 therefore means that the
        // instruction or the type kept the size out, not that there was none.
        QTest::newRow("removal moves no bytes")
            << int(REZOD_INSTRUCTION_REMOVE) << int(ItemTypeFile) << qint64(1) << qint64(0);
        QTest::newRow("new folder") << int(REZOD_INSTRUCTION_NEW) << int(ItemTypeDirectory) << qint64(1)
                                    << qint64(0);
        QTest::newRow("new virtual file")
            << int(REZOD_INSTRUCTION_NEW) << int(ItemTypeVirtualFile) << qint64(1) << qint64(0);
        QTest::newRow("dehydration") << int(REZOD_INSTRUCTION_SYNC) << int(ItemTypeVirtualFileDehydration)
                                     << qint64(1) << qint64(0);
        // These last three kinds are left out of the file count as well, so a run made up of them
        // has totals of zero.
        QTest::newRow("metadata counts nowhere")
            << int(REZOD_INSTRUCTION_UPDATE_METADATA) << int(ItemTypeFile) << qint64(0) << qint64(0);
        QTest::newRow("ignore counts nowhere")
            << int(REZOD_INSTRUCTION_IGNORE) << int(ItemTypeFile) << qint64(0) << qint64(0);
        QTest::newRow("error counts nowhere")
            << int(REZOD_INSTRUCTION_ERROR) << int(ItemTypeFile) << qint64(0) << qint64(0);
    }
    void totals()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(qint64, files);
        QFETCH(qint64, bytes);
        ProgressInfo info;
        const SyncFileItem item =
            makeItem(QStringLiteral("x"), SyncInstructions(instruction), 100, ItemType(type));
        info.adjustTotalsForFile(item);
        QCOMPARE(info.totalFiles(), files);
        QCOMPARE(info.totalSize(), bytes);

        info.setProgressItem(item, 40);
        // With 40 of 100 bytes reported, a new file stands at 40. An item whose size does not
        // count stays at 0, although the same 40 was reported for it.
        QCOMPARE(info.completedSize(), qMin(bytes, qint64(40)));
        // The item in progress already counts as the current file, so a counted item gives 1
        // before it is complete. After completion the value is still 1 and does not move past the
        // total.
        QCOMPARE(info.currentFile(), files);
        info.setProgressComplete(item);
        QCOMPARE(info.completedFiles(), files);
        QCOMPARE(info.completedSize(), bytes);
        QCOMPARE(info.currentFile(), files);
    }

    void transferCounting()
    {
        ProgressInfo info;
        const SyncFileItem a = makeItem(QStringLiteral("a"), REZOD_INSTRUCTION_NEW, 1000);
        SyncFileItem folder = makeItem(QStringLiteral("d"), REZOD_INSTRUCTION_REMOVE, 0, ItemTypeDirectory);
        // A folder removal counts as many files as it affects: 3 here and 1 for the new file make
        // the total of 4 below.
        folder._affectedItems = 3;
        info.adjustTotalsForFile(a);
        info.adjustTotalsForFile(folder);
        QCOMPARE(info.totalFiles(), 4);
        QCOMPARE(info.totalSize(), 1000);

        // A transfer that reports more than the item's size counts its size.
        info.setProgressItem(a, 5000);
        QCOMPARE(info.completedSize(), 1000);
        // Reaching the full size is not completion: the last completed item stays unset until
        // setProgressComplete() is called.
        QCOMPARE(info._lastCompletedItem._file, QString());
        // A later, lower report replaces the earlier one, so the sum falls from 1000 to 300
        // instead of adding up.
        info.setProgressItem(a, 300);
        QCOMPARE(info.completedSize(), 300);
        QCOMPARE(info.currentFile(), 1);

        // The folder was never reported as in progress. Completing it directly adds its 3 files,
        // and the transfer of a goes on beside it.
        info.setProgressComplete(folder);
        QCOMPARE(info.completedFiles(), 3);
        QCOMPARE(info._lastCompletedItem._file, QStringLiteral("d"));
        info.setProgressComplete(a);
        QCOMPARE(info.completedFiles(), 4);
        QCOMPARE(info.completedSize(), 1000);
        // Completed items must leave the map of current items, or their bytes would be held twice.
        QVERIFY(info._currentItems.isEmpty());
        // A repeated completion never goes past the totals.
        info.setProgressComplete(a);
        QCOMPARE(info.completedFiles(), 4);
        QCOMPARE(info.completedSize(), 1000);
    }

    void estimates()
    {
        ProgressInfo info;
        const SyncFileItem a = makeItem(QStringLiteral("a"), REZOD_INSTRUCTION_NEW, 1000);
        info.adjustTotalsForFile(a);
        info.setProgressItem(a, 400);
        // Before the first tick nothing is known.
        QCOMPARE(info.totalProgress().estimatedBandwidth, 0);
        QCOMPARE(info.totalProgress().estimatedEta, 0u);

        // The first tick takes the raw step: 400 bytes a second, 600 left, 1.5 s rounds to 2 s.
        tick(info);
        QCOMPARE(info.totalProgress().estimatedBandwidth, 400);
        QCOMPARE(info.totalProgress().estimatedEta, 2000u);
        QCOMPARE(info.fileProgress(a).estimatedBandwidth, 400);
        QCOMPARE(info.fileProgress(a).estimatedEta, 2000u);
        // Asking for an item that never reported progress gives an estimate of zero.
        QCOMPARE(
            info.fileProgress(makeItem(QStringLiteral("other"), REZOD_INSTRUCTION_NEW, 5)).estimatedEta, 0u);

        // The second tick weighs the old rate by 0.27: 108 bytes a second, 600 / 108 rounds to 6 s.
        tick(info);
        QCOMPARE(info.totalProgress().estimatedBandwidth, 108);
        QCOMPARE(info.totalProgress().estimatedEta, 6000u);

        // One file at 10 per second and 600 bytes at 2,000,000 per second.
        QCOMPARE(info.optimisticEta(), 100u);
        // An estimate of 6000 ms against an optimistic 100 ms, 60 times as long, still counts as
        // trustworthy.
        QVERIFY(info.trustEta());
    }

    void estimatesByFileCount()
    {
        ProgressInfo info;
        const SyncFileItem a = makeItem(QStringLiteral("a"), REZOD_INSTRUCTION_NEW, 0, ItemTypeDirectory);
        const SyncFileItem b = makeItem(QStringLiteral("b"), REZOD_INSTRUCTION_NEW, 0, ItemTypeDirectory);
        info.adjustTotalsForFile(a);
        info.adjustTotalsForFile(b);
        info.setProgressComplete(a);
        tick(info);
        QCOMPARE(info.totalSize(), 0);
        // With no bytes in the run the rate is in files per second: one of two folders done in the
        // first tick gives 1, and the one left takes 1000 ms.
        QCOMPARE(info.totalProgress().estimatedBandwidth, 1);
        QCOMPARE(info.totalProgress().estimatedEta, 1000u);
    }

    // Small files at their best rate and bytes crawling: the time left is the optimistic one,
    // not the hours the byte rate alone would give.
    void optimisticWhenSmallFilesRush()
    {
        ProgressInfo info;
        QList<SyncFileItem> small;
        for (int i = 0; i < 100; ++i) {
            small.append(makeItem(QStringLiteral("s%1").arg(i), REZOD_INSTRUCTION_NEW, 100));
            info.adjustTotalsForFile(small.last());
        }
        // This file is announced but never started. It puts 100,000,000 bytes into the remaining
        // work and leaves the byte rate to the small files.
        info.adjustTotalsForFile(makeItem(QStringLiteral("big"), REZOD_INSTRUCTION_NEW, 100000000));
        // Ten files in one tick match the starting maximum of 10 files per second, which is what
        // makes the file rate "best". They bring only 10 x 100 = 1000 bytes, far below the
        // 2,000,000 of the byte maximum.
        for (int i = 0; i < 10; ++i)
            info.setProgressComplete(small[i]);
        tick(info);

        // The time at the byte rate alone: 100,000,000 bytes and 90 small files of 100 leave
        // 100,009,000 bytes, which at 1000 per second is 100,009 s, over 27 hours. The optimistic
        // time is about 59 s: 91 files at 10 per second and the bytes at 2,000,000 per second.
        const quint64 byteEta = quint64(qRound64((100000000.0 + 9000) / 1000)) * 1000;
        QCOMPARE(info.totalProgress().estimatedBandwidth, 1000);
        QCOMPARE(info.totalProgress().estimatedEta, info.optimisticEta());
        QVERIFY(info.totalProgress().estimatedEta < byteEta / 100);
        QVERIFY(info.trustEta());
    }

    void resetAfterAFastRun()
    {
        ProgressInfo info;
        // 50 files of 100,000 bytes finish before the first tick, so it sees 50 files and
        // 5,000,000 bytes in one second. Both lie above the starting maximums of 10 and 2,000,000
        // and must raise them.
        for (int i = 0; i < 50; ++i) {
            const SyncFileItem item = makeItem(QStringLiteral("f%1").arg(i), REZOD_INSTRUCTION_NEW, 100000);
            info.adjustTotalsForFile(item);
            info.setProgressComplete(item);
        }
        info._status = ProgressInfo::Propagation;
        info._currentDiscoveredLocalFolder = QStringLiteral("x");
        info.startEstimateUpdates();
        QVERIFY(info.isUpdatingEstimates());
        // The started timer adds no tick of its own, because this test never returns to the event
        // loop.
        tick(info);
        QCOMPARE(info._maxFilesPerSecond, 50.0);
        QCOMPARE(info._maxBytesPerSecond, 5000000.0);

        info.reset();
        QCOMPARE(info.status(), ProgressInfo::Starting);
        QVERIFY(!info.isUpdatingEstimates());
        // The raised maximums must fall back as well; otherwise the next run's optimistic time
        // would be based on the speed of this one.
        QCOMPARE(info._maxFilesPerSecond, 10.0);
        QCOMPARE(info._maxBytesPerSecond, 2000000.0);
        QCOMPARE(info.totalFiles(), 0);
        QCOMPARE(info.completedSize(), 0);
        QVERIFY(info._currentDiscoveredLocalFolder.isEmpty());
        QVERIFY(info._lastCompletedItem._file.isEmpty());
        QCOMPARE(info.totalProgress().estimatedBandwidth, 0);
    }

    void estimateTimerTicks()
    {
        ProgressInfo info;
        const SyncFileItem a = makeItem(QStringLiteral("a"), REZOD_INSTRUCTION_NEW, 1000);
        info.adjustTotalsForFile(a);
        info.setProgressItem(a, 500);
        info.startEstimateUpdates();
        // Only a positive rate is asked for. Without new bytes each further tick lowers it, from
        // 500 to 135 and so on, so the exact value depends on how many ticks have passed.
        QTRY_VERIFY_WITH_TIMEOUT(info.totalProgress().estimatedBandwidth > 0, 30000);
    }

    void dispatcher()
    {
        ProgressDispatcher *dispatcher = ProgressDispatcher::instance();
        QCOMPARE(ProgressDispatcher::instance(), dispatcher);
        ProgressInfo info;
        QStringList folders;
        const ProgressInfo *received = nullptr;
        // The progress is a QObject and travels by reference only: a direct connection.
        const auto connection = connect(dispatcher, &ProgressDispatcher::progressInfo, this,
            [&](const QString &folder, const ProgressInfo &progress) {
                folders.append(folder);
                received = &progress;
            });

        // Progress without a folder name is dropped: the handler does not run.
        dispatcher->setProgressInfo(QString(), info);
        QVERIFY(folders.isEmpty());
        dispatcher->setProgressInfo(QStringLiteral("Docs"), info);
        QCOMPARE(folders, QStringList{QStringLiteral("Docs")});
        QCOMPARE(received, &info);
        // The dispatcher outlives this test and the handler refers to local variables, so the
        // connection has to end here.
        disconnect(connection);

        QSignalSpy completed(dispatcher, &ProgressDispatcher::itemCompleted);
        const auto item = SyncFileItemPtr::create(makeItem(QStringLiteral("a"), REZOD_INSTRUCTION_NEW));
        const auto emitCompleted = [&] {
            emit dispatcher->itemCompleted(QStringLiteral("Docs"), item, ErrorCategory::NetworkError);
        };
        // QSignalSpy::wait() returns true only for a signal that arrives while it waits. Queuing
        // the emission makes it run inside the event loop of wait(), when item is still alive.
        QMetaObject::invokeMethod(dispatcher, emitCompleted, Qt::QueuedConnection);
        QVERIFY(completed.wait(30000));
        // Equal shared pointers mean the very same item, so the spy's arguments carry it without a
        // copy. Reading both values back also needs the pointer and the category to be known as
        // meta types.
        QCOMPARE(completed.at(0).at(1).value<SyncFileItemPtr>(), item);
        QCOMPARE(completed.at(0).at(2).value<ErrorCategory>(), ErrorCategory::NetworkError);
    }
};

// No GUI is needed, but the application object is: the estimate timer and the queued emission
// depend on its event loop.
QTEST_GUILESS_MAIN(TestProgress)
#include "testprogress.moc"
