// The test server's trees on disk: private modes, uploads that replace a file whole or not at
// all, files that vanish or change behind the server, links planted in the data folder, and a
// metadata store that writes only what changed.
#include "fileserver.h"
#include "serverclient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HVC::TestServer;

namespace {
// Runs a FileServer inside the test process, talks to it through a ServerClient and compares the
// replies with its tree in memory and the files on disk. init() gives each test a fresh temporary
// directory and makes D, D/f.txt and keep.txt by requests, so memory and disk start out equal.
// Tests then alter the disk directly through onDisk(), either under the running server or between
// two runs on the same directory. The client is built from the server, so it is released first
// wherever a server is stopped or replaced.
const QString alice = QStringLiteral("alice");

// Uses lstat, so a link is judged itself and not its target. The mask keeps the setuid, setgid and
// sticky bits, so a stray one also fails a comparison with 0700. A missing path gives -1, which
// equals no mode.
int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

HttpHeaders header(const QByteArray &name, const QByteArray &value)
{
    HttpHeaders h;
    h.set(name, value);
    return h;
}

// Limits the size of files this process may write while it lives, as a full disk would.
class FileSizeLimit
{
public:
    // The limit counts for the whole process, and so for the server's threads too. Callers must
    // check isActive(), since setting the limit can fail.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &_saved);
        // By default SIGXFSZ ends the process at the first write past the limit. Ignored, it lets
        // the write fail with an error that the server can answer.
        _handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = _saved;
        // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
        // limit again without privileges.
        limit.rlim_cur = bytes;
        _active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &_saved);
        // The handler comes back after the limit, so no write meets the low limit with the deadly
        // default action.
        std::signal(SIGXFSZ, _handler);
    }
    bool isActive() const { return _active; }

private:
    struct rlimit _saved;
    void (*_handler)(int);
    bool _active = false;
};
} // namespace

class TestDataDirectory : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<FileServer> _server;
    std::unique_ptr<ServerClient> _client;

    // init() does not create this folder itself, so the mode found on it is the server's doing.
    QString dataPath() const { return _dir->filePath(QStringLiteral("data")); }
    QString onDisk(const QString &rel) const { return dataPath() + QStringLiteral("/alice/") + rel; }
    ServerTree &tree() { return _server->tree(alice); }

    // Also serves as the restart: called again on the same _dir, it has the new server load what
    // the last one left.
    void startServer()
    {
        _client.reset();
        // The assignment builds the new server before it destroys an old one. Tests that restart
        // therefore reset _server themselves first, so that two servers do not share the
        // directory.
        _server = std::make_unique<FileServer>();
        QVERIFY(_server->setDataDirectory(dataPath()));
        _server->addUser(alice, QStringLiteral("pw"));
        QVERIFY(_server->start());
        _client = std::make_unique<ServerClient>(*_server, alice, QStringLiteral("pw"));
    }

    QByteArray readDisk(const QString &rel) const
    {
        QFile f(onDisk(rel));
        // The marker tells a file that cannot be opened from one that is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        startServer();
        // D must exist before a file is put into it. The 201 of each step shows that the name was
        // new.
        QCOMPARE(_client->dav("MKCOL", QStringLiteral("D")).status, 201);
        QCOMPARE(_client->dav("PUT", QStringLiteral("D/f.txt"), "inside").status, 201);
        QCOMPARE(_client->dav("PUT", QStringLiteral("keep.txt"), "the old content").status, 201);
    }

    void cleanup()
    {
        // Client, server, directory: the server must have let go of its files before the directory
        // is removed.
        _client.reset();
        _server.reset();
        _dir.reset();
    }

    void everythingIsPrivate()
    {
        QCOMPARE(modeOf(dataPath()), 0700);
        QCOMPARE(modeOf(dataPath() + QStringLiteral("/alice")), 0700);
        QCOMPARE(modeOf(onDisk(QStringLiteral("D"))), 0700);
        QCOMPARE(modeOf(onDisk(QStringLiteral("D/f.txt"))), 0600);
        const QString store = dataPath() + QStringLiteral("/.testserver-metadata-alice.sqlite");
        QCOMPARE(modeOf(store), 0600);
        for (const char *side : {"-wal", "-shm"}) {
            // SQLite keeps these files beside the database only in write-ahead mode and may remove
            // them on closing, so their absence is no failure.
            if (QFile::exists(store + QLatin1String(side)))
                QCOMPARE(modeOf(store + QLatin1String(side)), 0600);
        }
    }

    void failedOverwriteKeepsTheOldFile()
    {
        // Copied now, since the node may change with the upload.
        const QByteArray etag = tree().find("keep.txt")->etag;
        {
            // No file of this process may grow beyond 1 MiB now: the upload cannot be stored.
            const FileSizeLimit limit(1 << 20);
            QVERIFY(limit.isActive());
            // The body is 3 MiB against a limit of 1 MiB, so storing it fails part way, after data
            // has already been written. Sending it over the socket is not subject to the limit.
            QCOMPARE(_client->dav("PUT", QStringLiteral("keep.txt"), QByteArray(3 << 20, 'n')).status, 507);
        }
        QCOMPARE(readDisk(QStringLiteral("keep.txt")), QByteArray("the old content"));
        const ClientReply r = _client->dav("GET", QStringLiteral("keep.txt"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("the old content"));
        QCOMPARE(tree().find("keep.txt")->etag, etag);
        // Nothing of the failed upload is left behind.
        QCOMPARE(QDir(dataPath() + QStringLiteral("/.testserver-staging-alice"))
                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList());
        // Only the two entries from init() may be there; a partial file beside them would show up
        // here.
        QCOMPARE(QDir(onDisk(QString())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList({QStringLiteral("D"), QStringLiteral("keep.txt")}));
    }

    void uploadsInterruptedByACrashAreDropped()
    {
        // The server is stopped before the file is planted, so only the next start can remove it.
        _client.reset();
        _server.reset();
        QFile leftover(dataPath() + QStringLiteral("/.testserver-staging-alice/put-123"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.write("half an upload");
        leftover.close();
        startServer();
        // exists() looks at the disk again, so it sees what the start did.
        QVERIFY(!leftover.exists());
        QCOMPARE(readDisk(QStringLiteral("keep.txt")), QByteArray("the old content"));
        // D and keep.txt: the leftover was not taken into the tree as a file either.
        QCOMPARE(int(tree().root()->children.size()), 2);
    }

    void unreadableFilesAreNeverServedEmpty_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        // Nothing readable under the name gives 404; something there that does not match what the
        // server knows gives 500.
        QTest::newRow("deleted") << QStringLiteral("delete") << 404;
        // The link leads to a real file of the same user, so following it would answer 200 with
        // "inside".
        QTest::newRow("replaced by a link") << QStringLiteral("link") << 404;
        QTest::newRow("replaced by a folder") << QStringLiteral("folder") << 500;
        QTest::newRow("rewritten with another size") << QStringLiteral("rewrite") << 500;
    }

    void unreadableFilesAreNeverServedEmpty()
    {
        QFETCH(QString, change);
        QFETCH(int, status);
        const QString file = onDisk(QStringLiteral("keep.txt"));
        // Each row starts with the removal. For "delete" it is the whole change, so that value
        // needs no branch below.
        QVERIFY(QFile::remove(file));
        if (change == QLatin1String("link"))
            QVERIFY(QFile::link(onDisk(QStringLiteral("D/f.txt")), file));
        else if (change == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(file));
        else if (change == QLatin1String("rewrite")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 5 bytes where the server knows of 15. The file is closed at the end of this block,
            // so the content is on disk before the request.
            f.write("other");
        }
        const ClientReply get = _client->dav("GET", QStringLiteral("keep.txt"));
        QCOMPARE(get.status, status);
        QVERIFY(!get.body.contains("other"));
        // Bytes 0 to 3 exist in the rewritten file too, so a range must be refused because of the
        // whole file, not because of its own bounds.
        QCOMPARE(
            _client->dav("GET", QStringLiteral("keep.txt"), {}, header("Range", "bytes=0-3")).status, status);
        // A copy of it would be an empty file that looks like the original.
        QCOMPARE(_client
                     ->dav("COPY", QStringLiteral("keep.txt"), {},
                         header("Destination", "/remote.php/dav/files/alice/copy.txt"))
                     .status,
            500);
        QVERIFY(!tree().find("copy.txt"));
        // Computing the hash means reading the content, so it has to fail like GET and not yield
        // the hash of an empty file.
        QCOMPARE(_client->dav("PATCH", QStringLiteral("keep.txt"), {}, header("X-Recalculate-Hash", "SHA1"))
                     .status,
            status);
    }

    void linksPlantedInTheDataFolderLeadNowhere_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<int>("status");
        QTest::newRow("PUT through it")
            << QByteArray("PUT") << QStringLiteral("D/new.txt") << QByteArray() << 500;
        QTest::newRow("PUT over a file in it")
            << QByteArray("PUT") << QStringLiteral("D/f.txt") << QByteArray() << 500;
        QTest::newRow("MKCOL through it")
            << QByteArray("MKCOL") << QStringLiteral("D/sub") << QByteArray() << 500;
        // Reading finds no file and gives 404, while each row that would change something gives
        // 500.
        QTest::newRow("GET through it")
            << QByteArray("GET") << QStringLiteral("D/f.txt") << QByteArray() << 404;
        QTest::newRow("DELETE through it")
            << QByteArray("DELETE") << QStringLiteral("D/f.txt") << QByteArray() << 500;
        // Here the source is sound and only the destination lies behind the link.
        QTest::newRow("MOVE into it") << QByteArray("MOVE") << QStringLiteral("keep.txt")
                                      << QByteArray("/remote.php/dav/files/alice/D/keep.txt") << 500;
        QTest::newRow("COPY into it") << QByteArray("COPY") << QStringLiteral("keep.txt")
                                      << QByteArray("/remote.php/dav/files/alice/D/keep.txt") << 500;
    }

    void linksPlantedInTheDataFolderLeadNowhere()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, destination);
        QFETCH(int, status);
        // The folder D is replaced, behind the server's back, by a link to a folder outside.
        const QString outside = _dir->filePath(QStringLiteral("outside"));
        // A sibling of the data folder: outside the server's tree, yet removed with _dir.
        QVERIFY(QDir().mkdir(outside));
        // It bears the same name as the file in D, so a followed link would hit a real file: GET
        // would return it, PUT overwrite it and DELETE remove it.
        QFile secret(outside + QStringLiteral("/f.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("outside");
        secret.close();
        // The tree in memory still holds D as a folder with f.txt in it, so the requests get as
        // far as the disk.
        QVERIFY(QDir().rename(onDisk(QStringLiteral("D")), onDisk(QStringLiteral("D.moved"))));
        QVERIFY(QFile::link(outside, onDisk(QStringLiteral("D"))));

        const ClientReply r = _client->dav(verb, path, verb == "PUT" ? QByteArray("escaped") : QByteArray(),
            destination.isEmpty() ? HttpHeaders() : header("Destination", destination));
        QCOMPARE(r.status, status);
        QVERIFY(!r.body.contains("outside"));
        // Catches whatever a row could add (new.txt, sub, keep.txt) and the loss of f.txt; the
        // content check below catches an overwrite.
        QCOMPARE(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{QStringLiteral("f.txt")});
        QVERIFY(secret.open(QIODevice::ReadOnly));
        QCOMPARE(secret.readAll(), QByteArray("outside"));
        // Matters most for MOVE, whose source must still be there after the refusal.
        QCOMPARE(readDisk(QStringLiteral("keep.txt")), QByteArray("the old content"));
    }

    void oneChangeWritesFewPages()
    {
        // Put straight into the tree, without 5000 requests, to make the store large beside a
        // single change.
        for (int i = 0; i < 5000; ++i)
            tree().putFile("many/file" + QByteArray::number(i), "x");
        const QString store = dataPath() + QStringLiteral("/.testserver-metadata-alice.sqlite");
        // Empty the write-ahead log, so it holds just what the next change writes.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(store).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        QCOMPARE(QFileInfo(store + QStringLiteral("-wal")).size(), 0);

        QCOMPARE(_client->dav("PUT", QStringLiteral("many/one-more"), "y").status, 201);
        const qint64 written = QFileInfo(store + QStringLiteral("-wal")).size();
        const qint64 whole = QFileInfo(store).size();
        // Something must have been written, but less than a fifth of the store: with a store of
        // 1,000,000 bytes the log must stay below 200,000. Rewriting all entries would exceed
        // that.
        QVERIFY2(written > 0 && written * 5 < whole,
            qPrintable(QStringLiteral("%1 of %2 bytes").arg(written).arg(whole)));
    }

    void changesBehindTheServerAreNoticedOnStart()
    {
        ServerNode *f = tree().find("D/f.txt");
        f->checksums = "SHA1:abc";
        // The field was set directly on the node, so the tree has to be told before the checksum
        // can reach the store.
        tree().metadataChanged(f);
        // Plain copies, because the node f points to goes away with the server.
        const qint64 id = f->fileId;
        const QByteArray etag = f->etag;
        const QByteArray folderEtag = tree().find("D")->etag;
        const QByteArray keepEtag = tree().find("keep.txt")->etag;
        _client.reset();
        _server.reset();
        QFile file(onDisk(QStringLiteral("D/f.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 33 bytes replace the 6 of "inside", so the size differs as well as the time.
        file.write("changed while the server was down");
        file.close();

        startServer();
        const ServerNode *again = tree().find("D/f.txt");
        // The id stays, as it is still the same file; ETag and checksum described the old content
        // and must not survive.
        QCOMPARE(again->fileId, id);
        QVERIFY(again->etag != etag);
        QVERIFY(again->checksums.isEmpty());
        // The change has to show on the parent too, for clients that compare folder ETags before
        // they look inside.
        QVERIFY(tree().find("D")->etag != folderEtag);
        // A restart alone must not give untouched files new ETags.
        QCOMPARE(tree().find("keep.txt")->etag, keepEtag);
    }
};

QTEST_GUILESS_MAIN(TestDataDirectory)
#include "testdatadirectory.moc"
