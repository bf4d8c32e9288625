// The SQLite wrapper under the journal: statements, binding, the integrity check and what it
// does with broken, busy and healthy files, and the statement cache.
#include "ownsql.h"
#include "preparedsqlquerymanager.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    QVERIFY(db.transaction());
    SqlQuery insert("INSERT INTO t(payload) VALUES (?1);", db);
    for (int i = 0; i < rows; ++i) {
        insert.reset_and_clear_bindings();
        insert.bindValue(1, QString(200, QLatin1Char('a' + i % 26)));
        QVERIFY(insert.exec());
    }
    QVERIFY(db.commit());
}

QString typeOf(SqlDatabase &db, const QByteArray &sql)
{
    SqlQuery query(sql, db);
    return query.next().hasRow ? query.stringValue(0) : QString();
}

} // namespace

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
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(!query.exec());
    }

    void binding_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("storedType");
        QTest::addColumn<QString>("storedText");
        QTest::newRow("null string") << QVariant(QString()) << "null"
                                     << "";
        QTest::newRow("empty string") << QVariant(QLatin1String("")) << "text"
                                      << "";
        QTest::newRow("bytes are text") << QVariant(QByteArray("abc")) << "text"
                                        << "abc";
        QTest::newRow("bool") << QVariant(true) << "integer"
                              << "1";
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
        QCOMPARE(query.prepare("   \n "), failure);
        QVERIFY(!query.isPrepared());
        QVERIFY(!query.exec());
    }

    void queryOnClosedDatabaseFailsWithMisuse()
    {
        SqlDatabase db;
        SqlQuery query(db);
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
        db.close();
        QVERIFY(!loose.isPrepared());

        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("cache.db"))));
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
        const QByteArray garbage(8192, 'x');
        writeFile(file, garbage);
        writeFile(file + QStringLiteral("-wal"), "stale wal");
        writeFile(file + QStringLiteral("-journal"), "stale journal");

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        const QString aside = SqlDatabase::corruptFileName(file);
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
        QVERIFY(content.size() > 8 * 4096);
        for (qsizetype i = 3 * 4096 + 100; i < 6 * 4096; ++i)
            content[i] = char(i * 7);
        writeFile(file, content);

        SqlDatabase readOnly;
        QVERIFY(!readOnly.openReadOnly(file));
        QCOMPARE(readFile(file), content);

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        QCOMPARE(readFile(SqlDatabase::corruptFileName(file)), content);
        QCOMPARE(typeOf(db, "SELECT count(*) FROM sqlite_master"), QStringLiteral("0"));
    }

    void busyFileIsLeftAlone()
    {
        const QString file = path(QStringLiteral("busy.db"));
        makeDatabase(file, 10);
        const QByteArray before = readFile(file);

        SqlDatabase holder;
        QVERIFY(holder.openOrCreateReadWrite(file));
        SqlQuery lock("BEGIN EXCLUSIVE", holder);
        QVERIFY(lock.exec());

        SqlDatabase db;
        db.setBusyTimeout(10);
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

    void readOnlyOpenOfMissingFileFails()
    {
        SqlDatabase db;
        QVERIFY(!db.openReadOnly(path(QStringLiteral("missing.db"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("missing.db"))));
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalSql)
#include "testsyncjournalsql.moc"
