// One path of one sync run: what discovery found, what propagation must do and what came of
// it, with its conversions from and to journal records and WebDAV properties.
#pragma once

#include "errorcategory.h"
#include "folderquota.h"
#include "remotepermissions.h"
#include "syncenums.h"
#include "syncfileitemfwd.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>

namespace HVC {

TOLVARYSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFileItem)

    class SyncJournalFileRecord;

namespace EncryptionStatusEnums {
    // EncryptedMigratedV1_2Invalid reads as Encrypted; values outside the table as NotEncrypted.
    TOLVARYSYNC_EXPORT ItemEncryptionStatus fromDbEncryptionStatus(JournalDbEncryptionStatus status);
    // Never produces EncryptedMigratedV1_2Invalid.
    TOLVARYSYNC_EXPORT JournalDbEncryptionStatus toDbEncryptionStatus(ItemEncryptionStatus status);
    // The item state that matches a server's end-to-end encryption API version.
    TOLVARYSYNC_EXPORT ItemEncryptionStatus fromEndToEndEncryptionApiVersion(double version);
}

// Where a journal record's inode comes from: the disk, by the item's path, or the item, whose
// caller read it from the file it holds open.
enum class RecordInode { FromDisk, FromItem };

// A plain value, copied member-wise; items travel as SyncFileItemPtr and are changed on the
// main thread only. Paths are relative to the sync root and "/"-separated; the item's
// destination is _renameTarget when set, else _file.
class TOLVARYSYNC_EXPORT SyncFileItem
{
    Q_GADGET

public:
    // The numbers of these enumerations are stored and compared; never reorder them.
    enum Direction {
        None = 0,
        // Local to server.
        Up = 1,
        // Server to local.
        Down = 2,
    };
    Q_ENUM(Direction)

    enum Status {
        NoStatus = 0,
        // Ends the whole run.
        FatalError = 1,
        NormalError = 2,
        // Retried by the next run without being counted as a failure.
        SoftError = 3,
        Conflict = 4,
        FileIgnored = 5,
        FileLocked = 6,
        // The operation restored a state the server refused to change.
        Restoration = 7,
        FileNameInvalid = 8,
        FileNameInvalidOnServer = 9,
        FileNameClash = 10,
        // An error the user sees only in the item's details.
        DetailError = 11,
        BlacklistedError = 12,
        Success = 13,
    };
    Q_ENUM(Status)

    // How a deletion is carried out.
    enum SynchronizationOptions {
        NormalSynchronization = 0,
        WantsPermanentDeletion = 1,
        MoveToClientTrashBin = 2,
    };
    Q_ENUM(SynchronizationOptions)

    using FolderQuota = HVC::FolderQuota;

    QString destination() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }
    bool isDirectory() const { return _type == ItemTypeDirectory || _type == ItemTypeVirtualDirectory; }
    bool hasErrorStatus() const
    {
        return _status == SoftError || _status == NormalError || _status == FatalError
            || !_errorString.isEmpty();
    }

    // The journal record of the item, its inode read from localFileName (an absolute path);
    // when that cannot be read the item's own _inode is kept.
    SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;
    // The same record with the item's own _inode, for a caller that read it from the file it
    // holds open (RecordInode::FromItem).
    SyncJournalFileRecord toSyncJournalFileRecord() const;

    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec);
    // The same item under a name the caller already holds, which spares decoding the record's path.
    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec, const QString &file);

    // An item from the properties of one PROPFIND entry, keyed by name without namespace.
    static SyncFileItemPtr fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
        RemotePermissions::MountedPermissionAlgorithm algorithm);

    // Takes the lock fields of rec; nothing else changes.
    void updateLockStateFromDbRecord(const SyncJournalFileRecord &rec);

    // Same first-found path, case-sensitively.
    friend bool operator==(const SyncFileItem &a, const SyncFileItem &b)
    {
        return a._originalFile == b._originalFile;
    }

    // Sorts by destination so that a directory comes right before its contents, and its contents
    // before any sibling whose name merely starts with the directory's name ("a", "a/b", "a b",
    // "a.txt"); otherwise plain, case-sensitive UTF-16 order.
    friend bool operator<(const SyncFileItem &a, const SyncFileItem &b)
    {
        return destinationLess(a.destinationRef(), b.destinationRef());
    }

    // Before any rename.
    QString _file;
    QString _renameTarget;
    // As first discovered; equality compares it.
    QString _originalFile;
    // The mangled server-side path of an end-to-end-encrypted item.
    QString _encryptedFileName;

    ItemType _type : 3 = ItemTypeSkip;
    Direction _direction : 3 = None;
    // The server folder holds entries excluded locally.
    bool _serverHasIgnoredFiles : 1 = false;
    bool _hasBlacklistEntry : 1 = false;
    bool _errorMayBeBlacklisted : 1 = false;
    Status _status : 4 = NoStatus;
    bool _isRestoration : 1 = false;
    // On the selective-sync block list.
    bool _isSelectiveSync : 1 = false;

    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatus =
        EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // The state that matches the server's encryption API version.
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionServerCapability =
        EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // As last seen on the server.
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatusRemote =
        EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    quint16 _httpErrorCode = 0;
    RemotePermissions _remotePerm;
    // User-visible; non-empty only after an error.
    QString _errorString;
    QString _errorExceptionName;
    QString _errorExceptionMessage;
    QByteArray _responseTimeStamp;
    QByteArray _requestId;
    // Files the operation stands for in progress counts (a removed folder may stand for more).
    quint32 _affectedItems = 1;

    SyncInstructions _instruction = REZOD_INSTRUCTION_NONE;
    // Seconds since the epoch, of the new side.
    qint64 _modtime = 0;
    QByteArray _etag;
    qint64 _size = 0;
    quint64 _inode = 0;
    // The file system of _inode as this run's discovery saw the file; 0 when unknown (an item
    // made from the journal, which keeps no device). Never stored.
    quint64 _device = 0;
    QByteArray _fileId;
    // "TYPE:hexdigest" of the new side.
    QByteArray _checksumHeader;

    // Of the copy being overwritten: on disk for downloads, on the server for uploads.
    qint64 _previousSize = 0;
    qint64 _previousModtime = 0;

    QString _directDownloadUrl;
    QString _directDownloadCookies;

    SyncFileItemEnums::LockStatus _locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString _lockOwnerId;
    QString _lockOwnerDisplayName;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _lockEditorApp;
    // Seconds since the epoch, and a lifetime in seconds.
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;

    bool _isShared = false;
    // Milliseconds since the epoch.
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;

    bool _isFileDropDetected = false;
    bool _isEncryptedMetadataNeedUpdate = false;
    // The folder's document lists a server name the folder lacks, or a nested folder has none:
    // a run was cut off between a store and what it described.
    bool _isEncryptedMetadataIncomplete = false;
    // For an encrypted folder: folders the server holds in it that its metadata lost, each as
    // (server name, name) from this device's journal, to be listed again before its contents run.
    QList<QPair<QString, QString>> _e2eFoldersToList;
    bool _isAnyInvalidCharChild = false;
    bool _isAnyCaseClashChild = false;

    bool _isLivePhoto = false;
    QString _livePhotoFile;

    // The local permissions of the file must be repaired.
    bool _isPermissionsInvalid = false;

    // Why discovery decided what it did; only removals keep it into propagation.
    QString _discoveryResult;

    SynchronizationOptions _wantsSpecificActions = NormalSynchronization;
    // A removal on the server that an encrypted move leaves behind: the path that goes up in its
    // place. The removal waits until that has gone up.
    QString _movedTo;

    FolderQuota _folderQuota;

private:
    const QString &destinationRef() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }
    // The order of operator<: plain UTF-16 order in which "/" comes before every other unit.
    static bool destinationLess(QStringView left, QStringView right);
};

using SyncFileItemVector = QList<SyncFileItemPtr>;

// Identity for equality (QSharedPointer's own), the items' order for sorting.
inline bool operator<(const SyncFileItemPtr &a, const SyncFileItemPtr &b)
{
    return *a < *b;
}

} // namespace HVC

Q_DECLARE_METATYPE(HVC::SyncFileItem)
Q_DECLARE_METATYPE(HVC::SyncFileItemPtr)
