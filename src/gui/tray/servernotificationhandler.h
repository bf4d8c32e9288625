// Fetches one account's server notifications once and turns them into activity rows, with the
// recent incoming calls picked out.
#pragma once

#include "activity.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace HVC {

class AccountState;
class JsonApiJob;

// Serves exactly one fetch: after a started fetch it emits newNotificationList and
// newIncomingCallsList (when a list arrived) and always jobFinished, then deletes itself; a
// refused start deletes it without a signal. Its request job is its child. Main thread only.
class ServerNotificationHandler : public QObject
{
    Q_OBJECT
public:
    // A call notification older than this no longer rings.
    static constexpr qint64 maxCallAgeSecs = 119;

    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

    // True when a request went out.
    bool startFetchNotifications();

signals:
    void newNotificationList(const HVC::ActivityList &notifications);
    void newIncomingCallsList(const HVC::ActivityList &calls);
    void jobFinished();

private slots:
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);

private:
    void finish();
    [[nodiscard]] Activity notificationFromJson(const QJsonObject &json, ActivityList &calls) const;

    QPointer<AccountState> _accountState;
    QPointer<JsonApiJob> _notificationJob;
};

} // namespace HVC
