// A case clash waiting to be solved, for tests of the solver.
#include "caseclashfixture.h"

#include "conflictrecord.h"
#include "filesystem.h"
#include "requestjournal.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace HVC::TestServer;

namespace TestSupport {

// Puts matching state on both sides of a case clash, in the server's tree and in the local folder
// with its journal, and points a solver at it. The constructor lays the first clash; calling lay
// again resets the files and replaces the solver. solve then runs the current solver and stores
// its signal counts, while requests reads what reached the server from the server's own journal.
CaseClashFixture::CaseClashFixture(const QString &remotePath)
    : remoteRoot(remotePath)
{
    lay();
}

void CaseClashFixture::lay(qint64 copyMtime)
{
    // Tree paths carry no leading slash: "/" gives an empty prefix and "/Work" gives "Work/", so
    // the file lands at "Work/Docs/Readme.txt".
    const QByteArray prefix =
        remoteRoot == QLatin1String("/") ? QByteArray() : remoteRoot.mid(1).toUtf8() + '/';
    tree().putFile(prefix + "Docs/Readme.txt", "server", 1700000000);
    if (ServerNode *renamed = tree().find(prefix + "Docs/Readme-2.txt"))
        tree().remove(renamed);
    QDir().mkpath(folder.folderPath() + QStringLiteral("Docs"));
    QFile::remove(folder.folderPath() + QStringLiteral("Docs/Readme-2.txt"));
    // The copy as the download wrote it: the server file's content, and the record of it.
    QFile copy(folder.folderPath() + caseClashCopy);
    copy.open(QIODevice::WriteOnly);
    copy.write("server");
    // Closed before the time is set, as writing out buffered data later would change the
    // modification time again.
    copy.close();
    if (copyMtime > 0)
        FileSystem::setModTime(folder.folderPath() + caseClashCopy, time_t(copyMtime));
    ConflictRecord record;
    record.path = caseClashCopy.toUtf8();
    record.initialBasePath = "Docs/readme.txt";
    // Read back from the disk, so the record matches the copy also when copyMtime is 0.
    record.baseModtime = FileSystem::getModTime(folder.folderPath() + caseClashCopy);
    record.baseEtag = tree().find(prefix + "Docs/Readme.txt")->etag;
    folder.journal().setCaseConflictRecord(record);
    solver = std::make_unique<CaseClashConflictSolver>(
        folder.folderPath() + QStringLiteral("Docs/Readme.txt"), folder.folderPath() + caseClashCopy,
        [remoteRoot = remoteRoot](const QString &relativePath) -> std::optional<QString> {
            return remoteRoot == QStringLiteral("/") ? relativePath
                                                     : remoteRoot + QLatin1Char('/') + relativePath;
        },
        folder.folderPath(), server.account(), &folder.journal());
}

QStringList CaseClashFixture::requests()
{
    QStringList list;
    const QByteArray davRoot("/remote.php/dav/files/alice/");
    for (const JournalEntry &entry : files().journal().entries()) {
        if (entry.path.startsWith(davRoot))
            list << QString::fromUtf8(entry.method + ' ' + entry.path.mid(davRoot.size()));
    }
    return list;
}

void CaseClashFixture::solve(const QString &newName)
{
    // The spies exist before the call, so a signal sent from inside solveConflict is counted too.
    QSignalSpy done(solver.get(), &CaseClashConflictSolver::done);
    QSignalSpy failed(solver.get(), &CaseClashConflictSolver::failed);
    QSignalSpy refused(solver.get(), &CaseClashConflictSolver::errorStringChanged);
    solver->solveConflict(newName);
    // A refusal alone ends the wait as well and leaves both counts at 0.
    QVERIFY(QTest::qWaitFor([&] { return done.size() + failed.size() + refused.size() > 0; }, 30000));
    doneCount = done.size();
    failedCount = failed.size();
}

} // namespace TestSupport
