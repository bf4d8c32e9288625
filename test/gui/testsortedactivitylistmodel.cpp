// The order of the activity list: each of the eleven rules on a pair of rows that differ only
// there, the placeholders, rows of one second, and the order kept while the source changes.
#include "activitylistmodel.h"
#include "sortedactivitylistmodel.h"

#include <QTest>

using namespace HVC;

namespace {

// Starts out neutral: no links, no event type, undefined statuses and zero age. A test sets only
// the fields it is about, so two rows differ in nothing else that could decide their order.
struct Row
{
    Activity::Type type = Activity::ActivityType;
    QList<QByteArray> verbs;
    QString eventType;
    SyncResult::Status result = SyncResult::Undefined;
    SyncFileItem::Status item = SyncFileItem::NoStatus;
    // Larger means older. A negative value puts the row after the base time, which
    // orderFollowsRemovals() uses for a late arrival.
    int minutesAgo = 0;
};

// Turns a Row into the Activity the source model takes. The id is passed separately so that a test
// can recognise the row again in what the proxy shows.
Activity make(const Row &row, qint64 id)
{
    Activity activity;
    activity.type = row.type;
    activity.id = id;
    activity.eventType = row.eventType;
    activity.syncResultStatus = row.result;
    activity.syncFileItemStatus = row.item;
    // Counts back from a fixed base instead of the clock, so rows with equal minutesAgo share
    // exactly the same second. With 99 minutes the time is 1800000000 - 5940 = 1799994060.
    activity.dateTime = QDateTime::fromSecsSinceEpoch(1800000000 - row.minutesAgo * 60);
    for (const QByteArray &verb : row.verbs) {
        ActivityLink link;
        link.verb = verb;
        activity.links.append(link);
    }
    return activity;
}

// Reads the rows through the proxy, not the source, so the list holds the ids in sorted order, top
// row first.
QList<qint64> shownIds(const SortedActivityListModel &proxy)
{
    QList<qint64> ids;
    for (int r = 0; r < proxy.rowCount(); ++r)
        ids << proxy.index(r, 0).data(ActivityListModel::ActivityRole).value<Activity>().id;
    return ids;
}

} // namespace

// Has to stand outside the anonymous namespace, because the macro specialises a Qt template at
// global scope. Without it Row could not be a column type or be read by QFETCH.
Q_DECLARE_METATYPE(Row)

class TestSortedActivityListModel : public QObject
{
    Q_OBJECT

private slots:
    // Each data row names a pair, and firstShown() runs once for each. In the early pairs the
    // second row carries what a later rule favours, so a pair also checks that its own rule is
    // asked before that one.
    void firstShown_data()
    {
        QTest::addColumn<Row>("first");
        QTest::addColumn<Row>("second");
        const Row plain;
        // Applies one change to a fresh neutral Row and returns it, so that nothing leaks from one
        // pair to the next.
        auto with = [](auto change) {
            Row r;
            change(r);
            return r;
        };
        // Old rows that ought to come first, so time never decides.
        QTest::newRow("1 post") << with([](Row &r) {
            r.verbs = {"POST"};
            r.minutesAgo = 99;
        }) << with([](Row &r) {
            // Has the links of the next three rules together, and is newer too: a single POST must
            // still beat them all.
            r.verbs = {"REPLY", "WEB", "DELETE"};
        });
        QTest::newRow("2 reply") << with([](Row &r) {
            r.verbs = {"REPLY"};
            r.minutesAgo = 99;
        }) << with([](Row &r) {
            r.verbs = {"WEB", "DELETE"};
        });
        QTest::newRow("3 web") << with([](Row &r) {
            r.verbs = {"WEB"};
            r.minutesAgo = 99;
        }) << with([](Row &r) { r.verbs = {"DELETE"}; });
        QTest::newRow("4 delete, also as a fifth link") << with([](Row &r) {
            // Four links that match no rule come before the DELETE, so looking only at the leading
            // links would miss it.
            r.verbs = {"X", "X", "X", "X", "DELETE"};
            r.minutesAgo = 99;
        }) << with([](Row &r) { r.eventType = "security"; });
        QTest::newRow("5 security") << with([](Row &r) {
            r.eventType = "security";
            r.minutesAgo = 99;
        }) << with([](Row &r) {
            r.result = SyncResult::Error;
            r.type = Activity::SyncResultType;
        });
        QTest::newRow("6 result problem") << with([](Row &r) {
            r.type = Activity::SyncResultType;
            r.result = SyncResult::Problem;
            r.minutesAgo = 99;
        }) << with([](Row &r) {
            r.type = Activity::SyncFileItemType;
            r.item = SyncFileItem::Conflict;
        });
        QTest::newRow("7 failed item above a successful one") << with([](Row &r) {
            // Both rows have the same type, so rule 8 cannot settle the pair and only the item
            // status can.
            r.type = Activity::SyncFileItemType;
            r.item = SyncFileItem::NormalError;
            r.minutesAgo = 99;
        }) << with([](Row &r) {
            r.type = Activity::SyncFileItemType;
            r.item = SyncFileItem::Success;
        });
        QTest::newRow("8 type") << with([](Row &r) {
            r.type = Activity::NotificationType;
            r.minutesAgo = 99;
        }) << with([](Row &r) { r.type = Activity::SyncFileItemType; });
        QTest::newRow("9 result status") << with([](Row &r) {
            r.type = Activity::SyncResultType;
            r.result = SyncResult::NotYetStarted;
            r.minutesAgo = 99;
        }) << with([](Row &r) {
            r.type = Activity::SyncResultType;
            r.result = SyncResult::Success;
        });
        QTest::newRow("10 item status") << with([](Row &r) {
            r.type = Activity::SyncFileItemType;
            r.item = SyncFileItem::SoftError;
            r.minutesAgo = 99;
        }) << with([](Row &r) {
            r.type = Activity::SyncFileItemType;
            r.item = SyncFileItem::Conflict;
        });
        // The only pair where time decides: both rows are neutral, and the second is five minutes
        // older.
        QTest::newRow("11 newest first") << plain << with([](Row &r) { r.minutesAgo = 5; });
    }

    void firstShown()
    {
        QFETCH(Row, first);
        QFETCH(Row, second);
        // Tries both orders of arrival. If the proxy saw the two rows as equal, the order of
        // insertion could give the right answer by luck in one of the runs, but not in both.
        for (bool firstInsertedFirst : {true, false}) {
            ActivityListModel source;
            SortedActivityListModel proxy;
            proxy.setSourceModel(&source);
            if (firstInsertedFirst) {
                source.addSyncFileItemToActivityList(make(first, 1));
                source.addSyncFileItemToActivityList(make(second, 2));
            } else {
                source.addSyncFileItemToActivityList(make(second, 2));
                source.addSyncFileItemToActivityList(make(first, 1));
            }
            // The parentheses keep the comma inside the braces from splitting the macro's
            // arguments.
            QCOMPARE(shownIds(proxy), (QList<qint64>{1, 2}));
        }
    }

    void placeholders()
    {
        ActivityListModel source;
        SortedActivityListModel proxy;
        proxy.setSourceModel(&source);
        Row more;
        more.type = Activity::DummyMoreActivitiesAvailableType;
        Row fetching;
        fetching.type = Activity::DummyFetchingActivityType;
        // Added in the reverse of the expected order, all with the same time, so neither arrival
        // order nor age can put the placeholders at the two ends.
        source.addSyncFileItemToActivityList(make(more, -1));
        source.addSyncFileItemToActivityList(make(Row(), 10));
        source.addSyncFileItemToActivityList(make(fetching, -2));
        QCOMPARE(shownIds(proxy), (QList<qint64>{-2, 10, -1}));
    }

    // Times are whole seconds: rows of one second still come newest first, by the server's
    // numbering where there is one, by arrival for the program's own rows, in every order of
    // arrival and after a change that sorts them again.
    void sameSecondNewestFirst_data()
    {
        QTest::addColumn<Activity::Type>("type");
        QTest::addColumn<QList<qint64>>("arrivalIds");
        QTest::addColumn<QList<int>>("shownArrivals");
        // The ids decide here: 103, 102, 101 are arrivals 1, 2, 0. Newest arrival first would give
        // 2, 1, 0 instead.
        QTest::newRow("server activities")
            << Activity::ActivityType << QList<qint64>{101, 103, 102} << QList<int>{1, 2, 0};
        QTest::newRow("server notifications")
            << Activity::NotificationType << QList<qint64>{7, 5, 6} << QList<int>{0, 2, 1};
        QTest::newRow("own rows without ids")
            << Activity::SyncFileItemType << QList<qint64>{0, 0, 0} << QList<int>{2, 1, 0};
        // Negative ids must not count as a numbering. Sorted by id, highest first, these would
        // give 1, 2, 0, but the last arrival has to come first.
        QTest::newRow("own error rows with hashed ids")
            << Activity::SyncFileItemType << QList<qint64>{-90, -10, -50} << QList<int>{2, 1, 0};
    }

    void sameSecondNewestFirst()
    {
        QFETCH(Activity::Type, type);
        QFETCH(QList<qint64>, arrivalIds);
        QFETCH(QList<int>, shownArrivals);
        ActivityListModel source;
        SortedActivityListModel proxy;
        proxy.setSourceModel(&source);
        for (int i = 0; i < arrivalIds.size(); ++i) {
            Row row;
            row.type = type;
            Activity activity = make(row, arrivalIds.at(i));
            // The subject records the arrival, since the ids may all be 0 and could not tell the
            // rows apart.
            activity.subject = QStringLiteral("arrival-%1").arg(i);
            source.addSyncFileItemToActivityList(activity);
        }
        const auto shown = [&proxy] {
            QStringList subjects;
            for (int r = 0; r < proxy.rowCount(); ++r)
                subjects << proxy.index(r, 0).data(ActivityListModel::ActivityRole).value<Activity>().subject;
            return subjects;
        };
        QStringList expected;
        for (int arrival : shownArrivals)
            expected << QStringLiteral("arrival-%1").arg(arrival);
        QCOMPARE(shown(), expected);
        // Called by name through the meta-object; QVERIFY fails if no such method can be invoked.
        // The order must survive the refresh.
        QVERIFY(QMetaObject::invokeMethod(&source, "refreshTimes"));
        QCOMPARE(shown(), expected);
        // Makes the proxy drop its mapping and sort again from scratch, so an order that held only
        // through step-by-step insertion would show up here.
        proxy.invalidate();
        QCOMPARE(shown(), expected);
    }

    void orderFollowsRemovals()
    {
        ActivityListModel source;
        SortedActivityListModel proxy;
        proxy.setSourceModel(&source);
        for (int i = 0; i < 20; ++i) {
            Row r;
            // 7 and 20 share no factor, so the 20 rows get 20 different ages from 0 to 19, in
            // mixed order: 0, 7, 14, 1, 8 and so on.
            r.minutesAgo = (i * 7) % 20;
            if (i % 5 == 0)
                r.verbs = {"POST"};
            source.addSyncFileItemToActivityList(make(r, i));
        }
        source.removeActivityFromActivityList(3);
        source.removeActivityFromActivityList(0);
        Row late;
        // One minute newer than the newest row so far, yet it must stay below the POST rows.
        late.minutesAgo = -1;
        source.addSyncFileItemToActivityList(make(late, 100));
        const QList<qint64> ids = shownIds(proxy);
        // 20 added, 2 removed, 1 added.
        QCOMPARE(ids.size(), 19);
        // Ids 15, 10 and 5 are 5, 10 and 15 minutes old. Id 0, the newest POST row, is among those
        // removed.
        QCOMPARE(ids.mid(0, 3), (QList<qint64>{15, 10, 5})); // the POST rows, newest first
        QCOMPARE(ids.at(3), qint64(100));
        // Checks the remaining plain rows pairwise; the bound r + 1 keeps the second index inside
        // the list.
        for (int r = 4; r + 1 < ids.size(); ++r) {
            const auto a = proxy.index(r, 0).data(ActivityListModel::ActivityRole).value<Activity>();
            const auto b = proxy.index(r + 1, 0).data(ActivityListModel::ActivityRole).value<Activity>();
            QVERIFY(a.dateTime >= b.dateTime);
        }
    }
};

QTEST_GUILESS_MAIN(TestSortedActivityListModel)
#include "testsortedactivitylistmodel.moc"
