// The General page as a person uses it: each control writes its key, stored values are shown on
// opening, the dependent boxes, the poll row and push, start at login with a user and a system
// entry, the ignore editor raised instead of doubled, the update section with a stand-in updater,
// the debug archive read back with libzip, and the legal notice.
#include "accountmanager.h"
#include "accountstate.h"
#include "capabilitiesbuilder.h"
#include "childprocess.h"
#include "configfile.h"
#include "dialogdriver.h"
#include "folderregistryfixture.h"
#include "privatehome.h"
#include "folderscenario.h"
#include "folder.h"
#include "generalsettings.h"
#include "hvupdater.h"
#include "ignorelisteditor.h"
#include "legalnotice.h"
#include "linkswap.h"
#include "logger.h"
#include "screenshot.h"
#include "theme.h"
#include "updater.h"
#include "urlcapture.h"
#include "webflowcredentials.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>
#include <zlib.h>

#include <chrono>

using namespace HVC;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Counts the checks it is asked for and takes the states a test gives it.
class FakeUpdater : public HVUpdater
{
public:
    FakeUpdater()
        : HVUpdater(QUrl(QStringLiteral("http://127.0.0.1:9/updates")))
    {
    }
    void checkForUpdate() override
    {
        ++checks;
        setDownloadState(CheckingServer);
    }
    bool handleStartup() override { return false; }
    void setState(DownloadState state) { setDownloadState(state); }
    void fail(const QString &reason) { setCheckFailed(reason); }

    int checks = 0;

protected:
    void versionInfoArrived(const UpdateInfo &) override { }
};

template <typename T>
T *child(QWidget *parent, const char *name)
{
    auto *widget = parent->findChild<T *>(QLatin1String(name));
    if (!widget)
        qWarning() << "no child" << name;
    return widget;
}

// On the indicator: a check box wider than its text takes clicks only on the indicator and text.
void clickBox(QAbstractButton *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

QString autostartFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/") + Theme::instance()->appName() + QStringLiteral(".desktop");
}

// Every entry of a ZIP by name, with its bytes and its Unix mode.
struct ZipEntry
{
    QByteArray data;
    quint32 mode = 0;
};
QMap<QString, ZipEntry> readZip(const QString &path)
{
    QMap<QString, ZipEntry> entries;
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return entries;
    const auto count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0)
            continue;
        ZipEntry entry;
        entry.data.resize(static_cast<qsizetype>(stat.size));
        if (auto *file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(file, entry.data.data(), stat.size);
            zip_fclose(file);
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
        entry.mode = attributes >> 16;
        entries.insert(QString::fromUtf8(stat.name), entry);
    }
    zip_close(archive);
    return entries;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// gzip, as the logger keeps its older logs.
bool writeGzipFile(const QString &path, const QByteArray &data)
{
    gzFile file = gzopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    const bool written = gzwrite(file, data.constData(), unsigned(data.size())) == int(data.size());
    return gzclose(file) == Z_OK && written;
}

// The bytes of a gzip stream, empty when it is none.
QByteArray gunzip(const QByteArray &data)
{
    QTemporaryDir dir;
    const auto path = dir.filePath(QStringLiteral("x.gz"));
    if (!writeFile(path, data))
        return {};
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!file || gzdirect(file)) {
        if (file)
            gzclose(file);
        return {};
    }
    QByteArray result;
    char buffer[4096];
    int read = 0;
    while ((read = gzread(file, buffer, sizeof buffer)) > 0)
        result.append(buffer, read);
    gzclose(file);
    return result;
}

} // namespace

class TestGeneralSettings : public QObject
{
    Q_OBJECT

    PrivateHome _home;
    std::unique_ptr<FolderRegistryFixture> _registry;

    std::unique_ptr<GeneralSettings> shownPage()
    {
        auto page = std::make_unique<GeneralSettings>();
        page->show();
        if (!QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs))
            qWarning() << "page not exposed";
        return page;
    }

    AccountState *addAccount(const QString &url, const QVariantMap &capabilities = {})
    {
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(url));
        account->setDavUser(QStringLiteral("ann"));
        account->setCredentials(new WebFlowCredentials(QStringLiteral("ann"), QStringLiteral("pw")));
        if (!capabilities.isEmpty())
            account->setCapabilities(capabilities);
        return AccountManager::instance()->addAccount(account);
    }

private slots:
    void initTestCase()
    {
        // The autostart entry has one name for every test of the session.
        QVERIFY(_home.isValid());
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanup()
    {
        Updater::setInstance(nullptr);
        _registry->reset();
        QFile::remove(_registry->config().configFile());
        QFile::remove(autostartFile());
    }

    // A click on each box writes its own key at once, and nothing else changes it back.
    void eachControlWritesItsKey_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("storedAfterClick");
        QTest::newRow("server notifications") << "serverNotificationsCheckBox"
                                              << "optionalServerNotifications" << false;
        QTest::newRow("chat") << "chatNotificationsCheckBox"
                              << "showChatNotifications" << false;
        QTest::newRow("call") << "callNotificationsCheckBox"
                              << "showCallNotifications" << false;
        QTest::newRow("quota") << "quotaWarningNotificationsCheckBox"
                               << "showQuotaWarningNotifications" << false;
        QTest::newRow("trash") << "moveFilesToTrashCheckBox"
                               << "moveToTrash" << true;
        QTest::newRow("new folder limit") << "newFolderLimitCheckBox"
                                          << "useNewBigFolderSizeLimit" << false;
    }
    void eachControlWritesItsKey()
    {
        QFETCH(QString, box);
        QFETCH(QString, key);
        QFETCH(bool, storedAfterClick);
        auto page = shownPage();
        auto *checkBox = page->findChild<QCheckBox *>(box);
        QVERIFY(checkBox);
        QCOMPARE(checkBox->isChecked(), !storedAfterClick);
        clickBox(checkBox);
        QCOMPARE(checkBox->isChecked(), storedAfterClick);
        const auto settings = _registry->config().userSettings();
        QVERIFY2(settings->contains(key), qPrintable(settings->allKeys().join(QLatin1Char(' '))));
        QCOMPARE(settings->value(key).toBool(), storedAfterClick);
    }

    // Opening shows what is stored, not the form's defaults, and changes none of it.
    void storedValuesShownOnOpen()
    {
        ConfigFile cfg;
        cfg.setOptionalServerNotifications(false);
        cfg.setShowCallNotifications(false);
        cfg.setMoveToTrash(true);
        cfg.setNewBigFolderSizeLimit(true, 1234);
        cfg.setNotifyExistingFoldersOverLimit(true);
        cfg.setStopSyncingExistingFoldersOverLimit(false);
        cfg.setRemotePollInterval(30s);

        auto page = shownPage();
        QVERIFY(!child<QCheckBox>(page.get(), "serverNotificationsCheckBox")->isChecked());
        // Their own settings are kept; they are only out of reach.
        auto *chat = child<QCheckBox>(page.get(), "chatNotificationsCheckBox");
        QVERIFY(chat->isChecked());
        QVERIFY(!chat->isEnabled());
        QVERIFY(!child<QCheckBox>(page.get(), "callNotificationsCheckBox")->isChecked());
        QVERIFY(child<QCheckBox>(page.get(), "moveFilesToTrashCheckBox")->isChecked());
        QCOMPARE(child<QSpinBox>(page.get(), "newFolderLimitSpinBox")->value(), 1234);
        QVERIFY(child<QCheckBox>(page.get(), "existingFolderLimitCheckBox")->isChecked());
        auto *stop = child<QCheckBox>(page.get(), "stopExistingFolderNowBigSyncCheckBox");
        QVERIFY(stop->isEnabled());
        QVERIFY(!stop->isChecked());
        QCOMPARE(child<QSpinBox>(page.get(), "remotePollIntervalSpinBox")->value(), 30);
        // Whatever opening writes back is what it shows.
        QVERIFY(!cfg.optionalServerNotifications());
        QVERIFY(!cfg.showCallNotifications());
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(true, qint64(1234)));
        QVERIFY(cfg.notifyExistingFoldersOverLimit());
        QVERIFY(!cfg.stopSyncingExistingFoldersOverLimit());
        QCOMPARE(cfg.remotePollInterval(QString()), 30000ms);
    }

    void pollIntervalIsStoredInMilliseconds()
    {
        auto page = shownPage();
        auto *spin = child<QSpinBox>(page.get(), "remotePollIntervalSpinBox");
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("45"));
        QCOMPARE(spin->value(), 45);
        QCOMPARE(ConfigFile().remotePollInterval(QString()), 45000ms);
    }

    // Notifications off disables, and does not uncheck, the three boxes below it.
    void serverNotificationsOffDisablesTheirChildren()
    {
        auto page = shownPage();
        clickBox(child<QCheckBox>(page.get(), "serverNotificationsCheckBox"));
        for (const char *name :
            {"chatNotificationsCheckBox", "callNotificationsCheckBox", "quotaWarningNotificationsCheckBox"}) {
            auto *box = child<QCheckBox>(page.get(), name);
            QVERIFY2(!box->isEnabled(), name);
            QVERIFY2(box->isChecked(), name);
        }
        const ConfigFile cfg;
        QVERIFY(!cfg.optionalServerNotifications());
        QVERIFY(cfg.showChatNotifications());
    }

    // Without the new-folder limit neither existing-folder rule holds, whatever the boxes show.
    void newFolderLimitOffStoresBothExistingFolderKeysFalse()
    {
        ConfigFile cfg;
        cfg.setNewBigFolderSizeLimit(true, 500);
        cfg.setNotifyExistingFoldersOverLimit(true);
        cfg.setStopSyncingExistingFoldersOverLimit(true);
        {
            auto page = shownPage();
            clickBox(child<QCheckBox>(page.get(), "newFolderLimitCheckBox"));
            QVERIFY(!child<QCheckBox>(page.get(), "existingFolderLimitCheckBox")->isEnabled());
            QVERIFY(!child<QSpinBox>(page.get(), "newFolderLimitSpinBox")->isEnabled());
            QVERIFY(!cfg.notifyExistingFoldersOverLimit());
            QVERIFY(!cfg.stopSyncingExistingFoldersOverLimit());
        }
        auto reopened = shownPage();
        QVERIFY(!child<QCheckBox>(reopened.get(), "existingFolderLimitCheckBox")->isChecked());
        QVERIFY(!child<QCheckBox>(reopened.get(), "stopExistingFolderNowBigSyncCheckBox")->isChecked());
    }

    // The hidden external-storage box keeps the stored value through load and save.
    void hiddenBoxesKeepTheirValues()
    {
        ConfigFile cfg;
        cfg.setConfirmExternalStorage(false);
        auto page = shownPage();
        QVERIFY(!child<QCheckBox>(page.get(), "newExternalStorage")->isVisible());
        clickBox(child<QCheckBox>(page.get(), "moveFilesToTrashCheckBox"));
        QVERIFY(cfg.moveToTrash());
        QVERIFY(!cfg.confirmExternalStorage());
    }

    void pushForFilesHidesThePollRow_data()
    {
        QTest::addColumn<QStringList>("pushTypes");
        QTest::addColumn<bool>("rowVisible");
        QTest::newRow("no account") << QStringList{QStringLiteral("-")} << true;
        QTest::newRow("no push") << QStringList() << true;
        QTest::newRow("push for activities") << QStringList{QStringLiteral("activities")} << true;
        QTest::newRow("push for files")
            << QStringList{QStringLiteral("files"), QStringLiteral("activities")} << false;
    }
    void pushForFilesHidesThePollRow()
    {
        QFETCH(QStringList, pushTypes);
        QFETCH(bool, rowVisible);
        if (pushTypes != QStringList{QStringLiteral("-")}) {
            CapabilitiesBuilder capabilities;
            capabilities.set(QStringLiteral("core/pollinterval"), 60);
            if (!pushTypes.isEmpty())
                capabilities.set(QStringLiteral("notify_push/type"), QJsonArray::fromStringList(pushTypes));
            QVERIFY(addAccount(QStringLiteral("http://127.0.0.1:9/"), capabilities.map()));
        }
        auto page = shownPage();
        QCOMPARE(
            child<QWidget>(page.get(), "horizontalLayoutWidget_remotePollInterval")->isVisible(), rowVisible);
    }

    // A user entry in the autostart folder checks the box, a click removes it and another writes
    // it again; a system entry checks and disables the box, and nothing is written.
    void startAtLogin()
    {
        {
            auto page = shownPage();
            auto *box = child<QCheckBox>(page.get(), "autostartCheckBox");
            QVERIFY(box->isEnabled());
            QVERIFY(!box->isChecked());
            clickBox(box);
            QVERIFY(QFile::exists(autostartFile()));
            QVERIFY(readFile(autostartFile()).contains("[Desktop Entry]"));
            QVERIFY(
                _registry->config().userSettings()->value(QStringLiteral("launchOnSystemStartup")).toBool());
        }
        {
            auto page = shownPage();
            auto *box = child<QCheckBox>(page.get(), "autostartCheckBox");
            QVERIFY(box->isChecked());
            clickBox(box);
            QVERIFY(!QFile::exists(autostartFile()));
        }

        QTemporaryDir systemConfig;
        QVERIFY(QDir().mkpath(systemConfig.filePath(QStringLiteral("autostart"))));
        QVERIFY(writeFile(systemConfig.filePath(QStringLiteral("autostart/") + Theme::instance()->appName()
                              + QStringLiteral(".desktop")),
            "[Desktop Entry]\nType=Application\n"));
        qputenv("XDG_CONFIG_DIRS", systemConfig.path().toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("XDG_CONFIG_DIRS"); });
        auto page = shownPage();
        auto *box = child<QCheckBox>(page.get(), "autostartCheckBox");
        QVERIFY(box->isChecked());
        QVERIFY(!box->isEnabled());
        QCOMPARE(box->toolTip(),
            QStringLiteral("You cannot disable autostart because system-wide autostart is enabled."));
        QVERIFY(!QFile::exists(autostartFile()));
    }

    void ignoreEditorIsRaisedNotDoubled()
    {
        auto page = shownPage();
        auto *button = child<QPushButton>(page.get(), "ignoredFilesButton");
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(page->findChildren<IgnoreListEditor *>().size(), 1);
        auto *editor = page->findChild<IgnoreListEditor *>();
        QVERIFY(QTest::qWaitForWindowExposed(editor, TestSupport::windowTimeoutMs));
        QVERIFY(editor->testAttribute(Qt::WA_DeleteOnClose));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(page->findChildren<IgnoreListEditor *>().size(), 1);
        QVERIFY(editor->isVisible());
        editor->close();
        QTRY_VERIFY(page->findChildren<IgnoreListEditor *>().isEmpty());
    }

    void screenshot()
    {
        FakeUpdater updater;
        Updater::setInstance(&updater);
        auto page = shownPage();
        page->resize(720, 760);
        QVERIFY(!Screenshot::save(page.get(), QStringLiteral("settings-general")).isNull());
    }

    // Without an updater, or with checks switched off, the status frame is hidden; the restore
    // button outside it stays.
    void updateSectionHidden_data()
    {
        QTest::addColumn<bool>("withUpdater");
        QTest::addColumn<bool>("skipUpdateCheck");
        QTest::newRow("no updater") << false << false;
        QTest::newRow("skipUpdateCheck") << true << true;
    }
    void updateSectionHidden()
    {
        QFETCH(bool, withUpdater);
        QFETCH(bool, skipUpdateCheck);
        FakeUpdater updater;
        Updater::setInstance(withUpdater ? &updater : nullptr);
        qputenv("HALVANE_UPDATE_URL", "http://./");
        const auto restore = qScopeGuard([] { qunsetenv("HALVANE_UPDATE_URL"); });
        ConfigFile().setSkipUpdateCheck(skipUpdateCheck, QString());
        auto page = shownPage();
        QVERIFY(!child<QFrame>(page.get(), "updatesContainer")->isVisible());
        QVERIFY(child<QPushButton>(page.get(), "restoreUpdateChannelButton")->isVisible());
    }

    void statusFollowsTheUpdater()
    {
        FakeUpdater updater;
        Updater::setInstance(&updater);
        auto page = shownPage();
        auto *status = child<QLabel>(page.get(), "updateStateLabel");
        auto *checkNow = child<QPushButton>(page.get(), "updateButton");
        QVERIFY(child<QFrame>(page.get(), "updatesContainer")->isVisible());
        QVERIFY(status->text().contains(QStringLiteral("Did not check for new updates.")));
        QVERIFY(checkNow->isEnabled());
        QVERIFY(!child<QPushButton>(page.get(), "restartButton")->isVisible());

        // Disabled from the click until the updater has answered.
        QTest::mouseClick(checkNow, Qt::LeftButton);
        QCOMPARE(updater.checks, 1);
        QVERIFY(!checkNow->isEnabled());
        QVERIFY(status->text().contains(QStringLiteral("Checking update server")));
        updater.setState(HVUpdater::CheckFailed);
        QVERIFY(checkNow->isEnabled());
        QCOMPARE(status->text(), QStringLiteral("Could not check for new updates."));
        // The page shows why a check failed.
        updater.fail(QStringLiteral("The update server updates.example was not found."));
        QCOMPARE(status->text(),
            QStringLiteral(
                "Could not check for new updates. The update server updates.example was not found."));

        // Refreshing the status many times leaves one connection per handler.
        for (int i = 0; i < 3; ++i)
            page->slotStyleChanged();
        QTest::mouseClick(checkNow, Qt::LeftButton);
        QCOMPARE(updater.checks, 2);

        auto *autoCheck = child<QCheckBox>(page.get(), "autoCheckForUpdatesCheckBox");
        QVERIFY(autoCheck->isChecked());
        clickBox(autoCheck);
        QVERIFY(!ConfigFile().autoUpdateCheck(QString()));
    }

    // Only http and https links of the status line reach the browser, once per click.
    void statusLinksOpenOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://updates.example/release" << true;
        QTest::newRow("http") << "http://updates.example/release" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
    }
    void statusLinksOpenOnlyWebAddresses()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        FakeUpdater updater;
        Updater::setInstance(&updater);
        UrlCapture capture(QStringList{QStringLiteral("http"), QStringLiteral("https"),
            QStringLiteral("file"), QStringLiteral("javascript")});
        auto page = shownPage();
        for (int i = 0; i < 3; ++i)
            page->slotStyleChanged();
        auto *status = child<QLabel>(page.get(), "updateStateLabel");
        QVERIFY(!status->openExternalLinks());
        emit status->linkActivated(link);
        QCOMPARE(capture.urls().size(), opened ? 1 : 0);
    }

    void enterpriseSubscription()
    {
        FakeUpdater updater;
        Updater::setInstance(&updater);
        ConfigFile().setServerHasValidSubscription(true);
        updater.setState(HVUpdater::UpToDate);
        auto page = shownPage();
        QVERIFY(!child<QComboBox>(page.get(), "updateChannel")->isVisible());
        QVERIFY(!child<QLabel>(page.get(), "updateChannelLabel")->isVisible());
        QVERIFY(!child<QPushButton>(page.get(), "restoreUpdateChannelButton")->isVisible());
        const auto text = child<QLabel>(page.get(), "updateStateLabel")->text();
        QVERIFY2(text.endsWith(QStringLiteral(
                     "<br/>Connected to an enterprise system. Update channel (stable) cannot be changed.")),
            qPrintable(text));
    }

    // This brand offers "stable" alone; the other entries stand for what an unbranded
    // configuration lists, since the page picks the channel by position.
    void channelChangeAsksFirst()
    {
        FakeUpdater updater;
        Updater::setInstance(&updater);
        auto page = shownPage();
        auto *channels = child<QComboBox>(page.get(), "updateChannel");
        QCOMPARE(channels->count(), 1);
        QCOMPARE(channels->currentText(), QStringLiteral("stable"));
        QVERIFY(!child<QPushButton>(page.get(), "restoreUpdateChannelButton")->isEnabled());
        // Reloading the list changes nothing and connects nothing twice.
        for (int i = 0; i < 3; ++i)
            page->loadUpdateChannelsList();
        {
            const QSignalBlocker blocker(channels);
            channels->addItems({QStringLiteral("beta"), QStringLiteral("daily")});
        }

        int questions = 0;
        DialogDriver driver;
        driver.onDialog(
            [](QDialog *dialog) { return dialog->objectName() == QLatin1String("updateChannelQuestion"); },
            [&questions](QDialog *dialog) {
                ++questions;
                auto *box = qobject_cast<QMessageBox *>(dialog);
                QVERIFY(box->text().contains(QStringLiteral("- beta: contains versions with new features")));
                for (auto *button : box->buttons()) {
                    if (button->text() == QLatin1String("Cancel"))
                        button->click();
                }
            });
        channels->setCurrentIndex(1);
        QTRY_COMPARE(questions, 1);
        QTRY_COMPARE(channels->currentText(), QStringLiteral("stable"));
        QCOMPARE(ConfigFile().currentUpdateChannel(), QStringLiteral("stable"));
        QCOMPARE(updater.checks, 0);
        QCOMPARE(questions, 1);

        // The default channel in force: choosing it again does nothing, asks nothing.
        channels->setCurrentIndex(0);
        QTest::qWait(50);
        QCOMPARE(questions, 1);
        QCOMPARE(updater.checks, 0);
    }

    void acceptingTheQuestionStartsOneCheck()
    {
        FakeUpdater updater;
        Updater::setInstance(&updater);
        auto page = shownPage();
        auto *channels = child<QComboBox>(page.get(), "updateChannel");
        {
            const QSignalBlocker blocker(channels);
            channels->addItems({QStringLiteral("beta"), QStringLiteral("daily")});
        }
        DialogDriver driver;
        driver.clickInMessageBoxes(QStringLiteral("Change update channel"));
        channels->setCurrentIndex(2);
        QTRY_COMPARE(updater.checks, 1);
        QTRY_COMPARE(driver.answered(), 1);
        // A name this configuration does not offer is ignored there: the channel in force stays.
        QCOMPARE(ConfigFile().currentUpdateChannel(), QStringLiteral("stable"));
        QVERIFY(child<QPushButton>(page.get(), "restoreUpdateChannelButton")->isEnabled());

        // Restoring the default: no question, one check.
        QTest::mouseClick(child<QPushButton>(page.get(), "restoreUpdateChannelButton"), Qt::LeftButton);
        QCOMPARE(updater.checks, 2);
        QCOMPARE(channels->currentText(), QStringLiteral("stable"));
        QCOMPARE(driver.answered(), 1);
    }

    // The archive holds the configuration, every log file under "logs/", each journal with its
    // "-wal" and "-shm", and the two text files, the app password masked; it replaces an
    // existing file and is the owner's alone.
    void debugArchiveContents()
    {
        QTemporaryDir logs;
        QVERIFY(writeFile(logs.filePath(QStringLiteral("20261227_1100_tolvary.log")), "first log\n"));
        QVERIFY(writeFile(logs.filePath(QStringLiteral("20261227_1000_tolvary.log.gz")), "older\n"));
        QVERIFY(writeFile(logs.filePath(QStringLiteral(".hidden")), "not taken\n"));
        QVERIFY(QDir(logs.path()).mkdir(QStringLiteral("sub")));
        const auto previousLogDir = Logger::instance()->logDir();
        Logger::instance()->setLogDir(logs.path());
        const auto restore = qScopeGuard([previousLogDir] { Logger::instance()->setLogDir(previousLogDir); });
        ConfigFile().setMoveToTrash(true);

        QTemporaryDir destination;
        const auto zipPath = destination.filePath(QStringLiteral("debug.zip"));
        QVERIFY(writeFile(zipPath, "an older archive"));
        QVERIFY(GeneralSettings::createDebugArchive(zipPath, false));

        const auto entries = readZip(zipPath);
        QVERIFY2(entries.contains(QFileInfo(ConfigFile().configFile()).fileName()),
            qPrintable(entries.keys().join(QLatin1Char(' '))));
        QCOMPARE(
            entries.value(QStringLiteral("logs/20261227_1100_tolvary.log")).data, QByteArray("first log\n"));
        QVERIFY(entries.contains(QStringLiteral("logs/20261227_1000_tolvary.log.gz")));
        QVERIFY(!entries.contains(QStringLiteral("logs/.hidden")));
        QVERIFY(!entries.contains(QStringLiteral("logs/sub")));
        const auto parameters = entries.value(QStringLiteral("_client_parameters.txt"));
        QCOMPARE(parameters.data, QCoreApplication::arguments().join(QLatin1Char(' ')).toUtf8());
        QCOMPARE(parameters.mode, 0100644u);
        const auto buildInfo = entries.value(QStringLiteral("_client_buildinfo.txt")).data;
        QVERIFY(buildInfo.startsWith(QByteArray(Theme::instance()->aboutInfo().toUtf8() + "\n\n")));
        QCOMPARE(QFileInfo(zipPath).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());
        // Nothing left beside it.
        QCOMPARE(QDir(destination.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("debug.zip")});
    }

    // Each folder's journal with the companions that exist beside it, at the archive's root.
    void debugArchiveJournals()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("one")));
        QVERIFY(folder);
        // Opens the journal, so that its file and write-ahead log exist.
        folder->journalDb().forceRemoteDiscoveryNextSync();
        const auto journal = folder->journalDb().databaseFilePath();
        QVERIFY(QFileInfo::exists(journal));

        QTemporaryDir destination;
        const auto zipPath = destination.filePath(QStringLiteral("journals.zip"));
        QVERIFY(GeneralSettings::createDebugArchive(zipPath, false));
        const auto entries = readZip(zipPath);
        const auto name = QFileInfo(journal).fileName();
        QVERIFY2(entries.contains(name), qPrintable(entries.keys().join(QLatin1Char(' '))));
        for (const auto &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
            QCOMPARE(entries.contains(name + suffix), QFileInfo::exists(journal + suffix));
    }

    // The command line goes in with the app password masked, as the logs show it.
    void debugArchiveMasksTheAppPassword()
    {
        const auto zipPath = qEnvironmentVariable("TOLVARY_TEST_ARCHIVE");
        if (zipPath.isEmpty()) {
            QTemporaryDir destination;
            QProcess child;
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(
                QStringLiteral("TOLVARY_TEST_ARCHIVE"), destination.filePath(QStringLiteral("a.zip")));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("debugArchiveMasksTheAppPassword"), QStringLiteral("--apppassword"),
                    QStringLiteral("s3cr3t-Pa55")});
            QVERIFY(child.waitForFinished(60000));
            QVERIFY2(child.exitCode() == 0, child.readAll().constData());
            const auto parameters = readZip(destination.filePath(QStringLiteral("a.zip")))
                                        .value(QStringLiteral("_client_parameters.txt"))
                                        .data;
            QVERIFY2(parameters.endsWith(" --apppassword ***"), parameters.constData());
            QVERIFY(!parameters.contains("s3cr3t"));
            return;
        }
        QVERIFY(QCoreApplication::arguments().contains(QStringLiteral("s3cr3t-Pa55")));
        QVERIFY(GeneralSettings::createDebugArchive(zipPath, false));
    }

    // The configuration and the logs, plain and gzipped, go in with the user information of
    // every address and the value of every key naming a password masked; all else as it was.
    void debugArchiveMasksSecrets_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("override address")
            << QByteArray("overrideServerUrl=http://ovr:Ovr-pw1@cloud.example/") << QByteArray("Ovr-pw1")
            << QByteArray("overrideServerUrl=http://***@cloud.example/");
        QTest::newRow("account address, \"/\" in the password")
            << QByteArray("0\\url=https://ann:a/Acct-pw2@cloud.example/") << QByteArray("Acct-pw2")
            << QByteArray("0\\url=https://***@cloud.example/");
        QTest::newRow("proxy host with a login")
            << QByteArray("0\\networkProxyHostName=carl:Prx-pw3@127.0.0.1") << QByteArray("Prx-pw3")
            << QByteArray("0\\networkProxyHostName=***@127.0.0.1");
        QTest::newRow("older proxy password")
            << QByteArray("pass=UHJ4LXB3NA==") << QByteArray("UHJ4LXB3NA") << QByteArray("pass=***");
        QTest::newRow("log line with a redirect")
            << QByteArray("2026-12-27 11:00:00:000 [ info sync ]:\tLocation: http://u:Log-pw5@host/x, ")
            << QByteArray("Log-pw5")
            << QByteArray("2026-12-27 11:00:00:000 [ info sync ]:\tLocation: http://***@host/x, ");
        QTest::newRow("basic authorization header in a log")
            << QByteArray("2026-12-27 11:00:00:000 [ info sync ]:\tAuthorization: Basic YWxpY2U6QXV0aC1wdzY=")
            << QByteArray("YWxpY2U6QXV0aC1wdzY")
            << QByteArray("2026-12-27 11:00:00:000 [ info sync ]:\tAuthorization: Basic ***");
        QTest::newRow("bearer token of a proxy")
            << QByteArray("> Proxy-Authorization: Bearer Prx.Tok-7 extra") << QByteArray("Prx.Tok-7")
            << QByteArray("> Proxy-Authorization: Bearer ***");
        QTest::newRow("token in an address's query")
            << QByteArray("0\\url=https://cloud.example/?token=Qry-tok8") << QByteArray("Qry-tok8")
            << QByteArray("0\\url=https://cloud.example/?token=***");
        QTest::newRow("nothing to mask") << QByteArray("0\\dav_user=ann@example.org") << QByteArray()
                                         << QByteArray("0\\dav_user=ann@example.org");
    }
    void debugArchiveMasksSecrets()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, shown);
        // A hand-edited configuration and a log each hold the line among others.
        const QByteArray text = "[General]\nfirst=1\n" + line + "\nlast=\xC3\xA9\xFF\n";
        const auto configFile = ConfigFile().configFile();
        QVERIFY(writeFile(configFile, text));
        QTemporaryDir logs;
        QVERIFY(writeFile(logs.filePath(QStringLiteral("20261227_1100_tolvary.log")), text));
        QVERIFY(writeGzipFile(logs.filePath(QStringLiteral("20261227_1000_tolvary.log.gz")), text));
        const auto previousLogDir = Logger::instance()->logDir();
        Logger::instance()->setLogDir(logs.path());
        const auto restore = qScopeGuard([previousLogDir] { Logger::instance()->setLogDir(previousLogDir); });

        QTemporaryDir destination;
        const auto zipPath = destination.filePath(QStringLiteral("debug.zip"));
        QVERIFY(GeneralSettings::createDebugArchive(zipPath, false));
        const auto entries = readZip(zipPath);
        const QMap<QString, QByteArray> taken{
            {QFileInfo(configFile).fileName(), entries.value(QFileInfo(configFile).fileName()).data},
            {QStringLiteral("log"), entries.value(QStringLiteral("logs/20261227_1100_tolvary.log")).data},
            {QStringLiteral("gzipped log"),
                gunzip(entries.value(QStringLiteral("logs/20261227_1000_tolvary.log.gz")).data)}};
        // A line without a secret keeps its bytes, even those that are no UTF-8.
        QByteArray expected = text;
        expected.replace(line, shown);
        for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
            QVERIFY2(it.value() == expected,
                qPrintable(it.key() + QStringLiteral(": ") + QString::fromUtf8(it.value())));
            if (!secret.isEmpty())
                QVERIFY2(!it.value().contains(secret), qPrintable(it.key()));
        }
        // The files themselves are left as they were.
        QCOMPARE(readFile(configFile), text);
    }

    // The suggested Documents folder of a home that is a sync folder (the folder check accepts
    // it) lies in the sync folder: swapped for a link there it takes no archive outside. Outside
    // every sync folder a link on the way is the user's own and is followed.
    void debugArchiveInASyncedHome_data()
    {
        QTest::addColumn<bool>("synced");
        QTest::addColumn<bool>("swapped");
        QTest::newRow("synced home") << true << false;
        QTest::newRow("synced home, Documents swapped for a link") << true << true;
        QTest::newRow("home not synced, Documents a link") << false << true;
    }

    void debugArchiveInASyncedHome()
    {
        QFETCH(bool, synced);
        QFETCH(bool, swapped);
        const QString documents = _home.path() + QStringLiteral("/Documents");
        QVERIFY(QDir().mkpath(documents));
        const auto removeDocuments = qScopeGuard([documents] {
            QFile::remove(documents);
            QDir(documents).removeRecursively();
            QDir(documents + QStringLiteral("-kept")).removeRecursively();
        });
        QTemporaryDir outside;
        std::unique_ptr<FolderScenario> scenario;
        if (synced) {
            scenario = std::make_unique<FolderScenario>();
            QVERIFY(scenario->isValid());
            auto definition = scenario->definition(QStringLiteral("home"));
            definition.localPath = FolderDefinition::prepareLocalPath(_home.path());
            QVERIFY(scenario->addFolder(definition));
        }
        if (swapped)
            QVERIFY(swapFolderForLink(documents, outside.path()));

        const QString zipPath = documents + QStringLiteral("/debug.zip");
        QCOMPARE(GeneralSettings::createDebugArchive(zipPath, false), !(synced && swapped));
        const QStringList outsideEntries =
            QDir(outside.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (synced && swapped) {
            QVERIFY2(outsideEntries.isEmpty(), qPrintable(outsideEntries.join(QLatin1Char(' '))));
            return;
        }
        QVERIFY(readZip(zipPath).contains(QStringLiteral("_client_buildinfo.txt")));
        QCOMPARE(outsideEntries.isEmpty(), !swapped);
    }

    // A write that fails leaves the existing file as it was and nothing beside it.
    void failedWriteKeepsTheExistingFile()
    {
        if (!isChildRun()) {
            QTemporaryDir destination;
            const auto zipPath = destination.filePath(QStringLiteral("debug.zip"));
            QVERIFY(writeFile(zipPath, "an older archive"));
            QVERIFY(
                QFile::setPermissions(destination.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            QProcessEnvironment environment;
            environment.insert(QStringLiteral("TOLVARY_TEST_ARCHIVE"), zipPath);
            const auto run = runTestFunctionWithoutOverride(
                QStringLiteral("failedWriteKeepsTheExistingFile"), environment);
            QVERIFY(QFile::setPermissions(destination.path(),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            QVERIFY2(run.passed(), qPrintable(run.output));
            QCOMPARE(readFile(zipPath), QByteArray("an older archive"));
            QCOMPARE(QDir(destination.path()).entryList(QDir::Files | QDir::Hidden),
                QStringList{QStringLiteral("debug.zip")});
            return;
        }
        QVERIFY(!GeneralSettings::createDebugArchive(qEnvironmentVariable("TOLVARY_TEST_ARCHIVE"), false));
    }

    // Cancelling the file dialog writes nothing and shows nothing.
    void cancelledArchiveDoesNothing()
    {
        auto page = shownPage();
        int boxes = 0;
        DialogDriver driver;
        driver.onDialog([](QDialog *) { return true; },
            [&boxes](QDialog *dialog) {
                if (!qobject_cast<QFileDialog *>(dialog))
                    ++boxes;
                dialog->reject();
            });
        QTest::mouseClick(child<QPushButton>(page.get(), "debugArchiveButton"), Qt::LeftButton);
        QTRY_COMPARE(driver.answered(), 1);
        QTest::qWait(100);
        QCOMPARE(driver.answered(), 1);
        QCOMPARE(boxes, 0);
    }

    // Reached only through the page's meta-object; its links open in the browser.
    void legalNotice()
    {
        auto page = shownPage();
        QVERIFY(!child<QPushButton>(page.get(), "legalNoticeButton")->isVisible());
        QPointer<LegalNotice> shown;
        QString text;
        bool selectable = false;
        bool opensLinks = false;
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<LegalNotice *>(dialog) != nullptr; },
            [&](QDialog *dialog) {
                shown = qobject_cast<LegalNotice *>(dialog);
                auto *notice = dialog->findChild<QLabel *>(QStringLiteral("notice"));
                text = notice->text();
                selectable = notice->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
                opensLinks = notice->openExternalLinks();
                QTest::mouseClick(
                    dialog->findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
            });
        QVERIFY(QMetaObject::invokeMethod(page.get(), "slotShowLegalNotice"));
        QCOMPARE(driver.answered(), 1);
        // Deleted once closed.
        QVERIFY(!shown);
        QVERIFY(selectable);
        QVERIFY(opensLinks);
        QVERIFY2(text.contains(QStringLiteral("This release was supplied by")), qPrintable(text));
    }
};

// The program's own options given to a child run stay out of the test library's argument parsing.
int main(int argc, char **argv)
{
    TestSupport::useWindowPlatform();
    // The file dialog as a widget the test can answer, not the desktop's own.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    auto arguments = QCoreApplication::arguments();
    const auto option = arguments.indexOf(QStringLiteral("--apppassword"));
    if (option > 0)
        arguments.erase(
            arguments.begin() + option, arguments.begin() + std::min(option + 2, arguments.size()));
    TestGeneralSettings tc;
    return QTest::qExec(&tc, arguments);
}
#include "testgeneralsettings.moc"
