// Journal records for field-by-field tests.
#include "journalrecords.h"

#include <QTest>

using namespace HVC;

namespace TestSupport {

// Builds journal records with recognisable values and compares two of them field by field. The
// variant shifts numbers and texts; the path comes from the argument alone, and the type,
// permissions, encryption status, lock owner type and flags are the same in all variants. A test
// can store such a record, read it back and pass both to compareAllFields().
SyncJournalFileRecord fullRecord(const QByteArray &path, int variant)
{
    // Empty for variant 0 and "-2" for variant 2, whose mangled name becomes "enc/0123abcd-2".
    const QString tag = variant == 0 ? QString() : QStringLiteral("-%1").arg(variant);
    SyncJournalFileRecord r;
    r._path = path;
    // Above the largest signed 64-bit value, so storage that loses the top bit shows up.
    r._inode = 0xFFFFFFFFFFFFFFF0ULL - quint64(variant);
    r._modtime = 1700000123 + variant;
    r._type = ItemTypeVirtualFile;
    r._etag = "etag-" + QByteArray::number(variant + 1);
    r._fileId = "0000" + QByteArray::number(4711 + variant) + "ocabc";
    // 2^40, or 1099511627776, does not fit in 32 bits; the cast comes before the shift because an
    // int could not hold the result.
    r._fileSize = (qint64(1) << 40) + variant;
    r._remotePerm = RemotePermissions::fromDbValue("GWDNV");
    r._serverHasIgnoredFiles = true;
    // The variant is appended in hexadecimal: 10 gives "SHA1:abca".
    r._checksumHeader = variant == 0 ? QByteArray("SHA1:abc") : "SHA1:abc" + QByteArray::number(variant, 16);
    r._e2eMangledName = "enc/0123abcd" + tag.toUtf8();
    r._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    r._lockInfo._locked = true;
    r._lockInfo._lockOwnerDisplayName = QStringLiteral("Ann Example") + tag;
    r._lockInfo._lockOwnerId = QStringLiteral("ann") + tag;
    r._lockInfo._lockOwnerType = 2;
    r._lockInfo._lockEditorApp = QStringLiteral("office") + tag;
    r._lockInfo._lockTime = 1700000000 + variant;
    r._lockInfo._lockTimeout = 1800 + variant;
    r._lockInfo._lockToken = QStringLiteral("token") + tag;
    r._isShared = true;
    r._lastShareStateFetchedTimestamp = 1700000000123 + variant;
    r._sharedByMe = true;
    r._isLivePhoto = true;
    r._livePhotoFile = QStringLiteral("dir/file") + tag + QStringLiteral(".mov");
    r._folderQuota.bytesUsed = 10 + variant;
    r._folderQuota.bytesAvailable = 20 + variant;
    return r;
}

void compareAllFields(const SyncJournalFileRecord &a, const SyncJournalFileRecord &b)
{
    // QCOMPARE returns from this function at the first difference, so later fields stay unchecked.
    // A new record field that operator== does not cover needs its own line here.
    QCOMPARE(a, b);
    QCOMPARE(a._e2eMangledName, b._e2eMangledName);
    QCOMPARE(a._e2eEncryptionStatus, b._e2eEncryptionStatus);
    QCOMPARE(a._lockInfo._locked, b._lockInfo._locked);
    QCOMPARE(a._lockInfo._lockOwnerDisplayName, b._lockInfo._lockOwnerDisplayName);
    QCOMPARE(a._lockInfo._lockOwnerId, b._lockInfo._lockOwnerId);
    QCOMPARE(a._lockInfo._lockOwnerType, b._lockInfo._lockOwnerType);
    QCOMPARE(a._lockInfo._lockEditorApp, b._lockInfo._lockEditorApp);
    QCOMPARE(a._lockInfo._lockTime, b._lockInfo._lockTime);
    QCOMPARE(a._lockInfo._lockTimeout, b._lockInfo._lockTimeout);
    QCOMPARE(a._lockInfo._lockToken, b._lockInfo._lockToken);
    QCOMPARE(a._isShared, b._isShared);
    QCOMPARE(a._lastShareStateFetchedTimestamp, b._lastShareStateFetchedTimestamp);
    QCOMPARE(a._sharedByMe, b._sharedByMe);
    QCOMPARE(a._isLivePhoto, b._isLivePhoto);
    QCOMPARE(a._livePhotoFile, b._livePhotoFile);
    QCOMPARE(a._folderQuota.bytesUsed, b._folderQuota.bytesUsed);
    QCOMPARE(a._folderQuota.bytesAvailable, b._folderQuota.bytesAvailable);
}

} // namespace TestSupport
