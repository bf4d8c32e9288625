// The journal file as a whole: its name, migration from the older name, opening with its
// settings, the schema and its upgrades, the version row, and what the journal does with
// broken, busy, vanished and crashed files.
#include "childprocess.h"
#include "filesystembase.h"
#include "journalrecords.h"
#include "ownsql.h"
#include "specialentries.h"
#include "syncjournaldb.h"
#include "temporaryjournal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

using namespace HVC;
using TestSupport::TemporaryJournal;

namespace {

// An unreadable file and an empty one both give an empty array, so a caller that must tell them
// apart has to check for the file itself.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// Every entry below folder with its type, size and bytes: what a refused journal must leave as it was.
QStringList stateOf(const QString &folder)
{
    // One line for each entry, sorted by name, so two listings are equal when nothing changed. A
    // file named a with the bytes "hi" gives "a 2 6869".
    QStringList state;
    // Hidden brings in names with a leading dot, and System brings in dangling links, pipes and
    // devices, which QDir would otherwise leave out.
    for (const QFileInfo &entry : QDir(folder).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        state << entry.fileName() + QLatin1Char(' ') + QString::number(entry.size()) + QLatin1Char(' ')
                + QString::fromLatin1(readFile(entry.filePath()).toHex());
    }
    return state;
}

bool makeLink(const QString &target, const QString &link)
{
    // symlink() does not need its target to exist, which is how the tests get dangling links. A
    // name that is already taken makes it fail.
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// An SQLite file of another program, with a table of its own.
bool makeOtherDatabase(const QString &path)
{
    sqlite3 *db = nullptr;
    const bool made = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
        && sqlite3_exec(
               db, "CREATE TABLE mail(id INTEGER); INSERT INTO mail VALUES (7);", nullptr, nullptr, nullptr)
            == SQLITE_OK;
    // sqlite3_open can hand back a handle even when it fails, so the handle is closed in both
    // cases; closing a null handle does nothing.
    sqlite3_close(db);
    return made;
}

// "name TYPE" of every column, in table order.
QString columnsOf(TemporaryJournal &j, const QByteArray &table)
{
    // The table name is pasted into the SQL, so callers pass plain literals. The result reads like
    // "path TEXT, pinState INTEGER".
    return j.queryColumn("SELECT name || ' ' || type FROM pragma_table_info('" + table + "')")
        .join(QStringLiteral(", "));
}

} // namespace

// Qt Test runs the private slots as tests, with the _data functions giving their rows; the helpers
// in the plain private section at the end are not run by themselves. In the tests, j-> reaches the
// journal under test, while j.queryValue and j.queryColumn read the file through a connection of
// their own and close the journal for it. A test that goes on with the journal after such a query
// therefore has it opened again.
class TestSyncJournalDb : public QObject
{
    Q_OBJECT

private slots:
    void dbName()
    {
        QTemporaryDir dir;
        const QUrl url(QStringLiteral("https://files.example.test/"));
        const QString name =
            SyncJournalDb::makeDbName(dir.path(), url, QStringLiteral("/Photos"), QStringLiteral("ann"));
        // The name is .sync_, twelve lowercase hex digits and .db; the leading dot hides the file
        // in the user's folder.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\.sync_[0-9a-f]{12}\\.db$")).match(name).hasMatch(),
            qPrintable(name));
        // The same account, address and remote path must give the same name again, or a restarted
        // client would not find its journal.
        QCOMPARE(SyncJournalDb::makeDbName(dir.path(), url, QStringLiteral("/Photos"), QStringLiteral("ann")),
            name);
        // User and remote path both enter the hash. Without them, two connections that share a
        // local folder would write to one journal.
        QVERIFY(SyncJournalDb::makeDbName(dir.path(), url, QStringLiteral("/Photos"), QStringLiteral("bob"))
            != name);
        QVERIFY(SyncJournalDb::makeDbName(dir.path(), url, QStringLiteral("/Music"), QStringLiteral("ann"))
            != name);
        // Existing folders hold journals of this name: the first twelve hex digits of the MD5 of
        // "alice@https://example.com:/" (computed apart, with md5sum).
        QCOMPARE(SyncJournalDb::makeDbName(dir.path(), QUrl(QStringLiteral("https://example.com")),
                     QStringLiteral("/"), QStringLiteral("alice")),
            QStringLiteral(".sync_735908a6a5a5.db"));
        // The writability probe leaves nothing behind.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    // Whatever another program puts at the journal's name or a side file's, a link (dangling or to
    // another program's database) or no file, the journal is refused with its reason, and nothing
    // outside the folder is created or changed.
    void journalRefusesWhatIsNoFileOfItsOwn_data()
    {
        // The suffix chooses which name is taken, the journal's own or one of SQLite's side files,
        // and kind chooses what stands there.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("kind");
        QTest::newRow("dangling link at the name") << QString() << QStringLiteral("dangling");
        QTest::newRow("link to another database") << QString() << QStringLiteral("database");
        QTest::newRow("folder at the name") << QString() << QStringLiteral("folder");
        QTest::newRow("named pipe at the name") << QString() << QStringLiteral("fifo");
        QTest::newRow("dangling link as the log") << QStringLiteral("-wal") << QStringLiteral("dangling");
        QTest::newRow("dangling link as the shared memory")
            << QStringLiteral("-shm") << QStringLiteral("dangling");
        QTest::newRow("link to a file as the rollback journal")
            << QStringLiteral("-journal") << QStringLiteral("database");
        QTest::newRow("named pipe as the log") << QStringLiteral("-wal") << QStringLiteral("fifo");
        QTest::newRow("named pipe as the shared memory") << QStringLiteral("-shm") << QStringLiteral("fifo");
        QTest::newRow("named pipe as the rollback journal")
            << QStringLiteral("-journal") << QStringLiteral("fifo");
        QTest::newRow("device as the rollback journal")
            << QStringLiteral("-journal") << QStringLiteral("device");
    }

    void journalRefusesWhatIsNoFileOfItsOwn()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, kind);
        QTemporaryDir root;
        QTemporaryDir outside;
        const QString journal = root.filePath(QStringLiteral(".sync_0123456789ab.db"));
        const QString name = journal + suffix;
        if (kind == QLatin1String("dangling"))
            QVERIFY(makeLink(outside.filePath(QStringLiteral("made.db")), name));
        // The link leads to a valid database, so opening it would succeed. The refusal has to come
        // from the link itself, not from unreadable content.
        if (kind == QLatin1String("database")) {
            QVERIFY(makeOtherDatabase(outside.filePath(QStringLiteral("mail.db"))));
            QVERIFY(makeLink(outside.filePath(QStringLiteral("mail.db")), name));
        }
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(name));
        // A pipe is neither a link nor a folder, so a check for links alone would let it through.
        if (kind == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(name).constData(), 0600) == 0);
        // Making a device node usually needs root, so an ordinary account skips this row instead
        // of failing it.
        if (kind == QLatin1String("device") && !TestSupport::makeEntry(TestSupport::EntryKind::Device, name))
            QSKIP("This machine does not let the test make a device");
        // Taken after the planting, so the link's target is already part of the state. In the
        // dangling rows the folder is empty and has to stay so.
        const QStringList outsideBefore = stateOf(outside.path());

        SyncJournalDb db(journal);
        QVERIFY(!db.open());
        QVERIFY(!db.isOpen());
        // The text is checked as well as the failure, since an open that failed for another reason
        // would prove nothing about this check.
        QVERIFY2(db.openError().contains(QStringLiteral("is a link or no file")), qPrintable(db.openError()));
        // Creating a file through a dangling link makes the file at the link's target, so a
        // journal that followed it would show up here.
        QCOMPARE(stateOf(outside.path()), outsideBefore);
        // Neither the journal nor another side file was made beside what stands there.
        QStringList made =
            QDir(root.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Just the planted name may be there. With a link at -wal, for example, a main file beside
        // it would mean that the check came after the file was created.
        QCOMPARE(made, QStringList{QFileInfo(name).fileName()});
    }

    // A folder reached through a link of the user's own, above it, is no link at the journal's
    // name: the journal opens there, and its file is in the folder.
    void journalInAFolderNamedThroughALinkOpens()
    {
        QTemporaryDir base;
        QVERIFY(QDir().mkdir(base.filePath(QStringLiteral("real"))));
        QVERIFY(makeLink(base.filePath(QStringLiteral("real")), base.filePath(QStringLiteral("named"))));
        const QString journal = base.filePath(QStringLiteral("named/.sync_0123456789ab.db"));
        SyncJournalDb db(journal);
        QVERIFY(db.open());
        QVERIFY(db.setFileRecord(TemporaryJournal::makeRecord("a")));
        db.close();
        // The file is looked up through the real folder, not the link, which shows that the
        // journal landed where the link leads and is a regular file.
        QFileInfo file(base.filePath(QStringLiteral("real/.sync_0123456789ab.db")));
        QVERIFY(file.isFile() && !file.isSymLink());
    }

    // The journal and its side files removed while it runs and links put in their place: the next
    // call notices and fails, the ones after it are refused, and nothing is written outside.
    void journalSwappedForLinksWhileOpenWritesNothingOutside()
    {
        TemporaryJournal j;
        QTemporaryDir outside;
        QVERIFY(j.addRecord("a"));
        // Removing a name leaves the open file alive for the journal's connection, so the journal
        // still holds its old file while the links now stand at its names.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            QFile::remove(j.journalPath() + suffix);
            QVERIFY(makeLink(outside.filePath(QStringLiteral("j") + suffix), j.journalPath() + suffix));
        }
        // The path is checked at most once a second; removed, the file has no links left at once.
        for (int i = 0; i < 3; ++i)
            QVERIFY(!j->setFileRecord(TemporaryJournal::makeRecord("b")));
        // An explicit open is refused too, so the refusal does not depend on which call comes
        // first.
        QVERIFY(!j->open());
        QVERIFY(QDir(outside.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
        // Put back by the user as files, the journal starts afresh.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QVERIFY(QFile::remove(j.journalPath() + suffix));
        // QFile::remove took away the links themselves, not what they point to, so the names are
        // free again.
        QVERIFY(j.addRecord("c"));
        // Record a went with the removed file and b was never stored, so c stands alone in the new
        // journal.
        QCOMPARE(j.queryColumn("SELECT path FROM metadata"), QStringList({"c"}));
    }

    // The sync folder's root swapped for a link to another folder once its run opened it: the
    // journal is not opened, nor made, where the link leads.
    void journalOfARootSwappedForALinkIsRefused()
    {
        QTemporaryDir base;
        const QString root = base.filePath(QStringLiteral("Sync"));
        const QString outside = base.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkdir(root) && QDir().mkdir(outside));
        // The registration is made while the real folder is still in place and stays alive through
        // the open below. It has to come before the rename, or the link would be what it
        // registers.
        const FileSystem::SyncRootRegistration registration(root);
        QVERIFY(QDir().rename(root, root + QStringLiteral("-kept")));
        QVERIFY(makeLink(outside, root));
        SyncJournalDb db(root + QStringLiteral("/.sync_0123456789ab.db"));
        QVERIFY(!db.open());
        // The journal's own name is free in this case, so the reason differs from the one for a
        // link at the name: it is the folder that changed.
        QVERIFY2(db.openError().contains(QStringLiteral("no longer the folder")), qPrintable(db.openError()));
        QVERIFY(QDir(outside)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
    }

    // The name probe creates nothing where a dangling link at the name leads.
    void dbNameProbeCreatesNothingThroughALink()
    {
        QTemporaryDir root;
        QTemporaryDir outside;
        const QUrl url(QStringLiteral("https://files.example.test/"));
        // The first call just finds out which name is used, so that the link can be planted
        // exactly where the second call probes.
        const QString name =
            SyncJournalDb::makeDbName(root.path(), url, QStringLiteral("/"), QStringLiteral("ann"));
        QVERIFY(makeLink(outside.filePath(QStringLiteral("probe")), root.filePath(name)));
        // The taken name must not push the function to another one: name finding stays stable, and
        // refusing the link is left to open().
        QCOMPARE(
            SyncJournalDb::makeDbName(root.path(), url, QStringLiteral("/"), QStringLiteral("ann")), name);
        QVERIFY(QDir(outside.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
        // The probe must not clear the link away either, as if it were a leftover of its own.
        QVERIFY(QFileInfo(root.filePath(name)).isSymLink());
    }

    void newJournalHasTheSchema()
    {
        TemporaryJournal j;
        QVERIFY(j->open());
        QVERIFY(QFile::exists(j.journalPath()));

        const QStringList tables =
            j.queryColumn("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
        // The list is compared whole, so a table that is added, dropped or renamed fails here
        // until the list is updated.
        QCOMPARE(tables,
            QStringList({"async_poll", "blacklist", "caseconflicts", "checksumtype", "conflicts",
                "datafingerprint", "downloadinfo", "e2EeLockedFolders", "flags", "key_value_store",
                "metadata", "selectivesync", "uploadinfo", "version"}));

        // Names, declared types and order are compared as one text. Existing journals carry these
        // very names, so another spelling would be another column to them.
        QCOMPARE(columnsOf(j, "metadata"),
            QStringLiteral(
                "phash INTEGER(8), pathlen INTEGER, path VARCHAR(4096), inode INTEGER, uid INTEGER, "
                "gid INTEGER, mode INTEGER, modtime INTEGER(8), type INTEGER, md5 VARCHAR(32), "
                "fileid VARCHAR(128), remotePerm VARCHAR(128), filesize BIGINT, ignoredChildrenRemote INT, "
                "contentChecksum TEXT, contentChecksumTypeId INTEGER, e2eMangledName TEXT, "
                "isE2eEncrypted INTEGER, e2eCertificateFingerprint TEXT, isShared INTEGER, "
                "lastShareStateFetchedTimestmap INTEGER, sharedByMe INTEGER, lock INTEGER, "
                "lockType INTEGER, lockOwnerDisplayName TEXT, lockOwnerId TEXT, lockOwnerEditor TEXT, "
                "lockTime INTEGER, lockTimeout INTEGER, lockToken TEXT, isLivePhoto INTEGER, "
                "livePhotoFile TEXT, quotaBytesUsed BIGINT, quotaBytesAvailable BIGINT"));
        // SQLite adds a NOT NULL column to an existing table only with a default that is not null,
        // here -1. The quotes around notnull are needed because it is also an SQL keyword.
        QCOMPARE(j.queryColumn("SELECT dflt_value || ' ' || \"notnull\" FROM pragma_table_info('metadata') "
                               "WHERE name LIKE 'quota%'"),
            QStringList({"-1 1", "-1 1"}));

        // SQLite keeps a declared type as written, so the types in square brackets come back with
        // their brackets and must be expected that way.
        QCOMPARE(columnsOf(j, "blacklist"),
            QStringLiteral("path VARCHAR(4096), lastTryEtag VARCHAR[32], lastTryModtime INTEGER[8], "
                           "retrycount INTEGER, errorstring VARCHAR[4096], lastTryTime INTEGER(8), "
                           "ignoreDuration INTEGER(8), renameTarget VARCHAR(4096), errorCategory INTEGER(8), "
                           "requestId VARCHAR(36)"));
        QCOMPARE(columnsOf(j, "uploadinfo"),
            QStringLiteral("path VARCHAR(4096), chunk INTEGER, transferid INTEGER, errorcount INTEGER, "
                           "size INTEGER(8), modtime INTEGER(8), contentChecksum TEXT"));
        QCOMPARE(columnsOf(j, "conflicts"),
            QStringLiteral("path TEXT, baseFileId TEXT, baseEtag TEXT, baseModtime INTEGER, basePath TEXT"));
        QCOMPARE(columnsOf(j, "caseconflicts"),
            QStringLiteral("path TEXT, baseFileId TEXT, baseEtag TEXT, baseModtime INTEGER, basePath TEXT"));
        QCOMPARE(columnsOf(j, "downloadinfo"),
            QStringLiteral(
                "path VARCHAR(4096), tmpfile VARCHAR(4096), etag VARCHAR(32), errorcount INTEGER"));
        QCOMPARE(columnsOf(j, "key_value_store"), QStringLiteral("key VARCHAR(4096), value VARCHAR(4096)"));
        QCOMPARE(columnsOf(j, "async_poll"),
            QStringLiteral(
                "path VARCHAR(4096), modtime INTEGER(8), filesize BIGINT, pollpath VARCHAR(4096)"));
        QCOMPARE(columnsOf(j, "selectivesync"), QStringLiteral("path VARCHAR(4096), type INTEGER"));
        QCOMPARE(columnsOf(j, "checksumtype"), QStringLiteral("id INTEGER, name TEXT"));
        QCOMPARE(columnsOf(j, "datafingerprint"), QStringLiteral("fingerprint TEXT"));
        QCOMPARE(columnsOf(j, "flags"), QStringLiteral("path TEXT, pinState INTEGER"));
        QCOMPARE(columnsOf(j, "version"),
            QStringLiteral("major INTEGER(8), minor INTEGER(8), patch INTEGER(8), custom VARCHAR(256)"));
        QCOMPARE(
            columnsOf(j, "e2EeLockedFolders"), QStringLiteral("folderId VARCHAR(128), token VARCHAR(4096)"));

        // SQLite makes indexes of its own for primary keys, with names that begin with sqlite_.
        // They are left out, so the list holds the journal's own indexes.
        QCOMPARE(
            j.queryColumn("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' "
                          "ORDER BY name"),
            QStringList(
                {"blacklist_index", "caseconflicts_basePath", "metadata_e2e_id", "metadata_e2e_status",
                    "metadata_fileid", "metadata_inode", "metadata_parent", "metadata_path"}));
        // This index is built on an expression, and parent_hash is no built-in SQLite function. A
        // connection that writes to metadata must have it registered, or SQLite refuses the write.
        QCOMPARE(j.queryValue("SELECT sql FROM sqlite_master WHERE name='metadata_parent'"),
            QStringLiteral("CREATE INDEX metadata_parent ON metadata(parent_hash(path))"));

        // The four columns are joined with dots, so 33, 0, 7 and custom value 2 read as 33.0.7.2.
        QCOMPARE(j.queryValue("SELECT major || '.' || minor || '.' || patch || '.' || custom FROM version"),
            QStringLiteral("33.0.7.2"));
        // A second row would make it a matter of chance which version an upgrade starts from.
        QCOMPARE(j.queryValue("SELECT count(*) FROM version"), QStringLiteral("1"));
    }

    void reopeningChangesNothing()
    {
        TemporaryJournal j;
        QVERIFY(j->open());
        // The statements that made the tables and indexes are the whole layout as text, so a
        // second open that altered or rebuilt one would change this list.
        const QStringList schema = j.queryColumn("SELECT sql FROM sqlite_master ORDER BY name");
        QVERIFY(j.addRecord("dir", ItemTypeDirectory));
        j.reopen();
        QVERIFY(j->open());
        QCOMPARE(j.queryColumn("SELECT sql FROM sqlite_master ORDER BY name"), schema);
        // A journal of this version is not marked for rediscovery again.
        QCOMPARE(j.queryValue("SELECT md5 FROM metadata WHERE path='dir'"), QStringLiteral("etag-dir"));
    }

    void olderLayoutIsUpgraded()
    {
        TemporaryJournal j;
        {
            // The block closes this connection before the journal opens the file, because the
            // journal takes an exclusive lock.
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(j.journalPath()));
            for (const char *sql :
                {
                    "CREATE TABLE metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,"
                    "uid INTEGER,gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),"
                    "fileid VARCHAR(128),quotaBytesUsed BIGINT,PRIMARY KEY(phash));",
                    "INSERT INTO metadata (phash, path, type, md5, quotaBytesUsed) VALUES "
                    "(1, 'dir', 2, 'etag1', 500), (2, 'dir/file', 0, 'etag2', 600);",
                    "CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],"
                    "retrycount INTEGER,errorstring VARCHAR[4096],lastTryTime INTEGER(8),PRIMARY KEY(path));",
                    "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,"
                    "errorcount INTEGER,size INTEGER(8),modtime INTEGER(8),PRIMARY KEY(path));",
                    "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);",
                    "CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));",
                    "INSERT INTO version VALUES (2, 2, 0, '');",
                }) {
                // The old layout is made by hand: quotaBytesUsed has no default,
                // quotaBytesAvailable is absent, blacklist lacks ignoreDuration, and the version
                // row says 2.2.0. The checks below look at one gap after another.
                SqlQuery query(QByteArray(sql), db);
                QVERIFY2(query.exec(), sql);
            }
        }

        // The upgrade runs inside open(); no separate call asks for it.
        QVERIFY(j->open());
        // Quota columns without a default lose their values and come back as -1.
        QCOMPARE(
            j.queryColumn("SELECT quotaBytesUsed FROM metadata ORDER BY path"), QStringList({"-1", "-1"}));
        QCOMPARE(
            j.queryValue("SELECT dflt_value FROM pragma_table_info('metadata') WHERE name='quotaBytesUsed'"),
            QStringLiteral("-1"));
        // quotaBytesUsed stood in the middle of the upgrade's input but now comes next to last,
        // because the column was dropped and added again, and SQLite adds columns at the end.
        QVERIFY(columnsOf(j, "metadata")
                    .endsWith(QStringLiteral("quotaBytesUsed BIGINT, quotaBytesAvailable BIGINT")));
        // A table that had lastTryTime still gets ignoreDuration, which the blacklist lookup needs.
        QVERIFY(columnsOf(j, "blacklist")
                    .contains(QStringLiteral("lastTryTime INTEGER(8), ignoreDuration INTEGER(8)")));
        // Columns missing from the other old tables are filled in by the same open, whatever the
        // version row says about them.
        QVERIFY(columnsOf(j, "blacklist").contains(QStringLiteral("requestId VARCHAR(36)")));
        QVERIFY(columnsOf(j, "uploadinfo").endsWith(QStringLiteral("contentChecksum TEXT")));
        QVERIFY(columnsOf(j, "conflicts").endsWith(QStringLiteral("basePath TEXT")));
        // A client older than 2.3 forces a new listing of every directory.
        QCOMPARE(
            j.queryColumn("SELECT md5 FROM metadata ORDER BY path"), QStringList({"_invalid_", "etag2"}));
        QCOMPARE(j.queryValue("SELECT major || '.' || minor || '.' || patch FROM version"),
            QStringLiteral("33.0.7"));
    }

    // The rows sit on both sides of the limits: 2.2 still forces rediscovery and 3.16 does not,
    // while 3.16 still gets the encryption repair and 3.17 does not.
    void versionRow_data()
    {
        QTest::addColumn<QByteArray>("versionRow");
        QTest::addColumn<bool>("rediscovery");
        QTest::addColumn<bool>("encryptionRepair");
        QTest::addColumn<QString>("rowAfter");
        // Without a version row the journal is listed anew, but the encryption repair does not
        // run.
        QTest::newRow("no row") << QByteArray() << true << false << "33.0.7.2";
        QTest::newRow("1.8.1") << QByteArray("1, 8, 1, ''") << true << true << "33.0.7.2";
        QTest::newRow("2.2") << QByteArray("2, 2, 5, ''") << true << true << "33.0.7.2";
        QTest::newRow("3.16") << QByteArray("3, 16, 0, ''") << false << true << "33.0.7.2";
        QTest::newRow("3.17") << QByteArray("3, 17, 0, ''") << false << false << "33.0.7.2";
        // The numbers already match, so the row is not rewritten and x survives. A row that is
        // rewritten gets the custom value 2.
        QTest::newRow("same version keeps its custom value")
            << QByteArray("33, 0, 7, 'x'") << false << false << "33.0.7.x";
        // A journal from a later version gets this version's numbers, with neither rediscovery nor
        // repair.
        QTest::newRow("newer") << QByteArray("40, 1, 0, 'y'") << false << false << "33.0.7.2";
    }
    void versionRow()
    {
        QFETCH(QByteArray, versionRow);
        QFETCH(bool, rediscovery);
        QFETCH(bool, encryptionRepair);
        QFETCH(QString, rowAfter);

        TemporaryJournal j;
        // An encrypted folder holding a file without encryption status is what the repair looks
        // for; the folder plain beside it shows the rediscovery mark separately.
        auto encrypted = TemporaryJournal::makeRecord("enc", ItemTypeDirectory);
        encrypted._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        QVERIFY(j.addRecord(encrypted));
        QVERIFY(j.addRecord("enc/file"));
        QVERIFY(j.addRecord("plain", ItemTypeDirectory));
        // queryColumn serves here to run a statement without results. The row just written by the
        // journal is replaced by the one under test.
        j.queryColumn("DELETE FROM version");
        if (!versionRow.isEmpty())
            j.queryColumn("INSERT INTO version VALUES (" + versionRow + ")");

        // The version row is looked at while opening, so the edited row takes effect with this
        // reopen.
        j.reopen();
        QVERIFY(j->open());
        QCOMPARE(j.queryValue("SELECT major || '.' || minor || '.' || patch || '.' || custom FROM version"),
            rowAfter);
        QCOMPARE(j.queryValue("SELECT md5 FROM metadata WHERE path='plain'"),
            rediscovery ? QStringLiteral("_invalid_") : QStringLiteral("etag-plain"));
        // With the repair, the file below the encrypted folder goes from 0 to 4. Without it, the 0
        // it was stored with stays.
        QCOMPARE(j.queryValue("SELECT isE2eEncrypted FROM metadata WHERE path='enc/file'"),
            encryptionRepair ? QStringLiteral("4") : QStringLiteral("0"));
    }

    // A tag stands for a file name and its content at once. In filesAfter, "new-wal=old-wal" means
    // that the file at the new log name holds what was in the old log.
    void migration_data()
    {
        QTest::addColumn<QStringList>("oldFiles");
        QTest::addColumn<QStringList>("newFiles");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("filesAfter");
        // Each file is written with its own name as content, so the test sees what moved where.
        QTest::newRow("no old journal")
            << QStringList() << QStringList({"new"}) << true << QStringList({"new"});
        QTest::newRow("old journal alone")
            << QStringList({"old"}) << QStringList() << true << QStringList({"new=old"});
        // The side files have to move with the database: committed records may still sit in the
        // log alone, and SQLite looks for it under the database's current name.
        QTest::newRow("old journal with side files")
            << QStringList({"old", "old-wal", "old-shm"}) << QStringList() << true
            << QStringList({"new=old", "new-wal=old-wal", "new-shm=old-shm"});
        // Once a journal with the new name exists it is the one in use, so the old files stay
        // where they are, untouched.
        QTest::newRow("current journal is never replaced")
            << QStringList({"old", "old-wal"}) << QStringList({"new"}) << true
            << QStringList({"new", "old", "old-wal"});
        // A log left from another database must not end up beside the moved one, where SQLite
        // would take it for that database's own.
        QTest::newRow("stale side files of a missing journal go")
            << QStringList({"old"}) << QStringList({"new-wal"}) << true << QStringList({"new=old"});
    }
    void migration()
    {
        QFETCH(QStringList, oldFiles);
        QFETCH(QStringList, newFiles);
        QFETCH(bool, ok);
        QFETCH(QStringList, filesAfter);

        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        const QString oldName = folder + QStringLiteral(".rezod_journal.db");
        const QString newName = folder + QStringLiteral(".sync_0123456789ab.db");
        // Turns a tag into a path: for "old-wal" the leading old is cut off and -wal is put behind
        // the old journal's name.
        const auto fileName = [&](const QString &tag) -> QString {
            QString suffix = tag;
            suffix.remove(QRegularExpression(QStringLiteral("^(old|new)")));
            return (tag.startsWith(QLatin1String("old")) ? oldName : newName) + suffix;
        };
        for (const QString &tag : oldFiles + newFiles)
            QVERIFY(writeFile(fileName(tag), tag.toUtf8()));

        QCOMPARE(SyncJournalDb::maybeMigrateDb(folder, newName), ok);

        QStringList after;
        const QStringList entries = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        // Looks at the six possible names and notes where the content differs from the name, so
        // new holding old becomes "new=old".
        for (const char *name : {"new", "new-wal", "new-shm", "old", "old-wal", "old-shm"}) {
            const QString tag = QString::fromLatin1(name);
            const QString path = fileName(tag);
            if (!QFile::exists(path))
                continue;
            const QString content = QString::fromUtf8(readFile(path));
            after.append(content == tag ? tag : tag + QLatin1Char('=') + content);
        }
        // The loop above does not go in alphabetical order and the rows may not either, so both
        // lists are sorted before they are compared.
        std::sort(after.begin(), after.end());
        std::sort(filesAfter.begin(), filesAfter.end());
        QCOMPARE(after, filesAfter);
        // The loop knows six names and would miss any other file. The count of entries catches a
        // backup or probe left behind.
        QCOMPARE(entries.size(), filesAfter.size());
    }

    void garbageJournalIsReplaced()
    {
        TemporaryJournal j;
        // These bytes do not begin with SQLite's file header, so SQLite reports that the file is
        // no database.
        const QByteArray garbage(4096, '\x5a');
        QVERIFY(writeFile(j.journalPath(), garbage));
        QVERIFY(j->open());
        // The broken file is set aside under another name, byte for byte, before a new journal
        // takes its place.
        QCOMPARE(readFile(SqlDatabase::corruptFileName(j.journalPath())), garbage);
        QCOMPARE(j.queryValue("SELECT count(*) FROM version"), QStringLiteral("1"));
    }

    void journalInUseIsNotDeleted()
    {
        TemporaryJournal j;
        QVERIFY(j.addRecord("kept"));

        // The journal holds its exclusive lock; a second connection must give up, not recreate.
        SqlDatabase other;
        // The lock is not going to be released here, so a short wait keeps the expected failure
        // quick.
        other.setBusyTimeout(10);
        QVERIFY(!other.openOrCreateReadWrite(j.journalPath()));
        // Busy is not broken: moving the file aside here would take a healthy journal away from
        // the connection that uses it.
        QVERIFY(!QFile::exists(SqlDatabase::corruptFileName(j.journalPath())));

        SyncJournalFileRecord record;
        QVERIFY(j->getFileRecord(QByteArray("kept"), &record));
        QVERIFY(record.isValid());
        j->close();
        // The same connection gets in once the journal is closed, so the lock was what kept it out
        // before.
        QVERIFY(other.openOrCreateReadWrite(j.journalPath()));
    }

    void busyJournalWaitsForTheLock()
    {
        TemporaryJournal j;
        QVERIFY(j.addRecord("kept"));
        // The lock has to be free for the holder below. The later getFileRecord opens the journal
        // again by itself.
        j->close();

        SqlDatabase holder;
        QVERIFY(holder.openOrCreateReadWrite(j.journalPath()));
        // BEGIN EXCLUSIVE keeps other connections out until the COMMIT in the thread.
        SqlQuery lock("BEGIN EXCLUSIVE", holder);
        QVERIFY(lock.exec());
        // Another thread lets go of the lock while the journal's open waits for it.
        std::thread releaser([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            SqlQuery("COMMIT", holder).exec();
            holder.close();
        });
        SyncJournalFileRecord record;
        // The call finds the journal closed, opens it and waits there for about 300 ms until the
        // lock goes. Giving up at once would make it return false.
        const bool found = j->getFileRecord(QByteArray("kept"), &record);
        // The join comes before the checks. A failing QVERIFY returns from the function, and
        // destroying a thread that was not joined ends the whole process.
        releaser.join();
        QVERIFY(found);
        QVERIFY(record.isValid());
        QVERIFY(!QFile::exists(SqlDatabase::corruptFileName(j.journalPath())));
    }

    void vanishedFileIsRecreated()
    {
        TemporaryJournal j;
        QVERIFY(j.addRecord("a"));
        // On Unix an open file can be removed. The journal's handle goes on working, so writes
        // would seem to succeed and be lost with the file.
        QVERIFY(QFile::remove(j.journalPath()));
        // The first call notices and fails, the next one starts a new journal.
        QVERIFY(!j->setFileRecord(TemporaryJournal::makeRecord("b")));
        QVERIFY(!j->isOpen());
        QVERIFY(j.addRecord("c"));
        // The new journal begins empty: a belonged to the removed file, and b was turned down with
        // an error rather than stored somewhere lost.
        QCOMPARE(j.queryColumn("SELECT path FROM metadata"), QStringList({"c"}));
    }

    void movedFileIsNoticed()
    {
        TemporaryJournal j;
        QVERIFY(j.addRecord("a"));
        QVERIFY(QFile::rename(j.journalPath(), j.journalPath() + QStringLiteral(".moved")));
        // The path is checked at most once a second; the open handle does not see a rename.
        QTest::qWait(1100);
        QVERIFY(!j->setFileRecord(TemporaryJournal::makeRecord("b")));
        // Like a deleted file, a moved one costs one failed call, after which a new journal is
        // made at the old path.
        QVERIFY(j.addRecord("c"));
        QCOMPARE(j.queryColumn("SELECT path FROM metadata"), QStringList({"c"}));
    }

    // A journal closed for good (its folder is being removed) is never created again: a late
    // write fails and leaves no file behind.
    void closedForGoodStaysClosed()
    {
        TemporaryJournal j;
        QVERIFY(j.addRecord("a"));
        j->closeForGood();
        // The file is removed after the closing, so a file found at this path at the end can only
        // have been made by one of the calls in between.
        QVERIFY(QFile::remove(j.journalPath()));
        // Writing, reading and opening are tried in turn, because in the other tests each of them
        // opens a closed journal again.
        QVERIFY(!j->setFileRecord(TemporaryJournal::makeRecord("b")));
        SyncJournalFileRecord record;
        QVERIFY(!j->getFileRecord(QByteArray("a"), &record));
        QVERIFY(!j->open());
        QVERIFY(!j->isOpen());
        QVERIFY(!QFile::exists(j.journalPath()));
    }

    void closedJournalCountsNothing()
    {
        TemporaryJournal j;
        // -1 means that the journal is not open, 0 that it is open and empty. Unlike reading or
        // writing a record, counting does not open the journal.
        QCOMPARE(j->getFileRecordCount(), -1);
        QVERIFY(j->open());
        QCOMPARE(j->getFileRecordCount(), 0);
        j->close();
        QVERIFY(!j->isOpen());
        QCOMPARE(j->getFileRecordCount(), -1);
    }

    void journalMode()
    {
        QTemporaryDir dir;
        // A local file system keeps WAL.
        QCOMPARE(SyncJournalDb::defaultJournalMode(dir.filePath(QStringLiteral("x.db"))), QByteArray("WAL"));
    }

    void networkFileSystems_data()
    {
        // These are the file system type numbers that statfs reports. The column is 64 bits wide
        // because values such as 0xFF534D42 would turn negative in a signed 32-bit number and no
        // longer match.
        QTest::addColumn<qint64>("type");
        QTest::addColumn<bool>("network");
        QTest::newRow("nfs") << qint64(0x6969) << true;
        QTest::newRow("cifs") << qint64(0xFF534D42) << true;
        QTest::newRow("smb2") << qint64(0xFE534D42) << true;
        QTest::newRow("fuse") << qint64(0x65735546) << true;
        // 9p and tmpfs differ in the last digit alone, 0x01021997 against 0x01021994, yet one is
        // remote and the other is memory, so the whole number has to be compared.
        QTest::newRow("9p") << qint64(0x01021997) << true;
        QTest::newRow("ext4") << qint64(0xEF53) << false;
        QTest::newRow("btrfs") << qint64(0x9123683E) << false;
        QTest::newRow("tmpfs") << qint64(0x01021994) << false;
    }
    void networkFileSystems()
    {
        QFETCH(qint64, type);
        QFETCH(bool, network);
        QCOMPARE(SyncJournalDb::isNetworkFileSystemType(type), network);
    }

    // The settings from the environment are read once per process: each row runs in a child.
    void environmentSettings_data()
    {
        // expected and unexpected hold pieces of the child's log output: a row passes when all of
        // the first and none of the second are found there.
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("unexpected");
        const QString jm = QStringLiteral("HALVANE_SQLITE_JOURNAL_MODE");
        const QString lm = QStringLiteral("HALVANE_SQLITE_LOCKING_MODE");
        const QString ts = QStringLiteral("HALVANE_SQLITE_TEMP_STORE");
        // An empty value leaves the variable unset, so this row shows what the journal does by
        // itself. No temp_store line may appear, since that setting is not touched unless asked
        // for.
        QTest::newRow("defaults") << jm << QString()
                                  << QStringList({"journal_mode= \"wal\"", "locking_mode= \"exclusive\"",
                                         "synchronous= \"NORMAL\""})
                                  << QStringList({"temp_store"});
        // Leaving WAL also raises synchronous from NORMAL to FULL: with a rollback journal,
        // SQLite's NORMAL does not protect as well against a power loss.
        QTest::newRow("delete") << jm << "delete"
                                << QStringList({"journal_mode= \"delete\"", "synchronous= \"FULL\""})
                                << QStringList({"Ignoring"});
        QTest::newRow("wal in lower case")
            << jm << "wal" << QStringList({"synchronous= \"NORMAL\""}) << QStringList({"Ignoring"});
        QTest::newRow("statement smuggled into the journal mode")
            << jm << "WAL; DROP TABLE metadata"
            << QStringList({"Ignoring", "journal_mode= \"wal\"", "metadata table present"}) << QStringList();
        QTest::newRow("normal locking")
            << lm << "normal" << QStringList({"locking_mode= \"normal\""}) << QStringList({"Ignoring"});
        QTest::newRow("unknown locking")
            << lm << "bogus" << QStringList({"Ignoring", "locking_mode= \"exclusive\""}) << QStringList();
        // The value is accepted in lower case and logged as MEMORY.
        QTest::newRow("memory temp store")
            << ts << "memory" << QStringList({"temp_store = \"MEMORY\""}) << QStringList({"Ignoring"});
        // The value begins with a valid number, so checking just its start would not do; the whole
        // text has to be a known setting.
        QTest::newRow("temp store with a statement")
            << ts << "2; PRAGMA foo" << QStringList({"Ignoring", "metadata table present"})
            << QStringList({"temp_store ="});
    }
    void environmentSettings()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, unexpected);
        QProcessEnvironment env;
        if (!value.isEmpty())
            env.insert(variable, value);
        // The child runs openInChild from this same program. Its exit is checked first, since
        // output from a crashed run could still hold the expected words.
        const auto run = TestSupport::runTestFunctionInChild(QStringLiteral("openInChild"), env);
        QVERIFY2(run.passed(), qPrintable(run.output));
        // std::as_const keeps the range loop from detaching the shared Qt list, that is, from
        // copying it for nothing.
        for (const QString &text : std::as_const(expected))
            QVERIFY2(
                run.output.contains(text), qPrintable(text + QStringLiteral(" missing in:\n") + run.output));
        for (const QString &text : std::as_const(unexpected))
            QVERIFY2(
                !run.output.contains(text), qPrintable(text + QStringLiteral(" found in:\n") + run.output));
    }
    void openInChild()
    {
        // As a slot, this function is also run in the ordinary pass, where it has no prepared
        // environment and would test nothing.
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process of environmentSettings");
        TemporaryJournal j;
        QVERIFY(j->open());
        QCOMPARE(
            j.queryValue("SELECT count(*) FROM sqlite_master WHERE name='metadata'"), QStringLiteral("1"));
        // The parent looks for this very text, and it is printed only if the table check above has
        // passed.
        qInfo("metadata table present");
    }

    // A run commits each finished transfer: through thousands of commits the write-ahead log stays
    // bounded, and the checkpoint at the end of a run gives its space back.
    void writeAheadLogIsCheckpointedSeldomAndShrinks()
    {
        TemporaryJournal j;
        QVERIFY(j->open());
        const QString wal = j.journalPath() + QStringLiteral("-wal");
        // Each record gets a commit of its own, as the finished transfers of a run do, because it
        // is the number of commits that makes the log grow.
        for (int i = 0; i < 2000; ++i) {
            QVERIFY(j.addRecord("file" + QByteArray::number(i)));
            j->commit(QStringLiteral("test"));
        }
        // Each commit here adds about 35 KB: unchecked, the log passes 64 MiB.
        QVERIFY2(
            QFileInfo(wal).size() < 32 * 1024 * 1024, qPrintable(QString::number(QFileInfo(wal).size())));
        j->walCheckpoint();
        // By default SQLite keeps the log at its length after a checkpoint and writes over it from
        // the start. The size is therefore taken after one more commit, when the space must really
        // be back.
        QVERIFY(j.addRecord("after"));
        j->commit(QStringLiteral("test"));
        QVERIFY2(
            QFileInfo(wal).size() <= 4 * 1024 * 1024, qPrintable(QString::number(QFileInfo(wal).size())));
        // The 2000 records of the loop and the one after the checkpoint must be in the journal, so
        // keeping the log small has cost none of them.
        QCOMPARE(j->getFileRecordCount(), 2001);
    }

    void checksumTypesFollowARecreatedFile()
    {
        TemporaryJournal j;
        auto record = TemporaryJournal::makeRecord("a");
        // The header is split for storage: metadata keeps the checksum and the id of its type, and
        // the checksumtype table keeps the type's name.
        record._checksumHeader = "SHA1:abc";
        QVERIFY(j.addRecord(record));
        j->close();

        // The file breaks while the journal object lives on; its next open starts afresh.
        QVERIFY(writeFile(j.journalPath(), QByteArray(4096, 'g')));
        // MD5 now comes first, so in the new file it can get the id that SHA1 had in the old one.
        // If the journal remembered the old ids, b would be stored with the id of SHA1 and read
        // back as MD5.
        record._checksumHeader = "MD5:def";
        QVERIFY(j.addRecord(record));
        record._path = "b";
        record._checksumHeader = "SHA1:abc";
        QVERIFY(j.addRecord(record));

        SyncJournalFileRecord readBack;
        QVERIFY(j->getFileRecord(QByteArray("b"), &readBack));
        QCOMPARE(readBack._checksumHeader, QByteArray("SHA1:abc"));
        QVERIFY(j->getFileRecord(QByteArray("a"), &readBack));
        QCOMPARE(readBack._checksumHeader, QByteArray("MD5:def"));
    }

    // SQLite itself may end a transaction after an error (full disk, I/O, a trigger's ROLLBACK);
    // the journal must notice, or it never begins one again and reports every commit failed.
    void transactionRolledBackBySqlite()
    {
        TemporaryJournal j;
        QVERIFY(j->open());
        // RAISE(ROLLBACK) undoes the whole transaction, not just the failing insert, and leaves
        // the connection without one. The condition on the path keeps other downloads unaffected.
        j.queryColumn("CREATE TRIGGER planted_rollback BEFORE INSERT ON downloadinfo WHEN NEW.path = 'bad' "
                      "BEGIN SELECT RAISE(ROLLBACK, 'planted rollback'); END;");
        // Planting the trigger went through a connection of its own, which closed the journal.
        QVERIFY(j->open());
        // A transaction has to be under way, or the trigger would have nothing of the journal's to
        // end.
        j->commitIfNeededAndStartNewTransaction(QStringLiteral("test"));
        SyncJournalDb::DownloadInfo info;
        info.tmpfile = QStringLiteral(".bad.~1");
        info.valid = true;
        // The failed insert is expected to log a warning. Qt Test also fails the test if this
        // message does not come, so the line proves that the trigger fired.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("planted rollback"));
        j->setDownloadInfo(QStringLiteral("bad"), info);

        const auto type = SyncJournalDb::SelectiveSyncBlackList;
        QVERIFY(j->setSelectiveSyncList(type, {QStringLiteral("private/")}));
        // The list is in a transaction of its own again, committed like any other.
        j->commit(QStringLiteral("test"), false);
        // Reading through a newly opened journal shows what reached the file; a list that was
        // never committed would be gone.
        j.reopen();
        bool ok = false;
        QCOMPARE(j->getSelectiveSyncList(type, &ok), QStringList({"private/"}));
        QVERIFY(ok);
    }

    // A writer killed at any moment (opening, inside a batch, committing, checkpointing) loses
    // no record it reported committed, to the last field, and leaves a whole file. Most rounds
    // go on with the file the last one left; every fourth starts a fresh one.
    void killedWriterLosesNoCommittedRecord()
    {
        constexpr int rounds = 24;
        // Up to this long after the start: through the open and a good number of commits.
        constexpr int longestRunMs = 400;
        const quint32 seed = QRandomGenerator::global()->generate();
        // The seed is logged so that the same series of delays can be tried again after a failure,
        // though the timing of the processes still varies.
        qInfo() << "kill delays from seed" << seed;
        QRandomGenerator random(seed);

        // Replacing the pointer drops the old temporary journal. Round 0 is divisible by 4, so the
        // pointer is set before its first use.
        std::unique_ptr<TemporaryJournal> j;
        int lastCommitted = -1;
        for (int round = 0; round < rounds; ++round) {
            if (round % 4 == 0) {
                j = std::make_unique<TemporaryJournal>();
                lastCommitted = -1;
            }
            const int committed = runAndKillWriter(j->journalPath(), int(random.bounded(longestRunMs)));
            // A failed check inside a helper returns from the helper alone, so the test has to ask
            // for itself whether to stop.
            if (QTest::currentTestFailed())
                return;
            // Each writer starts again at batch 0 with the same records.
            lastCommitted = std::max(lastCommitted, committed);
            verifyCommittedBatches(*j, lastCommitted);
            if (QTest::currentTestFailed()) {
                qWarning() << "in round" << round << "with seed" << seed;
                return;
            }
        }
    }

private:
    // Starts the writer on the journal, with nothing of this process's environment, and kills it
    // delayMs later. The last batch it reported committed, -1 for none.
    int runAndKillWriter(const QString &journalPath, int delayMs)
    {
        // Kills a separate process, since SIGKILL cannot be caught and leaves no time to close or
        // flush. What is left is what the writer had already handed to the system.
        QProcess child;
        child.setProcessEnvironment(QProcessEnvironment());
        // Standard output alone carries the reports, so log lines of the writer cannot get mixed
        // in.
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QStringLiteral(TOLVARY_BINARY_DIR "/bin/test/journalhelper"),
            {QStringLiteral("write"), journalPath});
        if (!child.waitForStarted()) {
            // QVERIFY contains a plain return, which does not compile in a function that returns
            // int, so the failure is reported by hand.
            QTest::qFail(qPrintable(child.errorString()), __FILE__, __LINE__);
            return -1;
        }
        int committed = -1;
        const auto readReports = [&] {
            // canReadLine holds back a line without its end, so a report cut off by the kill is
            // not read as a smaller number.
            while (child.canReadLine()) {
                // "committed " is ten characters long, so mid(10) leaves the batch number:
                // "committed 12" gives 12. Later lines replace earlier ones, so the last report
                // counts.
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("committed "))
                    committed = line.mid(10).toInt();
            }
        };
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < delayMs && child.state() == QProcess::Running) {
            // The delay may run out between the loop's test and this line. The lower bound of 1
            // keeps the timeout from becoming negative, which QProcess takes as waiting without
            // end.
            child.waitForReadyRead(int(std::max<qint64>(1, delayMs - timer.elapsed())));
            readReports();
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        // Waiting reaps the child and takes in what is left in its pipe. It also makes sure that
        // the writer's locks are gone before the journal is opened here.
        child.waitForFinished();
        // Reports written before the kill count; the writer never stops by itself.
        readReports();
        // Death by a signal counts as CrashExit. A normal exit means that the writer stopped
        // before the kill, so the round would not have tested a crash.
        if (child.exitStatus() != QProcess::CrashExit)
            QTest::qFail(qPrintable(QStringLiteral("the writer ended by itself: %1").arg(child.exitCode())),
                __FILE__, __LINE__);
        return committed;
    }

    void verifyCommittedBatches(TemporaryJournal &j, int lastCommitted)
    {
        // This open comes upon the file just as the kill left it, so any recovery from the log
        // happens here.
        QVERIFY(j->open());
        // With -1, when no batch was reported, the loop is skipped and just the checks of the
        // whole file remain.
        for (int batch = 0; batch <= lastCommitted; ++batch) {
            for (int i = 0; i < 100; ++i) {
                const QByteArray path = QStringLiteral("batch%1/file%2").arg(batch).arg(i).toUtf8();
                SyncJournalFileRecord record;
                QVERIFY(j->getFileRecord(path, &record));
                QVERIFY2(record.isValid(), path.constData());
                // The expected record is built again from path and number: file 7 of batch 3 is
                // batch3/file7 with number 307. Nothing has to be passed on from the killed
                // process.
                TestSupport::compareAllFields(record, TestSupport::fullRecord(path, batch * 100 + i));
                if (QTest::currentTestFailed())
                    return;
            }
        }
        // Reading through its own connection closes the journal, which the next writer needs.
        QCOMPARE(j.queryValue("PRAGMA integrity_check"), QStringLiteral("ok"));
        const int count = j.queryValue("SELECT count(*) FROM metadata").toInt();
        // There may be more records than reported, because the kill can fall between a commit and
        // its report. After batch 4 was reported at least 500 are needed, and 600 would be fine
        // too.
        QVERIFY(count >= (lastCommitted + 1) * 100);
        // Batches are whole or absent.
        QCOMPARE(count % 100, 0);
    }
};

// Runs the tests with a core application, so no display is needed. The moc file included below it
// belongs to the class declared in this source file with Q_OBJECT.
QTEST_GUILESS_MAIN(TestSyncJournalDb)
#include "testsyncjournaldb.moc"
