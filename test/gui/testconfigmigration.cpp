// The start-up migration of the configuration: older folders moved into place, and a version
// change that backs up, cleans and stamps the configuration, or changes nothing when the user
// quits.
#include "configfile.h"
#include "configmigration.h"
#include "dialogdriver.h"
#include "temporaryconfig.h"
#include "theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

// One temporary configuration, made in initTestCase, is shared by the tests, so upgrade, notDue
// and warningBox each start with writeConfig. The folder tests use a QTemporaryDir of their own
// and never touch it.
class TestConfigMigration : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

    // Replaces whatever the previous test left with a single configuration file. The old files go
    // first, backups included, so that a count of backups concerns the current test alone. A
    // failed QVERIFY in here returns from this helper only; the calling test goes on, already
    // marked as failed.
    void writeConfig(const QByteArray &ini)
    {
        QDir dir(_config->configDir());
        for (const auto &name : dir.entryList(QDir::Files))
            dir.remove(name);
        QFile file(_config->configFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }

    QStringList backups(const QString &name) const
    {
        // The name becomes part of a wildcard: "tolvary.cfg" finds "tolvary.cfg.backup_" followed
        // by anything, but not the file itself nor a backup of "other.cfg".
        return QDir(_config->configDir()).entryList({name + QStringLiteral(".backup_*")}, QDir::Files);
    }

private slots:
    void initTestCase()
    {
        // Comes before the temporary configuration is made, so that standard locations asked for
        // from here on are the test ones and not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        _config = std::make_unique<TemporaryConfig>();
    }

    // An upgrade backs every "*.cfg" up, drops the updater's keys and stamps both versions.
    void upgrade()
    {
        writeConfig("clientVersion=30.0.0\nclientPreviousVersion=30.0.0\npromptDeleteAllFiles=true\n"
                    "[Updater]\nautoUpdateAttempted=true\nupdateTargetVersion=31\n");
        QFile other(_config->configDir() + QStringLiteral("/other.cfg"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("x=1\n");
        // Closed by hand because the object lives on to the end of the test; the bytes must be on
        // disk before migrate copies the file.
        other.close();

        DialogDriver driver;
        // No box is expected. Should one appear, it is answered instead of blocking migrate, and
        // the count of answers below then fails the test.
        driver.clickInMessageBoxes(QStringLiteral("Quit"));
        QCOMPARE(ConfigMigration::migrate({}, {}), ConfigMigration::Result::Migrated);
        QCOMPARE(driver.answered(), 0);
        QCOMPARE(backups(QStringLiteral("tolvary.cfg")).size(), 1);
        QCOMPARE(backups(QStringLiteral("other.cfg")).size(), 1);
        ConfigFile cfg;
        QCOMPARE(cfg.clientVersionString(), Theme::instance()->version());
        QCOMPARE(cfg.clientPreviousVersionString(), QStringLiteral("30.0.0"));
        // The file said true, so false here shows that the old value was not carried through the
        // upgrade.
        QCOMPARE(cfg.promptDeleteFiles(), false);
        auto settings = _config->userSettings();
        QVERIFY(!settings->contains(QStringLiteral("Updater/autoUpdateAttempted")));
        QVERIFY(!settings->contains(QStringLiteral("Updater/updateTargetVersion")));
        // The other file could not take the configuration's name, which exists: both stay.
        QVERIFY(QFile::exists(_config->configDir() + QStringLiteral("/other.cfg")));
    }

    void notDue()
    {
        // The stored version equals the running one, which is what makes the migration not due.
        // The second key is one that upgrade sees reset, so its survival shows that no cleaning
        // took place.
        writeConfig(QByteArray("clientVersion=") + Theme::instance()->version().toUtf8()
            + "\npromptDeleteAllFiles=true\n");
        // The raw bytes are compared, so even a rewrite with the same keys and values in another
        // order would fail.
        const auto before = _config->rawConfigFile();
        QCOMPARE(ConfigMigration::migrate({}, {}), ConfigMigration::Result::NotDue);
        QCOMPARE(_config->rawConfigFile(), before);
        QVERIFY(backups(QStringLiteral("tolvary.cfg")).isEmpty());
    }

    void warningBox_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("migrated");
        QTest::newRow("quit") << QStringLiteral("Quit") << false;
        QTest::newRow("continue") << QStringLiteral("Continue") << true;
    }

    // A configuration written by a newer version: the box names it and the keys to delete;
    // Quit changes no key, Continue deletes the newer structure.
    void warningBox()
    {
        QFETCH(QString, button);
        QFETCH(bool, migrated);
        // In the INI format of QSettings a backslash in a key separates groups, so the last entry
        // is read as "Accounts/0/url".
        writeConfig(
            "clientVersion=99.0.0\nclientPreviousVersion=99.0.0\nshowConfigBackupWarning=true\n"
            "promptDeleteAllFiles=true\n[Updater]\nupdateAvailable=1\n[Accounts]\nversion=14\n0\\url=http://x\n");
        const auto before = _config->userSettings()->allKeys();

        QString text;
        DialogDriver driver;
        // Set up before migrate, which does not return until the box is answered. The text is
        // copied out because the box cannot be relied on afterwards.
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&text, button](QDialog *dialog) {
                auto *box = static_cast<QMessageBox *>(dialog);
                text = box->text();
                for (auto *b : box->buttons()) {
                    if (b->text() == button)
                        b->click();
                }
            });
        const auto result = ConfigMigration::migrate({QStringLiteral("Accounts")}, {});
        QCOMPARE(driver.answered(), 1);
        QVERIFY2(text.contains(QLatin1String("newer versions")), qPrintable(text));
        QVERIFY(text.contains(QLatin1String("<b>deleting these settings</b>")));
        QVERIFY(text.contains(backups(QStringLiteral("tolvary.cfg")).value(0)));

        auto settings = _config->userSettings();
        if (!migrated) {
            QCOMPARE(result, ConfigMigration::Result::Refused);
            // This compares key names only, so the two values that a migration would change are
            // checked separately below.
            QCOMPARE(settings->allKeys(), before);
            QCOMPARE(settings->value(QStringLiteral("clientVersion")).toString(), QStringLiteral("99.0.0"));
            QCOMPARE(settings->value(QStringLiteral("promptDeleteAllFiles")).toBool(), true);
        } else {
            QCOMPARE(result, ConfigMigration::Result::Migrated);
            QVERIFY(!settings->contains(QStringLiteral("Accounts/version")));
            // Not in the list passed to migrate, yet gone: the updater's keys are dropped here
            // just as in an ordinary upgrade.
            QVERIFY(!settings->contains(QStringLiteral("Updater/updateAvailable")));
            QCOMPARE(
                settings->value(QStringLiteral("clientVersion")).toString(), Theme::instance()->version());
        }
    }

    // A folder that can be renamed moves whole and leaves a link; otherwise its files move.
    void moveOlderFolder_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("renamed") << false;
        QTest::newRow("files moved into an existing folder") << true;
    }

    void moveOlderFolder()
    {
        QFETCH(bool, targetExists);
        QTemporaryDir dir;
        const auto source = dir.filePath(QStringLiteral("old"));
        const auto target = dir.filePath(QStringLiteral("new"));
        QVERIFY(QDir().mkpath(source + QStringLiteral("/sub")));
        QFile file(source + QStringLiteral("/tolvary.cfg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a=1\n");
        file.close();
        if (targetExists) {
            QVERIFY(QDir().mkpath(target));
            // A plain rename may replace an empty folder on POSIX systems but not one with
            // entries, so this file forces the move file by file. It also shows that what the
            // target already held survives.
            QFile keep(target + QStringLiteral("/keep.txt"));
            QVERIFY(keep.open(QIODevice::WriteOnly));
        }

        ConfigMigration::moveOlderConfigFolder(source, target);
        QVERIFY(QFile::exists(target + QStringLiteral("/tolvary.cfg")));
        if (!targetExists) {
            QVERIFY(QFileInfo(source).isSymLink());
            QCOMPARE(QFileInfo(source).symLinkTarget(), target);
        } else {
            QVERIFY(QFile::exists(target + QStringLiteral("/keep.txt")));
            // With an existing target the subfolder stays behind, so the source remains a real
            // folder and no link takes its place.
            QVERIFY(QFileInfo(source + QStringLiteral("/sub")).isDir());
            QVERIFY(!QFile::exists(source + QStringLiteral("/tolvary.cfg")));
        }
    }
};

// The message boxes need a widget application, which this macro creates when Qt Widgets is in use.
// The moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestConfigMigration)
#include "testconfigmigration.moc"
