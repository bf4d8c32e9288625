// The client problems that client status reporting counts, and their wire names.
#pragma once

#include "tolvarysynclib.h"

#include <QByteArray>

namespace HVC {

// Values are stored and reported; they never change. Count is the number of statuses; every
// value below 0 or from Count up is invalid. The order matters beyond the values: the store
// hashes the wire names in this order to notice a changed set.
enum ClientStatusReportingStatus {
    DownloadErrorConflictCaseClash = 0,
    DownloadErrorConflictInvalidCharacters,
    DownloadErrorServerError,
    DownloadErrorVirtualFileHydrationFailure,
    E2eeErrorGeneral,
    UploadErrorServerError,
    UploadResultVirusDetected,
    Count,
};

// The wire name ("DownloadError.SERVER_ERROR"); empty, with a warning, for an invalid value.
TOLVARYSYNC_EXPORT QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status);

} // namespace HVC
