// The sharee search model against the test server's sharee search, and the order of the sorted
// share model: the delay after typing, the blocklist, exact matches, the global-search row and
// its mode, the server's errors; the sharing view's order as a table of pairs.
#include "filedetails/shareemodel.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "logcapture.h"
#include "serveraccount.h"
#include "theme.h"
#include "sharingserver.h"
#include "temporaryconfig.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using TestServer::Fault;
using TestServer::OcsSharingHandler;

// The call runs during static initialisation, before the main that QTEST_MAIN supplies. The
// variable is never read and exists only to trigger the call, hence maybe_unused.
[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {

constexpr int waitMs = 10000;

// One element of the arrays that setShareeData takes: the label sits at the top level, while type
// and id are nested under "value".
QJsonObject entry(const QString &label, const QString &shareWith, int type)
{
    return QJsonObject{
        {"label", label}, {"value", QJsonObject{{"shareType", type}, {"shareWith", shareWith}}}};
}

// Reads only through the model interface, so it serves the search model and the sorted proxy
// alike, and one comparison covers both row texts and row order.
QStringList displays(const QAbstractItemModel &model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.index(row, 0).data(Qt::DisplayRole).toString();
    return list;
}

// The count covers the whole life of the server, not just the last step, so tests compare running
// totals: 1 after a first search, 2 after the next.
int shareeSearches(TestServer::FileServer &server)
{
    return server.journal().count("GET", "/sharees$");
}

// A share of a kind for the order table: "link:B" (label B), "user:Zed" (recipient Zed),
// "user:" (no recipient), "placeholder", "internal", "drop".
SharePtr shareFor(const QString &description)
{
    // One account, created on the first call, is shared by all these shares; the order tests need
    // no server.
    static const auto account = Account::create();
    // "user:Zed" splits into kind "user" and name "Zed". "placeholder" has no colon, so it is all
    // kind and the name is empty, the same as for "user:".
    const auto kind = description.section(QLatin1Char(':'), 0, 0);
    const auto name = description.section(QLatin1Char(':'), 1);
    // Links return early because their name is a label passed to LinkShare, not a recipient.
    if (kind == QLatin1String("link"))
        return QSharedPointer<LinkShare>::create(account, description, "alice", "alice", "Alice", "/f",
            QString(), "tk", SharePermissionRead, false, QUrl(), QDate(), QString(), name, false);
    static const QHash<QString, Share::ShareType> types{{"placeholder", Share::TypePlaceholderLink},
        {"internal", Share::TypeInternalLink}, {"drop", Share::TypeSecureFileDropPlaceholderLink},
        {"user", Share::TypeUser}, {"group", Share::TypeGroup}, {"email", Share::TypeEmail},
        {"remote", Share::TypeRemote}, {"team", Share::TypeTeam}, {"room", Share::TypeRoom}};
    // A kind missing from the table gives the enum's zero value, not an error, so add a new kind
    // to the table before using it in a description.
    const auto type = types.value(kind);
    // The recipient stays null without a name or for a negative share type. The cast relies on
    // Share and Sharee using the same numbers for the recipient kinds.
    const auto sharee =
        name.isEmpty() || type < 0 ? ShareePtr() : ShareePtr::create(name, name, Sharee::Type(type));
    return SharePtr::create(
        account, description, "alice", "alice", "Alice", "/f", type, false, SharePermissionRead, sharee);
}

// lessThan is protected in the Qt proxy base; making it public lets a test compare a single pair
// without running a sort.
class ExposedSortedShareModel : public SortedShareModel
{
public:
    using SortedShareModel::lessThan;
};

// The description is also the display text, so a sorted view can be checked by reading the
// descriptions back. The parent owns the model, and the model owns its items.
QStandardItemModel *sourceOf(const QStringList &descriptions, QObject *parent)
{
    auto *model = new QStandardItemModel(parent);
    for (const auto &description : descriptions) {
        auto *item = new QStandardItem(description);
        item->setData(QVariant::fromValue(shareFor(description)), ShareModel::ShareRole);
        model->appendRow(item);
    }
    return model;
}

} // namespace

class TestShareeModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

    // Gives each test its own server, account state and model. Members are destroyed in reverse
    // order, so the model goes first, before the state it was given as a raw pointer and before
    // the server fixture.
    struct Search
    {
        Search()
        {
            sharing = addSharing(fixture.server());
            state = AccountStatePtr(new AccountState(fixture.account()));
            model.setAccountState(state.data());
        }
        ServerAccount fixture;
        OcsSharingHandler *sharing = nullptr;
        AccountStatePtr state;
        ShareeModel model;

        // Types and waits for the reply.
        bool search(const QString &text)
        {
            // The spy must exist before the text is set, or early signals would be missed. The
            // rows are cleared as soon as the text changes, so the wait is for a second signal;
            // stopping at the first could read an empty model. Passing the current text again
            // starts no search, so the wait would run out and return false.
            QSignalSpy ready(&model, &ShareeModel::shareesReady);
            model.setSearchString(text);
            return QTest::qWaitFor([&] { return ready.count() >= 2; }, waitMs);
        }
    };

private slots:
    void initTestCase()
    {
        // Test mode redirects Qt's standard paths away from the user's own, so it is switched on
        // before the configuration is created.
        QStandardPaths::setTestModeEnabled(true);
        _config = std::make_unique<TemporaryConfig>();
        QVERIFY(_config->isValid());
    }

    void typingSendsOneRequestAfterTheLastKey()
    {
        Search s;
        QVERIFY(s.fixture.isValid());
        s.sharing->setShareeDirectory({{"Bob", "bob", 0}});
        // Checks the model's signals and indexes during all the steps below and reports a breach
        // as a test failure.
        QAbstractItemModelTester tester(&s.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(s.search(QStringLiteral("bob")));
        // Bob and the global-search row.
        QCOMPARE(s.model.rowCount(), 2);

        QElapsedTimer sinceLast;
        // The keys are 50 ms apart, less than the search delay, so each one has to restart the
        // delay for the request count to stay at 1.
        for (const auto *text : {"a", "al", "ale"}) {
            s.model.setSearchString(QString::fromLatin1(text));
            // Restarted on each key, so the time measured below runs from "ale", the last one.
            sinceLast.start();
            // Each change clears the rows at once.
            QCOMPARE(s.model.rowCount(), 0);
            QTest::qWait(50);
        }
        // The one request so far is the earlier search for "bob".
        QCOMPARE(shareeSearches(s.fixture.server()), 1);
        QVERIFY(QTest::qWaitFor([&] { return shareeSearches(s.fixture.server()) == 2; }, waitMs));
        // The 20 ms allowance covers the clock being started just after the text was set, and
        // timers that fire slightly early.
        QVERIFY2(sinceLast.elapsed() >= ShareeModel::searchDelayMs - 20,
            qPrintable(QString::number(sinceLast.elapsed())));
        // Another full delay shows that "a" and "al" send no late requests of their own.
        QTest::qWait(ShareeModel::searchDelayMs + 100);
        QCOMPARE(shareeSearches(s.fixture.server()), 2);
        const auto query = s.fixture.server().journal().matching("GET", "/sharees$").last().query;
        QVERIFY(query.contains("search=ale"));
        QVERIFY(query.contains("itemType=file"));
        QVERIFY(query.contains("lookup=false"));
        QVERIFY(query.contains("perPage=50"));

        // The same text again neither clears nor searches.
        QVERIFY(QTest::qWaitFor([&] { return !s.model.fetchOngoing(); }, waitMs));
        // Taken only once the fetch has ended, since a reply still on its way could change the
        // count.
        const int rows = s.model.rowCount();
        s.model.setSearchString(QStringLiteral("ale"));
        QCOMPARE(s.model.rowCount(), rows);
        QTest::qWait(ShareeModel::searchDelayMs + 100);
        QCOMPARE(shareeSearches(s.fixture.server()), 2);
    }

    void emptyTextSearchesNothing()
    {
        Search s;
        QVERIFY(s.fixture.isValid());
        s.model.setSearchString(QStringLiteral("x"));
        // No event loop runs between the two calls, so the delay begun by "x" is still pending
        // here and clearing the text has to cancel it.
        s.model.setSearchString(QString());
        QTest::qWait(ShareeModel::searchDelayMs + 100);
        QCOMPARE(shareeSearches(s.fixture.server()), 0);
        QCOMPARE(s.model.rowCount(), 0);
    }

    // A recipient with a share already is not offered; one of another type with the same id is.
    void blocklistByTypeAndId()
    {
        Search s;
        QVERIFY(s.fixture.isValid());
        s.sharing->setShareeDirectory({{"Alex", "alex", 0}, {"Alex team", "alex", 1}, {"Alexa", "alexa", 0}});
        QVERIFY(s.search(QStringLiteral("ale")));
        // Rows are grouped by kind, users before groups: "Alexa" moves ahead of "Alex team"
        // although the directory lists it last.
        QCOMPARE(displays(s.model), (QStringList{"Alex", "Alexa", "Alex team (group)", "Search globally"}));

        QSignalSpy ready(&s.model, &ShareeModel::shareesReady);
        // The 7 is not a sharee and is dropped, which leaves a list of size 1. The signal is
        // counted without running the event loop, so the present rows are filtered at once rather
        // than after a new reply.
        s.model.setShareeBlocklist(
            {QVariant::fromValue(ShareePtr::create("alex", "Alex", Sharee::User)), QVariant(7)});
        QCOMPARE(ready.count(), 1);
        QCOMPARE(s.model.shareeBlocklist().size(), 1);
        QCOMPARE(displays(s.model), (QStringList{"Alexa", "Alex team (group)", "Search globally"}));

        // The blocklist outlives the search: the rows of a new reply are filtered by it too.
        QVERIFY(s.search(QStringLiteral("alex")));
        QCOMPARE(displays(s.model), (QStringList{"Alexa", "Alex team (group)", "Search globally"}));
    }

    // A match in a group and in its exact twin appears twice, exact matches last.
    void exactDuplicates()
    {
        Search s;
        QVERIFY(s.fixture.isValid());
        // Sets the reply's groups directly, because the test needs Bob both under "users" and
        // under "exact".
        s.sharing->setShareeData(QJsonObject{{"users", QJsonArray{entry("Bob", "bob", 0)}},
            {"groups", QJsonArray{entry("Bobs", "bobs", 1)}},
            {"exact", QJsonObject{{"users", QJsonArray{entry("Bob", "bob", 0)}}}}});
        QVERIFY(s.search(QStringLiteral("bob")));
        QCOMPARE(displays(s.model), (QStringList{"Bob", "Bobs (group)", "Bob", "Search globally"}));
        QCOMPARE(s.model.index(0).data(ShareeModel::TypeRole).toInt(), 0);
        // Row 3 is the global-search row, which follows the three matches and has a type of its
        // own.
        QCOMPARE(s.model.index(3).data(ShareeModel::TypeRole).toInt(), int(Sharee::LookupServerSearch));
        QVERIFY(s.model.index(3)
                    .data(ShareeModel::IconRole)
                    .toString()
                    .startsWith(QStringLiteral("image://svgimage-custom-color/magnifying-glass.svg/")));
        // The entry for Bob carries no icon, so the role is an empty string.
        QVERIFY(s.model.index(0).data(ShareeModel::IconRole).toString().isEmpty());
    }

    void additionalInformation()
    {
        Search s;
        QVERIFY(s.fixture.isValid());
        s.sharing->setShareeDirectory({{"Ann", "ann", 0, "Sales"}});
        QVERIFY(s.search(QStringLiteral("ann")));
        QCOMPARE(s.model.index(0).data(Qt::DisplayRole).toString(), QStringLiteral("Ann (Sales)"));
        // The completer's text adds the id to the displayed text, so "Ann (Sales)" becomes "Ann
        // (Sales) (ann)".
        QCOMPARE(s.model.index(0).data(ShareeModel::AutoCompleterStringMatchRole).toString(),
            QStringLiteral("Ann (Sales) (ann)"));
        const auto sharee = s.model.index(0).data(ShareeModel::ShareeRole).value<ShareePtr>();
        QCOMPARE(sharee->shareWith(), QStringLiteral("ann"));
    }

    // A global search is a one-off: the next reply puts the mode back to local.
    void globalSearch_data()
    {
        // Both cases end in a row of type LookupServerSearchResults; only its text tells an empty
        // result from a list of matches.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("no matches") << "nobody" << QStringList{"No results found"};
        QTest::newRow("matches") << "far" << QStringList{"Far Away (remote)", "Global search results"};
    }

    void globalSearch()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        Search s;
        QVERIFY(s.fixture.isValid());
        // The last field keeps this entry out of local replies: "far" first yields only the
        // global-search row, and the person appears once lookup=true is sent.
        s.sharing->setShareeDirectory({{"Far Away", "far@elsewhere", 6, {}, true}});
        QVERIFY(s.search(text));
        QCOMPARE(displays(s.model), QStringList{"Search globally"});

        // Created after the local search, so the counts below cover the global one alone.
        QSignalSpy modes(&s.model, &ShareeModel::lookupModeChanged);
        QSignalSpy ready(&s.model, &ShareeModel::shareesReady);
        s.model.searchGlobally();
        // The mode changes and the rows are cleared within the call, before any reply.
        QCOMPARE(s.model.lookupMode(), ShareeModel::LookupMode::GlobalSearch);
        QCOMPARE(s.model.rowCount(), 0);
        QVERIFY(QTest::qWaitFor([&] { return ready.count() >= 2; }, waitMs));
        QCOMPARE(displays(s.model), rows);
        QCOMPARE(s.model.index(s.model.rowCount() - 1).data(ShareeModel::TypeRole).toInt(),
            int(Sharee::LookupServerSearchResults));
        QCOMPARE(s.model.lookupMode(), ShareeModel::LookupMode::LocalSearch);
        // One change to global and one back to local.
        QCOMPARE(modes.count(), 2);
        QVERIFY(
            s.fixture.server().journal().matching("GET", "/sharees$").last().query.contains("lookup=true"));

        // Back to local: the row offers a global search again.
        QVERIFY(s.search(text + QStringLiteral("x")));
        QCOMPARE(displays(s.model), QStringList{"Search globally"});
    }

    void serverErrorKeepsGlobalMode()
    {
        Search s;
        QVERIFY(s.fixture.isValid());
        QVERIFY(s.search(QStringLiteral("bob")));
        // Added after the first search and used once, so it hits the global request. The HTTP
        // status and the status in the body are both 503, so the check below does not tell which
        // of them is reported.
        s.fixture.server().faults().add(
            Fault::onPath("/sharees$")
                .once()
                .reply(503, R"({"ocs":{"meta":{"statuscode":503,"message":"busy"},"data":[]}})",
                    "application/json"));
        QSignalSpy errors(&s.model, &ShareeModel::displayErrorMessage);
        s.model.searchGlobally();
        QVERIFY(s.model.fetchOngoing());
        QVERIFY(errors.wait(waitMs));
        QCOMPARE(errors.first().at(0).toInt(), 503);
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("busy"));
        QVERIFY(!s.model.fetchOngoing());
        // Only a successful reply resets the mode. After an error it stays global and the model
        // stays empty, without even the global-search row.
        QCOMPARE(s.model.lookupMode(), ShareeModel::LookupMode::GlobalSearch);
        QCOMPARE(s.model.rowCount(), 0);
    }

    // The reply holds names and addresses: only its size is logged.
    void replyNotLogged()
    {
        Search s;
        QVERIFY(s.fixture.isValid());
        s.sharing->setShareeDirectory({{"Secret Person", "secret.person@example.org", 4}});
        // The rule turns the category's messages on; with them off, the zero counts below would
        // prove nothing.
        LogCapture log(QStringLiteral("com.brevora.*=true"));
        QVERIFY(s.search(QStringLiteral("secret")));
        QCOMPARE(s.model.rowCount(), 2);
        // Shows that the reply's line was captured. The searched text "secret" contains neither of
        // the strings counted next, so logging the search itself would not disturb the result.
        QVERIFY(log.contains(QStringLiteral("Reply:"), "com.brevora.shareemodel"));
        QCOMPARE(log.count(QStringLiteral("secret.person")), 0);
        QCOMPARE(log.count(QStringLiteral("Secret Person")), 0);
    }

    void shareeFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("format");
        QTest::newRow("user") << int(Sharee::User) << "Kim";
        QTest::newRow("group") << int(Sharee::Group) << "Kim (group)";
        QTest::newRow("email") << int(Sharee::Email) << "Kim (email)";
        QTest::newRow("federated") << int(Sharee::Federated) << "Kim (remote)";
        QTest::newRow("team") << int(Sharee::Team) << "Kim (team)";
        QTest::newRow("room") << int(Sharee::Room) << "Kim (conversation)";
        // The global-search row gets no suffix, so its label is shown unchanged.
        QTest::newRow("global search row") << int(Sharee::LookupServerSearch) << "Kim";
    }

    void shareeFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, format);
        QCOMPARE(Sharee(QStringLiteral("kim"), QStringLiteral("Kim"), Sharee::Type(type)).format(), format);
    }

    // The icon's colour follows the theme; the server's colour suffix is dropped.
    void shareeIcon()
    {
        const auto colour = Theme::instance()->darkMode() ? QStringLiteral("white") : QStringLiteral("black");
        Sharee sharee(QStringLiteral("kim"), QStringLiteral("Kim"), Sharee::User,
            QStringLiteral("https://h/icon/black"));
        QCOMPARE(sharee.iconUrl(), QStringLiteral("https://h/icon"));
        // An icon address alone gives no coloured address; the colourful flag has to be set as
        // well.
        QVERIFY(sharee.iconUrlColoured().isEmpty());
        QVERIFY(!sharee.updateIconUrl());
        sharee.setIsIconColourful(true);
        QCOMPARE(sharee.iconUrlColoured(),
            QStringLiteral("image://svgimage-custom-color/https://h/icon/") + colour);
        QVERIFY(!sharee.updateIconUrl());

        // The reverse case: with the flag but no icon address the result is empty, not a bare
        // prefix and colour.
        Sharee plain(QStringLiteral("kim"), QStringLiteral("Kim"), Sharee::User);
        plain.setIsIconColourful(true);
        QVERIFY(plain.iconUrlColoured().isEmpty());
    }

    // "less" means that left sorts strictly before right. Kind is compared first, then label or
    // recipient name.
    void order_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<bool>("less");
        QTest::newRow("capital B before small b") << "link:B"
                                                  << "link:b" << true;
        QTest::newRow("small b after capital B") << "link:b"
                                                 << "link:B" << false;
        // Equal items must give false; a comparison that is true both ways breaks the strict
        // ordering sorting depends on.
        QTest::newRow("equal labels") << "link:x"
                                      << "link:x" << false;
        QTest::newRow("empty labels") << "link:"
                                      << "link:" << false;
        // The names alone would give the opposite order, so this row shows that the kind decides.
        QTest::newRow("kind before name") << "user:Zed"
                                          << "group:Amy" << true;
        QTest::newRow("name within a kind") << "user:Amy"
                                            << "user:Zed" << true;
        QTest::newRow("placeholder first") << "placeholder"
                                           << "link:A" << true;
        QTest::newRow("internal last") << "internal"
                                       << "room:A" << false;
        QTest::newRow("anything before internal") << "room:A"
                                                  << "internal" << true;
        QTest::newRow("links before others") << "link:Z"
                                             << "user:A" << true;
        QTest::newRow("others after links") << "user:A"
                                            << "link:Z" << false;
        QTest::newRow("drop placeholder before users") << "drop"
                                                       << "user:A" << true;
        // These two rows cover a null recipient on either side: it sorts after a named one of the
        // same kind.
        QTest::newRow("no recipient after one") << "user:"
                                                << "user:Zed" << false;
        QTest::newRow("recipient before none") << "user:Zed"
                                               << "user:" << true;
        QTest::newRow("email before remote") << "email:b"
                                             << "remote:a" << true;
    }

    void order()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(bool, less);
        ExposedSortedShareModel sorted;
        // The proxy is never given this source: lessThan takes source indexes, so the pair can be
        // compared directly.
        auto *source = sourceOf({left, right}, &sorted);
        QCOMPARE(sorted.lessThan(source->index(0, 0), source->index(1, 0)), less);
    }

    void sortsItsSource()
    {
        SortedShareModel sorted;
        QAbstractItemModelTester tester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto *source = sourceOf({"internal", "user:Zed", "room:Amy", "link:b", "group:Amy", "placeholder",
                                    "link:B", "user:Bea", "drop"},
            &sorted);
        // Setting the source is enough to get the order; the test never calls sort.
        sorted.setSourceModel(source);
        QCOMPARE(displays(sorted),
            (QStringList{"placeholder", "link:B", "link:b", "drop", "user:Bea", "user:Zed", "group:Amy",
                "room:Amy", "internal"}));

        // Dynamic: a new row takes its place at once.
        auto *item = new QStandardItem(QStringLiteral("email:x"));
        // The share is set before the row is appended, because its place is worked out on
        // insertion.
        item->setData(QVariant::fromValue(shareFor(QStringLiteral("email:x"))), ShareModel::ShareRole);
        source->appendRow(item);
        // Rows 0 to 6 are the placeholder, two links, the drop placeholder, two users and the
        // group; email comes next, ahead of the room and the internal link.
        QCOMPARE(displays(sorted).indexOf(QStringLiteral("email:x")), 7);
    }
};

// The test class is declared in this source file, so its moc output has to be included below for
// Q_OBJECT to link.
QTEST_MAIN(TestShareeModel)
#include "testshareemodel.moc"
