// Folders in the configuration file: the keys of a definition written and read back, alias
// escaping, and the set-up of the registry from real settings and journal files, with every
// rule a stored folder passes on the way in.
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "logcapture.h"
#include "temporaryconfig.h"

#include "accountmanager.h"
#include "configfile.h"
#include "folderman.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

// Data rows are built before a test has its scenario and temporary directory, so they carry this
// marker and storeFolder puts the real path in its place.
const QString localToken = QStringLiteral("<local>");

// True only when the file opened and every byte was accepted. An existing file is truncated, and
// empty content still counts as success because zero bytes are written and zero are expected.
bool touch(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Writes one stored folder; the value <local> stands for the folder's local directory.
void storeFolder(const TemporaryConfig &config, const QString &groupPath, const QVariantMap &keys,
    const QString &localPath)
{
    // A row that leaves a key out of the map leaves it out of the file as well. The tests depend
    // on that to tell a missing localPath from an empty one.
    auto settings = config.userSettings();
    // A path with several levels, such as Accounts/1/Folders/a, is opened as one group, so the
    // single endGroup below leaves all of it.
    settings->beginGroup(groupPath);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        settings->setValue(it.key(), it.value() == localToken ? QVariant(localPath) : it.value());
    settings->endGroup();
    // Brings the values into the file before the registry reads it.
    settings->sync();
}

// Reads through a settings object obtained anew on each call. A missing key gives an empty string,
// which is why callers use isEmpty both to prove that a key is gone and, negated, that it was
// written.
QString storedValue(const TemporaryConfig &config, const QString &key)
{
    return config.userSettings()->value(key).toString();
}

} // namespace

// The tests share one registry, which is costly state to leak: each row starts without a
// configuration file, and the registry is emptied after it. A new test can therefore store
// whatever it likes, but must not expect anything from an earlier one. The tests of
// FolderDefinition and of the alias functions use no account and keep their own settings file or
// none.
class TestFolderSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    // A failed check here makes Qt Test skip all test functions, so none of them has to ask
    // whether the registry is valid.
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }

    // Runs before every data row, not just once per function. Without it the folder stored by one
    // row would be set up again in the next and change the counts. The result is ignored because
    // there may be no file yet.
    void init() { QFile::remove(_registry->config().configFile()); }

    // Runs after failed and skipped rows too. The scenario is a local of the test function, so it
    // is already destroyed when the registry is reset.
    void cleanup() { _registry->reset(); }

    // The text and the version are what save must write. The last column is separate from the
    // first because load does not accept every mode that save can write.
    void saveWritesKeys_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("modeText");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("modeReadBack");

        QTest::newRow("off") << int(Vfs::Off) << "off" << 2 << int(Vfs::Off);
        QTest::newRow("suffix") << int(Vfs::WithSuffix) << "suffix" << 2 << int(Vfs::WithSuffix);
        QTest::newRow("windows mode needs version 3")
            << int(Vfs::WindowsCfApi) << "wincfapi" << 3 << int(Vfs::WindowsCfApi);
        // The text xattr is written faithfully, but load treats it as unknown and falls back to
        // off, with a warning.
        QTest::newRow("xattr is read back as off") << int(Vfs::XAttr) << "xattr" << 2 << int(Vfs::Off);
    }

    // The keys save writes, the version per mode, and what load makes of them.
    void saveWritesKeys()
    {
        QFETCH(int, mode);
        QFETCH(QString, modeText);
        QFETCH(int, version);
        QFETCH(int, modeReadBack);

        QTemporaryDir dir;
        // Declared after the directory, so it is destroyed first and can still write its file
        // while the directory exists.
        QSettings settings(dir.filePath(QStringLiteral("f.ini")), QSettings::IniFormat);
        FolderDefinition definition;
        definition.localPath = QStringLiteral("/home/u/Sync/");
        definition.journalPath = QStringLiteral(".sync_0123456789ab.db");
        definition.targetPath = QStringLiteral("/docs");
        definition.paused = true;
        // A missing key is loaded as true, as loadDefaults shows, so only false proves that the
        // value really made the round trip.
        definition.ignoreHiddenFiles = false;
        definition.virtualFilesMode = static_cast<Vfs::Mode>(mode);
        definition.navigationPaneClsid = QUuid::createUuid();
        definition.securityScopedBookmarkData = "bookmark";
        // Save writes relative to the open group and load reads relative to it, so the group stays
        // open for both calls. The group name is the alias in its escaped form.
        settings.beginGroup(QStringLiteral("a__SLASH__b"));
        FolderDefinition::save(settings, definition);

        QCOMPARE(settings.value("virtualFilesMode").toString(), modeText);
        QCOMPARE(settings.value("version").toInt(), version);
        QVERIFY(settings.contains("navigationPaneClsid"));
        QVERIFY(settings.contains("securityScopedBookmarkData"));

        // Starts after save, so the count below covers load alone.
        LogCapture log;
        FolderDefinition loaded;
        // The name passed in does not choose the group, which is already open; it gives the alias,
        // turned back from a__SLASH__b to a/b.
        QVERIFY(FolderDefinition::load(settings, QStringLiteral("a__SLASH__b"), &loaded));
        QCOMPARE(loaded.alias, QStringLiteral("a/b"));
        QCOMPARE(loaded.localPath, definition.localPath);
        QCOMPARE(loaded.journalPath, definition.journalPath);
        QCOMPARE(loaded.targetPath, definition.targetPath);
        QCOMPARE(loaded.paused, true);
        QCOMPARE(loaded.ignoreHiddenFiles, false);
        QCOMPARE(int(loaded.virtualFilesMode), modeReadBack);
        QCOMPARE(loaded.navigationPaneClsid, definition.navigationPaneClsid);
        QCOMPARE(loaded.securityScopedBookmarkData, definition.securityScopedBookmarkData);
        // The warning belongs only to a mode that changed on the way. Off, suffix and wincfapi
        // come back as they were and must log nothing; xattr comes back as off and must log
        // exactly one.
        QCOMPARE(log.count(QStringLiteral("Unknown virtualFilesMode:")), modeReadBack == mode ? 0 : 1);

        // Without a clsid and a bookmark the keys of the earlier save go.
        definition.navigationPaneClsid = QUuid();
        definition.securityScopedBookmarkData.clear();
        // Saves into the same group on purpose: a save that merely skipped empty values would
        // leave the old ones behind, and they would come back on the next load.
        FolderDefinition::save(settings, definition);
        QVERIFY(!settings.contains("navigationPaneClsid"));
        QVERIFY(!settings.contains("securityScopedBookmarkData"));
    }

    // Each row stores a definition with keys missing or in an unusual form and lists what load
    // must fill in or tidy. The legacy flag is expected only where usePlaceholders actually
    // decided the mode.
    void loadDefaults_data()
    {
        QTest::addColumn<QVariantMap>("keys");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("fromLegacy");
        QTest::addColumn<bool>("ignoreHidden");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("targetPath");

        const QVariantMap base{{"localPath", "/home/u/Sync/"}, {"targetPath", "/"}};
        // Works on a copy, so rows do not affect each other. A key already in base is replaced:
        // with targetPath set to docs/, the map keeps localPath from base and has only the new
        // target.
        auto with = [&base](const QVariantMap &more) {
            QVariantMap keys = base;
            keys.insert(more);
            return keys;
        };
        QTest::newRow("no mode and no legacy key")
            << base << int(Vfs::Off) << false << true << "/home/u/Sync/"
            << "/";
        // Without virtualFilesMode the old boolean selects the suffix mode, and the flag records
        // where the mode came from. The legacyPlaceholders test covers what set-up then does.
        QTest::newRow("legacy placeholders without a mode")
            << with({{"usePlaceholders", true}}) << int(Vfs::WithSuffix) << true << true << "/home/u/Sync/"
            << "/";
        QTest::newRow("a mode wins over the legacy key")
            << with({{"usePlaceholders", true}, {"virtualFilesMode", "off"}}) << int(Vfs::Off) << false
            << true << "/home/u/Sync/"
            << "/";
        QTest::newRow("hidden files shown when stored so")
            << with({{"ignoreHiddenFiles", false}}) << int(Vfs::Off) << false << false << "/home/u/Sync/"
            << "/";
        QTest::newRow("local path gets its slash")
            << with({{"localPath", "/home/u/Sync"}}) << int(Vfs::Off) << false << true << "/home/u/Sync/"
            << "/";
        // Two corrections at once: the missing leading slash is added and the trailing one
        // removed, so docs/ becomes /docs.
        QTest::newRow("target path docs/")
            << with({{"targetPath", "docs/"}}) << int(Vfs::Off) << false << true << "/home/u/Sync/"
            << "/docs";
        // Just one trailing slash is taken off, so /docs// ends as /docs/ and not as /docs.
        QTest::newRow("target path /docs//")
            << with({{"targetPath", "/docs//"}}) << int(Vfs::Off) << false << true << "/home/u/Sync/"
            << "/docs/";
        QTest::newRow("empty target path is the root")
            << with({{"targetPath", ""}}) << int(Vfs::Off) << false << true << "/home/u/Sync/"
            << "/";
    }

    void loadDefaults()
    {
        QFETCH(QVariantMap, keys);
        QFETCH(int, mode);
        QFETCH(bool, fromLegacy);
        QFETCH(bool, ignoreHidden);
        QFETCH(QString, localPath);
        QFETCH(QString, targetPath);

        QTemporaryDir dir;
        // No group is opened here: the keys lie at the top level, and the name given to load
        // serves only as the alias.
        QSettings settings(dir.filePath(QStringLiteral("f.ini")), QSettings::IniFormat);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            settings.setValue(it.key(), it.value());
        FolderDefinition loaded;
        QVERIFY(FolderDefinition::load(settings, QStringLiteral("f"), &loaded));
        QCOMPARE(int(loaded.virtualFilesMode), mode);
        QCOMPARE(loaded.fromLegacyPlaceholders, fromLegacy);
        QCOMPARE(loaded.ignoreHiddenFiles, ignoreHidden);
        QCOMPARE(loaded.localPath, localPath);
        QCOMPARE(loaded.targetPath, targetPath);
    }

    // The escaped form is used as a group name in the settings, where a plain slash would open a
    // further level. Every row is checked in both directions.
    void aliasEscaping_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("slash and colon") << "a/b:c"
                                         << "a__SLASH__b__COLON__c";
        // Twelve characters in a row give twelve tokens that touch, with four underscores between
        // neighbouring names. Reading them back shows that adjacent tokens are still told apart.
        QTest::newRow("every character")
            << "/\\?%*:|\"<>[]"
            << "__SLASH____BSLASH____QMARK____PERCENT____STAR____COLON____PIPE____QUOTE____LESS_THAN__"
               "__GREATER_THAN____PAR_OPEN____PAR_CLOSE__";
        QTest::newRow("plain") << "Documents"
                               << "Documents";
    }

    void aliasEscaping()
    {
        QFETCH(QString, alias);
        QFETCH(QString, escaped);
        QCOMPARE(FolderMan::escapeAlias(alias), escaped);
        QCOMPARE(FolderMan::unescapeAlias(escaped), alias);
    }

    // Where a row expects a folder, journal is the file name it must end up with. An empty warning
    // means that the log is not checked for one, not that it must be silent.
    void setupFolders_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QVariantMap>("keys");
        QTest::addColumn<int>("groupVersion");
        QTest::addColumn<QString>("existingFile");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QString>("warning");

        const QVariantMap base{
            {"localPath", localToken}, {"targetPath", "/"}, {"journalPath", ".sync_custom.db"}};
        auto with = [&base](const QVariantMap &more) {
            QVariantMap keys = base;
            keys.insert(more);
            return keys;
        };
        const QString fromDefinition = QStringLiteral(".sync_custom.db");
        // The default name depends on the account and the definition, which exist only once the
        // test runs, so the test replaces this marker with the computed name.
        const QString defaultName = QStringLiteral("<default>");

        QTest::newRow("Folders") << "Folders" << base << 1 << "" << true << fromDefinition << "";
        QTest::newRow("Multifolders") << "Multifolders" << base << 1 << "" << true << fromDefinition << "";
        QTest::newRow("FoldersWithPlaceholders")
            << "FoldersWithPlaceholders" << base << 1 << "" << true << fromDefinition << "";
        QTest::newRow("empty journal path takes the default")
            << "Folders" << with({{"journalPath", ""}}) << 1 << "" << true << defaultName << "";
        QTest::newRow("old ._sync_ name without a file takes the default")
            << "Folders" << with({{"journalPath", "._sync_0123456789ab.db"}}) << 1 << "" << true
            << defaultName << "";
        // Differs from the row before only in the file on disk. The old name is kept when that
        // file exists, since switching to the default would leave the existing journal behind.
        QTest::newRow("old ._sync_ name of an existing file stays")
            << "Folders" << with({{"journalPath", "._sync_0123456789ab.db"}}) << 1 << "._sync_0123456789ab.db"
            << true << "._sync_0123456789ab.db"
            << "";
        // A relative path that leaves the folder is not followed. The folder is still registered,
        // with the default name and a warning.
        QTest::newRow("journal path with folders takes the default")
            << "Folders" << with({{"journalPath", "./../../elsewhere.db"}}) << 1 << "" << true << defaultName
            << "is no file name in the folder";
        // An unknown mode text and a missing plug-in end differently: here the mode falls back to
        // off and the folder is registered, while in the next row the mode is known, cannot be
        // loaded, and the folder is left out.
        QTest::newRow("xattr is set up without virtual files")
            << "Folders" << with({{"virtualFilesMode", "xattr"}}) << 1 << "" << true << fromDefinition
            << "Unknown virtualFilesMode:";
        QTest::newRow("a mode without plug-in is not set up")
            << "Folders" << with({{"virtualFilesMode", "wincfapi"}}) << 1 << "" << false << ""
            << "Could not load plugin for mode";
        QTest::newRow("no localPath is not set up (it would be the root)")
            << "Folders" << QVariantMap{{"targetPath", "/"}, {"journalPath", ".sync_custom.db"}} << 1 << ""
            << false << ""
            << "localPath is empty";
        QTest::newRow("empty localPath is not set up")
            << "Folders" << with({{"localPath", ""}}) << 1 << "" << false << ""
            << "localPath is empty";
        QTest::newRow("folders group of version 2 is too new") << "Folders" << base << 2 << "" << false << ""
                                                               << "is too new, ignoring";
        // The version is stored in the folder's own keys here, while the row above puts it on the
        // group that holds the folders. Either one is enough to have the folder ignored.
        QTest::newRow("folder of version 14 is too new")
            << "Multifolders" << with({{"version", 14}}) << 1 << "" << false << ""
            << "is too new, ignoring";
    }

    // One stored folder through setupFolders: whether it is registered, with which journal,
    // and the warning that says why not.
    void setupFolders()
    {
        QFETCH(QString, group);
        QFETCH(QVariantMap, keys);
        QFETCH(int, groupVersion);
        QFETCH(QString, existingFile);
        QFETCH(bool, registered);
        QFETCH(QString, journal);
        QFETCH(QString, warning);

        // The account must exist before anything is stored, because its id is part of the group
        // path.
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        const auto definition = scenario.definition(QStringLiteral("Sync"));
        const QString id = scenario.accountState()->account()->id();
        storeFolder(_registry->config(), QStringLiteral("Accounts/%1/%2/stored").arg(id, group), keys,
            definition.localPath);
        // Version 1 writes no key at all, so the registered rows also show that a group without a
        // version is accepted. The second call adds to the group and leaves the folder stored in
        // it alone.
        if (groupVersion != 1)
            storeFolder(_registry->config(), QStringLiteral("Accounts/%1/%2").arg(id, group),
                {{"version", groupVersion}}, {});
        // The name is appended directly, so the local path has to end with a slash.
        if (!existingFile.isEmpty())
            QVERIFY(touch(definition.localPath + existingFile));

        LogCapture log;
        QSignalSpy listChanged(&_registry->folderMan(), &FolderMan::folderListChanged);
        // The return value is the number of folders set up, so with one stored folder it is 1 or
        // 0.
        QCOMPARE(_registry->folderMan().setupFolders(), registered ? 1 : 0);
        // The signal is expected for rejected folders as well. Only a lower limit is checked,
        // since the exact number is not part of the rule.
        QVERIFY(listChanged.count() >= 1);
        if (!warning.isEmpty())
            QVERIFY2(log.count(warning) >= 1, qPrintable(warning));

        auto *folder = _registry->folderMan().folder(QStringLiteral("stored"));
        QCOMPARE(folder != nullptr, registered);
        if (!folder)
            return;
        if (journal == QLatin1String("<default>"))
            journal = definition.defaultJournalPath(scenario.accountState()->account());
        QCOMPARE(folder->definition().journalPath, journal);
        QCOMPARE(folder->path(), definition.localPath);
        // Nothing confines this program: a folder without bookmark needs no new grant.
        QVERIFY(!folder->needsSandboxBookmark());
        QCOMPARE(log.count(QStringLiteral("grant access to the sync folders")), 0);
    }

    // A folder stored with an absolute journal path has it and its companions moved in under
    // the default name, and is saved so; the next folder of the group is set up as usual.
    void absoluteJournalMovedIn()
    {
        // Two folders in one group show that moving the first one's journal does not stop the
        // set-up of the second.
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        const auto first = scenario.definition(QStringLiteral("Old"));
        const auto second = scenario.definition(QStringLiteral("Next"));
        QTemporaryDir elsewhere;
        const QString oldJournal = elsewhere.filePath(QStringLiteral("journal.db"));
        {
            // The block ends the journal object before the companion files are written and before
            // set-up moves the database.
            SyncJournalDb journal(oldJournal);
            QVERIFY(journal.open());
            // This entry serves as a mark: finding it later proves that the old database was
            // moved, and not replaced by a new empty one under the same name.
            QVERIFY(journal.setSelectiveSyncList(
                SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("kept/")}));
        }
        QVERIFY(touch(oldJournal + "-shm", "shm"));
        QVERIFY(touch(oldJournal + "-wal", "wal"));
        const QString id = scenario.accountState()->account()->id();
        storeFolder(_registry->config(), QStringLiteral("Accounts/%1/Folders/a").arg(id),
            {{"localPath", localToken}, {"targetPath", "/"}, {"journalPath", oldJournal}}, first.localPath);
        storeFolder(_registry->config(), QStringLiteral("Accounts/%1/Folders/b").arg(id),
            {{"localPath", localToken}, {"targetPath", "/"}, {"journalPath", ".sync_b.db"}},
            second.localPath);

        LogCapture log;
        QCOMPARE(_registry->folderMan().setupFolders(), 2);
        const QString newName = first.defaultJournalPath(scenario.accountState()->account());
        QVERIFY(log.contains(QStringLiteral("Successfully migrated syncjournal database.")));
        // The empty suffix stands for the database itself, so all three files must have left the
        // old place.
        for (const auto &suffix : {QString(), QStringLiteral("-shm"), QStringLiteral("-wal")})
            QVERIFY(!QFile::exists(oldJournal + suffix));
        auto *moved = _registry->folderMan().folder(QStringLiteral("a"));
        QCOMPARE(moved->definition().journalPath, newName);
        QCOMPARE(moved->journalDb().databaseFilePath(), first.localPath + newName);
        bool ok = false;
        QCOMPARE(moved->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList{QStringLiteral("kept/")});
        // The new name must also reach the settings. Otherwise the next start would look for the
        // journal at the old absolute path, where nothing is left.
        QCOMPARE(
            storedValue(_registry->config(), QStringLiteral("Accounts/%1/Folders/a/journalPath").arg(id)),
            newName);
        QCOMPARE(_registry->folderMan().folder(QStringLiteral("b"))->definition().journalPath,
            QStringLiteral(".sync_b.db"));
    }

    // The name of a folder skipped as too new stays reserved: a new folder that would take it
    // gets the next free number, so it is never saved over the skipped folder's settings.
    void tooNewFolderKeepsItsAlias()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        const auto definition = scenario.definition(QStringLiteral("Sync"));
        const QString id = scenario.accountState()->account()->id();
        // The skipped folder's alias is the number 1, the first one that automatic numbering would
        // otherwise hand out.
        const QString tooNew = QStringLiteral("Accounts/%1/Folders/1").arg(id);
        storeFolder(_registry->config(), tooNew,
            {{"localPath", localToken}, {"targetPath", "/"}, {"version", 14}}, definition.localPath);
        QCOMPARE(_registry->folderMan().setupFolders(), 0);

        // Each folder has a directory (and so a journal) of its own.
        int made = 0;
        // Counts up to dir1, dir2 and so on, so that only the aliases collide, and returns the
        // folder so that the alias it was really given can be read.
        const auto withAlias = [&](const QString &alias) {
            auto other = scenario.definition(QStringLiteral("dir%1").arg(++made));
            other.alias = alias;
            return scenario.addFolder(other);
        };
        auto *first = withAlias(QStringLiteral("1"));
        // With 1 reserved by the skipped folder, the first request for it gets 2. The second finds
        // 1 and 2 taken and gets 3, and an empty alias gets 4. Documents is free and stays; asked
        // for again, it becomes plain 5, with nothing of the wanted name kept.
        QCOMPARE(first->alias(), QStringLiteral("2"));
        QCOMPARE(withAlias(QStringLiteral("1"))->alias(), QStringLiteral("3"));
        QCOMPARE(withAlias(QString())->alias(), QStringLiteral("4"));
        QCOMPARE(withAlias(QStringLiteral("Documents"))->alias(), QStringLiteral("Documents"));
        QCOMPARE(withAlias(QStringLiteral("Documents"))->alias(), QStringLiteral("5"));

        // Saving the folder that had asked for alias 1 is the moment that could overwrite the
        // skipped one. Version 14 still being there shows that its settings were left alone.
        first->saveToSettings();
        QCOMPARE(storedValue(_registry->config(), tooNew + QStringLiteral("/version")), QStringLiteral("14"));
    }

    // The two rows store the same keys except for the version, so the different pin state can come
    // only from that.
    void legacyPlaceholders_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("version 1 becomes online-only") << 1 << true;
        QTest::newRow("version 2 keeps its pin state") << 2 << false;
    }

    // "usePlaceholders" of an older version: the suffix mode, written back under its own key
    // (which moves the folder to another group, where it is not set up a second time), and, for
    // folders written before pin states, an online-only root.
    void legacyPlaceholders()
    {
        QFETCH(int, version);
        QFETCH(bool, onlineOnly);
        if (!isVfsPluginAvailable(Vfs::WithSuffix))
            QSKIP("the suffix plug-in of this build cannot be loaded");

        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        const auto definition = scenario.definition(QStringLiteral("Sync"));
        const QString id = scenario.accountState()->account()->id();
        const QString group = QStringLiteral("Accounts/%1/Folders/legacy").arg(id);
        // There is no virtualFilesMode among the keys, since it would win over usePlaceholders.
        storeFolder(_registry->config(), group,
            {{"localPath", localToken}, {"targetPath", "/"}, {"usePlaceholders", true}, {"version", version}},
            definition.localPath);

        QCOMPARE(_registry->folderMan().setupFolders(), 1);
        auto *folder = _registry->folderMan().folder(QStringLiteral("legacy"));
        QCOMPARE(folder->vfs().mode(), Vfs::WithSuffix);
        // The empty path asks for the state of the folder's root. The result may hold no value, so
        // it is checked before it is dereferenced.
        const auto pin = folder->vfs().pinState(QString());
        QVERIFY(pin);
        // For version 2 any state other than online-only passes; the test does not fix which one.
        QCOMPARE(*pin == PinState::OnlineOnly, onlineOnly);
        // Saved under the mode's name, in the group of folders with virtual files, once.
        QCOMPARE(storedValue(_registry->config(),
                     QStringLiteral("Accounts/%1/FoldersWithPlaceholders/legacy/virtualFilesMode").arg(id)),
            QStringLiteral("suffix"));
        // An empty value means the key is gone from Folders. If it stayed, the next set-up would
        // find the same folder in two groups.
        QVERIFY(storedValue(_registry->config(), group + QStringLiteral("/localPath")).isEmpty());
    }

    // The two flags stand for where a folder was loaded from. They take precedence over the shared
    // path, which alone would lead to Multifolders.
    void groupChoice_data()
    {
        QTest::addColumn<bool>("sharedPath");
        QTest::addColumn<bool>("backwardsCompatible");
        QTest::addColumn<bool>("inPlaceholdersGroup");
        QTest::addColumn<QString>("group");

        QTest::newRow("own path") << false << false << false << "Folders";
        QTest::newRow("shared path") << true << false << false << "Multifolders";
        QTest::newRow("shared path, loaded from Folders") << true << true << false << "Folders";
        QTest::newRow("loaded from FoldersWithPlaceholders, virtual files off")
            << true << false << true << "FoldersWithPlaceholders";
    }

    // The group a folder is saved to, and no copy left in another one.
    void groupChoice()
    {
        QFETCH(bool, sharedPath);
        QFETCH(bool, backwardsCompatible);
        QFETCH(bool, inPlaceholdersGroup);
        QFETCH(QString, group);

        // Two scenarios give two accounts in the one registry, which the shared path needs: both
        // accounts sync into the same local directory.
        FolderScenario first;
        FolderScenario second;
        QVERIFY(first.isValid() && second.isValid());
        const auto definition = first.definition(QStringLiteral("Sync"));
        auto *folder = first.addFolder(definition);
        if (sharedPath) {
            auto other = definition;
            other.alias = QStringLiteral("other");
            // Both folders lie in one directory, so the second needs a journal name of its own,
            // made from its own account.
            other.journalPath = other.defaultJournalPath(second.accountState()->account());
            second.addFolder(other);
        }
        const QString id = first.accountState()->account()->id();
        // This first save, before any flag is set, puts the folder where the path alone decides.
        // In the row loaded from Folders that is Multifolders; the second save must then write to
        // Folders and clear Multifolders.
        folder->saveToSettings();
        const QString stale =
            QStringLiteral("Accounts/%1/%2/Sync/localPath")
                .arg(id, sharedPath ? QStringLiteral("Multifolders") : QStringLiteral("Folders"));
        // Without this check the loop below could find no stale copy simply because none was ever
        // written.
        QVERIFY(!storedValue(_registry->config(), stale).isEmpty());

        folder->setSaveBackwardsCompatible(backwardsCompatible);
        if (inPlaceholdersGroup)
            folder->setSaveInFoldersWithPlaceholders();
        folder->saveToSettings();

        auto settings = _registry->config().userSettings();
        for (const auto &name : {"Folders", "Multifolders", "FoldersWithPlaceholders"}) {
            const QString key = QStringLiteral("Accounts/%1/%2/Sync/localPath").arg(id, QLatin1String(name));
            // Checks presence and absence together: the key must exist in the expected group and
            // in neither of the other two.
            QCOMPARE(settings->contains(key), group == QLatin1String(name));
        }
    }

    // The account is registered but the configuration file was removed before the test, so set-up
    // finds no stored groups. It still has to announce the list.
    void setupWithoutAccountGroups()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        QSignalSpy listChanged(&_registry->folderMan(), &FolderMan::folderListChanged);
        QCOMPARE(_registry->folderMan().setupFolders(), 0);
        QVERIFY(!listChanged.isEmpty());
        // Nothing was set up, so the accounts were not written.
        QVERIFY(!_registry->config().userSettings()->childGroups().contains(QStringLiteral("Accounts")));
    }

    // Only groups of registered accounts give folders; an account without group gets none.
    void groupsOfUnknownAccounts()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        const auto definition = scenario.definition(QStringLiteral("Sync"));
        // The definition itself is usable, with a real directory and a target, so only the account
        // can be the reason for leaving it out. The test needs the scenario's account to have an
        // id other than 77.
        storeFolder(_registry->config(), QStringLiteral("Accounts/77/Folders/stranger"),
            {{"localPath", localToken}, {"targetPath", "/"}}, definition.localPath);
        QCOMPARE(_registry->folderMan().setupFolders(), 0);
    }

    // Unloading nothing returns 0 but still reports both the list and the queue, each exactly
    // once, so listeners can count on the signals even when there was no folder.
    void unloadEmptyRegistry()
    {
        QSignalSpy listChanged(&_registry->folderMan(), &FolderMan::folderListChanged);
        QSignalSpy queueChanged(&_registry->folderMan(), &FolderMan::scheduleQueueChanged);
        QCOMPARE(_registry->folderMan().unloadAndDeleteAllFolders(), 0);
        QCOMPARE(listChanged.count(), 1);
        QCOMPARE(queueChanged.count(), 1);
    }
};

// Provides main with the application object and runs the private slots. The generated moc code has
// to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestFolderSettings)
#include "testfoldersettings.moc"
