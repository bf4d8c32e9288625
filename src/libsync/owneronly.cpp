// Owner-only files and folders.
#include "owneronly.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC::OwnerOnly {

// Creates files and folders that only the current user can access, and tightens existing ones.
// Files are opened first and then checked through their descriptor; folders are checked by path.
// Something of another type or owner is refused and left unchanged.
Q_LOGGING_CATEGORY(lcOwnerOnly, "brevora.sync.owneronly", QtInfoMsg)

namespace {
    constexpr mode_t othersBits = 077;

    // Makes the open descriptor's file owner-only; it must be the user's own regular file.
    bool restrict(int fd, const QString &path)
    {
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            qCWarning(lcOwnerOnly) << "Not the user's own file, left alone:" << path;
            // Set after the logging, which may itself change errno.
            errno = EPERM;
            return false;
        }
        // 0644 & 077 is 044, so the mode becomes 0600; 0400 has no such bits and stays.
        if ((info.st_mode & othersBits) != 0 && ::fchmod(fd, 0600) != 0) {
            qCWarning(lcOwnerOnly) << "Cannot make" << path << "owner-only:" << std::strerror(errno);
            return false;
        }
        return true;
    }

    int openPrivate(const QString &path, int flags)
    {
        // A symbolic link as the last path component makes the open fail. The mode counts only for
        // a newly created file; restrict() handles existing ones.
        const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        if (!restrict(fd, path)) {
            // close() may overwrite the errno meant for the caller.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        return fd;
    }
} // namespace

bool makeFolder(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info;
    // lstat() does not follow links, so a link to a folder is refused below.
    if (::lstat(encoded.constData(), &info) != 0) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // EEXIST means the folder appeared in the meantime; the second lstat() then judges it like
        // an existing one.
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
            qCWarning(lcOwnerOnly) << "Cannot create" << path << ":" << std::strerror(errno);
            return false;
        }
        if (::lstat(encoded.constData(), &info) != 0)
            return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        qCWarning(lcOwnerOnly) << "Not the user's own folder, left alone:" << path;
        return false;
    }
    if ((info.st_mode & othersBits) != 0 && ::chmod(encoded.constData(), 0700) != 0) {
        qCWarning(lcOwnerOnly) << "Cannot make" << path << "owner-only:" << std::strerror(errno);
        return false;
    }
    return true;
}

bool makeFile(const QString &path)
{
    // Without O_TRUNC, existing content is kept.
    const int fd = openPrivate(path, O_RDONLY | O_CREAT);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The caller must close the descriptor; -1 means failure.
int openForAppend(const QString &path)
{
    return openPrivate(path, O_WRONLY | O_CREAT | O_APPEND);
}

} // namespace HVC::OwnerOnly
