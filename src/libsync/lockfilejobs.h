// Locks or unlocks one file on the server (WebDAV LOCK and UNLOCK with the user-lock headers)
// and writes the lock the server reports into the folder's journal.
#pragma once

#include "abstractnetworkjob.h"
#include "syncenums.h"
#include "syncjournalfilerecord.h"

#include <QPointer>

#include <optional>

class QXmlStreamReader;

namespace HVC {

class SyncJournalDb;

// Made only by the account (one per path and requested state), started at once; reports
// exactly one of finishedWithoutError / finishedWithError and deletes itself. `path` is the
// file's server path below the WebDAV root, beginning with "/": the remote sync path (ending in
// "/") followed by the file's path in the journal. A lock held by an app or another user makes
// the local file read-only; when a later answer shows it gone, the file is writable again
// (unless the server's permissions say otherwise). The journal is not owned: when it goes before
// the reply (its folder was removed), the reply writes nothing. Main thread only.
class TOLVARYSYNC_EXPORT LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
        const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath,
        const QString &existingEtag, const SyncFileItemEnums::LockStatus requestedLockState,
        const SyncFileItemEnums::LockOwnerType lockOwnerType, QObject *parent = nullptr);

    void start() override;

signals:
    void finishedWithError(int httpErrorCode, const QString &errorString, const QString &lockOwnerName);
    void finishedWithoutError();

private:
    bool finished() override;

    // The file's path in the folder's journal; empty when the job's path lies outside the
    // remote sync path.
    [[nodiscard]] QString folderRelativePath() const;
    // Where the request goes: by the record's server name inside an encrypted folder, the plain
    // path outside one; none where the server may not learn the name or the journal cannot tell.
    [[nodiscard]] std::optional<QString> lockPath() const;
    // Parses the reply's lock and writes it into the journal; the record written, or an invalid
    // one when nothing was written. The reply's ETag replaces the journal's only when adoptEtag:
    // a refused request (412, 423) may show a server version this client never downloaded.
    SyncJournalFileRecord handleReply(bool adoptEtag);
    void resetState();
    void decodeStartElement(const QString &name, QXmlStreamReader &reader);
    [[nodiscard]] bool parsedLockIsComplete() const;
    void setFileRecordLocked(SyncJournalFileRecord &record, bool adoptEtag) const;
    void updateLocalPermissions(
        const SyncJournalFileRecord &before, const SyncJournalFileRecord &after) const;
    [[nodiscard]] bool isForeignLock(const SyncJournalFileLockInfo &lock) const;

    QPointer<SyncJournalDb> _journal;
    SyncFileItemEnums::LockStatus _requestedLockState = SyncFileItemEnums::LockStatus::LockedItem;
    SyncFileItemEnums::LockOwnerType _requestedLockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;

    SyncFileItemEnums::LockStatus _lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _userDisplayName;
    QString _editorName;
    QString _userId;
    QByteArray _etag;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;

    QString _remoteSyncPathWithTrailingSlash;
    QString _localSyncPath;
    QString _existingEtag;
};

} // namespace HVC
