// The update checker against the test server's update handler: states and texts from each kind
// of reply, one announcement per newer release, a watchdog that aborts a hanging check once,
// release pages that are not web addresses refused, and the announcement as a desktop
// notification whose action opens the release page.
#include "configfile.h"
#include "fakenotifications.h"
#include "fileserver.h"
#include "halvanegui.h"
#include "hvupdater.h"
#include "logcapture.h"
#include "mainthreadstalls.h"
#include "peakmemory.h"
#include "temporaryconfig.h"
#include "updatehandler.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

using namespace std::chrono_literals;

namespace {

constexpr int waitMs = 20000;

const QString newerText = QStringLiteral(
    "New Tolvary 33.0.8 is available. Install it with your system's package manager. Release notes: "
    "https://releases.example/33.0.8.");

class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// Counts every entry into each state, as the settings page would see them.
struct StateLog
{
    explicit StateLog(HVUpdater &updater)
    {
        QObject::connect(&updater, &HVUpdater::downloadStateChanged, &updater,
            [this, &updater] { states.append(updater.downloadState()); });
    }
    int count(HVUpdater::DownloadState state) const { return int(states.count(state)); }
    QList<HVUpdater::DownloadState> states;
};

} // namespace

class TestUpdateChecker : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;
    std::unique_ptr<FileServer> _server;
    UpdateHandler *_updates = nullptr;

    QUrl updateUrl() const { return updateUrl(*_server); }
    static QUrl updateUrl(const FileServer &server)
    {
        QUrl url = server.url();
        url.setPath(QStringLiteral("/updater/"));
        url.setQuery(Updater::getQueryParams());
        return url;
    }

    // A checker whose checks give up after 400 ms.
    std::unique_ptr<PassiveUpdateNotifier> makeUpdater() const { return makeUpdater(*_server); }
    static std::unique_ptr<PassiveUpdateNotifier> makeUpdater(const FileServer &server)
    {
        auto updater = std::make_unique<PassiveUpdateNotifier>(updateUrl(server));
        updater->setCheckTimeout(400ms);
        return updater;
    }

    static bool checkOnce(HVUpdater &updater)
    {
        updater.checkForUpdate();
        return QTest::qWaitFor(
            [&updater] { return updater.downloadState() != HVUpdater::CheckingServer; }, waitMs);
    }

    void serveNewer() { _updates->setRelease("33.0.8", "Tolvary 33.0.8", "https://releases.example/33.0.8"); }

private slots:
    void initTestCase()
    {
        _config = std::make_unique<TemporaryConfig>();
        _server = std::make_unique<FileServer>();
        auto updates = std::make_unique<UpdateHandler>();
        _updates = updates.get();
        _server->addHandler(std::move(updates));
        QVERIFY(_server->start());
    }

    void init()
    {
        _server->faults().clear();
        _server->journal().clear();
        ConfigFile().setServerHasValidSubscription(false);
    }

    void freshUpdater()
    {
        PassiveUpdateNotifier updater(updateUrl());
        QCOMPARE(updater.downloadState(), HVUpdater::Unknown);
        QCOMPARE(updater.statusString(),
            QStringLiteral("Update status is unknown: Did not check for new updates."));
        QVERIFY(!updater.handleStartup());
    }

    void reply_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");

        const auto doc = &UpdateHandler::document;
        const QString upToDate =
            QStringLiteral("No updates available. Your installation is the latest version.");
        const QString failed = QStringLiteral("Could not check for new updates.");
        QTest::newRow("newer") << doc("33.0.8", "Tolvary 33.0.8", "https://releases.example/33.0.8", {})
                               << 200 << int(HVUpdater::UpdateOnlyAvailableThroughSystem) << newerText;
        QTest::newRow("same version") << doc("33.0.7.2", "Tolvary 33.0.7", "https://releases.example/", {})
                                      << 200 << int(HVUpdater::UpToDate) << upToDate;
        QTest::newRow("older") << doc("33.0.6", "Tolvary 33.0.6", "https://releases.example/", {}) << 200
                               << int(HVUpdater::UpToDate) << upToDate;
        QTest::newRow("no version") << doc({}, "Tolvary", "https://releases.example/", {}) << 200
                                    << int(HVUpdater::UpToDate) << upToDate;
        QTest::newRow("major of 128 ranks below")
            << doc("128.0.0.0", "Tolvary 128", "https://releases.example/", {}) << 200
            << int(HVUpdater::UpToDate) << upToDate;
        const QString malformed = failed + " The update server's answer is not a valid update document.";
        const QString notWeb = failed + " The update server named a release page that is not a web address.";
        QTest::newRow("malformed") << QByteArray("<halvaneclient><version>34") << 200
                                   << int(HVUpdater::CheckFailed) << malformed;
        QTest::newRow("another root") << QByteArray("<html><version>34.0.0.0</version></html>") << 200
                                      << int(HVUpdater::CheckFailed) << malformed;
        QTest::newRow("empty body") << QByteArray() << 200 << int(HVUpdater::CheckFailed) << malformed;
        QTest::newRow("not found") << doc("34.0.0.0", "Tolvary 34", "https://releases.example/", {}) << 404
                                   << int(HVUpdater::CheckFailed)
                                   << failed + " The update server answered with an error (HTTP 404).";
        QTest::newRow("file: release page") << doc("34.0.0.0", "Tolvary 34", "file:///etc/passwd", {}) << 200
                                            << int(HVUpdater::CheckFailed) << notWeb;
        QTest::newRow("custom scheme release page")
            << doc("34.0.0.0", "Tolvary 34", "javascript:alert(1)", {}) << 200 << int(HVUpdater::CheckFailed)
            << notWeb;
        QTest::newRow("http release page")
            << doc("33.0.8", "Tolvary 33.0.8", "http://releases.example/33.0.8", {}) << 200
            << int(HVUpdater::UpdateOnlyAvailableThroughSystem)
            << QString(newerText).replace("https:", "http:");
    }

    // Only a newer release is announced, once, with the text the settings page shows too.
    void reply()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, state);
        QFETCH(QString, text);
        _updates->setBody(body, status);
        auto updater = makeUpdater();
        QSignalSpy announced(updater.get(), &HVUpdater::newUpdateAvailable);
        QVERIFY(checkOnce(*updater));
        QCOMPARE(int(updater->downloadState()), state);
        QCOMPARE(updater->statusString(), text);

        const bool newer = state == HVUpdater::UpdateOnlyAvailableThroughSystem;
        QTest::qWait(50);
        QCOMPARE(announced.size(), newer ? 1 : 0);
        if (newer) {
            QCOMPARE(announced[0][0].toString(), QStringLiteral("Update Check"));
            QCOMPARE(announced[0][1].toString(), text);
            QCOMPARE(announced[0][2].toUrl(), QUrl(updater->updateInfo().web()));
        } else if (state == HVUpdater::CheckFailed) {
            // Nothing of an unusable reply is kept for the texts.
            QCOMPARE(updater->updateInfo().web(), QString());
        }
    }

    void query()
    {
        _updates->setRelease("33.0.7.2", "Tolvary", "https://releases.example/");
        const int before = int(_updates->queries().size());
        auto updater = makeUpdater();
        QVERIFY(checkOnce(*updater));
        const auto queries = _updates->queries();
        QCOMPARE(queries.size(), before + 1);
        QCOMPARE(QUrlQuery(QString::fromLatin1(queries.last())).queryItemValue(QStringLiteral("platform")),
            QStringLiteral("linux"));
        QCOMPARE(QString::fromLatin1(queries.last()), updateUrl().query(QUrl::FullyEncoded));
    }

    // A redirect is the reply: it is not followed, and its page is no update document.
    void redirectNotFollowed()
    {
        serveNewer();
        QUrl elsewhere = _server->url();
        elsewhere.setPath(QStringLiteral("/updater/elsewhere"));
        _server->faults().add(Fault::onPath("^/updater/$").once().redirect(302, elsewhere));
        auto updater = makeUpdater();
        QVERIFY(checkOnce(*updater));
        QCOMPARE(updater->downloadState(), HVUpdater::CheckFailed);
        QCOMPARE(_server->journal().count("GET", "^/updater/"), 1);
    }

    // A server that cannot be reached says why, in both forms of the text.
    void unreachableServerSaysWhy_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("reason");
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        QTest::newRow("refused") << QUrl(QStringLiteral("http://127.0.0.1:%1/updater/").arg(port))
                                 << QStringLiteral("The update server 127.0.0.1 refused the connection.");
        QTest::newRow("host not found")
            << QUrl(QStringLiteral("http://updates.tolvary.invalid/updater/"))
            << QStringLiteral("The update server updates.tolvary.invalid was not found.");
    }
    void unreachableServerSaysWhy()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, reason);
        PassiveUpdateNotifier updater(url);
        updater.setCheckTimeout(std::chrono::milliseconds(waitMs));
        QVERIFY(checkOnce(updater));
        QCOMPARE(updater.downloadState(), HVUpdater::CheckFailed);
        QCOMPARE(updater.statusString(), QStringLiteral("Could not check for new updates. ") + reason);
        QCOMPARE(updater.statusString(HVUpdater::Html),
            QStringLiteral("Could not check for new updates. ") + reason.toHtmlEscaped());
    }

    // A server slower than the watchdog: one failure, the request aborted, so its late answer
    // changes nothing; the watchdog does not fire again.
    void slowServerFailsOnce()
    {
        serveNewer();
        _server->faults().add(Fault::onPath("^/updater/").once().delay(1500));
        auto updater = makeUpdater();
        StateLog log(*updater);
        QSignalSpy announced(updater.get(), &HVUpdater::newUpdateAvailable);
        LogCapture messages;
        updater->checkForUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(updater->downloadState(), HVUpdater::CheckFailed, waitMs);
        QTest::qWait(2500);
        QCOMPARE(updater->downloadState(), HVUpdater::CheckFailed);
        QCOMPARE(log.count(HVUpdater::CheckFailed), 1);
        QCOMPARE(updater->statusString(),
            QStringLiteral("Could not check for new updates. The update server did not answer in time."));
        QCOMPARE(announced.size(), 0);
        QCOMPARE(messages.count(QStringLiteral("giving up"), QtWarningMsg), 1);
        QCOMPARE(messages.count(QStringLiteral("Failed to reach version check url")), 0);

        // The next check is not cut short by the first one's watchdog.
        QVERIFY(checkOnce(*updater));
        QCOMPARE(updater->downloadState(), HVUpdater::UpdateOnlyAvailableThroughSystem);
        QTest::qWait(800);
        QCOMPARE(updater->downloadState(), HVUpdater::UpdateOnlyAvailableThroughSystem);
        QCOMPARE(announced.size(), 1);
    }

    // A reply within the watchdog's time is taken even when it comes late.
    void lateButInTime()
    {
        serveNewer();
        _server->faults().add(Fault::onPath("^/updater/").once().delay(200));
        auto updater = makeUpdater();
        updater->setCheckTimeout(5s);
        QVERIFY(checkOnce(*updater));
        QCOMPARE(updater->downloadState(), HVUpdater::UpdateOnlyAvailableThroughSystem);
    }

    // A reply is bounded as the jobs' replies are: past the bound, announced or as it arrives,
    // the check is aborted with the reason in the log and fails; meanwhile the process grows by
    // a few times the bound at most.
    void oversizedReplyRefused_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::addColumn<QString>("reason");
        QTest::newRow("announced length")
            << true
            << QStringLiteral(
                   "The server's reply of 2097152 bytes is larger than the 1048576 bytes it may have.");
        QTest::newRow("endless, chunked")
            << false << QStringLiteral("The server's reply is larger than the 1048576 bytes it may have.");
    }
    void oversizedReplyRefused()
    {
        QFETCH(bool, announced);
        QFETCH(QString, reason);
        // An endless reply comes from a server on threads of its own, which sends as fast as a
        // real one.
        FileServer fast;
        fast.setWorkerThreads(1);
        FileServer *server = _server.get();
        if (announced) {
            _updates->setBody(QByteArray(2 * 1024 * 1024, 'x'), 200);
        } else {
            QVERIFY(fast.start());
            fast.faults().add(
                Fault::onPath("^/updater/").once().reply(200, "<halvaneclient>").endless("<web>x</web>"));
            server = &fast;
        }
        auto updater = makeUpdater(*server);
        updater->setCheckTimeout(std::chrono::milliseconds(waitMs));
        LogCapture messages;
        PeakMemory peak;
        QVERIFY(peak.isValid());
        MainThreadStalls busy(*server);
        QVERIFY(checkOnce(*updater));
        const qint64 grown = peak.growth();
        peak.report(announced ? "update document, announced" : "endless update document",
            PeakMemory::boundFor(1024 * 1024));
        QVERIFY2(grown <= PeakMemory::boundFor(1024 * 1024), QByteArray::number(grown).constData());
        QCOMPARE(updater->downloadState(), HVUpdater::CheckFailed);
        QCOMPARE(updater->statusString(),
            QStringLiteral("Could not check for new updates. The update server's answer is too large for "
                           "an update document."));
        QCOMPARE(
            messages.count(QStringLiteral("Refused the update information: ") + reason, QtWarningMsg), 1);
        QCOMPARE(messages.count(QStringLiteral("giving up")), 0);
        // Not read to its end: the server sees the client go away.
        if (!announced)
            QTRY_VERIFY_WITH_TIMEOUT(
                server->journal().matching("GET", "^/updater/").value(0).cancelled, waitMs);
    }

    // A body that is no update document is logged as an excerpt around the error, whatever its
    // size; the error's place and the document's start are in it.
    void parseErrorLogsAnExcerpt()
    {
        const QByteArray filler(400 * 1024, 'y');
        _updates->setBody("<halvaneclient><version>34</version>" + filler + "<\n" + filler, 200);
        auto updater = makeUpdater();
        updater->setCheckTimeout(std::chrono::milliseconds(waitMs));
        LogCapture messages;
        QVERIFY(checkOnce(*updater));
        QCOMPARE(updater->downloadState(), HVUpdater::CheckFailed);
        const auto lines = messages.messages("brevora.gui.updater");
        QVERIFY(!lines.isEmpty());
        for (const auto &line : lines)
            QVERIFY2(line.size() < 2000, qPrintable(line.left(300)));
        const auto report = lines.join(QLatin1Char('\n'));
        QVERIFY2(
            report.contains(QStringLiteral("-><halvaneclient><version>34</version>yyy")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("(%1 characters in all)").arg(2 * filler.size() + 38)),
            qPrintable(report));
    }

    // Two checks in flight find the same release: one announcement. A manual check afterwards
    // passes through CheckingServer and announces it again.
    void overlappingChecksAnnounceOnce()
    {
        serveNewer();
        _server->faults().add(Fault::onPath("^/updater/").times(2).delay(100));
        auto updater = makeUpdater();
        updater->setCheckTimeout(5s);
        QSignalSpy announced(updater.get(), &HVUpdater::newUpdateAvailable);
        updater->checkForUpdate();
        updater->checkForUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(_server->journal().count("GET", "^/updater/"), 2, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            updater->downloadState(), HVUpdater::UpdateOnlyAvailableThroughSystem, waitMs);
        QTest::qWait(400);
        QCOMPARE(announced.size(), 1);

        QVERIFY(checkOnce(*updater));
        QCOMPARE(announced.size(), 2);
    }

    // Background checks ask only from states that allow one.
    void backgroundChecks()
    {
        serveNewer();
        auto updater = makeUpdater();
        Updater &base = *updater;
        QVERIFY(checkOnce(*updater));
        QCOMPARE(updater->downloadState(), HVUpdater::UpdateOnlyAvailableThroughSystem);
        const int requests = _server->journal().count("GET", "^/updater/");

        LogCapture log;
        base.backgroundCheckForUpdate();
        QCOMPARE(log.count(QStringLiteral("Update is only available through system, skip check.")), 1);

        _server->faults().add(Fault::onPath("^/updater/").once().delay(300));
        updater->setCheckTimeout(5s);
        updater->checkForUpdate();
        log.clear();
        base.backgroundCheckForUpdate(); // CheckingServer: silent
        QCOMPARE(log.messages("brevora.gui.updater").size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            updater->downloadState(), HVUpdater::UpdateOnlyAvailableThroughSystem, waitMs);
        QCOMPARE(_server->journal().count("GET", "^/updater/"), requests + 1);

        _updates->setRelease("33.0.7.2", "Tolvary", "https://releases.example/");
        QVERIFY(checkOnce(*updater));
        QCOMPARE(updater->downloadState(), HVUpdater::UpToDate);
        log.clear();
        base.backgroundCheckForUpdate();
        QCOMPARE(log.count(QStringLiteral("Checking for available update")), 1);
        QVERIFY(QTest::qWaitFor([&] { return updater->downloadState() == HVUpdater::UpToDate; }, waitMs));
        QCOMPARE(_server->journal().count("GET", "^/updater/"), requests + 3);
    }

    // With a valid subscription the up-to-date text names the channel.
    void subscriptionText()
    {
        _updates->setRelease("33.0.7.2", "Tolvary", "https://releases.example/");
        ConfigFile().setServerHasValidSubscription(true);
        auto updater = makeUpdater();
        QVERIFY(checkOnce(*updater));
        QCOMPARE(updater->statusString(),
            QStringLiteral(
                "You are using the stable update channel. Your installation is the latest version."));
    }

    // The settings page shows the Html form as rich text: the server's values stay text and
    // the link's address cannot leave its quotes.
    void htmlText()
    {
        _updates->setRelease("33.0.8", "<b>Tolvary</b> & co", "https://releases.example/a'onclick='x'<i>");
        auto updater = makeUpdater();
        QVERIFY(checkOnce(*updater));
        QCOMPARE(updater->downloadState(), HVUpdater::UpdateOnlyAvailableThroughSystem);
        const QString web = QStringLiteral("https://releases.example/a&#39;onclick=&#39;x&#39;&lt;i&gt;");
        QCOMPARE(updater->statusString(HVUpdater::Html),
            QStringLiteral(
                "New &lt;b&gt;Tolvary&lt;/b&gt; &amp; co is available. Install it with your system's "
                "package manager. Release notes: <a href='%1'>%1</a>.")
                .arg(web));
    }

    // A reply that does not parse after one that did: the texts lose the old release.
    void failedParseEmptiesTexts()
    {
        serveNewer();
        auto updater = makeUpdater();
        QVERIFY(checkOnce(*updater));
        QCOMPARE(updater->updateInfo().versionString(), QStringLiteral("Tolvary 33.0.8"));
        _updates->setBody("not xml");
        QVERIFY(checkOnce(*updater));
        QCOMPARE(updater->downloadState(), HVUpdater::CheckFailed);
        QCOMPARE(updater->updateInfo().versionString(), QString());
        QCOMPARE(updater->updateInfo().web(), QString());
    }

    // A changed address (another channel) is asked by the next check.
    void newAddress()
    {
        _updates->setRelease("33.0.7.2", "Tolvary", "https://releases.example/");
        auto updater = makeUpdater();
        QUrl other = updateUrl();
        other.setPath(QStringLiteral("/updater/beta/"));
        updater->setUpdateUrl(other);
        QVERIFY(checkOnce(*updater));
        QCOMPARE(_server->journal().last().path, QByteArray("/updater/beta/"));
    }

    // No installer here: each of its steps refuses.
    void noInstaller()
    {
        auto updater = makeUpdater();
        QVERIFY(!updater->performUpdate());
        QVERIFY(!updater->updateSucceeded());
        QVERIFY(!updater->slotStartInstaller());
        QCOMPARE(updater->downloadState(), HVUpdater::Unknown);
    }

    // The announcement reaches the desktop as one "Update Check" notification whose action
    // opens the release page.
    void notification()
    {
        UrlRecorder browser;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        FakeNotifications service({QStringLiteral("actions"), QStringLiteral("body-markup")});
        QVERIFY(service.isRegistered());
        halvaneGui gui(nullptr);
        serveNewer();
        auto updater = makeUpdater();
        connect(updater.get(), &HVUpdater::newUpdateAvailable, &gui, &halvaneGui::slotShowTrayUpdateMessage);
        QVERIFY(checkOnce(*updater));
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 1, waitMs);
        const auto call = service.calls().first();
        QCOMPARE(call.summary, QStringLiteral("Update Check"));
        QCOMPARE(call.body, QString(newerText).toHtmlEscaped());
        QVERIFY(call.actions.contains(QStringLiteral("default")));

        QTest::qWait(100);
        service.invokeAction(call.id, QStringLiteral("default"));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, waitMs);
        QCOMPARE(browser.opened.first(), QUrl(QStringLiteral("https://releases.example/33.0.8")));
        QTest::qWait(200);
        QCOMPARE(service.calls().size(), 1);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    // Without a notification service there is nowhere to show it: a warning with the text.
    void notificationWithoutService()
    {
        halvaneGui gui(nullptr);
        LogCapture log;
        gui.slotShowTrayUpdateMessage(
            QStringLiteral("Update Check"), newerText, QUrl(QStringLiteral("https://releases.example/")));
        QCOMPARE(log.count(QStringLiteral("Tray not ready: ") + newerText, QtWarningMsg), 1);
    }
};

QTEST_MAIN(TestUpdateChecker)
#include "testupdatechecker.moc"
