// Display texts of sync items and the status classes.
#include "progress.h"

#include <QCoreApplication>

namespace HVC {
namespace Progress {

    namespace {

        // Conflicts are left out, since asResultString has separate texts for them; asActionString
        // does not use this and groups them with the transfers.
        bool transfersContent(SyncInstructions instruction)
        {
            return instruction == REZOD_INSTRUCTION_NEW || instruction == REZOD_INSTRUCTION_SYNC
                || instruction == REZOD_INSTRUCTION_TYPE_CHANGE;
        }

    } // namespace

    // Transfers are settled first because their text depends on direction and item type; for the
    // rest the instruction alone decides.
    QString asResultString(const SyncFileItem &item)
    {
        if (transfersContent(item._instruction)) {
            // Direction goes before type: an upload reads "Uploaded" even for a virtual file type.
            // Whatever is not Up is worded as a download.
            if (item._direction == SyncFileItem::Up)
                return QCoreApplication::translate("progress", "Uploaded");
            if (item._type == ItemTypeVirtualFileDehydration)
                return QCoreApplication::translate("progress", "Replaced by virtual file");
            if (item._type == ItemTypeVirtualFile)
                return QCoreApplication::translate("progress", "Virtual file created");
            return QCoreApplication::translate("progress", "Downloaded");
        }
        switch (item._instruction) {
        case REZOD_INSTRUCTION_REMOVE:
            return QCoreApplication::translate("progress", "Deleted");
        case REZOD_INSTRUCTION_RENAME:
        case REZOD_INSTRUCTION_EVAL_RENAME:
            return QCoreApplication::translate("progress", "Moved to %1").arg(item._renameTarget);
        // The direction is not looked at, so a conflict gets this text even when the item points
        // up.
        case REZOD_INSTRUCTION_CONFLICT:
            return QCoreApplication::translate(
                "progress", "Server version downloaded, copied changed local file into conflict file");
        case REZOD_INSTRUCTION_IGNORE:
            return QCoreApplication::translate("progress", "Ignored");
        case REZOD_INSTRUCTION_STAT_ERROR:
            return QCoreApplication::translate("progress", "Filesystem access error");
        case REZOD_INSTRUCTION_ERROR:
            return QCoreApplication::translate("progress", "Error");
        case REZOD_INSTRUCTION_UPDATE_METADATA:
            return QCoreApplication::translate("progress", "Updated local metadata");
        case REZOD_INSTRUCTION_CASE_CLASH_CONFLICT:
            return QCoreApplication::translate("progress",
                "Server version downloaded, copied changed local file into case conflict conflict file");
        case REZOD_INSTRUCTION_UPDATE_VFS_METADATA:
            return QCoreApplication::translate("progress", "Updated local virtual files metadata");
        case REZOD_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
            return QCoreApplication::translate("progress", "Updated end-to-end encryption metadata");
        // Reached by instructions that have no text, such as REZOD_INSTRUCTION_NONE.
        default:
            return QCoreApplication::translate("progress", "Unknown");
        }
    }

    // The item type plays no part here, so a new placeholder reads "Downloading" while it runs and
    // "Virtual file created" in asResultString once done.
    QString asActionString(const SyncFileItem &item)
    {
        switch (item._instruction) {
        case REZOD_INSTRUCTION_REMOVE:
            return QCoreApplication::translate("progress", "Deleting");
        case REZOD_INSTRUCTION_RENAME:
        case REZOD_INSTRUCTION_EVAL_RENAME:
            return QCoreApplication::translate("progress", "Moving");
        case REZOD_INSTRUCTION_NEW:
        case REZOD_INSTRUCTION_CONFLICT:
        case REZOD_INSTRUCTION_SYNC:
        case REZOD_INSTRUCTION_TYPE_CHANGE:
        // Both conflict kinds share the transfer texts: while the item runs only the direction
        // shows, and the conflict is named in the result text.
        case REZOD_INSTRUCTION_CASE_CLASH_CONFLICT:
            if (item._direction == SyncFileItem::Up)
                return QCoreApplication::translate("progress", "Uploading");
            return QCoreApplication::translate("progress", "Downloading");
        case REZOD_INSTRUCTION_IGNORE:
            return QCoreApplication::translate("progress", "Ignoring");
        // Both kinds of error read the same here, while asResultString tells a filesystem access
        // error from the others.
        case REZOD_INSTRUCTION_STAT_ERROR:
        case REZOD_INSTRUCTION_ERROR:
            return QCoreApplication::translate("progress", "Error");
        case REZOD_INSTRUCTION_UPDATE_METADATA:
            return QCoreApplication::translate("progress", "Updating local metadata");
        case REZOD_INSTRUCTION_UPDATE_VFS_METADATA:
            return QCoreApplication::translate("progress", "Updating local virtual files metadata");
        case REZOD_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
            return QCoreApplication::translate("progress", "Updating end-to-end encryption metadata");
        default:
            // Null rather than "Unknown", so a caller can test for it and show nothing.
            return {};
        }
    }

    // Relies on the declaration order of SyncFileItem::Status: a value inserted between the two
    // ends becomes a warning, and moving either end changes the set.
    bool isWarningKind(SyncFileItem::Status status)
    {
        return status >= SyncFileItem::FatalError && status <= SyncFileItem::BlacklistedError;
    }

    // An exact match, so the order of the enum does not matter here.
    bool isIgnoredKind(SyncFileItem::Status status)
    {
        return status == SyncFileItem::FileIgnored;
    }

} // namespace Progress
} // namespace HVC
