// A software PKCS#11 token (SoftHSM2) in a temporary directory, and a small PKI made with
// `openssl ca` whose certificates and keys are written to it, for the hardware-token tests.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace TestSupport {

// One certificate the fixture's CA issued (or that signed itself), with its key, as files in the
// fixture's directory.
struct TokenCertificate
{
    QString name;
    QString certificatePath;
    QString keyPath;
    QSslCertificate certificate;
    QByteArray fingerprint;
};

// Points SOFTHSM2_CONF at its own configuration for its lifetime (one at a time) and initialises
// the token "e2e" with user PIN "1234". The CA's certificate is trusted through the default TLS
// configuration only after trustCa(); the previous configuration is restored on destruction.
class SoftHsmToken
{
public:
    enum class Usage {
        EmailProtection,
        NoExtendedKeyUsage,
        ClientAuthOnly,
    };

    SoftHsmToken();
    ~SoftHsmToken();
    SoftHsmToken(const SoftHsmToken &) = delete;
    SoftHsmToken &operator=(const SoftHsmToken &) = delete;

    [[nodiscard]] bool isValid() const { return _valid; }
    [[nodiscard]] static QString modulePath();
    [[nodiscard]] static QString pin() { return QStringLiteral("1234"); }
    [[nodiscard]] QString tokenDirectory() const { return _dir.filePath(QStringLiteral("tokens")); }
    [[nodiscard]] QString directory() const { return _dir.path(); }
    [[nodiscard]] const TokenCertificate &ca() const { return _ca; }

    // Another token beside "e2e".
    bool addToken(const QString &label, const QString &userPin);
    // The labels of the initialised tokens in the order the module lists their slots (the
    // order of the token directory, which no test chooses).
    [[nodiscard]] QStringList tokenLabels() const;
    // A certificate for the common name, valid in [from, until], issued by the CA.
    std::optional<TokenCertificate> issue(const QString &name, const QDateTime &from, const QDateTime &until,
        Usage usage = Usage::EmailProtection);
    // A self-signed certificate that lists e-mail protection.
    std::optional<TokenCertificate> selfSigned(const QString &name);
    // Writes the certificate (and its key unless told otherwise) under the hex id.
    bool import(const TokenCertificate &certificate, const QByteArray &hexId, bool withKey = true,
        const QString &tokenLabel = QStringLiteral("e2e"), const QString &userPin = pin());
    void trustCa();

    // Runs a program; its output, or nothing (with the reason logged) when it failed.
    static std::optional<QByteArray> run(const QString &program, const QStringList &arguments);

private:
    bool makeCa();

    QTemporaryDir _dir;
    QByteArray _previousConf;
    bool _hadConf = false;
    bool _valid = false;
    TokenCertificate _ca;
    std::optional<QSslConfiguration> _previousTls;
};

} // namespace TestSupport
