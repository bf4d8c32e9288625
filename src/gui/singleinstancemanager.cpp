// The single-instance channel over a local socket in a private folder.
#include "singleinstancemanager.h"

#include "privatesocketfolder.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <memory>

#include <sys/stat.h>

namespace HVC {

// Messages below info level are off unless the logging rules enable them.
Q_LOGGING_CATEGORY(lcSingleInstance, "brevora.gui.singleinstance", QtInfoMsg)

namespace {

    const auto socketName = QStringLiteral("si");
    constexpr int probeTimeoutMs = 500;

    // A socket that answers after all (the probe gave up on a busy machine) is not stale.
    bool liveSocketAt(const QString &socket)
    {
        struct stat info;
        // lstat() does not follow a symbolic link, so a link at this path fails the socket test.
        // The live check is made only when the path is a socket.
        return ::lstat(QFile::encodeName(socket).constData(), &info) == 0 && S_ISSOCK(info.st_mode)
            && PrivateSocketFolder::socketIsLive(socket);
    }

} // namespace

QString SingleInstanceManager::socketPath()
{
    return PrivateSocketFolder::path() + QLatin1Char('/') + socketName;
}

// Looks for a running instance first and touches the file system only when none answers, so a live
// primary keeps its socket.
SingleInstanceManager::SingleInstanceManager(QObject *parent)
    : QObject(parent)
{
    const auto path = socketPath();
    {
        QLocalSocket probe;
        probe.connectToServer(path, QIODevice::ReadWrite);
        // The probe sends nothing, so the primary receives an empty message and discards it in
        // onNewConnection().
        if (probe.waitForConnected(probeTimeoutMs)) {
            probe.disconnectFromServer();
            _primary = false;
            qCInfo(lcSingleInstance) << "Found running instance at" << path;
            return;
        }
    }

    if (liveSocketAt(path)) {
        _primary = false;
        qCInfo(lcSingleInstance) << "Found running instance at" << path;
        return;
    }

    // Set before the socket is prepared: if a later step fails, this process still counts as
    // primary but receives no messages.
    _primary = true;
    // The stale socket is dealt with only once the folder is known to be private, and it must be
    // gone before listen(), which fails on an existing path.
    if (!PrivateSocketFolder::ensurePrivate() || !PrivateSocketFolder::freeStaleSocket(path)) {
        qCWarning(lcSingleInstance) << "Could not listen on" << path << ": the path is not free"
                                    << QStringLiteral("\u2013 assuming primary instance");
        return;
    }
    _server = new QLocalServer(this);
    // The access option takes effect when the socket is created, so it has to precede listen().
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (_server->listen(path)) {
        qCInfo(lcSingleInstance) << "Primary instance listening on" << path;
        connect(_server, &QLocalServer::newConnection, this, &SingleInstanceManager::onNewConnection);
    } else {
        qCWarning(lcSingleInstance) << "Could not listen on" << path << ":" << _server->errorString()
                                    << QStringLiteral("\u2013 assuming primary instance");
        delete _server;
        // A null server tells close() that there is nothing to shut.
        _server = nullptr;
    }
}

SingleInstanceManager::~SingleInstanceManager()
{
    close();
}

void SingleInstanceManager::close()
{
    // Closing the server removes the socket file it made.
    if (_server)
        _server->close();
}

void SingleInstanceManager::onNewConnection()
{
    // Several connections may be waiting at once, so the queue is emptied.
    while (_server->hasPendingConnections()) {
        QLocalSocket *socket = _server->nextPendingConnection();
        // Both handlers of a connection share this buffer and flag, which live as long as the
        // handlers do.
        auto buffer = std::make_shared<QByteArray>();
        auto tooLarge = std::make_shared<bool>(false);
        connect(socket, &QLocalSocket::readyRead, this, [socket, buffer, tooLarge] {
            // The data is read even after the limit was passed, so the rest of a dropped message
            // does not pile up in the socket.
            const auto data = socket->readAll();
            if (*tooLarge)
                return;
            // The limit is 1048576 bytes: 1000000 held plus 60000 new is dropped, while exactly
            // 1048576 in total still passes.
            if (buffer->size() + data.size() > maxMessageSize) {
                qCWarning(lcSingleInstance) << "Dropping a message of more than" << maxMessageSize << "bytes";
                *tooLarge = true;
                buffer->clear();
                return;
            }
            buffer->append(data);
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer, tooLarge] {
            // Bytes that arrived with the disconnect are added first, which is why the size is
            // tested again.
            buffer->append(socket->readAll());
            if (!*tooLarge && !buffer->isEmpty() && buffer->size() <= maxMessageSize)
                emit messageReceived(*buffer);
            socket->deleteLater();
        });
    }
}

bool SingleInstanceManager::sendMessage(const QByteArray &message, int timeout)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(timeout)) {
        qCWarning(lcSingleInstance) << "sendMessage: could not connect to primary instance";
        return false;
    }
    socket.write(message);
    const bool written = socket.waitForBytesWritten(timeout);
    // Disconnecting marks the end of the message; the receiver emits it only then.
    socket.disconnectFromServer();
    return written;
}

} // namespace HVC
