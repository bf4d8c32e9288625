// The main function of a window test: its windows show on the session's X display (test/session.sh
// starts one) through the xcb platform; without a display they fall back to offscreen.
#pragma once

#include <QApplication>
#include <QTest>

namespace TestSupport {

// Call before the application object exists.
inline void useWindowPlatform()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace TestSupport

#define TOLVARY_WINDOW_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        TestSupport::useWindowPlatform();                                                                    \
        QApplication app(argc, argv);                                                                        \
        TestObject tc;                                                                                       \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
