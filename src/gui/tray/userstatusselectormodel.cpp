// The user-status page's model: loading the status through the connector, the local edits, the
// clear-time texts and the error messages.
#include "userstatusselectormodel.h"

#include "theme.h"
#include "usermodel.h"

#include <QLoggingCategory>
#include <QMetaEnum>

#include <algorithm>
#include <cmath>
#include <limits>

namespace HVC {

// Holds an editable copy of one account's user status and carries it between the status page and
// the account's connector. Choosing a user or passing in a connector leads to init(), which
// listens to the connector and asks for the current and the predefined statuses; the answers
// arrive later as signals and replace the local data. The setters change the copy and notify the
// page, and a send ends in either finished() or an error text. The remaining code turns clear
// times into readable text, taking the present time from a replaceable provider.
Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "brevora.gui.userstatusdialogmodel", QtInfoMsg)

namespace {
    constexpr int secondsPerMinute = 60;
    constexpr int secondsPerHour = 60 * secondsPerMinute;
    constexpr int secondsPerDay = 24 * secondsPerHour;

    // This order is the order in which clearStageTypes() offers the choices. A new stage needs an
    // entry here and a case in both clearAtOf() and clearAtStageToString(), since Week is what
    // those two fall back to.
    constexpr UserStatusSelectorModel::ClearStageType clearStages[] = {
        UserStatusSelectorModel::ClearStageType::DontClear,
        UserStatusSelectorModel::ClearStageType::HalfHour,
        UserStatusSelectorModel::ClearStageType::OneHour,
        UserStatusSelectorModel::ClearStageType::FourHour,
        UserStatusSelectorModel::ClearStageType::Today,
        UserStatusSelectorModel::ClearStageType::Week,
    };

    // The type tells which field of a ClearAt counts: for Period it is the number of seconds, and
    // clearAtReadable() reads nothing else.
    ClearAt period(int seconds)
    {
        ClearAt clearAt;
        clearAt.type = ClearAtType::Period;
        clearAt.period = seconds;
        return clearAt;
    }

    // The word matters: clearAtReadable() shows "day" as today and any other word as this week.
    ClearAt endOf(const QString &what)
    {
        ClearAt clearAt;
        clearAt.type = ClearAtType::EndOf;
        clearAt.endof = what;
        return clearAt;
    }

    // An empty result stands for a status that is never cleared. Half an hour becomes a period of
    // 1800 seconds, while today and this week are kept as words, not as a computed moment.
    Optional<ClearAt> clearAtOf(UserStatusSelectorModel::ClearStageType stage)
    {
        switch (stage) {
        case UserStatusSelectorModel::ClearStageType::DontClear:
            return {};
        case UserStatusSelectorModel::ClearStageType::HalfHour:
            return period(30 * secondsPerMinute);
        case UserStatusSelectorModel::ClearStageType::OneHour:
            return period(secondsPerHour);
        case UserStatusSelectorModel::ClearStageType::FourHour:
            return period(4 * secondsPerHour);
        case UserStatusSelectorModel::ClearStageType::Today:
            return endOf(QStringLiteral("day"));
        case UserStatusSelectorModel::ClearStageType::Week:
            break;
        }
        return endOf(QStringLiteral("week"));
    }

    // n = s / unit, rounded up.
    int roundedUp(int seconds, int unit)
    {
        // The division is done in double because integer division would drop the remainder before
        // rounding: 61 seconds in minutes is 1.02 and gives 2, not 1.
        return int(std::ceil(double(seconds) / unit));
    }
} // namespace

// Has no connector yet; nothing is loaded until setUserIndex() is called.
UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : QObject(parent)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
}

UserStatusSelectorModel::UserStatusSelectorModel(
    std::shared_ptr<UserStatusConnector> userStatusConnector, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _userStatus(QStringLiteral("no-id"), QString(), QString(), UserStatus::OnlineStatus::Online, false)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
    init();
}

// The clock is passed in, so that texts for timestamps can be worked out against a chosen time.
UserStatusSelectorModel::UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
    std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _dateTimeProvider(std::move(dateTimeProvider))
{
    init();
}

// Works on a given status without a connector: the clear-time texts and local edits work, but
// nothing is fetched, and setOnlineStatus(), setUserStatus() and clearUserStatus() do nothing.
UserStatusSelectorModel::UserStatusSelectorModel(
    const UserStatus &userStatus, std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatus(userStatus)
    , _dateTimeProvider(std::move(dateTimeProvider))
{
}

UserStatusSelectorModel::UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent)
    : QObject(parent)
    , _userStatus(userStatus)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
}

// The index is a row of UserModel. A negative one is refused and the present connector stays in
// use. The same index given again loads everything afresh.
void UserStatusSelectorModel::setUserIndex(int index)
{
    if (index < 0) {
        qCWarning(lcUserStatusDialogModel) << "Invalid user index: " << index;
        return;
    }
    // Must come before the new connector is set, so that late answers for the previous account no
    // longer reach this model.
    reset();
    _userIndex = index;
    emit userIndexChanged();
    qCDebug(lcUserStatusDialogModel) << "Loading user status connector for user with index: " << index;
    if (const UserModel *users = UserModel::instance())
        _userStatusConnector = users->userStatusConnector(index);
    init();
}

// Letting go of the shared pointer does not end the connections, because the account keeps its
// connector alive. They are therefore cut one by one through their stored handles.
void UserStatusSelectorModel::reset()
{
    for (const QMetaObject::Connection &connection : std::as_const(_connectorConnections))
        disconnect(connection);
    _connectorConnections.clear();
    _userStatusConnector.reset();
}

void UserStatusSelectorModel::init()
{
    if (!_userStatusConnector) {
        qCWarning(lcUserStatusDialogModel) << "No user status connector set";
        return;
    }
    UserStatusConnector *connector = _userStatusConnector.get();
    // The handles replace the whole list, so earlier ones must have been dealt with by reset()
    // before this runs.
    _connectorConnections = {
        connect(connector, &UserStatusConnector::userStatusFetched, this,
            &UserStatusSelectorModel::onUserStatusFetched),
        connect(connector, &UserStatusConnector::predefinedStatusesFetched, this,
            &UserStatusSelectorModel::onPredefinedStatusesFetched),
        connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError),
        connect(
            connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::onUserStatusSet),
        connect(connector, &UserStatusConnector::messageCleared, this,
            &UserStatusSelectorModel::onMessageCleared),
    };
    // Requested only after the signals are connected, so that an answer given at once is not
    // missed.
    connector->fetchUserStatus();
    connector->fetchPredefinedStatuses();
    // The answer of busyStatusSupported() depends on the connector, which has just been set.
    emit busyStatusSupportedChanged();
}

// Takes over what the server reports, including over edits made while the request was under way.
// The clear time has its own change signal, hence the two at the end.
void UserStatusSelectorModel::onUserStatusFetched(const UserStatus &userStatus)
{
    _userStatus.setState(userStatus.state());
    _userStatus.setMessage(userStatus.message());
    _userStatus.setMessagePredefined(userStatus.messagePredefined());
    _userStatus.setId(userStatus.id());
    _userStatus.setClearAt(userStatus.clearAt());
    _userStatus.setIcon(userStatus.icon());
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::onPredefinedStatusesFetched(const QList<UserStatus> &statuses)
{
    _predefinedStatuses = statuses;
    emit predefinedStatusesChanged();
}

void UserStatusSelectorModel::onUserStatusSet()
{
    emit finished();
}

void UserStatusSelectorModel::onMessageCleared()
{
    emit finished();
}

void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    // Logs the enumerator's name through the meta-object system instead of a bare number.
    qCWarning(lcUserStatusDialogModel)
        << "Error:" << QMetaEnum::fromType<UserStatusConnector::Error>().valueToKey(int(error));
    switch (error) {
    case UserStatusConnector::Error::CouldNotFetchUserStatus:
        setError(tr("Could not fetch status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses:
        setError(tr("Could not fetch predefined statuses. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::UserStatusNotSupported:
        setError(tr("Status feature is not supported. You will not be able to set your status."));
        return;
    case UserStatusConnector::Error::EmojisNotSupported:
        setError(tr("Emojis are not supported. Some status functionality may not work."));
        return;
    case UserStatusConnector::Error::CouldNotSetUserStatus:
        setError(tr("Could not set status. Make sure you are connected to the server."));
        return;
    // The last case shares the text after the switch, so every value ends in a message.
    case UserStatusConnector::Error::CouldNotClearMessage:
        break;
    }
    setError(tr("Could not clear status message. Make sure you are connected to the server."));
}

// The signal goes out even when the text is the same, so a second identical failure is announced
// too. An empty text means no error.
void UserStatusSelectorModel::setError(const QString &reason)
{
    _errorMessage = reason;
    emit errorMessageChanged();
}

void UserStatusSelectorModel::clearError()
{
    setError(QString());
}

// Choosing the state already held sends nothing. Otherwise the whole local status goes out, so a
// message or emoji edited before this goes along with the new state.
void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    if (!_userStatusConnector || status == _userStatus.state())
        return;
    _userStatus.setState(status);
    _userStatusConnector->setUserStatus(_userStatus);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    _userStatus.setMessage(message);
    // Typed text no longer corresponds to one of the predefined statuses, so the mark is taken
    // off. The emoji setter does the same.
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    _userStatus.setIcon(emoji);
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

// Copies the chosen entry with its own clear time, which replaces one picked earlier. The online
// state is left alone, and nothing is sent until setUserStatus().
void UserStatusSelectorModel::setPredefinedStatus(const UserStatus &predefinedStatus)
{
    _userStatus.setMessagePredefined(true);
    _userStatus.setId(predefinedStatus.id());
    _userStatus.setMessage(predefinedStatus.message());
    _userStatus.setIcon(predefinedStatus.icon());
    _userStatus.setClearAt(predefinedStatus.clearAt());
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setClearAt(ClearStageType stage)
{
    _userStatus.setClearAt(clearAtOf(stage));
    // Only the displayed clear time depends on this field, so userStatusChanged() is not needed.
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusConnector)
        return;
    // Cleared before sending, not after: the connector could report a failure during the call, and
    // that new message must stay.
    clearError();
    _userStatusConnector->setUserStatus(_userStatus);
}

// Asks the server to drop the message. The local copy is not touched; success arrives through
// onMessageCleared(), which ends in finished().
void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusConnector)
        return;
    clearError();
    _userStatusConnector->clearMessage();
}

bool UserStatusSelectorModel::busyStatusSupported() const
{
    // Without a connector the answer is false.
    return _userStatusConnector && _userStatusConnector->supportsBusyStatus();
}

QVariantList UserStatusSelectorModel::predefinedStatusList() const
{
    QVariantList list;
    list.reserve(_predefinedStatuses.size());
    // Each status is wrapped in a variant, so QML can read it as an element of an ordinary list.
    for (const UserStatus &status : _predefinedStatuses)
        list.append(QVariant::fromValue(status));
    return list;
}

QVariantList UserStatusSelectorModel::clearStageTypes() const
{
    QVariantList stages;
    for (const ClearStageType stage : clearStages) {
        stages.append(QVariantMap{
            {QStringLiteral("display"), clearAtStageToString(stage)},
            {QStringLiteral("clearStageType"), QVariant::fromValue(stage)},
        });
    }
    return stages;
}

QString UserStatusSelectorModel::clearAtStageToString(ClearStageType stage)
{
    switch (stage) {
    case ClearStageType::DontClear:
        return tr("Don't clear");
    case ClearStageType::HalfHour:
        return tr("30 minutes");
    case ClearStageType::OneHour:
        return tr("1 hour");
    case ClearStageType::FourHour:
        return tr("4 hours");
    case ClearStageType::Today:
        return tr("Today");
    case ClearStageType::Week:
        break;
    }
    return tr("This week");
}

QString UserStatusSelectorModel::clearAtDisplayString() const
{
    return clearAtReadable(_userStatus.clearAt());
}

QString UserStatusSelectorModel::clearAtReadable(const UserStatus &status) const
{
    return clearAtReadable(status.clearAt());
}

QString UserStatusSelectorModel::clearAtReadable(const Optional<ClearAt> &clearAt) const
{
    // No clear time at all reads the same as the stage for not clearing.
    if (!clearAt)
        return tr("Don't clear");
    switch (clearAt->type) {
    case ClearAtType::Timestamp: {
        // With a present time of 1000 and a timestamp of 4700, the difference is 3700 seconds,
        // shown as 2 hours. A moment already past gives a negative difference and reads as less
        // than a minute.
        const qint64 now = _dateTimeProvider->currentDateTime().toSecsSinceEpoch();
        // A 32-bit difference: a time decades away would not fit, and reads as far away.
        const qint64 difference = qint64(clearAt->timestamp) - now;
        // Clamping keeps the sign and the meaning: 3000000000 seconds become 2147483647, shown as
        // 24856 days, where a plain cast could turn negative and read as less than a minute.
        return timeDifferenceToString(int(std::clamp<qint64>(
            difference, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    }
    case ClearAtType::EndOf:
        return clearAt->endof == QLatin1String("day") ? tr("Today") : tr("This week");
    case ClearAtType::Period:
        // A period is a length of time, not a moment, so it is shown as it stands without asking
        // the clock.
        return timeDifferenceToString(clearAt->period);
    }
    return tr("Don't clear");
}

// The limits are strict and rounding happens within the chosen unit, so 60 seconds is 1 minute,
// 3599 is 60 minutes and 3600 is 1 hour; likewise 86399 is 24 hours and 86401 is 2 days. The count
// goes to tr() as a number so that translations can pick the right plural form.
QString UserStatusSelectorModel::timeDifferenceToString(int differenceSecs)
{
    if (differenceSecs < secondsPerMinute)
        return tr("Less than a minute");
    if (differenceSecs < secondsPerHour)
        return tr("%n minute(s)", "", roundedUp(differenceSecs, secondsPerMinute));
    if (differenceSecs < secondsPerDay)
        return tr("%n hour(s)", "", roundedUp(differenceSecs, secondsPerHour));
    return tr("%n day(s)", "", roundedUp(differenceSecs, secondsPerDay));
}

// This and the icon getters below back properties declared CONSTANT, so QML bindings do not follow
// a later change of the theme's icons.
QUrl UserStatusSelectorModel::onlineIcon() const
{
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::busyIcon() const
{
    return Theme::instance()->statusBusyImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

} // namespace HVC
