// The user-status page's model against the test server's user-status app through the account's
// own connector: selecting the account, what is sent when, predefined messages, clear times and
// their texts, and the error messages.
#include "capabilitiesbuilder.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"

#include "ocsuserstatushandler.h"
#include "usermodel.h"
#include "userstatusselectormodel.h"

#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::OcsUserStatusHandler;
using Stage = UserStatusSelectorModel::ClearStageType;

namespace {

// Limit in milliseconds for the waits that end as soon as a reply is seen, so a passing run rarely
// uses much of it. Checks that nothing was sent use short fixed pauses instead.
constexpr int replyTimeoutMs = 10000;
// Anchored at the start and open at the end, so it matches the paths below it too, such as
// message/custom. failedSetShowsErrorUntilNextTry() appends to it to pick out that one path, so a
// "$" at the end would break both uses.
const QString userStatusPuts = QStringLiteral("^/ocs/v2.php/apps/user_status/api/v1/user_status/");

// A clock that stands still at the time it was given. A model that gets it computes remaining
// times from a known "now", so the expected texts don't depend on how long the test runs.
class FixedClock : public DateTimeProvider
{
public:
    explicit FixedClock(QDateTime now)
        : _now(std::move(now))
    {
    }
    [[nodiscard]] QDateTime currentDateTime() const override { return _now; }
    // Date and time come from the same stored value, so the two cannot disagree, not even around
    // midnight.
    [[nodiscard]] QDate currentDate() const override { return _now.date(); }

private:
    QDateTime _now;
};

// A connected account whose server runs the user-status app, with the status the server starts
// with, and a model for that account's index in the account list.
struct StatusScenario
{
    FolderScenario scenario;
    // Borrowed pointer: the constructor moves the handler itself into the server. Tests read
    // through it what the server has stored, as opposed to what the model believes.
    OcsUserStatusHandler *statuses = nullptr;

    explicit StatusScenario(bool supportsBusy = true)
    {
        auto handler = std::make_unique<OcsUserStatusHandler>();
        // Taken before the move below, which leaves the unique_ptr empty.
        statuses = handler.get();
        scenario.server().addHandler(std::move(handler));
        // Merged into the server's capabilities before isValid() copies them to the account. With
        // supportsBusy false the app is still announced, just without the busy status.
        scenario.server().mergeCapabilities(OcsUserStatusHandler::capabilities(true, supportsBusy));
        // Starting with "away" matters to the tests: setting Away again is no change, while Online
        // and DoNotDisturb are.
        statuses->setStatus("alice",
            {{"status", "away"}, {"message", "Out for lunch"}, {"icon", "🍕"},
                {"messageIsPredefined", false}});
        // The single predefined status, so first() in the tests is this one. Its clear time is a
        // period of 3600 seconds, which is one hour.
        statuses->setPredefinedStatuses(QJsonArray{QJsonObject{{"id", "meeting"}, {"icon", "📅"},
            {"message", "In a meeting"}, {"clearAt", QJsonObject{{"type", "period"}, {"time", 3600}}}}});
    }

    // Call this before anything else on the scenario. It waits for the connection, gives the
    // account the server's capabilities and checks that the account is in the user list; a
    // negative index would be turned down by the model's setUserIndex().
    bool isValid()
    {
        if (!scenario.isValid() || !scenario.waitConnected())
            return false;
        // Set directly from the server's present capabilities, so the account has the user-status
        // entries merged by the constructor before a model is created.
        scenario.accountState()->account()->setCapabilities(
            CapabilitiesBuilder(scenario.server().capabilities()).map());
        return userIndex() >= 0;
    }
    // Looked up on each call and not stored, so it follows the account's present place in the
    // list.
    int userIndex() { return UserModel::instance()->findUserIdForAccount(scenario.accountState()); }
    // Counts what the journal holds, so clearing the journal starts again at zero. State and
    // message requests are counted together, because the pattern covers both paths.
    int puts() { return scenario.server().journal().count("PUT", userStatusPuts); }
    int deletes() { return scenario.server().journal().count("DELETE", userStatusPuts); }
    // The connector the account itself hands out. errorMessages() emits on it and sees the model
    // react, so the model must be listening to this same object.
    std::shared_ptr<UserStatusConnector> connector()
    {
        return scenario.accountState()->account()->userStatusConnector();
    }

    // A model that has loaded the account's status.
    std::unique_ptr<UserStatusSelectorModel> loadedModel()
    {
        auto model = std::make_unique<UserStatusSelectorModel>();
        // Both spies exist before setUserIndex() starts the loading, so a signal emitted during
        // that call is recorded as well.
        QSignalSpy loaded(model.get(), &UserStatusSelectorModel::userStatusChanged);
        QSignalSpy predefined(model.get(), &UserStatusSelectorModel::predefinedStatusesChanged);
        model->setUserIndex(userIndex());
        // The size is checked before wait(), because wait() looks for a further emission: a signal
        // that had already come would make it run into the timeout. Status and predefined list are
        // announced by separate signals that may come in either order, so both are awaited. A
        // timeout gives null, which the callers check with QVERIFY(model).
        if (!(loaded.size() || loaded.wait(replyTimeoutMs))
            || !(predefined.size() || predefined.wait(replyTimeoutMs)))
            return nullptr;
        return model;
    }
};

// Fills every field, though which one counts depends on the type: period for Period, endof for
// EndOf, timestamp for Timestamp. For example, clearAt(ClearAtType::Period, 0, 3600, {}) means one
// hour after setting.
ClearAt clearAt(ClearAtType type, quint64 timestamp, int period, const QString &endof)
{
    ClearAt c;
    c.type = type;
    c.timestamp = timestamp;
    c.period = period;
    c.endof = endof;
    return c;
}

} // namespace

// The tests come in two kinds. Those with a StatusScenario run a model against the test server and
// compare its state with the request journal and the stored status. The others build a model
// straight from a UserStatus, partly with a FixedClock, and check texts and signals without a
// server. The registry is shared by all of them and reset in between.
class TestUserStatusSelectorModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        // Created once and kept for the whole run; cleanup() puts it back to its start between
        // tests.
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }
    // Qt Test runs this after each test function and each data row, failed ones included. The
    // test's local StatusScenario is already destroyed by then, so the reset does not pull the
    // registry from under it.
    void cleanup() { _registry->reset(); }

    void loadsTheAccountsStatus()
    {
        StatusScenario s;
        QVERIFY(s.isValid());
        auto model = s.loadedModel();
        QVERIFY(model);
        QCOMPARE(model->userIndex(), s.userIndex());
        // These are the values the scenario's constructor stored on the server, not defaults of
        // the model, so they show that the status came through the connector.
        QCOMPARE(model->onlineStatus(), UserStatus::OnlineStatus::Away);
        QCOMPARE(model->userStatusMessage(), QStringLiteral("Out for lunch"));
        QCOMPARE(model->userStatusEmoji(), QStringLiteral("🍕"));
        QCOMPARE(model->predefinedStatuses().size(), 1);
        QCOMPARE(model->predefinedStatusList().first().value<UserStatus>().message(),
            QStringLiteral("In a meeting"));
        QVERIFY(model->busyStatusSupported());
        QVERIFY(model->errorMessage().isEmpty());
    }

    void invalidUserIndexChangesNothing()
    {
        StatusScenario s;
        QVERIFY(s.isValid());
        auto model = s.loadedModel();
        QVERIFY(model);
        const int index = model->userIndex();
        QSignalSpy indexChanged(model.get(), &UserStatusSelectorModel::userIndexChanged);
        // Must be registered before the call that warns; the test also fails if the message does
        // not come. The text is compared exactly, including its two spaces before -1.
        QTest::ignoreMessage(QtWarningMsg, "Invalid user index:  -1");
        model->setUserIndex(-1);
        QCOMPARE(model->userIndex(), index);
        // The index is turned down before anything is stored or announced, so neither the value
        // nor the signal may show a change.
        QVERIFY(indexChanged.isEmpty());
        QCOMPARE(model->onlineStatus(), UserStatus::OnlineStatus::Away);
        // The connector is kept: a status still goes out.
        model->setOnlineStatus(UserStatus::OnlineStatus::Online);
        // The request goes out asynchronously, so the journal is polled until it appears.
        QTRY_VERIFY_WITH_TIMEOUT(s.puts() > 0, replyTimeoutMs);
    }

    // Without a connector (an index outside the account list) nothing is sent and busy is off.
    void indexOutsideTheAccountList()
    {
        StatusScenario s;
        QVERIFY(s.isValid());
        UserStatusSelectorModel model;
        QTest::ignoreMessage(QtWarningMsg, "No user status connector set");
        // Unlike -1, an index beyond the end is accepted and stored, as the next check shows; what
        // is missing is an account to go with it, hence the warning about the connector.
        model.setUserIndex(7);
        QCOMPARE(model.userIndex(), 7);
        QVERIFY(!model.busyStatusSupported());
        // The three calls that would otherwise send something: a changed state, a set and a clear.
        // Each has to cope with having no connector.
        model.setOnlineStatus(UserStatus::OnlineStatus::DoNotDisturb);
        model.setUserStatus();
        model.clearUserStatus();
        // There is no signal for something that does not happen, so the event loop simply gets
        // some time in which a wrong request could go out.
        QTest::qWait(200);
        QCOMPARE(s.puts() + s.deletes(), 0);
    }

    void busyFollowsTheServer()
    {
        // The app is enabled and the model loads normally, so the "no" below comes from the
        // server's busy flag and not from a missing connector, as it does in
        // indexOutsideTheAccountList().
        StatusScenario s(false);
        QVERIFY(s.isValid());
        auto model = s.loadedModel();
        QVERIFY(model);
        QVERIFY(!model->busyStatusSupported());
    }

    // The state goes out as soon as it changes, with everything edited so far; message, emoji
    // and predefined choices only with setUserStatus(); the same state sends nothing.
    void whatIsSentWhen()
    {
        StatusScenario s;
        QVERIFY(s.isValid());
        auto model = s.loadedModel();
        QVERIFY(model);
        // Starts the count at zero, so the checks on puts() cover just the edits made below.
        s.scenario.server().journal().clear();

        QSignalSpy changed(model.get(), &UserStatusSelectorModel::userStatusChanged);
        // Away is what the server started with and the model has loaded, so this is no change: no
        // signal now, and no request by the time puts() is checked.
        model->setOnlineStatus(UserStatus::OnlineStatus::Away);
        QVERIFY(changed.isEmpty());

        model->setUserStatusMessage("Writing");
        model->setUserStatusEmoji("✍");
        // The third of three local edits. They change the model's copy only; the pause and the two
        // checks after it show that the server was not told.
        model->setClearAt(Stage::HalfHour);
        QTest::qWait(300);
        QCOMPARE(s.puts(), 0);
        QCOMPARE(s.statuses->status("alice").value("message").toString(), QStringLiteral("Out for lunch"));

        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        // A real change from Away to DoNotDisturb. It sends the waiting message and emoji along,
        // though setUserStatus() was not called.
        model->setOnlineStatus(UserStatus::OnlineStatus::DoNotDisturb);
        QVERIFY(finished.wait(replyTimeoutMs));
        // State and message are polled for separately, each with its own limit, since the test
        // does not rely on the order in which the server stores them.
        QTRY_COMPARE_WITH_TIMEOUT(
            s.statuses->status("alice").value("status").toString(), QStringLiteral("dnd"), replyTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(s.statuses->status("alice").value("message").toString(),
            QStringLiteral("Writing"), replyTimeoutMs);
        QCOMPARE(s.statuses->status("alice").value("icon").toString(), QStringLiteral("✍"));

        // The connector takes one send at a time: let the last one's jobs go.
        QTest::qWait(200);
        // A baseline and not zero, because the state change above has already sent requests of its
        // own.
        const int afterState = s.puts();
        model->setPredefinedStatus(model->predefinedStatuses().first());
        QTest::qWait(300);
        QCOMPARE(s.puts(), afterState);
        finished.clear();
        model->setUserStatus();
        QVERIFY(finished.wait(replyTimeoutMs));
        // The choice reaches the server as the id of the predefined status, "meeting", not as a
        // copy of its text.
        QTRY_COMPARE_WITH_TIMEOUT(s.statuses->status("alice").value("messageId").toString(),
            QStringLiteral("meeting"), replyTimeoutMs);
    }

    void clearingTheMessage()
    {
        StatusScenario s;
        QVERIFY(s.isValid());
        auto model = s.loadedModel();
        QVERIFY(model);
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        model->clearUserStatus();
        QVERIFY(finished.wait(replyTimeoutMs));
        // Loading the status sends no DELETE, so exactly one is expected without clearing the
        // journal first.
        QCOMPARE(s.deletes(), 1);
        // A field that is gone also reads as an empty string, so this holds whether the server
        // removes the message or empties it.
        QVERIFY(s.statuses->status("alice").value("message").toString().isEmpty());
    }

    // A predefined status is flagged until the user types a message or picks an emoji; a clear
    // time leaves the flag alone.
    void predefinedFlag_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("predefined");
        QTest::newRow("clear time") << "clearAt" << true;
        QTest::newRow("message") << "message" << false;
        QTest::newRow("emoji") << "emoji" << false;
    }
    void predefinedFlag()
    {
        QFETCH(QString, edit);
        QFETCH(bool, predefined);
        // Built from a status and a clock, with no user index set: the test is about the model's
        // own bookkeeping, and nothing goes to a server.
        UserStatusSelectorModel model(
            UserStatus(), std::make_unique<FixedClock>(QDateTime::currentDateTime()));
        // The "true" marks the message as predefined; that is the flag the edits below keep or
        // drop.
        const UserStatus meeting("meeting", "In a meeting", "📅", UserStatus::OnlineStatus::Online, true,
            clearAt(ClearAtType::Period, 0, 3600, {}));
        QSignalSpy changed(&model, &UserStatusSelectorModel::userStatusChanged);
        QSignalSpy clearText(&model, &UserStatusSelectorModel::clearAtDisplayStringChanged);
        model.setPredefinedStatus(meeting);
        // Choosing a predefined status replaces id, message, emoji and clear time in one step, yet
        // each of the two signals comes just once.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(clearText.size(), 1);
        QVERIFY(model.userStatus().messagePredefined());
        QCOMPARE(model.userStatus().id(), QStringLiteral("meeting"));
        // The period of 3600 seconds goes through the wording of timeDifferenceToString(), hence
        // "1 hour(s)" and not the "1 hour" of the stage list.
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("1 hour(s)"));

        if (edit == "clearAt") {
            model.setClearAt(Stage::Week);
            QCOMPARE(model.clearAtDisplayString(), QStringLiteral("This week"));
            // Still the one signal from choosing the status: a new clear time is announced by
            // clearAtDisplayStringChanged alone.
            QCOMPARE(changed.size(), 1);
        } else if (edit == "message") {
            model.setUserStatusMessage("Mine");
        } else {
            model.setUserStatusEmoji("🙂");
        }
        QCOMPARE(model.userStatus().messagePredefined(), predefined);
    }

    // Each stage's clear time and text; the stage list is the same six for every account.
    void clearStages_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type"); // -1: none
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("endof");
        // With type -1 no clear time is produced, so the period and endof of this row are not
        // compared.
        QTest::newRow("don't clear") << Stage::DontClear << "Don't clear" << -1 << 0 << "";
        // Periods are in seconds: 30 x 60 = 1800 here, and 4 x 3600 = 14400 for four hours.
        QTest::newRow("half hour") << Stage::HalfHour << "30 minutes" << int(ClearAtType::Period) << 1800
                                   << "";
        QTest::newRow("one hour") << Stage::OneHour << "1 hour" << int(ClearAtType::Period) << 3600 << "";
        QTest::newRow("four hours") << Stage::FourHour << "4 hours" << int(ClearAtType::Period) << 14400
                                    << "";
        // The two EndOf stages have no length of their own: the period stays 0 and endof names the
        // unit whose end counts.
        QTest::newRow("today") << Stage::Today << "Today" << int(ClearAtType::EndOf) << 0 << "day";
        QTest::newRow("week") << Stage::Week << "This week" << int(ClearAtType::EndOf) << 0 << "week";
    }
    void clearStages()
    {
        QFETCH(Stage, stage);
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(int, period);
        QFETCH(QString, endof);
        UserStatusSelectorModel model(UserStatus{});
        const QVariantList stages = model.clearStageTypes();
        QCOMPARE(stages.size(), 6);
        // The enum value is used as the position in the list, so the order of the stages in the
        // enum and in clearStageTypes() has to stay the same. The check of clearStageType below
        // catches a list that was reordered on its own.
        const QVariantMap entry = stages.at(int(stage)).toMap();
        QCOMPARE(entry.value("display").toString(), text);
        QCOMPARE(entry.value("clearStageType").value<Stage>(), stage);

        QSignalSpy changed(&model, &UserStatusSelectorModel::userStatusChanged);
        QSignalSpy clearText(&model, &UserStatusSelectorModel::clearAtDisplayStringChanged);
        model.setClearAt(stage);
        // Expected for "don't clear" as well, although a fresh status has no clear time to begin
        // with: the text is announced even when it stays the same.
        QCOMPARE(clearText.size(), 1);
        QVERIFY(changed.isEmpty());
        const Optional<ClearAt> produced = model.userStatus().clearAt();
        QCOMPARE(produced.isValid(), type != -1);
        // Keeps the row without a clear time from reading an empty Optional.
        if (produced) {
            QCOMPARE(int(produced->type), type);
            QCOMPARE(produced->period, period);
            QCOMPARE(produced->endof, endof);
            QCOMPARE(produced->timestamp, quint64(0));
        }
    }

    void timeDifferenceToString_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        // The unit is picked from the exact seconds and the number is then rounded up. So 61
        // seconds become 2 minutes, and 3599 seconds are still counted in minutes and give 60, not
        // 1 hour. Exact multiples are not raised: 3600 is 1 hour. Below 60, negative values
        // included, there is one fixed text.
        QTest::newRow("past") << -500 << "Less than a minute";
        QTest::newRow("0") << 0 << "Less than a minute";
        QTest::newRow("59") << 59 << "Less than a minute";
        QTest::newRow("60") << 60 << "1 minute(s)";
        QTest::newRow("61") << 61 << "2 minute(s)";
        QTest::newRow("3599") << 3599 << "60 minute(s)";
        QTest::newRow("3600") << 3600 << "1 hour(s)";
        QTest::newRow("3601") << 3601 << "2 hour(s)";
        QTest::newRow("86399") << 86399 << "24 hour(s)";
        QTest::newRow("86400") << 86400 << "1 day(s)";
        QTest::newRow("86401") << 86401 << "2 day(s)";
    }
    void timeDifferenceToString()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(UserStatusSelectorModel::timeDifferenceToString(seconds), text);
    }

    // Timestamps count from the model's clock; end-of reads "Today" only for "day".
    void clearAtReadable_data()
    {
        QTest::addColumn<int>("type"); // -1: none
        // Seconds from the fixed "now"; negative means the time has passed.
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("endof");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << -1 << qint64(0) << ""
                              << "Don't clear";
        // 90 seconds are one and a half minutes, rounded up to 2.
        QTest::newRow("timestamp in 90 s") << int(ClearAtType::Timestamp) << qint64(90) << ""
                                           << "2 minute(s)";
        // 2 x 86400 seconds is an exact multiple of a day, so nothing is rounded up.
        QTest::newRow("timestamp in 2 days") << int(ClearAtType::Timestamp) << qint64(2 * 86400) << ""
                                             << "2 day(s)";
        QTest::newRow("timestamp past") << int(ClearAtType::Timestamp) << qint64(-3600) << ""
                                        << "Less than a minute";
        QTest::newRow("end of day") << int(ClearAtType::EndOf) << qint64(0) << "day"
                                    << "Today";
        QTest::newRow("end of week") << int(ClearAtType::EndOf) << qint64(0) << "week"
                                     << "This week";
        // The comparison is case-sensitive: "Day" is not "day", so it gets the text used for every
        // other unit.
        QTest::newRow("end of anything") << int(ClearAtType::EndOf) << qint64(0) << "Day"
                                         << "This week";
    }
    void clearAtReadable()
    {
        QFETCH(int, type);
        QFETCH(qint64, offset);
        QFETCH(QString, endof);
        QFETCH(QString, text);
        // A whole second, so adding the offset and taking the clock's time away again gives
        // exactly the offset: 1900000090 - 1900000000 = 90.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'900'000'000);
        UserStatusSelectorModel model(UserStatus{}, std::make_unique<FixedClock>(now));
        UserStatus status;
        // For type -1 the status keeps no clear time at all. The timestamp is filled in for the
        // EndOf rows too, where the text does not depend on it.
        if (type != -1)
            status.setClearAt(clearAt(ClearAtType(type), quint64(now.toSecsSinceEpoch() + offset), 0, endof));
        // The status is passed in and is not the model's own; what the model adds is its clock.
        QCOMPARE(model.clearAtReadable(status), text);
    }

    void errorMessages_data()
    {
        using E = UserStatusConnector::Error;
        QTest::addColumn<E>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("fetch") << E::CouldNotFetchUserStatus
                               << "Could not fetch status. Make sure you are connected to the server.";
        QTest::newRow("predefined")
            << E::CouldNotFetchPredefinedUserStatuses
            << "Could not fetch predefined statuses. Make sure you are connected to the server.";
        QTest::newRow("unsupported")
            << E::UserStatusNotSupported
            << "Status feature is not supported. You will not be able to set your status.";
        QTest::newRow("emoji") << E::EmojisNotSupported
                               << "Emojis are not supported. Some status functionality may not work.";
        QTest::newRow("set") << E::CouldNotSetUserStatus
                             << "Could not set status. Make sure you are connected to the server.";
        QTest::newRow("clear")
            << E::CouldNotClearMessage
            << "Could not clear status message. Make sure you are connected to the server.";
    }
    void errorMessages()
    {
        QFETCH(UserStatusConnector::Error, error);
        QFETCH(QString, message);
        StatusScenario s;
        QVERIFY(s.isValid());
        auto model = s.loadedModel();
        QVERIFY(model);
        QSignalSpy errorChanged(model.get(), &UserStatusSelectorModel::errorMessageChanged);
        // Emitted by hand on the connector, so each error can be tested without making the server
        // fail in the matching way.
        emit s.connector()->error(error);
        // Checked without a wait: the model takes up the error while the emit is still running.
        QCOMPARE(errorChanged.size(), 1);
        QCOMPARE(model->errorMessage(), message);
    }

    // A refused set shows its error and stays until the next try, which clears it first.
    void failedSetShowsErrorUntilNextTry()
    {
        StatusScenario s;
        QVERIFY(s.isValid());
        auto model = s.loadedModel();
        QVERIFY(model);
        // once() limits the fault to the first matching request, so the second try below gets a
        // normal answer. The path is that of a custom message, which the text set next leads to.
        s.scenario.server().faults().add(
            HVC::TestServer::Fault::onPath(userStatusPuts + "message/custom").once().reply(500));
        model->setUserStatusMessage("Away for now");
        QSignalSpy errorChanged(model.get(), &UserStatusSelectorModel::errorMessageChanged);
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        model->setUserStatus();
        QTRY_VERIFY_WITH_TIMEOUT(!model->errorMessage().isEmpty(), replyTimeoutMs);
        QCOMPARE(model->errorMessage(),
            QStringLiteral("Could not set status. Make sure you are connected to the server."));
        // A failed send does not count as finished, so whoever waits for that signal stays where
        // they are.
        QVERIFY(finished.isEmpty());

        // Drops the signals of the first failure, so what the spy holds next comes from the second
        // try.
        errorChanged.clear();
        model->setUserStatus();
        // Checked straight after the call, before the event loop runs: the old error is removed at
        // the start of the try and not when its reply arrives.
        QVERIFY(!errorChanged.isEmpty());
        QVERIFY(model->errorMessage().isEmpty());
        QVERIFY(finished.wait(replyTimeoutMs));
        // Checked again after the reply, as a second failure would have set the text anew.
        QVERIFY(model->errorMessage().isEmpty());
    }
};

QTEST_MAIN(TestUserStatusSelectorModel)
#include "testuserstatusselectormodel.moc"
