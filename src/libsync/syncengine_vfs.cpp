// The sync engine's changes of a folder's virtual-files mode: wiping the virtual items and
// converting recorded files into placeholders.
#include "syncengine.h"

#include "filesystem.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QFile>

namespace HVC {

void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    // Collected first: rows are not deleted under the walk's own query.
    QStringList virtualPaths;
    const bool walked =
        journal.getFilesBelowPath(QByteArray(), [&virtualPaths](const SyncJournalFileRecord &record) {
            if (record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload
                || record._type == ItemTypeVirtualDirectory)
                virtualPaths.append(record.path());
        });
    if (!walked)
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;

    for (const QString &path : std::as_const(virtualPaths)) {
        qCDebug(lcEngine) << "Removing db record for" << path;
        if (!journal.deleteFileRecord(path))
            qCWarning(lcEngine) << "Could not update delete file record" << path;

        // A placeholder that holds real content stays: the next run finds it as a new file.
        const QString localFile = localPath + path;
        if (FileSystem::fileExists(localFile) && vfs.isDehydratedPlaceholder(localFile)) {
            qCDebug(lcEngine) << "Removing local dehydrated placeholder" << path;
            FileSystem::removeFileBelow(localPath, QFile::encodeName(path));
        }
    }

    journal.forceRemoteDiscoveryNextSync();
}

void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Convert to virtual files inside" << localPath;
    QStringList paths;
    const bool walked = journal.getFilesBelowPath(
        QByteArray(), [&paths](const SyncJournalFileRecord &record) { paths.append(record.path()); });
    if (!walked)
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;

    for (const QString &path : std::as_const(paths)) {
        if (FileSystem::isExcludeFile(path.section(QLatin1Char('/'), -1)))
            continue;
        const QString localFile = localPath + path;
        const auto result = vfs.convertToPlaceholder(localFile, SyncFileItem(), localFile, Vfs::AllMetadata);
        if (!result)
            qCWarning(lcEngine) << "Could not convert file to placeholder" << result.error();
    }
}

} // namespace HVC
