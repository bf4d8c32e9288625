// Wire names of the client statuses.
#include "clientstatusreportingcommon.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcClientStatusReportingCommon, "brevora.sync.clientstatusreportingcommon", QtInfoMsg)

QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status)
{
    switch (status) {
    case DownloadErrorConflictCaseClash:
        return QByteArrayLiteral("DownloadError.CONFLICT_CASECLASH");
    case DownloadErrorConflictInvalidCharacters:
        return QByteArrayLiteral("DownloadError.CONFLICT_INVALID_CHARACTERS");
    case DownloadErrorServerError:
        return QByteArrayLiteral("DownloadError.SERVER_ERROR");
    case DownloadErrorVirtualFileHydrationFailure:
        return QByteArrayLiteral("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
    case E2eeErrorGeneral:
        // Mixed case on the wire: the server matches it exactly.
        return QByteArrayLiteral("E2EeError.General");
    case UploadErrorServerError:
        return QByteArrayLiteral("UploadError.SERVER_ERROR");
    case UploadResultVirusDetected:
        return QByteArrayLiteral("UploadResult.VIRUS_DETECTED");
    case Count:
        break;
    }
    qCWarning(lcClientStatusReportingCommon) << "Invalid status:" << int(status);
    return {};
}

} // namespace HVC
