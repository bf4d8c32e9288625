// Finding and clicking the parts of QML windows.
#include "quickwindows.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace TestSupport {

namespace {
    void polishTree(QQuickItem *item)
    {
        item->ensurePolished();
        const auto children = item->childItems();
        for (QQuickItem *child : children)
            polishTree(child);
    }

    void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
    {
        const auto children = item->childItems();
        for (QQuickItem *child : children) {
            if (child->objectName() == name)
                found.append(child);
            collect(child, name, found);
        }
    }
} // namespace

QList<QQuickWindow *> quickWindows(const QString &name)
{
    QList<QQuickWindow *> found;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->objectName() == name && quick->isVisible())
            found.append(quick);
    }
    return found;
}

QQuickWindow *quickWindow(const QString &name)
{
    const auto found = quickWindows(name);
    return found.isEmpty() ? nullptr : found.constFirst();
}

QList<QQuickItem *> quickItems(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    if (root)
        collect(root, name, found);
    return found;
}

QList<QQuickItem *> quickItems(QQuickWindow *window, const QString &name)
{
    return window ? quickItems(window->contentItem(), name) : QList<QQuickItem *>();
}

void clickItem(QQuickItem *item, double x, double y)
{
    QQuickWindow *window = item->window();
    // Lay out what the next frame would: a window that other tests' windows on the shared display
    // cover draws no frame, and its layouts keep the sizes from before a resize, so a row beyond
    // a list's old height takes no click.
    polishTree(window->contentItem());
    const QPointF scene = item->mapToScene(QPointF(x, y));
    const QPointF global = window->mapToGlobal(scene);
    // Straight to the window: through the window system's queue, a pointer move of another
    // test's window on the shared display can come between press and release and end the press
    // elsewhere. A second apart, so that clicks never make a double click.
    static ulong timestamp = 0;
    timestamp += 1000;
    QMouseEvent press(
        QEvent::MouseButtonPress, scene, scene, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(timestamp);
    QCoreApplication::sendEvent(window, &press);
    QMouseEvent release(
        QEvent::MouseButtonRelease, scene, scene, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    release.setTimestamp(timestamp + 1);
    QCoreApplication::sendEvent(window, &release);
    QCoreApplication::processEvents();
}

void clickItem(QQuickItem *item)
{
    clickItem(item, item->width() / 2, item->height() / 2);
}

} // namespace TestSupport
