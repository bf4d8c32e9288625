// The avatars image provider.
#include "imageprovider.h"

#include "accountmanager.h"
#include "networkjobs.h"
#include "usermodel.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace {
    constexpr int placeholderSize = 128;
    constexpr int defaultAvatarSize = 64;
    const QLatin1String userIdPrefix("user-id=");

    QImage renderPlaceholder(const QString &resource)
    {
        QImage image(placeholderSize, placeholderSize, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QSvgRenderer renderer(resource);
        renderer.render(&painter);
        return image;
    }
} // namespace

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new HVC::ImageResponse(id, requestedSize);
}

ImageResponse::ImageResponse(const QString &id, const QSize &requestedSize)
{
    if (id == QLatin1String("fallbackWhite")) {
        setImageAndEmitFinished(renderPlaceholder(QStringLiteral(":/client/theme/white/user.svg")));
        return;
    }
    if (id == QLatin1String("fallbackBlack")) {
        setImageAndEmitFinished(renderPlaceholder(QStringLiteral(":/client/theme/black/user.svg")));
        return;
    }
    if (id.startsWith(userIdPrefix)) {
        fetchServerUserAvatar(id, requestedSize.width() < 1 ? defaultAvatarSize : requestedSize.width());
        return;
    }

    // Not a number (or out of range) reads as 0, as the account ids start there.
    const int accountId = id.toInt();
    QPointer<ImageResponse> self(this);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self, accountId] {
        const QImage avatar = UserModel::instance()->avatarById(accountId);
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, avatar] {
                if (self)
                    self->setImageAndEmitFinished(avatar);
            });
    });
}

// "user-id=<user>/local-account:<account display name>"
void ImageResponse::fetchServerUserAvatar(const QString &id, int size)
{
    const QString remainder = id.split(QLatin1Char('='), Qt::KeepEmptyParts).last();
    const QStringList pieces = remainder.split(QStringLiteral("/local-account:"), Qt::KeepEmptyParts);
    const QString userId = pieces.first();
    const QString accountName = pieces.last();

    QPointer<ImageResponse> self(this);
    const auto deliver = [self](const QImage &image) {
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, image] {
                if (self)
                    self->setImageAndEmitFinished(image);
            });
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), [deliver, userId, accountName, size] {
        const AccountStatePtr accountState = AccountManager::instance()->account(accountName);
        if (!accountState || !accountState->account()) {
            qCWarning(lcActivity) << "Invalid account:" << accountName;
            deliver({});
            return;
        }
        auto *job = new AvatarJob(accountState->account(), userId, size);
        QObject::connect(job, &AvatarJob::avatarPixmap, job, [deliver, size](const QImage &image) {
            deliver(image.isNull() ? image : AvatarJob::makeCircularAvatar(image, size));
        });
        job->start();
    });
}

void ImageResponse::setImageAndEmitFinished(const QImage &image)
{
    if (_finished)
        return;
    _finished = true;
    _image = image;
    emit finished();
}

QQuickTextureFactory *ImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

} // namespace HVC
