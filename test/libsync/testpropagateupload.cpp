// The upload jobs through the propagator against the test server: the single PUT and its
// headers, old-style chunks, the chunked-upload protocol with resume, asynchronous completion,
// quota, the repeated-412 reset, a file still being written, a remote folder in the way, lock
// tokens and conflict headers, and a connection dropped mid-chunk.
#include "account.h"
#include "capabilitiesbuilder.h"
#include "checksums.h"
#include "filesystem.h"
#include "logcapture.h"
#include "propagateuploadfilecommon.h"
#include "networkjobs.h"
#include "polljob.h"
#include "propagationfixture.h"
#include "serveraccount.h"
#include "syncjournalfilerecord.h"
#include "temporaryconfig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::CapabilitiesBuilder;
using TestSupport::PropagationFixture;
using TestSupport::ServerAccount;

namespace {

[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

constexpr qint64 oldMtime = 1700000000;
const QByteArray filesPath = "/remote.php/dav/files/alice/";

QByteArray pattern(int size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + (i * 11) % 26);
    return data;
}

// The request headers an upload chooses, without what the network layer adds.
QStringList uploadHeaderNames(const TestServer::HttpHeaders &headers)
{
    QStringList names;
    for (const auto &field : headers.fields()) {
        const QByteArray name = field.first.toLower();
        if (name.startsWith("hv-") || name.startsWith("x-hv-") || name.startsWith("if")
            || name == "content-type" || name == "destination")
            names.append(QString::fromLatin1(field.first));
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}

} // namespace

class TestPropagateUpload : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;

    TestServer::FileServer &server() { return _fixture->server(); }
    TestServer::ServerTree &tree() { return server().tree("alice"); }

    void setChunking(bool ng)
    {
        CapabilitiesBuilder caps;
        caps.set(QStringLiteral("dav/chunking"), ng ? QStringLiteral("1.0") : QString());
        caps.set(QStringLiteral("checksums/supportedTypes"), QJsonArray{QStringLiteral("SHA1")});
        caps.set(QStringLiteral("checksums/preferredUploadType"), QStringLiteral("SHA1"));
        _fixture->account()->setCapabilities(caps.map());
    }

    static void setChunkSize(PropagationFixture &run, qint64 size)
    {
        run.propagator().setSyncOptions(chunkOptions(size));
    }

    // Fixed chunks of `size` bytes: the target duration 0 keeps the size from adapting.
    static SyncOptions chunkOptions(qint64 size, int parallelJobs = 6)
    {
        SyncOptions options;
        options._initialChunkSize = size;
        options._targetChunkUploadDuration = std::chrono::milliseconds(0);
        options._parallelNetworkJobs = parallelJobs;
        options.setMinChunkSize(1);
        options.verifyChunkSizes();
        return options;
    }

    static void lockWithToken(SyncFileItem &item, const QString &token)
    {
        item._locked = SyncFileItemEnums::LockStatus::LockedItem;
        item._lockOwnerType = SyncFileItemEnums::LockOwnerType::TokenLock;
        item._lockToken = token;
    }

    // A local file old enough to be uploaded, and its item.
    SyncFileItemPtr upItem(PropagationFixture &run, const QString &file, const QByteArray &content,
        SyncInstructions instruction = REZOD_INSTRUCTION_NEW)
    {
        run.writeFile(file, content);
        FileSystem::setModTime(run.localFile(file), oldMtime);
        auto item = PropagationFixture::item(file, ItemTypeFile, instruction, SyncFileItem::Up);
        item->_size = content.size();
        item->_modtime = oldMtime;
        if (const auto *node = tree().find(file.toUtf8()))
            item->_etag = node->etag;
        return item;
    }

private slots:
    void initTestCase()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
    }

    void init()
    {
        server().faults().clear();
        server().journal().clear();
        server().user(QStringLiteral("alice"))->quotaBytes = -3;
        setChunking(false);
    }

    void singlePutHeaders_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QStringList>("headers");
        const QStringList common{QStringLiteral("Content-Type"), QStringLiteral("HV-Checksum"),
            QStringLiteral("HV-Chunk-Size"), QStringLiteral("HV-Total-Length"), QStringLiteral("X-HV-Mtime")};
        QStringList withIfMatch = common;
        withIfMatch.append(QStringLiteral("If-Match"));
        withIfMatch.sort(Qt::CaseInsensitive);
        QStringList withIfNoneMatch = common;
        withIfNoneMatch.append(QStringLiteral("If-None-Match"));
        withIfNoneMatch.sort(Qt::CaseInsensitive);
        QTest::newRow("new file") << false << QByteArray() << withIfNoneMatch;
        QTest::newRow("existing file") << true << QByteArray() << withIfMatch;
        QTest::newRow("empty_etag") << true << QByteArray("empty_etag") << common;
    }
    void singlePutHeaders()
    {
        QFETCH(bool, existing);
        QFETCH(QByteArray, etag);
        QFETCH(QStringList, headers);
        const QByteArray content = pattern(3000);
        if (existing)
            tree().putFile("single.bin", "old server content", oldMtime);
        PropagationFixture run(_fixture->account());
        auto item = upItem(run, QStringLiteral("single.bin"), content,
            existing ? REZOD_INSTRUCTION_SYNC : REZOD_INSTRUCTION_NEW);
        if (!etag.isEmpty())
            item->_etag = etag;
        const QByteArray sentEtag = item->_etag;
        QVERIFY(run.run({item}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(tree().contentOf("single.bin"), content);
        const auto puts = server().journal().matching("PUT");
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first().path, filesPath + "single.bin");
        QCOMPARE(uploadHeaderNames(puts.first().headers), headers);
        QCOMPARE(puts.first().headers.value("X-HV-Mtime"), QByteArray::number(oldMtime));
        QCOMPARE(puts.first().headers.value("HV-Total-Length"), QByteArray("3000"));
        if (headers.contains(QStringLiteral("If-Match")))
            QCOMPARE(puts.first().headers.value("If-Match"), QByteArray('"' + sentEtag + '"'));
        if (headers.contains(QStringLiteral("If-None-Match")))
            QCOMPARE(puts.first().headers.value("If-None-Match"), QByteArray("*"));
        // The item carries the server's answer, and no upload info is left.
        const auto *node = tree().find("single.bin");
        QCOMPARE(item->_etag, node->etag);
        QVERIFY(!run.journal().getUploadInfo(QStringLiteral("single.bin")).valid);
        tree().remove(tree().find("single.bin"));
    }

    // A server that spells the checksum type otherwise than the table ("ADLER32" for "Adler32")
    // still has the content checksum serve as the transmission checksum: the file is read once.
    // So does a server that lists no supported types: the transmission checksum is of the
    // preferred type too.
    void checksumComputedOnce_data()
    {
        QTest::addColumn<QString>("serverType");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QByteArray>("sentType");
        QTest::newRow("ADLER32") << QStringLiteral("ADLER32") << true << QByteArray("Adler32");
        QTest::newRow("sha1 in lower case") << QStringLiteral("sha1") << true << QByteArray("SHA1");
        QTest::newRow("MD5 as the table spells it") << QStringLiteral("MD5") << true << QByteArray("MD5");
        QTest::newRow("no supported types") << QStringLiteral("SHA1") << false << QByteArray("SHA1");
    }
    void checksumComputedOnce()
    {
        QFETCH(QString, serverType);
        QFETCH(bool, listed);
        QFETCH(QByteArray, sentType);
        CapabilitiesBuilder caps;
        caps.set(QStringLiteral("checksums/supportedTypes"), listed ? QJsonArray{serverType} : QJsonArray());
        caps.set(QStringLiteral("checksums/preferredUploadType"), serverType);
        _fixture->account()->setCapabilities(caps.map());
        const QByteArray content = pattern(2000);
        PropagationFixture run(_fixture->account());
        auto item = upItem(run, QStringLiteral("once.bin"), content);
        TestSupport::LogCapture log(QStringLiteral("brevora.sync.checksums.debug=true"));
        QVERIFY(run.run({item}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(log.count(QStringLiteral("Computing"), "brevora.sync.checksums"), 1);
        const auto puts = server().journal().matching("PUT");
        QCOMPARE(puts.size(), 1);
        const QByteArray expected =
            sentType + ':' + ComputeChecksum::computeNow(run.localFile(QStringLiteral("once.bin")), sentType);
        QCOMPARE(puts.first().headers.value("HV-Checksum"), expected);
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(QByteArray("once.bin"), &record));
        QCOMPARE(record._checksumHeader, expected);
        tree().remove(tree().find("once.bin"));
    }

    void oldStyleChunks()
    {
        const QByteArray content = pattern(2500, 'o');
        PropagationFixture run(_fixture->account());
        setChunkSize(run, 1000);
        QVERIFY(run.run({upItem(run, QStringLiteral("old.bin"), content)}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(tree().contentOf("old.bin"), content);
        const auto puts = server().journal().matching("PUT");
        QCOMPARE(puts.size(), 3);
        static const QRegularExpression chunkName(
            QStringLiteral("^/remote.php/dav/files/alice/old.bin-chunking-\\d+-3-(\\d)$"));
        QSet<QString> indices;
        for (const auto &put : puts) {
            const auto match = chunkName.match(QString::fromUtf8(put.path));
            QVERIFY2(match.hasMatch(), put.path.constData());
            indices.insert(match.captured(1));
            QCOMPARE(put.headers.value("HV-Chunked"), QByteArray("1"));
            // Only the last chunk carries the checksum, and it goes last, alone.
            QCOMPARE(put.headers.contains("HV-Checksum"), match.captured(1) == QLatin1String("2"));
        }
        QCOMPARE(indices, (QSet<QString>{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
        QVERIFY(puts.last().path.endsWith("-2"));
        QCOMPARE(puts.last().body.size(), 500);
    }

    void chunkedUpload()
    {
        setChunking(true);
        const QByteArray content = pattern(2500, 'n');
        PropagationFixture run(_fixture->account());
        setChunkSize(run, 1000);
        QVERIFY(run.run({upItem(run, QStringLiteral("ng.bin"), content)}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(tree().contentOf("ng.bin"), content);

        const auto &entries = server().journal().entries();
        QStringList sequence;
        for (const auto &e : entries)
            sequence.append(QString::fromUtf8(e.method + ' ' + e.path.mid(e.path.lastIndexOf('/') + 1)));
        QCOMPARE(sequence,
            (QStringList{QStringLiteral("MKCOL ") + sequence.first().mid(6), QStringLiteral("PUT 00001"),
                QStringLiteral("PUT 00002"), QStringLiteral("PUT 00003"), QStringLiteral("MOVE .file")}));
        QCOMPARE(entries.at(0).headers.value("HV-Total-Length"), QByteArray("2500"));
        QStringList offsets;
        for (int i = 1; i <= 3; ++i)
            offsets.append(QString::fromLatin1(entries.at(i).headers.value("HV-Chunk-Offset")));
        QCOMPARE(offsets, (QStringList{QStringLiteral("0"), QStringLiteral("1000"), QStringLiteral("2000")}));
        const QByteArray destination = entries.at(0).headers.value("Destination");
        QCOMPARE(destination, server().davUrl("alice").toEncoded() + "ng.bin");
        QCOMPARE(entries.at(4).headers.value("Destination"), filesPath + "ng.bin");
        QVERIFY(entries.at(4).headers.contains("HV-Checksum"));
        QVERIFY(!run.journal().getUploadInfo(QStringLiteral("ng.bin")).valid);
    }

    // The assembly MOVE carries what the single PUT would: the file's length and checksum, and a
    // condition on the file it replaces, its ETag or its lock token.
    void assemblyHeaders_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("lockToken");
        QTest::addColumn<QByteArray>("condition");
        QTest::newRow("new file") << false << QString() << QByteArray();
        QTest::newRow("existing file") << true << QString() << QByteArray("etag");
        QTest::newRow("locked file") << true << QStringLiteral("tok")
                                     << QByteArray("(<opaquelocktoken:tok>)");
    }
    void assemblyHeaders()
    {
        QFETCH(bool, existing);
        QFETCH(QString, lockToken);
        QFETCH(QByteArray, condition);
        setChunking(true);
        if (existing)
            tree().putFile("assembled.bin", "old server content", oldMtime);
        const QByteArray content = pattern(2500, 'm');
        PropagationFixture run(_fixture->account());
        setChunkSize(run, 1000);
        auto item = upItem(run, QStringLiteral("assembled.bin"), content,
            existing ? REZOD_INSTRUCTION_SYNC : REZOD_INSTRUCTION_NEW);
        if (!lockToken.isEmpty())
            lockWithToken(*item, lockToken);
        const QByteArray sentEtag = item->_etag;
        QVERIFY(run.run({item}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(tree().contentOf("assembled.bin"), content);

        const auto moves = server().journal().matching("MOVE");
        QCOMPARE(moves.size(), 1);
        const auto &headers = moves.first().headers;
        QVERIFY(moves.first().path.endsWith("/.file"));
        QCOMPARE(headers.value("Destination"), filesPath + "assembled.bin");
        QCOMPARE(headers.value("HV-Total-Length"), QByteArray("2500"));
        QVERIFY(headers.contains("HV-Checksum"));
        QVERIFY(!headers.contains("If-Match"));
        const QByteArray resource = "<" + server().davUrl("alice").toEncoded() + "assembled.bin> ";
        if (condition.isEmpty())
            QVERIFY(!headers.contains("If"));
        else if (condition == "etag")
            QCOMPARE(
                headers.value("If"), QByteArray("<" + filesPath + "assembled.bin> ([\"" + sentEtag + "\"])"));
        else
            QCOMPARE(headers.value("If"), resource + condition);
        tree().remove(tree().find("assembled.bin"));
    }

    // An assembly answered 404 or 412 counts as done only when the server shows this upload done:
    // the destination holds a file of its size, time and checksum (a new version: with the same
    // file id and another ETag than the one replaced) and the upload folder is gone. That is how
    // an assembly looks whose answer was lost with its connection and which Qt then sent again;
    // anything else stays the failure it was.
    void assemblySentAgain_data()
    {
        QTest::addColumn<bool>("existing");
        // What stands at the destination before the run, beside the version an existing file has:
        // "same" for a file like the upload, "other checksum" for one of its size and time only,
        // "no checksum" for one of its size and time that another writer stored without any.
        QTest::addColumn<QString>("atDestination");
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<bool>("stood");
        QTest::addColumn<SyncFileItem::Status>("refusal");
        const QString move = QStringLiteral("/\\.file$");
        const Fault answerLost = Fault::onPath(move).method("MOVE").once().doneThenClose();
        const Fault destinationFirst = Fault::onPath(move).method("MOVE").once().reply(412);
        const Fault uploadFolderGone = Fault::onPath(QStringLiteral("^/remote.php/dav/uploads/alice/[0-9]+$"))
                                           .method("PROPFIND")
                                           .reply(404);
        using S = SyncFileItem;
        QTest::newRow("new file, sent again: no upload folder")
            << false << QString() << QList<Fault>{answerLost} << true << S::NoStatus;
        QTest::newRow("new file, sent again: destination there")
            << false << QString() << QList<Fault>{answerLost, destinationFirst} << true << S::NoStatus;
        QTest::newRow("new version, sent again: no upload folder")
            << true << QString() << QList<Fault>{answerLost} << true << S::NoStatus;
        QTest::newRow("new version, sent again: destination there")
            << true << QString() << QList<Fault>{answerLost, destinationFirst} << true << S::NoStatus;
        // The upload folder gone unassembled (a server drops old uploads) and the version replaced
        // still there, of the upload's size and time.
        QTest::newRow("the version replaced is still there")
            << true << QString()
            << QList<Fault>{Fault::onPath(move).method("MOVE").once().reply(404), uploadFolderGone} << false
            << S::NormalError;
        QTest::newRow("another file of its size and time, another checksum")
            << false << "other checksum" << QList<Fault>{uploadFolderGone} << false << S::SoftError;
        QTest::newRow("another file of its size and time, no checksum")
            << false << "no checksum" << QList<Fault>{uploadFolderGone} << false << S::SoftError;
        // The server refused the assembly (the name was taken meanwhile, by a file like this one).
        QTest::newRow("the upload folder is still there")
            << false << "same" << QList<Fault>{} << false << S::SoftError;
        QTest::newRow("the look fails")
            << false << QString()
            << QList<Fault>{answerLost,
                   Fault::onPath(QStringLiteral("^%1sent-again\\.bin$").arg(QString::fromLatin1(filesPath)))
                       .method("PROPFIND")
                       .reply(500)}
            << false << S::NormalError;
    }
    void assemblySentAgain()
    {
        QFETCH(bool, existing);
        QFETCH(QString, atDestination);
        QFETCH(QList<Fault>, faults);
        QFETCH(bool, stood);
        QFETCH(SyncFileItem::Status, refusal);
        setChunking(true);
        const QString name = QStringLiteral("sent-again.bin");
        const QByteArray content = pattern(2500, 'g');
        if (existing)
            tree().putFile(name.toUtf8(), pattern(2500, 'o'), oldMtime);
        PropagationFixture run(_fixture->account());
        setChunkSize(run, 1000);
        auto item = upItem(run, name, content, existing ? REZOD_INSTRUCTION_SYNC : REZOD_INSTRUCTION_NEW);
        if (existing)
            item->_fileId = TestServer::ServerTree::idOf(tree().find(name.toUtf8()));
        // Made on the server after discovery.
        if (!atDestination.isEmpty()) {
            const bool same = atDestination == QLatin1String("same");
            TestServer::ServerNode *node =
                tree().putFile(name.toUtf8(), same ? content : pattern(2500, 'x'), oldMtime);
            if (atDestination != QLatin1String("no checksum")) {
                node->checksums = "SHA1:"
                    + (same ? QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex()
                            : QByteArray(40, '0'));
            }
        }
        const QByteArray before = tree().contentOf(name.toUtf8());
        for (const Fault &fault : std::as_const(faults))
            server().faults().add(fault);
        QVERIFY(run.run({item}));

        const bool sentAgain = !faults.isEmpty() && faults.first().action() == Fault::Action::DoneThenClose;
        QCOMPARE(server().journal().count("MOVE"), sentAgain ? 2 : 1);
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(name, &record));
        if (stood) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(item->_httpErrorCode, existing ? 204 : 201);
            const TestServer::ServerNode *node = tree().find(name.toUtf8());
            QCOMPARE(tree().contentOf(name.toUtf8()), content);
            QVERIFY(record.isValid());
            QCOMPARE(record._etag, node->etag);
            QCOMPARE(record._fileId, TestServer::ServerTree::idOf(node));
            QVERIFY(!run.journal().getUploadInfo(name).valid);
        } else {
            QCOMPARE(item->_status, refusal);
            QVERIFY(!record.isValid());
            if (!sentAgain)
                QCOMPARE(tree().contentOf(name.toUtf8()), before);
        }
        tree().remove(tree().find(name.toUtf8()));
    }

    // A whole-file PUT answered 412 is judged as the assembly is: sent again after its answer was
    // lost, it finds its own version where its condition names the one it replaced (or where no
    // file may stand), and counts as done; a version or file someone else saved stays the
    // refusal it was.
    void singlePutSentAgain_data()
    {
        QTest::addColumn<bool>("existing");
        // "newer" for a version saved on the server after discovery, "same size and time" for a
        // file made there meanwhile like the upload but for its checksum, "no checksum" for a
        // version or file of the upload's size and time another writer stored without one.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("stood");
        QTest::newRow("new file, sent again") << false << QString() << true;
        QTest::newRow("new version, sent again") << true << QString() << true;
        QTest::newRow("a newer version on the server") << true << "newer" << false;
        QTest::newRow("a file of its size and time made meanwhile") << false << "same size and time" << false;
        QTest::newRow("a file of its size and time, no checksum") << false << "no checksum" << false;
        QTest::newRow("a version of its size and time, no checksum") << true << "no checksum" << false;
    }
    void singlePutSentAgain()
    {
        QFETCH(bool, existing);
        QFETCH(QString, meanwhile);
        QFETCH(bool, stood);
        const QString name = QStringLiteral("whole.bin");
        const QByteArray content = pattern(2500, 'w');
        if (existing)
            tree().putFile(name.toUtf8(), pattern(2500, 'o'), oldMtime);
        PropagationFixture run(_fixture->account());
        auto item = upItem(run, name, content, existing ? REZOD_INSTRUCTION_SYNC : REZOD_INSTRUCTION_NEW);
        if (existing)
            item->_fileId = TestServer::ServerTree::idOf(tree().find(name.toUtf8()));
        if (meanwhile.isEmpty()) {
            server().faults().add(
                Fault::onPath(QStringLiteral("/whole\\.bin$")).method("PUT").once().doneThenClose());
        } else {
            TestServer::ServerNode *node = tree().putFile(name.toUtf8(), pattern(2500, 'x'), oldMtime);
            if (meanwhile != QLatin1String("no checksum"))
                node->checksums = "SHA1:" + QByteArray(40, '0');
        }
        const QByteArray before = tree().contentOf(name.toUtf8());
        QVERIFY(run.run({item}));

        QCOMPARE(server().journal().count("PUT"), meanwhile.isEmpty() ? 2 : 1);
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(name, &record));
        if (stood) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(item->_httpErrorCode, existing ? 204 : 201);
            const TestServer::ServerNode *node = tree().find(name.toUtf8());
            QCOMPARE(tree().contentOf(name.toUtf8()), content);
            QCOMPARE(record._etag, node->etag);
            QCOMPARE(record._fileId, TestServer::ServerTree::idOf(node));
        } else {
            QCOMPARE(item->_status, SyncFileItem::SoftError);
            QVERIFY(!record.isValid());
            QCOMPARE(tree().contentOf(name.toUtf8()), before);
        }
        tree().remove(tree().find(name.toUtf8()));
    }

    // A later run lists the upload folder, drops chunks after the first gap and goes on after
    // the last consecutive one, without a new folder.
    void chunkedUploadResumes()
    {
        setChunking(true);
        const QByteArray content = pattern(3500, 'r');
        PropagationFixture run(_fixture->account());
        setChunkSize(run, 1000);
        auto item = upItem(run, QStringLiteral("resume.bin"), content);
        SyncJournalDb::UploadInfo info;
        info.valid = true;
        info.transferid = 4242;
        info.modtime = oldMtime;
        info.size = content.size();
        run.journal().setUploadInfo(QStringLiteral("resume.bin"), info);
        auto &transfers = server().transfers();
        transfers.addUploadChunk(QStringLiteral("alice"), "4242", "00001", content.mid(0, 1000));
        transfers.addUploadChunk(QStringLiteral("alice"), "4242", "00002", content.mid(1000, 1000));
        transfers.addUploadChunk(QStringLiteral("alice"), "4242", "00004", "stale");

        QVERIFY(run.run({item}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(tree().contentOf("resume.bin"), content);
        QCOMPARE(server().journal().count("MKCOL"), 0);
        QCOMPARE(server().journal().count("PROPFIND", "/uploads/alice/4242$"), 1);
        QCOMPARE(server().journal().count("DELETE", "/uploads/alice/4242/00004$"), 1);
        const auto puts = server().journal().matching("PUT");
        QCOMPARE(puts.size(), 2);
        QVERIFY(puts.first().path.endsWith("/4242/00003"));
        QCOMPARE(puts.first().headers.value("HV-Chunk-Offset"), QByteArray("2000"));
        QVERIFY(!transfers.hasUpload(QStringLiteral("alice"), "4242"));
    }

    void zeroChunkSizeStillSendsEverything_data()
    {
        QTest::addColumn<bool>("chunkingProtocol");
        QTest::newRow("chunked upload") << true;
        QTest::newRow("old-style chunks") << false;
    }
    // A chunk size of 0 never assembles an incomplete upload, nor divides by zero.
    void zeroChunkSizeStillSendsEverything()
    {
        QFETCH(bool, chunkingProtocol);
        setChunking(chunkingProtocol);
        const QByteArray content = pattern(chunkingProtocol ? 2000 : 3, 'z');
        PropagationFixture run(_fixture->account());
        setChunkSize(run, chunkingProtocol ? 1000 : 0);
        auto item = upItem(run, QStringLiteral("zero.bin"), content);
        run.propagator()._currentChunkSize = 0;
        QVERIFY(run.run({item}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(tree().contentOf("zero.bin"), content);
        // Old-style chunks of the smallest size, one byte each.
        if (!chunkingProtocol)
            QCOMPARE(server().journal().matching("PUT").size(), content.size());
        tree().remove(tree().find("zero.bin"));
    }

    void droppedChunkResumesNextRun()
    {
        setChunking(true);
        const QByteArray content = pattern(3000, 'd');
        // Twice: the network layer sends a request again once by itself when its connection
        // closes before the reply.
        server().faults().add(Fault::onPath("/00002$").method("PUT").times(2).closeBeforeReply());
        PropagationFixture run(_fixture->account());
        setChunkSize(run, 1000);
        QVERIFY(run.run({upItem(run, QStringLiteral("drop.bin"), content)}));
        QVERIFY(run.completedItem(QStringLiteral("drop.bin"))->_status != SyncFileItem::Success);
        QVERIFY(!tree().find("drop.bin"));
        QVERIFY(run.journal().getUploadInfo(QStringLiteral("drop.bin")).valid);

        server().journal().clear();
        QSet<QString> blockList;
        HalvanePropagator next(
            _fixture->account(), run.localPath(), QStringLiteral("/"), &run.journal(), blockList);
        next.setSyncOptions(chunkOptions(1000));
        QSignalSpy finished(&next, &HalvanePropagator::finished);
        auto item = PropagationFixture::item(
            QStringLiteral("drop.bin"), ItemTypeFile, REZOD_INSTRUCTION_NEW, SyncFileItem::Up);
        item->_size = content.size();
        item->_modtime = oldMtime;
        next.start({item});
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        QCOMPARE(tree().contentOf("drop.bin"), content);
        QCOMPARE(server().journal().count("MKCOL"), 0);
        QCOMPARE(server().journal().count("PUT"), 2);
    }

    // The request that completes the file is done later, and the upload ends by its poll: old
    // chunks before the last go plainly, as a 202 to one of them would end the upload with the
    // file not whole on the server.
    void asynchronousCompletion_data()
    {
        QTest::addColumn<bool>("chunkingProtocol");
        QTest::addColumn<qint64>("chunkSize");
        QTest::newRow("single PUT") << false << qint64(10000);
        QTest::newRow("chunked MOVE") << true << qint64(1000);
        QTest::newRow("old-style chunks") << false << qint64(1000);
    }
    void asynchronousCompletion()
    {
        QFETCH(bool, chunkingProtocol);
        QFETCH(qint64, chunkSize);
        setChunking(chunkingProtocol);
        qputenv("HALVANE_LAZYOPS", "1");
        server().transfers().setPollsBeforeFinish(1);
        PollJob::setRetryIntervals(50, 50);
        const QByteArray content = pattern(2500, 'l');
        PropagationFixture run(_fixture->account());
        setChunkSize(run, chunkSize);
        QVERIFY(run.run({upItem(run, QStringLiteral("lazy.bin"), content)}));
        qunsetenv("HALVANE_LAZYOPS");
        server().transfers().setPollsBeforeFinish(0);
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(tree().contentOf("lazy.bin"), content);
        QCOMPARE(server().journal().count("GET", "^/remote.php/dav/job-status/"), 2);
        int lazy = 0;
        for (const auto &request : server().journal().entries())
            lazy += request.headers.value("HV-LazyOps") == "true" ? 1 : 0;
        QCOMPARE(lazy, 1);
        const auto item = run.completedItem(QStringLiteral("lazy.bin"));
        QCOMPARE(item->_etag, tree().find("lazy.bin")->etag);
        QVERIFY(run.journal().getPollInfos().isEmpty());
        tree().remove(tree().find("lazy.bin"));
    }

    // Out of quota: the item fails with the size, the propagator hears it, and later uploads
    // into the folder that are at least as big fail in this run without a request.
    void quotaGuess()
    {
        server().user(QStringLiteral("alice"))->quotaBytes = tree().root()->size() + 150000;
        PropagationFixture run(_fixture->account());
        // One transfer at a time, and no file small enough to count as quick.
        run.propagator().setSyncOptions(chunkOptions(100 * 1000 * 1000, 1));
        QSignalSpy storage(&run.propagator(), &HalvanePropagator::insufficientRemoteStorage);
        tree().mkpath("Q");
        run.makeDirectory(QStringLiteral("Q"));
        const SyncFileItemVector items{upItem(run, QStringLiteral("Q/a.bin"), pattern(200000)),
            upItem(run, QStringLiteral("Q/b.bin"), pattern(200000)),
            upItem(run, QStringLiteral("Q/c.bin"), pattern(199999))};
        QVERIFY(run.run(items));
        for (const QString &name :
            {QStringLiteral("Q/a.bin"), QStringLiteral("Q/b.bin"), QStringLiteral("Q/c.bin")}) {
            const auto item = run.completedItem(name);
            QCOMPARE(item->_status, SyncFileItem::DetailError);
            QCOMPARE(int(item->_httpErrorCode), 507);
            QVERIFY(item->_errorString.startsWith(QStringLiteral("Upload of ")));
        }
        // b.bin is refused by the guess; c.bin, one byte smaller, is tried.
        QCOMPARE(server().journal().count("PUT", "/Q/b.bin$"), 0);
        QCOMPARE(server().journal().count("PUT", "/Q/c.bin$"), 1);
        QVERIFY(storage.count() >= 3);
    }

    void repeated412ResetsTheUpload_data()
    {
        QTest::addColumn<int>("errorCount");
        QTest::addColumn<bool>("kept");
        QTest::newRow("third error") << 2 << true;
        QTest::newRow("fourth error") << 3 << false;
    }
    // The assembly of a complete upload fails with 412 (the server's file changed): the error
    // count of the kept upload grows, and the fourth such error drops the upload.
    void repeated412ResetsTheUpload()
    {
        QFETCH(int, errorCount);
        QFETCH(bool, kept);
        setChunking(true);
        tree().putFile("p.bin", "changed on the server", oldMtime);
        const QByteArray content = pattern(1500, 'p');
        PropagationFixture run(_fixture->account());
        setChunkSize(run, 1000);
        auto item = upItem(run, QStringLiteral("p.bin"), content, REZOD_INSTRUCTION_SYNC);
        item->_etag = "outdated";
        SyncJournalDb::UploadInfo info;
        info.valid = true;
        info.transferid = 77;
        info.modtime = oldMtime;
        info.size = content.size();
        info.errorCount = errorCount;
        run.journal().setUploadInfo(QStringLiteral("p.bin"), info);
        server().transfers().addUploadChunk(QStringLiteral("alice"), "77", "00001", content.left(1000));
        server().transfers().addUploadChunk(QStringLiteral("alice"), "77", "00002", content.mid(1000));
        QVERIFY(run.run({item}));
        const auto done = run.completedItem(QStringLiteral("p.bin"));
        QCOMPARE(done->_status, SyncFileItem::SoftError);
        QCOMPARE(int(done->_httpErrorCode), 412);
        QCOMPARE(server().journal().count("MOVE"), 1);
        const auto after = run.journal().getUploadInfo(QStringLiteral("p.bin"));
        QCOMPARE(after.valid, kept);
        if (kept)
            QCOMPARE(after.errorCount, errorCount + 1);
        QCOMPARE(tree().contentOf("p.bin"), QByteArray("changed on the server"));
        tree().remove(tree().find("p.bin"));
    }

    void fileStillBeingWritten_data()
    {
        QTest::addColumn<qint64>("ageMsec");
        QTest::addColumn<bool>("uploaded");
        // Less than 10 s ahead counts as being written: refused however slow the run.
        QTest::newRow("5 s in the future") << qint64(-5000) << false;
        QTest::newRow("3 s old") << qint64(3000) << true;
        QTest::newRow("20 s in the future") << qint64(-20000) << true;
    }
    void fileStillBeingWritten()
    {
        QFETCH(qint64, ageMsec);
        QFETCH(bool, uploaded);
        PropagationFixture run(_fixture->account());
        auto item = upItem(run, QStringLiteral("fresh.txt"), "fresh");
        const qint64 mtime = (QDateTime::currentMSecsSinceEpoch() - ageMsec) / 1000;
        FileSystem::setModTime(run.localFile(QStringLiteral("fresh.txt")), mtime);
        item->_modtime = mtime;
        QVERIFY(run.run({item}));
        const auto done = run.completedItem(QStringLiteral("fresh.txt"));
        if (uploaded) {
            QCOMPARE(done->_status, SyncFileItem::Success);
            tree().remove(tree().find("fresh.txt"));
        } else {
            QCOMPARE(done->_status, SyncFileItem::SoftError);
            QCOMPARE(done->_errorString, QStringLiteral("Local file changed during sync."));
            QVERIFY(run.propagator()._followUpSyncNeeded);
            QCOMPARE(server().journal().count("PUT"), 0);
        }
    }

    // A file that replaces a remote folder: the DELETE answers first, then the PUT goes out.
    void replacesRemoteFolder()
    {
        tree().mkpath("was-a-folder/inner");
        PropagationFixture run(_fixture->account());
        auto item = upItem(run, QStringLiteral("was-a-folder"), "now a file", REZOD_INSTRUCTION_TYPE_CHANGE);
        // A checksum of the server's type is known: the PUT follows within the DELETE's answer.
        item->_checksumHeader =
            "SHA1:" + QCryptographicHash::hash("now a file", QCryptographicHash::Sha1).toHex();
        QVERIFY(run.run({item}, 20000));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(server().journal().count("DELETE"), 1);
        QCOMPARE(tree().contentOf("was-a-folder"), QByteArray("now a file"));
        QVERIFY(!server().journal().matching("PUT").first().headers.contains("If-Match"));
        tree().remove(tree().find("was-a-folder"));
    }

    // The folder's rows go with it: a later folder of that name must not take them for synced
    // entries (and delete what the server then holds there as if the user had removed it).
    void fileReplacingRemoteFolderDropsTheRowsBelowIt()
    {
        tree().mkpath("folder/inner");
        tree().putFile("folder/inner/f.txt", "f", oldMtime);
        PropagationFixture run(_fixture->account());
        QVERIFY(run.temporaryJournal().addRecord("folder", ItemTypeDirectory));
        QVERIFY(run.temporaryJournal().addRecord("folder/inner", ItemTypeDirectory));
        QVERIFY(run.temporaryJournal().addRecord("folder/inner/f.txt"));
        QVERIFY(run.temporaryJournal().addRecord("folder-beside.txt"));
        auto item = upItem(run, QStringLiteral("folder"), "now a file", REZOD_INSTRUCTION_TYPE_CHANGE);
        QVERIFY(run.run({item}, 20000));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(tree().contentOf("folder"), QByteArray("now a file"));
        QStringList rows;
        run.journal().getFilesBelowPath(QByteArray(), [&rows](const SyncJournalFileRecord &r) {
            rows << QString::fromUtf8(r._path) + QLatin1Char(' ') + QString::number(int(r._type));
        });
        rows.sort();
        QCOMPARE(rows, (QStringList{QStringLiteral("folder 0"), QStringLiteral("folder-beside.txt 0")}));
        tree().remove(tree().find("folder"));
    }

    // The lock token's tag is the file's URL as requested, percent-encoded; names never reach
    // a header unencoded.
    void headersFromNames()
    {
        tree().putFile("a b.txt", "server", oldMtime);
        PropagationFixture run(_fixture->account());
        auto item = upItem(run, QStringLiteral("a b.txt"), "mine", REZOD_INSTRUCTION_SYNC);
        lockWithToken(*item, QStringLiteral("tok"));
        ConflictRecord conflict;
        conflict.path = "a b.txt";
        conflict.initialBasePath = "dir/a b\nc.txt";
        conflict.baseModtime = 5;
        run.journal().setConflictRecord(conflict);
        QVERIFY(run.run({item}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        const auto put = server().journal().matching("PUT").first();
        QCOMPARE(put.headers.value("If"),
            "<" + server().davUrl("alice").toEncoded() + "a%20b.txt> (<opaquelocktoken:tok>)");
        QCOMPARE(put.headers.value("HV-Conflict"), QByteArray("1"));
        QCOMPARE(put.headers.value("HV-ConflictInitialBasePath"), QByteArray("dir/a%20b%0Ac.txt"));
        QCOMPARE(put.headers.value("HV-ConflictBaseMtime"), QByteArray("5"));
        tree().remove(tree().find("a b.txt"));
    }

    // A lock token is the server's, but a line break in it would start a header of its own.
    void lockTokenThatCannotTravelInAHeader()
    {
        tree().putFile("locked.txt", "server", oldMtime);
        PropagationFixture run(_fixture->account());
        auto item = upItem(run, QStringLiteral("locked.txt"), "mine", REZOD_INSTRUCTION_SYNC);
        lockWithToken(*item, QStringLiteral("tok>)\r\nX-Injected: 1\r\nX-Other: (<x"));
        QVERIFY(run.run({item}));
        const auto put = server().journal().matching("PUT").first();
        QVERIFY(!put.headers.contains("X-Injected"));
        QVERIFY(!put.headers.value("If").contains("opaquelocktoken"));
        tree().remove(tree().find("locked.txt"));
    }

    void timeoutOfTheLastRequest_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("timeout");
        QTest::newRow("1 GB keeps the default") << qint64(1000000000) << qint64(300000);
        QTest::newRow("2 GB") << qint64(2000000000) << qint64(360000);
        QTest::newRow("20 GB is capped") << qint64(20000000000) << qint64(1799999);
    }
    void timeoutOfTheLastRequest()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, timeout);
        SimpleNetworkJob job(_fixture->account());
        job.setTimeout(300000);
        PropagateUploadFileCommon::adjustLastJobTimeout(&job, size);
        QCOMPARE(job.timeoutMsec(), timeout);
    }
};

QTEST_GUILESS_MAIN(TestPropagateUpload)
#include "testpropagateupload.moc"
