// The small jobs: one request through the account, a file request, avatars by server version
// and the icon download, with credentials kept to the account's own server.
#include "logcapture.h"
#include "networkjobs.h"
#include "mainthreadstalls.h"
#include "peakmemory.h"
#include "replywait.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using HVC::TestServer::FileServer;
using TestSupport::ServerAccount;

namespace {

// Encodes a one-colour square as PNG bytes in memory, 8 pixels a side by default, so the tests
// need no picture files.
QByteArray pngOf(const QColor &color, int size = 8)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray data;
    // The buffer writes straight into data through this pointer, and it must be open for writing
    // before save() can use it.
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// A single colour compresses so well that even 16000 x 1 stays under the 1000 bytes that
// hugeAvatarsAreRefused() insists on.
QByteArray pngOfSize(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// The CRC-32 that PNG puts at the end of each chunk, worked out bit by bit without a table: start
// with all ones, feed the bytes in low bit first, invert at the end.
quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in just when a 1 is shifted out. Unsigned wrap-around is well
        // defined, which keeps this free of a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG of a few dozen bytes whose header declares the size; its pixel data is cut short.
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    // PNG stores its numbers with the highest byte first. The shifts are 24, 16, 8 and 0, so
    // 60000, which is 0xEA60, becomes 00 00 EA 60.
    const auto bigEndian = [](quint32 value) -> QByteArray {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char((value >> (24 - 8 * i)) & 0xff);
        return bytes;
    };
    // The length field counts the data alone, while the checksum covers the type and the data. For
    // the empty IEND chunk that means length 0 and a checksum over its four type letters.
    const auto chunk = [&bigEndian](const QByteArray &type, const QByteArray &data) -> QByteArray {
        const QByteArray typed = type + data;
        return bigEndian(quint32(data.size())) + typed + bigEndian(crc32Of(typed));
    };
    // Four bytes of width, four of height and five of format make the 13 bytes an IHDR chunk must
    // have. The explicit 5 is needed because the literal holds zero bytes, at which a plain
    // conversion would stop.
    const QByteArray header = bigEndian(width) + bigEndian(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    // The checksums are right in all three chunks, so a reader gets as far as the declared size
    // and does not give up earlier on a damaged header. The lengths 8 and 4 are spelled out for
    // the same reason as above: the IDAT literal ends in a zero byte.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header)
        + chunk("IDAT", QByteArray("\x78\x9c\x63\x00", 4)) + chunk("IEND", {});
}

} // namespace

// Tests for the small network jobs, run against local servers that record requests in a journal
// and can be told to answer a path in a given way. One account and two servers are shared by all
// tests, and init() brings them back to a known state; tests that need TLS or a server of their
// own build a separate one.
class TestNetworkJobs : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // Created in initTestCase() and kept for the whole run. The helpers below dereference it
    // without a check, so they may be used only after that.
    std::unique_ptr<ServerAccount> _fixture;
    // A second server that the account does not belong to. What its journal shows is what a
    // foreign host would have received.
    std::unique_ptr<FileServer> _other;

    AccountPtr account() const { return _fixture->account(); }
    FileServer &server() { return _fixture->server(); }
    QUrl url(const QString &path) const { return _fixture->url(path); }
    // The path is appended as text, so it has to begin with a slash.
    QUrl otherUrl(const QString &path) const { return QUrl(_other->url().toString() + path); }

private slots:
    // Runs once before the tests. If a check fails here, Qt Test runs none of them, so they can
    // rely on both servers being there.
    void initTestCase()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        _other = std::make_unique<FileServer>();
        QVERIFY(_other->start());
    }

    // Runs before each test and again before each data row. Clearing the journals lets a test
    // compare absolute request counts.
    void init()
    {
        server().faults().clear();
        server().journal().clear();
        _other->journal().clear();
        // avatarUrlByServerVersion() changes the version on the shared account. The other avatar
        // tests need a recent one, because their faults match the /remote.php/dav/avatars/
        // address.
        account()->setServerVersion(QStringLiteral("30.0.2"));
    }

    void sendRequestHandsTheReplyOver()
    {
        // Guarded by a QPointer because the job deletes itself once it is done, which the end of
        // this test checks.
        QPointer<SimpleNetworkJob> job = account()->sendRequest("GET", url(QStringLiteral("/status.php")));
        QSignalSpy finished(job.data(), &SimpleNetworkJob::finishedSignal);
        int status = 0;
        QByteArray body;
        // The body is read inside the slot, while the reply is still there; by the time the test
        // goes on, the job may already be on its way out.
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&](QNetworkReply *reply) {
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            body = reply->readAll();
        });
        QVERIFY(finished.wait());
        QCOMPARE(status, 200);
        QVERIFY(body.contains("\"installed\""));
        // Deletion may come only after the signal, so this keeps the event loop turning until the
        // pointer clears.
        QTRY_VERIFY(job.isNull());
        QVERIFY(server().journal().last().headers.contains("Authorization"));
    }

    void sendRequestToAnotherServerCarriesNoCredentials()
    {
        auto *job = account()->sendRequest("GET", otherUrl(QStringLiteral("/status.php")));
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait());
        QCOMPARE(_other->journal().size(), 1);
        QVERIFY(!_other->journal().last().headers.contains("Authorization"));

        // Not even a header the caller put there itself.
        QNetworkRequest request;
        request.setRawHeader("Authorization", "Basic c2VjcmV0");
        auto *second = account()->sendRequest("GET", otherUrl(QStringLiteral("/status.php")), request);
        QSignalSpy secondFinished(second, &SimpleNetworkJob::finishedSignal);
        QVERIFY(secondFinished.wait());
        QVERIFY(!_other->journal().last().headers.contains("Authorization"));
    }

    // Each row gives the Qt operation that a verb and body must lead to. The enum travels as an
    // int, and both sides are cast before they are compared.
    void rawRequestVerbs_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("operation");
        QTest::newRow("GET") << QByteArray("GET") << QByteArray() << int(QNetworkAccessManager::GetOperation);
        // Qt's own GET takes no body here, so a body turns the request into a custom one. The same
        // holds for DELETE below.
        QTest::newRow("GET with a body")
            << QByteArray("GET") << QByteArray("q") << int(QNetworkAccessManager::CustomOperation);
        // Verbs are matched with regard to case: "get" is not taken for the standard GET.
        QTest::newRow("lower-case get")
            << QByteArray("get") << QByteArray() << int(QNetworkAccessManager::CustomOperation);
        QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray()
                              << int(QNetworkAccessManager::HeadOperation);
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray()
                                << int(QNetworkAccessManager::DeleteOperation);
        QTest::newRow("DELETE with a body")
            << QByteArray("DELETE") << QByteArray("q") << int(QNetworkAccessManager::CustomOperation);
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("data")
                             << int(QNetworkAccessManager::PutOperation);
        QTest::newRow("POST") << QByteArray("POST") << QByteArray("data")
                              << int(QNetworkAccessManager::PostOperation);
        QTest::newRow("PATCH") << QByteArray("PATCH") << QByteArray("data")
                               << int(QNetworkAccessManager::CustomOperation);
    }
    // Sends each verb twice, first with no body or a device and then as a byte array, and expects
    // the same operation and the same bytes at the server both times.
    void rawRequestVerbs()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(int, operation);
        server().faults().add(Fault::onPath(QStringLiteral("^/verbs$")).reply(200));

        QNetworkReply *reply = nullptr;
        if (body.isEmpty()) {
            reply = account()->sendRawRequest(verb, url(QStringLiteral("/verbs")));
        } else {
            QBuffer buffer;
            buffer.setData(body);
            reply =
                account()->sendRawRequest(verb, url(QStringLiteral("/verbs")), QNetworkRequest(), &buffer);
            // The reply reads the body from the buffer, which dies at the end of this block.
            // Waiting here keeps it alive until the upload is over.
            QVERIFY(TestSupport::waitForFinished(reply));
        }
        // Needed for the branch without a body. For the other one the reply has finished already,
        // and the helper has to accept that too.
        QVERIFY(TestSupport::waitForFinished(reply));
        QCOMPARE(int(reply->operation()), operation);
        // Compared byte for byte, so the lower-case row also shows that the verb goes out as it
        // was written.
        QCOMPARE(server().journal().last().method, verb);
        QCOMPARE(server().journal().last().body, body);
        // Raw replies are disposed of by the test itself, unlike the jobs, which delete
        // themselves.
        reply->deleteLater();

        // The byte-array form chooses the same way.
        auto *second =
            account()->sendRawRequest(verb, url(QStringLiteral("/verbs")), QNetworkRequest(), body);
        QVERIFY(TestSupport::waitForFinished(second));
        QCOMPARE(int(second->operation()), operation);
        QCOMPARE(server().journal().last().body, body);
        second->deleteLater();
    }

    void requestsCarryTheAccountsSslConfiguration()
    {
        auto configuration = QSslConfiguration::defaultConfiguration();
        // The depth is just a marker to recognise the configuration by: Qt's default is 0, so a 3
        // on the request can only have come from the account.
        configuration.setPeerVerifyDepth(3);
        account()->setSslConfiguration(configuration);
        auto *reply = account()->sendRawRequest("GET", url(QStringLiteral("/status.php")));
        QCOMPARE(reply->request().sslConfiguration().peerVerifyDepth(), 3);
        QVERIFY(TestSupport::waitForFinished(reply));
        reply->deleteLater();
        // The account is shared, so the marker is taken off again for the tests that follow.
        account()->setSslConfiguration(QSslConfiguration());
    }

    // The job is given a path relative to the user's files; "a.txt" has to reach the server as
    // /remote.php/dav/files/alice/a.txt.
    void fileJob()
    {
        server().tree(QStringLiteral("alice")).putFile("a.txt", "hello");
        auto *job = new SimpleFileJob(account(), QStringLiteral("a.txt"));
        QSignalSpy finished(job, &SimpleFileJob::finishedSignal);
        QByteArray body;
        connect(job, &SimpleFileJob::finishedSignal, this,
            [&body](QNetworkReply *reply) { body = reply->readAll(); });
        // Set up before the request starts, so that the closing log line is counted; it must
        // appear exactly once.
        TestSupport::LogCapture log;
        job->startRequest("GET");
        QVERIFY(finished.wait());
        QCOMPARE(body, QByteArray("hello"));
        QCOMPARE(server().journal().last().path, QByteArray("/remote.php/dav/files/alice/a.txt"));
        QCOMPARE(
            log.count(QStringLiteral("FINISHED WITH STATUS \"OK\""), "brevora.sync.networkjob.simplefilejob"),
            1);
    }

    // A scheme that Qt cannot handle fails without reaching a server. The job must still emit its
    // finished signal, and from the event loop: wait() counts only signals that arrive while it is
    // waiting.
    void fileJobThatFails()
    {
        auto *job = new SimpleFileJob(account(), QStringLiteral("x"));
        QSignalSpy finished(job, &SimpleFileJob::finishedSignal);
        TestSupport::LogCapture log;
        job->startRequest("GET", QUrl(QStringLiteral("nosuchscheme://host/x")));
        QVERIFY(finished.wait());
        // The quotation mark is left open on purpose, since more text may follow the error name
        // inside the quotes.
        QCOMPARE(log.count(QStringLiteral("FINISHED WITH STATUS \"ProtocolUnknownError")), 1);
    }

    // The address changes with server version 10: 9.1.0 still uses /index.php/avatar/alice/64,
    // while 10.0.0 uses the DAV address with the size as a .png name. The 64 is the size the test
    // asks for.
    void avatarUrlByServerVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("path");
        QTest::newRow("9.1.0") << "9.1.0"
                               << "/index.php/avatar/alice/64";
        QTest::newRow("unknown") << ""
                                 << "/index.php/avatar/alice/64";
        QTest::newRow("10.0.0") << "10.0.0"
                                << "/remote.php/dav/avatars/alice/64.png";
    }
    // The address is checked twice: as the job announces it before it starts, and as the server
    // saw it afterwards.
    void avatarUrlByServerVersion()
    {
        QFETCH(QString, version);
        QFETCH(QString, path);
        account()->setServerVersion(version);
        auto *job = new AvatarJob(account(), QStringLiteral("alice"), 64);
        QCOMPARE(job->avatarUrl(), url(path));
        QSignalSpy image(job, &AvatarJob::avatarPixmap);
        job->start();
        QVERIFY(image.wait());
        QVERIFY(!image.at(0).at(0).value<QImage>().isNull());
        QCOMPARE(server().journal().last().path, path.toUtf8());
    }

    void avatarFailuresGiveANullImage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty body") << 200 << QByteArray();
        QTest::newRow("not an image") << 200 << QByteArray("<html/>");
        // The body is a valid picture, so only the status can be the reason for the null image.
        QTest::newRow("not found") << 404 << pngOf(Qt::red);
    }
    void avatarFailuresGiveANullImage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        server().faults().add(
            Fault::onPath(QStringLiteral("^/remote.php/dav/avatars/")).reply(status, body, "image/png"));
        auto *job = new AvatarJob(account(), QStringLiteral("alice"), 32);
        QSignalSpy image(job, &AvatarJob::avatarPixmap);
        // Debug output is switched on for this category, so the empty list at the end means that
        // nothing was logged, not that it was filtered out.
        TestSupport::LogCapture log(QStringLiteral("brevora.sync.networkjob.avatar.debug=true"));
        job->start();
        QVERIFY(image.wait());
        // A failure is reported once, through the same signal as a success, so a receiver needs to
        // handle only the null image.
        QCOMPARE(image.count(), 1);
        QVERIFY(image.at(0).at(0).value<QImage>().isNull());
        QVERIFY(log.messages("brevora.sync.networkjob.avatar").isEmpty());
    }

    void circularAvatar()
    {
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());

        // Twice as wide as high, to show that the circle takes its diameter from the width and
        // that the picture is laid at the top. Of the 100 x 100 result only the upper 50 rows can
        // be painted.
        QImage wide(100, 50, QImage::Format_ARGB32);
        wide.fill(Qt::red);
        const QImage round = AvatarJob::makeCircularAvatar(wide);
        QCOMPARE(round.size(), QSize(100, 100));
        QCOMPARE(round.pixelColor(50, 25), QColor(Qt::red));
        // Inside the circle, 25 pixels below the centre, but past the 50 rows of the input, so it
        // stays transparent.
        QCOMPARE(round.pixelColor(50, 75).alpha(), 0);
        // About 69 pixels from the centre at (50, 50), while the radius is 50, so the corner is
        // cut away.
        QCOMPARE(round.pixelColor(1, 1).alpha(), 0);
    }

    // A circle is never wider than the input, the size it is shown at or the bound, however
    // long the input's sides: a line 16000 pixels long makes no 16000 x 16000 image.
    void circularAvatarIsBounded_data()
    {
        QTest::addColumn<QSize>("input");
        QTest::addColumn<int>("maxDiameter");
        QTest::addColumn<QSize>("output");
        QTest::newRow("16000 x 1") << QSize(16000, 1) << AvatarJob::maxAvatarSize
                                   << QSize(AvatarJob::maxAvatarSize, AvatarJob::maxAvatarSize);
        QTest::newRow("16000 x 1 shown at 64") << QSize(16000, 1) << 64 << QSize(64, 64);
        // The width decides, not the longer side, so the result is a single pixel.
        QTest::newRow("1 x 16000") << QSize(1, 16000) << AvatarJob::maxAvatarSize << QSize(1, 1);
        QTest::newRow("128 shown at 32") << QSize(128, 128) << 32 << QSize(32, 32);
        // The smaller of 16 and 64 wins: a small picture is not blown up.
        QTest::newRow("small one shown larger") << QSize(16, 16) << 64 << QSize(16, 16);
    }
    void circularAvatarIsBounded()
    {
        QFETCH(QSize, input);
        QFETCH(int, maxDiameter);
        QFETCH(QSize, output);
        QImage image(input, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QElapsedTimer timer;
        timer.start();
        const QImage round = AvatarJob::makeCircularAvatar(image, maxDiameter);
        QCOMPARE(round.size(), output);
        // The output size alone would not reveal a huge image made on the way and scaled down
        // afterwards; the time limit is there to catch that.
        QVERIFY2(timer.elapsed() < 2000, QByteArray::number(timer.elapsed()).constData());
        // Scaled, not cut: the middle of a square input is painted.
        if (input.width() == input.height())
            QCOMPARE(round.pixelColor(output.width() / 2, output.height() / 2), QColor(Qt::red));
    }

    // A few bytes of PNG may be a line 16000 pixels long or declare gigapixels: the job hands on
    // nothing beyond the bound, and finds so from the header alone.
    void hugeAvatarsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::newRow("16000 x 1") << pngOfSize(QSize(16000, 1));
        QTest::newRow("1 x 16000") << pngOfSize(QSize(1, 16000));
        // Decoded at four bytes a pixel this would take 14.4 GB, so the refusal has to come before
        // any pixel memory is set aside.
        QTest::newRow("declares 60000 x 60000") << pngDeclaring(60000, 60000);
        // One pixel too wide but only one row high. A limit on the number of pixels would let it
        // through, so this row holds the job to a limit on the side.
        QTest::newRow("declares 2049 x 1") << pngDeclaring(maxServerImageSide + 1, 1);
    }
    void hugeAvatarsAreRefused()
    {
        QFETCH(QByteArray, png);
        // Makes sure the replies are tiny, so that no limit on the number of bytes can be what
        // refuses them.
        QVERIFY(png.size() < 1000);
        server().faults().add(
            Fault::onPath(QStringLiteral("^/remote.php/dav/avatars/")).once().reply(200, png, "image/png"));
        auto *job = new AvatarJob(account(), QStringLiteral("alice"), 64);
        QSignalSpy image(job, &AvatarJob::avatarPixmap);
        TestSupport::LogCapture log;
        QElapsedTimer timer;
        timer.start();
        job->start();
        QVERIFY(image.wait());
        QVERIFY(image.at(0).at(0).value<QImage>().isNull());
        QVERIFY2(timer.elapsed() < 5000, QByteArray::number(timer.elapsed()).constData());
        // A picture that merely fails to decode gives a null image as well. The log line proves
        // that the declared size was the reason.
        QVERIFY(log.contains(QStringLiteral("Refusing a picture that declares")));
    }

    // The bound itself and below decode as before.
    void avatarAtTheBound()
    {
        server().faults().add(Fault::onPath(QStringLiteral("^/remote.php/dav/avatars/"))
                                  .once()
                                  .reply(200, pngOfSize(QSize(maxServerImageSide, 2)), "image/png"));
        auto *job = new AvatarJob(account(), QStringLiteral("alice"), 64);
        QSignalSpy image(job, &AvatarJob::avatarPixmap);
        job->start();
        QVERIFY(image.wait());
        // The job was asked for 64 but hands on the picture at its full size; fitting it is left
        // to the receiver.
        QCOMPARE(image.at(0).at(0).value<QImage>().size(), QSize(maxServerImageSide, 2));
    }

    // An endless picture is cut at the bound while the process grows by a few times the bound,
    // not by what the server sends before the check sees it.
    void endlessPicturesKeepMemoryBounded_data()
    {
        QTest::addColumn<bool>("avatar");
        QTest::newRow("avatar") << true;
        QTest::newRow("icon") << false;
    }
    // Runs the avatar and the icon job against a body that never ends, on a server and account of
    // their own, and compares the growth of the process with a bound derived from the reply limit.
    void endlessPicturesKeepMemoryBounded()
    {
        QFETCH(bool, avatar);
        const QString path =
            avatar ? QStringLiteral("^/remote.php/dav/avatars/") : QStringLiteral("^/icons/endless$");
        TestSupport::ServerAccountOptions options;
        options.workerThreads = 1;
        TestSupport::ServerAccount fast(options);
        QVERIFY(fast.isValid());
        fast.server().faults().add(
            Fault::onPath(path).once().reply(200, "\x89PNG", "image/png").endless(QByteArray(4096, 'x')));
        TestSupport::LogCapture log;
        TestSupport::PeakMemory peak;
        QVERIFY(peak.isValid());
        TestSupport::MainThreadStalls busy(fast.server());
        if (avatar) {
            auto *job = new AvatarJob(fast.account(), QStringLiteral("alice"), 64);
            QSignalSpy image(job, &AvatarJob::avatarPixmap);
            job->start();
            // Everything up to the reply limit has to be transferred first, so the wait is two
            // minutes instead of the default five seconds.
            QVERIFY(image.wait(120000));
            QVERIFY(image.at(0).at(0).value<QImage>().isNull());
        } else {
            // An icon job sends its request on construction, with no start() call, and reports the
            // cut-off as an error, where the avatar job gives a null image.
            auto *job = new IconJob(fast.account(), fast.url(QStringLiteral("/icons/endless")));
            QSignalSpy failed(job, &IconJob::error);
            QVERIFY(failed.wait(120000));
        }
        const qint64 grown = peak.growth();
        peak.report(avatar ? "endless avatar" : "endless icon",
            TestSupport::PeakMemory::boundFor(AbstractNetworkJob::defaultMaxReplyBytes));
        // Shows that the size limit ended the transfer and not, for example, a timeout.
        QVERIFY(log.contains(QStringLiteral("is larger than the %1 bytes it may have.")
                                 .arg(AbstractNetworkJob::defaultMaxReplyBytes)));
        QVERIFY2(grown <= TestSupport::PeakMemory::boundFor(AbstractNetworkJob::defaultMaxReplyBytes),
            QByteArray::number(grown).constData());
    }

    void iconDownload()
    {
        const QByteArray icon = pngOf(Qt::blue);
        server().faults().add(Fault::onPath(QStringLiteral("^/icons/a.png$")).reply(200, icon, "image/png"));
        // The request is under way from here. The spy on the next line still misses nothing,
        // because the answer is only handled once the event loop runs.
        QPointer<IconJob> job = new IconJob(account(), url(QStringLiteral("/icons/a.png")));
        QSignalSpy finished(job.data(), &IconJob::jobFinished);
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(0).at(0).toByteArray(), icon);
        QTRY_VERIFY(job.isNull());
    }

    void iconCredentialsStayAtHome()
    {
        // The body "x" is no picture, yet the job is expected to finish normally: it hands on the
        // bytes without decoding them.
        _other->faults().add(Fault::onPath(QStringLiteral("^/icon$")).reply(200, "x", "image/png"));
        auto *direct = new IconJob(account(), otherUrl(QStringLiteral("/icon")));
        QSignalSpy directFinished(direct, &IconJob::jobFinished);
        QVERIFY(directFinished.wait());
        QVERIFY(!_other->journal().last().headers.contains("Authorization"));

        // Redirected there by the account's own server.
        server().faults().add(
            Fault::onPath(QStringLiteral("^/icons/away$")).redirect(302, otherUrl(QStringLiteral("/icon"))));
        auto *redirected = new IconJob(account(), url(QStringLiteral("/icons/away")));
        QSignalSpy redirectedFinished(redirected, &IconJob::jobFinished);
        QVERIFY(redirectedFinished.wait());
        // The first hop did carry the credentials, so their absence at the other server is due to
        // the redirect and not to a job that never sent any.
        QVERIFY(server().journal().last().headers.contains("Authorization"));
        // One request from the direct job and one from the redirected job.
        QCOMPARE(_other->journal().size(), 2);
        QVERIFY(!_other->journal().last().headers.contains("Authorization"));
    }

    // Needs a TLS account of its own, since the redirect has to lead from https to the plain http
    // of the other server.
    void iconRefusesHttpsToHttp()
    {
        TestSupport::ServerAccountOptions options;
        options.tls = true;
        ServerAccount secure(options);
        QVERIFY(secure.isValid());
        secure.server().faults().add(
            Fault::onPath(QStringLiteral("^/icon$")).redirect(302, otherUrl(QStringLiteral("/icon"))));
        auto *job = new IconJob(secure.account(), secure.url(QStringLiteral("/icon")));
        QSignalSpy failed(job, &IconJob::error);
        QSignalSpy finished(job, &IconJob::jobFinished);
        QVERIFY(failed.wait());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(
            failed.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::InsecureRedirectError);
        // An empty journal shows that the redirect was refused before anything went out over http,
        // not after the answer came back.
        QCOMPARE(_other->journal().size(), 0);
    }

    // The delay keeps the answer back while the account replaces its access manager, so the reply
    // is still open at that moment. The job must deliver it all the same.
    void iconSurvivesANewAccessManager()
    {
        const QByteArray icon = pngOf(Qt::green);
        server().faults().add(
            Fault::onPath(QStringLiteral("^/icons/late.png$")).reply(200, icon, "image/png").delay(300));
        auto *job = new IconJob(account(), url(QStringLiteral("/icons/late.png")));
        QSignalSpy finished(job, &IconJob::jobFinished);
        account()->resetNetworkAccessManager();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(0).at(0).toByteArray(), icon);
    }

    void silentIconServerEndsTheJob()
    {
        server().faults().add(Fault::onPath(QStringLiteral("^/icons/silent$")).neverAnswer());
        // The timeout is a static that other jobs use as well, so it is lowered only while this
        // job is built. The test relies on the job taking the value over in its constructor.
        const int savedTimeout = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 1;
        QPointer<IconJob> job = new IconJob(account(), url(QStringLiteral("/icons/silent")));
        AbstractNetworkJob::httpTimeout = savedTimeout;
        QSignalSpy failed(job.data(), &IconJob::error);
        QVERIFY(failed.wait(5000));
        // Running into the timeout aborts the reply, and Qt reports an abort as a cancelled
        // operation.
        QCOMPARE(
            failed.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::OperationCanceledError);
        QTRY_VERIFY(job.isNull());
    }

    // An icon reply is read whole: one past the bound is cut off and fails, whether its length
    // is announced or it never ends.
    void oversizedIconIsRefused_data()
    {
        // The whole fault is a column, so both rows share one test body and differ only in how the
        // server answers.
        QTest::addColumn<Fault>("fault");
        // One byte more than allowed, the smallest body that has to be refused.
        QTest::newRow("announced length past the bound")
            << Fault::onPath(QStringLiteral("^/icons/big$"))
                   .reply(200, QByteArray(AbstractNetworkJob::defaultMaxReplyBytes + 1, 'x'), "image/png");
        QTest::newRow("endless body")
            << Fault::onPath(QStringLiteral("^/icons/big$")).reply(200, "\x89PNG", "image/png").endless("x");
    }
    void oversizedIconIsRefused()
    {
        QFETCH(Fault, fault);
        server().faults().add(fault);
        TestSupport::LogCapture log;
        QPointer<IconJob> job = new IconJob(account(), url(QStringLiteral("/icons/big")));
        QSignalSpy failed(job.data(), &IconJob::error);
        QSignalSpy finished(job.data(), &IconJob::jobFinished);
        QVERIFY(failed.wait(20000));
        QCOMPARE(finished.count(), 0);
        QCOMPARE(
            failed.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::OperationCanceledError);
        // A timeout would give the same cancelled error as above, so the log line is what ties the
        // failure to the size limit.
        QVERIFY(log.contains(QStringLiteral("is larger than the %1 bytes it may have.")
                                 .arg(AbstractNetworkJob::defaultMaxReplyBytes)));
        QTRY_VERIFY(job.isNull());
    }

    // The target is a real, readable PNG, so the job cannot fail merely because the file is
    // missing or is no picture.
    void iconRedirectToALocalFileIsRefused()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile local(dir.filePath(QStringLiteral("icon.png")));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(pngOf(Qt::red));
        // Closing writes the buffered bytes to disk before the job could look at the file.
        local.close();
        server().faults().add(Fault::onPath(QStringLiteral("^/icons/local$"))
                                  .redirect(302, QUrl::fromLocalFile(local.fileName())));
        auto *job = new IconJob(account(), url(QStringLiteral("/icons/local")));
        QSignalSpy failed(job, &IconJob::error);
        QSignalSpy finished(job, &IconJob::jobFinished);
        QVERIFY(failed.wait());
        QCOMPARE(finished.count(), 0);
        // Qt's error for a redirect to a scheme it does not allow, here file:.
        QCOMPARE(
            failed.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::ProtocolUnknownError);
    }
};

// The pictures are QImage objects, which work without a GUI application, so the tests run without
// a display. The moc include below is needed because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestNetworkJobs)
#include "testnetworkjobs.moc"
