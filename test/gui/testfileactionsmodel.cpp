// The file actions a server declares, on the test server's action endpoints: what a click sends
// (parameters by key and in order, verbs, the file id put into the path), how a reply becomes the
// response (status codes, where the result root lies, relative and absolute links, links that are
// not http or https refused), the failure texts, and replies for rows the list no longer holds.
#include "accountstate.h"
#include "capabilitiesbuilder.h"
#include "fileactionshandler.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "specialentries.h"
#include "integration/fileactionsmodel.h"
#include "syncedfile.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace HVC;
using namespace TestSupport;
using TestServer::FileActionsHandler;

namespace {

// Upper bound for a response, in milliseconds. The waits return as soon as the signal arrives, so
// a passing test does not spend it; a test whose reply stays away fails after ten seconds.
constexpr int waitMs = 10000;
// Joins without encoding anything, so placeholders survive into the declared URL:
// actionPath("{fileId}/to") ends in "/fileactions/{fileId}/to".
QString actionPath(const QString &rest)
{
    return QStringLiteral("/ocs/v2.php/apps/fileactions/") + rest;
}

// Builds one action as a server would declare it. What is left out matters as much as what is set:
// undefined params and empty filters give an action without those keys, which is a different case
// from an empty object.
QJsonObject declaredAction(const QString &name, const QString &url,
    const QString &method = QStringLiteral("GET"), const QJsonValue &params = QJsonObject{{"fileId", "x"}},
    const QString &filters = QString())
{
    QJsonObject action{{"name", name}, {"url", url}, {"method", method}, {"icon", "/apps/x/img/a.svg"}};
    // Undefined drops the key. A null, an array or {} is declared just as given, which is how the
    // data rows produce params that are not an object.
    if (!params.isUndefined())
        action.insert(QStringLiteral("params"), params);
    if (!filters.isEmpty())
        action.insert(QStringLiteral("mimetype_filters"), filters);
    return action;
}

// One child of a result root. Passing another element than "URL" makes a child that carries an
// address and still must not be taken as a link.
QJsonObject urlChild(const QString &text, const QString &url, const QString &element = QStringLiteral("URL"))
{
    return QJsonObject{{"element", element}, {"text", text}, {"url", url}};
}

// A folder "docs" syncing "/Docs" with a/report.txt (or the given file; file id 00000042oc) and an
// account that announces the given actions.
struct Item
{
    // When the scenario fails to start or connect, this returns early with folder null and valid
    // false. A test therefore has to check isValid() before it calls load() or localPath(), which
    // dereference folder.
    explicit Item(const QJsonArray &actions = {declaredAction("Lock", actionPath("lock"))},
        const QByteArray &file = "a/report.txt")
        : file(file)
    {
        auto handler = std::make_unique<FileActionsHandler>();
        // The raw pointer is taken before the move, since the unique_ptr is empty afterwards. The
        // server owns the handler from then on, and endpoints merely refers to it.
        endpoints = handler.get();
        scenario.server().addHandler(std::move(handler));
        if (!scenario.isValid() || !scenario.waitConnected())
            return;
        setActions(actions);
        folder = scenario.addFolder(scenario.definition(QStringLiteral("docs"), QStringLiteral("/Docs")));
        // The && keeps addSyncedFile() from running on a null folder. The id given here is the one
        // the tests later expect back from the model, in the query and in the path.
        valid = folder && addSyncedFile(folder, file, "00000042oc");
        accountUrl = scenario.fixture().account()->url().toString();
    }

    // Builds a fresh capabilities map on each call, so setActions({}) leaves no declared action
    // behind. A model that is already loaded shows the change after its next load, not from this
    // call.
    void setActions(const QJsonArray &actions)
    {
        const QJsonObject app{{"version", "0.1"}, {"context-menu", actions}};
        scenario.fixture().account()->setCapabilities(
            CapabilitiesBuilder().set("client_integration/testapp", app).map());
    }

    [[nodiscard]] bool isValid() const { return valid; }
    // Appends directly to the folder's path, which has to end in a slash for this to name the
    // file.
    [[nodiscard]] QString localPath() const { return folder->path() + QString::fromUtf8(file); }

    // The account state goes in before the path, so that an account is there when the path is
    // looked up. The tests read the rows right afterwards without waiting, so loading has to be
    // finished when this returns.
    void load(FileActionsModel &model)
    {
        model.setAccountState(scenario.accountState());
        model.setLocalPath(localPath());
    }

    // Restricts the journal to the action endpoints, under either OCS version and with any verb.
    // The requests of connecting the account do not match, so the tests can compare exact counts.
    QList<TestServer::JournalEntry> calls()
    {
        return scenario.server().journal().matching({}, "^/ocs/v[12].php/apps/fileactions/");
    }

    // Clicks the row and waits for the response it brings.
    bool click(FileActionsModel &model, int row = 0)
    {
        // wait() counts just the signals emitted while it runs. A response sent from within
        // createRequest() itself would not satisfy it; the reply has to come through the event
        // loop.
        QSignalSpy response(&model, &FileActionsModel::responseChanged);
        model.createRequest(row);
        return response.wait(waitMs);
    }

    // Path relative to the folder, in UTF-8 bytes. It names both the journal record and, through
    // localPath(), the file on disk.
    QByteArray file;
    FolderScenario scenario;
    // Not owned; lets a test choose the reply before it clicks.
    FileActionsHandler *endpoints = nullptr;
    Folder *folder = nullptr;
    // Kept as text because the expected icons, links and messages are made by appending to it or
    // inserting it.
    QString accountUrl;
    bool valid = false;
};

} // namespace

// The registry is shared by all tests, while the server, account and folder belong to an Item
// local to the test function. That Item is destroyed on return, before cleanup() resets the
// registry for the next test or data row.
class TestFileActionsModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        // Keeps sync runs away from the files and journal records that the tests prepare by hand.
        _registry->folderMan().setSyncEnabled(false);
    }

    void cleanupTestCase() { _registry.reset(); }
    // Calls the fixture's own reset and keeps the object, unlike the line above, where the
    // unique_ptr's reset destroys it.
    void cleanup() { _registry->reset(); }

    void rowsFromTheCapabilities()
    {
        // Three actions are declared and two rows expected: the third is filtered to image/png and
        // the file is text/plain. "Plain" has neither method nor params and still gets its row.
        Item item({declaredAction("Lock", actionPath("lock")),
            QJsonObject{{"name", "Plain"}, {"url", actionPath("plain")}, {"icon", ""}},
            declaredAction("Images only", actionPath("img"), "GET", QJsonObject{}, "image/png")});
        QVERIFY(item.isValid());
        FileActionsModel model;
        // Attached before loading, so that it also checks the signals and indexes while the rows
        // are being built.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy rebuilt(&model, &FileActionsModel::fileActionModelChanged);
        item.load(model);
        // The test gave the model just an account and a path; the id comes from the file's journal
        // record.
        QCOMPARE(model.fileId(), QByteArray("00000042oc"));
        QCOMPARE(model.mimeType().name(), QStringLiteral("text/plain"));
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(rebuilt.count() >= 1);
        QCOMPARE(
            model.index(0).data(FileActionsModel::FileActionNameRole).toString(), QStringLiteral("Lock"));
        QCOMPARE(model.index(0).data(FileActionsModel::FileActionIconRole).toString(),
            QStringLiteral("image://tray-image-provider/") + item.accountUrl + "/apps/x/img/a.svg");
        // An empty icon yields the bundled fallback image, not the bare account URL.
        QCOMPARE(model.index(1).data(FileActionsModel::FileActionIconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/"));
        QCOMPARE(model.roleNames().value(FileActionsModel::FileActionIconRole), QByteArray("actionIcon"));
        QVERIFY(model.fileIcon().startsWith(item.accountUrl + "/index.php/apps/theming/img/core/filetypes/"));
        // Nothing past the list.
        QVERIFY(!model.data(model.index(0).siblingAtRow(5), FileActionsModel::FileActionNameRole).isValid());
        // A load that finds rows sets no message; an empty list does, as failureTexts() shows.
        QVERIFY(model.responseLabel().isEmpty());
    }

    void whatAClickSends_data()
    {
        // "method" and "url" are what the server declares; "verb" and "path" are what must arrive
        // there.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonValue>("params");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("queryKeys");
        // QJsonObject keeps its keys sorted, whatever the order here. The unknown "zebra" is
        // dropped, and "format" follows the declared parameters, giving fileId, filePath, format.
        const QJsonObject three{{"zebra", "1"}, {"filePath", "ignored"}, {"fileId", "ignored"}};
        QTest::newRow("params by key, in key order")
            << "GET" << QJsonValue(three) << actionPath("a") << QByteArray("GET") << actionPath("a")
            << QStringList{"fileId", "filePath", "format"};
        // A null value stands for "leave the key out"; the test function turns it into undefined
        // before declaring the action.
        QTest::newRow("no params") << "GET" << QJsonValue() << actionPath("a") << QByteArray("GET")
                                   << actionPath("a") << QStringList{"format"};
        // The array holds the text "fileId", yet no such parameter is sent: names count as keys of
        // an object.
        QTest::newRow("params not an object")
            << "GET" << QJsonValue(QJsonArray{"fileId"}) << actionPath("a") << QByteArray("GET")
            << actionPath("a") << QStringList{"format"};
        // The verb is matched by case, and what is not recognised goes out as GET.
        QTest::newRow("lower-case post is a GET")
            << "post" << QJsonValue() << actionPath("a") << QByteArray("GET") << actionPath("a")
            << QStringList{"format"};
        QTest::newRow("POST") << "POST" << QJsonValue() << actionPath("a") << QByteArray("POST")
                              << actionPath("a") << QStringList{"format"};
        QTest::newRow("DELETE") << "DELETE" << QJsonValue() << actionPath("a") << QByteArray("DELETE")
                                << actionPath("a") << QStringList{"format"};
        // Both {fileId} are replaced by 00000042oc, while {FILEID} stays as it is, because the
        // placeholder is matched by case.
        QTest::newRow("the file id twice in the path")
            << "PUT" << QJsonValue() << actionPath("{fileId}/to/{fileId}/{FILEID}") << QByteArray("PUT")
            << actionPath("00000042oc/to/00000042oc/{FILEID}") << QStringList{"format"};
    }

    void whatAClickSends()
    {
        QFETCH(QString, method);
        QFETCH(QJsonValue, params);
        QFETCH(QString, url);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QStringList, queryKeys);
        // QJsonValue() is null, not undefined, so without this step the "no params" rows would
        // declare "params": null instead of no params at all.
        Item item({declaredAction(
            "Act", url, method, params.isNull() ? QJsonValue(QJsonValue::Undefined) : params)});
        QVERIFY(item.isValid());
        FileActionsModel model;
        item.load(model);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(item.click(model));

        const auto calls = item.calls();
        QCOMPARE(calls.size(), 1);
        const auto &call = calls.constFirst();
        QCOMPARE(call.method, verb);
        QCOMPARE(QString::fromUtf8(call.path), path);
        QVERIFY(call.body.isEmpty());
        // OCS endpoints expect this header on API requests, so it has to be there for all the
        // verbs tested.
        QCOMPARE(call.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        // QUrlQuery keeps the pairs in the order they were sent, so comparing the key lists checks
        // order and duplicates as well as presence.
        const QUrlQuery query(QString::fromUtf8(call.query));
        QStringList keys;
        for (const auto &[key, value] : query.queryItems())
            keys << key;
        QCOMPARE(keys, queryKeys);
        // The declared values were "ignored"; finding the real id and path here shows that the
        // model fills in values by key.
        if (queryKeys.contains("fileId")) {
            QCOMPARE(query.queryItemValue("fileId"), QStringLiteral("00000042oc"));
            QCOMPARE(query.queryItemValue("filePath"), QStringLiteral("a/report.txt"));
        }
        QCOMPARE(query.queryItemValue("format"), QStringLiteral("json"));
    }

    // The file's path is a query value: what the server decodes is the name on disk.
    void namesReachTheServerAsThemselves_data()
    {
        QTest::addColumn<QByteArray>("file");
        // Many servers decode a bare plus in a query as a blank, so it has to be escaped.
        QTest::newRow("plus") << QByteArray("a/x+y.txt");
        // The percent sign itself must go out as %25. Sent as it stands, %41 would be decoded to
        // "A" and the server would look for a/cAd.txt.
        QTest::newRow("percent escape") << QByteArray("a/c%41d.txt");
        // Unescaped, this name would end at a/e and add a second filePath with the value f.txt.
        QTest::newRow("ampersand and equals") << QByteArray("a/e&filePath=f.txt");
        // An unescaped hash starts the URL's fragment, which is not sent, so the server would see
        // a/g.
        QTest::newRow("hash") << QByteArray("a/g#h.txt");
        QTest::newRow("non-ASCII and blank") << QByteArray("a/\xc3\x84 \xc3\xb6.txt");
    }

    void namesReachTheServerAsThemselves()
    {
        QFETCH(QByteArray, file);
        Item item(
            {declaredAction("Act", actionPath("a"), "GET", QJsonObject{{"fileId", "x"}, {"filePath", "x"}})},
            file);
        QVERIFY(item.isValid());
        FileActionsModel model;
        item.load(model);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(item.click(model));
        const auto calls = item.calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.constFirst().queryItem("filePath"), QString::fromUtf8(file));
        QCOMPARE(calls.constFirst().queryItem("fileId"), QStringLiteral("00000042oc"));
        // The three are fileId, filePath and format. A name that broke out of its value at the
        // ampersand would make a fourth pair.
        QCOMPARE(QUrlQuery(QString::fromUtf8(calls.constFirst().query)).queryItems().size(), 3);
    }

    // An item of an encrypted folder reaches the server by its server name and id alone.
    void encryptedFileGoesByItsServerName()
    {
        Item item(
            {declaredAction("Act", actionPath("a"), "GET", QJsonObject{{"fileId", "x"}, {"filePath", "x"}})},
            "enc/report.txt");
        QVERIFY(item.isValid());
        SyncJournalFileRecord record;
        // The stored record is read, changed in one field and written back, so its file id stays.
        // This has to happen before load(), which takes the names from the journal.
        QVERIFY(item.folder->journalDb().getFileRecord(QByteArrayLiteral("enc/report.txt"), &record));
        // The server name includes the parent folder, as it replaces the whole relative path. The
        // file on disk is still found as enc/report.txt.
        record._e2eMangledName = "enc/0123456789abcdef0123456789abcdef";
        QVERIFY(item.folder->journalDb().setFileRecord(record));
        FileActionsModel model;
        item.load(model);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(item.click(model));
        const auto calls = item.calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(
            calls.constFirst().queryItem("filePath"), QStringLiteral("enc/0123456789abcdef0123456789abcdef"));
        QVERIFY(!calls.constFirst().path.contains("report") && !calls.constFirst().query.contains("report"));
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("label");
        // Relative to the account URL; "!" for an absolute link.
        QTest::addColumn<QString>("url");
        // The text begins with the action's name, here the "Lock" that Item declares by default.
        const QString error = QStringLiteral(
            "Lock did not succeed, please try again later. If you need help, contact your server administrator.");
        // Data with a usable link, shared by two rows: once as the sole root, once beneath an
        // empty top-level one.
        const QJsonObject https{
            {"root", FileActionsHandler::resultRoot({urlChild("Open it", "https://example.org/x?a=1")})}};

        // HTTP reports 200 here; the 100 is in the OCS reply itself, so both statuses have to be
        // right for a success. On failure the address falls back to the bare account URL, hence
        // the empty last column.
        QTest::newRow("status 100 is a failure")
            << FileActionsHandler::ocsReply({}, 100) << 200 << error << "";
        QTest::newRow("HTTP 500") << QByteArray("{}") << 500 << error << "";
        // With neither link nor tooltip, the label is made from the action's name and the address
        // leads to the folder's remote path.
        QTest::newRow("no root, no tooltip") << FileActionsHandler::ocsReply({}) << 200 << "Lock done."
                                             << "/Docs";
        QTest::newRow("tooltip") << FileActionsHandler::ocsReply({{"tooltip", "Locked for you"}}) << 200
                                 << "Locked for you"
                                 << "/Docs";
        QTest::newRow("root inside the data") << FileActionsHandler::ocsReply(https) << 200 << "Open it"
                                              << "!https://example.org/x?a=1";
        // Parsed back into an object so that the root can be placed beside the OCS envelope
        // instead of inside its data.
        QJsonObject topLevel = QJsonDocument::fromJson(FileActionsHandler::ocsReply({})).object();
        topLevel.insert("root", FileActionsHandler::resultRoot({urlChild("Top", "/apps/files/?fileid=42")}));
        QTest::newRow("root at the top, relative link")
            << QJsonDocument(topLevel).toJson(QJsonDocument::Compact) << 200 << "Top"
            << "/apps/files/?fileid=42";
        // The empty object must not hide the filled root in the data; a check for the mere
        // presence of the key would lose the link.
        QJsonObject emptyTop = QJsonDocument::fromJson(FileActionsHandler::ocsReply(https)).object();
        emptyTop.insert("root", QJsonObject{});
        QTest::newRow("an empty top-level root uses the data's")
            << QJsonDocument(emptyTop).toJson(QJsonDocument::Compact) << 200 << "Open it"
            << "!https://example.org/x?a=1";
        // The first child has both text and an https address and is passed over for its element
        // alone. The second shows that plain http is accepted.
        QTest::newRow("first child not a link") << FileActionsHandler::ocsReply({{"root",
            FileActionsHandler::resultRoot(
                {urlChild("Text", "https://a.example/", "Text"), urlChild("Second", "http://b.example/p")})}})
                                                << 200 << "Second"
                                                << "!http://b.example/p";
        // Refusing the address drops the child's text too: the label is "Lock done.", not "Here",
        // as if the reply held no link.
        QTest::newRow("file link refused") << FileActionsHandler::ocsReply(
            {{"root", FileActionsHandler::resultRoot({urlChild("Here", "file:///etc/passwd")})}})
                                           << 200 << "Lock done."
                                           << "/Docs";
        QTest::newRow("script link refused") << FileActionsHandler::ocsReply(
            {{"root", FileActionsHandler::resultRoot({urlChild("Here", "javascript:alert(1)")})}})
                                             << 200 << "Lock done."
                                             << "/Docs";
        // The address alone would be acceptable, but there is nothing to show for it, so the
        // tooltip and the folder's address are used.
        QTest::newRow("a child without text is skipped") << FileActionsHandler::ocsReply({{"tooltip", "Tip"},
            {"root", FileActionsHandler::resultRoot({urlChild("", "https://a.example/")})}})
                                                         << 200 << "Tip"
                                                         << "/Docs";
    }

    void replies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, httpStatus);
        QFETCH(QString, label);
        QFETCH(QString, url);
        Item item;
        QVERIFY(item.isValid());
        // Set before the click, since the request would otherwise be answered with the handler's
        // earlier reply.
        item.endpoints->setReply(body, httpStatus);
        FileActionsModel model;
        item.load(model);
        // True for the failure rows as well: an error also announces a changed response.
        QVERIFY(item.click(model));
        QCOMPARE(model.responseLabel(), label);
        QCOMPARE(model.responseUrl(), url.startsWith('!') ? url.mid(1) : item.accountUrl + url);
    }

    void failureTexts()
    {
        Item item({declaredAction("Images only", actionPath("img"), "GET", QJsonObject{}, "image/png")});
        QVERIFY(item.isValid());
        FileActionsModel model;
        item.load(model);
        QCOMPARE(model.rowCount(), 0);
        // The type's description is taken from the model, because its wording depends on the MIME
        // database of the machine.
        QCOMPARE(model.responseLabel(),
            QStringLiteral("No file actions were returned by the server for %1 files.")
                .arg(model.mimeType().filterString()));
        QCOMPARE(model.responseUrl(), item.accountUrl);

        // Offline: the message names the server, and a later successful load leaves it.
        FileActionsModel offline;
        // Comes after the first half, which needs the connected account; the Item stays signed out
        // from here on.
        item.scenario.accountState()->signOutByUi();
        QVERIFY(!item.scenario.accountState()->isConnected());
        item.load(offline);
        // The row count alone would not tell the cases apart, as the image filter excludes this
        // text file online too. The label shows that the offline check came first.
        QCOMPARE(offline.responseLabel(), QStringLiteral("Your account is offline %1.").arg(item.accountUrl));
        QCOMPARE(offline.rowCount(), 0);
    }

    // The file's type is told by its first bytes only when it is a regular file of the folder:
    // at a link to a file outside or a FIFO its name alone tells it, so the outside file is never
    // read and the FIFO never waited for.
    void typeReadOnlyFromTheFolderItself_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("type");
        QTest::newRow("regular file") << QStringLiteral("file") << QStringLiteral("image/png");
        QTest::newRow("link to a file outside")
            << QStringLiteral("link") << QStringLiteral("application/octet-stream");
        QTest::newRow("FIFO") << QStringLiteral("FIFO") << QStringLiteral("application/octet-stream");
    }

    void typeReadOnlyFromTheFolderItself()
    {
        QFETCH(QString, what);
        QFETCH(QString, type);
        // Without an extension the name gives application/octet-stream, so image/png can come from
        // the content alone.
        Item item({declaredAction("Lock", actionPath("lock"))}, "a/picture");
        QVERIFY(item.isValid());
        // The head of a PNG file, under a name that tells nothing.
        const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        QTemporaryDir outside;
        const QString outsideFile = outside.filePath(QStringLiteral("picture"));
        // For the regular file the PNG head overwrites the synced file. Otherwise it goes outside
        // the folder, so that following the link would give image/png and be noticed.
        QFile written(what == QLatin1String("file") ? item.localPath() : outsideFile);
        QVERIFY(written.open(QIODevice::WriteOnly | QIODevice::Truncate) && written.write(png) == png.size());
        written.close();
        if (what != QLatin1String("file")) {
            // The synced file has to go first, as a link or FIFO cannot be created under a name
            // that exists.
            QVERIFY(QFile::remove(item.localPath()));
            QVERIFY(makeEntry(what == QLatin1String("link") ? EntryKind::LinkOutside : EntryKind::Fifo,
                item.localPath(), outsideFile));
        }
        // Opening a FIFO for reading blocks until a writer opens it, so the guard must be in place
        // before load() and is asked right after it.
        const FifoGuard guard({item.localPath()});
        FileActionsModel model;
        item.load(model);
        QVERIFY2(!guard.waited(), "the type was read from the FIFO, waiting for its writer");
        QCOMPARE(model.mimeType().name(), type);
    }

    void fileWithoutRecordLoadsNothing()
    {
        Item item;
        QVERIFY(item.isValid());
        FileActionsModel model;
        QSignalSpy response(&model, &FileActionsModel::responseChanged);
        model.setAccountState(item.scenario.accountState());
        // This name has neither a file on disk nor a journal record, so no file id can be found
        // for it.
        model.setLocalPath(item.folder->path() + QStringLiteral("new.txt"));
        QCOMPARE(model.rowCount(), 0);
        // Not even a message is set: a file that is not synced yet is no failure.
        QCOMPARE(response.count(), 0);
        // A file id given by the caller loads them.
        model.setFileId("77");
        // Setting the id loads the actions by itself, without setting the path again.
        QCOMPARE(model.rowCount(), 1);
    }

    // The list may be cleared while a request runs: its reply still names its own action, and a
    // row that is not in the list sends nothing.
    void replyForARowNoLongerListed()
    {
        Item item;
        QVERIFY(item.isValid());
        // Holds back one reply for 300 ms, long enough to empty the list while the request is
        // under way. The "$" limits the delay to paths ending in fileactions/lock.
        item.scenario.server().faults().add(TestServer::Fault::onPath("fileactions/lock$").once().delay(300));
        FileActionsModel model;
        item.load(model);
        QCOMPARE(model.rowCount(), 1);
        QSignalSpy response(&model, &FileActionsModel::responseChanged);
        model.createRequest(0);
        item.setActions({});
        // Changing the capabilities does not touch the rows already loaded; a new file id makes
        // the model read them again and end up empty.
        model.setFileId("99");
        QCOMPARE(model.rowCount(), 0);
        // Emptying the list announced a message of its own. Dropping it leaves the spy with the
        // delayed reply alone.
        response.clear();
        QVERIFY(response.wait(waitMs));
        // The row is gone by now, so the name must have been kept with the request and not looked
        // up when the reply came.
        QCOMPARE(model.responseLabel(), QStringLiteral("Lock done."));

        // Row 0 is past the end of the empty list and -1 lies before it.
        model.createRequest(0);
        model.createRequest(-1);
        // Gives a request sent by mistake time to reach the server's journal; the count below must
        // still be the first click's.
        QTest::qWait(200);
        QCOMPARE(item.calls().size(), 1);
    }

    void twoClicksTwoRequests()
    {
        Item item;
        QVERIFY(item.isValid());
        FileActionsModel model;
        item.load(model);
        QSignalSpy response(&model, &FileActionsModel::responseChanged);
        model.createRequest(0);
        model.createRequest(0);
        // Waits for the total, since both replies may arrive within one turn of the event loop or
        // in separate ones.
        QVERIFY(QTest::qWaitFor([&] { return response.count() == 2; }, waitMs));
        // The same action clicked again while its first request runs is neither merged nor
        // dropped.
        QCOMPARE(item.calls().size(), 2);
    }
};

QTEST_MAIN(TestFileActionsModel)
#include "testfileactionsmodel.moc"
