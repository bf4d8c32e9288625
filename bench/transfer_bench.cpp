// Transfers through the engine's jobs against the test server executable, next to curl moving
// the same files in the same run: one large file (1 GiB by default) and many small ones (1,000
// of 4 KiB), each down and up. Small files go through one propagator run, curl fetches and sends
// them 16 at a time; the same small requests through a bare QNetworkAccessManager, 6 at a time
// (its connections per host), show what the network library alone costs. Only the transfers
// are timed: the local files, the sync folder and its journal are made before the clock starts.
// Every file lives in a private temporary folder removed at the end.
// Usage: transfer_bench [large-bytes]   (or TOLVARY_BENCH_SIZE; default 1 GiB)
#include "account.h"
#include "benchmark.h"
#include "capabilitiesbuilder.h"
#include "configfile.h"
#include "filesystem.h"
#include "halvanepropagator.h"
#include "serverprocess.h"
#include "syncjournaldb.h"
#include "temporaryjournal.h"
#include "testcredentials.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

using namespace HVC;

namespace {

constexpr int smallCount = 1000;
constexpr int smallSize = 4096;
// Goes both onto the files on disk and into each item's _modtime, so an upload item describes its
// local file exactly. Change one side alone and the two no longer agree.
constexpr qint64 oldMtime = 1700000000;
// Qt opens at most this many connections to one host.
constexpr int bareParallel = 6;

// Drops whatever Qt logs once main installs it, which keeps log lines out of the figures. Errors
// of this program go to stderr through fprintf and still show.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

// Fills a file of any size from one 1 MiB block in memory and gives it the old time. False when
// opening, a write or setting the time fails.
bool writePattern(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // i * 13 modulo 26 is 0 for even i and 13 for odd i, so the block alternates the letters a and
    // n.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char('a' + (i * 13) % 26);
    // The last write is cut to what is left. For 1,572,864 bytes the loop writes 1,048,576, then
    // 524,288; left then drops to -524,288, which ends it. A size of 0 leaves an empty file.
    for (qint64 left = size; left > 0; left -= block.size()) {
        const qint64 n = qMin<qint64>(left, block.size());
        if (f.write(block.constData(), n) != n)
            return false;
    }
    // Closing flushes what QFile still buffers. Were the time set first, that late write would
    // move it to the present again.
    f.close();
    return FileSystem::setModTime(path, oldMtime);
}

// One curl run over a config file of transfers, 16 at a time.
bool curl(const QByteArray &transfers, const QString &work)
{
    // Each run overwrites the same curl.conf, so two runs must not overlap in one work folder.
    QFile file(work + QStringLiteral("/curl.conf"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The options for the whole run come first, then the transfers. "fail" turns an HTTP error
    // status into a curl error; without it an error page would count as a successful transfer.
    file.write("user = \"alice:secret\"\nsilent\nshow-error\nfail\nno-progress-meter\n" + transfers);
    // curl reads the file by name, so the buffered text has to be on disk before the process
    // starts.
    file.close();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("curl"),
        {QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QStringLiteral("16"),
            QStringLiteral("-K"), file.fileName()});
    // Success takes all three: an end within ten minutes, no crash, and exit code 0. After a
    // timeout the QProcess destructor kills the curl that is still running.
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// One entry of the config file for curl(). curl matches the nth output with the nth url, so
// entries can simply be strung together.
QByteArray curlGet(const QUrl &url, const QString &output)
{
    return "url = \"" + url.toEncoded() + "\"\noutput = \"" + output.toUtf8() + "\"\n";
}

// The upload counterpart of curlGet: the nth upload-file belongs to the nth url. The output line
// discards the reply body of the PUT and keeps the pairing of outputs and urls intact.
QByteArray curlPut(const QUrl &url, const QString &input)
{
    return "upload-file = \"" + input.toUtf8() + "\"\nurl = \"" + url.toEncoded()
        + "\"\noutput = \"/dev/null\"\n";
}

// One propagator run over the items in a fresh sync folder, which `prepare` fills first; the
// seconds of the run alone, -1 when it failed.
double propagate(
    const AccountPtr &account, const std::function<SyncFileItemVector(const QString &folder)> &prepare)
{
    TestSupport::TemporaryJournal journal;
    // Runs before the clock starts, so making folders and copying files costs the figure nothing.
    // An empty list is how `prepare` reports failure, and it becomes -1 below.
    const SyncFileItemVector items = prepare(journal.folderPath());
    if (items.isEmpty() || !journal->open())
        return -1;
    QSet<QString> blockList;
    HalvanePropagator propagator(
        account, journal.folderPath(), QStringLiteral("/"), &journal.journal(), blockList);
    propagator.setSyncOptions(SyncOptions());
    // Counts items that completed with a status other than Success. One such item fails the whole
    // run, so a fast but incomplete run never yields a time.
    int failures = 0;
    QObject::connect(&propagator, &HalvanePropagator::itemCompleted, &propagator,
        [&failures](const SyncFileItemPtr &item, ErrorCategory) {
            if (item->_status != SyncFileItem::Success)
                ++failures;
        });
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&propagator, &HalvanePropagator::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    // Ends the wait after ten minutes. `ended` then stays false, which tells a timeout from a real
    // finish, since both leave the loop the same way.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    return TestSupport::secondsOf([&] {
        // `items` is const, so the propagator gets a temporary copy of the vector. The elements
        // are shared pointers, so both vectors refer to the same items.
        propagator.start(SyncFileItemVector(items));
        loop.exec();
        return ended && failures == 0;
    });
}

// The floor of the network library: each request through a bare access manager, `parallel` at
// a time, a download's body written to its file, an upload's body read from its file.
struct BareRequest
{
    QUrl url;
    QString file;
};

// Starts `parallel` requests, then one more as each finishes. With 1,000 requests and 6 at a time,
// the first calls take 0 to 5 and completions start 6 to 999. All callbacks run in this thread's
// event loop, so the counters need no lock.
bool bareRequests(const QList<BareRequest> &requests, bool upload, int parallel)
{
    QNetworkAccessManager manager;
    const QByteArray authorization = "Basic " + QByteArray("alice:secret").toBase64();
    QEventLoop loop;
    qsizetype next = 0;
    qsizetype finished = 0;
    bool ok = true;
    // A named std::function because the finished handler calls it again. It and the counters are
    // captured by reference, so they must live until the loop has ended.
    std::function<void()> send = [&] {
        // Reached by the last completions, when all requests are handed out but some are still in
        // flight, and at the start when the list is shorter than `parallel`.
        if (next >= requests.size())
            return;
        const BareRequest &request = requests.at(next++);
        QNetworkRequest networkRequest(request.url);
        networkRequest.setRawHeader("Authorization", authorization);
        auto *file = new QFile(request.file);
        if (!file->open(upload ? QIODevice::ReadOnly : QIODevice::WriteOnly)) {
            ok = false;
            delete file;
            loop.quit();
            return;
        }
        QNetworkReply *reply = upload ? manager.put(networkRequest, file) : manager.get(networkRequest);
        // put() reads from the file while it sends, so the file must stay open as long as the
        // reply. As its child it is closed and deleted together with the reply.
        file->setParent(reply);
        // With the loop as context object the connection ends when the loop is destroyed. That
        // happens before the manager and any unfinished replies go, so no handler runs on dead
        // locals.
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, file, upload] {
            if (!upload)
                file->write(reply->readAll());
            ok = ok && reply->error() == QNetworkReply::NoError;
            reply->deleteLater();
            if (++finished == requests.size())
                loop.quit();
            else
                send();
        });
    };
    for (int i = 0; i < parallel; ++i)
        send();
    loop.exec();
    // The count matters too: a loop that was quit early leaves requests unfinished even if none
    // has reported an error.
    return ok && finished == requests.size();
}

// Describes a new file for either direction. _originalFile equals _file, so the item is no rename.
// The caller makes sure that `size` is the real size of the file on the side it comes from.
SyncFileItemPtr item(const QString &file, qint64 size, SyncFileItem::Direction direction)
{
    auto item = SyncFileItemPtr::create();
    item->_file = item->_originalFile = file;
    item->_type = ItemTypeFile;
    item->_instruction = REZOD_INSTRUCTION_NEW;
    item->_direction = direction;
    item->_size = size;
    item->_modtime = oldMtime;
    item->_etag = "bench";
    return item;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 largeSize = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_SIZE", qint64(1) << 30);
    if (largeSize <= 0) {
        std::fprintf(stderr, "the size must be a positive number of bytes\n");
        return 2;
    }
    // A missing curl is a skip with exit code 0, not a failure, because there would be nothing to
    // compare with.
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("transfer_bench skipped: curl is not installed\n");
        return 0;
    }
    qInstallMessageHandler(quiet);

    // Private to this user (mode 0700) and removed with everything in it.
    QTemporaryDir root;
    // Done before the account is created, so the configuration folder is already the private one
    // when the account and the jobs come into being.
    if (!root.isValid() || !ConfigFile::setConfDir(root.filePath(QStringLiteral("conf")))) {
        std::fprintf(stderr, "cannot set up a private folder\n");
        return 1;
    }
    const QString work = root.filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    const QString large = work + QStringLiteral("/large.bin");
    const QString small = work + QStringLiteral("/small.bin");
    // small.bin is the one source for all small files, on the server and in the upload runs; they
    // differ in name only.
    if (!writePattern(large, largeSize) || !writePattern(small, smallSize)) {
        std::fprintf(stderr, "cannot write the source files\n");
        return 1;
    }

    TestSupport::ServerProcessOptions options;
    options.dataDirectory = root.filePath(QStringLiteral("server"));
    TestSupport::ServerProcess server(options);
    if (!server.start()) {
        std::fprintf(stderr, "the test server did not start: %s\n", qPrintable(server.output()));
        return 1;
    }
    const QUrl dav = server.davUrl(QStringLiteral("alice"));
    auto account = Account::create();
    account->setUrl(server.url());
    account->setDavUser(QStringLiteral("alice"));
    account->setServerVersion(QStringLiteral("30.0.2"));
    // This login also stands in curl() and in bareRequests(). Change all of them together, or some
    // of the runs fail to authenticate.
    account->setCredentials(
        new TestSupport::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    // The capabilities are set by hand here, not fetched from the server, so chunking and the
    // checksum type the account knows of come from these lines.
    TestSupport::CapabilitiesBuilder caps;
    caps.set(QStringLiteral("dav/chunking"), QStringLiteral("1.0"));
    caps.set(QStringLiteral("checksums/supportedTypes"), QJsonArray{QStringLiteral("ADLER32")});
    caps.set(QStringLiteral("checksums/preferredUploadType"), QStringLiteral("ADLER32"));
    account->setCapabilities(caps.map());

    // The folders the runs fill: curl's and the engine's.
    QByteArray mkcols;
    // The four folders are siblings, so it does not matter in which order curl's parallel
    // transfers create them.
    for (const char *folder : {"up-curl", "up-engine", "small-curl", "small-engine"})
        mkcols += "request = \"MKCOL\"\nurl = \""
            + dav.resolved(QUrl(QString::fromLatin1(folder))).toEncoded() + "\"\noutput = \"/dev/null\"\n";
    if (!curl(mkcols, work) || !curl(curlPut(dav.resolved(QUrl(QStringLiteral("large.bin"))), large), work)) {
        std::fprintf(stderr, "cannot prepare the server\n");
        return 1;
    }
    QByteArray smallPuts;
    for (int i = 0; i < smallCount; ++i)
        smallPuts += curlPut(dav.resolved(QUrl(QStringLiteral("small/f%1").arg(i))), small);
    // The folder gets a curl run of its own. In one parallel run a PUT could reach the server
    // before the MKCOL of the folder it goes into.
    if (!curl("request = \"MKCOL\"\nurl = \"" + dav.resolved(QUrl(QStringLiteral("small"))).toEncoded()
                + "\"\noutput = \"/dev/null\"\n",
            work)
        || !curl(smallPuts, work)) {
        std::fprintf(stderr, "cannot prepare the small files\n");
        return 1;
    }

    // Downloads.
    const auto smallDownloadItems = [&](const QString &folder) {
        // The item list holds files only, with no item for the folder, so it is made here. The
        // path is joined without a separator and relies on the folder path ending in a slash.
        QDir().mkpath(folder + QStringLiteral("small"));
        SyncFileItemVector items;
        for (int i = 0; i < smallCount; ++i)
            items.append(item(QStringLiteral("small/f%1").arg(i), smallSize, SyncFileItem::Down));
        return items;
    };
    // Each function returns its own seconds, which lets it prepare and tidy up outside the clock.
    // The results keep the order of the functions: 0 is the engine, 1 is curl, and 2, where
    // present, is bare Qt.
    const QList<double> largeDown = TestSupport::bestMeasuredInTurns(
        {[&] {
             return propagate(account, [&](const QString &) {
                 return SyncFileItemVector{item(QStringLiteral("large.bin"), largeSize, SyncFileItem::Down)};
             });
         },
            [&] {
                const QString got = work + QStringLiteral("/got.bin");
                const QByteArray get = curlGet(dav.resolved(QUrl(QStringLiteral("large.bin"))), got);
                const double seconds = TestSupport::secondsOf([&] { return curl(get, work); });
                // Removed after the clock has stopped, so the next turn creates the file anew
                // instead of overwriting it.
                QFile::remove(got);
                return seconds;
            }},
        2);
    const QList<double> smallDown = TestSupport::bestMeasuredInTurns(
        {[&] { return propagate(account, smallDownloadItems); },
            [&] {
                // A new folder for each turn. It is deleted when the lambda returns, after the
                // time is taken, so removing 1,000 files is not counted.
                QTemporaryDir target;
                QByteArray gets;
                for (int i = 0; i < smallCount; ++i)
                    gets += curlGet(dav.resolved(QUrl(QStringLiteral("small/f%1").arg(i))),
                        target.filePath(QStringLiteral("f%1").arg(i)));
                // The transfer list is built beforehand, but writing curl.conf and starting the
                // process happen inside curl() and are part of the time.
                return TestSupport::secondsOf([&] { return curl(gets, work); });
            },
            [&] {
                QTemporaryDir target;
                QList<BareRequest> gets;
                for (int i = 0; i < smallCount; ++i)
                    gets.append({dav.resolved(QUrl(QStringLiteral("small/f%1").arg(i))),
                        target.filePath(QStringLiteral("f%1").arg(i))});
                return TestSupport::secondsOf([&] { return bareRequests(gets, false, bareParallel); });
            }},
        3);

    // Uploads: the large file in chunks through the upload folder, the small ones one PUT each.
    // Every turn uploads new names: a new file never replaces one the server holds already.
    int uploadTurn = 0;
    const auto smallUploadItems = [&](const QString &folder) {
        QDir().mkpath(folder + QStringLiteral("small-engine"));
        SyncFileItemVector items;
        ++uploadTurn;
        for (int i = 0; i < smallCount; ++i) {
            const QString name = QStringLiteral("small-engine/t%1-f%2").arg(uploadTurn).arg(i);
            // A copy carries the present time, so it is set back to match the item's _modtime. On
            // failure the empty vector makes propagate() return -1.
            if (!QFile::copy(small, folder + name) || !FileSystem::setModTime(folder + name, oldMtime))
                return SyncFileItemVector();
            items.append(item(name, smallSize, SyncFileItem::Up));
        }
        return items;
    };
    const QList<double> largeUp = TestSupport::bestMeasuredInTurns(
        {[&] {
             return propagate(account, [&](const QString &folder) {
                 QDir().mkpath(folder + QStringLiteral("up-engine"));
                 const QString name = QStringLiteral("up-engine/large-%1.bin").arg(++uploadTurn);
                 // A hard link: the same old file, no copy of a gigabyte.
                 const QByteArray target = QFile::encodeName(folder + name);
                 // Works only while both folders are on one file system; otherwise link() fails
                 // and the run yields -1. The link shares the source's modification time, so none
                 // is set here.
                 if (::link(QFile::encodeName(large).constData(), target.constData()) != 0)
                     return SyncFileItemVector();
                 return SyncFileItemVector{item(name, largeSize, SyncFileItem::Up)};
             });
         },
            [&] {
                const QByteArray put =
                    curlPut(dav.resolved(QUrl(QStringLiteral("up-curl/large.bin"))), large);
                return TestSupport::secondsOf([&] { return curl(put, work); });
            }},
        2);
    const QList<double> smallUp = TestSupport::bestMeasuredInTurns(
        {[&] { return propagate(account, smallUploadItems); },
            [&] {
                QByteArray puts;
                for (int i = 0; i < smallCount; ++i)
                    puts += curlPut(dav.resolved(QUrl(QStringLiteral("small-curl/f%1").arg(i))), small);
                return TestSupport::secondsOf([&] { return curl(puts, work); });
            },
            [&] {
                QList<BareRequest> puts;
                // All requests name the same source, but bareRequests() opens it once per request,
                // so each upload has its own read position.
                for (int i = 0; i < smallCount; ++i)
                    puts.append({dav.resolved(QUrl(QStringLiteral("small-curl/f%1").arg(i))), small});
                return TestSupport::secondsOf([&] { return bareRequests(puts, true, bareParallel); });
            }},
        3);

    char label[96];
    // The cast makes the argument match %lld on platforms where qint64 is not long long.
    std::snprintf(label, sizeof label, "download %lld bytes, one file", static_cast<long long>(largeSize));
    TestSupport::printFigure(label, largeDown.value(0), largeDown.value(1));
    std::snprintf(label, sizeof label, "download %d files of %d bytes", smallCount, smallSize);
    TestSupport::printFigure(label, smallDown.value(0), smallDown.value(1));
    TestSupport::printFigure("  the same against bare Qt", smallDown.value(0), smallDown.value(2));
    std::snprintf(label, sizeof label, "upload %lld bytes, chunked", static_cast<long long>(largeSize));
    TestSupport::printFigure(label, largeUp.value(0), largeUp.value(1));
    std::snprintf(label, sizeof label, "upload %d files of %d bytes", smallCount, smallSize);
    TestSupport::printFigure(label, smallUp.value(0), smallUp.value(1));
    TestSupport::printFigure("  the same against bare Qt", smallUp.value(0), smallUp.value(2));
    // Stopped while `root` still exists, so the server no longer uses its data folder when that is
    // removed.
    server.stop();
    return 0;
}
