// The metadata document of one end-to-end-encrypted folder: which server name stands for which
// plain name with its key, the users and wrapped keys of a top-level folder, the counter, the
// dropped files and the signature; read from and written to the 2.x and 1.x formats.
#pragma once

#include "account.h"
#include "syncenums.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>

#include <algorithm>
#include <memory>

class QJsonArray;
class QJsonDocument;
class QJsonValue;

namespace HVC {

TOLVARYSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)

    class CertificateInformation;
class EncryptedFolderMetadataHandler;

// What a nested folder needs to know of its top-level encrypted folder. A plain value.
struct TOLVARYSYNC_EXPORT RootEncryptedFolderInfo
{
    RootEncryptedFolderInfo();
    RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption = {},
        const QByteArray &keyForDecryption = {}, const QSet<QByteArray> &keyChecksums = {},
        quint64 counter = 0);

    static RootEncryptedFolderInfo makeDefault();
    // "/" when both name the same folder (one leading '/' ignored), else topLevelPath unchanged.
    static QString createRootPath(const QString &currentPath, const QString &topLevelPath);

    [[nodiscard]] bool keysSet() const;

    // Relative to the sync folder's remote root; "/" for the top-level folder itself.
    QString path;
    QByteArray keyForEncryption;
    QByteArray keyForDecryption;
    QSet<QByteArray> keyChecksums;
    quint64 counter = 0;
    // The top-level folder's members (user id to certificate PEM), one of whom signed a nested
    // folder's document. A caller that gives the keys without them (it holds the tree's lock
    // and judged the top-level document itself) leaves the nested signature unchecked.
    QHash<QString, QByteArray> memberCertificates;
};

// Lives on the main thread. Set-up runs from the constructor and ends with exactly one
// setupComplete() from the event loop; isValid() tells the outcome and never changes after it.
// Plain names are single path components: the readers skip an entry whose name could leave its
// folder.
class TOLVARYSYNC_EXPORT FolderMetadata : public QObject
{
    Q_OBJECT

public:
    struct UserWithFolderAccess
    {
        QString userId;
        QByteArray certificatePem;
        QByteArray encryptedMetadataKey;
    };

    struct UserWithFileDropEntryAccess
    {
        QString userId;
        QByteArray decryptedFiledropKey;
    };

    struct FileDropEntry
    {
        QString encryptedFilename;
        QByteArray cipherText;
        QByteArray nonce;
        QByteArray authenticationTag;
        UserWithFileDropEntryAccess currentUser;
    };

    enum class FolderType {
        Nested = 0,
        // A top-level encrypted folder: the one that holds users and keys.
        Root = 1,
    };
    Q_ENUM(FolderType)

    // Numbered as CertificateInformation::CertificateType.
    enum class CertificateType {
        SoftwareBrevoraCertificate = 0,
        HardwareCertificate = 1,
    };
    Q_ENUM(CertificateType)

    // Compared as signed numbers: a later format is greater.
    enum MetadataVersion {
        VersionUndefined = -1,
        Version1 = 0,
        Version1_2 = 1,
        Version2_0 = 2,
        Version2_1 = 3,
    };
    Q_ENUM(MetadataVersion)

    struct EncryptedFile
    {
        QByteArray encryptionKey;
        QByteArray mimetype;
        QByteArray initializationVector;
        QByteArray authenticationTag;
        QString encryptedFilename;
        QString originalFilename;
        [[nodiscard]] bool isDirectory() const;
    };

    FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType);
    // metadata is the whole OCS reply of the metadata request (empty when the folder has none),
    // signature the base64 value of its signature header.
    FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, const QByteArray &metadata,
        const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature,
        FolderType folderType = FolderType::Nested, QObject *parent = nullptr);
    ~FolderMetadata() override;

    [[nodiscard]] bool isValid() const;
    // Why the set-up failed, in words for the user; empty while it has not.
    [[nodiscard]] QString errorString() const { return _errorString; }
    [[nodiscard]] QList<EncryptedFile> files() const;
    [[nodiscard]] const QSet<QByteArray> &keyChecksums() const;
    [[nodiscard]] QByteArray metadataSignature() const;
    [[nodiscard]] QByteArray initialMetadata() const;
    [[nodiscard]] const QByteArray &binaryMetadataKeyForEncryption() const;
    [[nodiscard]] const QByteArray &binaryMetadataKeyForDecryption() const;
    [[nodiscard]] bool isRootEncryptedFolder() const;
    [[nodiscard]] bool isFileDropPresent() const;
    // The counter of the document read (0 when it had none).
    [[nodiscard]] quint64 counter() const;
    // The counter the next document and the next lock request carry.
    [[nodiscard]] quint64 newCounter() const;
    // The next document's counter is above floor too: the highest counter known of the folder.
    void raiseCounter(quint64 floor) { _counter = std::max(_counter, floor); }
    // The signature the document read came with.
    [[nodiscard]] const QByteArray &initialSignature() const { return _initialSignature; }
    [[nodiscard]] bool isVersion2AndUp() const;
    [[nodiscard]] MetadataVersion existingMetadataVersion() const;
    // The version of the last document encryptedMetadata() produced.
    [[nodiscard]] MetadataVersion encryptedMetadataVersion() const;
    // Whether encryptedMetadata() writes format 2.x: from encryption API 2.0 on, but for a tree
    // the server still holds in format 1.x that this metadata does not migrate.
    [[nodiscard]] bool writesVersion2AndUp() const;
    [[nodiscard]] MetadataVersion latestSupportedMetadataVersion() const;
    [[nodiscard]] bool encryptedMetadataNeedUpdate() const;
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus existingMetadataEncryptionStatus() const;
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus encryptedMetadataEncryptionStatus() const;
    [[nodiscard]] QStringList folderUserIds() const;
    // User id to certificate PEM of the users of a top-level folder; as the document read
    // listed them (before any user was added or removed).
    [[nodiscard]] QHash<QString, QByteArray> folderUserCertificates() const;
    [[nodiscard]] const QHash<QString, QByteArray> &memberCertificatesAsRead() const
    {
        return _memberCertificatesAsRead;
    }
    // The set-up failed because no member the document may be signed by signed it.
    [[nodiscard]] bool isSignatureRefused() const { return _isSignatureRefused; }
    // The user whose certificate signed the document read (2.x; empty otherwise).
    [[nodiscard]] const QString &signerUserId() const { return _signerUserId; }
    // For a nested folder whose set-up fetched its top-level folder's document: that document
    // and the top-level folder's id, so the caller can judge it too; null and empty otherwise.
    [[nodiscard]] QSharedPointer<FolderMetadata> topLevelMetadata() const { return _topLevelMetadata; }
    [[nodiscard]] QByteArray topLevelFolderId() const { return _topLevelFolderId; }
    // The "filedrop" object the next document carries.
    [[nodiscard]] const QJsonObject &fileDrop() const;

    void setFileDrop(const QJsonObject &fileDrop);

    static EncryptionStatusEnums::ItemEncryptionStatus fromMedataVersionToItemEncryptionStatus(
        MetadataVersion metadataVersion);
    static MetadataVersion fromItemEncryptionStatusToMedataVersion(
        EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);
    // The version a reply's document declares; a document without any reads as Version1, one of
    // a version this client does not know as VersionUndefined.
    static MetadataVersion setupVersionFromExistingMetadata(const QByteArray &metadata);
    // The same for the document itself.
    static MetadataVersion versionOfDocument(const QJsonObject &document);

    // The document to upload, indented JSON; empty on failure. Renews metadataSignature().
    [[nodiscard]] QByteArray encryptedMetadata();
    // The compact JSON whose base64 text is signed: the document without "filedrop" and
    // without the users' "encryptedFiledropKey".
    static QByteArray prepareMetadataForSignature(const QJsonDocument &fullMetadata);
    // One path component that stays inside its folder: what every plain and every server name
    // of a document must be.
    static bool isAcceptablePlainName(const QString &name);

    [[nodiscard]] EncryptedFile parseEncryptedFileFromJson(
        const QString &encryptedFilename, const QJsonValue &fileJson) const;
    [[nodiscard]] QJsonObject convertFileToJsonObject(const EncryptedFile *encryptedFile) const;

    // Users of a top-level folder; each change makes a new metadata key.
    bool addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType);
    bool removeUser(const QString &userId);
    void updateSelfCertificate();

    // RSA with the certificate's public key: base64 of the ciphertext of binaryData.
    [[nodiscard]] QByteArray encryptDataWithPublicKey(
        const QByteArray &binaryData, const CertificateInformation &shareUserCertificate) const;
    // The inverse with the account's key for that certificate: base64 of the plaintext.
    [[nodiscard]] QByteArray decryptDataWithPrivateKey(
        const QByteArray &base64Data, const QByteArray &certificateFingerprint) const;
    [[nodiscard]] bool verifyMetadataKey(const QByteArray &metadataKey) const;
    [[nodiscard]] QByteArray computeMetadataKeyChecksum(const QByteArray &metadataKey) const;
    [[nodiscard]] bool checkMetadataKeyChecksum(
        const QByteArray &metadataKey, const QByteArray &checksum) const;

    // Reads the "filedrop" items this account can open. An item that cannot be read is left in
    // "filedrop" with a warning; the answer is false only for a "filedrop" that is no object.
    bool parseFileDropPart(const QJsonDocument &doc);
    // Moves the dropped items into the file list; true when any moved. A dropped item never
    // replaces or removes an entry the folder lists: one under a listed plain name gets a free
    // numbered plain name, one under a listed server name stays in "filedrop" and is refused.
    bool moveFromFileDropToFiles();
    // The server names of dropped items refused so, by the reading and the move.
    [[nodiscard]] const QStringList &refusedFileDropNames() const { return _refusedFileDropNames; }

    // For the fuzz target and tests: reads a decrypted inner object with this object's state.
    void parseInnerObjectForTesting(const QByteArray &innerJson);

    // A plain name of this folder that no entry but the one of encryptedFilename uses.
    [[nodiscard]] QString freeOriginalFilename(const QString &wanted, const QString &encryptedFilename) const;

public slots:
    void addEncryptedFile(const HVC::FolderMetadata::EncryptedFile &f);
    void removeEncryptedFile(const HVC::FolderMetadata::EncryptedFile &f);
    // Removes the entry of this server name only, whatever plain name others share with it.
    void removeEncryptedFileOfServerName(const QString &encryptedFilename);
    void removeAllEncryptedFiles();

signals:
    void setupComplete();

private slots:
    void initMetadata();
    void initEmptyMetadata();
    void initEmptyMetadataLegacy();
    void setupExistingMetadata(const QByteArray &metadata);
    void setupExistingMetadataLegacy(const QByteArray &metadata);
    void startFetchRootE2eeFolderMetadata(const QString &path);
    void slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message);
    void updateUsersEncryptedMetadataKey();
    void createNewMetadataKeyForEncryption();
    void emitSetupComplete();

private:
    // The document string at "ocs" -> "data" -> "meta-data"; empty when any level is missing.
    static QString metadataStringFromOCsDocument(const QJsonDocument &ocsDoc);
    // The metadata document a reply carries, parsed.
    static QJsonDocument documentOfReply(const QByteArray &metadata);

    [[nodiscard]] QByteArray encryptedMetadataLegacy();
    [[nodiscard]] QByteArray encryptJsonObject(const QByteArray &obj, const QByteArray &pass) const;
    [[nodiscard]] QByteArray decryptJsonObject(
        const QByteArray &encryptedJsonBlob, const QByteArray &pass) const;
    // The steps of reading a 2.x document.
    bool readFolderUsers(const QJsonObject &outer);
    // Whether the document is signed by one of these users (user id to certificate PEM);
    // remembers which one.
    bool verifySignature(const QJsonDocument &document, const QHash<QString, QByteArray> &signers);
    bool unwrapOwnMetadataKey();
    bool readInnerObject(const QJsonObject &metadataObject);
    void readKeyChecksums(const QJsonObject &inner);
    void readInnerContent(const QJsonObject &inner);
    // The steps of writing one.
    [[nodiscard]] QJsonObject encryptedInnerObject(bool &ok);
    [[nodiscard]] QJsonArray folderUsersArray() const;
    [[nodiscard]] double serverApiVersion() const;
    // A metadata key this process wrapped for the account's own certificate, to read back.
    void rememberOwnWrappedKey(const QByteArray &wrapped, const QByteArray &key) const;
    [[nodiscard]] QByteArray rememberedOwnKey(const QByteArray &wrapped, const QByteArray &fingerprint) const;
    void reportError() const;
    // Ends the set-up as failed with the reason the user is shown (the log says more).
    void failSetup(const QString &reason);
    // A document naming an item by a server name that is not a plain name in its folder is
    // refused whole: such a name would lead every path built from it out of the folder.
    void refuseUnusableServerNames();
    // Whether an entry has the server name, in any case.
    [[nodiscard]] bool isListedServerName(const QString &encryptedFilename) const;
    // Keeps the dropped items under listed server names out of the move, once the entries are read.
    void setAsideFileDropsOfListedNames();
    void refuseFileDrop(const QString &encryptedFilename);

    AccountPtr _account;
    QString _remoteFolderRoot;
    QByteArray _initialMetadata;
    // _initialMetadata's document, parsed once for the set-up.
    QJsonDocument _existingDocument;
    bool _isRootEncryptedFolder = false;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QByteArray _metadataNonce;
    QSet<QByteArray> _keyChecksums;
    QJsonObject _fileDrop;
    QJsonObject _fileDropFromServer;
    QHash<QString, UserWithFolderAccess> _folderUsers;
    quint64 _counter = 0;
    MetadataVersion _existingMetadataVersion = VersionUndefined;
    MetadataVersion _encryptedMetadataVersion = VersionUndefined;
    QByteArray _metadataSignature;
    QByteArray _initialSignature;
    QList<EncryptedFile> _files;
    QList<FileDropEntry> _fileDropEntries;
    QStringList _refusedFileDropNames;
    bool _isMetadataValid = false;
    QString _signerUserId;
    QHash<QString, QByteArray> _memberCertificatesAsRead;
    bool _isSignatureRefused = false;
    // A nested folder's: who may sign its document, and the top-level document they come from.
    QHash<QString, QByteArray> _topLevelMembers;
    QSharedPointer<FolderMetadata> _topLevelMetadata;
    QByteArray _topLevelFolderId;
    // A nested folder's top-level folder holds a document of format 1.x.
    bool _topLevelIsVersion1 = false;
    QString _errorString;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::FolderMetadata::EncryptedFile)
