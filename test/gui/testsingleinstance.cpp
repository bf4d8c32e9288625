// One program per user, with real processes: the second start hands its request to the running
// one, which obeys, ignores what is wrong and survives it; dead instances and foreign files at
// the socket path never keep a new start from running.
#include "programprocess.h"
#include "screenshot.h"
#include "x11windows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTest>

#include <memory>

#include <signal.h>

using namespace TestSupport;

namespace {

constexpr int waitMs = scaledTimeout(30000);

// A running first instance, logging to a file of its environment.
struct RunningProgram
{
    ProgramEnvironment env;
    QString log = env.path(QStringLiteral("program.log"));
    std::unique_ptr<ProgramProcess> process;

    bool start(QStringList extraArguments = {}, const QProcessEnvironment &extraEnvironment = {})
    {
        process = std::make_unique<ProgramProcess>(env,
            QStringList{QStringLiteral("--logfile"), log, QStringLiteral("--logflush")} + extraArguments,
            extraEnvironment);
        return process->started() && waitForFileContaining(log, "Arguments:")
            && waitForPath(env.socketPath());
    }

    QByteArray logText() const
    {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The way a user ends it: a second start with --quit.
    bool quit()
    {
        const auto run = runProgram(env, {QStringLiteral("--quit")});
        return run.finished && run.exitCode == 0 && process->waitForFinished(waitMs)
            && process->exitCode() == 0;
    }
};

// A command line as a second instance hands it over: the arguments in a JSON array.
QByteArray parseOptions(const QStringList &arguments)
{
    return "MSG_PARSEOPTIONS:" + QJsonDocument(QJsonArray::fromStringList(arguments)).toJson();
}

// Writes one message straight into the socket, as a second instance does.
bool sendRaw(const QString &socketPath, const QByteArray &message)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(waitMs))
        return false;
    socket.write(message);
    const bool written = socket.waitForBytesWritten(waitMs);
    socket.disconnectFromServer();
    return written;
}

// The program's set-up wizards that a person sees on the display.
QList<X11Windows::Window> wizardsShownBy(const ProgramProcess &process)
{
    QList<X11Windows::Window> wizards;
    for (const auto &window : X11Windows::shownBy(process.pid())) {
        if (window.title == QLatin1String("Add Tolvary account"))
            wizards.append(window);
    }
    return wizards;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    // The second start without arguments asks for the window, which the first obeys only after
    // 3 s; a start with options forwards them; --quit ends the first and its socket goes.
    void forwardingAndQuit()
    {
        RunningProgram first;
        QVERIFY(first.start());
        QCOMPARE(QFileInfo(first.env.socketPath()).absolutePath(),
            first.env.runtimeDir() + QStringLiteral("/tolvary"));
        QCOMPARE(QFile::permissions(QFileInfo(first.env.socketPath()).absolutePath()),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                | QFileDevice::WriteUser | QFileDevice::ExeUser);

        auto second = runProgram(first.env, {});
        QVERIFY(second.finished);
        QCOMPARE(second.exitCode, 0);
        QVERIFY(waitForFileContaining(first.log, "Running for"));
        // Whether it came early depends on the machine's speed; the rule must hold either way.
        const auto match = QRegularExpression(QStringLiteral("Running for ([0-9.]+) sec"))
                               .match(QString::fromUtf8(first.logText()));
        QVERIFY(match.hasMatch());
        if (match.captured(1).toDouble() < 3.0)
            QVERIFY(waitForFileContaining(first.log, "Ignoring MSG_SHOWMAINDIALOG"));
        else
            QVERIFY(waitForFileContaining(first.log, "slotNewAccountWizard"));

        // The second start says what it did, not that it failed.
        QVERIFY2(second.err.contains("The running instance was asked to show its window."),
            second.err.constData());
        QVERIFY(!second.err.contains("exiting"));

        QTest::qWait(3000);
        second = runProgram(first.env, {});
        QCOMPARE(second.exitCode, 0);
        // No account yet: the wizard is asked for instead of the tray window.
        QVERIFY(waitForFileContaining(first.log, "slotNewAccountWizard"));

        second = runProgram(first.env, {QStringLiteral("--logwindow")});
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(second.err.contains("The command line was handed to the running instance."),
            second.err.constData());
        QVERIFY(waitForFileContaining(first.log, "slotToggleLogBrowser"));
        QVERIFY(first.process->isRunning());

        QVERIFY(first.quit());
        QVERIFY(!QFile::exists(first.env.socketPath()));
    }

    // A window destroyed from outside (a window manager's kill, "xdotool windowclose") is gone for
    // the program too: a second start shows the running set-up's wizard again.
    void secondStartShowsDestroyedWindow()
    {
        if (!X11Windows::available())
            QSKIP("needs the session's X display");
        QProcessEnvironment onDisplay;
        onDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        RunningProgram first;
        QVERIFY(first.start({}, onDisplay));
        // Without an account the program opens its wizard by itself.
        QList<X11Windows::Window> wizards;
        QTRY_VERIFY_WITH_TIMEOUT(!(wizards = wizardsShownBy(*first.process)).isEmpty(), waitMs);
        QElapsedTimer shown;
        shown.start();
        const auto gone = wizards.first().id;
        QVERIFY(X11Windows::destroyFromOutside(gone));
        QVERIFY(wizardsShownBy(*first.process).isEmpty());

        // The running program heeds a request for its window only 3 s after its start.
        QTest::qWait(int(qMax<qint64>(0, 3500 - shown.elapsed())));
        const auto second = runProgram(first.env, {});
        QVERIFY(second.finished);
        QCOMPARE(second.exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!(wizards = wizardsShownBy(*first.process)).isEmpty(), waitMs);
        QVERIFY(wizards.first().id != gone);
        // Drawn once it holds more than the one colour of a new window: text, a logo.
        const auto drawn = [](const QImage &picture) {
            QSet<QRgb> colours;
            for (int y = 0; y < picture.height() && colours.size() < 3; y += 2) {
                for (int x = 0; x < picture.width(); x += 2)
                    colours.insert(picture.pixel(x, y));
            }
            return colours.size() >= 3;
        };
        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT(drawn(picture = X11Windows::picture(wizards.first().id)), waitMs);
        Screenshot::saveImage(picture, QStringLiteral("program-wizard-shown-again"));
        QVERIFY(first.process->isRunning());
        QVERIFY(first.quit());
    }

    // "--help" is answered by the second start itself; nothing reaches the running one.
    void helpIsNotForwarded()
    {
        RunningProgram first;
        QVERIFY(first.start());
        const auto run = runProgram(first.env, {QStringLiteral("--help")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.startsWith("Tolvary version"));
        QVERIFY(first.quit());
        // The start and the forwarded --quit logged their arguments; the help run nothing.
        QCOMPARE(first.logText().count("Arguments:"), 2);
    }

    void badForwardedCommandLine_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("logged");

        const QString program = QStringLiteral("/usr/bin/Tolvary");
        QTest::newRow("unknown option") << parseOptions({program, QStringLiteral("--bogus")})
                                        << QByteArray("Unrecognized option '--bogus'");
        QTest::newRow("option without value")
            << parseOptions({program, QStringLiteral("--logfile")}) << QByteArray("Log file not specified");
        QTest::newRow("bad server url")
            << parseOptions({program, QStringLiteral("--overrideserverurl"), QStringLiteral("ftp://x")})
            << QByteArray("Invalid URL passed to --overrideserverurl");
        QTest::newRow("arguments joined by |") << QByteArray("MSG_PARSEOPTIONS:/usr/bin/Tolvary|--logwindow")
                                               << QByteArray("it is not a list of arguments");
        QTest::newRow("not only strings") << QByteArray("MSG_PARSEOPTIONS:[\"/usr/bin/Tolvary\", 3]")
                                          << QByteArray("it is not a list of arguments");
        QTest::newRow("no program path")
            << QByteArray("MSG_PARSEOPTIONS:[]") << QByteArray("it is not a list of arguments");
        QTest::newRow("unknown message") << QByteArray("MSG_SOMETHING_ELSE") << QByteArray();
    }

    // What a second instance sends is checked, and a bad command line is logged and ignored:
    // the running client goes on.
    void badForwardedCommandLine()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, logged);
        RunningProgram first;
        QVERIFY(first.start());
        QVERIFY(sendRaw(first.env.socketPath(), message));
        if (!logged.isEmpty())
            QVERIFY(waitForFileContaining(
                first.log, "Ignoring the command line of a second instance: " + logged));
        // Still answering: a forwarded --logwindow works afterwards.
        QVERIFY(sendRaw(first.env.socketPath(),
            parseOptions({QStringLiteral("/usr/bin/Tolvary"), QStringLiteral("--logwindow")})));
        QVERIFY(waitForFileContaining(first.log, "slotToggleLogBrowser"));
        QVERIFY(first.process->isRunning());
        QVERIFY(first.quit());
    }

    // A second start's arguments arrive whole and exact, "|" and characters beyond Latin-1
    // included: the running program writes its log where the forwarded --logfile names, and
    // logs the command line with the password and the address's login masked.
    void argumentsArriveExactly()
    {
        RunningProgram first;
        QVERIFY(first.start());
        const QString forwardedLog = first.env.path(QStringLiteral("a|b \u00FC\u20AC\u4E2D.log"));
        const auto run = runProgram(first.env,
            {QStringLiteral("--logfile"), forwardedLog, QStringLiteral("--logflush"),
                QStringLiteral("--apppassword"), QStringLiteral("Pw|pa55\u20AC"),
                QStringLiteral("--overrideserverurl"),
                QStringLiteral("https://ann:Url|pa55@cloud.example/")});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // The running log names what came; then the log goes on in the file named.
        QVERIFY(waitForFileContaining(first.log, "Command line of a second instance:"));
        QVERIFY(waitForFileContaining(forwardedLog, "Arguments:"));
        const auto log = QString::fromUtf8(first.logText());
        QVERIFY2(log.contains(QStringLiteral("\"--logfile\", \"") + forwardedLog + QStringLiteral("\"")),
            qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("\"--apppassword\", \"***\", \"--overrideserverurl\", "
                                             "\"https://***@cloud.example/\"")),
            qPrintable(log));
        QFile forwarded(forwardedLog);
        QVERIFY(forwarded.open(QIODevice::ReadOnly));
        QVERIFY(!forwarded.readAll().contains("pa55"));
        QVERIFY(!log.contains(QStringLiteral("pa55")));
        QVERIFY(first.process->isRunning());
        QVERIFY(first.quit());
    }

    // A refused command line is logged masked: the app password, and the words after it up to
    // the next option, which may be the rest of a password the shell split at a blank.
    void rejectedLineHidesThePassword()
    {
        RunningProgram first;
        QVERIFY(first.start());
        QVERIFY(sendRaw(first.env.socketPath(),
            parseOptions({QStringLiteral("/usr/bin/Tolvary"), QStringLiteral("--apppassword"),
                QStringLiteral("pa55|head"), QStringLiteral("pa55tail"), QStringLiteral("--logdebug"),
                QStringLiteral("--serverurl"), QStringLiteral("http://u:pa55@h/"),
                QStringLiteral("--bogus")})));
        QVERIFY(waitForFileContaining(first.log,
            "Ignoring the command line of a second instance: Unrecognized option '***' (command line: "
            "/usr/bin/Tolvary --apppassword *** *** --logdebug --serverurl http://***@h/ --bogus)"));
        QVERIFY(!first.logText().contains("pa55"));
        QVERIFY(first.quit());
    }

    // A forwarded --confdir never moves the running client to another configuration folder.
    void forwardedConfdirIsIgnored()
    {
        RunningProgram first;
        QVERIFY(first.start());
        const auto elsewhere = first.env.path(QStringLiteral("elsewhere"));
        const auto run =
            runProgram(first.env, {QStringLiteral("--confdir"), elsewhere, QStringLiteral("--logdebug")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(waitForFileContaining(first.log, "Ignoring --confdir of a second instance"));
        // The rest of that command line applies: the logging set-up ran again.
        QVERIFY(waitForFileContaining(first.log, "Arguments:"));
        QVERIFY(first.quit());
        QVERIFY(!QFileInfo::exists(elsewhere + QStringLiteral("/tolvary.cfg")));
    }

    // A killed instance leaves its socket; the next start removes it and becomes the primary one.
    void killedInstanceSocket()
    {
        RunningProgram first;
        QVERIFY(first.start());
        ::kill(static_cast<pid_t>(first.process->pid()), SIGKILL);
        QVERIFY(first.process->waitForFinished(waitMs));
        QVERIFY(QFileInfo(first.env.socketPath()).exists());

        RunningProgram next;
        // Same environment: same socket path.
        next.process = std::make_unique<ProgramProcess>(
            first.env, QStringList{QStringLiteral("--logfile"), next.log, QStringLiteral("--logflush")});
        QVERIFY(waitForFileContaining(next.log, "Arguments:"));
        QVERIFY(next.process->isRunning());
        QVERIFY(QFileInfo(first.env.socketPath()).exists());
        const auto run = runProgram(first.env, {QStringLiteral("--quit")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(next.process->waitForFinished(waitMs));
        QCOMPARE(next.process->exitCode(), 0);
    }

    // A killed instance may leave the settings lock empty; the next start removes it instead of
    // waiting for it to grow stale before each write.
    void staleSettingsLock()
    {
        RunningProgram first;
        QVERIFY(QDir().mkpath(first.env.configDir()));
        QFile lock(first.env.configFile() + QStringLiteral(".lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.close();
        QVERIFY(first.start());
        QVERIFY(waitForFileContaining(first.log, "Removed a stale lock of"));
        QVERIFY(first.quit());
    }

    // Something that is not a socket at the socket path is left alone; the program runs without
    // its channel.
    void regularFileAtSocketPath()
    {
        RunningProgram first;
        QVERIFY(QDir().mkpath(QFileInfo(first.env.socketPath()).absolutePath()));
        QFile blocker(first.env.socketPath());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("keep me");
        blocker.close();

        first.process = std::make_unique<ProgramProcess>(
            first.env, QStringList{QStringLiteral("--logfile"), first.log, QStringLiteral("--logflush")});
        QVERIFY(waitForFileContaining(first.log, "Arguments:"));
        QVERIFY(first.process->isRunning());
        QFile kept(first.env.socketPath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me"));
        // Without its channel it cannot be asked to quit; the fixture ends it.
        first.process->kill();
    }

    // The start banner names the program; the app password of a set-up never reaches the log.
    void bannerAndMaskedArguments()
    {
        RunningProgram first;
        QVERIFY(first.start(
            {QStringLiteral("--apppassword"), QStringLiteral("s3cr3t-token"), QStringLiteral("--logdebug")}));
        const auto log = first.logText();
        QVERIFY(log.contains("################## \"Tolvary\" locale:"));
        QVERIFY(log.contains("version:[\"33.0.7 (build 2)\"]"));
        QVERIFY(log.contains("\"--apppassword\", \"***\", \"--logdebug\""));
        QVERIFY(first.quit());
        QVERIFY(!first.logText().contains("s3cr3t-token"));
    }

    void logOptionPrecedence_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QStringList>("untouched");

        QTest::newRow("configured folder") << QStringList{} << "configured" << QStringList{"option"};
        QTest::newRow("--logdir beats the configured folder")
            << QStringList{"--logdir", "@option"} << "option" << QStringList{"configured"};
        QTest::newRow("--logfile beats both") << QStringList{"--logfile", "@file.log", "--logdir", "@option"}
                                              << "file.log" << QStringList{"configured", "option"};
    }

    // The log goes to the named file, else to the --logdir folder, else to the configured one.
    void logOptionPrecedence()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, written);
        QFETCH(QStringList, untouched);
        ProgramEnvironment env;
        QVERIFY(QDir().mkpath(env.configDir()));
        {
            QSettings settings(env.configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("logDir"), env.path(QStringLiteral("configured")));
        }
        for (auto &argument : arguments) {
            if (argument.startsWith(QLatin1Char('@')))
                argument = env.path(argument.mid(1));
        }
        ProgramProcess program(env, arguments);
        QVERIFY(waitForPath(env.socketPath()));
        QCOMPARE(runProgram(env, {QStringLiteral("--quit")}).exitCode, 0);
        QVERIFY(program.waitForFinished(waitMs));

        const QFileInfo target(env.path(written));
        QVERIFY2(target.exists(), qPrintable(target.filePath()));
        if (target.isDir())
            QVERIFY(
                !QDir(target.filePath()).entryList({QStringLiteral("*brevora.log*")}, QDir::Files).isEmpty());
        for (const auto &other : untouched) {
            const QDir dir(env.path(other));
            QVERIFY2(!dir.exists() || dir.isEmpty(), qPrintable(dir.path()));
        }
    }

    void coreDumps_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("unlimited");
        QTest::newRow("set") << QStringLiteral("1") << true;
        QTest::newRow("empty") << QString() << false;
    }

    // HALVANE_CORE_DUMP raises both core limits; empty leaves them as inherited.
    void coreDumps()
    {
        QFETCH(QString, value);
        QFETCH(bool, unlimited);
        const auto coreLine = [](const QString &limitsFile) {
            QFile file(limitsFile);
            if (!file.open(QIODevice::ReadOnly))
                return QByteArray();
            for (const auto &line : file.readAll().split('\n')) {
                if (line.startsWith("Max core file size"))
                    return line.simplified();
            }
            return QByteArray();
        };
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("HALVANE_CORE_DUMP"), value);
        RunningProgram first;
        QVERIFY(first.start({}, extra));
        const auto limits = QStringLiteral("/proc/%1/limits").arg(first.process->pid());
        if (unlimited) {
            QVERIFY(waitForFileContaining(first.log, "Core dumps enabled"));
            QCOMPARE(coreLine(limits), QByteArray("Max core file size unlimited unlimited bytes"));
        } else {
            QCOMPARE(coreLine(limits), coreLine(QStringLiteral("/proc/self/limits")));
        }
        QVERIFY(first.quit());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "testsingleinstance.moc"
