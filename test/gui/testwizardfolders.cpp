// The setup wizard's folder page and the account hand-over on a real wizard window against the
// test server (the login is simulated: the wizard gets a logged-in account): a new local folder
// made owner-only with a bookmark, an existing one reused, the existence check and MKCOL with
// their faults, start from scratch with a folder that cannot move, skip and close, the saved
// account, folder and journal lists; the page's texts, sizes, free-space verdicts, selective
// sync and virtual files.
#include "accountmanager.h"
#include "avatarhandler.h"
#include "configfile.h"
#include "dialogdriver.h"
#include "fileserver.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "privatehome.h"
#include "halvaneadvancedsetuppage.h"
#include "halvanesetupwizard.h"
#include "halvanewizard.h"
#include "immutableentry.h"
#include "screenshot.h"
#include "selectivesyncdialog.h"
#include "selectivesyncwidget.h"
#include "serveraccount.h"
#include "theme.h"
#include "windowtest.h"
#include "wizardcommon.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;

namespace {

constexpr int doneWaitMs = 20000;

// Stands for the application: takes the result and the wizard's configuration log, and turns
// synchronisation on again.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QList<int> results;
    QStringList log;

public slots:
    void done(int result)
    {
        results << result;
        if (auto *controller = qobject_cast<HalvaneSetupWizard *>(sender()))
            log = controller->wizard()->configurationLog();
        FolderMan::instance()->setSyncEnabled(true);
    }
};

QString bookmarks()
{
    QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/gtk-3.0/bookmarks"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestWizardFolders : public QObject
{
    Q_OBJECT

    PrivateHome _home;
    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<ServerAccount> _fixture;
    std::unique_ptr<QTemporaryDir> _dir;
    Receiver _receiver;

    // Opens the wizard as the tray does and puts it on the folder page with a logged-in account.
    HalvaneWizard *openFolderPage(const QString &localFolder)
    {
        Theme::instance()->setOverrideServerUrl(QString());
        Theme::instance()->setForceOverrideServerUrl(false);
        HalvaneSetupWizard::runWizard(&_receiver, SLOT(done(int)));
        auto *controller = HalvaneSetupWizard::running();
        if (!controller)
            return nullptr;
        auto *wizard = controller->wizard();
        wizard->setAccount(_fixture->account());
        wizard->setHVUrl(_fixture->server().url().toString());
        wizard->setProperty("localFolder", localFolder);
        wizard->setStartId(WizardCommon::Page_AdvancedSetup);
        wizard->restart();
        return wizard;
    }

    static QAbstractButton *connectButton(HalvaneWizard *wizard)
    {
        return wizard->button(QWizard::FinishButton);
    }

    template <typename T>
    static T *pageChild(HalvaneWizard *wizard, const char *name)
    {
        return wizard->advancedSetupPage()->findChild<T *>(QLatin1String(name));
    }

    void closeWizard()
    {
        auto *controller = HalvaneSetupWizard::running();
        if (!controller)
            return;
        QPointer<HalvaneSetupWizard> guard(controller);
        controller->wizard()->reject();
        QTRY_VERIFY(guard.isNull());
    }

    bool waitDone()
    {
        return QTest::qWaitFor([this] { return !_receiver.results.isEmpty(); }, doneWaitMs);
    }

    QString localPath(const QString &name) const { return _dir->path() + QLatin1Char('/') + name; }

private slots:
    void initTestCase()
    {
        // Other tests' wizards add their folders to the session's bookmarks at the same time.
        QVERIFY(_home.isValid());
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        _fixture->server().tree(QStringLiteral("alice")).putFile("Photos/cat.jpg", QByteArray(2000, 'c'));
        _fixture->server().tree(QStringLiteral("alice")).mkpath("Music");
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        ConfigFile cfg;
        cfg.setOverrideServerUrl(QString());
        cfg.setOverrideLocalDir(QString());
        cfg.setNewBigFolderSizeLimit(true, 500);
    }

    void cleanup()
    {
        closeWizard();
        _receiver.results.clear();
        _receiver.log.clear();
        _registry->reset();
        _fixture.reset();
        _dir.reset();
    }

    void cleanupTestCase() { _registry.reset(); }

    // A new local folder is made owner-only with a bookmark; the root needs no MKCOL; the
    // account, its folder and the folder's journal lists are saved; the folder syncs.
    void newLocalFolder_data()
    {
        QTest::addColumn<bool>("confirmBigFolders");
        QTest::newRow("big folders confirmed") << true;
        QTest::newRow("no confirmation") << false;
    }

    void newLocalFolder()
    {
        QFETCH(bool, confirmBigFolders);
        const auto folderPath = localPath(QStringLiteral("Tolvary"));
        auto *wizard = openFolderPage(folderPath);
        QVERIFY(wizard);
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup));
        QCOMPARE(connectButton(wizard)->text(), HalvaneAdvancedSetupPage::tr("Connect"));
        QTRY_VERIFY(!pageChild<QLabel>(wizard, "lSyncEverythingSizeLabel")->text().isEmpty());
        pageChild<QCheckBox>(wizard, "confCheckBoxSize")->setChecked(confirmBigFolders);
        pageChild<QSpinBox>(wizard, "confSpinBox")->setValue(123);
        // The folder is still to be made: its parent's volume tells the free space.
        QVERIFY(wizard->advancedSetupPage()->availableLocalSpace() > 0);
        QVERIFY(pageChild<QLabel>(wizard, "lFreeSpace")->text().endsWith(QStringLiteral(" free space")));
        Screenshot::save(wizard, QStringLiteral("wizard-folder-page"));

        _fixture->server().journal().clear();
        QTest::mouseClick(connectButton(wizard), Qt::LeftButton);
        QVERIFY(waitDone());
        QCOMPARE(_receiver.results, QList<int>{1});

        QCOMPARE(_fixture->server().journal().count("HEAD", "^/remote.php/dav/files/alice/$"), 1);
        QCOMPARE(_fixture->server().journal().count("MKCOL", "."), 0);
        QVERIFY(QFileInfo(folderPath).isDir());
        const auto permissions = QFileInfo(folderPath).permissions();
        QVERIFY(
            permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(!(permissions
            & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther)));
        QVERIFY(bookmarks().contains(QUrl::fromLocalFile(folderPath).toString(QUrl::FullyEncoded)));
        QVERIFY(_receiver.log.join(QLatin1Char('\n'))
                    .contains(QStringLiteral("Creating local sync folder %1 …OK").arg(folderPath)));

        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(_registry->config().userSettings()->childGroups().contains(QStringLiteral("Accounts")));
        const auto &folders = FolderMan::instance()->map();
        QCOMPARE(folders.size(), 1);
        auto *folder = folders.first();
        QCOMPARE(folder->path(), folderPath + QLatin1Char('/'));
        QCOMPARE(folder->remotePath(), QStringLiteral("/"));
        bool ok = false;
        QVERIFY(
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(ok);
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            confirmBigFolders ? QStringList() : QStringList{QStringLiteral("/")});
        const auto limit = ConfigFile().newBigFolderSizeLimit();
        QCOMPARE(limit.first, confirmBigFolders);
        QCOMPARE(limit.second, qint64(123));

        // The first folder syncs once the application turned synchronisation on.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folderPath + QStringLiteral("/Photos/cat.jpg")), 60000);
    }

    // An existing folder given on the command line is reused as it is, made owner-only; with
    // the server address forced too, the page goes through Connect by itself.
    void existingFolderFromCommandLine()
    {
        const auto folderPath = localPath(QStringLiteral("existing"));
        QVERIFY(QDir().mkpath(folderPath));
        QVERIFY(QFile::setPermissions(folderPath,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                | QFileDevice::ExeOther));
        QFile hidden(folderPath + QStringLiteral("/.hidden"));
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.close();
        ConfigFile().setOverrideLocalDir(folderPath);
        Theme::instance()->setOverrideServerUrl(QString());
        HalvaneSetupWizard::runWizard(&_receiver, SLOT(done(int)));
        auto *wizard = HalvaneSetupWizard::running()->wizard();
        wizard->setAccount(_fixture->account());
        wizard->setHVUrl(_fixture->server().url().toString());
        Theme::instance()->setForceOverrideServerUrl(true);
        wizard->setStartId(WizardCommon::Page_AdvancedSetup);
        wizard->restart();

        QVERIFY(waitDone());
        Theme::instance()->setForceOverrideServerUrl(false);
        QCOMPARE(_receiver.results, QList<int>{1});
        const auto log = _receiver.log.join(QLatin1Char('\n'));
        QVERIFY(log.contains(QStringLiteral("Local sync folder %1 already exists").arg(folderPath)));
        QVERIFY(!log.contains(QStringLiteral("Creating local sync folder")));
        QVERIFY(!(QFileInfo(folderPath).permissions() & QFileDevice::ReadOther));
        QCOMPARE(FolderMan::instance()->map().size(), 1);
        QCOMPARE(FolderMan::instance()->map().first()->path(), folderPath + QLatin1Char('/'));
        // The override is used once.
        QVERIFY(ConfigFile().overrideLocalDir().isEmpty());
    }

    // The existence check and MKCOL: only a created (201) or existing (405) folder finishes;
    // any other answer keeps the page, with its error, and Connect tries again.
    void remoteFolderCreation_data()
    {
        QTest::addColumn<int>("headStatus");
        QTest::addColumn<int>("mkcolStatus");
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<QString>("error");
        QTest::newRow("created") << 404 << 201 << true << QString();
        QTest::newRow("exists") << 404 << 405 << true << QString();
        QTest::newRow("conflict") << 404 << 409 << false
                                  << QStringLiteral("The folder creation resulted in HTTP error code 206");
        QTest::newRow("forbidden") << 404 << 403 << false
                                   << QStringLiteral("The folder creation resulted in HTTP error code 201");
        QTest::newRow("check fails") << 500 << 0 << false << QStringLiteral("Error: ");
    }

    void remoteFolderCreation()
    {
        QFETCH(int, headStatus);
        QFETCH(int, mkcolStatus);
        QFETCH(bool, finishes);
        QFETCH(QString, error);
        auto &server = _fixture->server();
        server.faults().add(
            Fault::onPath("^/remote.php/dav/files/alice/$").method("HEAD").once().reply(headStatus));
        if (mkcolStatus)
            server.faults().add(
                Fault::onPath("^/remote.php/dav/files/alice/$").method("MKCOL").once().reply(mkcolStatus));
        auto *wizard = openFolderPage(localPath(QStringLiteral("Tolvary")));
        QVERIFY(wizard);
        // The size answer updates the page; it is in before the error is shown.
        QTRY_VERIFY(!pageChild<QLabel>(wizard, "lSyncEverythingSizeLabel")->text().isEmpty());
        server.journal().clear();
        QTest::mouseClick(connectButton(wizard), Qt::LeftButton);

        if (finishes) {
            QVERIFY(waitDone());
            QCOMPARE(_receiver.results, QList<int>{1});
            QCOMPARE(server.journal().count("MKCOL", "."), 1);
            QCOMPARE(FolderMan::instance()->map().size(), 1);
            return;
        }

        auto *errorLabel = pageChild<QLabel>(wizard, "errorLabel");
        QTRY_VERIFY(errorLabel->isVisible());
        QVERIFY2(errorLabel->text().startsWith(error), qPrintable(errorLabel->text()));
        QCOMPARE(server.journal().count("MKCOL", "."), mkcolStatus ? 1 : 0);
        QCOMPARE(wizard->currentId(), int(WizardCommon::Page_AdvancedSetup));
        QVERIFY(_receiver.results.isEmpty());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(connectButton(wizard)->isEnabled());

        // The folder is still the one to create: Connect checks again, once.
        server.journal().clear();
        QTest::mouseClick(connectButton(wizard), Qt::LeftButton);
        QVERIFY(waitDone());
        QCOMPARE(_receiver.results, QList<int>{1});
        QCOMPARE(server.journal().count("HEAD", "."), 1);
    }

    // Start from scratch with a folder that cannot be moved aside: the question repeats after
    // each Retry; Abort registers the account without a folder, still with result 1.
    void startFromScratch_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("retry until it moves") << false;
        QTest::newRow("abort") << true;
    }

    void startFromScratch()
    {
        QFETCH(bool, abort);
        const auto folderPath = localPath(QStringLiteral("busy"));
        QVERIFY(QDir().mkpath(folderPath));
        QFile file(folderPath + QStringLiteral("/keep.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mine");
        file.close();
        ConfigFile().setOverrideLocalDir(folderPath);
        auto *wizard = openFolderPage(folderPath);
        QVERIFY(wizard);
        QTRY_VERIFY(pageChild<QRadioButton>(wizard, "cbSyncFromScratch")->isVisible());
        // Held fast only now: the page would not take a folder it cannot write.
        auto immutable = std::make_unique<ImmutableEntry>(folderPath);
        if (!immutable->isActive())
            QSKIP("The immutable flag is not available here");
        QVERIFY(pageChild<QLabel>(wizard, "syncModeLabel")->text().contains(QStringLiteral("not empty")));
        pageChild<QRadioButton>(wizard, "cbSyncFromScratch")->setChecked(true);

        DialogDriver driver;
        int questions = 0;
        driver.onDialog(
            [](QDialog *dialog) {
                return dialog->windowTitle() == HalvaneSetupWizard::tr("Folder rename failed");
            },
            [&](QDialog *dialog) {
                auto *box = qobject_cast<QMessageBox *>(dialog);
                ++questions;
                if (abort && questions == 2) {
                    box->button(QMessageBox::Abort)->click();
                    return;
                }
                if (!abort && questions == 2)
                    immutable.reset();
                box->button(QMessageBox::Retry)->click();
            });
        QTest::mouseClick(connectButton(wizard), Qt::LeftButton);
        QVERIFY(waitDone());
        immutable.reset();
        QCOMPARE(_receiver.results, QList<int>{1});
        QCOMPARE(questions, 2);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        if (abort) {
            QVERIFY(FolderMan::instance()->map().isEmpty());
            QVERIFY(QFile::exists(folderPath + QStringLiteral("/keep.txt")));
        } else {
            QCOMPARE(FolderMan::instance()->map().size(), 1);
            // Moved aside, never deleted.
            QVERIFY(QFile::exists(folderPath + QStringLiteral(" (backup)/keep.txt")));
        }
    }

    // Skipping registers the account without a folder (result 1).
    void skip()
    {
        auto *wizard = openFolderPage(localPath(QStringLiteral("Tolvary")));
        QVERIFY(wizard);
        QPointer<HalvaneSetupWizard> controller(HalvaneSetupWizard::running());
        wizard->button(QWizard::CustomButton1)->click();
        QVERIFY(waitDone());
        QCOMPARE(_receiver.results, QList<int>{1});
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(FolderMan::instance()->map().isEmpty());
        QTRY_VERIFY(controller.isNull());
    }

    // Closing the dialog registers nothing (result 0).
    void close()
    {
        const auto accountGroups = [this] {
            auto settings = _registry->config().userSettings();
            settings->beginGroup(QStringLiteral("Accounts"));
            return settings->childGroups();
        };
        const auto before = accountGroups();
        auto *wizard = openFolderPage(localPath(QStringLiteral("Tolvary")));
        QVERIFY(wizard);
        wizard->reject();
        QVERIFY(waitDone());
        QCOMPARE(_receiver.results, QList<int>{0});
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(FolderMan::instance()->map().isEmpty());
        QCOMPARE(accountGroups(), before);
    }

    // The page's texts: the root needs no status line, hidden entries do not make a folder
    // "not empty", an unknown size warns of nothing, and a size beyond the free space does.
    void pageTextsAndSpace()
    {
        const auto folderPath = localPath(QStringLiteral("onlyhidden"));
        QVERIFY(QDir().mkpath(folderPath + QStringLiteral("/.config")));
        ConfigFile().setOverrideLocalDir(folderPath);
        _fixture->server().faults().add(Fault::onPath(".").method("PROPFIND").once().reply(500));
        auto *wizard = openFolderPage(folderPath);
        QVERIFY(wizard);
        auto *page = wizard->advancedSetupPage();
        QCOMPARE(pageChild<QRadioButton>(wizard, "rSyncEverything")->text(),
            HalvaneAdvancedSetupPage::tr("Synchronize everything from server"));
        QVERIFY(pageChild<QLabel>(wizard, "syncModeLabel")->text().isEmpty());
        QVERIFY(!pageChild<QRadioButton>(wizard, "cbSyncFromScratch")->isVisible());
        QTRY_VERIFY(_fixture->server().journal().count("PROPFIND", ".") >= 1);
        QTest::qWait(200);
        QVERIFY(pageChild<QLabel>(wizard, "lSyncEverythingSizeLabel")->text().isEmpty());
        QVERIFY(!pageChild<QLabel>(wizard, "errorLabel")->isVisible());
        QVERIFY(connectButton(wizard)->isEnabled());

        QVERIFY(page->availableLocalSpace() > 0);
        QCOMPARE(page->checkLocalSpace(-1), QString());
        QCOMPARE(page->checkLocalSpace(0), QString());
        QCOMPARE(page->checkLocalSpace(page->availableLocalSpace() * 2),
            HalvaneAdvancedSetupPage::tr("There isn't enough free space in the local folder!"));
    }

    // The user's picture shows at the page's size, also from a server that sends it smaller.
    void avatarAtThePagesSize()
    {
        _fixture->server().user(QStringLiteral("alice"))->avatar =
            TestServer::AvatarHandler::defaultAvatar(4);
        const auto restore =
            qScopeGuard([this] { _fixture->server().user(QStringLiteral("alice"))->avatar.clear(); });
        auto *wizard = openFolderPage(localPath(QStringLiteral("avatar")));
        QVERIFY(wizard);
        auto *icon = pageChild<QLabel>(wizard, "lServerIcon");
        QVERIFY(icon);
        QTRY_VERIFY(_fixture->server().journal().count("GET", QStringLiteral(".*avatars?/alice/.*")) >= 1);
        QTRY_COMPARE(icon->pixmap().deviceIndependentSize().toSize(), QSize(32, 32));
        QTRY_VERIFY(icon->pixmap().toImage().pixelColor(16, 16).alpha() == 255);
    }

    // The selective-sync dialog from the page: OK takes its black list and the selective mode;
    // cancelling keeps the choice; Connect then leaves the big-folder keys alone and the
    // journal gets the list.
    void selectiveSyncFromThePage()
    {
        auto *wizard = openFolderPage(localPath(QStringLiteral("Tolvary")));
        QVERIFY(wizard);
        auto *page = wizard->advancedSetupPage();
        ConfigFile().setNewBigFolderSizeLimit(true, 777);

        QTest::mouseClick(pageChild<QPushButton>(wizard, "bSelectiveSync"), Qt::LeftButton);
        SelectiveSyncDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = page->findChild<SelectiveSyncDialog *>()));
        auto *tree = dialog->selectiveSyncWidget()->folderTree();
        QTRY_VERIFY(tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 2);
        auto *music = tree->topLevelItem(0)->child(0);
        QCOMPARE(music->text(0), QStringLiteral("Music"));
        music->setCheckState(0, Qt::Unchecked);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        QTRY_COMPARE(page->selectiveSyncBlacklist(), QStringList{QStringLiteral("Music/")});
        QVERIFY(pageChild<QRadioButton>(wizard, "rSelectiveSync")->isChecked());
        QCOMPARE(pageChild<QLabel>(wizard, "lSelectiveSyncSizeLabel")->text(), QStringLiteral("(2 KB)"));
        QCOMPARE(wizard->property("blacklist").toStringList(), QStringList{QStringLiteral("Music/")});

        // Cancel keeps it.
        QTest::mouseClick(pageChild<QPushButton>(wizard, "bSelectiveSync"), Qt::LeftButton);
        QPointer<SelectiveSyncDialog> second;
        QTRY_VERIFY((second = page->findChildren<SelectiveSyncDialog *>().value(0)) && second != dialog);
        QTRY_VERIFY(second->selectiveSyncWidget()->folderTree()->topLevelItem(0));
        QTest::mouseClick(second->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        QTRY_VERIFY(second.isNull());
        QCOMPARE(page->selectiveSyncBlacklist(), QStringList{QStringLiteral("Music/")});

        QTest::mouseClick(connectButton(wizard), Qt::LeftButton);
        QVERIFY(waitDone());
        QCOMPARE(ConfigFile().newBigFolderSizeLimit().second, qint64(777));
        auto *folder = FolderMan::instance()->map().first();
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList{QStringLiteral("Music/")});
        // Outside the sync-everything mode no big folder is asked about.
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList{QStringLiteral("/")});
    }

    // Virtual files, once confirmed, empty the black list; the folder gets the best mode and
    // stays online only.
    void virtualFiles()
    {
        if (bestAvailableVfsMode() == Vfs::Off)
            QSKIP("No virtual-files plug-in in this build");
        _registry->config().userSettings()->setValue(QStringLiteral("showExperimentalOptions"), true);
        auto *wizard = openFolderPage(localPath(QStringLiteral("Tolvary")));
        QVERIFY(wizard);
        auto *page = wizard->advancedSetupPage();
        auto *radio = pageChild<QRadioButton>(wizard, "rVirtualFileSync");
        QVERIFY(radio->isVisible());
        QVERIFY(radio->text().endsWith(HalvaneAdvancedSetupPage::tr("(experimental)")));

        DialogDriver driver;
        driver.clickInMessageBoxes(HalvaneWizard::tr("Enable experimental placeholder mode"));
        wizard->setProperty("blacklist", QStringList{QStringLiteral("Music/")});
        QTest::mouseClick(radio, Qt::LeftButton);
        QTRY_VERIFY(radio->isChecked());
        QVERIFY(page->selectiveSyncBlacklist().isEmpty());

        QTest::mouseClick(connectButton(wizard), Qt::LeftButton);
        QVERIFY(waitDone());
        _registry->config().userSettings()->remove(QStringLiteral("showExperimentalOptions"));
        auto *folder = FolderMan::instance()->map().first();
        QCOMPARE(folder->vfs().mode(), bestAvailableVfsMode());
        const auto pin = folder->vfs().pinState(QString());
        QVERIFY(pin);
        QCOMPARE(*pin, PinState::OnlineOnly);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestWizardFolders)
#include "testwizardfolders.moc"
