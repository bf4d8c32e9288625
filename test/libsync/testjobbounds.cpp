// The bounds of a whole job against hostile servers: a reply the job ended is never followed or
// retried, every hop of a job shares one deadline, and an endless reply head sent at full speed
// does not hold the account's network.
#include "abstractnetworkjob.h"
#include "account.h"
#include "connectionbreaker.h"
#include "floodpeer.h"
#include "logcapture.h"
#include "peakmemory.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::ServerAccount;

namespace {

// Generous slack for a loaded machine over the bound a case expects to hold.
constexpr int slackMsec = 5000;

// A job that sends one request and keeps what its last reply was. With `retryAfterMsec` it
// answers its first reply by retrying it that much later, as credentials may.
class BoundJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    BoundJob(const AccountPtr &account, const QUrl &url, const QByteArray &verb = "GET")
        : AbstractNetworkJob(account, QString())
        , _url(url)
        , _verb(verb)
    {
    }

    int retryAfterMsec = -1;
    int status = -1;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int finishedReplies = 0;

    void start() override
    {
        sendRequest(_verb, _url);
        AbstractNetworkJob::start();
    }

signals:
    void done();

protected:
    bool finished() override
    {
        ++finishedReplies;
        status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        error = reply()->error();
        if (finishedReplies == 1 && retryAfterMsec >= 0) {
            QTimer::singleShot(retryAfterMsec, this, [this] { retry(); });
            return false;
        }
        emit done();
        return true;
    }

private:
    QUrl _url;
    QByteArray _verb;
};

struct Outcome
{
    bool finished = false;
    bool timedOut = false;
    int status = -1;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    qint64 elapsedMsec = 0;
};

Outcome run(BoundJob *job, int waitMsec)
{
    Outcome outcome;
    QElapsedTimer clock;
    QObject::connect(job, &BoundJob::done, job, [&outcome, &clock, job] {
        outcome.finished = true;
        outcome.timedOut = job->timedOut();
        outcome.status = job->status;
        outcome.error = job->error;
        outcome.elapsedMsec = clock.elapsed();
    });
    QSignalSpy destroyed(job, &QObject::destroyed);
    clock.start();
    job->start();
    if (!destroyed.wait(waitMsec))
        delete job;
    return outcome;
}

// A 3xx answer whose head comes at once and whose short body a byte every 100 ms.
Fault tricklingRedirect(const QString &pathPattern, const QUrl &target, int bodyBytes)
{
    return Fault::onPath(pathPattern)
        .reply(302, QByteArray(bodyBytes, 'r'))
        .withHeader("Location", target.toEncoded())
        .slowBody(1, 100);
}

Fault endlessTrickle(const QString &pathPattern)
{
    return Fault::onPath(pathPattern).reply(200, "{").endless("x").slow(1, 100);
}

} // namespace

class TestJobBounds : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;

    AccountPtr account() const { return _fixture->account(); }
    HVC::TestServer::FileServer &server() { return _fixture->server(); }
    QUrl url(const QString &path) const { return _fixture->url(path); }

    int requestsTo(const QByteArray &path)
    {
        int count = 0;
        const auto journal = server().journal().entries();
        for (const auto &entry : journal)
            count += entry.path == path ? 1 : 0;
        return count;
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
        _fixture->credentials()->retryIfNeededHook = nullptr;
    }

    void cleanup()
    {
        _fixture->credentials()->retryIfNeededHook = nullptr;
        server().closeConnections();
    }

    // Whatever ends a reply for its bound ends the job: no redirect or retry follows it, and
    // each hop has only what is left of the one deadline. Without that a trickling 3xx body
    // followed by a trickling hop ran on for minutes, the idle time-out restarted by every byte.
    void boundSpansTheWholeJob_data()
    {
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<int>("timeoutMsec");
        QTest::addColumn<int>("ownDeadlineMsec");
        // Retries the credentials may make at most; -1: they make none.
        QTest::addColumn<int>("maxRetries");
        QTest::addColumn<QByteArray>("neverRequested");

        const int bound = 1500;
        QTest::newRow("trickling redirect body, then a trickling hop")
            << QList<Fault>{tricklingRedirect(QStringLiteral("^/start$"), url(QStringLiteral("/hop")), 100),
                   endlessTrickle(QStringLiteral("^/hop$"))}
            << bound << 0 << -1 << QByteArray("/hop");
        QTest::newRow("a job's own deadline, shorter than its time-out")
            << QList<Fault>{tricklingRedirect(QStringLiteral("^/start$"), url(QStringLiteral("/hop")), 100),
                   endlessTrickle(QStringLiteral("^/hop$"))}
            << 20000 << bound << -1 << QByteArray("/hop");
        QList<Fault> nine;
        for (int i = 0; i < 9; ++i) {
            const QString from = i == 0 ? QStringLiteral("^/start$") : QStringLiteral("^/hop%1$").arg(i);
            const QUrl to = url(i == 8 ? QStringLiteral("/status.php") : QStringLiteral("/hop%1").arg(i + 1));
            // Each body takes about two thirds of the bound.
            nine.append(tricklingRedirect(from, to, 10));
        }
        QTest::newRow("nine redirects whose bodies take most of the bound each")
            << nine << bound << 0 << -1 << QByteArray("/hop2");
        QTest::newRow("credentials retrying an ended reply")
            << QList<Fault>{endlessTrickle(QStringLiteral("^/start$"))} << bound << 0 << 0 << QByteArray();
        const Fault slowFailure =
            Fault::onPath(QStringLiteral("^/start$")).reply(500, QByteArray(10, 'e')).slowBody(1, 100);
        QTest::newRow("credentials retrying failures that each take most of the bound")
            << QList<Fault>{slowFailure} << bound << 0 << 1 << QByteArray();
    }
    void boundSpansTheWholeJob()
    {
        QFETCH(QList<Fault>, faults);
        QFETCH(int, timeoutMsec);
        QFETCH(int, ownDeadlineMsec);
        QFETCH(int, maxRetries);
        QFETCH(QByteArray, neverRequested);
        for (const Fault &fault : faults)
            server().faults().add(fault);
        int retries = 0;
        if (maxRetries >= 0) {
            _fixture->credentials()->retryIfNeededHook = [&retries](AbstractNetworkJob *job) {
                ++retries;
                job->retry();
                return true;
            };
        }
        const int bound = ownDeadlineMsec > 0 ? ownDeadlineMsec : timeoutMsec;
        TestSupport::LogCapture log;
        auto *job = new BoundJob(account(), url(QStringLiteral("/start")));
        job->setTimeout(timeoutMsec);
        if (ownDeadlineMsec > 0)
            job->setReplyLimits(AbstractNetworkJob::defaultMaxReplyBytes, ownDeadlineMsec);
        const auto outcome = run(job, 60000);
        QVERIFY2(outcome.finished, "the job did not end");
        QVERIFY(outcome.timedOut);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QVERIFY2(
            outcome.elapsedMsec < bound + slackMsec, QByteArray::number(outcome.elapsedMsec).constData());
        QVERIFY2(retries <= qMax(0, maxRetries), QByteArray::number(retries).constData());
        QCOMPARE(requestsTo("/start"), 1 + retries);
        if (!neverRequested.isEmpty())
            QCOMPARE(requestsTo(neverRequested), 0);
        // The line names the bound that fired.
        QCOMPARE(log.count(QStringLiteral("did not complete within %1 ms").arg(bound)), 1);
    }

    // A retry sent after the deadline ran out between two requests has no time left: it ends at
    // once instead of trickling on under the idle time-out alone.
    void retryAfterTheDeadline()
    {
        server().faults().add(Fault::onPath(QStringLiteral("^/flaky$")).once().reply(500, "no"));
        server().faults().add(endlessTrickle(QStringLiteral("^/flaky$")));
        auto *job = new BoundJob(account(), url(QStringLiteral("/flaky")));
        job->setReplyLimits(AbstractNetworkJob::defaultMaxReplyBytes, 300);
        job->setTimeout(20000);
        job->retryAfterMsec = 1000;
        const auto outcome = run(job, 60000);
        QVERIFY2(outcome.finished, "the job did not end");
        QVERIFY(outcome.timedOut);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QVERIFY2(outcome.elapsedMsec < 1000 + slackMsec, QByteArray::number(outcome.elapsedMsec).constData());
        // The retry may be ended before it reaches the server.
        QVERIFY(requestsTo("/flaky") <= 2);
    }

    // A slow but honest chain, each hop answered after a while, still arrives.
    void slowHonestRedirectChainArrives()
    {
        for (int i = 0; i < 5; ++i) {
            const QString from = i == 0 ? QStringLiteral("^/start$") : QStringLiteral("^/hop%1$").arg(i);
            const QUrl to = url(i == 4 ? QStringLiteral("/status.php") : QStringLiteral("/hop%1").arg(i + 1));
            server().faults().add(Fault::onPath(from).redirect(302, to).delay(300));
        }
        auto *job = new BoundJob(account(), url(QStringLiteral("/start")));
        job->setTimeout(10000);
        const auto outcome = run(job, 60000);
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.timedOut);
        QCOMPARE(outcome.status, 200);
        QCOMPARE(requestsTo("/status.php"), 1);
    }

    // A head that never ends, sent as fast as the client reads it, holds the network library's
    // reader: the abort of the reply never reaches it and no later request of the account left.
    // The connection is shut down beneath it instead; the account's next request reaches its
    // server within seconds and the peer is left with nobody to send to.
    void endlessHeadAtFullSpeed_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("unit");
        QTest::newRow("endless header line")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nX-Filler: ") << QByteArray(4096, 'a');
        QTest::newRow("endless status line") << QByteArray("HTTP/1.1 207 ") << QByteArray(4096, 'M');
        QTest::newRow("endless interim answers")
            << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n");
        QTest::newRow("endless chunk-size line")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n")
            << QByteArray(4096, 'f');
        QTest::newRow("endless header lines")
            << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-Filler: aaaaaaaaaaaaaaaa\r\n");
    }
    void endlessHeadAtFullSpeed()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, unit);
        TestSupport::FloodPeer flood(head, unit);
        QVERIFY(flood.isListening());
        TestSupport::PeakMemory peak;
        const int brokenBefore = ConnectionBreaker::instance()->brokenConnections();

        auto *listing =
            new BoundJob(account(), flood.url(QStringLiteral("/remote.php/dav/files/alice/")), "PROPFIND");
        listing->setTimeout(1500);
        const auto first = run(listing, 60000);
        QVERIFY(first.finished);
        QVERIFY(first.timedOut);

        auto *next = new BoundJob(account(), url(QStringLiteral("/status.php")));
        next->setTimeout(20000);
        const auto second = run(next, 60000);
        QVERIFY2(second.finished, "the account's next request did not end");
        QCOMPARE(second.error, QNetworkReply::NoError);
        QCOMPARE(second.status, 200);
        QVERIFY2(second.elapsedMsec < slackMsec, QByteArray::number(second.elapsedMsec).constData());
        // A new access manager may carry the next request before the old connection is found.
        QTRY_VERIFY_WITH_TIMEOUT(ConnectionBreaker::instance()->brokenConnections() > brokenBefore, 10000);

        // The peer lost its reader: what it managed to send stops growing.
        QTRY_COMPARE_WITH_TIMEOUT(flood.openConnections(), 0, 10000);
        const qint64 sent = flood.bytesSent();
        QTest::qWait(500);
        QCOMPARE(flood.bytesSent(), sent);
        peak.report(QTest::currentDataTag(), TestSupport::PeakMemory::boundOf(64 * 1024 * 1024));
        if (peak.isValid())
            QVERIFY2(peak.growth() < TestSupport::PeakMemory::boundOf(64 * 1024 * 1024),
                QByteArray::number(peak.growth()).constData());
    }
};

QTEST_GUILESS_MAIN(TestJobBounds)
#include "testjobbounds.moc"
