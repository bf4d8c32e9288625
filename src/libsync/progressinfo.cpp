// Progress counters and their estimates.
#include "progressinfo.h"

#include <QtMath>

namespace HVC {

namespace {

    // Progress::update() takes the step of one tick as the rate without dividing by time. Rates
    // are per second only because this is one second; another interval needs scaling there.
    constexpr int estimateIntervalMs = 1000;

    // Items that move something; the rest are left out of every count.
    bool countsForProgress(const SyncFileItem &item)
    {
        // Lists the exceptions, so an instruction added later is counted unless it is named here.
        switch (item._instruction) {
        case REZOD_INSTRUCTION_NONE:
        case REZOD_INSTRUCTION_IGNORE:
        case REZOD_INSTRUCTION_ERROR:
        case REZOD_INSTRUCTION_UPDATE_METADATA:
            return false;
        default:
            return true;
        }
    }

    // File transfers; folders and placeholders move no content.
    bool countsBytes(const SyncFileItem &item)
    {
        // Such items still count as files: a new folder raises the file total by its
        // _affectedItems and the byte total by nothing.
        if (item.isDirectory() || item._type == ItemTypeVirtualFile
            || item._type == ItemTypeVirtualFileDehydration)
            return false;
        return item._instruction == REZOD_INSTRUCTION_NEW || item._instruction == REZOD_INSTRUCTION_CONFLICT
            || item._instruction == REZOD_INSTRUCTION_SYNC
            || item._instruction == REZOD_INSTRUCTION_TYPE_CHANGE;
    }

} // namespace

ProgressInfo::Estimates ProgressInfo::Progress::estimates() const
{
    Estimates result;
    // The fraction is cut off, so 0.7 files a second shows as 0, while the time left below still
    // uses the exact rate.
    result.estimatedBandwidth = qint64(_progressPerSec);
    // Guards the division. The quotient is rounded to whole seconds before it becomes
    // milliseconds: 9,000,000 bytes at 2,000,000 a second are 4.5 s and give 5000.
    if (_progressPerSec != 0)
        result.estimatedEta = quint64(qRound64(double(remaining()) / _progressPerSec)) * 1000;
    return result;
}

void ProgressInfo::Progress::setCompleted(qint64 completed)
{
    _completed = qMin(completed, _total);
    // When a transfer starts over, the previous value drops along with it. From 80 back to 30 both
    // become 30, and the next tick sees no negative step.
    _prevCompleted = qMin(_prevCompleted, _completed);
}

void ProgressInfo::Progress::update()
{
    // The weight of the old rate ramps from 0 towards 0.9, so early ticks follow the raw steps.
    const double smoothing = 0.9 * (1.0 - _initialSmoothing);
    // Shrinks after use, so the old rate weighs 0 on the first tick, 0.27 on the second and 0.459
    // on the third. A first step of 100 and a second of 200 give rates of 100 and 173.
    _initialSmoothing *= 0.7;
    _progressPerSec = smoothing * _progressPerSec + (1.0 - smoothing) * double(_completed - _prevCompleted);
    _prevCompleted = _completed;
}

ProgressInfo::ProgressInfo()
{
    connect(&_updateEstimatesTimer, &QTimer::timeout, this, &ProgressInfo::updateEstimates);
    reset();
}

void ProgressInfo::reset()
{
    _status = Starting;
    _currentItems.clear();
    _currentDiscoveredRemoteFolder.clear();
    _currentDiscoveredLocalFolder.clear();
    _sizeProgress = Progress();
    _fileProgress = Progress();
    _totalSizeOfCompletedJobs = 0;
    // Starting values for the best rates. Ticks only raise them, which keeps the divisions in
    // totalProgress() and optimisticEta() away from zero.
    _maxBytesPerSecond = 2000000.0;
    _maxFilesPerSecond = 10.0;
    _updateEstimatesTimer.stop();
    _lastCompletedItem = SyncFileItem();
}

void ProgressInfo::startEstimateUpdates()
{
    _updateEstimatesTimer.start(estimateIntervalMs);
}

bool ProgressInfo::isUpdatingEstimates() const
{
    return _updateEstimatesTimer.isActive();
}

void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (!countsForProgress(item))
        return;
    _fileProgress._total += item._affectedItems;
    if (countsBytes(item))
        _sizeProgress._total += item._size;
}

// Mirrors adjustTotalsForFile, so the item must still have the instruction, type, size and
// _affectedItems it was added with, or the totals drift.
void ProgressInfo::removeTotalsForFile(const SyncFileItem &item)
{
    if (!countsForProgress(item))
        return;
    _fileProgress._total -= item._affectedItems;
    if (countsBytes(item))
        _sizeProgress._total -= item._size;
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    if (!countsForProgress(item))
        return;
    ProgressItem &entry = _currentItems[item._file];
    entry._item = item;
    // Set before setCompleted, which caps at the total: a fresh entry has total 0 and would keep 0
    // completed bytes.
    entry._progress._total = item._size;
    entry._progress.setCompleted(completed);
    recomputeCompletedSize();
    _lastCompletedItem = SyncFileItem();
}

void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    if (!countsForProgress(item))
        return;
    // The item's bytes move from its entry to _totalSizeOfCompletedJobs. If the entry stayed, the
    // sum below would count them twice.
    _currentItems.remove(item._file);
    _fileProgress.setCompleted(_fileProgress._completed + item._affectedItems);
    if (countsBytes(item))
        _totalSizeOfCompletedJobs += item._size;
    recomputeCompletedSize();
    _lastCompletedItem = item;
}

// Summed anew each time rather than by differences, so a transfer that starts over also lowers the
// result. Finished jobs of 300 bytes and entries at 50 and 20 give 370.
void ProgressInfo::recomputeCompletedSize()
{
    qint64 completed = _totalSizeOfCompletedJobs;
    for (const ProgressItem &entry : std::as_const(_currentItems)) {
        if (countsBytes(entry._item))
            completed += entry._progress._completed;
    }
    _sizeProgress.setCompleted(completed);
}

ProgressInfo::Estimates ProgressInfo::totalProgress() const
{
    if (_sizeProgress._total == 0)
        return _fileProgress.estimates();

    Estimates result = _sizeProgress.estimates();
    // Many small files at their best rate move few bytes: the byte rate then says little about
    // the time left, and the time at the best rates seen says more.
    const double nearMaxFps = qBound(
        0.0, (_fileProgress._progressPerSec - 0.5 * _maxFilesPerSecond) / (0.3 * _maxFilesPerSecond), 1.0);
    // At the starting maxima, nearMaxFps climbs from 0 at 5 files a second to 1 at 8, and
    // slowTransfer falls from 1 at 20,000 bytes a second to 0 at 200,000.
    const double slowTransfer = 1.0
        - qBound(0.0,
            (_sizeProgress._progressPerSec - 0.01 * _maxBytesPerSecond) / (0.09 * _maxBytesPerSecond), 1.0);
    // A product, so both conditions must hold. With both at 0.5 the weight is 0.25, and 40,000 ms
    // by bytes with 8,000 ms optimistic give 32,000 ms.
    const double beOptimistic = nearMaxFps * slowTransfer;
    result.estimatedEta =
        quint64((1.0 - beOptimistic) * double(result.estimatedEta) + beOptimistic * double(optimisticEta()));
    return result;
}

ProgressInfo::Estimates ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    const auto entry = _currentItems.constFind(item._file);
    return entry == _currentItems.cend() ? Estimates() : entry->_progress.estimates();
}

// File and byte times are added, as if one followed the other: 50 files and 10,000,000 bytes at
// the starting maxima take 5000 + 5000 ms.
quint64 ProgressInfo::optimisticEta() const
{
    return quint64(double(_fileProgress.remaining()) / _maxFilesPerSecond * 1000.0
        + double(_sizeProgress.remaining()) / _maxBytesPerSecond * 1000.0);
}

bool ProgressInfo::trustEta() const
{
    // Strictly less: an optimistic 10 s trusts estimates below 1000 s, and an optimistic time of 0
    // trusts none.
    return totalProgress().estimatedEta < 100 * optimisticEta();
}

void ProgressInfo::updateEstimates()
{
    _sizeProgress.update();
    _fileProgress.update();
    for (ProgressItem &entry : _currentItems)
        entry._progress.update();
    // Taken after the updates above, so the rates of this very tick can set a new best.
    _maxFilesPerSecond = qMax(_maxFilesPerSecond, _fileProgress._progressPerSec);
    _maxBytesPerSecond = qMax(_maxBytesPerSecond, _sizeProgress._progressPerSec);
}

} // namespace HVC
