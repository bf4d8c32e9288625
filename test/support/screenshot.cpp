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

namespace {
    // Lets the window come up and pending layouts and repaints land before the picture is taken.
    void settle(QWindow *window, const QString &name)
    {
        if (!window->isVisible())
            window->show();
        if (!QTest::qWaitForWindowExposed(window))
            qWarning("Screenshot %s: the window was not exposed", qPrintable(name));
        QCoreApplication::processEvents();
        QTest::qWait(50);
    }
} // namespace

QImage save(QWindow *window, const QString &name)
{
    if (!window)
        return {};
    settle(window, name);
    QImage image;
    if (auto *quickWindow = qobject_cast<QQuickWindow *>(window))
        image = quickWindow->grabWindow();
    else if (window->screen())
        image = window->screen()->grabWindow(window->winId()).toImage();
    return write(image, name);
}

QImage save(QWidget *window, const QString &name)
{
    if (!window)
        return {};
    window = window->window();
    if (!window->isVisible())
        window->show();
    if (window->windowHandle())
        settle(window->windowHandle(), name);
    return write(window->grab().toImage(), name);
}

} // namespace TestSupport::Screenshot
