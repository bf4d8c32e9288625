// Saving screenshots of windows.
#include "screenshot.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace TestSupport::Screenshot {

QString directory()
{
    const auto path = QStringLiteral(TOLVARY_BINARY_DIR "/screenshots");
    QDir().mkpath(path);
    return path;
}

namespace {
    QImage write(const QImage &image, const QString &name)
    {
        if (image.isNull())
            return image;
        const auto file = QDir(directory()).filePath(name + QStringLiteral(".png"));
        if (!image.save(file, "PNG"))
            qWarning("Screenshot %s: could not write %s", qPrintable(name), qPrintable(file));
        return image;
    }
} // namespace

QImage save(QWindow *window, const QString &name)
{
    if (!window)
        return {};
    if (!window->isVisible())
        window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("Screenshot %s: the window was not exposed", qPrintable(name));
    QCoreApplication::processEvents();
    // Exposed is not drawn: on a busy machine the scene graph's first frame came after the
    // picture, which then showed the bare window colour. Wait for a frame drawn from now on.
    if (auto *quickWindow = qobject_cast<QQuickWindow *>(window)) {
        // Shared: a signal from the render thread may still be on its way after the wait.
        const auto swapped = std::make_shared<bool>(false);
        const auto connection = QObject::connect(
            quickWindow, &QQuickWindow::frameSwapped, quickWindow, [swapped] { *swapped = true; });
        quickWindow->update();
        if (!QTest::qWaitFor([swapped] { return *swapped; }, 10000))
            qWarning("Screenshot %s: no frame was drawn", qPrintable(name));
        QObject::disconnect(connection);
    }
    QTest::qWait(50);

    QImage image;
    const bool onDisplay = QGuiApplication::platformName() == QLatin1String("xcb");
    if (onDisplay && window->screen())
        image = window->screen()->grabWindow(window->winId()).toImage();
    if (image.isNull()) {
        if (auto *quickWindow = qobject_cast<QQuickWindow *>(window))
            image = quickWindow->grabWindow();
    }
    return write(image, name);
}

QImage save(QWidget *window, const QString &name)
{
    if (!window)
        return {};
    window = window->window();
    if (!window->isVisible())
        window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("Screenshot %s: the window was not exposed", qPrintable(name));
    // Let pending layouts and repaints land before the picture is taken.
    QCoreApplication::processEvents();
    QTest::qWait(50);

    QPixmap pixmap;
    const bool onDisplay = QGuiApplication::platformName() == QLatin1String("xcb");
    if (onDisplay && window->windowHandle() && window->windowHandle()->screen())
        pixmap = window->windowHandle()->screen()->grabWindow(window->winId());
    if (pixmap.isNull())
        pixmap = window->grab();
    return write(pixmap.toImage(), name);
}

} // namespace TestSupport::Screenshot
