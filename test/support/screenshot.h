// Screenshots of windows under test, as a person sees them, saved for the reviewer in
// build/screenshots/<name>.png.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QQuickItem;
class QWidget;
class QWindow;

namespace TestSupport {

namespace Screenshot {
    // Waits until the window is exposed and has drawn what is pending, then takes the window
    // itself, never the shared display (where another test's window may lie over it): a widget
    // window renders itself, a Quick window hands back its scene. Writes the PNG and returns the
    // image; null when nothing could be taken. A window given through a child widget is taken whole.
    QImage save(QWidget *window, const QString &name);
    // The same for a window without widgets: a Quick window renders its scene; any other window
    // can only be taken from the screen.
    QImage save(QWindow *window, const QString &name);
    // A picture taken otherwise, as of another process's window: written as the others are.
    QImage saveImage(const QImage &picture, const QString &name);
    // Pixels of the item's area on a picture of its window that stand out from the area's most
    // common colour, its background: its text and icons. Text in the background's colour has none.
    int inkPixels(const QImage &shot, const QQuickItem *item);
    // The item's or the widget's area on a picture of its window, in the picture's pixels.
    QRect area(const QImage &shot, const QQuickItem *item);
    QRect area(const QImage &shot, const QWidget *widget);
    // The most common colour of an area of a picture: its background.
    QColor backgroundColor(const QImage &shot, const QRect &area);
    // The colour of the area that differs most from its background: its text's or its icon's.
    QColor inkColor(const QImage &shot, const QRect &area);
    // The contrast ratio of two colours as the accessibility guidelines define it, 1 to 21.
    double contrastRatio(const QColor &first, const QColor &second);
    // The contrast of an area's text or icon on its background, as drawn: 1 for an empty area.
    double inkContrast(const QImage &shot, const QRect &area);
    // The folder the PNGs go to, created on demand.
    QString directory();
} // namespace Screenshot

} // namespace TestSupport
