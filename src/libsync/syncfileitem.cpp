// The sync item's conversions and the encryption-status mappings shared with the journal.
#include "syncfileitem.h"

#include "checksums.h"
#include "filesystem.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDateTime>
#include <QtAlgorithms>

#include <cstring>
#include <limits>

namespace HVC {

// Turns sync items into journal records and back, and builds items from the WebDAV properties of a
// server entry. A journal round trip runs through toSyncJournalFileRecord and
// fromSyncJournalFileRecord, with the encryption mappings and the two type helpers between them,
// because item and journal do not keep the same set of states. fromProperties gets nothing but
// text, so small parsers turn missing or malformed numbers and dates into 0 instead of failing.
// The ordering behind operator< is here as well: destinationLess asks mismatch for the first
// difference and decides on that one position.
Q_LOGGING_CATEGORY(lcFileItem, "brevora.sync.fileitem", QtInfoMsg)

namespace EncryptionStatusEnums {

    // Not an exact inverse of toDbEncryptionStatus: a record with EncryptedMigratedV1_2Invalid
    // loads as Encrypted, and saving that item writes plain Encrypted, so the invalid marker is
    // gone after the first rewrite.
    ItemEncryptionStatus fromDbEncryptionStatus(JournalDbEncryptionStatus status)
    {
        switch (status) {
        case JournalDbEncryptionStatus::Encrypted:
        case JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid:
            return ItemEncryptionStatus::Encrypted;
        case JournalDbEncryptionStatus::EncryptedMigratedV1_2:
            return ItemEncryptionStatus::EncryptedMigratedV1_2;
        case JournalDbEncryptionStatus::EncryptedMigratedV2_0:
            return ItemEncryptionStatus::EncryptedMigratedV2_0;
        // NotEncrypted leaves the switch the same way as a number that matches no label. With no
        // default label, a compiler that checks switches over enumerations can still report an
        // enumerator added later.
        case JournalDbEncryptionStatus::NotEncrypted:
            break;
        }
        return ItemEncryptionStatus::NotEncrypted;
    }

    JournalDbEncryptionStatus toDbEncryptionStatus(ItemEncryptionStatus status)
    {
        // Converted label by label and not by casting the number, so the two enumerations are free
        // to number their states differently.
        switch (status) {
        case ItemEncryptionStatus::Encrypted:
            return JournalDbEncryptionStatus::Encrypted;
        case ItemEncryptionStatus::EncryptedMigratedV1_2:
            return JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        case ItemEncryptionStatus::EncryptedMigratedV2_0:
            return JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        case ItemEncryptionStatus::NotEncrypted:
            break;
        }
        return JournalDbEncryptionStatus::NotEncrypted;
    }

    ItemEncryptionStatus fromEndToEndEncryptionApiVersion(double version)
    {
        // Tested from the highest threshold down, so a version gets the newest state it reaches:
        // 2.1 gives EncryptedMigratedV2_0, 1.2 gives EncryptedMigratedV1_2, 1.1 gives Encrypted
        // and 0.9 NotEncrypted. With 1.0 tested first, the later versions would all end as
        // Encrypted.
        if (version >= 2.0)
            return ItemEncryptionStatus::EncryptedMigratedV2_0;
        if (version >= 1.2)
            return ItemEncryptionStatus::EncryptedMigratedV1_2;
        if (version >= 1.0)
            return ItemEncryptionStatus::Encrypted;
        return ItemEncryptionStatus::NotEncrypted;
    }

} // namespace EncryptionStatusEnums

namespace {

    using namespace SyncFileItemEnums;

    // The type as the journal must keep it: transient download and dehydration states are stored
    // as the state they lead to.
    ItemType recordType(const SyncFileItem &item)
    {
        switch (item._type) {
        case ItemTypeVirtualFileDownload:
            qCInfo(lcFileItem)
                << "Changing item type from ItemTypeVirtualFileDownload to normal file to avoid "
                   "wrong record type in database"
                << item._file;
            return ItemTypeFile;
        // A file being dehydrated is recorded as already virtual. Only the returned value differs;
        // the item keeps its transient type.
        case ItemTypeVirtualFileDehydration:
            return ItemTypeVirtualFile;
        default:
            return item._type;
        }
    }

    // The item keeps its type in three bits: a journal value outside the enumeration would come
    // out as some other type, so it is refused instead.
    ItemType itemTypeFromRecord(const SyncJournalFileRecord &rec)
    {
        // Checked as a full int, before the value reaches the three-bit field: the low three bits
        // of 8 are 0, so an unchecked 8 would turn into the type numbered 0.
        const int type = int(rec._type);
        if (type < int(ItemTypeFile) || type > int(ItemTypeVirtualDirectory)) {
            qCWarning(lcFileItem) << "Journal record of" << rec.path() << "has the unknown item type" << type;
            // A refused record still yields an item. ItemTypeSkip is also the default of _type,
            // and isDirectory() is false for it.
            return ItemTypeSkip;
        }
        return rec._type;
    }

    // The index of the first differing code unit among the first n, else n. Compares eight, then
    // four units at a time: sorting a run's items spends most of its time here, on long shared
    // prefixes.
    qsizetype mismatch(const QChar *left, const QChar *right, qsizetype n)
    {
        qsizetype i = 0;
        for (; i + 8 <= n; i += 8) {
            // Copied with memcpy because QChar data is only sure to be aligned to two bytes, and
            // reading it through a quint64 pointer would break the aliasing rules. Two quint64
            // hold eight UTF-16 units.
            quint64 a[2];
            quint64 b[2];
            std::memcpy(a, left + i, sizeof a);
            std::memcpy(b, right + i, sizeof b);
            // A difference only ends this loop. i stays at the start of the block, and the next
            // loop finds the exact unit in one of its two halves.
            if (a[0] != b[0] || a[1] != b[1])
                break;
        }
        for (; i + 4 <= n; i += 4) {
            quint64 a;
            quint64 b;
            std::memcpy(&a, left + i, sizeof a);
            std::memcpy(&b, right + i, sizeof b);
            if (a != b) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
                // In a little-endian load the first unit has the lowest 16 bits, so the lowest set
                // bit of the XOR marks the first difference. If the third unit is the first to
                // differ, that bit is one of 32 to 47, and dividing by 16 gives 2.
                return i + qCountTrailingZeroBits(a ^ b) / 16;
#else
                // A big-endian load puts the first unit in the highest 16 bits, hence the count
                // from the other end: a first difference in the third unit leaves 32 to 47 leading
                // zeros, again 2.
                return i + qCountLeadingZeroBits(a ^ b) / 16;
#endif
            }
        }
        // At most three units are left for this loop. With n equal to 0 no loop body runs and
        // neither pointer is read.
        while (i < n && left[i] == right[i])
            ++i;
        return i;
    }

    // A non-negative decimal that fits a qint64, else 0.
    qint64 unsignedProperty(const QMap<QString, QString> &properties, const QString &key)
    {
        bool ok = false;
        // A missing key gives an empty string, which does not parse, so absent and malformed
        // values look alike to the caller. The upper limit keeps the cast below from making a
        // number above 9223372036854775807 negative.
        const qulonglong value = properties.value(key).toULongLong(&ok);
        if (!ok || value > qulonglong(std::numeric_limits<qint64>::max()))
            return 0;
        return qint64(value);
    }

    // Unlike unsignedProperty it lets negative numbers through; missing, malformed or out-of-range
    // text gives 0.
    qint64 signedProperty(const QMap<QString, QString> &properties, const QString &key)
    {
        bool ok = false;
        const qint64 value = properties.value(key).toLongLong(&ok);
        return ok ? value : 0;
    }

    // "Wed, 21 Oct 2015 07:28:00 GMT" as seconds since the epoch; 0 when it does not parse or
    // gives no time after the epoch.
    qint64 lastModifiedSeconds(QString value)
    {
        // Qt's RFC 2822 parsing reads the zone as a numeric offset, so GMT is replaced by the
        // equivalent +0000. The date in the example above gives 1445412480.
        value.replace(QLatin1String("GMT"), QLatin1String("+0000"));
        const QDateTime time = QDateTime::fromString(value, Qt::RFC2822Date);
        if (!time.isValid())
            return 0;
        const qint64 seconds = time.toSecsSinceEpoch();
        return seconds > 0 ? seconds : 0;
    }

} // namespace

bool SyncFileItem::destinationLess(QStringView left, QStringView right)
{
    // Bounded by the shorter path, so neither view is read past its end. All units before i are
    // equal, which leaves the two ends and the units at i to decide.
    const qsizetype i = mismatch(left.data(), right.data(), qMin(left.size(), right.size()));
    // Has to come before the test on left: for equal paths i matches both sizes, and the answer
    // must be false in both directions or sorting would get an inconsistent order. It also covers
    // a right that is a prefix of left.
    if (i == right.size())
        return false;
    if (i == left.size())
        return true;
    // A space (0x20) has a smaller code than "/" (0x2F), so plain order would put "a b" between
    // "a" and "a/b". Here i is 1 for "a/b" against "a b", and the slash decides. The units at i
    // differ, so they cannot both be slashes.
    if (left[i] == u'/')
        return true;
    if (right[i] == u'/')
        return false;
    return left[i].unicode() < right[i].unicode();
}

SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName) const
{
    SyncJournalFileRecord rec = toSyncJournalFileRecord();
    // rec already carries the item's own _inode when getInode is given that field to fill. A
    // failure is only logged, and the record is returned all the same.
    if (!FileSystem::getInode(localFileName, &rec._inode))
        qCWarning(lcFileItem) << "Failed to query the 'inode' for file " << localFileName;
    return rec;
}

SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecord() const
{
    SyncJournalFileRecord rec;
    // A renamed item is recorded under its new path: with _file "a" and _renameTarget "b" the
    // record's path is "b".
    rec._path = destination().toUtf8();
    rec._modtime = _modtime;
    rec._type = recordType(*this);
    rec._etag = _etag;
    rec._fileId = _fileId;
    rec._fileSize = _size;
    rec._remotePerm = _remotePerm;
    rec._isShared = _isShared;
    rec._sharedByMe = _sharedByMe;
    rec._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    rec._serverHasIgnoredFiles = _serverHasIgnoredFiles;
    rec._checksumHeader = _checksumHeader;
    rec._e2eMangledName = _encryptedFileName.toUtf8();
    rec._e2eEncryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(_e2eEncryptionStatus);
    // The journal keeps the lock state as a flag and the owner type as a plain number.
    // updateLockStateFromDbRecord converts both back, so a lock field added here needs its
    // counterpart there.
    rec._lockInfo._locked = _locked == LockStatus::LockedItem;
    rec._lockInfo._lockOwnerDisplayName = _lockOwnerDisplayName;
    rec._lockInfo._lockOwnerId = _lockOwnerId;
    rec._lockInfo._lockOwnerType = qint64(_lockOwnerType);
    rec._lockInfo._lockEditorApp = _lockEditorApp;
    rec._lockInfo._lockTime = _lockTime;
    rec._lockInfo._lockTimeout = _lockTimeout;
    rec._lockInfo._lockToken = _lockToken;
    rec._isLivePhoto = _isLivePhoto;
    rec._livePhotoFile = _livePhotoFile;
    rec._folderQuota = _folderQuota;

    rec._inode = _inode;
    return rec;
}

SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    return fromSyncJournalFileRecord(rec, rec.path());
}

SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec, const QString &file)
{
    auto item = SyncFileItemPtr::create();
    // _renameTarget stays empty, so destination() returns this name. It has to be the name that
    // belongs to rec, since nothing here compares it with rec.path().
    item->_file = file;
    item->_inode = rec._inode;
    item->_modtime = rec._modtime;
    item->_type = itemTypeFromRecord(rec);
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_size = rec._fileSize;
    item->_remotePerm = rec._remotePerm;
    item->_serverHasIgnoredFiles = rec._serverHasIgnoredFiles;
    item->_checksumHeader = rec._checksumHeader;
    item->_encryptedFileName = rec.e2eMangledName();
    item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(rec._e2eEncryptionStatus);
    // The record supplies one encryption state and both fields start from it; otherwise the
    // capability would stay NotEncrypted on an encrypted item.
    item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    item->updateLockStateFromDbRecord(rec);
    item->_sharedByMe = rec._sharedByMe;
    item->_isShared = rec._isShared;
    item->_lastShareStateFetchedTimestamp = rec._lastShareStateFetchedTimestamp;
    item->_isLivePhoto = rec._isLivePhoto;
    item->_livePhotoFile = rec._livePhotoFile;
    item->_folderQuota = rec._folderQuota;
    return item;
}

void SyncFileItem::updateLockStateFromDbRecord(const SyncJournalFileRecord &rec)
{
    const SyncJournalFileLockInfo &lock = rec._lockInfo;
    // The lock fields are overwritten for an unlocked record too, so no owner or token of an
    // earlier lock stays on the item.
    _locked = lock._locked ? LockStatus::LockedItem : LockStatus::UnlockedItem;
    _lockOwnerId = lock._lockOwnerId;
    _lockOwnerDisplayName = lock._lockOwnerDisplayName;
    _lockOwnerType = static_cast<LockOwnerType>(lock._lockOwnerType);
    _lockEditorApp = lock._lockEditorApp;
    _lockTime = lock._lockTime;
    _lockTimeout = lock._lockTimeout;
    _lockToken = lock._lockToken;
}

SyncFileItemPtr SyncFileItem::fromProperties(const QString &filePath,
    const QMap<QString, QString> &properties, RemotePermissions::MountedPermissionAlgorithm algorithm)
{
    auto item = SyncFileItemPtr::create();
    item->_file = filePath;
    // operator== compares this path, so it is set while it still equals _file.
    item->_originalFile = filePath;

    // An entry without a resourcetype counts as a file. The result also decides below whether the
    // size or the quota is read.
    const bool isDirectory =
        properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"));
    item->_type = isDirectory ? ItemTypeDirectory : ItemTypeFile;
    // Sizes are 64-bit: a file of 2 GiB or more must not read as empty.
    item->_size = isDirectory ? 0 : signedProperty(properties, QStringLiteral("size"));
    item->_fileId = properties.value(QStringLiteral("id")).toUtf8();

    const auto permissions = properties.constFind(QStringLiteral("permissions"));
    if (permissions != properties.cend())
        item->_remotePerm = RemotePermissions::fromServerString(*permissions, algorithm, properties);
    // Must follow the assignment above, which replaces the whole permission set and would drop a
    // flag added earlier. An entry without a permissions property can still become shared here.
    if (!properties.value(QStringLiteral("share-types")).isEmpty())
        item->_remotePerm.addPermission(RemotePermissions::IsShared);
    item->_isShared = item->_remotePerm.testPermission(RemotePermissions::IsShared);
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // The property tells whether the entry is encrypted, not in which metadata version, so each
    // encrypted entry starts as EncryptedMigratedV2_0. Any text other than "1" means not
    // encrypted.
    const bool encrypted = properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1");
    item->_e2eEncryptionStatus = encrypted
        ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
        : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (encrypted)
        item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;

    item->_locked = properties.value(QStringLiteral("lock")) == QLatin1String("1") ? LockStatus::LockedItem
                                                                                   : LockStatus::UnlockedItem;
    item->_lockOwnerDisplayName = properties.value(QStringLiteral("lock-owner-displayname"));
    item->_lockOwnerId = properties.value(QStringLiteral("lock-owner"));
    item->_lockEditorApp = properties.value(QStringLiteral("lock-owner-editor"));
    item->_lockOwnerType =
        static_cast<LockOwnerType>(unsignedProperty(properties, QStringLiteral("lock-owner-type")));
    item->_lockTime = unsignedProperty(properties, QStringLiteral("lock-time"));
    item->_lockTimeout = unsignedProperty(properties, QStringLiteral("lock-timeout"));
    item->_lockToken = properties.value(QStringLiteral("lock-token"));

    item->_modtime = lastModifiedSeconds(properties.value(QStringLiteral("getlastmodified")));

    const auto etag = properties.constFind(QStringLiteral("getetag"));
    if (etag != properties.cend())
        item->_etag = Utility::normalizeEtag(etag->toUtf8());
    const auto checksums = properties.constFind(QStringLiteral("checksums"));
    if (checksums != properties.cend())
        item->_checksumHeader = findBestChecksum(checksums->toUtf8());
    const auto livePhoto = properties.constFind(QStringLiteral("metadata-files-live-photo"));
    // The property's presence is enough: an empty value still marks the item as a live photo.
    if (livePhoto != properties.cend()) {
        item->_isLivePhoto = true;
        item->_livePhotoFile = *livePhoto;
    }

    const QString usedKey = QString::fromLatin1(FolderQuota::usedBytesC);
    const QString availableKey = QString::fromLatin1(FolderQuota::availableBytesC);
    // Both values are required, so a number from the server is not paired with a default. They are
    // read as signed, which keeps a negative value as it was sent.
    if (isDirectory && properties.contains(usedKey) && properties.contains(availableKey)) {
        item->_folderQuota.bytesUsed = signedProperty(properties, usedKey);
        item->_folderQuota.bytesAvailable = signedProperty(properties, availableKey);
    }

    item->_direction = None;
    item->_instruction = REZOD_INSTRUCTION_NONE;
    return item;
}

} // namespace HVC
