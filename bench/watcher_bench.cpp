// What the folder watcher costs next to inotifywait (inotify-tools) on the same tree of 10,000
// files in 521 folders, in the same run:
// - watch set-up: FolderWatcher::init on the tree; the floor is "inotifywait -r -m" until it says
//   "Watches established.";
// - latency: 1,000 files written one at a time by another thread while the watching one waits in
//   its event loop, each timed from its open to pathChanged; the floor is the same writes timed
//   to inotifywait's line for the file, read here;
// - a burst of 10,000 new files written by another thread: the main thread's CPU time until every
//   file was reported; the floor is the CPU time inotifywait spends on the same burst.
// Log lines are formatted but not written anywhere.
// Usage: watcher_bench [files]   (or TOLVARY_BENCH_WATCHER_FILES; default 10000)
#include "benchmark.h"
#include "folderwatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <time.h>
#include <unistd.h>

using namespace HVC;

namespace {

constexpr int topFolders = 20;
constexpr int subFolders = 25;

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QString folderOf(const QString &root, qint64 i)
{
    return root + QStringLiteral("d%1/s%2/").arg((i / subFolders) % topFolders).arg(i % subFolders);
}

bool writeSmallFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "x", 1) == 1;
    return ::close(fd) == 0 && ok;
}

bool makeTree(const QString &root, qint64 files)
{
    for (int d = 0; d < topFolders; ++d)
        for (int s = 0; s < subFolders; ++s)
            if (!QDir().mkpath(root + QStringLiteral("d%1/s%2").arg(d).arg(s)))
                return false;
    for (qint64 i = 0; i < files; ++i)
        if (!writeSmallFile(folderOf(root, i) + QStringLiteral("file-%1.txt").arg(i)))
            return false;
    return true;
}

// inotifywait on the tree, its stdout read line by line here.
class InotifyWait
{
public:
    explicit InotifyWait(const QString &root)
    {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        const QByteArray dir = QFile::encodeName(root);
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execlp("inotifywait", "inotifywait", "-r", "-m", "--format", "%w%f", dir.constData(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        _out = ::fdopen(out[0], "r");
        _err = ::fdopen(err[0], "r");
    }
    ~InotifyWait()
    {
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            ::waitpid(_pid, nullptr, 0);
        }
        if (_out)
            std::fclose(_out);
        if (_err)
            std::fclose(_err);
        std::free(_line);
    }
    InotifyWait(const InotifyWait &) = delete;
    InotifyWait &operator=(const InotifyWait &) = delete;

    // Blocks until the tool has set up every watch.
    bool waitEstablished()
    {
        if (!_err)
            return false;
        while (::getline(&_line, &_lineSize, _err) > 0) {
            if (std::strstr(_line, "Watches established"))
                return true;
        }
        return false;
    }
    // Blocks until the tool names the path.
    bool waitFor(const QByteArray &path)
    {
        while (::getline(&_line, &_lineSize, _out) > 0) {
            if (QByteArray(_line).trimmed() == path)
                return true;
        }
        return false;
    }
    // Blocks until the tool has named every one of the paths at least once.
    bool waitForAll(QSet<QByteArray> paths)
    {
        while (!paths.isEmpty() && ::getline(&_line, &_lineSize, _out) > 0)
            paths.remove(QByteArray(_line).trimmed());
        return paths.isEmpty();
    }
    // User and system time of the process so far, from /proc.
    [[nodiscard]] double cpuSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(_pid));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return -1;
        return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }

private:
    pid_t _pid = -1;
    FILE *_out = nullptr;
    FILE *_err = nullptr;
    char *_line = nullptr;
    size_t _lineSize = 0;
};

void discardMessages(QtMsgType, const QMessageLogContext &, const QString &) { }

// Writes the files one at a time on its own thread, each only once the one before was reported,
// as a user's program writes while the watching thread sleeps in its event loop.
class SerialWriter
{
public:
    explicit SerialWriter(QStringList paths)
        : _paths(std::move(paths))
        , _writtenAt(size_t(_paths.size()), 0)
        , _reportedAt(size_t(_paths.size()), 0)
    {
    }
    ~SerialWriter()
    {
        if (_thread.joinable())
            _thread.join();
    }
    SerialWriter(const SerialWriter &) = delete;
    SerialWriter &operator=(const SerialWriter &) = delete;

    void start()
    {
        _thread = std::thread([this] {
            for (qsizetype i = 0; i < _paths.size(); ++i) {
                for (int seen = _reported.load(); seen != int(i) - 1; seen = _reported.load())
                    _reported.wait(seen);
                // The file is reported on its creation, before its close: time from the open.
                _writtenAt[size_t(i)] = now();
                if (!writeSmallFile(_paths.at(i))) {
                    _failed = true;
                    return;
                }
            }
        });
    }
    [[nodiscard]] QString expected() const
    {
        const int next = _reported.load() + 1;
        return next < _paths.size() ? _paths.at(next) : QString();
    }
    // Called on the watching side when the expected path was reported.
    void reported()
    {
        const int next = _reported.load() + 1;
        _reportedAt[size_t(next)] = now();
        _reported.store(next);
        _reported.notify_one();
    }
    [[nodiscard]] bool done() const { return _failed || _reported.load() + 1 == _paths.size(); }
    // Mean seconds from a file's open to its report; -1 when a write failed.
    double meanLatency()
    {
        if (_thread.joinable())
            _thread.join();
        if (_failed)
            return -1;
        double total = 0;
        for (qsizetype i = 0; i < _paths.size(); ++i)
            total += _reportedAt[size_t(i)] - _writtenAt[size_t(i)];
        return total / double(_paths.size());
    }

private:
    QStringList _paths;
    std::vector<double> _writtenAt;
    std::vector<double> _reportedAt;
    std::atomic<int> _reported{-1};
    std::atomic<bool> _failed{false};
    std::thread _thread;
};

QStringList latencyPaths(const QString &root, int count, const QString &tag)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths.append(folderOf(root, i) + QStringLiteral("%1-%2.txt").arg(tag).arg(i));
    return paths;
}

double ourLatency(const QString &root, int count, const QString &tag)
{
    FolderWatcher watcher;
    SerialWriter writer(latencyPaths(root, count, tag));
    QObject::connect(&watcher, &FolderWatcher::pathChanged, &watcher, [&](const QString &path) {
        if (path == writer.expected())
            writer.reported();
    });
    watcher.init(root);
    writer.start();
    while (!writer.done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return writer.meanLatency();
}

double inotifywaitLatency(const QString &root, int count, const QString &tag)
{
    InotifyWait tool(root);
    if (!tool.waitEstablished())
        return -1;
    SerialWriter writer(latencyPaths(root, count, tag));
    writer.start();
    while (!writer.done()) {
        if (!tool.waitFor(QFile::encodeName(writer.expected())))
            return -1;
        writer.reported();
    }
    return writer.meanLatency();
}

QStringList burstPaths(const QString &root, qint64 count, const QString &tag)
{
    QStringList paths;
    paths.reserve(count);
    for (qint64 i = 0; i < count; ++i)
        paths.append(folderOf(root, i) + QStringLiteral("%1-%2.txt").arg(tag).arg(i));
    return paths;
}

bool writeAll(const QStringList &paths)
{
    return std::all_of(paths.cbegin(), paths.cend(), writeSmallFile);
}

// The main thread's CPU seconds while another thread writes the burst and every file is reported.
double ourBurst(const QString &root, qint64 count, const QString &tag)
{
    FolderWatcher watcher;
    const QStringList paths = burstPaths(root, count, tag);
    QSet<QString> waiting(paths.cbegin(), paths.cend());
    bool lost = false;
    QObject::connect(
        &watcher, &FolderWatcher::pathChanged, &watcher, [&](const QString &path) { waiting.remove(path); });
    QObject::connect(&watcher, &FolderWatcher::lostChanges, &watcher, [&] { lost = true; });
    watcher.init(root);

    const double start = threadCpuSeconds();
    bool written = false;
    std::thread writer([&] { written = writeAll(paths); });
    while (!waiting.isEmpty() && !lost)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const double spent = threadCpuSeconds() - start;
    writer.join();
    if (lost)
        std::fprintf(stderr, "watcher burst: the inotify queue overflowed\n");
    return written && !lost ? spent : -1;
}

double inotifywaitBurst(const QString &root, qint64 count, const QString &tag)
{
    InotifyWait tool(root);
    if (!tool.waitEstablished())
        return -1;
    const QStringList paths = burstPaths(root, count, tag);
    QSet<QByteArray> waiting;
    for (const QString &path : paths)
        waiting.insert(QFile::encodeName(path));
    const double start = tool.cpuSeconds();
    bool written = false;
    std::thread writer([&] { written = writeAll(paths); });
    const bool seen = tool.waitForAll(waiting);
    writer.join();
    return written && seen ? tool.cpuSeconds() - start : -1;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 files = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_WATCHER_FILES", 10000);
    if (files < 1) {
        std::fprintf(stderr, "usage: watcher_bench [files]\n");
        return 2;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("inotifywait")).isEmpty()) {
        std::fprintf(stderr, "watcher_bench: inotifywait (inotify-tools) is missing\n");
        return 1;
    }
    qInstallMessageHandler(discardMessages);

    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/Sync/");
    if (!makeTree(root, files)) {
        std::fprintf(stderr, "watcher_bench: cannot make the tree\n");
        return 1;
    }

    const QList<double> setup = TestSupport::bestSecondsInTurns({
        [&] {
            FolderWatcher watcher;
            watcher.init(root);
            return watcher.testLinuxWatchCount() == 1 + topFolders + topFolders * subFolders;
        },
        [&] {
            InotifyWait tool(root);
            return tool.waitEstablished();
        },
    });
    const QByteArray treeLabel = QByteArray::number(files) + " files";
    TestSupport::printFigure("watch set-up, " + treeLabel, setup.at(0), setup.at(1));

    const int written = int(std::min<qint64>(1000, files));
    const double ours = ourLatency(root, written, QStringLiteral("ours"));
    const double floor = inotifywaitLatency(root, written, QStringLiteral("tool"));
    TestSupport::printFigureMicroseconds(
        "write to pathChanged, mean of " + QByteArray::number(written), ours, floor);

    const double burst = ourBurst(root, files, QStringLiteral("burst"));
    const double burstFloor = inotifywaitBurst(root, files, QStringLiteral("toolburst"));
    TestSupport::printFigure(
        "main thread, burst of " + QByteArray::number(files) + " new files", burst, burstFloor);
    return setup.contains(-1) || ours < 0 || floor < 0 || burst < 0 || burstFloor < 0 ? 1 : 0;
}
