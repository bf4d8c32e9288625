// Reading local directories and examining single paths for discovery and propagation.
// Paths go to the operating system as given (UTF-8 bytes, never re-normalised), and names come
// back exactly as the directory stores them, so every name reported can be opened again.
#pragma once

#include "rezod_file_stat.h"
#include "rezodlib.h"

#include <QByteArray>
#include <QString>

#include <dirent.h>
#include <memory>
#include <sys/types.h>

namespace HVC {
class Vfs;
}

// An open directory, owned by the caller from opendir to closedir; one thread at a time.
struct rezod_vio_handle_t
{
    DIR *dh = nullptr;
    // The directory's path as handed to the operating system.
    QByteArray path;
};

// Null when the directory cannot be opened; errno tells why. With a root, path lies below it and
// is opened beneath the root's handle with no link on the way or as the directory itself
// (FileSystem::openBelow): a folder swapped for a link fails with ELOOP or ENOTDIR instead of
// listing where the link leads.
TOLVARY_REZOD_EXPORT rezod_vio_handle_t *rezod_vio_local_opendir(
    const QString &path, const QString &root = QString());

// Closes the stream and frees the handle (never null); the operating system's result, 0 or -1.
TOLVARY_REZOD_EXPORT int rezod_vio_local_closedir(rezod_vio_handle_t *handle);

// The next entry other than "." and "..", or null at the end or on a read error. errno is left
// as the read left it, so a caller that clears it first can tell the two apart. An entry that
// cannot be examined still comes back, as ItemTypeSkip with the failure's errno in statError
// (ENOENT: it vanished). vfs may be null.
TOLVARY_REZOD_EXPORT std::unique_ptr<rezod_file_stat_t> rezod_vio_local_readdir(
    rezod_vio_handle_t *handle, HVC::Vfs *vfs, bool checkPermissions);

// Examines one path without following a final symbolic link and fills buf as the reader
// does, leaving its name alone; 0 on success, -1 (buf untouched) when the path cannot be examined.
TOLVARY_REZOD_EXPORT int rezod_vio_local_stat(
    const QString &path, rezod_file_stat_t *buf, bool checkPermissions);

// Sets access and modification time of path (following a final link) to time whole seconds;
// 0, or -1 with errno.
TOLVARY_REZOD_EXPORT int c_utimes(const QString &path, time_t time);
