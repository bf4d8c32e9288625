// The account settings format: reading an account group, writing it back, applying its proxy
// and bandwidth keys, and the proxy password in the keychain.
#include "accountmanager.h"

#include "configfile.h"
#include "cookiejar.h"
#include "credentialsfactory.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QSettings>

#include <qt6keychain/keychain.h>

namespace HVC {

// Converts one account between an Account object and its group in a QSettings store, with the
// proxy password kept apart in the system keychain. loadAccountHelper() builds the account from
// the group that the caller has opened, while the password arrives later from a keychain job.
// migrateNetworkSettings() then sets the proxy and limit values, falling back on limits the
// account already holds, so it belongs after the load. saveAccountHelper() writes the group back
// under the same key constants, starts a keychain job of its own and saves the cookies.
Q_DECLARE_LOGGING_CATEGORY(lcAccountManager)

namespace {
    // Reading and writing share these constants, so a key is spelled the same in both directions.
    // They name entries in existing settings: if a string changed, values saved under the old one
    // would no longer be found.
    const auto urlC = QStringLiteral("url");
    const auto authTypeC = QStringLiteral("authType");
    const auto versionC = QStringLiteral("version");
    const auto davUserC = QStringLiteral("dav_user");
    const auto displayNameC = QStringLiteral("displayName");
    const auto serverVersionC = QStringLiteral("serverVersion");
    const auto serverColorC = QStringLiteral("serverColor");
    const auto serverTextColorC = QStringLiteral("serverTextColor");
    const auto serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
    const auto desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
    const auto encryptionCertificateFingerprintC = QStringLiteral("encryptionCertificateSha256Fingerprint");
    const auto enforceUseHardwareTokenEncryptionC = QStringLiteral("enforceUseHardwareTokenEncryption");
    const auto encryptionHardwareTokenDriverPathC = QStringLiteral("encryptionHardwareTokenDriverPath");
    const auto skipE2eeMetadataChecksumValidationC = QStringLiteral("skipE2eeMetadataChecksumValidation");
    const auto networkProxyTypeC = QStringLiteral("networkProxyType");
    const auto networkProxyHostNameC = QStringLiteral("networkProxyHostName");
    const auto networkProxyPortC = QStringLiteral("networkProxyPort");
    const auto networkProxyNeedsAuthC = QStringLiteral("networkProxyNeedsAuth");
    const auto networkProxyUserC = QStringLiteral("networkProxyUser");
    const auto networkUploadLimitSettingC = QStringLiteral("networkUploadLimitSetting");
    const auto networkDownloadLimitSettingC = QStringLiteral("networkDownloadLimitSetting");
    const auto networkUploadLimitC = QStringLiteral("networkUploadLimit");
    const auto networkDownloadLimitC = QStringLiteral("networkDownloadLimit");
    const auto userC = QStringLiteral("user");
    const auto httpUserC = QStringLiteral("http_user");
    const auto generalC = QStringLiteral("General");
    const auto caCertsKeyC = QStringLiteral("CaCertificates");
    const auto proxyPasswordSuffixC = QStringLiteral("_proxy_password");

    using LimitSetting = Account::AccountNetworkTransferLimitSetting;

    // A stored limit setting; one that does not convert counts as no limit.
    LimitSetting readLimitSetting(const QSettings &settings, const QString &key)
    {
        bool ok = false;
        // A missing key takes the NoLimit default, which converts, so ok turns false only for a
        // stored value such as "abc".
        const int value = settings.value(key, static_cast<int>(LimitSetting::NoLimit)).toInt(&ok);
        // The number is checked before the cast, because the cast itself would accept any int. The
        // test relies on LegacyGlobalLimit being the lowest member and ManualLimit the highest; a
        // member outside that range would be read back as NoLimit.
        if (!ok || value < static_cast<int>(LimitSetting::LegacyGlobalLimit)
            || value > static_cast<int>(LimitSetting::ManualLimit))
            return LimitSetting::NoLimit;
        return static_cast<LimitSetting>(value);
    }

    // Load and save both take the keychain key from here, and a password is found again only if
    // both get the same string. An id of X gives the key X_proxy_password.
    QString proxyPasswordKey(const AccountPtr &account)
    {
        return account->userIdAtHostWithPort() + proxyPasswordSuffixC;
    }
} // namespace

// Returns a null pointer when the group has no URL, before any account is created. The auth type
// is settled early because it decides which keys are copied and which credentials object is made.
AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    const auto urlValue = settings.value(urlC);
    if (!urlValue.isValid()) {
        qCWarning(lcAccountManager) << "No URL for account " << settings.group();
        return {};
    }

    auto account = createAccount();

    auto authType = settings.value(authTypeC).toString();
    // Without a usable stored type, the type is inferred from the user key that is present. The
    // checks run in order, so a group with both http_user and webflow_user counts as http. If none
    // matches, the type stays empty or "dummy" unless the theme forces one.
    if (authType.isEmpty() || authType == QLatin1String("dummy")) {
        if (settings.contains(httpUserC))
            authType = QStringLiteral("http");
        else if (settings.contains(QStringLiteral("shibboleth_shib_user")))
            authType = QStringLiteral("shibboleth");
        else if (settings.contains(QStringLiteral("webflow_user")))
            authType = QStringLiteral("webflow");
    }

    const auto *theme = Theme::instance();
    const auto overrideUrl = theme->overrideServerUrl();
    const auto forceAuth = theme->forceConfigAuthType();
    // The theme's URL and type replace the stored ones only as a pair, and only when it does not
    // offer several servers. A forced type is set before the http check below, so a forced "http"
    // becomes "webflow" as well.
    if (!forceAuth.isEmpty() && !overrideUrl.isEmpty() && !theme->multipleOverrideServers()) {
        account->setUrl(QUrl(overrideUrl));
        authType = forceAuth;
    } else {
        account->setUrl(QUrl(urlValue.toString()));
    }

    // Password accounts log in through the browser now; their settings move along in memory.
    auto credentialSettings = account->credentialSettings();
    if (authType == QLatin1String("http")) {
        authType = QStringLiteral("webflow");
        credentialSettings.insert(authTypeC, authType);
        // mid(5) drops the five characters of "http_", so http_user becomes webflow_user. The new
        // names reach the store when saveAccountHelper() writes out the credential map.
        for (const auto &key : settings.childKeys()) {
            if (key.startsWith(QLatin1String("http_")))
                credentialSettings.insert(QStringLiteral("webflow_") + key.mid(5), settings.value(key));
        }
    }
    // The user info is stripped from the URL so that a name or password in it does not end up in
    // the log.
    qCInfo(lcAccountManager) << "Account for" << account->url().toString(QUrl::RemoveUserInfo)
                             << "using auth type" << authType;

    account->setServerVersion(settings.value(serverVersionC).toString());
    account->setServerColors(
        settings.value(serverColorC).value<QColor>(), settings.value(serverTextColorC).value<QColor>());
    account->setServerHasValidSubscription(settings.value(serverHasValidSubscriptionC, false).toBool());
    account->setEnterpriseUpdateChannel(
        UpdateChannel::fromString(settings.value(desktopEnterpriseChannelC).toString()));
    account->setSkipE2eeMetadataChecksumValidation(
        settings.value(skipE2eeMetadataChecksumValidationC, false).toBool());
    account->setDavUser(settings.value(davUserC).toString());
    // Without a stored user this inserts an invalid QVariant, which the isValid() check in
    // saveAccountHelper() keeps from being written back.
    credentialSettings.insert(userC, settings.value(userC));
    account->setDavDisplayName(settings.value(displayNameC).toString());

    // Only keys of the chosen type are copied, for example those starting with "webflow_". For an
    // account converted from http this runs after the renaming, so a stored webflow_user replaces
    // the value taken from http_user.
    const QString prefix = authType + QLatin1Char('_');
    for (const auto &key : settings.childKeys()) {
        if (key.startsWith(prefix))
            credentialSettings.insert(key, settings.value(key));
    }
    // The map edited above is a local copy, so it has to be set back on the account. That happens
    // before the credentials object is created and attached.
    account->setCredentialSettings(credentialSettings);
    account->setCredentials(CredentialsFactory::create(authType));

    // The replacement for the auto limit is also written to the store, so
    // migrateNetworkSettings(), which reads the same key again, does not meet the old value. In
    // that one case loading an account modifies its settings.
    const auto readLimit = [&settings](const QString &key, const char *direction) {
        auto setting = readLimitSetting(settings, key);
        if (setting == LimitSetting::AutoLimit) {
            qCInfo(lcAccountManager).noquote() << QStringLiteral(
                "%1 limit setting was set to deprecated auto limit, falling back to unlimited")
                                                      .arg(QString::fromLatin1(direction));
            settings.setValue(key, static_cast<int>(LimitSetting::NoLimit));
            setting = LimitSetting::NoLimit;
        }
        return setting;
    };
    // LegacyGlobalLimit passes through here unchanged; the global configuration is consulted only
    // in migrateNetworkSettings().
    account->setUploadLimitSetting(readLimit(networkUploadLimitSettingC, "Upload"));
    account->setDownloadLimitSetting(readLimit(networkDownloadLimitSettingC, "Download"));
    // toUInt() gives 0 for a missing or unreadable number.
    account->setUploadLimit(settings.value(networkUploadLimitC).toUInt());
    account->setDownloadLimit(settings.value(networkDownloadLimitC).toUInt());

    // During a migration from the unbranded application the password is looked up under that
    // application's name. saveAccountHelper() uses the theme's name, so a save after a successful
    // read stores it under the new one.
    const auto service = ConfigFile::isUnbrandedToBrandedMigrationInProgress() ? ConfigFile::unbrandedAppName
                                                                               : theme->appName();
    auto *job = new QKeychain::ReadPasswordJob(service, this);
    // With the fallback off, QtKeychain reports an error when no keychain is available instead of
    // turning to plain text storage.
    job->setInsecureFallback(false);
    job->setKey(proxyPasswordKey(account));
    // The job is asynchronous: the account is returned before its proxy password is known, and a
    // failed read leaves the password unset. The lambda holds its own copy of the AccountPtr
    // because it runs after this function has returned. QtKeychain jobs delete themselves once
    // finished.
    connect(job, &QKeychain::Job::finished, this, [account](QKeychain::Job *finished) {
        auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(finished);
        if (readJob->error() != QKeychain::NoError) {
            qCWarning(lcAccountManager)
                << "Failed to read proxy password to keychain" << readJob->errorString();
            return;
        }
        qCInfo(lcAccountManager) << "Read proxy password to keychain for" << account->userIdAtHostWithPort();
        // The decoding has to match the toUtf8() in saveAccountHelper(), or passwords with
        // non-ASCII characters would come back changed.
        account->setProxyPassword(QString::fromUtf8(readJob->binaryData()));
    });
    job->start();

    account->setEnforceUseHardwareTokenEncryption(
        settings.value(enforceUseHardwareTokenEncryptionC, false).toBool());
    account->setEncryptionHardwareTokenDriverPath(
        settings.value(encryptionHardwareTokenDriverPathC).toString());
    account->setEncryptionCertificateFingerprint(
        settings.value(encryptionCertificateFingerprintC).toByteArray());

    // The certificates sit one level deeper, in a subgroup of the account's group. Without the
    // matching endGroup(), the caller's next reads would resolve inside that subgroup. fromData()
    // expects PEM by default, splits a block holding several certificates and gives an empty list
    // for an empty value.
    settings.beginGroup(generalC);
    const auto certs = QSslCertificate::fromData(settings.value(caCertsKeyC).toByteArray());
    qCInfo(lcAccountManager) << "Restored: " << certs.count() << " unknown certs.";
    account->setApprovedCerts(certs);
    settings.endGroup();

    return account;
}

// Works on local copies of the stored values, swaps in global ones where they apply, and then sets
// the results on the account. The settings are const here, so the outcome is stored only by a
// later saveAccountHelper().
void AccountManager::migrateNetworkSettings(const AccountPtr &account, const QSettings &settings)
{
    // A missing type yields the enum's zero value, DefaultProxy, so during a migration an account
    // without proxy keys qualifies for the global values below.
    auto proxyType = settings.value(networkProxyTypeC).value<QNetworkProxy::ProxyType>();
    auto proxyHost = settings.value(networkProxyHostNameC).toString();
    auto proxyPort = settings.value(networkProxyPortC).toInt();
    auto proxyNeedsAuth = settings.value(networkProxyNeedsAuthC).toBool();
    auto proxyUser = settings.value(networkProxyUserC).toString();

    ConfigFile cfg;
    // All five values are replaced together, so a host from one source is not combined with a port
    // or user from the other. Outside a migration DefaultProxy is kept as the account's own
    // choice.
    if (proxyType == QNetworkProxy::DefaultProxy && ConfigFile::isMigrationInProgress()) {
        proxyType = static_cast<QNetworkProxy::ProxyType>(cfg.proxyType());
        proxyHost = cfg.proxyHostName();
        proxyPort = cfg.proxyPort();
        proxyNeedsAuth = cfg.proxyNeedsAuth();
        proxyUser = cfg.proxyUser();
        qCInfo(lcAccountManager) << "Account is using global settings:" << proxyType;
    }
    account->setProxyType(proxyType);
    account->setProxyHostName(proxyHost);
    account->setProxyPort(proxyPort);
    account->setProxyNeedsAuth(proxyNeedsAuth);
    account->setProxyUser(proxyUser);

    const auto useUploadLimit = cfg.useUploadLimit();
    const auto useDownloadLimit = cfg.useDownloadLimit();

    // The account's current values serve as defaults, so a missing key keeps what
    // loadAccountHelper() has set.
    auto uploadSetting =
        settings.value(networkUploadLimitSettingC, static_cast<int>(account->uploadLimitSetting())).toInt();
    auto uploadLimit = settings.value(networkUploadLimitC, account->uploadLimit()).toInt();
    auto downloadSetting =
        settings.value(networkDownloadLimitSettingC, static_cast<int>(account->downloadLimitSetting()))
            .toInt();
    auto downloadLimit = settings.value(networkDownloadLimitC, account->downloadLimit()).toInt();

    // The global number is later cast to LimitSetting, so both must use the same numbering. With a
    // stored legacy setting, a global setting of 1 and a global limit of 500, the account gets
    // setting 1 and limit 500.
    if (uploadSetting == static_cast<int>(LimitSetting::LegacyGlobalLimit)) {
        uploadLimit = cfg.uploadLimit();
        uploadSetting = useUploadLimit;
        qCDebug(lcAccountManager) << "Overriding upload limit with global setting:" << uploadSetting
                                  << "- upload limit:" << uploadLimit;
    }
    if (downloadSetting == static_cast<int>(LimitSetting::LegacyGlobalLimit)) {
        downloadLimit = cfg.downloadLimit();
        downloadSetting = useDownloadLimit;
        qCDebug(lcAccountManager) << "Overriding download limit with global setting" << downloadSetting
                                  << "- download limit:" << downloadLimit;
    }
    if (uploadSetting != 0) {
        account->setUploadLimitSetting(static_cast<LimitSetting>(uploadSetting));
        // The limit is signed here but unsigned on the account: qMax() turns -5 into 0, where the
        // bare cast would give a huge number.
        account->setUploadLimit(static_cast<unsigned int>(qMax(0, uploadLimit)));
    }
    if (downloadSetting != 0) {
        account->setDownloadLimitSetting(static_cast<LimitSetting>(downloadSetting));
        account->setDownloadLimit(static_cast<unsigned int>(qMax(0, downloadLimit)));
    }
}

// Writes into the group that settings currently points to. The keychain jobs go on after the
// return, and their failures are only logged, so the caller learns nothing of them.
void AccountManager::saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials)
{
    qCDebug(lcAccountManager) << "Saving settings to" << settings.fileName();
    settings.setValue(versionC, maxAccountVersion);
    // For a public share link the share's own URL is stored, and loadAccountHelper() later passes
    // it to setUrl() like any other.
    settings.setValue(urlC,
        account->isPublicShareLink() ? account->publicShareLinkUrl().toString() : account->url().toString());
    settings.setValue(davUserC, account->storedDavUser());
    settings.setValue(displayNameC, account->davDisplayName());
    settings.setValue(serverVersionC, account->serverVersion());
    settings.setValue(serverColorC, account->serverColor());
    settings.setValue(serverTextColorC, account->headerTextColor());
    settings.setValue(serverHasValidSubscriptionC, account->serverHasValidSubscription());
    settings.setValue(desktopEnterpriseChannelC, account->enterpriseUpdateChannel().toString());
    settings.setValue(encryptionCertificateFingerprintC, account->encryptionCertificateFingerprint());
    // Written only when set, so an account without a token keeps its settings as they were.
    if (account->enforceUseHardwareTokenEncryption())
        settings.setValue(enforceUseHardwareTokenEncryptionC, true);
    else
        settings.remove(enforceUseHardwareTokenEncryptionC);
    if (!account->encryptionHardwareTokenDriverPath().isEmpty())
        settings.setValue(encryptionHardwareTokenDriverPathC, account->encryptionHardwareTokenDriverPath());
    else
        settings.remove(encryptionHardwareTokenDriverPathC);
    // False is stored by removing the key, since loadAccountHelper() reads a missing key as false.
    if (account->skipE2eeMetadataChecksumValidation())
        settings.setValue(skipE2eeMetadataChecksumValidationC, true);
    else
        settings.remove(skipE2eeMetadataChecksumValidationC);
    // Enums are stored as plain ints, which makes their numeric values part of the format:
    // renumbering a member would change the meaning of existing settings.
    settings.setValue(networkProxyTypeC, static_cast<int>(account->proxyType()));
    settings.setValue(networkProxyHostNameC, account->proxyHostName());
    settings.setValue(networkProxyPortC, account->proxyPort());
    settings.setValue(networkProxyNeedsAuthC, account->proxyNeedsAuth());
    settings.setValue(networkProxyUserC, account->proxyUser());
    settings.setValue(networkUploadLimitSettingC, static_cast<int>(account->uploadLimitSetting()));
    settings.setValue(networkDownloadLimitSettingC, static_cast<int>(account->downloadLimitSetting()));
    settings.setValue(networkUploadLimitC, account->uploadLimit());
    settings.setValue(networkDownloadLimitC, account->downloadLimit());

    const auto key = proxyPasswordKey(account);
    // An empty password is not stored as an empty entry. The entry is deleted instead, so clearing
    // the password on the account also clears it in the keychain.
    if (!account->proxyPassword().isEmpty()) {
        auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
        job->setInsecureFallback(false);
        job->setKey(key);
        job->setBinaryData(account->proxyPassword().toUtf8());
        connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *finished) {
            if (finished->error() != QKeychain::NoError)
                qCWarning(lcAccountManager)
                    << "Failed to save proxy password to keychain" << finished->errorString();
            else
                qCInfo(lcAccountManager) << "Saved proxy password to keychain";
        });
        job->start();
    } else {
        auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName(), this);
        job->setInsecureFallback(false);
        job->setKey(key);
        // EntryNotFound is an ordinary outcome, because each save of an account without a proxy
        // password requests a deletion. It is therefore logged at debug level, not as a warning.
        connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *finished) {
            if (finished->error() == QKeychain::NoError)
                qCInfo(lcAccountManager) << "Deleted proxy password from keychain";
            else if (finished->error() == QKeychain::EntryNotFound)
                qCDebug(lcAccountManager) << "Proxy password not found in keychain, can't delete";
            else
                qCWarning(lcAccountManager)
                    << "Failed to delete proxy password to keychain" << finished->errorString();
        });
        job->start();
    }

    // saveCredentials governs only persist(); the credential map and the auth type are written
    // either way. Without a credentials object the whole block is skipped and the stored auth type
    // and user stay as they are.
    if (auto *credentials = account->credentials()) {
        if (saveCredentials)
            credentials->persist();
        const auto credentialSettings = account->credentialSettings();
        for (auto it = credentialSettings.cbegin(); it != credentialSettings.cend(); ++it) {
            if (it.value().isValid())
                settings.setValue(it.key(), it.value());
        }
        // This has to follow the loop, because the map can hold an "authType" entry of its own,
        // put there by loadAccountHelper() for converted accounts. In the same way an http_user in
        // the map replaces a "user" value that the loop has just written.
        settings.setValue(authTypeC, credentials->authType());
        const auto httpUser = credentialSettings.value(httpUserC);
        if (httpUser.isValid())
            settings.setValue(userC, httpUser);
    }

    settings.beginGroup(generalC);
    const auto approved = account->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << approved.count() << " unknown certs.";
    QByteArray certs;
    // The PEM texts are joined into one value, which fromData() takes apart again on load.
    for (const auto &cert : approved)
        certs += cert.toPem() + '\n';
    if (!certs.isEmpty())
        settings.setValue(caCertsKeyC, certs);
    settings.endGroup();

    // A jar of another type is skipped. A failed save is logged and does not affect the settings
    // already written.
    if (auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar())) {
        qCInfo(lcAccountManager) << "Saving cookies." << account->cookieJarPath();
        if (!jar->save(account->cookieJarPath()))
            qCWarning(lcAccountManager) << "Failed to save cookies to" << account->cookieJarPath();
    }
}

} // namespace HVC
