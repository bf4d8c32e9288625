// User locks on the test server: which LOCK and UNLOCK requests it takes, the properties it
// answers and lists, and a lock held by someone else.
#include "davnamespaces.h"
#include "fileserver.h"
#include "userlockhandler.h"
#include "serverclient.h"

#include <QTest>

using namespace HVC::TestServer;

namespace {

// An empty type leaves out the X-User-Lock-Type header altogether, so the default argument tests a
// request that names no lock type.
HttpHeaders userLock(const QByteArray &type = {})
{
    HttpHeaders headers;
    headers.add("X-User-Lock", "1");
    if (!type.isEmpty())
        headers.add("X-User-Lock-Type", type);
    return headers;
}

} // namespace

// One FileServer serves the whole class, since Qt Test runs every test function on the same
// object. Accounts and trees therefore outlive a test, and init() has to undo what the last one
// left.
class TestLocks : public QObject
{
    Q_OBJECT

    FileServer _server;
    ServerNode *_file = nullptr;

private slots:
    // Qt Test calls this before each test function and again before each data row.
    void init()
    {
        _server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        ServerTree &tree = _server.tree(QStringLiteral("alice"));
        // Removing the folder drops the file together with a lock from the row before. "UNLOCK of
        // an unlocked file" depends on it: the rows "user LOCK" and "token LOCK" lock the same
        // path earlier, and a leftover lock would change its 412. On the first run there is no A,
        // and find() gives null.
        if (ServerNode *old = tree.find("A"))
            tree.remove(old);
        _file = tree.putFile("A/f.txt", "x");
        QVERIFY(_server.start());
    }

    void cleanup() { _server.stop(); }

    void whichRequestsAreTaken_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("userLockHeader");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("status");
        QTest::newRow("plain LOCK") << QByteArray("LOCK") << "A/f.txt" << false << QByteArray() << 405;
        QTest::newRow("user LOCK") << QByteArray("LOCK") << "A/f.txt" << true << QByteArray() << 200;
        QTest::newRow("token LOCK") << QByteArray("LOCK") << "A/f.txt" << true << QByteArray("2") << 200;
        // Of the types tried, none and 2 are accepted, while 1 is refused as a bad request.
        QTest::newRow("app lock type") << QByteArray("LOCK") << "A/f.txt" << true << QByteArray("1") << 400;
        QTest::newRow("folder") << QByteArray("LOCK") << "A" << true << QByteArray() << 405;
        QTest::newRow("missing file") << QByteArray("LOCK") << "A/none" << true << QByteArray() << 404;
        QTest::newRow("UNLOCK of an unlocked file")
            << QByteArray("UNLOCK") << "A/f.txt" << true << QByteArray() << 412;
    }

    void whichRequestsAreTaken()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(bool, userLockHeader);
        QFETCH(QByteArray, type);
        QFETCH(int, status);
        ServerClient client(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        const ClientReply reply = client.dav(verb, path, {}, userLockHeader ? userLock(type) : HttpHeaders());
        QCOMPARE(reply.status, status);
        // Both the success and the 412 answer carry the lock properties. Only the opening tag is
        // looked for, because the value differs between a locked and an unlocked file.
        if (status == 200 || status == 412)
            QVERIFY(reply.body.contains("<bv:lock>"));
        // Nobody without credentials locks anything.
        ClientReply stranger = ServerClient(_server).dav(verb, path, {}, userLock());
        // The login is checked before the path or the kind of node: "missing file" gives 404 and
        // "folder" 405 to alice, yet both give 401 here.
        QCOMPARE(stranger.status, 401);
    }

    void lockIsListedAndReleased()
    {
        ServerClient client(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        QCOMPARE(client.dav("LOCK", QStringLiteral("A/f.txt"), {}, userLock()).status, 200);
        const QByteArray propfind = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:bv=\""
            + QByteArray(HVC::bvNamespaceC) + "\"><d:prop><bv:lock/><bv:lock-owner/></d:prop></d:propfind>";
        HttpHeaders depth;
        depth.add("Depth", "0");
        ClientReply listed = client.dav("PROPFIND", QStringLiteral("A/f.txt"), propfind, depth);
        QCOMPARE(listed.status, 207);
        // This is a plain text search, so it also fixes the bv prefix in the answer, not just the
        // namespace.
        QVERIFY2(listed.body.contains("<bv:lock>1</bv:lock>")
                && listed.body.contains("<bv:lock-owner>alice</bv:lock-owner>"),
            listed.body.constData());
        // The owner still writes; then releases.
        QCOMPARE(client.dav("PUT", QStringLiteral("A/f.txt"), "mine").status, 204);
        QCOMPARE(client.dav("UNLOCK", QStringLiteral("A/f.txt"), {}, userLock()).status, 200);
        // The node is looked up by path again, so the check does not rely on the PUT having kept
        // the node in _file.
        QVERIFY(!UserLockHandler::lockOf(_server.tree(QStringLiteral("alice")).find("A/f.txt")));
    }

    void othersLockIsKept_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::newRow("LOCK") << QByteArray("LOCK");
        QTest::newRow("UNLOCK") << QByteArray("UNLOCK");
    }

    // The lock is planted straight into the tree, so bob needs no account. Alice owns the tree,
    // and still can neither take over nor release his lock.
    void othersLockIsKept()
    {
        QFETCH(QByteArray, verb);
        UserLock lock;
        lock.ownerId = QStringLiteral("bob");
        // The ampersand tests escaping: the XML answer must hold &amp;amp; as an entity, while the
        // stored name stays raw.
        lock.ownerDisplayName = QStringLiteral("Bob & Co");
        lock.time = 1790000000;
        lock.token = QStringLiteral("t1");
        UserLockHandler::setLock(_server.tree(QStringLiteral("alice")), _file, lock);
        ServerClient client(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        const ClientReply reply = client.dav(verb, QStringLiteral("A/f.txt"), {}, userLock());
        QCOMPARE(reply.status, 423);
        QVERIFY2(reply.body.contains("<bv:lock-owner-displayname>Bob &amp; Co</bv:lock-owner-displayname>"),
            reply.body.constData());
        const auto kept = UserLockHandler::lockOf(_file);
        QVERIFY(kept);
        QCOMPARE(kept->ownerDisplayName, QStringLiteral("Bob & Co"));
        // An unchanged token shows that a refused LOCK did not replace the lock with a new one.
        QCOMPARE(kept->token, QStringLiteral("t1"));
    }
};

QTEST_GUILESS_MAIN(TestLocks)
#include "testlocks.moc"
