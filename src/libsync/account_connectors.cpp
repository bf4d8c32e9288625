// The account's server feature connectors: push notifications, client status reporting, user status.
#include "account.h"

#include "clientstatusreporting.h"
#include "ocsuserstatusconnector.h"
#include "pushnotifications.h"

#include <QLoggingCategory>

namespace HVC {

// Creates and drops the helper objects behind three optional server features, and passes their
// signals on as the account's own. Push notifications and status reporting depend on the server's
// capabilities, so those must be known before the setup methods run. Lost push connections start a
// reconnect timer, which the next setup attempt or a ready signal stops. The user status connector
// is set up without a capability check here.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

void Account::trySetupPushNotifications()
{
    _pushNotificationsReconnectTimer.stop();

    if (!_capabilities.availablePushNotifications())
        return;

    qCInfo(lcAccount) << "Try to setup push notifications";

    // Created once and reused by later attempts, so its signals are connected once; connecting
    // again would run each handler several times per signal. Only setup() is repeated.
    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);
        connect(_pushNotifications, &PushNotifications::ready, this, [this] {
            _pushNotificationsReconnectTimer.stop();
            emit pushNotificationsReady(sharedFromThis());
        });
        connect(
            _pushNotifications, &PushNotifications::connectionLost, this, &Account::onPushNotificationsLost);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this,
            &Account::onPushNotificationsLost);
    }
    _pushNotifications->setup();
}

void Account::onPushNotificationsLost()
{
    qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
    if (!_pushNotifications)
        return;
    if (!_pushNotifications->isReady())
        emit pushNotificationsDisabled(sharedFromThis());
    // Starting a running QTimer begins its interval anew, so repeated losses would keep pushing
    // the retry back. With a 60 s interval and losses at 0 s and 50 s, it still fires at 60 s, not
    // at 110 s.
    if (!_pushNotificationsReconnectTimer.isActive())
        _pushNotificationsReconnectTimer.start();
}

void Account::setPushNotificationsReconnectInterval(int interval)
{
    _pushNotificationsReconnectTimer.setInterval(interval);
}

PushNotifications *Account::pushNotifications() const
{
    return _pushNotifications;
}

void Account::trySetupClientStatusReporting()
{
    // The reporter follows the capability: an existing one is kept while reporting stays enabled
    // and destroyed once it is not. Without one, reportClientStatus does nothing.
    if (_capabilities.isClientStatusReportingEnabled()) {
        if (!_clientStatusReporting)
            _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
    } else {
        _clientStatusReporting.reset();
    }
}

void Account::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (_clientStatusReporting)
        _clientStatusReporting->reportClientStatus(status);
}

void Account::setupUserStatusConnector()
{
    // sharedFromThis() needs an account already held by a shared pointer, so this cannot be called
    // from the constructor.
    auto connector = std::make_shared<OcsUserStatusConnector>(sharedFromThis());
    connect(
        connector.get(), &UserStatusConnector::userStatusFetched, this, [this] { emit userStatusChanged(); });
    connect(connector.get(), &UserStatusConnector::serverUserStatusChanged, this,
        &Account::serverUserStatusChanged);
    connect(
        connector.get(), &UserStatusConnector::messageCleared, this, [this] { emit userStatusChanged(); });
    // The member keeps the connector alive after this method returns; otherwise it would be
    // destroyed with the local pointer and the queued call below would be discarded.
    _userStatusConnector = connector;
    // Asked from the event loop: the request holds the account until it ends, which must not keep
    // alive an account whose owner drops it at once.
    QMetaObject::invokeMethod(connector.get(), &UserStatusConnector::fetchUserStatus, Qt::QueuedConnection);
}

} // namespace HVC
