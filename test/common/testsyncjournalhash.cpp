// The path hash that keys every stored record and the SQL function behind the directory index.
// Journals on disk hold these values, so they are checked against fixed references.
#include "syncjournaldb.h"
#include "temporaryjournal.h"

#include <QTest>

using namespace HVC;
using TestSupport::TemporaryJournal;

namespace {
// "café" with a composed and with a decomposed é.
const QByteArray kComposed = QString(QStringLiteral("caf") + QChar(0x00E9)).toUtf8();
const QByteArray kDecomposed = QString(QStringLiteral("cafe") + QChar(0x0301)).toUtf8();
}

class TestSyncJournalHash : public QObject
{
    Q_OBJECT

private slots:
    void referenceValues_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<quint64>("hash");
        QTest::newRow("empty") << QByteArray() << quint64(0x8DB63936938575BFULL);
        QTest::newRow("abc") << QByteArray("abc") << quint64(0x9CB12E2BFEA87243ULL);
        QTest::newRow("a/b") << QByteArray("a/b") << quint64(0xF047D24DA7805EB7ULL);
        QTest::newRow("thirty x") << QByteArray(30, 'x') << quint64(0x861A5C90D52E5D07ULL);
    }
    void referenceValues()
    {
        QFETCH(QByteArray, path);
        QFETCH(quint64, hash);
        QCOMPARE(SyncJournalDb::getPHash(path), qint64(hash));
    }

    void normalizationFormsShareAHash()
    {
        QVERIFY(kComposed != kDecomposed);
        QCOMPARE(SyncJournalDb::getPHash(kDecomposed), SyncJournalDb::getPHash(kComposed));
        QCOMPARE(SyncJournalDb::getPHash("dir/" + kDecomposed), SyncJournalDb::getPHash("dir/" + kComposed));
    }

    // Every length around the 24-byte blocks goes through the tail code once.
    void tailLengthsDiffer()
    {
        QSet<qint64> seen;
        for (int n = 0; n <= 49; ++n)
            seen.insert(SyncJournalDb::getPHash(QByteArray(n, 'q')));
        QCOMPARE(seen.size(), 50);
    }

    void parentHash_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("parent");
        QTest::newRow("top level") << QByteArray("file.txt") << QByteArray();
        QTest::newRow("nested") << QByteArray("a/b/c") << QByteArray("a/b");
        QTest::newRow("trailing slash") << QByteArray("a/b/") << QByteArray("a/b");
        QTest::newRow("composed parent") << QByteArray(kComposed + "/x") << kComposed;
    }
    void parentHash()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, parent);
        TemporaryJournal j;
        QVERIFY(j->open());
        QCOMPARE(
            j.queryValue("SELECT parent_hash('" + path + "')").toLongLong(), SyncJournalDb::getPHash(parent));
    }

    // The function hashes the stored bytes; it does not normalise like the key does.
    void parentHashDoesNotNormalize()
    {
        TemporaryJournal j;
        QVERIFY(j->open());
        QVERIFY(j.queryValue("SELECT parent_hash('" + kDecomposed + "/x')").toLongLong()
            != SyncJournalDb::getPHash(kDecomposed));
    }

    void directoryListingUsesTheIndex()
    {
        TemporaryJournal j;
        QVERIFY(j.addRecord("dir", ItemTypeDirectory));
        const QStringList plan =
            j.queryColumn("EXPLAIN QUERY PLAN SELECT path FROM metadata WHERE parent_hash(path) = 42", 3);
        QVERIFY2(plan.join(QLatin1Char(' ')).contains(QStringLiteral("USING INDEX metadata_parent")),
            qPrintable(plan.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalHash)
#include "testsyncjournalhash.moc"
