// The activity app of the test server: file changes recorded as activities, and the feed served
// newest first page by page with 64-bit ids.
#include "fileserver.h"
#include "ocsactivityhandler.h"
#include "serverclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace HVC::TestServer;

namespace {

// Checks the activity feed from the client's side: each test starts its own server with an
// OcsActivityHandler, causes activities through WebDAV requests or addActivity(), and compares the
// pages it then fetches. page() unwraps the list from the "ocs" and "data" envelope, and
// typesAndNames() reduces it to strings that compare in one step. Handlers are added before the
// server starts, and a test that needs the handler later keeps a raw pointer, because ownership
// moves to the server.
QJsonArray page(ServerClient &client, const QString &query)
{
    HttpHeaders headers;
    headers.set("OCS-APIREQUEST", "true");
    const ClientReply reply =
        client.send("GET", "/ocs/v2.php/apps/activity/api/v2/activity?format=json&" + query, {}, headers);
    // A refused request gives the same empty array as a feed without entries.
    if (reply.status != 200)
        return {};
    return QJsonDocument::fromJson(reply.body).object().value("ocs").toObject().value("data").toArray();
}

// Keeps the feed's order, so comparing the result also checks the sorting.
QStringList typesAndNames(const QJsonArray &activities)
{
    QStringList result;
    for (const QJsonValue &value : activities) {
        const QJsonObject activity = value.toObject();
        result << activity.value("type").toString() + " " + activity.value("object_name").toString();
    }
    return result;
}

} // namespace

class TestActivities : public QObject
{
    Q_OBJECT

private slots:
    void fileChangesBecomeActivities()
    {
        FileServer server;
        server.addUser("alice", "secret");
        auto handler = std::make_unique<OcsActivityHandler>();
        // Taken before the move below empties the unique_ptr; usable only while the server keeps
        // the handler.
        OcsActivityHandler *activities = handler.get();
        activities->setRecordFileChanges(true);
        server.addHandler(std::move(handler));
        QVERIFY(server.start());
        ServerClient client(server, "alice", "secret");

        QCOMPARE(client.dav("MKCOL", "Docs").status, 201);
        QCOMPARE(client.dav("PUT", "Docs/a.txt", "one").status, 201);
        // The file exists by now, so the answer is 204 instead of 201 and the activity is
        // file_changed instead of file_created.
        QCOMPARE(client.dav("PUT", "Docs/a.txt", "two").status, 204);
        HttpHeaders move;
        move.set("Destination", server.davUrl("alice").toEncoded() + "Docs/b.txt");
        QCOMPARE(client.dav("MOVE", "Docs/a.txt", {}, move).status, 201);
        QCOMPARE(client.dav("DELETE", "Docs/b.txt").status, 204);
        QCOMPARE(client.dav("PUT", "Missing/c.txt", "x").status, 409); // failed: nothing recorded

        const QJsonArray feed = page(client, "since=0&limit=50");
        // Newest first, so the list reads in the reverse order of the requests above. The rename
        // is listed under the new name, b.txt, and the refused PUT would have shown up as an
        // additional first entry.
        QCOMPARE(typesAndNames(feed),
            (QStringList{"file_deleted /Docs/b.txt", "file_renamed /Docs/b.txt", "file_changed /Docs/a.txt",
                "file_created /Docs/a.txt", "file_created /Docs"}));
        // Index 1 is the rename, since the later delete stands at 0.
        const QJsonObject renamed = feed.at(1).toObject();
        QVERIFY(renamed.value("object_id").toInteger() > 0);
        QCOMPARE(renamed.value("subject_rich").toArray().size(), 2);
        QCOMPARE(renamed.value("user").toString(), QStringLiteral("alice"));
        // Activities are kept per user: alice's changes must not appear under another name.
        QVERIFY(activities->activities("bob").isEmpty());
    }

    // An upload in parts ("<name>-chunking-<transfer>-<count>-<index>") lists its file once,
    // when the last part has put it together, and never the parts.
    void uploadInPartsListsTheFile()
    {
        FileServer server;
        server.addUser("alice", "secret");
        auto handler = std::make_unique<OcsActivityHandler>();
        handler->setRecordFileChanges(true);
        server.addHandler(std::move(handler));
        QVERIFY(server.start());
        ServerClient client(server, "alice", "secret");
        HttpHeaders chunked;
        chunked.set("HV-Chunked", "1");

        // The parts go out as 0, 2, 1 of 3, so the content can only come out as "one two three" if
        // the server joins them by index and not by arrival.
        QCOMPARE(client.dav("PUT", "big.bin-chunking-859109277-3-0", "one ", chunked).status, 201);
        QCOMPARE(client.dav("PUT", "big.bin-chunking-859109277-3-2", "three", chunked).status, 201);
        QVERIFY(page(client, "since=0&limit=50").isEmpty());
        // Integer division accepts any 2xx status for the part that completes the file.
        QCOMPARE(client.dav("PUT", "big.bin-chunking-859109277-3-1", "two ", chunked).status / 100, 2);
        QCOMPARE(client.dav("GET", "big.bin").body, QByteArray("one two three"));
        QCOMPARE(typesAndNames(page(client, "since=0&limit=50")), QStringList{"file_created /big.bin"});
    }

    void pagingAbove32Bits()
    {
        FileServer server;
        server.addUser("alice", "secret");
        auto handler = std::make_unique<OcsActivityHandler>();
        OcsActivityHandler *activities = handler.get();
        server.addHandler(std::move(handler));
        QVERIFY(server.start());
        ServerClient client(server, "alice", "secret");
        // 2^33 is 8589934592. Cut to 32 bits it would become 0, so an id that loses its upper half
        // anywhere on the way fails the comparisons below.
        const qint64 base = qint64(1) << 33;
        for (qint64 id = base; id < base + 5; ++id)
            activities->addActivity("alice", QJsonObject{{"activity_id", id}, {"type", "file_created"}});
        // Without an activity_id the handler assigns the next one: the loop ended at base + 4, so
        // this entry gets base + 5.
        QCOMPARE(activities->addActivity("alice", QJsonObject{{"type", "security"}}), base + 5);

        // Six entries exist, base to base + 5; the first four, newest first, are base + 5 down to
        // base + 2.
        QJsonArray first = page(client, "limit=4");
        QCOMPARE(first.size(), 4);
        QCOMPARE(first.at(0).toObject().value("activity_id").toInteger(), base + 5);
        const qint64 last = first.at(3).toObject().value("activity_id").toInteger();
        QCOMPARE(last, base + 2);
        // "since" is exclusive and leads towards older entries: after base + 2 only base + 1 and
        // base remain, fewer than the limit.
        const QJsonArray second = page(client, QStringLiteral("limit=4&since=%1").arg(last));
        QCOMPARE(second.size(), 2);
        QCOMPARE(second.at(1).toObject().value("activity_id").toInteger(), base);
        // Nothing is older than the first id, so paging ends with an empty page.
        QVERIFY(page(client, QStringLiteral("limit=4&since=%1").arg(base)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestActivities)
#include "testactivities.moc"
