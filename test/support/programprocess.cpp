// The built program as a real process in a private environment.
#include "programprocess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace TestSupport {

namespace {
    // The pause between two looks in waitForFileContaining and waitForPath; either may overrun its
    // timeout by about this much.
    constexpr int pollMs = 50;
}

ProgramEnvironment::ProgramEnvironment()
{
    // QTemporaryDir makes its folder 0700; the runtime folder must be private too.
    for (const auto *sub : {"home", "run", "config", "data", "cache"})
        QDir(_dir.path()).mkpath(QString::fromLatin1(sub));
    // mkpath leaves the permissions to the umask, so the owner-only mode is set explicitly.
    QFile::setPermissions(
        runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString ProgramEnvironment::home() const
{
    return path(QStringLiteral("home"));
}

QString ProgramEnvironment::runtimeDir() const
{
    return path(QStringLiteral("run"));
}

// Lies below the XDG_CONFIG_HOME that environment() sets; the constructor makes only "config", not
// this folder.
QString ProgramEnvironment::configDir() const
{
    return path(QStringLiteral("config/Tolvary"));
}

// Follows runtimeDir(), which the program gets as XDG_RUNTIME_DIR; the two must stay in step.
QString ProgramEnvironment::socketPath() const
{
    return runtimeDir() + QStringLiteral("/tolvary/si");
}

QString ProgramEnvironment::path(const QString &relative) const
{
    return _dir.path() + QLatin1Char('/') + relative;
}

// Starts from the test's own environment, so variables such as PATH remain, then replaces what
// would lead the program to the user's folders.
QProcessEnvironment ProgramEnvironment::environment() const
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    // The offscreen platform needs no display server. Without a display, the inherited variables
    // must go, or the program would find the session's display.
    if (_withDisplay) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        for (const auto *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
    }
    // Values from the session that runs the tests must not reach the program. A test can still set
    // them through ProgramProcess's extra environment, which is applied later.
    env.remove(QStringLiteral("HALVANE_CORE_DUMP"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.remove(QStringLiteral("DESKTOP_SESSION"));
    return env;
}

QString ProgramEnvironment::programPath()
{
    return QStringLiteral(TOLVARY_BINARY_DIR "/bin/Tolvary");
}

// Blocks until the program has started or the scaled 30 seconds are over; callers check started()
// before they wait for the end.
ProgramProcess::ProgramProcess(const ProgramEnvironment &environment, const QStringList &arguments,
    const QProcessEnvironment &extraEnvironment, const QString &workingDirectory)
{
    auto env = environment.environment();
    // Inserted last, so these values win over the private ones; they can replace a variable but
    // not remove it.
    env.insert(extraEnvironment);
    _process.setProcessEnvironment(env);
    _process.setWorkingDirectory(workingDirectory.isEmpty() ? environment.home() : workingDirectory);
    _process.start(ProgramEnvironment::programPath(), arguments);
    _started = _process.waitForStarted(scaledTimeout(30000));
}

ProgramProcess::~ProgramProcess()
{
    kill();
}

bool ProgramProcess::waitForFinished(int timeoutMs)
{
    // QProcess::waitForFinished returns false for a process that has already ended, so that case
    // is answered first.
    if (_process.state() == QProcess::NotRunning)
        return true;
    return _process.waitForFinished(timeoutMs);
}

// Runs an event loop while waiting, so objects of this thread, such as a server the program talks
// to, can still answer it. waitForFinished would block them.
bool ProgramProcess::waitForFinishedServing(int timeoutMs)
{
    if (_process.state() == QProcess::NotRunning)
        return true;
    QEventLoop loop;
    // The loop is the timer's context: once it is gone, a late timeout calls nothing.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(&_process, &QProcess::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Both the timeout and the end of the program quit the loop; the state tells which it was.
    return _process.state() == QProcess::NotRunning;
}

// Reading empties QProcess's buffer, so the pieces are gathered in _out and each call returns the
// output from the start.
QByteArray ProgramProcess::standardOutput()
{
    _out += _process.readAllStandardOutput();
    return _out;
}

QByteArray ProgramProcess::standardError()
{
    _err += _process.readAllStandardError();
    return _err;
}

void ProgramProcess::kill()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.kill();
    // Waits for the end, so the process is gone before the caller removes its folders.
    _process.waitForFinished(scaledTimeout(30000));
}

// The exit code is set only after a normal exit; a crash, a timeout or a failed start leaves
// ProgramRun's initial value.
ProgramRun runProgram(const ProgramEnvironment &environment, const QStringList &arguments,
    const QProcessEnvironment &extraEnvironment, int timeoutMs, const QString &workingDirectory)
{
    ProgramProcess process(environment, arguments, extraEnvironment, workingDirectory);
    ProgramRun run;
    run.finished = process.started() && process.waitForFinished(timeoutMs);
    if (run.finished && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    // Read after a timeout too, giving what the program wrote so far; the destructor kills it on
    // return.
    run.out = process.standardOutput();
    run.err = process.standardError();
    return run;
}

ProgramRun runProgramServing(const ProgramEnvironment &environment, const QStringList &arguments,
    const QString &workingDirectory, int timeoutMs)
{
    ProgramProcess process(environment, arguments, QProcessEnvironment(), workingDirectory);
    ProgramRun run;
    run.finished = process.started() && process.waitForFinishedServing(timeoutMs);
    if (run.finished && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.out = process.standardOutput();
    run.err = process.standardError();
    return run;
}

bool waitForFileContaining(const QString &path, const QByteArray &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Opens the file anew each time, so one that appears or is replaced later is seen. The
    // deadline is checked after the look, so even a timeout of 0 looks once.
    while (true) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(pollMs);
    }
}

// With exists false it waits for the path to disappear. The thread sleeps between looks and
// handles no events.
bool waitForPath(const QString &path, bool exists, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (QFileInfo::exists(path) != exists) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(pollMs);
    }
    return true;
}

} // namespace TestSupport
