// The process-wide hub through which progress, completed items, errors and conflict lists of
// every folder's sync runs reach the windows that show them.
#pragma once

#include "errorcategory.h"
#include "progress.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "tolvarysynclib.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace HVC {

// One instance, created on first use and kept for the life of the process; main thread only.
// Keeps no state: folders and the tray emit its signals, the library calls setProgressInfo.
// Every signal names the folder by its alias.
class TOLVARYSYNC_EXPORT ProgressDispatcher : public QObject
{
    Q_OBJECT

public:
    static ProgressDispatcher *instance();

    // Passes progress on; an empty alias belongs to no folder and is dropped.
    void setProgressInfo(const QString &folder, const ProgressInfo &progress);

signals:
    void progressInfo(const QString &folder, const ProgressInfo &progress);
    void itemCompleted(const QString &folder, const SyncFileItemPtr &item, ErrorCategory category);
    void syncError(const QString &folder, const QString &message, ErrorCategory category);
    void addErrorToGui(const QString &folder, SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, ErrorCategory category);
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);

private:
    ProgressDispatcher() = default;
};

} // namespace HVC
