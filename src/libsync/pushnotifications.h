// The account's push-notification client: one WebSocket to the server's push endpoint that
// authenticates and turns the server's messages into signals, so the client need not poll.
#pragma once

#include "tolvarysynclib.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>

class QWebSocket;

namespace HVC {

class Account;

// Child of its account, which creates it on the first push set-up and keeps it. Connects only to
// the URL the capabilities announce, and only when it is "wss" for an https account ("ws" for an
// http one) on the account's own host: the first frames carry the user's password. Ready from
// the server's "authenticated" until the socket closes; a missed pong reconnects at once, and
// three refused logins in a row end in authenticationFailed (the account retries later). TLS
// errors are never ignored. A server message or frame past maxMessageBytes, a message still
// under way a ping interval after its first frame, and any close this object did not make end
// in connectionLost, so a server can hold neither memory nor a dead socket; so does a server
// that has not answered the login within the handshake time-out of opening it. Messages
// are logged by their kind and size, never their text. Main thread only.
class TOLVARYSYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT
public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    // The largest message the server may send, whole or in frames: a list of many changed file
    // ids fits many times over.
    static constexpr qint64 maxMessageBytes = 1024 * 1024;

    // Closes the socket, forgets refused logins and connects again.
    void setup();
    [[nodiscard]] bool isReady() const { return _isReady; }

    // Milliseconds before a login the server refused is tried again (20 s by default).
    void setReconnectTimerInterval(uint32_t interval);
    // Milliseconds between a pong and the next ping, and a ping's wait for its pong (30 s).
    void setPingInterval(int interval);
    // Milliseconds from opening the connection to the server's answer to the login (30 s).
    void setHandshakeTimeout(int interval);

signals:
    void ready();
    // Also once after each successful authentication, as are the two below.
    void filesChanged(HVC::Account *account);
    void fileIdsChanged(HVC::Account *account, const QList<qint64> &fileIds);
    void activitiesChanged(HVC::Account *account);
    void notificationsChanged(HVC::Account *account);
    // The third refused login in a row, or TLS errors.
    void authenticationFailed();
    void connectionLost();

private slots:
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketTextMessageReceived(const QString &message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(const QList<QSslError> &errors);
    void onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload);
    void onPingTimedOut();
    void pingWebSocketServer();
    void onFrameReceived(bool isLastFrame);
    void onMessageTimedOut();
    void onHandshakeTimedOut();

private:
    void openWebSocket();
    void closeWebSocket();
    // Why the URL must not be contacted; empty when it may.
    QString refusalOfUrl(const QUrl &url) const;
    bool tryReconnectToWebSocket();
    void handleNotifyFile();
    void handleNotifyFileId(const QString &message);
    void handleNotifyActivity();
    void handleNotifyNotification();
    void handleAuthenticated();
    void handleInvalidCredentials();
    void emitFilesChanged();
    void emitNotificationsChanged();
    void emitActivitiesChanged();

    Account *_account;
    QWebSocket *_webSocket;
    uint8_t _failedAuthenticationAttemptsCount = 0;
    QTimer *_reconnectTimer = nullptr;
    uint32_t _reconnectTimerInterval = 20 * 1000;
    bool _isReady = false;
    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    // Runs from the first frame of a message until its last.
    QTimer _messageTimer;
    // Runs from opening the socket until the server answers the login.
    QTimer _handshakeTimer;
    bool _pongReceivedFromWebSocketServer = false;
    // Set while this object closes the socket itself: any other close (the server's, or the
    // socket's own for a message past its limits) is a lost connection.
    bool _closingWebSocket = false;
};

} // namespace HVC
