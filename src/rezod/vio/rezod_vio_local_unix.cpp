// Local directory reading on POSIX: readdir plus an fstatat relative to the open directory,
// which spares the kernel a path walk per entry.
#include "rezod_vio_local.h"
#include "filesystembase.h"
#include "vfs.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcREzodVioLocal, "brevora.sync.rezod.vio_local", QtInfoMsg)

namespace {
void fillFromStat(rezod_file_stat_t *buf, const struct stat &sb, bool checkPermissions)
{
    switch (sb.st_mode & S_IFMT) {
    case S_IFDIR:
        buf->type = ItemTypeDirectory;
        break;
    case S_IFREG:
        buf->type = ItemTypeFile;
        break;
    case S_IFLNK:
    case S_IFSOCK:
        buf->type = ItemTypeSoftLink;
        break;
    default:
        // Pipes, devices: nothing a sync folder can carry.
        buf->type = ItemTypeSkip;
        break;
    }
    buf->inode = uint64_t(sb.st_ino);
    buf->device = uint64_t(sb.st_dev);
    buf->modtime = int64_t(sb.st_mtim.tv_sec);
    buf->size = int64_t(sb.st_size);
    if (checkPermissions)
        buf->permissionsInvalid = (sb.st_mode & S_IWOTH) != 0;
}
}

rezod_vio_handle_t *rezod_vio_local_opendir(const QString &path, const QString &root)
{
    QByteArray encoded = QFile::encodeName(path);
    // The entries' parent path, without a trailing "/" unless it is the root.
    while (encoded.size() > 1 && encoded.endsWith('/'))
        encoded.chop(1);
    DIR *dh = nullptr;
    if (root.isEmpty()) {
        dh = opendir(encoded.constData());
    } else {
        const auto relative = HVC::FileSystem::relativeBelow(root, path);
        if (!relative) {
            errno = EINVAL;
            return nullptr;
        }
        const int fd = HVC::FileSystem::openBelow(root, *relative, O_RDONLY | O_DIRECTORY);
        dh = fd < 0 ? nullptr : fdopendir(fd);
        if (fd >= 0 && !dh) {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
    }
    if (!dh)
        return nullptr;
    auto *handle = new rezod_vio_handle_t;
    handle->dh = dh;
    handle->path = std::move(encoded);
    return handle;
}

int rezod_vio_local_closedir(rezod_vio_handle_t *handle)
{
    Q_ASSERT(handle);
    const int rc = closedir(handle->dh);
    delete handle;
    return rc;
}

std::unique_ptr<rezod_file_stat_t> rezod_vio_local_readdir(
    rezod_vio_handle_t *handle, HVC::Vfs *vfs, bool checkPermissions)
{
    const struct dirent *entry = nullptr;
    for (;;) {
        entry = readdir(handle->dh);
        if (!entry)
            return {};
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        break;
    }

    auto file = std::make_unique<rezod_file_stat_t>();
    file->path = QByteArray(entry->d_name);

    // The caller reads errno only when we return null; an entry that vanished must not leave
    // its ENOENT behind for the end-of-directory check.
    const int savedErrno = errno;
    struct stat sb;
    if (fstatat(dirfd(handle->dh), entry->d_name, &sb, AT_SYMLINK_NOFOLLOW) == 0) {
        fillFromStat(file.get(), sb, checkPermissions);
    } else {
        qCDebug(lcREzodVioLocal) << "Could not examine" << handle->path << entry->d_name << strerror(errno);
        file->type = ItemTypeSkip;
        file->statError = errno;
    }
    errno = savedErrno;

    // Placeholders are recognised by the virtual-files mode, also when the examination failed.
    if (vfs)
        vfs->statTypeVirtualFile(file.get(), &handle->path);
    return file;
}

int rezod_vio_local_stat(const QString &path, rezod_file_stat_t *buf, bool checkPermissions)
{
    struct stat sb;
    if (lstat(QFile::encodeName(path).constData(), &sb) < 0)
        return -1;
    fillFromStat(buf, sb, checkPermissions);
    return 0;
}

int c_utimes(const QString &path, time_t time)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = time;
    times[0].tv_usec = times[1].tv_usec = 0;
    return utimes(QFile::encodeName(path).constData(), times);
}
