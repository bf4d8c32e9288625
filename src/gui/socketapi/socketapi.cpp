// The socket API for the file manager's extension: the server, its connections, the dispatch of
// request lines, folder registration, file status and pushed updates.
#include "socketapi.h"

#include "filesystem.h"
#include "folder.h"
#include "folderman.h"
#include "privatesocketfolder.h"
#include "socketapiprotocol.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "theme.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QThread>

#include <climits>

#include <sys/socket.h>
#include <unistd.h>

namespace HVC {

// Answers line-based requests on a local socket and pushes folder and status changes to the
// connected clients. Each accepted connection gets a listener in _listeners, keyed by its socket.
// slotReadSocket() cuts the input into lines, and dispatchLine() finds the method for a command by
// name through the meta-object, then runs it at once, from the event loop or, for an async
// request, with a job. Pushes go the other way: the broadcast methods walk a copy of the same map,
// and FileData ties a local path to its sync folder for both directions.
Q_LOGGING_CATEGORY(lcSocketApi, "brevora.gui.socketapi", QtInfoMsg)

namespace {

    const auto socketName = QStringLiteral("s");
    // Commands that open a modal window or start long work: run from the event loop after the
    // read handler, so that no client waits behind them.
    const QList<QByteArray> queuedCommands{"ENCRYPT", "RESOLVE_CONFLICT", "DELETE_ITEM", "MOVE_ITEM"};
    // Remembered refusals of unsendable paths, so that a busy file logs once; bounded.
    constexpr qsizetype maxRefusedPaths = 1000;

    // Cuts one slash at most: "/home/a/" becomes "/home/a", and "/" becomes empty.
    QString withoutTrailingSlash(const QString &path)
    {
        return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
    }

    // The directory part of an absolute path: everything before its last "/".
    QString directoryOf(const QString &path)
    {
        // "/home/a/b.txt" gives "/home/a" and "/b.txt" gives an empty string; a path without any
        // slash comes back whole.
        const auto slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? path : path.left(slash);
    }

    // Watching a directory and pushing to its watchers must both use this function, or their
    // numbers would not meet. Different directories may share a value, so equal hashes do not
    // prove equal paths.
    uint directoryHash(const QString &directory)
    {
        return uint(qHash(directory, 0));
    }

    // The connecting process runs as this program's user: the folder's mode keeps others out,
    // the kernel's word on the peer settles it.
    bool peerIsSameUser(QLocalSocket *socket)
    {
        ucred credentials{};
        socklen_t size = sizeof(credentials);
        const auto fd = int(socket->socketDescriptor());
        // Without a descriptor or the kernel's answer the peer counts as another user, so a failed
        // query refuses the connection.
        if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
            return false;
        return credentials.uid == ::geteuid();
    }

} // namespace

QUrl SocketApi::socketApiSocketUrl()
{
    return QUrl::fromLocalFile(PrivateSocketFolder::path() + QLatin1Char('/') + socketName);
}

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<SocketListener *>("SocketListener*");
    // The queued call in dispatchAsync() stores a copy of its job argument in an event, for which
    // the meta-type system must know the type by this name.
    qRegisterMetaType<QSharedPointer<SocketApiJob>>("QSharedPointer<SocketApiJob>");

    const QString socketPath = socketApiSocketUrl().toLocalFile();
    qCDebug(lcSocketApi) << "socket path:" << socketPath;
    // The folder comes first: if it cannot be made private, the socket file is not looked at.
    // After a failure the object lives on without listening, and isListening() returns false.
    if (!PrivateSocketFolder::ensurePrivate() || !PrivateSocketFolder::freeStaleSocket(socketPath)) {
        qCWarning(lcSocketApi) << "Listen failed:" << socketPath << "is not free";
    } else {
        // The option applies only to a listen() that comes after it.
        _localServer.setSocketOptions(QLocalServer::UserAccessOption);
        const bool listening = _localServer.listen(socketPath);
        qCDebug(lcSocketApi) << "Full server name:" << _localServer.fullServerName();
        if (listening) {
            qCInfo(lcSocketApi) << "Listen started.";
            if (!QFile::exists(socketPath))
                qCWarning(lcSocketApi)
                    << "Socket file doesn't exist despite listen() success! Server is listening:"
                    << _localServer.isListening() << "Full name:" << _localServer.fullServerName();
        } else {
            qCWarning(lcSocketApi) << "Listen failed:" << _localServer.errorString();
        }
    }

    connect(&_localServer, &QLocalServer::newConnection, this, &SocketApi::slotNewConnection);
    if (auto *folderMan = FolderMan::instance())
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &SocketApi::slotUpdateFolderView);
}

SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    // The sockets go with the server; none reports back to an object half destroyed.
    const auto sockets = _localServer.findChildren<QLocalSocket *>();
    for (auto *socket : sockets)
        socket->disconnect(this);
    _localServer.close();
    _listeners.clear();
}

void SocketApi::slotNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is drained until it gives
    // null.
    while (QLocalSocket *socket = _localServer.nextPendingConnection()) {
        if (!peerIsSameUser(socket)) {
            qCWarning(lcSocketApi) << "Refusing a connection of another user" << socket;
            // Refused before any signal is connected or a listener exists, so this socket never
            // enters _listeners.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        qCInfo(lcSocketApi) << "New connection" << socket;
        connect(socket, &QIODevice::readyRead, this, &SocketApi::slotReadSocket);
        connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
        connect(socket, &QObject::destroyed, this, &SocketApi::slotSocketDestroyed);
        if (const auto stale = socket->readAll(); !stale.isEmpty())
            qCCritical(lcSocketApi) << "ASSERT: \"!socket->bytesAvailable()\"";

        const auto listener = QSharedPointer<SocketListener>::create(socket);
        _listeners.insert(socket, listener);
        const auto folderMan = FolderMan::instance();
        if (!folderMan)
            continue;
        // The new client learns the roots that can sync now; an alias registered later reaches it
        // through slotRegisterPath().
        for (auto *folder : folderMan->map()) {
            if (!folder->canSync())
                continue;
            const QString root = withoutTrailingSlash(folder->path());
            if (!isSendablePath(root))
                continue;
            const QString message = buildRegisterPathMessage(root);
            qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to"
                                << socket;
            listener->sendMessage(message);
        }
    }
}

void SocketApi::onLostConnection()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    qCInfo(lcSocketApi) << "Lost connection " << socket;
    // The socket is still emitting its signal, so it must not be deleted here directly. When it
    // goes, slotSocketDestroyed() removes the same key again, which does nothing.
    socket->deleteLater();
    _listeners.remove(socket);
}

void SocketApi::slotSocketDestroyed(QObject *obj)
{
    // Only the address is compared: the object is no longer a socket, so no cast may look at
    // its type. QObject is QIODevice's only base, at the same address.
    _listeners.remove(reinterpret_cast<QIODevice *>(obj));
}

// Handles all complete lines waiting in the buffer in one call. A line still without its end stays
// there until a later readyRead completes it.
void SocketApi::slotReadSocket()
{
    // A command may let the event loop run, in which the socket can be deleted; the guarded
    // pointer then turns null and the loop below stops.
    QPointer<QIODevice> socket = qobject_cast<QIODevice *>(sender());
    if (!socket)
        return;
    // Takes the place of a listener whose entry has already left the map, so that dispatchLine()
    // gets an object and not a null pointer.
    static const auto deadListener = QSharedPointer<SocketListener>::create(nullptr);
    const auto found = _listeners.constFind(socket.data());
    // Holding a shared pointer of its own keeps the listener alive if a command causes its removal
    // from the map.
    const auto listener = found != _listeners.constEnd() ? found.value() : deadListener;

    // A dropped client's socket is closed, which ends the loop.
    while (socket && socket->isOpen() && socket->canReadLine())
        dispatchLine(SocketApiProtocol::withoutLineEnd(socket->readLine()), listener);
}

int SocketApi::commandIndex(const QByteArray &command)
{
    const auto cached = _commandIndexes.constFind(command);
    if (cached != _commandIndexes.constEnd())
        return cached.value();
    // The lookup compares normalized signatures, without spaces, const or reference signs. VERSION
    // becomes "command_VERSION(QString,SocketListener*)", so a command method declared with other
    // parameter types is not found.
    const QByteArray signature = "command_" + command + "(QString,SocketListener*)";
    const int index = metaObject()->indexOfMethod(signature.constData());
    // Only names the protocol can reach are cached: a client's junk commands stay out.
    if (index >= 0)
        _commandIndexes.insert(command, index);
    return index;
}

void SocketApi::dispatchLine(const QByteArray &line, const QSharedPointer<SocketListener> &listener)
{
    const auto request = SocketApiProtocol::parseRequest(line);
    qCDebug(lcSocketApi) << "Received SocketAPI message <--" << line << "from" << listener->socket.data();

    if (request.isAsync()) {
        dispatchAsync(request.command, request.argument, listener);
        return;
    }
    const int index = commandIndex(request.command);
    // An unknown command costs the client an error reply, not the connection.
    if (index < 0) {
        listener->sendError(
            QStringLiteral("Function %1 not found")
                .arg(QString::fromUtf8("command_" + request.command + "(QString,SocketListener*)")));
        return;
    }
    if (thread() != QThread::currentThread())
        qCCritical(lcSocketApi) << "ASSERT: \"thread() == QThread::currentThread()\"";

    const QString argument = request.argument;
    // Argument and listener are captured by value because the queued form runs after this method
    // has returned.
    auto invoke = [this, index, argument, listener] {
        auto *rawListener = listener.data();
        // The first entry is the place for a return value, null since the commands return void.
        // The others point to the arguments in order, so the listener, itself a pointer, is passed
        // by the address of a local variable.
        void *args[] = {nullptr, const_cast<QString *>(&argument), &rawListener};
        // A call by index checks no types: the array must match the signature that commandIndex()
        // looked up.
        QMetaObject::metacall(this, QMetaObject::InvokeMetaMethod, index, args);
    };
    // A queued command keeps its listener alive until it has run.
    if (queuedCommands.contains(request.command))
        QMetaObject::invokeMethod(this, invoke, Qt::QueuedConnection);
    else
        invoke();
}

void SocketApi::dispatchAsync(
    const QByteArray &command, const QString &argument, const QSharedPointer<SocketListener> &listener)
{
    const QByteArray signature = "command_" + command + "(QSharedPointer<SocketApiJob>)";
    const int index = metaObject()->indexOfMethod(signature.constData());
    if (index < 0)
        listener->sendError(QStringLiteral("Function %1 not found").arg(QString::fromUtf8(signature)));

    const auto parsed = SocketApiProtocol::parseAsyncArgument(argument);
    if (!parsed) {
        // The next buffered line is still answered: a client waiting for replies never hangs.
        listener->sendError(QStringLiteral("argument count is wrong"));
        return;
    }
    // With deleteLater() as the deleter, the last reference may be dropped even while the job is
    // emitting a signal or running one of its own methods.
    const auto job = QSharedPointer<SocketApiJob>(
        new SocketApiJob(parsed->jobId, listener, parsed->arguments), &QObject::deleteLater);
    if (index >= 0) {
        // The event carries a copy of the shared pointer, which keeps the job alive until the
        // command starts, after the read handler has returned.
        metaObject()->method(index).invoke(
            this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJob>, job));
        return;
    }
    qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << command
                           << "with argument:" << argument;
    job->reject(QStringLiteral("command not found"));
}

void SocketApi::broadcastMessage(const QString &msg)
{
    // A copy: a client dropped on the way leaves the map.
    const auto listeners = _listeners;
    // The copy is cheap, since the map's data is shared until one side changes, and its shared
    // pointers keep a removed listener alive to the end of the loop.
    for (const auto &listener : listeners)
        listener->sendMessage(msg);
}

QString SocketApi::buildMessage(const QString &verb, const QString &path, const QString &status)
{
    // The status goes before the path: "STATUS", "/home/a" and "NOP" give "STATUS:NOP:/home/a",
    // while "UPDATE_VIEW" without a status gives "UPDATE_VIEW:/home/a".
    QString message = verb;
    if (!status.isEmpty())
        message += QLatin1Char(':') + status;
    if (!path.isEmpty())
        message += QLatin1Char(':') + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    return message;
}

QString SocketApi::buildRegisterPathMessage(const QString &path)
{
    return QStringLiteral("REGISTER_PATH:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

bool SocketApi::isSendablePath(const QString &path)
{
    if (SocketApiProtocol::isSingleLine(path))
        return true;
    // A name with a line break would arrive as two lines, the second one a message of its own.
    if (!_refusedPaths.contains(path)) {
        // A full set is emptied, not trimmed: the 1001st distinct path clears it and becomes its
        // only entry, and earlier paths may then be logged once more.
        if (_refusedPaths.size() >= maxRefusedPaths)
            _refusedPaths.clear();
        _refusedPaths.insert(path);
        qCWarning(lcSocketApi) << "Not telling the file manager about a path with a line break:" << path;
    }
    return false;
}

void SocketApi::command_VERSION(const QString &, SocketListener *listener)
{
    listener->sendMessage(
        QStringLiteral("VERSION:%1:%2").arg(Theme::instance()->version(), QStringLiteral("1.1")));
}

// File data and status.

SocketApi::FileData SocketApi::FileData::get(const QString &localFile)
{
    FileData data;
    data.localPath = withoutTrailingSlash(QDir::cleanPath(localFile));
    auto *folderMan = FolderMan::instance();
    // For a path outside the sync folders, folder stays null and both relative paths stay empty;
    // users of the result have to test folder first.
    data.folder = folderMan ? folderMan->folderForPath(data.localPath) : nullptr;
    if (!data.folder)
        return data;
    // The extra 1 skips the separator. With the root "/home/a/Sync", 12 characters long,
    // "/home/a/Sync/docs/x.txt" is cut from position 13 and gives "docs/x.txt"; the root itself
    // gives an empty string.
    data.folderRelativePath = data.localPath.mid(data.folder->cleanPath().length() + 1);
    data.serverRelativePath = data.folder->lockNameOf(data.folderRelativePath);
    return data;
}

SyncFileStatus SocketApi::FileData::syncFileStatus() const
{
    if (!folder)
        return SyncFileStatus::StatusNone;
    return folder->syncEngine().syncFileStatusTracker().fileStatus(folderRelativePath);
}

SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (!folder)
        return record;
    // After a failed read the caller gets a fresh record, not the one handed to the query, which
    // might be partly filled.
    if (!folder->journalDb().getFileRecord(folderRelativePath.toUtf8(), &record)) {
        qCWarning(lcSocketApi) << "Failed to get journal record for path" << localPath;
        return SyncJournalFileRecord();
    }
    return record;
}

SocketApi::FileData SocketApi::FileData::parentFolder() const
{
    // Looks the folder up anew, so the parent of a sync root is judged by its own place and may
    // well have no folder.
    return get(QFileInfo(localPath).dir().path());
}

bool SocketApi::FileData::isFolderEmpty() const
{
    // A file or a missing path is not an empty folder, so the answer is false for both.
    if (!FileSystem::isDir(localPath))
        return false;
    return QDir(localPath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot);
}

QString SocketApi::FileData::folderRelativePathNoVfsSuffix() const
{
    QString result = folderRelativePath;
    const QString suffix = folder ? folder->vfs().fileSuffix() : QString();
    // With a suffix ".x", "docs/a.txt.x" becomes "docs/a.txt". Without a folder or a suffix the
    // path comes back unchanged.
    if (!suffix.isEmpty() && result.endsWith(suffix))
        result.chop(suffix.length());
    return result;
}

QString SocketApi::FileData::linkBelowRoot(const QString &requestedPath) const
{
    // Empty also means "no link" to the caller, so a missing folder has to be ruled out before
    // this is asked, as isChangeableItem() does.
    if (!folder)
        return {};
    // The requested spelling as the kernel would resolve it: the cleaned path the command acts
    // on is one of its steps.
    return FileSystem::firstLinkBelow(folder->cleanPath(), QDir::fromNativeSeparators(requestedPath));
}

// Needs the path as the client spelt it next to the cleaned data: "/s/link/../a" is cleaned to
// "/s/a", where the link no longer shows. The tests run from cheap to costly, and the last one
// reads the file system.
bool SocketApi::isChangeableItem(const FileData &fileData, const QString &requestedPath, const char *command)
{
    // An empty relative path is the sync root itself, which no command may change as an item.
    if (!fileData.folder || fileData.folderRelativePath.isEmpty()) {
        qCWarning(lcSocketApi) << "Ignoring" << command
                               << "request for a path that is no item below a sync root:" << requestedPath;
        return false;
    }
    // No file has a longer name: the walk below need not look.
    if (const qsizetype length = QFile::encodeName(requestedPath).size(); length >= PATH_MAX) {
        // Measured in encoded bytes, not characters. PATH_MAX includes the closing null byte, so a
        // length equal to it is already too long.
        qCWarning(lcSocketApi) << "Ignoring" << command << "request for a path of" << length
                               << "bytes, longer than the system can name";
        return false;
    }
    if (const QString link = fileData.linkBelowRoot(requestedPath); !link.isEmpty()) {
        qCWarning(lcSocketApi) << "Ignoring" << command << "request for a path through the symbolic link"
                               << link << ":" << requestedPath;
        return false;
    }
    return true;
}

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    command_RETRIEVE_FILE_STATUS(argument, listener);
}

void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    const auto fileData = FileData::get(argument);
    QByteArray statusWord = QByteArrayLiteral("NOP");
    if (fileData.folder) {
        // Asking for a status is also the subscription: a request for "/s/docs/a.txt" watches
        // "/s/docs", so later pushes for its neighbour "/s/docs/b.txt" reach this client too.
        listener->registerWatchedDirectory(directoryHash(directoryOf(fileData.localPath)));
        statusWord = fileData.syncFileStatus().toSocketAPIString();
    }
    // The path goes back as the client spelt it, not cleaned, so that the client can match the
    // reply to its request.
    listener->sendMessage(QStringLiteral("STATUS:") + QString::fromLatin1(statusWord) + QLatin1Char(':')
        + QDir::toNativeSeparators(argument));
}

// Pushes and registration.

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    if (_listeners.isEmpty() || !isSendablePath(systemPath))
        return;
    const QString message = buildMessage(
        QStringLiteral("STATUS"), systemPath, QString::fromLatin1(fileStatus.toSocketAPIString()));
    // Expects a path without a trailing slash: "/s/docs" belongs to the directory "/s", but
    // "/s/docs/" would be hashed as "/s/docs" and miss the watchers of "/s".
    const uint hash = directoryHash(directoryOf(systemPath));
    // A copy: a client dropped on the way leaves the map.
    const auto listeners = _listeners;
    for (const auto &listener : listeners)
        listener->sendMessageIfDirectoryWatched(message, hash);
}

void SocketApi::slotUpdateFolderView(Folder *f)
{
    if (_listeners.isEmpty() || !f)
        return;
    const auto status = f->syncResult().status();
    // Only the states listed here refresh the view; any other is just logged.
    switch (status) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Paused:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError: {
        const QString root = withoutTrailingSlash(f->path());
        if (!isSendablePath(root))
            return;
        // The empty relative path asks for the status of the root itself. This push reaches only
        // clients watching the directory that contains the root, while UPDATE_VIEW goes to all
        // clients.
        broadcastStatusPushMessage(root, f->syncEngine().syncFileStatusTracker().fileStatus(QString()));
        broadcastMessage(buildMessage(QStringLiteral("UPDATE_VIEW"), root));
        break;
    }
    default:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << f->alias() << "because status() is"
                             << status;
    }
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    // A repeated call for the same alias sends nothing, so clients are not told twice about one
    // root.
    if (_registeredAliases.contains(alias))
        return;
    auto *folderMan = FolderMan::instance();
    if (auto *folder = folderMan ? folderMan->folder(alias) : nullptr) {
        const QString root = withoutTrailingSlash(folder->path());
        if (isSendablePath(root)) {
            const QString message = buildRegisterPathMessage(root);
            const auto listeners = _listeners;
            for (const auto &listener : listeners) {
                qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to"
                                    << listener->socket.data();
                listener->sendMessage(message);
            }
        }
    }
    // The alias is remembered even if no message went out; slotUnregisterPath() has to remove it
    // before it can be announced again.
    _registeredAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    if (!_registeredAliases.contains(alias))
        return;
    auto *folderMan = FolderMan::instance();
    // The root's path comes from the folder registry, so clients hear of the removal only if the
    // folder can still be found there under its alias. The alias is forgotten in either case.
    if (auto *folder = folderMan ? folderMan->folder(alias) : nullptr) {
        const QString root = withoutTrailingSlash(folder->path());
        if (isSendablePath(root))
            broadcastMessage(buildMessage(QStringLiteral("UNREGISTER_PATH"), root));
    }
    _registeredAliases.remove(alias);
}

} // namespace HVC
