// The untrusted-certificate dialog against a self-signed TLS test server: the report (fingerprints,
// names, errors without a certificate), OK only with the box ticked, trusting that is saved and
// asks nothing the next time, refusing, and the strict-transport-security refusal.
#include "accessmanager.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "dialogdriver.h"
#include "folderregistryfixture.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "screenshot.h"
#include "serveraccount.h"
#include "ssldialogerrorhandler.h"
#include "sslerrordialog.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QHstsPolicy>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

#include <memory>

using namespace HVC;
using namespace TestSupport;

namespace {

QString colonHex(const QByteArray &digest)
{
    const auto hex = QString::fromLatin1(digest.toHex());
    QStringList pairs;
    for (int i = 0; i < hex.size(); i += 2)
        pairs << hex.mid(i, 2);
    return pairs.join(QLatin1Char(':'));
}

QSslCertificate certificateIssuedIn2015()
{
    QFile file(QStringLiteral(TOLVARY_TEST_DATA_DIR "/certificates/issued-2015.pem"));
    if (!file.open(QIODevice::ReadOnly))
        return QSslCertificate();
    return QSslCertificate(file.readAll(), QSsl::Pem);
}

// On the indicator: a check box wider than its text takes clicks only on the indicator and text.
void clickBox(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

bool isSslDialog(QDialog *dialog)
{
    return qobject_cast<SslErrorDialog *>(dialog) != nullptr;
}

} // namespace

class TestSslErrorDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    // An account on a TLS server whose certificate nothing trusts, with the program's error
    // handler, saved by the registry when it asks to be (not registered, so that no connection
    // check of its own asks questions too).
    std::unique_ptr<ServerAccount> untrustedAccount()
    {
        ServerAccountOptions options;
        options.tls = true;
        options.trustCertificate = false;
        auto fixture = std::make_unique<ServerAccount>(options);
        fixture->account()->setSslErrorHandler(new SslDialogErrorHandler);
        fixture->account()->setId(QStringLiteral("7"));
        connect(fixture->account().data(), &Account::wantsAccountSaved, AccountManager::instance(),
            &AccountManager::saveAccount);
        return fixture;
    }

    // GETs status.php; true when the reply came back without error.
    static bool fetchStatus(const ServerAccount &fixture)
    {
        auto *job = fixture.account()->sendRequest(
            QByteArrayLiteral("GET"), fixture.url(QStringLiteral("/status.php")));
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        if (!finished.wait(20000))
            return false;
        return finished.at(0).at(0).value<QNetworkReply *>()->error() == QNetworkReply::NoError;
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanup() { AccountManager::instance()->shutdown(); }

    // The user ticks the box and confirms: the request goes through, the certificate is saved
    // with the account, and the next connection asks nothing.
    void trustOnce()
    {
        auto fixture = untrustedAccount();
        QVERIFY(fixture->isValid());
        const auto serverCertificate = fixture->certificate().certificate;

        QString report;
        bool okBeforeTick = true;
        bool okAfterUntick = true;
        bool okAfterTick = false;
        DialogDriver driver;
        driver.onDialog(isSslDialog, [&](QDialog *dialog) {
            auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"));
            auto *ok = dialog->findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"))
                           ->button(QDialogButtonBox::Ok);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Untrusted Certificate"));
            okBeforeTick = ok->isEnabled();
            clickBox(box);
            clickBox(box);
            okAfterUntick = ok->isEnabled();
            clickBox(box);
            okAfterTick = ok->isEnabled();
            report = static_cast<SslErrorDialog *>(dialog)->report();
            Screenshot::save(dialog, QStringLiteral("untrusted-certificate"));
            QTest::mouseClick(ok, Qt::LeftButton);
        });

        QVERIFY(fetchStatus(*fixture));
        QCOMPARE(driver.answered(), 1);
        QVERIFY(!okBeforeTick);
        QVERIFY(!okAfterUntick);
        QVERIFY(okAfterTick);

        QVERIFY(report.contains(QStringLiteral("<h3>Cannot connect securely to <i>127.0.0.1</i>:</h3>")));
        QVERIFY(report.contains(QStringLiteral("Fingerprint (SHA-256): <tt>%1</tt>")
                                    .arg(colonHex(serverCertificate.digest(QCryptographicHash::Sha256)))));
        QVERIFY(report.contains(QStringLiteral("Fingerprint (SHA-512): <tt>%1</tt>")
                                    .arg(colonHex(serverCertificate.digest(QCryptographicHash::Sha512)))));
        QVERIFY(!report.contains(QStringLiteral("SHA1")));
        QVERIFY(!report.contains(QStringLiteral("<hr/>")));
        QVERIFY(report.contains(QStringLiteral("Unit: &lt;not specified&gt;")));

        QCOMPARE(fixture->account()->approvedCerts(), QList<QSslCertificate>{serverCertificate});
        auto settings = _registry->config().userSettings();
        const auto stored =
            settings->value(
                        QStringLiteral("Accounts/%1/General/CaCertificates").arg(fixture->account()->id()))
                .toByteArray();
        QCOMPARE(QSslCertificate::fromData(stored), QList<QSslCertificate>{serverCertificate});

        // A new connection: no question.
        fixture->account()->clearQNAMCache();
        fixture->server().closeConnections();
        QVERIFY(fetchStatus(*fixture));
        QCOMPARE(driver.answered(), 1);
    }

    // Cancel refuses: the request fails and the certificate is not approved.
    void refuse()
    {
        auto fixture = untrustedAccount();
        DialogDriver driver;
        driver.onDialog(isSslDialog, [](QDialog *dialog) { dialog->reject(); });
        QVERIFY(!fetchStatus(*fixture));
        QCOMPARE(driver.answered(), 1);
        QVERIFY(fixture->account()->approvedCerts().isEmpty());
        QVERIFY(fixture->account()->rejectedCertificates().contains(fixture->certificate().certificate));
    }

    // A host under a live strict-transport-security policy is refused without a question; an
    // expired policy does not stop the question.
    void strictTransportSecurity()
    {
        auto fixture = untrustedAccount();
        // Policies are kept for host names only, never for addresses.
        auto url = fixture->account()->url();
        url.setHost(QStringLiteral("localhost"));
        fixture->account()->setUrl(url);
        auto *manager = fixture->account()->networkAccessManager();
        manager->setStrictTransportSecurityEnabled(true);
        // The store is the session's, shared by the tests that run beside this one: a policy
        // written there sends their plain requests to "localhost" over TLS.
        manager->enableStrictTransportSecurityStore(false);
        manager->addStrictTransportSecurityHosts(
            {QHstsPolicy(QDateTime::currentDateTimeUtc().addDays(1), {}, QStringLiteral("localhost"))});
        AccessManager other;
        QVERIFY(other.isStrictTransportSecurityStoreEnabled());
        QVERIFY(other.strictTransportSecurityHosts().isEmpty());

        SslDialogErrorHandler handler;
        QList<QSslCertificate> certs;
        const QList<QSslError> errors{
            QSslError(QSslError::SelfSignedCertificate, fixture->certificate().certificate)};
        DialogDriver driver;
        driver.onDialog(isSslDialog, [](QDialog *dialog) { dialog->reject(); });
        LogCapture log;
        QVERIFY(!handler.handleErrors(errors, {}, &certs, fixture->account()));
        QCOMPARE(driver.answered(), 0);
        QVERIFY(
            log.contains(QStringLiteral("SSL certificate error, but HSTS is active. Rejecting connection.")));

        manager->addStrictTransportSecurityHosts(
            {QHstsPolicy(QDateTime::currentDateTimeUtc().addDays(-1), {}, QStringLiteral("localhost"))});
        QVERIFY(!handler.handleErrors(errors, {}, &certs, fixture->account()));
        QCOMPARE(driver.answered(), 1);
    }

    // The report for a certificate issued in 2015, and for errors without a certificate.
    void report()
    {
        auto fixture = untrustedAccount();
        const auto old = certificateIssuedIn2015();
        QVERIFY(!old.isNull());
        const auto current = fixture->certificate().certificate;

        SslErrorDialog dialog(fixture->account());
        const QList<QSslError> errors{QSslError(QSslError::CertificateExpired, old),
            QSslError(QSslError::HostNameMismatch),
            QSslError(QSslError::UnableToGetLocalIssuerCertificate, old),
            QSslError(QSslError::SelfSignedCertificate, current)};
        QVERIFY(!dialog.checkFailingCertsKnown(errors));
        QCOMPARE(dialog.unknownCerts(), (QList<QSslCertificate>{old, current}));
        const auto report = dialog.report();

        // SHA-1 first, only for the old certificate.
        const auto sha1 = report.indexOf(QStringLiteral("Fingerprint (SHA1): <tt>%1</tt>")
                                             .arg(colonHex(old.digest(QCryptographicHash::Sha1))));
        const auto sha256 = report.indexOf(QStringLiteral("Fingerprint (SHA-256): <tt>%1</tt>")
                                               .arg(colonHex(old.digest(QCryptographicHash::Sha256))));
        QVERIFY(sha1 > 0 && sha256 > sha1);
        QCOMPARE(report.count(QStringLiteral("Fingerprint (SHA1)")), 1);
        // Both errors of the old certificate in its box, in order; one rule after each block.
        QVERIFY(report.contains(QStringLiteral("<div id=\"ca_error\"><p>%1</p><p>%2</p></div>")
                                    .arg(errors.at(0).errorString(), errors.at(2).errorString())));
        QCOMPARE(report.count(QStringLiteral("<hr/>")), 2);
        // Names escaped; an empty field is "not specified", of the issuer as of the subject.
        QVERIFY(report.contains(QStringLiteral("Organization: Old &amp; &lt;Co&gt;")));
        QVERIFY(report.contains(QStringLiteral("with Certificate old.example")));
        QVERIFY(report.contains(
            QStringLiteral("Issuer: Old Test CA</h3><div id=\"issuer\"><p>Organization: Tolvary "
                           "Tests<br/>Unit: &lt;not specified&gt;<br/>Country: &lt;not specified&gt;</p>")));
        QVERIFY(
            report.contains(QStringLiteral("<h4>Additional errors:</h4><div id=\"ca_error\"><p>%1</p></div>")
                                .arg(errors.at(1).errorString())));
        QVERIFY(dialog.styleSheet().startsWith(QStringLiteral("#cert {margin-left: 5px;}")));
        QVERIFY(dialog.findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))
                    ->toPlainText()
                    .contains(QStringLiteral("Additional errors:")));

        // Errors without a certificate can be let through, but are never remembered.
        SslDialogErrorHandler handler;
        DialogDriver driver;
        driver.onDialog(isSslDialog, [](QDialog *d) {
            clickBox(d->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect")));
            QTest::mouseClick(
                d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        QList<QSslCertificate> certs{old};
        QVERIFY(
            handler.handleErrors({QSslError(QSslError::HostNameMismatch)}, {}, &certs, fixture->account()));
        QVERIFY(certs.isEmpty());
        QVERIFY(
            handler.handleErrors({QSslError(QSslError::HostNameMismatch)}, {}, &certs, fixture->account()));
        QCOMPARE(driver.answered(), 2);
    }

    // Errors that concern only approved certificates need no decision.
    void approvedPassSilently()
    {
        auto fixture = untrustedAccount();
        const auto current = fixture->certificate().certificate;
        fixture->account()->setApprovedCerts({current});
        SslDialogErrorHandler handler;
        QList<QSslCertificate> certs{current};
        QVERIFY(handler.handleErrors(
            {QSslError(QSslError::SelfSignedCertificate, current)}, {}, &certs, fixture->account()));
        QVERIFY(certs.isEmpty());

        LogCapture log;
        QVERIFY(!handler.handleErrors({}, {}, nullptr, fixture->account()));
        QVERIFY(log.contains(QStringLiteral("Certs parameter required but is NULL!")));
        QVERIFY(!handler.handleErrors({}, {}, &certs, {}));
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestSslErrorDialog)
#include "testsslerrordialog.moc"
