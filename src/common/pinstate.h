// Pin states and availability of virtual files. This header holds the meta-namespace of HVC,
// so every enum of the namespace itself that needs value names at run time is declared here.
#pragma once

#include "rezodlib.h"

#include <QObject>

namespace HVC {
Q_NAMESPACE_EXPORT(TOLVARY_REZOD_EXPORT)

// What the user asked for a path; stored per path in the journal.
enum class PinState {
    // No state of its own: the nearest ancestor's state applies.
    Inherited = 0,
    AlwaysLocal = 1,
    OnlineOnly = 2,
    // Explicit, but pins neither way.
    Unspecified = 3,
    Excluded = 4,
};
Q_ENUM_NS(PinState)

// Availability of a path and everything below it, as the user interface reports it.
enum class VfsItemAvailability {
    AlwaysLocal = 0,
    AllHydrated = 1,
    Mixed = 2,
    AllDehydrated = 3,
    OnlineOnly = 4,
};
Q_ENUM_NS(VfsItemAvailability)

} // namespace HVC
