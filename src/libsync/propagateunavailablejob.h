// A leaf job for an item whose real job this build does not have: it ends the item with an error.
#pragma once

#include "propagateitemjob.h"

namespace HVC {

// Ends its item at once with a NormalError and the given user-visible reason, and logs it.
// Stands where a job of a feature this build lacks (end-to-end encryption) would run.
class TOLVARYSYNC_EXPORT PropagateUnavailableJob : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateUnavailableJob(
        HalvanePropagator *propagator, const SyncFileItemPtr &item, const QString &reason);

public slots:
    void start() override;

private:
    QString _reason;
};

} // namespace HVC
