// The configuration file: location, merged lookup, groups, backups, versions and every key.
#include "configfile.h"

#include "asserts.h"
#include "keychainchunk.h"
#include "owneronly.h"
#include "rezod_exclude.h"
#include "theme.h"
#include "updatechannel.h"
#include "utility.h"
#include "version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QVersionNumber>
#include <QWidget>

#include <limits>

namespace HVC {

Q_LOGGING_CATEGORY(lcConfigFile, "brevora.sync.configfile", QtInfoMsg)

namespace {

    const QString geometryC = QStringLiteral("geometry");
    const QString clientVersionC = QStringLiteral("clientVersion");
    const QString clientPreviousVersionC = QStringLiteral("clientPreviousVersion");

    // Exclusion lists.
    const QString excludeFileNameC = QStringLiteral("sync-exclude.lst");
    const QString legacyExcludeFileNameC = QStringLiteral("exclude.lst");

    // Proxy and client certificate, with the keys under which older versions kept their passwords
    // in the clear, and the keychain entries that hold them now.
    const QString proxyGroupC = QStringLiteral("Proxy");
    const QString legacyProxyPassC = QStringLiteral("Proxy/pass");
    const QString certPathC = QStringLiteral("http_certificatePath");
    const QString legacyCertPasswdC = QStringLiteral("http_certificatePasswd");
    const QString proxyPasswordEntryC = QStringLiteral("proxy-password");
    const QString certificatePasswordEntryC = QStringLiteral("client-certificate-password");
    constexpr int defaultTimeoutSeconds = 300;
    constexpr qint64 maximumTimeoutSeconds = std::numeric_limits<int>::max() / 1000;

    // Intervals, in milliseconds.
    const QString remotePollIntervalC = QStringLiteral("remotePollInterval");
    const QString forceSyncIntervalC = QStringLiteral("forceSyncInterval");
    const QString fullLocalDiscoveryIntervalC = QStringLiteral("fullLocalDiscoveryInterval");
    const QString notificationRefreshIntervalC = QStringLiteral("notificationRefreshInterval");
    constexpr qint64 defaultRemotePollInterval = 30000;
    constexpr qint64 minimumRemotePollInterval = 5000;
    constexpr qint64 defaultForceSyncInterval = 2 * 60 * 60 * 1000;
    constexpr qint64 defaultFullLocalDiscoveryInterval = 60 * 60 * 1000;
    constexpr qint64 minimumNotificationRefreshInterval = 60 * 1000;

    // Update checks and channels.
    const QString updaterGroupC = QStringLiteral("Updater");
    const QString updateCheckIntervalC = QStringLiteral("updateCheckInterval");
    const QString skipUpdateCheckC = QStringLiteral("skipUpdateCheck");
    const QString autoUpdateCheckC = QStringLiteral("autoUpdateCheck");
    const QString updateSegmentC = QStringLiteral("updateSegment");
    const QString updateChannelC = QStringLiteral("updateChannel");
    const QString desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
    const QString serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
    constexpr qint64 defaultUpdateCheckInterval = 10 * 60 * 60 * 1000;
    constexpr qint64 minimumUpdateCheckInterval = 5 * 60 * 1000;

    // Folders and local deletions.
    const QString newBigFolderSizeLimitC = QStringLiteral("newBigFolderSizeLimit");
    const QString useNewBigFolderSizeLimitC = QStringLiteral("useNewBigFolderSizeLimit");
    const QString notifyExistingFoldersOverLimitC = QStringLiteral("notifyExistingFoldersOverLimit");
    const QString stopSyncingExistingFoldersOverLimitC =
        QStringLiteral("stopSyncingExistingFoldersOverLimit");
    const QString confirmExternalStorageC = QStringLiteral("confirmExternalStorage");
    const QString moveToTrashC = QStringLiteral("moveToTrash");

    // Fixed by the first settingsWithGroup call for the rest of the process.
    QString &settingsFileName()
    {
        static QString name;
        return name;
    }

    QVersionNumber builtInVersion()
    {
        return QVersionNumber::fromString(QStringLiteral(TOLVARY_VERSION_STRING));
    }

    // Whether this program is one of the build tree it was built in (its tests, a developer's run).
    bool runsFromBuildTree()
    {
        const QString buildDir = QDir::cleanPath(QStringLiteral(TOLVARY_BUILD_DIR)) + QLatin1Char('/');
        const QString appDir = QDir::cleanPath(QCoreApplication::applicationDirPath()) + QLatin1Char('/');
        return appDir.startsWith(buildDir);
    }

    bool isReadableFile(const QString &path)
    {
        const QFileInfo info(path);
        return info.isFile() && info.isReadable();
    }

} // namespace

const QString ConfigFile::unbrandedAppName = QStringLiteral("Brevora");
const QString ConfigFile::legacyAppName = QStringLiteral("Halvane");

QString ConfigFile::_confDir;
QString ConfigFile::_discoveredLegacyConfigPath;
ConfigFile::MigrationPhase ConfigFile::_migrationPhase = ConfigFile::MigrationPhase::NotStarted;
QString ConfigFile::_systemDefaultsFile;

ConfigFile::ConfigFile()
{
    QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

// Location

bool ConfigFile::setConfDir(const QString &value)
{
    if (value.isEmpty())
        return false;
    QFileInfo info(value);
    if (!info.exists())
        QDir().mkpath(value);
    info.refresh();
    if (!info.exists() || !info.isDir())
        return false;
    _confDir = info.absoluteFilePath();
    qCInfo(lcConfigFile) << "Using custom config dir " << _confDir;
    return true;
}

QString ConfigFile::configPath() const
{
    if (_confDir.isEmpty())
        _confDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return Utility::trailingSlashPath(_confDir);
}

QString ConfigFile::configFile() const
{
    return configPath() + Theme::instance()->configFileName();
}

bool ConfigFile::exists()
{
    return QFile::exists(ConfigFile().configFile());
}

bool ConfigFile::makeOwnerOnly() const
{
    // The file is fixed even in a folder left alone (a link into the user's dotfiles).
    const bool folder = OwnerOnly::makeFolder(Utility::noTrailingSlashPath(configPath()));
    const bool file = OwnerOnly::makeFile(configFile());
    return folder && file;
}

std::unique_ptr<QSettings> ConfigFile::settingsWithGroup(const QString &group)
{
    auto &fileName = settingsFileName();
    if (fileName.isEmpty())
        fileName = ConfigFile().configFile();
    auto settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
    settings->beginGroup(group);
    return settings;
}

QString ConfigFile::defaultConnectionGroupName() const
{
    return Theme::instance()->appName();
}

QString ConfigFile::systemDefaultsFile()
{
    if (_systemDefaultsFile.isEmpty()) {
        const auto *theme = Theme::instance();
        return QStringLiteral("/etc/xdg/") + theme->appName() + QLatin1Char('/') + theme->configFileName();
    }
    return _systemDefaultsFile;
}

void ConfigFile::setSystemDefaultsFile(const QString &path)
{
    _systemDefaultsFile = path;
}

// Generic access

QVariant ConfigFile::getValue(const QString &param, const QString &group, const QVariant &defaultValue) const
{
    QVariant systemSetting;
    {
        QSettings systemSettings(systemDefaultsFile(), QSettings::IniFormat);
        if (!group.isEmpty())
            systemSettings.beginGroup(group);
        systemSetting = systemSettings.value(param, defaultValue);
    }
    QSettings settings(configFile(), QSettings::IniFormat);
    if (!group.isEmpty())
        settings.beginGroup(group);
    return settings.value(param, systemSetting);
}

void ConfigFile::setValue(const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(key, value);
}

QVariant ConfigFile::getPolicySetting(const QString &policy, const QVariant &defaultValue) const
{
    Q_UNUSED(policy)
    // No policy store on this platform.
    return defaultValue;
}

void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    const auto con = group.isEmpty() ? defaultConnectionGroupName() : group;
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(con);
    settings.setValue(key, value);
    settings.sync();
}

QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    const auto con = group.isEmpty() ? defaultConnectionGroupName() : group;
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(con);
    return settings.value(key);
}

void ConfigFile::removeData(const QString &group, const QString &key)
{
    const auto con = group.isEmpty() ? defaultConnectionGroupName() : group;
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(con);
    settings.remove(key);
}

bool ConfigFile::dataExists(const QString &group, const QString &key) const
{
    const auto con = group.isEmpty() ? defaultConnectionGroupName() : group;
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(con);
    return settings.contains(key);
}

QVariant ConfigFile::fileValue(const QString &key, const QVariant &defaultValue, const QString &group) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    if (!group.isEmpty())
        settings.beginGroup(group);
    return settings.value(key, defaultValue);
}

void ConfigFile::setFileValue(const QString &key, const QVariant &value, const QString &group, bool flush)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    if (!group.isEmpty())
        settings.beginGroup(group);
    settings.setValue(key, value);
    if (flush)
        settings.sync();
}

QString ConfigFile::connectionGroup(const QString &connection) const
{
    return connection.isEmpty() ? defaultConnectionGroupName() : connection;
}

// Window geometry

void ConfigFile::saveGeometry(QWidget *widget)
{
    ASSERT(!widget->objectName().isNull());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(widget->objectName());
    settings.setValue(geometryC, widget->saveGeometry());
    settings.sync();
}

void ConfigFile::restoreGeometry(QWidget *widget)
{
    widget->restoreGeometry(getValue(geometryC, widget->objectName()).toByteArray());
}

void ConfigFile::saveGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    ASSERT(!header->objectName().isEmpty());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    settings.setValue(geometryC, header->saveState());
    settings.sync();
}

void ConfigFile::restoreGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    header->restoreState(settings.value(geometryC).toByteArray());
}

// Exclusion lists

QString ConfigFile::excludeFile(Scope scope) const
{
    if (scope == SystemScope)
        return excludeFileFromSystem();

    QString dir;
    if (scope == UserScope) {
        dir = configPath();
    } else {
        // No legacy directory known: a relative lookup would land in the working directory.
        if (_discoveredLegacyConfigPath.isEmpty())
            return {};
        dir = Utility::trailingSlashPath(_discoveredLegacyConfigPath);
    }
    const QString current = dir + excludeFileNameC;
    const QString legacy = dir + legacyExcludeFileNameC;
    QString chosen = current;
    if (!isReadableFile(current) && isReadableFile(legacy))
        chosen = legacy;
    return QFileInfo(chosen).absoluteFilePath();
}

QString ConfigFile::excludeFileFromSystem()
{
    // Installed beside the program's data; when run from the build tree, its copy there. An
    // installed program never reads from the tree of the machine that built it.
    const auto installed = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../")
        + QStringLiteral(TOLVARY_DATA_INSTALL_DIR) + QLatin1Char('/') + excludeFileNameC);
    if (QFileInfo::exists(installed))
        return installed;
    const QString buildTree = QStringLiteral(TOLVARY_BUILD_DATA_DIR) + QLatin1Char('/') + excludeFileNameC;
    if (runsFromBuildTree() && QFileInfo::exists(buildTree))
        return buildTree;
    qCWarning(lcConfigFile) << "The shipped exclude list is missing:" << installed;
    return installed;
}

QString ConfigFile::chooseDefaultExcludeFile()
{
    const ConfigFile cfg;
    const auto systemList = excludeFileFromSystem();
    const auto userList = cfg.excludeFile(UserScope);
    const auto legacyList = cfg.excludeFile(LegacyScope);

    if (Theme::instance()->isBranded() && QFile::exists(systemList) && QFile::copy(systemList, userList)) {
        qCInfo(lcConfigFile) << "Overwriting user list" << userList << "with system list" << systemList;
        return systemList;
    }
    if (!QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "User defined ignore list does not exist:" << userList;
        if (!legacyList.isEmpty() && QFile::exists(legacyList) && QFile::copy(legacyList, userList)) {
            qCInfo(lcConfigFile) << "Migrating legacy list" << legacyList << "to user list" << userList;
        } else if (QFile::copy(systemList, userList)) {
            qCInfo(lcConfigFile) << "Migrating system list" << systemList << "to user list" << userList;
        }
    }
    if (QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "Adding user defined ignore list to rezod:" << userList;
        return userList;
    }
    qCInfo(lcConfigFile) << "Adding system ignore list to rezod:" << systemList;
    return systemList;
}

void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles)
{
    excludedFiles.addExcludeFilePath(chooseDefaultExcludeFile());
}

// Versions, backups and the configuration of older versions

QString ConfigFile::discoveredLegacyConfigPath()
{
    return _discoveredLegacyConfigPath;
}

void ConfigFile::setDiscoveredLegacyConfigPath(const QString &discoveredLegacyConfigPath)
{
    if (_discoveredLegacyConfigPath == discoveredLegacyConfigPath)
        return;
    _discoveredLegacyConfigPath = discoveredLegacyConfigPath;
}

QString ConfigFile::backup(const QString &fileName) const
{
    const QString source = configPath() + fileName;
    auto version = clientVersionString();
    if (!version.isEmpty())
        version.prepend(QLatin1Char('_'));
    const auto stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const auto backupFile = QStringLiteral("%1.backup_%2%3").arg(source, stamp, version);

    // QFile::copy never overwrites, so a second backup within one second fails here.
    if (!QFile::copy(source, backupFile))
        qCWarning(lcConfigFile) << "Failed to create a backup of the config file" << source;
    return backupFile;
}


QString ConfigFile::clientVersionString() const
{
    return fileValue(clientVersionC, QString()).toString();
}

void ConfigFile::setClientVersionString(const QString &version)
{
    setFileValue(clientVersionC, version);
}

QString ConfigFile::clientPreviousVersionString() const
{
    return fileValue(clientPreviousVersionC, QString()).toString();
}

void ConfigFile::setClientPreviousVersionString(const QString &version)
{
    setFileValue(clientPreviousVersionC, version);
}

bool ConfigFile::isUpgrade() const
{
    return builtInVersion() > QVersionNumber::fromString(clientPreviousVersionString());
}

bool ConfigFile::isDowngrade() const
{
    return QVersionNumber::fromString(clientPreviousVersionString()) > builtInVersion();
}

bool ConfigFile::hasVersionChanged() const
{
    const auto stored = QVersionNumber::fromString(clientVersionString());
    const auto current = builtInVersion();
    return stored.segmentCount() != current.segmentCount() || stored != current;
}

bool ConfigFile::shouldTryToMigrate() const
{
    return hasVersionChanged() && (isUpgrade() || isDowngrade());
}

// Migration phase

ConfigFile::MigrationPhase ConfigFile::migrationPhase()
{
    return _migrationPhase;
}

void ConfigFile::setMigrationPhase(MigrationPhase phase)
{
    if (static_cast<int>(phase) > static_cast<int>(_migrationPhase))
        _migrationPhase = phase;
}

bool ConfigFile::isMigrationInProgress()
{
    return _migrationPhase != MigrationPhase::NotStarted && _migrationPhase != MigrationPhase::Done;
}

bool ConfigFile::isUnbrandedToBrandedMigrationInProgress()
{
    return isMigrationInProgress() && Theme::instance()->appName() != unbrandedAppName;
}

bool ConfigFile::shouldTryUnbrandedToBrandedMigration()
{
    return _migrationPhase == MigrationPhase::RestoringFolders
        && Theme::instance()->appName() != unbrandedAppName && !_discoveredLegacyConfigPath.isEmpty();
}

// Clean-up

void ConfigFile::cleanupGlobalNetworkConfiguration()
{
    QSettings settings(configFile(), QSettings::IniFormat);
    for (const auto &key : {"BWLimit/useUploadLimit", "BWLimit/useDownloadLimit", "BWLimit/uploadLimit",
             "BWLimit/downloadLimit"})
        settings.remove(QLatin1String(key));
    settings.sync();
}

void ConfigFile::removeFileProviderDomainMapping()
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.remove(QStringLiteral("FileProviderDomainUuids"));
    settings.remove(QStringLiteral("FileProviderAccountIds"));
    settings.sync();
}

// Notifications

bool ConfigFile::optionalServerNotifications() const
{
    return fileValue(QStringLiteral("optionalServerNotifications"), true).toBool();
}
void ConfigFile::setOptionalServerNotifications(bool show)
{
    setFileValue(QStringLiteral("optionalServerNotifications"), show, {}, true);
}
bool ConfigFile::showChatNotifications() const
{
    return fileValue(QStringLiteral("showChatNotifications"), true).toBool();
}
void ConfigFile::setShowChatNotifications(bool show)
{
    setFileValue(QStringLiteral("showChatNotifications"), show, {}, true);
}
bool ConfigFile::showCallNotifications() const
{
    return fileValue(QStringLiteral("showCallNotifications"), true).toBool();
}
void ConfigFile::setShowCallNotifications(bool show)
{
    setFileValue(QStringLiteral("showCallNotifications"), show, {}, true);
}
bool ConfigFile::showQuotaWarningNotifications() const
{
    return fileValue(QStringLiteral("showQuotaWarningNotifications"), true).toBool();
}
void ConfigFile::setShowQuotaWarningNotifications(bool show)
{
    setFileValue(QStringLiteral("showQuotaWarningNotifications"), show, {}, true);
}
bool ConfigFile::showInExplorerNavigationPane() const
{
    return fileValue(QStringLiteral("showInExplorerNavigationPane"), false).toBool();
}
void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    setFileValue(QStringLiteral("showInExplorerNavigationPane"), show, {}, true);
}

// Network and proxy

int ConfigFile::timeout() const
{
    bool ok = false;
    const qint64 seconds = fileValue(QStringLiteral("timeout"), defaultTimeoutSeconds).toLongLong(&ok);
    // The network timers count milliseconds in an int; 0 or less would never fire.
    if (!ok || seconds < 1 || seconds > maximumTimeoutSeconds) {
        qCWarning(lcConfigFile) << "Ignoring the configured time-out" << fileValue(QStringLiteral("timeout"))
                                << "- not between 1 and" << maximumTimeoutSeconds << "seconds; using"
                                << defaultTimeoutSeconds;
        return defaultTimeoutSeconds;
    }
    return int(seconds);
}

int ConfigFile::proxyType() const
{
    if (Theme::instance()->forceSystemNetworkProxy())
        return 0;
    return getValue(QStringLiteral("Proxy/type")).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(QStringLiteral("Proxy/host")).toString();
}
int ConfigFile::proxyPort() const
{
    return getValue(QStringLiteral("Proxy/port")).toInt();
}
bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(QStringLiteral("Proxy/needsAuth")).toBool();
}
QString ConfigFile::proxyUser() const
{
    return getValue(QStringLiteral("Proxy/user")).toString();
}

bool ConfigFile::setProxyType(
    int proxyType, const QString &host, int port, bool needsAuth, const QString &user, const QString &pass)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Proxy/type"), proxyType);

    bool stored = true;
    if (proxyType == QNetworkProxy::Socks5Proxy || proxyType == QNetworkProxy::HttpProxy) {
        settings.setValue(QStringLiteral("Proxy/host"), host);
        settings.setValue(QStringLiteral("Proxy/port"), port);
        settings.setValue(QStringLiteral("Proxy/needsAuth"), needsAuth);
        settings.setValue(QStringLiteral("Proxy/user"), user);

        // A plain-text copy from an older version is stale once a new password is given,
        // whether or not the keychain takes the new one.
        settings.remove(legacyProxyPassC);
        if (pass.isEmpty()) {
            KeychainChunk::DeleteJob job(proxyPasswordEntryC);
            job.setAutoDelete(false);
            job.exec();
        } else {
            stored = storeSecret(proxyPasswordEntryC, pass);
            if (!stored)
                qCWarning(lcConfigFile) << "The proxy password could not be stored in the keychain";
        }
    }
    settings.sync();
    return stored;
}

// Passwords in the keychain. Older versions kept the proxy and client-certificate passwords in
// the file; one found there moves into the keychain when it is first read.

QString ConfigFile::keychainProxyPasswordKey()
{
    return proxyPasswordEntryC;
}

bool ConfigFile::storeSecret(const QString &entry, const QString &secret) const
{
    KeychainChunk::WriteJob job(entry, secret.toUtf8());
    job.setAutoDelete(false);
    return job.exec();
}

QString ConfigFile::keychainSecret(
    const QString &entry, const QString &legacyKey, const QString &legacyValue, const char *what) const
{
    if (!legacyValue.isEmpty()) {
        // Returned even when the keychain refuses it; the file keeps it for the next attempt then.
        if (storeSecret(entry, legacyValue)) {
            QSettings settings(configFile(), QSettings::IniFormat);
            settings.remove(legacyKey);
            settings.sync();
            qCInfo(lcConfigFile) << "Migrated" << what << "to keychain";
        }
        return legacyValue;
    }
    KeychainChunk::ReadJob job(entry);
    job.setAutoDelete(false);
    if (job.exec())
        return job.textData();
    return {};
}

QString ConfigFile::proxyPassword() const
{
    // Only the user's own file: the system-wide defaults are world-readable and never hold it.
    const auto legacy = QString::fromUtf8(QByteArray::fromBase64(fileValue(legacyProxyPassC).toByteArray()));
    return keychainSecret(proxyPasswordEntryC, legacyProxyPassC, legacy, "proxy password");
}

QString ConfigFile::certificatePasswd() const
{
    return keychainSecret(certificatePasswordEntryC, legacyCertPasswdC,
        fileValue(legacyCertPasswdC).toString(), "client certificate password");
}

bool ConfigFile::setCertificatePasswd(const QString &cPasswd)
{
    {
        QSettings settings(configFile(), QSettings::IniFormat);
        if (settings.contains(legacyCertPasswdC)) {
            settings.remove(legacyCertPasswdC);
            settings.sync();
        }
    }
    if (cPasswd.isEmpty()) {
        KeychainChunk::DeleteJob job(certificatePasswordEntryC);
        job.setAutoDelete(false);
        job.exec();
        return true;
    }
    const bool stored = storeSecret(certificatePasswordEntryC, cPasswd);
    if (!stored)
        qCWarning(lcConfigFile) << "The client certificate password could not be stored in the keychain";
    return stored;
}

// Bandwidth limits

int ConfigFile::useUploadLimit() const
{
    return getValue(QStringLiteral("BWLimit/useUploadLimit"), {}, 0).toInt();
}
void ConfigFile::setUseUploadLimit(int mode)
{
    setValue(QStringLiteral("BWLimit/useUploadLimit"), mode);
}
int ConfigFile::useDownloadLimit() const
{
    return getValue(QStringLiteral("BWLimit/useDownloadLimit"), {}, 0).toInt();
}
void ConfigFile::setUseDownloadLimit(int mode)
{
    setValue(QStringLiteral("BWLimit/useDownloadLimit"), mode);
}
int ConfigFile::uploadLimit() const
{
    return getValue(QStringLiteral("BWLimit/uploadLimit"), {}, 10).toInt();
}
void ConfigFile::setUploadLimit(int kbytes)
{
    setValue(QStringLiteral("BWLimit/uploadLimit"), kbytes);
}
int ConfigFile::downloadLimit() const
{
    return getValue(QStringLiteral("BWLimit/downloadLimit"), {}, 80).toInt();
}
void ConfigFile::setDownloadLimit(int kbytes)
{
    setValue(QStringLiteral("BWLimit/downloadLimit"), kbytes);
}

// Chunked uploads

qint64 ConfigFile::chunkSize() const
{
    return fileValue(QStringLiteral("chunkSize"), qint64(100LL * 1024 * 1024)).toLongLong();
}
qint64 ConfigFile::maxChunkSize() const
{
    return fileValue(QStringLiteral("maxChunkSize"), qint64(100LL * 1024 * 1024)).toLongLong();
}
qint64 ConfigFile::minChunkSize() const
{
    return fileValue(QStringLiteral("minChunkSize"), qint64(5LL * 1024 * 1024)).toLongLong();
}

std::chrono::milliseconds ConfigFile::targetChunkUploadDuration() const
{
    return std::chrono::milliseconds(
        fileValue(QStringLiteral("targetChunkUploadDuration"), qint64(60000)).toLongLong());
}

// Intervals

std::chrono::milliseconds ConfigFile::intervalValue(
    const QString &key, qint64 defaultValue, const QString &group) const
{
    return std::chrono::milliseconds(fileValue(key, defaultValue, group).toLongLong());
}

std::chrono::milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    auto interval =
        intervalValue(remotePollIntervalC, defaultRemotePollInterval, connectionGroup(connection));
    if (interval.count() < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to"
                                << defaultRemotePollInterval;
        interval = std::chrono::milliseconds(defaultRemotePollInterval);
    }
    return interval;
}

void ConfigFile::setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection)
{
    if (interval.count() < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Poll interval of " << interval.count()
                                << " is below five seconds.";
        return;
    }
    setFileValue(remotePollIntervalC, qint64(interval.count()), connectionGroup(connection), true);
}

std::chrono::milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    const auto poll = remotePollInterval(connection);
    const auto interval =
        intervalValue(forceSyncIntervalC, defaultForceSyncInterval, connectionGroup(connection));
    if (interval < poll) {
        qCWarning(lcConfigFile) << "Force sync interval is less than the remote poll interval, reverting to"
                                << poll.count();
        return poll;
    }
    return interval;
}

std::chrono::milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    // Negative values pass unchanged: the folder code gives them their meaning.
    return intervalValue(
        fullLocalDiscoveryIntervalC, defaultFullLocalDiscoveryInterval, defaultConnectionGroupName());
}

std::chrono::milliseconds ConfigFile::notificationRefreshInterval(const QString &connection) const
{
    const auto interval = intervalValue(
        notificationRefreshIntervalC, minimumNotificationRefreshInterval, connectionGroup(connection));
    if (interval.count() < minimumNotificationRefreshInterval) {
        qCWarning(lcConfigFile)
            << "Notification refresh interval smaller than one minute, setting to one minute";
        return std::chrono::milliseconds(minimumNotificationRefreshInterval);
    }
    return interval;
}

std::chrono::milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    const auto interval =
        intervalValue(updateCheckIntervalC, defaultUpdateCheckInterval, connectionGroup(connection));
    if (interval.count() < minimumUpdateCheckInterval) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        return std::chrono::milliseconds(minimumUpdateCheckInterval);
    }
    return interval;
}

// Update checks and channels

void ConfigFile::cleanUpdaterConfiguration()
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(updaterGroupC);
    for (const auto &key :
        {"autoUpdateAttempted", "updateTargetVersion", "updateTargetVersionString", "updateAvailable"})
        settings.remove(QLatin1String(key));
    settings.sync();
}

bool ConfigFile::updateCheckSwitch(const QString &key, bool defaultValue, const QString &connection) const
{
    const auto fallback = getValue(key, connectionGroup(connection), defaultValue);
    const auto value = getValue(key, QString(), fallback);
    return getPolicySetting(key, value).toBool();
}

bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    return updateCheckSwitch(skipUpdateCheckC, false, connection);
}

void ConfigFile::setSkipUpdateCheck(bool skip, const QString &connection)
{
    setFileValue(skipUpdateCheckC, skip, connectionGroup(connection), true);
}

bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    return updateCheckSwitch(autoUpdateCheckC, true, connection);
}

void ConfigFile::setAutoUpdateCheck(bool autoCheck, const QString &connection)
{
    setFileValue(autoUpdateCheckC, autoCheck, connectionGroup(connection), true);
}

int ConfigFile::updateSegment() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    int segment = settings.value(updateSegmentC, -1).toInt();
    if (segment < 0 || segment > 99) {
        segment = Utility::rand() % 99;
        settings.setValue(updateSegmentC, segment);
    }
    return segment;
}

QStringList ConfigFile::validUpdateChannels() const
{
    if (Theme::instance()->isBranded())
        return {UpdateChannel::defaultUpdateChannel().toString()};
    const auto channels = serverHasValidSubscription() ? UpdateChannel::enterpriseUpdateChannelsList()
                                                       : UpdateChannel::defaultUpdateChannelList();
    QStringList names;
    for (const auto &channel : channels)
        names.append(channel.toString());
    return names;
}

QString ConfigFile::defaultUpdateChannel() const
{
    const auto *theme = Theme::instance();
    const bool branded = theme->isBranded();
    const auto valid = validUpdateChannels();
    if (serverHasValidSubscription() && !branded) {
        const auto enterprise = desktopEnterpriseChannel();
        if (valid.contains(enterprise)) {
            qCInfo(lcConfigFile) << "Default update channel is" << enterprise
                                 << "because that is the desktop enterprise channel returned by the server.";
            return enterprise;
        }
    }
    const auto suffix = theme->versionSuffix();
    if (!branded && valid.contains(suffix)) {
        qCInfo(lcConfigFile) << "Default update channel is" << suffix
                             << "because of the version suffix of the current client.";
        return suffix;
    }
    const auto stable = UpdateChannel::defaultUpdateChannel().toString();
    qCInfo(lcConfigFile) << "Default update channel is" << stable;
    return stable;
}

QString ConfigFile::currentUpdateChannel() const
{
    if (Theme::instance()->isBranded())
        return UpdateChannel::defaultUpdateChannel().toString();
    const auto channel =
        UpdateChannel::fromString(fileValue(updateChannelC, defaultUpdateChannel()).toString());
    if (serverHasValidSubscription())
        return UpdateChannel::mostStable(channel, UpdateChannel::fromString(desktopEnterpriseChannel()))
            .toString();
    return channel.toString();
}

void ConfigFile::setUpdateChannel(const QString &channel)
{
    const auto valid = validUpdateChannels();
    if (!valid.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel << "can only accept" << valid
                                << ". Ignoring.";
        return;
    }
    setFileValue(updateChannelC, channel);
}

QString ConfigFile::desktopEnterpriseChannel() const
{
    return fileValue(desktopEnterpriseChannelC, UpdateChannel::defaultUpdateChannel().toString()).toString();
}

void ConfigFile::setDesktopEnterpriseChannel(const QString &channel)
{
    setFileValue(desktopEnterpriseChannelC, UpdateChannel::fromString(channel).toString());
}

bool ConfigFile::serverHasValidSubscription() const
{
    return fileValue(serverHasValidSubscriptionC, false).toBool();
}

void ConfigFile::setServerHasValidSubscription(bool valid)
{
    setFileValue(serverHasValidSubscriptionC, valid);
}

// Account set-up overrides

QString ConfigFile::overrideServerUrl() const
{
    return fileValue(QStringLiteral("overrideServerUrl"), QString()).toString();
}
void ConfigFile::setOverrideServerUrl(const QString &url)
{
    setFileValue(QStringLiteral("overrideServerUrl"), url);
}
QString ConfigFile::overrideLocalDir() const
{
    return fileValue(QStringLiteral("overrideLocalDir"), QString()).toString();
}
void ConfigFile::setOverrideLocalDir(const QString &localDir)
{
    setFileValue(QStringLiteral("overrideLocalDir"), localDir);
}
bool ConfigFile::isVfsEnabled() const
{
    return fileValue(QStringLiteral("isVfsEnabled"), false).toBool();
}
void ConfigFile::setVfsEnabled(bool enabled)
{
    setFileValue(QStringLiteral("isVfsEnabled"), enabled);
}

// Folders and local deletions

QPair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const auto defaultValue = Theme::instance()->newBigFolderSizeLimit();
    const auto value =
        getPolicySetting(newBigFolderSizeLimitC, getValue(newBigFolderSizeLimitC, {}, defaultValue))
            .toLongLong();
    if (value < 0)
        return {false, 0};
    return {useNewBigFolderSizeLimit(), value};
}

void ConfigFile::setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes)
{
    setValue(newBigFolderSizeLimitC, mbytes);
    setValue(useNewBigFolderSizeLimitC, isChecked);
}

bool ConfigFile::useNewBigFolderSizeLimit() const
{
    return getPolicySetting(useNewBigFolderSizeLimitC, getValue(useNewBigFolderSizeLimitC, {}, true))
        .toBool();
}

bool ConfigFile::confirmExternalStorage() const
{
    return getPolicySetting(confirmExternalStorageC, getValue(confirmExternalStorageC, {}, true)).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool confirm)
{
    setValue(confirmExternalStorageC, confirm);
}

bool ConfigFile::notifyExistingFoldersOverLimit() const
{
    return getPolicySetting(
        notifyExistingFoldersOverLimitC, getValue(notifyExistingFoldersOverLimitC, {}, false))
        .toBool();
}

void ConfigFile::setNotifyExistingFoldersOverLimit(bool notify)
{
    setValue(notifyExistingFoldersOverLimitC, notify);
}

bool ConfigFile::stopSyncingExistingFoldersOverLimit() const
{
    const auto fallback = notifyExistingFoldersOverLimit();
    return getPolicySetting(
        stopSyncingExistingFoldersOverLimitC, getValue(stopSyncingExistingFoldersOverLimitC, {}, fallback))
        .toBool();
}

void ConfigFile::setStopSyncingExistingFoldersOverLimit(bool stopSyncing)
{
    setValue(stopSyncingExistingFoldersOverLimitC, stopSyncing);
}

bool ConfigFile::moveToTrash() const
{
    return getValue(moveToTrashC, {}, false).toBool();
}
void ConfigFile::setMoveToTrash(bool moveToTrash)
{
    setValue(moveToTrashC, moveToTrash);
}

// Deletion prompt

bool ConfigFile::promptDeleteFiles() const
{
    return fileValue(QStringLiteral("promptDeleteAllFiles"), false).toBool();
}
void ConfigFile::setPromptDeleteFiles(bool promptDeleteFiles)
{
    setFileValue(QStringLiteral("promptDeleteAllFiles"), promptDeleteFiles);
}
int ConfigFile::deleteFilesThreshold() const
{
    return fileValue(QStringLiteral("deleteFilesThreshold"), 100).toInt();
}
void ConfigFile::setDeleteFilesThreshold(int thresholdFileCount)
{
    setFileValue(QStringLiteral("deleteFilesThreshold"), thresholdFileCount);
}

// Logging

bool ConfigFile::automaticLogDir() const
{
    return fileValue(QStringLiteral("logToTemporaryLogDir"), false).toBool();
}
void ConfigFile::setAutomaticLogDir(bool logToTemporaryLogDir)
{
    setFileValue(QStringLiteral("logToTemporaryLogDir"), logToTemporaryLogDir);
}
QString ConfigFile::logDir() const
{
    return fileValue(QStringLiteral("logDir"), QString(configPath() + QStringLiteral("logs"))).toString();
}
void ConfigFile::setLogDir(const QString &dir)
{
    setFileValue(QStringLiteral("logDir"), dir);
}
bool ConfigFile::logDebug() const
{
    return fileValue(QStringLiteral("logDebug"), false).toBool();
}
void ConfigFile::setLogDebug(bool logDebug)
{
    setFileValue(QStringLiteral("logDebug"), logDebug);
}
int ConfigFile::logExpire() const
{
    return fileValue(QStringLiteral("logExpire"), 24).toInt();
}
void ConfigFile::setLogExpire(int hours)
{
    setFileValue(QStringLiteral("logExpire"), hours);
}
bool ConfigFile::logFlush() const
{
    return fileValue(QStringLiteral("logFlush"), false).toBool();
}
void ConfigFile::setLogFlush(bool flush)
{
    setFileValue(QStringLiteral("logFlush"), flush);
}

// Client certificate

QString ConfigFile::certificatePath() const
{
    // Written at the top level; files of older versions may hold it in the default connection group.
    const auto path = fileValue(certPathC);
    if (path.isValid())
        return path.toString();
    return retrieveData(QString(), certPathC).toString();
}

void ConfigFile::setCertificatePath(const QString &cPath)
{
    setFileValue(certPathC, cPath, {}, true);
}

bool ConfigFile::showConfigBackupWarning() const
{
    return getValue(QStringLiteral("showConfigBackupWarning"), {}, false).toBool();
}

// Interface, language and start-up

QString ConfigFile::language() const
{
    return fileValue(QStringLiteral("language"), QString()).toString();
}
void ConfigFile::setLanguage(const QString &language)
{
    setFileValue(QStringLiteral("language"), language);
}
uint ConfigFile::lastSelectedAccount() const
{
    return fileValue(QStringLiteral("lastSelectedAccount"), 0u).toUInt();
}
void ConfigFile::setLastSelectedAccount(uint index)
{
    setFileValue(QStringLiteral("lastSelectedAccount"), index);
}
bool ConfigFile::monoIcons() const
{
    return fileValue(QStringLiteral("monoIcons"), false).toBool();
}
void ConfigFile::setMonoIcons(bool useMonoIcons)
{
    setFileValue(QStringLiteral("monoIcons"), useMonoIcons);
}
bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getValue(QStringLiteral("showMainDialogAsNormalWindow"), {}, false).toBool();
}
bool ConfigFile::showExperimentalOptions() const
{
    return fileValue(QStringLiteral("showExperimentalOptions"), false).toBool();
}
bool ConfigFile::launchOnSystemStartup() const
{
    return fileValue(QStringLiteral("launchOnSystemStartup"), true).toBool();
}
void ConfigFile::setLaunchOnSystemStartup(bool autostart)
{
    setFileValue(QStringLiteral("launchOnSystemStartup"), autostart);
}
bool ConfigFile::forceLoginV2() const
{
    return getValue(QStringLiteral("forceLoginV2"), {}, false).toBool();
}
void ConfigFile::setForceLoginV2(bool forceLoginV2)
{
    setValue(QStringLiteral("forceLoginV2"), forceLoginV2);
}

bool ConfigFile::fileProviderDomainsAppSandboxMigrationCompleted() const
{
    return fileValue(QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), false).toBool();
}

void ConfigFile::setFileProviderDomainsAppSandboxMigrationCompleted(bool completed)
{
    setFileValue(QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), completed);
}

} // namespace HVC
