// Saving screenshots of windows.
#include "screenshot.h"

#include "timeouts.h"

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

#include <algorithm>
#include <cmath>
#include <memory>

namespace TestSupport::Screenshot {

QString directory()
{
    const auto path = QStringLiteral(TOLVARY_BINARY_DIR "/screenshots");
    // Makes missing parent folders too and succeeds when the folder exists, so each call may
    // repeat it.
    QDir().mkpath(path);
    return path;
}

namespace {
    QImage write(const QImage &image, const QString &name)
    {
        // A null image is passed on without a file. One that cannot be written only warns, and the
        // caller still gets the picture to examine.
        if (image.isNull())
            return image;
        const auto file = QDir(directory()).filePath(name + QStringLiteral(".png"));
        if (!image.save(file, "PNG"))
            qWarning("Screenshot %s: could not write %s", qPrintable(name), qPrintable(file));
        return image;
    }
} // namespace

QImage saveImage(const QImage &picture, const QString &name)
{
    return write(picture, name);
}

namespace {
    // Lets the window come up and pending layouts and repaints land before the picture is taken.
    void settle(QWindow *window, const QString &name)
    {
        if (!window->isVisible())
            window->show();
        // An unexposed window warns and does not stop the shot, so the picture may then be blank.
        if (!QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs))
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
    // A Quick window renders its own scene into the image. Any other window is cut from its screen
    // by window id, and without a screen the image stays null.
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
    // A child widget is replaced by its top-level window, so the picture shows the whole window,
    // as area() for widgets expects.
    window = window->window();
    if (!window->isVisible())
        window->show();
    // The native window handle exists only once the widget has been shown, so this comes after
    // show().
    if (window->windowHandle())
        settle(window->windowHandle(), name);
    return write(window->grab().toImage(), name);
}

QRect area(const QImage &shot, const QQuickItem *item)
{
    const qreal ratio = item->window()->devicePixelRatio();
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // Scene units become the picture's pixels, rounded outwards and clipped to the picture. At
    // ratio 1.5 an item at (10, 10) of 21 by 11 covers 32 by 17 pixels from (15, 15). The item
    // must be in a window.
    return QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect() & shot.rect();
}

QRect area(const QImage &shot, const QWidget *widget)
{
    const qreal ratio = widget->window()->devicePixelRatio();
    // Measured from the top-level window's corner, so the shot has to be of that window.
    const QRectF place(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    return QRectF(place.topLeft() * ratio, place.size() * ratio).toAlignedRect() & shot.rect();
}

// Takes the most frequent colour as the background, which holds while text or lines cover less
// than the plain surface. On a tie the hash's order decides. An empty area gives black. The area
// must lie inside the picture, as area() ensures.
QColor backgroundColor(const QImage &shot, const QRect &area)
{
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
    return QColor(background);
}

double contrastRatio(const QColor &first, const QColor &second)
{
    const auto luminance = [](const QColor &color) {
        const auto channel = [](double value) {
            // Undoes the sRGB encoding, which is linear near black and a power curve above, since
            // luminances add up only in linear light.
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
            + 0.0722 * channel(color.blueF());
    };
    const double a = luminance(first);
    const double b = luminance(second);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, and black against white gives 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Picks the pixel that stands out most from the background. Smoothed glyph edges are blends of ink
// and background, so the strongest pixel comes nearest to the true text colour. In a plain area no
// pixel exceeds the starting ratio of 1 and the background itself is returned.
QColor inkColor(const QImage &shot, const QRect &area)
{
    const QColor background = backgroundColor(shot, area);
    QColor ink = background;
    double most = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel(shot.pixel(x, y));
            const double contrast = contrastRatio(pixel, background);
            if (contrast > most) {
                most = contrast;
                ink = pixel;
            }
        }
    }
    return ink;
}

double inkContrast(const QImage &shot, const QRect &area)
{
    // Gives 1 when the area has a single colour, that is, when nothing is drawn there.
    return contrastRatio(inkColor(shot, area), backgroundColor(shot, area));
}

int inkPixels(const QImage &shot, const QQuickItem *item)
{
    const QRect shown = area(shot, item);
    const int backgroundLightness = backgroundColor(shot, shown).lightness();
    int ink = 0;
    for (int y = shown.top(); y <= shown.bottom(); ++y) {
        // Lightness runs from 0 to 255, so on white a pixel counts from 158 downwards (255 - 158 =
        // 97). Hue alone does not count: pure red on pure blue has equal lightness and adds
        // nothing.
        for (int x = shown.left(); x <= shown.right(); ++x)
            ink += qAbs(QColor(shot.pixel(x, y)).lightness() - backgroundLightness) > 96 ? 1 : 0;
    }
    return ink;
}


} // namespace TestSupport::Screenshot
