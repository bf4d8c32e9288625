// How a sync run's completed items add up to its result.
#include "syncresult.h"

#include "progress.h"

#include <QCoreApplication>

namespace HVC {

namespace {

    // Adds up completed sync items into counters, flags, error texts and the first item of each
    // kind, and gives the run's state as log text. processCompletedItem takes the items one at a
    // time and only ever adds, so a result must be reset between runs. countFirst raises a counter
    // but keeps the earliest item: after three calls the counter is 3 and the first item is still
    // that of the first call.
    void countFirst(int &counter, SyncFileItemPtr &first, const SyncFileItemPtr &item)
    {
        ++counter;
        if (!first)
            first = item;
    }

    // Looks at the instruction alone, not at the direction, so a folder created or removed by an
    // upload counts here although the change counters skip it.
    bool changesFolderStructure(const SyncFileItem &item)
    {
        if (!item.isDirectory())
            return false;
        switch (item._instruction) {
        case REZOD_INSTRUCTION_NEW:
        case REZOD_INSTRUCTION_TYPE_CHANGE:
        case REZOD_INSTRUCTION_REMOVE:
        case REZOD_INSTRUCTION_RENAME:
            return true;
        default:
            return false;
        }
    }

} // namespace

void SyncResult::setStatus(Status status)
{
    _status = status;
    _syncTime = QDateTime::currentDateTimeUtc();
}

QString SyncResult::statusString() const
{
    switch (_status) {
    case Undefined:
        return QStringLiteral("Undefined");
    case NotYetStarted:
        return QStringLiteral("Not yet started");
    case SyncPrepare:
        return QStringLiteral("Preparing to sync");
    case SyncRunning:
        return QStringLiteral("Sync running");
    case SyncAbortRequested:
        return QStringLiteral("Sync request cancelled");
    case Success:
        return QStringLiteral("Success");
    case Problem:
        return QStringLiteral("Success, some files were ignored.");
    case Error:
        return QStringLiteral("Error");
    case SetupError:
        return QStringLiteral("Setup error");
    case Paused:
        return QStringLiteral("Sync paused");
    }
    return {};
}

void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    if (Progress::isWarningKind(item->_status))
        _foundFilesNotSynced = true;
    if (changesFolderStructure(*item))
        _folderStructureWasChanged = true;

    // A locked file may also have arrived: it is counted below as well.
    if (item->_status == SyncFileItem::FileLocked)
        countFirst(_numLockedItems, _firstItemLocked, item);

    switch (item->_status) {
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
        // Only a conflict instruction raises the new count and keeps the first item. Other items
        // with these statuses, invalid and clashing names included, raise just the old count.
        if (item->_instruction == REZOD_INSTRUCTION_CONFLICT)
            countFirst(_numNewConflictItems, _firstNewConflictItem, item);
        else
            ++_numOldConflictItems;
        return;
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
        // Passing both values to one arg call fills the markers in a single pass, so "%2" inside a
        // file name stays as it is.
        _errors.append(QCoreApplication::translate("QObject", "%1: %2").arg(item->_file, item->_errorString));
        countFirst(_numErrorItems, _firstItemError, item);
        return;
    default:
        break;
    }

    // An item that got past the switch but carries an error string is not an arrival and changes
    // no counter below.
    const bool arrived = item->_status != SyncFileItem::SoftError
        && item->_status != SyncFileItem::FileIgnored && item->_direction == SyncFileItem::Down
        && item->_errorString.isEmpty();
    if (!arrived) {
        // Uploads end here uncounted, but an ignore instruction still raises the flag, whatever
        // the direction.
        if (item->_instruction == REZOD_INSTRUCTION_IGNORE)
            _foundFilesNotSynced = true;
        return;
    }
    // A type change counts as a new item. Instructions not named here, such as a plain metadata
    // change, leave the counters alone.
    switch (item->_instruction) {
    case REZOD_INSTRUCTION_NEW:
    case REZOD_INSTRUCTION_TYPE_CHANGE:
        countFirst(_numNewItems, _firstItemNew, item);
        break;
    case REZOD_INSTRUCTION_REMOVE:
        countFirst(_numRemovedItems, _firstItemDeleted, item);
        break;
    case REZOD_INSTRUCTION_SYNC:
        countFirst(_numUpdatedItems, _firstItemUpdated, item);
        break;
    case REZOD_INSTRUCTION_RENAME:
        countFirst(_numRenamedItems, _firstItemRenamed, item);
        break;
    default:
        break;
    }
}

} // namespace HVC
