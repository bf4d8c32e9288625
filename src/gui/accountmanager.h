// The registry of every configured server account: restored from and saved to the
// configuration file, numbered, looked up and deleted; older configurations are imported.
#pragma once

#include "account.h"
#include "accountstate.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

class QSettings;

namespace HVC {

// The process-wide owner of one AccountState per account, in the order the accounts were added.
// A singleton without parent, alive until the process exits. Every registered account has
// credentials. Ids of account groups too new to read are blocked for the whole run, so they are
// never given to another account. Main thread only.
//
// The persisted form: group "Accounts" (key "version"), one subgroup per account id holding
// the keys written by saveAccountHelper and the folder groups. No password goes to the file.
class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY
            forceLegacyImportChanged)

public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure = 0,
        AccountsNotFound = 1,
        AccountsRestoreSuccess = 2,
        AccountsRestoreSuccessFromLegacyVersion = 3,
        AccountsRestoreSuccessWithSkipped = 4,
    };
    Q_ENUM(AccountsRestoreResult)

    // Whether removing an account asks the server to revoke its app password first.
    enum class AppToken {
        Revoke,
        Keep,
    };

    // The format version written, and the highest one read.
    static constexpr int maxAccountsVersion = 13;
    static constexpr int maxAccountVersion = 13;

    static AccountManager *instance();
    ~AccountManager() override;

    // Reads every account of the configuration; the flag allows the legacy import when there
    // is no account structure at all.
    AccountsRestoreResult restore(bool alsoRestoreLegacySettings = true);

    // A new account with the program's SSL error handler, proxy-authentication handler and
    // lock-error relay; not registered.
    static AccountPtr createAccount();
    // Gives the account an id (its own when free) and registers a new state for it.
    AccountState *addAccount(const AccountPtr &newAccount);
    void addAccountState(AccountState *accountState);

    // The first state whose account's display name is exactly name.
    [[nodiscard]] AccountStatePtr account(const QString &name) const;
    // The first state whose "<dav user>@<host>" (plus ":<port>" when the id has a port and the
    // URL a port other than 80 and 443) is exactly userId.
    [[nodiscard]] AccountStatePtr accountFromUserId(const QString &userId) const;
    [[nodiscard]] QList<AccountStatePtr> accounts() const { return _accounts; }
    [[nodiscard]] bool isAccountIdAvailable(const QString &id) const;
    // The id the account had in the older configuration it was imported from in this run;
    // empty for an account that was not imported. Older folder files name accounts by it.
    [[nodiscard]] QString legacyAccountId(const AccountPtr &account) const;
    [[nodiscard]] QString generateFreeAccountId() const;

    // The groups of the configuration that a newer version wrote: the whole structure goes to
    // deleteKeys, single accounts to ignoreKeys (both may be one list).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    [[nodiscard]] bool forceLegacyImport() const { return _forceLegacyImport; }

    // The account group in which settings stands; null when it has no "url".
    AccountPtr loadAccountHelper(QSettings &settings);
    // Writes the account into the group in which settings stands; with saveCredentials the
    // credentials store their secrets first.
    void saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials = true);
    // Applies the proxy and bandwidth keys of the group in which settings stands.
    static void migrateNetworkSettings(const AccountPtr &account, const QSettings &settings);

    void updateServerHasValidSubscriptionConfig();
    void updateServerDesktopEnterpriseUpdateChannel();

public slots:
    void saveAccount(const HVC::AccountPtr &newAccountData);
    void saveAccountState(HVC::AccountState *accountState);
    void save(bool saveCredentials = true);
    // Removes the account everywhere: the server revokes its app password first (unless
    // appToken says Keep, as for a set-up that rolls back), then the credentials, certificates,
    // cookies, settings and encryption secrets are forgotten.
    void deleteAccount(HVC::AccountState *account, HVC::AccountManager::AppToken appToken = AppToken::Revoke);
    void shutdown();
    void setForceLegacyImport(bool forceLegacyImport);

signals:
    void accountAdded(HVC::AccountState *account);
    void accountRemoved(HVC::AccountState *account);
    void accountSyncConnectionRemoved(HVC::AccountState *account);
    void removeAccountFolders(HVC::AccountState *account);
    void forceLegacyImportChanged();
    void capabilitiesChanged();
    void accountListInitialized();

private:
    AccountManager() = default;

    // Imports the accounts of an older configuration; true when at least one was imported.
    bool restoreFromLegacySettings();
    // The legacy files to look at, in order.
    static QStringList legacyConfigCandidates();
    void copyLegacyGlobalSettings(const QSettings &source);

    QList<AccountStatePtr> _accounts;
    QSet<QString> _blockedAccountIds;
    // Account id -> the id in the older configuration, for accounts imported from one.
    QHash<QString, QString> _legacyAccountIds;
    bool _forceLegacyImport = false;
};

} // namespace HVC
