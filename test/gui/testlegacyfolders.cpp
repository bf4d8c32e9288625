// The folders of an older ".cfg" file, imported with its accounts when the configuration holds
// no account groups: looked for under the ids the account import kept, their older black lists
// carried into the journals, and saved in the current form.
#include "folderregistryfixture.h"
#include "localfiles.h"
#include "logcapture.h"

#include "accountmanager.h"
#include "configfile.h"
#include "folderman.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

class TestLegacyFolders : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<QTemporaryDir> _dir;

    QString legacyFile() const { return _registry->config().configDir() + QStringLiteral("/halvane.cfg"); }

    // One folder of the older file: group "Folders" or "FoldersWithPlaceholders" of the account id.
    void writeFolder(QSettings &legacy, const QString &accountId, const QString &group, const QString &alias,
        const QVariantMap &values)
    {
        legacy.beginGroup(QStringLiteral("Accounts/%1/%2/%3").arg(accountId, group, alias));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            legacy.setValue(it.key(), it.value());
        legacy.endGroup();
    }

    QVariantMap folderValues(const QString &dirName)
    {
        const QString localPath = _dir->filePath(dirName);
        makeDir(localPath);
        return {{QStringLiteral("localPath"), localPath},
            {QStringLiteral("targetPath"), QString("/" + dirName)},
            {QStringLiteral("journalPath"), QStringLiteral(".sync_legacy.db")}};
    }

    Folder *folderAt(const QString &dirName)
    {
        for (auto *folder : _registry->folderMan().map()) {
            if (folder->cleanPath() == _dir->filePath(dirName))
                return folder;
        }
        return nullptr;
    }

    // The accounts of the older file, imported the way a first start does, then the folders.
    int importAll()
    {
        auto *manager = AccountManager::instance();
        manager->setForceLegacyImport(true);
        const auto restored = manager->restore(true);
        manager->setForceLegacyImport(false);
        if (restored != AccountManager::AccountsRestoreSuccessFromLegacyVersion)
            return -1;
        return _registry->folderMan().setupFolders();
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QFile::remove(_registry->config().configFile());
        QFile::remove(legacyFile());
    }

    void cleanup()
    {
        _registry->reset();
        ConfigFile::setDiscoveredLegacyConfigPath(QString());
        QFile::remove(legacyFile());
        QFile::remove(_registry->config().configFile());
    }

    void cleanupTestCase() { _registry.reset(); }

    // Without an older file nothing is imported.
    void nothingToImport()
    {
        QCOMPARE(_registry->folderMan().setupFolders(), 0);
        QVERIFY(_registry->folderMan().map().isEmpty());
    }

    // Two accounts: each one's folders come from its own id only; an alias met twice gets a free
    // one; a missing path skips the folder; "/docs" of the older list becomes "docs/", an entry
    // already in the current form is kept, and the key leaves the older file. The older file lies
    // beside the program's own, which the import writes and must not read back as older folders.
    void importFolders()
    {
        {
            QSettings legacy(legacyFile(), QSettings::IniFormat);
            legacy.setValue("clientVersion", "3.4.0");
            legacy.setValue("Accounts/version", 2);
            legacy.setValue("Accounts/3/url", "http://a.example");
            legacy.setValue("Accounts/3/webflow_user", "a");
            legacy.setValue("Accounts/5/url", "http://b.example");
            legacy.setValue("Accounts/5/webflow_user", "b");
            auto docs = folderValues("A");
            docs.insert("blackList", QStringList{"/docs", "keep"});
            docs.insert("paused", true);
            writeFolder(legacy, "3", "Folders", "docs", docs);
            auto missing = folderValues("Missing");
            missing.remove("journalPath");
            writeFolder(legacy, "3", "Folders", "incomplete", missing);
            auto other = folderValues("B");
            other.insert("ignoreHiddenFiles", true);
            writeFolder(legacy, "5", "Folders", "docs", other);
            auto unknownMode = folderValues("C");
            unknownMode.insert("virtualFilesMode", "cloud-magic");
            writeFolder(legacy, "5", "FoldersWithPlaceholders", "placeholders", unknownMode);
        }

        LogCapture log;
        QCOMPARE(importAll(), 3);

        auto *a = folderAt("A");
        QVERIFY(a);
        QCOMPARE(a->accountState()->account()->id(), QStringLiteral("3"));
        QVERIFY(!a->ignoreHiddenFiles());
        QVERIFY(a->syncPaused());
        bool ok = false;
        auto blackList = a->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(ok);
        blackList.sort();
        QCOMPARE(blackList, (QStringList{"docs/", "keep/"}));

        auto *b = folderAt("B");
        QVERIFY(b);
        QCOMPARE(b->accountState()->account()->id(), QStringLiteral("5"));
        QVERIFY(b->ignoreHiddenFiles());
        QVERIFY(b->alias() != a->alias());

        auto *c = folderAt("C");
        QVERIFY(c);
        QCOMPARE(c->definition().virtualFilesMode, Vfs::Off);
        QVERIFY(log.contains(QStringLiteral("Unknown virtualFilesMode:")));
        QVERIFY(!folderAt("Missing"));

        QSettings legacy(legacyFile(), QSettings::IniFormat);
        QVERIFY(!legacy.contains("Accounts/3/Folders/docs/blackList"));
        QVERIFY(legacy.contains("Accounts/3/Folders/docs/localPath"));
        auto current = _registry->config().userSettings();
        QCOMPARE(current->value(QStringLiteral("Accounts/3/Folders/%1/localPath").arg(a->alias())).toString(),
            a->path());
        QCOMPARE(current->value(QStringLiteral("Accounts/5/Folders/%1/localPath").arg(b->alias())).toString(),
            b->path());
    }

    void virtualFilesMode_data()
    {
        QTest::addColumn<bool>("pluginPresent");
        QTest::newRow("suffix plug-in present") << true;
        QTest::newRow("suffix plug-in missing") << false;
    }

    // A suffix folder keeps its mode with the plug-in; without it the folder is skipped and its
    // entry in the older file stays as it was.
    void virtualFilesMode()
    {
        QFETCH(bool, pluginPresent);
        {
            QSettings legacy(legacyFile(), QSettings::IniFormat);
            legacy.setValue("Accounts/version", 2);
            legacy.setValue("Accounts/3/url", "http://a.example");
            legacy.setValue("Accounts/3/webflow_user", "a");
            auto values = folderValues("V");
            values.insert("virtualFilesMode", "suffix");
            values.insert("blackList", QStringList{"/old"});
            writeFolder(legacy, "3", "FoldersWithPlaceholders", "virtual", values);
        }

        const auto libraryPaths = QCoreApplication::libraryPaths();
        if (!pluginPresent)
            QCoreApplication::setLibraryPaths({_dir->path()});
        LogCapture log;
        const int count = importAll();
        QCoreApplication::setLibraryPaths(libraryPaths);

        QSettings legacy(legacyFile(), QSettings::IniFormat);
        if (pluginPresent) {
            QCOMPARE(count, 1);
            auto *folder = folderAt("V");
            QVERIFY(folder);
            QCOMPARE(folder->definition().virtualFilesMode, Vfs::WithSuffix);
            QVERIFY(!legacy.contains("Accounts/3/FoldersWithPlaceholders/virtual/blackList"));
        } else {
            QCOMPARE(count, 0);
            QVERIFY(log.contains(QStringLiteral("Could not load plugin for mode")));
            QVERIFY(legacy.contains("Accounts/3/FoldersWithPlaceholders/virtual/blackList"));
        }
    }
};

QTEST_MAIN(TestLegacyFolders)
#include "testlegacyfolders.moc"
