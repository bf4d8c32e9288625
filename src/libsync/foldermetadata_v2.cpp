// Folder metadata in format 2.x: the outer document with its users, the compressed and encrypted
// inner object, and the detached signature over the compact form of the document.
#include "foldermetadata.h"

#include "capabilities.h"
#include "clientsideencryption.h"
#include "syncfileitem.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace HVC {

namespace {

    // A JSON number or numeric text that is a whole number in the unsigned 64-bit range.
    std::optional<quint64> unsignedCounter(const QJsonValue &value)
    {
        // Qt's variant type picks the case: 5 arrives as LongLong, 9223372036854775808 no longer
        // fits there and arrives as Double, and quoted digits arrive as QString.
        const auto variant = value.toVariant();
        switch (variant.typeId()) {
        case QMetaType::LongLong: {
            const auto number = variant.toLongLong();
            // Without this check the cast would turn -1 into 18446744073709551615.
            if (number < 0)
                return std::nullopt;
            return static_cast<quint64>(number);
        }
        // Converting a double outside the target's range is undefined in C++, so the range is
        // tested before the cast. 3.5 is refused as not whole. An unquoted 18446744073709551615 is
        // refused too, since as a double it rounds up to 2^64.
        case QMetaType::Double: {
            const auto number = variant.toDouble();
            // 2^64 is the first double out of range.
            if (!std::isfinite(number) || number < 0 || number >= 18446744073709551616.0
                || std::floor(number) != number)
                return std::nullopt;
            return static_cast<quint64>(number);
        }
        // Text is the one form that carries the full range exactly, up to 18446744073709551615.
        // Empty text or trailing letters clear ok.
        case QMetaType::QString: {
            bool ok = false;
            const auto number = variant.toString().toULongLong(&ok);
            if (!ok)
                return std::nullopt;
            return number;
        }
        default:
            return std::nullopt;
        }
    }

}

// Works from the outside in: users, signature, folder key, file drop, then the encrypted inner
// object. For format 2.x _isMetadataValid is set only at the very end, so each early return leaves
// it as it was, and encryptedMetadata relies on that flag.
void FolderMetadata::setupExistingMetadata(const QByteArray &metadata)
{
    qCDebug(lcCseMetadata) << "Got existing metadata:" << metadata;

    if (_existingMetadataVersion == VersionUndefined) {
        qCWarning(lcCseMetadata) << "Could not setup metadata. Incorrect version" << _existingMetadataVersion;
        failSetup(tr("The folder's encrypted metadata is of a format this version cannot read."));
        return;
    }
    // The legacy reader sets _isMetadataValid or reports the error itself, so nothing is left to
    // do here.
    if (_existingMetadataVersion < Version2_0) {
        setupExistingMetadataLegacy(metadata);
        return;
    }

    qCDebug(lcCseMetadata) << "Setting up latest metadata version" << _existingMetadataVersion;
    const auto metaDataDoc = _existingDocument.isNull() ? documentOfReply(metadata) : _existingDocument;
    const auto outer = metaDataDoc.object();

    // Comes before the signature check because a top-level folder's possible signers are the users
    // listed in this same document.
    if (!readFolderUsers(outer))
        return;

    if (_initialSignature.isEmpty()) {
        qCWarning(lcCseMetadata) << "Signature is empty";
        failSetup(tr("The folder's encrypted metadata is not signed: the server's document could not be "
                     "trusted."));
        return;
    }
    // A top-level folder's document is signed by one of its users, a nested folder's by one of
    // its top-level folder's users: the server can make neither.
    const bool checkable = _isRootEncryptedFolder || !_topLevelMembers.isEmpty();
    if (!checkable)
        qCInfo(lcCseMetadata) << "the nested folder's signature is left to the caller, who gave its keys";
    if (checkable
        && !verifySignature(
            metaDataDoc, _isRootEncryptedFolder ? folderUserCertificates() : _topLevelMembers)) {
        qCWarning(lcCseMetadata) << "Could not parse encrypred folder metadata. Failed to verify signature!";
        // Tells a refused signature apart from other failures. It is set ahead of reportError, so
        // code run by the report already sees it.
        _isSignatureRefused = true;
        reportError();
        return;
    }

    // The result is ignored on purpose: a nested folder lists no users, so this returns false and
    // leaves the keys its caller supplied. Whether there is a usable key is decided by the isEmpty
    // test below.
    unwrapOwnMetadataKey();

    if (!parseFileDropPart(metaDataDoc)) {
        qCWarning(lcCseMetadata) << "Could not parse filedrop part";
        return;
    }

    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not setup metadata key!";
        failSetup(tr("The key of the folder's encrypted metadata could not be decrypted with this "
                     "account's key."));
        return;
    }

    if (!readInnerObject(outer.value(QStringLiteral("metadata")).toObject()))
        return;
    // Comes after readInnerObject, which is what puts the listed names into _files.
    setAsideFileDropsOfListedNames();

    _isMetadataValid = true;
}

// Checks _initialSignature against the given certificates and, on success, notes whose certificate
// matched. On failure _signerUserId keeps its former value.
bool FolderMetadata::verifySignature(const QJsonDocument &document, const QHash<QString, QByteArray> &signers)
{
    // The two lists are filled in one pass, so equal positions belong together and the index
    // handed back for a certificate also finds its user. With signer 1 the user is userIds.at(1).
    // A QHash has no fixed order, so the lists must not be built separately.
    QStringList userIds;
    QList<QByteArray> certificates;
    for (auto it = signers.constBegin(); it != signers.constEnd(); ++it) {
        userIds.append(it.key());
        certificates.append(it.value());
    }
    qsizetype signer = -1;
    // Must be made just as encryptedMetadata makes it, base64 of the prepared text, or valid
    // signatures would fail.
    const auto signedText = prepareMetadataForSignature(document).toBase64();
    if (!_account->e2e()->verifySignatureCryptographicMessageSyntax(
            QByteArray::fromBase64(_initialSignature), signedText, certificates, &signer))
        return false;
    // signer stays -1 if the check succeeds without naming a certificate, and the user id is then
    // left empty.
    _signerUserId = signer >= 0 ? userIds.at(signer) : QString();
    return true;
}

bool FolderMetadata::readFolderUsers(const QJsonObject &outer)
{
    const auto users = outer.value(QStringLiteral("users")).toArray();
    // One comparison catches both wrong shapes: a top-level folder without users (true == true)
    // and a nested folder that has some (false == false).
    if (_isRootEncryptedFolder == users.isEmpty()) {
        qCCritical(lcCseMetadata) << (_isRootEncryptedFolder ? "is root encrypted folder"
                                                             : "is child encrypted folder")
                                  << users;
        qCWarning(lcCseMetadata) << "Could not decrypt metadata key. Users array is invalid!";
        reportError();
        return false;
    }
    if (_isRootEncryptedFolder)
        qCDebug(lcCseMetadata) << "users: " << users;

    for (const auto &value : users) {
        const auto user = value.toObject();
        UserWithFolderAccess folderUser;
        folderUser.userId = user.value(QStringLiteral("userId")).toString();
        folderUser.certificatePem = user.value(QStringLiteral("certificate")).toString().toUtf8();
        folderUser.encryptedMetadataKey =
            user.value(QStringLiteral("encryptedMetadataKey")).toString().toUtf8();
        // Keyed by user id, so if an id occurs twice the later entry replaces the earlier one.
        _folderUsers.insert(folderUser.userId, folderUser);
        // Keeps the certificate as the document had it. The one in _folderUsers can change, as
        // encryptedMetadata overwrites the account's own entry with its current certificate.
        _memberCertificatesAsRead.insert(folderUser.userId, folderUser.certificatePem);
    }
    return true;
}

// Looks up the account's own entry and sets both keys from it. Without such an entry the keys are
// not touched. With one they are overwritten even when unwrapping fails, which leaves them empty
// for setupExistingMetadata to notice.
bool FolderMetadata::unwrapOwnMetadataKey()
{
    const auto it = _folderUsers.constFind(_account->davUser());
    if (it == _folderUsers.constEnd())
        return false;
    const QSslCertificate certificate(it->certificatePem, QSsl::Pem);
    // The fingerprint is that of the certificate listed beside the wrapped key, whereas the legacy
    // reader uses the account's current one.
    const auto fingerprint = certificate.digest(QCryptographicHash::Sha256).toBase64();
    // A remembered key is used as it is and saves the private key operation. Only a freshly
    // decrypted one still needs its base64 removed.
    auto key = rememberedOwnKey(it->encryptedMetadataKey, fingerprint);
    if (key.isEmpty())
        key = QByteArray::fromBase64(decryptDataWithPrivateKey(it->encryptedMetadataKey, fingerprint));
    _metadataKeyForEncryption = key;
    _metadataKeyForDecryption = key;
    return !key.isEmpty();
}

// Decrypts the inner object, accepts the key by the checksums found inside it, and only then takes
// over the content. If the key is refused, _files and _counter are unchanged.
bool FolderMetadata::readInnerObject(const QJsonObject &metadataObject)
{
    _metadataNonce =
        QByteArray::fromBase64(metadataObject.value(QStringLiteral("nonce")).toString().toLocal8Bit());
    const auto cipherTextWithNonce =
        metadataObject.value(QStringLiteral("ciphertext")).toString().toLocal8Bit();
    // The member holds the ciphertext and the nonce joined by a bar, so "QUJD|MTIz" yields "QUJD".
    // Base64 has no bar in its alphabet, so the first one is the separator. The nonce used is the
    // one from its own member.
    const auto cipherText =
        QByteArray::fromBase64(cipherTextWithNonce.left(cipherTextWithNonce.indexOf('|')));

    const auto inner =
        EncryptionHelper::decryptThenUnGzipData(_metadataKeyForDecryption, cipherText, _metadataNonce);
    if (inner.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not decrypt cipher text!";
        failSetup(tr("The folder's encrypted metadata could not be decrypted."));
        return false;
    }

    const auto innerObject = QJsonDocument::fromJson(inner).object();
    // Has to run before verifyMetadataKey, because the list of known keys travels inside the
    // encrypted object.
    readKeyChecksums(innerObject);

    if (!verifyMetadataKey(_metadataKeyForDecryption)) {
        qCWarning(lcCseMetadata) << "Could not verify metadataKey!";
        failSetup(tr("The key of the folder's encrypted metadata is not one of its known keys: the "
                     "server's document could not be trusted."));
        return false;
    }

    readInnerContent(innerObject);
    return true;
}

void FolderMetadata::readKeyChecksums(const QJsonObject &inner)
{
    const auto keyChecksums = inner.value(QStringLiteral("keyChecksums")).toArray();
    // An absent list keeps the checksums already held instead of emptying them.
    // encryptedInnerObject writes the list for top-level folders only, so a nested folder's
    // document normally has none.
    if (keyChecksums.isEmpty())
        return;
    _keyChecksums.clear();
    for (const auto &checksum : keyChecksums) {
        const auto text = checksum.toVariant().toString().toUtf8();
        if (!text.isEmpty())
            _keyChecksums.insert(text);
    }
}

void FolderMetadata::readInnerContent(const QJsonObject &inner)
{
    if (inner.contains(QStringLiteral("counter"))) {
        // A malformed counter is not fatal: _counter keeps its earlier value and the rest is still
        // read.
        if (const auto counter = unsignedCounter(inner.value(QStringLiteral("counter"))))
            _counter = *counter;
        else
            qCWarning(lcCseMetadata) << "ignoring a counter that is no unsigned number"
                                     << inner.value(QStringLiteral("counter"));
    }

    const auto files = inner.value(QStringLiteral("files")).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const auto file = parseEncryptedFileFromJson(it.key(), it.value());
        // A rejected entry comes back as a default EncryptedFile, recognised by its empty
        // originalFilename.
        if (!file.originalFilename.isEmpty())
            _files.append(file);
    }

    const auto folders = inner.value(QStringLiteral("folders")).toObject();
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        const auto name = it.value().toString();
        if (name.isEmpty())
            continue;
        if (!isAcceptablePlainName(name)) {
            qCWarning(lcCseMetadata) << "skipping encrypted folder" << it.key()
                                     << "its name would leave its folder";
            continue;
        }
        // A folder is stored as a mere pair of encrypted and plain name, so key, vector and tag
        // keep their defaults.
        EncryptedFile folder;
        folder.encryptedFilename = it.key();
        folder.originalFilename = name;
        _files.append(folder);
    }
}

// Takes the inner object as plain JSON and runs the same two readers as readInnerObject, without
// signature, decryption or key check. It doesn't set _isMetadataValid.
void FolderMetadata::parseInnerObjectForTesting(const QByteArray &innerJson)
{
    const auto inner = QJsonDocument::fromJson(innerJson).object();
    readKeyChecksums(inner);
    readInnerContent(inner);
}

FolderMetadata::EncryptedFile FolderMetadata::parseEncryptedFileFromJson(
    const QString &encryptedFilename, const QJsonValue &fileJson) const
{
    const auto fileObject = fileJson.toObject();
    const auto name = fileObject.value(QStringLiteral("filename")).toString();
    if (name.isEmpty()) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename
                                 << "metadata has an empty file name";
        return {};
    }
    if (!isAcceptablePlainName(name)) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename
                                 << "its file name would leave its folder";
        return {};
    }

    // A missing member or one that isn't text gives an empty array, not an error.
    const auto base64Member = [&fileObject](const char *member) {
        return QByteArray::fromBase64(fileObject.value(QLatin1String(member)).toString().toLocal8Bit());
    };

    EncryptedFile file;
    file.encryptedFilename = encryptedFilename;
    file.authenticationTag = base64Member("authenticationTag");
    file.initializationVector = base64Member("initializationVector");
    // convertFileToJsonObject writes the vector as "nonce". The longer name is accepted as well
    // and wins if both are present.
    if (file.initializationVector.isEmpty())
        file.initializationVector = base64Member("nonce");
    file.originalFilename = name;
    file.encryptionKey = base64Member("key");
    file.mimetype = fileObject.value(QStringLiteral("mimetype")).toString().toLocal8Bit();
    if (file.mimetype == QByteArrayLiteral("inode/directory"))
        file.mimetype = QByteArrayLiteral("httpd/unix-directory");
    return file;
}

// Counterpart of parseEncryptedFileFromJson. The encrypted name is not in the object, as the
// caller uses it as the key of the files map. The pointer is dereferenced unchecked and must not
// be null.
QJsonObject FolderMetadata::convertFileToJsonObject(const EncryptedFile *encryptedFile) const
{
    return {
        {QStringLiteral("key"), QString::fromLatin1(encryptedFile->encryptionKey.toBase64())},
        {QStringLiteral("filename"), encryptedFile->originalFilename},
        {QStringLiteral("mimetype"), QString::fromUtf8(encryptedFile->mimetype)},
        {QStringLiteral("nonce"), QString::fromLatin1(encryptedFile->initializationVector.toBase64())},
        {QStringLiteral("authenticationTag"),
            QString::fromLatin1(encryptedFile->authenticationTag.toBase64())},
    };
}

// Gives the text that is both signed and verified, so any change here must suit documents already
// signed. The file drop and the users' file drop keys are taken out, so they can change without a
// new signature. The compact form makes the layout irrelevant: encryptedMetadata returns indented
// text, yet the signature fits.
QByteArray FolderMetadata::prepareMetadataForSignature(const QJsonDocument &fullMetadata)
{
    auto document = fullMetadata.object();
    document.remove(QStringLiteral("filedrop"));
    // A nested folder's document has no users member, and adding an empty array would alter the
    // signed text.
    if (document.contains(QStringLiteral("users"))) {
        QJsonArray users;
        for (const auto &value : document.value(QStringLiteral("users")).toArray()) {
            auto user = value.toObject();
            user.remove(QStringLiteral("encryptedFiledropKey"));
            // toObject returns a copy, so the changed user goes into a new array that then
            // replaces the old one.
            users.append(user);
        }
        document.insert(QStringLiteral("users"), users);
    }
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// Builds the document in dependent steps: settle the key, wrap it for the users, encrypt the inner
// object, assemble the outer one and sign last. An empty result means failure. The caller needs
// _metadataSignature along with the returned text.
QByteArray FolderMetadata::encryptedMetadata()
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not encrypt non-initialized metadata!";
        return {};
    }
    if (!writesVersion2AndUp())
        return encryptedMetadataLegacy();

    // Has to happen before encryptedInnerObject, which encrypts with whatever key is set at that
    // point.
    if (_isRootEncryptedFolder && _folderUsers.isEmpty() && _existingMetadataVersion <= Version1_2)
        createNewMetadataKeyForEncryption();

    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Empty metadata key!";
        return {};
    }

    if (_isRootEncryptedFolder) {
        const auto it = _folderUsers.find(_account->davUser());
        // The account's own certificate is brought up to date before the users' wrapped keys are
        // renewed. The change stays in _folderUsers even if a later step fails.
        if (it != _folderUsers.end())
            it->certificatePem = _account->e2e()->getCertificate().toPem();
        updateUsersEncryptedMetadataKey();
    }

    bool ok = false;
    const auto metadataObject = encryptedInnerObject(ok);
    if (!ok)
        return {};

    // The version is text with one decimal, so 2 becomes "2.0", while format 1.x writes a number.
    QJsonObject outer{
        {QStringLiteral("metadata"), metadataObject},
        {QStringLiteral("version"), QString::number(serverApiVersion(), 'f', 1)},
    };
    if (_isRootEncryptedFolder) {
        if (_folderUsers.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty folderUsers while shouldn't be empty!";
            return {};
        }
        outer.insert(QStringLiteral("users"), folderUsersArray());
    }
    if (!_fileDrop.isEmpty())
        outer.insert(QStringLiteral("filedrop"), _fileDrop);

    const QJsonDocument document(outer);
    // Everything except the file drop must be in the document by now, as a later insert would no
    // longer match the signature.
    const auto signature = _account->e2e()->generateSignatureCryptographicMessageSyntax(
        prepareMetadataForSignature(document).toBase64());
    // An unsigned document would replace the folder's readable one with one nobody accepts.
    if (signature.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not sign the metadata of"
                                 << _remoteFolderRoot;
        reportError();
        return {};
    }
    // Set only once signing has succeeded, so the signature and the recorded version belong to the
    // text returned here.
    _metadataSignature = signature.toBase64();
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    return document.toJson(QJsonDocument::Indented);
}

// Returns the "metadata" member of the outer document. Success is told through ok, which is false
// from the start and turns true only after encryption has worked.
QJsonObject FolderMetadata::encryptedInnerObject(bool &ok)
{
    ok = false;
    QJsonObject files;
    QJsonObject folders;
    for (const auto &file : std::as_const(_files)) {
        if (file.isDirectory())
            folders.insert(file.encryptedFilename, file.originalFilename);
        else
            files.insert(file.encryptedFilename, convertFileToJsonObject(&file));
    }

    QJsonArray keyChecksums;
    if (_isRootEncryptedFolder) {
        // A set has no fixed order, so the checksums are sorted to give the same list each time.
        auto sorted = _keyChecksums.values();
        std::sort(sorted.begin(), sorted.end());
        for (const auto &checksum : std::as_const(sorted))
            keyChecksums.append(QString::fromUtf8(checksum));
        if (keyChecksums.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty keyChecksums while shouldn't be empty!";
            return {};
        }
    }

    // JSON integers in Qt are signed 64-bit, so a counter above 9223372036854775807 is written as
    // that value instead of turning negative.
    QJsonObject inner{
        {QStringLiteral("counter"),
            static_cast<qint64>(std::min<quint64>(newCounter(), std::numeric_limits<qint64>::max()))},
        {QStringLiteral("files"), files},
        {QStringLiteral("folders"), folders},
    };
    if (!keyChecksums.isEmpty())
        inner.insert(QStringLiteral("keyChecksums"), keyChecksums);

    // Each write draws a new nonce, even with an unchanged key. If none can be generated,
    // encryption is skipped and the empty ciphertext leads to the error below.
    const auto nonce = EncryptionHelper::generateRandom(16);
    QByteArray tag;
    const auto cipherText = nonce.isEmpty()
        ? QByteArray()
        : EncryptionHelper::gzipThenEncryptData(
            _metadataKeyForEncryption, QJsonDocument(inner).toJson(QJsonDocument::Compact), nonce, tag);
    // An empty ciphertext would replace the folder's readable metadata with nothing.
    if (cipherText.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not encrypt the metadata of"
                                 << _remoteFolderRoot;
        reportError();
        return {};
    }

    ok = true;
    // The nonce is written twice, behind the bar and as its own member. readInnerObject cuts off
    // the first and uses the second.
    return {
        {QStringLiteral("ciphertext"), QString::fromLatin1(cipherText.toBase64() + '|' + nonce.toBase64())},
        {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
        {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())},
    };
}

QJsonArray FolderMetadata::folderUsersArray() const
{
    // Written in user order, so the same users give the same document.
    auto userIds = _folderUsers.keys();
    userIds.sort();
    QJsonArray users;
    for (const auto &userId : std::as_const(userIds)) {
        // In a const method this operator only reads, so it can't add an entry to the hash.
        const auto &user = _folderUsers[userId];
        users.append(QJsonObject{
            {QStringLiteral("userId"), user.userId},
            {QStringLiteral("certificate"), QString::fromUtf8(user.certificatePem)},
            {QStringLiteral("encryptedMetadataKey"), QString::fromUtf8(user.encryptedMetadataKey)},
        });
    }
    return users;
}

} // namespace HVC
