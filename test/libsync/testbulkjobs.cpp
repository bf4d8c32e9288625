// The bulk jobs, built directly since no run creates them: placeholders of a folder in one call
// to the virtual-files layer, and small files uploaded in batches through the test server's
// bulk endpoint.
#include "account.h"
#include "bulkjobitems.h"
#include "bulkpropagatordownloadjob.h"
#include "bulkpropagatorjob.h"
#include "capabilitiesbuilder.h"
#include "filesystem.h"
#include "linkswap.h"
#include "localfiles.h"
#include "syncjournalfilerecord.h"
#include "propagationfixture.h"
#include "putmultifilejob.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::CapabilitiesBuilder;
using TestSupport::PropagationFixture;
using TestSupport::ServerAccount;

namespace {

constexpr qint64 oldMtime = 1700000000;

const QString replacedFolderError =
    QStringLiteral("The folder \"d\" was replaced by a link or a file; nothing is written through it.");

// Counts the bulk placeholder calls and makes each placeholder file.
class CountingVfs : public VfsOff
{
public:
    explicit CountingVfs(QString root)
        : _root(std::move(root))
    {
    }
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override
    {
        calls.append(items.size());
        for (const auto &item : items) {
            QFile f(_root + item->_file);
            if (!f.open(QIODevice::WriteOnly))
                return QStringLiteral("cannot create %1").arg(item->_file);
        }
        if (afterCreating)
            afterCreating();
        return {};
    }
    QList<int> calls;
    // Runs once the placeholders stand, before the job sets their write bits.
    std::function<void()> afterCreating;

private:
    QString _root;
};

} // namespace

class TestBulkJobs : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;

    TestServer::ServerTree &tree() { return _fixture->server().tree("alice"); }

    SyncFileItemPtr upItem(PropagationFixture &run, const QString &file, const QByteArray &content)
    {
        return TestSupport::bulkUploadItem(run, file, content, oldMtime);
    }

private slots:
    void initTestCase()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        CapabilitiesBuilder caps;
        caps.set(QStringLiteral("checksums/supportedTypes"), QJsonArray{QStringLiteral("SHA1")});
        _fixture->account()->setCapabilities(caps.map());
    }

    void init()
    {
        _fixture->server().journal().clear();
        _fixture->server().faults().clear();
    }

    void placeholdersInOneCall_data()
    {
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<QString>("lockOwner");
        QTest::addColumn<bool>("writable");
        QTest::newRow("writable on the server") << QByteArray("RGDNVW") << QString() << true;
        QTest::newRow("no write permission") << QByteArray("RGDNV") << QString() << false;
        QTest::newRow("permissions not reported") << QByteArray() << QString() << true;
        QTest::newRow("locked by someone else") << QByteArray("RGDNVW") << QStringLiteral("bob") << false;
        QTest::newRow("own user lock") << QByteArray("RGDNVW") << QStringLiteral("alice") << true;
    }
    void placeholdersInOneCall()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(QString, lockOwner);
        QFETCH(bool, writable);
        PropagationFixture run(_fixture->account());
        auto vfs = QSharedPointer<CountingVfs>::create(run.localPath());
        SyncOptions options;
        options._vfs = vfs;
        run.propagator().setSyncOptions(options);
        BulkPropagatorDownloadJob job(&run.propagator(), nullptr);
        for (const QString &name : {QStringLiteral("a"), QStringLiteral("b")}) {
            job.addDownloadItem(TestSupport::placeholderItem(name, permissions, lockOwner, oldMtime));
        }
        // A file that is no virtual file is not taken.
        job.addDownloadItem(PropagationFixture::item(
            QStringLiteral("c"), ItemTypeFile, REZOD_INSTRUCTION_NEW, SyncFileItem::Down));
        QCOMPARE(job.items().size(), 2);
        int finished = 0;
        QVERIFY(TestSupport::runBulkJob(job, &finished));
        QCOMPARE(finished, 1);
        QCOMPARE(vfs->calls, QList<int>{2});
        QCOMPARE(run.completed().size(), 2);
        for (const QString &name : {QStringLiteral("a"), QStringLiteral("b")}) {
            QCOMPARE(run.completedItem(name)->_status, SyncFileItem::Success);
            QCOMPARE(bool(QFileInfo(run.localFile(name)).permissions() & QFile::WriteOwner), writable);
            SyncJournalFileRecord record;
            QVERIFY(run.journal().getFileRecord(name, &record) && record.isValid());
        }
    }

    // The placeholders' folder swapped for a link to a folder outside once they stand: the write
    // bits of the outside files of their names stay, and the items fail as through any replaced
    // folder.
    void placeholderBitsNeverGoThroughALink_data()
    {
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<QString>("lockOwner");
        QTest::newRow("no write permission") << QByteArray("RGDNV") << QString();
        QTest::newRow("locked by someone else") << QByteArray("RGDNVW") << QStringLiteral("bob");
    }
    void placeholderBitsNeverGoThroughALink()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(QString, lockOwner);
        PropagationFixture run(_fixture->account());
        QVERIFY(run.makeDirectory(QStringLiteral("d")));
        QTemporaryDir outside;
        QVERIFY(TestSupport::writeFile(outside.filePath(QStringLiteral("a")), "outside"));
        QVERIFY(TestSupport::setMode(outside.filePath(QStringLiteral("a")), 0644));
        const QStringList before = TestSupport::stateBelow(outside.path());
        auto vfs = QSharedPointer<CountingVfs>::create(run.localPath());
        vfs->afterCreating = [&] {
            QVERIFY(TestSupport::swapFolderForLink(run.localFile(QStringLiteral("d")), outside.path()));
        };
        SyncOptions options;
        options._vfs = vfs;
        run.propagator().setSyncOptions(options);
        BulkPropagatorDownloadJob job(&run.propagator(), nullptr);
        auto item = TestSupport::placeholderItem(QStringLiteral("d/a"), permissions, lockOwner, oldMtime);
        job.addDownloadItem(item);
        QVERIFY(TestSupport::runBulkJob(job));
        QCOMPARE(TestSupport::stateBelow(outside.path()), before);
        QCOMPARE(run.completed().size(), 1);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, replacedFolderError);
    }

    // The upload's folder swapped for a link to a folder outside between the job's look at the
    // file and its change to it: the outside file of its name keeps its time and name, and
    // nothing is sent. A rename fails as through any replaced folder; a time goes to the file
    // held open, which is then too new to send.
    void uploadNeverChangesThroughALink_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("renameTarget");
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<QString>("error");
        QTest::newRow("time of a file without one")
            << "d/f.txt" << QString() << qint64(0) << QStringLiteral("Local file changed during sync.");
        QTest::newRow("name with a trailing space") << "d/f.txt "
                                                    << "d/f.txt" << oldMtime << replacedFolderError;
    }
    void uploadNeverChangesThroughALink()
    {
        QFETCH(QString, file);
        QFETCH(QString, renameTarget);
        QFETCH(qint64, mtime);
        QFETCH(QString, error);
        tree().mkpath("d");
        PropagationFixture run(_fixture->account());
        QVERIFY(run.makeDirectory(QStringLiteral("d")));
        auto item = upItem(run, file, "mine");
        QVERIFY(FileSystem::setModTime(run.localFile(file), time_t(mtime)));
        item->_modtime = mtime;
        item->_renameTarget = renameTarget;
        QTemporaryDir outside;
        const QString twin = outside.filePath(file.section(QLatin1Char('/'), -1));
        QVERIFY(TestSupport::writeFile(twin, "outside"));
        QVERIFY(FileSystem::setModTime(twin, time_t(mtime)));
        const QStringList before = TestSupport::stateBelow(outside.path());
        bool swapped = false;
        BulkPropagatorJob::setBeforeLocalChangeHookForTesting([&] {
            if (!swapped)
                swapped = TestSupport::swapFolderForLink(run.localFile(QStringLiteral("d")), outside.path());
        });
        const auto cleanUp =
            qScopeGuard([] { BulkPropagatorJob::setBeforeLocalChangeHookForTesting(nullptr); });

        BulkPropagatorJob job(&run.propagator(), {item});
        QVERIFY(TestSupport::runBulkJob(job));
        QVERIFY(swapped);
        QCOMPARE(TestSupport::stateBelow(outside.path()), before);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, error);
        QCOMPARE(_fixture->server().journal().count("POST"), 0);
        QCOMPARE(TestSupport::readFile(
                     run.localFile(QStringLiteral("d-kept/")) + file.section(QLatin1Char('/'), -1)),
            QByteArray("mine"));
    }

    // Batches are bounded by bytes; the file that crosses the limit still belongs to its batch.
    void batchesAndReplies()
    {
        PropagationFixture run(_fixture->account());
        SyncOptions options;
        options._initialChunkSize = 100;
        options.verifyChunkSizes();
        options.setMaxChunkSize(100);
        run.propagator().setSyncOptions(options);
        tree().mkpath("bulk");
        run.makeDirectory(QStringLiteral("bulk"));
        const QList<QByteArray> contents{QByteArray(60, 'a'), QByteArray(60, 'b'), QByteArray(10, 'c')};
        std::deque<SyncFileItemPtr> items;
        for (int i = 0; i < contents.size(); ++i)
            items.push_back(upItem(run, QStringLiteral("bulk/f%1 x").arg(i), contents[i]));
        BulkPropagatorJob job(&run.propagator(), items);
        int finished = 0;
        QVERIFY(TestSupport::runBulkJob(job, &finished));
        QCOMPARE(finished, 1);
        QCOMPARE(job.jobStatus(), SyncFileItem::NoStatus);

        const auto posts = _fixture->server().journal().matching("POST", "^/remote.php/dav/bulk$");
        QCOMPARE(posts.size(), 2);
        QCOMPARE(posts.at(0).body.count("X-File-Path: "), 2);
        QCOMPARE(posts.at(1).body.count("X-File-Path: "), 1);
        // Names reach the part headers percent-encoded.
        QVERIFY(posts.at(0).body.contains("X-File-Path: /bulk/f0%20x"));
        QCOMPARE(run.completed().size(), 3);
        for (int i = 0; i < contents.size(); ++i) {
            const QString name = QStringLiteral("bulk/f%1 x").arg(i);
            const auto item = run.completedItem(name);
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(int(item->_httpErrorCode), 200);
            const auto *node = tree().find(name.toUtf8());
            QVERIFY(node);
            QCOMPARE(item->_etag, node->etag);
            QCOMPARE(tree().contentOf(name.toUtf8()), contents[i]);
            QCOMPARE(node->mtime, oldMtime);
            QVERIFY(!run.journal().getUploadInfo(name).valid);
            QVERIFY(!run.propagator().isInBulkUploadBlackList(name));
        }
    }

    void failedFileResult()
    {
        tree().putFile("taken.txt", "server", oldMtime);
        PropagationFixture run(_fixture->account());
        auto item = upItem(run, QStringLiteral("taken.txt"), "mine");
        item->_instruction = REZOD_INSTRUCTION_SYNC;
        item->_etag = "outdated";
        BulkPropagatorJob job(&run.propagator(), {item});
        QVERIFY(TestSupport::runBulkJob(job));
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(int(item->_httpErrorCode), 412);
        QVERIFY(!item->_errorString.isEmpty());
        QVERIFY(run.propagator().isInBulkUploadBlackList(QStringLiteral("taken.txt")));
        QVERIFY(run.propagator()._followUpSyncNeeded);
        QCOMPARE(tree().contentOf("taken.txt"), QByteArray("server"));
        QCOMPARE(job.jobStatus(), SyncFileItem::NormalError);
    }

    void networkErrorFailsTheBatch()
    {
        // Twice: the network layer sends once more by itself on a connection closed early.
        _fixture->server().faults().add(Fault::onPath("^/remote.php/dav/bulk$").times(2).closeBeforeReply());
        PropagationFixture run(_fixture->account());
        std::deque<SyncFileItemPtr> items{
            upItem(run, QStringLiteral("n1"), "1"), upItem(run, QStringLiteral("n2"), "2")};
        BulkPropagatorJob job(&run.propagator(), items);
        QVERIFY(TestSupport::runBulkJob(job));
        QCOMPARE(run.completed().size(), 2);
        for (const auto &item : items) {
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QVERIFY(item->_errorString.startsWith(QStringLiteral("Network error: ")));
        }
    }

    // A batch the program cut by its own abort (a pause, a quit, a run ended for another
    // folder's) says nothing about its files: they are reported to no one, enter neither the
    // list of files kept out of bulk uploads nor the retry-later list, and go in bulk again with
    // the next run. The same cut without an abort fails the files.
    void batchCutByAbortIsSentAgain_data()
    {
        QTest::addColumn<bool>("aborting");
        QTest::newRow("cut by the abort") << true;
        QTest::newRow("cut without an abort") << false;
    }
    void batchCutByAbortIsSentAgain()
    {
        QFETCH(bool, aborting);
        // The server reads the batch and never answers; the client cuts the request.
        _fixture->server().faults().add(Fault::onPath("^/remote.php/dav/bulk$").once().neverAnswer());
        PropagationFixture run(_fixture->account());
        const QStringList names{QStringLiteral("cut1"), QStringLiteral("cut2")};
        std::deque<SyncFileItemPtr> items;
        for (const QString &name : names)
            items.push_back(upItem(run, name, name.toUtf8()));
        auto job = std::make_unique<BulkPropagatorJob>(&run.propagator(), items);
        QSignalSpy finished(job.get(), &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        PutMultiFileJob *request = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((request = job->findChild<PutMultiFileJob *>()) && request->reply()
                && _fixture->server().journal().count("POST") == 1,
            20000);
        // The run is stopping when its request is cut, or is not.
        run.propagator()._aborting = aborting;
        request->reply()->abort();
        QVERIFY(finished.count() > 0 || finished.wait(20000));

        QCOMPARE(run.completed().size(), aborting ? 0 : names.size());
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(items[i]->_status, aborting ? SyncFileItem::SoftError : SyncFileItem::NormalError);
            QCOMPARE(run.propagator().isInBulkUploadBlackList(names[i]), !aborting);
            QVERIFY(!run.journal().errorBlacklistEntry(names[i]).isValid());
        }
        if (!aborting)
            return;

        // The next run sends them in bulk again, and they arrive.
        job.reset();
        run.nextRun();
        std::deque<SyncFileItemPtr> again;
        for (const QString &name : names) {
            QVERIFY(!run.propagator().isInBulkUploadBlackList(name));
            again.push_back(upItem(run, name, name.toUtf8()));
        }
        BulkPropagatorJob next(&run.propagator(), again);
        QVERIFY(TestSupport::runBulkJob(next));
        QCOMPARE(_fixture->server().journal().count("POST"), 2);
        QCOMPARE(run.completed().size(), names.size());
        for (const QString &name : names) {
            QCOMPARE(run.completedItem(name)->_status, SyncFileItem::Success);
            QCOMPARE(tree().contentOf(name.toUtf8()), name.toUtf8());
            QVERIFY(!run.journal().getUploadInfo(name).valid);
        }
    }
};

QTEST_GUILESS_MAIN(TestBulkJobs)
#include "testbulkjobs.moc"
