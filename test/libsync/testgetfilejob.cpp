// The download request against the test server: range requests and the checks of ETag,
// Content-Range and Content-Length before the body is written, direct downloads, redirects,
// time-outs, throttling through its quota hooks and a body cut off mid-way.
#include "bandwidthmanager.h"
#include "checksums.h"
#include "contentcoding.h"
#include "getfilejob.h"
#include "mainthreadstalls.h"
#include "peakmemory.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::ServerAccount;

namespace {

// Ends in a slash, so a file name is appended to it directly. The user is the one whose tree
// `tree()` returns.
const QString filesPath = QStringLiteral("/remote.php/dav/files/alice/");

// Letters that step by 7 through the alphabet: index 0 gives 'a', 1 gives 'h', 4 gives (28 % 26 =
// 2) 'c'. The sequence repeats after 26 bytes, so content written at a wrong offset shows unless
// it is off by a multiple of 26. Index 1000 holds 'g', not the 'a' of index 0, which is why a
// resume at 1000 that got the file's start would fail the comparison.
QByteArray pattern(int size)
{
    // No fill is needed, since the loop below sets each byte.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7) % 26);
    return data;
}

// Records the size of every write, so a test sees how the body was cut.
class RecordingFile : public QFile
{
public:
    using QFile::QFile;
    // Lengths in the order of the calls. The bytes that `openDevice()` puts in first go through
    // the same object, so they are the first entry: 1000 for a resume at 1000. A test that checks
    // the sizes needs an initial content no larger than the limit it checks.
    QList<qint64> writes;

protected:
    // Called for each `write()` on the device. The length recorded is the one asked for, before
    // the base class tells how much was written.
    qint64 writeData(const char *data, qint64 len) override
    {
        writes.append(len);
        return QFile::writeData(data, len);
    }
};

// What `run()` copies out of a job while it still exists, since the job and its reply are gone
// when the test compares. Apart from `finishedCount` and `resumeStart`, the defaults look like a
// success, so a count of 1 is what tells a download that ended well from one that did not end.
struct Outcome
{
    // Stays 0 if the signal did not come in time; more than 1 means the job reported its end
    // twice.
    int finishedCount = 0;
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    QString errorString;
    QByteArray etag;
    // -1 is no offset a job could start from, so it stands for "not read". 0 means that the body
    // was written from the file's first byte.
    qint64 resumeStart = -1;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    int httpStatus = 0;
    // What was left unread in the reply when the signal came. For an error reply this is the
    // server's error document; a body that went to the device is no longer in it.
    QByteArray errorBody;
    QByteArray bodyChecksumType;
    QByteArray bodyChecksum;
};

} // namespace

// The tests share one server, one account and one download path. They stay independent because
// `init()` empties the server's faults and journal before each data row, and `openDevice()`
// replaces the file. A new test that leaves other state behind, such as a changed file in the
// tree, should use a file name of its own.
class TestGetFileJob : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // Made in `initTestCase()` rather than with the object, so that a server that does not start
    // is reported as a failed check. Being declared after `_config`, it is destroyed before it.
    std::unique_ptr<ServerAccount> _fixture;
    QTemporaryDir _dir;

    TestServer::FileServer &server() { return _fixture->server(); }
    TestServer::ServerTree &tree() { return server().tree("alice"); }

    // The one path for all downloads: two devices open at once would write into the same file.
    QString tmpPath() const { return _dir.filePath(QStringLiteral("download.part")); }

    // A file holding `initial`, opened for appending as the download step opens it.
    std::unique_ptr<RecordingFile> openDevice(const QByteArray &initial = {})
    {
        // The file is opened for appending below, so bytes left by an earlier row would end up in
        // front of this row's content.
        QFile::remove(tmpPath());
        auto file = std::make_unique<RecordingFile>(tmpPath());
        if (!initial.isEmpty()) {
            file->open(QIODevice::WriteOnly);
            file->write(initial);
            file->close();
        }
        // Appending puts a resumed body behind the initial bytes. Without a buffer each write
        // reaches the file at once, so `deviceContent()`, which reads through a handle of its own,
        // sees it even in the tests that have not closed the device yet.
        file->open(QIODevice::Append | QIODevice::Unbuffered);
        return file;
    }

    // Reads the file from disk rather than through the device under test, whose position and open
    // mode stay as they are.
    QByteArray deviceContent()
    {
        QFile f(tmpPath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    // Runs the job to its end and reads what the receiver of finishedSignal would read.
    Outcome run(GETFileJob *job, int timeoutMs = 10000)
    {
        // The lambda below writes into this local by reference. It is filled while the event loop
        // runs in the wait further down, before this function returns.
        Outcome outcome;
        // Turns null when the job is destroyed. The job deletes itself after its signal, so
        // waiting for that also catches a second `finishedSignal` sent before the deletion. A
        // caller must not touch the job after `run()`, and the device has to outlive it.
        QPointer<GETFileJob> guard(job);
        // Connected before `start()`, so that no early end is missed. The values are read inside
        // the slot because this is the last moment when both job and reply are sure to exist.
        connect(job, &GETFileJob::finishedSignal, this, [&outcome, job] {
            ++outcome.finishedCount;
            outcome.status = job->errorStatus();
            outcome.etag = job->etag();
            outcome.resumeStart = job->resumeStart();
            outcome.bodyChecksumType = job->bodyChecksumType();
            outcome.bodyChecksum = job->bodyChecksum();
            // Without a reply the network fields keep their defaults: no error and HTTP status 0.
            if (QNetworkReply *reply = job->reply()) {
                outcome.networkError = reply->error();
                outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                outcome.errorBody = reply->readAll();
            }
            // The text is taken only if the job or the network library reports a failure. An HTTP
            // error such as a 404 counts through `networkError`, even where the job's own status
            // stays `NoStatus`.
            outcome.errorString =
                outcome.networkError == QNetworkReply::NoError && outcome.status == SyncFileItem::NoStatus
                ? QString()
                : job->errorString();
        });
        job->start();
        // Runs the event loop, which also carries out deferred deletions. On a time-out there is
        // only a warning here; the test fails on its own checks, with `finishedCount` still 0 if
        // the signal was not sent.
        if (!QTest::qWaitFor([&] { return guard.isNull(); }, timeoutMs))
            qWarning() << "the download did not end in time";
        return outcome;
    }

    // The path is relative to the user's files. The caller does not own the result: the job is
    // handed to `run()` or started, and then deletes itself. The defaults make a download from the
    // first byte with no ETag to hold the reply to.
    GETFileJob *davJob(
        const QString &path, QIODevice *device, const QByteArray &resumeEtag = {}, qint64 offset = 0)
    {
        return new GETFileJob(_fixture->account(), path, device, {}, resumeEtag, offset);
    }

    // Answers the next request for exactly this path with the given reply instead of the tree's
    // file. The path is escaped and anchored at both ends, so the dot in "c.bin" matches only a
    // dot and a longer path ending the same way is left alone.
    void cannedReply(const QString &path, int status, const QByteArray &body,
        const QList<QPair<QByteArray, QByteArray>> &headers)
    {
        Fault fault = Fault::onPath(QLatin1Char('^') + QRegularExpression::escape(path) + QLatin1Char('$'))
                          .once()
                          .reply(status, body, "application/octet-stream");
        // The return value can be dropped because `withHeader()` changes the fault itself. The
        // headers have to be set before the fault is added.
        for (const auto &h : headers)
            fault.withHeader(h.first, h.second);
        server().faults().add(fault);
    }

private slots:
    void initTestCase()
    {
        // A check that fails here keeps all the test functions from running, so they can rely on
        // the directory and the fixture.
        QVERIFY(_dir.isValid());
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
    }

    // Runs before each data row, not just before each function. A `once()` fault that a failed row
    // did not use up would otherwise answer the next row's request, and `journal().last()` could
    // show a request from an earlier row.
    void init()
    {
        server().faults().clear();
        server().journal().clear();
    }

    void rangeHeaders_data()
    {
        // The type of a column must match the type of the value in the row exactly, hence
        // `qint64(0)` instead of a plain 0 in the rows below and in the other tables.
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QByteArray>("acceptRanges");
        // A range of a compressed reply would be one of the compressed bytes: a resume asks for
        // the file's bytes as they are.
        QTest::addColumn<bool>("asIs");
        QTest::newRow("full download") << qint64(0) << QByteArray() << QByteArray() << false;
        // The range is open at the end: "bytes=1000-" asks for all from index 1000 on, which is
        // 4000 bytes of a 5000-byte file.
        QTest::newRow("resume at 1000")
            << qint64(1000) << QByteArray("bytes=1000-") << QByteArray("bytes") << true;
    }
    void rangeHeaders()
    {
        QFETCH(qint64, offset);
        QFETCH(QByteArray, range);
        QFETCH(QByteArray, acceptRanges);
        QFETCH(bool, asIs);
        const QByteArray content = pattern(5000);
        const auto *node = tree().putFile("r.bin", content);
        // At offset 0 this is an empty array, and `openDevice()` starts with an empty file. At
        // 1000 the file already holds the bytes that the range leaves out.
        auto device = openDevice(content.left(int(offset)));
        const Outcome outcome = run(davJob(QStringLiteral("r.bin"), device.get(), node->etag, offset));
        device->close();
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::NoStatus);
        QCOMPARE(outcome.networkError, QNetworkReply::NoError);
        const auto request = server().journal().last();
        // A header that was not sent reads as an empty value, so the empty columns of the full
        // download check that the header is absent.
        QCOMPARE(request.headers.value("Range"), range);
        QCOMPARE(request.headers.value("Accept-Ranges"), acceptRanges);
        QCOMPARE(request.headers.value("Accept-Encoding") == "identity", asIs);
        // The comparison above is also false for a missing header, which would pass as "not
        // identity". This line makes sure that the full download names an encoding too.
        QVERIFY(!request.headers.value("Accept-Encoding").isEmpty());
        // For the resume this is the 1000 bytes on disk followed by the 4000 received, with no gap
        // and no overlap.
        QCOMPARE(deviceContent(), content);
        QCOMPARE(outcome.etag, node->etag);
        // The body never went through a write larger than one read chunk.
        for (qint64 size : device->writes)
            QVERIFY(size <= 8192);
    }

    // The body is hashed on its way to the device only when the device gets the file from its
    // first byte and the reply names a checksum type the engine computes.
    void bodyIsHashedAsWritten_data()
    {
        // An empty `expectedType` means that no hash of the body may be offered. `size` is the
        // length of the served file, whether or not the reply is cut.
        QTest::addColumn<QByteArray>("serverChecksums");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("cutShort");
        QTest::addColumn<QByteArray>("expectedType");
        QTest::addColumn<int>("size");
        const QByteArray sha1 = QCryptographicHash::hash(pattern(5000), QCryptographicHash::Sha1).toHex();
        const QByteArray md5 = QCryptographicHash::hash(pattern(5000), QCryptographicHash::Md5).toHex();
        QTest::newRow("whole body") << QByteArray("SHA1:" + sha1) << qint64(0) << true << false
                                    << QByteArray("SHA1") << 5000;
        // SHA1 is expected although it comes second in the header, and the lower-case "md5" has to
        // be parsed without upsetting the choice.
        QTest::newRow("best of several, any spelling")
            << QByteArray("md5:" + md5 + " SHA1:" + sha1) << qint64(0) << true << false << QByteArray("SHA1")
            << 5000;
        // The first 1000 bytes do not pass through the job, so a hash of the 4000 it sees would
        // not be the file's.
        QTest::newRow("resumed") << QByteArray("SHA1:" + sha1) << qint64(1000) << true << false
                                 << QByteArray() << 5000;
        QTest::newRow("unknown type")
            << QByteArray("CRC99:1234") << qint64(0) << true << false << QByteArray() << 5000;
        QTest::newRow("not asked") << QByteArray("SHA1:" + sha1) << qint64(0) << false << false
                                   << QByteArray() << 5000;
        // What was written is hashed; the receiver's comparison with the header refuses it.
        QTest::newRow("cut short") << QByteArray("SHA1:" + sha1) << qint64(0) << true << true
                                   << QByteArray("SHA1") << 5000;
        // A large body is hashed on a thread of its own, beside the writes.
        const int large = 12 * 1024 * 1024;
        // The large rows need a digest over their own content; the one of the 5000-byte pattern
        // does not fit them.
        const QByteArray largeSha1 =
            QCryptographicHash::hash(pattern(large), QCryptographicHash::Sha1).toHex();
        QTest::newRow("large body") << QByteArray("SHA1:" + largeSha1) << qint64(0) << true << false
                                    << QByteArray("SHA1") << large;
        QTest::newRow("large body cut short")
            << QByteArray("SHA1:" + largeSha1) << qint64(0) << true << true << QByteArray("SHA1") << large;
    }
    // Downloads a file whose node carries the row's checksum header, then compares the job's hash
    // with one taken from the file on disk.
    void bodyIsHashedAsWritten()
    {
        QFETCH(QByteArray, serverChecksums);
        QFETCH(qint64, offset);
        QFETCH(bool, asked);
        QFETCH(bool, cutShort);
        QFETCH(QByteArray, expectedType);
        QFETCH(int, size);
        const QByteArray content = pattern(size);
        auto *node = tree().putFile("hashed.bin", content);
        node->checksums = serverChecksums;
        // Cut where a large body stays large, so that it is hashed as one.
        const int cut = size - 2000;
        // A 5000-byte file ends after 3000 bytes, the 12 MiB one after 12,580,912. Limiting the
        // fault to GET keeps any other request from using up its single shot.
        if (cutShort)
            server().faults().add(Fault::onPath("hashed\\.bin$").method("GET").once().truncateBody(cut));
        auto device = openDevice(content.left(int(offset)));
        auto *job = davJob(QStringLiteral("hashed.bin"), device.get(), node->etag, offset);
        // Has to be set before `run()`, which starts the job.
        job->setHashBody(asked);
        const Outcome outcome = run(job);
        device->close();
        QCOMPARE(outcome.bodyChecksumType, expectedType);
        // Type and value go together: with no type there must be no digest either, and the checks
        // below have nothing to compare.
        if (expectedType.isEmpty()) {
            QVERIFY(outcome.bodyChecksum.isEmpty());
            return;
        }
        // This holds for the cut rows as well: `truncateBody()` shortens the body without an error
        // from the network library, so here the digest is what gives the loss away.
        QCOMPARE(outcome.networkError, QNetworkReply::NoError);
        QCOMPARE(deviceContent(), cutShort ? content.left(cut) : content);
        const QCryptographicHash::Algorithm algorithm =
            expectedType == "SHA1" ? QCryptographicHash::Sha1 : QCryptographicHash::Md5;
        // Compared with a hash of what is on disk, not of `content`. In a cut row of 5000 bytes
        // the job must report the digest of the 3000 bytes written, which differs from the one in
        // the header.
        QCOMPARE(outcome.bodyChecksum, QCryptographicHash::hash(deviceContent(), algorithm).toHex());
    }

    // The checksum a receiver keeps is hashed on the way too where the reply's header names
    // another type or none, so the written file is not read back for it; where the header's type
    // is that type already, the body's hash serves alone.
    void contentChecksumIsHashedAsWritten_data()
    {
        // `hashed` tells whether the job should come up with a content checksum of its own, apart
        // from the body checksum that answers the reply's header.
        QTest::addColumn<QByteArray>("serverChecksums");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("hashed");
        const QByteArray sha1 = QCryptographicHash::hash(pattern(5000), QCryptographicHash::Sha1).toHex();
        QTest::newRow("no checksum header") << QByteArray() << qint64(0) << true;
        QTest::newRow("header of another type") << QByteArray("SHA1:" + sha1) << qint64(0) << true;
        // The value 1 need not fit the content: only the type decides that no second hash is made,
        // and the download still ends without a network error.
        QTest::newRow("header of that type") << QByteArray("ADLER32:1") << qint64(0) << false;
        QTest::newRow("resumed") << QByteArray() << qint64(1000) << false;
    }

    // Asks for both hashes and checks the second one, which is meant for the receiver to keep
    // rather than to compare with the server's.
    void contentChecksumIsHashedAsWritten()
    {
        QFETCH(QByteArray, serverChecksums);
        QFETCH(qint64, offset);
        QFETCH(bool, hashed);
        const QByteArray content = pattern(5000);
        auto *node = tree().putFile("content.bin", content);
        node->checksums = serverChecksums;
        auto device = openDevice(content.left(int(offset)));
        auto *job = davJob(QStringLiteral("content.bin"), device.get(), node->etag, offset);
        job->setHashBody(true);
        job->setContentChecksumType("ADLER32");
        QByteArray contentChecksum;
        // `Outcome` has no field for this value, so a second slot fetches it. Like the one in
        // `run()`, it must read the job during the signal.
        connect(job, &GETFileJob::finishedSignal, this,
            [&contentChecksum, job] { contentChecksum = job->contentChecksum(); });
        const Outcome outcome = run(job);
        device->close();
        QCOMPARE(outcome.networkError, QNetworkReply::NoError);
        QCOMPARE(deviceContent(), content);
        if (!hashed) {
            QVERIFY(contentChecksum.isEmpty());
            return;
        }
        // Computed by reading the finished file back, which is the work the job's value spares the
        // receiver. Both must agree.
        QCOMPARE(contentChecksum, ComputeChecksum::computeNow(tmpPath(), "ADLER32"));
    }

    // Canned replies for offset 1000 of a 5000-byte file whose first 1000 bytes are on disk.
    void replyChecks_data()
    {
        // The `expectedStatus` column is an int, so the enum is cast in the rows and again where
        // it is compared. `fileComplete` says whether the reply's body belongs on disk.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<QByteArray>("hvEtag");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("resumeEtag");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<QByteArray>("expectedEtag");
        QTest::addColumn<qint64>("expectedResumeStart");
        QTest::addColumn<bool>("fileComplete");

        const QString none;
        QTest::newRow("206 at the resume offset")
            << 206 << QByteArray("bytes 1000-4999/5000") << QByteArray() << QByteArray("\"e1\"")
            << QByteArray("e1") << int(SyncFileItem::NoStatus) << none << QByteArray("e1") << qint64(1000)
            << true;
        // The body sent is still the right 4000 bytes; only the header claims that it starts at 0.
        // The refusal must therefore come from the header, and the ETag has been read by then.
        QTest::newRow("206 from another offset")
            << 206 << QByteArray("bytes 0-4999/5000") << QByteArray() << QByteArray("\"e1\"")
            << QByteArray("e1") << int(SyncFileItem::NormalError)
            << QStringLiteral("Server returned wrong content-range") << QByteArray("e1") << qint64(1000)
            << false;
        // A server may ignore the range and send the whole file. The 1000 bytes on disk must go
        // first, or the result would be 6000 bytes long; `resumeStart` becomes 0 to tell the
        // receiver.
        QTest::newRow("200 without range starts afresh")
            << 200 << QByteArray() << QByteArray() << QByteArray("\"e1\"") << QByteArray("e1")
            << int(SyncFileItem::NoStatus) << none << QByteArray("e1") << qint64(0) << true;
        // The resume ETag is empty here, and the job then takes the reply's tag without comparing
        // it.
        QTest::newRow("HV-ETag alone") << 206 << QByteArray("bytes 1000-4999/5000") << QByteArray("\"hv\"")
                                       << QByteArray() << QByteArray() << int(SyncFileItem::NoStatus) << none
                                       << QByteArray("hv") << qint64(1000) << true;
        // The resume ETag is "hv", so the row passes only if the plain ETag is neither compared
        // nor kept.
        QTest::newRow("HV-ETag before ETag")
            << 206 << QByteArray("bytes 1000-4999/5000") << QByteArray("\"hv\"") << QByteArray("\"plain\"")
            << QByteArray("hv") << int(SyncFileItem::NoStatus) << none << QByteArray("hv") << qint64(1000)
            << true;
        QTest::newRow("no ETag") << 206 << QByteArray("bytes 1000-4999/5000") << QByteArray() << QByteArray()
                                 << QByteArray() << int(SyncFileItem::NormalError)
                                 << QStringLiteral("No E-Tag received from server, check Proxy/Gateway")
                                 << QByteArray() << qint64(1000) << false;
        // The new tag is still reported although the reply is refused. Appending to the old
        // version's bytes would make a file that mixes two versions.
        QTest::newRow("another ETag than the resumed one")
            << 206 << QByteArray("bytes 1000-4999/5000") << QByteArray() << QByteArray("\"new\"")
            << QByteArray("old") << int(SyncFileItem::NormalError)
            << QStringLiteral("We received a different E-Tag for resuming. Retrying next time.")
            << QByteArray("new") << qint64(1000) << false;
    }
    // Sends one canned reply to a resume at 1000 and checks what the job reports and what it
    // leaves on disk.
    void replyChecks()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(QByteArray, hvEtag);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, resumeEtag);
        QFETCH(int, expectedStatus);
        QFETCH(QString, expectedError);
        QFETCH(QByteArray, expectedEtag);
        QFETCH(qint64, expectedResumeStart);
        QFETCH(bool, fileComplete);

        const QByteArray content = pattern(5000);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!contentRange.isEmpty())
            headers.append({"Content-Range", contentRange});
        if (!hvEtag.isEmpty())
            headers.append({"HV-ETag", hvEtag});
        if (!etag.isEmpty())
            headers.append({"ETag", etag});
        // A 206 carries the 4000 bytes that are missing, any other status the whole file. The body
        // is always the correct one, so a refusal can only come from the headers.
        const QByteArray body = status == 206 ? content.mid(1000) : content;
        cannedReply(filesPath + QStringLiteral("c.bin"), status, body, headers);

        auto device = openDevice(content.left(1000));
        const Outcome outcome = run(davJob(QStringLiteral("c.bin"), device.get(), resumeEtag, 1000));
        device->close();
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(int(outcome.status), expectedStatus);
        // Only rows that expect a refusal name a text; the successful ones leave it null.
        if (!expectedError.isEmpty())
            QCOMPARE(outcome.errorString, expectedError);
        QCOMPARE(outcome.etag, expectedEtag);
        QCOMPARE(outcome.resumeStart, expectedResumeStart);
        // A refused reply leaves what was there untouched.
        QCOMPARE(deviceContent(), fileComplete ? content : content.left(1000));
    }

    // The server announces 300 bytes where 299 are expected. The job must refuse on the header
    // alone, before any byte reaches the device.
    void unexpectedContentLength()
    {
        tree().putFile("len.bin", pattern(300));
        auto device = openDevice();
        auto *job = davJob(QStringLiteral("len.bin"), device.get());
        job->setExpectedContentLength(299);
        const Outcome outcome = run(job);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        QCOMPARE(outcome.errorString, QStringLiteral("We received an unexpected download Content-Length."));
        QVERIFY(deviceContent().isEmpty());
    }

    // A download succeeds only when the bytes written are all that was announced for them: the
    // reply's Content-Length, or, for a reply without one of its own (chunked, compressed, or
    // ended by the connection's close), the listed size of the listed version. A connection that
    // closes in a chunk-size line or in a body without a length is no error to the network
    // library; the job says it is. 20,000 bytes in chunks of 4,096: one chunk's encoding is 4,104.
    void bodyProvenComplete_data()
    {
        // `listedSize` is -1 and `listedEtag` empty where the row has nothing listed. `complete`
        // says whether the job may accept the body.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("listedSize");
        QTest::addColumn<QByteArray>("listedEtag");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("complete");

        const QString path = QStringLiteral("^/remote.php/dav/files/alice/proof\\.bin$");
        const QByteArray content = pattern(20000);
        // `qCompress()` puts four bytes with the uncompressed length in front of the stream. They
        // are no part of the HTTP coding and have to go.
        const QByteArray deflated = qCompress(content).mid(4); // a zlib stream, HTTP's "deflate"
        // A canned reply does not come from the node, so it has to carry the ETag itself. "listed"
        // is the tag that the test sets on the node.
        const auto compressed = [&](const QByteArray &body) {
            return Fault::onPath(path)
                .once()
                .reply(200, body, "application/octet-stream")
                .withHeader("ETag", "\"listed\"")
                .withHeader("Content-Encoding", "deflate");
        };
        // The builder methods change the fault they are called on, so each row works on a copy,
        // `Fault(plain)`.
        const Fault plain = Fault::onPath(path).once();
        const qint64 size = content.size();
        const QByteArray etag = "listed";

        QTest::newRow("Content-Length") << Fault(plain) << size << etag << qint64(0) << true;
        QTest::newRow("Content-Length, nothing listed")
            << Fault(plain) << qint64(-1) << QByteArray() << qint64(0) << true;
        QTest::newRow("chunked, listed version")
            << Fault(plain).chunked(4096) << size << etag << qint64(0) << true;
        // Each byte travels as "1", a line end, the byte and another line end: 6 bytes in all.
        QTest::newRow("chunked in 1-byte chunks")
            << Fault(plain).chunked(1) << size << etag << qint64(0) << true;
        // 2 * 4104 + 2 = 8210 bytes: two whole chunks, then two of the four digits of the next
        // size line "1000". 8192 bytes of the file have arrived.
        QTest::newRow("chunked, cut in a chunk-size line")
            << Fault(plain).chunked(4096).closeMidBody(2 * 4104 + 2) << size << etag << qint64(0) << false;
        // 36,001 bytes: 6000 whole chunks and the single digit of the next size line, so 6000
        // bytes of the file.
        QTest::newRow("1-byte chunks, cut in a chunk-size line")
            << Fault(plain).chunked(1).closeMidBody(6000 * 6 + 1) << size << etag << qint64(0) << false;
        // Cut between two chunks, after 8192 bytes of the file. What arrived is well formed as far
        // as it goes; the closing zero-length chunk is what is missing.
        QTest::newRow("chunked, cut at a chunk's end")
            << Fault(plain).chunked(4096).closeMidBody(2 * 4104) << size << etag << qint64(0) << false;
        // All 20,000 bytes arrive, and the size even agrees. But the listed size belongs to
        // another version, so the agreement proves nothing.
        QTest::newRow("chunked, another version than listed")
            << Fault(plain).chunked(4096) << size << QByteArray("older") << qint64(0) << false;
        // With neither a Content-Length nor a listed size there is nothing to measure the body
        // against, so it is not accepted although it is whole.
        QTest::newRow("chunked, nothing listed")
            << Fault(plain).chunked(4096) << qint64(-1) << QByteArray() << qint64(0) << false;
        QTest::newRow("ended by the close, whole")
            << Fault(plain).untilClose() << size << etag << qint64(0) << true;
        QTest::newRow("ended by the close, cut")
            << Fault(plain).untilClose().closeMidBody(7000) << size << etag << qint64(0) << false;
        // The listed size is that of the file, so it has to be held against the decoded 20,000
        // bytes and not against the shorter stream received.
        QTest::newRow("deflate, whole") << compressed(deflated) << size << etag << qint64(0) << true;
        QTest::newRow("deflate, stream cut")
            << compressed(deflated.left(deflated.size() / 2)) << size << etag << qint64(0) << false;
        // 1000 bytes on disk and 19,000 received make up the listed 20,000.
        QTest::newRow("resumed, chunked")
            << Fault(plain).chunked(4096) << size << etag << qint64(1000) << true;
        // 4107 bytes: one whole chunk and three digits of the next size line. The file stands at
        // 1000 + 4096 = 5096 bytes.
        QTest::newRow("resumed, chunked, cut in a chunk-size line")
            << Fault(plain).chunked(4096).closeMidBody(4104 + 3) << size << etag << qint64(1000) << false;
        QTest::newRow("resumed, Content-Length") << Fault(plain) << size << etag << qint64(1000) << true;
    }
    // Runs one shape of reply and checks that the job accepts the body or reports it as
    // incomplete, as the row says.
    void bodyProvenComplete()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, listedSize);
        QFETCH(QByteArray, listedEtag);
        QFETCH(qint64, offset);
        QFETCH(bool, complete);
        const QByteArray content = pattern(20000);
        auto *node = tree().putFile("proof.bin", content);
        // A fixed tag instead of the server's, so that the rows can name it. It must be set before
        // the job is made, as a resume passes it on.
        node->etag = "listed";
        server().faults().add(fault.method("GET"));

        auto device = openDevice(content.left(int(offset)));
        auto *job =
            davJob(QStringLiteral("proof.bin"), device.get(), offset > 0 ? node->etag : QByteArray(), offset);
        // The size of the whole file even for a resume: at offset 1000 the reply announces 19,000
        // bytes, and the job has to allow for those already on disk.
        job->setExpectedContentLength(listedSize);
        job->setListedEtag(listedEtag);
        // Turned on so that the last check means something: without hashing, the checksum would be
        // empty anyway.
        job->setHashBody(true);
        bool incomplete = false;
        connect(
            job, &GETFileJob::finishedSignal, this, [&incomplete, job] { incomplete = job->incomplete(); });
        const Outcome outcome = run(job);
        device->close();
        // Ends the connections of this row, so that the next one does not start on one that a
        // fault has left half used.
        server().closeConnections();
        QCOMPARE(outcome.finishedCount, 1);
        if (complete) {
            QCOMPARE(outcome.networkError, QNetworkReply::NoError);
            QCOMPARE(outcome.status, SyncFileItem::NoStatus);
            QVERIFY(!incomplete);
            QCOMPARE(deviceContent(), content);
            return;
        }
        // Where the cut falls in a chunk-size line, the network library reports the close or not,
        // as the close and the last bytes arrive together or apart: the job fails either way.
        if (outcome.networkError == QNetworkReply::NoError) {
            QVERIFY(incomplete);
            // A soft error, unlike the `NormalError` of a reply refused for its headers: here the
            // body was being written when the proof failed.
            QCOMPARE(outcome.status, SyncFileItem::SoftError);
            QVERIFY(!outcome.errorString.isEmpty());
        }
        // No checksum of what was written is offered as the file's.
        QVERIFY(outcome.bodyChecksum.isEmpty());
    }

    // An empty file is complete at no bytes, in every shape a server sends it.
    void emptyFileIsComplete_data()
    {
        QTest::addColumn<Fault>("fault");
        // One `once()` fault as the base; the rows change copies of it.
        const Fault plain = Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/empty\\.bin$")).once();
        QTest::newRow("Content-Length 0") << Fault(plain);
        QTest::newRow("chunked") << Fault(plain).chunked();
        QTest::newRow("ended by the close") << Fault(plain).untilClose();
    }
    void emptyFileIsComplete()
    {
        QFETCH(Fault, fault);
        auto *node = tree().putFile("empty.bin", QByteArray());
        server().faults().add(fault.method("GET"));
        auto device = openDevice();
        auto *job = davJob(QStringLiteral("empty.bin"), device.get());
        // 0 is a listed size like any other here. It must not be taken for "nothing listed", which
        // is -1 in the table above.
        job->setExpectedContentLength(0);
        job->setListedEtag(node->etag);
        const Outcome outcome = run(job);
        device->close();
        server().closeConnections();
        QCOMPARE(outcome.networkError, QNetworkReply::NoError);
        QCOMPARE(outcome.status, SyncFileItem::NoStatus);
        QVERIFY(deviceContent().isEmpty());
    }

    // A compressing server may mark the listed version's ETag with its content coding, in any
    // spelling servers use: that reply is the listed version, complete at the listed size, and
    // its ETag is the listed one. A value that honestly ends so is taken as it is, and another
    // version's tag loses only the mark of the coding it came in.
    void compressedReplyOfTheListedVersion_data()
    {
        QTest::addColumn<QByteArray>("coding"); // Content-Encoding; empty: sent as it is
        QTest::addColumn<QByteArray>("servedEtag");
        QTest::addColumn<QByteArray>("listedEtag");
        QTest::addColumn<QByteArray>("etag"); // the job's ETag afterwards
        QTest::addColumn<bool>("complete");

        // The rows with another version serve the same 20,000 bytes, so only the tag can make the
        // job refuse them.
        const QByteArray v1 = "v1";
        QTest::newRow("gzip") << QByteArray("gzip") << QByteArray("\"v1-gzip\"") << v1 << v1 << true;
        QTest::newRow("br") << QByteArray("br") << QByteArray("\"v1-br\"") << v1 << v1 << true;
        QTest::newRow("zstd") << QByteArray("zstd") << QByteArray("\"v1-zstd\"") << v1 << v1 << true;
        QTest::newRow("deflate") << QByteArray("deflate") << QByteArray("\"v1-deflate\"") << v1 << v1 << true;
        QTest::newRow("br, weak") << QByteArray("br") << QByteArray("W/\"v1-br\"") << v1 << v1 << true;
        QTest::newRow("br, after the quotes")
            << QByteArray("br") << QByteArray("\"v1\"-br") << v1 << v1 << true;
        QTest::newRow("zstd, weak, after the quotes")
            << QByteArray("zstd") << QByteArray("W/\"v1\"-zstd") << v1 << v1 << true;
        QTest::newRow("gzip, tag not marked")
            << QByteArray("gzip") << QByteArray("\"v1\"") << v1 << v1 << true;
        QTest::newRow("br, weak, tag not marked")
            << QByteArray("br") << QByteArray("W/\"v1\"") << v1 << v1 << true;
        // A proxy that decoded the body on the way may leave the server's mark.
        QTest::newRow("marked, sent as it is") << QByteArray() << QByteArray("\"v1-br\"") << v1 << v1 << true;
        // The mark names br while the body comes in gzip. Without the mark the value is the listed
        // one, and that is enough to recognise the version.
        QTest::newRow("marked for another coding than sent")
            << QByteArray("gzip") << QByteArray("\"v1-br\"") << v1 << v1 << true;
        const QByteArray honest = "v1-br";
        // The served value equals the listed one as it stands. Taking "-br" off first would leave
        // "v1", and the listed version would pass for another.
        QTest::newRow("value that ends in -br, sent in br")
            << QByteArray("br") << QByteArray("\"v1-br\"") << honest << honest << true;
        QTest::newRow("value that ends in -br, sent as it is")
            << QByteArray() << QByteArray("\"v1-br\"") << honest << honest << true;
        // Reported as "v2", since "-br" matches the coding of the reply. The same tag in the last
        // row comes without a coding and is kept whole.
        QTest::newRow("another version, in br")
            << QByteArray("br") << QByteArray("\"v2-br\"") << v1 << QByteArray("v2") << false;
        QTest::newRow("another version, weak, in gzip")
            << QByteArray("gzip") << QByteArray("W/\"v2-gzip\"") << v1 << QByteArray("v2") << false;
        QTest::newRow("another version whose value ends in -br, sent as it is")
            << QByteArray() << QByteArray("\"v2-br\"") << v1 << QByteArray("v2-br") << false;
    }
    // Serves the content in the row's coding, chunked and so without a length. Whether the body
    // counts as complete then depends on recognising the listed version.
    void compressedReplyOfTheListedVersion()
    {
        QFETCH(QByteArray, coding);
        QFETCH(QByteArray, servedEtag);
        QFETCH(QByteArray, listedEtag);
        QFETCH(QByteArray, etag);
        QFETCH(bool, complete);
        const QByteArray content = pattern(20000);
        const QByteArray body = coding.isEmpty() ? content : TestSupport::encodeContent(content, coding);
        // An empty result means that the content could not be encoded; going on would test an
        // empty body instead of the coding.
        QVERIFY(!body.isEmpty());
        Fault fault = Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/coded\\.txt$"))
                          .method("GET")
                          .once()
                          .reply(200, body, "text/plain")
                          .withHeader("ETag", servedEtag)
                          .chunked(4096);
        if (!coding.isEmpty())
            fault.withHeader("Content-Encoding", coding);
        server().faults().add(fault);

        auto device = openDevice();
        auto *job = davJob(QStringLiteral("coded.txt"), device.get());
        // The size of the decoded file, which is what the listing holds.
        job->setExpectedContentLength(content.size());
        job->setListedEtag(listedEtag);
        bool incomplete = false;
        connect(
            job, &GETFileJob::finishedSignal, this, [&incomplete, job] { incomplete = job->incomplete(); });
        const Outcome outcome = run(job);
        device->close();
        QCOMPARE(outcome.networkError, QNetworkReply::NoError);
        QCOMPARE(outcome.etag, etag);
        QCOMPARE(incomplete, !complete);
        if (complete) {
            QCOMPARE(outcome.status, SyncFileItem::NoStatus);
            QCOMPARE(deviceContent(), content);
        } else {
            // The whole content did arrive here. "Incomplete" means that the job could not prove
            // it, not that bytes are known to be missing.
            QCOMPARE(outcome.status, SyncFileItem::SoftError);
        }
    }

    // A body without a length of its own whose digest is the reply's own checksum is whole,
    // whatever version it is; one cut short, or with another digest, is not. The listed version
    // was larger.
    void bodyProvenByItsChecksum_data()
    {
        // `ownChecksum` chooses between the digest of the content and that of some other bytes for
        // the reply's header.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("ownChecksum");
        QTest::addColumn<bool>("complete");
        const Fault get =
            Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/sum\\.bin$")).method("GET").once();
        QTest::newRow("chunked, its checksum") << Fault(get).chunked(4096) << true << true;
        QTest::newRow("ended by the close, its checksum") << Fault(get).untilClose() << true << true;
        QTest::newRow("chunked, another checksum") << Fault(get).chunked(4096) << false << false;
        QTest::newRow("chunked, cut at a chunk's end, its checksum")
            << Fault(get).chunked(4096).closeMidBody(2 * 4104) << true << false;
        QTest::newRow("ended by the close, cut, its checksum")
            << Fault(get).untilClose().closeMidBody(7000) << true << false;
    }
    // Size and version are both made to disagree with the listing, so the digest is the only proof
    // left.
    void bodyProvenByItsChecksum()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, ownChecksum);
        QFETCH(bool, complete);
        const QByteArray content = pattern(20000);
        auto *node = tree().putFile("sum.bin", content);
        node->etag = "v2";
        node->checksums = "SHA1:"
            + QCryptographicHash::hash(ownChecksum ? content : QByteArray("other"), QCryptographicHash::Sha1)
                  .toHex();
        server().faults().add(fault);
        auto device = openDevice();
        auto *job = davJob(QStringLiteral("sum.bin"), device.get());
        // 20,500 bytes are expected and 20,000 served. On a reply without a length that difference
        // alone must not fail the job.
        job->setExpectedContentLength(content.size() + 500);
        job->setListedEtag("v1");
        // The proof needs the digest, and the job computes it only if asked to hash the body.
        job->setHashBody(true);
        bool incomplete = false;
        connect(
            job, &GETFileJob::finishedSignal, this, [&incomplete, job] { incomplete = job->incomplete(); });
        const Outcome outcome = run(job);
        device->close();
        server().closeConnections();
        if (complete) {
            QCOMPARE(outcome.networkError, QNetworkReply::NoError);
            QCOMPARE(outcome.status, SyncFileItem::NoStatus);
            QVERIFY(!incomplete);
            QCOMPARE(deviceContent(), content);
            // `mid(5)` drops "SHA1:" and leaves the hex digits, which is the form the job reports.
            QCOMPARE(outcome.bodyChecksum, node->checksums.mid(5));
            return;
        }
        // For a cut body the network library may report the close itself; `incomplete` has to be
        // set only where it does not.
        if (outcome.networkError == QNetworkReply::NoError)
            QVERIFY(incomplete);
        QVERIFY(outcome.bodyChecksum.isEmpty());
    }

    // Asked for as they are, the rest of a file that comes compressed anyway would reach the
    // file compressed: the job refuses it, and nothing it sent is a start to resume from.
    void resumeThatComesCompressedIsRefused()
    {
        const QByteArray content = pattern(5000);
        auto *node = tree().putFile("rest.txt", content);
        // Status, ETag and Content-Range all fit the resume, so the Content-Encoding is the one
        // ground for refusing the reply.
        server().faults().add(
            Fault::onPath(QStringLiteral("rest\\.txt$"))
                .method("GET")
                .once()
                .reply(206, TestSupport::encodeContent(content.mid(1000), "gzip"), "text/plain")
                .withHeader("ETag", '"' + node->etag + '"')
                .withHeader("Content-Encoding", "gzip")
                .withHeader("Content-Range", "bytes 1000-4999/5000"));
        auto device = openDevice(content.left(1000));
        auto *job = davJob(QStringLiteral("rest.txt"), device.get(), node->etag, 1000);
        job->setExpectedContentLength(content.size());
        job->setListedEtag(node->etag);
        bool lengthRefused = false;
        connect(job, &GETFileJob::finishedSignal, this,
            [&lengthRefused, job] { lengthRefused = job->lengthRefused(); });
        const Outcome outcome = run(job);
        device->close();
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        // This flag tells the receiver more than the status does: the start on disk did not lead
        // to a usable reply.
        QVERIFY(lengthRefused);
        QCOMPARE(deviceContent(), content.left(1000));
    }

    // The file is not in the tree, so the server answers 404. The job sets no status of its own
    // and leaves the verdict to the receiver, who finds the network error and the server's
    // document in the reply.
    void errorReplyLeavesBodyInReply()
    {
        auto device = openDevice();
        const Outcome outcome = run(davJob(QStringLiteral("missing.bin"), device.get()));
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::NoStatus);
        QCOMPARE(outcome.httpStatus, 404);
        QVERIFY(outcome.errorBody.contains("s:exception"));
        QVERIFY(deviceContent().isEmpty());
    }

    // An error body is kept for its message only as far as an error document goes: an endless
    // one ends the job with the bound's refusal, and the process grows by a few times that.
    void endlessErrorBodyIsCut()
    {
        // A server of its own with a worker thread, so that the endless body does not go through
        // the fixture the other tests share.
        TestSupport::ServerAccountOptions options;
        options.workerThreads = 1;
        ServerAccount fast(options);
        QVERIFY(fast.isValid());
        // After the XML declaration come blocks of 4096 spaces without end. The body stays the
        // start of an error document, and only the bound on its size can stop it.
        fast.server().faults().add(Fault::onPath("endless\\.bin$")
                                       .once()
                                       .reply(500, "<?xml version=\"1.0\"?>", "application/xml")
                                       .endless(QByteArray(4096, ' ')));
        auto device = openDevice();
        // Created after the server and the device, so that their memory does not count as the
        // job's growth.
        TestSupport::PeakMemory peak;
        QVERIFY(peak.isValid());
        TestSupport::MainThreadStalls busy(fast.server());
        // `davJob()` would use the shared account, so the job is built here. The wait is two
        // minutes instead of ten seconds, as a whole mebibyte has to come in first.
        const Outcome outcome = run(
            new GETFileJob(fast.account(), QStringLiteral("endless.bin"), device.get(), {}, {}, 0), 120000);
        const qint64 grown = peak.growth();
        peak.report("endless error body of a download", TestSupport::PeakMemory::boundFor(1024 * 1024));
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.httpStatus, 500);
        // 1,048,576 bytes is 1 MiB, the same size from which the memory bound below is derived.
        QVERIFY2(outcome.errorString.contains(QStringLiteral("larger than the 1048576 bytes it may have")),
            qPrintable(outcome.errorString));
        QVERIFY(deviceContent().isEmpty());
        QVERIFY2(
            grown <= TestSupport::PeakMemory::boundFor(1024 * 1024), QByteArray::number(grown).constData());
    }

    void redirectWritesOnlyTheFinalBody()
    {
        tree().putFile("target.bin", "the real content");
        const QUrl target = server().davUrl("alice").resolved(QUrl(QStringLiteral("target.bin")));
        // The redirect carries an ETag, so it could pass for a usable reply. Nothing of it may
        // reach the device, which must hold only the target's content.
        server().faults().add(
            Fault::onPath("moved\\.bin$").once().redirect(302, target).withHeader("ETag", "\"x\""));
        auto device = openDevice();
        const Outcome outcome = run(davJob(QStringLiteral("moved.bin"), device.get()));
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::NoStatus);
        QCOMPARE(deviceContent(), QByteArray("the real content"));
    }

    // A download from a full URL instead of a path in the user's files. The server sends an ETag,
    // but the job must not report it, and the request must go out without the account's
    // credentials.
    void directDownloadSkipsCredentialsAndEtag()
    {
        cannedReply(QStringLiteral("/direct/token"), 200, "direct bytes", {{"ETag", "\"server\""}});
        auto device = openDevice();
        const QUrl url(server().url().toString() + QStringLiteral("/direct/token?secret=1"));
        auto *job = new GETFileJob(_fixture->account(), url, device.get(), {}, {}, 0);
        // The query may hold an access token, so `path()` must leave it out. Checked before
        // `run()`, after which the job no longer exists.
        QVERIFY(!job->path().contains(QStringLiteral("secret")));
        const Outcome outcome = run(job);
        QCOMPARE(outcome.status, SyncFileItem::NoStatus);
        QVERIFY(outcome.etag.isEmpty());
        QCOMPARE(deviceContent(), QByteArray("direct bytes"));
        const auto request = server().journal().last();
        QCOMPARE(request.path, QByteArray("/direct/token"));
        QVERIFY(!request.headers.contains("Authorization"));
    }

    // `account` is the account's own URL, whose scheme decides whether plain http is allowed for
    // the download.
    void directDownloadUrlSchemes_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << QStringLiteral("https://h") << QStringLiteral("https://cdn/x") << true;
        QTest::newRow("http from an http account")
            << QStringLiteral("http://h") << QStringLiteral("http://cdn/x") << true;
        // An account on https must not be led to an unencrypted download, though the same URL is
        // fine for an account on http.
        QTest::newRow("http from an https account")
            << QStringLiteral("https://h") << QStringLiteral("http://cdn/x") << false;
        QTest::newRow("file") << QStringLiteral("http://h") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("ftp") << QStringLiteral("http://h") << QStringLiteral("ftp://cdn/x") << false;
        QTest::newRow("no host") << QStringLiteral("http://h") << QStringLiteral("http:///x") << false;
    }
    void directDownloadUrlSchemes()
    {
        QFETCH(QString, account);
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        // The check needs only the account's URL, so a bare account will do and no request is
        // made.
        auto acc = Account::create();
        acc->setUrl(QUrl(account));
        QCOMPARE(isAllowedDirectDownloadUrl(QUrl(url), acc), allowed);
    }

    void timeoutIsFatal()
    {
        server().faults().add(Fault::onPath("slow\\.bin$").once().neverAnswer());
        auto device = openDevice();
        auto *job = davJob(QStringLiteral("slow.bin"), device.get());
        // Far below the ten seconds that `run()` waits, so it is the job's own time-out that ends
        // the download.
        job->setTimeout(300);
        const Outcome outcome = run(job);
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::FatalError);
        QCOMPARE(outcome.errorString, QStringLiteral("Connection Timeout"));
        // The request was not answered, so its connection would otherwise stay open into the next
        // test.
        server().closeConnections();
    }

    // A download streams to disk with no bound of its own but its inactivity time-out, counted
    // on whole reads: a body trickling a byte at a time times out, a slow steady one does not.
    void trickleTimesOut_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("a byte every 50 ms") << true;
        QTest::newRow("steady 32 KiB every 100 ms") << false;
    }
    void trickleTimesOut()
    {
        QFETCH(bool, trickle);
        // 655,360 bytes, sent as 20 blocks of 32 KiB at 100 ms each: about two seconds, twice the
        // time-out set below. The steady row passes only if the reads keep putting the time-out
        // off.
        const QByteArray content = QByteArray(32768 * 20, 'c');
        tree().putFile("trickle.bin", content);
        if (trickle)
            server().faults().add(Fault::onPath("trickle\\.bin$").once().endless("x").slow(1, 50));
        else
            server().faults().add(Fault::onPath("trickle\\.bin$").once().slow(32768, 100));
        auto device = openDevice();
        auto *job = davJob(QStringLiteral("trickle.bin"), device.get());
        // 0 stands for no limit, here on the size of the reply and below on its total time.
        // Neither may be what ends the trickle.
        QCOMPARE(job->maxReplyBytes(), 0);
        QCOMPARE(job->replyDeadlineMsec(), 0);
        job->setTimeout(1000);
        const Outcome outcome = run(job, 20000);
        device->close();
        QCOMPARE(outcome.finishedCount, 1);
        if (trickle) {
            QCOMPARE(outcome.status, SyncFileItem::FatalError);
            QCOMPARE(outcome.errorString, QStringLiteral("Connection Timeout"));
        } else {
            QCOMPARE(outcome.status, SyncFileItem::NoStatus);
            QCOMPARE(deviceContent(), content);
        }
        server().closeConnections();
    }

    // A body cut off mid-way keeps what arrived; the next request resumes from there and the
    // file ends byte for byte the server's.
    void droppedConnectionResumes()
    {
        const QByteArray content = pattern(200000);
        const auto *node = tree().putFile("big.bin", content);
        // Only the first GET is cut; the second one finds the fault used up and gets a normal
        // reply.
        server().faults().add(Fault::onPath("big\\.bin$").method("GET").once().closeMidBody(70000));

        auto device = openDevice();
        Outcome outcome = run(davJob(QStringLiteral("big.bin"), device.get()));
        device->close();
        QCOMPARE(outcome.finishedCount, 1);
        QVERIFY(outcome.networkError != QNetworkReply::NoError);
        const QByteArray partial = deviceContent();
        // The cut is at 70,000, but fewer bytes may have reached the file before the error. At
        // least one is needed for the resume below to be one.
        QVERIFY(partial.size() > 0 && partial.size() <= 70000);
        QCOMPARE(partial, content.left(partial.size()));

        // `openDevice()` deletes the file and writes `partial` back, so the content had to be read
        // before this call.
        device = openDevice(partial);
        outcome = run(davJob(QStringLiteral("big.bin"), device.get(), node->etag, partial.size()));
        device->close();
        QCOMPARE(outcome.networkError, QNetworkReply::NoError);
        QCOMPARE(outcome.status, SyncFileItem::NoStatus);
        QCOMPARE(deviceContent(), content);
    }

    // With a limit and no quota nothing is read; a quota lets exactly that many bytes through,
    // in chunks of at most 8 KiB; the signal waits for the last byte.
    void quotaGatesTheBody()
    {
        const QByteArray content = pattern(30000);
        tree().putFile("q.bin", content);
        // Both callbacks return 0, and the test gives out the quota by hand. The manager must
        // outlive the job, which is registered with it until it ends.
        BandwidthManager manager([] { return qint64(0); }, [] { return qint64(0); });
        auto device = openDevice();
        auto *job = davJob(QStringLiteral("q.bin"), device.get());
        job->setBandwidthManager(&manager);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        QPointer<GETFileJob> guard(job);
        job->start();
        QCOMPARE(manager.downloadJobCount(), 1);
        // Set before the event loop runs again, so that no byte of the reply can be read ahead of
        // the limit.
        job->setBandwidthLimited(true);
        // The whole reply arrives (it fits the socket buffers) but stays unread.
        QTest::qWait(300);
        QCOMPARE(device->size(), 0);
        QCOMPARE(finished.count(), 0);

        // 10,000 is no multiple of the 8 KiB chunk: one full chunk of 8192 leaves 1808, and the
        // job must read only that much more.
        job->giveBandwidthQuota(10000);
        QVERIFY(QTest::qWaitFor([&] { return device->size() == 10000; }, 5000));
        // Time for a read beyond the quota to show up, since the wait above ends as soon as the
        // size is reached.
        QTest::qWait(100);
        QCOMPARE(device->size(), 10000);
        for (qint64 size : device->writes)
            QVERIFY(size <= 8192);
        QCOMPARE(finished.count(), 0);

        // More than the 20,000 bytes that are left, so the job can run to its end without a
        // further quota.
        job->giveBandwidthQuota(100000);
        QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
        QCOMPARE(finished.count(), 1);
        // The job has to take itself off the manager's list, which would otherwise keep a pointer
        // to a deleted object.
        QCOMPARE(manager.downloadJobCount(), 0);
        device->close();
        QCOMPARE(deviceContent(), content);
    }

    // Choking stops the reading without any quota involved. While it lasts the job must not
    // finish, even if the whole reply has already arrived.
    void chokedUntilReleased()
    {
        const QByteArray content = pattern(20000);
        tree().putFile("choke.bin", content);
        BandwidthManager manager([] { return qint64(0); }, [] { return qint64(0); });
        auto device = openDevice();
        auto *job = davJob(QStringLiteral("choke.bin"), device.get());
        job->setBandwidthManager(&manager);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        QPointer<GETFileJob> guard(job);
        job->start();
        job->setChoked(true);
        QTest::qWait(300);
        QCOMPARE(finished.count(), 0);
        // Less than the whole file is all that is asked here, not an empty device as in the quota
        // test.
        QVERIFY(device->size() < content.size());
        // With all of the body received, no new data may come to wake the job, so the release
        // itself has to set the reading going again.
        job->setChoked(false);
        QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
        QCOMPARE(finished.count(), 1);
        device->close();
        QCOMPARE(deviceContent(), content);
    }
};

// A main function with an event loop but no GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(TestGetFileJob)
#include "testgetfilejob.moc"
