// The test server's executable as a child process on a free loopback port, for tests and
// benchmarks that need it as a peer of its own: worker threads, process limits, crashes.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace TestSupport {

struct ServerProcessOptions
{
    // Served from disk when set; in memory otherwise.
    QString dataDirectory;
    // NAME:PASSWORD each; handed over in a private file, never on the command line.
    QStringList users{QStringLiteral("alice:secret")};
    QStringList arguments;
    // A command the server runs under, such as {"prlimit", "--nofile=64"}.
    QStringList wrapper;
};

// Owns the process: stop() (or the destructor) ends it with SIGTERM, kill() with SIGKILL.
class ServerProcess
{
public:
    explicit ServerProcess(const ServerProcessOptions &options = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the server and waits until it prints its URL; false (with output() saying why)
    // when it does not within the time-out.
    [[nodiscard]] bool start(int timeoutMs = 20000);
    void stop();
    void kill();
    bool isRunning() const { return _process.state() != QProcess::NotRunning; }

    QUrl url() const { return _url; }
    quint16 port() const { return quint16(_url.port()); }
    qint64 pid() const { return _process.processId(); }
    // "http://127.0.0.1:PORT/remote.php/dav/files/USER/"
    QUrl davUrl(const QString &user) const;
    // What the server wrote to standard error so far.
    QString output();

    static QString executable();

private:
    ServerProcessOptions _options;
    QTemporaryDir _private;
    QProcess _process;
    QUrl _url;
    QByteArray _errors;
};

} // namespace TestSupport
