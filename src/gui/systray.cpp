// The tray icon and its window.
#include "systray.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcSystray, "brevora.gui.systray", QtInfoMsg)

Systray *Systray::instance()
{
    static auto *systray = new Systray;
    return systray;
}

void Systray::showWindow(WindowPosition position)
{
    qCInfo(lcSystray) << "showWindow" << position << ": the tray window is not available yet";
}

void Systray::hideWindow()
{
    qCInfo(lcSystray) << "hideWindow: the tray window is not available yet";
}

void Systray::setIsOpen(bool isOpen)
{
    _isOpen = isOpen;
    emit isOpenChanged();
}

} // namespace HVC
