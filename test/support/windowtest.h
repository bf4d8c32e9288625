// The main function of a window test: its windows show on the session's X display (test/session.sh
// starts one) through the xcb platform; without a display they fall back to offscreen.
#pragma once

#include "programtranslations.h"
#include "quickwindows.h"
#include "timeouts.h"
#include "windowmanagerdisplay.h"
#include "x11windows.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>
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

namespace TestSupport {

// Runs the test with the program's QML warnings made failures (see failOnQmlWarnings); those that
// came while no test function ran fail the run as a whole.
template <typename TestObject>
int runWindowTest(int argc, char **argv)
{
    useWindowPlatform();
    // Qt Test stops printing messages after 2000 in a whole run: a window test logs more than
    // that in its first functions, and a later one that fails would show nothing of its own.
    // No cap, unless the caller sets one.
    std::vector<char *> args(argv, argv + argc);
    static char maxWarnings[] = "-maxwarnings";
    static char noCap[] = "0";
    if (std::none_of(
            args.cbegin(), args.cend(), [](const char *arg) { return qstrcmp(arg, maxWarnings) == 0; }))
        args.insert(args.begin() + std::min<std::ptrdiff_t>(1, argc), {maxWarnings, noCap});
    argc = int(args.size());
    args.push_back(nullptr);
    argv = args.data();
    QApplication app(argc, argv);
    installProgramTranslations();
    TestObject tc;
    QTest::qInit(&tc, argc, argv);
    failOnQmlWarnings();
    int result = QTest::qRun();
    QTest::qCleanup();
    const QStringList unattributed = unattributedQmlWarnings();
    for (const QString &warning : unattributed)
        std::fprintf(stderr, "FAIL! : a warning of the program's own QML: %s\n", qPrintable(warning));
    return unattributed.isEmpty() ? result : (result ? result : 1);
}

// As runWindowTest, on a private display (see WindowManagerDisplay); without one, on the
// session's display, saying why. TOLVARY_TEST_DISPLAY=window-manager asks for one with a window
// manager, for a second CTest entry that runs a test as a desktop shows its windows: without
// one, that run fails, as it would prove nothing.
template <typename TestObject>
int runWindowTestOnOwnDisplay(WindowManagerDisplay::Kind kind, int argc, char **argv)
{
    const QByteArray asked = qgetenv("TOLVARY_TEST_DISPLAY");
    if (asked == "window-manager") {
        kind = WindowManagerDisplay::WithWindowManager;
    } else if (!asked.isEmpty()) {
        std::fprintf(
            stderr, "TOLVARY_TEST_DISPLAY is \"window-manager\" or unset, not \"%s\"\n", asked.constData());
        return 1;
    }
    WindowManagerDisplay display(kind);
    if (!display.isValid()) {
        std::fprintf(stderr, "no display of its own: %s\n", qPrintable(display.error()));
        if (!asked.isEmpty())
            return 1;
    } else if (!asked.isEmpty() && !X11Windows::windowManagerRunning()) {
        // A display inherited from a parent test that has none.
        std::fprintf(stderr, "no window manager runs on the display %s\n", qgetenv("DISPLAY").constData());
        return 1;
    }
    return runWindowTest<TestObject>(argc, argv);
}

} // namespace TestSupport

#define TOLVARY_WINDOW_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        return TestSupport::runWindowTest<TestObject>(argc, argv);                                           \
    }

// For a window that hides when it loses the focus (the tray's pop-up), or a test of how windows
// stack under a window manager: another test's window on the shared display cannot reach it.
#define TOLVARY_OWN_DISPLAY_WINDOW_TEST_MAIN(TestObject, kind)                                               \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        return TestSupport::runWindowTestOnOwnDisplay<TestObject>(                                           \
            TestSupport::WindowManagerDisplay::kind, argc, argv);                                            \
    }
