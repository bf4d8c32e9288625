// Random bytes, key derivation, PEM conversion, the OpenSSL and libp11 owners, and the two text
// envelopes (wrapped private key, symmetric string), checked against an independent implementation.
#include "certificateinformation.h"
#include "clientsideencryption.h"
#include "encryptionreference.h"
#include "logcapture.h"

#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/evp.h>

using namespace HVC;
namespace Reference = TestSupport::EncryptionReference;

[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {
const QString AllEncryptionLogs = QStringLiteral("brevora.sync.clientsideencryption*.debug=true");

QJsonObject derivation(const QString &name)
{
    for (const auto &value : Reference::vectors().value(QStringLiteral("derivations")).toArray()) {
        if (value.toObject().value(QStringLiteral("name")).toString() == name)
            return value.toObject();
    }
    return {};
}

QByteArray hexOf(const QJsonObject &object, const char *key)
{
    return QByteArray::fromHex(object.value(QLatin1String(key)).toString().toLatin1());
}

struct Envelope
{
    QByteArray sealed;
    QByteArray iv;
    QByteArray salt;
    int parts = 0;
};

// "sealed|iv" in Base64.
QByteArray envelopeOf(const QByteArray &sealed, const QByteArray &iv)
{
    QByteArray text = sealed.toBase64();
    text.append('|');
    text.append(iv.toBase64());
    return text;
}

Envelope parse(const QByteArray &text)
{
    const auto parts = text.split('|');
    Envelope envelope;
    envelope.parts = int(parts.size());
    envelope.sealed = QByteArray::fromBase64(parts.value(0));
    envelope.iv = QByteArray::fromBase64(parts.value(1));
    envelope.salt = QByteArray::fromBase64(parts.value(2));
    return envelope;
}

// A random source that always fails, for as long as it is alive.
struct FailingRandom
{
    FailingRandom()
    {
        EncryptionHelper::setRandomSource([](unsigned char *, int) { return false; });
    }
    ~FailingRandom() { EncryptionHelper::setRandomSource({}); }
};
}

class TestEncryptionKeys : public QObject
{
    Q_OBJECT

private slots:
    void randomBytes()
    {
        QVERIFY(EncryptionHelper::generateRandom(0).isEmpty());
        const auto first = EncryptionHelper::generateRandom(40);
        QCOMPARE(first.size(), 40);
        QVERIFY(first != EncryptionHelper::generateRandom(40));
    }

    void failingRandomSourceGivesNothing()
    {
        TestSupport::LogCapture capture;
        FailingRandom failing;
        QVERIFY(EncryptionHelper::generateRandom(16).isEmpty());
        QVERIFY(capture.contains(QStringLiteral("Random byte generation failed!")));
        // No IV, no envelope.
        QVERIFY(EncryptionHelper::encryptStringSymmetric(QByteArray(16, 'k'), "data").isEmpty());
        QVERIFY(EncryptionHelper::encryptPrivateKey(QByteArray(32, 'k'), "pem", "salt").isEmpty());
    }

    void randomFilenameIsAVersion4Uuid()
    {
        const QRegularExpression form(QStringLiteral("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$"));
        for (int i = 0; i < 20; ++i) {
            const auto name = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
            QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
        }
    }

    void derivationsMatchHashlib_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("mnemonic over a 40-byte salt") << QStringLiteral("mnemonic");
        QTest::newRow("empty salt") << QStringLiteral("empty salt");
        QTest::newRow("non-ASCII passphrase") << QStringLiteral("non-ascii");
    }

    void derivationsMatchHashlib()
    {
        QFETCH(QString, name);
        const auto row = derivation(name);
        QVERIFY(!row.isEmpty());
        const auto passphrase = row.value(QStringLiteral("passphrase")).toString();
        const auto salt = hexOf(row, "salt");
        const auto current = EncryptionHelper::generatePassword(passphrase, salt);
        const auto sha1 = EncryptionHelper::deprecatedSha1GeneratePassword(passphrase, salt);
        const auto legacy = EncryptionHelper::deprecatedGeneratePassword(passphrase, salt);
        QCOMPARE(current.toHex(), hexOf(row, "sha256").toHex());
        QCOMPARE(sha1.toHex(), hexOf(row, "sha1").toHex());
        QCOMPARE(legacy.toHex(), hexOf(row, "sha1Legacy").toHex());
        QCOMPARE(current.size(), 32);
        QVERIFY(current != sha1 && sha1 != legacy && current != legacy);
    }

    // RFC 6070's PBKDF2-HMAC-SHA1 rows; a longer output starts with the shorter one.
    void pbkdf2MatchesRfc6070_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("1 iteration") << QStringLiteral("password") << QByteArray("salt") << 1
                                     << QByteArray("0c60c80f961f0e71f3a9b524af6012062fe037a6");
        QTest::newRow("2 iterations") << QStringLiteral("password") << QByteArray("salt") << 2
                                      << QByteArray("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
        QTest::newRow("4096 iterations") << QStringLiteral("password") << QByteArray("salt") << 4096
                                         << QByteArray("4b007901b765489abead49d926f721d065a429c1");
        QTest::newRow("long password and salt")
            << QStringLiteral("passwordPASSWORDpassword")
            << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096
            << QByteArray("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
        QTest::newRow("NUL inside") << QString::fromLatin1("pass\0word", 9) << QByteArray("sa\0lt", 5) << 4096
                                    << QByteArray("56fa6aa75548099dcc37d7f03425e0c3");
    }

    void pbkdf2MatchesRfc6070()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, iterations);
        QFETCH(QByteArray, expected);
        const auto key = EncryptionHelper::internals::pbkdf2(password, salt, false, iterations, 32);
        QCOMPARE(key.size(), 32);
        QCOMPARE(key.toHex().left(expected.size()), expected);
    }

    void privateKeyToPemGivesPkcs8()
    {
        const auto pkcs1 = Reference::dataFile(QStringLiteral("alice-key-pkcs1.pem"));
        QVERIFY(pkcs1.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        const auto pem = EncryptionHelper::privateKeyToPem(pkcs1);
        QVERIFY(pem.startsWith("-----BEGIN PRIVATE KEY-----"));
        // The same key as openssl's own conversion.
        const auto openssl = Reference::run(QStringLiteral("openssl"),
            {QStringLiteral("pkey"), QStringLiteral("-in"),
                Reference::dataPath(QStringLiteral("alice-key-pkcs1.pem"))});
        QCOMPARE(openssl.exitCode, 0);
        QCOMPARE(pem, openssl.output);
        QVERIFY(EncryptionHelper::privateKeyToPem("no key here").isEmpty());
    }

    void errorTextEmptiesTheQueue()
    {
        ERR_clear_error();
        QVERIFY(handleErrors().isEmpty());
        EVP_PKEY_CTX_new_id(-12345, nullptr); // fails, queueing an error
        QVERIFY(ERR_peek_error() != 0);
        QVERIFY(!handleErrors().isEmpty());
        QCOMPARE(ERR_peek_error(), 0UL);
    }

    void ownersReleaseOnce()
    {
        PKeyCtx unprepared(EVP_PKEY_RSA);
        QVERIFY(static_cast<EVP_PKEY_CTX *>(unprepared));
        auto failed = PKey::generate(unprepared); // key generation was never initialised
        QVERIFY(!static_cast<EVP_PKEY *>(failed));

        PKeyCtx ctx(EVP_PKEY_RSA);
        QCOMPARE(EVP_PKEY_keygen_init(ctx), 1);
        QVERIFY(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024) > 0);
        auto key = PKey::generate(ctx);
        QVERIFY(static_cast<EVP_PKEY *>(key));
        PKey moved(std::move(key));
        QVERIFY(!static_cast<EVP_PKEY *>(key));
        QVERIFY(static_cast<EVP_PKEY *>(moved));
        PKeyCtx movedCtx(std::move(ctx));
        QVERIFY(!static_cast<EVP_PKEY_CTX *>(ctx));

        Pkcs11Context context(Pkcs11Context::CreateContext);
        QVERIFY(context.get());
        Pkcs11Context taken(std::move(context));
        QVERIFY(!context.get());
        QVERIFY(taken.get());
        context.clear(); // empty: nothing to free
        taken = std::move(taken);
        QVERIFY(taken.get());

        TestSupport::LogCapture capture;
        Pkcs11SlotsDeleter{taken.get(), 0}(nullptr);
        QVERIFY(
            capture.contains(QStringLiteral("destructor"), QByteArray("brevora.sync.clientsideencryption")));
    }

    // The record decodes its key once, but always the key it holds: a replaced or cleared key is
    // never answered with the one decoded before, and a copy keeps working on its own.
    void decodedKeyFollowsTheKeyData()
    {
        const auto readPem = [](const QString &name) {
            QFile file(Reference::dataPath(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const auto alice = readPem(QStringLiteral("alice-key.pem"));
        const auto bob = readPem(QStringLiteral("bob-key.pem"));
        QVERIFY(!alice.isEmpty() && !bob.isEmpty());
        const auto same = [](const PKey &key, const QByteArray &pem) {
            Bio bio;
            BIO_write(bio, pem.constData(), static_cast<int>(pem.size()));
            const auto expected = PKey::readPrivateKey(bio);
            return static_cast<EVP_PKEY *>(key) && EVP_PKEY_eq(key, expected) == 1;
        };

        CertificateInformation record(
            CertificateInformation::SoftwareBrevoraCertificate, alice, QSslCertificate());
        QVERIFY(same(record.getEvpPrivateKey(), alice));
        QVERIFY(same(record.getEvpPrivateKey(), alice));
        const CertificateInformation copy = record;
        record.setPrivateKeyData(bob);
        QVERIFY(same(record.getEvpPrivateKey(), bob));
        QVERIFY(same(copy.getEvpPrivateKey(), alice));
        record.clear();
        QVERIFY(!static_cast<EVP_PKEY *>(record.getEvpPrivateKey()));
        QVERIFY(same(copy.getEvpPrivateKey(), alice));
    }

    // The client opens what python3-cryptography sealed, in every form a reader accepts.
    void wrappedKeyOpensReferenceEnvelopes_data()
    {
        QTest::addColumn<QString>("envelope");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("salt");
        const auto wrapped = Reference::vectors().value(QStringLiteral("wrappedKey")).toObject();
        const auto salt = hexOf(wrapped, "salt");
        QTest::newRow("three parts") << QStringLiteral("threeParts") << QStringLiteral("key") << salt;
        QTest::newRow("legacy separator") << QStringLiteral("legacy") << QStringLiteral("key") << salt;
        QTest::newRow("two parts, empty salt")
            << QStringLiteral("twoParts") << QStringLiteral("twoPartsKey") << QByteArray();
    }

    void wrappedKeyOpensReferenceEnvelopes()
    {
        QFETCH(QString, envelope);
        QFETCH(QString, key);
        QFETCH(QByteArray, salt);
        const auto wrapped = Reference::vectors().value(QStringLiteral("wrappedKey")).toObject();
        const auto text = wrapped.value(envelope).toString().toLatin1();
        const auto pem = wrapped.value(QStringLiteral("pem")).toString().toLatin1();

        QCOMPARE(EncryptionHelper::extractPrivateKeySalt(text), salt);
        // The key the opening derives itself from the mnemonic over the envelope's salt.
        const auto mnemonic =
            derivation(QStringLiteral("mnemonic")).value(QStringLiteral("passphrase")).toString();
        const auto derived =
            EncryptionHelper::generatePassword(mnemonic, EncryptionHelper::extractPrivateKeySalt(text));
        QCOMPARE(derived, hexOf(wrapped, key.toLatin1().constData()));
        QCOMPARE(EncryptionHelper::decryptPrivateKey(derived, text), pem);
        // The SHA-1 keys do not open it.
        QVERIFY(EncryptionHelper::decryptPrivateKey(
            EncryptionHelper::deprecatedSha1GeneratePassword(mnemonic, salt), text)
                    .isEmpty());
    }

    // The client's envelope opens with EVP directly.
    void wrappedKeySealsForReference()
    {
        const auto pem = Reference::dataFile(QStringLiteral("alice-key.pem"));
        const auto key = EncryptionHelper::generateRandom(32);
        const auto salt = EncryptionHelper::generateRandom(40);
        const auto text = EncryptionHelper::encryptPrivateKey(key, pem, salt);
        QCOMPARE(text.count('|'), 2);
        const auto envelope = parse(text);
        QCOMPARE(envelope.iv.size(), 12);
        QCOMPARE(envelope.salt, salt);
        QCOMPARE(envelope.sealed.size(), pem.toBase64().size() + 16);
        const auto opened = Reference::aesGcmOpen(key, envelope.iv, envelope.sealed);
        QVERIFY(opened);
        QCOMPARE(QByteArray::fromBase64(*opened), pem);
        // A fresh IV every time.
        const auto again = EncryptionHelper::encryptPrivateKey(key, pem, salt);
        QVERIFY(again != text);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, again), pem);
    }

    void symmetricStringBothWays()
    {
        const auto vector = Reference::vectors().value(QStringLiteral("symmetricString")).toObject();
        const auto key = hexOf(vector, "key");
        const auto data = vector.value(QStringLiteral("data")).toString().toLatin1();
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(
                     key, vector.value(QStringLiteral("envelope")).toString().toLatin1()),
            data);

        const auto text = EncryptionHelper::encryptStringSymmetric(key, data);
        QCOMPARE(text.count('|'), 1);
        const auto envelope = parse(text);
        QCOMPARE(envelope.iv.size(), 16);
        const auto opened = Reference::aesGcmOpen(key, envelope.iv, envelope.sealed);
        QVERIFY(opened);
        QCOMPARE(QByteArray::fromBase64(*opened), data);

        // Sealing nothing gives the tag alone, and opening it gives nothing back.
        const auto empty = EncryptionHelper::encryptStringSymmetric(key, QByteArray());
        QCOMPARE(parse(empty).sealed.size(), 16);
        QVERIFY(EncryptionHelper::decryptStringSymmetric(key, empty).isEmpty());
    }

    // Envelopes that must not open: each row says what is wrong and the line that says so.
    void envelopeRefusals_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("envelope");
        QTest::addColumn<QString>("reason");
        const QByteArray key(16, 'k');
        const QByteArray iv(16, 'i');
        const auto sealed = Reference::aesGcmSeal(key, iv, QByteArray("payload").toBase64());
        const auto good = envelopeOf(sealed, iv);
        QByteArray changed = sealed;
        changed[0] = char(changed[0] ^ 1);
        QTest::newRow("wrong key") << QByteArray(16, 'x') << good << QStringLiteral("Tag did not match!");
        QTest::newRow("one changed byte")
            << key << envelopeOf(changed, iv) << QStringLiteral("Tag did not match!");
        QTest::newRow("tag cut to 15 bytes")
            << key << envelopeOf(Reference::aesGcmSeal(key, iv, QByteArray(), 15), iv)
            << QStringLiteral("Could not set e2EeTag");
        QTest::newRow("short key") << QByteArray(15, 'k') << good
                                   << QStringLiteral("Error initialising key and iv");
        QTest::newRow("long key") << QByteArray(32, 'k') << good
                                  << QStringLiteral("Error initialising key and iv");
        QTest::newRow("empty IV") << key << envelopeOf(sealed, QByteArray())
                                  << QStringLiteral("Error setting IV size");
        QTest::newRow("one part") << key << sealed.toBase64() << QStringLiteral("Not enough parts found");
    }

    void envelopeRefusals()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, envelope);
        QFETCH(QString, reason);
        TestSupport::LogCapture capture;
        QVERIFY(EncryptionHelper::decryptStringSymmetric(key, envelope).isEmpty());
        QVERIFY2(capture.contains(reason), qPrintable(capture.messages().join(QLatin1Char('\n'))));
    }

    // A first part of one byte would have been taken as a whole (one-byte) tag.
    void oneByteTagsNeverReachTheTagCheck()
    {
        const QByteArray key(16, 'k');
        const QByteArray iv(16, 'i');
        TestSupport::LogCapture capture;
        for (int byte = 0; byte < 256; ++byte) {
            const auto envelope = envelopeOf(QByteArray(1, char(byte)), iv);
            QVERIFY(EncryptionHelper::decryptStringSymmetric(key, envelope).isEmpty());
        }
        QCOMPARE(capture.count(QStringLiteral("Could not set e2EeTag")), 256);
        QCOMPARE(capture.count(QStringLiteral("Tag did not match!")), 0);
    }

    void keysOfTheWrongLengthAreRefusedForSealing_data()
    {
        QTest::addColumn<bool>("privateKey");
        QTest::addColumn<int>("length");
        QTest::newRow("string, 0") << false << 0;
        QTest::newRow("string, 15") << false << 15;
        QTest::newRow("string, 32") << false << 32;
        QTest::newRow("private key, 16") << true << 16;
        QTest::newRow("private key, 33") << true << 33;
    }

    void keysOfTheWrongLengthAreRefusedForSealing()
    {
        QFETCH(bool, privateKey);
        QFETCH(int, length);
        const QByteArray key(length, 'k');
        const auto text = privateKey ? EncryptionHelper::encryptPrivateKey(key, "pem", "salt")
                                     : EncryptionHelper::encryptStringSymmetric(key, "data");
        QVERIFY(text.isEmpty());
        if (privateKey) {
            const auto good = EncryptionHelper::encryptPrivateKey(QByteArray(32, 'k'), "pem", "salt");
            QVERIFY(EncryptionHelper::decryptPrivateKey(key, good).isEmpty());
        }
    }

    void splitting()
    {
        const QByteArray key(16, 'k');
        const auto text = EncryptionHelper::encryptStringSymmetric(key, "data");
        const auto parts = text.split('|');
        // "|" wins over "fA==" anywhere; further parts play no part.
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, text + "|fA==|extra"), QByteArray("data"));
        // The legacy separator alone.
        QCOMPARE(
            EncryptionHelper::decryptStringSymmetric(key, parts[0] + "fA==" + parts[1]), QByteArray("data"));
        // An IV whose last byte is "|" ends in "fA==" itself, which is no separator there.
        {
            EncryptionHelper::setRandomSource([](unsigned char *buffer, int count) {
                std::fill_n(buffer, count, static_cast<unsigned char>('|'));
                return true;
            });
            const auto restore = qScopeGuard([] { EncryptionHelper::setRandomSource({}); });
            const auto pipeText = EncryptionHelper::encryptStringSymmetric(key, "data");
            const auto pipeParts = pipeText.split('|');
            QVERIFY(pipeParts.value(1).endsWith("fA=="));
            QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, pipeParts[0] + "fA==" + pipeParts[1]),
                QByteArray("data"));
        }
        // Line breaks inside Base64 are skipped.
        QByteArray broken = parts[0];
        broken.insert(4, "\r\n");
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, broken + '|' + parts[1]), QByteArray("data"));
        // A two-part private key envelope has no salt.
        TestSupport::LogCapture capture;
        QVERIFY(EncryptionHelper::extractPrivateKeySalt(text).isEmpty());
        QVERIFY(capture.contains(QStringLiteral("Not enough parts found")));
    }

    // Keys, IVs, envelopes and plaintext stay out of the log, also at debug level.
    void noSecretInTheLog()
    {
        TestSupport::LogCapture capture(AllEncryptionLogs);
        const auto pem = Reference::dataFile(QStringLiteral("alice-key.pem"));
        const auto key = EncryptionHelper::generatePassword(QStringLiteral("secret words"), "saltsalt");
        const auto text = EncryptionHelper::encryptPrivateKey(key, pem, "saltsalt");
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, text), pem);
        QVERIFY(EncryptionHelper::decryptPrivateKey(QByteArray(32, 'x'), text).isEmpty());
        const auto stringKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        const auto string = EncryptionHelper::encryptStringSymmetric(stringKey, "metadata secret");
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(stringKey, string), QByteArray("metadata secret"));

        const auto envelope = parse(text);
        const QList<QByteArray> secrets{key.toBase64(), key.toHex(), text.split('|').at(0).left(40),
            text.split('|').at(1), string.split('|').at(0).left(24), string.split('|').at(1),
            stringKey.toHex(), stringKey.toBase64(), "metadata secret", "secret words", pem.mid(40, 40),
            envelope.iv.toHex()};
        for (const auto &message : capture.messages()) {
            for (const auto &secret : secrets)
                QVERIFY2(!message.contains(QString::fromLatin1(secret)), qPrintable(message));
        }
    }
};

QTEST_GUILESS_MAIN(TestEncryptionKeys)
#include "testencryptionkeys.moc"
