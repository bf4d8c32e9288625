// One entry of a server directory listing, as the listing jobs hand it to discovery.
#pragma once

#include "folderquota.h"
#include "remotepermissions.h"
#include "syncenums.h"

#include <QByteArray>
#include <QString>

namespace HVC {

// A plain value copied member by member. Every member keeps its default until the listing
// writes it. Valid when its name is not null; an invalid one means the server has no such entry.
struct RemoteInfo
{
    // The entry's file name only, without its directory.
    QString name;
    // Normalised: no surrounding quotes, no "-gzip".
    QByteArray etag;
    QByteArray fileId;
    // The best checksum the server offers: "<type>:<hex digest>".
    QByteArray checksumHeader;
    RemotePermissions remotePerm;
    // Seconds since the epoch; 0 when the server gave none.
    qint64 modtime = 0;
    qint64 size = 0;
    // The size of a directory's whole tree.
    qint64 folderSize = 0;
    bool isDirectory = false;
    bool isE2eEncrypted = false;
    // For an entry of an encrypted folder: its mangled server path.
    QString e2eMangledName;
    // A folder inside an encrypted folder that the folder's metadata does not list: never synced.
    bool isUnlistedInEncryptedFolder = false;
    // A file of an encrypted folder that its metadata no longer lists, the very version this
    // device synced under this name: its key went with its entry, so it is left over from a
    // deletion cut short. Named by its plain name; e2eMangledName is its server path.
    bool isLeftoverInEncryptedFolder = false;
    bool sharedByMe = false;

    QString directDownloadUrl;
    QString directDownloadCookies;

    SyncFileItemEnums::LockStatus locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString lockOwnerDisplayName;
    QString lockOwnerId;
    SyncFileItemEnums::LockOwnerType lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString lockEditorApp;
    qint64 lockTime = 0;
    qint64 lockTimeout = 0;
    QString lockToken;

    bool isLivePhoto = false;
    QString livePhotoFile;

    FolderQuota folderQuota;

    [[nodiscard]] bool isValid() const { return !name.isNull(); }
};

} // namespace HVC
