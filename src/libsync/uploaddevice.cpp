// The upload device: a throttled window of a local file.
#include "uploaddevice.h"

#include "asserts.h"
#include "bandwidthmanager.h"
#include "filesystembase.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcUploadDevice, "brevora.sync.uploaddevice", QtInfoMsg)

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *manager)
    : _file(fileName)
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

    QString openError;
    if (!FileSystem::openAndSeekFileSharedRead(&_file, &openError, _windowStart)) {
        setErrorString(openError);
        return false;
    }
    if (_expectedInode != 0 && _file.openedInode() != _expectedInode) {
        qCWarning(lcUploadDevice) << "Not reading" << _file.fileName() << ": another file than discovery saw";
        _file.close();
        setErrorString(tr("The local file was replaced since it was examined."));
        return false;
    }
    // The size of the file as opened: it may have shrunk since the window was planned.
    const qint64 fileSize = _file.size();
    _windowSize = qMax<qint64>(0, qMin(_windowSize, fileSize - _windowStart));
    _bytesRead = 0;
    return QIODevice::open(mode);
}

void UploadDevice::close()
{
    _file.close();
    QIODevice::close();
}

bool UploadDevice::seek(qint64 pos)
{
    if (!QIODevice::seek(pos))
        return false;
    if (pos < 0 || pos > _windowSize)
        return false;
    _bytesRead = pos;
    _file.seek(_windowStart + pos);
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
    const qint64 got = _file.read(data, maxlen);
    if (got < 0) {
        qCWarning(lcUploadDevice) << "Error reading" << _file.fileName() << _file.errorString() << got;
        setErrorString(_file.errorString());
        return -1;
    }
    if (got == 0) {
        setErrorString(QString());
        return 0;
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
