// A private X display with a window manager (Xvfb and openbox) for the tests of how windows
// stack and take the focus, which the session's shared display, without one, cannot show; or a
// bare one for the tests of a window that hides when it loses the focus, which another test's
// window on the shared display could take at any moment.
#pragma once

#include <QProcess>
#include <QString>

namespace TestSupport {

// Made in main(), before the application object: starts Xvfb on a free display number and
// (unless bare) openbox on it, waits (bounded) until the window manager runs, and points DISPLAY of this
// process, and so of its children, at it. A process that already runs on such a display (a
// child of one that made it) uses that one. Both programs end with the object, or with this
// process should it die first.
class WindowManagerDisplay
{
public:
    enum Kind { WithWindowManager, Bare };
    explicit WindowManagerDisplay(Kind kind = WithWindowManager);
    ~WindowManagerDisplay();
    WindowManagerDisplay(const WindowManagerDisplay &) = delete;
    WindowManagerDisplay &operator=(const WindowManagerDisplay &) = delete;

    [[nodiscard]] bool isValid() const { return _error.isEmpty(); }
    // Why there is none (a program missing, one that did not start).
    [[nodiscard]] QString error() const { return _error; }

private:
    bool start(const QString &xvfb, const QString &openbox);

    Kind _kind;
    void stop();

    QProcess _xvfb;
    QProcess _windowManager;
    QString _error;
};

} // namespace TestSupport
