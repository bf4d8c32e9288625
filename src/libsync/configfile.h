// Typed access to the configuration file "tolvary.cfg", with the system-wide defaults file as a
// second source for the keys that merge it.
#pragma once

#include "tolvarysynclib.h"

#include <QPair>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>

class ExcludedFiles;
class QHeaderView;
class QWidget;

namespace HVC {

// A value type without data of its own: construct one wherever a setting is needed. Every
// accessor opens the file, reads or writes one thing and closes it; nothing is cached. The
// process-wide state (directory, legacy path, migration phase, defaults file) is set on the main
// thread during start-up; there is no locking. Passwords never reach the file: they live in the
// system keychain.
class TOLVARYSYNC_EXPORT ConfigFile
{
public:
    enum Scope {
        UserScope = 0,
        SystemScope = 1,
        LegacyScope = 2,
    };

    enum class MigrationPhase {
        NotStarted = 0,
        MigratingConfig = 1,
        RestoringAccounts = 2,
        RestoringFolders = 3,
        Done = 4,
    };

    // The application names of the product family's unbranded client and of the older family.
    static const QString unbrandedAppName;
    static const QString legacyAppName;

    ConfigFile();

    // Location.
    static bool setConfDir(const QString &value);
    QString configPath() const;
    QString configFile() const;
    static bool exists();
    // The configuration names the user's servers and folders: its folder becomes 0700 and the
    // file 0600, created empty when missing, so that every later write keeps that mode.
    bool makeOwnerOnly() const;
    // A new settings object on the file (its path fixed by the first call), inside the group.
    // The caller owns it; hand it to a Qt parent with release() when one should own it.
    static std::unique_ptr<QSettings> settingsWithGroup(const QString &group);
    QString defaultConnectionGroupName() const;

    // The read-only system-wide defaults ("/etc/xdg/Tolvary/tolvary.cfg"); tests point it elsewhere.
    static QString systemDefaultsFile();
    static void setSystemDefaultsFile(const QString &path);

    // Generic access.
    QVariant getValue(const QString &param, const QString &group = QString(),
        const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    QVariant getPolicySetting(const QString &policy, const QVariant &defaultValue = QVariant()) const;
    void storeData(const QString &group, const QString &key, const QVariant &value);
    QVariant retrieveData(const QString &group, const QString &key) const;
    void removeData(const QString &group, const QString &key);
    bool dataExists(const QString &group, const QString &key) const;

    // Window geometry, in a group named after the widget's object name.
    void saveGeometry(QWidget *widget);
    void restoreGeometry(QWidget *widget);
    void saveGeometryHeader(QHeaderView *header);
    void restoreGeometryHeader(QHeaderView *header);

    // Exclusion lists.
    QString excludeFile(Scope scope) const;
    static QString excludeFileFromSystem();
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles);
    // The one list setupDefaultExcludeFilePaths registers, after giving the user a list of their
    // own (copied from the shipped or the legacy one) when they have none.
    static QString chooseDefaultExcludeFile();

    static QString discoveredLegacyConfigPath();
    static void setDiscoveredLegacyConfigPath(const QString &discoveredLegacyConfigPath);

    // Copies a file of the configuration directory to a dated backup; returns the backup's path.
    QString backup(const QString &fileName) const;

    // Versions.
    QString clientVersionString() const;
    void setClientVersionString(const QString &version);
    QString clientPreviousVersionString() const;
    void setClientPreviousVersionString(const QString &version);
    bool isUpgrade() const;
    bool isDowngrade() const;
    bool hasVersionChanged() const;
    bool shouldTryToMigrate() const;

    // Start-up migration; the phase only moves forward.
    static MigrationPhase migrationPhase();
    static void setMigrationPhase(MigrationPhase phase);
    static bool isMigrationInProgress();
    static bool isUnbrandedToBrandedMigrationInProgress();
    static bool shouldTryUnbrandedToBrandedMigration();

    // Clean-up of obsolete keys.
    void cleanUpdaterConfiguration();
    void cleanupGlobalNetworkConfiguration();
    void removeFileProviderDomainMapping();

    // Notifications.
    bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show);
    bool showChatNotifications() const;
    void setShowChatNotifications(bool show);
    bool showCallNotifications() const;
    void setShowCallNotifications(bool show);
    bool showQuotaWarningNotifications() const;
    void setShowQuotaWarningNotifications(bool show);
    bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show);

    // Network and proxy.
    int timeout() const;
    int proxyType() const;
    QString proxyHostName() const;
    int proxyPort() const;
    bool proxyNeedsAuth() const;
    QString proxyUser() const;
    // The global proxy password from the keychain (a legacy copy in the file is moved there first).
    QString proxyPassword() const;
    // Writes the proxy settings. For SOCKS 5 and HTTP also host, port, user and the password,
    // which goes to the keychain. False when the keychain refused the password: it is stored
    // nowhere then, and the caller should tell the user.
    bool setProxyType(int proxyType, const QString &host = QString(), int port = 0, bool needsAuth = false,
        const QString &user = QString(), const QString &pass = QString());
    static QString keychainProxyPasswordKey();

    // Global bandwidth limits (modes: -1 automatic, 0 none, 1 manual kB/s).
    int useUploadLimit() const;
    void setUseUploadLimit(int mode);
    int useDownloadLimit() const;
    void setUseDownloadLimit(int mode);
    int uploadLimit() const;
    void setUploadLimit(int kbytes);
    int downloadLimit() const;
    void setDownloadLimit(int kbytes);

    // Chunked uploads, in bytes and milliseconds.
    qint64 chunkSize() const;
    qint64 maxChunkSize() const;
    qint64 minChunkSize() const;
    std::chrono::milliseconds targetChunkUploadDuration() const;

    // Intervals; an empty connection means the default connection group.
    std::chrono::milliseconds remotePollInterval(const QString &connection = QString()) const;
    void setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection = QString());
    std::chrono::milliseconds forceSyncInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds fullLocalDiscoveryInterval() const;
    std::chrono::milliseconds notificationRefreshInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds updateCheckInterval(const QString &connection = QString()) const;

    // Update checks and channels.
    bool skipUpdateCheck(const QString &connection = QString()) const;
    void setSkipUpdateCheck(bool skip, const QString &connection = QString());
    bool autoUpdateCheck(const QString &connection = QString()) const;
    void setAutoUpdateCheck(bool autoCheck, const QString &connection = QString());
    int updateSegment() const;
    QStringList validUpdateChannels() const;
    QString defaultUpdateChannel() const;
    QString currentUpdateChannel() const;
    void setUpdateChannel(const QString &channel);
    QString desktopEnterpriseChannel() const;
    void setDesktopEnterpriseChannel(const QString &channel);
    bool serverHasValidSubscription() const;
    void setServerHasValidSubscription(bool valid);

    // Account set-up overrides.
    QString overrideServerUrl() const;
    void setOverrideServerUrl(const QString &url);
    QString overrideLocalDir() const;
    void setOverrideLocalDir(const QString &localDir);
    bool isVfsEnabled() const;
    void setVfsEnabled(bool enabled);

    // Folders and local deletions.
    // (use flag, megabytes); a negative stored limit means (false, 0).
    QPair<bool, qint64> newBigFolderSizeLimit() const;
    void setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes);
    bool useNewBigFolderSizeLimit() const;
    bool confirmExternalStorage() const;
    void setConfirmExternalStorage(bool confirm);
    bool notifyExistingFoldersOverLimit() const;
    void setNotifyExistingFoldersOverLimit(bool notify);
    bool stopSyncingExistingFoldersOverLimit() const;
    void setStopSyncingExistingFoldersOverLimit(bool stopSyncing);
    bool moveToTrash() const;
    void setMoveToTrash(bool moveToTrash);

    // Deletion prompt.
    bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool promptDeleteFiles);
    int deleteFilesThreshold() const;
    void setDeleteFilesThreshold(int thresholdFileCount);

    // Logging.
    bool automaticLogDir() const;
    void setAutomaticLogDir(bool logToTemporaryLogDir);
    QString logDir() const;
    void setLogDir(const QString &dir);
    bool logDebug() const;
    void setLogDebug(bool logDebug);
    int logExpire() const;
    void setLogExpire(int hours);
    bool logFlush() const;
    void setLogFlush(bool flush);

    // Client certificate; the password lives in the keychain.
    QString certificatePath() const;
    void setCertificatePath(const QString &cPath);
    QString certificatePasswd() const;
    // False when the keychain refused the password.
    bool setCertificatePasswd(const QString &cPasswd);

    bool showConfigBackupWarning() const;

    // Interface, language and start-up.
    QString language() const;
    void setLanguage(const QString &language);
    uint lastSelectedAccount() const;
    void setLastSelectedAccount(uint index);
    bool monoIcons() const;
    void setMonoIcons(bool useMonoIcons);
    bool showMainDialogAsNormalWindow() const;
    bool showExperimentalOptions() const;
    bool launchOnSystemStartup() const;
    void setLaunchOnSystemStartup(bool autostart);
    bool forceLoginV2() const;
    void setForceLoginV2(bool forceLoginV2);
    bool fileProviderDomainsAppSandboxMigrationCompleted() const;
    void setFileProviderDomainsAppSandboxMigrationCompleted(bool completed);

private:
    QVariant fileValue(const QString &key, const QVariant &defaultValue = QVariant(),
        const QString &group = QString()) const;
    void setFileValue(
        const QString &key, const QVariant &value, const QString &group = QString(), bool flush = false);
    QString connectionGroup(const QString &connection) const;
    std::chrono::milliseconds intervalValue(
        const QString &key, qint64 defaultValue, const QString &group) const;
    // The merged two-level lookup of the update-check switches.
    bool updateCheckSwitch(const QString &key, bool defaultValue, const QString &connection) const;
    bool storeSecret(const QString &entry, const QString &secret) const;
    // The keychain's entry; a legacyValue a former version kept in the clear under legacyKey
    // is returned instead and moved into the entry (what names it in the log).
    QString keychainSecret(
        const QString &entry, const QString &legacyKey, const QString &legacyValue, const char *what) const;

    static QString _confDir;
    static QString _discoveredLegacyConfigPath;
    static MigrationPhase _migrationPhase;
    static QString _systemDefaultsFile;
};

} // namespace HVC
