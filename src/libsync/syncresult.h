// The outcome of one folder's latest sync run as the user interface shows it: state, errors,
// what the run changed locally, and the first item of each kind.
#pragma once

#include "syncfileitem.h"
#include "tolvarysynclib.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

namespace HVC {

// A value, copied freely (into queued signals too). Owned by its folder, which resets it before
// a run and feeds it the completed items; main thread.
class TOLVARYSYNC_EXPORT SyncResult
{
    Q_GADGET

public:
    // The numbers are stored and compared; never reorder them.
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        // Finished, but some files were ignored.
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)

    SyncResult() = default;

    // Back to a new result, folder alias included.
    void reset() { *this = SyncResult(); }

    Status status() const { return _status; }
    // Also renews syncTime(), even when the state stays the same.
    void setStatus(Status status);
    // Fixed English, for logs: "Success, some files were ignored."; empty outside the enumeration.
    QString statusString() const;
    // UTC time of the last setStatus; invalid before it.
    QDateTime syncTime() const { return _syncTime; }

    void appendErrorString(const QString &error) { _errors.append(error); }
    QStringList errorStrings() const { return _errors; }
    // The first error, or empty.
    QString errorString() const { return _errors.value(0); }
    void clearErrors() { _errors.clear(); }

    void setFolder(const QString &folder) { _folder = folder; }
    QString folder() const { return _folder; }

    // Counts one finished item the engine reported. Only downloads count as changes: the
    // counters tell the user what arrived from the server.
    void processCompletedItem(const SyncFileItemPtr &item);

    bool foundFilesNotSynced() const { return _foundFilesNotSynced; }
    bool folderStructureWasChanged() const { return _folderStructureWasChanged; }
    int numNewItems() const { return _numNewItems; }
    int numRemovedItems() const { return _numRemovedItems; }
    int numUpdatedItems() const { return _numUpdatedItems; }
    int numRenamedItems() const { return _numRenamedItems; }
    int numNewConflictItems() const { return _numNewConflictItems; }
    int numOldConflictItems() const { return _numOldConflictItems; }
    // The tray may know of conflict copies that no item of this run reported.
    void setNumOldConflictItems(int count) { _numOldConflictItems = count; }
    int numErrorItems() const { return _numErrorItems; }
    int numLockedItems() const { return _numLockedItems; }
    const SyncFileItemPtr &firstItemNew() const { return _firstItemNew; }
    const SyncFileItemPtr &firstItemDeleted() const { return _firstItemDeleted; }
    const SyncFileItemPtr &firstItemUpdated() const { return _firstItemUpdated; }
    const SyncFileItemPtr &firstItemRenamed() const { return _firstItemRenamed; }
    const SyncFileItemPtr &firstNewConflictItem() const { return _firstNewConflictItem; }
    const SyncFileItemPtr &firstItemError() const { return _firstItemError; }
    const SyncFileItemPtr &firstItemLocked() const { return _firstItemLocked; }

private:
    Status _status = Undefined;
    // Declared for the user interface; nothing here fills it.
    SyncFileItemVector _syncItems;
    QDateTime _syncTime;
    QString _folder;
    QStringList _errors;
    bool _foundFilesNotSynced = false;
    bool _folderStructureWasChanged = false;

    int _numNewItems = 0;
    int _numRemovedItems = 0;
    int _numUpdatedItems = 0;
    int _numRenamedItems = 0;
    int _numNewConflictItems = 0;
    int _numOldConflictItems = 0;
    int _numErrorItems = 0;
    int _numLockedItems = 0;

    SyncFileItemPtr _firstItemNew;
    SyncFileItemPtr _firstItemDeleted;
    SyncFileItemPtr _firstItemUpdated;
    SyncFileItemPtr _firstItemRenamed;
    SyncFileItemPtr _firstNewConflictItem;
    SyncFileItemPtr _firstItemError;
    SyncFileItemPtr _firstItemLocked;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::SyncResult)
Q_DECLARE_METATYPE(HVC::SyncResult::Status)
