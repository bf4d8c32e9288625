// A user's presence status on the server (UserStatus, ClearAt) and the interface through which
// the rest of the client reads and changes an account's status (UserStatusConnector).
#pragma once

#include "result.h"
#include "tolvarysynclib.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

namespace HVC {

// When a status message clears: after `period` seconds, at the end of the day or week
// (`endof` is "day" or "week"), or at `timestamp` (seconds since the epoch, 64 bits: past 2038).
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

// One account's presence: online state, an optional message with an emoji, and when the message
// clears (none when empty). A copyable value that travels through queued signals and into QML.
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

    // `id` is the server's id of a predefined message, empty for a custom one.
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

    // The theme's image of the state; offline and invisible look alike, and a byte outside the
    // enumeration shows as busy.
    [[nodiscard]] QUrl stateIcon() const;

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    Optional<ClearAt> _clearAt;
};

// Reads and changes one account's status on the server. Connect to the signals first, then call
// an operation: each answers with its signal or with error(), inside the call when the request is
// refused outright, otherwise when the reply arrives; an implementation may drop a call that
// duplicates a running one. Holds no data itself. Main thread only.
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
    virtual void fetchPredefinedStatuses() = 0;
    // Changes the online state and the message to those of `userStatus`.
    virtual void setUserStatus(const UserStatus &userStatus) = 0;
    virtual void clearMessage() = 0;
    // The status last learnt from the server, without asking it.
    [[nodiscard]] virtual UserStatus userStatus() const = 0;
    [[nodiscard]] virtual bool supportsBusyStatus() const = 0;

signals:
    void userStatusFetched(const HVC::UserStatus &userStatus);
    void predefinedStatusesFetched(const QList<HVC::UserStatus> &statuses);
    void userStatusSet();
    // A server answer changed the online state the connector knew.
    void serverUserStatusChanged();
    void messageCleared();
    void error(HVC::UserStatusConnector::Error error);
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::UserStatus)
Q_DECLARE_METATYPE(QList<HVC::UserStatus>)
Q_DECLARE_METATYPE(HVC::UserStatusConnector::Error)
