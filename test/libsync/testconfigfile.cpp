// The configuration file: defaults, groups and keys, the system-wide defaults, intervals,
// versions, backups, exclusion lists, migration phases and the passwords kept in the keychain.
#include "childprocess.h"
#include "configfile.h"
#include "keychainchunk.h"
#include "rezod_exclude.h"
#include "temporaryconfig.h"
#include "theme.h"
#include "version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>

using namespace HVC;
using namespace std::chrono_literals;
using TestSupport::TemporaryConfig;

using Getter = std::function<QVariant(const ConfigFile &)>;
using Setter = std::function<void(ConfigFile &)>;
// QTest data columns carry their values through Qt's meta-type system. Declaring both function
// types there lets a table row hold a lambda that QFETCH later hands to the test function.
Q_DECLARE_METATYPE(Getter)
Q_DECLARE_METATYPE(Setter)

namespace {

// Reads the entry through a keychain job of its own instead of asking ConfigFile, so a test sees
// what was really stored. A failed read gives an empty string, so a missing entry and an entry
// with empty text look the same to the caller.
QString keychainEntry(const QString &key)
{
    KeychainChunk::ReadJob job(key);
    // The job is a local variable, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    return job.exec() ? job.textData() : QString();
}

// Ignores the result on purpose of its callers' needs: removing an entry that does not exist is no
// test failure. The keychain lies outside the temporary configuration, so replacing that between
// tests does not clear it.
void deleteKeychainEntry(const QString &key)
{
    KeychainChunk::DeleteJob job(key);
    job.setAutoDelete(false);
    job.exec();
}

// Creates the file or truncates an existing one. The content has reached the disk when the
// function returns, because QFile closes in its destructor. QVERIFY returns from the function it
// stands in, so a failed open is recorded as a failure but ends this helper and not the calling
// test.
void touch(const QString &path, const QByteArray &content = "x\n")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Coarser durations convert to milliseconds implicitly on the way in, so intervals can be
// compared, and stored in a QVariant, as plain counts.
qint64 ms(std::chrono::milliseconds value)
{
    return value.count();
}

} // namespace

// Each run of a test function works on its own TemporaryConfig, held in _config. The static
// functions of ConfigFile, such as the migration phase and the discovered legacy path, keep state
// for the whole process instead, so a test that changes them has to put them back or allow for
// what remains.
class TestConfigFile : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

private slots:
    // QTest calls this before each test function and again before each data row, so rows do not
    // see each other's files. It runs after the matching _data function, where _config must
    // therefore not be used.
    void init() { _config = std::make_unique<TemporaryConfig>(); }
    // QTest also calls this after a failed check, so a row that stops early still releases its
    // configuration.
    void cleanup() { _config.reset(); }

    // Pairs each getter with the value it has to return while no configuration file has been
    // written. Durations pass through ms() so that they fit the QVariant column as qint64.
    void defaults_data()
    {
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QVariant>("expected");
        // The lambdas return different types such as bool, int or QString. Converting them to
        // Getter wraps the result in a QVariant, which lets one column hold them all.
        const auto row = [](const char *name, Getter getter, QVariant expected) {
            QTest::newRow(name) << getter << expected;
        };
        row(
            "optionalServerNotifications",
            [](const ConfigFile &c) { return c.optionalServerNotifications(); }, true);
        row(
            "showChatNotifications", [](const ConfigFile &c) { return c.showChatNotifications(); }, true);
        row(
            "showCallNotifications", [](const ConfigFile &c) { return c.showCallNotifications(); }, true);
        row(
            "showQuotaWarningNotifications",
            [](const ConfigFile &c) { return c.showQuotaWarningNotifications(); }, true);
        row(
            "showInExplorerNavigationPane",
            [](const ConfigFile &c) { return c.showInExplorerNavigationPane(); }, false);
        // The timeout is counted in seconds, unlike the intervals further down. timeoutRange_data
        // shows the limit that follows from converting it to milliseconds.
        row(
            "timeout", [](const ConfigFile &c) { return c.timeout(); }, 300);
        row(
            "proxyType", [](const ConfigFile &c) { return c.proxyType(); }, 0);
        row(
            "proxyHostName", [](const ConfigFile &c) { return c.proxyHostName(); }, QString());
        row(
            "proxyPort", [](const ConfigFile &c) { return c.proxyPort(); }, 0);
        row(
            "proxyNeedsAuth", [](const ConfigFile &c) { return c.proxyNeedsAuth(); }, false);
        row(
            "proxyUser", [](const ConfigFile &c) { return c.proxyUser(); }, QString());
        row(
            "useUploadLimit", [](const ConfigFile &c) { return c.useUploadLimit(); }, 0);
        row(
            "useDownloadLimit", [](const ConfigFile &c) { return c.useDownloadLimit(); }, 0);
        row(
            "uploadLimit", [](const ConfigFile &c) { return c.uploadLimit(); }, 10);
        row(
            "downloadLimit", [](const ConfigFile &c) { return c.downloadLimit(); }, 80);
        // 104857600 is 100 × 1024 × 1024, and the default equals the maximum in the next row. The
        // minimum after it is 5 × 1024 × 1024.
        row(
            "chunkSize", [](const ConfigFile &c) { return c.chunkSize(); }, qint64(104857600));
        row(
            "maxChunkSize", [](const ConfigFile &c) { return c.maxChunkSize(); }, qint64(104857600));
        row(
            "minChunkSize", [](const ConfigFile &c) { return c.minChunkSize(); }, qint64(5242880));
        row(
            "targetChunkUploadDuration",
            [](const ConfigFile &c) { return ms(c.targetChunkUploadDuration()); }, qint64(60000));
        // The intervals are milliseconds: 30000 is 30 seconds, 7200000 is two hours, 3600000 is
        // one hour, 60000 is one minute and 36000000 is ten hours.
        row(
            "remotePollInterval", [](const ConfigFile &c) { return ms(c.remotePollInterval()); },
            qint64(30000));
        row(
            "forceSyncInterval", [](const ConfigFile &c) { return ms(c.forceSyncInterval()); },
            qint64(7200000));
        row(
            "fullLocalDiscoveryInterval",
            [](const ConfigFile &c) { return ms(c.fullLocalDiscoveryInterval()); }, qint64(3600000));
        row(
            "notificationRefreshInterval",
            [](const ConfigFile &c) { return ms(c.notificationRefreshInterval()); }, qint64(60000));
        row(
            "updateCheckInterval", [](const ConfigFile &c) { return ms(c.updateCheckInterval()); },
            qint64(36000000));
        row(
            "skipUpdateCheck", [](const ConfigFile &c) { return c.skipUpdateCheck(); }, false);
        row(
            "autoUpdateCheck", [](const ConfigFile &c) { return c.autoUpdateCheck(); }, true);
        row(
            "desktopEnterpriseChannel", [](const ConfigFile &c) { return c.desktopEnterpriseChannel(); },
            QStringLiteral("stable"));
        row(
            "serverHasValidSubscription", [](const ConfigFile &c) { return c.serverHasValidSubscription(); },
            false);
        row(
            "overrideServerUrl", [](const ConfigFile &c) { return c.overrideServerUrl(); }, QString());
        row(
            "overrideLocalDir", [](const ConfigFile &c) { return c.overrideLocalDir(); }, QString());
        row(
            "isVfsEnabled", [](const ConfigFile &c) { return c.isVfsEnabled(); }, false);
        // The getter returns a pair of switch and limit. This row looks at the limit, the next one
        // at the switch through its own getter, and newBigFolderSizeLimit() compares both
        // together.
        row(
            "newBigFolderSizeLimit", [](const ConfigFile &c) { return c.newBigFolderSizeLimit().second; },
            qint64(500));
        row(
            "useNewBigFolderSizeLimit", [](const ConfigFile &c) { return c.useNewBigFolderSizeLimit(); },
            true);
        row(
            "confirmExternalStorage", [](const ConfigFile &c) { return c.confirmExternalStorage(); }, true);
        row(
            "notifyExistingFoldersOverLimit",
            [](const ConfigFile &c) { return c.notifyExistingFoldersOverLimit(); }, false);
        // This is false here because the notify setting above is false as well: while unset, it
        // takes that setting's value, as stopSyncingFollowsNotifyWhenUnset() shows.
        row(
            "stopSyncingExistingFoldersOverLimit",
            [](const ConfigFile &c) { return c.stopSyncingExistingFoldersOverLimit(); }, false);
        row(
            "moveToTrash", [](const ConfigFile &c) { return c.moveToTrash(); }, false);
        row(
            "promptDeleteFiles", [](const ConfigFile &c) { return c.promptDeleteFiles(); }, false);
        row(
            "deleteFilesThreshold", [](const ConfigFile &c) { return c.deleteFilesThreshold(); }, 100);
        row(
            "automaticLogDir", [](const ConfigFile &c) { return c.automaticLogDir(); }, false);
        row(
            "logDebug", [](const ConfigFile &c) { return c.logDebug(); }, false);
        row(
            "logExpire", [](const ConfigFile &c) { return c.logExpire(); }, 24);
        row(
            "logFlush", [](const ConfigFile &c) { return c.logFlush(); }, false);
        row(
            "certificatePath", [](const ConfigFile &c) { return c.certificatePath(); }, QString());
        row(
            "clientVersionString", [](const ConfigFile &c) { return c.clientVersionString(); }, QString());
        row(
            "clientPreviousVersionString",
            [](const ConfigFile &c) { return c.clientPreviousVersionString(); }, QString());
        row(
            "showConfigBackupWarning", [](const ConfigFile &c) { return c.showConfigBackupWarning(); },
            false);
        row(
            "language", [](const ConfigFile &c) { return c.language(); }, QString());
        row(
            "lastSelectedAccount", [](const ConfigFile &c) { return c.lastSelectedAccount(); }, 0u);
        row(
            "monoIcons", [](const ConfigFile &c) { return c.monoIcons(); }, false);
        row(
            "showMainDialogAsNormalWindow",
            [](const ConfigFile &c) { return c.showMainDialogAsNormalWindow(); }, false);
        row(
            "showExperimentalOptions", [](const ConfigFile &c) { return c.showExperimentalOptions(); },
            false);
        row(
            "launchOnSystemStartup", [](const ConfigFile &c) { return c.launchOnSystemStartup(); }, true);
        row(
            "forceLoginV2", [](const ConfigFile &c) { return c.forceLoginV2(); }, false);
        row(
            "fileProviderDomainsAppSandboxMigrationCompleted",
            [](const ConfigFile &c) { return c.fileProviderDomainsAppSandboxMigrationCompleted(); }, false);
        row(
            "currentUpdateChannel", [](const ConfigFile &c) { return c.currentUpdateChannel(); },
            QStringLiteral("stable"));
    }
    // Runs one getter against an empty configuration. The ConfigFile is const, which also shows
    // that the getters can be called without write access to the object.
    void defaults()
    {
        QFETCH(Getter, getter);
        QFETCH(QVariant, expected);
        const ConfigFile cfg;
        QCOMPARE(getter(cfg), expected);
        // Reading never creates the file.
        QVERIFY(!QFile::exists(_config->configFile()));
        // Asks the class as well as the file system, so ConfigFile::exists() is tested for the
        // case where nothing has been written.
        QVERIFY(!ConfigFile::exists());
    }

    // This cannot be a row of defaults_data(), because the expected path depends on _config and
    // QTest runs the data function before init() creates it.
    void logDirDefaultsIntoTheConfigDir()
    {
        QCOMPARE(ConfigFile().logDir(), _config->configDir() + QStringLiteral("/logs"));
        QVERIFY(!QFile::exists(_config->configFile()));
    }

    // Lists the exact key under which a setter stores its value, group included. The type of the
    // stored column matters too: the test converts the text from the file to that type before
    // comparing.
    void settersWriteTheirKeys_data()
    {
        QTest::addColumn<Setter>("setter");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        // The key serves both as the row name and as the value to look up, so a failing row names
        // the key at fault.
        const auto row = [](const char *key, Setter setter, QVariant stored) {
            QTest::newRow(key) << setter << QString::fromLatin1(key) << stored;
        };
        row(
            "optionalServerNotifications", [](ConfigFile &c) { c.setOptionalServerNotifications(false); },
            false);
        row(
            "showChatNotifications", [](ConfigFile &c) { c.setShowChatNotifications(false); }, false);
        row(
            "showCallNotifications", [](ConfigFile &c) { c.setShowCallNotifications(false); }, false);
        row(
            "showQuotaWarningNotifications", [](ConfigFile &c) { c.setShowQuotaWarningNotifications(false); },
            false);
        row(
            "showInExplorerNavigationPane", [](ConfigFile &c) { c.setShowInExplorerNavigationPane(true); },
            true);
        row(
            "BWLimit/useUploadLimit", [](ConfigFile &c) { c.setUseUploadLimit(1); }, 1);
        // Checks that a negative value is stored with its sign and is not clamped to zero.
        row(
            "BWLimit/useDownloadLimit", [](ConfigFile &c) { c.setUseDownloadLimit(-1); }, -1);
        row(
            "BWLimit/uploadLimit", [](ConfigFile &c) { c.setUploadLimit(42); }, 42);
        row(
            "BWLimit/downloadLimit", [](ConfigFile &c) { c.setDownloadLimit(43); }, 43);
        // Without a connection name the setter writes into the Tolvary group, and with one it
        // writes into the group of that name, as the next row shows. Both values lie above the
        // five-second minimum; a shorter one would not be written at all.
        row(
            "Tolvary/remotePollInterval", [](ConfigFile &c) { c.setRemotePollInterval(6000ms); }, 6000);
        row(
            "conn/remotePollInterval",
            [](ConfigFile &c) { c.setRemotePollInterval(7000ms, QStringLiteral("conn")); }, 7000);
        row(
            "Tolvary/skipUpdateCheck", [](ConfigFile &c) { c.setSkipUpdateCheck(true); }, true);
        row(
            "conn/autoUpdateCheck",
            [](ConfigFile &c) { c.setAutoUpdateCheck(false, QStringLiteral("conn")); }, false);
        row(
            "desktopEnterpriseChannel",
            [](ConfigFile &c) { c.setDesktopEnterpriseChannel(QStringLiteral("enterprise")); },
            QStringLiteral("enterprise"));
        row(
            "serverHasValidSubscription", [](ConfigFile &c) { c.setServerHasValidSubscription(true); }, true);
        row(
            "overrideServerUrl",
            [](ConfigFile &c) { c.setOverrideServerUrl(QStringLiteral("https://a.test")); },
            QStringLiteral("https://a.test"));
        row(
            "overrideLocalDir", [](ConfigFile &c) { c.setOverrideLocalDir(QStringLiteral("/x")); },
            QStringLiteral("/x"));
        row(
            "isVfsEnabled", [](ConfigFile &c) { c.setVfsEnabled(true); }, true);
        row(
            "confirmExternalStorage", [](ConfigFile &c) { c.setConfirmExternalStorage(false); }, false);
        row(
            "notifyExistingFoldersOverLimit",
            [](ConfigFile &c) { c.setNotifyExistingFoldersOverLimit(true); }, true);
        row(
            "stopSyncingExistingFoldersOverLimit",
            [](ConfigFile &c) { c.setStopSyncingExistingFoldersOverLimit(true); }, true);
        row(
            "moveToTrash", [](ConfigFile &c) { c.setMoveToTrash(true); }, true);
        // The key differs from the name of the setter and getter here. The same holds for
        // logToTemporaryLogDir, http_certificatePath, clientVersion and clientPreviousVersion
        // below, so renaming a method must not rename its key: existing files would lose the
        // setting.
        row(
            "promptDeleteAllFiles", [](ConfigFile &c) { c.setPromptDeleteFiles(true); }, true);
        row(
            "deleteFilesThreshold", [](ConfigFile &c) { c.setDeleteFilesThreshold(7); }, 7);
        row(
            "logToTemporaryLogDir", [](ConfigFile &c) { c.setAutomaticLogDir(true); }, true);
        row(
            "logDir", [](ConfigFile &c) { c.setLogDir(QStringLiteral("/logs")); }, QStringLiteral("/logs"));
        row(
            "logDebug", [](ConfigFile &c) { c.setLogDebug(true); }, true);
        row(
            "logExpire", [](ConfigFile &c) { c.setLogExpire(5); }, 5);
        row(
            "logFlush", [](ConfigFile &c) { c.setLogFlush(true); }, true);
        row(
            "http_certificatePath", [](ConfigFile &c) { c.setCertificatePath(QStringLiteral("/c.p12")); },
            QStringLiteral("/c.p12"));
        row(
            "clientVersion", [](ConfigFile &c) { c.setClientVersionString(QStringLiteral("1.2.3")); },
            QStringLiteral("1.2.3"));
        row(
            "clientPreviousVersion",
            [](ConfigFile &c) { c.setClientPreviousVersionString(QStringLiteral("1.2")); },
            QStringLiteral("1.2"));
        row(
            "language", [](ConfigFile &c) { c.setLanguage(QStringLiteral("de")); }, QStringLiteral("de"));
        row(
            "lastSelectedAccount", [](ConfigFile &c) { c.setLastSelectedAccount(3); }, 3);
        row(
            "monoIcons", [](ConfigFile &c) { c.setMonoIcons(true); }, true);
        row(
            "launchOnSystemStartup", [](ConfigFile &c) { c.setLaunchOnSystemStartup(false); }, false);
        row(
            "forceLoginV2", [](ConfigFile &c) { c.setForceLoginV2(true); }, true);
        row(
            "fileProviderDomainsAppSandboxMigrationCompleted",
            [](ConfigFile &c) { c.setFileProviderDomainsAppSandboxMigrationCompleted(true); }, true);
        // One setter writes two keys, so the same call appears in two rows. Passing false must
        // still store the limit 321 and not drop it.
        row(
            "newBigFolderSizeLimit", [](ConfigFile &c) { c.setNewBigFolderSizeLimit(false, 321); }, 321);
        row(
            "useNewBigFolderSizeLimit", [](ConfigFile &c) { c.setNewBigFolderSizeLimit(false, 321); }, false);
        // The proxy settings are written together by one call. This row checks the host;
        // proxyPasswordLivesInTheKeychain() covers the type, port, user and password.
        row(
            "Proxy/host",
            [](ConfigFile &c) {
                // Type 3 is QNetworkProxy::HttpProxy. The type matters for this row, because with
                // type 2, no proxy, the host would not be written.
                c.setProxyType(3, QStringLiteral("proxy.test"), 8080, false, QStringLiteral("u"));
            },
            QStringLiteral("proxy.test"));
    }
    // Calls the setter and then looks at the file through a separate settings object. Reading back
    // with the matching getter would not notice a key that was changed in both places.
    void settersWriteTheirKeys()
    {
        QFETCH(Setter, setter);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        ConfigFile cfg;
        setter(cfg);
        // The ConfigFile is still alive at this point, so the setter itself has to write to disk
        // and cannot leave that to the destructor.
        QVERIFY(QFile::exists(_config->configFile()));
        const auto settings = _config->userSettings();
        // Checking for the key first makes a missing key fail with its name, instead of as a
        // conversion error on an invalid QVariant.
        QVERIFY2(settings->contains(key), qPrintable(key));
        // INI stores text; compare in the setter's type.
        auto value = settings->value(key);
        // The file gives back the text "false" or "42", for example, which becomes the bool false
        // or the int 42. The conversion reports failure for text that does not fit the type.
        QVERIFY(value.convert(stored.metaType()));
        QCOMPARE(value, stored);
    }

    // Merged keys take the system-wide default until the user's file holds the key.
    void mergedKeysFallBackToTheSystemFile()
    {
        {
            // The inner block lets go of the settings object before ConfigFile reads. QSettings
            // writes pending changes at the latest when it is destroyed.
            auto system = _config->systemSettings();
            system->setValue(QStringLiteral("forceLoginV2"), true);
            system->setValue(QStringLiteral("Proxy/host"), QStringLiteral("admin.proxy"));
            system->setValue(QStringLiteral("showMainDialogAsNormalWindow"), true);
        }
        // The user's file does not exist yet, so the three values can come from nowhere but the
        // system-wide file.
        ConfigFile cfg;
        QCOMPARE(cfg.forceLoginV2(), true);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("admin.proxy"));
        QCOMPARE(cfg.showMainDialogAsNormalWindow(), true);

        // A stored false counts as a value and not as unset, so it beats the true from the
        // system-wide file. Only the removal of the key two lines further down brings the system
        // value back.
        cfg.setForceLoginV2(false);
        QCOMPARE(cfg.forceLoginV2(), false);
        _config->userSettings()->remove(QStringLiteral("forceLoginV2"));
        // The same ConfigFile object notices that the key was removed behind its back, so the
        // getter must not keep a cached value.
        QCOMPARE(cfg.forceLoginV2(), true);
    }

    // The counterpart to the merged keys: both values are present in the system-wide file, yet the
    // getters return their built-in defaults.
    void fileOnlyKeysIgnoreTheSystemFile()
    {
        {
            auto system = _config->systemSettings();
            system->setValue(QStringLiteral("language"), QStringLiteral("fr"));
            system->setValue(QStringLiteral("timeout"), 5);
        }
        ConfigFile cfg;
        QCOMPARE(cfg.language(), QString());
        QCOMPARE(cfg.timeout(), 300);
    }

    // The timers count milliseconds in an int; a value they cannot hold, or one that never fires,
    // gives the default.
    void timeoutRange_data()
    {
        // The stored column is a QVariant because the rows mix numbers of different widths with
        // text. Rows that expect 300 are the rejected ones.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("a minute") << QVariant(60) << 60;
        // 2147483 × 1000 is 2147483000, which still fits below the largest 32-bit int, 2147483647.
        QTest::newRow("largest") << QVariant(2147483) << 2147483;
        QTest::newRow("zero") << QVariant(0) << 300;
        QTest::newRow("negative") << QVariant(-1) << 300;
        // One second more gives 2147484000 milliseconds, which is above 2147483647.
        QTest::newRow("overflows milliseconds") << QVariant(2147484) << 300;
        // The lower 32 bits of this number are zero. The range therefore has to be checked before
        // the value is narrowed to an int, or the check would see 0 instead of the stored number.
        QTest::newRow("beyond 32 bits") << QVariant(qint64(1) << 40) << 300;
        QTest::newRow("not a number") << QVariant(QStringLiteral("soon")) << 300;
    }
    void timeoutRange()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        // Writes the raw value straight into the file, so that the getter has to deal with it.
        _config->userSettings()->setValue(QStringLiteral("timeout"), stored);
        // 300 doubles as the mark of a rejected value. QTest fails a test whose announced message
        // does not arrive, so this also proves that the warning is given. A row that stores a
        // valid 300 would break this scheme, as it would wait for a warning.
        if (expected == 300)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("Ignoring the configured time")));
        QCOMPARE(ConfigFile().timeout(), expected);
    }

    // The poll column sets remotePollInterval next to the interval under test, for the rows where
    // one limits the other. An invalid QVariant leaves it unset.
    void intervals_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("poll");
        QTest::addColumn<qint64>("expected");
        const auto none = QVariant();
        // A poll interval below 5000 is replaced by the default of 30000 and not raised to the
        // minimum.
        QTest::newRow("poll below minimum")
            << "remotePollInterval" << QVariant(4999) << none << qint64(30000);
        QTest::newRow("poll at minimum") << "remotePollInterval" << QVariant(5000) << none << qint64(5000);
        QTest::newRow("poll not a number")
            << "remotePollInterval" << QVariant(QStringLiteral("soon")) << none << qint64(30000);
        // A forced sync may not come more often than polling, so 10000 is raised to the poll
        // interval of 20000.
        QTest::newRow("force below poll")
            << "forceSyncInterval" << QVariant(10000) << QVariant(20000) << qint64(20000);
        // The poll interval of 3000 is itself too short and becomes 30000 first. The forced sync
        // of 10000 is then compared with that corrected value, giving 30000 and not 10000.
        QTest::newRow("force below corrected poll")
            << "forceSyncInterval" << QVariant(10000) << QVariant(3000) << qint64(30000);
        QTest::newRow("force above poll")
            << "forceSyncInterval" << QVariant(40000) << QVariant(20000) << qint64(40000);
        // One millisecond below the minimum gives the minimum of 60000, which is also the default.
        QTest::newRow("notification below minute")
            << "notificationRefreshInterval" << QVariant(59999) << none << qint64(60000);
        QTest::newRow("notification above minute")
            << "notificationRefreshInterval" << QVariant(90000) << none << qint64(90000);
        // Here the value is raised to the minimum of 300000 and does not fall back to the default
        // of 36000000, unlike a poll interval that is too short.
        QTest::newRow("update check below 5 min")
            << "updateCheckInterval" << QVariant(299999) << none << qint64(300000);
        QTest::newRow("update check at 5 min")
            << "updateCheckInterval" << QVariant(300000) << none << qint64(300000);
        // This interval has no lower limit: -1 reaches the caller unchanged, so the caller must be
        // ready for a negative duration.
        QTest::newRow("full discovery negative")
            << "fullLocalDiscoveryInterval" << QVariant(-1) << none << qint64(-1);
    }
    // Stores the raw values in the file and reads them through ConfigFile, so the getters have to
    // do the correcting. Going through setRemotePollInterval() would not work, because that setter
    // refuses short values.
    void intervals()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, poll);
        QFETCH(qint64, expected);
        {
            auto settings = _config->userSettings();
            // Tolvary is the group of the default connection, which the getters use when they are
            // called without a connection name.
            settings->beginGroup(QStringLiteral("Tolvary"));
            settings->setValue(key, stored);
            if (poll.isValid())
                settings->setValue(QStringLiteral("remotePollInterval"), poll);
        }
        const ConfigFile cfg;
        // Maps the stored key to the getter that reads it, so one column selects both. The lambdas
        // hold a reference to cfg and must not outlive it.
        const std::map<QString, std::function<std::chrono::milliseconds()>> getters = {
            {QStringLiteral("remotePollInterval"), [&] { return cfg.remotePollInterval(); }},
            {QStringLiteral("forceSyncInterval"), [&] { return cfg.forceSyncInterval(); }},
            {QStringLiteral("notificationRefreshInterval"),
                [&] { return cfg.notificationRefreshInterval(); }},
            {QStringLiteral("updateCheckInterval"), [&] { return cfg.updateCheckInterval(); }},
            {QStringLiteral("fullLocalDiscoveryInterval"), [&] { return cfg.fullLocalDiscoveryInterval(); }},
        };
        // at() throws for a key without a getter, so a new row with an unlisted key fails visibly.
        QCOMPARE(ms(getters.at(key)()), expected);
        // Corrections are never written back.
        QCOMPARE(_config->userSettings()->value(QStringLiteral("Tolvary/") + key), stored.toString());
    }

    // The getter replaces a short value from the file, while the setter rejects it outright and
    // leaves the configuration untouched.
    void remotePollIntervalRefusesShortValues()
    {
        ConfigFile cfg;
        // The expected message has to be announced before the call that logs it.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("Remote Poll interval of .*4999.* is below five seconds")));
        cfg.setRemotePollInterval(4999ms);
        // The file was not even created, so the refused value left no trace, neither as given nor
        // in corrected form.
        QVERIFY(!QFile::exists(_config->configFile()));
    }

    // Two connections are set in turn, and the later write to the default group must not disturb
    // the value stored for A.
    void intervalsArePerConnection()
    {
        ConfigFile cfg;
        cfg.setRemotePollInterval(9000ms, QStringLiteral("A"));
        cfg.setRemotePollInterval(12000ms);
        QCOMPARE(ms(cfg.remotePollInterval(QStringLiteral("A"))), qint64(9000));
        // B has its own group and never falls back to the default connection's.
        QCOMPARE(ms(cfg.remotePollInterval(QStringLiteral("B"))), qint64(30000));
        QCOMPARE(ms(cfg.remotePollInterval()), qint64(12000));
    }

    // A getter looks at the top level of the file before the group of the connection, while the
    // setters write into the group. That order explains why a setter can succeed and the getter
    // still return the old value.
    void updateCheckSwitchesHaveTwoLevels()
    {
        ConfigFile cfg;
        // Only in the connection group: that value applies.
        cfg.setSkipUpdateCheck(true, QStringLiteral("conn"));
        QCOMPARE(cfg.skipUpdateCheck(QStringLiteral("conn")), true);
        // The value stored for conn does not leak into the default connection, which still reports
        // the built-in false.
        QCOMPARE(cfg.skipUpdateCheck(), false);

        // A top-level true wins over the connection group, and the setter cannot undo it.
        _config->userSettings()->setValue(QStringLiteral("skipUpdateCheck"), true);
        // This stores false as Tolvary/skipUpdateCheck. The top-level true stays in place and is
        // found first.
        cfg.setSkipUpdateCheck(false);
        QCOMPARE(cfg.skipUpdateCheck(), true);

        // The system file's top level comes before the user's connection group.
        _config->systemSettings()->setValue(QStringLiteral("autoUpdateCheck"), false);
        // The user's own true lands in the Tolvary group, and the false at the top level of the
        // system-wide file still wins.
        cfg.setAutoUpdateCheck(true);
        QCOMPARE(cfg.autoUpdateCheck(), false);
    }

    // Values from 0 to 99 are kept. A missing value or one outside that range is replaced by a new
    // one.
    void updateSegment_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("missing") << QVariant() << false;
        QTest::newRow("too large") << QVariant(100) << false;
        QTest::newRow("negative") << QVariant(-5) << false;
        QTest::newRow("zero") << QVariant(0) << true;
        // 99 is kept when it is already stored, although the check below expects a newly chosen
        // segment to be at most 98.
        QTest::newRow("99") << QVariant(99) << true;
    }
    void updateSegment()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, kept);
        if (stored.isValid())
            _config->userSettings()->setValue(QStringLiteral("updateSegment"), stored);
        // The getter has a side effect: when the stored value is unusable, it chooses a segment
        // and writes it to the file.
        const int segment = ConfigFile().updateSegment();
        if (kept) {
            QCOMPARE(segment, stored.toInt());
        } else {
            QVERIFY(segment >= 0 && segment <= 98);
        }
        // Unlike the intervals, a replaced segment is saved. A second ConfigFile then reports the
        // same number, so the choice survives a restart.
        QCOMPARE(_config->userSettings()->value(QStringLiteral("updateSegment")).toInt(), segment);
        QCOMPARE(ConfigFile().updateSegment(), segment);
    }

    // The pair holds the switch and the limit, in this order.
    void newBigFolderSizeLimit()
    {
        ConfigFile cfg;
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(true, qint64(500)));
        // A negative limit turns the check off even though true was passed, and it is read back as
        // 0 and not as -1.
        cfg.setNewBigFolderSizeLimit(true, -1);
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(false, qint64(0)));
        // Switching the check off keeps a limit that is not negative, so 42 is still there when it
        // is switched on again.
        cfg.setNewBigFolderSizeLimit(false, 42);
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(false, qint64(42)));
    }

    // The key for stopping has not been written at first, so the getter takes the notify value,
    // true. Once false is stored explicitly, it wins although notify is still true.
    void stopSyncingFollowsNotifyWhenUnset()
    {
        ConfigFile cfg;
        cfg.setNotifyExistingFoldersOverLimit(true);
        QCOMPARE(cfg.stopSyncingExistingFoldersOverLimit(), true);
        cfg.setStopSyncingExistingFoldersOverLimit(false);
        QCOMPARE(cfg.stopSyncingExistingFoldersOverLimit(), false);
    }

    void setConfDir()
    {
        // An empty path is refused and reported through the return value.
        QVERIFY(!ConfigFile::setConfDir(QString()));

        QTemporaryDir other;
        const QString regularFile = other.path() + QStringLiteral("/file");
        // A regular file stands where the directory should be, so the directory cannot be created.
        // The check after the refusal shows that the previous directory stays in use.
        touch(regularFile);
        QVERIFY(!ConfigFile::setConfDir(regularFile));
        QCOMPARE(ConfigFile().configPath(), _config->configDir() + QLatin1Char('/'));

        // None of the three levels exists yet, so setConfDir() has to create the parents as well.
        const QString nested = other.path() + QStringLiteral("/a/b/c");
        QVERIFY(ConfigFile::setConfDir(nested));
        QVERIFY(QFileInfo(nested).isDir());
        // configPath() ends in a slash although the path was given without one. Callers append a
        // file name directly and must not add a separator.
        QCOMPARE(ConfigFile().configPath(), nested + QLatin1Char('/'));
        QCOMPARE(ConfigFile().configFile(), nested + QStringLiteral("/tolvary.cfg"));
    }

    void genericDataAccess()
    {
        ConfigFile cfg;
        // A missing key gives an invalid QVariant and no error, so dataExists() is the way to ask
        // whether something is stored.
        QVERIFY(!cfg.dataExists(QString(), QStringLiteral("k")));
        QCOMPARE(cfg.retrieveData(QString(), QStringLiteral("k")), QVariant());
        // An empty group name stands for the Tolvary group, so this value is stored as Tolvary/k.
        // The next line uses the same key in another group to show that the two stay apart.
        cfg.storeData(QString(), QStringLiteral("k"), 5);
        cfg.storeData(QStringLiteral("grp"), QStringLiteral("k"), 6);
        QCOMPARE(_config->userSettings()->value(QStringLiteral("Tolvary/k")).toInt(), 5);
        QCOMPARE(cfg.retrieveData(QStringLiteral("grp"), QStringLiteral("k")).toInt(), 6);
        QVERIFY(cfg.dataExists(QString(), QStringLiteral("k")));
        cfg.removeData(QString(), QStringLiteral("k"));
        QVERIFY(!cfg.dataExists(QString(), QStringLiteral("k")));
        // Removing k from the default group leaves the k in grp alone.
        QVERIFY(cfg.dataExists(QStringLiteral("grp"), QStringLiteral("k")));

        // setValue() takes the full path of the key, while getValue() takes the key and its group
        // separately. Both have to lead to the same entry.
        cfg.setValue(QStringLiteral("Some/key"), 7);
        QCOMPARE(cfg.getValue(QStringLiteral("key"), QStringLiteral("Some")).toInt(), 7);
        // The third argument comes back when the key is missing. In the next line nothing is
        // configured for the requested policy either, so its default of 9 comes back too.
        QCOMPARE(cfg.getValue(QStringLiteral("missing"), QString(), 8).toInt(), 8);
        QCOMPARE(cfg.getPolicySetting(QStringLiteral("anything"), 9).toInt(), 9);
    }

    void settingsWithGroupIsInsideTheGroup()
    {
        {
            // The returned settings are already inside the group, so 0/id is stored as
            // Accounts/0/id. Adding the group name to the key again would nest it twice.
            auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            settings->setValue(QStringLiteral("0/id"), 1);
        }
        // The file name is fixed by the first call, so compare against that file.
        auto settings = ConfigFile::settingsWithGroup(QString());
        QCOMPARE(settings->value(QStringLiteral("Accounts/0/id")).toInt(), 1);
    }

    void geometry()
    {
        QWidget widget;
        // The object name becomes the group of the stored geometry, so a widget needs a unique and
        // stable name before it is saved or restored.
        widget.setObjectName(QStringLiteral("settingsWindow"));
        widget.setGeometry(10, 20, 300, 200);
        ConfigFile cfg;
        cfg.saveGeometry(&widget);
        QVERIFY(_config->userSettings()->contains(QStringLiteral("settingsWindow/geometry")));

        QTableView view;
        // The name is set on the header and not on the view, because the header is the object that
        // is saved.
        view.horizontalHeader()->setObjectName(QStringLiteral("folderHeader"));
        cfg.saveGeometryHeader(view.horizontalHeader());
        QVERIFY(_config->userSettings()->contains(QStringLiteral("folderHeader/geometry")));
        cfg.restoreGeometryHeader(view.horizontalHeader());
        // A null header is accepted by both functions. There is nothing to compare: the test
        // passes if the calls return.
        cfg.saveGeometryHeader(nullptr);
        cfg.restoreGeometryHeader(nullptr);

        // A second widget with the same object name stands for the window after a restart: it
        // finds the geometry saved by the first. The size alone is compared, not the position.
        QWidget other;
        other.setObjectName(QStringLiteral("settingsWindow"));
        cfg.restoreGeometry(&other);
        QCOMPARE(other.size(), QSize(300, 200));
    }

    // Fills the file with entries that the three clean-up functions should remove, plus one that
    // must survive them.
    void cleanUps()
    {
        {
            auto settings = _config->userSettings();
            settings->setValue(QStringLiteral("Updater/updateAvailable"), true);
            settings->setValue(QStringLiteral("Updater/updateTargetVersion"), 1);
            // This key shares its group with two updater entries, so the clean-up has to remove
            // single keys and not the whole Updater group.
            settings->setValue(QStringLiteral("Updater/keep"), 1);
            settings->setValue(QStringLiteral("BWLimit/uploadLimit"), 1);
            settings->setValue(QStringLiteral("BWLimit/useDownloadLimit"), 1);
            settings->setValue(QStringLiteral("FileProviderDomainUuids/a"), 1);
            settings->setValue(QStringLiteral("FileProviderAccountIds/b"), 1);
        }
        ConfigFile cfg;
        cfg.cleanUpdaterConfiguration();
        cfg.cleanupGlobalNetworkConfiguration();
        cfg.removeFileProviderDomainMapping();
        // The settings are opened after the clean-up, so they show the file as the three functions
        // left it.
        auto settings = _config->userSettings();
        // Comparing the whole list of keys also catches a clean-up that adds a key of its own.
        QCOMPARE(settings->allKeys(), QStringList{QStringLiteral("Updater/keep")});
    }

    void backup()
    {
        // A copy needs a source, and the fresh configuration directory has no file yet.
        touch(_config->configFile());
        ConfigFile cfg;
        // The name ends in eight digits, an underscore and six digits. No client version is stored
        // at this point, so nothing follows them.
        const auto plain = cfg.backup(QStringLiteral("tolvary.cfg"));
        QVERIFY2(QRegularExpression(QStringLiteral("/tolvary\\.cfg\\.backup_\\d{8}_\\d{6}$"))
                     .match(plain)
                     .hasMatch(),
            qPrintable(plain));
        // The backup is placed in the configuration directory, next to the file it was made from.
        QVERIFY(plain.startsWith(_config->configDir() + QLatin1Char('/')));
        QVERIFY(QFile::exists(plain));

        // With a client version in the file, its text is appended unchanged, spaces and brackets
        // included. The longer name also keeps this backup apart from the first one if both are
        // made within the same second.
        cfg.setClientVersionString(QStringLiteral("33.0.6 (build 1)"));
        const auto versioned = cfg.backup(QStringLiteral("tolvary.cfg"));
        QVERIFY2(QRegularExpression(QStringLiteral("\\.backup_\\d{8}_\\d{6}_33\\.0\\.6 \\(build 1\\)$"))
                     .match(versioned)
                     .hasMatch(),
            qPrintable(versioned));
        QVERIFY(QFile::exists(versioned));

        // A failed copy is logged and still names the backup it meant to make.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("Failed to create a backup of the config file")));
        const auto missing = cfg.backup(QStringLiteral("missing.cfg"));
        QVERIFY(missing.contains(QStringLiteral("missing.cfg.backup_")));
        // The returned name is therefore no proof that a backup exists: a caller that relies on
        // the copy has to check for the file.
        QVERIFY(!QFile::exists(missing));
    }

    // The expectations fit a running program of version 33.0.7: 33.0.6 counts as older, 34.0.0 as
    // newer, and the build suffix plays no part. A change of the program's version requires new
    // rows.
    void versions_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("downgrade");
        // Empty text, like the unparsable text in the last row, is treated as coming from an older
        // version, so it counts as an upgrade and not as unchanged.
        QTest::newRow("empty") << ""
                               << "" << true << true << false;
        QTest::newRow("same, other build") << "33.0.7 (build 1)"
                                           << "33.0.7 (build 1)" << false << false << false;
        QTest::newRow("four segments") << "33.0.7.0"
                                       << "33.0.6" << true << true << false;
        QTest::newRow("older") << "33.0.6"
                               << "33.0.6" << true << true << false;
        QTest::newRow("newer") << "34.0.0"
                               << "34.0.0" << true << false << true;
        QTest::newRow("unparsable") << "abc"
                                    << "abc" << true << true << false;
    }
    void versions()
    {
        QFETCH(QString, current);
        QFETCH(QString, previous);
        QFETCH(bool, changed);
        QFETCH(bool, upgrade);
        QFETCH(bool, downgrade);
        ConfigFile cfg;
        cfg.setClientVersionString(current);
        cfg.setClientPreviousVersionString(previous);
        QCOMPARE(cfg.hasVersionChanged(), changed);
        QCOMPARE(cfg.isUpgrade(), upgrade);
        QCOMPARE(cfg.isDowngrade(), downgrade);
        // Migration is expected when the version changed in either direction. For the newer row
        // this is true && (false || true), so a downgrade is migrated as well.
        QCOMPARE(cfg.shouldTryToMigrate(), changed && (upgrade || downgrade));
    }

    // The rows cover which file name wins in the user's directory, depending on which of the two
    // files exist.
    void excludeFileCandidates_data()
    {
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("chosen");
        // With neither file present the current name is still returned, so the result is a path to
        // use and no proof that the file exists.
        QTest::newRow("neither") << false << false << "sync-exclude.lst";
        // The legacy name is chosen when it is the one file present; as soon as both exist, the
        // current name wins.
        QTest::newRow("only legacy name") << false << true << "exclude.lst";
        QTest::newRow("both") << true << true << "sync-exclude.lst";
    }
    void excludeFileCandidates()
    {
        QFETCH(bool, current);
        QFETCH(bool, legacy);
        QFETCH(QString, chosen);
        if (current)
            touch(_config->configDir() + QStringLiteral("/sync-exclude.lst"));
        if (legacy)
            touch(_config->configDir() + QStringLiteral("/exclude.lst"));
        QCOMPARE(ConfigFile().excludeFile(ConfigFile::UserScope),
            _config->configDir() + QLatin1Char('/') + chosen);
    }

    // Without a known legacy directory, a list in the working directory is never picked up.
    void legacyExcludeListNeedsALegacyDirectory()
    {
        // The working directory is moved to a folder with a planted list, so that a relative file
        // name would find it.
        QTemporaryDir cwd;
        const auto previous = QDir::currentPath();
        QDir::setCurrent(cwd.path());
        touch(cwd.path() + QStringLiteral("/sync-exclude.lst"), "planted\n");
        // The discovered path belongs to the whole process, so it is cleared here and does not
        // depend on what earlier tests did.
        ConfigFile::setDiscoveredLegacyConfigPath(QString());

        // The answer has to be an empty string. A bare file name would be resolved against the
        // working directory and lead to the planted list.
        QCOMPARE(ConfigFile().excludeFile(ConfigFile::LegacyScope), QString());
        const auto registered = ConfigFile::chooseDefaultExcludeFile();
        QDir::setCurrent(previous);

        QVERIFY(!registered.startsWith(cwd.path()));
        QFile user(_config->configDir() + QStringLiteral("/sync-exclude.lst"));
        // The user's list need not exist here, so a failed open is fine. If one was created, its
        // content must not come from the planted file.
        if (user.open(QIODevice::ReadOnly))
            QVERIFY(user.readAll() != "planted\n");
    }

    // With no list in the user's directory, the legacy list is copied there under the current
    // name, and that copy is registered instead of the legacy file.
    void defaultExcludeFileMigratesTheLegacyList()
    {
        if (QFile::exists(ConfigFile::excludeFileFromSystem()))
            QSKIP("a shipped list takes precedence in a branded build");
        QTemporaryDir legacyDir;
        touch(legacyDir.path() + QStringLiteral("/exclude.lst"), "legacy\n");
        ConfigFile::setDiscoveredLegacyConfigPath(legacyDir.path());
        const auto registered = ConfigFile::chooseDefaultExcludeFile();
        // Cleared before the checks, because a failing QCOMPARE leaves the function at once and
        // the path would otherwise still be set for later tests.
        ConfigFile::setDiscoveredLegacyConfigPath(QString());
        const QString userList = _config->configDir() + QStringLiteral("/sync-exclude.lst");
        QCOMPARE(registered, userList);
        QFile user(userList);
        QVERIFY(user.open(QIODevice::ReadOnly));
        QCOMPARE(user.readAll(), QByteArray("legacy\n"));
    }

    // A copy of this test outside the build tree stands for an installed program without its
    // list: it must not take the one of the tree it was built in.
    void installedProgramNeverReadsTheBuildTree()
    {
        QTemporaryDir installed;
        QVERIFY(installed.isValid());
        // QFile::copy() does not create directories, so bin has to exist before the program is
        // copied into it.
        QVERIFY(QDir(installed.path()).mkpath(QStringLiteral("bin")));
        const QString self = QCoreApplication::applicationFilePath();
        const QString program = installed.filePath(QStringLiteral("bin/") + QFileInfo(self).fileName());
        // QFile::copy() takes the permissions along, so the copy can be executed.
        QVERIFY(QFile::copy(self, program));
        QProcessEnvironment environment;
        // The copy lies outside the build tree, so the loader is told where to find the libraries
        // built there.
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(TOLVARY_BINARY_DIR "/lib"));
        // Tells the child where it is installed, so it can work out the path it should be given.
        environment.insert(QStringLiteral("TEST_INSTALL_PREFIX"), installed.path());
        const auto run = TestSupport::runTestFunctionInChild(
            QStringLiteral("installedProgramChild"), environment, 60000, program);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }
    // Runs inside the copied program. The normal run of this test lists it too and skips it there.
    void installedProgramChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a copy of this test that installedProgramNeverReadsTheBuildTree starts");
        // Makes sure that the list in the build tree really exists. Without it the following check
        // would pass even if the program looked there.
        QVERIFY(QFile::exists(QStringLiteral(TOLVARY_BINARY_DIR "/share/tolvary/sync-exclude.lst")));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("The shipped exclude list is missing")));
        // The path below the installation prefix is returned although no file exists there, along
        // with the warning announced above. Callers have to check for the file themselves.
        QCOMPARE(ConfigFile::excludeFileFromSystem(),
            qEnvironmentVariable("TEST_INSTALL_PREFIX") + QStringLiteral("/share/tolvary/sync-exclude.lst"));
    }

    void defaultExcludeFileWithAShippedList()
    {
        const auto shipped = ConfigFile::excludeFileFromSystem();
        if (!QFile::exists(shipped))
            QSKIP("no shipped exclude list in this tree yet");
        const QString userList = _config->configDir() + QStringLiteral("/sync-exclude.lst");
        // No user list yet: the shipped one is copied to the user's place and registered.
        QCOMPARE(ConfigFile::chooseDefaultExcludeFile(), shipped);
        // The call above made this copy but still returned the shipped path. The user's list is
        // what the next call returns.
        QVERIFY(QFile::exists(userList));
        // With a user list, that one is registered and left alone.
        touch(userList, "mine\n");
        // The list now differs from the shipped one, so the check of its content below would
        // notice if the call copied over it again.
        QCOMPARE(ConfigFile::chooseDefaultExcludeFile(), userList);
        QFile user(userList);
        QVERIFY(user.open(QIODevice::ReadOnly));
        QCOMPARE(user.readAll(), QByteArray("mine\n"));
    }

    // Exactly one list is registered: the user's, whose patterns apply and the shipped ones do not.
    void setupDefaultExcludeFilePathsRegistersOneList()
    {
        touch(_config->configDir() + QStringLiteral("/sync-exclude.lst"), "*.secret\n");
        QTemporaryDir folder;
        // The trailing slash lets file names be appended directly to form the paths checked below.
        const QString root = folder.path() + QLatin1Char('/');
        ExcludedFiles excludes(root);
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        // The patterns have to be loaded before the two queries, which depend on the content of
        // the registered list.
        QVERIFY(excludes.reloadExcludeFiles());
        QVERIFY(excludes.isExcluded(root + QStringLiteral("a.secret"), root, false));
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("a.part"), root, false));
    }

    // Covers the case without a shipped list; with one, defaultExcludeFileWithAShippedList()
    // checks the same rule, and this test skips.
    void defaultExcludeFileKeepsAnExistingUserList()
    {
        if (QFile::exists(ConfigFile::excludeFileFromSystem()))
            QSKIP("covered with the shipped list");
        const QString userList = _config->configDir() + QStringLiteral("/sync-exclude.lst");
        touch(userList, "mine\n");
        QCOMPARE(ConfigFile::chooseDefaultExcludeFile(), userList);
    }

    // The first check relies on no earlier test in this process having set a phase. A test that
    // does so must come after this one or run in a child process.
    void migrationPhase()
    {
        // The phase is process-wide and only moves forward, so walk it once.
        QCOMPARE(ConfigFile::migrationPhase(), ConfigFile::MigrationPhase::NotStarted);
        QVERIFY(!ConfigFile::isMigrationInProgress());
        ConfigFile::setMigrationPhase(ConfigFile::MigrationPhase::MigratingConfig);
        QVERIFY(ConfigFile::isMigrationInProgress());
        QVERIFY(ConfigFile::isUnbrandedToBrandedMigrationInProgress());
        QVERIFY(!ConfigFile::shouldTryUnbrandedToBrandedMigration());
        ConfigFile::setMigrationPhase(ConfigFile::MigrationPhase::RestoringFolders);
        // Being in the RestoringFolders phase is not enough: no legacy path is known yet. The same
        // question is answered with true as soon as one is set below.
        QVERIFY(!ConfigFile::shouldTryUnbrandedToBrandedMigration());
        ConfigFile::setDiscoveredLegacyConfigPath(QStringLiteral("/old"));
        QVERIFY(ConfigFile::shouldTryUnbrandedToBrandedMigration());
        // RestoringAccounts comes before RestoringFolders, so this step backwards is ignored and
        // the phase stays as it was.
        ConfigFile::setMigrationPhase(ConfigFile::MigrationPhase::RestoringAccounts);
        QCOMPARE(ConfigFile::migrationPhase(), ConfigFile::MigrationPhase::RestoringFolders);
        ConfigFile::setMigrationPhase(ConfigFile::MigrationPhase::Done);
        QVERIFY(!ConfigFile::isMigrationInProgress());
        // The legacy path is still set, so it is the Done phase that makes the answer false.
        QVERIFY(!ConfigFile::shouldTryUnbrandedToBrandedMigration());
        // The legacy path is shared by the whole process and could lead later tests to a directory
        // that does not exist.
        ConfigFile::setDiscoveredLegacyConfigPath(QString());
    }

    void certificatePathUsesOneGroup()
    {
        ConfigFile cfg;
        cfg.setCertificatePath(QStringLiteral("/certs/me.p12"));
        QCOMPARE(cfg.certificatePath(), QStringLiteral("/certs/me.p12"));
        // Files of older versions may hold it in the default connection group.
        _config->userSettings()->remove(QStringLiteral("http_certificatePath"));
        _config->userSettings()->setValue(
            QStringLiteral("Tolvary/http_certificatePath"), QStringLiteral("/old.p12"));
        QCOMPARE(cfg.certificatePath(), QStringLiteral("/old.p12"));
    }

    // Passwords live in the real Secret Service of the test session, never in the file.
    void proxyPasswordLivesInTheKeychain()
    {
        // An entry from an earlier test or test run could still be in the keychain, so the test
        // starts by removing it.
        deleteKeychainEntry(ConfigFile::keychainProxyPasswordKey());
        ConfigFile cfg;
        // The password contains a character outside ASCII, so a loss in the conversion to and from
        // bytes would show. The return value tells whether the password could be stored.
        QVERIFY(cfg.setProxyType(
            3, QStringLiteral("proxy.test"), 3128, true, QStringLiteral("alice"), QStringLiteral("s3cr€t")));
        QCOMPARE(ConfigFile::keychainProxyPasswordKey(), QStringLiteral("proxy-password"));
        QCOMPARE(keychainEntry(QStringLiteral("proxy-password")), QStringLiteral("s3cr€t"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("s3cr€t"));
        // Searches the raw bytes of the file for the password, both as text and in base64, the
        // form that the legacy Proxy/pass key uses.
        const auto raw = _config->rawConfigFile();
        QVERIFY(!raw.contains("s3cr"));
        QVERIFY(!raw.contains(QByteArray("s3cr€t").toBase64()));
        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.test"));
        QCOMPARE(cfg.proxyPort(), 3128);
        QCOMPARE(cfg.proxyNeedsAuth(), true);
        QCOMPARE(cfg.proxyUser(), QStringLiteral("alice"));

        // No proxy: only the type changes; host, user and password stay.
        QVERIFY(cfg.setProxyType(2, QStringLiteral("other"), 1, false, QStringLiteral("bob"), QString()));
        QCOMPARE(cfg.proxyType(), 2);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.test"));
        QCOMPARE(cfg.proxyUser(), QStringLiteral("alice"));
        QCOMPARE(keychainEntry(QStringLiteral("proxy-password")), QStringLiteral("s3cr€t"));

        // An empty password for an HTTP proxy removes the entry.
        QVERIFY(cfg.setProxyType(3, QStringLiteral("proxy.test"), 3128, false, QString(), QString()));
        // keychainEntry() gives an empty string for a removed entry, and proxyPassword() below
        // agrees with it.
        QCOMPARE(keychainEntry(QStringLiteral("proxy-password")), QString());
        QCOMPARE(cfg.proxyPassword(), QString());
    }

    void legacyProxyPasswordMovesToTheKeychain()
    {
        deleteKeychainEntry(ConfigFile::keychainProxyPasswordKey());
        // The legacy format keeps the password base64-encoded in the user's file, so the getter
        // has to decode it before moving it.
        _config->userSettings()->setValue(
            QStringLiteral("Proxy/pass"), QString::fromLatin1(QByteArray("old pass").toBase64()));
        ConfigFile cfg;
        // This first read does the move: it returns the decoded password, stores it in the
        // keychain and removes the key from the file.
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("old pass"));
        QVERIFY(!_config->userSettings()->contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(keychainEntry(QStringLiteral("proxy-password")), QStringLiteral("old pass"));
        // The file no longer holds the password, so this second read has to be answered from the
        // keychain.
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("old pass"));
        // The entry would outlive this test's configuration and be found by later tests.
        deleteKeychainEntry(ConfigFile::keychainProxyPasswordKey());
    }

    // The system-wide defaults are world-readable: a password there is never used.
    void proxyPasswordIsNeverReadFromTheSystemFile()
    {
        // An entry left in the keychain would be returned by the getter and make the first check
        // below fail.
        deleteKeychainEntry(ConfigFile::keychainProxyPasswordKey());
        _config->systemSettings()->setValue(
            QStringLiteral("Proxy/pass"), QString::fromLatin1(QByteArray("admin").toBase64()));
        QCOMPARE(ConfigFile().proxyPassword(), QString());
        // The password must not be moved into the keychain either, as it would be for a legacy
        // entry in the user's file.
        QCOMPARE(keychainEntry(QStringLiteral("proxy-password")), QString());
    }

    void certificatePasswordLivesInTheKeychain()
    {
        ConfigFile cfg;
        // This legacy key holds plain text, unlike Proxy/pass with its base64, so it is taken over
        // without decoding.
        _config->userSettings()->setValue(QStringLiteral("http_certificatePasswd"), QStringLiteral("legacy"));
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("legacy"));
        QVERIFY(!_config->userSettings()->contains(QStringLiteral("http_certificatePasswd")));
        // The first read removed the key from the file, so the same answer now has to come from
        // the keychain.
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("legacy"));

        QVERIFY(cfg.setCertificatePasswd(QStringLiteral("p12pass")));
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("p12pass"));
        QVERIFY(!_config->rawConfigFile().contains("p12pass"));
        // An empty password clears the stored one, which also leaves nothing behind for later
        // tests.
        QVERIFY(cfg.setCertificatePasswd(QString()));
        QCOMPARE(cfg.certificatePasswd(), QString());
    }

    // Without a reachable keychain the new password is reported as not stored, and the stale
    // plain-text copy of an older version does not survive to take its place.
    void proxyPasswordKeychainFailureIsReported()
    {
        // The address names a socket that does not exist, so the child cannot reach the Secret
        // Service over D-Bus.
        QProcessEnvironment env;
        env.insert(
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/tolvary-bus"));
        // This needs a process of its own: the address has to be in the environment before the
        // process connects to the session bus.
        const auto run =
            TestSupport::runTestFunctionInChild(QStringLiteral("proxyPasswordKeychainFailureChild"), env);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }
    void proxyPasswordKeychainFailureChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child without a session bus");
        // Plants a legacy password that must not come back once the user has entered a new one.
        _config->userSettings()->setValue(
            QStringLiteral("Proxy/pass"), QString::fromLatin1(QByteArray("stale").toBase64()));
        ConfigFile cfg;
        // The return value is false because the password could not be stored. Callers have to look
        // at it, since the other proxy settings are saved all the same.
        QVERIFY(!cfg.setProxyType(
            3, QStringLiteral("proxy.test"), 3128, true, QStringLiteral("alice"), QStringLiteral("fresh")));
        // The new password must not end up in the file as a fallback, neither as text nor in
        // base64.
        const auto raw = _config->rawConfigFile();
        QVERIFY(!raw.contains("fresh"));
        QVERIFY(!raw.contains(QByteArray("fresh").toBase64()));
        QVERIFY(!_config->userSettings()->contains(QStringLiteral("Proxy/pass")));
        // The host was written although storing the password failed, so the call is not all or
        // nothing.
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.test"));
    }
};

// In a program built with Qt Widgets this macro creates a QApplication, which the widgets in
// geometry() need. The include after it brings in the meta-object code for the class, which is
// declared in a source file and not in a header.
QTEST_MAIN(TestConfigFile)
#include "testconfigfile.moc"
