// The body of every upload request: a read-only window of the upload's one open file that
// serves bytes only as far as its bandwidth quota allows.
#pragma once

#include "tolvarysynclib.h"
#include "uploadsource.h"

#include <QIODevice>
#include <QPointer>

#include <memory>

namespace HVC {

class BandwidthManager;

// Serves `size` bytes of the file from `start` (fewer when the file is shorter when opened),
// read with pread() from the source's descriptor: the devices of several chunks share it.
// Registers with its manager from construction until it has been read to its end or is
// destroyed. Seekable within the window, so a request can be re-sent. A read of 0 bytes means
// "nothing now": the device emits readyRead() when a quota or a flag change lets it go on.
// Lives on the propagator's thread, like the network layer that reads it.
class TOLVARYSYNC_EXPORT UploadDevice : public QIODevice
{
    Q_OBJECT
public:
    UploadDevice(
        std::shared_ptr<const UploadSource> source, qint64 start, qint64 size, BandwidthManager *manager);
    ~UploadDevice() override;

    bool isSequential() const override { return false; }
    // Read-only: any mode with writing is refused. Opens nothing: the source is open already.
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    qint64 size() const override { return _windowSize; }
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

    // Replaces what was left of the last quota.
    void giveBandwidthQuota(qint64 bwq);
    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);
    [[nodiscard]] bool isBandwidthLimited() const { return _bandwidthLimited; }
    [[nodiscard]] bool isChoked() const { return _choked; }
    [[nodiscard]] qint64 bandwidthQuota() const { return _bandwidthQuota; }
    [[nodiscard]] qint64 reportedSent() const { return _reportedSent; }

public slots:
    // The request's upload progress; both zero is no report.
    void slotJobUploadProgress(qint64 sent, qint64 total);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    void unregister();

    std::shared_ptr<const UploadSource> _source;
    qint64 _windowStart = 0;
    qint64 _windowSize = 0;
    qint64 _bytesRead = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    qint64 _bandwidthQuota = 0;
    qint64 _reportedSent = 0;
    bool _bandwidthLimited = false;
    bool _choked = false;
};

} // namespace HVC
