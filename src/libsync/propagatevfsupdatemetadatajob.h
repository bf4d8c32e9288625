// The leaf job that refreshes the in-sync mark of a local virtual-files placeholder.
#pragma once

#include "propagateitemjob.h"

namespace HVC {

// For REZOD_INSTRUCTION_UPDATE_VFS_METADATA. A mode that has nothing to update answers with an
// empty error, which only gets logged; an error with a text fails the item.
class TOLVARYSYNC_EXPORT PropagateVfsUpdateMetadataJob : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

public slots:
    void start() override;
};

} // namespace HVC
