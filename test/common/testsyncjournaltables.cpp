// The journal's side tables: transfer resume records, the error blacklist, selective-sync lists,
// remote-discovery scheduling and the bulk edits of the file table, the data fingerprint, and
// conflict records. Faults are planted with triggers and generated columns on a second
// connection, where the journal's own statements would otherwise never fail.
#include "childprocess.h"
#include "syncjournaldb.h"
#include "temporaryjournal.h"

#include <QTest>

using namespace HVC;
using TestSupport::TemporaryJournal;

namespace {

using Blacklist = SyncJournalErrorBlacklistRecord;

// Fills each field with a value other than the default, so that a column lost on the way to the
// table or back shows up in a comparison; only the category is Normal unless the caller picks
// another. The entry is valid as long as the file name is not empty.
Blacklist blacklistEntry(const QString &file, Blacklist::Category category = Blacklist::Normal)
{
    Blacklist entry;
    entry.file = file;
    entry.retryCount = 3;
    entry.errorString = QStringLiteral("Server replied 507");
    entry.errorCategory = category;
    entry.lastTryModtime = 1700000000;
    entry.lastTryEtag = "etag";
    entry.lastTryTime = 1700000100;
    entry.ignoreDuration = 3600;
    entry.renameTarget = QStringLiteral("target/") + file;
    entry.requestId = "0123-4567";
    return entry;
}

// One "path=etag" string for each row of the file table, in byte order of the path. Expected lists
// have to follow that order: "a-b" comes before "a/b", because '-' is smaller than '/'.
QStringList etags(TemporaryJournal &j)
{
    return j.queryColumn("SELECT path || '=' || md5 FROM metadata ORDER BY path");
}

} // namespace

// In the slots, j-> calls the journal under test, while j. calls the helper around it, which runs
// raw SQL on the same file or adds records. Each slot that uses a TemporaryJournal builds its own,
// so no rows carry over from one test or data row to the next.
class TestSyncJournalTables : public QObject
{
    Q_OBJECT

private slots:
    // Transfer resume records

    void downloadInfo()
    {
        TemporaryJournal j;
        const auto missing = j->getDownloadInfo(QStringLiteral("none"));
        QVERIFY(!missing.valid);
        QVERIFY(missing.tmpfile.isEmpty() && missing.etag.isEmpty());
        QCOMPARE(missing.errorCount, 0);

        SyncJournalDb::DownloadInfo info;
        info.tmpfile = QStringLiteral(".file.~1234");
        info.etag = "e1";
        info.errorCount = 2;
        info.valid = true;
        j->setDownloadInfo(QStringLiteral("file"), info);
        // The second store under the same path has to replace the first: the record read back
        // carries e2 and the count stays 1.
        info.etag = "e2";
        j->setDownloadInfo(QStringLiteral("file"), info);
        QCOMPARE(j->getDownloadInfo(QStringLiteral("file")), info);
        QCOMPARE(j->downloadInfoCount(), 1);

        // A default record has valid set to false, and storing one deletes the row. This is how a
        // finished download is forgotten.
        j->setDownloadInfo(QStringLiteral("file"), SyncJournalDb::DownloadInfo());
        QVERIFY(!j->getDownloadInfo(QStringLiteral("file")).valid);
        QCOMPARE(j->downloadInfoCount(), 0);
    }

    void staleDownloads_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QStringList>("deleted");
        // The expected order a, B, c is the order in which the records were stored. Sorted by
        // bytes, B would come first.
        QTest::newRow("keep nothing") << QStringList() << QStringList({"a", "B", "c"});
        QTest::newRow("keep everything") << QStringList({"a", "B", "c"}) << QStringList();
        // Keeping "b" does not protect "B", so a and B go and only c is left.
        QTest::newRow("case matters") << QStringList({"b", "c"}) << QStringList({"a", "B"});
    }
    void staleDownloads()
    {
        QFETCH(QStringList, keep);
        QFETCH(QStringList, deleted);
        TemporaryJournal j;
        for (const QString &file : {QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("c")}) {
            SyncJournalDb::DownloadInfo info;
            // The file name is wrapped into the temporary name, such as ".a.~tmp", so that the
            // returned records tell which file they belong to.
            info.tmpfile = QStringLiteral(".") + file + QStringLiteral(".~tmp");
            info.valid = true;
            j->setDownloadInfo(file, info);
        }
        // Starts without a value, so that a set filled in by the call, even an empty one, can be
        // told from one that was not filled in.
        std::optional<QSet<QString>> kept;
        const auto removed =
            j->getAndDeleteStaleDownloadInfos(QSet<QString>(keep.begin(), keep.end()), &kept);
        QStringList removedFiles;
        // Undoes the wrapping: ".a.~tmp" loses its first character and then the five of ".~tmp",
        // which leaves "a".
        for (const auto &info : removed)
            removedFiles.append(info.tmpfile.mid(1).chopped(5));
        QCOMPARE(removedFiles, deleted);
        QCOMPARE(j->downloadInfoCount(), 3 - int(deleted.size()));
        // The rows left, which is what keep names and the table has.
        QVERIFY(kept.has_value());
        // Built from the stored names minus the deleted ones, not from keep. In the row "case
        // matters" keep also names b, which has no record and so must not be reported as kept.
        QSet<QString> left({QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("c")});
        for (const QString &file : deleted)
            left.remove(file);
        QCOMPARE(*kept, left);
    }

    // The records already deleted come back even when a later deletion fails.
    void staleDownloadsPartlyDeleted()
    {
        TemporaryJournal j;
        for (const char *file : {"a", "bad", "c"}) {
            SyncJournalDb::DownloadInfo info;
            info.tmpfile = QStringLiteral(".tmp-") + QLatin1String(file);
            info.valid = true;
            j->setDownloadInfo(QString::fromLatin1(file), info);
        }
        // The trigger makes SQLite abort the deletion of one row. It is planted after the records
        // are stored and lets the other rows go.
        j.queryColumn("CREATE TRIGGER no_delete BEFORE DELETE ON downloadinfo WHEN OLD.path = 'bad' "
                      "BEGIN SELECT RAISE(ABORT, 'planted failure'); END;");
        const auto removed = j->getAndDeleteStaleDownloadInfos({});
        // a is deleted before the failure and its record is returned, so the caller still learns
        // of .tmp-a. The work ends at bad, and c keeps its row although its own deletion would
        // have worked.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().tmpfile, QStringLiteral(".tmp-a"));
        QCOMPARE(j.queryColumn("SELECT path FROM downloadinfo ORDER BY path"), QStringList({"bad", "c"}));
    }

    void uploadInfo()
    {
        TemporaryJournal j;
        const auto missing = j->getUploadInfo(QStringLiteral("none"));
        QVERIFY(!missing.valid);
        QCOMPARE(missing.transferid, 0u);
        QCOMPARE(missing.size, 0);

        SyncJournalDb::UploadInfo info;
        info.chunk = 7;
        // The largest 32-bit unsigned value, which does not fit a signed 32-bit integer; a
        // transfer id read back as a signed int would not survive.
        info.transferid = 4294967295u;
        // 8589934592 bytes, beyond 32 bits, so that a size cut short on the way to the table or
        // back is noticed.
        info.size = qint64(1) << 33;
        info.modtime = 1700000000;
        info.errorCount = 1;
        info.contentChecksum = "SHA1:abc";
        info.valid = true;
        j->setUploadInfo(QStringLiteral("big.iso"), info);
        QCOMPARE(j->getUploadInfo(QStringLiteral("big.iso")), info);
        // As with downloads, storing a default record, which is not valid, deletes the row.
        j->setUploadInfo(QStringLiteral("big.iso"), {});
        QVERIFY(!j->getUploadInfo(QStringLiteral("big.iso")).valid);
    }

    void staleUploadsReportEveryId()
    {
        TemporaryJournal j;
        uint id = 10;
        for (const char *file : {"a", "bad", "c", "kept"}) {
            SyncJournalDb::UploadInfo info;
            // The ids run in the order of storing: a is 10, bad is 11, c is 12 and kept is 13.
            info.transferid = id++;
            info.valid = true;
            j->setUploadInfo(QString::fromLatin1(file), info);
        }
        j.queryColumn("CREATE TRIGGER no_delete BEFORE DELETE ON uploadinfo WHEN OLD.path = 'bad' "
                      "BEGIN SELECT RAISE(ABORT, 'planted failure'); END;");
        std::optional<QSet<QString>> kept;
        const auto ids = j->deleteStaleUploadInfos({QStringLiteral("kept"), QStringLiteral("absent")}, &kept);
        // Unlike the download records, the ids of all stale uploads come back, even 11, whose row
        // could not be deleted. Neither the failure nor what follows it shortens the list.
        QCOMPARE(ids, QVector<uint>({10, 11, 12}));
        // "absent" was to be kept but has no row, so it is not reported as kept.
        QCOMPARE(kept, std::optional<QSet<QString>>(QSet<QString>({QStringLiteral("kept")})));
    }

    void pollInfos()
    {
        TemporaryJournal j;
        SyncJournalDb::PollInfo info;
        info.file = QStringLiteral("f");
        info.modtime = 5;
        info.fileSize = 6;
        info.url = QStringLiteral("/poll/1");
        j->setPollInfo(info);
        info.url = QStringLiteral("/poll/2");
        j->setPollInfo(info);
        // No key: both operations are kept.
        QCOMPARE(j->getPollInfos().size(), 2);
        QCOMPARE(j->getPollInfos().first().fileSize, 6);

        // An empty URL turns the store into a removal for that file. Both rows belong to "f", so
        // one call takes both away.
        info.url.clear();
        j->setPollInfo(info);
        QVERIFY(j->getPollInfos().isEmpty());
    }

    void closedJournalAnswersEmpty()
    {
        // The parent folder does not exist, so SQLite cannot create the file and the journal
        // cannot open. Each call below has to come back with an empty or failing answer.
        SyncJournalDb journal(QStringLiteral("/nonexistent/folder/.sync_000000000000.db"));
        QCOMPARE(journal.downloadInfoCount(), 0);
        QVERIFY(!journal.getDownloadInfo(QStringLiteral("f")).valid);
        QVERIFY(journal.getAndDeleteStaleDownloadInfos({}).isEmpty());
        QVERIFY(journal.getPollInfos().isEmpty());
        // -1 stands for a failure; an empty table gives 0, as blacklistWipes shows.
        QCOMPARE(journal.wipeErrorBlacklist(), -1);
        // Starts as true so that the call has to set it to false. Only this flag tells a list that
        // could not be read from one that is empty.
        bool ok = true;
        QVERIFY(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(!ok);
        QVERIFY(!journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("a/")}));
    }

    // Error blacklist

    void blacklistRecordValidity_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<qint64>("lastTryTime");
        QTest::addColumn<bool>("valid");
        // An entry is valid with a file name, a time of the last try and at least one of etag and
        // modification time. The first two rows each leave out one of that pair, and the last
        // three each break one part of the rule.
        QTest::newRow("modtime without etag") << "f" << QByteArray() << qint64(5) << qint64(1) << true;
        QTest::newRow("etag without modtime") << "f" << QByteArray("e") << qint64(0) << qint64(1) << true;
        QTest::newRow("never tried") << "f" << QByteArray("e") << qint64(5) << qint64(0) << false;
        QTest::newRow("neither etag nor modtime") << "f" << QByteArray() << qint64(0) << qint64(1) << false;
        QTest::newRow("no file") << "" << QByteArray("e") << qint64(5) << qint64(1) << false;
    }
    void blacklistRecordValidity()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, etag);
        QFETCH(qint64, modtime);
        QFETCH(qint64, lastTryTime);
        QFETCH(bool, valid);
        Blacklist entry;
        entry.file = file;
        entry.lastTryEtag = etag;
        entry.lastTryModtime = modtime;
        entry.lastTryTime = lastTryTime;
        QCOMPARE(entry.isValid(), valid);
    }

    void blacklist()
    {
        TemporaryJournal j;
        // This has to be the first call on the journal. An empty path is answered without opening
        // the database, which isOpen() confirms, and a later call would already have opened it.
        QVERIFY(!j->errorBlacklistEntry(QString()).isValid());
        QVERIFY(!j->isOpen());

        // The category is not the default one, so a column that is dropped or read as 0 would
        // show.
        const Blacklist stored =
            blacklistEntry(QStringLiteral("dir/File.txt"), Blacklist::InsufficientRemoteStorage);
        j->setErrorBlacklistEntry(stored);
        const Blacklist read = j->errorBlacklistEntry(QStringLiteral("dir/File.txt"));
        QVERIFY(read.isValid());
        QCOMPARE(read.retryCount, stored.retryCount);
        QCOMPARE(read.errorString, stored.errorString);
        QCOMPARE(read.errorCategory, stored.errorCategory);
        QCOMPARE(read.lastTryModtime, stored.lastTryModtime);
        QCOMPARE(read.lastTryEtag, stored.lastTryEtag);
        QCOMPARE(read.lastTryTime, stored.lastTryTime);
        QCOMPARE(read.ignoreDuration, stored.ignoreDuration);
        QCOMPARE(read.renameTarget, stored.renameTarget);
        QCOMPARE(read.requestId, stored.requestId);

        // A store replaces the whole row, empty fields included.
        Blacklist second;
        // Only the file name, the time of the try and the modification time are set, which is just
        // enough for a valid entry. The other fields have to overwrite the old row with their
        // defaults; a rename target left from the first store would remain otherwise.
        second.file = stored.file;
        second.lastTryTime = 1;
        second.lastTryModtime = 2;
        j->setErrorBlacklistEntry(second);
        const Blacklist replaced = j->errorBlacklistEntry(stored.file);
        QVERIFY(replaced.renameTarget.isEmpty());
        QVERIFY(replaced.requestId.isEmpty());
        QCOMPARE(replaced.errorCategory, Blacklist::Normal);
        QCOMPARE(j->errorBlackListEntryCount(), 1);
    }

    void blacklistCaseRules_data()
    {
        QTest::addColumn<QString>("casePreserving");
        QTest::newRow("case-sensitive file system") << "0";
        QTest::newRow("case-preserving file system") << "1";
    }
    // The case rule is fixed when the library loads, so each row runs in a child process.
    void blacklistCaseRules()
    {
        QFETCH(QString, casePreserving);
        QProcessEnvironment env;
        env.insert(QStringLiteral("HALVANE_TEST_CASE_PRESERVING"), casePreserving);
        // The same value goes to the child twice: the first variable sets the rule there, and this
        // one tells blacklistCaseInChild which result to expect.
        env.insert(QStringLiteral("TOLVARY_TEST_EXPECT_NOCASE"), casePreserving);
        // The function is passed by name, so the string has to change together with the slot
        // blacklistCaseInChild.
        const auto run = TestSupport::runTestFunctionInChild(QStringLiteral("blacklistCaseInChild"), env);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }
    // Being a slot, this also runs in the normal pass over the class, where the expected case rule
    // is not set. It skips itself there and does its work only when blacklistCaseRules starts it.
    void blacklistCaseInChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process of blacklistCaseRules");
        const bool noCase = qEnvironmentVariableIntValue("TOLVARY_TEST_EXPECT_NOCASE") != 0;
        TemporaryJournal j;
        j->setErrorBlacklistEntry(blacklistEntry(QStringLiteral("Dir/File.txt")));

        const Blacklist other = j->errorBlacklistEntry(QStringLiteral("dir/file.TXT"));
        QCOMPARE(other.isValid(), noCase);
        // On a match that ignores case, the entry carries the spelling that was asked for, not
        // "Dir/File.txt" as it was stored.
        if (noCase)
            QCOMPARE(other.file, QStringLiteral("dir/file.TXT"));
        // Wiping compares exactly under both rules.
        j->wipeErrorBlacklistEntry(QStringLiteral("dir/file.TXT"));
        // The wipe with the other spelling matched nothing, even where the lookup above just found
        // the entry.
        QCOMPARE(j->errorBlackListEntryCount(), 1);
        j->wipeErrorBlacklistEntry(QStringLiteral("Dir/File.txt"));
        QCOMPARE(j->errorBlackListEntryCount(), 0);
    }

    void blacklistWipes()
    {
        TemporaryJournal j;
        // Wiping an empty table counts 0 entries, which differs from the -1 of a journal that
        // cannot be opened.
        QCOMPARE(j->wipeErrorBlacklist(), 0);
        j->setErrorBlacklistEntry(blacklistEntry(QStringLiteral("a")));
        j->setErrorBlacklistEntry(blacklistEntry(QStringLiteral("b"), Blacklist::InsufficientRemoteStorage));
        j->setErrorBlacklistEntry(blacklistEntry(QStringLiteral("c")));
        j->wipeErrorBlacklistCategory(Blacklist::InsufficientRemoteStorage);
        QCOMPARE(j->errorBlackListEntryCount(), 2);
        // An empty path must wipe nothing. The next call proves it: it still removes two entries,
        // a and c, after the category wipe took b.
        j->wipeErrorBlacklistEntry(QString());
        QCOMPARE(j->wipeErrorBlacklist(), 2);
        QCOMPARE(j->errorBlackListEntryCount(), 0);
    }

    void staleBlacklistEntries_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("keep nothing") << QStringList() << QStringList();
        QTest::newRow("keep everything") << QStringList({"a", "b"}) << QStringList({"a", "b"});
        QTest::newRow("keep one") << QStringList({"b"}) << QStringList({"b"});
    }
    void staleBlacklistEntries()
    {
        QFETCH(QStringList, keep);
        QFETCH(QStringList, left);
        TemporaryJournal j;
        j->setErrorBlacklistEntry(blacklistEntry(QStringLiteral("a")));
        j->setErrorBlacklistEntry(blacklistEntry(QStringLiteral("b")));
        // Success does not depend on something being deleted: the row "keep everything" leaves
        // both entries in place and still expects true.
        QVERIFY(j->deleteStaleErrorBlacklistEntries(QSet<QString>(keep.begin(), keep.end())));
        QCOMPARE(j.queryColumn("SELECT path FROM blacklist ORDER BY path"), left);
    }

    // Selective sync

    void selectiveSyncLists()
    {
        TemporaryJournal j;
        // The entries come unsorted and "a" lacks its slash, so the call below can show both being
        // put right. By bytes 'B' is smaller than 'a', hence the order B/, a/, b/.
        QVERIFY(j->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
            {QStringLiteral("b/"), QStringLiteral("a"), QStringLiteral("B/")}));
        QVERIFY(j->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("w/")}));

        bool ok = false;
        // Sorted case-sensitively, each with a trailing slash.
        QCOMPARE(j->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList({"B/", "a/", "b/"}));
        QVERIFY(ok);

        // Storing an empty list clears this type only. The white list shares the table and has to
        // keep its entry.
        QVERIFY(j->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}));
        QVERIFY(j->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QCOMPARE(j->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList({"w/"}));
    }

    void addAndRemove()
    {
        TemporaryJournal j;
        const auto type = SyncJournalDb::SelectiveSyncUndecidedList;
        // m/ is given twice on purpose. The count of 3 further down, with a/ added, shows that one
        // row was kept for it.
        QVERIFY(j->setSelectiveSyncList(
            type, {QStringLiteral("z/"), QStringLiteral("m/"), QStringLiteral("m/")}));
        // The name gets its slash before it is compared and stored, so "a" here and "a/" in the
        // next call are one entry. The return value is the whole list after the change, sorted.
        QCOMPARE(j->addSelectiveSyncLists(type, QStringLiteral("a")), QStringList({"a/", "m/", "z/"}));
        QCOMPARE(j->addSelectiveSyncLists(type, QStringLiteral("a/")), QStringList({"a/", "m/", "z/"}));
        QCOMPARE(j.queryValue("SELECT count(*) FROM selectivesync"), QStringLiteral("3"));
        QCOMPARE(j->removeSelectiveSyncLists(type, QStringLiteral("m")), QStringList({"a/", "z/"}));
        // Removing a folder that is not on the list is no failure. The unchanged list comes back,
        // while an empty one is what a read failure gives in unreadableListIsNotRewritten.
        QCOMPARE(j->removeSelectiveSyncLists(type, QStringLiteral("absent")), QStringList({"a/", "z/"}));
    }

    // A failed write leaves the list as it was and says so.
    void failedRewriteKeepsTheList()
    {
        TemporaryJournal j;
        const auto type = SyncJournalDb::SelectiveSyncBlackList;
        QVERIFY(j->setSelectiveSyncList(type, {QStringLiteral("private/"), QStringLiteral("videos/")}));
        // The refused row lies between two good ones, so the rewrite fails in the middle and not
        // on its first entry. Leaving the old list intact then means undoing a part already done.
        j.queryColumn("CREATE TRIGGER no_insert BEFORE INSERT ON selectivesync WHEN NEW.path = 'bad/' "
                      "BEGIN SELECT RAISE(ABORT, 'planted failure'); END;");

        QVERIFY(!j->setSelectiveSyncList(
            type, {QStringLiteral("a/"), QStringLiteral("bad/"), QStringLiteral("c/")}));
        bool ok = false;
        QCOMPARE(j->getSelectiveSyncList(type, &ok), QStringList({"private/", "videos/"}));
        QVERIFY(ok);
        // Nothing of the failed attempt reaches the file, however the journal commits later.
        j->commit(QStringLiteral("test"), false);
        QCOMPARE(j.queryColumn("SELECT path FROM selectivesync ORDER BY path"),
            QStringList({"private/", "videos/"}));
        // The journal has to accept a new list after the failure; a transaction left hanging by
        // the failed attempt would get in the way here.
        QVERIFY(j->setSelectiveSyncList(type, {QStringLiteral("ok/")}));
    }

    // When the list cannot be read in full, nothing is written back.
    void unreadableListIsNotRewritten()
    {
        TemporaryJournal j;
        {
            // A table in which the list cannot be read (no path column) but rows can be written.
            SqlDatabase db;
            // The journal has not been opened yet at this point, so this table is in the file
            // before the journal looks at it.
            QVERIFY(db.openOrCreateReadWrite(j.journalPath()));
            SqlQuery create("CREATE TABLE selectivesync (folder VARCHAR(4096), type INTEGER);", db);
            QVERIFY(create.exec());
            SqlQuery insert("INSERT INTO selectivesync VALUES ('a/', 1), ('private/', 1);", db);
            QVERIFY(insert.exec());
        }
        bool ok = true;
        QVERIFY(j->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(!ok);

        // Taking the unreadable list for an empty one would write back b/ alone and drop a/ and
        // private/. The call gives up with an empty result instead.
        QVERIFY(
            j->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("b")).isEmpty());
        QVERIFY(j->removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("a"))
                    .isEmpty());
        // Both rows are still there, so neither the add nor the remove touched the table.
        QCOMPARE(j.queryColumn("SELECT folder FROM selectivesync ORDER BY folder"),
            QStringList({"a/", "private/"}));
    }

    void findPathInList_data()
    {
        // The lists are sorted by bytes and each entry ends in a slash, the form in which
        // getSelectiveSyncList returns them. A new row has to keep to that form.
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        QTest::newRow("root entry") << QStringList({"/"}) << "any/thing" << true;
        // The path comes without a slash and the entry with one, yet the folder itself counts as
        // found.
        QTest::newRow("the folder") << QStringList({"a/b/"}) << "a/b" << true;
        QTest::newRow("below it") << QStringList({"a/b/"}) << "a/b/c/d" << true;
        // The slash at the end of the entry decides this: "a/bc" begins with "a/b" but not with
        // "a/b/".
        QTest::newRow("a sibling with the same start") << QStringList({"a/b/"}) << "a/bc" << false;
        QTest::newRow("its parent") << QStringList({"a/b/"}) << "a" << false;
        QTest::newRow("empty list") << QStringList() << "a" << false;
        QTest::newRow("among others") << QStringList({"A/", "a/", "m/", "x/y/"}) << "x/y/z" << true;
        QTest::newRow("case matters") << QStringList({"A/", "m/"}) << "a" << false;
        // A list can hold a folder and one below it (add a big subfolder, later its parent):
        // everything below the outer entry is in, not only what follows the inner one.
        QTest::newRow("beside a nested entry") << QStringList({"a/", "a/b/"}) << "a/c" << true;
        QTest::newRow("in the nested entry") << QStringList({"a/", "a/b/"}) << "a/b/x" << true;
        // In sorted order "a/d/e" comes after all three entries, and the nearest, "a/b/c/", does
        // not contain it. The search has to get back to "a/".
        QTest::newRow("after nested entries") << QStringList({"a/", "a/b/", "a/b/c/"}) << "a/d/e" << true;
        // The reverse case: going back past the nested entries must not end in a match when no
        // outer entry contains the path.
        QTest::newRow("not below any nested entry") << QStringList({"a/b/", "a/b/c/"}) << "a/d" << false;
    }
    void findPathInList()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, found);
        QCOMPARE(SyncJournalDb::findPathInSelectiveSyncList(list, path), found);
    }

    // Discovery scheduling and bulk edits of the file table

    void scheduleRemoteDiscovery_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("invalidated");
        // A file's own etag stays as it is. The directories above it lose theirs, which is what
        // makes the next sync list them again.
        QTest::newRow("a file") << QByteArray("a/b/f") << QStringList({"a", "a/b"});
        QTest::newRow("a directory") << QByteArray("a/b") << QStringList({"a", "a/b"});
        QTest::newRow("with a trailing slash") << QByteArray("a/b/") << QStringList({"a", "a/b"});
        // The empty path has no directory row, so no etag changes.
        QTest::newRow("the root") << QByteArray() << QStringList();
        // "a" is not an ancestor of "a-b/x", though the name starts with the same letter, so it
        // keeps its etag.
        QTest::newRow("a name that only begins like a directory")
            << QByteArray("a-b/x") << QStringList({"a-b"});
        // The path need not be in the table. Those of its ancestors that are, a and a/bc, are
        // invalidated, while a/b shares only some letters and is left alone.
        QTest::newRow("unknown below a directory")
            << QByteArray("a/bc/new/deep") << QStringList({"a", "a/bc"});
    }
    void scheduleRemoteDiscovery()
    {
        QFETCH(QByteArray, path);
        QFETCH(QStringList, invalidated);
        TemporaryJournal j;
        for (const char *dir : {"a", "a/b", "a/bc", "a/b/d", "a-b"})
            QVERIFY(j.addRecord(dir, ItemTypeDirectory));
        QVERIFY(j.addRecord("a/b/f"));
        j->schedulePathForRemoteDiscovery(path);
        QStringList expected;
        // All six paths in the byte order that etags() returns. Each is expected with the marker
        // if it is listed in invalidated, otherwise with the etag it was stored with, "etag-" and
        // the path.
        for (const char *p : {"a", "a-b", "a/b", "a/b/d", "a/b/f", "a/bc"}) {
            const QString name = QString::fromLatin1(p);
            expected.append(name + QLatin1Char('=')
                + (invalidated.contains(name) ? QStringLiteral("_invalid_")
                                              : QStringLiteral("etag-") + name));
        }
        QCOMPARE(etags(j), expected);
    }

    // The scheduled directory and its ancestors keep the marker through the running sync.
    void etagStorageFilter()
    {
        TemporaryJournal j;
        // The table is still empty here, so this call cannot change a row. What the test sees
        // later comes from the journal remembering the path and altering the etags of records
        // stored afterwards.
        j->schedulePathForRemoteDiscovery(QByteArray("a/b/c"));
        for (const char *dir : {"a", "a/b", "a/b/c", "a/b/c/d", "a/bc"})
            QVERIFY(j.addRecord(dir, ItemTypeDirectory));
        // The scheduled a/b/c and the two directories above it are stored with the marker in place
        // of their real etag. a/b/c/d lies below and a/bc only looks similar, so both keep theirs.
        QCOMPARE(etags(j),
            QStringList({"a=_invalid_", "a/b=_invalid_", "a/b/c=_invalid_", "a/b/c/d=etag-a/b/c/d",
                "a/bc=etag-a/bc"}));

        // Once the filter is cleared, storing "a" again writes its real etag. Without this step
        // the directory would look changed for as long as the filter lasts.
        j->clearEtagStorageFilter();
        QVERIFY(j.addRecord("a", ItemTypeDirectory));
        QCOMPARE(j.queryValue("SELECT md5 FROM metadata WHERE path='a'"), QStringLiteral("etag-a"));
    }

    void avoidRenames()
    {
        TemporaryJournal j;
        // "ab" begins like "a" but does not lie below it, and its file serves as the control at
        // the end.
        for (const char *dir : {"a", "ab"})
            QVERIFY(j.addRecord(dir, ItemTypeDirectory));
        for (const char *file : {"a/f", "ab/f"})
            QVERIFY(j.addRecord(file));
        // File id and inode are what a moved file could be recognized by, so both are blanked for
        // "a" and all below it. Only the directory gets the invalid etag; a/f keeps its own.
        j->avoidRenamesOnNextSync(QByteArray("a"));
        QCOMPARE(
            j.queryColumn(
                 "SELECT path || ':' || fileid || ':' || inode || ':' || md5 FROM metadata ORDER BY path")
                .mid(0, 2),
            QStringList({"a::0:_invalid_", "a/f::0:etag-a/f"}));
        // Read through the journal and compared with a freshly made record: the file id is
        // unchanged and the inode is not 0, so the edit stopped at the folder's border.
        SyncJournalFileRecord sibling;
        QVERIFY(j->getFileRecord(QByteArray("ab/f"), &sibling));
        QCOMPARE(sibling._fileId, TemporaryJournal::makeRecord("ab/f")._fileId);
        QVERIFY(sibling._inode != 0);
    }

    void markForDownload_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("rows");
        // Each string is path, type and etag. Directories are stored with type 2 and virtual files
        // with 4, and 5 is the type of a virtual file marked for download. Below "a" both files go
        // from 4 to 5 and the directories are invalidated, while b and b/v stay as they were.
        QTest::newRow("a folder") << QByteArray("a")
                                  << QStringList(
                                         {"a:2:_invalid_", "a/sub:2:_invalid_", "a/sub/v:5:etag-a/sub/v",
                                             "a/v:5:etag-a/v", "b:2:etag-b", "b/v:4:etag-b/v"});
        // The empty path stands for the whole tree, so b and b/v are included as well.
        QTest::newRow("everything") << QByteArray()
                                    << QStringList(
                                           {"a:2:_invalid_", "a/sub:2:_invalid_", "a/sub/v:5:etag-a/sub/v",
                                               "a/v:5:etag-a/v", "b:2:_invalid_", "b/v:5:etag-b/v"});
        // With a file's own path, the row b/v keeps type 4 and its etag. What changes is its
        // parent b, which is invalidated and so looked at again.
        QTest::newRow("one file") << QByteArray("b/v")
                                  << QStringList(
                                         {"a:2:etag-a", "a/sub:2:etag-a/sub", "a/sub/v:4:etag-a/sub/v",
                                             "a/v:4:etag-a/v", "b:2:_invalid_", "b/v:4:etag-b/v"});
    }
    void markForDownload()
    {
        QFETCH(QByteArray, path);
        QFETCH(QStringList, rows);
        TemporaryJournal j;
        for (const char *dir : {"a", "a/sub", "b"})
            QVERIFY(j.addRecord(dir, ItemTypeDirectory));
        for (const char *file : {"a/v", "a/sub/v", "b/v"})
            QVERIFY(j.addRecord(file, ItemTypeVirtualFile));
        j->markVirtualFileForDownloadRecursively(path);
        QCOMPARE(j.queryColumn("SELECT path || ':' || type || ':' || md5 FROM metadata ORDER BY path"), rows);
    }

    void forceRediscoveryAndClear()
    {
        TemporaryJournal j;
        QVERIFY(j.addRecord("d", ItemTypeDirectory));
        QVERIFY(j.addRecord("d/f"));
        j->forceRemoteDiscoveryNextSync();
        // Only the directory is marked. A file's etag describes its content, and the file keeps
        // it.
        QCOMPARE(etags(j), QStringList({"d=_invalid_", "d/f=etag-d/f"}));

        QVERIFY(j->open());
        j->clearFileTable();
        QCOMPARE(j->getFileRecordCount(), 0);
    }

    void dataFingerprint()
    {
        TemporaryJournal j;
        // A fingerprint that was not stored yet reads as an empty array.
        QCOMPARE(j->dataFingerprint(), QByteArray());
        j->setDataFingerprint("first");
        j->setDataFingerprint("second");
        QCOMPARE(j->dataFingerprint(), QByteArray("second"));
        // The second store replaced the first and added no row, so the value read cannot depend on
        // which of several rows comes first.
        QCOMPARE(j.queryValue("SELECT count(*) FROM datafingerprint"), QStringLiteral("1"));
    }

    // Conflict records

    void conflictRecords()
    {
        TemporaryJournal j;
        const ConflictRecord missing = j->conflictRecord("none");
        QVERIFY(!missing.isValid());
        // The default modification time is -1 and not 0, so an unknown time differs from a stored
        // 0.
        QCOMPARE(missing.baseModtime, -1);
        QVERIFY(
            missing.baseFileId.isEmpty() && missing.baseEtag.isEmpty() && missing.initialBasePath.isEmpty());

        ConflictRecord record;
        record.path = "doc (conflicted copy 2024-03-05 100000).odt";
        record.baseFileId = "1";
        record.baseModtime = 5;
        record.baseEtag = "e1";
        record.initialBasePath = "doc.odt";
        j->setConflictRecord(record);
        record.baseEtag = "e2";
        // The path is the key: this store replaces the record, so e2 is read back and the path is
        // listed once.
        j->setConflictRecord(record);
        const ConflictRecord read = j->conflictRecord(record.path);
        QCOMPARE(read.path, record.path);
        QCOMPARE(read.baseFileId, record.baseFileId);
        QCOMPARE(read.baseModtime, record.baseModtime);
        QCOMPARE(read.baseEtag, QByteArray("e2"));
        QCOMPARE(read.initialBasePath, record.initialBasePath);
        QCOMPARE(j->conflictRecordPaths(), QByteArrayList({record.path}));

        j->deleteConflictRecord(record.path);
        QVERIFY(j->conflictRecordPaths().isEmpty());
    }

    void conflictBaseName_data()
    {
        QTest::addColumn<QByteArray>("conflictName");
        QTest::addColumn<QByteArray>("recordedFileId");
        QTest::addColumn<QByteArray>("baseName");
        const QByteArray copy = "dir/Report (conflicted copy admin 2024-03-05 100000).docx";
        // The id 77 belongs to the record at moved/Report.docx, so the file's present path wins
        // over what the conflict name suggests.
        QTest::newRow("the file moved since") << copy << QByteArray("77") << QByteArray("moved/Report.docx");
        // No file record has this id, so the base name comes from the conflict name: cutting "
        // (conflicted copy admin 2024-03-05 100000)" out of it leaves dir/Report.docx.
        QTest::newRow("no file with that id") << copy << QByteArray("404") << QByteArray("dir/Report.docx");
        QTest::newRow("no record") << copy << QByteArray() << QByteArray("dir/Report.docx");
        // A name without the conflict tag has no base, and the answer is empty rather than the
        // name itself.
        QTest::newRow("no conflict copy") << QByteArray("plain.txt") << QByteArray() << QByteArray();
    }
    void conflictBaseName()
    {
        QFETCH(QByteArray, conflictName);
        QFETCH(QByteArray, recordedFileId);
        QFETCH(QByteArray, baseName);
        TemporaryJournal j;
        auto moved = TemporaryJournal::makeRecord("moved/Report.docx");
        moved._fileId = "77";
        QVERIFY(j.addRecord(moved));
        // An empty id in the data means that no conflict record is stored. Where one is, it holds
        // only the path and the file id, without an initial base path, so the fallback has nothing
        // but the name to work from.
        if (!recordedFileId.isEmpty()) {
            ConflictRecord record;
            record.path = conflictName;
            record.baseFileId = recordedFileId;
            j->setConflictRecord(record);
        }
        QCOMPARE(j->conflictFileBaseName(conflictName), baseName);
    }

    void caseClashRecords()
    {
        TemporaryJournal j;
        ConflictRecord first;
        first.path = "Readme (case clash from 2024-03-05 100000).md";
        first.initialBasePath = "readme.md";
        first.baseFileId = "1";
        j->setCaseConflictRecord(first);
        // The same record is found by the path of the original file and by that of the copy.
        QCOMPARE(j->caseConflictRecordByBasePath(QStringLiteral("readme.md")).path, first.path);
        QCOMPARE(j->caseConflictRecordByPath(QString::fromUtf8(first.path)).baseFileId, QByteArray("1"));

        // A second copy of the same base file replaces the first one's record.
        ConflictRecord second = first;
        // Only the path differs from the first record. The shared base path makes the store below
        // a replacement, so the first copy can no longer be found by its path.
        second.path = "README (case clash from 2024-03-06 100000).md";
        j->setCaseConflictRecord(second);
        QCOMPARE(j->caseClashConflictRecordPaths(), QByteArrayList({second.path}));
        QVERIFY(!j->caseConflictRecordByPath(QString::fromUtf8(first.path)).isValid());

        // Called by name through the meta-object system, so the compiler does not check it. If the
        // method is renamed, takes another argument type or is no longer invokable, this fails
        // only when the test runs.
        QVERIFY(QMetaObject::invokeMethod(&j.journal(), "deleteCaseClashConflictByPathRecord",
            Q_ARG(QString, QString::fromUtf8(second.path))));
        QVERIFY(j->caseClashConflictRecordPaths().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalTables)
#include "testsyncjournaltables.moc"
