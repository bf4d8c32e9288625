// The two listings of discovery: one server directory read into RemoteInfo records against the
// test server (real trees and hand-made replies), and one local directory read into LocalInfo
// records from a temporary folder.
#include "capabilitiesbuilder.h"
#include "davnamespaces.h"
#include "discoverysingledirectoryjob.h"
#include "discoverysinglelocaldirectoryjob.h"
#include "lscoljob.h"
#include "rezod_vio_local.h"
#include "multistatusbuilder.h"
#include "peakmemory.h"
#include "serveraccount.h"
#include "syncfileitem.h"
#include "temporaryconfig.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::MultistatusBuilder;
using TestSupport::ServerAccount;

namespace {

// Default content type of the canned replies. The "content type in other case" row expects
// "Application/XML" to be rejected, so the spelling here matters.
const char xmlType[] = "application/xml; charset=utf-8";
// Written without a trailing slash, so hrefs are built as davRoot + "/A/". The fault patterns
// below spell out the same path by hand and have to change together with it.
const QByteArray davRoot = "/remote.php/dav/files/alice";

// Everything one server listing reported.
struct RemoteListing
{
    // One label per signal in order of arrival, so a test can check the sequence as well as the
    // values.
    QStringList events;
    bool hasPermissions = false;
    RemotePermissions permissions;
    // -1 means that no file id was signalled.
    qlonglong fileId = -1;
    // Tells "no quota signal" apart from a quota that was reported; entryProperties prints the
    // first case as "none".
    bool hasQuota = false;
    FolderQuota quota;
    QByteArray etag;
    QDateTime time;
    // Set by the finished signal alone. After a timeout both ended and ok are false, so a test
    // that expects a failure has to check ended as well.
    bool ended = false;
    bool ok = false;
    QList<RemoteInfo> entries;
    // Filled when the listing ended with an error; otherwise it keeps its default value.
    HttpError error;
    QByteArray fingerprint;
    bool metadataUnavailable = false;
    EncryptionStatusEnums::ItemEncryptionStatus encryption =
        EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    QStringList refused;

    // Linear search for the first record of that name, null when there is none. The pointer leads
    // into entries, so it is good only while this listing exists and its list is unchanged.
    [[nodiscard]] const RemoteInfo *entry(const QString &name) const
    {
        for (const RemoteInfo &info : entries) {
            if (info.name == name)
                return &info;
        }
        return nullptr;
    }
};

// Runs one server listing to its end and returns what it signalled. The job is asynchronous, so a
// local event loop spins until finished arrives or timeoutMs passes, which makes the call look
// synchronous to the tests.
RemoteListing listRemote(
    const AccountPtr &account, const QString &path, bool root = false, int timeoutMs = 20000)
{
    // Declared before the loop, so it outlives it. The loop is the context object of the
    // connections below, so they end with it and a job that signals after a timeout cannot write
    // into a dead record.
    RemoteListing out;
    auto *job = new DiscoverySingleDirectoryJob(
        account, path, QStringLiteral("/"), {}, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
    // Part of the job's setup, so it comes before start().
    if (root)
        job->setIsRootPath();
    QEventLoop loop;
    QObject::connect(job, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, &loop,
        [&out](const RemotePermissions &permissions) {
            out.events << QStringLiteral("permissions");
            out.hasPermissions = true;
            out.permissions = permissions;
        });
    QObject::connect(job, &DiscoverySingleDirectoryJob::firstDirectoryFileId, &loop, [&out](qlonglong id) {
        out.events << QStringLiteral("fileid");
        out.fileId = id;
    });
    QObject::connect(
        job, &DiscoverySingleDirectoryJob::setfolderQuota, &loop, [&out](const FolderQuota &quota) {
            out.events << QStringLiteral("quota");
            out.hasQuota = true;
            out.quota = quota;
        });
    QObject::connect(job, &DiscoverySingleDirectoryJob::etag, &loop,
        [&out](const QByteArray &etag, const QDateTime &time) {
            out.events << QStringLiteral("etag");
            out.etag = etag;
            out.time = time;
        });
    // The one handler that ends the wait. It also copies the values that are not carried by
    // signals.
    QObject::connect(job, &DiscoverySingleDirectoryJob::finished, &loop,
        [&out, &loop, job](const HttpResult<QList<RemoteInfo>> &result) {
            out.events << QStringLiteral("finished");
            out.ended = true;
            out.ok = bool(result);
            if (result)
                out.entries = *result;
            else
                out.error = result.error();
            // Read here because the job certainly exists while it is emitting; once the loop has
            // returned, nothing in this function guarantees that.
            out.fingerprint = job->serverFingerprint();
            out.metadataUnavailable = job->metadataUnavailable();
            out.encryption = job->currentEncryptionStatus();
            out.refused = job->refusedNames();
            loop.quit();
        });
    // Keeps a job that never finishes from hanging the test run. The timer is bound to the loop,
    // so after a normal end it has nothing left to fire on.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // Started after every connection is made, so no early signal is missed.
    job->start();
    loop.exec();
    return out;
}

// Everything one local listing reported.
struct LocalListing
{
    // Stays false when the directory could not be read; the reason is then in fatal or nonFatal.
    bool finished = false;
    QString fatal;
    QString nonFatal;
    QList<LocalInfo> entries;
    QList<SyncFileItemPtr> items;
    // Counts the signals that carried true; those carrying false add nothing.
    int childIgnored = 0;

    // Same contract as RemoteListing::entry: first match or null, pointing into entries.
    [[nodiscard]] const LocalInfo *entry(const QString &name) const
    {
        for (const LocalInfo &info : entries) {
            if (info.name == name)
                return &info;
        }
        return nullptr;
    }
    // Sorted because a directory is read in no particular order; the tests can then compare with a
    // fixed alphabetical list.
    [[nodiscard]] QStringList names() const
    {
        QStringList result;
        for (const LocalInfo &info : entries)
            result << info.name;
        result.sort();
        return result;
    }
};

// Runs the job on this thread: its signals arrive directly.
LocalListing listLocal(const QString &path, bool reportOthersWritable = false)
{
    // Declared before the job and so destroyed after it: the lambdas below hold a reference to it
    // and stay connected for as long as the job lives.
    LocalListing out;
    // The account is null: these tests read a local folder and need no server for it.
    DiscoverySingleLocalDirectoryJob job(AccountPtr(), path, {}, reportOthersWritable);
    // The job is a local variable, so nothing may delete it once it has run.
    job.setAutoDelete(false);
    // The prefix that shows up in the paths of discovered items: nameEncoding expects
    // "dir/bad...".
    job.setRelativePath(QStringLiteral("dir"));
    QObject::connect(
        &job, &DiscoverySingleLocalDirectoryJob::finished, [&out](const QList<LocalInfo> &entries) {
            out.finished = true;
            out.entries = entries;
        });
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::finishedFatalError,
        [&out](const QString &message) { out.fatal = message; });
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError,
        [&out](const QString &message) { out.nonFatal = message; });
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::itemDiscovered,
        [&out](const SyncFileItemPtr &item) { out.items << item; });
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::childIgnored,
        [&out](bool ignored) { out.childIgnored += ignored ? 1 : 0; });
    // Called directly instead of through a thread pool, so every signal has been handled by the
    // time it returns and no event loop is needed.
    job.run();
    return out;
}

// Creates or truncates the file. True only if it opened and the whole content was accepted; the
// file is closed on return, so a later change of its times is not undone by a pending write.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Leaves a socket entry in the file system. bind() creates the entry, and closing the descriptor
// does not remove it, so the listing still finds it afterwards.
bool makeSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // sun_path is a short fixed array that also needs room for the terminating NUL, hence >=.
    // Where it holds 108 bytes, a path of 107 bytes passes and one of 108 is refused. A very long
    // temporary folder path therefore makes this function return false.
    if (encoded.size() >= qsizetype(sizeof(address.sun_path))) {
        ::close(fd);
        return false;
    }
    qstrcpy(address.sun_path, encoded.constData());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

} // namespace

// Remote tests prepare the server, either by filling its tree or by queueing one canned reply,
// then call listRemote and check the record. Local tests build a temporary folder and call
// listLocal. Functions ending in _data supply the rows for the test of the same name.
class TestDiscoveryListings : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // Rebuilt for each test and each data row, so no tree content, capability or unused fault
    // carries over.
    std::unique_ptr<ServerAccount> _fixture;

    // The reference belongs to the current fixture and must not be kept beyond cleanup().
    TestServer::ServerTree &tree() { return _fixture->server().tree(QStringLiteral("alice")); }

    // The next listing of folder A is answered with this multistatus: the folder itself carrying
    // dirProps and one child file "f" carrying childProps, in that order unless childFirst.
    void cannedListing(const QByteArray &dirProps, const QByteArray &childProps, bool childFirst = false)
    {
        MultistatusBuilder builder;
        // The folder's href ends in a slash and the child's does not. Both lie under the requested
        // path, so the href is what tells the two responses apart.
        const QByteArray dirHref = davRoot + "/A/";
        const QByteArray childHref = davRoot + "/A/f";
        if (childFirst)
            builder.response(childHref, childProps).response(dirHref, dirProps);
        else
            builder.response(dirHref, dirProps).response(childHref, childProps);
        cannedReply(builder.document());
    }

    // Replaces the server's answer to the next PROPFIND on folder A. The pattern is anchored at
    // both ends, so requests for the root or for children of A do not match, and once() leaves
    // later requests for A to the real tree. Call it before listRemote. The tests that use it do
    // not create A in the tree.
    void cannedReply(const QByteArray &body, int status = 207, const QByteArray &contentType = xmlType)
    {
        _fixture->server().faults().add(Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/A$"))
                                            .method("PROPFIND")
                                            .once()
                                            .reply(status, body, contentType));
    }

private slots:
    // Qt Test calls this before each test function and, for data-driven ones, before each row. If
    // the check fails, the test itself is not run.
    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
    }

    void cleanup() { _fixture.reset(); }

    // Records of a real listing: what the server stores comes out as discovery compares it.
    void remoteInfoFromRealListing()
    {
        // The limit behind the available bytes checked below: 100000 less what the whole tree
        // uses.
        _fixture->server().user(QStringLiteral("alice"))->quotaBytes = 100000;
        TestServer::ServerNode *file = tree().putFile("A/f.txt", "hello", 1600000000);
        file->checksums = "SHA1:0123456789abcdef0123456789abcdef01234567";
        tree().putFile("A/sub/g", "abc", 1600000100);
        TestServer::ServerNode *sub = tree().find("A/sub");
        // The folder size is 64-bit.
        tree().setProperty(sub, hvNamespaceC, "size", "5000000000");
        // Set on the root alone: the listing of the root has to report it and the listing of A has
        // to leave it empty.
        tree().setTextProperty(tree().root(), hvNamespaceC, "data-fingerprint", QStringLiteral("fp1"));

        // An empty path stands for the top of the account's files.
        const RemoteListing root = listRemote(_fixture->account(), QString(), true);
        QVERIFY(root.ok);
        QCOMPARE(root.fingerprint, QByteArray("fp1"));
        QCOMPARE(root.etag, tree().root()->etag);
        QVERIFY(root.entry(QStringLiteral("A")));

        const RemoteListing a = listRemote(_fixture->account(), QStringLiteral("A"));
        QVERIFY2(a.ok, qPrintable(a.error.message));
        const TestServer::ServerNode *folder = tree().find("A");
        // The complete sequence, with nothing repeated or missing. finished has to come last,
        // because listRemote stops waiting at that point.
        QCOMPARE(a.events,
            QStringList({QStringLiteral("permissions"), QStringLiteral("fileid"), QStringLiteral("quota"),
                QStringLiteral("etag"), QStringLiteral("finished")}));
        QCOMPARE(a.etag, folder->etag);
        // The folder's own id is signalled as a number, while the records of its children carry
        // the longer textual id, checked below with idOf.
        QCOMPARE(a.fileId, folder->fileId);
        QVERIFY(a.permissions.testPermission(RemotePermissions::CanAddFile));
        QCOMPARE(a.quota.bytesUsed, folder->size());
        // Available space is a matter of the whole account, so the size of the root is subtracted,
        // not that of A.
        QCOMPARE(a.quota.bytesAvailable, 100000 - tree().root()->size());
        QVERIFY(a.fingerprint.isEmpty());
        // The reply's Date header gives the server's time.
        QVERIFY(a.time.isValid());
        // The difference can have either sign, hence qAbs; ten minutes leaves ample room for a
        // slow run.
        QVERIFY(qAbs(a.time.secsTo(QDateTime::currentDateTimeUtc())) < 600);

        // f.txt and sub. The folder's own response is reported through the signals and must not
        // appear as a child, and g, one level deeper, must not appear either.
        QCOMPARE(a.entries.size(), 2);
        const RemoteInfo *f = a.entry(QStringLiteral("f.txt"));
        QVERIFY(f);
        QCOMPARE(f->etag, file->etag);
        QCOMPARE(f->fileId, TestServer::ServerTree::idOf(file));
        QCOMPARE(f->checksumHeader, file->checksums);
        QCOMPARE(f->modtime, qint64(1600000000));
        QCOMPARE(f->size, qint64(5));
        QVERIFY(!f->isDirectory);
        QVERIFY(f->remotePerm.testPermission(RemotePermissions::CanWrite));
        // Permission to add files belongs to folders, so a plain file must not show it even though
        // it is writable.
        QVERIFY(!f->remotePerm.testPermission(RemotePermissions::CanAddFile));

        const RemoteInfo *s = a.entry(QStringLiteral("sub"));
        QVERIFY(s);
        QVERIFY(s->isDirectory);
        // A folder's size field is 0; what the folder holds is in folderSize.
        QCOMPARE(s->size, qint64(0));
        // The value lies above 4294967295, the largest unsigned 32-bit number. Cut to 32 bits it
        // would come out as 705032704.
        QCOMPARE(s->folderSize, qint64(5000000000));
        // The three bytes of g. Used bytes and folderSize are read from different properties, so
        // the size property set above does not change this one.
        QCOMPARE(s->folderQuota.bytesUsed, qint64(3));
    }

    // The folder's own entry is found by its href, wherever the server puts it.
    void directoryEntryRecognisedByHref()
    {
        // The child comes first here. Code that took the first response for the folder would
        // report "child-etag" and 78 instead of "dir-etag" and 77, and would list the folder as
        // its own child.
        cannedListing("<d:getetag>\"dir-etag\"</d:getetag><hv:permissions>RGDNVCK</hv:permissions>"
                      "<hv:fileid>77</hv:fileid><d:resourcetype><d:collection/></d:resourcetype>",
            "<d:getetag>\"child-etag\"</d:getetag><hv:permissions>RGDNVW</hv:permissions><hv:fileid>78</hv:fileid>"
            "<hv:id>00000078x</hv:id><d:getcontentlength>4</d:getcontentlength><d:resourcetype/>",
            true);
        const RemoteListing a = listRemote(_fixture->account(), QStringLiteral("A"));
        QVERIFY(a.ok);
        // The quotes around an ETag in the reply are not part of the value reported.
        QCOMPARE(a.etag, QByteArray("dir-etag"));
        QCOMPARE(a.fileId, 77);
        QVERIFY(a.permissions.testPermission(RemotePermissions::CanAddSubDirectories));
        QCOMPARE(a.entries.size(), 1);
        QCOMPARE(a.entries.first().name, QStringLiteral("f"));
        QCOMPARE(a.entries.first().etag, QByteArray("child-etag"));
    }

    // The quota column is text: "used/available" when a quota was signalled, "none" when it was
    // not. An empty fingerprint column means that none was reported.
    void entryProperties_data()
    {
        QTest::addColumn<QByteArray>("dirProps");
        QTest::addColumn<QByteArray>("childProps");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("fingerprint");
        QTest::addColumn<QString>("quota");
        QTest::addColumn<qint64>("childSize");

        // Marks a response as a folder and carries no ETag, so rows that add none show the
        // fallback to the child's.
        const QByteArray collection = "<d:resourcetype><d:collection/></d:resourcetype>";
        const QByteArray file = "<d:getetag>\"c1\"</d:getetag><d:getcontentlength>7</d:getcontentlength>";
        QTest::newRow("folder without etag takes the first child's")
            << collection << file << QByteArray("c1") << QByteArray() << QStringLiteral("none") << qint64(7);
        // A property that is present but empty comes out as "[empty]", which keeps it distinct
        // from a missing one, reported as an empty value.
        QTest::newRow("empty fingerprint")
            << collection + "<d:getetag>\"d\"</d:getetag><hv:data-fingerprint></hv:data-fingerprint>" << file
            << QByteArray("d") << QByteArray("[empty]") << QStringLiteral("none") << qint64(7);
        // Negative available values are passed on unchanged: -3 stays -3.
        QTest::newRow("quota used and negative available")
            << collection
                + "<d:quota-used-bytes>1000</d:quota-used-bytes><d:quota-available-bytes>-3</d:quota-available-bytes>"
            << file << QByteArray("c1") << QByteArray() << QStringLiteral("1000/-3") << qint64(7);
        // 12.7 becomes 12, and text that is not a number becomes -1; the quota is still signalled
        // in this case.
        QTest::newRow("fractional quota is truncated")
            << collection
                + "<d:quota-used-bytes>12.7</d:quota-used-bytes><d:quota-available-bytes>abc</d:quota-available-bytes>"
            << file << QByteArray("c1") << QByteArray() << QStringLiteral("12/-1") << qint64(7);
        // Both properties are needed. With the used bytes alone there is no quota signal.
        QTest::newRow("one quota property alone")
            << collection + "<d:quota-used-bytes>5</d:quota-used-bytes>" << file << QByteArray("c1")
            << QByteArray() << QStringLiteral("none") << qint64(7);
        // -1 marks an unknown length, as opposed to 0 for an empty file.
        QTest::newRow("file without length")
            << collection << QByteArray("<d:getetag>\"c2\"</d:getetag>") << QByteArray("c2") << QByteArray()
            << QStringLiteral("none") << qint64(-1);
        // The length of 99 sent for a folder is ignored.
        QTest::newRow("child folder has size 0")
            << collection
            << "<d:getetag>\"c3\"</d:getetag><d:getcontentlength>99</d:getcontentlength>" + collection
            << QByteArray("c3") << QByteArray() << QStringLiteral("none") << qint64(0);
    }

    void entryProperties()
    {
        QFETCH(QByteArray, dirProps);
        QFETCH(QByteArray, childProps);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, fingerprint);
        QFETCH(QString, quota);
        QFETCH(qint64, childSize);

        cannedListing(dirProps, childProps);
        // Listed as a root path although it is A.
        const RemoteListing a = listRemote(_fixture->account(), QStringLiteral("A"), true);
        QVERIFY(a.ok);
        QCOMPARE(a.etag, etag);
        QCOMPARE(a.fingerprint, fingerprint);
        // Folds the flag and both numbers into one string, so a quota of "0/0" could not be
        // mistaken for no quota at all.
        QCOMPARE(a.hasQuota ? QStringLiteral("%1/%2").arg(a.quota.bytesUsed).arg(a.quota.bytesAvailable)
                            : QStringLiteral("none"),
            quota);
        QCOMPARE(a.entries.size(), 1);
        QCOMPARE(a.entries.first().size, childSize);
    }

    // code is the expected error code, which need not be the HTTP status. An empty message stands
    // for any non-empty text.
    void listingErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("termsOfService");

        // Compared character for character, including the typographic quotes.
        const QString unreadable =
            QStringLiteral("The server returned an unexpected response that couldn’t be read. "
                           "Please reach out to your server administrator.”");
        QTest::newRow("multistatus that is not xml")
            << 207 << QByteArray("text/plain") << QByteArray("hello") << 207 << unreadable << false;
        QTest::newRow("html page") << 200 << QByteArray("text/html") << QByteArray("<html/>") << 200
                                   << unreadable << false;
        // The body is the same well-formed, empty document as in the last row. There the error is
        // code 0 with the parser's message; here it is 207 with the general one, which shows that
        // the content type was rejected before the body was considered.
        QTest::newRow("content type in other case")
            << 207 << QByteArray("Application/XML; charset=utf-8") << MultistatusBuilder().document() << 207
            << unreadable << false;
        // The one row that must also make the account ask for a check of the terms of service.
        QTest::newRow("forbidden") << 403 << QByteArray("text/plain") << QByteArray() << 403 << QString()
                                   << true;
        QTest::newRow("not found") << 404 << QByteArray("text/plain") << QByteArray() << 404 << QString()
                                   << false;
        // Status and content type are both accepted here, so the failure comes from the content. A
        // listing must at least hold the folder itself, and the error code is 0 because the HTTP
        // exchange succeeded.
        QTest::newRow("multistatus without entries")
            << 207 << QByteArray(xmlType) << MultistatusBuilder().document() << 0
            << QStringLiteral("Server error: PROPFIND reply is not XML formatted!") << false;
    }

    void listingErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(bool, termsOfService);

        cannedReply(body, status, contentType);
        // Created before the listing, since a spy records only what is emitted after it exists.
        QSignalSpy terms(_fixture->account().data(), &Account::termsOfServiceNeedToBeChecked);
        const RemoteListing a = listRemote(_fixture->account(), QStringLiteral("A"));
        // Without this check a timeout would pass for the expected failure.
        QVERIFY(a.ended);
        QVERIFY(!a.ok);
        QCOMPARE(a.error.code, code);
        if (message.isEmpty())
            QVERIFY(!a.error.message.isEmpty());
        else
            QCOMPARE(a.error.message, message);
        // Once for the 403 and not at all for the others: a repeated signal fails the test too.
        QCOMPARE(terms.count(), termsOfService ? 1 : 0);
        // No ETag is reported for a failed listing.
        QVERIFY(!a.events.contains(QStringLiteral("etag")));
    }

    // An encrypted folder whose names cannot be decrypted is refused as a whole: its encrypted
    // names must never be compared with the local tree.
    void encryptedFolderWithoutMetadata_data()
    {
        QTest::addColumn<bool>("encryptionAvailable");
        QTest::addColumn<QByteArray>("flag");
        QTest::addColumn<bool>("listed");

        // The three rows show that refusal needs both conditions: encryption available on the
        // account and a flag of exactly "1".
        QTest::newRow("encryption available: refused") << true << QByteArray("1") << false;
        QTest::newRow("encryption not available: listed as is") << false << QByteArray("1") << true;
        // The flag is compared as text, so "true" leaves the folder an ordinary one.
        QTest::newRow("flag other than 1 is not encrypted") << true << QByteArray("true") << true;
    }

    void encryptedFolderWithoutMetadata()
    {
        QFETCH(bool, encryptionAvailable);
        QFETCH(QByteArray, flag);
        QFETCH(bool, listed);

        if (encryptionAvailable) {
            _fixture->account()->setCapabilities(
                TestSupport::CapabilitiesBuilder()
                    .set(QStringLiteral("end-to-end-encryption/enabled"), true)
                    .set(QStringLiteral("end-to-end-encryption/api-version"), QStringLiteral("2.0"))
                    .map());
            // Checks the setup itself, so capabilities that were not understood show up here and
            // not as a puzzling listing result.
            QVERIFY(_fixture->account()->capabilities().clientSideEncryptionAvailable());
        }
        tree().putFile("A/ZW5jcnlwdGVk", "x");
        tree().setTextProperty(tree().find("A"), bvNamespaceC, "is-encrypted", QString::fromLatin1(flag));

        const RemoteListing a = listRemote(_fixture->account(), QStringLiteral("A"));
        QCOMPARE(a.ok, listed);
        // Separates this refusal from other failures, which would also leave ok false.
        QCOMPARE(a.metadataUnavailable, !listed);
        if (listed)
            QCOMPARE(a.entries.size(), 1);
        // The status follows the flag alone: the folder is reported as encrypted in the second row
        // too, although it is listed like any other.
        QCOMPARE(a.encryption != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, flag == "1");
    }

    // A large folder of ordinary entries, served as a server streams it, is listed whole, and
    // what it costs grows with its entries at a rate that keeps the largest folder a listing
    // takes (500,000 entries) well within a gigabyte.
    void largeOrdinaryListing()
    {
        constexpr qint64 count = 100000;
        // Written by hand because the reply is sent in three parts: this head with the folder's
        // own response, the unit repeated for each child, and the closing tag. Together they have
        // to form one valid document.
        const QByteArray head = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:hv=\""
            + QByteArray(hvNamespaceC) + "\" xmlns:bv=\"" + QByteArray(bvNamespaceC) + "\">\n"
            + "<d:response><d:href>" + davRoot
            + "/A/</d:href><d:propstat><d:prop>"
              "<d:resourcetype><d:collection/></d:resourcetype><d:getetag>&quot;dir&quot;</d:getetag>"
              "<hv:permissions>RGDNVCK</hv:permissions><hv:fileid>7</hv:fileid></d:prop>"
              "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
        // Every value that differs from entry to entry does so here too.
        const QByteArray unit = "<d:response><d:href>" + davRoot
            + "/A/IMG_{n}%20%C3%A9t%C3%A9.jpg</d:href><d:propstat><d:prop><d:resourcetype/>"
              "<d:getlastmodified>Wed, 15 Nov 2023 08:10:10 GMT</d:getlastmodified>"
              "<d:getcontentlength>2{n}</d:getcontentlength><d:getetag>&quot;6553f1a0c6a3{n}&quot;</d:getetag>"
              "<hv:size>2{n}</hv:size><hv:id>{n}ocabcdef12</hv:id><hv:fileid>{n}</hv:fileid>"
              "<hv:permissions>RGDNVW</hv:permissions><hv:checksums><hv:checksum>SHA1:"
              "da39a3ee5e6b4b0d3255bfef956{n} MD5:d41d8cd98f00b204e98009{n}</hv:checksum></hv:checksums>"
              "<hv:share-types/><bv:is-encrypted>0</bv:is-encrypted><bv:share-attributes>[]</bv:share-attributes>"
              "<bv:is-mount-root>false</bv:is-mount-root></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
              "<d:propstat><d:prop><d:quota-available-bytes/><d:quota-used-bytes/><hv:downloadURL/><hv:dDC/>"
              "<bv:metadata-files-live-photo/></d:prop>"
              "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>\n";
        // The number of worker threads is fixed when the server is built, so this test makes a
        // server of its own and leaves the fixture's unused.
        TestSupport::ServerAccountOptions options;
        options.workerThreads = 1;
        ServerAccount fast(options);
        QVERIFY(fast.isValid());
        fast.server().faults().add(Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/A$"))
                                       .method("PROPFIND")
                                       .once()
                                       .reply(207, head, xmlType)
                                       .repeated(unit, count, "</d:multistatus>\n"));
        LsColJob::releaseFreeHeap();
        // 2 KiB an entry at most: 1 GB for the largest folder.
        const qint64 bound = TestSupport::PeakMemory::boundOfSmallAllocations(count * 2048);
        // The figure given here lies 512 MiB above the bound and is not the limit the test
        // enforces; that one is asserted at the end. The bound itself is derived from 100,000 ×
        // 2048 = 204,800,000 bytes.
        TestSupport::PeakMemory peak(bound + qint64(512) * 1024 * 1024);
        QVERIFY(peak.isValid());
        // Two minutes instead of the default twenty seconds, to suit the size of the reply.
        const RemoteListing listing = listRemote(fast.account(), QStringLiteral("A"), false, 120000);
        // Reported before the checks, so the figure is printed even when one of them fails.
        peak.report("100,000 ordinary entries listed", bound);
        QVERIFY2(listing.ok, qPrintable(listing.error.message));
        QCOMPARE(listing.entries.size(), count);
        const RemoteInfo *last = listing.entry(QStringLiteral("IMG_99999 été.jpg"));
        QVERIFY(last);
        QCOMPARE(last->etag, QByteArray("6553f1a0c6a399999"));
        QCOMPARE(last->fileId, QByteArray("99999ocabcdef12"));
        // "2{n}" with n = 99999.
        QCOMPARE(last->size, 299999);
        // The server sends a SHA1 and an MD5 value in one element; the record keeps just the SHA1.
        QCOMPARE(last->checksumHeader, QByteArray("SHA1:da39a3ee5e6b4b0d3255bfef95699999"));
        // Checked after the content, so a listing that was cut short cannot pass by using little
        // memory.
        QVERIFY2(peak.growth() <= bound, QByteArray::number(peak.growth()).constData());
    }

    void acceptableNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("plain") << QStringLiteral("a.txt") << true;
        // Dots are refused only when they make up the whole name "." or "..", since those lead to
        // the folder itself or its parent.
        QTest::newRow("dots inside") << QStringLiteral("..a..") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        // A child's name must be a single path component; a slash would place the entry in another
        // folder.
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        // Joined from parts to get a real NUL into the string. As a C path such a name would end
        // after "a" and mean another file.
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
    }

    // The check is static and needs neither a job nor a reply.
    void acceptableNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, acceptable);
        QCOMPARE(DiscoverySingleDirectoryJob::isAcceptableName(name), acceptable);
    }

    // Each kind of entry a directory can hold, as the listing reports it.
    void localEntryKinds()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path() + QLatin1Char('/');
        QVERIFY(writeFile(root + QStringLiteral("f"), "abc"));
        QVERIFY(QDir().mkdir(root + QStringLiteral("d")));
        // A link to an existing folder: it must be reported as a link and not followed, or its
        // content would be listed as part of this tree.
        QVERIFY(QFile::link(root + QStringLiteral("d"), root + QStringLiteral("l")));
        // The target is never created, so anything that needs to look at it would fail.
        QVERIFY(QFile::link(root + QStringLiteral("missing"), root + QStringLiteral("broken")));
        QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("p")).constData(), 0600), 0);
        QVERIFY(makeSocket(root + QStringLiteral("s")));
        // Done after the file is written, because writing would set the time anew.
        QCOMPARE(c_utimes(root + QStringLiteral("f"), 1500000000), 0);

        // The same folder without and with a trailing slash; both forms must give the same result.
        for (const QString &path : {dir.path(), root}) {
            const LocalListing listing = listLocal(path);
            QVERIFY(listing.finished);
            // Named pipes cannot be synced and are not listed at all.
            QCOMPARE(listing.names(),
                QStringList({QStringLiteral("broken"), QStringLiteral("d"), QStringLiteral("f"),
                    QStringLiteral("l"), QStringLiteral("s")}));
            // Not tested for null: the comparison of names above has already shown that the entry
            // exists.
            const LocalInfo *f = listing.entry(QStringLiteral("f"));
            QCOMPARE(f->type, ItemTypeFile);
            QCOMPARE(f->size, qint64(3));
            QCOMPARE(f->modtime, qint64(1500000000));
            QVERIFY(f->inode != 0);
            QVERIFY(listing.entry(QStringLiteral("d"))->isDirectory);
            // A socket is classed with the links, and the type and both flags have to agree for
            // all three.
            for (const QString &link : {QStringLiteral("l"), QStringLiteral("broken"), QStringLiteral("s")}) {
                const LocalInfo *entry = listing.entry(link);
                QCOMPARE(entry->type, ItemTypeSoftLink);
                QVERIFY(entry->isSymLink);
                QVERIFY(!entry->isDirectory);
            }
        }
        // An empty folder is a success with no entries, not an error. "." and ".." are not
        // reported.
        QVERIFY(listLocal(root + QStringLiteral("d")).finished);
        QVERIFY(listLocal(root + QStringLiteral("d")).entries.isEmpty());
    }

    void othersWritable()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/f");
        QVERIFY(writeFile(path, "x"));
        // Set explicitly because the process's umask usually removes the write bit for others when
        // a file is created.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        QVERIFY(listLocal(dir.path(), true).entry(QStringLiteral("f"))->hasInvalidPermissions);
        // Same file, same mode: the check is made only when the caller asks for it.
        QVERIFY(!listLocal(dir.path(), false).entry(QStringLiteral("f"))->hasInvalidPermissions);
    }

    // fatal says which of the two error signals is expected. A message containing %1 names the
    // folder.
    void localOpenErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("fatal");
        QTest::addColumn<QString>("message");
        QTest::newRow("vanished") << QStringLiteral("vanished") << true
                                  << QStringLiteral("Directory not found: %1");
        QTest::newRow("replaced by a file")
            << QStringLiteral("file") << false << QStringLiteral("Directory %1 is no longer a directory");
        QTest::newRow("unreadable") << QStringLiteral(
            "unreadable") << false << QStringLiteral("Directory not accessible on client, permission denied");
    }

    void localOpenErrors()
    {
        QFETCH(QString, kind);
        QFETCH(bool, fatal);
        QFETCH(QString, message);

        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/x");
        // "vanished" has no branch: the path is simply never created.
        if (kind == QLatin1String("file")) {
            QVERIFY(writeFile(path, "x"));
        } else if (kind == QLatin1String("unreadable")) {
            // For the super-user the folder would open despite mode 0, so the row would prove
            // nothing.
            if (::geteuid() == 0)
                QSKIP("permissions do not stop the super-user");
            QVERIFY(QDir().mkdir(path));
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
        }
        // A trailing "/" is not part of the path the message names.
        const LocalListing listing = listLocal(path + QLatin1Char('/'));
        // Restored before the first check, because a failing check returns at once and would leave
        // the temporary folder with an unreadable child.
        if (kind == QLatin1String("unreadable"))
            ::chmod(QFile::encodeName(path).constData(), 0700);
        QVERIFY(!listing.finished);
        // The permission message has no placeholder, and calling arg() on it would print a
        // warning.
        const QString expected = message.contains(QLatin1String("%1")) ? message.arg(path) : message;
        QCOMPARE(fatal ? listing.fatal : listing.nonFatal, expected);
        // Exactly one of the two errors is reported: the other must stay empty.
        QVERIFY((fatal ? listing.nonFatal : listing.fatal).isEmpty());
    }

    // Names are bytes: one that is not UTF-8 becomes an ignored item instead of a mangled name;
    // a valid name in any Unicode form comes back as the very bytes on disk.
    void nameEncoding()
    {
        QTemporaryDir dir;
        // Kept as bytes, since the invalid name below cannot be expressed as a QString.
        const QByteArray root = QFile::encodeName(dir.path()) + '/';
        QVERIFY(writeFile(dir.path() + QStringLiteral("/ok.txt"), "x"));
        // Three bytes for the letter, where the composed form would have two (c3 a9). A listing
        // that normalised names would return the shorter form and fail the byte comparison below.
        const QByteArray decomposed = "e\xcc\x81.txt"; // e and a combining acute accent
        QVERIFY(writeFile(QFile::decodeName(root + decomposed), "x"));
        // The bytes ff and fe never occur in UTF-8. The file is made with open() because a path
        // passed through QString would not keep them.
        const QByteArray invalidName = root + "bad\xff\xfe.txt";
        const int fd = ::open(invalidName.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);

        const LocalListing listing = listLocal(dir.path());
        QVERIFY(listing.finished);
        // The invalid name is missing from the entries, so it cannot be compared with a server
        // name.
        QCOMPARE(listing.names().size(), 2);
        QVERIFY(listing.entry(QStringLiteral("ok.txt")));
        QVERIFY(listing.entry(QString::fromUtf8(decomposed)));
        QCOMPARE(listing.entry(QString::fromUtf8(decomposed))->name.toUtf8(), decomposed);

        // Reported once as an ignored child and once as an item, which is how the user gets to see
        // the file that was left out.
        QCOMPARE(listing.childIgnored, 1);
        QCOMPARE(listing.items.size(), 1);
        const SyncFileItemPtr item = listing.items.first();
        QCOMPARE(item->_instruction, REZOD_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("Filename encoding is not valid"));
        // Only the readable start is compared; how the invalid bytes are displayed is left open.
        // "dir/" comes from the relative path set in listLocal.
        QVERIFY(item->_file.startsWith(QStringLiteral("dir/bad")));
    }
};

// Supplies an event loop without a graphical environment, which listRemote needs. The moc file is
// included below because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestDiscoveryListings)
#include "testdiscoverylistings.moc"
