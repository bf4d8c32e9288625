// The private folder of the program's local sockets.
#include "privatesocketfolder.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace HVC {

// Picks one folder for the user's local sockets, closes it to group and others, and clears socket
// files whose listener is gone. path() only computes a name; ensurePrivate() computes it again and
// touches the disk, so it comes before a socket is bound there. freeStaleSocket() relies on
// socketIsLive() before it removes anything. No result is cached: each call looks at the
// environment or the disk again.
Q_LOGGING_CATEGORY(lcPrivateSocketFolder, "brevora.gui.socketfolder", QtInfoMsg)

namespace {

    // sun_path holds 108 bytes with its terminating zero; the longest socket name is "si".
    constexpr qsizetype maxSocketPathBytes = 107;
    constexpr qsizetype longestSocketName = 2;

    QString folderIn(const QString &base, const QString &name)
    {
        // cleanPath drops a trailing slash, so "/run/x" and "/run/x/" give the same folder.
        return QDir::cleanPath(base) + QLatin1Char('/') + name;
    }

    bool fits(const QString &folder)
    {
        // Encoded bytes count, not characters. With the slash and a two-byte name the folder may
        // take 104 bytes: 104 + 1 + 2 = 107.
        return QFile::encodeName(folder).size() + 1 + longestSocketName <= maxSocketPathBytes;
    }

} // namespace

QString PrivateSocketFolder::path()
{
    const auto runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QDir::isAbsolutePath(runtimeDir)) {
        const auto folder = folderIn(runtimeDir, QStringLiteral("tolvary"));
        if (fits(folder))
            return folder;
    }
    return folderIn(QDir::homePath(), QStringLiteral(".tolvary"));
}

bool PrivateSocketFolder::ensurePrivate()
{
    const auto folder = path();
    const auto encoded = QFile::encodeName(folder);
    struct stat info;
    // lstat looks at a link itself, so a symbolic link fails the directory test below even when it
    // points to a folder of this user.
    if (::lstat(encoded.constData(), &info) != 0) {
        // The second lstat fills info for the checks below, which a new folder passes through as
        // well.
        if (::mkdir(encoded.constData(), 0700) != 0 || ::lstat(encoded.constData(), &info) != 0) {
            qCWarning(lcPrivateSocketFolder) << "Could not create the folder of the local sockets" << folder;
            return false;
        }
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        qCWarning(lcPrivateSocketFolder)
            << "The folder of the local sockets is not a folder of this user:" << folder;
        return false;
    }
    // Mode 0755 leaves 055 here and is narrowed; 0700 leaves 0 and needs no chmod.
    if ((info.st_mode & 077) != 0 && ::chmod(encoded.constData(), 0700) != 0) {
        qCWarning(lcPrivateSocketFolder)
            << "Could not close the folder of the local sockets to other users:" << folder;
        return false;
    }
    return true;
}

bool PrivateSocketFolder::socketIsLive(const QString &socketPath)
{
    const auto path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    // Strictly shorter than sun_path, so the zeroed address keeps a terminating zero behind the
    // copied bytes.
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

bool PrivateSocketFolder::freeStaleSocket(const QString &socketPath)
{
    const auto path = QFile::encodeName(socketPath);
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return true;
    // Type and owner are checked before the probe, so a regular file or a link at this path is
    // neither connected to nor removed.
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
        qCWarning(lcPrivateSocketFolder)
            << "Leaving" << socketPath << "alone: it is not a socket of this user";
        return false;
    }
    if (socketIsLive(socketPath)) {
        qCWarning(lcPrivateSocketFolder) << "Leaving" << socketPath << "alone: another process listens on it";
        return false;
    }
    return ::unlink(path.constData()) == 0;
}

} // namespace HVC
