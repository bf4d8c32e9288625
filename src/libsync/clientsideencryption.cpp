// Encryption identity of an account: its state and the questions the rest of the system asks it.
#include "clientsideencryption.h"

#include "account.h"

#include <QCryptographicHash>

#include <libp11.h>
#include <openssl/rsa.h>

namespace HVC {

// Parsing empty data yields a null certificate, so a default-constructed value answers isNull()
// with true.
BrevoraSslCertificate::BrevoraSslCertificate()
    : _certificate(QByteArray(), QSsl::Pem)
{
}

BrevoraSslCertificate::BrevoraSslCertificate(const BrevoraSslCertificate &other) = default;

BrevoraSslCertificate::BrevoraSslCertificate(const QSslCertificate &certificate)
    : _certificate(certificate)
{
}

BrevoraSslCertificate::BrevoraSslCertificate(QSslCertificate &&certificate)
    : _certificate(QByteArray(), QSsl::Pem)
{
    // The swap takes over the caller's certificate and leaves the null one made above in its
    // place.
    _certificate.swap(certificate);
}

BrevoraSslCertificate &BrevoraSslCertificate::operator=(const BrevoraSslCertificate &other)
{
    if (this != &other)
        _certificate = other._certificate;
    return *this;
}

BrevoraSslCertificate &BrevoraSslCertificate::operator=(BrevoraSslCertificate &&other)
{
    // After the exchange the other object holds this one's previous certificate, not a null one;
    // assigning an object to itself changes nothing.
    if (this != &other)
        _certificate.swap(other._certificate);
    return *this;
}

ClientSideEncryption::ClientSideEncryption()
{
    _tokenPinTimer.setSingleShot(true);
    // A coarse timer may be off by about 5 percent; of the 86,400,000 ms lifetime that is up to 72
    // minutes, so the moment of forgetting is approximate.
    _tokenPinTimer.setTimerType(Qt::CoarseTimer);
    _tokenPinTimer.setInterval(TokenPinLifetimeMsec);
    connect(&_tokenPinTimer, &QTimer::timeout, this, [this] {
        if (!_cachedTokenPin.isNull())
            _cachedTokenPin = QString();
    });
}

// Members go in reverse order: the slot list is released while its context still exists.
ClientSideEncryption::~ClientSideEncryption() = default;

void ClientSideEncryption::setAccount(const AccountPtr &account)
{
    _account = account;
}

// Says whether the current certificate has a token handle with a matching private key. The answer
// to the key search is kept per certificate handle, which is why a const method writes the two
// mutable members. Most state queries below go through here.
bool ClientSideEncryption::isTokenIdentity() const
{
    PKCS11_cert_st *certificate = _encryptionCertificate.pkcs11Certificate();
    if (!certificate)
        return false;
    // Only the handle's address is compared, so the kept key is valid just as long as the slots it
    // came from.
    if (_tokenKeyCertificate != certificate) {
        _tokenKey = PKCS11_find_key(certificate);
        // A key not found is asked for again next time: the token may come back.
        _tokenKeyCertificate = _tokenKey ? certificate : nullptr;
    }
    return _tokenKey != nullptr;
}

void ClientSideEncryption::releaseTokenSlots()
{
    // Both pointers refer to objects owned by the slot list, so they are cleared with it. A later
    // handle that happened to get the same address would otherwise match and return a freed key.
    _tokenKey = nullptr;
    _tokenKeyCertificate = nullptr;
    _tokenSlots.reset();
}

bool ClientSideEncryption::isInitialized() const
{
    return isTokenIdentity() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::useTokenBasedEncryption() const
{
    return isTokenIdentity();
}

bool ClientSideEncryption::canDecrypt() const
{
    return isInitialized();
}

bool ClientSideEncryption::canEncrypt() const
{
    // On a token the certificate itself decides, so an identity can be initialized and able to
    // decrypt while this is false. In software the mnemonic alone decides.
    if (isTokenIdentity())
        return _encryptionCertificate.canEncrypt();
    return !_mnemonic.isEmpty();
}

bool ClientSideEncryption::userCertificateNeedsMigration() const
{
    return isTokenIdentity() && _encryptionCertificate.userCertificateNeedsMigration();
}

int ClientSideEncryption::paddingMode() const
{
    // Data padded one way cannot be opened with the other, so encryption and decryption of the
    // same data need the same mode.
    return isTokenIdentity() ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
}

const QString &ClientSideEncryption::getMnemonic() const
{
    return _mnemonic;
}

QSslKey ClientSideEncryption::getPublicKey() const
{
    return _encryptionCertificate.getSslPublicKey();
}

const QByteArray &ClientSideEncryption::getPrivateKey() const
{
    return _encryptionCertificate.getPrivateKeyData();
}

const QSslCertificate &ClientSideEncryption::getCertificate() const
{
    return _encryptionCertificate.getCertificate();
}

const CertificateInformation &ClientSideEncryption::getCertificateInformation() const
{
    return _encryptionCertificate;
}

CertificateInformation ClientSideEncryption::getCertificateInformationByFingerprint(
    const QByteArray &certificateFingerprint) const
{
    // An empty fingerprint never matches, not even a record whose own fingerprint is empty.
    // Callers get an empty record for it, as for an unknown one.
    if (certificateFingerprint.isEmpty())
        return {};
    // The current identity is compared first and wins over an equal entry in the other
    // certificates.
    if (_encryptionCertificate.sha256Fingerprint() == certificateFingerprint)
        return _encryptionCertificate;
    for (const auto &certificate : _otherCertificates) {
        if (certificate.sha256Fingerprint() == certificateFingerprint)
            return certificate;
    }
    return {};
}

CertificateInformation ClientSideEncryption::getTokenCertificateByFingerprint(
    const QByteArray &certificateFingerprint) const
{
    return getCertificateInformationByFingerprint(certificateFingerprint);
}

QByteArray ClientSideEncryption::certificateSha256Fingerprint() const
{
    return _encryptionCertificate.sha256Fingerprint();
}

ClientSideEncryptionTokenSelector *ClientSideEncryption::usbTokenInformation()
{
    return &_usbTokenInformation;
}

ENGINE *ClientSideEncryption::sslEngine() const
{
    return nullptr;
}

bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString)
{
    // The colons make the match cover a whole field of the OpenSSL error text: "x:Device
    // removed:y" matches, while "x:Device removed" at the end of the text does not. Case matters
    // too.
    return errorString.contains(":Device removed:") || errorString.contains(":Session handle invalid:")
        || errorString.contains(":Object handle invalid:");
}

void ClientSideEncryption::setPrivateKey(const QByteArray &privateKey)
{
    _encryptionCertificate.setPrivateKeyData(privateKey);
}

void ClientSideEncryption::setCertificate(const QSslCertificate &certificate)
{
    // The type is worked out before the assignment below replaces the record it is read from; the
    // private key data is carried over into the new record.
    const auto type = isTokenIdentity() ? CertificateInformation::HardwareCertificate
                                        : CertificateInformation::SoftwareBrevoraCertificate;
    _encryptionCertificate = CertificateInformation(
        type, _encryptionCertificate.getPrivateKeyData(), QSslCertificate(certificate));
}

void ClientSideEncryption::setEncryptionCertificate(CertificateInformation certificateInfo)
{
    if (certificateInfo == _encryptionCertificate)
        return;
    // Read before the move, because the answer depends on the record being replaced; the migration
    // signal goes out only when the two answers differ.
    const bool neededMigration = userCertificateNeedsMigration();
    _encryptionCertificate = std::move(certificateInfo);
    emit canEncryptChanged();
    emit canDecryptChanged();
    if (userCertificateNeedsMigration() != neededMigration)
        emit userCertificateNeedsMigrationChanged();
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    if (_mnemonic == mnemonic)
        return;
    // Stored before the signals, so a slot that asks canEncrypt() or canDecrypt() sees the new
    // state. An empty mnemonic takes the same path and leaves an identity without a token
    // uninitialized.
    _mnemonic = mnemonic;
    emit canEncryptChanged();
    emit canDecryptChanged();
}

} // namespace HVC
