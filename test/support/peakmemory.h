// How far this process's resident memory rose during one test case, read from the kernel's own
// peak (VmHWM), so that a burst between two samples is never missed.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <thread>

namespace TestSupport {

// Resets the kernel's peak to the present resident size when made; growth() is how far the
// peak rose above that size since. One at a time: each resets the peak of the whole process.
// A case that grows past the ceiling ends the process with a message, from a thread of its own,
// before it can exhaust the machine's memory (as an unbounded reply would in seconds).
class PeakMemory
{
public:
    explicit PeakMemory(qint64 ceilingBytes = qint64(1024) * 1024 * 1024);
    ~PeakMemory();
    PeakMemory(const PeakMemory &) = delete;
    PeakMemory &operator=(const PeakMemory &) = delete;

    // False when the kernel cannot reset the peak (before Linux 4.0): growth() then says nothing.
    [[nodiscard]] bool isValid() const { return _start >= 0; }
    // Bytes the resident peak rose above the start; -1 when not valid.
    [[nodiscard]] qint64 growth() const;
    // Prints the growth and the bound it is held to on standard error, past any message handler
    // a test installed: "peak memory: <what>: grew by <n> bytes, bound <m> bytes".
    void report(const char *what, qint64 boundBytes) const;

    // The process's resident size now, in bytes; -1 when the kernel does not say.
    static qint64 residentBytes();

    // The bound a test allows a case whose body is capped at capBytes: a few times the cap,
    // plus what starting a request costs on its own. A sanitized build keeps freed memory in
    // quarantine and so is given room for that as well.
    static qint64 boundFor(qint64 capBytes);
    // A bound of growthBytes as it stands, with the sanitized build's quarantine added.
    static qint64 boundOf(qint64 growthBytes);
    // The bound of a case whose growth is many small allocations (a record an entry): the address
    // sanitizer puts a red zone around each, which costs a few times the program's own layout, so
    // a sanitized build is given that room as well as its quarantine.
    static qint64 boundOfSmallAllocations(qint64 growthBytes);

private:
    qint64 _start = -1;
    std::atomic<bool> _done{false};
    std::unique_ptr<std::thread> _watch;
};

} // namespace TestSupport
