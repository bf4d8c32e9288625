// The download request: one file's content from the server into an open device, resumable with
// a Range request, checked against ETag, Content-Range and Content-Length before any body byte
// is written, and read in bounded chunks within the bandwidth manager's quota.
#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitem.h"

#include <QMap>
#include <QPointer>

#include <memory>

class QIODevice;

namespace HVC {

class BandwidthManager;
class StreamChecksum;

// A reply's ETag in the one form of Utility::normalizeEtag: "HV-ETag" when present, else "ETag".
// A compressing server may add its content coding to the tag ("abc-br" for a reply sent in br):
// that suffix goes when the reply carries the coding, or when the tag without it is `known`
// (the version the caller holds, in the same form). A tag equal to `known` stays whole, since
// an opaque value may honestly end so.
TOLVARYSYNC_EXPORT QByteArray getEtagFromReply(QNetworkReply *reply, const QByteArray &known = {});

// Whether a direct-download URL the server offered may be fetched for this account: https, or
// http when the account itself speaks http. Anything else would hand the network library a
// local file, an ftp server or a downgrade to plain text.
TOLVARYSYNC_EXPORT bool isAllowedDirectDownloadUrl(const QUrl &url, const AccountPtr &account);

// Start it once; it emits finishedSignal exactly once, whatever the outcome, and deletes itself
// afterwards. The body reaches the device only after a 2xx reply passed every check; an error
// body stays in the reply for the receiver. The download succeeded only when the reply ended
// without error and incomplete() is false: a reply the network library ends without error may
// still have been cut. The device is the creator's, opened by it, and must outlive the job.
// Main thread only.
class TOLVARYSYNC_EXPORT GETFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: relative to the account's WebDAV URL.
    GETFileJob(AccountPtr account, const QString &path, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &resumeEtag, qint64 resumeOffset,
        QObject *parent = nullptr);
    // A direct-download URL: sent without the account's credentials; the ETag is not checked.
    GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &resumeEtag, qint64 resumeOffset,
        QObject *parent = nullptr);
    ~GETFileJob() override;

    void start() override;
    [[nodiscard]] QString errorString() const override;

    // Aborts a running reply, then closes the device.
    void cancel();

    // Throttling hooks of the bandwidth manager; each schedules a read.
    void setBandwidthManager(BandwidthManager *manager);
    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);
    // Replaces the quota left.
    void giveBandwidthQuota(qint64 quota);
    [[nodiscard]] bool isBandwidthLimited() const { return _bandwidthLimited; }
    [[nodiscard]] bool isChoked() const { return _choked; }

    // The file's size as known before; the base of the decompression safety threshold.
    void setExpectedFileSize(qint64 size) { _expectedFileSize = size; }
    // The file's whole size as the listing gave it; -1 means no check. A Content-Length that
    // does not end the file there, or a body that goes past it, fails the job before a byte
    // beyond it reaches the device.
    void setExpectedContentLength(qint64 size) { _expectedLength = size; }
    // Whether the job ended because the reply did not match the expected length, or because
    // nothing announced its length; what the device holds then is not part of the file.
    [[nodiscard]] bool lengthRefused() const { return _lengthRefused; }
    // The listed version's ETag, normalised: a reply of that version without a length of its own
    // (chunked, compressed, ended by the close) is complete when the file reaches the listed
    // size, and so is such a direct download, whose address the listing gave for that version.
    void setListedEtag(const QByteArray &etag) { _listedEtag = etag; }
    // Whether a reply that ended without error brought fewer or more bytes than were announced
    // for it, or had nothing that announced its size: what the device holds is not the file, and
    // errorStatus() and errorString() say so. A body hashed from its first byte whose digest is
    // the reply's own checksum is whole whatever its length.
    [[nodiscard]] bool incomplete() const { return _incomplete; }

    [[nodiscard]] QByteArray etag() const { return _etag; }
    [[nodiscard]] qint64 lastModified() const { return _lastModified; }
    [[nodiscard]] qint64 contentLength() const { return _contentLength; }
    // 0 once the server ignored the range and the device was emptied.
    [[nodiscard]] qint64 resumeStart() const { return _resumeOffset; }
    [[nodiscard]] qint64 currentDownloadPosition() const;
    [[nodiscard]] SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorStatus(SyncFileItem::Status status) { _errorStatus = status; }
    void setErrorString(const QString &text) { _errorString = text; }
    [[nodiscard]] QUrl directUrl() const { return _directUrl; }

    // Hashes the body on its way to the device, in the type of the reply's best checksum header,
    // so that the file need not be read back to check it. Set before start().
    void setHashBody(bool hash) { _hashBody = hash; }
    // The type and digest of the whole body written from the file's first byte; both empty when
    // it was not hashed (resumed, no known checksum header, not asked for, not finished).
    [[nodiscard]] QByteArray bodyChecksumType() const { return _bodyChecksumType; }
    [[nodiscard]] QByteArray bodyChecksum() const { return _bodyChecksum; }
    // With setHashBody, hashes the body in this type too (the content checksum a receiver keeps)
    // where the reply's checksum header names another type or none. Set before start().
    void setContentChecksumType(const QByteArray &type) { _contentChecksumType = type; }
    // The whole body's digest in that type, under the same conditions as bodyChecksum(); empty
    // when the body hash already is of that type, or there is none.
    [[nodiscard]] QByteArray contentChecksum() const { return _contentChecksum; }

signals:
    void finishedSignal();
    void downloadProgress(qint64 received, qint64 total);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    void onTimedOut() override;
    // Returns what the device reports as written, -1 on error.
    virtual qint64 writeToDevice(const QByteArray &data);

private slots:
    void slotReadyRead();
    void slotMetaDataChanged();

private:
    // Empties the device for a whole file the server sent instead of the asked-for range: a file
    // on its open handle, never by its name; a buffer in memory. False for any other device.
    bool restartDevice();
    void streamToDevice();
    void failOnHeaders(const QString &text);
    void failOnLength(const QString &text);
    [[nodiscard]] bool checkContentLength(const QNetworkReply &reply);
    // At the end of a reply without error: whether the body written is all that was announced,
    // or, written from the first byte, has the digest the reply's checksum gave (bodyChecksum,
    // empty when not hashed); sets the error otherwise.
    bool checkBodyComplete(const QNetworkReply &reply, const QByteArray &bodyChecksum);
    // Small while throttled or choked, larger otherwise.
    [[nodiscard]] qint64 replyReadBufferSize() const;
    void updateReplyReadBufferSize();
    static void setReadBufferSize(QNetworkReply *reply, qint64 size);
    void emitFinishedOnce();
    void unregisterFromManager();

    QIODevice *_device = nullptr;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QByteArray _resumeEtag;
    qint64 _expectedLength = -1;
    qint64 _resumeOffset = 0;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    QUrl _directUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _choked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    bool _finishedEmitted = false;
    qint64 _lastModified = 0;
    // Set once a 2xx reply passed every check; only then is the body written.
    bool _saveBodyToFile = false;
    // Set once the current reply's status is 2xx: its buffer follows the bandwidth from then on.
    bool _bodyStreams = false;
    qint64 _expectedFileSize = 0;
    qint64 _contentLength = -1;
    // Body bytes of this reply written to the device.
    qint64 _bodyBytesWritten = 0;
    bool _lengthRefused = false;
    QByteArray _listedEtag;
    bool _incomplete = false;
    // Reused by every read of the body, so that no read allocates.
    QByteArray _readBuffer;
    bool _hashBody = false;
    std::unique_ptr<StreamChecksum> _bodyHash;
    QByteArray _bodyHashType;
    // The digest the reply's checksum header gives, in _bodyHashType.
    QByteArray _replyChecksum;
    QByteArray _bodyChecksumType;
    QByteArray _bodyChecksum;
    QByteArray _contentChecksumType;
    std::unique_ptr<StreamChecksum> _contentHash;
    QByteArray _contentChecksum;
};

} // namespace HVC
