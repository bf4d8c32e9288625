// Settling a conflict on disk: the solver's three solutions on temporary trees (failed renames,
// read-only parents, numbered names, Yes to All in a series) and the conflict dialog driven as
// a person would.
#include "conflictdialog.h"
#include "conflictsolver.h"
#include "dialogdriver.h"
#include "filesystembase.h"
#include "immutableentry.h"
#include "linkswap.h"
#include "localfiles.h"
#include "screenshot.h"
#include "urlcapture.h"
#include "utility.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>

using namespace HVC;
using namespace TestSupport;

namespace {

// The date and the user are fixed, so the same base name gives the same conflict name on each
// call. Tests can therefore work out the name of a copy, or of one that does not exist, without
// asking makePair.
QString conflictName(const QString &baseName)
{
    return Utility::makeConflictFileName(
        baseName, QDateTime(QDate(2026, 12, 27), QTime(10, 11, 12), Qt::UTC), QStringLiteral("alice"));
}

// The buttons a question box offered, captured while a driver answers it.
struct QuestionLog
{
    // Both lists grow by one entry for each answered box, so the same index in either one refers
    // to the same box.
    QList<QMessageBox::StandardButtons> offered;
    QStringList texts;
};

// The log is captured by reference and must stay in scope as long as the driver may answer boxes.
// The handler stays installed, so one call covers a whole series of boxes with the same answer.
void answerQuestions(DialogDriver &driver, QuestionLog &log, QMessageBox::StandardButton answer)
{
    driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
        [&log, answer](QDialog *dialog) {
            auto *box = static_cast<QMessageBox *>(dialog);
            log.offered.append(box->standardButtons());
            log.texts.append(box->text());
            QAbstractButton *button = box->button(answer);
            // A box may lack the wanted button, for example an error box with just Ok when the
            // answer is Yes. Its first button is clicked then, since an unanswered modal box would
            // block the solver.
            if (!button)
                button = box->buttons().constFirst();
            button->click();
        });
}

} // namespace

// Each test builds a tree below _dir, registers the sync folder with useFolder, runs a solver or
// the dialog on full paths and then compares what is on disk. The hook that runs right before a
// change is static to ConflictSolver, so the tests that set it also clear it through a scope
// guard.
class TestConflictSolver : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // The sync folder the solvers act in, registered as its engine registers it.
    QString _folder;
    // Owns the registration; it lasts until useFolder replaces it or the test object goes away.
    std::unique_ptr<FileSystem::SyncRootRegistration> _registration;

    // Relative to the temporary folder, not to the sync folder. When the sync folder is "Sync", a
    // file in it is still named "Sync/report.txt" here.
    QString path(const QString &relative) const { return _dir.filePath(relative); }

    void useFolder(const QString &folder)
    {
        // The old registration ends before the new one begins. Assigning directly would build the
        // new one first, and the two would overlap, for instance when init registers the same path
        // again.
        _registration.reset();
        _folder = folder;
        _registration = std::make_unique<FileSystem::SyncRootRegistration>(folder);
    }

    // A base file and its conflict copy with different contents; returns the copy's path.
    QString makePair(const QString &baseRelative, bool withBase = true)
    {
        const QString base = path(baseRelative);
        makeDir(QFileInfo(base).path());
        // The two contents tell the versions apart after a move: "server" is the base file and
        // "local" the conflict copy, whatever names they end up with.
        if (withBase)
            writeFile(base, "server");
        // The copy is placed beside its base file, so a base in a subfolder yields a copy in that
        // same subfolder.
        const QString copy =
            QFileInfo(base).path() + QLatin1Char('/') + conflictName(QFileInfo(base).fileName());
        writeFile(copy, "local");
        return copy;
    }

private slots:
    void init()
    {
        QVERIFY(_dir.isValid());
        // This removes the temporary folder itself along with its contents, so it has to be made
        // again before use.
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
        // Needed for each test because the previous one may have registered a subfolder such as
        // "Sync" that no longer exists.
        useFolder(_dir.path());
    }

    void keepLocalReplacesTheBaseFile_data()
    {
        // The two rows cover a rename onto an existing file and a rename to a name that is free.
        QTest::addColumn<bool>("withBase");
        QTest::newRow("base file present") << true;
        QTest::newRow("server file gone") << false;
    }

    void keepLocalReplacesTheBaseFile()
    {
        QFETCH(bool, withBase);
        const QString copy = makePair(QStringLiteral("report.txt"), withBase);
        ConflictSolver solver;
        solver.setFolderPath(_folder);
        solver.setLocalVersionFilename(copy);
        solver.setRemoteVersionFilename(path(QStringLiteral("report.txt")));
        // No driver is set up here, so this solution has to succeed without asking anything.
        QVERIFY(solver.exec(ConflictSolver::KeepLocalVersion));
        QCOMPARE(readFile(path(QStringLiteral("report.txt"))), QByteArray("local"));
        QVERIFY(!entryExists(copy));
    }

    void keepLocalThatCannotRenameKeepsBothFiles()
    {
        const QString copy = makePair(QStringLiteral("report.txt"));
        // An immutable file cannot be replaced by a rename, whatever the permissions of its
        // folder. Setting that flag needs privileges and a file system that supports it, hence the
        // skip when it did not take.
        const ImmutableEntry frozen(path(QStringLiteral("report.txt")));
        if (!frozen.isActive())
            QSKIP("the file system cannot make a file immutable here");
        DialogDriver driver;
        QuestionLog log;
        answerQuestions(driver, log, QMessageBox::Ok);

        ConflictSolver solver;
        solver.setFolderPath(_folder);
        solver.setLocalVersionFilename(copy);
        solver.setRemoteVersionFilename(path(QStringLiteral("report.txt")));
        QVERIFY(!solver.exec(ConflictSolver::KeepLocalVersion));
        // Neither side may be lost by the failed rename: the base keeps the server's bytes and the
        // copy stays under its conflict name.
        QCOMPARE(readFile(path(QStringLiteral("report.txt"))), QByteArray("server"));
        QCOMPARE(readFile(copy), QByteArray("local"));
        QCOMPARE(log.texts.size(), 1);
        QVERIFY2(log.texts.constFirst().startsWith(QStringLiteral("Moving file failed:\n\n")),
            qPrintable(log.texts.constFirst()));
    }

    // The place chosen for the local version (the move dialog's answer) may name the sync folder
    // through a link outside it: it is still reached beneath the folder's root, so a folder on its
    // way swapped for a link, before the move or right before the rename, takes nothing outside.
    void keepLocalToATargetNamedThroughALink_data()
    {
        // 0 leaves the folder alone, 1 swaps it before the solver starts, and 2 swaps it from the
        // hook, after the solver has begun its work.
        QTest::addColumn<int>("swap");
        QTest::newRow("no swap") << 0;
        QTest::newRow("swapped before") << 1;
        QTest::newRow("swapped right before the rename") << 2;
    }

    void keepLocalToATargetNamedThroughALink()
    {
        QFETCH(int, swap);
        // No base file is made: the copy lies in "Sync/a" and the chosen place is in "Sync/b", so
        // the solution is a move between two folders.
        const QString copy = makePair(QStringLiteral("Sync/a/report.txt"), false);
        useFolder(path(QStringLiteral("Sync")));
        QVERIFY(makeDir(path(QStringLiteral("Sync/b"))));
        QVERIFY(makeDir(path(QStringLiteral("outside"))));
        QVERIFY(makeSymlink(path(QStringLiteral("Sync")), path(QStringLiteral("toSync"))));
        // A snapshot of the outside folder; any file that arrives, leaves or changes there shows
        // as a difference at the end.
        const QStringList outsideBefore = stateBelow(path(QStringLiteral("outside")));
        const auto swapB = [this] {
            return swapFolderForLink(path(QStringLiteral("Sync/b")), path(QStringLiteral("outside")));
        };
        if (swap == 1)
            QVERIFY(swapB());
        bool swapped = false;
        // The hook runs inside exec, at the last moment before the change. A check made only on
        // the path beforehand would have passed by then, so this case needs the change itself to
        // refuse the link.
        if (swap == 2)
            ConflictSolver::setBeforeChangeHookForTesting([&] { swapped = swapB(); });
        // Runs on an early return from a failed check too. Otherwise the static hook would fire in
        // a later test and write to local variables that are gone. It is declared after them, so
        // it is destroyed before them.
        const auto unhook = qScopeGuard([] { ConflictSolver::setBeforeChangeHookForTesting(nullptr); });
        DialogDriver driver;
        QuestionLog log;
        answerQuestions(driver, log, QMessageBox::Ok);

        ConflictSolver solver;
        solver.setFolderPath(_folder);
        solver.setLocalVersionFilename(copy);
        // Through the link this means "Sync/b/report.txt". Once "b" is a link itself, following
        // the path blindly would put the file at "outside/report.txt".
        solver.setRemoteVersionFilename(path(QStringLiteral("toSync/b/report.txt")));
        QCOMPARE(solver.exec(ConflictSolver::KeepLocalVersion), swap == 0);
        // True only in case 2, which proves that the hook really ran and that its swap succeeded.
        // In case 1 the swap happened outside the hook, so the flag stays false.
        QCOMPARE(swapped, swap == 2);
        QCOMPARE(stateBelow(path(QStringLiteral("outside"))), outsideBefore);
        if (swap == 0) {
            QCOMPARE(readFile(path(QStringLiteral("Sync/b/report.txt"))), QByteArray("local"));
            QVERIFY(!entryExists(copy));
            return;
        }
        // The copy lies in "Sync/a", which is never swapped, so its path still leads to the real
        // file after a refused move.
        QCOMPARE(readFile(copy), QByteArray("local"));
        QCOMPARE(log.texts.size(), 1);
        QVERIFY2(log.texts.constFirst().contains(QStringLiteral("was replaced by a link")),
            qPrintable(log.texts.constFirst()));
    }

    // The local version named through a link to the sync folder, with a ".." on the way: its
    // deletion is still done beneath the folder's root, so a folder swapped for a link, before or
    // right before the removal, deletes nothing outside.
    void keepRemoteNamedThroughALink_data()
    {
        QTest::addColumn<int>("swap");
        QTest::newRow("no swap") << 0;
        QTest::newRow("swapped before") << 1;
        QTest::newRow("swapped right before the removal") << 2;
    }

    void keepRemoteNamedThroughALink()
    {
        QFETCH(int, swap);
        const QString copy = makePair(QStringLiteral("Sync/sub/report.txt"));
        useFolder(path(QStringLiteral("Sync")));
        const QString name = QFileInfo(copy).fileName();
        // The folder "x" exists just so that "x/.." in the local name can be resolved.
        QVERIFY(makeDir(path(QStringLiteral("Sync/sub/x"))));
        QVERIFY(makeDir(path(QStringLiteral("outside"))));
        // A file with the copy's own name waits outside. A deletion that followed the swapped link
        // would remove it and so change the snapshot.
        QVERIFY(writeFile(path(QStringLiteral("outside/")) + name, "outside"));
        QVERIFY(makeSymlink(path(QStringLiteral("Sync")), path(QStringLiteral("toSync"))));
        const QStringList outsideBefore = stateBelow(path(QStringLiteral("outside")));
        const auto swapSub = [this] {
            return swapFolderForLink(path(QStringLiteral("Sync/sub")), path(QStringLiteral("outside")));
        };
        if (swap == 1)
            QVERIFY(swapSub());
        bool swapped = false;
        if (swap == 2)
            ConflictSolver::setBeforeChangeHookForTesting([&] { swapped = swapSub(); });
        const auto unhook = qScopeGuard([] { ConflictSolver::setBeforeChangeHookForTesting(nullptr); });

        ConflictSolver solver;
        solver.setFolderPath(_folder);
        // Answers the deletion question in advance, so no box appears and no driver is needed.
        solver.setYesToAllRequested(true);
        // "toSync/sub/x/../" and the name come down to the copy in "Sync/sub", written by a route
        // that has both a link and a step back in it.
        solver.setLocalVersionFilename(path(QStringLiteral("toSync/sub/x/../")) + name);
        QCOMPARE(solver.exec(ConflictSolver::KeepRemoteVersion), swap == 0);
        QCOMPARE(swapped, swap == 2);
        QCOMPARE(stateBelow(path(QStringLiteral("outside"))), outsideBefore);
        // After a swap this path runs through the link and finds the outside file of the same
        // name, which must still be there. Without a swap the copy has been deleted, so nothing is
        // found.
        QCOMPARE(entryExists(copy), swap != 0);
    }

    // The sync folder's root itself swapped for a link to a copy of it outside, right before the
    // change: neither the deletion of keep remote nor the rename of keep local reaches the copy,
    // and both report the failure.
    void rootSwappedRightBeforeTheChange_data()
    {
        // The solution travels as an int, which the data table can hold without registering the
        // enum, and is cast back when exec is called.
        QTest::addColumn<int>("choice");
        QTest::newRow("keep remote") << int(ConflictSolver::KeepRemoteVersion);
        QTest::newRow("keep local") << int(ConflictSolver::KeepLocalVersion);
        QTest::newRow("keep both") << int(ConflictSolver::KeepBothVersions);
    }

    void rootSwappedRightBeforeTheChange()
    {
        QFETCH(int, choice);
        const QString copy = makePair(QStringLiteral("Sync/report.txt"));
        const QString name = QFileInfo(copy).fileName();
        QVERIFY(makeDir(path(QStringLiteral("outside"))));
        // Outside has both names that the solver knows, the copy and the base. Each solution would
        // therefore find something to delete, replace or rename if it followed the link.
        QVERIFY(writeFile(path(QStringLiteral("outside/")) + name, "outside copy"));
        QVERIFY(writeFile(path(QStringLiteral("outside/report.txt")), "outside base"));
        const QStringList outsideBefore = stateBelow(path(QStringLiteral("outside")));
        // Registered while "Sync" is still the real folder; the swap comes later, during exec.
        useFolder(path(QStringLiteral("Sync")));
        DialogDriver driver;
        QuestionLog log;
        answerQuestions(driver, log, QMessageBox::Ok);

        bool swapped = false;
        ConflictSolver::setBeforeChangeHookForTesting([&] {
            swapped = swapFolderForLink(path(QStringLiteral("Sync")), path(QStringLiteral("outside")));
        });
        const auto unhook = qScopeGuard([] { ConflictSolver::setBeforeChangeHookForTesting(nullptr); });
        ConflictSolver solver;
        solver.setFolderPath(_folder);
        solver.setYesToAllRequested(true);
        solver.setLocalVersionFilename(copy);
        solver.setRemoteVersionFilename(path(QStringLiteral("Sync/report.txt")));
        QVERIFY(!solver.exec(ConflictSolver::Solution(choice)));
        QVERIFY(swapped);
        QCOMPARE(stateBelow(path(QStringLiteral("outside"))), outsideBefore);
        // The swap helper leaves the real folder beside the link as "Sync-kept". Both versions
        // must still be in it, unchanged, which shows that the failed solution did not alter the
        // real folder either.
        QCOMPARE(readFile(path(QStringLiteral("Sync-kept/")) + name), QByteArray("local"));
        QCOMPARE(readFile(path(QStringLiteral("Sync-kept/report.txt"))), QByteArray("server"));
    }

    // Another program exchanges the sync folder's root and a folder outside it in a loop
    // (RENAME_EXCHANGE) while a series of conflicts is solved: the outside folder, holding files of
    // the same names, is neither emptied nor changed, whichever solution runs. Without the race
    // every pair is solved.
    void seriesWhileTheRootIsExchangedInALoop_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("racing");
        const QList<std::pair<const char *, ConflictSolver::Solution>> choices{
            {"keep remote", ConflictSolver::KeepRemoteVersion},
            {"keep local", ConflictSolver::KeepLocalVersion},
            {"keep both", ConflictSolver::KeepBothVersions}};
        // Each solution gets two rows, one with the folders at rest and one with the race, so
        // there are six runs in all.
        for (const auto &[name, choice] : choices) {
            QTest::addRow("%s, honest", name) << int(choice) << false;
            QTest::addRow("%s, root exchanged in a loop", name) << int(choice) << true;
        }
    }

    void seriesWhileTheRootIsExchangedInALoop()
    {
        QFETCH(int, choice);
        QFETCH(bool, racing);
        // Many pairs, so that the exchanges have many chances to fall between two steps of a
        // solution.
        constexpr int pairs = 300;
        const QString root = path(QStringLiteral("Sync"));
        const QString outside = path(QStringLiteral("outside"));
        QVERIFY(makeDir(outside));
        QStringList copies;
        for (int i = 0; i < pairs; ++i) {
            const QString base = QStringLiteral("f%1.txt").arg(i);
            copies.append(makePair(QStringLiteral("Sync/") + base));
            QVERIFY(copies.last().startsWith(root + QLatin1Char('/')));
            // The contents differ from "server" and "local", so a file that crossed from one
            // folder to the other would show by its bytes even under the right name.
            QVERIFY(writeFile(outside + QLatin1Char('/') + base, "outside base"));
            QVERIFY(
                writeFile(outside + QLatin1Char('/') + QFileInfo(copies.last()).fileName(), "outside copy"));
        }
        // The folder's own line changes with every exchange: only what it holds is compared.
        const QStringList outsideBefore = stateBelow(outside).mid(1);
        // Registered once the files are in place and before the exchanging thread starts, so the
        // path still names the real root.
        useFolder(root);

        // Both values are used from two threads, hence atomic. They are declared before the thread
        // so that they are destroyed after it.
        std::atomic<bool> stop{false};
        std::atomic<int> exchanges{0};
        std::thread exchanger;
        if (racing) {
            exchanger = std::thread([&] {
                const QByteArray from = QFile::encodeName(root);
                const QByteArray to = QFile::encodeName(outside);
                while (!stop.load()) {
                    // RENAME_EXCHANGE swaps the two names in a single step, so neither path is
                    // ever missing, only pointing at the other folder. A call that fails is not
                    // counted, and the loop simply tries again.
                    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE)
                        == 0)
                        ++exchanges;
                }
                // An odd count leaves the two folders under each other's names. After 7 exchanges,
                // for example, an eighth puts them back, which the comparisons by path below
                // depend on.
                if (exchanges.load() % 2 != 0
                    && ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE)
                        == 0)
                    ++exchanges;
            });
        }
        // Destroying a std::thread that was not joined ends the program, so a check that fails and
        // returns early must still stop and join it. After the normal join further down, the
        // thread is no longer joinable and the guard just sets the flag again.
        const auto joinExchanger = qScopeGuard([&] {
            stop = true;
            if (exchanger.joinable())
                exchanger.join();
        });
        DialogDriver driver;
        QuestionLog log;
        answerQuestions(driver, log, QMessageBox::Ok);
        int solved = 0;
        for (const QString &copy : std::as_const(copies)) {
            // A new solver for each conflict, so nothing it remembers about the root can carry
            // over to the next one.
            ConflictSolver solver;
            solver.setFolderPath(_folder);
            solver.setYesToAllRequested(true);
            solver.setLocalVersionFilename(copy);
            // The position in the list is the number in the base name: the copy at index 7 belongs
            // to "f7.txt".
            solver.setRemoteVersionFilename(root + QStringLiteral("/f%1.txt").arg(copies.indexOf(copy)));
            solved += solver.exec(ConflictSolver::Solution(choice)) ? 1 : 0;
        }
        // The thread is stopped before anything on disk is read; until then a path could lead to
        // either folder.
        stop = true;
        if (exchanger.joinable())
            exchanger.join();
        // Checks that the thread's last exchange worked, if one was due. With an odd count the
        // comparison would look at the wrong folder.
        QCOMPARE(exchanges.load() % 2, 0);
        if (racing)
            QVERIFY2(exchanges.load() > 0, "the root was never exchanged");
        const QStringList outsideAfter = stateBelow(outside).mid(1);
        QCOMPARE(outsideAfter.size(), outsideBefore.size());
        QCOMPARE(outsideAfter, outsideBefore);
        // During the race a solution may fail because the root was the wrong folder at that
        // moment, so the number solved is left open. With the folders at rest it has to be all
        // 300.
        if (!racing)
            QCOMPARE(solved, pairs);
        // Whatever was not solved stands as it was, beside its base file.
        int left = 0;
        // Each solution takes the conflict name away when it succeeds: by deletion, by a rename
        // onto the base or by a rename to a numbered name.
        for (const QString &copy : std::as_const(copies)) {
            if (entryExists(copy)) {
                ++left;
                QCOMPARE(readFile(copy), QByteArray("local"));
            }
        }
        // If 260 of the 300 were reported as solved, exactly 40 copies must remain. A solver that
        // reports failure after changing a file, or success without a change, breaks this sum.
        QCOMPARE(left, pairs - solved);
        qInfo() << "solved" << solved << "of" << pairs << "with" << exchanges.load() << "exchanges";
    }

    // A version that is not inside the solver's own sync folder is left alone, whichever
    // solution asks: a place the move dialog chose outside every folder or in another one, a copy
    // named outside, a solver without a folder or with one no engine holds. Keep local says why.
    void versionsOutsideTheFolderAreRefused_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("folder");
        // Plain ints, so that the rows below can stream them into the int column.
        const int keepLocal = ConflictSolver::KeepLocalVersion;
        const int keepRemote = ConflictSolver::KeepRemoteVersion;
        const QString copy = QStringLiteral("Sync/") + conflictName(QStringLiteral("report.txt"));
        QTest::newRow("moved to a place outside every folder") << keepLocal << copy << "outside/report.txt"
                                                               << "Sync";
        QTest::newRow("moved into another sync folder") << keepLocal << copy << "Other/report.txt"
                                                        << "Sync";
        // The remote column is empty for the deletions; the test then does not set a remote
        // version at all.
        QTest::newRow("deleted outside every folder")
            << keepRemote << QStringLiteral("outside/") + conflictName(QStringLiteral("report.txt")) << ""
            << "Sync";
        QTest::newRow("deleted in another sync folder")
            << keepRemote << QStringLiteral("Other/") + conflictName(QStringLiteral("report.txt")) << ""
            << "Sync";
        QTest::newRow("no folder given") << keepRemote << copy << ""
                                         << "";
        // The copy lies inside the folder given to the solver, so the missing registration is what
        // sets this row apart.
        QTest::newRow("a folder no engine holds")
            << keepRemote << QStringLiteral("Unheld/") + conflictName(QStringLiteral("report.txt")) << ""
            << "Unheld";
    }

    void versionsOutsideTheFolderAreRefused()
    {
        QFETCH(int, choice);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, folder);
        // All four places get a pair, so each refused deletion names a file that really exists and
        // could have been removed.
        for (const char *name : {"Sync", "Other", "outside", "Unheld"})
            makePair(QString::fromLatin1(name) + QStringLiteral("/report.txt"));
        useFolder(path(QStringLiteral("Sync")));
        // Makes "Other" a sync folder too, for as long as the test runs. "Unheld" and "outside"
        // get no registration.
        const FileSystem::SyncRootRegistration other(path(QStringLiteral("Other")));
        // Taken over the whole temporary tree, so a change in any of the four places is noticed
        // and not just one at the expected target.
        const QStringList before = stateBelow(_dir.path());
        DialogDriver driver;
        QuestionLog log;
        answerQuestions(driver, log, QMessageBox::Ok);

        ConflictSolver solver;
        // An empty name given to path would yield the temporary folder itself, so the case without
        // a folder passes an empty string instead.
        solver.setFolderPath(folder.isEmpty() ? QString() : path(folder));
        // With the question already answered, a refusal cannot come from a box that was declined.
        solver.setYesToAllRequested(true);
        solver.setLocalVersionFilename(path(local));
        if (!remote.isEmpty())
            solver.setRemoteVersionFilename(path(remote));
        QVERIFY(!solver.exec(ConflictSolver::Solution(choice)));
        QCOMPARE(stateBelow(_dir.path()), before);
        if (choice == ConflictSolver::KeepLocalVersion) {
            QCOMPARE(log.texts.size(), 1);
            QVERIFY2(log.texts.constFirst().contains(QStringLiteral("is not inside the sync folder")),
                qPrintable(log.texts.constFirst()));
        }
    }

    // Keep both looks for a free numbered name by its path; a file that stands at that name when
    // the copy moves is kept, and the move fails.
    void keepBothNeverReplacesANameTakenMeanwhile()
    {
        const QString copy = makePair(QStringLiteral("report.txt"));
        // By the time the hook runs, the solver has already picked "report_1.txt" as free. The
        // file made here takes that name just before the move, so the move itself must refuse to
        // replace an existing file.
        ConflictSolver::setBeforeChangeHookForTesting(
            [this] { QVERIFY(writeFile(path(QStringLiteral("report_1.txt")), "made meanwhile")); });
        const auto unhook = qScopeGuard([] { ConflictSolver::setBeforeChangeHookForTesting(nullptr); });
        DialogDriver driver;
        QuestionLog log;
        answerQuestions(driver, log, QMessageBox::Ok);
        ConflictSolver solver;
        solver.setFolderPath(_folder);
        solver.setLocalVersionFilename(copy);
        solver.setRemoteVersionFilename(path(QStringLiteral("report.txt")));
        QVERIFY(!solver.exec(ConflictSolver::KeepBothVersions));
        QCOMPARE(readFile(path(QStringLiteral("report_1.txt"))), QByteArray("made meanwhile"));
        QCOMPARE(readFile(copy), QByteArray("local"));
        // The failure is reported in one box, which the driver closes.
        QCOMPARE(log.texts.size(), 1);
    }

    void keepRemoteDeletesInAReadOnlyParent_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::newRow("file") << false;
        QTest::newRow("tree") << true;
    }

    void keepRemoteDeletesInAReadOnlyParent()
    {
        QFETCH(bool, directory);
        const QString parent = path(QStringLiteral("locked"));
        QString copy;
        if (directory) {
            // The conflict copy is a folder here, with a subfolder and a file in it, and has no
            // base beside it. Deleting it means emptying it from the inside first.
            copy = parent + QLatin1Char('/') + conflictName(QStringLiteral("photos"));
            QVERIFY(makeDir(copy + QStringLiteral("/inner")));
            QVERIFY(writeFile(copy + QStringLiteral("/inner/a.jpg"), "x"));
        } else {
            copy = makePair(QStringLiteral("locked/report.txt"));
        }
        // Without write permission on the parent an ordinary user cannot remove entries from it,
        // so the solver has to lift that for the deletion and put it back afterwards.
        QVERIFY(setMode(parent, 0555));

        DialogDriver driver;
        QuestionLog log;
        answerQuestions(driver, log, QMessageBox::Yes);
        ConflictSolver solver;
        solver.setFolderPath(_folder);
        solver.setLocalVersionFilename(copy);
        const bool done = solver.exec(ConflictSolver::KeepRemoteVersion);
        // Read before the test changes the mode itself, so it shows what the solver left behind.
        const int parentMode = modeOf(parent);
        // Done before the checks, since a failed one returns at once and would leave a folder that
        // init could not clear for the next test.
        setMode(parent, 0755);

        QVERIFY(done);
        QVERIFY(!entryExists(copy));
        QCOMPARE(parentMode, 0555);
        // Yes to All is missing from the offer because the solver was not told that it is part of
        // a series; compare yesToAllAnswersTheRestOfASeries.
        QCOMPARE(log.offered, QList<QMessageBox::StandardButtons>{QMessageBox::Yes | QMessageBox::No});
        const QString expected = directory
            ? QStringLiteral(
                "Do you want to delete the directory <i>%1</i> and all its contents permanently?")
            : QStringLiteral("Do you want to delete the file <i>%1</i> permanently?");
        // The question is rich text, so the file name is expected in its escaped form between the
        // tags.
        QCOMPARE(log.texts, QStringList{expected.arg(Utility::escape(QFileInfo(copy).fileName()))});
    }

    void keepRemoteDeclinedTouchesNothing()
    {
        const QString copy = makePair(QStringLiteral("report.txt"));
        DialogDriver driver;
        QuestionLog log;
        // Declining counts as not solved: exec returns false, and the caller cannot tell that
        // apart from a failed deletion by the result alone.
        answerQuestions(driver, log, QMessageBox::No);
        ConflictSolver solver;
        solver.setFolderPath(_folder);
        solver.setLocalVersionFilename(copy);
        solver.setRemoteVersionFilename(path(QStringLiteral("report.txt")));
        QVERIFY(!solver.exec(ConflictSolver::KeepRemoteVersion));
        QCOMPARE(readFile(copy), QByteArray("local"));
        QCOMPARE(readFile(path(QStringLiteral("report.txt"))), QByteArray("server"));
    }

    void keepBothMovesToAFreeNumberedName_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first number") << "report.txt" << QStringList() << "report_1.txt";
        // With 1 and 2 occupied, the search moves on to 3 instead of replacing one of them.
        QTest::newRow("after 1 and 2")
            << "report.txt" << QStringList{"report_1.txt", "report_2.txt"} << "report_3.txt";
        // The number goes before the last dot, so only "gz" counts as the extension.
        QTest::newRow("several dots") << "archive.tar.gz" << QStringList() << "archive.tar_1.gz";
        // The sole dot is the first character, which leaves an empty stem before it; the number
        // therefore comes first.
        QTest::newRow("hidden name") << ".profile" << QStringList() << "_1.profile";
        QTest::newRow("no extension") << "notes" << QStringList() << "notes_1";
        // Only dots in the file name count. Searching the whole path would find the one in
        // "my.dir" and put the number into the folder's name.
        QTest::newRow("dotted directory") << "my.dir/notes" << QStringList() << "my.dir/notes_1";
    }

    void keepBothMovesToAFreeNumberedName()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        const QString copy = makePair(base);
        for (const QString &name : taken)
            QVERIFY(writeFile(path(name), "taken"));

        ConflictSolver solver;
        solver.setFolderPath(_folder);
        solver.setLocalVersionFilename(copy);
        solver.setRemoteVersionFilename(path(base));
        QVERIFY(solver.exec(ConflictSolver::KeepBothVersions));
        QCOMPARE(readFile(path(expected)), QByteArray("local"));
        QCOMPARE(readFile(path(base)), QByteArray("server"));
        QVERIFY(!entryExists(copy));
        // The files that held the lower numbers must still have their own contents.
        for (const QString &name : taken)
            QCOMPARE(readFile(path(name)), QByteArray("taken"));
    }

    void keepBothRefusesANameWithoutTag()
    {
        // A case-clash copy keeps its partner's name except for case: no numbered name comes of it.
        const QString clash = path(Utility::makeCaseClashConflictFileName(
            QStringLiteral("Report.txt"), QDateTime(QDate(2026, 12, 27), QTime(10, 0), Qt::UTC)));
        QVERIFY(writeFile(clash, "local"));
        QVERIFY(writeFile(path(QStringLiteral("plain.txt")), "plain"));
        // Two names without the tag of a conflict copy: one from a clash of case and one ordinary
        // file. Neither gives a base name from which a numbered one could be made.
        for (const QString &local : {clash, path(QStringLiteral("plain.txt"))}) {
            ConflictSolver solver;
            solver.setFolderPath(_folder);
            solver.setLocalVersionFilename(local);
            solver.setRemoteVersionFilename(path(QStringLiteral("report.txt")));
            QVERIFY(!solver.exec(ConflictSolver::KeepBothVersions));
            QVERIFY(entryExists(local));
        }
        // Still just the two files made above, so a refused solution left no stray file behind.
        QCOMPARE(QDir(_dir.path()).entryList(QDir::Files).size(), 2);
    }

    void missingLocalVersionDoesNothing_data()
    {
        QTest::addColumn<int>("solution");
        QTest::addColumn<bool>("emptyName");
        // Each solution is run with an empty name and with the name of a copy that was never made.
        for (int solution : {0, 1, 2}) {
            QTest::addRow("solution %d, empty name", solution) << solution << true;
            QTest::addRow("solution %d, missing file", solution) << solution << false;
        }
    }

    void missingLocalVersionDoesNothing()
    {
        QFETCH(int, solution);
        QFETCH(bool, emptyName);
        QVERIFY(writeFile(path(QStringLiteral("report.txt")), "server"));
        DialogDriver driver;
        QuestionLog log;
        answerQuestions(driver, log, QMessageBox::Yes);
        ConflictSolver solver;
        solver.setFolderPath(_folder);
        solver.setLocalVersionFilename(
            emptyName ? QString() : path(conflictName(QStringLiteral("report.txt"))));
        solver.setRemoteVersionFilename(path(QStringLiteral("report.txt")));
        QVERIFY(!solver.exec(static_cast<ConflictSolver::Solution>(solution)));
        // Gives a box that is opened later from the event loop time to appear, so the count of
        // zero covers delayed questions too.
        QTest::qWait(100);
        QCOMPARE(driver.answered(), 0);
        QCOMPARE(readFile(path(QStringLiteral("report.txt"))), QByteArray("server"));
    }

    void yesToAllAnswersTheRestOfASeries()
    {
        QStringList copies;
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            copies << makePair(QString::fromLatin1(name));
        DialogDriver driver;
        QuestionLog log;
        answerQuestions(driver, log, QMessageBox::YesToAll);

        // Carries the answer from one solver to the next, as the caller of a series has to do;
        // each solver is a separate object and starts without it.
        bool yesToAll = false;
        int changes = 0;
        for (const QString &copy : copies) {
            ConflictSolver solver;
            solver.setFolderPath(_folder);
            connect(&solver, &ConflictSolver::yesToAllRequestedChanged, this, [&changes] { ++changes; });
            // Marks the conflict as one of several, which is what adds Yes to All to the question.
            solver.setIsBulkSolution(true);
            solver.setYesToAllRequested(yesToAll);
            solver.setLocalVersionFilename(copy);
            QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
            // Read before the next line sets the flag by force, so it holds what the solver
            // learned from the box.
            yesToAll = solver.yesToAllRequested();
            // The flag is already true at this point, so setting it again must not emit the
            // signal; the count below would otherwise be higher.
            solver.setYesToAllRequested(true);
        }
        QVERIFY(yesToAll);
        // Asked once, with Yes to All offered; the later solvers start with the answer set.
        QCOMPARE(log.offered.size(), 1);
        QCOMPARE(log.offered.constFirst(), QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll);
        // One change per solver: the first turns true when the box is answered, the second and
        // third when the stored answer is handed to them. Setting an unchanged value adds nothing.
        QCOMPARE(changes, 3);
        for (const QString &copy : copies)
            QVERIFY(!entryExists(copy));
    }

    void dialogOffersTheTickedChoice()
    {
        // The name holds markup, and the slash in its closing tag also separates folders on disk.
        // The pair therefore lies in a folder "<b>report<" and the base file there is "b>.txt".
        const QString copy = makePair(QStringLiteral("<b>report</b>.txt"));
        ConflictDialog dialog;
        dialog.setFolderPath(_folder);
        dialog.setBaseFilename(QStringLiteral("<b>report</b>.txt"));
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(path(QStringLiteral("<b>report</b>.txt")));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::windowTimeoutMs));

        // Despite their object names these are check boxes, so both versions can be ticked at
        // once, which means keeping both.
        auto *local = dialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"));
        auto *remote = dialog.findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"));
        auto *message = dialog.findChild<QLabel *>(QStringLiteral("conflictMessage"));
        QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        QVERIFY(local && remote && message && ok);
        // With plain text the tags in the name are shown as characters and not turned into bold
        // type.
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(message->text(), QStringLiteral("Conflicting versions of <b>report</b>.txt."));

        // One click, and what the OK button must look like right after it.
        struct Step
        {
            QCheckBox *box;
            bool enabled;
            const char *text;
        };
        // The clicks toggle, so the ticked sets are in turn: local, both, remote alone and none.
        // With nothing ticked the button is disabled.
        const QList<Step> steps{{local, true, "Keep local version"}, {remote, true, "Keep both versions"},
            {local, true, "Keep server version"}, {remote, false, "Keep selected version"}};
        QVERIFY(!ok->isEnabled());
        for (const Step &step : steps) {
            // Aims near the left edge, where the indicator is. The middle of a wide check box may
            // lie outside the part that reacts to clicks.
            QTest::mouseClick(step.box, Qt::LeftButton, {}, QPoint(8, step.box->height() / 2));
            QCOMPARE(ok->isEnabled(), step.enabled);
            QCOMPARE(ok->text(), QString::fromLatin1(step.text));
        }

        // Server version only: the deletion question; No keeps the dialog and both files.
        QTest::mouseClick(remote, Qt::LeftButton, {}, QPoint(8, remote->height() / 2));
        Screenshot::save(&dialog, QStringLiteral("conflict-dialog"));
        DialogDriver driver;
        QuestionLog log;
        // Installed before OK is clicked, because the question is modal and the click does not
        // return until it has been answered.
        answerQuestions(driver, log, QMessageBox::No);
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(log.offered.size(), 1);
        QVERIFY(dialog.isVisible());
        // Rejected is also the value a QDialog starts with, so together with the visibility check
        // this shows that the dialog has not been accepted.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(entryExists(copy));

        // Both: the copy gets a number and the dialog closes as accepted.
        QTest::mouseClick(local, Qt::LeftButton, {}, QPoint(8, local->height() / 2));
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The folder part of the odd name is the same as before; inside it "b>.txt" has become
        // "b>_1.txt".
        QCOMPARE(readFile(path(QStringLiteral("<b>report</b>_1.txt"))), QByteArray("local"));
    }

    // The dialog hands a version to the desktop only while no link lies on its way below the sync
    // folder, also when the versions are named through a link to the folder: a folder swapped for
    // a link after the dialog opened opens nothing outside.
    void dialogOpensNoVersionThroughALink_data()
    {
        QTest::addColumn<bool>("namedThroughLink");
        QTest::newRow("named below the folder") << false;
        QTest::newRow("named through a link to the folder") << true;
    }

    void dialogOpensNoVersionThroughALink()
    {
        QFETCH(bool, namedThroughLink);
        const QString realCopy = makePair(QStringLiteral("sub/report.txt"));
        QTemporaryDir outside;
        QTemporaryDir elsewhere;
        // This link lies outside the sync folder and leads to it, so passing through it is
        // allowed. Links below the folder are the ones that must stop the opening.
        const QString linked = elsewhere.filePath(QStringLiteral("folder"));
        QVERIFY(makeSymlink(_dir.path(), linked));
        // Builds the same file's path by either route, so the rest of the test is the same for
        // both rows.
        const auto named = [&](const QString &relative) -> QString {
            return (namedThroughLink ? linked : _dir.path()) + QLatin1Char('/') + relative;
        };
        const QString copy = named(QStringLiteral("sub/") + QFileInfo(realCopy).fileName());
        // The outside folder has files with both names, so a dialog that followed the swapped link
        // would find something to open.
        QVERIFY(writeFile(outside.filePath(QStringLiteral("report.txt")), "outside"));
        QVERIFY(writeFile(outside.filePath(QFileInfo(copy).fileName()), "outside"));
        ConflictDialog dialog;
        dialog.setFolderPath(_folder);
        dialog.setBaseFilename(QStringLiteral("report.txt"));
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(named(QStringLiteral("sub/report.txt")));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::windowTimeoutMs));
        auto *localButton = dialog.findChild<QToolButton *>(QStringLiteral("localVersionButton"));
        auto *remoteButton = dialog.findChild<QToolButton *>(QStringLiteral("remoteVersionButton"));
        auto *localLink = dialog.findChild<QLabel *>(QStringLiteral("localVersionLink"));
        auto *remoteLink = dialog.findChild<QLabel *>(QStringLiteral("remoteVersionLink"));
        QVERIFY(localButton && remoteButton && localLink && remoteLink);
        // A label that opens links by itself would go straight to the desktop, past the dialog's
        // own check of the path.
        QVERIFY(!localLink->openExternalLinks() && !remoteLink->openExternalLinks());

        // Catches the file URLs that the dialog hands to the desktop, so they can be compared
        // here.
        UrlCapture opened({QStringLiteral("file")});
        QTest::mouseClick(localButton, Qt::LeftButton);
        // Emitting the signal stands for a click on the link and avoids having to find its
        // position inside the label.
        emit remoteLink->linkActivated(remoteLink->text());
        // The URLs keep the path as the dialog was given it; in the second row they still run
        // through the link and are not resolved to the real folder.
        QCOMPARE(opened.urls(),
            (QList<QUrl>{
                QUrl::fromLocalFile(copy), QUrl::fromLocalFile(named(QStringLiteral("sub/report.txt")))}));

        // Forgets the two honest openings, so the final check sees just what happens after the
        // swap.
        opened.clear();
        // From here on "sub" is a link to the outside folder, and both version paths lead to the
        // outside files while their text is unchanged.
        QVERIFY(QFile::rename(path(QStringLiteral("sub")), path(QStringLiteral("sub.real"))));
        QVERIFY(QFile::link(outside.path(), path(QStringLiteral("sub"))));
        // Both buttons and both links are tried, since each is a separate way to open a version.
        QTest::mouseClick(localButton, Qt::LeftButton);
        QTest::mouseClick(remoteButton, Qt::LeftButton);
        emit localLink->linkActivated(localLink->text());
        emit remoteLink->linkActivated(remoteLink->text());
        QVERIFY(opened.urls().isEmpty());
    }

    // Without a program to open files with, "Open local version" says what is missing instead of
    // doing nothing.
    void dialogSaysWhatOpeningAVersionLacks()
    {
        const QString copy = makePair(QStringLiteral("report.txt"));
        ConflictDialog dialog;
        dialog.setFolderPath(_dir.path());
        dialog.setBaseFilename(QStringLiteral("report.txt"));
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(path(QStringLiteral("report.txt")));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::windowTimeoutMs));
        auto *localButton = dialog.findChild<QToolButton *>(QStringLiteral("localVersionButton"));
        QVERIFY(localButton);
        // An empty folder used as the whole search path, so that no program can be found by name.
        QTemporaryDir noPrograms;
        QVERIFY(noPrograms.isValid());
        const QByteArray programs = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(noPrograms.path()));
        // The environment belongs to the whole process, so the old value is put back even when a
        // check fails and returns early; later tests would otherwise run without their programs.
        const auto restorePath = qScopeGuard([programs] { qputenv("PATH", programs); });

        QString title;
        QString said;
        DialogDriver driver;
        driver.onDialog([](QDialog *shown) { return qobject_cast<QMessageBox *>(shown) != nullptr; },
            [&](QDialog *shown) {
                auto *box = static_cast<QMessageBox *>(shown);
                title = box->windowTitle();
                said = box->text();
                Screenshot::save(box, QStringLiteral("conflict-dialog-no-opener"));
                // Closing the box lets the dialog carry on. The title and text were copied first,
                // as the box may be gone by the time they are compared.
                box->reject();
            });
        QTest::mouseClick(localButton, Qt::LeftButton);
        // Waits for the box instead of expecting it at once, since it need not have been answered
        // by the time the click returns.
        QTRY_COMPARE(driver.answered(), 1);
        QCOMPARE(title, QStringLiteral("Could not open %1").arg(QFileInfo(copy).fileName()));
        QVERIFY2(said.contains(QLatin1String("xdg-open")) && said.contains(QLatin1String("xdg-utils")),
            qPrintable(said));
    }

    void dialogShowsTheNewerTimeBold()
    {
        const QString copy = makePair(QStringLiteral("report.txt"));
        const QString base = path(QStringLiteral("report.txt"));
        const QDateTime when(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        // The time can only be set on an open file. ReadWrite leaves the contents alone, whereas
        // WriteOnly would empty the file and spoil the size check below.
        auto setTime = [](const QString &file, const QDateTime &time) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(time, QFileDevice::FileModificationTime));
        };
        // The copy is one minute newer than the base, so the local time is the one to stand out.
        setTime(copy, when.addSecs(60));
        setTime(base, when);

        // The dialog is never shown and gets no folder: setting the two file names is enough to
        // fill the labels.
        ConflictDialog dialog;
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(base);
        auto *localTime = dialog.findChild<QLabel *>(QStringLiteral("localVersionMtime"));
        auto *remoteTime = dialog.findChild<QLabel *>(QStringLiteral("remoteVersionMtime"));
        auto *remoteSize = dialog.findChild<QLabel *>(QStringLiteral("remoteVersionSize"));
        QCOMPARE(localTime->font().weight(), QFont::Bold);
        QCOMPARE(remoteTime->font().weight(), QFont::Normal);
        // The short form, with the year.
        QCOMPARE(remoteTime->text(),
            dialog.locale().toString(QFileInfo(base).lastModified(), QLocale::ShortFormat));
        // The year is 2026, and the short form may write it with two or four digits depending on
        // the locale; "26" is found in both.
        QVERIFY(remoteTime->text().contains(QLatin1String("26")));
        // 6 is the number of bytes in "server", the contents makePair gave the base file.
        QCOMPARE(remoteSize->text(), dialog.locale().formattedDataSize(6, 2, QLocale::DataSizeIecFormat));

        // Both files now have the same time, but the labels still show the earlier state until a
        // refresh.
        setTime(base, when.addSecs(60));
        // The same path again refreshes nothing; another one refreshes both sides.
        dialog.setRemoteVersionFilename(base);
        QCOMPARE(localTime->font().weight(), QFont::Bold);
        // Clearing the name first makes the next call a real change of path, which is what
        // triggers the refresh.
        dialog.setLocalVersionFilename(QString());
        dialog.setLocalVersionFilename(copy);
        // With equal times neither version is newer, so neither label is bold.
        QCOMPARE(localTime->font().weight(), QFont::Normal);
        QCOMPARE(remoteTime->font().weight(), QFont::Normal);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestConflictSolver)
#include "testconflictsolver.moc"
