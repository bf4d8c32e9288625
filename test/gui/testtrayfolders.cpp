// The tray user's folder menu against the test server's team-folder app: the entries, their
// order and names, when the menu signals a change, and the request the user sends.
#include "capabilitiesbuilder.h"
#include "folderregistryfixture.h"
#include "faulttable.h"
#include "folderscenario.h"
#include "groupfoldershandler.h"

#include "folderman.h"
#include "trayfolderinfo.h"
#include "user.h"
#include "usermodel.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

// Writes an entry as one line, "kind name | parent | full path", so that a failed comparison of
// lists shows readable text. Mount point "Projects/X" gives "team X | Projects | Projects/X"; a
// plain "A" has an empty parent, hence the two spaces in "team A |  | A".
QStringList describe(const QVariantList &entries)
{
    QStringList lines;
    for (const QVariant &value : entries) {
        const auto info = value.value<TrayFolderInfo>();
        // One arg() call with four strings fills all markers in a single pass, so a percent sign
        // inside a name or path is not taken for a marker.
        lines << QStringLiteral("%1 %2 | %3 | %4")
                     .arg(info.isGroupFolder() ? QStringLiteral("team") : QStringLiteral("local"),
                         info.name(), info.parentPath(), info.fullPath());
    }
    return lines;
}

// Ids count from 1 in list order: {"B", "A"} becomes 1 = B, 2 = A. An order by id would therefore
// differ from the order by name that the rows of entries_data() expect.
QMap<int, QString> numbered(const QStringList &mountPoints)
{
    QMap<int, QString> folders;
    for (int i = 0; i < mountPoints.size(); ++i)
        folders.insert(i + 1, mountPoints.at(i));
    return folders;
}

// An account whose server runs the team-folder app and announces it.
class TeamFolderAccount
{
public:
    TeamFolderAccount()
    {
        auto handler = std::make_unique<GroupFoldersHandler>();
        // The plain pointer is taken before the move, because the server owns the handler
        // afterwards. The capabilities are merged here, ahead of the wait in start(), so that the
        // connection already sees the app announced.
        _handler = handler.get();
        _scenario.server().addHandler(std::move(handler));
        _scenario.server().mergeCapabilities(GroupFoldersHandler::capabilities());
    }

    // Has to succeed before fetch() or user() is used, since both dereference _user, which is set
    // here. The && chain stops at a null user before it reaches fetch().
    bool start()
    {
        if (!_scenario.isValid() || !_scenario.waitConnected())
            return false;
        _user = UserModel::instance()->findUserForAccount(_scenario.accountState());
        // The connection's capabilities already started one fetch: its answer goes first.
        return _user
            && QTest::qWaitFor(
                [this] {
                    // A journal entry whose status is still 0 has no answer yet. Without this wait
                    // the reply to that earlier request could be counted as the answer to the
                    // fetch() that follows.
                    const auto calls = _scenario.server().journal().matching("GET", "groupfolders");
                    return !calls.isEmpty() && calls.last().status != 0;
                },
                10000)
            && fetch();
    }

    FolderScenario &scenario() { return _scenario; }
    GroupFoldersHandler &handler() { return *_handler; }
    User &user() { return *_user; }

    // Fetches once and waits until the user has handled the reply.
    bool fetch()
    {
        // The account makes its network access anew on connecting: count on the current one,
        // as each reply finishes (the reply is gone soon after).
        QObject::disconnect(_counting);
        _counting = QObject::connect(_scenario.accountState()->account()->networkAccessManager(),
            &QNetworkAccessManager::finished, &_context, [this](QNetworkReply *reply) {
                // Other requests may go through the same network access, so only replies for the
                // team folders count. path() leaves out the query, so the request's parameters do
                // not disturb the comparison of the ending.
                if (reply->url().path().endsWith(QLatin1String("/apps/groupfolders/folders")))
                    ++_answered;
            });
        // Remembered before the request goes out, so that the wait ends only on a newer reply. A
        // failed reply finishes too and is counted, so fetch() also returns true for a status 500;
        // failedFetch() needs that.
        const int before = _answered;
        _user->slotFetchGroupFolders();
        return QTest::qWaitFor([&] { return _answered > before; }, 10000);
    }

private:
    FolderScenario _scenario;
    GroupFoldersHandler *_handler = nullptr;
    User *_user = nullptr;
    // Receiver of the counting connection. Members are destroyed in reverse order, so this object
    // goes before _scenario and cuts the connection; the lambda, which uses this object's members,
    // cannot run while the account is being torn down.
    QObject _context;
    QMetaObject::Connection _counting;
    int _answered = 0;
};

} // namespace

class TestTrayFolders : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        // The account list exists before the accounts, as in the program: each user then sees its
        // account's first capabilities arrive.
        QVERIFY(UserModel::instance());
    }
    // Runs after every test function and data row and empties the fixture for the next one. The
    // arrow matters: this calls the fixture's own reset(), while the dot in cleanupTestCase()
    // destroys the fixture.
    void cleanup() { _registry->reset(); }
    void cleanupTestCase() { _registry.reset(); }

    // "local" at the head of an expected list is a placeholder that entries() replaces, because
    // the folder's path is known only at run time. It may stand only in rows with a local folder,
    // as the replacement dereferences that folder.
    void entries_data()
    {
        QTest::addColumn<QStringList>("mountPoints");
        QTest::addColumn<bool>("withLocalFolder");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("sorted after the local folder")
            << QStringList{"B", "A", "Projects/X"} << true
            << QStringList{"local", "team A |  | A", "team B |  | B", "team X | Projects | Projects/X"};
        QTest::newRow("double slash")
            << QStringList{"Projects//X"} << true << QStringList{"local", "team X | Projects | Projects/X"};
        // The name and the parent are cut from the path without its trailing slash, but the full
        // path keeps the slash: "/a/b/c/" gives "c", "/a/b" and "/a/b/c/".
        QTest::newRow("deep path from the root")
            << QStringList{"/a/b/c/"} << true << QStringList{"local", "team c | /a/b | /a/b/c/"};
        // A leading slash makes the parent "/", whereas "A" in the first row has an empty one.
        QTest::newRow("at the root") << QStringList{"/X"} << true << QStringList{"local", "team X | / | /X"};
        QTest::newRow("no local folder")
            << QStringList{"B", "A"} << false << QStringList{"team A |  | A", "team B |  | B"};
        // Mount points without a name yield no entry. With no team folder left, the list is wholly
        // empty: the local folder is not listed alone either.
        QTest::newRow("only empty mount points") << QStringList{"", "/", "//"} << true << QStringList{};
        QTest::newRow("no team folders") << QStringList{} << true << QStringList{};
    }
    void entries()
    {
        QFETCH(QStringList, mountPoints);
        QFETCH(bool, withLocalFolder);
        QFETCH(QStringList, expected);

        TeamFolderAccount account;
        Folder *folder = nullptr;
        if (withLocalFolder) {
            folder = account.scenario().addFolder(account.scenario().definition(QStringLiteral("Sync")));
            QVERIFY(folder);
        }
        QVERIFY(account.start());
        account.handler().setFolders(QStringLiteral("alice"), numbered(mountPoints));
        QVERIFY(account.fetch());

        QStringList shown = describe(account.user().groupFolders());
        if (!expected.isEmpty() && expected.first() == QLatin1String("local")) {
            // The local folder shows its short path; its subline is the absolute path above it.
            const QString above = QDir::cleanPath(folder->path() + QStringLiteral("/.."));
            QVERIFY(above.startsWith(QLatin1Char('/')));
            expected.first() =
                QStringLiteral("local %1 | %2 | %3").arg(folder->shortGuiLocalPath(), above, folder->path());
        }
        QCOMPARE(shown, expected);
    }

    // The menu signals only when an entry's kind or path changed, not for the same reply again.
    void changeSignal()
    {
        TeamFolderAccount account;
        QVERIFY(account.scenario().addFolder(account.scenario().definition(QStringLiteral("Sync"))));
        QVERIFY(account.start());
        account.handler().setFolders(QStringLiteral("alice"), {{1, "A"}, {2, "B"}});
        QVERIFY(account.fetch());
        // The local folder plus A and B.
        QCOMPARE(account.user().groupFolders().size(), 3);

        // Created after the first fetch, so the signal for filling the list is not counted.
        QSignalSpy changed(&account.user(), &User::groupFoldersChanged);
        QVERIFY(account.fetch());
        QCOMPARE(changed.count(), 0);

        // The number of entries stays at three and only the path of id 2 changes, so comparing the
        // sizes of the two lists would miss it.
        account.handler().setFolders(QStringLiteral("alice"), {{1, "A"}, {2, "C"}});
        QVERIFY(account.fetch());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(account.user().groupFolders().at(2).value<TrayFolderInfo>().fullPath(), QStringLiteral("C"));
    }

    // A reply that cannot be used empties the menu (the plain folder button is left) and says so
    // once; a list that was empty already stays silent.
    void failedFetch_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray();
        // The JSON breaks off in the middle, under a status that reports success.
        QTest::newRow("not JSON") << 200 << QByteArray("{\"ocs\": {\"data\": ");
    }
    void failedFetch()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        TeamFolderAccount account;
        QVERIFY(account.start());
        account.handler().setFolders(QStringLiteral("alice"), {{1, "A"}});
        QVERIFY(account.fetch());
        QCOMPARE(account.user().groupFolders().size(), 1);

        // Whichever replacement is chosen has to hold for both fetches below. A good reply to the
        // second would bring A back and raise the count to 2.
        if (status != 200)
            account.scenario().server().faults().add(Fault::onPath("groupfolders").reply(status));
        else
            account.handler().setRawReply(body);
        QSignalSpy changed(&account.user(), &User::groupFoldersChanged);
        QVERIFY(account.fetch());
        QCOMPARE(changed.count(), 1);
        QVERIFY(account.user().groupFolders().isEmpty());
        QVERIFY(account.fetch());
        QCOMPARE(changed.count(), 1);
    }

    // Capabilities that stop announcing the app empty the menu once, without asking the server.
    void capabilitiesWithoutTeamFolders()
    {
        TeamFolderAccount account;
        QVERIFY(account.start());
        account.handler().setFolders(QStringLiteral("alice"), {{1, "A"}});
        QVERIFY(account.fetch());
        QCOMPARE(account.user().groupFolders().size(), 1);

        const int requests = account.scenario().server().journal().count("GET", "groupfolders");
        QSignalSpy changed(&account.user(), &User::groupFoldersChanged);
        AccountPtr acc = account.scenario().accountState()->account();
        // The count is compared directly after the call, without an event loop in between, so the
        // menu has to be emptied within setCapabilities() itself.
        acc->setCapabilities(CapabilitiesBuilder(account.scenario().server().capabilities())
                                 .remove(QStringLiteral("groupfolders"))
                                 .map());
        QCOMPARE(changed.count(), 1);
        QVERIFY(account.user().groupFolders().isEmpty());
        acc->setCapabilities(CapabilitiesBuilder().map());
        QCOMPARE(changed.count(), 1);
        // Lets the event loop run, so that a request started by either change would reach the
        // journal before the counts are compared.
        QTest::qWait(50);
        QCOMPARE(account.scenario().server().journal().count("GET", "groupfolders"), requests);
    }

    void request()
    {
        TeamFolderAccount account;
        QVERIFY(account.start());
        // start() has already waited for answered requests, so last() has an entry to return. The
        // pattern is anchored at both ends and covers the path alone; the query is checked
        // separately below.
        const JournalEntry entry = account.scenario()
                                       .server()
                                       .journal()
                                       .matching("GET", "^/index\\.php/apps/groupfolders/folders$")
                                       .last();
        const QUrlQuery query(QString::fromUtf8(entry.query));
        QCOMPARE(query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        QCOMPARE(query.queryItemValue(QStringLiteral("applicable")), QStringLiteral("1"));
        QCOMPARE(entry.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(entry.status, 200);
    }
};

QTEST_MAIN(TestTrayFolders)
#include "testtrayfolders.moc"
