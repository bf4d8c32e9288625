// A client of a line protocol over a local socket, as the file manager's extension speaks it to
// the socket API: send lines, read lines until one matches; and a client that never reads.
#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStringList>

namespace TestSupport {

// Lines are UTF-8 and end with "\n", which reading strips. Reading waits in the event loop, so
// an in-process server answers meanwhile. Main thread only.
class SocketLineClient
{
public:
    SocketLineClient() = default;
    SocketLineClient(const SocketLineClient &) = delete;
    SocketLineClient &operator=(const SocketLineClient &) = delete;

    bool connectTo(const QString &socketPath, int timeoutMs = 5000);
    void disconnect();
    [[nodiscard]] bool isConnected() const { return _socket.state() == QLocalSocket::ConnectedState; }

    // Writes the bytes as they are (append "\n" yourself).
    void sendRaw(const QByteArray &bytes);
    void send(const QString &line) { sendRaw(line.toUtf8() + '\n'); }

    // The lines received up to and including the first that matches; empty when none came in
    // time (the lines read so far stay available to the next call).
    QStringList readUntil(const QRegularExpression &pattern, int timeoutMs = 10000);
    QStringList readUntil(const QString &exactLine, int timeoutMs = 10000);
    // Sends a marker request and returns what arrived before its reply: the pushes the server
    // sent on its own until then, in order.
    QStringList readUnasked(int timeoutMs = 10000);
    // Everything that arrives within the time.
    QStringList readFor(int milliseconds);

private:
    bool takeLine(QString *line);

    QLocalSocket _socket;
    QByteArray _buffer;
};

// A client that writes and never reads, as a hung file manager does: the kernel's buffer of its
// connection fills and stays full. A raw socket, since a Qt socket of this process would read in
// the event loop. Writes never block; what the kernel does not take now goes with the next one.
// Main thread only.
class SilentSocketClient
{
public:
    SilentSocketClient() = default;
    ~SilentSocketClient();
    SilentSocketClient(const SilentSocketClient &) = delete;
    SilentSocketClient &operator=(const SilentSocketClient &) = delete;

    bool connectTo(const QString &socketPath);
    // False once the server has closed the connection.
    bool send(const QByteArray &bytes);
    [[nodiscard]] bool isClosedByServer();

private:
    int _fd = -1;
    QByteArray _pending;
    bool _closed = false;
};

} // namespace TestSupport
