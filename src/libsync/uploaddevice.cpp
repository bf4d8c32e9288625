// The upload device: a throttled window of the upload's open file.
#include "uploaddevice.h"

#include "asserts.h"
#include "bandwidthmanager.h"

#include <QLoggingCategory>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcUploadDevice, "brevora.sync.uploaddevice", QtInfoMsg)

UploadDevice::UploadDevice(
    std::shared_ptr<const UploadSource> source, qint64 start, qint64 size, BandwidthManager *manager)
    : _source(std::move(source))
    , _windowStart(start)
    , _windowSize(size)
    , _bandwidthManager(manager)
{
    ASSERT(manager);
    if (_bandwidthManager)
        _bandwidthManager->registerUploadDevice(this);
}

UploadDevice::~UploadDevice()
{
    unregister();
}

void UploadDevice::unregister()
{
    if (_bandwidthManager)
        _bandwidthManager->unregisterUploadDevice(this);
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly)
        return false;
    struct stat info;
    if (!_source || !_source->now(&info)) {
        setErrorString(tr("The local file cannot be read."));
        return false;
    }
    // The size of the file now: it may have shrunk since the window was planned.
    _windowSize = qMax<qint64>(0, qMin(_windowSize, qint64(info.st_size) - _windowStart));
    _bytesRead = 0;
    return QIODevice::open(mode);
}

void UploadDevice::close()
{
    QIODevice::close();
}

bool UploadDevice::seek(qint64 pos)
{
    if (!QIODevice::seek(pos))
        return false;
    if (pos < 0 || pos > _windowSize)
        return false;
    _bytesRead = pos;
    return true;
}

bool UploadDevice::atEnd() const
{
    return _bytesRead >= _windowSize;
}

qint64 UploadDevice::bytesAvailable() const
{
    return _windowSize - _bytesRead + QIODevice::bytesAvailable();
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (_bytesRead >= _windowSize) {
        unregister();
        return -1;
    }
    maxlen = qMin(maxlen, _windowSize - _bytesRead);
    if (maxlen <= 0)
        return 0;
    if (_choked)
        return 0;
    if (_bandwidthLimited) {
        maxlen = qMin(maxlen, _bandwidthQuota);
        if (maxlen <= 0)
            return 0;
        _bandwidthQuota -= maxlen;
    }
    ssize_t got = -1;
    do {
        got = ::pread(_source->descriptor(), data, size_t(maxlen), off_t(_windowStart + _bytesRead));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const QString error = qt_error_string(errno);
        qCWarning(lcUploadDevice) << "Error reading" << _source->name() << error;
        setErrorString(error);
        return -1;
    }
    if (got == 0) {
        // The file ended inside the window: it shrank while it was sent.
        qCWarning(lcUploadDevice) << _source->name() << "ended before the bytes the request announced";
        setErrorString(tr("The local file changed while it was sent."));
        return -1;
    }
    _bytesRead += got;
    return got;
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    ASSERT(false, "write to read only device");
    return 0;
}

void UploadDevice::giveBandwidthQuota(qint64 bwq)
{
    if (atEnd())
        return;
    _bandwidthQuota = bwq;
    QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
}

void UploadDevice::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
}

void UploadDevice::setChoked(bool choked)
{
    _choked = choked;
    if (!_choked)
        QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
}

void UploadDevice::slotJobUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 || total == 0)
        return;
    _reportedSent = sent;
}

} // namespace HVC
