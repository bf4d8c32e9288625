// Timing and printing for the benchmarks.
#include "benchmark.h"

#include "rezod_vio_local.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdio>

namespace TestSupport {

double bestSeconds(const std::function<bool()> &run, int rounds)
{
    return bestSecondsInTurns({run}, rounds).value(0, -1);
}

bool curlParallel(const QList<CurlTransfer> &transfers, bool upload, const QByteArray &credentials,
    const QString &work, int parallel)
{
    // The option "fail" turns an HTTP error status into a failing exit code, which the return
    // value relies on.
    QByteArray config = "user = \"" + credentials + "\"\nsilent\nno-progress-meter\nshow-error\nfail\n";
    // curl pairs uploads, URLs and outputs by their order, so each transfer writes its lines
    // together. The reply to an upload goes to /dev/null.
    for (const CurlTransfer &transfer : transfers) {
        const QByteArray local = QFile::encodeName(transfer.localFile);
        if (upload)
            config += "upload-file = \"" + local + "\"\n";
        config += "url = \"" + transfer.url.toEncoded() + "\"\n";
        config += "output = \"" + (upload ? QByteArray("/dev/null") : local) + "\"\n";
    }
    QFile file(work + QStringLiteral("/curl.conf"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(config);
    file.close();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    curl.setStandardOutputFile(QProcess::nullDevice());
    curl.start(QStringLiteral("curl"),
        {QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QString::number(parallel),
            QStringLiteral("-K"), file.fileName()});
    return curl.waitForFinished(-1) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

// Adds to *count without resetting it, so the caller starts it at zero. After a false return it
// holds the entries met until then.
bool readLocalTree(const QString &dir, qint64 *count)
{
    rezod_vio_handle_t *handle = rezod_vio_local_opendir(dir);
    if (!handle)
        return false;
    QStringList subdirs;
    while (auto entry = rezod_vio_local_readdir(handle, nullptr, false)) {
        ++*count;
        if (entry->type == ItemTypeDirectory)
            subdirs.append(dir + QLatin1Char('/') + QString::fromUtf8(entry->path));
    }
    // Subfolders are gathered first and visited after the handle is closed, so one directory is
    // open at a time however deep the tree goes.
    rezod_vio_local_closedir(handle);
    for (const QString &sub : std::as_const(subdirs)) {
        if (!readLocalTree(sub, count))
            return false;
    }
    return true;
}

QList<double> bestSecondsInTurns(const QList<std::function<bool()>> &runs, int rounds)
{
    QList<std::function<double()>> timed;
    timed.reserve(runs.size());
    // The lambda keeps a reference into runs, which outlives the timed list.
    for (const auto &run : runs)
        timed.append([&run] { return secondsOf(run); });
    return bestMeasuredInTurns(timed, rounds);
}

QList<double> bestMeasuredInTurns(const QList<std::function<double()>> &runs, int rounds)
{
    QList<double> best(runs.size(), -1);
    // Kept apart from best because -1 there also means no round yet. Rounds of 0.5, 0.4 and 0.6
    // give 0.4; 0.5 followed by a failure gives -1, and that run is not called again.
    QList<bool> failed(runs.size(), false);
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 0; i < runs.size(); ++i) {
            if (failed[i])
                continue;
            const double s = runs[i]();
            if (s < 0) {
                failed[i] = true;
                best[i] = -1;
                continue;
            }
            if (best[i] < 0 || s < best[i])
                best[i] = s;
        }
    }
    return best;
}

double secondsOf(const std::function<bool()> &run)
{
    QElapsedTimer timer;
    timer.start();
    if (!run())
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

qint64 sizeArgument(int argc, char **argv, const char *environmentVariable, qint64 defaultSize)
{
    qint64 size = defaultSize;
    // A given argument wins even when it is no number: "abc" converts to 0 and yields -1, with no
    // fallback to the variable or the default.
    if (argc > 1)
        size = QByteArray(argv[1]).toLongLong();
    else if (qEnvironmentVariableIsSet(environmentVariable))
        size = qEnvironmentVariable(environmentVariable).toLongLong();
    return size > 0 ? size : -1;
}

void printFigure(const QByteArray &label, double seconds, double floorSeconds)
{
    // A floor of zero counts as failed too, since the ratio divides by it.
    if (seconds < 0 || floorSeconds <= 0) {
        std::printf("%-44s failed\n", label.constData());
        return;
    }
    std::printf("%-44s %8.3f s   floor %8.3f s   ratio %.2f\n", label.constData(), seconds, floorSeconds,
        seconds / floorSeconds);
}

void printFigureMicroseconds(const QByteArray &label, double seconds, double floorSeconds)
{
    if (seconds < 0 || floorSeconds <= 0) {
        std::printf("%-44s failed\n", label.constData());
        return;
    }
    // Both figures stay in seconds until printed: 0.0000123 shows as 12.3 us, and the ratio needs
    // no conversion.
    std::printf("%-44s %8.1f us  floor %8.1f us  ratio %.2f\n", label.constData(), seconds * 1e6,
        floorSeconds * 1e6, seconds / floorSeconds);
}

} // namespace TestSupport
