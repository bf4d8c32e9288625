// Tray queries and the tray window's level.
#include "systraycommon.h"

#include "desktopintegration.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QWindow>

namespace HVC {

Q_LOGGING_CATEGORY(lcMacSystrayCommon, "brevora.gui.macsystraycommon", QtInfoMsg)

namespace {
    constexpr double usualPanelHeight = 22.0;
}

double menuBarThickness()
{
    if (const auto *screen = QGuiApplication::primaryScreen()) {
        const auto panel = screen->geometry().height() - screen->availableGeometry().height();
        if (panel > 0)
            return panel;
    }
    qCWarning(lcMacSystrayCommon) << "No panel to measure. Going with reasonable menu bar height guess.";
    return usualPanelHeight;
}

bool osXInDarkMode()
{
    return Utility::hasDarkSystray();
}

void setTrayWindowLevelAndVisibleOnAllSpaces(QWindow *window)
{
    if (!window)
        return;
    window->setFlag(Qt::WindowStaysOnTopHint, true);
    // Showing a window on every virtual desktop has no portable API on these desktops.
    static bool logged = false;
    if (!logged) {
        logged = true;
        qCInfo(lcMacSystrayCommon) << "Windows stay on top, but cannot be put on all desktops here";
    }
}

} // namespace HVC
