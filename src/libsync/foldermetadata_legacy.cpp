// Folder metadata in format 1.x: one key per folder wrapped for the account alone, each entry
// encrypted on its own, and from 1.2 on a checksum over the mnemonic, the names and the key.
#include "foldermetadata.h"

#include "capabilities.h"
#include "clientsideencryption.h"
#include "syncfileitem.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace HVC {

// Reads a 1.x document into the members: first the folder key, then the file entries, then the
// checksum that decides whether the result counts. The key comes from metadataKey or, below 1.2,
// from the older metadataKeys list, and without one nothing is read. Each entry is decrypted
// alone, so a bad one is left out while the others stay. encryptedMetadataLegacy writes the same
// layout back from _files and _metadataKeyForEncryption, and initEmptyMetadataLegacy starts a
// folder that has no document yet.
void FolderMetadata::setupExistingMetadataLegacy(const QByteArray &metadata)
{
    const auto document =
        (_existingDocument.isNull() ? documentOfReply(metadata) : _existingDocument).object();
    const auto metadataObject = document.value(QStringLiteral("metadata")).toObject();
    // Emptied first, so that the later isEmpty checks tell whether this document gave a key, not
    // whether an earlier one did.
    _metadataKeyForDecryption.clear();

    const auto fingerprint = _account->e2e()->certificateSha256Fingerprint();
    const auto metadataKeyText = metadataObject.value(QStringLiteral("metadataKey")).toString();
    if (!metadataKeyText.isEmpty()) {
        // Three layers of base64 come off this key, but only two off an entry of metadataKeys
        // below. The two paths differ in format, so their decoding can't be merged.
        const auto unwrapped = decryptDataWithPrivateKey(metadataKeyText.toLocal8Bit(), fingerprint);
        if (!unwrapped.isEmpty())
            _metadataKeyForDecryption =
                QByteArray::fromBase64(QByteArray::fromBase64(QByteArray::fromBase64(unwrapped)));
    }

    // Only formats below 1.2 may fall back on the old key list. A 1.2 document whose metadataKey
    // is missing or can't be unwrapped goes straight to the failure further down.
    if (_metadataKeyForDecryption.isEmpty() && _existingMetadataVersion < Version1_2) {
        qCDebug(lcCseMetadata) << "Migrating from" << _existingMetadataVersion << "to"
                               << latestSupportedMetadataVersion();
        const auto metadataKeys = metadataObject.value(QStringLiteral("metadataKeys")).toObject();
        if (metadataKeys.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not migrate. No metadata keys found!";
            reportError();
            return;
        }
        auto names = metadataKeys.keys();
        std::sort(names.begin(), names.end());
        // constLast needs a list with at least one element, which the isEmpty check above has
        // ensured.
        const auto lastKey = metadataKeys.value(names.constLast()).toString();
        if (!lastKey.isEmpty()) {
            const auto unwrapped = decryptDataWithPrivateKey(lastKey.toLocal8Bit(), fingerprint);
            if (!unwrapped.isEmpty())
                _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(unwrapped));
        }
    }

    if (_metadataKeyForDecryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not setup existing metadata with missing metadataKeys!";
        reportError();
        return;
    }
    // An encryption key that is already set stays, so reading with one key and writing with
    // another remains possible.
    if (_metadataKeyForEncryption.isEmpty())
        _metadataKeyForEncryption = _metadataKeyForDecryption;

    // The checksum takes the key in its wrapped form, exactly as the document carries it, and not
    // the unwrapped bytes. encryptedMetadataLegacy passes its wrapped key in the same way.
    const auto checksumKeyText = metadataKeyText.toUtf8();
    const auto checksum = metadataObject.value(QStringLiteral("checksum")).toString().toUtf8();

    _fileDrop = document.value(QStringLiteral("filedrop")).toObject();
    _fileDropFromServer = _fileDrop;

    // QJsonObject keeps its members in ascending order of their names.
    const auto files = document.value(QStringLiteral("files")).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const auto fileObject = it.value().toObject();
        // Text that doesn't parse as a JSON object gives an empty payload, hence an empty name,
        // and the next check drops this one entry without failing the folder.
        const auto payload = QJsonDocument::fromJson(
            decryptJsonObject(fileObject.value(QStringLiteral("encrypted")).toString().toLocal8Bit(),
                _metadataKeyForDecryption))
                                 .object();
        const auto name = payload.value(QStringLiteral("filename")).toString();
        if (name.isEmpty()) {
            qCWarning(lcCseMetadata) << "skipping encrypted file" << it.key()
                                     << "metadata has an empty file name";
            continue;
        }
        if (!isAcceptablePlainName(name)) {
            qCWarning(lcCseMetadata) << "skipping encrypted file" << it.key()
                                     << "its file name would leave its folder";
            continue;
        }
        EncryptedFile file;
        file.encryptedFilename = it.key();
        file.originalFilename = name;
        file.encryptionKey =
            QByteArray::fromBase64(payload.value(QStringLiteral("key")).toString().toLocal8Bit());
        file.mimetype = payload.value(QStringLiteral("mimetype")).toString().toLocal8Bit();
        // Both spellings of the directory type end up as httpd/unix-directory, so code that uses
        // _files has one value to compare with.
        if (file.mimetype == QByteArrayLiteral("inode/directory"))
            file.mimetype = QByteArrayLiteral("httpd/unix-directory");
        // The vector and the tag lie beside the encrypted text, in fileObject, while the name, key
        // and type come from inside it.
        file.initializationVector = QByteArray::fromBase64(
            fileObject.value(QStringLiteral("initializationVector")).toString().toLocal8Bit());
        file.authenticationTag = QByteArray::fromBase64(
            fileObject.value(QStringLiteral("authenticationTag")).toString().toLocal8Bit());
        _files.append(file);
    }

    // Has to follow the loop: the checksum covers the names, and _files holds them only now.
    const auto computed = computeMetadataKeyChecksum(checksumKeyText);
    // Formats below 1.2 have no checksum to compare, so a 1.1 document is accepted although the
    // two values differ.
    if (computed == checksum || _existingMetadataVersion < Version1_2) {
        _isMetadataValid = true;
        return;
    }
    if (_account->shouldSkipE2eeMetadataChecksumValidation()) {
        qCWarning(lcCseMetadata)
            << "Failed to validate checksum for legacy metadata!"
            << "shouldSkipE2eeMetadataChecksumValidation is set. Allowing invalid checksum until "
               "next sync.";
        _isMetadataValid = true;
        return;
    }
    qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!"
                             << "checksum comparison failed"
                             << "server value" << checksum << "client value" << computed;
    // _files and the keys are filled by now, so only the untouched _isMetadataValid tells that
    // this content was not accepted.
    reportError();
}

// Called by encryptedMetadata when the folder stays in format 1.x, after the validity check there.
// An empty result means failure, and _encryptedMetadataVersion is set only when the document is
// complete.
QByteArray FolderMetadata::encryptedMetadataLegacy()
{
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Empty metadata key!";
        reportError();
        return {};
    }

    const auto wrappedKey = encryptDataWithPublicKey(
        _metadataKeyForEncryption.toBase64().toBase64(), _account->e2e()->getCertificateInformation());
    if (wrappedKey.isEmpty())
        return {};

    // Kept in format 1.x on a newer server, it is of the newest 1.x format.
    const double version = std::min(serverApiVersion(), 1.2);
    // With a server version of 2.0 the number written is 1.2, with 1.1 it stays 1.1.
    const QJsonObject metadataObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("metadataKey"), QString::fromLatin1(wrappedKey)},
        {QStringLiteral("checksum"), QString::fromLatin1(computeMetadataKeyChecksum(wrappedKey))},
    };

    QJsonObject files;
    for (const auto &file : std::as_const(_files)) {
        const QJsonObject payload{
            {QStringLiteral("key"), QString::fromLatin1(file.encryptionKey.toBase64())},
            {QStringLiteral("filename"), file.originalFilename},
            {QStringLiteral("mimetype"), QString::fromUtf8(file.mimetype)},
        };
        const auto encrypted = encryptJsonObject(
            QJsonDocument(payload).toJson(QJsonDocument::Compact), _metadataKeyForEncryption);
        // One entry that can't be encrypted stops the whole document. Writing the rest would drop
        // that file's key and name from the folder's metadata.
        if (encrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed!";
            reportError();
            return {};
        }
        files.insert(file.encryptedFilename,
            QJsonObject{
                {QStringLiteral("encrypted"), QString::fromLatin1(encrypted)},
                {QStringLiteral("initializationVector"),
                    QString::fromLatin1(file.initializationVector.toBase64())},
                {QStringLiteral("authenticationTag"), QString::fromLatin1(file.authenticationTag.toBase64())},
            });
    }

    // Empty parts are left out. setupExistingMetadataLegacy reads a missing member as an empty
    // object, so nothing is lost on the way back.
    QJsonObject document{{QStringLiteral("metadata"), metadataObject}};
    if (!files.isEmpty())
        document.insert(QStringLiteral("files"), files);
    if (!_fileDrop.isEmpty())
        document.insert(QStringLiteral("filedrop"), _fileDrop);

    // Taken from the version written above, not from the server's, so a folder kept at 1.2 on a
    // 2.0 server is recorded as 1.2.
    _encryptedMetadataVersion = fromItemEncryptionStatusToMedataVersion(
        EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(version));
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// Makes a new 16-byte key that serves for both reading and writing. The completion signal goes out
// last, so that whoever receives it finds the keys and the valid flag in place.
void FolderMetadata::initEmptyMetadataLegacy()
{
    qCDebug(lcCseMetadata) << "Setting up legacy empty metadata";
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(16);
    _metadataKeyForDecryption = _metadataKeyForEncryption;
    _isMetadataValid = true;
    emitSetupComplete();
}

} // namespace HVC
