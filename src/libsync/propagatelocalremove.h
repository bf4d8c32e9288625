// The leaf job that removes the local copy of a file or folder the server deleted.
#pragma once

#include "propagateitemjob.h"
#include "syncjournalfilerecord.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace HVC {

// Deletes the entry, or moves it to the system trash when the run asks for that, and drops its
// journal records. It never deletes content that exists nowhere else: a file that differs from
// its journal record, or that the journal does not know, is kept (with its folders) and its
// records are dropped, so that the next run uploads it. The partial downloads this engine left
// below a removed folder are no user's content and go. Works synchronously inside start().
class TOLVARYSYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateLocalRemove(HalvanePropagator *propagator, const SyncFileItemPtr &item);

    // Removes the folder tree at fullLocalPath(_item->_file + path); true when all of it is gone.
    bool removeRecursively(const QString &path);

    // Full local paths ('/' separators) of entries inside the folder that go to the system trash
    // instead of being deleted; filled before the job starts.
    QSet<QString> _filesToMoveToTrash;
    // The whole entry goes to the trash.
    bool _toTrash = false;

public slots:
    void start() override;

private:
    bool moveEntryToTrash(const QString &filename);
    bool removeFile(const QString &filename);
    // Drops the records of a kept file and of its folders up to the removed one.
    void forgetKeptEntry(const QString &fullPath);
    void finishKept();

    // Below a folder moved here in this run, the records of its old place by the new path.
    QHash<QString, SyncJournalFileRecord> _recordsBeforeMove;
    // Files left in place because their content is nowhere else.
    QStringList _kept;
    // Entries that could not be removed for another reason.
    int _failures = 0;
    // Some of _kept were meant for the trash, which could not take them.
    bool _trashRefused = false;
};

} // namespace HVC
