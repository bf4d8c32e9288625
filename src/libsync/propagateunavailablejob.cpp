// The leaf job of an operation this build cannot carry out.
#include "propagateunavailablejob.h"

#include "halvanepropagator.h"

namespace HVC {

PropagateUnavailableJob::PropagateUnavailableJob(
    HalvanePropagator *propagator, const SyncFileItemPtr &item, const QString &reason)
    : PropagateItemJob(propagator, item)
    , _reason(reason)
{
}

void PropagateUnavailableJob::start()
{
    qCWarning(lcPropagator) << "not available:" << _item->_instruction << _item->_direction
                            << _item->destination() << _reason;
    done(SyncFileItem::NormalError, _reason, ErrorCategory::GenericError);
}

} // namespace HVC
