// Follows an upload that the server completes asynchronously: asks the job-status location the
// server returned until the work is done, then writes the outcome into the item and removes the
// stored poll entry.
#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitem.h"

namespace HVC {

class SyncJournalDb;

// Start it once; it polls (every 5 s while the server works, every 8 s after a failed poll
// without HTTP error, at most maxFailedPolls times in a row) and emits finishedSignal exactly
// once, then deletes itself. The poll entry in the journal is removed exactly when the outcome
// is final for the file; it stays for the next run on a fatal network error, a 503, an
// unreadable reply and when the failed polls ran out. Main thread only.
class TOLVARYSYNC_EXPORT PollJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: the poll path the server returned, absolute on the server.
    PollJob(AccountPtr account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
        const QString &localPath, QObject *parent = nullptr);

    void start() override;

    [[nodiscard]] SyncFileItemPtr item() const { return _item; }

    // Failed polls without an HTTP error in a row before the job gives up for this run.
    static constexpr int maxFailedPolls = 10;
    // The waits before the next poll: the server still working (5 s), a failed poll (8 s).
    // Tests shorten them; main thread only.
    static void setRetryIntervals(int serverBusyMsec, int failedPollMsec);

signals:
    void finishedSignal();

protected:
    bool finished() override;

private:
    bool finishedWithNetworkError(QNetworkReply *reply);
    void removePollInfo();

    SyncJournalDb *_journal;
    QString _localPath;
    SyncFileItemPtr _item;
    int _failedPolls = 0;
};

} // namespace HVC
