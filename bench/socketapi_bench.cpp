// The file manager's socket under a file manager's load: 10,000 RETRIEVE_FILE_STATUS lines for
// files of a folder whose journal has 10,000 rows, pipelined and one at a time, over a real
// SocketApi. Floor: a bare QLocalServer of the same process answering each line with a canned
// STATUS line, over the same client code. Also the main-thread time of 10,000 status pushes
// offered to 10 clients (each watching one directory of 100), next to writing the lines that
// reach them straight to their sockets.
#include "benchmark.h"
#include "folderregistryfixture.h"
#include "testcredentials.h"

#include "accountmanager.h"
#include "folderman.h"
#include "socketapi.h"
#include "vfs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace HVC;

namespace {

constexpr int directories = 100;
constexpr int pushClients = 10;
constexpr int waitMs = 120000;

QString relativeFile(qint64 i)
{
    return QStringLiteral("dir%1/file%2.txt").arg(i % directories).arg(i);
}

// Reads replies until `count` lines have come; false on a time-out.
bool readLines(QLocalSocket &socket, qint64 count)
{
    qint64 lines = 0;
    QElapsedTimer timer;
    timer.start();
    while (lines < count) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(0))
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        while (socket.canReadLine()) {
            socket.readLine();
            ++lines;
        }
        if (timer.elapsed() > waitMs)
            return false;
    }
    return true;
}

// The requests pipelined (all written, then all replies read) or one at a time.
double askAll(const QString &serverName, const QList<QByteArray> &requests, bool pipelined)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(5000))
        return -1;
    // What the socket API sends a new client first is not part of the figure.
    QTest::qWait(50);
    while (socket.canReadLine() || socket.bytesAvailable())
        socket.readAll();

    QElapsedTimer timer;
    timer.start();
    if (pipelined) {
        QByteArray all;
        for (const auto &request : requests)
            all += request;
        socket.write(all);
        if (!readLines(socket, requests.size()))
            return -1;
    } else {
        for (const auto &request : requests) {
            socket.write(request);
            if (!readLines(socket, 1))
                return -1;
        }
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// Answers every line at once with one canned status line.
class BareServer : public QObject
{
public:
    explicit BareServer(const QString &name)
    {
        QLocalServer::removeServer(name);
        _server.listen(name);
        connect(&_server, &QLocalServer::newConnection, this, [this] {
            while (auto *socket = _server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                    while (socket->canReadLine()) {
                        const QByteArray line = socket->readLine();
                        socket->write("STATUS:OK:" + line.mid(line.indexOf(':') + 1));
                    }
                });
            }
        });
    }
    [[nodiscard]] bool isListening() const { return _server.isListening(); }

private:
    QLocalServer _server;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const qint64 files = TestSupport::sizeArgument(argc, argv, "TOLVARY_SOCKETAPI_BENCH_FILES", 10000);
    if (files <= 0)
        return 2;

    QTemporaryDir runtimeDir;
    if (!runtimeDir.isValid())
        return 1;
    // A private runtime folder: this process's socket, whatever else runs.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    TestSupport::FolderRegistryFixture registry;
    QTemporaryDir dir;
    if (!registry.isValid() || !dir.isValid() || !registry.folderMan().socketApi()->isListening())
        return 1;

    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://host.invalid")));
    account->setCredentials(
        new TestSupport::TestCredentials(QStringLiteral("user"), QStringLiteral("secret")));
    AccountState *state = AccountManager::instance()->addAccount(account);
    FolderDefinition definition;
    definition.alias = QStringLiteral("bench");
    QDir(dir.path()).mkpath(definition.alias);
    definition.localPath = FolderDefinition::prepareLocalPath(dir.path() + QStringLiteral("/bench"));
    definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
    definition.journalPath = definition.defaultJournalPath(account);
    // Paused: no run may tidy away rows of files that exist nowhere.
    definition.paused = true;
    auto *folder = FolderMan::instance()->addFolderInternal(definition, state, createVfsFromPlugin(Vfs::Off));
    if (!folder)
        return 1;
    for (qint64 i = 0; i < files; ++i) {
        SyncJournalFileRecord record;
        record._path = relativeFile(i).toUtf8();
        record._type = ItemTypeFile;
        record._etag = "etag";
        record._fileId = QByteArray::number(i + 1);
        record._modtime = 1700000000;
        record._remotePerm = RemotePermissions::fromDbValue("WDNVR");
        if (!folder->journalDb().setFileRecord(record))
            return 1;
    }
    folder->journalDb().commit(QStringLiteral("bench rows"));

    QList<QByteArray> requests;
    for (qint64 i = 0; i < files; ++i)
        requests << "RETRIEVE_FILE_STATUS:" + folder->filePath(relativeFile(i)).toUtf8() + '\n';

    const QString apiName = SocketApi::socketApiSocketUrl().toLocalFile();
    const QString bareName = runtimeDir.path() + QStringLiteral("/bare");
    BareServer bare(bareName);
    if (!bare.isListening())
        return 1;

    const auto figures = TestSupport::bestMeasuredInTurns({
        [&] { return askAll(apiName, requests, true); },
        [&] { return askAll(bareName, requests, true); },
        [&] { return askAll(apiName, requests, false); },
        [&] { return askAll(bareName, requests, false); },
    });
    const auto label = QByteArray::number(files);
    TestSupport::printFigure("socket status " + label + " lines pipelined  ", figures[0], figures[1]);
    TestSupport::printFigure("socket status " + label + " lines one by one ", figures[2], figures[3]);

    // Pushes: 10 clients, each watching one directory.
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int c = 0; c < pushClients; ++c) {
        auto client = std::make_unique<QLocalSocket>();
        client->connectToServer(apiName);
        if (!client->waitForConnected(5000))
            return 1;
        client->write("RETRIEVE_FILE_STATUS:" + folder->filePath(relativeFile(c)).toUtf8() + '\n');
        if (!readLines(*client, 1))
            return 1;
        clients.push_back(std::move(client));
    }
    QTest::qWait(100);
    QList<QLocalSocket *> serverSides;
    // The floor writes the delivered lines itself, to the client sockets' peers of a bare server.
    QLocalServer floorServer;
    const QString floorName = runtimeDir.path() + QStringLiteral("/floor");
    if (!floorServer.listen(floorName))
        return 1;
    std::vector<std::unique_ptr<QLocalSocket>> floorClients;
    for (int c = 0; c < pushClients; ++c) {
        auto client = std::make_unique<QLocalSocket>();
        client->connectToServer(floorName);
        if (!client->waitForConnected(5000) || !floorServer.waitForNewConnection(5000))
            return 1;
        serverSides << floorServer.nextPendingConnection();
        floorClients.push_back(std::move(client));
    }

    QStringList pushPaths;
    for (qint64 i = 0; i < files; ++i)
        pushPaths << folder->filePath(relativeFile(i));
    auto *api = registry.folderMan().socketApi();
    const auto drain = [&] {
        QTest::qWait(20);
        for (auto &client : clients)
            client->readAll();
        for (auto &client : floorClients)
            client->readAll();
    };
    const auto pushFigures = TestSupport::bestMeasuredInTurns({
        [&] {
            drain();
            return TestSupport::secondsOf([&] {
                for (const auto &path : std::as_const(pushPaths))
                    api->broadcastStatusPushMessage(path, SyncFileStatus::StatusSync);
                return true;
            });
        },
        [&] {
            drain();
            return TestSupport::secondsOf([&] {
                for (qint64 i = 0; i < files; ++i) {
                    const int watcher = int(i % directories);
                    if (watcher < pushClients)
                        serverSides[watcher]->write("STATUS:SYNC:" + pushPaths[i].toUtf8() + '\n');
                }
                return true;
            });
        },
    });
    TestSupport::printFigure(
        "socket status " + label + " pushes to " + QByteArray::number(pushClients) + " clients ",
        pushFigures[0], pushFigures[1]);
    return 0;
}
