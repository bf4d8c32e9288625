// Conflict-copy and case-clash names: made exactly, recognised by their last segment, and
// taken apart back to the name they were copied from.
#include "utility.h"

#include <QTest>
#include <QTimeZone>

using namespace HVC;

namespace {

const QDateTime march5at10(QDate(2024, 3, 5), QTime(10, 0, 0));

} // namespace

class TestConflictNames : public QObject
{
    Q_OBJECT

private slots:
    void makeConflictFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with user") << "Report.docx" << march5at10 << "admin"
                                   << "Report (conflicted copy admin 2024-03-05 100000).docx";
        QTest::newRow("without user") << "Report.docx" << march5at10 << ""
                                      << "Report (conflicted copy 2024-03-05 100000).docx";
        QTest::newRow("last extension only") << "archive.tar.gz" << march5at10 << ""
                                             << "archive.tar (conflicted copy 2024-03-05 100000).gz";
        QTest::newRow("dot only in the directory") << "dir.old/file" << march5at10 << ""
                                                   << "dir.old/file (conflicted copy 2024-03-05 100000)";
        QTest::newRow("dot file") << ".bashrc" << march5at10 << ""
                                  << ".bashrc (conflicted copy 2024-03-05 100000)";
        QTest::newRow("dot file in a directory") << "dir/.hidden" << march5at10 << ""
                                                 << "dir/.hidden (conflicted copy 2024-03-05 100000)";
        QTest::newRow("final dot") << "file." << march5at10 << ""
                                   << "file (conflicted copy 2024-03-05 100000).";
        QTest::newRow("no dot") << "a/b/README" << march5at10 << ""
                                << "a/b/README (conflicted copy 2024-03-05 100000)";
        QTest::newRow("parentheses of the user") << "f.txt" << march5at10 << "Team (Work)"
                                                 << "f (conflicted copy Team _Work_ 2024-03-05 100000).txt";
        QTest::newRow("user cleaned to nothing") << "f.txt" << march5at10 << "/"
                                                 << "f (conflicted copy  2024-03-05 100000).txt";
        QTest::newRow("user cleaned") << "f.txt" << march5at10 << "a:b\u200B*c"
                                      << "f (conflicted copy abc 2024-03-05 100000).txt";
        QTest::newRow("invalid time") << "Report.docx" << QDateTime() << "admin"
                                      << "Report (conflicted copy admin ).docx";
        QTest::newRow("own time zone, not local")
            << "f.txt" << QDateTime(QDate(2024, 3, 5), QTime(23, 59, 58), QTimeZone(-5 * 3600)) << ""
            << "f (conflicted copy 2024-03-05 235958).txt";
    }
    void makeConflictFileName()
    {
        QFETCH(QString, name);
        QFETCH(QDateTime, time);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        const QString result = Utility::makeConflictFileName(name, time, user);
        QCOMPARE(result, expected);
        QVERIFY(Utility::isConflictFile(result));
        QVERIFY(!Utility::isCaseClashConflictFile(result));
        // Every copy the system makes leads back to its original.
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(result.toUtf8()), name.toUtf8());
    }

    void makeFreeConflictFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        const QString tag = QStringLiteral(" (conflicted copy 2024-03-05 100000)");
        QTest::newRow("free") << "d/Report.docx" << QStringList() << "d/Report" + tag + ".docx";
        QTest::newRow("taken once") << "d/Report.docx" << QStringList{"d/Report" + tag + ".docx"}
                                    << "d/Report" + tag + " (2).docx";
        QTest::newRow("taken twice") << "README" << QStringList{"README" + tag, "README" + tag + " (2)"}
                                     << "README" + tag + " (3)";
        const QString longStem(240, QLatin1Char('a'));
        QTest::newRow("long base cut to fit") << "dir/" + longStem + ".txt" << QStringList()
                                              << "dir/" + longStem.left(255 - 36 - 4) + tag + ".txt";
        // Two bytes each in UTF-8: an odd room never splits one.
        const QString accents(130, QChar(0xe9));
        QTest::newRow("cut at a character boundary")
            << accents + ".txt" << QStringList() << accents.left((255 - 36 - 4) / 2) + tag + ".txt";
        const QString clef = QString::fromUcs4(U"\U0001D11E").repeated(60);
        QTest::newRow("cut between surrogate pairs")
            << clef << QStringList() << clef.left(2 * ((255 - 36) / 4)) + tag;
        QTest::newRow("extension too long for any tag")
            << "a." + QString(250, QLatin1Char('x')) << QStringList() << QString();
    }

    // A copy name that is free and fits a 255-byte segment, found by a counter and a cut.
    void makeFreeConflictFileName()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        const QString result = Utility::makeFreeConflictFileName(name, march5at10, QString(),
            [&taken](const QString &candidate) { return taken.contains(candidate); });
        QCOMPARE(result, expected);
        if (result.isEmpty())
            return;
        QVERIFY(result.mid(result.lastIndexOf(QLatin1Char('/')) + 1).toUtf8().size() <= 255);
        QVERIFY(Utility::isConflictFile(result));
        QCOMPARE(QString::fromUtf8(result.toUtf8()), result);
    }

    void makeCaseClashConflictFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("extension") << "notes.txt"
                                   << "notes (case clash from 2024-03-05 090000).txt";
        QTest::newRow("dot file") << "a/.env"
                                  << "a/.env (case clash from 2024-03-05 090000)";
        QTest::newRow("dot in the directory") << "v1.2/Makefile"
                                              << "v1.2/Makefile (case clash from 2024-03-05 090000)";
    }
    void makeCaseClashConflictFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString result =
            Utility::makeCaseClashConflictFileName(name, QDateTime(QDate(2024, 3, 5), QTime(9, 0, 0)));
        QCOMPARE(result, expected);
        QVERIFY(Utility::isConflictFile(result));
        QVERIFY(Utility::isCaseClashConflictFile(result));
        QVERIFY(Utility::conflictFileBaseNameFromPattern(result.toUtf8()).isEmpty());
    }

    void recognise_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<bool>("caseClash");
        QTest::newRow("marker in a directory") << "a/x_conflict-dir/file.txt" << false << false;
        QTest::newRow("alternative marker") << "a/file_conflict-1.txt" << true << false;
        QTest::newRow("conflicted copy") << "file (conflicted copy 2024-03-05 100000).txt" << true << false;
        QTest::newRow("other case not recognised")
            << "file (Conflicted copy 2024-03-05 100000).txt" << false << false;
        QTest::newRow("alternative marker in capitals") << "file_CONFLICT-1.txt" << false << false;
        QTest::newRow("case clash") << "d/notes (case clash from 2024-03-05 090000).txt" << true << true;
        QTest::newRow("case clash in a directory") << "d (case clash from x)/notes.txt" << false << false;
        QTest::newRow("plain") << "dir/file.txt" << false << false;
    }
    void recognise()
    {
        QFETCH(QString, name);
        QFETCH(bool, conflict);
        QFETCH(bool, caseClash);
        QCOMPARE(Utility::isConflictFile(name), conflict);
        QCOMPARE(Utility::isCaseClashConflictFile(name), caseClash);
    }

    void baseName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("base");
        QTest::newRow("copy with user and directory")
            << QByteArray("dir/Report (conflicted copy admin 2024-03-05 100000).docx")
            << QByteArray("dir/Report.docx");
        QTest::newRow("copy without extension")
            << QByteArray("file (conflicted copy 2024-03-05 100000)") << QByteArray("file");
        QTest::newRow("alternative marker") << QByteArray("file_conflict-1.txt") << QByteArray("file.txt");
        QTest::newRow("inner extension kept")
            << QByteArray("file.tar (conflicted copy 2024-03-05 100000).gz") << QByteArray("file.tar.gz");
        QTest::newRow("only dot before the marker")
            << QByteArray("dir.d/file_conflict-x") << QByteArray("dir.d/file");
        QTest::newRow("case clash is not taken apart")
            << QByteArray("notes (case clash from 2024-03-05 090000).txt") << QByteArray();
        QTest::newRow("plain name") << QByteArray("dir/file.txt") << QByteArray();
        QTest::newRow("copy tag is the later one")
            << QByteArray("a_conflict-1 (conflicted copy 2024-03-05 100000).txt")
            << QByteArray("a_conflict-1.txt");
        QTest::newRow("alternative tag is the later one")
            << QByteArray("a (conflicted copy 2024-03-05 100000)_conflict-1.txt")
            << QByteArray("a (conflicted copy 2024-03-05 100000).txt");
        QTest::newRow("copy tag without closing parenthesis")
            << QByteArray("file (conflicted copy 2024.txt") << QByteArray("file.txt");
    }
    void baseName()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, base);
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(name), base);
    }
};

QTEST_GUILESS_MAIN(TestConflictNames)
#include "testconflictnames.moc"
