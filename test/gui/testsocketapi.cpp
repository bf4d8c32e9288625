// The file manager's socket as an extension speaks to it: a line client against the real socket
// API over three folders of a test-server account (two synced, one paused): the line protocol,
// folder registration, file status with its directory filter and pushes, the context menu, the
// strings and the action commands.
#include "folderregistryfixture.h"
#include "dialogdriver.h"
#include "encryptionaccount.h"
#include "folderscenario.h"
#include "labeltext.h"
#include "logcapture.h"
#include "menufeatures.h"
#include "screenshot.h"
#include "socketlineclient.h"
#include "timeouts.h"
#include "urlcapture.h"

#include "accountstate.h"
#include "conflictdialog.h"
#include "conflictsolver.h"
#include "davnamespaces.h"
#include "faulttable.h"
#include "filesystembase.h"
#include "fileserver.h"
#include "ocsencryptionhandler.h"
#include "folder.h"
#include "folderman.h"
#include "foldermetadatatrust.h"
#include "socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "userlockhandler.h"
#include "vfs.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HVC;
using namespace TestSupport;

namespace {

// Upper limit, in milliseconds, for one folder run and for the wait until no run can start; sync()
// and settle() both pass it on.
constexpr int runTimeoutMs = 60000;
// Compared as a whole line, so a change to the version text or the protocol number the socket
// answers with has to be made here too. Several tests also read up to this line to learn that an
// earlier request has been taken in.
const auto versionLine = QStringLiteral("VERSION:33.0.7 (build 2):1.1");
// Joins several paths in one GET_MENU_ITEMS or MAKE_ONLINE_ONLY line. 0x1E is ASCII's record
// separator, and the tests split their own data rows at it as well.
constexpr QChar filesSeparator(0x1E);

// True once the whole content was accepted. An existing file is truncated first, so a test can
// call this on a synced file such as f.txt to give it other content. The file is closed when the
// function returns, so a following check reads the finished file.
bool writeFile(const QString &path, const QByteArray &content = "local")
{
    // QFile creates no folders, so the parents are made first. The result is not looked at because
    // a missing parent makes the open below fail anyway.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Whether a file was opened since the watch began: a label that draws an image reads it.
class OpenWatch
{
public:
    // IN_NONBLOCK lets opened() return at once when nothing has happened, where a blocking
    // descriptor would hang the test. IN_CLOEXEC keeps the descriptor out of child processes.
    explicit OpenWatch(const QString &path)
        : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Events count from this call on, so the file must exist and be completely written before
        // the watch is made; otherwise the test's own access could be recorded.
        if (_fd >= 0)
            _watch = ::inotify_add_watch(_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    // Closing the inotify descriptor also drops the watch that hangs on it, so the watch needs no
    // removal of its own.
    ~OpenWatch()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    // Two copies would own one descriptor and close it twice, and the second close could hit a
    // descriptor opened in between.
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    // Has to be checked before opened() is trusted: with a failed descriptor or watch the read
    // finds nothing, and "not opened" would then prove nothing.
    [[nodiscard]] bool isValid() const { return _fd >= 0 && _watch >= 0; }
    // A pending event makes the read return its size, which is above 0; with none queued the
    // non-blocking read returns -1. Reading takes the events out of the queue, so a second call
    // answers only for what happened after the first.
    [[nodiscard]] bool opened() const
    {
        char events[4096];
        return ::read(_fd, events, sizeof events) > 0;
    }

private:
    int _fd;
    // Stays -1 when inotify could not be initialised, so isValid() is false in that case too.
    int _watch = -1;
};

// Clicks all over the label, as a person looking for a link would.
void clickAllOver(QWidget *label)
{
    // Walks a grid that starts 2 pixels in and steps 5 down and 6 across: a label 20 pixels high
    // is clicked in the rows 2, 7, 12 and 17. The steps must stay smaller than a line of text and
    // a short word, or a link could lie between two clicks.
    for (int y = 2; y < label->height(); y += 5) {
        for (int x = 2; x < label->width(); x += 6)
            QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    }
}

// Empty when the file cannot be read.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // The tests compare the result with non-empty text, so a file that is missing or unreadable
    // fails the comparison instead of passing for an untouched one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns a copy of the journal row, so a change reaches the journal only through setFileRecord().
// For a path without a row the record keeps its default state; the tests check isValid() where
// they depend on a row.
SyncJournalFileRecord recordOf(Folder *folder, const QString &relativePath)
{
    SyncJournalFileRecord record;
    folder->journalDb().getFileRecord(relativePath.toUtf8(), &record);
    return record;
}

QString socketPath()
{
    // The address is asked for on each call and lies below XDG_RUNTIME_DIR, so it means this
    // test's socket only after initTestCase() has set that variable.
    return SocketApi::socketApiSocketUrl().toLocalFile();
}

// Names a query must carry as they are: "+" reads as a blank, "%41" as "A", "&" and "#" end the
// value unless they are encoded.
QStringList hostileEditNames()
{
    // initTestCase() puts these files on the server and editNames_data() makes a row of each, so a
    // name added here is covered in both places. The last one is spelt in UTF-8 bytes, which keeps
    // it independent of how the compiler reads this source.
    return {QStringLiteral("a+b.md"), QStringLiteral("c%41d.md"), QStringLiteral("x&y=z.md"),
        QStringLiteral("h#1.md"), QString::fromUtf8("\xc3\xbcn\xc3\xaf.md")};
}

// A size of /proc/self/status in bytes ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
qint64 memoryOfThisProcess(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line looks like "VmRSS:     2048 kB": cutting the field name, trimming and taking the
    // first word leaves 2048, and 1024 times that is 2097152 bytes. The field must be passed with
    // its colon, or the number would not be what remains.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

} // namespace

// Drives the socket API from outside through line clients and checks the replies, the journal
// rows, the test server's request log and the files on disk. Qt Test runs the slots in the order
// they are declared, and they share the folders, the account and the server. A test therefore puts
// back what later ones read, and some depend on their place: encrypt() marks "emptyserver" as
// encrypted, so the menu rows that expect it unencrypted have to run before it.
class TestSocketApi : public QObject
{
    Q_OBJECT

    QTemporaryDir _runtimeDir;
    // Declared after the runtime folder and before the scenario, since members are destroyed in
    // reverse order: the scenario goes first, then the folder manager with its socket, and the
    // folder the socket lies in last.
    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<FolderScenario> _scenario;
    // Comes from install() on the test server and is not deleted here; like the folder pointers
    // below, it must not be used once cleanupTestCase() has reset the scenario.
    HVC::TestServer::OcsEncryptionHandler *_encryption = nullptr;
    Folder *_a = nullptr;
    Folder *_b = nullptr;
    Folder *_paused = nullptr;

    // Valid only between the registry's creation in initTestCase() and its reset in
    // cleanupTestCase(); there is no null check on the way.
    SocketApi &api() { return *_registry->folderMan().socketApi(); }

    // A connected client that has read its REGISTER_PATH lines.
    std::unique_ptr<SocketLineClient> connectedClient(QStringList *registered = nullptr)
    {
        auto client = std::make_unique<SocketLineClient>();
        // Failure is reported as a null pointer because QVERIFY holds a plain return and cannot
        // stand in a function with a result. Callers check the pointer before they use the client.
        if (!client->connectTo(socketPath()))
            return nullptr;
        // The registration lines arrive without being asked for. Were they left unread, they would
        // turn up in front of the first reply a test compares.
        const auto lines = client->readUnasked();
        if (registered)
            *registered = lines;
        return client;
    }

    // The reply of one request, up to the line that ends it.
    static QStringList ask(SocketLineClient &client, const QString &line, const QString &lastLinePattern)
    {
        // The pattern is a regular expression and the matching line is part of the result.
        // Patterns are anchored with "^" so that a path or text inside another line cannot end the
        // reply early. A push that arrives in between would be in the list too, which is why
        // folders should be quiet when this is called.
        client.send(line);
        return client.readUntil(QRegularExpression(lastLinePattern));
    }

    // A run of the folder; the scheduler stays off afterwards (every ETag reply turns it on).
    bool sync(Folder *folder) { return _registry->syncAlone(folder, runTimeoutMs); }

    // Waits until no run is going and none can start: under load the watcher or an ETag reply can
    // schedule another run before this one ends, and its end would push status lines to the next
    // test's client.
    bool settle() { return _registry->waitUntilNoRunCanStart(runTimeoutMs); }

    // A folder with virtual files by suffix beside the others, made once, its root online only:
    // "local.txt" pinned always local, "hydrated.txt" downloaded and unpinned again, "online.txt"
    // a placeholder.
    Folder *_virtual = nullptr;
    // Made on first use by whichever availability test comes first and shared by the others. The
    // pointer is stored only after every step has worked, so a null result means the setup did not
    // get to its end.
    Folder *virtualFilesFolder()
    {
        if (_virtual)
            return _virtual;
        auto &tree = _scenario->tree();
        // The files stand on the server before the folder is added, so the first run already meets
        // all three.
        for (const char *name : {"V/local.txt", "V/hydrated.txt", "V/online.txt"})
            tree.putFile(name, "content");
        auto definition = _scenario->definition(QStringLiteral("V"), QStringLiteral("/V"));
        definition.virtualFilesMode = Vfs::WithSuffix;
        auto *folder = _scenario->addFolder(definition);
        if (!folder)
            return nullptr;
        // Comes before the first run, so that the root is already online only when the run meets
        // the new files.
        folder->setRootPinState(PinState::OnlineOnly);
        if (!sync(folder))
            return nullptr;
        // Names the placeholder, with its suffix, since that is the file on disk at this point.
        // The call only leaves a request in the journal; the download happens in one of the runs
        // below.
        folder->implicitlyHydrateFile(QStringLiteral("local.txt.tolvf"));
        folder->implicitlyHydrateFile(QStringLiteral("hydrated.txt.tolvf"));
        // A run the scheduler started for another folder may refuse this one; the hydration
        // requests stay in the journal for the next run.
        const auto hydrated = [folder] {
            return QFileInfo::exists(folder->path() + QStringLiteral("local.txt"))
                && QFileInfo::exists(folder->path() + QStringLiteral("hydrated.txt"));
        };
        // Makes at most three runs and stops as soon as both files exist under their plain names.
        // A run that fails ends the setup at once instead of being tried again.
        for (int run = 0; run < 3 && !hydrated(); ++run) {
            if (!sync(folder))
                return nullptr;
        }
        if (!hydrated())
            return nullptr;
        // Uses the name without the suffix, because the file is downloaded by now. Only this file
        // is pinned, and that is the whole difference between "local.txt" and "hydrated.txt" in
        // the availability rows.
        folder->vfs().setPinState(QStringLiteral("local.txt"), PinState::AlwaysLocal);
        _virtual = folder;
        return folder;
    }

    // Builds an absolute path in folder A by plain joining: a("sub/f.txt") is the root, a slash
    // and "sub/f.txt", and an empty argument gives the root without a trailing slash. Nothing is
    // cleaned or normalised, which the tests with trailing blanks and decomposed names depend on.
    QString a(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? _a->cleanPath() : _a->cleanPath() + QLatin1Char('/') + relative;
    }

private slots:
    // Order matters throughout: the runtime folder before the registry, the server's features and
    // files before the account is connected, the folders after that, and the two first runs before
    // the scheduler is turned off.
    void initTestCase()
    {
        // The socket lives in the user's runtime folder: a private one keeps this process's server
        // apart from every other test's.
        QVERIFY(_runtimeDir.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtimeDir.path()));
        // Must follow the qputenv above: the socket is listening as soon as the fixture stands, as
        // the next checks show, and by then it has already chosen its folder.
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        QVERIFY(api().isListening());

        _scenario = std::make_unique<FolderScenario>();
        QVERIFY(_scenario->isValid());
        auto &server = _scenario->server();
        // Installed before waitConnected(), so the account finds the encryption calls and the menu
        // features there from the start. The returned handler is kept because encrypt() later asks
        // it for stored metadata and folder locks.
        _encryption = HVC::TestServer::OcsEncryptionHandler::install(server);
        offerMenuFeatures(server);

        auto &tree = _scenario->tree();
        // The first files serve the status, push and share tests. "sub" with "deeper" below it
        // gives the directory filter one level that is asked about and one that is not.
        tree.putFile("f.txt", "content");
        tree.putFile("notes.md", "# notes");
        tree.putFile("sub/f.txt", "content");
        tree.putFile("sub/g.txt", "content");
        tree.putFile("sub/deeper/x.txt", "content");
        // The blank is part of the name. The next file is an "e" followed by the combining accent
        // U+0301, two code points, where the composed letter would be the single U+00E9.
        tree.putFile("blank.txt ", "with a blank");
        tree.putFile("e\xcc\x81.txt", "decomposed");
        tree.mkpath("readonly");
        // The tests use this folder as one that takes nothing new from the client: what is created
        // in it locally cannot go up, and the menu then offers to move or delete it. It can still
        // be synced down, since it exists on the server.
        tree.find("readonly")->permissions = "RGDNV";
        tree.putFile("Bremote/f.txt", "content");
        tree.putFile("Bremote/sub/f.txt", "content");
        tree.mkpath("emptyserver");
        tree.putFile("enc/secret.txt", "secret");
        // Files of their own for the lock and share states, so that editing their journal rows
        // leaves the often used f.txt alone.
        for (const char *name : {"locked.txt", "expired.txt", "shared.txt", "noreshare.txt", "mine.txt",
                 "minedir/x.txt", "received.txt"})
            tree.putFile(name, "content");
        for (const auto &name : hostileEditNames())
            tree.putFile(name.toUtf8(), "# notes");
        QVERIFY(_scenario->waitConnected());

        auto definitionA = _scenario->definition(QStringLiteral("A"));
        // Given no server folder, A maps the whole account, so "Bremote" is also part of A. The
        // share rows rest on this difference: the root of A is the account's root, while the root
        // of B is an ordinary server folder.
        _a = _scenario->addFolder(definitionA);
        auto definitionB = _scenario->definition(QStringLiteral("B"), QStringLiteral("/Bremote"));
        _b = _scenario->addFolder(definitionB);
        auto definitionC = _scenario->definition(QStringLiteral("C"), QStringLiteral("/Cremote"));
        // A paused folder is not announced to clients, so its root is absent from the lines
        // registerPathOnConnect() expects.
        definitionC.paused = true;
        _paused = _scenario->addFolder(definitionC);
        QVERIFY(_a && _b && _paused);
        QVERIFY(sync(_a));
        QVERIFY(sync(_b));
        // One record from each folder proves that the runs really filled the journals. Without
        // this a later mismatch in a status would be hard to tell from a failed setup.
        QVERIFY(recordOf(_a, QStringLiteral("sub/f.txt")).isValid());
        QVERIFY(recordOf(_b, QStringLiteral("f.txt")).isValid());
        // Only the test starts runs from here on.
        _registry->folderMan().setSyncEnabled(false);
    }

    void cleanupTestCase()
    {
        // The scenario is dropped while the folder manager still exists, the same order the
        // members' destruction would give. The raw folder pointers are dangling afterwards.
        _scenario.reset();
        _registry.reset();
    }

    // Checks the parent folder for mode 0700, access for the owner alone, and the entry itself for
    // being a socket.
    void socketFolderIsPrivate()
    {
        const QFileInfo socket(socketPath());
        QCOMPARE(socket.path(), _runtimeDir.path() + QStringLiteral("/tolvary"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(socket.path()).constData(), &info), 0);
        // The mask cuts off the file type bits that st_mode also holds; without it a correct
        // folder would not compare equal to 0700.
        QCOMPARE(info.st_mode & 0777, 0700u);
        // lstat looks at the entry itself, so a symbolic link that merely leads to a socket would
        // not pass.
        QCOMPARE(::lstat(QFile::encodeName(socket.filePath()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
    }

    // A new client learns the roots of the folders that can sync, in alias order.
    void registerPathOnConnect()
    {
        // Two lines are expected although three folders are set up, because the paused one is left
        // out. The folder with virtual files does not exist yet at this point; run after the
        // availability tests, the list would be longer.
        QStringList registered;
        auto client = connectedClient(&registered);
        QVERIFY(client);
        QCOMPARE(registered,
            QStringList({QStringLiteral("REGISTER_PATH:") + a(),
                QStringLiteral("REGISTER_PATH:") + _b->cleanPath()}));
    }

    // Each row holds the exact bytes of a request, line ends included, and the complete list of
    // reply lines.
    void transcript_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QStringList>("reply");

        const auto notFound = [](const QString &signature) {
            return QStringLiteral("ERROR:Function %1 not found").arg(signature);
        };
        // For an ASYNC_ command the lookup names another argument type than for a plain one, and
        // the error text shows the signature that was looked for.
        const auto asyncNotFound =
            notFound(QStringLiteral("command_ASYNC_FOO(QSharedPointer<SocketApiJob>)"));
        const auto argumentCount = QStringLiteral("ERROR:argument count is wrong");

        QTest::newRow("version") << QByteArray("VERSION\n") << QStringList{versionLine};
        QTest::newRow("lower case") << QByteArray("version\n") << QStringList{versionLine};
        QTest::newRow("line end with carriage return")
            << QByteArray("VERSION\r\n") << QStringList{versionLine};
        // The error repeats the method signature built from the command word, so the rows below
        // show just which part of the line was taken as the command.
        QTest::newRow("unknown command") << QByteArray(
            "FOO\n") << QStringList{notFound(QStringLiteral("command_FOO(QString,SocketListener*)"))};
        // The command is the text before the first colon. Here that is empty, so the name looked
        // up is "command_" with nothing after it.
        QTest::newRow("leading colon") << QByteArray(
            ":VERSION\n") << QStringList{notFound(QStringLiteral("command_(QString,SocketListener*)"))};
        // A carriage return before the line feed is dropped, as the row "line end with carriage
        // return" shows, but a blank stays: "VERSION " is a different, unknown command.
        QTest::newRow("trailing blank is part of the command")
            << QByteArray("VERSION \n")
            << QStringList{notFound(QStringLiteral("command_VERSION (QString,SocketListener*)"))};
        // With exactly two parts, an id and the arguments, the client gets a REJECT line that
        // carries its id 7, so it can match the refusal to its request.
        QTest::newRow("async without method") << QByteArray(
            "ASYNC_FOO:7|{}\n") << QStringList{asyncNotFound, QStringLiteral("REJECT|7|command not found")};
        // Without the second part no id can be told from the arguments, so an error line comes
        // instead of a REJECT. The VERSION line behind it shows that the connection goes on
        // working after the malformed request.
        QTest::newRow("async with one part, next line answered")
            << QByteArray("ASYNC_FOO:7\nVERSION\n") << QStringList{asyncNotFound, argumentCount, versionLine};
        QTest::newRow("async with three parts, next line answered") << QByteArray(
            "ASYNC_FOO:1|2|3\nVERSION\n") << QStringList{asyncNotFound, argumentCount, versionLine};
        // The bar inside the JSON text is counted as a separator too: the argument falls into 1,
        // {"a":" and "}, three parts instead of two, so the count is refused.
        QTest::newRow("async json holding a bar")
            << QByteArray("ASYNC_FOO:1|{\"a\":\"|\"}\n") << QStringList{asyncNotFound, argumentCount};
        QTest::newRow("two lines in one write")
            << QByteArray("SHARE_MENU_TITLE\nVERSION\n")
            << QStringList{QStringLiteral("SHARE_MENU_TITLE:Tolvary"), versionLine};
        QTest::newRow("status outside every folder")
            << QByteArray("RETRIEVE_FILE_STATUS:/nowhere/x.txt\n")
            << QStringList{QStringLiteral("STATUS:NOP:/nowhere/x.txt")};
        QTest::newRow("strings: one key")
            << QByteArray("GET_STRINGS:CONTEXT_MENU_ICON\n")
            << QStringList{QStringLiteral("GET_STRINGS:BEGIN"),
                   QStringLiteral("STRING:CONTEXT_MENU_ICON:Tolvary"), QStringLiteral("GET_STRINGS:END")};
        // Command words are matched without regard to case, but string keys are not. An unknown
        // key gives an empty BEGIN and END pair, no error.
        QTest::newRow("strings: key in lower case")
            << QByteArray("GET_STRINGS:context_menu_icon\n")
            << QStringList{QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("GET_STRINGS:END")};
        // Without a key all strings come, and the comparison fixes their order as well as their
        // text.
        QTest::newRow("strings: all")
            << QByteArray("GET_STRINGS\n")
            << QStringList{QStringLiteral("GET_STRINGS:BEGIN"),
                   QStringLiteral("STRING:SHARE_MENU_TITLE:Share options"),
                   QStringLiteral("STRING:FILE_ACTIONS_MENU_TITLE:File actions"),
                   QStringLiteral("STRING:FILE_ACTIVITY_MENU_TITLE:Activity"),
                   QStringLiteral("STRING:CONTEXT_MENU_TITLE:Tolvary"),
                   QStringLiteral("STRING:COPY_PRIVATE_LINK_MENU_TITLE:Copy private link to clipboard"),
                   QStringLiteral("STRING:EMAIL_PRIVATE_LINK_MENU_TITLE:Send private link by email …"),
                   QStringLiteral("STRING:CONTEXT_MENU_ICON:Tolvary"), QStringLiteral("GET_STRINGS:END")};
        QTest::newRow("menu outside every folder")
            << QByteArray("GET_MENU_ITEMS:/nowhere/x.txt\n")
            << QStringList{QStringLiteral("GET_MENU_ITEMS:BEGIN"), QStringLiteral("GET_MENU_ITEMS:END")};
    }

    // Request bytes and the whole reply, checked against a marker that follows: nothing more came.
    void transcript()
    {
        QFETCH(QByteArray, request);
        QFETCH(QStringList, reply);
        auto client = connectedClient();
        QVERIFY(client);
        // Sends the bytes as they are, where send() takes a line without its end. That makes half
        // lines, carriage returns and several lines in one write possible.
        client->sendRaw(request);
        QCOMPARE(client->readUnasked(), reply);
    }

    void partialLineWaitsForItsEnd()
    {
        auto client = connectedClient();
        QVERIFY(client);
        client->sendRaw("VER");
        // Silence has no event to wait for, so this waits a fixed 200 ms. Then the second piece
        // must complete "VER" to "VERSION" and give one reply.
        QVERIFY(client->readFor(200).isEmpty());
        client->sendRaw("SION\n");
        QCOMPARE(client->readUntil(versionLine), QStringList{versionLine});
    }

    void menuAcrossFolders()
    {
        auto client = connectedClient();
        QVERIFY(client);
        // Both files exist and are synced, each in its own folder, so the empty menu comes from
        // the mix and not from an unknown path.
        const auto reply = ask(*client,
            QStringLiteral("GET_MENU_ITEMS:") + a(QStringLiteral("f.txt")) + filesSeparator + _b->cleanPath()
                + QStringLiteral("/f.txt"),
            QStringLiteral("^GET_MENU_ITEMS:END$"));
        QCOMPARE(reply,
            QStringList({QStringLiteral("GET_MENU_ITEMS:BEGIN"), QStringLiteral("GET_MENU_ITEMS:END")}));
    }

    // Both commands go through the same checks and are expected to give the same STATUS lines.
    void retrieveStatus_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("file") << QStringLiteral("RETRIEVE_FILE_STATUS");
        QTest::newRow("folder") << QStringLiteral("RETRIEVE_FOLDER_STATUS");
    }

    // The reply repeats the request's path; the directory it names starts receiving pushes, the
    // directory below it does not.
    void retrieveStatus()
    {
        QFETCH(QString, command);
        auto client = connectedClient();
        QVERIFY(client);
        const QString file = a(QStringLiteral("sub/f.txt"));
        QCOMPARE(ask(*client, command + QLatin1Char(':') + file, QStringLiteral("^STATUS:")),
            QStringList{QStringLiteral("STATUS:OK:") + file});
        // The same path with a slash at its end must come back with that slash: an extension
        // matches the reply to its request by the text, so it gets its own spelling and not a
        // cleaned one.
        QCOMPARE(
            ask(*client, command + QLatin1Char(':') + file + QLatin1Char('/'), QStringLiteral("^STATUS:")),
            QStringList{QStringLiteral("STATUS:OK:") + file + QLatin1Char('/')});

        // The client asked about a file in "sub", so "sub/g.txt" and "sub/deeper" are delivered as
        // entries of that directory. "sub/deeper/x.txt" lies in "sub/deeper" and "f.txt" in the
        // root, and neither directory was asked about.
        api().broadcastStatusPushMessage(a(QStringLiteral("sub/g.txt")), SyncFileStatus::StatusSync);
        api().broadcastStatusPushMessage(a(QStringLiteral("sub/deeper")), SyncFileStatus::StatusSync);
        api().broadcastStatusPushMessage(a(QStringLiteral("sub/deeper/x.txt")), SyncFileStatus::StatusSync);
        api().broadcastStatusPushMessage(a(QStringLiteral("f.txt")), SyncFileStatus::StatusSync);
        QCOMPARE(client->readUnasked(),
            QStringList({QStringLiteral("STATUS:SYNC:") + a(QStringLiteral("sub/g.txt")),
                QStringLiteral("STATUS:SYNC:") + a(QStringLiteral("sub/deeper"))}));
    }

    void statusOutsideFoldersWatchesNothing()
    {
        auto client = connectedClient();
        QVERIFY(client);
        QCOMPARE(
            ask(*client, QStringLiteral("RETRIEVE_FILE_STATUS:/nowhere/x.txt"), QStringLiteral("^STATUS:")),
            QStringList{QStringLiteral("STATUS:NOP:/nowhere/x.txt")});
        // The pushed file is in the same directory as the one asked about. Had the NOP answer put
        // "/nowhere" on the client's list, this push would arrive.
        api().broadcastStatusPushMessage(QStringLiteral("/nowhere/y.txt"), SyncFileStatus::StatusSync);
        QVERIFY(client->readUnasked().isEmpty());
    }

    // Names are bytes: a trailing blank and a decomposed name address exactly that file.
    void namesAreAddressedExactly_data()
    {
        // The rows come in pairs: the name as it stands on the server gives OK, its near twin
        // without the blank or in composed form gives NOP. A lookup that trimmed or normalised
        // names would turn a NOP into an OK.
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("status");
        QTest::newRow("trailing blank") << QStringLiteral("blank.txt ") << QStringLiteral("OK");
        QTest::newRow("without the blank") << QStringLiteral("blank.txt") << QStringLiteral("NOP");
        QTest::newRow("decomposed") << QString::fromUtf8("e\xcc\x81.txt") << QStringLiteral("OK");
        QTest::newRow("composed") << QString::fromUtf8("\xc3\xa9.txt") << QStringLiteral("NOP");
    }

    void namesAreAddressedExactly()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, status);
        auto client = connectedClient();
        QVERIFY(client);
        const QString file = a(relativePath);
        QCOMPARE(ask(*client, QStringLiteral("RETRIEVE_FILE_STATUS:") + file, QStringLiteral("^STATUS:")),
            QStringList{QStringLiteral("STATUS:") + status + QLatin1Char(':') + file});
    }

    // A file name holding a line feed would forge a line of its own in a push.
    void lineBreakInNameForgesNoLine()
    {
        auto client = connectedClient();
        QVERIFY(client);
        // The forged name lies in the root, so the client has to look at the root first. Otherwise
        // the directory filter would hold the pushes back and the silence below would prove
        // nothing.
        ask(*client, QStringLiteral("RETRIEVE_FILE_STATUS:") + a(QStringLiteral("f.txt")),
            QStringLiteral("^STATUS:"));
        LogCapture log;
        const QString forged = a(QStringLiteral("a\nREGISTER_PATH:/x"));
        // Two pushes with different statuses for the same path: both are held back, yet the count
        // below allows a single warning in the log.
        api().broadcastStatusPushMessage(forged, SyncFileStatus::StatusSync);
        api().broadcastStatusPushMessage(forged, SyncFileStatus::StatusUpToDate);
        QVERIFY(client->readUnasked().isEmpty());
        QCOMPARE(log.count(QStringLiteral("Not telling the file manager about a path with a line break")), 1);

        // The same name from the server, through a run.
        _scenario->tree().putFile("a\nREGISTER_PATH:/x", "forged");
        // In this part the push comes from the sync run itself and not from a direct call. The run
        // may send other lines for the root, so only the forged beginning of a line is looked for.
        QVERIFY(sync(_a));
        const auto pushed = client->readUnasked();
        for (const auto &line : pushed)
            QVERIFY2(!line.startsWith(QStringLiteral("REGISTER_PATH:/x")), qPrintable(line));
        // Removing the file on the server and running once more takes it away locally too, so
        // later tests find the folder as it was.
        _scenario->tree().remove(_scenario->tree().find("a\nREGISTER_PATH:/x"));
        QVERIFY(sync(_a));
    }

    // After a run, a client that looked at the root hears its status and UPDATE_VIEW.
    void updateViewAfterRun()
    {
        auto client = connectedClient();
        QVERIFY(client);
        // Asking about the root puts it on the client's list; without that the status push for it
        // would be filtered out.
        ask(*client, QStringLiteral("RETRIEVE_FILE_STATUS:") + a(), QStringLiteral("^STATUS:"));
        QVERIFY(sync(_a));
        const auto pushed = client->readUnasked();
        QVERIFY2(pushed.contains(QStringLiteral("UPDATE_VIEW:") + a()),
            qPrintable(pushed.join(QLatin1Char('\n'))));
        QVERIFY(pushed.contains(QStringLiteral("STATUS:OK:") + a()));
        // The two checks above have to come first: indexOf() gives -1 for a missing line, and a
        // missing status line would satisfy this comparison on its own.
        QVERIFY(pushed.indexOf(QStringLiteral("STATUS:OK:") + a())
            < pushed.indexOf(QStringLiteral("UPDATE_VIEW:") + a()));

        // While a run is going on nothing is sent.
        _a->setSyncState(SyncResult::SyncRunning);
        api().slotUpdateFolderView(_a);
        QVERIFY(client->readUnasked().isEmpty());
        _a->setSyncState(SyncResult::Success);
    }

    void registerAndUnregisterOnce()
    {
        auto client = connectedClient();
        QVERIFY(client);
        const QString alias = _a->alias();
        // The folder was registered before this client connected, so registering it again changes
        // nothing and sends nothing.
        api().slotRegisterPath(alias);
        QVERIFY(client->readUnasked().isEmpty());

        // Two calls, one line: only the change from registered to unregistered is told. The pair
        // of calls below checks the same in the other direction and also restores the registration
        // that later clients are told about.
        api().slotUnregisterPath(alias);
        api().slotUnregisterPath(alias);
        QCOMPARE(client->readUnasked(), QStringList{QStringLiteral("UNREGISTER_PATH:") + a()});

        api().slotRegisterPath(alias);
        api().slotRegisterPath(alias);
        QCOMPARE(client->readUnasked(), QStringList{QStringLiteral("REGISTER_PATH:") + a()});

        api().slotUnregisterPath(QStringLiteral("never registered"));
        QVERIFY(client->readUnasked().isEmpty());
    }

    // In the paths "A:" and "B:" stand for the roots of the two folders and are replaced in
    // share(). "opens" says whether the share window is asked for, which is expected with the
    // verdict OK alone.
    void share_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<bool>("opens");
        QTest::newRow("outside every folder")
            << QStringLiteral("/nowhere/x.txt") << QStringLiteral("NOP") << false;
        QTest::newRow("synced file") << QStringLiteral("A:f.txt") << QStringLiteral("OK") << true;
        QTest::newRow("never synced")
            << QStringLiteral("A:new-unsynced.txt") << QStringLiteral("NOTSYNCED") << false;
        QTest::newRow("root of the whole account")
            << QStringLiteral("A:") << QStringLiteral("CANNOTSHAREROOT") << false;
        QTest::newRow("root of a server folder") << QStringLiteral("B:") << QStringLiteral("OK") << true;
        QTest::newRow("inside an encrypted folder")
            << QStringLiteral("A:sub/g.txt") << QStringLiteral("NOP") << false;
    }

    void share()
    {
        QFETCH(QString, path);
        QFETCH(QString, verdict);
        QFETCH(bool, opens);
        // "A:f.txt" becomes the root of A with "/f.txt", and "A:" alone the bare root. For "B:"
        // the slash is added only when something follows, so the root stays without one. Other
        // paths are passed on unchanged.
        if (path.startsWith(QLatin1String("A:")))
            path = a(path.mid(2));
        else if (path.startsWith(QLatin1String("B:")))
            path = _b->cleanPath() + (path.size() > 2 ? QLatin1Char('/') + path.mid(2) : QString());
        // Exists on disk but has no journal row, and with the scheduler off nothing uploads it, so
        // it stays unsynced while the request runs.
        QVERIFY(writeFile(a(QStringLiteral("new-unsynced.txt"))));
        // g.txt stands for a file of an encrypted folder: the journal knows its mangled name.
        auto record = recordOf(_a, QStringLiteral("sub/g.txt"));
        record._e2eMangledName = "0123456789abcdef";
        QVERIFY(_a->journalDb().setFileRecord(record));

        // Created before the request is sent, because a signal spy counts only what is emitted
        // after it was made.
        QSignalSpy opened(&api(), &SocketApi::shareCommandReceived);
        auto client = connectedClient();
        QVERIFY(client);
        QCOMPARE(ask(*client, QStringLiteral("SHARE:") + path, QStringLiteral("^SHARE:")),
            QStringList{QStringLiteral("SHARE:") + verdict + QLatin1Char(':') + path});
        QCOMPARE(opened.count(), opens ? 1 : 0);

        // Puts the row back, since sub/g.txt is an ordinary synced file for the other tests.
        record._e2eMangledName.clear();
        QVERIFY(_a->journalDb().setFileRecord(record));
        QFile::remove(a(QStringLiteral("new-unsynced.txt")));
    }

    // Journal rows as a server with locks, shares and encryption leaves them, set on synced files.
    void setUpMenuFixtures()
    {
        // Lock times are relative to the current second. menu() calls this setup again for each
        // row, so the remaining time of a lock does not shrink as the rows go by.
        const auto now = QDateTime::currentSecsSinceEpoch();
        // Reads a row, lets the caller edit the copy and stores it. A failed check inside returns
        // from this lambda only: it marks the test as failed but does not stop the rest of the
        // setup.
        const auto change = [this](const QString &path,
                                const std::function<void(SyncJournalFileRecord &)> &edit) {
            auto record = recordOf(_a, path);
            QVERIFY2(record.isValid(), qPrintable(path));
            edit(record);
            QVERIFY(_a->journalDb().setFileRecord(record));
        };
        // Makes an editor for a lock that began "since" seconds ago and lasts "timeout" seconds.
        const auto lockedBy = [now](qint64 since, qint64 timeout) {
            return [now, since, timeout](SyncJournalFileRecord &record) {
                record._lockInfo._locked = true;
                // The line feed is there on purpose. The menu is expected to show "Locked by Bob
                // Smith" with a blank in its place, because a raw line feed would break the entry
                // into two protocol lines.
                record._lockInfo._lockOwnerDisplayName = QStringLiteral("Bob\nSmith");
                record._lockInfo._lockOwnerId = QStringLiteral("bob");
                record._lockInfo._lockOwnerType = qint64(SyncFileItemEnums::LockOwnerType::UserLock);
                record._lockInfo._lockTime = now - since;
                record._lockInfo._lockTimeout = timeout;
            };
        };
        // 1830 seconds are 30 and a half minutes, so the menu still reads "Expires in 30 minutes"
        // after the few seconds that the setup and the request may take. With exactly 1800 the
        // number could change under way.
        change(QStringLiteral("locked.txt"), lockedBy(0, 1830));
        // Began 3600 seconds ago and lasted 60, so it ended 3540 seconds ago. The row expects "0
        // minutes" and not a negative number.
        change(QStringLiteral("expired.txt"), lockedBy(3600, 60));
        // Shared but not by the user: this combination makes the menu offer LEAVESHARE.
        change(QStringLiteral("shared.txt"), [](SyncJournalFileRecord &record) {
            record._isShared = true;
            record._sharedByMe = false;
        });
        change(QStringLiteral("noreshare.txt"), [](SyncJournalFileRecord &record) {
            record._remotePerm.removePermission(RemotePermissions::CanReshare);
        });
        change(QStringLiteral("enc"), [](SyncJournalFileRecord &record) {
            record._e2eEncryptionStatus =
                EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        });
        // Marked as shared as well as encrypted: the expected menu still holds no LEAVESHARE
        // entry, so encryption has the last word on that.
        change(QStringLiteral("enc/secret.txt"), [](SyncJournalFileRecord &record) {
            record._e2eEncryptionStatus =
                EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
            record._e2eMangledName = "5e0d6c0a2f";
            record._isShared = true;
        });
        // These files exist only on disk and have no journal rows. They stand for new items and
        // conflict copies, each once in the writable root and once in the read-only folder,
        // because the menu differs between the two.
        QVERIFY(writeFile(a(QStringLiteral("new.txt"))));
        QVERIFY(writeFile(a(QStringLiteral("readonly/new.txt"))));
        QVERIFY(writeFile(a(QStringLiteral("f (conflicted copy 2024-01-01 101010).txt"))));
        QVERIFY(writeFile(a(QStringLiteral("readonly/r (conflicted copy 2024-01-01 101010).txt"))));
    }

    void menu_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("entries");
        // An entry reads command, flags, text. The flag "d" marks one that is shown but cannot be
        // chosen, and an empty flag leaves two colons side by side.
        const auto item = [](const char *entry) -> QString {
            return QStringLiteral("MENU_ITEM:") + QString::fromUtf8(entry);
        };

        QTest::newRow("synced file") << QStringLiteral("f.txt")
                                     << QStringList{item("ACTIVITY::Activity"),
                                            item("OPEN_PRIVATE_LINK::Open in browser"),
                                            item("LOCK_FILE::Lock file"), item("SHARE::Share options"),
                                            item("FILE_ACTIONS:d:File actions")};
        // For a type the server has an editor for, EDIT takes the place of the private link under
        // the same text "Open in browser".
        QTest::newRow("file of a direct editor")
            << QStringLiteral("notes.md")
            << QStringList{item("ACTIVITY::Activity"), item("EDIT::Open in browser"),
                   item("LOCK_FILE::Lock file"), item("SHARE::Share options"),
                   item("FILE_ACTIONS:d:File actions")};
        // Without a journal row the entries that need the item on the server are disabled, while
        // locking stays available.
        QTest::newRow("never uploaded")
            << QStringLiteral("new.txt")
            << QStringList{item("ACTIVITY:d:Activity"), item("OPEN_PRIVATE_LINK:d:Open in browser"),
                   item("LOCK_FILE::Lock file"), item("SHARE:d:Share options"),
                   item("FILE_ACTIONS:d:File actions")};
        // The same as for a new file elsewhere, and in addition the two ways out for an item that
        // cannot go up: move it to another place or delete it.
        QTest::newRow("never uploaded into a read-only folder")
            << QStringLiteral("readonly/new.txt")
            << QStringList{item("ACTIVITY:d:Activity"), item("OPEN_PRIVATE_LINK:d:Open in browser"),
                   item("LOCK_FILE::Lock file"), item("SHARE:d:Share options"),
                   item("FILE_ACTIONS:d:File actions"), item("MOVE_ITEM::Move and upload …"),
                   item("DELETE_ITEM::Delete")};
        QTest::newRow("conflict copy")
            << QStringLiteral("f (conflicted copy 2024-01-01 101010).txt")
            << QStringList{item("ACTIVITY:d:Activity"), item("OPEN_PRIVATE_LINK:d:Open in browser"),
                   item("LOCK_FILE::Lock file"), item("SHARE:d:Share options"),
                   item("FILE_ACTIONS:d:File actions"), item("RESOLVE_CONFLICT::Resolve conflict …")};
        // In a read-only folder a conflict copy gets the move and delete entries in place of
        // RESOLVE_CONFLICT, and with other texts than a plain new file has.
        QTest::newRow("conflict copy in a read-only folder")
            << QStringLiteral("readonly/r (conflicted copy 2024-01-01 101010).txt")
            << QStringList{item("ACTIVITY:d:Activity"), item("OPEN_PRIVATE_LINK:d:Open in browser"),
                   item("LOCK_FILE::Lock file"), item("SHARE:d:Share options"),
                   item("FILE_ACTIONS:d:File actions"), item("MOVE_ITEM::Move, rename and upload …"),
                   item("DELETE_ITEM::Delete local changes")};
        // ENCRYPT appears for this folder because it is empty and not encrypted; the row after it
        // shows the entry gone once the folder is encrypted. No ACTIVITY or LOCK_FILE is expected
        // for folders.
        QTest::newRow("empty synced top folder")
            << QStringLiteral("emptyserver")
            << QStringList{item("OPEN_PRIVATE_LINK::Open in browser"), item("ENCRYPT::Encrypt"),
                   item("SHARE::Share options"), item("FILE_ACTIONS:d:File actions")};
        QTest::newRow("encrypted top folder, secure drop")
            << QStringLiteral("enc")
            << QStringList{item("OPEN_PRIVATE_LINK:d:Open in browser"), item("SHARE::Share options"),
                   item("FILE_ACTIONS:d:File actions")};
        QTest::newRow("inside an encrypted folder")
            << QStringLiteral("enc/secret.txt")
            << QStringList{item("ACTIVITY:d:Activity"), item("OPEN_PRIVATE_LINK:d:Open in browser"),
                   item("LOCK_FILE::Lock file"), item("SHARE:d:Share options"),
                   item("FILE_ACTIONS:d:File actions")};
        // The two lock lines come first and are for information only, and LOCK_FILE is absent.
        QTest::newRow("locked by another user")
            << QStringLiteral("locked.txt")
            << QStringList{item("LOCKED_FILE_OWNER:d:Locked by Bob Smith"),
                   item("LOCKED_FILE_DATE:d:Expires in 30 minutes"), item("ACTIVITY::Activity"),
                   item("OPEN_PRIVATE_LINK::Open in browser"), item("SHARE::Share options"),
                   item("FILE_ACTIONS:d:File actions")};
        // A lock whose time is over is still listed as a lock, and LOCK_FILE does not come back by
        // itself.
        QTest::newRow("expired lock")
            << QStringLiteral("expired.txt")
            << QStringList{item("LOCKED_FILE_OWNER:d:Locked by Bob Smith"),
                   item("LOCKED_FILE_DATE:d:Expires in 0 minutes"), item("ACTIVITY::Activity"),
                   item("OPEN_PRIVATE_LINK::Open in browser"), item("SHARE::Share options"),
                   item("FILE_ACTIONS:d:File actions")};
        QTest::newRow("shared with the user")
            << QStringLiteral("shared.txt")
            << QStringList{item("ACTIVITY::Activity"), item("OPEN_PRIVATE_LINK::Open in browser"),
                   item("LOCK_FILE::Lock file"), item("LEAVESHARE::Leave this share"),
                   item("SHARE::Share options"), item("FILE_ACTIONS:d:File actions")};
        QTest::newRow("no resharing")
            << QStringLiteral("noreshare.txt")
            << QStringList{item("ACTIVITY::Activity"), item("OPEN_PRIVATE_LINK::Open in browser"),
                   item("LOCK_FILE::Lock file"), item("DISABLED:d:Resharing this file is not allowed"),
                   item("FILE_ACTIONS:d:File actions")};
        // The row for several items of one folder without virtual files: nothing is offered
        // between BEGIN and END.
        QTest::newRow("two files of one folder")
            << QStringLiteral("f.txt") + filesSeparator + QStringLiteral("notes.md") << QStringList();
    }

    void menu()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, entries);
        setUpMenuFixtures();
        // Every part is made absolute on its own and the parts are joined with the same separator
        // again, since the protocol expects full paths throughout.
        QStringList paths;
        for (const auto &part : path.split(filesSeparator))
            paths.append(a(part));
        auto client = connectedClient();
        QVERIFY(client);
        auto reply = ask(*client, QStringLiteral("GET_MENU_ITEMS:") + paths.join(filesSeparator),
            QStringLiteral("^GET_MENU_ITEMS:END$"));
        // Guards the two removals below, which must not run on an empty list. What is left after
        // them is compared with the entries in their exact order.
        QVERIFY(reply.size() >= 2);
        QCOMPARE(reply.takeFirst(), QStringLiteral("GET_MENU_ITEMS:BEGIN"));
        reply.removeLast();
        QCOMPARE(reply, entries);
    }

    // Where the server gave another encrypted folder than the one synced, the folder's menu
    // offers to take it; taking it binds the place to the offered folder and ends the offer.
    void takeEncryptedFolder()
    {
        setUpMenuFixtures();
        auto &journal = _a->journalDb();
        // Writes the state that a server answer would leave: the place is bound to folder 12 and
        // another folder is on offer. The offered id has the server's long form, and taking it
        // stores "77", without the leading zeros and without the text behind the number.
        journal.setE2EeFolderAt(QStringLiteral("enc"), R"({"folder":"12","offered":"00000077tvtest0"})");
        auto client = connectedClient();
        QVERIFY(client);
        const auto menuOf = [this, &client](const QString &path) {
            return ask(
                *client, QStringLiteral("GET_MENU_ITEMS:") + a(path), QStringLiteral("^GET_MENU_ITEMS:END$"));
        };
        const QString entry =
            QStringLiteral("MENU_ITEM:TAKE_ENCRYPTED_FOLDER::Take the new encrypted folder");
        QVERIFY(menuOf(QStringLiteral("enc")).contains(entry));
        QVERIFY(!menuOf(QStringLiteral("emptyserver")).contains(entry));

        // The first request names a file nothing is offered for, so it must change nothing and
        // must not get in the way of the valid one behind it.
        client->send(QStringLiteral("TAKE_ENCRYPTED_FOLDER:") + a(QStringLiteral("f.txt")));
        client->send(QStringLiteral("TAKE_ENCRYPTED_FOLDER:") + a(QStringLiteral("enc")));
        // Polled, because send() returns before the command has been carried out. Once the offer
        // is gone the new binding can be read.
        QTRY_VERIFY(FolderMetadataTrust::offeredFolderId(&journal, QStringLiteral("enc")).isEmpty());
        QCOMPARE(QJsonDocument::fromJson(journal.e2EeFolderAt(QStringLiteral("enc")))
                     .object()
                     .value(QStringLiteral("folder")),
            QJsonValue(QStringLiteral("77")));
        QVERIFY(!menuOf(QStringLiteral("enc")).contains(entry));
    }

    // Availability entries of a folder with virtual files: the pairs of the combined state.
    void availabilityMenu_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("entries");
        // Builds the three availability lines. "pin" and "free" say whether the entries for
        // keeping a file and for freeing its space can be chosen; the first line only names the
        // current state and is disabled in all rows.
        const auto entries = [](const char *current, bool pin, bool free) {
            return QStringList{QStringLiteral("MENU_ITEM:CURRENT_PIN:d:") + QString::fromUtf8(current),
                QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY:")
                    + (pin ? QStringLiteral(":") : QStringLiteral("d:"))
                    + QStringLiteral("Make always available locally"),
                QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY:")
                    + (free ? QStringLiteral(":") : QStringLiteral("d:"))
                    + QStringLiteral("Free up local space")};
        };
        QTest::newRow("always local")
            << QStringList{QStringLiteral("local.txt")} << entries("Always available locally", false, true);
        QTest::newRow("placeholder") << QStringList{QStringLiteral("online.txt.tolvf")}
                                     << entries("Available online only", true, false);
        // One pinned and one merely downloaded file: both have their content, so the common state
        // is "Currently available locally". Both actions stay open, since either would still
        // change something.
        QTest::newRow("always local and hydrated") << QStringList{QStringLiteral("local.txt"),
            QStringLiteral("hydrated.txt")} << entries("Currently available locally", true, true);
        // As soon as one of the files is a placeholder, the common text changes to "Some available
        // online only".
        QTest::newRow("hydrated and placeholder") << QStringList{QStringLiteral("hydrated.txt"),
            QStringLiteral("online.txt.tolvf")} << entries("Some available online only", true, true);
    }

    void availabilityMenu()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, entries);
        // Checked before the folder is asked for, because without the plug-in it could not be made
        // and the test would fail instead of being skipped.
        if (!isVfsPluginAvailable(Vfs::WithSuffix))
            QSKIP("the suffix plug-in of this build cannot be loaded");
        auto *folder = virtualFilesFolder();
        QVERIFY(folder);
        // The account stands disconnected: the availability entries come all the same.
        QStringList paths;
        for (const auto &file : files)
            paths.append(folder->cleanPath() + QLatin1Char('/') + file);
        auto client = connectedClient();
        QVERIFY(client);
        auto reply = ask(*client, QStringLiteral("GET_MENU_ITEMS:") + paths.join(filesSeparator),
            QStringLiteral("^GET_MENU_ITEMS:END$"));
        QVERIFY(reply.size() >= 2);
        reply.removeFirst();
        reply.removeLast();
        // A single file has its single-item entries first.
        QCOMPARE(reply.mid(reply.size() - entries.size()), entries);
    }

    // MAKE_ONLINE_ONLY over three paths: the two inside the folder change, the third is skipped.
    void makeOnlineOnly()
    {
        if (!isVfsPluginAvailable(Vfs::WithSuffix))
            QSKIP("the suffix plug-in of this build cannot be loaded");
        auto *folder = virtualFilesFolder();
        QVERIFY(folder);
        LogCapture log;
        auto client = connectedClient();
        QVERIFY(client);
        const QString root = folder->cleanPath() + QLatin1Char('/');
        // The path outside stands between the two valid ones, so the last file changes only if the
        // loop goes on past a path that belongs to no folder.
        client->send(QStringLiteral("MAKE_ONLINE_ONLY:") + root + QStringLiteral("local.txt") + filesSeparator
            + QStringLiteral("/nowhere/x.txt") + filesSeparator + root + QStringLiteral("hydrated.txt"));
        // No reply is expected for this command. Reading up to the marker makes sure the line was
        // handled before the pin states are looked at.
        client->readUnasked();
        QCOMPARE(*folder->vfs().pinState(QStringLiteral("local.txt")), PinState::OnlineOnly);
        QCOMPARE(*folder->vfs().pinState(QStringLiteral("hydrated.txt")), PinState::OnlineOnly);
        QCOMPARE(log.count(QStringLiteral("Could not set pin state")), 0);
        // Put back what the availability rows read.
        QVERIFY(folder->vfs().setPinState(QStringLiteral("local.txt"), PinState::AlwaysLocal));
        QVERIFY(folder->vfs().setPinState(QStringLiteral("hydrated.txt"), PinState::Unspecified));
    }

    // LOCK_FILE sends one LOCK and marks the file's own journal rows for discovery, in a folder of
    // a server sub-folder, where the server path would name no row. The lock reply rewrites the
    // file's row, so its directory's row tells.
    void lockFile()
    {
        auto &journal = _scenario->server().journal();
        // The server's log grows over the whole test program, so the number of LOCK requests is
        // taken as a difference and not as a total.
        const int before = journal.count("LOCK");
        // The directory's ETag must not carry the mark yet, or finding it there at the end would
        // say nothing about the lock command.
        QVERIFY(recordOf(_b, QStringLiteral("sub"))._etag != "_invalid_");
        QSignalSpy locked(_scenario->accountState()->account().data(), &Account::lockFileSuccess);
        auto client = connectedClient();
        QVERIFY(client);
        // Folder B maps "/Bremote", so the local "sub/f.txt" is "Bremote/sub/f.txt" on the server.
        // The request must carry the long path, the journal rows must be found by the short one.
        client->send(QStringLiteral("LOCK_FILE:") + _b->cleanPath() + QStringLiteral("/sub/f.txt"));
        QVERIFY(locked.wait(10000));
        QCOMPARE(journal.count("LOCK") - before, 1);
        QCOMPARE(journal.matching("LOCK").last().path,
            QByteArray("/remote.php/dav/files/alice/Bremote/sub/f.txt"));
        // "_invalid_" in place of the ETag makes the next discovery look into the directory again
        // instead of taking it as unchanged.
        QCOMPARE(recordOf(_b, QStringLiteral("sub"))._etag, QByteArray("_invalid_"));
        QVERIFY(recordOf(_b, QStringLiteral("sub/f.txt"))._lockInfo._locked);
    }

    // A lock's outcome sets the local file's write bits: a path through a link below the folder,
    // even one whose record the journal still holds, asks the server nothing.
    void lockThroughLink_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("LOCK_FILE") << "LOCK_FILE";
        QTest::newRow("UNLOCK_FILE") << "UNLOCK_FILE";
    }

    void lockThroughLink()
    {
        QFETCH(QString, command);
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("f.txt")), "outside"));
        // The real folder is renamed away and a link to the outside folder put in its place, while
        // the journal still holds the row of "sub/f.txt". A lookup in the journal alone would
        // therefore accept the path.
        const QString sub = _b->cleanPath() + QStringLiteral("/sub");
        QVERIFY(recordOf(_b, QStringLiteral("sub/f.txt")).isValid());
        QVERIFY(QFile::rename(sub, sub + QStringLiteral(".real")));
        // Set up after the first rename, so it also puts things back when making the link fails.
        // Removing "sub" takes away the link itself and not the folder it leads to, and that frees
        // the name for the real folder.
        const auto restore = qScopeGuard([&sub] {
            QFile::remove(sub);
            QFile::rename(sub + QStringLiteral(".real"), sub);
        });
        QVERIFY(QFile::link(outside.path(), sub));
        auto &journal = _scenario->server().journal();
        const int before = journal.count("LOCK") + journal.count("UNLOCK");
        LogCapture log;
        auto client = connectedClient();
        QVERIFY(client);
        client->send(command + QLatin1Char(':') + sub + QStringLiteral("/f.txt"));
        // The warning shows that the command was looked at and refused. The short wait after it
        // leaves time for a request that might still be on its way before the counts are compared.
        QTRY_VERIFY(log.contains(QStringLiteral("request for a path through the symbolic link")));
        QTest::qWait(200);
        QCOMPARE(journal.count("LOCK") + journal.count("UNLOCK"), before);
    }

    // EDIT asks the server to open the file in its editor and opens the address it gives.
    void edit()
    {
        // Catches the address that would otherwise open a browser. The path and the scheme are
        // then checked on it.
        UrlCapture urls;
        auto client = connectedClient();
        QVERIFY(client);
        client->send(QStringLiteral("EDIT:") + a(QStringLiteral("notes.md")));
        QTRY_COMPARE_WITH_TIMEOUT(urls.urls().size(), 1, 10000);
        const QUrl opened = urls.urls().first();
        QCOMPARE(opened.scheme(), QStringLiteral("http"));
        QVERIFY2(opened.path().startsWith(QStringLiteral("/apps/text/edit/")), qPrintable(opened.toString()));
        const auto &request = _scenario->server().journal().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QVERIFY(request.path.contains("directEditing/open"));

        // No editor for the type: nothing is asked (the account's own polls may go on meanwhile).
        const auto before = _scenario->server().journal().count("POST");
        // f.txt is a type without an editor. Only POST requests are counted, since opening an
        // editor is a POST while other requests may come in at any time.
        client->send(QStringLiteral("EDIT:") + a(QStringLiteral("f.txt")));
        client->readUnasked();
        QTest::qWait(200);
        QCOMPARE(_scenario->server().journal().count("POST"), before);
    }

    // An item of an encrypted folder is never asked for by its plain path: its private link goes
    // by its server name, and no server editor is asked to open it.
    void encryptedItemKeepsItsPlainPath_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("file");
        QTest::newRow("private link") << QStringLiteral("COPY_PRIVATE_LINK") << QStringLiteral("sub/g.txt");
        QTest::newRow("server editor") << QStringLiteral("EDIT") << QStringLiteral("notes.md");
    }
    void encryptedItemKeepsItsPlainPath()
    {
        QFETCH(QString, command);
        QFETCH(QString, file);
        const auto before = recordOf(_a, file);
        QVERIFY(before.isValid());
        // Two copies: one is changed and stored, the other stays untouched for the guard, which
        // writes it back however the test ends.
        auto record = before;
        const QByteArray serverName = "enc/0123456789abcdef0123456789abcdef";
        record._e2eMangledName = serverName;
        QVERIFY(_a->journalDb().setFileRecord(record));
        const auto restore = qScopeGuard([this, &before] { QVERIFY(_a->journalDb().setFileRecord(before)); });
        auto &journal = _scenario->server().journal();
        // Marks where this test's part of the request log starts; the loop at the end begins
        // there.
        const qsizetype sent = journal.size();
        auto client = connectedClient();
        QVERIFY(client);
        client->send(command + QLatin1Char(':') + a(file));
        client->readUnasked();
        // For the private link the lookup by server name has to show up, and waiting for it also
        // makes sure that there is something to examine. For the editor no request is expected, so
        // a fixed wait has to do.
        if (command == QLatin1String("COPY_PRIVATE_LINK"))
            QTRY_COMPARE_WITH_TIMEOUT(
                journal.count("PROPFIND", QStringLiteral("/%1$").arg(QString::fromLatin1(serverName))), 1,
                10000);
        else
            QTest::qWait(300);
        const auto entries = journal.entries();
        for (qsizetype i = sent; i < entries.size(); ++i) {
            const auto &request = entries.at(i);
            // Path and query are looked at together, the query after percent decoding, so an
            // encoded form of the plain name would be found as well.
            const QByteArray named = request.path + ' ' + QByteArray::fromPercentEncoding(request.query);
            QVERIFY2(!named.contains(file.toUtf8()), named.constData());
        }
    }

    void activityAndFileActionsSignals_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("activity") << QStringLiteral("ACTIVITY");
        QTest::newRow("file actions") << QStringLiteral("FILE_ACTIONS");
    }

    // Both open their window even for a path outside every folder, with the cleaned path.
    void activityAndFileActionsSignals()
    {
        QFETCH(QString, command);
        // Both signals are watched whichever command is sent. The sum of 1 rules out that the
        // other window is opened as well or that one is opened twice.
        QSignalSpy activity(&api(), &SocketApi::fileActivityCommandReceived);
        QSignalSpy actions(&api(), &SocketApi::fileActionsCommandReceived);
        auto client = connectedClient();
        QVERIFY(client);
        client->send(command + QStringLiteral(":/nowhere/dir/"));
        client->readUnasked();
        auto &spy = command == QLatin1String("ACTIVITY") ? activity : actions;
        QCOMPARE(activity.count() + actions.count(), 1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toString(), QStringLiteral("/nowhere/dir"));
    }

    // ENCRYPT runs after the read handler: without keys it only explains; with them the folder
    // named by the record's path and file id is encrypted on the server and its record marked;
    // a file is refused, and a refusal of the server is shown with its reason.
    void encrypt()
    {
        // One test in three stages that build on each other: no keys, keys with a successful run,
        // and a refusal by the server. The lists of box titles and texts keep growing, so the
        // expected size goes from 1 to 2 to 3.
        auto client = connectedClient();
        QVERIFY(client);
        QStringList boxes;
        QStringList texts;
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&boxes, &texts](QDialog *dialog) {
                boxes.append(dialog->windowTitle());
                texts.append(static_cast<QMessageBox *>(dialog)->text());
                dialog->accept();
            });
        const QString folder = a(QStringLiteral("emptyserver"));
        auto &server = _scenario->server();
        // Reads the property straight from the server's tree, so it shows what the server holds
        // and not what the client believes. The path must exist there, since the result of find()
        // is used unchecked.
        const auto flagged = [&server](const QByteArray &path) {
            return server.tree(QStringLiteral("alice"))
                .find(path)
                ->properties.contains(HVC::TestServer::ServerTree::propertyKey(bvNamespaceC, "is-encrypted"));
        };

        client->send(QStringLiteral("ENCRYPT:") + folder);
        QTRY_COMPARE(boxes, QStringList{QStringLiteral("Failed to encrypt folder at \"emptyserver\"")});
        QVERIFY(!flagged("emptyserver"));

        const auto account = _scenario->accountState()->account();
        // Gives the account keys in the middle of the test; they are taken away again at the end
        // because encryptBoxesDrawNamesAsText() starts from an account without keys.
        TestSupport::installEncryptionIdentity(account, QStringLiteral("alice"));
        const int flagRequests = server.journal().count("PUT", QStringLiteral("/encrypted/"));
        // Three lines in one write. The file is refused without a box and the folder is accepted,
        // so exactly one more box may appear for the two requests.
        client->sendRaw(QStringLiteral("ENCRYPT:%1\nENCRYPT:%2\nVERSION\n")
                            .arg(a(QStringLiteral("f.txt")), folder)
                            .toUtf8());
        // Queued: the line after it is answered before the job starts.
        QVERIFY(!client->readUntil(versionLine, 5000).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, 20000);
        QCOMPARE(boxes.last(), QStringLiteral("Folder encrypted successfully"));
        QCOMPARE(server.journal().count("PUT", QStringLiteral("/encrypted/")), flagRequests + 1);
        QVERIFY(flagged("emptyserver"));
        const QByteArray id = recordOf(_a, QStringLiteral("emptyserver")).numericFileId();
        // After success the folder must have its metadata on the server and no lock left: a
        // remaining lock token would mean the job did not release it.
        QVERIFY(_encryption->metadata(id));
        QVERIFY(_encryption->lockToken(id).isEmpty());
        QCOMPARE(recordOf(_a, QStringLiteral("emptyserver"))._e2eEncryptionStatus,
            HVC::EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);

        // The server refuses the flag: the reason is shown, nothing is marked.
        server.faults().add(HVC::TestServer::Fault::onPath(QStringLiteral("/encrypted/")).once().reply(403));
        client->send(QStringLiteral("ENCRYPT:") + a(QStringLiteral("readonly")));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 3, 20000);
        QCOMPARE(boxes.last(), QStringLiteral("Failed to encrypt folder"));
        QVERIFY(texts.last().contains(QLatin1String("readonly")));
        QVERIFY(!flagged("readonly"));
        QVERIFY(!recordOf(_a, QStringLiteral("readonly")).isE2eEncrypted());

        // Clears the mnemonic, so the account counts as not set up for encryption again.
        QVERIFY(QMetaObject::invokeMethod(account->e2e(), "setMnemonic", Q_ARG(QString, QString())));
    }

    // The boxes of ENCRYPT draw the server's display name, the folder's name and the server's
    // error text as they are: no markup, no image read, no link to click.
    void encryptBoxesDrawNamesAsText()
    {
        QTemporaryDir images;
        const QString probe = images.filePath(QStringLiteral("probe.png"));
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(probe));
        // Made after the image was saved, so that the writing is not counted, and checked to be
        // working, since a dead watch would report no access whatever the boxes do.
        OpenWatch watch(probe);
        QVERIFY(watch.isValid());
        // A name holds no "/": its image is named relative to the working folder.
        const QString previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(images.path()));
        const QString serverText =
            QStringLiteral("<b>Alice</b><img src=\"%1\"><a href=\"file:///etc/passwd\">passwd</a>")
                .arg(QUrl::fromLocalFile(probe).toString());
        const QString folderName =
            QStringLiteral("<b>f</b><img src=\"probe.png\"><a href=\"passwd\">open</a>");
        auto &tree = _scenario->tree();
        tree.mkpath(folderName.toUtf8());
        const auto account = _scenario->accountState()->account();
        const QString previousName = account->davDisplayName();
        account->setDavDisplayName(serverText);
        // Undoes the working folder, the display name, the keys and the server folder, also when a
        // check fails half way. The run at the end comes last, as it has to see the folder gone
        // from the server.
        const auto restore = qScopeGuard([&] {
            QDir::setCurrent(previousDir);
            account->setDavDisplayName(previousName);
            QMetaObject::invokeMethod(account->e2e(), "setMnemonic", Q_ARG(QString, QString()));
            tree.remove(tree.find(folderName.toUtf8()));
            sync(_a);
        });
        QVERIFY(sync(_a));
        QVERIFY(recordOf(_a, folderName).isValid());

        // What one box looked like, copied while it was open: the label is gone once the box
        // closes, so the checks cannot look at it later.
        struct Shown
        {
            QString title;
            QString text;
            bool rich;
            bool link;
        };
        QList<Shown> shown;
        // Catches addresses of these three schemes, so a link that did react to a click would be
        // noted here and not open a program.
        UrlCapture opened({QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")});
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&shown](QDialog *dialog) {
                // "qt_msgbox_label" is the object name Qt gives to the text label of a message
                // box. State and screenshot are taken before the clicks, and the button is pressed
                // last because that ends the box.
                auto *label = dialog->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
                shown.append(
                    {dialog->windowTitle(), shownText(label), rendersRichText(label), showsLink(label)});
                Screenshot::save(dialog, QStringLiteral("socket-encrypt-box-%1").arg(shown.size()));
                clickAllOver(label);
                static_cast<QMessageBox *>(dialog)->button(QMessageBox::Ok)->click();
            });
        auto client = connectedClient();
        QVERIFY(client);

        // Without keys: the display name.
        client->send(QStringLiteral("ENCRYPT:") + a(folderName));
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 20000);
        QCOMPARE(shown.at(0).title, QStringLiteral("Failed to encrypt folder at \"%1\"").arg(folderName));
        QCOMPARE(shown.at(0).text,
            QStringLiteral(
                "The account %1 does not have end-to-end encryption configured. Please configure this in "
                "your account settings to enable folder encryption.")
                .arg(serverText));

        // With keys, refused by the server: the folder's name and the server's text.
        TestSupport::installEncryptionIdentity(account, QStringLiteral("alice"));
        // The error text travels in a response header, so the server decides what the box has to
        // show. Like the display name, it holds a bold tag, an image and a link.
        _scenario->server().faults().add(HVC::TestServer::Fault::onPath(QStringLiteral("/encrypted/"))
                                             .once()
                                             .withHeader("HV-ErrorString", serverText.toUtf8())
                                             .reply(403));
        client->send(QStringLiteral("ENCRYPT:") + a(folderName));
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 20000);
        QCOMPARE(shown.at(1).title, QStringLiteral("Failed to encrypt folder"));
        QCOMPARE(shown.at(1).text,
            QStringLiteral("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2")
                .arg(folderName, serverText));

        for (const auto &box : std::as_const(shown)) {
            QVERIFY(!box.rich);
            QVERIFY(!box.link);
        }
        QVERIFY(opened.urls().isEmpty());
        // Asked only after both boxes are through: a single read of the image by either of them
        // would be enough to fail.
        QVERIFY(!watch.opened());
    }

    // DELETE_ITEM acts only where the menu offers it: never on a folder's root or a synced file,
    // and a conflict copy goes only after the user said yes.
    void deleteItem_data()
    {
        // "asked" says whether a question appears and "kept" whether the item is still there at
        // the end. In the refused rows the answer is yes, so the item can only survive because
        // nobody was asked.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("kept");
        QTest::newRow("root of the folder") << QString() << QStringLiteral("&Yes") << false << true;
        QTest::newRow("synced file") << QStringLiteral("f.txt") << QStringLiteral("&Yes") << false << true;
        QTest::newRow("conflict copy, declined")
            << QStringLiteral("readonly/d (conflicted copy 2024-01-01 101010).txt") << QStringLiteral("&No")
            << true << true;
        QTest::newRow("conflict copy, confirmed")
            << QStringLiteral("readonly/d (conflicted copy 2024-01-01 101010).txt") << QStringLiteral("&Yes")
            << true << false;
    }

    void deleteItem()
    {
        QFETCH(QString, path);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, kept);
        const QString file = a(path);
        // For the root there is nothing to write. f.txt gets other content on disk but keeps its
        // journal row, so it still counts as a synced file.
        if (!path.isEmpty())
            QVERIFY(writeFile(file, "local changes"));
        DialogDriver driver;
        driver.clickInMessageBoxes(answer);
        LogCapture log;
        auto client = connectedClient();
        QVERIFY(client);
        client->send(QStringLiteral("DELETE_ITEM:") + file);
        client->readUnasked();
        // A refusal shows no box and is recognised by its warning in the log; the other branch
        // waits for the question to be answered. Both wait, because the command may run after its
        // line was read.
        if (asked)
            QTRY_COMPARE(driver.answered(), 1);
        else
            QTRY_COMPARE(log.count(QStringLiteral(
                             "Ignoring DELETE_ITEM request for an item the menu offers no deletion for")),
                1);
        QCOMPARE(driver.answered(), asked ? 1 : 0);
        QCOMPARE(QFileInfo::exists(file), kept);
        QVERIFY(QFileInfo(a()).isDir());
        // Removes the conflict copy that was declined. f.txt stays, since other tests need it.
        if (!path.isEmpty() && path != QLatin1String("f.txt"))
            QFile::remove(file);
    }

    // RESOLVE_CONFLICT shows both versions; a copy whose base is unknown shows nothing, rather than
    // offering the folder itself as the server version.
    void resolveConflict()
    {
        QStringList shown;
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<ConflictDialog *>(dialog) != nullptr; },
            [&shown](QDialog *dialog) {
                // The dialog is asked which two files it was given and is then rejected, so
                // nothing is resolved and the files stay as they are.
                auto *conflict = static_cast<ConflictDialog *>(dialog);
                shown << conflict->localVersionFilename() << conflict->remoteVersionFilename();
                dialog->reject();
            });
        LogCapture log;
        auto client = connectedClient();
        QVERIFY(client);
        const QString copy = a(QStringLiteral("f (conflicted copy 2024-01-01 101010).txt"));
        const QString caseClash = a(QStringLiteral("F (case clash from 2024-01-01 101010).txt"));
        QVERIFY(writeFile(copy));
        QVERIFY(writeFile(caseClash));
        // The case clash goes first: had it opened a dialog, its names would stand in front of the
        // others and the exact comparison below would fail.
        client->send(QStringLiteral("RESOLVE_CONFLICT:") + caseClash);
        client->send(QStringLiteral("RESOLVE_CONFLICT:") + copy);
        // The base comes from the copy's name: without " (conflicted copy 2024-01-01 101010)" it
        // is "f.txt", in the same folder.
        QTRY_COMPARE(shown, QStringList({copy, a(QStringLiteral("f.txt"))}));
        QCOMPARE(
            log.count(QStringLiteral("Ignoring RESOLVE_CONFLICT request for a conflict without a base file")),
            1);
        QFile::remove(caseClash);
    }

    // MOVE_ITEM offers the folder's root for an item its read-only folder refused and moves it
    // there when the user accepts.
    void moveItem()
    {
        const QString file = a(QStringLiteral("readonly/move-me.txt"));
        const QString target = a(QStringLiteral("move-me.txt"));
        QVERIFY(writeFile(file, "only here"));
        QString offered;
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QFileDialog *>(dialog) != nullptr; },
            [&offered](QDialog *dialog) {
                auto *files = static_cast<QFileDialog *>(dialog);
                // Reads the suggestion before accepting it. The dialog is not told where to go, so
                // the move ends at the place the program itself proposes.
                const auto selected = files->selectedFiles();
                offered = selected.isEmpty() ? QString() : selected.first();
                // accept() is not public in QFileDialog, hence the call by name. Queued, it runs
                // after this handler has returned and not from inside it.
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
            });
        auto client = connectedClient();
        QVERIFY(client);
        client->send(QStringLiteral("MOVE_ITEM:") + file);
        QTRY_VERIFY(QFileInfo::exists(target));
        QCOMPARE(offered, target);
        QVERIFY(!QFileInfo::exists(file));
        QFile moved(target);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("only here"));
        QFile::remove(target);
    }

    // MOVE_ITEM takes the item only to a place in its own sync folder: a place the user chose
    // outside it is refused with the reason, and the item stays.
    void moveItemOutsideTheFolderIsRefused()
    {
        const QString file = a(QStringLiteral("readonly/move-me.txt"));
        QVERIFY(writeFile(file, "only here"));
        const auto removeFile = qScopeGuard([&file] { QFile::remove(file); });
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("move-me.txt"));
        QStringList boxes;
        DialogDriver driver;
        driver.onDialog(
            [](QDialog *dialog) {
                return qobject_cast<QMessageBox *>(dialog) != nullptr
                    || qobject_cast<QFileDialog *>(dialog) != nullptr;
            },
            [&](QDialog *dialog) {
                // Two kinds of dialog are expected one after the other: the file dialog, where a
                // target outside is chosen, and then the box with the reason for the refusal.
                if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                    boxes.append(box->text());
                    box->button(QMessageBox::Ok)->click();
                    return;
                }
                auto *files = static_cast<QFileDialog *>(dialog);
                files->selectFile(target);
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
            });
        LogCapture log;
        auto client = connectedClient();
        QVERIFY(client);
        client->send(QStringLiteral("MOVE_ITEM:") + file);
        // A request that is bound to be ignored and whose path shows up in the log. Commands of
        // this kind run in order, so this entry means the move before it has finished.
        client->send(QStringLiteral("DELETE_ITEM:/nowhere/fence"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("/nowhere/fence")), 20000);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.constFirst().startsWith(QStringLiteral("Moving file failed"))
                && boxes.constFirst().contains(QStringLiteral("is not inside the sync folder")),
            qPrintable(boxes.constFirst()));
        QVERIFY(!QFileInfo::exists(target));
        // The item has to be still there with its content, not just missing at the target: a move
        // that failed half way would otherwise pass.
        QCOMPARE(contentOf(file), QByteArray("only here"));
    }

    // DELETE_ITEM and MOVE_ITEM act only on the cleaned path they checked and never through a link
    // below the folder, however the path is spelt: the files outside and the decoy inside stay,
    // and a question names the item by its path in the folder.
    void hostilePaths_data()
    {
        QTest::addColumn<QString>("command");
        // Below the folder; "OUT/" starts a path in the folder outside.
        QTest::addColumn<QString>("path");
        // What the question names; empty when the command is refused without one.
        QTest::addColumn<QString>("question");
        for (const auto *command : {"DELETE_ITEM", "MOVE_ITEM"}) {
            // Starts a row with its name and command and returns it, so the path and the question
            // can be appended. This gives every path one row for each of the two commands.
            const auto row = [command](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(
                           QStringLiteral("%1, %2").arg(QLatin1String(command), QLatin1String(name))))
                    << QString::fromLatin1(command);
            };
            // Read as text, "lnk/.." cancels out and the path means "readonly/victim.txt", the
            // decoy. Followed on disk, "lnk" leads to "inner" outside, and its parent holds the
            // other victim.txt. A check on one reading and a change on the other would hit the
            // wrong file, so neither may be touched.
            row("link, then ..") << QStringLiteral("readonly/lnk/../victim.txt") << QString();
            row("through a linked folder") << QStringLiteral("readonly/lnkdir/victim.txt") << QString();
            row("the link itself") << QStringLiteral("readonly/lnkdir") << QString();
            row("outside the folder") << QStringLiteral("OUT/victim.txt") << QString();
        }
        // The question has to name the folder without the slash: the item is addressed by its
        // cleaned path.
        QTest::newRow("DELETE_ITEM, trailing slash")
            << QStringLiteral("DELETE_ITEM") << QStringLiteral("readonly/newdir/")
            << QStringLiteral("readonly/newdir");
        QTest::newRow("DELETE_ITEM, plain item")
            << QStringLiteral("DELETE_ITEM") << QStringLiteral("readonly/victim.txt")
            << QStringLiteral("readonly/victim.txt");
    }

    void hostilePaths()
    {
        QFETCH(QString, command);
        QFETCH(QString, path);
        QFETCH(QString, question);
        // "lnk" leads into the outside folder's "inner", so "lnk/.." is the outside folder itself.
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("victim.txt")), "outside"));
        QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("inner"))));
        const QString lnk = a(QStringLiteral("readonly/lnk"));
        const QString lnkdir = a(QStringLiteral("readonly/lnkdir"));
        const QString decoy = a(QStringLiteral("readonly/victim.txt"));
        const QString newdir = a(QStringLiteral("readonly/newdir"));
        // QFile::remove takes away the links themselves, so the outside folder is left to its own
        // cleanup. The root's victim.txt is in the list in case a move did go through.
        const auto cleanUp = qScopeGuard([&] {
            QFile::remove(lnk);
            QFile::remove(lnkdir);
            QFile::remove(decoy);
            QFile::remove(a(QStringLiteral("victim.txt")));
            QDir(newdir).removeRecursively();
        });
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("inner")), lnk));
        QVERIFY(QFile::link(outside.path(), lnkdir));
        QVERIFY(writeFile(decoy, "inside"));
        QVERIFY(QDir().mkpath(newdir));

        QStringList questions;
        int fileDialogs = 0;
        DialogDriver driver;
        driver.onDialog(
            [](QDialog *dialog) {
                return qobject_cast<QMessageBox *>(dialog) != nullptr
                    || qobject_cast<QFileDialog *>(dialog) != nullptr;
            },
            [&questions, &fileDialogs](QDialog *dialog) {
                if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                    questions.append(box->text());
                    // Always answers no, so even in the rows that do ask, the decoy must be left
                    // as it was and the checks at the end hold for all rows.
                    box->button(QMessageBox::No)->click();
                    return;
                }
                // The folder's root is offered, as for an item its read-only folder refused.
                ++fileDialogs;
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            });
        LogCapture log;
        auto client = connectedClient();
        QVERIFY(client);
        // Joins the path by hand so that ".." and a trailing slash arrive exactly as the row gives
        // them. "OUT/victim.txt" loses its first four characters and becomes a path in the outside
        // folder.
        const QString requested = path.startsWith(QLatin1String("OUT/"))
            ? outside.filePath(path.mid(4))
            : a(QString()) + QLatin1Char('/') + path;
        client->send(command + QLatin1Char(':') + requested);
        if (question.isEmpty()) {
            // Queued commands run in order: once the next one has run, this one has.
            client->send(QStringLiteral("DELETE_ITEM:/nowhere/fence"));
            QTRY_VERIFY(log.contains(QStringLiteral("/nowhere/fence")));
            QCOMPARE(questions, QStringList());
            QCOMPARE(fileDialogs, 0);
        } else {
            QTRY_COMPARE(questions.size(), 1);
            QVERIFY2(questions.first().contains(QStringLiteral("<i>%1</i>").arg(question)),
                qPrintable(questions.first()));
        }
        // The same checks for every row: the outside file and folder, the decoy and both links are
        // unchanged, and nothing was moved to the root, the place that a move would be offered
        // first.
        QFile victim(outside.filePath(QStringLiteral("victim.txt")));
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("outside"));
        QVERIFY(QFileInfo(outside.filePath(QStringLiteral("inner"))).isDir());
        QFile inside(decoy);
        QVERIFY(inside.open(QIODevice::ReadOnly));
        QCOMPARE(inside.readAll(), QByteArray("inside"));
        QVERIFY(QFileInfo(lnk).isSymLink() && QFileInfo(lnkdir).isSymLink());
        QVERIFY(!QFileInfo::exists(a(QStringLiteral("victim.txt"))));
    }

    // A request whose path is 160 KB long, of "./" components or of a deep folder's names, is
    // answered within a generous factor of the time a bare request takes, and the program's peak
    // memory grows by no more than a few times the line: no file has so long a name, and the path
    // is refused at once.
    void longPathAnsweredAtOnce_data()
    {
        // Both rows repeat two characters 80000 times, which makes 160000 bytes before the
        // folder's path and the file name are added.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("component");
        QTest::addColumn<int>("repeats");
        QTest::newRow("DELETE_ITEM, ./ repeated") << "DELETE_ITEM"
                                                  << "./" << 80000;
        QTest::newRow("UNLOCK_FILE, a/ repeated") << "UNLOCK_FILE"
                                                  << "a/" << 80000;
    }

    void longPathAnsweredAtOnce()
    {
        QFETCH(QString, command);
        QFETCH(QString, component);
        QFETCH(int, repeats);
        // A sync run going on at the same time would use time and memory of its own and spoil both
        // measurements.
        QVERIFY(settle());
        // An item the menu offers a deletion for, new in a folder the server does not let it go
        // up to: the request reaches the path's look.
        const QString fresh = a(QStringLiteral("readonly/fresh.txt"));
        const auto cleanUp = qScopeGuard([&fresh] { QFile::remove(fresh); });
        QVERIFY(writeFile(fresh, "fresh"));
        int questions = 0;
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&questions](QDialog *dialog) {
                ++questions;
                qobject_cast<QMessageBox *>(dialog)->button(QMessageBox::No)->click();
            });
        auto client = connectedClient();
        QVERIFY(client);
        QElapsedTimer timer;
        timer.start();
        // The time for one exchange with nothing else in it. It is the yardstick for the limit
        // below, so that a slow machine gets more time.
        client->readUnasked();
        const qint64 bare = timer.nsecsElapsed();

        // With "./" the long path cleans to readonly/fresh.txt, an existing item that may be
        // deleted, so a program that cleaned it first would ask its question. With "a/" it names
        // folders that do not exist.
        const QString line = command + QLatin1Char(':') + a(QStringLiteral("readonly")) + QLatin1Char('/')
            + component.repeated(repeats) + QStringLiteral("fresh.txt");
        LogCapture log;
        const qint64 residentBefore = memoryOfThisProcess("VmRSS:");
        // Resets the peak to what is resident now.
        QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
        QVERIFY(clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1);
        clearRefs.close();
        timer.restart();
        client->send(line);
        // Some commands run queued: the refusal's warning tells this one has run.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("longer than the system can name")), 60000);
        const qint64 taken = timer.nsecsElapsed();
        // The peak since the reset, less what was resident before. Memory that was used only for a
        // moment and given back still shows up here, which the current size would hide.
        const qint64 peakGrowth = memoryOfThisProcess("VmHWM:") - residentBefore;
        client->readUnasked();
        QCOMPARE(questions, 0);
        // Generous for a loaded machine; the walk over every prefix took seconds.
        QVERIFY2(taken < 100 * bare + 1000000000LL,
            qPrintable(QStringLiteral("%1 ms against %2 ms").arg(taken / 1000000).arg(bare / 1000000)));
        // For a line of about 160 KB the limit is close to 10 MB. Work that kept a copy of every
        // prefix of the path would go far beyond that.
        QVERIFY2(peakGrowth < 64 * line.toUtf8().size(),
            qPrintable(QStringLiteral("peak grew by %1 KB for a line of %2 KB")
                           .arg(peakGrowth / 1024)
                           .arg(line.toUtf8().size() / 1024)));
    }

    // Between the last check and the change, another program exchanges a folder on the way with
    // a link to a folder outside: the removal or the move fails instead of reaching outside.
    // "swapped" is the folder exchanged, "target" the place a move is told to go, "mirrored" the
    // entry of the outside folder that a change by path would then reach.
    void swapBetweenCheckAndChange_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("swapped");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("mirrored");
        // Deletions have no target, so that column stays null, and the dialog and cleanup steps
        // for a target are left out.
        QTest::newRow("DELETE_ITEM, a file") << "DELETE_ITEM"
                                             << "readonly"
                                             << "readonly/victim.txt" << QString() << "victim.txt";
        QTest::newRow("DELETE_ITEM, a folder with content")
            << "DELETE_ITEM"
            << "readonly"
            << "readonly/newdir" << QString() << "newdir/f.txt";
        QTest::newRow("MOVE_ITEM, the source's folder") << "MOVE_ITEM"
                                                        << "readonly"
                                                        << "readonly/move-me.txt"
                                                        << "move-me.txt"
                                                        << "move-me.txt";
        // Here the source folder stays real and the place the item is to go to is exchanged, so
        // the opening of the target is tested and not that of the source.
        QTest::newRow("MOVE_ITEM, the target's folder") << "MOVE_ITEM"
                                                        << "sub"
                                                        << "readonly/move-me.txt"
                                                        << "sub/move-me.txt"
                                                        << "move-me.txt";
    }

    void swapBetweenCheckAndChange()
    {
        QFETCH(QString, command);
        QFETCH(QString, swapped);
        QFETCH(QString, item);
        QFETCH(QString, target);
        QFETCH(QString, mirrored);
        QTemporaryDir outside;
        // The outside folder holds an entry at the very place the exchanged path would lead to, so
        // a change that went by the path would alter or replace it visibly.
        QVERIFY(writeFile(outside.filePath(mirrored), "outside"));
        const QString inside = a(item);
        const bool folderItem = item.endsWith(QLatin1String("newdir"));
        QVERIFY(writeFile(folderItem ? inside + QStringLiteral("/f.txt") : inside, "inside"));
        // The link waits beside the sync folder, on its file system, for the exchange.
        QTemporaryDir swapDir(QFileInfo(a()).absolutePath() + QStringLiteral("/swap-XXXXXX"));
        const QString link = swapDir.filePath(QStringLiteral("lnk"));
        QVERIFY(QFile::link(outside.path(), link));
        int exchanges = 0;
        // RENAME_EXCHANGE swaps two names in one step, so the path exists at every moment. After
        // the first call the folder's name is the link and "lnk" holds the real folder; a second
        // call restores both. Only successful swaps are counted.
        const auto exchange = [&] {
            if (::renameat2(AT_FDCWD, QFile::encodeName(a(swapped)).constData(), AT_FDCWD,
                    QFile::encodeName(link).constData(), RENAME_EXCHANGE)
                == 0)
                ++exchanges;
        };
        // Run by the program between its last check and the change itself, which makes the timing
        // exact where a second process could only hope to hit it.
        ConflictSolver::setBeforeChangeHookForTesting(exchange);
        // The hook goes first, so that nothing later triggers another swap. An odd count means the
        // link still stands in the folder's place; it must be swapped back before the files are
        // removed, or the removal would go through the link.
        const auto cleanUp = qScopeGuard([&] {
            ConflictSolver::setBeforeChangeHookForTesting(nullptr);
            if (exchanges % 2)
                exchange();
            if (folderItem)
                QDir(inside).removeRecursively();
            QFile::remove(inside);
            if (!target.isEmpty())
                QFile::remove(a(target));
        });

        QStringList boxes;
        DialogDriver driver;
        driver.onDialog(
            [](QDialog *dialog) {
                return qobject_cast<QMessageBox *>(dialog) != nullptr
                    || qobject_cast<QFileDialog *>(dialog) != nullptr;
            },
            [&](QDialog *dialog) {
                if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                    boxes.append(box->text());
                    // A question has a Yes button and gets consent, so the program goes on to the
                    // change. A failure message has none and is closed with OK.
                    auto *yes = box->button(QMessageBox::Yes);
                    (yes ? yes : box->button(QMessageBox::Ok))->click();
                    return;
                }
                auto *files = static_cast<QFileDialog *>(dialog);
                files->selectFile(a(target));
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
            });
        LogCapture log;
        auto client = connectedClient();
        QVERIFY(client);
        client->send(command + QLatin1Char(':') + inside);
        // Queued commands run in order: once the next one has run, this one has.
        client->send(QStringLiteral("DELETE_ITEM:/nowhere/fence"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("/nowhere/fence")), 20000);
        // Exactly one swap: none would mean that the change was never reached and the test showed
        // nothing, two would have put the real folder back in time.
        QCOMPARE(exchanges, 1);
        if (command == QLatin1String("MOVE_ITEM")) {
            // The last box counts, since a question may have come before it.
            QVERIFY2(!boxes.isEmpty() && boxes.constLast().startsWith(QStringLiteral("Moving file failed")),
                qPrintable(boxes.join(QLatin1Char('|'))));
        }

        QCOMPARE(contentOf(outside.filePath(mirrored)), QByteArray("outside"));
        // Brings the real folder back so that the inside can be checked, and makes the count even,
        // so the guard does not swap once more.
        exchange();
        QVERIFY(QFileInfo(a(swapped)).isDir() && !QFileInfo(a(swapped)).isSymLink());
        QCOMPARE(contentOf(folderItem ? inside + QStringLiteral("/f.txt") : inside), QByteArray("inside"));
        if (!target.isEmpty())
            QVERIFY(!QFileInfo::exists(a(target)));
    }

    // A folder its read-only folder refused goes, or moves to the folder's root, with everything
    // in it: a name that is no UTF-8 too, a link inside as the link, what it points to untouched.
    void folderWithContent_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("DELETE_ITEM") << "DELETE_ITEM";
        QTest::newRow("MOVE_ITEM") << "MOVE_ITEM";
    }

    void folderWithContent()
    {
        QFETCH(QString, command);
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("secret.txt")), "outside"));
        const QString dir = a(QStringLiteral("readonly/newdir"));
        const QString moved = a(QStringLiteral("newdir"));
        // The bytes 0xE9 before "-" and 0xFF do not form valid UTF-8. A QString cannot carry such
        // a name unchanged, so the file is made and looked for with system calls on raw bytes.
        const QByteArray bytesName("caf\xe9-\xff.txt");
        QVERIFY(writeFile(dir + QStringLiteral("/sub/f.txt"), "f"));
        QVERIFY(QFile::link(outside.path(), dir + QStringLiteral("/sub/lnk")));
        const QByteArray bytesPath = QFile::encodeName(dir) + '/' + bytesName;
        const int fd = ::open(bytesPath.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        // Joins the encoded folder and the raw bytes without a detour through QString. lstat
        // answers for the entry itself and opens nothing.
        const auto exists = [&bytesName](const QString &folder) {
            struct stat info;
            const QByteArray path = QFile::encodeName(folder) + '/' + bytesName;
            return ::lstat(path.constData(), &info) == 0;
        };
        const auto cleanUp = qScopeGuard([&] {
            FileSystem::removeBelow(a(), "readonly/newdir");
            FileSystem::removeBelow(a(), "newdir");
        });

        DialogDriver driver;
        driver.onDialog(
            [](QDialog *dialog) {
                return qobject_cast<QMessageBox *>(dialog) != nullptr
                    || qobject_cast<QFileDialog *>(dialog) != nullptr;
            },
            [](QDialog *dialog) {
                // DELETE_ITEM brings a question, MOVE_ITEM a file dialog whose suggestion, the
                // folder's root, is accepted as it is.
                if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                    box->button(QMessageBox::Yes)->click();
                    return;
                }
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            });
        LogCapture log;
        auto client = connectedClient();
        QVERIFY(client);
        client->send(command + QLatin1Char(':') + dir);
        client->send(QStringLiteral("DELETE_ITEM:/nowhere/fence"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("/nowhere/fence")), 20000);
        // One dialog in total: an extra box with a failure message would raise the count to 2.
        QCOMPARE(driver.answered(), 1);

        QVERIFY(!QFileInfo::exists(dir));
        if (command == QLatin1String("MOVE_ITEM")) {
            QCOMPARE(contentOf(moved + QStringLiteral("/sub/f.txt")), QByteArray("f"));
            // The link arrives as a link. Had it been followed, the moved folder would hold a copy
            // of the outside files instead.
            QVERIFY(QFileInfo(moved + QStringLiteral("/sub/lnk")).isSymLink());
            QVERIFY(exists(moved));
        } else {
            QVERIFY(!QFileInfo::exists(moved));
        }
        QCOMPARE(contentOf(outside.filePath(QStringLiteral("secret.txt"))), QByteArray("outside"));
    }

    // RESOLVE_CONFLICT opens, moves and deletes both versions: neither may be reached through a
    // link below the folder, so nothing is shown for them.
    void resolveConflictThroughLink_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::newRow("copy through a linked folder") << "lnkdir/f (conflicted copy 2024-01-01 101010).txt";
        // The copy is a plain file in the folder here and only the base it belongs to leads
        // outside, so checking the requested path alone would not be enough.
        QTest::newRow("base file a link") << "g (conflicted copy 2024-01-01 101010).txt";
    }

    void resolveConflictThroughLink()
    {
        QFETCH(QString, copy);
        QTemporaryDir outside;
        // The outside folder holds the same names, so following a link would find both versions
        // and have everything needed to show the dialog.
        for (const auto *name : {"f (conflicted copy 2024-01-01 101010).txt", "f.txt", "g.txt"})
            QVERIFY(writeFile(outside.filePath(QString::fromLatin1(name)), "outside"));
        const QString lnkdir = a(QStringLiteral("lnkdir"));
        const QString base = a(QStringLiteral("g.txt"));
        const QString ownCopy = a(QStringLiteral("g (conflicted copy 2024-01-01 101010).txt"));
        QVERIFY(QFile::link(outside.path(), lnkdir));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("g.txt")), base));
        QVERIFY(writeFile(ownCopy, "local"));
        const auto cleanUp = qScopeGuard([&] {
            QFile::remove(lnkdir);
            QFile::remove(base);
            QFile::remove(ownCopy);
        });
        int dialogs = 0;
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<ConflictDialog *>(dialog) != nullptr; },
            [&dialogs](QDialog *dialog) {
                ++dialogs;
                dialog->reject();
            });
        LogCapture log;
        auto client = connectedClient();
        QVERIFY(client);
        client->send(QStringLiteral("RESOLVE_CONFLICT:") + a(copy));
        client->send(QStringLiteral("DELETE_ITEM:/nowhere/fence"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("/nowhere/fence")), 20000);
        QCOMPARE(dialogs, 0);
        // Silence alone could also mean that the base was not found. The warning fixes the reason:
        // the path goes through a link.
        QCOMPARE(log.count(QStringLiteral(
                     "Ignoring RESOLVE_CONFLICT request for a path through the symbolic link")),
            1);
    }

    // LEAVESHARE acts only where the menu offers it: on a share another user gave, never on the
    // user's own items, shared or not.
    void leaveShare_data()
    {
        // The first two flags are written into the journal row, the last one is the outcome. Only
        // "shared, but not by me" may lead to a request.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("sharedByMe");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("own file") << QStringLiteral("mine.txt") << false << false << false;
        QTest::newRow("own folder") << QStringLiteral("minedir") << false << false << false;
        QTest::newRow("own file, shared by the user") << QStringLiteral("mine.txt") << true << true << false;
        QTest::newRow("received share") << QStringLiteral("received.txt") << true << false << true;
    }

    void leaveShare()
    {
        QFETCH(QString, path);
        QFETCH(bool, shared);
        QFETCH(bool, sharedByMe);
        QFETCH(bool, leaves);
        auto record = recordOf(_a, path);
        QVERIFY(record.isValid());
        record._isShared = shared;
        record._sharedByMe = sharedByMe;
        QVERIFY(_a->journalDb().setFileRecord(record));
        auto &journal = _scenario->server().journal();
        const int deletes = journal.count("DELETE");
        LogCapture log;
        auto client = connectedClient();
        QVERIFY(client);
        client->send(QStringLiteral("LEAVESHARE:") + a(path));
        client->readUnasked();
        // Leaving a share is a DELETE on the item itself. This branch returns early and does not
        // reset the row's flags, as the item has just been given up.
        if (leaves) {
            QTRY_COMPARE(journal.count("DELETE"), deletes + 1);
            QVERIFY(journal.matching("DELETE").last().path.endsWith(path.toUtf8()));
            return;
        }
        QCOMPARE(log.count(QStringLiteral("Ignoring LEAVESHARE request")), 1);
        QCOMPARE(journal.count("DELETE"), deletes);
        QVERIFY(_scenario->tree().find(path.toUtf8()));
        QVERIFY(QFileInfo::exists(a(path)));
        // "mine.txt" serves two rows with different flags, so the row is put back to unshared
        // after each.
        record._isShared = false;
        record._sharedByMe = false;
        QVERIFY(_a->journalDb().setFileRecord(record));
    }

    // A client that sends but never reads: its replies pile up only to a bound, then it is
    // dropped; the main thread goes on all the while and other clients are answered.
    void nonReadingClientIsDropped()
    {
        LogCapture log;
        SilentSocketClient silent;
        QVERIFY(silent.connectTo(socketPath()));
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(10);
        // Each tick stores the time since the tick before and starts anew. With a free main thread
        // the gaps stay near 10 ms; a write that blocks the thread shows up as one long gap.
        connect(&ticker, &QTimer::timeout, this, [&] { longestGap = qMax(longestGap, sinceTick.restart()); });
        ticker.start();
        // A write that waits for the client holds the thread a second for each menu of a batch;
        // a loaded machine's hiccups stay well below this.
        const qint64 allowedGap = scaledTimeout(2500);
        const QByteArray batch =
            (QStringLiteral("GET_MENU_ITEMS:") + a(QStringLiteral("f.txt")) + QLatin1Char('\n'))
                .toUtf8()
                .repeated(20);
        const QDeadlineTimer deadline(scaledTimeout(120000));
        int requests = 0;
        // Ends at whatever comes first: the drop that is wanted, the deadline, or a stall that is
        // already too long. The checks below then tell which one it was.
        while (!silent.isClosedByServer() && !deadline.hasExpired() && longestGap < allowedGap) {
            silent.send(batch);
            requests += 20;
            // Lets the event loop turn, because the server side lives in this thread and would
            // otherwise neither read the requests nor send replies.
            QTest::qWait(1);
            // Counts a pause that is still going on too, in case the ticker did not get its turn
            // after it.
            longestGap = qMax(longestGap, sinceTick.elapsed());
        }
        QVERIFY2(longestGap < allowedGap,
            qPrintable(QStringLiteral("the main thread stood still for %1 ms").arg(longestGap)));
        QVERIFY2(silent.isClosedByServer(), qPrintable(QStringLiteral("%1 requests").arg(requests)));
        QCOMPARE(log.count(QStringLiteral("Dropping a client that does not read its replies")), 1);
        // Thousands of menus, not a handful: the bound is not tripped by a few replies.
        QVERIFY2(requests > 2000, qPrintable(QString::number(requests)));

        // A fresh client gets its normal answer, so dropping the other one did no harm to the
        // server.
        auto other = connectedClient();
        QVERIFY(other);
        QCOMPARE(
            ask(*other, QStringLiteral("VERSION"), QStringLiteral("^VERSION:")), QStringList{versionLine});
    }

    // Pushes to a client that never reads: it is dropped in the middle of a broadcast, and the
    // broadcast goes on to the others.
    void nonReadingClientIsDroppedFromPushes()
    {
        // The rule turns on the debug lines of the socket's log category. They are the only sign
        // that the silent client's request was taken in, since that client reads no reply.
        LogCapture log(QStringLiteral("brevora.gui.socketapi.debug=true"));
        SilentSocketClient silent;
        QVERIFY(silent.connectTo(socketPath()));
        const QString watched = a(QStringLiteral("sub/f.txt"));
        QVERIFY(
            silent.send((QStringLiteral("RETRIEVE_FILE_STATUS:") + watched + QLatin1Char('\n')).toUtf8()));
        // The pushes must not start before the directory is on the client's list, or the filter
        // would hold them back and the client would never fill up.
        QTRY_VERIFY(log.contains(QStringLiteral("RETRIEVE_FILE_STATUS:") + watched));
        // It looks at another folder, so that it hears none of the pushes that no event loop turn
        // lets it read.
        auto other = connectedClient();
        QVERIFY(other);
        ask(*other, QStringLiteral("RETRIEVE_FILE_STATUS:") + a(QStringLiteral("f.txt")),
            QStringLiteral("^STATUS:"));

        const QString pushed = a(QStringLiteral("sub/g.txt"));
        int pushes = 0;
        // Far more than the bound's worth of lines.
        while (!silent.isClosedByServer() && pushes < 1000000) {
            // No event loop turn happens in this loop, so the pushes pile up on the server's side
            // and the drop has to come from within one of these calls.
            api().broadcastStatusPushMessage(pushed, SyncFileStatus::StatusSync);
            ++pushes;
        }
        QVERIFY2(silent.isClosedByServer(), qPrintable(QString::number(pushes)));
        QCOMPARE(log.count(QStringLiteral("Dropping a client that does not read its replies")), 1);
        // Now the other client looks at "sub" as well and gets the next push: the list of clients
        // is still intact after one was removed during a broadcast.
        ask(*other, QStringLiteral("RETRIEVE_FILE_STATUS:") + watched, QStringLiteral("^STATUS:"));
        api().broadcastStatusPushMessage(pushed, SyncFileStatus::StatusUpToDate);
        QCOMPARE(other->readUnasked(), QStringList{QStringLiteral("STATUS:OK:") + pushed});
    }

    void editNames_data()
    {
        QTest::addColumn<QString>("name");
        for (const auto &name : hostileEditNames())
            QTest::newRow(name.toUtf8().constData()) << name;
    }

    // The server is asked for the very file: the editor's address it answers is the one for that
    // name, never for one a mangled query names.
    void editNames()
    {
        QFETCH(QString, name);
        UrlCapture urls;
        auto client = connectedClient();
        QVERIFY(client);
        client->send(QStringLiteral("EDIT:") + a(name));
        QTRY_COMPARE_WITH_TIMEOUT(urls.urls().size(), 1, 10000);
        // The test server names the editor's address after the SHA-1 of file name and editor. For
        // "a+b.md" that is the hash of "a+b.md/text"; a query in which "+" turned into a blank
        // would ask for "a b.md" and give another address.
        const QByteArray token =
            QCryptographicHash::hash(QByteArray(name.toUtf8() + "/text"), QCryptographicHash::Sha1).toHex();
        QCOMPARE(urls.urls().first().path(), QStringLiteral("/apps/text/edit/") + QString::fromLatin1(token));
    }

    void shellCheckWithSocat()
    {
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty())
            QSKIP("socat is not installed");
        // The server answers from this process's event loop: run the shell asynchronously.
        QProcess shell;
        shell.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("printf 'VERSION\\n' | socat -t 2 - UNIX-CONNECT:\"$1\""),
                QStringLiteral("sh"), socketPath()});
        // Spins the event loop while it waits. QProcess::waitForFinished() would block this
        // thread, and with it the server that has to answer the shell.
        QVERIFY(QTest::qWaitFor([&] { return shell.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(shell.exitCode(), 0);
        const auto lines =
            QString::fromUtf8(shell.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        // Only the last line is compared, since the REGISTER_PATH lines come before the reply.
        QCOMPARE(lines.last(), versionLine);
    }
};

// Supplies main() with the application object and its event loop, which the socket server, the
// timers and the dialogs of these tests run in.
QTEST_MAIN(TestSocketApi)
#include "testsocketapi.moc"
