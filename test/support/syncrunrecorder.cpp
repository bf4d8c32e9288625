// The sync engine recorder.
#include "syncrunrecorder.h"

#include <QMetaObject>
#include <QSignalSpy>

using namespace HVC;

namespace TestSupport {

// Turns the engine's signals into lists that a test reads after a run. Most handlers add a line to
// events, which keeps the order across different signals, and some also fill a typed list. run()
// queues the start, and waitForFinished() runs the event loop until the finished list has grown.
// Results add up over several runs until clear() is called.
SyncRunRecorder::SyncRunRecorder(SyncEngine &engine)
    : _engine(engine)
{
    connect(&engine, &SyncEngine::started, this, [this] { events << QStringLiteral("started"); });
    connect(&engine, &SyncEngine::finished, this, [this](bool success) {
        events
            << QStringLiteral("finished %1").arg(success ? QStringLiteral("true") : QStringLiteral("false"));
        finished << success;
    });
    connect(&engine, &SyncEngine::itemCompleted, this,
        [this](const SyncFileItemPtr &item, ErrorCategory category) {
            events << QStringLiteral("itemCompleted ") + item->destination();
            // Appended together with the category, so the same index in both lists means the same
            // item.
            completed << item;
            completedCategories << category;
        });
    connect(&engine, &SyncEngine::itemDiscovered, this,
        [this](const SyncFileItemPtr &item) { events << QStringLiteral("itemDiscovered ") + item->_file; });
    connect(&engine, &SyncEngine::aboutToPropagate, this,
        [this](SyncFileItemVector &) { events << QStringLiteral("aboutToPropagate"); });
    connect(&engine, &SyncEngine::syncError, this, [this](const QString &message, ErrorCategory category) {
        events << QStringLiteral("syncError ") + message;
        errors << qMakePair(message, category);
    });
    connect(&engine, &SyncEngine::addErrorToGui, this,
        [this](SyncFileItem::Status, const QString &message, const QString &, ErrorCategory) {
            guiMessages << message;
        });
    connect(&engine, &SyncEngine::transmissionProgress, this, [this](const ProgressInfo &progress) {
        // Only changes are kept: statuses A, A, B, A are recorded as A, B, A.
        if (progressStatuses.isEmpty() || progressStatuses.last() != progress.status())
            progressStatuses << progress.status();
    });
    connect(&engine, &SyncEngine::aboutToRemoveAllFiles, this,
        [this](SyncFileItem::Direction direction, std::function<void(bool)> answer) {
            events << QStringLiteral("aboutToRemoveAllFiles");
            deletionPrompts << direction;
            // Without a handler the answer function is kept for the test to call later; a further
            // prompt would overwrite it.
            if (onAboutToRemoveAllFiles)
                onAboutToRemoveAllFiles(direction, answer);
            else
                pendingDeletionAnswer = answer;
        });
}

bool SyncRunRecorder::run(int timeoutMs)
{
    // Earlier runs may still be listed: with 2 results before, this run is over once there are 3.
    // The count is taken before the queued start can run.
    const int before = int(finished.size());
    QMetaObject::invokeMethod(&_engine, &SyncEngine::startSync, Qt::QueuedConnection);
    return waitForFinished(before, timeoutMs);
}

bool SyncRunRecorder::waitForFinished(int finishedBefore, int timeoutMs)
{
    QSignalSpy spy(&_engine, &SyncEngine::finished);
    // A run that has already ended sends no further signal, so the spy alone would wait out the
    // whole timeout.
    if (finished.size() > finishedBefore)
        return true;
    return spy.wait(timeoutMs) || finished.size() > finishedBefore;
}

void SyncRunRecorder::clear()
{
    events.clear();
    completed.clear();
    completedCategories.clear();
    errors.clear();
    guiMessages.clear();
    finished.clear();
    progressStatuses.clear();
    deletionPrompts.clear();
    // A prompt still open can no longer be answered through the recorder after this.
    pendingDeletionAnswer = {};
}

SyncFileItemPtr SyncRunRecorder::completedItem(const QString &destination) const
{
    // The first match in order of completion wins, also across runs; without a match the pointer
    // is null.
    for (const SyncFileItemPtr &item : completed) {
        if (item->destination() == destination)
            return item;
    }
    return {};
}

QStringList SyncRunRecorder::completedFiles() const
{
    QStringList files;
    for (const SyncFileItemPtr &item : completed)
        files << item->destination();
    // Sorted so that a comparison does not depend on the order of completion; a destination
    // completed twice appears twice.
    files.sort();
    return files;
}

} // namespace TestSupport
