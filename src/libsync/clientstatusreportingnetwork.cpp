// The client status report: its JSON form, the PUT and what an accepted reply changes.
#include "clientstatusreportingnetwork.h"

#include "account.h"
#include "clientstatusreportingdatabase.h"
#include "jsonapijob.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>

namespace HVC {

Q_LOGGING_CATEGORY(lcClientStatusReportingNetwork, "brevora.sync.clientstatusreportingnetwork", QtInfoMsg)

namespace {
    const QString diagnosticsPath = QStringLiteral("ocs/v2.php/apps/security_guard/diagnostics");
    const QString syncConflictsKey = QStringLiteral("sync_conflicts");
    const QString problemsKey = QStringLiteral("problems");
    const QString virusDetectedKey = QStringLiteral("virus_detected");
    const QString e2eeErrorsKey = QStringLiteral("e2ee_errors");
    const QString countKey = QStringLiteral("count");
    const QString oldestKey = QStringLiteral("oldest");

    // The OCS codes of an accepted call: 100 on the v1 API, 200 on v2.
    bool isOcsSuccess(int code)
    {
        return code == 100 || code == 200;
    }
}

ClientStatusReportingNetwork::ClientStatusReportingNetwork(
    Account *account, QSharedPointer<ClientStatusReportingDatabase> database, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _database(std::move(database))
    , _clock([] { return quint64(QDateTime::currentMSecsSinceEpoch()); })
{
    init();
}

ClientStatusReportingNetwork::~ClientStatusReportingNetwork() = default;

void ClientStatusReportingNetwork::init()
{
    if (_isInitialized)
        return;
    _sendTimer.setInterval(clientStatusReportingTrySendTimerInterval);
    connect(&_sendTimer, &QTimer::timeout, this, &ClientStatusReportingNetwork::sendReportToServer);
    _sendTimer.start();
    _isInitialized = true;
}

QByteArray ClientStatusReportingNetwork::classifyStatus(ClientStatusReportingStatus status)
{
    switch (status) {
    case DownloadErrorConflictCaseClash:
    case DownloadErrorConflictInvalidCharacters:
        return syncConflictsKey.toLatin1();
    case DownloadErrorServerError:
    case DownloadErrorVirtualFileHydrationFailure:
    case UploadErrorServerError:
        return problemsKey.toLatin1();
    case E2eeErrorGeneral:
        return e2eeErrorsKey.toLatin1();
    case UploadResultVirusDetected:
        return virusDetectedKey.toLatin1();
    case Count:
        break;
    }
    qCWarning(lcClientStatusReportingNetwork) << "Invalid status:" << int(status);
    return {};
}

void ClientStatusReportingNetwork::sendReportToServer()
{
    // Unsigned on purpose: a clock set back before the last report makes a report due at once.
    const quint64 sinceLastReport = _clock() - _database->getLastSentReportTimestamp();
    if (sinceLastReport < repordSendIntervalMs) {
        qCDebug(lcClientStatusReportingNetwork)
            << "Skipped sending client status report because interval is not met";
        return;
    }

    const QList<ClientStatusReportingRecord> records = _database->getClientStatusReportingRecords();
    const QVariantMap report = reportOf(records);
    if (report.isEmpty()) {
        qCDebug(lcClientStatusReportingNetwork)
            << "Skipped sending client status report because no records are queued";
        return;
    }

    // Two reports of the same rows in flight would count them twice on the server.
    if (_runningJob) {
        qCDebug(lcClientStatusReportingNetwork)
            << "Skipped sending client status report because one is still on its way";
        return;
    }

    const AccountPtr account = _account->sharedFromThis();
    if (!account || !account->credentials()) {
        qCInfo(lcClientStatusReportingNetwork)
            << "Skipped sending client status report: the account cannot send yet";
        return;
    }

    auto *job = new JsonApiJob(account, diagnosticsPath);
    _runningJob = job;
    job->setBody(QJsonDocument::fromVariant(report));
    job->setVerb(SimpleApiJob::Put);
    // The network error signal comes first: a report that never reached the server is no answer.
    auto networkFailed = std::make_shared<bool>(false);
    connect(job, &AbstractNetworkJob::networkError, this, [networkFailed] { *networkFailed = true; });
    connect(job, &JsonApiJob::jsonReceived, this,
        [this, job, networkFailed, records](const QJsonDocument &json, int) {
            const int httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            handleReply(json, httpStatus, *networkFailed, records);
        });
    job->start();
}

QVariantMap ClientStatusReportingNetwork::prepareReport() const
{
    return reportOf(_database->getClientStatusReportingRecords());
}

QVariantMap ClientStatusReportingNetwork::reportOf(const QList<ClientStatusReportingRecord> &records)
{
    if (records.isEmpty())
        return {};

    QVariantMap report{
        {syncConflictsKey, QVariantMap()},
        {problemsKey, QVariantMap()},
        {virusDetectedKey, QVariantMap()},
        {e2eeErrorsKey, QVariantMap()},
    };
    QVariantMap syncConflicts;
    QVariantMap problems;
    QVariantMap virusDetected;
    QVariantMap e2eeErrors;

    for (const auto &record : records) {
        const QByteArray category = classifyStatus(static_cast<ClientStatusReportingStatus>(record.status));
        if (category.isEmpty()) {
            qCWarning(lcClientStatusReportingNetwork) << "Could not classify status:" << record.status;
            continue;
        }
        const QString categoryName = QString::fromLatin1(category);
        if (categoryName == problemsKey) {
            problems.insert(QString::fromUtf8(record.name),
                QVariantMap{{countKey, record.count}, {oldestKey, record.lastOccurrence}});
            report.insert(problemsKey, problems);
            continue;
        }
        QVariantMap &summary = categoryName == syncConflictsKey ? syncConflicts
            : categoryName == virusDetectedKey                  ? virusDetected
                                                                : e2eeErrors;
        summary.insert(countKey, summary.value(countKey).toULongLong() + record.count);
        summary.insert(oldestKey, record.lastOccurrence);
        report.insert(categoryName, summary);
    }
    return report;
}

void ClientStatusReportingNetwork::handleReply(const QJsonDocument &json, int httpStatus, bool networkFailed,
    const QList<ClientStatusReportingRecord> &sent)
{
    const auto envelope = json.object().value(QStringLiteral("ocs"));
    const int codeFromJson = envelope.toObject()
                                 .value(QStringLiteral("meta"))
                                 .toObject()
                                 .value(QStringLiteral("statuscode"))
                                 .toInt();
    // Only the server's own "accepted" deletes the rows: a lost connection, an error status or an
    // OCS refusal keeps them for the next try. A 2xx without an OCS envelope is an answer too.
    const bool httpAccepted = httpStatus >= 200 && httpStatus < 300;
    const bool ocsAccepted = !envelope.isObject() || isOcsSuccess(codeFromJson);
    if (networkFailed || !httpAccepted || !ocsAccepted) {
        qCWarning(lcClientStatusReportingNetwork)
            << "Received error when sending client status report statusCode:" << httpStatus
            << "codeFromJson:" << codeFromJson;
        return;
    }
    reportToServerSentSuccessfully(sent);
}

void ClientStatusReportingNetwork::reportToServerSentSuccessfully(
    const QList<ClientStatusReportingRecord> &sent)
{
    qCInfo(lcClientStatusReportingNetwork) << "Succesfully sent client status report";
    if (!_database->deleteSentClientStatusReportingRecords(sent))
        qCWarning(lcClientStatusReportingNetwork) << "Could not delete records after sending the report";
    _database->setLastSentReportTimestamp(_clock());
}

} // namespace HVC
