// The test server's WebDAV: listings and their properties, transfers, collections, moves, copies,
// properties and the on-disk tree.
#include "davnamespaces.h"
#include "fileserver.h"
#include "serverclient.h"
#include "transferhandler.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace HVC::TestServer;

namespace {
// href -> (property local name -> text) of the 200 propstats, and the names of 404 ones.
struct Listing
{
    // The keys are the hrefs exactly as sent, still percent-encoded. Property names carry no
    // namespace, so two properties with the same local name would share one entry.
    QMap<QString, QMap<QString, QString>> found;
    QMap<QString, QStringList> missing;
    // Keeps the hrefs in the order of the response, which the maps, sorted by key, cannot show.
    QStringList hrefs;
};

// Walks the response once and files each propstat under the href read last. The reader's loop also
// stops at an XML error, so a broken body yields what was read up to there; a test that cares
// about well-formedness has to check it separately, as deadProperties() does.
Listing parseMultistatus(const QByteArray &body)
{
    Listing l;
    QXmlStreamReader r(body);
    QString href, status;
    // Properties are collected here first, because the status that decides between found and
    // missing may follow them inside the propstat.
    QMap<QString, QString> props;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            if (r.name() == QLatin1String("href")) {
                // readElementText() reads up to the matching end tag, so the loop goes on with the
                // next sibling.
                href = r.readElementText();
                l.hrefs << href;
            } else if (r.name() == QLatin1String("propstat")) {
                // A response can hold several propstats. Without clearing, the names of a 200
                // block would turn up again under the 404 block after it.
                props.clear();
            } else if (r.name() == QLatin1String("status")) {
                status = r.readElementText();
            } else if (r.name() != QLatin1String("prop") && r.name() != QLatin1String("response")
                && r.name() != QLatin1String("multistatus")) {
                // The name is copied before the reader moves on, since name() refers to the
                // reader's current element. Text of child elements is joined: a share-types
                // element holding one share-type of 3 is stored as "share-types" with the value
                // "3", and an empty element as an empty text.
                const QString name = r.name().toString();
                props.insert(name, r.readElementText(QXmlStreamReader::IncludeChildElements));
            }
        } else if (r.isEndElement() && r.name() == QLatin1String("propstat")) {
            // The status is a whole line such as "HTTP/1.1 200 OK"; the spaces around the number
            // keep it from matching other digits. Any other status puts the names among the
            // missing ones.
            if (status.contains(QLatin1String(" 200 ")))
                l.found[href].insert(props);
            else
                l.missing[href] += props.keys();
        }
    }
    return l;
}

// Allows a request's headers to be written in place, as in headers({{"Depth", "1"}}). The names
// and values go into HttpHeaders unchanged, so a caller has to put the quotes around an ETag
// itself.
HttpHeaders headers(std::initializer_list<QPair<QByteArray, QByteArray>> list)
{
    HttpHeaders h;
    for (const auto &p : list)
        h.set(p.first, p.second);
    return h;
}

// Asks for properties from four namespaces, some through a prefix and some through a default
// namespace declared on the element. Not every resource has all of them, so one request produces
// both found and missing properties.
const QByteArray clientPropfind =
    "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:hv=\"http://halvane.org/ns\">\n  <d:prop>\n"
    "    <d:resourcetype />\n    <d:getlastmodified />\n    <d:getcontentlength />\n    <d:getetag />\n"
    "    <d:quota-available-bytes />\n    <d:quota-used-bytes />\n    <hv:size />\n    <hv:id />\n    <hv:fileid />\n"
    "    <hv:permissions />\n    <hv:checksums />\n"
    "    <is-encrypted xmlns=\"http://brevora.org/ns\" />\n    <is-mount-root xmlns=\"http://brevora.org/ns\" />\n"
    "    <share-permissions xmlns=\"http://open-collaboration-services.org/ns\" />\n  </d:prop>\n</d:propfind>\n";

const QString alice = QStringLiteral("alice");
} // namespace

class TestWebDav : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FileServer> _server;
    std::unique_ptr<ServerClient> _client;

    // Direct access to alice's files, past HTTP. Tests use it to prepare states and to check what
    // a request really did; it needs the server that init() made.
    ServerTree &tree() { return _server->tree(alice); }

private Q_SLOTS:
    // Builds the tree that the numbers in the tests rest on: "A/x y.txt" with 11 bytes and "b.txt"
    // with 10, together 21. With the root, A and A/B there are five resources. A change here
    // shifts the expected counts, sizes, ranges and the quota calculation.
    void init()
    {
        _server = std::make_unique<FileServer>();
        _server->addUser(alice, QStringLiteral("pw"));
        tree().mkpath("A/B");
        tree().putFile("A/x y.txt", "hello world", 1700000000);
        tree().putFile("b.txt", "0123456789");
        QVERIFY(_server->start());
        _client = std::make_unique<ServerClient>(*_server, alice, QStringLiteral("pw"));
    }

    // The client was built on the server, so it goes first.
    void cleanup()
    {
        _client.reset();
        _server.reset();
    }

    void listingOfAFolder()
    {
        const ClientReply r =
            _client->dav("PROPFIND", QStringLiteral("A/"), clientPropfind, headers({{"Depth", "1"}}));
        QCOMPARE(r.status, 207);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/xml; charset=utf-8"));
        const Listing l = parseMultistatus(r.body);
        // The folder itself comes first, then its children. Folders end with a slash, and the
        // space in the file name is sent as %20.
        QCOMPARE(l.hrefs,
            (QStringList{QStringLiteral("/remote.php/dav/files/alice/A/"),
                QStringLiteral("/remote.php/dav/files/alice/A/B/"),
                QStringLiteral("/remote.php/dav/files/alice/A/x%20y.txt")}));
        const ServerNode *file = tree().find("A/x y.txt");
        const auto props = l.found.value(QStringLiteral("/remote.php/dav/files/alice/A/x%20y.txt"));
        // The tree stores the ETag bare; the quotes are added for the protocol.
        QCOMPARE(props.value(QStringLiteral("getetag")),
            QString(QLatin1Char('"') + QString::fromLatin1(file->etag) + QLatin1Char('"')));
        QCOMPARE(props.value(QStringLiteral("getcontentlength")), QStringLiteral("11"));
        // The same moment as the 1700000000 seconds given to putFile() in init(), written as an
        // HTTP date.
        QCOMPARE(
            props.value(QStringLiteral("getlastmodified")), QStringLiteral("Tue, 14 Nov 2023 22:13:20 GMT"));
        QCOMPARE(props.value(QStringLiteral("fileid")), QString::number(file->fileId));
        QCOMPARE(props.value(QStringLiteral("id")), QString::fromLatin1(ServerTree::idOf(file)));
        QCOMPARE(props.value(QStringLiteral("permissions")), QStringLiteral("RGDNVW"));
        QCOMPARE(props.value(QStringLiteral("share-permissions")), QStringLiteral("19"));
        QCOMPARE(props.value(QStringLiteral("resourcetype")), QString());
        // Nothing has set this property on the file, so it is reported as missing and not as
        // empty. propertiesSetByTheTest() shows the opposite case.
        QVERIFY(l.missing.value(QStringLiteral("/remote.php/dav/files/alice/A/x%20y.txt"))
                    .contains(QStringLiteral("is-encrypted")));
        // A file has no quota, a folder no content length.
        QVERIFY(!props.contains(QStringLiteral("quota-used-bytes")));
        const auto folder = l.found.value(QStringLiteral("/remote.php/dav/files/alice/A/"));
        QVERIFY(folder.contains(QStringLiteral("quota-available-bytes")));
        // A folder's size is the sum of what lies below it: 11 bytes from "x y.txt" and nothing
        // from the empty B.
        QCOMPARE(folder.value(QStringLiteral("size")), QStringLiteral("11"));
        QVERIFY(!folder.contains(QStringLiteral("getcontentlength")));
        // The parser reduces a resourcetype to its text, which is empty for files and folders
        // alike, so the collection element has to be looked up in the raw body.
        QVERIFY(r.body.contains("<d:resourcetype><d:collection/></d:resourcetype>"));
    }

    void propertiesSetByTheTest()
    {
        ServerNode *file = tree().find("b.txt");
        tree().setTextProperty(file, HVC::bvNamespaceC, "is-encrypted", QStringLiteral("1"));
        // Unlike setTextProperty(), this call takes markup, which must reach the answer as
        // elements and not as escaped text.
        tree().setProperty(file, HVC::hvNamespaceC, "share-types", "<hv:share-type>3</hv:share-type>");
        // Checksums are a field of the node, not an entry among its properties, yet they are asked
        // for in the same way.
        file->checksums = "SHA1:abc MD5:def";
        const ClientReply r = _client->dav("PROPFIND", QStringLiteral("b.txt"),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop>"
            "<is-encrypted xmlns=\"http://brevora.org/ns\"/><share-types xmlns=\"http://halvane.org/ns\"/>"
            "<checksums xmlns=\"http://halvane.org/ns\"/></d:prop></d:propfind>",
            headers({{"Depth", "0"}}));
        QCOMPARE(r.status, 207);
        const auto props =
            parseMultistatus(r.body).found.value(QStringLiteral("/remote.php/dav/files/alice/b.txt"));
        QCOMPARE(props.value(QStringLiteral("is-encrypted")), QStringLiteral("1"));
        QCOMPARE(props.value(QStringLiteral("share-types")), QStringLiteral("3"));
        QCOMPARE(props.value(QStringLiteral("checksums")), QStringLiteral("SHA1:abc MD5:def"));
        // The parsed value "3" would look the same without the inner element, so the raw body is
        // checked for it too.
        QVERIFY(r.body.contains("<hv:share-types><hv:share-type>3</hv:share-type></hv:share-types>"));
    }

    // The expected responses follow from the tree in init(). Depth 0 on the root gives the root
    // alone, depth 1 adds A and b.txt to make 3, and infinity adds A/B and "A/x y.txt" to make 5.
    void propfindDepths_data()
    {
        QTest::addColumn<QByteArray>("depth");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("responses");
        QTest::newRow("depth 0") << QByteArray("0") << clientPropfind << 207 << 1;
        QTest::newRow("depth 1") << QByteArray("1") << clientPropfind << 207 << 3;
        QTest::newRow("infinity") << QByteArray("infinity") << QByteArray() << 207 << 5;
        QTest::newRow("no depth is infinity") << QByteArray() << QByteArray() << 207 << 5;
        // Depth knows 0, 1 and infinity; another number is refused, not rounded to one of them.
        QTest::newRow("bad depth") << QByteArray("2") << QByteArray() << 400 << 0;
        QTest::newRow("not XML") << QByteArray("1") << QByteArray("<d:propfind") << 400 << 0;
        // Well-formed XML in the right namespace, but its root element is not a propfind. The row
        // after it fails because the prefix x is never declared.
        QTest::newRow("wrong root") << QByteArray("1") << QByteArray("<a xmlns=\"DAV:\"/>") << 400 << 0;
        QTest::newRow("undeclared prefix") << QByteArray("1") << QByteArray("<x:propfind/>") << 400 << 0;
        QTest::newRow("propname") << QByteArray("0")
                                  << QByteArray("<propfind xmlns=\"DAV:\"><propname/></propfind>") << 207
                                  << 1;
    }

    void propfindDepths()
    {
        QFETCH(QByteArray, depth);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, responses);
        const ClientReply r = _client->dav(
            "PROPFIND", QString(), body, depth.isEmpty() ? HttpHeaders() : headers({{"Depth", depth}}));
        QCOMPARE(r.status, status);
        // Counts the opening tags in the raw text, so it also works for the error rows, where the
        // expected number is 0.
        QCOMPARE(int(r.body.count("<d:response>")), responses);
        if (status != 207)
            QVERIFY(r.body.contains("<s:exception>"));
    }

    void etagsFollowChanges()
    {
        // These are copies, taken before the upload, because the nodes get new ETags in place.
        const QByteArray rootBefore = tree().root()->etag;
        const QByteArray aBefore = tree().find("A")->etag;
        const QByteArray bBefore = tree().find("A/B")->etag;
        const QByteArray fileBefore = tree().find("b.txt")->etag;
        // The new file lies two levels down, and its folder, that folder's parent and the root
        // must all get a new ETag. This lets a client find a change by descending only where an
        // ETag differs; the sibling b.txt keeps its own.
        QCOMPARE(_client->dav("PUT", QStringLiteral("A/B/new.txt"), "n").status, 201);
        QVERIFY(tree().root()->etag != rootBefore);
        QVERIFY(tree().find("A")->etag != aBefore);
        QVERIFY(tree().find("A/B")->etag != bBefore);
        QCOMPARE(tree().find("b.txt")->etag, fileBefore);

        // A move keeps the file's ETag and id; both parents change.
        const ServerNode *moved = tree().find("b.txt");
        const qint64 id = moved->fileId;
        // Read again, because the upload above has already changed the ETag of A; the older value
        // would differ even if the move did nothing.
        const QByteArray aNow = tree().find("A")->etag;
        QCOMPARE(_client
                     ->dav("MOVE", QStringLiteral("b.txt"), {},
                         headers({{"Destination", "/remote.php/dav/files/alice/A/b.txt"}}))
                     .status,
            201);
        QCOMPARE(tree().find("A/b.txt")->etag, fileBefore);
        QCOMPARE(tree().find("A/b.txt")->fileId, id);
        QVERIFY(tree().find("A")->etag != aNow);
    }

    // The file is "0123456789", so each digit equals its offset and the last offset is 9. An empty
    // contentRange means the answer must carry no Content-Range header.
    void ranges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("none") << QByteArray() << 200 << QByteArray("0123456789") << QByteArray();
        QTest::newRow("from offset") << QByteArray("bytes=4-") << 206 << QByteArray("456789")
                                     << QByteArray("bytes 4-9/10");
        QTest::newRow("closed") << QByteArray("bytes=2-4") << 206 << QByteArray("234")
                                << QByteArray("bytes 2-4/10");
        // The end is cut to the last byte: 8-100 becomes 8-9, and the header reports the range
        // really sent.
        QTest::newRow("past the end")
            << QByteArray("bytes=8-100") << 206 << QByteArray("89") << QByteArray("bytes 8-9/10");
        // A suffix counts from the end: 10 - 3 = 7, so bytes 7 to 9 are sent.
        QTest::newRow("suffix") << QByteArray("bytes=-3") << 206 << QByteArray("789")
                                << QByteArray("bytes 7-9/10");
        // 30 is more than the file holds, so the start stops at 0. The whole file is sent, but
        // still as a 206, because a valid range was asked for.
        QTest::newRow("suffix longer than file")
            << QByteArray("bytes=-30") << 206 << QByteArray("0123456789") << QByteArray("bytes 0-9/10");
        QTest::newRow("start at size")
            << QByteArray("bytes=10-") << 416 << QByteArray() << QByteArray("bytes */10");
        QTest::newRow("empty suffix")
            << QByteArray("bytes=-0") << 416 << QByteArray() << QByteArray("bytes */10");
        // From here on the header is not a single usable range, and the request is answered as if
        // it were absent: the whole file with 200, not an error.
        QTest::newRow("reversed is ignored")
            << QByteArray("bytes=5-2") << 200 << QByteArray("0123456789") << QByteArray();
        QTest::newRow("garbage is ignored")
            << QByteArray("bytes=a-b") << 200 << QByteArray("0123456789") << QByteArray();
        QTest::newRow("other unit is ignored")
            << QByteArray("items=1-2") << 200 << QByteArray("0123456789") << QByteArray();
        QTest::newRow("several ranges are ignored")
            << QByteArray("bytes=0-1,4-5") << 200 << QByteArray("0123456789") << QByteArray();
    }

    void ranges()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);
        const ClientReply r = _client->dav("GET", QStringLiteral("b.txt"), {},
            range.isEmpty() ? HttpHeaders() : headers({{"Range", range}}));
        QCOMPARE(r.status, status);
        // The body of a 416 is left unchecked; the table has no expectation for it.
        if (status != 416)
            QCOMPARE(r.body, body);
        QCOMPARE(r.header("Content-Range"), contentRange);
    }

    // The same facts about a file that a listing gives, this time as headers, so a client needs no
    // second request after a download. The ETag is sent under two names with the same value.
    void downloadHeaders()
    {
        ServerNode *file = tree().find("b.txt");
        file->checksums = "SHA1:87acec17cd9dcd20a716cc2cf67417b71c8a7016";
        const ClientReply r = _client->dav("GET", QStringLiteral("b.txt"));
        QCOMPARE(r.header("ETag"), QByteArray('"' + file->etag + '"'));
        QCOMPARE(r.header("HV-ETag"), QByteArray('"' + file->etag + '"'));
        // This is the long form from idOf(), the one a listing gives as "id", not the bare number
        // it gives as "fileid".
        QCOMPARE(r.header("HV-FileID"), ServerTree::idOf(file));
        QCOMPARE(r.header("HV-Checksum"), file->checksums);
        QVERIFY(!r.header("Last-Modified").isEmpty());
        const ClientReply head = _client->dav("HEAD", QStringLiteral("b.txt"));
        QCOMPARE(head.status, 200);
        // HEAD has to announce the 10 bytes a GET would send while sending none.
        QCOMPARE(head.header("Content-Length"), QByteArray("10"));
        QVERIFY(head.body.isEmpty());
        QCOMPARE(_client->dav("GET", QStringLiteral("missing")).status, 404);
        QCOMPARE(_client->dav("GET", QStringLiteral("A/")).status, 405);
        // The client's copy is current, so 304 spares it the content.
        QCOMPARE(_client
                     ->dav("GET", QStringLiteral("b.txt"), {},
                         headers({{"If-None-Match", '"' + file->etag + '"'}}))
                     .status,
            304);
    }

    void uploads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<HttpHeaders>("sent");
        QTest::addColumn<int>("status");
        // Hash of "data", the very content that uploads() sends; the two have to change together.
        const QByteArray sha1 = "SHA1:" + QCryptographicHash::hash("data", QCryptographicHash::Sha1).toHex();
        QTest::newRow("new file") << QStringLiteral("new.txt") << HttpHeaders() << 201;
        QTest::newRow("overwrite") << QStringLiteral("b.txt") << HttpHeaders() << 204;
        QTest::newRow("matching checksum")
            << QStringLiteral("new.txt") << headers({{"HV-Checksum", sha1}}) << 201;
        QTest::newRow("wrong checksum")
            << QStringLiteral("new.txt") << headers({{"HV-Checksum", "SHA1:0000"}}) << 400;
        // The Adler-32 of "data" has the halves 1024 and 411, hex 0400 and 019b, so its full form
        // is 0400019b. The row sends it without the leading zero, and the comparison must still
        // succeed.
        QTest::newRow("adler32 without leading zero")
            << QStringLiteral("new.txt") << headers({{"HV-Checksum", "ADLER32:400019b"}}) << 201;
        // A checksum type the server cannot calculate does not fail the upload; uploads() checks
        // that the header's text is stored with the file.
        QTest::newRow("unknown checksum type is kept")
            << QStringLiteral("new.txt") << headers({{"HV-Checksum", "CRC99:1"}}) << 201;
        QTest::newRow("wrong If-Match")
            << QStringLiteral("b.txt") << headers({{"If-Match", "\"nope\""}}) << 412;
        // "If-Match: *" demands that the file exists, whichever version it has, so it fails for a
        // new one. "If-None-Match: *" in the next row is the reverse and protects an existing
        // file.
        QTest::newRow("If-Match on a new file")
            << QStringLiteral("new.txt") << headers({{"If-Match", "*"}}) << 412;
        QTest::newRow("If-None-Match on an existing file")
            << QStringLiteral("b.txt") << headers({{"If-None-Match", "*"}}) << 412;
        // Missing parent folders are not created on the way; the client has to make them first.
        QTest::newRow("missing parent") << QStringLiteral("C/new.txt") << HttpHeaders() << 409;
        QTest::newRow("onto a folder") << QStringLiteral("A") << HttpHeaders() << 405;
        QTest::newRow("the root") << QString() << HttpHeaders() << 405;
    }

    void uploads()
    {
        QFETCH(QString, path);
        QFETCH(HttpHeaders, sent);
        QFETCH(int, status);
        // Kept for all rows, so that a refused upload to another path is also shown to leave b.txt
        // alone.
        const QByteArray before = tree().contentOf("b.txt");
        const ClientReply r = _client->dav("PUT", path, "data", sent);
        QCOMPARE(r.status, status);
        // Looked up after the request, and null where a refused upload left nothing behind.
        const ServerNode *node = tree().find(path.toUtf8());
        if (status < 300) {
            QCOMPARE(tree().contentOf(path.toUtf8()), QByteArray("data"));
            QCOMPARE(r.header("ETag"), QByteArray('"' + node->etag + '"'));
            QCOMPARE(r.header("HV-FileID"), ServerTree::idOf(node));
            // value() is empty for a header that was not sent, so this also demands that an upload
            // without a checksum leaves none on the node.
            QCOMPARE(node->checksums, sent.value("HV-Checksum"));
        } else {
            QCOMPARE(tree().contentOf("b.txt"), before);
            // After a refusal new.txt must not exist. The other refused paths may well have a
            // node: b.txt was there before, and A and the root are folders.
            QVERIFY(!node || node->isDirectory || path != QLatin1String("new.txt"));
        }
    }

    void uploadWithModificationTimeAndIfMatch()
    {
        ServerNode *file = tree().find("b.txt");
        const qint64 id = file->fileId;
        // The If-Match value is read from the node before the request goes out, so it names the
        // current version and the overwrite is allowed.
        const ClientReply r = _client->dav("PUT", QStringLiteral("b.txt"), "new content",
            headers({{"X-HV-Mtime", "1600000000"}, {"If-Match", '"' + file->etag + '"'}}));
        QCOMPARE(r.status, 204);
        QCOMPARE(r.header("X-HV-MTime"), QByteArray("accepted"));
        // The pointer from before the upload is still used here: an overwrite changes the existing
        // node, which is also why the file id stays the same.
        QCOMPARE(file->mtime, 1600000000);
        QCOMPARE(file->fileId, id);
        // The "accepted" answer is a promise that the sent time was taken over, so it must be
        // missing when the client sent none.
        QCOMPARE(_client->dav("PUT", QStringLiteral("c.txt"), "x").header("X-HV-MTime"), QByteArray());
    }

    void quotaAndPermissions()
    {
        // The tree holds 11 + 10 = 21 bytes, so 4 are left of 25. Ten more do not fit and give
        // 507; exactly four do, so the limit itself may be reached.
        _server->user(alice)->quotaBytes = 25;
        QCOMPARE(_client->dav("PUT", QStringLiteral("big"), QByteArray(10, 'x')).status, 507);
        QCOMPARE(_client->dav("PUT", QStringLiteral("fits"), QByteArray(4, 'x')).status, 201);
        // The upload above used up the quota of 25. It is changed here so that the refusals below
        // come from the permissions and not from a lack of room.
        _server->user(alice)->quotaBytes = -3;

        // The listing showed "RGDNVW" for a file; without the W its content can no longer be
        // replaced.
        tree().find("b.txt")->permissions = "RGDNV";
        QCOMPARE(_client->dav("PUT", QStringLiteral("b.txt"), "x").status, 403);
        // The same letters on a folder refuse both a new file and a new folder inside it. The
        // folder's own permissions decide, not those of the new entry.
        tree().find("A")->permissions = "RGDNV";
        QCOMPARE(_client->dav("PUT", QStringLiteral("A/f"), "x").status, 403);
        QCOMPARE(_client->dav("MKCOL", QStringLiteral("A/g")).status, 403);
        tree().find("A/B")->permissions = "RG";
        QCOMPARE(_client->dav("DELETE", QStringLiteral("A/B")).status, 403);
        QVERIFY(tree().find("A/B"));
    }

    // existsAfter is a decoded path that must be in the tree after the request; empty means no
    // such check. The path column is written as it goes into the URL.
    void collections_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("existsAfter");
        QTest::newRow("mkcol") << QByteArray("MKCOL") << QStringLiteral("C") << QByteArray() << 201
                               << QByteArray("C");
        QTest::newRow("mkcol with slash")
            << QByteArray("MKCOL") << QStringLiteral("A/C/") << QByteArray() << 201 << QByteArray("A/C");
        QTest::newRow("mkcol existing")
            << QByteArray("MKCOL") << QStringLiteral("A") << QByteArray() << 405 << QByteArray("A");
        // A MKCOL must not turn a file into a folder; existsAfter stays empty here because
        // collections() checks this case on its own at the end.
        QTest::newRow("mkcol over a file")
            << QByteArray("MKCOL") << QStringLiteral("b.txt") << QByteArray() << 405 << QByteArray();
        QTest::newRow("mkcol no parent")
            << QByteArray("MKCOL") << QStringLiteral("X/Y") << QByteArray() << 409 << QByteArray();
        QTest::newRow("mkcol with body")
            << QByteArray("MKCOL") << QStringLiteral("C") << QByteArray("<x/>") << 415 << QByteArray();
        // The percent-encoded name has to reach the tree as the UTF-8 bytes it stands for.
        QTest::newRow("mkcol unicode") << QByteArray("MKCOL") << QStringLiteral("%C3%A9t%C3%A9")
                                       << QByteArray() << 201 << QByteArray("\xc3\xa9t\xc3\xa9");
        QTest::newRow("delete folder")
            << QByteArray("DELETE") << QStringLiteral("A") << QByteArray() << 204 << QByteArray();
        QTest::newRow("delete file") << QByteArray("DELETE") << QStringLiteral("b.txt") << QByteArray() << 204
                                     << QByteArray();
        QTest::newRow("delete missing")
            << QByteArray("DELETE") << QStringLiteral("nope") << QByteArray() << 404 << QByteArray();
        // The root cannot be deleted, and its content, here A, must be untouched by the attempt.
        QTest::newRow("delete root") << QByteArray("DELETE") << QString() << QByteArray() << 403
                                     << QByteArray("A");
        // 501 means the server does not know the method at all; LOCK in the next row is known but
        // not available here, hence 405.
        QTest::newRow("unknown method")
            << QByteArray("FROB") << QStringLiteral("b.txt") << QByteArray() << 501 << QByteArray("b.txt");
        QTest::newRow("lock is not here yet")
            << QByteArray("LOCK") << QStringLiteral("b.txt") << QByteArray() << 405 << QByteArray("b.txt");
    }

    void collections()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, existsAfter);
        QCOMPARE(_client->dav(verb, path, body).status, status);
        if (!existsAfter.isEmpty())
            QVERIFY(tree().find(existsAfter));
        // The successful DELETE rows use names without percent-encoding, so the request path can
        // serve as the tree path unchanged.
        if (verb == "DELETE" && status == 204)
            QVERIFY(!tree().find(path.toUtf8()));
        if (path == QLatin1String("b.txt") && verb == "MKCOL")
            QVERIFY(!tree().find("b.txt")->isDirectory);
    }

    // A DELETE with If-Match removes only the version it names; a folder's ETag stands for
    // everything below it, so a change deep inside refuses the folder's DELETE.
    void deleteWithIfMatch_data()
    {
        QTest::addColumn<QByteArray>("path");
        // The file written between reading the ETag and sending the DELETE; empty if nothing
        // happens in between.
        QTest::addColumn<QByteArray>("changed");
        QTest::addColumn<int>("status");
        QTest::newRow("file, unchanged") << QByteArray("b.txt") << QByteArray() << 204;
        QTest::newRow("file, changed since") << QByteArray("b.txt") << QByteArray("b.txt") << 412;
        QTest::newRow("folder, unchanged") << QByteArray("A") << QByteArray() << 204;
        QTest::newRow("folder, file changed below") << QByteArray("A") << QByteArray("A/x y.txt") << 412;
        QTest::newRow("folder, file added deep below") << QByteArray("A") << QByteArray("A/B/new.txt") << 412;
    }

    void deleteWithIfMatch()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, changed);
        QFETCH(int, status);
        // The version the client believes in, with the quotes If-Match needs. It is read before
        // the change below, since afterwards it would match again.
        const QByteArray seen = '"' + tree().find(path)->etag + '"';
        if (!changed.isEmpty())
            tree().putFile(changed, "newer");
        // The tree path becomes a URL path: other characters are percent-encoded, but slashes are
        // excepted because they separate the folders.
        const ClientReply r =
            _client->dav("DELETE", QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(path), "/")),
                {}, headers({{"If-Match", seen}}));
        QCOMPARE(r.status, status);
        // After a 412 the target must still be there, and after a 204 it must be gone.
        QCOMPARE(tree().find(path) != nullptr, status == 412);
        // The newer content is what the condition protects, so it has to survive the refused
        // DELETE.
        if (status == 412)
            QCOMPARE(tree().contentOf(changed), QByteArray("newer"));
    }

    // The MOVE that assembles a chunked upload keeps a file at its destination with
    // "Overwrite: F", and passes If-None-Match on to the file it stores.
    void chunkedAssemblyKeepsAnExistingFileWhenAsked_data()
    {
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("new file, Overwrite F")
            << QByteArray("new.txt") << QByteArray("Overwrite") << QByteArray("F") << 201;
        QTest::newRow("existing file, Overwrite F")
            << QByteArray("b.txt") << QByteArray("Overwrite") << QByteArray("F") << 412;
        QTest::newRow("existing file, Overwrite T")
            << QByteArray("b.txt") << QByteArray("Overwrite") << QByteArray("T") << 204;
    }

    void chunkedAssemblyKeepsAnExistingFileWhenAsked()
    {
        QFETCH(QByteArray, destination);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(int, status);
        const QByteArray before = tree().contentOf(destination);
        // Two chunks of the upload "31" are put in place directly, without HTTP. In the order of
        // their names they join to "chunked content".
        _server->transfers().addUploadChunk(alice, "31", "00001", "chunked ");
        _server->transfers().addUploadChunk(alice, "31", "00002", "content");
        // The source is the ".file" entry of the upload's folder, which stands for the assembled
        // content; the destination is an ordinary path among alice's files.
        const ClientReply r = _client->send("MOVE", QStringLiteral("/remote.php/dav/uploads/alice/31/.file"),
            {}, headers({{"Destination", "/remote.php/dav/files/alice/" + destination}, {header, value}}));
        QCOMPARE(r.status, status);
        QCOMPARE(tree().contentOf(destination), status == 412 ? before : QByteArray("chunked content"));
        // A refused assembly keeps the chunks, so the client can try another destination without
        // sending them again. A successful one uses them up.
        QCOMPARE(_server->transfers().hasUpload(alice, "31"), status == 412);
    }

    // Destinations are written as the Destination header has them, percent-encoded, while target
    // is the decoded path that must exist afterwards, or empty for no such check.
    void moveAndCopy_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("destination"); // "URL" in front: an absolute URL
        QTest::addColumn<HttpHeaders>("extra");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sourceStays");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("move by path") << QByteArray("MOVE") << QStringLiteral("b.txt")
                                      << QByteArray("/remote.php/dav/files/alice/c.txt") << HttpHeaders()
                                      << 201 << false << QByteArray("c.txt");
        QTest::newRow("move by URL") << QByteArray("MOVE") << QStringLiteral("b.txt")
                                     << QByteArray("URL/remote.php/dav/files/alice/A/c.txt") << HttpHeaders()
                                     << 201 << false << QByteArray("A/c.txt");
        QTest::newRow("move encoded") << QByteArray("MOVE") << QStringLiteral("b.txt")
                                      << QByteArray("/remote.php/dav/files/alice/A/n%C3%A9w%20file.txt")
                                      << HttpHeaders() << 201 << false << QByteArray("A/n\xc3\xa9w file.txt");
        QTest::newRow("move over a file") << QByteArray("MOVE") << QStringLiteral("b.txt")
                                          << QByteArray("/remote.php/dav/files/alice/A/x%20y.txt")
                                          << HttpHeaders() << 204 << false << QByteArray("A/x y.txt");
        // The target must exist after the refusal too: it is the file that "Overwrite: F"
        // protects.
        QTest::newRow("move no overwrite")
            << QByteArray("MOVE") << QStringLiteral("b.txt")
            << QByteArray("/remote.php/dav/files/alice/A/x%20y.txt") << headers({{"Overwrite", "F"}}) << 412
            << true << QByteArray("A/x y.txt");
        // Looking for Z/B shows that the content moved along with the folder.
        QTest::newRow("move folder") << QByteArray("MOVE") << QStringLiteral("A")
                                     << QByteArray("/remote.php/dav/files/alice/Z") << HttpHeaders() << 201
                                     << false << QByteArray("Z/B");
        // A would become its own descendant. The row after it names A itself with a trailing
        // slash, which must be recognised as the same folder and gets 403, not 409.
        QTest::newRow("move into itself")
            << QByteArray("MOVE") << QStringLiteral("A") << QByteArray("/remote.php/dav/files/alice/A/B/A")
            << HttpHeaders() << 409 << true << QByteArray();
        QTest::newRow("move onto itself")
            << QByteArray("MOVE") << QStringLiteral("A") << QByteArray("/remote.php/dav/files/alice/A/")
            << HttpHeaders() << 403 << true << QByteArray();
        QTest::newRow("move no parent") << QByteArray("MOVE") << QStringLiteral("b.txt")
                                        << QByteArray("/remote.php/dav/files/alice/Q/b.txt") << HttpHeaders()
                                        << 409 << true << QByteArray();
        // Bob's account does not exist in this test, and the answer is still 403: a path below
        // another user's name is refused.
        QTest::newRow("move other user")
            << QByteArray("MOVE") << QStringLiteral("b.txt") << QByteArray("/remote.php/dav/files/bob/b.txt")
            << HttpHeaders() << 403 << true << QByteArray();
        // "OTHER" in front: this server's URL with another host, port or scheme.
        QTest::newRow("move to another host") << QByteArray("MOVE") << QStringLiteral("b.txt")
                                              << QByteArray("OTHERhost/remote.php/dav/files/alice/c.txt")
                                              << HttpHeaders() << 502 << true << QByteArray();
        QTest::newRow("copy to another port") << QByteArray("COPY") << QStringLiteral("b.txt")
                                              << QByteArray("OTHERport/remote.php/dav/files/alice/c.txt")
                                              << HttpHeaders() << 502 << true << QByteArray();
        QTest::newRow("move to another scheme") << QByteArray("MOVE") << QStringLiteral("b.txt")
                                                << QByteArray("OTHERscheme/remote.php/dav/files/alice/c.txt")
                                                << HttpHeaders() << 502 << true << QByteArray();
        // The host is right, but the path lies outside the DAV tree, which is answered like a
        // foreign server.
        QTest::newRow("move out of dav")
            << QByteArray("MOVE") << QStringLiteral("b.txt") << QByteArray("/elsewhere/b.txt")
            << HttpHeaders() << 502 << true << QByteArray();
        // A path with ".." is refused outright as malformed and not resolved to bob's folder,
        // which would give 403.
        QTest::newRow("move climbing out") << QByteArray("MOVE") << QStringLiteral("b.txt")
                                           << QByteArray("/remote.php/dav/files/alice/../bob/b.txt")
                                           << HttpHeaders() << 400 << true << QByteArray();
        QTest::newRow("move without destination")
            << QByteArray("MOVE") << QStringLiteral("b.txt") << QByteArray() << HttpHeaders() << 400 << true
            << QByteArray();
        // A folder can only be moved as a whole, so depth 0 is an error for MOVE, whereas for COPY
        // further down it asks for the folder without its content.
        QTest::newRow("move with depth 0")
            << QByteArray("MOVE") << QStringLiteral("A") << QByteArray("/remote.php/dav/files/alice/Z")
            << headers({{"Depth", "0"}}) << 400 << true << QByteArray();
        QTest::newRow("copy file") << QByteArray("COPY") << QStringLiteral("b.txt")
                                   << QByteArray("/remote.php/dav/files/alice/A/B/b.txt") << HttpHeaders()
                                   << 201 << true << QByteArray("A/B/b.txt");
        QTest::newRow("copy folder") << QByteArray("COPY") << QStringLiteral("A")
                                     << QByteArray("/remote.php/dav/files/alice/Z") << HttpHeaders() << 201
                                     << true << QByteArray("Z/x y.txt");
        QTest::newRow("copy shallow")
            << QByteArray("COPY") << QStringLiteral("A") << QByteArray("/remote.php/dav/files/alice/Z")
            << headers({{"Depth", "0"}}) << 201 << true << QByteArray("Z");
        QTest::newRow("copy no overwrite") << QByteArray("COPY") << QStringLiteral("b.txt")
                                           << QByteArray("/remote.php/dav/files/alice/A/x%20y.txt")
                                           << headers({{"Overwrite", "F"}}) << 412 << true << QByteArray();
        // sourceStays is false because the source never existed; the check after the request looks
        // only at whether it is there.
        QTest::newRow("copy missing source")
            << QByteArray("COPY") << QStringLiteral("nope") << QByteArray("/remote.php/dav/files/alice/n")
            << HttpHeaders() << 404 << false << QByteArray();
    }

    void moveAndCopy()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, source);
        QFETCH(QByteArray, destination);
        QFETCH(HttpHeaders, extra);
        QFETCH(int, status);
        QFETCH(bool, sourceStays);
        QFETCH(QByteArray, target);
        // "URL/remote.php/..." loses its three-letter marker and gets the server's address in
        // front. The port is known only at run time, so the table cannot hold the address itself.
        if (destination.startsWith("URL"))
            destination = _server->url().toEncoded() + destination.mid(3);
        // For "OTHERport/remote.php/..." one part of the server's own URL is replaced and the
        // marker cut off. Everything else stays equal, so a 502 shows that this one part was
        // compared.
        for (const char *part : {"host", "port", "scheme"}) {
            const QByteArray marker = QByteArray("OTHER") + part;
            if (!destination.startsWith(marker))
                continue;
            QUrl other = _server->url();
            if (qstrcmp(part, "host") == 0)
                other.setHost(QStringLiteral("localhost"));
            else if (qstrcmp(part, "port") == 0)
                other.setPort(other.port() == 1 ? 2 : 1);
            else
                other.setScheme(QStringLiteral("https"));
            destination = other.toEncoded() + destination.mid(marker.size());
        }
        // An empty destination means the request goes out without the header, which is its own
        // case in the table.
        if (!destination.isEmpty())
            extra.set("Destination", destination);
        // Content and kind of the source are read before the request, because a MOVE takes the
        // source away.
        const QByteArray sourceContent = tree().contentOf(source.toUtf8());
        const bool sourceIsDirectory =
            tree().find(source.toUtf8()) && tree().find(source.toUtf8())->isDirectory;
        const ClientReply r = _client->dav(verb, source, {}, extra);
        QCOMPARE(r.status, status);
        QCOMPARE(tree().find(source.toUtf8()) != nullptr, sourceStays);
        if (!target.isEmpty())
            QVERIFY2(tree().find(target), target.constData());
        // Only a file's content can be compared; for a folder the target column names something
        // inside it instead.
        if (status < 300 && !sourceIsDirectory)
            QCOMPARE(tree().contentOf(target), sourceContent);
        // The depth 0 copy of A must be an empty folder, although A has a file and a subfolder.
        if (verb == "COPY" && status == 201 && extra.value("Depth") == "0")
            QVERIFY(tree().find(target)->children.empty());
        // No refused request may cost the file that some of the rows aim at.
        if (status >= 400)
            QVERIFY(tree().find("A/x y.txt"));
    }

    void copyGetsNewIds()
    {
        QCOMPARE(_client
                     ->dav("COPY", QStringLiteral("b.txt"), {},
                         headers({{"Destination", "/remote.php/dav/files/alice/c.txt"}}))
                     .status,
            201);
        // A copy is a new file and needs an id of its own, whereas a move keeps the id, as
        // etagsFollowChanges() shows.
        QVERIFY(tree().find("c.txt")->fileId != tree().find("b.txt")->fileId);
    }

    void deadProperties()
    {
        const QByteArray set =
            "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\" xmlns:z=\"urn:z\"><d:set><d:prop>"
            "<z:color>blue &amp; green</z:color><z:nested><z:a x=\"1\">t</z:a></z:nested>"
            "</d:prop></d:set><d:remove><d:prop><z:gone/></d:prop></d:remove></d:propertyupdate>";
        ClientReply r = _client->dav("PROPPATCH", QStringLiteral("b.txt"), set);
        QCOMPARE(r.status, 207);
        // Three successes: two properties set and one removed. The removed one never existed, so
        // removing a missing property counts as success.
        QCOMPARE(int(r.body.count("HTTP/1.1 200 OK")), 3);
        r = _client->dav("PROPFIND", QStringLiteral("b.txt"),
            "<d:propfind xmlns:d=\"DAV:\" xmlns:z=\"urn:z\"><d:prop><z:color/><z:nested/></d:prop></d:propfind>",
            headers({{"Depth", "0"}}));
        const auto props =
            parseMultistatus(r.body).found.value(QStringLiteral("/remote.php/dav/files/alice/b.txt"));
        // The reader has turned the &amp; of the answer back into a plain &, so the value made the
        // round trip without being escaped twice.
        QCOMPARE(props.value(QStringLiteral("color")), QStringLiteral("blue & green"));
        QCOMPARE(props.value(QStringLiteral("nested")), QStringLiteral("t"));
        // allprop lists dead properties too; the response stays well-formed with foreign namespaces.
        r = _client->dav("PROPFIND", QStringLiteral("b.txt"), {}, headers({{"Depth", "0"}}));
        // parseMultistatus() says nothing about XML errors, so the body is read to its end once
        // more just to ask for them.
        QXmlStreamReader check(r.body);
        while (!check.atEnd())
            check.readNext();
        QVERIFY2(!check.hasError(), qPrintable(check.errorString()));
        QVERIFY(parseMultistatus(r.body)
                    .found.value(QStringLiteral("/remote.php/dav/files/alice/b.txt"))
                    .contains(QStringLiteral("color")));

        // Protected properties refuse the whole update.
        r = _client->dav("PROPPATCH", QStringLiteral("b.txt"),
            "<d:propertyupdate xmlns:d=\"DAV:\" xmlns:z=\"urn:z\"><d:set><d:prop><d:getetag>x</d:getetag>"
            "<z:color>red</z:color></d:prop></d:set></d:propertyupdate>");
        QCOMPARE(r.status, 207);
        // The protected property itself gets 403; the colour, which could have been set alone,
        // gets 424 because the update succeeds or fails as a whole.
        QVERIFY(r.body.contains("403 Forbidden"));
        QVERIFY(r.body.contains("424 Failed Dependency"));
        // The old colour must still be there. In the tree a property is keyed by its namespace in
        // braces plus its name, and its value is kept as XML, which is why the & is in its escaped
        // form.
        QCOMPARE(tree().find("b.txt")->properties.value("{urn:z}color"), QByteArray("blue &amp; green"));
        QCOMPARE(_client->dav("PROPPATCH", QStringLiteral("b.txt"), "<broken").status, 400);
        QCOMPARE(_client->dav("PROPPATCH", QStringLiteral("nope"), set).status, 404);
    }

    void checksumRecalculation()
    {
        // A wrong checksum is planted first, so a correct one afterwards can only come from
        // calculating it anew from the content.
        tree().find("b.txt")->checksums = "SHA1:wrong";
        const ClientReply r =
            _client->dav("PATCH", QStringLiteral("b.txt"), {}, headers({{"X-Recalculate-Hash", "SHA1"}}));
        QCOMPARE(r.status, 200);
        const QByteArray expected =
            "SHA1:" + QCryptographicHash::hash("0123456789", QCryptographicHash::Sha1).toHex();
        QCOMPARE(r.header("HV-Checksum"), expected);
        QCOMPARE(tree().find("b.txt")->checksums, expected);
        // An algorithm the server does not have is an error here, unlike in an upload, where an
        // unknown type is simply kept.
        QCOMPARE(_client->dav("PATCH", QStringLiteral("b.txt"), {}, headers({{"X-Recalculate-Hash", "NOPE"}}))
                     .status,
            400);
    }

    void otherUsersAndOlderPaths()
    {
        _server->addUser(QStringLiteral("bob"), QStringLiteral("pw2"));
        _server->tree(QStringLiteral("bob")).putFile("secret", "s");
        // The file exists, but alice's login must not reach it.
        QCOMPARE(_client->send("GET", QStringLiteral("/remote.php/dav/files/bob/secret")).status, 403);
        // The older path names no user; it leads to the tree of whoever is logged in.
        const ClientReply r = _client->send("GET", QStringLiteral("/remote.php/webdav/b.txt"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("0123456789"));
        const ClientReply listing =
            _client->send("PROPFIND", QStringLiteral("/remote.php/webdav/"), {}, headers({{"Depth", "0"}}));
        // The hrefs follow the path the client used, so a client on the older path can match them
        // to its own requests.
        QVERIFY(listing.body.contains("<d:href>/remote.php/webdav/</d:href>"));
        // This client has no login: OPTIONS has to answer anyway, so that a client can find out
        // about WebDAV before it authenticates.
        const ClientReply options = ServerClient(*_server).dav("OPTIONS", QString());
        QCOMPARE(options.status, 200);
        QVERIFY(options.header("DAV").startsWith("1"));
    }

    void bytesInNamesStayBytes()
    {
        // A name that is not UTF-8 travels percent-encoded and lands unchanged.
        QCOMPARE(_client->dav("PUT", QStringLiteral("raw%FFname"), "x").status, 201);
        // The byte FF never occurs in UTF-8, so any conversion through text would replace it. The
        // tree is searched by bytes, and the listing has to give back the same %FF.
        QVERIFY(tree().find("raw\xffname"));
        const ClientReply r = _client->dav("PROPFIND", QString(), {}, headers({{"Depth", "1"}}));
        QVERIFY(r.body.contains("/remote.php/dav/files/alice/raw%FFname"));
    }

    void dataDirectoryBacking()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Kept outside the block, to compare the second server's tree with what the first one had.
        qint64 id = 0;
        QByteArray etag;
        {
            // The first server lives in this block alone, so what is checked after it has to be on
            // the disk and not just in memory. The data directory is set before the user is added,
            // as with the second server.
            FileServer server;
            QVERIFY(server.setDataDirectory(dir.path()));
            server.addUser(alice, QStringLiteral("pw"));
            QVERIFY(server.start());
            ServerClient client(server, alice, QStringLiteral("pw"));
            QCOMPARE(client.dav("MKCOL", QStringLiteral("D")).status, 201);
            QCOMPARE(
                client
                    .dav("PUT", QStringLiteral("D/f.txt"), "on disk", headers({{"X-HV-Mtime", "1500000000"}}))
                    .status,
                201);
            QCOMPARE(
                client
                    .dav("PROPPATCH", QStringLiteral("D/f.txt"),
                        "<d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop><k xmlns=\"urn:k\">v</k></d:prop></d:set></d:propertyupdate>")
                    .status,
                207);
            QCOMPARE(client
                         .dav("COPY", QStringLiteral("D"), {},
                             headers({{"Destination", "/remote.php/dav/files/alice/E"}}))
                         .status,
                201);
            // E is made by a copy and then moved to F, so the disk must show F and no trace of E
            // afterwards.
            QCOMPARE(client
                         .dav("MOVE", QStringLiteral("E"), {},
                             headers({{"Destination", "/remote.php/dav/files/alice/F"}}))
                         .status,
                201);
            id = server.tree(alice).find("D/f.txt")->fileId;
            etag = server.tree(alice).find("D/f.txt")->etag;
        }
        // Each user has a folder below the data directory, and the tree's paths continue inside
        // it.
        QFile onDisk(dir.path() + QStringLiteral("/alice/D/f.txt"));
        QVERIFY(onDisk.open(QIODevice::ReadOnly));
        QCOMPARE(onDisk.readAll(), QByteArray("on disk"));
        // The time sent with the upload has to be on the file itself, not just in the server's
        // records.
        QCOMPARE(QFileInfo(onDisk).lastModified().toSecsSinceEpoch(), 1500000000);
        QVERIFY(QFile::exists(dir.path() + QStringLiteral("/alice/F/f.txt")));
        QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/alice/E")));
        // Something outside the tree that a link points to is never served.
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), dir.path() + QStringLiteral("/alice/D/link")));

        // A second server on the same directory must come up with the same file id, ETag and
        // properties. Otherwise clients would take every file for a new or changed one after a
        // restart.
        FileServer again;
        QVERIFY(again.setDataDirectory(dir.path()));
        again.addUser(alice, QStringLiteral("pw"));
        QVERIFY(again.start());
        const ServerNode *f = again.tree(alice).find("D/f.txt");
        QVERIFY(f);
        QCOMPARE(f->fileId, id);
        QCOMPARE(f->etag, etag);
        QCOMPARE(f->properties.value("{urn:k}k"), QByteArray("v"));
        QVERIFY(!again.tree(alice).find("D/link"));
        ServerClient client(again, alice, QStringLiteral("pw"));
        QCOMPARE(client.dav("GET", QStringLiteral("D/f.txt")).body, QByteArray("on disk"));
        QCOMPARE(client.dav("GET", QStringLiteral("D/link")).status, 404);
        // Writing through a link planted while the server runs fails instead of leaving the root.
        const QString outside = dir.path() + QStringLiteral("/outside.txt");
        // The link points to a file that does not exist yet. A write that followed it would create
        // outside.txt, so its absence proves that nothing was written through the link.
        QVERIFY(QFile::link(outside, dir.path() + QStringLiteral("/alice/D/planted")));
        QCOMPARE(client.dav("PUT", QStringLiteral("D/planted"), "escape").status, 500);
        QVERIFY(!QFile::exists(outside));
        // The folder still contains both links, and its DELETE must clear them from the disk along
        // with the rest.
        QCOMPARE(client.dav("DELETE", QStringLiteral("D")).status, 204);
        QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/alice/D")));
    }
};

QTEST_GUILESS_MAIN(TestWebDav)
#include "testwebdav.moc"
