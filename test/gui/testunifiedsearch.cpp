// The unified search model against the test server's search app: the debounced term, the
// provider list, ordering and paging of the rows, failures and superseded requests; then the
// links, icons and placeholders of the rows, and what a click on a result opens.
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "urlcapture.h"

#include "faulttable.h"
#include "folderman.h"
#include "ocsunifiedsearchhandler.h"
#include "unifiedsearchresultslistmodel.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;
using HVC::TestServer::JournalEntry;
using HVC::TestServer::OcsUnifiedSearchHandler;

namespace {

using Model = UnifiedSearchResultsListModel;
// Upper bound for the waits, not a fixed delay: the waits return as soon as their condition holds,
// so only a failing test spends the full ten seconds.
constexpr int replyTimeoutMs = 10000;
// Short enough to keep the tests quick, long enough for a test to type a few terms in it.
constexpr std::chrono::milliseconds quickDebounce{50};

// [^/]+ stands for exactly one path segment, the provider id, so the request for the provider list
// itself does not match. The pattern serves both to pick journal entries and to place a fault on
// whichever provider is searched.
const QString searchPaths = QStringLiteral("^/ocs/v2.php/search/providers/[^/]+/search$");

// A connected account whose server runs the search app, and that account's model.
struct SearchScenario
{
    // Must stay the first member. Members are destroyed in reverse order, so the model goes away
    // before the scenario whose account state it was built on.
    FolderScenario scenario;
    // Not owned here. The constructor hands the handler over to the server, and the tests go on
    // configuring it through this pointer.
    OcsUnifiedSearchHandler *search = nullptr;
    std::unique_ptr<Model> model;

    SearchScenario()
    {
        // The raw pointer has to be taken before the move, because the local unique_ptr is empty
        // afterwards.
        auto handler = std::make_unique<OcsUnifiedSearchHandler>();
        search = handler.get();
        scenario.server().addHandler(std::move(handler));
        model = std::make_unique<Model>(scenario.accountState());
        // Each scenario starts with the quick pause; a test that needs another one sets it again
        // after construction.
        model->setSearchTermEditingFinishedTimeout(quickDebounce);
    }

    // Waits for the account to connect, but only if the setup worked. The tests call it before
    // they configure providers or set a term.
    bool isValid() { return scenario.isValid() && scenario.waitConnected(); }

    QList<JournalEntry> searches() { return scenario.server().journal().matching("GET", searchPaths); }
    // The closing $ keeps the searches out of the count, since their paths go on with
    // "/<id>/search".
    int providerRequests()
    {
        return scenario.server().journal().count("GET", "^/ocs/v2.php/search/providers$");
    }
    // Gives a fault limited to one provider's search path. It has no effect yet: the caller chains
    // once() or delay() to it and adds it to the server's faults.
    Fault onProvider(const QString &id)
    {
        return Fault::onPath(OcsUnifiedSearchHandler::searchPathPattern(id));
    }
};

// Numbers the titles from 1, so entries("f", 2) gives f1 and f2. Titles with different prefixes
// show in the expected row lists which provider a row came from.
QList<QJsonObject> entries(const QString &prefix, int count)
{
    QList<QJsonObject> list;
    for (int i = 1; i <= count; ++i)
        list << OcsUnifiedSearchHandler::entry(prefix + QString::number(i), QStringLiteral("sub"));
    return list;
}

// Takes the second segment from the end: "/ocs/v2.php/search/providers/mail/search" gives "mail".
// The result means something only for entries that matched searchPaths.
QString providerOf(const JournalEntry &e)
{
    return QString::fromUtf8(e.path).section(QLatin1Char('/'), -2, -2);
}

// An absent item and an empty one both come back as an empty string, so the tests that need a
// parameter to be missing ask hasQueryItem instead. QUrlQuery leaves a plus sign alone and does
// not turn it into a blank.
QString queryItem(const JournalEntry &e, const QString &name)
{
    return QUrlQuery(QString::fromUtf8(e.query)).queryItemValue(name, QUrl::FullyDecoded);
}

// Every row as "<provider>:<title>", a trigger row as "<provider>:more".
QStringList rows(const Model &model)
{
    QStringList list;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i);
        const QString provider = index.data(Model::ProviderIdRole).toString();
        // The row type decides, not the title, so the text of a trigger row cannot make it look
        // like a result or the other way round.
        const bool trigger =
            index.data(Model::TypeAsStringRole).toString() == QLatin1String("FetchMoreTrigger");
        list << provider + QLatin1Char(':')
                + (trigger ? QStringLiteral("more") : index.data(Model::TitleRole).toString());
    }
    return list;
}

// Sets the term and waits until every provider has answered.
bool search(Model &model, const QString &term)
{
    // The term has to differ from the current one and at least one usable provider must exist.
    // Otherwise no search starts, the wait for the signal runs out and the result is false. Tests
    // that expect no search therefore call setSearchTerm themselves.
    model.setSearchTerm(term);
    // Creating the spy after setting the term loses nothing: the debounce timer needs the event
    // loop, which first turns again inside wait().
    QSignalSpy started(&model, &Model::isSearchInProgressChanged);
    if (!model.isSearchInProgress() && !started.wait(replyTimeoutMs))
        return false;
    return QTest::qWaitFor([&] { return !model.isSearchInProgress(); }, replyTimeoutMs);
}

// The model names the provider at once when it accepts the click, so a refused click returns false
// without waiting. True means only that the request has ended, not that rows were added.
bool fetchMore(Model &model, const QString &providerId)
{
    model.fetchMoreTriggerClicked(providerId);
    if (model.currentFetchMoreInProgressProviderId() != providerId)
        return false;
    return QTest::qWaitFor(
        [&] { return model.currentFetchMoreInProgressProviderId().isEmpty(); }, replyTimeoutMs);
}

} // namespace

// The fixture lives as long as the whole run, while each test builds its own SearchScenario on the
// stack. That way journal entries, faults and the learnt provider list do not carry over from one
// test to the next.
class TestUnifiedSearch : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    // The dot destroys the fixture after the last test; the arrow in cleanup() calls the fixture's
    // own reset() after each test and keeps the object.
    void cleanupTestCase() { _registry.reset(); }
    void cleanup() { _registry->reset(); }

    // Typing a, ab, abc within the pause sends one search per provider, for abc, once: the
    // timer does not tick on after it fired.
    void oneSearchPerPauseInTyping()
    {
        SearchScenario s;
        QVERIFY(s.isValid());
        // Replaces quickDebounce with the model's own constant, which the wait of two pauses
        // further down is measured by.
        s.model->setSearchTermEditingFinishedTimeout(Model::searchTermEditingFinishedTimeout);
        s.search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1),
            OcsUnifiedSearchHandler::provider("mail", "Mail", 2)});
        s.search->setEntries("files", entries("f", 2));

        // The three terms are set without returning to the event loop, so the timer cannot fire in
        // between, and each of them must leave the model waiting.
        for (const QString term : {"a", "ab", "abc"}) {
            s.model->setSearchTerm(term);
            QVERIFY(s.model->waitingForSearchTermEditEnd());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!s.model->waitingForSearchTermEditEnd(), replyTimeoutMs);
        // Two searches for one term: mail has no entries here, but it is asked all the same.
        QTRY_COMPARE_WITH_TIMEOUT(s.searches().size(), 2, replyTimeoutMs);
        for (const JournalEntry &e : s.searches()) {
            QCOMPARE(queryItem(e, "term"), QStringLiteral("abc"));
            // A first page is requested without a cursor; only loading more sends one.
            QVERIFY(!QUrlQuery(QString::fromUtf8(e.query)).hasQueryItem("cursor"));
        }
        // The timer is looked up by its object name. If that name changes in the model, findChild
        // returns null and the check below fails.
        auto *timer = s.model->findChild<QTimer *>(QStringLiteral("searchTermEditingFinishedTimer"));
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
        // Two more pauses pass without typing. A repeating timer would fire again in that time and
        // raise the number of searches above two.
        QTest::qWait(2 * int(Model::searchTermEditingFinishedTimeout.count()));
        QCOMPARE(s.searches().size(), 2);
        QCOMPARE(s.providerRequests(), 1);
    }

    void sameTermChangesNothing()
    {
        SearchScenario s;
        QVERIFY(s.isValid());
        s.search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1)});
        s.search->setEntries("files", entries("f", 2));
        QVERIFY(search(*s.model, "abc"));

        std::vector<std::unique_ptr<QSignalSpy>> spies;
        // methodOffset() skips inherited methods, so the loop watches every signal the model class
        // declares itself, including ones added later, without a list to maintain.
        const QMetaObject *meta = s.model->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                spies.push_back(std::make_unique<QSignalSpy>(s.model.get(), meta->method(i)));
        }
        // modelReset comes from the base class and is therefore not among the spies collected
        // above.
        QSignalSpy reset(s.model.get(), &QAbstractItemModel::modelReset);
        s.model->setSearchTerm("abc");
        // Three quick pauses, 150 ms, are enough for a debounce started by the repeated term to
        // run out and show itself as a signal or a second search.
        QTest::qWait(3 * int(quickDebounce.count()));
        for (const auto &spy : spies)
            QVERIFY2(spy->isEmpty(), spy->signal().constData());
        QVERIFY(reset.isEmpty());
        QCOMPARE(s.searches().size(), 1);
    }

    // The term is a query value: the server searches for exactly what was typed.
    void termReachesTheServerAsTyped_data()
    {
        QTest::addColumn<QString>("term");
        // Form decoding reads a bare plus as a blank, so it has to be sent escaped to arrive as a
        // plus.
        QTest::newRow("plus") << QStringLiteral("a+b");
        // %41 is the escape for A. If the percent sign were sent unescaped, the server would read
        // "cAd".
        QTest::newRow("percent escape") << QStringLiteral("c%41d");
        // Unescaped, this would split into the term "e" and a separate cursor of 5. The test's
        // last check, that no cursor was sent, is aimed at this row.
        QTest::newRow("ampersand and equals") << QStringLiteral("e&cursor=5");
        // An unescaped # would begin the fragment, which is not sent to a server, and the term
        // would arrive empty.
        QTest::newRow("hash") << QStringLiteral("#tag");
        QTest::newRow("non-ASCII and blank") << QStringLiteral("Äpfel ö");
    }

    void termReachesTheServerAsTyped()
    {
        QFETCH(QString, term);
        SearchScenario s;
        QVERIFY(s.isValid());
        s.search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1)});
        s.search->setEntries("files", entries("f", 2));
        QVERIFY(search(*s.model, term));
        QCOMPARE(s.searches().size(), 1);
        // Uses the journal entry's own queryItem and not the helper of the same name at the top.
        QCOMPARE(s.searches().constFirst().queryItem("term"), term);
        QVERIFY(!QUrlQuery(QString::fromUtf8(s.searches().constFirst().query)).hasQueryItem("cursor"));
    }

    void clearingEmptiesListAndErrors()
    {
        SearchScenario s;
        QVERIFY(s.isValid());
        s.search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1),
            OcsUnifiedSearchHandler::provider("mail", "Mail", 2)});
        s.search->setEntries("files", entries("f", 2));
        // One provider answers and one fails, so that there are both rows and error text to clear.
        s.search->setFailure("mail", 500);
        QVERIFY(search(*s.model, "abc"));
        QCOMPARE(s.model->rowCount(), 2);
        QVERIFY(!s.model->errorString().isEmpty());

        // From here the journal holds only what the empty term causes.
        s.scenario.server().journal().clear();
        // Clearing takes effect within the call: the list, the errors and the waiting flag are
        // checked before the event loop runs again. The wait afterwards shows that no delayed
        // request follows.
        s.model->setSearchTerm(QString());
        QCOMPARE(s.model->rowCount(), 0);
        QVERIFY(s.model->errorString().isEmpty());
        QVERIFY(!s.model->waitingForSearchTermEditEnd());
        QTest::qWait(3 * int(quickDebounce.count()));
        QCOMPARE(s.scenario.server().journal().count("GET", "search"), 0);
    }

    // The chat room provider and nameless ones are skipped; a list without any usable provider
    // starts nothing, adds no error, and is asked for again with the next term.
    void providerTable()
    {
        SearchScenario s;
        QVERIFY(s.isValid());
        s.search->setProviders({OcsUnifiedSearchHandler::provider("talk-message-current", "Messages", 1),
            OcsUnifiedSearchHandler::provider("empty", "", 2)});
        s.model->setSearchTerm("x");
        // The request is journalled before its answer has been handled, so the test waits another
        // 200 ms before it checks that nothing came of it.
        QTRY_COMPARE_WITH_TIMEOUT(s.providerRequests(), 1, replyTimeoutMs);
        QTest::qWait(200);
        QVERIFY(s.model->providers().isEmpty());
        QVERIFY(s.model->errorString().isEmpty());
        QCOMPARE(s.searches().size(), 0);

        // The usable provider comes last by order. It must keep its order of 3, not be renumbered
        // because the two before it are dropped.
        s.search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 3),
            OcsUnifiedSearchHandler::provider("talk-message-current", "Messages", 1),
            OcsUnifiedSearchHandler::provider("empty", "", 2)});
        QVERIFY(search(*s.model, "xy"));
        // The second request is due because the first list left the model without a provider. Once
        // files is known, the third term below goes straight to the search.
        QCOMPARE(s.providerRequests(), 2);
        QCOMPARE(s.model->providers().keys(), QStringList{"files"});
        QCOMPARE(s.model->providers().value("files").order, 3);
        QCOMPARE(s.searches().size(), 1);

        // Learnt once per model.
        QVERIFY(search(*s.model, "xyz"));
        QCOMPARE(s.providerRequests(), 2);
    }

    void providerListFailureIsAnErrorLine()
    {
        SearchScenario s;
        QVERIFY(s.isValid());
        // The fault covers one request only and answers it with status 500.
        s.scenario.server().faults().add(Fault::onPath("^/ocs/v2.php/search/providers$").once().reply(500));
        s.model->setSearchTerm("x");
        QTRY_VERIFY_WITH_TIMEOUT(!s.model->errorString().isEmpty(), replyTimeoutMs);
        QVERIFY2(s.model->errorString().startsWith("Failed to fetch search providers for 'x'. Error: "),
            qPrintable(s.model->errorString()));
        // Each failure is a line with its own newline, which is what lets several of them be
        // appended to one string and split again.
        QVERIFY(s.model->errorString().endsWith('\n'));
    }

    // Requested in id order, listed by order and then name, whichever answers first.
    void providersListedByOrderThenName_data()
    {
        // Milliseconds, matched by position to the ids a, b, c. {300, 0, 150} makes b answer
        // first, then c, then a.
        QTest::addColumn<QList<int>>("delays"); // for a, b, c
        QTest::newRow("in id order") << QList<int>{0, 100, 200};
        QTest::newRow("in reverse") << QList<int>{400, 200, 0};
        QTest::newRow("middle first") << QList<int>{300, 0, 150};
    }
    void providersListedByOrderThenName()
    {
        QFETCH(QList<int>, delays);
        SearchScenario s;
        QVERIFY(s.isValid());
        // Handed out as b, a, c, an order that matches neither the expected requests nor the
        // expected list, so both have to come from the model's own sorting.
        s.search->setProviders({OcsUnifiedSearchHandler::provider("b", "Beta", 10),
            OcsUnifiedSearchHandler::provider("a", "Alpha", 10),
            OcsUnifiedSearchHandler::provider("c", "Gamma", 5)});
        const QStringList ids{"a", "b", "c"};
        for (int i = 0; i < ids.size(); ++i) {
            s.search->setEntries(ids.at(i), entries(ids.at(i), 2));
            // A delay of zero adds no fault, and the provider answers right away.
            if (delays.at(i) > 0)
                s.scenario.server().faults().add(s.onProvider(ids.at(i)).delay(delays.at(i)));
        }
        QVERIFY(search(*s.model, "q"));

        QStringList requested;
        for (const JournalEntry &e : s.searches())
            requested << providerOf(e);
        // The journal keeps the order of arrival at the server, so the delays of the answers do
        // not affect this list.
        QCOMPARE(requested, ids);
        // Gamma has order 5 and leads although its id is last. Alpha and Beta tie at 10, so the
        // name decides and a comes before b.
        QCOMPARE(rows(*s.model), (QStringList{"c:c1", "c:c2", "a:a1", "a:a2", "b:b1", "b:b2"}));
        QStringList sections;
        for (int i = 0; i < s.model->rowCount(); ++i)
            sections << s.model->index(i).data(Model::ProviderNameRole).toString();
        QCOMPARE(sections.first(), QStringLiteral("Gamma"));
        QCOMPARE(sections.last(), QStringLiteral("Beta"));
    }

    // A full first page gets a trigger row and fixes the page size; a later short page lands
    // before the trigger, which then goes.
    void pagingWithTriggerRow()
    {
        SearchScenario s;
        QVERIFY(s.isValid());
        s.search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1),
            OcsUnifiedSearchHandler::provider("mail", "Mail", 2)});
        // Eight entries make two pages, f1 to f5 and then f6 to f8. The second is shorter than the
        // page size, which tells the model that it is the last.
        s.search->setEntries("files", entries("f", 8));
        s.search->setEntries("mail", entries("m", 4));
        // The server claims that mail has more although it sent four entries. The model must not
        // believe it, or a trigger row would follow m4.
        s.search->setAlwaysPaginated("mail", true);
        QVERIFY(search(*s.model, "q"));

        QCOMPARE(rows(*s.model),
            (QStringList{"files:f1", "files:f2", "files:f3", "files:f4", "files:f5", "files:more", "mail:m1",
                "mail:m2", "mail:m3", "mail:m4"}));
        QCOMPARE(s.model->providers().value("files").pageSize, 5);
        QVERIFY(s.model->providers().value("files").isPaginated);
        // Four entries are a last page, whatever the server says.
        QVERIFY(!s.model->providers().value("mail").isPaginated);

        // Created after the first pages are in, so it counts only what loading more inserts.
        QSignalSpy inserted(s.model.get(), &QAbstractItemModel::rowsInserted);
        QVERIFY(fetchMore(*s.model, "files"));
        const JournalEntry more = s.searches().last();
        // The request goes on after the five entries already listed and repeats the term of the
        // first page.
        QCOMPARE(queryItem(more, "cursor"), QStringLiteral("5"));
        QCOMPARE(queryItem(more, "term"), QStringLiteral("q"));
        // The three new rows arrive in a single insertion, placed after f5 and before the mail
        // rows rather than at the end of the list.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(rows(*s.model),
            (QStringList{"files:f1", "files:f2", "files:f3", "files:f4", "files:f5", "files:f6", "files:f7",
                "files:f8", "mail:m1", "mail:m2", "mail:m3", "mail:m4"}));
        // The short page of three must not replace the size learnt from the first page.
        QCOMPARE(s.model->providers().value("files").pageSize, 5);
        QVERIFY(!s.model->providers().value("files").isPaginated);

        // Nothing more to load.
        s.model->fetchMoreTriggerClicked("files");
        // The click is refused within the call, so there is nothing to wait for.
        QVERIFY(s.model->currentFetchMoreInProgressProviderId().isEmpty());
    }

    void emptyLoadMoreRemovesTrigger()
    {
        SearchScenario s;
        QVERIFY(s.isValid());
        s.search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1)});
        // Exactly one full page. Together with the server's claim of more this yields a trigger
        // row, though the next page turns out empty.
        s.search->setEntries("files", entries("f", 5));
        s.search->setAlwaysPaginated("files", true);
        QVERIFY(search(*s.model, "q"));
        QCOMPARE(rows(*s.model).last(), QStringLiteral("files:more"));

        // Succeeds without adding a row, because the request itself ended normally.
        QVERIFY(fetchMore(*s.model, "files"));
        QCOMPARE(rows(*s.model), (QStringList{"files:f1", "files:f2", "files:f3", "files:f4", "files:f5"}));
        QVERIFY(!s.model->providers().value("files").isPaginated);
    }

    // One page request at a time, and none while a search runs.
    void loadMoreRefusedWhileBusy()
    {
        SearchScenario s;
        QVERIFY(s.isValid());
        s.search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1),
            OcsUnifiedSearchHandler::provider("mail", "Mail", 2)});
        // Twelve entries make pages of 5, 5 and 2, so both providers still have a trigger when the
        // clicks below are made.
        s.search->setEntries("files", entries("f", 12));
        s.search->setEntries("mail", entries("m", 12));
        QVERIFY(search(*s.model, "q"));

        // A new term's search: files has answered, mail still runs.
        s.scenario.server().faults().add(s.onProvider("mail").once().delay(500));
        s.model->setSearchTerm("qr");
        // The search starts only after the debounce, so its start is awaited first. Rows then
        // appear while mail is held back for 500 ms, and the checks up to the refused click have
        // to fit into that span.
        QTRY_VERIFY_WITH_TIMEOUT(s.model->isSearchInProgress(), replyTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(s.model->rowCount() > 0, replyTimeoutMs);
        QVERIFY(s.model->isSearchInProgress());
        // A refused click must leave this number as it is, and the accepted one at the end raises
        // it by exactly one.
        const int before = s.searches().size();
        s.model->fetchMoreTriggerClicked("files");
        QVERIFY(s.model->currentFetchMoreInProgressProviderId().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!s.model->isSearchInProgress(), replyTimeoutMs);
        QCOMPARE(s.searches().size(), before);

        // While files loads more, mail's trigger does nothing.
        s.scenario.server().faults().add(s.onProvider("files").once().delay(300));
        s.model->fetchMoreTriggerClicked("files");
        QCOMPARE(s.model->currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        // Loading more counts as a search in progress too, so this flag alone does not tell the
        // two apart; the provider id does.
        QVERIFY(s.model->isSearchInProgress());
        s.model->fetchMoreTriggerClicked("mail");
        QCOMPARE(s.model->currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QTRY_VERIFY_WITH_TIMEOUT(s.model->currentFetchMoreInProgressProviderId().isEmpty(), replyTimeoutMs);
        QCOMPARE(s.searches().size(), before + 1);
        QCOMPARE(providerOf(s.searches().last()), QStringLiteral("files"));
    }

    // A new term aborts the searches still running: the server sees them cancelled, and their
    // late answers never reach the list.
    void supersededSearchesAreCancelled()
    {
        SearchScenario s;
        QVERIFY(s.isValid());
        s.search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1),
            OcsUnifiedSearchHandler::provider("mail", "Mail", 2)});
        s.search->setEntries("files", entries("f", 2));
        s.search->setEntries("mail", entries("m", 2));
        QVERIFY(search(*s.model, "first"));
        s.scenario.server().journal().clear();

        // times(2) is used up by the two requests for "slow", one per provider, so those for
        // "fast" are answered without the delay.
        s.scenario.server().faults().add(Fault::onPath(searchPaths).times(2).delay(1000));
        s.model->setSearchTerm("slow");
        // Both requests must have reached the server before the next term is set, otherwise there
        // would be nothing there to be marked as cancelled.
        QTRY_COMPARE_WITH_TIMEOUT(s.searches().size(), 2, replyTimeoutMs);
        QVERIFY(s.model->isSearchInProgress());

        QSignalSpy inserted(s.model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy errors(s.model.get(), &Model::errorStringChanged);
        s.model->setSearchTerm("fast");
        // The running searches are dropped as soon as the term changes, not when the new debounce
        // ends.
        QVERIFY(!s.model->isSearchInProgress());
        // Both conditions are needed. During the debounce no search is in progress, so the flag
        // alone would end the wait before "fast" was even sent.
        QTRY_VERIFY_WITH_TIMEOUT(s.searches().size() == 4 && !s.model->isSearchInProgress(), replyTimeoutMs);
        // Longer than the delay of 1000 ms, so a late answer to "slow" would have reached the list
        // by now.
        QTest::qWait(1200);

        const QList<JournalEntry> sent = s.searches();
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(queryItem(sent.at(i), "term"), QStringLiteral("slow"));
            QVERIFY2(sent.at(i).cancelled, qPrintable(providerOf(sent.at(i))));
        }
        for (int i = 2; i < 4; ++i) {
            QCOMPARE(queryItem(sent.at(i), "term"), QStringLiteral("fast"));
            QVERIFY(!sent.at(i).cancelled);
        }
        // One insertion each for files and mail, both from "fast". The empty error spy next to it
        // shows that an aborted request is not reported as a failure.
        QCOMPARE(inserted.size(), 2);
        QVERIFY(errors.isEmpty());
        QCOMPARE(rows(*s.model), (QStringList{"files:f1", "files:f2", "mail:m1", "mail:m2"}));
    }

    void failingProvidersGiveOneLineEach()
    {
        SearchScenario s;
        QVERIFY(s.isValid());
        s.search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1),
            OcsUnifiedSearchHandler::provider("mail", "Mail", 2),
            OcsUnifiedSearchHandler::provider("deck", "Deck", 3)});
        s.search->setEntries("files", entries("f", 2));
        s.search->setFailure("mail", 500);
        s.search->setFailure("deck", 404);
        QVERIFY(search(*s.model, "q"));

        // The text ends with a newline, which would otherwise give an empty third part. The order
        // of the two lines is left open.
        const QStringList lines = s.model->errorString().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        for (const QString &line : lines)
            QVERIFY2(line.startsWith("Search has failed for 'q'. Error: "), qPrintable(line));
        QCOMPARE(rows(*s.model), (QStringList{"files:f1", "files:f2"}));
    }

    // Links, image sources and placeholders as the rows carry them.
    void iconSources_data()
    {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("dark");
        // Sources are joined with a semicolon, the thumbnail first and the fallback icon second.
        QTest::addColumn<QString>("sources");
        QTest::addColumn<bool>("isThumbnail");

        // Has a port and a path on purpose: a server path such as /core/preview keeps the port but
        // loses /sub, because it is resolved against the origin.
        const QString server = QStringLiteral("https://cloud.example:8443/sub");
        QTest::newRow("nothing") << ""
                                 << "" << server << true << "" << false;
        // Without a server there is nothing to resolve against, so the path stays as it is and
        // does not count as a thumbnail.
        QTest::newRow("no server url") << "/t.png"
                                       << ""
                                       << "" << true << "/t.png;" << false;
        QTest::newRow("thumbnail path with query")
            << "/core/preview?fileId=7&x=32"
            << "" << server << true << "https://cloud.example:8443/core/preview?fileId=7&x=32" << true;
        QTest::newRow("thumbnail and icon")
            << "/core/preview?fileId=7"
            << "https://cdn.example/i.svg" << server << false
            << "https://cloud.example:8443/core/preview?fileId=7;https://cdn.example/i.svg" << true;
        QTest::newRow("icon path ending in ?")
            << ""
            << "/apps/x.svg?" << server << true << "https://cloud.example:8443/apps/x.svg?" << false;
        QTest::newRow("full url icon")
            << ""
            << "https://cdn.example/i.svg" << server << true << "https://cdn.example/i.svg" << false;
        // Neither a full URL, nor a path with a leading slash, nor an icon name: the general
        // change image stands in, in the colour for the appearance.
        QTest::newRow("bare relative path dark")
            << ""
            << "apps/x.svg" << server << true << ":/client/theme/white/change.svg" << false;
        QTest::newRow("bare relative path light")
            << ""
            << "apps/x.svg" << server << false << ":/client/theme/black/change.svg" << false;
        // The theme has a dark close image, and only a plain one for the light appearance.
        QTest::newRow("icon name, dark image")
            << ""
            << "icon-close" << server << true << ":/client/theme/white/close.svg" << false;
        QTest::newRow("icon name, plain image")
            << ""
            << "icon-close" << server << false << ":/client/theme/close.svg" << false;
        // No image is named after this icon, so the keyword "folder" within the name picks one.
        QTest::newRow("icon name without image, keyword")
            << ""
            << "icon-folder" << server << false << ":/client/theme/black/folder.svg" << false;
        QTest::newRow("icon name, contacts") << ""
                                             << "icon-nothere-contacts" << server << true
                                             << ":/client/theme/white/wizard-groupware.svg" << false;
        // Both keywords occur, and talk wins although mail stands first in the name. The order of
        // the checks decides, not the position in the text.
        QTest::newRow("icon name, talk before mail")
            << ""
            << "icon-x-mail-talk" << server << true << ":/client/theme/white/wizard-talk.svg" << false;
        QTest::newRow("icon name, no keyword")
            << ""
            << "icon-" << server << true << ":/client/theme/white/change.svg" << false;
        QTest::newRow("icon name, calendar any case")
            << ""
            << "icon-CALENDAR-x" << server << false << ":/client/theme/black/calendar.svg" << false;
    }
    void iconSources()
    {
        QFETCH(QString, thumbnail);
        QFETCH(QString, icon);
        QFETCH(QString, server);
        QFETCH(bool, dark);
        QFETCH(QString, sources);
        QFETCH(bool, isThumbnail);
        // A function of its arguments alone, so these rows need neither a server nor an account.
        const auto [gotSources, gotThumbnail] =
            UnifiedSearch::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, QUrl(server), dark);
        QCOMPARE(gotSources, sources);
        QCOMPARE(gotThumbnail, isThumbnail);
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("file");
        QTest::newRow("files in capitals") << "FILES"
                                           << "edit.svg";
        QTest::newRow("talk message") << "talk-message"
                                      << "wizard-talk.svg";
        QTest::newRow("comments") << "comments"
                                  << "comment.svg";
        QTest::newRow("mail") << "mail"
                              << "email.svg";
        QTest::newRow("deck") << "deck"
                              << "deck.svg";
        QTest::newRow("calendar") << "calendar"
                                  << "calendar.svg";
        // Contacts get an image of their own when the word is part of an icon name, but not as a
        // provider id: the two lookups are separate.
        QTest::newRow("contacts have none") << "contacts"
                                            << "change.svg";
        QTest::newRow("folders have none") << "folders"
                                           << "change.svg";
    }
    void placeholders()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, file);
        // Dark and light differ only in the directory, white images for the dark appearance and
        // black ones for the light.
        QCOMPARE(UnifiedSearch::placeholderIcon(providerId, true), ":/client/theme/white/" + file);
        QCOMPARE(UnifiedSearch::placeholderIcon(providerId, false), ":/client/theme/black/" + file);
    }

    // A relative link is a reference on the account's origin: the account URL's path goes, the
    // link's query and fragment stay.
    void openableResourceUrl_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("url");
        QTest::newRow("absolute") << "https://other.example/x?y=1"
                                  << "https://cloud.example/sub"
                                  << "https://other.example/x?y=1";
        // The port belongs to the origin and stays, while the account's /sub is dropped.
        QTest::newRow("server path") << "/apps/deck/card/3"
                                     << "https://cloud.example:8443/sub"
                                     << "https://cloud.example:8443/apps/deck/card/3";
        QTest::newRow("query kept") << "/apps/files/?dir=/A%20B&scrollto=c.txt"
                                    << "https://cloud.example/sub"
                                    << "https://cloud.example/apps/files/?dir=/A%20B&scrollto=c.txt";
        QTest::newRow("fragment kept") << "/apps/calendar/#/edit/7"
                                       << "http://127.0.0.1:8080/base/"
                                       << "http://127.0.0.1:8080/apps/calendar/#/edit/7";
        // Ordinary resolution against an account URL ending in /sub/ would give /sub/apps/files/.
        // The link is expected to start at the root all the same.
        QTest::newRow("without leading slash") << "apps/files/?dir=/A"
                                               << "https://cloud.example/sub/"
                                               << "https://cloud.example/apps/files/?dir=/A";
    }
    void openableResourceUrl()
    {
        QFETCH(QString, link);
        QFETCH(QString, account);
        QFETCH(QString, url);
        // Compared in fully encoded form, so that %20 in the "query kept" row has to come through
        // still escaped.
        QCOMPARE(Model::openableResourceUrl(QUrl(link), QUrl(account)).toString(QUrl::FullyEncoded), url);
    }

    // The rows carry the absolute link and both appearances' sources.
    void rowsCarryLinksAndIcons()
    {
        SearchScenario s;
        QVERIFY(s.isValid());
        s.search->setProviders({OcsUnifiedSearchHandler::provider("files", "Files", 1)});
        // A server path as link and as thumbnail plus an icon name as fallback, so one row passes
        // through both the URL and the theme lookup.
        s.search->setEntries("files",
            {OcsUnifiedSearchHandler::entry("a.txt", "in /A", "/apps/files/?dir=/A&scrollto=a.txt",
                "/core/preview?fileId=3", "icon-folder", true)});
        QVERIFY(search(*s.model, "a"));
        const QModelIndex row = s.model->index(0);
        const QString origin = s.scenario.server().url().toString();
        QCOMPARE(row.data(Model::ResourceUrlRole).toUrl().toString(),
            origin + "/apps/files/?dir=/A&scrollto=a.txt");
        QCOMPARE(QUrlQuery(row.data(Model::ResourceUrlRole).toUrl()).queryItemValue("scrollto"),
            QStringLiteral("a.txt"));
        // The thumbnail is absolute and comes first, then the semicolon and the theme image for
        // the fallback.
        QVERIFY(row.data(Model::DarkIconsRole)
                    .toString()
                    .startsWith(origin + "/core/preview?fileId=3;:/client/theme/white/"));
        QVERIFY(row.data(Model::LightIconsRole).toString().endsWith(":/client/theme/black/folder.svg"));
        QVERIFY(row.data(Model::DarkIconsIsThumbnailRole).toBool());
        QVERIFY(row.data(Model::RoundedRole).toBool());
        // The placeholder follows from the provider id "files", not from the entry's icon-folder.
        QCOMPARE(row.data(Model::DarkImagePlaceholderRole).toString(),
            QStringLiteral(":/client/theme/white/edit.svg"));
        QCOMPARE(row.data(Model::TypeRole).toInt(), 0);
        QVERIFY(!row.data(Qt::UserRole + 100).isValid());
        // Row 5 lies past the only row. The index is invalid, and an invalid index yields an
        // invalid QVariant.
        QVERIFY(!s.model->index(5).data(Model::TitleRole).isValid());
        QCOMPARE(s.model->roleNames().value(Model::ResourceUrlRole), QByteArray("resourceUrlRole"));
        // Qt::UserRole is 256, so this is the first value free for a model's own roles. Inserting
        // a role before it would change the number and fail here.
        QCOMPARE(int(Model::ProviderNameRole), 257);
    }

    // A files result opens the local folder that holds it when a sync folder of the account
    // mirrors it, the browser otherwise; a "dir" that climbs out of the sync folder never opens
    // a local path.
    void clickingResults_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("local"); // below the sync folder; empty: the browser opens the link
        // The sync folder mirrors /Docs, so that part is cut off and /Docs/A becomes A below the
        // local path.
        QTest::newRow("files result in sync folder") << "files"
                                                     << "dir=/Docs/A&scrollto=a.txt"
                                                     << "A";
        QTest::newRow("provider id in capitals") << "FILES"
                                                 << "dir=/Docs/A&scrollto=a.txt"
                                                 << "A";
        QTest::newRow("folder not synced") << "files"
                                           << "dir=/Other&scrollto=a.txt"
                                           << "";
        // Lies within the synced path but has no local directory, and that is enough to fall back
        // to the browser.
        QTest::newRow("folder missing locally") << "files"
                                                << "dir=/Docs/Missing&scrollto=a.txt"
                                                << "";
        // A local folder opens only when the link has both "dir" and "scrollto"; this row and the
        // next leave out one each.
        QTest::newRow("without scrollto") << "files"
                                          << "dir=/Docs/A"
                                          << "";
        QTest::newRow("without dir") << "files"
                                     << "scrollto=a.txt"
                                     << "";
        QTest::newRow("other provider") << "mail"
                                        << "dir=/Docs/A&scrollto=a.txt"
                                        << "";
        // Begins with the synced /Docs, so comparing the raw prefix would accept it. Only
        // resolving the dots shows that it leads elsewhere.
        QTest::newRow("dir leaving the folder") << "files"
                                                << "dir=/Docs/../../../etc&scrollto=passwd"
                                                << "";
        // Outside does exist on disk, created by the test, so a missing directory cannot be what
        // sends this row to the browser.
        QTest::newRow("dir leaving into a sibling") << "files"
                                                    << "dir=/Docs/../Outside&scrollto=a.txt"
                                                    << "";
    }
    void clickingResults()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, query);
        QFETCH(QString, local);
        SearchScenario s;
        QVERIFY(s.isValid());
        const FolderDefinition definition = s.scenario.definition("Docs", "/Docs");
        // Only the folder is created. No a.txt exists in it, and the folder is opened regardless.
        QVERIFY(QDir().mkpath(definition.localPath + "/A"));
        // A sibling of the sync folder with the name a climbing "dir" would reach.
        QVERIFY(QDir().mkpath(s.scenario.localRoot() + "Outside"));
        QVERIFY(s.scenario.addFolder(definition));

        // Local and web addresses land in the same list, so the size of 1 checked below also rules
        // out that a click opens the folder and the link together.
        UrlCapture urls({"http", "https", "file"});
        const QUrl link(s.scenario.server().url().toString() + "/apps/files/?" + query);
        s.model->resultClicked(providerId, link);
        QCOMPARE(urls.urls().size(), 1);
        if (local.isEmpty())
            QCOMPARE(urls.urls().first(), link);
        else
            QCOMPARE(urls.urls().first(),
                QUrl::fromLocalFile(QDir::cleanPath(definition.localPath + "/" + local)));
    }

    void clickingWithoutAccountOpensNothingLocal()
    {
        // Without an account there are no sync folders to look in. A files result then opens
        // nothing at all, not even its web link, whereas a mail result still opens its own.
        Model model(nullptr);
        UrlCapture urls({"http", "https", "file"});
        model.resultClicked("files", QUrl("https://cloud.example/apps/files/?dir=/A&scrollto=a.txt"));
        QVERIFY(urls.urls().isEmpty());
        model.resultClicked("mail", QUrl("https://cloud.example/apps/mail/1"));
        QCOMPARE(urls.urls(), QList<QUrl>{QUrl("https://cloud.example/apps/mail/1")});
        model.resultClicked("mail", QUrl("javascript:alert(1)"));
        // Still only the mail link from before; the javascript address adds nothing to the list.
        QCOMPARE(urls.urls().size(), 1);
    }
};

// Supplies main(), which runs the private slots as tests. The class is declared in a .cpp file, so
// its moc output has to be included after it, as the next line does.
QTEST_MAIN(TestUnifiedSearch)
#include "testunifiedsearch.moc"
