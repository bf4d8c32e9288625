// Polling of a call's participants for the incoming-call window.
#include "callstatechecker.h"

#include "creds/abstractcredentials.h"
#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcCallStateChecker, "brevora.gui.callstatechecker", QtInfoMsg)

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
{
    setup();
}

void CallStateChecker::setup()
{
    _notificationTimer.setSingleShot(true);
    _notificationTimer.setInterval(notificationTimeoutMs);
    connect(&_notificationTimer, &QTimer::timeout, this, &CallStateChecker::slotNotificationTimerElapsed);

    _statusCheckTimer.setInterval(statusCheckIntervalMs);
    connect(&_statusCheckTimer, &QTimer::timeout, this, &CallStateChecker::slotStatusCheckTimerElapsed);
}

void CallStateChecker::setIntervalsForTesting(int statusCheckMs, int notificationMs)
{
    _statusCheckTimer.setInterval(statusCheckMs);
    _notificationTimer.setInterval(notificationMs);
}

void CallStateChecker::setToken(const QString &token)
{
    _token = token;
    emit tokenChanged();
    reset();
}

void CallStateChecker::setAccountState(AccountState *state)
{
    _accountState = state;
    emit accountStateChanged();
    reset();
}

void CallStateChecker::reset()
{
    qCInfo(lcCallStateChecker) << "Resetting call check";
    setChecking(false);
    setChecking(true);
}

void CallStateChecker::setChecking(bool checking)
{
    if (checking) {
        qCInfo(lcCallStateChecker) << "Starting to check state of call with token:" << _token;
        _notificationTimer.start();
        _statusCheckTimer.start();
    } else {
        qCInfo(lcCallStateChecker) << "Stopping checking of call state for call with token:" << _token;
        _notificationTimer.stop();
        _statusCheckTimer.stop();
        _stateCheckJob.clear();
    }
    _checking = checking;
    emit checkingChanged();
}

void CallStateChecker::slotStatusCheckTimerElapsed()
{
    // A slow answer is waited for, never doubled.
    if (_stateCheckJob)
        return;
    startCallStateCheck();
}

void CallStateChecker::startCallStateCheck()
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        qCInfo(lcCallStateChecker) << "Could not connect, can't check call state.";
        return;
    }
    if (_token.isEmpty()) {
        qCInfo(lcCallStateChecker) << "No call token set, can't check without it.";
        return;
    }
    qCInfo(lcCallStateChecker) << "Checking state of call with token: " << _token;

    const QString path = QStringLiteral("ocs/v2.php/apps/vexalo/")
        + (isAccountServerVersion22OrLater() ? QStringLiteral("api/v4/call/")
                                             : QStringLiteral("api/v1/call/"))
        + _token;
    _stateCheckJob = new JsonApiJob(account, path, this);
    connect(_stateCheckJob, &JsonApiJob::jsonReceived, this, &CallStateChecker::slotCallStateReceived);
    _stateCheckJob->setVerb(SimpleApiJob::Get);
    _stateCheckJob->start();
}

bool CallStateChecker::isAccountServerVersion22OrLater() const
{
    if (!_accountState || !_accountState->account())
        return false;
    return _accountState->account()->serverVersionInt() > 0x15FFFF;
}

void CallStateChecker::slotCallStateReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200) {
        qCInfo(lcCallStateChecker) << "Failed to retrieve call state data. Server returned status code: "
                                   << statusCode;
        return;
    }
    const QJsonArray participants =
        json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    if (participants.isEmpty()) {
        qCInfo(lcCallStateChecker) << "Call has no participants and has therefore been abandoned.";
        emit stopNotifying();
        setChecking(false);
        return;
    }
    if (!_accountState || !_accountState->account())
        return;
    const QString ownId = _accountState->account()->davUser();
    const QString idKey =
        isAccountServerVersion22OrLater() ? QStringLiteral("actorId") : QStringLiteral("userId");
    for (const QJsonValue &participant : participants) {
        if (participant.toObject().value(idKey).toString() == ownId) {
            qCInfo(lcCallStateChecker)
                << "Found own account ID in participants list, meaning call has been joined.";
            emit stopNotifying();
            setChecking(false);
            return;
        }
    }
}

void CallStateChecker::slotNotificationTimerElapsed()
{
    qCInfo(lcCallStateChecker) << "Notification timer elapsed, stopping call checking of call with token:"
                               << _token;
    setChecking(false);
    emit stopNotifying();
}

} // namespace HVC
