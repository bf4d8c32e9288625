// A loopback HTTP proxy that demands Basic credentials: 407 until "Proxy-Authorization" holds
// the expected user and password, then a small 200 answer of its own (nothing is forwarded).
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>

namespace TestSupport {

// Runs in the thread that owns it, answering from the event loop. Keep-alive connections
// carry any number of requests.
class AuthProxy : public QTcpServer
{
    Q_OBJECT
public:
    AuthProxy(const QString &user, const QString &password);

    bool start() { return listen(QHostAddress::LocalHost); }
    [[nodiscard]] QNetworkProxy proxy() const;
    // "127.0.0.1:<port>", the key the program stores the credentials under.
    [[nodiscard]] QString key() const;

    [[nodiscard]] int requests() const { return _requests; }
    [[nodiscard]] int authorized() const { return _authorized; }

private:
    void onNewConnection();

    QByteArray _expected;
    int _requests = 0;
    int _authorized = 0;
};

} // namespace TestSupport
