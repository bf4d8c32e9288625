// A replaceable clock: the user-status selector asks it for "now", and tests give it a subclass
// that answers other times.
#pragma once

#include "tolvarysynclib.h"

#include <QDate>
#include <QDateTime>

namespace HVC {

class TOLVARYSYNC_EXPORT DateTimeProvider
{
public:
    virtual ~DateTimeProvider();

    // Local time.
    [[nodiscard]] virtual QDateTime currentDateTime() const;
    [[nodiscard]] virtual QDate currentDate() const;
};

} // namespace HVC
