// The synchronisation vocabulary shared by every layer: instructions, item kinds, low-level
// status codes, lock and encryption states. Names and numbers are stored in journals and
// printed in logs, so they never change.
#pragma once

#include "rezodlib.h"

#include <QDebug>
#include <QObject>

namespace REzodEnums {
Q_NAMESPACE_EXPORT(TOLVARY_REZOD_EXPORT)

// One bit each. Declared in this order so the meta-enum lists EVAL_RENAME fourth.
enum SyncInstructions {
    REZOD_INSTRUCTION_NONE = 0,
    REZOD_INSTRUCTION_EVAL = 1 << 0,
    REZOD_INSTRUCTION_REMOVE = 1 << 1,
    REZOD_INSTRUCTION_RENAME = 1 << 2,
    REZOD_INSTRUCTION_EVAL_RENAME = 1 << 11,
    REZOD_INSTRUCTION_NEW = 1 << 3,
    REZOD_INSTRUCTION_CONFLICT = 1 << 4,
    REZOD_INSTRUCTION_IGNORE = 1 << 5,
    REZOD_INSTRUCTION_SYNC = 1 << 6,
    REZOD_INSTRUCTION_STAT_ERROR = 1 << 7,
    REZOD_INSTRUCTION_ERROR = 1 << 8,
    REZOD_INSTRUCTION_TYPE_CHANGE = 1 << 9,
    REZOD_INSTRUCTION_UPDATE_METADATA = 1 << 10,
    REZOD_INSTRUCTION_CASE_CLASH_CONFLICT = 1 << 12,
    REZOD_INSTRUCTION_UPDATE_VFS_METADATA = 1 << 13,
    REZOD_INSTRUCTION_UPDATE_ENCRYPTION_METADATA = 1 << 14,
};
Q_ENUM_NS(SyncInstructions)

// Stored as an integer in journal records.
enum ItemType {
    ItemTypeFile = 0,
    ItemTypeSoftLink = 1,
    ItemTypeDirectory = 2,
    ItemTypeSkip = 3,
    ItemTypeVirtualFile = 4,
    ItemTypeVirtualFileDownload = 5,
    ItemTypeVirtualFileDehydration = 6,
    ItemTypeVirtualDirectory = 7,
};
Q_ENUM_NS(ItemType)

// INDIVIDUAL codes say why one item was left out; the others are failures of a whole step.
enum rezod_status_codes_e {
    REZOD_STATUS_OK = 0,
    REZOD_STATUS_ERROR = 1024,
    REZOD_STATUS_UNSUCCESSFUL,
    REZOD_STATUS_STATEDB_LOAD_ERROR,
    REZOD_STATUS_UPDATE_ERROR,
    REZOD_STATUS_TIMEOUT,
    REZOD_STATUS_HTTP_ERROR,
    REZOD_STATUS_PERMISSION_DENIED,
    REZOD_STATUS_NOT_FOUND,
    REZOD_STATUS_FILE_EXISTS,
    REZOD_STATUS_OUT_OF_SPACE,
    REZOD_STATUS_SERVICE_UNAVAILABLE,
    REZOD_STATUS_STORAGE_UNAVAILABLE,
    REZOD_STATUS_FILE_SIZE_ERROR,
    REZOD_STATUS_OPENDIR_ERROR,
    REZOD_STATUS_READDIR_ERROR,
    REZOD_STATUS_OPEN_ERROR,
    REZOD_STATUS_ABORTED,
    REZOD_STATUS_INDIVIDUAL_IS_SYMLINK,
    REZOD_STATUS_INDIVIDUAL_IGNORE_LIST,
    REZOD_STATUS_INDIVIDUAL_IS_INVALID_CHARS,
    REZOD_STATUS_INDIVIDUAL_TRAILING_SPACE,
    REZOD_STATUS_INDIVIDUAL_EXCLUDE_LONG_FILENAME,
    REZOD_STATUS_INDIVIDUAL_EXCLUDE_HIDDEN,
    REZOD_STATUS_INVALID_CHARACTERS,
    REZOD_STATUS_INDIVIDUAL_STAT_FAILED,
    REZOD_STATUS_FORBIDDEN,
    REZOD_STATUS_INDIVIDUAL_TOO_DEEP,
    REZOD_STATUS_INDIVIDUAL_IS_CONFLICT_FILE,
    REZOD_STATUS_INDIVIDUAL_CANNOT_ENCODE,
};
Q_ENUM_NS(rezod_status_codes_e)

} // namespace REzodEnums

using namespace REzodEnums;

namespace HVC {

namespace SyncFileItemEnums {
    Q_NAMESPACE_EXPORT(TOLVARY_REZOD_EXPORT)

    enum class LockStatus {
        UnlockedItem = 0,
        LockedItem = 1,
    };
    Q_ENUM_NS(LockStatus)

    // Who holds a server-side lock.
    enum class LockOwnerType {
        UserLock = 0,
        AppLock = 1,
        TokenLock = 2,
    };
    Q_ENUM_NS(LockOwnerType)
}

namespace EncryptionStatusEnums {
    Q_NAMESPACE_EXPORT(TOLVARY_REZOD_EXPORT)

    // The state of a sync item.
    enum class ItemEncryptionStatus {
        NotEncrypted = 0,
        Encrypted = 1,
        EncryptedMigratedV1_2 = 2,
        EncryptedMigratedV2_0 = 3,
    };
    Q_ENUM_NS(ItemEncryptionStatus)

    // The integer stored in the journal. 2 is only ever read, never written.
    enum class JournalDbEncryptionStatus {
        NotEncrypted = 0,
        Encrypted = 1,
        EncryptedMigratedV1_2Invalid = 2,
        EncryptedMigratedV1_2 = 3,
        EncryptedMigratedV2_0 = 4,
    };
    Q_ENUM_NS(JournalDbEncryptionStatus)

    // Logged as its plain number, like the journal stores it.
    inline QDebug operator<<(QDebug debug, JournalDbEncryptionStatus status)
    {
        QDebugStateSaver saver(debug);
        debug.nospace() << static_cast<int>(status);
        return debug;
    }
}

} // namespace HVC
