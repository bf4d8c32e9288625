// A case clash waiting to be solved: a server with Docs/Readme.txt, a sync folder holding the
// clash's extra copy and its record, and a solver for it.
#pragma once

#include "serveraccount.h"
#include "temporaryjournal.h"

#include "caseclashconflictsolver.h"
#include "fileserver.h"
#include "servertree.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace TestSupport {

// The extra copy, relative to the sync folder.
inline const QString caseClashCopy = QStringLiteral("Docs/Readme (case clash from 2024-05-01 101010).txt");

struct CaseClashFixture
{
    // remotePath is the server folder the sync folder syncs ("/" or "/Work").
    explicit CaseClashFixture(const QString &remotePath = QStringLiteral("/"));

    // Lays the clash anew, as after a download: the server file, the extra copy with its content
    // and with copyMtime (0: the time the write gave), its record, and a new solver. A Readme-2.txt
    // left on either side by an earlier solve goes.
    void lay(qint64 copyMtime = 0);

    HVC::TestServer::FileServer &files() { return server.server(); }
    HVC::TestServer::ServerTree &tree() { return files().tree(QStringLiteral("alice")); }
    // Verb and path (below the user's DAV root) of every request, in order.
    QStringList requests();
    // Runs solveConflict and waits for done, failed or a refusal.
    void solve(const QString &newName);

    ServerAccount server;
    TemporaryJournal folder;
    QString remoteRoot;
    std::unique_ptr<HVC::CaseClashConflictSolver> solver;
    qsizetype doneCount = 0;
    qsizetype failedCount = 0;
};

} // namespace TestSupport
