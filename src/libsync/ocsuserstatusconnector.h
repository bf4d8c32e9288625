// The account's user-status connector over the server's OCS API. This is the minimal form the
// account needs: it knows whether the server offers user status; the requests come with the
// user-status feature itself.
#pragma once

#include "userstatusconnector.h"

#include <QSharedPointer>
#include <QWeakPointer>

namespace HVC {

class Account;
using AccountPtr = QSharedPointer<Account>;

// Owned by the account (shared with the user-status model). Refers back to the account weakly,
// so the account that owns it can be destroyed.
class TOLVARYSYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT
public:
    explicit OcsUserStatusConnector(AccountPtr account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;

private:
    QWeakPointer<Account> _account;
    bool _userStatusSupported = false;
};

} // namespace HVC
