// Finishes, before a sync run, the uploads of an earlier run whose assembly the server had
// not completed yet.
#pragma once

#include "accountfwd.h"
#include "errorcategory.h"
#include "syncjournaldb.h"
#include "tolvarysynclib.h"

#include <QObject>
#include <QSharedPointer>

namespace HVC {

class Vfs;

// Polls the stored poll URLs one after another. Each file the server has assembled gets its
// journal record as an uploaded file, with the file id and ETag of the poll reply. Emits exactly
// one of finished (all entries handled) or aborted (a fatal poll; the remaining entries stay for
// the next attempt), then deletes itself. Main thread only.
class TOLVARYSYNC_EXPORT CleanupPollsJob : public QObject
{
    Q_OBJECT

public:
    // localPath ends with '/'; the journal is not owned and must outlive the job.
    CleanupPollsJob(const QList<SyncJournalDb::PollInfo> &pollInfos, AccountPtr account,
        SyncJournalDb *journal, const QString &localPath, const QSharedPointer<Vfs> &vfs,
        QObject *parent = nullptr);
    ~CleanupPollsJob() override;

    // Handles the next entry, or finishes.
    void start();

signals:
    void finished();
    void aborted(const QString &error, HVC::ErrorCategory errorCategory);

private slots:
    void slotPollFinished();

private:
    QList<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journalDb;
    QString _localRoot;
    QSharedPointer<Vfs> _vfs;
};

} // namespace HVC
