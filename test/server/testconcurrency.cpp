// The test server with worker threads: requests are served in parallel and the trees stay
// consistent under concurrent clients.
#include "fileserver.h"
#include "serverclient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC::TestServer;

namespace {
// "/block" waits (at most the time-out) until "/release" has been asked for: only a server that
// serves two connections at once answers both.
class RendezvousHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &) override
    {
        if (request.path == "/block") {
            // The semaphore starts without permits, so this blocks its thread until "/release"
            // adds one, or gives 504 after 20 seconds. If "/release" is served first, its permit
            // is kept and this returns at once, so the order of arrival does not matter.
            response.status = _released.tryAcquire(1, 20000) ? 200 : 504;
            return true;
        }
        if (request.path == "/release") {
            _released.release();
            response.status = 200;
            return true;
        }
        return false;
    }

private:
    QSemaphore _released;
};

// Sends all requests at once and waits until every one has finished.
QList<QNetworkReply *> sendAll(QNetworkAccessManager &nam,
    const QList<QPair<QByteArray, QNetworkRequest>> &requests, const QList<QByteArray> &bodies)
{
    QList<QNetworkReply *> replies;
    // value(i) gives an empty body where the list is shorter, so callers may pass {} for requests
    // without one.
    for (qsizetype i = 0; i < requests.size(); ++i)
        replies << nam.sendCustomRequest(requests.at(i).second, requests.at(i).first, bodies.value(i));
    for (QNetworkReply *r : std::as_const(replies)) {
        // A reply may finish while an earlier one is being waited for. Its signal is then already
        // gone, and a new spy would sit out the full 30 seconds.
        if (!r->isFinished())
            QSignalSpy(r, &QNetworkReply::finished).wait(30000);
    }
    // The caller deletes the replies.
    return replies;
}
} // namespace

// Tests the server with several workers in two ways. The first test needs two requests in progress
// at once to succeed at all; the second floods one folder with overlapping writes, listings, moves
// and reads, then stops the server and inspects the tree directly.
class TestConcurrency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestsAreServedInParallel()
    {
        FileServer server;
        // Two workers are the minimum: one is held by "/block" while the other serves "/release".
        // The handler's 20 seconds are shorter than the client's 30, so a server that works
        // serially shows up as a 504 and not as an unfinished reply.
        server.setWorkerThreads(2);
        server.prependHandler(std::make_unique<RendezvousHandler>());
        QVERIFY(server.start());
        QNetworkAccessManager nam;
        QNetworkRequest block(QUrl(server.url().toString() + QStringLiteral("/block")));
        QNetworkRequest release(QUrl(server.url().toString() + QStringLiteral("/release")));
        const auto replies = sendAll(nam, {{"GET", block}, {"GET", release}}, {});
        QCOMPARE(replies.at(0)->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(replies.at(1)->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        qDeleteAll(replies);
    }

    void concurrentClientsKeepTheTreeConsistent_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("in memory") << false;
        QTest::newRow("data directory") << true;
    }

    void concurrentClientsKeepTheTreeConsistent()
    {
        QFETCH(bool, onDisk);
        // Declared before the server so that it is destroyed after it: the directory outlives the
        // tree that uses it.
        QTemporaryDir dir;
        FileServer server;
        if (onDisk)
            QVERIFY(server.setDataDirectory(dir.path()));
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        // Created before the start, while no worker can touch the tree; the PUTs below need the
        // folder to exist.
        server.tree(QStringLiteral("alice")).mkpath("up");
        server.setWorkerThreads(4);
        QVERIFY(server.start());
        const QString dav = server.davUrl(QStringLiteral("alice")).toString();
        auto request = [&](const QString &path) {
            QNetworkRequest r(QUrl(dav + path));
            r.setRawHeader("Authorization", "Basic " + QByteArray("alice:pw").toBase64());
            // Meant for the PROPFINDs, which list the folder with its children; the MOVEs below
            // replace it.
            r.setRawHeader("Depth", "1");
            return r;
        };

        // Several managers: each keeps its own connections, so requests really overlap.
        constexpr int files = 120;
        std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
        for (int i = 0; i < 4; ++i)
            managers.push_back(std::make_unique<QNetworkAccessManager>());
        QList<QNetworkReply *> replies;
        for (int i = 0; i < files; ++i) {
            auto &nam = *managers[i % managers.size()];
            const QString name = QStringLiteral("up/f%1.txt").arg(i);
            replies << nam.put(request(name), QByteArray("content ") + QByteArray::number(i));
            // Adds 12 listings between the 120 uploads, so the folder is read while it is growing.
            if (i % 10 == 0)
                replies << nam.sendCustomRequest(request(QStringLiteral("up/")), "PROPFIND");
        }
        // All uploads must be finished before the next phase, which moves and reads these files.
        for (QNetworkReply *r : std::as_const(replies)) {
            if (!r->isFinished())
                QVERIFY(QSignalSpy(r, &QNetworkReply::finished).wait(30000));
            QVERIFY2(r->error() == QNetworkReply::NoError, qPrintable(r->errorString()));
        }
        qDeleteAll(replies);
        // qDeleteAll() leaves the dangling pointers in the list. Clearing it also makes index i in
        // the next phase equal the file number.
        replies.clear();

        // Moves and reads at the same time, each on its own file.
        for (int i = 0; i < files; ++i) {
            auto &nam = *managers[i % managers.size()];
            // Even files are moved and odd ones read, 60 each. With four managers, 0 and 2 send
            // only moves while 1 and 3 send only reads, so the two kinds do not queue behind each
            // other.
            if (i % 2 == 0) {
                QNetworkRequest move = request(QStringLiteral("up/f%1.txt").arg(i));
                move.setRawHeader(
                    "Destination", QUrl(dav + QStringLiteral("up/moved%1.txt").arg(i)).toEncoded());
                move.setRawHeader("Depth", "infinity");
                replies << nam.sendCustomRequest(move, "MOVE");
            } else {
                replies << nam.get(request(QStringLiteral("up/f%1.txt").arg(i)));
            }
        }
        for (qsizetype i = 0; i < replies.size(); ++i) {
            QNetworkReply *r = replies.at(i);
            if (!r->isFinished())
                QVERIFY(QSignalSpy(r, &QNetworkReply::finished).wait(30000));
            QVERIFY2(r->error() == QNetworkReply::NoError, qPrintable(r->errorString()));
            // This phase added exactly one reply per file, in order, so an odd index is the GET of
            // the file with that number.
            if (i % 2 == 1)
                QCOMPARE(r->readAll(), QByteArray("content ") + QByteArray::number(i));
        }
        qDeleteAll(replies);
        // Stopped before the checks, because they walk the tree from the test's thread without
        // taking the server's lock.
        server.stop();

        const ServerNode *up = server.tree(QStringLiteral("alice")).find("up");
        QVERIFY(up);
        // Exactly 120 children: a lost upload would give fewer, a moved file still listed under
        // its old name more.
        QCOMPARE(int(up->children.size()), files);
        QSet<qint64> ids;
        for (int i = 0; i < files; ++i) {
            const QByteArray name = (i % 2 == 0 ? "up/moved" : "up/f") + QByteArray::number(i) + ".txt";
            const ServerNode *n = server.tree(QStringLiteral("alice")).find(name);
            QVERIFY2(n, name.constData());
            // Equal ids collapse in the set, so its final size of 120 proves that no two files
            // were given the same id by parallel uploads.
            ids.insert(n->fileId);
            QCOMPARE(server.tree(QStringLiteral("alice")).contentOf(name),
                QByteArray("content ") + QByteArray::number(i));
        }
        QCOMPARE(int(ids.size()), files);
    }
};

QTEST_GUILESS_MAIN(TestConcurrency)
#include "testconcurrency.moc"
