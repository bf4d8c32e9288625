// The connection state of one account.
#include "accountstate.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcAccountState, "brevora.gui.account.state", QtInfoMsg)

AccountState::AccountState(AccountPtr account)
    : _account(std::move(account))
{
    qRegisterMetaType<AccountState *>("AccountState*");
}

AccountState::~AccountState() = default;

QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    return tr("Unknown account state");
}

void AccountState::trySignIn()
{
    qCInfo(lcAccountState) << "Connection checks are not available yet for" << _account->displayName();
}

void AccountState::systemOnlineConfigurationChanged()
{
    qCInfo(lcAccountState) << "Network reachable again for" << _account->displayName();
}

} // namespace HVC
