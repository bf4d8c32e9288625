// Keeps the test's own thread busy for most of the time, as a window's painting or a sync's
// bookkeeping keeps the program's: meanwhile only other threads (the network's) move.
#pragma once

#include <QObject>
#include <QTimer>

namespace HVC::TestServer {
class FileServer;
}

namespace TestSupport {

// From the first request the server receives on, the event loop of the creating thread, whenever
// it runs, sleeps stallMs every periodMs: the server's answer meets a busy thread from its first
// byte. The server serves on threads of its own (setWorkerThreads), or it would stall as well.
class MainThreadStalls
{
public:
    explicit MainThreadStalls(HVC::TestServer::FileServer &server, int stallMs = 500, int periodMs = 550);

private:
    QTimer _timer;
};

} // namespace TestSupport
