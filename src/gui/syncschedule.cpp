// The scheduler's rules.
#include "syncschedule.h"

#include <algorithm>
#include <cmath>

namespace HVC::SyncSchedule {

namespace {
    // Computes a start delay, a retry delay or a tick reason from the times and counts handed in.
    // No clock is read and nothing is kept between calls.
    constexpr qint64 minimumPauseMs = 100;
    constexpr qint64 maximumPauseMs = 60 * 1000;
    constexpr qint64 firstRetryWaitMs = 10 * 1000;
    constexpr qint64 secondRetryWaitMs = 60 * 1000;
}

qint64 startDelayMs(bool hasLastRun, qint64 lastDurationMs, qint64 msSinceEnd)
{
    if (!hasLastRun)
        return minimumPauseMs;
    // Longer runs earn the machine a longer pause, growing with the square root.
    auto pause = static_cast<qint64>(std::sqrt(double(std::max<qint64>(lastDurationMs, 0))) / 20.0 * 1000.0);
    if (pause < minimumPauseMs + 1)
        pause = minimumPauseMs;
    // A run of 4,000 ms earns sqrt(4000) / 20 * 1000 = 3,162 ms; the cap is reached at 24 minutes,
    // where sqrt(1,440,000) / 20 is 60 s.
    pause = std::min(pause, maximumPauseMs);
    return std::max<qint64>(pause - msSinceEnd, 1);
}

qint64 retryDelayMs(int consecutiveFailingSyncs)
{
    if (consecutiveFailingSyncs >= 7)
        return 60 * 1000;
    if (consecutiveFailingSyncs >= 5)
        return 30 * 1000;
    if (consecutiveFailingSyncs >= 3)
        return 10 * 1000;
    return 0;
}

TickReason tickReason(
    qint64 msSinceLastSync, qint64 forceSyncIntervalMs, int consecutiveFailingSyncs, bool delayedFollowUp)
{
    // Tested first, so a folder past its retries is still queued once the interval is over.
    if (msSinceLastSync > forceSyncIntervalMs)
        return TickReason::ForceSyncInterval;
    const bool retry = consecutiveFailingSyncs == 1 || consecutiveFailingSyncs == 2 || delayedFollowUp;
    // A follow-up without failures waits 10 s like a first failure.
    const qint64 wait = consecutiveFailingSyncs <= 1 ? firstRetryWaitMs : secondRetryWaitMs;
    return retry && msSinceLastSync > wait ? TickReason::Retry : TickReason::None;
}

} // namespace HVC::SyncSchedule
