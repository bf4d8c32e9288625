// The event filter that would switch the process between a foreground program and a
// tray-only one while a watched window is shown.
#pragma once

#include <QObject>

namespace HVC {

// The desktop shows the program in its task bar while it has a window, so there is nothing to
// switch: Show and Close pass on to the window untouched. Made without parent by the window
// that installs it. Main thread only.
class ForegroundBackground : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override;

    static void ToForeground();
    static void ToBackground();
};

} // namespace HVC
