// Counts client problems of one account for the server's diagnostics report: the front object
// through which every report enters, owning the account's store and sender.
#pragma once

#include "clientstatusreportingcommon.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QHash>
#include <QSharedPointer>

#include <memory>

namespace HVC {

class Account;
class ClientStatusReportingDatabase;
class ClientStatusReportingNetwork;

// Owned by its account, which it refers to by a plain pointer; not copyable. Until set-up has
// succeeded (store opened, sender running) every report is dropped. Main thread only.
class TOLVARYSYNC_EXPORT ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();
    ClientStatusReporting(const ClientStatusReporting &) = delete;
    ClientStatusReporting &operator=(const ClientStatusReporting &) = delete;

    [[nodiscard]] bool isInitialized() const { return _isInitialized; }

    // Records one occurrence; failures are logged only.
    void reportClientStatus(ClientStatusReportingStatus status) const;

    // The sender, null when set-up failed; for tests and tools that drive its clock.
    [[nodiscard]] ClientStatusReportingNetwork *sender() const { return _reporter.get(); }

private:
    bool _isInitialized = false;
    QHash<int, QByteArray> _statusNames;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    std::unique_ptr<ClientStatusReportingNetwork> _reporter;
};

} // namespace HVC
