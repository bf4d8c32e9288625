// Sends an account's client status report to the server's diagnostics endpoint, at most once
// accepted per day.
#pragma once

#include "clientstatusreportingcommon.h"
#include "clientstatusreportingdatabase.h"
#include "tolvarysynclib.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace HVC {

class Account;
class JsonApiJob;

// Owned by the account's ClientStatusReporting, which the account owns, so the plain account
// pointer outlives it. Every tick looks whether a report is due and rows exist, and sends them
// all as one PUT; only a reply the server accepted takes back what it carried and stores the
// time, so a refused or lost report goes out again at a later tick, and an occurrence counted
// while the report was on its way stays for the next one; while one is on its way no other starts.
// A reply arriving after the sender is gone is dropped. Main thread only.
class TOLVARYSYNC_EXPORT ClientStatusReportingNetwork : public QObject
{
    Q_OBJECT
public:
    static constexpr int clientStatusReportingTrySendTimerInterval = 120 * 1000;
    static constexpr quint64 repordSendIntervalMs = 24ull * 60 * 60 * 1000;

    // UTC milliseconds since the epoch.
    using Clock = std::function<quint64()>;

    ClientStatusReportingNetwork(
        Account *account, QSharedPointer<ClientStatusReportingDatabase> database, QObject *parent = nullptr);
    ~ClientStatusReportingNetwork() override;

    [[nodiscard]] bool isInitialized() const { return _isInitialized; }

    // The report of every stored row; empty when there is none.
    [[nodiscard]] QVariantMap prepareReport() const;
    // "sync_conflicts", "problems", "e2ee_errors" or "virus_detected"; empty for an invalid value.
    static QByteArray classifyStatus(ClientStatusReportingStatus status);

    // For tests and tools: another time source and tick interval than the system's.
    void setClock(Clock clock) { _clock = std::move(clock); }
    void setTrySendInterval(std::chrono::milliseconds interval) { _sendTimer.setInterval(interval); }

private slots:
    void sendReportToServer();

private:
    void init();
    [[nodiscard]] static QVariantMap reportOf(const QList<ClientStatusReportingRecord> &records);
    void handleReply(const QJsonDocument &json, int httpStatus, bool networkFailed,
        const QList<ClientStatusReportingRecord> &sent);
    void reportToServerSentSuccessfully(const QList<ClientStatusReportingRecord> &sent);

    Account *_account;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    bool _isInitialized = false;
    QTimer _sendTimer;
    Clock _clock;
    QPointer<JsonApiJob> _runningJob;
};

} // namespace HVC
