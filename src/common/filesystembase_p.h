// What the two halves of the common file operations share: the write bits of one entry, named
// relative to a directory handle, and the choice of how the *Below functions resolve a name.
#pragma once

#include "rezodlib.h"

#include <QByteArray>
#include <QString>

struct stat;

namespace HVC::FileSystem::Detail {

// Sets the entry's write bits as setFileReadOnly does (weak: as setFileReadOnlyWeak does) from
// one lstat. A link is left alone, also one swapped in between the look and the change: its
// target may lie anywhere. dir is a directory handle or AT_FDCWD. Returns the errno of a failed
// step (ELOOP for a link) and 0 otherwise; *applied says whether the entry now has the wanted
// bits, false when weak left a writable file alone. With expected, only that file (its device and
// inode) is changed: another one at the name gives ESTALE.
int setWriteBitsAt(int dir, const QByteArray &name, bool readonly, bool weak, bool *applied = nullptr,
    const struct stat *expected = nullptr);
// The same for the file open as descriptor.
int setWriteBitsOf(int descriptor, bool readonly, bool weak, bool *applied = nullptr);

// Whether the *Below functions resolve with openat2 where the kernel has it (the default), or
// always walk the components one by one: the tests take both ways.
TOLVARY_REZOD_EXPORT void setKernelResolution(bool enabled);

// The refusals the *Below functions give, for the functions of the other files: a folder on the way
// found to be a link or a file, and any other failed step on the entry. Always false, errno left
// as error.
bool refuseReplacedFolder(QString *errorString, const QString &root, const QByteArray &folder, int error);
bool refuseStep(QString *errorString, const QString &root, const QByteArray &relative, int error);

// Whether dir, the handle root opened as named, is the folder a sync folder registered under that
// name was opened as (its device and inode); true for a root no registration names. False with
// errorString and errno ESTALE for a root moved or replaced since.
bool isRegisteredRootAsOpened(const QString &root, int dir, QString *errorString);

} // namespace HVC::FileSystem::Detail
