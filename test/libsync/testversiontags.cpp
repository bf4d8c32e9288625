// One version of a file under every spelling of its ETag, in whole runs against the test server:
// a listing and a reply that spell it weak or strong, a journal row an earlier version of the
// program wrote, a download resumed under a weak tag. Each costs one download, never two.
#include "discoveryscenario.h"
#include "syncclient.h"
#include "syncrunrecorder.h"

#include "davnamespaces.h"
#include "faulttable.h"
#include "fileserver.h"
#include "servertree.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QFile>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 11) % 26);
    return data;
}

// The tag as a server spells it: "opaque", W/"opaque", with a suffix inside or after the quotes.
QByteArray spelled(const QByteArray &spelling, const QByteArray &opaque)
{
    QByteArray out = spelling;
    return out.replace("%", opaque);
}

} // namespace

class TestVersionTags : public QObject
{
    Q_OBJECT

    static QString fileGets(const QString &name)
    {
        return QStringLiteral("^/remote.php/dav/files/alice/%1$").arg(name);
    }

    // The engine as the program makes it, with the exclusion list that keeps its temporary
    // downloads out of the upload.
    static std::unique_ptr<SyncEngine> makeEngine(DiscoveryScenario &scenario)
    {
        auto engine = scenario.makeEngine();
        engine->excludedFiles().addExcludeFilePath(SyncClient::systemExcludeFile());
        engine->excludedFiles().reloadExcludeFiles();
        return engine;
    }

    // The completed items of a run that changed something, "path INSTRUCTION direction type".
    static QStringList changes(const SyncRunRecorder &recorder)
    {
        QStringList list;
        for (const SyncFileItemPtr &item : recorder.completed) {
            if (item->_instruction != REZOD_INSTRUCTION_NONE
                && item->_instruction != REZOD_INSTRUCTION_UPDATE_METADATA)
                list << DiscoveryScenario::describe(*item);
        }
        return list;
    }

private slots:
    // A new server file listed and sent under one version's spellings: the first run fetches it
    // once, and the next, which lists its folder again, leaves it, however the listing spelt
    // the tag.
    void fetchedOnce_data()
    {
        QTest::addColumn<QByteArray>("listed"); // the listing's getetag; "%" is the opaque value
        QTest::addColumn<QByteArray>("sent");   // the reply's ETag; empty: the server's own
        QTest::newRow("weak listing, strong reply") << QByteArray("W/\"%\"") << QByteArray();
        QTest::newRow("weak listing and reply") << QByteArray("W/\"%\"") << QByteArray("W/\"%\"");
        QTest::newRow("strong listing, weak reply") << QByteArray("\"%\"") << QByteArray("W/\"%\"");
        QTest::newRow("weak listing, weak gzip-marked reply")
            << QByteArray("W/\"%\"") << QByteArray("W/\"%-gzip\"");
        QTest::newRow("weak listing with gzip after the quotes")
            << QByteArray("W/\"%\"-gzip") << QByteArray();
    }
    void fetchedOnce()
    {
        QFETCH(QByteArray, listed);
        QFETCH(QByteArray, sent);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt")}));
        const QByteArray content = "changed within its last second";
        TestServer::ServerNode *node = scenario.writeServer("A/new.txt", content);
        QVERIFY(node);
        scenario.tree().setProperty(node, davNamespaceC, "getetag", spelled(listed, node->etag));
        if (!sent.isEmpty()) {
            scenario.server().faults().add(Fault::onPath(fileGets(QStringLiteral("A/new\\.txt")))
                                               .method("GET")
                                               .withHeader("ETag", spelled(sent, node->etag))
                                               .withHeader("HV-ETag", spelled(sent, node->etag)));
        }
        auto engine = makeEngine(scenario);
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QCOMPARE(changes(recorder), QStringList{QStringLiteral("A/new.txt NEW Down File")});
        QCOMPARE(readFile(scenario.localPath(QStringLiteral("A/new.txt"))), content);

        // A change beside it has the folder listed again, and the file looked at once more.
        QVERIFY(scenario.writeServer("A/beside.txt", "beside"));
        recorder.clear();
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QCOMPARE(changes(recorder), QStringList{QStringLiteral("A/beside.txt NEW Down File")});
        QCOMPARE(scenario.server().journal().count("GET", fileGets(QStringLiteral("A/new\\.txt"))), 1);
    }

    // A journal that an earlier version wrote keeps a tag in the form that version gave it: a
    // weak tag's marker and quotes, a gzip marker without quotes, an unclosed quote. Read now, the
    // row is the version the server lists, and the upgrade fetches nothing.
    void journalRowOfAnEarlierVersion_data()
    {
        QTest::addColumn<QByteArray>(
            "listed"); // the listing's getetag; "%" is the opaque value; empty: the server's own
        QTest::addColumn<QByteArray>("stored"); // "%" is the opaque value
        QTest::newRow("weak") << QByteArray() << QByteArray("W/\"%\"");
        QTest::newRow("weak, gzip-marked") << QByteArray() << QByteArray("W/\"%-gzip\"");
        QTest::newRow("bare gzip-marked listing, kept whole") << QByteArray("%-gzip") << QByteArray("%-gzip");
        QTest::newRow("two gzip markers, one dropped")
            << QByteArray("\"%-gzip-gzip\"") << QByteArray("%-gzip");
        QTest::newRow("unclosed quote, kept whole") << QByteArray("\"%-gzip") << QByteArray("\"%-gzip");
        QTest::newRow("nested quotes, kept whole") << QByteArray("\"\"%\"\"") << QByteArray("\"\"%\"\"");
        QTest::newRow("nested quotes, one pair dropped") << QByteArray("\"\"%\"\"") << QByteArray("\"%\"");
    }
    void journalRowOfAnEarlierVersion()
    {
        QFETCH(QByteArray, listed);
        QFETCH(QByteArray, stored);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("top.txt")}));
        for (const QByteArray &path : {QByteArray("A"), QByteArray("A/a.txt"), QByteArray("top.txt")}) {
            TestServer::ServerNode *node = scenario.tree().find(path);
            QVERIFY(node);
            if (!listed.isEmpty())
                scenario.tree().setProperty(node, davNamespaceC, "getetag", spelled(listed, node->etag));
            SyncJournalFileRecord record;
            QVERIFY(scenario.journal().getFileRecord(path, &record) && record.isValid());
            record._etag = spelled(stored, node->etag);
            QVERIFY(scenario.journal().setFileRecord(record));
        }
        scenario.journal().close();

        auto engine = makeEngine(scenario);
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QCOMPARE(changes(recorder), QStringList());
        QCOMPARE(scenario.server().journal().count("GET"), 0);
        // The rows as this version wrote them read as the version listed too: the next run
        // fetches nothing either.
        recorder.clear();
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QCOMPARE(changes(recorder), QStringList());
        QCOMPARE(scenario.server().journal().count("GET"), 0);
    }

    // A download cut off under a weak tag goes on where it stopped in the next run, from the
    // rest of the bytes: the tag it was started under is the one the reply sends, also when the
    // journal's resume row came from an earlier version.
    void resumedUnderAWeakTag_data()
    {
        QTest::addColumn<QByteArray>("storedResumeTag"); // empty: as this version writes it
        QTest::newRow("resume row of this version") << QByteArray();
        QTest::newRow("resume row of an earlier version") << QByteArray("W/\"%\"");
    }
    void resumedUnderAWeakTag()
    {
        QFETCH(QByteArray, storedResumeTag);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt")}));
        const QByteArray content = pattern(400000);
        TestServer::ServerNode *node = scenario.writeServer("big.bin", content);
        QVERIFY(node);
        const QByteArray weak = "W/\"" + node->etag + '"';
        scenario.tree().setProperty(node, davNamespaceC, "getetag", weak);
        const QString path = fileGets(QStringLiteral("big\\.bin"));
        scenario.server().faults().add(Fault::onPath(path).method("GET").once().closeMidBody(150000));
        scenario.server().faults().add(
            Fault::onPath(path).method("GET").withHeader("ETag", weak).withHeader("HV-ETag", weak));

        auto engine = makeEngine(scenario);
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        QVERIFY(!QFile::exists(scenario.localPath(QStringLiteral("big.bin"))));
        SyncJournalDb::DownloadInfo info = scenario.journal().getDownloadInfo(QStringLiteral("big.bin"));
        QVERIFY(info.valid);
        if (!storedResumeTag.isEmpty()) {
            info.etag = spelled(storedResumeTag, node->etag);
            scenario.journal().setDownloadInfo(QStringLiteral("big.bin"), info);
        }
        scenario.journal().wipeErrorBlacklist();

        recorder.clear();
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QCOMPARE(readFile(scenario.localPath(QStringLiteral("big.bin"))), content);
        // Two requests, the cut one and the resumed one. The network library may send a request
        // whose connection broke in its body once more by itself before the job has ended it:
        // that is the same request again, under its one request id.
        const auto gets = scenario.server().journal().matching("GET", path);
        QList<QByteArray> requests;
        for (const auto &get : gets) {
            if (!requests.contains(get.headers.value("X-Request-ID")))
                requests.append(get.headers.value("X-Request-ID"));
        }
        QCOMPARE(requests.size(), 2);
        for (const auto &get : gets) {
            if (get.headers.value("X-Request-ID") != requests.last())
                continue;
            const QByteArray range = get.headers.value("Range");
            QVERIFY2(range.startsWith("bytes=") && range != "bytes=0-", range.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestVersionTags)
#include "testversiontags.moc"
