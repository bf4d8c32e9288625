// Fetches the signed-in user's id, display name and quota for one account, and its avatar,
// every 30 s while active.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace HVC {

class AccountState;
class JsonApiJob;

// At most one request at a time. Follows its account state weakly: once the state is gone it
// does nothing. Main thread only.
class UserInfo : public QObject
{
    Q_OBJECT
public:
    static constexpr int refreshMs = 30000;
    static constexpr int retryAfterFailureMs = 5000;
    static constexpr int requestTimeoutMs = 20000;

    // allowDisconnectedAccountState: fetch also while the account is not connected.
    UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage,
        QObject *parent = nullptr);

    void setActive(bool active);
    [[nodiscard]] bool canGetInfo() const;

public slots:
    void slotFetchInfo();

signals:
    void quotaUpdated(qlonglong total, qlonglong used);
    void fetchedLastInfo(HVC::UserInfo *userInfo);
    // The server answered for another user than the account's. A receiver handles it; without
    // one the account's credentials are asked for again here.
    void wrongUserAuthenticated(HVC::UserInfo *userInfo);

private slots:
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotAccountStateChanged();
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

private:
    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;
    qint64 _lastQuotaTotalBytes = 0;
    qint64 _lastQuotaUsedBytes = 0;
    QTimer _jobRestartTimer;
    QDateTime _lastInfoReceived;
    bool _active = false;
    bool _requestFailed = false;
    QPointer<JsonApiJob> _job;
};

} // namespace HVC
