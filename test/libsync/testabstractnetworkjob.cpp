// The base network job against the test server: time-outs, manual redirects with their limits
// and credential rules, HTTP/2 re-sends, credential checks and the error texts.
#include "abstractnetworkjob.h"
#include "account.h"
#include "childprocess.h"
#include "logcapture.h"
#include "mainthreadstalls.h"
#include "peakmemory.h"
#include "replywait.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QNetworkCookieJar>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace HVC;
using HVC::TestServer::Fault;
using HVC::TestServer::FileServer;
using TestSupport::ServerAccount;

namespace {

// Holds a typographic apostrophe, so comparisons build the expected text with QString::fromUtf8
// instead of a Latin-1 conversion. The checks compare the whole string: a changed word or
// apostrophe in the job's text fails each test that expects a time-out message.
const char timeoutText[] =
    "The server took too long to respond. Check your connection and try syncing again. If it "
    "still doesn’t work, reach out to your server administrator.";
// Expected where the HTTP status has no text of its own. statusTexts uses it for 402 and for a
// connection closed before the reply, where the status reads 0.
const char defaultText[] =
    "An unexpected error occurred. Please try syncing again or contact your server administrator "
    "if the issue continues.";

// A job that sends one request and records what its finish step handed it.
class RequestJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // Nothing is sent here. The URL and verb are stored until start(), which leaves the caller
    // time to fill in headers, a body, limits or a time-out on the finished object.
    RequestJob(const AccountPtr &account, const QUrl &url, const QByteArray &verb = "GET")
        : AbstractNetworkJob(account, QString())
        , _url(url)
        , _verb(verb)
    {
    }

    // Carries extra headers, such as the Destination of a MOVE or the Content-Type of a form. The
    // URL is passed separately to sendRequest(), so it need not be set here.
    QNetworkRequest request;
    // Read by start() if neither `multiPart` nor `bytes` is set. Null stands for a request without
    // a body, which is how the plain GET cases go out.
    QIODevice *body = nullptr;
    // Sent through the byte-array form instead of `body` when set.
    std::optional<QByteArray> bytes;
    // Sent through the multi-part form when set; the job takes it.
    QHttpMultiPart *multiPart = nullptr;
    // Three kinds of value can be told apart: -1 means finished() did not run, 0 means it ran
    // without any HTTP answer, and anything else is the status the server sent.
    int status = -1;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays null after a success. finished() asks for an error text just when the reply failed or
    // the job timed out.
    QString text;
    // Filled by errorStringParsingBody(), so it stays empty unless `parseBody` is set and the
    // request failed or timed out. A successful reply leaves it empty even with `parseBody` set.
    QByteArray bodyRead;
    bool parseBody = false;

    // Picks one of the three ways to send, in the order multi-part, byte array, device; a test
    // that set two of them would see the first win. The request goes out before the base start()
    // runs. The time-out clock is expected to tick once this returns, which timeoutPauser checks.
    void start() override
    {
        // Both tests ask whether a form was set, not whether it holds data. An optional with an
        // empty byte array still takes the byte-array branch, unlike an unset one.
        if (multiPart) {
            // formWithOnePart() returns the form without a parent. Making the job its parent ties
            // the form's life to the job's, so it stays valid while the job sends and is deleted
            // along with it.
            multiPart->setParent(this);
            sendRequest(_verb, _url, request, multiPart);
        } else if (bytes)
            sendRequest(_verb, _url, request, *bytes);
        else
            sendRequest(_verb, _url, request, body);
        AbstractNetworkJob::start();
    }

    using AbstractNetworkJob::makeAccountUrl;
    using AbstractNetworkJob::makeDavUrl;
    using AbstractNetworkJob::redirectRequest;

signals:
    // Emitted from within finished(), while the job and its reply still exist. Slots connected
    // directly can therefore read both; after run() has returned the job is normally gone.
    void done();

protected:
    // Copies the results into plain members before emitting done(), because the connected slots
    // read those members. None of the tests that go through run() deletes its job: they count on
    // the job being destroyed after this step.
    bool finished() override
    {
        // With no HTTP answer the attribute is an invalid QVariant, and toInt() turns that into 0.
        // The "no HTTP answer" row of statusTexts compares against this 0.
        status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        error = reply()->error();
        // The time-out is asked for as well as the error, so a timed-out job gets its text
        // whatever the reply itself reports. With `parseBody` the text may come from the reply's
        // body, which is handed out through `bodyRead` too.
        if (error != QNetworkReply::NoError || timedOut())
            text = parseBody ? errorStringParsingBody(&bodyRead) : errorString();
        emit done();
        return true;
    }

private:
    QUrl _url;
    QByteArray _verb;
};

// A copy of what the job reported, needed because the job is expected to be destroyed by the time
// a caller looks. If done() did not come, `finished` is false, `status` is -1 and the texts are
// empty; the tests therefore check `finished` first where a job might hang.
struct Outcome
{
    int status = -1;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString text;
    QByteArray body;
    bool timedOut = false;
    // Counts emissions of networkError. Most failing requests here expect exactly 1, while
    // followed, refused or retried ones expect 0.
    int networkErrors = 0;
    // The count argument of each redirected() signal in order of arrival. Counting starts at 0, so
    // two followed redirects give the list 0, 1.
    QList<int> redirectCounts;
    bool finished = false;
};

// Runs the job to its end (or the time-out) and collects what it reported.
Outcome run(RequestJob *job, int timeoutMs = 10000)
{
    // Filled by the lambdas below while the event loop turns inside wait(). The job is their
    // context object, so the connections end with it.
    Outcome outcome;
    QObject::connect(job, &AbstractNetworkJob::networkError, job, [&outcome] { ++outcome.networkErrors; });
    QObject::connect(job, &AbstractNetworkJob::redirected, job,
        [&outcome](QNetworkReply *, const QUrl &, int count) { outcome.redirectCounts.append(count); });
    // The results are copied at this moment, since the job's members can't be read once it has
    // been destroyed. timedOut() is asked for here for the same reason.
    QObject::connect(job, &RequestJob::done, job, [&outcome, job] {
        outcome.finished = true;
        outcome.status = job->status;
        outcome.error = job->error;
        outcome.text = job->text;
        outcome.body = job->bodyRead;
        outcome.timedOut = job->timedOut();
    });
    // Set up before start(), so that the job's end can't slip by unseen. It watches the
    // destruction and not done(), which means run() also waits for the clean-up after the finish
    // step.
    QSignalSpy destroyed(job, &QObject::destroyed);
    job->start();
    // Runs an event loop until the job is destroyed or the limit passes. The result is not looked
    // at: a job that didn't reach its finish step shows up as `finished` being false.
    destroyed.wait(timeoutMs);
    return outcome;
}

// The content is stored in the part itself, so no device has to outlive this function. The form
// comes back without a parent; RequestJob::start() adopts it, and a caller that doesn't start the
// job would have to delete it.
QHttpMultiPart *formWithOnePart(const QByteArray &content)
{
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArrayLiteral("form-data; name=\"file\""));
    part.setBody(content);
    multiPart->append(part);
    return multiPart;
}

// A body the network library cannot rewind.
class SequentialDevice : public QIODevice
{
public:
    // Opens itself at once, so the device is ready to read when it is handed to a job. It is
    // read-only, in line with writeData() refusing all data.
    explicit SequentialDevice(const QByteArray &data)
        : _data(data)
    {
        open(QIODevice::ReadOnly);
    }
    // The property the tests depend on: a sequential device has no way back to its start, so a
    // body that was sent from it can't be sent again for a redirect or an HTTP/2 re-send.
    bool isSequential() const override { return true; }
    // QIODevice may read ahead into its own buffer, which moves `_position` past bytes the reader
    // has not seen yet. Those are added back through the base count. With "data" read ahead whole,
    // that is 4 - 4 + 4 = 4 bytes; without the base term the device would look empty.
    qint64 bytesAvailable() const override { return _data.size() - _position + QIODevice::bytesAvailable(); }

protected:
    // Hands out the next piece and moves on; nothing moves `_position` back. Asked for 3 bytes at
    // a time, "data" comes as 3 bytes, then 1, then the end.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, _data.size() - _position);
        // For a sequential device -1 means that no more data will come, while 0 means none at the
        // moment. Returning 0 at the end could leave a reader waiting for more.
        if (count <= 0)
            return -1;
        memcpy(data, _data.constData() + _position, size_t(count));
        _position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _position = 0;
};

// A reply that fails at once as an HTTP/2 stream asking for a re-send would.
class ResendReply : public QNetworkReply
{
public:
    // Plays the part of the network: the error and the HTTP/2 attribute are in place when the
    // constructor returns, and the signals follow from the event loop. No connection is opened, so
    // the host in the URL need not exist.
    ResendReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly);
        setError(QNetworkReply::ContentReSendError, QStringLiteral("re-send"));
        // Tells the job that the failed request travelled over HTTP/2, the protocol whose re-sends
        // http2ResendsAreLimited counts.
        setAttribute(QNetworkRequest::Http2WasUsedAttribute, true);
        // Queued because nobody can be connected to the reply while it is still under
        // construction: signals emitted directly would be lost. With `this` as the context, the
        // call is dropped if the reply is deleted before it runs.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Set before the signals go out, so isFinished() is already true for their
                // receivers. errorOccurred comes before finished, the order in which a real reply
                // reports a failure.
                setFinished(true);
                emit errorOccurred(QNetworkReply::ContentReSendError);
                emit finished();
            },
            Qt::QueuedConnection);
    }
    // Pure virtual in QNetworkReply, so it must exist. There is no transfer to stop, and the
    // queued call ends the reply anyway.
    void abort() override { }
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

// Answers every request with a ResendReply, so a job using this manager fails in the same way each
// time it re-sends. The outgoing body is ignored.
class ResendManager : public QNetworkAccessManager
{
public:
    // Includes the first send: one request followed by three re-sends makes 4.
    int requests = 0;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *) override
    {
        ++requests;
        // The manager becomes the parent, so a reply that nobody deletes goes away with it.
        return new ResendReply(op, request, this);
    }
};

// The way to get a ResendManager into an account: the account takes its access manager from its
// credentials, and these create the counting one.
class ResendCredentials : public TestSupport::TestCredentials
{
public:
    ResendCredentials()
        : TestCredentials(QStringLiteral("alice"), QStringLiteral("secret"))
    {
    }
    // Remembers the manager created last, which lets the test read its request count. It is
    // mutable because createQNAM() is const, and null until that has been called. A second call
    // would replace the pointer, and the count would start again at 0.
    mutable ResendManager *manager = nullptr;
    QNetworkAccessManager *createQNAM() const override { return manager = new ResendManager; }
};

} // namespace

// Most tests share one server and one account, and init() clears the server's state between them.
// Tests that need TLS, a second origin or a process of their own build further servers locally, so
// those vanish when the function returns, also after a failed check.
class TestAbstractNetworkJob : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // Null in a child run, where initTestCase() leaves it unset. The accessors below dereference
    // it without asking, so code that runs in a child must use a fixture of its own.
    std::unique_ptr<ServerAccount> _fixture;

    AccountPtr account() const { return _fixture->account(); }
    FileServer &server() { return _fixture->server(); }
    QUrl url(const QString &path) const { return _fixture->url(path); }

private slots:
    // A child process runs timeoutFromEnvironmentChild, which creates its own server and account;
    // starting the shared ones there as well would be wasted.
    void initTestCase()
    {
        if (TestSupport::isChildRun())
            return;
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
    }

    // Qt Test calls this before every test function and again before each data row. Rows can
    // therefore use the same path with different faults, and journal sizes count just the requests
    // of the current row.
    void init()
    {
        // Child runs come through here too, without a shared server to reset.
        if (!_fixture)
            return;
        server().faults().clear();
        server().journal().clear();
        // Switched on by timeoutWinsOverTheServersText. Resetting it here rather than there covers
        // the case where that test leaves early on a failed check.
        server().setErrorStringHeader(false);
    }

    void timeoutInterval()
    {
        // The job is not started, so nothing but the unique_ptr would delete it. Without a
        // configured value the time-out is 300000 ms, five minutes, and the clock stands still
        // until the start.
        auto job = std::make_unique<RequestJob>(account(), url(QStringLiteral("/status.php")));
        QCOMPARE(job->timeoutMsec(), 300000);
        QVERIFY(!job->isTimerRunning());
    }

    // The half of timeoutFromEnvironment that runs in the child, with the expected values passed
    // in through the environment. As a private slot it is also called in an ordinary run, where
    // those variables are not set; there it skips itself.
    void timeoutFromEnvironmentChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process of timeoutFromEnvironment");
        QCOMPARE(AbstractNetworkJob::httpTimeout, qEnvironmentVariableIntValue("TEST_EXPECT_SECONDS"));
        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        auto *job = new RequestJob(fixture.account(), fixture.url(QStringLiteral("/stall")));
        QCOMPARE(job->timeoutMsec(), qEnvironmentVariableIntValue("TEST_EXPECT_MSEC"));
        // Just the one-second row goes on to a real request. The others stand for waits from 60
        // seconds upwards, so for them the computed value is all that is checked. Their job was
        // not started and has to be deleted by hand.
        if (AbstractNetworkJob::httpTimeout != 1) {
            delete job;
            return;
        }
        // A server that never answers ends the job after the configured second.
        fixture.server().faults().add(Fault::onPath(QStringLiteral("^/stall$")).neverAnswer());
        TestSupport::LogCapture log;
        // The 5000 ms limit leaves room beyond the configured second. If the environment value
        // were not applied, the job would run into this limit and `finished` would stay false.
        const auto outcome = run(job, 5000);
        QVERIFY(outcome.finished);
        QVERIFY(outcome.timedOut);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(outcome.text, QString::fromUtf8(timeoutText));
        QCOMPARE(log.count(QStringLiteral("Network job timeout")), 1);
    }
    // The timer counts milliseconds in an int, which ends at 2147483647. 2147483 seconds give
    // 2147483000 and fit; 2147484 seconds would give 2147484000 and do not. Values that can't be
    // used read as 0 seconds, which means the default of 300000 ms.
    void timeoutFromEnvironment_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("msec");
        QTest::newRow("60 seconds") << "60" << 60 << 60000;
        QTest::newRow("not a number") << "soon" << 0 << 300000;
        QTest::newRow("negative") << "-5" << 0 << 300000;
        QTest::newRow("too large for the timer") << "2147484" << 0 << 300000;
        QTest::newRow("largest the timer takes") << "2147483" << 2147483 << 2147483000;
        QTest::newRow("one second, server silent") << "1" << 1 << 1000;
    }
    // Each row gets a process of its own, because the variable has to be in place when that
    // process starts and `httpTimeout` is shared by all jobs of a process.
    void timeoutFromEnvironment()
    {
        QFETCH(QString, value);
        QFETCH(int, seconds);
        QFETCH(int, msec);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HALVANE_TIMEOUT"), value);
        environment.insert(QStringLiteral("TEST_EXPECT_SECONDS"), QString::number(seconds));
        environment.insert(QStringLiteral("TEST_EXPECT_MSEC"), QString::number(msec));
        const auto run =
            TestSupport::runTestFunctionInChild(QStringLiteral("timeoutFromEnvironmentChild"), environment);
        // The child's output is attached, since a failed comparison happens over there and would
        // otherwise show here as a bare failure.
        QVERIFY2(run.passed(), qPrintable(run.output));
    }

    // A value the program assigns is checked too: out of range it would overflow or never fire.
    void assignedTimeoutIsChecked_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("msec");
        QTest::addColumn<bool>("warned");
        QTest::newRow("not set") << 0 << 300000 << false;
        QTest::newRow("one second") << 1 << 1000 << false;
        QTest::newRow("negative") << -1 << 300000 << true;
        // The largest int is 2147483647; multiplied by 1000 it no longer fits the milliseconds, so
        // it has to be turned down before the multiplication.
        QTest::newRow("overflows milliseconds") << std::numeric_limits<int>::max() << 300000 << true;
    }
    void assignedTimeoutIsChecked()
    {
        QFETCH(int, seconds);
        QFETCH(int, msec);
        QFETCH(bool, warned);
        // `httpTimeout` is shared by all jobs in the process. The old value is put back before the
        // first comparison, because a failed QCOMPARE leaves the function and would let the
        // changed value reach later tests.
        const int saved = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = seconds;
        TestSupport::LogCapture log;
        // Created while the changed value is in force and compared after it has been restored. The
        // comparison therefore also shows that a job takes its time-out at construction and keeps
        // it.
        RequestJob job(account(), url(QStringLiteral("/status.php")));
        // The static function works from the current value, so it must be called before the old
        // one is put back.
        const int requestMsec = AbstractNetworkJob::httpTimeoutMsec();
        AbstractNetworkJob::httpTimeout = saved;
        QCOMPARE(job.timeoutMsec(), msec);
        QCOMPARE(requestMsec, msec);
        // Compares whether there was a warning and not how many: both the job and the static call
        // look at the value, and each may complain.
        QCOMPARE(log.count(QStringLiteral("Ignoring the HTTP time-out"), QtWarningMsg) > 0, warned);
    }

    // Neither the account's activity signal nor a direct resetTimeout() may set the clock going on
    // a job that has sent nothing. Otherwise a job that was merely prepared could time out.
    void unstartedJobIgnoresOtherActivity()
    {
        QPointer<RequestJob> job = new RequestJob(account(), url(QStringLiteral("/status.php")));
        emit account()->propagatorNetworkActivity();
        job->resetTimeout();
        QVERIFY(!job->isTimerRunning());
        delete job;
    }

    // A finished job parented to the account's encryption can hold the last reference to the
    // account: its deletion ends the account, which must not delete the job again.
    void jobHoldingTheLastAccountReference()
    {
        // A separate account, as this test destroys it. The local name hides the account()
        // accessor of the class.
        AccountPtr account = Account::create();
        // A QPointer watches without owning, so it does not keep the account alive and turns null
        // once the account is destroyed.
        QPointer<Account> watched(account.data());
        auto *job = new RequestJob(account, url(QStringLiteral("/status.php")));
        // Closes the ring: the job holds a reference to the account, and the account's encryption
        // object now owns the job as a child.
        job->setParent(account->e2e());
        account.reset();
        // The caller's reference is gone, so the one inside the job is what keeps the account
        // alive here.
        QVERIFY(watched);
        job->deleteLater();
        // deleteLater() takes effect in the event loop, which QTRY_VERIFY keeps turning until the
        // account has gone.
        QTRY_VERIFY(!watched);
    }

    // The reply brings a server text along, and the time-out cuts it off: 1000 bytes in pieces of
    // 10 every 2000 ms would take about 200 seconds, against a time-out of 300 ms. The time-out
    // message has to win over the header's text.
    void timeoutWinsOverTheServersText()
    {
        server().setErrorStringHeader(true);
        server().faults().add(Fault::onPath(QStringLiteral("^/slow$"))
                                  .reply(500, QByteArray(1000, 'x'))
                                  .withHeader("HV-ErrorString", "server says no")
                                  .slow(10, 2000));
        auto *job = new RequestJob(account(), url(QStringLiteral("/slow")));
        job->setTimeout(300);
        const auto outcome = run(job);
        QVERIFY(outcome.timedOut);
        QCOMPARE(outcome.text, QString::fromUtf8(timeoutText));
    }

    // A reply the job keeps in memory is bounded in size, whether it announces its length or
    // never ends; within the bound it is read whole.
    void replySizeIsBounded_data()
    {
        // The bound is 200000 bytes. The row with the announced length sends just two bytes of
        // body but promises 10 GiB, so its refusal can't come from counting received data. The
        // accepted row is chunked and thus arrives without a length in its head.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("refused");
        QTest::newRow("endless chunked body")
            << Fault::onPath(QStringLiteral("^/big$")).reply(200, "{").endless("x") << true;
        QTest::newRow("announced length beyond the bound") << Fault::onPath(QStringLiteral("^/big$"))
                                                                  .reply(200, "{}")
                                                                  .withHeader("Content-Length", "10737418240")
                                                           << true;
        QTest::newRow("long body")
            << Fault::onPath(QStringLiteral("^/big$")).reply(200, QByteArray(300000, 'x')) << true;
        QTest::newRow("within the bound")
            << Fault::onPath(QStringLiteral("^/big$")).reply(200, QByteArray(100000, 'x')).chunked() << false;
    }
    void replySizeIsBounded()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, refused);
        server().faults().add(fault);
        auto *job = new RequestJob(account(), url(QStringLiteral("/big")));
        // The first limit is the size in bytes, the second a deadline in milliseconds; 0 sets no
        // deadline of its own here.
        job->setReplyLimits(200000, 0);
        // Makes finished() hand out the received body, whose size is checked at the end.
        job->parseBody = true;
        const auto outcome = run(job, 20000);
        QVERIFY(outcome.finished);
        // The accepted reply succeeds, so finished() fetches neither a text nor a body, and there
        // is nothing further to compare.
        if (!refused) {
            QCOMPARE(outcome.error, QNetworkReply::NoError);
            return;
        }
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QVERIFY2(outcome.text.contains(QStringLiteral("larger than the 200000 bytes it may have")),
            qPrintable(outcome.text));
        // Data already under way when the job stops is allowed for with two blocks of 64 KiB:
        // 200000 + 131072 = 331072 bytes at most.
        QVERIFY(outcome.body.size() <= 200000 + 65536 * 2);
    }

    // An endless reply is cut at the bound while the network thread holds no more than the
    // bound: the process grows by a few times it, not by what the server sends meanwhile. Jobs
    // that read their body whole at the end and jobs with their own bound alike.
    void endlessReplyKeepsMemoryBounded_data()
    {
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("withBody");
        QTest::newRow("the default bound") << AbstractNetworkJob::defaultMaxReplyBytes << false << false;
        QTest::newRow("a job's own bound") << qint64(1024 * 1024) << false << false;
        QTest::newRow("over TLS") << AbstractNetworkJob::defaultMaxReplyBytes << true << false;
        // The network library starts a request with a body later than one without.
        QTest::newRow("a request with a body") << AbstractNetworkJob::defaultMaxReplyBytes << false << true;
    }
    void endlessReplyKeepsMemoryBounded()
    {
        QFETCH(qint64, bound);
        QFETCH(bool, tls);
        QFETCH(bool, withBody);
        // The number of worker threads and TLS are options given at construction, so the shared
        // server can't serve these rows.
        TestSupport::ServerAccountOptions options;
        options.workerThreads = 1;
        options.tls = tls;
        ServerAccount fast(options);
        QVERIFY(fast.isValid());
        fast.server().faults().add(
            Fault::onPath(QStringLiteral("^/endless$")).reply(200, "{").endless(QByteArray(4096, 'x')));
        TestSupport::PeakMemory peak;
        QVERIFY(peak.isValid());
        TestSupport::MainThreadStalls busy(fast.server());
        auto *job =
            new RequestJob(fast.account(), fast.url(QStringLiteral("/endless")), withBody ? "POST" : "GET");
        if (withBody)
            job->bytes = QByteArray("{\"query\": 1}");
        // Rows with the default bound leave the limits untouched, so they cover a job that
        // configured nothing at all.
        if (bound != AbstractNetworkJob::defaultMaxReplyBytes)
            job->setReplyLimits(bound, 0);
        const auto outcome = run(job, 120000);
        // Taken right after the job's end and reported before the checks, so the figure is on
        // record even if one of them fails.
        const qint64 grown = peak.growth();
        peak.report(QTest::currentDataTag(), TestSupport::PeakMemory::boundFor(bound));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QVERIFY2(outcome.text.contains(QStringLiteral("larger than the %1 bytes it may have").arg(bound)),
            qPrintable(outcome.text));
        QVERIFY2(grown <= TestSupport::PeakMemory::boundFor(bound), QByteArray::number(grown).constData());
    }

    void defaultReplyBound()
    {
        RequestJob job(account(), url(QStringLiteral("/status.php")));
        QCOMPARE(job.maxReplyBytes(), AbstractNetworkJob::defaultMaxReplyBytes);
        QCOMPARE(job.replyDeadlineMsec(), 0);
    }

    // A reply trickling in a byte at a time keeps restarting the inactivity time-out, but not
    // the deadline of the whole reply.
    void trickleMeetsTheDeadline()
    {
        // A byte every 100 ms means about ten signs of life within each 1000 ms of the inactivity
        // time-out, which therefore doesn't expire. What ends this reply is the deadline of 1500
        // ms.
        server().faults().add(
            Fault::onPath(QStringLiteral("^/trickle$")).reply(200, "{").endless("x").slow(1, 100));
        auto *job = new RequestJob(account(), url(QStringLiteral("/trickle")));
        job->setTimeout(1000);
        job->setReplyLimits(0, 1500);
        QElapsedTimer clock;
        clock.start();
        const auto outcome = run(job, 20000);
        QVERIFY(outcome.finished);
        QVERIFY(outcome.timedOut);
        QCOMPARE(outcome.text, QString::fromUtf8(timeoutText));
        // Well above the 1500 ms to allow for a slow machine, yet below the 20000 ms run() would
        // wait.
        QVERIFY2(clock.elapsed() < 10000, QByteArray::number(clock.elapsed()).constData());
    }

    // Every reply ends in time, whatever the job asks for: a small reply has its time-out as a
    // deadline however steadily it trickles, and no job's time-out follows the activity of the
    // account's other jobs (here a transfer that moves all along).
    void everyReplyEndsInTime_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("transfer");
        QTest::newRow("small reply trickling a byte every 100 ms")
            << Fault::onPath(QStringLiteral("^/trickle$")).reply(200, "{").endless("x").slow(1, 100) << false;
        QTest::newRow("transfer waiting for its head")
            << Fault::onPath(QStringLiteral("^/trickle$")).neverAnswer() << true;
    }
    void everyReplyEndsInTime()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, transfer);
        server().faults().add(fault);
        auto *job = new RequestJob(account(), url(QStringLiteral("/trickle")));
        job->setTransfer(transfer);
        job->setTimeout(1000);
        // Reports activity on the account every 50 ms. If the job's 1000 ms clock followed it, the
        // clock would be restarted about twenty times before it could expire, and the job would
        // not end.
        QTimer otherTransfer;
        connect(&otherTransfer, &QTimer::timeout, account().data(), &Account::propagatorNetworkActivity);
        otherTransfer.start(50);
        QElapsedTimer clock;
        clock.start();
        const auto outcome = run(job, 20000);
        QVERIFY(outcome.finished);
        QVERIFY(outcome.timedOut);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(outcome.text, QString::fromUtf8(timeoutText));
        QVERIFY2(clock.elapsed() < 10000, QByteArray::number(clock.elapsed()).constData());
        // Neither fault brings its answer to an end. Closing the connections keeps what is left of
        // them out of the next row.
        server().closeConnections();
    }

    // A transfer has no deadline, only a low speed limit while its body moves: a trickle ends,
    // a slow but steady body outlives the time-out, and the answer to an upload's body must come
    // whole within the time-out. Another transfer of the account moves all along.
    void transferSpeedLimit_data()
    {
        // At the pace given, the trickle moves about 5 bytes in 500 ms and the steady download 10
        // KiB, well to either side of the limit of 1024. The steady one needs 48 KiB / 2 KiB = 24
        // pieces, about 2.4 seconds, and so outlasts the 1000 ms time-out. The late upload answer
        // comes after 500 ms, within it.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("uploadBytes");
        QTest::addColumn<bool>("ends");
        const QString path = QStringLiteral("^/transfer$");
        QTest::newRow("download trickling a byte every 100 ms")
            << Fault::onPath(path).reply(200, "x").endless("x").slow(1, 100) << 0 << true;
        QTest::newRow("download of 2 KiB every 100 ms")
            << Fault::onPath(path).reply(200, QByteArray(48 * 1024, 'x')).slow(2048, 100) << 0 << false;
        QTest::newRow("upload whose answer trickles")
            << Fault::onPath(path).reply(201, "").endless("x").slow(1, 100) << 256 * 1024 << true;
        QTest::newRow("upload answered after a while")
            << Fault::onPath(path).reply(201, "done").delay(500) << 256 * 1024 << false;
    }
    void transferSpeedLimit()
    {
        QFETCH(Fault, fault);
        QFETCH(int, uploadBytes);
        QFETCH(bool, ends);
        // The limit is static and so applies to all jobs in the process. The guard sets it back on
        // each way out, including the early return of a failed check.
        AbstractNetworkJob::setLowSpeedLimit(1024, 500);
        const auto restore = qScopeGuard([] { AbstractNetworkJob::setLowSpeedLimit(0, 0); });
        server().faults().add(fault);
        // Zero upload bytes mark a download: the verb becomes GET and no body is set.
        auto *job = new RequestJob(account(), url(QStringLiteral("/transfer")), uploadBytes ? "PUT" : "GET");
        if (uploadBytes)
            job->bytes = QByteArray(uploadBytes, 'u');
        job->setTransfer(true);
        job->setTimeout(1000);
        QTimer otherTransfer;
        connect(&otherTransfer, &QTimer::timeout, account().data(), &Account::propagatorNetworkActivity);
        otherTransfer.start(50);
        QElapsedTimer clock;
        clock.start();
        const auto outcome = run(job, 20000);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.timedOut, ends);
        if (ends) {
            QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
            QCOMPARE(outcome.text, QString::fromUtf8(timeoutText));
            QVERIFY2(clock.elapsed() < 10000, QByteArray::number(clock.elapsed()).constData());
        } else {
            QCOMPARE(outcome.error, QNetworkReply::NoError);
            // Shows that the download really ran past its 1000 ms time-out. Without this, a body
            // that arrived faster than planned would pass without proving anything. The upload is
            // left out because its answer is due after 500 ms.
            if (!uploadBytes)
                QVERIFY2(clock.elapsed() > 1000, QByteArray::number(clock.elapsed()).constData());
        }
        server().closeConnections();
    }

    // A transfer that counts activity in whole reads times out on a trickle; a steady stream
    // keeps it alive past its time-out.
    void activityInWholeReads_data()
    {
        // Activity counts per 16 KiB. The trickle would need 16384 bytes at ten a second, about 27
        // minutes, for one sign of life. The stream delivers 32 KiB per step, enough each time,
        // and its 30 steps take about 3 seconds, three times the time-out.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("timesOut");
        QTest::newRow("a byte every 100 ms")
            << Fault::onPath(QStringLiteral("^/stream$")).reply(200, "x").endless("x").slow(1, 100) << true;
        QTest::newRow("32 KiB every 100 ms") << Fault::onPath(QStringLiteral("^/stream$"))
                                                    .reply(200, QByteArray(32768 * 30, 'x'))
                                                    .slow(32768, 100)
                                             << false;
    }
    void activityInWholeReads()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, timesOut);
        server().faults().add(fault);
        auto *job = new RequestJob(account(), url(QStringLiteral("/stream")));
        job->setTimeout(1000);
        job->setReplyLimits(0, 0);
        job->setTransfer(true);
        job->setBytesPerActivity(16 * 1024);
        const auto outcome = run(job, 20000);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.timedOut, timesOut);
        if (!timesOut)
            QCOMPARE(outcome.error, QNetworkReply::NoError);
    }

    // setTimeout() alone sets the clock going, without start(). With no reply there is nothing to
    // report, so the job deletes itself and skips its finish step: done() must not be emitted.
    void timeoutWithoutReplyDeletesQuietly()
    {
        QPointer<RequestJob> job = new RequestJob(account(), url(QStringLiteral("/status.php")));
        QSignalSpy done(job.data(), &RequestJob::done);
        job->setTimeout(20);
        QTRY_VERIFY(job.isNull());
        QCOMPARE(done.count(), 0);
    }

    void replyFacts()
    {
        auto *job = new RequestJob(account(), url(QStringLiteral("/status.php")));
        QByteArray requestId;
        QByteArray timestamp;
        QString status;
        // The values are fetched while the job is finishing, because they come from its reply and
        // the job is gone once run() returns. The references captured here are to locals that
        // outlive that call.
        connect(job, &RequestJob::done, this, [&] {
            requestId = job->requestId();
            timestamp = job->responseTimestamp();
            status = job->replyStatusString();
        });
        run(job);
        // Compared with the header the server received, so the id the job reports is the one that
        // actually travelled.
        QCOMPARE(requestId, server().journal().last().headers.value("X-Request-ID"));
        QVERIFY(timestamp.endsWith(" GMT"));
        QCOMPARE(status, QStringLiteral("OK"));
    }

    // The job is never started, so an empty URL will do. makeDavUrl() takes a path that isn't
    // encoded yet: "A/b c" goes below the user's files and its space becomes %20.
    void accountAndDavUrls()
    {
        RequestJob job(account(), QUrl());
        QCOMPARE(job.makeAccountUrl(QStringLiteral("/ocs/v1.php/cloud/user")),
            url(QStringLiteral("/ocs/v1.php/cloud/user")));
        QCOMPARE(job.makeDavUrl(QStringLiteral("A/b c")).toString(),
            url(QStringLiteral("/remote.php/dav/files/alice/A/b%20c")).toString());
    }

    void redirectChains_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<bool>("loopWarning");
        QTest::newRow("one") << 1 << 200 << false;
        QTest::newRow("nine are followed") << 9 << 200 << false;
        QTest::newRow("the tenth is not") << 10 << 302 << true;
    }
    void redirectChains()
    {
        QFETCH(int, hops);
        QFETCH(int, finalStatus);
        QFETCH(bool, loopWarning);

        // Lists the targets in order, the last being a page that exists. Three hops give /hop1,
        // /hop2 and /status.php; one hop goes straight to /status.php.
        QList<QUrl> chain;
        for (int i = 1; i < hops; ++i)
            chain.append(url(QStringLiteral("/hop%1").arg(i)));
        chain.append(url(QStringLiteral("/status.php")));
        server().faults().addRedirectChain(302, QStringLiteral("^/start$"), chain);

        TestSupport::LogCapture log;
        const auto outcome = run(new RequestJob(account(), url(QStringLiteral("/start"))));
        QCOMPARE(outcome.status, finalStatus);
        QList<int> counts;
        // Nine redirects are followed at most, numbered 0 to 8. With ten hops the tenth is not
        // announced, so the list ends at 8 and the job finishes with that redirect's own 302.
        for (int i = 0; i < qMin(hops, 9); ++i)
            counts.append(i);
        QCOMPARE(outcome.redirectCounts, counts);
        QCOMPARE(log.count(QStringLiteral("Redirect loop detected!")), loopWarning ? 1 : 0);
        // Stopping at the limit is not treated as a network error: the reply is a valid 302, and
        // the job hands it on as such.
        QCOMPARE(outcome.networkErrors, 0);
    }

    // A target equal to the request's own URL is caught at the first redirect, without using up
    // the limit of nine. The single journal entry shows that nothing was sent again.
    void redirectToItselfIsALoop()
    {
        server().faults().add(
            Fault::onPath(QStringLiteral("^/self$")).redirect(301, url(QStringLiteral("/self"))));
        TestSupport::LogCapture log;
        const auto outcome = run(new RequestJob(account(), url(QStringLiteral("/self"))));
        QCOMPARE(outcome.status, 301);
        QCOMPARE(server().journal().size(), 1);
        QCOMPARE(log.count(QStringLiteral("Redirect loop detected!")), 1);
    }

    void relativeTargetIsResolved()
    {
        // A relative target replaces the last segment of the request's path: "new" seen from
        // /dir/old leads to /dir/new.
        server().faults().add(
            Fault::onPath(QStringLiteral("^/dir/old$")).redirect(302, QUrl(QStringLiteral("new"))));
        server().faults().add(Fault::onPath(QStringLiteral("^/dir/new$")).reply(200, "here"));
        const auto outcome = run(new RequestJob(account(), url(QStringLiteral("/dir/old"))));
        QCOMPARE(outcome.status, 200);
        QCOMPARE(server().journal().last().path, QByteArray("/dir/new"));
    }

    void receiverCanStopARedirect()
    {
        server().faults().add(
            Fault::onPath(QStringLiteral("^/moved$")).redirect(302, url(QStringLiteral("/status.php"))));
        auto *job = new RequestJob(account(), url(QStringLiteral("/moved")));
        // The signal comes before the redirected request goes out, so a receiver can still call it
        // off. The redirect is then reported with count 0 but not followed, and the job ends with
        // the 302.
        connect(job, &AbstractNetworkJob::redirected, job, [job] { job->setFollowRedirects(false); });
        const auto outcome = run(job);
        QCOMPARE(outcome.status, 302);
        QCOMPARE(outcome.redirectCounts, QList<int>{0});
        QCOMPARE(server().journal().size(), 1);
    }

    // 303 answers with a GET, and so do 301 and 302 after a POST; 307 and 308 repeat the request.
    void redirectedVerbAndBody_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("sentVerb");
        QTest::addColumn<QByteArray>("sentBody");
        QTest::newRow("POST, 303") << QByteArray("POST") << 303 << QByteArray("GET") << QByteArray();
        QTest::newRow("PUT, 303") << QByteArray("PUT") << 303 << QByteArray("GET") << QByteArray();
        QTest::newRow("PROPPATCH, 303")
            << QByteArray("PROPPATCH") << 303 << QByteArray("GET") << QByteArray();
        // HEAD is the exception among the 303 rows. It asks for no body as it is, so it stays HEAD
        // where the other verbs turn into GET.
        QTest::newRow("HEAD, 303") << QByteArray("HEAD") << 303 << QByteArray("HEAD") << QByteArray();
        QTest::newRow("POST, 301") << QByteArray("POST") << 301 << QByteArray("GET") << QByteArray();
        QTest::newRow("POST, 302") << QByteArray("POST") << 302 << QByteArray("GET") << QByteArray();
        // The change to GET after 301 and 302 applies to POST; other verbs are repeated with their
        // body.
        QTest::newRow("PUT, 301") << QByteArray("PUT") << 301 << QByteArray("PUT") << QByteArray("a=1");
        QTest::newRow("PROPPATCH, 302")
            << QByteArray("PROPPATCH") << 302 << QByteArray("PROPPATCH") << QByteArray("a=1");
        QTest::newRow("POST, 307") << QByteArray("POST") << 307 << QByteArray("POST") << QByteArray("a=1");
        QTest::newRow("PUT, 308") << QByteArray("PUT") << 308 << QByteArray("PUT") << QByteArray("a=1");
    }
    void redirectedVerbAndBody()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        QFETCH(QByteArray, sentVerb);
        QFETCH(QByteArray, sentBody);
        const QUrl echo = url(QStringLiteral("/echo"));
        server().faults().add(Fault::onPath(QStringLiteral("^/form$")).redirect(status, echo));
        server().faults().add(Fault::onPath(QStringLiteral("^/echo$")).reply(200));
        auto *job = new RequestJob(account(), url(QStringLiteral("/form")), verb);
        // HEAD goes out without a body. The other verbs use a QBuffer, which can be rewound and so
        // sent a second time when the redirect repeats the request.
        if (verb != "HEAD") {
            auto *buffer = new QBuffer;
            buffer->setData("a=1");
            job->body = buffer;
            job->request.setHeader(
                QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form"));
        }
        const auto outcome = run(job);
        QCOMPARE(outcome.status, 200);
        const auto entries = server().journal().entries();
        // One entry for /form and one for /echo. Entry 1 is thus the redirected request, the one
        // whose verb, body and headers matter here.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(1).method, sentVerb);
        QCOMPARE(entries.at(1).body, sentBody);
        // A GET carries nothing that describes the dropped body.
        QCOMPARE(entries.at(1).headers.contains("Content-Type"), !sentBody.isEmpty());
        // Every send has its own id.
        QVERIFY(entries.at(0).headers.value("X-Request-ID") != entries.at(1).headers.value("X-Request-ID"));
    }

    // A server answering "see other" must not make the client delete or overwrite the other file.
    void seeOtherLeavesTheTargetAlone_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::newRow("DELETE") << QByteArray("DELETE");
        QTest::newRow("PUT") << QByteArray("PUT");
        QTest::newRow("MOVE") << QByteArray("MOVE");
    }
    void seeOtherLeavesTheTargetAlone()
    {
        QFETCH(QByteArray, verb);
        auto &tree = server().tree(QStringLiteral("alice"));
        tree.putFile("keep.txt", "kept content");
        const QString dav = QStringLiteral("/remote.php/dav/files/alice/");
        const QUrl keep = url(dav + QStringLiteral("keep.txt"));
        // The pattern matches gone.txt alone, so the redirected request for keep.txt reaches the
        // server's ordinary file handling and could do real damage if the verb were kept.
        server().faults().add(Fault::onPath(QStringLiteral("^%1gone.txt$").arg(dav)).redirect(303, keep));
        auto *job = new RequestJob(account(), url(dav + QStringLiteral("gone.txt")), verb);
        if (verb == "PUT")
            job->bytes = QByteArray("new content");
        // Sent along to show that a MOVE doesn't take effect at the target either: moved.txt must
        // not exist afterwards.
        if (verb == "MOVE")
            job->request.setRawHeader("Destination", url(dav + QStringLiteral("moved.txt")).toEncoded());
        const auto outcome = run(job);
        QCOMPARE(outcome.status, 200);
        QCOMPARE(server().journal().last().method, QByteArray("GET"));
        QVERIFY(tree.find("keep.txt"));
        QCOMPARE(tree.contentOf("keep.txt"), QByteArray("kept content"));
        QVERIFY(!tree.find("moved.txt"));
        // init() clears faults and journal but not the file tree, so the file is removed here to
        // keep it out of later tests.
        tree.remove(tree.find("keep.txt"));
    }

    // The network library cannot send a multi-part body twice: a redirect that repeats the
    // request is refused at once instead of going out empty under the old length.
    void multipartBodyIsNotSentTwice_data()
    {
        // The second column is the number of requests the server sees: 1 when the redirect is
        // refused, 2 when it is followed as a GET without the form.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        QTest::newRow("307 is refused") << 307 << 1;
        QTest::newRow("308 is refused") << 308 << 1;
        QTest::newRow("303 is followed as a GET") << 303 << 2;
    }
    void multipartBodyIsNotSentTwice()
    {
        QFETCH(int, status);
        QFETCH(int, requests);
        const QUrl landing = url(QStringLiteral("/landing"));
        server().faults().add(Fault::onPath(QStringLiteral("^/upload$")).redirect(status, landing));
        server().faults().add(Fault::onPath(QStringLiteral("^/landing$")).reply(201));
        auto *job = new RequestJob(account(), url(QStringLiteral("/upload")), "POST");
        job->multiPart = formWithOnePart("file content");
        TestSupport::LogCapture log;
        const auto outcome = run(job);
        QVERIFY(outcome.finished);
        // A refusal has to end the job at once; a job left hanging until its time-out would also
        // have sent just one request.
        QVERIFY(!outcome.timedOut);
        QCOMPARE(server().journal().size(), requests);
        // The upload itself did arrive whole. What is refused is the second send, not the first.
        QVERIFY(server().journal().entries().at(0).body.contains("file content"));
        if (requests == 1) {
            QCOMPARE(outcome.status, status);
            QCOMPARE(log.count(QStringLiteral("cannot redirect request with multipart body")), 1);
        } else {
            QCOMPARE(outcome.status, 201);
            QCOMPARE(server().journal().last().method, QByteArray("GET"));
            QVERIFY(server().journal().last().body.isEmpty());
        }
    }

    // The byte-array form keeps its body for a re-send as the device form does: a PUT that
    // arrived empty after a redirect would empty the file on the server.
    void byteArrayBodySurvivesARedirect_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::newRow("PUT") << QByteArray("PUT");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("PROPPATCH") << QByteArray("PROPPATCH");
    }
    void byteArrayBodySurvivesARedirect()
    {
        QFETCH(QByteArray, verb);
        server().faults().add(
            Fault::onPath(QStringLiteral("^/upload$")).redirect(307, url(QStringLiteral("/landing"))));
        server().faults().add(Fault::onPath(QStringLiteral("^/landing$")).reply(201));
        auto *job = new RequestJob(account(), url(QStringLiteral("/upload")), verb);
        // Set without a device, so start() takes the byte-array form. The 307 demands the same
        // request again, and both journal entries must hold the full content.
        job->bytes = QByteArray("file content");
        const auto outcome = run(job);
        QCOMPARE(outcome.status, 201);
        const auto entries = server().journal().entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).body, QByteArray("file content"));
        QCOMPARE(entries.at(1).method, verb);
        QCOMPARE(entries.at(1).body, QByteArray("file content"));
    }

    void sequentialBodyIsNotRedirected()
    {
        server().faults().add(
            Fault::onPath(QStringLiteral("^/put$")).redirect(307, url(QStringLiteral("/echo"))));
        auto *job = new RequestJob(account(), url(QStringLiteral("/put")), "PUT");
        job->body = new SequentialDevice("data");
        // A sequential device can't tell its total size, so the length is given by hand: 4 for
        // "data".
        job->request.setHeader(QNetworkRequest::ContentLengthHeader, 4);
        TestSupport::LogCapture log;
        const auto outcome = run(job);
        QCOMPARE(outcome.status, 307);
        QCOMPARE(log.count(QStringLiteral("cannot redirect request with sequential body")), 1);
    }

    void credentialsStayWithTheirOrigin()
    {
        // A second server listens on a port of its own. The port is part of an origin, so this
        // counts as a foreign one even on the same machine.
        FileServer other;
        QVERIFY(other.start());
        const QUrl elsewhere(other.url().toString() + QStringLiteral("/status.php"));
        server().faults().add(Fault::onPath(QStringLiteral("^/away$")).redirect(302, elsewhere));
        server().faults().add(
            Fault::onPath(QStringLiteral("^/near$")).redirect(302, url(QStringLiteral("/status.php"))));

        TestSupport::LogCapture log;
        const auto away = run(new RequestJob(account(), url(QStringLiteral("/away"))));
        QCOMPARE(away.status, 200);
        // The first request did carry the credentials; otherwise their absence at the other server
        // would prove nothing.
        QVERIFY(server().journal().last().headers.contains("Authorization"));
        QCOMPARE(other.journal().size(), 1);
        QVERIFY(!other.journal().last().headers.contains("Authorization"));
        QCOMPARE(log.count(QStringLiteral("redirect target mismatches origin, removing credentials")), 1);

        // Drops the entry of the first part, so that entry 1 below is the redirected request of
        // /near.
        server().journal().clear();
        const auto near = run(new RequestJob(account(), url(QStringLiteral("/near"))));
        QCOMPARE(near.status, 200);
        const auto entries = server().journal().entries();
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries.at(1).headers.value("Authorization").startsWith("Basic "));

        // The account strips requests to other origins too, so the job's own rule only shows
        // in the request it hands on: the credentials of the request's origin stay behind.
        QNetworkRequest sent(url(QStringLiteral("/away")));
        sent.setRawHeader("Authorization", "Basic c2VjcmV0");
        // Called directly on a request that already has an Authorization header. For the foreign
        // target the header must go and the skip attribute be set, which keeps the credentials
        // from being added again; for the account's own server both stay as they were.
        const QNetworkRequest onward = RequestJob::redirectRequest(sent, elsewhere, false);
        QVERIFY(!onward.hasRawHeader("Authorization"));
        QVERIFY(onward.attribute(SkipCredentialsAttribute).toBool());
        const QUrl status = url(QStringLiteral("/status.php"));
        const QNetworkRequest within = RequestJob::redirectRequest(sent, status, false);
        QCOMPARE(within.rawHeader("Authorization"), QByteArray("Basic c2VjcmV0"));
        QVERIFY(!within.attribute(SkipCredentialsAttribute).toBool());
    }

    // The cookies of a redirected request are the jar's for the target, never the ones the
    // first request carried for the account's server.
    void cookiesStayWithTheirHost()
    {
        // A logged-in request leaves the server's session cookie in the account's jar.
        run(new RequestJob(account(), url(QStringLiteral("/remote.php/dav/files/alice/")), "PROPFIND"));
        // A precondition for the rest: with an empty jar no request would carry a cookie, and the
        // checks on the other server would pass for the wrong reason.
        QVERIFY(!account()
                     ->networkAccessManager()
                     ->cookieJar()
                     ->cookiesForUrl(url(QStringLiteral("/")))
                     .isEmpty());

        FileServer other;
        QVERIFY(other.start());
        QUrl elsewhere = other.url();
        // Cookies are kept apart by host and not by port. Under the same host name the jar would
        // rightly send them to the second server as well, so that server is addressed by another
        // name.
        elsewhere.setHost(QStringLiteral("localhost"));
        elsewhere.setPath(QStringLiteral("/status.php"));
        server().faults().add(Fault::onPath(QStringLiteral("^/away$")).redirect(302, elsewhere));
        // The login request is dropped from the journal, so that what follows sees just the
        // redirected exchange.
        server().journal().clear();

        const auto outcome = run(new RequestJob(account(), url(QStringLiteral("/away"))));
        QCOMPARE(outcome.status, 200);
        QVERIFY(server().journal().last().headers.value("Cookie").contains("tv_session="));
        QCOMPARE(other.journal().size(), 1);
        QVERIFY(!other.journal().last().headers.contains("Cookie"));
        QVERIFY(!other.journal().last().headers.contains("Authorization"));

        // Within the server the jar gives them back.
        server().faults().add(
            Fault::onPath(QStringLiteral("^/near$")).redirect(302, url(QStringLiteral("/status.php"))));
        server().journal().clear();
        QCOMPARE(run(new RequestJob(account(), url(QStringLiteral("/near")))).status, 200);
        QCOMPARE(server().journal().size(), 2);
        QVERIFY(server().journal().last().headers.value("Cookie").contains("tv_session="));
    }

    void httpsNeverFallsBackToHttp()
    {
        TestSupport::ServerAccountOptions options;
        options.tls = true;
        ServerAccount secure(options);
        QVERIFY(secure.isValid());
        // A real server that would answer, so a redirect followed by mistake would show in its
        // journal. An unreachable target couldn't be told from a refused one that way.
        FileServer plain;
        QVERIFY(plain.start());
        secure.server().faults().add(
            Fault::onPath(QStringLiteral("^/down$"))
                .redirect(302, QUrl(plain.url().toString() + QStringLiteral("/status.php"))));

        TestSupport::LogCapture log;
        const auto outcome = run(new RequestJob(secure.account(), secure.url(QStringLiteral("/down"))));
        QCOMPARE(outcome.status, 302);
        QCOMPARE(plain.journal().size(), 0);
        QCOMPARE(log.count(QStringLiteral("HTTPS->HTTP downgrade detected!")), 1);
    }

    // A server must not make the client read or write local files through a redirect.
    void redirectToAnotherSchemeIsRefused_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("PUT to file") << QByteArray("PUT") << "file";
        QTest::newRow("GET of file") << QByteArray("GET") << "file";
        QTest::newRow("PROPFIND to file") << QByteArray("PROPFIND") << "file";
        QTest::newRow("GET of ftp") << QByteArray("GET") << "ftp";
    }
    void redirectToAnotherSchemeIsRefused()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, scheme);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString existing = dir.filePath(QStringLiteral("existing"));
        {
            // The inner scope closes the file, and so writes its content out, before any request
            // can refer to it.
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("local secret");
        }
        // A GET is pointed at a file that exists, because reading it would succeed if the redirect
        // were followed. The writing verbs get a name that doesn't exist yet, so a local write
        // would show as a new file.
        const QString target = verb == "GET" ? existing : dir.filePath(QStringLiteral("written"));
        QUrl location = QUrl::fromLocalFile(target);
        if (scheme != QLatin1String("file")) {
            location = QUrl(QStringLiteral("%1://127.0.0.1/x").arg(scheme));
        }
        // 307 repeats verb and body, which makes it the redirect under which a PUT would still be
        // a PUT at the local target. A 303 would turn it into a GET and hide the case.
        server().faults().add(Fault::onPath(QStringLiteral("^/elsewhere$")).redirect(307, location));

        auto *job = new RequestJob(account(), url(QStringLiteral("/elsewhere")), verb);
        auto *buffer = new QBuffer;
        buffer->setData("uploaded");
        job->body = buffer;
        TestSupport::LogCapture log;
        const auto outcome = run(job);
        QVERIFY(outcome.finished);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("written"))));
        QCOMPARE(outcome.status, 307);
        // The refusal comes before the redirect is announced: no receiver hears of the target, and
        // the job ends with the 307 itself.
        QVERIFY(outcome.redirectCounts.isEmpty());
        QCOMPARE(log.count(QStringLiteral("redirect to an unsupported scheme")), 1);
    }

    void statusTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("401")
            << 401
            << "You need to sign in to continue. If you have trouble with your credentials, please reach "
               "out to your server administrator.";
        QTest::newRow("404") << 404
                             << QString::fromUtf8(
                                    "We couldn’t find what you were looking for. It might have been moved or "
                                    "deleted. If you need help, contact your server administrator.");
        QTest::newRow("423")
            << 423
            << "The resource you are trying to access is currently locked and cannot be modified. Please "
               "try changing it later, or contact your server administrator for assistance.";
        QTest::newRow("507")
            << 507
            << "The server does not have enough space to complete your request. Please check how much "
               "quota your user has by contacting your server administrator.";
        QTest::newRow("513") << 513
                             << QString::fromUtf8(
                                    "You don’t have permission to access this resource. If you believe this "
                                    "is an error, contact your server administrator to ask for assistance.");
        QTest::newRow("402 is not in the table") << 402 << QString::fromUtf8(defaultText);
        // Status 0 is no HTTP status but the mark for a connection closed before the reply.
        // statusTexts turns it into that fault, and finished() reports 0 for it.
        QTest::newRow("no HTTP answer") << 0 << QString::fromUtf8(defaultText);
    }
    void statusTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        if (status == 0)
            server().faults().add(Fault::onPath(QStringLiteral("^/fail$")).closeBeforeReply());
        else
            server().faults().add(Fault::onPath(QStringLiteral("^/fail$")).reply(status));
        const auto outcome = run(new RequestJob(account(), url(QStringLiteral("/fail"))));
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.networkErrors, 1);
        QCOMPARE(outcome.text, text);
    }

    void serverTextWins()
    {
        // The header's bytes are UTF-8, so the umlaut shows whether the job decodes them as such.
        // The server's text replaces the one the job would choose for the status.
        server().faults().add(
            Fault::onPath(QStringLiteral("^/fail$")).reply(500).withHeader("HV-ErrorString", "Über quota"));
        const auto outcome = run(new RequestJob(account(), url(QStringLiteral("/fail"))));
        QCOMPARE(outcome.text, QString::fromUtf8("Über quota"));
    }

    void errorBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("header");
        QTest::addColumn<QString>("text");

        const QByteArray davError =
            "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
            "<s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception>"
            "<s:message>No write access</s:message></d:error>";
        // The rows set the order of precedence: the header first, then the message in the body,
        // then the text for the status. The HTML row has neither of the first two and falls
        // through to the text for 403.
        QTest::newRow("message from the body") << davError << false << "No write access";
        QTest::newRow("header beats the body") << davError << true << "from header";
        QTest::newRow("not an error document")
            << QByteArray("<html>nope</html>") << false
            << QString::fromUtf8(
                   "You don’t have access to this resource. If you think this is a mistake, please contact "
                   "your server administrator.");
    }
    void errorBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, header);
        QFETCH(QString, text);
        auto fault = Fault::onPath(QStringLiteral("^/denied$")).reply(403, body, "application/xml");
        if (header)
            fault.withHeader("HV-ErrorString", "from header");
        server().faults().add(fault);
        auto *job = new RequestJob(account(), url(QStringLiteral("/denied")));
        // Without it finished() would use errorString(), which is not given the body, and the
        // "message from the body" row would find no text there.
        job->parseBody = true;
        const auto outcome = run(job);
        QCOMPARE(outcome.text, text);
        // The body is handed out either way.
        QCOMPARE(outcome.body, body);
    }

    void extractFromErrorDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("exception");

        QTest::newRow("both") << QByteArray(
            "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\"><s:exception>E</s:exception><s:message>M</s:message></d:error>")
                              << "M"
                              << "E";
        // An empty message counts as none, so the exception's name takes its place and the user
        // sees at least something.
        QTest::newRow("empty message gives the exception")
            << QByteArray("<error><exception>E</exception><message></message></error>") << "E"
            << "E";
        // The two functions differ here: extractErrorMessage() lets the later exception replace
        // the earlier one, while extractException() keeps the first.
        QTest::newRow("later exception replaces")
            << QByteArray("<error><exception>E1</exception><exception>E2</exception></error>") << "E2"
            << "E1";
        QTest::newRow("root is not error") << QByteArray("<response><message>M</message></response>") << ""
                                           << "";
        QTest::newRow("not XML") << QByteArray("{\"message\":\"M\"}") << ""
                                 << "";
        QTest::newRow("nested message")
            << QByteArray("<error><detail><message>deep</message></detail></error>") << "deep"
            << "";
        // The document breaks off after the exception was read. What was found before that point
        // is still used, not thrown away for the sake of the parse error.
        QTest::newRow("broken after exception") << QByteArray("<error><exception>E</exception><mess") << "E"
                                                << "E";
    }
    void extractFromErrorDocuments()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, exception);
        QCOMPARE(extractErrorMessage(body), message);
        QCOMPARE(extractException(body), exception);
        // The extracted text is added in brackets, so "Base" with message "M" gives "Base (M)".
        // Without a message the base text stands alone, with no empty brackets.
        QCOMPARE(errorMessage(QStringLiteral("Base"), body),
            message.isEmpty() ? QStringLiteral("Base") : QStringLiteral("Base (%1)").arg(message));
    }

    void rejectedCredentials_data()
    {
        QTest::addColumn<bool>("ignore");
        QTest::newRow("reported") << false;
        QTest::newRow("ignored") << true;
    }
    void rejectedCredentials()
    {
        QFETCH(bool, ignore);
        auto *credentials = _fixture->credentials();
        // The credentials belong to the shared fixture, so the proper user is put back right after
        // the run and ahead of the checks. A failed check would otherwise leave all later tests
        // signed in as the wrong user.
        const QString user = credentials->user();
        credentials->setUser(QStringLiteral("mallory"));

        QSignalSpy invalid(account().data(), &Account::invalidCredentials);
        auto *job = new RequestJob(account(), account()->davUrl(), "PROPFIND");
        job->setIgnoreCredentialFailure(ignore);
        TestSupport::LogCapture log;
        const auto outcome = run(job);
        credentials->setUser(user);

        QCOMPARE(outcome.status, 401);
        // Ignoring the failure silences the account's signal and the warning in the log. The job's
        // own networkError is emitted in either case.
        QCOMPARE(outcome.networkErrors, 1);
        QCOMPARE(invalid.count(), ignore ? 0 : 1);
        QCOMPARE(log.count(QStringLiteral("AuthenticationRequiredError"), QtWarningMsg), ignore ? 0 : 1);
    }

    // Only the account's own server, asked with the credentials, can reject them.
    void foreignRejectionKeepsTheCredentials_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("invalidations");
        QTest::newRow("the account's server") << "own" << 1;
        QTest::newRow("another server") << "other" << 0;
        QTest::newRow("redirected to another server") << "to other" << 0;
        // Here the 401 does come from the account's server, but to a request that arrived by way
        // of a foreign one and so without credentials. It says nothing about whether they are
        // valid.
        QTest::newRow("redirected from another server, without credentials") << "from other" << 0;
    }
    void foreignRejectionKeepsTheCredentials()
    {
        QFETCH(QString, route);
        QFETCH(int, invalidations);
        FileServer other;
        QVERIFY(other.start());
        const QUrl otherDenied(other.url().toString() + QStringLiteral("/denied"));
        other.faults().add(Fault::onPath(QStringLiteral("^/denied$")).reply(401));
        const QUrl ownDenied = url(QStringLiteral("/denied"));
        other.faults().add(Fault::onPath(QStringLiteral("^/back$")).redirect(302, ownDenied));
        server().faults().add(Fault::onPath(QStringLiteral("^/denied$")).reply(401));
        server().faults().add(Fault::onPath(QStringLiteral("^/away$")).redirect(302, otherDenied));
        // All faults are set up for every row; the rows differ just in where the request starts.
        // "own" and "other" meet the 401 directly, the remaining two after one redirect in either
        // direction.
        const QMap<QString, QUrl> start = {
            {QStringLiteral("own"), ownDenied},
            {QStringLiteral("other"), otherDenied},
            {QStringLiteral("to other"), url(QStringLiteral("/away"))},
            {QStringLiteral("from other"), QUrl(other.url().toString() + QStringLiteral("/back"))},
        };

        QSignalSpy invalid(account().data(), &Account::invalidCredentials);
        const auto outcome = run(new RequestJob(account(), start.value(route)));
        QCOMPARE(outcome.status, 401);
        QCOMPARE(outcome.error, QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(invalid.count(), invalidations);
    }

    void credentialsMayRetry()
    {
        // The one-time fault is added first and takes the first request; the second request falls
        // to the rule behind it. The first try thus gets a 500, the retry a 200.
        server().faults().add(Fault::onPath(QStringLiteral("^/flaky$")).once().reply(500));
        server().faults().add(Fault::onPath(QStringLiteral("^/flaky$")).reply(200, "ok"));
        int retries = 0;
        _fixture->credentials()->retryIfNeededHook = [&retries](AbstractNetworkJob *job) {
            // Allows one retry. The first call finds 0 and sends the job again; a further call
            // would find 1 and return false, so a server that kept failing would end the job
            // instead of looping.
            if (retries++ > 0)
                return false;
            job->retry();
            return true;
        };
        const auto outcome = run(new RequestJob(account(), url(QStringLiteral("/flaky"))));
        // The hook refers to the local counter, and the credentials outlive this function. It has
        // to be removed before any check below can return early.
        _fixture->credentials()->retryIfNeededHook = nullptr;
        QCOMPARE(outcome.status, 200);
        QCOMPARE(outcome.networkErrors, 0);
        // Both sends show in the journal, while the job reported no network error for the first: a
        // failure that is retried stays between the job and the credentials.
        QCOMPARE(server().journal().size(), 2);
    }

    void http2ResendsAreLimited_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("requests");
        // A body that can be rewound is sent once and then again up to three times, 4 requests in
        // all. The other two kinds can't be repeated, so the first failure is final and the count
        // stays at 1.
        QTest::newRow("three re-sends") << "buffer" << 4;
        QTest::newRow("sequential body is not re-sent") << "sequential" << 1;
        QTest::newRow("multi-part body is not re-sent") << "multipart" << 1;
    }
    void http2ResendsAreLimited()
    {
        QFETCH(QString, body);
        QFETCH(int, requests);
        // An account of its own, as its access manager comes from the special credentials. The
        // host "h" is not contacted, because ResendReply answers in place of the network.
        auto fakeAccount = Account::create();
        fakeAccount->setUrl(QUrl(QStringLiteral("https://h")));
        auto *credentials = new ResendCredentials;
        fakeAccount->setCredentials(credentials);

        auto *job = new RequestJob(fakeAccount, QUrl(QStringLiteral("https://h/x")), "PUT");
        if (body == QLatin1String("sequential")) {
            job->body = new SequentialDevice("body");
        } else if (body == QLatin1String("multipart")) {
            job->multiPart = formWithOnePart("body");
        } else {
            auto *buffer = new QBuffer;
            buffer->setData("body");
            job->body = buffer;
        }
        const auto outcome = run(job);
        // The count is read through the pointer the credentials kept when they created the
        // manager. Whatever the number of re-sends, the job reports a single network error at the
        // end.
        QCOMPARE(credentials->manager->requests, requests);
        QCOMPARE(outcome.networkErrors, 1);
        QCOMPARE(outcome.error, QNetworkReply::ContentReSendError);
    }

    // The connection check rebuilds the access manager while jobs run; they still get their answer.
    void runningJobSurvivesANewAccessManager()
    {
        // The delay of 300 ms keeps the request open while the access manager is replaced; an
        // immediate answer could arrive before the replacement and test nothing.
        server().faults().add(Fault::onPath(QStringLiteral("^/late$")).reply(200, "late").delay(300));
        auto *job = new RequestJob(account(), url(QStringLiteral("/late")));
        // run() can't be used here because the manager has to be replaced between the start and
        // the waiting, so its steps are repeated by hand. The status is copied on done(), as the
        // job is gone after the wait.
        QSignalSpy destroyed(job, &QObject::destroyed);
        bool finished = false;
        int status = 0;
        connect(job, &RequestJob::done, this, [&] {
            finished = true;
            status = job->status;
        });
        job->start();
        // Called with the request already sent. The reply was made by the old manager, so the job
        // gets its answer just if that reply outlives the replacement.
        account()->resetNetworkAccessManager();
        QVERIFY(destroyed.wait(5000));
        QVERIFY(finished);
        QCOMPARE(status, 200);
    }

    void timeoutPauser()
    {
        // A reply no job adopted has no timer: nothing happens.
        QNetworkAccessManager plain;
        auto *bare = plain.get(QNetworkRequest(url(QStringLiteral("/status.php"))));
        {
            // Created and destroyed while the reply is still running. Both ends of the pauser's
            // life have to cope with a reply that has no job behind it.
            NetworkJobTimeoutPauser pauser(bare);
        }
        QVERIFY(TestSupport::waitForFinished(bare));

        // The reply must not finish by itself, or the clock could stop for a reason other than the
        // pauser.
        server().faults().add(Fault::onPath(QStringLiteral("^/hold$")).neverAnswer());
        QPointer<RequestJob> job = new RequestJob(account(), url(QStringLiteral("/hold")));
        job->start();
        QVERIFY(job->isTimerRunning());
        {
            // Pauses for exactly as long as the inner scope lasts: the clock stops on construction
            // and is running again after destruction.
            NetworkJobTimeoutPauser pauser(job->reply());
            QVERIFY(!job->isTimerRunning());
        }
        QVERIFY(job->isTimerRunning());
        // Held by a unique_ptr so that the order can be turned round: the job is deleted first and
        // the pauser after it.
        auto pauser = std::make_unique<NetworkJobTimeoutPauser>(job->reply());
        delete job.data();
        pauser.reset(); // its job is gone: restarts nothing, touches nothing
        QVERIFY(job.isNull());
    }
};

// Runs the tests on a QCoreApplication, without a graphical platform. The event loop it brings is
// what the jobs, timers and queued calls above depend on.
QTEST_GUILESS_MAIN(TestAbstractNetworkJob)
#include "testabstractnetworkjob.moc"
