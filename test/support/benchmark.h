// Helpers every benchmark shares: timing a run the least disturbed way, and the one line format
// of a figure next to its floor.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace TestSupport {

// The best of a few rounds in seconds: the machines are shared, the minimum is the least
// disturbed figure. -1 when a round reports failure.
double bestSeconds(const std::function<bool()> &run, int rounds = 3);

// The same for several measurements taken in turns, one run of each per round, so that a busy
// spell of the machine weighs on all of them alike. -1 for a measurement whose run failed.
QList<double> bestSecondsInTurns(const QList<std::function<bool()>> &runs, int rounds = 7);

// The same for runs that prepare their data untimed and time only what they measure: each
// returns its seconds (secondsOf helps), or a negative value when it failed.
QList<double> bestMeasuredInTurns(const QList<std::function<double()>> &runs, int rounds = 7);

// The seconds run took, -1 when it reported failure.
double secondsOf(const std::function<bool()> &run);

// The benchmark's size: the first argument, else the environment variable, else the default;
// -1 when the value given is not a positive number.
qint64 sizeArgument(int argc, char **argv, const char *environmentVariable, qint64 defaultSize);

// Reads a local tree with the directory reader, depth-first as discovery walks it, counting the
// entries into count; false when a directory cannot be opened.
bool readLocalTree(const QString &dir, qint64 *count);

// One transfer of a curl run: the local file sent (a PUT) or written (a GET), and its URL.
struct CurlTransfer
{
    QString localFile;
    QUrl url;
};

// One run of `curl --parallel`: every transfer, `parallel` at a time over kept-alive connections,
// PUTs when upload is true, GETs otherwise; credentials as "user:password". The list goes to
// curl in a configuration file in work, never on the command line. False when curl failed.
bool curlParallel(const QList<CurlTransfer> &transfers, bool upload, const QByteArray &credentials,
    const QString &work, int parallel = 16);

// "<label>   0.412 s   floor 0.301 s   ratio 1.37", or "<label> failed" when either is negative.
void printFigure(const QByteArray &label, double seconds, double floorSeconds);
// The same for figures far below a second, printed in microseconds ("12.3 us").
void printFigureMicroseconds(const QByteArray &label, double seconds, double floorSeconds);

} // namespace TestSupport
