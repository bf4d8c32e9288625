// Tells an incoming-call window when to stop ringing: the user joined elsewhere, everyone left,
// or it rang long enough. Polls the chat app's participants of the call.
#pragma once

#include "accountstate.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace HVC {

class JsonApiJob;

// One per call window (created from QML). At most one poll is in flight: ticks while one runs
// are skipped. It never closes anything itself; stopNotifying asks the window to. GUI thread only.
class CallStateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(
        HVC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)

public:
    static constexpr int statusCheckIntervalMs = 5000;
    static constexpr int notificationTimeoutMs = 60000;

    explicit CallStateChecker(QObject *parent = nullptr);

    [[nodiscard]] QString token() const { return _token; }
    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] bool checking() const { return _checking; }
    // Tests shorten the poll period and the ringing time; takes effect at the next start.
    void setIntervalsForTesting(int statusCheckMs, int notificationMs);

signals:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

public slots:
    void setToken(const QString &token);
    void setAccountState(HVC::AccountState *state);
    void setChecking(bool checking);

private slots:
    void slotStatusCheckTimerElapsed();
    void slotNotificationTimerElapsed();
    void slotCallStateReceived(const QJsonDocument &json, int statusCode);
    void reset();

private:
    void setup();
    void startCallStateCheck();
    [[nodiscard]] bool isAccountServerVersion22OrLater() const;

    QPointer<AccountState> _accountState;
    QString _token;
    QTimer _statusCheckTimer;
    QTimer _notificationTimer;
    QPointer<JsonApiJob> _stateCheckJob;
    bool _checking = false;
};

} // namespace HVC
