// Configuration folder moves and version migration.
#include "configmigration.h"
#include "plaintextmessagebox.h"

#include "configfile.h"
#include "desktopintegration.h"
#include "theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVersionNumber>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

void ConfigMigration::moveOlderConfigFolder(const QString &source, const QString &target)
{
    if (source.isEmpty() || !QFileInfo(source).isDir() || QFileInfo(source).isSymLink())
        return;
    qCDebug(lcApplication) << "Migrating old config from" << source << "to" << target;
    if (QFile::rename(source, target)) {
        if (!QFile::link(target, source))
            qCDebug(lcApplication) << "Could not leave a link to" << target << "at" << source;
        return;
    }
    qCDebug(lcApplication) << "Failed to move the old config directory to its new location (" << source
                           << "to" << target << ")";
    if (!QFileInfo(target).isDir() && !QDir().mkdir(target))
        return;
    const auto files = QDir(source).entryList(QDir::Files);
    qCDebug(lcApplication) << "Will move the individual files" << files;
    for (const auto &name : files) {
        if (!QFile::rename(source + QLatin1Char('/') + name, target + QLatin1Char('/') + name))
            qCDebug(lcApplication) << "Fallback move of " << name << "also failed";
    }
}

ConfigMigration::Result ConfigMigration::migrate(const QStringList &deleteKeys, const QStringList &ignoreKeys)
{
    ConfigFile configFile;
    if (!configFile.shouldTryToMigrate()) {
        qCInfo(lcApplication)
            << "This is not an upgrade/downgrade/migration. Proceed to read current application "
               "config file.";
        ConfigFile::setMigrationPhase(ConfigFile::MigrationPhase::Done);
        return Result::NotDue;
    }

    ConfigFile::setMigrationPhase(ConfigFile::MigrationPhase::MigratingConfig);
    Q_UNUSED(ignoreKeys)
    qCDebug(lcApplication) << "Migration is in progress:" << ConfigFile::isMigrationInProgress();

    // Backups first, then the question: a user who quits finds the configuration as it was.
    QStringList backups;
    const QDir configDir(configFile.configPath());
    const auto configFiles = configDir.entryList({QStringLiteral("*.cfg")}, QDir::Files);
    for (const auto &name : configFiles)
        backups.append(configFile.backup(name));

    if (configFile.showConfigBackupWarning() && !backups.isEmpty()) {
        // What the stored version is about to become the previous one of.
        const bool newer = QVersionNumber::fromString(configFile.clientVersionString())
            > QVersionNumber::fromString(Theme::instance()->version());
        const auto version = newer ? QMessageBox::tr("newer", "newer software version")
                                   : QMessageBox::tr("older", "older software version");
        const auto action = deleteKeys.isEmpty() ? QMessageBox::tr("ignoring") : QMessageBox::tr("deleting");
        // The text is markup: the paths, names from the disk, go in escaped.
        QStringList escapedBackups;
        for (const auto &backup : std::as_const(backups))
            escapedBackups.append(backup.toHtmlEscaped());
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Tolvary"),
            QMessageBox::tr(
                "Some settings were configured in %1 versions of this client and use features that are "
                "not available in this version.<br><br>Continuing will mean <b>%2 these settings</b>.<br><br>"
                "The current configuration file was already backed up to <i>%3</i>.")
                .arg(version, action, escapedBackups.join(QStringLiteral("<br>"))));
        PlainTextMessageBox::place(&box);
        box.addButton(QMessageBox::tr("Quit"), QMessageBox::AcceptRole);
        auto *continueButton = box.addButton(QMessageBox::tr("Continue"), QMessageBox::DestructiveRole);
        box.exec();
        if (box.clickedButton() != continueButton)
            return Result::Refused;
    }

    configFile.setClientPreviousVersionString(configFile.clientVersionString());
    qCInfo(lcApplication) << "Version changed. Removing updater settings from config.";
    configFile.cleanUpdaterConfiguration();

    const auto launchOnStartup = configFile.launchOnSystemStartup();
    configFile.setLaunchOnSystemStartup(launchOnStartup);
    const auto *theme = Theme::instance();
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), launchOnStartup);

    // Reset at every migration; the old value stays in the log.
    qCInfo(lcApplication) << "Switching the delete-all prompt off; it was" << configFile.promptDeleteFiles();
    configFile.setPromptDeleteFiles(false);

    for (const auto &name : configFiles) {
        const auto path = configDir.filePath(name);
        if (QDir::cleanPath(path) != QDir::cleanPath(configFile.configFile())
            && !QFile::rename(path, configFile.configFile()))
            qCWarning(lcApplication) << "Failed to rename configuration file from" << path << "to"
                                     << configFile.configFile();
    }

    if (!deleteKeys.isEmpty()) {
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("foo"));
        settings->endGroup();
        for (const auto &key : deleteKeys) {
            settings->remove(key);
            qCInfo(lcApplication) << "Migration: removed" << key << "key from settings.";
        }
    }

    configFile.setClientPreviousVersionString(configFile.clientVersionString());
    configFile.setClientVersionString(theme->version());
    return Result::Migrated;
}

} // namespace HVC
