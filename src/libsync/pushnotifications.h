// The account's push-notification client (WebSocket). This is the minimal form the account
// needs: set-up resets its state; connecting to the server comes with the push feature itself.
#pragma once

#include "tolvarysynclib.h"

#include <QObject>

namespace HVC {

class Account;

// Child of its account; never connected or ready before setup(). Main thread only.
class TOLVARYSYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT
public:
    PushNotifications(Account *account, QObject *parent = nullptr);

    // (Re)starts the connection to the endpoint the account's capabilities announce.
    void setup();
    [[nodiscard]] bool isReady() const { return _isReady; }

signals:
    void ready();
    void connectionLost();
    void authenticationFailed();

private:
    Account *_account;
    quint8 _failedAuthenticationAttemptsCount = 0;
    bool _isReady = false;
};

} // namespace HVC
