// The session's X display as another client sees it: the windows a process shows, found by the
// process id Qt puts on them, their pictures, and a window destroyed from outside, as a window
// manager's kill or "xdotool windowclose" destroys it.
#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

namespace TestSupport::X11Windows {

struct Window
{
    quint32 id = 0;
    QString title;
};

// True when DISPLAY names an X display that answers.
bool available();
// The process's top-level windows that are mapped and viewable.
QList<Window> shownBy(qint64 pid);
// Destroys the window on a connection of its own; true when the server took the request.
bool destroyFromOutside(quint32 id);
// The window's pixels as the display holds them (another window over it shows there too);
// null when it is gone or not viewable.
QImage picture(quint32 id);

// Under a window manager: whether one runs (it names its check window on the root), the
// windows it manages from the bottom of the stack to its top, and the states it keeps for one
// ("_NET_WM_STATE_ABOVE", ...). Empty without a window manager.
bool windowManagerRunning();
QList<quint32> stackingOrder();
QStringList states(quint32 id);
// The window's area in root coordinates, its frame left out; empty when it is gone.
QRect geometry(quint32 id);
// The root window: picture(rootWindow()) is the whole screen.
quint32 rootWindow();

} // namespace TestSupport::X11Windows
