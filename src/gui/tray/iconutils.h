// Recolouring of the theme's monochrome SVGs into images of any colour, for the QML windows.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace HVC::Ui::IconUtils {

// Stateless; safe on any thread (the QML engine calls them on its image-loading thread).

// The theme SVG fileName in customColor: the theme's own pre-coloured file when it has one for
// the colour, else the base SVG filled with it. originalSize, when given, receives the SVG's own
// size; requestedSize wins when both its sides are at least 0. Null on bad input.
QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor,
    QSize *originalSize = nullptr, const QSize &requestedSize = {});

// The SVG at svgPath filled with fillColor wherever it paints, its coverage as alpha.
QImage drawSvgWithCustomFillColor(const QString &svgPath, const QColor &fillColor,
    QSize *originalSize = nullptr, const QSize &requestedSize = {});

} // namespace HVC::Ui::IconUtils
