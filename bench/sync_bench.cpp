// Whole syncs against the test server's executable, beside what a user could run instead on the
// same server and the same files: 4 KiB files up and down, one large file each way, and an
// unchanged re-sync of a large tree, next to curl --parallel (the HTTP floor), curl doing the
// chunked upload's requests, rclone copy and rclone bisync (a user's alternative) and find over
// the tree; with the engine's peak memory. Every figure is the median of rounds taken in turns
// with its floor, so a busy spell of the shared machine weighs on both alike.
//
//   sync_bench [--quick] [small] [large] [tree]
//
// Names choose the cases (all when none is given).
// Sizes: HALVANE_BENCH_SMALL_FILES (1000), HALVANE_BENCH_LARGE_MIB (1024), HALVANE_BENCH_TREE_FILES
// (100000), HALVANE_BENCH_ROUNDS (5); --quick runs small sizes once, for CI.
#include "benchmark.h"
#include "serverprocess.h"
#include "syncclient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <utime.h>

using namespace TestSupport;

namespace {

const QString password = QStringLiteral("secret");
// Old enough to be uploaded at once.
constexpr qint64 fileMtime = 1700000000;

struct Sizes
{
    int smallFiles = 1000;
    qint64 largeBytes = 1024LL * 1024 * 1024;
    int treeFiles = 100000;
    int rounds = 5;
};

// The engine's first chunk size, which the floor's chunked upload uses too.
constexpr qint64 chunkBytes = 100LL * 1024 * 1024;
// The transfers curl runs at once for the floor the goals are set against, beside the wider one.
constexpr int floorParallel = 6;
constexpr int wideParallel = 16;
// rclone is a user's alternative, never a floor: its WebDAV backend keeps its calls at least
// 10 ms apart, which Debian's 1.60 does not let one change.
const char rclonePaced[] = "   (rclone paces its WebDAV calls: no floor)";

qint64 envSize(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when unreadable.
qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field + ':')))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Makes VmHWM start again from the current resident size.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    const struct utimbuf times = {time_t(fileMtime), time_t(fileMtime)};
    return utime(QFile::encodeName(path).constData(), &times) == 0;
}

QByteArray randomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

// `count` files of `size` bytes in `dir`, "d<k>/f<n>" with `perDir` a folder (flat when 0).
bool writeTree(const QString &dir, int count, qint64 size, int perDir, bool sameContent = false)
{
    const QByteArray shared = randomBytes(size);
    for (int i = 0; i < count; ++i) {
        QString folder = dir;
        if (perDir > 0) {
            folder += QStringLiteral("/d%1").arg(i / perDir);
            if (i % perDir == 0 && !QDir().mkpath(folder))
                return false;
        }
        if (!writeFile(folder + QStringLiteral("/f%1").arg(i), sameContent ? shared : randomBytes(size)))
            return false;
    }
    return true;
}

bool runTool(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

double timed(const std::function<bool()> &run)
{
    QElapsedTimer timer;
    timer.start();
    return run() ? timer.nsecsElapsed() / 1e9 : -1;
}

void printMemory(const char *label, qint64 bytes, qint64 files)
{
    if (bytes < 0 || files <= 0)
        printf("%-48s failed\n", label);
    else
        printf("%-48s %8.0f B per file peak\n", label, double(bytes) / double(files));
}

// The median of the rounds; a failed round fails the figure.
struct Median
{
    QList<double> values;
    bool failed = false;
    void add(double seconds)
    {
        if (seconds < 0)
            failed = true;
        else
            values.append(seconds);
    }
    [[nodiscard]] double seconds() const
    {
        if (failed || values.isEmpty())
            return -1;
        QList<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const qsizetype middle = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted.at(middle) : (sorted.at(middle - 1) + sorted.at(middle)) / 2;
    }
};

// The least of the rounds' peaks: the others carry what a busy machine added.
struct LeastPeak
{
    qint64 bytes = -1;
    void add(qint64 peak)
    {
        if (peak >= 0 && (bytes < 0 || peak < bytes))
            bytes = peak;
    }
};

struct EngineRun
{
    double seconds = -1;
    qint64 peakBytes = -1;
};

class SyncBench
{
public:
    explicit SyncBench(const Sizes &sizes)
        : _sizes(sizes)
    {
    }

    // Whether every sync of the engine succeeded: the figures of a broken run mean nothing.
    [[nodiscard]] bool engineSucceeded() const { return !_engineFailed; }

    bool start()
    {
        if (!_work.isValid())
            return false;
        QStringList users;
        for (int i = 0; i < 40; ++i)
            users << QStringLiteral("u%1:%2").arg(i).arg(password);
        ServerProcessOptions options;
        options.dataDirectory = path(QStringLiteral("data"));
        options.users = users;
        _server = std::make_unique<ServerProcess>(options);
        if (!_server->start()) {
            printf("the test server did not start: %s\n", qPrintable(_server->output()));
            return false;
        }
        _hasRclone = !QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty();
        if (_hasRclone) {
            QProcess obscure;
            obscure.start(QStringLiteral("rclone"), {QStringLiteral("obscure"), QStringLiteral("-")});
            obscure.write(password.toUtf8());
            obscure.closeWriteChannel();
            _hasRclone = obscure.waitForFinished(30000) && obscure.exitCode() == 0;
            _obscured = QString::fromUtf8(obscure.readAllStandardOutput()).trimmed();
            // An empty configuration of its own: the remote is given on the command line.
            QFile config(path(QStringLiteral("rclone.conf")));
            _hasRclone = _hasRclone && config.open(QIODevice::WriteOnly);
        }
        return true;
    }

    void smallFiles()
    {
        const QString source = freshDir(QStringLiteral("small-source"));
        if (!writeTree(source, _sizes.smallFiles, 4096, 0))
            return;
        QList<QString> engineUsers, curlUsers, wideUsers, rcloneUsers;
        Median engineUp, curlUp, wideUp, rcloneUp;
        LeastPeak upPeak;
        for (int round = 0; round < _sizes.rounds; ++round) {
            // The engine syncs a copy whose journal stays behind in it.
            const QString local = freshDir(QStringLiteral("small-up"));
            copyFiles(source, local);
            const QString user = nextUser();
            const EngineRun run = engineSync(user, local, _sizes.smallFiles);
            engineUp.add(run.seconds);
            upPeak.add(run.peakBytes);
            engineUsers << user;

            const QString curlUser = nextUser();
            curlUp.add(timed([&] { return curl(source, curlUser, true, floorParallel); }));
            curlUsers << curlUser;
            const QString wideUser = nextUser();
            wideUp.add(timed([&] { return curl(source, wideUser, true, wideParallel); }));
            wideUsers << wideUser;
            if (_hasRclone) {
                const QString rcloneUser = nextUser();
                rcloneUp.add(timed([&] { return rcloneCopy(source, remote(), rcloneUser); }));
                rcloneUsers << rcloneUser;
            }
        }
        char label[96];
        snprintf(label, sizeof label, "sync up %d x 4 KiB vs curl --parallel %d", _sizes.smallFiles,
            floorParallel);
        printFigure(label, engineUp.seconds(), curlUp.seconds());
        snprintf(
            label, sizeof label, "sync up %d x 4 KiB vs curl --parallel %d", _sizes.smallFiles, wideParallel);
        printFigure(label, engineUp.seconds(), wideUp.seconds());
        snprintf(label, sizeof label, "sync up %d x 4 KiB vs rclone copy", _sizes.smallFiles);
        printPeer(label, engineUp.seconds(), rcloneUp.seconds());
        snprintf(label, sizeof label, "sync up %d x 4 KiB memory", _sizes.smallFiles);
        printMemory(label, upPeak.bytes, _sizes.smallFiles);

        Median engineDown, curlDown, wideDown, rcloneDown;
        LeastPeak downPeak;
        for (int round = 0; round < _sizes.rounds; ++round) {
            const EngineRun run = engineSync(
                engineUsers.value(round), freshDir(QStringLiteral("small-down")), _sizes.smallFiles);
            engineDown.add(run.seconds);
            downPeak.add(run.peakBytes);
            const QString target = freshDir(QStringLiteral("small-curl"));
            curlDown.add(timed([&] { return curl(target, curlUsers.value(round), false, floorParallel); }));
            const QString wideTarget = freshDir(QStringLiteral("small-curl"));
            wideDown.add(
                timed([&] { return curl(wideTarget, wideUsers.value(round), false, wideParallel); }));
            if (_hasRclone) {
                const QString into = freshDir(QStringLiteral("small-rclone"));
                rcloneDown.add(timed([&] { return rcloneCopy(remote(), into, rcloneUsers.value(round)); }));
            }
        }
        snprintf(label, sizeof label, "sync down %d x 4 KiB vs curl --parallel %d", _sizes.smallFiles,
            floorParallel);
        printFigure(label, engineDown.seconds(), curlDown.seconds());
        snprintf(label, sizeof label, "sync down %d x 4 KiB vs curl --parallel %d", _sizes.smallFiles,
            wideParallel);
        printFigure(label, engineDown.seconds(), wideDown.seconds());
        snprintf(label, sizeof label, "sync down %d x 4 KiB vs rclone copy", _sizes.smallFiles);
        printPeer(label, engineDown.seconds(), rcloneDown.seconds());
        snprintf(label, sizeof label, "sync down %d x 4 KiB memory", _sizes.smallFiles);
        printMemory(label, downPeak.bytes, _sizes.smallFiles);
    }

    void largeFile()
    {
        const QString source = freshDir(QStringLiteral("large-source"));
        const QString sourceFile = source + QStringLiteral("/large.bin");
        {
            // Written in blocks: the whole file never sits in memory.
            QFile file(sourceFile);
            if (!file.open(QIODevice::WriteOnly))
                return;
            const QByteArray block = randomBytes(8 * 1024 * 1024);
            for (qint64 written = 0; written < _sizes.largeBytes; written += block.size())
                file.write(block.constData(), qMin<qint64>(block.size(), _sizes.largeBytes - written));
        }
        const struct utimbuf times = {time_t(fileMtime), time_t(fileMtime)};
        utime(QFile::encodeName(sourceFile).constData(), &times);
        // The floor's chunks, cut once and untimed: curl sends files whole.
        const QStringList chunks = cutChunks(sourceFile, freshDir(QStringLiteral("large-chunks")));
        if (chunks.isEmpty()) {
            printf("the chunks of the large file could not be written\n");
            return;
        }

        Median engineUp, curlUp, chunkedUp, rcloneUp, engineDown, curlDown, rcloneDown;
        for (int round = 0; round < _sizes.rounds; ++round) {
            const QString local = freshDir(QStringLiteral("large-up"));
            copyFiles(source, local);
            const QString engineUser = nextUser();
            engineUp.add(engineSync(engineUser, local, 1).seconds);
            QDir(local).removeRecursively();

            // Each server copy goes once it is measured: a few GiB on the disk at most.
            const QString chunkedUser = nextUser();
            chunkedUp.add(timed([&] { return curlChunked(sourceFile, chunks, chunkedUser); }));
            dropServerFiles(chunkedUser);
            const QString curlUser = nextUser();
            curlUp.add(timed([&] { return curl(source, curlUser, true, 1, QStringLiteral("large.bin")); }));

            QString into = freshDir(QStringLiteral("large-down"));
            engineDown.add(engineSync(engineUser, into, 1).seconds);
            QDir(into).removeRecursively();
            dropServerFiles(engineUser);
            into = freshDir(QStringLiteral("large-curl"));
            curlDown.add(timed([&] { return curl(into, curlUser, false, 1, QStringLiteral("large.bin")); }));
            QDir(into).removeRecursively();
            dropServerFiles(curlUser);

            if (_hasRclone) {
                const QString rcloneUser = nextUser();
                rcloneUp.add(timed([&] { return rcloneCopy(source, remote(), rcloneUser); }));
                into = freshDir(QStringLiteral("large-rclone"));
                rcloneDown.add(timed([&] { return rcloneCopy(remote(), into, rcloneUser); }));
                QDir(into).removeRecursively();
                dropServerFiles(rcloneUser);
            }
        }
        for (const QString &chunk : chunks)
            QFile::remove(chunk);

        const QString size = QStringLiteral("%1 MiB").arg(_sizes.largeBytes >> 20);
        printFigure(qPrintable(QStringLiteral("sync up one %1 file vs curl chunked").arg(size)),
            engineUp.seconds(), chunkedUp.seconds());
        printFigure(qPrintable(QStringLiteral("sync up one %1 file vs curl").arg(size)), engineUp.seconds(),
            curlUp.seconds());
        printPeer(qPrintable(QStringLiteral("sync up one %1 file vs rclone copy").arg(size)),
            engineUp.seconds(), rcloneUp.seconds());
        printFigure(qPrintable(QStringLiteral("sync down one %1 file vs curl").arg(size)),
            engineDown.seconds(), curlDown.seconds());
        printPeer(qPrintable(QStringLiteral("sync down one %1 file vs rclone copy").arg(size)),
            engineDown.seconds(), rcloneDown.seconds());
    }

    // A tree synced once, then synced again with nothing changed.
    void unchangedTree()
    {
        // Its own server: the tree is laid on disk before the server reads it.
        const QString data = freshDir(QStringLiteral("tree-data"));
        const QString local = freshDir(QStringLiteral("tree-local"));
        const int files = _sizes.treeFiles;
        if (!QDir().mkpath(data + QStringLiteral("/tree"))
            || !writeTree(data + QStringLiteral("/tree"), files, 1, 1000, true)) {
            printf("the tree could not be written\n");
            return;
        }
        // The same files on both sides, as after an earlier sync.
        copyFiles(data + QStringLiteral("/tree"), local, true);
        ServerProcessOptions options;
        options.dataDirectory = data;
        options.users = {QStringLiteral("tree:%1").arg(password)};
        ServerProcess server(options);
        if (!server.start()) {
            printf("the tree's server did not start: %s\n", qPrintable(server.output()));
            return;
        }

        SyncClient client(clientOptions(server.url(), QStringLiteral("tree"), local));
        if (!client.run(3600000) || !client.lastRunSucceeded()) {
            printf("the first sync of the tree failed\n");
            _engineFailed = true;
            return;
        }
        Median engine, stats, names;
        LeastPeak peak;
        for (int round = 0; round < _sizes.rounds; ++round) {
            client.recorder().clear();
            const qint64 before = statusKiB("VmRSS");
            resetPeakMemory();
            const double seconds = timed([&] { return client.run(3600000) && client.lastRunSucceeded(); });
            const qint64 grown = (statusKiB("VmHWM") - before) * 1024;
            if (!client.recorder().completed.isEmpty()) {
                printf(
                    "the unchanged re-sync did %lld items\n", qlonglong(client.recorder().completed.size()));
                _engineFailed = true;
            }
            if (seconds < 0)
                _engineFailed = true;
            engine.add(seconds);
            if (seconds >= 0)
                peak.add(grown);
            // Stats every entry, as the engine must to see a change.
            stats.add(timed([&] {
                return runTool(QStringLiteral("find"),
                    {local, QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\\n")});
            }));
            names.add(timed([&] { return runTool(QStringLiteral("find"), {local}); }));
        }

        char label[96];
        snprintf(label, sizeof label, "sync unchanged %d files vs find -printf", files);
        printFigure(label, engine.seconds(), stats.seconds());
        snprintf(label, sizeof label, "sync unchanged %d files vs find", files);
        printFigure(label, engine.seconds(), names.seconds());
        snprintf(label, sizeof label, "sync unchanged %d files memory", files);
        printMemory(label, peak.bytes, files);

        if (!_hasRclone) {
            printPeer("sync unchanged tree vs rclone bisync", engine.seconds(), -1);
            return;
        }
        const QString bisyncDir = freshDir(QStringLiteral("bisync"));
        const QString treeRemote = QStringLiteral(":webdav:");
        const QProcessEnvironment environment =
            rcloneEnvironment(server.davUrl(QStringLiteral("tree")), QStringLiteral("tree"));
        const QStringList common{QStringLiteral("bisync"), local, treeRemote, QStringLiteral("--workdir"),
            bisyncDir, QStringLiteral("--exclude"), QStringLiteral(".sync_*")};
        // rclone copy with nothing to copy lists both sides and compares them, as a re-sync does.
        const QStringList copy{QStringLiteral("copy"), local, treeRemote, QStringLiteral("--exclude"),
            QStringLiteral(".sync_*")};
        const double copied = timed([&] { return runTool(QStringLiteral("rclone"), copy, environment); });
        snprintf(label, sizeof label, "sync unchanged %d files vs rclone copy", files);
        printPeer(label, engine.seconds(), copied);
        snprintf(label, sizeof label, "sync unchanged %d files vs rclone bisync", files);
        // bisync wants modification times, which rclone's generic WebDAV mode does not read.
        if (!runTool(
                QStringLiteral("rclone"), common + QStringList{QStringLiteral("--resync")}, environment)) {
            printf("%-48s skipped: rclone bisync refuses a server without modification times\n", label);
            return;
        }
        printPeer(label, engine.seconds(),
            timed([&] { return runTool(QStringLiteral("rclone"), common, environment); }));
    }

private:
    QString path(const QString &name) const { return _work.path() + QLatin1Char('/') + name; }

    QString freshDir(const QString &name)
    {
        const QString dir = path(QStringLiteral("%1-%2").arg(name).arg(++_dirs));
        QDir().mkpath(dir);
        return dir;
    }

    QString nextUser() { return QStringLiteral("u%1").arg(_users++); }
    static QString remote() { return QStringLiteral(":webdav:"); }

    // Hard links: the engine syncs its own folder without a second copy of the bytes.
    static void copyFiles(const QString &from, const QString &to, bool recursive = false)
    {
        const QFileInfoList entries = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            const QString target = to + QLatin1Char('/') + entry.fileName();
            if (entry.isDir()) {
                if (recursive && QDir().mkpath(target))
                    copyFiles(entry.filePath(), target, true);
                continue;
            }
            if (QFileInfo::exists(target))
                continue;
            // A copy where hard links are refused.
            if (::link(QFile::encodeName(entry.filePath()).constData(), QFile::encodeName(target).constData())
                != 0)
                QFile::copy(entry.filePath(), target);
        }
    }

    SyncClientOptions clientOptions(const QUrl &url, const QString &user, const QString &localRoot) const
    {
        SyncClientOptions options;
        options.serverUrl = url;
        options.user = user;
        options.password = password;
        options.localRoot = localRoot + QLatin1Char('/');
        // As a real account has them from the server's capability document.
        options.capabilities = {
            {QStringLiteral("dav"), QVariantMap{{QStringLiteral("chunking"), QStringLiteral("1.0")}}},
            {QStringLiteral("checksums"),
                QVariantMap{{QStringLiteral("supportedTypes"), QStringList{QStringLiteral("SHA1")}},
                    {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}}}};
        return options;
    }

    EngineRun engineSync(const QString &user, const QString &localRoot, int expectedItems)
    {
        EngineRun result;
        SyncClient client(clientOptions(_server->url(), user, localRoot));
        client.engine();
        const qint64 before = statusKiB("VmRSS");
        resetPeakMemory();
        const double seconds = timed([&] { return client.run(3600000) && client.lastRunSucceeded(); });
        if (seconds < 0 || client.recorder().completed.size() < expectedItems) {
            printf("a sync of %s failed (%lld items)\n", qPrintable(user),
                qlonglong(client.recorder().completed.size()));
            _engineFailed = true;
            return result;
        }
        result.seconds = seconds;
        result.peakBytes = (statusKiB("VmHWM") - before) * 1024;
        return result;
    }

    // PUTs of every file of dir (or GETs into it) for the user, `parallel` at a time.
    bool curl(
        const QString &dir, const QString &user, bool upload, int parallel, const QString &single = QString())
    {
        QList<CurlTransfer> transfers;
        const QUrl base = _server->davUrl(user);
        if (!single.isEmpty()) {
            transfers.append({dir + QLatin1Char('/') + single, base.resolved(QUrl(single))});
        } else {
            for (int i = 0; i < _sizes.smallFiles; ++i) {
                const QString name = QStringLiteral("f%1").arg(i);
                transfers.append({dir + QLatin1Char('/') + name, base.resolved(QUrl(name))});
            }
        }
        return curlParallel(
            transfers, upload, (user + QLatin1Char(':') + password).toUtf8(), _work.path(), parallel);
    }

    // The file cut into the engine's first chunk size, in dir; empty when a write failed.
    static QStringList cutChunks(const QString &file, const QString &dir)
    {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        QStringList chunks;
        while (!in.atEnd()) {
            const QByteArray bytes = in.read(chunkBytes);
            QFile out(dir + QStringLiteral("/%1").arg(chunks.size() + 1, 5, 10, QLatin1Char('0')));
            if (bytes.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                return {};
            chunks << out.fileName();
        }
        return chunks;
    }

    // The chunked upload's requests in turn on one connection: MKCOL of an upload folder, one
    // PUT per chunk, and the MOVE of its ".file" with the SHA-1 header, which sha1sum computes
    // while the chunks go out.
    bool curlChunked(const QString &file, const QStringList &chunks, const QString &user)
    {
        QProcess sha1sum;
        sha1sum.start(QStringLiteral("sha1sum"), {file});
        const QByteArray total = QByteArray::number(QFileInfo(file).size());
        const QByteArray folder =
            _server->url()
                .resolved(QUrl(QStringLiteral("/remote.php/dav/uploads/%1/1").arg(user)))
                .toEncoded();
        const QByteArray destination =
            _server->davUrl(user).resolved(QUrl(QStringLiteral("large.bin"))).toEncoded();
        const QByteArray common = "user = \"" + (user + QLatin1Char(':') + password).toUtf8()
            + "\"\nsilent\nshow-error\nfail\noutput = \"/dev/null\"\n";
        QByteArray config = common + "request = \"MKCOL\"\nurl = \"" + folder + "\"\n";
        for (const QString &chunk : chunks) {
            config += "next\n" + common + "upload-file = \"" + QFile::encodeName(chunk) + "\"\nurl = \""
                + folder + '/' + QFile::encodeName(QFileInfo(chunk).fileName())
                + "\"\nheader = \"Destination: " + destination + "\"\nheader = \"HV-Total-Length: " + total
                + "\"\n";
        }
        if (!runCurlConfig(config, QStringLiteral("chunks.conf")) || !sha1sum.waitForFinished(-1)
            || sha1sum.exitCode() != 0)
            return false;
        const QByteArray sum = sha1sum.readAllStandardOutput().split(' ').value(0);
        const QByteArray move = common + "request = \"MOVE\"\nurl = \"" + folder + "/.file\"\n"
            + "header = \"Destination: " + destination + "\"\nheader = \"HV-Checksum: SHA1:" + sum
            + "\"\nheader = \"HV-Total-Length: " + total
            + "\"\nheader = \"X-HV-Mtime: " + QByteArray::number(fileMtime) + "\"\n";
        return runCurlConfig(move, QStringLiteral("move.conf"));
    }

    // One curl run of a configuration file in the work folder: credentials never on the command line.
    bool runCurlConfig(const QByteArray &config, const QString &name) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
            return false;
        file.close();
        return runTool(QStringLiteral("curl"), {QStringLiteral("-K"), file.fileName()});
    }

    // The user's files on the test server's disk, removed behind its back: the user is not used again.
    void dropServerFiles(const QString &user) const
    {
        QDir(path(QStringLiteral("data")) + QLatin1Char('/') + user).removeRecursively();
    }

    // The password reaches rclone obscured, in its environment, never on the command line.
    QProcessEnvironment rcloneEnvironment(const QUrl &dav, const QString &user) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("RCLONE_CONFIG"), path(QStringLiteral("rclone.conf")));
        environment.insert(QStringLiteral("RCLONE_WEBDAV_URL"), dav.toString());
        environment.insert(QStringLiteral("RCLONE_WEBDAV_VENDOR"), QStringLiteral("other"));
        environment.insert(QStringLiteral("RCLONE_WEBDAV_USER"), user);
        environment.insert(QStringLiteral("RCLONE_WEBDAV_PASS"), _obscured);
        return environment;
    }

    bool rcloneCopy(const QString &from, const QString &to, const QString &user)
    {
        return runTool(QStringLiteral("rclone"),
            {QStringLiteral("copy"), from, to, QStringLiteral("--exclude"), QStringLiteral(".sync_*")},
            rcloneEnvironment(_server->davUrl(user), user));
    }

    void printPeer(const char *label, double seconds, double peer)
    {
        if (!_hasRclone) {
            printf("%-48s skipped: rclone is not installed\n", label);
            return;
        }
        if (seconds < 0 || peer <= 0) {
            printf("%-44s failed%s\n", label, rclonePaced);
            return;
        }
        printf("%-44s %8.3f s   floor %8.3f s   ratio %.2f%s\n", label, seconds, peer, seconds / peer,
            rclonePaced);
    }

    Sizes _sizes;
    QTemporaryDir _work;
    std::unique_ptr<ServerProcess> _server;
    bool _hasRclone = false;
    QString _obscured;
    bool _engineFailed = false;
    int _users = 0;
    int _dirs = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The engine's own lines would drown the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nbrevora.*.warning=false"));
    Sizes sizes;
    if (app.arguments().contains(QStringLiteral("--quick"))) {
        sizes.smallFiles = 100;
        sizes.largeBytes = 16LL * 1024 * 1024;
        sizes.treeFiles = 2000;
        sizes.rounds = 1;
    } else {
        sizes.smallFiles = int(envSize("HALVANE_BENCH_SMALL_FILES", sizes.smallFiles));
        sizes.largeBytes = envSize("HALVANE_BENCH_LARGE_MIB", sizes.largeBytes >> 20) << 20;
        sizes.treeFiles = int(envSize("HALVANE_BENCH_TREE_FILES", sizes.treeFiles));
        sizes.rounds = int(envSize("HALVANE_BENCH_ROUNDS", sizes.rounds));
    }
    SyncBench bench(sizes);
    if (!bench.start())
        return 1;
    const QStringList cases = app.arguments().mid(1).filter(QRegularExpression(QStringLiteral("^[a-z]+$")));
    if (cases.isEmpty() || cases.contains(QStringLiteral("small")))
        bench.smallFiles();
    if (cases.isEmpty() || cases.contains(QStringLiteral("large")))
        bench.largeFile();
    if (cases.isEmpty() || cases.contains(QStringLiteral("tree")))
        bench.unchangedTree();
    return bench.engineSucceeded() ? 0 : 1;
}
