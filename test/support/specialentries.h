// What another program may put at a name the program reads: a FIFO, a socket, a device, a link
// to a file outside, and a guard that ends a read waiting on a FIFO, so that a read which blocks
// shows as a failure of its test instead of a hung suite.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

namespace TestSupport {

enum class EntryKind {
    Fifo,
    Socket,
    // A character device of the kind of /dev/null (1, 3).
    Device,
    // A symbolic link to a file outside whatever folder the test works in.
    LinkOutside,
};

// "FIFO", "socket", "device", "link to a file outside": for row names and messages.
QString kindName(EntryKind kind);

// Makes an entry of kind at path; linkTarget is the target of LinkOutside. False when it could
// not be made, a device also where the machine does not let this process make one (see
// canMakeDevices).
bool makeEntry(EntryKind kind, const QString &path, const QString &linkTarget = QString());

// Whether this process may make device nodes in folder (a test running without that right skips
// its device rows).
bool canMakeDevices(const QString &folder);

// Watches FIFOs from a thread of its own. From graceMs after it was made on, whenever a reader
// holds one of them open (a read waiting for a writer: a non-blocking open and close takes
// microseconds), it opens the writing end and closes it again, which ends that wait; waited()
// then tells. A read that never waits is done long before the grace ends, so honest code never
// trips it. The watch ends with the guard.
class FifoGuard
{
public:
    explicit FifoGuard(const QStringList &fifos, int graceMs = 8000);
    ~FifoGuard();
    FifoGuard(const FifoGuard &) = delete;
    FifoGuard &operator=(const FifoGuard &) = delete;

    // Whether something waited on one of the FIFOs until the guard ended the wait.
    [[nodiscard]] bool waited() const { return _waited.load(); }

private:
    QList<QByteArray> _fifos;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _waited{false};
    std::thread _thread;
};

} // namespace TestSupport
