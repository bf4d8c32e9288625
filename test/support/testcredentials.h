// Credentials for tests: a fixed user and password sent as Basic authorization, to the
// account's own server only, so that tests reach authenticated endpoints of the test server.
#pragma once

#include "abstractcredentials.h"
#include "accessmanager.h"

#include <QPointer>

#include <functional>

namespace TestSupport {

// Ready unless a test says otherwise (setReady). fetchFromKeychain() reports at once.
// stillValid() is false for a 401 reply. `retryIfNeededHook`, when set, decides retryIfNeeded() (a test of re-sends sets it).
class TestCredentials : public HVC::AbstractCredentials
{
    Q_OBJECT
public:
    TestCredentials(const QString &user, const QString &password);

    [[nodiscard]] QString authType() const override { return QStringLiteral("test"); }
    [[nodiscard]] QString user() const override { return _user; }
    [[nodiscard]] QString password() const override { return _password; }
    [[nodiscard]] QNetworkAccessManager *createQNAM() const override;
    [[nodiscard]] bool ready() const override { return _ready; }
    void setReady(bool ready) { _ready = ready; }
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override { emit asked(); }
    [[nodiscard]] bool stillValid(QNetworkReply *reply) override;
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }
    bool retryIfNeeded(HVC::AbstractNetworkJob *job) override;

    void setUser(const QString &user) { _user = user; }
    HVC::Account *account() const { return _account; }
    [[nodiscard]] int createdManagers() const { return _createdManagers; }

    std::function<bool(HVC::AbstractNetworkJob *)> retryIfNeededHook;

private:
    QString _user;
    QString _password;
    mutable int _createdManagers = 0;
    bool _ready = true;
};

// Adds the Basic header for the credentials' account origin, unless the request skips credentials.
class TestCredentialsAccessManager : public HVC::AccessManager
{
    Q_OBJECT
public:
    explicit TestCredentialsAccessManager(const TestCredentials *credentials);

protected:
    QNetworkReply *createRequest(
        Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QPointer<const TestCredentials> _credentials;
};

} // namespace TestSupport
