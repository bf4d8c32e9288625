// Accounts of configurations this version did not write: the import from an older client's
// configuration, and the groups a newer version wrote.
#include "accountmanager.h"
#include "plaintextmessagebox.h"

#include "clientproxy.h"
#include "configfile.h"
#include "legacyaccountselectiondialog.h"
#include "theme.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcAccountManager)

namespace {
    const auto accountsC = QStringLiteral("Accounts");
    const auto versionC = QStringLiteral("version");

    // The text up to, not including, its last "/"; a text without one stays whole.
    QString cutBeforeLastSlash(const QString &path)
    {
        const auto slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? path : path.left(slash);
    }
} // namespace

QStringList AccountManager::legacyConfigCandidates()
{
    const auto b1 = cutBeforeLastSlash(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/data"));
    const auto b2 = cutBeforeLastSlash(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    const auto b3 = cutBeforeLastSlash(QDir::fromNativeSeparators(ConfigFile().configFile()));
    const auto b4 = cutBeforeLastSlash(b3);
    QStringList candidates{
        b1 + QStringLiteral("/halvane/halvane.cfg"),
        b2 + QStringLiteral("/halvane/halvane.cfg"),
        b3 + QStringLiteral("/halvane.cfg"),
        b4 + QStringLiteral("/halvane/halvane.cfg"),
    };
    if (Theme::instance()->isBranded()) {
        candidates << b3 + QStringLiteral("/brevora.cfg");
        candidates << b4 + QStringLiteral("/Brevora/brevora.cfg");
    }
    return candidates;
}

bool AccountManager::restoreFromLegacySettings()
{
    const auto appName = Theme::instance()->appName();
    qCInfo(lcAccountManager) << "Migrate: restoreFromLegacySettings, checking settings group" << appName;

    std::unique_ptr<QSettings> source = ConfigFile::settingsWithGroup(appName);
    const bool displayDialog = Theme::instance()->displayLegacyImportDialog();
    QStringList selectedAccountIds;
    bool dialogShown = false;

    if (source->childKeys().isEmpty()) {
        for (const auto &candidate : legacyConfigCandidates()) {
            auto legacy = std::make_unique<QSettings>(candidate, QSettings::IniFormat);
            if (legacy->status() != QSettings::NoError) {
                qCInfo(lcAccountManager) << "Error reading legacy configuration file" << legacy->status();
                break;
            }
            const QFileInfo file(candidate);
            if (!file.exists() || !file.isReadable()) {
                qCInfo(lcAccountManager) << "Migrate: could not read old config " << candidate;
                continue;
            }
            qCInfo(lcAccountManager) << "Migrate: checking old config " << candidate;
            legacy->beginGroup(accountsC);
            const auto legacyIds = legacy->childGroups();
            QList<LegacyAccountSelectionDialog::AccountItem> items;
            for (const auto &id : legacyIds) {
                legacy->beginGroup(id);
                items.append({id,
                    QStringLiteral("%1 - %2").arg(legacy->value(QStringLiteral("displayName")).toString(),
                        QUrl(legacy->value(QStringLiteral("url")).toString())
                            .toString(QUrl::RemoveUserInfo))});
                legacy->endGroup();
            }
            legacy->endGroup();

            if (displayDialog && !_forceLegacyImport && !legacyIds.isEmpty()) {
                dialogShown = true;
                if (legacyIds.size() == 1) {
                    QMessageBox box(QMessageBox::Question, tr("Legacy import"),
                        tr("An account was detected from a legacy desktop client.\nShould the account be imported?"));
                    PlainTextMessageBox::place(&box);
                    auto *importButton = box.addButton(tr("Import"), QMessageBox::AcceptRole);
                    auto *skipButton = box.addButton(tr("Skip"), QMessageBox::DestructiveRole);
                    box.setDefaultButton(importButton);
                    box.exec();
                    if (box.clickedButton() == skipButton)
                        return false;
                    selectedAccountIds = legacyIds;
                } else {
                    LegacyAccountSelectionDialog dialog(items);
                    if (dialog.exec() != QDialog::Accepted || dialog.selectedAccountIds().isEmpty())
                        return false;
                    selectedAccountIds = dialog.selectedAccountIds();
                }
            } else {
                selectedAccountIds = legacyIds;
            }

            const auto clientVersion = legacy->value(QStringLiteral("clientVersion")).toString();
            ConfigFile().setClientPreviousVersionString(clientVersion);
            qCInfo(lcAccountManager) << "Migrating from" << clientVersion;
            qCInfo(lcAccountManager) << "Copy settings" << legacy->allKeys().join(QStringLiteral(", "));
            source = std::move(legacy);
            ConfigFile::setDiscoveredLegacyConfigPath(file.canonicalPath());
            break;
        }
    }

    copyLegacyGlobalSettings(*source);
    ConfigFile::setMigrationPhase(ConfigFile::MigrationPhase::RestoringAccounts);

    if (source->allKeys().isEmpty()) {
        if (dialogShown) {
            PlainTextMessageBox::information(nullptr, tr("Legacy import"),
                tr("Could not import accounts from legacy client configuration."));
        }
        return false;
    }

    source->beginGroup(accountsC);
    const auto ids = selectedAccountIds.isEmpty() ? source->childGroups() : selectedAccountIds;
    int imported = 0;
    for (const auto &id : ids) {
        source->beginGroup(id);
        if (const auto account = loadAccountHelper(*source)) {
            // The folders of the legacy file name their account by this id, so it stays.
            if (isAccountIdAvailable(id))
                account->setId(id);
            else
                qCWarning(lcAccountManager)
                    << "Legacy account id" << id << "is taken; the account gets a new one";
            addAccount(account);
            _legacyAccountIds.insert(account->id(), id);
            migrateNetworkSettings(account, *source);
            ++imported;
        }
        source->endGroup();
    }
    source->endGroup();

    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return imported > 0;
}

void AccountManager::copyLegacyGlobalSettings(const QSettings &source)
{
    ConfigFile cfg;
    cfg.setVfsEnabled(source.value(QStringLiteral("isVfsEnabled"), cfg.isVfsEnabled()).toBool());
    cfg.setLaunchOnSystemStartup(
        source.value(QStringLiteral("launchOnSystemStartup"), cfg.launchOnSystemStartup()).toBool());
    const bool monoIcons = source.value(QStringLiteral("monoIcons"), cfg.monoIcons()).toBool();
    Theme::instance()->setSystrayUseMonoIcons(monoIcons);
    cfg.setMonoIcons(monoIcons);
    cfg.setOptionalServerNotifications(
        source.value(QStringLiteral("optionalServerNotifications"), cfg.optionalServerNotifications())
            .toBool());
    cfg.setPromptDeleteFiles(
        source.value(QStringLiteral("promptDeleteAllFiles"), cfg.promptDeleteFiles()).toBool());
    cfg.setShowCallNotifications(
        source.value(QStringLiteral("showCallNotifications"), cfg.showCallNotifications()).toBool());
    cfg.setShowChatNotifications(
        source.value(QStringLiteral("showChatNotifications"), cfg.showChatNotifications()).toBool());
    cfg.setShowInExplorerNavigationPane(
        source.value(QStringLiteral("showInExplorerNavigationPane"), cfg.showInExplorerNavigationPane())
            .toBool());
    const auto bigFolder = cfg.newBigFolderSizeLimit();
    cfg.setNewBigFolderSizeLimit(
        source.value(QStringLiteral("useNewBigFolderSizeLimit"), bigFolder.first).toBool(),
        source.value(QStringLiteral("newBigFolderSizeLimit"), bigFolder.second).toLongLong());
    cfg.setNotifyExistingFoldersOverLimit(
        source.value(QStringLiteral("notifyExistingFoldersOverLimit"), cfg.notifyExistingFoldersOverLimit())
            .toBool());
    cfg.setStopSyncingExistingFoldersOverLimit(
        source
            .value(QStringLiteral("stopSyncingExistingFoldersOverLimit"),
                cfg.stopSyncingExistingFoldersOverLimit())
            .toBool());
    cfg.setConfirmExternalStorage(
        source.value(QStringLiteral("confirmExternalStorage"), cfg.confirmExternalStorage()).toBool());
    cfg.setMoveToTrash(source.value(QStringLiteral("moveToTrash"), cfg.moveToTrash()).toBool());
    cfg.setUpdateChannel(
        source.value(QStringLiteral("updateChannel"), cfg.currentUpdateChannel()).toString());
    const auto updateGroup =
        source.contains(ConfigFile::legacyAppName) ? ConfigFile::legacyAppName : ConfigFile::unbrandedAppName;
    cfg.setAutoUpdateCheck(
        source.value(updateGroup + QStringLiteral("/autoUpdateCheck"), cfg.autoUpdateCheck(QString()))
            .toBool(),
        QString());
    ClientProxy().saveProxyConfigurationFromSettings(source);
    cfg.setUseUploadLimit(
        source.value(QStringLiteral("BWLimit/useUploadLimit"), cfg.useUploadLimit()).toInt());
    cfg.setUploadLimit(source.value(QStringLiteral("BWLimit/uploadLimit"), cfg.uploadLimit()).toInt());
    cfg.setUseDownloadLimit(
        source.value(QStringLiteral("BWLimit/useDownloadLimit"), cfg.useDownloadLimit()).toInt());
    cfg.setDownloadLimit(source.value(QStringLiteral("BWLimit/downloadLimit"), cfg.downloadLimit()).toInt());
}

void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    const int accountsVersion = settings->value(versionC).toInt();
    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << accountsVersion;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << maxAccountsVersion;
    if (accountsVersion > maxAccountsVersion) {
        deleteKeys->append(settings->group());
        return;
    }
    for (const auto &accountId : settings->childGroups()) {
        settings->beginGroup(accountId);
        const int accountVersion = settings->value(versionC, 1).toInt();
        if (accountVersion > maxAccountVersion) {
            ignoreKeys->append(settings->group());
            qCInfo(lcAccountManager) << "Ignoring account" << accountId << "because of version"
                                     << accountVersion;
        }
        settings->endGroup();
    }
}

} // namespace HVC
