// The activity list model against the test server's activity app: the request, paging and its
// stops, placeholders, duplicates, notification and error rows, and the roles of each row kind.
#include "folderregistryfixture.h"
#include "trayscenario.h"

#include "accountmanager.h"
#include "activitylistmodel.h"
#include "folderman.h"
#include "peakmemory.h"
#include "rowtext.h"
#include "trayclock.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>

using namespace HVC;
using namespace TestSupport;

namespace {

// A model of the scenario's account that has fetched once.
bool fetchPage(ActivityListModel &model, bool refresh = true)
{
    // The spy is connected before the request starts, and wait() counts only signals that arrive
    // while it runs the event loop. True therefore means that one more activity job has reported
    // within ten seconds. With refresh the model starts again through slotRefreshActivity();
    // without it the next page is asked for through fetchMore(), as a scrolling view would do.
    QSignalSpy received(&model, &ActivityListModel::activityJobStatusCode);
    if (refresh)
        model.slotRefreshActivity();
    else
        model.fetchMore({});
    return received.wait(10000);
}

// The object types in row order, so one comparison checks the number of rows, their kind and their
// order, placeholders included.
QStringList objectTypes(const ActivityListModel &model)
{
    QStringList types;
    for (const Activity &activity : model.finalList())
        types << activity.objectType;
    return types;
}

// Fields not passed here keep the defaults of Activity. Tests that read roles through an account
// must also set accountName, as data() answers nothing for a row whose account is unknown.
Activity row(Activity::Type type, const QString &file, const QString &eventType, qint64 id = 0)
{
    Activity activity;
    activity.type = type;
    activity.filePath = file;
    activity.eventType = eventType;
    activity.id = id;
    return activity;
}

} // namespace

// The registry lives for the whole run, while the tests build their own model and, where a server
// is needed, their own TrayScenario. Rows and cursors thus do not carry over from one test to the
// next.
class TestActivityListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        // Built once, before the first test. If the check below fails, Qt Test skips all test
        // functions instead of running them without a registry.
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }

    void cleanup()
    {
        // Runs after each test function and each data row, also after a failed one. The clock of
        // networkErrorsAfterThreeMinutesDisconnected() reads a local variable of that test by
        // reference, so it has to be replaced before another test asks for the time.
        TrayClock::setClockForTesting({});
        _registry->reset();
    }

    void firstRequestAndFetchingRow()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        ActivityListModel model(scenario.accountState());
        QVERIFY(model.canFetchActivities());

        // Only the first activity request is held back, which keeps its reply outstanding while
        // the checks on the fetching row are made.
        scenario.server().faults().add(HVC::TestServer::Fault::onPath("apps/activity").once().delay(300));
        // fetchPage() is not used here because the checks have to run between the start of the
        // request and its reply. The spy also keeps the status code that is compared at the end.
        QSignalSpy received(&model, &ActivityListModel::activityJobStatusCode);
        model.slotRefreshActivity();
        // While the first page is on its way the list shows only the fetching row.
        QCOMPARE(objectTypes(model), QStringList{"dummy_fetching_activity"});
        // The placeholder has a negative id, which sets it apart from the positive ids the
        // server's activities have in these tests.
        QCOMPARE(model.finalList().constFirst().id, -2);
        QCOMPARE(model.data(model.index(0), ActivityListModel::IconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/change-bordered.svg/"));
        // A view may ask for more rows at any moment; while a request is outstanding the model
        // must refuse, or the same page would be requested twice.
        QVERIFY(!model.canFetchMore({}));
        QVERIFY(received.wait(10000));

        const auto requests =
            scenario.server().journal().matching("GET", "^/ocs/v2.php/apps/activity/api/v2/activity$");
        // Exactly one request also proves that the refused fetchMore and the empty page caused no
        // further one. The pattern is anchored at both ends, so the query is not part of the match
        // and is checked separately below.
        QCOMPARE(requests.size(), 1);
        const QUrlQuery query(QString::fromUtf8(requests.constFirst().query));
        QCOMPARE(query.queryItemValue("previews"), QStringLiteral("true"));
        // The cursor of a first request is 0, meaning from the newest activity on. Later pages
        // send the lowest id received so far, as hundredIdsEndPagingAbove32Bits() checks.
        QCOMPARE(query.queryItemValue("since"), QStringLiteral("0"));
        QCOMPARE(query.queryItemValue("limit"), QStringLiteral("50"));
        QCOMPARE(query.queryItemValue("format"), QStringLiteral("json"));
        QCOMPARE(requests.constFirst().headers.value("OCS-APIREQUEST"), QByteArray("true"));
        // The page was empty: the fetching row is gone and paging is over.
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.doneFetching());
        QCOMPARE(received.constFirst().constFirst().toInt(), 200);
    }

    void knownIdsAreSkipped()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        ActivityListModel model(scenario.accountState());
        // Both bounds are inclusive, so the server has the single activity 50 for now.
        scenario.addFileActivities(50, 50);
        QVERIFY(fetchPage(model));
        QCOMPARE(model.rowCount(), 1);

        scenario.addFileActivities(1, 49);
        // The refresh starts at the top again and gets 50, 49 and so on down to 1. Id 50 is
        // already a row and is skipped, the other 49 are added, which makes 50 rows and not 51.
        QVERIFY(fetchPage(model));
        QCOMPARE(model.rowCount(), 50);
        // The cursor is the lowest id seen, and the new rows follow the known one in descending
        // order, so index 1 holds id 49.
        QCOMPARE(model.currentItem(), qint64(1));
        QCOMPARE(model.finalList().at(1).id, qint64(49));
    }

    void hundredIdsEndPagingAbove32Bits()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        // The cast comes before the shift because 3 << 31 does not fit an int. The base is
        // 6442450944, above the 4294967296 values that 32 bits can tell apart, so an id cut to 32
        // bits anywhere would fail the comparisons below.
        const qint64 base = qint64(3) << 31; // every id and the cursor need 64 bits
        scenario.addFileActivities(base + 1, base + 150);
        ActivityListModel model(scenario.accountState());

        QVERIFY(fetchPage(model));
        // Pages hold 50 activities, newest first: this one runs from base + 150 down to base +
        // 101, and its last id becomes the cursor.
        QCOMPARE(model.rowCount(), 50);
        QCOMPARE(model.currentItem(), base + 101);
        QVERIFY(model.canFetchMore({}));

        QVERIFY(fetchPage(model, false));
        // The journal holds the requests of both pages in order of arrival; the last one is the
        // page just fetched.
        const auto second = scenario.server().journal().matching("GET", "apps/activity").constLast();
        QCOMPARE(
            QUrlQuery(QString::fromUtf8(second.query)).queryItemValue("since"), QString::number(base + 101));
        // The 100th id is a row, the more-activities row follows, and no page is asked for.
        QCOMPARE(model.rowCount(), 101);
        // Row i holds id base + 150 - i, so row 99 is base + 51. The server still has base + 1 to
        // base + 50, which the last row stands for.
        QCOMPARE(model.finalList().at(99).id, base + 51);
        QCOMPARE(model.finalList().constLast().type, Activity::DummyMoreActivitiesAvailableType);
        // The closing row is not an event, so it has no time to show, and its text is grey where
        // the notification in rolesOfRowKinds() gets a dark one.
        QCOMPARE(model.data(model.index(100), ActivityListModel::PointInTimeRole).toString(), QString());
        QCOMPARE(model.data(model.index(100), ActivityListModel::ActionTextColorRole).toString(),
            QStringLiteral("#808080"));
        QVERIFY(!model.canFetchMore({}));
    }

    void oldActivityEndsPaging()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Newest first the server sends 5 and 4 (two days old), 3 (31 days) and then 2 and 1 (45
        // days). The first activity past the age limit is still shown and ends the paging, so 3 is
        // a row while 2 and 1 are not.
        scenario.addFileActivities(1, 2, now.addDays(-45));
        scenario.addFileActivities(3, 3, now.addDays(-31));
        scenario.addFileActivities(4, 5, now.addDays(-2));
        ActivityListModel model(scenario.accountState());
        QVERIFY(fetchPage(model));
        QCOMPARE(
            objectTypes(model), (QStringList{"files", "files", "files", "activity_fetch_more_activities"}));
        QCOMPARE(model.finalList().at(2).id, qint64(3));
        QVERIFY(model.doneFetching());
    }

    void duplicates_data()
    {
        // The existing row has the event "file_changed" in every case; only the new row's event
        // varies. The activity types travel as int and are cast back in duplicates().
        QTest::addColumn<int>("existingType");
        QTest::addColumn<QString>("existingFile");
        QTest::addColumn<int>("newType");
        QTest::addColumn<QString>("newFile");
        QTest::addColumn<QString>("newEvent");
        QTest::addColumn<bool>("added");

        const int item = Activity::SyncFileItemType;
        const int server = Activity::ActivityType;
        QTest::newRow("same type, file and event") << item << "a.txt" << item << "a.txt"
                                                   << "file_changed" << false;
        // The rule is not symmetrical. A sync item is dropped when the server has already reported
        // the same event on that file, but in the next case a server activity is added although a
        // sync item for it exists.
        QTest::newRow("sync item after a server activity") << server << "a.txt" << item << "a.txt"
                                                           << "file_changed" << false;
        QTest::newRow("server activity after a sync item") << item << "a.txt" << server << "a.txt"
                                                           << "file_changed" << true;
        QTest::newRow("other event") << item << "a.txt" << item << "a.txt"
                                     << "file_created" << true;
        QTest::newRow("other file") << item << "a.txt" << item << "b.txt"
                                    << "file_changed" << true;
        // Without a path there is nothing to tell two files apart by, so equal empty paths must
        // not count as the same file, or unrelated rows would be lost.
        QTest::newRow("empty path is never a duplicate") << item << "" << item << ""
                                                         << "file_changed" << true;
    }

    void duplicates()
    {
        QFETCH(int, existingType);
        QFETCH(QString, existingFile);
        QFETCH(int, newType);
        QFETCH(QString, newFile);
        QFETCH(QString, newEvent);
        QFETCH(bool, added);
        // A model without an account is enough, since nothing is fetched. The two rows get the ids
        // 1 and 2, so a dropped row can only be due to type, file and event.
        ActivityListModel model;
        model.addSyncFileItemToActivityList(
            row(Activity::Type(existingType), existingFile, "file_changed", 1));
        model.addSyncFileItemToActivityList(row(Activity::Type(newType), newFile, newEvent, 2));
        QCOMPARE(model.rowCount(), added ? 2 : 1);
    }

    void notificationIdOnce()
    {
        ActivityListModel model;
        // The path is empty, so the file rule tested in duplicates() cannot catch the second
        // insertion; the id 77 has to.
        const Activity notification = row(Activity::NotificationType, QString(), QString(), 77);
        model.addNotificationToActivityList(notification);
        model.addNotificationToActivityList(notification);
        QCOMPARE(model.rowCount(), 1);
        // Removing the row must also make the model forget its id. Otherwise a notification that
        // comes back after it was dismissed would be taken for a known one and stay hidden.
        model.removeActivityFromActivityList(notification);
        model.addNotificationToActivityList(notification);
        QCOMPARE(model.rowCount(), 1);
    }

    void onlyServerNotificationsAreRemovedAsOutdated()
    {
        ActivityListModel model;
        // This row differs from a and b only in its path and its id. The path marks it as a
        // question about a local folder, which the server's list cannot be expected to contain.
        const Activity ownQuestion = row(Activity::NotificationType, "/sync/Big/", QString(), 5);
        const Activity a = row(Activity::NotificationType, QString(), QString(), 10);
        const Activity b = row(Activity::NotificationType, QString(), QString(), 11);
        model.addNotificationToActivityList(ownQuestion);
        model.addNotificationToActivityList(a);
        model.addNotificationToActivityList(b);
        // The argument is the full list of what the server still has, not the list of what to
        // remove. With a and b in it nothing is outdated, so all three rows stay.
        model.removeOutdatedNotifications({a, b});
        QCOMPARE(model.rowCount(), 3);
        // The server no longer lists b: it goes; the folder's own question stays.
        model.removeOutdatedNotifications({a});
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(model.finalList().contains(ownQuestion));
        QVERIFY(!model.finalList().contains(b));
        // An empty list means the server has no notifications left: a goes too, and the folder's
        // own row is the only one to survive.
        model.removeOutdatedNotifications({});
        QCOMPARE(model.finalList(), ActivityList{ownQuestion});
    }

    void networkErrorsAfterThreeMinutesDisconnected_data()
    {
        QTest::addColumn<int>("secondsDisconnected");
        QTest::addColumn<bool>("shown");
        QTest::newRow("100 s") << 100 << false;
        // Exactly three minutes is still too short; the error is shown once the time without a
        // connection is longer than that.
        QTest::newRow("180 s") << 180 << false;
        QTest::newRow("200 s") << 200 << true;
    }

    void networkErrorsAfterThreeMinutesDisconnected()
    {
        QFETCH(int, secondsDisconnected);
        QFETCH(bool, shown);
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        // Milliseconds. The lambda holds a reference, so raising this variable moves the clock the
        // model sees, and the test needs no real waiting.
        qint64 now = 1800000000000;
        TrayClock::setClockForTesting([&now] { return now; });
        ActivityListModel model(scenario.accountState());

        Activity error;
        error.type = Activity::SyncResultType;
        error.subject = QStringLiteral("Connection closed");
        model.addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(model.rowCount(), 0); // connected

        // Signing out takes the connection away at the current test time; the line after the check
        // then lets the chosen number of seconds pass.
        scenario.accountState()->signOutByUi();
        QVERIFY(!scenario.accountState()->isConnected());
        now += secondsDisconnected * 1000;
        model.addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(model.rowCount(), shown ? 1 : 0);
        if (shown) {
            // The text "Connection closed" is replaced by a general one, as a lost connection is
            // retried without the user's help.
            QCOMPARE(model.finalList().constFirst().subject,
                QStringLiteral("Network error occurred: client will retry syncing."));
            // Both attempts used the same error, yet one entry is listed: an error that is held
            // back is not recorded here either.
            QCOMPARE(model.errorActivities().size(), 1);
        }
        // The same activity passes at once as a sync error, on top of the network row if there is
        // one, so the count is 2 after 200 s and 1 after 100 s or 180 s.
        model.addErrorToActivityList(error, ActivityListModel::SyncError);
        QCOMPARE(model.rowCount(), shown ? 2 : 1); // sync errors need no waiting
    }

    void rolesOfRowKinds()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Docs")));
        QVERIFY(folder);
        QFile local(folder->path() + "Sub/here.txt");
        // The file has to exist before the roles are read, because the path and file details roles
        // answer only for a file that is on disk. QFile::open() does not create directories, hence
        // mkpath() first.
        QVERIFY(QDir().mkpath(folder->path() + "Sub"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.close();
        const QString account = scenario.accountState()->account()->displayName();
        ActivityListModel model(scenario.accountState());

        Activity conflict = row(Activity::SyncFileItemType, "Sub/here.txt", "file_changed", -3);
        conflict.accountName = account;
        conflict.folderAlias = folder->alias();
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        conflict.objectType = QStringLiteral("files");
        // The conflict row gets a link just as the chat row does, yet only the chat row turns out
        // to be dismissable: a link alone does not make a row so.
        conflict.links.append(ActivityLink());
        Activity result = row(Activity::SyncResultType, QString(), QString(), 0);
        result.accountName = account;
        result.syncResultStatus = SyncResult::Error;
        Activity chat = row(Activity::NotificationType, QString(), QString(), 9);
        chat.accountName = account;
        // The avatar is what marks this notification as a chat one: its icon becomes the talk
        // symbol and its thumbnail is flagged as a user's picture.
        chat.talkNotificationData.userAvatar = QStringLiteral("https://x/avatar.png");
        chat.links.append(ActivityLink());
        Activity server = Activity::fromActivityJson(
            scenario.fileActivity(12, QStringLiteral("Sub/here.txt"), QDateTime::currentDateTimeUtc()),
            scenario.accountState()->account());
        // Differs from a usable row by its account name, which matches no account of this client.
        Activity stranger = row(Activity::ActivityType, QString(), QString(), 13);
        stranger.accountName = QStringLiteral("nobody@else");
        // Rows are appended, so the order of this list gives the row numbers 0 to 4 used below.
        // The conflict comes before the server's row for the same file, the order in which a
        // server activity is not dropped as a duplicate.
        for (const Activity &activity : {conflict, result, chat, server, stranger})
            model.addSyncFileItemToActivityList(activity);
        QCOMPARE(model.rowCount(), 5);

        auto value = [&model](int r, int role) { return model.data(model.index(r), role); };
        QCOMPARE(value(0, ActivityListModel::ActionRole).toString(), QStringLiteral("File"));
        QCOMPARE(value(0, ActivityListModel::IconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/state-warning.svg"));
        QCOMPARE(value(0, ActivityListModel::DisplayPathRole).toString(), QStringLiteral("Sub/here.txt"));
        // The absolute path is the folder's path, which ends with a slash, followed by the
        // relative one; the location is the relative path without the file name.
        QCOMPARE(value(0, ActivityListModel::PathRole).toString(), folder->path() + "Sub/here.txt");
        QCOMPARE(value(0, ActivityListModel::DisplayLocationRole).toString(), QStringLiteral("Sub"));
        QCOMPARE(value(0, ActivityListModel::DismissableRole).toBool(), false);
        QCOMPARE(value(0, ActivityListModel::ShowFileDetailsRole).toBool(), true);
        QCOMPARE(value(0, ActivityListModel::AccountConnectedRole).toBool(), true);
        QCOMPARE(value(0, ActivityListModel::ActivityIndexRole).toInt(), 0);
        QVERIFY(!value(0, ActivityListModel::ShareableRole).isValid());

        QCOMPARE(value(1, ActivityListModel::ActionRole).toString(), QStringLiteral("Sync"));
        QCOMPARE(value(1, ActivityListModel::IconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/state-error.svg"));
        QCOMPARE(value(1, ActivityListModel::DismissableRole).toBool(), false);
        QCOMPARE(value(1, ActivityListModel::DisplayPathRole).toString(), QString());

        QCOMPARE(value(2, ActivityListModel::ActionRole).toString(), QStringLiteral("Notification"));
        QCOMPARE(value(2, ActivityListModel::IconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/talk-bordered.svg"));
        QCOMPARE(value(2, ActivityListModel::ThumbnailRole).toMap().value("isUserAvatar").toBool(), true);
        QCOMPARE(value(2, ActivityListModel::DismissableRole).toBool(), true);
        QCOMPARE(value(2, ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#222"));

        QCOMPARE(value(3, ActivityListModel::ActionRole).toString(), QStringLiteral("Activity"));
        QCOMPARE(value(3, ActivityListModel::IconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/add.svg"));
        const QVariantMap thumbnail = value(3, ActivityListModel::ThumbnailRole).toMap();
        // Only the start of the source is compared, since the rest depends on where the test
        // server runs. The address is wrapped in an image provider so that the picture is loaded
        // by the client and not by the view.
        QVERIFY(thumbnail.value("source").toString().startsWith("image://tray-image-provider/http"));
        QCOMPARE(thumbnail.value("isMimeTypeIcon").toBool(), true);
        QCOMPARE(value(3, ActivityListModel::ObjectIdRole).toLongLong(), qint64(12));
        QVERIFY(!value(3, ActivityListModel::PointInTimeRole).toString().isEmpty());
        QCOMPARE(value(3, ActivityListModel::ActivityRole).value<Activity>(), server);
        QCOMPARE(value(3, ActivityListModel::LinkRole).toString(), server.link.toString());

        // A row of an account this client does not know answers nothing.
        QVERIFY(!value(4, ActivityListModel::ActionRole).isValid());
        // Row 3 answers the other roles, so here it is the unknown role number that gives an
        // invalid value.
        QVERIFY(!value(3, Qt::UserRole + 100).isValid());
        QCOMPARE(model.roleNames().value(ActivityListModel::PathRole), QByteArray("path"));
        // A view written in QML reaches roles by the names in this map, so a role left out of it
        // is usable from C++ only.
        QVERIFY(!model.roleNames().contains(ActivityListModel::AccountRole));

        // A path the server makes up to leave the folder is never a local path.
        Activity escape = row(Activity::SyncFileItemType, "../../etc/passwd", "file_changed", -4);
        // Account and folder are the same as in the conflict row, which does answer with paths.
        // Only the path itself, which climbs two levels above the folder, can make both roles
        // empty.
        escape.accountName = account;
        escape.folderAlias = folder->alias();
        model.addSyncFileItemToActivityList(escape);
        QCOMPARE(value(5, ActivityListModel::PathRole).toString(), QString());
        QCOMPARE(value(5, ActivityListModel::DisplayPathRole).toString(), QString());
    }

    // The tray offers "Resolve conflicts" while the flag is set: it follows every removal of a
    // conflict row and the reset, not only the insertions.
    void conflictFlagFollowsRemovals_data()
    {
        QTest::addColumn<QString>("removal");
        QTest::newRow("by row") << QStringLiteral("row");
        QTest::newRow("by activity") << QStringLiteral("activity");
        QTest::newRow("account removed") << QStringLiteral("account");
    }

    void conflictFlagFollowsRemovals()
    {
        QFETCH(QString, removal);
        ActivityListModel model;
        QSignalSpy changed(&model, &ActivityListModel::hasSyncConflictsChanged);
        Activity first = row(Activity::SyncFileItemType, "a (conflicted copy).txt", "file_changed", -1);
        first.syncFileItemStatus = SyncFileItem::Conflict;
        Activity second = row(Activity::SyncFileItemType, "b (conflicted copy).txt", "file_changed", -2);
        second.syncFileItemStatus = SyncFileItem::Conflict;
        // Conflicts enter the way sync errors do, which puts them both in the rows and in the
        // error list. The names differ, so the second is not taken for a duplicate.
        model.addErrorToActivityList(first, ActivityListModel::SyncError);
        model.addErrorToActivityList(second, ActivityListModel::SyncError);
        QVERIFY(model.hasSyncConflicts());
        // Two conflicts but one signal: it reports a change of the flag, not each insertion.
        QCOMPARE(changed.size(), 1);

        // The row number is looked up at each call, since removing a row shifts those after it.
        // The account case ignores its argument and clears everything in one go.
        const auto remove = [&](const Activity &activity) {
            if (removal == QLatin1String("row"))
                model.removeActivityFromActivityList(model.rowOf(activity));
            else if (removal == QLatin1String("activity"))
                model.removeActivityFromActivityList(activity);
            else
                model.slotRemoveAccount();
        };
        // With one of two conflicts gone the flag must still be set. Removing the account leaves
        // no such half-way state, so that case goes straight to the final checks.
        if (removal != QLatin1String("account")) {
            remove(first);
            QVERIFY(model.hasSyncConflicts());
            QCOMPARE(model.allConflicts(), ActivityList{second});
        }
        remove(second);
        QVERIFY(!model.hasSyncConflicts());
        QVERIFY(model.allConflicts().isEmpty());
        // One signal when the flag was set and one when it was cleared; the removal of the first
        // conflict must not have sent another.
        QCOMPARE(changed.size(), 2);
    }

    // A server's row may arrive while its file is still being downloaded: the row gets its file
    // details as soon as the file is there, the view told by the model, not on the next start.
    void fileDetailsFollowTheDownload()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Docs")));
        QVERIFY(folder);
        // This first sync is complete before the row is added, so the file is neither on disk nor
        // on the server when the row arrives.
        QVERIFY(FolderScenario::sync(folder));
        ActivityListModel model(scenario.accountState());
        model.addSyncFileItemToActivityList(Activity::fromActivityJson(
            scenario.fileActivity(21, QStringLiteral("arrived.txt"), QDateTime::currentDateTimeUtc()),
            scenario.accountState()->account()));
        QCOMPARE(model.rowCount(), 1);
        // A plain index is valid only while the rows stay in place. It can be used to the end
        // because nothing is inserted or removed after this line.
        const QModelIndex first = model.index(0);
        QCOMPARE(model.data(first, ActivityListModel::ShowFileDetailsRole).toBool(), false);
        QCOMPARE(model.data(first, ActivityListModel::PathRole).toString(), QString());

        // Connected after the row was added and its first values read, so only changes caused by
        // the download are recorded.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        scenario.tree().putFile("arrived.txt", "from the server");
        QVERIFY(FolderScenario::sync(folder));
        QVERIFY(QFileInfo::exists(folder->path() + "arrived.txt"));
        // Argument 0 of dataChanged is the top left index and argument 2 the list of roles. By
        // Qt's convention an empty list means that every role may have changed, so it counts as
        // well.
        const auto told = [&] {
            return std::any_of(changed.cbegin(), changed.cend(), [](const QList<QVariant> &args) {
                const auto roles = args.at(2).value<QList<int>>();
                return args.at(0).toModelIndex().row() == 0
                    && (roles.isEmpty() || roles.contains(ActivityListModel::ShowFileDetailsRole));
            });
        };
        // The model may hear of the new file only after sync() has returned, so the check is
        // repeated while events are processed.
        QTRY_VERIFY(told());
        QCOMPARE(model.data(first, ActivityListModel::ShowFileDetailsRole).toBool(), true);
        QCOMPARE(model.data(first, ActivityListModel::PathRole).toString(), folder->path() + "arrived.txt");
    }

    // Server text enters the model cut to what a row shows, whichever field carries it; a
    // character made of two code units is never split, and short text stays as it came.
    void serverTextsAreCut_data()
    {
        // Each field is tried with three lengths. 80 has to stay within RowText::maxLength and
        // 5000 beyond it, or those rows would end up in the wrong branch of serverTextsAreCut().
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("pairAtTheCut");
        for (const char *field : {"subject", "displaySubject", "message", "subject name", "action label"}) {
            QTest::addRow("%s, 2 MiB", field) << QString::fromLatin1(field) << 2 * 1024 * 1024 << false;
            QTest::addRow("%s, pair at the cut", field) << QString::fromLatin1(field) << 5000 << true;
            QTest::addRow("%s, short", field) << QString::fromLatin1(field) << 80 << false;
        }
    }

    void serverTextsAreCut()
    {
        QFETCH(QString, field);
        QFETCH(int, length);
        QFETCH(bool, pairAtTheCut);
        // "😀" is two code units; placed so that its first one is the last the cut would keep.
        QString text = QString(RowText::maxLength - 2, QLatin1Char('a'));
        // With M for maxLength, the a's fill positions 0 to M - 3 and the pair takes M - 2 and M -
        // 1. The ellipsis needs one place, so a plain cut would keep M - 1 units and end on the
        // first half of the pair. The whole character has to go, leaving M - 2.
        if (pairAtTheCut)
            text += QStringLiteral("\U0001F600");
        while (text.size() < length)
            text += QStringLiteral(" word");
        // The filler grows five units at a time and may overshoot; this makes the length exact.
        // For the short case it cuts into the leading a's.
        text.truncate(length);

        Activity activity = row(Activity::NotificationType, QString(), QString(), 31);
        activity.accountName = QStringLiteral("someone@server");
        int role = ActivityListModel::ActionTextRole;
        if (field == QLatin1String("subject")) {
            activity.subject = text;
        } else if (field == QLatin1String("displaySubject")) {
            // Both subjects are set, so the action text can only match if displaySubject takes
            // precedence over subject.
            activity.subject = QStringLiteral("plain");
            activity.displaySubject = text;
        } else if (field == QLatin1String("message")) {
            activity.message = text;
            role = ActivityListModel::MessageRole;
        } else if (field == QLatin1String("subject name")) {
            // Parameters are nested in a map of variants and no text role returns them, so this
            // field is read back through the whole activity. The same holds for the label of a
            // link.
            RichSubjectParameter parameter;
            parameter.name = text;
            activity.subjectRichParameters.insert(QStringLiteral("user"), QVariant::fromValue(parameter));
            role = ActivityListModel::ActivityRole;
        } else {
            ActivityLink link;
            link.label = text;
            link.verb = "WEB";
            activity.links.append(link);
            role = ActivityListModel::ActivityRole;
        }
        ActivityListModel model;
        model.addNotificationToActivityList(activity);
        QCOMPARE(model.rowCount(), 1);
        const QVariant value = model.data(model.index(0), role);
        QString shown = value.toString();
        if (field == QLatin1String("subject name"))
            shown = value.value<Activity>()
                        .subjectRichParameters.value(QStringLiteral("user"))
                        .value<RichSubjectParameter>()
                        .name;
        else if (field == QLatin1String("action label"))
            shown = value.value<Activity>().links.value(0).label;

        // Text that fits must come back unchanged, without an ellipsis.
        if (length <= RowText::maxLength) {
            QCOMPARE(shown, text);
            return;
        }
        QVERIFY(shown.size() <= RowText::maxLength);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        const QString kept = shown.chopped(1);
        QVERIFY(text.startsWith(kept));
        QVERIFY(!kept.back().isHighSurrogate());
        // The ellipsis costs one unit and a pair at the cut one more, so no more than two may be
        // missing. This keeps a model that cuts far too early from passing.
        QVERIFY(kept.size() >= RowText::maxLength - 2);
    }

    // Refreshes go on bringing new ids after the 100 kept: none of them is kept, and the rows
    // stay as they were.
    void capHoldsAcrossRefreshes()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        // Exactly as many activities as the model keeps: the pages 100 to 51 and 50 to 1 fill it,
        // and the more-activities row makes 101.
        scenario.addFileActivities(1, 100);
        ActivityListModel model(scenario.accountState());
        QVERIFY(fetchPage(model));
        QVERIFY(fetchPage(model, false));
        QCOMPARE(model.rowCount(), 101);
        // Five rounds with three new ids each, 101 to 115. The count of 101 also shows that no
        // second more-activities row is added by a refresh.
        for (qint64 next = 101; next < 116; next += 3) {
            scenario.addFileActivities(next, next + 2);
            QVERIFY(fetchPage(model));
            QCOMPARE(model.rowCount(), 101);
            QCOMPARE(model.finalList().constLast().type, Activity::DummyMoreActivitiesAvailableType);
        }
    }

    // Polls that each bring three new activities with a subject and a message of 1 MiB each:
    // what the model keeps of them is cut as it arrives, so its memory stays flat. Kept whole,
    // each poll would add 12 MiB (two texts of 2 MiB each, three times); the bound is a fraction
    // of the 120 MiB ten polls would add, far above what the transient reply costs.
    void largeTextsDoNotPileUp()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        ActivityListModel model(scenario.accountState());
        const QString large(1024 * 1024, QLatin1Char('t'));
        // Counts on across the polls, so every activity has a new id and file name and none is
        // skipped as already known.
        qint64 id = 0;
        const auto poll = [&] {
            // The server forgets the earlier activities, so each reply carries just three and
            // stays the same size from poll to poll.
            scenario.activities().clear();
            for (int i = 0; i < 3; ++i) {
                ++id;
                QJsonObject activity = scenario.fileActivity(id, QStringLiteral("big%1.txt").arg(id));
                activity.insert(QStringLiteral("subject"), large);
                activity.insert(QStringLiteral("message"), large);
                scenario.activities().addActivity(QStringLiteral("alice"), activity);
            }
            return fetchPage(model);
        };
        // The first polls settle the heap that replies of this size use.
        QVERIFY(poll());
        QVERIFY(poll());
        const qint64 before = PeakMemory::residentBytes();
        // A reading of zero would mean that the memory could not be measured, and the comparison
        // below would then say nothing.
        QVERIFY(before > 0);
        for (int i = 0; i < 10; ++i)
            QVERIFY(poll());
        const qint64 grown = PeakMemory::residentBytes() - before;
        // Two polls to settle and ten measured ones, three rows each. All 36 being present shows
        // that memory stayed low because texts were cut, not because rows were dropped.
        QCOMPARE(model.rowCount(), 36);
        for (const Activity &row : model.finalList())
            QVERIFY(row.subject.size() <= RowText::maxLength && row.message.size() <= RowText::maxLength);
        const qint64 bound = PeakMemory::boundOf(qint64(40) * 1024 * 1024);
        qInfo() << "resident memory over 10 polls grew by" << grown << "bytes, bound" << bound;
        QVERIFY2(grown < bound, qPrintable(QString::number(grown)));
    }

    void removeAccountEmptiesAllButErrors()
    {
        ActivityListModel model;
        Activity error = row(Activity::SyncFileItemType, "x", "file_changed", -1);
        error.syncFileItemStatus = SyncFileItem::Conflict;
        model.addErrorToActivityList(error, ActivityListModel::SyncError);
        QVERIFY(model.hasSyncConflicts());
        QCOMPARE(model.allConflicts().size(), 1);
        model.slotRemoveAccount();
        QCOMPARE(model.rowCount(), 0);
        // The error list outlives the rows, while the conflict flag follows the rows:
        // conflictFlagFollowsRemovals() checks that it is cleared by the same call.
        QCOMPARE(model.errorActivities().size(), 1);
        // The cursor is back at 0, the value a first request sends, so old ids do not limit a
        // later fetch.
        QCOMPARE(model.currentItem(), qint64(0));
    }
};

QTEST_MAIN(TestActivityListModel)
#include "testactivitylistmodel.moc"
