// Small request jobs other parts build on: one request whose reply the caller handles, one
// request about a file, the avatar download, the icon download and the private-link lookup.
#pragma once

#include "abstractnetworkjob.h"

#include <QImage>

#include <functional>

namespace HVC {

// One request to an absolute URL; the receiver of finishedSignal reads the reply, after which
// the job deletes itself.
class TOLVARYSYNC_EXPORT SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleNetworkJob(AccountPtr account, QObject *parent = nullptr);

    // Sends and starts the job; returns the reply.
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url,
        QNetworkRequest req = QNetworkRequest(), QIODevice *requestBody = nullptr);

signals:
    void finishedSignal(QNetworkReply *reply);

private slots:
    bool finished() override;
};

// One request about a file of the account's WebDAV tree (path relative to the DAV root); logs
// its outcome and hands the reply to finishedSignal.
class TOLVARYSYNC_EXPORT SimpleFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleFileJob(AccountPtr account, const QString &filePath, QObject *parent = nullptr);

    QNetworkReply *startRequest(
        const QByteArray &verb, QNetworkRequest req = QNetworkRequest(), QIODevice *requestBody = nullptr);
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url,
        QNetworkRequest req = QNetworkRequest(), QIODevice *requestBody = nullptr);

signals:
    void finishedSignal(QNetworkReply *reply);

protected slots:
    bool finished() override;

private:
    QByteArray _verb;
};

// Downloads a user's avatar; emits exactly one image, null on any failure.
class TOLVARYSYNC_EXPORT AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // The URL depends on the server version: remote.php/dav/avatars from 10.0.0 on, else index.php/avatar.
    AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent = nullptr);

    void start() override;

    // Cropped to a circle whose diameter is the input's width, but at most maxDiameter (the
    // size the avatar is shown at) and maxAvatarSize: a wider input is scaled down to it as it
    // is drawn, so a picture 16000 pixels wide costs no 16000 x 16000 image.
    static QImage makeCircularAvatar(const QImage &baseAvatar, int maxDiameter = maxAvatarSize);
    static constexpr int maxAvatarSize = 512;

    [[nodiscard]] QUrl avatarUrl() const { return _avatarUrl; }

signals:
    void avatarPixmap(const QImage &image);

private slots:
    bool finished() override;

private:
    QUrl _avatarUrl;
};

// Decodes a picture a server sent. A null image when the data is no picture, or when the size it
// declares is wider or taller than maxServerImageSide: such a picture is refused before a pixel
// is decoded, since a few bytes can declare gigabytes.
TOLVARYSYNC_EXPORT QImage decodeServerImage(const QByteArray &data);
constexpr int maxServerImageSide = 2048;

// Downloads one icon at once, following redirects (never from https to http); deletes itself
// when its last reply has finished. A URL of another scheme than http(s) fails with
// ProtocolUnknownError, from the event loop. A request without progress for the HTTP time-out fails with
// OperationCanceledError, and so does a reply larger than
// AbstractNetworkJob::defaultMaxReplyBytes. Redirects are followed here
// rather than inside the network library, so that a redirect to another server goes out as a
// new request without the account's credentials.
class TOLVARYSYNC_EXPORT IconJob : public QObject
{
    Q_OBJECT
public:
    IconJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

signals:
    void jobFinished(const QByteArray &iconData);
    void error(QNetworkReply::NetworkError errorType);

private slots:
    void finished();

private:
    void get(const QUrl &url);

    AccountPtr _account;
    // Kept while the reply runs: it would die with a manager the account replaced.
    QSharedPointer<QNetworkAccessManager> _manager;
    int _redirectsLeft = 0;
};

// Finds the permanent link that opens a file in the browser and calls `callback` with it exactly
// once, from the event loop, in `target`'s context: the server's private link, else the
// deprecated link of the server's file id, else that of `numericFileId` (empty when none is
// known). Nothing is called when `target` goes first.
TOLVARYSYNC_EXPORT void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath,
    const QByteArray &numericFileId, QObject *target,
    const std::function<void(const QString &url)> &callback);

} // namespace HVC
