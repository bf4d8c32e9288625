// The type of a local file the program shows or acts on, read without following a link or
// waiting on a FIFO at its name.
#pragma once

#include <QMimeType>
#include <QString>

namespace HVC {

// The type of the entry at path. Inside a sync folder its first bytes help when it is a regular
// file, read beneath the folder's handle (FileSystem::mimeTypeBelow); anything else there, and any
// path outside the sync folders, is told by its name alone. Main thread (it asks FolderMan).
QMimeType localMimeType(const QString &path);

} // namespace HVC
