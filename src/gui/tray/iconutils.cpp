// Recolouring of theme SVGs.
#include "iconutils.h"

#include "theme.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>

namespace HVC::Ui::IconUtils {

Q_LOGGING_CATEGORY(lcIconUtils, "brevora.gui.iconutils", QtInfoMsg)

namespace {
    const QStringList &iconSubFolders()
    {
        static const QStringList folders{
            QStringLiteral("black"), QStringLiteral("white"), QStringLiteral("colored")};
        return folders;
    }

    QString colorName(const QColor &color)
    {
        const QString name = color.name(QColor::HexRgb);
        if (name == QLatin1String("#000000"))
            return QStringLiteral("black");
        if (name == QLatin1String("#ffffff"))
            return QStringLiteral("white");
        return name;
    }

    // Drawn without pixmaps: the engine asks for images on its loading thread.
    QImage renderAt(const QString &path, const QSize &size)
    {
        QSvgRenderer renderer(path);
        if (!renderer.isValid())
            return QImage(path).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        return image;
    }

    QString findBaseSvg(const QString &fileName)
    {
        const QString base = Theme::themePrefix + fileName;
        if (QFile::exists(base))
            return base;
        for (const auto &folder : iconSubFolders()) {
            const QString candidate = Theme::themePrefix + folder + QLatin1Char('/') + fileName;
            if (QFile::exists(candidate))
                return candidate;
        }
        return {};
    }
} // namespace

QImage createSvgImageWithCustomColor(
    const QString &fileName, const QColor &customColor, QSize *originalSize, const QSize &requestedSize)
{
    if (fileName.isEmpty() || !customColor.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return {};
    }

    const QSize size = (requestedSize.width() >= 0 && requestedSize.height() >= 0) || !originalSize
        ? requestedSize
        : *originalSize;

    const QString name = colorName(customColor);
    if (iconSubFolders().contains(name)) {
        const QString preColored = Theme::themePrefix + name + QLatin1Char('/') + fileName;
        if (QFile::exists(preColored)) {
            const QImage image =
                size.width() < 1 || size.height() < 1 ? QImage(preColored) : renderAt(preColored, size);
            if (!image.isNull())
                return image;
        }
    }

    const QString base = findBaseSvg(fileName);
    if (base.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return {};
    }
    QImage result = drawSvgWithCustomFillColor(base, customColor, originalSize, size);
    if (result.isNull())
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    return result;
}

QImage drawSvgWithCustomFillColor(
    const QString &svgPath, const QColor &fillColor, QSize *originalSize, const QSize &requestedSize)
{
    QSvgRenderer renderer;
    if (!renderer.load(svgPath)) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image" << svgPath;
        return {};
    }

    const QSize defaultSize = renderer.defaultSize();
    const QSize size = requestedSize.width() < 0 || requestedSize.height() < 1 ? defaultSize : requestedSize;
    if (size.width() < 0 || size.height() < 1)
        return {};
    if (originalSize)
        *originalSize = defaultSize;

    QImage rendered(size, QImage::Format_ARGB32);
    rendered.fill(Qt::transparent);
    {
        QPainter painter(&rendered);
        renderer.render(&painter);
    }

    QImage filled(size, QImage::Format_ARGB32);
    filled.fill(fillColor);
    {
        QPainter painter(&filled);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, rendered);
    }
    return filled;
}

} // namespace HVC::Ui::IconUtils
