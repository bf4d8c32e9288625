// The account registry.
#include "accountmanager.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcAccountManager, "brevora.gui.account.manager", QtInfoMsg)

AccountManager *AccountManager::instance()
{
    static AccountManager manager;
    return &manager;
}

AccountManager::~AccountManager() = default;

AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    Q_UNUSED(alsoRestoreLegacySettings)
    qCInfo(lcAccountManager) << "Restoring accounts is not available yet";
    emit accountListInitialized();
    return AccountsNotFound;
}

void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    Q_UNUSED(deleteKeys)
    Q_UNUSED(ignoreKeys)
}

void AccountManager::save(bool saveCredentials)
{
    Q_UNUSED(saveCredentials)
}

void AccountManager::shutdown()
{
    const auto accounts = std::exchange(_accounts, {});
    for (const auto &state : accounts) {
        emit accountRemoved(state.data());
        emit removeAccountFolders(state.data());
    }
}

void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    if (_forceLegacyImport == forceLegacyImport)
        return;
    _forceLegacyImport = forceLegacyImport;
    emit forceLegacyImportChanged();
}

} // namespace HVC
