// The propagator: the jobs that move file contents, and the bandwidth manager they share.
#include "halvanepropagator.h"

#include "bandwidthmanager.h"
#include "propagatedownloadfile.h"
#include "account.h"
#include "propagateuploadfileng.h"
#include "propagateuploadfilev1.h"

namespace HVC {

std::unique_ptr<PropagateItemJob> HalvanePropagator::createUploadJob(
    SyncFileItemPtr item, bool deleteExisting)
{
    ensureBandwidthManager();
    std::unique_ptr<PropagateUploadFileCommon> job;
    // An encrypted file goes up beside its folder's metadata, under the folder's lock.
    if (item->_size > syncOptions()._initialChunkSize && account()->capabilities().chunkingNg()
        && item->_encryptedFileName.isEmpty() && !needsEncryptedJob(*item))
        job = std::make_unique<PropagateUploadFileNG>(this, item);
    else
        job = std::make_unique<PropagateUploadFileV1>(this, item);
    job->setDeleteExisting(deleteExisting);
    return job;
}

std::unique_ptr<PropagateItemJob> HalvanePropagator::createDownloadJob(
    SyncFileItemPtr item, bool deleteExistingFolder)
{
    ensureBandwidthManager();
    auto job = std::make_unique<PropagateDownloadFile>(this, item);
    job->setDeleteExistingFolder(deleteExistingFolder);
    return job;
}

void HalvanePropagator::ensureBandwidthManager()
{
    if (_bandwidth)
        return;
    _bandwidth = new BandwidthManager(
        [this] { return qint64(_uploadRateLimit); }, [this] { return qint64(_downloadRateLimit); }, this);
}

} // namespace HVC
