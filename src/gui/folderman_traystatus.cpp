// The tray's summary of the folders' states, and the tooltip text of one folder.
#include "folderman.h"

#include "progressinfo.h"
#include "syncengine.h"
#include "utility.h"

namespace HVC {

namespace {
    // New and old conflict items are added up, so either kind alone is enough: 0 new and 2 old
    // give 2 > 0, true.
    bool hasUnresolvedConflicts(const SyncResult &result)
    {
        return result.numNewConflictItems() + result.numOldConflictItems() > 0;
    }
} // namespace

// Answers through the pointers, so status and unresolvedConflicts must not be null. progress is
// written for a list of exactly one folder and left untouched otherwise, so a caller that reads it
// afterwards has to initialise it. The pointer handed out belongs to that folder's sync engine and
// is usable only while the engine lives.
void FolderMan::trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status,
    bool *unresolvedConflicts, const ProgressInfo **progress)
{
    *status = SyncResult::Undefined;
    *unresolvedConflicts = false;
    if (folders.isEmpty())
        return;

    if (folders.size() == 1) {
        const auto *folder = folders.first();
        const auto result = folder->syncResult();
        if (folder->syncPaused()) {
            *status = SyncResult::Paused;
        } else {
            // Undefined is shown as an error here and Problem as success; conflicts are reported
            // separately through unresolvedConflicts.
            switch (result.status()) {
            case SyncResult::Undefined:
                *status = SyncResult::Error;
                break;
            case SyncResult::Problem:
                *status = SyncResult::Success;
                break;
            default:
                *status = result.status();
                break;
            }
        }
        *unresolvedConflicts = hasUnresolvedConflicts(result);
        *progress = &folder->syncEngine().progressInfo();
        return;
    }

    bool anyError = false;
    bool anyPaused = false;
    bool anyRunning = false;
    bool anySuccess = false;
    for (const auto *folder : folders) {
        const auto result = folder->syncResult();
        // Read before the pause check, so that a paused folder's conflicts still count.
        if (hasUnresolvedConflicts(result))
            *unresolvedConflicts = true;
        // A paused folder adds only its pause. Its own result is skipped, so a paused folder in
        // error doesn't turn the summary into Error.
        if (folder->syncPaused()) {
            anyPaused = true;
            continue;
        }
        switch (result.status()) {
        case SyncResult::Success:
        case SyncResult::Problem:
            anySuccess = true;
            break;
        case SyncResult::Error:
        case SyncResult::SetupError:
            anyError = true;
            break;
        case SyncResult::SyncAbortRequested:
        case SyncResult::Paused:
            anyPaused = true;
            break;
        case SyncResult::SyncPrepare:
        case SyncResult::SyncRunning:
            anyRunning = true;
            break;
        // These two set no flag. If all folders end here the status stays Undefined, unlike in the
        // single-folder branch, which turns Undefined into Error.
        case SyncResult::Undefined:
        case SyncResult::NotYetStarted:
            break;
        }
        // The first folder in error decides: the folders after it are not looked at.
        if (anyError)
            break;
    }

    if (anyError)
        *status = SyncResult::Error;
    else if (anyPaused)
        *status = SyncResult::Paused;
    else if (anyRunning)
        *status = SyncResult::SyncRunning;
    else if (anySuccess)
        *status = SyncResult::Success;
}

QString FolderMan::trayTooltipStatusString(
    SyncResult::Status syncStatus, bool hasUnresolvedConflicts, bool paused, const ProgressInfo *progress)
{
    QString text;
    switch (syncStatus) {
    case SyncResult::Undefined:
        text = tr("Undefined state.");
        break;
    case SyncResult::NotYetStarted:
        text = tr("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        text = tr("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        // Amounts are told only during propagation. In other phases, or without a progress object,
        // the plain text is used and the null pointer is never followed.
        if (!progress || progress->status() != ProgressInfo::Propagation) {
            text = tr("Sync is running.");
            break;
        }
        {
            const auto eta = progress->totalProgress().estimatedEta;
            const QString left = Utility::durationToDescriptiveString1(eta);
            // With a total size of 0 there are no bytes to tell, so the text falls back to
            // counting files.
            if (progress->totalSize() != 0) {
                const QString size = Utility::octetsToString(progress->totalSize());
                // An estimate that isn't trusted is left out; a trusted one of 0 reads as a few
                // seconds.
                if (!progress->trustEta())
                    text = tr("Syncing %1").arg(size);
                else if (eta != 0)
                    text = tr("Syncing %1 (%2 left)").arg(size, left);
                else
                    text = tr("Syncing %1 (A few seconds left)").arg(size);
            } else {
                const qint64 current = progress->currentFile();
                // If the current file number has run past the total, the total is raised to it: 5
                // and 3 read as 5 of 5, not as 5 of 3.
                const qint64 total = qMax(progress->totalFiles(), current);
                const QString c = QString::number(current);
                const QString t = QString::number(total);
                if (!progress->trustEta())
                    text = tr("Syncing %1 of %2").arg(c, t);
                else if (eta != 0)
                    text = tr("Syncing %1 of %2 (%3 left)").arg(c, t, left);
                else
                    text = tr("Syncing %1 of %2 (A few seconds left)").arg(c, t);
            }
        }
        break;
    case SyncResult::SyncAbortRequested:
        text = tr("Sync request was cancelled.");
        break;
    case SyncResult::Success:
    case SyncResult::Problem:
        text = hasUnresolvedConflicts ? tr("Sync finished with unresolved conflicts.")
                                      : tr("Last sync was successful.");
        break;
    case SyncResult::Error:
        break;
    case SyncResult::SetupError:
        text = tr("Setup error.");
        break;
    case SyncResult::Paused:
        text = tr("Sync is paused.");
        break;
    }
    // The marker is wrapped around the finished sentence, so a paused folder still tells how its
    // last sync ended.
    if (paused)
        text = tr("%1 (Sync is paused)").arg(text);
    return text;
}

} // namespace HVC
