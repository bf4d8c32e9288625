// The single-request WebDAV jobs against the test server: the ETag request, collection
// creation, PROPFIND and PROPPATCH of one resource, the existence check and the private-link
// lookup built on them.
#include "davnamespaces.h"
#include "entityexistsjob.h"
#include "filesystem.h"
#include "logcapture.h"
#include "lscoljob.h"
#include "mkcoljob.h"
#include "multistatusbuilder.h"
#include "networkjobs.h"
#include "propfindjob.h"
#include "proppatchjob.h"
#include "requestetagjob.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::LogCapture;
using TestSupport::MultistatusBuilder;
using TestSupport::ServerAccount;

namespace {

// Sends WebDAV jobs to a test server and checks the request bytes, the signals, the results and
// the log lines. One server account serves the whole class, and init() empties its faults and its
// request journal before a test, while the files in its tree stay. A test shapes the answer by
// putting nodes and properties into the tree or by adding a fault that matches a path, then starts
// a job, waits for its signals and often reads the last journal entry. That entry belongs to the
// job just run as long as nothing else has sent a request since.
const QByteArray hv = QByteArray(hvNamespaceC) + ':';
const QByteArray bv = QByteArray(bvNamespaceC) + ':';
// Server path of the account's files. Most jobs take a path relative to it, but EntityExistsJob is
// given the full path.
const QString filesPath = QStringLiteral("/remote.php/dav/files/alice/");
const char xmlType[] = "application/xml; charset=utf-8";

// Gives -1 for a null reply, which stays distinct from the 0 that toInt() yields when the reply
// has no HTTP status.
int statusOf(QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : -1;
}

} // namespace

// Jobs are created with new and not deleted by the tests. They destroy themselves after finishing,
// which urlsAreLoggedWithoutUserInfo() uses to learn that its jobs are done.
class TestDavJobs : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // Set in initTestCase(), so the three accessors below must not be called earlier. Being
    // declared after _config, it is destroyed before it.
    std::unique_ptr<ServerAccount> _fixture;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }
    // The tree of the same user that filesPath names.
    TestServer::ServerTree &tree() { return server().tree("alice"); }

    // Answers the next request for davPath with the given status and body. The path is escaped and
    // anchored at both ends, so "canned" does not also match "canned/x", and once() lets a later
    // request reach the normal server again.
    void cannedReply(
        const QString &davPath, int status, const QByteArray &body, const QByteArray &contentType = xmlType)
    {
        server().faults().add(
            Fault::onPath(QLatin1Char('^') + QRegularExpression::escape(filesPath + davPath) + '$')
                .once()
                .reply(status, body, contentType));
    }

    // Runs an ETag request for path and returns its one result.
    HttpResult<QByteArray> requestEtag(const QString &path, QList<QVariantList> *retrieved = nullptr)
    {
        auto *job = new RequestEtagJob(account(), path);
        QSignalSpy etags(job, &RequestEtagJob::etagRetrieved);
        QList<HttpResult<QByteArray>> results;
        connect(job, &RequestEtagJob::finishedWithResult, this,
            [&results](const HttpResult<QByteArray> &result) { results.append(result); });
        job->start();
        // The code -1 marks a failure of the waiting itself. It differs from the 0 of a lost
        // connection and from the HTTP statuses that the job reports.
        if (!QTest::qWaitFor([&] { return !results.isEmpty(); }, 10000))
            return HttpError{-1, QStringLiteral("no result")};
        // The event loop runs a little longer so that a second result, if the job sent one, is
        // counted below.
        QTest::qWait(20);
        if (results.size() != 1)
            return HttpError{-1, QStringLiteral("more than one result")};
        // QSignalSpy is itself a list of argument lists, so this copies the recorded emissions out
        // before the spy is destroyed.
        if (retrieved)
            *retrieved = etags;
        return results.first();
    }

private slots:
    // If the check fails here, Qt Test runs none of the test functions, which would otherwise use
    // an invalid fixture.
    void initTestCase()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
    }

    // Runs before each test function and each data row. Faults added without once() would
    // otherwise still act in the next test. The tree is not reset, so tests work in folders of
    // their own or put their files there again.
    void init()
    {
        server().faults().clear();
        server().journal().clear();
    }

    void etagRequestBody()
    {
        tree().mkpath("E");
        QVERIFY(requestEtag(QStringLiteral("E")).isValid());
        const auto request = server().journal().last();
        QCOMPARE(request.method, QByteArray("PROPFIND"));
        QCOMPARE(request.path, QByteArray("/remote.php/dav/files/alice/E"));
        QCOMPARE(request.headers.value("Depth"), QByteArray("0"));
        // Compared byte for byte, white space included. This job writes the element without a
        // space before the slash, unlike PropfindJob in propfindBody().
        QCOMPARE(request.body,
            QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
                       "    <d:getetag/>\n  </d:prop>\n</d:propfind>\n"));
    }

    // The server's ETag property in its different spellings, read through the real server.
    void etagNormalisation_data()
    {
        // The first column is the property value as the server sends it, the second the ETag
        // expected both in the result and in the signal. The weak marker, the quotes and a
        // trailing -gzip are removed, so W/"abc-gzip" becomes abc.
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QByteArray>("etag");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("abc");
        QTest::newRow("weak gzip") << QByteArray("W/\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("gzip after the quotes") << QByteArray("\"abc\"-gzip") << QByteArray("abc");
        // Only a suffix a compressing server adds: the opaque value itself is not cut into.
        QTest::newRow("gzip inside stays") << QByteArray("\"ab-gzipc\"") << QByteArray("ab-gzipc");
        // With no quoted value after the marker, the text comes back whole instead of turning into
        // an empty ETag.
        QTest::newRow("only the weak marker") << QByteArray("W/") << QByteArray("W/");
    }
    void etagNormalisation()
    {
        QFETCH(QByteArray, served);
        QFETCH(QByteArray, etag);
        // The rows share one file. Setting the property explicitly replaces the ETag left there by
        // the row before.
        TestServer::ServerNode *node = tree().putFile("E/tag.txt", "x");
        tree().setProperty(node, davNamespaceC, "getetag", served);

        QList<QVariantList> retrieved;
        const HttpResult<QByteArray> result = requestEtag(QStringLiteral("E/tag.txt"), &retrieved);
        QVERIFY(result.isValid());
        QCOMPARE(*result, etag);
        QCOMPARE(retrieved.size(), 1);
        // The signal carries the normalised ETag as its first argument and the server's time as
        // its second.
        QCOMPARE(retrieved.first().at(0).toByteArray(), etag);
        // The server's own clock, from its Date header.
        const QDateTime time = retrieved.first().at(1).toDateTime();
        QVERIFY(time.isValid());
        // secsTo() is signed, so the absolute value accepts a difference of under a minute in
        // either direction.
        QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    void etagReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("etag");
        // Zero stands for success. Otherwise it is the HTTP status, which can be 207: the request
        // itself went well, but no ETag could be read from the body.
        QTest::addColumn<int>("errorCode");

        const QByteArray a = "<d:getetag>\"a\"</d:getetag>";
        const QByteArray b = "<d:getetag>W/\"b\"</d:getetag>";
        // The ETags of several resources are normalised one by one and then joined in document
        // order: "a" and W/"b" give ab.
        QTest::newRow("several resources")
            << 207 << MultistatusBuilder().response("/x", a).response("/x/y", b).document()
            << QByteArray("ab") << 0;
        QTest::newRow("an empty one adds nothing")
            << 207 << MultistatusBuilder().response("/x", a).response("/x/y", "<d:getetag/>").document()
            << QByteArray("a") << 0;
        // The body uses the d: prefix without declaring its namespace, and the ETag is still
        // found.
        QTest::newRow("undeclared prefix") << 207
                                           << QByteArray("<d:multistatus><d:response><d:propstat><d:prop>" + a
                                                  + "</d:prop></d:propstat></d:response></d:multistatus>")
                                           << QByteArray("a") << 0;
        QTest::newRow("no getetag") << 207
                                    << MultistatusBuilder().response("/x", "<d:getcontentlength/>").document()
                                    << QByteArray() << 207;
        // The empty element sits in the propstat for missing properties here. An ETag that ends up
        // empty counts as a failure, not as a valid empty result.
        QTest::newRow("only an empty getetag")
            << 207 << MultistatusBuilder().response("/x", {}, "<d:getetag/>").document() << QByteArray()
            << 207;
        QTest::newRow("cut off") << 207 << MultistatusBuilder().response("/x", a).document().left(120)
                                 << QByteArray() << 207;
        QTest::newRow("not XML") << 207 << QByteArray("{\"etag\": \"a\"}") << QByteArray() << 207;
        QTest::newRow("not found") << 404 << QByteArray() << QByteArray() << 404;
        QTest::newRow("server error") << 500 << QByteArray() << QByteArray() << 500;
    }
    void etagReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, etag);
        QFETCH(int, errorCode);

        cannedReply(QStringLiteral("canned"), status, body);
        QList<QVariantList> retrieved;
        const HttpResult<QByteArray> result = requestEtag(QStringLiteral("canned"), &retrieved);
        if (errorCode == 0) {
            QVERIFY(result.isValid());
            QCOMPARE(*result, etag);
            QCOMPARE(retrieved.size(), 1);
        } else {
            QVERIFY(!result.isValid());
            QCOMPARE(result.error().code, errorCode);
            QVERIFY(!result.error().message.isEmpty());
            // A failure is reported by finishedWithResult alone, so a listener of etagRetrieved
            // never sees an empty ETag in these cases.
            QVERIFY(retrieved.isEmpty());
        }
    }

    void etagWithoutAnswer()
    {
        // Without once() the fault also hits a repeated request, so a retry by the network library
        // cannot turn this into an answer.
        server().faults().add(Fault::onPath(QStringLiteral("canned$")).closeBeforeReply());
        const HttpResult<QByteArray> result = requestEtag(QStringLiteral("canned"));
        QVERIFY(!result.isValid());
        // No HTTP status was received, so the code is 0 and not the -1 that requestEtag() returns
        // when its wait fails.
        QCOMPARE(result.error().code, 0);
    }

    // The statuses are the server's own: 405 for a collection that is already there, 409 when the
    // parent folder is missing.
    void mkcol_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("created") << "M/new" << 201;
        QTest::newRow("exists already") << "M" << 405;
        QTest::newRow("missing parent") << "nowhere/new" << 409;
    }
    void mkcol()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        // Gives the first row its parent folder and the second the folder that exists already.
        tree().mkpath("M");

        auto *job = new MkColJob(account(), path);
        QSignalSpy failed(job, &MkColJob::finishedWithError);
        QSignalSpy succeeded(job, &MkColJob::finishedWithoutError);
        int replyStatus = 0;
        // The status is read while the signal is being delivered, because the reply need not
        // outlive the job that owns it.
        connect(job, &MkColJob::finishedWithError, this,
            [&](QNetworkReply *reply) { replyStatus = statusOf(reply); });
        job->start();
        // Adding both counts ends the wait on either outcome and fails if both signals arrive
        // together.
        QTRY_COMPARE(failed.size() + succeeded.size(), 1);
        QCOMPARE(succeeded.size(), status == 201 ? 1 : 0);
        if (status == 201)
            QVERIFY(tree().find(path.toUtf8())->isDirectory);
        else
            QCOMPARE(replyStatus, status);
        // The request has no body, and the job states this with an explicit length of zero.
        QCOMPARE(server().journal().last().headers.value("Content-Length"), QByteArray("0"));
    }

    void mkcolHeaders()
    {
        tree().mkpath("H");
        // A QMap is iterated in key order, so X-A is expected before X-B although it is listed
        // later. The Content-Length given here must not appear next to a second one set by the
        // job.
        const QMap<QByteArray, QByteArray> headers{{"X-B", "2"}, {"X-A", "1"}, {"Content-Length", "0"}};
        // This constructor takes a complete URL and extra headers in place of a path relative to
        // the account's files.
        auto *job = new MkColJob(
            account(), QUrl(server().url().toString() + filesPath + QStringLiteral("H/abs")), headers);
        QSignalSpy succeeded(job, &MkColJob::finishedWithoutError);
        job->start();
        QVERIFY(succeeded.wait());

        const auto request = server().journal().last();
        QCOMPARE(request.path, QByteArray("/remote.php/dav/files/alice/H/abs"));
        QStringList names;
        for (const auto &field : request.headers.fields())
            names << QString::fromLatin1(field.first);
        QCOMPARE(names.count(QStringLiteral("Content-Length")), 1);
        // Checked before the order, because indexOf() returns -1 for a missing name and -1 would
        // pass the comparison that follows.
        QVERIFY(names.indexOf(QStringLiteral("X-A")) >= 0);
        QVERIFY(names.indexOf(QStringLiteral("X-A")) < names.indexOf(QStringLiteral("X-B")));
    }

    // A redirect the job does not follow created nothing: it is an error, not a success.
    void mkcolRefusedRedirect()
    {
        // The target is the requested URL itself. The fault is not limited to one use, so
        // following the redirect would only meet it again.
        const QUrl self(server().url().toString() + filesPath + QStringLiteral("loop"));
        server().faults().add(Fault::onPath(QStringLiteral("loop$")).redirect(301, self));
        auto *job = new MkColJob(account(), QStringLiteral("loop"));
        QSignalSpy failed(job, &MkColJob::finishedWithError);
        QSignalSpy succeeded(job, &MkColJob::finishedWithoutError);
        int replyStatus = 0;
        connect(job, &MkColJob::finishedWithError, this,
            [&](QNetworkReply *reply) { replyStatus = statusOf(reply); });
        job->start();
        QVERIFY(failed.wait());
        // The redirect's own status reaches the error handler.
        QCOMPARE(replyStatus, 301);
        QCOMPARE(succeeded.size(), 0);
    }

    // A public share link keeps its token in the account URL's user name; the end lines of
    // the jobs and the network library's error texts are logged without it.
    void urlsAreLoggedWithoutUserInfo()
    {
        tree().putFile("U/a.txt", "x");
        // The account is shared with the other tests, so its URL is kept here and put back below.
        const QUrl original = account()->url();
        QUrl withUser = original;
        withUser.setUserName(QStringLiteral("tokenofashare"));
        withUser.setPassword(QStringLiteral("notlogged"));
        account()->setUrl(withUser);
        LogCapture log;
        QList<AbstractNetworkJob *> jobs;
        jobs << new RequestEtagJob(account(), QStringLiteral("U"));
        jobs << new MkColJob(account(), QStringLiteral("U/new"));
        auto *propfind = new PropfindJob(account(), QStringLiteral("U/a.txt"));
        propfind->setProperties({"getetag"});
        jobs << propfind;
        auto *proppatch = new ProppatchJob(account(), QStringLiteral("U/a.txt"));
        // A property name is the namespace, a colon and the local name. The constant hv already
        // ends in the colon.
        proppatch->setProperties({{hv + "x", "1"}});
        jobs << proppatch;
        auto *lscol = new LsColJob(account(), QStringLiteral("U"));
        lscol->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account()));
        jobs << lscol;
        // This request fails with a missing path, so the text of a network error gets logged as
        // well.
        auto *missing = new RequestEtagJob(account(), QStringLiteral("U/missing"));
        jobs << missing;
        int gone = 0;
        for (auto *job : std::as_const(jobs)) {
            // Counting destroyed jobs, not finished ones, makes sure that the lines a job writes
            // at its end are in the log before it is searched.
            connect(job, &QObject::destroyed, this, [&gone] { ++gone; });
            job->start();
        }
        const bool allDone = QTest::qWaitFor([&] { return gone == jobs.size(); }, 10000);
        // Restored before the first check, since a failing QVERIFY leaves the function and later
        // tests would get the changed URL.
        account()->setUrl(original);
        QVERIFY(allDone);
        // Proves that the lines of the five job types were captured. Without this the zero counts
        // below would also hold for an empty log.
        for (const char *phrase : {"Request Etag of", "MKCOL of", "PROPFIND of", "PROPPATCH of", "LSCOL of"})
            QVERIFY2(log.contains(QString::fromLatin1(phrase)), phrase);
        QCOMPARE(log.count(QStringLiteral("tokenofashare")), 0);
        QCOMPARE(log.count(QStringLiteral("notlogged")), 0);
    }

    // A temporary redirect of a PROPFIND is logged with its target, but without the user name
    // and password the server put into it: in the job's lines and in the HTTP log.
    void propfindRedirectIsLoggedWithoutUserInfo()
    {
        tree().putFile("R/a.txt", "x");
        // The target stays on the test server but carries a user name and password, as a server
        // could put them into its Location header.
        QUrl target = server().url();
        target.setPath(QStringLiteral("/elsewhere/"));
        target.setUserInfo(QStringLiteral("mallory:Red1r-pw7"));
        server().faults().add(
            Fault::onPath(QStringLiteral("/R/a.txt$")).method("PROPFIND").redirect(302, target));
        // The HTTP log too: its line of the answer holds the Location header.
        LogCapture log(QStringLiteral("sync.httplogger.info=true"));
        auto *job = new PropfindJob(account(), QStringLiteral("R/a.txt"));
        job->setProperties({"getetag"});
        // The job must stop at the 302 and report it as an error, so the target is logged without
        // being requested.
        job->setFollowRedirects(false);
        QSignalSpy failed(job, &PropfindJob::finishedWithError);
        job->start();
        QVERIFY(failed.wait(10000));
        // The target's path must be in the log, or the two zero counts below would prove nothing.
        QVERIFY2(
            log.contains(QStringLiteral("/elsewhere/")), qPrintable(log.messages().join(QLatin1Char('\n'))));
        QCOMPARE(log.count(QStringLiteral("Red1r-pw7")), 0);
        QCOMPARE(log.count(QStringLiteral("mallory")), 0);
        target.setUserInfo({});
        QCOMPARE(log.count(QStringLiteral("Location: ")
                         + target.toString().replace(QStringLiteral("://"), QStringLiteral("://***@")),
                     "sync.httplogger"),
            1);
    }

    void propfindBody()
    {
        tree().putFile("P/a.txt", "x");
        LogCapture log;
        auto *job = new PropfindJob(account(), QStringLiteral("P/a.txt"));
        // A name without a namespace belongs to DAV: and is written with the d: prefix. The other
        // one gets its namespace as an xmlns attribute on the element itself, as the body below
        // shows.
        job->setProperties({"getetag", bv + "is-encrypted"});
        QSignalSpy result(job, &PropfindJob::result);
        job->start();
        QVERIFY(result.wait());
        const auto request = server().journal().last();
        QCOMPARE(request.headers.value("Depth"), QByteArray("0"));
        QCOMPARE(request.body,
            QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
                       "    <d:getetag />\n    <is-encrypted xmlns=\"")
                + bvNamespaceC + "\" />\n  </d:prop>\n</d:propfind>\n");
        const QVariantMap values = result.first().first().toMap();
        // PropfindJob hands on the ETag as the server wrote it, with its quotes. RequestEtagJob
        // strips them.
        QCOMPARE(values.value("getetag").toString(),
            QStringLiteral("\"%1\"").arg(QString::fromLatin1(tree().find("P/a.txt")->etag)));
        QVERIFY(values.contains("is-encrypted")); // reported missing, still in the map
        QVERIFY(!log.contains(QStringLiteral("Propfind with no properties!")));
    }

    void propfindWithoutProperties()
    {
        tree().mkpath("P");
        LogCapture log;
        auto *job = new PropfindJob(account(), QStringLiteral("P"));
        QSignalSpy result(job, &PropfindJob::result);
        job->start();
        QVERIFY(result.wait());
        // The missing property list is only warned about, once and in the category named lscol,
        // and the request goes out with an empty prop element.
        QCOMPARE(
            log.count(QStringLiteral("Propfind with no properties!"), "brevora.sync.networkjob.lscol"), 1);
        QVERIFY(server().journal().last().body.contains("<d:prop>\n  </d:prop>"));
    }

    void propfindResults_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariantMap>("values");

        // The second fragment goes into the 404 propstat. Such a property is still in the map,
        // with an empty value, so a caller cannot take the presence of a key as proof that the
        // server has the property.
        QTest::newRow("200 and 404 propstats")
            << MultistatusBuilder()
                   .response("/x", "<d:getetag>abc</d:getetag>", "<d:getlastmodified/>")
                   .document()
            << QVariantMap{{"getetag", "abc"}, {"getlastmodified", ""}};
        // The key is the local name without its namespace, and text inside nested elements is
        // appended: a and c give "ac".
        QTest::newRow("nested text joined")
            << MultistatusBuilder().response("/x", "<hv:owner>a<b>c</b></hv:owner>").document()
            << QVariantMap{{"owner", "ac"}};
        QTest::newRow("tags") << MultistatusBuilder()
                                     .response(
                                         "/x", "<bv:tags><bv:tag>red</bv:tag><bv:tag>blue</bv:tag></bv:tags>")
                                     .document()
                              << QVariantMap{{"tags", QStringList{"red", "blue"}}};
        // Empty tags are kept as empty strings, so the list length matches the number of tag
        // elements.
        QTest::newRow("empty tags")
            << MultistatusBuilder().response("/x", "<bv:tags><bv:tag/><bv:tag></bv:tag></bv:tags>").document()
            << QVariantMap{{"tags", QStringList{"", ""}}};
        // Each system tag becomes a map with its text under "tag" and its attributes under their
        // local names. An attribute that is absent, as on the second tag, leaves no key behind.
        QTest::newRow("system tags")
            << MultistatusBuilder()
                   .response("/x",
                       "<bv:system-tags><bv:system-tag bv:can-assign=\"true\">One</bv:system-tag>"
                       "<bv:system-tag>Two</bv:system-tag></bv:system-tags>")
                   .document()
            << QVariantMap{{"system-tags",
                   QVariantList{
                       QVariantMap{{"tag", "One"}, {"can-assign", "true"}}, QVariantMap{{"tag", "Two"}}}}};
        // The attribute and the element's text compete for the same key. The attribute's A is kept
        // and the text B is dropped.
        QTest::newRow("an attribute named tag wins")
            << MultistatusBuilder()
                   .response(
                       "/x", "<bv:system-tags><bv:system-tag tag=\"A\">B</bv:system-tag></bv:system-tags>")
                   .document()
            << QVariantMap{{"system-tags", QVariantList{QVariantMap{{"tag", "A"}}}}};
        // The values of all responses go into one map, so the second resource's ETag replaces the
        // first one's.
        QTest::newRow("later occurrence wins") << MultistatusBuilder()
                                                      .response("/x", "<d:getetag>a</d:getetag>")
                                                      .response("/y", "<d:getetag>b</d:getetag>")
                                                      .document()
                                               << QVariantMap{{"getetag", "b"}};
        // A well-formed multistatus without responses is a success with an empty map, whereas an
        // empty body is an error in propfindFailures().
        QTest::newRow("empty multistatus") << MultistatusBuilder().document() << QVariantMap();
    }
    void propfindResults()
    {
        QFETCH(QByteArray, body);
        QFETCH(QVariantMap, values);
        cannedReply(QStringLiteral("canned"), 207, body);
        auto *job = new PropfindJob(account(), QStringLiteral("canned"));
        // Only the ETag is asked for, yet the rows expect other properties in the map: the result
        // follows the reply, not the request.
        job->setProperties({"getetag"});
        QSignalSpy result(job, &PropfindJob::result);
        QSignalSpy failed(job, &PropfindJob::finishedWithError);
        job->start();
        QVERIFY(result.wait());
        QCOMPARE(failed.size(), 0);
        QCOMPARE(result.first().first().toMap(), values);
    }

    void propfindFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning");
        QTest::newRow("not found") << 404 << QByteArray() << "*not* successful, http result code is 404";
        QTest::newRow("moved") << 302 << QByteArray() << "*not* successful, http result code is 302";
        // A 207 alone is not enough for success. A body that cannot be parsed ends in
        // finishedWithError while the reply still shows 207.
        QTest::newRow("207 not XML") << 207 << QByteArray("no xml here") << "XML parser error: ";
        QTest::newRow("207 empty") << 207 << QByteArray() << "XML parser error: ";
    }
    void propfindFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);

        // A redirect needs a target, which cannedReply() has no parameter for.
        if (status == 302) {
            server().faults().add(Fault::onPath(QStringLiteral("canned$"))
                                      .once()
                                      .redirect(302, server().url().resolved(QUrl("/elsewhere"))));
        } else {
            cannedReply(QStringLiteral("canned"), status, body);
        }
        LogCapture log;
        auto *job = new PropfindJob(account(), QStringLiteral("canned"));
        job->setProperties({"getetag"});
        // Following is switched off only when the redirect is announced. The job must look at the
        // setting after emitting the signal for the 302 to end it.
        if (status == 302)
            connect(job, &AbstractNetworkJob::redirected, job, [job] { job->setFollowRedirects(false); });
        QSignalSpy result(job, &PropfindJob::result);
        QSignalSpy failed(job, &PropfindJob::finishedWithError);
        int replyStatus = 0;
        connect(job, &PropfindJob::finishedWithError, this,
            [&](QNetworkReply *reply) { replyStatus = statusOf(reply); });
        job->start();
        QVERIFY(failed.wait());
        // Result and error exclude each other, even where a 207 was received.
        QCOMPARE(result.size(), 0);
        QCOMPARE(replyStatus, status);
        QVERIFY2(
            log.contains(warning, "brevora.sync.networkjob.propfind"), qPrintable(log.messages().join('\n')));
        if (status == 302)
            QVERIFY(log.contains(server().url().resolved(QUrl("/elsewhere")).toString()));
    }

    void proppatch()
    {
        tree().putFile("PP/a.txt", "x");
        auto *job = new ProppatchJob(account(), QStringLiteral("PP/a.txt"));
        QMap<QByteArray, QByteArray> properties;
        // Inserted in reverse, but the body lists a before b because QMap sorts its keys.
        properties.insert("b", "2");
        properties.insert("a", "1");
        // The last colon separates namespace and name, so this is c in urn:x:y. The value is
        // placed in the XML as it is, so the caller has to escape it beforehand.
        properties.insert("urn:x:y:c", "&lt;3");
        job->setProperties(properties);
        QSignalSpy success(job, &ProppatchJob::success);
        job->start();
        QVERIFY(success.wait());
        QCOMPARE(server().journal().last().body,
            QByteArray("<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n"
                       "    <a>1</a>\n    <b>2</b>\n    <c xmlns=\"urn:x:y\" >&lt;3</c>\n"
                       "  </d:prop></d:set>\n</d:propertyupdate>\n"));
        // The server files a property under its namespace in braces followed by the local name.
        QCOMPARE(tree().find("PP/a.txt")->properties.value("{urn:x:y}c"), QByteArray("&lt;3"));
    }

    void proppatchFailure()
    {
        LogCapture log;
        // No properties are set and the file does not exist. The missing properties cause a
        // warning but do not stop the request, so the 404 is logged too.
        auto *job = new ProppatchJob(account(), QStringLiteral("missing.txt"));
        QSignalSpy success(job, &ProppatchJob::success);
        QSignalSpy failed(job, &ProppatchJob::finishedWithError);
        job->start();
        QVERIFY(failed.wait());
        QCOMPARE(success.size(), 0);
        QVERIFY(log.contains(QStringLiteral("Proppatch with no properties!")));
        QVERIFY(log.contains(QStringLiteral("*not* successful, http result code is 404")));
    }

    void entityExists_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // The paths are absolute here, as EntityExistsJob expects them.
        QTest::newRow("existing folder") << filesPath + QStringLiteral("X") << 200;
        QTest::newRow("missing folder") << filesPath + QStringLiteral("nothere") << 404;
    }
    // The signal exists is emitted for the 404 as well, so a receiver has to read the status from
    // the reply to learn whether the entity is there.
    void entityExists()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        tree().mkpath("X");
        auto *job = new EntityExistsJob(account(), path);
        int replyStatus = 0;
        connect(job, &EntityExistsJob::exists, this,
            [&](QNetworkReply *reply) { replyStatus = statusOf(reply); });
        QSignalSpy exists(job, &EntityExistsJob::exists);
        job->start();
        QVERIFY(exists.wait());
        QCOMPARE(replyStatus, status);
        QCOMPARE(server().journal().last().method, QByteArray("HEAD"));
        QCOMPARE(server().journal().last().path, path.toUtf8());
    }

    void privateLink_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("numericFileId");
        QTest::addColumn<QByteArray>("privatelink"); // served; "-" leaves the server's own
        QTest::addColumn<QByteArray>("fileid");      // served; "-" leaves the server's own
        QTest::addColumn<QString>("expected");       // "server" for the server's own link

        QTest::newRow("server link") << "L/f.txt" << QByteArray("7") << QByteArray("-") << QByteArray("-")
                                     << "server";
        // The id sent by the server wins over the one the caller knows: 42 is used and not 7.
        QTest::newRow("no link, server id")
            << "L/f.txt" << QByteArray("7") << QByteArray() << QByteArray("42") << "/index.php/f/42";
        // Both properties are served empty, which leaves the caller's id 7 for the link.
        QTest::newRow("no link, no id")
            << "L/f.txt" << QByteArray("7") << QByteArray() << QByteArray() << "/index.php/f/7";
        QTest::newRow("missing file, known id")
            << "L/gone.txt" << QByteArray("7") << QByteArray("-") << QByteArray("-") << "/index.php/f/7";
        // With neither a link nor any id there is nothing to build from, and the callback still
        // runs, with an empty string.
        QTest::newRow("missing file, no id")
            << "L/gone.txt" << QByteArray() << QByteArray("-") << QByteArray("-") << QString();
    }
    void privateLink()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, numericFileId);
        QFETCH(QByteArray, privatelink);
        QFETCH(QByteArray, fileid);
        QFETCH(QString, expected);

        TestServer::ServerNode *node = tree().putFile("L/f.txt", "x");
        // The rows use the same file, so properties set by an earlier row are removed first.
        node->properties.clear();
        // An empty value is set as an empty property, which differs from leaving the property
        // alone.
        if (privatelink != "-")
            tree().setProperty(node, hvNamespaceC, "privatelink", privatelink);
        if (fileid != "-")
            tree().setProperty(node, hvNamespaceC, "fileid", fileid);
        // The server's own link uses the node's file id under /f/. The other expected links are
        // built by the client from the account URL and /index.php/f/.
        if (expected == QLatin1String("server"))
            expected = server().url().toString() + QStringLiteral("/f/") + QString::number(node->fileId);
        else if (!expected.isEmpty())
            expected = account()->url().toString() + expected;

        QObject target;
        QStringList links;
        fetchPrivateLinkUrl(
            account(), path, numericFileId, &target, [&links](const QString &link) { links << link; });
        QVERIFY(links.isEmpty()); // never from inside the call
        QTRY_COMPARE(links.size(), 1);
        QCOMPARE(links.first(), expected);
        // Read after the callback has run, when the PROPFIND is in the journal. The id is asked
        // for together with the link, so the fallback needs no second request.
        const auto request = server().journal().last();
        const QByteArray lines =
            QByteArray("<fileid xmlns=\"") + hvNamespaceC + "\" />\n    <privatelink xmlns=\"";
        QVERIFY(request.body.contains(lines));
        // Leaves time for a second call of the callback, which must run exactly once.
        QTest::qWait(50);
        QCOMPARE(links.size(), 1);
    }

    void privateLinkAfterNetworkFailure()
    {
        // The connection closes without an answer, so it does not matter whether the file exists,
        // and the link is built from the known id 9.
        server().faults().add(Fault::onPath(QStringLiteral("L/f.txt$")).closeBeforeReply());
        QObject target;
        QStringList links;
        fetchPrivateLinkUrl(account(), QStringLiteral("L/f.txt"), "9", &target,
            [&links](const QString &link) { links << link; });
        QTRY_COMPARE(links.size(), 1);
        QCOMPARE(links.first(), account()->url().toString() + QStringLiteral("/index.php/f/9"));
    }

    void privateLinkTargetGone()
    {
        // The delay keeps the reply pending while the target is deleted below.
        server().faults().add(Fault::onPath(QStringLiteral("L/f.txt$")).once().delay(300));
        auto *target = new QObject;
        QStringList links;
        fetchPrivateLinkUrl(account(), QStringLiteral("L/f.txt"), "9", target,
            [&links](const QString &link) { links << link; });
        // The target bounds the life of the callback: once it is gone the callback must not run,
        // since what it refers to may be gone as well.
        delete target;
        // Twice the delay, so the reply has had time to arrive before the list is checked.
        QTest::qWait(600);
        QVERIFY(links.isEmpty());
    }
};

// Runs with a QCoreApplication, which provides the event loop the network jobs need without
// requiring a display.
QTEST_GUILESS_MAIN(TestDavJobs)
#include "testdavjobs.moc"
