// What a user of the real program can expect, against the test server's executable, with
// folders of many files set up through the command line and brought in sync once untimed:
// - start-up until every folder is set up and watched; the floor is "inotifywait -r" on the
//   same trees until it says "Watches established." plus raw SQLite opening the journals;
// - the first runs without changes after that start; the floor is "find" over each tree (the
//   scheduler's pauses between the runs are printed apart);
// - a quiet minute: the program's CPU time against the server's for the same polls (/proc);
// - one new local file until the server has it; the floor is the 2 s debounce plus curl's PUT.
// The figures come from the program's own log (its time stamps; every line is flushed at once)
// and from /proc. A run reports its end 200 ms after its last state change: the engine's own
// time of those runs is printed apart.
// Usage: program_bench [--quick] [folders [files]]   (default 10 folders of 10,000 files;
// --quick: 2 folders of 300 files and a quiet spell of 10 s, the CTest entry)
#include "benchmark.h"
#include "programprocess.h"
#include "serverprocess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace TestSupport;

namespace {

constexpr int filesPerDirectory = 100;

struct Sizes
{
    int folders = 10;
    int files = 10000;
    int quietSeconds = 60;
};

bool writeTree(const QString &root, int files)
{
    for (int i = 0; i < files; ++i) {
        const QString dir = root + QStringLiteral("/d%1").arg(i / filesPerDirectory);
        if (i % filesPerDirectory == 0 && !QDir().mkpath(dir))
            return false;
        QFile file(dir + QStringLiteral("/file%1.txt").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(i) + '\n') <= 0)
            return false;
    }
    return true;
}

// Every line of the program's logs in this directory, compressed ones included, oldest first.
QStringList logLines(const QString &logDir)
{
    QStringList lines;
    const auto files = QDir(logDir).entryList({QStringLiteral("*brevora.log*")}, QDir::Files, QDir::Name);
    for (const auto &name : files) {
        QProcess cat;
        cat.start(QStringLiteral("zcat"), {QStringLiteral("-f"), QDir(logDir).filePath(name)});
        cat.waitForFinished(60000);
        lines += QString::fromUtf8(cat.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return lines;
}

qint64 lineTimeMs(const QString &line)
{
    return QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"))
        .toMSecsSinceEpoch();
}

// Per folder path, the time of the first log line that names it after a marker; -1 when missing.
QHash<QString, qint64> firstTimes(const QStringList &lines, const QString &marker, const QStringList &folders)
{
    QHash<QString, qint64> times;
    for (const auto &line : lines) {
        if (!line.contains(marker))
            continue;
        for (const auto &folder : folders) {
            if (!times.contains(folder) && line.contains(folder + QLatin1Char(']')))
                times.insert(folder, lineTimeMs(line));
            else if (!times.contains(folder) && line.contains(folder + QLatin1Char('/')))
                times.insert(folder, lineTimeMs(line));
        }
    }
    return times;
}

// Polls until every folder has a line of the marker, at most timeoutMs, letting nothing else run.
QHash<QString, qint64> waitForAll(
    const QString &logDir, const QString &marker, const QStringList &folders, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QHash<QString, qint64> times;
    while (timer.elapsed() < timeoutMs) {
        times = firstTimes(logLines(logDir), marker, folders);
        if (times.size() == folders.size())
            return times;
        QThread::msleep(250);
    }
    return {};
}

// User and system CPU seconds of a process so far; -1 when it is gone.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold blanks, start behind its ')'.
    const auto fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double inotifyFloor(const QStringList &trees)
{
    QElapsedTimer timer;
    timer.start();
    QProcess watch;
    watch.setProcessChannelMode(QProcess::MergedChannels);
    watch.start(QStringLiteral("inotifywait"), QStringList{"-r", "-m", "-e", "create"} + trees);
    QByteArray errors;
    while (!errors.contains("Watches established.")) {
        if (!watch.waitForReadyRead(120000)) {
            watch.kill();
            watch.waitForFinished();
            return -1;
        }
        errors += watch.readAll();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    watch.kill();
    watch.waitForFinished();
    return seconds;
}

double sqliteFloor(const QStringList &journals)
{
    QElapsedTimer timer;
    timer.start();
    for (const auto &path : journals) {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
                != SQLITE_OK
            || sqlite3_exec(
                   db, "PRAGMA quick_check(1); SELECT count(*) FROM metadata;", nullptr, nullptr, nullptr)
                != SQLITE_OK) {
            sqlite3_close(db);
            return -1;
        }
        sqlite3_close(db);
    }
    return timer.nsecsElapsed() / 1e9;
}

double findFloor(const QString &tree)
{
    QElapsedTimer timer;
    timer.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {tree, QStringLiteral("-printf"), QStringLiteral("%s %T@ %i\\n")});
    if (!find.waitForFinished(300000) || find.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

int curlStatus(const QStringList &arguments)
{
    QProcess curl;
    curl.start(
        QStringLiteral("curl"), QStringList{"-s", "-o", "/dev/null", "-w", "%{http_code}"} + arguments);
    curl.waitForFinished(60000);
    return curl.readAllStandardOutput().toInt();
}

void printLine(const char *label, double figure, double floor, const char *unit)
{
    if (figure < 0 || floor <= 0) {
        std::printf("%-46s failed\n", label);
        return;
    }
    std::printf(
        "%-46s %9.3f %s   floor %9.3f %s   ratio %.2f\n", label, figure, unit, floor, unit, figure / floor);
    std::fflush(stdout);
}

// Progress on standard error, with the seconds since the start of the benchmark.
void phase(const char *what)
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    std::fprintf(stderr, "program_bench: %7.1f s  %s\n", timer.nsecsElapsed() / 1e9, what);
}

int fail(const char *what)
{
    std::fprintf(stderr, "program_bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Sizes sizes;
    QStringList arguments = app.arguments().mid(1);
    if (arguments.removeAll(QStringLiteral("--quick")) > 0)
        sizes = {2, 300, 10};
    if (!arguments.isEmpty())
        sizes.folders = arguments.takeFirst().toInt();
    if (!arguments.isEmpty())
        sizes.files = arguments.takeFirst().toInt();
    if (sizes.folders < 1 || sizes.files < 1)
        return fail("usage: program_bench [--quick] [folders [files]]");
    phase("start");
    std::printf("program_bench: %d folders of %d files, a quiet spell of %d s\n", sizes.folders, sizes.files,
        sizes.quietSeconds);

    // The server's trees are written to its disk before it starts, which it then scans.
    QTemporaryDir serverData;
    const QString user = QStringLiteral("bench");
    for (int k = 0; k < sizes.folders; ++k) {
        if (!writeTree(serverData.filePath(user + QStringLiteral("/f%1").arg(k)), sizes.files))
            return fail("cannot write the server's trees");
    }
    QTemporaryDir serverPrivate;
    const QString appPasswordFile = serverPrivate.filePath(QStringLiteral("app-passwords"));
    ServerProcessOptions options;
    options.dataDirectory = serverData.path();
    options.users = {user + QStringLiteral(":bench-login")};
    options.arguments = {QStringLiteral("--app-password-file"), appPasswordFile};
    ServerProcess server(options);
    if (!server.start(300000))
        return fail(qPrintable(QStringLiteral("the test server did not start: ") + server.output()));
    QFile passwords(appPasswordFile);
    if (!passwords.open(QIODevice::ReadOnly))
        return fail("the server issued no app password");
    const QString appPassword =
        QString::fromUtf8(passwords.readLine().trimmed()).section(QLatin1Char(':'), 1);

    phase("server started");
    ProgramEnvironment environment;
    QStringList folders;
    for (int k = 0; k < sizes.folders; ++k)
        folders << environment.path(QStringLiteral("f%1").arg(k));
    const auto setup = runProgram(environment,
        {"--serverurl", server.url().toString(), "--userid", user, "--apppassword", appPassword,
            "--localdirpath", folders.first(), "--remotedirpath", "/f0"},
        {}, 120000);
    if (!setup.finished || setup.exitCode != 0)
        return fail(
            qPrintable(QStringLiteral("the command-line set-up failed: ") + QString::fromUtf8(setup.err)));

    phase("set up from the command line");
    // The other folders, as the settings window would add them: copies of the first one.
    {
        QSettings config(environment.configFile(), QSettings::IniFormat);
        config.beginGroup(QStringLiteral("Accounts/0/Folders"));
        const auto aliases = config.childGroups();
        if (aliases.size() != 1)
            return fail("the set-up left no single folder");
        config.beginGroup(aliases.first());
        QVariantMap values;
        for (const auto &key : config.childKeys())
            values.insert(key, config.value(key));
        config.endGroup();
        for (int k = 1; k < sizes.folders; ++k) {
            config.beginGroup(QStringLiteral("f%1").arg(k));
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                if (it.key() != QLatin1String("journalPath"))
                    config.setValue(it.key(), it.value());
            }
            config.setValue(QStringLiteral("localPath"), QString(folders.at(k) + QLatin1Char('/')));
            config.setValue(QStringLiteral("targetPath"), QStringLiteral("/f%1").arg(k));
            config.endGroup();
            QDir().mkpath(folders.at(k));
        }
    }

    const QString logDir = environment.path(QStringLiteral("logs"));
    const int longWaitMs = 60000 + sizes.folders * sizes.files * 20;
    {
        // The first start brings every folder in sync; it is not timed.
        ProgramProcess program(environment, {"--background", "--logdir", logDir, "--logflush"});
        if (waitForAll(logDir, QStringLiteral("<========== Sync finished for folder"), folders, longWaitMs)
                .isEmpty())
            return fail("the first runs did not finish");
        for (const auto &folder : std::as_const(folders)) {
            qint64 count = 0;
            if (!readLocalTree(folder, &count) || count < sizes.files)
                return fail("a folder did not get its files");
        }
        runProgram(environment, {"--quit"});
        if (!program.waitForFinished(120000))
            return fail("the program did not quit");
    }
    phase("first runs done, program quit");
    QDir(logDir).removeRecursively();

    QStringList journals;
    for (const auto &folder : std::as_const(folders)) {
        const auto names = QDir(folder).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
        if (names.size() != 1)
            return fail("a folder has no single journal");
        journals << QDir(folder).filePath(names.first());
    }

    // The floors, with the program stopped: it keeps its journals open exclusively.
    const double inotify = inotifyFloor(folders);
    const double sqlite = sqliteFloor(journals);
    double finds = 0;
    for (const auto &folder : std::as_const(folders)) {
        const double find = findFloor(folder);
        finds = find < 0 || finds < 0 ? -1 : finds + find;
    }
    phase("floors measured");

    // The measured start.
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    ProgramProcess program(environment, {"--background", "--logdir", logDir, "--logflush"});
    const auto watched =
        waitForAll(logDir, QStringLiteral("Permissions in file system for"), folders, longWaitMs);
    const auto runsStarted =
        waitForAll(logDir, QStringLiteral(">========== Sync started for folder"), folders, longWaitMs);
    const auto runsFinished =
        waitForAll(logDir, QStringLiteral("<========== Sync finished for folder"), folders, longWaitMs);
    if (watched.isEmpty() || runsStarted.isEmpty() || runsFinished.isEmpty())
        return fail("the measured start did not set up, watch and sync every folder");

    phase("measured start: watched and synced");
    for (const auto &folder : std::as_const(folders)) {
        std::fprintf(stderr, "program_bench: %s watched at %.3f s, run from %.3f s to %.3f s\n",
            qPrintable(folder), (watched.value(folder) - startedMs) / 1000.0,
            (runsStarted.value(folder) - startedMs) / 1000.0,
            (runsFinished.value(folder) - startedMs) / 1000.0);
    }
    qint64 lastWatched = 0;
    for (const auto time : watched)
        lastWatched = std::max(lastWatched, time);
    printLine("start-up until every folder is watched", (lastWatched - startedMs) / 1000.0,
        inotify < 0 || sqlite < 0 ? -1 : inotify + sqlite, "s");

    double runs = 0;
    qint64 firstStart = std::numeric_limits<qint64>::max(), lastFinish = 0;
    for (const auto &folder : std::as_const(folders)) {
        runs += (runsFinished.value(folder) - runsStarted.value(folder)) / 1000.0;
        firstStart = std::min(firstStart, runsStarted.value(folder));
        lastFinish = std::max(lastFinish, runsFinished.value(folder));
    }
    printLine("first no-change runs, all folders", runs, finds, "s");
    // The engine's own time of those runs, without the pause before a run reports its end.
    double engine = 0;
    int engineRuns = 0;
    static const QRegularExpression took(QStringLiteral("Sync run took\\s+(\\d+)\\s*ms"));
    for (const auto &folder : std::as_const(folders)) {
        for (const auto &line : logLines(logDir)) {
            const auto match = took.match(line);
            const qint64 time = match.hasMatch() ? lineTimeMs(line) : -1;
            if (time >= runsStarted.value(folder) && time <= runsFinished.value(folder)) {
                engine += match.captured(1).toDouble() / 1000.0;
                ++engineRuns;
                break;
            }
        }
    }
    printLine("  of which the sync engine", engineRuns == folders.size() ? engine : -1, finds, "s");
    std::printf(
        "%-46s %9.3f s\n", "scheduler pauses between those runs", (lastFinish - firstStart) / 1000.0 - runs);

    // A quiet spell: nothing changes anywhere.
    const double clientBefore = cpuSeconds(program.pid());
    const double serverBefore = cpuSeconds(server.pid());
    QThread::sleep(sizes.quietSeconds);
    const double clientCpu = cpuSeconds(program.pid()) - clientBefore;
    const double serverCpu = cpuSeconds(server.pid()) - serverBefore;
    // /proc counts in clock ticks: a server that answered a poll or two may show none.
    const QByteArray ratio = serverCpu > 0 ? QByteArray::number(clientCpu / serverCpu, 'f', 2) : "n/a";
    std::printf("%-46s %9.3f %% of a core   server %9.3f %%   ratio %s\n", "idle CPU over the quiet spell",
        100.0 * clientCpu / sizes.quietSeconds, 100.0 * serverCpu / sizes.quietSeconds, ratio.constData());

    phase("quiet spell over");
    // One new local file, until the server has it.
    const QString name = QStringLiteral("bench-change.txt");
    const QString url = server.davUrl(user).toString() + QStringLiteral("f0/") + name;
    const QString credentials = user + QLatin1Char(':') + appPassword;
    QElapsedTimer change;
    {
        QFile file(folders.first() + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write("changed\n") <= 0)
            return fail("cannot write the changed file");
    }
    change.start();
    while (curlStatus({"-u", credentials, "-I", url}) != 200) {
        if (change.elapsed() > 120000)
            return fail("the change did not reach the server");
        QThread::msleep(50);
    }
    const double reached = change.nsecsElapsed() / 1e9;
    QElapsedTimer put;
    put.start();
    if (curlStatus({"-u", credentials, "-T", folders.first() + QLatin1Char('/') + name,
            url + QStringLiteral(".copy")})
            / 100
        != 2)
        return fail("curl could not put the file");
    printLine("a local change until it is on the server", reached, 2.0 + put.nsecsElapsed() / 1e9, "s");

    runProgram(environment, {"--quit"});
    program.waitForFinished(120000);
    return 0;
}
