// Queries over many file records: the subtree below a path and its order, the children of a
// directory, file ids, encrypted folders and the ancestor walks.
#include "ownsql.h"
#include "syncjournaldb.h"
#include "temporaryjournal.h"

#include <QTest>

#include <sqlite3.h>

using namespace HVC;
using TestSupport::TemporaryJournal;

namespace {

using Status = EncryptionStatusEnums::JournalDbEncryptionStatus;

// A small folder: directories a, a/x, b and files around them, with names that begin like a.
void fillTree(TemporaryJournal &j)
{
    // QVERIFY returns from the function it stands in, which is why this helper returns void.
    for (const char *dir : {"a", "a/x", "b"})
        QVERIFY(j.addRecord(dir, ItemTypeDirectory));
    // The names surround the range of paths that start with "a/". "-" and "." are the two bytes
    // just before "/" and "0" is the one just after, so "a-b", "a.txt" and "a0" show a range or an
    // order that is off by one byte. "ab" catches a plain prefix match.
    for (const char *file : {"a/x/y", "a/z", "a.txt", "a-b", "ab", "a0", "b/c", "top"})
        QVERIFY(j.addRecord(file));
}

// Runs a query that hands over its records one by one and collects their paths in the order they
// arrive. The caller wraps the journal method in a lambda, so one helper serves queries with
// different arguments.
QStringList paths(const std::function<bool(const SyncJournalDb::RowCallback &)> &query)
{
    QStringList result;
    const bool ok = query([&result](const SyncJournalFileRecord &rec) { result.append(rec.path()); });
    // A failed query adds a marker that no expected list contains. Otherwise a failure before the
    // first row would look like an empty result.
    if (!ok)
        result.append(QStringLiteral("<failed>"));
    return result;
}

// The paths of a query that promises no order, sorted.
QStringList sortedPaths(const std::function<bool(const SyncJournalDb::RowCallback &)> &query)
{
    QStringList result = paths(query);
    result.sort();
    return result;
}

// "e" followed by a combining accent takes 6 bytes in UTF-8, where the composed spelling takes 5.
// The two look alike but are different names on disk.
const QByteArray kDecomposed = QString(QStringLiteral("cafe") + QChar(0x0301)).toUtf8();

} // namespace

// Each test fills its own journal and compares the paths a query reports. Tests that use paths()
// directly also fix the order, while those that go through sortedPaths() or sort the result
// themselves leave it open.
class TestSyncJournalQueries : public QObject
{
    Q_OBJECT

private slots:
    void filesBelowPath_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("expected");
        // The path asked for is not part of its own subtree: "a" is missing from the list, and so
        // are "a-b", "a.txt", "a0" and "ab".
        QTest::newRow("a subtree") << QByteArray("a") << QStringList({"a/x", "a/x/y", "a/z"});
        QTest::newRow("a leaf") << QByteArray("a/x/y") << QStringList();
        QTest::newRow("unknown") << QByteArray("nothing") << QStringList();
        // A directory comes right before its contents, after names that only begin like it.
        QTest::newRow("everything") << QByteArray()
                                    << QStringList({"a-b", "a.txt", "a", "a/x", "a/x/y", "a/z", "a0", "ab",
                                           "b", "b/c", "top"});
    }
    void filesBelowPath()
    {
        QFETCH(QByteArray, path);
        QFETCH(QStringList, expected);
        TemporaryJournal j;
        fillTree(j);
        // The result is not sorted here, so the order is part of the check. It is the order of the
        // paths with a "/" put after each: "a.txt/" comes before "a/", then "a/x/", and "a0/"
        // follows the whole subtree.
        QCOMPARE(paths([&](const auto &cb) { return j->getFilesBelowPath(path, cb); }), expected);
        // The existence check answers as the listing does; it is not asked for the root.
        if (!path.isEmpty())
            QCOMPARE(j->hasFilesBelowPath(path), std::optional<bool>(!expected.isEmpty()));
    }

    void filesBelowMangledPath()
    {
        TemporaryJournal j;
        auto folder = TemporaryJournal::makeRecord("Secret", ItemTypeDirectory);
        folder._e2eEncryptionStatus = Status::Encrypted;
        QVERIFY(j.addRecord(folder));
        // This file lies below "Secret" both by its path and by its mangled name, yet the listing
        // must report it once.
        auto file = TemporaryJournal::makeRecord("Secret/report.odt");
        file._e2eMangledName = "Secret/8f2a9c";
        QVERIFY(j.addRecord(file));
        auto other = TemporaryJournal::makeRecord("elsewhere");
        // "Secretive/1" starts with the letters of "Secret" but not with "Secret/", so "elsewhere"
        // must stay out of the listing of "Secret".
        other._e2eMangledName = "Secretive/1";
        QVERIFY(j.addRecord(other));
        QCOMPARE(paths([&](const auto &cb) { return j->getFilesBelowPath("Secret", cb); }),
            QStringList({"Secret/report.odt"}));
        // "elsewhere" is below by its mangled name alone.
        QCOMPARE(j->hasFilesBelowPath("Secretive"), std::optional<bool>(true));
        // A file with nothing below it gives a definite false, which is not the same as an
        // optional without a value.
        QCOMPARE(j->hasFilesBelowPath("Secret/report.odt"), std::optional<bool>(false));
    }

    void listFilesInPath_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("expected");
        // The empty path asks for the names without a slash. "a/x", "a/z", "a/x/y" and "b/c" are
        // deeper and stay out.
        QTest::newRow("top level") << QByteArray()
                                   << QStringList({"a-b", "a.txt", "a", "a0", "ab", "b", "top"});
        QTest::newRow("one directory") << QByteArray("a") << QStringList({"a/x", "a/z"});
        QTest::newRow("nested") << QByteArray("a/x") << QStringList({"a/x/y"});
        // "top" is a file that exists, and listing it succeeds with no rows.
        QTest::newRow("a file") << QByteArray("top") << QStringList();
    }
    void listFilesInPath()
    {
        QFETCH(QByteArray, path);
        QFETCH(QStringList, expected);
        TemporaryJournal j;
        fillTree(j);
        // The expected rows are written in subtree order, with "a" after "a.txt". Both sides are
        // sorted the same way before they are compared.
        expected.sort();
        QCOMPARE(sortedPaths([&](const auto &cb) { return j->listFilesInPath(path, cb); }), expected);
    }

    // The stored bytes are the name: a directory whose name is not in NFC lists its children.
    void listFilesInDecomposedDirectory()
    {
        TemporaryJournal j;
        QVERIFY(j.addRecord(kDecomposed, ItemTypeDirectory));
        QVERIFY(j.addRecord(kDecomposed + "/menu.txt"));
        // The index holds parent_hash over the raw bytes, while getPHash gives both spellings one
        // value. A lookup that used getPHash for the directory would miss these children, so the
        // listing must hash the name as it is stored.
        QCOMPARE(paths([&](const auto &cb) { return j->listFilesInPath(kDecomposed, cb); }),
            QStringList({QString::fromUtf8(kDecomposed + "/menu.txt")}));
    }

    // A row the index files under the wrong parent (as a hash collision would) is skipped.
    void listingSkipsCollisions()
    {
        TemporaryJournal j;
        fillTree(j);
        // The journal gives up its connection first, because the rows below are written through
        // another one that has its own parent_hash. The listing at the end opens the journal
        // again.
        j->close();
        {
            // The inner block ends the query and the second connection before the journal reads
            // the file again.
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(j.journalPath()));
            // This connection's parent_hash files every row under the directory "a".
            const qint64 hashOfA = SyncJournalDb::getPHash("a");
            // The index metadata_parent is built on parent_hash(path), so an INSERT into the table
            // calls this function. SQLite accepts only deterministic functions in an index, hence
            // the flag. The pointer to hashOfA is passed as user data, so the variable must live
            // until the insert has run.
            sqlite3_create_function(
                db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                const_cast<qint64 *>(&hashOfA),
                [](sqlite3_context *ctx, int, sqlite3_value **) {
                    // Ignores the path and returns the hash of "a" each time, which is the value
                    // the index then keeps for both new rows.
                    sqlite3_result_int64(ctx, *static_cast<qint64 *>(sqlite3_user_data(ctx)));
                },
                nullptr, nullptr);
            // The two rows are wrong in different ways. "b/intruder" has another parent, and "ab2"
            // begins with "a" but has no slash after it. Both must be caught by comparing the path
            // itself, since the hash matches.
            SqlQuery insert(
                "INSERT INTO metadata (phash, path, type, modtime) VALUES (1, 'b/intruder', 0, 1), "
                "(2, 'ab2', 0, 1)",
                db);
            QVERIFY(insert.exec());
        }
        // Each skipped row must be reported. QTest fails the test if one of the two expected
        // warnings does not appear.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^hash collision .*b/intruder")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^hash collision .*ab2")));
        QCOMPARE(sortedPaths([&](const auto &cb) { return j->listFilesInPath("a", cb); }),
            QStringList({"a/x", "a/z"}));
    }

    // The rows a suffix folder's start-up looks at, picked by SQL: byte-exact suffix, any type but
    // the two virtual ones, in the subtree order.
    void nonVirtualFilesWithSuffix()
    {
        TemporaryJournal j;
        // Seven of the fifteen rows qualify. "a/v.tolvf" and "a/d.tolvf" drop out by type,
        // "caps.TOLVF" by case, "x.tolvf.txt" because the suffix is not at the end, and "xtolvf"
        // and "tolvf" for the missing dot. "a" and "plain.txt" do not have the suffix at all.
        // SQLite's LIKE ignores ASCII case by default and would let "caps.TOLVF" in.
        const QList<QPair<QByteArray, ItemType>> rows{{"x.tolvf", ItemTypeFile}, {"a", ItemTypeDirectory},
            {"a/y.tolvf", ItemTypeFile}, {"a/v.tolvf", ItemTypeVirtualFile},
            {"a/d.tolvf", ItemTypeVirtualFileDownload}, {"photos.tolvf", ItemTypeDirectory},
            {"l.tolvf", ItemTypeSoftLink}, {"h.tolvf", ItemTypeVirtualFileDehydration},
            {".tolvf", ItemTypeFile}, {"caps.TOLVF", ItemTypeFile}, {"x.tolvf.txt", ItemTypeFile},
            {"xtolvf", ItemTypeFile}, {"tolvf", ItemTypeFile}, {"\xff\xfe.tolvf", ItemTypeFile},
            {"plain.txt", ItemTypeFile}};
        for (const auto &[path, type] : rows)
            QVERIFY(j.addRecord(path, type));

        QStringList found;
        QList<int> types;
        QVERIFY(j->getNonVirtualFilesWithSuffix(".tolvf", [&](const SyncJournalFileRecord &rec) {
            // The bytes FF FE are not valid UTF-8, and a conversion to text would turn them into
            // replacement characters. Hex keeps each name exact for the comparison.
            found.append(QString::fromLatin1(rec._path.toHex()));
            types.append(rec._type);
        }));
        QStringList expected;
        for (const char *path :
            {".tolvf", "a/y.tolvf", "h.tolvf", "l.tolvf", "photos.tolvf", "x.tolvf", "\xff\xfe.tolvf"})
            expected.append(QString::fromLatin1(QByteArray(path).toHex()));
        QCOMPARE(found, expected);
        // The types stand in the order of the paths above. A directory, a soft link and a file
        // waiting for dehydration all count as non-virtual here.
        QCOMPARE(types,
            QList<int>({ItemTypeFile, ItemTypeFile, ItemTypeVirtualFileDehydration, ItemTypeSoftLink,
                ItemTypeDirectory, ItemTypeFile, ItemTypeFile}));

        // An empty suffix would match the end of each name. The query succeeds but must report no
        // row instead of all of them.
        int calls = 0;
        QVERIFY(j->getNonVirtualFilesWithSuffix(
            QByteArray(), [&calls](const SyncJournalFileRecord &) { ++calls; }));
        QCOMPARE(calls, 0);
    }

    void emptyJournalAnswersWithoutQuery()
    {
        TemporaryJournal j;
        QVERIFY(j->open());
        int calls = 0;
        const auto count = [&calls](const SyncJournalFileRecord &) { ++calls; };
        // Each of these calls must return true without using the callback: a journal with no
        // records is a valid answer and not an error.
        QVERIFY(j->getFilesBelowPath(QByteArray(), count));
        QVERIFY(j->listFilesInPath(QByteArray(), count));
        QVERIFY(j->getFileRecordsByFileId("1", count));
        QVERIFY(j->listAllE2eeFoldersWithEncryptionStatusLessThan(4, count));
        QVERIFY(j->getNonVirtualFilesWithSuffix(".tolvf", count));
        QCOMPARE(calls, 0);
        // The hydration check also gives a value here, with both flags false, so a caller can tell
        // an empty journal from a failed read.
        const auto hydration = j->hasHydratedOrDehydratedFiles(QByteArray());
        QVERIFY(hydration);
        QVERIFY(!hydration->hasHydrated && !hydration->hasDehydrated);
    }

    void recordsByFileId()
    {
        TemporaryJournal j;
        for (const char *path : {"one", "two", "three"}) {
            auto rec = TemporaryJournal::makeRecord(path);
            // Two records share one id, and both must come back. The third shows that the id is
            // really compared.
            rec._fileId = QByteArray(path) == "three" ? "other" : "shared";
            QVERIFY(j.addRecord(rec));
        }
        QStringList found = paths([&](const auto &cb) { return j->getFileRecordsByFileId("shared", cb); });
        found.sort();
        QCOMPARE(found, QStringList({"one", "two"}));
        int calls = 0;
        // An empty id succeeds without a row, so it cannot be used to collect records that have no
        // id.
        QVERIFY(
            j->getFileRecordsByFileId(QByteArray(), [&calls](const SyncJournalFileRecord &) { ++calls; }));
        QCOMPARE(calls, 0);
    }

    void hasFileIds_data()
    {
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<bool>("found");
        // With no ids to look for the answer is false, although the journal has records.
        QTest::newRow("none asked") << QList<qint64>() << false;
        // The stored id "00004711abc" is compared by its leading digits as a number, so the zeros
        // in front and the letters behind do not matter and 4711 matches.
        QTest::newRow("leading digits") << QList<qint64>({4711}) << true;
        QTest::newRow("an empty id counts as 0") << QList<qint64>({0}) << true;
        // 42 must not match the stored "x42", whose digits do not come first, and 4712 is one off
        // the stored 4711.
        QTest::newRow("unknown") << QList<qint64>({42, 4712}) << false;
        QTest::newRow("one of several") << QList<qint64>({42, 815}) << true;
    }
    void hasFileIds()
    {
        QFETCH(QList<qint64>, ids);
        QFETCH(bool, found);
        TemporaryJournal j;
        // The first element names std::pair, and its deduced type lets the others be written as
        // plain braces.
        for (const auto &[path, id] :
            {std::pair{"a", "00004711abc"}, {"b", ""}, {"c", "815"}, {"d", "x42"}}) {
            auto rec = TemporaryJournal::makeRecord(path);
            rec._fileId = id;
            QVERIFY(j.addRecord(rec));
        }
        QCOMPARE(j->hasFileIds(ids), found);
    }

    void hydration_data()
    {
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<bool>("hydrated");
        QTest::addColumn<bool>("dehydrated");
        QTest::newRow("file and virtual file")
            << QList<int>({ItemTypeFile, ItemTypeVirtualFile}) << true << true;
        QTest::newRow("directories only")
            << QList<int>({ItemTypeDirectory, ItemTypeVirtualDirectory}) << false << false;
        QTest::newRow("nothing") << QList<int>() << false << false;
        // Types with a change still pending count too: these two between them set both flags.
        QTest::newRow("pending states")
            << QList<int>({ItemTypeVirtualFileDehydration, ItemTypeVirtualFileDownload}) << true << true;
    }
    void hydration()
    {
        QFETCH(QList<int>, types);
        QFETCH(bool, hydrated);
        QFETCH(bool, dehydrated);
        TemporaryJournal j;
        // The folder itself and its two neighbours must not count. "dir-other.txt" is a file and
        // "dirt" a virtual file, so if either were taken for a child, the rows that expect false
        // would fail.
        QVERIFY(j.addRecord("dir", ItemTypeDirectory));
        QVERIFY(j.addRecord("dir-other.txt"));
        QVERIFY(j.addRecord("dirt", ItemTypeVirtualFile));
        // The children are named "dir/0", "dir/1" and so on. With an empty type list the folder
        // stays empty.
        for (int i = 0; i < types.size(); ++i)
            QVERIFY(j.addRecord("dir/" + QByteArray::number(i), static_cast<ItemType>(types.at(i))));
        const auto result = j->hasHydratedOrDehydratedFiles("dir");
        QVERIFY(result);
        QCOMPARE(result->hasHydrated, hydrated);
        QCOMPARE(result->hasDehydrated, dehydrated);
    }

    void encryptedFoldersBelowAStatus()
    {
        TemporaryJournal j;
        // Adds a directory and a file for each status from 0 to 4. Only dir1 to dir3 may be
        // listed: status 0 is not encrypted, 4 is not less than the limit, and files are left out
        // whatever their status.
        for (int status = 0; status <= 4; ++status) {
            auto dir = TemporaryJournal::makeRecord("dir" + QByteArray::number(status), ItemTypeDirectory);
            dir._e2eEncryptionStatus = static_cast<Status>(status);
            QVERIFY(j.addRecord(dir));
            auto file = TemporaryJournal::makeRecord("file" + QByteArray::number(status));
            file._e2eEncryptionStatus = static_cast<Status>(status);
            QVERIFY(j.addRecord(file));
        }
        QCOMPARE(
            paths([&](const auto &cb) { return j->listAllE2eeFoldersWithEncryptionStatusLessThan(4, cb); }),
            QStringList({"dir1", "dir2", "dir3"}));
    }

    void rootEncryptedFolder()
    {
        TemporaryJournal j;
        auto top = TemporaryJournal::makeRecord("a", ItemTypeDirectory);
        top._e2eEncryptionStatus = Status::EncryptedMigratedV2_0;
        QVERIFY(j.addRecord(top));
        for (const char *path : {"a/b", "a/b/c"}) {
            auto rec = TemporaryJournal::makeRecord(path, ItemTypeDirectory);
            rec._e2eEncryptionStatus = Status::EncryptedMigratedV2_0;
            // The two nested folders get a mangled name and the top one is given none here. All
            // three are encrypted, so the search has to go past "a/b" to reach "a".
            rec._e2eMangledName = "mangled-" + QByteArray(path);
            QVERIFY(j.addRecord(rec));
        }
        QVERIFY(j.addRecord("plain/sub", ItemTypeDirectory));

        SyncJournalFileRecord rec;
        // Slashes at either end of the path are accepted. The walk from "a/b/c" ends at "a", the
        // topmost encrypted folder.
        QVERIFY(j->getRootE2eFolderRecord(QStringLiteral("/a/b/c/"), &rec));
        QCOMPARE(rec._path, QByteArray("a"));
        // Outside an encrypted folder the call still succeeds, and the caller has to look at the
        // record. rec held the encrypted "a" before, so this also shows that the old answer does
        // not stay behind.
        QVERIFY(j->getRootE2eFolderRecord(QStringLiteral("plain/sub"), &rec));
        QVERIFY(!rec.isE2eEncrypted());
        // Without their slashes all three are empty and name no folder. This is a failure, unlike
        // a folder that is merely not encrypted.
        for (const char *invalid : {"", "/", "//"}) {
            QTest::ignoreMessage(QtWarningMsg, "Invalid folder path!");
            QVERIFY(!j->getRootE2eFolderRecord(QString::fromLatin1(invalid), &rec));
        }
    }

    void encryptedAncestor()
    {
        TemporaryJournal j;
        auto enc = TemporaryJournal::makeRecord("enc", ItemTypeDirectory);
        enc._e2eEncryptionStatus = Status::Encrypted;
        QVERIFY(j.addRecord(enc));
        QVERIFY(j.addRecord("enc/sub", ItemTypeDirectory));
        QVERIFY(j.addRecord("plain", ItemTypeDirectory));

        SyncJournalFileRecord rec;
        // The file has no record of its own, and none is needed, because the search looks at the
        // folders above it. "enc/sub" is not marked as encrypted, so the walk goes on to "enc".
        QVERIFY(j->findEncryptedAncestorForRecord(QStringLiteral("enc/sub/file"), &rec));
        QCOMPARE(rec._path, QByteArray("enc"));
        QVERIFY(j->findEncryptedAncestorForRecord(QStringLiteral("plain/file"), &rec));
        QVERIFY(!rec.isE2eEncrypted());
        // A name at the top level has no folder above it. The call succeeds and leaves an invalid
        // record.
        QVERIFY(j->findEncryptedAncestorForRecord(QStringLiteral("top-level"), &rec));
        QVERIFY(!rec.isValid());
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalQueries)
#include "testsyncjournalqueries.moc"
