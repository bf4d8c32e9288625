// The leaf job of an ignored or failed item: no I/O, it only reports the item's final status.
#pragma once

#include "propagateitemjob.h"

namespace HVC {

// For REZOD_INSTRUCTION_IGNORE and REZOD_INSTRUCTION_ERROR. A status discovery already set
// stays; otherwise ERROR ends as NormalError and IGNORE as FileIgnored.
class TOLVARYSYNC_EXPORT PropagateIgnoreJob : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

public slots:
    void start() override;
};

} // namespace HVC
