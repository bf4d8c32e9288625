// A user's presence status on the server (UserStatus, ClearAt) and the interface through which
// an account reads it (UserStatusConnector).
#pragma once

#include "result.h"
#include "tolvarysynclib.h"

#include <QMetaType>
#include <QObject>
#include <QString>

namespace HVC {

// When a status message clears: after `period` seconds, at the end of the day or week
// (`endof` is "day" or "week"), or at `timestamp` (seconds since the epoch).
enum class ClearAtType {
    Period = 0,
    EndOf = 1,
    Timestamp = 2,
};

struct TOLVARYSYNC_EXPORT ClearAt
{
    ClearAtType type = ClearAtType::Period;
    quint64 timestamp = 0;
    int period = 0;
    QString endof;
};

// A copyable value.
class TOLVARYSYNC_EXPORT UserStatus
{
    Q_GADGET
    Q_PROPERTY(QString id READ id WRITE setId)
    Q_PROPERTY(QString message READ message WRITE setMessage)
    Q_PROPERTY(QString icon READ icon WRITE setIcon)
    Q_PROPERTY(OnlineStatus state READ state WRITE setState)

public:
    enum class OnlineStatus : quint8 {
        Online = 0,
        DoNotDisturb = 1,
        Away = 2,
        Busy = 3,
        Offline = 4,
        Invisible = 5,
    };
    Q_ENUM(OnlineStatus)

    UserStatus();
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
        bool messagePredefined, const Optional<ClearAt> &clearAt = {});

    [[nodiscard]] QString id() const { return _id; }
    [[nodiscard]] QString message() const { return _message; }
    [[nodiscard]] QString icon() const { return _icon; }
    [[nodiscard]] OnlineStatus state() const { return _state; }
    [[nodiscard]] bool messagePredefined() const { return _messagePredefined; }
    [[nodiscard]] Optional<ClearAt> clearAt() const { return _clearAt; }

    void setId(const QString &id) { _id = id; }
    void setMessage(const QString &message) { _message = message; }
    void setIcon(const QString &icon) { _icon = icon; }
    void setState(OnlineStatus state) { _state = state; }
    void setMessagePredefined(bool value) { _messagePredefined = value; }
    void setClearAt(const Optional<ClearAt> &clearAt) { _clearAt = clearAt; }

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    Optional<ClearAt> _clearAt;
};

// Reads an account's user status from the server. Every request answers with its signal or
// with error(). Main thread only.
class TOLVARYSYNC_EXPORT UserStatusConnector : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        CouldNotFetchUserStatus,
        CouldNotFetchPredefinedUserStatuses,
        UserStatusNotSupported,
        EmojisNotSupported,
        CouldNotSetUserStatus,
        CouldNotClearMessage,
    };
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    virtual void fetchUserStatus() = 0;

signals:
    void userStatusFetched(const HVC::UserStatus &userStatus);
    void serverUserStatusChanged();
    void messageCleared();
    void error(HVC::UserStatusConnector::Error error);
};

} // namespace HVC
