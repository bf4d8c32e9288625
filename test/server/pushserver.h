// The push endpoint of the test server: a WebSocket server that authenticates a client by its
// first two frames and tells it when a user's files, activities or notifications change.
#pragma once

#include <QHostAddress>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <memory>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace HVC::TestServer {

class FileServer;
class OcsActivityHandler;
class OcsNotificationsHandler;

// Listens on a port of its own (TLS when the file server has it) at the path "/push/ws" and
// speaks the push protocol: the client sends its login name and password (or app password) as
// two text frames and hears "authenticated" or "err: Invalid credentials"; "listen
// notify_file_id" opts it into file-id messages. It sends "notify_file" (or "notify_file_id [ids]"
// to opted-in sockets) when asked or, for watched users, whenever their tree changes, and
// answers pings unless frozen. Lives on the thread that made it; the notify calls may come
// from any thread (they are carried out on its own).
class PushServer : public QObject
{
    Q_OBJECT
public:
    explicit PushServer(FileServer &server, QObject *parent = nullptr);
    ~PushServer() override;

    // After the file server's start(): listens and announces itself in the file server's
    // capabilities ("notify_push" with the types and the WebSocket URL).
    bool start(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    void stop();
    // "ws://HOST:PORT/push/ws" ("wss" with TLS), the host as the file server's URL names it.
    QUrl url() const;
    QJsonObject capabilities() const;

    // Every change of the user's tree notifies the user's sockets (coalesced per event loop turn).
    void watchUser(const QString &user);
    // Every activity or notification the handler records from now on sends "notify_activity" or
    // "notify_notification" to its user's sockets, until this server is destroyed. The handler
    // must outlive this server or be told to stop first (setAddedListener with nothing).
    void announceActivities(OcsActivityHandler &activities);
    void announceNotifications(OcsNotificationsHandler &notifications);

    void notifyFilesChanged(const QString &user);
    void notifyFileIds(const QString &user, const QList<qint64> &fileIds);
    void notifyActivity(const QString &user);
    void notifyNotification(const QString &user);
    // Any text frame to every authenticated socket of the user, for odd messages.
    void sendText(const QString &user, const QString &text);
    // To every authenticated socket of the user, a text message that never ends: frames of
    // frameBytes without the final flag, until the socket closes. With intervalMs 0 as fast as
    // the client reads (refilled while less than 256 KiB wait to go out, so the server's memory
    // stays flat), else one frame every intervalMs. Pings are answered between the frames.
    void sendEndlessMessage(const QString &user, qint64 frameBytes, int intervalMs = 0);

    // The same text message count times to every authenticated socket of the user, each written
    // once the one before has mostly gone out, so the server holds about one message at a time;
    // then the message last, when not empty.
    void sendFlood(const QString &user, const QString &text, int count, const QString &last = QString());

    // How far a new connection gets: a silent peer accepts it and then never answers the
    // WebSocket upgrade, or never answers the login; an endless one answers the upgrade with a
    // status line that never ends, as fast as the client reads it.
    enum class Silence { None, Upgrade, Login, EndlessHead };
    void setSilence(Silence silence) { _silence = silence; }

    // The server stops reading the sockets open now, so their pings go unanswered (a hung
    // connection); later connections are served as usual.
    void freezeConnections();
    // Drops every socket without a closing handshake.
    void abortConnections();

    // TCP connections accepted since start(), handshaken or not.
    int acceptedConnections() const { return _accepted; }
    // Text frames received, in order, the credentials as sent.
    QStringList receivedFrames() const { return _frames; }
    int authenticatedSockets(const QString &user) const;

Q_SIGNALS:
    void frameReceived(const QString &text);
    void userAuthenticated(const QString &user);

private:
    struct Peer
    {
        QTcpSocket *tcp = nullptr;
        QString pendingLogin; // the first frame, until the password frame arrives
        bool expectsPassword = false;
        QString user; // set once authenticated
        bool wantsFileIds = false;
    };

    void onIncoming();
    void onWebSocket();
    void onText(QWebSocket *socket, const QString &text);
    void send(const QString &user, const QString &text, bool toFileIdListeners, bool toOthers);
    void filesChangedLater(const QString &user);

    FileServer &_server;
    QTcpServer *_listener = nullptr;
    std::unique_ptr<QWebSocketServer> _webSockets;
    QHash<QWebSocket *, Peer> _peers;
    // Accepted sockets until their upgrade, by peer port (the WebSocket names its peer the same).
    QHash<quint16, QTcpSocket *> _upgrading;
    QSet<QString> _changedUsers;
    OcsActivityHandler *_announcedActivities = nullptr;
    OcsNotificationsHandler *_announcedNotifications = nullptr;
    QStringList _frames;
    int _accepted = 0;
    Silence _silence = Silence::None;
};

} // namespace HVC::TestServer
