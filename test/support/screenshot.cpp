// Saving screenshots of windows.
#include "screenshot.h"

#include <QColor>
#include <QDir>
#include <QHash>
#include <QGuiApplication>
#include <QPixmap>
#include <QQuickItem>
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

int inkPixels(const QImage &shot, const QQuickItem *item)
{
    const qreal ratio = item->window()->devicePixelRatio();
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRect area = QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect() & shot.rect();
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[shot.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    const int backgroundLightness = QColor(background).lightness();
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ink += qAbs(QColor(shot.pixel(x, y)).lightness() - backgroundLightness) > 96 ? 1 : 0;
    }
    return ink;
}


} // namespace TestSupport::Screenshot
