// The journal's row for one synchronised item, and the server-side lock it carries.
#pragma once

#include "folderquota.h"
#include "remotepermissions.h"
#include "rezodlib.h"
#include "syncenums.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace HVC {

// A server-side file lock as the journal stores it. A plain value.
struct TOLVARY_REZOD_EXPORT SyncJournalFileLockInfo
{
    bool _locked = false;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    // A SyncFileItemEnums::LockOwnerType value.
    qint64 _lockOwnerType = 0;
    QString _lockEditorApp;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
};

// One row of the journal's metadata table, passed by value. An empty _path means "no record":
// every lookup clears it first, so a lookup that finds nothing leaves an invalid record.
class TOLVARY_REZOD_EXPORT SyncJournalFileRecord
{
public:
    // Path relative to the sync folder, UTF-8 bytes as stored, "/"-separated, no leading "/".
    bool isValid() const { return !_path.isEmpty(); }
    bool isDirectory() const { return _type == ItemTypeDirectory || _type == ItemTypeVirtualDirectory; }
    bool isE2eEncrypted() const
    {
        return _e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    }

    QString path() const { return QString::fromUtf8(_path); }
    QString e2eMangledName() const { return QString::fromUtf8(_e2eMangledName); }

    // The leading decimal digits of the file id: "00004711abc" gives "00004711".
    QByteArray numericFileId() const;

    QByteArray _path;
    quint64 _inode = 0;
    qint64 _modtime = 0;
    ItemType _type = ItemTypeSkip;
    // "_invalid_" makes the next sync list the directory from the server again.
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    RemotePermissions _remotePerm;
    bool _serverHasIgnoredFiles = false;
    // "TYPE:checksum", empty when none.
    QByteArray _checksumHeader;
    QByteArray _e2eMangledName;
    EncryptionStatusEnums::JournalDbEncryptionStatus _e2eEncryptionStatus =
        EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    SyncJournalFileLockInfo _lockInfo;
    bool _isShared = false;
    // Milliseconds since the epoch.
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;
    bool _isLivePhoto = false;
    QString _livePhotoFile;
    FolderQuota _folderQuota;
};

// Compares what a sync decides on: path up to the checksum header. Lock, share, live-photo,
// encryption and quota fields take no part.
TOLVARY_REZOD_EXPORT bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs);
inline bool operator!=(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    return !(lhs == rhs);
}

} // namespace HVC

Q_DECLARE_METATYPE(HVC::SyncJournalFileRecord)
