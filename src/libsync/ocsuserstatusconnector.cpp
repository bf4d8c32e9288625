// OCS user-status connector.
#include "ocsuserstatusconnector.h"

#include "account.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "brevora.gui.ocsuserstatusconnector", QtInfoMsg)

OcsUserStatusConnector::OcsUserStatusConnector(AccountPtr account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
{
    Q_ASSERT(account);
    _userStatusSupported = account && account->capabilities().userStatus();
}

OcsUserStatusConnector::~OcsUserStatusConnector() = default;

void OcsUserStatusConnector::fetchUserStatus()
{
    if (!_userStatusSupported) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        emit error(Error::UserStatusNotSupported);
        return;
    }
    qCInfo(lcOcsUserStatusConnector) << "Fetching the user status is not available in this build";
}

} // namespace HVC
