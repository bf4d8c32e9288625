// Client status reporting front object: set-up and one occurrence.
#include "clientstatusreporting.h"

#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcClientStatusReporting, "brevora.sync.clientstatusreporting", QtInfoMsg)

ClientStatusReporting::ClientStatusReporting(Account *account)
{
    for (int status = 0; status < ClientStatusReportingStatus::Count; ++status)
        _statusNames[status] =
            clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status));

    _database = QSharedPointer<ClientStatusReportingDatabase>::create(account);
    if (!_database->isInitialized())
        return;

    _reporter = std::make_unique<ClientStatusReportingNetwork>(account, _database);
    _isInitialized = _reporter->isInitialized();
}

ClientStatusReporting::~ClientStatusReporting()
{
    // The sender first: it still uses its share of the store.
    _reporter.reset();
    _database.reset();
}

void ClientStatusReporting::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (!_isInitialized)
        return;
    if (status < 0 || status >= ClientStatusReportingStatus::Count) {
        qCWarning(lcClientStatusReporting) << "Trying to report invalid status:" << int(status);
        return;
    }

    ClientStatusReportingRecord record;
    record.name = _statusNames.value(status);
    record.status = status;
    record.count = 1;
    record.lastOccurrence = quint64(QDateTime::currentMSecsSinceEpoch());
    if (const auto result = _database->setClientStatusReportingRecord(record); !result)
        qCWarning(lcClientStatusReporting) << "Could not report client status:" << result.error();
}

} // namespace HVC
