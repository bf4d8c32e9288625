// The built program as a real process, for tests of what a user runs: each environment is a
// private home with its own XDG folders, and every process is ended when its object goes.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "timeouts.h"

#include <memory>

namespace TestSupport {

// HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME below one temporary
// folder that only this user may enter. The display-less platform is chosen, unless the display
// was removed.
class ProgramEnvironment
{
public:
    ProgramEnvironment();

    [[nodiscard]] bool isValid() const { return _dir.isValid(); }
    [[nodiscard]] QString home() const;
    [[nodiscard]] QString runtimeDir() const;
    // Where the program keeps "tolvary.cfg" when no --confdir is given.
    [[nodiscard]] QString configDir() const;
    [[nodiscard]] QString configFile() const { return configDir() + QStringLiteral("/tolvary.cfg"); }
    [[nodiscard]] QString socketPath() const;
    [[nodiscard]] QString path(const QString &relative) const;
    [[nodiscard]] QProcessEnvironment environment() const;
    // From now on the program runs as in a console or over SSH: no display and no Qt platform.
    void removeDisplay() { _withDisplay = false; }

    static QString programPath();

private:
    QTemporaryDir _dir;
    bool _withDisplay = true;
};

// One run of the program, in the environment's home folder unless workingDirectory is given.
// The destructor kills it when it is still running.
class ProgramProcess
{
public:
    ProgramProcess(const ProgramEnvironment &environment, const QStringList &arguments,
        const QProcessEnvironment &extraEnvironment = QProcessEnvironment(),
        const QString &workingDirectory = QString());
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess &) = delete;
    ProgramProcess &operator=(const ProgramProcess &) = delete;

    [[nodiscard]] bool started() const { return _started; }
    [[nodiscard]] qint64 pid() const { return _process.processId(); }
    // True when it ended within the time-out.
    bool waitForFinished(int timeoutMs = scaledTimeout(30000));
    // The same waiting in the event loop, so an in-process test server answers the program.
    bool waitForFinishedServing(int timeoutMs = scaledTimeout(30000));
    [[nodiscard]] bool isRunning() const { return _process.state() != QProcess::NotRunning; }
    [[nodiscard]] int exitCode() const { return _process.exitCode(); }
    [[nodiscard]] QProcess::ExitStatus exitStatus() const { return _process.exitStatus(); }
    // Everything written so far (all of it once the process ended).
    QByteArray standardOutput();
    QByteArray standardError();
    void kill();

private:
    QProcess _process;
    bool _started = false;
    QByteArray _out;
    QByteArray _err;
};

// A whole run: starts the program and waits for it to end.
struct ProgramRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
ProgramRun runProgram(const ProgramEnvironment &environment, const QStringList &arguments,
    const QProcessEnvironment &extraEnvironment = QProcessEnvironment(), int timeoutMs = scaledTimeout(30000),
    const QString &workingDirectory = QString());
// The same for a program that talks to an in-process test server: it waits in the event loop.
ProgramRun runProgramServing(const ProgramEnvironment &environment, const QStringList &arguments,
    const QString &workingDirectory = QString(), int timeoutMs = scaledTimeout(60000));

// Polls a file written by another process until it contains the text.
bool waitForFileContaining(const QString &path, const QByteArray &text, int timeoutMs = scaledTimeout(30000));
// Polls until the path exists (or, with exists false, is gone).
bool waitForPath(const QString &path, bool exists = true, int timeoutMs = scaledTimeout(30000));

} // namespace TestSupport
