// Shares a sync run's upload and download limits between its running transfers: once a second
// each registered upload device and download job gets an equal byte quota.
#pragma once

#include "tolvarysynclib.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <list>

namespace HVC {

class GETFileJob;
class UploadDevice;

// One per propagator, on its thread. Owns neither the devices nor the jobs it lists: each
// registers and unregisters itself, and a destroyed one is dropped through its destroyed()
// signal. Limits are bytes per second, 0 for none; they are read at start (through the event
// loop) and every 10 s, and a quota replaces the previous one, so unused bytes are lost.
class TOLVARYSYNC_EXPORT BandwidthManager : public QObject
{
    Q_OBJECT
public:
    // Reads a current limit; called on the manager's thread.
    using LimitSource = std::function<qint64()>;

    BandwidthManager(LimitSource uploadLimit, LimitSource downloadLimit, QObject *parent = nullptr);
    ~BandwidthManager() override;

    [[nodiscard]] qint64 currentUploadLimit() const { return _currentUploadLimit; }
    [[nodiscard]] qint64 currentDownloadLimit() const { return _currentDownloadLimit; }
    [[nodiscard]] int uploadDeviceCount() const { return int(_uploadDevices.size()); }
    [[nodiscard]] int downloadJobCount() const { return int(_downloadJobs.size()); }

public slots:
    void registerUploadDevice(HVC::UploadDevice *device);
    void unregisterUploadDevice(QObject *device);
    void registerDownloadJob(HVC::GETFileJob *job);
    void unregisterDownloadJob(QObject *job);

    // Hands out this second's quotas.
    void absoluteLimitTimerExpired();
    // Picks up changed limits.
    void switchingTimerExpired();

private:
    LimitSource _uploadLimitSource;
    LimitSource _downloadLimitSource;
    QTimer _switchingTimer;
    QTimer _absoluteLimitTimer;
    std::list<UploadDevice *> _uploadDevices;
    qint64 _currentUploadLimit = 0;
    std::list<GETFileJob *> _downloadJobs;
    qint64 _currentDownloadLimit = 0;
};

} // namespace HVC
