// The immutable flag of one entry, through the file system's attribute ioctl.
#include "immutableentry.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace TestSupport {

namespace {

    // Sets or clears one attribute bit by reading, changing and writing back the entry's flags,
    // which keeps the other bits. ImmutableEntry sets it on construction and clears it on
    // destruction only if setting worked.
    bool setImmutableFlag(const QString &path, bool on)
    {
        // Opened read-only because clearing has to open an entry that is immutable by then and
        // refuses writing; O_NONBLOCK keeps a FIFO from blocking the open.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

} // namespace

ImmutableEntry::ImmutableEntry(const QString &path)
    : _path(path)
    , _active(setImmutableFlag(path, true))
{
}

ImmutableEntry::~ImmutableEntry()
{
    if (_active)
        setImmutableFlag(_path, false);
}

} // namespace TestSupport
