// The account's user-status connector over the server's user-status OCS API.
#pragma once

#include "userstatusconnector.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>
#include <QSharedPointer>
#include <QWeakPointer>

namespace HVC {

class Account;
class JsonApiJob;
using AccountPtr = QSharedPointer<Account>;

// Built by its account (anew whenever the capabilities change) and shared with the tray's
// models. Refers back to the account weakly, so the account that owns it can be destroyed; once
// it is gone every request fails with the operation's error. The capability flags are read
// once, at construction. Per kind of request at most one job runs (a state change and a message
// change together count as one); a call while it runs is dropped, except clearing. A job counts as
// running until its reply is handled, so a caller reacting to a signal may ask again at once.
// Main thread only.
class TOLVARYSYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT
public:
    explicit OcsUserStatusConnector(AccountPtr account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;
    void fetchPredefinedStatuses() override;
    void setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    [[nodiscard]] UserStatus userStatus() const override { return _userStatus; }
    [[nodiscard]] bool supportsBusyStatus() const override { return _userStatusSupportsBusy; }

private:
    // A job for one call below the API base, null (with the operation's error emitted) when the
    // account is gone or cannot send yet. Jobs have no parent; their replies reach this object
    // only while it lives.
    JsonApiJob *createJob(const QString &path, Error errorWhenUnavailable);

    void startFetchUserStatusJob();
    void startFetchPredefinedStatuses();
    void setUserStatusOnlineStatus(UserStatus::OnlineStatus state);
    void setUserStatusMessage(const UserStatus &userStatus);
    void setUserStatusMessagePredefined(const UserStatus &userStatus);
    void setUserStatusMessageCustom(const UserStatus &userStatus);

    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

    void logResponse(const QString &name, const QJsonDocument &json, int statusCode) const;

    QWeakPointer<Account> _account;
    bool _userStatusSupported = false;
    bool _userStatusEmojisSupported = false;
    bool _userStatusSupportsBusy = false;

    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _setMessageJob;
    QPointer<JsonApiJob> _setOnlineStatusJob;
    QPointer<JsonApiJob> _getPredefinedStatusesJob;
    QPointer<JsonApiJob> _getUserStatusJob;

    UserStatus _userStatus;
};

// The absolute clearing time, in seconds since the epoch, of a clearing rule as it is sent: a
// timestamp as it is, a period from `now` on, the end of the day (tomorrow 00:00 local time) or
// week (next Monday 00:00). An unknown end-of word gives `now`.
TOLVARYSYNC_EXPORT quint64 clearAtToTimestamp(
    const ClearAt &clearAt, const QDateTime &now = QDateTime::currentDateTime());

} // namespace HVC
