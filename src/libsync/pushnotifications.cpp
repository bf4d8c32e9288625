// Push notifications: state of the connection.
#include "pushnotifications.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcPushNotifications, "brevora.sync.pushnotifications", QtInfoMsg)

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    _failedAuthenticationAttemptsCount = 0;
    _isReady = false;
}

} // namespace HVC
