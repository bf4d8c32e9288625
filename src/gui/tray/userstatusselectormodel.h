// The model behind the tray's user-status page: one account's online status, message, emoji and
// clear time, edited locally and sent through the account's user-status connector.
#pragma once

#include "datetimeprovider.h"
#include "userstatusconnector.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <memory>

namespace HVC {

// One per opened status page. The connector belongs to the account and outlives the model; the
// model only listens to it. Edits stay local until setUserStatus(), except the online state,
// which is sent as soon as it changes. finished() comes only from the server's confirmation.
// GUI thread only.
class UserStatusSelectorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int userIndex READ userIndex WRITE setUserIndex NOTIFY userIndexChanged)
    Q_PROPERTY(
        QString userStatusMessage READ userStatusMessage WRITE setUserStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(HVC::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY
            userStatusChanged)
    // For QML, a list of UserStatus values that its views can walk.
    Q_PROPERTY(QVariantList predefinedStatuses READ predefinedStatusList NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QVariantList clearStageTypes READ clearStageTypes CONSTANT)
    Q_PROPERTY(QString clearAtDisplayString READ clearAtDisplayString NOTIFY clearAtDisplayStringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool busyStatusSupported READ busyStatusSupported NOTIFY busyStatusSupportedChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl busyIcon READ busyIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)

public:
    enum class ClearStageType {
        DontClear,
        HalfHour,
        OneHour,
        FourHour,
        Today,
        Week,
    };
    Q_ENUM(ClearStageType)

    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    explicit UserStatusSelectorModel(
        std::shared_ptr<UserStatusConnector> userStatusConnector, QObject *parent = nullptr);
    UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
        std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent = nullptr);
    UserStatusSelectorModel(const UserStatus &userStatus, std::unique_ptr<DateTimeProvider> dateTimeProvider,
        QObject *parent = nullptr);
    explicit UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent = nullptr);

    [[nodiscard]] int userIndex() const { return _userIndex; }
    [[nodiscard]] UserStatus::OnlineStatus onlineStatus() const { return _userStatus.state(); }
    [[nodiscard]] QString userStatusMessage() const { return _userStatus.message(); }
    [[nodiscard]] QString userStatusEmoji() const { return _userStatus.icon(); }
    // The status as edited so far.
    [[nodiscard]] UserStatus userStatus() const { return _userStatus; }
    [[nodiscard]] QList<UserStatus> predefinedStatuses() const { return _predefinedStatuses; }
    [[nodiscard]] QVariantList predefinedStatusList() const;
    // One map per stage, in stage order: "display" its text, "clearStageType" its value.
    [[nodiscard]] QVariantList clearStageTypes() const;
    [[nodiscard]] QString clearAtDisplayString() const;
    [[nodiscard]] QString errorMessage() const { return _errorMessage; }
    [[nodiscard]] bool busyStatusSupported() const;

    [[nodiscard]] QUrl onlineIcon() const;
    [[nodiscard]] QUrl awayIcon() const;
    [[nodiscard]] QUrl dndIcon() const;
    [[nodiscard]] QUrl busyIcon() const;
    [[nodiscard]] QUrl invisibleIcon() const;

    void setOnlineStatus(UserStatus::OnlineStatus status);
    void setUserStatusMessage(const QString &message);
    void setUserStatusEmoji(const QString &emoji);

    Q_INVOKABLE QString clearAtReadable(const HVC::UserStatus &status) const;
    // "Less than a minute", or minutes, hours or days, each rounded up.
    static QString timeDifferenceToString(int differenceSecs);
    static QString clearAtStageToString(ClearStageType stage);

public slots:
    void setUserIndex(int index);
    void setUserStatus();
    void clearUserStatus();
    void setClearAt(HVC::UserStatusSelectorModel::ClearStageType stage);
    void setPredefinedStatus(const HVC::UserStatus &predefinedStatus);

signals:
    void userIndexChanged();
    void errorMessageChanged();
    void busyStatusSupportedChanged();
    void userStatusChanged();
    void clearAtDisplayStringChanged();
    void predefinedStatusesChanged();
    void finished();

private:
    void init();
    void reset();
    void onUserStatusFetched(const HVC::UserStatus &userStatus);
    void onPredefinedStatusesFetched(const QList<HVC::UserStatus> &statuses);
    void onUserStatusSet();
    void onMessageCleared();
    void onError(HVC::UserStatusConnector::Error error);
    void setError(const QString &reason);
    void clearError();
    [[nodiscard]] QString clearAtReadable(const Optional<ClearAt> &clearAt) const;

    int _userIndex = -1;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    UserStatus _userStatus;
    QList<UserStatus> _predefinedStatuses;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    QString _errorMessage;
    QList<QMetaObject::Connection> _connectorConnections;
};

} // namespace HVC
