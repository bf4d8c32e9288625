// The kind of failure an item completion or a run-level error carries, so the user interface
// can tell a lost connection or a full server from every other error.
#pragma once

#include <QMetaType>

namespace HVC {

// Travels in signals only; never stored.
enum class ErrorCategory {
    NoError = 0,
    GenericError = 1,
    // The server closed the connection, or the network failed for a while.
    NetworkError = 2,
    // The account's space on the server is used up.
    InsufficientRemoteStorage = 3,
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::ErrorCategory)
