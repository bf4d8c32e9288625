// A line-protocol client over a local socket.
#include "socketlineclient.h"

#include <QDeadlineTimer>
#include <QTest>

namespace TestSupport {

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
        if (deadline.hasExpired())
            break;
        // The server lives in this process: it can only answer while the loop runs.
        QTest::qWait(1);
    }
    // Nothing matched: leave the lines to the next reader.
    QByteArray unread;
    for (const auto &line : std::as_const(lines))
        unread += line.toUtf8() + '\n';
    _buffer = unread + _buffer;
    return {};
}

QStringList SocketLineClient::readUntil(const QString &exactLine, int timeoutMs)
{
    return readUntil(
        QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(exactLine) + QLatin1Char('$')),
        timeoutMs);
}

QStringList SocketLineClient::readUnasked(int timeoutMs)
{
    // A status request outside every folder: answered at once, and it watches nothing.
    send(QStringLiteral("RETRIEVE_FILE_STATUS:/.socket-line-client-marker"));
    auto lines = readUntil(QStringLiteral("STATUS:NOP:/.socket-line-client-marker"), timeoutMs);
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

} // namespace TestSupport
