// Items for the bulk jobs.
#include "bulkjobitems.h"

#include "filesystem.h"

#include <QSignalSpy>
#include <QTest>

using namespace HVC;

namespace TestSupport {

SyncFileItemPtr bulkUploadItem(
    PropagationFixture &run, const QString &file, const QByteArray &content, qint64 mtime)
{
    run.writeFile(file, content);
    // Set after the write, which would otherwise leave the current time on the file; the item
    // below carries the same size and time as the file.
    FileSystem::setModTime(run.localFile(file), time_t(mtime));
    auto item = PropagationFixture::item(file, ItemTypeFile, REZOD_INSTRUCTION_NEW, SyncFileItem::Up);
    item->_size = content.size();
    item->_modtime = mtime;
    return item;
}

SyncFileItemPtr placeholderItem(
    const QString &file, const QByteArray &permissions, const QString &lockOwner, qint64 mtime)
{
    auto item =
        PropagationFixture::item(file, ItemTypeVirtualFile, REZOD_INSTRUCTION_NEW, SyncFileItem::Down);
    item->_modtime = mtime;
    item->_etag = "e";
    // With no permissions given, the item keeps its default ones.
    if (!permissions.isEmpty())
        item->_remotePerm = RemotePermissions::fromServerString(QString::fromLatin1(permissions),
            RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters, QMap<QString, QString>());
    if (!lockOwner.isEmpty()) {
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockOwnerId = lockOwner;
    }
    return item;
}

bool runBulkJob(PropagatorJob &job, int *finishedCount)
{
    // The spy is in place before the job is scheduled because the job may finish inside that call;
    // waiting for a signal already sent would last the full 20 s.
    QSignalSpy finished(&job, &PropagatorJob::finished);
    job.scheduleSelfOrChild();
    const bool ended = finished.count() > 0 || finished.wait(20000);
    // Leaves time for a second finished signal, so that *finishedCount can show more than one.
    QTest::qWait(50);
    if (finishedCount)
        *finishedCount = finished.count();
    return ended;
}

} // namespace TestSupport
