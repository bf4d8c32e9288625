// Where the tray window and notification windows go: under the tray icon, inside the screen
// under the pointer. Linux trays report no icon geometry, so the pointer stands in for the icon.
#include "systray.h"

#include "configfile.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <utility>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcSystray)

namespace {
    // The tray window hangs this far below the panel and stays this far inside the screen.
    constexpr int trayWindowSpacing = 4;
    constexpr int notificationSpacing = 20;
} // namespace

bool Systray::placementDisabled() const
{
    return !QSystemTrayIcon::isSystemTrayAvailable() || ConfigFile().showMainDialogAsNormalWindow();
}

QScreen *Systray::currentScreen() const
{
    const QPoint pointer = QCursor::pos();
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (screen->geometry().contains(pointer))
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

QRect Systray::currentScreenRect() const
{
    if (!_testGeometry.screen.isEmpty())
        return _testGeometry.screen;
    const QScreen *screen = currentScreen();
    return screen ? screen->geometry() : QRect();
}

QRect Systray::currentAvailableScreenRect() const
{
    if (!_testGeometry.availableScreen.isEmpty())
        return _testGeometry.availableScreen;
    const QScreen *screen = currentScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect Systray::trayIconGeometry() const
{
    if (!_testGeometry.screen.isEmpty())
        return _testGeometry.trayIcon;
    return geometry();
}

QPoint Systray::calcTrayIconCenter() const
{
    const QRect icon = trayIconGeometry();
    if (icon.isValid())
        return {(icon.left() + icon.right()) / 2, (icon.top() + icon.bottom()) / 2};
    return QCursor::pos(currentScreen());
}

Systray::TaskBarPosition Systray::taskbarOrientation() const
{
    const QRect screen = currentScreenRect();
    const QPoint center = calcTrayIconCenter();
    // Ties go to the first: the top, then the bottom, the left and the right.
    const std::pair<int, TaskBarPosition> distances[] = {
        {center.y() - screen.top(), TaskBarPosition::Top},
        {screen.bottom() - center.y(), TaskBarPosition::Bottom},
        {center.x() - screen.left(), TaskBarPosition::Left},
        {screen.right() - center.x(), TaskBarPosition::Right},
    };
    auto nearest = distances[0];
    for (const auto &distance : distances) {
        if (distance.first < nearest.first)
            nearest = distance;
    }
    return nearest.second;
}

QPoint Systray::computeWindowReferencePoint() const
{
    const QPoint trayIconCenter = calcTrayIconCenter();
    const QRect screenRect = currentAvailableScreenRect();
    const TaskBarPosition edge = taskbarOrientation();
    qCDebug(lcSystray) << "screenRect:" << screenRect;
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge;
    qCDebug(lcSystray) << "trayIconCenter:" << trayIconCenter;

    // The panel ends where the available area begins, or past the icon when the window manager
    // does not take the panel out of the available area.
    const QRect icon = trayIconGeometry();
    const bool iconKnown = icon.isValid();
    switch (edge) {
    case TaskBarPosition::Top:
        return {trayIconCenter.x(),
            (iconKnown ? std::max(screenRect.top(), icon.bottom() + 1) : screenRect.top())
                + trayWindowSpacing};
    case TaskBarPosition::Bottom:
        return {trayIconCenter.x(),
            (iconKnown ? std::min(screenRect.bottom(), icon.top() - 1) : screenRect.bottom())
                - trayWindowSpacing};
    case TaskBarPosition::Left:
        return {(iconKnown ? std::max(screenRect.left(), icon.right() + 1) : screenRect.left())
                + trayWindowSpacing,
            trayIconCenter.y()};
    case TaskBarPosition::Right:
        return {(iconKnown ? std::min(screenRect.right(), icon.left() - 1) : screenRect.right())
                - trayWindowSpacing,
            trayIconCenter.y()};
    }
    return {};
}

QRect Systray::computeWindowRect(int spacing, const QPoint &topLeft, const QPoint &bottomRight) const
{
    const QRect screen = currentScreenRect();
    int dx = 0;
    if (topLeft.x() < screen.left())
        dx = screen.left() - topLeft.x() + spacing;
    else if (bottomRight.x() > screen.right())
        dx = screen.right() - bottomRight.x() - spacing;
    int dy = 0;
    if (topLeft.y() < screen.top())
        dy = screen.top() - topLeft.y() + spacing;
    else if (bottomRight.y() > screen.bottom())
        dy = screen.bottom() - bottomRight.y() - spacing;
    return {topLeft + QPoint(dx, dy), bottomRight + QPoint(dx, dy)};
}

QPoint Systray::computeWindowPosition(int width, int height) const
{
    const QPoint reference = computeWindowReferencePoint();
    const TaskBarPosition edge = taskbarOrientation();
    // The window hangs from the reference point away from the panel, centred on the icon;
    // from a bottom or right panel its last row or column is the reference point's. The
    // bottom-right corner lies one pixel beyond the window, as the edge tests expect.
    QPoint topLeft;
    switch (edge) {
    case TaskBarPosition::Top:
        topLeft = {reference.x() - width / 2, reference.y()};
        break;
    case TaskBarPosition::Bottom:
        topLeft = {reference.x() - width / 2, reference.y() - height + 1};
        break;
    case TaskBarPosition::Left:
        topLeft = {reference.x(), reference.y() - height / 2};
        break;
    case TaskBarPosition::Right:
        topLeft = {reference.x() - width + 1, reference.y() - height / 2};
        break;
    }
    const QPoint bottomRight = topLeft + QPoint(width, height);
    const QRect windowRect = computeWindowRect(trayWindowSpacing, topLeft, bottomRight);

    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge;
    qCDebug(lcSystray) << "screenRect:" << currentScreenRect();
    qCDebug(lcSystray) << "windowRect (reference)" << QRect(topLeft, bottomRight);
    qCDebug(lcSystray) << "windowRect (adjusted)" << windowRect;
    return windowRect.topLeft();
}

QPoint Systray::computeNotificationReferencePoint(int spacing, NotificationPosition position) const
{
    const QRect available = currentAvailableScreenRect();
    const bool bottom =
        position == NotificationPosition::BottomLeft || position == NotificationPosition::BottomRight;

    QPoint comparison;
    switch (position) {
    case NotificationPosition::Default:
        comparison = calcTrayIconCenter();
        break;
    case NotificationPosition::TopLeft:
        comparison = {0, 0};
        break;
    case NotificationPosition::TopRight:
        comparison = {available.width(), 0};
        break;
    case NotificationPosition::BottomLeft:
        comparison = {0, available.height()};
        break;
    case NotificationPosition::BottomRight:
        comparison = {available.width(), available.height()};
        break;
    }

    const int x = comparison.x() < (available.left() + available.right()) / 2 ? available.left() + spacing
                                                                              : available.right() - spacing;
    const int y = bottom ? available.bottom() - spacing : available.top() + spacing;

    qCDebug(lcSystray) << "screenRect:" << available;
    qCDebug(lcSystray) << "taskbarScreenEdge:" << (bottom ? TaskBarPosition::Bottom : TaskBarPosition::Top);
    qCDebug(lcSystray) << "trayIconCenter:" << comparison;
    return {x, y};
}

QPoint Systray::computeNotificationPosition(
    int width, int height, int spacing, NotificationPosition position) const
{
    const QRect screen = currentScreenRect();
    const QPoint reference = computeNotificationReferencePoint(spacing, position);
    const bool bottom =
        position == NotificationPosition::BottomLeft || position == NotificationPosition::BottomRight;

    int comparisonX = 0;
    switch (position) {
    case NotificationPosition::Default:
        comparisonX = calcTrayIconCenter().x();
        break;
    case NotificationPosition::TopLeft:
    case NotificationPosition::BottomLeft:
        comparisonX = 0;
        break;
    case NotificationPosition::TopRight:
    case NotificationPosition::BottomRight:
        comparisonX = screen.width();
        break;
    }

    const int left =
        comparisonX < (screen.left() + screen.right()) / 2 ? reference.x() : reference.x() - width;
    const int top = bottom ? reference.y() - height : reference.y();
    const QPoint topLeft(left, top);
    const QPoint bottomRight(left + width, top + height);
    const QRect windowRect = computeWindowRect(spacing, topLeft, bottomRight);

    qCDebug(lcSystray) << "taskbarScreenEdge:" << (bottom ? TaskBarPosition::Bottom : TaskBarPosition::Top);
    qCDebug(lcSystray) << "screenRect:" << screen;
    qCDebug(lcSystray) << "windowRect (reference)" << QRect(topLeft, bottomRight);
    qCDebug(lcSystray) << "windowRect (adjusted)" << windowRect;
    qCDebug(lcSystray) << "referencePoint" << reference;
    return windowRect.topLeft();
}

void Systray::positionWindowAtTray(QQuickWindow *window) const
{
    if (!window || placementDisabled())
        return;
    const QSize size = window->size();
    window->setPosition(computeWindowPosition(size.width(), size.height()));
    window->setScreen(currentScreen());
    window->resize(size);
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    if (!window || placementDisabled())
        return;
    window->setScreen(currentScreen());
    const QRect available = currentAvailableScreenRect();
    const int x = (available.left() + available.right()) / 2 - window->width() / 2;
    const int y = (available.top() + available.bottom()) / 2 - window->height() / 2;
    window->setPosition(x, y);
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    if (!window || placementDisabled())
        return;
    window->setScreen(currentScreen());
    const QRect geometry = window->geometry();
    if (trayIconGeometry().isValid()) {
        window->setPosition(computeNotificationPosition(
            geometry.width(), geometry.height(), notificationSpacing, NotificationPosition::Default));
    } else if (qEnvironmentVariableIsSet("XDG_CURRENT_DESKTOP")
        && qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME"))) {
        window->setPosition(computeNotificationPosition(
            geometry.width(), geometry.height(), 0, NotificationPosition::TopRight));
    } else {
        positionWindowAtScreenCenter(window);
    }
}

} // namespace HVC
