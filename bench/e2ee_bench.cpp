// Encrypted sync through the engine on loopback, beside the same sync unencrypted in the same
// run: one large file up and down, next to openssl encrypting it; many 4 KiB files up; and the
// longest stall of the main thread during the large encrypted upload and download, beside the
// plain ones.
//
//   e2ee_bench [--quick]
//
// Sizes: HALVANE_BENCH_SMALL_FILES (1000), HALVANE_BENCH_LARGE_MIB (1024); --quick runs small
// sizes, for CI.
#include "encryptfolderjob.h"
#include "encryptionaccount.h"
#include "fileserver.h"
#include "ocsencryptionhandler.h"
#include "requestjournal.h"
#include "serveraccount.h"
#include "servertree.h"
#include "syncclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>
#include <utime.h>

using namespace HVC;
using HVC::TestServer::OcsEncryptionHandler;
using namespace TestSupport;

namespace {

constexpr time_t fileTime = 1700000000;

// An unset, unreadable, zero or negative value gives the fallback, so the callers here get a
// positive number.
qint64 envSize(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

// Must run after the file is closed, since a later write would set the time anew.
bool setOldTime(const QString &path)
{
    const struct utimbuf times = {fileTime, fileTime};
    return utime(QFile::encodeName(path).constData(), &times) == 0;
}

// Random content written in blocks, so that a large file never sits in memory.
bool writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        // The last block may be cut: 2.5 MiB take two full writes and one of 512 KiB. A size of 0
        // skips the loop and leaves an empty file.
        const qint64 n = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    file.close();
    return setOldTime(path);
}

// QFile::copy() refuses an existing target, so a name can be used once per folder. The copy gets a
// new time of its own, hence the second call.
bool copyFile(const QString &from, const QString &to)
{
    return QFile::copy(from, to) && setOldTime(to);
}

void printLine(const QString &name, double figure, double floor)
{
    // Callers pass -1 for a step that failed; a floor of 0 is refused as well, since the ratio
    // divides by it.
    if (figure < 0 || floor <= 0) {
        printf("%-56s failed\n", qPrintable(name));
        return;
    }
    printf("%-56s %8.3f s   floor %8.3f s   ratio %.2f\n", qPrintable(name), figure, floor, figure / floor);
    fflush(stdout);
}

// The longest gap between ticks of a short timer on the main thread while it is armed.
class StallMeter
{
public:
    StallMeter()
    {
        // The gap between ticks is kept whole, with the interval in it, so an idle thread reads
        // about 5 ms and not 0. Ticks arrive only while an event loop runs on this thread.
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            _longest = qMax(_longest, _clock.nsecsElapsed());
            _clock.restart();
        });
    }
    void start()
    {
        _longest = 0;
        _clock.start();
        _timer.start();
    }
    double stop()
    {
        _timer.stop();
        // Counts the time since the last tick too: a thread blocked for 300 ms right up to stop()
        // has had no tick to record it.
        return qMax(_longest, _clock.nsecsElapsed()) / 1e9;
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _longest = 0;
};

// A device of alice: its folder, journal, engine and identity.
struct Device
{
    explicit Device(const QUrl &url)
    {
        SyncClientOptions options;
        options.serverUrl = url;
        options.localRoot = dir.path() + QLatin1Char('/');
        client = std::make_unique<SyncClient>(options);
        installEncryptionIdentity(client->account(), QStringLiteral("alice"));
        setEncryptionApiVersion(client->account(), QStringLiteral("2.0"));
    }
    QString path(const QString &relative) const { return dir.path() + QLatin1Char('/') + relative; }
    bool sync() { return client->run(3600 * 1000) && client->lastRunSucceeded(); }
    // The seconds of one run; -1 when it failed.
    double timedSync()
    {
        QElapsedTimer timer;
        timer.start();
        return sync() ? timer.nsecsElapsed() / 1e9 : -1;
    }

    // Declared before the client, so the client is destroyed first, while its folder still exists.
    QTemporaryDir dir;
    std::unique_ptr<SyncClient> client;
};

// setUp() has to succeed before large() or small(), as it creates the two devices they use. One
// device uploads and the other downloads, both from the same server.
class E2eeBench
{
public:
    E2eeBench(qint64 largeBytes, int smallFiles)
        : _largeBytes(largeBytes)
        , _smallFiles(smallFiles)
    {
    }

    bool setUp()
    {
        if (!_data.isValid() || !_scratch.isValid() || !_server.isValid())
            return false;
        QString error;
        if (!_server.server().setDataDirectory(_data.path(), &error)) {
            printf("no data directory: %s\n", qPrintable(error));
            return false;
        }
        // Keeps the request journal from storing the traffic, which would weigh on the measured
        // runs.
        _server.server().journal().setRecordBodies(false);
        _server.server().journal().setRecording(false);
        OcsEncryptionHandler::install(_server.server());
        auto &tree = _server.server().tree(QStringLiteral("alice"));
        for (const char *folder : {"plain", "enc", "plainsmall", "encsmall"})
            tree.mkpath(folder);
        _up = std::make_unique<Device>(_server.server().url());
        _down = std::make_unique<Device>(_server.server().url());
        // Comes before the encryption, since encrypt() works with this device's account and
        // journal, and the folders reach the device in this run.
        if (!_up->sync())
            return false;
        for (const char *folder : {"enc", "encsmall"}) {
            if (!encrypt(QString::fromLatin1(folder), QByteArray::number(tree.find(folder)->fileId)))
                return false;
        }
        // Comes after the encryption, so the second device starts out with the four folders and
        // its timed runs have just the new file to fetch.
        return _down->sync();
    }

    void large()
    {
        const QString source = _scratch.path() + QStringLiteral("/large.bin");
        if (!writeRandomFile(source, _largeBytes)) {
            printf("could not write the large file\n");
            return;
        }
        const QString label = QStringLiteral("%1 MiB").arg(_largeBytes / (1024 * 1024));
        StallMeter meter;

        if (!copyFile(source, _up->path(QStringLiteral("plain/large.bin"))))
            return;
        // The copy is made before the meter and the clock start. The upload has to finish before
        // the second device runs, which fetches what it left on the server.
        meter.start();
        const double plainUp = _up->timedSync();
        const double plainStall = meter.stop();
        meter.start();
        const double plainDown = _down->timedSync();
        const double plainDownStall = meter.stop();

        if (!copyFile(source, _up->path(QStringLiteral("enc/large.bin"))))
            return;
        meter.start();
        const double encUp = _up->timedSync();
        const double encStall = meter.stop();
        meter.start();
        const double encDown = _down->timedSync();
        const double encDownStall = meter.stop();

        // Runs after the syncs, so it does not compete with them; the source must exist until it
        // is done.
        const double cipher = opensslSeconds(source);
        QFile::remove(source);

        printLine(QStringLiteral("encrypted upload %1 (floor: unencrypted)").arg(label), encUp, plainUp);
        printLine(
            QStringLiteral("encrypted download %1 (floor: unencrypted)").arg(label), encDown, plainDown);
        // The floor is a sum, the plain transfer plus one pass of the cipher: 4 s and 1 s give 5
        // s. If either failed, -1 makes printLine() report a failure.
        printLine(QStringLiteral("encrypted upload %1 (floor: plain + openssl ctr)").arg(label), encUp,
            plainUp > 0 && cipher > 0 ? plainUp + cipher : -1);
        printLine(QStringLiteral("encrypted download %1 (floor: plain + openssl ctr)").arg(label), encDown,
            plainDown > 0 && cipher > 0 ? plainDown + cipher : -1);
        printLine(
            QStringLiteral("openssl enc -aes-128-ctr %1 (floor: plain upload)").arg(label), cipher, plainUp);
        printLine(QStringLiteral("longest main-thread stall, encrypted upload"), encStall, plainStall);
        printLine(
            QStringLiteral("longest main-thread stall, encrypted download"), encDownStall, plainDownStall);
    }

    void small()
    {
        // Writing the files is not timed. When it fails, no sync is run and -1 takes the place of
        // the time.
        const double plain = writeSmallFiles(QStringLiteral("plainsmall")) ? _up->timedSync() : -1;
        const double encrypted = writeSmallFiles(QStringLiteral("encsmall")) ? _up->timedSync() : -1;
        printLine(QStringLiteral("encrypted upload %1 x 4 KiB (floor: unencrypted)").arg(_smallFiles),
            encrypted, plain);
    }

private:
    bool writeSmallFiles(const QString &folder)
    {
        QByteArray data(4096, Qt::Uninitialized);
        for (int i = 0; i < _smallFiles; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
            QFile file(_up->path(QStringLiteral("%1/f%2").arg(folder).arg(i)));
            if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
                return false;
            file.close();
            if (!setOldTime(file.fileName()))
                return false;
        }
        return true;
    }

    bool encrypt(const QString &folder, const QByteArray &fileId)
    {
        EncryptFolderJob job(
            _up->client->account(), &_up->client->journal(), folder, folder, QStringLiteral("/"), fileId);
        // Empty until the job reports, so a status of 0 can be told from no answer yet. The signal
        // is connected before start(), so a job that finishes at once is not missed.
        std::optional<int> status;
        QObject::connect(&job, &EncryptFolderJob::finished, [&status](int result) { status = result; });
        job.start();
        // Turns the event loop until the job reports, for at most 60 s; after a timeout the result
        // is false and the status is not read.
        return QTest::qWaitFor([&status] { return status.has_value(); }, 60000)
            && *status == int(EncryptFolderJob::Success);
    }

    double opensslSeconds(const QString &file)
    {
        QProcess process;
        // Without -out the ciphertext goes to standard output; the null device takes it, so no
        // disk write or pipe is in the figure.
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral("openssl"),
            {QStringLiteral("enc"), QStringLiteral("-aes-128-ctr"), QStringLiteral("-K"),
                QStringLiteral("000102030405060708090a0b0c0d0e0f"), QStringLiteral("-iv"),
                QStringLiteral("0f0e0d0c0b0a09080706050403020100"), QStringLiteral("-in"), file});
        const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        return ok ? timer.nsecsElapsed() / 1e9 : -1;
    }

    qint64 _largeBytes;
    int _smallFiles;
    // Members are destroyed in reverse order: the devices go first, then the server, then the
    // directories, the server's data among them.
    QTemporaryDir _data;
    QTemporaryDir _scratch;
    ServerAccount _server;
    std::unique_ptr<Device> _up;
    std::unique_ptr<Device> _down;
};

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    // The environment variables win over --quick, which changes the fallbacks alone: 16 MiB in
    // place of 1024, and 50 small files in place of 1000.
    const qint64 largeBytes = envSize("HALVANE_BENCH_LARGE_MIB", quick ? 16 : 1024) * 1024 * 1024;
    const int smallFiles = int(envSize("HALVANE_BENCH_SMALL_FILES", quick ? 50 : 1000));

    E2eeBench bench(largeBytes, smallFiles);
    if (!bench.setUp()) {
        printf("e2ee_bench: the set-up failed\n");
        return 1;
    }
    bench.large();
    bench.small();
    return 0;
}
