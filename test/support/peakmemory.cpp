// The resident peak of this process over one test case.
#include "peakmemory.h"

#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace TestSupport {

namespace {
    // Bytes of one "VmHWM:" or "VmRSS:" line of /proc/self/status; -1 when absent.
    qint64 statusBytes(const char *field)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QRegularExpression line(QStringLiteral("%1:\\s+(\\d+) kB").arg(QLatin1String(field)));
        const auto match = line.match(QString::fromLatin1(status.readAll()));
        return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : -1;
    }

#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's quarantine of freed memory, 256 MiB by default.
    constexpr qint64 sanitizerSlackBytes = qint64(320) * 1024 * 1024;
    // Its red zones and bookkeeping around small allocations: 100,000 listed entries took 3.6
    // times their plain build's bound.
    constexpr int smallAllocationFactor = 5;
#else
    constexpr qint64 sanitizerSlackBytes = 0;
    constexpr int smallAllocationFactor = 1;
#endif
    // A request, its reply and the test's own bookkeeping, measured at well under this.
    constexpr qint64 requestCostBytes = qint64(16) * 1024 * 1024;
    constexpr int capFactor = 4;
    constexpr auto watchInterval = std::chrono::milliseconds(5);
} // namespace

PeakMemory::PeakMemory(qint64 ceilingBytes)
{
    // "5" resets the peak resident size to the present one (Linux 4.0 and later).
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1)
        return;
    clearRefs.close();
    _start = statusBytes("VmRSS");
    if (_start < 0)
        return;
    const qint64 limit = _start + ceilingBytes + sanitizerSlackBytes;
    _watch = std::make_unique<std::thread>([this, limit] {
        while (!_done.load()) {
            const qint64 resident = statusBytes("VmRSS");
            if (resident > limit) {
                std::fprintf(stderr, "FAIL: the process grew to %lld bytes, past the ceiling of %lld\n",
                    static_cast<long long>(resident), static_cast<long long>(limit));
                std::fflush(stderr);
                std::_Exit(3);
            }
            std::this_thread::sleep_for(watchInterval);
        }
    });
}

PeakMemory::~PeakMemory()
{
    _done.store(true);
    if (_watch)
        _watch->join();
}

qint64 PeakMemory::growth() const
{
    if (_start < 0)
        return -1;
    const qint64 peak = statusBytes("VmHWM");
    return peak < 0 ? -1 : qMax<qint64>(0, peak - _start);
}

void PeakMemory::report(const char *what, qint64 boundBytes) const
{
    std::fprintf(stderr, "peak memory: %s: grew by %lld bytes, bound %lld bytes\n", what,
        static_cast<long long>(growth()), static_cast<long long>(boundBytes));
    std::fflush(stderr);
}

qint64 PeakMemory::residentBytes()
{
    return statusBytes("VmRSS");
}

qint64 PeakMemory::boundFor(qint64 capBytes)
{
    return boundOf(capFactor * capBytes + requestCostBytes);
}

qint64 PeakMemory::boundOf(qint64 growthBytes)
{
    return growthBytes + sanitizerSlackBytes;
}

qint64 PeakMemory::boundOfSmallAllocations(qint64 growthBytes)
{
    return boundOf(smallAllocationFactor * growthBytes);
}

} // namespace TestSupport
