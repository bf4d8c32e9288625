// What the account knows of its server: capabilities, colours, subscription and update channel,
// and the server version with the features it implies.
#include "account.h"

#include "configfile.h"

namespace HVC {

// Caches what the server reports and answers feature questions from it. New capabilities are
// stored first, because the update steps read them; the change is announced once the cached values
// agree, and the user status, push and client status parts are set up last. The subscription flag
// and update channel also go to the configuration file, where they are raised but not lowered. The
// version queries all compare serverVersionInt() with a packed number and differ in how they treat
// an unknown version.
void Account::setCapabilities(const QVariantMap &caps)
{
    _capabilities = Capabilities(caps);
    updateServerColors();
    updateServerSubcription();
    updateDesktopEnterpriseChannel();
    updateServerHasIntegration();
    emit capabilitiesChanged();
    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

// An invalid colour leaves the previous one in place.
void Account::updateServerColors()
{
    if (const auto color = _capabilities.serverColor(); color.isValid())
        _serverColor = color;
    if (const auto color = _capabilities.serverTextColor(); color.isValid())
        _serverTextColor = color;
}

void Account::updateServerSubcription()
{
    ConfigFile currentConfig;
    const bool serverHasValidSubscription = _capabilities.serverHasValidSubscription();
    // The configuration flag is only ever switched on here, while the account's own member also
    // follows the server back to false.
    if (serverHasValidSubscription && !currentConfig.serverHasValidSubscription())
        currentConfig.setServerHasValidSubscription(true);
    _serverHasValidSubscription = serverHasValidSubscription;
}

void Account::updateDesktopEnterpriseChannel()
{
    ConfigFile currentConfig;
    _enterpriseUpdateChannel = UpdateChannel::fromString(_capabilities.desktopEnterpriseChannel());
    const auto configChannel = UpdateChannel::fromString(currentConfig.desktopEnterpriseChannel());
    // The higher channel wins, so a server naming a lower one does not pull the configured channel
    // down.
    if (_enterpriseUpdateChannel > configChannel)
        currentConfig.setDesktopEnterpriseChannel(_enterpriseUpdateChannel.toString());
}

void Account::updateServerHasIntegration()
{
    _serverHasIntegration = _capabilities.serverHasClientIntegration();
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion)
        return;
    const QString oldServerVersion = _serverVersion;
    // Stored before the signal, so listeners that call the version queries get answers for the new
    // version.
    _serverVersion = version;
    emit serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

// Packs 28.0.2 as 28 * 65536 + 0 * 256 + 2 = 0x1C0002. Missing or non-numeric parts count as 0, as
// does an empty version, and parts after the third are ignored.
int Account::serverVersionInt() const
{
    const QStringList components = _serverVersion.split(QLatin1Char('.'));
    const auto part = [&components](int index) -> qint64 { return components.value(index).toInt(); };
    // Added without masking, as the version is compared as one number; wraps like int would.
    return static_cast<int>(static_cast<quint32>(part(0) * 65536 + part(1) * 256 + part(2)));
}

// The limit is 18.0.0; an unknown version is not reported as unsupported.
bool Account::serverVersionUnsupported() const
{
    return !_serverVersion.isEmpty() && serverVersionInt() < 0x120000;
}

// 0x1C0002 is 28.0.2, so 28.0.3 is the first version to qualify.
bool Account::serverHasMountRootProperty() const
{
    return !_serverVersion.isEmpty() && serverVersionInt() > 0x1C0002;
}

// True from 26.0.0, and also while the version is still unknown.
bool Account::secureFileDropSupported() const
{
    return _serverVersion.isEmpty() || serverVersionInt() >= 0x1A0000;
}

// True from 24.0.0.
bool Account::isUsernamePrefillSupported() const
{
    return !_serverVersion.isEmpty() && serverVersionInt() >= 0x180000;
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    return !_serverVersion.isEmpty() && serverVersionInt() >= 0x180000;
}

// An unknown version packs to 0, which is below 32.0.0, so the answer is then true.
bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    return serverVersionInt() < 0x200000;
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    _skipE2eeMetadataChecksumValidation = false;
    emit wantsAccountSaved(sharedFromThis());
}

} // namespace HVC
