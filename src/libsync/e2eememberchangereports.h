// Member changes of top-level encrypted folders whose caller may never hear how they ended: the
// job cut or let go after the change was stored, or the process killed. Each is kept in the
// folder's journal until its caller heard, and otherwise told by the next sync run that reads the
// folder's document, as that document stands.
#pragma once

#include "tolvarysynclib.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace HVC {

class SyncJournalDb;

// Main thread only; no state of its own beyond the journal's records, so every call stands alone.
class TOLVARYSYNC_EXPORT E2eeMemberChangeReports
{
public:
    enum class Operation { Add, Remove };

    // The change's document was stored: from now on the change may stand without its caller
    // hearing. path is the folder's path relative to the sync folder; displayName names the user
    // in the report (the user id when empty).
    static void noteStored(SyncJournalDb *journal, const QByteArray &folderId, Operation operation,
        const QString &userId, const QString &displayName, const QString &path);
    // The caller heard how the change ended.
    static void noteHeard(SyncJournalDb *journal, const QByteArray &folderId, const QString &userId);

    // The folders with a change to report: the run reads their documents.
    [[nodiscard]] static QStringList pendingPaths(SyncJournalDb *journal);
    // What the person is told of the folder's changes, judged by the members of its document as
    // read and trusted; the records go.
    [[nodiscard]] static QStringList settle(
        SyncJournalDb *journal, const QByteArray &folderId, const QStringList &members);
};

} // namespace HVC
