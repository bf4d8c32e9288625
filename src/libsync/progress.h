// The short texts the user sees for a running or finished sync item, and how item statuses
// are classed for display.
#pragma once

#include "syncfileitem.h"
#include "tolvarysynclib.h"

#include <QString>

namespace HVC {

// Translated in the context "progress". Stateless; any thread.
namespace Progress {

    // Past tense: "Downloaded", "Moved to b/c", "Unknown" for an instruction without a text.
    TOLVARYSYNC_EXPORT QString asResultString(const SyncFileItem &item);
    // Present tense: "Downloading"; a null string for an instruction without a text.
    TOLVARYSYNC_EXPORT QString asActionString(const SyncFileItem &item);

    // Every status from FatalError to BlacklistedError: the item did not end as planned.
    TOLVARYSYNC_EXPORT bool isWarningKind(SyncFileItem::Status status);
    TOLVARYSYNC_EXPORT bool isIgnoredKind(SyncFileItem::Status status);

} // namespace Progress
} // namespace HVC
