// The file manager's socket as an extension speaks to it: a line client against the real socket
// API over three folders of a test-server account (two synced, one paused): the line protocol,
// folder registration, file status with its directory filter and pushes, the context menu, the
// strings and the action commands.
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "logcapture.h"
#include "socketlineclient.h"
#include "urlcapture.h"

#include "accountstate.h"
#include "fileserver.h"
#include "folder.h"
#include "folderman.h"
#include "socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "userlockhandler.h"
#include "vfs.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace HVC;
using namespace TestSupport;

namespace {

constexpr int runTimeoutMs = 60000;
const auto versionLine = QStringLiteral("VERSION:33.0.7 (build 2):1.1");
constexpr QChar filesSeparator(0x1E);

bool writeFile(const QString &path, const QByteArray &content = "local")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

SyncJournalFileRecord recordOf(Folder *folder, const QString &relativePath)
{
    SyncJournalFileRecord record;
    folder->journalDb().getFileRecord(relativePath.toUtf8(), &record);
    return record;
}

QString socketPath()
{
    return SocketApi::socketApiSocketUrl().toLocalFile();
}

} // namespace

class TestSocketApi : public QObject
{
    Q_OBJECT

    QTemporaryDir _runtimeDir;
    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<FolderScenario> _scenario;
    Folder *_a = nullptr;
    Folder *_b = nullptr;
    Folder *_paused = nullptr;

    SocketApi &api() { return *_registry->folderMan().socketApi(); }

    // A connected client that has read its REGISTER_PATH lines.
    std::unique_ptr<SocketLineClient> connectedClient(QStringList *registered = nullptr)
    {
        auto client = std::make_unique<SocketLineClient>();
        if (!client->connectTo(socketPath()))
            return nullptr;
        const auto lines = client->readUnasked();
        if (registered)
            *registered = lines;
        return client;
    }

    // The reply of one request, up to the line that ends it.
    static QStringList ask(SocketLineClient &client, const QString &line, const QString &lastLinePattern)
    {
        client.send(line);
        return client.readUntil(QRegularExpression(lastLinePattern));
    }

    // A run of the folder; the scheduler stays off afterwards (every ETag reply turns it on).
    bool sync(Folder *folder)
    {
        const bool done = FolderScenario::sync(folder, runTimeoutMs);
        _registry->folderMan().setSyncEnabled(false);
        return done;
    }

    QString a(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? _a->cleanPath() : _a->cleanPath() + QLatin1Char('/') + relative;
    }

private slots:
    void initTestCase()
    {
        // The socket lives in the user's runtime folder: a private one keeps this process's server
        // apart from every other test's.
        QVERIFY(_runtimeDir.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtimeDir.path()));
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        QVERIFY(api().isListening());

        _scenario = std::make_unique<FolderScenario>();
        QVERIFY(_scenario->isValid());
        auto &server = _scenario->server();
        server.mergeCapabilities(QJsonObject{
            {QStringLiteral("files"), QJsonObject{{QStringLiteral("locking"), QStringLiteral("1.0")}}},
            {QStringLiteral("end-to-end-encryption"),
                QJsonObject{{QStringLiteral("enabled"), true},
                    {QStringLiteral("api-version"), QStringLiteral("2.0")}}},
            {QStringLiteral("files_sharing"),
                QJsonObject{{QStringLiteral("api_enabled"), true},
                    {QStringLiteral("public"), QJsonObject{{QStringLiteral("enabled"), true}}}}},
        });
        server.setDirectEditing(QJsonObject{
            {QStringLiteral("editors"),
                QJsonObject{{QStringLiteral("text"),
                    QJsonObject{{QStringLiteral("id"), QStringLiteral("text")},
                        {QStringLiteral("name"), QStringLiteral("Text")},
                        {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("text/markdown")}},
                        {QStringLiteral("optionalMimetypes"), QJsonArray()}}}}},
            {QStringLiteral("creators"), QJsonObject()}});

        auto &tree = _scenario->tree();
        tree.putFile("f.txt", "content");
        tree.putFile("notes.md", "# notes");
        tree.putFile("sub/f.txt", "content");
        tree.putFile("sub/g.txt", "content");
        tree.putFile("sub/deeper/x.txt", "content");
        tree.putFile("blank.txt ", "with a blank");
        tree.putFile("e\xcc\x81.txt", "decomposed");
        tree.mkpath("readonly");
        tree.find("readonly")->permissions = "RGDNV";
        tree.putFile("Bremote/f.txt", "content");
        QVERIFY(_scenario->waitConnected());

        auto definitionA = _scenario->definition(QStringLiteral("A"));
        _a = _scenario->addFolder(definitionA);
        auto definitionB = _scenario->definition(QStringLiteral("B"), QStringLiteral("/Bremote"));
        _b = _scenario->addFolder(definitionB);
        auto definitionC = _scenario->definition(QStringLiteral("C"), QStringLiteral("/Cremote"));
        definitionC.paused = true;
        _paused = _scenario->addFolder(definitionC);
        QVERIFY(_a && _b && _paused);
        QVERIFY(sync(_a));
        QVERIFY(sync(_b));
        QVERIFY(recordOf(_a, QStringLiteral("sub/f.txt")).isValid());
        QVERIFY(recordOf(_b, QStringLiteral("f.txt")).isValid());
        // Only the test starts runs from here on.
        _registry->folderMan().setSyncEnabled(false);
    }

    void cleanupTestCase()
    {
        _scenario.reset();
        _registry.reset();
    }

    void socketFolderIsPrivate()
    {
        const QFileInfo socket(socketPath());
        QCOMPARE(socket.path(), _runtimeDir.path() + QStringLiteral("/tolvary"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(socket.path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(::lstat(QFile::encodeName(socket.filePath()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
    }

    // A new client learns the roots of the folders that can sync, in alias order.
    void registerPathOnConnect()
    {
        QStringList registered;
        auto client = connectedClient(&registered);
        QVERIFY(client);
        QCOMPARE(registered,
            QStringList({QStringLiteral("REGISTER_PATH:") + a(),
                QStringLiteral("REGISTER_PATH:") + _b->cleanPath()}));
    }

    void transcript_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QStringList>("reply");

        const auto notFound = [](const QString &signature) {
            return QStringLiteral("ERROR:Function %1 not found").arg(signature);
        };
        const auto asyncNotFound =
            notFound(QStringLiteral("command_ASYNC_FOO(QSharedPointer<SocketApiJob>)"));
        const auto argumentCount = QStringLiteral("ERROR:argument count is wrong");

        QTest::newRow("version") << QByteArray("VERSION\n") << QStringList{versionLine};
        QTest::newRow("lower case") << QByteArray("version\n") << QStringList{versionLine};
        QTest::newRow("line end with carriage return")
            << QByteArray("VERSION\r\n") << QStringList{versionLine};
        QTest::newRow("unknown command") << QByteArray(
            "FOO\n") << QStringList{notFound(QStringLiteral("command_FOO(QString,SocketListener*)"))};
        QTest::newRow("leading colon") << QByteArray(
            ":VERSION\n") << QStringList{notFound(QStringLiteral("command_(QString,SocketListener*)"))};
        QTest::newRow("trailing blank is part of the command")
            << QByteArray("VERSION \n")
            << QStringList{notFound(QStringLiteral("command_VERSION (QString,SocketListener*)"))};
        QTest::newRow("async without method") << QByteArray(
            "ASYNC_FOO:7|{}\n") << QStringList{asyncNotFound, QStringLiteral("REJECT|7|command not found")};
        QTest::newRow("async with one part, next line answered")
            << QByteArray("ASYNC_FOO:7\nVERSION\n") << QStringList{asyncNotFound, argumentCount, versionLine};
        QTest::newRow("async with three parts, next line answered") << QByteArray(
            "ASYNC_FOO:1|2|3\nVERSION\n") << QStringList{asyncNotFound, argumentCount, versionLine};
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
        QTest::newRow("strings: key in lower case")
            << QByteArray("GET_STRINGS:context_menu_icon\n")
            << QStringList{QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("GET_STRINGS:END")};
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
        client->sendRaw(request);
        QCOMPARE(client->readUnasked(), reply);
    }

    void partialLineWaitsForItsEnd()
    {
        auto client = connectedClient();
        QVERIFY(client);
        client->sendRaw("VER");
        QVERIFY(client->readFor(200).isEmpty());
        client->sendRaw("SION\n");
        QCOMPARE(client->readUntil(versionLine), QStringList{versionLine});
    }

    void menuAcrossFolders()
    {
        auto client = connectedClient();
        QVERIFY(client);
        const auto reply = ask(*client,
            QStringLiteral("GET_MENU_ITEMS:") + a(QStringLiteral("f.txt")) + filesSeparator + _b->cleanPath()
                + QStringLiteral("/f.txt"),
            QStringLiteral("^GET_MENU_ITEMS:END$"));
        QCOMPARE(reply,
            QStringList({QStringLiteral("GET_MENU_ITEMS:BEGIN"), QStringLiteral("GET_MENU_ITEMS:END")}));
    }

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
        QCOMPARE(
            ask(*client, command + QLatin1Char(':') + file + QLatin1Char('/'), QStringLiteral("^STATUS:")),
            QStringList{QStringLiteral("STATUS:OK:") + file + QLatin1Char('/')});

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
        api().broadcastStatusPushMessage(QStringLiteral("/nowhere/y.txt"), SyncFileStatus::StatusSync);
        QVERIFY(client->readUnasked().isEmpty());
    }

    // Names are bytes: a trailing blank and a decomposed name address exactly that file.
    void namesAreAddressedExactly_data()
    {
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
        ask(*client, QStringLiteral("RETRIEVE_FILE_STATUS:") + a(QStringLiteral("f.txt")),
            QStringLiteral("^STATUS:"));
        LogCapture log;
        const QString forged = a(QStringLiteral("a\nREGISTER_PATH:/x"));
        api().broadcastStatusPushMessage(forged, SyncFileStatus::StatusSync);
        api().broadcastStatusPushMessage(forged, SyncFileStatus::StatusUpToDate);
        QVERIFY(client->readUnasked().isEmpty());
        QCOMPARE(log.count(QStringLiteral("Not telling the file manager about a path with a line break")), 1);

        // The same name from the server, through a run.
        _scenario->tree().putFile("a\nREGISTER_PATH:/x", "forged");
        QVERIFY(sync(_a));
        const auto pushed = client->readUnasked();
        for (const auto &line : pushed)
            QVERIFY2(!line.startsWith(QStringLiteral("REGISTER_PATH:/x")), qPrintable(line));
        _scenario->tree().remove(_scenario->tree().find("a\nREGISTER_PATH:/x"));
        QVERIFY(sync(_a));
    }

    // After a run, a client that looked at the root hears its status and UPDATE_VIEW.
    void updateViewAfterRun()
    {
        auto client = connectedClient();
        QVERIFY(client);
        ask(*client, QStringLiteral("RETRIEVE_FILE_STATUS:") + a(), QStringLiteral("^STATUS:"));
        QVERIFY(sync(_a));
        const auto pushed = client->readUnasked();
        QVERIFY2(pushed.contains(QStringLiteral("UPDATE_VIEW:") + a()),
            qPrintable(pushed.join(QLatin1Char('\n'))));
        QVERIFY(pushed.contains(QStringLiteral("STATUS:OK:") + a()));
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
        api().slotRegisterPath(alias);
        QVERIFY(client->readUnasked().isEmpty());

        api().slotUnregisterPath(alias);
        api().slotUnregisterPath(alias);
        QCOMPARE(client->readUnasked(), QStringList{QStringLiteral("UNREGISTER_PATH:") + a()});

        api().slotRegisterPath(alias);
        api().slotRegisterPath(alias);
        QCOMPARE(client->readUnasked(), QStringList{QStringLiteral("REGISTER_PATH:") + a()});

        api().slotUnregisterPath(QStringLiteral("never registered"));
        QVERIFY(client->readUnasked().isEmpty());
    }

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
        if (path.startsWith(QLatin1String("A:")))
            path = a(path.mid(2));
        else if (path.startsWith(QLatin1String("B:")))
            path = _b->cleanPath() + (path.size() > 2 ? QLatin1Char('/') + path.mid(2) : QString());
        QVERIFY(writeFile(a(QStringLiteral("new-unsynced.txt"))));
        // g.txt stands for a file of an encrypted folder: the journal knows its mangled name.
        auto record = recordOf(_a, QStringLiteral("sub/g.txt"));
        record._e2eMangledName = "0123456789abcdef";
        QVERIFY(_a->journalDb().setFileRecord(record));

        QSignalSpy opened(&api(), &SocketApi::shareCommandReceived);
        auto client = connectedClient();
        QVERIFY(client);
        QCOMPARE(ask(*client, QStringLiteral("SHARE:") + path, QStringLiteral("^SHARE:")),
            QStringList{QStringLiteral("SHARE:") + verdict + QLatin1Char(':') + path});
        QCOMPARE(opened.count(), opens ? 1 : 0);

        record._e2eMangledName.clear();
        QVERIFY(_a->journalDb().setFileRecord(record));
        QFile::remove(a(QStringLiteral("new-unsynced.txt")));
    }

    void deleteItemOfRootIsRefused()
    {
        auto client = connectedClient();
        QVERIFY(client);
        LogCapture log;
        client->send(QStringLiteral("DELETE_ITEM:") + a());
        client->send(QStringLiteral("DELETE_ITEM:") + a(QStringLiteral("f.txt")));
        client->readUnasked();
        QTRY_COMPARE(log.count(QStringLiteral(
                         "Ignoring DELETE_ITEM request for an item the menu offers no deletion for")),
            2);
        QVERIFY(QFileInfo::exists(a(QStringLiteral("f.txt"))));
        QVERIFY(QFileInfo(a()).isDir());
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
        QVERIFY(QTest::qWaitFor([&] { return shell.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(shell.exitCode(), 0);
        const auto lines =
            QString::fromUtf8(shell.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last(), versionLine);
    }
};

QTEST_MAIN(TestSocketApi)
#include "testsocketapi.moc"
