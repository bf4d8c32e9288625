// Folder metadata: the model, its set-up from a reply or from nothing, the version of a reply and
// the fetch of the top-level folder's keys for a nested folder.
#include "foldermetadata.h"

#include "capabilities.h"
#include "clientsideencryption.h"
#include "syncfileitem.h"
#include "encryptedfoldermetadatahandler.h"
#include "utility.h"

#include <QJsonDocument>
#include <QTimer>

#include <limits>

namespace HVC {

// Builds the state of one encrypted folder's metadata and answers questions about its format,
// keys, users and file entries. The constructors end in initMetadata() or initEmptyMetadata(),
// directly or, for a nested folder that was given a path but no full set of keys, after the
// top-level folder's document has been fetched and its keys taken over. The format of the received
// document is worked out before that fetch, because it decides which of the fetched keys apply.
// Set-up ends with a queued setupComplete signal, so validity, keys and entries are to be read
// after it. The version methods then compare the received format with what the server supports and
// what the tree's top-level folder uses.
Q_LOGGING_CATEGORY(lcCseMetadata, "brevora.sync.clientsideencryption.metadata", QtInfoMsg)

QString FolderMetadata::metadataStringFromOCsDocument(const QJsonDocument &ocsDoc)
{
    // A missing or wrongly typed level turns into an empty object, so a malformed reply ends in an
    // empty string, not an error. The value itself is JSON packed in a string, which is why
    // documentOfReply() parses a second time.
    const auto value = ocsDoc.object()
                           .value(QStringLiteral("ocs"))
                           .toObject()
                           .value(QStringLiteral("data"))
                           .toObject()
                           .value(QStringLiteral("meta-data"));
    return value.isString() ? value.toString() : QString();
}

// Whole names only are compared with the dots: "a..b" passes, while "..", "a/b" and an empty name
// do not. A NUL is refused because C string functions would end the name there.
bool FolderMetadata::isAcceptablePlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The path is "/" and not empty, so a nested folder constructed from this default, without keys,
// fetches the top-level document instead of setting up at once.
RootEncryptedFolderInfo::RootEncryptedFolderInfo()
    : path(QStringLiteral("/"))
{
}

// memberCertificates is no parameter and keeps its default. The FolderMetadata constructor copies
// it into _topLevelMembers, so a caller that knows the members has to fill it in separately.
RootEncryptedFolderInfo::RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption,
    const QByteArray &keyForDecryption, const QSet<QByteArray> &keyChecksums, quint64 counter)
    : path(path)
    , keyForEncryption(keyForEncryption)
    , keyForDecryption(keyForDecryption)
    , keyChecksums(keyChecksums)
    , counter(counter)
{
}

RootEncryptedFolderInfo RootEncryptedFolderInfo::makeDefault()
{
    return {};
}

// Gives "/" when both paths name the same folder, one leading slash aside: "/Secret" and "Secret"
// give "/", "Secret/sub" and "Secret" give "Secret". Trailing slashes are not evened out, so
// "Secret/" and "Secret" count as different.
QString RootEncryptedFolderInfo::createRootPath(const QString &currentPath, const QString &topLevelPath)
{
    const auto withoutSlash = [](const QString &path) {
        return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    };
    if (withoutSlash(currentPath) == withoutSlash(topLevelPath))
        return QStringLiteral("/");
    return topLevelPath;
}

// All three are needed together. With one of them empty, a nested folder fetches the top-level
// document again rather than work with a partial set.
bool RootEncryptedFolderInfo::keysSet() const
{
    return !keyForEncryption.isEmpty() && !keyForDecryption.isEmpty() && !keyChecksums.isEmpty();
}

// An entry without a MIME type counts as a folder, besides the two explicit folder types.
bool FolderMetadata::EncryptedFile::isDirectory() const
{
    return mimetype.isEmpty() || mimetype == QByteArrayLiteral("httpd/unix-directory")
        || mimetype == QByteArrayLiteral("inode/directory");
}

// For a folder that has no document yet: no reply is parsed and nothing is fetched, even for a
// nested folder.
FolderMetadata::FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType)
    : _account(std::move(account))
    , _remoteFolderRoot(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot)))
    , _isRootEncryptedFolder(folderType == FolderType::Root)
{
    qCInfo(lcCseMetadata) << "Setting up an empty metadata for a new folder" << _remoteFolderRoot;
    initEmptyMetadata();
}

// Set-up either runs to its end in here or waits for the top-level folder's document. The caller
// cannot tell which from the outside and has to wait for setupComplete in both cases.
FolderMetadata::FolderMetadata(AccountPtr account, const QString &remoteFolderRoot,
    const QByteArray &metadata, const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
    const QByteArray &signature, FolderType folderType, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _remoteFolderRoot(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot)))
    , _initialMetadata(metadata)
    , _isRootEncryptedFolder(folderType == FolderType::Root)
    , _metadataKeyForEncryption(rootEncryptedFolderInfo.keyForEncryption)
    , _metadataKeyForDecryption(rootEncryptedFolderInfo.keyForDecryption)
    , _keyChecksums(rootEncryptedFolderInfo.keyChecksums)
    , _initialSignature(signature)
    , _topLevelMembers(rootEncryptedFolderInfo.memberCertificates)
{
    // Read once: the set-up reads the same document, which grows with the folder.
    _existingDocument = documentOfReply(metadata);
    // Has to be known before any fetch starts: slotRootE2eeFolderMetadataReceived() asks
    // isVersion2AndUp() to decide whether the top-level decryption key applies to this document.
    _existingMetadataVersion = versionOfDocument(_existingDocument.object());
    qCDebug(lcCseMetadata) << "Received metadata"
                           << QJsonDocument::fromJson(metadata).toJson(QJsonDocument::Compact);

    // No fetch is needed for a top-level folder, without a path to fetch from, or when the caller
    // already handed over the full set of keys.
    if (_isRootEncryptedFolder || rootEncryptedFolderInfo.path.isEmpty()
        || rootEncryptedFolderInfo.keysSet()) {
        initMetadata();
        return;
    }
    startFetchRootE2eeFolderMetadata(rootEncryptedFolderInfo.path);
}

FolderMetadata::~FolderMetadata() = default;

// Returns the version only; _existingMetadataVersion is left as it is.
FolderMetadata::MetadataVersion FolderMetadata::setupVersionFromExistingMetadata(const QByteArray &metadata)
{
    return versionOfDocument(documentOfReply(metadata).object());
}

// Parses twice, first the reply and then the document held in it as a string. If either is not
// valid JSON the result is a null document, whose object is empty.
QJsonDocument FolderMetadata::documentOfReply(const QByteArray &metadata)
{
    return QJsonDocument::fromJson(
        metadataStringFromOCsDocument(QJsonDocument::fromJson(metadata)).toLocal8Bit());
}

// Looks for "version" inside "metadata" first and at the document's top level only if it is absent
// there. An object without either, which includes the one from an empty reply, is Version1; a
// version that is present but neither string nor number is VersionUndefined.
FolderMetadata::MetadataVersion FolderMetadata::versionOfDocument(const QJsonObject &inner)
{
    // Numbers get one decimal, so a JSON 2 becomes "2.0" and 1.2 becomes "1.2"; strings are taken
    // as written, hence the comparisons with both "2" and "2.0" below.
    const auto versionText = [](const QJsonValue &value) {
        if (value.isString())
            return value.toString();
        if (value.isDouble())
            return QString::number(value.toDouble(), 'f', 1);
        return QString();
    };

    QString version;
    // Keeps a missing version apart from an unreadable one. Both leave the text empty, but only
    // the missing one may pass as format 1.
    bool declared = true;
    const auto legacyMetadata = inner.value(QStringLiteral("metadata")).toObject();
    if (legacyMetadata.contains(QStringLiteral("version")))
        version = versionText(legacyMetadata.value(QStringLiteral("version")));
    else if (inner.contains(QStringLiteral("version")))
        version = versionText(inner.value(QStringLiteral("version")));
    else
        declared = false;

    if ((!declared && version.isEmpty()) || version == QLatin1String("1") || version == QLatin1String("1.0")
        || version == QLatin1String("1.1"))
        return Version1;
    if (version == QLatin1String("1.2"))
        return Version1_2;
    if (version == QLatin1String("2.0") || version == QLatin1String("2"))
        return Version2_0;
    if (version == QLatin1String("2.1"))
        return Version2_1;
    // A format this version does not know is unreadable; read as 1.x it would skip every check
    // of the newer formats.
    return VersionUndefined;
}

// Reached straight from the constructor, or from the slot once the top-level keys are in place.
// Without a received document it starts an empty one.
void FolderMetadata::initMetadata()
{
    if (_initialMetadata.isEmpty()) {
        qCInfo(lcCseMetadata) << "Setting up empty metadata";
        initEmptyMetadata();
        return;
    }

    qCDebug(lcCseMetadata) << "Setting up existing metadata";
    setupExistingMetadata(_initialMetadata);
    // The parsed document is needed only during set-up and grows with the folder, so it is
    // released here.
    _existingDocument = QJsonDocument();
    if (_isMetadataValid)
        refuseUnusableServerNames();

    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty())
        qCWarning(lcCseMetadata) << "Failed to setup FolderMetadata. Could not parse/create metadataKey!";
    // A fallback text: a more specific reason recorded earlier is kept.
    if (!_isMetadataValid && _errorString.isEmpty())
        _errorString = tr("The folder's encrypted metadata could not be read.");
    emitSetupComplete();
}

// The legacy format is chosen when the server's API is below 2.0, and also for a nested folder
// under a 1.x top-level folder, whatever the server supports, so that the tree keeps one format.
void FolderMetadata::initEmptyMetadata()
{
    if (serverApiVersion() < 2.0 || (!_isRootEncryptedFolder && _topLevelIsVersion1)) {
        initEmptyMetadataLegacy();
        return;
    }
    qCDebug(lcCseMetadata) << "Setting up empty metadata v2";
    // Only a top-level folder gets a first user, the account's own. A nested one adds none; any
    // keys it has were taken from the top-level folder before.
    if (_isRootEncryptedFolder) {
        const auto certificateType = _account->e2e()->useTokenBasedEncryption()
            ? CertificateType::HardwareCertificate
            : CertificateType::SoftwareBrevoraCertificate;
        // On failure _isMetadataValid is not set, but the signal still goes out, so that whoever
        // waits for the set-up gets an end to it.
        if (!addUser(_account->davUser(), _account->e2e()->getCertificate(), certificateType)) {
            qCWarning(lcCseMetadata) << "Empty metadata setup failed. Could not add first user.";
            reportError();
            emitSetupComplete();
            return;
        }
        // Must follow addUser(). A new document has no older key to read with, so one key serves
        // both directions.
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    }
    _isMetadataValid = true;
    emitSetupComplete();
}

// With the root "Docs" and the path "/Secret" the handler gets "Docs/Secret"; with an empty root
// it gets "Secret".
void FolderMetadata::startFetchRootE2eeFolderMetadata(const QString &path)
{
    // The top-level folder's own path on the server; the server root needs no prefix.
    const auto topLevelPath = Utility::noLeadingSlashPath(path);
    const bool serverRoot = _remoteFolderRoot.isEmpty() || _remoteFolderRoot == QLatin1String("/");
    const auto fullPath =
        serverRoot ? topLevelPath : Utility::trailingSlashPath(_remoteFolderRoot) + topLevelPath;
    // Owned by this object alone, since the parent is null. It has to outlive the request, because
    // the slot reads the result and the folder id from it.
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, fullPath, _remoteFolderRoot, nullptr, QStringLiteral("/"));
    // Connected before the fetch starts, so that no result can be missed.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &FolderMetadata::slotRootE2eeFolderMetadataReceived);
    // As empty metadata is allowed here, the slot has to tell a freshly made document from a
    // received one by isNewMetadataCreated().
    _encryptedFolderMetadataHandler->fetchMetadata(RootEncryptedFolderInfo::makeDefault(),
        EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void FolderMetadata::slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message)
{
    // Without the top-level folder's document its keys are nowhere: the folder below cannot be
    // read, and no key of a document made up in its place may go into this one.
    if (statusCode == 200 && _encryptedFolderMetadataHandler->isNewMetadataCreated()) {
        qCWarning(lcCseMetadata) << "the top-level folder" << _encryptedFolderMetadataHandler->folderId()
                                 << "has no document on the server";
        failSetup(tr("The server has no encryption document for the top-level folder of this encrypted "
                     "folder: nothing in it can be read or changed until the server has the document "
                     "again."));
        emitSetupComplete();
        return;
    }
    if (statusCode == 200) {
        const auto rootMetadata = _encryptedFolderMetadataHandler->folderMetadata();
        // The test for a non-empty document matters: an empty reply is read as Version1 as well
        // and would wrongly pin the tree to the old format.
        _topLevelIsVersion1 = rootMetadata && rootMetadata->isValid()
            && !rootMetadata->initialMetadata().isEmpty() && !rootMetadata->isVersion2AndUp();
        if (rootMetadata && rootMetadata->isValid() && rootMetadata->isVersion2AndUp()) {
            _metadataKeyForEncryption = rootMetadata->binaryMetadataKeyForEncryption();
            // If this folder's own document is 1.x, or empty and so read as 1.x, it takes only the
            // encryption key. Its decryption key, checksums and members stay as they were.
            if (isVersion2AndUp()) {
                _metadataKeyForDecryption = rootMetadata->binaryMetadataKeyForDecryption();
                _keyChecksums = rootMetadata->keyChecksums();
                _topLevelMembers = rootMetadata->folderUserCertificates();
                _topLevelMetadata = rootMetadata;
                _topLevelFolderId = _encryptedFolderMetadataHandler->folderId();
            }
        }
    } else {
        qCWarning(lcCseMetadata) << "Could not fetch root folder metadata" << statusCode << message;
        reportError();
    }
    initMetadata();
}

// Queued, not emitted directly: set-up can finish inside the constructor, before a caller could
// connect. It needs a running event loop, and is dropped if the object is destroyed first.
void FolderMetadata::emitSetupComplete()
{
    QTimer::singleShot(0, this, &FolderMetadata::setupComplete);
}

void FolderMetadata::reportError() const
{
    _account->reportClientStatus(ClientStatusReportingStatus::E2eeErrorGeneral);
}

// The first reason recorded wins. No signal is sent from here; the caller's path has to reach
// emitSetupComplete().
void FolderMetadata::failSetup(const QString &reason)
{
    _isMetadataValid = false;
    if (_errorString.isEmpty())
        _errorString = reason;
    reportError();
}

// One unusable name, such as "../x", invalidates the whole document, not just its entry. Runs
// before setupComplete is queued, so a listener sees the refusal.
void FolderMetadata::refuseUnusableServerNames()
{
    for (const auto &file : std::as_const(_files)) {
        if (isAcceptablePlainName(file.encryptedFilename))
            continue;
        qCWarning(lcCseMetadata) << "Refusing the metadata: the entry of" << file.originalFilename
                                 << "has the server name" << file.encryptedFilename
                                 << "which is no plain name in its folder";
        failSetup(tr("The folder's encrypted metadata names an item by a path that leaves the folder; "
                     "the document was refused."));
        return;
    }
}

double FolderMetadata::serverApiVersion() const
{
    return _account->capabilities().clientSideEncryptionVersion();
}

// Replaces by original name: adding "a" to [a, b] gives [b, a]. Refused until the metadata is
// valid.
void FolderMetadata::addEncryptedFile(const EncryptedFile &f)
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file to non-initialized metadata!";
        return;
    }
    for (int i = 0; i < _files.size(); ++i) {
        if (_files.at(i).originalFilename == f.originalFilename) {
            _files.removeAt(i);
            break;
        }
    }
    _files.append(f);
}

// Matches by originalFilename alone, the other fields of f being ignored, and stops at the first
// hit.
void FolderMetadata::removeEncryptedFile(const EncryptedFile &f)
{
    for (int i = 0; i < _files.size(); ++i) {
        if (_files.at(i).originalFilename == f.originalFilename) {
            _files.removeAt(i);
            break;
        }
    }
}

// Unlike removeEncryptedFile(), removes every entry with this server name.
void FolderMetadata::removeEncryptedFileOfServerName(const QString &encryptedFilename)
{
    _files.removeIf([&encryptedFilename](
                        const EncryptedFile &file) { return file.encryptedFilename == encryptedFilename; });
}

void FolderMetadata::removeAllEncryptedFiles()
{
    _files.clear();
}

bool FolderMetadata::isValid() const
{
    return _isMetadataValid;
}

QList<FolderMetadata::EncryptedFile> FolderMetadata::files() const
{
    return _files;
}

const QSet<QByteArray> &FolderMetadata::keyChecksums() const
{
    return _keyChecksums;
}

QByteArray FolderMetadata::metadataSignature() const
{
    return _metadataSignature;
}

QByteArray FolderMetadata::initialMetadata() const
{
    return _initialMetadata;
}

// A reference into this object: it must not be kept beyond the object's life, and its content can
// change while the top-level keys are still being fetched.
const QByteArray &FolderMetadata::binaryMetadataKeyForEncryption() const
{
    return _metadataKeyForEncryption;
}

const QByteArray &FolderMetadata::binaryMetadataKeyForDecryption() const
{
    return _metadataKeyForDecryption;
}

bool FolderMetadata::isRootEncryptedFolder() const
{
    return _isRootEncryptedFolder;
}

bool FolderMetadata::isFileDropPresent() const
{
    return !_fileDropEntries.isEmpty();
}

quint64 FolderMetadata::counter() const
{
    return _counter;
}

// Only computes: _counter stays, so repeated calls give the same number, 8 for a counter of 7.
quint64 FolderMetadata::newCounter() const
{
    // Never wraps: a document is written with a signed 64-bit counter, and 0 would be the oldest.
    constexpr quint64 highest = std::numeric_limits<qint64>::max();
    return _counter < highest ? _counter + 1 : highest;
}

// Relies on the order of the enumerators, and tells about the received document, not about the
// format that would be written.
bool FolderMetadata::isVersion2AndUp() const
{
    return _existingMetadataVersion > Version1_2;
}

FolderMetadata::MetadataVersion FolderMetadata::existingMetadataVersion() const
{
    return _existingMetadataVersion;
}

FolderMetadata::MetadataVersion FolderMetadata::encryptedMetadataVersion() const
{
    return _encryptedMetadataVersion;
}

// Capped at 2.0. The mapping from the encryption status yields no more than Version2_0 either, so
// offering 2.1 takes a change in both places.
FolderMetadata::MetadataVersion FolderMetadata::latestSupportedMetadataVersion() const
{
    const auto version = fromItemEncryptionStatusToMedataVersion(
        EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(serverApiVersion()));
    return version > Version2_0 ? Version2_0 : version;
}

// For a top-level folder: true for a new one, for one already at 2.x, and for a 1.x one as soon as
// _folderUsers has an entry. A received 1.2 document without users is thus still written as 1.x on
// a 2.0 server.
bool FolderMetadata::writesVersion2AndUp() const
{
    if (EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(serverApiVersion())
        != EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0)
        return false;
    // A tree is migrated from its top-level folder down, under that folder's lock, and the
    // top-level folder by giving it its users. Until then every document of the tree stays of
    // format 1.x: a nested one of 2.x under a 1.x top-level folder has a key no device can get.
    if (_isRootEncryptedFolder)
        return _initialMetadata.isEmpty() || _existingMetadataVersion > Version1_2 || !_folderUsers.isEmpty();
    return !_topLevelIsVersion1;
}

// On a 2.0 server a 1.2 document needs an update; a 2.1 document does not, as 2.0 is not greater.
bool FolderMetadata::encryptedMetadataNeedUpdate() const
{
    return latestSupportedMetadataVersion() > _existingMetadataVersion;
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::existingMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_existingMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::encryptedMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_encryptedMetadataVersion);
}

QStringList FolderMetadata::folderUserIds() const
{
    auto ids = _folderUsers.keys();
    // QHash has no fixed order; sorting makes the list the same on each call.
    ids.sort();
    return ids;
}

QHash<QString, QByteArray> FolderMetadata::folderUserCertificates() const
{
    QHash<QString, QByteArray> certificates;
    for (const auto &user : _folderUsers)
        certificates.insert(user.userId, user.certificatePem);
    return certificates;
}

const QJsonObject &FolderMetadata::fileDrop() const
{
    return _fileDrop;
}

// isFileDropPresent() looks at _fileDropEntries, so setting this object does not change its
// answer.
void FolderMetadata::setFileDrop(const QJsonObject &fileDrop)
{
    _fileDrop = fileDrop;
}

// Loses detail: 2.0 and 2.1 share one status, so converting 2.1 there and back gives 2.0.
// VersionUndefined becomes NotEncrypted.
EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::fromMedataVersionToItemEncryptionStatus(
    MetadataVersion metadataVersion)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (metadataVersion) {
    case Version1:
        return Status::Encrypted;
    case Version1_2:
        return Status::EncryptedMigratedV1_2;
    case Version2_0:
    case Version2_1:
        return Status::EncryptedMigratedV2_0;
    case VersionUndefined:
        break;
    }
    return Status::NotEncrypted;
}

FolderMetadata::MetadataVersion FolderMetadata::fromItemEncryptionStatusToMedataVersion(
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (encryptionStatus) {
    case Status::Encrypted:
        return Version1;
    case Status::EncryptedMigratedV1_2:
        return Version1_2;
    case Status::EncryptedMigratedV2_0:
        return Version2_0;
    case Status::NotEncrypted:
        break;
    }
    return VersionUndefined;
}

// The helper takes the key first and the data second, the reverse of this method's parameters.
// Both are byte arrays, so a mix-up would compile; decryptJsonObject() swaps them likewise.
QByteArray FolderMetadata::encryptJsonObject(const QByteArray &obj, const QByteArray &pass) const
{
    return EncryptionHelper::encryptStringSymmetric(pass, obj);
}

QByteArray FolderMetadata::decryptJsonObject(
    const QByteArray &encryptedJsonBlob, const QByteArray &pass) const
{
    return EncryptionHelper::decryptStringSymmetric(pass, encryptedJsonBlob);
}

} // namespace HVC
