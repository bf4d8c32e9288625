// The OCS jobs against the test server: request shape below an account URL with a sub-path, the
// OCS status code found in every kind of reply, verbs and bodies, and the two DELETE jobs.
#include "deletejob.h"
#include "jsonapijob.h"
#include "logcapture.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::ServerAccount;

namespace {

// statusCode() counts log messages under this category alone, so the same text logged under
// another category would not satisfy or upset its counts.
const QByteArray jsonApiCategory = "brevora.sync.networkjob.jsonapi";
const QString probePath = QStringLiteral("ocs/v2.php/probe");
// Faults match the path as the server sees it, so this one carries the "/sub" that initTestCase()
// puts below the account URL, while probePath is what a job is given. The two must change
// together, or the fault no longer answers the probe. The anchors keep longer paths out.
const QString probePattern = QStringLiteral("^/sub/ocs/v2.php/probe$");

// Runs one JSON job to its end and keeps what it reported.
struct JsonResult
{
    // Tells a job that never reported from one that reported a null document, which is a regular
    // outcome in several tests here.
    bool received = false;
    QJsonDocument json;
    // Stays -1 when nothing was reported. It cannot be mistaken for 0, which the job reports when
    // it finds no status code.
    int statusCode = -1;
};

// The caller creates the job and this function starts it, so verb, body, limits and further
// connections must be set before the call. The job is not touched after the wait, because it may
// have deleted itself by then.
JsonResult runJson(JsonApiJob *job, int waitMs = 10000)
{
    JsonResult result;
    // The spy has to exist before start(), or an early signal would be missed.
    QSignalSpy spy(job, &JsonApiJob::jsonReceived);
    job->start();
    // wait() only sees signals that arrive while it runs. Should the job have reported within
    // start(), wait() times out and returns false, and the check for an empty spy still lets that
    // result through.
    if (!spy.wait(waitMs) && spy.isEmpty())
        return result;
    result.received = true;
    // The spy keeps its own copies of the arguments of the first report, so they can be read after
    // the job is gone.
    result.json = spy.at(0).at(0).value<QJsonDocument>();
    result.statusCode = spy.at(0).at(1).toInt();
    return result;
}

} // namespace

// Runs the jobs against one server and account that all tests share. The usual course of a test is
// to add a fault that fixes the reply, connect to the job's signals, start it, and then compare
// what it reported and what the server's journal recorded. Since the server outlives the single
// test, init() has to undo whatever the one before it left behind.
class TestJsonApiJob : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // Null until initTestCase() has run, so account() and server() must not be called earlier.
    // Being declared after _config, it is also destroyed before it.
    std::unique_ptr<ServerAccount> _fixture;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }

private slots:
    void initTestCase()
    {
        TestSupport::ServerAccountOptions options;
        // With a base path, a job that built its URL from the host alone would miss the "/sub"
        // that the fault patterns and expected request paths contain.
        options.basePath = "/sub";
        _fixture = std::make_unique<ServerAccount>(options);
        QVERIFY(_fixture->isValid());
    }

    // Qt Test calls this before every test function and every data row. Faults added without
    // once() would otherwise go on answering later rows, checks of the journal's size would count
    // old requests, and the slash that requestShape() appends to the account URL would stay.
    void init()
    {
        server().faults().clear();
        server().journal().clear();
        account()->setUrl(server().url());
    }

    void requestShape_data()
    {
        // The four rows combine a slash at the end of the account URL with one at the start of the
        // path. They share one expected request path, so a slash may be neither doubled nor lost
        // at the seam.
        QTest::addColumn<bool>("accountUrlSlash");
        QTest::addColumn<QString>("path");
        QTest::newRow("relative path") << false << QStringLiteral("ocs/v1.php/cloud/user");
        QTest::newRow("leading slash") << false << QStringLiteral("/ocs/v1.php/cloud/user");
        QTest::newRow("account URL with slash") << true << QStringLiteral("ocs/v1.php/cloud/user");
        QTest::newRow("both slashes") << true << QStringLiteral("/ocs/v1.php/cloud/user");
    }
    void requestShape()
    {
        QFETCH(bool, accountUrlSlash);
        QFETCH(QString, path);
        if (accountUrlSlash)
            account()->setUrl(QUrl(server().url().toString() + QLatin1Char('/')));

        const auto result = runJson(new JsonApiJob(account(), path));
        QVERIFY(result.received);
        // The code comes from the OCS body: v1 reports success as 100 although the HTTP status is
        // 200.
        QCOMPARE(result.statusCode, 100);
        QCOMPARE(result.json.object().value("ocs").toObject().value("data").toObject().value("id").toString(),
            QStringLiteral("alice"));

        // Exactly one request also means that last() below is the job's own first request and not
        // a repeated one.
        QCOMPARE(server().journal().size(), 1);
        const auto request = server().journal().last();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/sub/ocs/v1.php/cloud/user"));
        // The test adds no query item, so this one comes from the job itself.
        QCOMPARE(request.query, QByteArray("format=json"));
        QCOMPARE(request.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QVERIFY(request.headers.contains("Authorization"));
    }

    void queryItemsComeBeforeFormat()
    {
        auto job = new JsonApiJob(account(), probePath);
        QUrlQuery first;
        first.addQueryItem(QStringLiteral("dropped"), QStringLiteral("1"));
        // A later addQueryParams() replaces the items of an earlier one, despite its name:
        // "dropped" must not appear in the query below. Callers therefore have to pass their items
        // in one call.
        job->addQueryParams(first);
        QUrlQuery second;
        second.addQueryItem(QStringLiteral("search"), QStringLiteral("a b&c"));
        second.addQueryItem(QStringLiteral("limit"), QStringLiteral("5"));
        job->addQueryParams(second);
        job->addRawHeader("X-Extra", "one");
        // The same header set twice keeps the last value, here "two", and is not sent as a joined
        // list.
        job->addRawHeader("X-Extra", "two");
        server().faults().add(
            Fault::onPath(probePattern).reply(200, R"({"ocs":{"meta":{"statuscode":200}}})"));

        QVERIFY(runJson(job).received);
        const auto request = server().journal().last();
        // The blank becomes %20 and the ampersand inside the value %26, so "a b&c" remains one
        // item. The job's own format item follows the caller's.
        QCOMPARE(request.query, QByteArray("search=a%20b%26c&limit=5&format=json"));
        QCOMPARE(request.headers.value("X-Extra"), QByteArray("two"));
    }

    // Each row pairs a reply with the reported code, whether a document comes with it, and whether
    // the invalid JSON warning is logged. These vary independently: a reply can yield a document
    // without a code, or a code without a document.
    void statusCode_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("hasDocument");
        QTest::addColumn<bool>("invalidJsonWarning");

        QTest::newRow("OCS JSON") << 200
                                  << QByteArray(
                                         R"({"ocs":{"meta":{"status":"ok","statuscode":100},"data":{}}})")
                                  << 100 << true << false;
        QTest::newRow("first statuscode wins")
            << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":{"statuscode":404}}})") << 200
            << true << false;
        // The body is valid JSON and arrives as a document, yet the code is 0. The code is thus
        // looked up in the reply's text, with the digits directly after the colon, and not in the
        // parsed document.
        QTest::newRow("blank after the colon")
            << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode": 100}}})") << 0 << true << false;
        // 99999999999 exceeds 2147483647, the largest 32-bit int. The result is 0 and not a
        // wrapped number.
        QTest::newRow("number too large")
            << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":99999999999}}})") << 0 << true << false;
        QTest::newRow("JSON without status code")
            << 200 << QByteArray(R"({"data":[]})") << 0 << true << false;
        // With this exact declaration the code is read from the XML element. The next row differs
        // only by the encoding attribute and yields 0. Neither is JSON, so both give a null
        // document and one warning.
        QTest::newRow("XML with the plain declaration")
            << 200
            << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>997</statuscode></meta></ocs>")
            << 997 << false << true;
        QTest::newRow("XML declaration with encoding")
            << 200
            << QByteArray(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ocs><meta><statuscode>997</statuscode></meta></ocs>")
            << 0 << false << true;
        // An empty 304 passes on the HTTP status without a warning, whereas the empty 200 in the
        // next row counts as invalid JSON and gives 0.
        QTest::newRow("empty 304") << 304 << QByteArray() << 304 << false << false;
        QTest::newRow("empty 200") << 200 << QByteArray() << 0 << false << true;
        QTest::newRow("HTML") << 200 << QByteArray("<html><body>login</body></html>") << 0 << false << true;
        // OCS v2 failures carry the HTTP status, which the network layer reports as an error.
        QTest::newRow("v2 failure") << 404 << QByteArray(R"({"ocs":{"meta":{"statuscode":404}}})") << 404
                                    << false << false;
        QTest::newRow("server error") << 500 << QByteArray("boom") << 500 << false << false;
    }
    void statusCode()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, statusCode);
        QFETCH(bool, hasDocument);
        QFETCH(bool, invalidJsonWarning);
        // The content type is JSON in every row, the XML and HTML ones included, so the differing
        // results come from the status and the body alone.
        server().faults().add(Fault::onPath(probePattern).reply(httpStatus, body, "application/json"));

        // Created before the job so that the messages of the whole run are counted.
        TestSupport::LogCapture log;
        const auto result = runJson(new JsonApiJob(account(), probePath));
        QVERIFY(result.received);
        QCOMPARE(result.statusCode, statusCode);
        QCOMPARE(!result.json.isNull(), hasDocument);
        QCOMPARE(log.count(QStringLiteral("invalid JSON!"), jsonApiCategory), invalidJsonWarning ? 1 : 0);
        // One such line is logged per job, whatever the outcome.
        QCOMPARE(log.count(QStringLiteral("JsonApiJob of"), jsonApiCategory), 1);
    }

    // No fault is added here, so the codes are those of the test server's own OCS replies: 100 for
    // a v1 success and 200 for a v2 success.
    void statusCodeOfTheServersOwnReplies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("hasDocument");
        QTest::newRow("v1 success") << QStringLiteral("ocs/v1.php/cloud/capabilities") << 100 << true;
        QTest::newRow("v2 success") << QStringLiteral("ocs/v2.php/cloud/capabilities") << 200 << true;
        // v1 keeps HTTP 200 for a failure and reports it in the body.
        QTest::newRow("v1 app password of the main login")
            << QStringLiteral("ocs/v1.php/core/apppassword") << 403 << true;
        // Here the failure is the HTTP status itself. The 403 is reported as in the v1 row, but
        // the document is null because the reply counts as a network error.
        QTest::newRow("v2 app password of the main login")
            << QStringLiteral("ocs/v2.php/core/apppassword") << 403 << false;
    }
    void statusCodeOfTheServersOwnReplies()
    {
        QFETCH(QString, path);
        QFETCH(int, statusCode);
        QFETCH(bool, hasDocument);
        auto job = new JsonApiJob(account(), path);
        // The app password rows need DELETE; the capabilities rows keep the job's default, GET.
        if (path.endsWith(QLatin1String("apppassword")))
            job->setVerb(SimpleApiJob::Delete);
        const auto result = runJson(job);
        QVERIFY(result.received);
        QCOMPARE(result.statusCode, statusCode);
        QCOMPARE(!result.json.isNull(), hasDocument);
    }

    void etagComesBeforeTheDocument()
    {
        server().faults().add(Fault::onPath(QStringLiteral("^/sub/ocs/v2.php/cloud/capabilities$"))
                                  .withHeader("ETag", "\"caps-1\""));
        auto job = new JsonApiJob(account(), QStringLiteral("ocs/v2.php/cloud/capabilities"));
        // Both signals write to one list, since two separate spies would show that each was
        // emitted but not which came first.
        QStringList events;
        int etagStatus = -1;
        connect(
            job, &JsonApiJob::etagResponseHeaderReceived, this, [&](const QByteArray &value, int statusCode) {
                events << QStringLiteral("etag ") + QString::fromLatin1(value);
                etagStatus = statusCode;
            });
        connect(job, &JsonApiJob::jsonReceived, this, [&] { events << QStringLiteral("json"); });
        const auto result = runJson(job);
        // The ETag is handed on with its quotes, just as the header carried it.
        QCOMPARE(events, (QStringList{QStringLiteral("etag \"caps-1\""), QStringLiteral("json")}));
        QCOMPARE(etagStatus, 200);
        QCOMPARE(result.statusCode, 200);
    }

    void networkErrorReportsNoEtag()
    {
        // The reply has both an ETag and an OCS body, so the missing signal and the null document
        // follow from the 503 and not from a lack of data.
        server().faults().add(Fault::onPath(probePattern)
                                  .reply(503, R"({"ocs":{"meta":{"statuscode":503}}})")
                                  .withHeader("ETag", "\"x\""));
        auto job = new JsonApiJob(account(), probePath);
        QSignalSpy etag(job, &JsonApiJob::etagResponseHeaderReceived);
        const auto result = runJson(job);
        QCOMPARE(result.statusCode, 503);
        QVERIFY(result.json.isNull());
        QCOMPARE(etag.count(), 0);
    }

    // The kind selects the fault in the test: 0 closes the connection before a reply, 1 cuts the
    // body, 2 never answers. With 0 and 2 no HTTP status arrives, so the reported code is 0.
    void lostConnectionsAndTimeouts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("statusCode");
        QTest::newRow("closed before the reply") << 0 << 0;
        // The headers had arrived: the HTTP status is reported with the null document.
        QTest::newRow("cut in the middle of the body") << 1 << 200;
        QTest::newRow("no answer") << 2 << 0;
    }
    void lostConnectionsAndTimeouts()
    {
        QFETCH(int, kind);
        QFETCH(int, statusCode);
        const QString path = QStringLiteral("ocs/v2.php/cloud/capabilities");
        // Unlimited: the network layer sends an idempotent request again once after a lost connection.
        Fault fault = Fault::onPath(QStringLiteral("^/sub/") + path + QLatin1Char('$'));
        if (kind == 0)
            fault.closeBeforeReply();
        else if (kind == 1)
            fault.closeMidBody(5);
        else
            fault.neverAnswer();
        server().faults().add(fault);

        // The pointer turns null when the job deletes itself, which has to happen after a failure
        // too. Deletion comes after jsonReceived, hence the retrying check further down.
        QPointer<JsonApiJob> job = new JsonApiJob(account(), path);
        // Far below the 10000 ms that runJson() waits, so the row without an answer is ended by
        // the job's own timeout.
        job->setTimeout(300);
        const auto result = runJson(job);
        QVERIFY(result.received);
        QCOMPARE(result.statusCode, statusCode);
        QVERIFY(result.json.isNull());
        QTRY_VERIFY(job.isNull());
        // A connection that was never answered may still be open on the server; closing it here
        // keeps it out of the next row.
        server().closeConnections();
    }

    // An OCS reply is read whole, so it is bounded: an endless one, one announcing gigabytes and
    // one trickling in past the deadline each end the job with a null document.
    // Each row makes one bound certain to end the reply first: the cap rows give the deadline
    // minutes, which no busy machine needs to send 8 MB on loopback; the trickle never nears
    // the cap.
    void unboundedReplies_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("deadlineMsec");
        QTest::addColumn<QString>("error");
        constexpr int minutes = 10 * 60 * 1000;
        // No length is announced, so the limit can only take effect while the bytes come in.
        // 8388608 is 8 * 1024 * 1024.
        QTest::newRow("endless") << Fault::onPath(probePattern).reply(200, R"({"ocs":)").endless(" ")
                                 << minutes << QStringLiteral("larger than the 8388608 bytes it may have");
        // The body is just two bytes, and the error names the announced size: the header alone is
        // enough to refuse the reply. 10737418240 also exceeds 32 bits, so a size cut down to an
        // int would show up in the text.
        QTest::newRow("announced 10 GB")
            << Fault::onPath(probePattern).reply(200, "{}").withHeader("Content-Length", "10737418240")
            << minutes
            << QStringLiteral("The server's reply of 10737418240 bytes is larger than the 8388608 bytes");
        QTest::newRow("trickling")
            << Fault::onPath(probePattern).reply(200, R"({"ocs":)").endless(" ").slow(1, 100) << 1500
            << QStringLiteral("The server took too long to respond.");
    }
    void unboundedReplies()
    {
        QFETCH(Fault, fault);
        QFETCH(int, deadlineMsec);
        QFETCH(QString, error);
        server().faults().add(fault);
        QPointer<JsonApiJob> job = new JsonApiJob(account(), probePath);
        // The defaults are checked before setReplyLimits() changes them. After that only the
        // deadline differs, and the size limit stays the one that OCS jobs normally have.
        QCOMPARE(job->maxReplyBytes(), SimpleApiJob::maxOcsReplyBytes);
        QCOMPARE(job->replyDeadlineMsec(), qint64(AbstractNetworkJob::httpTimeoutMsec()));
        job->setReplyLimits(job->maxReplyBytes(), deadlineMsec);
        QString text;
        // The error text has to be fetched while the signal is being delivered, because the job
        // deletes itself afterwards and runJson() returns no error string.
        connect(job.data(), &JsonApiJob::jsonReceived, this, [&text, job] { text = job->errorString(); });
        // Waits ten seconds longer than the job may take, for example 11500 ms for the trickling
        // row, so that the job's deadline comes before the test's.
        const auto result = runJson(job, deadlineMsec + 10000);
        QVERIFY(result.received);
        QVERIFY(result.json.isNull());
        QVERIFY2(text.contains(error), qPrintable(text));
        QTRY_VERIFY(job.isNull());
        server().closeConnections();
    }

    // Names are matched with their case, so "post" falls back to GET just as an unknown or empty
    // name does.
    void stringToVerb_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("verb");
        QTest::newRow("GET") << QStringLiteral("GET") << int(SimpleApiJob::Get);
        QTest::newRow("POST") << QStringLiteral("POST") << int(SimpleApiJob::Post);
        QTest::newRow("PUT") << QStringLiteral("PUT") << int(SimpleApiJob::Put);
        QTest::newRow("DELETE") << QStringLiteral("DELETE") << int(SimpleApiJob::Delete);
        QTest::newRow("lower-case post") << QStringLiteral("post") << int(SimpleApiJob::Get);
        QTest::newRow("PATCH") << QStringLiteral("PATCH") << int(SimpleApiJob::Get);
        QTest::newRow("empty") << QString() << int(SimpleApiJob::Get);
    }
    void stringToVerb()
    {
        QFETCH(QString, text);
        QFETCH(int, verb);
        // May live on the stack because it is never started; the started jobs in these tests are
        // created with new and delete themselves.
        SimpleApiJob job(account(), probePath);
        // PUT is set first to show two things: the fallback is GET and not the job's current verb,
        // and stringToVerb() only converts, leaving the job's own verb as it was.
        job.setVerb(SimpleApiJob::Put);
        QCOMPARE(int(job.stringToVerb(text)), verb);
        QCOMPARE(job.verbToString(), QByteArray("PUT"));
    }

    void verbsAndBodies_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("GET") << "GET" << QByteArray() << QByteArray("GET");
        QTest::newRow("POST with a body") << "POST" << QByteArray("a=1") << QByteArray("POST");
        QTest::newRow("POST without a body") << "POST" << QByteArray() << QByteArray("POST");
        QTest::newRow("PUT without a body") << "PUT" << QByteArray() << QByteArray("PUT");
        QTest::newRow("DELETE") << "DELETE" << QByteArray() << QByteArray("DELETE");
        // Every value of the enum has a name, so an unknown name is the way into the fallback.
        QTest::newRow("unknown verb") << "PATCH" << QByteArray() << QByteArray("GET");
    }
    void verbsAndBodies()
    {
        QFETCH(QString, verb);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, method);
        // 202 is neither the usual 200 nor an OCS code, so finding it in the signal shows that a
        // simple job passes on the HTTP status. The body is not JSON, which does not matter to it.
        server().faults().add(Fault::onPath(probePattern).reply(202, "ignored"));

        auto job = new SimpleApiJob(account(), probePath);
        job->setVerb(job->stringToVerb(verb));
        job->setBody(body);
        QUrlQuery query;
        // The value already contains an escaped slash. It must arrive as %2F, neither decoded to a
        // plain slash nor escaped again to %252F.
        query.addQueryItem(QStringLiteral("path"), QStringLiteral("/A%2Fb.txt"));
        job->addQueryParams(query);
        QSignalSpy result(job, &SimpleApiJob::resultReceived);
        job->start();
        QVERIFY(result.wait());
        QCOMPARE(result.at(0).at(0).toInt(), 202);

        const auto request = server().journal().last();
        QCOMPARE(request.method, method);
        // Rows without a body must send none, whatever the verb.
        QCOMPARE(request.body, body);
        QCOMPARE(request.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        // A simple job asks for no particular format; the query stays in the URL whatever the verb
        // (a POST without a device would have it sent as its body).
        QCOMPARE(request.query, QByteArray("path=/A%2Fb.txt"));
    }

    // resultReceived is emitted for failures as well, so a caller has to look at the code to tell
    // them from a success.
    void simpleJobReportsFailuresByHttpStatus()
    {
        server().faults().add(Fault::onPath(probePattern).reply(500, "boom"));
        auto job = new SimpleApiJob(account(), probePath);
        QSignalSpy result(job, &SimpleApiJob::resultReceived);
        job->start();
        QVERIFY(result.wait());
        QCOMPARE(result.at(0).at(0).toInt(), 500);
    }

    void jsonBody_data()
    {
        QTest::addColumn<QJsonDocument>("document");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("object") << QJsonDocument(QJsonObject{{"statusType", "away"}})
                                << QByteArray("application/json");
        // A null document stands for no body at all: nothing is sent, and no JSON content type is
        // set either.
        QTest::newRow("null document") << QJsonDocument() << QByteArray();
    }
    void jsonBody()
    {
        QFETCH(QJsonDocument, document);
        QFETCH(QByteArray, contentType);
        server().faults().add(
            Fault::onPath(probePattern).reply(200, R"({"ocs":{"meta":{"statuscode":200}}})"));
        auto job = new JsonApiJob(account(), probePath);
        job->setVerb(SimpleApiJob::Put);
        job->setBody(document);
        QVERIFY(runJson(job).received);

        const auto request = server().journal().last();
        QCOMPARE(request.method, QByteArray("PUT"));
        // Compared byte for byte, so the indented form is part of what is expected; compact JSON
        // would fail here.
        QCOMPARE(request.body, document.isNull() ? QByteArray() : document.toJson(QJsonDocument::Indented));
        QCOMPARE(request.headers.value("Content-Type"), contentType);
    }

    void bodyContentIsNeverLogged()
    {
        server().faults().add(
            Fault::onPath(probePattern).reply(200, R"({"ocs":{"meta":{"statuscode":200}}})"));
        // The rule switches on every category and level, so that debug messages are searched as
        // well.
        TestSupport::LogCapture log(QStringLiteral("*=true"));
        auto job = new JsonApiJob(account(), probePath);
        job->setVerb(SimpleApiJob::Post);
        job->setBody(QJsonDocument(QJsonObject{{"shareWith", "bob"}, {"password", "hunter2"}}));
        QVERIFY(runJson(job).received);
        // Proves that the password was really part of the request. Together with the next check,
        // that the message about the body was captured, it keeps the final count of 0 from passing
        // merely because nothing was sent or logged.
        QCOMPARE(server().journal().last().body.contains("hunter2"), true);
        QVERIFY(log.contains(QStringLiteral("Set body for request:")));
        QCOMPARE(log.count(QStringLiteral("hunter2")), 0);
    }

    // A redirected or re-sent request must not lose its body on the way.
    void bodySurvivesARedirect()
    {
        // By the HTTP standard a 307 keeps the method and the body, so the POST must be repeated
        // in full at the new address. The second fault answers there, and its 200 is the code the
        // job reports.
        server().faults().add(Fault::onPath(probePattern)
                                  .once()
                                  .redirect(307, _fixture->url(QStringLiteral("/ocs/v2.php/moved"))));
        server().faults().add(Fault::onPath(QStringLiteral("^/sub/ocs/v2.php/moved$"))
                                  .reply(200, R"({"ocs":{"meta":{"statuscode":200}}})"));
        auto job = new JsonApiJob(account(), probePath);
        job->setVerb(SimpleApiJob::Post);
        job->setBody(QJsonDocument(QJsonObject{{"message", "hello"}}));
        const auto result = runJson(job);
        QCOMPARE(result.statusCode, 200);

        // The journal holds the original request and the redirected one, so last() is the
        // redirected one.
        QCOMPARE(server().journal().size(), 2);
        const auto moved = server().journal().last();
        QCOMPARE(moved.method, QByteArray("POST"));
        QCOMPARE(
            moved.body, QJsonDocument(QJsonObject{{"message", "hello"}}).toJson(QJsonDocument::Indented));
    }

    void deleteApiJob_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("fileSignal");
        QTest::newRow("success") << 200 << true;
        QTest::newRow("failure") << 500 << false;
    }
    // The HTTP status is reported through result in both rows. On success finishedSignal follows
    // it, on failure it is not emitted; the single event list checks this order too.
    void deleteApiJob()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, fileSignal);
        // The job is given "A/gone", and the request goes to that path below the files of the
        // account's user.
        server().faults().add(Fault::onPath(QStringLiteral("^/sub/remote.php/dav/files/alice/A/gone$"))
                                  .reply(httpStatus, "done"));

        QPointer<DeleteApiJob> job = new DeleteApiJob(account(), QStringLiteral("A/gone"));
        QStringList events;
        connect(job, &DeleteApiJob::result, this, [&](int code) { events << QString::number(code); });
        connect(
            job, &SimpleFileJob::finishedSignal, this, [&] { events << QStringLiteral("finishedSignal"); });
        QSignalSpy result(job.data(), &DeleteApiJob::result);
        job->start();
        QVERIFY(result.wait());
        // wait() returns on result, but finishedSignal comes after it. Waiting until the job is
        // gone ensures that no event is still to come when the list is compared.
        QTRY_VERIFY(job.isNull());

        QStringList expected{QString::number(httpStatus)};
        if (fileSignal)
            expected << QStringLiteral("finishedSignal");
        QCOMPARE(events, expected);
        const auto request = server().journal().last();
        QCOMPARE(request.method, QByteArray("DELETE"));
        QCOMPARE(request.headers.value("OCS-APIREQUEST"), QByteArray("true"));
    }

    // The rows vary one thing at a time against the plain path form: the constructor, the folder
    // token, and the trash bin switch.
    void deleteJobHeaders_data()
    {
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<QByteArray>("folderToken");
        QTest::addColumn<bool>("skipTrashbin");
        QTest::newRow("path form") << false << QByteArray() << false;
        QTest::newRow("absolute URL") << true << QByteArray() << false;
        QTest::newRow("folder token") << false << QByteArray("tok-1") << false;
        QTest::newRow("skip the trash bin over the caller's header") << false << QByteArray() << true;
    }
    void deleteJobHeaders()
    {
        QFETCH(bool, absolute);
        QFETCH(QByteArray, folderToken);
        QFETCH(bool, skipTrashbin);
        // A row deletes this file, so each one has to create it anew.
        server().tree(QStringLiteral("alice")).putFile("A/doomed.txt", "x");

        // The caller's own trash bin header says "false". It is sent unchanged unless
        // setSkipTrashbin(true) is called, which must win and turn it into "true".
        const QMap<QByteArray, QByteArray> headers{
            {"X-B", "2"}, {"X-A", "1"}, {"X-BV-Skip-Trashbin", "false"}};
        // One constructor takes a complete URL, the other a path relative to the user's files.
        // Both must lead to the same request path below.
        DeleteJob *job = absolute
            ? new DeleteJob(account(),
                QUrl(server().davUrl(QStringLiteral("alice")).toString() + QStringLiteral("A/doomed.txt")),
                headers)
            : new DeleteJob(account(), QStringLiteral("A/doomed.txt"), headers);
        job->setFolderToken(folderToken);
        job->setSkipTrashbin(skipTrashbin);
        QSignalSpy finished(job, &SimpleFileJob::finishedSignal);
        int status = 0;
        // The status is read while the signal is delivered, as the spy keeps only the pointer and
        // the reply may be gone once the wait is over.
        connect(job, &SimpleFileJob::finishedSignal, this, [&](QNetworkReply *reply) {
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        job->start();
        QVERIFY(finished.wait());
        QCOMPARE(status, 204);
        // The file must really be gone from the server's tree; the 204 alone would not show that.
        QVERIFY(!server().tree(QStringLiteral("alice")).find("A/doomed.txt"));

        const auto request = server().journal().last();
        QCOMPARE(request.path, QByteArray("/sub/remote.php/dav/files/alice/A/doomed.txt"));
        QCOMPARE(request.headers.value("X-A"), QByteArray("1"));
        QCOMPARE(request.headers.value("X-B"), QByteArray("2"));
        // Without a token the expected value is empty.
        QCOMPARE(request.headers.value("e2e-token"), folderToken);
        QCOMPARE(request.headers.value("X-BV-Skip-Trashbin"),
            skipTrashbin ? QByteArray("true") : QByteArray("false"));
    }
};

// The jobs and the spies need an event loop but no windows, so the test runs without a display.
QTEST_GUILESS_MAIN(TestJsonApiJob)
#include "testjsonapijob.moc"
