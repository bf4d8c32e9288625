// Screenshots of windows under test, as a person sees them, saved for the reviewer in
// build/screenshots/<name>.png.
#pragma once

#include <QImage>
#include <QString>

class QWidget;
class QWindow;

namespace TestSupport {

namespace Screenshot {
    // Waits until the window is exposed, then takes it from the screen (on an X display) or
    // renders it (offscreen), writes the PNG and returns the image; null when nothing could be
    // taken. A window given through a child widget is taken whole.
    QImage save(QWidget *window, const QString &name);
    // The same for a window without widgets (a QML window): from the screen, or rendered by its
    // scene graph when it is a Quick window and no display shows it.
    QImage save(QWindow *window, const QString &name);
    // The folder the PNGs go to, created on demand.
    QString directory();
} // namespace Screenshot

} // namespace TestSupport
