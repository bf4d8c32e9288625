// The QML image provider "tray-image-provider": "<source>;<source>…[/<colour>]" yields the first
// source that gives an image: a program resource, a local file's type icon (":/fileicon" and
// its path) or an image on a configured account's server, an SVG there filled with the colour.
#pragma once

#include <QCache>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QStringList>

class AsyncImageResponse;

namespace HVC {

// Server images by id and size, so an icon shown by many delegates is fetched once; requests for
// an image already on its way wait for that fetch. Any thread; every call takes the lock.
class TrayImageCache
{
public:
    using Key = QString;
    static Key key(const QString &id, const QSize &size);

    // True with the image when it is cached.
    bool lookup(const Key &key, QImage *image);
    // True when another response is fetching the key already: response then waits for it.
    bool joinPending(const Key &key, AsyncImageResponse *response);
    // Stores a non-null image and returns the responses that waited for it.
    QList<QPointer<AsyncImageResponse>> complete(const Key &key, const QImage &image);
    void clear();

private:
    QMutex _mutex;
    QCache<Key, QImage> _images{32 * 1024 * 1024};
    QHash<Key, QList<QPointer<AsyncImageResponse>>> _pending;
};

// Stateless apart from its cache; the engine owns it and calls it on its image-loading thread.
class TrayImageProvider : public QQuickAsyncImageProvider
{
public:
    TrayImageProvider();
    ~TrayImageProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // Network fetches made through any provider since start; for tests and benchmarks.
    static int networkRequestCount();

private:
    std::shared_ptr<TrayImageCache> _cache;
};

} // namespace HVC

// One request of the provider. Lives on the thread that asked for it and does its local work
// there; account look-ups and the request itself run on the main thread, whose reply body comes
// back here. Stores an image (maybe null) and emits finished() exactly once.
class AsyncImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    AsyncImageResponse(
        const QString &id, const QSize &requestedSize, std::shared_ptr<HVC::TrayImageCache> cache = {});

    [[nodiscard]] QQuickTextureFactory *textureFactory() const override;
    [[nodiscard]] QImage image() const { return _image; }
    [[nodiscard]] bool isFinished() const { return _finished; }

    void processNextImage();
    // The body of a finished reply; an empty or "[]" body moves on to the next source.
    void processNetworkReply(const QByteArray &body);
    void setImageAndEmitFinished(const QImage &image);

private:
    void fetchFromServer(const QString &path);
    void renderLocalIcon(const QString &path);

    QImage _image;
    QStringList _imagePaths;
    QSize _requestedSize;
    QColor _svgRecolor;
    int _index = 0;
    bool _finished = false;
    std::shared_ptr<HVC::TrayImageCache> _cache;
    HVC::TrayImageCache::Key _pendingKey;
};
