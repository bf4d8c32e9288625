// The tray user: properties, wiring, the refresh cadence, the sync status icon and the folder,
// browser and account operations.
#include "user.h"
#include "rowtext.h"

#include "accountmanager.h"
#include "folderman.h"
#include "guiutility.h"
#include "networkjobs.h"
#include "progressdispatcher.h"
#include "pushnotifications.h"
#include "systray.h"
#include "theme.h"
#include "unifiedsearchresultslistmodel.h"
#include "userappsmodel.h"
#include "utility.h"

#include <QUrlQuery>

namespace HVC {

// Presents one account to the tray: it relays the account's signals as property changes, refreshes
// activities and notifications, and condenses the state of the account's sync folders into one
// icon. Most getters read through to the account on demand, so they stay current as long as the
// matching change signal is connected here. The sync icon is the exception: it is cached, and
// recomputed when a folder or the connection changes. Polling is held back by a per-account timer,
// which a change of account state bypasses. Both models are children of this object and are
// destroyed with it.
User::User(const AccountStatePtr &account, bool isCurrent, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(_account.data(), this))
    , _unifiedSearchResultsModel(new UnifiedSearchResultsListModel(_account.data(), this))
{
    auto *dispatcher = ProgressDispatcher::instance();
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    // The lambda drops the error category, which the slot does not take.
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this,
        [this](const QString &folder, const SyncFileItemPtr &item, ErrorCategory) {
            slotItemCompleted(folder, item);
        });
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);

    connect(&_notificationCheckTimer, &QTimer::timeout, this, &User::slotRefresh);
    connect(&_expiredActivitiesCheckTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);

    AccountState *state = _account.data();
    const Account *acc = _account->account().data();
    // The user is the context: the state may outlive it.
    connect(state, &AccountState::stateChanged, this, [this] {
        // Runs on any state change that finds the account connected, so a reconnect refreshes at
        // once instead of waiting for the next timer tick.
        if (_account->isConnected())
            slotRefreshImmediately();
    });
    connect(state, &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(state, &AccountState::hasFetchedNavigationApps, this, &User::slotRebuildNavigationAppList);

    connect(acc, &Account::accountChangedDisplayName, this, &User::nameChanged);
    connect(acc, &Account::rootFolderQuotaChanged, this, &User::slotQuotaChanged);
    connect(acc, &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(acc, &Account::userStatusChanged, this, &User::statusChanged);
    connect(FolderMan::instance(), &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
    connect(state, &AccountState::desktopNotificationsAllowedChanged, this,
        &User::desktopNotificationsAllowedChanged);
    // The colours are announced again whenever capabilities change, without comparing old and new
    // values.
    connect(acc, &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::accentColorChanged);
    // The capabilities may arrive, or change, after the user is made.
    connect(acc, &Account::capabilitiesChanged, this, &User::serverHasUserStatusChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::assistantStateChanged);
    connect(
        acc, &Account::capabilitiesChanged, this, &User::slotAccountCapabilitiesChangedRefreshGroupFolders);

    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this,
        &User::slotSendNotificationRequest);
    connect(
        _activityModel, &ActivityListModel::showSettingsDialog, Systray::instance(), &Systray::openSettings);
    connect(this, &User::sendReplyMessage, this, &User::slotSendReplyMessage);
    connect(
        acc, &Account::userCertificateNeedsMigrationChanged, this, &User::slotCertificateMigrationChanged);

    // Only the interval is set; the constructor does not start the timer.
    _assistantPollTimer.setInterval(assistantPollIntervalMs);
    connect(&_assistantPollTimer, &QTimer::timeout, this, &User::slotAssistantPoll);

    connect(FolderMan::instance(), &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
        // A null folder names no account, so it is treated as possibly concerning this one.
        if (!folder || folder->accountState() == _account.data())
            updateSyncStatus();
    });
    connect(FolderMan::instance(), &FolderMan::folderListChanged, this, &User::updateSyncStatus);
    connect(state, &AccountState::isConnectedChanged, this, &User::updateSyncStatus);
    // Gives the icon a value before the first signal arrives.
    updateSyncStatus();
}

User::~User() = default;

AccountPtr User::account() const
{
    return _account->account();
}

// Returns the first folder in the map that belongs to this account, or null when it has none.
// Opening the local folder and forcing a sync act on that one folder, while the sync icon takes
// all of the account's folders into account.
Folder *User::getFolder() const
{
    for (Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState() == _account.data())
            return folder;
    }
    return nullptr;
}

bool User::hasActivities() const
{
    return account()->capabilities().hasActivities();
}

bool User::isPublicShareLink() const
{
    return account()->isPublicShareLink();
}

AccountApp *User::talkApp() const
{
    // serverHasTalk() rests on this id alone: it is true exactly when an app is found under it.
    return _account->findApp(QStringLiteral("vexalo"));
}

bool User::serverHasTalk() const
{
    return talkApp() != nullptr;
}

QList<AccountApp *> User::appList() const
{
    return _account->appList();
}

QImage User::avatar() const
{
    return AvatarJob::makeCircularAvatar(account()->avatar());
}

QString User::name() const
{
    if (isPublicShareLink())
        return tr("Public Share Link");
    return RowText::cut(account()->prettyName());
}

QString User::server(bool shortened) const
{
    QUrl url = account()->url();
    // Works on a copy, so the account keeps its user name; only the displayed text loses it.
    if (isPublicShareLink())
        url.setUserName({});
    QString text = url.toString();
    if (shortened) {
        text.replace(QLatin1String("https://"), QString());
        text.replace(QLatin1String("http://"), QString());
    }
    return text;
}

QColor User::headerColor() const
{
    return account()->headerColor();
}

QColor User::headerTextColor() const
{
    return account()->headerTextColor();
}

QColor User::accentColor() const
{
    return account()->accentColor();
}

bool User::serverHasUserStatus() const
{
    return account()->capabilities().userStatus();
}

namespace {
    // Without a connector a default-constructed status is returned, so the four status getters
    // need no null check of their own.
    UserStatus currentStatus(const AccountPtr &account)
    {
        const auto connector = account->userStatusConnector();
        return connector ? connector->userStatus() : UserStatus();
    }
}

UserStatus::OnlineStatus User::status() const
{
    return currentStatus(account()).state();
}

QUrl User::statusIcon() const
{
    return currentStatus(account()).stateIcon();
}

QString User::statusEmoji() const
{
    return currentStatus(account()).icon();
}

QString User::statusMessage() const
{
    // Shown in one line of the header; the status page edits the status from its own model.
    return RowText::cut(currentStatus(account()).message());
}

bool User::isDesktopNotificationsAllowed() const
{
    return _account->isDesktopNotificationsAllowed();
}

bool User::hasLocalFolder() const
{
    return getFolder() != nullptr;
}

QString User::featuredAppIcon() const
{
    return QStringLiteral("image://svgimage-custom-color/bv-assistant-app.svg");
}

QString User::featuredAppAccessibleName() const
{
    // The name is passed as an argument so that translators cannot alter it.
    return tr("Open %1 Assistant").arg(QStringLiteral("Tolvary"));
}

QString User::avatarUrl() const
{
    // An empty string lets the caller tell that there is no avatar; otherwise the id in the URL
    // says whose avatar is wanted.
    if (account()->avatar().isNull())
        return {};
    return QStringLiteral("image://avatars/") + account()->id();
}

bool User::isConnected() const
{
    return _account->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _account->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

bool User::isBvAssistantEnabled() const
{
    return account()->capabilities().bvAssistantEnabled();
}

void User::openLocalFolder()
{
    if (const Folder *folder = getFolder())
        Systray::instance()->openInDesktop(folder->path());
}

// Looks the remote path up in the sync journal of the account's first folder and opens the local
// copy if it is recorded there, otherwise the server's files page. Without a sync folder nothing
// happens, not even in the browser.
void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    Folder *folder = getFolder();
    if (!folder)
        return;
    // The prefix is cut by length, so the path is expected to lie below the folder's remote path.
    // With remote path "/Docs", the six characters of "/Docs/" go and "/Docs/a/b" becomes "a/b".
    QString relativePath = folder->remotePath() == QLatin1String("/")
        ? fullRemotePath
        : fullRemotePath.mid(folder->remotePathTrailingSlash().size());
    // Journal paths are relative. With "/" as the remote root nothing was cut above, so "/Docs"
    // still has to become "Docs".
    if (relativePath.startsWith(QLatin1Char('/')))
        relativePath.remove(0, 1);

    SyncJournalFileRecord record;
    // A lookup can succeed and still leave the record invalid, so both tests are needed before its
    // path is used.
    if (folder->journalDb().getFileRecord(relativePath.toUtf8(), &record) && record.isValid()) {
        // The record's path is folder-relative and was written by this client: it stays inside.
        qCInfo(lcActivity) << "Opening locally a folder" << fullRemotePath;
        // No separator is inserted, so this relies on the folder's path ending in one.
        Systray::instance()->openInDesktop(folder->path() + record.path());
        return;
    }

    // QUrlQuery takes encoded text: a "+" or "%" in a folder name must reach the browser as itself.
    QUrlQuery query;
    // Slashes are exempt from the encoding and stay readable: "/A+B" becomes "/A%2BB".
    query.addQueryItem(
        QStringLiteral("dir"), QString::fromLatin1(QUrl::toPercentEncoding(fullRemotePath, "/")));
    QUrl url = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/files/"), query);
    // Both "http" and "https" pass this test; any other scheme, or none, is replaced.
    if (!url.scheme().startsWith(QLatin1String("http")))
        url.setScheme(QStringLiteral("https"));
    qCInfo(lcActivity) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

void User::login() const
{
    // Comes before signing in, so that certificates rejected earlier do not count against the new
    // attempt.
    account()->resetRejectedCertificates();
    _account->signIn();
}

void User::logout() const
{
    _account->signOutByUi();
}

void User::removeAccount() const
{
    // Deleting comes before saving so that the stored list no longer holds the account. After this
    // call no member of this object is used, so the order also holds up if the removal ends in its
    // destruction.
    AccountManager::instance()->deleteAccount(_account.data());
    AccountManager::instance()->save(true);
}

void User::forceSyncNow() const
{
    if (Folder *folder = getFolder())
        FolderMan::instance()->forceSyncForFolder(folder);
}

void User::slotRebuildNavigationAppList()
{
    emit featuredAppChanged();
    UserAppsModel::instance()->buildAppList();
}

// The status getters show what the connector holds; this asks it to fetch a newer status.
void User::slotRefreshUserStatus()
{
    if (!_account || !_account->isConnected())
        return;
    if (const auto connector = account()->userStatusConnector())
        connector->fetchUserStatus();
}

// Activities are only fetched while the tray is open. Opening it later does not depend on what was
// skipped here, as each call asks the model anew.
void User::slotRefreshActivities()
{
    if (_account->isConnected() && Systray::instance()->isOpen())
        _activityModel->slotRefreshActivity();
}

void User::slotRefreshActivitiesInitial()
{
    if (_account->isConnected() && Systray::instance()->isOpen())
        _activityModel->slotRefreshActivityInitial();
}

// Ignores the time gate of slotRefresh() and does not restart its timer, so the next regular poll
// is not delayed. Notifications are requested even with the tray closed, unlike activities.
void User::slotRefreshImmediately()
{
    if (_account && _account->isConnected() && Systray::instance()->isOpen())
        _activityModel->slotRefreshActivity();
    slotRefreshNotifications();
}

// One tick of the notification timer. The user status is fetched on each tick while connected; the
// time gate below covers only activities and notifications, and only when push is not ready.
void User::slotRefresh()
{
    slotRefreshUserStatus();

    if (checkPushNotificationsAreReady()) {
        // Push tells of new notifications; polling them is not needed.
        slotRefreshActivities();
        // Should push stop being ready, the next tick finds an invalid timer and polls without
        // waiting for the gate.
        _timeSinceLastCheck[_account.data()].invalidate();
        return;
    }

    // A first access creates an invalid timer, so the first poll passes the gate.
    QElapsedTimer &timer = _timeSinceLastCheck[_account.data()];
    if (timer.isValid() && timer.elapsed() < refreshGateMs) {
        qCDebug(lcActivity) << "Do not check as last check is only secs ago: " << timer.elapsed() / 1000;
        return;
    }
    if (_account && _account->isConnected()) {
        slotRefreshActivities();
        slotRefreshNotifications();
        // Started only after an actual poll: a tick while offline leaves the timer alone, so it
        // cannot hold up the first poll after reconnecting.
        timer.start();
    }
}

// Collects one flag per kind of trouble over the account's folders, then picks a single icon. An
// account that is not connected shows the offline icon whatever its folders report.
void User::updateSyncStatus()
{
    QUrl icon;
    bool ok = false;
    if (!_account || !_account->isConnected()) {
        icon = Theme::instance()->offline();
    } else {
        bool syncing = false, error = false, paused = false, warning = false;
        for (const Folder *folder : FolderMan::instance()->map()) {
            if (folder->accountState() != _account.data())
                continue;
            const SyncResult result = folder->syncResult();
            switch (result.status()) {
            // A folder that has not run yet counts as syncing, so the account is not shown as fine
            // before its first result.
            case SyncResult::Undefined:
            case SyncResult::NotYetStarted:
            case SyncResult::SyncPrepare:
            case SyncResult::SyncRunning:
                syncing = true;
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            case SyncResult::Success:
            case SyncResult::Problem:
                // Conflicts alone decide here, not the status: a Problem result with none leaves
                // the folder counted as ok, while a Success with one old conflict gives a warning.
                if (result.numNewConflictItems() + result.numOldConflictItems() > 0)
                    warning = true;
                break;
            }
        }
        // The most serious state wins: with one folder in error and another still running, the
        // error icon is shown. Paused likewise hides a running sync.
        if (error)
            icon = Theme::instance()->error();
        else if (warning)
            icon = Theme::instance()->warning();
        else if (paused)
            icon = Theme::instance()->pause();
        else if (syncing)
            icon = Theme::instance()->sync();
        else
            icon = Theme::instance()->ok();
        // With no folders all four flags are still false, so the account counts as ok.
        ok = !error && !warning && !paused && !syncing;
    }
    // Folder state changes often leave the overall result unchanged; listeners are told only when
    // the icon or the flag differs.
    if (icon == _syncStatusIcon && ok == _syncStatusOk)
        return;
    // Both values are stored before the signal, so a listener reading them in its handler gets the
    // new ones.
    _syncStatusIcon = icon;
    _syncStatusOk = ok;
    emit syncStatusChanged();
}

} // namespace HVC
