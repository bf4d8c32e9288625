// A folder's reactions to changes on disk: its watcher, changed paths and placeholder hydration.
#include "folder.h"

#include <QLoggingCategory>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

void Folder::registerFolderWatcher()
{
    // No watcher yet: every run reads the whole local tree.
    qCDebug(lcFolder) << "No file watcher for" << path();
}

void Folder::slotWatchedPathChanged(const QString &path, ChangeReason reason)
{
    qCInfo(lcFolder) << "Watched path changed, not handled yet:" << path << reason;
}

void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Hydrating is not available yet:" << relativePath;
}

} // namespace HVC
