// The tray icon and tooltip for the whole program: disconnected or signed-out accounts, paused
// synchronisation, else the combined state of all folders with a line per folder.
#include "halvanegui.h"

#include "accountmanager.h"
#include "folder.h"
#include "folderman.h"
#include "logger.h"
#include "syncengine.h"
#include "systray.h"
#include "theme.h"

#include <QLoggingCategory>

namespace HVC {

// Works out one icon and one tooltip for all accounts and folders, and decides when to do so
// again. The conditions are tested in a fixed order and the first match ends the computation:
// unconnected accounts, everything signed out, all folders paused, then the combined folder
// status. Each computation reads accounts and folders afresh and keeps nothing but a counter, so
// an extra call costs time and changes no result. Progress reports start it either soon or after a
// delay.
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
    constexpr int afterRunDelayMs = 2000;
}

void halvaneGui::slotComputeOverallSyncStatus()
{
    if (!_tray)
        return;
    ++_overallStatusComputations;

    // Holds until one account proves otherwise, so it is also true when there are no accounts.
    bool allSignedOut = true;
    QList<AccountStatePtr> problemAccounts;
    for (const auto &accountState : AccountManager::instance()->accounts()) {
        if (!accountState->isSignedOut())
            allSignedOut = false;
        if (!accountState->isConnected())
            problemAccounts.append(accountState);
    }

    const Folder::Map folderMap = FolderMan::instance() ? FolderMan::instance()->map() : Folder::Map();
    const QList<Folder *> folders = folderMap.values();
    const bool allPaused =
        std::all_of(folders.cbegin(), folders.cend(), [](Folder *f) { return f->syncPaused(); });

    // Each block is a line with the account and its state, followed by one line per connection
    // error; a blank line separates the accounts.
    if (!problemAccounts.isEmpty()) {
        QStringList blocks;
        for (const auto &accountState : problemAccounts) {
            QString block = tr("Account %1: %2")
                                .arg(accountState->account()->displayName(),
                                    AccountState::stateString(accountState->state()));
            const QStringList errors = accountState->connectionErrors();
            if (!errors.isEmpty())
                block += QLatin1Char('\n') + errors.join(QLatin1Char('\n'));
            blocks.append(block);
        }
        _tray->setIcon(Theme::instance()->folderOfflineIcon(true));
        _tray->setToolTip(
            tr("Disconnected from accounts:") + QLatin1Char('\n') + blocks.join(QStringLiteral("\n\n")));
        return;
    }
    // Every account left at this point is connected. With no accounts the loop above never ran and
    // the flag is still true, so the tooltip asks for a sign-in.
    if (allSignedOut) {
        _tray->setIcon(Theme::instance()->folderOfflineIcon(true));
        _tray->setToolTip(tr("Please sign in"));
        return;
    }
    // all_of() is true for an empty list: without the first test, a program with no folders would
    // be shown as paused.
    if (!folders.isEmpty() && allPaused) {
        _tray->setIcon(Theme::instance()->syncStateIcon(SyncResult::Paused, true));
        _tray->setToolTip(tr("Account synchronization is disabled"));
        return;
    }

    SyncResult::Status status = SyncResult::Undefined;
    bool hasUnresolvedConflicts = false;
    const ProgressInfo *progress = nullptr;
    FolderMan::trayOverallStatus(folders, &status, &hasUnresolvedConflicts, &progress);
    // Success with open conflicts is shown as a problem, and so is a status that stayed undefined.
    // An error keeps its own icon, conflicts or not.
    if ((status == SyncResult::Success && hasUnresolvedConflicts) || status == SyncResult::Undefined)
        status = SyncResult::Problem;
    _tray->setIcon(Theme::instance()->syncStateIcon(status, true));

    // Only the tooltip differs here; the icon was already set from the combined status.
    if (folders.isEmpty()) {
        _tray->setToolTip(tr("There are no sync folders configured."));
        return;
    }
    QStringList lines;
    for (Folder *folder : folders) {
        const SyncResult result = folder->syncResult();
        // Old conflicts count as much as new ones: 0 new and 2 old still mark the folder.
        const bool folderConflicts = result.numNewConflictItems() + result.numOldConflictItems() > 0;
        lines.append(tr("%1: %2").arg(folder->shortGuiLocalPath(),
            FolderMan::trayTooltipStatusString(result.status(), folderConflicts, folder->syncPaused(),
                &folder->syncEngine().progressInfo())));
    }
    _tray->setToolTip(lines.join(QLatin1Char('\n')));
}

void halvaneGui::slotUpdateProgress(const QString &folder, const ProgressInfo &progress)
{
    Q_UNUSED(folder)
    switch (progress.status()) {
    case ProgressInfo::Done:
        // Qt's coarse timers may be off by 5 percent, so this runs about 1.9 to 2.1 seconds later.
        // Each finished run starts its own timer; two folders that finish together give two
        // computations.
        QTimer::singleShot(afterRunDelayMs, Qt::CoarseTimer, this, &halvaneGui::slotComputeOverallSyncStatus);
        break;
    case ProgressInfo::Propagation:
        // Reports come per item: a burst recomputes once, as soon as the loop is free.
        _computeSoon.start();
        break;
    default:
        break;
    }
}

void halvaneGui::slotSyncStateChange(Folder *folder)
{
    if (!folder)
        return;
    const SyncResult::Status status = folder->syncResult().status();
    // Logged before the logger is asked for the next file below, so the outcome stands in the log
    // of the run it belongs to.
    qCInfo(lcApplication).noquote() << "Sync state changed for folder " + folder->remoteUrl().toString()
            + ": " + folder->syncResult().statusString();
    // Only states that end a run move on to the next log file; the others leave the current one in
    // use.
    switch (status) {
    case SyncResult::SyncAbortRequested:
    case SyncResult::Success:
    case SyncResult::Problem:
    case SyncResult::Error:
        Logger::instance()->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
        break;
    default:
        break;
    }
}

} // namespace HVC
