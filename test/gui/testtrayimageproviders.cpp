// The QML image providers: recoloured theme icons, images from local resources and from an
// account's server (never from another origin), and account and user avatars.
#include "abstractnetworkjob.h"
#include "accountmanager.h"
#include "avatarhandler.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "mainthreadstalls.h"
#include "peakmemory.h"
#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"
#include "tray/usermodel.h"

#include <QBuffer>
#include <QPainter>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

// Filled with green, a colour that no id below asks for, so a test can tell a recoloured picture
// from an untouched one.
const QByteArray squareSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                             "<rect x=\"0\" y=\"0\" width=\"8\" height=\"8\" fill=\"#00ff00\"/></svg>";

// PNG is lossless, so the decoded pixels can be compared with the colour exactly.
QByteArray pngOf(const QColor &color, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every opaque pixel has the colour, and there is at least one.
bool paintsOnlyIn(const QImage &image, const QColor &color)
{
    bool any = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Pixels that are not fully opaque are skipped, because smoothed edges blend into the
            // transparent ground and need not hold the exact colour.
            if (pixel.alpha() < 255)
                continue;
            if (pixel.rgb() != color.rgb())
                return false;
            any = true;
        }
    }
    // Stays false for a null or fully transparent image, so a picture on which nothing was drawn
    // does not pass.
    return any;
}

// Serves both response classes, which share isFinished() and image(). It takes over a finished
// response: the image is copied out first, then the response is deleted, so callers can pass a new
// object directly.
template <typename Response>
QImage waitFor(Response *response)
{
    // Many cases below expect a null image. Returning one after a timeout would let them pass
    // although no answer came.
    if (!QTest::qWaitFor([response] { return response->isFinished(); }, 20000))
        return QImage(1, 1, QImage::Format_Mono); // neither null nor any expected picture
    const QImage image = response->image();
    delete response;
    return image;
}

} // namespace

// Each case asks a provider or a response for an image directly, without a QML engine. The fixture
// is emptied after each function and data row, so accounts do not carry over from one case to the
// next.
class TestTrayImageProviders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(_registry.isValid()); }
    void cleanup() { _registry.reset(); }

    // An id is a file name, optionally followed by a slash and a colour. "requested" (-1, -1) asks
    // for no particular size, "size" is that of the returned image, "reported" is what the engine
    // is told, and "painted" is a pixel that must be opaque, with (-1, -1) for no such check.
    void svgImage_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("reported");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QPoint>("painted");
        // The centre lies on the cross of every close.svg; the top middle only on the circle of
        // the pre-coloured white one.
        QTest::newRow("no colour: opaque black") << "close.svg" << QSize(-1, -1) << QSize(64, 64)
                                                 << QSize(16, 16) << QColor(Qt::black) << QPoint(32, 32);
        // Pixel (32, 2) is the top middle of the 64 by 64 image. It is opaque only on the circle,
        // so it proves that the pre-coloured file was used and not the plain one filled with
        // white.
        QTest::newRow("white: the pre-coloured file") << "close.svg/white" << QSize(-1, -1) << QSize(64, 64)
                                                      << QSize(64, 64) << QColor(Qt::white) << QPoint(32, 2);
        QTest::newRow("#ffffff: the pre-coloured file")
            << "close.svg/#ffffff" << QSize(-1, -1) << QSize(64, 64) << QSize(64, 64) << QColor(Qt::white)
            << QPoint(32, 2);
        // The image follows the requested 32 by 32, while the reported size remains 16 by 16 as in
        // the row without a colour.
        QTest::newRow("red at a requested size") << "close.svg/#ff0000" << QSize(32, 32) << QSize(32, 32)
                                                 << QSize(16, 16) << QColor(Qt::red) << QPoint(16, 16);
        QTest::newRow("only a coloured file: filled") << "delete.svg/white" << QSize(-1, -1) << QSize(64, 64)
                                                      << QSize(16, 16) << QColor(Qt::white) << QPoint(-1, -1);
    }
    void svgImage()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QSize, size);
        QFETCH(QSize, reported);
        QFETCH(QColor, color);
        QFETCH(QPoint, painted);
        Ui::SvgImageProvider provider;
        // Starts as an invalid size, so a provider that reports nothing fails the comparison.
        QSize engineSize(-1, -1);
        const QImage image = provider.requestImage(id, &engineSize, requested);
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), size);
        QCOMPARE(engineSize, reported);
        QVERIFY(paintsOnlyIn(image, color));
        if (painted.x() >= 0)
            QCOMPARE(image.pixelColor(painted).alpha(), 255);
        // The counterpart to the white rows: without a colour the top middle must be transparent,
        // which shows that the file without the circle was drawn.
        if (id == QLatin1String("close.svg"))
            QCOMPARE(image.pixelColor(32, 2).alpha(), 0);
    }

    void badSvgIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("warning");
        QTest::newRow("empty") << ""
                               << "Image id is incorrect!";
        QTest::newRow("only slashes") << "//"
                                      << "Image id is incorrect!";
        QTest::newRow("not a colour") << "add.svg/notacolour"
                                      << "Image id is incorrect!";
        // The colour is valid here, so the id passes the check that stops the rows above, and the
        // failure comes from looking up the file. The different warning tells the two stages
        // apart.
        QTest::newRow("no such icon") << "missing.svg/red"
                                      << "Failed to find base SVG file for";
    }
    void badSvgIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, warning);
        // Has to exist before the request, or the warning would be logged without being captured.
        LogCapture log;
        Ui::SvgImageProvider provider;
        QSize engineSize(-1, -1);
        QVERIFY(provider.requestImage(id, &engineSize, QSize(-1, -1)).isNull());
        QVERIFY(log.contains(warning));
    }

    // A program resource and a local file's type icon, drawn here without the network.
    void localSources()
    {
        const auto cache = std::make_shared<TrayImageCache>();
        // The count is static and runs on through the whole process, so only its difference from
        // this value says something about this case.
        const int requests = TrayImageProvider::networkRequestCount();
        QImage resource = waitFor(new AsyncImageResponse(
            QStringLiteral(":/client/theme/colored/state-ok.svg"), QSize(24, 24), cache));
        QCOMPARE(resource.size(), QSize(24, 24));
        // The marker ":/fileicon" is put directly before the file's absolute path, with no
        // separator of its own.
        QImage fileIcon = waitFor(new AsyncImageResponse(
            QStringLiteral(":/fileicon") + QStringLiteral(TOLVARY_SOURCE_DIR "/README.md"), QSize(16, 16),
            cache));
        QVERIFY(!fileIcon.isNull());
        QVERIFY(waitFor(new AsyncImageResponse(QString(), QSize(16, 16), cache)).isNull());
        QCOMPARE(TrayImageProvider::networkRequestCount(), requests);
    }

    // "[]" moves on to the next source; an SVG there is filled with the id's colour, a PNG only
    // scaled; the same image is fetched once for every delegate that shows it.
    void serverImages()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid());
        QVERIFY(folders.waitConnected());
        // The body "[]" stands for "no icon here" and makes the response try its next source.
        folders.tree().putFile("icons/none.json", "[]");
        folders.tree().putFile("icons/square.svg", squareSvg);
        folders.tree().putFile("icons/blue.png", pngOf(Qt::blue, QSize(8, 4)));
        const QString dav = folders.server().davUrl(QStringLiteral("alice")).toString();
        auto &journal = folders.server().journal();
        const auto cache = std::make_shared<TrayImageCache>();

        // Sources are separated by a semicolon and tried in order; the colour stands at the very
        // end. Here the first answers "[]", so the second is fetched and filled with red.
        const QString id =
            dav + QStringLiteral("/icons/none.json;") + dav + QStringLiteral("/icons/square.svg/#ff0000");
        const QImage svg = waitFor(new AsyncImageResponse(id, QSize(16, 16), cache));
        QCOMPARE(svg.size(), QSize(16, 16));
        QVERIFY(paintsOnlyIn(svg, Qt::red));
        QCOMPARE(journal.count("GET", QStringLiteral(".*/icons/none.json")), 1);
        QCOMPARE(journal.count("GET", QStringLiteral(".*/icons/square.svg")), 1);

        // Uses the same cache that has just served this file in red. The picture has to come back
        // green, so a coloured result must not be handed out for an id without a colour.
        const QImage plain =
            waitFor(new AsyncImageResponse(dav + QStringLiteral("/icons/square.svg"), QSize(16, 16), cache));
        QVERIFY(paintsOnlyIn(plain, QColor(0, 255, 0)));

        // The colour in the id leaves a PNG blue, and the 8 by 4 picture comes back in exactly the
        // requested 20 by 20.
        const QImage png = waitFor(
            new AsyncImageResponse(dav + QStringLiteral("/icons/blue.png/#ff0000"), QSize(20, 20), cache));
        QCOMPARE(png.size(), QSize(20, 20));
        QVERIFY(paintsOnlyIn(png, Qt::blue));

        // Many delegates at once, and later ones: one request.
        QList<AsyncImageResponse *> responses;
        // All five responses are created before the first is waited for. Waiting inside this loop
        // would let the first finish before the second starts, and sharing a request still under
        // way would go untested.
        for (int i = 0; i < 5; ++i)
            responses.append(
                new AsyncImageResponse(dav + QStringLiteral("/icons/blue.png"), QSize(8, 8), cache));
        for (auto *response : responses)
            QCOMPARE(waitFor(response).size(), QSize(8, 8));
        QCOMPARE(waitFor(new AsyncImageResponse(dav + QStringLiteral("/icons/blue.png"), QSize(8, 8), cache))
                     .size(),
            QSize(8, 8));
        // Two requests in all: one for the id with a colour further up, and one shared by the five
        // responses together with the later sixth.
        QCOMPARE(journal.count("GET", QStringLiteral(".*/icons/blue.png")), 2);

        // Only the trailing colour goes: "/red" inside the URL stays.
        folders.tree().putFile("icons/redirect.svg", squareSvg);
        // Removing every "/red" would turn "icons/redirect.svg/red" into "iconsirect.svg". The
        // single request counted below shows that the path stayed whole.
        const QImage named = waitFor(
            new AsyncImageResponse(dav + QStringLiteral("/icons/redirect.svg/red"), QSize(8, 8), cache));
        QVERIFY(paintsOnlyIn(named, Qt::red));
        QCOMPARE(journal.count("GET", QStringLiteral(".*/icons/redirect.svg")), 1);

        // Nothing after "[]": no image.
        QVERIFY(waitFor(new AsyncImageResponse(dav + QStringLiteral("/icons/none.json"), QSize(8, 8), cache))
                    .isNull());
    }

    // A server's image is bounded as a job's reply is: a body past the bound is cut off with a
    // clear error (and no image) while the process grows by a few times the bound at most; the
    // endless reply comes from a server on threads of its own, which sends as fast as a real one.
    void endlessServerImage()
    {
        ServerAccountOptions options;
        options.workerThreads = 1;
        FolderScenario folders(options);
        QVERIFY(folders.isValid());
        QVERIFY(folders.waitConnected());
        const QString dav = folders.server().davUrl(QStringLiteral("alice")).toString();
        // The reply begins like a PNG with status 200 and an image type, then repeats a block of
        // 4096 bytes without end. Only the client's own bound can finish it.
        folders.server().faults().add(TestServer::Fault::onPath(QStringLiteral("/icons/endless.png$"))
                                          .reply(200, "\x89PNG", "image/png")
                                          .endless(QByteArray(4096, 'x')));
        const auto cache = std::make_shared<TrayImageCache>();
        LogCapture log;
        // Created once the account is connected, so the growth read below leaves out what the
        // setup had already allocated.
        PeakMemory peak;
        QVERIFY(peak.isValid());
        MainThreadStalls busy(folders.server());
        QVERIFY(
            waitFor(new AsyncImageResponse(dav + QStringLiteral("/icons/endless.png"), QSize(16, 16), cache))
                .isNull());
        // Read directly after the response finishes, before the checks that follow allocate memory
        // of their own.
        const qint64 grown = peak.growth();
        peak.report("endless server image", PeakMemory::boundFor(AbstractNetworkJob::defaultMaxReplyBytes));
        QVERIFY(log.contains(QStringLiteral("The server's reply is larger than the %1 bytes it may have.")
                                 .arg(AbstractNetworkJob::defaultMaxReplyBytes)));
        // The limit is derived from the same constant as the reply bound, so it follows when that
        // constant changes.
        QVERIFY2(grown <= PeakMemory::boundFor(AbstractNetworkJob::defaultMaxReplyBytes),
            QByteArray::number(grown).constData());
        // Aborted: the server sees the client go away.
        QTRY_VERIFY(folders.server()
                        .journal()
                        .matching("GET", QStringLiteral(".*/icons/endless.png$"))
                        .value(0)
                        .cancelled);
    }

    // A picture declaring gigapixels is refused from its header, and the size an SVG declares
    // for itself is bounded too.
    void oversizedServerImages()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid());
        QVERIFY(folders.waitConnected());
        const QString dav = folders.server().davUrl(QStringLiteral("alice")).toString();
        // One pixel past the limit on one side and a single pixel high: the bound is on the length
        // of a side, not on the number of pixels, and the test file stays small.
        folders.tree().putFile("icons/huge.png", pngOf(Qt::blue, QSize(maxServerImageSide + 1, 1)));
        folders.tree().putFile("icons/huge.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60000\" height=\"30000\">"
            "<rect x=\"0\" y=\"0\" width=\"60000\" height=\"30000\" fill=\"#00ff00\"/></svg>");
        const auto cache = std::make_shared<TrayImageCache>();
        LogCapture log;

        QVERIFY(waitFor(new AsyncImageResponse(dav + QStringLiteral("/icons/huge.png"), QSize(16, 16), cache))
                    .isNull());
        // A null image could also come from a failed request; the log shows that the declared size
        // was the reason.
        QVERIFY(log.contains(QStringLiteral("Refusing a picture that declares")));

        // An empty QSize() requests no size, so the one the SVG declares decides, and that is the
        // path on which it has to be bounded.
        const QImage svg =
            waitFor(new AsyncImageResponse(dav + QStringLiteral("/icons/huge.svg"), QSize(), cache));
        // The declared 60000 by 30000 is shrunk to fit the limit with its ratio of 2 to 1 kept,
        // which makes the height half the width.
        QCOMPARE(svg.size(), QSize(maxServerImageSide, maxServerImageSide / 2));
        QVERIFY(paintsOnlyIn(svg, QColor(0, 255, 0)));
    }

    // Only the account's own scheme, host, port and path get its request (and its credentials);
    // a text prefix is not enough.
    void foreignImagesAreNotFetched_data()
    {
        QTest::addColumn<QString>("pattern");
        // As text this id begins with the account's own URL, but in a URL everything between the
        // scheme and the "@" is user info, which makes evil.invalid the host. A comparison of
        // prefixes would accept it.
        QTest::newRow("user info before another host") << "%1@evil.invalid/icons/x.png";
        QTest::newRow("other host") << "http://localhost:%2/icons/x.png";
        QTest::newRow("other scheme") << "https://127.0.0.1:%2/icons/x.png";
        QTest::newRow("no scheme") << "127.0.0.1:%2/icons/x.png";
    }
    void foreignImagesAreNotFetched()
    {
        QFETCH(QString, pattern);
        FolderScenario folders;
        QVERIFY(folders.isValid());
        QVERIFY(folders.waitConnected());
        const QString id = pattern.arg(folders.server().url().toString()).arg(folders.server().port());
        // Both sides are counted. A request to some other host would never show in this server's
        // journal, but it would raise the client's own count.
        const int requests = TrayImageProvider::networkRequestCount();
        const int served = folders.server().journal().count("GET");
        QVERIFY(
            waitFor(new AsyncImageResponse(id, QSize(8, 8), std::make_shared<TrayImageCache>())).isNull());
        QCOMPARE(TrayImageProvider::networkRequestCount(), requests);
        QCOMPARE(folders.server().journal().count("GET"), served);
    }

    // The account's path must match as a whole segment: "/subway/x.png" begins with the text
    // "/sub" but does not lie below that folder. Only the path is replaced in the copy of the URL,
    // so scheme, host and port cannot be the reason for the refusal.
    void subFolderServer()
    {
        ServerAccountOptions options;
        options.basePath = "/sub";
        FolderScenario folders(options);
        QVERIFY(folders.isValid());
        QVERIFY(folders.waitConnected());
        const QUrl root = folders.server().url();
        QCOMPARE(root.path(), QStringLiteral("/sub"));
        QUrl outside = root;
        outside.setPath(QStringLiteral("/subway/x.png"));
        const int requests = TrayImageProvider::networkRequestCount();
        QVERIFY(waitFor(
            new AsyncImageResponse(outside.toString(), QSize(8, 8), std::make_shared<TrayImageCache>()))
                    .isNull());
        QCOMPARE(TrayImageProvider::networkRequestCount(), requests);
    }

    void placeholderAvatars_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QColor>("color");
        QTest::newRow("white") << "fallbackWhite" << QColor(Qt::white);
        QTest::newRow("black") << "fallbackBlack" << QColor(Qt::black);
    }
    void placeholderAvatars()
    {
        QFETCH(QString, id);
        QFETCH(QColor, color);
        // Placeholders have a fixed size: 32 by 32 is asked for and 128 by 128 comes back.
        const QImage image = waitFor(new ImageResponse(id, QSize(32, 32)));
        QCOMPARE(image.size(), QSize(128, 128));
        QVERIFY(paintsOnlyIn(image, color));
    }

    // A configured account's avatar by its id; anything that is not a number reads as 0.
    void accountAvatars()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid());
        AccountPtr account = folders.accountState()->account();
        // The lookups below use the number 0, so this account must be the first one. That depends
        // on the fixture having been emptied after the case before.
        QCOMPARE(account->id(), QStringLiteral("0"));
        QImage avatar(64, 64, QImage::Format_ARGB32);
        avatar.fill(Qt::magenta);
        account->setAvatar(avatar);
        QTRY_VERIFY(!UserModel::instance()->avatarById(0).isNull());
        // Taken from the user model and not from the magenta square set above, because the model
        // holds the avatar cut to a circle.
        const QImage expected = UserModel::instance()->avatarById(0);

        QCOMPARE(waitFor(new ImageResponse(QStringLiteral("0"), QSize(32, 32))), expected);
        // The text converts to 0 and therefore finds the first account, whereas the unused number
        // 7 below finds none and gives a null image.
        QCOMPARE(waitFor(new ImageResponse(QStringLiteral("abc"), QSize(32, 32))), expected);
        QVERIFY(waitFor(new ImageResponse(QStringLiteral("7"), QSize(32, 32))).isNull());
        // Transparent corners: the avatar is round.
        QCOMPARE(expected.pixelColor(0, 0).alpha(), 0);
    }

    // Any user's avatar through an account of their server, 64 pixels when no width is asked.
    void serverUserAvatars()
    {
        FolderScenario folders;
        QVERIFY(folders.isValid());
        QVERIFY(folders.waitConnected());
        // The id names the account by its display name, after "local-account:". The user whose
        // avatar is wanted stands before it, after "user-id=".
        const QString name = folders.accountState()->account()->displayName();
        const QImage image =
            waitFor(new ImageResponse(QStringLiteral("user-id=alice/local-account:") + name, QSize(0, 0)));
        QVERIFY(!image.isNull());
        QCOMPARE(folders.server().journal().count("GET", QStringLiteral(".*avatars?/alice/64.*")), 1);
        // The expected picture is built from the server's own avatar for the same user and width,
        // cut to a circle by the same function, so the two can be compared pixel by pixel.
        QCOMPARE(image,
            AvatarJob::makeCircularAvatar(QImage::fromData(
                TestServer::AvatarHandler::userAvatar(*folders.server().user(QStringLiteral("alice")), 64))));

        // Only the part after the last "=" names the user.
        waitFor(new ImageResponse(QStringLiteral("user-id=x=alice/local-account:") + name, QSize(32, 32)));
        // Asking for 32 pixels gives this request a path of its own, so it cannot be confused with
        // the 64 pixel request above. Taking all that follows the first "=" would ask for user
        // "x=alice" and leave this count at 0.
        QCOMPARE(folders.server().journal().count("GET", QStringLiteral(".*avatars?/alice/32.*")), 1);
    }

    // No account is set up in this case. The second row lacks the account part altogether and has
    // to end in the same warning and a null image as a name that matches nothing.
    void unknownAccountAvatars_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("no such account") << "user-id=alice/local-account:nobody@nowhere";
        QTest::newRow("nothing after the marker") << "user-id=";
    }
    void unknownAccountAvatars()
    {
        QFETCH(QString, id);
        LogCapture log;
        QVERIFY(waitFor(new ImageResponse(id, QSize(32, 32))).isNull());
        QVERIFY(log.contains(QStringLiteral("Invalid account:")));
    }

private:
    FolderRegistryFixture _registry;
};

// The class is declared in this source file, so the generated moc code has to be included after
// it, as the next line does.
QTEST_MAIN(TestTrayImageProviders)
#include "testtrayimageproviders.moc"
