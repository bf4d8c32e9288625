// File lock job: the LOCK or UNLOCK request, the lock in its reply, and what it changes in the
// journal and on disk.
#include "lockfilejobs.h"

#include "encryptedancestor.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTimer>
#include <QXmlStreamReader>

namespace HVC {

Q_LOGGING_CATEGORY(lcLockFileJob, "brevora.sync.networkjob.lockfile", QtInfoMsg)

using LockStatus = SyncFileItemEnums::LockStatus;
using LockOwnerType = SyncFileItemEnums::LockOwnerType;

LockFileJob::LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
    const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &existingEtag,
    const LockStatus requestedLockState, const LockOwnerType lockOwnerType, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _requestedLockState(requestedLockState)
    , _requestedLockOwnerType(lockOwnerType)
    , _remoteSyncPathWithTrailingSlash(remoteSyncPathWithTrailingSlash)
    , _localSyncPath(localSyncPath)
    , _existingEtag(existingEtag)
{
    if (!_localSyncPath.endsWith(QLatin1Char('/')))
        _localSyncPath.append(QLatin1Char('/'));
}

QString LockFileJob::folderRelativePath() const
{
    if (!path().startsWith(_remoteSyncPathWithTrailingSlash))
        return {};
    return path().mid(_remoteSyncPathWithTrailingSlash.size());
}

std::optional<QString> LockFileJob::lockPath() const
{
    // An encrypted file is known to the server by its mangled name only. The device that uploaded
    // it keeps a record without an encryption status: the server name is what tells.
    const QString relativePath = folderRelativePath();
    SyncJournalFileRecord record;
    if (relativePath.isEmpty() || !_journal || !_journal->getFileRecord(relativePath.toUtf8(), &record))
        return std::nullopt;
    if (record.isValid() && !record._e2eMangledName.isEmpty()) {
        const QString mangledPath = _remoteSyncPathWithTrailingSlash + record.e2eMangledName();
        qCDebug(lcLockFileJob) << "will (un)lock e2ee file path=" << path() << " remotePath=" << mangledPath;
        return mangledPath;
    }
    // Inside an encrypted folder a file without a server name is not on the server yet: its
    // plain path is never asked for.
    if (hasEncryptedAncestor(*_journal, relativePath).value_or(true))
        return std::nullopt;
    return path();
}

void LockFileJob::start()
{
    const auto lockedPath = lockPath();
    if (!lockedPath) {
        qCWarning(lcLockFileJob) << "not sending a lock request for" << path()
                                 << "- the journal knows no server name for it";
        // Reported after start() returns, as a reply would be.
        QTimer::singleShot(0, this, [this] {
            emit finishedWithError(0, tr("The file is not on the server yet."), {});
            deleteLater();
        });
        return;
    }
    qCInfo(lcLockFileJob) << "start with path:" << *lockedPath << "lock state:" << _requestedLockState
                          << "lock owner type:" << _requestedLockOwnerType;

    QNetworkRequest request;
    request.setRawHeader(QByteArrayLiteral("X-User-Lock"), QByteArrayLiteral("1"));
    if (account()->capabilities().filesLockTypeAvailable()) {
        switch (_requestedLockOwnerType) {
        case LockOwnerType::UserLock:
            request.setRawHeader(QByteArrayLiteral("X-User-Lock-Type"), QByteArrayLiteral("0"));
            break;
        case LockOwnerType::TokenLock:
            request.setRawHeader(QByteArrayLiteral("X-User-Lock-Type"), QByteArrayLiteral("2"));
            break;
        case LockOwnerType::AppLock:
            break;
        }
    }

    QByteArray verb = QByteArrayLiteral("UNLOCK");
    if (_requestedLockState == LockStatus::LockedItem) {
        verb = QByteArrayLiteral("LOCK");
        request.setRawHeader(
            QByteArrayLiteral("If-Match"), QStringLiteral("\"%1\"").arg(_existingEtag).toLatin1());
    }
    sendRequest(verb, makeDavUrl(*lockedPath), request);
    AbstractNetworkJob::start();
}

bool LockFileJob::finished()
{
    if (reply()->error() == QNetworkReply::NoError) {
        qCInfo(lcLockFileJob) << "success" << path() << _requestedLockState << _requestedLockOwnerType;
        handleReply(true);
        emit finishedWithoutError();
        return true;
    }

    qCInfo(lcLockFileJob) << "finished with error" << reply()->error() << replyErrorStringForLog(*reply())
                          << _requestedLockState << _requestedLockOwnerType << _existingEtag;
    const int httpErrorCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpErrorCode == 412) {
        const SyncJournalFileRecord record = handleReply(false);
        // Unlocking a file nobody holds has reached its goal.
        if (_requestedLockState == LockStatus::UnlockedItem && !record._lockInfo._locked)
            emit finishedWithoutError();
        else
            emit finishedWithError(httpErrorCode, errorString(), {});
    } else if (httpErrorCode == 423) {
        const SyncJournalFileRecord record = handleReply(false);
        // The holder as the journal now has it, or as the reply named it when the journal does
        // not know the file.
        const auto ownerType =
            record.isValid() ? LockOwnerType(record._lockInfo._lockOwnerType) : _lockOwnerType;
        const QString displayName =
            record.isValid() ? record._lockInfo._lockOwnerDisplayName : _userDisplayName;
        const QString editor = record.isValid() ? record._lockInfo._lockEditorApp : _editorName;
        emit finishedWithError(
            httpErrorCode, {}, ownerType == LockOwnerType::UserLock ? displayName : editor);
    } else {
        emit finishedWithError(httpErrorCode, errorString(), {});
    }
    return true;
}

SyncJournalFileRecord LockFileJob::handleReply(bool adoptEtag)
{
    const QByteArray body = reply()->readAll();
    resetState();
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            decodeStartElement(reader.name().toString(), reader);
    }
    if (reader.hasError())
        qCInfo(lcLockFileJob) << "the lock reply of" << path() << "ends early:" << reader.errorString();

    if (!parsedLockIsComplete()) {
        qCWarning(lcLockFileJob) << "incomplete lock in the reply for" << path()
                                 << "- the journal keeps its record";
        return {};
    }

    if (!_journal) {
        qCInfo(lcLockFileJob) << "the journal of" << path() << "is gone: the lock is not recorded";
        return {};
    }
    const QString relativePath = folderRelativePath();
    SyncJournalFileRecord record;
    if (relativePath.isEmpty() || !_journal->getFileRecord(relativePath.toUtf8(), &record)
        || !record.isValid())
        return {};

    const SyncJournalFileRecord before = record;
    setFileRecordLocked(record, adoptEtag);
    updateLocalPermissions(before, record);

    if (const auto result = _journal->setFileRecord(record); !result)
        qCWarning(lcLockFileJob) << "Error when setting the file record to the database" << record.path()
                                 << result.error();
    _journal->commit(QStringLiteral("lock file job"));
    return record;
}

void LockFileJob::resetState()
{
    // The parsed ETag stays: a later reply without one must not forget it.
    _lockStatus = LockStatus::UnlockedItem;
    _lockOwnerType = LockOwnerType::UserLock;
    _userDisplayName.clear();
    _editorName.clear();
    _userId.clear();
    _lockTime = 0;
    _lockTimeout = 0;
    _lockToken.clear();
}

void LockFileJob::decodeStartElement(const QString &name, QXmlStreamReader &reader)
{
    bool ok = false;
    if (name == QLatin1String("lock")) {
        const int value = reader.readElementText().toInt(&ok);
        if (ok)
            _lockStatus = LockStatus(value);
    } else if (name == QLatin1String("lock-owner-type")) {
        const int value = reader.readElementText().toInt(&ok);
        _lockOwnerType = ok ? LockOwnerType(value) : LockOwnerType::UserLock;
    } else if (name == QLatin1String("lock-owner-displayname")) {
        _userDisplayName = reader.readElementText();
    } else if (name == QLatin1String("lock-owner")) {
        _userId = reader.readElementText();
    } else if (name == QLatin1String("lock-owner-editor")) {
        _editorName = reader.readElementText();
    } else if (name == QLatin1String("lock-time")) {
        const qint64 value = reader.readElementText().toLongLong(&ok);
        if (ok)
            _lockTime = value;
    } else if (name == QLatin1String("lock-timeout")) {
        const qint64 value = reader.readElementText().toLongLong(&ok);
        if (ok)
            _lockTimeout = value;
    } else if (name == QLatin1String("lock-token")) {
        _lockToken = reader.readElementText();
    } else if (name == QLatin1String("getetag")) {
        // As the journal keeps ETags everywhere else: bare, without quotes.
        _etag = Utility::normalizeEtag(reader.readElementText().toUtf8());
    }
}

bool LockFileJob::parsedLockIsComplete() const
{
    if (_lockStatus != LockStatus::LockedItem)
        return true;
    const bool ownerKnown = (_lockOwnerType == LockOwnerType::AppLock && !_editorName.isEmpty())
        || _lockOwnerType == LockOwnerType::TokenLock
        || (_lockOwnerType == LockOwnerType::UserLock && !_userDisplayName.isEmpty());
    return ownerKnown && !_userId.isEmpty() && _lockTime >= 1;
}

void LockFileJob::setFileRecordLocked(SyncJournalFileRecord &record, bool adoptEtag) const
{
    record._lockInfo._locked = _lockStatus == LockStatus::LockedItem;
    record._lockInfo._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    record._lockInfo._lockOwnerDisplayName = _userDisplayName;
    record._lockInfo._lockOwnerId = _userId;
    record._lockInfo._lockEditorApp = _editorName;
    record._lockInfo._lockTime = _lockTime;
    record._lockInfo._lockTimeout = _lockTimeout;
    record._lockInfo._lockToken = _lockToken;
    // A 412 on LOCK means the server's file changed: taking its ETag would make the next sync
    // skip the download, and a local edit would then overwrite that version.
    if (adoptEtag && !_etag.isEmpty())
        record._etag = _etag;
}

bool LockFileJob::isForeignLock(const SyncJournalFileLockInfo &lock) const
{
    return lock._locked
        && (lock._lockOwnerType == static_cast<qint64>(LockOwnerType::AppLock)
            || lock._lockOwnerId != account()->davUser());
}

void LockFileJob::updateLocalPermissions(
    const SyncJournalFileRecord &before, const SyncJournalFileRecord &after) const
{
    // The reply may come long after the request, by when the file or a folder above it may be a
    // link: the bits change through handles from the folder's root, never through a link.
    const QByteArray relative = QFile::encodeName(after.path());
    const auto setReadOnly = [this, &relative](bool readonly, bool weak) {
        QString error;
        if (!FileSystem::setFileReadOnlyBelow(_localSyncPath, relative, readonly, weak, &error))
            qCWarning(lcLockFileJob) << "the write bits of" << relative << "stay as they are:" << error;
    };
    if (isForeignLock(after._lockInfo)) {
        setReadOnly(true, false);
        return;
    }
    // Nothing else would give the file back its write bits: the journal now says unlocked, so
    // the next sync sees no lock change. The server's own refusal to write keeps it read-only.
    const RemotePermissions &permissions = after._remotePerm;
    const bool serverAllowsWriting =
        permissions.isNull() || permissions.testPermission(RemotePermissions::CanWrite);
    if (isForeignLock(before._lockInfo) && !after._lockInfo._locked && serverAllowsWriting)
        setReadOnly(false, true);
}

} // namespace HVC
