// The account page's end-to-end encryption as a person sees it, for an account on the test
// server's encryption app with a software identity: the message and its buttons before and after
// the set-up, the mnemonic shown once, forgetting the set-up, the sub-folder menu's "Encrypt", the
// refusals and the question before encrypting a sub-folder, the release of encrypted folders
// kept out until the set-up, and a folder whose encrypted sub-folder's document is refused.
#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "dialogdriver.h"
#include "encryptionaccount.h"
#include "encryptionserveraccount.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"
#include "labeltext.h"
#include "localfiles.h"
#include "screenshot.h"
#include "vfs.h"
#include "windowtest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;

namespace {

constexpr int setupWaitMs = 60000;

QStringList messageButtons(AccountSettings *page)
{
    QStringList names;
    auto *message = page->findChild<QWidget *>(QStringLiteral("encryptionMessage"));
    for (auto *button : message->findChildren<QPushButton *>()) {
        if (button->isVisibleTo(message))
            names << button->objectName();
    }
    names.sort();
    return names;
}

QString messageText(AccountSettings *page)
{
    return page->findChild<QLabel *>(QStringLiteral("encryptionMessageLabel"))->text();
}

// The texts of the next pop-up menu, which is closed then; for menus that run their own loop.
void readNextPopupMenu(QObject *context, QStringList *texts)
{
    QTimer::singleShot(0, context, [texts] {
        QMenu *menu = nullptr;
        if (!QTest::qWaitFor(
                [&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }, 10000))
            return;
        for (auto *action : menu->actions()) {
            if (!action->isSeparator())
                *texts << action->text();
        }
        menu->close();
    });
}

enum class SubFolder { FirstLevel, SecondLevel, Encrypted, External };

} // namespace

Q_DECLARE_METATYPE(SubFolder)

class TestAccountEncryption : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<EncryptionServerAccount> _server;
    AccountState *_state = nullptr;
    std::unique_ptr<QTemporaryDir> _local;

    std::unique_ptr<AccountSettings> shownPage()
    {
        auto page = std::make_unique<AccountSettings>(_state);
        page->resize(720, 600);
        page->show();
        if (!QTest::qWaitForWindowExposed(page.get(), TestSupport::windowTimeoutMs))
            qWarning() << "account page not exposed";
        return page;
    }

    Folder *addFolder(const QString &alias = QStringLiteral("Sync"),
        const QString &target = QStringLiteral("/"), Vfs::Mode mode = Vfs::Off)
    {
        FolderDefinition definition;
        definition.alias = alias;
        const QString local = _local->path() + QLatin1Char('/') + alias;
        if (!QDir().mkpath(local))
            return nullptr;
        definition.localPath = FolderDefinition::prepareLocalPath(local);
        definition.targetPath = target;
        definition.virtualFilesMode = mode;
        definition.ignoreHiddenFiles = false;
        definition.journalPath = definition.defaultJournalPath(_server->account());
        return FolderMan::instance()->addFolder(_state, definition);
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void init()
    {
        _local = std::make_unique<QTemporaryDir>();
        _server = std::make_unique<EncryptionServerAccount>();
        QVERIFY(_server->isValid());
        _state = AccountManager::instance()->addAccount(_server->account());
        QTRY_VERIFY_WITH_TIMEOUT(_state->isConnected(), 30000);
        QVERIFY(_server->account()->capabilities().clientSideEncryptionAvailable());
    }

    void cleanup()
    {
        _registry->reset();
        _state = nullptr;
        _server.reset();
        _local.reset();
    }

    void cleanupTestCase() { _registry.reset(); }

    // Before the set-up the message offers it; with an identity on this device it offers to
    // forget it and to show the mnemonic. Either way its icon shows, the padlock once set up, also
    // on a page made while the identity was ready.
    void messageStates_data()
    {
        QTest::addColumn<bool>("identity");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("not set up") << false << QStringLiteral("needs to be set up first")
                                    << QStringList{QStringLiteral("setup_encryption")};
        QTest::newRow("set up") << true << QStringLiteral("Encryption is set-up")
                                << QStringList{QStringLiteral("display_mnemonic"),
                                       QStringLiteral("forget_encryption")};
    }
    void messageStates()
    {
        QFETCH(bool, identity);
        QFETCH(QString, text);
        QFETCH(QStringList, buttons);
        if (identity) {
            _server->plantIdentity(testMnemonic());
            QCOMPARE(_server->runSetup(), std::optional<bool>(false));
            QVERIFY(_server->identity().isInitialized());
        }
        auto page = shownPage();
        QTRY_VERIFY_WITH_TIMEOUT(messageText(page.get()).contains(text), setupWaitMs);
        QTRY_COMPARE(messageButtons(page.get()), buttons);
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("encryptionMessage"))->isVisible());
        auto *icon = page->findChild<QLabel *>(QStringLiteral("encryptionMessageIcon"));
        QVERIFY(icon);
        QVERIFY(icon->isVisible());
        QVERIFY(!icon->pixmap().isNull());
        const QImage shot = Screenshot::save(page.get(),
            identity ? QStringLiteral("account-page-encryption-set-up")
                     : QStringLiteral("account-page-encryption-offer"));
        QVERIFY(Screenshot::inkContrast(shot, Screenshot::area(shot, icon)) >= 3);
    }

    // "Set up encryption" makes a new identity and shows its mnemonic once; "Forget encryption
    // setup" confirmed brings the set-up offer back.
    void setUpThenForget()
    {
        auto page = shownPage();
        QTRY_COMPARE_WITH_TIMEOUT(
            messageButtons(page.get()), QStringList{QStringLiteral("setup_encryption")}, setupWaitMs);
        DialogDriver driver;
        int mnemonicShown = 0;
        QString shownMnemonic;
        driver.onDialog([](QDialog *dialog) { return dialog->objectName() == QLatin1String("Dialog"); },
            [&](QDialog *dialog) {
                ++mnemonicShown;
                if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit")))
                    shownMnemonic = edit->text();
                dialog->accept();
            });
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("setup_encryption")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(_server->identity().isInitialized(), setupWaitMs);
        QTRY_COMPARE(mnemonicShown, 1);
        QCOMPARE(shownMnemonic, _server->identity().getMnemonic());
        QTRY_COMPARE(messageButtons(page.get()),
            (QStringList{QStringLiteral("display_mnemonic"), QStringLiteral("forget_encryption")}));
        QVERIFY(!Screenshot::save(page.get(), QStringLiteral("account-page-encryption")).isNull());

        driver.onDialog(
            [](QDialog *dialog) { return dialog->objectName() == QLatin1String("forgetEncryptionBox"); },
            [](QDialog *dialog) { static_cast<QMessageBox *>(dialog)->button(QMessageBox::Ok)->click(); });
        QTest::mouseClick(
            page->findChild<QPushButton *>(QStringLiteral("forget_encryption")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!_server->identity().isInitialized(), setupWaitMs);
        QTRY_COMPARE(messageButtons(page.get()), QStringList{QStringLiteral("setup_encryption")});
        QVERIFY(messageText(page.get()).contains(QStringLiteral("needs to be set up first")));
        QCOMPARE(mnemonicShown, 1);
    }

    // The question before forgetting names the server's user id as it is, never as markup.
    void forgetQuestionShowsTheUserIdAsText()
    {
        _server->plantIdentity(testMnemonic());
        QCOMPARE(_server->runSetup(), std::optional<bool>(false));
        auto page = shownPage();
        QTRY_COMPARE_WITH_TIMEOUT(messageButtons(page.get()),
            (QStringList{QStringLiteral("display_mnemonic"), QStringLiteral("forget_encryption")}),
            setupWaitMs);
        const QString hostile = QStringLiteral("<a href=\"https://evil.example/\">alice</a>");
        _server->account()->setDavUser(hostile);
        DialogDriver driver;
        QString shown;
        bool link = true;
        driver.onDialog(
            [](QDialog *dialog) { return dialog->objectName() == QLatin1String("forgetEncryptionBox"); },
            [&](QDialog *dialog) {
                auto *box = static_cast<QMessageBox *>(dialog);
                auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
                shown = label ? shownText(label) : QStringLiteral("no label");
                link = !label || showsLink(label);
                Screenshot::save(box, QStringLiteral("encryption-forget-question"));
                box->button(QMessageBox::Cancel)->click();
            });
        QTest::mouseClick(
            page->findChild<QPushButton *>(QStringLiteral("forget_encryption")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), setupWaitMs);
        QCOMPARE(shown,
            QStringLiteral("Do you want to forget the end-to-end encryption settings for %1 on this device?")
                .arg(hostile));
        QVERIFY(!link);
        QVERIFY(_server->identity().isInitialized());
    }

    // A sub-folder is encrypted only once it has synced, when the set-up is done and when it holds
    // nothing a person sees; hidden entries do not count.
    void encryptRefusals_data()
    {
        QTest::addColumn<bool>("identity");
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("not synced yet")
            << true << QByteArray() << QString() << QStringLiteral("Please wait for the folder to sync");
        QTest::newRow("not set up") << false << QByteArray("42") << QString()
                                    << QStringLiteral("not set-up yet on this device");
        QTest::newRow("a visible file") << true << QByteArray("42") << QStringLiteral("report.txt")
                                        << QStringLiteral("You cannot encrypt a folder with contents");
        QTest::newRow("only a hidden file")
            << true << QByteArray("42") << QStringLiteral(".hidden") << QString();
    }
    void encryptRefusals()
    {
        QFETCH(bool, identity);
        QFETCH(QByteArray, fileId);
        QFETCH(QString, content);
        QFETCH(QString, refusal);
        if (identity) {
            _server->plantIdentity(testMnemonic());
            QCOMPARE(_server->runSetup(), std::optional<bool>(false));
        }
        auto *folder = addFolder();
        QVERIFY(folder);
        QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("Empty")));
        if (!content.isEmpty()) {
            QFile file(folder->path() + QStringLiteral("Empty/") + content);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        auto page = shownPage();
        FolderStatusModel::SubFolderInfo info;
        info._folder = folder;
        info._name = QStringLiteral("Empty");
        info._path = QStringLiteral("Empty/");
        info._fileId = fileId;

        QStringList texts;
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&](QDialog *dialog) {
                auto *box = static_cast<QMessageBox *>(dialog);
                texts << box->text();
                // Refusals have OK alone; the question before encrypting is answered No.
                if (auto *cancel = box->button(QMessageBox::Cancel))
                    cancel->click();
                else if (auto *ok = box->button(QMessageBox::Ok))
                    ok->click();
                else
                    box->reject();
            });
        page->slotMarkSubfolderEncrypted(&info);
        QTRY_VERIFY(!texts.isEmpty());
        if (refusal.isEmpty()) {
            // Nothing refused: the question before encrypting came instead.
            QVERIFY2(!texts.first().contains(QStringLiteral("cannot encrypt")), qPrintable(texts.first()));
            QVERIFY2(!texts.first().contains(QStringLiteral("Please wait")), qPrintable(texts.first()));
        } else {
            QVERIFY2(texts.first().contains(refusal), qPrintable(texts.first()));
        }
        // A refusal never sets up keys on its own.
        QCOMPARE(_server->identity().isInitialized(), identity);
    }

    // "Encrypt" is offered for a first-level sub-folder only, and not for one that is encrypted
    // already or on external storage.
    void encryptMenuEntry_data()
    {
        QTest::addColumn<SubFolder>("row");
        QTest::addColumn<bool>("offered");
        QTest::newRow("first level") << SubFolder::FirstLevel << true;
        QTest::newRow("second level") << SubFolder::SecondLevel << false;
        QTest::newRow("encrypted") << SubFolder::Encrypted << false;
        QTest::newRow("external storage") << SubFolder::External << false;
    }
    void encryptMenuEntry()
    {
        QFETCH(SubFolder, row);
        QFETCH(bool, offered);
        _server->server().tree(QStringLiteral("alice")).mkpath("Top/Deep");
        auto *folder = addFolder();
        QVERIFY(folder);
        auto page = shownPage();
        auto *model = page->model();
        page->folderList()->setExpanded(model->indexForPath(folder, QString()), true);
        QTRY_VERIFY_WITH_TIMEOUT(model->indexForPath(folder, QStringLiteral("Top")).isValid(), 10000);
        QModelIndex index = model->indexForPath(folder, QStringLiteral("Top"));
        if (row == SubFolder::SecondLevel) {
            // The folder's first run may list the root again and give "Top" a fresh, closed row:
            // the person opens it again, as the test does.
            const auto deepShown = [&] {
                const QModelIndex top = model->indexForPath(folder, QStringLiteral("Top"));
                if (top.isValid() && !page->folderList()->isExpanded(top))
                    page->folderList()->setExpanded(top, true);
                return model->indexForPath(folder, QStringLiteral("Top/Deep")).isValid();
            };
            QTRY_VERIFY_WITH_TIMEOUT(deepShown(), 10000);
            index = model->indexForPath(folder, QStringLiteral("Top/Deep"));
        }
        auto *info = model->infoForIndex(index);
        QVERIFY(info);
        info->_isEncrypted = row == SubFolder::Encrypted;
        info->_isExternal = row == SubFolder::External;
        page->folderList()->setCurrentIndex(index);

        QStringList texts;
        readNextPopupMenu(this, &texts);
        page->slotSubfolderContextMenuRequested(index, {});
        QVERIFY(texts.contains(QStringLiteral("Open folder")));
        QCOMPARE(texts.contains(QStringLiteral("Encrypt")), offered);
    }

    // An empty synced sub-folder gets the question before encrypting, the ordinary one also with
    // virtual files in the suffix mode; declining changes nothing.
    void encryptQuestion_data()
    {
        QTest::addColumn<bool>("virtualFiles");
        QTest::newRow("all local") << false;
        QTest::newRow("suffix virtual files") << true;
    }
    void encryptQuestion()
    {
        QFETCH(bool, virtualFiles);
        if (virtualFiles && bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not available");
        _server->plantIdentity(testMnemonic());
        QCOMPARE(_server->runSetup(), std::optional<bool>(false));
        auto *folder =
            addFolder(QStringLiteral("Sync"), QStringLiteral("/"), virtualFiles ? Vfs::WithSuffix : Vfs::Off);
        QVERIFY(folder);
        QCOMPARE(folder->virtualFilesEnabled(), virtualFiles);
        QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("Empty")));
        auto page = shownPage();
        FolderStatusModel::SubFolderInfo info;
        info._folder = folder;
        info._name = QStringLiteral("Empty");
        info._path = QStringLiteral("Empty/");
        info._fileId = "42";

        QString question;
        DialogDriver driver;
        driver.onDialog(
            [](QDialog *dialog) { return dialog->objectName() == QLatin1String("encryptFolderQuestion"); },
            [&](QDialog *dialog) {
                auto *box = static_cast<QMessageBox *>(dialog);
                question = box->text();
                for (auto *button : box->buttons()) {
                    if (button->text() == QLatin1String("Do not encrypt folder"))
                        button->click();
                }
            });
        page->slotMarkSubfolderEncrypted(&info);
        QTRY_COMPARE(driver.answered(), 1);
        QCOMPARE(question, QStringLiteral("End-to-end Encryption"));
        QVERIFY(!page->findChild<EncryptFolderJob *>());
    }

    // Once the set-up is done, folders kept out while it was not are released: every folder at
    // rest is scheduled with its black list shortened, but a running one is handled alone, after
    // its run, and later folders wait for another pass.
    // A folder whose encrypted sub-folder has a document the client refuses (its signature does
    // not match) ends its run failed, and its row on the account page says the sub-folder was
    // not synced and why.
    void refusedFolderShownFailed()
    {
        _server->plantIdentity(testMnemonic());
        QCOMPARE(_server->runSetup(), std::optional<bool>(false));
        auto &tree = _server->server().tree(QStringLiteral("alice"));
        tree.mkpath("Enc");
        const QByteArray fileId = QByteArray::number(tree.find("Enc")->fileId);
        auto *folder = addFolder();
        QVERIFY(folder);
        QVERIFY(FolderScenario::sync(folder));
        EncryptFolderJob job(_server->account(), &folder->journalDb(), QStringLiteral("Enc"),
            QStringLiteral("Enc"), QStringLiteral("/"), fileId);
        std::optional<int> status;
        connect(&job, &EncryptFolderJob::finished, this, [&status](int result) { status = result; });
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(status.has_value(), 20000);
        QCOMPARE(*status, int(EncryptFolderJob::Success));
        // Old enough to be taken as it is.
        const QString local = folder->path() + QStringLiteral("Enc/a.txt");
        QVERIFY(writeFile(local, "secret"));
        QVERIFY(FileSystem::setModTime(local, QDateTime::currentSecsSinceEpoch() - 60));
        // The folder may be queued again right after a run: its result is the one it reported.
        QSignalSpy finished(folder, &Folder::syncFinished);
        const auto lastResult = [&finished] { return finished.last().at(0).value<SyncResult>(); };
        QVERIFY(FolderScenario::sync(folder));
        QCOMPARE(lastResult().status(), SyncResult::Success);

        auto document = _server->api().metadata(fileId);
        QVERIFY(document);
        QByteArray der = QByteArray::fromBase64(document->signature);
        der[der.size() - 10] = char(der.at(der.size() - 10) ^ 0x01);
        document->signature = der.toBase64();
        _server->api().setMetadata(fileId, *document);
        QVERIFY(FolderScenario::sync(folder));
        QCOMPARE(lastResult().status(), SyncResult::Error);
        // No next run: the picture is of the refused folder, not of a run already on its way.
        auto *folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(false);
        const auto syncAgain = qScopeGuard([folderMan] { folderMan->setSyncEnabled(true); });
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isSyncRunning(), 60000);
        const QString reported = lastResult().errorStrings().join(QLatin1Char('\n'));
        QVERIFY2(reported.contains(QLatin1String("Enc: The encrypted folder was not synced"))
                && reported.contains(QLatin1String("could not be trusted")),
            qPrintable(reported));

        auto page = shownPage();
        const auto shown = [&] {
            return page->model()
                ->indexForPath(folder, QString())
                .data(FolderStatusDelegate::ErrorTextsRole)
                .toStringList()
                .join(QLatin1Char('\n'));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(shown().contains(QLatin1String("The encrypted folder was not synced")),
            qPrintable(shown()), 20000);
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        QVERIFY(!Screenshot::save(page.get(), QStringLiteral("accountencryption-refused-folder")).isNull());
        // Nothing of the sub-folder was taken away.
        QCOMPARE(readFile(local), QByteArray("secret"));
    }

    void releaseEncryptedFolders_data()
    {
        QTest::addColumn<bool>("firstRunning");
        QTest::newRow("none running") << false;
        QTest::newRow("first one running") << true;
    }
    void releaseEncryptedFolders()
    {
        QFETCH(bool, firstRunning);
        auto &tree = _server->server().tree(QStringLiteral("alice"));
        const QStringList blackList{QStringLiteral("Enc/"), QStringLiteral("Keep/")};
        const QStringList released{QStringLiteral("Keep/")};
        QList<Folder *> folders;
        FolderMan::instance()->setSyncEnabled(false);
        for (const auto *name : {"A", "B"}) {
            tree.mkpath(QByteArray(name) + "/Enc");
            auto *folder = addFolder(QString::fromLatin1(name), QLatin1Char('/') + QString::fromLatin1(name));
            QVERIFY(folder);
            folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
            folder->journalDb().setSelectiveSyncList(
                SyncJournalDb::SelectiveSyncE2eeBlackList, {QStringLiteral("Enc/")});
            folders << folder;
        }
        // Runs start only when the test starts them.
        auto *folderMan = FolderMan::instance();
        if (firstRunning) {
            _server->server().faults().add(Fault::onPath("A/?$").method("PROPFIND").delay(5000));
            folders.first()->startSync();
            QTRY_VERIFY(folders.first()->isSyncRunning());
        }
        _server->plantIdentity(testMnemonic());
        QCOMPARE(_server->runSetup(), std::optional<bool>(false));
        auto page = shownPage();
        emit _server->identity().initializationFinished(false);

        bool ok = false;
        const auto listOf = [&](Folder *folder, SyncJournalDb::SelectiveSyncListType type) {
            return folder->journalDb().getSelectiveSyncList(type, &ok);
        };
        if (!firstRunning) {
            for (auto *folder : std::as_const(folders)) {
                QCOMPARE(listOf(folder, SyncJournalDb::SelectiveSyncBlackList), released);
                QVERIFY(listOf(folder, SyncJournalDb::SelectiveSyncE2eeBlackList).isEmpty());
                QVERIFY(folderMan->scheduleQueue().contains(folder));
            }
            folderMan->setSyncEnabled(true);
            return;
        }
        // The run ends first, then its folder's list changes; the second folder is left as it was.
        QTRY_VERIFY_WITH_TIMEOUT(!folders.first()->isSyncRunning(), 60000);
        QTRY_COMPARE(listOf(folders.first(), SyncJournalDb::SelectiveSyncBlackList), released);
        QCOMPARE(listOf(folders.last(), SyncJournalDb::SelectiveSyncBlackList), blackList);
        QCOMPARE(listOf(folders.last(), SyncJournalDb::SelectiveSyncE2eeBlackList),
            QStringList{QStringLiteral("Enc/")});
        _server->server().faults().clear();
        folderMan->setSyncEnabled(true);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestAccountEncryption)
#include "testaccountencryption.moc"
