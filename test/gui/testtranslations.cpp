// Choosing the interface language from a catalogue folder: the configured language first, else
// the system's languages in order, names shortened at "_" when no exact catalogue exists.
#include "application.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace HVC;

namespace {

// The smallest catalogue QTranslator loads as not empty: the magic number and one messages
// block holding one message without fields.
QByteArray minimalCatalogue()
{
    // The array holds only the catalogue's magic number, and the block that makes the catalogue
    // count as not empty is appended after it.
    static const unsigned char magic[] = {
        0x3C, 0xB8, 0x64, 0x18, 0xCA, 0xEF, 0x9C, 0x95, 0xCD, 0x21, 0x1C, 0xBF, 0x60, 0xA1, 0xBD, 0xDD};
    // The length is passed because the bytes end without a terminator. Without it QByteArray would
    // search for a null byte past the end of the array.
    QByteArray data(reinterpret_cast<const char *>(magic), sizeof magic);
    data += QByteArray::fromHex("69"
                                "00000001"
                                "01");
    return data;
}

} // namespace

// Installed translators belong to the one application object that all rows share, so the tests
// depend on cleanup() to start each row with none.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each data row. findChildren() returns a list of its own, so deleting
    // a translator does not disturb the loop. A translator left behind would raise the count in
    // the next row of chooseLanguage().
    void cleanup()
    {
        for (auto *translator : QCoreApplication::instance()->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }

    void chooseLanguage_data()
    {
        QTest::addColumn<QStringList>("catalogues");
        QTest::addColumn<QString>("enforced");
        QTest::addColumn<QStringList>("uiLanguages");
        QTest::addColumn<QString>("uiLang");
        QTest::addColumn<int>("installed");

        // There is no client_de_DE, so "de_DE" is cut to "de" and client_de loads. The result
        // still names the full language, not the catalogue.
        QTest::newRow("shortened name")
            << QStringList{"client_de"} << QString() << QStringList{"de-DE", "en-US"} << "de_DE" << 1;
        // Both languages could be served here, "fr_FR" by way of client_fr. The first in the list
        // wins and only one translator is installed.
        QTest::newRow("exact name") << QStringList{"client_de_DE", "client_fr"} << QString()
                                    << QStringList{"de-DE", "fr-FR"} << "de_DE" << 1;
        QTest::newRow("first that loads")
            << QStringList{"client_fr"} << QString() << QStringList{"it-IT", "fr-FR"} << "fr_FR" << 1;
        QTest::newRow("no catalogue") << QStringList{} << QString() << QStringList{"de-DE"} << "C" << 0;
        // The result is "fr" as configured, although the system language has a catalogue too.
        QTest::newRow("configured language wins")
            << QStringList{"client_de", "client_fr"} << "fr" << QStringList{"de-DE"} << "fr" << 1;
        // A configured language that fails does not fall back to the system's: client_de matches
        // "de-DE" but stays unused.
        QTest::newRow("configured language without catalogue")
            << QStringList{"client_de"} << "pt" << QStringList{"de-DE"} << "C" << 0;
        // The one row that reports a language other than "C" with nothing installed.
        QTest::newRow("bg_BG without catalogue") << QStringList{} << "bg_BG" << QStringList{} << "bg_BG" << 0;
        // "@none" is a marker, not a catalogue name: chooseLanguage() turns it into a folder that
        // is never created.
        QTest::newRow("missing folder")
            << QStringList{"@none"} << QString() << QStringList{"de-DE"} << "C" << 0;
    }

    void chooseLanguage()
    {
        QFETCH(QStringList, catalogues);
        QFETCH(QString, enforced);
        QFETCH(QStringList, uiLanguages);
        QFETCH(QString, uiLang);
        QFETCH(int, installed);

        QTemporaryDir dir;
        auto folder = dir.path();
        for (const auto &name : catalogues) {
            if (name == QLatin1String("@none")) {
                folder += QStringLiteral("/missing");
                continue;
            }
            QFile file(folder + QLatin1Char('/') + name + QStringLiteral(".qm"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(minimalCatalogue());
        }
        QCOMPARE(Application::installTranslations(folder, enforced, uiLanguages), uiLang);
        // Counts the application's translator children, the same search cleanup() uses to remove
        // them.
        QCOMPARE(QCoreApplication::instance()->findChildren<QTranslator *>().size(), installed);
    }

    // The English catalogue of the build gives the texts with a number their plural forms, in
    // C++ and in QML, also for a user whose languages have no catalogue.
    void englishPluralForms_data()
    {
        QTest::addColumn<QStringList>("uiLanguages");
        QTest::addColumn<QString>("uiLang");
        QTest::newRow("English") << QStringList{"en-GB"} << "en_GB";
        // The same language list gives "C" in chooseLanguage() when the folder is empty. Here
        // client_en.qm is present, and the result is "en".
        QTest::newRow("a language without catalogue") << QStringList{"de-DE"} << "en";
        QTest::newRow("C locale") << QStringList{"C"} << "en";
    }
    void englishPluralForms()
    {
        QFETCH(QStringList, uiLanguages);
        QFETCH(QString, uiLang);
        const QString folder = QStringLiteral(TOLVARY_BINARY_DIR "/src/gui");
        // Checked first, so that a build without the catalogue fails here and not as a wrong
        // language below.
        QVERIFY(QFile::exists(folder + QStringLiteral("/client_en.qm")));
        QCOMPARE(Application::installTranslations(folder, QString(), uiLanguages), uiLang);

        // The number is used twice: translate() picks the plural form by it, and arg() fills in
        // "%1". With no catalogue, 1 would give the source text, "1 files in conflict".
        const auto conflicts = [](int n) {
            return QCoreApplication::translate("ResolveConflictsDialog", "%1 files in conflict",
                "indicate the number of conflicts to resolve", n)
                .arg(n);
        };
        QCOMPARE(conflicts(1), QStringLiteral("1 file in conflict"));
        QCOMPARE(conflicts(3), QStringLiteral("3 files in conflict"));
        // translate() replaces "%n" itself, so no arg() is needed. The source text alone would
        // give "1 notification(s)".
        QCOMPARE(QCoreApplication::translate("HVC::User", "%n notification(s)", nullptr, 1),
            QStringLiteral("1 notification"));
        QCOMPARE(QCoreApplication::translate("HVC::User", "%n notification(s)", nullptr, 2),
            QStringLiteral("2 notifications"));
        // Texts without a number stay as written.
        QCOMPARE(QCoreApplication::translate("ResolveConflictsDialog", "Solve sync conflicts"),
            QStringLiteral("Solve sync conflicts"));
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "testtranslations.moc"
