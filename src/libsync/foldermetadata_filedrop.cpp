// Items dropped into an encrypted folder by people without its keys: read from "filedrop" and
// moved into the folder's file list, never in place of an entry it lists. Anyone holding a drop
// link can write there, so one bad item is skipped and left where it is, never allowed to stop
// the folder.
#include "foldermetadata.h"

#include "clientsideencryption.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace HVC {

bool FolderMetadata::parseFileDropPart(const QJsonDocument &doc)
{
    const auto value = doc.object().value(QStringLiteral("filedrop"));
    if (!value.isUndefined() && !value.isNull() && !value.isObject()) {
        qCWarning(lcCseMetadata) << "ignoring a filedrop member that is no object" << value.type();
        return true;
    }
    // Kept whole, so a rewrite before the move still carries other people's drops.
    _fileDrop = value.toObject();
    _fileDropFromServer = _fileDrop;

    const auto davUser = _account->davUser();
    const auto fingerprint = _account->e2e()->certificateSha256Fingerprint();
    for (auto it = _fileDrop.constBegin(); it != _fileDrop.constEnd(); ++it) {
        if (!it.value().isObject()) {
            qCWarning(lcCseMetadata) << "Could not parse filedrop data. the item is no object" << it.key();
            reportError();
            continue;
        }
        // The name becomes the item's server name and so part of paths: one plain component only.
        if (!isAcceptablePlainName(it.key())) {
            qCWarning(lcCseMetadata) << "Could not parse filedrop data. the item's name is no plain name"
                                     << it.key();
            reportError();
            continue;
        }
        const auto item = it.value().toObject();
        FileDropEntry entry;
        entry.encryptedFilename = it.key();
        entry.cipherText = item.value(QStringLiteral("ciphertext")).toString().toLocal8Bit();
        entry.nonce = QByteArray::fromBase64(item.value(QStringLiteral("nonce")).toString().toLocal8Bit());
        entry.authenticationTag =
            QByteArray::fromBase64(item.value(QStringLiteral("authenticationTag")).toString().toLocal8Bit());

        bool keyUnusable = false;
        for (const auto &userValue : item.value(QStringLiteral("users")).toArray()) {
            const auto user = userValue.toObject();
            const auto userId = user.value(QStringLiteral("userId")).toString();
            if (userId != davUser)
                continue;
            const auto wrapped = user.value(QStringLiteral("encryptedFiledropKey")).toString().toLocal8Bit();
            const auto key = QByteArray::fromBase64(decryptDataWithPrivateKey(wrapped, fingerprint));
            keyUnusable = userId.isEmpty() || key.isEmpty();
            if (!keyUnusable)
                entry.currentUser = {userId, key};
            break;
        }
        if (keyUnusable) {
            qCWarning(lcCseMetadata)
                << "Could not parse filedrop data. encryptedFiledropKey decryption failed" << it.key();
            reportError();
            continue;
        }
        if (entry.cipherText.isEmpty() || entry.nonce.isEmpty() || entry.authenticationTag.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not parse filedrop data. fileDropEntry is invalid for userId"
                                     << entry.currentUser.userId << it.key();
            reportError();
            continue;
        }
        if (!entry.currentUser.userId.isEmpty() && !entry.currentUser.decryptedFiledropKey.isEmpty())
            _fileDropEntries.append(entry);
    }
    return true;
}

bool FolderMetadata::moveFromFileDropToFiles()
{
    if (_fileDropEntries.isEmpty())
        return false;

    bool moved = false;
    for (const auto &entry : std::as_const(_fileDropEntries)) {
        // Another drop of this move may have taken the name meanwhile.
        if (isListedServerName(entry.encryptedFilename)) {
            refuseFileDrop(entry.encryptedFilename);
            continue;
        }
        const auto plain = EncryptionHelper::decryptThenUnGzipData(
            entry.currentUser.decryptedFiledropKey, QByteArray::fromBase64(entry.cipherText), entry.nonce);
        if (plain.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not decrypt filedrop metadata." << entry.encryptedFilename;
            reportError();
            continue;
        }
        auto file =
            parseEncryptedFileFromJson(entry.encryptedFilename, QJsonDocument::fromJson(plain).object());
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. Encrypted file"
                                     << entry.encryptedFilename << "metadata is invalid";
            reportError();
            continue;
        }
        if (file.mimetype.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. mimetype is empty for file"
                                     << file.originalFilename;
            reportError();
            continue;
        }

        // The entry of another server item keeps its name, and with it the only copy of its key.
        const auto wanted = file.originalFilename;
        file.originalFilename = freeOriginalFilename(wanted, file.encryptedFilename);
        if (file.originalFilename != wanted)
            qCInfo(lcCseMetadata) << "dropped item" << file.encryptedFilename << "named" << wanted
                                  << "takes the name" << file.originalFilename << "beside the existing entry";
        _files.append(file);
        _fileDrop.remove(entry.encryptedFilename);
        moved = true;
    }
    // What could not be moved stays in "filedrop" for the next client or a later run.
    _fileDropEntries.clear();
    return moved;
}

bool FolderMetadata::isListedServerName(const QString &encryptedFilename) const
{
    // Without case: a server that folds it would take either spelling for the other.
    return std::any_of(_files.cbegin(), _files.cend(), [&encryptedFilename](const EncryptedFile &file) {
        return file.encryptedFilename.compare(encryptedFilename, Qt::CaseInsensitive) == 0;
    });
}

void FolderMetadata::setAsideFileDropsOfListedNames()
{
    _fileDropEntries.removeIf([this](const FileDropEntry &entry) {
        if (!isListedServerName(entry.encryptedFilename))
            return false;
        refuseFileDrop(entry.encryptedFilename);
        return true;
    });
}

void FolderMetadata::refuseFileDrop(const QString &encryptedFilename)
{
    // Taken in, it would stand for that item with the key of whoever dropped it.
    qCWarning(lcCseMetadata) << "Leaving the dropped item" << encryptedFilename
                             << "in filedrop: an entry of the folder already has that server name";
    if (!_refusedFileDropNames.contains(encryptedFilename))
        _refusedFileDropNames.append(encryptedFilename);
}

QString FolderMetadata::freeOriginalFilename(const QString &wanted, const QString &encryptedFilename) const
{
    const auto taken = [this, &encryptedFilename](const QString &name) {
        for (const auto &file : _files) {
            if (file.originalFilename == name && file.encryptedFilename != encryptedFilename)
                return true;
        }
        return false;
    };
    if (!taken(wanted))
        return wanted;

    // "report.txt" becomes "report (2).txt"; a leading dot belongs to the name, not to a suffix.
    const auto dot = wanted.lastIndexOf(QLatin1Char('.'));
    const auto base = dot > 0 ? wanted.left(dot) : wanted;
    const auto suffix = dot > 0 ? wanted.mid(dot) : QString();
    for (qsizetype number = 2;; ++number) {
        const auto candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(number).arg(suffix);
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace HVC
