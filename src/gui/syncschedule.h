// The scheduler's rules as plain functions of times and counts, so they are tested on any clock:
// the pause before the next queued folder starts, the delay of a folder that keeps failing, and
// which folders the 5 s tick queues again.
#pragma once

#include <QtGlobal>

namespace HVC::SyncSchedule {

// The pause before the next queued folder starts after a run of lastDurationMs that ended
// msSinceEnd ago: 1000 * sqrt(duration) / 20 ms, held within 100 and 60,000 ms, less the time
// already passed, at least 1 ms. Without a last run (hasLastRun false) 100 ms.
qint64 startDelayMs(bool hasLastRun, qint64 lastDurationMs, qint64 msSinceEnd);

// How long a folder with that many failed runs in a row waits before it is queued: 0 for up to
// 2, then 10, 30 and 60 s.
qint64 retryDelayMs(int consecutiveFailingSyncs);

// Why the periodic tick queues a folder again.
enum class TickReason {
    None,
    // Longer than the force-sync interval since its last run.
    ForceSyncInterval,
    // A failed run (once or twice in a row) or a run that asked for a delayed follow-up.
    Retry,
};

TickReason tickReason(
    qint64 msSinceLastSync, qint64 forceSyncIntervalMs, int consecutiveFailingSyncs, bool delayedFollowUp);

} // namespace HVC::SyncSchedule
