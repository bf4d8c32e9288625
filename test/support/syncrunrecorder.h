// Records what one sync engine emits and runs it to the end of a run, for every test that
// drives whole runs.
#pragma once

#include "errorcategory.h"
#include "syncengine.h"
#include "syncfileitem.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <functional>

namespace TestSupport {

// Connects to the engine when made and stays connected while both live. Main thread only.
class SyncRunRecorder : public QObject
{
    Q_OBJECT
public:
    explicit SyncRunRecorder(HVC::SyncEngine &engine);

    // Starts a run through a queued call, as the folder does, and waits for finished; false
    // when it did not come within the time.
    bool run(int timeoutMs = 60000);
    // Waits until the engine has emitted finished count() + 1 times in all.
    bool waitForFinished(int finishedBefore, int timeoutMs = 60000);
    // Forgets everything recorded so far.
    void clear();

    // One entry per signal in the order they came: "started", "finished true",
    // "itemCompleted <destination>", "syncError <message>", "aboutToPropagate", "itemDiscovered <file>".
    QStringList events;
    QList<HVC::SyncFileItemPtr> completed;
    QList<HVC::ErrorCategory> completedCategories;
    QList<QPair<QString, HVC::ErrorCategory>> errors;
    // The messages addErrorToGui puts before the person.
    QStringList guiMessages;
    QList<bool> finished;
    QList<HVC::ProgressInfo::Status> progressStatuses;
    // Answers aboutToRemoveAllFiles; without it the callback is kept in pendingDeletionAnswer.
    std::function<void(HVC::SyncFileItem::Direction, std::function<void(bool)>)> onAboutToRemoveAllFiles;
    std::function<void(bool)> pendingDeletionAnswer;
    QList<HVC::SyncFileItem::Direction> deletionPrompts;

    [[nodiscard]] HVC::SyncFileItemPtr completedItem(const QString &destination) const;
    // The destinations of the completed items, sorted.
    [[nodiscard]] QStringList completedFiles() const;

private:
    HVC::SyncEngine &_engine;
};

} // namespace TestSupport
