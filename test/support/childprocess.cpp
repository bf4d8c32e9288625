// Child-process runs of single test functions.
#include "childprocess.h"

#include <QCoreApplication>

namespace TestSupport {

namespace {
    const char childMarker[] = "TOLVARY_TEST_CHILD_RUN";
}

std::unique_ptr<QProcess> startTestFunctionInChild(
    const QString &testFunction, const QProcessEnvironment &extraEnvironment, const QString &program)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extraEnvironment);
    environment.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));

    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program.isEmpty() ? QCoreApplication::applicationFilePath() : program, {testFunction});
    return process;
}

ChildRun runTestFunctionInChild(const QString &testFunction, const QProcessEnvironment &extraEnvironment,
    int timeoutMs, const QString &program)
{
    const std::unique_ptr<QProcess> process =
        startTestFunctionInChild(testFunction, extraEnvironment, program);

    ChildRun run;
    if (!process->waitForStarted(timeoutMs)) {
        run.output = QStringLiteral("could not start the child: ") + process->errorString();
        return run;
    }
    if (!process->waitForFinished(timeoutMs)) {
        process->kill();
        process->waitForFinished();
        run.output = QStringLiteral("the child timed out");
    }
    run.exitStatus = process->exitStatus();
    run.exitCode = process->exitCode();
    run.output += QString::fromLocal8Bit(process->readAll());
    return run;
}

bool isChildRun()
{
    return qEnvironmentVariableIsSet(childMarker);
}

} // namespace TestSupport
