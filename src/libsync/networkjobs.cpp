// Simple request, file, avatar and icon jobs.
#include "networkjobs.h"

#include "davnamespaces.h"
#include "propfindjob.h"
#include "replysizelimit.h"
#include "utility.h"

#include <QBuffer>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace HVC {

// Sends single HTTP requests and turns each outcome into a signal or a callback. The jobs derived
// from AbstractNetworkJob send first and start the base job afterwards; their finished() then
// hands on the reply or the picture decoded from it. The icon download works without that base
// class: it sends raw requests through the account, sets its own limits for time and size, and
// loops between get() and finished() while redirects come. The private-link lookup rests on a
// PROPFIND and falls back to links built from a file id.
Q_LOGGING_CATEGORY(lcAvatarJob, "brevora.sync.networkjob.avatar", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSimpleFileJob, "brevora.sync.networkjob.simplefilejob", QtInfoMsg)

SimpleNetworkJob::SimpleNetworkJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
}

QNetworkReply *SimpleNetworkJob::startRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    auto reply = sendRequest(verb, url, req, requestBody);
    start();
    return reply;
}

bool SimpleNetworkJob::finished()
{
    emit finishedSignal(reply());
    return true;
}

SimpleFileJob::SimpleFileJob(AccountPtr account, const QString &filePath, QObject *parent)
    : AbstractNetworkJob(account, filePath, parent)
{
}

// Resolves the job's path below the WebDAV root and leaves the rest to the URL overload, so both
// forms record the verb and log errors alike.
QNetworkReply *SimpleFileJob::startRequest(
    const QByteArray &verb, QNetworkRequest req, QIODevice *requestBody)
{
    return startRequest(verb, makeDavUrl(path()), req, requestBody);
}

QNetworkReply *SimpleFileJob::startRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    // Kept because finished() names the verb in its log line.
    _verb = verb;
    const auto reply = sendRequest(verb, url, req, requestBody);
    if (reply->error() != QNetworkReply::NoError)
        qCWarning(lcSimpleFileJob) << verb << " Network error: " << replyErrorStringForLog(*reply);
    AbstractNetworkJob::start();
    return reply;
}

bool SimpleFileJob::finished()
{
    qCInfo(lcSimpleFileJob) << _verb << "for" << reply()->request().url().toString(QUrl::RemoveUserInfo)
                            << "FINISHED WITH STATUS" << replyStatusString();
    emit finishedSignal(reply());
    return true;
}

AvatarJob::AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    // 0x0A0000 stands for 10.0.0, so a server at 0x090100 gets the index.php form.
    const QString pattern = account->serverVersionInt() >= 0x0A0000
        ? QStringLiteral("remote.php/dav/avatars/%1/%2.png")
        : QStringLiteral("index.php/avatar/%1/%2");
    // The two-argument arg() fills both places in one pass: a user id that itself contains "%2" is
    // not mistaken for the place of the size.
    _avatarUrl = Utility::concatUrlPath(account->url(), pattern.arg(userId, QString::number(size)));
}

void AvatarJob::start()
{
    sendRequest("GET", _avatarUrl, QNetworkRequest());
    AbstractNetworkJob::start();
}

QImage AvatarJob::makeCircularAvatar(const QImage &baseAvatar, int maxDiameter)
{
    if (baseAvatar.isNull())
        return {};

    // A 16000 pixel wide input with maxDiameter 128 gives min(16000, 128, 512) = 128. The lower
    // bound of 1 keeps the image valid when maxDiameter is zero or negative.
    const int dim = qMax(1, std::min({baseAvatar.width(), maxDiameter, maxAvatarSize}));
    QImage avatar(dim, dim, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and those outside the circle are never drawn.
    avatar.fill(Qt::transparent);

    // Only the input's top square can show: a taller input is cut at the bottom. It is drawn
    // scaled to the circle's width, never copied at its own size.
    const qreal width = baseAvatar.width();
    // A 100 x 300 input shows its top 100 x 100. A 200 x 100 input drawn at dim 100 keeps its
    // proportions: its height becomes 100 * 100 / 200 = 50, and the lower half of the circle stays
    // transparent.
    const qreal shownHeight = qMin<qreal>(baseAvatar.height(), width);
    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath path;
    path.addEllipse(0, 0, dim, dim);
    // The clip has to be set before drawImage(), as it only affects what is painted after it.
    painter.setClipPath(path);
    painter.drawImage(
        QRectF(0, 0, dim, shownHeight * dim / width), baseAvatar, QRectF(0, 0, width, shownHeight));
    // Painting ends explicitly, so the image is returned with no painter active on it.
    painter.end();
    return avatar;
}

bool AvatarJob::finished()
{
    QImage avatarImage;
    // Without a status of 200 the image stays null, and so it does for an empty body or data that
    // does not decode. The signal below is emitted in all these cases, so the receiver tells
    // failure by isNull().
    if (reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        const QByteArray data = reply()->readAll();
        if (!data.isEmpty()) {
            avatarImage = decodeServerImage(data);
            if (!avatarImage.isNull())
                qCDebug(lcAvatarJob) << "Retrieved Avatar pixmap!";
        }
    }
    emit avatarPixmap(avatarImage);
    return true;
}

QImage decodeServerImage(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    // size() asks the format's header and decodes no pixels. A format that declares none gives an
    // invalid size of -1 x -1, which passes this test and is left to the allocation limit below. A
    // side of exactly 2048 is still accepted.
    const QSize declared = reader.size();
    if (declared.width() > maxServerImageSide || declared.height() > maxServerImageSide) {
        qCWarning(lcAvatarJob) << "Refusing a picture that declares" << declared.width() << "x"
                               << declared.height() << "pixels";
        return {};
    }
    // A format that declares no size still cannot take more than a picture of the bound would,
    // at up to 8 bytes a pixel (16 bits a channel).
    constexpr qint64 maxBytes = qint64(maxServerImageSide) * maxServerImageSide * 8;
    // The limit counts in whole MiB: 2048 * 2048 * 8 bytes are 32 MiB, and the added one makes it
    // 33. It is a static setting of QImageReader, so it also applies to readers created elsewhere
    // in the process.
    reader.setAllocationLimit(int(maxBytes / (1024 * 1024)) + 1);
    return reader.read();
}

IconJob::IconJob(AccountPtr account, const QUrl &url, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _redirectsLeft(QNetworkRequest().maximumRedirectsAllowed())
{
    get(url);
}

// Sends one request, for the first URL as well as for each redirect target. Every call makes a
// fresh request, so the time-out and the size limit start anew with each hop.
void IconJob::get(const QUrl &url)
{
    // An icon URL comes from the server: never a local file or another protocol.
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
        // The constructor calls get() before its caller can connect to error(), so the failure is
        // queued rather than emitted here. With the job as context, the call is dropped if the job
        // is deleted first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                deleteLater();
                emit error(QNetworkReply::ProtocolUnknownError);
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    // The network library only reports the target this way; finished() decides whether to follow
    // it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Not a timed job: a server that stops answering would otherwise keep the job, and with it
    // the account, alive for good.
    request.setTransferTimeout(AbstractNetworkJob::httpTimeoutMsec());
    _manager = _account->sharedNetworkAccessManager();
    const auto reply = _account->sendRawRequest(QByteArrayLiteral("GET"), url, request);
    // Read whole: bounded as the network jobs bound theirs, so a server cannot send more than
    // any icon needs.
    limitReplySize(reply, AbstractNetworkJob::defaultMaxReplyBytes);
    connect(reply, &QNetworkReply::finished, this, &IconJob::finished);
}

void IconJob::finished()
{
    // The reply is known only as the signal's sender, so this slot does nothing when called
    // directly.
    const auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // Read below, freed afterwards: the manager would otherwise keep every icon reply.
    reply->deleteLater();

    const QUrl requested = reply->request().url();
    QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (reply->error() == QNetworkReply::NoError && !target.isEmpty()) {
        // The target may be relative: "/icon.png" takes its scheme and host from the URL just
        // requested. The scheme checks below need the resolved form.
        target = requested.resolved(target);
        // Tested before the general scheme check, so leaving https for any other scheme reports
        // InsecureRedirectError, while http to an unsupported scheme reports ProtocolUnknownError.
        if (requested.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
            deleteLater();
            emit error(QNetworkReply::InsecureRedirectError);
            return;
        }
        // As the network library's own redirect policy: never to a local file or another protocol.
        if (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")) {
            deleteLater();
            emit error(QNetworkReply::ProtocolUnknownError);
            return;
        }
        // The count is compared before it is lowered: with 2 left, two more redirects are followed
        // and the third one fails.
        if (_redirectsLeft-- <= 0) {
            deleteLater();
            emit error(QNetworkReply::TooManyRedirectsError);
            return;
        }
        get(target);
        return;
    }

    // Deletion waits for the event loop, so the job can still emit below.
    deleteLater();
    const auto networkError = reply->error();
    if (networkError != QNetworkReply::NoError) {
        emit error(networkError);
        return;
    }
    emit jobFinished(reply->readAll());
}

void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath,
    const QByteArray &numericFileId, QObject *target, const std::function<void(const QString &url)> &callback)
{
    // Worked out before the request, since both the result and the error handler capture it. It
    // stays empty without a numeric id, and the callback then gets an empty string if the server
    // offers nothing either.
    QString fallback;
    if (!numericFileId.isEmpty())
        fallback = account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);

    auto *job = new PropfindJob(account, remotePath, target);
    // The request names its properties with their namespace, while the result map is keyed by the
    // local name alone.
    const QByteArray hv = QByteArray(hvNamespaceC) + ':';
    job->setProperties({hv + "fileid", hv + "privatelink"});
    job->setTimeout(10 * 1000);
    // The target is the context of both connections and is handed to the job as its parent, so no
    // callback runs once the target is gone.
    QObject::connect(
        job, &PropfindJob::result, target, [account, fallback, callback](const QVariantMap &result) {
            const QString privateLink = result.value(QStringLiteral("privatelink")).toString();
            const QByteArray fileId = result.value(QStringLiteral("fileid")).toByteArray();
            if (!privateLink.isEmpty())
                callback(privateLink);
            else if (!fileId.isEmpty())
                callback(account->deprecatedPrivateLinkUrl(fileId).toString(QUrl::FullyEncoded));
            else
                callback(fallback);
        });
    QObject::connect(
        job, &PropfindJob::finishedWithError, target, [fallback, callback] { callback(fallback); });
    job->start();
}

} // namespace HVC
