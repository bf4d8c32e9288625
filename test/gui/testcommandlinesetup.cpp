// The account set-up from the command line on the built program against the test server: the
// virtual-files option, the local folder rules, the server's answers to the authenticated check
// (404, redirects, 401), an untrusted certificate, duplicates and exit statuses, a set-up handed
// to a running client, and the roll-back of a folder the registry refuses.
#include "abstractcredentials.h"
#include "accountmanager.h"
#include "accountsetupfromcommandlinejob.h"
#include "compressedbodies.h"
#include "dialogdriver.h"
#include "fileserver.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "immutableentry.h"
#include "keychainentries.h"
#include "programprocess.h"
#include "servercertificate.h"
#include "syncjournaldb.h"
#include "temporaryconfig.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

const QString userId = QStringLiteral("alice");

// The in-process test server with the user and an app password; the test waits for the program
// in the event loop, so the server answers it.
struct SetupServer
{
    FileServer server;
    QString appPassword;

    SetupServer()
    {
        server.addUser(userId, QStringLiteral("secret"), QStringLiteral("Alice A."));
        appPassword = server.addAppPassword(userId);
    }
};

QStringList setupArguments(
    const FileServer &server, const QString &appPassword, const QStringList &extra = {})
{
    return QStringList{QStringLiteral("--serverurl"), server.url().toString(), QStringLiteral("--userid"),
               userId, QStringLiteral("--apppassword"), appPassword}
    + extra;
}

std::unique_ptr<QSettings> configOf(const ProgramEnvironment &env)
{
    return std::make_unique<QSettings>(env.configFile(), QSettings::IniFormat);
}

// The folder subgroups of the first account, as "<group>/<alias>".
QStringList storedFolders(QSettings &settings)
{
    QStringList result;
    settings.beginGroup(QStringLiteral("Accounts/0"));
    for (const auto &group : {QStringLiteral("Folders"), QStringLiteral("Multifolders"),
             QStringLiteral("FoldersWithPlaceholders")}) {
        settings.beginGroup(group);
        for (const auto &alias : settings.childGroups())
            result << group + QLatin1Char('/') + alias;
        settings.endGroup();
    }
    settings.endGroup();
    return result;
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A set-up run with its log in a file of the environment; the run's err is that log.
ProgramRun runSetup(const ProgramEnvironment &env, QStringList arguments)
{
    const QString log = env.path(QStringLiteral("setup.log"));
    arguments << QStringLiteral("--logfile") << log;
    auto run = runProgramServing(env, arguments);
    run.err += fileContent(log);
    return run;
}

// Whether the keychain holds the app password of the program's first account on the server.
bool keychainHoldsPassword(const FileServer &server)
{
    return readKeychainEntry(
        AbstractCredentials::keychainKey(server.url().toString(), userId, QStringLiteral("0")))
        .has_value();
}

// The status line of the set-up: the one quoted message of the job's category.
QByteArray statusLine(const QByteArray &log)
{
    for (const auto &line : log.split('\n')) {
        if (line.contains("brevora.gui.accountsetupcommandlinejob") && line.contains(":\t\""))
            return line;
    }
    return {};
}

} // namespace

class TestCommandLineSetup : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _config = std::make_unique<TemporaryConfig>();
    }

    void virtualFiles_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("storedChoice");
        QTest::newRow("1") << "1" << true << true;
        QTest::newRow("2") << "2" << true << true;
        QTest::newRow("0") << "0" << false << false;
        QTest::newRow("yes") << "yes" << false << false;
        // The choice a user stored before stays when the command line makes none.
        QTest::newRow("not given") << QString() << false << true;
    }

    // The option decides the folder's mode and the stored choice; the folder syncs everything.
    void virtualFiles()
    {
        QFETCH(QString, value);
        QFETCH(bool, enabled);
        QFETCH(bool, storedChoice);
        SetupServer fixture;
        QVERIFY(fixture.server.start());
        ProgramEnvironment env;
        const QString folder = env.path(QStringLiteral("Sync"));
        QStringList extra{QStringLiteral("--localdirpath"), folder};
        if (value.isNull()) {
            QVERIFY(QDir().mkpath(env.configDir()));
            configOf(env)->setValue(QStringLiteral("isVfsEnabled"), true);
        } else {
            extra << QStringLiteral("--isvfsenabled") << value;
        }

        const auto run = runSetup(env, setupArguments(fixture.server, fixture.appPassword, extra));
        QVERIFY2(run.finished, run.err.right(3000).constData());
        QVERIFY2(run.exitCode == 0, run.err.right(3000).constData());
        QVERIFY(statusLine(run.err).contains("Account alice@127.0.0.1:"));

        auto settings = configOf(env);
        QCOMPARE(settings->value(QStringLiteral("isVfsEnabled")).toBool(), storedChoice);
        const auto folders = storedFolders(*settings);
        QCOMPARE(folders.size(), 1);
        QCOMPARE(folders.first().startsWith(QLatin1String("FoldersWithPlaceholders/")), enabled);
        settings->beginGroup(QStringLiteral("Accounts/0/") + folders.first());
        QCOMPARE(settings->value(QStringLiteral("localPath")).toString(), folder + QLatin1Char('/'));
        QCOMPARE(settings->value(QStringLiteral("targetPath")).toString(), QStringLiteral("/"));
        QCOMPARE(settings->value(QStringLiteral("virtualFilesMode")).toString(),
            enabled ? QStringLiteral("suffix") : QStringLiteral("off"));
        const QString journal =
            folder + QLatin1Char('/') + settings->value(QStringLiteral("journalPath")).toString();
        settings->endGroup();
        QVERIFY(QFile::exists(journal));
        // The folder is the user's own.
        QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());
        // The password is neither in the configuration nor in the log.
        QVERIFY(!run.err.contains(fixture.appPassword.toUtf8()));
        QFile config(env.configFile());
        QVERIFY(config.open(QIODevice::ReadOnly));
        QVERIFY(!config.readAll().contains(fixture.appPassword.toUtf8()));
    }

    void localFolder_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("missing, with missing parents") << QStringList{} << 0 << QByteArray("success");
        QTest::newRow("existing and empty") << QStringList{QStringLiteral(".")} << 0 << QByteArray("success");
        QTest::newRow("only hidden entries")
            << QStringList{QStringLiteral(".hidden"), QStringLiteral(".dir/")} << 0 << QByteArray("success");
        QTest::newRow("a file in it") << QStringList{QStringLiteral("notes.txt")} << 1
                                      << QByteArray("already exists and is non-empty!");
        QTest::newRow("a folder in it")
            << QStringList{QStringLiteral("Photos/")} << 1 << QByteArray("already exists and is non-empty!");
        QTest::newRow("a file in its place")
            << QStringList{QStringLiteral("=file")} << 1
            << QByteArray("Folder creation failed. Could not create local folder");
    }

    // The user's files are never synced over: a folder with visible entries is refused before any
    // account exists; the user's entries stay as they were.
    void localFolder()
    {
        QFETCH(QStringList, entries);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, status);
        SetupServer fixture;
        QVERIFY(fixture.server.start());
        ProgramEnvironment env;
        const QString folder = env.path(QStringLiteral("deep/er/Sync"));
        for (const auto &entry : entries) {
            if (entry == QLatin1String("=file")) {
                QDir().mkpath(QFileInfo(folder).path());
                QFile file(folder);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("mine");
            } else if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + entry));
            } else {
                QVERIFY(QDir().mkpath(folder));
                if (entry != QLatin1String(".")) {
                    QFile file(folder + QLatin1Char('/') + entry);
                    QVERIFY(file.open(QIODevice::WriteOnly));
                    file.write("mine");
                }
            }
        }

        const auto run = runSetup(env,
            setupArguments(fixture.server, fixture.appPassword, {QStringLiteral("--localdirpath"), folder}));
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == exitCode, run.err.right(3000).constData());
        QVERIFY2(statusLine(run.err).contains(status),
            (statusLine(run.err).isEmpty() ? run.err.right(3000) : statusLine(run.err)).constData());
        auto settings = configOf(env);
        QCOMPARE(settings->childGroups().contains(QStringLiteral("Accounts"))
                && !settings->value(QStringLiteral("Accounts/0/url")).isNull(),
            exitCode == 0);
        // Bookmarked in the file manager once set up, and only then.
        QCOMPARE(fileContent(env.path(QStringLiteral("config/gtk-3.0/bookmarks")))
                     .contains(QUrl::fromLocalFile(folder).toEncoded()),
            exitCode == 0);
        for (const auto &entry : entries) {
            if (entry == QLatin1String("=file") || entry == QLatin1String("notes.txt")) {
                QFile file(entry == QLatin1String("=file") ? folder : folder + QLatin1Char('/') + entry);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), QByteArray("mine"));
            }
        }
    }

    void serverAnswers_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("404 counts as success")
            << "404" << QString() << 0 << QByteArray("setup from command line success.");
        QTest::newRow("308 on the same origin")
            << "same-origin 308" << QString() << 0 << QByteArray("setup from command line success.");
        QTest::newRow("301 on the same origin")
            << "same-origin 301" << QString() << 0 << QByteArray("setup from command line success.");
        QTest::newRow("302 on the same origin")
            << "same-origin 302" << QString() << 1
            << QByteArray("which is not followed: only a permanent redirect moves the account");
        QTest::newRow("307 on the same origin")
            << "same-origin 307" << QString() << 1
            << QByteArray("which is not followed: only a permanent redirect moves the account");
        QTest::newRow("301 to another server's DAV path")
            << "redirect-dav" << QString() << 1
            << QByteArray("which is not followed: the account does not move to another server");
        QTest::newRow("redirect elsewhere")
            << "redirect-other" << QString() << 1
            << QByteArray("The authenticated request to the server was redirected to");
        QTest::newRow("401 to the check")
            << "401" << QString() << 1 << QByteArray("Access forbidden by server.");
        QTest::newRow("wrong app password")
            << QString() << "wrong" << 1 << QByteArray("Could not fetch username.");
        QTest::newRow("server error")
            << "500" << QString() << 1 << QByteArray("setup from command line failed with error:");
    }

    // How the authenticated PROPFIND of the WebDAV root is answered decides the outcome; only a
    // permanent redirect on the same origin moves the account, never one to another server.
    void serverAnswers()
    {
        QFETCH(QString, fault);
        QFETCH(QString, password);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, status);
        SetupServer fixture;
        SetupServer moved;
        // The same login on the server the account moves to.
        moved.server.user(userId)->appPasswords.append(fixture.appPassword);
        QVERIFY(fixture.server.start());
        QVERIFY(moved.server.start());
        const QString davRoot = QStringLiteral("^/remote.php/dav/files/alice/$");
        if (fault == QLatin1String("404") || fault == QLatin1String("401") || fault == QLatin1String("500")) {
            fixture.server.faults().add(Fault::onPath(davRoot).method("PROPFIND").reply(fault.toInt()));
        } else if (fault.startsWith(QLatin1String("same-origin "))) {
            // Moved below "/sub" of the same server, where the second check gets 404: a success.
            fixture.server.faults().add(Fault::onPath(davRoot)
                                            .method("PROPFIND")
                                            .redirect(fault.mid(12).toInt(),
                                                QUrl(fixture.server.url().toString()
                                                    + QStringLiteral("/sub/remote.php/dav/files/alice/"))));
        } else if (fault == QLatin1String("redirect-dav")) {
            fixture.server.faults().add(Fault::onPath(davRoot)
                                            .method("PROPFIND")
                                            .redirect(301,
                                                QUrl(moved.server.url().toString()
                                                    + QStringLiteral("/remote.php/dav/files/alice/"))));
        } else if (fault == QLatin1String("redirect-other")) {
            fixture.server.faults().add(
                Fault::onPath(davRoot)
                    .method("PROPFIND")
                    .redirect(301, QUrl(moved.server.url().toString() + QStringLiteral("/elsewhere/"))));
        }
        ProgramEnvironment env;
        const auto run = runSetup(
            env, setupArguments(fixture.server, password.isEmpty() ? fixture.appPassword : password));
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == exitCode, run.err.right(3000).constData());
        QVERIFY2(statusLine(run.err).contains(status),
            (statusLine(run.err).isEmpty() ? run.err.right(3000) : statusLine(run.err)).constData());
        auto settings = configOf(env);
        if (exitCode == 0) {
            QVERIFY(run.err.contains("Set up a new account without a folder."));
            const auto expectedUrl = fault.startsWith(QLatin1String("same-origin "))
                ? QUrl(fixture.server.url().toString() + QStringLiteral("/sub"))
                : fixture.server.url();
            QCOMPARE(settings->value(QStringLiteral("Accounts/0/url")).toUrl(), expectedUrl);
            QCOMPARE(settings->value(QStringLiteral("Accounts/0/dav_user")).toString(), userId);
        } else {
            QVERIFY(settings->value(QStringLiteral("Accounts/0/url")).isNull());
        }
        // A refused redirect names where it came from and where it went.
        if (fault.startsWith(QLatin1String("same-origin 30")) && exitCode != 0)
            QVERIFY(statusLine(run.err).contains(fixture.server.url().toString().toUtf8()));
        if (fault == QLatin1String("redirect-dav"))
            QCOMPARE(moved.server.journal().size(), 0);
    }

    // A --serverurl value that is no address once its user part is out ends the program with
    // the reason and status 1, before any request and without an account; it is not taken for a
    // command line without a set-up. "@url" is the test server's address, "@host" its host and
    // port.
    void refusedServerAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("reason");
        const QByteArray noScheme = "it does not begin with http:// or https://";
        const QByteArray blank = "it holds a blank, a line break or a control character";
        const QByteArray userInfo = "its user name and password cannot be told from its host";
        QTest::newRow("no scheme") << "demo:pw@@host" << noScheme;
        QTest::newRow("scheme without slashes") << "http:demo:pw@@host" << noScheme;
        QTest::newRow("trailing line break") << "@url\n" << blank;
        QTest::newRow("leading tab") << "\t@url" << blank;
        QTest::newRow("fullwidth @") << QStringLiteral("http://demo:pw\uFF20@host") << userInfo;
        QTest::newRow("small @ in the host") << QStringLiteral("http://127.0.0.1\uFE6B@host") << userInfo;
        QTest::newRow("no host") << "http://demo:pw@/remote.php" << QByteArray("it names no host");
        QTest::newRow("port out of range")
            << "http://demo:pw@127.0.0.1:99999/" << QByteArray("its port 99999 is out of range (1 to 65535)");
        QTest::newRow("negative port")
            << "http://127.0.0.1:-1" << QByteArray("its port \"-1\" is not a number");
        QTest::newRow("letters in the port")
            << "http://127.0.0.1:80abc" << QByteArray("its port \"80abc\" is not a number");
        QTest::newRow("bad host") << "http://demo:pw@ex<ample.org/"
                                  << QByteArray(
                                         "its host \"ex<ample.org\" is not a valid host name or address");
        QTest::newRow("bad character in the path")
            << "@url/remote<php"
            << QByteArray("its path holds \"<\", which an address cannot hold unencoded");
        QTest::newRow("bad escape in the path")
            << "@url/a%zz" << QByteArray("its path holds \"%\", which an address cannot hold unencoded");
        QTest::newRow("bad character in the query")
            << "@url/?a={b}" << QByteArray("its query holds \"{\", which an address cannot hold unencoded");
    }
    void refusedServerAddress()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, reason);
        SetupServer fixture;
        QVERIFY(fixture.server.start());
        const QString url = fixture.server.url().toString();
        address.replace(QStringLiteral("@url"), url);
        address.replace(QStringLiteral("@host"), url.mid(url.indexOf(QLatin1String("//")) + 2));
        ProgramEnvironment env;
        QStringList arguments = setupArguments(fixture.server, fixture.appPassword);
        arguments[1] = address;
        const auto run = runSetup(env, arguments);
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == 1, run.err.right(3000).constData());
        const QByteArray message = QByteArray("Invalid URL passed to --serverurl: ") + reason;
        QVERIFY2(run.err.contains(message), run.err.constData());
        QVERIFY(!run.err.contains("Proceed with normal startup"));
        QCOMPARE(fixture.server.journal().size(), 0);
        QVERIFY(configOf(env)->value(QStringLiteral("Accounts/0/url")).isNull());
    }

    // A failed user request names its cause: the HTTP status, the network error or the time-out.
    void userNameFailureCause_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("cause");
        QTest::newRow("password refused") << "password" << QByteArray("The server answered HTTP 401");
        QTest::newRow("server error") << "500" << QByteArray("The server answered HTTP 500");
        QTest::newRow("closed mid-reply") << "close" << QByteArray("The connection failed: ");
        QTest::newRow("no answer") << "hang" << QByteArray("The server took too long to respond.");
        // Past the bound of an OCS reply: the job ends it, so the network's text says only that.
        QTest::newRow("reply announced larger than it may be")
            << "large"
            << QByteArray(
                   "The server's reply of 9437184 bytes is larger than the 8388608 bytes it may have.");
        // The shape a server's gzip takes: the body that comes is small, what it decodes to is not.
        QTest::newRow("compressed reply larger than it may be")
            << "large gzip" << QByteArray("The server's reply is larger than the 8388608 bytes it may have.");
        QTest::newRow("chunked reply larger than it may be")
            << "large chunked"
            << QByteArray("The server's reply is larger than the 8388608 bytes it may have.");
    }
    void userNameFailureCause()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, cause);
        SetupServer fixture;
        const QString userPath = QStringLiteral("^/ocs/v1.php/cloud/user$");
        QProcessEnvironment extra;
        if (fault == QLatin1String("500")) {
            fixture.server.faults().add(Fault::onPath(userPath).reply(500));
        } else if (fault == QLatin1String("close")) {
            fixture.server.faults().add(Fault::onPath(userPath).closeMidBody(10));
        } else if (fault.startsWith(QLatin1String("large"))) {
            const qsizetype size = 9 * 1024 * 1024;
            Fault large = fault.endsWith(QLatin1String("gzip"))
                ? Fault::onPath(userPath)
                      .reply(200, gzipped(pseudoRandomText(size)), "application/json")
                      .withHeader("Content-Encoding", "gzip")
                : Fault::onPath(userPath).reply(200, QByteArray(size, ' '), "application/json");
            if (fault.endsWith(QLatin1String("chunked")))
                large.chunked(65536);
            fixture.server.faults().add(large);
        } else if (fault == QLatin1String("hang")) {
            fixture.server.faults().add(Fault::onPath(userPath).neverAnswer());
            extra.insert(QStringLiteral("HALVANE_TIMEOUT"), QStringLiteral("3"));
        }
        QVERIFY(fixture.server.start());
        ProgramEnvironment env;
        const QString log = env.path(QStringLiteral("setup.log"));
        ProgramProcess setup(env,
            setupArguments(fixture.server,
                fault == QLatin1String("password") ? QStringLiteral("wrong") : fixture.appPassword,
                {QStringLiteral("--logfile"), log}),
            extra);
        QVERIFY(setup.started());
        QVERIFY(setup.waitForFinishedServing());
        const QByteArray terminal = setup.standardError();
        QVERIFY2(setup.exitCode() == 1, fileContent(log).right(3000).constData());
        QVERIFY2(terminal.contains("Could not fetch username. "), terminal.constData());
        QVERIFY2(terminal.contains(cause), terminal.constData());
        QVERIFY2(statusLine(fileContent(log)).contains(cause), fileContent(log).right(3000).constData());
    }

    // Nobody is there to answer a certificate question: a certificate the system does not trust
    // ends the set-up at once with the reason and status 1, leaves no account, and no request
    // gets past the handshake.
    void untrustedCertificate()
    {
        SetupServer fixture;
        const auto certificate = ServerCertificate::create();
        QVERIFY(!certificate.isNull());
        fixture.server.setTlsConfiguration(certificate.serverConfiguration());
        QVERIFY(fixture.server.start());
        QCOMPARE(fixture.server.url().scheme(), QStringLiteral("https"));
        ProgramEnvironment env;
        const auto run = runSetup(env, setupArguments(fixture.server, fixture.appPassword));
        QVERIFY2(run.finished, run.err.right(3000).constData());
        QVERIFY2(run.exitCode == 1, run.err.right(3000).constData());
        const auto status = statusLine(run.err);
        QVERIFY2(status.contains("setup from command line failed with error: The server's certificate is not "
                                 "trusted (The certificate is self-signed, and untrusted)"),
            (status.isEmpty() ? run.err.right(3000) : status).constData());
        QVERIFY(configOf(env)->value(QStringLiteral("Accounts/0/url")).isNull());
        QCOMPARE(fixture.server.journal().size(), 0);
        QVERIFY(!run.err.contains(fixture.appPassword.toUtf8()));
    }

    // A set-up that fails after it made the local folder says why on the terminal and leaves
    // nothing behind: no folder it made (parents included), no bookmark, no account, no password
    // in the keychain. A folder the user had stays.
    void failureLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("untrusted certificate")
            << "certificate" << false
            << QByteArray(
                   "setup from command line failed with error: The server's certificate is not trusted");
        QTest::newRow("untrusted certificate, the user's empty folder")
            << "certificate" << true
            << QByteArray(
                   "setup from command line failed with error: The server's certificate is not trusted");
        QTest::newRow("wrong app password") << "password" << false << QByteArray("Could not fetch username.");
        QTest::newRow("401 to the check") << "401" << false << QByteArray("Access forbidden by server.");
        QTest::newRow("server error")
            << "500" << false << QByteArray("setup from command line failed with error:");
        QTest::newRow("no keychain") << "keychain" << false
                                     << QByteArray("The password could not be stored in the keychain:");
        // The server's message reaches the terminal with its format and control characters
        // replaced: they could reorder the text, start an escape sequence or fake a line.
        QTest::newRow("server message with control characters")
            << "500 message" << false
            << QStringLiteral("failed with error: Quota\uFFFD exceeded\uFFFDFAKE success.\uFFFD2J.").toUtf8();
    }
    void failureLeavesNothingBehind()
    {
        QFETCH(QString, fault);
        QFETCH(bool, existing);
        QFETCH(QByteArray, reason);
        SetupServer fixture;
        ServerCertificate certificate;
        if (fault == QLatin1String("certificate")) {
            certificate = ServerCertificate::create();
            QVERIFY(!certificate.isNull());
            fixture.server.setTlsConfiguration(certificate.serverConfiguration());
        } else if (fault == QLatin1String("401") || fault == QLatin1String("500")) {
            fixture.server.faults().add(Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/$"))
                                            .method("PROPFIND")
                                            .reply(fault.toInt()));
        } else if (fault == QLatin1String("500 message")) {
            const auto body = QStringLiteral("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" "
                                             "xmlns:s=\"http://sabredav.org/ns\"><s:message>Quota\u202E "
                                             "exceeded\nFAKE success.\u009B2J</s:message></d:error>")
                                  .toUtf8();
            fixture.server.faults().add(Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/$"))
                                            .method("PROPFIND")
                                            .reply(500, body, "application/xml; charset=utf-8"));
        }
        QVERIFY(fixture.server.start());
        ProgramEnvironment env;
        const QString made = env.path(QStringLiteral("made"));
        const QString folder = made + QStringLiteral("/deeper/Sync");
        const auto userPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
        if (existing) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder, userPermissions));
        }
        QProcessEnvironment extra;
        if (fault == QLatin1String("keychain")) {
            extra.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                QStringLiteral("unix:path=") + env.path(QStringLiteral("no-bus")));
        }
        const QString log = env.path(QStringLiteral("setup.log"));
        ProgramProcess setup(env,
            setupArguments(fixture.server,
                fault == QLatin1String("password") ? QStringLiteral("wrong") : fixture.appPassword,
                {QStringLiteral("--localdirpath"), folder, QStringLiteral("--logfile"), log}),
            extra);
        QVERIFY(setup.started());
        QVERIFY(setup.waitForFinishedServing());
        const QByteArray terminal = setup.standardError();
        QVERIFY2(setup.exitCode() == 1, fileContent(log).right(3000).constData());
        QVERIFY2(terminal.contains(reason), terminal.constData());
        QVERIFY(!terminal.contains(fixture.appPassword.toUtf8()));
        for (const auto &line : terminal.split('\n'))
            QVERIFY2(!line.startsWith("FAKE"), terminal.constData());
        QCOMPARE(QFileInfo::exists(folder), existing);
        QCOMPARE(QFileInfo::exists(made), existing);
        if (existing)
            QCOMPARE(QFile::permissions(folder)
                    & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                userPermissions);
        QVERIFY(!fileContent(env.path(QStringLiteral("config/gtk-3.0/bookmarks"))).contains("Sync"));
        QVERIFY(configOf(env)->value(QStringLiteral("Accounts/0/url")).isNull());
        QVERIFY(!keychainHoldsPassword(fixture.server));
    }

    // The configuration names the user's servers and folders: a new one is written owner-only,
    // and an older one readable by others is fixed on start.
    void configurationIsOwnerOnly_data()
    {
        QTest::addColumn<bool>("older");
        QTest::newRow("new configuration") << false;
        QTest::newRow("older readable configuration") << true;
    }
    void configurationIsOwnerOnly()
    {
        QFETCH(bool, older);
        SetupServer fixture;
        QVERIFY(fixture.server.start());
        ProgramEnvironment env;
        if (older) {
            QVERIFY(QDir().mkpath(env.configDir()));
            QFile file(env.configFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nmonoIcons=false\n");
            file.close();
            QVERIFY(::chmod(QFile::encodeName(env.configFile()).constData(), 0644) == 0);
            QVERIFY(::chmod(QFile::encodeName(env.configDir()).constData(), 0755) == 0);
        }
        const auto run = runSetup(env, setupArguments(fixture.server, fixture.appPassword));
        QVERIFY2(run.exitCode == 0, run.err.right(3000).constData());
        struct stat info;
        QVERIFY(::stat(QFile::encodeName(env.configFile()).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QVERIFY(::stat(QFile::encodeName(env.configDir()).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        QCOMPARE(configOf(env)->value(QStringLiteral("Accounts/0/dav_user")).toString(), userId);
    }

    // A user name and password typed into a server address, in any spelling, reach neither the
    // configuration nor the log (its "Arguments:" line included) nor the terminal; a refused
    // secret is refused without being printed. "@url" is the test server's address, "@host" its
    // host and port, "@password" the app password.
    void addressUserInfoStaysOut_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QByteArray>("printed");
        QTest::addColumn<QByteArray>("secret");

        const auto overriding = [](const QString &address) {
            return QStringList{QStringLiteral("--serverurl"), QStringLiteral("@url"),
                QStringLiteral("--userid"), userId, QStringLiteral("--apppassword"),
                QStringLiteral("@password"), QStringLiteral("--overrideserverurl"), address};
        };
        const auto serving = [](const QString &address) {
            return QStringList{QStringLiteral("--serverurl"), address, QStringLiteral("--userid"), userId,
                QStringLiteral("--apppassword"), QStringLiteral("@password")};
        };
        const QString overrideKey = QStringLiteral("overrideServerUrl");
        const QString urlKey = QStringLiteral("Accounts/0/url");
        const QByteArray refusedOverride = "Invalid URL passed to --overrideserverurl";

        QTest::newRow("override: user and password")
            << overriding("https://alice:0verr1de-pw@override.example/cloud") << 0 << overrideKey
            << "https://override.example/cloud" << QByteArray() << QByteArray("0verr1de-pw");
        QTest::newRow("override: user only")
            << overriding("https://alice@override.example") << 0 << overrideKey << "https://override.example"
            << QByteArray() << QByteArray("alice@override");
        QTest::newRow("override: plain address")
            << overriding("https://override.example:8443/cloud") << 0 << overrideKey
            << "https://override.example:8443/cloud" << QByteArray() << QByteArray("n0-such-text");
        QTest::newRow("override: unencoded @ in the password")
            << overriding("https://alice:p@ss-7QX@cloud.example.org") << 0 << overrideKey
            << "https://cloud.example.org" << QByteArray() << QByteArray("ss-7QX");
        QTest::newRow("override: percent-encoded password")
            << overriding("https://alice:p%40ss-7QX@cloud.example.org/") << 0 << overrideKey
            << "https://cloud.example.org/" << QByteArray() << QByteArray("ss-7QX");
        QTest::newRow("override: IPv6 host")
            << overriding("https://alice:pw-7QX@[::1]:8443/cloud") << 0 << overrideKey
            << "https://[::1]:8443/cloud" << QByteArray() << QByteArray("pw-7QX");
        QTest::newRow("override: trailing path")
            << overriding("https://alice:pw-7QX@cloud.example.org/sub/dir/") << 0 << overrideKey
            << "https://cloud.example.org/sub/dir/" << QByteArray() << QByteArray("pw-7QX");
        QTest::newRow("override: backslash after the host")
            << overriding("https://alice:pw-7QX@cloud.example.org\\cloud") << 0 << overrideKey
            << "https://cloud.example.org\\cloud" << QByteArray() << QByteArray("pw-7QX");
        QTest::newRow("override: backslash in the password")
            << overriding("https://alice:p\\w-7QX@cloud.example.org") << 1 << overrideKey << QString()
            << refusedOverride << QByteArray("w-7QX");
        QTest::newRow("override: slash in the password")
            << overriding("https://alice:12/w-7QX@cloud.example.org") << 1 << overrideKey << QString()
            << refusedOverride << QByteArray("w-7QX");
        QTest::newRow("override: percent-encoded @ before the host")
            << overriding("https://alice:pw-7QX%40cloud.example.org") << 1 << overrideKey << QString()
            << refusedOverride << QByteArray("pw-7QX");
        QTest::newRow("override: backslashes for slashes")
            << overriding("https:\\\\alice:pw-7QX@cloud.example.org") << 1 << overrideKey << QString()
            << refusedOverride << QByteArray("pw-7QX");

        QTest::newRow("override: fullwidth @")
            << overriding(QStringLiteral("http://demo:Fw-7QX\uFF20override.example")) << 1 << overrideKey
            << QString() << refusedOverride << QByteArray("Fw-7QX");
        QTest::newRow("override: small @")
            << overriding(QStringLiteral("http://demo:Sm-7QX\uFE6Boverride.example")) << 1 << overrideKey
            << QString() << refusedOverride << QByteArray("Sm-7QX");

        QTest::newRow("server: no scheme")
            << serving("demo:pw-7QX@nohost.invalid") << 1 << urlKey << QString()
            << QByteArray("Invalid URL passed to --serverurl: it does not begin with http:// or https://")
            << QByteArray("pw-7QX");
        QTest::newRow("server: fullwidth @")
            << serving(QStringLiteral("http://demo:Fw-7QX\uFF20@host")) << 1 << urlKey << QString()
            << QByteArray("Invalid URL passed to --serverurl: its user name and password cannot be told")
            << QByteArray("Fw-7QX");
        QTest::newRow("server: unencoded @ in the password")
            << serving("http://alice:p@ss-7QX@@host") << 0 << urlKey << "@url" << QByteArray()
            << QByteArray("ss-7QX");
        QTest::newRow("server: user only")
            << serving("http://bob@@host") << 0 << urlKey << "@url" << QByteArray() << QByteArray("bob@");
        QTest::newRow("server: percent-encoded password")
            << serving("http://alice:p%40ss-7QX@@host") << 0 << urlKey << "@url" << QByteArray()
            << QByteArray("ss-7QX");
        // A query reaches no request and may carry a token: neither address keeps it.
        QTest::newRow("override: token in the query")
            << overriding("https://override.example/cloud?token=Qry-7QX") << 0 << overrideKey
            << "https://override.example/cloud" << QByteArray() << QByteArray("Qry-7QX");
        QTest::newRow("server: token in the query")
            << serving("http://@host?access_token=Qry-7QX") << 0 << urlKey << "@url" << QByteArray()
            << QByteArray("Qry-7QX");
        QTest::newRow("server: backslash in the password")
            << serving("http://alice:p\\w-7QX@@host") << 1 << urlKey << QString()
            << QByteArray("Invalid URL passed to --serverurl") << QByteArray("w-7QX");

        QTest::newRow("joined app password")
            << QStringList{QStringLiteral("--serverurl"), QStringLiteral("@url"), QStringLiteral("--userid"),
                   userId, QStringLiteral("--apppassword=J01ned-pw")}
            << 1 << urlKey << QString() << QByteArray("Unrecognized option '--apppassword=***'")
            << QByteArray("J01ned-pw");
        QTest::newRow("joined server address")
            << QStringList{QStringLiteral("--serverurl=http://alice:pw-7QX@@host")} << 1 << urlKey
            << QString() << QByteArray("Unrecognized option '--serverurl=***'") << QByteArray("pw-7QX");
        QTest::newRow("stray address")
            << QStringList{QStringLiteral("https://alice:pw-7QX@cloud.example.org")} << 1 << urlKey
            << QString() << QByteArray("Unrecognized option 'https://***@cloud.example.org'")
            << QByteArray("pw-7QX");
        QTest::newRow("app password with a blank, unquoted")
            << QStringList{QStringLiteral("--serverurl"), QStringLiteral("@url"), QStringLiteral("--userid"),
                   userId, QStringLiteral("--apppassword"), QStringLiteral("first"),
                   QStringLiteral("H4lf-pw")}
            << 1 << urlKey << QString() << QByteArray("Unrecognized option '***'") << QByteArray("H4lf-pw");
    }
    void addressUserInfoStaysOut()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QByteArray, printed);
        QFETCH(QByteArray, secret);
        SetupServer fixture;
        QVERIFY(fixture.server.start());
        const QString url = fixture.server.url().toString();
        const QString host = url.mid(url.indexOf(QLatin1String("//")) + 2);
        for (auto &argument : arguments) {
            argument.replace(QStringLiteral("@url"), url);
            argument.replace(QStringLiteral("@host"), host);
            argument.replace(QStringLiteral("@password"), fixture.appPassword);
        }
        stored.replace(QStringLiteral("@url"), url);
        ProgramEnvironment env;
        const auto run = runSetup(env, arguments);
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == exitCode, run.err.right(3000).constData());
        if (printed.isEmpty()) {
            // The program got as far as its log.
            QVERIFY2(run.err.contains("Arguments:"), run.err.right(3000).constData());
        } else {
            QVERIFY2(run.err.contains(printed), run.err.right(3000).constData());
        }
        QCOMPARE(configOf(env)->value(key).toString(), stored);
        const QByteArray config = fileContent(env.configFile());
        QVERIFY2(!config.contains(secret), config.constData());
        QVERIFY2(!run.err.contains(secret), run.err.constData());
        QVERIFY(!run.err.contains(fixture.appPassword.toUtf8()));
    }

    // While the set-up runs, its process list entry no longer shows the app password, and the
    // set-up still uses it.
    void appPasswordLeavesTheCommandLine()
    {
        SetupServer fixture;
        fixture.server.faults().add(Fault::onPath("^/ocs/v1.php/cloud/user$").once().delay(3000));
        QVERIFY(fixture.server.start());
        ProgramEnvironment env;
        const QString log = env.path(QStringLiteral("setup.log"));
        ProgramProcess setup(env,
            setupArguments(fixture.server, fixture.appPassword)
                + QStringList{QStringLiteral("--logfile"), log});
        QVERIFY(setup.started());
        QTRY_VERIFY_WITH_TIMEOUT(
            fixture.server.journal().count("GET", "^/ocs/v1.php/cloud/user$") == 1, 30000);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(setup.pid()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray shown = cmdline.readAll();
        QVERIFY2(shown.contains("--apppassword"), shown.constData());
        QVERIFY(shown.contains(userId.toUtf8()));
        QVERIFY(!shown.contains(fixture.appPassword.toUtf8()));
        QVERIFY(setup.waitForFinishedServing());
        QVERIFY2(setup.exitCode() == 0, fileContent(log).right(3000).constData());
    }

    // The password leaves the process list before anything else runs: the program is held in
    // the making of its application object, whose display (an X server on loopback that takes
    // the connection and never answers) keeps it there, and the password, whatever it looks
    // like and however it is given, is already gone from its command line, and so is the user
    // information of every address.
    void appPasswordGoneBeforeStartUp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("value") << QStringList{QStringLiteral("--apppassword"), QStringLiteral("Pl41n-pw")}
                               << QByteArray("Pl41n-pw") << QByteArray("--apppassword");
        QTest::newRow("value like an option")
            << QStringList{QStringLiteral("--apppassword"), QStringLiteral("--D4sh-pw")}
            << QByteArray("D4sh-pw") << QByteArray("--apppassword");
        QTest::newRow("joined with =") << QStringList{QStringLiteral("--apppassword=J01ned-pw")}
                                       << QByteArray("J01ned-pw") << QByteArray("--apppassword=");
        // The user information of every address goes as well; the rest stays readable.
        QTest::newRow("server address")
            << QStringList{QStringLiteral("--serverurl"),
                   QStringLiteral("http://demo:Srv-pw7@127.0.0.1:9/cloud")}
            << QByteArray("Srv-pw7") << QByteArray("http://***@127.0.0.1:9/cloud");
        QTest::newRow("server address joined")
            << QStringList{QStringLiteral("--serverurl=http://demo:J01n-pw7@127.0.0.1:9")}
            << QByteArray("J01n-pw7") << QByteArray("--serverurl=http://***@127.0.0.1:9");
        QTest::newRow("override address")
            << QStringList{QStringLiteral("--overrideserverurl"),
                   QStringLiteral("https://demo:0vr-pw7@cloud.example.org")}
            << QByteArray("0vr-pw7") << QByteArray("https://***@cloud.example.org");
        QTest::newRow("override address, fullwidth @")
            << QStringList{QStringLiteral("--overrideserverurl"),
                   QStringLiteral("http://demo:Fw-pw7\uFF20cloud.example.org")}
            << QByteArray("Fw-pw7") << QStringLiteral("http://***\uFF20cloud.example.org").toUtf8();
        QTest::newRow("no scheme") << QStringList{QStringLiteral("--serverurl"),
            QStringLiteral("demo:N0-pw7@127.0.0.1:9")}
                                   << QByteArray("N0-pw7") << QByteArray("***@127.0.0.1:9");
    }
    void appPasswordGoneBeforeStartUp()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, shown);
        QTcpServer display;
        int displayNumber = 100;
        while (!display.listen(QHostAddress::LocalHost, quint16(6000 + displayNumber)) && displayNumber < 400)
            ++displayNumber;
        QVERIFY(display.isListening());
        QProcessEnvironment held;
        held.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        held.insert(QStringLiteral("DISPLAY"), QStringLiteral("127.0.0.1:%1").arg(displayNumber));
        held.insert(QStringLiteral("XAUTHORITY"), QStringLiteral("/nonexistent"));
        ProgramEnvironment env;
        ProgramProcess program(env,
            QStringList{QStringLiteral("--userid"), userId} + arguments
                + QStringList{QStringLiteral("--serverurl"), QStringLiteral("http://127.0.0.1:9")},
            held);
        QVERIFY(program.started());
        QVERIFY(display.waitForNewConnection(scaledTimeout(30000)));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(program.pid()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray line = cmdline.readAll();
        QVERIFY2(line.contains(userId.toUtf8()), line.constData());
        QVERIFY2(line.contains(shown), line.constData());
        QVERIFY2(!line.contains(password), line.constData());
        QVERIFY(program.isRunning());
    }

    // Without a keychain the set-up cannot store the app password: it fails with the keychain's
    // reason instead of waiting for good, leaves no account behind, and a retry is not refused
    // as a duplicate.
    void keychainFailureRollsTheAccountBack()
    {
        SetupServer fixture;
        QVERIFY(fixture.server.start());
        ProgramEnvironment env;
        QProcessEnvironment noKeychain;
        noKeychain.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            QStringLiteral("unix:path=") + env.path(QStringLiteral("no-bus")));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const QString log = env.path(QStringLiteral("setup.log"));
            ProgramProcess setup(env,
                setupArguments(fixture.server, fixture.appPassword, {QStringLiteral("--logfile"), log}),
                noKeychain);
            QVERIFY(setup.started());
            QVERIFY(setup.waitForFinishedServing());
            const auto status = statusLine(fileContent(log));
            QVERIFY2(setup.exitCode() == 1, fileContent(log).right(3000).constData());
            QVERIFY2(status.contains("setup from command line failed with error: The password could not be "
                                     "stored in the keychain:"),
                status.constData());
            auto settings = configOf(env);
            QVERIFY(settings->value(QStringLiteral("Accounts/0/url")).isNull());
            QVERIFY(!fileContent(log).contains(fixture.appPassword.toUtf8()));
        }
        QVERIFY(fixture.server.user(userId)->appPasswords.contains(fixture.appPassword));
    }

    // A second set-up of the same user on the same host fails and leaves the first account alone;
    // a relative folder path names a folder below the working folder.
    void duplicateAndRelativePath()
    {
        SetupServer fixture;
        QVERIFY(fixture.server.start());
        ProgramEnvironment env;
        auto run = runSetup(env,
            setupArguments(fixture.server, fixture.appPassword,
                {QStringLiteral("--localdirpath"), QStringLiteral("Sync/../Sync2")}));
        QVERIFY2(run.exitCode == 0, run.err.right(3000).constData());
        auto settings = configOf(env);
        QCOMPARE(settings->value(QStringLiteral("Accounts/0/Folders/0/localPath")).toString(),
            env.home() + QStringLiteral("/Sync2/"));
        QVERIFY(QFileInfo(env.home() + QStringLiteral("/Sync2")).isDir());
        QVERIFY(!QFileInfo::exists(env.home() + QStringLiteral("/Sync")));

        run = runSetup(env, setupArguments(fixture.server, fixture.appPassword));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(
            statusLine(run.err).contains("Account alice already exists!"), run.err.right(3000).constData());
        settings = configOf(env);
        QCOMPARE(settings->value(QStringLiteral("Accounts/0/url")).toUrl(), fixture.server.url());
        QVERIFY(settings->value(QStringLiteral("Accounts/1/url")).isNull());
    }

    // In a console or over SSH, with no display at all, the set-up runs and ends as it does on
    // a desktop.
    void withoutDisplay()
    {
        SetupServer fixture;
        QVERIFY(fixture.server.start());
        ProgramEnvironment env;
        env.removeDisplay();
        const auto run = runSetup(env,
            setupArguments(fixture.server, fixture.appPassword,
                {QStringLiteral("--localdirpath"), env.home() + QStringLiteral("/Sync")}));
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == 0, run.err.right(3000).constData());
        QVERIFY(statusLine(run.err).contains("setup from command line success."));
        QCOMPARE(configOf(env)->value(QStringLiteral("Accounts/0/url")).toUrl(), fixture.server.url());
        QVERIFY(keychainHoldsPassword(fixture.server));
    }

    // Handed to a running client, the set-up is carried out there; the sender exits 0 for
    // "delivered" and the running client logs the outcome and keeps running.
    void forwardedToARunningClient()
    {
        SetupServer fixture;
        QVERIFY(fixture.server.start());
        ProgramEnvironment env;
        const QString log = env.path(QStringLiteral("client.log"));
        ProgramProcess client(env, {QStringLiteral("--background"), QStringLiteral("--logfile"), log});
        QVERIFY(client.started());
        QVERIFY(waitForPath(env.socketPath()));

        // The sender's working folder, not the client's, gives a relative path its meaning.
        const QString elsewhere = env.path(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const auto run = runProgramServing(env,
            setupArguments(fixture.server, fixture.appPassword,
                {QStringLiteral("--localdirpath"), QStringLiteral("Relative")}),
            elsewhere);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(fileContent(log).contains("setup from command line success."), 60000);
        QVERIFY(client.isRunning());
        auto settings = configOf(env);
        QCOMPARE(settings->value(QStringLiteral("Accounts/0/Folders/0/localPath")).toString(),
            elsewhere + QStringLiteral("/Relative/"));
        QVERIFY(!fileContent(log).contains(fixture.appPassword.toUtf8()));

        // A second forwarded set-up of the same account fails there, and the client still runs.
        QCOMPARE(runProgramServing(env, setupArguments(fixture.server, fixture.appPassword)).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(fileContent(log).contains("already exists!"), 60000);
        QTest::qWait(500);
        QVERIFY(client.isRunning());
    }

    // The arguments reach the running client whole and exact: a "|" and characters beyond
    // Latin-1 in the user id, the app password and the address's user information. The set-up
    // logs in with them, and the running client's log holds neither password.
    void forwardedArgumentsArriveExactly()
    {
        const QString user = QStringLiteral("us\u00E9r\u20AC|x");
        const QString appPassword = QStringLiteral("Fw|d-pw\u20AC\u00E9-1");
        FileServer server;
        server.addUser(user, QStringLiteral("secret")).appPasswords.append(appPassword);
        QVERIFY(server.start());
        ProgramEnvironment env;
        const QString log = env.path(QStringLiteral("client.log"));
        ProgramProcess client(env, {QStringLiteral("--background"), QStringLiteral("--logfile"), log});
        QVERIFY(client.started());
        QVERIFY(waitForPath(env.socketPath()));

        auto address = server.url();
        address.setUserInfo(QStringLiteral("ann:Url|pw\u20AC-2"));
        const auto run = runProgramServing(env,
            {QStringLiteral("--serverurl"), address.toString(), QStringLiteral("--userid"), user,
                QStringLiteral("--apppassword"), appPassword});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(fileContent(log).contains("setup from command line success.")
                || fileContent(log).contains("setup from command line failed")
                || fileContent(log).contains("Could not fetch username."),
            60000);
        const auto text = QString::fromUtf8(fileContent(log));
        QVERIFY2(
            text.contains(QStringLiteral("setup from command line success.")), qPrintable(text.right(3000)));
        QVERIFY2(text.contains(QStringLiteral("Attempting setup a new account ") + user), qPrintable(text));
        QCOMPARE(configOf(env)->value(QStringLiteral("Accounts/0/dav_user")).toString(), user);
        for (const auto &secret : {QStringLiteral("Fw|d"), QStringLiteral("d-pw"), QStringLiteral("Url|"),
                 QStringLiteral("pw\u20AC-2")})
            QVERIFY2(!text.contains(secret), qPrintable(secret));
        QVERIFY(client.isRunning());
    }

    // A folder the registry refuses (here: an old journal that cannot be removed) takes the new
    // account away again, but the app password the user gave for it stays valid on the server.
    void refusedFolderKeepsTheAppPassword()
    {
        SetupServer fixture;
        QVERIFY(fixture.server.start());
        QTemporaryDir local;
        const QString folder = local.filePath(QStringLiteral("Sync"));
        QVERIFY(QDir().mkpath(folder));
        const QString journal = folder + QLatin1Char('/')
            + SyncJournalDb::makeDbName(
                folder + QLatin1Char('/'), fixture.server.url(), QStringLiteral("/"), userId);
        {
            QFile file(journal);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("an old journal");
        }
        ImmutableEntry stuck(journal);
        if (!stuck.isActive())
            QSKIP("the file system cannot make the journal immutable here");

        FolderMan folderMan;
        DialogDriver dialogs;
        dialogs.clickInMessageBoxes(QStringLiteral("Abort"));
        auto *job = new AccountSetupFromCommandLineJob(
            fixture.appPassword, userId, fixture.server.url(), folder, false, QString());
        job->setEnding(AccountSetupFromCommandLineJob::Ending::KeepRunning);
        QSignalSpy done(job, &QObject::destroyed);
        job->handleAccountSetupFromCommandLine();
        QVERIFY(done.wait(30000));
        QCOMPARE(dialogs.answered(), 1);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QTest::qWait(500);
        QCOMPARE(fixture.server.journal().count("DELETE", "^/ocs/v2.php/core/apppassword$"), 0);
        QVERIFY(fixture.server.user(userId)->appPasswords.contains(fixture.appPassword));
        QVERIFY(folderMan.isSyncEnabled());
    }
};

QTEST_MAIN(TestCommandLineSetup)
#include "testcommandlinesetup.moc"
