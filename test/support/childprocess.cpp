// Child-process runs of single test functions.
#include "childprocess.h"

#include <QCoreApplication>

#include <unistd.h>

namespace TestSupport {

namespace {
    // Starts child processes that run one test function, collects their exit state and merged
    // output in a ChildRun, and picks failures or a skip reason out of that text. The variable
    // named here is set in each child started through startChild, and isChildRun looks for it. The
    // blocking runners pass their process to waitForChild, while startTestFunctionInChild hands it
    // to the caller, who then owns it and does the waiting.
    const char childMarker[] = "TOLVARY_TEST_CHILD_RUN";
}

namespace {
    std::unique_ptr<QProcess> startChild(
        const QString &program, const QStringList &arguments, const QProcessEnvironment &extraEnvironment)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Later inserts win: the extra variables replace inherited ones, and the marker, set last,
        // cannot be overridden by them.
        environment.insert(extraEnvironment);
        environment.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));

        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        return process;
    }

    ChildRun waitForChild(QProcess *process, int timeoutMs)
    {
        ChildRun run;
        if (!process->waitForStarted(timeoutMs)) {
            // exitStatus and exitCode keep their defaults, CrashExit and -1, so passed() is false.
            run.output = QStringLiteral("could not start the child: ") + process->errorString();
            return run;
        }
        if (!process->waitForFinished(timeoutMs)) {
            process->kill();
            // Waits for the killed process to be gone, so that the exit state and the remaining
            // output can be read below.
            process->waitForFinished();
            run.output = QStringLiteral("the child timed out");
        }
        run.exitStatus = process->exitStatus();
        run.exitCode = process->exitCode();
        run.output += QString::fromLocal8Bit(process->readAll());
        return run;
    }
} // namespace

std::unique_ptr<QProcess> startTestFunctionInChild(
    const QString &testFunction, const QProcessEnvironment &extraEnvironment, const QString &program)
{
    return startChild(program.isEmpty() ? QCoreApplication::applicationFilePath() : program, {testFunction},
        extraEnvironment);
}

ChildRun runTestFunctionInChild(const QString &testFunction, const QProcessEnvironment &extraEnvironment,
    int timeoutMs, const QString &program)
{
    const std::unique_ptr<QProcess> process =
        startTestFunctionInChild(testFunction, extraEnvironment, program);
    return waitForChild(process.get(), timeoutMs);
}

ChildRun runTestFunctionWithoutOverride(
    const QString &testFunction, const QProcessEnvironment &extraEnvironment, int timeoutMs)
{
    // capsh hands the rest to a shell: "$0" is this executable, "$1" the test function.
    const std::unique_ptr<QProcess> process = startChild(QStringLiteral("capsh"),
        {QStringLiteral("--drop=cap_dac_override,cap_dac_read_search"), QStringLiteral("--"),
            QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$1\""),
            QCoreApplication::applicationFilePath(), testFunction},
        extraEnvironment);
    // exec replaces the shell, so the exit code and a kill on timeout concern the test executable
    // itself.
    return waitForChild(process.get(), timeoutMs);
}

ChildRun runTestFunctionInMountNamespace(
    const QString &testFunction, const QProcessEnvironment &extraEnvironment, int timeoutMs)
{
    const std::unique_ptr<QProcess> process = startChild(QStringLiteral("unshare"),
        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
            QStringLiteral("--"), QCoreApplication::applicationFilePath(), testFunction},
        extraEnvironment);
    return waitForChild(process.get(), timeoutMs);
}

QString mountNamespaceUnavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("only root may make a mount namespace");
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    // The probe uses the same options as the real run with a command that just succeeds, so a
    // non-zero exit tells that the namespace was refused.
    probe.start(QStringLiteral("unshare"),
        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
            QStringLiteral("true")});
    if (!probe.waitForStarted(30000))
        return QStringLiteral("unshare cannot be started: ") + probe.errorString();
    if (!probe.waitForFinished(30000)) {
        probe.kill();
        probe.waitForFinished();
        return QStringLiteral("unshare did not end");
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QStringLiteral("no mount namespace here: ")
            + QString::fromLocal8Bit(probe.readAll()).trimmed();
    return QString();
}

QString childFailures(const ChildRun &run)
{
    QStringList failures;
    for (const QString &line : run.output.split(QLatin1Char('\n'))) {
        // Qt Test indents the location lines, so they are searched for anywhere in the line, not
        // at its start.
        if (line.startsWith(QStringLiteral("FAIL!")) || line.contains(QStringLiteral("Loc: [")))
            failures.append(line);
    }
    return failures.isEmpty() ? run.output : failures.join(QLatin1Char('\n'));
}

QString childSkipReason(const ChildRun &run)
{
    if (!run.output.contains(QStringLiteral("SKIP   :")))
        return QString();
    // The first section drops everything up to the first marker, the second keeps fields 0 and 1,
    // that is two lines: "SKIP   : f() no root\n   Loc: [a.cpp(5)]\nTotals" gives " f() no root"
    // and the location line after it.
    return run.output.section(QStringLiteral("SKIP   :"), 1).section(QLatin1Char('\n'), 0, 1);
}

bool isChildRun()
{
    return qEnvironmentVariableIsSet(childMarker);
}

} // namespace TestSupport
