// The program's command line as a user meets it: the built binary's help, version, option
// errors with their hint, and the configuration overrides that end the start at once.
#include "programprocess.h"

#include <QFile>
#include <QSettings>
#include <QTest>

using namespace TestSupport;

namespace {

// Compared byte for byte with the program's standard output, blanks and line ends included. Any
// change to an option, its description or the version has to be made here as well.
const QByteArray helpText =
    "Tolvary version 33.0.7 (build 2)\n"
    "File synchronisation desktop utility.\n"
    "\n"
    "Options:\n"
    "  --help, -h                 : show this help screen.\n"
    "  --version, -v              : show version information.\n"
    "  -q --quit                  : quit the running instance\n"
    "  --logwindow, -l            : open a window to show log output.\n"
    "  --logfile <filename>       : write log output to file <filename>.\n"
    "  --logdir <name>            : write each sync log output in a new file\n"
    "                               in folder <name>.\n"
    "  --logexpire <hours>        : removes logs older than <hours> hours.\n"
    "                               (to be used with --logdir)\n"
    "  --logflush                 : flush the log file after every write.\n"
    "  --logdebug                 : also output debug-level messages in the log.\n"
    "  --confdir <dirname>        : Use the given configuration folder.\n"
    "  --background               : launch the application in the background.\n"
    "  --overrideserverurl        : specify a server URL to use for the force override to be used in the account setup wizard.\n"
    "  --overridelocaldir         : specify a local dir to be used in the account setup wizard.\n"
    "  --userid                   : userId (username as on the server) to pass when creating an account via command-line.\n"
    "  --apppassword              : appPassword to pass when creating an account via command-line.\n"
    "  --set-language <lang>      : specify a language to use for the client, regardless of the OS language.\n"
    "  --localdirpath             : (optional) path where to create a local sync folder when creating an account via command-line.\n"
    "  --isvfsenabled             : whether to set a VFS or non-VFS folder (1 for 'yes' or 0 for 'no') when creating an account via command-line.\n"
    "  --remotedirpath            : (optional) path to a remote subfolder when creating an account via command-line.\n"
    "  --serverurl                : a server URL to use when creating an account via command-line.\n"
    "  --forcelegacyconfigimport  : forcefully import account configurations from legacy clients (if available).\n"
    "  --reverse            : use a reverse layout direction.\n";

// Gives the text that standard error has to end with: for "Unrecognized option '-x'" that line,
// then the line pointing to the help, each closed by a line break.
QByteArray hint(const QByteArray &message)
{
    return message + "\nTry 'Tolvary --help' for more information\n";
}

} // namespace

class TestProgramOptions : public QObject
{
    Q_OBJECT

private slots:
    void informational_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("output");

        QTest::newRow("--help") << QStringList{"--help"} << helpText;
        QTest::newRow("-h") << QStringList{"-h"} << helpText;
        // Arguments are handled from left to right and help ends the handling, so "--bogus" is
        // never looked at. With the order reversed the bogus option is met first and is an error,
        // as the first row of optionErrors shows.
        QTest::newRow("-h before a bogus option") << QStringList{"-h", "--bogus"} << helpText;
        // The trailing "--logfile" lacks its value, but help comes before it, so the error is not
        // raised.
        QTest::newRow("help after other options")
            << QStringList{"--logdebug", "--help", "--logfile"} << helpText;
        QTest::newRow("--version") << QStringList{"--version"}
                                   << QByteArray("Tolvary version 33.0.7 (build 2)");
        QTest::newRow("-v") << QStringList{"-v"} << QByteArray("Tolvary version 33.0.7 (build 2)");
    }

    // Help and version print, exit 0 and start nothing: no socket is left behind.
    void informational()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, output);
        // A fresh environment for each row, so the checks for leftover files cannot see what
        // another run wrote.
        ProgramEnvironment env;
        const auto run = runProgram(env, arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // The help text has to be the whole output. For the version it is enough that the line
        // occurs, so further details may be printed around it.
        if (output == helpText)
            QCOMPARE(run.out, output);
        else
            QVERIFY2(run.out.contains(output), run.out.constData());
        QVERIFY(!QFile::exists(env.socketPath()));
        QVERIFY(!QFile::exists(env.configFile()));
    }

    // The messages stand here without the hint, which optionErrors appends to every one.
    void optionErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");

        QTest::newRow("bogus option before -h")
            << QStringList{"--bogus", "-h"} << QByteArray("Unrecognized option '--bogus'");
        QTest::newRow("single-dash bogus") << QStringList{"-x"} << QByteArray("Unrecognized option '-x'");
        QTest::newRow("logfile without value")
            << QStringList{"--logfile"} << QByteArray("Log file not specified");
        // An argument that begins with two dashes is not taken as the value, so the file name
        // counts as missing. A single dash is different: overrides has a row where "-odd.log" is
        // accepted.
        QTest::newRow("logfile before an option")
            << QStringList{"--logfile", "--logdebug"} << QByteArray("Log file not specified");
        QTest::newRow("logdir without value")
            << QStringList{"--logdir"} << QByteArray("Log dir not specified");
        QTest::newRow("logexpire without value")
            << QStringList{"--logexpire", "--logflush"} << QByteArray("Log expiration not specified");
        QTest::newRow("confdir without value")
            << QStringList{"--confdir"} << QByteArray("Path for confdir not specified");
        // "@file" is a marker that optionErrors replaces with the path of an existing plain file,
        // which cannot serve as a folder.
        QTest::newRow("confdir on a file")
            << QStringList{"--confdir", "@file"} << QByteArray("Invalid path passed to --confdir");
        QTest::newRow("server url without value")
            << QStringList{"--overrideserverurl"} << QByteArray("Invalid URL passed to --overrideserverurl");
        // A refused address says why.
        const QByteArray badOverride = "Invalid URL passed to --overrideserverurl: ";
        QTest::newRow("server url in ftp") << QStringList{"--overrideserverurl", "ftp://example.org"}
                                           << badOverride + "it does not begin with http:// or https://";
        // The scheme is compared with regard to case, so capitals are refused with the same reason
        // as a foreign scheme.
        QTest::newRow("server url scheme in capitals") << QStringList{"--overrideserverurl",
            "HTTPS://example.org"} << badOverride + "it does not begin with http:// or https://";
        // U+FF20 looks like "@" but does not separate the login from the host. Reading on could
        // take part of the password for a host name, so the address is refused as a whole.
        QTest::newRow("server url with a fullwidth @")
            << QStringList{"--overrideserverurl", QStringLiteral("http://demo:pw\uFF20cloud.example.org")}
            << badOverride
                + "its user name and password cannot be told from its host (an \"@\" after them, "
                  "or a character that looks like \"@\" or \":\")";
        // The reason names the port alone and does not repeat the address, which holds a password.
        QTest::newRow("server url with a port out of range")
            << QStringList{"--overrideserverurl", "https://demo:pw@cloud.example.org:99999/x"}
            << badOverride + "its port 99999 is out of range (1 to 65535)";
        // The minus sign already makes this no number, so the message differs from the one for
        // 99999, which consists of digits but exceeds 65535.
        QTest::newRow("server url with a negative port") << QStringList{"--overrideserverurl",
            "https://cloud.example.org:-1"} << badOverride + "its port \"-1\" is not a number";
        QTest::newRow("server url with letters in the port") << QStringList{"--overrideserverurl",
            "https://cloud.example.org:80abc/"} << badOverride + "its port \"80abc\" is not a number";
        QTest::newRow("set-up address without a scheme")
            << QStringList{"--serverurl", "demo:pw@127.0.0.1:9"}
            << QByteArray("Invalid URL passed to --serverurl: it does not begin with http:// or https://");
        // The line break at the end is refused, not trimmed away.
        QTest::newRow("set-up address with a line break")
            << QStringList{"--serverurl", "http://127.0.0.1:9\n"}
            << QByteArray("Invalid URL passed to --serverurl: it holds a blank, a line break or a control "
                          "character");
        QTest::newRow("local dir without value")
            << QStringList{"--overridelocaldir"} << QByteArray("Invalid URL passed to --overridelocaldir");
        // "--apppassword" is not swallowed as the user id, and the error names the first option
        // that lacks a value.
        QTest::newRow("userid before apppassword")
            << QStringList{"--userid", "--apppassword", "x"} << QByteArray("userid not specified");
        QTest::newRow("isvfsenabled without value")
            << QStringList{"--isvfsenabled"} << QByteArray("isvfsenabled not specified");
    }

    // An error prints its text and the hint on standard error and exits 1 before anything starts.
    void optionErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        ProgramEnvironment env;
        const auto file = env.path(QStringLiteral("a-file"));
        // Opening for writing creates the empty file. It is made for every row, though just the
        // one with the marker uses it.
        QFile(file).open(QIODevice::WriteOnly);
        arguments.replaceInStrings(QStringLiteral("@file"), file);

        const auto run = runProgram(env, arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        // Compares the end, so that other output on standard error may come before the message.
        QVERIFY2(run.err.endsWith(hint(message)), run.err.constData());
        QVERIFY(run.out.isEmpty());
        QVERIFY(!QFile::exists(env.configFile()));
    }

    void overrides_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("said");

        // Builds the notice expected on standard output, line break included. The stated return
        // type makes the result a QByteArray even where Qt's string builder turns "+" into an
        // expression object.
        const auto kept = [](const char *address) -> QByteArray {
            return QByteArray("Server address ") + address
                + " kept: the account wizard opens on it at the next start of Tolvary without an account, "
                  "or when an account is added.\n";
        };
        QTest::newRow("local dir") << QStringList{"--overridelocaldir", "/srv/sync"} << "overrideLocalDir"
                                   << "/srv/sync" << QByteArray();
        QTest::newRow("server url") << QStringList{"--overrideserverurl", "https://cloud.example.org"}
                                    << "overrideServerUrl"
                                    << "https://cloud.example.org" << kept("https://cloud.example.org");
        // Login and password are cut from the address before it is stored and before it is
        // printed, so both expectations hold the bare host address.
        QTest::newRow("server url with a password")
            << QStringList{"--overrideserverurl", "https://ann:pw@cloud.example.org"} << "overrideServerUrl"
            << "https://cloud.example.org" << kept("https://cloud.example.org");
        QTest::newRow("language") << QStringList{"--set-language", "de"} << "language"
                                  << "de" << QByteArray();
        // The override ends the start even with "--background" after it; options on either side do
        // not keep the program running.
        QTest::newRow("language among other options")
            << QStringList{"--logdebug", "--set-language", "fr", "--background"} << "language"
            << "fr" << QByteArray();
        // "-odd.log" is taken as the file name. Were it read as an option, the run would end in an
        // error and the override after it would not be stored.
        QTest::newRow("single-dash log file is a value")
            << QStringList{"--logfile", "-odd.log", "--overridelocaldir", "/x"} << "overrideLocalDir"
            << "/x" << QByteArray();
    }

    // An override is written into the configuration and the program ends with 0, before any window
    // or account exists; a kept server address is named on the console, without its password.
    void overrides()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, said);
        ProgramEnvironment env;
        const auto run = runProgram(env, arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, said);
        // Opened after the program has ended, so the file is read as the run left it.
        QSettings settings(env.configFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(key).toString(), value);
        // The stored virtual-files choice is left alone when the command line did not make one.
        QVERIFY(!settings.contains(QStringLiteral("isVfsEnabled")));
        QVERIFY(!QFile::exists(env.socketPath()));
    }
};

QTEST_GUILESS_MAIN(TestProgramOptions)
#include "testprogramoptions.moc"
