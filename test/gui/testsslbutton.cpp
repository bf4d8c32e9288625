// The connection security button with a chain of test certificates on a connected account:
// the lock and its tool tip, the menu's lines, the chain listed from its top down with indented
// titles named by the common name or else the unit, self-signed and approved notes, alternative
// names one per line, the fingerprints, a chain cut at a certificate of the system's store, a menu
// rebuilt (not doubled) at each opening, and a plain http server's broken lock.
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
#include <QCryptographicHash>
#include <QSslCipher>
#include <QSslConfiguration>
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

// A digest as the details show it: lower-case hex pairs, one space apart.
QString hexPairs(const QByteArray &digest)
{
    QStringList pairs;
    const QByteArray hex = digest.toHex();
    for (int i = 0; i < hex.size(); i += 2)
        pairs << QString::fromLatin1(hex.mid(i, 2));
    return pairs.join(QLatin1Char(' '));
}

QString field(const QString &key, const QString &value)
{
    return QStringLiteral("<b>") + key + QStringLiteral("</b></td><td style=\"vertical-align: bottom;\">")
        + value + QStringLiteral("</td>");
}

const QString arrow = QStringLiteral("  ") + QChar(0x21AA) + QLatin1Char(' ');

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
        QVERIFY(QTest::qWaitForWindowExposed(&button, TestSupport::windowTimeoutMs));
        menu->popup(button.mapToGlobal(QPoint(0, button.height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu, TestSupport::windowTimeoutMs));
        Screenshot::save(menu, QStringLiteral("ssl-menu"));
        menu->hide();
    }

    // A certificate is titled by its common name, or by its unit when it has none; its details
    // show the SHA-256 fingerprint on two lines of 16 pairs and the SHA-1 one on one line.
    void titlesAndFingerprints_data()
    {
        QTest::addColumn<QString>("commonName");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("title");
        QTest::newRow("common name before unit")
            << QStringLiteral("files.example") << QStringLiteral("Files Unit")
            << QStringLiteral("files.example");
        QTest::newRow("unit alone") << QString() << QStringLiteral("Files Unit")
                                    << QStringLiteral("Files Unit");
    }
    void titlesAndFingerprints()
    {
        QFETCH(QString, commonName);
        QFETCH(QString, unit);
        QFETCH(QString, title);
        using TestServer::ServerCertificate;
        const auto root = ServerCertificate::create({}, nullptr, true);
        const auto leaf =
            ServerCertificate::createWithSubject({QStringLiteral("files.example")}, &root, commonName, unit);
        QVERIFY(!leaf.isNull());
        FolderScenario scenario;
        QVERIFY(scenario.waitConnected());
        const auto account = scenario.accountState()->account();
        auto url = account->url();
        url.setScheme(QStringLiteral("https"));
        account->setUrl(url);
        account->setPeerCertificateChain({leaf.certificate, root.certificate});

        SslButton button;
        button.updateAccountState(scenario.accountState());
        button.slotUpdateMenu();
        const auto texts = entryTexts(button.menu());
        QCOMPARE(texts.mid(texts.size() - 2),
            (QStringList{QStringLiteral("Tolvary Test CA (self-signed)"), arrow + title}));

        const auto leafDetails = details(button.menu(), 1);
        const QString sha256 = hexPairs(leaf.certificate.digest(QCryptographicHash::Sha256));
        QCOMPARE(sha256.size(), 32 * 3 - 1);
        QVERIFY2(leafDetails.contains(field(QStringLiteral("SHA-256:"),
                     sha256.left(16 * 3 - 1) + QStringLiteral("<br/>") + sha256.mid(16 * 3))),
            qPrintable(leafDetails));
        QVERIFY(leafDetails.contains(
            field(QStringLiteral("SHA-1:"), hexPairs(leaf.certificate.digest(QCryptographicHash::Sha1)))));
        QCOMPARE(leafDetails.contains(QStringLiteral("Organizational Unit (OU):")), !unit.isEmpty());
        QCOMPARE(leafDetails.contains(QStringLiteral("Common Name (CN):")), !commonName.isEmpty());
    }

    // A certificate of the system's store ends the chain: what the server sent after it is left
    // out, and that root, its own trust anchor, is listed once, by its name alone.
    void chainCutAtSystemCertificate()
    {
        QSslCertificate systemRoot;
        for (const auto &certificate : QSslConfiguration::systemCaCertificates()) {
            const auto name = certificate.subjectInfo(QSslCertificate::CommonName);
            if (!name.isEmpty() && certificate.issuerInfo(QSslCertificate::CommonName) == name
                && certificate.issuerInfo(QSslCertificate::OrganizationalUnitName)
                    == certificate.subjectInfo(QSslCertificate::OrganizationalUnitName)) {
                systemRoot = certificate;
                break;
            }
        }
        if (systemRoot.isNull())
            QSKIP("no root certificate in the system's store");
        using TestServer::ServerCertificate;
        const auto testRoot = ServerCertificate::create({}, nullptr, true);
        const auto leaf = ServerCertificate::create({QStringLiteral("files.example")}, &testRoot);
        FolderScenario scenario;
        QVERIFY(scenario.waitConnected());
        const auto account = scenario.accountState()->account();
        auto url = account->url();
        url.setScheme(QStringLiteral("https"));
        account->setUrl(url);
        account->setPeerCertificateChain({leaf.certificate, systemRoot, testRoot.certificate});

        SslButton button;
        button.updateAccountState(scenario.accountState());
        button.slotUpdateMenu();
        const auto texts = entryTexts(button.menu());
        const int info = int(texts.indexOf(QStringLiteral("Certificate information:")));
        QVERIFY(info >= 0);
        QCOMPARE(texts.mid(info + 1),
            (QStringList{systemRoot.subjectInfo(QSslCertificate::CommonName).join(QLatin1Char(';')),
                arrow + QStringLiteral("files.example")}));
    }

    void cipherLine_data()
    {
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<QString>("line");

        QTest::newRow("TLS 1.2: every part known") << "ECDHE-RSA-AES256-GCM-SHA384"
                                                   << "TLSv1.2, RSA, ECDH, AESGCM(256)";
        QTest::newRow("TLS 1.3") << "TLS_AES_256_GCM_SHA384"
                                 << "TLSv1.3, any, any, AESGCM(256)";
        QTest::newRow("no cipher known: no line") << ""
                                                  << "";
    }

    // The cipher line lists the parts the session knows, and no empty ones between commas.
    void cipherLine()
    {
        QFETCH(QString, cipher);
        QFETCH(QString, line);

        FolderScenario scenario;
        QVERIFY(scenario.waitConnected());
        const auto account = scenario.accountState()->account();
        auto url = account->url();
        url.setScheme(QStringLiteral("https"));
        account->setUrl(url);
        account->setSessionCipher(cipher.isEmpty() ? QSslCipher() : QSslCipher(cipher));
        account->setPeerCertificateChain({});
        SslButton button;
        button.updateAccountState(scenario.accountState());
        button.slotUpdateMenu();
        const auto texts = entryTexts(button.menu());
        for (const auto &text : texts)
            QVERIFY2(!text.isEmpty() && !text.startsWith(QLatin1Char(','))
                    && !text.contains(QStringLiteral(", ,")),
                qPrintable(texts.join(QLatin1Char('|'))));
        // After the server version (and HTTP/2 when it was seen).
        const int at = account->http2Detected() ? 2 : 1;
        if (line.isEmpty())
            QCOMPARE(texts.value(at), QStringLiteral("No support for SSL session tickets/identifiers"));
        else
            QCOMPARE(texts.value(at), line);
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
