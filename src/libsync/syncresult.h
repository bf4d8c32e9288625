// The outcome of one folder's sync run. Only the status vocabulary lives here so far; the
// run's details (errors, item counts, times) join it with the sync engine.
#pragma once

#include "tolvarysynclib.h"

#include <QMetaType>
#include <QObject>

namespace HVC {

// A small value, copied freely.
class TOLVARYSYNC_EXPORT SyncResult
{
    Q_GADGET

public:
    // The numbers are stored and compared; never reorder them.
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        // Finished, but some files were ignored.
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::SyncResult::Status)
