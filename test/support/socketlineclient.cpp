// A line-protocol client over a local socket.
#include "socketlineclient.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestSupport {

// Two clients for the same kind of socket, one that reads and one that refuses to.
// SocketLineClient collects incoming bytes in _buffer, and its reading methods cut lines from
// there through takeLine() while the event loop runs. SilentSocketClient uses system calls
// directly and keeps in _pending what the kernel has not taken.
bool SocketLineClient::connectTo(const QString &socketPath, int timeoutMs)
{
    _socket.connectToServer(socketPath);
    return _socket.waitForConnected(timeoutMs);
}

void SocketLineClient::disconnect()
{
    _socket.disconnectFromServer();
}

void SocketLineClient::sendRaw(const QByteArray &bytes)
{
    _socket.write(bytes);
    _socket.flush();
}

bool SocketLineClient::takeLine(QString *line)
{
    // Only complete lines are decoded, so a UTF-8 character split between two reads stays intact.
    // From "OK\nSTA" this takes "OK" and leaves "STA" for later.
    _buffer += _socket.readAll();
    const auto end = _buffer.indexOf('\n');
    if (end < 0)
        return false;
    *line = QString::fromUtf8(_buffer.left(end));
    _buffer.remove(0, end + 1);
    return true;
}

QStringList SocketLineClient::readUntil(const QRegularExpression &pattern, int timeoutMs)
{
    QStringList lines;
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        QString line;
        while (takeLine(&line)) {
            lines.append(line);
            if (pattern.match(line).hasMatch())
                return lines;
        }
        // Checked after the buffer is drained, so even a time-out of 0 finds a line that has
        // already arrived.
        if (deadline.hasExpired())
            break;
        // The server lives in this process: it can only answer while the loop runs.
        QTest::qWait(1);
    }
    // Nothing matched: leave the lines to the next reader.
    QByteArray unread;
    for (const auto &line : std::as_const(lines))
        unread += line.toUtf8() + '\n';
    // They go before the incomplete line still in the buffer, which keeps the order: "A", "B" and
    // a partial "C" become "A\nB\nC".
    _buffer = unread + _buffer;
    return {};
}

QStringList SocketLineClient::readUntil(const QString &exactLine, int timeoutMs)
{
    // Escaped and anchored, so that a path's dots match only dots and "/a" does not match within
    // "/ab".
    return readUntil(
        QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(exactLine) + QLatin1Char('$')),
        timeoutMs);
}

QStringList SocketLineClient::readUnasked(int timeoutMs)
{
    // A status request outside every folder: answered at once, and it watches nothing.
    send(QStringLiteral("RETRIEVE_FILE_STATUS:/.socket-line-client-marker"));
    auto lines = readUntil(QStringLiteral("STATUS:NOP:/.socket-line-client-marker"), timeoutMs);
    // The last line is the marker's own reply. After a time-out the list is empty and the pushes
    // stay in the buffer.
    if (!lines.isEmpty())
        lines.removeLast();
    return lines;
}

QStringList SocketLineClient::readFor(int milliseconds)
{
    QStringList lines;
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QTest::qWait(5);
        QString line;
        while (takeLine(&line))
            lines.append(line);
    }
    return lines;
}

SilentSocketClient::~SilentSocketClient()
{
    if (_fd >= 0)
        ::close(_fd);
}

bool SilentSocketClient::connectTo(const QString &socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    // Leaves room for the terminating zero, which the zeroed address supplies.
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_fd < 0)
        return false;
    // The server accepts from this process's event loop; the connection waits in its backlog.
    return ::connect(_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
}

bool SilentSocketClient::send(const QByteArray &bytes)
{
    _pending += bytes;
    while (!_closed && !_pending.isEmpty()) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the
        // test process; so it is an error code like others.
        const auto written = ::send(_fd, _pending.constData(), size_t(_pending.size()), MSG_NOSIGNAL);
        if (written < 0) {
            // The kernel's buffer is full: the rest stays in _pending, and the result is still
            // true.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno != EINTR)
                _closed = true;
            continue;
        }
        _pending.remove(0, written);
    }
    return !_closed;
}

bool SilentSocketClient::isClosedByServer()
{
    if (_closed)
        return true;
    // A time-out of 0 makes this a mere look. POLLRDHUP reports the server's closing without
    // reading, which would empty the buffer that is meant to stay full.
    pollfd entry{_fd, POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        _closed = true;
    return _closed;
}

} // namespace TestSupport
