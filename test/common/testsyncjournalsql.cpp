// The SQLite wrapper under the journal: statements, binding, the integrity check and what it
// does with broken, busy and healthy files, and the statement cache.
#include "ownsql.h"
#include "preparedsqlquerymanager.h"
#include "specialentries.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace HVC;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers compare the
// result with content they know is not empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY returns from this helper only: the failure is recorded, but the calling test goes on.
// The content reaches the disk when f is destroyed on return, so callers can open the file at
// once.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// A database with one table of a few pages, closed again.
void makeDatabase(const QString &path, int rows)
{
    SqlDatabase db;
    QVERIFY(db.openOrCreateReadWrite(path));
    SqlQuery create("CREATE TABLE t(id INTEGER PRIMARY KEY, payload TEXT);", db);
    QVERIFY(create.exec());
    // One transaction around the loop makes all inserts a single commit instead of one commit per
    // row.
    QVERIFY(db.transaction());
    SqlQuery insert("INSERT INTO t(payload) VALUES (?1);", db);
    for (int i = 0; i < rows; ++i) {
        // SQLite refuses to bind to a statement that was stepped and not reset, so the reset has
        // to come before bindValue in each round.
        insert.reset_and_clear_bindings();
        // Each payload is 200 equal letters, cycling from a to z. With 200 rows that is 40000
        // bytes of text, more than the 32768 bytes failedQuickCheckRecreates asks for.
        insert.bindValue(1, QString(200, QLatin1Char('a' + i % 26)));
        QVERIFY(insert.exec());
    }
    QVERIFY(db.commit());
}

// Runs any statement through next() and gives the first column of its first row as text. No row
// and a failed statement both give a null string, which matches none of the non-empty values the
// tests expect.
QString typeOf(SqlDatabase &db, const QByteArray &sql)
{
    SqlQuery query(sql, db);
    return query.next().hasRow ? query.stringValue(0) : QString();
}

} // namespace

// The slots that need a file put it into one temporary directory, which lives as long as the test
// object. File names therefore have to differ between tests, and the data rows of one test can
// meet what an earlier row left behind.
class TestSyncJournalSql : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString path(const QString &name) const { return _dir.filePath(name); }

private slots:
    void selectAndPragmaAreNotRunByExec_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::newRow("pragma, lower case, leading blanks") << QByteArray("   pragma user_version = 7;");
        QTest::newRow("pragma, mixed case") << QByteArray("PrAgMa user_version = 7");
    }
    void selectAndPragmaAreNotRunByExec()
    {
        QFETCH(QByteArray, sql);
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("pragma.db"))));
        SqlQuery(QByteArray("PRAGMA user_version = 0;"), db).next();

        SqlQuery setter(sql, db);
        QVERIFY(setter.isPragma());
        // exec() reports success without stepping the statement: the value read back is still 0,
        // and it becomes 7 only after next().
        QVERIFY(setter.exec());
        QCOMPARE(typeOf(db, "PRAGMA user_version;"), QStringLiteral("0"));
        QVERIFY(setter.next().ok);
        QCOMPARE(typeOf(db, "PRAGMA user_version;"), QStringLiteral("7"));
    }

    void selectRunsOnNext()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("select.db"))));
        SqlQuery query(QByteArray("  sElEcT 41 + 1"), db);
        QVERIFY(query.isSelect());
        // exec() has to leave the select unstepped. Had it taken the first step, the next() below
        // would find no row, because the statement yields exactly one.
        QVERIFY(query.exec());
        const auto next = query.next();
        QVERIFY(next.ok);
        QVERIFY(next.hasRow);
        QCOMPARE(query.intValue(0), 42);
        QVERIFY(!query.next().hasRow);
    }

    void execOfRowStatementFailsQuietly()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("values.db"))));
        SqlQuery query(QByteArray("VALUES (1)"), db);
        // Makes a warning logged from here on fail the test, so it has to stand before exec().
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(!query.exec());
    }

    void binding_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("storedType");
        QTest::addColumn<QString>("storedText");
        // A null QString is stored as SQL NULL, while the empty but non-null string of the next
        // row is stored as text. Only typeof() tells them apart, since coalesce() turns both into
        // an empty string.
        QTest::newRow("null string") << QVariant(QString()) << "null"
                                     << "";
        QTest::newRow("empty string") << QVariant(QLatin1String("")) << "text"
                                      << "";
        QTest::newRow("bytes are text") << QVariant(QByteArray("abc")) << "text"
                                        << "abc";
        QTest::newRow("bool") << QVariant(true) << "integer"
                              << "1";
        // 2 to the power of 40 has only zeros in its lower 32 bits, so a value cut to 32 bits on
        // the way would come back as 0.
        QTest::newRow("unsigned 64") << QVariant(quint64(1) << 40) << "integer"
                                     << "1099511627776";
        QTest::newRow("double") << QVariant(0.5) << "real"
                                << "0.5";
        QTest::newRow("time") << QVariant(QTime(1, 2, 3, 4)) << "text"
                              << "01:02:03.004";
        QTest::newRow("date-time") << QVariant(QDateTime(QDate(2024, 3, 5), QTime(10, 0))) << "text"
                                   << "2024-03-05T10:00:00.000";
    }
    void binding()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, storedType);
        QFETCH(QString, storedText);
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("bind.db"))));
        // The data rows share bind.db, so the table may exist already and is emptied before each
        // insert. Column x has no declared type, so SQLite converts nothing and typeof() shows the
        // type that was bound.
        SqlQuery(QByteArray("CREATE TABLE IF NOT EXISTS v(x);"), db).exec();
        SqlQuery(QByteArray("DELETE FROM v;"), db).exec();
        SqlQuery insert(QByteArray("INSERT INTO v VALUES (?1);"), db);
        insert.bindValue(1, value);
        QVERIFY(insert.exec());
        QCOMPARE(typeOf(db, "SELECT typeof(x) FROM v;"), storedType);
        QCOMPARE(typeOf(db, "SELECT coalesce(x, '') FROM v;"), storedText);
    }

    void blankPrepareKeepsTheLastCode()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("blank.db"))));
        SqlQuery query(db);
        QVERIFY(query.prepare("SELEC nonsense") != 0);
        const int failure = query.errorId();
        // A text of blanks holds no statement. prepare() then returns the code of the failed
        // prepare before it, not 0, and the query stays unprepared, so exec() has nothing to run.
        QCOMPARE(query.prepare("   \n "), failure);
        QVERIFY(!query.isPrepared());
        QVERIFY(!query.exec());
    }

    void queryOnClosedDatabaseFailsWithMisuse()
    {
        SqlDatabase db;
        SqlQuery query(db);
        // 21 is SQLITE_MISUSE. It comes back as an ordinary error code, without a connection to
        // prepare on.
        QCOMPARE(query.prepare("SELECT 1"), 21);
        QVERIFY(!query.exec());
    }

    void closeFinalizesAndCacheReprepares()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("cache.db"))));
        PreparedSqlQueryManager manager;
        SqlQuery loose("SELECT 1", db);
        {
            const auto cached = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT 2", db);
            QVERIFY(cached);
            QVERIFY(cached->next().hasRow);
            // The handle resets the statement when it goes: the next user starts from the top.
        }
        // close() also has to deal with statements that are still alive: loose is in scope here,
        // yet it is no longer prepared afterwards.
        db.close();
        QVERIFY(!loose.isPrepared());

        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("cache.db"))));
        // Same manager, key and text as before, but the cached statement belonged to the closed
        // connection. The manager has to prepare it again on the new one, or next() would have
        // nothing valid to step.
        const auto again = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT 2", db);
        QVERIFY(again);
        QVERIFY(again->next().hasRow);
        QCOMPARE(again->intValue(0), 2);
    }

    void handleResetsItsStatement()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("reset.db"))));
        PreparedSqlQueryManager manager;
        // Two rows, so that both leftovers would show. Without a reset the second user would get
        // the row with 2, and without cleared bindings the first row would still hold 1 instead of
        // NULL.
        const QByteArray sql = "SELECT ?1 UNION ALL SELECT 2";
        {
            const auto q = manager.get(PreparedSqlQueryManager::GetAllFilesQuery, sql, db);
            q->bindValue(1, 1);
            QVERIFY(q->next().hasRow);
        }
        const auto q = manager.get(PreparedSqlQueryManager::GetAllFilesQuery, sql, db);
        QVERIFY(q->next().hasRow);
        // Bindings were cleared and the step started over.
        QVERIFY(q->nullValue(0));
    }

    void garbageFileIsMovedAsideWithItsSideFiles()
    {
        const QString file = path(QStringLiteral("garbage.db"));
        // A database begins with a fixed header text, so a file of nothing but x cannot be opened
        // as one, whatever its length.
        const QByteArray garbage(8192, 'x');
        writeFile(file, garbage);
        writeFile(file + QStringLiteral("-wal"), "stale wal");
        writeFile(file + QStringLiteral("-journal"), "stale journal");

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        const QString aside = SqlDatabase::corruptFileName(file);
        // The damaged file is renamed with its bytes intact rather than deleted, so its content
        // can still be examined.
        QCOMPARE(readFile(aside), garbage);
        // SQLite itself empties side files it cannot use; what matters is that none stays
        // behind to be replayed into the fresh database.
        QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(file + QStringLiteral("-journal")));

        // The fresh file is a usable, empty database.
        SqlQuery create("CREATE TABLE fresh(x);", db);
        QVERIFY(create.exec());
    }

    void failedQuickCheckRecreates()
    {
        const QString file = path(QStringLiteral("damaged.db"));
        makeDatabase(file, 200);
        // Scribble over the middle of the table's pages; the header and schema stay readable.
        QByteArray content = readFile(file);
        // The damage below ends at byte 24576. A file longer than 32768 bytes makes sure it hits
        // existing pages and does not lengthen the file.
        QVERIFY(content.size() > 8 * 4096);
        for (qsizetype i = 3 * 4096 + 100; i < 6 * 4096; ++i)
            content[i] = char(i * 7);
        writeFile(file, content);

        SqlDatabase readOnly;
        // The read-only open comes first because it has to refuse the file and leave it in place.
        // The read-write open below moves it away, and there would be nothing left to compare.
        QVERIFY(!readOnly.openReadOnly(file));
        QCOMPARE(readFile(file), content);

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        QCOMPARE(readFile(SqlDatabase::corruptFileName(file)), content);
        // No row in sqlite_master means that table t is gone: the open produced a new database,
        // not a repaired one.
        QCOMPARE(typeOf(db, "SELECT count(*) FROM sqlite_master"), QStringLiteral("0"));
    }

    void busyFileIsLeftAlone()
    {
        const QString file = path(QStringLiteral("busy.db"));
        makeDatabase(file, 10);
        // Taken before the holder opens the file, so the comparison at the end also covers what
        // opening, locking and an empty commit might write.
        const QByteArray before = readFile(file);

        SqlDatabase holder;
        QVERIFY(holder.openOrCreateReadWrite(file));
        SqlQuery lock("BEGIN EXCLUSIVE", holder);
        QVERIFY(lock.exec());

        SqlDatabase db;
        // Keeps the failing open short; it would otherwise wait for the lock for the default time.
        db.setBusyTimeout(10);
        // A lock held by someone else must not be taken for damage: the open fails, but the file
        // is not moved aside, and the same object can open it once the lock is gone.
        QVERIFY(!db.openOrCreateReadWrite(file));
        QVERIFY(!db.isOpen());
        QVERIFY(!QFile::exists(SqlDatabase::corruptFileName(file)));

        SqlQuery commit("COMMIT", holder);
        QVERIFY(commit.exec());
        holder.close();
        QCOMPARE(readFile(file), before);
        QVERIFY(db.openOrCreateReadWrite(file));
        QCOMPARE(typeOf(db, "SELECT count(*) FROM t"), QStringLiteral("10"));
    }

    // A FIFO or a device another program puts at a side file's name while the database is open:
    // SQLite's look into a rollback journal it finds there never waits for the FIFO's writer (it
    // would hold the program's thread for good), a statement that needs the file fails instead
    // of writing into a device, and what stands there is left as it is. Once it is gone, the
    // database works again. The log of a database in WAL mode stays open all along: a FIFO put
    // at the journal's name is no journal to it.
    void sideFileOfAnotherKindHoldsNoStatement_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("refused");
        using TestSupport::EntryKind;
        QTest::newRow("rollback journal: FIFO")
            << QByteArray("DELETE") << QStringLiteral("-journal") << int(EntryKind::Fifo) << true;
        QTest::newRow("rollback journal: device")
            << QByteArray("DELETE") << QStringLiteral("-journal") << int(EntryKind::Device) << true;
        QTest::newRow("WAL: FIFO at the journal's name")
            << QByteArray("WAL") << QStringLiteral("-journal") << int(EntryKind::Fifo) << false;
    }

    void sideFileOfAnotherKindHoldsNoStatement()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QString, suffix);
        QFETCH(int, kind);
        QFETCH(bool, refused);
        // The data tag is part of the name, so each row starts with a new database and no journal
        // mode carries over from the row before.
        const QString file =
            path(QStringLiteral("side-%1.db").arg(QString::fromLatin1(QTest::currentDataTag())));
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        QCOMPARE(typeOf(db, "PRAGMA journal_mode=" + mode + ";").toUpper(), QString::fromLatin1(mode));
        {
            SqlQuery create("CREATE TABLE t(x);", db);
            QVERIFY(create.exec());
        }
        const QString side = file + suffix;
        // The name has to be free before the entry is made. In DELETE mode SQLite removes the
        // rollback journal at the end of each transaction, so none is left from the CREATE.
        QVERIFY(!QFile::exists(side));
        if (!TestSupport::makeEntry(TestSupport::EntryKind(kind), side))
            QSKIP("This machine does not let the test make the entry");
        struct stat before;
        // lstat looks at the entry without opening it; opening a FIFO for reading would block
        // until a writer comes.
        QVERIFY(::lstat(QFile::encodeName(side).constData(), &before) == 0);
        const TestSupport::FifoGuard guard({side});

        SqlQuery insert("INSERT INTO t(x) VALUES (1);", db);
        // The result is kept and not verified at once, so that a wait on the FIFO is reported
        // first, whichever way the insert ended.
        const bool inserted = insert.exec();
        QVERIFY2(!guard.waited(), "a statement waited for the writer of a FIFO at a side file's name");
        QCOMPARE(inserted, !refused);
        struct stat after;
        QVERIFY(::lstat(QFile::encodeName(side).constData(), &after) == 0);
        // Only the file type bits are compared: a FIFO must still be a FIFO and a device a device,
        // not a regular file put in its place.
        QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);

        QVERIFY(QFile::remove(side));
        SqlQuery again("INSERT INTO t(x) VALUES (2);", db);
        QVERIFY(again.exec());
        // A refused first insert leaves only the second row, so the count is 1. In WAL mode both
        // went in and it is 2.
        QCOMPARE(typeOf(db, "SELECT count(*) FROM t"), refused ? QStringLiteral("1") : QStringLiteral("2"));
    }

    void readOnlyOpenOfMissingFileFails()
    {
        SqlDatabase db;
        QVERIFY(!db.openReadOnly(path(QStringLiteral("missing.db"))));
        // SQLite can create a missing file on open. A read-only open must not, or a later look
        // would find an empty database.
        QVERIFY(!QFile::exists(path(QStringLiteral("missing.db"))));
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalSql)
#include "testsyncjournalsql.moc"
