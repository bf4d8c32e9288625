// Closes a window of the program that the window system destroyed behind its back.
#include "gonewindowwatcher.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#ifdef TOLVARY_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace HVC {

Q_LOGGING_CATEGORY(lcGoneWindow, "brevora.gui.gonewindow", QtInfoMsg)

namespace {
    // As its title bar's X would, then without its platform window, which the next show makes
    // anew: a widget hidden by its close keeps the gone one otherwise.
    void closeGone(const QPointer<QWindow> &window)
    {
        if (!window)
            return;
        QPointer<QWidget> widget;
        for (auto *topLevel : QApplication::topLevelWidgets()) {
            if (topLevel->windowHandle() == window) {
                widget = topLevel;
                break;
            }
        }
        if (widget)
            widget->close();
        else
            window->close();
        if (window && window->handle())
            window->destroy();
    }
} // namespace

void GoneWindowWatcher::install()
{
#ifdef TOLVARY_HAVE_XCB
    static GoneWindowWatcher *watcher = nullptr;
    if (watcher || !qGuiApp || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return;
    // Lives as long as the process.
    watcher = new GoneWindowWatcher;
    qGuiApp->installNativeEventFilter(watcher);
#endif
}

bool GoneWindowWatcher::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result)
#ifdef TOLVARY_HAVE_XCB
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const auto type = event->response_type & ~0x80;
    if (type == 0) {
        const auto *error = reinterpret_cast<const xcb_generic_error_t *>(event);
        return (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE)
            && _gone.contains(error->resource_id);
    }
    if (type != XCB_DESTROY_NOTIFY)
        return false;
    const auto id = reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window;
    for (auto *window : QGuiApplication::topLevelWindows()) {
        // A window Qt destroyed itself has no platform window, or a new one, by now.
        if (!window->handle() || window->winId() != id)
            continue;
        qCInfo(lcGoneWindow) << "The window" << window->objectName() << window->title()
                             << "was destroyed from outside; closing it";
        _gone.insert(id);
        QMetaObject::invokeMethod(
            window, [guard = QPointer<QWindow>(window)] { closeGone(guard); }, Qt::QueuedConnection);
        break;
    }
#else
    Q_UNUSED(eventType)
    Q_UNUSED(message)
#endif
    return false;
}

} // namespace HVC
