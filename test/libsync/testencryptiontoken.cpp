// The hardware-token identity against a SoftHSM2 token: certificate discovery and choice, the
// set-up with its PIN loop, self-check and publication, and the identity's use of the token key.
#include "account.h"
#include "clientsideencryption.h"
#include "clientsideencryptiontokenselector.h"
#include "encryptionserveraccount.h"
#include "logcapture.h"
#include "softhsmtoken.h"
#include "tokenaccount.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace HVC;
using TestSupport::SoftHsmToken;
using TestSupport::TokenCertificate;

using TestSupport::daysFromNow;
using TestSupport::TokenAccount;

// Runs the token-based encryption identity end to end against a software token, from the
// certificate search to encrypting and signing with the token key. The search tests use a bare
// account and its selector. The set-up tests go through TokenAccount, which holds the token, the
// server, the scripted PINs and the counts of prompts and refusals. PINs and account settings must
// be in place before runSetup, because the whole set-up happens inside that call. The identity
// tests start from the finished set-up that setUpTokenIdentity makes. The class has no fields, so
// no test relies on what another left behind.
class TestEncryptionToken : public QObject
{
    Q_OBJECT

private slots:
    // Both rows expect the same list of certificates; trust in the issuer only decides whether one
    // of them gets chosen.
    void discovery_choosesNewestValid_data()
    {
        QTest::addColumn<bool>("trustCa");
        QTest::newRow("trusted issuer") << true;
        QTest::newRow("untrusted issuer: nothing verifies") << false;
    }

    // Newest first; self-signed, without e-mail protection or with client authentication only
    // never listed; expired and not yet valid listed but not chosen; the findings applied on the
    // main thread before the future finishes.
    void discovery_choosesNewestValid()
    {
        QFETCH(bool, trustCa);
        SoftHsmToken token;
        QVERIFY(token.isValid());
        // Without this step even the certificates that are in date fail verification, and the
        // choice stays empty.
        if (trustCa)
            token.trustCa();
        // The start days differ on purpose, since they give the expected order: 10, -50, -100,
        // -300. The end days would not do, as older and newer both end on day 300.
        const auto older = token.issue(QStringLiteral("older"), daysFromNow(-300), daysFromNow(300));
        const auto newer = token.issue(QStringLiteral("newer"), daysFromNow(-100), daysFromNow(300));
        const auto expired = token.issue(QStringLiteral("expired"), daysFromNow(-50), daysFromNow(-1));
        const auto notYetValid = token.issue(QStringLiteral("notyet"), daysFromNow(10), daysFromNow(400));
        // This one and the next start on day -5, later than newer. If the usage filter let them
        // through, they would appear in the list and also win the choice, so either mistake shows
        // up below.
        const auto noUsage = token.issue(QStringLiteral("noeku"), daysFromNow(-5), daysFromNow(300),
            SoftHsmToken::Usage::NoExtendedKeyUsage);
        const auto clientAuth = token.issue(QStringLiteral("clientauth"), daysFromNow(-5), daysFromNow(300),
            SoftHsmToken::Usage::ClientAuthOnly);
        const auto self = token.selfSigned(QStringLiteral("self"));
        // The results are dereferenced in the loop below, so a failed issue has to stop the test
        // here.
        QVERIFY(older && newer && expired && notYetValid && noUsage && clientAuth && self);
        QByteArray id = "10";
        for (const auto &certificate :
            {*older, *newer, *expired, *notYetValid, *noUsage, *clientAuth, *self}) {
            // The false leaves the private key off the token: listing and choosing must work from
            // the certificates alone.
            QVERIFY(token.import(certificate, id, false));
            // The ids run from 10 to 16, one for each of the seven certificates, so no two objects
            // share an id.
            id = QByteArray::number(id.toInt() + 1);
        }

        const AccountPtr account = Account::create();
        account->setEncryptionHardwareTokenDriverPath(SoftHsmToken::modulePath());
        auto *selector = account->e2e()->usbTokenInformation();
        QSignalSpy fingerprintChanged(selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QSignalSpy setupChanged(selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        bool emittedOnMainThread = true;
        connect(selector, &ClientSideEncryptionTokenSelector::isSetupChanged, this,
            [&] { emittedOnMainThread = QThread::currentThread() == qApp->thread(); });

        QFutureWatcher<void> watcher;
        bool setUpWhenFinished = false;
        // Connected before setFuture, so that a search that ends quickly cannot finish unnoticed.
        // The handler records the selector's state at the moment the end is announced, not later
        // when the test gets round to looking.
        connect(
            &watcher, &QFutureWatcherBase::finished, this, [&] { setUpWhenFinished = selector->isSetup(); });
        watcher.setFuture(selector->searchForCertificates(account));
        // The macro keeps the event loop turning while it waits, so work queued for the main
        // thread can run. A plain blocking wait would hold that work up.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isFinished(), 60000);
        // Gives a finished signal that is still queued the chance to reach its handler before
        // setUpWhenFinished is read.
        QCoreApplication::processEvents();

        QList<QByteArray> listed;
        for (const auto &entry : selector->discoveredCertificates())
            listed.append(entry.toMap().value(QStringLiteral("sha256Fingerprint")).toByteArray());
        // Sorted by start day, latest first: 10, -50, -100, -300. The three certificates that must
        // not be listed are caught by this comparison too, as it covers the length of the list.
        const QList<QByteArray> expected{
            notYetValid->fingerprint, expired->fingerprint, newer->fingerprint, older->fingerprint};
        QCOMPARE(listed, expected);
        const auto first = selector->discoveredCertificates().first().toMap();
        QCOMPARE(first.value(QStringLiteral("label")).toString(), QStringLiteral("notyet"));
        QCOMPARE(
            first.value(QStringLiteral("certificate")).value<QSslCertificate>(), notYetValid->certificate);

        // The list was already checked above, so an untrusted issuer hides nothing from the user.
        // It only leaves the choice empty, and neither change signal is sent.
        if (!trustCa) {
            QVERIFY(!selector->isSetup());
            QCOMPARE(fingerprintChanged.count(), 0);
            QCOMPARE(setupChanged.count(), 0);
            return;
        }
        // notyet and expired start later than newer but are out of their dates today; of the two
        // left, -100 beats -300.
        QCOMPARE(selector->sha256Fingerprint(), newer->fingerprint);
        QCOMPARE(fingerprintChanged.count(), 1);
        QCOMPARE(setupChanged.count(), 1);
        QVERIFY(setUpWhenFinished);
        QVERIFY(emittedOnMainThread);

        // The same choice again: only isSetupChanged.
        auto again = selector->searchForCertificates(account);
        QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), 60000);
        // The spies are never cleared, so these are running totals: the fingerprint signal stays
        // at 1 while the set-up signal goes from 1 to 2.
        QCOMPARE(fingerprintChanged.count(), 1);
        QCOMPARE(setupChanged.count(), 2);
    }

    // A path with no file behind it and a path that was never set must end in the same way.
    void discovery_moduleFailsToLoad_data()
    {
        QTest::addColumn<QString>("driverPath");
        QTest::newRow("missing file") << QStringLiteral("/nonexistent/libpkcs11-module.so");
        QTest::newRow("empty path") << QString();
    }

    void discovery_moduleFailsToLoad()
    {
        QFETCH(QString, driverPath);
        TestSupport::LogCapture log;
        const AccountPtr account = Account::create();
        account->setEncryptionHardwareTokenDriverPath(driverPath);
        auto *selector = account->e2e()->usbTokenInformation();
        // A value set beforehand lets the test tell a fingerprint that was left alone from one
        // that was cleared.
        selector->setSha256Fingerprint("kept=");
        QSignalSpy failed(selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        QSignalSpy setupChanged(selector, &ClientSideEncryptionTokenSelector::isSetupChanged);

        auto future = selector->searchForCertificates(account);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);
        // A failed load is reported through failedToInitialize alone. The future still finishes,
        // so callers cannot take its end as a sign of success.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().value<AccountPtr>(), account);
        QCOMPARE(setupChanged.count(), 0);
        QCOMPARE(selector->sha256Fingerprint(), QByteArray("kept="));
        // Exactly one warning, so one failed search is logged once and not repeated for each step
        // that depends on the module.
        QCOMPARE(log.count(QStringLiteral("loading pkcs11 engine failed:"), QtWarningMsg), 1);
    }

    // The entries of pins are handed out one per prompt, and a prompt that finds none left counts
    // as a cancel. Prompts and refusals are counted apart because the last prompt of a good run is
    // not refused.
    void setup_pinEntries_data()
    {
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<bool>("tokenIdentity");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<int>("refusals");
        QTest::newRow("right PIN") << QStringList{QStringLiteral("1234")} << true << 1 << 0;
        // Two refused entries and one accepted entry make three prompts and two refusals.
        QTest::newRow("wrong twice, then right")
            << QStringList{QStringLiteral("0000"), QStringLiteral("1111"), QStringLiteral("1234")} << true
            << 3 << 2;
        QTest::newRow("cancelled") << QStringList{} << false << 1 << 0;
        QTest::newRow("empty PIN") << QStringList{QString(QLatin1String(""))} << false << 1 << 0;
    }

    // The whole set-up on an account that must use its token: search, PIN, self-check and
    // publication. A cancelled PIN ends the run without forgetting anything.
    void setup_pinEntries()
    {
        QFETCH(QStringList, pins);
        QFETCH(bool, tokenIdentity);
        QFETCH(int, prompts);
        QFETCH(int, refusals);
        TokenAccount fixture;
        QVERIFY(fixture.isValid());
        const auto certificate = TestSupport::plantValidCertificate(fixture.token);
        QVERIFY(certificate);
        // Planted to show that a token set-up neither removes nor rewrites a mnemonic entry the
        // server already holds.
        QVERIFY(fixture.server.writeEntry(QStringLiteral("_e2e-mnemonic"), "planted words"));
        fixture.pins = pins;
        auto &identity = fixture.identity();
        QSignalSpy forgotten(&identity, &ClientSideEncryption::sensitiveDataForgotten);
        QSignalSpy discoveryStarted(&identity, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken);
        QSignalSpy discoveryFinished(&identity, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken);

        // The same value is expected whether or not an identity gets installed, so the outcome has
        // to be read from the identity and the account below.
        QCOMPARE(fixture.server.runSetup(), std::optional<bool>(false));
        QCOMPARE(discoveryStarted.count(), 1);
        QCOMPARE(discoveryFinished.count(), 1);
        QCOMPARE(fixture.prompts, prompts);
        QCOMPARE(fixture.refusals, refusals);
        // Holds for the cancelled rows as well: the search runs before the PIN is asked for, and
        // its choice outlives the cancel.
        QCOMPARE(identity.usbTokenInformation()->sha256Fingerprint(), certificate->fingerprint);
        QCOMPARE(fixture.server.entry(QStringLiteral("_e2e-mnemonic")),
            std::optional<QByteArray>("planted words"));
        QCOMPARE(forgotten.count(), 0);
        QCOMPARE(identity.useTokenBasedEncryption(), tokenIdentity);
        QCOMPARE(identity.isInitialized(), tokenIdentity);
        if (!tokenIdentity) {
            // After a cancel the selector still knows the certificate, but the account has no
            // fingerprint stored. That record is written only when the set-up gets past the PIN.
            QVERIFY(identity.cachedTokenPin().isEmpty());
            QVERIFY(fixture.account()->encryptionCertificateFingerprint().isEmpty());
            return;
        }
        QCOMPARE(identity.cachedTokenPin(), SoftHsmToken::pin());
        // Mode 1 is PKCS #1 v1.5 padding in OpenSSL; identity_usesTokenKey decrypts with the same
        // padding outside the token.
        QCOMPARE(identity.paddingMode(), 1);
        QVERIFY(identity.canEncrypt());
        QVERIFY(!identity.userCertificateNeedsMigration());
        QCOMPARE(identity.getCertificate(), certificate->certificate);
        QCOMPARE(fixture.account()->encryptionCertificateFingerprint(), certificate->fingerprint);
        // Both sides are compared as parsed certificates, so differences in PEM line breaks or a
        // trailing newline do not matter.
        QCOMPARE(QSslCertificate(fixture.server.api().publicKey(QStringLiteral("alice")), QSsl::Pem),
            certificate->certificate);
    }

    // A conflict answer from the server must not count as a failure when the certificate is
    // already there; both rows end in the same state.
    void setup_publication_data()
    {
        QTest::addColumn<bool>("serverHasCertificate");
        QTest::newRow("stored") << false;
        QTest::newRow("already stored (409)") << true;
    }

    void setup_publication()
    {
        QFETCH(bool, serverHasCertificate);
        TokenAccount fixture;
        QVERIFY(fixture.isValid());
        const auto certificate = TestSupport::plantValidCertificate(fixture.token);
        QVERIFY(certificate);
        // Stored before runSetup and identical to the token's certificate, so that publication
        // meets an existing entry.
        if (serverHasCertificate)
            fixture.server.api().setPublicKey(QStringLiteral("alice"), certificate->certificate.toPem());
        fixture.pins = {SoftHsmToken::pin()};
        QCOMPARE(fixture.server.runSetup(), std::optional<bool>(false));
        QVERIFY(fixture.identity().useTokenBasedEncryption());
        // The account records the fingerprint in both rows, so the record does not depend on the
        // server having accepted a new upload.
        QCOMPARE(fixture.account()->encryptionCertificateFingerprint(), certificate->fingerprint);
    }

    // The rows fail at different depths. Without its key the certificate is still found and only
    // the key lookup fails; without the module nothing on the token can be read at all. Each row
    // names the warning that proves which step stopped the run.
    void setup_failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("warning");
        QTest::newRow("certificate without its key")
            << QStringLiteral("nokey") << QStringLiteral("PKCS11_find_key failed");
        QTest::newRow("module that does not load")
            << QStringLiteral("module") << QStringLiteral("loading pkcs11 engine failed:");
    }

    // A set-up that fails on the token forgets the identity, chosen certificate included.
    void setup_failures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, warning);
        TokenAccount fixture;
        QVERIFY(fixture.isValid());
        fixture.token.trustCa();
        const auto certificate =
            fixture.token.issue(QStringLiteral("alice"), daysFromNow(-10), daysFromNow(300));
        QVERIFY(certificate);
        // Without its key in the first case.
        QVERIFY(fixture.token.import(*certificate, "01", failure == QLatin1String("module")));
        // Stored before the run so that the empty fingerprint checked at the end means it was
        // forgotten, not that it was never set.
        fixture.account()->setEncryptionCertificateFingerprint(certificate->fingerprint);
        // Only the path is replaced. The token itself keeps a usable certificate and key, so the
        // module is the sole cause of the failure.
        if (failure == QLatin1String("module"))
            fixture.account()->setEncryptionHardwareTokenDriverPath(QStringLiteral("/nonexistent/module.so"));
        fixture.pins = {SoftHsmToken::pin()};
        TestSupport::LogCapture log;

        QCOMPARE(fixture.server.runSetup(), std::optional<bool>(false));
        QCOMPARE(log.count(warning, QtWarningMsg), 1);
        QVERIFY(!fixture.identity().isInitialized());
        // Here the selector loses its choice too, unlike after a cancelled PIN in
        // setup_pinEntries, where it is kept.
        QVERIFY(!fixture.identity().usbTokenInformation()->isSetup());
        QVERIFY(fixture.account()->encryptionCertificateFingerprint().isEmpty());
        // Publication comes after the token steps, so a failed set-up must leave no certificate on
        // the server.
        QVERIFY(fixture.server.api().publicKey(QStringLiteral("alice")).isEmpty());
    }

    void setup_twoTokens_data()
    {
        QTest::addColumn<bool>("secondPinGiven");
        QTest::newRow("second token's PIN given") << true;
        QTest::newRow("cancelled on the second token") << false;
    }

    // The PIN typed for the first token is tried on the second; refused there, the user is told
    // and asked again. A cancel there leaves no record pointing into the released slots.
    void setup_twoTokens()
    {
        QFETCH(bool, secondPinGiven);
        // Opening the first token is not enough: a cancel on the second one leaves the account
        // with no token identity, whichever token holds the newest certificate.
        const bool tokenIdentity = secondPinGiven;
        TokenAccount fixture;
        QVERIFY(fixture.isValid());
        // The second token needs a PIN of its own; with equal PINs the first entry would open both
        // and the refusal would never happen.
        QVERIFY(fixture.token.addToken(QStringLiteral("other"), QStringLiteral("5678")));
        fixture.token.trustCa();
        // Starts on day -100 against day -10 for the other one, so the certificate on the second
        // label is chosen whatever order the tokens are walked in.
        const auto onE2e = fixture.token.issue(QStringLiteral("one"), daysFromNow(-100), daysFromNow(300));
        const auto onOther = fixture.token.issue(QStringLiteral("two"), daysFromNow(-10), daysFromNow(300));
        QVERIFY(onE2e && onOther);
        QVERIFY(fixture.token.import(*onE2e, "01"));
        QVERIFY(fixture.token.import(*onOther, "02", true, QStringLiteral("other"), QStringLiteral("5678")));
        // The walk's order is the module's; the PINs follow it.
        const QStringList labels = fixture.token.tokenLabels();
        QCOMPARE(labels.size(), 2);
        const bool e2eFirst = labels.first() == QLatin1String("e2e");
        // The certificate on the token that is opened first; its record is the one at stake when
        // the second token is cancelled.
        const auto first = e2eFirst ? onE2e : onOther;
        const QString firstPin = e2eFirst ? SoftHsmToken::pin() : QStringLiteral("5678");
        const QString secondPin = e2eFirst ? QStringLiteral("5678") : SoftHsmToken::pin();
        // PINs are listed in walking order. In the short list the second prompt finds nothing
        // left, which is the cancel.
        fixture.pins = secondPinGiven ? QStringList{firstPin, secondPin} : QStringList{firstPin};

        QCOMPARE(fixture.server.runSetup(), std::optional<bool>(false));
        // Both rows give the same counts: one prompt opens the first token, its PIN is refused by
        // the second, and that brings the second prompt. The automatic try counts as a refusal but
        // not as a prompt.
        QCOMPARE(fixture.prompts, 2);
        QCOMPARE(fixture.refusals, 1);
        auto &identity = fixture.identity();
        QCOMPARE(identity.useTokenBasedEncryption(), tokenIdentity);
        if (!tokenIdentity) {
            // The first token had already been opened, yet its record must be gone after the
            // cancel: a non-null handle here would point into slots that have been released.
            QVERIFY(!identity.getTokenCertificateByFingerprint(first->fingerprint).pkcs11Certificate());
            return;
        }
        QCOMPARE(identity.getCertificate(), onOther->certificate);
        // The cached PIN belongs to the token opened last, which need not be the one that holds
        // the chosen certificate.
        QCOMPARE(identity.cachedTokenPin(), secondPin);
        // Certificates on the token that was not chosen stay reachable by fingerprint.
        QVERIFY(identity.getTokenCertificateByFingerprint(first->fingerprint).pkcs11Certificate());
    }

    // An expired certificate is installed and published without a self-check; the user is
    // asked to move to another one.
    void setup_expiredCertificateNeedsMigration()
    {
        TokenAccount fixture;
        QVERIFY(fixture.isValid());
        fixture.token.trustCa();
        const auto expired = fixture.token.issue(QStringLiteral("alice"), daysFromNow(-300), daysFromNow(-1));
        QVERIFY(expired);
        QVERIFY(fixture.token.import(*expired, "01"));
        // The search does not choose an expired certificate by itself, so the account has to name
        // it beforehand.
        fixture.account()->setEncryptionCertificateFingerprint(expired->fingerprint);
        fixture.pins = {SoftHsmToken::pin()};
        TestSupport::LogCapture log;

        QCOMPARE(fixture.server.runSetup(), std::optional<bool>(false));
        auto &identity = fixture.identity();
        QVERIFY(identity.useTokenBasedEncryption());
        // Expiry blocks only new encryption. Decryption stays available so that existing data can
        // still be read while the user moves to another certificate.
        QVERIFY(!identity.canEncrypt());
        QVERIFY(identity.canDecrypt());
        QVERIFY(identity.userCertificateNeedsMigration());
        // The self-check logs this text, so its absence shows that the step was skipped. The
        // capture has to exist before runSetup for that to mean anything.
        QVERIFY(!log.contains(QStringLiteral("check encryption is working")));
        QCOMPARE(fixture.account()->encryptionCertificateFingerprint(), expired->fingerprint);
    }

    // Strings for the token key use PKCS #1 v1.5 (openssl decrypts them with the key file), a
    // lock token survives the round trip through the token, and a CMS signature made with the
    // token key verifies with openssl.
    void identity_usesTokenKey()
    {
        TokenAccount fixture;
        QVERIFY(fixture.isValid());
        const auto certificate = TestSupport::setUpTokenIdentity(fixture);
        QVERIFY(certificate);
        auto &identity = fixture.identity();
        const auto &record = identity.getCertificateInformation();

        const QByteArray secret = "0123456789abcdef0123456789abcdef";
        const auto encrypted =
            EncryptionHelper::encryptStringAsymmetric(record, identity.paddingMode(), identity, secret);
        QVERIFY(encrypted);
        const QString cipherFile = fixture.token.directory() + QStringLiteral("/secret.bin");
        QFile cipher(cipherFile);
        QVERIFY(cipher.open(QIODevice::WriteOnly));
        // The helper returns base64 text, while openssl reads the raw cipher bytes.
        cipher.write(QByteArray::fromBase64(*encrypted));
        // Closing flushes the data; openssl runs as another process and would otherwise find a
        // short or empty file.
        cipher.close();
        // Decrypts with the key file instead of the token and names the padding outright, so a
        // match proves the padding itself and not just that the two helper functions agree with
        // each other.
        const auto plain = SoftHsmToken::run(QStringLiteral("openssl"),
            {QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"),
                certificate->keyPath, QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1"),
                QStringLiteral("-in"), cipherFile});
        QCOMPARE(plain, std::optional<QByteArray>(secret));

        const QByteArray lockToken = "lock-token-of-a-folder";
        const auto sealed =
            EncryptionHelper::encryptStringAsymmetric(record, identity.paddingMode(), identity, lockToken);
        QVERIFY(sealed);
        const auto opened =
            EncryptionHelper::decryptStringAsymmetric(record, identity.paddingMode(), identity, *sealed);
        QVERIFY(opened);
        // Decryption returns the plain text in base64, so it is decoded once before the
        // comparison. Callers that skip this step get the encoded form.
        QCOMPARE(QByteArray::fromBase64(*opened), lockToken);

        const QByteArray data = "metadata to sign";
        const QByteArray signature = identity.generateSignatureCryptographicMessageSyntax(data);
        QVERIFY(!signature.isEmpty());
        const QString dataFile = fixture.token.directory() + QStringLiteral("/data.bin");
        const QString signatureFile = fixture.token.directory() + QStringLiteral("/signature.der");
        // Each QFile goes out of scope at the end of its pass, which closes and flushes it before
        // openssl opens the files.
        for (const auto &[path, bytes] : {std::pair{dataFile, data}, std::pair{signatureFile, signature}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        // The signature does not carry the data, so -content supplies it. -binary keeps openssl
        // from changing line endings, -CAfile names the test issuer as the trust anchor, and
        // -purpose any lifts the default demand for an S/MIME signing certificate.
        QVERIFY(SoftHsmToken::run(QStringLiteral("openssl"),
            {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"),
                QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), signatureFile,
                QStringLiteral("-content"), dataFile, QStringLiteral("-CAfile"),
                fixture.token.ca().certificatePath, QStringLiteral("-purpose"), QStringLiteral("any"),
                QStringLiteral("-out"), QStringLiteral("/dev/null")}));
    }

    // A lost session re-opens the token and tries once more; nothing is forgotten, nothing
    // published again.
    void identity_sessionLossRetriesOnce()
    {
        TokenAccount fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(TestSupport::setUpTokenIdentity(fixture));
        auto &identity = fixture.identity();
        // The spies are created after the set-up, so they count only what the retry causes.
        QSignalSpy forgotten(&identity, &ClientSideEncryption::sensitiveDataForgotten);
        QSignalSpy finished(&identity, &ClientSideEncryption::initializationFinished);
        const QByteArray chosen = identity.certificateSha256Fingerprint();

        int attempts = 0;
        // The operation gets the record as an argument and does not capture one, because
        // re-opening the token lies between the attempts. Here attempt 1 reports RetryOnError, the
        // token is re-opened, and attempt 2 encrypts with the key of the record it is then given.
        const auto value = EncryptionHelper::internals::runWithTokenRetry(identity,
            identity.getCertificateInformation(), true,
            [&](const CertificateInformation &record) -> EncryptionHelper::internals::AsymmetricResult {
                if (++attempts == 1)
                    return ClientSideEncryption::RetryOnError;
                auto key = record.getEvpPublicKey();
                return EncryptionHelper::internals::encryptStringAsymmetric(
                    identity, key, 1, "after re-opening");
            });
        // One failure leads to exactly one more attempt.
        QCOMPARE(attempts, 2);
        QVERIFY(value);
        // The record is fetched again after the retry; decrypting with it shows that the re-opened
        // token still holds the matching private key.
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
            identity.getCertificateInformation(), identity.paddingMode(), identity, *value);
        QCOMPARE(decrypted.value_or(QByteArray()), QByteArray("after re-opening").toBase64());
        QCOMPARE(forgotten.count(), 0);
        // A finished signal would mean that a full set-up had run again instead of a plain
        // re-opening.
        QCOMPARE(finished.count(), 0);
        QVERIFY(identity.useTokenBasedEncryption());
        QCOMPARE(fixture.account()->encryptionCertificateFingerprint(), chosen);
    }

    // The token gone during a session: the operation fails, the chosen certificate stays, and
    // the token opens again once it is back.
    void identity_tokenRemovedDuringSession()
    {
        TokenAccount fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(TestSupport::setUpTokenIdentity(fixture));
        auto &identity = fixture.identity();
        QSignalSpy forgotten(&identity, &ClientSideEncryption::sensitiveDataForgotten);
        QSignalSpy finished(&identity, &ClientSideEncryption::initializationFinished);
        const QByteArray chosen = identity.certificateSha256Fingerprint();
        // The new name sits beside the old one, so the move is a simple rename that can be undone,
        // and the token's files stay intact.
        const QString away = fixture.token.tokenDirectory() + QStringLiteral(".away");
        QVERIFY(QDir().rename(fixture.token.tokenDirectory(), away));

        QVERIFY(!identity.reopenHardwareToken());
        QCOMPARE(forgotten.count(), 0);
        QCOMPARE(finished.count(), 0);
        // Both places that remember the choice must keep it. If either were cleared, the later
        // re-opening would no longer know which certificate to look for.
        QCOMPARE(identity.usbTokenInformation()->sha256Fingerprint(), chosen);
        QCOMPARE(fixture.account()->encryptionCertificateFingerprint(), chosen);
        // With the token away, encryption gives no value at all, so callers must check the result
        // before they use it.
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(
            identity.getCertificateInformation(), identity.paddingMode(), identity, "no token"));

        QVERIFY(QDir().rename(away, fixture.token.tokenDirectory()));
        // Scripted PINs are used up by prompts, so a fresh one is supplied in case the re-opening
        // asks for it.
        fixture.pins = {SoftHsmToken::pin()};
        QVERIFY(identity.reopenHardwareToken());
        QVERIFY(identity.useTokenBasedEncryption());
        // The same fingerprint as before the removal shows that the old choice was picked up
        // again.
        QCOMPARE(identity.certificateSha256Fingerprint(), chosen);
    }
};

// Supplies the application object behind qApp and the event handling that queued signals need. The
// moc include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestEncryptionToken)
#include "testencryptiontoken.moc"
