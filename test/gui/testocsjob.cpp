// The OCS request job and the share and sharee requests against the test server: how verb,
// path, parameters and headers go out, how the envelope, ETags, bodies that are not JSON, time-outs
// and credential failures come back, and that no reply body or parameter value reaches the log.
#include "filedetails/ocsshareejob.h"
#include "filedetails/ocssharejob.h"
#include "logcapture.h"
#include "ocssharinghandler.h"
#include "serveraccount.h"
#include "sharingserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HVC;
using namespace TestSupport;
using TestServer::Fault;
using TestServer::OcsSharingHandler;

// The call is what matters, not the value: a namespace-scope constant is initialised before main
// runs, so the logging rules are dropped before any test logs. Nothing reads the constant, hence
// maybe_unused.
[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {

// The protected operations of the job, for driving it directly.
class ProbeJob : public OcsJob
{
public:
    // Takes the path at construction, so a test then adds just verb, parameters and path pieces
    // before start(). The using declarations below widen the access to the base class's members
    // without changing what they do.
    explicit ProbeJob(AccountPtr account, const QString &path)
        : OcsJob(account)
    {
        setPath(path);
    }
    using OcsJob::addParam;
    using OcsJob::addPassStatusCode;
    using OcsJob::appendPath;
    using OcsJob::setVerb;
    using OcsJob::start;
};

using Params = QList<QPair<QString, QString>>;

// Cuts a query or form body at "&" into a set, so that comparisons do not depend on parameter
// order. The pieces stay percent-encoded, which lets a test check the encoding too: "b=2&a=%26"
// gives {"a=%26", "b=2"}. A set also merges equal pieces, so a parameter sent twice with the same
// value looks like one.
QSet<QByteArray> items(const QByteArray &encoded)
{
    QSet<QByteArray> set;
    for (const auto &item : encoded.split('&')) {
        // Splitting an empty array yields one empty piece. Without this check a request with no
        // body would give a set of one element and never equal the empty set that the rows expect.
        if (!item.isEmpty())
            set.insert(item);
    }
    return set;
}

// What one job reported.
struct Outcome
{
    // Set by jobFinished and left false by ocsError, so it tells which of the two signals ended
    // the job.
    bool finished = false;
    // -1 means that no signal has come yet. 0 cannot serve for that, because a time-out and a
    // reply without an envelope both report 0.
    int status = -1;
    QJsonDocument reply;
    QString message;
    // A list rather than a single value, so that a test also notices a signal that came twice.
    QList<QPair<QByteArray, int>> etags;
    // Filled in shareOperations alone, from shareJobFinished; in the other tests it stays an
    // invalid QVariant.
    QVariant value;
};

// Routes the signals of a job into an Outcome and has to be called before start(). The lambdas
// hold a reference to the outcome, so it must stay alive for as long as the job can emit. The job
// is its own context object, which ends the connections when it is destroyed. Any class derived
// from OcsJob can be passed.
template <typename Job>
void listen(Job *job, Outcome &outcome)
{
    QObject::connect(job, &OcsJob::jobFinished, job, [&outcome](const QJsonDocument &reply, int status) {
        outcome.finished = true;
        outcome.status = status;
        outcome.reply = reply;
    });
    // An error brings no document, so the reply stays null here even where the server sent JSON.
    QObject::connect(job, &OcsJob::ocsError, job, [&outcome](int status, const QString &message) {
        outcome.status = status;
        outcome.message = message;
    });
    QObject::connect(
        job, &OcsJob::etagResponseHeaderReceived, job, [&outcome](const QByteArray &value, int status) {
            outcome.etags.append({value, status});
        });
}

// Runs the event loop until either ending signal has set a status, and returns false if none came
// in time. A true result says nothing about success; for that a test looks at finished.
bool waitDone(const Outcome &outcome, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&outcome] { return outcome.status != -1; }, timeoutMs);
}

} // namespace

class TestOcsJob : public QObject
{
    Q_OBJECT

private slots:
    // The rows pin down where parameters travel: in the query for GET, in the body for POST and
    // PUT, and nowhere for DELETE. "format=json" belongs in the query whatever the verb.
    void requestEncoding_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<Params>("params");
        QTest::addColumn<QSet<QByteArray>>("queryItems");
        QTest::addColumn<QByteArray>("body");

        // The slashes of the value become %2F and the blank becomes %20 rather than "+", so "/A
        // B/c" goes out as %2FA%20B%2Fc.
        QTest::newRow("GET slash and blank")
            << QByteArray("GET") << Params{{"path", "/A B/c"}, {"reshares", "true"}}
            << QSet<QByteArray>{"path=%2FA%20B%2Fc", "reshares=true", "format=json"} << QByteArray();
        // "ë" is the two bytes C3 AB in UTF-8. A plus sign left bare would be read as a blank by a
        // form decoder, so it has to go out as %2B, and "=" as %3D.
        QTest::newRow("GET UTF-8 and reserved")
            << QByteArray("GET") << Params{{"search", QStringLiteral("Zoë+1=2")}}
            << QSet<QByteArray>{"search=Zo%C3%AB%2B1%3D2", "format=json"} << QByteArray();
        QTest::newRow("POST ampersand in a value")
            << QByteArray("POST") << Params{{"note", "a&b"}} << QSet<QByteArray>{"format=json"}
            << QByteArray("note=a%26b");
        // Adding a name a second time overwrites the earlier value, so one "label" field is sent
        // and not two.
        QTest::newRow("PUT second value replaces the first")
            << QByteArray("PUT") << Params{{"label", "one"}, {"label", "two"}}
            << QSet<QByteArray>{"format=json"} << QByteArray("label=two");
        QTest::newRow("DELETE sends no parameters") << QByteArray("DELETE") << Params{{"path", "/x"}}
                                                    << QSet<QByteArray>{"format=json"} << QByteArray();
    }

    void requestEncoding()
    {
        QFETCH(QByteArray, verb);
        QFETCH(Params, params);
        QFETCH(QSet<QByteArray>, queryItems);
        QFETCH(QByteArray, body);

        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        // The pattern is open at its end, so it also matches "/probe/7", the path after
        // appendPath. The reply has no envelope and the job therefore ends in an error, which is
        // enough: this test looks at the request and just needs the job to end.
        fixture.server().faults().add(
            Fault::onPath("^/ocs/v2.php/probe").reply(200, "{}", "application/json"));

        Outcome outcome;
        auto *job = new ProbeJob(fixture.account(), QStringLiteral("ocs/v2.php/probe"));
        listen(job, outcome);
        job->setVerb(verb);
        for (const auto &[name, value] : params)
            job->addParam(name, value);
        // The piece is given without a slash, while the path compared below has one, so appendPath
        // has to put in the separator.
        job->appendPath(QStringLiteral("7"));
        job->start();
        QVERIFY(waitDone(outcome));

        const auto entry = fixture.server().journal().last();
        QCOMPARE(entry.method, verb);
        QCOMPARE(entry.path, QByteArray("/ocs/v2.php/probe/7"));
        QCOMPARE(items(entry.query), queryItems);
        // items() loses the order, so the place of the format parameter at the end of the query
        // needs a check of its own.
        QVERIFY(entry.query.endsWith("format=json"));
        QCOMPARE(entry.body, body);
        QCOMPARE(entry.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        // This header is expected for every row, also for GET and DELETE, whose bodies are empty.
        QCOMPARE(entry.headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }

    // The job's header spelling passes the server's OCS rule, which compares names without case.
    void realEndpointAnswers()
    {
        // No fault is set up in this test, so the answer comes from the test server's own endpoint
        // and not from a canned reply.
        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        Outcome outcome;
        auto *job = new ProbeJob(fixture.account(), QStringLiteral("ocs/v2.php/cloud/capabilities"));
        listen(job, outcome);
        job->setVerb("GET");
        job->start();
        QVERIFY(waitDone(outcome));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.status, 200);
        // A missing level yields an empty object instead of a failure, so a wrong envelope ends in
        // contains() returning false.
        QVERIFY(
            outcome.reply.object().value("ocs").toObject().value("data").toObject().contains("capabilities"));
    }

    // The rows show which status counts. With an envelope it is the envelope's, without JSON it is
    // the HTTP status, and JSON that lacks an envelope gives 0. The nullDocument column is read
    // just for rows that finish.
    void replies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("nullDocument");

        // A 304 has no body to parse, yet it counts as an answer: the job finishes with a null
        // document, and the ETag is reported along with the status 304.
        QTest::newRow("304 with ETag and no body")
            << 304 << QByteArray() << QByteArray("\"v2\"") << true << 304 << QString() << true;
        QTest::newRow("200 not JSON")
            << 200 << QByteArray("<html>oops</html>") << QByteArray() << true << 200 << QString() << true;
        // HTTP says 200 but the envelope says 997. The job has to report 997 with the envelope's
        // message, or a refusal would pass for success.
        QTest::newRow("statuscode 997")
            << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":997,"message":"Unauthorised"},"data":[]}})")
            << QByteArray() << false << 997 << QStringLiteral("Unauthorised") << false;
        QTest::newRow("HTTP 404 with an envelope")
            << 404 << QByteArray(R"({"ocs":{"meta":{"statuscode":404,"message":"Not here"},"data":[]}})")
            << QByteArray() << false << 404 << QStringLiteral("Not here") << false;
        QTest::newRow("HTTP 500 without JSON")
            << 500 << QByteArray("boom") << QByteArray() << false << 500 << QString() << true;
        // The body parses, so the HTTP status 200 is not used, and with no status code to read the
        // result is 0, an error with an empty message.
        QTest::newRow("JSON without an envelope")
            << 200 << QByteArray(R"({"data":1})") << QByteArray() << false << 0 << QString() << false;
        QTest::newRow("401 keeps the credentials")
            << 401 << QByteArray() << QByteArray() << false << 401 << QString() << true;
    }

    void replies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, etag);
        QFETCH(bool, finished);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, nullDocument);

        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        // Built in a variable first, because the ETag header is added just for rows that name one;
        // an empty column means that the reply has no such header.
        auto fault = Fault::onPath("^/ocs/v2.php/probe").reply(httpStatus, body, "application/json");
        if (!etag.isEmpty())
            fault.withHeader("ETag", etag);
        fixture.server().faults().add(fault);
        QSignalSpy invalid(fixture.account().data(), &Account::invalidCredentials);

        Outcome outcome;
        auto *job = new ProbeJob(fixture.account(), QStringLiteral("ocs/v2.php/probe"));
        listen(job, outcome);
        job->setVerb("GET");
        job->start();
        QVERIFY(waitDone(outcome));

        QCOMPARE(outcome.finished, finished);
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.message, message);
        // ocsError hands over no document, so a null check after a failure would say nothing about
        // the parsing.
        if (finished)
            QCOMPARE(outcome.reply.isNull(), nullDocument);
        // With an ETag exactly one signal is expected, carrying the header's value with its quotes
        // and the row's status. Without the header there must be none, not one with an empty
        // value.
        if (etag.isEmpty())
            QVERIFY(outcome.etags.isEmpty());
        else
            QCOMPARE(outcome.etags, (QList<QPair<QByteArray, int>>{{etag, status}}));
        // Holds for every row, the 401 included: the job reports the status to its caller and
        // leaves the account's credentials alone.
        QCOMPARE(invalid.count(), 0);
    }

    void timeOutGivesZeroAndKeepsCredentials()
    {
        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        fixture.server().faults().add(Fault::onPath("^/ocs/v2.php/probe").neverAnswer());
        QSignalSpy invalid(fixture.account().data(), &Account::invalidCredentials);

        Outcome outcome;
        auto *job = new ProbeJob(fixture.account(), QStringLiteral("ocs/v2.php/probe"));
        listen(job, outcome);
        job->setVerb("GET");
        job->start();
        // The limit is shortened to 300 ms on the running job. waitDone allows 10 seconds, so the
        // job's own time-out ends the wait long before the test would give up.
        job->setTimeout(300);
        QVERIFY(waitDone(outcome));
        QVERIFY(!outcome.finished);
        // 0 differs from the -1 of an outcome not yet reported, so it proves that ocsError was
        // really emitted.
        QCOMPARE(outcome.status, 0);
        QCOMPARE(outcome.message, QString());
        QCOMPARE(invalid.count(), 0);
        QVERIFY(fixture.credentials()->ready());
    }

    // Reply bodies hold tokens and addresses, parameters passwords: neither is logged, whatever
    // the outcome.
    void logsNoBodiesNorValues_data()
    {
        // The two rows take different ways through the job: one body parses and is refused by its
        // envelope, the other is no JSON at all. Both contain the same marker, so one search
        // covers both.
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("refused")
            << 200
            << QByteArray(
                   R"({"ocs":{"meta":{"statuscode":400,"message":"no"},"data":{"token":"SECRETTOKEN"}}})");
        QTest::newRow("not JSON") << 502 << QByteArray("SECRETTOKEN in a proxy page");
    }

    void logsNoBodiesNorValues()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        fixture.server().faults().add(
            Fault::onPath("^/ocs/v2.php/probe").reply(httpStatus, body, "application/json"));
        // Debug output is switched on for these categories, so that the searches below also cover
        // messages that are normally filtered out.
        LogCapture log(QStringLiteral("brevora.*.debug=true"));

        Outcome outcome;
        auto *job = new ProbeJob(fixture.account(), QStringLiteral("ocs/v2.php/probe"));
        listen(job, outcome);
        job->setVerb("POST");
        job->addParam(QStringLiteral("password"), QStringLiteral("HUNTER2PASSWORD"));
        job->start();
        QVERIFY(waitDone(outcome));
        QVERIFY(!outcome.finished);

        // These three checks prove that the job did log its verb, path and body size. Without them
        // the zero counts below would also pass if nothing had been logged.
        QVERIFY(log.contains(QStringLiteral("POST"), "brevora.gui.sharing.ocs"));
        QVERIFY(log.contains(QStringLiteral("probe"), "brevora.gui.sharing.ocs"));
        QVERIFY(log.contains(QString::number(body.size()), "brevora.gui.sharing.ocs"));
        QCOMPARE(log.count(QStringLiteral("SECRETTOKEN")), 0);
        QCOMPARE(log.count(QStringLiteral("HUNTER2PASSWORD")), 0);
    }

    // Each share operation against the server's sharing endpoints: what it sends, and that it
    // succeeds there.
    void shareOperations_data()
    {
        // The operation column is a key for the chain of comparisons in shareOperations, not a
        // method name in every case. A suffix of "/%1" receives the id of the prepared share. The
        // value column is what shareJobFinished has to carry, an invalid QVariant where the
        // operation changes no property.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("pathSuffix");
        QTest::addColumn<QSet<QByteArray>>("query");
        QTest::addColumn<QSet<QByteArray>>("form");
        QTest::addColumn<QVariant>("value");

        const QSet<QByteArray> json{"format=json"};
        QTest::newRow("getShares") << "getShares" << QByteArray("GET") << QString()
                                   << QSet<QByteArray>{"path=%2FA", "reshares=true", "format=json"}
                                   << QSet<QByteArray>() << QVariant();
        QTest::newRow("getSharedWithMe")
            << "getSharedWithMe" << QByteArray("GET") << QString()
            << QSet<QByteArray>{"path=%2FA", "shared_with_me=true", "format=json"} << QSet<QByteArray>()
            << QVariant();
        QTest::newRow("createLinkShare bare") << "createLinkShare" << QByteArray("POST") << QString() << json
                                              << QSet<QByteArray>{"path=%2FA", "shareType=3"} << QVariant();
        // An ampersand left bare would end the password at "pw" and begin a new field "x".
        // Encoded, it stays one field, "password=pw%26x".
        QTest::newRow("createLinkShare named with password")
            << "createLinkShareNamed" << QByteArray("POST") << QString() << json
            << QSet<QByteArray>{"path=%2FA", "shareType=3", "name=Team%20link", "password=pw%26x"}
            << QVariant();
        QTest::newRow("createSecureFileDropLinkShare")
            << "createSecureFileDropLinkShare" << QByteArray("POST") << QString() << json
            << QSet<QByteArray>{"path=%2FA", "shareType=3", "permissions=4"} << QVariant();
        // 17 is the number that SharePermissionRead and SharePermissionShare make together; it is
        // sent in decimal.
        QTest::newRow("createShare sends the permissions")
            << "createShare" << QByteArray("POST") << QString() << json
            << QSet<QByteArray>{"path=%2FA", "shareType=0", "shareWith=bob", "permissions=17"} << QVariant();
        QTest::newRow("setExpireDate")
            << "setExpireDate" << QByteArray("PUT") << "/%1" << json
            << QSet<QByteArray>{"expireDate=2031-02-03"} << QVariant(QDate(2031, 2, 3));
        // A null date is sent as a field with an empty value, not left out, and the signal carries
        // the null date back.
        QTest::newRow("setExpireDate null") << "setExpireDateNull" << QByteArray("PUT") << "/%1" << json
                                            << QSet<QByteArray>{"expireDate="} << QVariant(QDate());
        QTest::newRow("setPassword") << "setPassword" << QByteArray("PUT") << "/%1" << json
                                     << QSet<QByteArray>{"password=s%20cret"}
                                     << QVariant(QStringLiteral("s cret"));
        QTest::newRow("setNote") << "setNote" << QByteArray("PUT") << "/%1" << json
                                 << QSet<QByteArray>{"note=hi"} << QVariant(QStringLiteral("hi"));
        QTest::newRow("setPublicUpload") << "setPublicUpload" << QByteArray("PUT") << "/%1" << json
                                         << QSet<QByteArray>{"publicUpload=true"} << QVariant(true);
        QTest::newRow("setName") << "setName" << QByteArray("PUT") << "/%1" << json
                                 << QSet<QByteArray>{"name=N"} << QVariant(QStringLiteral("N"));
        QTest::newRow("setPermissions read and share")
            << "setPermissions" << QByteArray("PUT") << "/%1" << json << QSet<QByteArray>{"permissions=17"}
            << QVariant(17);
        QTest::newRow("setLabel") << "setLabel" << QByteArray("PUT") << "/%1" << json
                                  << QSet<QByteArray>{"label=L"} << QVariant(QStringLiteral("L"));
        QTest::newRow("setHideDownload") << "setHideDownload" << QByteArray("PUT") << "/%1" << json
                                         << QSet<QByteArray>{"hideDownload=false"} << QVariant(false);
        QTest::newRow("deleteShare") << "deleteShare" << QByteArray("DELETE") << "/%1" << json
                                     << QSet<QByteArray>() << QVariant();
    }

    void shareOperations()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, verb);
        QFETCH(QString, pathSuffix);
        QFETCH(QSet<QByteArray>, query);
        QFETCH(QSet<QByteArray>, form);
        QFETCH(QVariant, value);

        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        auto *handler = addSharing(fixture.server());
        fixture.server().tree("alice").mkpath("A");
        // The share is made before the job runs, because the operations on a single share need an
        // existing id in their path.
        const int id = handler->addShare({.shareType = 3, .owner = "alice", .path = "/A", .isFolder = true});

        Outcome outcome;
        auto *job = new OcsShareJob(fixture.account());
        listen(job, outcome);
        // waitDone watches the status alone, and the carried value is compared straight after it.
        // Both signals must therefore have arrived by the time the wait ends.
        connect(job, &OcsShareJob::shareJobFinished, job,
            [&outcome](const QJsonDocument &, const QVariant &carried) { outcome.value = carried; });
        const auto shareId = QString::number(id);
        const QString path = QStringLiteral("/A");
        // A row whose operation matches no branch sends nothing, so it fails in waitDone after ten
        // seconds.
        if (operation == "getShares")
            job->getShares(path);
        else if (operation == "getSharedWithMe")
            job->getSharedWithMe(path);
        else if (operation == "createLinkShare")
            job->createLinkShare(path, {}, {});
        else if (operation == "createLinkShareNamed")
            job->createLinkShare(path, QStringLiteral("Team link"), QStringLiteral("pw&x"));
        else if (operation == "createSecureFileDropLinkShare")
            job->createSecureFileDropLinkShare(path, {}, {});
        else if (operation == "createShare")
            job->createShare(
                path, Share::TypeUser, QStringLiteral("bob"), SharePermissionRead | SharePermissionShare, {});
        else if (operation == "setExpireDate")
            job->setExpireDate(shareId, QDate(2031, 2, 3));
        else if (operation == "setExpireDateNull")
            job->setExpireDate(shareId, QDate());
        else if (operation == "setPassword")
            job->setPassword(shareId, QStringLiteral("s cret"));
        else if (operation == "setNote")
            job->setNote(shareId, QStringLiteral("hi"));
        else if (operation == "setPublicUpload")
            job->setPublicUpload(shareId, true);
        else if (operation == "setName")
            job->setName(shareId, QStringLiteral("N"));
        else if (operation == "setPermissions")
            job->setPermissions(shareId, SharePermissionRead | SharePermissionShare);
        else if (operation == "setLabel")
            job->setLabel(shareId, QStringLiteral("L"));
        else if (operation == "setHideDownload")
            job->setHideDownload(shareId, false);
        else if (operation == "deleteShare")
            job->deleteShare(shareId);
        QVERIFY(waitDone(outcome));
        // On failure this prints the server's own message, which tells more than the bare flag.
        QVERIFY2(outcome.finished, qPrintable(outcome.message));
        QCOMPARE(outcome.value, value);

        const auto entry = fixture.server().journal().last();
        QCOMPARE(entry.method, verb);
        // An empty suffix skips arg(), which would warn about a string without a place marker.
        QCOMPARE(QString::fromUtf8(entry.path),
            QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares")
                + (pathSuffix.isEmpty() ? QString() : pathSuffix.arg(id)));
        QCOMPARE(items(entry.query), query);
        QCOMPARE(items(entry.body), form);
    }

    // The server's refusals that a listing and a link creation take as answers.
    void passCodes_data()
    {
        // Both statuses are errors for an ordinary request. Here they must arrive through
        // jobFinished, with the number unchanged, so that the caller can tell them from a 200.
        QTest::addColumn<bool>("listing");
        QTest::addColumn<int>("status");
        QTest::newRow("listing a path without shares") << true << 404;
        QTest::newRow("link while passwords are enforced") << false << 403;
    }

    void passCodes()
    {
        QFETCH(bool, listing);
        QFETCH(int, status);
        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        addSharing(fixture.server())->setLinkPasswordEnforced(true);
        fixture.server().tree("alice").mkpath("A");

        Outcome outcome;
        auto *job = new OcsShareJob(fixture.account());
        listen(job, outcome);
        if (listing)
            job->getShares(QStringLiteral("/A"));
        else
            job->createLinkShare(QStringLiteral("/A"), {}, {});
        QVERIFY(waitDone(outcome));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.status, status);
        // The message comes from the envelope, so a text here shows that the server's document is
        // handed on with the refusal and a caller can display it.
        QVERIFY(!outcome.reply.object()
                     .value("ocs")
                     .toObject()
                     .value("meta")
                     .toObject()
                     .value("message")
                     .toString()
                     .isEmpty());

        // Another change request gets no such pass.
        Outcome change;
        // The exception must not spread to other operations. No share was added in this test, so
        // the id "404" matches none and the server answers with status 404, which now has to come
        // through ocsError.
        auto *put = new OcsShareJob(fixture.account());
        listen(put, change);
        put->setNote(QStringLiteral("404"), QStringLiteral("x"));
        QVERIFY(waitDone(change));
        QVERIFY(!change.finished);
        QCOMPARE(change.status, 404);
    }

    void shareeRequest()
    {
        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        // "build" finds both entries without regard to case; "bob" is found by the display name,
        // since the id does not contain the search text. The last field decides whether an entry
        // is listed under users or groups.
        addSharing(fixture.server())
            ->setShareeDirectory({{"Bob Builder", "bob", 0}, {"Builders", "builders", 1}});

        QJsonDocument reply;
        auto *job = new OcsShareeJob(fixture.account());
        // The spy has to exist before the request goes out. It takes the place of listen() here,
        // as the test needs nothing but the document.
        QSignalSpy done(job, &OcsShareeJob::shareeJobFinished);
        job->getSharees(QStringLiteral("build"), QStringLiteral("folder"), 1, 50, false);
        QVERIFY(done.wait());
        reply = done.first().first().toJsonDocument();

        const auto entry = fixture.server().journal().last();
        QCOMPARE(entry.path, QByteArray("/ocs/v2.php/apps/files_sharing/api/v1/sharees"));
        QCOMPARE(items(entry.query),
            (QSet<QByteArray>{
                "search=build", "itemType=folder", "page=1", "perPage=50", "lookup=false", "format=json"}));
        const auto data = reply.object().value("ocs").toObject().value("data").toObject();
        QCOMPARE(data.value("users").toArray().size(), 1);
        QCOMPARE(data.value("groups").toArray().size(), 1);
        QCOMPARE(
            data.value("users").toArray().first().toObject().value("value").toObject().value("shareWith"),
            QJsonValue("bob"));
    }
};

// The tests need no windows, but they do need an event loop, which this main provides through a
// core application.
QTEST_GUILESS_MAIN(TestOcsJob)
#include "testocsjob.moc"
