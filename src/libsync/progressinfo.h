// The progress of one sync run: its phase, the items in transfer, file and byte counters, and
// rate and time-remaining estimates that are smoothed once a second.
#pragma once

#include "syncfileitem.h"
#include "tolvarysynclib.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

namespace HVC {

// One per sync engine, fed by it and read by the user interface through const references; never
// copied. Main thread only. Items whose instruction moves nothing (none, ignore, error, metadata
// update) are left out of every count; only file transfers count bytes.
class TOLVARYSYNC_EXPORT ProgressInfo : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Starting = 0,
        Discovery = 1,
        Reconcile = 2,
        Propagation = 3,
        Done = 4,
    };
    Q_ENUM(Status)

    struct Estimates
    {
        // Units per second.
        qint64 estimatedBandwidth = 0;
        // Milliseconds.
        quint64 estimatedEta = 0;
    };

    // One counter with a rate smoothed at each tick. 0 <= completed() <= total.
    class TOLVARYSYNC_EXPORT Progress
    {
    public:
        // Rate and time left; both 0 before the first tick and while nothing moves.
        Estimates estimates() const;
        qint64 completed() const { return _completed; }
        qint64 remaining() const { return _total - _completed; }
        qint64 total() const { return _total; }
        // Capped at the total.
        void setCompleted(qint64 completed);
        // One tick: the step since the previous one enters the rate, weighted in slowly.
        void update();

    private:
        friend class ProgressInfo;

        double _progressPerSec = 0;
        qint64 _prevCompleted = 0;
        // Starts at 1 so the first tick takes the raw step; shrinks by 0.7 each tick.
        double _initialSmoothing = 1.0;
        qint64 _completed = 0;
        qint64 _total = 0;
    };

    struct ProgressItem
    {
        SyncFileItem _item;
        Progress _progress;
    };

    ProgressInfo();

    // The state of a new run; stops the estimate ticks.
    void reset();
    // Ticks once a second from now on (propagation has begun).
    void startEstimateUpdates();
    bool isUpdatingEstimates() const;
    Status status() const { return _status; }

    // A discovered or newly created item joins the totals.
    void adjustTotalsForFile(const SyncFileItem &item);
    // An item the run no longer carries out leaves them.
    void removeTotalsForFile(const SyncFileItem &item);
    // A transfer reports completed bytes of item.
    void setProgressItem(const SyncFileItem &item, qint64 completed);
    void setProgressComplete(const SyncFileItem &item);

    qint64 totalFiles() const { return _fileProgress._total; }
    qint64 completedFiles() const { return _fileProgress._completed; }
    // The number of the file now in hand: completed ones plus those in transfer.
    qint64 currentFile() const { return completedFiles() + _currentItems.size(); }
    qint64 totalSize() const { return _sizeProgress._total; }
    qint64 completedSize() const { return _sizeProgress._completed; }

    // Of the whole run: bytes when any count, else files; the time left leans towards the
    // optimistic guess while many small files go at their best rate.
    Estimates totalProgress() const;
    // Of one item in transfer; 0 and 0 for any other.
    Estimates fileProgress(const SyncFileItem &item) const;
    // Milliseconds left at the best file and byte rates seen in this run.
    quint64 optimisticEta() const;
    // The estimate is within a hundred times the optimistic one.
    bool trustEta() const;

    Status _status = Starting;
    // Keyed by the item's _file.
    QHash<QString, ProgressItem> _currentItems;
    SyncFileItem _lastCompletedItem;
    QString _currentDiscoveredRemoteFolder;
    QString _currentDiscoveredLocalFolder;
    QTimer _updateEstimatesTimer;
    Progress _sizeProgress;
    Progress _fileProgress;
    qint64 _totalSizeOfCompletedJobs = 0;
    double _maxFilesPerSecond = 10.0;
    double _maxBytesPerSecond = 2000000.0;

private slots:
    void updateEstimates();

private:
    void recomputeCompletedSize();
};

} // namespace HVC
