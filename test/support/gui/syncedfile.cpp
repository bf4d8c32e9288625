// The file and its journal record.
#include "syncedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestSupport {

// Writes a small file below the folder, then stores a journal record for it, so a test gets a
// synced file without running a sync. A failed directory, write or record yields false, and what
// was already made stays on disk.
bool addSyncedFile(HVC::Folder *folder, const QByteArray &relativePath, const QByteArray &fileId,
    ItemType type, const HVC::SyncJournalFileLockInfo &lock)
{
    const QString localPath = folder->path() + QString::fromUtf8(relativePath);
    if (!QDir().mkpath(QFileInfo(localPath).path()))
        return false;
    QFile file(localPath);
    if (!file.open(QIODevice::WriteOnly) || file.write("content") != 7)
        return false;
    file.close();

    HVC::SyncJournalFileRecord record;
    record._path = relativePath;
    record._type = type;
    record._etag = "e";
    record._fileId = fileId;
    record._modtime = 1700000000;
    // Has to equal the length of "content", 7 bytes, which the write above checks too.
    record._fileSize = 7;
    record._remotePerm = HVC::RemotePermissions::fromDbValue("RDNVWS");
    record._lockInfo = lock;
    return folder->journalDb().setFileRecord(record).isValid();
}

} // namespace TestSupport
