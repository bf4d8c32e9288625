// The encryption identity's queries, RSA strings, CMS signatures and certificate records,
// checked against the openssl command and python-made certificates.
#include "clientsideencryption.h"
#include "encryptionreference.h"
#include "logcapture.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <libp11.h>
#include <openssl/rsa.h>

using namespace HVC;
namespace Reference = TestSupport::EncryptionReference;

// Being initialised at namespace scope, this runs its call before main() and so before QtTest logs
// anything. The variable exists only to give the call a place, hence maybe_unused.
[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {
// Reads a PEM certificate from the reference data by its base name, so "alice" gives alice.pem.
// QSslCertificate reports data it cannot parse as a null certificate and not as an error, so a
// wrong name shows up only in the checks that follow.
QSslCertificate certificate(const QString &name)
{
    return QSslCertificate(Reference::dataFile(name + QStringLiteral(".pem")));
}

// Calls the setter by name through the meta-object. The identity lives in the test's own thread,
// so the call is direct and the mnemonic is set on return. A failing QVERIFY leaves only this
// helper: the failure is recorded, but the calling test runs on.
void setMnemonic(ClientSideEncryption &identity, const QString &mnemonic)
{
    QVERIFY(QMetaObject::invokeMethod(&identity, "setMnemonic", Q_ARG(QString, mnemonic)));
}

// A software identity of alice: mnemonic, key and certificate.
void makeAlice(ClientSideEncryption &identity)
{
    setMnemonic(identity, QStringLiteral("abandon ability able"));
    identity.setPrivateKey(Reference::dataFile(QStringLiteral("alice-key.pem")));
    identity.setCertificate(certificate(QStringLiteral("alice")));
}

// Without a key argument the record holds a certificate only: it can encrypt to its owner, but
// decrypting with it fails for want of a private key. rsaRefusals() and recordRules() rely on that
// default.
CertificateInformation softwareRecord(const QString &name, const QByteArray &key = QByteArray())
{
    return CertificateInformation(CertificateInformation::SoftwareBrevoraCertificate, key, certificate(name));
}

// Translates an OpenSSL padding constant into pkeyutl options. For OAEP both the label digest and
// the MGF1 digest are named, because pkeyutl would otherwise take SHA-1 and the two sides could
// not open each other's ciphertext. Every value other than RSA_PKCS1_PADDING is taken as OAEP.
QStringList opensslRsaOptions(int padding)
{
    if (padding == RSA_PKCS1_PADDING)
        return {QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1")};
    return {QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:oaep"), QStringLiteral("-pkeyopt"),
        QStringLiteral("rsa_oaep_md:sha256"), QStringLiteral("-pkeyopt"),
        QStringLiteral("rsa_mgf1_md:sha256")};
}
}

// Each test slot starts from its own ClientSideEncryption, so no mnemonic, key or certificate
// carries over. What the slots do share is the temporary directory and the trust anchor set in
// initTestCase().
class TestEncryptionIdentity : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Returns the path of a file that is complete on disk: the QFile closes, and so flushes, as
    // the function returns, before a child process can open it. A name used twice is overwritten.
    // Failure ends the program through qFatal(), since QVERIFY cannot be used in a function that
    // returns a value.
    QString writeTemp(const QString &name, const QByteArray &contents)
    {
        QFile file(_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    }

private slots:
    // QtTest calls this once, before the first test. The setting is process-wide and stays for the
    // whole run.
    void initTestCase()
    {
        // The tests' CA is the one trust anchor, so the checks of the certificates are the ones made here.
        auto configuration = QSslConfiguration::defaultConfiguration();
        // This replaces the list of CAs and does not add to it. The system's roots no longer
        // count, so the "untrusted" row of certificateFlags() gives the same result on every
        // machine.
        configuration.setCaCertificates({certificate(QStringLiteral("ca"))});
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    // The rows show that readiness hangs on the mnemonic alone: it is enough without a key, and a
    // key with a certificate is not enough without it.
    void queries_data()
    {
        QTest::addColumn<bool>("withMnemonic");
        QTest::addColumn<bool>("withKeyAndCertificate");
        QTest::addColumn<bool>("ready");
        QTest::newRow("fresh") << false << false << false;
        QTest::newRow("mnemonic only") << true << false << true;
        QTest::newRow("key without mnemonic") << false << true << false;
        QTest::newRow("mnemonic, key and certificate") << true << true << true;
    }

    // Builds an identity from the two switches of the row and checks that all the readiness
    // queries agree with each other.
    void queries()
    {
        QFETCH(bool, withMnemonic);
        QFETCH(bool, withKeyAndCertificate);
        QFETCH(bool, ready);
        ClientSideEncryption identity;
        if (withMnemonic)
            setMnemonic(identity, QStringLiteral("one two three"));
        if (withKeyAndCertificate) {
            identity.setPrivateKey(Reference::dataFile(QStringLiteral("alice-key.pem")));
            identity.setCertificate(certificate(QStringLiteral("alice")));
        }
        QCOMPARE(identity.isInitialized(), ready);
        QCOMPARE(identity.canDecrypt(), ready);
        QCOMPARE(identity.canEncrypt(), ready);
        // Neither migration nor token use may be reported here, whatever the row, because no
        // hardware token is involved.
        QCOMPARE(identity.userCertificateNeedsMigration(), false);
        QCOMPARE(identity.useTokenBasedEncryption(), false);
        QCOMPARE(identity.paddingMode(), RSA_PKCS1_OAEP_PADDING);
        // The public key does not follow readiness: the "mnemonic only" row is ready to encrypt
        // and still has a null public key.
        QCOMPARE(identity.getPublicKey().isNull(), !withKeyAndCertificate);
        // The same answer has to come through the meta-object property, which is read by name and
        // would give an invalid variant, hence false, if the property were renamed.
        QCOMPARE(identity.property("canEncrypt").toBool(), ready);
        QVERIFY(!identity.sslEngine());
    }

    // Both signals write into one list, because two separate signal spies could count them but not
    // show which came first.
    void mnemonicChangesAreAnnounced()
    {
        ClientSideEncryption identity;
        QStringList order;
        connect(&identity, &ClientSideEncryption::canEncryptChanged, this,
            [&] { order << QStringLiteral("encrypt"); });
        connect(&identity, &ClientSideEncryption::canDecryptChanged, this,
            [&] { order << QStringLiteral("decrypt"); });
        setMnemonic(identity, QStringLiteral("words"));
        // Encrypt has to be announced before decrypt, once each.
        QCOMPARE(order, (QStringList{QStringLiteral("encrypt"), QStringLiteral("decrypt")}));
        // Setting the same words again is no change and must stay silent, so the list keeps its
        // two entries.
        setMnemonic(identity, QStringLiteral("words"));
        QCOMPARE(order.size(), 2);
        QCOMPARE(identity.getMnemonic(), QStringLiteral("words"));
    }

    // Replacing the certificate must touch nothing else in the identity: the key, the mnemonic and
    // the readiness all stay.
    void setCertificateKeepsKeyAndMnemonic()
    {
        ClientSideEncryption identity;
        makeAlice(identity);
        // The spies are made after makeAlice(), so the signals sent while setting up are not
        // counted.
        QSignalSpy encrypt(&identity, &ClientSideEncryption::canEncryptChanged);
        QSignalSpy migration(&identity, &ClientSideEncryption::userCertificateNeedsMigrationChanged);
        identity.setCertificate(certificate(QStringLiteral("expired")));
        QCOMPARE(identity.getPrivateKey(), Reference::dataFile(QStringLiteral("alice-key.pem")));
        QCOMPARE(identity.getMnemonic(), QStringLiteral("abandon ability able"));
        const auto &record = identity.getCertificateInformation();
        QCOMPARE(record.certificateType(), CertificateInformation::SoftwareBrevoraCertificate);
        // The new certificate is in fact out of date, but the identity holds it as a software
        // record, and those are not checked for validity.
        QVERIFY(!record.certificateExpired());
        QVERIFY(identity.canEncrypt());
        QCOMPARE(encrypt.count(), 0);
        QCOMPARE(migration.count(), 0);
    }

    // A marker counts only with a colon on both sides and in its exact case. In the first row the
    // text "module::Device removed:p11_key.c" supplies both colons; the bare "Device removed" has
    // none and must not trigger a reset.
    void tokenResetMarkers_data()
    {
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<bool>("reset");
        QTest::newRow("device removed inside other text")
            << QByteArray("error:41000032:PKCS#11 module::Device removed:p11_key.c:123") << true;
        QTest::newRow("session handle invalid") << QByteArray("x:Session handle invalid:y") << true;
        QTest::newRow("object handle invalid") << QByteArray(":Object handle invalid:") << true;
        QTest::newRow("no colons") << QByteArray("Device removed") << false;
        QTest::newRow("lower case") << QByteArray(":session handle invalid:") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void tokenResetMarkers()
    {
        QFETCH(QByteArray, error);
        QFETCH(bool, reset);
        QCOMPARE(ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(error), reset);
    }

    // The signal's argument has a default. moc also registers the form without arguments, so
    // invoking it by name with none still works.
    void initializationFinishedWithoutArgumentIsFalse()
    {
        ClientSideEncryption identity;
        QSignalSpy finished(&identity, &ClientSideEncryption::initializationFinished);
        QVERIFY(QMetaObject::invokeMethod(&identity, "initializationFinished"));
        QCOMPARE(finished.count(), 1);
        // The spy records one argument although none was passed: the default, false, was filled
        // in.
        QCOMPARE(finished.first().first().toBool(), false);
    }

    void rsaOpensWithOpenssl_data()
    {
        QTest::addColumn<int>("padding");
        QTest::newRow("OAEP, SHA-256, MGF1 SHA-256") << RSA_PKCS1_OAEP_PADDING;
        QTest::newRow("PKCS #1 v1.5") << RSA_PKCS1_PADDING;
    }

    // The client's ciphertext opens with openssl pkeyutl, and openssl's opens in the client.
    void rsaOpensWithOpenssl()
    {
        QFETCH(int, padding);
        ClientSideEncryption identity;
        makeAlice(identity);
        const auto &alice = identity.getCertificateInformation();
        // 64 random bytes fit both paddings with a 2048-bit key: OAEP with SHA-256 takes up to 190
        // bytes, PKCS #1 v1.5 up to 245.
        const auto data = EncryptionHelper::generateRandom(64);
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(alice, padding, identity, data);
        QVERIFY(encrypted);
        // An RSA ciphertext is as long as the modulus, 256 bytes here, and Base64 turns that into
        // 86 groups of 4 characters, 344 in all.
        QCOMPARE(encrypted->size(), 344);
        // pkeyutl gets no -in option and reads its standard input, which has to be the raw
        // ciphertext, so the Base64 layer is taken off first.
        const auto opened = Reference::run(QStringLiteral("openssl"),
            QStringList{QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"),
                Reference::dataPath(QStringLiteral("alice-key.pem"))}
                + opensslRsaOptions(padding),
            QByteArray::fromBase64(*encrypted));
        QCOMPARE(opened.exitCode, 0);
        QCOMPARE(opened.output, data);

        // With -certin the -inkey file is a certificate, so openssl seals with the public key
        // taken from it, as the client does.
        const auto sealed = Reference::run(QStringLiteral("openssl"),
            QStringList{QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"), QStringLiteral("-certin"),
                QStringLiteral("-inkey"), Reference::dataPath(QStringLiteral("alice.pem"))}
                + opensslRsaOptions(padding),
            data);
        QCOMPARE(sealed.exitCode, 0);
        // Characters outside Base64 are skipped before decrypting.
        auto text = sealed.output.toBase64();
        // Position 10 lies inside the third group of four characters, so the decoder has to carry
        // a half-read group across the foreign characters.
        text.insert(10, "\n*");
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(alice, padding, identity, text);
        QVERIFY(decrypted);
        // The two directions are not symmetric: encrypting takes raw bytes, while decrypting hands
        // the plain text back in Base64. It has to be decoded before it can equal the input.
        QCOMPARE(QByteArray::fromBase64(*decrypted), data);
    }

    // Walks through the ways RSA can be refused and checks through the log that each fails for the
    // expected reason and that none of these ordinary failures is taken for a lost token session.
    // The capture is cleared between steps so that messages and counts belong to one step.
    void rsaRefusals()
    {
        ClientSideEncryption identity;
        TestSupport::LogCapture capture;
        // The record is complete with certificate and key, so the first refusal can come only from
        // the identity, which has no mnemonic yet.
        const auto alice =
            softwareRecord(QStringLiteral("alice"), Reference::dataFile(QStringLiteral("alice-key.pem")));
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(alice, RSA_PKCS1_OAEP_PADDING, identity, "data"));
        QVERIFY(capture.contains(QStringLiteral("end-to-end encryption is disabled")));

        makeAlice(identity);
        capture.clear();
        // 191 bytes are one too many for OAEP SHA-256 with a 2048-bit key: no second attempt.
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(
            alice, RSA_PKCS1_OAEP_PADDING, identity, QByteArray(191, 'x')));
        // The limit is 256 - 2 * 32 - 2 = 190 bytes: modulus length less two SHA-256 digests and
        // two fixed bytes. An input that is too long would fail again, so exactly one failure may
        // be logged.
        QCOMPARE(capture.count(QStringLiteral("encrypt failed")), 1);
        QCOMPARE(capture.count(QStringLiteral("retry")), 0);
        QVERIFY(EncryptionHelper::encryptStringAsymmetric(
            alice, RSA_PKCS1_OAEP_PADDING, identity, QByteArray(190, 'x')));

        // Sealed to alice's public key; the next two steps try to open it with a wrong key and
        // with no key.
        const auto forAlice =
            *EncryptionHelper::encryptStringAsymmetric(alice, RSA_PKCS1_OAEP_PADDING, identity, "data");
        capture.clear();
        // Bob's key is a valid RSA key, just not the right one, so the failure arises in the
        // decryption itself, where the OAEP check does not hold.
        const auto bob =
            softwareRecord(QStringLiteral("bob"), Reference::dataFile(QStringLiteral("bob-key.pem")));
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(bob, RSA_PKCS1_OAEP_PADDING, identity, forAlice));
        QVERIFY(capture.contains(QStringLiteral("Could not decrypt the data.")));
        QVERIFY(capture.contains(QStringLiteral("decrypt failed")));

        capture.clear();
        // A record without key data never gets as far as decrypting, and a missing key is no
        // reason to try again.
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(
            softwareRecord(QStringLiteral("alice")), RSA_PKCS1_OAEP_PADDING, identity, forAlice));
        QVERIFY(capture.contains(QStringLiteral("invalid private key handle")));
        QCOMPARE(capture.count(QStringLiteral("retry")), 0);
    }

    // A lost token session gets one more attempt, never with the old record's freed handle.
    void retryAfterTokenReset()
    {
        using EncryptionHelper::internals::AsymmetricResult;
        // The identity has no token. A lost session is simulated by callbacks that return
        // RetryOnError, so the retry logic is exercised without hardware.
        ClientSideEncryption identity;
        makeAlice(identity);
        TestSupport::LogCapture capture;

        // One fingerprint per attempt: the length of the list gives the number of attempts, its
        // contents the record each attempt was given.
        QList<QByteArray> seen;
        const auto software = softwareRecord(QStringLiteral("bob"));
        // The third argument tells encryption from decryption and so picks the wording of the log
        // messages.
        auto value = EncryptionHelper::internals::runWithTokenRetry(
            identity, software, true, [&](const CertificateInformation &record) -> AsymmetricResult {
                seen << record.sha256Fingerprint();
                if (seen.size() == 1)
                    return ClientSideEncryption::RetryOnError;
                return QByteArray("ok");
            });
        QCOMPARE(value, std::optional<QByteArray>("ok"));
        // Both attempts got bob's record: a software record has no handle that re-opening could
        // make stale, so it is passed on unchanged.
        QCOMPARE(seen, QList<QByteArray>(2, software.sha256Fingerprint()));
        QCOMPARE(capture.count(QStringLiteral("retry encryption after error")), 1);

        capture.clear();
        // This callback asks for a retry every time. The number of attempts must still be bounded,
        // or the loop would never end.
        value = EncryptionHelper::internals::runWithTokenRetry(
            identity, software, false, [](const CertificateInformation &) -> AsymmetricResult {
                return ClientSideEncryption::RetryOnError;
            });
        QVERIFY(!value);
        // Both attempts ask for a retry and each request is logged, giving 2. Above, only the
        // first of the two attempts asked, giving 1.
        QCOMPARE(capture.count(QStringLiteral("retry decryption after error")), 2);
        QVERIFY(capture.contains(QStringLiteral("ERROR. Could not decrypt data")));

        // A copy of a token record: after the re-opening its handle points into released slots.
        // The identity holds no renewed record of that certificate, so there is no second attempt.
        PKCS11_CERT staleHandle{};
        const CertificateInformation stale(&staleHandle, certificate(QStringLiteral("bob")));
        // The stale handle must not come back. With no renewed record found, the result has a null
        // handle, which runWithTokenRetry() has to take as a reason to stop.
        QCOMPARE(
            EncryptionHelper::internals::recordAfterReopening(identity, stale).pkcs11Certificate(), nullptr);
        int attempts = 0;
        capture.clear();
        value = EncryptionHelper::internals::runWithTokenRetry(
            identity, stale, true, [&](const CertificateInformation &record) -> AsymmetricResult {
                ++attempts;
                // Only the first attempt may see the old handle. The lambda returns a value, so
                // QFAIL cannot be used here and qFatal() ends the run instead.
                if (attempts > 1 && record.pkcs11Certificate() == &staleHandle)
                    qFatal("the freed handle was used again");
                return ClientSideEncryption::RetryOnError;
            });
        QVERIFY(!value);
        // The callback asked for a retry, but without a usable record there is nothing to run it
        // with.
        QCOMPARE(attempts, 1);
        QVERIFY(capture.contains(QStringLiteral("ERROR. Could not encrypt data")));
        // A software record is used as it is.
        QCOMPARE(EncryptionHelper::internals::recordAfterReopening(identity, software).sha256Fingerprint(),
            software.sha256Fingerprint());
    }

    // The client's signature verifies with openssl cms, and openssl's in the client.
    void cmsBothWays()
    {
        ClientSideEncryption identity;
        makeAlice(identity);
        // The line ends matter: S/MIME canonicalisation turns LF into CR LF, and content without
        // them would not show whether both sides do the same.
        const QByteArray data("{\"metadata\":\"line one\"}\nline two\n");
        const auto signature = identity.generateSignatureCryptographicMessageSyntax(data);
        QVERIFY(!signature.isEmpty());
        // The signature is detached: it holds a digest of the content and not the content. That is
        // why openssl is given the data through -content below.
        QVERIFY(!signature.contains("line one"));
        const auto verified = Reference::run(QStringLiteral("openssl"),
            {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"),
                QStringLiteral("DER"), QStringLiteral("-in"),
                writeTemp(QStringLiteral("signature.der"), signature), QStringLiteral("-content"),
                writeTemp(QStringLiteral("data"), data), QStringLiteral("-CAfile"),
                Reference::dataPath(QStringLiteral("ca.pem")), QStringLiteral("-out"),
                QStringLiteral("/dev/null")});
        // QVERIFY2 prints what openssl wrote to its error output; the exit code alone would not
        // tell a bad signature from a bad certificate chain.
        QVERIFY2(verified.exitCode == 0, verified.errors.constData());

        const QList<QByteArray> alice{Reference::dataFile(QStringLiteral("alice.pem"))};
        QVERIFY(identity.verifySignatureCryptographicMessageSyntax(signature, data, alice));
        // Content is canonicalised: CR LF line ends verify the same.
        QVERIFY(identity.verifySignatureCryptographicMessageSyntax(
            signature, QByteArray(data).replace("\n", "\r\n"), alice));

        // Signs the file "data" that the verification step above wrote, so this has to stay after
        // it. Without -binary openssl canonicalises the content, and without -nodetach it leaves
        // the content out, which matches the client's form of signature.
        const auto signedByOpenssl = Reference::run(QStringLiteral("openssl"),
            {QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-in"),
                _dir.filePath(QStringLiteral("data")), QStringLiteral("-signer"),
                Reference::dataPath(QStringLiteral("alice.pem")), QStringLiteral("-inkey"),
                Reference::dataPath(QStringLiteral("alice-key.pem")), QStringLiteral("-outform"),
                QStringLiteral("DER")});
        QCOMPARE(signedByOpenssl.exitCode, 0);
        QVERIFY(identity.verifySignatureCryptographicMessageSyntax(signedByOpenssl.output, data, alice));
    }

    // One valid signature is tried with one thing wrong at a time: no certificates, another
    // signer's certificate, changed content, and Base64 in place of DER.
    void cmsRefusals()
    {
        ClientSideEncryption identity;
        makeAlice(identity);
        const QByteArray data("metadata");
        const auto signature = identity.generateSignatureCryptographicMessageSyntax(data);
        const auto alice = Reference::dataFile(QStringLiteral("alice.pem"));
        const auto bob = Reference::dataFile(QStringLiteral("bob.pem"));
        QVERIFY(!identity.verifySignatureCryptographicMessageSyntax(signature, data, {}));
        QVERIFY(!identity.verifySignatureCryptographicMessageSyntax(signature, data, {bob}));
        QVERIFY(!identity.verifySignatureCryptographicMessageSyntax(signature, "metadatA", {alice}));
        QVERIFY(!identity.verifySignatureCryptographicMessageSyntax(signature.toBase64(), data, {alice}));
        // An entry that is not a certificate is passed over and does not end the search, so
        // alice's certificate behind it is still found.
        QVERIFY(identity.verifySignatureCryptographicMessageSyntax(
            signature, data, {"not a certificate", alice}));

        // The forger's certificate names alice's issuer and serial number; its key is its own.
        const auto forged = Reference::run(QStringLiteral("openssl"),
            {QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-in"),
                writeTemp(QStringLiteral("forged-data"), data), QStringLiteral("-signer"),
                Reference::dataPath(QStringLiteral("forger.pem")), QStringLiteral("-inkey"),
                Reference::dataPath(QStringLiteral("forger-key.pem")), QStringLiteral("-outform"),
                QStringLiteral("DER")});
        // The forgery is well formed and openssl makes it without complaint, so the refusals below
        // rest on the client's own check.
        QCOMPARE(forged.exitCode, 0);
        // Looking up the signer by issuer and serial number finds alice's certificate. The
        // signature must then be checked with her key, which did not make it, and not with the
        // certificate carried inside the message.
        QVERIFY(!identity.verifySignatureCryptographicMessageSyntax(forged.output, data, {alice}));
        QVERIFY(!identity.verifySignatureCryptographicMessageSyntax(forged.output, data, {bob, alice}));

        // A mnemonic and a private key are not enough to sign, because the signature has to name a
        // certificate. The result is an empty array.
        ClientSideEncryption noCertificate;
        setMnemonic(noCertificate, QStringLiteral("words"));
        noCertificate.setPrivateKey(Reference::dataFile(QStringLiteral("alice-key.pem")));
        QVERIFY(noCertificate.generateSignatureCryptographicMessageSyntax(data).isEmpty());
    }

    // The last column is separate from the three flags: a certificate that is not meant for e-mail
    // protection is reported by verify(), but is neither expired, nor early, nor invalid.
    void certificateFlags_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("notYetValid");
        QTest::addColumn<bool>("invalid");
        QTest::addColumn<bool>("emailProtection");
        QTest::newRow("valid") << QStringLiteral("alice") << false << false << false << true;
        QTest::newRow("expired") << QStringLiteral("expired") << true << false << false << true;
        QTest::newRow("not yet valid") << QStringLiteral("notyetvalid") << false << true << false << true;
        QTest::newRow("untrusted") << QStringLiteral("untrusted") << false << false << true << true;
        QTest::newRow("no extended key usage") << QStringLiteral("noeku") << false << false << false << false;
        QTest::newRow("server authentication only")
            << QStringLiteral("serverauth") << false << false << false << false;
    }

    // Checked records (hardware type) set a flag per failure; software records are not checked.
    void certificateFlags()
    {
        QFETCH(QString, name);
        QFETCH(bool, expired);
        QFETCH(bool, notYetValid);
        QFETCH(bool, invalid);
        QFETCH(bool, emailProtection);
        // The hardware type makes the constructor check the certificate, though no token handle is
        // given. A record can thus be of that type and still not belong to a token.
        const CertificateInformation checked(
            CertificateInformation::HardwareCertificate, {}, certificate(name));
        QCOMPARE(checked.certificateExpired(), expired);
        QCOMPARE(checked.certificateNotYetValid(), notYetValid);
        QCOMPARE(checked.certificateInvalid(), invalid);
        QVERIFY(!checked.certificateRevoked());
        // Any one of the three flags blocks encryption. The purpose does not: "server
        // authentication only" can still encrypt.
        QCOMPARE(checked.canEncrypt(), !expired && !notYetValid && !invalid);
        QVERIFY(!checked.userCertificateNeedsMigration()); // no token handle
        QCOMPARE(checked.verify().contains(QSslError(QSslError::InvalidPurpose)), !emailProtection);
        // Where no flag is set, InvalidPurpose has to be the only error: none with e-mail
        // protection, exactly one without it.
        if (!expired && !notYetValid && !invalid)
            QCOMPARE(checked.verify().size(), emailProtection ? 0 : 1);

        // The same certificate as a software record encrypts in every row, even when it is expired
        // or untrusted.
        const auto software = softwareRecord(name);
        QVERIFY(software.canEncrypt());

        // A token record of a failing certificate asks the user to move on, and can still decrypt.
        PKCS11_CERT handle{};
        // The handle is only a non-null address that makes this a token record; the zeroed
        // structure stands for no real certificate on a token. Decryption must stay possible, or
        // data sealed earlier would be lost with the certificate's validity.
        const CertificateInformation token(&handle, certificate(name));
        QCOMPARE(token.userCertificateNeedsMigration(), expired || notYetValid || invalid);
        QVERIFY(token.canDecrypt());
    }

    // Covers the edges of a record: a type outside the enumeration, equality, clearing, and a
    // missing private key.
    void recordRules()
    {
        const CertificateInformation unknownType(static_cast<CertificateInformation::CertificateType>(7), {},
            certificate(QStringLiteral("alice")));
        // A type the constructor does not know fails closed: the flags are set although alice's
        // certificate is valid, so nothing is encrypted with it.
        QVERIFY(unknownType.certificateExpired() && unknownType.certificateInvalid());
        QVERIFY(!unknownType.canEncrypt());

        auto software = softwareRecord(QStringLiteral("alice"), "key data");
        QVERIFY(software.canEncrypt() && software.canDecrypt());
        // Equality looks at the certificate and ignores the key, so two records of alice with
        // different key data are equal.
        QVERIFY(software == softwareRecord(QStringLiteral("alice"), "other key data"));
        QVERIFY(!(software == softwareRecord(QStringLiteral("bob"))));
        // Clearing takes away the ability to encrypt and decrypt but keeps the type.
        software.clear();
        QVERIFY(!software.canEncrypt());
        QVERIFY(!software.canDecrypt());
        QCOMPARE(software.certificateType(), CertificateInformation::SoftwareBrevoraCertificate);

        TestSupport::LogCapture capture;
        // The cast goes through the wrapper's conversion to a raw pointer. The wrapper is a
        // temporary, so the pointer is good for this null check only.
        QVERIFY(!static_cast<EVP_PKEY *>(softwareRecord(QStringLiteral("alice")).getEvpPrivateKey()));
        QVERIFY(capture.contains(QStringLiteral("Private key is empty. Could not encrypt.")));
        QVERIFY(!CertificateInformation().canEncrypt());
    }

    void fingerprintMatchesOpenssl()
    {
        const auto record = softwareRecord(QStringLiteral("alice"));
        const auto fingerprint = record.sha256Fingerprint();
        // The fingerprint is the Base64 form of the 32 digest bytes: 10 full groups of 3 and 2
        // bytes over make 11 groups of 4 characters, 44 in all, the last being one "=".
        QCOMPARE(fingerprint.size(), 44);
        QVERIFY(fingerprint.endsWith('='));
        const auto openssl = Reference::run(QStringLiteral("openssl"),
            {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                QStringLiteral("-sha256"), QStringLiteral("-in"),
                Reference::dataPath(QStringLiteral("alice.pem"))});
        QCOMPARE(openssl.exitCode, 0);
        // "sha256 Fingerprint=AB:CD:..."
        const auto hex = openssl.output.trimmed().split('=').last().replace(":", "");
        QCOMPARE(QByteArray::fromBase64(fingerprint).toHex().toUpper(), hex);

        ClientSideEncryption identity;
        makeAlice(identity);
        QCOMPARE(identity.certificateSha256Fingerprint(), fingerprint);
        // The record found by fingerprint carries the identity's private key and is thus fit for
        // decrypting, unlike the bare record made above.
        QCOMPARE(identity.getCertificateInformationByFingerprint(fingerprint).getPrivateKeyData(),
            identity.getPrivateKey());
        // An empty fingerprint matches nothing and must not fall back to the identity's own
        // certificate. An unknown one gives an empty record too.
        QVERIFY(identity.getCertificateInformationByFingerprint(QByteArray()).getCertificate().isNull());
        QVERIFY(
            identity
                .getTokenCertificateByFingerprint(softwareRecord(QStringLiteral("bob")).sha256Fingerprint())
                .getCertificate()
                .isNull());
    }
};

// No GUI is needed, so a core application is enough. The moc file is included after the class
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same translation
// unit.
QTEST_GUILESS_MAIN(TestEncryptionIdentity)
#include "testencryptionidentity.moc"
