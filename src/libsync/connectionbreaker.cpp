// Frees a network thread that a reply's head holds: finds the thread by its reads, shuts down
// the connections it cannot leave, and replaces the access managers of the accounts concerned.
#include "connectionbreaker.h"

#include "account.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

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
    // Time the network thread has to act on the abort before it is looked at.
    constexpr int graceMsec = 300;
    // Reads are counted over this long.
    constexpr int sampleMsec = 400;
    // Looks taken after an abort before giving up, unless a caught reader keeps them going.
    constexpr int rounds = 3;
    // Rounds in a row that find a thread still caught before this gives up on it.
    constexpr int maxCaughtRounds = 10;
    // A thread caught in the head reader makes a system call per byte: hundreds of thousands a
    // second. An honest head of a few KiB read that way ends long before this.
    constexpr qint64 caughtReads = 20000;
    constexpr qint64 caughtBytesPerRead = 2;
    // What one break reads from the socket at most, so that a flood cannot keep it here.
    constexpr qint64 maxDrainBytes = qint64(64) * 1024 * 1024;
    constexpr int maxDrainMsec = 200;

    // The network library names the thread of each access manager so (cut to 15 bytes).
    const QByteArray networkThreadName = QByteArrayLiteral("QNetworkAccessM");

    qint64 ioField(const QByteArray &io, const QByteArray &name)
    {
        for (const QByteArray &line : io.split('\n')) {
            if (line.startsWith(name))
                return line.mid(name.size()).trimmed().toLongLong();
        }
        return -1;
    }

    int peerPort(int fd)
    {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return -1;
        if (address.ss_family == AF_INET)
            return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
        if (address.ss_family == AF_INET6)
            return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
        return -1;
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
}

ConnectionBreaker *ConnectionBreaker::instance()
{
    static auto *breaker = new ConnectionBreaker;
    return breaker;
}

ConnectionBreaker::ConnectionBreaker(QObject *parent)
    : QObject(parent)
{
    _step.setSingleShot(true);
}

void ConnectionBreaker::watchAbortedReply(const QUrl &url, const AccountPtr &account)
{
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    _ports.insert(url.port(scheme == QLatin1String("https") ? 443 : 80));
    if (account && !_accounts.contains(account.data()))
        _accounts.append(account.data());
    _roundsLeft = rounds;
    if (!_step.isActive()) {
        _step.disconnect(this);
        connect(&_step, &QTimer::timeout, this, &ConnectionBreaker::takeFirstSample);
        _step.start(graceMsec);
    }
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
        quint64 inode = 0;
        if (!ok || !isStreamSocket(fd, &inode))
            continue;
        // Every port: one watched only since the first look of a round counts in its second.
        const int port = peerPort(fd);
        if (port <= 0)
            continue;
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0)
            continue;
        tcp_info info{};
        socklen_t length = sizeof(info);
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
            continue;
        samples.insert(fd, {inode, port, queued, quint64(info.tcpi_bytes_received)});
    }
    return samples;
}

void ConnectionBreaker::takeFirstSample()
{
    _firstThreads = sampleThreads();
    _firstSockets = sampleSockets();
    _step.disconnect(this);
    connect(&_step, &QTimer::timeout, this, &ConnectionBreaker::takeSecondSample);
    _step.start(sampleMsec);
}

void ConnectionBreaker::takeSecondSample()
{
    const auto threads = sampleThreads();
    bool caught = false;
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        const auto first = _firstThreads.constFind(it.key());
        if (first == _firstThreads.cend())
            continue;
        const qint64 reads = it->reads - first->reads;
        const qint64 bytes = it->bytes - first->bytes;
        if (reads >= caughtReads && bytes <= reads * caughtBytesPerRead) {
            qCWarning(lcConnectionBreaker)
                << "Network thread" << it.key() << "made" << reads << "reads of" << bytes << "bytes in"
                << sampleMsec << "ms: a reply line that never ends holds it";
            caught = true;
        }
    }
    if (!caught) {
        // Whatever was caught is free: its manager may go.
        _retired.clear();
        _caughtRounds = 0;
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

    // Data that waits in both looks, on a connection to a port whose reply was aborted, that the
    // server went on sending meanwhile: the caught thread reads it a byte at a time while the
    // server refills it. The thread's other connections wait for it and go on once it is free.
    const auto sockets = sampleSockets();
    for (auto it = sockets.cbegin(); it != sockets.cend(); ++it) {
        const auto first = _firstSockets.constFind(it.key());
        if (!_ports.contains(it->port) || first == _firstSockets.cend() || first->inode != it->inode
            || first->queued <= 0 || it->queued <= 0)
            continue;
        if (it->received == first->received && it->queued == first->queued)
            continue;
        if (breakSocket(it.key(), *it))
            ++_broken;
    }
    // Requests sent from now on go out on a new thread, whatever the old one still does.
    for (const QPointer<Account> &account : std::as_const(_accounts)) {
        if (account) {
            qCWarning(lcConnectionBreaker) << "Replacing the access manager of" << account->displayName();
            _retired.append(account->sharedNetworkAccessManager());
            account->resetNetworkAccessManager();
        }
    }
    _accounts.clear();
    _roundsLeft = rounds;
    endRound();
}

bool ConnectionBreaker::breakSocket(int fd, const SocketSample &sample)
{
    // The descriptor stays the network library's: shut down, never closed, so that a number it
    // reuses meanwhile is not touched. It is checked to be the same socket just before.
    quint64 inode = 0;
    if (!isStreamSocket(fd, &inode) || inode != sample.inode || peerPort(fd) != sample.port)
        return false;
    if (shutdown(fd, SHUT_RDWR) != 0)
        return false;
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
    qCWarning(lcConnectionBreaker) << "Shut down the connection to port" << sample.port << "that a network"
                                   << "thread could not leave; dropped" << drained << "unread bytes";
    return true;
}

void ConnectionBreaker::endRound()
{
    _firstThreads.clear();
    _firstSockets.clear();
    _step.disconnect(this);
    if (--_roundsLeft > 0) {
        connect(&_step, &QTimer::timeout, this, &ConnectionBreaker::takeFirstSample);
        _step.start(graceMsec);
        return;
    }
    _ports.clear();
    _accounts.clear();
}

} // namespace HVC
