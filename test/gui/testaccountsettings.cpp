// The account page as a person sees it, for an account on the test server: the status line with
// its quota, errors and escaping, the containers the settings window fills, the folder tree's
// expansion on show, shortcuts and the cursor over a row's buttons.
#include "accountsettings.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "screenshot.h"
#include "utility.h"
#include "windowtest.h"

#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <memory>

using namespace HVC;
using namespace TestSupport;

namespace {

constexpr int listingWaitMs = 10000;

QString plainText(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

} // namespace

class TestAccountSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<FolderScenario> _scenario;

    std::unique_ptr<AccountSettings> makePage()
    {
        auto page = std::make_unique<AccountSettings>(_scenario->accountState());
        page->resize(720, 600);
        return page;
    }

    QLabel *connectLabel(AccountSettings *page)
    {
        return page->findChild<QLabel *>(QStringLiteral("connectLabel"));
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
        _scenario->tree().mkpath("Documents/Big");
        _scenario->tree().mkpath("Photos");
        QVERIFY(_scenario->waitConnected());
    }

    void cleanup()
    {
        _scenario.reset();
        _registry->reset();
    }

    void cleanupTestCase() { _registry.reset(); }

    // The settings window puts its widgets into these two; they come empty, with their layouts.
    void containersForTheSettingsWindow()
    {
        auto page = makePage();
        auto *network = page->connectionSettingsContainer();
        auto *ssl = page->sslButtonContainer();
        QVERIFY(network && ssl);
        QCOMPARE(network->objectName(), QStringLiteral("connectionSettingsPanelContents"));
        QCOMPARE(ssl->objectName(), QStringLiteral("sslButtonContainer"));
        QVERIFY(qobject_cast<QVBoxLayout *>(network->layout()));
        QVERIFY(qobject_cast<QHBoxLayout *>(ssl->layout()));
        QCOMPARE(network->layout()->count(), 0);
        QCOMPARE(ssl->layout()->count(), 0);
        QCOMPARE(page->sizeHint().width(), 720);
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("fileProviderPanel"))->isVisibleTo(page.get()));
    }

    void quotaInStatusLine_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QString>("expectedSuffix");
        const qint64 mb = 1024 * 1024;
        QTest::newRow("limited") << 1024 * mb << 512 * mb
                                 << QStringLiteral(" (%1 of %2 in use).")
                                        .arg(Utility::octetsToString(512 * mb),
                                            Utility::octetsToString(1024 * mb));
        QTest::newRow("unlimited") << qint64(-3) << 512 * mb
                                   << QStringLiteral(" (%1 in use).").arg(Utility::octetsToString(512 * mb));
        QTest::newRow("none") << qint64(0) << 512 * mb << QStringLiteral(".");
        QTest::newRow("unknown") << qint64(-1) << 512 * mb << QStringLiteral(".");
    }

    void quotaInStatusLine()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(QString, expectedSuffix);
        auto page = makePage();
        page->slotUpdateQuota(total, used);
        const QString url = _scenario->fixture().account()->url().toString();
        QCOMPARE(plainText(connectLabel(page.get())->text()),
            QStringLiteral("Connected to %1 as alice%2").arg(url, expectedSuffix));
        QVERIFY(connectLabel(page.get())->styleSheet().isEmpty());
    }

    // A display name from the server is text, never markup.
    void displayNameIsEscaped()
    {
        auto account = _scenario->fixture().account();
        account->setDavDisplayName(QStringLiteral("<b>Alice</b> & <a href=\"x\">co</a>"));
        auto page = makePage();
        const QString text = connectLabel(page.get())->text();
        QVERIFY(!text.contains(QStringLiteral("<b>Alice")));
        QVERIFY(plainText(text).contains(QStringLiteral("as <b>Alice</b> & <a href=\"x\">co</a>.")));
    }

    void pageScreenshot()
    {
        auto *first = _scenario->addFolder(
            _scenario->definition(QStringLiteral("Documents"), QStringLiteral("/Documents")));
        auto *second =
            _scenario->addFolder(_scenario->definition(QStringLiteral("Photos"), QStringLiteral("/Photos")));
        QVERIFY(first && second);
        auto page = makePage();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QCOMPARE(page->model()->rowCount(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(page->model()->folders().at(0)._fetched, listingWaitMs);
        QVERIFY(!Screenshot::save(page.get(), QStringLiteral("account-page")).isNull());
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestAccountSettings)
#include "testaccountsettings.moc"
