// The account page's end-to-end encryption as a person sees it, for an account on the test
// server's encryption app with a software identity: the message and its buttons before and after
// the set-up, the mnemonic shown once, forgetting the set-up, and the refusals to encrypt a
// sub-folder.
#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "dialogdriver.h"
#include "encryptionaccount.h"
#include "encryptionserveraccount.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "screenshot.h"
#include "windowtest.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace HVC;
using namespace TestSupport;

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

} // namespace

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
        if (!QTest::qWaitForWindowExposed(page.get()))
            qWarning() << "account page not exposed";
        return page;
    }

    Folder *addFolder()
    {
        FolderDefinition definition;
        definition.alias = QStringLiteral("Sync");
        definition.localPath = FolderDefinition::prepareLocalPath(_local->path());
        definition.targetPath = QStringLiteral("/");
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
    // forget it and to show the mnemonic.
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
};

TOLVARY_WINDOW_TEST_MAIN(TestAccountEncryption)
#include "testaccountencryption.moc"
