// OCS user-status connector: the requests, their replies and the clearing times.
#include "ocsuserstatusconnector.h"

#include "account.h"
#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cmath>

namespace HVC {

// Reads, sets and clears a user's status on the server and keeps the last known one in
// _userStatus. A public call checks its conditions, gets a job from createJob(), connects the
// matching handler and starts it; the handler frees the job's pointer, updates or refetches the
// status and emits the result. The helpers above the class translate between JSON and UserStatus,
// with a default for missing fields. Clearing times arrive as rules or absolute times and leave as
// absolute seconds. Setting a status takes up to two independent requests, one for the state and
// one for the message.
Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "brevora.gui.ocsuserstatusconnector", QtInfoMsg)

namespace {
    // The order of these two matters: globals of one source file are initialised in the order of
    // their definition, and the second is built from the first.
    const QString baseUrl = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
    const QString userStatusBaseUrl = baseUrl + QStringLiteral("/user_status");

    struct StateWord
    {
        UserStatus::OnlineStatus state;
        const char *word;
    };
    // Both directions of the translation read this table, so a new state needs one row here. A
    // state without a row would be sent as "online".
    constexpr StateWord stateWords[] = {
        {UserStatus::OnlineStatus::Online, "online"},
        {UserStatus::OnlineStatus::DoNotDisturb, "dnd"},
        {UserStatus::OnlineStatus::Away, "away"},
        {UserStatus::OnlineStatus::Busy, "busy"},
        {UserStatus::OnlineStatus::Offline, "offline"},
        {UserStatus::OnlineStatus::Invisible, "invisible"},
    };

    // Case does not matter: "DND" gives DoNotDisturb. An empty or unknown word gives Online, so a
    // state this table does not know still yields a usable status.
    UserStatus::OnlineStatus stringToUserOnlineStatus(const QString &text)
    {
        const QString word = text.toLower();
        for (const auto &entry : stateWords) {
            if (word == QLatin1String(entry.word))
                return entry.state;
        }
        return UserStatus::OnlineStatus::Online;
    }

    QString onlineStatusToString(UserStatus::OnlineStatus state)
    {
        for (const auto &entry : stateWords) {
            if (entry.state == state)
                return QString::fromLatin1(entry.word);
        }
        return QStringLiteral("online");
    }

    // A whole, non-negative number of seconds that a double holds exactly (53 bits); 0 otherwise.
    // Wider than 32 bits, so a clearing time after January 2038 survives.
    quint64 secondsFromJson(const QJsonValue &value)
    {
        // The default of -1 marks anything that is not a number, so it fails the range test below.
        // That test is written negated so that NaN fails it as well. 1700000000 passes; 12.5, -3
        // and the string "12" give 0.
        const double seconds = value.toDouble(-1);
        constexpr double exactLimit = 9007199254740992.0; // 2^53
        if (!(seconds >= 0) || seconds > exactLimit || std::floor(seconds) != seconds)
            return 0;
        return quint64(seconds);
    }

    Optional<ClearAt> jsonExtractClearAt(const QJsonObject &json)
    {
        const QJsonValue value = json.value(QStringLiteral("clearAt"));
        if (value.isUndefined() || value.isNull())
            return {};
        ClearAt clearAt;
        // A user's own status carries an absolute time, unlike the predefined ones, whose rule
        // objects jsonToClearAt() reads. A value that is present but not usable becomes the
        // timestamp 0, not a missing clearing time.
        clearAt.type = ClearAtType::Timestamp;
        clearAt.timestamp = secondsFromJson(value);
        return clearAt;
    }

    UserStatus jsonExtractUserStatus(const QJsonObject &json)
    {
        // Missing texts become empty strings and a missing state becomes Online. Only a real JSON
        // boolean can mark the message as predefined; the string "true" does not.
        return UserStatus(json.value(QStringLiteral("messageId")).toString(),
            json.value(QStringLiteral("message")).toString().trimmed(),
            json.value(QStringLiteral("icon")).toString().trimmed(),
            stringToUserOnlineStatus(json.value(QStringLiteral("status")).toString()),
            json.value(QStringLiteral("messageIsPredefined")).toBool(false), jsonExtractClearAt(json));
    }

    UserStatus jsonToUserStatus(const QJsonDocument &json)
    {
        const QJsonValue data =
            json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
        // A reply whose "data" is missing or not an object, such as an empty array, is read as an
        // online user without a message instead of as a failure.
        if (data.isObject())
            return jsonExtractUserStatus(data.toObject());
        // Built on the first such reply and reused. The quoted "false" is a string, so
        // toBool(false) falls back to its default, which gives the same result.
        static const QJsonObject defaultValues{
            {QStringLiteral("icon"), QString()},
            {QStringLiteral("message"), QString()},
            {QStringLiteral("status"), QStringLiteral("online")},
            {QStringLiteral("messageIsPredefined"), QStringLiteral("false")},
            {QStringLiteral("statusIsUserDefined"), QStringLiteral("false")},
        };
        return jsonExtractUserStatus(defaultValues);
    }

    Optional<ClearAt> jsonToClearAt(const QJsonObject &jsonObject)
    {
        const QJsonValue value = jsonObject.value(QStringLiteral("clearAt"));
        if (!value.isObject())
            return {};
        const QJsonObject clearAtObject = value.toObject();
        ClearAt clearAt;
        // A rule without a type counts as a period. {"type": "period", "time": 1800} gives 1800
        // seconds, {"type": "end-of", "time": "week"} the end of the week; a missing time gives 0
        // seconds or "day".
        const QString type = clearAtObject.value(QStringLiteral("type")).toString(QStringLiteral("period"));
        if (type == QLatin1String("period")) {
            clearAt.type = ClearAtType::Period;
            clearAt.period = clearAtObject.value(QStringLiteral("time")).toInt(0);
        } else if (type == QLatin1String("end-of")) {
            clearAt.type = ClearAtType::EndOf;
            clearAt.endof = clearAtObject.value(QStringLiteral("time")).toString(QStringLiteral("day"));
        } else {
            qCWarning(lcOcsUserStatusConnector) << "Can not handle clear type value" << type;
        }
        return clearAt;
    }

    UserStatus jsonToPredefinedStatus(const QJsonObject &jsonObject)
    {
        // No state is read from the entry: each predefined status comes out as Online and marked
        // as predefined. The id matters most, since setUserStatusMessagePredefined() sends it back
        // as the messageId.
        return UserStatus(jsonObject.value(QStringLiteral("id")).toString(QStringLiteral("no-id")),
            jsonObject.value(QStringLiteral("message")).toString(QStringLiteral("No message")),
            jsonObject.value(QStringLiteral("icon")).toString(QStringLiteral("no-icon")),
            UserStatus::OnlineStatus::Online, true, jsonToClearAt(jsonObject));
    }

    quint64 clearAtEndOfToTimestamp(const ClearAt &clearAt, const QDateTime &now)
    {
        Q_ASSERT(clearAt.type == ClearAtType::EndOf);
        const QDate today = now.date();
        // Going by the calendar instead of adding 24 hours stays right on days of 23 or 25 hours,
        // and startOfDay() also copes with a midnight that a clock change skips.
        if (clearAt.endof == QLatin1String("day"))
            return quint64(today.addDays(1).startOfDay().toSecsSinceEpoch());
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday: a Wednesday adds 5 days, a Sunday 1
        // and a Monday 7, so the result is never today.
        if (clearAt.endof == QLatin1String("week"))
            return quint64(today.addDays(8 - today.dayOfWeek()).startOfDay().toSecsSinceEpoch());
        qCWarning(lcOcsUserStatusConnector) << "Can not handle clear at endof day type" << clearAt.endof;
        return quint64(now.toSecsSinceEpoch());
    }

    // JSON null without a clearing time, else the absolute time as a number (exact up to 2^53).
    QJsonValue clearAtToJson(const Optional<ClearAt> &clearAt)
    {
        if (!clearAt)
            return QJsonValue(QJsonValue::Null);
        // A rule becomes a time only when the request is built: a period of 1800 seconds sent at
        // 1700000000 goes out as 1700001800.
        return QJsonValue(qint64(clearAtToTimestamp(*clearAt)));
    }
}

quint64 clearAtToTimestamp(const ClearAt &clearAt, const QDateTime &now)
{
    // There is no default label, so a compiler can warn when a new ClearAtType has no case. The 0
    // after the switch serves only values outside the enumerators handled here.
    switch (clearAt.type) {
    case ClearAtType::EndOf:
        return clearAtEndOfToTimestamp(clearAt, now);
    case ClearAtType::Period:
        return quint64(now.addSecs(clearAt.period).toSecsSinceEpoch());
    case ClearAtType::Timestamp:
        return clearAt.timestamp;
    }
    return 0;
}

OcsUserStatusConnector::OcsUserStatusConnector(AccountPtr account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
{
    Q_ASSERT(account);
    // The assert vanishes in release builds, so a null account can get this far. The flags then
    // stay false, and fetching or setting a status ends in UserStatusNotSupported.
    if (account) {
        const Capabilities &capabilities = account->capabilities();
        _userStatusSupported = capabilities.userStatus();
        _userStatusEmojisSupported = capabilities.userStatusSupportsEmoji();
        _userStatusSupportsBusy = capabilities.userStatusSupportsBusy();
    }
}

OcsUserStatusConnector::~OcsUserStatusConnector() = default;

// The error is emitted during the call, before null is returned, so callers just return on null
// and must not report it again. A returned job is not started: the caller sets verb and body,
// connects its handler and starts it.
JsonApiJob *OcsUserStatusConnector::createJob(const QString &path, Error errorWhenUnavailable)
{
    // The strong reference keeps the account alive from the check until the job has been built.
    const AccountPtr account = _account.toStrongRef();
    if (!account || !account->credentials()) {
        qCInfo(lcOcsUserStatusConnector)
            << "No request to" << path << "- the account is gone or has no credentials";
        emit error(errorWhenUnavailable);
        return nullptr;
    }
    // No parent: a job holds the account, which owns this connector, so the job may be what
    // destroys both when it ends; as a child it would be deleted a second time on the way.
    return new JsonApiJob(account, path);
}

void OcsUserStatusConnector::logResponse(const QString &name, const QJsonDocument &json, int statusCode) const
{
    qCDebug(lcOcsUserStatusConnector)
        << "Response from:" << name << "Status:" << statusCode << "Json:" << json;
}

void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "Try to fetch user status";
    if (!_userStatusSupported) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        emit error(Error::UserStatusNotSupported);
        return;
    }
    startFetchUserStatusJob();
}

void OcsUserStatusConnector::startFetchUserStatusJob()
{
    // The QPointer becomes null by itself when the job is destroyed, so a job that went away
    // without a reply does not block later fetches.
    if (_getUserStatusJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get user status job is already running.";
        return;
    }
    _getUserStatusJob = createJob(userStatusBaseUrl, Error::CouldNotFetchUserStatus);
    if (!_getUserStatusJob)
        return;
    connect(_getUserStatusJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusFetched);
    _getUserStatusJob->start();
}

void OcsUserStatusConnector::onUserStatusFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("user status fetched"), json, statusCode);
    // Freed before any signal goes out; otherwise a slot that fetches again at once would find the
    // finished job and be turned away.
    _getUserStatusJob.clear();
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot fetch UserStatus finished with status code" << statusCode;
        emit error(Error::CouldNotFetchUserStatus);
        return;
    }
    // The old state is kept for the comparison below, because the status is replaced before either
    // signal; slots that read userStatus() thus see the new one. serverUserStatusChanged() follows
    // a change of state only: Away with a new text after Away emits just userStatusFetched().
    const auto oldOnlineState = _userStatus.state();
    _userStatus = jsonToUserStatus(json);
    emit userStatusFetched(_userStatus);
    if (oldOnlineState != _userStatus.state())
        emit serverUserStatusChanged();
}

void OcsUserStatusConnector::fetchPredefinedStatuses()
{
    if (!_userStatusSupported) {
        emit error(Error::UserStatusNotSupported);
        return;
    }
    startFetchPredefinedStatuses();
}

void OcsUserStatusConnector::startFetchPredefinedStatuses()
{
    if (_getPredefinedStatusesJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get predefined statuses job is already running";
        return;
    }
    // The list lies beside the "/user_status" path, not below it, hence baseUrl.
    _getPredefinedStatusesJob = createJob(
        baseUrl + QStringLiteral("/predefined_statuses"), Error::CouldNotFetchPredefinedUserStatuses);
    if (!_getPredefinedStatusesJob)
        return;
    connect(_getPredefinedStatusesJob, &JsonApiJob::jsonReceived, this,
        &OcsUserStatusConnector::onPredefinedStatusesFetched);
    _getPredefinedStatusesJob->start();
}

void OcsUserStatusConnector::onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("predefined statuses"), json, statusCode);
    _getPredefinedStatusesJob.clear();
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector)
            << "Slot predefined user statuses finished with status code" << statusCode;
        emit error(Error::CouldNotFetchPredefinedUserStatuses);
        return;
    }
    const QJsonValue data =
        json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    if (!data.isArray())
        return;
    QList<UserStatus> statuses;
    // Entries that are not objects are skipped. An empty array still emits an empty list, so
    // listeners learn that there are none.
    for (const auto &entry : data.toArray()) {
        if (entry.isObject())
            statuses.append(jsonToPredefinedStatus(entry.toObject()));
    }
    emit predefinedStatusesFetched(statuses);
}

void OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    if (!_userStatusSupported) {
        emit error(Error::UserStatusNotSupported);
        return;
    }
    // Both jobs must be idle, because a second call in between could mix the state of one status
    // with the message of another.
    if (_setOnlineStatusJob || _setMessageJob) {
        qCDebug(lcOcsUserStatusConnector) << "Set online status job or set message job are already running.";
        return;
    }
    // The state is sent only if it differs from the last known one, the message in either case.
    // Going from Online to Away with a text starts two jobs side by side, whose replies may come
    // in any order and each emit userStatusSet(); with the state unchanged there is one.
    if (userStatus.state() != _userStatus.state())
        setUserStatusOnlineStatus(userStatus.state());
    setUserStatusMessage(userStatus);
}

void OcsUserStatusConnector::setUserStatusOnlineStatus(UserStatus::OnlineStatus state)
{
    _setOnlineStatusJob =
        createJob(userStatusBaseUrl + QStringLiteral("/status"), Error::CouldNotSetUserStatus);
    if (!_setOnlineStatusJob)
        return;
    _setOnlineStatusJob->setVerb(SimpleApiJob::Put);
    _setOnlineStatusJob->setBody(
        QJsonDocument(QJsonObject{{QStringLiteral("statusType"), onlineStatusToString(state)}}));
    connect(_setOnlineStatusJob, &JsonApiJob::jsonReceived, this,
        &OcsUserStatusConnector::onUserStatusOnlineStatusSet);
    _setOnlineStatusJob->start();
}

void OcsUserStatusConnector::onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Online status set"), json, statusCode);
    _setOnlineStatusJob.clear();
    if (statusCode != 200) {
        emit error(Error::CouldNotSetUserStatus);
        return;
    }
    const auto oldOnlineState = _userStatus.state();
    // The state the server reports is stored, not the one asked for. Message, icon and clearing
    // time of the stored status stay as they were, since the message has a request of its own.
    _userStatus.setState(jsonToUserStatus(json).state());
    emit userStatusSet();
    if (oldOnlineState != _userStatus.state())
        emit serverUserStatusChanged();
}

void OcsUserStatusConnector::setUserStatusMessage(const UserStatus &userStatus)
{
    if (userStatus.messagePredefined())
        setUserStatusMessagePredefined(userStatus);
    else
        setUserStatusMessageCustom(userStatus);
}

void OcsUserStatusConnector::setUserStatusMessagePredefined(const UserStatus &userStatus)
{
    if (!userStatus.messagePredefined())
        return;
    _setMessageJob =
        createJob(userStatusBaseUrl + QStringLiteral("/message/predefined"), Error::CouldNotSetUserStatus);
    if (!_setMessageJob)
        return;
    _setMessageJob->setVerb(SimpleApiJob::Put);
    // Only the id and the clearing time go out; text and icon of the given status are not sent.
    _setMessageJob->setBody(QJsonDocument(QJsonObject{
        {QStringLiteral("messageId"), userStatus.id()},
        {QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt())},
    }));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::setUserStatusMessageCustom(const UserStatus &userStatus)
{
    if (userStatus.messagePredefined())
        return;
    // This tests the server's ability, not the given icon, so a message without an icon is refused
    // as well. A state change that setUserStatus() has just started goes on regardless.
    if (!_userStatusEmojisSupported) {
        emit error(Error::EmojisNotSupported);
        return;
    }
    _setMessageJob =
        createJob(userStatusBaseUrl + QStringLiteral("/message/custom"), Error::CouldNotSetUserStatus);
    if (!_setMessageJob)
        return;
    _setMessageJob->setVerb(SimpleApiJob::Put);
    // An empty icon goes out as JSON null and a missing clearing time likewise, while an empty
    // message stays an empty string.
    _setMessageJob->setBody(QJsonDocument(QJsonObject{
        {QStringLiteral("statusIcon"),
            userStatus.icon().isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(userStatus.icon())},
        {QStringLiteral("message"), userStatus.message()},
        {QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt())},
    }));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::onUserStatusMessageSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message set"), json, statusCode);
    _setMessageJob.clear();
    if (statusCode != 200) {
        emit error(Error::CouldNotSetUserStatus);
        return;
    }
    // The reply is not read: the fresh status comes from the server itself.
    fetchUserStatus();
    // The fetch has only been started at this point: slots of this signal still read the earlier
    // message from userStatus(), and the new one comes with userStatusFetched().
    emit userStatusSet();
}

// A second call points _clearMessageJob at the newer job, while the earlier one stays connected.
// Two calls can therefore bring two replies and two messageCleared() signals.
void OcsUserStatusConnector::clearMessage()
{
    // Not guarded: every call clears again.
    _clearMessageJob = createJob(userStatusBaseUrl + QStringLiteral("/message"), Error::CouldNotClearMessage);
    if (!_clearMessageJob)
        return;
    _clearMessageJob->setVerb(SimpleApiJob::Delete);
    connect(_clearMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onMessageCleared);
    _clearMessageJob->start();
}

void OcsUserStatusConnector::onMessageCleared(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message cleared"), json, statusCode);
    _clearMessageJob.clear();
    if (statusCode != 200) {
        emit error(Error::CouldNotClearMessage);
        return;
    }
    // The local copy is emptied without a new fetch. The online state is carried over because the
    // request removes only the message.
    _userStatus = UserStatus(QString(), QString(), QString(), _userStatus.state(), false, {});
    emit messageCleared();
}

} // namespace HVC
