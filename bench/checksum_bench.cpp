// Checksum throughput of each type over one large file, next to the command-line tool that
// computes the same digest (zlib's raw adler32 for Adler-32, which has no common tool).
// Size in MiB from the first argument or TOLVARY_BENCH_CHECKSUM_MIB (default 512).
#include "benchmark.h"
#include "checksumcalculator.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstdio>

using namespace HVC;
using TestSupport::bestSeconds;

namespace {
// Waits without a time limit, since a large file may take long. A program that cannot be started,
// crashes or returns a code other than 0 gives false. The list is taken by value, so adding the
// path leaves the caller's arguments unchanged for the next round.
bool runTool(const QString &program, QStringList arguments, const QString &path)
{
    arguments << path;
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Reads in steps of ChecksumCalculator::readStepSize, without QFile's buffer in between.
bool rawAdler32(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QByteArray buffer(ChecksumCalculator::readStepSize, Qt::Uninitialized);
    uLong adler = adler32(0L, nullptr, 0);
    qint64 got;
    while ((got = file.read(buffer.data(), buffer.size())) > 0)
        adler = adler32_z(adler, reinterpret_cast<const Bytef *>(buffer.constData()), size_t(got));
    // read() ends the loop with 0 at the end of the file and with -1 on an error, so got tells the
    // two apart. An empty file passes, as the sum starts at 1.
    return got == 0 && adler != 0;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_CHECKSUM_MIB", 512);
    if (mib <= 0) {
        std::fprintf(stderr, "size must be a positive number of MiB\n");
        return 2;
    }

    QTemporaryDir dir; // private to this user, removed on exit
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    {
        // The inner block closes the file, which flushes it, before it is read back.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        // A fixed start gives the same bytes in each run. It must not be 0, since the shifts and
        // xors would then give 0 for ever.
        quint64 state = 88172645463325252ull;
        for (qint64 i = 0; i < mib; ++i) {
            for (int j = 0; j < block.size(); j += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                memcpy(block.data() + j, &state, 8);
            }
            if (file.write(block) != block.size())
                return 1;
        }
    }
    // Warm the page cache so both sides read from memory.
    rawAdler32(path);

    struct Case
    {
        const char *type;
        // Empty means that no tool is run and rawAdler32() is the floor.
        QString program;
        QStringList arguments;
    };
    const QList<Case> cases = {
        {"MD5", QStringLiteral("md5sum"), {}},
        {"SHA1", QStringLiteral("sha1sum"), {}},
        {"SHA256", QStringLiteral("sha256sum"), {}},
        {"SHA3-256", QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha3-256")}},
        {"Adler32", QString(), {}},
    };
    int status = 0;
    for (const auto &c : cases) {
        // Three rounds: each reads the whole file.
        const double ours =
            bestSeconds([&] { return !ChecksumCalculator(path, c.type).calculate().isEmpty(); }, 3);
        // A tool's time includes starting its process, while zlib runs inside this one.
        const double floor = c.program.isEmpty()
            ? bestSeconds([&] { return rawAdler32(path); }, 3)
            : bestSeconds([&] { return runTool(c.program, c.arguments, path); }, 3);
        const QString floorName = c.program.isEmpty() ? QStringLiteral("zlib adler32") : c.program;
        // A negative time counts as a failure, and so does a floor of 0. A failed type sets the
        // exit code, but the types after it are still measured.
        if (ours < 0 || floor <= 0) {
            std::printf("checksum %-8s %lld MiB   failed (floor: %s)\n", c.type, mib, qPrintable(floorName));
            status = 1;
            continue;
        }
        TestSupport::printFigure(QStringLiteral("checksum %1 %2 MiB (floor %3)")
                                     .arg(QLatin1String(c.type))
                                     .arg(mib)
                                     .arg(floorName)
                                     .toUtf8(),
            ours, floor);
    }
    return status;
}
