// The ignore job: reports an item that propagation leaves alone.
#include "propagateignorejob.h"

#include "conflictrecord.h"
#include "halvanepropagator.h"
#include "syncjournaldb.h"

namespace HVC {

void PropagateIgnoreJob::start()
{
    SyncFileItem::Status status = _item->_status;
    if (status == SyncFileItem::NoStatus) {
        if (_item->_instruction == REZOD_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            ASSERT(_item->_instruction == REZOD_INSTRUCTION_IGNORE,
                "_item->_instruction == REZOD_INSTRUCTION_IGNORE");
            status = SyncFileItem::FileIgnored;
        }
    } else if (status == SyncFileItem::FileNameClash) {
        // Reported under the name the user knows, not the clash copy's.
        const ConflictRecord conflict = propagator()->_journalDb->caseConflictRecordByPath(_item->_file);
        if (conflict.isValid())
            _item->_file = QString::fromUtf8(conflict.initialBasePath);
    }
    done(status, _item->_errorString, ErrorCategory::NoError);
}

} // namespace HVC
