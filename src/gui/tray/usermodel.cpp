// The account list model.
#include "usermodel.h"
#include "plaintextmessagebox.h"

#include "accountmanager.h"
#include "configfile.h"
#include "folderman.h"
#include "guiutility.h"
#include "utility.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace HVC {

// Keeps one User object per account in step with AccountManager and shows the objects as rows of a
// list model. Signals from the account registry and FolderMan drive it: new accounts pass through
// addUser(), departing ones through removeUserRow(), and both end by working out again which rows
// have sync problems. The ids taken by the slots are row numbers, so they shift when an earlier
// row goes. The _init flag holds back accountAdded until the first build has restored the saved
// choice of current user.
UserModel *UserModel::instance()
{
    static auto *model = new UserModel;
    return model;
}

UserModel::UserModel()
{
    // Accounts may be loaded already when the model is first used; otherwise
    // accountListInitialized triggers the same build later. If both happen, the second call
    // returns at once because _init is false by then.
    if (!AccountManager::instance()->accounts().isEmpty())
        buildInitialUserList();
    connect(FolderMan::instance(), &FolderMan::folderListChanged, this, &UserModel::refreshSyncErrorUsers);
    connect(
        FolderMan::instance(), &FolderMan::folderSyncStateChange, this, &UserModel::refreshSyncErrorUsers);
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &UserModel::onAccountAdded);
    connect(AccountManager::instance(), &AccountManager::accountListInitialized, this,
        &UserModel::buildInitialUserList);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &UserModel::onAccountRemoved);
}

UserModel::~UserModel()
{
    qDeleteAll(_users);
}

// Goes back to the state before the first build. _init must be true again, or
// buildInitialUserList() would return without adding anybody.
void UserModel::resetForTesting()
{
    beginResetModel();
    qDeleteAll(_users);
    _users.clear();
    _currentUserId = -1;
    _init = true;
    _syncErrorUserIds.clear();
    endResetModel();
    if (!AccountManager::instance()->accounts().isEmpty())
        buildInitialUserList();
}

// Reads the account's id text as an unsigned number, the form in which the last choice is saved.
// "12" gives 12; text that is not a number gives 0.
uint UserModel::accountIdNumber(const User *user)
{
    bool ok = false;
    const uint id = user->account()->id().toUInt(&ok);
    return ok ? id : 0;
}

// Does its work once, while _init is true, and then hands over to onAccountAdded().
void UserModel::buildInitialUserList()
{
    if (!_init)
        return;
    buildUserList();
    if (!_users.isEmpty()) {
        // Read only after the rows exist but before any row is made current, because
        // setCurrentUserId() overwrites the saved value. That is why addUser() selects nobody on
        // its own while _init is true. With 7 saved and accounts 3 and 7, row 1 becomes current.
        const uint lastSelected = ConfigFile().lastSelectedAccount();
        for (int row = 0; row < _users.size(); ++row) {
            if (accountIdNumber(_users.at(row)) == lastSelected)
                setCurrentUserId(row);
        }
        // The saved account may no longer be in the list; then the first row is taken.
        if (_currentUserId < 0)
            setCurrentUserId(0);
    }
    // Cleared even when there were no accounts, so that the first one added later becomes current
    // in addUser().
    _init = false;
}

// The argument is not needed: the whole registry is walked again and addUser() skips accounts that
// already have a row. During the initial phase the signal is ignored, as the first build takes in
// every account registered by then.
void UserModel::onAccountAdded(AccountState *)
{
    if (!_init)
        buildUserList();
}

void UserModel::buildUserList()
{
    for (const AccountStatePtr &state : AccountManager::instance()->accounts())
        addUser(state, false);
}

void UserModel::addUser(const AccountStatePtr &state, bool isCurrent)
{
    // An account gets at most one row, which is what lets buildUserList() run repeatedly over the
    // same accounts.
    for (const User *user : std::as_const(_users)) {
        if (user->account() == state->account()) {
            refreshSyncErrorUsers();
            return;
        }
    }

    const int row = int(_users.size());
    beginInsertRows({}, row, row);
    auto *user = new User(state, isCurrent);
    // The row is looked up at each signal instead of being captured, because removing an earlier
    // user moves this one up. A user already taken out but not yet deleted is not found, and its
    // late signals are dropped.
    auto announce = [this, user](const QList<int> &roles) {
        const int at = int(_users.indexOf(user));
        if (at >= 0)
            emit dataChanged(index(at, 0), index(at, 0), roles);
    };
    // The server's display name comes with the first connection, after the row was made.
    connect(user, &User::nameChanged, this, [announce] { announce({NameRole}); });
    connect(user, &User::avatarChanged, this, [announce] { announce({AvatarRole}); });
    connect(user, &User::statusChanged, this, [announce] {
        announce({StatusRole, StatusIconRole, StatusEmojiRole, StatusMessageRole});
    });
    connect(
        user, &User::serverHasUserStatusChanged, this, [announce] { announce({ServerHasUserStatusRole}); });
    connect(user, &User::desktopNotificationsAllowedChanged, this,
        [announce] { announce({DesktopNotificationsAllowedRole}); });
    connect(user, &User::accountStateChanged, this, [announce] { announce({IsConnectedRole}); });
    // userHasSyncProblems() ignores accounts that are not connected, so a connection change can
    // alter the list of sync errors without any folder changing.
    connect(user, &User::accountStateChanged, this, &UserModel::refreshSyncErrorUsers);
    connect(user, &User::syncStatusChanged, this, [announce] {
        announce({SyncStatusIconRole, SyncStatusOkRole});
    });
    _users.append(user);
    // Has to follow the append, since setCurrentUserId() ignores an id that is not below the
    // list's size. The second condition makes the first account added to an empty list current.
    if (isCurrent || (_currentUserId < 0 && !_init))
        setCurrentUserId(row);
    endInsertRows();
    user->setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
    emit currentUserChanged();
    refreshSyncErrorUsers();
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_users.size());
}

// QML delegates refer to these names, so renaming one breaks them without a C++ compile error. A
// new role needs an entry here and a case in data().
QHash<int, QByteArray> UserModel::roleNames() const
{
    return {{NameRole, "name"}, {ServerRole, "server"}, {ServerHasUserStatusRole, "serverHasUserStatus"},
        {StatusRole, "status"}, {StatusIconRole, "statusIcon"}, {StatusEmojiRole, "statusEmoji"},
        {StatusMessageRole, "statusMessage"},
        {DesktopNotificationsAllowedRole, "desktopNotificationsAllowed"}, {AvatarRole, "avatar"},
        {IsCurrentUserRole, "isCurrentUser"}, {IsConnectedRole, "isConnected"}, {IdRole, "id"},
        {CanLogoutRole, "canLogout"}, {RemoveAccountTextRole, "removeAccountText"},
        {SyncStatusIconRole, "syncStatusIcon"}, {SyncStatusOkRole, "syncStatusOk"}};
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isValidId(index.row()))
        return {};
    const User *user = _users.at(index.row());
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server();
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusRole:
        return QVariant::fromValue(user->status());
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return user->accountState()->isDesktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return user->accountState()->connectionStatus() == ConnectionValidator::Connected;
    case IdRole:
        // The row number, as login(), logout() and removeAccount() expect it, not the account's
        // own id.
        return index.row();
    case CanLogoutRole:
        return !user->isPublicShareLink();
    case RemoveAccountTextRole:
        return user->isPublicShareLink() ? tr("Leave share") : tr("Remove account");
    case SyncStatusIconRole:
        return user->syncStatusIcon();
    case SyncStatusOkRole:
        return user->syncStatusOk();
    default:
        return {};
    }
}

User *UserModel::currentUser() const
{
    return isValidId(_currentUserId) ? _users.at(_currentUserId) : nullptr;
}

// The stored rows can briefly be out of date during a removal, before refreshSyncErrorUsers()
// runs. If they hold row 2 and only two users are left, the range check gives null.
User *UserModel::firstSyncErrorUser() const
{
    const int id = firstSyncErrorUserId();
    return isValidId(id) ? _users.at(id) : nullptr;
}

bool UserModel::isUserConnected(int id) const
{
    return isValidId(id)
        && _users.at(id)->accountState()->connectionStatus() == ConnectionValidator::Connected;
}

QString UserModel::currentUserServer() const
{
    const User *user = currentUser();
    return user ? user->server() : QString();
}

// An id out of range gives an empty pointer, which UserStatusSelectorModel::init() treats as
// having no connector.
std::shared_ptr<UserStatusConnector> UserModel::userStatusConnector(int id) const
{
    return isValidId(id) ? _users.at(id)->account()->userStatusConnector()
                         : std::shared_ptr<UserStatusConnector>();
}

void UserModel::setCurrentUserId(int id)
{
    // A negative id means that nobody is current. The saved account is left as it is.
    if (id < 0) {
        if (id != _currentUserId) {
            _currentUserId = id;
            emit currentUserChanged();
        }
        return;
    }
    if (id >= _users.size())
        return;

    User *chosen = _users.at(id);
    // The user's own flag is checked as well as the row number, because after a removal the same
    // number can stand for another user, or the same user can have a new number.
    if (!chosen->isCurrentUser()) {
        for (User *user : std::as_const(_users))
            user->setCurrentUser(false);
        chosen->setCurrentUser(true);
        if (id == _currentUserId) {
            emit currentUserChanged();
            return;
        }
    } else if (id == _currentUserId) {
        return;
    }
    // The account's id is saved rather than the row, because rows depend on which accounts are
    // present. buildInitialUserList() looks it up at the next start.
    ConfigFile().setLastSelectedAccount(accountIdNumber(chosen));
    _currentUserId = id;
    emit currentUserChanged();
}

// Errors count in any case. Success and Problem count only if new or old conflicts remain, so a
// Problem without conflicts does not mark the account. Other states, and accounts not connected,
// count as having no problem.
bool UserModel::userHasSyncProblems(const User *user) const
{
    if (!user || !user->accountState()->isConnected())
        return false;
    for (const Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != user->accountState().data())
            continue;
        const SyncResult result = folder->syncResult();
        switch (result.status()) {
        case SyncResult::Error:
        case SyncResult::SetupError:
            return true;
        case SyncResult::Success:
        case SyncResult::Problem:
            if (result.numNewConflictItems() + result.numOldConflictItems() > 0)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

// Rows are gathered in ascending order, so the first sync error user is the one nearest the top.
// The signal goes out only when the list differs, as folder state changes call this often.
void UserModel::refreshSyncErrorUsers()
{
    QList<int> rows;
    for (int row = 0; row < _users.size(); ++row) {
        if (userHasSyncProblems(_users.at(row)))
            rows.append(row);
    }
    if (rows == _syncErrorUserIds)
        return;
    _syncErrorUserIds = rows;
    emit syncErrorUsersChanged();
}

void UserModel::login(int id)
{
    if (isValidId(id))
        _users.at(id)->login();
}

void UserModel::logout(int id)
{
    if (isValidId(id))
        _users.at(id)->accountState()->signOutByUi();
}

void UserModel::removeAccount(int id)
{
    if (!isValidId(id))
        return;
    const QString title = tr("Confirm Account Removal");
    // The text is HTML, so the account name is escaped before it is put in.
    const QString text = tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
                            "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                             .arg(Utility::escape(_users.at(id)->name()));
    bool confirmed = false;
    if (_confirmRemoval) {
        confirmed = _confirmRemoval(title, text);
    } else {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton);
        PlainTextMessageBox::place(&box);
        QPushButton *yes = box.addButton(tr("Remove connection"), QMessageBox::YesRole);
        box.addButton(tr("Cancel"), QMessageBox::NoRole);
        box.exec();
        // Only a click on the remove button confirms; closing the box in another way counts as a
        // refusal.
        confirmed = box.clickedButton() == yes;
    }
    if (!confirmed)
        return;

    User *user = _users.at(id);
    const AccountStatePtr state = user->accountState();
    state->signOutByUi();
    AccountManager::instance()->deleteAccount(state.data());
    AccountManager::instance()->save(true);
    // If deleteAccount() has already led to onAccountRemoved(), the row is gone, and
    // removeUserRow() finds no index and returns.
    removeUserRow(user);
}

void UserModel::onAccountRemoved(AccountState *state)
{
    // An account that goes another way (a remote wipe, say) leaves the list too.
    for (User *user : std::as_const(_users)) {
        if (user->accountState().data() == state) {
            // The loop must end here, because the removal changes the list it is walking over.
            removeUserRow(user);
            return;
        }
    }
}

void UserModel::removeUserRow(User *user)
{
    const int id = int(_users.indexOf(user));
    if (id < 0)
        return;
    beginRemoveRows({}, id, id);
    _users.removeAt(id);
    endRemoveRows();
    // Deletion waits for the event loop, as callers and views may still hold the pointer until
    // currentUserChanged reaches them.
    user->deleteLater();

    const int left = int(_users.size());
    // Keeps the same user current where possible. With rows 0 to 2 and row 2 current, removing row
    // 0 makes 1 the current id for the same user. If the current row itself goes, the next user
    // takes its number, or the previous one if it was the last row. With one user left the id is
    // 0, with none it is -1.
    if (left <= 1) {
        setCurrentUserId(left - 1);
    } else if (_currentUserId > id) {
        setCurrentUserId(_currentUserId - 1);
    } else if (_currentUserId == id) {
        setCurrentUserId(id < left ? id : id - 1);
    }
    // Rows below the removed one have moved up, so the stored row numbers must be worked out
    // again.
    refreshSyncErrorUsers();
}

void UserModel::openCurrentAccountLocalFolder()
{
    if (User *user = currentUser())
        user->openLocalFolder();
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    if (User *user = currentUser())
        user->openFolderLocallyOrInBrowser(fullRemotePath);
}

void UserModel::openCurrentAccountServer()
{
    const User *user = currentUser();
    if (!user)
        return;
    QString server = user->server(false);
    // An address without a scheme would not open as a web page, so https is put in front; an
    // explicit http is kept.
    if (!server.startsWith(QLatin1String("http://")) && !server.startsWith(QLatin1String("https://")))
        server.prepend(QStringLiteral("https://"));
    QDesktopServices::openUrl(QUrl(server));
}

void UserModel::openCurrentAccountFeaturedApp()
{
    const User *user = currentUser();
    if (!user)
        return;
    if (!user->isFeaturedAppEnabled()) {
        qCWarning(lcActivity) << "There is no feature app enabled on" << user->server();
        return;
    }
    // The app may be absent from the account's list even though the feature is enabled; then
    // nothing opens.
    if (const AccountApp *app = user->accountState()->findApp(QStringLiteral("vexalo")))
        Utility::openBrowser(app->url());
}

void UserModel::fetchCurrentActivityModel()
{
    if (User *user = currentUser())
        user->slotRefresh();
}

ActivityListModel *UserModel::currentActivityModel() const
{
    const User *user = currentUser();
    return user ? user->getActivityModel() : nullptr;
}

QList<AccountApp *> UserModel::appList() const
{
    const User *user = currentUser();
    return user ? user->appList() : QList<AccountApp *>();
}

// Here the id is the account's own number, not a row as elsewhere in this class. It is compared as
// decimal text, so 3 matches the account id "3". No match gives a null image.
QImage UserModel::avatarById(int id) const
{
    const QString accountId = QString::number(id);
    for (const User *user : _users) {
        if (user->account()->id() == accountId)
            return user->avatar();
    }
    return {};
}

// Matches by account id, so another AccountState object with the same id finds the user too,
// whereas onAccountRemoved() compares the state objects themselves.
User *UserModel::findUserForAccount(AccountState *account) const
{
    if (!account)
        return nullptr;
    for (User *user : _users) {
        if (user->account()->id() == account->account()->id())
            return user;
    }
    return nullptr;
}

int UserModel::findUserIdForAccount(AccountState *account) const
{
    const User *user = findUserForAccount(account);
    // The cast is needed only because the list holds non-const pointers; the user is not changed.
    return user ? int(_users.indexOf(const_cast<User *>(user))) : -1;
}

} // namespace HVC
