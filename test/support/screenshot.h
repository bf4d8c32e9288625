// Screenshots of windows under test, as a person sees them, saved for the reviewer in
// build/screenshots/<name>.png.
#pragma once

#include <QImage>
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
    // Pixels of the item's area on a picture of its window that stand out from the area's most
    // common colour, its background: its text and icons. Text in the background's colour has none.
    int inkPixels(const QImage &shot, const QQuickItem *item);
    // The folder the PNGs go to, created on demand.
    QString directory();
} // namespace Screenshot

} // namespace TestSupport
