// An account of the test server whose encryption identity must live on a SoftHSM2 token, with
// a scripted PIN prompt, for the hardware-token tests and benchmark.
#pragma once

#include "encryptionserveraccount.h"
#include "softhsmtoken.h"

#include <QDateTime>
#include <QStringList>

#include <optional>

namespace TestSupport {

QDateTime daysFromNow(int days);

// Each PIN prompt takes the next of `pins` (none left, or a null one, cancels) and counts
// itself; each refused PIN is counted. The prompts are restored on destruction.
class TokenAccount
{
public:
    TokenAccount();
    ~TokenAccount();
    TokenAccount(const TokenAccount &) = delete;
    TokenAccount &operator=(const TokenAccount &) = delete;

    [[nodiscard]] bool isValid() const { return token.isValid() && server.isValid(); }
    [[nodiscard]] HVC::AccountPtr account() const { return server.account(); }
    [[nodiscard]] HVC::ClientSideEncryption &identity() const { return server.identity(); }

    SoftHsmToken token;
    EncryptionServerAccount server;
    QStringList pins;
    int prompts = 0;
    int refusals = 0;
};

// One valid certificate for e-mail protection with its key on the token "e2e" (id 01), the CA
// trusted.
std::optional<TokenCertificate> plantValidCertificate(
    SoftHsmToken &token, const QString &name = QStringLiteral("alice"));
// Plants that certificate and runs the set-up with the right PIN; the certificate, or nothing
// when the identity did not end on the token.
std::optional<TokenCertificate> setUpTokenIdentity(TokenAccount &fixture);

} // namespace TestSupport
