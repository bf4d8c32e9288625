// The bandwidth manager: limit changes every 10 s, quotas every second.
#include "bandwidthmanager.h"

#include "getfilejob.h"
#include "uploaddevice.h"

#include <QLoggingCategory>

namespace HVC {

// Shares an upload and a download limit, in bytes per second, evenly among the registered devices
// and jobs. Two timers drive it: the slow one asks the limit sources for new values and switches
// limiting on or off, the fast one hands out quotas from the values cached by the slow one. A
// changed limit can therefore take up to ten seconds to show. Both directions work alike but keep
// separate lists and limits, and a limit of 0 or less means unlimited.
Q_LOGGING_CATEGORY(lcBandwidthManager, "brevora.sync.bandwidthmanager", QtInfoMsg)

namespace {
    constexpr int switchingIntervalMsec = 10 * 1000;
    // The quota is the limit undivided by time, so this interval must stay at one second for
    // limits to mean bytes per second.
    constexpr int quotaIntervalMsec = 1000;
}

BandwidthManager::BandwidthManager(LimitSource uploadLimit, LimitSource downloadLimit, QObject *parent)
    : QObject(parent)
    , _uploadLimitSource(std::move(uploadLimit))
    , _downloadLimitSource(std::move(downloadLimit))
{
    // A source that is not set counts as 0, so that direction runs unlimited.
    _currentUploadLimit = _uploadLimitSource ? _uploadLimitSource() : 0;
    _currentDownloadLimit = _downloadLimitSource ? _downloadLimitSource() : 0;

    _switchingTimer.setInterval(switchingIntervalMsec);
    connect(&_switchingTimer, &QTimer::timeout, this, &BandwidthManager::switchingTimerExpired);
    _switchingTimer.start();
    // The owner sets its limits right after creating the manager: pick them up at once.
    QMetaObject::invokeMethod(this, "switchingTimerExpired", Qt::QueuedConnection);

    _absoluteLimitTimer.setInterval(quotaIntervalMsec);
    connect(&_absoluteLimitTimer, &QTimer::timeout, this, &BandwidthManager::absoluteLimitTimerExpired);
    _absoluteLimitTimer.start();
}

BandwidthManager::~BandwidthManager() = default;

// The list holds plain pointers and does not own the devices; the destroyed signal takes each one
// out before the next timer tick could use it. The current limit is applied here because
// switchingTimerExpired only touches devices when the limit changes, so a late one would otherwise
// miss it.
void BandwidthManager::registerUploadDevice(UploadDevice *device)
{
    _uploadDevices.push_back(device);
    connect(device, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice);
    device->setBandwidthLimited(_currentUploadLimit > 0);
    device->setChoked(false);
}

void BandwidthManager::unregisterUploadDevice(QObject *device)
{
    // Compared as objects: a destroyed device is no longer an UploadDevice.
    _uploadDevices.remove_if([device](UploadDevice *d) { return static_cast<QObject *>(d) == device; });
}

void BandwidthManager::registerDownloadJob(GETFileJob *job)
{
    _downloadJobs.push_back(job);
    connect(job, &QObject::destroyed, this, &BandwidthManager::unregisterDownloadJob);
    job->setBandwidthLimited(_currentDownloadLimit > 0);
    job->setChoked(false);
}

void BandwidthManager::unregisterDownloadJob(QObject *job)
{
    _downloadJobs.remove_if([job](GETFileJob *j) { return static_cast<QObject *>(j) == job; });
}

// Runs each second and divides by the number registered at that moment, so shares adapt as
// transfers come and go. Division rounds down: 100000 among 3 devices gives 33333 each. The check
// for an empty list also guards the division by zero.
void BandwidthManager::absoluteLimitTimerExpired()
{
    if (_currentUploadLimit > 0 && !_uploadDevices.empty()) {
        const qint64 quota = _currentUploadLimit / qint64(_uploadDevices.size());
        qCDebug(lcBandwidthManager) << "Upload quota per device" << quota << "for" << _uploadDevices.size();
        for (UploadDevice *device : _uploadDevices)
            device->giveBandwidthQuota(quota);
    }
    if (_currentDownloadLimit > 0 && !_downloadJobs.empty()) {
        const qint64 quota = _currentDownloadLimit / qint64(_downloadJobs.size());
        qCDebug(lcBandwidthManager) << "Download quota per job" << quota << "for" << _downloadJobs.size();
        for (GETFileJob *job : _downloadJobs)
            job->giveBandwidthQuota(quota);
    }
}

void BandwidthManager::switchingTimerExpired()
{
    const qint64 newUploadLimit = _uploadLimitSource ? _uploadLimitSource() : 0;
    // Without a change nothing is sent, as each device already got this state on registration or
    // at the last change.
    if (newUploadLimit != _currentUploadLimit) {
        qCInfo(lcBandwidthManager) << "Upload Bandwidth limit changed" << _currentUploadLimit
                                   << newUploadLimit;
        _currentUploadLimit = newUploadLimit;
        for (UploadDevice *device : _uploadDevices) {
            device->setBandwidthLimited(newUploadLimit > 0);
            device->setChoked(false);
        }
    }
    const qint64 newDownloadLimit = _downloadLimitSource ? _downloadLimitSource() : 0;
    if (newDownloadLimit != _currentDownloadLimit) {
        qCInfo(lcBandwidthManager) << "Download Bandwidth limit changed" << _currentDownloadLimit
                                   << newDownloadLimit;
        _currentDownloadLimit = newDownloadLimit;
        for (GETFileJob *job : _downloadJobs) {
            job->setBandwidthLimited(newDownloadLimit > 0);
            job->setChoked(false);
        }
    }
}

} // namespace HVC
