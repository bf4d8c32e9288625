// Setting the folders up from the folders groups of every account, with every rule a stored
// folder passes on the way in: versions, sandbox access, journal names and places, migrations.
#include "folderman.h"

#include "accountmanager.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "logger.h"
#include "socketapi.h"
#include "theme.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSettings>
#include <QTimer>

#include <utility>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
    // These names are part of the stored settings. Changing one would make the folders saved under
    // the old name impossible to find.
    const auto accountsC = QStringLiteral("Accounts");
    const auto foldersC = QStringLiteral("Folders");
    const auto multifoldersC = QStringLiteral("Multifolders");
    const auto foldersWithPlaceholdersC = QStringLiteral("FoldersWithPlaceholders");
    const auto versionC = QStringLiteral("version");
    const auto localPathC = QStringLiteral("localPath");
    const auto usePlaceholdersC = QStringLiteral("usePlaceholders");

    // The folders group format this program writes and reads.
    constexpr int maxFoldersVersion = 1;

    // The group is relative to the one currently open. The begin and end calls have to stay
    // balanced, or the caller would go on reading from the wrong level.
    QStringList storedAliases(QSettings &settings, const QString &group)
    {
        settings.beginGroup(group);
        const auto aliases = settings.childGroups();
        settings.endGroup();
        return aliases;
    }
} // namespace

// Rebuilds the folder map from the settings and returns its size, so stored folders that were
// skipped are not counted. Without any stored account, the migration supplies the folders, and the
// accounts are saved only if it found some.
int FolderMan::setupFolders()
{
    Utility::registerUriHandlerForLocalEditing();
    unloadAndDeleteAllFolders();

    auto settings = ConfigFile::settingsWithGroup(accountsC);
    const auto accountIds = settings->childGroups();
    if (accountIds.isEmpty()) {
        const int count = setupFoldersMigration();
        if (count > 0)
            AccountManager::instance()->save(false);
        return count;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";

    QStringList skipKeys;
    // Both results go into one list because nothing is deleted here: groups and single folders
    // that are too new are just left alone. The entries are full paths from QSettings::group(), so
    // they match only when both settings objects are opened at the same accounts group.
    backwardMigrationSettingsKeys(&skipKeys, &skipKeys);

    for (const auto &account : AccountManager::instance()->accounts()) {
        const QString id = account->account()->id();
        if (!accountIds.contains(id))
            continue;
        settings->beginGroup(id);

        // The stored folders of every group are listed before any is set up: setting a folder up
        // may save it into another group, where it must not be found a second time.
        const QList<std::pair<QString, QStringList>> groups{
            {foldersC, storedAliases(*settings, foldersC)},
            {multifoldersC, storedAliases(*settings, multifoldersC)},
            {foldersWithPlaceholdersC, storedAliases(*settings, foldersWithPlaceholdersC)},
        };
        for (const auto &[group, aliases] : groups) {
            settings->beginGroup(group);
            if (skipKeys.contains(settings->group())) {
                qCWarning(lcFolderMan) << "Folder structure" << group << "is too new, ignoring";
            } else {
                setupFoldersHelper(*settings, account, aliases, skipKeys, group == foldersC,
                    group == foldersWithPlaceholdersC);
            }
            settings->endGroup();
        }

        settings->endGroup();
    }

    emit folderListChanged(_folderMap);

    for (auto *folder : std::as_const(_folderMap))
        folder->processSwitchedToVirtualFiles();

    return static_cast<int>(_folderMap.size());
}

// Appends to both lists without clearing them. A missing version counts as 1. With a group limit
// of 1, a group of version 2 goes into deleteKeys as a whole and its folders are not examined; in
// a group of version 1, each folder is compared with its own limit and goes into ignoreKeys if
// newer.
void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(accountsC);

    const auto processSubgroup = [&](const QString &name) {
        settings->beginGroup(name);
        const int foldersVersion = settings->value(versionC, 1).toInt();
        qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:"
                            << FolderDefinition::maxSettingsVersion;
        if (foldersVersion > maxFoldersVersion) {
            qCInfo(lcFolderMan) << "Ignoring group:" << name << "version:" << foldersVersion;
            deleteKeys->append(settings->group());
        } else {
            for (const auto &folderAlias : settings->childGroups()) {
                settings->beginGroup(folderAlias);
                const int folderVersion = settings->value(versionC, 1).toInt();
                if (folderVersion > FolderDefinition::maxSettingsVersion) {
                    qCInfo(lcFolderMan) << "Ignoring folder:" << folderAlias << "version:" << folderVersion;
                    ignoreKeys->append(settings->group());
                }
                settings->endGroup();
            }
        }
        settings->endGroup();
    };

    for (const auto &accountId : settings->childGroups()) {
        settings->beginGroup(accountId);
        processSubgroup(foldersC);
        processSubgroup(multifoldersC);
        processSubgroup(foldersWithPlaceholdersC);
        settings->endGroup();
    }
}

// The return value does not tell whether access was gained: that is shown by a non-null access. It
// is true only when a stale bookmark was renewed in the definition, which the caller then has to
// save. If renewing fails, the access gained from the old bookmark is kept and the result is
// false.
bool FolderMan::restoreSandboxAccess(
    FolderDefinition &definition, std::unique_ptr<Utility::MacSandboxPersistentAccess> *access)
{
    if (definition.securityScopedBookmarkData.isEmpty()) {
        qCDebug(lcFolderMan) << "No security-scoped bookmark data for folder" << definition.alias;
        return false;
    }
    *access =
        Utility::MacSandboxPersistentAccess::createFromBookmarkData(definition.securityScopedBookmarkData);
    if (!*access || !(*access)->isValid()) {
        qCWarning(lcFolderMan) << "Failed to restore security-scoped access for folder" << definition.alias
                               << "at" << definition.localPath;
        access->reset();
        return false;
    }
    if (!(*access)->isStale())
        return false;
    const auto renewed = Utility::createSecurityScopedBookmarkData(definition.localPath);
    if (renewed.isEmpty())
        return false;
    definition.securityScopedBookmarkData = renewed;
    qCInfo(lcFolderMan) << "Refreshed stale security-scoped bookmark for folder" << definition.alias;
    return true;
}

void FolderMan::relocateJournal(
    const QString &oldJournalPath, const QString &localPath, const QString &newName)
{
    bool failed = false;
    // SQLite keeps recent changes in the -wal file next to the database, so the files have to move
    // together under one base name. For the new name ".sync_1.db" the second becomes
    // ".sync_1.db-shm". Files that do not exist are skipped, and QFile::rename fails rather than
    // overwrite an existing target.
    for (const auto &suffix : {QString(), QStringLiteral("-shm"), QStringLiteral("-wal")}) {
        QFile oldFile(oldJournalPath + suffix);
        if (!oldFile.exists())
            continue;
        if (!oldFile.rename(QDir(localPath).filePath(newName + suffix)))
            failed = true;
    }
    if (failed) {
        qCWarning(lcFolderMan)
            << "Wasn't able to move 3.0 syncjournal database files to new location. One-time "
               "loss off sync settings possible.";
    } else {
        qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
    }
}

// Expects the settings to be open at the group that holds the aliases. A journal path starting
// with a dot is a name inside the folder and takes the long branch; any other is an old location
// outside and takes the path at the end of the loop.
void FolderMan::setupFoldersHelper(QSettings &settings, const AccountStatePtr &account,
    const QStringList &aliases, const QStringList &ignoreKeys, bool backwardsCompatible,
    bool foldersWithPlaceholders)
{
    for (const auto &folderAlias : aliases) {
        settings.beginGroup(folderAlias);
        // Closes the alias group on every way out of this pass, including each continue. Without
        // it the next alias would be looked up inside the previous one.
        const auto leave = qScopeGuard([&settings] { settings.endGroup(); });

        if (ignoreKeys.contains(settings.group())) {
            qCInfo(lcFolderMan) << "Folder" << folderAlias << "is too new, ignoring";
            // The alias is noted as blocked although no folder is created, since its settings stay
            // stored under that name.
            _blockedFolderAliases.insert(folderAlias);
            continue;
        }
        // Without its local path a folder would stand for the root of the disk: never set it up.
        if (settings.value(localPathC).toString().isEmpty()) {
            qCWarning(lcFolderMan) << "localPath is empty, not setting up folder" << folderAlias;
            continue;
        }

        FolderDefinition definition;
        FolderDefinition::load(settings, folderAlias, &definition);
        // Read before the folder exists: constructing it may save it, which rewrites "version".
        const bool fromPlaceholdersOfVersion1 =
            settings.value(versionC, 1).toInt() == 1 && settings.value(usePlaceholdersC, false).toBool();

        std::unique_ptr<Utility::MacSandboxPersistentAccess> access;
        const bool bookmarkRefreshed = restoreSandboxAccess(definition, &access);
        // No sandbox confines this program: a folder without bookmark data is granted. Only a
        // bookmark that no longer resolves asks the user again.
        const bool needsReapproval = !definition.securityScopedBookmarkData.isEmpty() && !access;

        const QString defaultJournalPath = definition.defaultJournalPath(account->account());
        if (definition.journalPath.isEmpty())
            definition.journalPath = defaultJournalPath;

        // Reads the definition at the time of the call. Without a plugin for the mode the result
        // is null and the folder is skipped for this session, while its stored settings remain.
        const auto createVfs = [&definition]() -> std::unique_ptr<Vfs> {
            auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
            if (!vfs)
                qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
            return vfs;
        };

        if (definition.journalPath.startsWith(QLatin1Char('.'))
            && definition.journalPath.contains(QLatin1Char('/'))) {
            // The journal is a file of the folder itself; a path elsewhere would be removed with it.
            qCWarning(lcFolderMan) << "journalPath" << definition.journalPath << "of folder" << folderAlias
                                   << "is no file name in the folder, using" << defaultJournalPath;
            definition.journalPath = defaultJournalPath;
        }

        if (definition.journalPath.startsWith(QLatin1Char('.'))) {
            // Switches to the default name only if no journal exists under the old one. With
            // "._sync_ab.db" stored and ".sync_ab.db" as the default, an existing "._sync_ab.db"
            // stays in use, so its sync state is not lost.
            if (definition.journalPath.startsWith(QLatin1String("._sync_"))
                && defaultJournalPath.startsWith(QLatin1String(".sync_"))
                && !QFile::exists(definition.absoluteJournalPath())) {
                definition.journalPath = defaultJournalPath;
            }
            // Done before the folder is created, which then starts out with the final journal
            // path.
            if (backwardsCompatible)
                SyncJournalDb::maybeMigrateDb(definition.localPath, definition.absoluteJournalPath());

            auto vfs = createVfs();
            if (!vfs)
                continue;
            auto *folder = addFolderInternal(definition, account.data(), std::move(vfs));
            folder->setSecurityScopedAccess(std::move(access));
            folder->setNeedsSandboxBookmark(needsReapproval);
            // The renewed bookmark exists only in memory until this save; without it the stale one
            // would be loaded again next time.
            if (bookmarkRefreshed)
                folder->saveToSettings();

            if (fromPlaceholdersOfVersion1) {
                qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
                folder->setRootPinState(PinState::OnlineOnly);
            }

            if (backwardsCompatible)
                folder->setSaveBackwardsCompatible(true);
            if (foldersWithPlaceholders)
                folder->setSaveInFoldersWithPlaceholders();

            // A folder still waiting for the user's approval is set up and shown but not queued.
            if (!folder->needsSandboxBookmark())
                scheduleFolder(folder);
            emit folderSyncStateChange(folder);
            continue;
        }

        // An older version kept the journal outside the folder: move it in under the default name.
        const QString oldJournalPath = definition.absoluteJournalPath();
        definition.journalPath = defaultJournalPath;
        _socketApi->slotUnregisterPath(definition.alias);
        relocateJournal(oldJournalPath, definition.localPath, defaultJournalPath);

        auto vfs = createVfs();
        if (!vfs)
            continue;
        auto *folder = addFolderInternal(definition, account.data(), std::move(vfs));
        folder->setSecurityScopedAccess(std::move(access));
        folder->setNeedsSandboxBookmark(needsReapproval);
        // Stores the new journal name. Otherwise the next start would read the old location again
        // and repeat the move.
        folder->saveToSettings();
    }

    postSandboxNoticeIfNeeded();
}

void FolderMan::postSandboxNoticeIfNeeded()
{
    for (const auto *folder : std::as_const(_folderMap)) {
        if (folder->needsSandboxBookmark()) {
            // The message is posted from the event loop, after the setup in progress has returned.
            // One folder in need is enough, so the search ends here.
            QTimer::singleShot(0, this, [] {
                Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
                    tr("Please open the app settings to grant access to the sync folders."));
            });
            return;
        }
    }
}

} // namespace HVC
