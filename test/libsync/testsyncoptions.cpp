// Sync options: defaults, the chunk-size setters that only narrow the range, the environment
// overrides (a zero or malformed chunk size never reaches the uploads) and the file filter.
#include "childprocess.h"
#include "syncoptions.h"
#include "utility.h"
#include "vfs.h"

#include <QPointer>
#include <QTest>

#include <limits>

using namespace HVC;

namespace {

const char *const sizeVariables[] = {"HALVANE_CHUNK_SIZE", "HALVANE_MIN_CHUNK_SIZE", "HALVANE_MAX_CHUNK_SIZE",
    "HALVANE_TARGET_CHUNK_UPLOAD_DURATION", "HALVANE_MAX_PARALLEL"};

// Sets one variable for its lifetime; the rest of the test sees a clean environment.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : _name(name)
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment() { qunsetenv(_name); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    const char *_name;
};

SyncOptions fromEnvironment(const QByteArray &name, const QByteArray &value)
{
    ScopedEnvironment set(name.constData(), value);
    SyncOptions options;
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    return options;
}

} // namespace

class TestSyncOptions : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const char *name : sizeVariables)
            qunsetenv(name);
    }

    void defaults()
    {
        const SyncOptions options;
        QCOMPARE(options.minChunkSize(), 5000000);
        QCOMPARE(options._initialChunkSize, 104857600);
        QCOMPARE(options.maxChunkSize(), 5000000000LL);
        QCOMPARE(options._targetChunkUploadDuration, std::chrono::milliseconds(60000));
        QCOMPARE(options._parallelNetworkJobs, 6);
        QCOMPARE(options._newBigFolderSizeLimit, -1);
        QVERIFY(!options._confirmExternalStorage);
        QVERIFY(!options._moveFilesToTrash);
        QVERIFY(!options.fileRegex().isValid());
        QVERIFY(!options.isCmd());
        QVERIFY(options._vfs);
        QCOMPARE(options._vfs->mode(), Vfs::Off);
    }

    void copiesShareTheVfs()
    {
        QPointer<Vfs> vfs;
        {
            SyncOptions options;
            vfs = options._vfs.data();
            SyncOptions copy = options;
            QCOMPARE(copy._vfs.data(), options._vfs.data());
            SyncOptions assigned;
            assigned = copy;
            QCOMPARE(assigned._vfs.data(), options._vfs.data());
        }
        // The default VfsOff went with the last copy.
        QVERIFY(vfs.isNull());
    }

    void chunkSetters_data()
    {
        QTest::addColumn<bool>("setMinimum");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::newRow("minimum below the minimum stays")
            << true << qint64(1000) << qint64(5000000) << qint64(5000000000);
        QTest::newRow("minimum rises") << true << qint64(10000000) << qint64(10000000) << qint64(5000000000);
        QTest::newRow("minimum above the maximum is the maximum")
            << true << qint64(6000000000) << qint64(5000000000) << qint64(5000000000);
        QTest::newRow("maximum falls") << false << qint64(104857600) << qint64(5000000) << qint64(104857600);
        QTest::newRow("maximum above the maximum stays")
            << false << qint64(9000000000) << qint64(5000000) << qint64(5000000000);
        QTest::newRow("maximum below the minimum is the minimum")
            << false << qint64(1000) << qint64(5000000) << qint64(5000000);
    }
    void chunkSetters()
    {
        QFETCH(bool, setMinimum);
        QFETCH(qint64, value);
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        SyncOptions options;
        if (setMinimum)
            options.setMinChunkSize(value);
        else
            options.setMaxChunkSize(value);
        QCOMPARE(options.minChunkSize(), minimum);
        QCOMPARE(options.maxChunkSize(), maximum);
    }

    void verifyWidensToTheInitialSize()
    {
        SyncOptions options;
        options._initialChunkSize = 1000;
        options.verifyChunkSizes();
        QCOMPARE(options.minChunkSize(), 1000);
        options._initialChunkSize = 6000000000;
        options.verifyChunkSizes();
        QCOMPARE(options.maxChunkSize(), 6000000000);
        QCOMPARE(options.minChunkSize(), 1000);
    }

    void environment_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<int>("parallel");
        const qint64 min = 5000000;
        const qint64 initial = 104857600;
        const qint64 max = 5000000000;
        const QByteArray chunk = "HALVANE_CHUNK_SIZE";
        const QByteArray minName = "HALVANE_MIN_CHUNK_SIZE";
        const QByteArray maxName = "HALVANE_MAX_CHUNK_SIZE";
        const QByteArray duration = "HALVANE_TARGET_CHUNK_UPLOAD_DURATION";
        const QByteArray parallel = "HALVANE_MAX_PARALLEL";

        QTest::newRow("chunk size") << chunk << QByteArray("20000000") << min << qint64(20000000) << max
                                    << qint64(60000) << 6;
        QTest::newRow("small chunk size lowers the minimum")
            << chunk << QByteArray("1000") << qint64(1000) << qint64(1000) << max << qint64(60000) << 6;
        QTest::newRow("zero chunk size is one byte")
            << chunk << QByteArray("0") << qint64(1) << qint64(1) << max << qint64(60000) << 6;
        QTest::newRow("malformed chunk size is ignored")
            << chunk << QByteArray("10MB") << min << initial << max << qint64(60000) << 6;
        QTest::newRow("negative chunk size is ignored")
            << chunk << QByteArray("-1") << min << initial << max << qint64(60000) << 6;
        QTest::newRow("chunk size beyond 32 bits is ignored")
            << chunk << QByteArray("4294967296") << min << initial << max << qint64(60000) << 6;
        QTest::newRow("largest 32-bit chunk size")
            << chunk << QByteArray("4294967295") << min << qint64(4294967295) << max << qint64(60000) << 6;
        QTest::newRow("empty chunk size")
            << chunk << QByteArray("") << min << initial << max << qint64(60000) << 6;
        QTest::newRow("minimum above the initial size")
            << minName << QByteArray("200000000") << initial << initial << max << qint64(60000) << 6;
        QTest::newRow("zero minimum is one byte")
            << minName << QByteArray("0") << qint64(1) << initial << max << qint64(60000) << 6;
        QTest::newRow("maximum below the initial size")
            << maxName << QByteArray("1000000") << min << initial << initial << qint64(60000) << 6;
        QTest::newRow("zero maximum widens to the initial size")
            << maxName << QByteArray("0") << min << initial << initial << qint64(60000) << 6;
        QTest::newRow("target duration")
            << duration << QByteArray("1500") << min << initial << max << qint64(1500) << 6;
        QTest::newRow("malformed target duration")
            << duration << QByteArray("soon") << min << initial << max << qint64(60000) << 6;
        QTest::newRow("parallel 12") << parallel << QByteArray("12") << min << initial << max << qint64(60000)
                                     << 12;
        QTest::newRow("parallel 0") << parallel << QByteArray("0") << min << initial << max << qint64(60000)
                                    << 6;
        QTest::newRow("parallel negative")
            << parallel << QByteArray("-3") << min << initial << max << qint64(60000) << 6;
        QTest::newRow("parallel empty")
            << parallel << QByteArray("") << min << initial << max << qint64(60000) << 6;
    }
    void environment()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(qint64, minimum);
        QFETCH(qint64, initial);
        QFETCH(qint64, maximum);
        QFETCH(qint64, duration);
        QFETCH(int, parallel);
        const SyncOptions options = fromEnvironment(name, value);
        QCOMPARE(options.minChunkSize(), minimum);
        QCOMPARE(options._initialChunkSize, initial);
        QCOMPARE(options.maxChunkSize(), maximum);
        QCOMPARE(options._targetChunkUploadDuration.count(), duration);
        QCOMPARE(options._parallelNetworkJobs, parallel);
        QVERIFY(options.minChunkSize() >= 1);
        QVERIFY(options.minChunkSize() <= options._initialChunkSize);
        QVERIFY(options._initialChunkSize <= options.maxChunkSize());
    }

    void filePattern_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");
        QTest::newRow("the name") << "a.txt" << true;
        QTest::newRow("in a folder") << "dir/a.txt" << true;
        QTest::newRow("after a backslash") << "dir\\a.txt" << true;
        QTest::newRow("a longer name") << "xa.txt" << false;
        QTest::newRow("a folder of that name") << "a.txt/b" << false;
        QTest::newRow("other case on a case-sensitive disk") << "A.TXT" << false;
    }
    void filePattern()
    {
        QFETCH(QString, path);
        QFETCH(bool, matches);
        SyncOptions options;
        options.setFilePattern(QStringLiteral("a\\.txt"));
        QVERIFY(options.fileRegex().isValid());
        QCOMPARE(options.fileRegex().match(path).hasMatch(), matches);
    }

    void filePatternOnCaseInsensitiveDisk()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HALVANE_TEST_CASE_PRESERVING"), QStringLiteral("1"));
        const auto run =
            TestSupport::runTestFunctionInChild(QStringLiteral("caseInsensitiveFilterInChild"), environment);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }

    void caseInsensitiveFilterInChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in the child process that filePatternOnCaseInsensitiveDisk starts");
        QVERIFY(Utility::fsCasePreserving());
        SyncOptions options;
        options.setFilePattern(QStringLiteral("a\\.txt"));
        QVERIFY(options.fileRegex().match(QStringLiteral("dir/A.TXT")).hasMatch());
        QVERIFY(!options.fileRegex().match(QStringLiteral("dir/xA.TXT")).hasMatch());
        options.setPathPattern(QStringLiteral("^dir/"));
        QVERIFY(options.fileRegex().match(QStringLiteral("DIR/a")).hasMatch());
    }

    void pathPattern()
    {
        SyncOptions options;
        options.setPathPattern(QStringLiteral("^dir/"));
        QVERIFY(options.fileRegex().match(QStringLiteral("dir/a")).hasMatch());
        QVERIFY(!options.fileRegex().match(QStringLiteral("other/dir/a")).hasMatch());
        QCOMPARE(options.fileRegex().patternOptions(), QRegularExpression::NoPatternOption);
    }

    void cmd()
    {
        SyncOptions options;
        options.setIsCmd(true);
        QVERIFY(options.isCmd());
        QVERIFY(SyncOptions(options).isCmd());
    }
};

QTEST_GUILESS_MAIN(TestSyncOptions)
#include "testsyncoptions.moc"
