// The download job through the propagator against the test server: temporary names, resume
// from the journal's download info, the replies that fail it, checksum validation with and
// without the server's recalculation, conflicts, what the replaced file keeps, locks, direct
// downloads, a connection dropped mid-body, and a temporary file that is or becomes a link.
#include "account.h"
#include "capabilitiesbuilder.h"
#include "contentcoding.h"
#include "davnamespaces.h"
#include "filesystem.h"
#include "localfiles.h"
#include "logcapture.h"
#include "propagatedownloadfile.h"
#include "propagationfixture.h"
#include "replywait.h"
#include "serveraccount.h"
#include "syncjournalfilerecord.h"
#include "temporaryconfig.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::PropagationFixture;
using TestSupport::ServerAccount;
using TestSupport::ServerAccountOptions;

namespace {

// Nothing reads this constant. It exists for its initialiser, which runs during static
// initialisation, before the main function at the end of the file creates the application object
// and the first test starts.
[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

// Whole seconds since the epoch, so a file's time can be compared through toSecsSinceEpoch()
// without a fraction getting in the way.
constexpr qint64 serverMtime = 1700000000;

// Byte i is seed + (i * 7) % 26. As 7 and 26 share no factor, the offsets run through 26 different
// values before they repeat: seed 'a' gives a, h, o, v, c and so on. The result depends on size
// and seed alone, and two patterns with different seeds differ at every position, so bytes from
// the wrong source show up in a comparison.
QByteArray pattern(int size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + (i * 7) % 26);
    return data;
}

// Builds the type:digest form that a node's checksums and the journal's _checksumHeader are
// compared in, with the digest as 40 lower-case hex digits.
QByteArray sha1Header(const QByteArray &data)
{
    return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// Uses lstat, so for a link the result is the link's own inode and not its target's. A failure
// gives 0, which is why a caller that compares inodes should also know that the value is not 0.
quint64 inodeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// Returns a marker for a file that cannot be opened, so a missing file does not compare equal to
// an empty one. Opening follows links, so tests that care about links check the entry's type
// separately.
QByteArray readLocal(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

} // namespace

// The tests share one server account, while a test builds its own PropagationFixture with a local
// folder and a journal. The usual order is: put a file on the server tree, arrange local files and
// journal rows, build the item, run the propagator, then check the item's status, the disk, the
// journal and the requests the server saw. What is left on the server tree stays there for later
// tests, so file names differ between tests.
class TestPropagateDownload : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // Created in initTestCase() and kept until the test object goes. init() resets the faults, the
    // request journal and the capabilities, but neither the tree nor the server version, so a test
    // that changes the version has to put it back.
    std::unique_ptr<ServerAccount> _fixture;

    TestServer::FileServer &server() { return _fixture->server(); }
    TestServer::ServerTree &tree() { return server().tree("alice"); }

    // The item discovery would make for a server file.
    SyncFileItemPtr downItem(const QString &file, SyncInstructions instruction = REZOD_INSTRUCTION_NEW)
    {
        // The node's values are copied at the time of the call. A test that sets node->checksums
        // must do so before calling this, and one that wants an item that disagrees with the
        // server changes the item afterwards. For a path the tree does not hold, the item comes
        // back without ETag, size, time, id and checksum.
        auto item = PropagationFixture::item(file, ItemTypeFile, instruction, SyncFileItem::Down);
        if (const auto *node = tree().find(file.toUtf8())) {
            item->_etag = node->etag;
            item->_size = node->fileSize;
            item->_modtime = node->mtime;
            // The ServerTree alias is declared further down in the class. That compiles because
            // member function bodies are compiled as if the class were already complete.
            item->_fileId = ServerTree::idOf(node);
            item->_checksumHeader = node->checksums;
        }
        return item;
    }

    using ServerTree = TestServer::ServerTree;

private slots:
    void initTestCase()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
    }

    // Qt Test calls this before each data row as well as before each plain test, so counts such as
    // count("GET") and lookups such as matching("GET").last() see the requests of the current row
    // alone.
    void init()
    {
        server().faults().clear();
        server().journal().clear();
        _fixture->account()->setCapabilities(QVariantMap());
    }

    void temporaryName_data()
    {
        // keptBytes is how much of the original file name survives in the temporary one, in
        // encoded bytes. A temporary name is a dot, the kept part, ".~" and up to 8 hex digits:
        // with 242 kept bytes that makes 1 + 242 + 2 + 8 = 253, within the 255 bytes checked
        // below. An empty prefix means the start of the name is not compared.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("keptBytes");
        QTest::newRow("top level") << QStringLiteral("report.pdf") << QStringLiteral(".report.pdf.~") << 10;
        QTest::newRow("in a folder") << QStringLiteral("docs/report.pdf")
                                     << QStringLiteral("docs/.report.pdf.~") << 10;
        QTest::newRow("long ASCII name") << QString(300, QLatin1Char('n')) << QString() << 242;
        // 200 two-byte characters: cut by UTF-16 units the name would keep 484 bytes.
        QTest::newRow("long two-byte name") << QString(200, QChar(0xe9)) << QString() << 242;
        // Four-byte characters: 242 is not a boundary, the cut falls back to one.
        QTest::newRow("long four-byte name")
            << QString::fromUcs4(std::u32string(100, U'\U0001F600').c_str()) << QString() << 240;
    }
    void temporaryName()
    {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        QFETCH(int, keptBytes);
        const QString name = createDownloadTmpFileName(path);
        if (!prefix.isEmpty())
            QVERIFY2(name.startsWith(prefix), qPrintable(name));
        // lastIndexOf gives -1 for a name without a folder, so mid(0) takes the whole string. The
        // length limit applies to one path segment, not to the whole path.
        const QString segment = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        const QByteArray bytes = QFile::encodeName(segment);
        QVERIFY(bytes.size() <= 255);
        // The last ".~" is looked for, since the original name could contain one too. For
        // ".report.pdf.~1f" it is found at index 11; taking off the leading dot leaves the 10
        // bytes of "report.pdf".
        const qsizetype tilde = bytes.lastIndexOf(".~");
        QCOMPARE(tilde - 1, qsizetype(keptBytes));
        const QByteArray hex = bytes.mid(tilde + 2);
        // The suffix is not padded, so one digit is as good as eight. At most 8 hex digits fit an
        // unsigned 32-bit value, so the conversion below can fail only on a character that is not
        // a hex digit.
        QVERIFY(hex.size() >= 1 && hex.size() <= 8);
        bool ok = false;
        hex.toUInt(&ok, 16);
        QVERIFY(ok);
        // What was kept decodes back to a prefix of the name: no half character.
        QVERIFY(QFileInfo(path).fileName().startsWith(QFile::decodeName(bytes.mid(1, tilde - 1))));
    }

    // The plain case: a new file in a folder, with no earlier temporary file, no checksum set by
    // the test and no local file in the way. It checks what a finished download leaves in each
    // place: content and time on disk, a complete journal record, and no download info.
    void downloadsNewFile()
    {
        const QByteArray content = pattern(150000);
        tree().mkpath("A");
        tree().putFile("A/new.bin", content, serverMtime);
        PropagationFixture run(_fixture->account());
        // The item list holds the file alone and no item for its folder, so the folder has to
        // exist locally before the run.
        QVERIFY(run.makeDirectory(QStringLiteral("A")));
        QVERIFY(run.run({downItem(QStringLiteral("A/new.bin"))}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        const QString local = run.localFile(QStringLiteral("A/new.bin"));
        QCOMPARE(readLocal(local), content);
        QCOMPARE(QFileInfo(local).lastModified().toSecsSinceEpoch(), serverMtime);
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(QByteArray("A/new.bin"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._checksumHeader, sha1Header(content));
        // Checked before the comparison because inodeOf() gives 0 on failure: two zeros would
        // otherwise pass as a match.
        QVERIFY(record._inode != 0);
        QCOMPARE(record._inode, inodeOf(local));
        // Download info describes an unfinished transfer. Once the file is in place the entry must
        // be gone, or a later run would look for a temporary file that no longer exists.
        QVERIFY(!run.journal().getDownloadInfo(QStringLiteral("A/new.bin")).valid);
        // No temporary file is left beside it.
        QCOMPARE(QDir(run.localFile(QStringLiteral("A"))).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // The server's checksum, validated, is the content checksum the journal keeps when it is of
    // the preferred type in any spelling ("ADLER32" for "Adler32"): the body is hashed as it is
    // written, and the file is not read back.
    void checksumComputedOnce_data()
    {
        // serverType is the spelling in the server's header, preferred the spelling in the
        // capabilities, and storedType the spelling the journal is expected to keep. The rows make
        // them differ by letter case only.
        QTest::addColumn<QByteArray>("serverType");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QByteArray>("storedType");
        QTest::newRow("ADLER32") << QByteArray("ADLER32") << QStringLiteral("ADLER32")
                                 << QByteArray("Adler32");
        QTest::newRow("sha1 preferred in lower case")
            << QByteArray("SHA1") << QStringLiteral("sha1") << QByteArray("SHA1");
    }
    void checksumComputedOnce()
    {
        QFETCH(QByteArray, serverType);
        QFETCH(QString, preferred);
        QFETCH(QByteArray, storedType);
        const QByteArray content = pattern(3000, 'c');
        QTemporaryDir scratch;
        const QString copy = scratch.filePath(QStringLiteral("copy"));
        {
            QFile f(copy);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // The digest comes from the client's own function, so it has the client's form of the
        // value, and the server's header and the expected record differ in the spelling of the
        // type at most: "ADLER32:" plus the digest goes in, "Adler32:" plus the same digest is
        // expected in the journal.
        const QByteArray digest = ComputeChecksum::computeNow(copy, storedType);
        auto *node = tree().putFile("once.bin", content, serverMtime);
        node->checksums = serverType + ':' + digest;
        TestSupport::CapabilitiesBuilder caps;
        caps.set(QStringLiteral("checksums/preferredUploadType"), preferred);
        _fixture->account()->setCapabilities(caps.map());
        PropagationFixture run(_fixture->account());
        // Started after computeNow() above, so that the capture covers the propagator's run and
        // not the test's own hashing. The rule switches on debug output for the category whose
        // lines are counted below.
        TestSupport::LogCapture log(QStringLiteral("brevora.sync.checksums.debug=true"));
        QVERIFY(run.run({downItem(QStringLiteral("once.bin"))}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(log.count(QStringLiteral("Computing"), "brevora.sync.checksums"), 0);
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(QByteArray("once.bin"), &record));
        QCOMPARE(record._checksumHeader, storedType + ':' + digest);
        // The tree outlives the row, so the file and the checksum set on it are taken away again.
        tree().remove(tree().find("once.bin"));
    }

    void resumesFromDownloadInfo_data()
    {
        QTest::addColumn<bool>("sameEtag");
        QTest::newRow("same ETag resumes") << true;
        QTest::newRow("other ETag starts afresh") << false;
    }
    void resumesFromDownloadInfo()
    {
        // The two rows share the journal entry and the size of the temporary file; the ETag
        // decides whether those bytes are taken up. With the same ETag they are the real first
        // 4000 bytes. With another ETag they are 4000 times 'z', which would spoil both content
        // and checksum if any were kept.
        QFETCH(bool, sameEtag);
        const QByteArray content = pattern(10000, 'c');
        auto *node = tree().putFile("resume.bin", content, serverMtime);
        // Checked over the whole file, the bytes already on disk included.
        node->checksums = sha1Header(content);
        PropagationFixture run(_fixture->account());
        const QString tmp = QStringLiteral(".resume.bin.~abc");
        QVERIFY(run.writeFile(tmp, sameEtag ? content.left(4000) : QByteArray(4000, 'z')));
        SyncJournalDb::DownloadInfo info;
        info.tmpfile = tmp;
        info.etag = sameEtag ? node->etag : QByteArray("stale");
        info.valid = true;
        // The info is stored under the server file's path, and tmpfile is relative to the sync
        // folder. It has to be in the journal before the run starts, because that is where the job
        // learns of the earlier attempt.
        run.journal().setDownloadInfo(QStringLiteral("resume.bin"), info);

        QVERIFY(run.run({downItem(QStringLiteral("resume.bin"))}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(readLocal(run.localFile(QStringLiteral("resume.bin"))), content);
        const auto get = server().journal().matching("GET").last();
        // With 4000 of 10000 bytes on disk the request is "bytes=4000-", open-ended, for the
        // remaining 6000. A header that was not sent reads as an empty array, which is what a
        // fresh start must show.
        QCOMPARE(get.headers.value("Range"), sameEtag ? QByteArray("bytes=4000-") : QByteArray());
        // Holds in both rows: the resumed temporary file has become the real file, and the stale
        // one has been removed in favour of a new name.
        QVERIFY(!QFile::exists(run.localFile(tmp)));
    }

    // A temporary name the journal holds that leads out of the folder is neither appended to
    // nor removed: the download starts afresh under a name of its own.
    void temporaryFileOutsideTheFolderIsLeftAlone_data()
    {
        // absolute chooses how the stored name leaves the folder, sameEtag which path through the
        // job would touch the file: a matching ETag invites appending to it, another one invites
        // deleting it as stale.
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<bool>("sameEtag");
        QTest::newRow("climbing out, same ETag") << false << true;
        QTest::newRow("climbing out, other ETag") << false << false;
        QTest::newRow("absolute, same ETag") << true << true;
        QTest::newRow("absolute, other ETag") << true << false;
    }
    void temporaryFileOutsideTheFolderIsLeftAlone()
    {
        QFETCH(bool, absolute);
        QFETCH(bool, sameEtag);
        const QByteArray content = pattern(6000, 'o');
        const auto *node = tree().putFile("outside.bin", content, serverMtime);
        PropagationFixture run(_fixture->account());
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        // The file holds 19 bytes, fewer than the 6000 of the download. Were it taken for a
        // partial download with a matching ETag, the request would carry "bytes=19-" and the rest
        // of the body would land in this file.
        const QString victim = elsewhere.filePath(QStringLiteral("precious.txt"));
        const QByteArray precious = "exists nowhere else";
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(precious);
        }
        SyncJournalDb::DownloadInfo info;
        // relativeFilePath gives a path that climbs from the sync folder to the other temporary
        // folder. The check after it makes sure that it really starts with "../", so the row tests
        // what its name says.
        info.tmpfile = absolute ? victim : QDir(run.localFile(QString())).relativeFilePath(victim);
        QVERIFY(absolute || info.tmpfile.startsWith(QStringLiteral("../")));
        info.etag = sameEtag ? node->etag : QByteArray("stale");
        info.valid = true;
        run.journal().setDownloadInfo(QStringLiteral("outside.bin"), info);

        QVERIFY(run.run({downItem(QStringLiteral("outside.bin"))}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(readLocal(run.localFile(QStringLiteral("outside.bin"))), content);
        // The victim must exist and be unchanged: readLocal() would give "<missing>" had it been
        // deleted, and longer content had it been appended to.
        QCOMPARE(readLocal(victim), precious);
        // No Range header also shows that the size of the outside file was not used as an offset.
        QCOMPARE(server().journal().matching("GET").last().headers.value("Range"), QByteArray());
    }

    // Bytes an earlier run left complete are validated like fresh ones: a corrupt temporary
    // file never replaces the user's file.
    void completeTemporaryFileIsValidated_data()
    {
        QTest::addColumn<bool>("corrupt");
        QTest::newRow("intact") << false;
        QTest::newRow("corrupt") << true;
    }
    void completeTemporaryFileIsValidated()
    {
        QFETCH(bool, corrupt);
        const QByteArray content = pattern(5000, 'k');
        auto *node = tree().putFile("complete.bin", content, serverMtime);
        node->checksums = sha1Header(content);
        PropagationFixture run(_fixture->account());
        QVERIFY(run.writeFile(QStringLiteral("complete.bin"), "the user's version"));
        const QString tmp = QStringLiteral(".complete.bin.~1");
        QByteArray left = content;
        // The temporary file keeps its full 5000 bytes, so its size still says complete and the
        // checksum alone can tell the difference. '#' lies below the pattern's lowest byte 'k', so
        // the assignment is sure to change the byte.
        if (corrupt)
            left[100] = '#';
        QVERIFY(run.writeFile(tmp, left));
        SyncJournalDb::DownloadInfo info;
        info.tmpfile = tmp;
        info.etag = node->etag;
        info.valid = true;
        run.journal().setDownloadInfo(QStringLiteral("complete.bin"), info);

        auto item = downItem(QStringLiteral("complete.bin"), REZOD_INSTRUCTION_SYNC);
        // Size and time of the local file as discovery would have seen them: "the user's version"
        // is 18 bytes long. If they did not match the disk, the job would stop at its check for
        // local changes and the test would not reach what it is about.
        item->_previousSize = 18;
        item->_previousModtime = FileSystem::getModTime(run.localFile(QStringLiteral("complete.bin")));
        QVERIFY(run.run({item}));
        // Nothing is left to fetch in either row, so no request is made and the outcome depends on
        // the validation of the bytes on disk.
        QCOMPARE(server().journal().count("GET"), 0);
        if (corrupt) {
            QCOMPARE(run.completedItem(QStringLiteral("complete.bin"))->_status, SyncFileItem::SoftError);
            QCOMPARE(
                readLocal(run.localFile(QStringLiteral("complete.bin"))), QByteArray("the user's version"));
            // The bad temporary file has to go. As it is complete and its ETag matches, the next
            // run would otherwise pick it up and fail on it again.
            QVERIFY(!QFile::exists(run.localFile(tmp)));
        } else {
            QCOMPARE(run.status(), SyncFileItem::Success);
            QCOMPARE(readLocal(run.localFile(QStringLiteral("complete.bin"))), content);
        }
    }

    // A link under the temporary name of an unfinished download, put there since the last run:
    // its target is neither appended to, made writable nor taken for the finished file, and the
    // link does not take the file's place.
    void temporaryFileThatIsALinkIsNeverFollowed_data()
    {
        // The two sizes aim at two paths through the job. At 4000 bytes the link's target looks
        // like a partial download to be continued from there; at 10000 it looks like a finished
        // one that needs no transfer and could be renamed into place.
        QTest::addColumn<int>("outsideSize");
        QTest::newRow("shorter than the file") << 4000;
        QTest::newRow("as long as the file") << 10000;
    }
    void temporaryFileThatIsALinkIsNeverFollowed()
    {
        QFETCH(int, outsideSize);
        const QByteArray content = pattern(10000, 'l');
        // No checksum: a complete temporary file would pass as it is.
        const auto *node = tree().putFile("linked.bin", content, serverMtime);
        PropagationFixture run(_fixture->account());
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.bin"));
        const QByteArray victimContent = pattern(outsideSize, 'v');
        QVERIFY(TestSupport::writeFile(victim, victimContent));
        // Read-only, so that a job which makes its temporary file writable through the link leaves
        // a trace in the target's mode, compared with 0444 after the run.
        QVERIFY(TestSupport::setMode(victim, 0444));
        const QString tmp = QStringLiteral(".linked.bin.~5");
        QVERIFY(TestSupport::makeSymlink(victim, run.localFile(tmp)));
        SyncJournalDb::DownloadInfo info;
        info.tmpfile = tmp;
        info.etag = node->etag;
        info.valid = true;
        run.journal().setDownloadInfo(QStringLiteral("linked.bin"), info);

        QVERIFY(run.run({downItem(QStringLiteral("linked.bin"))}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        const QString local = run.localFile(QStringLiteral("linked.bin"));
        // The type is checked by itself because reading the content goes through a link and says
        // nothing about what kind of entry stands at the path.
        QVERIFY(!QFileInfo(local).isSymLink());
        QCOMPARE(readLocal(local), content);
        // A full download was requested, so neither the 4000 nor the 10000 bytes behind the link
        // counted as data already received.
        QCOMPARE(server().journal().matching("GET").last().headers.value("Range"), QByteArray());
        QCOMPARE(readLocal(victim), victimContent);
        QCOMPARE(TestSupport::modeOf(victim), 0444);
        // The link itself is removed, while the checks above show that its target stayed.
        QVERIFY(!TestSupport::entryExists(run.localFile(tmp)));
    }

    // The temporary file swapped for a link to an outside file of the same size while the body
    // comes: the outside file keeps its bits and time, and the link never takes the file's place.
    void temporaryFileSwappedForALinkStaysOut()
    {
        const QByteArray content = pattern(300000, 's');
        tree().putFile("swapped.bin", content, serverMtime);
        PropagationFixture run(_fixture->account());
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.bin"));
        // Same size as the download but different bytes at every position, so a check of the size
        // alone could not tell the swapped file from the real one.
        const QByteArray victimContent = pattern(content.size(), 'v');
        QVERIFY(TestSupport::writeFile(victim, victimContent));
        QVERIFY(TestSupport::setMode(victim, 0444));
        // Mode and modification time are taken before the run, because a job that set permissions
        // or time by path would now change them on the file behind the link.
        struct stat before;
        QVERIFY(::stat(QFile::encodeName(victim).constData(), &before) == 0);
        bool swapped = false;
        // The progress signal is the hook for acting in the middle of the transfer. The handler
        // waits until bytes were reported and exactly one temporary file exists, then moves that
        // file aside and puts the link under its name. The job's open handle still refers to the
        // moved file, so writing goes on there while the path leads to the victim.
        connect(
            &run.propagator(), &HalvanePropagator::progress, this, [&](const SyncFileItem &, qint64 bytes) {
                if (swapped || bytes <= 0)
                    return;
                const QStringList names = QDir(run.localPath())
                                              .entryList({QStringLiteral(".swapped.bin.~*")},
                                                  QDir::Files | QDir::Hidden | QDir::System);
                if (names.size() != 1)
                    return;
                const QString tmp = run.localFile(names.first());
                // swapped becomes true only if both steps worked, and it keeps later progress
                // signals from swapping again. If the rename fails, the link is not attempted and
                // the next signal tries anew.
                swapped = QFile::rename(tmp, run.localFile(QStringLiteral("aside")))
                    && TestSupport::makeSymlink(victim, tmp);
            });

        QVERIFY(run.run({downItem(QStringLiteral("swapped.bin"))}));
        // Makes sure that the swap took place during the run. Without it the checks below would
        // say nothing about a link.
        QVERIFY(swapped);
        const auto item = run.completedItem(QStringLiteral("swapped.bin"));
        QVERIFY(item);
        // The item ends as a soft error and not as a success, nothing appears under the real name,
        // and a follow-up sync is asked for so that the file is fetched again.
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY(!TestSupport::entryExists(run.localFile(QStringLiteral("swapped.bin"))));
        QCOMPARE(readLocal(victim), victimContent);
        struct stat after;
        QVERIFY(::stat(QFile::encodeName(victim).constData(), &after) == 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QVERIFY(run.propagator()._followUpSyncNeeded);
    }

    void failedReplies_data()
    {
        // An empty expectedError means that the row does not check the message. followUp says
        // whether the run must ask for another sync at once: of these replies, just the locked one
        // (423) does.
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<bool>("followUp");
        QTest::newRow("404") << 404 << int(SyncFileItem::SoftError)
                             << QStringLiteral("File was deleted from server") << false;
        QTest::newRow("423") << 423 << int(SyncFileItem::FileLocked) << QString() << true;
        QTest::newRow("503") << 503 << int(SyncFileItem::NormalError) << QStringLiteral("busy") << false;
        QTest::newRow("no ETag") << 200 << int(SyncFileItem::NormalError)
                                 << QStringLiteral("No E-Tag received from server, check Proxy/Gateway")
                                 << false;
    }
    void failedReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(int, expectedStatus);
        QFETCH(QString, expectedError);
        QFETCH(bool, followUp);
        tree().putFile("fails.bin", "content", serverMtime);
        QByteArray body = "content";
        if (httpStatus != 200) {
            // An error body in the server's XML form. The 503 row expects its message, "busy", as
            // the item's error, while the 404 row expects the client's own text although the same
            // body was sent.
            body = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                   "<s:exception>E</s:exception><s:message>busy</s:message></d:error>";
        }
        // The fault answers the first matching GET in place of the file. With status 200 the body
        // is the right content, but the row expects the job to refuse it for want of an ETag.
        server().faults().add(
            Fault::onPath("fails\\.bin$").method("GET").once().reply(httpStatus, body, "application/xml"));
        PropagationFixture run(_fixture->account());
        QVERIFY(run.run({downItem(QStringLiteral("fails.bin"))}));
        const auto item = run.completedItem(QStringLiteral("fails.bin"));
        QCOMPARE(int(item->_status), expectedStatus);
        if (!expectedError.isEmpty())
            QCOMPARE(item->_errorString, expectedError);
        // The flag belongs to the propagator and not to the item. This run has a single item, so
        // the value can be traced to it.
        QCOMPARE(run.propagator()._followUpSyncNeeded, followUp);
        QVERIFY(!QFile::exists(run.localFile(QStringLiteral("fails.bin"))));
        // Nothing resumable was kept.
        QCOMPARE(QDir(run.localPath())
                     .entryList({QStringLiteral(".fails.bin.~*")}, QDir::Files | QDir::Hidden)
                     .size(),
            0);
    }

    // The listing's size bounds the download: a body or Content-Length that does not end the
    // file there fails the item and leaves neither the file nor a temporary to resume from.
    void listedSizeBoundsTheBody_data()
    {
        // The body is 3000 bytes long in each row; the listed size and the framing vary. With a
        // Content-Length the mismatch is known from the headers (3000 against 5 or 5000). A
        // chunked reply has no length, so an excess shows only as the bytes arrive, which explains
        // the different error text.
        QTest::addColumn<int>("listedSize");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("longer, with its Content-Length")
            << 5 << false << QStringLiteral("We received an unexpected download Content-Length.");
        QTest::newRow("longer, chunked")
            << 5 << true << QStringLiteral("The server sent more than the file's size of 5 bytes.");
        QTest::newRow("shorter Content-Length")
            << 5000 << false << QStringLiteral("We received an unexpected download Content-Length.");
        QTest::newRow("as listed, chunked") << 3000 << true << QString();
    }
    void listedSizeBoundsTheBody()
    {
        QFETCH(int, listedSize);
        QFETCH(bool, chunked);
        QFETCH(QString, expectedError);
        const QByteArray content = pattern(3000);
        tree().putFile("sized.bin", content, serverMtime);
        if (chunked)
            server().faults().add(Fault::onPath("sized\\.bin$").method("GET").once().chunked());
        PropagationFixture run(_fixture->account());
        auto item = downItem(QStringLiteral("sized.bin"));
        // Set after downItem(), which has copied the true size of 3000 from the tree. The item now
        // claims what an outdated listing would.
        item->_size = listedSize;
        QVERIFY(run.run({item}));
        const auto done = run.completedItem(QStringLiteral("sized.bin"));
        const QString local = run.localFile(QStringLiteral("sized.bin"));
        if (expectedError.isEmpty()) {
            QCOMPARE(done->_status, SyncFileItem::Success);
            QCOMPARE(readLocal(local), content);
            // The accepted row ends here; what follows describes a refused download.
            return;
        }
        QCOMPARE(done->_status, SyncFileItem::NormalError);
        QCOMPARE(done->_errorString, expectedError);
        QVERIFY(!QFile::exists(local));
        QCOMPARE(QDir(run.localPath())
                     .entryList({QStringLiteral(".sized.bin.~*")}, QDir::Files | QDir::Hidden)
                     .size(),
            0);
        // Without a temporary file an entry in the journal would point to nothing, so both have to
        // go together.
        QVERIFY(!run.journal().getDownloadInfo(QStringLiteral("sized.bin")).valid);
    }

    void refusedRangeRestartsNextRun()
    {
        const auto *node = tree().putFile("range.bin", pattern(3000), serverMtime);
        // The job has 1000 of 3000 bytes and asks for the rest; the fault answers that request
        // with 416, range not satisfiable. The job does not ask again within the run: it drops the
        // temporary file and the journal entry and requests a follow-up sync, which then has
        // nothing to resume and starts at byte 0.
        server().faults().add(Fault::onPath("range\\.bin$").method("GET").once().reply(416));
        PropagationFixture run(_fixture->account());
        const QString tmp = QStringLiteral(".range.bin.~2");
        QVERIFY(run.writeFile(tmp, pattern(1000)));
        SyncJournalDb::DownloadInfo info;
        info.tmpfile = tmp;
        info.etag = node->etag;
        info.valid = true;
        run.journal().setDownloadInfo(QStringLiteral("range.bin"), info);
        QVERIFY(run.run({downItem(QStringLiteral("range.bin"))}));
        QCOMPARE(run.completedItem(QStringLiteral("range.bin"))->_status, SyncFileItem::SoftError);
        QVERIFY(run.propagator()._followUpSyncNeeded);
        QVERIFY(!QFile::exists(run.localFile(tmp)));
        QVERIFY(!run.journal().getDownloadInfo(QStringLiteral("range.bin")).valid);
    }

    // A server checksum that disagrees: a server of version 24 or later is asked to recalculate
    // and, when it then agrees, the download stands; an older one is not asked.
    void checksumMismatch_data()
    {
        // truncated chooses which side is wrong: the bytes that arrived, or the checksum the
        // server has stored. patchSent says whether the server is asked to recalculate, and
        // accepted whether the download stands after that.
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<bool>("patchSent");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("stale server checksum, recalculated")
            << QStringLiteral("30.0.2") << false << true << true;
        QTest::newRow("bytes lost, recalculation disagrees")
            << QStringLiteral("30.0.2") << true << true << false;
        QTest::newRow("older server") << QStringLiteral("23.0.0") << false << false << false;
    }
    void checksumMismatch()
    {
        QFETCH(QString, version);
        QFETCH(bool, truncated);
        QFETCH(bool, patchSent);
        QFETCH(bool, accepted);
        const QByteArray content = pattern(4000, 'm');
        auto *node = tree().putFile("sum.bin", content, serverMtime);
        // In the first row the content arrives intact and the stored checksum is of other data, so
        // a recalculation brings the two together. In the truncated row the stored checksum is
        // right for 4000 bytes but 3000 arrive, so recalculating gives the same value again and
        // the mismatch remains.
        node->checksums = truncated ? sha1Header(content) : sha1Header("something else");
        if (truncated)
            server().faults().add(Fault::onPath("sum\\.bin$").method("GET").once().truncateBody(3000));
        // The version lives in the shared account and init() does not reset it, so it is saved
        // here and put back after the run.
        const QString savedVersion = _fixture->account()->serverVersion();
        _fixture->account()->setServerVersion(version);
        PropagationFixture run(_fixture->account());
        auto item = downItem(QStringLiteral("sum.bin"));
        // The bytes were lost before the listing: it gives the size the reply has.
        if (truncated)
            item->_size = 3000;
        QVERIFY(run.run({item}));
        _fixture->account()->setServerVersion(savedVersion);

        const auto patches = server().journal().matching("PATCH");
        QCOMPARE(patches.size(), patchSent ? 1 : 0);
        // The request names the type of checksum to recalculate, which is the type in the header
        // that did not match.
        if (patchSent)
            QCOMPARE(patches.first().headers.value("X-Recalculate-Hash"), QByteArray("SHA1"));
        const auto done = run.completedItem(QStringLiteral("sum.bin"));
        if (accepted) {
            QCOMPARE(done->_status, SyncFileItem::Success);
            QCOMPARE(readLocal(run.localFile(QStringLiteral("sum.bin"))), content);
        } else {
            QCOMPARE(done->_status, SyncFileItem::SoftError);
            QVERIFY(done->_errorString.startsWith(
                QStringLiteral("The downloaded file does not match the checksum")));
            QVERIFY(!QFile::exists(run.localFile(QStringLiteral("sum.bin"))));
            // A rejected download leaves neither the file nor a temporary one, so the follow-up
            // sync asked for here fetches the whole file again.
            QVERIFY(run.propagator()._followUpSyncNeeded);
            QCOMPARE(QDir(run.localPath())
                         .entryList({QStringLiteral(".sum.bin.~*")}, QDir::Files | QDir::Hidden)
                         .size(),
                0);
        }
    }

    // Servers write Adler-32 with its leading zeros ("062c0215"), this client without them; the
    // two are one value: for the download's check, for a conflict whose local file already holds
    // the server's bytes (no transfer), and for the checksum the server recalculates. The journal
    // keeps the client's own form.
    void paddedAdler32_data()
    {
        // The steps reach the comparison from three sides: the check after a transfer, the check
        // that can make a transfer unnecessary, and the check against the value the server returns
        // after a recalculation.
        QTest::addColumn<QString>("step");
        QTest::newRow("download") << QStringLiteral("download");
        QTest::newRow("conflict with the same bytes") << QStringLiteral("conflict");
        QTest::newRow("recalculated by the server") << QStringLiteral("recalculated");
    }
    void paddedAdler32()
    {
        QFETCH(QString, step);
        // Chosen because its Adler-32 starts with a zero. The low half is 1 plus the five byte
        // values, 533 or 0x0215; the high half is the sum of the running totals 105, 206, 314, 422
        // and 533, that is 1580 or 0x062c. Together they are 062c0215, or 62c0215 without the
        // padding.
        const QByteArray content("hello");
        const QByteArray padded("ADLER32:062c0215");
        auto *node = tree().putFile("padded.txt", content, serverMtime);
        // For the recalculation step the server starts with a sum that does not fit the content.
        // That forces a mismatch, and with version 30.0.2 set below the client then asks for a
        // recalculation.
        node->checksums = step == QLatin1String("recalculated") ? QByteArray("ADLER32:00000001") : padded;
        const QString savedVersion = _fixture->account()->serverVersion();
        _fixture->account()->setServerVersion(QStringLiteral("30.0.2"));
        TestSupport::CapabilitiesBuilder caps;
        // With Adler-32 as the preferred type the journal keeps a checksum of that type, so the
        // record at the end shows which form of the digest was stored.
        caps.set(QStringLiteral("checksums/preferredUploadType"), QStringLiteral("Adler32"));
        _fixture->account()->setCapabilities(caps.map());
        PropagationFixture run(_fixture->account());
        auto item = downItem(QStringLiteral("padded.txt"));
        // The local file already has the server's bytes and time, but discovery marked the item as
        // a conflict. The checksum has to settle it: if the padded and the unpadded form were
        // taken for different values, a GET and a conflict copy would follow.
        if (step == QLatin1String("conflict")) {
            QVERIFY(run.writeFile(QStringLiteral("padded.txt"), content));
            QVERIFY(FileSystem::setModTime(run.localFile(QStringLiteral("padded.txt")), serverMtime));
            item->_instruction = REZOD_INSTRUCTION_CONFLICT;
            item->_previousSize = content.size();
            item->_previousModtime = serverMtime;
        }
        QVERIFY(run.run({item}));
        _fixture->account()->setServerVersion(savedVersion);

        const auto done = run.completedItem(QStringLiteral("padded.txt"));
        QVERIFY2(done->_status == SyncFileItem::Success, qPrintable(done->_errorString));
        QCOMPARE(readLocal(run.localFile(QStringLiteral("padded.txt"))), content);
        // The conflict is settled from the local file's checksum without a transfer; the other two
        // steps download the file once.
        QCOMPARE(server().journal().matching("GET").size(), step == QLatin1String("conflict") ? 0 : 1);
        if (step == QLatin1String("recalculated"))
            QCOMPARE(server().journal().matching("PATCH").size(), 1);
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(QByteArray("padded.txt"), &record));
        // The client's spelling of the type and the digest without its leading zero, whichever
        // form the server sent.
        QCOMPARE(record._checksumHeader, QByteArray("Adler32:62c0215"));
        QVERIFY(QDir(run.localPath()).entryList({QStringLiteral("padded*conflict*")}, QDir::Files).isEmpty());
        tree().remove(tree().find("padded.txt"));
    }

    void conflict_data()
    {
        QTest::addColumn<bool>("sameContent");
        QTest::newRow("identical content is no conflict") << true;
        QTest::newRow("different content keeps a conflict copy") << false;
    }
    void conflict()
    {
        QFETCH(bool, sameContent);
        const QByteArray server_ = pattern(2000, 'q');
        tree().putFile("both.txt", server_, serverMtime);
        PropagationFixture run(_fixture->account());
        // The same bytes or an edit of the user's. The instruction is a conflict in both rows, so
        // it is the content that decides whether a copy is kept.
        const QByteArray mine = sameContent ? server_ : QByteArray("my own edit");
        QVERIFY(run.writeFile(QStringLiteral("both.txt"), mine));
        auto item = downItem(QStringLiteral("both.txt"), REZOD_INSTRUCTION_CONFLICT);
        item->_previousSize = mine.size();
        item->_previousModtime = FileSystem::getModTime(run.localFile(QStringLiteral("both.txt")));
        // Discovery's inode is the replaced file's: the journal keeps the one now in place.
        item->_inode = inodeOf(run.localFile(QStringLiteral("both.txt")));
        QVERIFY(run.run({item}));
        QCOMPARE(readLocal(run.localFile(QStringLiteral("both.txt"))), server_);
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(QByteArray("both.txt"), &record));
        // After a replacement the path holds another inode than the one put into the item above. A
        // record with the old number would no longer describe the file on disk.
        QCOMPARE(record._inode, inodeOf(run.localFile(QStringLiteral("both.txt"))));
        const QStringList copies =
            QDir(run.localPath()).entryList({QStringLiteral("both*conflict*")}, QDir::Files);
        if (sameContent) {
            QCOMPARE(run.completedItem(QStringLiteral("both.txt"))->_status, SyncFileItem::Success);
            QVERIFY(copies.isEmpty());
        } else {
            QCOMPARE(run.completedItem(QStringLiteral("both.txt"))->_status, SyncFileItem::Conflict);
            // The user's version survives under the conflict name while the server's takes the
            // original path. The item ends as Conflict and not Success, so the outcome stays
            // visible to the user.
            QCOMPARE(copies.size(), 1);
            QCOMPARE(readLocal(run.localFile(copies.first())), mine);
        }
    }

    // A server file where the journal recorded a folder: an empty folder makes way, and so does
    // one holding only what the journal knows unchanged; one with other content is kept as a
    // conflict copy with that content only; a folder the user moved away is no concern; either
    // way the rows of what the folder held go with it.
    void fileReplacingLocalFolderDropsTheRowsBelowIt_data()
    {
        // folder names the local state to build, instruction what discovery would have decided.
        // Where the folder still stands it is a type change; where it was moved away the path is
        // free and the file is simply new.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("instruction");
        QTest::newRow("empty folder") << "empty" << int(REZOD_INSTRUCTION_TYPE_CHANGE);
        QTest::newRow("folder with files becomes a conflict copy")
            << "files" << int(REZOD_INSTRUCTION_TYPE_CHANGE);
        QTest::newRow("folder with synced files only") << "synced" << int(REZOD_INSTRUCTION_TYPE_CHANGE);
        QTest::newRow("folder moved away") << "moved" << int(REZOD_INSTRUCTION_NEW);
        QTest::newRow("folder moved away, its own row already gone") << "gone" << int(REZOD_INSTRUCTION_NEW);
    }
    void fileReplacingLocalFolderDropsTheRowsBelowIt()
    {
        QFETCH(QString, folder);
        QFETCH(int, instruction);
        tree().putFile("folder", "server file", serverMtime);
        PropagationFixture run(_fixture->account());
        QVERIFY(run.makeDirectory(QStringLiteral("folder/inner")));
        const bool changed = folder == QLatin1String("files");
        // Both rows get a file that matches its journal record; "files" gets kept.txt as well,
        // which holds the user's own content. The difference between the rows is therefore whether
        // anything in the folder would be lost by removing it.
        if (changed || folder == QLatin1String("synced")) {
            if (changed)
                QVERIFY(run.writeFile(QStringLiteral("folder/inner/kept.txt"), "mine"));
            QVERIFY(run.writeFile(QStringLiteral("folder/synced.txt"), "as on the server before"));
            SyncJournalFileRecord synced = TestSupport::TemporaryJournal::makeRecord("folder/synced.txt");
            // The length of "as on the server before". Size, time and inode have to agree with the
            // disk for the file to count as unchanged; one wrong value would make it look like a
            // local edit.
            synced._fileSize = 23;
            synced._modtime = FileSystem::getModTime(run.localFile(QStringLiteral("folder/synced.txt")));
            // A synced file's record names its inode, as the sync that made it recorded it.
            struct stat info;
            QVERIFY(::lstat(QFile::encodeName(run.localFile(QStringLiteral("folder/synced.txt"))).constData(),
                        &info)
                == 0);
            synced._inode = quint64(info.st_ino);
            QVERIFY(run.temporaryJournal().addRecord(synced));
        } else if (folder == QLatin1String("empty"))
            QVERIFY(QDir(run.localFile(QStringLiteral("folder"))).rmdir(QStringLiteral("inner")));
        else
            QVERIFY(QDir(run.localPath()).rename(QStringLiteral("folder"), QStringLiteral("elsewhere")));
        // In the "gone" row the folder's own row is missing while the rows below it are still
        // there, so the clean-up cannot depend on finding the parent's row first.
        if (folder != QLatin1String("gone"))
            QVERIFY(run.temporaryJournal().addRecord("folder", ItemTypeDirectory));
        QVERIFY(run.temporaryJournal().addRecord("folder/inner", ItemTypeDirectory));
        // These rows are added whatever the disk looks like. In the rows where the folder is empty
        // or moved they describe entries that do not exist at that path, and they have to
        // disappear all the same.
        QVERIFY(run.temporaryJournal().addRecord("folder/inner/kept.txt"));
        QVERIFY(run.run({downItem(QStringLiteral("folder"), SyncInstructions(instruction))}));
        QCOMPARE(readLocal(run.localFile(QStringLiteral("folder"))), QByteArray("server file"));
        QStringList rows;
        // The empty path lists the whole journal. A row is written as its path and its numeric
        // type, so the expected "folder 0" shows at once that the folder's row became a file's row
        // and that nothing below it is left.
        run.journal().getFilesBelowPath(QByteArray(), [&rows](const SyncJournalFileRecord &r) {
            rows << QString::fromUtf8(r._path) + QLatin1Char(' ') + QString::number(int(r._type));
        });
        QCOMPARE(rows, QStringList{QStringLiteral("folder 0")});
        const QStringList copies =
            QDir(run.localPath()).entryList({QStringLiteral("folder*conflict*")}, QDir::Dirs);
        QCOMPARE(copies.size(), changed ? 1 : 0);
        if (changed) {
            QCOMPARE(readLocal(run.localFile(copies.first() + QStringLiteral("/inner/kept.txt"))),
                QByteArray("mine"));
            // The conflict copy holds what the user would lose and nothing more: synced.txt was
            // known unchanged and is not carried over.
            QVERIFY(!QFileInfo::exists(run.localFile(copies.first() + QStringLiteral("/synced.txt"))));
        }
    }

    // A local edit after discovery is never overwritten; the download waits for the next run.
    void localEditSinceDiscoveryIsKept()
    {
        tree().putFile("edited.txt", "server version", serverMtime);
        PropagationFixture run(_fixture->account());
        QVERIFY(run.writeFile(QStringLiteral("edited.txt"), "seen by discovery"));
        auto item = downItem(QStringLiteral("edited.txt"), REZOD_INSTRUCTION_SYNC);
        // "seen by discovery" is 17 bytes long. Size and time are taken before the second write,
        // so the item describes a state the disk no longer has when the job comes to replace the
        // file.
        item->_previousSize = 17;
        item->_previousModtime = FileSystem::getModTime(run.localFile(QStringLiteral("edited.txt")));
        // The new text is longer, 30 bytes against 17, so the change shows in the size even if
        // both writes fall within the same second of modification time.
        QVERIFY(run.writeFile(QStringLiteral("edited.txt"), "edited after discovery, longer"));
        QVERIFY(run.run({item}));
        const auto done = run.completedItem(QStringLiteral("edited.txt"));
        QCOMPARE(done->_status, SyncFileItem::SoftError);
        QCOMPARE(done->_errorString, QStringLiteral("File has changed since discovery"));
        QCOMPARE(readLocal(run.localFile(QStringLiteral("edited.txt"))),
            QByteArray("edited after discovery, longer"));
        // The edited file needs a new discovery before anyone can decide about it, so the run asks
        // for another sync instead of treating the path as done.
        QVERIFY(run.propagator()._followUpSyncNeeded);
    }

    void replacedFileKeepsModeAndGroup()
    {
        tree().putFile("mode.txt", "new content", serverMtime);
        PropagationFixture run(_fixture->account());
        const QString local = run.localFile(QStringLiteral("mode.txt"));
        QVERIFY(run.writeFile(QStringLiteral("mode.txt"), "old"));
        // 0640 gives others no access and the group no write access. A new temporary file would
        // not get this mode by chance under the usual settings, so it has to be copied from the
        // file being replaced.
        QVERIFY(::chmod(QFile::encodeName(local).constData(), 0640) == 0);
        // Another group than the process's own, where the process may set one.
        const gid_t group = ::getuid() == 0 ? gid_t(4321) : ::getgid();
        // An owner of -1 leaves the owner as it is and changes the group alone.
        QVERIFY(::chown(QFile::encodeName(local).constData(), uid_t(-1), group) == 0);
        auto item = downItem(QStringLiteral("mode.txt"), REZOD_INSTRUCTION_SYNC);
        item->_previousSize = 3;
        item->_previousModtime = FileSystem::getModTime(local);
        QVERIFY(run.run({item}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(readLocal(local), QByteArray("new content"));
        struct stat st
        {
        };
        QVERIFY(::stat(QFile::encodeName(local).constData(), &st) == 0);
        // st_mode also holds the file type; the mask leaves the permission bits.
        QCOMPARE(st.st_mode & 0777, mode_t(0640));
        QCOMPARE(st.st_gid, group);
    }

    void lockedFileWritePermission_data()
    {
        // A lock leaves the file writable when the account's own user holds it as a user or token
        // lock. Somebody else's lock and an app lock, even under the same user's name, make the
        // local file read-only.
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<bool>("writable");
        using SyncFileItemEnums::LockOwnerType;
        QTest::newRow("locked by someone else")
            << QStringLiteral("bob") << int(LockOwnerType::UserLock) << false;
        QTest::newRow("own user lock") << QStringLiteral("alice") << int(LockOwnerType::UserLock) << true;
        QTest::newRow("own token lock") << QStringLiteral("alice") << int(LockOwnerType::TokenLock) << true;
        QTest::newRow("own app lock") << QStringLiteral("alice") << int(LockOwnerType::AppLock) << false;
    }
    void lockedFileWritePermission()
    {
        QFETCH(QString, owner);
        QFETCH(int, ownerType);
        QFETCH(bool, writable);
        tree().putFile("lock.txt", "locked content", serverMtime);
        PropagationFixture run(_fixture->account());
        auto item = downItem(QStringLiteral("lock.txt"));
        // The lock state is set on the item by hand, where downItem() does not fill it in. The job
        // applies it to the downloaded file.
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockOwnerId = owner;
        item->_lockOwnerType = SyncFileItemEnums::LockOwnerType(ownerType);
        QVERIFY(run.run({item}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        const QString local = run.localFile(QStringLiteral("lock.txt"));
        // WriteOwner is the permission bit in the file's mode, not the question whether this
        // process may write, so the result is the same when the test runs as root.
        QCOMPARE(bool(QFileInfo(local).permissions() & QFile::WriteOwner), writable);
    }

    void conflictHeadersAreRecorded()
    {
        tree().mkpath("C");
        // The upload goes straight to the server and bypasses the propagator. Its headers tell the
        // server which file the copy conflicts with, and the download below has to bring the same
        // values into the local journal.
        QNetworkRequest request;
        request.setRawHeader("HV-Conflict", "1");
        request.setRawHeader("HV-ConflictBaseFileId", "00000042tvtest0");
        request.setRawHeader("HV-ConflictBaseMtime", "1600000000");
        request.setRawHeader("HV-ConflictBaseEtag", "baseetag");
        request.setRawHeader("HV-ConflictInitialBasePath", "C/a.txt");
        QNetworkReply *reply = _fixture->account()->sendRawRequest("PUT",
            server().davUrl("alice").resolved(QUrl(QStringLiteral("C/a (conflicted copy).txt"))), request,
            QByteArray("theirs"));
        // The reply is asynchronous: the file is not certain to be on the server tree, where
        // downItem() looks for it, until the request has finished.
        QVERIFY(TestSupport::waitForFinished(reply));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        reply->deleteLater();

        PropagationFixture run(_fixture->account());
        QVERIFY(run.makeDirectory(QStringLiteral("C")));
        QVERIFY(run.run({downItem(QStringLiteral("C/a (conflicted copy).txt"))}));
        QCOMPARE(run.status(), SyncFileItem::Success);
        // Conflict records are looked up by the path of the conflict copy, not by that of the file
        // it came from. The base file's path is one of the values inside, and the time arrives as
        // header text and is stored as a number.
        const ConflictRecord record = run.journal().conflictRecord("C/a (conflicted copy).txt");
        QVERIFY(record.isValid());
        QCOMPARE(record.baseFileId, QByteArray("00000042tvtest0"));
        QCOMPARE(record.baseModtime, qint64(1600000000));
        QCOMPARE(record.baseEtag, QByteArray("baseetag"));
        QCOMPARE(record.initialBasePath, QByteArray("C/a.txt"));
    }

    void directDownload_data()
    {
        // davGets counts the requests for the file through WebDAV: 0 where the direct address
        // delivers it, 1 where the job has to fall back. The content is the same in the end either
        // way.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("davGets");
        QTest::newRow("served directly") << QStringLiteral("direct") << 0;
        QTest::newRow("failing, retried through WebDAV") << QStringLiteral("failing") << 1;
        // Without a length of its own a direct download is whole at the listed size: the listing
        // gave its address for that version.
        QTest::newRow("chunked, served directly") << QStringLiteral("chunked") << 0;
        QTest::newRow("ended by the close, served directly") << QStringLiteral("until close") << 0;
        QTest::newRow("gzip, served directly") << QStringLiteral("gzip") << 0;
        QTest::newRow("br, chunked, served directly") << QStringLiteral("br") << 0;
        QTest::newRow("chunked, cut at a chunk's end, retried through WebDAV")
            << QStringLiteral("chunked cut") << 1;
        QTest::newRow("ended by the close, cut, retried through WebDAV")
            << QStringLiteral("until close cut") << 1;
        QTest::newRow("gzip, cut, retried through WebDAV") << QStringLiteral("gzip cut") << 1;
        QTest::newRow("expired link, retried through WebDAV") << QStringLiteral("expired") << 1;
        QTest::newRow("refused scheme, WebDAV instead") << QStringLiteral("ftp") << 1;
        QTest::newRow("local file refused, WebDAV instead") << QStringLiteral("file") << 1;
    }
    void directDownload()
    {
        QFETCH(QString, how);
        QFETCH(int, davGets);
        const QByteArray content = pattern(60000, 'd');
        tree().putFile("direct.bin", content, serverMtime);
        PropagationFixture run(_fixture->account());
        auto item = downItem(QStringLiteral("direct.bin"));
        QUrl url = server().transfers().directDownloadUrl(server(), QStringLiteral("alice"), "direct.bin");
        if (how == QLatin1String("failing")) {
            // Cut off after some bytes reached the temporary file, which the retry must not reopen.
            server().faults().add(
                Fault::onPath(QLatin1Char('^') + url.path() + QLatin1Char('$')).once().closeMidBody(20000));
        } else if (how.startsWith(QLatin1String("chunked")) || how.startsWith(QLatin1String("until close"))) {
            // A chunk on the wire is "1000" and a line end (6 bytes), 4096 bytes of data and
            // another line end (2 bytes), 4104 in all. After five of them 5 * 4096 = 20480 of the
            // 60000 bytes have arrived and no chunk is broken, so it takes the listed size to show
            // that the file is short.
            Fault fault = Fault::onPath(QLatin1Char('^') + url.path() + QLatin1Char('$')).once();
            if (how.startsWith(QLatin1String("chunked")))
                fault.chunked(4096);
            else
                fault.untilClose();
            // 4 KiB chunks are 4,104 bytes each on the wire: the cut ends the fifth.
            if (how.endsWith(QLatin1String(" cut")))
                fault.closeMidBody(how.startsWith(QLatin1String("chunked")) ? 5 * 4104 : 30000);
            server().faults().add(fault);
        } else if (how.startsWith(QLatin1String("gzip")) || how == QLatin1String("br")) {
            // For "gzip cut" this gives "gzip". "br" has no space, so indexOf gives -1, and left()
            // with a negative count returns the whole string.
            const QByteArray coding = how.left(how.indexOf(QLatin1Char(' '))).toLatin1();
            QByteArray body = TestSupport::encodeContent(content, coding);
            if (how.endsWith(QLatin1String(" cut")))
                body.truncate(body.size() / 2);
            // The body is cut before it is given to the fault, so the chunked transfer itself ends
            // properly. What is incomplete in the "gzip cut" row is the compressed data inside it.
            server().faults().add(Fault::onPath(QLatin1Char('^') + url.path() + QLatin1Char('$'))
                                      .once()
                                      .reply(200, body, "application/octet-stream")
                                      .withHeader("Content-Encoding", coding)
                                      .chunked(4096));
        } else if (how == QLatin1String("expired")) {
            // The extra character makes it an address the server did not hand out, which stands in
            // for a link that has run out. The job gets an error reply from it and turns to
            // WebDAV.
            url.setPath(url.path() + QStringLiteral("0"));
        } else if (how == QLatin1String("ftp")) {
            url = QUrl(QStringLiteral("ftp://127.0.0.1/direct.bin"));
        } else if (how == QLatin1String("file")) {
            // The network library reads "file:" URLs from the disk.
            QVERIFY(run.writeFile(QStringLiteral("elsewhere.txt"), "not the server's"));
            // The local file exists and can be read, so fetching it would succeed with the wrong
            // content. The comparison with the server's content and the count of one WebDAV
            // request show that the address was not used.
            url = QUrl::fromLocalFile(run.localFile(QStringLiteral("elsewhere.txt")));
        }
        // Such links may carry their own access token: it must reach no log line.
        url.setQuery(QStringLiteral("access=linktoken4711"));
        item->_directDownloadUrl = url.toString();
        // Switches on the HTTP log, so that the request lines in which the link's query could
        // appear are written and can be searched.
        TestSupport::LogCapture log(QStringLiteral("sync.httplogger.info=true"));
        QVERIFY(run.run({item}));
        QCOMPARE(log.count(QStringLiteral("linktoken4711")), 0);
        QCOMPARE(run.status(), SyncFileItem::Success);
        QCOMPARE(readLocal(run.localFile(QStringLiteral("direct.bin"))), content);
        // The retry starts from a closed, fresh temporary file.
        QCOMPARE(log.count(QStringLiteral("already open")), 0);
        QCOMPARE(QDir(run.localPath())
                     .entryList({QStringLiteral(".direct.bin.~*")}, QDir::Files | QDir::Hidden)
                     .size(),
            0);
        // The pattern is tied to the WebDAV path at both ends, so requests to the direct address
        // are not counted.
        QCOMPARE(server().journal().count("GET", "^/remote.php/dav/files/alice/direct.bin$"), davGets);
    }

    // A connection dropped mid-body: the item fails, its bytes stay for the next run, which
    // asks for the rest and ends with the server's file byte for byte. A small download records
    // its temporary file only then. A cut the network library ends without error (in a
    // chunk-size line, in a body that runs to the close) fails the item all the same.
    void droppedConnectionResumesNextRun_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<Fault>("cut");
        // The common part of the faults. A row works on its own copy, made with Fault(get), so its
        // cut does not carry over to the next row. once() matters too: the second run's GET must
        // go through undisturbed.
        const Fault get = Fault::onPath("drop\\.bin$").method("GET").once();
        QTest::newRow("large") << 400000 << Fault(get).closeMidBody(150000);
        QTest::newRow("small") << 80000 << Fault(get).closeMidBody(30000);
        // 4 KiB chunks are 4,104 bytes each on the wire: the cut falls in the 21st size line.
        QTest::newRow("chunked, cut in a chunk-size line")
            << 400000 << Fault(get).chunked(4096).closeMidBody(20 * 4104 + 2);
        // A 1-byte chunk takes 6 bytes on the wire: "1", a line end, the byte and a line end. The
        // cut at 5000 * 6 + 1 = 30001 therefore comes after 5000 bytes of data and the first
        // character of the next size line.
        QTest::newRow("1-byte chunks, cut in a chunk-size line")
            << 80000 << Fault(get).chunked(1).closeMidBody(5000 * 6 + 1);
        QTest::newRow("no length, cut") << 80000 << Fault(get).untilClose().closeMidBody(30000);
    }
    void droppedConnectionResumesNextRun()
    {
        QFETCH(int, size);
        QFETCH(Fault, cut);
        const QByteArray content = pattern(size, 'r');
        tree().putFile("drop.bin", content, serverMtime);
        server().faults().add(cut);
        {
            PropagationFixture run(_fixture->account());
            QVERIFY(run.run({downItem(QStringLiteral("drop.bin"))}));
            // The network layer reports the cut as a closed connection or, when it notices the
            // close first, as a finished reply whose body is short: the item fails either way.
            const SyncFileItem::Status status = run.completedItem(QStringLiteral("drop.bin"))->_status;
            QVERIFY2(status == SyncFileItem::NormalError || status == SyncFileItem::SoftError,
                qPrintable(QString::number(int(status))));
            const auto info = run.journal().getDownloadInfo(QStringLiteral("drop.bin"));
            QVERIFY(info.valid);
            // How much arrived depends on buffering, so the test takes the size from the disk
            // instead of assuming the position of the cut. The second run's offset has to be
            // exactly this number.
            const qint64 partial = QFileInfo(run.localFile(info.tmpfile)).size();
            QVERIFY(partial > 0 && partial < size);
            QVERIFY(!QFile::exists(run.localFile(QStringLiteral("drop.bin"))));
            SyncJournalFileRecord record;
            // Looking up a path without a row succeeds and gives an invalid record, so the two
            // checks are separate. A record at this point would claim that the file had been
            // synced.
            QVERIFY(run.journal().getFileRecord(QByteArray("drop.bin"), &record));
            QVERIFY(!record.isValid());

            // The next run of the same folder and journal.
            QSet<QString> blockList;
            // A second propagator on the folder and journal of the first; run stays in scope
            // because it provides both.
            HalvanePropagator next(
                _fixture->account(), run.localPath(), QStringLiteral("/"), &run.journal(), blockList);
            // Connected before start(), so the signal cannot be missed however early it comes.
            QSignalSpy finished(&next, &HalvanePropagator::finished);
            next.start({downItem(QStringLiteral("drop.bin"))});
            QVERIFY(finished.wait(30000));
            QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
            // An open-ended range from the partial size. If it began one byte early or late, the
            // assembled file would be wrong, which the comparison of the content below would show.
            QCOMPARE(server().journal().matching("GET").last().headers.value("Range"),
                QByteArray("bytes=" + QByteArray::number(partial) + '-'));
            QCOMPARE(readLocal(run.localFile(QStringLiteral("drop.bin"))), content);
            QVERIFY(!QFile::exists(run.localFile(info.tmpfile)));
        }
    }
};

// Creates a QCoreApplication without a GUI, which provides the event loop that the network
// requests and the waiting signal spies need. The moc output is included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPropagateDownload)
#include "testpropagatedownload.moc"
