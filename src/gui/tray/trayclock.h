// The clock of the tray's models: row times, expiry of error rows and how long an account has
// been disconnected. Tests set it to move time without waiting.
#pragma once

#include <QDateTime>

#include <functional>

namespace HVC::TrayClock {

// Milliseconds since the epoch.
qint64 nowMSecs();
QDateTime now();
// An empty function goes back to the system clock. Main thread only.
void setClockForTesting(std::function<qint64()> clock);

} // namespace HVC::TrayClock
