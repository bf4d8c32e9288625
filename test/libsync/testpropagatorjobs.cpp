// The job tree: scheduling windows, order of directories and contents, statuses and abort.
#include "propagationfixture.h"

#include "propagatorcompositejob.h"

#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

// The order of a row's kinds is the order in which its jobs are added. Quick is passed to
// FakeItemJob as its last argument, and it widens the window as the table below shows.
enum JobKind { Slow, Quick };

// No file has to exist under this name, because FakeItemJob stands in for the transfer.
SyncFileItemPtr fileItem(const QString &name)
{
    return PropagationFixture::item(name, ItemTypeFile, REZOD_INSTRUCTION_SYNC, SyncFileItem::Up);
}

} // namespace

// The tests build the job tree by hand from FakeItemJob, which ends when the test calls finish(),
// or by itself if _finishAtStart is set. Some drive the whole run through the propagator or the
// fixture. Others call scheduleSelfOrChild() directly to see what a single pass does: it returns
// true when it started something and false when nothing could start.
class TestPropagatorJobs : public QObject
{
    Q_OBJECT

private slots:
    void emptyRunFinishesOnce()
    {
        PropagationFixture fixture;
        QVERIFY(fixture.run({}));
        // Another turn of the event loop gives a second finished signal the chance to arrive
        // before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(fixture.finishedCount(), 1);
        QCOMPARE(fixture.status(), SyncFileItem::Success);
    }

    void activeJobWindows_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("rateLimit");
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<int>("window");

        // Nine jobs are more than the widest window of six, so it is the window that limits the
        // count and not a lack of jobs.
        const QList<int> slow(9, Slow);
        const QList<int> quick(9, Quick);
        // Transfers get half of the parallel jobs: 6 gives 3.
        QTest::newRow("six parallel, transfers") << 6 << 0 << slow << 3;
        // Each quick job among those first three admits one more: 3 + 3 = 6.
        QTest::newRow("six parallel, quick jobs") << 6 << 0 << quick << 6;
        // The second job is the only quick one among the first three, so the window is 3 + 1 = 4.
        QTest::newRow("one quick among the first three")
            << 6 << 0 << QList<int>{Slow, Quick, Slow, Slow, Slow, Slow, Slow} << 4;
        // Half of an odd number is rounded up: 3 gives 2.
        QTest::newRow("three parallel, transfers") << 3 << 0 << slow << 2;
        // Two quick jobs would admit 2 + 2 = 4, but the total never exceeds the parallel setting,
        // here 3.
        QTest::newRow("three parallel, quick jobs") << 3 << 0 << quick << 3;
        QTest::newRow("one parallel") << 1 << 0 << quick << 1;
        // Zero still admits one job. Otherwise the run would never start anything and never
        // finish.
        QTest::newRow("no parallelism") << 0 << 0 << quick << 1;
        // Any rate limit cuts the transfer window to one, however many parallel jobs are set.
        QTest::newRow("rate limit, transfers") << 6 << 100 << slow << 1;
        // The extra place for a quick job remains under a rate limit: 1 + 1 = 2.
        QTest::newRow("rate limit, quick first") << 6 << 100 << quick << 2;
    }

    // The first pass fills the window, and no later pass exceeds it.
    void activeJobWindows()
    {
        QFETCH(int, parallel);
        QFETCH(int, rateLimit);
        QFETCH(QList<int>, kinds);
        QFETCH(int, window);

        PropagationFixture fixture;
        HalvanePropagator &propagator = fixture.propagator();
        SyncOptions options;
        options._parallelNetworkJobs = parallel;
        // The parallel setting and the rate limit must be in place before the first pass, since
        // that pass already uses them to size the window.
        propagator.setSyncOptions(options);
        propagator._uploadRateLimit = rateLimit;

        PropagateRootDirectory *root = fixture.makeRoot();
        QList<FakeItemJob *> started;
        int mostActive = 0;
        for (int i = 0; i < kinds.size(); ++i) {
            auto *job =
                new FakeItemJob(&propagator, fileItem(QStringLiteral("f%1").arg(i)), true, kinds[i] == Quick);
            // The number of active jobs is sampled each time a job starts, so a pass that goes
            // over the window for only a moment is still caught.
            QObject::connect(job, &FakeItemJob::started, job, [&](FakeItemJob *j) {
                started.append(j);
                mostActive = qMax(mostActive, int(propagator._activeJobList.size()));
            });
            root->_contentJobs.appendJob(job);
        }
        // The pass is queued and not run inside this call, so the test has to wait for the first
        // start.
        propagator.scheduleNextJob();
        QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 30000);
        // One pass started all the window admits.
        QCOMPARE(int(started.size()), window);

        // Finish the oldest running job, one at a time; wait for a pass only when nothing runs.
        int finished = 0;
        // started grows as passes run, and finished counts how many of its entries have ended, so
        // started.at(finished) is the oldest job still running. With a window of 3, the first
        // three jobs can be ended without waiting. When the two numbers are equal nothing runs,
        // and only a new pass can go on.
        while (finished < kinds.size()) {
            if (finished == started.size())
                QTRY_VERIFY_WITH_TIMEOUT(started.size() > finished, 30000);
            started.at(finished++)->finish(SyncFileItem::Success);
            QVERIFY2(mostActive <= window, qPrintable(QString::number(mostActive)));
        }
        QVERIFY(fixture.waitForFinished());
        // The loop proves that the window was never exceeded. Equality here also proves that it
        // was reached.
        QCOMPARE(mostActive, window);
        // No job may be lost on the way: each one added must have been reported as completed.
        QCOMPARE(fixture.completed().size(), kinds.size());
    }

    // The folder's own job, such as creating it, must end before anything inside can start,
    // because the contents need the folder to exist.
    void directoryOwnJobBeforeContents()
    {
        PropagationFixture fixture;
        HalvanePropagator &propagator = fixture.propagator();
        PropagateRootDirectory *root = fixture.makeRoot();
        auto dirItem =
            PropagationFixture::item(QStringLiteral("A"), ItemTypeDirectory, REZOD_INSTRUCTION_NONE);
        // This job ends only when the test says so, which keeps the folder in its first stage for
        // as long as needed.
        auto *ownJob = new FakeItemJob(&propagator, dirItem);
        PropagateDirectory *directory = fixture.addDirectory(root->_contentJobs, dirItem, ownJob);
        auto *inside = new FakeItemJob(&propagator, fileItem(QStringLiteral("A/f")));
        // The inner job ends as soon as it starts, so the run can complete without further help
        // once the folder is done.
        inside->_finishAtStart = SyncFileItem::Success;
        directory->_contentJobs.appendJob(inside);

        bool insideStarted = false;
        connect(inside, &FakeItemJob::started, this, [&] { insideStarted = true; });
        // The first pass must start the folder's own job. The next line checks that it is this job
        // that is running.
        QVERIFY(root->scheduleSelfOrChild());
        QCOMPARE(ownJob->_state, PropagatorJob::Running);
        // More passes while the folder's own job runs: nothing inside may start.
        for (int pass = 0; pass < 3; ++pass)
            QVERIFY(!root->scheduleSelfOrChild());
        QVERIFY(!insideStarted);

        // The test asks for no further pass. The end of the job has to do so itself, or the wait
        // below would time out.
        ownJob->finish(SyncFileItem::Success);
        QVERIFY(fixture.waitForFinished());
        QVERIFY(insideStarted);
        QCOMPARE(fixture.status(), SyncFileItem::Success);
    }

    // A file the server held locked was not synced: its folder does not take the server's new
    // ETag, so that the next run lists the folder again and fetches the file.
    void folderWithLockedFileIsListedAgain()
    {
        PropagationFixture fixture;
        HalvanePropagator &propagator = fixture.propagator();
        PropagateRootDirectory *root = fixture.makeRoot();
        auto dirItem = PropagationFixture::item(
            QStringLiteral("A"), ItemTypeDirectory, REZOD_INSTRUCTION_UPDATE_METADATA);
        // This is the value that must not reach the journal. If it did, the server's ETag would
        // match on the next run and the locked file would be missed.
        dirItem->_etag = "new-etag";
        QVERIFY(fixture.makeDirectory(QStringLiteral("A")));
        // There is no job for the folder itself, so the directory job writes the record once its
        // contents are done, when it knows that one of them was locked.
        PropagateDirectory *directory = fixture.addDirectory(root->_contentJobs, dirItem, nullptr);
        auto *locked = new FakeItemJob(&propagator, fileItem(QStringLiteral("A/f")), false);
        locked->_finishAtStart = SyncFileItem::FileLocked;
        directory->_contentJobs.appendJob(locked);

        QVERIFY(fixture.runRoot());
        // The locked status must travel from the file through its folder up to the run, and not be
        // turned into success.
        QCOMPARE(fixture.status(), SyncFileItem::FileLocked);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal().getFileRecord(QStringLiteral("A"), &record));
        QCOMPARE(record._etag, QByteArray("_invalid_"));
    }

    void failedDirectoryJobSkipsContents()
    {
        PropagationFixture fixture;
        HalvanePropagator &propagator = fixture.propagator();
        PropagateRootDirectory *root = fixture.makeRoot();
        auto dirItem =
            PropagationFixture::item(QStringLiteral("A"), ItemTypeDirectory, REZOD_INSTRUCTION_NONE);
        auto *ownJob = new FakeItemJob(&propagator, dirItem, false);
        // The folder's own job fails at once, so the state the contents depend on never comes
        // about.
        ownJob->_finishAtStart = SyncFileItem::NormalError;
        PropagateDirectory *directory = fixture.addDirectory(root->_contentJobs, dirItem, ownJob);
        auto *inside = new FakeItemJob(&propagator, fileItem(QStringLiteral("A/f")), false);
        inside->_finishAtStart = SyncFileItem::Success;
        directory->_contentJobs.appendJob(inside);
        bool insideStarted = false;
        connect(inside, &FakeItemJob::started, this, [&] { insideStarted = true; });

        QVERIFY(fixture.runRoot());
        QVERIFY(!insideStarted);
        QCOMPARE(fixture.status(), SyncFileItem::NormalError);
        // The only completion is the folder's own. The file inside is neither started nor reported
        // as a failure of its own.
        QCOMPARE(fixture.completed().size(), 1);
    }

    // A job marked WaitForFinished blocks the jobs after it in the same list, even when the window
    // has room for more.
    void waitingChildHoldsBackLaterJobs()
    {
        PropagationFixture fixture;
        HalvanePropagator &propagator = fixture.propagator();
        PropagateRootDirectory *root = fixture.makeRoot();
        auto *waiting = new FakeItemJob(&propagator, fileItem(QStringLiteral("a")));
        waiting->setParallelism(PropagatorJob::WaitForFinished);
        auto *later = new FakeItemJob(&propagator, fileItem(QStringLiteral("b")));
        root->_contentJobs.appendJob(waiting);
        root->_contentJobs.appendJob(later);
        // The spy is set up before the first pass, so that a start that comes too early would be
        // counted.
        QSignalSpy laterStarted(later, &FakeItemJob::started);

        QVERIFY(root->scheduleSelfOrChild());
        QCOMPARE(waiting->_state, PropagatorJob::Running);
        // Repeated passes must each report that nothing could start. One pass could miss a job
        // that is let through on a second look.
        for (int pass = 0; pass < 3; ++pass)
            QVERIFY(!root->scheduleSelfOrChild());
        QCOMPARE(laterStarted.count(), 0);
        waiting->finish(SyncFileItem::Success);
        // The second job starts without a call from the test: the end of the first one asks for
        // the pass that reaches it.
        QVERIFY(laterStarted.wait(30000));
        later->finish(SyncFileItem::Success);
        QVERIFY(fixture.waitForFinished());
    }

    // The children end in the order in which they are listed, so each row shows what happens when
    // a later status meets an earlier one.
    void compositeStatus_data()
    {
        QTest::addColumn<QList<SyncFileItem::Status>>("children");
        QTest::addColumn<SyncFileItem::Status>("expected");
        using S = SyncFileItem;
        // A conflict is not an error here, so it does not replace the soft error before it.
        QTest::newRow("soft then conflict") << QList<S::Status>{S::SoftError, S::Conflict} << S::SoftError;
        QTest::newRow("normal then soft") << QList<S::Status>{S::NormalError, S::SoftError} << S::NormalError;
        QTest::newRow("fatal then soft") << QList<S::Status>{S::FatalError, S::SoftError} << S::FatalError;
        // A later error does take over when it is worse: soft, then normal, gives normal.
        QTest::newRow("soft then normal") << QList<S::Status>{S::SoftError, S::NormalError} << S::NormalError;
        QTest::newRow("blacklisted then soft")
            << QList<S::Status>{S::BlacklistedError, S::SoftError} << S::BlacklistedError;
        QTest::newRow("locked then conflict")
            << QList<S::Status>{S::FileLocked, S::Conflict} << S::FileLocked;
        // None of these three counts as an error, so the composite reports plain success and not
        // one of the statuses.
        QTest::newRow("no errors") << QList<S::Status>{S::Conflict, S::FileIgnored, S::Restoration}
                                   << S::Success;
    }

    // A composite reports the most severe error of its children, never a later, milder one.
    void compositeStatus()
    {
        QFETCH(QList<SyncFileItem::Status>, children);
        QFETCH(SyncFileItem::Status, expected);

        PropagationFixture fixture;
        HalvanePropagator &propagator = fixture.propagator();
        // The composite stands alone, outside any root job, and is driven by hand. What it reports
        // is its own result, before a parent combines it with others.
        PropagatorCompositeJob composite(&propagator);
        for (int i = 0; i < children.size(); ++i) {
            auto *job = new FakeItemJob(&propagator, fileItem(QStringLiteral("f%1").arg(i)), false);
            job->_finishAtStart = children[i];
            composite.appendJob(job);
        }
        QSignalSpy finished(&composite, &PropagatorJob::finished);
        // Each child ends at its start, so calling until nothing more can start takes the
        // composite through its whole list. The finished signal may still come on a later turn,
        // hence the wait below.
        while (composite.scheduleSelfOrChild()) {
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        // The first argument of the first signal is the status.
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), expected);
    }

    void rootStatus_data()
    {
        QTest::addColumn<SyncFileItem::Status>("tree");
        QTest::addColumn<SyncFileItem::Status>("deletion");
        QTest::addColumn<SyncFileItem::Status>("expected");
        using S = SyncFileItem;
        // Deletions that go well must not wipe out the error the tree reported.
        QTest::newRow("tree error, deletions fine") << S::SoftError << S::Success << S::SoftError;
        // The tree's error is the worse of the two and stays, although the deletion ended later.
        QTest::newRow("milder deletion error") << S::NormalError << S::SoftError << S::NormalError;
        // This row also shows that the deletions still run after a soft error in the tree. If they
        // did not, the result would be the soft error.
        QTest::newRow("worse deletion error") << S::SoftError << S::NormalError << S::NormalError;
        // The conflict counts as no error, so the run as a whole is a success.
        QTest::newRow("all fine") << S::Conflict << S::Success << S::Success;
    }

    // The run reports its most severe error, from the tree or from the deletions after it.
    void rootStatus()
    {
        QFETCH(SyncFileItem::Status, tree);
        QFETCH(SyncFileItem::Status, deletion);
        QFETCH(SyncFileItem::Status, expected);
        PropagationFixture fixture;
        HalvanePropagator &propagator = fixture.propagator();
        PropagateRootDirectory *root = fixture.makeRoot();
        auto *inTree = new FakeItemJob(&propagator, fileItem(QStringLiteral("a")), false);
        inTree->_finishAtStart = tree;
        root->_contentJobs.appendJob(inTree);
        auto *deleting = new FakeItemJob(&propagator, fileItem(QStringLiteral("b")), false);
        deleting->_finishAtStart = deletion;
        // Deletions are added to a list of their own on the root, apart from _contentJobs, and it
        // is worked off after the contents.
        root->appendDirDeletionJob(deleting);
        QVERIFY(fixture.runRoot());
        QCOMPARE(fixture.status(), expected);
    }

    // A composite without children must still report its end, or its parent would wait forever.
    // The signal comes on a later turn of the event loop, so the caller never receives it inside
    // its own scheduling call.
    void emptyCompositeFinishesNextTurn()
    {
        PropagationFixture fixture;
        PropagatorCompositeJob composite(&fixture.propagator());
        QSignalSpy finished(&composite, &PropagatorJob::finished);
        QVERIFY(!composite.scheduleSelfOrChild());
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        // A further pass after the end starts nothing and must not send the signal again.
        QVERIFY(!composite.scheduleSelfOrChild());
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
    }

    // queueItem() takes items and not ready jobs. When the composite comes to an item that needs
    // no work, it has to go on to the next one in the same pass.
    void uselessTaskIsSkipped()
    {
        PropagationFixture fixture;
        PropagatorCompositeJob composite(&fixture.propagator());
        composite.queueItem(
            PropagationFixture::item(QStringLiteral("none"), ItemTypeFile, REZOD_INSTRUCTION_NONE));
        auto ignored =
            PropagationFixture::item(QStringLiteral("ignored"), ItemTypeFile, REZOD_INSTRUCTION_IGNORE);
        composite.queueItem(ignored);
        // One call is enough: it passes over the first item and starts the second. A false here
        // would tell the caller that nothing is left to start.
        QVERIFY(composite.scheduleSelfOrChild());
        QCOMPARE(ignored->_status, SyncFileItem::FileIgnored);
        // Only the ignored item is reported. The one without an instruction leaves no trace among
        // the completed items.
        QCOMPARE(fixture.completed().size(), 1);
    }

    void asynchronousAbortWaitsForChildren()
    {
        PropagationFixture fixture;
        HalvanePropagator &propagator = fixture.propagator();
        PropagatorCompositeJob composite(&propagator);
        auto *first = new FakeItemJob(&propagator, fileItem(QStringLiteral("a")));
        auto *second = new FakeItemJob(&propagator, fileItem(QStringLiteral("b")));
        composite.appendJob(first);
        composite.appendJob(second);
        // Each call starts one child, so two calls are needed to have both running when the abort
        // comes.
        QVERIFY(composite.scheduleSelfOrChild());
        QVERIFY(composite.scheduleSelfOrChild());

        QSignalSpy aborted(&composite, &PropagatorJob::abortFinished);
        composite.abort(PropagatorJob::Asynchronous);
        // Two children were aborted, but the composite answers once for both. The fake jobs answer
        // within the call, so there is nothing to wait for.
        QCOMPARE(aborted.count(), 1);
        QVERIFY(first->_aborted && second->_aborted);

        // With no running child there is no answer to wait for, so the composite must give its own
        // at once. Otherwise whoever asked for the abort would never hear back.
        PropagatorCompositeJob idle(&propagator);
        QSignalSpy idleAborted(&idle, &PropagatorJob::abortFinished);
        idle.abort(PropagatorJob::Asynchronous);
        QCOMPARE(idleAborted.count(), 1);
    }

    void abortGivesOneFinished()
    {
        PropagationFixture fixture;
        HalvanePropagator &propagator = fixture.propagator();
        PropagateRootDirectory *root = fixture.makeRoot();
        const SyncFileItemPtr cut = fileItem(QStringLiteral("a"));
        auto *running = new FakeItemJob(&propagator, cut);
        root->_contentJobs.appendJob(running);
        QSignalSpy started(running, &FakeItemJob::started);
        propagator.scheduleNextJob();
        // The abort must hit a job that is really running. An abort before the start is a case of
        // its own, tested further down.
        QVERIFY(started.wait(30000));

        // The second call comes while the first abort is under way and must not lead to a second
        // finished signal.
        propagator.abort();
        propagator.abort();
        QVERIFY(fixture.waitForFinished());
        QVERIFY(running->_aborted);
        QCOMPARE(fixture.status(), SyncFileItem::NormalError);
        // An abort after the end must have no effect: the count below stays at 1, even after
        // another turn of the event loop.
        propagator.abort();
        QCoreApplication::processEvents();
        QCOMPARE(fixture.finishedCount(), 1);
    }

    // Each job an abort cancels ends and asks for another pass. Those passes come after finished
    // and start nothing: the rest of the tree was planned on a view of both sides that the next
    // run reads again, and a deletion sent later would delete what changed meanwhile.
    void nothingStartsAfterAnAbort()
    {
        PropagationFixture fixture;
        HalvanePropagator &propagator = fixture.propagator();
        SyncOptions options;
        // With one job at a time, b and c are certain to be waiting when a is aborted.
        options._parallelNetworkJobs = 1;
        propagator.setSyncOptions(options);
        PropagateRootDirectory *root = fixture.makeRoot();
        const SyncFileItemPtr cut = fileItem(QStringLiteral("a"));
        auto *running = new FakeItemJob(&propagator, cut);
        // The job ends itself when aborted, as a cancelled transfer does. That ending is what asks
        // for the further passes this test is about.
        running->_finishOnAbort = true;
        root->_contentJobs.appendJob(running);
        // Names are collected in place of a flag, so a failing comparison shows which job was
        // started.
        QStringList startedLater;
        for (const QString &name : {QStringLiteral("b"), QStringLiteral("c")}) {
            auto *waiting = new FakeItemJob(&propagator, fileItem(name));
            connect(waiting, &FakeItemJob::started, this,
                [&startedLater](FakeItemJob *job) { startedLater << job->_item->_file; });
            root->_contentJobs.appendJob(waiting);
        }
        QSignalSpy started(running, &FakeItemJob::started);
        propagator.scheduleNextJob();
        QVERIFY(started.wait(30000));

        propagator.abort();
        QVERIFY(fixture.waitForFinished());
        // Cut by the abort: done again by the next run, and reported to no one.
        QCOMPARE(cut->_status, SyncFileItem::SoftError);
        QVERIFY(!fixture.completedItem(QStringLiteral("a")));
        // The passes the cancelled job asked for are queued calls: let them run.
        QCoreApplication::processEvents();
        // The first call may queue further work, and the second one gives that its turn too.
        QCoreApplication::processEvents();
        QCOMPARE(startedLater, QStringList());
        QCOMPARE(fixture.finishedCount(), 1);
    }

    // No job tree has been built, so no job could ever report an end. The abort has to send
    // finished itself, and the test expects it within the call, as it does not wait.
    void abortBeforeStart()
    {
        PropagationFixture fixture;
        fixture.propagator().abort();
        QCOMPARE(fixture.finishedCount(), 1);
        QCOMPARE(fixture.status(), SyncFileItem::NormalError);
    }

    void fatalErrorStopsTheRun()
    {
        PropagationFixture fixture;
        HalvanePropagator &propagator = fixture.propagator();
        PropagateRootDirectory *root = fixture.makeRoot();
        auto *fatal = new FakeItemJob(&propagator, fileItem(QStringLiteral("a")), false);
        fatal->_finishAtStart = SyncFileItem::FatalError;
        auto *pending = new FakeItemJob(&propagator, fileItem(QStringLiteral("b")));
        auto *slow = new FakeItemJob(&propagator, fileItem(QStringLiteral("c")));
        // The slow job is added first, so that it is already running when the fatal error occurs,
        // and the error has something to abort.
        root->_contentJobs.appendJob(slow);
        root->_contentJobs.appendJob(fatal);
        root->_contentJobs.appendJob(pending);
        auto *deletion = new FakeItemJob(&propagator, fileItem(QStringLiteral("d")), false);
        root->appendDirDeletionJob(deletion);
        bool deletionStarted = false;
        connect(deletion, &FakeItemJob::started, this, [&] { deletionStarted = true; });

        QVERIFY(fixture.runRoot());
        // The run ends as an aborted one, with a normal error. The fatal status stays on the item
        // that caused it, as the last check shows.
        QCOMPARE(fixture.status(), SyncFileItem::NormalError);
        QVERIFY(slow->_aborted);
        // Unlike after a soft error, the deletions are dropped: after a fatal error nothing more
        // may be removed.
        QVERIFY(!deletionStarted);
        QCOMPARE(fixture.completedItem(QStringLiteral("a"))->_status, SyncFileItem::FatalError);
    }

    // Network errors form a narrow group, of which a closed connection and a temporary failure are
    // the examples. A timeout and an unknown server are generic errors, although their names
    // suggest the network.
    void errorCategories_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<ErrorCategory>("category");
        QTest::newRow("none") << QNetworkReply::NoError << ErrorCategory::NoError;
        QTest::newRow("remote host closed")
            << QNetworkReply::RemoteHostClosedError << ErrorCategory::NetworkError;
        QTest::newRow("temporary failure")
            << QNetworkReply::TemporaryNetworkFailureError << ErrorCategory::NetworkError;
        QTest::newRow("not found") << QNetworkReply::ContentNotFoundError << ErrorCategory::GenericError;
        QTest::newRow("timeout") << QNetworkReply::TimeoutError << ErrorCategory::GenericError;
        QTest::newRow("unknown server") << QNetworkReply::UnknownServerError << ErrorCategory::GenericError;
        // Within the enumeration's range but named by no enumerator, as a newer Qt might send.
        QTest::newRow("unnamed value") << QNetworkReply::NetworkError(450) << ErrorCategory::NoError;
    }

    void errorCategories()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(ErrorCategory, category);
        // The function is static and depends only on its argument, so no fixture is needed.
        QCOMPARE(PropagatorJob::errorCategoryFromNetworkError(error), category);
    }
};

// Each of the two test classes has a main of its own, so they are built as separate programs. The
// event loop of this one delivers the queued passes the tests wait for.
QTEST_GUILESS_MAIN(TestPropagatorJobs)
#include "testpropagatorjobs.moc"
