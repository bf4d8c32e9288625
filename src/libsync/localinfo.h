// One entry of a local directory, as the local listing hands it to discovery.
#pragma once

#include "syncenums.h"

#include <QMetaType>
#include <QString>

namespace HVC {

// A plain value copied member by member. Valid when its name is not null; an invalid one means
// nothing of that name exists on disk.
struct LocalInfo
{
    // The entry's own name, decoded from the bytes the directory stores (never re-normalised).
    QString name;
    // Another local entry whose name differs from this one in letter case only; a non-empty
    // value makes the entry a case-clash conflict. The local listing leaves it empty.
    QString clashingLocalName;
    // Seconds since the epoch.
    qint64 modtime = 0;
    qint64 size = 0;
    quint64 inode = 0;
    // The file system of the entry; inode and device together name one file.
    quint64 device = 0;
    ItemType type = ItemTypeSkip;
    // type is ItemTypeDirectory or ItemTypeVirtualDirectory.
    bool isDirectory = false;
    bool isHidden = false;
    // type is ItemTypeVirtualFile or ItemTypeVirtualFileDownload: a placeholder.
    bool isVirtualFile = false;
    // type is ItemTypeSoftLink.
    bool isSymLink = false;
    // Set by a virtual-files implementation through the reader's record.
    bool needsMetadata = false;
    // Others may write the entry on disk; only filled when the phase asks for the check.
    bool hasInvalidPermissions = false;
    // The errno of a failed examination: the entry exists, but type, size and times are unknown.
    // Such an entry is never taken for a deleted one.
    int examineError = 0;

    [[nodiscard]] bool isValid() const { return !name.isNull(); }
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::LocalInfo)
