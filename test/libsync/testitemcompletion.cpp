// How a leaf job ends an item: final statuses, the error blacklist and its back-off, and the
// jobs that only report (ignored and failed items, placeholder metadata).
#include "propagationfixture.h"

#include "childprocess.h"
#include "conflictrecord.h"
#include "logcapture.h"
#include "propagateignorejob.h"
#include "propagatevfsupdatemetadatajob.h"
#include "syncjournaldb.h"
#include "syncjournalerrorblacklistrecord.h"

#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

// One failed attempt in a row of backOff_data. The error text and request id are not part of it,
// because backOff() derives them from the attempt's index.
struct Failure
{
    SyncFileItem::Status status;
    int httpCode;
};

// A virtual-files mode whose in-sync mark cannot be written, with or without a reason.
class FailingMarkVfs : public VfsOff
{
public:
    // A null or empty error stands for a failure without a reason. The mark fails either way, so
    // the two rows of vfsMetadataJob differ only in the text.
    explicit FailingMarkVfs(const QString &error)
        : _error(error)
    {
    }
    Result<void, QString> updatePlaceholderMarkInSync(const QString &, const SyncFileItem &) override
    {
        // Returning the string fills the error side of the Result, even when the string is empty.
        // The caller therefore has to tell an empty reason from a success, which carries no error
        // at all.
        return _error;
    }

private:
    QString _error;
};

// Builds an item with a fixed modification time and etag, which backOff() looks for again as
// lastTryModtime and lastTryEtag in the stored row. Status and HTTP code are left to the caller.
SyncFileItemPtr failingItem(const QString &file)
{
    auto item = PropagationFixture::item(file, ItemTypeFile, REZOD_INSTRUCTION_SYNC, SyncFileItem::Up);
    item->_modtime = 1700000000;
    item->_etag = "abc";
    return item;
}

// Ends item through a job, as a leaf job of a run would.
void finishThroughJob(PropagationFixture &fixture, const SyncFileItemPtr &item, SyncFileItem::Status status,
    const QString &error = QStringLiteral("boom"))
{
    // The status goes to done() and is not set on the item, so whatever item->_status holds
    // afterwards is what the job's ending made of it. The item is shared with the caller and can
    // be examined after the job is deleted.
    auto *job = new FakeItemJob(&fixture.propagator(), item, false);
    job->done(status, error, ErrorCategory::GenericError);
    delete job;
}

} // namespace

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace and ahead
// of the test functions that use the list as a column.
Q_DECLARE_METATYPE(QList<Failure>)

class TestItemCompletion : public QObject
{
    Q_OBJECT

private slots:
    // The wait starts at 25 and is multiplied by five with each counted failure, up to a cap. A
    // row needs as many durations as failures, because backOff() reads both lists with the same
    // index. Only the status after the last failure is compared.
    void backOff_data()
    {
        QTest::addColumn<QList<Failure>>("failures");
        QTest::addColumn<QList<qint64>>("durations");
        QTest::addColumn<SyncFileItem::Status>("lastStatus");

        using S = SyncFileItem;
        QTest::newRow("server error three times")
            << QList<Failure>{{S::NormalError, 500}, {S::NormalError, 500}, {S::NormalError, 500}}
            << QList<qint64>{25, 125, 625} << S::BlacklistedError;
        // Six steps give 25 × 5^5 = 78125. The seventh would be 390625 and is cut to the maximum
        // of 86400, where the eighth stays.
        QTest::newRow("growing to the maximum")
            << QList<Failure>(8, {S::NormalError, 500})
            << QList<qint64>{25, 125, 625, 3125, 15625, 78125, 86400, 86400} << S::BlacklistedError;
        // The fifth failure would have waited 25 × 5^4 = 15625, but its 403 lowers the cap to
        // 3600. The code of the latest failure decides the cap, not the codes of the earlier ones.
        QTest::newRow("forbidden is capped at an hour")
            << QList<Failure>{{S::NormalError, 500}, {S::NormalError, 500}, {S::NormalError, 500},
                   {S::NormalError, 500}, {S::NormalError, 403}}
            << QList<qint64>{25, 125, 625, 3125, 3600} << S::BlacklistedError;
        // A 413 skips the growth and takes the maximum with the first failure. The item still ends
        // as NormalError, since there was no earlier failure.
        QTest::newRow("too large at once")
            << QList<Failure>{{S::NormalError, 413}} << QList<qint64>{86400} << S::NormalError;
        QTest::newRow("unsupported media at once")
            << QList<Failure>{{S::NormalError, 415}} << QList<qint64>{86400} << S::NormalError;
        // A soft error is counted but gets no waiting time, so the duration stays 0 where a normal
        // error would have 25 and 125. What changes with the second one is the status, which
        // becomes NormalError.
        QTest::newRow("soft error escalates") << QList<Failure>{{S::SoftError, 423}, {S::SoftError, 423}}
                                              << QList<qint64>{0, 0} << S::NormalError;
        // A detail error enters the back-off at the same first step as a normal error and keeps
        // its own status.
        QTest::newRow("detail error")
            << QList<Failure>{{S::DetailError, 500}} << QList<qint64>{25} << S::DetailError;
    }

    // Each failure extends the row the way the next discovery would see it.
    void backOff()
    {
        QFETCH(QList<Failure>, failures);
        QFETCH(QList<qint64>, durations);
        QFETCH(SyncFileItem::Status, lastStatus);

        TemporaryJournal journal;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        // Each round builds a fresh item, so the count and the duration can grow only through the
        // row kept in the journal.
        for (int i = 0; i < failures.size(); ++i) {
            SyncFileItemPtr item = failingItem(QStringLiteral("a/file.txt"));
            item->_status = failures[i].status;
            item->_httpErrorCode = failures[i].httpCode;
            item->_errorString = QStringLiteral("failure %1").arg(i);
            item->_requestId = "request-" + QByteArray::number(i);
            // Discovery found the row of the previous failure.
            item->_hasBlacklistEntry = i > 0;
            // The call takes the item by reference and may replace its status, for example
            // NormalError by BlacklistedError. That is why the status is read only afterwards.
            blacklistUpdate(&journal.journal(), *item);
            status = item->_status;

            // The row is read back from the journal, so the checks cover what was stored and not
            // merely what was computed.
            const SyncJournalErrorBlacklistRecord entry = journal->errorBlacklistEntry(item->_file);
            QVERIFY(entry.isValid());
            // Every failure in the table counts, soft errors included: the attempt with index 0
            // leaves a count of 1.
            QCOMPARE(entry.retryCount, i + 1);
            QCOMPARE(entry.ignoreDuration, durations[i]);
            QCOMPARE(entry.errorString, item->_errorString);
            QCOMPARE(entry.requestId, item->_requestId);
            QCOMPARE(entry.lastTryEtag, QByteArray("abc"));
            QCOMPARE(entry.lastTryModtime, qint64(1700000000));
        }
        // Checked after the loop, so a status that an earlier attempt ended with is not verified
        // here.
        QCOMPARE(status, lastStatus);
    }

    // HTTP 507 gives the row a category of its own, so that a full server can be told apart from
    // other failures when the row is read.
    void insufficientStorageCategory()
    {
        TemporaryJournal journal;
        SyncFileItemPtr item = failingItem(QStringLiteral("big.bin"));
        item->_status = SyncFileItem::NormalError;
        item->_httpErrorCode = 507;
        blacklistUpdate(&journal.journal(), *item);
        QCOMPARE(journal->errorBlacklistEntry(item->_file).errorCategory,
            SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
    }

    void errorsThatAreNotBlacklisted_data()
    {
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<int>("httpCode");
        // The code 500 would be counted for a normal error. Here the fatal status without
        // _errorMayBeBlacklisted keeps it out; flaggedFatalErrorIsBlacklisted covers the same
        // status with the flag.
        QTest::newRow("fatal without flag") << SyncFileItem::FatalError << 500;
        QTest::newRow("normal without status code") << SyncFileItem::NormalError << 0;
    }

    // Such a failure wipes an earlier row instead of extending it.
    void errorsThatAreNotBlacklisted()
    {
        QFETCH(SyncFileItem::Status, status);
        QFETCH(int, httpCode);
        TemporaryJournal journal;
        SyncFileItemPtr item = failingItem(QStringLiteral("f"));
        item->_status = SyncFileItem::NormalError;
        item->_httpErrorCode = 500;
        blacklistUpdate(&journal.journal(), *item);
        // Makes sure there is a row to wipe. Without this check the final one would also pass if
        // nothing had ever been stored.
        QVERIFY(journal->errorBlacklistEntry(item->_file).isValid());

        item->_status = status;
        item->_httpErrorCode = httpCode;
        blacklistUpdate(&journal.journal(), *item);
        QVERIFY(!journal->errorBlacklistEntry(item->_file).isValid());
        // A failure that is not counted keeps its status too: it is neither escalated nor turned
        // into BlacklistedError.
        QCOMPARE(item->_status, status);
    }

    // The flag alone lets a fatal error into the blacklist, and it starts at the first step of 25
    // like any other. No HTTP code is set here.
    void flaggedFatalErrorIsBlacklisted()
    {
        TemporaryJournal journal;
        SyncFileItemPtr item = failingItem(QStringLiteral("f"));
        item->_status = SyncFileItem::FatalError;
        item->_errorMayBeBlacklisted = true;
        blacklistUpdate(&journal.journal(), *item);
        QCOMPARE(journal->errorBlacklistEntry(item->_file).ignoreDuration, qint64(25));
    }

    // An empty cell means that the variable is not set. The durations are those of successive
    // failures, and their number tells the child how many failures to produce.
    void environmentBounds_data()
    {
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QString>("maximum");
        QTest::addColumn<QList<qint64>>("durations");
        // The default of 25 is also a floor: a smaller minimum has no effect.
        QTest::newRow("minimum below the default") << "10"
                                                   << "" << QList<qint64>{25, 125};
        // A larger minimum becomes the first step, and the growth continues from it: 100, then 100
        // × 5 = 500.
        QTest::newRow("minimum above the default") << "100"
                                                   << "" << QList<qint64>{100, 500};
        // The minimum wins over a smaller maximum: the cap becomes 25, so the second failure waits
        // 25 instead of 125.
        QTest::newRow("maximum below the minimum") << ""
                                                   << "10" << QList<qint64>{25, 25};
        // The third step would be 625 and is cut to 200.
        QTest::newRow("maximum") << ""
                                 << "200" << QList<qint64>{25, 125, 200};
        // Text that is no number and a negative number are both ignored, which leaves the default
        // steps.
        QTest::newRow("unparsable") << "many"
                                    << "-5" << QList<qint64>{25, 125};
    }

    // The bounds are read once per process, so each row runs in a child.
    void environmentBounds()
    {
        QFETCH(QString, minimum);
        QFETCH(QString, maximum);
        QFETCH(QList<qint64>, durations);
        QProcessEnvironment env;
        if (!minimum.isEmpty())
            env.insert(QStringLiteral("HALVANE_BLACKLIST_TIME_MIN"), minimum);
        if (!maximum.isEmpty())
            env.insert(QStringLiteral("HALVANE_BLACKLIST_TIME_MAX"), maximum);
        QStringList expected;
        for (qint64 d : durations)
            expected.append(QString::number(d));
        // The child runs a function without data rows, so the expected durations travel through
        // the environment as a list such as "25,125".
        env.insert(QStringLiteral("TOLVARY_TEST_DURATIONS"), expected.join(QLatin1Char(',')));
        // The name must match the slot below exactly, as it is passed as a string and the compiler
        // cannot check it.
        const ChildRun run = runTestFunctionInChild(QStringLiteral("environmentBoundsInChild"), env);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }

    // Being a private slot, this function is also called in an ordinary run of the test program,
    // where it has no expected values and must skip itself.
    void environmentBoundsInChild()
    {
        if (!isChildRun())
            QSKIP("runs in the child process that environmentBounds starts");
        const QStringList expected = qEnvironmentVariable("TOLVARY_TEST_DURATIONS").split(QLatin1Char(','));
        TemporaryJournal journal;
        for (int i = 0; i < expected.size(); ++i) {
            // _hasBlacklistEntry is left unset on purpose of no check here, yet the durations must
            // grow: the count comes from the row in the journal.
            SyncFileItemPtr item = failingItem(QStringLiteral("f"));
            item->_status = SyncFileItem::NormalError;
            item->_httpErrorCode = 500;
            blacklistUpdate(&journal.journal(), *item);
            QCOMPARE(journal->errorBlacklistEntry(item->_file).ignoreDuration, expected[i].toLongLong());
        }
    }

    void successWipesRowsOfBothPaths()
    {
        PropagationFixture fixture;
        for (const QString &path : {QStringLiteral("new"), QStringLiteral("old"), QStringLiteral("other")}) {
            SyncFileItemPtr failed = failingItem(path);
            failed->_status = SyncFileItem::NormalError;
            failed->_httpErrorCode = 500;
            blacklistUpdate(&fixture.journal(), *failed);
        }

        // The item does not say that it has a row, so its success leaves the existing one alone.
        // Removal depends on _hasBlacklistEntry, not on a look into the journal.
        SyncFileItemPtr unseen = failingItem(QStringLiteral("other"));
        finishThroughJob(fixture, unseen, SyncFileItem::Success);
        QVERIFY(fixture.journal().errorBlacklistEntry(QStringLiteral("other")).isValid());

        SyncFileItemPtr item = failingItem(QStringLiteral("new"));
        // Different values for _file and _originalFile stand for a renamed item. A failure may
        // have been stored under either name, so a success has to clear both.
        item->_originalFile = QStringLiteral("old");
        item->_hasBlacklistEntry = true;
        finishThroughJob(fixture, item, SyncFileItem::Success);
        QVERIFY(!fixture.journal().errorBlacklistEntry(QStringLiteral("new")).isValid());
        QVERIFY(!fixture.journal().errorBlacklistEntry(QStringLiteral("old")).isValid());
    }

    void finalStatus_data()
    {
        QTest::addColumn<bool>("restoration");
        QTest::addColumn<bool>("aborting");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<SyncFileItem::Status>("expected");
        QTest::addColumn<QString>("errorText");
        using S = SyncFileItem;
        QTest::newRow("plain success") << false << false << S::Success << S::Success << "";
        QTest::newRow("error") << false << false << S::NormalError << S::NormalError << "boom";
        QTest::newRow("restored") << true << false << S::Success << S::Restoration << "";
        QTest::newRow("restored conflict") << true << false << S::Conflict << S::Restoration << "";
        // A failed restoration keeps the text the item already had and appends its own, so the
        // first reason is not lost. The status remains the error and does not become Restoration.
        QTest::newRow("restoration failed")
            << true << false << S::NormalError << S::NormalError << "earlier; Restoration Failed: boom";
        // Even a fatal error is lowered to SoftError during an abort, as the next row shows.
        QTest::newRow("normal error while aborting")
            << false << true << S::NormalError << S::SoftError << "boom";
        QTest::newRow("fatal error while aborting")
            << false << true << S::FatalError << S::SoftError << "boom";
    }

    void finalStatus()
    {
        QFETCH(bool, restoration);
        QFETCH(bool, aborting);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(SyncFileItem::Status, expected);
        QFETCH(QString, errorText);

        PropagationFixture fixture;
        fixture.propagator()._aborting = aborting;
        SyncFileItemPtr item = failingItem(QStringLiteral("f"));
        item->_isRestoration = restoration;
        // Only a failing restoration starts with an earlier text. The successful rows expect an
        // empty text at the end and would not get it with this one preset.
        if (restoration && status != SyncFileItem::Success && status != SyncFileItem::Conflict)
            item->_errorString = QStringLiteral("earlier");
        // Must exist before the job ends, because the line about the abort is logged during that
        // call.
        LogCapture log;
        finishThroughJob(fixture, item, status,
            status == SyncFileItem::Success || status == SyncFileItem::Conflict ? QString()
                                                                                : QStringLiteral("boom"));
        QCOMPARE(item->_status, expected);
        QCOMPARE(item->_errorString, errorText);
        // An item that fails during the abort is not announced as completed, while any other
        // ending is announced exactly once.
        QCOMPARE(fixture.completed().size(), aborting ? 0 : 1);
        if (aborting)
            QVERIFY(log.contains(QStringLiteral("was cut by the abort")));
    }

    // A failure while the run is aborted was the program's doing: a soft error that is reported
    // to no one and leaves the path's row as it was (no new row, no count, no escalation, no
    // stop of a run that is stopping anyway). The same failures outside an abort are counted.
    void endedByAbort_data()
    {
        QTest::addColumn<bool>("aborting");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<bool>("earlierRow");
        QTest::addColumn<SyncFileItem::Status>("expected");
        QTest::addColumn<int>("retryCount");
        using S = SyncFileItem;
        QTest::newRow("cut download, first failure") << true << S::NormalError << false << S::SoftError << 0;
        QTest::newRow("cut download after an earlier failure")
            << true << S::NormalError << true << S::SoftError << 1;
        QTest::newRow("soft error again") << true << S::SoftError << true << S::SoftError << 1;
        QTest::newRow("fatal error") << true << S::FatalError << true << S::SoftError << 1;
        // The earlier soft error already left a row with count 1, so this normal error is the
        // second failure and ends as BlacklistedError.
        QTest::newRow("outside an abort: counted")
            << false << S::NormalError << true << S::BlacklistedError << 2;
        QTest::newRow("outside an abort: soft error escalates")
            << false << S::SoftError << true << S::NormalError << 2;
    }

    void endedByAbort()
    {
        QFETCH(bool, aborting);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(bool, earlierRow);
        QFETCH(SyncFileItem::Status, expected);
        QFETCH(int, retryCount);

        PropagationFixture fixture;
        const QString file = QStringLiteral("cut.bin");
        // Writes the earlier row directly, without a job and before the abort is set, so it counts
        // as 1 whichever case follows.
        if (earlierRow) {
            SyncFileItemPtr earlier = failingItem(file);
            earlier->_status = SyncFileItem::SoftError;
            earlier->_httpErrorCode = 500;
            blacklistUpdate(&fixture.journal(), *earlier);
        }
        fixture.propagator()._aborting = aborting;
        SyncFileItemPtr item = failingItem(file);
        item->_httpErrorCode = 500;
        // Without the flag a fatal error would not be eligible for the blacklist at all. With it,
        // the unchanged count of 1 shows that the abort prevented the counting.
        item->_errorMayBeBlacklisted = status == SyncFileItem::FatalError;
        item->_hasBlacklistEntry = earlierRow;
        finishThroughJob(fixture, item, status);

        QCOMPARE(item->_status, expected);
        QCOMPARE(fixture.completed().size(), aborting ? 0 : 1);
        // When there is no row, the lookup gives a record with a count of 0, which is how the
        // first case shows that none was created.
        QCOMPARE(fixture.journal().errorBlacklistEntry(file).retryCount, retryCount);
    }

    // The instruction decides the final status only while the item has NoStatus. A status that was
    // set before the job ran is kept.
    void ignoreJobStatus_data()
    {
        QTest::addColumn<SyncInstructions>("instruction");
        QTest::addColumn<SyncFileItem::Status>("preset");
        QTest::addColumn<SyncFileItem::Status>("expected");
        using S = SyncFileItem;
        QTest::newRow("error") << REZOD_INSTRUCTION_ERROR << S::NoStatus << S::NormalError;
        QTest::newRow("ignore") << REZOD_INSTRUCTION_IGNORE << S::NoStatus << S::FileIgnored;
        QTest::newRow("status set by discovery")
            << REZOD_INSTRUCTION_IGNORE << S::FileNameInvalid << S::FileNameInvalid;
    }

    void ignoreJobStatus()
    {
        QFETCH(SyncInstructions, instruction);
        QFETCH(SyncFileItem::Status, preset);
        QFETCH(SyncFileItem::Status, expected);
        PropagationFixture fixture;
        auto item = PropagationFixture::item(QStringLiteral("bad:name"), ItemTypeFile, instruction);
        item->_status = preset;
        item->_errorString = QStringLiteral("why");
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, expected);
        // The job reports the reason it was given and must not replace it with a text of its own.
        QCOMPARE(item->_errorString, QStringLiteral("why"));
    }

    // A case-clash copy is reported under the name it was made from.
    void ignoredCaseClashReportsBasePath()
    {
        PropagationFixture fixture;
        ConflictRecord record;
        record.path = "Readme (case clash from 2024-01-01 120000).txt";
        record.initialBasePath = "README.txt";
        // The record has to be in the journal before the run, since it is the link from the copy's
        // name to the original one.
        fixture.journal().setCaseConflictRecord(record);
        auto item =
            PropagationFixture::item(QString::fromUtf8(record.path), ItemTypeFile, REZOD_INSTRUCTION_IGNORE);
        item->_status = SyncFileItem::FileNameClash;
        QVERIFY(fixture.run({item}));
        QCOMPARE(fixture.completed().size(), 1);
        // The reported item carries the base path from the record, although the run was started
        // with the name of the copy.
        QCOMPARE(fixture.completed().first()->_file, QStringLiteral("README.txt"));
        QCOMPARE(fixture.completed().first()->_status, SyncFileItem::FileNameClash);
    }

    void vfsMetadataJob_data()
    {
        QTest::addColumn<QString>("vfsError");
        QTest::addColumn<SyncFileItem::Status>("expected");
        // A null text still makes the mark fail, as FailingMarkVfs returns an error in both rows.
        // The item nevertheless succeeds, because there is no reason to report.
        QTest::newRow("mode without placeholders") << QString() << SyncFileItem::Success;
        QTest::newRow("placeholder not writable")
            << QStringLiteral("locked by the system") << SyncFileItem::NormalError;
    }

    // A reason from the virtual-files layer fails the item; an empty one is only logged.
    void vfsMetadataJob()
    {
        QFETCH(QString, vfsError);
        QFETCH(SyncFileItem::Status, expected);
        PropagationFixture fixture;
        SyncOptions options;
        // The options' pointer takes ownership of the object, so the test does not delete it.
        options._vfs.reset(new FailingMarkVfs(vfsError));
        fixture.propagator().setSyncOptions(options);
        auto item = PropagationFixture::item(
            QStringLiteral("doc.txt"), ItemTypeFile, REZOD_INSTRUCTION_UPDATE_VFS_METADATA);
        LogCapture log;
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, expected);
        QCOMPARE(item->_errorString, vfsError);
        // Expected in both rows: the log line is the only trace of a failure without a reason.
        QVERIFY(log.contains(QStringLiteral("error when updating VFS metadata")));
        // The file is recorded as touched even when the mark could not be written, so this check
        // holds for both rows.
        QVERIFY(fixture.touchedFiles().contains(fixture.localFile(QStringLiteral("doc.txt"))));
    }
};

// The test needs an event loop but no GUI. Because the Q_OBJECT class is defined in this source
// file, its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestItemCompletion)
#include "testitemcompletion.moc"
