// The account's proxy, bandwidth-limit and encryption settings.
#include "account.h"

#include <QLoggingCategory>

namespace HVC {

// Stores the account's settings and announces changes through one signal per setting. Apart from
// setAskUserForMnemonic() and setProxySettings(), the setters return early on an unchanged value,
// so writing a value back from a listener does not loop. Proxy values exist twice, in the
// account's members and in the access manager's proxy, and the setters keep both in step. Without
// a manager they wait in the members until setCredentials() creates one and applies them.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

namespace {
    // Changes one field of whatever proxy the manager holds.
    template <typename Change>
    void changeManagerProxy(QNetworkAccessManager *manager, Change change)
    {
        if (!manager)
            return;
        // proxy() returns a copy, so a change takes effect only once the copy is handed back with
        // setProxy().
        QNetworkProxy proxy = manager->proxy();
        change(proxy);
        manager->setProxy(proxy);
    }

    // The two former kinds of limit are read from old settings only; they mean "unlimited" now.
    Account::AccountNetworkTransferLimitSetting acceptedLimitSetting(
        Account::AccountNetworkTransferLimitSetting setting, const char *direction)
    {
        using Setting = Account::AccountNetworkTransferLimitSetting;
        if (setting == Setting::AutoLimit) {
            qCInfo(lcAccount).nospace()
                << direction
                << " limit setting was requested to be set to the deprecated auto limit, falling back to unlimited";
            return Setting::NoLimit;
        }
        if (setting == Setting::LegacyGlobalLimit) {
            qCInfo(lcAccount).nospace()
                << direction
                << " limit setting was requested to be set to the legacy global limit, falling back to unlimited";
            return Setting::NoLimit;
        }
        return setting;
    }
} // namespace

// The port must lie within 0 to 65535, since the cast keeps 16 bits: 70000 would become 4464. User
// and password are passed along whatever _proxyNeedsAuth says.
QNetworkProxy Account::accountProxy() const
{
    return QNetworkProxy(
        _proxyType, _proxyHostName, static_cast<quint16>(_proxyPort), _proxyUser, _proxyPassword);
}

void Account::applyProxyToManager()
{
    if (_networkAccessManager)
        _networkAccessManager->setProxy(accountProxy());
}

// Hands the manager the complete proxy built from the members, not just the type, so the other
// fields are brought in line too.
void Account::setProxyType(QNetworkProxy::ProxyType proxyType)
{
    if (_proxyType == proxyType)
        return;
    _proxyType = proxyType;
    applyProxyToManager();
    emit proxyTypeChanged();
}

// Unlike the type, the host name is patched into the manager's present proxy, leaving its other
// fields as they are; port, user and password work the same way.
void Account::setProxyHostName(const QString &hostName)
{
    if (_proxyHostName == hostName)
        return;
    _proxyHostName = hostName;
    changeManagerProxy(
        _networkAccessManager.data(), [&](QNetworkProxy &proxy) { proxy.setHostName(hostName); });
    emit proxyHostNameChanged();
}

// The member keeps the full int, while the manager receives its lower 16 bits.
void Account::setProxyPort(int port)
{
    if (_proxyPort == port)
        return;
    _proxyPort = port;
    changeManagerProxy(_networkAccessManager.data(),
        [&](QNetworkProxy &proxy) { proxy.setPort(static_cast<quint16>(port)); });
    emit proxyPortChanged();
}

// QNetworkProxy has no such field, so the manager is not touched.
void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth)
        return;
    _proxyNeedsAuth = needsAuth;
    emit proxyNeedsAuthChanged();
}

void Account::setProxyUser(const QString &user)
{
    if (_proxyUser == user)
        return;
    _proxyUser = user;
    changeManagerProxy(_networkAccessManager.data(), [&](QNetworkProxy &proxy) { proxy.setUser(user); });
    emit proxyUserChanged();
}

void Account::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password)
        return;
    _proxyPassword = password;
    changeManagerProxy(
        _networkAccessManager.data(), [&](QNetworkProxy &proxy) { proxy.setPassword(password); });
    emit proxyPasswordChanged();
}

// The setters emit one after the other, so a listener may see the new type while the host is still
// the old one. The whole set is consistent only when this method returns.
void Account::setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port,
    bool needsAuth, const QString &user, const QString &password)
{
    setProxyType(proxyType);
    setProxyHostName(hostName);
    setProxyPort(port);
    setProxyNeedsAuth(needsAuth);
    setProxyUser(user);
    setProxyPassword(password);
    // Also when nothing changed: restored settings equal to the defaults must still reach the manager.
    applyProxyToManager();
}

// The comparison uses the requested value, before conversion. Asking for AutoLimit while NoLimit
// is stored therefore stores NoLimit again and still emits the signal.
void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _uploadLimitSetting)
        return;
    _uploadLimitSetting = acceptedLimitSetting(setting, "Upload");
    emit uploadLimitSettingChanged();
}

void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _downloadLimitSetting)
        return;
    // Converting before storing keeps both former kinds out of the member, so readers need not
    // handle them after this call.
    _downloadLimitSetting = acceptedLimitSetting(setting, "Download");
    emit downloadLimitSettingChanged();
}

void Account::setUploadLimit(unsigned int limit)
{
    if (_uploadLimit == limit)
        return;
    _uploadLimit = limit;
    emit uploadLimitChanged();
}

void Account::setDownloadLimit(unsigned int limit)
{
    if (_downloadLimit == limit)
        return;
    _downloadLimit = limit;
    emit downloadLimitChanged();
}

// Has no check for an unchanged value: each call emits the signal, so a listener must not answer
// it by calling this setter again.
void Account::setAskUserForMnemonic(bool ask)
{
    _askUserForMnemonic = ask;
    emit askUserForMnemonicChanged();
}

void Account::setEnforceUseHardwareTokenEncryption(bool enforce)
{
    if (_enforceUseHardwareTokenEncryption == enforce)
        return;
    _enforceUseHardwareTokenEncryption = enforce;
    emit enforceUseHardwareTokenEncryptionChanged();
}

void Account::setEncryptionHardwareTokenDriverPath(const QString &driverPath)
{
    if (_encryptionHardwareTokenDriverPath == driverPath)
        return;
    _encryptionHardwareTokenDriverPath = driverPath;
    emit encryptionHardwareTokenDriverPathChanged();
}

// An unchanged fingerprint returns early and so causes no save.
void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (_encryptionCertificateFingerprint == fingerprint)
        return;
    _encryptionCertificateFingerprint = fingerprint;
    // The token information holds its own fingerprint. It is updated before the signals go out, so
    // listeners find both in agreement.
    _e2e.usbTokenInformation()->setSha256Fingerprint(fingerprint);
    emit encryptionCertificateFingerprintChanged();
    // sharedFromThis() requires the account to be owned by a shared pointer already.
    emit wantsAccountSaved(sharedFromThis());
}

} // namespace HVC
