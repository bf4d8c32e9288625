// The folder rows' progress texts: the phase, the items in transfer with their rates, the
// overall counts and time left, and the waiting or preparing state before a run.
#include "folderstatusmodel.h"

#include "folder.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "progress.h"
#include "progressinfo.h"
#include "utility.h"

#include <QHash>
#include <QWidget>

#include <cmath>

namespace HVC {

namespace {

    // Only items whose content is transferred count by bytes. Directories and virtual items are
    // ruled out first, whatever their instruction. Of the rest, an instruction not listed here,
    // such as a rename, gets a text without sizes or rates.
    bool isSizeDependent(const SyncFileItem &item)
    {
        if (item.isDirectory() || item._type == ItemTypeVirtualFile || item._type == ItemTypeVirtualDirectory
            || item._type == ItemTypeVirtualFileDehydration) {
            return false;
        }
        return item._instruction == REZOD_INSTRUCTION_NEW || item._instruction == REZOD_INSTRUCTION_CONFLICT
            || item._instruction == REZOD_INSTRUCTION_SYNC
            || item._instruction == REZOD_INSTRUCTION_TYPE_CHANGE;
    }

} // namespace

// Must be reached through a signal of a Folder: the row is found from sender(), so a plain call
// finds no folder and returns.
void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    // Nothing is recorded while the page is not shown.
    const auto *page = qobject_cast<QWidget *>(QObject::parent());
    if (!page || !page->isVisible())
        return;
    auto *folder = qobject_cast<Folder *>(sender());
    const int row = folderRow(folder);
    if (!folder || row < 0)
        return;

    auto &info = _folders[row];
    const QModelIndex folderIndex = index(row, 0);
    const auto emitRowChange = [&] {
        emit dataChanged(
            folderIndex, folderIndex, {FolderStatusDelegate::ProgressItemTextRole, Qt::ToolTipRole});
    };

    if (progress.status() == ProgressInfo::Starting)
        _hasShownEta = false;
    // The remote folder wins when both names are set. With neither set, control falls through to
    // computeProgress.
    if (progress.status() == ProgressInfo::Discovery) {
        if (!progress._currentDiscoveredRemoteFolder.isEmpty()) {
            info._progress._overallString =
                tr("Checking for changes in remote \"%1\"").arg(progress._currentDiscoveredRemoteFolder);
            emitRowChange();
            return;
        }
        if (!progress._currentDiscoveredLocalFolder.isEmpty()) {
            info._progress._overallString =
                tr("Checking for changes in local \"%1\"").arg(progress._currentDiscoveredLocalFolder);
            emitRowChange();
            return;
        }
    }
    // Replaces the overall text only; the item text and percentage stay as the last
    // computeProgress left them.
    if (progress.status() == ProgressInfo::Reconcile) {
        info._progress._overallString = tr("Syncing local and remote changes");
        emitRowChange();
        return;
    }
    computeProgress(info._progress, progress);
    emitRowChange();
}

// Rewrites both texts and the percentage on each call, but adds to the warning count. That count
// starts over only when the row's _progress is replaced, in setFolderQueueText or
// updateFolderRowState.
void FolderStatusModel::computeProgress(SubFolderInfo::Progress &out, const ProgressInfo &progress)
{
    const auto &last = progress._lastCompletedItem;
    if (!last._file.isEmpty() && Progress::isWarningKind(last._status))
        ++out._warningCount;

    SyncFileItem current = last;
    qint64 currentProgress = -1;
    qint64 largestSize = 0;
    qint64 uploadRate = 0;
    qint64 downloadRate = 0;
    QStringList fileNames;
    // The first running item is taken whatever it is, and a later one replaces it only if it is
    // size-dependent and larger. With files of 10, 300 and 200 bytes the second is described. The
    // -1 marks that nothing has been picked yet.
    for (const auto &running : progress._currentItems) {
        const auto &item = running._item;
        if (currentProgress == -1 || (isSizeDependent(item) && item._size > largestSize)) {
            current = item;
            currentProgress = running._progress.completed();
            largestSize = item._size;
        }
        const auto rate = progress.fileProgress(item).estimatedBandwidth;
        if (item._direction == SyncFileItem::Up)
            uploadRate += rate;
        else
            downloadRate += rate;
        // At most two names are kept, in running order and without their directories: "a/b/c.txt"
        // gives "c.txt" in quotes. The item picked above need not be among them.
        if (fileNames.size() <= 1)
            fileNames.append(QStringLiteral("\"%1\"").arg(item._file.section(QLatin1Char('/'), -1)));
    }
    // Nothing is running, so the last completed item is described, with its full size as the
    // amount done.
    if (currentProgress == -1)
        currentProgress = current._size;

    const QString action = Progress::asActionString(current);
    QString itemText;
    // With a known rate, the text names the files and their summed speeds; without one, it shows
    // the bytes done of the single picked item. Items without content get just the action and
    // path, and an empty action leaves the text empty.
    if (isSizeDependent(current) && (uploadRate != 0 || downloadRate != 0)) {
        itemText = tr("%1 %2 …").arg(action, fileNames.join(QStringLiteral(", ")));
        if (downloadRate > 0) {
            itemText += tr(", ") + tr("↓ %1/s").arg(Utility::octetsToString(downloadRate));
        }
        if (uploadRate > 0)
            itemText += tr(", ") + tr("↑ %1/s").arg(Utility::octetsToString(uploadRate));
    } else if (isSizeDependent(current)) {
        // All values go into one arg() call, so a file name that itself contains "%3" is not taken
        // for a placeholder.
        itemText = tr("%1 %2 (%3 of %4)")
                       .arg(action, current._file, Utility::octetsToString(currentProgress),
                           Utility::octetsToString(current._size));
    } else if (!action.isEmpty()) {
        itemText = tr("%1 %2").arg(action, current._file);
    }
    out._itemString = itemText;

    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    // The estimated totals can lag behind what is done. Raising them to the current values keeps
    // the text sensible: file 7 of 5 is shown as 7 of 7.
    const qint64 totalFiles = std::max(progress.currentFile(), progress.totalFiles());
    const qint64 totalSize = std::max(progress.completedSize(), progress.totalSize());
    QString overall;
    if (completedSize > 0) {
        const QString s1 = Utility::octetsToString(completedSize);
        const QString s2 = Utility::octetsToString(totalSize);
        const auto remaining = progress.totalProgress().estimatedEta;
        if (progress.trustEta() && remaining != 0) {
            // Remembered so that a trusted estimate that later drops to 0 reads "A few seconds
            // left". A 0 with no earlier estimate is treated as no estimate and gets the plain
            // counts.
            _hasShownEta = true;
            overall = tr("%5 left, %1 of %2, file %3 of %4")
                          .arg(s1, s2, QString::number(currentFile), QString::number(totalFiles),
                              Utility::durationToDescriptiveString1(remaining));
        } else if (progress.trustEta() && _hasShownEta) {
            overall = tr("A few seconds left, %1 of %2, file %3 of %4")
                          .arg(s1, s2, QString::number(currentFile), QString::number(totalFiles));
        } else {
            overall = tr("%1 of %2, file %3 of %4")
                          .arg(s1, s2, QString::number(currentFile), QString::number(totalFiles));
        }
    } else if (currentFile > 0) {
        // No bytes are done yet, as in a run of removals, so only files are counted.
        overall = tr("File %1 of %2").arg(QString::number(currentFile), QString::number(totalFiles));
    }
    out._overallString = overall;

    int percent = 0;
    if (totalFiles > 0) {
        // Each file weighs as much as one byte, so runs without content still advance: 3 of 4
        // removals give (0 + 3) / (0 + 4), or 75. The check on totalFiles keeps the divisor above
        // zero.
        const double ratio =
            double(completedSize + progress.completedFiles()) / double(totalSize + totalFiles);
        percent = int(std::clamp<double>(std::round(ratio * 100.0), 0.0, 100.0));
    }
    out._overallPercent = percent;
}

// Other statuses leave the row as it is, so a running sync keeps the texts from computeProgress.
// Replacing _progress also drops the item text, percentage and warnings of the previous run.
void FolderStatusModel::setFolderQueueText(SubFolderInfo &info, SyncResult::Status status, int position)
{
    if (status == SyncResult::SyncPrepare) {
        info._progress = {};
        info._progress._overallString = tr("Preparing to sync …");
    } else if (status == SyncResult::NotYetStarted) {
        info._progress = {};
        info._progress._overallString = position < 1 ? tr("About to start syncing")
                                                     : tr("Waiting for %n other folder(s) …", "", position);
    }
}

void FolderStatusModel::slotFolderSyncStateChange(Folder *folder)
{
    const int row = folder ? folderRow(folder) : -1;
    if (row < 0)
        return;
    // Folders ahead in the queue plus other folders now running. First in the queue with one other
    // running gives 1, so the row waits for one folder. A folder not queued starts from -1.
    const auto position = [folder] {
        auto *folderMan = FolderMan::instance();
        int result = int(folderMan->scheduleQueue().indexOf(folder));
        for (Folder *other : folderMan->map()) {
            if (other != folder && other->isSyncRunning())
                ++result;
        }
        return result;
    };
    updateFolderRowState(row, position);
}

// Calls queuePosition at once, and only for a folder that has not yet started, so callers may
// capture locals by reference and the counting is skipped for other states.
void FolderStatusModel::updateFolderRowState(int row, const std::function<int()> &queuePosition)
{
    auto &info = _folders[row];
    Folder *folder = info._folder;
    const auto result = folder->syncResult();
    const auto status = result.status();
    if (folder->canSync() && status != SyncResult::Success && status != SyncResult::Problem
        && status != SyncResult::Error) {
        setFolderQueueText(info, status, status == SyncResult::NotYetStarted ? queuePosition() : 0);
    } else {
        info._progress = {};
    }
    const QModelIndex folderIndex = index(row, 0);
    emit dataChanged(folderIndex, folderIndex);

    // The listed subfolders may no longer match after such a run, so they are dropped and fetched
    // again. A run that ended in an error keeps the old ones.
    if (result.folderStructureWasChanged()
        && (status == SyncResult::Success || status == SyncResult::Problem)) {
        info.resetSubs(this, folderIndex);
        fetchMore(folderIndex);
    }
}

void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    // Once per queue change: the queue positions and the running folders are counted once for
    // all rows, not once per folder.
    auto *folderMan = FolderMan::instance();
    const auto queue = folderMan->scheduleQueue();
    QHash<const Folder *, int> queuePosition;
    queuePosition.reserve(queue.size());
    // Filled from the back so that the lowest index wins for a folder queued twice, as indexOf()
    // gives in slotFolderSyncStateChange: for A, B, A the entry for A ends as 0.
    for (int i = int(queue.size()) - 1; i >= 0; --i)
        queuePosition.insert(queue.at(i), i);
    int running = 0;
    for (Folder *folder : folderMan->map()) {
        if (folder->isSyncRunning())
            ++running;
    }

    for (int row = 0; row < _folders.size(); ++row) {
        const Folder *folder = _folders.at(row)._folder;
        // A running folder does not wait for itself, so it is taken out of the shared count: at
        // index 1 with two running, it gets 2 if it is one of them, otherwise 3.
        updateFolderRowState(row,
            [&] { return queuePosition.value(folder, -1) + running - (folder->isSyncRunning() ? 1 : 0); });
    }
}

} // namespace HVC
