// The leaf job that creates locally a folder that is new on the server.
#pragma once

#include "propagateitemjob.h"

namespace HVC {

// Creates the folder (and missing folders above it), read-only when the server's permissions say
// so, and writes its journal record with an invalid ETag so that the next run lists it. A file in
// the way is deleted for a type change, made a conflict copy otherwise; one whose content is not
// on the server always becomes a conflict copy. Works synchronously inside start().
class TOLVARYSYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // Set by the propagator for a type change: a file standing where the folder goes is removed.
    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }

public slots:
    void start() override;

private:
    void startLocalMkdir();
    // Clears a file standing at the folder's path; false when it finished the job.
    bool clearFileInTheWay(const QString &newFolderPath);

    bool _deleteExistingFile = false;
    // The file in the way became a conflict copy: the item ends as Conflict.
    bool _madeConflictCopy = false;
};

} // namespace HVC
