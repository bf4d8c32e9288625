// The upload request jobs against the test server: the PUT with its device, the multipart bulk
// request, the poll job of asynchronous uploads, and the error classification every transfer
// step uses.
#include "bandwidthmanager.h"
#include "localfiles.h"
#include "polljob.h"
#include "putfilejob.h"
#include "putmultifilejob.h"
#include "serveraccount.h"
#include "syncjournaldb.h"
#include "temporaryconfig.h"
#include "replywait.h"
#include "temporaryjournal.h"
#include "testcredentials.h"
#include "transfererrors.h"
#include "uploaddevice.h"

#include <QBuffer>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::ServerAccount;
using TestSupport::ServerAccountOptions;
using TestSupport::TemporaryJournal;
using TestSupport::uploadSourceOf;

namespace {

// Runs the upload jobs against a test server and checks both what they send and what they make of
// the replies. One ServerAccount is created up front and shared, while init() clears the server's
// faults and request log before each test. A test typically registers a canned reply as a fault,
// runs a job to its end, then inspects the server's request log or file tree. The poll tests also
// put an entry into a TemporaryJournal, the client's sync database, and check whether the job
// removes it; that journal is separate from server().journal(), which lists received requests.
const QByteArray davError400 =
    "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
    "<s:exception>Sabre\\DAV\\Exception\\BadRequest</s:exception>"
    "<s:message>Bad name</s:message></d:error>";

// QByteArray::split() takes a single character, so this splits on a whole byte sequence. Empty
// pieces are kept: "--Xa--X" split by "--X" gives "", "a" and "". The separator must not be empty,
// or the search would never advance.
QList<QByteArray> splitBy(const QByteArray &data, const QByteArray &separator)
{
    QList<QByteArray> parts;
    qsizetype from = 0;
    for (qsizetype at = data.indexOf(separator); at >= 0; at = data.indexOf(separator, from)) {
        parts.append(data.mid(from, at - from));
        from = at + separator.size();
    }
    // The rest is appended even when empty, so n separators always give n + 1 parts and input
    // without a separator comes back whole.
    parts.append(data.mid(from));
    return parts;
}

} // namespace

class TestUploadRequests : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // Null until initTestCase() has run, so server() and tree() can't be used before then.
    std::unique_ptr<ServerAccount> _fixture;
    // Shared by all tests of this object, which is why each one picks its own file names.
    QTemporaryDir _dir;
    qint64 _noLimit = 0;

    TestServer::FileServer &server() { return _fixture->server(); }
    TestServer::ServerTree &tree() { return server().tree("alice"); }

    // An existing file of the same name is truncated. The QFile is closed when it goes out of
    // scope, so the content has been flushed by the time the caller opens the returned path.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = _dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

    // Sends a canned reply to a GET of `path`, once.
    void pollReply(const QString &path, int status, const QByteArray &body)
    {
        // The path is escaped and anchored at both ends, so a reply for "/ocs/job/1" doesn't
        // answer "/ocs/job/17". Since each reply serves one request, a test can queue several for
        // the same path.
        server().faults().add(
            Fault::onPath(QLatin1Char('^') + QRegularExpression::escape(path) + QLatin1Char('$'))
                .method("GET")
                .once()
                .reply(status, body, "application/json"));
    }

    // Runs a poll job for the item to its end; false when it did not end in time.
    bool runPoll(const QString &pollPath, const SyncFileItemPtr &item, SyncJournalDb *journal,
        const AccountPtr &account)
    {
        // The job deletes itself when done, so nothing here deletes it.
        auto *job = new PollJob(account, pollPath, item, journal, QString());
        // The spy is attached before start() so that an early signal is counted too.
        QSignalSpy finished(job, &PollJob::finishedSignal);
        QPointer<PollJob> guard(job);
        job->start();
        // Waiting for the object to vanish, not just for its signal, covers the self-deletion as
        // well. The count then requires exactly one finished signal.
        const bool ended = QTest::qWaitFor([&] { return guard.isNull(); }, 20000);
        return ended && finished.count() == 1;
    }

    // Prepares the two things a poll job works on: the item that receives the outcome and the
    // journal entry that stands for the pending upload.
    SyncFileItemPtr pollItem(TemporaryJournal &journal, const QString &file)
    {
        auto item = SyncFileItemPtr::create();
        item->_file = file;
        // A placeholder that a successful poll has to replace.
        item->_etag = "before";
        SyncJournalDb::PollInfo info;
        info.file = file;
        // This stays the same whichever path a test polls; the path requested is the one handed to
        // runPoll().
        info.url = QStringLiteral("/ocs/job/1");
        info.modtime = 1700000000;
        info.fileSize = 5;
        journal->setPollInfo(info);
        return item;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        // A static setting, so it applies to each poll job started later. Short waits keep
        // repeated polls well inside the 20 seconds runPoll() allows.
        PollJob::setRetryIntervals(50, 50);
    }

    // Qt Test calls this before every test function and every data row. Without it, a fault with
    // no once(), such as the one for dropped connections, would hit later tests, and the request
    // counts would include earlier traffic.
    void init()
    {
        server().faults().clear();
        server().journal().clear();
    }

    void putSendsDeviceAndHeaders()
    {
        tree().mkpath("up");
        BandwidthManager manager([this] { return _noLimit; }, [this] { return _noLimit; });
        const QByteArray content = "0123456789abcdefghij";
        // Offset 5 and length 10 select a slice from the middle of the 20 bytes, so sending the
        // whole file or starting at 0 would be noticed.
        auto device = std::make_unique<UploadDevice>(
            uploadSourceOf(writeFile(QStringLiteral("put.bin"), content)), 5, 10, &manager);
        QVERIFY(device->open(QIODevice::ReadOnly));
        // Taken before the std::move below, which leaves the unique_ptr empty.
        QPointer<UploadDevice> deviceGuard(device.get());
        const QMap<QByteArray, QByteArray> headers{{"X-HV-Mtime", "1700000000"}, {"HV-Total-Length", "10"}};
        auto *job =
            new PUTFileJob(_fixture->account(), QStringLiteral("up/put.bin"), std::move(device), headers, 3);
        QCOMPARE(job->chunk(), 3);
        QPointer<PUTFileJob> guard(job);
        int status = 0;
        // Starts at -1 so that the later check for >= 0 also proves that the handler ran.
        qint64 elapsedAtEnd = -1;
        // The reply belongs to the job and goes with it, so status and time are copied out while
        // the signal is being handled.
        connect(job, &PUTFileJob::finishedSignal, this, [&] {
            status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            elapsedAtEnd = job->msSinceStart();
        });
        job->start();
        QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }, 10000));
        // 201 is the answer for a newly created file; overwriting one would normally give 204.
        QCOMPARE(status, 201);
        QVERIFY(elapsedAtEnd >= 0);
        // mid(5, 10) of the content is "56789abcde".
        QCOMPARE(tree().contentOf("up/put.bin"), content.mid(5, 10));
        const auto request = server().journal().last();
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.headers.value("X-HV-Mtime"), QByteArray("1700000000"));
        QCOMPARE(request.headers.value("HV-Total-Length"), QByteArray("10"));
        // The reply, and the device with it, go with the job.
        QTRY_VERIFY(deviceGuard.isNull());
    }

    void putToAbsoluteUrl()
    {
        BandwidthManager manager([this] { return _noLimit; }, [this] { return _noLimit; });
        auto device = std::make_unique<UploadDevice>(
            uploadSourceOf(writeFile(QStringLiteral("abs.bin"), "abs")), 0, 3, &manager);
        QVERIFY(device->open(QIODevice::ReadOnly));
        // QUrl::resolved() drops whatever follows the last slash of the base, so the file lands in
        // alice's folder only if davUrl() ends with a slash.
        const QUrl url = server().davUrl("alice").resolved(QUrl(QStringLiteral("abs.bin")));
        auto *job = new PUTFileJob(_fixture->account(), url, std::move(device), {}, 0);
        // A job built from a full URL has no account-relative path to report.
        QVERIFY(job->path().isEmpty());
        QSignalSpy finished(job, &PUTFileJob::finishedSignal);
        job->start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(tree().contentOf("abs.bin"), QByteArray("abs"));
    }

    void multipartBody()
    {
        // The reply is canned because this test examines the request body, not the server's
        // handling of it.
        server().faults().add(Fault::onPath("^/remote.php/dav/bulk$")
                                  .method("POST")
                                  .once()
                                  .reply(200, "{}", "application/json"));
        BandwidthManager manager([] { return qint64(1); }, [] { return qint64(0); });
        std::vector<SingleUploadFileData> files;
        // The empty middle entry checks that a file without content still gets a part of its own.
        const QList<QByteArray> contents{"0123456789", "", "abcde"};
        for (int i = 0; i < contents.size(); ++i) {
            const QString path = writeFile(QStringLiteral("bulk%1.bin").arg(i), contents[i]);
            SingleUploadFileData data;
            data._device =
                std::make_unique<UploadDevice>(uploadSourceOf(path), 0, contents[i].size(), &manager);
            QVERIFY(data._device->open(QIODevice::ReadOnly));
            // A limited, choked device is read whole all the same.
            data._device->setBandwidthLimited(true);
            data._device->setChoked(true);
            data._headers = {{"X-File-Path", QByteArray("/files/bulk") + QByteArray::number(i)},
                {"X-File-Mtime", "1700000000"}};
            // The data owns its device through a unique_ptr, so it can be moved but not copied.
            files.push_back(std::move(data));
        }
        // Collected before the vector is moved into the job; afterwards these guards are the only
        // way to watch the devices.
        QList<QPointer<UploadDevice>> devices;
        for (const auto &f : files)
            devices.append(f._device.get());
        const QUrl url(server().url().toString() + QStringLiteral("/remote.php/dav/bulk"));
        auto *job = new PutMultiFileJob(_fixture->account(), url, std::move(files));
        QSignalSpy finished(job, &PutMultiFileJob::finishedSignal);
        QPointer<PutMultiFileJob> guard(job);
        job->start();
        // No event loop has run since start(), so a closed device here means its content has
        // already been taken over for the request.
        for (const auto &device : devices)
            QVERIFY(!device->isOpen());
        QVERIFY(finished.wait(10000));
        // The job is deleted after its finished signal, possibly in a later event loop pass, hence
        // the retrying check.
        QTRY_VERIFY(guard.isNull());
        for (const auto &device : devices)
            QVERIFY(device.isNull());

        const auto request = server().journal().last();
        QVERIFY(request.headers.value("Content-Type").startsWith("multipart/related; boundary="));
        // The header looks like multipart/related; boundary="xyz". Taking the text after the last
        // '=' and removing the quotes leaves xyz.
        const QByteArray boundary = request.headers.value("Content-Type").split('=').last().replace("\"", "");
        const QList<QByteArray> parts = splitBy(request.body, QByteArray("--" + boundary));
        // Preamble, the three parts, and the closing "--".
        QCOMPARE(parts.size(), 5);
        for (int i = 0; i < contents.size(); ++i) {
            // Index 0 is the text before the first delimiter, so file i sits at i + 1.
            const QByteArray part = parts[i + 1];
            // A blank line ends the part's headers. For the empty file only the closing line break
            // follows it, and chopping those two bytes leaves an empty body.
            const qsizetype split = part.indexOf("\r\n\r\n");
            QVERIFY(split > 0);
            const QByteArray head = part.left(split);
            QByteArray body = part.mid(split + 4);
            body.chop(2); // the line break before the next delimiter
            QCOMPARE(body, contents[i]);
            QVERIFY(head.contains(QByteArray("X-File-Path: /files/bulk" + QByteArray::number(i))));
            QVERIFY(head.contains("X-File-Mtime: 1700000000"));
            // The parts carry just the headers they were given; no content type is added to them.
            QVERIFY(!head.contains("Content-Type"));
        }
    }

    void classify_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("locked");
        // A 503 is judged by its body: this exception makes it fatal, the same exception with the
        // storage message is a normal error, and so is a 503 with no body at all.
        const QByteArray maintenance = "<s:exception>Sabre\\DAV\\Exception\\ServiceUnavailable</s:exception>";
        // Status 0 stands for no HTTP answer. A dropped connection is a normal error, while a
        // refused or cancelled one is fatal.
        QTest::newRow("remote host closed") << QNetworkReply::RemoteHostClosedError << 0 << QByteArray()
                                            << int(SyncFileItem::NormalError) << false;
        QTest::newRow("connection refused") << QNetworkReply::ConnectionRefusedError << 0 << QByteArray()
                                            << int(SyncFileItem::FatalError) << false;
        QTest::newRow("cancelled") << QNetworkReply::OperationCanceledError << 0 << QByteArray()
                                   << int(SyncFileItem::FatalError) << false;
        QTest::newRow("proxy refused") << QNetworkReply::ProxyConnectionRefusedError << 0 << QByteArray()
                                       << int(SyncFileItem::FatalError) << false;
        QTest::newRow("not found") << QNetworkReply::ContentNotFoundError << 404 << QByteArray()
                                   << int(SyncFileItem::NormalError) << false;
        QTest::newRow("precondition") << QNetworkReply::ContentConflictError << 412 << QByteArray()
                                      << int(SyncFileItem::SoftError) << false;
        // The one row in which the locked flag has to be set.
        QTest::newRow("locked") << QNetworkReply::UnknownContentError << 423 << QByteArray()
                                << int(SyncFileItem::FileLocked) << true;
        QTest::newRow("maintenance") << QNetworkReply::ServiceUnavailableError << 503 << maintenance
                                     << int(SyncFileItem::FatalError) << false;
        QTest::newRow("storage away for a moment")
            << QNetworkReply::ServiceUnavailableError << 503
            << QByteArray(maintenance + "<s:message>Storage is temporarily not available</s:message>")
            << int(SyncFileItem::NormalError) << false;
        QTest::newRow("503 without body") << QNetworkReply::ServiceUnavailableError << 503 << QByteArray()
                                          << int(SyncFileItem::NormalError) << false;
        QTest::newRow("server error") << QNetworkReply::InternalServerError << 500 << QByteArray()
                                      << int(SyncFileItem::NormalError) << false;
    }
    void classify()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        QFETCH(bool, locked);
        // Starting from false, the flag must still be false after every status other than 423.
        bool resourceLocked = false;
        QCOMPARE(int(classifyError(error, httpStatus, &resourceLocked, body)), expected);
        QCOMPARE(resourceLocked, locked);
        // The flag pointer is optional, and leaving it out must not change the classification.
        QCOMPARE(int(classifyError(error, httpStatus, nullptr, body)), expected);
    }

    void exceptionFromReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("400 with both")
            << 400 << davError400 << QByteArray("Sabre\\DAV\\Exception\\BadRequest")
            << QByteArray("Bad name");
        // The same body as the row above, but under a 500 it yields neither name nor message.
        QTest::newRow("500 is not read") << 500 << davError400 << QByteArray() << QByteArray();
        QTest::newRow("exception alone") << 403 << QByteArray("<s:exception>Forbidden</s:exception>")
                                         << QByteArray("Forbidden") << QByteArray();
        // A message without an exception is not reported on its own.
        QTest::newRow("no exception")
            << 415 << QByteArray("<s:message>m</s:message>") << QByteArray() << QByteArray();
        // With the closing tag missing, the result is empty and not the fragment "Forb".
        QTest::newRow("unterminated name")
            << 400 << QByteArray("<s:exception>Forb") << QByteArray() << QByteArray();
    }
    void exceptionFromReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, message);
        server().faults().add(Fault::onPath("^/exception$").once().reply(status, body, "application/xml"));
        QNetworkReply *reply =
            _fixture->account()->sendRawRequest("GET", _fixture->url(QStringLiteral("/exception")));
        QVERIFY(TestSupport::waitForFinished(reply));
        // This has to look at the body without consuming it, as the readAll() below expects the
        // full content.
        const auto exception = getExceptionFromReply(reply);
        QCOMPARE(exception.first, name);
        QCOMPARE(exception.second, message);
        // The body is still there for the caller.
        QCOMPARE(reply->readAll(), body);
        reply->deleteLater();
        // A null reply is accepted and gives an empty name.
        QVERIFY(getExceptionFromReply(nullptr).first.isEmpty());
    }

    void pollOutcomes_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("entryKept");
        // The ETag arrives with quotes inside the JSON string, as "abc" in quotes, and is expected
        // on the item as plain abc.
        QTest::newRow("finished")
            << 200
            << QByteArray("{\"status\":\"finished\",\"fileId\":\"00000123abc\",\"ETag\":\"\\\"abc\\\"\"}")
            << int(SyncFileItem::Success) << QString() << false;
        // The HTTP request succeeds here and the failure is inside the JSON. Its errorCode sets
        // the item's status: 412 gives SoftError, 423 FileLocked and 503 NormalError. The entry is
        // dropped because the server has given its final answer.
        QTest::newRow("error 412")
            << 200 << QByteArray("{\"status\":\"error\",\"errorCode\":412,\"errorMessage\":\"changed\"}")
            << int(SyncFileItem::SoftError) << QStringLiteral("changed") << false;
        QTest::newRow("error 423")
            << 200 << QByteArray("{\"status\":\"error\",\"errorCode\":423,\"errorMessage\":\"locked\"}")
            << int(SyncFileItem::FileLocked) << QStringLiteral("locked") << false;
        QTest::newRow("error 503")
            << 200 << QByteArray("{\"status\":\"error\",\"errorCode\":503,\"errorMessage\":\"busy\"}")
            << int(SyncFileItem::NormalError) << QStringLiteral("busy") << false;
        // An unreadable reply says nothing about the upload's outcome, so the entry is kept.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << int(SyncFileItem::NormalError)
                                  << QStringLiteral("Invalid JSON reply from the poll URL") << true;
        // Both HTTP failures give a normal error, but they differ in the entry: a 404 removes it,
        // while a 503 keeps it for another attempt.
        QTest::newRow("HTTP 404") << 404 << QByteArray() << int(SyncFileItem::NormalError) << QString()
                                  << false;
        QTest::newRow("HTTP 503") << 503 << QByteArray() << int(SyncFileItem::NormalError) << QString()
                                  << true;
    }
    void pollOutcomes()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, errorString);
        QFETCH(bool, entryKept);
        TemporaryJournal journal;
        auto item = pollItem(journal, QStringLiteral("async.bin"));
        pollReply(QStringLiteral("/ocs/job/1"), httpStatus, body);
        QVERIFY(runPoll(QStringLiteral("/ocs/job/1"), item, &journal.journal(), _fixture->account()));
        QCOMPARE(int(item->_status), status);
        // An empty expectation means the text is not checked, not that it has to be empty.
        if (!errorString.isEmpty())
            QCOMPARE(item->_errorString, errorString);
        if (status == SyncFileItem::Success) {
            QCOMPARE(item->_fileId, QByteArray("00000123abc"));
            QCOMPARE(item->_etag, QByteArray("abc"));
        }
        // The HTTP code is compared just for failed requests; the errors inside a 200 reply are
        // covered by the status above.
        if (httpStatus != 200)
            QCOMPARE(int(item->_httpErrorCode), httpStatus);
        QCOMPARE(journal->getPollInfos().size(), entryKept ? 1 : 0);
    }

    // The server still working: the job polls again and leaves the item alone meanwhile.
    void pollWaitsWhileTheServerWorks()
    {
        TemporaryJournal journal;
        auto item = pollItem(journal, QStringLiteral("slow.bin"));
        // The three replies are used up in the order they were added. "init" and "started" both
        // make the job ask again, and "finished" ends it, which gives the three requests counted
        // below.
        pollReply(QStringLiteral("/ocs/job/2"), 200, "{\"status\":\"init\"}");
        pollReply(QStringLiteral("/ocs/job/2"), 200, "{\"status\":\"started\"}");
        pollReply(
            QStringLiteral("/ocs/job/2"), 200, "{\"status\":\"finished\",\"fileId\":\"7\",\"ETag\":\"e\"}");
        QVERIFY(runPoll(QStringLiteral("/ocs/job/2"), item, &journal.journal(), _fixture->account()));
        QCOMPARE(server().journal().count("GET", "^/ocs/job/2$"), 3);
        QCOMPARE(item->_status, SyncFileItem::Success);
    }

    // A connection that keeps dropping is retried, but only so often; the entry stays for the
    // next run.
    void pollGivesUpOnRepeatedDrops()
    {
        TemporaryJournal journal;
        auto item = pollItem(journal, QStringLiteral("drop.bin"));
        // Without once() this fault closes every connection for the path, so no poll can succeed.
        server().faults().add(Fault::onPath("^/ocs/job/3$").closeBeforeReply());
        QVERIFY(runPoll(QStringLiteral("/ocs/job/3"), item, &journal.journal(), _fixture->account()));
        // The network layer may send a request again once by itself when a kept-alive
        // connection closes before its reply.
        const int polls = server().journal().count("GET", "^/ocs/job/3$");
        // Each failed poll shows up as one or two requests, so the count lies between the limit
        // and twice the limit.
        QVERIFY(polls >= PollJob::maxFailedPolls && polls <= 2 * PollJob::maxFailedPolls);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(journal->getPollInfos().size(), 1);
    }

    void pollRefusedConnectionIsFatal()
    {
        TemporaryJournal journal;
        auto item = pollItem(journal, QStringLiteral("gone.bin"));
        auto account = Account::create();
        // The test needs an address that refuses connections and relies on nothing listening on
        // port 1. It uses an account of its own because the shared one points at the running
        // server.
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1")));
        account->setCredentials(
            new TestSupport::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        QVERIFY(runPoll(QStringLiteral("/ocs/job/4"), item, &journal.journal(), account));
        // Unlike a connection dropped midway, a refused one is fatal, in line with the "connection
        // refused" row of classify_data(). The entry still survives.
        QCOMPARE(item->_status, SyncFileItem::FatalError);
        QCOMPARE(journal->getPollInfos().size(), 1);
    }

    // The poll path is absolute on the server: the account URL's own path never joins it.
    void pollUrlIgnoresTheAccountPath_data()
    {
        QTest::addColumn<QString>("pollPath");
        QTest::addColumn<QByteArray>("requested");
        // With the account at /sub, this path must not become /sub/sub/ocs/job/17.
        QTest::newRow("absolute") << QStringLiteral("/sub/ocs/job/17") << QByteArray("/sub/ocs/job/17");
        // A path without a leading slash is taken from the server root, giving /ocs/job/17 and not
        // /sub/ocs/job/17.
        QTest::newRow("relative") << QStringLiteral("ocs/job/17") << QByteArray("/ocs/job/17");
    }
    void pollUrlIgnoresTheAccountPath()
    {
        QFETCH(QString, pollPath);
        QFETCH(QByteArray, requested);
        TemporaryJournal journal;
        auto item = pollItem(journal, QStringLiteral("sub.bin"));
        auto account = Account::create();
        account->setUrl(QUrl(server().url().toString() + QStringLiteral("/sub")));
        account->setCredentials(
            new TestSupport::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        // Answers a GET for any path, so a wrongly built URL still ends the job and shows up in
        // the path comparison instead of as a failed run.
        server().faults().add(
            Fault::onAny().method("GET").once().reply(200, "{\"status\":\"finished\"}", "application/json"));
        QVERIFY(runPoll(pollPath, item, &journal.journal(), account));
        QCOMPARE(server().journal().last().path, requested);
    }
};

QTEST_GUILESS_MAIN(TestUploadRequests)
#include "testuploadrequests.moc"
