// Push notifications: the socket's life, the login, the messages and the keep-alive.
#include "pushnotifications.h"

#include "account.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QWebSocket>

namespace HVC {

Q_LOGGING_CATEGORY(lcPushNotifications, "brevora.sync.pushnotifications", QtInfoMsg)

namespace {
    constexpr int maxAllowedFailedAuthenticationAttempts = 3;
    constexpr int pingIntervalMs = 30 * 1000;
    constexpr int handshakeTimeoutMs = 30 * 1000;
    const QString notifyFileIdPrefix = QStringLiteral("notify_file_id ");

    // Qt 6.4 names the socket's error signal "error"; later versions "errorOccurred".
    constexpr auto webSocketError = QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);

    // What a server message is, for the log: the server chooses its text and its size, so the
    // log names only the kinds this client knows.
    QLatin1String kindOf(const QString &message)
    {
        if (message.startsWith(notifyFileIdPrefix))
            return QLatin1String("notify_file_id");
        for (const char *known : {"notify_file", "notify_activity", "notify_notification", "authenticated",
                 "err: Invalid credentials"}) {
            if (message == QLatin1String(known))
                return QLatin1String(known);
        }
        return QLatin1String("unknown message");
    }
}

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _webSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    connect(_webSocket, webSocketError, this, &PushNotifications::onWebSocketError);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);
    // Qt's own limits are 2 GiB for both: one endless message would take the machine's memory.
    _webSocket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    _webSocket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
    // The message bounds count frames only: the handshake's answer is read into the socket's
    // buffer until it ends, so a server whose answer never ends would fill memory until the
    // handshake time-out without this bound.
    _webSocket->setReadBufferSize(2 * maxMessageBytes);
    connect(_webSocket, &QWebSocket::textFrameReceived, this,
        [this](const QString &, bool isLastFrame) { onFrameReceived(isLastFrame); });
    connect(_webSocket, &QWebSocket::binaryFrameReceived, this,
        [this](const QByteArray &, bool isLastFrame) { onFrameReceived(isLastFrame); });

    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(pingIntervalMs);
    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);

    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(pingIntervalMs);
    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);

    _messageTimer.setSingleShot(true);
    _messageTimer.setInterval(pingIntervalMs);
    connect(&_messageTimer, &QTimer::timeout, this, &PushNotifications::onMessageTimedOut);

    _handshakeTimer.setSingleShot(true);
    _handshakeTimer.setInterval(handshakeTimeoutMs);
    connect(&_handshakeTimer, &QTimer::timeout, this, &PushNotifications::onHandshakeTimedOut);
}

PushNotifications::~PushNotifications()
{
    // The account is half destroyed when its children go: nothing here may ask it, and the
    // socket's last signals must not reach the slots that do.
    _webSocket->disconnect(this);
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _messageTimer.stop();
    _handshakeTimer.stop();
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    _failedAuthenticationAttemptsCount = 0;
    closeWebSocket();
    openWebSocket();
}

void PushNotifications::setReconnectTimerInterval(uint32_t interval)
{
    _reconnectTimerInterval = interval;
}

void PushNotifications::setPingInterval(int interval)
{
    _pingTimer.setInterval(interval);
    _pingTimedOutTimer.setInterval(interval);
    _messageTimer.setInterval(interval);
}

void PushNotifications::setHandshakeTimeout(int interval)
{
    _handshakeTimer.setInterval(interval);
}

QString PushNotifications::refusalOfUrl(const QUrl &url) const
{
    if (!url.isValid() || url.isEmpty())
        return QStringLiteral("the server announces no valid push URL");
    const QUrl accountUrl = _account->url();
    const QString expectedScheme =
        accountUrl.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws");
    if (url.scheme() != expectedScheme)
        return QStringLiteral("an account on %1 pushes only over %2")
            .arg(accountUrl.scheme(), expectedScheme);
    if (url.host().compare(accountUrl.host(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("it is not on the account's host %1").arg(accountUrl.host());
    return {};
}

void PushNotifications::openWebSocket()
{
    const QUrl webSocketUrl = _account->capabilities().pushNotificationsWebSocketUrl();
    const QString urlForLog = webSocketUrl.toString(QUrl::RemoveUserInfo);
    // The first frames are the user's name and password: they go to the account's server only.
    if (const QString refusal = refusalOfUrl(webSocketUrl); !refusal.isEmpty()) {
        qCWarning(lcPushNotifications) << "Refusing the push notification URL" << urlForLog << "for account"
                                       << _account->displayName() << ":" << refusal;
        return;
    }
    if (!_account->credentials()) {
        qCWarning(lcPushNotifications)
            << "No push notifications for account" << _account->displayName() << "without credentials";
        return;
    }

    qCInfo(lcPushNotifications) << "Open connection to websocket on" << urlForLog << "for account"
                                << _account->displayName() << _account->url().toString(QUrl::RemoveUserInfo);
    connect(_webSocket, webSocketError, this, &PushNotifications::onWebSocketError, Qt::UniqueConnection);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors,
        Qt::UniqueConnection);
    _closingWebSocket = false;
    // From here until the server's answer to the login: the connection, the TLS and WebSocket
    // handshakes and the login each wait on the server, and none of them has a time limit of its own.
    _handshakeTimer.start();
    _webSocket->open(webSocketUrl);
}

void PushNotifications::closeWebSocket()
{
    qCInfo(lcPushNotifications) << "Close websocket for account"
                                << _account->url().toString(QUrl::RemoveUserInfo);

    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _messageTimer.stop();
    _handshakeTimer.stop();
    _isReady = false;
    if (_reconnectTimer)
        _reconnectTimer->stop();

    // Closing reports errors of its own; nobody listens to them until the next open.
    disconnect(_webSocket, webSocketError, this, &PushNotifications::onWebSocketError);
    disconnect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
    _closingWebSocket = true;
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::onWebSocketConnected()
{
    qCInfo(lcPushNotifications) << "Connected to websocket for account"
                                << _account->url().toString(QUrl::RemoveUserInfo);
    connect(_webSocket, &QWebSocket::textMessageReceived, this,
        &PushNotifications::onWebSocketTextMessageReceived, Qt::UniqueConnection);

    // Read now, not when the object was made: the credentials may have changed since.
    const AbstractCredentials *credentials = _account->credentials();
    if (!credentials) {
        closeWebSocket();
        emit connectionLost();
        return;
    }
    _webSocket->sendTextMessage(credentials->user());
    _webSocket->sendTextMessage(credentials->password());
}

void PushNotifications::onWebSocketDisconnected()
{
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account"
                                << _account->url().toString(QUrl::RemoveUserInfo);
    // A new connection may be under way already; this object's own close is no loss.
    if (_closingWebSocket || _webSocket->state() != QAbstractSocket::UnconnectedState)
        return;
    qCWarning(lcPushNotifications) << "Websocket closed by the server or for a message past its limits"
                                   << _account->url().toString(QUrl::RemoveUserInfo) << "close code"
                                   << _webSocket->closeCode() << _webSocket->closeReason();
    closeWebSocket();
    emit connectionLost();
}

void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCInfo(lcPushNotifications) << "Received push notification:" << kindOf(message) << "of" << message.size()
                                << "characters";

    if (message.startsWith(notifyFileIdPrefix))
        handleNotifyFileId(message);
    else if (message == QLatin1String("notify_file"))
        handleNotifyFile();
    else if (message == QLatin1String("notify_activity"))
        handleNotifyActivity();
    else if (message == QLatin1String("notify_notification"))
        handleNotifyNotification();
    else if (message == QLatin1String("authenticated"))
        handleAuthenticated();
    else if (message == QLatin1String("err: Invalid credentials"))
        handleInvalidCredentials();
}

void PushNotifications::onWebSocketError(QAbstractSocket::SocketError error)
{
    // Reported for operations still running while the socket closes; nothing went wrong.
    if (error == QAbstractSocket::UnfinishedSocketOperationError)
        return;
    qCWarning(lcPushNotifications) << "Websocket error on with account" << _account->displayName()
                                   << _account->url().toString(QUrl::RemoveUserInfo) << error;
    closeWebSocket();
    emit connectionLost();
}

void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << _account->displayName()
                                   << _account->url().toString(QUrl::RemoveUserInfo) << errors;
    closeWebSocket();
    emit authenticationFailed();
}

bool PushNotifications::tryReconnectToWebSocket()
{
    ++_failedAuthenticationAttemptsCount;
    if (_failedAuthenticationAttemptsCount >= maxAllowedFailedAuthenticationAttempts) {
        qCInfo(lcPushNotifications) << "Max authentication attempts reached";
        return false;
    }

    if (!_reconnectTimer) {
        _reconnectTimer = new QTimer(this);
        connect(_reconnectTimer, &QTimer::timeout, this, [this] {
            closeWebSocket();
            openWebSocket();
        });
    }
    _reconnectTimer->setInterval(int(_reconnectTimerInterval));
    _reconnectTimer->setSingleShot(true);
    _reconnectTimer->start();
    return true;
}

void PushNotifications::handleAuthenticated()
{
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    _handshakeTimer.stop();
    _failedAuthenticationAttemptsCount = 0;
    qCDebug(lcPushNotifications) << "Requesting opt-in to 'notify_file_id' notifications";
    _webSocket->sendTextMessage(QStringLiteral("listen notify_file_id"));
    _isReady = true;
    _pingTimedOutTimer.stop();
    _pingTimer.start();
    emit ready();

    // What changed while no push could arrive.
    emitFilesChanged();
    emitNotificationsChanged();
    emitActivitiesChanged();
}

void PushNotifications::handleInvalidCredentials()
{
    qCInfo(lcPushNotifications) << "Invalid credentials submitted to websocket";
    // The server answered; the next attempt has a deadline of its own.
    _handshakeTimer.stop();
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        emit authenticationFailed();
    }
}

void PushNotifications::handleNotifyFile()
{
    qCInfo(lcPushNotifications) << "Files push notification arrived";
    emitFilesChanged();
}

void PushNotifications::handleNotifyFileId(const QString &message)
{
    qCDebug(lcPushNotifications) << "File-ID push notification arrived";
    const QString fileIdsJson = message.mid(notifyFileIdPrefix.size());
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(fileIdsJson.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcPushNotifications).nospace()
            << "could not parse received list of file IDs error=" << parseError.error
            << " errorString=" << parseError.errorString() << " fileIdsJson of " << fileIdsJson.size()
            << " characters";
        return;
    }

    QList<qint64> fileIds;
    for (const auto &value : document.array()) {
        if (value.isDouble())
            fileIds.append(value.toInteger());
    }
    if (fileIds.isEmpty()) {
        qCDebug(lcPushNotifications)
            << "Cancelling file IDs changed signal emission due to empty list of file IDs.";
        return;
    }
    qCDebug(lcPushNotifications) << "Emitting signal of changed file IDs.";
    emit fileIdsChanged(_account, fileIds);
}

void PushNotifications::handleNotifyActivity()
{
    qCInfo(lcPushNotifications) << "Push activity arrived";
    emitActivitiesChanged();
}

void PushNotifications::handleNotifyNotification()
{
    qCInfo(lcPushNotifications) << "Push notification arrived";
    emitNotificationsChanged();
}

void PushNotifications::emitFilesChanged()
{
    emit filesChanged(_account);
}

void PushNotifications::emitNotificationsChanged()
{
    emit notificationsChanged(_account);
}

void PushNotifications::emitActivitiesChanged()
{
    emit activitiesChanged(_account);
}

void PushNotifications::pingWebSocketServer()
{
    qCDebug(lcPushNotifications) << "Ping websocket server";
    _pongReceivedFromWebSocketServer = false;
    _webSocket->ping({});
    _pingTimedOutTimer.start();
}

void PushNotifications::onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload)
{
    Q_UNUSED(elapsedTime)
    Q_UNUSED(payload)
    qCDebug(lcPushNotifications) << "Pong received in time";
    _pongReceivedFromWebSocketServer = true;
    _pingTimedOutTimer.stop();
    _pingTimer.start();
}

void PushNotifications::onFrameReceived(bool isLastFrame)
{
    // The size limits hold the memory of a message under way; this holds its time, since a
    // server can answer pings between the frames of a message that never ends.
    if (isLastFrame)
        _messageTimer.stop();
    else if (!_messageTimer.isActive())
        _messageTimer.start();
}

void PushNotifications::onMessageTimedOut()
{
    qCWarning(lcPushNotifications) << "A push message for account" << _account->displayName()
                                   << "did not complete within" << _messageTimer.interval()
                                   << "ms; closing the websocket";
    closeWebSocket();
    emit connectionLost();
}

void PushNotifications::onHandshakeTimedOut()
{
    qCWarning(lcPushNotifications) << "The push server of account" << _account->displayName()
                                   << "did not answer the connection and login within"
                                   << _handshakeTimer.interval() << "ms; closing the websocket";
    closeWebSocket();
    emit connectionLost();
}

void PushNotifications::onPingTimedOut()
{
    if (_pongReceivedFromWebSocketServer) {
        qCDebug(lcPushNotifications) << "Websocket respond with a pong in time.";
        return;
    }
    qCInfo(lcPushNotifications) << "Websocket did not respond with a pong in time. Try to reconnect.";
    setup();
}

} // namespace HVC
