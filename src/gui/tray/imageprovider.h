// The QML image provider "avatars": placeholder pictures, the avatars of configured accounts and
// the avatars of any user of an account's server.
#pragma once

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>

namespace HVC {

// Asked by the engine on its image-loading thread; keeps no state between requests.
class ImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

// One picture for one id. Lives on the thread that asked for it; account data is read on the
// main thread and the answer brought back before finished() is emitted, exactly once.
class ImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    ImageResponse(const QString &id, const QSize &requestedSize);

    [[nodiscard]] QQuickTextureFactory *textureFactory() const override;
    [[nodiscard]] QImage image() const { return _image; }
    [[nodiscard]] bool isFinished() const { return _finished; }

private:
    void setImageAndEmitFinished(const QImage &image);
    void fetchServerUserAvatar(const QString &id, int size);

    QImage _image;
    bool _finished = false;
};

} // namespace HVC
