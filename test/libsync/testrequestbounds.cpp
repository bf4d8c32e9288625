// The rules of a request's bounds, held by the bounds alone: a chain of replies shares one
// deadline, a transfer's body is bounded by its speed and its other answers by one shared time,
// and the bound of a reply no job watches only ever tightens.
#include "accessmanager.h"
#include "account.h"
#include "replysizelimit.h"
#include "requestbounds.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::ServerAccount;

namespace {

// A client of the bounds as a job is: sends the request, follows each 3xx by hand with the
// next request of the chain, and aborts the reply when a bound says so.
class Chain : public QObject
{
    Q_OBJECT
public:
    Chain(const AccountPtr &account, const QByteArray &verb, qint64 timeoutMsec)
        : bounds(&timeout)
        , _account(account)
        , _verb(verb)
    {
        timeout.setInterval(int(timeoutMsec));
        connect(&bounds, &RequestBounds::timedOut, this, [this] {
            timedOut = true;
            if (_reply)
                _reply->abort();
        });
    }

    int gapMsec = 0;
    bool timedOut = false;
    bool finished = false;
    qint64 bodyBytes = 0;
    QTimer timeout;
    RequestBounds bounds;

    // As a job does: the request goes out, then the job starts.
    void start(const QUrl &url)
    {
        send(url);
        bounds.start();
    }

signals:
    void done();

private:
    bool isUpload() const { return _verb == "PUT"; }

    void send(const QUrl &url)
    {
        QNetworkRequest request;
        request.setAttribute(BoundByJobAttribute, true);
        QBuffer *body = nullptr;
        if (isUpload()) {
            body = new QBuffer;
            body->setData(QByteArray(64 * 1024, 'u'));
            body->open(QIODevice::ReadOnly);
        }
        QNetworkReply *reply = _account->sendRawRequest(_verb, url, request, body);
        if (body)
            body->setParent(reply);
        if (_reply) {
            bounds.detach(_reply);
            _reply->deleteLater();
        }
        _reply = reply;
        bounds.attach(reply, isUpload());
        bounds.endIfDeadlinePassed(reply);
        connect(reply, &QIODevice::readyRead, this, [this, reply] { bodyBytes += reply->readAll().size(); });
        connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    }

    void onFinished(QNetworkReply *reply)
    {
        bounds.replyFinished(reply, {});
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (reply->error() == QNetworkReply::NoError && !target.isEmpty()) {
            bodyBytes = 0;
            QTimer::singleShot(gapMsec, this, [this, url = reply->url().resolved(target)] { send(url); });
            return;
        }
        if (reply->isOpen())
            bodyBytes += reply->readAll().size();
        finished = reply->error() == QNetworkReply::NoError;
        emit done();
    }

    AccountPtr _account;
    QByteArray _verb;
    QPointer<QNetworkReply> _reply;
};

enum class End { Small, Steady, Trickle };

constexpr qint64 steadyBodyBytes = 80 * 1024;

} // namespace

Q_DECLARE_METATYPE(End)

class TestRequestBounds : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;

    HVC::TestServer::FileServer &server() { return _fixture->server(); }
    QUrl url(const QString &path) const { return _fixture->url(path); }

    int requestsTo(const QByteArray &path)
    {
        return server().journal().count(
            {}, QLatin1Char('^') + QRegularExpression::escape(QString::fromUtf8(path)) + QLatin1Char('$'));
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
        // A window tests can wait for; a trickle of ten bytes a second stays far below it, a
        // steady body of twenty kilobytes a second far above.
        RequestBounds::setLowSpeedLimit(1024, 1000);
    }

    void cleanup()
    {
        RequestBounds::setLowSpeedLimit(0, 0);
        server().closeConnections();
    }

    // A chain of `hops` 3xx answers, each whose body of `hopBytes` trickles a byte every
    // 100 ms, then the answer at /end. The one bound ends a chain of slow hops within it, so
    // /hop4 is never asked, where a bound that each hop started again lets the whole chain
    // through; a transfer's own body is bounded by its speed alone.
    void chainKeepsOneBound_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("transfer");
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("hopBytes");
        QTest::addColumn<int>("gapMsec");
        QTest::addColumn<End>("end");
        QTest::addColumn<bool>("timesOut");

        // Each trickled hop takes about a second; the bound is two and a half.
        QTest::newRow("small reply: its hops share the deadline")
            << QByteArray("GET") << false << 6 << 10 << 0 << End::Small << true;
        QTest::newRow("small reply: the deadline passed between two hops ends the next at once")
            << QByteArray("GET") << false << 1 << 0 << 4000 << End::Small << true;
        QTest::newRow("download: its redirect bodies share one answer time")
            << QByteArray("GET") << true << 6 << 10 << 0 << End::Small << true;
        QTest::newRow("upload: its answers share one time across the hops")
            << QByteArray("PUT") << true << 6 << 10 << 0 << End::Small << true;
        QTest::newRow("download: a steady body outlasts the time-out")
            << QByteArray("GET") << true << 0 << 0 << 0 << End::Steady << false;
        QTest::newRow("download: a steady body outlasts the time after a redirect")
            << QByteArray("GET") << true << 1 << 10 << 0 << End::Steady << false;
        QTest::newRow("download: a trickling body passes the speed bound")
            << QByteArray("GET") << true << 0 << 0 << 0 << End::Trickle << true;
        QTest::newRow("honest small reply after quick hops")
            << QByteArray("GET") << false << 3 << 0 << 0 << End::Small << false;
    }
    void chainKeepsOneBound()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, transfer);
        QFETCH(int, hops);
        QFETCH(int, hopBytes);
        QFETCH(int, gapMsec);
        QFETCH(End, end);
        QFETCH(bool, timesOut);

        for (int i = 0; i < hops; ++i) {
            const QUrl to = url(i + 1 < hops ? QStringLiteral("/hop%1").arg(i + 1) : QStringLiteral("/end"));
            auto fault = Fault::onPath(QStringLiteral("^/hop%1$").arg(i))
                             .reply(307, QByteArray(qMax(hopBytes, 1), 'r'))
                             .withHeader("Location", to.toEncoded());
            if (hopBytes > 0)
                fault.slowBody(1, 100);
            server().faults().add(fault);
        }
        switch (end) {
        case End::Small:
            server().faults().add(Fault::onPath(QStringLiteral("^/end$")).reply(200, "done"));
            break;
        case End::Steady:
            // About four seconds at twenty kilobytes a second.
            server().faults().add(Fault::onPath(QStringLiteral("^/end$"))
                                      .reply(200, QByteArray(steadyBodyBytes, 'b'))
                                      .slowBody(2048, 100));
            break;
        case End::Trickle:
            server().faults().add(
                Fault::onPath(QStringLiteral("^/end$")).reply(200, QByteArray(2000, 'b')).slowBody(10, 100));
            break;
        }

        const qint64 bound = 2500;
        Chain chain(_fixture->account(), verb, transfer ? bound : 60000);
        chain.bounds.setTransfer(transfer);
        chain.bounds.setLimits(transfer ? 0 : RequestBounds::defaultMaxReplyBytes, transfer ? 0 : bound);
        chain.gapMsec = gapMsec;
        QSignalSpy done(&chain, &Chain::done);
        chain.start(url(hops > 0 ? QStringLiteral("/hop0") : QStringLiteral("/end")));
        QVERIFY2(done.wait(60000), "the chain did not end");

        QCOMPARE(chain.timedOut, timesOut);
        QCOMPARE(chain.finished, !timesOut);
        if (hops > 3)
            QCOMPARE(requestsTo("/hop4"), 0);
        if (end == End::Steady)
            QCOMPARE(chain.bodyBytes, steadyBodyBytes);
    }

    // A reply no job watches has one set of bounds, however many callers bound it: a caller's
    // looser bound after the access manager's, or a tighter one, leaves the tightest in force.
    void replyNoJobWatchesKeepsTheTightestBound_data()
    {
        QTest::addColumn<QList<qint64>>("caps");
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<bool>("refused");

        QTest::newRow("within the bound") << QList<qint64>{4096} << 4096 << false;
        QTest::newRow("past a caller's tighter bound") << QList<qint64>{4096} << 5000 << true;
        QTest::newRow("a looser bound after a tighter one")
            << QList<qint64>{4096, RequestBounds::defaultMaxReplyBytes} << 5000 << true;
        QTest::newRow("a tighter bound after a looser one")
            << QList<qint64>{RequestBounds::defaultMaxReplyBytes, 4096} << 5000 << true;
    }
    void replyNoJobWatchesKeepsTheTightestBound()
    {
        QFETCH(QList<qint64>, caps);
        QFETCH(int, bodyBytes);
        QFETCH(bool, refused);

        server().faults().add(
            Fault::onPath(QStringLiteral("^/body$")).reply(200, QByteArray(bodyBytes, 'b')));
        QNetworkReply *reply = _fixture->account()->sendRawRequest("GET", url(QStringLiteral("/body")), {});
        for (const qint64 cap : caps)
            limitReplySize(reply, cap);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));

        QCOMPARE(!replySizeRefusal(reply).isEmpty(), refused);
        if (refused)
            QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        else
            QCOMPARE(reply->readAll().size(), bodyBytes);
        delete reply;
    }
};

QTEST_GUILESS_MAIN(TestRequestBounds)
#include "testrequestbounds.moc"
