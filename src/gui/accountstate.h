// The connection state of one account: when it is checked, how a check's result moves it
// between its ten states, back-off after failures, the delay after an outage, sign-in and
// sign-out; and the account's navigation apps.
#pragma once

#include "account.h"
#include "connectionvalidator.h"

#include <QElapsedTimer>
#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSharedData>
#include <QTimer>
#include <QUrl>

class QSettings;

namespace HVC {

class AccountState;
class RemoteWipe;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// One web app of the server's navigation bar; values never change.
class AccountApp : public QObject
{
    Q_OBJECT
public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl,
        QObject *parent = nullptr);

    [[nodiscard]] QString name() const { return _name; }
    [[nodiscard]] QUrl url() const { return _url; }
    [[nodiscard]] QString id() const { return _id; }
    [[nodiscard]] QUrl iconUrl() const { return _iconUrl; }

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

// One per account, made by the account registry and shared through AccountStatePtr: destroyed
// when the last pointer goes (the registry and each running check hold one). Holds its account
// strongly and never replaces it. At most one connection check runs at a time. Apps of a
// replaced list stay alive (children of the state) until the state goes, so pointers handed out
// stay valid. Main thread only.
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

    // The intervals of the checks, in milliseconds; tests shorten them before making states.
    struct Timing
    {
        int checkIntervalMs = 62000;
        int maxBackoffMs = 496000;
        int reconnectDelayBaseMs = 60000;
        int reconnectDelaySpreadMs = 240000;
    };
    static Timing timing();
    static void setTiming(const Timing &timing);
    // How long after a counted result the periodic check waits: the retry count times the check
    // interval, at least one interval and at most the longest back-off.
    static qint64 checkBackoffMs(int retryCount);

    explicit AccountState(AccountPtr account);
    ~AccountState() override;

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] ConnectionValidator::Status connectionStatus() const { return _connectionStatus; }
    [[nodiscard]] ConnectionValidator::Status lastConnectionStatus() const { return _lastConnectionStatus; }
    [[nodiscard]] QStringList connectionErrors() const { return _connectionErrors; }
    [[nodiscard]] bool isSignedOut() const { return _state == SignedOut; }
    [[nodiscard]] bool isConnected() const { return _state == Connected; }
    [[nodiscard]] bool needsToSignTermsOfService() const { return _state == NeedToSignTermsOfService; }
    [[nodiscard]] int retryCount() const { return _retryCount; }
    [[nodiscard]] bool isDesktopNotificationsAllowed() const { return _isDesktopNotificationsAllowed; }
    // How long a return to Connected after an outage is held back; drawn once per state.
    [[nodiscard]] int reconnectionDelayMs() const { return _maintenanceToConnectedDelay; }

    // The translated display text of a state; "Unknown account state" past the last one.
    static QString stateString(State state);

    void signOutByUi();
    void signIn();
    void trySignIn();
    void freshConnectionAttempt();
    void handleInvalidCredentials();
    void resetRetryCount() { _retryCount = 0; }
    void increaseRetryCount() { ++_retryCount; }

    // A folder of the account received its root ETag at that time.
    void tagLastSuccessfullETagRequest(const QDateTime &tp);
    [[nodiscard]] QByteArray notificationsEtagResponseHeader() const
    {
        return _notificationsEtagResponseHeader;
    }
    void setNotificationsEtagResponseHeader(const QByteArray &value)
    {
        _notificationsEtagResponseHeader = value;
    }
    [[nodiscard]] QByteArray navigationAppsEtagResponseHeader() const
    {
        return _navigationAppsEtagResponseHeader;
    }
    void setNavigationAppsEtagResponseHeader(const QByteArray &value)
    {
        _navigationAppsEtagResponseHeader = value;
    }
    void setDesktopNotificationsAllowed(bool isAllowed);

    // The network became reachable again: check soon.
    void systemOnlineConfigurationChanged();
    // The account's group of the configuration; the caller owns it.
    std::unique_ptr<QSettings> settings();

    void fetchNavigationApps();
    [[nodiscard]] QList<AccountApp *> appList() const { return _apps; }
    // The first app with exactly this id; null for an empty id.
    [[nodiscard]] AccountApp *findApp(const QString &appId) const;

public slots:
    virtual void checkConnectivity();

protected slots:
    void slotConnectionValidatorResult(HVC::ConnectionValidator::Status status, const QStringList &errors);
    void slotHandleRemoteWipeCheck();
    void slotCredentialsFetched(HVC::AbstractCredentials *credentials);
    void slotCredentialsAsked(HVC::AbstractCredentials *credentials);
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);

protected:
    virtual void setState(State state);

signals:
    void stateChanged(HVC::AccountState::State state);
    void isConnectedChanged();
    void hasFetchedNavigationApps();
    void desktopNotificationsAllowedChanged();
    void termsOfServiceChanged(HVC::AccountPtr account, HVC::AccountState::State state);

private slots:
    void slotCheckConnection();
    void slotCheckServerAvailibility();
    void slotPushNotificationsReady();
    void slotServerUserStatusChanged();

private:
    void countFailure();
    void resetFailures();

    AccountPtr _account;
    State _state = Disconnected;
    ConnectionValidator::Status _connectionStatus = ConnectionValidator::Undefined;
    ConnectionValidator::Status _lastConnectionStatus = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    bool _waitingForNewCredentials = false;
    QDateTime _timeOfLastETagCheck;
    QPointer<ConnectionValidator> _connectionValidator;
    TermsOfServiceChecker _termsOfServiceChecker;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    QElapsedTimer _maintenanceToConnectedTimer;
    int _maintenanceToConnectedDelay;
    QList<AccountApp *> _apps;
    bool _isDesktopNotificationsAllowed = true;
    int _retryCount = 0;
    QTimer _checkConnectionTimer;
    QElapsedTimer _checkConnectionBackoffTimer;
    QTimer _checkServerAvailibilityTimer;
    // Outlives the state while it confirms a wipe; see RemoteWipe.
    QPointer<RemoteWipe> _remoteWipe;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::AccountState *)
