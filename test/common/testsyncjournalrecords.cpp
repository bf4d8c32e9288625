// File records in the journal: every field stored and read back, the lookups by path, inode and
// mangled name, updates and deletes, and the small tables beside them (checksum types, the
// key-value store, encrypted-folder locks).
#include "journalrecords.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "temporaryjournal.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace HVC;
using TestSupport::compareAllFields;
using TestSupport::fullRecord;
using TestSupport::TemporaryJournal;

namespace {

// The two spellings of one visible name, with different bytes but the same getPHash value. That
// value is the record key, so the two compete for one row.
const QByteArray kComposed = QString(QStringLiteral("caf") + QChar(0x00E9)).toUtf8();
const QByteArray kDecomposed = QString(QStringLiteral("cafe") + QChar(0x0301)).toUtf8();

// A Qt message handler is a plain function that cannot capture anything, so the lines it keeps go
// to this shared list. It must be cleared before each use.
QStringList &loggedRecords()
{
    static QStringList lines;
    return lines;
}

// While installed it receives the messages of the whole process. It keeps the lines about stored
// records and drops the rest.
void keepRecordLines(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("Updating file record")))
        loggedRecords().append(message);
}

} // namespace

// The record tests work on fullRecord(), which has the fields filled in, or on makeRecord(), which
// gives a small record for a path. Many read back through the journal and then look at the table
// with plain SQL, so that an error made the same way in writing and reading does not go unseen.
class TestSyncJournalRecords : public QObject
{
    Q_OBJECT

private slots:
    void defaultRecord()
    {
        const SyncJournalFileRecord r;
        QVERIFY(!r.isValid());
        QCOMPARE(r._type, ItemTypeSkip);
        // Both quota values start at -1, which cannot be mistaken for a real number of bytes, as 0
        // could.
        QCOMPARE(r._folderQuota.bytesUsed, -1);
        QCOMPARE(r._folderQuota.bytesAvailable, -1);
        QVERIFY(!r.isE2eEncrypted());
    }

    void roundTrip()
    {
        TemporaryJournal j;
        const SyncJournalFileRecord written = fullRecord();
        QVERIFY(j.addRecord(written));

        SyncJournalFileRecord read;
        // This lookup takes the path as bytes, and the one after the reopen takes it as a QString.
        // Both must find the same row.
        QVERIFY(j->getFileRecord(written._path, &read));
        QVERIFY(read.isValid());
        compareAllFields(read, written);

        // The record is emptied before each lookup, so a call that finds nothing cannot pass with
        // the values of the one before.
        read = {};
        QVERIFY(j->getFileRecordByInode(written._inode, &read));
        compareAllFields(read, written);

        read = {};
        // The literal must be the mangled name that fullRecord() sets.
        QVERIFY(j->getFileRecordByE2eMangledName(QStringLiteral("enc/0123abcd"), &read));
        compareAllFields(read, written);

        // The reopened file answers the same.
        j.reopen();
        read = {};
        QVERIFY(j->getFileRecord(QStringLiteral("dir/file.txt"), &read));
        compareAllFields(read, written);
    }

    // Each stored record is one log line, whatever bytes its names hold.
    void storedRecordIsOneLogLine_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QString>("expected");
        // The inode is the largest 64-bit value. Printed as a signed number it would appear as -1,
        // so the text shows that it is written unsigned.
        QTest::newRow("plain") << QByteArray("dir/a.txt") << QByteArray("e1")
                               << QStringLiteral("path: \"dir/a.txt\" inode: 18446744073709551615 ");
        // The path holds a newline followed by text that reads like the start of another record's
        // line. The newline must come out as \x0a and the quotes with a backslash, so that the
        // name stays inside its own quotes.
        QTest::newRow("newline") << QByteArray("dir/a\nUpdating file record for path: \"x\"")
                                 << QByteArray("e2")
                                 << QStringLiteral(
                                        "path: \"dir/a\\x0aUpdating file record for path: \\\"x\\\"\"");
        // In the etag a quote becomes \" and a backslash becomes \\, so the end of the quoted
        // value stays clear.
        QTest::newRow("quote and backslash in the etag")
            << QByteArray("b") << QByteArray("\"e\\3\"") << QStringLiteral(" etag: \"\\\"e\\\\3\\\"\" ");
        // A lone E9 byte is not valid UTF-8. It is written as \xe9 and so can still be read from
        // the log.
        QTest::newRow("non-UTF-8 byte")
            << QByteArray("caf\xe9") << QByteArray("e4") << QStringLiteral("path: \"caf\\xe9\"");
    }

    void storedRecordIsOneLogLine()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, etag);
        QFETCH(QString, expected);
        TemporaryJournal j;
        SyncJournalFileRecord record = fullRecord();
        record._path = path;
        record._etag = etag;
        record._inode = std::numeric_limits<quint64>::max();
        // The line is logged at info level, so its category is switched on for this one write.
        QLoggingCategory::setFilterRules(QStringLiteral("brevora.sync.database.info=true"));
        loggedRecords().clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepRecordLines);
        // The result is kept and checked only later. A QVERIFY here would return on failure and
        // leave the handler and the filter rules in place for the tests that follow.
        const bool stored = bool(j->setFileRecord(record));
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(stored);
        QCOMPARE(loggedRecords().size(), 1);
        const QString line = loggedRecords().constFirst();
        QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
        QVERIFY2(line.contains(expected), qPrintable(line));
        // The line has to end with the last field. This shows that odd bytes in an earlier field
        // do not cut it short.
        QVERIFY2(line.endsWith(QLatin1String(" bytesAvailable: ")
                     + QString::number(record._folderQuota.bytesAvailable)),
            qPrintable(line));
    }

    void checksumHeaderIsSplit_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("readBack");
        QTest::addColumn<QString>("storedChecksum");
        QTest::addColumn<QString>("storedTypeName");
        // A plain literal goes into a QString column, which is why only the two byte columns are
        // wrapped in QByteArray.
        QTest::newRow("sha1") << QByteArray("SHA1:abc") << QByteArray("SHA1:abc") << "abc"
                              << "SHA1";
        // Only the first colon separates the type from the checksum, so "MD5:a:b" is stored as
        // type MD5 with the checksum "a:b".
        QTest::newRow("later colons stay") << QByteArray("MD5:a:b") << QByteArray("MD5:a:b") << "a:b"
                                           << "MD5";
        // For a known type the name takes its usual spelling and the digest is put in lower case,
        // so the header reads back differently from how it was given.
        QTest::newRow("type and digest in another case")
            << QByteArray("ADLER32:62C0215") << QByteArray("Adler32:62c0215") << "62c0215"
            << "Adler32";
        // The digest of an unknown type keeps its case, since nothing says that case does not
        // matter there.
        QTest::newRow("unknown type kept as given")
            << QByteArray("CRC32:ABC") << QByteArray("CRC32:ABC") << "ABC"
            << "CRC32";
        // Without a colon there is no type, so the text is dropped and the record is stored as
        // having no checksum.
        QTest::newRow("no colon") << QByteArray("abc") << QByteArray() << "" << QString();
        QTest::newRow("none") << QByteArray() << QByteArray() << "" << QString();
    }
    void checksumHeaderIsSplit()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, readBack);
        QFETCH(QString, storedChecksum);
        QFETCH(QString, storedTypeName);
        TemporaryJournal j;
        auto record = TemporaryJournal::makeRecord("f");
        record._checksumHeader = header;
        QVERIFY(j.addRecord(record));

        SyncJournalFileRecord read;
        QVERIFY(j->getFileRecord(QByteArray("f"), &read));
        QCOMPARE(read._checksumHeader, readBack);
        QCOMPARE(j.queryValue("SELECT contentChecksum FROM metadata"), storedChecksum);
        // The join yields no row when the type id is 0, because no type has that id. The empty
        // answer then stands for "no type".
        QCOMPARE(j.queryValue("SELECT name FROM checksumtype JOIN metadata ON id = contentChecksumTypeId"),
            storedTypeName);
        // A null and an empty string compare as equal, so the check above cannot show the id. It
        // is read on its own to make sure it is 0.
        if (storedTypeName.isNull())
            QCOMPARE(j.queryValue("SELECT contentChecksumTypeId FROM metadata"), QStringLiteral("0"));
    }

    void checksumTypeIds()
    {
        TemporaryJournal j;
        auto record = TemporaryJournal::makeRecord("a");
        // Ids are given in the order the names first appear: SHA1 gets 1 here and MD5 gets 2 with
        // the next record. The third record uses SHA1 again and must not add a row.
        record._checksumHeader = "SHA1:1";
        QVERIFY(j.addRecord(record));
        record._path = "b";
        record._checksumHeader = "MD5:2";
        QVERIFY(j.addRecord(record));
        record._path = "c";
        record._checksumHeader = "SHA1:3";
        QVERIFY(j.addRecord(record));
        // A server's spelling of a known type is the same type.
        record._path = "e";
        record._checksumHeader = "sha1:ABC";
        QVERIFY(j.addRecord(record));
        // The update follows the same rules as a full write: "md5" finds the existing id 2 and
        // "DEF" is stored as "def".
        QVERIFY(j->updateFileRecordChecksum(QStringLiteral("b"), "DEF", "md5"));
        QCOMPARE(j.queryColumn("SELECT name FROM checksumtype ORDER BY id"), QStringList({"SHA1", "MD5"}));
        // In path order the rows are a, b, c and e, which gives SHA1, MD5, SHA1, SHA1.
        QCOMPARE(j.queryColumn("SELECT contentChecksumTypeId FROM metadata ORDER BY path"),
            QStringList({"1", "2", "1", "1"}));
        QCOMPARE(j.queryColumn("SELECT contentChecksum FROM metadata ORDER BY path"),
            QStringList({"1", "def", "3", "abc"}));

        // The same name keeps its id across a reopen.
        j.reopen();
        // After the reopen the id must come from the file. If the name were taken as new, it would
        // get the id 3.
        record._path = "d";
        record._checksumHeader = "MD5:4";
        QVERIFY(j.addRecord(record));
        QCOMPARE(
            j.queryValue("SELECT contentChecksumTypeId FROM metadata WHERE path='d'"), QStringLiteral("2"));
        QCOMPARE(j->getChecksumType(1), QByteArray("SHA1"));
        QCOMPARE(j->getChecksumType(2), QByteArray("MD5"));
        QTest::ignoreMessage(QtWarningMsg, "No checksum type mapping found for 99");
        QCOMPARE(j->getChecksumType(99), QByteArray());
    }

    // Type names come from the file's own table, also ones another connection added, and an id
    // without a row reads as no checksum.
    void checksumTypeNamesComeFromTheFile()
    {
        TemporaryJournal j;
        auto record = TemporaryJournal::makeRecord("f");
        record._checksumHeader = "SHA1:abc";
        QVERIFY(j.addRecord(record));
        SyncJournalFileRecord read;
        QVERIFY(j->getFileRecord(QByteArray("f"), &read));
        QCOMPARE(read._checksumHeader, QByteArray("SHA1:abc"));

        // The first read has already resolved a type name, so any name the journal remembers is in
        // place. The new type is added behind its back with plain SQL.
        j.queryColumn("INSERT INTO checksumtype (id, name) VALUES (7, 'SHA256')");
        // Only the type id changes. The stored checksum is still "abc", so the header must now
        // read "SHA256:abc".
        j.queryColumn("UPDATE metadata SET contentChecksumTypeId = 7");
        QVERIFY(j->getFileRecord(QByteArray("f"), &read));
        QCOMPARE(read._checksumHeader, QByteArray("SHA256:abc"));

        // No row has the id 99. The record itself must still be found, and only its checksum is
        // empty.
        j.queryColumn("UPDATE metadata SET contentChecksumTypeId = 99");
        QVERIFY(j->getFileRecord(QByteArray("f"), &read));
        QVERIFY(read.isValid());
        QCOMPARE(read._checksumHeader, QByteArray());
        // Shows that the callback ran. Without it a listing that reports no rows would pass, as
        // the comparison is inside the lambda.
        bool listed = false;
        QVERIFY(j->listFilesInPath(QByteArray(), [&](const SyncJournalFileRecord &row) {
            listed = true;
            QCOMPARE(row._checksumHeader, QByteArray());
        }));
        QVERIFY(listed);
    }

    void lookupsWithoutARow()
    {
        TemporaryJournal j;
        // Each lookup starts with a valid record in the output. It must come back invalid, while
        // the call itself returns true: finding no row is an answer and not an error.
        SyncJournalFileRecord read = TemporaryJournal::makeRecord("stale");
        // A new, empty journal answers without a query.
        QVERIFY(j->getFileRecord(QByteArray("x"), &read));
        QVERIFY(!read.isValid());
        QVERIFY(j.addRecord("x"));

        // The journal now holds a row, so from here on the lookups can no longer be answered by
        // the journal being empty.
        read = TemporaryJournal::makeRecord("stale");
        QVERIFY(j->getFileRecord(QByteArray("missing"), &read));
        QVERIFY(!read.isValid());
        read = TemporaryJournal::makeRecord("stale");
        QVERIFY(j->getFileRecord(QByteArray(), &read));
        QVERIFY(!read.isValid());
        read = TemporaryJournal::makeRecord("stale");
        // An inode of 0 and an empty mangled name mean that there is nothing to look for. They are
        // not values that records without one would share.
        QVERIFY(j->getFileRecordByInode(0, &read));
        QVERIFY(!read.isValid());
        read = TemporaryJournal::makeRecord("stale");
        QVERIFY(j->getFileRecordByE2eMangledName(QString(), &read));
        QVERIFY(!read.isValid());
    }

    void replaceKeepsOneRow()
    {
        TemporaryJournal j;
        auto record = TemporaryJournal::makeRecord("f");
        QVERIFY(j.addRecord(record));
        record._etag = "second";
        record._checksumHeader.clear();
        QVERIFY(j.addRecord(record));
        // One value in the column means the second write replaced the row. It also shows that the
        // etag is kept in the column md5.
        QCOMPARE(j.queryColumn("SELECT md5 FROM metadata"), QStringList({"second"}));
    }

    void invalidModtimeIsStillWritten()
    {
        TemporaryJournal j;
        auto record = TemporaryJournal::makeRecord("f");
        record._modtime = 0;
        // A modification time of 0 is reported as a critical message, but the write goes on and
        // the record can be read back.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^invalid modification time")));
        QVERIFY(j.addRecord(record));
        SyncJournalFileRecord read;
        QVERIFY(j->getFileRecord(QByteArray("f"), &read));
        QVERIFY(read.isValid());
    }

    // Names are bytes: two Unicode spellings of one name are two files, although they share
    // the record key. Neither sees, replaces or deletes the other's record.
    void spellingsKeepTheirOwnRecords()
    {
        TemporaryJournal j;
        QVERIFY(j.addRecord(kDecomposed));

        SyncJournalFileRecord read;
        // The lookup by key reaches the row of the other spelling, so the stored path has to be
        // compared before it is returned.
        QVERIFY(j->getFileRecord(kComposed, &read));
        QVERIFY(!read.isValid());
        QVERIFY(j->getFileRecord(kDecomposed, &read));
        QCOMPARE(read._path, kDecomposed);

        // Writing the second spelling would replace the first one's row, as both have the same
        // key. The call gives an error that names the refused path instead.
        const auto refused = j->setFileRecord(TemporaryJournal::makeRecord(kComposed));
        QVERIFY(!refused);
        QVERIFY(refused.error().contains(QString::fromUtf8(kComposed)));

        // These three calls find no row for this exact spelling. They report success and must
        // leave the other spelling's row as it is.
        QVERIFY(j->deleteFileRecord(QString::fromUtf8(kComposed)));
        QVERIFY(j->updateLocalMetadata(QString::fromUtf8(kComposed), 5, 5, 5, {}));
        QVERIFY(j->updateFileRecordChecksum(QString::fromUtf8(kComposed), "x", "MD5"));
        QVERIFY(j->getFileRecord(kDecomposed, &read));
        QCOMPARE(read._path, kDecomposed);
        // The inode is still the one from makeRecord() and not the 5 passed above, and the
        // checksum "x" was not stored either.
        QCOMPARE(read._inode, TemporaryJournal::makeRecord(kDecomposed)._inode);
        QCOMPARE(read._checksumHeader, QByteArray());
    }

    void recursiveDelete()
    {
        TemporaryJournal j;
        // "a.txt" and "a0" sort right before and right after the paths that start with "a/", "ab"
        // shares only the first letter, and "b/a" has the name in another folder. All four must
        // survive.
        for (const char *path : {"a", "a/x", "a/x/y", "a.txt", "ab", "a0", "b/a"})
            QVERIFY(j.addRecord(path));
        QVERIFY(j->deleteFileRecord(QStringLiteral("a"), true));
        QCOMPARE(j.queryColumn("SELECT path FROM metadata ORDER BY path"),
            QStringList({"a.txt", "a0", "ab", "b/a"}));

        // "b" has no record of its own, and the call still succeeds. Since it is not recursive,
        // "b/a" stays.
        QVERIFY(j->deleteFileRecord(QStringLiteral("b")));
        QVERIFY(j->deleteFileRecord(QStringLiteral("ab")));
        QCOMPARE(
            j.queryColumn("SELECT path FROM metadata ORDER BY path"), QStringList({"a.txt", "a0", "b/a"}));
    }

    // The direct children of a mangled directory, one level only, by their mangled names: names
    // that merely begin like the directory and records without a mangled name stay out.
    void mangledChildren_data()
    {
        QTest::addColumn<QByteArray>("directory");
        QTest::addColumn<QStringList>("children");
        // "enc-x/DDD" has a slash and is not at the top, although no record exists for "enc-x".
        // The two plain records have no mangled name and are left out.
        QTest::newRow("top level") << QByteArray() << QStringList{"TOP", "enc", "enc0"};
        // "enc/AAA/CCC" is one level too deep. "enc-x/DDD" and "enc0" lie on either side of the
        // names that start with "enc/".
        QTest::newRow("below enc") << QByteArray("enc") << QStringList{"enc/AAA", "enc/BBB"};
        QTest::newRow("one level deeper") << QByteArray("enc/AAA") << QStringList{"enc/AAA/CCC"};
        QTest::newRow("none") << QByteArray("enc/BBB") << QStringList{};
    }
    void mangledChildren()
    {
        QFETCH(QByteArray, directory);
        QFETCH(QStringList, children);
        TemporaryJournal j;
        // The paths differ from the mangled names, so a query that looked at the path by mistake
        // would give other results.
        const QList<QPair<QByteArray, QByteArray>> rows{{"Top", "TOP"}, {"enc", "enc"}, {"enc/a", "enc/AAA"},
            {"enc/b", "enc/BBB"}, {"enc/a/c", "enc/AAA/CCC"}, {"enc-x/d", "enc-x/DDD"}, {"enc0", "enc0"},
            {"plain", ""}, {"plain/sub", ""}};
        for (const auto &[path, mangled] : rows) {
            auto record = TemporaryJournal::makeRecord(path);
            record._e2eMangledName = mangled;
            QVERIFY(j.addRecord(record));
        }
        QStringList found;
        QVERIFY(j->getE2eMangledChildren(
            directory, [&](const SyncJournalFileRecord &record) { found << record.e2eMangledName(); }));
        // The order is checked as well: the names come sorted by their bytes, with upper case
        // before lower case, so "TOP" is ahead of "enc".
        QCOMPARE(found, children);
    }

    void updates()
    {
        TemporaryJournal j;
        const SyncJournalFileRecord original = fullRecord();
        QVERIFY(j.addRecord(original));

        QVERIFY(j->updateFileRecordChecksum(original.path(), "def", "SHA256"));
        // Only the owner and its type are set. The other lock fields keep their defaults, and they
        // must replace the stored ones.
        SyncJournalFileLockInfo lock;
        lock._lockOwnerId = QStringLiteral("bob");
        lock._lockOwnerType = 1;
        // The numbers are the modification time, the size and the inode, in this order.
        QVERIFY(j->updateLocalMetadata(original.path(), 1800000000, 77, 1234, lock));
        // A path without a row changes nothing and is no failure.
        QVERIFY(j->updateLocalMetadata(QStringLiteral("none"), 1, 1, 1, lock));

        SyncJournalFileRecord read;
        QVERIFY(j->getFileRecord(original._path, &read));
        QCOMPARE(read._checksumHeader, QByteArray("SHA256:def"));
        QCOMPARE(read._modtime, 1800000000);
        QCOMPARE(read._fileSize, 77);
        QCOMPARE(read._inode, quint64(1234));
        // The stored lock was replaced as a whole: the record is no longer locked and the old
        // token is gone, not mixed with the new owner.
        QVERIFY(!read._lockInfo._locked);
        QCOMPARE(read._lockInfo._lockOwnerId, QStringLiteral("bob"));
        QCOMPARE(read._lockInfo._lockOwnerType, 1);
        QCOMPARE(read._lockInfo._lockToken, QString());
        // Everything else stays.
        QCOMPARE(read._etag, original._etag);
        QCOMPARE(read._e2eMangledName, original._e2eMangledName);
        QCOMPARE(read._livePhotoFile, original._livePhotoFile);
        // Still one row, so the update for the path "none" did not create a record.
        QCOMPARE(j.queryValue("SELECT count(*) FROM metadata"), QStringLiteral("1"));
    }

    void numericFileId_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QByteArray>("numeric");
        // The leading digits are returned as text, so the zeros in front stay: "00004711abc" gives
        // "00004711".
        QTest::newRow("digits then letters") << QByteArray("00004711abc") << QByteArray("00004711");
        QTest::newRow("digits only") << QByteArray("4711") << QByteArray("4711");
        // Digits count only at the start. A letter in the first place gives an empty result.
        QTest::newRow("letters first") << QByteArray("abc123") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void numericFileId()
    {
        QFETCH(QByteArray, fileId);
        QFETCH(QByteArray, numeric);
        SyncJournalFileRecord r;
        r._fileId = fileId;
        QCOMPARE(r.numericFileId(), numeric);
    }

    void equality()
    {
        const SyncJournalFileRecord a = fullRecord();
        SyncJournalFileRecord b = a;
        // From here to the quota, each field is changed to its default, and the two records must
        // still compare as equal. Code that relies on the comparison does not notice a change in
        // these fields.
        b._lockInfo = {};
        b._isShared = false;
        b._sharedByMe = false;
        b._isLivePhoto = false;
        b._livePhotoFile.clear();
        b._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
        b._e2eMangledName.clear();
        b._folderQuota = {};
        QCOMPARE(a, b);
        // The checksum does count. This works as long as fullRecord() has a different one.
        b._checksumHeader = "MD5:1";
        QVERIFY(a != b);
        // Starts again from a full copy, so that the permissions are the only difference.
        b = a;
        b._remotePerm = RemotePermissions();
        QVERIFY(a != b);
    }

    // An absent key gives its default without a word in the log: it is no database error.
    void keyValueStore()
    {
        TemporaryJournal j;
        QTest::failOnWarning(QRegularExpression(QStringLiteral("database error")));
        // The key was never set, so the call returns the 17 passed in as the default.
        QCOMPARE(j->keyValueStoreGetInt(QStringLiteral("never"), 17), 17);

        j->keyValueStoreSet(QStringLiteral("k"), 5);
        // Replaces the 5 under the same key. 2 to the power of 40 does not fit in 32 bits, so the
        // value must be stored and read as a 64-bit number.
        j->keyValueStoreSet(QStringLiteral("k"), qint64(1) << 40);
        QCOMPARE(j->keyValueStoreGetInt(QStringLiteral("k"), 0), qint64(1) << 40);
        QCOMPARE(j.queryValue("SELECT count(*) FROM key_value_store"), QStringLiteral("1"));

        j->keyValueStoreDelete(QStringLiteral("k"));
        // After the delete the key counts as absent again, and a new default comes back instead of
        // the old value.
        QCOMPARE(j->keyValueStoreGetInt(QStringLiteral("k"), -3), -3);
    }

    void encryptedFolderLocks()
    {
        TemporaryJournal j;
        QCOMPARE(j->e2EeLockedFolders(), {});
        // From here on any warning fails the test, so asking for or deleting an unknown folder has
        // to be silent.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QCOMPARE(j->e2EeLockedFolder("nope"), QByteArray());

        j->setE2EeLockedFolder("1", "token-1");
        j->setE2EeLockedFolder("2", "token-2");
        // A second token for the same folder replaces the first, and the folder stays listed once.
        j->setE2EeLockedFolder("2", "token-2b");
        auto folders = j->e2EeLockedFolders();
        // The test relies on no order of the folders, so the pairs are sorted before they are
        // compared.
        std::sort(folders.begin(), folders.end());
        QCOMPARE(folders, (QList<QPair<QByteArray, QByteArray>>{{"1", "token-1"}, {"2", "token-2b"}}));
        QCOMPARE(j->e2EeLockedFolder("2"), QByteArray("token-2b"));

        j->deleteE2EeLockedFolder("1");
        j->deleteE2EeLockedFolder("unknown");
        QCOMPARE(j->e2EeLockedFolders(), (QList<QPair<QByteArray, QByteArray>>{{"2", "token-2b"}}));
    }

    // A run is cut (the process killed) in the middle of its transaction, after it gave up one
    // lock and took another: the journal on disk names the token of the lock still held, so that
    // the next run lifts it, and none of a lock given up.
    void encryptedFolderLockTokensOutliveACutRun()
    {
        TemporaryJournal j;
        j->setE2EeLockedFolder("1", "token-1");
        j->setE2EeLockedFolder("3", "token-3");
        // Leaves a new transaction open. The lock changes after it are made inside the run, and
        // nothing here commits it before the files are copied.
        j->commitIfNeededAndStartNewTransaction(QStringLiteral("the run"));
        // Folder 1 is given up and locked again with a new token, and folder 3 is only given up.
        // The copy has to show both changes, not the tokens from before the run.
        j->deleteE2EeLockedFolder("1");
        j->setE2EeLockedFolder("1", "token-1b");
        j->deleteE2EeLockedFolder("3");
        QVERIFY(j.addRecord("a.txt"));

        // What a killed process leaves: the files as they are on disk.
        QTemporaryDir cut;
        QVERIFY(cut.isValid());
        const QString copy = cut.filePath(QStringLiteral("journal.db"));
        QVERIFY(QFile::copy(j.journalPath(), copy));
        // In WAL mode SQLite keeps committed pages in this side file until a checkpoint moves them
        // into the database. A copy without it could miss the latest lock changes.
        if (QFileInfo::exists(j.journalPath() + QStringLiteral("-wal")))
            QVERIFY(QFile::copy(j.journalPath() + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
        // Opens the copy while the first journal is still open, so nothing was written by an
        // orderly close. Only "token-1b" may be left.
        SyncJournalDb after(copy);
        QCOMPARE(after.e2EeLockedFolders(), (QList<QPair<QByteArray, QByteArray>>{{"1", "token-1b"}}));
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalRecords)
#include "testsyncjournalrecords.moc"
