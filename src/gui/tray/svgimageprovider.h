// The QML image provider "svgimage-custom-color": "<theme file>/<colour>" yields the theme SVG
// in that colour.
#pragma once

#include <QQuickImageProvider>

namespace HVC::Ui {

// Stateless; the engine may call it on any of its threads.
class SvgImageProvider : public QQuickImageProvider
{
public:
    SvgImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace HVC::Ui
