// Sequential small GETs through the account and SimpleNetworkJob against the in-process test
// server, next to the same GETs with a bare QNetworkAccessManager as the floor. The two run in
// alternating rounds so that drift on a shared machine hits both alike. Log output is dropped,
// as a quiet production log would; the server's request journal is off.
// Count from the first argument or TOLVARY_BENCH_REQUESTS (default 2000).
#include "account.h"
#include "configfile.h"
#include "dummycredentials.h"
#include "fileserver.h"
#include "networkjobs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace HVC;

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

// Runs `count` requests one after the other; `send` starts one and calls `done(ok)` when it ends.
double sequential(int count, const std::function<void(std::function<void(bool)>)> &send, bool *ok)
{
    QEventLoop loop;
    int remaining = count;
    bool allOk = true;
    std::function<void()> next;
    next = [&] {
        if (remaining-- == 0) {
            loop.quit();
            return;
        }
        send([&](bool success) {
            allOk = allOk && success;
            QMetaObject::invokeMethod(&loop, next, Qt::QueuedConnection);
        });
    };
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(&loop, next, Qt::QueuedConnection);
    loop.exec();
    *ok = allOk;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int requests = 2000;
    if (argc > 1)
        requests = QByteArray(argv[1]).toInt();
    else if (qEnvironmentVariableIsSet("TOLVARY_BENCH_REQUESTS"))
        requests = qEnvironmentVariableIntValue("TOLVARY_BENCH_REQUESTS");
    if (requests <= 0) {
        std::fprintf(stderr, "the number of requests must be positive\n");
        return 2;
    }

    qInstallMessageHandler(quiet);
    QTemporaryDir confDir;
    if (!confDir.isValid() || !ConfigFile::setConfDir(confDir.path())) {
        std::fprintf(stderr, "cannot set up a configuration directory\n");
        return 1;
    }

    TestServer::FileServer server;
    server.journal().setRecording(false);
    if (!server.start()) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    const QUrl url(server.url().toString() + QStringLiteral("/status.php"));

    auto account = Account::create();
    account->setUrl(server.url());
    account->setCredentials(new DummyCredentials);
    QNetworkAccessManager bare;

    const auto viaJob = [&](std::function<void(bool)> done) {
        auto *job = account->sendRequest("GET", url);
        QObject::connect(job, &SimpleNetworkJob::finishedSignal, job, [done](QNetworkReply *reply) {
            done(reply && reply->error() == QNetworkReply::NoError && !reply->readAll().isEmpty());
        });
    };
    const auto viaBare = [&](std::function<void(bool)> done) {
        QNetworkReply *reply = bare.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
            done(reply->error() == QNetworkReply::NoError && !reply->readAll().isEmpty());
            reply->deleteLater();
        });
    };

    bool ok = true;
    bool roundOk = true;
    // Warm both paths up: connections, first allocations.
    sequential(20, viaJob, &roundOk);
    ok = ok && roundOk;
    sequential(20, viaBare, &roundOk);
    ok = ok && roundOk;

    constexpr int rounds = 4;
    double jobSeconds = 0;
    double bareSeconds = 0;
    for (int round = 0; round < rounds; ++round) {
        const int count = requests / rounds + (round < requests % rounds ? 1 : 0);
        jobSeconds += sequential(count, viaJob, &roundOk);
        ok = ok && roundOk;
        bareSeconds += sequential(count, viaBare, &roundOk);
        ok = ok && roundOk;
    }
    if (!ok) {
        std::fprintf(stderr, "a request failed\n");
        return 1;
    }

    const QByteArray label = QByteArray("request ") + QByteArray::number(requests) + " sequential GETs";
    std::printf("%-36s %7.3f s   floor %7.3f s   ratio %.2f\n", label.constData(), jobSeconds, bareSeconds,
        jobSeconds / bareSeconds);
    return 0;
}
