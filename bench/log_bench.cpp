// Logger throughput with a log directory (rotation and compression included) against writing the
// same formatted lines to a plain buffered file, and the longest a log call waits on a rotation.
// Lines: first argument or LOG_BENCH_LINES (default 200000).
#include "logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <zlib.h>

#include <cstdio>

using namespace HVC;

// The QtInfoMsg threshold leaves info messages on by default, which the qCInfo calls in the timed
// loop depend on.
Q_LOGGING_CATEGORY(lcBench, "brevora.bench.log", QtInfoMsg)

namespace {

// The environment variable is consulted only when the argument is missing or not a number. An
// argument of 0 or below parses, so it leads directly to the default of 200000.
int lineCount(int argc, char **argv)
{
    bool ok = false;
    int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt(&ok) : 0;
    if (!ok)
        n = qEnvironmentVariableIntValue("LOG_BENCH_LINES", &ok);
    return ok && n > 0 ? n : 200000;
}

// A typical line: a job finishing for a path and a URL.
QString messageFor(int i)
{
    return QStringLiteral(
        "PROPFIND of https://cloud.example.org/remote.php/dav/files/alice/Documents/Reports/%1.odt FINISHED WITH STATUS 207")
        .arg(i);
}

// Times the whole round of reading the source, compressing it and closing the target; the target
// is removed after the time is taken. A source that can't be opened gives 0.
double gzipSeconds(const QString &source)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return 0;
    QElapsedTimer timer;
    timer.start();
    const auto target = source + QStringLiteral(".floor.gz");
    gzFile out = gzopen(QFile::encodeName(target).constData(), "wb");
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    qint64 read;
    while ((read = in.read(buffer.data(), buffer.size())) > 0)
        gzwrite(out, buffer.constData(), static_cast<unsigned>(read));
    // Closing writes out what zlib still buffers, so it has to come before the time is read.
    gzclose(out);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(target);
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lines = lineCount(argc, argv);
    QTemporaryDir dir;
    QTextStream out(stdout);

    // The floor: the same pattern formatted by Qt and written through a buffered stdio file.
    double floorSeconds = 0;
    {
        // The lines below are info messages, so the if-debug part with the function name drops out
        // of them.
        qSetMessagePattern(QStringLiteral(
            "%{time yyyy-MM-dd hh:mm:ss:zzz} [ %{type} %{category} %{file}:%{line} ]%{if-debug}\t[ %{function} ]%{endif}:\t%{message}"));
        FILE *file =
            std::fopen(QFile::encodeName(dir.filePath(QStringLiteral("floor.log"))).constData(), "w");
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < lines; ++i) {
            // The context is built by hand and formatted directly, so no message handler runs and
            // the floor holds formatting and writing alone.
            const QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, lcBench().categoryName());
            const auto line = qFormatLogMessage(QtInfoMsg, context, messageFor(i)).toUtf8();
            std::fwrite(line.constData(), 1, line.size(), file);
            std::fputc('\n', file);
        }
        // Closing flushes the stdio buffer, so it belongs inside the measured time.
        std::fclose(file);
        floorSeconds = timer.nsecsElapsed() / 1e9;
    }

    // The logger, rotating every 50,000 lines into the directory.
    auto *logger = Logger::instance();
    const QString logDir = dir.filePath(QStringLiteral("logs"));
    // Directory and first file are set before the total timer starts, so this set-up is in none of
    // the figures.
    logger->setLogDir(logDir);
    logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);

    qint64 longestRotationCallNs = 0;
    qint64 longestCallNs = 0;
    QElapsedTimer total;
    QElapsedTimer call;
    total.start();
    for (int i = 0; i < lines; ++i) {
        // A rotation is recognised by the log file's name changing across the call. Both lookups
        // lie outside the per-call timer, though the total includes them.
        const auto before = logger->logFile();
        call.start();
        qCInfo(lcBench).noquote() << messageFor(i);
        const auto ns = call.nsecsElapsed();
        longestCallNs = std::max(longestCallNs, ns);
        if (logger->logFile() != before)
            longestRotationCallNs = std::max(longestRotationCallNs, ns);
    }
    const double loggerSeconds = total.nsecsElapsed() / 1e9;
    // The total timer runs on through this wait, so the second figure is the logging time plus
    // whatever compression was still outstanding after the last line.
    logger->waitForCompression();
    const double withCompressionSeconds = total.nsecsElapsed() / 1e9;
    logger->setLogFile(QString());
    logger->setLogDir(QString());

    // What a rotation would cost a caller that compressed on its own thread: gzip of one full file.
    double compressSeconds = 0;
    {
        QFile::copy(dir.filePath(QStringLiteral("floor.log")), dir.filePath(QStringLiteral("one.log")));
        QFile one(dir.filePath(QStringLiteral("one.log")));
        // Cuts the copy to the share that 50,000 lines take up: with 200000 lines a quarter of the
        // size remains. For fewer than 50,000 lines the product would exceed the size, and the
        // minimum keeps the file from being extended. Working on a copy leaves floor.log whole.
        one.resize(std::min<qint64>(one.size(), one.size() * 50000 / std::max(lines, 1)));
        compressSeconds = gzipSeconds(one.fileName());
    }

    // A field width stays set on a QTextStream until changed, so it goes back to 0 after the
    // label; otherwise each value that follows would be padded to 36 columns as well. Returning
    // the stream lets the caller chain the values.
    const auto row = [&out](const QString &label) -> QTextStream & {
        return out << qSetFieldWidth(36) << Qt::left << label << qSetFieldWidth(0);
    };
    row(QStringLiteral("log %1 lines into a log dir").arg(lines))
        << QString::number(loggerSeconds, 'f', 3) << " s (" << qRound64(lines / loggerSeconds)
        << " lines/s)   floor " << QString::number(floorSeconds, 'f', 3) << " s ("
        << qRound64(lines / floorSeconds) << " lines/s)   ratio "
        << QString::number(loggerSeconds / floorSeconds, 'f', 2) << "\n";
    row(QStringLiteral("log until all rotations compressed"))
        << QString::number(withCompressionSeconds, 'f', 3) << " s   floor "
        << QString::number(floorSeconds, 'f', 3) << " s   ratio "
        << QString::number(withCompressionSeconds / floorSeconds, 'f', 2) << "\n";
    // A shorter run reaches no rotation, so there would be no blocked call to compare.
    if (lines >= 50000) {
        row(QStringLiteral("log call blocked by a rotation"))
            << QString::number(longestRotationCallNs / 1e6, 'f', 3) << " ms   floor (gzip of one file) "
            << QString::number(compressSeconds * 1000, 'f', 3) << " ms   ratio "
            << QString::number(longestRotationCallNs / 1e6 / (compressSeconds * 1000), 'f', 3)
            << "   limit 50 ms\n";
    }
    // Taken over all calls, rotating ones included, so it is never below the rotation figure.
    row(QStringLiteral("longest log call")) << QString::number(longestCallNs / 1e6, 'f', 3) << " ms\n";
    return 0;
}
