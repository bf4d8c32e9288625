// The sync result: how completed items add up to counters, first items, errors and flags, and
// the state with its time and text.
#include "syncresult.h"

#include <QSignalSpy>
#include <QTest>

using namespace HVC;

namespace {

// Which counter an item lands in; "" for none.
QString counterOf(const SyncResult &result)
{
    // The names join in the fixed order of these checks, so an expected value must follow it: a
    // locked new item reads "new, locked", not the reverse. A counter shows up as soon as it is
    // nonzero, so 1 and 2 look the same here; firstItemsStay checks the number itself.
    QStringList counters;
    if (result.numNewItems())
        counters << "new";
    if (result.numRemovedItems())
        counters << "removed";
    if (result.numUpdatedItems())
        counters << "updated";
    if (result.numRenamedItems())
        counters << "renamed";
    if (result.numNewConflictItems())
        counters << "new conflict";
    if (result.numOldConflictItems())
        counters << "old conflict";
    if (result.numErrorItems())
        counters << "error";
    if (result.numLockedItems())
        counters << "locked";
    return counters.join(", ");
}

// The path is the same for all items built here, and errors() relies on it when it expects the
// text to start with "dir/file: ". Leaving out errorString gives an item without an error text.
SyncFileItemPtr makeItem(SyncFileItem::Status status, SyncFileItem::Direction direction,
    SyncInstructions instruction, ItemType type = ItemTypeFile, const QString &errorString = QString())
{
    // A new object per call: two items built from the same arguments are still different pointers,
    // which is how firstItemsStay tells them apart.
    auto item = SyncFileItemPtr::create();
    item->_file = QStringLiteral("dir/file");
    item->_status = status;
    item->_direction = direction;
    item->_instruction = instruction;
    item->_type = type;
    item->_errorString = errorString;
    return item;
}

} // namespace

// Every test builds its own SyncResult, so the tests share no state and can run alone or in
// another order.
class TestSyncResult : public QObject
{
    Q_OBJECT

private slots:
    void processCompletedItem_data()
    {
        // The enums travel as int, and the test casts them back. Values are streamed in the order
        // of these columns and their types must match, which is why the rows wrap enumerators in
        // int(); plain literals are converted for the QString columns.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QString>("counters");
        QTest::addColumn<bool>("notSynced");
        QTest::addColumn<bool>("structureChanged");

        const int ok = SyncFileItem::Success;
        const int down = SyncFileItem::Down;
        const int up = SyncFileItem::Up;
        const int none = SyncFileItem::None;
        const int file = ItemTypeFile;
        const int dir = ItemTypeDirectory;
        QTest::newRow("new download") << ok << down << int(REZOD_INSTRUCTION_NEW) << file << ""
                                      << "new" << false << false;
        QTest::newRow("type change counts as new")
            << ok << down << int(REZOD_INSTRUCTION_TYPE_CHANGE) << file << ""
            << "new" << false << false;
        QTest::newRow("local removal") << ok << down << int(REZOD_INSTRUCTION_REMOVE) << file << ""
                                       << "removed" << false << false;
        QTest::newRow("update") << ok << down << int(REZOD_INSTRUCTION_SYNC) << file << ""
                                << "updated" << false << false;
        QTest::newRow("local rename") << ok << down << int(REZOD_INSTRUCTION_RENAME) << file << ""
                                      << "renamed" << false << false;
        // Differs from "new download" in its direction alone, so it shows that the same
        // instruction is not counted as new when the file goes up.
        QTest::newRow("upload counts nowhere") << ok << up << int(REZOD_INSTRUCTION_NEW) << file << ""
                                               << "" << false << false;
        // Here the text alone differs from "new download": it keeps a successful item out of the
        // counters, yet does not mark the result as not synced.
        QTest::newRow("download with an error text counts nowhere")
            << ok << down << int(REZOD_INSTRUCTION_NEW) << file << "odd"
            << "" << false << false;
        QTest::newRow("new folder") << ok << down << int(REZOD_INSTRUCTION_NEW) << dir << ""
                                    << "new" << false << true;
        // The structure flag ignores the direction that the "new" counter depends on: the same
        // folder coming down is counted and flagged, going up it is only flagged.
        QTest::newRow("uploaded folder changes the structure")
            << ok << up << int(REZOD_INSTRUCTION_NEW) << dir << ""
            << "" << false << true;
        QTest::newRow("renamed virtual folder")
            << ok << up << int(REZOD_INSTRUCTION_RENAME) << int(ItemTypeVirtualDirectory) << ""
            << "" << false << true;
        // Being a folder is not enough for the structure flag; the instruction matters as well.
        QTest::newRow("folder metadata is no structure change")
            << ok << down << int(REZOD_INSTRUCTION_UPDATE_METADATA) << dir << ""
            << "" << false << false;
        QTest::newRow("normal error")
            << int(SyncFileItem::NormalError) << down << int(REZOD_INSTRUCTION_NEW) << file << "broken"
            << "error" << true << false;
        // Errors are counted for uploads too, unlike new, removed, updated and renamed items.
        QTest::newRow("fatal error") << int(SyncFileItem::FatalError) << up << int(REZOD_INSTRUCTION_SYNC)
                                     << file << "broken"
                                     << "error" << true << false;
        // The error counter stays at 0 despite the text; the not-synced flag is the only trace
        // checked here.
        QTest::newRow("soft error only marks")
            << int(SyncFileItem::SoftError) << down << int(REZOD_INSTRUCTION_NEW) << file << "later"
            << "" << true << false;
        // A locked file that still arrived is both locked and new.
        QTest::newRow("locked new download")
            << int(SyncFileItem::FileLocked) << down << int(REZOD_INSTRUCTION_NEW) << file << ""
            << "new, locked" << true << false;
        QTest::newRow("new conflict")
            << int(SyncFileItem::Conflict) << down << int(REZOD_INSTRUCTION_CONFLICT) << file << ""
            << "new conflict" << true << false;
        // Same status as the row above; with an instruction other than CONFLICT the item moves to
        // the old conflicts. The two name rows below follow the same split: NEW gives an old
        // conflict, CONFLICT a new one.
        QTest::newRow("conflict of another instruction is old")
            << int(SyncFileItem::Conflict) << none << int(REZOD_INSTRUCTION_IGNORE) << file << ""
            << "old conflict" << true << false;
        QTest::newRow("invalid name is old conflict")
            << int(SyncFileItem::FileNameInvalid) << up << int(REZOD_INSTRUCTION_NEW) << file << ""
            << "old conflict" << true << false;
        QTest::newRow("name clash") << int(SyncFileItem::FileNameClash) << down
                                    << int(REZOD_INSTRUCTION_CONFLICT) << file << ""
                                    << "new conflict" << true << false;
        QTest::newRow("successful ignore sets nothing")
            << ok << down << int(REZOD_INSTRUCTION_IGNORE) << file << ""
            << "" << false << false;
        // With the instruction IGNORE the status decides the flag: Success leaves it unset,
        // NoStatus sets it.
        QTest::newRow("unstated ignore is not synced")
            << int(SyncFileItem::NoStatus) << none << int(REZOD_INSTRUCTION_IGNORE) << file << ""
            << "" << true << false;
        QTest::newRow("ignored file")
            << int(SyncFileItem::FileIgnored) << down << int(REZOD_INSTRUCTION_IGNORE) << file << ""
            << "" << true << false;
        // A blacklisted item carries an error text but must not raise the error counter; it only
        // marks the result as not synced.
        QTest::newRow("blacklisted download") << int(SyncFileItem::BlacklistedError) << down
                                              << int(REZOD_INSTRUCTION_NEW) << file << "Retried in 5 minutes"
                                              << "" << true << false;
    }
    void processCompletedItem()
    {
        QFETCH(int, status);
        QFETCH(int, direction);
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(QString, errorString);
        QFETCH(QString, counters);
        QFETCH(bool, notSynced);
        QFETCH(bool, structureChanged);

        // A fresh result for each row, so what is checked below comes from one item.
        SyncResult result;
        const auto item = makeItem(SyncFileItem::Status(status), SyncFileItem::Direction(direction),
            SyncInstructions(instruction), ItemType(type), errorString);
        result.processCompletedItem(item);
        QCOMPARE(counterOf(result), counters);
        QCOMPARE(result.foundFilesNotSynced(), notSynced);
        QCOMPARE(result.folderStructureWasChanged(), structureChanged);

        // Whatever was counted points at this item.
        const SyncFileItemPtr firsts[] = {result.firstItemNew(), result.firstItemDeleted(),
            result.firstItemUpdated(), result.firstItemRenamed(), result.firstNewConflictItem(),
            result.firstItemError(), result.firstItemLocked()};
        // Must keep the order of firsts, since the loop pairs the two arrays by index. Old
        // conflicts are in neither array. For "locked new download" the entries 0 and 6 are 1, so
        // firstItemNew and firstItemLocked must both be the item and the other five null.
        const int counts[] = {result.numNewItems(), result.numRemovedItems(), result.numUpdatedItems(),
            result.numRenamedItems(), result.numNewConflictItems(), result.numErrorItems(),
            result.numLockedItems()};
        for (size_t i = 0; i < std::size(counts); ++i)
            QCOMPARE(firsts[i], counts[i] ? item : SyncFileItemPtr());
    }

    void firstItemsStay()
    {
        SyncResult result;
        // The two items have equal fields, so only pointer identity can show which of them was
        // kept.
        const auto first = makeItem(SyncFileItem::Success, SyncFileItem::Down, REZOD_INSTRUCTION_NEW);
        const auto second = makeItem(SyncFileItem::Success, SyncFileItem::Down, REZOD_INSTRUCTION_NEW);
        result.processCompletedItem(first);
        result.processCompletedItem(second);
        QCOMPARE(result.numNewItems(), 2);
        QCOMPARE(result.firstItemNew(), first);
    }

    void errors()
    {
        SyncResult result;
        // With no errors recorded, asking for the first one must give an empty string.
        QVERIFY(result.errorString().isEmpty());
        auto item = makeItem(SyncFileItem::NormalError, SyncFileItem::Up, REZOD_INSTRUCTION_NEW, ItemTypeFile,
            QStringLiteral("Server refused"));
        result.processCompletedItem(item);
        // Text appended directly is stored as it is, while the item's own text got its path in
        // front. errorString() then gives the first entry, not the latest.
        result.appendErrorString(QStringLiteral("second"));
        QCOMPARE(result.errorStrings(), (QStringList{"dir/file: Server refused", "second"}));
        QCOMPARE(result.errorString(), QStringLiteral("dir/file: Server refused"));
        // Clearing drops the texts only: the error counter still says 1 afterwards.
        result.clearErrors();
        QVERIFY(result.errorStrings().isEmpty());
        QCOMPARE(result.numErrorItems(), 1);
    }

    void statusAndTime()
    {
        SyncResult result;
        QCOMPARE(result.status(), SyncResult::Undefined);
        // The time stays invalid until a status is set.
        QVERIFY(!result.syncTime().isValid());
        result.setStatus(SyncResult::SyncRunning);
        const QDateTime first = result.syncTime();
        QVERIFY(first.isValid());
        QCOMPARE(first.timeSpec(), Qt::UTC);
        // Waits until the clock has moved past the first time. Without this both calls could fall
        // into the same millisecond and the strict comparison below would fail.
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTimeUtc() > first, 5000);
        // The same status again, on purpose: the time must be renewed even when the status does
        // not change.
        result.setStatus(SyncResult::SyncRunning);
        QVERIFY(result.syncTime() > first);
    }

    void statusString_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("undefined") << int(SyncResult::Undefined) << "Undefined";
        QTest::newRow("not yet started") << int(SyncResult::NotYetStarted) << "Not yet started";
        QTest::newRow("prepare") << int(SyncResult::SyncPrepare) << "Preparing to sync";
        QTest::newRow("running") << int(SyncResult::SyncRunning) << "Sync running";
        QTest::newRow("abort") << int(SyncResult::SyncAbortRequested) << "Sync request cancelled";
        QTest::newRow("success") << int(SyncResult::Success) << "Success";
        QTest::newRow("problem") << int(SyncResult::Problem) << "Success, some files were ignored.";
        QTest::newRow("error") << int(SyncResult::Error) << "Error";
        QTest::newRow("setup error") << int(SyncResult::SetupError) << "Setup error";
        QTest::newRow("paused") << int(SyncResult::Paused) << "Sync paused";
        // A number without a text of its own must give an empty string.
        QTest::newRow("out of range") << 10 << "";
    }
    void statusString()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        SyncResult result;
        result.setStatus(SyncResult::Status(status));
        QCOMPARE(result.statusString(), text);
    }

    void reset()
    {
        SyncResult result;
        result.setFolder(QStringLiteral("Photos"));
        result.setStatus(SyncResult::Error);
        // The two items fill different fields: the failed upload sets the error counter, its first
        // item and the not-synced flag, the new folder sets the "new" counter, its first item and
        // the structure flag. Without them the checks after reset() would pass on fields that had
        // never been set.
        result.processCompletedItem(
            makeItem(SyncFileItem::FatalError, SyncFileItem::Up, REZOD_INSTRUCTION_NEW));
        result.processCompletedItem(
            makeItem(SyncFileItem::Success, SyncFileItem::Down, REZOD_INSTRUCTION_NEW, ItemTypeDirectory));
        QCOMPARE(result.folder(), QStringLiteral("Photos"));
        result.reset();
        QVERIFY(result.folder().isEmpty());
        QCOMPARE(result.status(), SyncResult::Undefined);
        QVERIFY(!result.syncTime().isValid());
        QVERIFY(result.errorStrings().isEmpty());
        // An empty string here means that all eight counters are back at zero.
        QCOMPARE(counterOf(result), QString());
        QVERIFY(!result.firstItemNew());
        QVERIFY(!result.firstItemError());
        QVERIFY(!result.foundFilesNotSynced());
        QVERIFY(!result.folderStructureWasChanged());
    }

    void travelsInQueuedSignals()
    {
        SyncResult result;
        result.setFolder(QStringLiteral("Docs"));
        result.setStatus(SyncResult::Problem);
        // Queued connections copy their arguments through Qt's meta-type system, as QVariant does.
        // The round trip shows that the type is usable there and that a copy keeps its folder and
        // status.
        const QVariant value = QVariant::fromValue(result);
        QCOMPARE(value.value<SyncResult>().folder(), QStringLiteral("Docs"));
        QCOMPARE(value.value<SyncResult>().status(), SyncResult::Problem);
    }
};

// Runs with a QCoreApplication, so no display is needed. The class with Q_OBJECT is defined in
// this source file, hence the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestSyncResult)
#include "testsyncresult.moc"
