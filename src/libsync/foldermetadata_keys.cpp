// Folder metadata keys: new keys, wrapping them for the users of a top-level folder, unwrapping
// with the account's own key, the key checksums and the 1.x checksum.
#include "foldermetadata.h"

#include "certificateinformation.h"
#include "checksums.h"
#include "clientsideencryption.h"

#include <QCryptographicHash>

#include <algorithm>

namespace HVC {

namespace {
    // In bytes: the length asked of the random generator for a new key, and the length
    // verifyMetadataKey() demands and hashes.
    constexpr int MetadataKeySize = 16;

    // Metadata keys this process wrapped for its own certificate, by the wrapped bytes: reading
    // back a document just written then skips an RSA decryption whose answer is already known.
    // The same wrapped bytes under the same key pair always unwrap to the same key.
    struct OwnWrappedKey
    {
        // Compared as an address and never dereferenced, so an entry neither keeps the account
        // alive nor needs it to be.
        const void *account = nullptr;
        QByteArray fingerprint;
        QByteArray wrapped;
        QByteArray key;
    };
    constexpr int OwnWrappedKeysKept = 4;

    // One list shared by all FolderMetadata objects of the process, newest entry first. It has no
    // lock, so its users must stay on one thread.
    QList<OwnWrappedKey> &ownWrappedKeys()
    {
        static QList<OwnWrappedKey> keys;
        return keys;
    }
}

void FolderMetadata::rememberOwnWrappedKey(const QByteArray &wrapped, const QByteArray &key) const
{
    auto &keys = ownWrappedKeys();
    // The wrapped bytes are kept exactly as encryptDataWithPublicKey() returned them, in base64;
    // rememberedOwnKey() compares them byte for byte, so a lookup has to pass the same form.
    keys.prepend({_account.data(), _account->e2e()->certificateSha256Fingerprint(), wrapped, key});
    // The oldest entry is at the end: with four kept, a fifth key pushes out the first.
    while (keys.size() > OwnWrappedKeysKept)
        keys.removeLast();
}

// An empty answer means that the key is not remembered, not that it is wrong.
QByteArray FolderMetadata::rememberedOwnKey(const QByteArray &wrapped, const QByteArray &fingerprint) const
{
    // A fingerprint other than that of the account's present certificate finds nothing, even if an
    // entry made under an earlier certificate is still in the list.
    if (fingerprint.isEmpty() || fingerprint != _account->e2e()->certificateSha256Fingerprint())
        return {};
    for (const auto &entry : std::as_const(ownWrappedKeys())) {
        if (entry.account == _account.data() && entry.fingerprint == fingerprint && entry.wrapped == wrapped)
            return entry.key;
    }
    return {};
}

void FolderMetadata::createNewMetadataKeyForEncryption()
{
    if (!_isRootEncryptedFolder)
        return;
    // The key for decryption stays as it is, so from here on the two keys may differ.
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(MetadataKeySize);
    // Added beside the checksums already there, which stay in the set. When no random bytes came,
    // nothing is added, and updateUsersEncryptedMetadataKey() stops at the empty key.
    if (!_metadataKeyForEncryption.isEmpty())
        _keyChecksums.insert(calcSha256(_metadataKeyForEncryption));
}

bool FolderMetadata::addUser(
    const QString &userId, const QSslCertificate &certificate, CertificateType certificateType)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add a folder user to a non top level folder.";
        return false;
    }

    const auto informationType = certificateType == CertificateType::SoftwareBrevoraCertificate
        ? CertificateInformation::SoftwareBrevoraCertificate
        : CertificateInformation::HardwareCertificate;
    const CertificateInformation information(informationType, {}, QSslCertificate(certificate));
    // Checked before the new key is made, so a refused user leaves the key, the checksums and the
    // user list untouched.
    if (userId.isEmpty() || certificate.isNull() || !information.canEncrypt()) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. Invalid userId or certificate." << userId
                                 << (certificate.isNull() ? "user certificate is invalid"
                                                          : "user certificate is valid")
                                 << (information.canEncrypt()
                                            ? "certificate of share receiver user can encrypt"
                                            : "certificate of share receiver user cannot encrypt");
        return false;
    }

    createNewMetadataKeyForEncryption();
    UserWithFolderAccess user;
    user.userId = userId;
    user.certificatePem = certificate.toPem();
    user.encryptedMetadataKey = encryptDataWithPublicKey(_metadataKeyForEncryption, information);
    // A user id already listed is replaced, certificate included, so there is one entry for each
    // id.
    _folderUsers[userId] = user;
    // The other users still hold the previous key in wrapped form; this wraps the new one for them
    // too.
    updateUsersEncryptedMetadataKey();
    return true;
}

bool FolderMetadata::removeUser(const QString &userId)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add remove folder user from a non top level folder.";
        return false;
    }
    if (userId.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not remove a folder user. Invalid userId.";
        return false;
    }
    createNewMetadataKeyForEncryption();
    // Taken out after the new key is made and before it is wrapped, so the new key is never
    // wrapped for this user. An id that is not listed still leads to a new key.
    _folderUsers.remove(userId);
    updateUsersEncryptedMetadataKey();
    return true;
}

void FolderMetadata::updateUsersEncryptedMetadataKey()
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not update folder users in a non top level folder.";
        return;
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not update folder users with empty metadataKey!";
        return;
    }
    const auto davUser = _account->davUser();
    const auto ownFingerprint = _account->e2e()->certificateSha256Fingerprint();
    for (auto it = _folderUsers.begin(); it != _folderUsers.end(); ++it) {
        const CertificateInformation information(CertificateInformation::SoftwareBrevoraCertificate, {},
            QSslCertificate(it->certificatePem, QSsl::Pem));
        const auto wrapped = encryptDataWithPublicKey(_metadataKeyForEncryption, information);
        if (wrapped.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not update folder users with empty encryptedMetadataKey!"
                                     << it->userId;
            continue;
        }
        it->encryptedMetadataKey = wrapped;
        // The own entry can still carry an earlier certificate until updateSelfCertificate() runs.
        // A key wrapped for that one must not be remembered under the present fingerprint.
        if (it->userId == davUser && !ownFingerprint.isEmpty()
            && information.sha256Fingerprint() == ownFingerprint)
            rememberOwnWrappedKey(wrapped, _metadataKeyForEncryption);
    }
}

void FolderMetadata::updateSelfCertificate()
{
    const auto davUser = _account->davUser();
    const auto pem = _account->e2e()->getCertificate().toPem();
    // Changes the certificate text alone: encryptedMetadataKey stays wrapped for the former
    // certificate until updateUsersEncryptedMetadataKey() runs again. Does nothing when the
    // account's user is not listed.
    for (auto it = _folderUsers.begin(); it != _folderUsers.end(); ++it) {
        if (it->userId == davUser)
            it->certificatePem = pem;
    }
}

QByteArray FolderMetadata::encryptDataWithPublicKey(
    const QByteArray &binaryData, const CertificateInformation &shareUserCertificate) const
{
    auto *e2e = _account->e2e();
    const auto wrapped =
        EncryptionHelper::encryptStringAsymmetric(shareUserCertificate, e2e->paddingMode(), *e2e, binaryData);
    // Failure becomes an empty array, which updateUsersEncryptedMetadataKey() tests for.
    if (!wrapped) {
        qCWarning(lcCseMetadata) << "fail to encryptDataWithPublicKey";
        reportError();
        return {};
    }
    return *wrapped;
}

QByteArray FolderMetadata::decryptDataWithPrivateKey(
    const QByteArray &base64Data, const QByteArray &certificateFingerprint) const
{
    auto *e2e = _account->e2e();
    const auto information = e2e->getCertificateInformationByFingerprint(certificateFingerprint);
    const auto plain =
        EncryptionHelper::decryptStringAsymmetric(information, e2e->paddingMode(), *e2e, base64Data);
    if (!plain) {
        qCWarning(lcCseMetadata) << "ERROR. Could not decrypt the metadata key";
        reportError();
        return {};
    }
    // Still base64: a caller decodes once more to get the raw key, as parseFileDropPart() does.
    // The empty array of a failure decodes to an empty key, so one isEmpty() test after decoding
    // covers both.
    return *plain;
}

bool FolderMetadata::verifyMetadataKey(const QByteArray &metadataKey) const
{
    // The versions compare as numbers, so Version1_2 (1) passes here, and so does VersionUndefined
    // (-1).
    if (_existingMetadataVersion < Version2_0)
        return true;
    if (metadataKey.size() < MetadataKeySize)
        return false;
    // Hashes the first 16 bytes: a key of 20 bytes is judged without its last four. For a key from
    // createNewMetadataKeyForEncryption() this gives the checksum stored there.
    const auto checksum = calcSha256(metadataKey.left(MetadataKeySize));
    return _keyChecksums.isEmpty() || _keyChecksums.contains(checksum);
}

QByteArray FolderMetadata::computeMetadataKeyChecksum(const QByteArray &metadataKey) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash takes the mnemonic without spaces, then the sorted server names, then the key;
    // changing this order changes the checksum.
    auto mnemonic = _account->e2e()->getMnemonic();
    mnemonic.remove(QLatin1Char(' '));
    hash.addData(mnemonic.toUtf8());

    QStringList names;
    names.reserve(_files.size());
    for (const auto &file : _files)
        names.append(file.encryptedFilename);
    // Makes the result independent of the order in _files: "b", "a" and "a", "b" hash alike.
    // QString's operator< compares code units, so the locale plays no part.
    std::sort(names.begin(), names.end());
    for (const auto &name : std::as_const(names))
        hash.addData(name.toUtf8());

    hash.addData(metadataKey);
    return hash.result().toHex();
}

bool FolderMetadata::checkMetadataKeyChecksum(const QByteArray &metadataKey, const QByteArray &checksum) const
{
    // The names in _files are part of the hash, so the entries must be in place before this is
    // called. The comparison is exact, and toHex() writes lower-case digits.
    return computeMetadataKeyChecksum(metadataKey) == checksum;
}

} // namespace HVC
