// The checksum jobs: background computation, validation against a server's header, the hook,
// and the environment switches.
#include "checksums.h"

#include "childprocess.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;

namespace {
// "hello": MD5 5d41402abc4b2a76b9719d911017c592, SHA1 aaf4c61d..., Adler-32 62c0215.
const QByteArray helloSha1 = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d";
}

// Runs the checksum objects over files made once in initTestCase(). ComputeChecksum and
// ValidateChecksumHeader report through signals, so the tests attach their spies first, start the
// job and then let the event loop run until a signal arrives. Many then wait a little longer to
// prove that no second or late signal follows. The hook and the computeNow functions return their
// result directly. Expected warnings have to be announced before the job starts, and exactly those
// that will come, because Qt Test fails a function whose announced message stays away.
class TestChecksumJobs : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Path of a five-byte file holding "hello". Tests only read it, so its known digests hold for
    // all of them.
    QString _hello;

    // The warnings a computation of header's type over file logs on its way to a failure.
    void expectWarnings(const QString &file, const QByteArray &header)
    {
        // Without a colon there is no type to compute, so no computation warning can follow. An
        // empty header is silent, and so is the hook's "nocolon" reference; other text is logged
        // as malformed.
        if (!header.contains(':')) {
            if (!header.isEmpty() && !header.startsWith("nocolon"))
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Checksum header malformed"));
            return;
        }
        // The type is looked at before the file, so at most one of these two warnings is
        // announced. An unknown type fails before the file is opened.
        if (canonicalChecksumType(parseChecksumHeaderType(header)).isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^_algorithmType is Undefined"));
        else if (!QFile::exists(_dir.filePath(file)))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not open file"));
    }

private slots:
    // Qt Test calls this once before the other functions and their tables, which one table relies
    // on: computeReportsCanonicalType_data() hashes "large" while it is being built.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _hello = _dir.filePath(QStringLiteral("hello"));
        QFile file(_hello);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello");
        // Larger than what is hashed on the calling thread.
        QFile large(_dir.filePath(QStringLiteral("large")));
        QVERIFY(large.open(QIODevice::WriteOnly));
        // 200 KiB, and the file is flushed and closed when the function returns.
        large.write(QByteArray(200 * 1024, 'l'));
    }

    void validate_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("reason"); // -1: validated
        QTest::addColumn<QByteArray>("calculatedType");
        QTest::addColumn<QByteArray>("calculated");
        QTest::addColumn<QString>("message");

        // Marks a row that must validate. The test takes any negative reason as success, the other
        // rows carry a value of FailureReason.
        const auto ok = -1;
        QTest::newRow("sha1 matches") << "hello" << QByteArray("SHA1:") + helloSha1 << ok
                                      << QByteArray("SHA1") << helloSha1 << QString();
        QTest::newRow("adler matches") << "hello" << QByteArray("Adler32:62c0215") << ok
                                       << QByteArray("Adler32") << QByteArray("62c0215") << QString();
        // A server writing another case than ours still validates.
        QTest::newRow("upper-case type") << "hello" << QByteArray("ADLER32:62c0215") << ok
                                         << QByteArray("Adler32") << QByteArray("62c0215") << QString();
        // The header's digest is in upper case but the reported one is our own calculation, hence
        // in lower case.
        QTest::newRow("upper-case digest") << "hello" << QByteArray("SHA1:") + helloSha1.toUpper() << ok
                                           << QByteArray("SHA1") << helloSha1 << QString();
        // A mismatch is the one failure that still reports what was calculated, both in the
        // message and as type and checksum, because the calculation itself succeeded.
        QTest::newRow("mismatch")
            << "hello" << QByteArray("MD5:00000000000000000000000000000000")
            << int(ValidateChecksumHeader::ChecksumMismatch) << QByteArray("MD5")
            << QByteArray("5d41402abc4b2a76b9719d911017c592")
            << QStringLiteral("The downloaded file does not match the checksum, it will be resumed. "
                              "\"00000000000000000000000000000000\" != \"5d41402abc4b2a76b9719d911017c592\"");
        QTest::newRow("unknown type")
            << "hello" << QByteArray("CRC32:abc") << int(ValidateChecksumHeader::ChecksumTypeUnknown)
            << QByteArray() << QByteArray()
            << QStringLiteral("The checksum header contained an unknown checksum type \"CRC32\"");
        // A file that cannot be read gives the same reason as an unknown type: in both cases the
        // calculation hands back no type and no checksum. The message names the type from the
        // header.
        QTest::newRow("missing file")
            << "missing" << QByteArray("MD5:abc") << int(ValidateChecksumHeader::ChecksumTypeUnknown)
            << QByteArray() << QByteArray()
            << QStringLiteral("The checksum header contained an unknown checksum type \"MD5\"");
        QTest::newRow("malformed") << "hello" << QByteArray("SHA1abc")
                                   << int(ValidateChecksumHeader::ChecksumHeaderMalformed) << QByteArray()
                                   << QByteArray() << QStringLiteral("The checksum header is malformed.");
    }
    void validate()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, header);
        QFETCH(int, reason);
        QFETCH(QByteArray, calculatedType);
        QFETCH(QByteArray, calculated);
        QFETCH(QString, message);

        ValidateChecksumHeader validator;
        // Both spies have to be attached before start(), because some headers are answered inside
        // that call.
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        expectWarnings(file, header);
        validator.start(_dir.filePath(file), header);
        // Counts both signals together, so the wait ends on either outcome and a wrong one shows
        // up below at once instead of as a timeout.
        QTRY_COMPARE(validated.count() + failed.count(), 1);
        // Keeps the event loop running a little longer, so that a second signal for the same start
        // would be counted by the next line.
        QTest::qWait(20);
        QCOMPARE(validated.count() + failed.count(), 1);

        if (reason < 0) {
            QCOMPARE(validated.count(), 1);
            QCOMPARE(validated.at(0).at(0).toByteArray(), calculatedType);
            QCOMPARE(validated.at(0).at(1).toByteArray(), calculated);
        } else {
            QCOMPARE(failed.count(), 1);
            const auto args = failed.at(0);
            QCOMPARE(args.at(0).toString(), message);
            QCOMPARE(args.at(1).toByteArray(), calculatedType);
            QCOMPARE(args.at(2).toByteArray(), calculated);
            QCOMPARE(int(args.at(3).value<ValidateChecksumHeader::FailureReason>()), reason);
        }
        // The getters must agree with the signal's arguments after success and failure alike:
        // filled on a mismatch, empty when nothing was calculated.
        QCOMPARE(validator.calculatedChecksumType(), calculatedType);
        QCOMPARE(validator.calculatedChecksum(), calculated);
    }

    void emptyHeaderValidatesAtOnceWithoutReading()
    {
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        // The file does not exist, so any attempt to read it would show as a failure or a warning.
        validator.start(_dir.filePath(QStringLiteral("does-not-exist")), QByteArray());
        // Synchronously, and no computation was started.
        QCOMPARE(validated.count(), 1);
        QCOMPARE(validated.at(0).at(0).toByteArray(), QByteArray());
        QCOMPARE(validated.at(0).at(1).toByteArray(), QByteArray());
        // The computation would be a child of the validator, so finding none shows that it was
        // never created.
        QVERIFY(validator.findChildren<ComputeChecksum *>().isEmpty());
    }

    // The third column is the type that done() reports: the canonical name after success, empty
    // after a failure. It differs from the requested one for "md5", which comes back as "MD5".
    void computeReportsCanonicalType_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("doneType");
        QTest::addColumn<QByteArray>("checksum");
        QTest::newRow("sha1") << "hello" << QByteArray("SHA1") << QByteArray("SHA1") << helloSha1;
        QTest::newRow("lower-case md5") << "hello" << QByteArray("md5") << QByteArray("MD5")
                                        << QByteArray("5d41402abc4b2a76b9719d911017c592");
        QTest::newRow("missing file") << "missing" << QByteArray("SHA1") << QByteArray() << QByteArray();
        QTest::newRow("unknown type") << "hello" << QByteArray("CRC32") << QByteArray() << QByteArray();
        // The expected value comes from computeNow(), which hashes the same file and returns
        // directly, so this row checks that the background path agrees with it.
        QTest::newRow("on the pool") << "large" << QByteArray("SHA1") << QByteArray("SHA1")
                                     << ComputeChecksum::computeNow(
                                            _dir.filePath(QStringLiteral("large")), "SHA1");
    }
    void computeReportsCanonicalType()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, doneType);
        QFETCH(QByteArray, checksum);
        ComputeChecksum computation;
        computation.setChecksumType(type);
        // The getter returns the type exactly as it was set. Only the done() signal carries the
        // canonical name.
        QCOMPARE(computation.checksumType(), type);
        QSignalSpy done(&computation, &ComputeChecksum::done);
        // The added colon turns the bare type into a header that expectWarnings() can take apart;
        // the value after it is not needed.
        expectWarnings(file, type + ':');
        computation.start(_dir.filePath(file));
        // Small or large, the result comes from the event loop, never from inside start().
        QCOMPARE(done.count(), 0);
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toByteArray(), doneType);
        QCOMPARE(done.at(0).at(1).toByteArray(), checksum);
    }

    void secondStartWhileRunningIsRefused()
    {
        // Large enough that the first computation is still running at the second start.
        const QString big = _dir.filePath(QStringLiteral("big"));
        {
            // The inner block closes the file, so all 64 MiB are on their way to the reader before
            // the computation opens it.
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray block(1024 * 1024, 'x');
            for (int i = 0; i < 64; ++i)
                file.write(block);
        }
        ComputeChecksum computation;
        computation.setChecksumType("SHA256");
        QSignalSpy done(&computation, &ComputeChecksum::done);
        computation.start(big);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("already running"));
        computation.start(_hello);
        // Hashing 64 MiB may take longer than the default wait on a slow machine, so the limit is
        // 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
        // If the second start had been queued instead of refused, its result would arrive during
        // this wait and raise the count to two.
        QTest::qWait(50);
        QCOMPARE(done.count(), 1);
        // The result is that of the first file, computed to the end.
        QCOMPARE(done.at(0).at(1).toByteArray(), ComputeChecksum::computeNow(big, "SHA256"));
    }

    void destroyingARunningComputationAbortsIt()
    {
        const QString big = _dir.filePath(QStringLiteral("big2"));
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Extends the file to 1 GiB without writing any data, which is enough to keep SHA3-256
            // busy far longer than the limit tested below.
            QVERIFY(file.resize(qint64(1024) * 1024 * 1024));
        }
        auto *computation = new ComputeChecksum;
        computation->setChecksumType("SHA3-256");
        bool delivered = false;
        connect(computation, &ComputeChecksum::done, this, [&] { delivered = true; });
        computation->start(big);
        // The timer starts after start(), so what is measured is the destructor, which has to stop
        // the running work before it returns.
        QElapsedTimer timer;
        timer.start();
        delete computation;
        // Waits for one read step at most, not for a GiB of SHA3.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        // Gives the event loop a chance to deliver a result that was already queued when the
        // object went away.
        QTest::qWait(20);
        QVERIFY(!delivered);
        QFile::remove(big);
    }

    // A small file's checksum waits for the event loop: an object gone by then reports nothing.
    void destroyedBeforeTheEventLoopReportsNothing()
    {
        auto *computation = new ComputeChecksum;
        computation->setChecksumType("SHA1");
        bool delivered = false;
        connect(computation, &ComputeChecksum::done, this, [&] { delivered = true; });
        computation->start(_hello);
        // The event loop has not run since start(), so the result cannot have been delivered yet.
        // It must disappear together with the object.
        delete computation;
        QTest::qWait(20);
        QVERIFY(!delivered);
    }

    // Only the type in front of the colon is taken from the reference. Its value is ignored, which
    // is why these rows can put anything there.
    void hook_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("reference");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("type of the reference")
            << "hello" << QByteArray("SHA1:whatever") << QByteArray("SHA1:") + helloSha1;
        QTest::newRow("canonical spelling")
            << "hello" << QByteArray("adler32:x") << QByteArray("Adler32:62c0215");
        // No colon means no type to compute, and the hook returns null without a warning.
        QTest::newRow("no type") << "hello" << QByteArray("nocolon") << QByteArray();
        QTest::newRow("missing file") << "missing" << QByteArray("MD5:x") << QByteArray();
    }
    void hook()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, reference);
        QFETCH(QByteArray, header);
        expectWarnings(file, reference);
        // A failed computation logs twice: the cause, announced by expectWarnings(), and then the
        // hook's own message. A reference without a type never gets that far.
        if (header.isEmpty() && reference.contains(':'))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to compute checksum"));
        const QByteArray result = REzodChecksumHook::hook(_dir.filePath(file).toUtf8(), reference, nullptr);
        QCOMPARE(result, header);
        // The hook signals failure with a null array, not merely an empty one.
        QCOMPARE(result.isNull(), header.isEmpty());
    }

    // Each switch is read once per process, so they are tried in child runs.
    void environmentSwitches_data()
    {
        QTest::addColumn<QString>("computations");
        QTest::addColumn<QString>("upload");
        QTest::newRow("unset") << QString() << QString();
        // QStringLiteral("") is empty but not null, so this row really sets both variables, to
        // nothing. The row above leaves them out of the environment.
        QTest::newRow("empty values count as unset") << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("set") << QStringLiteral("1") << QStringLiteral("yes");
    }
    void environmentSwitches()
    {
        QFETCH(QString, computations);
        QFETCH(QString, upload);
        QProcessEnvironment env;
        if (!computations.isNull())
            env.insert(QStringLiteral("HALVANE_DISABLE_CHECKSUM_COMPUTATIONS"), computations);
        if (!upload.isNull())
            env.insert(QStringLiteral("HALVANE_DISABLE_CHECKSUM_UPLOAD"), upload);
        // The function is chosen by its name as a string, so renaming childEnvironmentSwitches()
        // means changing it here too.
        const auto run = TestSupport::runTestFunctionInChild(QStringLiteral("childEnvironmentSwitches"), env);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }
    void childEnvironmentSwitches()
    {
        // Being a private slot, this function is also called in the ordinary run, where the
        // environment was not prepared. It skips itself there.
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child of environmentSwitches");
        // True only for a variable that is set to something. Unset and empty look alike to this
        // call, which is the rule under test.
        const bool computationsOff = !qEnvironmentVariableIsEmpty("HALVANE_DISABLE_CHECKSUM_COMPUTATIONS");
        const bool uploadOff = !qEnvironmentVariableIsEmpty("HALVANE_DISABLE_CHECKSUM_UPLOAD");
        QCOMPARE(uploadChecksumEnabled(), !uploadOff);

        // Announced only when the switch is on, since a warning that never comes would fail the
        // test.
        if (computationsOff)
            QTest::ignoreMessage(QtWarningMsg, "Checksum computation disabled by environment variable");
        const QByteArray now = ComputeChecksum::computeNowOnFile(_hello, "SHA1");
        // The switch makes computeNowOnFile() return null instead of a checksum, although the file
        // is readable and the type is known.
        QCOMPARE(now, computationsOff ? QByteArray() : helloSha1);
        QCOMPARE(now.isNull(), computationsOff);

        // The background computation is not switched off.
        ComputeChecksum computation;
        computation.setChecksumType("SHA1");
        QSignalSpy done(&computation, &ComputeChecksum::done);
        computation.start(_hello);
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(1).toByteArray(), helloSha1);
    }
};

// Supplies a QCoreApplication without a GUI. The jobs need its event loop to deliver their
// results.
QTEST_GUILESS_MAIN(TestChecksumJobs)
#include "testchecksumjobs.moc"
