// The account registry: restore, registration, look-up, saving and deletion.
#include "accountmanager.h"

#include "clientproxy.h"
#include "configfile.h"
#include "cookiejar.h"
#include "proxyauthhandler.h"
#include "ssldialogerrorhandler.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "webflowcredentials.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSettings>

namespace HVC {

Q_LOGGING_CATEGORY(lcAccountManager, "brevora.gui.account.manager", QtInfoMsg)

namespace {
    const auto accountsC = QStringLiteral("Accounts");
    const auto versionC = QStringLiteral("version");
    const auto urlC = QStringLiteral("url");

    // An address typed with a user name and password, or with a query (which may carry a
    // token), was once stored as it was; the account no longer holds them, and neither does the
    // file from now on.
    void dropStoredUserInfo(QSettings &settings)
    {
        const QUrl stored(settings.value(urlC).toString());
        if (stored.userInfo().isEmpty() && !stored.hasQuery())
            return;
        settings.setValue(urlC, stored.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString());
        qCInfo(lcAccountManager) << "Removed the user info and query from the stored address of account"
                                 << settings.group();
    }
} // namespace

AccountManager *AccountManager::instance()
{
    static AccountManager manager;
    return &manager;
}

AccountManager::~AccountManager() = default;

AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    QStringList skipSettingsKeys;
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    auto settings = ConfigFile::settingsWithGroup(accountsC);
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName()
                                    << settings->status();
        return AccountsRestoreFailure;
    }

    if (skipSettingsKeys.contains(settings->group())) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        emit accountListInitialized();
        return AccountsRestoreSuccessWithSkipped;
    }

    const auto accountIds = settings->childGroups();
    if (accountIds.isEmpty() && !settings->contains(versionC) && alsoRestoreLegacySettings) {
        settings.reset();
        if (restoreFromLegacySettings()) {
            emit accountListInitialized();
            return AccountsRestoreSuccessFromLegacyVersion;
        }
        return AccountsNotFound;
    }
    if (accountIds.isEmpty()) {
        emit accountListInitialized();
        return AccountsNotFound;
    }

    auto result = AccountsRestoreSuccess;
    for (const auto &accountId : accountIds) {
        settings->beginGroup(accountId);
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << accountId << "is too new, ignoring";
            _blockedAccountIds.insert(accountId);
            result = AccountsRestoreSuccessWithSkipped;
        } else if (const auto account = loadAccountHelper(*settings)) {
            dropStoredUserInfo(*settings);
            account->setId(accountId);
            auto *accountState = new AccountState(account);
            if (auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar()))
                jar->restore(account->cookieJarPath());
            addAccountState(accountState);
            migrateNetworkSettings(account, *settings);
        }
        settings->endGroup();
    }

    emit accountListInitialized();
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return result;
}

AccountPtr AccountManager::createAccount()
{
    auto account = Account::create();
    account->setSslErrorHandler(new SslDialogErrorHandler);
    connect(account.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
        &ProxyAuthHandler::handleProxyAuthenticationRequired);
    connect(account.data(), &Account::lockFileError, Systray::instance(), &Systray::showErrorMessageDialog);
    return account;
}

AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    auto id = newAccount->id();
    if (id.isEmpty() || !isAccountIdAvailable(id))
        id = generateFreeAccountId();
    newAccount->setId(id);

    auto *newAccountState = new AccountState(newAccount);
    addAccountState(newAccountState);
    if (_accounts.size() == 1)
        emit accountListInitialized();
    return newAccountState;
}

void AccountManager::addAccountState(AccountState *accountState)
{
    const auto account = accountState->account();
    connect(account.data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    connect(account.data(), &Account::capabilitiesChanged, this, &AccountManager::capabilitiesChanged);

    _accounts.append(AccountStatePtr(accountState));
    accountState->trySignIn();
    updateServerHasValidSubscriptionConfig();
    updateServerDesktopEnterpriseUpdateChannel();
    emit accountAdded(accountState);
}

AccountStatePtr AccountManager::account(const QString &name) const
{
    for (const auto &state : _accounts) {
        if (state->account()->displayName() == name)
            return state;
    }
    return {};
}

QString AccountManager::legacyAccountId(const AccountPtr &account) const
{
    return account ? _legacyAccountIds.value(account->id()) : QString();
}

AccountStatePtr AccountManager::accountFromUserId(const QString &userId) const
{
    const bool withPort = userId.split(QLatin1Char(':')).size() >= 2;
    for (const auto &state : _accounts) {
        const auto account = state->account();
        QString portSuffix;
        if (withPort) {
            const int port = account->url().port();
            if (port >= 1 && port != 80 && port != 443)
                portSuffix = QLatin1Char(':') + QString::number(port);
        }
        const QString candidate =
            account->davUser() + QLatin1Char('@') + account->url().host(QUrl::FullyDecoded) + portSuffix;
        if (candidate == userId)
            return state;
    }
    return {};
}

bool AccountManager::isAccountIdAvailable(const QString &id) const
{
    if (_blockedAccountIds.contains(id))
        return false;
    return std::none_of(_accounts.cbegin(), _accounts.cend(),
        [&id](const AccountStatePtr &state) { return state->account()->id() == id; });
}

QString AccountManager::generateFreeAccountId() const
{
    for (int i = 0;; ++i) {
        const auto id = QString::number(i);
        if (isAccountIdAvailable(id))
            return id;
    }
}

void AccountManager::save(bool saveCredentials)
{
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->setValue(versionC, maxAccountsVersion);
    for (const auto &state : std::as_const(_accounts)) {
        settings->beginGroup(state->account()->id());
        saveAccountHelper(state->account(), *settings, saveCredentials);
        settings->endGroup();
    }
    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << settings->status();
}

void AccountManager::saveAccount(const AccountPtr &newAccountData)
{
    qCDebug(lcAccountManager) << "Saving account" << newAccountData->url().toString(QUrl::RemoveUserInfo);
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(newAccountData->id());
    saveAccountHelper(newAccountData, *settings, false);
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << settings->status();
}

void AccountManager::saveAccountState(AccountState *accountState)
{
    qCDebug(lcAccountManager) << "Saving account state"
                              << accountState->account()->url().toString(QUrl::RemoveUserInfo);
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(accountState->account()->id());
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account state settings, status:" << settings->status();
}

void AccountManager::deleteAccount(AccountState *account, AppToken appToken)
{
    const auto it = std::find_if(_accounts.begin(), _accounts.end(),
        [account](const AccountStatePtr &state) { return state.data() == account; });
    if (it == _accounts.end())
        return;
    const AccountStatePtr keep = *it;
    _accounts.erase(it);
    const auto acc = keep->account();
    _legacyAccountIds.remove(acc->id());

    // The revocation goes out now, while the credentials can still authenticate it.
    if (appToken == AppToken::Revoke) {
        acc->deleteAppToken();
        // Forgetting clears the access manager's connections, which would leave the revocation
        // without an answer until its time-out, and the account alive with it. It keeps the
        // manager it was sent on; what follows gets a fresh one.
        acc->resetNetworkAccessManager();
    }

    if (auto *credentials = acc->credentials()) {
        if (auto *webFlow = qobject_cast<WebFlowCredentials *>(credentials))
            webFlow->forgetSensitiveDataAndCertificates();
        else
            credentials->forgetSensitiveData();
    }

    QFile::remove(acc->cookieJarPath());

    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->remove(acc->id());
    settings->sync();

    updateServerHasValidSubscriptionConfig();
    updateServerDesktopEnterpriseUpdateChannel();

    emit accountSyncConnectionRemoved(account);
    emit accountRemoved(account);
}

void AccountManager::shutdown()
{
    _legacyAccountIds.clear();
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

void AccountManager::updateServerHasValidSubscriptionConfig()
{
    const bool valid = std::any_of(_accounts.cbegin(), _accounts.cend(),
        [](const AccountStatePtr &state) { return state->account()->serverHasValidSubscription(); });
    ConfigFile().setServerHasValidSubscription(valid);
}

void AccountManager::updateServerDesktopEnterpriseUpdateChannel()
{
    auto channel = UpdateChannel::Invalid;
    for (const auto &state : std::as_const(_accounts)) {
        const auto account = state->account();
        if (account->serverHasValidSubscription() && account->enterpriseUpdateChannel() > channel)
            channel = account->enterpriseUpdateChannel();
    }
    ConfigFile().setDesktopEnterpriseChannel(channel.toString());
}

} // namespace HVC
