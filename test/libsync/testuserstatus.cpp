// The user status value and the OCS user-status connector against the test server: fetched
// statuses and predefined lists read from server replies, the requests of a change, clearing,
// refusals when the server lacks the feature, dropped duplicates, and clearing times (also
// after 2038).
#include "account.h"
#include "capabilitiesbuilder.h"
#include "logcapture.h"
#include "ocsuserstatusconnector.h"
#include "ocsuserstatushandler.h"
#include "serveraccount.h"
#include "temporaryconfig.h"
#include "testcredentials.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::CapabilitiesBuilder;
using TestSupport::LogCapture;
using TestSupport::ServerAccount;
using TestSupport::TestCredentials;
using OnlineStatus = HVC::UserStatus::OnlineStatus;
using ConnectorError = HVC::UserStatusConnector::Error;

namespace {

// These patterns are regular expressions, so the dot of v2.php is escaped. The two for fetching
// are anchored at both ends, while those for changes are anchored at the end alone and accept
// whatever comes before. The closing $ keeps them apart: without it, the pattern for
// /user_status/message would also match the paths ending in /message/custom and
// /message/predefined.
const QString statusPattern = QStringLiteral("^/ocs/v2\\.php/apps/user_status/api/v1/user_status$");
const QString predefinedPattern =
    QStringLiteral("^/ocs/v2\\.php/apps/user_status/api/v1/predefined_statuses$");
const QString stateSetPattern = QStringLiteral("/user_status/status$");
const QString customPattern = QStringLiteral("/user_status/message/custom$");
const QString predefinedSetPattern = QStringLiteral("/user_status/message/predefined$");
const QString messagePattern = QStringLiteral("/user_status/message$");
// 2100-01-01 00:00 UTC: beyond what 32 bits of seconds hold.
constexpr qint64 after2038 = 4102444800;

// Wraps the data in the envelope of a successful OCS reply, for tests that replace the handler's
// answer. QJsonDocument takes an array or an object at its top, hence the two branches; a value
// that is neither ends up as an empty object, because toObject() gives one for it.
QByteArray ocsData(const QJsonValue &data)
{
    const QByteArray json = data.isArray() ? QJsonDocument(data.toArray()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact);
    return "{\"ocs\":{\"meta\":{\"status\":\"ok\",\"statuscode\":200,\"message\":\"OK\"},\"data\":" + json
        + "}}";
}

// A body that is not valid JSON, or not an object, gives an empty object. Lookups in it then yield
// undefined values and the comparisons fail instead of the test crashing.
QJsonObject bodyOf(const HVC::TestServer::JournalEntry &entry)
{
    return QJsonDocument::fromJson(entry.body).object();
}

// Turns an optional clearing time into one short text, such as "period 3600" or "none", so that a
// data table can hold it as a QString and a failed comparison prints something readable. It shows
// just the field that belongs to the type; the other fields are not compared through it.
QString describe(const Optional<ClearAt> &clearAt)
{
    if (!clearAt)
        return QStringLiteral("none");
    switch (clearAt->type) {
    case ClearAtType::Timestamp:
        return QStringLiteral("timestamp %1").arg(clearAt->timestamp);
    case ClearAtType::Period:
        return QStringLiteral("period %1").arg(clearAt->period);
    case ClearAtType::EndOf:
        return QStringLiteral("end-of %1").arg(clearAt->endof);
    }
    // Reached for a type outside the three cases. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point here when one is added.
    return QStringLiteral("?");
}

// Sets the type along with the time, because a fresh ClearAt is a Period, and the timestamp alone
// would not make it a clearing at a fixed time.
ClearAt timestampClearAt(quint64 seconds)
{
    ClearAt clearAt;
    clearAt.type = ClearAtType::Timestamp;
    clearAt.timestamp = seconds;
    return clearAt;
}

} // namespace

// Qt Test calls init() and cleanup() around every test function and every data row, so each row
// gets a new server and account. A _data function runs before the init() of its first row: it must
// not touch _fixture or _statuses, and builds whatever it needs itself.
class TestUserStatus : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;
    // Points at the handler that init() moved into the server, and does not own it. It is valid
    // from init() until cleanup() drops the fixture.
    TestServer::OcsUserStatusHandler *_statuses = nullptr;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }

    // Replaces the account's capabilities as a whole. Tests that need other ones set them before
    // they create their connector.
    void announce(bool emoji = true, bool busy = true)
    {
        account()->setCapabilities(
            CapabilitiesBuilder(TestServer::OcsUserStatusHandler::capabilities(emoji, busy)).map());
    }

    // Each call makes a connector of its own beside the one the account has, with no request
    // running and no status fetched yet. What a test counts through it therefore does not depend
    // on the account's connector.
    std::unique_ptr<OcsUserStatusConnector> connector()
    {
        return std::make_unique<OcsUserStatusConnector>(account());
    }

    // Fetches and waits up to ten seconds. The spy must exist before the request starts, or the
    // signal could be missed. On a timeout the result has the id "not fetched" but the state
    // Online, so a caller that expects Online has to compare something else as well, such as the
    // id or a signal count.
    static UserStatus fetch(UserStatusConnector &connector)
    {
        QSignalSpy fetched(&connector, &UserStatusConnector::userStatusFetched);
        connector.fetchUserStatus();
        if (!fetched.wait(10000))
            return UserStatus(QStringLiteral("not fetched"), {}, {}, OnlineStatus::Online, false);
        return fetched.first().first().value<UserStatus>();
    }

private slots:
    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        auto handler = std::make_unique<TestServer::OcsUserStatusHandler>();
        // The plain pointer has to be taken before the move on the next line, which leaves the
        // unique_ptr empty.
        _statuses = handler.get();
        server().addHandler(std::move(handler));
        announce();
        // The account's own connector asks once from the event loop; let it go by.
        QTRY_COMPARE(server().journal().count("GET", statusPattern), 1);
        // The journal shows the request, but its reply may still be on the way; the short wait
        // lets it arrive before the test begins.
        QTest::qWait(20);
        // From here on the journal holds the test's own requests, which is what lets tests expect
        // exact counts such as one GET or an empty journal.
        server().journal().clear();
    }

    void cleanup() { _fixture.reset(); }

    void defaultValue()
    {
        const UserStatus status;
        QCOMPARE(status.state(), OnlineStatus::Online);
        QVERIFY(status.id().isEmpty() && status.message().isEmpty() && status.icon().isEmpty());
        QVERIFY(!status.messagePredefined());
        QVERIFY(!status.clearAt());
        const ClearAt clearAt;
        // A clearing time without a known kind therefore reads as "period 0"; two rows of
        // predefinedStatuses_data() rest on this default.
        QCOMPARE(clearAt.type, ClearAtType::Period);
        QCOMPARE(clearAt.period, 0);
        QCOMPARE(clearAt.timestamp, 0u);
    }

    void stateIcon_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QUrl>("icon");
        const Theme *theme = Theme::instance();
        QTest::newRow("online") << 0 << theme->statusOnlineImageSource();
        QTest::newRow("dnd") << 1 << theme->statusDoNotDisturbImageSource();
        QTest::newRow("away") << 2 << theme->statusAwayImageSource();
        QTest::newRow("busy") << 3 << theme->statusBusyImageSource();
        QTest::newRow("offline") << 4 << theme->statusInvisibleImageSource();
        QTest::newRow("invisible") << 5 << theme->statusInvisibleImageSource();
        // The state column is a plain int so that it can carry a value such as 9, which no
        // enumerator has. Such a state is expected to show the busy image.
        QTest::newRow("outside the enumeration") << 9 << theme->statusBusyImageSource();
    }

    void stateIcon()
    {
        QFETCH(int, state);
        QFETCH(QUrl, icon);
        UserStatus status;
        status.setState(static_cast<OnlineStatus>(state));
        QCOMPARE(status.stateIcon(), icon);
    }

    void fetchedStatus_data()
    {
        QTest::addColumn<QJsonObject>("server");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("predefined");
        QTest::addColumn<QString>("clearAt");
        // The status word is matched without regard to case, so "DND" gives state 1.
        QTest::newRow("dnd in capitals") << QJsonObject{{"status", "DND"}} << 1 << ""
                                         << ""
                                         << "" << false << "none";
        // A word that is not known falls back to online, state 0, and is not treated as a failed
        // fetch.
        QTest::newRow("unknown word") << QJsonObject{{"status", "napping"}} << 0 << ""
                                      << ""
                                      << "" << false << "none";
        // White space around the message and the icon is trimmed, line breaks included: "  lunch
        // \n" becomes "lunch".
        QTest::newRow("away with a message") << QJsonObject{{"status", "away"}, {"message", "  lunch \n"},
            {"icon", " 🍕 "}, {"clearAt", 1700000000}}
                                             << 2 << "lunch"
                                             << "🍕"
                                             << "" << false << "timestamp 1700000000";
        QTest::newRow("clearing after 2038") << QJsonObject{{"clearAt", after2038}} << 0 << ""
                                             << ""
                                             << "" << false << QStringLiteral("timestamp %1").arg(after2038);
        // A number with a fraction still counts as a clearing time, but its value becomes 0; the
        // result is "timestamp 0" and not "none".
        QTest::newRow("clearing not a whole number") << QJsonObject{{"clearAt", 1.5}} << 0 << ""
                                                     << ""
                                                     << "" << false << "timestamp 0";
        QTest::newRow("predefined") << QJsonObject{{"status", "busy"}, {"messageId", "meeting"},
            {"message", "In a meeting"}, {"messageIsPredefined", true}}
                                    << 3 << "In a meeting"
                                    << ""
                                    << "meeting" << true << "none";
        // The flag has to be a JSON boolean. The string "true" is not converted and leaves the
        // message a custom one.
        QTest::newRow("predefined as a string") << QJsonObject{{"messageIsPredefined", "true"}} << 0 << ""
                                                << ""
                                                << "" << false << "none";
    }

    void fetchedStatus()
    {
        QFETCH(QJsonObject, server);
        QFETCH(int, state);
        QFETCH(QString, message);
        QFETCH(QString, icon);
        QFETCH(QString, id);
        QFETCH(bool, predefined);
        QFETCH(QString, clearAt);
        // Within this function the fetched column named server hides the server() method, so the
        // reply is set through _statuses.
        _statuses->setStatus(QStringLiteral("alice"), server);
        const auto c = connector();
        QSignalSpy changed(c.get(), &UserStatusConnector::serverUserStatusChanged);
        const UserStatus status = fetch(*c);
        QCOMPARE(int(status.state()), state);
        QCOMPARE(status.message(), message);
        QCOMPARE(status.icon(), icon);
        QCOMPARE(status.id(), id);
        QCOMPARE(status.messagePredefined(), predefined);
        QCOMPARE(describe(status.clearAt()), clearAt);
        // The connector must also keep what it fetched, not just hand it out with the signal.
        QCOMPARE(int(c->userStatus().state()), state);
        // The connector starts online: only another state is a change.
        QCOMPARE(changed.count(), state == 0 ? 0 : 1);
    }

    // A reply whose data is an array carries no status, and the connector answers with a default
    // one instead of an error. The first fetch brings it to Away, so that the fall back to Online
    // shows up as exactly one change; the spy is created after that fetch to leave its change out.
    void fetchWithoutAStatusObject()
    {
        _statuses->setStatus(QStringLiteral("alice"), QJsonObject{{"status", "away"}});
        const auto c = connector();
        QCOMPARE(fetch(*c).state(), OnlineStatus::Away);
        server().faults().add(
            Fault::onPath(statusPattern).once().reply(200, ocsData(QJsonArray()), "application/json"));
        QSignalSpy changed(c.get(), &UserStatusConnector::serverUserStatusChanged);
        const UserStatus status = fetch(*c);
        QCOMPARE(status.state(), OnlineStatus::Online);
        QVERIFY(!status.messagePredefined());
        QCOMPARE(changed.count(), 1);
    }

    void fetchFailures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("server error") << Fault::onPath(statusPattern).reply(500);
        QTest::newRow("connection dropped") << Fault::onPath(statusPattern).closeBeforeReply();
        // HTTP reports success here while the OCS envelope carries 404: the connector has to look
        // at the code inside the reply as well.
        QTest::newRow("ocs refusal")
            << Fault::onPath(statusPattern).reply(200, "{\"ocs\":{\"meta\":{\"statuscode\":404}}}");
    }

    void fetchFailures()
    {
        QFETCH(Fault, fault);
        server().faults().add(fault);
        const auto c = connector();
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        QSignalSpy fetched(c.get(), &UserStatusConnector::userStatusFetched);
        c->fetchUserStatus();
        QVERIFY(errors.wait());
        QCOMPARE(errors.first().first().value<ConnectorError>(), ConnectorError::CouldNotFetchUserStatus);
        // A failed fetch gives the error alone, without a made-up status beside it.
        QCOMPARE(fetched.count(), 0);
    }

    void duplicateFetchesAreDropped()
    {
        const auto c = connector();
        QSignalSpy fetched(c.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy predefined(c.get(), &UserStatusConnector::predefinedStatusesFetched);
        // The rule switches on debug output for the connector's category, where the two messages
        // about dropped calls are looked for.
        LogCapture log(QStringLiteral("brevora.gui.ocsuserstatusconnector.debug=true"));
        c->fetchUserStatus();
        c->fetchUserStatus();
        c->fetchPredefinedStatuses();
        c->fetchPredefinedStatuses();
        QVERIFY(log.contains(QStringLiteral("Get user status job is already running.")));
        QVERIFY(log.contains(QStringLiteral("Get predefined statuses job is already running")));
        QTRY_COMPARE(fetched.count() + predefined.count(), 2);
        // The total of two is reached as soon as both replies are in. The extra wait gives a
        // wrongly sent duplicate time to show up before the counts are checked one by one.
        QTest::qWait(100);
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(predefined.count(), 1);
        QCOMPARE(server().journal().count("GET", statusPattern), 1);
        QCOMPARE(server().journal().count("GET", predefinedPattern), 1);
    }

    void withoutTheFeatureEveryCallIsRefusedAtOnce()
    {
        account()->setCapabilities(QVariantMap());
        const auto c = connector();
        QVERIFY(!c->supportsBusyStatus());
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        c->fetchUserStatus();
        c->fetchPredefinedStatuses();
        c->setUserStatus(UserStatus(QString(), QStringLiteral("hi"), QString(), OnlineStatus::Away, false));
        // No event loop runs between the calls and this check, so the three errors must be emitted
        // inside the calls themselves.
        QCOMPARE(errors.count(), 3);
        for (const auto &e : errors)
            QCOMPARE(e.first().value<ConnectorError>(), ConnectorError::UserStatusNotSupported);
        // Gives a request that was sent in spite of the refusal time to reach the journal.
        QTest::qWait(50);
        QCOMPARE(server().journal().size(), 0);
    }

    void predefinedStatuses_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<QStringList>("expected");
        // Uses a handler of its own for the default list, as _statuses is not set yet when the
        // table is built.
        QTest::newRow("server list") << QJsonValue(TestServer::OcsUserStatusHandler().predefinedStatuses())
                                     << QStringList{"meeting|In a meeting|📅|period 3600",
                                            "commuting|Commuting|🚌|period 1800",
                                            "remote-work|Working remotely|🏡|end-of day",
                                            "sick-leave|Out sick|🤒|end-of day",
                                            "vacationing|Vacationing|🌴|none"};
        // Three entries give two statuses: the string is skipped, while the empty object and the
        // one whose id is the number 7 stay, with placeholder texts for each missing or mistyped
        // field.
        QTest::newRow("missing fields and a string")
            << QJsonValue(QJsonArray{QJsonObject(), QStringLiteral("meeting"), QJsonObject{{"id", 7}}})
            << QStringList{"no-id|No message|no-icon|none", "no-id|No message|no-icon|none"};
        // In order: an end-of with its time is kept; without a time it means the end of the day; a
        // period without a time is 0; an unknown type becomes "period 0" and its 5 is dropped; a
        // bare number is no clearing object, so there is none. A status fetched for a user differs
        // here: its clearAt is the number itself.
        QTest::newRow("clearing kinds")
            << QJsonValue(
                   QJsonArray{QJsonObject{{"clearAt", QJsonObject{{"type", "end-of"}, {"time", "week"}}}},
                       QJsonObject{{"clearAt", QJsonObject{{"type", "end-of"}}}},
                       QJsonObject{{"clearAt", QJsonObject{{"type", "period"}}}},
                       QJsonObject{{"clearAt", QJsonObject{{"type", "fortnight"}, {"time", 5}}}},
                       QJsonObject{{"clearAt", 1700000000}}})
            << QStringList{"no-id|No message|no-icon|end-of week", "no-id|No message|no-icon|end-of day",
                   "no-id|No message|no-icon|period 0", "no-id|No message|no-icon|period 0",
                   "no-id|No message|no-icon|none"};
        QTest::newRow("empty") << QJsonValue(QJsonArray()) << QStringList();
    }

    void predefinedStatuses()
    {
        QFETCH(QJsonValue, data);
        QFETCH(QStringList, expected);
        _statuses->setPredefinedStatuses(data.toArray());
        const auto c = connector();
        QSignalSpy fetched(c.get(), &UserStatusConnector::predefinedStatusesFetched);
        c->fetchPredefinedStatuses();
        QVERIFY(fetched.wait());
        QStringList actual;
        for (const auto &status : fetched.first().first().value<QList<UserStatus>>()) {
            QCOMPARE(status.state(), OnlineStatus::Online);
            QVERIFY(status.messagePredefined());
            // Builds "id|message|icon|clearing", for example "meeting|In a meeting|📅|period 3600",
            // so one list comparison covers the order, the number and the content of the entries.
            actual << QStringList{status.id(), status.message(), status.icon(), describe(status.clearAt())}
                          .join('|');
        }
        QCOMPARE(actual, expected);
    }

    // A list of the wrong kind ends in silence, with neither a result nor an error. Code that
    // waits for one of the two signals after each fetch would wait in vain.
    void predefinedListThatIsNoArrayGivesNoSignal()
    {
        server().faults().add(
            Fault::onPath(predefinedPattern).once().reply(200, ocsData(QJsonObject()), "application/json"));
        const auto c = connector();
        QSignalSpy fetched(c.get(), &UserStatusConnector::predefinedStatusesFetched);
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        c->fetchPredefinedStatuses();
        QTRY_COMPARE(server().journal().last().status, 200);
        QTest::qWait(100);
        QCOMPARE(fetched.count() + errors.count(), 0);
    }

    void changingTheStatus_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("predefined");
        QTest::addColumn<QStringList>("requests");
        // State 0 is the one a new connector already has, so no state request is due and the
        // message goes out alone.
        QTest::newRow("same state, custom message") << 0 << false << QStringList{"custom"};
        QTest::newRow("new state, custom message") << 1 << false << QStringList{"state", "custom"};
        QTest::newRow("new state, predefined message") << 2 << true << QStringList{"state", "predefined"};
    }

    void changingTheStatus()
    {
        QFETCH(int, state);
        QFETCH(bool, predefined);
        QFETCH(QStringList, requests);
        const auto c = connector();
        QSignalSpy set(c.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy fetched(c.get(), &UserStatusConnector::userStatusFetched);
        const UserStatus wanted(predefined ? QStringLiteral("meeting") : QString(),
            QStringLiteral("Deep work"), QStringLiteral("🎧"), static_cast<OnlineStatus>(state), predefined,
            timestampClearAt(after2038));
        c->setUserStatus(wanted);
        // userStatusSet comes once per successful request, not once per call: one signal for the
        // first row, two for the others.
        QTRY_COMPARE(set.count(), requests.size());
        // A new message is read back from the server.
        QTRY_COMPARE(fetched.count(), 1);

        QStringList sent;
        for (const auto &entry : server().journal().matching("PUT"))
            sent << (entry.path.endsWith("/status")  ? "state"
                    : entry.path.endsWith("/custom") ? "custom"
                                                     : "predefined");
        // State and message are separate requests and may reach the server in either order. Moving
        // "state" to the front makes the list comparable with the expected one.
        std::sort(sent.begin(), sent.end(),
            [](const QString &a, const QString &b) { return a == "state" && b != "state"; });
        QCOMPARE(sent, requests);

        const QJsonObject message = bodyOf(
            server().journal().matching("PUT", predefined ? predefinedSetPattern : customPattern).first());
        // 64 bits on the wire: the year 2100 is not narrowed into the past.
        QCOMPARE(message.value("clearAt").toDouble(), double(after2038));
        if (predefined) {
            QCOMPARE(message.value("messageId").toString(), QStringLiteral("meeting"));
        } else {
            QCOMPARE(message.value("statusIcon").toString(), QStringLiteral("🎧"));
            QCOMPARE(message.value("message").toString(), QStringLiteral("Deep work"));
        }
        if (requests.contains("state")) {
            const QJsonObject body = bodyOf(server().journal().matching("PUT", stateSetPattern).first());
            // The state is the index into this list, which ends at 2; a row with a higher state
            // needs its word added here.
            QCOMPARE(body.value("statusType").toString(), QStringList({"online", "dnd", "away"}).at(state));
        }
        // This is the status read back from the server, so it shows that the change was stored
        // there and survived the way back, clearing time included.
        const UserStatus now = fetched.last().first().value<UserStatus>();
        QCOMPARE(int(now.state()), state);
        QCOMPARE(describe(now.clearAt()), QStringLiteral("timestamp %1").arg(after2038));
        QCOMPARE(int(c->userStatus().state()), state);
    }

    void customMessageWithoutIconOrClearing()
    {
        const auto c = connector();
        QSignalSpy set(c.get(), &UserStatusConnector::userStatusSet);
        c->setUserStatus(
            UserStatus(QString(), QStringLiteral("plain"), QString(), OnlineStatus::Online, false));
        QVERIFY(set.wait());
        const QJsonObject body = bodyOf(server().journal().matching("PUT", customPattern).first());
        // A missing key would be undefined, for which isNull() is false. The request must
        // therefore name both keys and send an explicit null.
        QVERIFY(body.value("statusIcon").isNull());
        QVERIFY(body.value("clearAt").isNull());
    }

    void customMessageWithoutEmojiSupport()
    {
        announce(false, false);
        const auto c = connector();
        QVERIFY(!c->supportsBusyStatus());
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        QSignalSpy set(c.get(), &UserStatusConnector::userStatusSet);
        // The call carries a new state and a message. The message is refused at once with an
        // error, yet the state is still sent, so one call gives both an error and a userStatusSet.
        c->setUserStatus(UserStatus(QString(), QStringLiteral("x"), QString(), OnlineStatus::Away, false));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().value<ConnectorError>(), ConnectorError::EmojisNotSupported);
        QVERIFY(set.wait());
        QCOMPARE(server().journal().count("PUT", stateSetPattern), 1);
        QCOMPARE(server().journal().count("PUT", customPattern), 0);
        QCOMPARE(c->userStatus().state(), OnlineStatus::Away);
    }

    void changeWhileOneRunsIsDropped()
    {
        // The delay keeps the first change running while the second is made and dropped.
        server().faults().add(Fault::onPath(customPattern).once().delay(200));
        const auto c = connector();
        QSignalSpy set(c.get(), &UserStatusConnector::userStatusSet);
        LogCapture log(QStringLiteral("brevora.gui.ocsuserstatusconnector.debug=true"));
        c->setUserStatus(
            UserStatus(QString(), QStringLiteral("first"), QString(), OnlineStatus::Online, false));
        // The second change asks for Away, which would need a state request too. A single PUT at
        // the end shows that both of its parts were dropped, not just the message.
        c->setUserStatus(
            UserStatus(QString(), QStringLiteral("second"), QString(), OnlineStatus::Away, false));
        QVERIFY(
            log.contains(QStringLiteral("Set online status job or set message job are already running.")));
        QVERIFY(set.wait());
        QTest::qWait(100);
        QCOMPARE(server().journal().count("PUT"), 1);
        QCOMPARE(
            _statuses->status(QStringLiteral("alice")).value("message").toString(), QStringLiteral("first"));
    }

    // The state stays Online, so the message request is the one sent and the error can come from
    // nothing else.
    void changeRefusedByTheServer()
    {
        const auto c = connector();
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        // The server refuses an unknown message id.
        c->setUserStatus(
            UserStatus(QStringLiteral("no-such-id"), QString(), QString(), OnlineStatus::Online, true));
        QVERIFY(errors.wait());
        QCOMPARE(errors.first().first().value<ConnectorError>(), ConnectorError::CouldNotSetUserStatus);
    }

    void clearingKeepsTheState()
    {
        _statuses->setStatus(QStringLiteral("alice"),
            QJsonObject{{"status", "away"}, {"message", "lunch"}, {"icon", "🍕"}, {"messageId", "x"},
                {"clearAt", after2038}});
        const auto c = connector();
        // Without this fetch the connector would hold no message, and the checks for empty fields
        // below would pass without any clearing.
        QCOMPARE(fetch(*c).message(), QStringLiteral("lunch"));
        QSignalSpy cleared(c.get(), &UserStatusConnector::messageCleared);
        c->clearMessage();
        QVERIFY(cleared.wait());
        // The connector empties its own copy when the server confirms, and keeps the state it had;
        // no further fetch has been made by the time of the DELETE check.
        const UserStatus status = c->userStatus();
        QCOMPARE(status.state(), OnlineStatus::Away);
        QVERIFY(status.message().isEmpty() && status.icon().isEmpty() && status.id().isEmpty());
        QVERIFY(!status.clearAt());
        QCOMPARE(server().journal().last().method, QByteArray("DELETE"));
        QVERIFY(_statuses->status(QStringLiteral("alice")).value("message").isNull());

        server().faults().add(Fault::onPath(messagePattern).once().reply(500));
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        c->clearMessage();
        QVERIFY(errors.wait());
        QCOMPARE(errors.first().first().value<ConnectorError>(), ConnectorError::CouldNotClearMessage);
    }

    void accountGoneMeansNoRequest()
    {
        AccountPtr other = Account::create();
        other->setUrl(server().url());
        other->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        other->setCapabilities(CapabilitiesBuilder(TestServer::OcsUserStatusHandler::capabilities()).map());
        OcsUserStatusConnector c(other);
        // Drops the account before the event loop has run, so its own connector has not sent its
        // request. The connector under test must not keep the account alive, or the calls below
        // would start requests instead of reporting errors at once.
        other.reset();
        QSignalSpy errors(&c, &UserStatusConnector::error);
        c.fetchUserStatus();
        c.clearMessage();
        QCOMPARE(errors.count(), 2);
        QCOMPARE(errors.at(0).first().value<ConnectorError>(), ConnectorError::CouldNotFetchUserStatus);
        QCOMPARE(errors.at(1).first().value<ConnectorError>(), ConnectorError::CouldNotClearMessage);
    }

    void accountDroppedWhileItsFetchRuns()
    {
        // The account's own connector asks from the event loop; the reply comes late.
        server().faults().add(Fault::onPath(statusPattern).once().delay(300));
        AccountPtr other = Account::create();
        other->setUrl(server().url());
        other->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        other->setCapabilities(CapabilitiesBuilder(TestServer::OcsUserStatusHandler::capabilities()).map());
        // The account may be dropped once the server has the request; the 300 ms delay leaves time
        // to do so before the reply.
        QTRY_COMPARE(server().journal().count("GET", statusPattern), 1);
        // A QPointer does not keep its object alive and turns null when it is destroyed, so the
        // two can watch the account and its connector without changing how long they live.
        const QPointer<Account> watched = other.data();
        const QPointer<UserStatusConnector> connector = other->userStatusConnector().get();
        other.reset();
        // The running request holds the account until it ends; then both go, once.
        QVERIFY(watched);
        QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), 10000);
        QVERIFY(connector.isNull());
    }

    void clearingTimes_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("endof");
        QTest::addColumn<QDateTime>("expected");
        // 2026-12-07 is a Monday; every day of that week clears at the next Monday.
        const QDateTime monday(QDate(2026, 12, 7), QTime(15, 30));
        const QDateTime nextMonday(QDate(2026, 12, 14), QTime(0, 0));
        const char *days[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
        // Adding days keeps the time of 15:30. Both ends matter: Monday the 7th goes on to the
        // 14th and not back to its own midnight, and Sunday the 13th has just the hours up to the
        // next midnight left.
        for (int day = 0; day < 7; ++day)
            QTest::newRow(qPrintable(QStringLiteral("week from %1").arg(days[day])))
                << monday.addDays(day) << 1 << "week" << nextMonday;
        QTest::newRow("day") << monday << 1 << "day" << QDateTime(QDate(2026, 12, 8), QTime(0, 0));
        // The word is matched by case, so "Day" is not "day". The time then falls back to now
        // itself, and clearingTimes() expects a log message for this row alone.
        QTest::newRow("Day is unknown") << monday << 1 << "Day" << monday;
        // The 90 seconds are the period that clearingTimes() sets for each row; the two numbers
        // must be changed together.
        QTest::newRow("period") << monday << 0 << "" << monday.addSecs(90);
        QTest::newRow("timestamp") << monday << 2 << "" << QDateTime::fromSecsSinceEpoch(after2038);
    }

    void clearingTimes()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, type);
        QFETCH(QString, endof);
        QFETCH(QDateTime, expected);
        ClearAt clearAt;
        clearAt.type = static_cast<ClearAtType>(type);
        // All three value fields are filled whatever the type, so a result taken from the wrong
        // one differs from the expected time.
        clearAt.endof = endof;
        clearAt.period = 90;
        clearAt.timestamp = quint64(after2038);
        LogCapture log;
        QCOMPARE(clearAtToTimestamp(clearAt, now), quint64(expected.toSecsSinceEpoch()));
        QCOMPARE(log.contains(QStringLiteral("Can not handle clear at endof day type")),
            endof == QLatin1String("Day"));
    }
};

// Starts the tests with a QCoreApplication and no GUI. Its event loop is what drives the network
// replies during the waits above.
QTEST_GUILESS_MAIN(TestUserStatus)
#include "testuserstatus.moc"
