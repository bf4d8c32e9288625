// The propagator: the jobs that move file contents.
#include "halvanepropagator.h"

#include "propagateunavailablejob.h"

namespace HVC {

// Until the transfer jobs exist, a file item that needs one ends with an error.
std::unique_ptr<PropagateItemJob> HalvanePropagator::createUploadJob(SyncFileItemPtr item, bool deleteExisting)
{
    Q_UNUSED(deleteExisting)
    return std::make_unique<PropagateUnavailableJob>(this, item, tr("Uploads are not available in this version."));
}

std::unique_ptr<PropagateItemJob> HalvanePropagator::createDownloadJob(SyncFileItemPtr item, bool deleteExistingFolder)
{
    Q_UNUSED(deleteExistingFolder)
    return std::make_unique<PropagateUnavailableJob>(this, item, tr("Downloads are not available in this version."));
}

} // namespace HVC
