// The AES-GCM file, buffer and streaming ciphers and gzip-then-encrypt, checked against python's
// vectors, OpenSSL's EVP calls and the gzip command.
#include "clientsideencryption.h"
#include "encryptionreference.h"
#include "logcapture.h"

#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;
namespace Reference = TestSupport::EncryptionReference;

// Client output is opened by reference code and reference output is opened by the client, so a
// mistake shared by the client's two directions cannot cancel itself out. File tests go through
// writeFile, then encryptFile or decryptFile, and read the result back from one temporary
// directory that the whole test object shares; buffer and streaming tests stay in memory. The
// layout is the same throughout: ciphertext as long as the plaintext, followed by a 16-byte tag.
// Refusals are checked by the return value and, in several tests, by the message logged, so a
// LogCapture has to exist before the call it observes.
[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {
// Sixteen bytes, the length the size tests below vary from. Tests that change one input keep this
// key and IV for the rest, so a refusal can be put down to that one change.
const QByteArray Key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray Iv = QByteArray::fromHex("c8c9cacbcccdcecfd0d1d2d3d4d5d6d7");

QByteArray hexOf(const QJsonObject &object, const char *key)
{
    return QByteArray::fromHex(object.value(QLatin1String(key)).toString().toLatin1());
}

// Repeatable content whose values run 7, 38, 69 and wrap at 251, so index 8 gives 255 % 251 = 4.
// The pattern repeats after 251 bytes, which is no multiple of the 16-byte cipher block, so a
// block dropped or swapped shows up in a comparison.
QByteArray patterned(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 31 + 7) % 251);
    return data;
}
}

// Qt Test runs the private slots in order on one object, so files left by one test are still there
// for the next. Names such as "plain" are used again, and a test therefore writes its inputs
// itself before reading them.
class TestEncryptionCiphers : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

    // QVERIFY and QCOMPARE return from the function they stand in, which is why this returns void.
    // A failure here is recorded against the running test, but the caller carries on with its next
    // line.
    void writeFile(const QString &name, const QByteArray &contents)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }

    // A file that cannot be opened and an empty file both give an empty array.
    static QByteArray readFile(const QString &filePath)
    {
        QFile file(filePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Both files are local, so they are closed by the time the caller reads the output by name. A
    // name starting with a slash is used as it is, which lets a test write to a device outside the
    // temporary directory.
    bool encryptFile(
        const QByteArray &key, const QByteArray &iv, const QString &in, const QString &out, QByteArray &tag)
    {
        QFile input(path(in));
        QFile output(out.startsWith(QLatin1Char('/')) ? out : path(out));
        // WriteOnly truncates, so an output name used before starts empty. The cipher runs only if
        // both opens succeed; false can therefore mean a failed open as well as a refused
        // encryption.
        return input.open(QIODevice::ReadOnly) && output.open(QIODevice::WriteOnly)
            && EncryptionHelper::fileEncryption(key, iv, &input, &output, tag);
    }

    bool decryptFile(const QByteArray &key, const QByteArray &iv, const QString &in, const QString &out)
    {
        QFile input(path(in));
        QFile output(out.startsWith(QLatin1Char('/')) ? out : path(out));
        return input.open(QIODevice::ReadOnly) && output.open(QIODevice::WriteOnly)
            && EncryptionHelper::fileDecryption(key, iv, &input, &output);
    }

private slots:
    void knownAnswers_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("encrypted");
        for (const auto &value : Reference::vectors().value(QStringLiteral("files")).toArray()) {
            const auto row = value.toObject();
            QTest::addRow("%d bytes", row.value(QStringLiteral("size")).toInt())
                << hexOf(row, "key") << hexOf(row, "iv") << hexOf(row, "plain") << hexOf(row, "encrypted");
        }
    }

    // python3-cryptography's output is the client's, and the client reads it back, for files
    // and buffers alike: n bytes become n + 16, the last 16 being the tag.
    void knownAnswers()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, encrypted);
        QCOMPARE(encrypted.size(), plain.size() + 16);

        writeFile(QStringLiteral("plain"), plain);
        QByteArray tag;
        QVERIFY(encryptFile(key, iv, QStringLiteral("plain"), QStringLiteral("encrypted"), tag));
        QCOMPARE(readFile(path(QStringLiteral("encrypted"))).toHex(), encrypted.toHex());
        QCOMPARE(tag, encrypted.right(16));
        // Decryption starts from the reference bytes, not from the file the client has just
        // written.
        writeFile(QStringLiteral("reference"), encrypted);
        QVERIFY(decryptFile(key, iv, QStringLiteral("reference"), QStringLiteral("decrypted")));
        QCOMPARE(readFile(path(QStringLiteral("decrypted"))), plain);

        QByteArray buffer;
        QByteArray bufferTag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, plain, buffer, bufferTag));
        QCOMPARE(buffer, encrypted);
        QCOMPARE(bufferTag, tag);
        QByteArray opened;
        QVERIFY(EncryptionHelper::dataDecryption(key, iv, encrypted, opened));
        QCOMPARE(opened, plain);
    }

    // Key, IV and content are new on each run, so this covers inputs that the fixed vectors do
    // not.
    void randomContentOpensWithEvp()
    {
        const auto key = EncryptionHelper::generateRandom(16);
        const auto iv = EncryptionHelper::generateRandom(16);
        const auto plain = EncryptionHelper::generateRandom(70000);
        writeFile(QStringLiteral("random"), plain);
        QByteArray tag;
        QVERIFY(encryptFile(key, iv, QStringLiteral("random"), QStringLiteral("random.enc"), tag));
        const auto opened = Reference::aesGcmOpen(key, iv, readFile(path(QStringLiteral("random.enc"))));
        // The result has to be checked before it is dereferenced on the next line.
        QVERIFY(opened);
        QCOMPARE(*opened, plain);
    }

    void changedByteFailsTheTagCheck()
    {
        writeFile(QStringLiteral("tamper.enc"), Reference::aesGcmSeal(Key, Iv, patterned(3000)));
        QByteArray tampered = readFile(path(QStringLiteral("tamper.enc")));
        // Byte 1500 lies in the 3000 bytes of ciphertext, ahead of the tag. GCM encrypts as a
        // stream, so the flipped bit would merely flip the same bit of plaintext; nothing but the
        // tag reveals it.
        tampered[1500] = char(tampered[1500] ^ 0x20);
        writeFile(QStringLiteral("tamper.enc"), tampered);
        TestSupport::LogCapture capture;
        QVERIFY(!decryptFile(Key, Iv, QStringLiteral("tamper.enc"), QStringLiteral("tamper.out")));
        QVERIFY(capture.contains(QStringLiteral("Could finalize decryption")));
        QByteArray out;
        QVERIFY(!EncryptionHelper::dataDecryption(Key, Iv, tampered, out));
    }

    // Fewer than 16 bytes cannot hold the tag; one byte used to pass for the whole tag of an
    // empty file once in 256 tries.
    void inputsShorterThanTheTagAreRefused()
    {
        // Trying all 256 values turns a one-in-256 chance into a certainty: one of them equals the
        // first byte of the real tag for empty content under this key and IV.
        for (int byte = 0; byte < 256; ++byte) {
            writeFile(QStringLiteral("short"), QByteArray(1, char(byte)));
            QVERIFY(!decryptFile(Key, Iv, QStringLiteral("short"), QStringLiteral("short.out")));
            QByteArray out;
            QVERIFY(!EncryptionHelper::dataDecryption(Key, Iv, QByteArray(1, char(byte)), out));
        }
        // Sealing nothing leaves just the 16-byte tag. These 15 bytes are all correct, so the
        // refusal has to come from the length and not from a mismatch.
        const auto fifteen = Reference::aesGcmSeal(Key, Iv, QByteArray()).left(15);
        QByteArray out;
        QVERIFY(!EncryptionHelper::dataDecryption(Key, Iv, fifteen, out));
        QVERIFY(!EncryptionHelper::dataDecryption(Key, Iv, QByteArray(), out));
    }

    void keysAndIvsOfTheWrongSizeAreRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::newRow("empty key") << QByteArray() << Iv;
        QTest::newRow("15-byte key") << Key.left(15) << Iv;
        // 32 bytes is a valid AES-256 key length, so this row checks that the client takes 16-byte
        // keys alone.
        QTest::newRow("32-byte key") << Key + Key << Iv;
        QTest::newRow("empty IV") << Key << QByteArray();
    }

    void keysAndIvsOfTheWrongSizeAreRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        // Sealed with the good key and IV to 7 + 16 = 23 bytes, long enough to hold a tag. The
        // input's length is thus no reason to refuse it, here or in the streaming decryptor below.
        const auto sealed = Reference::aesGcmSeal(Key, Iv, "content");
        QByteArray out;
        QByteArray tag;
        QVERIFY(!EncryptionHelper::dataEncryption(key, iv, "content", out, tag));
        QVERIFY(!EncryptionHelper::dataDecryption(key, iv, sealed, out));
        writeFile(QStringLiteral("sized"), "content");
        QVERIFY(!encryptFile(key, iv, QStringLiteral("sized"), QStringLiteral("sized.enc"), tag));
        QVERIFY(EncryptionHelper::gzipThenEncryptData(key, "content", iv, tag).isEmpty());
        EncryptionHelper::StreamingDecryptor decryptor(key, iv, sealed.size());
        QVERIFY(!decryptor.isInitialized());
    }

    // A full disk used to give a truncated ciphertext and true.
    void fullDiskFails()
    {
        writeFile(QStringLiteral("big"), patterned(100000));
        QByteArray tag;
        TestSupport::LogCapture capture;
        // Linux's /dev/full opens normally and fails writes with "no space left", so the open in
        // encryptFile succeeds and the error arises while writing.
        QVERIFY(!encryptFile(Key, Iv, QStringLiteral("big"), QStringLiteral("/dev/full"), tag));
        // A failed encryption must not hand back a tag that a caller could store as if the file
        // were complete.
        QVERIFY(tag.isEmpty());
        // Four bytes and a tag fit in QFile's write buffer, so the write calls can succeed and the
        // error appear only on flushing. Success may be reported only after that flush.
        writeFile(QStringLiteral("small"), "tiny");
        QVERIFY(!encryptFile(Key, Iv, QStringLiteral("small"), QStringLiteral("/dev/full"), tag));
        writeFile(QStringLiteral("big.enc"), Reference::aesGcmSeal(Key, Iv, patterned(100000)));
        QVERIFY(!decryptFile(Key, Iv, QStringLiteral("big.enc"), QStringLiteral("/dev/full")));
        QVERIFY(capture.contains(QStringLiteral("/dev/full")));
    }

    // The files come open from the caller, which chose them on its handles: files not open are
    // refused, and nothing is opened or made by their names.
    void unopenedFilesAreRefused()
    {
        // The input exists on disk, so the refusals below are due to its not being open and not to
        // its being missing.
        writeFile(QStringLiteral("plain"), "plain");
        QFile input(path(QStringLiteral("plain")));
        QFile output(path(QStringLiteral("never.enc")));
        QByteArray tag;
        QVERIFY(!EncryptionHelper::fileEncryption(Key, Iv, &input, &output, tag));
        QVERIFY(!EncryptionHelper::fileDecryption(Key, Iv, &input, &output));
        QVERIFY(!input.isOpen() && !output.isOpen());
        QVERIFY(!QFile::exists(path(QStringLiteral("never.enc"))));
    }

    // The client's gzip stream is one that gzip reads, and gzip's is one the client reads.
    void gzipBothWays()
    {
        const QByteArray metadata = QByteArray("{\"files\":{}}").repeated(500);
        QByteArray tag;
        // The gzip functions take key, data, IV, while dataEncryption takes key, IV, data. All are
        // QByteArray, so the compiler does not notice a swap.
        const auto sealed = EncryptionHelper::gzipThenEncryptData(Key, metadata, Iv, tag);
        QVERIFY(!sealed.isEmpty());
        QCOMPARE(tag, sealed.right(16));
        const auto stream = Reference::aesGcmOpen(Key, Iv, sealed);
        QVERIFY(stream);
        // These two bytes open a gzip stream; a bare zlib stream starts differently and the gzip
        // command would reject it.
        QVERIFY(stream->startsWith("\x1f\x8b"));
        const auto gunzip = Reference::run(QStringLiteral("gzip"), {QStringLiteral("-dc")}, *stream);
        QCOMPARE(gunzip.exitCode, 0);
        QCOMPARE(gunzip.output, metadata);
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(Key, sealed, Iv), metadata);

        const auto gzip = Reference::run(QStringLiteral("gzip"), {QStringLiteral("-c")}, metadata);
        QCOMPARE(gzip.exitCode, 0);
        QCOMPARE(
            EncryptionHelper::decryptThenUnGzipData(Key, Reference::aesGcmSeal(Key, Iv, gzip.output), Iv),
            metadata);
    }

    void gzipRefusals()
    {
        TestSupport::LogCapture capture;
        QByteArray tag;
        const auto sealed = EncryptionHelper::gzipThenEncryptData(Key, "metadata", Iv, tag);
        // This key is wrong but has the right length, so it passes the size check and fails at the
        // tag.
        QVERIFY(EncryptionHelper::decryptThenUnGzipData(QByteArray(16, 'x'), sealed, Iv).isEmpty());
        QVERIFY(capture.contains(QStringLiteral("Could not decrypt")));
        // Authentic, but no gzip stream inside.
        QVERIFY(EncryptionHelper::decryptThenUnGzipData(Key, Reference::aesGcmSeal(Key, Iv, "plain text"), Iv)
                    .isEmpty());
        // A cut gzip stream.
        const auto stream = *Reference::aesGcmOpen(Key, Iv, sealed);
        // The last four bytes of a gzip stream are the length field of its trailer. The compressed
        // data is still whole here, so the client must insist on reaching the end of the stream,
        // not just on getting some output.
        QVERIFY(EncryptionHelper::decryptThenUnGzipData(
            Key, Reference::aesGcmSeal(Key, Iv, stream.chopped(4)), Iv)
                    .isEmpty());
    }

    // A small stream that inflates past the bound is refused, not inflated into memory.
    void oversizedInflateRefused()
    {
        // One byte more than the bound. Zeros compress extremely well, so the input stays under 1
        // MiB, as checked below, and it is the inflated size that gets refused.
        const auto gzip = Reference::run(QStringLiteral("gzip"), {QStringLiteral("-c")},
            QByteArray(EncryptionHelper::MaxInflatedSize + 1, '\0'));
        QCOMPARE(gzip.exitCode, 0);
        QVERIFY(gzip.output.size() < 1024 * 1024);
        TestSupport::LogCapture capture;
        QVERIFY(EncryptionHelper::decryptThenUnGzipData(Key, Reference::aesGcmSeal(Key, Iv, gzip.output), Iv)
                    .isEmpty());
        QVERIFY(capture.contains(QStringLiteral("inflates beyond")));
        // The bound itself is still allowed: exactly MaxInflatedSize bytes must come out in full.
        const auto atBound = Reference::run(QStringLiteral("gzip"), {QStringLiteral("-c")},
            QByteArray(EncryptionHelper::MaxInflatedSize, '\0'));
        QCOMPARE(
            EncryptionHelper::decryptThenUnGzipData(Key, Reference::aesGcmSeal(Key, Iv, atBound.output), Iv)
                .size(),
            EncryptionHelper::MaxInflatedSize);
    }

    // Every split of a 100-byte stream into two chunks decrypts to the 84 plaintext bytes; the
    // tag never comes out as plaintext (the 90 + 10 split used to). A chunk releases all but the
    // last 16 bytes seen so far.
    void streamingEveryTwoChunkSplit()
    {
        const auto plain = patterned(84);
        const auto stream = Reference::aesGcmSeal(Key, Iv, plain);
        QCOMPARE(stream.size(), 100);
        for (int first = 1; first < 100; ++first) {
            // The last argument is the length of the whole stream with its tag, 100 here and not
            // 84. The decryptor needs it to know when the tag is complete.
            EncryptionHelper::StreamingDecryptor decryptor(Key, Iv, stream.size());
            QVERIFY(decryptor.isInitialized());
            const auto a = decryptor.chunkDecryption(stream.constData(), first);
            QVERIFY(!decryptor.isFinished());
            const auto b = decryptor.chunkDecryption(stream.constData() + first, stream.size() - first);
            QVERIFY2(decryptor.isFinished(), qPrintable(QString::number(first)));
            // With first = 90, 74 bytes come out and 16 are held back: ten of ciphertext and six
            // of the tag. The next ten bytes complete the tag, and the held ten are released. Up
            // to first = 16 nothing comes out.
            QCOMPARE(a.size(), std::max(first - 16, 0));
            QCOMPARE(a + b, plain);
        }
    }

    void streamingRandomChunkings()
    {
        // The fixed seed gives the same sizes on each run, so a failure can be repeated.
        QRandomGenerator random(55);
        for (int round = 0; round < 40; ++round) {
            // The upper limit is excluded, so sizes run from 0 to 5999; at 0 the stream is the tag
            // alone.
            const auto plain = patterned(random.bounded(0, 6000));
            const auto stream = Reference::aesGcmSeal(Key, Iv, plain);
            EncryptionHelper::StreamingDecryptor decryptor(Key, Iv, stream.size());
            QByteArray out;
            qsizetype at = 0;
            while (at < stream.size()) {
                // Between 1 and 2999 bytes, capped at what is left, so no chunk is empty or runs
                // past the end.
                const qsizetype size = std::min<qsizetype>(stream.size() - at, random.bounded(1, 3000));
                out += decryptor.chunkDecryption(stream.constData() + at, size);
                at += size;
                QVERIFY(out.size() <= plain.size());
                // Checked after each chunk, so a byte released too early, late or out of order is
                // caught where it happens and not just in the final total.
                QCOMPARE(out, plain.left(out.size()));
            }
            QVERIFY(decryptor.isFinished());
            QCOMPARE(out, plain);
        }
    }

    void streamingEdges()
    {
        // The tag alone: nothing out, finished.
        const auto tagOnly = Reference::aesGcmSeal(Key, Iv, QByteArray());
        EncryptionHelper::StreamingDecryptor empty(Key, Iv, 16);
        QVERIFY(empty.chunkDecryption(tagOnly.constData(), 16).isEmpty());
        QVERIFY(empty.isFinished());

        // A large chunk at once.
        const auto plain = patterned(5000);
        const auto stream = Reference::aesGcmSeal(Key, Iv, plain);
        EncryptionHelper::StreamingDecryptor whole(Key, Iv, stream.size());
        QCOMPARE(whole.chunkDecryption(stream.constData(), stream.size()), plain);
        QVERIFY(whole.isFinished());

        TestSupport::LogCapture capture;
        // Past the end, before and after finishing.
        EncryptionHelper::StreamingDecryptor bounded(Key, Iv, stream.size());
        // The chunk claims one byte more than the announced total and is refused as a whole. The
        // refusal must leave the decryptor's state untouched, since the same object then decrypts
        // the full stream.
        QVERIFY(bounded.chunkDecryption(stream.constData(), stream.size() + 1).isEmpty());
        QCOMPARE(capture.count(QStringLiteral("Decryption failed. Chunk is out of range!")), 1);
        QCOMPARE(bounded.chunkDecryption(stream.constData(), stream.size()), plain);
        // Nothing remains of the announced size once the stream has finished, so even one byte is
        // out of range. The count goes from 1 to 2 because the capture is still the same one.
        QVERIFY(bounded.chunkDecryption(stream.constData(), 1).isEmpty());
        QCOMPARE(capture.count(QStringLiteral("Decryption failed. Chunk is out of range!")), 2);

        EncryptionHelper::StreamingDecryptor arguments(Key, Iv, stream.size());
        QVERIFY(arguments.chunkDecryption(stream.constData(), 0).isEmpty());
        QVERIFY(capture.contains(QStringLiteral("Decryption failed. Incorrect chunkSize!")));
        QVERIFY(arguments.chunkDecryption(nullptr, 10).isEmpty());
        QVERIFY(capture.contains(QStringLiteral("Decryption failed. Incorrect input!")));

        // Unusable decryptors say so without logging at construction.
        capture.clear();
        // The capture was cleared just before, so the check that follows sees messages from these
        // four constructors alone. A size of 15 is one short of the tag.
        EncryptionHelper::StreamingDecryptor noKey(QByteArray(), Iv, 100);
        EncryptionHelper::StreamingDecryptor noIv(Key, QByteArray(), 100);
        EncryptionHelper::StreamingDecryptor noSize(Key, Iv, 0);
        EncryptionHelper::StreamingDecryptor shorterThanTag(Key, Iv, 15);
        QVERIFY(capture.messages().isEmpty());
        for (auto *decryptor : {&noKey, &noIv, &noSize, &shorterThanTag}) {
            QVERIFY(!decryptor->isInitialized());
            QVERIFY(decryptor->chunkDecryption(stream.constData(), 10).isEmpty());
        }
        // One message for each of the four decryptors: the error is logged on use, not on
        // construction.
        QCOMPARE(capture.count(QStringLiteral("Decryption failed. Decryptor is not initialized!")), 4);
    }

    void streamingTamperedTagNeverFinishes()
    {
        auto stream = Reference::aesGcmSeal(Key, Iv, patterned(300));
        // The last byte belongs to the tag, so the ciphertext itself is intact and decrypts
        // normally up to the final check.
        stream[stream.size() - 1] = char(stream[stream.size() - 1] ^ 1);
        EncryptionHelper::StreamingDecryptor decryptor(Key, Iv, stream.size());
        // 200 - 16 = 184 bytes come out before the tag has been seen. Plaintext from a stream is
        // thus unverified until isFinished() is true, and a caller must not rely on it earlier.
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), 200).size(), 184);
        TestSupport::LogCapture capture;
        // 116 bytes of plaintext are still due here, but the failed tag check withholds them all.
        QVERIFY(decryptor.chunkDecryption(stream.constData() + 200, stream.size() - 200).isEmpty());
        QVERIFY(!decryptor.isFinished());
        QVERIFY(capture.contains(QStringLiteral("Could finalize decryption")));
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc output is included below
// because a class with Q_OBJECT is defined in this .cpp file and not in a header.
QTEST_GUILESS_MAIN(TestEncryptionCiphers)
#include "testencryptionciphers.moc"
