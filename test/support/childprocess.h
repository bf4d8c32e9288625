// Runs one function of the current test executable in a child process, for behaviour that is
// fixed once per process (a switch read when a library loads, a value computed on first use).
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace TestSupport {

struct ChildRun
{
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    // Standard output and error together, for the failure message.
    QString output;

    bool passed() const { return exitStatus == QProcess::NormalExit && exitCode == 0; }
};

// Runs testFunction of this executable (or of a copy of it at program) with the extra
// environment variables set, and marks the run so that isChildRun() is true inside it. Waits at
// most timeoutMs.
ChildRun runTestFunctionInChild(const QString &testFunction, const QProcessEnvironment &extraEnvironment,
    int timeoutMs = 60000, const QString &program = QString());

// Starts testFunction of this executable in a child, as above, and returns at once, for a parent
// that must keep its event loop running (an in-process server the child talks to) or that ends
// the child itself. The process is asked to start; the caller waits for it (waitForStarted or
// the started and errorOccurred signals).
std::unique_ptr<QProcess> startTestFunctionInChild(const QString &testFunction,
    const QProcessEnvironment &extraEnvironment, const QString &program = QString());

// As runTestFunctionInChild, in a child without the capabilities that let root read and search
// anything (cap_dac_override, cap_dac_read_search, dropped with capsh), so that the kernel refuses
// as it would refuse a user.
ChildRun runTestFunctionWithoutOverride(
    const QString &testFunction, const QProcessEnvironment &extraEnvironment, int timeoutMs = 60000);

// As runTestFunctionInChild, in a mount namespace of the child's own (unshare --mount, mounts
// private), so that it may mount file systems that no other process sees and that go with it.
ChildRun runTestFunctionInMountNamespace(
    const QString &testFunction, const QProcessEnvironment &extraEnvironment, int timeoutMs = 60000);
// Empty when this process may make such a namespace, else why not (not root, no unshare, refused).
QString mountNamespaceUnavailable();

// What a parent reports of a child's run: the lines that tell the child's failures (its FAIL!
// lines and their locations), or its whole output when it has none of them.
QString childFailures(const ChildRun &run);
// The reason of a skip the child reported; empty when it skipped nothing.
QString childSkipReason(const ChildRun &run);

// True inside a run started by runTestFunctionInChild. Child-only test functions skip otherwise.
bool isChildRun();

} // namespace TestSupport
