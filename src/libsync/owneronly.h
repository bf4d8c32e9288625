// Files and folders that only the user may read: they name the user's servers, accounts and files.
#pragma once

#include "tolvarysynclib.h"

#include <QString>

namespace HVC::OwnerOnly {

// Creates the folder (and its missing parents) and makes it 0700. A link, or a folder of
// another user, is left alone and refused. False with a logged reason on failure.
TOLVARYSYNC_EXPORT bool makeFolder(const QString &path);

// Makes an existing regular file 0600; creates it empty and 0600 when it is missing, so that
// a later write through a temporary file (which takes the old file's mode) stays owner-only.
// Never follows a link planted in its place. False with a logged reason on failure.
TOLVARYSYNC_EXPORT bool makeFile(const QString &path);

// Opens the file for appending, created 0600 (an existing one is made so), never through a
// link. The descriptor, or -1 with errno set.
TOLVARYSYNC_EXPORT int openForAppend(const QString &path);

} // namespace HVC::OwnerOnly
