// Journal records for field-by-field tests.
#include "journalrecords.h"

#include <QTest>

using namespace HVC;

namespace TestSupport {

SyncJournalFileRecord fullRecord()
{
    SyncJournalFileRecord r;
    r._path = "dir/file.txt";
    r._inode = 0xFFFFFFFFFFFFFFF0ULL;
    r._modtime = 1700000123;
    r._type = ItemTypeVirtualFile;
    r._etag = "etag-1";
    r._fileId = "00004711ocabc";
    r._fileSize = qint64(1) << 40;
    r._remotePerm = RemotePermissions::fromDbValue("GWDNV");
    r._serverHasIgnoredFiles = true;
    r._checksumHeader = "SHA1:abc";
    r._e2eMangledName = "enc/0123abcd";
    r._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    r._lockInfo._locked = true;
    r._lockInfo._lockOwnerDisplayName = QStringLiteral("Ann Example");
    r._lockInfo._lockOwnerId = QStringLiteral("ann");
    r._lockInfo._lockOwnerType = 2;
    r._lockInfo._lockEditorApp = QStringLiteral("office");
    r._lockInfo._lockTime = 1700000000;
    r._lockInfo._lockTimeout = 1800;
    r._lockInfo._lockToken = QStringLiteral("token");
    r._isShared = true;
    r._lastShareStateFetchedTimestamp = 1700000000123;
    r._sharedByMe = true;
    r._isLivePhoto = true;
    r._livePhotoFile = QStringLiteral("dir/file.mov");
    r._folderQuota.bytesUsed = 10;
    r._folderQuota.bytesAvailable = 20;
    return r;
}

void compareAllFields(const SyncJournalFileRecord &a, const SyncJournalFileRecord &b)
{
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
