// Closes a window of the program that the window system destroyed behind its back.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QSet>

namespace HVC {

// On X11 another client (a window manager's kill, "xdotool windowclose") can destroy a window
// of ours; Qt then still counts it as shown, so no request could ever show it again. Such a
// window is closed as its title bar's X closes it, so the next request makes or shows it anew,
// and the errors of Qt's own requests on the gone window are kept out of the log. Elsewhere it
// watches nothing. Installed once per process; main thread only.
class GoneWindowWatcher : public QAbstractNativeEventFilter
{
public:
    static void install();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    GoneWindowWatcher() = default;

    // The X11 ids of our windows destroyed from outside.
    QSet<quint32> _gone;
};

} // namespace HVC
