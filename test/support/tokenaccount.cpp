// The token account of the hardware-token tests.
#include "tokenaccount.h"

namespace TestSupport {

// Prepares an account that must keep its encryption key on a token and answers PIN prompts from a
// script. The constructor installs callbacks into the fixture, and the helpers plant a certificate
// before running the set-up, which needs to find it.
QDateTime daysFromNow(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(days);
}

TokenAccount::TokenAccount()
{
    server.account()->setEnforceUseHardwareTokenEncryption(true);
    server.account()->setEncryptionHardwareTokenDriverPath(SoftHsmToken::modulePath());
    HVC::ClientSideEncryption::setTokenPinPrompts(
        [this](QWidget *) {
            ++prompts;
            // A null PIN stays in the list, so later prompts cancel too.
            if (pins.isEmpty() || pins.first().isNull())
                return std::optional<QString>();
            return std::optional<QString>(pins.takeFirst());
        },
        [this](QWidget *) { ++refusals; });
}

TokenAccount::~TokenAccount()
{
    // The callbacks capture this object, so they must not outlive it.
    HVC::ClientSideEncryption::setTokenPinPrompts({}, {});
}

std::optional<TokenCertificate> plantValidCertificate(SoftHsmToken &token, const QString &name)
{
    token.trustCa();
    auto certificate = token.issue(name, daysFromNow(-10), daysFromNow(300));
    if (!certificate || !token.import(*certificate, "01"))
        return std::nullopt;
    return certificate;
}

std::optional<TokenCertificate> setUpTokenIdentity(TokenAccount &fixture)
{
    auto certificate = plantValidCertificate(fixture.token);
    fixture.pins = {SoftHsmToken::pin()};
    // Only a result holding false passes; an empty one fails as well.
    if (!certificate || fixture.server.runSetup() != std::optional<bool>(false)
        || !fixture.identity().useTokenBasedEncryption())
        return std::nullopt;
    return certificate;
}

} // namespace TestSupport
