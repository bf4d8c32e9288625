// Finding and clicking the parts of QML windows.
#include "quickwindows.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace TestSupport {

namespace {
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
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, item->mapToScene(QPointF(x, y)).toPoint());
}

void clickItem(QQuickItem *item)
{
    clickItem(item, item->width() / 2, item->height() / 2);
}

} // namespace TestSupport
