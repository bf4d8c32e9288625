// Independent reference implementation of the encrypted formats, for the encryption tests.
#include "encryptionreference.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <openssl/evp.h>

#include <memory>

namespace TestSupport::EncryptionReference {

namespace {
    // Seals and opens data with AES-GCM directly through OpenSSL, reads the test data and runs
    // external programs. A sealed value is the cipher text followed by its tag, so aesGcmSeal()
    // and aesGcmOpen() must be given the same tagLength, key and IV.
    struct CipherFree
    {
        void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };
    using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

    const EVP_CIPHER *gcmFor(const QByteArray &key)
    {
        // Any length other than 32 selects AES-128, which reads 16 bytes, so a key must be 16 or
        // 32 bytes long.
        return key.size() == 32 ? EVP_aes_256_gcm() : EVP_aes_128_gcm();
    }

    auto *bytes(const QByteArray &array)
    {
        return reinterpret_cast<const unsigned char *>(array.constData());
    }
}

QByteArray aesGcmSeal(const QByteArray &key, const QByteArray &iv, const QByteArray &plain, int tagLength)
{
    Cipher ctx(EVP_CIPHER_CTX_new());
    // The order matters: first the cipher, then the IV length, then key and IV. Without the length
    // set, OpenSSL would take the 12 bytes that are its default for GCM.
    if (!EVP_EncryptInit_ex(ctx.get(), gcmFor(key), nullptr, nullptr, nullptr)
        || !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr)
        || !EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)))
        return {};
    // The 16 spare bytes are room for one more block; resize() below cuts the array to what was
    // written.
    QByteArray out(plain.size() + 16, '\0');
    int length = 0;
    if (!EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length, bytes(plain),
            int(plain.size())))
        return {};
    int total = length;
    if (!EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total, &length))
        return {};
    total += length;
    out.resize(total);
    QByteArray tag(tagLength, '\0');
    // The tag can be read only after the final step. Five bytes of plain text with a tag of 16
    // give 21 bytes in all.
    if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagLength, tag.data()))
        return {};
    return out + tag;
}

std::optional<QByteArray> aesGcmOpen(
    const QByteArray &key, const QByteArray &iv, const QByteArray &sealed, int tagLength)
{
    // Input shorter than the tag cannot be split. Input of exactly that length is a sealed empty
    // text and opens to an empty array, not to nullopt.
    if (sealed.size() < tagLength)
        return std::nullopt;
    const QByteArray cipherText = sealed.left(sealed.size() - tagLength);
    QByteArray tag = sealed.right(tagLength);
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!EVP_DecryptInit_ex(ctx.get(), gcmFor(key), nullptr, nullptr, nullptr)
        || !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr)
        || !EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)))
        return std::nullopt;
    QByteArray out(cipherText.size() + 16, '\0');
    int length = 0;
    if (!EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length,
            bytes(cipherText), int(cipherText.size())))
        return std::nullopt;
    int total = length;
    // The expected tag has to be set before the final step, which compares it.
    if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagLength, tag.data()))
        return std::nullopt;
    // A failure here means that key, IV, data or tag do not fit together. The bytes already
    // decrypted are dropped and not returned.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total, &length) != 1)
        return std::nullopt;
    total += length;
    out.resize(total);
    return out;
}

QString dataPath(const QString &name)
{
    return QStringLiteral(TOLVARY_TEST_DATA_DIR "/encryption/") + name;
}

QByteArray dataFile(const QString &name)
{
    QFile file(dataPath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(file.fileName()));
    return file.readAll();
}

QJsonObject vectors()
{
    return QJsonDocument::fromJson(dataFile(QStringLiteral("vectors.json"))).object();
}

CommandRun run(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(program, arguments);
    CommandRun result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    // Sends end of input, without which a program that reads its input to the end would not
    // finish.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to end before the QProcess object is destroyed.
        process.waitForFinished();
        return result;
    }
    // A crash gives no meaningful exit code, so it is reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

} // namespace TestSupport::EncryptionReference
