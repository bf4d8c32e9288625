// Login flow v2 against the test server: the countdown and its polls, poll-now, a fresh token
// for "Copy Link", the https rule, incomplete and failed replies, the user-name prefill, and the
// widget that shows the flow.
#include "configfile.h"
#include "flow2auth.h"
#include "flow2authwidget.h"
#include "loginflowhandler.h"
#include "requestjournal.h"
#include "serveraccount.h"
#include "temporaryconfig.h"
#include "urlcapture.h"
#include "utility.h"
#include "windowtest.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;

namespace {

// One countdown step takes 5 ms here, so a countdown from 30 to its poll lasts about 30 * 5 = 150
// ms. The pauses further down are worked out from this.
constexpr int tickMs = 5;
// Upper bound for things that should happen; these waits return as soon as they do.
constexpr int waitMs = 10000;

using Status = QPair<Flow2Auth::PollStatus, int>;

// Records a flow's statuses and results.
struct FlowRecorder
{
    // Create it before flow.start(), or the first FetchingToken status is missed. The connection
    // holds a pointer to this object, so it must stay at its address as long as the flow can emit.
    explicit FlowRecorder(Flow2Auth *flow)
        : results(flow, &Flow2Auth::result)
    {
        QObject::connect(
            flow, &Flow2Auth::statusChanged, flow, [this](Flow2Auth::PollStatus status, int secondsLeft) {
                statuses.append({status, secondsLeft});
            });
    }

    // Counts over the whole run and never goes down, which makes it usable as a wait condition
    // even when the status has already moved on.
    [[nodiscard]] int count(Flow2Auth::PollStatus status) const
    {
        return int(std::count_if(
            statuses.cbegin(), statuses.cend(), [status](const Status &s) { return s.first == status; }));
    }

    // Kept in the order of arrival, with the seconds left beside each status, so that tests can
    // compare whole sequences.
    QList<Status> statuses;
    QSignalSpy results;
};

// The result signal carries the result, a text, the user and the app password at positions 0 to 3;
// this picks the text of the given emission.
QString resultText(const QSignalSpy &spy, int index = 0)
{
    return spy.at(index).at(1).toString();
}

} // namespace

// Each flow test has its own server and account and drives a Flow2Auth by its tick interval,
// reading back the recorder and the server's journal. UrlCapture takes the links meant for the
// browser and has to exist before start(). The last two tests call the widget's slots directly and
// need no server.
class TestFlow2Auth : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

    std::unique_ptr<ServerAccount> makeAccount(const ServerAccountOptions &options = {})
    {
        auto fixture = std::make_unique<ServerAccount>(options);
        return fixture;
    }

    // The pattern is anchored at both ends, so the token request to /index.php/login/v2 isn't
    // counted. The number covers everything since the server started.
    int pollRequests(ServerAccount &fixture) const
    {
        return fixture.server().journal().count("POST", QStringLiteral("^/index.php/login/v2/poll$"));
    }

private slots:
    // Held as a member so that the temporary configuration stays in force for all tests:
    // configuredInterval() and cleanup() write to ConfigFile.
    void initTestCase() { _config = std::make_unique<TemporaryConfig>(); }

    // Puts the interval back to 30000 ms even after a failed test, since countdownAndPoll()
    // expects its countdown to begin at 30.
    void cleanup() { ConfigFile().setRemotePollInterval(std::chrono::milliseconds(30000)); }

    // The token request, the countdown from the poll interval down to 1, one poll, and after its
    // 404 the countdown again from one less than the interval.
    void countdownAndPoll()
    {
        auto fixture = makeAccount();
        QVERIFY(fixture->isValid());
        UrlCapture browser;
        Flow2Auth flow(fixture->account().data(), nullptr);
        flow.setTickInterval(tickMs);
        FlowRecorder recorder(&flow);
        flow.start();

        QTRY_VERIFY_WITH_TIMEOUT(pollRequests(*fixture) == 1, waitMs);
        // The first countdown gives 30 statuses and the one after the poll a 31st. Waiting for
        // more than 31 makes sure that all those compared below have been recorded.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Flow2Auth::CountdownRunning) > 31, waitMs);

        // One token status, 30 countdown steps, one poll and one more step make 33 entries. Later
        // ones are cut off by mid(), as the countdown goes on running during the comparison.
        QList<Status> expected{{Flow2Auth::FetchingToken, 0}};
        for (int s = 30; s >= 1; --s)
            expected.append({Flow2Auth::CountdownRunning, s});
        expected.append({Flow2Auth::PollingNow, 0});
        expected.append({Flow2Auth::CountdownRunning, 29});
        QCOMPARE(recorder.statuses.mid(0, expected.size()), expected);
        QCOMPARE(recorder.results.size(), 0);

        // The token request carries no body, the poll the token as a form.
        const auto &journal = fixture->server().journal();
        // value(0) gives an empty entry if nothing matched, so a missing request shows up as a
        // failed comparison and not as a crash.
        const auto start = journal.matching("POST", QStringLiteral("^/index.php/login/v2$")).value(0);
        QCOMPARE(start.headers.value("Content-Length"), QByteArray("0"));
        // The product's agent (its program-name part follows the application name of the moment).
        const auto agent = start.headers.value("User-Agent");
        const auto productAgent = Utility::userAgentString();
        // Compares the agent up to and including the first ") (", so the program name after it may
        // differ. For "A (b) (c" the separator is at index 4, and left(4 + 3) keeps "A (b) (".
        QVERIFY2(agent.startsWith(productAgent.left(productAgent.indexOf(") (") + 3)), agent.constData());
        const auto poll = journal.matching("POST", QStringLiteral("^/index.php/login/v2/poll$")).value(0);
        QCOMPARE(poll.headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(poll.body, "token=" + fixture->server().loginFlows().tokens().value(0).toLatin1());

        // The browser got the login link.
        QCOMPARE(browser.urls().size(), 1);
        // Queries are left out on both sides, as the browser's link may carry the user name;
        // userPrefill() looks at that part.
        QCOMPARE(browser.urls().first().toString(QUrl::RemoveQuery),
            flow.authorisationLink().toString(QUrl::RemoveQuery));
    }

    void configuredInterval()
    {
        // Written before the flow exists. 7500 ms isn't a whole number of seconds and the half is
        // dropped, so the countdown begins at 7.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(7500));
        auto fixture = makeAccount();
        UrlCapture browser;
        Flow2Auth flow(fixture->account().data(), nullptr);
        flow.setTickInterval(tickMs);
        FlowRecorder recorder(&flow);
        flow.start();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Flow2Auth::PollingNow) == 1, waitMs);
        QCOMPARE(recorder.statuses.value(1), Status(Flow2Auth::CountdownRunning, 7));
        // 7 down to 1 before the first poll.
        const auto firstPoll = recorder.statuses.indexOf(Status(Flow2Auth::PollingNow, 0));
        // Index 0 is the token status and 1 to 7 are the steps from 7 down to 1, which puts the
        // first poll at index 8.
        QCOMPARE(firstPoll, 8);
        QCOMPARE(recorder.statuses.at(firstPoll - 1), Status(Flow2Auth::CountdownRunning, 1));
    }

    // Poll now during the countdown polls at once; during a poll it does nothing.
    void pollNow()
    {
        auto fixture = makeAccount();
        UrlCapture browser;
        // The tick interval is left alone here, unlike in the other countdown tests: with 5 ms
        // steps the flow could reach a poll by itself and spoil the counts.
        Flow2Auth flow(fixture->account().data(), nullptr);
        FlowRecorder recorder(&flow);
        flow.start();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Flow2Auth::CountdownRunning) == 1, waitMs);

        // Holds back the answer of the first poll for 300 ms, so that the second slotPollNow()
        // surely falls into a poll still under way. With once() the later poll is answered without
        // delay.
        fixture->server().faults().add(Fault::onPath(QStringLiteral("/login/v2/poll$")).once().delay(300));
        flow.slotPollNow();
        QCOMPARE(recorder.count(Flow2Auth::PollingNow), 1);
        flow.slotPollNow();
        QCOMPARE(recorder.count(Flow2Auth::PollingNow), 1);
        // Waits until the latest status is something other than PollingNow, that is, until the
        // delayed answer has been dealt with. The size check guards last() against an empty list.
        QTRY_COMPARE_WITH_TIMEOUT(
            recorder.statuses.size() > 0 && recorder.statuses.last().first == Flow2Auth::PollingNow, false,
            waitMs);
        // Lets a wrongly queued second poll reach the server before the requests are counted.
        QTest::qWait(50);
        QCOMPARE(pollRequests(*fixture), 1);
        // Back to counting down, and it can poll now again.
        flow.slotPollNow();
        QTRY_COMPARE_WITH_TIMEOUT(pollRequests(*fixture), 2, waitMs);
    }

    // "Copy Link" takes a new token and puts its link on the clipboard; the old one is no
    // longer polled.
    void copyLinkTakesFreshToken()
    {
        auto fixture = makeAccount();
        UrlCapture browser;
        Flow2Auth flow(fixture->account().data(), nullptr);
        flow.setTickInterval(tickMs);
        FlowRecorder recorder(&flow);
        flow.start();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Flow2Auth::CountdownRunning) >= 1, waitMs);
        // Remembered for comparison: a fresh token has to bring a different link.
        const auto firstLink = flow.authorisationLink();

        flow.copyLinkToClipboard();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Flow2Auth::LinkCopied) == 1, waitMs);
        const auto tokens = fixture->server().loginFlows().tokens();
        QCOMPARE(tokens.size(), 2);
        QVERIFY(flow.authorisationLink() != firstLink);
        QCOMPARE(QGuiApplication::clipboard()->text(), flow.authorisationLink().toString(QUrl::FullyEncoded));
        // Still the one link from start(): copying must not open the browser a second time.
        QCOMPARE(browser.urls().size(), 1);

        // Waits for a poll with the new token first. Only then does a count of zero for the old
        // one mean that it was dropped, and not just that nothing has been polled yet.
        QTRY_VERIFY_WITH_TIMEOUT(fixture->server().loginFlows().polls(tokens.at(1)) >= 1, waitMs);
        QCOMPARE(fixture->server().loginFlows().polls(tokens.at(0)), 0);
    }

    void grantedLogin()
    {
        auto fixture = makeAccount();
        UrlCapture browser;
        Flow2Auth flow(fixture->account().data(), nullptr);
        flow.setTickInterval(tickMs);
        FlowRecorder recorder(&flow);
        // The account first gets an address with the path "/", which the login is expected to
        // replace with the one from the server's reply.
        fixture->account()->setUrl(fixture->url(QStringLiteral("/")));
        flow.start();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Flow2Auth::CountdownRunning) >= 1, waitMs);
        // Approves the token on the server's side, as a person would in the browser. The flow
        // learns of it only through its next poll.
        QVERIFY(fixture->server().loginFlows().grant(
            fixture->server().loginFlows().tokens().value(0), QStringLiteral("alice")));

        // wait() sees only signals that arrive while it runs. That's enough here, because the flow
        // can't handle the reply before the event loop turns again.
        QVERIFY(recorder.results.wait(waitMs));
        QCOMPARE(recorder.results.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        QCOMPARE(recorder.results.first().at(2).toString(), QStringLiteral("alice"));
        const auto appPassword = recorder.results.first().at(3).toString();
        // The server looks up which user the password belongs to, which shows that the flow passed
        // on a password the server really issued.
        QCOMPARE(fixture->server().userOfAppPassword(appPassword), QStringLiteral("alice"));
        // The account moves to the server the flow named.
        QCOMPARE(fixture->account()->url(), fixture->server().url());
        QVERIFY(flow.authorisationLink().isEmpty());
        // Nothing is polled after the login.
        const int polls = pollRequests(*fixture);
        // 30 steps of 5 ms, twice, is 300 ms: time for two full countdowns, so polling that went
        // on would be noticed.
        QTest::qWait(30 * tickMs * 2);
        QCOMPARE(pollRequests(*fixture), polls);
    }

    // A 200 without "appPassword" is not a login: polling goes on.
    void grantWithoutAppPassword()
    {
        auto fixture = makeAccount();
        fixture->server().loginFlows().setOmitAppPassword(true);
        UrlCapture browser;
        Flow2Auth flow(fixture->account().data(), nullptr);
        flow.setTickInterval(tickMs);
        FlowRecorder recorder(&flow);
        flow.start();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Flow2Auth::CountdownRunning) >= 1, waitMs);
        fixture->server().loginFlows().grant(
            fixture->server().loginFlows().tokens().value(0), QStringLiteral("alice"));
        // The second request matters: it can be sent only if the flow went back to its countdown
        // after the first reply.
        QTRY_VERIFY_WITH_TIMEOUT(pollRequests(*fixture) >= 2, waitMs);
        QCOMPARE(recorder.results.size(), 0);
    }

    void httpsRule_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("refused");
        // Both rows name an http poll endpoint and differ only in how the login began, so the
        // refusal in this row comes from the step down from https.
        QTest::newRow("https server, http endpoint") << true << true;
        QTest::newRow("http server, http endpoint") << false << false;
    }

    // An https login never continues on a plain-http poll endpoint or server.
    void httpsRule()
    {
        QFETCH(bool, tls);
        QFETCH(bool, refused);
        ServerAccountOptions options;
        options.tls = tls;
        auto fixture = makeAccount(options);
        QVERIFY(fixture->isValid());
        // Set before start(), because the endpoint is part of the server's answer to the token
        // request.
        fixture->server().loginFlows().setHttpEndpoint(true);
        UrlCapture browser;
        Flow2Auth flow(fixture->account().data(), nullptr);
        flow.setTickInterval(tickMs);
        FlowRecorder recorder(&flow);
        flow.start();
        if (refused) {
            QVERIFY(recorder.results.wait(waitMs));
            QCOMPARE(recorder.results.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
            QVERIFY(resultText(recorder.results)
                        .startsWith(QStringLiteral("The returned server URL does not start with HTTPS")));
            // 40 steps of 5 ms are 200 ms, longer than the 150 ms of a full countdown. Had the
            // flow gone on in spite of the error, its first poll would be in the journal by now.
            QTest::qWait(40 * tickMs);
            QCOMPARE(pollRequests(*fixture), 0);
            QCOMPARE(browser.urls().size(), 0);
            QCOMPARE(recorder.count(Flow2Auth::CountdownRunning), 0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(pollRequests(*fixture) >= 1, waitMs);
            QCOMPARE(recorder.results.size(), 0);
        }
    }

    void userPrefill_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("user");
        // This row and the next lie on both sides of the limit: the user name is added from
        // version 24 on, while 23.0.9 gets a link without it.
        QTest::newRow("version 24") << "24.0.0"
                                    << "alice"
                                    << "alice";
        QTest::newRow("version 23") << "23.0.9"
                                    << "alice"
                                    << "";
        // The login name is a query value: the login page reads it as it is.
        QTest::newRow("plus and percent escape") << "24.0.0"
                                                 << "a+b%41c"
                                                 << "a+b%41c";
        // Left unescaped, "&" would start another query item, "#" would cut the query off, and the
        // "user=" inside the name could be taken for the parameter itself.
        QTest::newRow("ampersand, hash and non-ASCII") << "24.0.0"
                                                       << "d&user=e#f ö"
                                                       << "d&user=e#f ö";
    }

    void userPrefill()
    {
        QFETCH(QString, version);
        QFETCH(QString, login);
        QFETCH(QString, user);
        ServerAccountOptions options;
        options.user = login;
        auto fixture = makeAccount(options);
        // The flow decides by the server version whether to add the name, so the version has to be
        // known before start().
        fixture->account()->setServerVersion(version);
        UrlCapture browser;
        Flow2Auth flow(fixture->account().data(), nullptr);
        FlowRecorder recorder(&flow);
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(browser.urls().size(), 1, waitMs);
        // A journal entry is used as a parser: it reads the query the way the test server reads a
        // request, and so shows what a login page would receive.
        TestServer::JournalEntry asReceived;
        asReceived.query = browser.urls().first().query(QUrl::FullyEncoded).toUtf8();
        QCOMPARE(asReceived.queryItem(QStringLiteral("user")), user);
        // queryItem() can't tell a missing item from an empty one. This check makes sure that for
        // older servers the parameter is left out altogether.
        QCOMPARE(QUrlQuery(browser.urls().first()).hasQueryItem(QStringLiteral("user")), !user.isEmpty());
    }

    void failures_data()
    {
        // The hook chooses a branch in failures(). The text is only the beginning of the expected
        // message, since details may follow it.
        QTest::addColumn<QString>("hook");
        QTest::addColumn<QString>("text");
        QTest::newRow("error object") << "error"
                                      << "An unexpected error occurred when trying to access the server.";
        QTest::newRow("maintenance")
            << "503"
            << "The server is temporarily unavailable because it is in maintenance mode.";
        QTest::newRow("no json") << "garbage"
                                 << "We couldn't parse the server response.";
        QTest::newRow("connection closed")
            << "close"
            << "An unexpected error occurred when trying to access the server.";
    }

    // A failing poll is reported each time and polling goes on.
    void failures()
    {
        QFETCH(QString, hook);
        QFETCH(QString, text);
        auto fixture = makeAccount();
        UrlCapture browser;
        Flow2Auth flow(fixture->account().data(), nullptr);
        flow.setTickInterval(tickMs);
        FlowRecorder recorder(&flow);
        flow.start();
        // The token has to be fetched before the failure is switched on, so that it hits the polls
        // and not the start of the flow.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Flow2Auth::CountdownRunning) >= 1, waitMs);

        auto &flows = fixture->server().loginFlows();
        const auto pollPath = QStringLiteral("/login/v2/poll$");
        // None of the four failures is limited to a single request, so each later poll fails in
        // the same way.
        if (hook == QLatin1String("error"))
            flows.setError(QStringLiteral("Token not valid"));
        else if (hook == QLatin1String("503"))
            flows.setUnavailable(true);
        else if (hook == QLatin1String("garbage"))
            fixture->server().faults().add(Fault::onPath(pollPath).reply(200, "<html>"));
        else
            fixture->server().faults().add(Fault::onPath(pollPath).closeBeforeReply());

        // Two results prove both halves: the failure is reported again, and the flow polled again
        // after the first one.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.results.size() >= 2, waitMs);
        for (int i = 0; i < recorder.results.size(); ++i) {
            QCOMPARE(recorder.results.at(i).at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
            QVERIFY2(resultText(recorder.results, i).startsWith(text),
                qPrintable(resultText(recorder.results, i)));
        }
        QVERIFY(pollRequests(*fixture) >= 2);
    }

    // A token request answered 404 ends the flow without a result; one without its fields too.
    void tokenRequestFails()
    {
        auto fixture = makeAccount();
        // The $ keeps the pattern from matching the poll path, and once() lets the second token
        // request further down succeed.
        fixture->server().faults().add(Fault::onPath(QStringLiteral("/login/v2$")).once().reply(404));
        UrlCapture browser;
        Flow2Auth flow(fixture->account().data(), nullptr);
        flow.setTickInterval(tickMs);
        FlowRecorder recorder(&flow);
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(
            fixture->server().journal().count("POST", QStringLiteral("/login/v2$")), 1, waitMs);
        QTest::qWait(100);
        QCOMPARE(recorder.results.size(), 0);
        // The flow stays at its first status: neither a countdown nor a poll may follow a refused
        // token request.
        QCOMPARE(recorder.statuses, QList<Status>{Status(Flow2Auth::FetchingToken, 0)});
        QCOMPARE(browser.urls().size(), 0);

        // Idle again: a new token may be asked for.
        flow.openBrowser();
        // A link in the browser means that a new token was fetched, so the failed request didn't
        // leave the flow stuck as busy.
        QTRY_COMPARE_WITH_TIMEOUT(browser.urls().size(), 1, waitMs);
    }

    // A login link the browser cannot open gives NotSupported; the flow keeps polling.
    void browserRefusesLink()
    {
        auto fixture = makeAccount();
        // The reply is made by hand but names the server's real poll path, so that the polls still
        // show up in pollRequests().
        const QJsonObject poll{{QStringLiteral("token"), QStringLiteral("t")},
            {QStringLiteral("endpoint"),
                fixture->url(QStringLiteral("/index.php/login/v2/poll")).toString()}};
        // Complete and well formed apart from the ftp scheme of the login link, so opening the
        // link is the step that fails.
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("poll"), poll},
                              {QStringLiteral("login"), QStringLiteral("ftp://127.0.0.1/login")}})
                .toJson(QJsonDocument::Compact);
        fixture->server().faults().add(Fault::onPath(QStringLiteral("/login/v2$")).once().reply(200, body));
        UrlCapture browser;
        Flow2Auth flow(fixture->account().data(), nullptr);
        flow.setTickInterval(tickMs);
        FlowRecorder recorder(&flow);
        flow.start();
        QVERIFY(recorder.results.wait(waitMs));
        QCOMPARE(recorder.results.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::NotSupported);
        // The person can still copy the link by hand after this failure, and that only leads to a
        // login if polling continues.
        QTRY_VERIFY_WITH_TIMEOUT(pollRequests(*fixture) >= 1, waitMs);
    }

    // The widget: the copied message holds for three countdown ticks with the buttons off, the
    // countdown line, and a reset without account.
    void widgetStatusLine()
    {
        // No account and no flow are attached; the statuses are fed in by hand, so the hold can be
        // checked step by step without timers.
        Flow2AuthWidget widget;
        auto *status = widget.findChild<QLabel *>(QStringLiteral("statusLabel"));
        auto *copy = widget.findChild<QPushButton *>(QStringLiteral("copyLinkButton"));
        auto *open = widget.findChild<QPushButton *>(QStringLiteral("openLinkButton"));
        auto *error = widget.findChild<QLabel *>(QStringLiteral("errorLabel"));
        QVERIFY(status && copy && open && error);
        QCOMPARE(copy->text(), QStringLiteral("Copy Link"));
        QCOMPARE(open->text(), QStringLiteral("Open Browser"));
        // isVisible() is false for children of a widget that isn't shown, so the visibility checks
        // need this.
        widget.show();

        widget.slotStatusChanged(Flow2Auth::CountdownRunning, 27);
        QCOMPARE(status->text(), QStringLiteral("Waiting for authorization\u2026 (27)"));
        QVERIFY(status->isVisible());
        QVERIFY(copy->isEnabled() && open->isEnabled());

        widget.slotStatusChanged(Flow2Auth::LinkCopied, 0);
        QCOMPARE(status->text(), QStringLiteral("Link copied to clipboard."));
        // The steps 26, 25 and 24 use up the hold, and the fourth one, 23, brings back the
        // countdown line and the buttons.
        for (int secondsLeft : {26, 25, 24}) {
            widget.slotStatusChanged(Flow2Auth::CountdownRunning, secondsLeft);
            QCOMPARE(status->text(), QStringLiteral("Link copied to clipboard."));
            QVERIFY(!copy->isEnabled() && !open->isEnabled());
        }
        widget.slotStatusChanged(Flow2Auth::CountdownRunning, 23);
        QCOMPARE(status->text(), QStringLiteral("Waiting for authorization\u2026 (23)"));
        QVERIFY(copy->isEnabled() && open->isEnabled());

        // A poll during the hold ends it at once.
        widget.slotStatusChanged(Flow2Auth::LinkCopied, 0);
        widget.slotStatusChanged(Flow2Auth::PollingNow, 0);
        QCOMPARE(status->text(), QStringLiteral("Polling for authorization\u2026"));
        // The poll has cancelled the hold and not merely interrupted it: the next step shows the
        // countdown, although none of the three steps had been used.
        widget.slotStatusChanged(Flow2Auth::CountdownRunning, 30);
        QCOMPARE(status->text(), QStringLiteral("Waiting for authorization\u2026 (30)"));

        widget.setError(QStringLiteral("boom"));
        QVERIFY(error->isVisible());
        // Passing null leaves the widget without a flow and clears the old error, its text as well
        // as its visibility.
        widget.resetAuth(nullptr);
        QVERIFY(!widget.flow());
        QVERIFY(!error->isVisible());
        QVERIFY(error->text().isEmpty());
    }

    // The widget's results: the browser failure and an error shown, a login hides the line.
    void widgetResults()
    {
        Flow2AuthWidget widget;
        widget.show();
        auto *error = widget.findChild<QLabel *>(QStringLiteral("errorLabel"));
        QSignalSpy results(&widget, &Flow2AuthWidget::authResult);
        // This result comes without a text, so the message shown is the widget's own.
        widget.slotAuthResult(Flow2Auth::NotSupported, QString(), QString(), QString());
        QCOMPARE(error->text(),
            QStringLiteral("Unable to open the Browser, please copy the link to your Browser."));
        QVERIFY(error->isVisible());
        widget.slotAuthResult(Flow2Auth::Error, QStringLiteral("<b>bad</b>"), QString(), QString());
        QCOMPARE(error->text(), QStringLiteral("<b>bad</b>"));
        // The label interprets markup, so the tags in the text count as formatting, while text()
        // still returns them unchanged.
        QCOMPARE(error->textFormat(), Qt::RichText);
        widget.slotAuthResult(Flow2Auth::LoggedIn, QString(), QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(!error->isVisible());
        // All three results are passed on through authResult, the failures as well as the login,
        // so a listener has to look at the first argument.
        QCOMPARE(results.size(), 3);
        QCOMPARE(results.last().at(2).toString(), QStringLiteral("alice"));
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestFlow2Auth)
#include "testflow2auth.moc"
