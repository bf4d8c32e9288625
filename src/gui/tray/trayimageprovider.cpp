// The tray image provider and its responses.
#include "trayimageprovider.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "accountmanager.h"
#include "localmimetype.h"
#include "networkjobs.h"
#include "replysizelimit.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFileIconProvider>
#include <QIcon>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QPainter>
#include <QSvgRenderer>

namespace HVC {

Q_LOGGING_CATEGORY(lcTrayImageProvider, "brevora.gui.trayimageprovider", QtInfoMsg)

namespace {
    // Raised on the main thread when a fetch starts and read by networkRequestCount() from
    // whatever thread asks, hence atomic.
    QAtomicInt networkRequests;

    const QLatin1String resourcePrefix(":/client");
    const QLatin1String fileIconPrefix(":/fileicon");

    // Whether url is on the account's server: same scheme, host and port, and a path at or
    // below the account's, at a segment boundary. A text prefix would hand the account's
    // credentials to "https://host.evil.net" or "https://host@evil.net".
    bool isAccountUrl(const Account &account, const QUrl &url)
    {
        if (!account.isAccountOrigin(url))
            return false;
        // The added slash makes the comparison stop at a segment boundary. For an account at
        // "/cloud" the base is "/cloud/": "/cloud/a.svg" matches and "/cloudy/a.svg" does not.
        QString basePath = account.url().path();
        if (!basePath.endsWith(QLatin1Char('/')))
            basePath += QLatin1Char('/');
        const QString path = url.path();
        // The second test admits the account's root written without its slash: "/cloud" plus "/"
        // equals "/cloud/".
        return path.startsWith(basePath) || path + QLatin1Char('/') == basePath;
    }

    // A resource rendered to the requested size without pixmaps, which belong to the main thread.
    QImage renderResource(const QString &path, const QSize &requestedSize)
    {
        if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
            QSvgRenderer renderer(path);
            if (!renderer.isValid())
                return {};
            // A size with a zero side, such as 32x0, counts as no request, and the SVG's own
            // default size is used.
            const QSize size =
                requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : renderer.defaultSize();
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            renderer.render(&painter);
            return image;
        }
        // A file that cannot be read gives a null image, returned unscaled. Proportions are kept:
        // a 100x50 picture requested at 32x32 comes back as 32x16.
        QImage image(path);
        if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
            image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
} // namespace

TrayImageCache::Key TrayImageCache::key(const QString &id, const QSize &size)
{
    // The id goes in whole, colour suffix included, so the same icon in two colours takes two
    // entries. "a.svg/red" at 16x16 becomes "a.svg/red@16x16".
    return id + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x')
        + QString::number(size.height());
}

bool TrayImageCache::lookup(const Key &key, QImage *image)
{
    // The lock is needed even to read: object() also marks the entry as recently used. The image
    // is copied out under it, because a later insert may evict the entry and delete what the
    // pointer refers to.
    QMutexLocker locker(&_mutex);
    if (const QImage *cached = _images.object(key)) {
        *image = *cached;
        return true;
    }
    return false;
}

bool TrayImageCache::joinPending(const Key &key, AsyncImageResponse *response)
{
    QMutexLocker locker(&_mutex);
    auto it = _pending.find(key);
    if (it == _pending.end()) {
        // The empty list marks the key as being fetched. The caller that gets false now owes a
        // call to complete(); without it, responses that join later would wait forever.
        _pending.insert(key, {});
        return false;
    }
    it->append(response);
    return true;
}

QList<QPointer<AsyncImageResponse>> TrayImageCache::complete(const Key &key, const QImage &image)
{
    QMutexLocker locker(&_mutex);
    // A null image is not stored, so a failed fetch is tried again by the next request. The cost
    // is the size in bytes: a 64x64 image of 32-bit pixels costs 16384, so the cache holds 2048 of
    // them. The cache owns the copy made here.
    if (!image.isNull())
        _images.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
    // Taking the entry also removes the mark of a running fetch. The waiters are returned rather
    // than told here, so that they are finished after the lock is released.
    return _pending.take(key);
}

void TrayImageCache::clear()
{
    QMutexLocker locker(&_mutex);
    // Running fetches keep their waiters: _pending is left alone, and their images are stored when
    // they arrive.
    _images.clear();
}

TrayImageProvider::TrayImageProvider()
    : _cache(std::make_shared<TrayImageCache>())
{
}

TrayImageProvider::~TrayImageProvider() = default;

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    // The engine takes over the response. It shares ownership of the cache, so a response that
    // outlives the provider can still complete its key.
    return new AsyncImageResponse(id, requestedSize, _cache);
}

int TrayImageProvider::networkRequestCount()
{
    return networkRequests.loadRelaxed();
}

} // namespace HVC

using namespace HVC;

// Ends in one of four ways: nothing to load, a cached image, joining a running fetch, or starting
// on the first source. A request that finishes in here emits finished() before the caller has the
// object, so a listener connected afterwards must also ask isFinished().
AsyncImageResponse::AsyncImageResponse(
    const QString &id, const QSize &requestedSize, std::shared_ptr<HVC::TrayImageCache> cache)
    : _requestedSize(requestedSize)
    , _cache(std::move(cache))
{
    if (id.isEmpty()) {
        setImageAndEmitFinished({});
        return;
    }

    // A trailing colour recolours server SVGs; only that last segment goes, so a colour name
    // inside a URL stays where it is.
    QString sources = id;
    const QStringList parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
        const QColor color = QColor::fromString(parts.last());
        const QString suffix = QLatin1Char('/') + parts.last();
        // Empty parts were skipped in the split, so an id ending in "/red/" also has "red" as its
        // last part. The endsWith test leaves such an id whole instead of chopping the wrong
        // characters.
        if (color.isValid() && sources.endsWith(suffix)) {
            _svgRecolor = color;
            sources.chop(suffix.size());
        }
    }
    _imagePaths = sources.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (_imagePaths.isEmpty()) {
        setImageAndEmitFinished({});
        return;
    }

    if (_cache) {
        const auto key = HVC::TrayImageCache::key(id, requestedSize);
        QImage cached;
        if (_cache->lookup(key, &cached)) {
            setImageAndEmitFinished(cached);
            return;
        }
        // Purely local sources are drawn anew each time: _pendingKey stays empty, so the result is
        // not stored. One server source among them is enough to take the shared path.
        const bool local = std::all_of(_imagePaths.cbegin(), _imagePaths.cend(), [](const QString &path) {
            return path.startsWith(resourcePrefix) || path.startsWith(fileIconPrefix);
        });
        if (!local) {
            // A response that joined does nothing more itself; the fetching one finishes it. The
            // one that goes on keeps the key, and with it the duty to complete it.
            if (_cache->joinPending(key, this))
                return;
            _pendingKey = key;
        }
    }
    processNextImage();
}

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

void AsyncImageResponse::setImageAndEmitFinished(const QImage &image)
{
    // Later results are ignored, so the key is completed and finished() emitted a single time.
    if (_finished)
        return;
    _finished = true;
    _image = image;
    // Done for a null image too: otherwise the waiters of a failed fetch would never finish.
    if (_cache && !_pendingKey.isEmpty()) {
        const auto waiters = _cache->complete(_pendingKey, image);
        for (const auto &waiter : waiters) {
            // The call runs on the waiter's own thread, at once or queued. The waiter is tested
            // again there because it may have been deleted while the call was queued.
            if (waiter)
                QMetaObject::invokeMethod(waiter.data(), [waiter, image] {
                    if (waiter)
                        waiter->setImageAndEmitFinished(image);
                });
        }
    }
    emit finished();
}

void AsyncImageResponse::processNextImage()
{
    // Reached when the last source gave nothing. Only fetchFromServer() advances _index, so a
    // resource or file icon ends the request with whatever it yields, null included.
    if (_index < 0 || _index >= _imagePaths.size()) {
        setImageAndEmitFinished({});
        return;
    }
    const QString path = _imagePaths.at(_index);

    if (path.startsWith(resourcePrefix)) {
        setImageAndEmitFinished(renderResource(path, _requestedSize));
        return;
    }
    if (path.startsWith(fileIconPrefix)) {
        renderLocalIcon(path.mid(fileIconPrefix.size()));
        return;
    }
    fetchFromServer(path);
}

// The platform's file-type icons belong to the main thread: asked there, drawn back here. Never
// a blocking call: the main thread may be waiting for this thread as the engine goes. The file's
// type is read as localMimeType reads it: never through a link nor from a FIFO at its name.
void AsyncImageResponse::renderLocalIcon(const QString &path)
{
    const QSize size = _requestedSize.isValid() && !_requestedSize.isEmpty() ? _requestedSize : QSize(64, 64);
    QPointer<AsyncImageResponse> self(this);
    // Path and size are captured by value, so the main thread reads no members of the response.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self, path, size] {
        const QFileIconProvider provider;
        const QMimeType type = localMimeType(path);
        QIcon icon = type.name() == QLatin1String("inode/directory")
            ? provider.icon(QAbstractFileIconProvider::Folder)
            : QIcon::fromTheme(type.iconName());
        // The icon theme may have no icon for the type; the generic file icon then stands in.
        if (icon.isNull())
            icon = provider.icon(QAbstractFileIconProvider::File);
        // Converted before it leaves the main thread: a QImage may cross threads, a QPixmap may
        // not.
        const QImage image = icon.pixmap(size).toImage();
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, image] {
                if (self)
                    self->setImageAndEmitFinished(image);
            });
    });
}

void AsyncImageResponse::fetchFromServer(const QString &path)
{
    const QUrl url(path);
    if (!url.isValid() || url.scheme().isEmpty()) {
        setImageAndEmitFinished({});
        return;
    }
    // Advanced before the request, so that an empty reply makes processNextImage() take the next
    // source rather than this one again.
    ++_index;

    QPointer<AsyncImageResponse> self(this);
    // Called on the main thread, it carries the body to the response's thread. With matched false
    // the request ends with a null image; with true the body decides, and may lead on to the next
    // source.
    const auto deliver = [self](const QByteArray &body, bool matched) {
        if (!self)
            return;
        QMetaObject::invokeMethod(self.data(), [self, body, matched] {
            if (!self)
                return;
            if (matched)
                self->processNetworkReply(body);
            else
                self->setImageAndEmitFinished({});
        });
    };
    // The account list and the account's access manager are main-thread data.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [url, deliver] {
        HVC::AccountPtr account;
        const auto accounts = HVC::AccountManager::instance()->accounts();
        for (const auto &state : accounts) {
            if (state && state->account() && isAccountUrl(*state->account(), url)) {
                account = state->account();
                break;
            }
        }
        if (!account) {
            qCDebug(lcTrayImageProvider) << "No account serves" << url.toDisplayString(QUrl::RemoveUserInfo);
            deliver({}, false);
            return;
        }
        // Counted only once an account is found, so URLs that no account serves do not show in the
        // count.
        HVC::networkRequests.ref();
        // Bounded as the network jobs bound theirs: a server that stalls, or sends more than
        // any picture needs, costs neither a hung response nor the memory of its body.
        QNetworkRequest request;
        request.setTransferTimeout(HVC::AbstractNetworkJob::httpTimeoutMsec());
        QNetworkReply *reply = account->sendRawRequest("GET", url, request);
        HVC::limitReplySize(reply, HVC::AbstractNetworkJob::defaultMaxReplyBytes);
        // Both branches deliver, since a reply that delivered nothing would leave this response
        // and its waiters unfinished. The body is read before the reply is given up for deletion.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, deliver] {
            if (!HVC::replySizeRefusal(reply).isEmpty())
                deliver({}, false);
            else
                deliver(reply->readAll(), true);
            reply->deleteLater();
        });
    });
}

void AsyncImageResponse::processNetworkReply(const QByteArray &body)
{
    if (body.isEmpty() || body == "[]") {
        processNextImage();
        return;
    }

    // The type is judged from the bytes, not from the URL's extension or the reply's headers.
    const QMimeType mime = QMimeDatabase().mimeTypeForData(body);
    if (mime.isValid() && mime.inherits(QStringLiteral("image/svg+xml"))) {
        QSvgRenderer renderer;
        if (!renderer.load(body)) {
            processNextImage();
            return;
        }
        // The bound below applies to a requested size as well. Proportions survive it: an SVG
        // twice as wide as high ends up at the maximum width and half that height.
        QSize size =
            _requestedSize.isValid() && !_requestedSize.isEmpty() ? _requestedSize : renderer.defaultSize();
        // The size an SVG declares is the server's word: never more than a bounded picture.
        if (size.width() > HVC::maxServerImageSide || size.height() > HVC::maxServerImageSide)
            size.scale(HVC::maxServerImageSide, HVC::maxServerImageSide, Qt::KeepAspectRatio);
        QImage rendered(size, QImage::Format_ARGB32);
        rendered.fill(Qt::transparent);
        {
            QPainter painter(&rendered);
            renderer.render(&painter);
        }
        if (!_svgRecolor.isValid()) {
            setImageAndEmitFinished(rendered);
            return;
        }
        // Starts as a solid block of the colour and keeps only the SVG's coverage: a
        // half-transparent pixel becomes the half-transparent colour, and the SVG's own colours
        // are lost.
        QImage filled(size, QImage::Format_ARGB32);
        filled.fill(_svgRecolor);
        {
            // The inner block ends the painter before the image is handed on.
            QPainter painter(&filled);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.drawImage(0, 0, rendered);
        }
        setImageAndEmitFinished(filled);
        return;
    }

    QImage image = HVC::decodeServerImage(body);
    // Stretched to exactly the requested size, unlike the bitmaps of renderResource(): 100x50
    // requested at 32x32 becomes 32x32.
    if (!image.isNull() && _requestedSize.isValid() && !_requestedSize.isEmpty())
        image = image.scaled(_requestedSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    setImageAndEmitFinished(image);
}
