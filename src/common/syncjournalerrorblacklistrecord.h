// The journal's memory of a file that failed to synchronise, so that later runs skip it for a
// while instead of retrying it every time.
#pragma once

#include "rezodlib.h"

#include <QByteArray>
#include <QString>

namespace HVC {

// A plain value. The journal stores and returns it; the retry policy lives with its callers.
class TOLVARY_REZOD_EXPORT SyncJournalErrorBlacklistRecord
{
public:
    // Stored as its number.
    enum Category {
        Normal = 0,
        // The server lacks storage (HTTP 507).
        InsufficientRemoteStorage = 1,
    };

    // A file, a modification time or an entity tag of the last attempt, and the attempt's time.
    bool isValid() const
    {
        return !file.isEmpty() && (!lastTryEtag.isEmpty() || lastTryModtime != 0) && lastTryTime > 0;
    }

    int retryCount = 0;
    QString errorString;
    Category errorCategory = Normal;
    qint64 lastTryModtime = 0;
    QByteArray lastTryEtag;
    // Seconds since the epoch.
    qint64 lastTryTime = 0;
    // Seconds after lastTryTime during which the file is skipped.
    qint64 ignoreDuration = 0;
    // Folder-relative path.
    QString file;
    // The target of a failed rename or move.
    QString renameTarget;
    QByteArray requestId;
};

} // namespace HVC
