// The registry of every configured server account: restored from and saved to the
// configuration file, numbered, looked up and deleted.
#pragma once

#include "account.h"
#include "accountstate.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace HVC {

// The process-wide owner of one AccountState per account, in the order the accounts were added.
// A singleton without parent, alive until the process exits. Main thread only.
class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY forceLegacyImportChanged)

public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure = 0,
        AccountsNotFound = 1,
        AccountsRestoreSuccess = 2,
        AccountsRestoreSuccessFromLegacyVersion = 3,
        AccountsRestoreSuccessWithSkipped = 4,
    };
    Q_ENUM(AccountsRestoreResult)

    static AccountManager *instance();
    ~AccountManager() override;

    // Reads every account of the configuration; the flag allows the legacy import.
    AccountsRestoreResult restore(bool alsoRestoreLegacySettings = true);

    [[nodiscard]] QList<AccountStatePtr> accounts() const { return _accounts; }

    // The groups of the configuration that a newer version wrote: the whole structure goes to
    // deleteKeys, single accounts to ignoreKeys (both may be one list).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    [[nodiscard]] bool forceLegacyImport() const { return _forceLegacyImport; }

public slots:
    void save(bool saveCredentials = true);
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

    QList<AccountStatePtr> _accounts;
    bool _forceLegacyImport = false;
};

} // namespace HVC
