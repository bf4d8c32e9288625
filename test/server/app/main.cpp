// tolvary-testserver: the project's own file server as a program, for the demo run and for the
// WebDAV compliance suite. Prints its base URL on standard output once it listens.
#include "fileserver.h"
#include "groupfoldershandler.h"
#include "ocsactivityhandler.h"
#include "ocsassistanthandler.h"
#include "ocsdiagnosticshandler.h"
#include "ocseditlocallyhandler.h"
#include "ocshovercardhandler.h"
#include "ocssharinghandler.h"
#include "ocsnotificationshandler.h"
#include "ocsunifiedsearchhandler.h"
#include "ocsuserstatushandler.h"
#include "publiclinkhandler.h"
#include "pushserver.h"
#include "remotewipehandler.h"
#include "servercertificate.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace HVC::TestServer;

namespace {
// Index 1 is written by the signal handler and index 0 is watched by the event loop. It is global
// because a signal handler receives no context of its own.
int signalPipe[2] = {-1, -1};

// Only write() is called here, since it is allowed inside a signal handler while Qt calls such as
// quit() are not. The result is dropped because the handler could do nothing about a failure.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}
} // namespace

// Returns 2 for arguments of the wrong form and 1 when a start-up step fails; otherwise the result
// is that of the event loop.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvary-testserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("WebDAV, status.php and OCS test server"));
    parser.addHelpOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
        QStringLiteral("Address and port (port 0: a free one)."), QStringLiteral("ADDR:PORT"),
        QStringLiteral("127.0.0.1:0"));
    const QCommandLineOption dataOption(
        QStringLiteral("data"), QStringLiteral("Serve DIR/<user> from disk."), QStringLiteral("DIR"));
    const QCommandLineOption userOption(
        QStringLiteral("user"), QStringLiteral("An account (repeatable)."), QStringLiteral("NAME:PASSWORD"));
    // Passwords on the command line are visible to every local user; a 0600 file is not.
    const QCommandLineOption usersFileOption(QStringLiteral("users-file"),
        QStringLiteral("Accounts from FILE, one NAME:PASSWORD per line."), QStringLiteral("FILE"));
    const QCommandLineOption tlsOption(
        QStringLiteral("tls"), QStringLiteral("Serve HTTPS with a generated certificate."));
    // The default follows the processor count within limits: 1 gives 2 threads, 6 gives 6 and 32
    // gives 8.
    const QCommandLineOption threadsOption(QStringLiteral("threads"),
        QStringLiteral("Threads that serve connections."), QStringLiteral("N"),
        QString::number(qBound(2, QThread::idealThreadCount(), 8)));
    const QCommandLineOption maxConnectionsOption(QStringLiteral("max-connections"),
        QStringLiteral("Open connections at most (default: from the file-handle limit)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
        QStringLiteral("Seconds an idle or half-sent connection is kept."), QStringLiteral("SECONDS"),
        QStringLiteral("60"));
    // A client set up from its command line shows the password there: it gets one of its own.
    const QCommandLineOption appPasswordFileOption(QStringLiteral("app-password-file"),
        QStringLiteral(
            "Issue an app password for every account and write NAME:APPPASSWORD lines to FILE (0600)."),
        QStringLiteral("FILE"));
    parser.addOptions({listenOption, dataOption, userOption, usersFileOption, tlsOption, threadsOption,
        maxConnectionsOption, timeoutOption, appPasswordFileOption});
    // Ends the program itself for --help or an unknown option, so the code below sees only options
    // defined above.
    parser.process(app);

    // Stores the parsed value even when it is out of range, so callers may use it only after a
    // true result. Text that is no integer, or one too large for int, clears ok and is refused.
    auto number = [&](const QCommandLineOption &option, int minimum, int maximum, int *value) {
        bool ok = false;
        *value = parser.value(option).toInt(&ok);
        if (ok && *value >= minimum && *value <= maximum)
            return true;
        fprintf(stderr, "--%s wants a number from %d to %d, not %s\n", qPrintable(option.names().first()),
            minimum, maximum, qPrintable(parser.value(option)));
        return false;
    };
    int threads = 0, maxConnections = 0, timeoutSecs = 0;
    if (!number(threadsOption, 0, 256, &threads) || !number(maxConnectionsOption, 0, 1 << 20, &maxConnections)
        || !number(timeoutOption, 1, 24 * 3600, &timeoutSecs))
        return 2;

    const QString listen = parser.value(listenOption);
    // The last colon separates the port, so IPv6 works: "[::1]:8080" splits into "[::1]" and 8080,
    // and the brackets are removed next because QHostAddress wants the bare address.
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = listen.mid(colon + 1).toUInt(&portOk);
    QString host = colon > 0 ? listen.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    // Only literal addresses pass, as QHostAddress looks up no host names. The port limit matters
    // for the later cast to 16 bits, where 70000 would silently become 4464.
    if (colon <= 0 || !portOk || port > 65535 || address.isNull()) {
        fprintf(stderr, "--listen wants ADDRESS:PORT, such as 127.0.0.1:8080, not %s\n", qPrintable(listen));
        return 2;
    }

    FileServer server;
    // A demo or benchmark server runs for long: it keeps no record of what clients sent.
    server.journal().setRecording(false);
    server.setWorkerThreads(threads);
    server.setMaxConnections(maxConnections);
    // Both timeouts take milliseconds. The largest accepted value, 86400 seconds, becomes 86400000
    // and still fits an int.
    server.setIdleTimeout(timeoutSecs * 1000);
    server.setRequestTimeout(timeoutSecs * 1000);
    // The server features a client meets beside its files.
    server.addHandler(std::make_unique<OcsUserStatusHandler>());
    server.addHandler(std::make_unique<OcsHovercardHandler>());
    server.addHandler(std::make_unique<ActionIconHandler>());
    server.addHandler(std::make_unique<OcsAssistantHandler>());
    server.addHandler(std::make_unique<OcsDiagnosticsHandler>());
    server.addHandler(std::make_unique<RemoteWipeHandler>());
    auto sharing = std::make_unique<OcsSharingHandler>();
    // A link made in the demo opens in a browser.
    auto linkPages = std::make_unique<PublicLinkHandler>(*sharing);
    // The link pages take their reference before this move, because the pointer is null
    // afterwards. The move passes on ownership and leaves the object in place, so the reference
    // holds for as long as the server keeps the handler.
    server.addHandler(std::move(sharing));
    server.addHandler(std::move(linkPages));
    server.addHandler(std::make_unique<OcsEditLocallyHandler>());
    server.addHandler(std::make_unique<GroupFoldersHandler>());
    auto notifications = std::make_unique<OcsNotificationsHandler>();
    // Taken before the move for the same reason; the push server needs this object near the end of
    // main.
    OcsNotificationsHandler &notificationList = *notifications;
    server.addHandler(std::move(notifications));
    server.addHandler(std::make_unique<OcsUnifiedSearchHandler>());
    // Every file change of a client becomes an activity, so the demo run has a feed.
    auto activities = std::make_unique<OcsActivityHandler>();
    // Has to be set while the local pointer still owns the handler.
    activities->setRecordFileChanges(true);
    OcsActivityHandler &activityFeed = *activities;
    server.addHandler(std::move(activities));
    // These are static functions of the classes, so a handler's entry here is separate from its
    // registration above: a new handler with capabilities needs both.
    for (const QJsonObject &capability : {OcsActivityHandler::capabilities(),
             OcsUserStatusHandler::capabilities(), OcsAssistantHandler::capabilities(),
             OcsDiagnosticsHandler::capabilities(), OcsSharingHandler::capabilities(),
             GroupFoldersHandler::capabilities(), OcsNotificationsHandler::capabilities()})
        server.mergeCapabilities(capability);
    if (parser.isSet(dataOption)) {
        QString error;
        if (!server.setDataDirectory(parser.value(dataOption), &error)) {
            fprintf(stderr, "cannot serve %s: %s\n", qPrintable(parser.value(dataOption)), qPrintable(error));
            return 1;
        }
    }
    QStringList accounts = parser.values(userOption);
    if (parser.isSet(usersFileOption)) {
        QFile file(parser.value(usersFileOption));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        // Trimming drops a carriage return as well as spaces, so a password from the file cannot
        // end in a space, while one given with --user can. Blank lines are skipped.
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                accounts << QString::fromUtf8(line.trimmed());
        }
    }
    for (const QString &account : std::as_const(accounts)) {
        // The first colon separates, so a password may contain more: "ann:a:b" gives the name
        // "ann" and the password "a:b".
        const qsizetype c = account.indexOf(QLatin1Char(':'));
        // Refuses both a missing colon (-1) and an empty name (0); an empty password is accepted.
        // The message leaves out the text, which may hold a password.
        if (c <= 0) {
            fprintf(stderr, "an account wants the form NAME:PASSWORD\n");
            return 2;
        }
        server.addUser(account.left(c), account.mid(c + 1));
    }
    if (parser.isSet(appPasswordFileOption)) {
        QByteArray lines;
        // Runs after the loop above, which has added every account and made sure that each has a
        // colon after a name, so left() yields just that name.
        for (const QString &account : std::as_const(accounts)) {
            const QString name = account.left(account.indexOf(QLatin1Char(':')));
            lines += (name + QLatin1Char(':') + server.addAppPassword(name) + QLatin1Char('\n')).toUtf8();
        }
        // QSaveFile writes to a temporary file and puts it in place only on commit, so a failure
        // leaves an existing file as it was.
        QSaveFile file(parser.value(appPasswordFileOption));
        // The order counts: permissions are narrowed before any password is written, and the first
        // step that fails skips the rest, including the commit.
        const bool written = file.open(QIODevice::WriteOnly)
            && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && file.write(lines) == lines.size() && file.commit();
        if (!written) {
            fprintf(
                stderr, "cannot write %s: %s\n", qPrintable(file.fileName()), qPrintable(file.errorString()));
            return 1;
        }
    }
    if (parser.isSet(tlsOption)) {
        QStringList hosts{QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};
        if (!hosts.contains(address.toString()))
            hosts << address.toString();
        const ServerCertificate cert = ServerCertificate::create(hosts);
        if (cert.isNull()) {
            fprintf(stderr, "cannot make a TLS certificate\n");
            return 1;
        }
        server.setTlsConfiguration(cert.serverConfiguration());
        // Goes to standard error, which leaves the base URL as the only line printed to standard
        // output here.
        fprintf(stderr, "TLS certificate SHA-256 fingerprint: %s\n",
            cert.certificate.digest(QCryptographicHash::Sha256).toHex(':').constData());
    }
    // Clients hear of every change of their user's files, activities and notifications at once.
    PushServer push(server);
    // Only the name before the first colon is passed on, the same split that addUser received.
    for (const QString &account : std::as_const(accounts))
        push.watchUser(account.left(account.indexOf(QLatin1Char(':'))));
    push.announceActivities(activityFeed);
    push.announceNotifications(notificationList);
    if (!server.start(address, quint16(port))) {
        fprintf(stderr, "cannot listen on %s: %s\n", qPrintable(listen), qPrintable(server.errorString()));
        return 1;
    }
    // The push server has a listener of its own on the same address. If it cannot start, the
    // program gives up even though the file server is already listening.
    if (!push.start(address)) {
        fprintf(stderr, "cannot listen for push connections on %s\n", qPrintable(address.toString()));
        return 1;
    }

    // Ctrl-C and SIGTERM end the event loop, so the server closes its connections cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        // Turns the handler's byte into an event, so quit() runs inside the event loop. The byte
        // is never read, as the first activation already ends the loop.
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        // Installed only once the socket pair exists, so the handler has a valid descriptor to
        // write to. If the pair cannot be made, both signals keep their previous action.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }

    // Read after start(), so with port 0 it can show the port that was really assigned.
    printf("%s\n", server.url().toString().toUtf8().constData());
    // Output to a pipe is held in a buffer, and exec() does not return until shutdown, so without
    // the flush a waiting script would not see the URL.
    fflush(stdout);
    // After the loop ends, locals go in reverse order: the push server before the file server it
    // was built on, and the application last.
    return app.exec();
}
