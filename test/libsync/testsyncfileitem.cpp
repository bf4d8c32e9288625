// The sync item: its defaults, the order items are propagated in, the journal record round trip
// with its type and encryption mappings, and items built from PROPFIND properties.
#include "filesystem.h"
#include "journalrecords.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "temporaryjournal.h"

#include <QDateTime>
#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <random>

#include <sys/stat.h>

using namespace HVC;
using namespace EncryptionStatusEnums;
using SyncFileItemEnums::LockOwnerType;
using SyncFileItemEnums::LockStatus;
using Properties = QMap<QString, QString>;
using TestSupport::compareAllFields;

namespace {

// Only the two path fields are set, so the rest of the item keeps its defaults. In particular
// _originalFile stays empty, which matters wherever items are compared with ==. An empty
// renameTarget means the item is not renamed, and destination() then gives the file itself.
SyncFileItem itemAt(const QString &file, const QString &renameTarget = QString())
{
    SyncFileItem item;
    item._file = file;
    item._renameTarget = renameTarget;
    return item;
}

// The path and the permission algorithm are fixed, so a property test varies only the property
// map. propertiesSize() relies on this exact path when it checks _file and _originalFile.
SyncFileItemPtr fromProperties(const Properties &properties)
{
    return SyncFileItem::fromProperties(QStringLiteral("dir/file"), properties,
        RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty);
}

} // namespace

// A slot whose name ends in _data fills a table, and QTest runs the slot of the same name once per
// row. A streamed value must have exactly the type of its column, so enumerators that go into int
// columns are cast with int(). The class has no fields and no set-up slot: a test builds its own
// items, files and journals, so the tests can run alone or in any order.
class TestSyncFileItem : public QObject
{
    Q_OBJECT

private slots:
    // A quota of -1 stands for "not known" and differs from 0 used bytes. propertiesQuota()
    // expects the same -1 when the server sends only half of the pair. _affectedItems starts at 1,
    // not 0.
    void defaults()
    {
        const SyncFileItem item;
        QCOMPARE(item._type, ItemTypeSkip);
        QCOMPARE(item._direction, SyncFileItem::None);
        QCOMPARE(item._status, SyncFileItem::NoStatus);
        QCOMPARE(item._instruction, REZOD_INSTRUCTION_NONE);
        QCOMPARE(item._affectedItems, 1u);
        QCOMPARE(item._folderQuota.bytesUsed, -1);
        QCOMPARE(item._folderQuota.bytesAvailable, -1);
        QVERIFY(item._remotePerm.isNull());
        QVERIFY(!item.hasErrorStatus());
        QCOMPARE(SyncFileItem::FolderQuota::usedBytesC, "quota-used-bytes");
        QCOMPARE(SyncFileItem::FolderQuota::availableBytesC, "quota-available-bytes");
    }

    // The bit-fields hold every value of their enumerations.
    void bitFieldsKeepEveryValue()
    {
        // A value too wide for its bit-field would come back cut off or with another sign, so the
        // test writes each value and reads it back. The loops step by one and stop at the
        // enumerators named here: one added after ItemTypeVirtualDirectory or Success is not
        // covered until the bound moves.
        SyncFileItem item;
        for (int type = ItemTypeFile; type <= ItemTypeVirtualDirectory; ++type) {
            item._type = ItemType(type);
            QCOMPARE(int(item._type), type);
        }
        for (int status = SyncFileItem::NoStatus; status <= SyncFileItem::Success; ++status) {
            item._status = SyncFileItem::Status(status);
            QCOMPARE(int(item._status), status);
        }
        item._direction = SyncFileItem::Down;
        QCOMPARE(item._direction, SyncFileItem::Down);
    }

    // Either the status or a non-empty error text makes an item count as failed. The text wins
    // even over Success. Conflict and DetailError do not count by themselves, although the latter
    // has "Error" in its name.
    void hasErrorStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("expected");
        QTest::newRow("soft error") << int(SyncFileItem::SoftError) << QString() << true;
        QTest::newRow("normal error") << int(SyncFileItem::NormalError) << QString() << true;
        QTest::newRow("fatal error") << int(SyncFileItem::FatalError) << QString() << true;
        QTest::newRow("success with an error text") << int(SyncFileItem::Success) << "broken" << true;
        QTest::newRow("conflict") << int(SyncFileItem::Conflict) << QString() << false;
        QTest::newRow("detail error") << int(SyncFileItem::DetailError) << QString() << false;
    }
    void hasErrorStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, errorString);
        QFETCH(bool, expected);
        SyncFileItem item;
        item._status = SyncFileItem::Status(status);
        item._errorString = errorString;
        QCOMPARE(item.hasErrorStatus(), expected);
    }

    // A rename target replaces the whole path, not just the last part: "a" with the target "b/c"
    // ends up at "b/c".
    void destination()
    {
        QCOMPARE(itemAt(QStringLiteral("a")).destination(), QStringLiteral("a"));
        QCOMPARE(itemAt(QStringLiteral("a"), QStringLiteral("b/c")).destination(), QStringLiteral("b/c"));
    }

    // A row must list its names in strictly ascending order. The test takes the index of a name as
    // its expected rank, so a name listed twice would fail.
    void ordering_data()
    {
        QTest::addColumn<QStringList>("sorted");
        // Plain code-unit order would put "a b", "a-b" and "a.txt" before "a/b".
        QTest::newRow("folder before its contents, contents before look-alike siblings")
            << QStringList{"a", "a/b", "a/c", "a b", "a-b", "a.txt"};
        // The folder "a" stays together with its whole subtree: "a/b/c" comes before the sibling
        // "a/b0", and "a0" comes only after the last entry under "a/".
        QTest::newRow("nested folders") << QStringList{"a", "a/b", "a/b/c", "a/b0", "a0"};
        QTest::newRow("upper case before lower case") << QStringList{"B", "a"};
        QTest::newRow("plain names") << QStringList{"abc", "abd", "b"};
        // The order goes by code unit and not by the rules of a language: "z" is U+007A, "ä" is
        // U+00E4 and "中" is U+4E2D. A locale-aware comparison would put "ä" near "a".
        QTest::newRow("non-ASCII after ASCII") << QStringList{"z", "ä", "中"};
    }
    void ordering()
    {
        QFETCH(QStringList, sorted);
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            // The pairs are tried in both directions and each name also against itself, where i <
            // j is false. This checks that no name is less than itself and that two names are
            // never both less than each other, which std::sort needs from its comparison.
            for (qsizetype j = 0; j < sorted.size(); ++j) {
                const SyncFileItem a = itemAt(sorted[i]);
                const SyncFileItem b = itemAt(sorted[j]);
                if ((a < b) != (i < j))
                    QFAIL(qPrintable(
                        QStringLiteral("%1 < %2 should be %3").arg(sorted[i], sorted[j]).arg(i < j)));
            }
        }

        // The list starts in reverse, so a sort that changed nothing would fail. It holds shared
        // pointers and std::sort gets no comparator, so the result also shows that operator< on
        // the pointers looks at the items; ordering by address would give an arbitrary sequence.
        QList<SyncFileItemPtr> items;
        for (auto it = sorted.crbegin(); it != sorted.crend(); ++it)
            items.append(SyncFileItemPtr::create(itemAt(*it)));
        std::sort(items.begin(), items.end());
        QStringList result;
        for (const auto &item : items)
            result.append(item->_file);
        QCOMPARE(result, sorted);
    }

    // Against a unit-by-unit model of the order, over names built from the units that matter
    // ("/" and the ones below and above it), long enough to use every comparison width.
    void orderingMatchesTheModel()
    {
        // The model is deliberately plain and slow, so that it can serve as a reference. The first
        // differing unit decides: for "a/b" and "a b" that is index 1, where "/" has rank 0 and
        // the space has rank 33, so "a/b" comes first. The + 1 in the rank keeps 0 free for "/".
        const auto modelLess = [](const QString &a, const QString &b) {
            // "/" ranks below every other unit; a proper prefix comes first.
            const auto rank = [](QChar c) { return c == u'/' ? 0 : int(c.unicode()) + 1; };
            const qsizetype common = qMin(a.size(), b.size());
            for (qsizetype i = 0; i < common; ++i) {
                if (a[i] != b[i])
                    return rank(a[i]) < rank(b[i]);
            }
            // Reached when one name is a prefix of the other or both are equal. Equal names give
            // false, as a strict order requires.
            return a.size() < b.size();
        };
        // Space, "-" and "." lie just below "/" in code-unit order and "0" just above it. These
        // are the units where a plain comparison and the wanted order can disagree.
        const QString units = QStringLiteral(" -./0aA\u00e4\u4e2d");
        // The seed is fixed and the output of std::mt19937 is defined by the standard, so the
        // names are the same in every run and a failure can be repeated. Taking the remainder
        // directly keeps this true, since the standard distributions may differ between libraries.
        std::mt19937 random(17);
        QStringList names;
        const QString prefix = QStringLiteral("Documents/shared prefix/");
        for (int n = 0; n < 400; ++n) {
            // Every second name starts with the same 24 units, so two such names can differ only
            // after that point and a comparison working in blocks has to get past its first ones.
            // With 0 to 19 random units appended, these names are 24 to 43 units long, and those
            // without the prefix may be empty.
            QString name = n % 2 ? prefix : QString();
            const int length = int(random() % 20);
            for (int i = 0; i < length; ++i)
                name.append(units[qsizetype(random() % units.size())]);
            names.append(name);
        }
        // All 400 by 400 pairs are compared, including each name with itself and any duplicates
        // the generator made, for which the model says "not less".
        for (const QString &a : std::as_const(names)) {
            for (const QString &b : std::as_const(names)) {
                if ((itemAt(a) < itemAt(b)) != modelLess(a, b))
                    QFAIL(qPrintable(QStringLiteral("\"%1\" < \"%2\" disagrees with the model").arg(a, b)));
            }
        }
    }

    // The item is called "z" but moves to "a/x", so it must sort between "a" and "b". Sorting by
    // _file would place it after "b" and fail the second check.
    void orderingUsesTheDestination()
    {
        const SyncFileItem renamed = itemAt(QStringLiteral("z"), QStringLiteral("a/x"));
        QVERIFY(itemAt(QStringLiteral("a")) < renamed);
        QVERIFY(renamed < itemAt(QStringLiteral("b")));
        // Same destination: neither comes first.
        const SyncFileItem same = itemAt(QStringLiteral("a/x"));
        QVERIFY(!(renamed < same));
        QVERIFY(!(same < renamed));
    }

    // Equality goes by _originalFile and is case-sensitive: "one" and "two" are equal as long as
    // both carry "x". It is thus a different relation from the order, which uses the destination.
    // Items fresh from itemAt() all have an empty _originalFile, so == cannot tell them apart.
    void equality()
    {
        SyncFileItem a = itemAt(QStringLiteral("one"));
        SyncFileItem b = itemAt(QStringLiteral("two"));
        a._originalFile = QStringLiteral("x");
        b._originalFile = QStringLiteral("x");
        QVERIFY(a == b);
        b._originalFile = QStringLiteral("X");
        QVERIFY(!(a == b));

        // The registered pointer type compares identity, and orders by the items.
        const auto p = SyncFileItemPtr::create(itemAt(QStringLiteral("a")));
        // p and q hold equal items in separate objects, so only a comparison of the pointers
        // themselves tells them apart.
        const auto q = SyncFileItemPtr::create(itemAt(QStringLiteral("a")));
        const QMetaType type = QMetaType::fromType<SyncFileItemPtr>();
        // QMetaType::equals() also returns false for a type without an equality operator. The
        // check of p against itself rules that out, so the false for p and q has a meaning.
        QVERIFY(type.equals(&p, &p));
        QVERIFY(!type.equals(&p, &q));
        const auto later = SyncFileItemPtr::create(itemAt(QStringLiteral("a/b")));
        QCOMPARE(type.compare(&p, &later), QPartialOrdering::Less);
        QCOMPARE(type.compare(&later, &p), QPartialOrdering::Greater);
    }

    void recordRoundTrip()
    {
        // A real file is needed because the conversion back to a record takes the inode from disk.
        // The test asks stat() for the same number so that it knows what to expect.
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("file"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(local).constData(), &st) == 0);

        SyncJournalFileRecord rec = TestSupport::fullRecord();
        // The record keeps its path as UTF-8 bytes and the item as a QString, so a non-ASCII name
        // shows whether both conversions use the same encoding.
        rec._path = QStringLiteral("dir/Ünïcode file.txt").toUtf8();
        const SyncFileItemPtr item = SyncFileItem::fromSyncJournalFileRecord(rec);
        QCOMPARE(item->_file, QStringLiteral("dir/Ünïcode file.txt"));
        // An item made from a record leaves _originalFile empty, whereas one made from server
        // properties has it set to the path; see propertiesSize().
        QVERIFY(item->_originalFile.isEmpty());
        QCOMPARE(item->_type, ItemTypeVirtualFile);
        // The size is beyond 32 bits, so a narrowing step on the way would show. The cast comes
        // before the shift because shifting a plain int by 40 is undefined.
        QCOMPARE(item->_size, qint64(1) << 40);
        QCOMPARE(item->_encryptedFileName, QStringLiteral("enc/0123abcd"));
        QCOMPARE(item->_locked, LockStatus::LockedItem);
        QCOMPARE(item->_lockOwnerType, LockOwnerType::TokenLock);
        QCOMPARE(item->_e2eEncryptionStatus, ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(item->_e2eEncryptionServerCapability, ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(item->_instruction, REZOD_INSTRUCTION_NONE);
        QCOMPARE(item->_direction, SyncFileItem::None);
        QCOMPARE(item->_status, SyncFileItem::NoStatus);

        // The inode is the one field that may change on the way: the value found on disk replaces
        // the one in the record. Everything else must come back as it was.
        SyncJournalFileRecord expected = rec;
        expected._inode = quint64(st.st_ino);
        compareAllFields(item->toSyncJournalFileRecordWithInode(local), expected);
        // The inode of a file that cannot be examined stays the item's.
        compareAllFields(
            item->toSyncJournalFileRecordWithInode(dir.filePath(QStringLiteral("missing"))), rec);
    }

    // A renamed item is recorded under its new path; under the old one, the journal would describe
    // a file that has moved away. The local path does not exist, which only means that no inode
    // can be read from disk.
    void recordUsesTheDestination()
    {
        SyncFileItem item = itemAt(QStringLiteral("old"), QStringLiteral("dir/new"));
        QCOMPARE(item.toSyncJournalFileRecordWithInode(QStringLiteral("/nonexistent"))._path,
            QByteArray("dir/new"));
    }

    // Survives the journal itself, not only the two conversions.
    void recordRoundTripThroughTheJournal()
    {
        TestSupport::TemporaryJournal j;
        SyncJournalFileRecord rec = TestSupport::fullRecord();
        rec._e2eEncryptionStatus = JournalDbEncryptionStatus::Encrypted;
        const SyncFileItemPtr item = SyncFileItem::fromSyncJournalFileRecord(rec);
        // The comparison is against this record and not against rec, so a difference at the end
        // comes from storing and reading, or from converting a second time.
        const SyncJournalFileRecord written =
            item->toSyncJournalFileRecordWithInode(QStringLiteral("/nonexistent"));
        QVERIFY(j->setFileRecord(written));
        SyncJournalFileRecord read;
        QVERIFY(j->getFileRecord(written._path, &read));
        compareAllFields(SyncFileItem::fromSyncJournalFileRecord(read)->toSyncJournalFileRecordWithInode(
                             QStringLiteral("/nonexistent")),
            written);
    }

    // A record keeps the lasting state, not the action under way. A virtual file being downloaded
    // is recorded as the plain file it becomes, and a file being dehydrated as the virtual file it
    // becomes.
    void recordTypes_data()
    {
        QTest::addColumn<int>("itemType");
        QTest::addColumn<int>("recordType");
        QTest::newRow("file") << int(ItemTypeFile) << int(ItemTypeFile);
        QTest::newRow("link") << int(ItemTypeSoftLink) << int(ItemTypeSoftLink);
        QTest::newRow("directory") << int(ItemTypeDirectory) << int(ItemTypeDirectory);
        QTest::newRow("virtual file") << int(ItemTypeVirtualFile) << int(ItemTypeVirtualFile);
        QTest::newRow("download becomes a file") << int(ItemTypeVirtualFileDownload) << int(ItemTypeFile);
        QTest::newRow("dehydration becomes a virtual file")
            << int(ItemTypeVirtualFileDehydration) << int(ItemTypeVirtualFile);
        QTest::newRow("virtual directory") << int(ItemTypeVirtualDirectory) << int(ItemTypeVirtualDirectory);
    }
    void recordTypes()
    {
        QFETCH(int, itemType);
        QFETCH(int, recordType);
        SyncFileItem item = itemAt(QStringLiteral("f"));
        item._type = ItemType(itemType);
        QCOMPARE(
            int(item.toSyncJournalFileRecordWithInode(QStringLiteral("/nonexistent"))._type), recordType);
    }

    // Three bits cannot hold a corrupt journal value: it must not turn into another type.
    // A journal row of a type the item cannot hold (the item keeps its type in three bits).
    void unknownRecordTypeIsSkipped()
    {
        TestSupport::TemporaryJournal db;
        // The row is first written in the normal way and then changed with SQL, since an item
        // could not carry the value 10 there. Cut to three bits, 10 (binary 1010) would turn into
        // 2.
        QVERIFY(db.addRecord("odd.bin"));
        db.queryValue("UPDATE metadata SET type = 10 WHERE path = 'odd.bin'");
        db.reopen();
        SyncJournalFileRecord rec;
        // The expected warning has to be announced before the code that logs it. QTest also fails
        // the test if the warning never appears, so the message is part of what is checked.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown item type 10")));
        QVERIFY(db->getFileRecord(QByteArrayLiteral("odd.bin"), &rec));
        // The odd row still reads as a valid record. It is the conversion to an item that turns
        // the unknown type into ItemTypeSkip.
        QVERIFY(rec.isValid());
        QCOMPARE(SyncFileItem::fromSyncJournalFileRecord(rec)->_type, ItemTypeSkip);
    }

    // The two mappings are not exact inverses. The journal value 2 reads as Encrypted and is
    // written back as 1, so a round trip changes the stored number. A value outside the
    // enumeration, such as 9, falls back to NotEncrypted and is written as 0.
    void journalEncryption_data()
    {
        QTest::addColumn<int>("journal");
        QTest::addColumn<ItemEncryptionStatus>("item");
        QTest::addColumn<int>("writtenBack");
        QTest::newRow("not encrypted") << 0 << ItemEncryptionStatus::NotEncrypted << 0;
        QTest::newRow("encrypted") << 1 << ItemEncryptionStatus::Encrypted << 1;
        QTest::newRow("invalid 1.2 reads and writes as encrypted")
            << 2 << ItemEncryptionStatus::Encrypted << 1;
        QTest::newRow("1.2") << 3 << ItemEncryptionStatus::EncryptedMigratedV1_2 << 3;
        QTest::newRow("2.0") << 4 << ItemEncryptionStatus::EncryptedMigratedV2_0 << 4;
        QTest::newRow("out of range") << 9 << ItemEncryptionStatus::NotEncrypted << 0;
    }
    void journalEncryption()
    {
        QFETCH(int, journal);
        QFETCH(ItemEncryptionStatus, item);
        QFETCH(int, writtenBack);
        QCOMPARE(fromDbEncryptionStatus(JournalDbEncryptionStatus(journal)), item);
        QCOMPARE(int(toDbEncryptionStatus(item)), writtenBack);
    }

    // The rows sit on both sides of the thresholds: below 1.0 there is no encryption, 1.0 and 1.1
    // share one status, 1.2 has its own, and 2.0 and later minor versions such as 2.1 share the
    // last.
    void apiVersionEncryption_data()
    {
        QTest::addColumn<double>("version");
        QTest::addColumn<ItemEncryptionStatus>("status");
        QTest::newRow("0.9") << 0.9 << ItemEncryptionStatus::NotEncrypted;
        QTest::newRow("1.0") << 1.0 << ItemEncryptionStatus::Encrypted;
        QTest::newRow("1.1") << 1.1 << ItemEncryptionStatus::Encrypted;
        QTest::newRow("1.2") << 1.2 << ItemEncryptionStatus::EncryptedMigratedV1_2;
        QTest::newRow("2.0") << 2.0 << ItemEncryptionStatus::EncryptedMigratedV2_0;
        QTest::newRow("2.1") << 2.1 << ItemEncryptionStatus::EncryptedMigratedV2_0;
    }
    void apiVersionEncryption()
    {
        QFETCH(double, version);
        QFETCH(ItemEncryptionStatus, status);
        QCOMPARE(fromEndToEndEncryptionApiVersion(version), status);
    }

    void updateLockState()
    {
        SyncFileItem item = itemAt(QStringLiteral("f"));
        // The record passed in has its own values for these fields, for instance a size of 1 <<
        // 40. Finding "kept" and 7 afterwards shows that only the lock fields were taken over.
        item._etag = "kept";
        item._size = 7;
        item.updateLockStateFromDbRecord(TestSupport::fullRecord());
        QCOMPARE(item._locked, LockStatus::LockedItem);
        QCOMPARE(item._lockOwnerId, QStringLiteral("ann"));
        QCOMPARE(item._lockOwnerDisplayName, QStringLiteral("Ann Example"));
        QCOMPARE(item._lockOwnerType, LockOwnerType::TokenLock);
        QCOMPARE(item._lockEditorApp, QStringLiteral("office"));
        QCOMPARE(item._lockTime, 1700000000);
        QCOMPARE(item._lockTimeout, 1800);
        QCOMPARE(item._lockToken, QStringLiteral("token"));
        QCOMPARE(item._etag, QByteArray("kept"));
        QCOMPARE(item._size, 7);
        QCOMPARE(item._file, QStringLiteral("f"));
    }

    void propertiesSize_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("size");
        QTest::newRow("small file") << Properties{{"size", "1234"}} << int(ItemTypeFile) << qint64(1234);
        // 32-bit reading would make these 0: a 5 GiB file must not look empty.
        QTest::newRow("beyond 32 bits")
            << Properties{{"size", "5368709120"}} << int(ItemTypeFile) << qint64(5368709120);
        // This is 2 to the power of 31, one more than the largest signed 32-bit number.
        QTest::newRow("just beyond signed 32 bits")
            << Properties{{"size", "2147483648"}} << int(ItemTypeFile) << qint64(2147483648);
        // A number followed by other text is rejected as a whole: the result is 0 and not 12.
        QTest::newRow("not a number") << Properties{{"size", "12kB"}} << int(ItemTypeFile) << qint64(0);
        QTest::newRow("missing") << Properties{} << int(ItemTypeFile) << qint64(0);
        QTest::newRow("folder ignores its size")
            << Properties{{"resourcetype", "<d:collection/>"}, {"size", "999"}} << int(ItemTypeDirectory)
            << qint64(0);
        // With the capital C the entry is not recognised as a folder, so it stays a file and its
        // size of 5 counts. The folder in the row above drops its 999.
        QTest::newRow("collection is case-sensitive") << Properties{{"resourcetype", "<d:Collection/>"},
            {"size", "5"}} << int(ItemTypeFile) << qint64(5);
    }
    void propertiesSize()
    {
        QFETCH(Properties, properties);
        QFETCH(int, type);
        QFETCH(qint64, size);
        const auto item = fromProperties(properties);
        QCOMPARE(int(item->_type), type);
        QCOMPARE(item->_size, size);
        QCOMPARE(item->_file, QStringLiteral("dir/file"));
        QCOMPARE(item->_originalFile, QStringLiteral("dir/file"));
        QCOMPARE(item->_direction, SyncFileItem::None);
        QCOMPARE(item->_instruction, REZOD_INSTRUCTION_NONE);
    }

    // Null permissions mean that the server said nothing, which differs from permissions that
    // grant nothing. A non-empty share type is enough to make them non-null and shared, but gives
    // no right to write. An empty share type counts as absent.
    void propertiesSharing_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<bool>("permissionsNull");
        QTest::addColumn<bool>("canWrite");
        QTest::addColumn<bool>("shared");
        QTest::newRow("no permissions") << Properties{} << true << false << false;
        QTest::newRow("share types alone") << Properties{{"share-types", "0"}} << false << false << true;
        QTest::newRow("empty share types") << Properties{{"share-types", ""}} << true << false << false;
        QTest::newRow("permissions") << Properties{{"permissions", "RWD"}} << false << true << false;
        QTest::newRow("permissions with S") << Properties{{"permissions", "SR"}} << false << false << true;
        QTest::newRow("permissions and share types")
            << Properties{{"permissions", "W"}, {"share-types", "3"}} << false << true << true;
    }
    void propertiesSharing()
    {
        QFETCH(Properties, properties);
        QFETCH(bool, permissionsNull);
        QFETCH(bool, canWrite);
        QFETCH(bool, shared);
        // The timestamp is taken during the call, so it is bracketed by the clock before and
        // after. Both bounds are inclusive because all three readings can fall in the same
        // millisecond.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto item = fromProperties(properties);
        QCOMPARE(item->_remotePerm.isNull(), permissionsNull);
        QCOMPARE(item->_remotePerm.testPermission(RemotePermissions::CanWrite), canWrite);
        QCOMPARE(item->_remotePerm.testPermission(RemotePermissions::IsShared), shared);
        QCOMPARE(item->_isShared, shared);
        QVERIFY(item->_lastShareStateFetchedTimestamp >= before);
        QVERIFY(item->_lastShareStateFetchedTimestamp <= QDateTime::currentMSecsSinceEpoch());
    }

    // Only the exact text "1" switches encryption on; "true" does not. The property carries no
    // version, and the status is then the 2.0 one, for the item as well as for the server
    // capability.
    void propertiesEncryption_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<ItemEncryptionStatus>("status");
        QTest::newRow("1") << Properties{{"is-encrypted", "1"}}
                           << ItemEncryptionStatus::EncryptedMigratedV2_0;
        QTest::newRow("true is not 1")
            << Properties{{"is-encrypted", "true"}} << ItemEncryptionStatus::NotEncrypted;
        QTest::newRow("0") << Properties{{"is-encrypted", "0"}} << ItemEncryptionStatus::NotEncrypted;
        QTest::newRow("missing") << Properties{} << ItemEncryptionStatus::NotEncrypted;
    }
    void propertiesEncryption()
    {
        QFETCH(Properties, properties);
        QFETCH(ItemEncryptionStatus, status);
        const auto item = fromProperties(properties);
        QCOMPARE(item->_e2eEncryptionStatus, status);
        QCOMPARE(item->_e2eEncryptionServerCapability, status);
    }

    void propertiesLock_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<LockStatus>("locked");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<qint64>("timeout");
        const Properties full{{"lock", "1"}, {"lock-owner", "bob"}, {"lock-owner-displayname", "Bob B."},
            {"lock-owner-editor", "files"}, {"lock-owner-type", "2"}, {"lock-time", "1700000000"},
            {"lock-timeout", "600"}, {"lock-token", "opaque"}};
        QTest::newRow("locked") << full << LockStatus::LockedItem << 2 << qint64(1700000000) << qint64(600);
        // The copy is changed in one place and full stays as it is, because Qt containers detach
        // on writing. The row shows that the lock details are read even if the item does not count
        // as locked.
        Properties notOne = full;
        notOne["lock"] = "true";
        QTest::newRow("lock other than 1")
            << notOne << LockStatus::UnlockedItem << 2 << qint64(1700000000) << qint64(600);
        Properties garbage = full;
        // Text, a negative number and an empty string all end up as 0, the same as a missing
        // property. Bad details do not undo the lock itself.
        garbage["lock-owner-type"] = "x";
        garbage["lock-time"] = "-5";
        garbage["lock-timeout"] = "";
        QTest::newRow("numbers that are not numbers")
            << garbage << LockStatus::LockedItem << 0 << qint64(0) << qint64(0);
        QTest::newRow("none") << Properties{} << LockStatus::UnlockedItem << 0 << qint64(0) << qint64(0);
    }
    void propertiesLock()
    {
        QFETCH(Properties, properties);
        QFETCH(LockStatus, locked);
        QFETCH(int, ownerType);
        QFETCH(qint64, time);
        QFETCH(qint64, timeout);
        const auto item = fromProperties(properties);
        QCOMPARE(item->_locked, locked);
        QCOMPARE(int(item->_lockOwnerType), ownerType);
        QCOMPARE(item->_lockTime, time);
        QCOMPARE(item->_lockTimeout, timeout);
        // QMap::value() gives an empty string for a missing key, so in the row without properties
        // these four lines check that the texts are empty.
        QCOMPARE(item->_lockOwnerId, properties.value("lock-owner"));
        QCOMPARE(item->_lockOwnerDisplayName, properties.value("lock-owner-displayname"));
        QCOMPARE(item->_lockEditorApp, properties.value("lock-owner-editor"));
        QCOMPARE(item->_lockToken, properties.value("lock-token"));
    }

    // The numeric zone row is the same instant as the first: 23:13:20 at +0100 is 22:13:20 GMT.
    // One hour before the epoch would be -3600 but is raised to 0. Since unreadable dates give 0
    // too, a _modtime of 0 does not say which case occurred.
    void propertiesModtime_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("modtime");
        QTest::newRow("HTTP date") << "Tue, 14 Nov 2023 22:13:20 GMT" << qint64(1700000000);
        QTest::newRow("numeric zone") << "Tue, 14 Nov 2023 23:13:20 +0100" << qint64(1700000000);
        QTest::newRow("the epoch itself") << "Thu, 01 Jan 1970 00:00:00 GMT" << qint64(0);
        QTest::newRow("before the epoch") << "Wed, 31 Dec 1969 23:00:00 GMT" << qint64(0);
        QTest::newRow("not a date") << "yesterday" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
    }
    void propertiesModtime()
    {
        QFETCH(QString, value);
        QFETCH(qint64, modtime);
        QCOMPARE(fromProperties({{"getlastmodified", value}})->_modtime, modtime);
    }

    void propertiesTexts()
    {
        // The etag loses its weak prefix, its quotes and the "-gzip" suffix, leaving abc. Of the
        // three checksums SHA1 is picked although MD5 comes first. The live photo property
        // supplies both the flag and the path.
        const auto item = fromProperties({{"id", "00000042ocxyz"}, {"getetag", "W/\"abc-gzip\""},
            {"checksums", "MD5:aaaa SHA1:bbbb ADLER32:cccc"}, {"metadata-files-live-photo", "dir/file.mov"}});
        QCOMPARE(item->_fileId, QByteArray("00000042ocxyz"));
        QCOMPARE(item->_etag, QByteArray("abc"));
        QCOMPARE(item->_checksumHeader, QByteArray("SHA1:bbbb"));
        QVERIFY(item->_isLivePhoto);
        QCOMPARE(item->_livePhotoFile, QStringLiteral("dir/file.mov"));

        const auto bare = fromProperties({});
        QVERIFY(bare->_fileId.isEmpty());
        QVERIFY(bare->_etag.isEmpty());
        QVERIFY(bare->_checksumHeader.isEmpty());
        QVERIFY(!bare->_isLivePhoto);
    }

    // A folder's quota is taken only if both properties are present; with one of them, both fields
    // stay at -1. Once both are there, an unreadable number becomes 0 and not -1. Negative values
    // such as -3 pass through unchanged, unlike a negative lock time. A file ignores the pair
    // altogether.
    void propertiesQuota_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("available");
        const QString folder = QStringLiteral("<d:collection/>");
        QTest::newRow("folder with both") << Properties{{"resourcetype", folder},
            {"quota-used-bytes", "6000000000"}, {"quota-available-bytes", "-3"}}
                                          << qint64(6000000000) << qint64(-3);
        QTest::newRow("folder with one")
            << Properties{{"resourcetype", folder}, {"quota-used-bytes", "5"}} << qint64(-1) << qint64(-1);
        QTest::newRow("folder with garbage")
            << Properties{{"resourcetype", folder}, {"quota-used-bytes", "x"}, {"quota-available-bytes", "7"}}
            << qint64(0) << qint64(7);
        QTest::newRow("file") << Properties{{"quota-used-bytes", "5"}, {"quota-available-bytes", "6"}}
                              << qint64(-1) << qint64(-1);
    }
    void propertiesQuota()
    {
        QFETCH(Properties, properties);
        QFETCH(qint64, used);
        QFETCH(qint64, available);
        const auto item = fromProperties(properties);
        QCOMPARE(item->_folderQuota.bytesUsed, used);
        QCOMPARE(item->_folderQuota.bytesAvailable, available);
    }

    // A queued signal copies its arguments through their meta types, so these must be valid for
    // the types to be sent between threads. The enumerator names are available at run time only
    // through the meta-object; QCOMPARE compares them as text, not as pointers.
    void queuedSignalsCarryTheTypes()
    {
        QVERIFY(QMetaType::fromType<SyncFileItem>().isValid());
        QVERIFY(QMetaType::fromType<SyncFileItemPtr>().isValid());
        QVERIFY(QMetaType::fromType<ErrorCategory>().isValid());
        QCOMPARE(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(SyncFileItem::FileNameClash),
            "FileNameClash");
        QCOMPARE(QMetaEnum::fromType<SyncFileItem::Direction>().valueToKey(SyncFileItem::Down), "Down");
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The .moc file has to be
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncFileItem)
#include "testsyncfileitem.moc"
