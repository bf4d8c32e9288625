// Client status reporting front object.
#include "clientstatusreporting.h"

namespace HVC {

ClientStatusReporting::ClientStatusReporting(Account *account)
    : _account(account)
{
}

ClientStatusReporting::~ClientStatusReporting() = default;

void ClientStatusReporting::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (!_isInitialized)
        return;
    Q_UNUSED(status)
}

} // namespace HVC
