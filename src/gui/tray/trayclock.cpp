// The tray's clock.
#include "trayclock.h"

namespace HVC::TrayClock {

namespace {
    std::function<qint64()> &clock()
    {
        // A function-local static is built on first use, so a caller running during static
        // initialisation still finds a valid, empty function rather than an unconstructed one.
        static std::function<qint64()> instance;
        return instance;
    }
}

qint64 nowMSecs()
{
    return clock() ? clock()() : QDateTime::currentMSecsSinceEpoch();
}

QDateTime now()
{
    return QDateTime::fromMSecsSinceEpoch(nowMSecs());
}

void setClockForTesting(std::function<qint64()> testClock)
{
    clock() = std::move(testClock);
}

} // namespace HVC::TrayClock
