// The tray's list of accounts: one tray user per account, the current one (remembered across
// restarts), which accounts have sync problems, and the account switcher's actions.
#pragma once

#include "accountstate.h"
#include "user.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>

#include <memory>

namespace HVC {

class ActivityListModel;
class UserStatusConnector;

// One per process, made on first use; owns its users (no Qt parent). Rows are appended when
// accounts are added and removed one at a time; never reordered. The current id is -1 while no
// user is current. Main thread only.
class UserModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(HVC::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
    Q_PROPERTY(bool hasSyncErrors READ hasSyncErrors NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(int syncErrorUserCount READ syncErrorUserCount NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(int firstSyncErrorUserId READ firstSyncErrorUserId NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(HVC::User *firstSyncErrorUser READ firstSyncErrorUser NOTIFY syncErrorUsersChanged)

public:
    enum UserRoles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
        StatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
        CanLogoutRole,
        RemoveAccountTextRole,
        SyncStatusIconRole,
        SyncStatusOkRole,
    };
    Q_ENUM(UserRoles)

    static UserModel *instance();
    ~UserModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE int numUsers() const { return int(_users.size()); }
    [[nodiscard]] int currentUserId() const { return _currentUserId; }
    [[nodiscard]] int currentUserIndex() const { return _currentUserId; }
    [[nodiscard]] User *currentUser() const;
    Q_INVOKABLE bool isUserConnected(int id) const;
    Q_INVOKABLE QString currentUserServer() const;
    Q_INVOKABLE std::shared_ptr<HVC::UserStatusConnector> userStatusConnector(int id) const;
    [[nodiscard]] bool hasSyncErrors() const { return !_syncErrorUserIds.isEmpty(); }
    [[nodiscard]] int syncErrorUserCount() const { return int(_syncErrorUserIds.size()); }
    [[nodiscard]] int firstSyncErrorUserId() const { return _syncErrorUserIds.value(0, -1); }
    [[nodiscard]] User *firstSyncErrorUser() const;

    [[nodiscard]] ActivityListModel *currentActivityModel() const;
    [[nodiscard]] QList<AccountApp *> appList() const;
    [[nodiscard]] QImage avatarById(int id) const;
    [[nodiscard]] User *findUserForAccount(AccountState *account) const;
    [[nodiscard]] int findUserIdForAccount(AccountState *account) const;

    // The choice of a message box, so tests can answer the removal question.
    using RemovalConfirmation = std::function<bool(const QString &title, const QString &text)>;
    void setRemovalConfirmationForTesting(RemovalConfirmation confirmation)
    {
        _confirmRemoval = std::move(confirmation);
    }
    // Drops every user and starts afresh from the account registry; for tests.
    void resetForTesting();

signals:
    void addAccount();
    void currentUserChanged();
    void syncErrorUsersChanged();

public slots:
    void setCurrentUserId(int id);
    void refreshSyncErrorUsers();
    void login(int id);
    void logout(int id);
    void removeAccount(int id);
    void openCurrentAccountLocalFolder();
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath);
    void openCurrentAccountServer();
    void openCurrentAccountFeaturedApp();
    void fetchCurrentActivityModel();

private:
    UserModel();
    void buildUserList();
    void buildInitialUserList();
    void onAccountAdded(AccountState *state);
    void onAccountRemoved(AccountState *state);
    // Takes the user's row out and moves the current row the way a removal does.
    void removeUserRow(User *user);
    void addUser(const AccountStatePtr &user, bool isCurrent = false);
    [[nodiscard]] bool isValidId(int id) const { return id >= 0 && id < _users.size(); }
    [[nodiscard]] bool userHasSyncProblems(const User *user) const;
    static uint accountIdNumber(const User *user);

    QList<User *> _users;
    int _currentUserId = -1;
    bool _init = true;
    QList<int> _syncErrorUserIds;
    RemovalConfirmation _confirmRemoval;
};

} // namespace HVC
