// FIFOs, sockets, devices and outside links for tests, and the FIFO guard.
#include "specialentries.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestSupport {

namespace {

    // Makes special file-system entries through POSIX calls and runs a thread that frees blocked
    // FIFO readers. makeEntry encodes the path and picks the call for the kind; canMakeDevices
    // goes through it with a throwaway node, so its answer comes from the same mknod. The guard
    // and its thread share two atomic flags: one asks the thread to stop, the other reports that a
    // reader was found.
    bool makeSocket(const QByteArray &path)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The >= keeps one byte for the terminating zero, already there in the zeroed struct: with
        // Linux's 108 bytes a path of 107 fits and one of 108 is refused.
        if (size_t(path.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // The node stays once the socket is closed: nobody listens, as for a stale socket.
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }

} // namespace

QString kindName(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Fifo:
        return QStringLiteral("FIFO");
    case EntryKind::Socket:
        return QStringLiteral("socket");
    case EntryKind::Device:
        return QStringLiteral("device");
    case EntryKind::LinkOutside:
        return QStringLiteral("link to a file outside");
    }
    return QString();
}

bool makeEntry(EntryKind kind, const QString &path, const QString &linkTarget)
{
    // No call below replaces an existing entry, so a name already taken gives false.
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case EntryKind::Fifo:
        return ::mkfifo(name.constData(), 0600) == 0;
    case EntryKind::Socket:
        return makeSocket(name);
    case EntryKind::Device:
        return ::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    case EntryKind::LinkOutside:
        return ::symlink(QFile::encodeName(linkTarget).constData(), name.constData()) == 0;
    }
    return false;
}

bool canMakeDevices(const QString &folder)
{
    const QString probe = QDir(folder).filePath(QStringLiteral(".device-probe"));
    const bool made = makeEntry(EntryKind::Device, probe);
    // Removed only when made here: a node already at that name makes mknod fail and is left alone.
    if (made)
        ::unlink(QFile::encodeName(probe).constData());
    return made;
}

FifoGuard::FifoGuard(const QStringList &fifos, int graceMs)
{
    // Filled before the thread starts; afterwards the thread only reads it, so the list needs no
    // lock.
    for (const QString &fifo : fifos)
        _fifos.append(QFile::encodeName(fifo));
    _thread = std::thread([this, graceMs] {
        const auto start = std::chrono::steady_clock::now();
        while (!_stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The grace passes in 20 ms steps that look at _stop, so a guard destroyed early does
            // not sit out its 8000 ms.
            if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(graceMs))
                continue;
            for (const QByteArray &fifo : std::as_const(_fifos)) {
                // Succeeds only while a reader holds the FIFO open, and frees a waiting one.
                const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    _waited.store(true);
                    ::close(fd);
                }
            }
        }
    });
}

FifoGuard::~FifoGuard()
{
    // The flag must be set before the join, which would otherwise never return. The join keeps the
    // thread from using members that are gone.
    _stop.store(true);
    if (_thread.joinable())
        _thread.join();
}

} // namespace TestSupport
