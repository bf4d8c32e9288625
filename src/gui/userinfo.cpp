// The user's data and quota.
#include "userinfo.h"

#include "accountstate.h"
#include "jsonapijob.h"
#include "networkjobs.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaMethod>

#include <limits>

namespace HVC {

// Keeps one account's user data fresh through a cycle driven by a single-shot timer. Activation or
// a change of account state enters at slotAccountStateChanged(), which fetches at once or waits
// out the rest of the refresh period. A good answer updates the account, announces a changed quota
// and starts the timer for the next round; a network error starts it with the shorter retry delay.
// canGetInfo() guards each fetch, so a timer that fires after the account became unusable does
// nothing.
Q_LOGGING_CATEGORY(lcUserInfo, "brevora.gui.userinfo", QtInfoMsg)

namespace {
    constexpr int avatarSize = 128;

    // Whole bytes, truncated toward zero. A number past the 64-bit range ends at its edge: the
    // plain conversion of such a double is undefined.
    qint64 truncatedBytes(const QJsonValue &value)
    {
        constexpr double limit = 9223372036854775808.0; // 2^63
        // A missing or non-numeric value reads as 0. Examples: 1536.9 gives 1536, and 1e19 gives
        // 9223372036854775807.
        const double bytes = value.toDouble();
        // Inclusive on purpose: 2^63 is itself one past the largest qint64, and that largest value
        // has no exact double to compare with.
        if (bytes >= limit)
            return std::numeric_limits<qint64>::max();
        if (bytes <= -limit)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(bytes);
    }
}

UserInfo::UserInfo(
    AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
{
    connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    connect(&_jobRestartTimer, &QTimer::timeout, this, &UserInfo::slotFetchInfo);
    // Each outcome starts the timer with its own delay, so it must not repeat by itself.
    _jobRestartTimer.setSingleShot(true);
}

// Switching off stops the timer by way of canGetInfo(), but a request already under way is not
// aborted here. Switching on fetches at once only if the last good answer is at least refreshMs
// old.
void UserInfo::setActive(bool active)
{
    _active = active;
    slotAccountStateChanged();
}

bool UserInfo::canGetInfo() const
{
    if (!_accountState || !_active)
        return false;
    const auto account = _accountState->account();
    if (!account || account->isPublicShareLink())
        return false;
    if (!_accountState->isConnected() && !_allowDisconnectedAccountState)
        return false;
    return account->credentials() && account->credentials()->ready();
}

void UserInfo::slotAccountStateChanged()
{
    if (!canGetInfo()) {
        _jobRestartTimer.stop();
        return;
    }
    // With the last answer 12 s old, the timer is set to the remaining 18,000 ms. Without an
    // earlier answer the fetch starts immediately.
    const auto elapsed = _lastInfoReceived.isNull() ? qint64(refreshMs)
                                                    : _lastInfoReceived.msecsTo(QDateTime::currentDateTime());
    if (_lastInfoReceived.isNull() || elapsed >= refreshMs)
        slotFetchInfo();
    else
        _jobRestartTimer.start(static_cast<int>(refreshMs - elapsed));
}

void UserInfo::slotRequestFailed()
{
    // Zeroing the stored quota makes the next good answer with a non-zero quota count as a change,
    // so quotaUpdated is emitted again after a failure.
    _lastQuotaTotalBytes = 0;
    _lastQuotaUsedBytes = 0;
    _requestFailed = true;
    _jobRestartTimer.start(retryAfterFailureMs);
}

void UserInfo::slotFetchInfo()
{
    if (!canGetInfo())
        return;
    // deleteLater() and not delete: a receiver of fetchedLastInfo may call this slot while the old
    // job is still emitting its signal.
    if (_job)
        _job->deleteLater();
    // A failure mark left by the previous request would make slotUpdateLastInfo() discard the new
    // job's answer.
    _requestFailed = false;
    _job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v1.php/cloud/user"), this);
    _job->setTimeout(requestTimeoutMs);
    connect(_job.data(), &JsonApiJob::jsonReceived, this, &UserInfo::slotUpdateLastInfo);
    connect(_job.data(), &AbstractNetworkJob::networkError, this, &UserInfo::slotRequestFailed);
    _job->start();
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    if (!_accountState)
        return;
    // The empty document that follows a failure is no answer: nothing is stored or announced,
    // and the retry stays due in 5 s. The fetch still ends, for whoever waits on it.
    if (std::exchange(_requestFailed, false)) {
        emit fetchedLastInfo(this);
        return;
    }
    const auto account = _accountState->account();
    const auto data =
        json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();

    const auto userId = data.value(QStringLiteral("id")).toString();
    if (!userId.isEmpty()) {
        // Runs before anything is stored, so another user's name and quota never reach this
        // account. Case is ignored: "Alice" matches "alice", and the server's spelling is then
        // taken over by setDavUser().
        if (userId.compare(account->davUser(), Qt::CaseInsensitive) != 0) {
            qCInfo(lcUserInfo) << "Authenticated with the wrong user! Please login with the account:"
                               << account->prettyName();
            if (isSignalConnected(QMetaMethod::fromSignal(&UserInfo::wrongUserAuthenticated)))
                emit wrongUserAuthenticated(this);
            else if (account->credentials())
                account->credentials()->askFromUser();
            // Leaves before the timer is started, so this answer schedules no further fetch; a
            // later state change or setActive() can start one.
            return;
        }
        account->setDavUser(userId);
    }
    const auto displayName = data.value(QStringLiteral("display-name")).toString();
    if (!displayName.isEmpty())
        account->setDavDisplayName(displayName);

    const auto quota = data.value(QStringLiteral("quota")).toObject();
    const auto used = truncatedBytes(quota.value(QStringLiteral("used")));
    const auto total = truncatedBytes(quota.value(QStringLiteral("quota")));
    // The first answer is announced even when it is 0 of 0, which would otherwise equal the
    // initial fields and go unnoticed.
    if (_lastInfoReceived.isNull() || _lastQuotaUsedBytes != used || _lastQuotaTotalBytes != total) {
        _lastQuotaUsedBytes = used;
        _lastQuotaTotalBytes = total;
        emit quotaUpdated(_lastQuotaTotalBytes, _lastQuotaUsedBytes);
    }

    // Counted from the answer, not from the request, so a slow server stretches the cycle.
    _jobRestartTimer.start(refreshMs);
    _lastInfoReceived = QDateTime::currentDateTime();

    // With an avatar wanted, fetchedLastInfo is held back until slotAvatarImage(). The avatar job
    // must come after setDavUser() above, since it asks with the updated user id.
    if (_fetchAvatarImage && !account->isPublicShareLink()) {
        auto *job = new AvatarJob(account, account->davUser(), avatarSize, this);
        job->setTimeout(requestTimeoutMs);
        connect(job, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
        job->start();
    } else {
        emit fetchedLastInfo(this);
    }
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    // The account state may have gone while the picture was loading; the end of the fetch is
    // announced regardless.
    if (_accountState)
        _accountState->account()->setAvatar(img);
    emit fetchedLastInfo(this);
}

} // namespace HVC
