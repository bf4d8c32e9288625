// The upload's source: opened beneath the sync folder, known by device and inode.
#include "uploadsource.h"

#include "filesystembase.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcUploadSource, "brevora.sync.uploadsource", QtInfoMsg)

namespace {
    QString replacedText()
    {
        return QCoreApplication::translate(
            "HVC::UploadSource", "The local file was replaced since it was examined.");
    }
}

UploadSource::UploadSource(int descriptor, const QString &name, const struct stat &opened)
    : _descriptor(descriptor)
    , _name(name)
    , _opened(opened)
{
}

UploadSource::~UploadSource()
{
    if (_descriptor >= 0)
        ::close(_descriptor);
}

std::shared_ptr<UploadSource> UploadSource::openBelow(const QString &root, const QString &relativePath,
    quint64 expectedDevice, quint64 expectedInode, QString *error, bool *replaced)
{
    if (replaced)
        *replaced = false;
    QString unreachable;
    // O_NONBLOCK: a FIFO swapped in would block the open; a plain file ignores the flag.
    const int fd = FileSystem::openBelow(
        root, QFile::encodeName(relativePath), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, &unreachable);
    if (fd < 0) {
        *error = unreachable;
        if (replaced)
            *replaced = errno == ELOOP;
        return nullptr;
    }
    struct stat info;
    const bool examined = ::fstat(fd, &info) == 0;
    // The same inode number on another file system is another file; an inode whose file system
    // is unknown proves nothing.
    const bool same = examined && S_ISREG(info.st_mode)
        && (expectedInode == 0
            || (expectedDevice != 0 && quint64(info.st_dev) == expectedDevice
                && quint64(info.st_ino) == expectedInode));
    if (!same) {
        ::close(fd);
        qCWarning(lcUploadSource) << "Not reading" << relativePath << "below" << root
                                  << ": another file than discovery saw";
        *error = replacedText();
        if (replaced)
            *replaced = true;
        return nullptr;
    }
    QString name = root;
    if (!name.endsWith(QLatin1Char('/')))
        name += QLatin1Char('/');
    return std::shared_ptr<UploadSource>(new UploadSource(fd, name + relativePath, info));
}

std::shared_ptr<UploadSource> UploadSource::adopt(int descriptor, const QString &name, QString *error)
{
    struct stat info;
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (descriptor >= 0)
            ::close(descriptor);
        *error = QCoreApplication::translate("HVC::UploadSource", "\"%1\" is no plain file.").arg(name);
        return nullptr;
    }
    return std::shared_ptr<UploadSource>(new UploadSource(descriptor, name, info));
}

bool UploadSource::now(struct stat *info) const
{
    return ::fstat(_descriptor, info) == 0;
}

bool UploadSource::setModificationTime(qint64 secondsSinceEpoch) const
{
    const struct timespec times[2] = {{time_t(secondsSinceEpoch), 0}, {time_t(secondsSinceEpoch), 0}};
    return ::futimens(_descriptor, times) == 0;
}

QByteArray UploadSource::head(qint64 size) const
{
    QByteArray bytes(size, Qt::Uninitialized);
    const ssize_t got = ::pread(_descriptor, bytes.data(), size_t(bytes.size()), 0);
    bytes.truncate(got > 0 ? qsizetype(got) : 0);
    return bytes;
}

} // namespace HVC
