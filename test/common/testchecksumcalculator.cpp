// File checksums in all five types against independent tools, read-step boundaries, failures.
#include "checksumcalculator.h"
#include "checksums.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

using namespace HVC;

namespace {
// Content that differs at every step boundary, so a lost or repeated step changes the result.
QByteArray patternedBytes(qint64 size)
{
    // The bytes may start out uninitialised because the loop below writes each of them.
    QByteArray data(size, Qt::Uninitialized);
    // The starting state must not be zero: shifting and xoring zero gives zero again, and the
    // content would be one repeated byte. The fixed value makes every run hash the same bytes.
    quint32 state = 2463534242u;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Keeps only the low eight bits of the 32-bit state, one byte for each turn of the
        // generator.
        data[i] = char(state);
    }
    return data;
}

// A straightforward Adler-32, independent of zlib's optimised one.
QByteArray referenceAdler32(const QByteArray &data)
{
    // Starting at 1 and 0 makes empty input come out as 1. For "hello", a ends at 533 (0x215) and
    // b at 1580 (0x62c), which join to 0x062c0215.
    quint32 a = 1, b = 0;
    for (const char c : data) {
        // The cast to quint8 matters where char is signed: a byte such as 0xff has to add 255, not
        // take 1 away. Reducing at every byte keeps both sums below 65521, so the 32-bit additions
        // cannot overflow.
        a = (a + quint8(c)) % 65521;
        b = (b + a) % 65521;
    }
    // b is below 65536, so it fits the upper half without losing bits. number() writes lower-case
    // digits without leading zeros, so "hello" gives the seven digits 62c0215.
    return QByteArray::number((b << 16) | a, 16);
}

// The digest printed by a command-line tool for path: its first word.
QByteArray toolDigest(const QString &program, QStringList arguments, const QString &path)
{
    // The list was passed by value, so adding the path, which goes after the options, leaves the
    // caller's list as it was.
    arguments << path;
    QProcess process;
    process.start(program, arguments);
    // waitForFinished() is also false when the program could not be started. Every kind of failure
    // thus ends in an empty result, which the caller tests before it compares.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    QByteArray out = process.readAllStandardOutput().trimmed();
    // "openssl dgst" prints "SHA3-256(path)= digest".
    const auto equals = out.lastIndexOf("= ");
    // Searching from the end finds the separator in front of the digest even if the path itself
    // contains "= ".
    if (equals >= 0)
        return out.mid(equals + 2);
    // The sum tools print the digest first, then spaces and the path, so the text up to the first
    // space is the digest.
    return out.left(out.indexOf(' '));
}
}

// Writes small files into one temporary folder, runs ChecksumCalculator over them and compares the
// results with command-line tools, a plain Adler-32 and fixed values. StreamChecksum is checked
// against a calculator that is fed the same bytes in one piece. Failures have to come back as a
// null QByteArray, and the warnings that go with them are announced to Qt Test before the call
// that logs them.
class TestChecksumCalculator : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Returns the path only after the QFile has gone out of scope, which flushes and closes it, so
    // a calculator sees the whole content. Opening for writing truncates, so a name used twice
    // holds the later content. A failed write ends the whole run, since no comparison would mean
    // anything after it.
    QString fixture(const QString &name, const QByteArray &content)
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the fixture %s", qPrintable(path));
        return path;
    }

private slots:
    // The sizes sit around the read step: no data, less than a step, exactly one step so that the
    // file ends on a boundary, and a last step of a single byte.
    void matchesIndependentTools_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << QStringLiteral("empty") << qint64(0);
        QTest::newRow("one byte") << QStringLiteral("one") << qint64(1);
        QTest::newRow("one step") << QStringLiteral("step") << ChecksumCalculator::readStepSize;
        // Three steps: two full ones and a single byte.
        QTest::newRow("two steps and a byte")
            << QStringLiteral("three") << 2 * ChecksumCalculator::readStepSize + 1;
        QTest::newRow("a few MiB") << QStringLiteral("big") << qint64(3 * 1024 * 1024 + 17);
    }
    // The same file goes to the tool and to the calculator, so both read identical bytes from
    // disk. A missing tool skips the rest of the row, including the Adler-32 comparison at the
    // end.
    void matchesIndependentTools()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        const QByteArray content = patternedBytes(size);
        const QString path = fixture(name, content);

        struct Tool
        {
            QByteArray type;
            QString program;
            QStringList arguments;
        };
        // The type is the name given to the calculator, the rest is the command that computes the
        // same digest. toolDigest() appends the path to the arguments.
        const QList<Tool> tools = {
            {"MD5", QStringLiteral("md5sum"), {}},
            {"SHA1", QStringLiteral("sha1sum"), {}},
            {"SHA256", QStringLiteral("sha256sum"), {}},
            {"SHA3-256", QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha3-256")}},
        };
        for (const auto &tool : tools) {
            if (QStandardPaths::findExecutable(tool.program).isEmpty())
                QSKIP(qPrintable(tool.program + QStringLiteral(" is not installed")));
            const QByteArray expected = toolDigest(tool.program, tool.arguments, path);
            // Even an empty file has a digest, so an empty string here means that the tool failed.
            // Testing that first keeps it from being reported as a wrong checksum.
            QVERIFY2(!expected.isEmpty(), qPrintable(tool.program));
            QCOMPARE(ChecksumCalculator(path, tool.type).calculate(), expected);
        }
        // Adler-32 is compared with the reference function above, which works on the bytes in
        // memory and not on the file.
        QCOMPARE(ChecksumCalculator(path, "Adler32").calculate(), referenceAdler32(content));
    }

    void knownValues_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        // Adler-32 drops leading zeros: 7 digits here.
        QTest::newRow("adler hello") << QByteArray("hello") << QByteArray("Adler32") << QByteArray("62c0215");
        // With no bytes a stays 1 and b stays 0, so the result is the single digit 1.
        QTest::newRow("adler empty") << QByteArray() << QByteArray("Adler32") << QByteArray("1");
        QTest::newRow("md5 empty") << QByteArray() << QByteArray("MD5")
                                   << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        // Type names from a server in another case still compute.
        QTest::newRow("upper-case adler")
            << QByteArray("hello") << QByteArray("ADLER32") << QByteArray("62c0215");
        QTest::newRow("lower-case sha1") << QByteArray("hello") << QByteArray("sha1")
                                         << QByteArray("aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
    }
    void knownValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        // The row's tag doubles as the file name, so a tag in this table must not contain a slash.
        const QString path = fixture(QString::fromLatin1(QTest::currentDataTag()), content);
        const QByteArray result = ChecksumCalculator(path, type).calculate();
        QCOMPARE(result, checksum);
        QVERIFY(!result.isNull());
    }

    // Each path is relative to the temporary folder. The first two rows have a readable file and
    // fail on the type alone, the last two have a known type and fail on opening.
    void failuresGiveNull_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("warning");
        QTest::newRow("unknown type") << QStringLiteral("exists") << QByteArray("CRC32")
                                      << QStringLiteral("_algorithmType is Undefined");
        QTest::newRow("empty type") << QStringLiteral("exists") << QByteArray()
                                    << QStringLiteral("_algorithmType is Undefined");
        QTest::newRow("missing file")
            << QStringLiteral("missing") << QByteArray("MD5") << QStringLiteral("Could not open file");
        QTest::newRow("directory") << QStringLiteral("subdir") << QByteArray("MD5")
                                   << QStringLiteral("Could not open file");
    }
    void failuresGiveNull()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, type);
        QFETCH(QString, warning);
        fixture(QStringLiteral("exists"), "data");
        // From the second row on the folder already exists and mkdir() returns false, so its
        // result is not checked.
        QDir(_dir.path()).mkdir(QStringLiteral("subdir"));
        // The expected text is escaped to be matched literally, and it may stand anywhere in the
        // message. Qt Test also fails the function if the announced warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        QVERIFY(ChecksumCalculator(_dir.filePath(path), type).calculate().isNull());
    }

    void fileEndingBeforeItsSizeGivesNull()
    {
        // Attribute files of sysfs claim a page of size and hold a line: the read ends early,
        // as it does for a file cut short while it is read.
        const QString path = QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled");
        const QString fallback = QStringLiteral("/sys/devices/system/cpu/online");
        // size() is 0 for a file that does not exist, so a kernel without the first attribute
        // leads to the second one.
        const QString chosen = QFileInfo(path).size() > 0 ? path : fallback;
        const QFileInfo info(chosen);
        if (!info.isReadable() || info.size() <= 0)
            QSKIP("no sysfs attribute to read here");
        // Either wording is accepted: the read may report an error at some offset or simply end
        // before the claimed size.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("failed at offset|ended after"));
        QVERIFY(ChecksumCalculator(chosen, "MD5").calculate().isNull());
    }

    void abortedCalculationGivesNull()
    {
        const QString path = fixture(QStringLiteral("abort"), "some content");
        ChecksumCalculator calculator(path, "SHA1");
        // Aborting before calculate() needs no second thread and no timing: the request has to be
        // remembered and still hold when the calculation starts.
        calculator.abort();
        QVERIFY(calculator.calculate().isNull());
    }

    void addChunkFeedsOnlyTheGivenBytes()
    {
        // An empty file adds nothing, so the result is that of the chunk alone.
        ChecksumCalculator calculator(fixture(QStringLiteral("nothing"), QByteArray()), "Adler32");
        // Only 5 of the 12 characters count, so the calculator sees "hello", whose Adler-32 is
        // 62c0215. calculate() then continues from this state instead of starting afresh.
        QVERIFY(calculator.addChunk("hello, world", 5));
        QCOMPARE(calculator.calculate(), QByteArray("62c0215"));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("impossible to init"));
        ChecksumCalculator undefined(QString(), "nope");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("impossible to add a chunk"));
        QVERIFY(!undefined.addChunk("x", 1));
    }

    // 5500 bytes in chunks of 1000 make five full chunks and one of 500. 100000 in chunks of 4096
    // make 24 full ones and a last one of 1696.
    void streamMatchesTheWholeBody_data()
    {
        QTest::addColumn<bool>("onOwnThread");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<qint64>("total");
        QTest::newRow("inline") << false << QByteArray("SHA1") << qint64(1000) << qint64(5500);
        QTest::newRow("own thread") << true << QByteArray("SHA1") << qint64(1000) << qint64(5500);
        QTest::newRow("own thread, Adler-32")
            << true << QByteArray("Adler32") << qint64(4096) << qint64(100000);
        // More than the queue holds: the caller waits for the hash, nothing is lost or repeated.
        QTest::newRow("own thread, past the queue's bound")
            << true << QByteArray("SHA256") << qint64(1 << 20) << StreamChecksum::maxQueuedBytes * 3;
        QTest::newRow("own thread, nothing fed") << true << QByteArray("MD5") << qint64(1) << qint64(0);
    }
    void streamMatchesTheWholeBody()
    {
        QFETCH(bool, onOwnThread);
        QFETCH(QByteArray, type);
        QFETCH(qint64, chunkSize);
        QFETCH(qint64, total);
        const QByteArray data = patternedBytes(total);
        StreamChecksum stream(type, onOwnThread);
        QVERIFY(stream.isValid());
        // One buffer written again for every chunk, as a download's read buffer is: what was
        // handed over must keep its bytes.
        QByteArray buffer;
        for (qint64 at = 0; at < total; at += chunkSize) {
            const qint64 size = qMin(chunkSize, total - at);
            // The buffer keeps its full length for the last chunk too, so the bytes behind size
            // are left over from the chunk before. The stream must go by the size it is given, not
            // by the length of the buffer.
            buffer.resize(chunkSize);
            memcpy(buffer.data(), data.constData() + at, size_t(size));
            stream.addChunk(buffer, size);
        }
        // No file is read here, so the path may be empty: the calculator gets the body through
        // addChunk() and is closed with finish().
        ChecksumCalculator whole(QString(), type);
        QVERIFY(whole.addChunk(data, data.size()));
        QCOMPARE(stream.finish(), whole.finish());
    }

    void streamDroppedOrUnknown()
    {
        // Dropped with chunks queued and no finish(): the thread ends, nothing waits for ever.
        auto stream = std::make_unique<StreamChecksum>("SHA1", true);
        const QByteArray chunk(1 << 20, 'x');
        // Queues 40 MiB in all, then drops the object at once.
        for (int i = 0; i < 40; ++i)
            stream->addChunk(chunk, chunk.size());
        stream.reset();

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("impossible to init"));
        // An unknown type does not throw, even with a thread of its own: the object reports itself
        // invalid, ignores chunks with a warning and finishes with null.
        StreamChecksum unknown("nope", true);
        QVERIFY(!unknown.isValid());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("impossible to add a chunk"));
        unknown.addChunk("x", 1);
        QVERIFY(unknown.finish().isNull());
    }

    void calculatingTwiceGivesTheSameResult()
    {
        const QString path = fixture(QStringLiteral("twice"), "hello");
        for (const char *type : {"SHA256", "Adler32"}) {
            ChecksumCalculator calculator(path, type);
            // The second run must start from a fresh state. If Adler-32 went on from the first
            // result for "hello", a would reach 1065 and b 5820, giving 16bc0429 instead of
            // 62c0215.
            const QByteArray first = calculator.calculate();
            QCOMPARE(calculator.calculate(), first);
        }
    }
};

QTEST_GUILESS_MAIN(TestChecksumCalculator)
#include "testchecksumcalculator.moc"
