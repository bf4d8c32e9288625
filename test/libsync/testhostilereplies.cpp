// Whole syncs against a server that answers in hostile ways: the answer to an upload or a new
// folder that trickles, a listing past its bounds. Each run ends within its bound, nothing is
// lost, and the next run does its work; a long upload that keeps moving still completes.
#include "abstractnetworkjob.h"
#include "fileserver.h"
#include "lscolxmlparser.h"
#include "syncclient.h"
#include "temporaryconfig.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using HVC::TestServer::FileServer;

namespace {

// Seconds: the time-out of every job the runs make, and so the deadline of every small reply.
constexpr int testTimeoutSeconds = 2;
constexpr int runTimeoutMs = 60000;

// A file older than the run, so that the run does not take it for one still being written.
bool writeOldFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.flush();
    return file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

} // namespace

class TestHostileReplies : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<FileServer> _server;
    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<TestSupport::SyncClient> _client;
    int _savedTimeout = 0;

    QString local(const QString &path) const { return _folder->path() + QLatin1Char('/') + path; }
    TestServer::ServerTree &tree() { return _server->tree(QStringLiteral("alice")); }

private slots:
    void initTestCase()
    {
        _savedTimeout = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = testTimeoutSeconds;
        // Well above the second in which a bandwidth limit hands out its quotas.
        AbstractNetworkJob::setLowSpeedLimit(1024, 3000);
    }

    void cleanupTestCase()
    {
        AbstractNetworkJob::httpTimeout = _savedTimeout;
        AbstractNetworkJob::setLowSpeedLimit(0, 0);
    }

    // A server and a folder of their own for each case.
    void init()
    {
        _server = std::make_unique<FileServer>();
        _server->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(_server->start());
        _folder = std::make_unique<QTemporaryDir>();
        QVERIFY(_folder->isValid());
        TestSupport::SyncClientOptions options;
        options.serverUrl = _server->url();
        options.localRoot = _folder->path() + QLatin1Char('/');
        _client = std::make_unique<TestSupport::SyncClient>(options);
    }

    void cleanup()
    {
        _client.reset();
        _folder.reset();
        _server.reset();
    }

    // The server reads the whole upload or folder request, then trickles its answer a byte at a
    // time: the run ends once the answer has had the time-out, and the next run uploads both
    // the first file and one made meanwhile.
    void answerTricklesAfterTheRequest_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("created");
        QTest::newRow("upload") << QByteArray("PUT") << QStringLiteral("up.txt");
        QTest::newRow("new folder") << QByteArray("MKCOL") << QStringLiteral("dir");
    }
    void answerTricklesAfterTheRequest()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, created);
        if (method == "MKCOL")
            QVERIFY(QDir(_folder->path()).mkdir(created));
        else
            QVERIFY(writeOldFile(local(created), "uploaded once"));
        _server->faults().add(Fault::onPath(QStringLiteral("/") + created + QStringLiteral("$"))
                                  .method(method)
                                  .once()
                                  .reply(201, "")
                                  .endless("x")
                                  .slow(1, 200));
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(_client->run(runTimeoutMs), "the run did not end");
        QVERIFY(!_client->lastRunSucceeded());
        QVERIFY2(clock.elapsed() < 30000, QByteArray::number(clock.elapsed()).constData());
        QCOMPARE(_server->journal().count(method), 1);

        QVERIFY(writeOldFile(local(QStringLiteral("next.txt")), "made meanwhile"));
        QVERIFY(_client->run(runTimeoutMs));
        QVERIFY(_client->lastRunSucceeded());
        QVERIFY(tree().find(created.toUtf8()));
        QCOMPARE(tree().contentOf("next.txt"), QByteArray("made meanwhile"));
    }

    // An upload that takes longer than the time-out, throttled but always moving, completes.
    void longUploadCompletes()
    {
        const QByteArray content(600 * 1024, 'u');
        QVERIFY(writeOldFile(local(QStringLiteral("large.bin")), content));
        _client->engine().setNetworkLimits(200 * 1024, 0);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(_client->run(runTimeoutMs));
        QVERIFY(_client->lastRunSucceeded());
        QVERIFY2(
            clock.elapsed() > testTimeoutSeconds * 1000, QByteArray::number(clock.elapsed()).constData());
        QCOMPARE(tree().contentOf("large.bin"), content);
    }

    // A listing the client refuses fails the run as any listing error does: what the folder
    // held is neither deleted nor downloaded again.
    void refusedListingFailsTheRun()
    {
        tree().mkpath("A");
        tree().putFile("A/keep.txt", "kept");
        QVERIFY(_client->run(runTimeoutMs));
        QVERIFY(_client->lastRunSucceeded());
        QVERIFY(QFile::exists(local(QStringLiteral("A/keep.txt"))));

        TestServer::ServerNode *kept = tree().find("A/keep.txt");
        kept->properties["{DAV:}getetag"] = QByteArray(LsColXMLParser::maxPropertyChars + 1, 'e');
        // The folders above change their ETags, so the run lists them again.
        tree().touch(kept);
        _server->journal().clear();
        QVERIFY(_client->run(runTimeoutMs));
        QVERIFY(!_client->lastRunSucceeded());
        QVERIFY(QFile::exists(local(QStringLiteral("A/keep.txt"))));
        QVERIFY(tree().find("A/keep.txt"));
        QCOMPARE(_server->journal().count("GET"), 0);
        QCOMPARE(_server->journal().count("DELETE"), 0);
    }
};

QTEST_GUILESS_MAIN(TestHostileReplies)
#include "testhostilereplies.moc"
