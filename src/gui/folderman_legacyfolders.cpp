// Folders of older ".cfg" configuration files: imported when the configuration has no account
// groups yet, their legacy selective-sync lists carried into the journals.
#include "folderman.h"

#include "accountmanager.h"
#include "configfile.h"
#include "sandboxaccess.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

namespace HVC {

// Turns folder entries of configuration files into registered folders. setupFoldersMigration picks
// the directory and pairs its .cfg files with the accounts, setupLegacyFolder finds the account's
// section in the file, and setupLegacyFoldersGroup builds a FolderDefinition per alias, registers
// the folder and carries its blacklist over. One QSettings object goes down this chain with its
// current group as shared state, so a beginGroup needs its endGroup on each way out. The accounts
// must be loaded beforehand, because the files are matched against AccountManager's list.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
    // Group and key names as the older files spell them, giving paths such as
    // Accounts/0/Folders/1/localPath for legacy id 0 and alias 1. With a changed literal the
    // lookup finds nothing and reports no error.
    const auto accountsC = QStringLiteral("Accounts");
    const auto foldersC = QStringLiteral("Folders");
    const auto foldersWithPlaceholdersC = QStringLiteral("FoldersWithPlaceholders");
    const auto blackListC = QStringLiteral("blackList");
} // namespace

// The result is the size of the whole folder map, so folders registered before the call count as
// well as the imported ones.
int FolderMan::setupFoldersMigration()
{
    ConfigFile config;
    // This member keeps the current configuration's directory even when a legacy path is found;
    // only the local variable below moves to the old place.
    _folderConfigPath = config.configPath();
    QString directory = _folderConfigPath;
    if (const auto legacyPath = ConfigFile::discoveredLegacyConfigPath(); !legacyPath.isEmpty()) {
        qCInfo(lcFolderMan) << "Starting folder migration from legacy path:" << legacyPath;
        directory = legacyPath;
    }
    qCInfo(lcFolderMan) << "Setup folders from" << directory;

    const QDir dir(directory);
    const auto files = dir.entryList({QStringLiteral("*.cfg")}, QDir::Files | QDir::Hidden);
    const auto accounts = AccountManager::instance()->accounts();
    // The program's own file is written by the import itself: read again, it would add every
    // imported folder a second time, on a journal that is already open.
    const QString ownFile = QFileInfo(config.configFile()).canonicalFilePath();
    for (const auto &file : files) {
        // canonicalFilePath is empty for a file that does not exist, so an own file not yet
        // written excludes nothing. Comparing canonical paths also recognises the own file through
        // a link.
        if (!ownFile.isEmpty() && QFileInfo(dir.filePath(file)).canonicalFilePath() == ownFile)
            continue;
        // Each remaining file is tried with every account, 2 files and 3 accounts making 6 calls;
        // setupLegacyFolder drops the pairs that do not belong together.
        for (const auto &account : accounts)
            setupLegacyFolder(dir.filePath(file), account.data());
    }

    emit folderListChanged(_folderMap);
    return static_cast<int>(_folderMap.size());
}

void FolderMan::setupLegacyFolder(const QString &fileNamePath, AccountState *accountState)
{
    qCInfo(lcFolderMan) << "  ` -> setting up:" << fileNamePath;
    const QFileInfo file(fileNamePath);
    if (!file.exists() || !file.isReadable()) {
        qCWarning(lcFolderMan) << "Cannot read folder definition for alias " << fileNamePath;
        return;
    }
    QSettings settings(fileNamePath, QSettings::IniFormat);
    qCInfo(lcFolderMan) << "    -> file path: " << settings.fileName();
    // No group is open yet, so this looks at the top level. QSettings treats keys under [General]
    // as ungrouped, so a file with nothing else counts as empty too.
    if (settings.childGroups().isEmpty()) {
        qCWarning(lcFolderMan) << "empty file:" << fileNamePath;
        return;
    }
    if (!accountState) {
        qCCritical(lcFolderMan) << "can't create folder without an account";
        return;
    }
    // The older file names its account by the id it had there, which the account import kept;
    // an account that did not come from there owns none of its folders.
    const auto account = accountState->account();
    const QString legacyId = AccountManager::instance()->legacyAccountId(account);
    if (legacyId.isEmpty()) {
        qCDebug(lcFolderMan) << "account" << account->id() << "was not imported from an older configuration";
        return;
    }

    settings.beginGroup(accountsC);
    qCDebug(lcFolderMan) << "try to migrate accountId:" << legacyId;
    settings.beginGroup(legacyId);
    // The group name is passed on for the log text alone: settings already stands inside the group
    // when the callee reads it.
    for (const auto &group : {foldersWithPlaceholdersC, foldersC}) {
        settings.beginGroup(group);
        setupLegacyFoldersGroup(settings, group, accountState);
        settings.endGroup();
    }
    settings.endGroup();
    settings.endGroup();
}

// Expects settings to stand inside one of the account's folder groups and leaves it at the same
// depth. A bad entry costs only its own alias; the loop goes on with the next.
void FolderMan::setupLegacyFoldersGroup(QSettings &settings, const QString &group, AccountState *accountState)
{
    const auto account = accountState->account();
    const auto aliases = settings.childGroups();
    if (aliases.isEmpty()) {
        qCDebug(lcFolderMan) << "There are no" << group << "to migrate from account" << account->id();
        return;
    }
    for (const auto &alias : aliases) {
        settings.beginGroup(alias);
        qCDebug(lcFolderMan) << "try to migrate" << group << "alias:" << alias;
        const QString localPath = settings.value(QStringLiteral("localPath")).toString();
        const QString targetPath = settings.value(QStringLiteral("targetPath")).toString();
        const QString journalPath = settings.value(QStringLiteral("journalPath")).toString();
        if (localPath.isEmpty() || targetPath.isEmpty() || journalPath.isEmpty()) {
            qCDebug(lcFolderMan) << (localPath.isEmpty() ? "localPath is empty"
                    : targetPath.isEmpty()               ? "targetPath is empty"
                                                         : "journalPath is empty");
            // Without this endGroup the next beginGroup would nest, and alias 2 would be looked up
            // below alias 1.
            settings.endGroup();
            continue;
        }
        qCDebug(lcFolderMan) << group << "located at" << localPath;

        FolderDefinition definition;
        definition.alias = alias;
        // The folder's code relies on the definition's form of the local path (a trailing "/").
        definition.localPath = FolderDefinition::prepareLocalPath(localPath);
        definition.targetPath = targetPath;
        definition.journalPath = journalPath;
        definition.paused = settings.value(QStringLiteral("paused"), false).toBool();
        definition.ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), false).toBool();
        const QString modeText = settings.value(QStringLiteral("virtualFilesMode")).toString();
        // The condition asks whether the text named a mode, not which one, so a stored "off" does
        // not depend on the fallback.
        if (const auto mode = Vfs::modeFromString(modeText)) {
            definition.virtualFilesMode = *mode;
        } else {
            qCWarning(lcFolderMan) << "Unknown virtualFilesMode:" << modeText << "assuming 'off'";
            definition.virtualFilesMode = Vfs::Off;
        }
        qCDebug(lcFolderMan) << "folderDefinition.alias" << definition.alias;
        qCDebug(lcFolderMan) << "folderDefinition.virtualFilesMode" << definition.virtualFilesMode;
        definition.securityScopedBookmarkData =
            Utility::createSecurityScopedBookmarkData(definition.localPath);

        auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
        // With mode Off a null vfs is passed on and the folder is still imported; addFolder
        // refuses a null vfs in any mode.
        if (!vfs && definition.virtualFilesMode != Vfs::Off) {
            qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
            settings.endGroup();
            continue;
        }
        auto *folder = addFolderInternal(definition, accountState, std::move(vfs));

        bool ok = false;
        auto blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // A failed read discards whatever came back from the journal, while the entries of the
        // older file are still carried over.
        if (!ok) {
            qCInfo(lcFolderMan) << "There was a problem retrieving the database selective sync for "
                                << folder;
            blackList.clear();
        }
        // Kept apart from the joined list because the second loop below concerns the file's own
        // entries alone.
        const auto legacyBlackList = settings.value(blackListC).toStringList();
        blackList += legacyBlackList;
        if (!blackList.isEmpty()) {
            qCInfo(lcFolderMan) << "Legacy selective sync list found:" << blackList;
            for (const auto &path : std::as_const(blackList))
                folder->migrateBlackListPath(path);
            // An entry of the older file already in the current form is not in the journal yet:
            // the key goes from the file, so the entry must not go with it.
            for (const auto &path : legacyBlackList) {
                // Entries with a leading slash are left to migrateBlackListPath above. Of
                // "/Photos/" and "Music/", only "Music/" reaches the journal lookup.
                if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
                    continue;
                // Fetched anew for each entry, since the migration and earlier rounds of this loop
                // may have changed the journal's list.
                const auto current =
                    folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
                if (ok && !current.contains(Utility::trailingSlashPath(path)))
                    folder->blacklistPath(path);
            }
            // settings still stands inside the alias group, so only this folder's key is removed.
            settings.remove(blackListC);
        }

        folder->saveToSettings();
        qCInfo(lcFolderMan) << "Migrated!" << folder->path();
        // Writes the removal to the file now instead of leaving it to the destructor of settings,
        // which lives on through the remaining aliases.
        settings.sync();
        scheduleFolder(folder);
        emit folderSyncStateChange(folder);
        settings.endGroup();
    }
}

} // namespace HVC
