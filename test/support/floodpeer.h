// A hostile HTTP peer that answers every request with a head that never ends, written as fast as
// the client takes it: an endless header line, status line, or stream of interim answers.
#pragma once

#include <QByteArray>
#include <QThread>
#include <QUrl>

#include <atomic>

class QTcpServer;

namespace TestSupport {

// Listens on 127.0.0.1 on a thread of its own, so that it writes while the test's thread waits.
// Each connection gets `head` once, then `unit` again and again until the client goes away.
class FloodPeer
{
public:
    FloodPeer(const QByteArray &head, const QByteArray &unit);
    ~FloodPeer();
    FloodPeer(const FloodPeer &) = delete;
    FloodPeer &operator=(const FloodPeer &) = delete;

    [[nodiscard]] bool isListening() const { return _port > 0; }
    [[nodiscard]] QUrl url(const QString &path) const;
    // Bytes handed to the connections so far: the client took them, or the kernel holds them.
    [[nodiscard]] qint64 bytesSent() const { return _sent; }
    [[nodiscard]] int connections() const { return _connections; }
    [[nodiscard]] int openConnections() const { return _open; }

private:
    void serve(QTcpServer *server);

    QByteArray _head;
    QByteArray _unit;
    QThread _thread;
    std::atomic<int> _port{0};
    std::atomic<qint64> _sent{0};
    std::atomic<int> _connections{0};
    std::atomic<int> _open{0};
};

} // namespace TestSupport
