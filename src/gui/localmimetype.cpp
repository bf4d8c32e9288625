// A local file's type, through the sync folder's door.
#include "localmimetype.h"

#include "filesystem.h"
#include "folder.h"
#include "folderman.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace HVC {

QMimeType localMimeType(const QString &path)
{
    const QMimeDatabase database;
    auto *folderMan = FolderMan::instance();
    if (auto *folder = folderMan ? folderMan->folderForPath(path) : nullptr) {
        const auto relative = FileSystem::relativeBelow(folder->path(), path);
        if (relative && relative->isEmpty())
            return database.mimeTypeForName(QStringLiteral("inode/directory"));
        if (relative)
            return FileSystem::mimeTypeBelow(folder->path(), *relative);
    }
    // A look at what the path names, never a read of it.
    if (QFileInfo(path).isDir())
        return database.mimeTypeForName(QStringLiteral("inode/directory"));
    return database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
}

} // namespace HVC
