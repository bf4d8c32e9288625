// The client problems that client status reporting counts.
#pragma once

namespace HVC {

// Values are stored and reported; they never change. Count is the number of statuses.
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

} // namespace HVC
