// Throughput of the file ciphers and the streaming decryptor over one large file, next to a bare
// EVP AES-128-GCM loop over the same file (the floor) and `openssl enc -aes-128-ctr` (the command
// refuses GCM). Size in MiB from the first argument or TOLVARY_BENCH_CRYPTO_MIB (default 1024).
#include "benchmark.h"
#include "clientsideencryption.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace HVC;

namespace {
constexpr qint64 FloorBlock = 1024 * 1024;
// What a download hands the decryptor at a time.
constexpr qint64 DownloadChunk = 16 * 1024;

// Sixteen bytes, as AES-128 takes. Key and Iv are fixed so that two encryptions of one file give
// the same bytes, which the comparison in main() needs.
const QByteArray Key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray Iv = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

// Lets unique_ptr free the context on each of evpLoop()'s early returns.
struct CipherFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Reads in, AES-128-GCM over it with EVP alone, writes out with the tag: the least any
// implementation of the format does, I/O included.
bool evpLoop(const QString &in, const QString &out, bool encrypt)
{
    QFile input(in);
    QFile output(out);
    if (!input.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
        || !output.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    const auto *key = reinterpret_cast<const unsigned char *>(Key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(Iv.constData());
    const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The order matters: the cipher is chosen first, then the IV length, and key and IV come last.
    // GCM expects 12 bytes by default, so without the middle call only part of the 16-byte Iv
    // would be used.
    if (!init(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr)
        || !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(Iv.size()), nullptr)
        || !init(ctx.get(), nullptr, nullptr, key, iv))
        return false;
    // The last 16 bytes of an encrypted file are the tag and not ciphertext: a file of 1048592
    // bytes is decrypted up to 1048576. With fewer than 16 bytes the limit is negative, the loop
    // is skipped and the tag read below fails.
    const qint64 limit = encrypt ? input.size() : input.size() - 16;
    QByteArray block(FloorBlock, Qt::Uninitialized);
    QByteArray result(FloorBlock + 16, Qt::Uninitialized);
    auto *outBytes = reinterpret_cast<unsigned char *>(result.data());
    qint64 done = 0;
    while (done < limit) {
        // Capped at what is left, so the last read of a decryption stops short of the tag and
        // leaves the file position on it.
        const qint64 got = input.read(block.data(), std::min(FloorBlock, limit - done));
        if (got <= 0)
            return false;
        int length = 0;
        const auto *inBytes = reinterpret_cast<const unsigned char *>(block.constData());
        const int ok = encrypt ? EVP_EncryptUpdate(ctx.get(), outBytes, &length, inBytes, int(got))
                               : EVP_DecryptUpdate(ctx.get(), outBytes, &length, inBytes, int(got));
        if (!ok || output.write(result.constData(), length) != length)
            return false;
        done += got;
    }
    int length = 0;
    if (encrypt) {
        // The tag can be fetched only once the final call has closed the stream; that call adds no
        // bytes of its own in GCM.
        char tag[16];
        if (!EVP_EncryptFinal_ex(ctx.get(), outBytes, &length)
            || !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) || output.write(tag, 16) != 16)
            return false;
    } else {
        // The expected tag must be set before the final call, which compares it and returns 1 on a
        // match.
        QByteArray tag = input.read(16);
        if (tag.size() != 16 || !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data())
            || EVP_DecryptFinal_ex(ctx.get(), outBytes, &length) != 1)
            return false;
    }
    return output.flush();
}

// The tag that comes back on the side is not used: comparing the output with evpLoop()'s file
// covers the tag at its end.
bool clientEncrypt(const QString &in, const QString &out)
{
    QFile input(in);
    QFile output(out);
    QByteArray tag;
    return input.open(QIODevice::ReadOnly) && output.open(QIODevice::WriteOnly)
        && EncryptionHelper::fileEncryption(Key, Iv, &input, &output, tag);
}

bool clientDecrypt(const QString &in, const QString &out)
{
    QFile input(in);
    QFile output(out);
    return input.open(QIODevice::ReadOnly) && output.open(QIODevice::WriteOnly)
        && EncryptionHelper::fileDecryption(Key, Iv, &input, &output);
}

// As a download does it: chunks in, plaintext out to the file as it comes.
bool streamingDecrypt(const QString &in, const QString &out)
{
    QFile input(in);
    QFile output(out);
    if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly))
        return false;
    EncryptionHelper::StreamingDecryptor decryptor(Key, Iv, quint64(input.size()));
    QByteArray chunk(DownloadChunk, Qt::Uninitialized);
    qint64 got;
    // A read error ends the loop just as the end of the file does; isFinished() below then decides
    // whether the input was complete.
    while ((got = input.read(chunk.data(), chunk.size())) > 0) {
        // The tag yields no plaintext, so the output can be shorter than the chunk; the write is
        // checked against the output's own size.
        const auto plain = decryptor.chunkDecryption(chunk.constData(), quint64(got));
        if (output.write(plain) != plain.size())
            return false;
    }
    return decryptor.isFinished() && output.flush();
}

// Gives the key and IV as hex on the command line, so openssl derives nothing from a password. CTR
// adds no tag, so the output is as long as the input.
bool opensslCtr(const QString &in, const QString &out)
{
    QProcess process;
    process.start(QStringLiteral("openssl"),
        {QStringLiteral("enc"), QStringLiteral("-aes-128-ctr"), QStringLiteral("-K"),
            QString::fromLatin1(Key.toHex()), QStringLiteral("-iv"), QString::fromLatin1(Iv.toHex()),
            QStringLiteral("-in"), in, QStringLiteral("-out"), out});
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

bool sameFiles(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly)
        || first.size() != second.size())
        return false;
    // With equal sizes both files end together, so testing the first for its end is enough.
    while (!first.atEnd()) {
        if (first.read(FloorBlock) != second.read(FloorBlock))
            return false;
    }
    return true;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_CRYPTO_MIB", 1024);
    if (mib <= 0) {
        std::fprintf(stderr, "size must be a positive number of MiB\n");
        return 2;
    }
    // Memory-backed when there is room, so the figures are the ciphers' and not the disk's
    // write-back; private to this user, removed on exit.
    const QStorageInfo memory(QStringLiteral("/dev/shm"));
    // The four files below take about four times the size at their fullest, and the factor of 6
    // leaves room to spare: 1024 MiB needs more than 6 GiB free. Otherwise, or without /dev/shm,
    // the files go to the usual temporary directory.
    const bool inMemory = memory.isValid() && memory.bytesAvailable() > 6 * mib * FloorBlock;
    QTemporaryDir dir(inMemory ? QStringLiteral("/dev/shm/crypto_bench-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/crypto_bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        return 1;
    }
    const QString plain = dir.filePath(QStringLiteral("plain"));
    const QString encrypted = dir.filePath(QStringLiteral("encrypted"));
    const QString reference = dir.filePath(QStringLiteral("reference"));
    const QString decrypted = dir.filePath(QStringLiteral("decrypted"));
    {
        QFile file(plain);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(FloorBlock, Qt::Uninitialized);
        // Fixed and not 0: the steps below would turn a 0 into 0 for ever and leave a file of
        // zeros.
        quint64 state = 88172645463325252ull;
        for (qint64 i = 0; i < mib; ++i) {
            for (int j = 0; j < block.size(); j += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy(block.data() + j, &state, 8);
            }
            if (file.write(block) != block.size())
                return 1;
        }
    }

    // The client's bytes are the format's: the EVP loop writes the same file, and both read back.
    if (!clientEncrypt(plain, encrypted) || !evpLoop(plain, reference, true)
        || !sameFiles(encrypted, reference) || !clientDecrypt(encrypted, decrypted)
        || !sameFiles(plain, decrypted) || !streamingDecrypt(encrypted, decrypted)
        || !sameFiles(plain, decrypted)) {
        // The steps above stop at the first that fails. The decrypted file is compared after each
        // decryptor, because the second overwrites what the first wrote.
        std::fprintf(stderr, "the client's ciphers do not agree with EVP\n");
        return 1;
    }

    // The results come back in the order of this list, and the indices below rely on it. Each turn
    // writes the encrypted file anew with the same bytes, as Key and Iv are fixed, so the three
    // decryptions keep a valid input. The openssl run may overwrite the reference, which is not
    // read again.
    const auto seconds =
        TestSupport::bestSecondsInTurns({
                                            [&] { return evpLoop(plain, reference, true); },
                                            [&] { return clientEncrypt(plain, encrypted); },
                                            [&] { return evpLoop(encrypted, decrypted, false); },
                                            [&] { return clientDecrypt(encrypted, decrypted); },
                                            [&] { return streamingDecrypt(encrypted, decrypted); },
                                            [&] { return opensslCtr(plain, reference); },
                                        },
            3);
    const QByteArray size = QByteArray::number(mib) + (inMemory ? " MiB (tmpfs)" : " MiB (disk)");
    TestSupport::printFigure("fileEncryption " + size, seconds[1], seconds[0]);
    TestSupport::printFigure("fileDecryption " + size, seconds[3], seconds[2]);
    TestSupport::printFigure("streaming decryptor " + size, seconds[4], seconds[2]);
    TestSupport::printFigure("openssl enc -aes-128-ctr " + size, seconds[5], seconds[0]);
    return 0;
}
