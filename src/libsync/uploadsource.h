// The local file an upload sends, opened once: every request body, checksum, size and time of
// the upload is read from its one descriptor, never from the file's name again.
#pragma once

#include "tolvarysynclib.h"

#include <QByteArray>
#include <QString>

#include <memory>

#include <sys/stat.h>

namespace HVC {

// Owns one read-only descriptor of a plain file. Shared by the upload job, its checksum
// computations and the devices of its requests, which read it with pread() only, so that
// several chunks may read it at once. Immutable once made; any thread may read it.
class TOLVARYSYNC_EXPORT UploadSource
{
public:
    // The file below root, every folder on the way reached without a link (FileSystem::openBelow).
    // It must be the file discovery saw: device and inode both match. An inode without a device
    // proves nothing and is refused; with neither known the file found there is taken. Null with
    // *error set otherwise; *replaced tells that another file stands under the name.
    static std::shared_ptr<UploadSource> openBelow(const QString &root, const QString &relativePath,
        quint64 expectedDevice, quint64 expectedInode, QString *error, bool *replaced = nullptr);
    // Takes descriptor, open for reading, of a file this program made itself (an encrypted
    // upload's ciphertext); name is for logs. Null when it is no plain file.
    static std::shared_ptr<UploadSource> adopt(int descriptor, const QString &name, QString *error);

    ~UploadSource();
    UploadSource(const UploadSource &) = delete;
    UploadSource &operator=(const UploadSource &) = delete;

    [[nodiscard]] int descriptor() const { return _descriptor; }
    [[nodiscard]] const QString &name() const { return _name; }
    // The file as it was opened.
    [[nodiscard]] const struct stat &opened() const { return _opened; }
    [[nodiscard]] quint64 device() const { return quint64(_opened.st_dev); }
    [[nodiscard]] quint64 inode() const { return quint64(_opened.st_ino); }
    // The file as it is now, from the descriptor; false when it cannot be looked at.
    bool now(struct stat *info) const;
    // Sets the file's modification time through the descriptor.
    bool setModificationTime(qint64 secondsSinceEpoch) const;
    // The file's first bytes, for guessing its type.
    [[nodiscard]] QByteArray head(qint64 size) const;

private:
    UploadSource(int descriptor, const QString &name, const struct stat &opened);

    int _descriptor = -1;
    QString _name;
    struct stat _opened;
};

} // namespace HVC
