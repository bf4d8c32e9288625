// The recolouring image provider.
#include "svgimageprovider.h"

#include "iconutils.h"

#include <QLoggingCategory>

namespace HVC::Ui {

// Splits an image id at its slashes into a theme file name and an optional colour and lets
// IconUtils draw that SVG. An empty id or an unreadable colour is logged and gives a null image.
Q_LOGGING_CATEGORY(lcSvgImageProvider, "brevora.gui.svgimageprovider", QtInfoMsg)

namespace {
    constexpr int defaultImageSize = 64;
}

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QStringList parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!" << id;
        return {};
    }
    const QString &fileName = parts.at(0);
    // "a.svg" is drawn black and "a.svg/red" red; further parts are ignored.
    const QColor color = parts.size() > 1 ? QColor::fromString(parts.at(1)) : QColor(Qt::black);
    if (!color.isValid() || fileName.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!" << id;
        return {};
    }

    // One side below 1 replaces both: 0 x 20 becomes 64 x 64.
    if (size && (size->width() < 1 || size->height() < 1))
        *size = QSize(defaultImageSize, defaultImageSize);
    return IconUtils::createSvgImageWithCustomColor(fileName, color, size, requestedSize);
}

} // namespace HVC::Ui
