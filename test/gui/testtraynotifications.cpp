// Server notifications in the tray against the test server: the fetch with its ETag and the rows
// it makes, the actions and where their credentials go, chat replies, the desktop notices, quota
// rows, and the call state checker of the incoming-call window.
#include "folderregistryfixture.h"
#include "logcapture.h"
#include "trayscenario.h"

#include "callstatechecker.h"
#include "accountmanager.h"
#include "configfile.h"
#include "logger.h"
#include "notificationconfirmjob.h"
#include "servernotificationhandler.h"
#include "talkreply.h"
#include "trayclock.h"
#include "user.h"
#include "usermodel.h"

#include "faulttable.h"
#include "pushserver.h"
#include "rowtext.h"
#include "capabilitiesbuilder.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::OcsNotificationsHandler;

// The static's initialiser runs before main, so the caller's logging rules are dropped before the
// application object exists. Nothing reads the value afterwards, hence maybe_unused.
[[maybe_unused]] static const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {

// The lookup result is checked against the scenario's own account state, so a user that belongs to
// another account comes back as null. Callers verify the pointer before using it.
User *trayUser(TrayScenario &scenario)
{
    User *user = UserModel::instance()->findUserForAccount(scenario.accountState());
    return user && user->accountState().data() == scenario.accountState() ? user : nullptr;
}

// One fetch of a fresh handler; the lists it delivered, if any.
struct Fetch
{
    // This is the return value of startFetchNotifications. False means the handler declined, and
    // then no wait takes place and the other members keep their defaults.
    bool started = false;
    bool finished = false;
    // An empty optional means the signal never came, which is not the same as a delivered list
    // without entries. The 304 case in fetchEtag depends on that difference.
    std::optional<ActivityList> notifications;
    std::optional<ActivityList> calls;
};

// The signals are connected before the start, so nothing the handler emits can be missed. The
// lambdas write into the local result, which is why the function waits for jobFinished before it
// returns. After ten seconds without that signal finished stays false, and it is up to the caller
// to check it or the lists.
Fetch fetchOnce(TrayScenario &scenario)
{
    Fetch result;
    auto *handler = new ServerNotificationHandler(scenario.accountState());
    QObject::connect(handler, &ServerNotificationHandler::newNotificationList,
        [&result](const ActivityList &list) { result.notifications = list; });
    QObject::connect(handler, &ServerNotificationHandler::newIncomingCallsList,
        [&result](const ActivityList &list) { result.calls = list; });
    QObject::connect(handler, &ServerNotificationHandler::jobFinished, [&result] { result.finished = true; });
    result.started = handler->startFetchNotifications();
    if (result.started) {
        [[maybe_unused]] const bool ended = QTest::qWaitFor([&result] { return result.finished; }, 10000);
    }
    return result;
}

// The pointer leads into the caller's list, so it holds only while that list lives unchanged. Null
// means no entry has the id.
const Activity *byId(const ActivityList &list, qint64 id)
{
    for (const Activity &activity : list) {
        if (activity.id == id)
            return &activity;
    }
    return nullptr;
}

// The verbs keep the order of the links, so comparing the result with a list also checks which
// action comes first.
QList<QByteArray> verbs(const Activity &activity)
{
    QList<QByteArray> result;
    for (const ActivityLink &link : activity.links)
        result << link.verb;
    return result;
}

// Only rows of NotificationType count. Other rows in the same model, such as the quota row, do not
// disturb the number.
int notificationRows(User &user)
{
    int count = 0;
    for (const Activity &row : user.getActivityModel()->finalList())
        count += row.type == Activity::NotificationType ? 1 : 0;
    return count;
}

// Waits until the user's fetch (started by the caller) has ended.
bool waitFetched(User &user)
{
    // The condition is tested before any waiting, so this returns true at once when no fetch is
    // running. It has to be called after the refresh that starts the fetch, and it gives false
    // after ten seconds.
    return QTest::qWaitFor([&user] { return !user.isNotificationFetchRunning(); }, 10000);
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once for each row
// of its "_data" partner. The registry fixture is shared by all of them, while each test builds
// its own TrayScenario with its own server data and account.
class TestTrayNotifications : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    // When this check fails, Qt Test runs none of the test functions, so they may rely on a valid
    // registry.
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }

    // Runs after each test and each data row, failed ones included. The clock goes first because
    // quotaWarnings installs a lambda that refers to a local variable, which no longer exists by
    // the time this runs.
    void cleanup()
    {
        TrayClock::setClockForTesting({});
        _registry->reset();
    }

    // The rows a fetch makes: chat ids and reply first, calls picked out while recent, the
    // dismiss action where the server offers none, relative links made absolute.
    void fetchBuildsRows()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto &server = scenario.notifications();
        const QString user = QStringLiteral("alice");
        // Both call times are derived from this one moment, so their ages differ by exactly 100
        // seconds.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QJsonObject chat =
            OcsNotificationsHandler::chatNotification(1, QStringLiteral("tok"), QStringLiteral("42"));
        // The insert replaces the notification's actions with a single WEB action. The REPLY
        // expected in front of it further down is therefore added by the handler and does not come
        // from the server.
        chat.insert(QStringLiteral("actions"),
            QJsonArray{OcsNotificationsHandler::action(
                scenario.server().url(), QStringLiteral("view"), QStringLiteral("WEB"))});
        server.addNotification(user, chat);
        // Ages of 100 and 200 seconds lie on either side of the limit for a recent call: id 2 must
        // reach the calls list and id 3 must not.
        server.addNotification(user,
            OcsNotificationsHandler::callNotification(
                2, QStringLiteral("call1"), QStringLiteral("ann"), now.addSecs(-100)));
        server.addNotification(user,
            OcsNotificationsHandler::callNotification(
                3, QStringLiteral("call2"), QStringLiteral("bob"), now.addSecs(-200)));
        QJsonObject plain = OcsNotificationsHandler::notification(4, QStringLiteral("plain"));
        // A link without scheme and host, as a server may send it. The row has to carry it
        // completed with the account's host and port.
        plain.insert(QStringLiteral("link"), QStringLiteral("/apps/files/"));
        plain.insert(QStringLiteral("shouldNotify"), false);
        server.addNotification(user, plain);
        server.addNotification(
            user, OcsNotificationsHandler::remoteShareNotification(5, QStringLiteral("share")));

        const Fetch fetch = fetchOnce(scenario);
        QVERIFY(fetch.started && fetch.notifications && fetch.calls);
        // The notification list holds all five, both calls among them. The calls list is an extra
        // selection and takes nothing away from it.
        QCOMPARE(fetch.notifications->size(), 5);

        const Activity *chatRow = byId(*fetch.notifications, 1);
        QVERIFY(chatRow);
        QCOMPARE(chatRow->type, Activity::NotificationType);
        QCOMPARE(chatRow->talkNotificationData.conversationToken, QStringLiteral("tok"));
        QCOMPARE(chatRow->talkNotificationData.messageId, QStringLiteral("42"));
        // REPLY comes before the server's own action. No DELETE is added here, because the server
        // did offer an action.
        QCOMPARE(verbs(*chatRow), (QList<QByteArray>{"REPLY", "WEB"}));

        const Activity *recentCall = byId(*fetch.notifications, 2);
        QVERIFY(recentCall);
        QCOMPARE(verbs(*recentCall), (QList<QByteArray>{"REPLY"}));
        QVERIFY(!recentCall->links.last().primary);
        // Only the end of the avatar address is compared, since its beginning depends on the test
        // server's URL.
        QVERIFY(recentCall->talkNotificationData.userAvatar.endsWith(
            QStringLiteral("/index.php/avatar/ann/128")));
        QCOMPARE(fetch.calls->size(), 1);
        QCOMPARE(fetch.calls->first().id, 2);
        // The entry in the calls list has no links, although the row with the same id in the
        // notification list has its REPLY.
        QVERIFY(fetch.calls->first().links.isEmpty());

        const Activity *plainRow = byId(*fetch.notifications, 4);
        QVERIFY(plainRow);
        QVERIFY(!plainRow->shouldNotify);
        // The server offered no action for this one, so the handler supplied the dismiss action.
        QCOMPARE(verbs(*plainRow), (QList<QByteArray>{"DELETE"}));
        QCOMPARE(plainRow->link.port(), scenario.server().url().port());
        QCOMPARE(plainRow->link.host(), scenario.server().url().host());
        QCOMPARE(plainRow->link.path(), QStringLiteral("/apps/files/"));
        // Set against row 4, this shows that shouldNotify follows the notification and is not one
        // value for the whole fetch.
        QVERIFY(byId(*fetch.notifications, 3)->shouldNotify);
        // The remote share gets no links at all, not even the dismiss action that row 4 receives.
        QVERIFY(byId(*fetch.notifications, 5)->links.isEmpty());
    }

    // Server text is cut as a notification arrives, the names of its subject too, before any list
    // (the rows, the calls) holds it; ids and tokens stay whole.
    void serverTextsAreCutOnArrival()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        // One mebibyte of characters, so a text that passed through uncut would fail the length
        // checks by a wide margin.
        const QString large(1024 * 1024, QLatin1Char('n'));
        // Ten seconds old and therefore recent, so the same notification shows up in both lists
        // and both can be checked for cut texts.
        QJsonObject call = OcsNotificationsHandler::callNotification(
            7, QStringLiteral("call7"), QStringLiteral("ann"), QDateTime::currentDateTimeUtc().addSecs(-10));
        call.insert(QStringLiteral("subject"), large);
        call.insert(QStringLiteral("message"), large);
        // The name is oversized while the id stays short: the first has to be cut and the second
        // has to arrive unchanged.
        call.insert(QStringLiteral("subjectRichParameters"),
            QJsonObject{{QStringLiteral("user"),
                QJsonObject{{QStringLiteral("type"), QStringLiteral("user")},
                    {QStringLiteral("id"), QStringLiteral("ann")}, {QStringLiteral("name"), large}}}});
        scenario.notifications().addNotification(QStringLiteral("alice"), call);

        const Fetch fetch = fetchOnce(scenario);
        QVERIFY(fetch.started && fetch.notifications && fetch.calls);
        QCOMPARE(fetch.notifications->size(), 1);
        QCOMPARE(fetch.calls->size(), 1);
        for (const Activity &activity : {fetch.notifications->first(), fetch.calls->first()}) {
            QVERIFY(activity.subject.size() <= RowText::maxLength);
            QVERIFY(activity.message.size() <= RowText::maxLength);
            // A missing key would give a default parameter, whose empty name passes the length
            // check. The comparison of the id after it is what proves that the parameter was
            // really there.
            const auto user =
                activity.subjectRichParameters.value(QStringLiteral("user")).value<RichSubjectParameter>();
            QVERIFY(user.name.size() <= RowText::maxLength);
            QCOMPARE(user.id, QStringLiteral("ann"));
            QCOMPARE(activity.talkNotificationData.conversationToken, QStringLiteral("call7"));
        }
    }

    // The stored ETag goes along; 304 delivers nothing; a server without ETags still delivers.
    void fetchEtag()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        scenario.notifications().addNotification(
            QStringLiteral("alice"), OcsNotificationsHandler::notification(7, QStringLiteral("one")));
        // The fetch made on connecting may have stored an ETag. With the header cleared, the first
        // fetch cannot be answered by a 304 and must deliver its list.
        scenario.accountState()->setNotificationsEtagResponseHeader({});
        // Requests made while connecting are dropped, so the two counted below are exactly the two
        // fetches of this test.
        scenario.server().journal().clear();

        const Fetch first = fetchOnce(scenario);
        QVERIFY(first.notifications);
        const QByteArray etag = scenario.accountState()->notificationsEtagResponseHeader();
        QVERIFY(!etag.isEmpty());

        const Fetch unchanged = fetchOnce(scenario);
        // A 304 still ends the job with jobFinished. Only the two list signals stay away, so code
        // that waits for a list alone would hang here.
        QVERIFY(unchanged.finished);
        QVERIFY(!unchanged.notifications && !unchanged.calls);
        const auto requests =
            scenario.server().journal().matching("GET", QStringLiteral("apps/notifications"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().headers.value("If-None-Match"), etag);
        QCOMPARE(requests.last().status, 304);

        scenario.notifications().setSendEtag(false);
        // The ETag stored by the earlier fetch has to go as well, otherwise the next request would
        // still carry it although the server has stopped sending any.
        scenario.accountState()->setNotificationsEtagResponseHeader({});
        const Fetch withoutEtag = fetchOnce(scenario);
        QVERIFY(withoutEtag.notifications);
        QCOMPARE(withoutEtag.notifications->size(), 1);
    }

    // A refused fetch shows in two ways: startFetchNotifications returns false, so fetchOnce comes
    // back without waiting, and the journal stays free of notification requests.
    void fetchRefused()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        // This is a local copy. The reduced set is given to the account alone, and the server's
        // own capabilities stay as they were.
        QJsonObject capabilities = scenario.server().capabilities();
        capabilities.remove(QStringLiteral("notifications"));
        scenario.accountState()->account()->setCapabilities(CapabilitiesBuilder(capabilities).map());
        // Connecting has already fetched notifications once, so the journal is emptied before the
        // count of zero can mean anything.
        scenario.server().journal().clear();
        QVERIFY(!fetchOnce(scenario).started);
        scenario.accountState()->signOutByUi();
        QVERIFY(!fetchOnce(scenario).started);
        QCOMPARE(scenario.server().journal().count("GET", QStringLiteral("apps/notifications")), 0);
    }

    // The reply code an action's answer gives, and the form of the request.
    void confirmJob_data()
    {
        // The job hands on the code found in an OCS XML answer without judging it, so 404 comes
        // out as 404. A JSON answer yields 0 even though its status is 200, and userActions relies
        // on that when it expects the row to stay.
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("replyCode");
        QTest::newRow("xml 100 POST") << 100 << false << QByteArray("POST") << 100;
        QTest::newRow("xml 404 DELETE") << 404 << false << QByteArray("DELETE") << 404;
        QTest::newRow("json 200 PUT") << 200 << true << QByteArray("PUT") << 0;
        QTest::newRow("xml 202 GET") << 202 << false << QByteArray("GET") << 202;
    }

    void confirmJob()
    {
        QFETCH(int, ocsStatus);
        QFETCH(bool, json);
        QFETCH(QByteArray, verb);
        QFETCH(int, replyCode);
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        scenario.notifications().setActionReply(QStringLiteral("act"), ocsStatus,
            json ? OcsNotificationsHandler::ActionFormat::Json
                 : OcsNotificationsHandler::ActionFormat::OcsXml);
        scenario.server().journal().clear();

        auto *job = new NotificationConfirmJob(scenario.accountState()->account());
        // The query x=1 is there to show that the link's own query reaches the server unchanged.
        job->setLinkAndVerb(
            QUrl(scenario.server().url().toString() + QStringLiteral("/notification-action/act?x=1")), verb);
        // The spy is attached before the start so that it sees the job's signal. The reply code is
        // the signal's second argument.
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        job->start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().at(1).toInt(), replyCode);
        const auto requests =
            scenario.server().journal().matching(verb, QStringLiteral("notification-action"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(
            requests.first().headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The request announces a form but carries no body: the link and the verb are all the
        // server gets to work with.
        QVERIFY(requests.first().body.isEmpty());
        QCOMPARE(requests.first().query, QByteArray("x=1"));
        // The link points to the account's own server, so the credentials go along.
        // confirmJobLinksChecked has the opposite case.
        QVERIFY(requests.first().headers.contains("Authorization"));
    }

    // A link is server data: another host gets no credentials, other schemes nothing at all.
    void confirmJobLinksChecked()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        scenario.server().journal().clear();
        QUrl otherHost = scenario.server().url();
        // The name localhost reaches the same test server under a host that differs from the
        // account's URL. That way the journal can show what a foreign host would have received.
        otherHost.setHost(QStringLiteral("localhost"));
        otherHost.setPath(QStringLiteral("/notification-action/elsewhere"));

        auto *job = new NotificationConfirmJob(scenario.accountState()->account());
        job->setLinkAndVerb(otherHost, "POST");
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        job->start();
        QVERIFY(finished.wait(10000));
        const auto requests =
            scenario.server().journal().matching("POST", QStringLiteral("notification-action"));
        // The request to the other host is still sent. It is only stripped of its credentials, the
        // cookies included.
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.first().headers.contains("Authorization"));
        QVERIFY(!requests.first().headers.contains("Cookie"));

        for (const QString &link :
            {QStringLiteral("file:///etc/passwd"), QStringLiteral("not a url at all:")}) {
            auto *refused = new NotificationConfirmJob(scenario.accountState()->account());
            refused->setLinkAndVerb(QUrl(link), "GET");
            QSignalSpy done(refused, &NotificationConfirmJob::jobFinished);
            refused->start();
            // QSignalSpy::wait counts only signals that arrive after it has begun. A refused job
            // must therefore report from the event loop, not from inside start(), or this wait
            // would run into its timeout.
            QVERIFY(done.wait(5000));
            // A refused link gives 0, the same value as an answer without a readable code, so
            // callers cannot tell the two apart by the number.
            QCOMPARE(done.first().at(1).toInt(), 0);
        }
        // The empty method matches requests of any kind. The one still counted is the POST to the
        // other host, so neither refused link led to a request.
        QCOMPARE(scenario.server().journal().count({}, QStringLiteral("notification-action")), 1);
    }

    // Rows go when the server confirms the action; the counter holds fetching back until every
    // request has ended, a network error included.
    void userActions_data()
    {
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("removed");
        // The codes 100, 200 and 202 count as confirmation. The JSON row keeps its notification
        // because the job reports 0 for it, as confirmJob shows.
        QTest::newRow("100") << 100 << false << 200 << true;
        QTest::newRow("200") << 200 << false << 200 << true;
        QTest::newRow("202") << 202 << false << 200 << true;
        QTest::newRow("404") << 404 << false << 200 << false;
        QTest::newRow("json") << 200 << true << 200 << false;
        QTest::newRow("network error") << 500 << false << 500 << false;
    }

    void userActions()
    {
        QFETCH(int, ocsStatus);
        QFETCH(bool, json);
        QFETCH(int, httpStatus);
        QFETCH(bool, removed);
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        User *user = trayUser(scenario);
        // The fetch made on connecting has to end first, since its result could otherwise change
        // the model while the test works with a row it added by hand.
        QVERIFY(user && waitFetched(*user));
        scenario.notifications().setActionReply(QStringLiteral("act"), ocsStatus,
            json ? OcsNotificationsHandler::ActionFormat::Json
                 : OcsNotificationsHandler::ActionFormat::OcsXml,
            httpStatus);

        Activity row;
        row.type = Activity::NotificationType;
        row.id = 31;
        row.accountName = scenario.accountState()->account()->displayName();
        row.subject = QStringLiteral("act on me");
        // The request below gets its link as an argument, so the row's own link can stay blank.
        row.links.append(ActivityLink{});
        user->getActivityModel()->addNotificationToActivityList(row);
        // The position is looked up after adding, because the model decides where the row goes.
        const int rowIndex = static_cast<int>(user->getActivityModel()->finalList().indexOf(row));
        QVERIFY(rowIndex >= 0);

        const QString link = scenario.server().url().toString() + QStringLiteral("/notification-action/act");
        user->slotSendNotificationRequest(row.accountName, link, "POST", rowIndex);
        // The counter rises inside the call itself, before the event loop runs, so there is no gap
        // in which a refresh could slip through.
        QCOMPARE(user->runningNotificationRequests(), 1);
        scenario.server().journal().clear();
        // With one request running this refresh must not fetch. The next line sees the GET count
        // still at zero.
        user->slotRefreshNotifications();
        QCOMPARE(scenario.server().journal().count("GET", QStringLiteral("apps/notifications")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(user->runningNotificationRequests(), 0, 10000);
        // The rows are compared as soon as the counter is back at zero, so by then the answer must
        // already have been applied to the model.
        QCOMPARE(user->getActivityModel()->finalList().contains(row), !removed);

        // With the counter at zero the same call goes through. This also covers the rows whose
        // action failed: a failure must not block fetching for good.
        user->slotRefreshNotifications();
        QTRY_COMPARE(scenario.server().journal().count("GET", QStringLiteral("apps/notifications")), 1);
    }

    // An answer acts on the row it was sent for, found again by its activity: rows before it
    // may have gone meanwhile, and a row that went itself is left alone.
    void answersFindTheirRow_data()
    {
        QTest::addColumn<QString>("goneMeanwhile");
        // Traced for the first row: the list is 1, 2, 3, 4, the action goes out for index 2, then
        // id 2 is removed and leaves 1, 3, 4. Using index 2 again would remove id 4; finding the
        // activity removes id 3 and leaves 1, 4. The reply removes nothing, so 1, 3, 4 remain.
        QTest::addColumn<QList<qint64>>("leftAfterAction");
        QTest::addColumn<QList<qint64>>("leftAfterReply");
        // Rows 1 to 4; the action and the reply are for row 3, sent while it is the third.
        QTest::newRow("a row before it")
            << QStringLiteral("earlier") << QList<qint64>{1, 4} << QList<qint64>{1, 3, 4};
        // Id 3 has gone before its answer comes. Neither answer may touch a neighbour, so both
        // leave 1, 2, 4.
        QTest::newRow("the row itself")
            << QStringLiteral("itself") << QList<qint64>{1, 2, 4} << QList<qint64>{1, 2, 4};
    }

    void answersFindTheirRow()
    {
        QFETCH(QString, goneMeanwhile);
        QFETCH(QList<qint64>, leftAfterAction);
        QFETCH(QList<qint64>, leftAfterReply);
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        User *user = trayUser(scenario);
        QVERIFY(user && waitFetched(*user));
        scenario.notifications().setActionReply(
            QStringLiteral("act"), 200, OcsNotificationsHandler::ActionFormat::OcsXml, 200);
        ActivityListModel *model = user->getActivityModel();
        // Empties the model and adds ids 1 to 4 again, so the action and the reply start from the
        // same list. The compare at its end returns from the lambda, not from the test function.
        const auto fill = [&] {
            model->slotRemoveAccount();
            for (qint64 id = 1; id <= 4; ++id) {
                Activity row;
                row.type = Activity::NotificationType;
                row.id = id;
                row.objectType = QStringLiteral("chat");
                row.accountName = scenario.accountState()->account()->displayName();
                row.talkNotificationData.conversationToken = QStringLiteral("tok");
                row.links.append(ActivityLink{});
                model->addNotificationToActivityList(row);
            }
            QCOMPARE(model->rowCount(), 4);
        };
        const auto ids = [model] {
            QList<qint64> list;
            for (const Activity &row : model->finalList())
                list << row.id;
            return list;
        };
        // Index 1 holds id 2, a row before the target, and index 2 holds id 3, the target itself.
        const auto removeMeanwhile = [&] {
            model->removeActivityFromActivityList(goneMeanwhile == QLatin1String("earlier") ? 1 : 2);
        };

        fill();
        const QString link = scenario.server().url().toString() + QStringLiteral("/notification-action/act");
        user->slotSendNotificationRequest(model->finalList().at(2).accountName, link, "POST", 2);
        // No event loop runs between sending and removing, so the row is sure to be gone before
        // the answer can be handled.
        removeMeanwhile();
        QTRY_COMPARE_WITH_TIMEOUT(user->runningNotificationRequests(), 0, 10000);
        QCOMPARE(ids(), leftAfterAction);

        fill();
        // Emitting the user's signal is what sends the reply. It carries the row index at the time
        // of sending, just like the action above.
        emit user->sendReplyMessage(2, QStringLiteral("tok"), QStringLiteral("on my way"), QString());
        removeMeanwhile();
        // The answer has been handled once its reply object is gone.
        QTRY_VERIFY_WITH_TIMEOUT(user->findChildren<TalkReply *>().isEmpty(), 10000);
        QCOMPARE(ids(), leftAfterReply);
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString sent =
                model->data(model->index(row, 0), ActivityListModel::TalkNotificationMessageSentRole)
                    .toString();
            // Only the row with id 3 may show the sent text. When that row has gone, every
            // remaining row must show none.
            QCOMPARE(sent, model->finalList().at(row).id == 3 ? QStringLiteral("on my way") : QString());
        }
    }

    void userActionRefusals()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        User *user = trayUser(scenario);
        QVERIFY(user);
        const QString name = scenario.accountState()->account()->displayName();
        const QString link = scenario.server().url().toString() + QStringLiteral("/notification-action/act");
        scenario.server().journal().clear();
        // Both calls are dropped before the counter rises: this one for its verb in lower case,
        // the next one for an account name that is not this user's.
        user->slotSendNotificationRequest(name, link, "get", 0);
        user->slotSendNotificationRequest(QStringLiteral("nobody@nowhere"), link, "GET", 0);
        QCOMPARE(user->runningNotificationRequests(), 0);
        // A request sent by mistake gets time to reach the server, so the count of zero is not
        // just taken too early.
        QTest::qWait(100);
        QCOMPARE(scenario.server().journal().count({}, QStringLiteral("notification-action")), 0);
    }

    // What the user sees of fetched notifications: one grouped notice for several, nothing for
    // the same ones again, a notice without a row for one without actions, and a chat reply
    // offered only with a message id.
    void desktopNotices()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        User *user = trayUser(scenario);
        QVERIFY(user && waitFetched(*user));
        // The spy starts after the connecting fetch has ended, so only notices from the refreshes
        // below are counted. The first argument of guiLog is the title, the second the text under
        // it.
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        const QUrl url = scenario.server().url();
        const QJsonArray actions{
            OcsNotificationsHandler::action(url, QStringLiteral("a"), QStringLiteral("POST"))};
        auto &server = scenario.notifications();
        for (qint64 id : {101, 102, 103})
            server.addNotification(QStringLiteral("alice"),
                OcsNotificationsHandler::notification(
                    id, QStringLiteral("n%1").arg(id), QStringLiteral("dav"), {}, actions));

        user->slotRefreshNotifications();
        QVERIFY(waitFetched(*user));
        // Three new notifications in one fetch are announced together, with their number as the
        // title. Each still gets its own row.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), QStringLiteral("3 notification(s)"));
        // One account: no account name under the title.
        QCOMPARE(notices.first().at(1).toString(), QString());
        QCOMPARE(notificationRows(*user), 3);

        // Without the stored ETag the server sends the whole list again. A 304 would deliver
        // nothing, and the check for notifications already shown would never be reached.
        scenario.accountState()->setNotificationsEtagResponseHeader({});
        user->slotRefreshNotifications();
        QVERIFY(waitFetched(*user));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notificationRows(*user), 3);

        // The server dropped them: their rows go; one without actions is shown but not listed.
        server.clear();
        server.addNotification(QStringLiteral("alice"),
            OcsNotificationsHandler::remoteShareNotification(104, QStringLiteral("plain")));
        // The ETag needs no clearing this time: the server's list has changed, so the stored one
        // no longer matches.
        user->slotRefreshNotifications();
        QVERIFY(waitFetched(*user));
        QCOMPARE(notices.size(), 2);
        // A single new notification is announced by its own subject, without a count.
        QCOMPARE(notices.last().at(0).toString(), QStringLiteral("plain"));
        QCOMPARE(notificationRows(*user), 0);

        // A chat message without its id is a plain notice without a row.
        server.addNotification(QStringLiteral("alice"),
            OcsNotificationsHandler::chatNotification(105, QStringLiteral("tok"), QString()));
        user->slotRefreshNotifications();
        QVERIFY(waitFetched(*user));
        // Notification 104 is still in the server's list and is fetched again, but only 105 is
        // new. The count therefore goes from 2 to 3.
        QCOMPARE(notices.size(), 3);
        QCOMPARE(notificationRows(*user), 0);

        // With its id the row offers the reply.
        server.addNotification(QStringLiteral("alice"),
            OcsNotificationsHandler::chatNotification(106, QStringLiteral("tok"), QStringLiteral("7")));
        user->slotRefreshNotifications();
        QVERIFY(waitFetched(*user));
        QCOMPARE(notificationRows(*user), 1);
        // Notifications 104 and 105 have no rows, so the first entry of the list is the chat row
        // itself.
        const Activity chat = user->getActivityModel()->finalList().first();
        QCOMPARE(chat.id, 106);
        QCOMPARE(chat.links.first().verb, QByteArray("REPLY"));
    }

    void chatNotificationsSwitchedOff()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        User *user = trayUser(scenario);
        QVERIFY(user && waitFetched(*user));
        ConfigFile().setShowChatNotifications(false);
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        scenario.notifications().addNotification(QStringLiteral("alice"),
            OcsNotificationsHandler::chatNotification(201, QStringLiteral("tok"), QStringLiteral("8")));
        user->slotRefreshNotifications();
        QVERIFY(waitFetched(*user));
        // The setting outlives this scenario, so it is switched back on before the compares. A
        // failing compare leaves the function at once and would otherwise pass the changed setting
        // on to later tests.
        ConfigFile().setShowChatNotifications(true);
        QCOMPARE(notices.size(), 0);
        QCOMPARE(notificationRows(*user), 0);
    }

    // The refresh timer fetches with the stored ETag, at most once per gate however often it
    // fires; an unchanged list (304) adds nothing.
    void timerFetchesOncePerGate()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        User *user = trayUser(scenario);
        QVERIFY(user && waitFetched(*user));
        // Comes from the fetch made on connecting. It must be there already, or the timer's
        // request could not be answered with 304.
        const QByteArray etag = scenario.accountState()->notificationsEtagResponseHeader();
        QVERIFY(!etag.isEmpty());
        const int rows = user->getActivityModel()->rowCount();
        scenario.server().journal().clear();

        user->setNotificationRefreshInterval(std::chrono::milliseconds(100));
        QVERIFY(user->isNotificationRefreshTimerActive());
        // At 100 ms the timer is due about ten times within this second, yet the gate lets one
        // request through.
        QTest::qWait(1000);
        const auto fetches =
            scenario.server().journal().matching("GET", QStringLiteral("apps/notifications"));
        QCOMPARE(fetches.size(), 1);
        QCOMPARE(fetches.first().headers.value("If-None-Match"), etag);
        QCOMPARE(fetches.first().status, 304);
        QCOMPARE(user->getActivityModel()->rowCount(), rows);
        // An interval of four gates keeps the timer from firing again while the test ends.
        user->setNotificationRefreshInterval(std::chrono::milliseconds(User::refreshGateMs * 4));
    }

    // With a second account a notice names the account it came from.
    void accountNameWithTwoAccounts()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        // Both scenarios live until the end of the test, so two accounts exist when the notice is
        // made. With one account the second argument is empty, as desktopNotices checks.
        TrayScenario other;
        QVERIFY(other.isValid() && other.waitConnected());
        User *user = trayUser(scenario);
        QVERIFY(user && waitFetched(*user));
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        scenario.notifications().addNotification(QStringLiteral("alice"),
            OcsNotificationsHandler::notification(401, QStringLiteral("hello"), QStringLiteral("dav"), {},
                QJsonArray{OcsNotificationsHandler::action(
                    scenario.server().url(), QStringLiteral("a"), QStringLiteral("POST"))}));
        user->slotRefreshNotifications();
        QVERIFY(waitFetched(*user));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), QStringLiteral("hello"));
        QCOMPARE(notices.first().at(1).toString(), scenario.accountState()->account()->displayName());
    }

    // Push takes over from polling and hands back when it goes.
    void pushStopsAndRestartsPolling()
    {
        TrayScenario scenario;
        // The wait for the connection comes later on purpose. The push server has to run and its
        // capabilities have to be in place before the account is connected.
        QVERIFY(scenario.isValid());
        TestServer::PushServer push(scenario.server());
        QVERIFY(push.start());
        User *user = trayUser(scenario);
        QVERIFY(user);
        // With a minute between polls, a request seen below cannot come from the timer. It has to
        // come from the push.
        user->setNotificationRefreshInterval(std::chrono::milliseconds(60000));
        QVERIFY(user->isNotificationRefreshTimerActive());
        // The push capabilities go into the server's own set first, and the account is then given
        // that merged set.
        scenario.server().mergeCapabilities(push.capabilities());
        scenario.accountState()->account()->setCapabilities(
            CapabilitiesBuilder(scenario.server().capabilities()).map());
        QVERIFY(scenario.waitConnected());
        QTRY_VERIFY_WITH_TIMEOUT(user->checkPushNotificationsAreReady(), 15000);
        QTRY_VERIFY(!user->isNotificationRefreshTimerActive());

        // A pushed notification fetches at once.
        QTRY_VERIFY(!user->isNotificationFetchRunning());
        scenario.server().journal().clear();
        push.notifyNotification(QStringLiteral("alice"));
        // One push may lead to more than one fetch, so the test asks for at least one.
        QTRY_VERIFY_WITH_TIMEOUT(
            scenario.server().journal().count("GET", QStringLiteral("apps/notifications")) >= 1, 10000);

        // Cutting the connections and stopping the push server leaves the client without push, and
        // polling has to start again by itself.
        push.abortConnections();
        push.stop();
        QTRY_VERIFY_WITH_TIMEOUT(user->isNotificationRefreshTimerActive(), 15000);
    }

    // Warnings only when usage rises across a threshold, and only for the highest one crossed.
    void quotaWarnings_data()
    {
        QTest::addColumn<QList<int>>("percents");
        QTest::addColumn<QStringList>("warnings");
        const auto warning = [](int p) {
            return QStringLiteral("Quota Warning - %1 percent or more storage in use").arg(p);
        };
        // 85 crosses 80 and warns, 88 crosses nothing, 92 crosses 90, and 96 crosses 95: four
        // changes, three warnings.
        QTest::newRow("rising") << QList<int>{85, 88, 92, 96}
                                << QStringList{warning(80), warning(90), warning(95)};
        // Falling to 50 gives no warning but makes the threshold live again, so 81 warns about 80
        // a second time.
        QTest::newRow("drop and rise") << QList<int>{85, 50, 81} << QStringList{warning(80), warning(80)};
        // The first value of 97 passes 80, 90 and 95 at once, and only the 95 warning may appear.
        QTest::newRow("first 97") << QList<int>{97} << QStringList{warning(95)};
        // The -1 is this table's mark for a change without a quota. It clears the remembered
        // level, so the second 85 warns just like the first.
        QTest::newRow("no quota resets") << QList<int>{85, -1, 85} << QStringList{warning(80), warning(80)};
    }

    void quotaWarnings()
    {
        QFETCH(QList<int>, percents);
        QFETCH(QStringList, warnings);
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        User *user = trayUser(scenario);
        QVERIFY(user);
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        qint64 clock = 1700000000000;
        // The lambda refers to the local clock variable, so it must not outlast this function. The
        // cleanup slot takes it out again.
        TrayClock::setClockForTesting([&clock] { return clock; });
        for (int percent : percents) {
            // Moving the clock by one gives each change its own time, however fast the loop runs.
            ++clock;
            // Used and available add up to 100, so the first argument is also the percentage. A
            // negative available amount is how the case without a quota is passed in.
            if (percent < 0)
                user->slotQuotaChanged(100, -3);
            else
                user->slotQuotaChanged(percent, 100 - percent);
        }
        QStringList shown;
        for (const auto &notice : notices)
            shown << notice.at(0).toString();
        QCOMPARE(shown, warnings);
        int quotaRows = 0;
        for (const Activity &row : user->getActivityModel()->finalList())
            quotaRows += row.type == Activity::OpenSettingsNotificationType ? 1 : 0;
        // However many warnings were shown, the list keeps one quota row: the "rising" case gives
        // three notices and still a single row.
        QCOMPARE(quotaRows, 1);
    }

    // The reply's items travel in the query (an empty replyTo too) and stay out of the logs; a 201
    // still delivers; an answer without "ocs" delivers empty; a refused reply reports the reason.
    void talkReply()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        // Debug output is switched on for all categories, so the search for the reply text covers
        // the most detailed logging too.
        LogCapture log(QStringLiteral("*.debug=true"));
        scenario.server().journal().clear();
        {
            auto *reply = new TalkReply(scenario.accountState());
            // The reply has no owner here. The guarded pointer turns null once the object has
            // deleted itself, and that is waited for below.
            QPointer<TalkReply> guard(reply);
            QSignalSpy sent(reply, &TalkReply::replyMessageSent);
            reply->sendReplyMessage(QStringLiteral("tok"), QStringLiteral("secret words"), QString());
            QVERIFY(sent.wait(10000));
            QCOMPARE(sent.first().at(0).toString(), QStringLiteral("secret words"));
            QTRY_VERIFY(!guard);
        }
        const auto posts =
            scenario.server().journal().matching("POST", QStringLiteral("apps/vexalo/api/v1/chat/tok"));
        QCOMPARE(posts.size(), 1);
        const QUrlQuery query(QString::fromUtf8(posts.first().query));
        QCOMPARE(query.queryItemValue(QStringLiteral("message")), QStringLiteral("secret words"));
        // The value is empty, so the test asks whether the item exists at all and not what it
        // holds.
        QVERIFY(query.hasQueryItem(QStringLiteral("replyTo")));
        QVERIFY(posts.first().body.isEmpty());
        QCOMPARE(log.count(QStringLiteral("secret")), 0);
        // The one status line proves that the capture was working, without which the zero above
        // would mean little.
        QCOMPARE(log.count(QStringLiteral("Status code")), 1);

        // The fault answers the next chat request only. The failure set up further down is then
        // met by the chat handler itself.
        scenario.server().faults().add(TestServer::Fault::onPath(QStringLiteral("/apps/vexalo/api/v1/chat/"))
                                           .once()
                                           .reply(200, "{}", "application/json"));
        {
            auto *reply = new TalkReply(scenario.accountState());
            QSignalSpy sent(reply, &TalkReply::replyMessageSent);
            reply->sendReplyMessage(QStringLiteral("tok"), QStringLiteral("x"), QStringLiteral("3"));
            QVERIFY(sent.wait(10000));
            QCOMPARE(sent.first().at(0).toString(), QString());
        }

        scenario.notifications().setChatReplyFailure(404, QStringLiteral("Conversation not found"));
        {
            auto *reply = new TalkReply(scenario.accountState());
            QSignalSpy sent(reply, &TalkReply::replyMessageSent);
            QSignalSpy failed(reply, &TalkReply::replyMessageFailed);
            reply->sendReplyMessage(QStringLiteral("tok"), QStringLiteral("x"), QStringLiteral("3"));
            QVERIFY(failed.wait(10000));
            QCOMPARE(failed.first().at(0).toString(), QStringLiteral("Conversation not found"));
            // A reply reports either success or failure. After a failure the success signal must
            // not have been sent as well.
            QCOMPARE(sent.size(), 0);
        }
    }

    // The reply is a query value: the server stores, and hands back, exactly what was typed.
    void talkReplyTextReachesTheServer_data()
    {
        QTest::addColumn<QString>("message");
        // In a query a bare plus may be read as a space, so it has to be sent escaped.
        QTest::newRow("plus") << QStringLiteral("1+1=2");
        // If the percent sign were not escaped itself, %41 would be decoded and the server would
        // store "100A sure".
        QTest::newRow("percent escape") << QStringLiteral("100%41 sure");
        // Unescaped, this text would end at the first ampersand and bring in a replyTo of its own.
        // The check for replyTo "3" catches that.
        QTest::newRow("ampersand and equals") << QStringLiteral("you & me&replyTo=9");
        // An unescaped hash starts the fragment, which is not sent, so the message would arrive
        // empty.
        QTest::newRow("hash") << QStringLiteral("#general");
        // Covers letters that take two bytes in UTF-8 and an emoji that takes two QChar units.
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße 👋");
    }

    void talkReplyTextReachesTheServer()
    {
        QFETCH(QString, message);
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        scenario.server().journal().clear();
        auto *reply = new TalkReply(scenario.accountState());
        QSignalSpy sent(reply, &TalkReply::replyMessageSent);
        reply->sendReplyMessage(QStringLiteral("tok"), message, QStringLiteral("3"));
        QVERIFY(sent.wait(10000));
        // This text comes back from the server's answer, while the journal check below looks at
        // what was sent. A mistake in either direction shows up.
        QCOMPARE(sent.first().at(0).toString(), message);
        const auto posts =
            scenario.server().journal().matching("POST", QStringLiteral("apps/vexalo/api/v1/chat/tok"));
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().queryItem(QStringLiteral("message")), message);
        QCOMPARE(posts.first().queryItem(QStringLiteral("replyTo")), QStringLiteral("3"));
    }

    // A reply the server did not store stays on the row with the reason, for another try.
    void failedReplyKeepsText()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        User *user = trayUser(scenario);
        QVERIFY(user && waitFetched(*user));
        Activity chat;
        chat.type = Activity::NotificationType;
        chat.id = 301;
        chat.objectType = QStringLiteral("chat");
        chat.accountName = scenario.accountState()->account()->displayName();
        chat.talkNotificationData.conversationToken = QStringLiteral("tok");
        chat.talkNotificationData.messageId = QStringLiteral("9");
        chat.links.append(ActivityLink{});
        ActivityListModel *model = user->getActivityModel();
        model->addNotificationToActivityList(chat);
        const int row = static_cast<int>(model->finalList().indexOf(chat));
        QVERIFY(row >= 0);
        // A plain model index does not follow its row. It serves for the whole test only because
        // no row is added or removed in the meantime.
        const QModelIndex index = model->index(row, 0);

        scenario.notifications().setChatReplyFailure(403, QStringLiteral("You are not allowed to post"));
        emit user->sendReplyMessage(
            row, QStringLiteral("tok"), QStringLiteral("my answer"), QStringLiteral("9"));
        QTRY_COMPARE_WITH_TIMEOUT(
            model->data(index, ActivityListModel::TalkNotificationReplyErrorRole).toString(),
            QStringLiteral("You are not allowed to post"), 10000);
        // The typed text is kept apart from the sent text: the draft is filled, while the sent
        // role stays empty until the server has stored the reply.
        QCOMPARE(model->data(index, ActivityListModel::TalkNotificationReplyDraftRole).toString(),
            QStringLiteral("my answer"));
        QCOMPARE(
            model->data(index, ActivityListModel::TalkNotificationMessageSentRole).toString(), QString());

        // Zero switches the failure off, so the same text now goes through.
        scenario.notifications().setChatReplyFailure(0);
        emit user->sendReplyMessage(
            row, QStringLiteral("tok"), QStringLiteral("my answer"), QStringLiteral("9"));
        QTRY_COMPARE_WITH_TIMEOUT(
            model->data(index, ActivityListModel::TalkNotificationMessageSentRole).toString(),
            QStringLiteral("my answer"), 10000);
        // A successful second try has to clear the old reason, or the row would show the sent text
        // and the error together.
        QCOMPARE(model->data(index, ActivityListModel::TalkNotificationReplyErrorRole).toString(), QString());
    }

    // The checker closes the window when the user joined, when the call is empty and after the
    // ringing time; old servers are asked on v1 by "userId"; a slow poll is never doubled.
    void callStateChecker_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QString>("idKey");
        QTest::addColumn<QString>("apiPath");
        // The participants are built with this row's key, so a checker that read the other key
        // would never recognise the user in the call.
        QTest::newRow("22 and later")
            << QStringLiteral("30.0.2") << QStringLiteral("actorId") << QStringLiteral("api/v4/call/");
        QTest::newRow("21") << QStringLiteral("21.0.9") << QStringLiteral("userId")
                            << QStringLiteral("api/v1/call/");
    }

    void callStateChecker()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QString, idKey);
        QFETCH(QString, apiPath);
        // The version has to be in the options before the scenario is built, because the checker's
        // choice of API depends on it.
        ServerAccountOptions options;
        options.serverVersion = serverVersion;
        TrayScenario scenario(options);
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto &server = scenario.notifications();
        server.setParticipants(
            QStringLiteral("call1"), QJsonArray{QJsonObject{{idKey, QStringLiteral("bob")}}});

        CallStateChecker checker;
        // Polls come every 100 ms, while the ringing time of 60000 ms is far beyond this test.
        // Each stop below is therefore due to the participants.
        checker.setIntervalsForTesting(100, 60000);
        QSignalSpy stop(&checker, &CallStateChecker::stopNotifying);
        scenario.server().journal().clear();
        checker.setAccountState(scenario.accountState());
        checker.setToken(QStringLiteral("call1"));
        QVERIFY(checker.checking());
        // Two polls show that the checking repeats. Bob alone in the call is no reason to stop,
        // since the account's user is alice.
        QTRY_VERIFY(scenario.server().journal().count("GET", apiPath + QStringLiteral("call1")) >= 2);
        QCOMPARE(stop.size(), 0);

        server.setParticipants(QStringLiteral("call1"),
            QJsonArray{
                QJsonObject{{idKey, QStringLiteral("bob")}}, QJsonObject{{idKey, QStringLiteral("alice")}}});
        QVERIFY(stop.wait(5000));
        QVERIFY(!checker.checking());

        server.setParticipants(QStringLiteral("call2"), QJsonArray());
        // After a stop, a new token alone starts the checking again. The account state stays set.
        checker.setToken(QStringLiteral("call2"));
        QVERIFY(stop.wait(5000));
        // The counter covers both calls, so exactly one stop came from each.
        QCOMPARE(stop.size(), 2);

        // A poll slower than the period is waited for.
        server.setParticipants(
            QStringLiteral("call3"), QJsonArray{QJsonObject{{idKey, QStringLiteral("bob")}}});
        // The first poll for call3 is held for 1000 ms. The wait of 700 ms spans about seven
        // periods but ends before that answer, so a second request in the journal would be a
        // doubled poll.
        scenario.server().faults().add(
            TestServer::Fault::onPath(QStringLiteral("/call/call3$")).once().delay(1000));
        scenario.server().journal().clear();
        checker.setToken(QStringLiteral("call3"));
        QTest::qWait(700);
        QCOMPARE(scenario.server().journal().count("GET", QStringLiteral("call/call3")), 1);
        // The delayed answer is still outstanding, so the checking is ended by hand before the
        // checker is destroyed.
        checker.setChecking(false);
    }

    void callStateCheckerRingsOut()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        CallStateChecker checker;
        // Polls are due every 50 ms and the ringing ends after 300 ms, well within the wait below.
        checker.setIntervalsForTesting(50, 300);
        QSignalSpy stop(&checker, &CallStateChecker::stopNotifying);
        // Signed out before the checker gets the account, so no poll may be sent. The stop must
        // then come from the ringing time alone, and a lost connection cannot keep the window
        // open.
        scenario.accountState()->signOutByUi();
        scenario.server().journal().clear();
        checker.setAccountState(scenario.accountState());
        checker.setToken(QStringLiteral("call1"));
        QVERIFY(stop.wait(5000));
        QVERIFY(!checker.checking());
        QCOMPARE(scenario.server().journal().count("GET", QStringLiteral("call/")), 0);
    }
};

// The test class is declared in a source file, so its moc output has to be included right after
// this line.
QTEST_MAIN(TestTrayNotifications)
#include "testtraynotifications.moc"
