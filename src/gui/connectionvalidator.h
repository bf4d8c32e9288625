// One check of an account against its server: proxy, redirects, the status document, an
// authenticated request, capabilities, terms of service and the user's data, with one result.
#pragma once

#include "account.h"

#include <QExplicitlySharedDataPointer>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QNetworkReply;

namespace HVC {

class AccountState;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;
class UserInfo;

// Whether the account's user has accepted the server's terms of service. Each start() sends one
// request and ends with one done(); a failed request counts as "no need to sign". Main thread only.
class TermsOfServiceChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool needToSign READ needToSign NOTIFY needToSignChanged FINAL)
public:
    explicit TermsOfServiceChecker(AccountPtr account, QObject *parent = nullptr);
    explicit TermsOfServiceChecker(QObject *parent = nullptr);

    [[nodiscard]] bool needToSign() const { return _needToSign; }
    void checkServerTermsOfService();

public slots:
    void start();

signals:
    void needToSignChanged();
    void done();

private slots:
    void slotServerTermsOfServiceRecieved(const QJsonDocument &reply);

private:
    AccountPtr _account;
    bool _needToSign = false;
};

// Made by the account state for one check, started with one entry point, ended by exactly one
// connectionResult, after which it deletes itself with every request still pending. Holds the
// account state and its account alive until then. Main thread only; the system proxy lookup
// runs on a worker thread and answers queued.
class ConnectionValidator : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Undefined = 0,
        Connected = 1,
        NotConfigured = 2,
        ServerVersionMismatch = 3,
        CredentialsNotReady = 4,
        CredentialsWrong = 5,
        SslError = 6,
        StatusNotFound = 7,
        StatusRedirect = 8,
        ServiceUnavailable = 9,
        MaintenanceMode = 10,
        Timeout = 11,
        NeedToSignTermsOfService = 12,
    };
    Q_ENUM(Status)

    // Time-out of the validator's own requests, in milliseconds.
    static constexpr int timeoutMs = 57000;

    ConnectionValidator(
        AccountStatePtr accountState, const QStringList &previousErrors, QObject *parent = nullptr);
    ~ConnectionValidator() override;

signals:
    void connectionResult(HVC::ConnectionValidator::Status status, const QStringList &errors);

public slots:
    // The full check.
    void checkServerAndAuth();
    void systemProxyLookupDone(const QNetworkProxy &proxy);
    // Only the authenticated request.
    void checkAuthentication();

protected slots:
    void slotCheckRedirectCostFreeUrl();
    void slotCheckRedirectCostFreeUrlFinished(int statusCode);
    void slotCheckServerAndAuth();
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthFailed(QNetworkReply *reply);
    void slotAuthSuccess();
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(HVC::UserInfo *userInfo);
    void termsOfServiceCheckDone();

private:
    void reportConnected();
    void reportResult(Status status);
    bool setAndCheckServerVersion(const QString &version);
    void checkServerCapabilities();
    void checkServerTermsOfService();
    void fetchUser();

    QStringList _previousErrors;
    QStringList _errors;
    AccountStatePtr _accountState;
    AccountPtr _account;
    TermsOfServiceChecker _termsOfServiceChecker;
    bool _isCheckingServerAndAuth = false;
    bool _reported = false;
};

} // namespace HVC
