// Certificate records of the encryption identity.
#include "certificateinformation.h"

#include <QCryptographicHash>
#include <QSslCertificateExtension>

#include <libp11.h>

namespace HVC {

namespace {
    const QString ExtendedKeyUsageOid = QStringLiteral("2.5.29.37");
    const QString EmailProtectionPurpose = QStringLiteral("E-mail Protection");
}

CertificateInformation::CertificateInformation()
    : _certificate(QByteArray())
{
    checkEncryptionCertificate();
}

CertificateInformation::CertificateInformation(
    CertificateType certificateType, const QByteArray &privateKey, QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
    , _certificateType(certificateType)
{
    if (!privateKey.isEmpty())
        _privateKeyData = privateKey;
    switch (_certificateType) {
    case SoftwareBrevoraCertificate:
        doNotCheckEncryptionCertificate();
        break;
    case HardwareCertificate:
        checkEncryptionCertificate();
        break;
    default:
        // An unknown origin is trusted for nothing.
        break;
    }
}

CertificateInformation::CertificateInformation(
    PKCS11_cert_st *hardwareCertificate, QSslCertificate &&certificate)
    : _pkcs11Certificate(hardwareCertificate)
    , _certificate(std::move(certificate))
    , _certificateType(HardwareCertificate)
{
    checkEncryptionCertificate();
}

bool CertificateInformation::operator==(const CertificateInformation &other) const
{
    return _certificate.digest(QCryptographicHash::Sha256)
        == other._certificate.digest(QCryptographicHash::Sha256);
}

void CertificateInformation::clear()
{
    _pkcs11Certificate = nullptr;
    _privateKeyData.clear();
    _decodedPrivateKey.reset();
    _certificate.clear();
    setAllFlags(true);
}

void CertificateInformation::checkEncryptionCertificate()
{
    setAllFlags(false);
    // Every account starts with an empty record, which verifies without errors: asking would read the
    // whole system CA store for nothing, at each start of the program and of each account.
    if (_certificate.isNull())
        return;
    const auto errors = QSslCertificate::verify({_certificate});
    for (const auto &error : errors) {
        qCWarning(lcCse) << "certificate validation error" << error;
        switch (error.error()) {
        case QSslError::NoError:
            break;
        case QSslError::CertificateExpired:
            _certificateExpired = true;
            break;
        case QSslError::CertificateNotYetValid:
            _certificateNotYetValid = true;
            break;
        case QSslError::CertificateRevoked:
            _certificateRevoked = true;
            break;
        default:
            _certificateInvalid = true;
            break;
        }
    }
}

void CertificateInformation::doNotCheckEncryptionCertificate()
{
    setAllFlags(false);
}

void CertificateInformation::setPrivateKeyData(const QByteArray &privateKey)
{
    _privateKeyData = privateKey;
    _decodedPrivateKey.reset();
}

QList<QSslError> CertificateInformation::verify() const
{
    auto errors = QSslCertificate::verify({_certificate});
    bool emailProtection = false;
    const auto extensions = _certificate.extensions();
    for (const auto &extension : extensions) {
        if (extension.oid() != ExtendedKeyUsageOid)
            continue;
        if (extension.value().toList().contains(QVariant(EmailProtectionPurpose)))
            emailProtection = true;
    }
    if (!emailProtection)
        errors.append(QSslError(QSslError::InvalidPurpose));
    return errors;
}

bool CertificateInformation::isSelfSigned() const
{
    return _certificate.isSelfSigned();
}

QSslKey CertificateInformation::getSslPublicKey() const
{
    return _certificate.publicKey();
}

PKCS11_key_st *CertificateInformation::getPkcs11PrivateKey() const
{
    return _pkcs11Certificate ? PKCS11_find_key(_pkcs11Certificate) : nullptr;
}

PKey CertificateInformation::getEvpPublicKey() const
{
    const auto publicKey = getSslPublicKey();
    if (publicKey.isNull())
        qCWarning(lcCse) << "Public key is null. Could not encrypt.";
    Bio publicKeyBio;
    const auto pem = publicKey.toPem();
    BIO_write(publicKeyBio, pem.constData(), static_cast<int>(pem.size()));
    return PKey::readPublicKey(publicKeyBio);
}

PKey CertificateInformation::getEvpPrivateKey() const
{
    if (_pkcs11Certificate)
        return PKey::readHardwarePrivateKey(getPkcs11PrivateKey());
    if (_privateKeyData.isEmpty())
        qCWarning(lcCse) << "Private key is empty. Could not encrypt.";
    if (!_decodedPrivateKey) {
        Bio privateKeyBio;
        BIO_write(privateKeyBio, _privateKeyData.constData(), static_cast<int>(_privateKeyData.size()));
        auto key = PKey::readPrivateKey(privateKeyBio);
        if (!key)
            return key;
        _decodedPrivateKey = std::make_shared<const PKey>(std::move(key));
    }
    return PKey::share(*_decodedPrivateKey);
}

bool CertificateInformation::canEncrypt() const
{
    if (!_pkcs11Certificate && _certificate.isNull())
        return false;
    return !anyFlagSet();
}

bool CertificateInformation::canDecrypt() const
{
    return _pkcs11Certificate || !_privateKeyData.isEmpty();
}

bool CertificateInformation::userCertificateNeedsMigration() const
{
    return _pkcs11Certificate && anyFlagSet();
}

bool CertificateInformation::sensitiveDataRemaining() const
{
    return _pkcs11Certificate && !_privateKeyData.isEmpty() && !_certificate.isNull();
}

QByteArray CertificateInformation::sha256Fingerprint() const
{
    return _certificate.digest(QCryptographicHash::Sha256).toBase64();
}

bool CertificateInformation::anyFlagSet() const
{
    return _certificateExpired || _certificateNotYetValid || _certificateRevoked || _certificateInvalid;
}

void CertificateInformation::setAllFlags(bool value)
{
    _certificateExpired = value;
    _certificateNotYetValid = value;
    _certificateRevoked = value;
    _certificateInvalid = value;
}

} // namespace HVC
