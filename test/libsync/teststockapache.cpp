// The sync engine against a stock Apache (mod_dav with mod_deflate and mod_brotli), started for
// each case on a loopback port with a configuration of its own: a tree of text, HTML, JSON,
// binary and empty files comes down byte for byte in one run, compressed as such a server
// compresses it; the next run transfers nothing; a file changed within its last second, which
// Apache tags weak, is fetched once; a download cut off goes on from where it stopped.
// mod_deflate sends gzip only, so the "deflate" coding is shown against the test server.
#include "apachedav.h"
#include "syncclient.h"

#include "davnamespaces.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace HVC;
using namespace TestSupport;

namespace {

const QByteArray davPath = "/remote.php/dav/files/alice/";

struct ServerFile
{
    QByteArray path;
    QByteArray content;
};

QByteArray lines(const QByteArray &line, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += line + ' ' + QByteArray::number(i) + '\n';
    return out;
}

// Not compressible, as a photo is not.
QByteArray noise(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x);
    }
    return out;
}

QList<ServerFile> tree()
{
    return {
        {"notes.txt", lines("a line of the notes", 400)},
        {"page.html",
            "<!DOCTYPE html>\n<html><body>\n" + lines("<p>a paragraph</p>", 200) + "</body></html>\n"},
        {"data.json", "[\n" + lines("  {\"key\": \"value\", \"number\": 12345},", 300) + "  {}\n]\n"},
        {"docs/readme.txt", lines("read me", 150)},
        {"docs/deep/style.css", lines("p { margin: 0 }", 120)},
        {"photo.bin", noise(40000)},
        {"empty.txt", {}},
        {"docs/empty.bin", {}},
    };
}

// What reached the disk under the local folder.
QByteArray readLocal(const QString &root, const QByteArray &path)
{
    QFile file(root + QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool isText(const QByteArray &path)
{
    return !path.endsWith(".bin");
}

} // namespace

class TestStockApache : public QObject
{
    Q_OBJECT

    // Each path keeps its file id across changes, as the server the program is made for does.
    QHash<QByteArray, int> _ids;

    static ApacheDavOptions options(bool deflate, bool brotli, const QByteArray &alterETag = {})
    {
        ApacheDavOptions o;
        o.davPath = davPath;
        o.deflate = deflate;
        o.brotli = brotli;
        o.alterETag = alterETag;
        return o;
    }

    // The listing properties the program needs beyond WebDAV's own (a file id, permissions), as
    // the server it is made for keeps them: set by PROPPATCH, stored by mod_dav_fs.
    bool setOwnProperties(ApacheDav &apache, const QByteArray &path, bool folder)
    {
        const int id = _ids.contains(path) ? _ids.value(path) : int(_ids.size()) + 1;
        _ids.insert(path, id);
        const QByteArray body = "<?xml version=\"1.0\"?>\n<d:propertyupdate xmlns:d=\"DAV:\" xmlns:hv=\""
            + QByteArray(hvNamespaceC) + "\"><d:set><d:prop><hv:id>"
            + QByteArray::number(id).rightJustified(8, '0') + "apache</hv:id><hv:fileid>"
            + QByteArray::number(id) + "</hv:fileid><hv:permissions>" + (folder ? "GDNVCKR" : "GWDNVR")
            + "</hv:permissions></d:prop></d:set></d:propertyupdate>";
        const auto reply =
            apache.request("PROPPATCH", path, body, {{"Content-Type", "application/xml; charset=utf-8"}});
        if (reply.status != 207 || reply.body.contains("HTTP/1.1 4") || reply.body.contains("HTTP/1.1 5")) {
            qWarning() << "PROPPATCH of" << path << "answered" << reply.status << reply.body;
            return false;
        }
        return true;
    }

    bool put(ApacheDav &apache, const ServerFile &file)
    {
        const auto reply = apache.request("PUT", file.path, file.content);
        if (reply.status != 201 && reply.status != 204) {
            qWarning() << "PUT of" << file.path << "answered" << reply.status;
            return false;
        }
        return setOwnProperties(apache, file.path, false);
    }

    bool upload(ApacheDav &apache, const QList<ServerFile> &files)
    {
        if (!setOwnProperties(apache, "", true))
            return false;
        QSet<QByteArray> folders;
        for (const ServerFile &file : files) {
            const QList<QByteArray> parts = file.path.split('/');
            QByteArray folder;
            for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
                folder += parts.at(i) + '/';
                if (folders.contains(folder))
                    continue;
                folders.insert(folder);
                if (apache.request("MKCOL", folder).status != 201 || !setOwnProperties(apache, folder, true))
                    return false;
            }
            if (!put(apache, file))
                return false;
        }
        return true;
    }

    static SyncClientOptions clientOptions(const ApacheDav &apache, const QTemporaryDir &local)
    {
        SyncClientOptions o;
        o.serverUrl = apache.url();
        o.localRoot = local.path() + QLatin1Char('/');
        return o;
    }

    // The GETs of one file the log holds.
    static QList<ApacheLogEntry> gets(const QList<ApacheLogEntry> &log, const QByteArray &path)
    {
        QList<ApacheLogEntry> found;
        for (const ApacheLogEntry &entry : log) {
            if (entry.method == "GET" && entry.path == davPath + path)
                found.append(entry);
        }
        return found;
    }

    // The items a run changed something for.
    static QStringList changes(SyncClient &client)
    {
        QStringList list;
        for (const SyncFileItemPtr &item : client.recorder().completed) {
            if (item->_instruction != REZOD_INSTRUCTION_NONE)
                list << item->_file;
        }
        return list;
    }

    // The items a run brought down.
    static QStringList downloads(SyncClient &client)
    {
        QStringList list;
        for (const SyncFileItemPtr &item : client.recorder().completed) {
            if (item->_direction == SyncFileItem::Down && item->_instruction != REZOD_INSTRUCTION_NONE
                && item->_instruction != REZOD_INSTRUCTION_UPDATE_METADATA)
                list << item->_file;
        }
        return list;
    }

    static bool runOnce(SyncClient &client)
    {
        client.recorder().clear();
        return client.run() && client.lastRunSucceeded();
    }

private slots:
    void initTestCase()
    {
        const QString missing = ApacheDav::missing();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    // Compressed as such a server compresses text: every file comes down whole in the first
    // run, each fetched once, and the next run fetches nothing.
    void treeInOneRun_data()
    {
        QTest::addColumn<bool>("deflate");
        QTest::addColumn<bool>("brotli");
        QTest::addColumn<QByteArray>("textCoding");
        QTest::addColumn<QByteArray>("alterETag");
        QTest::newRow("gzip") << true << false << QByteArray("gzip") << QByteArray();
        QTest::newRow("br") << false << true << QByteArray("br") << QByteArray();
        QTest::newRow("br and gzip, the client taking both")
            << true << true << QByteArray("br") << QByteArray();
        // An administrator may keep the file's own tag on a compressed reply.
        QTest::newRow("gzip, tag unchanged") << true << false << QByteArray("gzip") << QByteArray("NoChange");
        QTest::newRow("br, tag unchanged") << false << true << QByteArray("br") << QByteArray("NoChange");
    }
    void treeInOneRun()
    {
        QFETCH(bool, deflate);
        QFETCH(bool, brotli);
        QFETCH(QByteArray, textCoding);
        QFETCH(QByteArray, alterETag);
        ApacheDav apache(options(deflate, brotli, alterETag));
        QVERIFY2(apache.isValid(), qPrintable(apache.why()));
        QVERIFY(upload(apache, tree()));
        QTemporaryDir local;
        QVERIFY(local.isValid());
        SyncClient client(clientOptions(apache, local));

        QVERIFY(runOnce(client));
        const QList<ApacheLogEntry> first = apache.log();
        for (const ServerFile &file : tree()) {
            QCOMPARE(readLocal(client.localRoot(), file.path), file.content);
            const QList<ApacheLogEntry> fetched = gets(first, file.path);
            QVERIFY2(fetched.size() == 1, file.path.constData());
            QCOMPARE(fetched.first().status, 200);
            // The server did compress what the test says it did.
            if (!file.content.isEmpty())
                QCOMPARE(fetched.first().contentEncoding, isText(file.path) ? textCoding : QByteArray());
        }

        QVERIFY(runOnce(client));
        QCOMPARE(changes(client), QStringList());
        const QList<ApacheLogEntry> second = apache.log().mid(first.size());
        for (const ApacheLogEntry &entry : second)
            QVERIFY2(entry.method != "GET", entry.path.constData());
    }

    // A file changed on the server within its last second: Apache tags its version weak, in the
    // listing and in the compressed reply. Its time is set ahead of the server's clock, so that
    // every answer of the test comes in that second however slow the machine. It is fetched
    // once, and not again by the next run. (Apache's Last-Modified of a file ahead of its clock
    // is the request's time, unlike the listing's: that run records the listing's time.)
    void changedWithinItsLastSecond_data()
    {
        QTest::addColumn<bool>("deflate");
        QTest::addColumn<bool>("brotli");
        QTest::newRow("gzip") << true << false;
        QTest::newRow("br") << false << true;
    }
    void changedWithinItsLastSecond()
    {
        QFETCH(bool, deflate);
        QFETCH(bool, brotli);
        ApacheDav apache(options(deflate, brotli));
        QVERIFY2(apache.isValid(), qPrintable(apache.why()));
        QVERIFY(upload(apache, tree()));
        QTemporaryDir local;
        QVERIFY(local.isValid());
        SyncClient client(clientOptions(apache, local));
        QVERIFY(runOnce(client));
        const int before = int(apache.log().size());

        const ServerFile changed{"notes.txt", lines("a changed line", 500)};
        QVERIFY(put(apache, changed));
        const QByteArray onDisk = QFile::encodeName(apache.davFolder() + QStringLiteral("/notes.txt"));
        const timespec ahead[2] = {{time(nullptr) + 60, 0}, {time(nullptr) + 60, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, onDisk.constData(), ahead, 0), 0);
        const auto listed = apache.request("PROPFIND", changed.path,
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>",
            {{"Depth", "0"}});
        QVERIFY2(listed.body.contains("<lp1:getetag>W/\""), listed.body.constData());

        QVERIFY(runOnce(client));
        QCOMPARE(readLocal(client.localRoot(), changed.path), changed.content);
        QVERIFY(runOnce(client));
        QCOMPARE(downloads(client), QStringList());
        const QList<ApacheLogEntry> after = apache.log().mid(before);
        const QList<ApacheLogEntry> fetched = gets(after, changed.path);
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched.first().contentEncoding, QByteArray(brotli ? "br" : "gzip"));
    }

    // A download cut off leaves its first bytes and the version they belong to: the next run asks
    // for the rest as it is (a range of a compressed reply would be one of compressed bytes,
    // which this server sends), and the file ends whole.
    void cutDownloadGoesOn_data()
    {
        QTest::addColumn<bool>("deflate");
        QTest::addColumn<bool>("brotli");
        QTest::newRow("gzip") << true << false;
        QTest::newRow("br") << false << true;
    }
    void cutDownloadGoesOn()
    {
        QFETCH(bool, deflate);
        QFETCH(bool, brotli);
        ApacheDav apache(options(deflate, brotli));
        QVERIFY2(apache.isValid(), qPrintable(apache.why()));
        const ServerFile file{"long.txt", lines("a long text, cut in its middle", 10000)};
        QVERIFY(upload(apache, {file}));
        const auto listed = apache.request("PROPFIND", file.path,
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>",
            {{"Depth", "0"}});
        static const QRegularExpression getetag(QStringLiteral("<lp1:getetag>([^<]*)</lp1:getetag>"));
        const auto match = getetag.match(QString::fromUtf8(listed.body));
        QVERIFY2(match.hasMatch(), listed.body.constData());

        // What a run cut off after 100,000 bytes leaves behind.
        QTemporaryDir local;
        QVERIFY(local.isValid());
        SyncClient client(clientOptions(apache, local));
        const QString temporary = QStringLiteral(".long.txt.~5e2a9c01");
        QFile start(client.localRoot() + temporary);
        QVERIFY(start.open(QIODevice::WriteOnly));
        start.write(file.content.left(100000));
        start.close();
        SyncJournalDb::DownloadInfo info;
        info.tmpfile = temporary;
        info.etag = Utility::normalizeEtag(match.captured(1).toUtf8());
        info.valid = true;
        client.journal().setDownloadInfo(QString::fromUtf8(file.path), info);

        QVERIFY(runOnce(client));
        QCOMPARE(readLocal(client.localRoot(), file.path), file.content);
        QVERIFY(!QFile::exists(client.localRoot() + temporary));
        const QList<ApacheLogEntry> fetched = gets(apache.log(), file.path);
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched.first().status, 206);
        QCOMPARE(fetched.first().range, QByteArray("bytes=100000-"));
        QCOMPARE(fetched.first().acceptEncoding, QByteArray("identity"));
        QCOMPARE(fetched.first().contentEncoding, QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestStockApache)
#include "teststockapache.moc"
