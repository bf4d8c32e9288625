// Frees a network thread that a reply's head holds: finds the thread by its reads and the socket
// it reads, tells it from an honest busy one by the progress of the replies to that server, and
// shuts down that one connection beneath it.
#include "connectionbreaker.h"

#include "account.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkReply>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <cerrno>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcConnectionBreaker, "brevora.sync.connectionbreaker", QtInfoMsg)

namespace {
    // Time the network thread has to act on an abort before it is looked at.
    constexpr int graceMsec = 300;
    // Reads are counted over this long.
    constexpr int sampleMsec = 400;
    // While replies run, how often the network threads' reads are counted.
    constexpr int patrolMsec = 1000;
    // Looks taken after an abort, or after a look that found a caught reader.
    constexpr int rounds = 3;
    // Rounds in a row that find a thread still caught before this gives up on it.
    constexpr int maxCaughtRounds = 10;
    // A thread caught in the head reader makes a system call per byte, and nothing else:
    // hundreds of thousands a second. Honest replies whose heads are read that way reach the
    // program as they end; an honest body in the smallest chunks still takes its bytes in reads
    // of more than one, a fifth more bytes than reads at the least.
    constexpr qint64 caughtReads = 20000;
    bool readsOneByteEach(qint64 reads, qint64 bytes)
    {
        return reads >= caughtReads && bytes <= reads + reads / 32;
    }
    // A body in one-byte chunks is read at one to two bytes a read, by an honest reader as by a
    // caught one: that shape counts only on a connection to a server whose reply the program
    // ended, with no reply to it moving, in looks one after another. There no rate is asked
    // for: a reader that goes back to its loop closes the connection of an ended reply, so one
    // that still reads it after the grace never will, however slowly a busy machine lets it read.
    bool readsOneOrTwoBytesEach(qint64 reads, qint64 bytes)
    {
        return reads > 0 && bytes <= 2 * reads;
    }
    // The caught thread reads only its socket, which the server refills as fast as it is read:
    // what the socket received meanwhile is what the thread read, give or take what waits in it.
    constexpr qint64 matchSlackBytes = 256 * 1024;
    // A buffered connection (TLS) that took this much while no reply to its server moved
    // carries a head without end. It is twice the largest whole reply, head and body, that a job
    // takes by default: honest heads are kilobytes, and every body byte reaches a reply as it
    // comes. Queued progress is never missed whatever this is: a cut waits until the network
    // thread read on and the program's thread handled what it had sent before.
    constexpr quint64 quietFloodBytes = quint64(32) * 1024 * 1024;
    // The most one piece of a body that reached its reply unreported may hold, at the least: what
    // the network thread takes from a socket at once is what its receive buffer held.
    constexpr qint64 minPieceBytes = qint64(16) * 1024 * 1024;
    // Looks a quiet connection keeps of what it had taken, for the bodies' reports to be set
    // against.
    constexpr qsizetype maxLooksKept = 64;
    // What a connection took besides a body: its head and the encryption's framing.
    qint64 framingOf(qint64 taken)
    {
        return taken / 8 + 1024 * 1024;
    }
    // How long after a look the connection is looked at again for its reader going on.
    constexpr int confirmMsec = 100;
    // What one break reads from the socket at most.
    constexpr qint64 maxDrainBytes = qint64(64) * 1024 * 1024;
    constexpr int maxDrainMsec = 200;

    // The network library names the thread of each access manager so (cut to 15 bytes).
    const QByteArray networkThreadName = QByteArrayLiteral("QNetworkAccessM");

    QMutex serversMutex;

    qint64 ioField(const QByteArray &io, const QByteArray &name)
    {
        for (const QByteArray &line : io.split('\n')) {
            if (line.startsWith(name))
                return line.mid(name.size()).trimmed().toLongLong();
        }
        return -1;
    }

    bool peerOf(int fd, QHostAddress *address, int *port)
    {
        sockaddr_storage storage{};
        socklen_t length = sizeof(storage);
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
            return false;
        if (storage.ss_family != AF_INET && storage.ss_family != AF_INET6)
            return false;
        address->setAddress(reinterpret_cast<const sockaddr *>(&storage));
        *port = storage.ss_family == AF_INET
            ? ntohs(reinterpret_cast<const sockaddr_in *>(&storage)->sin_port)
            : ntohs(reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_port);
        return true;
    }

    bool isStreamSocket(int fd, quint64 *inode)
    {
        struct stat status
        {
        };
        if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
            return false;
        int type = 0;
        socklen_t length = sizeof(type);
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
            return false;
        *inode = quint64(status.st_ino);
        return true;
    }

    template <typename Socket>
    bool goesTo(const Socket &socket, int port, const QList<QHostAddress> &addresses)
    {
        return port == socket.port
            && std::any_of(addresses.cbegin(), addresses.cend(), [&socket](const QHostAddress &address) {
                   return address.isEqual(socket.address, QHostAddress::TolerantConversion);
               });
    }

    // What the program read from the socket: what came, less what still waits in it.
    template <typename Socket>
    quint64 takenFrom(const Socket &socket)
    {
        return socket.received - quint64(qMax(0, socket.queued));
    }

    QString serverKey(const QString &host, int port)
    {
        return host.toLower() + QLatin1Char(':') + QString::number(port);
    }

    // Counts what reaches a reply from the network thread as it comes, one queued call a
    // piece, where the reply's own reports of those pieces are folded into one.
    class PieceCounter : public QObject
    {
    public:
        PieceCounter(std::function<void()> counted, QObject *parent)
            : QObject(parent)
            , _counted(std::move(counted))
        {
        }

    protected:
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MetaCall)
                _counted();
            return false;
        }

    private:
        std::function<void()> _counted;
    };
}

ConnectionBreaker *ConnectionBreaker::instance()
{
    static auto *breaker = new ConnectionBreaker;
    return breaker;
}

ConnectionBreaker::ConnectionBreaker(QObject *parent)
    : QObject(parent)
{
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
    _step.setSingleShot(true);
    _patrol.setInterval(patrolMsec);
    connect(&_patrol, &QTimer::timeout, this, &ConnectionBreaker::patrol);
    for (QTimer *timer : {&_step, &_patrol})
        timer->moveToThread(thread());
}

ConnectionBreaker::ServerPtr ConnectionBreaker::serverFor(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    const QString host = url.host();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    const QString key = serverKey(host, port);
    auto server = std::make_shared<ServerState>();
    {
        QMutexLocker lock(&serversMutex);
        if (const auto found = _servers.constFind(key); found != _servers.cend())
            return *found;
        server->host = host;
        server->port = port;
        const QHostAddress literal(host);
        if (!literal.isNull())
            server->addresses = {literal};
        _servers.insert(key, server);
    }
    if (server->addresses.isEmpty()) {
        // Only to know the server's addresses among the sockets; behind a proxy it is a lookup of its own.
        std::weak_ptr<ServerState> weak = server;
        QHostInfo::lookupHost(host, this, [weak](const QHostInfo &info) {
            QMutexLocker lock(&serversMutex);
            if (const auto server = weak.lock())
                server->addresses = info.addresses();
        });
    }
    return server;
}

void ConnectionBreaker::watchReply(QNetworkReply *reply)
{
    if (!reply)
        return;
    const ServerPtr server = serverFor(reply->request().url());
    if (!server)
        return;
    bool firstRunning = false;
    {
        QMutexLocker lock(&serversMutex);
        ++server->running;
        firstRunning = _running++ == 0;
    }
    if (firstRunning) {
        QMetaObject::invokeMethod(this, [this] {
            if (!_patrol.isActive())
                _patrol.start();
        });
    }

    auto body = std::make_shared<BodyState>();
    // A reply of another thread gets its pieces there: its body may have brought anything.
    body->counted = reply->thread() == thread() && QThread::currentThread() == thread();
    if (body->counted) {
        reply->installEventFilter(new PieceCounter(
            [body] {
                QMutexLocker lock(&serversMutex);
                ++body->unreported;
            },
            reply));
    }
    auto headed = std::make_shared<std::atomic<bool>>(false);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [server, headed, body] {
        QMutexLocker lock(&serversMutex);
        ++server->progress;
        ++server->discreteProgress;
        if (!headed->exchange(true)) {
            body->reported = 0;
            body->reportedAtMsec = -1;
            body->unreported = 0;
            server->bodies.append(body);
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [server, body](qint64 received) {
        const qint64 now = nowMsec();
        QMutexLocker lock(&serversMutex);
        ++server->progress;
        body->reported = received;
        body->reportedAtMsec = now;
        body->unreported = 0;
    });
    connect(reply, &QNetworkReply::uploadProgress, reply, [server] {
        QMutexLocker lock(&serversMutex);
        ++server->progress;
        ++server->discreteProgress;
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const auto end = [this, server, ended, headed, body] {
        if (ended->exchange(true))
            return;
        QMutexLocker lock(&serversMutex);
        ++server->progress;
        ++server->discreteProgress;
        --server->running;
        --_running;
        if (headed->load())
            server->bodies.removeOne(body);
    };
    connect(reply, &QNetworkReply::finished, reply, [this, reply, end] {
        end();
        // Every request's abort, whoever made it, may have left a reader caught.
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            const bool headed = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
            QMetaObject::invokeMethod(this, [this, url = reply->request().url(), headed] {
                if (headed)
                    noteAbortedConnection(url);
                watchAbortedReply(url, {});
            });
        }
    });
    connect(reply, &QObject::destroyed, end);
}

void ConnectionBreaker::watchAbortedReply(const QUrl &url, const AccountPtr &account)
{
    if (!serverFor(url))
        return;
    if (account && !_accounts.contains(account.data()))
        _accounts.append(account.data());
    startRound(graceMsec);
}

void ConnectionBreaker::startRound(int afterMsec)
{
    _roundsLeft = qMax(_roundsLeft, rounds);
    if (_inRound)
        return;
    _inRound = true;
    _step.disconnect(this);
    connect(&_step, &QTimer::timeout, this, &ConnectionBreaker::takeFirstSample);
    _step.start(afterMsec);
}

void ConnectionBreaker::patrol()
{
    int running = 0;
    {
        QMutexLocker lock(&serversMutex);
        running = _running;
    }
    auto threads = sampleThreads();
    if (running <= 0) {
        _patrol.stop();
        _patrolThreads.clear();
        _quiet.clear();
        return;
    }
    // What the network threads read since the last look, each counted from its first look.
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        const auto last = _patrolThreads.constFind(it.key());
        if (last != _patrolThreads.cend())
            _networkBytes += qMax<qint64>(0, it->bytes - last->bytes);
    }
    lookForQuietFloods(sampleSockets(), _networkBytes);
    if (!_inRound) {
        for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
            const auto last = _patrolThreads.constFind(it.key());
            if (last == _patrolThreads.cend())
                continue;
            // Scaled to the sample's length.
            const qint64 reads = (it->reads - last->reads) * sampleMsec / patrolMsec;
            const qint64 bytes = (it->bytes - last->bytes) * sampleMsec / patrolMsec;
            if (readsOneByteEach(reads, bytes)) {
                startRound(0);
                break;
            }
        }
    }
    _patrolThreads = std::move(threads);
}

QHash<int, ConnectionBreaker::ThreadSample> ConnectionBreaker::sampleThreads() const
{
    QHash<int, ThreadSample> samples;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith(networkThreadName))
            continue;
        QFile io(tasks.filePath(tid + QStringLiteral("/io")));
        if (!io.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = io.readAll();
        samples.insert(tid.toInt(), {ioField(text, "syscr:"), ioField(text, "rchar:")});
    }
    return samples;
}

QHash<int, ConnectionBreaker::SocketSample> ConnectionBreaker::sampleSockets() const
{
    QHash<int, SocketSample> samples;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        SocketSample sample;
        if (!ok || !isStreamSocket(fd, &sample.inode) || !peerOf(fd, &sample.address, &sample.port))
            continue;
        if (ioctl(fd, FIONREAD, &sample.queued) != 0)
            continue;
        tcp_info info{};
        socklen_t length = sizeof(info);
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
            continue;
        sample.received = quint64(info.tcpi_bytes_received);
        length = sizeof(sample.receiveBuffer);
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sample.receiveBuffer, &length) != 0)
            sample.receiveBuffer = 0;
        samples.insert(fd, sample);
    }
    return samples;
}

bool ConnectionBreaker::progressOf(
    const SocketSample &socket, quint64 *progress, QList<BodyMark> *bodies) const
{
    QMutexLocker lock(&serversMutex);
    bool known = false;
    quint64 sum = 0;
    for (const ServerPtr &server : _servers) {
        if (!goesTo(socket, server->port, server->addresses))
            continue;
        known = true;
        sum += server->discreteProgress;
        if (!bodies)
            continue;
        for (const BodyPtr &body : std::as_const(server->bodies))
            bodies->append({body, body->counted, body->reported, body->reportedAtMsec, body->unreported});
    }
    *progress = sum;
    return known;
}

qint64 ConnectionBreaker::nowMsec()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

bool ConnectionBreaker::aBodyMayHaveTaken(
    const QList<BodyMark> &now, const QuietConnection &window, const SocketSample &socket, quint64 taken)
{
    const qint64 piece = qMax(minPieceBytes, 4 * qint64(socket.receiveBuffer));
    for (const BodyMark &mark : now) {
        const auto body = mark.body.lock();
        if (!body)
            continue;
        if (!mark.counted)
            return true;
        qint64 before = 0;
        for (const BodyMark &start : window.bodies) {
            if (start.body.lock() == body)
                before = start.reported;
        }
        if (mark.reportedAtMsec > window.startMsec) {
            // A report comes once every piece that had reached the reply is handled: the body
            // it counts holds what its connection had taken at every look before it.
            quint64 upTo = window.consumed;
            for (const auto &look : window.looks) {
                if (look.first <= mark.reportedAtMsec)
                    upTo = look.second;
            }
            const qint64 intake = qint64(upTo - window.consumed);
            if (mark.reported - before + framingOf(intake) >= intake)
                return true;
            continue;
        }
        // No report since the window began: the network library folds the reports of pieces
        // that wait while the program's thread is behind, and each piece that reached the reply
        // since may hold what one read of a socket holds.
        if (mark.unreported * piece + framingOf(qint64(taken)) >= qint64(taken))
            return true;
    }
    return false;
}

void ConnectionBreaker::lookForQuietFloods(const QHash<int, SocketSample> &sockets, qint64 networkBytes)
{
    QHash<quint64, QuietConnection> quiet;
    QHash<int, SocketSample> candidates;
    for (auto it = sockets.cbegin(); it != sockets.cend(); ++it) {
        quint64 progress = 0;
        QList<BodyMark> bodies;
        if (!progressOf(*it, &progress, &bodies))
            continue;
        const quint64 consumed = takenFrom(*it);
        const qint64 now = nowMsec();
        const auto last = _quiet.constFind(it->inode);
        if (last == _quiet.cend() || last->progress != progress || consumed < last->consumed) {
            quiet.insert(it->inode, {progress, consumed, networkBytes, now, bodies, {}});
            continue;
        }
        QuietConnection window = *last;
        window.looks.append({now, consumed});
        if (window.looks.size() > maxLooksKept)
            window.looks.removeFirst();
        quiet.insert(it->inode, window);
        // Taken by a network thread, not by a socket of the program's own thread.
        const quint64 taken = consumed - window.consumed;
        if (taken >= quietFloodBytes && networkBytes - window.networkBytes + matchSlackBytes >= qint64(taken)
            && !aBodyMayHaveTaken(bodies, window, *it, taken))
            candidates.insert(it.key(), *it);
    }
    _quiet = std::move(quiet);
    if (candidates.isEmpty() || _confirming)
        return;
    _confirming = true;
    QTimer::singleShot(confirmMsec, this, [this, candidates] { confirmQuietFloods(candidates); });
}

void ConnectionBreaker::confirmQuietFloods(QHash<int, SocketSample> candidates)
{
    const auto sockets = sampleSockets();
    for (auto it = candidates.begin(); it != candidates.end();) {
        const auto now = sockets.constFind(it.key());
        // A reader busy with what it read at the look has not read on: wait for the next look.
        if (now == sockets.cend() || now->inode != it->inode || takenFrom(*now) <= takenFrom(*it))
            it = candidates.erase(it);
        else
            ++it;
    }
    if (candidates.isEmpty()) {
        _confirming = false;
        return;
    }
    // The network thread went on reading: what it read before has been handed to the program's
    // thread, ahead of this.
    QMetaObject::invokeMethod(
        this,
        [this, candidates] {
            _confirming = false;
            for (auto it = candidates.cbegin(); it != candidates.cend(); ++it) {
                const auto quiet = _quiet.constFind(it->inode);
                quint64 progress = 0;
                QList<BodyMark> bodies;
                if (quiet == _quiet.cend() || !progressOf(*it, &progress, &bodies)
                    || progress != quiet->progress)
                    continue;
                const quint64 taken = takenFrom(*it) - quiet->consumed;
                if (aBodyMayHaveTaken(bodies, *quiet, *it, taken))
                    continue;
                qCWarning(lcConnectionBreaker)
                    << "The connection to" << it->address.toString() << "port" << it->port << "took" << taken
                    << "bytes, more than any body of that server brought, while no other reply of it moved:"
                    << "a reply head that never ends";
                if (breakSocket(it.key(), *it)) {
                    ++_broken;
                    _quiet.remove(it->inode);
                }
            }
        },
        Qt::QueuedConnection);
}

void ConnectionBreaker::takeFirstSample()
{
    _firstThreads = sampleThreads();
    _firstSockets = sampleSockets();
    _firstProgress.clear();
    {
        QMutexLocker lock(&serversMutex);
        for (auto it = _servers.cbegin(); it != _servers.cend(); ++it)
            _firstProgress.insert(it.key(), (*it)->progress);
    }
    _step.disconnect(this);
    connect(&_step, &QTimer::timeout, this, &ConnectionBreaker::takeSecondSample);
    _step.start(sampleMsec);
}

void ConnectionBreaker::noteAbortedConnection(const QUrl &url)
{
    // A reply that had its head owns a live connection until it ends. When it is the only one of
    // the process to that server, it is the aborted reply's; with more, which one is unknown.
    const ServerPtr server = serverFor(url);
    if (!server)
        return;
    QList<QHostAddress> addresses;
    {
        QMutexLocker lock(&serversMutex);
        addresses = server->addresses;
    }
    quint64 inode = 0;
    int found = 0;
    const auto sockets = sampleSockets();
    for (const SocketSample &socket : sockets) {
        if (!goesTo(socket, server->port, addresses))
            continue;
        inode = socket.inode;
        ++found;
    }
    if (found == 1)
        _abortedConnections.insert(inode);
}

bool ConnectionBreaker::progressSinceFirstSample(const SocketSample &socket) const
{
    // Every server the socket may belong to: any reply to it that moved tells an honest reader.
    QMutexLocker lock(&serversMutex);
    bool known = false;
    for (auto it = _servers.cbegin(); it != _servers.cend(); ++it) {
        const ServerState &server = **it;
        if (!goesTo(socket, server.port, server.addresses))
            continue;
        known = true;
        if (server.progress != _firstProgress.value(it.key(), 0))
            return true;
    }
    // A socket to no server of a watched reply is none of this program's requests to judge.
    return !known;
}

void ConnectionBreaker::takeSecondSample()
{
    const auto threads = sampleThreads();
    const auto sockets = sampleSockets();
    bool caught = false;
    bool freed = true;
    QSet<quint64> suspects;
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        const auto first = _firstThreads.constFind(it.key());
        if (first == _firstThreads.cend())
            continue;
        const qint64 reads = it->reads - first->reads;
        const qint64 bytes = it->bytes - first->bytes;
        const bool oneByteEach = readsOneByteEach(reads, bytes);
        if (!oneByteEach && !readsOneOrTwoBytesEach(reads, bytes))
            continue;
        // The socket it reads: one whose data waits in both looks and of which the program took
        // about what the thread read, to a server no reply of which moved meanwhile. What was
        // taken, not what came: a peer on a busy machine may send nothing for a whole look while
        // the reader goes on with what waits.
        int fd = -1;
        qint64 bestDistance = std::numeric_limits<qint64>::max();
        for (auto socket = sockets.cbegin(); socket != sockets.cend(); ++socket) {
            const auto firstSocket = _firstSockets.constFind(socket.key());
            if (firstSocket == _firstSockets.cend() || firstSocket->inode != socket->inode
                || firstSocket->queued <= 0 || socket->queued <= 0
                || takenFrom(*socket) <= takenFrom(*firstSocket))
                continue;
            const qint64 distance = qAbs(qint64(takenFrom(*socket) - takenFrom(*firstSocket)) - bytes);
            if (distance > qMax(matchSlackBytes, bytes / 2) || distance >= bestDistance
                || progressSinceFirstSample(*socket)
                || (!oneByteEach && !_abortedConnections.contains(socket->inode)))
                continue;
            fd = socket.key();
            bestDistance = distance;
        }
        const auto socket = sockets.constFind(fd);
        if (socket == sockets.cend())
            continue;
        if (!oneByteEach && !_suspects.contains(socket->inode)) {
            // Seen once: looked at again before anything is cut.
            suspects.insert(socket->inode);
            continue;
        }
        qCWarning(lcConnectionBreaker)
            << "Network thread" << it.key() << "made" << reads << "reads of" << bytes << "bytes in"
            << sampleMsec << "ms from" << socket->address.toString() << "port" << socket->port
            << "while no reply of that server moved:"
            << "a reply line that never ends holds it";
        caught = true;
        if (breakSocket(fd, *socket))
            ++_broken;
        else
            freed = false;
    }
    // The connection of an ended reply still read: its reader never went back to its loop. It is
    // looked at again, however many looks a busy machine let pass without a read to see.
    bool endedStillRead = false;
    for (auto socket = sockets.cbegin(); socket != sockets.cend() && !caught; ++socket) {
        const auto firstSocket = _firstSockets.constFind(socket.key());
        if (firstSocket != _firstSockets.cend() && firstSocket->inode == socket->inode
            && _abortedConnections.contains(socket->inode) && takenFrom(*socket) > takenFrom(*firstSocket))
            endedStillRead = true;
    }
    _suspects = suspects;
    if (!caught) {
        // Whatever was caught is free: its manager may go.
        _retired.clear();
        _caughtRounds = 0;
        if (!_suspects.isEmpty() || (endedStillRead && ++_endedStillReadRounds <= maxCaughtRounds))
            _roundsLeft = qMax(_roundsLeft, 2);
        endRound();
        return;
    }
    if (++_caughtRounds > maxCaughtRounds) {
        qCWarning(lcConnectionBreaker) << "A network thread stays caught; its access manager is kept, unused";
        _caughtRounds = 0;
        _roundsLeft = 0;
        endRound();
        return;
    }
    if (!freed) {
        // The connection could not be taken away: requests sent from now on go out on a new
        // thread, whatever the old one still does.
        for (const QPointer<Account> &account : std::as_const(_accounts)) {
            if (account) {
                qCWarning(lcConnectionBreaker) << "Replacing the access manager of" << account->displayName();
                _retired.append(account->sharedNetworkAccessManager());
                account->resetNetworkAccessManager();
                ++_replaced;
            }
        }
        _accounts.clear();
    }
    _roundsLeft = rounds;
    endRound();
}

bool ConnectionBreaker::breakSocket(int fd, const SocketSample &sample)
{
    // The descriptor stays the network library's: shut down, never closed, so that a number it
    // reuses meanwhile is not touched; the library closes it once its reader sees the end. It is
    // checked to be the same socket just before.
    quint64 inode = 0;
    QHostAddress address;
    int port = 0;
    if (!isStreamSocket(fd, &inode) || inode != sample.inode || !peerOf(fd, &address, &port)
        || port != sample.port || address != sample.address)
        return false;
    if (shutdown(fd, SHUT_RDWR) != 0)
        return false;
    // What waits is read away, so that the reader sees the end at once; bounded, so that a flood
    // cannot keep this here.
    QElapsedTimer clock;
    clock.start();
    qint64 drained = 0;
    static char buffer[64 * 1024];
    while (drained < maxDrainBytes && clock.elapsed() < maxDrainMsec) {
        const ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got <= 0)
            break;
        drained += got;
    }
    qCWarning(lcConnectionBreaker) << "Shut down the connection to" << sample.address.toString() << "port"
                                   << sample.port << "beneath its reader; dropped" << drained
                                   << "unread bytes";
    return true;
}

void ConnectionBreaker::endRound()
{
    _firstThreads.clear();
    _firstSockets.clear();
    _firstProgress.clear();
    _step.disconnect(this);
    if (--_roundsLeft > 0) {
        connect(&_step, &QTimer::timeout, this, &ConnectionBreaker::takeFirstSample);
        // A suspect is looked at again at once: its reader floods the program with a message a
        // byte.
        _step.start(_suspects.isEmpty() ? graceMsec : 0);
        return;
    }
    _inRound = false;
    _endedStillReadRounds = 0;
    _accounts.clear();
    _abortedConnections.clear();
    _suspects.clear();
}

} // namespace HVC
