// The sync engine's delayed runs: timers for files that can be synchronised only later (locked
// on the server, open in an editor, too large for the server's space), grouped into buckets.
// A timer that fires asks the engine's owner for a run.
#include "syncengine.h"

#include "discoveryphase.h"

#include <QDateTime>

namespace HVC {

namespace {

    // Files whose delays fall in one band of this width share one run.
    constexpr qint64 bucketWidthSecs = 60;

} // namespace

QHash<qint64, SyncEngine::ScheduledSyncBucket> SyncEngine::groupNeededScheduledSyncRuns(qint64 bandSecs) const
{
    QHash<qint64, ScheduledSyncBucket> buckets;
    if (!_discoveryPhase || _discoveryPhase->_delayedResyncPaths.isEmpty())
        return buckets;

    const auto &delays = _discoveryPhase->_delayedResyncPaths;
    for (auto it = delays.cbegin(); it != delays.cend(); ++it) {
        const QString &path = it.key();
        const qint64 secs = it.value();
        // A path is scheduled again only when it now needs a later run than its timer gives.
        const auto existing = _fileScheduledSyncTimers.value(path);
        if (existing && secs <= existing->interval() / 1000)
            continue;

        const qint64 key = secs / bandSecs;
        auto bucket = buckets.find(key);
        if (bucket != buckets.end()) {
            bucket->delaySecs = std::max(bucket->delaySecs, secs);
            bucket->files.append(path);
        } else {
            buckets.insert(key, ScheduledSyncBucket{secs, {path}});
        }
    }
    return buckets;
}

QSharedPointer<SyncEngine::ScheduledSyncTimer> SyncEngine::nearbyScheduledSyncTimer(
    qint64 delaySecs, qint64 bandSecs) const
{
    const qint64 target = delaySecs * 1000;
    const qint64 half = bandSecs * 500;
    for (const auto &timer : _scheduledSyncTimers) {
        if (!timer)
            continue;
        const qint64 remaining = timer->remainingTime();
        const qint64 diff = remaining - target;
        if (diff > -half && diff < 0) {
            // It would fire a little too early: it fires at the later time instead.
            timer->start(int(target));
            qCDebug(lcEngine) << "Delayed sync timer with remaining time" << remaining / 1000 << "by"
                              << -diff / 1000 << "seconds due to nearby new sync run needed.";
        }
        if (diff > -half && diff < half)
            return timer;
    }
    return {};
}

void SyncEngine::giveFilesToTimer(const QSharedPointer<ScheduledSyncTimer> &timer, const QStringList &files)
{
    for (const QString &path : files) {
        timer->files.insert(path);
        _fileScheduledSyncTimers.insert(path, timer);
    }
}

void SyncEngine::slotScheduleFilesDelayedSync()
{
    if (!_discoveryPhase || _discoveryPhase->_delayedResyncPaths.isEmpty())
        return;

    const auto buckets = groupNeededScheduledSyncRuns(bucketWidthSecs);
    qCDebug(lcEngine) << "Active scheduled sync run timers:" << _scheduledSyncTimers.size();

    for (const ScheduledSyncBucket &bucket : buckets) {
        const qint64 secs = bucket.delaySecs;
        const QDateTime at = QDateTime::currentDateTime().addSecs(secs);
        if (const auto nearby = nearbyScheduledSyncTimer(secs, bucketWidthSecs)) {
            giveFilesToTimer(nearby, bucket.files);
            qCInfo(lcEngine) << "Using a nearby scheduled sync run at:" << at << "for files:" << bucket.files
                             << "this timer is now resoponsible for files:" << nearby->files;
            continue;
        }

        qCInfo(lcEngine) << "Will have a new sync run in" << secs << "seconds, at" << at
                         << "for files:" << bucket.files;
        // Released from the event loop: the last reference may go inside the timer's own handler.
        QSharedPointer<ScheduledSyncTimer> timer(new ScheduledSyncTimer, &QObject::deleteLater);
        timer->setSingleShot(true);
        // The handler holds its timer while it runs; a strong capture would keep it for good.
        connect(timer.data(), &QTimer::timeout, this, [this, weakTimer = timer.toWeakRef()] {
            const auto timer = weakTimer.toStrongRef();
            if (!timer)
                return;
            qCInfo(lcEngine) << "Rescanning now that delayed sync run is scheduled for:" << timer->files;
            for (const QString &path : std::as_const(timer->files))
                _fileScheduledSyncTimers.remove(path);
            slotCleanupScheduledSyncTimers();
            emit delayedSyncRunDue();
        });
        giveFilesToTimer(timer, bucket.files);
        timer->start(int(secs * 1000));
        _scheduledSyncTimers.append(timer);
    }
}

void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (!_discoveryPhase || _discoveryPhase->_cancelledResyncPaths.isEmpty())
        return;

    for (const QString &path : std::as_const(_discoveryPhase->_cancelledResyncPaths)) {
        const auto timer = _fileScheduledSyncTimers.value(path);
        if (!timer)
            continue;
        timer->files.remove(path);
        qCInfo(lcEngine) << "Removed" << path << "from sync run timer elapsing at"
                         << QDateTime::currentDateTime().addMSecs(timer->remainingTime())
                         << "this timer is still running for files:" << timer->files;
    }
    slotCleanupScheduledSyncTimers();
}

void SyncEngine::slotCleanupScheduledSyncTimers()
{
    qCDebug(lcEngine) << "Beginning scheduled sync timer cleanup.";
    for (auto it = _scheduledSyncTimers.begin(); it != _scheduledSyncTimers.end();) {
        const auto &timer = *it;
        if (!timer) {
            qCInfo(lcEngine) << "Erasing a null scheduled sync run timer.";
            it = _scheduledSyncTimers.erase(it);
        } else if (timer->files.isEmpty() || !timer->isActive()) {
            qCInfo(lcEngine) << "Stopping and erasing an expired/empty scheduled sync run timer.";
            timer->stop();
            it = _scheduledSyncTimers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace HVC
