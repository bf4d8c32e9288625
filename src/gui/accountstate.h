// The connection state of one account: its ten states and their texts, and the signals the
// program follows.
#pragma once

#include "account.h"

#include <QExplicitlySharedDataPointer>
#include <QObject>
#include <QSharedData>

namespace HVC {

class AccountState;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// One per account, made by the account registry and shared through AccountStatePtr: destroyed
// when the last pointer goes. Holds its account strongly and never replaces it. Main thread only.
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    Q_PROPERTY(HVC::AccountPtr account READ account CONSTANT)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum State {
        SignedOut = 0,
        Disconnected = 1,
        Connected = 2,
        ServiceUnavailable = 3,
        RedirectDetected = 4,
        MaintenanceMode = 5,
        NetworkError = 6,
        ConfigurationError = 7,
        AskingCredentials = 8,
        NeedToSignTermsOfService = 9,
    };
    Q_ENUM(State)

    explicit AccountState(AccountPtr account);
    ~AccountState() override;

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] bool isSignedOut() const { return _state == SignedOut; }
    [[nodiscard]] bool isConnected() const { return _state == Connected; }

    // The translated display text of a state; "Unknown account state" past the last one.
    static QString stateString(State state);

    // Signs in an account that is signed out.
    void trySignIn();
    // The network became reachable again: check soon.
    void systemOnlineConfigurationChanged();

signals:
    void stateChanged(HVC::AccountState::State state);
    void isConnectedChanged();
    void termsOfServiceChanged(HVC::AccountPtr account, HVC::AccountState::State state);

private:
    AccountPtr _account;
    State _state = Disconnected;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::AccountState *)
