// The push endpoint of the test server.
#include "pushserver.h"

#include "fileserver.h"
#include "ocsactivityhandler.h"
#include "ocsnotificationshandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

Q_DECLARE_LOGGING_CATEGORY(lcTestServer)

namespace HVC::TestServer {

namespace {
    const QString pushPath = QStringLiteral("/push/ws");

    constexpr qint64 endlessRefillBelowBytes = 256 * 1024;

    // One unmasked text frame (or continuation frame) of 'x' without the final flag.
    QByteArray unfinishedFrame(bool first, qint64 payloadBytes)
    {
        QByteArray frame;
        frame.append(char(first ? 0x01 : 0x00));
        if (payloadBytes <= 125) {
            frame.append(char(payloadBytes));
        } else if (payloadBytes <= 0xffff) {
            frame.append(char(126));
            frame.append(char(payloadBytes >> 8));
            frame.append(char(payloadBytes & 0xff));
        } else {
            frame.append(char(127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((payloadBytes >> shift) & 0xff));
        }
        frame.append(QByteArray(payloadBytes, 'x'));
        return frame;
    }

    // The file server checks a login as it checks a Basic authorisation header.
    HttpRequest loginRequest(const QString &login, const QString &password)
    {
        HttpRequest request;
        request.method = "GET";
        request.headers.add(
            "Authorization", "Basic " + (login + QLatin1Char(':') + password).toUtf8().toBase64());
        return request;
    }
}

PushServer::PushServer(FileServer &server, QObject *parent)
    : QObject(parent)
    , _server(server)
    , _webSockets(std::make_unique<QWebSocketServer>(
          QStringLiteral("tolvary-testserver push"), QWebSocketServer::NonSecureMode))
{
    connect(_webSockets.get(), &QWebSocketServer::newConnection, this, &PushServer::onWebSocket);
}

PushServer::~PushServer()
{
    // Under the handlers' locks: no call is under way once they return.
    if (_announcedActivities)
        _announcedActivities->setAddedListener({});
    if (_announcedNotifications)
        _announcedNotifications->setAddedListener({});
    stop();
}

void PushServer::announceActivities(OcsActivityHandler &activities)
{
    _announcedActivities = &activities;
    activities.setAddedListener([this](const QString &user) { notifyActivity(user); });
}

void PushServer::announceNotifications(OcsNotificationsHandler &notifications)
{
    _announcedNotifications = &notifications;
    notifications.setAddedListener([this](const QString &user) { notifyNotification(user); });
}

bool PushServer::start(const QHostAddress &address, quint16 port)
{
    stop();
    const QSslConfiguration tls = _server.connectionTlsConfiguration();
    if (!tls.isNull()) {
        auto *ssl = new QSslServer(this);
        ssl->setSslConfiguration(tls);
        connect(ssl, &QSslServer::errorOccurred, this, [](QSslSocket *, QAbstractSocket::SocketError e) {
            qCInfo(lcTestServer) << "push: TLS connection failed:" << e;
        });
        _listener = ssl;
    } else {
        _listener = new QTcpServer(this);
    }
    connect(_listener, &QTcpServer::pendingConnectionAvailable, this, &PushServer::onIncoming);
    if (!_listener->listen(address, port)) {
        qCWarning(lcTestServer) << "push: cannot listen:" << _listener->errorString();
        delete _listener;
        _listener = nullptr;
        return false;
    }
    _accepted = 0;
    _server.mergeCapabilities(capabilities());
    qCInfo(lcTestServer) << "push endpoint at" << url().toString();
    return true;
}

void PushServer::stop()
{
    abortConnections();
    if (_listener) {
        _listener->close();
        delete _listener;
        _listener = nullptr;
    }
}

QUrl PushServer::url() const
{
    QUrl u;
    const bool tls = qobject_cast<QSslServer *>(_listener) != nullptr;
    u.setScheme(tls ? QStringLiteral("wss") : QStringLiteral("ws"));
    u.setHost(_server.url().host());
    u.setPort(_listener ? _listener->serverPort() : 0);
    u.setPath(pushPath);
    return u;
}

QJsonObject PushServer::capabilities() const
{
    return QJsonObject{{QStringLiteral("notify_push"),
        QJsonObject{{QStringLiteral("type"),
                        QJsonArray{QStringLiteral("files"), QStringLiteral("activities"),
                            QStringLiteral("notifications")}},
            {QStringLiteral("endpoints"), QJsonObject{{QStringLiteral("websocket"), url().toString()}}}}}};
}

void PushServer::watchUser(const QString &user)
{
    // Called under the tree lock on the thread that changed the tree: only post.
    _server.tree(user).setChangeListener([this, user](const QList<qint64> &) {
        QMetaObject::invokeMethod(
            this, [this, user] { filesChangedLater(user); }, Qt::QueuedConnection);
    });
}

void PushServer::filesChangedLater(const QString &user)
{
    // One message for the many changes of one request (a copy touches every node it makes).
    if (_changedUsers.contains(user))
        return;
    _changedUsers.insert(user);
    QMetaObject::invokeMethod(
        this,
        [this, user] {
            _changedUsers.remove(user);
            notifyFilesChanged(user);
        },
        Qt::QueuedConnection);
}

void PushServer::notifyFilesChanged(const QString &user)
{
    send(user, QStringLiteral("notify_file"), true, true);
}

void PushServer::notifyFileIds(const QString &user, const QList<qint64> &fileIds)
{
    QJsonArray ids;
    for (const qint64 id : fileIds)
        ids.append(id);
    const QString text = QStringLiteral("notify_file_id ")
        + QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
    send(user, text, true, false);
    send(user, QStringLiteral("notify_file"), false, true);
}

void PushServer::notifyActivity(const QString &user)
{
    send(user, QStringLiteral("notify_activity"), true, true);
}

void PushServer::notifyNotification(const QString &user)
{
    send(user, QStringLiteral("notify_notification"), true, true);
}

void PushServer::sendText(const QString &user, const QString &text)
{
    send(user, text, true, true);
}

void PushServer::send(const QString &user, const QString &text, bool toFileIdListeners, bool toOthers)
{
    if (thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { send(user, text, toFileIdListeners, toOthers); }, Qt::QueuedConnection);
        return;
    }
    for (auto it = _peers.begin(); it != _peers.end(); ++it) {
        if (it->user == user && (it->wantsFileIds ? toFileIdListeners : toOthers))
            it.key()->sendTextMessage(text);
    }
}

void PushServer::sendEndlessMessage(const QString &user, qint64 frameBytes, int intervalMs)
{
    if (thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { sendEndlessMessage(user, frameBytes, intervalMs); }, Qt::QueuedConnection);
        return;
    }
    const QByteArray first = unfinishedFrame(true, frameBytes);
    const QByteArray next = unfinishedFrame(false, frameBytes);
    for (auto it = _peers.begin(); it != _peers.end(); ++it) {
        QTcpSocket *tcp = it->tcp;
        if (it->user != user || !tcp)
            continue;
        // Written past the WebSocket, which cannot leave a message unfinished; whole frames
        // only, so its pongs still fall between them.
        auto sent = std::make_shared<bool>(false);
        const auto writeFrame = [tcp, sent, first, next] {
            tcp->write(*sent ? next : first);
            *sent = true;
        };
        if (intervalMs > 0) {
            auto *timer = new QTimer(tcp);
            connect(timer, &QTimer::timeout, tcp, writeFrame);
            timer->start(intervalMs);
            writeFrame();
            continue;
        }
        const auto refill = [tcp, writeFrame] {
            while (tcp->state() == QAbstractSocket::ConnectedState
                && tcp->bytesToWrite() < endlessRefillBelowBytes)
                writeFrame();
        };
        connect(tcp, &QIODevice::bytesWritten, tcp, refill);
        refill();
    }
}

void PushServer::sendFlood(const QString &user, const QString &text, int count, const QString &last)
{
    if (thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { sendFlood(user, text, count, last); }, Qt::QueuedConnection);
        return;
    }
    for (auto it = _peers.begin(); it != _peers.end(); ++it) {
        QTcpSocket *tcp = it->tcp;
        QWebSocket *socket = it.key();
        if (it->user != user || !tcp)
            continue;
        // Messages still to write; the last one is sent at -1.
        auto left = std::make_shared<int>(count);
        const auto refill = [tcp, socket, text, last, left] {
            while (*left >= 0 && tcp->state() == QAbstractSocket::ConnectedState
                && tcp->bytesToWrite() < endlessRefillBelowBytes) {
                if (*left > 0)
                    socket->sendTextMessage(text);
                else if (!last.isEmpty())
                    socket->sendTextMessage(last);
                --*left;
            }
        };
        connect(tcp, &QIODevice::bytesWritten, socket, refill);
        refill();
    }
}

void PushServer::freezeConnections()
{
    // The WebSocket reads (and answers pings) when its socket signals data.
    for (const Peer &peer : std::as_const(_peers)) {
        if (peer.tcp)
            peer.tcp->blockSignals(true);
    }
}

void PushServer::abortConnections()
{
    const auto peers = _peers.keys();
    _peers.clear();
    for (QWebSocket *socket : peers) {
        socket->abort();
        socket->deleteLater();
    }
    const auto upgrading = _upgrading.values();
    _upgrading.clear();
    for (QTcpSocket *socket : upgrading) {
        socket->abort();
        socket->deleteLater();
    }
}

int PushServer::authenticatedSockets(const QString &user) const
{
    int count = 0;
    for (const Peer &peer : _peers)
        count += peer.user == user ? 1 : 0;
    return count;
}

void PushServer::onIncoming()
{
    while (_listener && _listener->hasPendingConnections()) {
        QTcpSocket *socket = _listener->nextPendingConnection();
        if (!socket)
            break;
        ++_accepted;
        _upgrading.insert(socket->peerPort(), socket);
        connect(socket, &QObject::destroyed, this, [this, port = socket->peerPort(), socket] {
            if (_upgrading.value(port) == socket)
                _upgrading.remove(port);
        });
        // Kept open and never read: the client's upgrade request waits for good.
        if (_silence == Silence::Upgrade)
            continue;
        if (_silence == Silence::EndlessHead) {
            socket->write("HTTP/1.1 101 Switching Protocols");
            const QByteArray unit(64 * 1024, 'a');
            const auto refill = [socket, unit] {
                while (socket->state() == QAbstractSocket::ConnectedState
                    && socket->bytesToWrite() < endlessRefillBelowBytes)
                    socket->write(unit);
            };
            connect(socket, &QIODevice::bytesWritten, socket, refill);
            connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
            refill();
            continue;
        }
        _webSockets->handleConnection(socket);
    }
}

void PushServer::onWebSocket()
{
    while (QWebSocket *socket = _webSockets->nextPendingConnection()) {
        Peer peer;
        peer.tcp = _upgrading.take(socket->peerPort());
        if (socket->requestUrl().path() != pushPath) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("No such endpoint"));
            socket->deleteLater();
            continue;
        }
        _peers.insert(socket, peer);
        connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { onText(socket, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            _peers.remove(socket);
            socket->deleteLater();
        });
    }
}

void PushServer::onText(QWebSocket *socket, const QString &text)
{
    _frames.append(text);
    Q_EMIT frameReceived(text);
    const auto it = _peers.find(socket);
    if (it == _peers.end())
        return;
    Peer &peer = *it;
    if (!peer.user.isEmpty()) {
        if (text == QLatin1String("listen notify_file_id"))
            peer.wantsFileIds = true;
        return;
    }
    if (!peer.expectsPassword) {
        peer.pendingLogin = text;
        peer.expectsPassword = true;
        return;
    }
    peer.expectsPassword = false;
    if (_silence == Silence::Login)
        return;
    const auto auth = _server.authenticate(loginRequest(peer.pendingLogin, text));
    peer.pendingLogin.clear();
    if (!auth) {
        socket->sendTextMessage(QStringLiteral("err: Invalid credentials"));
        return;
    }
    peer.user = auth->user;
    socket->sendTextMessage(QStringLiteral("authenticated"));
    Q_EMIT userAuthenticated(peer.user);
}

} // namespace HVC::TestServer
