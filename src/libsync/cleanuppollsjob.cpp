// The clean-up of pending upload polls before a run.
#include "cleanuppollsjob.h"

#include "account.h"
#include "halvanepropagator.h"
#include "polljob.h"
#include "syncfileitem.h"
#include "vfs.h"

namespace HVC {

CleanupPollsJob::CleanupPollsJob(const QList<SyncJournalDb::PollInfo> &pollInfos, AccountPtr account,
    SyncJournalDb *journal, const QString &localPath, const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _pollInfos(pollInfos)
    , _account(std::move(account))
    , _journalDb(journal)
    , _localRoot(localPath)
    , _vfs(vfs)
{
}

CleanupPollsJob::~CleanupPollsJob() = default;

void CleanupPollsJob::start()
{
    if (_pollInfos.isEmpty()) {
        emit finished();
        deleteLater();
        return;
    }

    const SyncJournalDb::PollInfo info = _pollInfos.takeFirst();
    // What the earlier run uploaded: one file, sent up.
    auto item = SyncFileItemPtr::create();
    item->_file = info.file;
    item->_originalFile = info.file;
    item->_modtime = info.modtime;
    item->_size = info.fileSize;
    item->_type = ItemTypeFile;
    item->_direction = SyncFileItem::Up;
    item->_instruction = REZOD_INSTRUCTION_NEW;

    auto *job = new PollJob(_account, info.url, item, _journalDb, _localRoot, this);
    connect(job, &PollJob::finishedSignal, this, &CleanupPollsJob::slotPollFinished);
    job->start();
}

void CleanupPollsJob::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    ASSERT(job, "job");
    if (!job)
        return;

    SyncFileItemPtr item = job->item();
    if (item->_status == SyncFileItem::FatalError) {
        emit aborted(item->_errorString, ErrorCategory::GenericError);
        deleteLater();
        return;
    }
    if (item->_status == SyncFileItem::Success) {
        const auto result = HalvanePropagator::staticUpdateMetadata(
            *item, _localRoot, _vfs.data(), _journalDb, Vfs::AllMetadata);
        if (!result) {
            qCWarning(lcCleanupPolls) << "database error" << item->_file << result.error();
            item->_status = SyncFileItem::FatalError;
            item->_errorString = tr("Error writing metadata to the database");
            emit aborted(item->_errorString, ErrorCategory::GenericError);
            deleteLater();
            return;
        }
        _journalDb->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    } else {
        qCWarning(lcCleanupPolls) << "There was an error with file " << item->_file << item->_errorString;
    }
    start();
}

} // namespace HVC
