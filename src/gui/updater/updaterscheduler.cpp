// The update check scheduler.
#include "updaterscheduler.h"

#include "configfile.h"
#include "hvupdater.h"
#include "updater.h"

#include <climits>

namespace HVC {

namespace {
    // Runs update checks on two timers, a single shot soon after start and a repeating one, which
    // both end in slotTimerFired(). That slot re-reads the interval, then the configuration
    // switches, and only then asks the process-wide updater for a background check. Signals of an
    // HVUpdater are passed on unchanged as the scheduler's own.
    constexpr std::chrono::milliseconds firstCheckDelayDefault(3000);

    std::chrono::milliseconds configuredInterval()
    {
        return ConfigFile().updateCheckInterval();
    }
} // namespace

UpdaterScheduler::UpdaterScheduler(QObject *parent)
    : UpdaterScheduler(parent, firstCheckDelayDefault, configuredInterval)
{
}

UpdaterScheduler::UpdaterScheduler(
    QObject *parent, std::chrono::milliseconds firstCheckDelay, IntervalSource interval)
    : QObject(parent)
    , _intervalSource(std::move(interval))
{
    connect(&_updateCheckTimer, &QTimer::timeout, this, &UpdaterScheduler::slotTimerFired);

    // The cast gives null both for no updater and for one that is not an HVUpdater; then nothing
    // is relayed, while checks still run. The relay is tied to the instance found at construction.
    if (auto *updater = qobject_cast<HVUpdater *>(Updater::instance())) {
        connect(updater, &HVUpdater::newUpdateAvailable, this, &UpdaterScheduler::updaterAnnouncement);
        connect(updater, &HVUpdater::requestRestart, this, &UpdaterScheduler::requestRestart);
    }

    QTimer::singleShot(firstCheckDelay, this, &UpdaterScheduler::slotTimerFired);
    // Runs independently of the single shot: with an interval of one hour, checks come after 3 s,
    // 1 h, 2 h and so on.
    _updateCheckTimer.start(timerInterval());
}

int UpdaterScheduler::timerInterval()
{
    // Example: 30 days are 2,592,000,000 ms, above INT_MAX (2,147,483,647), so the timer runs on
    // INT_MAX. A negative interval becomes 0.
    const qint64 configured = _intervalSource().count();
    if (configured <= INT_MAX)
        return int(qMax<qint64>(configured, 0));
    // The timer counts in 32-bit milliseconds (about 24.8 days); a longer interval would wrap.
    if (_clampWarnedFor != configured) {
        qCWarning(lcUpdater) << "Update check interval of" << configured
                             << "ms is beyond the timer's range, using" << INT_MAX << "ms";
        // This method runs at every timer step; remembering the value limits the warning to once
        // until a different oversized interval is configured.
        _clampWarnedFor = configured;
    }
    return INT_MAX;
}

void UpdaterScheduler::slotTimerFired()
{
    const int interval = timerInterval();
    // Setting the interval of a running QTimer restarts its countdown, so it is touched only on a
    // real change.
    if (interval != _updateCheckTimer.interval()) {
        _updateCheckTimer.setInterval(interval);
        qCInfo(lcUpdater).nospace() << "Setting new update check interval " << interval;
    }

    const ConfigFile config;
    if (config.skipUpdateCheck() || !config.autoUpdateCheck()) {
        qCInfo(lcUpdater) << "Skipping update check because of config file";
        // Only this check is dropped. The repeating timer keeps running, so switching checks on
        // again needs no restart.
        return;
    }
    if (auto *updater = Updater::instance())
        updater->backgroundCheckForUpdate();
}

} // namespace HVC
