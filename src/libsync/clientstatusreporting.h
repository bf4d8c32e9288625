// Counts client problems of one account for the server's diagnostics report. This is the
// minimal form the account needs: until the reporting itself exists, reports are dropped.
#pragma once

#include "clientstatusreportingcommon.h"
#include "tolvarysynclib.h"

namespace HVC {

class Account;

// Owned by its account; not copyable. Main thread only.
class TOLVARYSYNC_EXPORT ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();
    ClientStatusReporting(const ClientStatusReporting &) = delete;
    ClientStatusReporting &operator=(const ClientStatusReporting &) = delete;

    // Records one occurrence when the reporting is initialised; otherwise does nothing.
    void reportClientStatus(ClientStatusReportingStatus status) const;

private:
    Account *_account;
    bool _isInitialized = false;
};

} // namespace HVC
