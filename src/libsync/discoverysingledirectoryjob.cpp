// The server listing of one directory for discovery.
#include "discoverysingledirectoryjob.h"

#include "capabilities.h"
#include "clientsideencryptionjobs.h"
#include "e2eememberchangereports.h"
#include "foldermetadata.h"
#include "foldermetadatatrust.h"
#include "lscoljob.h"
#include "syncfileitem.h"
#include "utility.h"

#include <QJsonDocument>
#include <QSet>

#include <QLoggingCategory>
#include <QNetworkReply>

namespace HVC {

// The category of the whole discovery; the phase and the local listing log to it too.
Q_LOGGING_CATEGORY(lcDiscovery, "brevora.sync.discovery", QtInfoMsg)

namespace {

    bool isXmlContentType(const QByteArray &contentType)
    {
        return contentType.contains("application/xml; charset=utf-8")
            || contentType.contains("application/xml; charset=\"utf-8\"")
            || contentType.contains("text/xml; charset=utf-8")
            || contentType.contains("text/xml; charset=\"utf-8\"");
    }

    // A path with single separators and no trailing one, as the listing parser reports entries.
    QString normalisedPath(const QString &path)
    {
        QString result;
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            result += QLatin1Char('/');
            result += part;
        }
        return result;
    }

} // namespace

DiscoverySingleDirectoryJob::DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
    const QString &remoteRootPath, const QSet<QString> &topLevelEncryptedPaths,
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus, QObject *parent)
    : QObject(parent)
    , _listedPath(remoteRootPath + path)
    , _remoteRootPath(remoteRootPath)
    , _relativePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path)))
    , _account(account)
    , _currentEncryptionStatus(encryptionStatus)
    , _topLevelEncryptedPaths(topLevelEncryptedPaths)
{
}

bool DiscoverySingleDirectoryJob::isAcceptableName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void DiscoverySingleDirectoryJob::start()
{
    auto *job = new LsColJob(_account, _listedPath);
    job->setProperties(
        LsColJob::defaultProperties(_isRootListing ? LsColJob::RootFolder : LsColJob::ChildFolder, _account));
    connect(job, &LsColJob::directoryListingIterated, this,
        &DiscoverySingleDirectoryJob::directoryListingIteratedSlot);
    connect(
        job, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(job, &LsColJob::finishedWithoutError, this,
        &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);
    _listingJob = job;
    job->start();
}

void DiscoverySingleDirectoryJob::abort()
{
    if (_listingJob && _listingJob->reply())
        _listingJob->reply()->abort();
}

RemotePermissions::MountedPermissionAlgorithm DiscoverySingleDirectoryJob::mountedPermissionAlgorithm() const
{
    return _account->serverHasMountRootProperty()
        ? RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty
        : RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters;
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(
    const QString &file, const QMap<QString, QString> &properties)
{
    // The parser lets through only the listed collection and its direct children, so the
    // collection is the entry whose path is the listed one; servers need not send it first.
    if (_directoryHref.isNull()) {
        QString listed;
        if (_listingJob && _listingJob->reply())
            listed = _listingJob->reply()->request().url().path(QUrl::FullyDecoded);
        _directoryHref = normalisedPath(listed);
    }
    _anyEntrySeen = true;

    const bool isDirectoryItself = !_directoryEntrySeen && normalisedPath(file) == _directoryHref;
    if (isDirectoryItself) {
        _directoryEntrySeen = true;
        // A file where a folder was expected (a type change): what it carries says nothing
        // about the folder, least of all whether entries may be added to it.
        if (properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection")))
            handleDirectoryEntry(properties);
        else
            qCWarning(lcDiscovery) << "The listed path" << _listedPath << "is not a folder on the server";
    } else {
        handleChildEntry(file, properties);
    }
}

void DiscoverySingleDirectoryJob::handleDirectoryEntry(const QMap<QString, QString> &properties)
{
    const auto permissions = properties.constFind(QStringLiteral("permissions"));
    if (permissions != properties.constEnd()) {
        emit firstDirectoryPermissions(
            RemotePermissions::fromServerString(*permissions, mountedPermissionAlgorithm(), properties));
    }

    const auto fingerprint = properties.constFind(QStringLiteral("data-fingerprint"));
    if (fingerprint != properties.constEnd()) {
        _serverFingerprint = fingerprint->toUtf8();
        if (_serverFingerprint.isEmpty())
            _serverFingerprint = "[empty]";
    }

    const auto fileId = properties.constFind(QStringLiteral("fileid"));
    if (fileId != properties.constEnd()) {
        _localFileId = fileId->toUtf8();
        bool ok = false;
        const qlonglong numericFileId = _localFileId.toLongLong(&ok);
        if (ok) {
            qCDebug(lcDiscovery) << "received numericFileId=" << numericFileId;
            emit firstDirectoryFileId(numericFileId);
        } else {
            qCWarning(lcDiscovery) << "conversion to qint64 failed _localFileId=" << _localFileId;
        }
    }

    const auto encrypted = properties.constFind(QStringLiteral("is-encrypted"));
    if (encrypted != properties.constEnd() && *encrypted == QLatin1String("1"))
        _currentEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;

    const auto used = properties.constFind(QString::fromLatin1(FolderQuota::usedBytesC));
    const auto available = properties.constFind(QString::fromLatin1(FolderQuota::availableBytesC));
    if (used != properties.constEnd() && available != properties.constEnd()) {
        _folderQuota.bytesUsed = LsColJob::quotaFromProperty(*used);
        _folderQuota.bytesAvailable = LsColJob::quotaFromProperty(*available);
        qCDebug(lcDiscovery) << "Setting quota for" << _listedPath << "bytesUsed:" << _folderQuota.bytesUsed
                             << "bytesAvailable:" << _folderQuota.bytesAvailable;
        emit setfolderQuota(_folderQuota);
    }

    const auto etag = properties.constFind(QStringLiteral("getetag"));
    if (etag != properties.constEnd())
        _directoryEtag = Utility::normalizeEtag(etag->toUtf8());
}

void DiscoverySingleDirectoryJob::handleChildEntry(
    const QString &file, const QMap<QString, QString> &properties)
{
    RemoteInfo info;
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    info.name = slash < 0 ? file : file.mid(slash + 1);
    if (!isAcceptableName(info.name)) {
        qCWarning(lcDiscovery) << "Refusing the listed name" << info.name << "in" << _listedPath;
        _refusedNames.append(info.name);
        return;
    }
    info.size = -1;
    LsColJob::propertyMapToRemoteInfo(properties, mountedPermissionAlgorithm(), info);
    if (info.isDirectory)
        info.size = 0;

    if (_firstChildEtag.isEmpty()) {
        const auto etag = properties.constFind(QStringLiteral("getetag"));
        if (etag != properties.constEnd())
            _firstChildEtag = Utility::normalizeEtag(etag->toUtf8());
    }
    _childEntries.append(std::move(info));
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    if (!_anyEntrySeen) {
        qCWarning(lcDiscovery) << "Server error: PROPFIND reply is not XML formatted!" << _listedPath;
        finishWith(HttpError{0, tr("Server error: PROPFIND reply is not XML formatted!")});
        return;
    }

    QDateTime time;
    if (_listingJob) {
        const QString date = QString::fromLatin1(_listingJob->responseTimestamp())
                                 .replace(QLatin1String("GMT"), QLatin1String("+0000"));
        time = QDateTime::fromString(date, Qt::RFC2822Date);
    }
    const QByteArray directoryEtag = _directoryEtag.isEmpty() ? _firstChildEtag : _directoryEtag;

    if (_currentEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
        && _account->capabilities().clientSideEncryptionAvailable()) {
        emit etag(directoryEtag, time);
        fetchE2eMetadata();
        return;
    }

    emit etag(directoryEtag, time);
    finishWith(std::move(_childEntries));
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    const QByteArray contentType = reply->rawHeader("Content-Type");
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString message = _listingJob ? _listingJob->errorString() : reply->errorString();
    qCWarning(lcDiscovery) << "LSCOL job error" << replyErrorStringForLog(*reply) << httpCode
                           << reply->error();

    if (!isXmlContentType(contentType) && reply->error() == QNetworkReply::NoError) {
        message = tr("The server returned an unexpected response that couldn’t be read. "
                     "Please reach out to your server administrator.”");
        qCWarning(lcDiscovery) << "Server error: PROPFIND reply is not XML formatted!";
    }
    if (reply->error() == QNetworkReply::ContentAccessDenied)
        emit _account->termsOfServiceNeedToBeChecked();

    finishWith(HttpError{httpCode, message});
}

void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    // Without an id the folder's trust cannot be found, nor its document asked for.
    if (_localFileId.isEmpty()) {
        qCWarning(lcDiscovery) << "the encrypted folder" << _listedPath << "is listed without an id";
        _account->reportClientStatus(ClientStatusReportingStatus::E2eeErrorGeneral);
        failMetadata(FolderMetadataTrust::refusalMessage(FolderMetadataTrust::missingIdCause()));
        return;
    }
    auto *job = new GetMetadataApiJob(_account, _localFileId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &DiscoverySingleDirectoryJob::metadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &DiscoverySingleDirectoryJob::metadataError);
    job->start();
}

void DiscoverySingleDirectoryJob::metadataReceived(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcDiscovery) << "Metadata received, applying it to the result list";
    const auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCCritical(lcDiscovery) << "metadataReceived must be called from GetMetadataApiJob's signal";
        failMetadata(tr("Encrypted metadata setup error!"));
        return;
    }

    QString topLevelPath = QStringLiteral("/");
    for (const QString &path : std::as_const(_topLevelEncryptedPaths)) {
        if (path == _listedPath) {
            topLevelPath = QStringLiteral("/");
            break;
        }
        if (_listedPath.startsWith(path + QLatin1Char('/'))) {
            topLevelPath = path;
            break;
        }
    }

    const QByteArray metadataText = statusCode == 404 ? QByteArray() : json.toJson(QJsonDocument::Compact);
    const auto version = FolderMetadata::setupVersionFromExistingMetadata(metadataText);
    if (version >= FolderMetadata::Version2_0 && job->signature().isEmpty()) {
        qCWarning(lcDiscovery) << "Initial signature is empty." << _listedPath;
        _account->reportClientStatus(ClientStatusReportingStatus::E2eeErrorGeneral);
        failMetadata(tr("Encrypted metadata setup error: initial signature from server is empty."));
        return;
    }

    const RootEncryptedFolderInfo rootInfo(
        Utility::fullRemotePathToRemoteSyncRootRelative(topLevelPath, _remoteRootPath));
    _topLevelRelativePath = FolderPlace::relativePath(topLevelPath, _remoteRootPath);
    const auto folderType = _topLevelEncryptedPaths.contains(_listedPath)
        ? FolderMetadata::FolderType::Root
        : FolderMetadata::FolderType::Nested;
    const QSharedPointer<FolderMetadata> metadata(
        new FolderMetadata(_account, _remoteRootPath, metadataText, rootInfo, job->signature(), folderType));
    connect(metadata.data(), &FolderMetadata::setupComplete, this,
        [this, metadata] { metadataSetupComplete(metadata); });
}

void DiscoverySingleDirectoryJob::metadataSetupComplete(const QSharedPointer<FolderMetadata> &metadata)
{
    // The connection holds the metadata; once run it has nothing more to say.
    disconnect(metadata.data(), &FolderMetadata::setupComplete, this, nullptr);
    if (!metadata->isValid()) {
        qCWarning(lcDiscovery) << "the metadata of" << _listedPath << "cannot be read";
        const QString reason = metadata->errorString();
        failMetadata(metadata->isSignatureRefused()
                ? FolderMetadataTrust::refusalMessage(FolderMetadataTrust::unsignedCause())
                : reason.isEmpty() ? tr("Encrypted metadata setup error!")
                                   : reason);
        return;
    }
    // A document this device cannot trust names nothing: the folder is skipped, so nothing it
    // lists, lacks or changes reaches the local side.
    const FolderPlace place{_localFileId, _relativePath, _topLevelRelativePath, _remoteRootPath};
    FolderMetadataTrust::check(
        _account, _journal.data(), metadata, place, this, [this, metadata](const QString &refusal) {
            if (!refusal.isEmpty()) {
                qCWarning(lcDiscovery) << "refusing the metadata of" << _listedPath << ":" << refusal;
                _account->reportClientStatus(ClientStatusReportingStatus::E2eeErrorGeneral);
                failMetadata(FolderMetadataTrust::refusalMessage(refusal));
                return;
            }
            applyMetadata(*metadata);
        });
}

void DiscoverySingleDirectoryJob::applyMetadata(const FolderMetadata &metadata)
{
    if (metadata.isRootEncryptedFolder() && _journal) {
        const auto reports = E2eeMemberChangeReports::settle(
            _journal.data(), _localFileId, metadata.folderUserCertificates().keys());
        if (!reports.isEmpty())
            emit memberChangesSettled(reports);
    }
    _isFileDropDetected = metadata.isFileDropPresent();
    _encryptedMetadataNeedUpdate = metadata.encryptedMetadataNeedUpdate();
    _requiredEncryptionStatus = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
        _account->capabilities().clientSideEncryptionVersion());
    _currentEncryptionStatus = metadata.existingMetadataEncryptionStatus();

    const auto files = metadata.files();
    QSet<QString> serverNames;
    for (const auto &entry : std::as_const(_childEntries))
        serverNames.insert(entry.name);
    _encryptedMetadataIncomplete =
        std::any_of(files.cbegin(), files.cend(), [&serverNames](const FolderMetadata::EncryptedFile &entry) {
            return !serverNames.contains(entry.encryptedFilename);
        });
    const QString mangledPrefix = _listedPath.mid(1) + QLatin1Char('/');
    QSet<QString> plainNames;
    for (auto it = _childEntries.begin(); it != _childEntries.end();) {
        const auto file =
            std::find_if(files.cbegin(), files.cend(), [&it](const FolderMetadata::EncryptedFile &entry) {
                return entry.encryptedFilename == it->name;
            });
        if (file == files.cend()) {
            // No member put it there: synced, it would bring the server's files down and take
            // the user's up readable.
            if (it->isDirectory) {
                qCWarning(lcDiscovery) << "Refusing the folder" << it->name << "in" << _listedPath
                                       << "that the encrypted metadata does not list";
                it->isUnlistedInEncryptedFolder = true;
            }
            ++it;
            continue;
        }
        // A decrypted name is the server's word too: it may not leave the folder.
        if (!isAcceptableName(file->originalFilename)) {
            qCWarning(lcDiscovery) << "Refusing the decrypted name" << file->originalFilename << "in"
                                   << _listedPath;
            _refusedNames.append(file->originalFilename);
            it = _childEntries.erase(it);
            continue;
        }
        it->isE2eEncrypted = true;
        it->e2eMangledName = mangledPrefix + it->name;
        it->name = file->originalFilename;
        plainNames.insert(it->name);
        ++it;
    }
    // A change cut short between the metadata store and the server step (a folder's entry dropped
    // before its deletion) leaves a folder no entry names. Where this device synced that very
    // folder here (same server name, same id), its journal has the name: the folder is synced
    // under it and listed again, and the run decides from there as for any listed folder. A folder
    // this device never synced stays refused: it may hold what no member put there.
    // A file left so cannot be read by anyone, its key gone with its entry: where this device
    // synced that very version here, it goes from the server, and its name is taken as deleted
    // there. Any other unlisted file stays as it is.
    for (auto &entry : _childEntries) {
        const bool unlistedFile = !entry.isDirectory && !entry.isE2eEncrypted;
        if (!entry.isUnlistedInEncryptedFolder && !unlistedFile)
            continue;
        const QString name = journalNameOfUnlisted(entry);
        if (name.isEmpty() || plainNames.contains(name))
            continue;
        qCInfo(lcDiscovery) << "the unlisted" << (unlistedFile ? "file" : "folder") << entry.name << "in"
                            << _listedPath << "is" << name << "of this device's journal";
        if (unlistedFile)
            entry.isLeftoverInEncryptedFolder = true;
        else
            _foldersToList.append({entry.name, name});
        entry.isUnlistedInEncryptedFolder = false;
        entry.isE2eEncrypted = !unlistedFile;
        entry.e2eMangledName = mangledPrefix + entry.name;
        entry.name = name;
        plainNames.insert(name);
    }
    // An unlisted folder under the plain name of a listed entry gives way to it.
    _childEntries.removeIf([this, &plainNames](const RemoteInfo &entry) {
        if (!entry.isUnlistedInEncryptedFolder || !plainNames.contains(entry.name))
            return false;
        _refusedEncryptedNames.append({entry.name, unlistedFolderMessage()});
        return true;
    });
    for (const auto &name : metadata.refusedFileDropNames()) {
        _refusedEncryptedNames.append({name,
            tr("An item dropped into this folder was not added: another item of the folder already has its "
               "server name.")});
    }
    finishWith(std::move(_childEntries));
}

QString DiscoverySingleDirectoryJob::journalNameOfUnlisted(const RemoteInfo &entry) const
{
    if (!_journal || entry.fileId.isEmpty())
        return {};
    const QString serverPath =
        _relativePath.isEmpty() ? entry.name : _relativePath + QLatin1Char('/') + entry.name;
    SyncJournalFileRecord record;
    if (!_journal->getFileRecordByE2eMangledName(serverPath, &record) || !record.isValid()
        || record.isDirectory() != entry.isDirectory || record._fileId != entry.fileId)
        return {};
    // A file only as the version synced here: any other is one this device never saw.
    if (!entry.isDirectory && (entry.etag.isEmpty() || record._etag != entry.etag))
        return {};
    // The record must stand in this very folder, by its name and by its server name.
    const QString path = record.path();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return {};
    SyncJournalFileRecord parent;
    if (!_journal->getFileRecord(path.left(slash), &parent) || !parent.isValid())
        return {};
    const QString parentServerPath =
        parent._e2eMangledName.isEmpty() ? parent.path() : parent.e2eMangledName();
    const QString name = path.mid(slash + 1);
    if (parentServerPath != _relativePath || !isAcceptableName(name))
        return {};
    return name;
}

QString DiscoverySingleDirectoryJob::unlistedFolderMessage()
{
    return tr("The server holds this folder inside an encrypted folder whose metadata does not list it: "
              "it is not synchronized, and nothing is uploaded into it.");
}

void DiscoverySingleDirectoryJob::metadataError(const QByteArray &fileId, int httpReturnCode)
{
    // A folder without a document yet has nothing to name; otherwise the listed names are the
    // encrypted ones, and comparing them with the local tree would plan every local entry for
    // deletion: the directory is skipped instead.
    if (_childEntries.isEmpty()) {
        qCWarning(lcDiscovery) << "E2EE Metadata job error. Trying to proceed without it." << fileId
                               << httpReturnCode;
        // A nested folder gets its document when it is made; without one, that step was cut off.
        _encryptedMetadataIncomplete =
            httpReturnCode == 404 && !_topLevelEncryptedPaths.contains(_listedPath);
        finishWith(std::move(_childEntries));
        return;
    }
    qCWarning(lcDiscovery) << "E2EE Metadata job error. The metadata of" << _listedPath
                           << "cannot be fetched (" << httpReturnCode << "); the folder is skipped.";
    failMetadata(httpReturnCode == 404
            ? FolderMetadataTrust::refusalMessage(FolderMetadataTrust::missingDocumentCause())
            : tr("Encrypted metadata setup error!"));
}

void DiscoverySingleDirectoryJob::failMetadata(const QString &message)
{
    _metadataUnavailable = true;
    finishWith(HttpError{0, message});
}

void DiscoverySingleDirectoryJob::finishWith(const HttpResult<QList<RemoteInfo>> &result)
{
    if (_finished)
        return;
    _finished = true;
    if (!result) {
        // A listing that failed, perhaps for its size, gives its records back at once, not when
        // the event loop deletes this job.
        const bool large = _childEntries.size() > releaseAfterEntries;
        _childEntries = {};
        if (large)
            LsColJob::releaseFreeHeap();
    }
    emit finished(result);
    deleteLater();
}

} // namespace HVC
