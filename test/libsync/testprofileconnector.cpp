// The profile hovercard connector against the test server: the version gate, actions read from
// replies (also odd ones), SVG icons only, the process-wide icon cache, and icons of other hosts
// or schemes.
#include "account.h"
#include "logcapture.h"
#include "ocshovercardhandler.h"
#include "ocsprofileconnector.h"
#include "serveraccount.h"
#include "temporaryconfig.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::LogCapture;
using TestSupport::ServerAccount;
using TestSupport::ServerAccountOptions;

namespace {

// Only the start is anchored, so a journal count with this pattern takes in requests for whichever
// user id follows.
const QString hovercardPattern = QStringLiteral("^/ocs/v2\\.php/hovercard/v1/");

// Builds one entry with the keys the connector reads from a reply. The link is passed on as a
// plain string, so a test can use a word such as "x" where the link does not matter.
QJsonObject action(const QString &title, const QUrl &icon, const QString &link)
{
    return QJsonObject{{"title", title}, {"icon", icon.toString()}, {"hyperlink", link}};
}

} // namespace

// Each test function gets its own server and account: init() builds them and cleanup() drops them.
// The outcome is read from the connector's signals and its hovercard, and from the server journal
// or the log where the point is that something was not sent or not loaded.
class TestProfileConnector : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // Declared after _config and so destroyed before it: the account does not outlive the
    // temporary configuration.
    std::unique_ptr<ServerAccount> _fixture;
    // Borrowed: the server owns the handler, so this pointer is good only while the fixture that
    // startServer() built last is alive.
    TestServer::OcsHovercardHandler *_hovercards = nullptr;

    TestServer::FileServer &server() { return _fixture->server(); }

    // May be called again within a test, as versionGate() does. Assigning _fixture destroys the
    // previous server and account, so build a connector after this call and from the new account.
    void startServer(const QString &version = QStringLiteral("30.0.2"))
    {
        ServerAccountOptions options;
        options.serverVersion = version;
        _fixture = std::make_unique<ServerAccount>(options);
        QVERIFY(_fixture->isValid());
        auto handler = std::make_unique<TestServer::OcsHovercardHandler>();
        // Take the raw pointer before the move; handler is empty afterwards.
        _hovercards = handler.get();
        server().addHandler(std::move(handler));
        server().addHandler(std::make_unique<TestServer::ActionIconHandler>());
        // This address feeds the second default action: serverActionsAndTheirIcons() expects it as
        // the title and, behind "mailto:", as the link.
        server().user(QStringLiteral("alice"))->email = QStringLiteral("alice@example.org");
    }

    QUrl icon(const QString &name) const
    {
        return TestServer::OcsHovercardHandler::iconUrl(_fixture->server(), name);
    }

private slots:
    void init()
    {
        // The cache belongs to the process and not to an account, so icons of an earlier test
        // would still be there. cachedIconShowsAtOnce() needs its first connector to be the one
        // that fills it.
        QPixmapCache::clear();
        startServer();
    }

    void cleanup() { _fixture.reset(); }

    void versionGate_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("supported");
        // The rows sit on both sides of the gate: the last digit groups do not matter, the step
        // from major version 22 to 23 does.
        QTest::newRow("22.2.0") << "22.2.0" << false;
        QTest::newRow("23.0.0") << "23.0.0" << true;
    }

    void versionGate()
    {
        QFETCH(QString, version);
        QFETCH(bool, supported);
        startServer(version);
        OcsProfileConnector connector(_fixture->account());
        QSignalSpy error(&connector, &OcsProfileConnector::error);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("alice"));
        // There is no wait before this check, so a refused version must report its error inside
        // fetchHovercard(). For 22.2.0 that gives one error and, below, no request in the journal;
        // for 23.0.0 it gives no error and one request.
        QCOMPARE(error.count(), supported ? 0 : 1);
        if (supported)
            QVERIFY(fetched.wait());
        QCOMPARE(server().journal().count("GET", hovercardPattern), supported ? 1 : 0);
    }

    void serverActionsAndTheirIcons()
    {
        OcsProfileConnector connector(_fixture->account());
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(&connector, &OcsProfileConnector::iconLoaded);
        connector.fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait());
        // A reference and not a copy: the icons arrive after the list, and the image comparison at
        // the end reads them through it.
        const auto &actions = connector.hovercard()._actions;
        QCOMPARE(actions.size(), std::size_t(2));
        QCOMPARE(actions.at(1)._title, QStringLiteral("alice@example.org"));
        QCOMPARE(actions.at(1)._link, QUrl(QStringLiteral("mailto:alice@example.org")));
        QTRY_COMPARE(loaded.count(), 2);
        // The signal's first argument is the action's index. The icon replies may end in either
        // order, so the indexes are sorted before they are compared with 0 and 1.
        QList<std::size_t> indexes{
            loaded.at(0).first().value<std::size_t>(), loaded.at(1).first().value<std::size_t>()};
        std::sort(indexes.begin(), indexes.end());
        QCOMPARE(indexes, QList<std::size_t>({0, 1}));
        const int size = Theme::isHidpi() ? 32 : 16;
        for (const auto &a : connector.hovercard()._actions)
            QCOMPARE(a._icon.size(), QSize(size, size));
        // The two SVGs differ, so each action got its own.
        QVERIFY(actions.at(0)._icon.toImage() != actions.at(1)._icon.toImage());
    }

    void oddActions_data()
    {
        QTest::addColumn<QJsonArray>("actions");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("links");
        // The number 3 is dropped and leaves no gap, so B follows A directly. B has no hyperlink
        // and gets the placeholder "no-link".
        QTest::newRow("two objects and a number")
            << QJsonArray{QJsonObject{{"title", "A"}, {"hyperlink", "https://a.example/x"}}, 3,
                   QJsonObject{{"title", "B"}}}
            << QStringList{"A", "B"} << QStringList{"https://a.example/x", "no-link"};
        // A title of the wrong JSON type is treated like a missing one: the 5 becomes "No title",
        // not "5".
        QTest::newRow("no title") << QJsonArray{QJsonObject{{"title", 5}}} << QStringList{"No title"}
                                  << QStringList{"no-link"};
        QTest::newRow("empty") << QJsonArray() << QStringList() << QStringList();
    }

    void oddActions()
    {
        QFETCH(QJsonArray, actions);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, links);
        _hovercards->setActions(QStringLiteral("alice"), actions);
        OcsProfileConnector connector(_fixture->account());
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        // Starts before the fetch, so that no icon failure is missed.
        LogCapture log;
        connector.fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait());
        QStringList actualTitles;
        QStringList actualLinks;
        for (const auto &a : connector.hovercard()._actions) {
            actualTitles << a._title;
            actualLinks << a._link.toString();
            QCOMPARE(a._iconUrl, QUrl(QStringLiteral("no-icon")));
        }
        QCOMPARE(actualTitles, titles);
        QCOMPARE(actualLinks, links);
        // "no-icon" is no URL to fetch.
        QTRY_COMPARE(
            log.count(QStringLiteral("Could not fetch icon: ProtocolUnknownError")), int(titles.size()));
    }

    void onlySvgIconsAreLoaded()
    {
        _hovercards->setActions(QStringLiteral("alice"),
            QJsonArray{action("png", icon("logo.png"), "x"), action("missing", icon("nothing"), "y")});
        OcsProfileConnector connector(_fixture->account());
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(&connector, &OcsProfileConnector::iconLoaded);
        LogCapture log;
        connector.fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait());
        // Wait for both failures first. Without these two waits the zero count of loaded icons
        // would also hold while the jobs were still running.
        QTRY_VERIFY(log.contains(QStringLiteral("Could not load Svg icon from data")));
        QTRY_VERIFY(log.contains(QStringLiteral("Could not fetch icon: ContentNotFoundError")));
        QCOMPARE(loaded.count(), 0);
        QVERIFY(connector.hovercard()._actions.at(0)._icon.isNull());
    }

    void iconsOfOtherOriginsGoWithoutCredentials()
    {
        TestServer::FileServer other;
        other.addHandler(std::make_unique<TestServer::ActionIconHandler>());
        QVERIFY(other.start());
        QUrl foreign = TestServer::OcsHovercardHandler::iconUrl(other, QStringLiteral("user.svg"));
        foreign.setHost(QStringLiteral("localhost"));
        // One action for each case: the account's own server, another server, and a scheme that is
        // no network fetch. Two of the three icons load.
        _hovercards->setActions(QStringLiteral("alice"),
            QJsonArray{action("own", icon("user.svg"), "a"), action("foreign", foreign, "b"),
                action("local file", QUrl(QStringLiteral("file:///etc/hostname")), "c")});
        OcsProfileConnector connector(_fixture->account());
        QSignalSpy loaded(&connector, &OcsProfileConnector::iconLoaded);
        LogCapture log;
        connector.fetchHovercard(QStringLiteral("alice"));
        QTRY_COMPARE(loaded.count(), 2);
        QVERIFY(server()
                    .journal()
                    .matching("GET", "^/core/img/actions/")
                    .first()
                    .headers.contains("Authorization"));
        // Exactly one request, so the two header checks on the last entry cover everything the
        // other server was sent.
        QCOMPARE(other.journal().size(), 1);
        QVERIFY(!other.journal().last().headers.contains("Authorization"));
        QVERIFY(!other.journal().last().headers.contains("Cookie"));
        // Qt's network access can read file URLs by itself, so this error shows that the scheme
        // was refused, not that the file was missing.
        QTRY_VERIFY(log.contains(QStringLiteral("Could not fetch icon: ProtocolUnknownError")));
        QVERIFY(connector.hovercard()._actions.at(2)._icon.isNull());
    }

    void cachedIconShowsAtOnce()
    {
        OcsProfileConnector connector(_fixture->account());
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(&connector, &OcsProfileConnector::iconLoaded);
        connector.fetchHovercard(QStringLiteral("alice"));
        QTRY_COMPARE(loaded.count(), 2);

        // The second list's icon job is slow; the cached icon is there before it ends.
        server().faults().add(Fault::onPath("^/core/img/actions/").delay(300));
        OcsProfileConnector second(_fixture->account());
        QSignalSpy secondFetched(&second, &OcsProfileConnector::hovercardFetched);
        QSignalSpy secondLoaded(&second, &OcsProfileConnector::iconLoaded);
        second.fetchHovercard(QStringLiteral("alice"));
        QVERIFY(secondFetched.wait());
        // The delay of 300 ms keeps the icon replies pending here, so an icon that is already set
        // can only come from the cache that the first connector filled.
        QCOMPARE(secondLoaded.count(), 0);
        QVERIFY(!second.hovercard()._actions.at(0)._icon.isNull());
        // Its icon jobs still run.
        QTRY_COMPARE_WITH_TIMEOUT(secondLoaded.count(), 2, 10000);
    }

    void failedFetchLeavesTheHovercard()
    {
        OcsProfileConnector connector(_fixture->account());
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait());
        LogCapture log;
        // The 404 emits no second hovercardFetched, and the two actions of alice stay in place
        // instead of being emptied.
        connector.fetchHovercard(QStringLiteral("nobody"));
        QTRY_VERIFY(log.contains(QStringLiteral("Fetching of hovercard finished with status code 404")));
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(connector.hovercard()._actions.size(), std::size_t(2));

        // A user id is one path segment.
        connector.fetchHovercard(QStringLiteral("../cloud/user"));
        // Checked without a wait, because the id is refused inside the call. The journal therefore
        // stays at two requests, those for alice and nobody.
        QVERIFY(log.contains(QStringLiteral("No hovercard request for the invalid user id")));
        QCOMPARE(server().journal().count("GET", hovercardPattern), 2);
    }
};

// QPixmap needs a GUI application object, so the variant without a GUI does not fit here.
QTEST_MAIN(TestProfileConnector)
#include "testprofileconnector.moc"
