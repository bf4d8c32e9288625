// Foreground and background switching.
#include "foregroundbackground.h"

#include <QEvent>
#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcForegroundBackground, "brevora.gui.foregroundbackground", QtInfoMsg)

bool ForegroundBackground::eventFilter(QObject *watched, QEvent *event)
{
    // Qt delivers Close before the window has accepted or refused it, so ToBackground also runs
    // for a window that then stays open.
    if (event->type() == QEvent::Show)
        ToForeground();
    else if (event->type() == QEvent::Close)
        ToBackground();
    // The base filter returns false, so the watched window still gets the event.
    return QObject::eventFilter(watched, event);
}

void ForegroundBackground::ToForeground()
{
    qCDebug(lcForegroundBackground) << "A watched window is shown";
}

void ForegroundBackground::ToBackground()
{
    qCDebug(lcForegroundBackground) << "A watched window is closed";
}

} // namespace HVC
