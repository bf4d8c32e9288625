// The single-instance channel over a local socket in a private folder.
#include "singleinstancemanager.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <memory>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcSingleInstance, "brevora.gui.singleinstance", QtInfoMsg)

namespace {

    const auto socketName = QStringLiteral("si");
    // sun_path holds 108 bytes with its terminating zero.
    constexpr qsizetype maxSocketPathBytes = 107;
    constexpr int probeTimeoutMs = 500;

    QString folderIn(const QString &base, const QString &name)
    {
        return QDir::cleanPath(base) + QLatin1Char('/') + name;
    }

    bool fits(const QString &folder)
    {
        return QFile::encodeName(folder + QLatin1Char('/') + socketName).size() <= maxSocketPathBytes;
    }

    QString socketFolder()
    {
        const auto runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtimeDir.isEmpty() && QDir::isAbsolutePath(runtimeDir)) {
            const auto folder = folderIn(runtimeDir, QStringLiteral("tolvary"));
            if (fits(folder))
                return folder;
        }
        return folderIn(QDir::homePath(), QStringLiteral(".tolvary"));
    }

    // Creates the folder (0700) or checks the one that is there: a real directory of this user,
    // which is then closed to everybody else. False, with a warning, for anything else.
    bool ensurePrivateFolder(const QString &folder)
    {
        const auto path = QFile::encodeName(folder);
        struct stat info;
        if (::lstat(path.constData(), &info) != 0) {
            if (::mkdir(path.constData(), 0700) != 0 || ::lstat(path.constData(), &info) != 0) {
                qCWarning(lcSingleInstance) << "Could not create the folder of the instance socket" << folder;
                return false;
            }
        }
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
            qCWarning(lcSingleInstance)
                << "The folder of the instance socket is not a folder of this user:" << folder;
            return false;
        }
        if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
            qCWarning(lcSingleInstance)
                << "Could not close the folder of the instance socket to other users:" << folder;
            return false;
        }
        return true;
    }

    // Whether an instance answers at the socket: a plain connect, which a listening socket takes
    // at once (the kernel queues it) and a dead one refuses.
    bool socketIsLive(const QByteArray &path)
    {
        sockaddr_un address{};
        if (path.size() >= qsizetype(sizeof(address.sun_path)))
            return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool live = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        ::close(fd);
        return live;
    }

    // Removes a socket that a dead instance left. Anything else at the path stays where it is,
    // and the path is not free then: listening would rename a new socket over it.
    bool freeSocketPath(const QString &socket)
    {
        const auto path = QFile::encodeName(socket);
        struct stat info;
        if (::lstat(path.constData(), &info) != 0)
            return true;
        if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
            qCWarning(lcSingleInstance) << "Leaving" << socket << "alone: it is not a socket of this user";
            return false;
        }
        return ::unlink(path.constData()) == 0;
    }

    // A socket that answers after all (the probe gave up on a busy machine) is not stale.
    bool liveSocketAt(const QString &socket)
    {
        const auto path = QFile::encodeName(socket);
        struct stat info;
        return ::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && socketIsLive(path);
    }

} // namespace

QString SingleInstanceManager::socketPath()
{
    return socketFolder() + QLatin1Char('/') + socketName;
}

SingleInstanceManager::SingleInstanceManager(QObject *parent)
    : QObject(parent)
{
    const auto path = socketPath();
    {
        QLocalSocket probe;
        probe.connectToServer(path, QIODevice::ReadWrite);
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

    _primary = true;
    if (!ensurePrivateFolder(socketFolder()) || !freeSocketPath(path)) {
        qCWarning(lcSingleInstance) << "Could not listen on" << path << ": the path is not free"
                                    << QStringLiteral("\u2013 assuming primary instance");
        return;
    }
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (_server->listen(path)) {
        qCInfo(lcSingleInstance) << "Primary instance listening on" << path;
        connect(_server, &QLocalServer::newConnection, this, &SingleInstanceManager::onNewConnection);
    } else {
        qCWarning(lcSingleInstance) << "Could not listen on" << path << ":" << _server->errorString()
                                    << QStringLiteral("\u2013 assuming primary instance");
        delete _server;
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
    while (_server->hasPendingConnections()) {
        QLocalSocket *socket = _server->nextPendingConnection();
        auto buffer = std::make_shared<QByteArray>();
        auto tooLarge = std::make_shared<bool>(false);
        connect(socket, &QLocalSocket::readyRead, this, [socket, buffer, tooLarge] {
            const auto data = socket->readAll();
            if (*tooLarge)
                return;
            if (buffer->size() + data.size() > maxMessageSize) {
                qCWarning(lcSingleInstance) << "Dropping a message of more than" << maxMessageSize << "bytes";
                *tooLarge = true;
                buffer->clear();
                return;
            }
            buffer->append(data);
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer, tooLarge] {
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
    socket.disconnectFromServer();
    return written;
}

} // namespace HVC
