// The bounds of a whole job against hostile servers: a reply the job ended is never followed or
// retried, every hop of a job shares one deadline, and an endless reply head sent at full speed
// does not hold the account's network.
#include "abstractnetworkjob.h"
#include "accessmanager.h"
#include "account.h"
#include "compressedbodies.h"
#include "connectionbreaker.h"
#include "floodpeer.h"
#include "logcapture.h"
#include "peakmemory.h"
#include "servercertificate.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
    // With a size, the reply is read this much at a time every few milliseconds, as a slow
    // consumer does, from a read buffer of that size; its bytes are counted and dropped.
    qint64 drainBytes = 0;
    qint64 bodyBytes = 0;
    // The head of a reply has come.
    bool headed = false;

    QByteArray body;

    void start() override
    {
        if (body.isEmpty())
            sendRequest(_verb, _url);
        else
            sendRequest(_verb, _url, QNetworkRequest(), body);
        AbstractNetworkJob::start();
    }

signals:
    void done();

protected:
    void newReplyHook(QNetworkReply *reply) override
    {
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { headed = true; });
        if (drainBytes <= 0)
            return;
        reply->setReadBufferSize(drainBytes);
        // The timer goes with the reply, the connection with the job, whichever ends first.
        auto *drain = new QTimer(reply);
        connect(
            drain, &QTimer::timeout, this, [this, reply] { bodyBytes += reply->read(drainBytes).size(); });
        drain->start(10);
    }

    bool finished() override
    {
        ++finishedReplies;
        if (reply()->isOpen())
            bodyBytes += reply()->readAll().size();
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

// Sockets of this process connected to that port of the address: the client's side only, as
// the peer's side has the port as its own.
int socketsTo(const QHostAddress &address, quint16 port)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        if (getpeername(name.toInt(), reinterpret_cast<sockaddr *>(&peer), &length) == 0
            && peer.sin_family == AF_INET && ntohs(peer.sin_port) == port
            && ntohl(peer.sin_addr.s_addr) == address.toIPv4Address())
            ++count;
    }
    return count;
}

// As the program's certificate dialog answers: certificates the user approved before pass
// silently, any other is refused.
class ApprovedCertificatesOnly : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *,
        AccountPtr account) override
    {
        return std::all_of(errors.cbegin(), errors.cend(), [&account](const QSslError &error) {
            return account->approvedCerts().contains(error.certificate());
        });
    }
};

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
    // What the TLS peers present, approved for the account as a user approves one.
    HVC::TestServer::ServerCertificate _peerCertificate;

    AccountPtr account() const { return _fixture->account(); }
    HVC::TestServer::FileServer &server() { return _fixture->server(); }
    QUrl url(const QString &path) const { return _fixture->url(path); }

    QSslConfiguration peerTls() const { return _peerCertificate.serverConfiguration(); }

    int requestsTo(const QByteArray &path)
    {
        return server().journal().count(
            {}, QLatin1Char('^') + QRegularExpression::escape(QString::fromUtf8(path)) + QLatin1Char('$'));
    }

    // Starts `job` and keeps in `held` how it ended, timed from its start.
    static void startWatched(BoundJob *job, Outcome &held, QElapsedTimer &clock)
    {
        QObject::connect(job, &BoundJob::done, job, [&held, &clock, job] {
            held.finished = true;
            held.timedOut = job->timedOut();
            held.error = job->error;
            held.elapsedMsec = clock.elapsed();
        });
        clock.start();
        job->start();
    }

    // An honest download of the account run to its end beside whatever holds another peer;
    // `downloaded` is what its body brought.
    static constexpr qint64 besideSize = 8 * 1024 * 1024;
    Outcome downloadBeside(qint64 &downloaded)
    {
        server().faults().add(
            Fault::onPath(QStringLiteral("^/download$")).reply(200, QByteArray(besideSize, 'd')));
        auto *next = new BoundJob(account(), url(QStringLiteral("/download")));
        next->setTransfer(true);
        next->setTimeout(60000);
        next->setReplyLimits(2 * besideSize, 0);
        connect(next, &BoundJob::done, next, [&downloaded, next] { downloaded = next->bodyBytes; });
        return run(next, 60000);
    }

private slots:
    void initTestCase()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        _peerCertificate = HVC::TestServer::ServerCertificate::create(
            {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("localhost")});
        QVERIFY(!_peerCertificate.isNull());
        account()->setApprovedCerts({_peerCertificate.certificate});
        account()->setSslErrorHandler(new ApprovedCertificatesOnly);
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

    // A head that never ends (or a body of one-byte chunks), sent as fast as the client reads
    // it, holds the network library's reader: the abort of the reply never reaches it and no later request of the account left.
    // The connection is shut down beneath it instead; the account's next request reaches its
    // server within seconds and the peer is left with nobody to send to.
    void endlessHeadAtFullSpeed_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("unit");
        // What the program may grow by meanwhile.
        QTest::addColumn<qint64>("memoryBound");
        constexpr qint64 headBound = 64 * 1024 * 1024;
        QTest::newRow("endless header line")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nX-Filler: ") << QByteArray(4096, 'a') << headBound;
        QTest::newRow("endless status line")
            << QByteArray("HTTP/1.1 207 ") << QByteArray(4096, 'M') << headBound;
        QTest::newRow("endless interim answers")
            << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << headBound;
        QTest::newRow("endless chunk-size line")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n")
            << QByteArray(4096, 'f') << headBound;
        QTest::newRow("endless header lines")
            << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-Filler: aaaaaaaaaaaaaaaa\r\n") << headBound;
        // Read at one to two bytes a read, as an honest body in one-byte chunks is (the honest
        // rows below): only the reply the job ended tells it apart. The network library hands
        // each chunk over as a message of its own while the job's bound runs: some 30 MB a second.
        QTest::newRow("endless body of one-byte chunks")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n")
            << QByteArray("1\r\nx\r\n").repeated(512) << qint64(192 * 1024 * 1024);
    }
    void endlessHeadAtFullSpeed()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, unit);
        QFETCH(qint64, memoryBound);
        TestSupport::FloodPeer flood(head, unit);
        QVERIFY(flood.isListening());
        TestSupport::PeakMemory peak;
        const int brokenBefore = ConnectionBreaker::instance()->brokenConnections();

        auto *listing =
            new BoundJob(account(), flood.url(QStringLiteral("/remote.php/dav/files/alice/")), "PROPFIND");
        listing->setTimeout(1500);
        const auto first = run(listing, 60000);
        QVERIFY(first.finished);
        // Ended by its bound, or before it by the breaker, which looks while replies run.
        QVERIFY(first.timedOut || first.error != QNetworkReply::NoError);

        auto *next = new BoundJob(account(), url(QStringLiteral("/status.php")));
        next->setTimeout(20000);
        const auto second = run(next, 60000);
        QVERIFY2(second.finished, "the account's next request did not end");
        QCOMPARE(second.error, QNetworkReply::NoError);
        QCOMPARE(second.status, 200);
        QVERIFY2(second.elapsedMsec < slackMsec, QByteArray::number(second.elapsedMsec).constData());
        // A new access manager may carry the next request before the old connection is found.
        QTRY_VERIFY_WITH_TIMEOUT(ConnectionBreaker::instance()->brokenConnections() > brokenBefore, 10000);

        // The peer lost its reader: what it managed to send stops growing, and the program holds
        // no socket to it any more.
        QTRY_COMPARE_WITH_TIMEOUT(flood.openConnections(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(socketsTo(QHostAddress(QHostAddress::LocalHost), flood.port()), 0, 5000);
        // The network library sends a request whose connection broke before its reply's head
        // ended again, a few times at most: only to the same peer, each cut the same way.
        QVERIFY2(flood.connections() <= 4, QByteArray::number(flood.connections()).constData());
        const qint64 sent = flood.bytesSent();
        QTest::qWait(500);
        QCOMPARE(flood.bytesSent(), sent);
        peak.report(QTest::currentDataTag(), TestSupport::PeakMemory::boundOf(memoryBound));
        if (peak.isValid())
            QVERIFY2(peak.growth() < TestSupport::PeakMemory::boundOf(memoryBound),
                QByteArray::number(peak.growth()).constData());
    }
    // Over TLS the network thread is not caught: it reads a buffered socket and returns to its
    // loop, but takes endless interim answers as fast as the peer sends (some 30 MB a second),
    // and a job's bound was all that ended them: its time-out, minutes by default. The connection
    // is shut down after some megabytes instead, no job's bound needed; the account's download
    // beside it is not held, and the peer sees its connection go.
    void endlessHeadOverTls_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("unit");
        QTest::newRow("endless interim answers")
            << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n");
    }
    void endlessHeadOverTls()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, unit);
        TestSupport::FloodPeer flood(head, unit, -1, {}, QHostAddress(QHostAddress::LocalHost), 0, peerTls());
        QVERIFY(flood.isListening());
        TestSupport::PeakMemory peak;
        auto *listing =
            new BoundJob(account(), flood.url(QStringLiteral("/remote.php/dav/files/alice/")), "PROPFIND");
        listing->setTimeout(120000);
        Outcome held;
        QElapsedTimer clock;
        startWatched(listing, held, clock);
        // The flood is under way: a busy machine takes many seconds to encrypt and decrypt its
        // first megabyte, so the bound is only where waiting stops, well within the listing's.
        QTRY_VERIFY_WITH_TIMEOUT(flood.bytesSent() > 1024 * 1024, 60000);

        constexpr qint64 size = besideSize;
        qint64 downloaded = -1;
        const auto second = downloadBeside(downloaded);
        QVERIFY2(second.finished, "the account's download did not end");
        QCOMPARE(second.status, 200);
        QCOMPARE(downloaded, size);

        // Each resend of the request is cut the same way.
        QTRY_VERIFY_WITH_TIMEOUT(held.finished, 60000);
        QVERIFY(!held.timedOut);
        QVERIFY(held.error != QNetworkReply::NoError);
        QVERIFY2(flood.connections() <= 4, QByteArray::number(flood.connections()).constData());
        QTRY_COMPARE_WITH_TIMEOUT(flood.openConnections(), 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(socketsTo(QHostAddress(QHostAddress::LocalHost), flood.port()), 0, 5000);
        qInfo() << "the endless head held its reply" << held.elapsedMsec << "ms over" << flood.connections()
                << "connections," << flood.bytesSent() << "bytes sent; the download beside it took"
                << second.elapsedMsec << "ms";
        // The peer's records are decrypted one by one: many small allocations, which a sanitized
        // build's red zones and quarantine multiply.
        constexpr qint64 memoryBound = 64 * 1024 * 1024;
        const qint64 bound = TestSupport::PeakMemory::boundOfSmallAllocations(memoryBound);
        peak.report(QTest::currentDataTag(), bound);
        if (peak.isValid())
            QVERIFY2(peak.growth() < bound, QByteArray::number(peak.growth()).constData());
    }

    // A header line of a quarter gigabyte from the project's own TLS server, sent at full speed:
    // the network library would take it whole into memory, as it does a line without end. The
    // connection is cut after some tens of megabytes, and the reply fails instead of arriving.
    // A body of the same server trickling on another connection meanwhile changes nothing: it
    // is not cut, and it does not keep the header line's connection from being cut.
    void hugeHeadLineOverTls_data()
    {
        // Milliseconds between the trickling body's bytes; 0 for none.
        QTest::addColumn<int>("trickleMsec");
        QTest::newRow("alone") << 0;
        QTest::newRow("beside a body trickling on another connection") << 100;
        // Its bytes come faster than the network library reports progress, so most reach the
        // reply unreported.
        QTest::newRow("beside a body trickling quickly on another connection") << 1;
    }
    void hugeHeadLineOverTls()
    {
        QFETCH(int, trickleMsec);
        const bool besideATrickle = trickleMsec > 0;
        TestSupport::ServerAccountOptions options;
        options.tls = true;
        options.workerThreads = 2;
        ServerAccount peer(options);
        QVERIFY(peer.isValid());
        peer.server().faults().add(Fault::onPath(QStringLiteral("^/head$"))
                                       .reply(200, "ok")
                                       .withHeader("X-Filler", QByteArray(256 * 1024 * 1024, 'a')));
        peer.server().faults().add(Fault::onPath(QStringLiteral("^/trickle$"))
                                       .reply(200, QByteArray(1000000, 't'))
                                       .slowBody(1, qMax(1, trickleMsec)));
        QPointer<BoundJob> trickle;
        Outcome trickled;
        QElapsedTimer trickleClock;
        if (besideATrickle) {
            trickle = new BoundJob(peer.account(), peer.url(QStringLiteral("/trickle")));
            trickle->setTimeout(300000);
            startWatched(trickle, trickled, trickleClock);
            QTRY_VERIFY_WITH_TIMEOUT(trickle->headed, 10000);
        }
        const int brokenBefore = ConnectionBreaker::instance()->brokenConnections();
        auto *job = new BoundJob(peer.account(), peer.url(QStringLiteral("/head")));
        // The network library sends the request again on each cut connection, and a loaded
        // machine takes a minute or more to decrypt the tens of megabytes before each cut: the
        // bound is for a cut that never comes, not for an idle machine's speed.
        job->setTimeout(480000);
        const auto outcome = run(job, 500000);
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.timedOut);
        QVERIFY(outcome.error != QNetworkReply::NoError);
        QVERIFY(ConnectionBreaker::instance()->brokenConnections() > brokenBefore);
        qInfo() << "the head was cut; its reply failed after" << outcome.elapsedMsec << "ms";
        if (besideATrickle) {
            QVERIFY2(!trickled.finished, QByteArray::number(int(trickled.error)).constData());
            QVERIFY(trickle);
            delete trickle;
        }
    }

    // Honest TLS downloads while the program's thread is busy: what the network thread read
    // meanwhile reaches the replies only once the thread is free, after the breaker has looked at
    // the sockets, which took a hundred megabytes or more with nothing reported. None may be cut.
    void honestTlsDownloadsWhileTheProgramIsBusy_data()
    {
        QTest::addColumn<Fault>("fault");
        // Bytes the reply gives once decoded, and the job's read size (0: all at its end).
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("drainBytes");
        constexpr qint64 size = 128 * 1024 * 1024;
        const Fault whole = Fault::onPath(QStringLiteral("^/file")).reply(200, QByteArray(size, 'z'));
        QTest::newRow("read at its end") << whole << size << qint64(0);
        QTest::newRow("read as it comes") << whole << size << qint64(4 * 1024 * 1024);
        QTest::newRow("chunked")
            << Fault::onPath(QStringLiteral("^/file")).reply(200, QByteArray(size, 'z')).chunked(65536)
            << size << qint64(0);
        const QByteArray text = TestSupport::pseudoRandomText(size);
        QTest::newRow("gzip") << Fault::onPath(QStringLiteral("^/file"))
                                     .reply(200, TestSupport::gzipped(text))
                                     .withHeader("Content-Encoding", "gzip")
                              << size << qint64(0);
    }
    void honestTlsDownloadsWhileTheProgramIsBusy()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, size);
        QFETCH(qint64, drainBytes);
        TestSupport::ServerAccountOptions options;
        options.tls = true;
        options.workerThreads = 2;
        ServerAccount peer(options);
        QVERIFY(peer.isValid());
        peer.server().faults().add(fault);
        peer.server().faults().add(Fault::onPath(QStringLiteral("^/stall$")).neverAnswer());
        const int brokenBefore = ConnectionBreaker::instance()->brokenConnections();
        QList<qint64> received;
        QList<QNetworkReply::NetworkError> errors;
        QList<QPointer<BoundJob>> jobs;
        int ended = 0;
        // A row that fails early leaves no job behind to write into the lists above.
        const auto dropJobs = qScopeGuard([&jobs] {
            for (const auto &job : std::as_const(jobs))
                delete job.data();
        });
        for (int i = 0; i < 2; ++i) {
            auto *job = new BoundJob(peer.account(), peer.url(QStringLiteral("/file%1").arg(i)));
            jobs.append(job);
            job->setTransfer(true);
            job->setTimeout(120000);
            job->setReplyLimits(2 * size, 0);
            job->drainBytes = drainBytes;
            received.append(-1);
            errors.append(QNetworkReply::NoError);
            connect(job, &BoundJob::done, job, [&, i, job] {
                received[i] = job->bodyBytes;
                errors[i] = job->error;
                ++ended;
            });
            job->start();
        }
        // An unrelated reply ended by its job sets the breaker looking, as in a sync.
        auto *stalled = new BoundJob(peer.account(), peer.url(QStringLiteral("/stall")));
        stalled->setTimeout(200);
        stalled->start();
        // The program's thread is busy 400 ms of every 450.
        QTimer busy;
        connect(&busy, &QTimer::timeout, &busy, [] { QThread::msleep(400); });
        busy.start(50);
        QTRY_VERIFY_WITH_TIMEOUT(ended == 2, 120000);
        busy.stop();
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(errors.at(i), QNetworkReply::NoError);
            QCOMPARE(received.at(i), size);
        }
        QCOMPARE(ConnectionBreaker::instance()->brokenConnections(), brokenBefore);
    }

    // A gigabyte downloaded over TLS by another account from another address on the same port,
    // beside the endless head: it takes far more than the head is allowed, and is left whole.
    void honestTlsDownloadBesideAnEndlessHead()
    {
        constexpr qint64 size = qint64(1024) * 1024 * 1024;
        TestSupport::ServerAccountOptions options;
        options.tls = true;
        options.workerThreads = 2;
        ServerAccount honest(options);
        QVERIFY(honest.isValid());
        honest.server().faults().add(
            Fault::onPath(QStringLiteral("^/big$")).reply(200, QByteArray(size, 'z')));
        TestSupport::FloodPeer flood(QByteArray(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"), -1, {},
            QHostAddress(QStringLiteral("127.0.0.2")), quint16(honest.server().url().port()), peerTls());
        QVERIFY(flood.isListening());
        const int brokenBefore = ConnectionBreaker::instance()->brokenConnections();

        auto *download = new BoundJob(honest.account(), honest.url(QStringLiteral("/big")));
        download->setTransfer(true);
        // A gigabyte through TLS takes minutes on a loaded machine: the bound is for a stall.
        download->setTimeout(600000);
        download->setReplyLimits(2 * size, 0);
        download->drainBytes = 4 * 1024 * 1024;
        Outcome got;
        qint64 downloaded = -1;
        connect(download, &BoundJob::done, download, [&] {
            got.finished = true;
            got.error = download->error;
            downloaded = download->bodyBytes;
        });
        download->start();

        auto *listing =
            new BoundJob(account(), flood.url(QStringLiteral("/remote.php/dav/files/alice/")), "PROPFIND");
        listing->setTimeout(120000);
        const auto first = run(listing, 120000);
        QVERIFY(first.finished);
        QVERIFY(!first.timedOut);
        QTRY_VERIFY_WITH_TIMEOUT(got.finished, 600000);
        QCOMPARE(got.error, QNetworkReply::NoError);
        QCOMPARE(downloaded, size);
        // Every connection shut down was one to the endless head's peer.
        const int broken = ConnectionBreaker::instance()->brokenConnections() - brokenBefore;
        QVERIFY(broken > 0);
        QVERIFY2(broken <= flood.connections(), QByteArray::number(broken).constData());
    }

    // Honest traffic beside a reply the program ended: the breaker looks at the network threads
    // then, and must tell a reader that replies keep reaching from one that is caught. Each row
    // reads heads or chunk-size lines a byte at a time by the ten thousand a second, as a caught
    // reader does; none may lose a connection, see its manager replaced, or send a request twice.
    void honestStreamOfSmallReplies_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }
    void honestStreamOfSmallReplies()
    {
        QFETCH(bool, tls);
        TestSupport::ServerAccountOptions options;
        options.workerThreads = 4;
        options.tls = tls;
        ServerAccount busy(options);
        QVERIFY(busy.isValid());
        busy.server().faults().add(Fault::onPath(QStringLiteral("^/small$"))
                                       .reply(200, "ok")
                                       .withHeader("X-Filler", QByteArray(1000, 'a')));
        busy.server().faults().add(Fault::onPath(QStringLiteral("^/stall$")).neverAnswer());
        const AccountPtr account = busy.account();
        const auto manager = account->sharedNetworkAccessManager();
        const int brokenBefore = ConnectionBreaker::instance()->brokenConnections();
        const int replacedBefore = ConnectionBreaker::instance()->replacedManagers();

        // Six chains of small GETs for four seconds; one unrelated request ended by its time-out.
        int started = 0;
        int good = 0;
        int bad = 0;
        QElapsedTimer clock;
        clock.start();
        std::function<void()> next = [&] {
            if (clock.elapsed() > 4000)
                return;
            auto *job = new BoundJob(account, busy.url(QStringLiteral("/small")));
            job->setTimeout(30000);
            ++started;
            connect(job, &BoundJob::done, job, [&, job] {
                (job->status == 200 && job->error == QNetworkReply::NoError ? good : bad) += 1;
                QMetaObject::invokeMethod(QCoreApplication::instance(), next, Qt::QueuedConnection);
            });
            job->start();
        };
        for (int i = 0; i < 6; ++i)
            next();
        auto *stalled = new BoundJob(account, busy.url(QStringLiteral("/stall")));
        stalled->setTimeout(300);
        QSignalSpy stalledDone(stalled, &QObject::destroyed);
        stalled->start();
        QVERIFY(stalledDone.wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(good + bad == started && clock.elapsed() > 4000, 60000);
        qInfo() << started << "small replies in" << clock.elapsed() << "ms";

        QCOMPARE(bad, 0);
        QCOMPARE(ConnectionBreaker::instance()->brokenConnections(), brokenBefore);
        QCOMPARE(ConnectionBreaker::instance()->replacedManagers(), replacedBefore);
        QCOMPARE(account->sharedNetworkAccessManager(), manager);
        int sent = 0;
        for (const auto &entry : busy.server().journal().entries())
            sent += entry.path == "/small" ? 1 : 0;
        QCOMPARE(sent, started);
    }

    // Honest downloads in one-byte chunks are read at one to two bytes a read, as a caught reader
    // reads: the breaker's looks while they run, and after a reply to the same peer was ended,
    // cut none of them, and each request goes out once.
    void honestDownloadsInOneByteChunks_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("endOne");
        QTest::newRow("plain") << false << true;
        QTest::newRow("TLS") << true << true;
        QTest::newRow("plain, no reply ended") << false << false;
        QTest::newRow("TLS, no reply ended") << true << false;
    }
    void honestDownloadsInOneByteChunks()
    {
        QFETCH(bool, tls);
        QFETCH(bool, endOne);
        constexpr qint64 size = 400000;
        TestSupport::FloodPeer peer(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n", "1\r\nx\r\n", size,
            "0\r\n\r\n", QHostAddress(QHostAddress::LocalHost), 0, tls ? peerTls() : QSslConfiguration());
        QVERIFY(peer.isListening());
        const int brokenBefore = ConnectionBreaker::instance()->brokenConnections();
        QList<QPointer<BoundJob>> downloads;
        QList<qint64> received;
        QList<QNetworkReply::NetworkError> errors;
        int ended = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 3; ++i) {
            auto *job = new BoundJob(account(), peer.url(QStringLiteral("/file%1").arg(i)));
            // A reader that makes a system call a byte takes ten seconds here on an idle machine
            // and minutes on a loaded one: the bound is for a stall.
            job->setTimeout(600000);
            received.append(-1);
            errors.append(QNetworkReply::NoError);
            connect(job, &BoundJob::done, job, [&, i, job] {
                received[i] = job->bodyBytes;
                errors[i] = job->error;
                ++ended;
            });
            job->start();
        }
        if (endOne) {
            // The same peer's reply to another request, ended by its job.
            auto *ended200 = new BoundJob(account(), peer.url(QStringLiteral("/other")));
            ended200->setTimeout(200);
            ended200->start();
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended, 3, 600000);
        qInfo() << "three downloads of" << size << "one-byte chunks in" << clock.elapsed() << "ms" << received
                << errors << "over" << peer.connections() << "connections";
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(errors.at(i), QNetworkReply::NoError);
            QCOMPARE(received.at(i), size);
        }
        QCOMPARE(ConnectionBreaker::instance()->brokenConnections(), brokenBefore);
        // A connection lost before its reply's head is sent again by the network library, unseen
        // by the job: none was. Judged by the requests the peer answered, not by its connections:
        // the library may open one it then has no request for, as the ended reply's goes.
        const QList<QByteArray> requests = peer.requestLines();
        const QByteArray answered =
            requests.join(", ") + " over " + QByteArray::number(peer.connections()) + " connections";
        for (int i = 0; i < 3; ++i)
            QVERIFY2(
                requests.count("GET /file" + QByteArray::number(i) + " HTTP/1.1") == 1, answered.constData());
        QVERIFY2(requests.count("GET /other HTTP/1.1") <= (endOne ? 1 : 0), answered.constData());
        QVERIFY2(requests.size() <= (endOne ? 4 : 3), answered.constData());
    }

    // A caught reader on one server's port, an honest download from another address on the same
    // port: only the caught reader's connection goes.
    void anotherServerOnTheSamePort()
    {
        TestSupport::FloodPeer flood(
            QByteArray("HTTP/1.1 207 Multi-Status\r\nX-Filler: "), QByteArray(4096, 'a'));
        QVERIFY(flood.isListening());
        constexpr qint64 units = 2048;
        constexpr qint64 unitBytes = 64 * 1024;
        TestSupport::FloodPeer honest("HTTP/1.1 200 OK\r\nContent-Length: "
                + QByteArray::number(units * unitBytes) + "\r\nConnection: close\r\n\r\n",
            QByteArray(unitBytes, 'z'), units, {}, QHostAddress(QStringLiteral("127.0.0.2")), flood.port());
        QVERIFY(honest.isListening());
        ServerAccount other;
        QVERIFY(other.isValid());
        const int brokenBefore = ConnectionBreaker::instance()->brokenConnections();

        auto *download = new BoundJob(other.account(), honest.url(QStringLiteral("/big")));
        download->setTimeout(60000);
        download->setReplyLimits(units * unitBytes * 2, 120000);
        download->drainBytes = 256 * 1024;
        bool downloaded = false;
        connect(download, &BoundJob::done, download, [&] {
            downloaded = true;
            QCOMPARE(download->error, QNetworkReply::NoError);
            QCOMPARE(download->bodyBytes, units * unitBytes);
        });
        download->start();

        auto *listing =
            new BoundJob(account(), flood.url(QStringLiteral("/remote.php/dav/files/alice/")), "PROPFIND");
        listing->setTimeout(1000);
        const auto first = run(listing, 60000);
        QVERIFY(first.finished);
        QTRY_VERIFY_WITH_TIMEOUT(ConnectionBreaker::instance()->brokenConnections() > brokenBefore, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(downloaded, 120000);
        // Every connection shut down was one to the caught reader's peer (each one it accepted
        // before it was shut down: the count of those is read last).
        const int broken = ConnectionBreaker::instance()->brokenConnections() - brokenBefore;
        QVERIFY2(broken <= flood.connections(), QByteArray::number(broken).constData());
    }

    // No job's bound has fired yet (its time-out is a minute away): the caught reader is found
    // while replies run, its connection closed, and the account's download, waiting behind it
    // on the same thread, gets through within seconds.
    void endlessHeadBeforeAnyBound()
    {
        TestSupport::FloodPeer flood(
            QByteArray("HTTP/1.1 207 Multi-Status\r\nX-Filler: "), QByteArray(4096, 'a'));
        QVERIFY(flood.isListening());
        auto *listing =
            new BoundJob(account(), flood.url(QStringLiteral("/remote.php/dav/files/alice/")), "PROPFIND");
        listing->setTimeout(60000);
        Outcome held;
        QElapsedTimer clock;
        startWatched(listing, held, clock);
        QTRY_VERIFY_WITH_TIMEOUT(flood.bytesSent() > 1024 * 1024, 10000);

        // An honest download of the same account, which waits behind the caught reader.
        constexpr qint64 size = besideSize;
        qint64 downloaded = -1;
        const auto second = downloadBeside(downloaded);
        QVERIFY2(second.finished, "the account's next request did not end");
        QCOMPARE(second.status, 200);
        QCOMPARE(downloaded, size);
        QVERIFY2(second.elapsedMsec < slackMsec, QByteArray::number(second.elapsedMsec).constData());
        QTRY_VERIFY_WITH_TIMEOUT(held.finished, 10000);
        QVERIFY(!held.timedOut);
        QVERIFY(held.error != QNetworkReply::NoError);
        QVERIFY2(flood.connections() <= 4, QByteArray::number(flood.connections()).constData());
        QTRY_COMPARE_WITH_TIMEOUT(socketsTo(QHostAddress(QHostAddress::LocalHost), flood.port()), 0, 5000);
        qInfo() << "the endless head held its reply" << held.elapsedMsec << "ms; the download behind it took"
                << second.elapsedMsec << "ms";
    }
    // Requests made outside the jobs, as the tray's images (through the account) and the update
    // check (on a manager of its own) make theirs: a head without end ends them within seconds,
    // the program keeps no connection to the peer, and the account's next request goes out.
    void rawRequestsEndAndFreeTheAccount_data()
    {
        QTest::addColumn<bool>("throughAccount");
        QTest::newRow("through the account") << true;
        QTest::newRow("on a manager of its own") << false;
    }
    void rawRequestsEndAndFreeTheAccount()
    {
        QFETCH(bool, throughAccount);
        TestSupport::FloodPeer flood(QByteArray("HTTP/1.1 200 OK\r\nX-Filler: "), QByteArray(4096, 'a'));
        QVERIFY(flood.isListening());
        AccessManager own;
        QNetworkRequest request(flood.url(QStringLiteral("/avatar.png")));
        request.setTransferTimeout(60000);
        QElapsedTimer clock;
        clock.start();
        QPointer<QNetworkReply> reply =
            throughAccount ? account()->sendRawRequest("GET", request.url(), request) : own.get(request);
        QSignalSpy finished(reply.data(), &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        qInfo() << "the request ended after" << clock.elapsed() << "ms with" << reply->error();
        delete reply;
        QTRY_COMPARE_WITH_TIMEOUT(socketsTo(QHostAddress(QHostAddress::LocalHost), flood.port()), 0, 5000);

        auto *next = new BoundJob(account(), url(QStringLiteral("/status.php")));
        next->setTimeout(20000);
        const auto second = run(next, 60000);
        QCOMPARE(second.status, 200);
        QVERIFY2(second.elapsedMsec < slackMsec, QByteArray::number(second.elapsedMsec).constData());
    }
    // A transfer's redirects: each hop's body is no part of the transfer, and trickled, every
    // hop's together end within one time-out, for a download and an upload, whether the job's
    // time-out was set or is the program's. Without it each hop started the speed window, or
    // the upload's answer time, again: nine hops took nine windows.
    void transferRedirectChainEndsWithinOneBound_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("programTimeout");
        QTest::newRow("GET, the job's time-out") << QByteArray("GET") << false;
        QTest::newRow("PUT, the job's time-out") << QByteArray("PUT") << false;
        QTest::newRow("GET, the program's time-out") << QByteArray("GET") << true;
        QTest::newRow("PUT, the program's time-out") << QByteArray("PUT") << true;
    }
    void transferRedirectChainEndsWithinOneBound()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, programTimeout);
        for (int i = 0; i < 9; ++i) {
            const QString from = i == 0 ? QStringLiteral("^/start$") : QStringLiteral("^/hop%1$").arg(i);
            const QUrl to = url(QStringLiteral("/hop%1").arg(i + 1));
            // Each body takes about two seconds.
            server().faults().add(Fault::onPath(from)
                                      .reply(307, QByteArray(20, 'r'))
                                      .withHeader("Location", to.toEncoded())
                                      .slowBody(1, 100));
        }
        const int bound = 2000;
        const int savedTimeout = AbstractNetworkJob::httpTimeout;
        if (programTimeout)
            AbstractNetworkJob::httpTimeout = bound / 1000;
        auto *job = new BoundJob(account(), url(QStringLiteral("/start")), verb);
        AbstractNetworkJob::httpTimeout = savedTimeout;
        job->setTransfer(true);
        if (verb == "PUT")
            job->body = QByteArray(64 * 1024, 'b');
        if (!programTimeout)
            job->setTimeout(bound);
        const auto outcome = run(job, 120000);
        QVERIFY2(outcome.finished, "the job did not end");
        QVERIFY(outcome.timedOut);
        QVERIFY2(
            outcome.elapsedMsec < bound + slackMsec, QByteArray::number(outcome.elapsedMsec).constData());
        QVERIFY(requestsTo("/hop3") == 0);
    }
};

QTEST_GUILESS_MAIN(TestJobBounds)
#include "testjobbounds.moc"
