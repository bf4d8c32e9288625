// Random bytes, key derivation, PEM conversion and the two text envelopes under AES-GCM: the
// wrapped private key and the symmetric string.
#include "clientsideencryption.h"

#include <QMutex>
#include <QUuid>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

namespace HVC {

namespace {
    constexpr int DerivedKeyLength = 32;
    // The envelope records neither the round count nor the hash, so both are fixed by the function
    // that derives the key. A changed number here would make keys wrapped with the present one
    // impossible to open.
    constexpr int CurrentIterations = 600000;
    constexpr int LegacyIterations = 1024;
    constexpr int TagLength = 16;
    // Has to match DerivedKeyLength, because seal and open refuse a key of another size.
    constexpr int PrivateKeyLength = 32;
    constexpr int PrivateKeyIvLength = 12;
    constexpr int StringKeyLength = 16;
    constexpr int StringIvLength = 16;

    // Guards randomSource, which can be replaced while worker threads draw random bytes.
    QMutex randomSourceMutex;
    EncryptionHelper::RandomSource randomSource;

    // The parts of an envelope, still in Base64: "|" separates them, or the legacy "fA==".
    QList<QByteArray> splitCipherParts(const QByteArray &data)
    {
        // Base64 never contains "|", so a single one proves the current format. Empty data counts
        // as legacy and yields one empty part, which open rejects as too few.
        const bool legacy = data.isEmpty() || !data.contains('|');
        QList<QByteArray> parts;
        if (!legacy) {
            parts = data.split('|');
        } else {
            static const QByteArray legacySeparator("fA==");
            qsizetype partStart = 0;
            qsizetype from = 0;
            for (;;) {
                // "AAAAfA==fA==BBBB": the match at 4 is followed by another separator and is
                // skipped, the one at 8 splits, giving "AAAAfA==" and "BBBB". In
                // "AAAAfA==BBBBfA==" the match at 12 ends the data, so the last part stays
                // "BBBBfA==".
                const auto at = data.indexOf(legacySeparator, from);
                if (at < 0) {
                    parts.append(data.mid(partStart));
                    break;
                }
                from = at + legacySeparator.size();
                // "fA==" is also the last quantum of a part whose last byte is "|" (an IV may
                // end so): it separates only where another part follows it.
                if (from >= data.size() || data.mid(from).startsWith(legacySeparator))
                    continue;
                parts.append(data.mid(partStart, at - partStart));
                partStart = from;
            }
        }
        // The parts hold ciphertext, IV and salt: their count is all the log may know.
        qCDebug(lcCse) << "found parts:" << parts.size() << "old format?" << legacy;
        return parts;
    }

    struct EnvelopeCipher
    {
        const EVP_CIPHER *cipher;
        int keyLength;
        int ivLength;
        const char *initFailure;
        const char *openInitFailure;
    };

    const EnvelopeCipher &privateKeyCipher()
    {
        // A function's static is initialised once even when threads race for it, which matters
        // because the private key is wrapped on a worker thread. The cipher object belongs to
        // OpenSSL and is not freed.
        static const EnvelopeCipher cipher{EVP_aes_256_gcm(), PrivateKeyLength, PrivateKeyIvLength,
            "Error initializing context with aes_256", "Error initialising context with aes 256"};
        return cipher;
    }

    const EnvelopeCipher &stringCipher()
    {
        static const EnvelopeCipher cipher{EVP_aes_128_gcm(), StringKeyLength, StringIvLength,
            "Error initializing context with aes_128", "Error initialising context with aes 128"};
        return cipher;
    }

    // Seals the Base64 text of payload; returns "cipher+tag|iv" in Base64, empty on failure.
    QByteArray seal(const EnvelopeCipher &kind, const QByteArray &key, const QByteArray &payload)
    {
        // OpenSSL gets only a pointer and reads as many bytes as the cipher needs, so a shorter
        // key would be read past its end.
        if (key.size() != kind.keyLength) {
            qCInfo(lcCse) << "Error initialising key and iv"
                          << "(key of" << key.size() << "bytes, not" << kind.keyLength << ")";
            return {};
        }
        // A fresh IV for each envelope: under GCM, using an IV twice with the same key breaks both
        // secrecy and authentication.
        const QByteArray iv = EncryptionHelper::generateRandom(kind.ivLength);
        if (iv.size() != kind.ivLength) {
            qCInfo(lcCse) << "Error setting iv length"
                          << "(no random IV)";
            return {};
        }
        EncryptionHelper::CipherCtx ctx;
        if (!ctx) {
            qCInfo(lcCse) << "Error creating cipher" << handleErrors();
            return {};
        }
        // Initialised in two steps, since the IV length can be set only once the cipher is chosen
        // and must be set before the IV is passed in. GCM assumes 12 bytes otherwise, and the
        // string cipher uses 16.
        if (!EVP_EncryptInit_ex(ctx, kind.cipher, nullptr, nullptr, nullptr)) {
            qCInfo(lcCse) << kind.initFailure << handleErrors();
            return {};
        }
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
            qCInfo(lcCse) << "Error setting iv length" << handleErrors();
            return {};
        }
        if (!EVP_EncryptInit_ex(ctx, nullptr, nullptr,
                reinterpret_cast<const unsigned char *>(key.constData()),
                reinterpret_cast<const unsigned char *>(iv.constData()))) {
            qCInfo(lcCse) << "Error initialising key and iv" << handleErrors();
            return {};
        }
        // GCM adds no padding, so the ciphertext is as long as the Base64 text. A 5-byte payload
        // gives 8 characters, 24 bytes with the tag, 32 characters in Base64; with a 16-byte IV
        // (24 characters) and the "|" the envelope has 57.
        const QByteArray text = payload.toBase64();
        QByteArray cipherText(text.size() + TagLength, '\0');
        int length = 0;
        if (!EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(cipherText.data()), &length,
                reinterpret_cast<const unsigned char *>(text.constData()), static_cast<int>(text.size()))) {
            qCInfo(lcCse) << "Error encrypting" << handleErrors();
            return {};
        }
        int written = length;
        if (!EVP_EncryptFinal_ex(
                ctx, reinterpret_cast<unsigned char *>(cipherText.data()) + written, &length)) {
            qCInfo(lcCse) << "Error finalizing encryption" << handleErrors();
            return {};
        }
        written += length;
        QByteArray tag(TagLength, '\0');
        // The tag exists only after the final call, so it cannot be fetched earlier.
        if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TagLength, tag.data())) {
            qCInfo(lcCse) << "Error getting the e2EeTag" << handleErrors();
            return {};
        }
        cipherText.resize(written);
        cipherText.append(tag);
        return cipherText.toBase64() + '|' + iv.toBase64();
    }

    // Opens an envelope of either separator; empty on any failure, a wrong key included.
    QByteArray open(const EnvelopeCipher &kind, const QByteArray &key, const QByteArray &data)
    {
        // Only the first two parts are used; the third part of a wrapped private key, the salt, is
        // left to extractPrivateKeySalt.
        const auto parts = splitCipherParts(data);
        if (parts.size() < 2) {
            qCInfo(lcCse) << "Not enough parts found";
            return {};
        }
        const QByteArray sealed = QByteArray::fromBase64(parts.at(0));
        const QByteArray iv = QByteArray::fromBase64(parts.at(1));
        // A cut tag would let a forged envelope pass with a chance of one in 2^(8 * its length).
        if (sealed.size() < TagLength) {
            qCInfo(lcCse) << "Could not set e2EeTag"
                          << "(" << sealed.size() << "bytes, not" << TagLength << ")";
            return {};
        }
        // Mirrors seal: the last 16 bytes are the tag. From 24 sealed bytes, 8 are ciphertext.
        const QByteArray tag = sealed.right(TagLength);
        const QByteArray cipherText = sealed.left(sealed.size() - TagLength);

        EncryptionHelper::CipherCtx ctx;
        if (!ctx) {
            qCInfo(lcCse) << "Error creating cipher";
            return {};
        }
        if (!EVP_DecryptInit_ex(ctx, kind.cipher, nullptr, nullptr, nullptr)) {
            qCInfo(lcCse) << kind.openInitFailure;
            return {};
        }
        // The length comes from the envelope's own IV, not from kind.ivLength, so an IV of another
        // length than seal writes can still be opened.
        if (iv.isEmpty()
            || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
            qCInfo(lcCse) << "Error setting IV size";
            return {};
        }
        if (key.size() != kind.keyLength
            || !EVP_DecryptInit_ex(ctx, nullptr, nullptr,
                reinterpret_cast<const unsigned char *>(key.constData()),
                reinterpret_cast<const unsigned char *>(iv.constData()))) {
            qCInfo(lcCse) << "Error initialising key and iv";
            return {};
        }
        // The extra byte keeps the buffer non-empty even for an empty ciphertext; resize then cuts
        // it to what was written.
        QByteArray plain(cipherText.size() + 1, '\0');
        int length = 0;
        if (!EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &length,
                reinterpret_cast<const unsigned char *>(cipherText.constData()),
                static_cast<int>(cipherText.size()))) {
            qCInfo(lcCse) << "Could not decrypt";
            return {};
        }
        plain.resize(length);
        if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TagLength, const_cast<char *>(tag.constData()))) {
            qCInfo(lcCse) << "Could not set e2EeTag";
            return {};
        }
        unsigned char finalBlock[16];
        // The tag is compared only here. Until this succeeds, plain holds unverified bytes, so it
        // must not be returned or used earlier. GCM writes nothing into finalBlock.
        if (EVP_DecryptFinal_ex(ctx, finalBlock, &length) != 1) {
            qCInfo(lcCse) << "Tag did not match!";
            return {};
        }
        // Undoes the Base64 that seal applied to the payload before encrypting.
        return QByteArray::fromBase64(plain);
    }
}

namespace EncryptionHelper {

    // The allocation may fail and leave null, which seal and open test before use; freeing null in
    // the destructor does nothing.
    CipherCtx::CipherCtx()
        : _ctx(EVP_CIPHER_CTX_new())
    {
    }

    CipherCtx::~CipherCtx()
    {
        EVP_CIPHER_CTX_free(_ctx);
    }

    // Replaces the source of random bytes for the whole process; an empty function restores
    // OpenSSL's generator.
    void setRandomSource(RandomSource source)
    {
        QMutexLocker lock(&randomSourceMutex);
        randomSource = std::move(source);
    }

    bool randomBytes(unsigned char *buffer, int count)
    {
        {
            QMutexLocker lock(&randomSourceMutex);
            // The lock is held during the call, so a source must not call setRandomSource or draw
            // from here itself: the mutex is not recursive and would deadlock. A false result is
            // passed on, with no second try through RAND_bytes.
            if (randomSource)
                return randomSource(buffer, count);
        }
        return RAND_bytes(buffer, count) == 1;
    }

    // Gives exactly count bytes or an empty array, for a failure as well as for a count of zero or
    // less. Callers compare the size, so that they never go on with a short or zero-filled salt or
    // IV.
    QByteArray generateRandom(int count)
    {
        if (count <= 0)
            return {};
        QByteArray result(count, '\0');
        if (!randomBytes(reinterpret_cast<unsigned char *>(result.data()), count)) {
            qCInfo(lcCse) << "Random byte generation failed!";
            return {};
        }
        return result;
    }

    QByteArray generateRandomFilename()
    {
        // The 16 bytes of a random UUID as 32 hex digits, without braces or dashes.
        return QUuid::createUuid().toRfc4122().toHex();
    }

    QByteArray internals::pbkdf2(
        const QString &passphrase, const QByteArray &salt, bool sha256, int iterations, int length)
    {
        const QByteArray secret = passphrase.toUtf8();
        QByteArray key(length, '\0');
        const int ok = PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char *>(salt.constData()), static_cast<int>(salt.size()),
            iterations, sha256 ? EVP_sha256() : EVP_sha1(), length,
            reinterpret_cast<unsigned char *>(key.data()));
        if (ok != 1) {
            qCWarning(lcCse) << "Failed to generate encryption key";
            return {};
        }
        return key;
    }

    // The derivation for new envelopes. The two deprecated ones below differ in hash or round
    // count and so give other keys from the same words and salt; they fit only envelopes wrapped
    // with them.
    QByteArray generatePassword(const QString &wordlist, const QByteArray &salt)
    {
        return internals::pbkdf2(wordlist, salt, true, CurrentIterations, DerivedKeyLength);
    }

    QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt)
    {
        return internals::pbkdf2(wordlist, salt, false, CurrentIterations, DerivedKeyLength);
    }

    QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt)
    {
        return internals::pbkdf2(wordlist, salt, false, LegacyIterations, DerivedKeyLength);
    }

    // Parses the key and writes it again as unencrypted PKCS#8, so that what gets wrapped has one
    // form whatever form came in. Data that does not parse as a private key gives an empty array.
    QByteArray privateKeyToPem(QByteArray key)
    {
        Bio privateKeyBio;
        BIO_write(privateKeyBio, key.constData(), static_cast<int>(key.size()));
        auto pkey = PKey::readPrivateKey(privateKeyBio);
        if (!pkey)
            return {};
        Bio pemBio;
        if (PEM_write_bio_PKCS8PrivateKey(pemBio, pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
            return {};
        return BIO2ByteArray(pemBio);
    }

    // Logs and empties this thread's OpenSSL error queue, so a later ERR_get_error no longer finds
    // these entries.
    void debugOpenssl()
    {
        if (ERR_peek_error() == 0)
            return;
        const char *file = nullptr;
        int line = 0;
        const char *function = nullptr;
        const char *data = nullptr;
        int flags = 0;
        while (unsigned long code = ERR_get_error_all(&file, &line, &function, &data, &flags)) {
            char text[256];
            ERR_error_string_n(code, text, sizeof text);
            qCWarning(lcCse) << "Error:" << text << "in" << file << ":" << line;
        }
    }

    // The salt must be the one key was derived from. It is appended unencrypted because a reader
    // needs it to derive the key before anything can be opened: "cipher+tag|iv|salt", where 40
    // salt bytes take 56 characters.
    QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt)
    {
        const QByteArray sealed = seal(privateKeyCipher(), key, privateKey);
        if (sealed.isEmpty())
            return {};
        return sealed + '|' + salt.toBase64();
    }

    QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
    {
        return open(privateKeyCipher(), key, data);
    }

    // The first step of unwrapping: the salt read here goes into the derivation, whose key then
    // goes to decryptPrivateKey. Fewer than three parts give an empty array.
    QByteArray extractPrivateKeySalt(const QByteArray &data)
    {
        const auto parts = splitCipherParts(data);
        if (parts.size() < 3) {
            qCInfo(lcCse) << "Not enough parts found";
            return {};
        }
        return QByteArray::fromBase64(parts.at(2));
    }

    // Needs a key of exactly 16 bytes; the result has two parts, without a salt, since the key is
    // used as given and not derived here.
    QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
    {
        return seal(stringCipher(), key, data);
    }

    QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
    {
        return open(stringCipher(), key, data);
    }

} // namespace EncryptionHelper

} // namespace HVC
