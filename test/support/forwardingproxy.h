// A loopback HTTP proxy that forwards every request, whatever host it names, to one server (the
// test server) and counts the requests it carried: a client configured with it reaches the
// server only through it, under any host name.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QUrl>

namespace TestSupport {

// Plain HTTP only (no CONNECT): the bytes pass unchanged, so the server sees the absolute
// request targets, which HTTP/1.1 servers accept. Runs in the thread that owns it.
class ForwardingProxy : public QTcpServer
{
    Q_OBJECT
public:
    ForwardingProxy(const QHostAddress &targetAddress, quint16 targetPort);

    bool start() { return listen(QHostAddress::LocalHost); }
    [[nodiscard]] QNetworkProxy proxy() const;

    // The request targets seen, in order ("http://host:port/path").
    [[nodiscard]] QList<QUrl> requests() const { return _requests; }
    [[nodiscard]] int requestCount() const { return int(_requests.size()); }

private:
    void onNewConnection();

    QHostAddress _targetAddress;
    quint16 _targetPort;
    QList<QUrl> _requests;
};

} // namespace TestSupport
