// The add-folder wizard as a person uses it, against the test server: the toolkit's own folder
// chooser at home at once (cancelling it closes the wizard), the check's messages shown
// literally; the remote tree, a typed path looked up after the pause, new folders, the failure
// texts and the "already synced" notes; the selective page's experimental box.
#include "davnamespaces.h"
#include "dialogdriver.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "folderwizard.h"
#include "halvanewizard.h"
#include "labeltext.h"
#include "sandboxaccess.h"
#include "screenshot.h"
#include "selectivesyncwidget.h"
#include "theme.h"
#include "utility.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

#include <memory>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;

namespace {

constexpr int listingWaitMs = 10000;

QTreeWidgetItem *childNamed(QTreeWidgetItem *item, const QString &name)
{
    for (int i = 0; item && i < item->childCount(); ++i) {
        if (item->child(i)->text(0) == name)
            return item->child(i);
    }
    return nullptr;
}

QStringList childNames(QTreeWidgetItem *item)
{
    QStringList names;
    for (int i = 0; item && i < item->childCount(); ++i)
        names << item->child(i)->text(0);
    return names;
}

QString plainText(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

} // namespace

class TestFolderWizard : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<FolderScenario> _scenario;

    // Opens the wizard as the account page does and answers the chooser it opens at once.
    FolderWizard *openWizard(DialogDriver &driver, const QString &choose, QString *startDirectory = nullptr)
    {
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QFileDialog *>(dialog) != nullptr; },
            [choose, startDirectory](QDialog *dialog) {
                auto *chooser = static_cast<QFileDialog *>(dialog);
                if (startDirectory)
                    *startDirectory = chooser->directory().absolutePath();
                if (choose.isEmpty()) {
                    chooser->reject();
                    return;
                }
                // Nothing typed: the chooser answers with the folder it shows.
                chooser->setDirectory(choose);
                static_cast<QDialog *>(chooser)->accept();
            });
        auto *wizard = new FolderWizard(_scenario->fixture().account());
        wizard->setAttribute(Qt::WA_DeleteOnClose);
        wizard->open();
        return wizard;
    }

    FolderWizard *openAtRemotePage(const QString &local)
    {
        DialogDriver driver;
        auto *wizard = openWizard(driver, local);
        auto *edit = wizard->localPage()->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"));
        if (!QTest::qWaitFor([&] { return !edit->text().isEmpty(); }, listingWaitMs))
            return nullptr;
        wizard->next();
        return wizard;
    }

    static QTreeWidget *remoteTree(FolderWizard *wizard)
    {
        return wizard->remotePage()->findChild<QTreeWidget *>(QStringLiteral("folderTreeWidget"));
    }

    template <typename T>
    static T *remoteChild(FolderWizard *wizard, const char *name)
    {
        return wizard->remotePage()->findChild<T *>(QLatin1String(name));
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void init()
    {
        _scenario = std::make_unique<FolderScenario>();
        QVERIFY(_scenario->isValid());
        auto &tree = _scenario->tree();
        tree.mkpath("Documents/Reports");
        tree.mkpath("Photos/2020");
        tree.mkpath("Docs/Sub");
        tree.mkpath("Do");
        tree.mkpath("Secret/inner");
        tree.mkpath("Secret2");
        tree.setTextProperty(tree.find("Secret"), bvNamespaceC, "is-encrypted", "1");
    }

    void cleanup()
    {
        for (auto *wizard : QApplication::topLevelWidgets()) {
            if (qobject_cast<FolderWizard *>(wizard))
                wizard->close();
        }
        _scenario.reset();
        _registry->reset();
    }

    void cleanupTestCase() { _registry.reset(); }

    // The chooser opens by itself at the user's home; cancelling it closes the wizard.
    void chooserAtHomeCancelled()
    {
        DialogDriver driver;
        QString start;
        QPointer<FolderWizard> wizard = openWizard(driver, QString(), &start);
        QSignalSpy rejected(wizard.data(), &QDialog::rejected);
        QTRY_COMPARE(rejected.count(), 1);
        QCOMPARE(start, QDir(Utility::getRealHomeDirectory()).absolutePath());
        // It closes for good, as a cancelled wizard does.
        QTRY_VERIFY(wizard.isNull());
    }

    // Once a folder was chosen, cancelling the chooser again keeps it and the wizard.
    void chooseThenCancel()
    {
        const QString local = _scenario->localRoot() + QStringLiteral("new");
        QVERIFY(QDir().mkpath(local));
        auto driver = std::make_unique<DialogDriver>();
        auto *wizard = openWizard(*driver, local);
        QSignalSpy rejected(wizard, &QDialog::rejected);
        auto *edit = wizard->localPage()->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"));
        QTRY_COMPARE(edit->text(), QDir::toNativeSeparators(local));
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        driver.reset();

        DialogDriver cancelling;
        cancelling.onDialog([](QDialog *dialog) { return qobject_cast<QFileDialog *>(dialog) != nullptr; },
            [](QDialog *dialog) { dialog->reject(); });
        QTest::mouseClick(
            wizard->localPage()->findChild<QPushButton *>(QStringLiteral("localFolderChooseBtn")),
            Qt::LeftButton);
        QTRY_COMPARE(cancelling.answered(), 1);
        QCOMPARE(edit->text(), QDir::toNativeSeparators(local));
        QCOMPARE(rejected.count(), 0);
        QVERIFY(wizard->isVisible());
    }

    // A folder that is synced already: the check's message, escaped, and Next stays off.
    void alreadySyncedShownLiterally()
    {
        auto definition = _scenario->definition(QStringLiteral("a<b>&c"));
        QVERIFY(_scenario->addFolder(definition));
        const QString local = _scenario->localRoot() + QStringLiteral("a<b>&c");
        DialogDriver driver;
        auto *wizard = openWizard(driver, local);
        auto *edit = wizard->localPage()->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"));
        QTRY_COMPARE(edit->text(), QDir::toNativeSeparators(local));
        auto *warn = wizard->localPage()->findChild<QLabel *>(QStringLiteral("warnLabel"));
        QTRY_VERIFY(warn->isVisible());
        QVERIFY2(plainText(warn->text()).contains(QDir::toNativeSeparators(local)), qPrintable(warn->text()));
        QVERIFY(plainText(warn->text()).startsWith(QStringLiteral("Please choose a different location.")));
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
    }

    // The remote tree: one root item named after the application over the sorted top-level
    // folders; choosing it targets "/"; an encrypted folder is shown without its contents.
    void remoteTree()
    {
        auto *wizard = openAtRemotePage(_scenario->localRoot());
        QVERIFY(wizard);
        auto *tree = remoteTree(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(
            tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 6, listingWaitMs);
        auto *root = tree->topLevelItem(0);
        QCOMPARE(root->text(0), Theme::instance()->appNameGUI());
        QCOMPARE(root->toolTip(0), FolderWizardRemotePath::tr("Choose this to sync the entire account"));
        QCOMPARE(childNames(root),
            (QStringList{QStringLiteral("Do"), QStringLiteral("Docs"), QStringLiteral("Documents"),
                QStringLiteral("Photos"), QStringLiteral("Secret"), QStringLiteral("Secret2")}));
        tree->setCurrentItem(root);
        QCOMPARE(remoteChild<QLineEdit>(wizard, "folderEntry")->text(), QStringLiteral("/"));
        QVERIFY(wizard->remotePage()->isComplete());
        QCOMPARE(wizard->property("targetPath").toString(), QStringLiteral("/"));

        auto *secret = childNamed(root, QStringLiteral("Secret"));
        secret->setExpanded(true);
        QTest::qWait(300);
        QCOMPARE(secret->childCount(), 0);
        tree->setCurrentItem(secret);
        QVERIFY(!remoteChild<QPushButton>(wizard, "addFolderButton")->isEnabled());
        Screenshot::save(wizard, QStringLiteral("add-folder-remote"));
    }

    // A typed path in the tree is selected at once; one not in it yet is looked up 500 ms after
    // the last keystroke, then shown and selected; a path that does not exist says nothing.
    void typedPath()
    {
        auto *wizard = openAtRemotePage(_scenario->localRoot());
        QVERIFY(wizard);
        auto *tree = remoteTree(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(
            tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 0, listingWaitMs);
        auto *entry = remoteChild<QLineEdit>(wizard, "folderEntry");

        entry->clear();
        QTest::keyClicks(entry, QStringLiteral("Documents"));
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Documents"));

        auto &journal = _scenario->server().journal();
        journal.clear();
        entry->clear();
        QElapsedTimer typed;
        QTest::keyClicks(entry, QStringLiteral("Photos/2020"));
        typed.start();
        QVERIFY(!tree->currentItem());
        QVERIFY(!wizard->remotePage()->isComplete());
        QTRY_VERIFY_WITH_TIMEOUT(journal.count("PROPFIND", "/Photos/2020/?$") == 1, listingWaitMs);
        QVERIFY2(typed.elapsed() >= FolderWizardRemotePath::typedPathDelayMsC - 50,
            qPrintable(QString::number(typed.elapsed())));
        QTRY_VERIFY(tree->currentItem() && tree->currentItem()->text(0) == QStringLiteral("2020"));
        QCOMPARE(wizard->property("targetPath").toString(), QStringLiteral("/Photos/2020"));

        entry->clear();
        QTest::keyClicks(entry, QStringLiteral("Nowhere"));
        QTRY_VERIFY_WITH_TIMEOUT(journal.count("PROPFIND", "/Nowhere/?$") == 1, listingWaitMs);
        QTest::qWait(200);
        QVERIFY(!remoteChild<QFrame>(wizard, "warnFrame")->isVisible());
        QVERIFY(!wizard->remotePage()->isComplete());
    }

    // A refused listing shows the server's message as it was sent, never as a link.
    void listingErrorShownAsText()
    {
        const QString hostile = QStringLiteral("<a href=\"https://evil.example/\">Click here</a>");
        const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://halvane.org/ns/exception\">"
                                "<s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception><s:message>"
            + hostile.toHtmlEscaped().toUtf8() + "</s:message></d:error>";
        _scenario->server().faults().add(Fault::onPath("/Refused/?$")
                                             .method("PROPFIND")
                                             .reply(403, body, "application/xml; charset=utf-8"));
        auto *wizard = openAtRemotePage(_scenario->localRoot());
        QVERIFY(wizard);
        auto *tree = remoteTree(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(
            tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 0, listingWaitMs);
        auto *entry = remoteChild<QLineEdit>(wizard, "folderEntry");
        entry->clear();
        QTest::keyClicks(entry, QStringLiteral("Refused"));
        auto *warn = remoteChild<QLabel>(wizard, "warnLabel");
        QTRY_VERIFY_WITH_TIMEOUT(warn->isVisible(), listingWaitMs);
        QCOMPARE(plainText(warn->text()), QStringLiteral("Failed to list a folder. Error: ") + hostile);
        QVERIFY2(!showsLink(warn), qPrintable(warn->text()));
        Screenshot::save(wizard, QStringLiteral("add-folder-listing-error"));
    }

    // New folders below the root and below Documents; the failure texts of MKCOL.
    void createRemoteFolder_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("mkcolPath");
        QTest::addColumn<QString>("message");
        const auto app = Theme::instance()->appNameGUI();
        QTest::newRow("below root") << QString() << 0 << QStringLiteral("/remote.php/dav/files/alice/New")
                                    << QStringLiteral("Folder was successfully created on %1.").arg(app);
        QTest::newRow("below Documents")
            << QStringLiteral("Documents") << 0 << QStringLiteral("/remote.php/dav/files/alice/Documents/New")
            << QStringLiteral("Folder was successfully created on %1.").arg(app);
        QTest::newRow("credentials refused")
            << QString() << 401 << QStringLiteral("/remote.php/dav/files/alice/New")
            << QStringLiteral("Authentication failed accessing %1").arg(app);
        QTest::newRow("server error")
            << QString() << 500 << QStringLiteral("/remote.php/dav/files/alice/New")
            << QStringLiteral("Failed to create the folder on %1. Please check manually.").arg(app);
    }

    void createRemoteFolder()
    {
        QFETCH(QString, parent);
        QFETCH(int, status);
        QFETCH(QString, mkcolPath);
        QFETCH(QString, message);
        if (status)
            _scenario->server().faults().add(Fault::onPath("/New$").method("MKCOL").once().reply(status));
        auto *wizard = openAtRemotePage(_scenario->localRoot());
        QVERIFY(wizard);
        auto *tree = remoteTree(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(
            tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 0, listingWaitMs);
        auto *root = tree->topLevelItem(0);
        tree->setCurrentItem(parent.isEmpty() ? root : childNamed(root, parent));

        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QInputDialog *>(dialog) != nullptr; },
            [](QDialog *dialog) {
                auto *input = static_cast<QInputDialog *>(dialog);
                input->setTextValue(QStringLiteral("New"));
                input->accept();
            });
        auto &journal = _scenario->server().journal();
        journal.clear();
        QTest::mouseClick(remoteChild<QPushButton>(wizard, "addFolderButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(journal.count("MKCOL", "."), 1, listingWaitMs);
        QCOMPARE(journal.matching("MKCOL").first().path, mkcolPath);
        auto *warn = remoteChild<QLabel>(wizard, "warnLabel");
        QTRY_COMPARE(warn->text(), message);
        if (!status) {
            QTRY_VERIFY_WITH_TIMEOUT(
                tree->currentItem() && tree->currentItem()->text(0) == QStringLiteral("New"), listingWaitMs);
        }
    }

    // An empty name in the create dialog sends nothing.
    void emptyFolderName()
    {
        auto *wizard = openAtRemotePage(_scenario->localRoot());
        QVERIFY(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(remoteTree(wizard)->topLevelItem(0), listingWaitMs);
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QInputDialog *>(dialog) != nullptr; },
            [](QDialog *dialog) { static_cast<QInputDialog *>(dialog)->accept(); });
        _scenario->server().journal().clear();
        QTest::mouseClick(remoteChild<QPushButton>(wizard, "addFolderButton"), Qt::LeftButton);
        QTRY_COMPARE(driver.answered(), 1);
        QTest::qWait(200);
        QCOMPARE(_scenario->server().journal().count("MKCOL", "."), 0);
    }

    // Notes about folders of the same account: the folder itself or one inside the choice
    // warns, a choice inside it informs; whole names count, and Next stays enabled.
    void alreadySyncedRemote_data()
    {
        QTest::addColumn<QString>("choose");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("info");
        QTest::newRow("the synced folder")
            << QStringLiteral("Docs") << QStringLiteral("already being synced") << false;
        QTest::newRow("inside it") << QStringLiteral("Docs/Sub") << QString() << true;
        QTest::newRow("around it") << QStringLiteral("/") << QStringLiteral("already being synced") << false;
        QTest::newRow("a name beginning like it") << QStringLiteral("Do") << QString() << false;
    }

    void alreadySyncedRemote()
    {
        QFETCH(QString, choose);
        QFETCH(QString, warning);
        QFETCH(bool, info);
        QVERIFY(_scenario->addFolder(_scenario->definition(QStringLiteral("docs"), QStringLiteral("/Docs"))));
        QVERIFY(QDir().mkpath(_scenario->localRoot() + QStringLiteral("elsewhere")));
        auto *wizard = openAtRemotePage(_scenario->localRoot() + QStringLiteral("elsewhere"));
        QVERIFY(wizard);
        auto *tree = remoteTree(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(
            tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 0, listingWaitMs);
        auto *entry = remoteChild<QLineEdit>(wizard, "folderEntry");
        if (choose.contains(QLatin1Char('/')) && choose != QLatin1String("/")) {
            childNamed(tree->topLevelItem(0), choose.section(QLatin1Char('/'), 0, 0))->setExpanded(true);
            QTRY_VERIFY_WITH_TIMEOUT(
                childNamed(tree->topLevelItem(0), choose.section(QLatin1Char('/'), 0, 0))->childCount() > 0,
                listingWaitMs);
        }
        entry->clear();
        QTest::keyClicks(entry, choose);
        QVERIFY(tree->currentItem());
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        auto *warn = remoteChild<QLabel>(wizard, "warnLabel");
        auto *infoLabel = remoteChild<QLabel>(wizard, "infoLabel");
        auto *frame = remoteChild<QFrame>(wizard, "warnFrame");
        if (!warning.isEmpty()) {
            QVERIFY(frame->isVisible() && warn->isVisible());
            QVERIFY2(warn->text().contains(warning), qPrintable(warn->text()));
        } else if (info) {
            QVERIFY(frame->isVisible() && infoLabel->isVisible() && !warn->isVisible());
            QVERIFY(infoLabel->text().startsWith(QStringLiteral("You are already syncing the subfolder")));
        } else {
            QVERIFY(!frame->isVisible());
        }
    }

    // The note names the folders as they are written: "&" and quotes are no markup.
    void noteShowsNamesAsWritten()
    {
        const QString name = QStringLiteral("Tom & \"Ann\"");
        _scenario->tree().mkpath(name.toUtf8() + "/Sub");
        auto *synced =
            _scenario->addFolder(_scenario->definition(QStringLiteral("tom"), QLatin1Char('/') + name));
        QVERIFY(synced);
        QVERIFY(QDir().mkpath(_scenario->localRoot() + QStringLiteral("elsewhere")));
        auto *wizard = openAtRemotePage(_scenario->localRoot() + QStringLiteral("elsewhere"));
        QVERIFY(wizard);
        auto *tree = remoteTree(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(tree->topLevelItem(0), name), listingWaitMs);
        childNamed(tree->topLevelItem(0), name)->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(tree->topLevelItem(0), name)->childCount() > 0, listingWaitMs);
        auto *entry = remoteChild<QLineEdit>(wizard, "folderEntry");
        entry->clear();
        QTest::keyClicks(entry, name + QStringLiteral("/Sub"));
        QVERIFY(tree->currentItem());
        auto *infoLabel = remoteChild<QLabel>(wizard, "infoLabel");
        QTRY_VERIFY(infoLabel->isVisible());
        QCOMPARE(infoLabel->textFormat(), Qt::PlainText);
        QCOMPARE(infoLabel->text(),
            QStringLiteral("You are already syncing the subfolder /%1/Sub at %2.")
                .arg(name, synced->cleanPath()));
        Screenshot::save(wizard, QStringLiteral("add-folder-note-literal-names"));
    }

    // The experimental box: declining unchecks it and enables the tree again; accepting
    // requests virtual files; going back and forth resets it.
    void experimentalVirtualFiles()
    {
        if (bestAvailableVfsMode() == Vfs::Off)
            QSKIP("No virtual-files plug-in in this build");
        _registry->config().userSettings()->setValue(QStringLiteral("showExperimentalOptions"), true);
        const QString local = _scenario->localRoot() + QStringLiteral("vfs");
        QVERIFY(QDir().mkpath(local));
        auto *wizard = openAtRemotePage(local);
        _registry->config().userSettings()->remove(QStringLiteral("showExperimentalOptions"));
        QVERIFY(wizard);
        auto *tree = remoteTree(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(
            tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 0, listingWaitMs);
        tree->setCurrentItem(childNamed(tree->topLevelItem(0), QStringLiteral("Documents")));
        wizard->next();
        auto *box = wizard->selectiveSyncPage()->virtualFilesCheckBox();
        QVERIFY(box);
        QCOMPARE(box->text(),
            QStringLiteral("Use virtual files instead of downloading content immediately (experimental)"));
        QVERIFY(!box->isChecked());
        auto *selective = wizard->selectiveSyncPage()->selectiveSyncWidget();
        QTRY_VERIFY_WITH_TIMEOUT(selective->folderTree()->topLevelItem(0), listingWaitMs);
        QCOMPARE(selective->folderTree()->topLevelItem(0)->text(0), QStringLiteral("Documents"));

        {
            DialogDriver driver;
            driver.clickInMessageBoxes(HalvaneWizard::tr("Stay safe"));
            QTest::mouseClick(box, Qt::LeftButton);
            QTRY_COMPARE(driver.answered(), 1);
            QTRY_VERIFY(!box->isChecked());
            QVERIFY(selective->isEnabled());
        }
        {
            DialogDriver driver;
            driver.clickInMessageBoxes(HalvaneWizard::tr("Enable experimental placeholder mode"));
            QTest::mouseClick(box, Qt::LeftButton);
            QTRY_COMPARE(driver.answered(), 1);
            QVERIFY(box->isChecked());
            QVERIFY(!selective->isEnabled());
        }

        wizard->back();
        wizard->next();
        QVERIFY(!box->isChecked());
        {
            DialogDriver driver;
            driver.clickInMessageBoxes(HalvaneWizard::tr("Enable experimental placeholder mode"));
            QTest::mouseClick(box, Qt::LeftButton);
            QTRY_COMPARE(driver.answered(), 1);
        }
        QVERIFY(wizard->selectiveSyncPage()->validatePage());
        QCOMPARE(wizard->property("useVirtualFiles").toBool(), true);
        QVERIFY(!wizard->property("selectiveSyncBlackList").isValid());
    }

    // Without experimental options there is no box: the tree's black list is the result.
    void plainSelectiveSync()
    {
        const QString local = _scenario->localRoot() + QStringLiteral("plain");
        QVERIFY(QDir().mkpath(local));
        auto *wizard = openAtRemotePage(local);
        QVERIFY(wizard);
        auto *tree = remoteTree(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(
            tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 0, listingWaitMs);
        tree->setCurrentItem(tree->topLevelItem(0));
        wizard->next();
        QVERIFY(!wizard->selectiveSyncPage()->virtualFilesCheckBox());
        auto *selective = wizard->selectiveSyncPage()->selectiveSyncWidget();
        QTRY_VERIFY_WITH_TIMEOUT(selective->folderTree()->topLevelItem(0), listingWaitMs);
        QCOMPARE(selective->folderTree()->topLevelItem(0)->text(0), Theme::instance()->appName());
        childNamed(selective->folderTree()->topLevelItem(0), QStringLiteral("Photos"))
            ->setCheckState(0, Qt::Unchecked);
        QSignalSpy accepted(wizard, &QDialog::accepted);
        wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(wizard->property("useVirtualFiles").toBool(), false);
        QCOMPARE(wizard->property("selectiveSyncBlackList").toStringList(),
            QStringList{QStringLiteral("Photos/")});
        QCOMPARE(wizard->field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(local));
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestFolderWizard)
#include "testfolderwizard.moc"
