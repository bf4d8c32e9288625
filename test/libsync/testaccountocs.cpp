// The account's own OCS calls against the test server: the direct-editor list that follows a
// capability refresh, and the revocation of the app password on the server.
#include "directeditor.h"
#include "logcapture.h"
#include "serveraccount.h"
#include "temporaryconfig.h"
#include "testcredentials.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::ServerAccount;

namespace {

const QString editingPath = QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing");
// The same path as an anchored regular expression, used for journal counts and fault rules. The
// dots are escaped so that they match literally. If it misses the real request, the count in
// fetchAndWait() stays put and that wait times out.
const QString editingPattern = QStringLiteral("^/ocs/v2\\.php/apps/files/api/v1/directEditing$");

QJsonObject editor(
    const QString &id, const QString &name, const QJsonArray &types, const QJsonArray &optional = {})
{
    // A null id or name leaves its key out of the entry, while an empty one is written as "". So
    // editor("ay", "", types) sends an empty name, and editor(QString(), "Ay", types) sends no id
    // at all.
    QJsonObject entry{{"mimetypes", types}, {"optionalMimetypes", optional}};
    if (!id.isNull())
        entry.insert("id", id);
    if (!name.isNull())
        entry.insert("name", name);
    return entry;
}

QMimeType mimeType(const QString &name)
{
    return QMimeDatabase().mimeTypeForName(name);
}

// Maps a null pointer to "none", so lookups without a match can be compared as text and need no
// null check in the tests. No test editor may therefore use "none" as its id.
QString editorId(const DirectEditor *editor)
{
    return editor ? editor->id() : QStringLiteral("none");
}

} // namespace

// The tests share one server and one account. init() resets the fault rules, the journal, the
// capabilities and the direct-editing reply before each of them, but not the credentials; a test
// that changes those puts them back itself.
class TestAccountOcs : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }
    QUrl editingUrl() const { return _fixture->url(editingPath); }

    // Starts the fetch and waits until its request has been answered and handled.
    void fetchAndWait(const QUrl &url, const QString &etag)
    {
        // Taken before the call, so the helper waits for one more request rather than a fixed
        // total. On the second fetch in sameEtagIsAskedAgain() this is 1 and the wait ends at 2.
        const int before = server().journal().count("GET", editingPattern);
        account()->fetchDirectEditors(url, etag);
        // On a timeout this macro returns from the helper only; the calling test goes on to its
        // own checks.
        QTRY_COMPARE(server().journal().count("GET", editingPattern), before + 1);
        // The handler runs when the reply has reached the job.
        QTest::qWait(50);
    }

private slots:
    void initTestCase()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        // The lookups start from the MIME database of the machine. If it did not know this type,
        // mimeType() would return an invalid one and the editor checks would say nothing about the
        // account.
        QVERIFY(mimeType(QStringLiteral("text/markdown")).isValid());
    }

    void init()
    {
        server().faults().clear();
        // Tests compare the journal size with absolute numbers such as 0, 1 or 2, so requests of
        // an earlier test must not remain.
        server().journal().clear();
        // A fresh capabilities value starts with no editors.
        account()->setCapabilities({});
        // The default reply has one editor with markdown as its main type and plain text as an
        // optional one. It stays in force unless a test sets another reply or adds a fault.
        server().setDirectEditing(QJsonObject{
            {"editors", QJsonObject{{"text", editor("text", "Text", {"text/markdown"}, {"text/plain"})}}}});
    }

    void fetchNeedsUrlAndEtag_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("etag");
        QTest::addColumn<bool>("requested");
        // The .invalid domain is reserved and never resolves, so this row can pass only if the
        // request goes to the account's own server.
        QTest::newRow("both") << QUrl(QStringLiteral("http://elsewhere.invalid/anything"))
                              << QStringLiteral("e1") << true;
        QTest::newRow("no URL") << QUrl() << QStringLiteral("e1") << false;
        QTest::newRow("no ETag") << QUrl(QStringLiteral("http://elsewhere.invalid/anything")) << QString()
                                 << false;
        QTest::newRow("neither") << QUrl() << QString() << false;
    }
    void fetchNeedsUrlAndEtag()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, etag);
        QFETCH(bool, requested);
        if (requested) {
            fetchAndWait(url, etag);
        } else {
            // There is no request to wait for here. The event loop runs for 200 ms so that a stray
            // one could reach the journal before its size is compared with 0.
            account()->fetchDirectEditors(url, etag);
            QTest::qWait(200);
        }
        // The given URL only enables the request; the account asks its own server.
        QCOMPARE(server().journal().size(), requested ? 1 : 0);
        if (requested) {
            const auto request = server().journal().last();
            QCOMPARE(request.query, QByteArray("format=json"));
            QCOMPARE(request.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        }
        // init() emptied the capabilities, so "text" can only come from this fetch, and "none"
        // shows that nothing was filled in without a request.
        QCOMPARE(editorId(account()->capabilities().getDirectEditorForMimetype(
                     mimeType(QStringLiteral("text/markdown")))),
            requested ? QStringLiteral("text") : QStringLiteral("none"));
    }

    void sameEtagIsAskedAgain()
    {
        fetchAndWait(editingUrl(), QStringLiteral("etag-1"));
        fetchAndWait(editingUrl(), QStringLiteral("etag-1"));
        // Same ETag, asked again: both replies reached the same capabilities value.
        QCOMPARE(server().journal().size(), 2);
        QCOMPARE(editorId(account()->capabilities().getDirectEditorForMimetype(
                     mimeType(QStringLiteral("text/markdown")))),
            QStringLiteral("text"));
    }

    void replyEntries_data()
    {
        QTest::addColumn<QJsonObject>("editors");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("optionalEditor");

        const QJsonArray markdown{"text/markdown"};
        // QJsonObject keeps its keys sorted, so "a" is read before "b" although "b" is written
        // first here. The result "ay" is the editor's id, not its key.
        QTest::newRow("first key wins")
            << QJsonObject{{"b", editor("bee", "Bee", markdown)}, {"a", editor("ay", "Ay", markdown)}}
            << "text/markdown"
            << "ay"
            << "none";
        QTest::newRow("empty name skipped")
            << QJsonObject{{"a", editor("ay", "", markdown)}} << "text/markdown"
            << "none"
            << "none";
        QTest::newRow("missing id skipped")
            << QJsonObject{{"a", editor(QString(), "Ay", markdown)}} << "text/markdown"
            << "none"
            << "none";
        // An optional type must not turn up in the main lookup, hence "none" there and "ay" only
        // in the optional one.
        QTest::newRow("optional only")
            << QJsonObject{{"a", editor("ay", "Ay", {}, markdown)}} << "text/markdown"
            << "none"
            << "ay";
        QTest::newRow("names compared exactly")
            << QJsonObject{{"a", editor("ay", "Ay", {"Text/Markdown"})}} << "text/markdown"
            << "none"
            << "none";
        // The number is dropped, but the valid string beside it still counts.
        QTest::newRow("non-string type ignored")
            << QJsonObject{{"a", editor("ay", "Ay", {42, "text/markdown"})}} << "text/markdown"
            << "ay"
            << "none";
        // An unusable entry must not end the loop: "a" is a plain string, and "b" after it is
        // still read.
        QTest::newRow("entry that is not an object")
            << QJsonObject{{"a", "text"}, {"b", editor("bee", "Bee", markdown)}} << "text/markdown"
            << "bee"
            << "none";
    }
    void replyEntries()
    {
        QFETCH(QJsonObject, editors);
        QFETCH(QString, type);
        // From here on this local variable hides the helper function of the same name.
        QFETCH(QString, editor);
        QFETCH(QString, optionalEditor);
        server().setDirectEditing(QJsonObject{{"editors", editors}});
        fetchAndWait(editingUrl(), QStringLiteral("e"));
        const auto &capabilities = account()->capabilities();
        QCOMPARE(editorId(capabilities.getDirectEditorForMimetype(mimeType(type))), editor);
        QCOMPARE(editorId(capabilities.getDirectEditorForOptionalMimetype(mimeType(type))), optionalEditor);
    }

    void failedOrEmptyRepliesAddNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray("boom");
        QTest::newRow("no editors") << 200
                                    << QByteArray(
                                           R"({"ocs":{"meta":{"statuscode":200},"data":{"creators":{}}}})");
        QTest::newRow("editors not an object")
            << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":{"editors":[1]}}})");
        QTest::newRow("not JSON") << 200 << QByteArray("<html/>");
    }
    void failedOrEmptyRepliesAddNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // This fetch gets the default reply and must come before the fault is added. Without an
        // editor already in place, the checks below could not tell "kept" from "never added".
        fetchAndWait(editingUrl(), QStringLiteral("e"));
        server().faults().add(Fault::onPath(editingPattern).reply(status, body, "application/json"));
        fetchAndWait(editingUrl(), QStringLiteral("e"));
        // The earlier editor stays; nothing was added twice or removed.
        const auto &capabilities = account()->capabilities();
        QCOMPARE(editorId(capabilities.getDirectEditorForMimetype(mimeType(QStringLiteral("text/markdown")))),
            QStringLiteral("text"));
        QCOMPARE(
            editorId(capabilities.getDirectEditorForOptionalMimetype(mimeType(QStringLiteral("text/plain")))),
            QStringLiteral("text"));
    }

    void deleteAppToken_data()
    {
        QTest::addColumn<int>("kind"); // 0: app password, 1: main password, 2: connection lost
        QTest::addColumn<int>("status");
        QTest::newRow("app password revoked") << 0 << 200;
        QTest::newRow("main password refused") << 1 << 403;
        // A lost connection brings no HTTP status, so the code expected in the log is 0.
        QTest::newRow("no answer") << 2 << 0;
    }
    void deleteAppToken()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        // Created in all rows, even where the account does not log in with it, so that the failing
        // rows can check that it still exists on the server.
        const QString appPassword = server().addAppPassword(QStringLiteral("alice"));
        if (kind == 0)
            account()->setCredentials(new TestSupport::TestCredentials(QStringLiteral("alice"), appPassword));
        if (kind == 2)
            server().faults().add(
                Fault::onPath(QStringLiteral("^/ocs/v2\\.php/core/apppassword$")).closeBeforeReply());

        // Must exist before the call, because the log is what tells this test that the job is
        // done. The text "AppToken " awaited below occurs in both the success and the failure
        // message.
        TestSupport::LogCapture log;
        account()->deleteAppToken();
        QTRY_VERIFY(log.contains(QStringLiteral("AppToken ")));
        if (status == 200) {
            QCOMPARE(log.count(QStringLiteral("AppToken for user:  \"alice@127.0.0.1:%1\"  has been removed.")
                                   .arg(server().port())),
                1);
            QVERIFY(!server().user(QStringLiteral("alice"))->appPasswords.contains(appPassword));
        } else {
            QCOMPARE(log.count(QStringLiteral("AppToken remove failed for user: ")), 1);
            QVERIFY(log.contains(QStringLiteral(" with code:  %1").arg(status)));
            QVERIFY(server().user(QStringLiteral("alice"))->appPasswords.contains(appPassword));
        }

        // One DELETE; the network layer itself sends it once more after a lost connection.
        const auto deletes =
            server().journal().matching("DELETE", QStringLiteral("^/ocs/v2\\.php/core/apppassword$"));
        QVERIFY(deletes.size() == 1 || (kind == 2 && deletes.size() == 2));
        // Equal sizes mean that the journal holds nothing but the DELETE requests.
        QCOMPARE(server().journal().size(), deletes.size());
        QCOMPARE(deletes.first().headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(deletes.first().query, QByteArray());
        // init() leaves credentials alone, so without this the next row would log in with the app
        // password that the first row has just revoked.
        account()->setCredentials(
            new TestSupport::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    }
};

QTEST_GUILESS_MAIN(TestAccountOcs)
#include "testaccountocs.moc"
