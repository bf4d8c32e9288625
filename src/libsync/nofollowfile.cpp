// The no-follow file: its own open(2) with O_NOFOLLOW, handed to QFile as a descriptor.
#include "nofollowfile.h"

#include "filesystembase.h"

#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace HVC {

// Opens plain files through a descriptor of its own and lets QFile do the reading and writing.
// open() and both forms of openBelow() translate the mode with flagsFor(), obtain a descriptor in
// their own way and meet in adopt(), which checks it and passes it to QFile. QFile knows no name
// for a descriptor, so the name is held here while the file is open and given back by close().
Q_LOGGING_CATEGORY(lcNoFollowFile, "brevora.sync.nofollowfile", QtInfoMsg)

namespace {

    // WriteOnly becomes O_WRONLY | O_CREAT | O_TRUNC, whereas ReadWrite becomes O_RDWR | O_CREAT
    // and keeps the contents unless Truncate is set. Append wins over Truncate. Reading alone
    // returns early and so never creates a file.
    int flagsFor(QIODevice::OpenMode mode)
    {
        // O_NONBLOCK: a FIFO swapped in would block the open; a plain file ignores the flag.
        int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        const bool reads = mode & QIODevice::ReadOnly;
        const bool writes = mode & (QIODevice::WriteOnly | QIODevice::Append);
        flags |= reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
        if (!writes)
            return flags;
        if (!(mode & QIODevice::ExistingOnly))
            flags |= O_CREAT;
        if (mode & QIODevice::NewOnly)
            flags |= O_EXCL;
        if (mode & QIODevice::Append)
            flags |= O_APPEND;
        else if (!reads || (mode & QIODevice::Truncate))
            flags |= O_TRUNC;
        return flags;
    }

} // namespace

NoFollowFile::NoFollowFile(const QString &name, QObject *parent)
    : QFile(name, parent)
{
}

NoFollowFile::~NoFollowFile() = default;

bool NoFollowFile::open(OpenMode mode)
{
    if (isOpen()) {
        qCWarning(lcNoFollowFile) << "already open:" << _openName;
        return false;
    }
    const QString name = QFile::fileName();
    // flagsFor() takes Append alone as writing, but the mode also goes on to QFile::open().
    if (mode & QIODevice::Append)
        mode |= QIODevice::WriteOnly;
    const int fd = ::open(QFile::encodeName(name).constData(), flagsFor(mode), 0666);
    if (fd < 0) {
        // Saved at once, since the calls that build the message may change errno.
        const int error = errno;
        setErrorString(error == ELOOP ? tr("\"%1\" is a symbolic link.").arg(name) : qt_error_string(error));
        return false;
    }
    return adopt(fd, mode, name);
}

bool NoFollowFile::openBelow(const QString &root, const QByteArray &relativePath, OpenMode mode)
{
    return openBelowWith(root, relativePath, mode, [&](int flags, QString *error) {
        return FileSystem::openBelow(root, relativePath, flags, 0666, error);
    });
}

bool NoFollowFile::openBelow(
    const FileSystem::FolderBelow &folder, const QByteArray &relativePath, OpenMode mode)
{
    return openBelowWith(folder.root(), relativePath, mode,
        [&](int flags, QString *error) { return folder.openEntry(relativePath, flags, 0666, error); });
}

// Shared by both openBelow() forms, which differ only in how the entry is opened. The name is put
// together with a single slash whether or not root ends in one: "/a" or "/a/" with "b/c" gives
// "/a/b/c".
bool NoFollowFile::openBelowWith(const QString &root, const QByteArray &relativePath, OpenMode mode,
    const std::function<int(int flags, QString *error)> &openEntry)
{
    if (isOpen()) {
        qCWarning(lcNoFollowFile) << "already open:" << _openName;
        return false;
    }
    QString name = root;
    if (!name.endsWith(QLatin1Char('/')))
        name += QLatin1Char('/');
    name += QFile::decodeName(relativePath);
    if (mode & QIODevice::Append)
        mode |= QIODevice::WriteOnly;
    QString error;
    const int fd = openEntry(flagsFor(mode), &error);
    if (fd < 0) {
        setErrorString(error);
        return false;
    }
    return adopt(fd, mode, name);
}

// Owns fd from here on: each failure closes it, and after success QFile does, through
// AutoCloseHandle.
bool NoFollowFile::adopt(int fd, OpenMode mode, const QString &name)
{
    struct stat info;
    // Asks the descriptor, not the name, so the answer holds for the very file that was opened,
    // even if the name has since changed hands.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        setErrorString(tr("\"%1\" is no plain file.").arg(name));
        return false;
    }
    // The descriptor is open already: the creation flags said their part to open(2).
    if (!QFile::open(
            fd, mode & ~(QIODevice::NewOnly | QIODevice::ExistingOnly), QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    _openName = name;
    _inode = quint64(info.st_ino);
    _device = quint64(info.st_dev);
    return true;
}

void NoFollowFile::close()
{
    // Read before closing, as isOpen() is false afterwards. Without it, a second close() would
    // overwrite the restored name with an empty one. The inode and device stay readable after
    // closing.
    const bool wasOpen = isOpen();
    QFile::close();
    // A QFile opened from a descriptor forgets its name: it gets it back for what follows.
    if (wasOpen)
        QFile::setFileName(std::exchange(_openName, QString()));
}

QString NoFollowFile::fileName() const
{
    return isOpen() ? _openName : QFile::fileName();
}

} // namespace HVC
