// A file opened by its name without following a link as the name's last component, for the
// transfers: a file swapped for a link would otherwise be read from or written to wherever the
// link points.
#pragma once

#include "filesystembase.h"
#include "tolvarysynclib.h"

#include <QFile>

#include <functional>

#include <sys/types.h>

namespace HVC {

// A QFile whose open() refuses a link, a FIFO or a device under its name (ELOOP, or "no plain
// file"), and keeps the name while open and after close(), as a QFile opened by name does. open()
// follows the folders above the name as the kernel resolves them; openBelow() reaches a file of a
// sync folder through none. Not thread-safe, as QFile.
class TOLVARYSYNC_EXPORT NoFollowFile : public QFile
{
    Q_OBJECT
public:
    NoFollowFile() = default;
    explicit NoFollowFile(const QString &name, QObject *parent = nullptr);
    ~NoFollowFile() override;

    // Read-only, write-only (append, new-only and existing-only honoured) and read-write modes.
    bool open(OpenMode mode) override;
    // open() of the entry below a sync folder's root, every folder on the way reached without a
    // link (FileSystem::openBelow); fileName() gives root + "/" + relativePath from then on.
    bool openBelow(const QString &root, const QByteArray &relativePath, OpenMode mode);
    // The same, a file directly in the open folder reached through its handle (FolderBelow).
    bool openBelow(const FileSystem::FolderBelow &folder, const QByteArray &relativePath, OpenMode mode);
    void close() override;
    [[nodiscard]] QString fileName() const override;

    // The inode and device of the file the last open() opened; 0 before.
    [[nodiscard]] quint64 openedInode() const { return _inode; }
    [[nodiscard]] quint64 openedDevice() const { return _device; }

private:
    // openBelow() with the entry opened by openEntry (flags as open(2) takes them).
    bool openBelowWith(const QString &root, const QByteArray &relativePath, OpenMode mode,
        const std::function<int(int flags, QString *error)> &openEntry);
    // Takes fd for the file named name, once it proved a plain file.
    bool adopt(int fd, OpenMode mode, const QString &name);

    QString _openName;
    quint64 _inode = 0;
    quint64 _device = 0;
};

} // namespace HVC
