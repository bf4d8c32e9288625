// One certificate usable as an account's encryption identity, with its software key or token
// handle and the outcome of its last validity check.
#pragma once

#include "clientsideencryptionprimitives.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>

#include <memory>

struct PKCS11_cert_st;
struct PKCS11_key_st;

namespace HVC {

// A copyable value. A token record's handle is not owned: it points into the token slot list of
// the identity that found it and is valid only while that list lives, so a copy must not be kept
// across a re-opening of the token. Main thread only.
class TOLVARYSYNC_EXPORT CertificateInformation
{
public:
    // A fixed type, so a stored value of another origin stays a value and reads as unknown.
    enum CertificateType : int {
        SoftwareBrevoraCertificate = 0,
        HardwareCertificate = 1,
    };

    CertificateInformation();
    CertificateInformation(
        CertificateType certificateType, const QByteArray &privateKey, QSslCertificate &&certificate);
    CertificateInformation(PKCS11_cert_st *hardwareCertificate, QSslCertificate &&certificate);

    [[nodiscard]] bool operator==(const CertificateInformation &other) const;

    void clear();
    void checkEncryptionCertificate();
    void doNotCheckEncryptionCertificate();
    void setPrivateKeyData(const QByteArray &privateKey);

    [[nodiscard]] QList<QSslError> verify() const;
    [[nodiscard]] bool isSelfSigned() const;
    [[nodiscard]] QSslKey getSslPublicKey() const;
    [[nodiscard]] PKCS11_key_st *getPkcs11PrivateKey() const;
    // Empty owners on failure; the public key always comes from the certificate.
    [[nodiscard]] PKey getEvpPublicKey() const;
    [[nodiscard]] PKey getEvpPrivateKey() const;
    [[nodiscard]] const QSslCertificate &getCertificate() const { return _certificate; }
    [[nodiscard]] const QByteArray &getPrivateKeyData() const { return _privateKeyData; }
    [[nodiscard]] CertificateType certificateType() const { return _certificateType; }
    [[nodiscard]] PKCS11_cert_st *pkcs11Certificate() const { return _pkcs11Certificate; }

    [[nodiscard]] bool canEncrypt() const;
    [[nodiscard]] bool canDecrypt() const;
    [[nodiscard]] bool userCertificateNeedsMigration() const;
    [[nodiscard]] bool sensitiveDataRemaining() const;
    // Padded standard Base64 of the SHA-256 digest of the DER certificate: 44 characters.
    [[nodiscard]] QByteArray sha256Fingerprint() const;

    [[nodiscard]] bool certificateExpired() const { return _certificateExpired; }
    [[nodiscard]] bool certificateNotYetValid() const { return _certificateNotYetValid; }
    [[nodiscard]] bool certificateRevoked() const { return _certificateRevoked; }
    [[nodiscard]] bool certificateInvalid() const { return _certificateInvalid; }

private:
    [[nodiscard]] bool anyFlagSet() const;
    void setAllFlags(bool value);

    PKCS11_cert_st *_pkcs11Certificate = nullptr;
    QByteArray _privateKeyData;
    // The software key decoded once: decoding PEM costs more than the RSA operation it serves,
    // and every metadata read and write needs one. Shared by copies, dropped with the key data.
    mutable std::shared_ptr<const PKey> _decodedPrivateKey;
    QSslCertificate _certificate;
    CertificateType _certificateType = SoftwareBrevoraCertificate;
    bool _certificateExpired = true;
    bool _certificateNotYetValid = true;
    bool _certificateRevoked = true;
    bool _certificateInvalid = true;
};

} // namespace HVC
