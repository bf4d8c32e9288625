// The main function of a window test: its windows show on the session's X display (test/session.sh
// starts one) through the xcb platform; without a display they fall back to offscreen.
#pragma once

#include "quickwindows.h"
#include "timeouts.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace TestSupport {

// Call before the application object exists. Tests run as root, where the web engine of the
// embedded login page starts only with its sandbox off and software rendering.
inline void useWindowPlatform()
{
    if (geteuid() == 0) {
        if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    }
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Shortcuts go to the active window. The session's display is shared by tests running side by side
// and has no window manager, so another test's window can take the focus back before this one
// hears it has it; Qt's own notion of the active window is what routes the keys.
inline void activate(QWidget *window)
{
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, 2000))
        QApplication::setActiveWindow(window);
}

} // namespace TestSupport

// Runs the test with the program's QML warnings made failures (see failOnQmlWarnings); those that
// came while no test function ran fail the run as a whole.
#define TOLVARY_WINDOW_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        TestSupport::useWindowPlatform();                                                                    \
        QApplication app(argc, argv);                                                                        \
        TestObject tc;                                                                                       \
        QTest::qInit(&tc, argc, argv);                                                                       \
        TestSupport::failOnQmlWarnings();                                                                    \
        int result = QTest::qRun();                                                                          \
        QTest::qCleanup();                                                                                   \
        const QStringList unattributed = TestSupport::unattributedQmlWarnings();                             \
        for (const QString &warning : unattributed)                                                          \
            std::fprintf(stderr, "FAIL! : a warning of the program's own QML: %s\n", qPrintable(warning));   \
        return unattributed.isEmpty() ? result : (result ? result : 1);                                      \
    }
