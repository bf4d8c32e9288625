// A busy main thread for tests.
#include "mainthreadstalls.h"

#include "fileserver.h"

#include <QThread>

namespace TestSupport {

MainThreadStalls::MainThreadStalls(HVC::TestServer::FileServer &server, int stallMs, int periodMs)
{
    _timer.setInterval(periodMs);
    const auto stall = [stallMs] { QThread::msleep(stallMs); };
    // The timer is the context object, so the sleep runs in its thread.
    QObject::connect(&_timer, &QTimer::timeout, &_timer, stall);
    QObject::connect(
        &server, &HVC::TestServer::FileServer::requestReceived, &_timer,
        [this, stall] {
            // Later requests find the timer running and change nothing.
            if (_timer.isActive())
                return;
            // The first stall starts at once. With 500 and 550, about 50 ms stay free in each
            // period.
            _timer.start();
            stall();
        },
        Qt::QueuedConnection);
}

} // namespace TestSupport
