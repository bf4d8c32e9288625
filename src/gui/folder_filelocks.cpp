// A folder's office-document locks on the server, following the lock files on disk.
#include "folder.h"

#include <QLoggingCategory>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    qCInfo(lcFolder) << "Lock files released, unlocking is not available yet:" << files.size();
}

void Folder::slotFilesLockImposed(const QSet<QString> &files)
{
    qCInfo(lcFolder) << "Lock files created, locking is not available yet:" << files.size();
}

void Folder::slotLockedFilesFound(const QSet<QString> &files)
{
    qCInfo(lcFolder) << "Locked files found, watching them is not available yet:" << files.size();
}

} // namespace HVC
