// The depth-1 listing against the test server: the request it sends, the entries it reports,
// every way a reply is refused, the multistatus parser on hand-made documents and the mapping
// of properties onto RemoteInfo.
#include "capabilitiesbuilder.h"
#include "davnamespaces.h"
#include "logcapture.h"
#include "lscoljob.h"
#include "mainthreadstalls.h"
#include "multistatusbuilder.h"
#include "peakmemory.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <cstdio>
#include <limits>
#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::LogCapture;
using TestSupport::MultistatusBuilder;
using TestSupport::ServerAccount;

using PropertyMap = QMap<QString, QString>;

namespace {

// Property names are passed as namespace, colon, local name, and the request builder splits them
// at the last colon. With this prefix, hv + "fileid" is written as hv:fileid, while a bare name
// such as "getetag" lands in the DAV namespace.
const QByteArray hv = QByteArray(hvNamespaceC) + ':';
const QByteArray bv = QByteArray(bvNamespaceC) + ':';
// The decoded path, without a slash at its end. Entry names are compared with it in that form,
// while the subfolder list and the folder table carry the trailing slash, so tests append '/'
// where they look at those.
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice");
// The charset is part of what makes a reply acceptable, and its lower case counts: the contentType
// rows show the same type being refused with no charset and with UTF-8 in capitals. Canned replies
// use this value unless a test is about the type.
const char xmlType[] = "application/xml; charset=utf-8";

// What one listing reported, in the order it came.
struct Listing
{
    // One word for each signal as it arrives: "entry", "subfolders", "finished" or "error". This
    // is what lets a test check the order between signals, which the separate lists below can't
    // show.
    QStringList events;
    QStringList names;
    QList<PropertyMap> properties;
    QStringList subfolders;
    // Copied from the job when the subfolders signal comes, so it stays empty for a listing
    // refused before that point.
    QHash<QString, ExtraFolderInfo> folderInfos;
    bool succeeded = false;
    bool failed = false;
    // Stays -1 until an error is reported, and also when the error comes without a reply. A reply
    // that carries no HTTP status gives 0, since an invalid QVariant converts to 0.
    int failureStatus = -1;
    QString errorText;
    // Off: the entries are only counted, as a receiver that lets them go does.
    bool keepEntries = true;
    // Counts entries in both modes. With keepEntries off it is the only trace of them, because
    // events, names and properties are left untouched.
    int entryCount = 0;
};

// Runs the job to its end; false when it neither succeeded nor failed within the time.
bool runListing(LsColJob *job, Listing *out, int timeoutMs = 10000)
{
    // The job deletes itself, so this pointer turning null is the proof that it did. It is read at
    // the very end, where touching the job itself would no longer be allowed.
    QPointer<LsColJob> guard(job);
    QEventLoop loop;
    // The job is the context object of each connection here, so the connections end with it. What
    // the lambdas write to is the caller's Listing, which has to stay alive for as long as this
    // function runs.
    QObject::connect(
        job, &LsColJob::directoryListingIterated, job, [out](const QString &name, const PropertyMap &map) {
            // Counted before the check, so that the count is right even when the entry itself is
            // let go.
            ++out->entryCount;
            if (!out->keepEntries)
                return;
            out->events << QStringLiteral("entry");
            out->names << name;
            out->properties << map;
        });
    // The folder table is taken from the job here, while the job still exists; by the time the
    // caller looks at the Listing, the job has been deleted.
    QObject::connect(job, &LsColJob::directoryListingSubfolders, job, [out, job](const QStringList &items) {
        out->events << QStringLiteral("subfolders");
        out->subfolders = items;
        out->folderInfos = job->folderInfos();
    });
    QObject::connect(job, &LsColJob::finishedWithoutError, job, [out, &loop] {
        out->events << QStringLiteral("finished");
        out->succeeded = true;
        loop.quit();
    });
    // The error text and the HTTP status are read inside the handler for the same reason: both
    // belong to objects that are gone once this function returns. The reply may be null, which
    // leaves the status at -1.
    QObject::connect(job, &LsColJob::finishedWithError, job, [out, &loop, job](QNetworkReply *reply) {
        out->events << QStringLiteral("error");
        out->failed = true;
        out->errorText = job->errorString();
        out->failureStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : -1;
        loop.quit();
    });
    // On a timeout the loop ends with neither flag set, which makes the return value false. With
    // the loop as the timer's context, a timer still pending when the loop is destroyed is dropped
    // instead of calling into it.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // Started after the connections are made, so that no signal can be missed.
    job->start();
    loop.exec();
    // The job goes by itself, whatever the outcome.
    QTest::qWait(0);
    // A deferred delete is normally carried out when control returns to an event loop, and the
    // tests run outside of one. Sending these events by hand makes the deletion happen before the
    // guard is read below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Two conditions in one: the job reported an outcome, and it has deleted itself. A job that
    // finishes but stays alive fails the tests that check this value.
    return (out->succeeded || out->failed) && guard.isNull();
}

// The path goes in as it is, without percent-encoding, so callers write the exact bytes the href
// shall have, such as "A/..%2F..%2Fetc". An empty path gives the user's root with its slash, which
// serves as the parent of folder A.
QByteArray file(const QByteArray &path)
{
    return davRoot.toUtf8() + '/' + path;
}

// An entry of folder A whose ETag is 4,000 characters long.
QByteArray longEtag()
{
    // With the quotes written as entities, the property reads as 4,002 characters, which stays
    // below the bound of 8192 for one property. The entry is thus refused for what many of them
    // add up to, not for its own length. endlessListingFails also compares its unit with this text
    // to recognise the row.
    return "<d:response><d:href>" + file("A/x") + "</d:href><d:propstat><d:prop><d:getetag>&quot;"
        + QByteArray(4000, 'e')
        + "&quot;</d:getetag><d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
          "</d:propstat></d:response>\n";
}

} // namespace

// Runs LsColJob against a test server shared by the whole class, and LsColXMLParser directly on
// documents built in memory. Job tests go through list() or runListing(), often after
// cannedReply() has put a prepared answer in place of the real one. The server and its account
// live from initTestCase() to the end, so init() puts faults, journal, server version and
// capabilities back before each row. The memory tests measure the growth of the process and hold
// it against a bound.
class TestLsColJob : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // Created in initTestCase(), where a failure can be reported, so account() and server() must
    // not be used before that. As it is declared after the temporary configuration, it is also
    // destroyed before it.
    std::unique_ptr<ServerAccount> _fixture;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }

    // An empty property list stands for the defaults of a child folder, so a request that truly
    // names no property can't be made through this helper; requestBody builds its own job for
    // that.
    Listing list(const QString &path, const QList<QByteArray> &properties = {})
    {
        auto *job = new LsColJob(account(), path);
        job->setProperties(properties.isEmpty()
                ? LsColJob::defaultProperties(LsColJob::ChildFolder, account())
                : properties);
        // QVERIFY returns without a value and so can't be used in a function that returns a
        // Listing. A timeout is only logged here; both flags then stay false, and the caller's own
        // check of succeeded or failed reports it.
        Listing listing;
        if (!runListing(job, &listing))
            qWarning("listing did not end");
        return listing;
    }

    // The reply to the next PROPFIND of folder A is `body` with `status` and `contentType`.
    void cannedReply(const QByteArray &body, int status = 207, const QByteArray &contentType = xmlType)
    {
        // The pattern is anchored at both ends and limited to PROPFIND, so requests for children
        // of A or with other methods reach the real server. It applies once: a second listing of A
        // in the same test would get the genuine answer. It has to be added before the job starts.
        server().faults().add(Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/A$"))
                                  .method("PROPFIND")
                                  .once()
                                  .reply(status, body, contentType));
    }

private slots:
    // Runs once before everything else, including the functions that fill the data tables, some of
    // which need the account.
    void initTestCase()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
    }

    void init()
    {
        // Faults and recorded requests of an earlier row would change or miscount this one.
        // Nothing here resets the file tree, so folders stay from test to test. listsEveryEntry
        // expects exactly the files it creates in A, which means that no other test may leave
        // files there; others use folders of their own such as N, R and U.
        server().faults().clear();
        server().journal().clear();
        // defaultProperties changes both the version and the capabilities, and the default
        // property list depends on both. A recent version without locking is the state the other
        // tests start from.
        account()->setServerVersion(QStringLiteral("30.0.2"));
        account()->setCapabilities({});
    }

    // Qt Test fills the table before it calls init() for the rows, so the two default lists here
    // are built from whatever state the account has at that moment. The expected text holds
    // share-types and no lock properties, which needs a server version of at least 10 and no
    // locking capability.
    void requestBody_data()
    {
        QTest::addColumn<QList<QByteArray>>("properties");
        QTest::addColumn<QByteArray>("lines");

        // Everything up to where the root listing adds its fingerprint, and what follows it.
        const QByteArray common =
            QByteArray("    <d:resourcetype />\n    <d:getlastmodified />\n    <d:getcontentlength />\n"
                       "    <d:getetag />\n    <d:quota-available-bytes />\n    <d:quota-used-bytes />\n"
                       "    <hv:size />\n    <hv:id />\n    <hv:fileid />\n    <hv:downloadURL />\n"
                       "    <hv:dDC />\n    <hv:permissions />\n    <hv:checksums />\n")
            + "    <is-encrypted xmlns=\"" + bvNamespaceC + "\" />\n"
            + "    <metadata-files-live-photo xmlns=\"" + bvNamespaceC + "\" />\n"
            + "    <share-attributes xmlns=\"" + bvNamespaceC + "\" />\n";
        // The request declares prefixes for the DAV and hv namespaces alone. A property of another
        // namespace, like those of bv, therefore carries its namespace as an attribute of its own
        // element.
        const QByteArray tail =
            QByteArray("    <hv:share-types />\n    <is-mount-root xmlns=\"") + bvNamespaceC + "\" />\n";
        QTest::newRow("child folder defaults")
            << LsColJob::defaultProperties(LsColJob::ChildFolder, account()) << common + tail;
        QTest::newRow("root folder adds the fingerprint") << LsColJob::defaultProperties(
            LsColJob::RootFolder, account()) << common + "    <hv:data-fingerprint />\n" + tail;
        // The three ways a name is written: "urn:x:y:name" splits into namespace "urn:x:y" and
        // name "name", a name in the hv namespace uses the declared prefix, and a name without a
        // colon is taken as a DAV property. Splitting at the first colon would cut the namespace
        // short.
        QTest::newRow("namespace with colons splits at the last")
            << QList<QByteArray>{"urn:x:y:name", hv + "fileid", "getetag"}
            << QByteArray("    <name xmlns=\"urn:x:y\" />\n    <hv:fileid />\n    <d:getetag />\n");
        // The request is still sent, with an empty prop element, and one warning is logged; the
        // test counts that warning.
        QTest::newRow("no properties") << QList<QByteArray>() << QByteArray();
    }
    void requestBody()
    {
        QFETCH(QList<QByteArray>, properties);
        QFETCH(QByteArray, lines);

        // The folder has to exist, or the real server would answer with an error and the listing
        // could not succeed.
        server().tree("alice").mkpath("A");
        // Installed before the job is made, so that the warning is caught at whatever point the
        // job logs it.
        LogCapture log;
        auto *job = new LsColJob(account(), QStringLiteral("A"));
        job->setProperties(properties);
        Listing listing;
        QVERIFY(runListing(job, &listing));
        QVERIFY(listing.succeeded);
        QCOMPARE(log.count(QStringLiteral("Propfind with no properties!"), "brevora.sync.networkjob.lscol"),
            properties.isEmpty() ? 1 : 0);

        // init() has emptied the journal, so finding exactly one PROPFIND shows that the job asked
        // once and did not repeat itself.
        const auto requests = server().journal().matching("PROPFIND");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, QByteArray("/remote.php/dav/files/alice/A"));
        // Depth 1 asks for the folder and its direct children. The parser relies on this and
        // refuses an entry that lies deeper.
        QCOMPARE(requests.first().headers.value("Depth"), QByteArray("1"));
        const QByteArray expected =
            QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:hv=\"") + hvNamespaceC
            + "\">\n  <d:prop>\n" + lines + "  </d:prop>\n</d:propfind>\n";
        // A comparison byte for byte, indentation and line breaks included, so a change in how the
        // body is laid out shows up here even if its XML means the same.
        QCOMPARE(requests.first().body, expected);
    }

    void defaultProperties_data()
    {
        QTest::addColumn<int>("folderType");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("locking");
        QTest::addColumn<bool>("fingerprint");
        QTest::addColumn<bool>("shareTypes");

        QTest::newRow("child, current server")
            << int(LsColJob::ChildFolder) << "30.0.2" << false << false << true;
        QTest::newRow("root, current server")
            << int(LsColJob::RootFolder) << "30.0.2" << false << true << true;
        // An empty version is how the account looks before the server has told it. Share types are
        // then left out, as they are for an old server.
        QTest::newRow("version not yet known") << int(LsColJob::ChildFolder) << "" << false << false << false;
        QTest::newRow("version 9") << int(LsColJob::ChildFolder) << "9.1.0" << false << false << false;
        // Together with the row above this fixes the threshold: 9.1.0 does not get share-types,
        // 10.0.0 does.
        QTest::newRow("version 10.0.0") << int(LsColJob::ChildFolder) << "10.0.0" << false << false << true;
        QTest::newRow("with file locking") << int(LsColJob::RootFolder) << "30.0.2" << true << true << true;
    }
    void defaultProperties()
    {
        QFETCH(int, folderType);
        QFETCH(QString, serverVersion);
        QFETCH(bool, locking);
        QFETCH(bool, fingerprint);
        QFETCH(bool, shareTypes);

        account()->setServerVersion(serverVersion);
        account()->setCapabilities(
            locking ? TestSupport::CapabilitiesBuilder().set("files/locking", "1.0").map() : QVariantMap());
        // Checks the premise of the row. If the capability were no longer read from this key, the
        // lists below would differ for a reason that has nothing to do with defaultProperties().
        QCOMPARE(account()->capabilities().filesLockAvailable(), locking);

        const QList<QByteArray> properties =
            LsColJob::defaultProperties(LsColJob::FolderType(folderType), account());
        // The lists are compared in order, not as sets. The optional names go in the middle: first
        // the fingerprint, then share-types, then the lock properties, and is-mount-root closes
        // the list in each case. A new property has to be added at the matching place here and in
        // requestBody_data.
        QList<QByteArray> expected{"resourcetype", "getlastmodified", "getcontentlength", "getetag",
            "quota-available-bytes", "quota-used-bytes", hv + "size", hv + "id", hv + "fileid",
            hv + "downloadURL", hv + "dDC", hv + "permissions", hv + "checksums", bv + "is-encrypted",
            bv + "metadata-files-live-photo", bv + "share-attributes"};
        if (fingerprint)
            expected << hv + "data-fingerprint";
        if (shareTypes)
            expected << hv + "share-types";
        if (locking) {
            for (const char *name : {"lock", "lock-owner-displayname", "lock-owner", "lock-owner-type",
                     "lock-owner-editor", "lock-time", "lock-timeout", "lock-token"})
                expected << bv + name;
        }
        expected << bv + "is-mount-root";
        QCOMPARE(properties, expected);
    }

    // Real names through the real server: the folder, a file, a folder with a blank, a name
    // with a percent sign and a non-ASCII one, in the server's order.
    void listsEveryEntry()
    {
        // The contents are chosen for their sizes too: 5, 1 and 2 bytes, which make up the folder
        // size of 8 checked at the end.
        auto &tree = server().tree("alice");
        tree.mkpath("A/sub folder");
        TestServer::ServerNode *plain = tree.putFile("A/file.txt", "12345", 1700000000);
        tree.putFile("A/100%.txt", "x");
        // The name is spelled as UTF-8 bytes, C3 9C for the capital and C3 A4 for the small
        // letter. Its first byte is above the ASCII range, which puts it last in the expected
        // order.
        tree.putFile("A/\xc3\x9cml\xc3\xa4ut.txt", "ab");

        const Listing listing = list(QStringLiteral("A"));
        QVERIFY(listing.succeeded);
        const QString folder = davRoot + QStringLiteral("/A");
        // The listed folder reports itself first, and like its subfolder it has lost the slash its
        // href ended with.
        QCOMPARE(listing.names,
            QStringList({folder, folder + QStringLiteral("/100%.txt"), folder + QStringLiteral("/file.txt"),
                folder + QStringLiteral("/sub folder"), folder + QStringLiteral("/Ümläut.txt")}));
        // The folder list follows the last entry and comes before the end signal, so a receiver
        // can count on having seen each entry when it gets the folders.
        QCOMPARE(listing.events,
            QStringList({"entry", "entry", "entry", "entry", "entry", "subfolders", "finished"}));
        // The listed folder is in this list as well, at the front. A caller that descends into the
        // subfolders has to leave that one out or it would list the same folder again.
        QCOMPARE(listing.subfolders, QStringList({folder + '/', folder + QStringLiteral("/sub folder/")}));

        // Index 2 is file.txt: the folder itself is at 0 and 100%.txt at 1.
        const PropertyMap fileProperties = listing.properties.at(2);
        QCOMPARE(fileProperties.value("getcontentlength"), QStringLiteral("5"));
        // The property map keeps the ETag's quotes. They are removed later, when
        // propertyMapToRemoteInfo() fills a RemoteInfo.
        QCOMPARE(
            fileProperties.value("getetag"), QStringLiteral("\"%1\"").arg(QString::fromLatin1(plain->etag)));
        QCOMPARE(fileProperties.value("fileid"), QString::number(plain->fileId));
        QCOMPARE(fileProperties.value("resourcetype"), QString());
        QVERIFY(!fileProperties.contains("quota-used-bytes")); // in the 404 propstat
        // A nested element is kept as text with its namespace prefix dropped.
        // propertyMapToRemoteInfo() recognises a directory by this text, so its form must not
        // change on one side alone.
        QCOMPARE(listing.properties.at(3).value("resourcetype"), QStringLiteral("<collection></collection>"));

        // Keyed as the server sent the href: folders with their slash. Files keep their ids in
        // their properties only.
        QCOMPARE(listing.folderInfos.size(), 2);
        QVERIFY(!listing.folderInfos.contains(folder + QStringLiteral("/file.txt")));
        QVERIFY(listing.folderInfos.contains(folder + QStringLiteral("/sub folder/")));
        // The sum of the files put in above: 5 for file.txt, 1 for 100%.txt and 2 for the name
        // with umlauts; the empty subfolder adds nothing.
        QCOMPARE(listing.folderInfos.value(folder + '/').size, 8);
    }

    // The listed path is compared decoded on both sides: a folder whose name needs encoding.
    void listsAFolderWithAnOddName()
    {
        // A bare percent sign, a hash and a question mark each mean something in a URL. Unencoded,
        // the hash would start a fragment and the question mark a query, and the name would be cut
        // there.
        server().tree("alice").putFile(QStringLiteral("Über 100%/#1?.txt").toUtf8(), "x");
        const Listing listing = list(QStringLiteral("Über 100%"));
        QVERIFY(listing.succeeded);
        QCOMPARE(listing.names,
            QStringList(
                {davRoot + QStringLiteral("/Über 100%"), davRoot + QStringLiteral("/Über 100%/#1?.txt")}));
    }

    void listsTheRoot()
    {
        server().tree("alice").mkpath("R");
        // An empty path stands for the root of the user's files.
        const Listing listing = list(QString());
        QVERIFY(listing.succeeded);
        QCOMPARE(listing.names.first(), davRoot);
        // Tested with contains(), as the root also holds the folders other tests have created.
        QVERIFY(listing.names.contains(davRoot + QStringLiteral("/R")));
        QCOMPARE(listing.subfolders.first(), davRoot + '/');
    }

    void listsAnAbsoluteUrl()
    {
        server().tree("alice").mkpath("U/V");
        // This constructor takes a complete URL instead of a path below the user's root. The
        // expected names show that entries are still reported as paths, without scheme and host.
        auto *job = new LsColJob(account(), QUrl(server().url().toString() + davRoot + QStringLiteral("/U")));
        job->setProperties({"resourcetype"});
        Listing listing;
        QVERIFY(runListing(job, &listing));
        QCOMPARE(
            listing.names, QStringList({davRoot + QStringLiteral("/U"), davRoot + QStringLiteral("/U/V")}));
    }

    // The acceptable content types, and the ones that are not.
    void contentType_data()
    {
        // The accepted rows share a form: one of the two XML types, then the charset in lower
        // case, with or without quotes. A further parameter after that does no harm, while a
        // missing charset refuses the reply even when the XML itself is fine.
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("application/xml") << QByteArray(xmlType) << true;
        QTest::newRow("quoted charset") << QByteArray("application/xml; charset=\"utf-8\"") << true;
        QTest::newRow("text/xml") << QByteArray("text/xml; charset=utf-8") << true;
        QTest::newRow("text/xml quoted") << QByteArray("text/xml; charset=\"utf-8\"") << true;
        QTest::newRow("more parameters") << QByteArray("application/xml; charset=utf-8; x=y") << true;
        QTest::newRow("no charset") << QByteArray("application/xml") << false;
        QTest::newRow("charset in upper case") << QByteArray("application/xml; charset=UTF-8") << false;
        QTest::newRow("html") << QByteArray("text/html; charset=utf-8") << false;
    }
    void contentType()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(bool, accepted);
        // The document is a valid listing of A, so the content type alone decides the outcome of
        // each row.
        cannedReply(MultistatusBuilder()
                        .response(file("A/"), "<d:resourcetype><d:collection/></d:resourcetype>")
                        .document(),
            207, contentType);
        const Listing listing = list(QStringLiteral("A"));
        QCOMPARE(listing.succeeded, accepted);
        QCOMPARE(listing.failed, !accepted);
        // An accepted reply reports one entry, the folder itself. With a refused type the body is
        // not parsed into entries at all.
        QCOMPARE(listing.names.size(), accepted ? 1 : 0);
    }

    // Everything that ends a listing in an error: what was reported before stays reported,
    // nothing after it is, and the warning names the cause.
    void refusedReplies_data()
    {
        // An empty warning means that the row checks no message, just the failure. entriesBefore
        // is how many entries were reported before the bad spot was reached.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("entriesBefore");
        QTest::addColumn<QString>("warning");

        const QByteArray self = file("A/");
        const QByteArray folder = "<d:resourcetype><d:collection/></d:resourcetype>";
        // Puts a good entry for the folder in front of the one under test. Entries are reported as
        // they are read, so the rows using this expect one entry before the error.
        const auto withChild = [&](const QByteArray &href) {
            return MultistatusBuilder()
                .response(self, folder)
                .response(href, "<d:getetag>\"e\"</d:getetag>")
                .document();
        };
        const QByteArray valid = withChild(file("A/x"));

        // The body is a perfect listing, which shows that the status alone refuses it: a
        // multistatus document counts with 207 and not with 200.
        QTest::newRow("status 200") << 200 << valid << 0 << QString();
        QTest::newRow("bad XML") << 207 << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>") << 0
                                 << QStringLiteral("ERROR");
        QTest::newRow("not XML") << 207 << QByteArray("Internal error") << 0 << QStringLiteral("ERROR");
        QTest::newRow("empty body") << 207 << QByteArray() << 0 << QString();
        QTest::newRow("no multistatus") << 207 << QByteArray("<d:error xmlns:d=\"DAV:\"/>") << 0
                                        << QStringLiteral("ERROR no WebDAV response?");
        // "A2/x" begins with the same characters as "A", so a plain comparison of prefixes would
        // let it through. The listed path has to be followed by a separator.
        QTest::newRow("sibling whose name starts alike")
            << 207 << withChild(file("A2/x")) << 1 << QStringLiteral("Invalid href");
        QTest::newRow("sibling folder itself")
            << 207 << withChild(file("AB")) << 1 << QStringLiteral("Invalid href");
        QTest::newRow("parent folder") << 207 << withChild(file("")) << 1 << QStringLiteral("Invalid href");
        // This points at a file inside the folder, but the check works on paths, and an href that
        // begins with a scheme and host does not start with the listed path.
        QTest::newRow("full URL") << 207 << withChild("http://127.0.0.1" + file("A/x")) << 1
                                  << QStringLiteral("Invalid href");
        QTest::newRow("deeper entry")
            << 207 << withChild(file("A/sub/x")) << 1 << QStringLiteral("Invalid href");
        // Split before decoding, "..%2F..%2Fetc" is one segment; decoded, it is "../../etc". The
        // check therefore has to look at the decoded name too, or a local path built from it would
        // leave the folder.
        QTest::newRow("encoded slash")
            << 207 << withChild(file("A/..%2F..%2Fetc")) << 1 << QStringLiteral("a name holding \"/\"");
        QTest::newRow("encoded NUL") << 207 << withChild(file("A/x%00.txt")) << 1
                                     << QStringLiteral("a name holding NUL");
        QTest::newRow("dot dot") << 207 << withChild(file("A/..")) << 1 << QStringLiteral("a \"..\" segment");
        QTest::newRow("encoded dot dot")
            << 207 << withChild(file("A/%2e%2E")) << 1 << QStringLiteral("a \"..\" segment");
        // "A/../A/x" would resolve to a file in the listed folder. It is refused all the same: a
        // dot dot segment is not resolved first and judged afterwards.
        QTest::newRow("dot dot inside")
            << 207 << withChild(file("A/../A/x")) << 1 << QStringLiteral("a \"..\" segment");
        QTest::newRow("dot") << 207 << withChild(file("A/.")) << 1 << QStringLiteral("a \".\" segment");
        // An href may hold text alone. An element inside it ends the listing and is not skipped.
        QTest::newRow("href with an element")
            << 207 << withChild(file("A/x") + "<d:x/>") << 1 << QStringLiteral("ERROR");
        // Written with raw(), because response() puts an href into each entry it makes.
        QTest::newRow("response without href")
            << 207
            << MultistatusBuilder()
                   .response(self, folder)
                   .raw("<d:response><d:propstat><d:prop><d:getetag>e</d:getetag></d:prop>"
                        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")
                   .document()
            << 1 << QStringLiteral("Invalid response without href");
    }
    void refusedReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, entriesBefore);
        QFETCH(QString, warning);

        cannedReply(body, status);
        LogCapture log;
        const Listing listing = list(QStringLiteral("A"));
        QVERIFY(listing.failed);
        QVERIFY(!listing.succeeded);
        // The HTTP status is passed on as the server sent it. For most rows that is 207, so a
        // status that looks like success says nothing about whether the listing could be read.
        QCOMPARE(listing.failureStatus, status);
        QCOMPARE(listing.names.size(), entriesBefore);
        // A receiver gets no list of folders from a refused reply. It could otherwise take the
        // folders missing from a partial list for deleted ones.
        QVERIFY(!listing.events.contains(QStringLiteral("subfolders")));
        if (!warning.isEmpty())
            QVERIFY2(log.contains(warning, "brevora.sync.networkjob.lscol"),
                qPrintable(log.messages().join('\n')));
    }

    void networkFailures_data()
    {
        // The kinds are 0 for a folder that was never created, 1 for a connection cut inside the
        // body and 2 for a reply with status 500.
        QTest::addColumn<int>("kind");
        QTest::newRow("not found") << 0;
        QTest::newRow("connection closed mid body") << 1;
        QTest::newRow("server error") << 2;
    }
    void networkFailures()
    {
        QFETCH(int, kind);
        auto &tree = server().tree("alice");
        tree.mkpath("N");
        // Twenty files make the reply longer than the 900 given to closeMidBody below: their hrefs
        // with the tags around them already take more than that. The cut thus falls inside the
        // listing and not behind it.
        for (int i = 0; i < 20; ++i)
            tree.putFile("N/f" + QByteArray::number(i), "x");
        const QString pattern = QStringLiteral("^/remote.php/dav/files/alice/N$");
        if (kind == 1)
            server().faults().add(Fault::onPath(pattern).once().closeMidBody(900));
        else if (kind == 2)
            server().faults().add(Fault::onPath(pattern).once().reply(500));
        const Listing listing = list(kind == 0 ? QStringLiteral("missing") : QStringLiteral("N"));
        QVERIFY(listing.failed);
        // Nothing of a broken reply is taken for an entry.
        QVERIFY(listing.names.isEmpty());
    }

    // A large listing arrives in many pieces and is read whole; what is no listing keeps its
    // body for the error message, up to its bound.
    void largeBodies_data()
    {
        // The first row takes the path of a good listing, the other two that of an error body, one
        // at half the bound on what is kept and one at twice the bound.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("errorBodyBytes");
        QTest::newRow("listing of many pieces") << 207 << 20000 << 0;
        QTest::newRow("large error body") << 500 << 0 << int(LsColJob::maxErrorBodyBytes / 2);
        QTest::newRow("error body past its bound") << 500 << 0 << int(LsColJob::maxErrorBodyBytes * 2);
    }
    void largeBodies()
    {
        QFETCH(int, status);
        QFETCH(int, entries);
        QFETCH(int, errorBodyBytes);
        QByteArray body;
        if (status == 207) {
            MultistatusBuilder builder;
            builder.response(file("A/"), "<d:resourcetype><d:collection/></d:resourcetype>");
            for (int i = 0; i < entries; ++i) {
                builder.response(file("A/f" + QByteArray::number(i)),
                    "<d:getetag>\"e" + QByteArray::number(i) + "\"</d:getetag><d:resourcetype/>");
            }
            body = builder.document();
            // Guards the premise of the row: a body this large can't arrive in one piece, so the
            // job has to put entries together across several reads.
            QVERIFY(body.size() > 2 * 1024 * 1024);
        } else {
            body = QByteArray(errorBodyBytes, 'x');
        }
        cannedReply(body, status);
        const Listing listing = list(QStringLiteral("A"), {"getetag"});
        QCOMPARE(listing.succeeded, status == 207);
        QCOMPARE(listing.failed, status != 207);
        // The extra entry is the folder itself. For the error rows the point is that a body of
        // either size still ends in an ordinary failure with the server's status.
        if (status == 207)
            QCOMPARE(listing.names.size(), entries + 1);
        else
            QCOMPARE(listing.failureStatus, status);
    }

    // The decompression check stays on, with room for real listings: a highly compressible
    // listing beyond the network library's default limit is still read.
    void compressedLargeListing()
    {
        MultistatusBuilder builder;
        builder.response(file("A/"), "<d:resourcetype><d:collection/></d:resourcetype>");
        // Sixty thousand near-identical entries serve two ends: the body grows past the threshold
        // at which Qt starts to check compressed replies, and it compresses extremely well.
        const int count = 60000;
        for (int i = 0; i < count; ++i) {
            builder.response(file("A/document-" + QByteArray::number(i) + ".txt"),
                "<d:getetag>\"e" + QByteArray::number(i)
                    + "\"</d:getetag><d:getcontentlength>1</d:getcontentlength>"
                      "<hv:permissions>RGDNVW</hv:permissions><d:resourcetype/>");
        }
        const QByteArray body = builder.document();
        // Qt's check begins once the unpacked data passes 10 MiB and then refuses a ratio above 40
        // to 1. Both have to be exceeded here, or the listing would pass without the job having
        // made any room for it.
        QVERIFY(body.size() > 12 * 1024 * 1024);
        // qCompress() puts four bytes with the uncompressed length in front of the zlib data. They
        // are Qt's own and not part of the stream, so they are cut off before it is sent.
        const QByteArray deflated = qCompress(body, 9).mid(4); // a zlib stream, HTTP's "deflate"
        // This is an integer division, so a result above 40 means a ratio of at least 41.
        QVERIFY2(body.size() / deflated.size() > 40, "needs a ratio beyond the default check");

        server().faults().add(Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/A$"))
                                  .once()
                                  .reply(207, deflated, xmlType)
                                  .withHeader("Content-Encoding", "deflate"));
        const Listing listing = list(QStringLiteral("A"), {"getetag"});
        QVERIFY(listing.succeeded);
        QCOMPARE(listing.names.size(), count + 1);
    }

    // The parser on its own: which propstat wins, how contents read.
    void propstats_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<PropertyMap>("properties");

        const QByteArray href = "<d:href>/dav/A/x</d:href>";
        const QByteArray ok = "<d:status>HTTP/1.1 200 OK</d:status>";
        const QByteArray missing = "<d:status>HTTP/1.1 404 Not Found</d:status>";
        // The entry is still reported, with an empty map: a property the server doesn't have is no
        // reason to drop the file.
        QTest::newRow("only a 404 propstat") << href + "<d:propstat><d:prop><d:getetag/></d:prop>" + missing
                + "</d:propstat>" << PropertyMap();
        QTest::newRow("200 and 404") << href + "<d:propstat><d:prop><d:getetag>e</d:getetag></d:prop>" + ok
                + "</d:propstat><d:propstat><d:prop><d:getcontentlength/></d:prop>" + missing
                + "</d:propstat>" << PropertyMap{{"getetag", "e"}};
        // The status may come after or before the properties it applies to, so the parser can't
        // decide about them until the propstat closes.
        QTest::newRow("status before the prop")
            << href + "<d:propstat>" + ok + "<d:prop><d:getetag>e</d:getetag></d:prop></d:propstat>"
            << PropertyMap{{"getetag", "e"}};
        // The later block replaces the earlier one as a whole. The two are not merged, so getetag
        // is absent from the expected map.
        QTest::newRow("of two 200 propstats the later wins") << href
                + "<d:propstat><d:prop><d:getetag>a</d:getetag></d:prop>" + ok
                + "</d:propstat><d:propstat><d:prop><d:getcontentlength>3</d:getcontentlength></d:prop>" + ok
                + "</d:propstat>" << PropertyMap{{"getcontentlength", "3"}};
        QTest::newRow("HTTP/1.0 is not 200") << href
                + "<d:propstat><d:prop><d:getetag>e</d:getetag></d:prop><d:status>HTTP/1.0 200 OK</d:status></d:propstat>"
                                             << PropertyMap();
        // The map is keyed by local name, so the namespace is lost. That is also why two
        // properties of the same name from different namespaces collide, as a row further down
        // shows.
        QTest::newRow("unknown namespace by local name") << href
                + "<d:propstat><d:prop><x:color xmlns:x=\"urn:x\">red</x:color></d:prop>" + ok
                + "</d:propstat>" << PropertyMap{{"color", "red"}};
        // Nested elements come back as text: the prefix and the attribute are dropped, the blank
        // between them is kept, and an empty element is written as a pair of tags.
        QTest::newRow("nested elements flattened") << href
                + "<d:propstat><d:prop><hv:checksums><hv:checksum a=\"1\">SHA1:ab</hv:checksum> <x/></hv:checksums>"
                  "</d:prop>"
                + ok + "</d:propstat>" << PropertyMap{{"checksums", "<checksum>SHA1:ab</checksum> <x></x>"}};
        QTest::newRow("whitespace, entities and CDATA kept") << href
                + "<d:propstat><d:prop><d:displayname> a &amp; <![CDATA[<b>]]> </d:displayname></d:prop>" + ok
                + "</d:propstat>" << PropertyMap{{"displayname", " a & <b> "}};
        QTest::newRow("repeated name replaces") << href
                + "<d:propstat><d:prop><d:getetag>a</d:getetag><x:getetag xmlns:x=\"urn:x\">b</x:getetag></d:prop>"
                + ok + "</d:propstat>" << PropertyMap{{"getetag", "b"}};
        // Inside prop these are ordinary properties. Were they read as the structure's own status
        // and href, "s" would spoil the status of the block and the entry would be named
        // /elsewhere; the test checks that it is still /dav/A/x.
        QTest::newRow("a property named like a DAV element") << href
                + "<d:propstat><d:prop><d:status>s</d:status><d:href>/elsewhere</d:href></d:prop>" + ok
                + "</d:propstat>" << PropertyMap{{"status", "s"}, {"href", "/elsewhere"}};
    }
    void propstats()
    {
        QFETCH(QByteArray, response);
        QFETCH(PropertyMap, properties);

        // Built by hand, since the rows bring their own href and propstats, which is the part
        // MultistatusBuilder would otherwise write.
        const QByteArray body = "<d:multistatus xmlns:d=\"DAV:\" xmlns:hv=\"" + QByteArray(hvNamespaceC)
            + "\"><d:response>" + response + "</d:response></d:multistatus>";
        LsColXMLParser parser;
        QSignalSpy iterated(&parser, &LsColXMLParser::directoryListingIterated);
        QSignalSpy finished(&parser, &LsColXMLParser::finishedWithoutError);
        // No folder table is passed, as parse() can do without one. No wanted set is given either,
        // and properties such as color are then reported like the known ones.
        QVERIFY(parser.parse(body, nullptr, QStringLiteral("/dav/A")));
        QCOMPARE(iterated.size(), 1);
        QCOMPARE(iterated.first().at(0).toString(), QStringLiteral("/dav/A/x"));
        QCOMPARE(iterated.first().at(1).value<PropertyMap>(), properties);
        QCOMPARE(finished.size(), 1);
    }

    // hrefs the parser takes: decoded, normalised, and checked against the listed path.
    void hrefs_data()
    {
        // A subfolder column that isn't empty also makes the entry a collection; see how the test
        // builds its properties from it.
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subfolder");

        // The name is reported without the trailing slash, the subfolder with it. Both are
        // decoded.
        QTest::newRow("encoded blank in a folder") << "/dav/A" << QByteArray("/dav/A/b%20c/") << "/dav/A/b c"
                                                   << "/dav/A/b c/";
        QTest::newRow("raw UTF-8") << "/dav/A" << QByteArray("/dav/A/\xc3\xa9") << "/dav/A/é" << QString();
        QTest::newRow("encoded UTF-8") << "/dav/A" << QByteArray("/dav/A/%C3%A9") << "/dav/A/é" << QString();
        // Decoding happens once. A second pass would find a bare percent sign at the end of the
        // name.
        QTest::newRow("encoded percent")
            << "/dav/A" << QByteArray("/dav/A/100%25") << "/dav/A/100%" << QString();
        // "%zz" is no valid escape and stays in the name as it is, instead of refusing the entry
        // or losing characters.
        QTest::newRow("lone percent") << "/dav/A" << QByteArray("/dav/A/1%zz") << "/dav/A/1%zz" << QString();
        QTest::newRow("hash and question mark")
            << "/dav/A" << QByteArray("/dav/A/a%23b%3F") << "/dav/A/a#b?" << QString();
        // Runs of slashes count as one, in front as well as inside, and the result is compared
        // with the listed path after that.
        QTest::newRow("doubled separators")
            << "/dav/A" << QByteArray("//dav//A//x") << "/dav/A/x" << QString();
        QTest::newRow("listed folder with slash")
            << "/dav/A/" << QByteArray("/dav/A/x") << "/dav/A/x" << QString();
        QTest::newRow("folder itself") << "/dav/A" << QByteArray("/dav/A/") << "/dav/A"
                                       << "/dav/A/";
        // The listed path is handed over decoded and must not be decoded again: "/dav/100%"
        // matches the href "/dav/100%25/x" once that has been decoded.
        QTest::newRow("percent in the listed folder")
            << "/dav/100%" << QByteArray("/dav/100%25/x") << "/dav/100%/x" << QString();
        // For the root, the listed path is nothing but the separator, so a rule that expects
        // another slash behind it would refuse each child.
        QTest::newRow("root listing") << "/" << QByteArray("/x/") << "/x"
                                      << "/x/";
    }
    void hrefs()
    {
        QFETCH(QString, expectedPath);
        QFETCH(QByteArray, href);
        QFETCH(QString, name);
        QFETCH(QString, subfolder);

        const QByteArray prop = subfolder.isEmpty()
            ? QByteArray("<d:resourcetype/>")
            : QByteArray("<d:resourcetype><d:collection/></d:resourcetype>");
        LsColXMLParser parser;
        QSignalSpy iterated(&parser, &LsColXMLParser::directoryListingIterated);
        QSignalSpy subfolders(&parser, &LsColXMLParser::directoryListingSubfolders);
        QHash<QString, ExtraFolderInfo> infos;
        QVERIFY(
            parser.parse(MultistatusBuilder().response(href, prop + "<hv:fileid>7</hv:fileid>").document(),
                &infos, expectedPath));
        QCOMPARE(iterated.size(), 1);
        QCOMPARE(iterated.first().at(0).toString(), name);
        // The signal comes for a listing without collections too, with an empty list, so a
        // receiver may wait for it.
        QCOMPARE(subfolders.first().at(0).toStringList(),
            subfolder.isEmpty() ? QStringList() : QStringList{subfolder});
        // The table holds collections only: a file keeps its id in its properties.
        QCOMPARE(infos.keys(), subfolder.isEmpty() ? QStringList() : QStringList{subfolder});
        if (!subfolder.isEmpty()) {
            QCOMPARE(infos.constBegin()->fileId, QByteArray("7"));
            // The reply holds no size property, and -1 tells this apart from a folder whose size
            // is 0.
            QCOMPARE(infos.constBegin()->size, -1);
        }
    }

    // A listing arriving in pieces of any size, cut anywhere (inside a name of several bytes,
    // inside a tag, between entries), reads as the whole document does. A first piece of
    // headBytes (negative: that far into the first entry's closing tag) may come before them.
    void piecesReadAsTheWhole_data()
    {
        // A head of 0 means that there is no separate first piece. A negative one is counted from
        // the start of the first closing response tag.
        QTest::addColumn<int>("headBytes");
        QTest::addColumn<int>("pieceBytes");
        QTest::newRow("one byte") << 0 << 1;
        QTest::newRow("seven bytes") << 0 << 7;
        QTest::newRow("a few entries") << 0 << 700;
        QTest::newRow("whole") << 0 << 1000000;
        QTest::newRow("a head ending inside an entry, then the rest") << 150 << 1000000;
        QTest::newRow("a head ending inside a closing tag, then the rest") << -6 << 1000000;
        QTest::newRow("a head ending inside a closing tag, then pieces") << -6 << 700;
    }
    void piecesReadAsTheWhole()
    {
        QFETCH(int, headBytes);
        QFETCH(int, pieceBytes);
        MultistatusBuilder builder;
        builder.response("/dav/A/", "<d:resourcetype><d:collection/></d:resourcetype>");
        builder.raw("<!-- between entries -->");
        // Each third entry is a folder with a slash at its end, ten of the thirty; the others are
        // files. The letters of two bytes in the names make it possible for a cut to fall inside a
        // character.
        for (int i = 0; i < 30; ++i) {
            builder.response("/dav/A/\xc3\xa9t\xc3\xa9-" + QByteArray::number(i) + (i % 3 == 0 ? "/" : ""),
                (i % 3 == 0 ? QByteArray("<d:resourcetype><d:collection/></d:resourcetype>")
                            : QByteArray("<d:resourcetype/><d:getcontentlength>12</d:getcontentlength>"))
                    + "<hv:fileid>" + QByteArray::number(i) + "</hv:fileid>");
        }
        const QByteArray document = builder.document();

        LsColXMLParser whole;
        QSignalSpy wholeEntries(&whole, &LsColXMLParser::directoryListingIterated);
        QSignalSpy wholeFolders(&whole, &LsColXMLParser::directoryListingSubfolders);
        QHash<QString, ExtraFolderInfo> wholeInfos;
        QVERIFY(whole.parse(document, &wholeInfos, QStringLiteral("/dav/A")));
        // The thirty entries and the folder itself. The comment between them must not count as an
        // entry or end the listing.
        QCOMPARE(wholeEntries.size(), 31);

        LsColXMLParser pieces;
        QSignalSpy entries(&pieces, &LsColXMLParser::directoryListingIterated);
        QSignalSpy folders(&pieces, &LsColXMLParser::directoryListingSubfolders);
        QSignalSpy finished(&pieces, &LsColXMLParser::finishedWithoutError);
        QHash<QString, ExtraFolderInfo> infos;
        // The calls have a fixed order: begin() sets the folder table and the listed path,
        // addData() takes the pieces, and finish() decides whether the document was complete.
        pieces.begin(&infos, QStringLiteral("/dav/A"));
        // Subtracting a negative head moves forward: with -6 the first piece ends six characters
        // into the closing tag, after its "re". An entry is then almost complete but must not be
        // reported twice or lost when the rest arrives.
        const qsizetype head = headBytes >= 0 ? headBytes : document.indexOf("</d:response>") - headBytes;
        if (head > 0)
            QVERIFY2(pieces.addData(document.left(head)), qPrintable(pieces.errorText()));
        // mid() shortens the last piece by itself, so the step needn't divide the document evenly.
        for (qsizetype at = head; at < document.size(); at += pieceBytes)
            QVERIFY2(pieces.addData(document.mid(at, pieceBytes)), qPrintable(pieces.errorText()));
        QVERIFY(pieces.finish());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(entries.size(), wholeEntries.size());
        for (int i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries.at(i).at(0).toString(), wholeEntries.at(i).at(0).toString());
            QCOMPARE(entries.at(i).at(1).value<PropertyMap>(), wholeEntries.at(i).at(1).value<PropertyMap>());
        }
        QCOMPARE(folders.first().at(0).toStringList(), wholeFolders.first().at(0).toStringList());
        QCOMPARE(infos.size(), wholeInfos.size());
    }

    // Documents the parser refuses for their shape alone.
    void parserBounds_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("error");
        QByteArray nestedInProperty;
        QByteArray nestedOutside;
        // A hundred levels are well past the 64 allowed. The same depth is built twice, once for
        // inside a property and once for around the entries, because both places have to keep the
        // limit.
        for (int i = 0; i < 100; ++i) {
            nestedInProperty += "<x:a xmlns:x=\"X\">";
            nestedOutside += "<d:a>";
        }
        for (int i = 0; i < 100; ++i) {
            nestedInProperty += "</x:a>";
            nestedOutside += "</d:a>";
        }
        QTest::newRow("elements nested in a property")
            << MultistatusBuilder()
                   .response("/dav/A/", "<x:p xmlns:x=\"X\">" + nestedInProperty + "</x:p>")
                   .document()
            << QStringLiteral("The server's listing nests elements deeper than 64.");
        QTest::newRow("elements nested around the entries")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\">" + nestedOutside + "</d:multistatus>")
            << QStringLiteral("The server's listing nests elements deeper than 64.");
        QTest::newRow("not a multistatus")
            << QByteArray("<d:other xmlns:d=\"DAV:\"/>")
            << QStringLiteral("The server's listing is not a WebDAV multistatus document.");
        // The last 20 characters include the end tag of the root, which alone takes 16. What is
        // left holds an entry but never closes, and this must not pass for a listing.
        QTest::newRow("cut short") << MultistatusBuilder().response("/dav/A/", "").document().chopped(20)
                                   << QStringLiteral("The server's listing is not a well-formed document.");
    }
    void parserBounds()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, error);
        LsColXMLParser parser;
        QSignalSpy finished(&parser, &LsColXMLParser::finishedWithoutError);
        QVERIFY(!parser.parse(document, nullptr, QStringLiteral("/dav/A")));
        QCOMPARE(parser.errorText(), error);
        // A refused document sends no end signal, so a receiver that acts on that signal can't
        // take a partial listing for a full one.
        QCOMPARE(finished.size(), 0);
    }

    // A listing that never ends, with ever more entries or one entry that never closes, fails
    // once past its bound instead of growing in memory: the network thread reads no further
    // ahead of the parser than the reply's buffer, however long the job's own thread is busy
    // (the request has a body, which the network library starts late), and the parser holds
    // one entry at a time. Entries that each keep much (long ETags) end at the listing's budget,
    // lowered here from the real one so that the case stays quick, within a few times the budget,
    // and the memory they took goes back to the system; a body of markup nobody asked for ends
    // at four times the budget, and so does one that names a new property in every element.
    void endlessListingFails_data()
    {
        // The server sends start once and then unit over and over. A budget of 0 leaves the real
        // one in place, error is what has to appear in the log, and bound is the memory growth the
        // row may cause.
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("bound");
        const QByteArray head = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
        const QByteArray folder = "<d:response><d:href>" + file("A/") + "</d:href></d:response>";
        const qint64 mib = 1024 * 1024;
        QTest::newRow("ever more entries")
            << QByteArray(head + folder)
            << QByteArray("<d:response><d:href>" + file("A/x") + "</d:href></d:response>\n") << qint64(0)
            << QStringLiteral("The server's listing holds more than 500000 entries.")
            // What the entries kept up to their count take: some 100 MB.
            << qint64(64 * 1024 * 1024);
        // The start leaves the href open and the unit is plain text, so the entry grows without a
        // closing tag ever coming. The entry's length limit has to stop it, since no entry is ever
        // completed and counted.
        QTest::newRow("an entry that never closes")
            << QByteArray(head + "<d:response><d:href>" + file("A/")) << QByteArray(4096, 'a') << qint64(0)
            << QStringLiteral("An entry of the server's listing is longer than 16777216 bytes.")
            << qint64(LsColXMLParser::maxEntryBytes);
        QTest::newRow("ever more entries with long ETags")
            << QByteArray(head + folder) << longEtag() << 64 * mib
            << QStringLiteral("The server's listing holds more than 64 MiB of names and properties.")
            // Held as UTF-8 until the refusal, then let go: the peak stays near half the budget.
            << 32 * mib;
        // The property is not among the defaults the job asks for, so it is dropped and doesn't
        // use up the budget. What ends this listing is the limit on the raw reply: four times a
        // budget of 4 MiB, which is the 16777216 bytes in the message.
        const QByteArray unasked = "<d:response><d:href>" + file("A/x")
            + "</d:href><d:propstat><d:prop><x:blob xmlns:x=\"urn:x\">" + QByteArray(4000, 'b')
            + "</x:blob></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
        // A new name in every element, none asked for: read past and forgotten, not remembered.
        QByteArray newNames = "<d:response><d:href>" + file("A/x") + "</d:href><d:propstat><d:prop>";
        // Two hundred properties to a unit. A parser that stored each name it meets, for instance
        // in a table of known names, would grow here although it keeps no values.
        for (int i = 0; i < 200; ++i)
            newNames += "<x:p" + QByteArray::number(i) + "n{n} xmlns:x=\"urn:x\"/>";
        newNames += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
        QTest::newRow("ever more names nobody asked for")
            << QByteArray(head + folder) << newNames << 4 * mib
            << QStringLiteral("The server's reply is larger than the 16777216 bytes it may have.") << 4 * mib;
        QTest::newRow("ever more markup nobody asked for")
            << QByteArray(head + folder) << unasked << 4 * mib
            << QStringLiteral("The server's reply is larger than the 16777216 bytes it may have.")
            << 16 * mib;
    }
    void endlessListingFails()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, unit);
        QFETCH(qint64, budget);
        QFETCH(QString, error);
        QFETCH(qint64, bound);
        // This test uses a server and account of its own, so a reply without end doesn't occupy
        // the one the other tests share.
        TestSupport::ServerAccountOptions options;
        options.workerThreads = 1;
        ServerAccount fast(options);
        QVERIFY(fast.isValid());
        fast.server().faults().add(Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/A$"))
                                       .method("PROPFIND")
                                       .once()
                                       .reply(207, start, xmlType)
                                       .repeated(unit, std::numeric_limits<qint64>::max(), {}));
        LogCapture log;
        // What earlier cases left in the heap would hide this one's growth.
        LsColJob::releaseFreeHeap();
        // Taken before the job exists and compared at the end with what is still resident once the
        // job is gone.
        const qint64 residentBefore = TestSupport::PeakMemory::residentBytes();
        TestSupport::PeakMemory peak;
        QVERIFY(peak.isValid());
        TestSupport::MainThreadStalls busy(fast.server());
        auto *job = new LsColJob(fast.account(), QStringLiteral("A"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, fast.account()));
        // Checked before a budget is set, since setting one also changes this limit: it becomes
        // four times the budget.
        QCOMPARE(job->maxReplyBytes(), LsColJob::maxListingBodyBytes);
        if (budget > 0)
            job->setKeptBytesBudget(budget);
        // A listing has a deadline without anybody setting one.
        QVERIFY(job->replyDeadlineMsec() > 0);
        Listing listing;
        // The Listing would otherwise collect hundreds of thousands of entries itself, and the
        // measurement would show the test's memory and not the job's.
        listing.keepEntries = false;
        QVERIFY(runListing(job, &listing, 120000));
        // Printed ahead of the checks, so that the figure is there even when one of them fails.
        peak.report(QTest::currentDataTag(), TestSupport::PeakMemory::boundFor(bound));
        QVERIFY(listing.failed);
        // The limits are enforced at different places, so the search covers the broader log
        // category. For a failure, the last 2,000 characters of the log are enough to see why.
        QVERIFY2(log.contains(error, "brevora.sync.networkjob"),
            qPrintable(log.messages().join('\n').right(2000)));
        QVERIFY2(peak.growth() <= TestSupport::PeakMemory::boundFor(bound),
            QByteArray::number(peak.growth()).constData());
        // Only this row fills a budget with long values that are kept, so it is the one where
        // freed memory could stay with the heap. A quarter of the budget is allowed to remain, 16
        // MiB out of 64.
        if (unit == longEtag()) {
            // Given back once the job is gone, not kept by the heap for the next listing.
            const qint64 kept = TestSupport::PeakMemory::residentBytes() - residentBefore;
            std::fprintf(stderr, "resident after the listing: %lld bytes above the start\n", qint64(kept));
            QVERIFY2(
                kept <= TestSupport::PeakMemory::boundOf(budget / 4), QByteArray::number(kept).constData());
        }
    }

    // The parser keeps no more of a long listing than the entry it is reading: fed some 80 MB
    // in network-sized pieces, whose entries its receiver drops, it grows by a fraction of that.
    void parserKeepsNoBody()
    {
        const QByteArray entry =
            "<d:response><d:href>/dav/A/x</d:href><d:propstat><d:prop>"
            "<d:getlastmodified>Mon, 01 Jan 2024 10:00:00 GMT</d:getlastmodified>"
            "<d:getcontentlength>123456</d:getcontentlength><d:getetag>\"5f3c2a1b\"</d:getetag>"
            "<hv:permissions>RGDNVW</hv:permissions><hv:checksums><hv:checksum>SHA1:"
            "da39a3ee5e6b4b0d3255bfef95601890afd80709</hv:checksum></hv:checksums></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
        QByteArray piece;
        // Whole entries are added until 64 KiB are reached, so each piece ends at the end of an
        // entry. The count checked below depends on that.
        while (piece.size() < 64 * 1024)
            piece += entry;
        // 1250 pieces of at least 65,536 bytes make about 82 million bytes.
        constexpr int pieces = 1250;
        LsColXMLParser parser;
        int entries = 0;
        // The entries are counted and let go. They also share one href, and the count shows that
        // repeated names are reported again and not merged.
        connect(&parser, &LsColXMLParser::directoryListingIterated, this, [&entries] { ++entries; });
        TestSupport::PeakMemory peak;
        QVERIFY(peak.isValid());
        parser.begin(nullptr, QStringLiteral("/dav/A"));
        QVERIFY(parser.addData("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:hv=\""
            + QByteArray(hvNamespaceC) + "\">"));
        for (int i = 0; i < pieces; ++i)
            QVERIFY(parser.addData(piece));
        QVERIFY(parser.addData("</d:multistatus>"));
        QVERIFY(parser.finish());
        // About a fifth of what is fed in, so a parser that kept the text of the listing would be
        // far over it.
        const qint64 bound = TestSupport::PeakMemory::boundOf(16 * 1024 * 1024);
        peak.report("a listing of 80 MB, parsed", bound);
        QCOMPARE(entries, pieces * int(piece.size() / entry.size()));
        QVERIFY2(peak.growth() <= bound, QByteArray::number(peak.growth()).constData());
    }

    // A listing keeps what it asked for, within bounds: properties it did not ask for are
    // dropped however long they are, one it asked for past its bound refuses the listing, and so
    // do entries whose names and properties together pass the listing's budget.
    void listingKeepsWhatItAskedFor_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<int>("entries");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<QString>("error");
        const qint64 mib = 1024 * 1024;
        // About 10 MB of a property the job never asked for. The budget stays at its real value
        // and the listing has to succeed.
        QTest::newRow("large properties it did not ask for")
            << "<x:blob xmlns:x=\"urn:x\">" + QByteArray(100 * 1024, 'b') + "</x:blob>" << 100 << qint64(0)
            << QString();
        // One character too many is enough to refuse the whole listing; the value is not cut to
        // fit. The two rows that follow use the longest value still allowed.
        QTest::newRow("a property it asked for past its bound")
            << "<d:getetag>" + QByteArray(LsColXMLParser::maxPropertyChars + 1, 'e') + "</d:getetag>" << 1
            << qint64(0)
            << QStringLiteral("A property of the server's listing is longer than 8192 characters.");
        // 400 ETags of 8 KiB: 6.4 MiB as they are held.
        QTest::newRow("entries past the budget")
            << "<d:getetag>" + QByteArray(LsColXMLParser::maxPropertyChars, 'e') + "</d:getetag>" << 400
            << 4 * mib
            << QStringLiteral("The server's listing holds more than 4 MiB of names and properties.");
        // The same entries pass with 8 MiB and fail with 4 MiB, which shows how the budget counts.
        // At one byte a character, 400 values of 8192 would come to 3.1 MiB and fit into 4; at two
        // bytes they come to 6.25 MiB.
        QTest::newRow("entries within the budget")
            << "<d:getetag>" + QByteArray(LsColXMLParser::maxPropertyChars, 'e') + "</d:getetag>" << 400
            << 8 * mib << QString();
        // What a name keeps counts as much as what a property keeps.
        QTest::newRow("long names past the budget")
            << QByteArray() << 400 << 4 * mib
            << QStringLiteral("The server's listing holds more than 4 MiB of names and properties.");
    }
    void listingKeepsWhatItAskedFor()
    {
        QFETCH(QByteArray, property);
        QFETCH(int, entries);
        QFETCH(qint64, budget);
        QFETCH(QString, error);
        // An empty property marks the row about names. Its 400 names of about 6,000 characters
        // take more than 4.5 MiB at two bytes each, past its budget of 4 MiB.
        const QByteArray longName = property.isEmpty() ? QByteArray(6000, 'n') : QByteArray();
        MultistatusBuilder builder;
        builder.response(file("A/"), "<d:resourcetype><d:collection/></d:resourcetype>");
        for (int i = 0; i < entries; ++i)
            builder.response(file("A/f" + QByteArray::number(i) + longName), "<d:resourcetype/>" + property);
        cannedReply(builder.document());
        auto *job = new LsColJob(account(), QStringLiteral("A"));
        job->setProperties({"resourcetype", "getetag"});
        if (budget > 0) {
            job->setKeptBytesBudget(budget);
            // The limit on the raw reply follows the budget. At 16 MiB for a budget of 4 it lies
            // well above these bodies, so it is the budget that refuses them and the expected
            // message is the right one.
            QCOMPARE(job->maxReplyBytes(), 4 * budget);
        }
        Listing listing;
        QVERIFY(runListing(job, &listing));
        if (!error.isEmpty()) {
            QVERIFY(listing.failed);
            QCOMPARE(listing.errorText, error);
            // The transfer itself went well, and the refusal comes from reading the content, so
            // the status is still 207.
            QCOMPARE(listing.failureStatus, 207);
            return;
        }
        QVERIFY(listing.succeeded);
        QCOMPARE(listing.names.size(), entries + 1);
        // Asked-for properties have to be there in each entry, the large one in none. Checking
        // both keeps a parser that drops too much from passing.
        for (const PropertyMap &map : listing.properties) {
            QVERIFY(map.contains(QStringLiteral("resourcetype")));
            QVERIFY(!map.contains(QStringLiteral("blob")));
        }
    }

    // The budget takes the largest folder a listing allows with room to spare, however its
    // ordinary entries look: files and folders, locked and shared ones, deep paths.
    void budgetTakesTheLargestOrdinaryFolder_data()
    {
        // The property sets are modelled on full replies of a server, because the result depends
        // on how long ordinary values are. Making them shorter would make the projection below too
        // small.
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QByteArray>("properties");
        const QByteArray file =
            "<d:resourcetype/><d:getlastmodified>Wed, 15 Nov 2023 08:10:10 GMT</d:getlastmodified>"
            "<d:getcontentlength>2034567</d:getcontentlength>"
            "<d:getetag>&quot;6553f1a0c6a3a7f2&quot;</d:getetag><hv:size>2034567</hv:size>"
            "<hv:id>00123456ocabcdef1234</hv:id><hv:fileid>123456</hv:fileid>"
            "<hv:permissions>RGDNVW</hv:permissions><hv:checksums><hv:checksum>"
            "SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709 MD5:d41d8cd98f00b204e9800998ecf8427e"
            "</hv:checksum></hv:checksums><hv:share-types/><bv:is-encrypted>0</bv:is-encrypted>"
            "<bv:share-attributes>[]</bv:share-attributes><bv:is-mount-root>false</bv:is-mount-root>";
        const QByteArray folder =
            "<d:resourcetype><d:collection/></d:resourcetype>"
            "<d:getlastmodified>Wed, 15 Nov 2023 08:10:10 GMT</d:getlastmodified>"
            "<d:getetag>&quot;6553f1a0c6a3a7f2&quot;</d:getetag>"
            "<d:quota-available-bytes>-3</d:quota-available-bytes>"
            "<d:quota-used-bytes>104857600</d:quota-used-bytes><hv:size>104857600</hv:size>"
            "<hv:id>00123456ocabcdef1234</hv:id><hv:fileid>123456</hv:fileid>"
            "<hv:permissions>RGDNVCK</hv:permissions><hv:share-types/>"
            "<bv:is-encrypted>0</bv:is-encrypted><bv:is-mount-root>false</bv:is-mount-root>";
        const QByteArray shared =
            "<hv:share-types><hv:share-type>0</hv:share-type><hv:share-type>3</hv:share-type>"
            "</hv:share-types><bv:share-attributes>[{&quot;scope&quot;:&quot;permissions&quot;,"
            "&quot;key&quot;:&quot;download&quot;,&quot;value&quot;:true}]</bv:share-attributes>"
            "<bv:lock>1</bv:lock><bv:lock-owner>alice.smith</bv:lock-owner>"
            "<bv:lock-owner-displayname>Alice Smith</bv:lock-owner-displayname>"
            "<bv:lock-owner-type>0</bv:lock-owner-type><bv:lock-owner-editor>files</bv:lock-owner-editor>"
            "<bv:lock-time>1700000000</bv:lock-time><bv:lock-timeout>1800</bv:lock-timeout>"
            "<bv:lock-token>opaquelocktoken:3c4e1a7f-2b5d-4e8a-9c3f-1d2e3f4a5b6c</bv:lock-token>";
        QTest::newRow("file") << QByteArray("IMG_20231115_081010.jpg") << file;
        QTest::newRow("folder") << QByteArray("Holidays%202023/") << folder;
        // The file's own share properties are repeated in the shared part with real values. By the
        // rule that a repeated name replaces the earlier one, the longer values are what the entry
        // ends up with.
        QTest::newRow("shared and locked file")
            << QByteArray("Quarterly%20report%20final.docx") << file + shared;
        QTest::newRow("file with a long name")
            << QByteArray("Client%20correspondence%20-%20contract%20amendments%20and%20signed%20copies%20"
                          "for%20the%20second%20half%20of%20the%20year.pdf")
            << file;
    }
    void budgetTakesTheLargestOrdinaryFolder()
    {
        QFETCH(QByteArray, href);
        QFETCH(QByteArray, properties);
        // Deep below the user's root, as a synced sub-folder is.
        const QByteArray folder =
            "/remote.php/dav/files/alice.smith@example.org/Documents/Projects/2023/Clients/";
        // A thousand entries are enough for an average, which is then scaled up; a folder of the
        // largest size would make the test slow.
        constexpr int entries = 1000;
        MultistatusBuilder builder;
        for (int i = 0; i < entries; ++i)
            builder.response(folder + QByteArray::number(i) + href, properties);
        LsColXMLParser parser;
        QSet<QString> wanted;
        // The root's list is the longer one, as it includes the fingerprint. The lock properties
        // are added by hand, since init() leaves the account without the locking capability and
        // the defaults then omit them.
        QList<QByteArray> asked = LsColJob::defaultProperties(LsColJob::RootFolder, account());
        asked << bv + "lock" << bv + "lock-owner-displayname" << bv + "lock-owner" << bv + "lock-owner-type"
              << bv + "lock-owner-editor" << bv + "lock-time" << bv + "lock-timeout" << bv + "lock-token";
        // The parser matches wanted properties by local name. For a name without a colon
        // lastIndexOf() gives -1, so mid(0) takes all of it: "getetag" stays as it is.
        for (const QByteArray &property : std::as_const(asked))
            wanted.insert(QString::fromUtf8(property.mid(property.lastIndexOf(':') + 1)));
        parser.setWantedProperties(wanted);
        QHash<QString, ExtraFolderInfo> infos;
        QVERIFY(parser.parse(
            builder.document(), &infos, QString::fromUtf8(QByteArray::fromPercentEncoding(folder))));
        // The average is rounded down before it is multiplied, which takes less than one byte an
        // entry off the projection. An average of 1,000 bytes, for example, would give 500 million
        // for 500,000 entries.
        const qint64 largestFolder = parser.keptBytes() / entries * LsColXMLParser::maxEntries;
        std::fprintf(stderr, "%s: %lld bytes an entry, %lld for the largest folder, budget %lld\n",
            QTest::currentDataTag(), qint64(parser.keptBytes() / entries), largestFolder,
            qint64(LsColXMLParser::maxKeptBytes));
        // A fifth of the budget has to stay free, so that folders with somewhat longer names or
        // values than these are still accepted.
        QVERIFY2(largestFolder <= LsColXMLParser::maxKeptBytes * 4 / 5,
            QByteArray::number(largestFolder).constData());
    }

    // A listing of large properties nobody asked for costs no memory beyond the entry being read,
    // while the entries reported are kept, as the job keeps them until the reply ends.
    void unknownPropertiesCostNoMemory()
    {
        QByteArray entry = "<d:response><d:href>/dav/A/x</d:href><d:propstat><d:prop>"
                           "<d:getetag>\"5f3c2a1b\"</d:getetag><x:blob xmlns:x=\"urn:x\">"
            + QByteArray(1024 * 1024, 'b')
            + "</x:blob></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
        // Sixty-four entries of 1 MiB each add up to four times the memory bound below, so keeping
        // them, or even a third of them, would be noticed.
        constexpr int entries = 64;
        LsColXMLParser parser;
        // Has to be set before the data comes. The wanted set is what lets the parser skip the
        // large value while reading it.
        parser.setWantedProperties({QStringLiteral("getetag")});
        QList<PropertyMap> kept;
        connect(&parser, &LsColXMLParser::directoryListingIterated, this,
            [&kept](const QString &, const PropertyMap &map) { kept.append(map); });
        TestSupport::PeakMemory peak;
        QVERIFY(peak.isValid());
        parser.begin(nullptr, QStringLiteral("/dav/A"));
        QVERIFY(parser.addData("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"));
        for (int i = 0; i < entries; ++i) {
            // In network-sized pieces, as a reply comes.
            for (qsizetype at = 0; at < entry.size(); at += 64 * 1024)
                QVERIFY(parser.addData(entry.mid(at, 64 * 1024)));
        }
        QVERIFY(parser.addData("</d:multistatus>"));
        QVERIFY(parser.finish());
        const qint64 bound = TestSupport::PeakMemory::boundOf(16 * 1024 * 1024);
        peak.report("64 entries with a property of 1 MiB nobody asked for", bound);
        QCOMPARE(kept.size(), entries);
        // The parser's own account of what it keeps, apart from the measured memory: less than 256
        // bytes an entry covers the name and the short ETag and leaves no room for the large
        // property.
        QVERIFY2(parser.keptBytes() < entries * 256, QByteArray::number(parser.keptBytes()).constData());
        QVERIFY2(peak.growth() <= bound, QByteArray::number(peak.growth()).constData());
    }

    // The whole listing has a deadline: one trickling in never ends the listing otherwise.
    void tricklingListingMeetsTheDeadline()
    {
        // The document opens and then continues with blanks, which is well-formed so far. Data
        // keeps arriving, so a timeout that looks at silence would not end this, and no entry or
        // size limit is reached either.
        server().faults().add(
            Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/A$"))
                .method("PROPFIND")
                .once()
                .reply(207, "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">", xmlType)
                .endless(" ")
                .slow(1, 100));
        auto *job = new LsColJob(account(), QStringLiteral("A"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account()));
        // The deadline of 1.5 seconds lies well before the 10 seconds runListing() waits, so that
        // the job has to end by itself for the next check to pass.
        job->setReplyLimits(0, 1500);
        Listing listing;
        QVERIFY(runListing(job, &listing));
        QVERIFY(listing.failed);
        QCOMPARE(listing.failureStatus, 207);
        // The reply has no end and the server is shared, so the connection is closed here instead
        // of being left to send on during the following tests.
        server().closeConnections();
    }

    // Undeclared "d:" still reads, as servers have sent it so.
    void predeclaredDavPrefix()
    {
        // An undeclared prefix is an error to a parser that handles namespaces, so the DAV prefix
        // has to be known to it beforehand. The entry also has no propstat, and it is reported
        // nonetheless.
        LsColXMLParser parser;
        QSignalSpy iterated(&parser, &LsColXMLParser::directoryListingIterated);
        QVERIFY(
            parser.parse("<d:multistatus><d:response><d:href>/dav/A</d:href></d:response></d:multistatus>",
                nullptr, QStringLiteral("/dav/A")));
        QCOMPARE(iterated.size(), 1);
    }

    void propertyMapToRemoteInfo_data()
    {
        QTest::addColumn<PropertyMap>("map");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        const QString dir = QStringLiteral("<collection></collection>");
        QTest::newRow("directory") << PropertyMap{{"resourcetype", dir}} << "isDirectory" << QVariant(true);
        QTest::newRow("file") << PropertyMap{{"resourcetype", ""}} << "isDirectory" << QVariant(false);
        QTest::newRow("modtime") << PropertyMap{{"getlastmodified", "Tue, 14 Nov 2023 22:13:20 GMT"}}
                                 << "modtime" << QVariant(qint64(1700000000));
        // The same moment as in the row above, written an hour later in a zone an hour ahead of
        // UTC. The offset has to be subtracted to reach the same number.
        QTest::newRow("modtime with offset")
            << PropertyMap{{"getlastmodified", "Tue, 14 Nov 2023 23:13:20 +0100"}} << "modtime"
            << QVariant(qint64(1700000000));
        QTest::newRow("modtime at the epoch")
            << PropertyMap{{"getlastmodified", "Thu, 01 Jan 1970 00:00:00 GMT"}} << "modtime"
            << QVariant(qint64(0));
        // This would be -3600 seconds. Times before the epoch become 0, the same value an
        // unreadable date gets.
        QTest::newRow("modtime before the epoch")
            << PropertyMap{{"getlastmodified", "Wed, 31 Dec 1969 23:00:00 GMT"}} << "modtime"
            << QVariant(qint64(0));
        QTest::newRow("modtime garbage")
            << PropertyMap{{"getlastmodified", "yesterday"}} << "modtime" << QVariant(qint64(0));
        QTest::newRow("modtime on a leap day")
            << PropertyMap{{"getlastmodified", "Thu, 29 Feb 2024 12:00:00 GMT"}} << "modtime"
            << QVariant(qint64(1709208000));
        QTest::newRow("modtime of a day that does not exist")
            << PropertyMap{{"getlastmodified", "Thu, 29 Feb 2023 12:00:00 GMT"}} << "modtime"
            << QVariant(qint64(0));
        // The 14th of November 2023 was a Tuesday. A weekday that contradicts the date makes the
        // whole date invalid, while leaving the weekday out is fine, as the row after this shows.
        QTest::newRow("modtime with the wrong weekday")
            << PropertyMap{{"getlastmodified", "Mon, 14 Nov 2023 22:13:20 GMT"}} << "modtime"
            << QVariant(qint64(0));
        QTest::newRow("modtime without weekday")
            << PropertyMap{{"getlastmodified", "14 Nov 2023 22:13:20 GMT"}} << "modtime"
            << QVariant(qint64(1700000000));
        QTest::newRow("modtime with a leap second")
            << PropertyMap{{"getlastmodified", "Tue, 14 Nov 2023 22:13:60 GMT"}} << "modtime"
            << QVariant(qint64(0));
        QTest::newRow("size") << PropertyMap{{"getcontentlength", "5000000000"}} << "size"
                              << QVariant(qint64(5000000000));
        QTest::newRow("negative size")
            << PropertyMap{{"getcontentlength", "-5"}} << "size" << QVariant(qint64(0));
        // Digits followed by letters don't count as 12; the value has to be a number as a whole.
        QTest::newRow("size garbage")
            << PropertyMap{{"getcontentlength", "12ab"}} << "size" << QVariant(qint64(0));
        // Both the quotes and the "-gzip" that a compressing web server appends are removed.
        // Otherwise one and the same file would appear changed depending on how its listing was
        // sent.
        QTest::newRow("quoted gzip etag")
            << PropertyMap{{"getetag", "\"abc-gzip\""}} << "etag" << QVariant(QByteArray("abc"));
        QTest::newRow("quoted etag") << PropertyMap{{"getetag", "\"abc\""}} << "etag"
                                     << QVariant(QByteArray("abc"));
        // The identifier is read from the property "id", not from "fileid", which the listing also
        // asks for.
        QTest::newRow("file id") << PropertyMap{{"id", "00000042tvtest0"}} << "fileId"
                                 << QVariant(QByteArray("00000042tvtest0"));
        QTest::newRow("download URL") << PropertyMap{{"downloadURL", "https://cdn/x"}, {"dDC", "c=1"}}
                                      << "directDownload" << QVariant(QStringLiteral("https://cdn/x|c=1"));
        // Of several checksums one is chosen by its kind and not by its place: SHA1 wins here
        // although MD5 comes first.
        QTest::newRow("checksums") << PropertyMap{{"checksums", "<checksum>MD5:bb SHA1:aa</checksum>"}}
                                   << "checksumHeader" << QVariant(QByteArray("SHA1:aa"));
        QTest::newRow("permissions") << PropertyMap{{"permissions", "GWD"}} << "permissions"
                                     << QVariant("GWD|shared 0");
        // A share type adds the letter S to the permissions and sets sharedByMe. Without a
        // permissions property nothing is added, as the next row shows, and a warning is logged.
        QTest::newRow("share types with permissions")
            << PropertyMap{{"permissions", "GWD"}, {"share-types", "<share-type>0</share-type>"}}
            << "permissions" << QVariant("GWDS|shared 1");
        QTest::newRow("share types without permissions")
            << PropertyMap{{"share-types", "<share-type>0</share-type>"}} << "permissions"
            << QVariant("|shared 0");
        QTest::newRow("empty share types") << PropertyMap{{"permissions", "G"}, {"share-types", ""}}
                                           << "permissions" << QVariant("G|shared 0");
        QTest::newRow("encrypted") << PropertyMap{{"is-encrypted", "1"}} << "isE2eEncrypted"
                                   << QVariant(true);
        // The flag is set by the value "1" and not by other words for yes.
        QTest::newRow("not encrypted")
            << PropertyMap{{"is-encrypted", "true"}} << "isE2eEncrypted" << QVariant(false);
        QTest::newRow("locked") << PropertyMap{{"lock", "1"}} << "locked" << QVariant(1);
        QTest::newRow("unlocked") << PropertyMap{{"lock", "0"}} << "locked" << QVariant(0);
        QTest::newRow("lock owner") << PropertyMap{{"lock-owner", "bob"}, {"lock-owner-displayname", "Bob"},
            {"lock-owner-editor", "office"}, {"lock-token", "t"}}
                                    << "lockOwner" << QVariant("bob|Bob|office|t");
        QTest::newRow("token lock") << PropertyMap{{"lock-owner-type", "2"}} << "lockOwnerType"
                                    << QVariant(2);
        QTest::newRow("lock type garbage")
            << PropertyMap{{"lock-owner-type", "x"}} << "lockOwnerType" << QVariant(0);
        QTest::newRow("lock times") << PropertyMap{{"lock-time", "1700000000"}, {"lock-timeout", "1800"}}
                                    << "lockTimes" << QVariant("1700000000/1800");
        QTest::newRow("negative lock times")
            << PropertyMap{{"lock-time", "-5"}, {"lock-timeout", "abc"}} << "lockTimes" << QVariant("0/0");
        // Here the presence of the property counts, not its content: an empty value still marks a
        // live photo, with no name for its other file.
        QTest::newRow("live photo") << PropertyMap{{"metadata-files-live-photo", ""}} << "livePhoto"
                                    << QVariant("1|");
        QTest::newRow("folder size beyond 32 bits") << PropertyMap{{"resourcetype", dir},
            {"size", "3000000000"}} << "folderSize" << QVariant(qint64(3000000000));
        QTest::newRow("folder size garbage")
            << PropertyMap{{"resourcetype", dir}, {"size", "x"}} << "folderSize" << QVariant(qint64(0));
        QTest::newRow("file has no folder size")
            << PropertyMap{{"size", "7"}} << "folderSize" << QVariant(qint64(0));
        // Negative values of the available space are passed through as they come, since the server
        // uses them for states such as an unlimited quota.
        QTest::newRow("quota") << PropertyMap{{"resourcetype", dir}, {"quota-used-bytes", "100"},
            {"quota-available-bytes", "-3"}}
                               << "quota" << QVariant("100/-3");
        // Floating-point numbers are accepted and cut towards zero, so -2.9 becomes -2 and not -3.
        QTest::newRow("quota as floating point") << PropertyMap{{"resourcetype", dir},
            {"quota-used-bytes", "1.5e3"}, {"quota-available-bytes", "-2.9"}}
                                                 << "quota" << QVariant("1500/-2");
        // A number too large for 64 bits is held at the largest value, 9223372036854775807. One
        // that is not a number becomes -1, the value for unknown.
        QTest::newRow("quota out of range") << PropertyMap{{"resourcetype", dir},
            {"quota-used-bytes", "1e30"}, {"quota-available-bytes", "nan"}}
                                            << "quota" << QVariant("9223372036854775807/-1");
        QTest::newRow("quota garbage") << PropertyMap{{"resourcetype", dir}, {"quota-used-bytes", "lots"},
            {"quota-available-bytes", "1"}}
                                       << "quota" << QVariant("-1/1");
        // Quota needs both properties. With just one of them, both fields keep their -1, while an
        // unreadable value next to a good one spoils its own field alone.
        QTest::newRow("single quota") << PropertyMap{{"resourcetype", dir}, {"quota-used-bytes", "100"}}
                                      << "quota" << QVariant("-1/-1");
        QTest::newRow("file has no quota")
            << PropertyMap{{"quota-used-bytes", "100"}, {"quota-available-bytes", "5"}} << "quota"
            << QVariant("-1/-1");
    }
    // The usual HTTP date form is read without the general date reader: both must agree.
    void modtimeAgreesWithTheDateReader()
    {
        // Starts one second after the epoch, because 0 is also what an unreadable date gives and
        // would not tell the two apart.
        QDateTime time = QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc());
        for (int i = 0; i < 3000; ++i) {
            // The steps average 1,541,136 seconds, nearly 18 days, so 3,000 of them cover about
            // 146 years. The part that varies with i moves hours, minutes and seconds along with
            // the date.
            time = time.addSecs(1368000 + (i % 97) * 3607); // about two weeks, never the same time of day
            QString text = time.toString(Qt::RFC2822Date);
            // Qt writes the zone as a numeric offset, while HTTP dates say GMT. Without the
            // replacement the quick path for the usual form would not be the one tested.
            text.replace(QLatin1String("+0000"), QLatin1String("GMT"));
            RemoteInfo info;
            LsColJob::propertyMapToRemoteInfo({{QStringLiteral("getlastmodified"), text}},
                RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters, info);
            QCOMPARE(info.modtime, time.toSecsSinceEpoch());
        }
        // Makes sure that the run has crossed 2100, which is divisible by four and yet no leap
        // year. A simplified leap year rule would be off by a day from March of that year on.
        QVERIFY(time.date().year() > 2100 && time.date().year() < 2200);
    }

    // Each row names the field to look at, and the branches below turn that field into a value
    // that can be compared. Related fields are joined into one text, so that a single row can
    // check them together.
    void propertyMapToRemoteInfo()
    {
        QFETCH(PropertyMap, map);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);

        // Catches the warning about share types, which is counted for each row, so rows without
        // that condition also prove that it is not logged needlessly.
        LogCapture log;
        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo(
            map, RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters, info);
        QVariant actual;
        if (field == QLatin1String("isDirectory"))
            actual = info.isDirectory;
        else if (field == QLatin1String("modtime"))
            actual = info.modtime;
        else if (field == QLatin1String("size"))
            actual = info.size;
        else if (field == QLatin1String("etag"))
            actual = info.etag;
        else if (field == QLatin1String("fileId"))
            actual = info.fileId;
        else if (field == QLatin1String("directDownload"))
            actual = QString(info.directDownloadUrl + '|' + info.directDownloadCookies);
        else if (field == QLatin1String("checksumHeader"))
            actual = info.checksumHeader;
        else if (field == QLatin1String("permissions"))
            actual = QString(QString::fromLatin1(info.remotePerm.toDbValue()) + QStringLiteral("|shared ")
                + QString::number(info.sharedByMe));
        else if (field == QLatin1String("isE2eEncrypted"))
            actual = info.isE2eEncrypted;
        else if (field == QLatin1String("locked"))
            actual = int(info.locked);
        else if (field == QLatin1String("lockOwner"))
            actual =
                QStringList({info.lockOwnerId, info.lockOwnerDisplayName, info.lockEditorApp, info.lockToken})
                    .join('|');
        else if (field == QLatin1String("lockOwnerType"))
            actual = int(info.lockOwnerType);
        else if (field == QLatin1String("lockTimes"))
            actual = QStringLiteral("%1/%2").arg(info.lockTime).arg(info.lockTimeout);
        else if (field == QLatin1String("livePhoto"))
            actual = QStringLiteral("%1|%2").arg(int(info.isLivePhoto)).arg(info.livePhotoFile);
        else if (field == QLatin1String("folderSize"))
            actual = info.folderSize;
        else if (field == QLatin1String("quota"))
            actual =
                QStringLiteral("%1/%2").arg(info.folderQuota.bytesUsed).arg(info.folderQuota.bytesAvailable);
        // Both sides are compared as text, which lets one column hold booleans, numbers and byte
        // arrays. A field name without a branch leaves actual invalid, which reads as an empty
        // text and fails against the expected values of this table.
        QCOMPARE(actual.toString(), expected.toString());

        // An empty share-types property means that nothing is shared, so it needs no permissions
        // and gives no warning.
        const bool shareWithoutPermissions = map.contains("share-types")
            && !map.value("share-types").isEmpty() && !map.contains("permissions");
        QCOMPARE(log.count(QStringLiteral("Server returned a share type, but no permissions?"), "default"),
            shareWithoutPermissions ? 1 : 0);
    }
};

// Gives the tests a QCoreApplication without a GUI, enough for the event loop and the network. The
// moc file has to be included below because the class with Q_OBJECT is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestLsColJob)
#include "testlscoljob.moc"
