// The test server's executable as a child process on a free loopback port.
#include "serverprocess.h"

#include <QDeadlineTimer>
#include <QFile>

namespace TestSupport {

// Runs the server executable and learns its address from the first thing it prints. start() writes
// the users file, builds the command line, launches the process and reads standard output until a
// line is complete. url(), port() and davUrl() are useful only after start() has returned true.
// stop() and kill() both wait for the process to end and do nothing when none runs.
ServerProcess::ServerProcess(const ServerProcessOptions &options)
    : _options(options)
{
}

ServerProcess::~ServerProcess()
{
    stop();
}

QString ServerProcess::executable()
{
    return QStringLiteral(TOLVARY_BINARY_DIR "/bin/tolvary-testserver");
}

bool ServerProcess::start(int timeoutMs)
{
    if (!_private.isValid())
        return false;
    const QString usersFile = _private.filePath(QStringLiteral("users"));
    QFile users(usersFile);
    // The permissions are given on opening, so the file is never readable by others, not even
    // before the passwords are written.
    if (!users.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    users.write(_options.users.join(QLatin1Char('\n')).toUtf8() + '\n');
    users.close();

    QStringList arguments{
        QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--users-file"), usersFile};
    if (!_options.dataDirectory.isEmpty())
        arguments << QStringLiteral("--data") << _options.dataDirectory;
    arguments << _options.arguments;
    QString program = executable();
    // The wrapper becomes the program and the server its argument: {"prlimit", "--nofile=64"} runs
    // prlimit with "--nofile=64", the server's path, then the server's own arguments.
    if (!_options.wrapper.isEmpty()) {
        arguments = _options.wrapper.mid(1) + QStringList{program} + arguments;
        program = _options.wrapper.first();
    }
    _url.clear();
    _errors.clear();
    _process.start(program, arguments);
    QByteArray line;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && !line.endsWith('\n')) {
        // At least 1 ms, should the deadline pass between the loop's check and this call.
        if (!_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        line += _process.readAllStandardOutput();
    }
    _url = QUrl(QString::fromUtf8(line.trimmed()));
    // No output leaves an empty, invalid URL, and a URL without an explicit port gives -1; both
    // count as failure.
    return _url.isValid() && _url.port() > 0;
}

void ServerProcess::stop()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.terminate();
    if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished(10000);
    }
}

void ServerProcess::kill()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.kill();
    _process.waitForFinished(10000);
}

QUrl ServerProcess::davUrl(const QString &user) const
{
    QUrl u = _url;
    u.setPath(QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/'));
    return u;
}

QString ServerProcess::output()
{
    // Reading drains the process's buffer, so the text is collected in _errors and each call
    // returns all of it since start().
    _errors += _process.readAllStandardError();
    return QString::fromUtf8(_errors);
}

} // namespace TestSupport
