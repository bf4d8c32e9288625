// The set-up of an account's encryption identity against the test server's encryption app and
// the session's Secret Service: a fresh identity, restoring it on another device with the
// mnemonic, what each failure keeps, forgetting, and other users' certificates.
#include "clientsideencryption.h"
#include "encryptionserveraccount.h"
#include "encryptionreference.h"
#include "keychainentries.h"
#include "keychainrefusal.h"
#include "logcapture.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <functional>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::EncryptionServerAccount;
using TestSupport::KeychainRefusal;
using TestSupport::LogCapture;
namespace Reference = TestSupport::EncryptionReference;

// The call runs during static initialization, before main(), and is wanted for its effect. The
// constant merely gives it a place at namespace scope, so nothing reads it.
[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {

// Twelve words separated by single blanks. completeKeychainAndServer() searches the log for two
// neighbouring words of this phrase, "absurd abuse", so a change of words has to be carried over
// there.
const QString mnemonic =
    QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");

// Derives the wrapping key straight through OpenSSL, so that the envelope is checked against a
// second implementation and not against the class under test. The passphrase is used exactly as
// given: the caller strips the blanks between the words first. A failed derivation gives an empty
// array.
QByteArray pbkdf2Sha256(const QString &passphrase, const QByteArray &salt)
{
    QByteArray key(32, '\0');
    const QByteArray pass = passphrase.toUtf8();
    if (PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()),
            reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), 600000, EVP_sha256(),
            int(key.size()), reinterpret_cast<unsigned char *>(key.data()))
        != 1)
        return {};
    return key;
}

// The public key of a PEM certificate or private key, through the openssl command.
QByteArray publicKeyOf(const QByteArray &pem, bool certificate)
{
    // Both commands print the public key in the same PEM form, so the results for a certificate
    // and a private key can be compared byte by byte. Without -noout, x509 would print the
    // certificate as well. A failed run gives an empty array, and two failures would compare
    // equal, so a caller must also check that the result is not empty.
    const auto run = Reference::run(QStringLiteral("openssl"),
        certificate ? QStringList{QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-pubkey")}
                    : QStringList{QStringLiteral("pkey"), QStringLiteral("-pubout")},
        pem);
    return run.exitCode == 0 ? run.output : QByteArray();
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so no test sees
// the account, server or journal of the one before. runSetup() tells whether a new identity was
// made and not whether set-up worked: restoring an identity and failing both give false here, so
// tests check isInitialized() or the stored entries as well.
class TestEncryptionSetup : public QObject
{
    Q_OBJECT

    std::unique_ptr<EncryptionServerAccount> _fixture;
    // Lives as long as the test object, not one test, so a file written again under the same name
    // replaces the earlier one.
    QTemporaryDir _dir;

    // Valid from init() to cleanup(); outside a running test the pointer is null.
    EncryptionServerAccount &fixture() { return *_fixture; }
    ClientSideEncryption &identity() { return fixture().identity(); }

    // Returns the full path, or an empty string if the file cannot be opened. The QFile is closed
    // on return, which flushes the contents before the path is handed to another process.
    QString writeTemp(const QString &name, const QByteArray &contents)
    {
        QFile file(_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(contents);
        return file.fileName();
    }

    // A certificate for alice's test key, issued by the server's key.
    QByteArray serverIssuedAliceCertificate()
    {
        // The request is made with alice-key.pem, so the certificate fits the private key that
        // tests wrap or plant for alice.
        const auto csr = Reference::run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"),
                Reference::dataPath(QStringLiteral("alice-key.pem")), QStringLiteral("-subj"),
                QStringLiteral("/CN=alice")});
        return fixture().api().signCertificateRequest(csr.output, QStringLiteral("alice"));
    }

    int requests(const QByteArray &verb, const QString &name)
    {
        // The dollar sign anchors the name at the end of the path: "public-key" becomes the
        // pattern "/api/v2/public-key$", which does not match a path that goes on after the name.
        return fixture().server().journal().count(verb, QStringLiteral("/api/v2/") + name + QLatin1Char('$'));
    }

private slots:
    void init()
    {
        _fixture = std::make_unique<EncryptionServerAccount>();
        // A failed check in init() makes Qt Test skip the test function, so the tests can use the
        // fixture without checking it again.
        QVERIFY(fixture().isValid());
    }

    void cleanup() { _fixture.reset(); }

    void freshAccountGetsANewIdentity()
    {
        QSignalSpy canEncrypt(&identity(), &ClientSideEncryption::canEncryptChanged);
        // True stands for a newly generated identity. Comparing with an optional also tells apart
        // a run that gave no answer, which would equal neither true nor false.
        QCOMPARE(fixture().runSetup(), std::optional<bool>(true));
        QVERIFY(identity().isInitialized());
        QVERIFY(!canEncrypt.isEmpty());

        // The request the server signed: five attributes, the user as CN.
        const auto signing =
            fixture().server().journal().matching("POST", QStringLiteral("/api/v2/public-key$"));
        QCOMPARE(signing.size(), 1);
        // The value starts after the first four bytes of the body. Percent decoding leaves a
        // literal plus sign alone, which matters because the Base64 of a PEM request may contain
        // one.
        const QByteArray csr = QByteArray::fromPercentEncoding(signing.first().body.mid(4));
        const auto subject = Reference::run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-noout"), QStringLiteral("-subject")}, csr);
        // The comparison covers the order of the attributes too, and the blanks around the equals
        // signs are part of the text openssl prints.
        QCOMPARE(subject.output.trimmed(),
            QByteArray("subject=C = DE, ST = Berlin, L = Berlin, O = Brevora, CN = alice"));

        // Four entries in the keychain, all under the account's URL and id.
        for (const QString &suffix : {QStringLiteral("_e2e-private"), QStringLiteral("_e2e-certificate"),
                 QStringLiteral("_e2e-public"), QStringLiteral("_e2e-mnemonic")}) {
            QVERIFY2(fixture().keychainKey(suffix).endsWith(
                         QLatin1Char(':') + fixture().account()->url().toString() + QStringLiteral("/:0")),
                qPrintable(suffix));
            QVERIFY2(fixture().entry(suffix).value_or(QByteArray()).size() > 0, qPrintable(suffix));
        }
        // The optional can be dereferenced without a check, here and for the other entries below,
        // because the loop above has already ended the test if one of the four was missing or
        // empty.
        const QString words = QString::fromUtf8(*fixture().entry(QStringLiteral("_e2e-mnemonic")));
        QCOMPARE(words, identity().getMnemonic());
        const QStringList list = words.split(QLatin1Char(' '));
        QCOMPARE(list.size(), 12);
        // A set drops duplicates, so a size of 12 shows that no word was drawn twice.
        QCOMPARE(QSet<QString>(list.begin(), list.end()).size(), 12);

        // The certificate is the server's, verifiable with its authority.
        const QByteArray certificate = *fixture().entry(QStringLiteral("_e2e-certificate"));
        // The keychain holds the server's PEM byte for byte, not a version written out anew.
        QCOMPARE(certificate, fixture().api().publicKey(QStringLiteral("alice")));
        const auto verified = Reference::run(QStringLiteral("openssl"),
            {QStringLiteral("verify"), QStringLiteral("-CAfile"),
                writeTemp(QStringLiteral("authority.pem"), fixture().api().serverCertificatePem()),
                writeTemp(QStringLiteral("alice.pem"), certificate)});
        QVERIFY2(verified.exitCode == 0, QByteArray(verified.output + verified.errors).constData());

        // The wrapped key on the server opens with the mnemonic alone, and is the certificate's key.
        const QList<QByteArray> parts = fixture().api().privateKey(QStringLiteral("alice")).split('|');
        // The envelope is sealed key, IV and salt, in this order, each in Base64. The separator is
        // not in the Base64 alphabet, so the split cannot cut through a field.
        QCOMPARE(parts.size(), 3);
        const QByteArray iv = QByteArray::fromBase64(parts.at(1));
        const QByteArray salt = QByteArray::fromBase64(parts.at(2));
        QCOMPARE(iv.size(), 12);
        QCOMPARE(salt.size(), 40);
        // The passphrase is the words run together: "abandon ability" would go in as
        // "abandonability". Leaving the blanks in would derive another key, and GCM authentication
        // would fail.
        const QByteArray wrappingKey = pbkdf2Sha256(QString(words).remove(QLatin1Char(' ')), salt);
        const auto opened = Reference::aesGcmOpen(wrappingKey, iv, QByteArray::fromBase64(parts.at(0)));
        QVERIFY(opened);
        // The envelope holds the PEM in Base64.
        const QByteArray pem = QByteArray::fromBase64(*opened);
        QCOMPARE(pem, *fixture().entry(QStringLiteral("_e2e-private")));
        QCOMPARE(publicKeyOf(pem, false), publicKeyOf(certificate, true));
        // Guards the comparison above, which would also hold if openssl had failed on both inputs
        // and given two empty arrays.
        QVERIFY(!publicKeyOf(certificate, true).isEmpty());
    }

    void anotherDeviceRestoresWithTheMnemonic()
    {
        QCOMPARE(fixture().runSetup(), std::optional<bool>(true));
        const QString words = identity().getMnemonic();
        const QByteArray privateKey = identity().getPrivateKey();

        // A wrong entry brings the prompt back with it; capitals and doubled blanks still open.
        AccountPtr profile = fixture().addProfile();
        // Turns a phrase such as "abandon ability" into "Abandon  ability", with a capital first
        // letter and two blanks, to show that the entry is normalised before the key is derived.
        QString typed = words;
        typed.replace(QLatin1Char(' '), QStringLiteral("  "));
        typed[0] = typed.at(0).toUpper();
        // The answers are used in order, one for each prompt. The first prompt carries no text,
        // the second carries the rejected entry, which is what promptsShown() is compared with.
        fixture().answers = {QStringLiteral("wrong words"), typed};
        QCOMPARE(fixture().runSetup(profile), std::optional<bool>(false));
        QCOMPARE(fixture().promptsShown(), (QStringList{QString(), QStringLiteral("wrong words")}));
        ClientSideEncryption &restored = *profile->e2e();
        QVERIFY(restored.isInitialized());
        QCOMPARE(restored.getPrivateKey(), privateKey);
        // The keychain gets the mnemonic as it was typed, capital and doubled blanks included, not
        // the normalised form. The writes may finish after runSetup() has answered, hence the
        // retrying comparison.
        QTRY_COMPARE(
            fixture().entry(QStringLiteral("_e2e-mnemonic"), profile).value_or(QByteArray()), typed.toUtf8());
        QTRY_COMPARE(
            fixture().entry(QStringLiteral("_e2e-private"), profile).value_or(QByteArray()), privateKey);
    }

    void cancellingTheMnemonicForgets()
    {
        QCOMPARE(fixture().runSetup(), std::optional<bool>(true));
        AccountPtr profile = fixture().addProfile();
        // The null string stands for a cancelled prompt. It comes second, so the test covers
        // giving up after a wrong entry, with two prompts shown.
        fixture().answers = {QStringLiteral("wrong words"), QString()};
        QCOMPARE(fixture().runSetup(profile), std::optional<bool>(false));
        QCOMPARE(fixture().promptsShown().size(), 2);
        // Forgetting goes on after the answer, since it waits for keychain deletions, so the state
        // is polled.
        QTRY_VERIFY(!profile->e2e()->isInitialized());
        QVERIFY(!fixture().entry(QStringLiteral("_e2e-private"), profile));
    }

    void legacyEnvelopesOpen_data()
    {
        // The envelope carries neither digest nor round count, just sealed key, IV and salt. Each
        // row is therefore a combination the client has to recognise by itself.
        QTest::addColumn<QString>("digest");
        QTest::addColumn<int>("iterations");
        QTest::newRow("SHA-1, 600,000 rounds") << "sha1" << 600000;
        QTest::newRow("SHA-1, 1,024 rounds") << "sha1" << 1024;
        QTest::newRow("SHA-256, 600,000 rounds") << "sha256" << 600000;
    }

    void legacyEnvelopesOpen()
    {
        QFETCH(QString, digest);
        QFETCH(int, iterations);
        // Wrapped by python3-cryptography as an older client did.
        const QByteArray script =
            "import base64, os, sys\n"
            "from cryptography.hazmat.primitives import hashes\n"
            "from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC\n"
            "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
            "phrase, digest, rounds, path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]\n"
            "salt, iv = os.urandom(40), os.urandom(12)\n"
            "algorithm = hashes.SHA1() if digest == 'sha1' else hashes.SHA256()\n"
            "key = PBKDF2HMAC(algorithm=algorithm, length=32, salt=salt, iterations=rounds)"
            ".derive(phrase.encode())\n"
            "sealed = AESGCM(key).encrypt(iv, base64.b64encode(open(path, 'rb').read()), None)\n"
            "print('|'.join(base64.b64encode(p).decode() for p in (sealed, iv, salt)))\n";
        // The arguments follow the order in which the script unpacks them: phrase without blanks,
        // digest, rounds, key file. The script treats any digest other than "sha1" as SHA-256.
        const auto wrapped = Reference::run(QStringLiteral("python3"),
            {writeTemp(QStringLiteral("wrap.py"), script), QString(mnemonic).remove(QLatin1Char(' ')), digest,
                QString::number(iterations), Reference::dataPath(QStringLiteral("alice-key.pem"))});
        QVERIFY2(wrapped.exitCode == 0, wrapped.errors.constData());
        // The certificate has to belong to alice-key.pem, the same key the script has just
        // wrapped, so that certificate and private key form a pair.
        fixture().api().setPublicKey(QStringLiteral("alice"), serverIssuedAliceCertificate());
        // Trimming removes the newline that print() adds, which would otherwise end up in the salt
        // field.
        fixture().api().setPrivateKey(QStringLiteral("alice"), wrapped.output.trimmed());

        fixture().answers = {mnemonic};
        QCOMPARE(fixture().runSetup(), std::optional<bool>(false));
        QVERIFY(identity().isInitialized());
        // The script encodes the key file unchanged, so the restored key must equal it to the last
        // byte.
        QCOMPARE(identity().getPrivateKey(), Reference::dataFile(QStringLiteral("alice-key.pem")));
    }

    void completeKeychainAndServer()
    {
        fixture().plantIdentity(mnemonic);
        LogCapture log;
        QCOMPARE(fixture().runSetup(), std::optional<bool>(false));
        QVERIFY(identity().isInitialized());
        QCOMPARE(identity().getMnemonic(), mnemonic);
        // With a complete identity in the keychain, set-up succeeds without fetching the server's
        // key.
        QCOMPARE(requests("GET", QStringLiteral("server-key")), 0);
        // Keys and words never reach the log.
        const QByteArray keyLine = Reference::dataFile(QStringLiteral("alice-key.pem")).split('\n').at(1);
        for (const QString &line : log.messages()) {
            QVERIFY(!line.contains(QStringLiteral("absurd abuse")));
            QVERIFY(!line.contains(QString::fromLatin1(keyLine)));
        }
    }

    void serverWithoutEncryption()
    {
        fixture().account()->setCapabilities({});
        // Cleared after the account is ready and right before the run, so that requests made while
        // preparing the fixture are not counted.
        fixture().server().journal().clear();
        QCOMPARE(fixture().runSetup(), std::optional<bool>(false));
        QCOMPARE(fixture().server().journal().size(), 0);
    }

    void oneRunAtATime()
    {
        fixture().plantIdentity(mnemonic);
        LogCapture log;
        QSignalSpy finished(&identity(), &ClientSideEncryption::initializationFinished);
        identity().initialize(nullptr);
        // The second call comes before the event loop has run, so the first run cannot have
        // finished. It must be turned away with a log line, not queued.
        identity().initialize(nullptr);
        QVERIFY(finished.wait());
        // Leaves time for a second run to show itself. Without the wait, the counts below would be
        // taken right after the first signal and could miss a late one.
        QTest::qWait(300);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(requests("GET", QStringLiteral("public-key")), 1);
        QVERIFY(log.contains(QStringLiteral("under way")));
    }

    void failures_data()
    {
        // The situation is a key that failures() compares by text. Its last branch takes whatever
        // is left over, so a new row needs a branch of its own or it will run as a refused
        // keychain read. A 404 means the server no longer has the identity and the local one is
        // forgotten; a passing failure must keep it.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("forgets");
        QTest::newRow("404 on public-key") << "no public key" << true;
        QTest::newRow("404 on private-key") << "no private key" << true;
        QTest::newRow("500 on public-key") << "public key 500" << false;
        QTest::newRow("no answer to public-key") << "public key closed" << false;
        QTest::newRow("refused keychain read") << "keychain refuses reads" << false;
    }

    // A complete identity in the keychain and a server that answers otherwise than 200.
    void failures()
    {
        QFETCH(QString, situation);
        QFETCH(bool, forgets);
        fixture().plantIdentity(mnemonic);
        // Held by pointer because the refusal has to end in the middle of the test, and because
        // most rows do without one.
        std::unique_ptr<KeychainRefusal> refusal;
        if (situation == QLatin1String("no public key"))
            fixture().api().setPublicKey(QStringLiteral("alice"), {});
        else if (situation == QLatin1String("no private key"))
            fixture().api().setPrivateKey(QStringLiteral("alice"), {});
        else if (situation == QLatin1String("public key 500"))
            fixture().server().faults().add(Fault::onPath("/public-key$").reply(500));
        else if (situation == QLatin1String("public key closed"))
            fixture().server().faults().add(Fault::onPath("/public-key$").closeBeforeReply());
        else
            refusal = std::make_unique<KeychainRefusal>(
                QRegularExpression(QStringLiteral("_e2e-")), KeychainRefusal::Reads);

        QCOMPARE(fixture().runSetup(), std::optional<bool>(false));
        // The refusal matches reads of these same entries, so it must be lifted before the test
        // looks at the keychain itself.
        refusal.reset();
        QTest::qWait(200); // deletions, if any, complete
        for (const QString &suffix : {QStringLiteral("_e2e-private"), QStringLiteral("_e2e-certificate"),
                 QStringLiteral("_e2e-mnemonic")})
            QCOMPARE(fixture().entry(suffix).has_value(), !forgets);
        QVERIFY(fixture().entry(QStringLiteral("_e2e-public")).has_value());
        // When the keychain cannot be read, the run ends before it asks the encryption app
        // anything.
        if (situation == QLatin1String("keychain refuses reads"))
            QCOMPARE(fixture().server().journal().count({}, QStringLiteral("end_to_end_encryption")), 0);
    }

    void serverKeyThatNeverValidates()
    {
        // The server hands out a certificate its key never signed.
        fixture().api().setPublicKey(
            QStringLiteral("alice"), Reference::dataFile(QStringLiteral("alice.pem")));
        LogCapture log;
        QCOMPARE(fixture().runSetup(), std::optional<bool>(false));
        // One request for the first attempt and one for each restart: a limit of 3 would give 4
        // requests. The bound is what keeps a certificate that cannot validate from causing an
        // endless loop.
        QCOMPARE(
            requests("GET", QStringLiteral("server-key")), 1 + ClientSideEncryption::MaxServerKeyRestarts);
        QVERIFY(log.contains(QStringLiteral("Error invalid server public key")));
        QVERIFY(!identity().isInitialized());
    }

    void failedKeyUploadGivesUp()
    {
        // Limited to POST, so that a GET of the private key is still answered normally and set-up
        // gets as far as the upload.
        fixture().server().faults().add(Fault::onPath("/private-key$").method("POST").reply(500));
        QSignalSpy forgotten(&identity(), &ClientSideEncryption::sensitiveDataForgotten);
        QCOMPARE(fixture().runSetup(), std::optional<bool>(false));
        QTRY_VERIFY(!forgotten.isEmpty());
        QVERIFY(!identity().isInitialized());
        QVERIFY(!fixture().entry(QStringLiteral("_e2e-private")));
        QVERIFY(!fixture().entry(QStringLiteral("_e2e-mnemonic")));
        // The public key entry outlives the giving up, while the private key and mnemonic are
        // deleted because no copy of the key reached the server.
        QVERIFY(fixture().entry(QStringLiteral("_e2e-public")));
        QVERIFY(fixture().api().privateKey(QStringLiteral("alice")).isEmpty());
    }

    void noRequestNoIdentity()
    {
        // A user name too long for a certificate's CN: the request cannot be built, and nothing
        // may be stored or sent for a key nobody could get signed.
        fixture().account()->setDavUser(QString(65, QLatin1Char('a')));
        QCOMPARE(fixture().runSetup(), std::optional<bool>(false));
        QCOMPARE(fixture().server().journal().count("POST"), 0);
        QVERIFY(!fixture().entry(QStringLiteral("_e2e-mnemonic")));
        QVERIFY(!fixture().entry(QStringLiteral("_e2e-private")));
        // The mnemonic goes once its keychain entry is deleted, which may come after the answer.
        QTRY_VERIFY(!identity().isInitialized());
    }

    void noSaltNoUpload()
    {
        // The random source fails for the wrapping salt alone: the key is not uploaded half made.
        EncryptionHelper::setRandomSource(
            [](unsigned char *buffer, int count) { return count != 40 && RAND_bytes(buffer, count) == 1; });
        // The random source is static and would outlast this test's fixture. The guard also runs
        // when a failing check returns from the function early.
        const auto restore = qScopeGuard([] { EncryptionHelper::setRandomSource({}); });
        QCOMPARE(fixture().runSetup(), std::optional<bool>(false));
        QCOMPARE(requests("POST", QStringLiteral("private-key")), 0);
        QVERIFY(fixture().api().privateKey(QStringLiteral("alice")).isEmpty());
        QTRY_VERIFY(!identity().isInitialized());
    }

    void noPrivateKeyOnTheServer()
    {
        // The server has a certificate but no private key for alice, so there is nothing to
        // restore and the run must stop instead of making a new pair.
        fixture().api().setPublicKey(QStringLiteral("alice"), serverIssuedAliceCertificate());
        LogCapture log;
        QCOMPARE(fixture().runSetup(), std::optional<bool>(false));
        QVERIFY(log.contains(QStringLiteral("No private key on the server: setup is incomplete.")));
        QVERIFY(!identity().isInitialized());
    }

    void generationNotAllowed()
    {
        fixture().account()->setE2eEncryptionKeysGenerationAllowed(false);
        // The awaited message is logged at debug level, so the capture switches that level on for
        // its category.
        LogCapture log(QStringLiteral("brevora.sync.clientsideencryption.debug=true"));
        QCOMPARE(fixture().runSetup(), std::optional<bool>(false));
        QVERIFY(log.contains(QStringLiteral("User did not allow E2E keys generation.")));
        QCOMPARE(fixture().server().journal().count("POST"), 0);
    }

    void forgettingOrder()
    {
        fixture().plantIdentity(mnemonic);
        QCOMPARE(fixture().runSetup(), std::optional<bool>(false));
        QVERIFY(identity().isInitialized());

        QStringList signals_;
        // Builds one slot per signal that appends the signal's name, so that the list shows the
        // order across different signals, which separate spies could not.
        const auto record = [&signals_](const char *name) {
            return [&signals_, name] { signals_ << QLatin1String(name); };
        };
        ClientSideEncryption *e2e = &identity();
        connect(e2e, &ClientSideEncryption::canEncryptChanged, this, record("canEncrypt"));
        connect(e2e, &ClientSideEncryption::canDecryptChanged, this, record("canDecrypt"));
        connect(e2e, &ClientSideEncryption::userCertificateNeedsMigrationChanged, this, record("migration"));
        connect(e2e, &ClientSideEncryption::privateKeyDeleted, this, record("privateKey"));
        connect(e2e, &ClientSideEncryption::certificateDeleted, this, record("certificate"));
        connect(e2e, &ClientSideEncryption::mnemonicDeleted, this, record("mnemonic"));
        connect(e2e, &ClientSideEncryption::sensitiveDataForgotten, this, record("forgotten"));
        // Connected after the recording slots. Qt calls slots in the order of connection, so once
        // this spy has an entry, "forgotten" is already in the list.
        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        e2e->forgetSensitiveData();
        // Checked without returning to the event loop: these three signals are sent from within
        // forgetSensitiveData(), before a keychain deletion has been reported.
        QCOMPARE(signals_,
            (QStringList{
                QStringLiteral("canDecrypt"), QStringLiteral("canEncrypt"), QStringLiteral("migration")}));
        QVERIFY(e2e->getPrivateKey().isEmpty());
        QVERIFY(e2e->getCertificate().isNull());
        QVERIFY(e2e->isInitialized()); // until the mnemonic's entry is gone
        QTRY_VERIFY(!forgotten.isEmpty());
        // Gives a surplus signal time to arrive after the last expected one; it would make the
        // list below too long.
        QTest::qWait(100);
        // Skips the three signals already checked. Encrypting and decrypting are announced again
        // once the certificate's deletion is reported, and the end is announced after the
        // mnemonic, the last entry to go.
        QCOMPARE(signals_.mid(3),
            (QStringList{QStringLiteral("privateKey"), QStringLiteral("certificate"),
                QStringLiteral("canEncrypt"), QStringLiteral("canDecrypt"), QStringLiteral("mnemonic"),
                QStringLiteral("forgotten")}));
        QVERIFY(!e2e->isInitialized());
        QVERIFY(!fixture().entry(QStringLiteral("_e2e-private")));
        QVERIFY(!fixture().entry(QStringLiteral("_e2e-certificate")));
        QVERIFY(!fixture().entry(QStringLiteral("_e2e-mnemonic")));
        QVERIFY(fixture().entry(QStringLiteral("_e2e-public")));
    }

    void identityLoadedWhileForgettingSurvives()
    {
        fixture().plantIdentity(mnemonic, false);
        ClientSideEncryption &e2e = identity();
        e2e.setPrivateKey(Reference::dataFile(QStringLiteral("alice-key.pem")));
        e2e.forgetSensitiveData();
        // The next identity arrives before the deletions have completed.
        const QSslCertificate next(Reference::dataFile(QStringLiteral("bob.pem")));
        e2e.setCertificate(next);
        e2e.setPrivateKey(Reference::dataFile(QStringLiteral("bob-key.pem")));
        // Called by name through the meta-object system, so the compiler does not notice a renamed
        // method or a changed argument type. The check on the result does.
        QVERIFY(QMetaObject::invokeMethod(&e2e, "setMnemonic", Q_ARG(QString, QStringLiteral("bob words"))));
        // The spy can be set up this late because deletions are reported from the event loop,
        // which has not run since forgetting began.
        QSignalSpy mnemonicDeleted(&e2e, &ClientSideEncryption::mnemonicDeleted);
        QVERIFY(mnemonicDeleted.wait());
        QTest::qWait(100);
        // The late deletion reports belong to the old identity and must not clear the values that
        // were set in the meantime.
        QCOMPARE(e2e.getCertificate(), next);
        QCOMPARE(e2e.getPrivateKey(), Reference::dataFile(QStringLiteral("bob-key.pem")));
        QCOMPARE(e2e.getMnemonic(), QStringLiteral("bob words"));
    }

    void failedMnemonicDeletionKeepsIt()
    {
        fixture().plantIdentity(mnemonic, false);
        QVERIFY(QMetaObject::invokeMethod(&identity(), "setMnemonic", Q_ARG(QString, mnemonic)));
        // Only deletions of the mnemonic are refused. The private key and certificate can still
        // go, which leaves the half-finished state this test is about.
        KeychainRefusal refusal(
            QRegularExpression(QStringLiteral("_e2e-mnemonic")), KeychainRefusal::Deletes);
        LogCapture log;
        QSignalSpy forgotten(&identity(), &ClientSideEncryption::sensitiveDataForgotten);
        QSignalSpy certificateDeleted(&identity(), &ClientSideEncryption::certificateDeleted);
        identity().forgetSensitiveData();
        QVERIFY(certificateDeleted.wait());
        QTRY_VERIFY(log.contains(QStringLiteral("Mnemonic could not be deleted:")));
        // The end of forgetting is not announced while the mnemonic remains, and the mnemonic
        // stays in memory to match its keychain entry.
        QCOMPARE(forgotten.count(), 0);
        QCOMPARE(identity().getMnemonic(), mnemonic);
        QCOMPARE(log.count(QStringLiteral("Some sensitive data emaining:")), 2);
    }

    void othersCertificatesFromTheServer()
    {
        // Issues a certificate by the server's key and files it under the given user. All share
        // bob's key, so the cases differ just in the user and the common name.
        const auto issue = [this](const QString &user, const QString &commonName) {
            const auto csr = Reference::run(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"),
                    Reference::dataPath(QStringLiteral("bob-key.pem")), QStringLiteral("-subj"),
                    QStringLiteral("/CN=") + commonName});
            fixture().api().setPublicKey(
                user, fixture().api().signCertificateRequest(csr.output, commonName));
        };
        issue(QStringLiteral("alice"), QStringLiteral("alice"));
        issue(QStringLiteral("carol"), QStringLiteral("carol"));
        // Stored with a capital but asked for as "bob" below. The result leaves it out, so names
        // are matched with regard to case.
        issue(QStringLiteral("Bob"), QStringLiteral("Bob"));
        issue(QStringLiteral("dave"), QStringLiteral("mallory")); // issued for another user
        fixture().api().setPublicKey(
            QStringLiteral("erin"), Reference::dataFile(QStringLiteral("forger.pem")));
        // The server's key is taken only as the one that issued this identity's own certificate.
        identity().setCertificate(QSslCertificate(fixture().api().publicKey(QStringLiteral("alice"))));

        QSignalSpy fetched(&identity(), &ClientSideEncryption::certificatesFetchedFromServer);
        const QStringList asked{
            QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("dave"), QStringLiteral("erin")};
        identity().getUsersPublicKeyFromServer(asked);
        QVERIFY(fetched.wait());
        // The signal repeats the full list of users asked for, not just those with a result, so a
        // receiver can tell who was left out. Of the four, alice alone has a certificate under her
        // own name from the right issuer.
        QCOMPARE(fetched.first().at(0).toStringList(), asked);
        const auto results = fetched.first().at(1).value<QHash<QString, BrevoraSslCertificate>>();
        QCOMPARE(results.keys(), QStringList{QStringLiteral("alice")});
        QCOMPARE(results.value(QStringLiteral("alice")).get().toPem(),
            fixture().api().publicKey(QStringLiteral("alice")));

        // The users went as one compact JSON array.
        const auto request =
            fixture().server().journal().matching("GET", QStringLiteral("/public-key$")).first();
        // The brackets, quotes and commas of the array are percent-encoded as well, so the value
        // begins with %5B%22alice%22%2C%22bob%22.
        QCOMPARE(request.query,
            "users=" + QUrl::toPercentEncoding(QStringLiteral("[\"alice\",\"bob\",\"dave\",\"erin\"]"))
                + "&format=json");
    }

    // A server that answers with a key of its own making vouches for nobody: the key must have
    // issued this identity's certificate before any other user's certificate is taken from it.
    void othersCertificatesUnderAnotherKey()
    {
        const auto csr = Reference::run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"),
                Reference::dataPath(QStringLiteral("bob-key.pem")), QStringLiteral("-subj"),
                QStringLiteral("/CN=carol")});
        fixture().api().setPublicKey(QStringLiteral("carol"),
            fixture().api().signCertificateRequest(csr.output, QStringLiteral("carol")));
        // This certificate was not issued by the server's key. Carol's own is in order, with the
        // right issuer and name, so an empty result can come from nothing but the failed check of
        // the identity's issuer.
        identity().setCertificate(QSslCertificate(Reference::dataFile(QStringLiteral("alice.pem"))));

        QSignalSpy fetched(&identity(), &ClientSideEncryption::certificatesFetchedFromServer);
        identity().getUsersPublicKeyFromServer({QStringLiteral("carol")});
        // The signal comes even when no certificate is accepted, so a caller waiting for it gets
        // an answer.
        QVERIFY(fetched.wait());
        using Certificates = QHash<QString, BrevoraSslCertificate>;
        // The alias keeps the comma between the template arguments out of the macro call, where
        // the preprocessor would take it to separate two macro arguments.
        QVERIFY(fetched.first().at(1).value<Certificates>().isEmpty());
    }

    void othersCertificatesInTheKeychain()
    {
        const QSslCertificate bob(Reference::dataFile(QStringLiteral("bob.pem")));
        QSignalSpy written(&identity(), &ClientSideEncryption::certificateWriteComplete);
        identity().writeCertificate(QStringLiteral("bob"), bob);
        QVERIFY(written.wait());
        QCOMPARE(written.first().at(0).toString(), QStringLiteral("bob"));

        // Two reads in flight: each answer names its user.
        QSignalSpy fetched(&identity(), &ClientSideEncryption::certificateFetchedFromKeychain);
        identity().fetchCertificateFromKeyChain(QStringLiteral("nobody"));
        identity().fetchCertificateFromKeyChain(QStringLiteral("bob"));
        // Both reads must answer, including the one for a user without an entry, who gets a null
        // certificate instead of silence.
        QTRY_COMPARE(fetched.count(), 2);
        // Collected by user name because the order in which the two answers arrive is not part of
        // what is tested.
        QHash<QString, QSslCertificate> answers;
        for (const auto &arguments : std::as_const(fetched))
            answers.insert(arguments.at(0).toString(), arguments.at(1).value<QSslCertificate>());
        QCOMPARE(answers.value(QStringLiteral("bob")), bob);
        QVERIFY(answers.value(QStringLiteral("nobody")).isNull());

        // Cached by user and server, not by account: another device of the same server reads it.
        const QString key = QStringLiteral("bob_e2e-certificate:") + fixture().account()->url().toString()
            + QStringLiteral("/:bob");
        QCOMPARE(TestSupport::readKeychainEntry(key).value_or(QByteArray()), bob.toPem());
        // The key names bob and not this account's id, so the test removes the entry itself to
        // leave nothing for a later run to find.
        TestSupport::deleteKeychainEntry(key);
    }

    void brevoraCertificateValue()
    {
        BrevoraSslCertificate empty;
        QVERIFY(empty.get().isNull());
        QSslCertificate source(Reference::dataFile(QStringLiteral("bob.pem")));
        // Taken before the move, since the source is null afterwards and could no longer serve for
        // comparison.
        const QSslCertificate copy = source;
        BrevoraSslCertificate moved(std::move(source));
        QVERIFY(source.isNull()); // NOLINT: the move leaves the source null
        QCOMPARE(moved.get(), copy);
        BrevoraSslCertificate other;
        other = std::move(moved);
        QCOMPARE(other.get(), copy);
    }
};

// Creates the application object whose event loop delivers the signals awaited above. The moc
// output is included below because a class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_MAIN(TestEncryptionSetup)
#include "testencryptionsetup.moc"
