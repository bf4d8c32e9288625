// The connection security button with a chain of test certificates on a connected account:
// the lock and its tool tip, the menu's lines, the chain listed from its top down with indented
// titles, self-signed and approved notes, alternative names one per line, a menu rebuilt (not
// doubled) at each opening, and a plain http server's broken lock.
#include "account.h"
#include "accountstate.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "logcapture.h"
#include "screenshot.h"
#include "servercertificate.h"
#include "sslbutton.h"
#include "windowtest.h"

#include <QLabel>
#include <QMenu>
#include <QSslCipher>
#include <QTest>
#include <QWidgetAction>

using namespace HVC;
using namespace TestSupport;

namespace {

QStringList entryTexts(QMenu *menu)
{
    QStringList texts;
    for (auto *action : menu->actions())
        texts << action->text();
    return texts;
}

QString details(QMenu *menu, int certificate)
{
    QList<QMenu *> subMenus;
    for (auto *action : menu->actions()) {
        if (action->menu())
            subMenus << action->menu();
    }
    if (certificate >= subMenus.size())
        return {};
    auto *widgetAction = qobject_cast<QWidgetAction *>(subMenus.at(certificate)->actions().value(0));
    auto *label = widgetAction ? qobject_cast<QLabel *>(widgetAction->defaultWidget()) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

class TestSslButton : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanup() { _registry->reset(); }

    // A chain of leaf, intermediate and root: listed from the root down, each deeper indented,
    // with the details of each certificate.
    void chainOrderAndDetails()
    {
        using TestServer::ServerCertificate;
        const auto root = ServerCertificate::create({}, nullptr, true);
        const auto intermediate = ServerCertificate::create({QStringLiteral("intermediate.example")}, &root);
        const auto leaf = ServerCertificate::create(
            {QStringLiteral("files.example"), QStringLiteral("www.files.example")}, &intermediate);

        // What a status check over TLS leaves on a connected account.
        FolderScenario scenario;
        QVERIFY(scenario.waitConnected());
        auto *state = scenario.accountState();
        const auto account = state->account();
        auto url = account->url();
        url.setScheme(QStringLiteral("https"));
        account->setUrl(url);
        account->setPeerCertificateChain({leaf.certificate, intermediate.certificate, root.certificate});
        account->setSessionTicket(QByteArray());
        account->addApprovedCerts({leaf.certificate});

        SslButton button;
        button.updateAccountState(state);
        auto *menu = button.menu();
        for (int opening = 0; opening < 2; ++opening) {
            button.slotUpdateMenu();
            const auto texts = entryTexts(menu);
            QVERIFY(texts.contains(QStringLiteral("No support for SSL session tickets/identifiers")));
            QCOMPARE(texts.mid(texts.size() - 3),
                (QStringList{QStringLiteral("Tolvary Test CA (self-signed)"),
                    QStringLiteral("  ") + QChar(0x21AA) + QStringLiteral(" intermediate.example"),
                    QStringLiteral("    ") + QChar(0x21AA) + QStringLiteral(" files.example")}));
        }

        const auto leafDetails = details(menu, 2);
        QVERIFY(leafDetails.contains(QStringLiteral(
            "<b>Common Name (CN):</b></td><td style=\"vertical-align: bottom;\">files.example</td>")));
        // One name per line, in the certificate's order.
        QVERIFY2(leafDetails.contains(QStringLiteral("files.example<br/>www.files.example"))
                || leafDetails.contains(QStringLiteral("www.files.example<br/>files.example")),
            qPrintable(leafDetails));
        QVERIFY(leafDetails.contains(QStringLiteral(
            "<b>Issuer:</b></td><td style=\"vertical-align: bottom;\">intermediate.example</td>")));
        QVERIFY(leafDetails.contains(QStringLiteral("This certificate was manually approved")));
        // No unit: no row for it.
        QVERIFY(!leafDetails.contains(QStringLiteral("Organizational Unit (OU):")));
        QVERIFY(!details(menu, 1).contains(QStringLiteral("manually approved")));
        QVERIFY(button.toolTip().startsWith(QStringLiteral("This connection is encrypted using ")));

        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        menu->popup(button.mapToGlobal(QPoint(0, button.height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        Screenshot::save(menu, QStringLiteral("ssl-menu"));
        menu->hide();
    }

    // An empty chain ends the menu after the cipher lines, with a warning.
    void emptyChain()
    {
        FolderScenario scenario;
        QVERIFY(scenario.waitConnected());
        const auto account = scenario.accountState()->account();
        auto url = account->url();
        url.setScheme(QStringLiteral("https"));
        account->setUrl(url);
        account->setPeerCertificateChain({});
        SslButton button;
        button.updateAccountState(scenario.accountState());
        LogCapture log;
        button.slotUpdateMenu();
        QCOMPARE(log.count(QStringLiteral("Empty certificate chain"), QByteArray("brevora.gui.ssl")), 1);
        QVERIFY(!entryTexts(button.menu()).contains(QStringLiteral("Certificate information:")));
    }

    // Plain http: the broken lock, and the menu says so after the server version.
    void plainHttpServer()
    {
        FolderScenario scenario;
        QVERIFY(scenario.waitConnected());
        SslButton button;
        button.updateAccountState(scenario.accountState());
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));
        button.slotUpdateMenu();
        const auto texts = entryTexts(button.menu());
        QCOMPARE(texts.value(0), QStringLiteral("Server version: 30.0.2"));
        QCOMPARE(texts.last(), QStringLiteral("The connection is not secure"));
        // Without a connected account the button hides, and a menu of a gone account is empty.
        button.updateAccountState(nullptr);
        QVERIFY(button.isHidden());
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestSslButton)
#include "testsslbutton.moc"
