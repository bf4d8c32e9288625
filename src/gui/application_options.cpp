// The command line of the application: options, help, version, the hint after an error, and
// the messages of the single-instance channel.
#include "application.h"

#include "accountsetupcommandlinemanager.h"
#include "addressrefusal.h"
#include "addressuserinfo.h"
#include "configfile.h"
#include "editlocallymanager.h"
#include "halvanegui.h"
#include "theme.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <optional>

namespace HVC {

// Turns an argument list into settings in two steps: reading fills a plain record without touching
// the application, and applying copies that record into the members. The process's own command
// line and one forwarded by a second instance share both steps but differ on errors: the first
// prints a hint and exits, the second is logged masked and dropped. Account set-up options bypass
// the record and gather in the AccountSetupCommandLineManager singleton, so the message handler
// destroys that object once a forwarded line is finished with. Forwarded lines travel as a
// prefixed JSON array, built and decoded here as well.
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
    // Both texts are the protocol between two processes: the sender builds messages from them and
    // slotParseMessage tells messages apart by these beginnings. Neither is a prefix of the other,
    // so the order of the tests there does not matter. The arguments follow directly after the
    // colon.
    const QByteArray parseOptionsMessage = QByteArrayLiteral("MSG_PARSEOPTIONS:");
    const QByteArray showMainDialogMessage = QByteArrayLiteral("MSG_SHOWMAINDIALOG");
    constexpr int sendTimeoutMs = 1000;
    constexpr qint64 showMainDialogAfterMs = 3000;

    const char helpBlock[] =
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

    // The value of an option that takes one: the next argument, unless there is none or it is
    // another option.
    std::optional<QString> takeValue(QListIterator<QString> &it)
    {
        // Peeking leaves the iterator in place on a refusal. Only a double dash marks the next
        // word as an option, so a value with a single dash is accepted: "--logexpire -5" yields
        // "-5", while "--logfile --quit" yields nothing.
        if (!it.hasNext() || it.peekNext().startsWith(QLatin1String("--")))
            return std::nullopt;
        // The iterator is shared with the loop in readOptions, so taking the value here also keeps
        // it from being read as an option of its own.
        return it.next();
    }

    // A refused argument as an error shows it, printed and logged: the value of a joined
    // "--option=value" (an app password, an address) is left out, and so is the user information
    // of an address.
    QString refusedArgumentText(const QString &argument)
    {
        // For example, "--apppassword=abc" is shown as "--apppassword=***". An argument without
        // the leading dashes or without an equals sign goes through maskedUserInfo instead.
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (argument.startsWith(QLatin1String("--")) && equals > 0)
            return argument.left(equals + 1) + QStringLiteral("***");
        return maskedUserInfo(argument);
    }

    QString invalidEditLocallyUrlText(const QString &argument)
    {
        return QStringLiteral("The supplied url for local file editing '%1' is invalid!").arg(argument);
    }
} // namespace

// What one command line asks for. Nothing here has an effect until applyOptions.
struct Application::Options
{
    bool help = false;
    bool version = false;
    bool quit = false;
    bool logWindow = false;
    // An optional tells "not given" from a given value, so that applyOptions leaves the member
    // alone when the option is absent. When an option is repeated in one line, the last value
    // wins.
    std::optional<QString> logFile;
    std::optional<QString> logDir;
    std::optional<int> logExpire;
    bool logFlush = false;
    bool logDebug = false;
    bool debug = false;
    bool background = false;
    bool reverse = false;
    bool forceLegacyImport = false;
    std::optional<QString> confDir;
    // Gathers every matching argument of the line, unlike the single-valued options around it.
    QStringList virtualFiles;
    QUrl editLocallyUrl;
    std::optional<QString> language;
    QString overrideLocalDir;
    QString overrideServerUrl;
    // Empty when the whole command line is valid.
    QString error;
};

// Reads from left to right and stops at the first error, returning what was gathered so far
// together with the error text. A caller must therefore test error before using anything else in
// the result. Account set-up options are handed to the singleton manager during reading, so that
// state can already be changed when a later argument is refused.
Application::Options Application::readOptions(const QStringList &options)
{
    Options result;
    QListIterator<QString> it(options);
    // The first element is dropped unseen, so a list without the program path in front would lose
    // its first option.
    if (it.hasNext())
        it.next(); // the program path

    // Captures the result by reference and returns a copy of it, which lets each branch record the
    // error and leave the function in one statement.
    const auto fail = [&result](const QString &text) {
        result.error = text;
        return result;
    };
    // True only while reading the argument that comes after "--apppassword" and whatever the
    // manager consumed for it.
    bool afterAppPassword = false;
    while (it.hasNext()) {
        const auto option = it.next();
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            result.help = true;
            // Nothing after the help option is read, so mistakes there go unreported: "--help
            // --logfile" shows the help. In the other order, "--logfile --help" fails, because
            // takeValue refuses "--help" as a file name.
            break;
        } else if (option == QLatin1String("--version") || option == QLatin1String("-v")) {
            result.version = true;
        } else if (option == QLatin1String("--quit") || option == QLatin1String("-q")) {
            result.quit = true;
        } else if (option == QLatin1String("--logwindow") || option == QLatin1String("-l")) {
            result.logWindow = true;
        } else if (option == QLatin1String("--logfile")) {
            if (!(result.logFile = takeValue(it)))
                return fail(QStringLiteral("Log file not specified"));
        } else if (option == QLatin1String("--logdir")) {
            if (!(result.logDir = takeValue(it)))
                return fail(QStringLiteral("Log dir not specified"));
        } else if (option == QLatin1String("--logexpire")) {
            const auto value = takeValue(it);
            if (!value)
                return fail(QStringLiteral("Log expiration not specified"));
            bool ok = false;
            const int hours = value->toInt(&ok, 10);
            // Text that is no decimal int counts as 0 rather than as an error: "48" gives 48,
            // "48h" gives 0. The optional is set in both cases, so the 0 replaces an earlier value
            // when applied.
            result.logExpire = ok ? hours : 0;
        } else if (option == QLatin1String("--logflush")) {
            result.logFlush = true;
        } else if (option == QLatin1String("--logdebug")) {
            result.logDebug = true;
        } else if (option == QLatin1String("--debug")) {
            // Debug mode includes debug-level log output, so both flags are set.
            result.logDebug = true;
            result.debug = true;
        } else if (option == QLatin1String("--confdir")) {
            if (!(result.confDir = takeValue(it)))
                return fail(QStringLiteral("Path for confdir not specified"));
        } else if (option == QLatin1String("--background")) {
            result.background = true;
        } else if (option == QLatin1String("--reverse")) {
            result.reverse = true;
        } else if (option.endsWith(QLatin1String(".tolvf"))) {
            // Recognised by its ending alone, wherever it stands in the line, as long as no option
            // before it took it as its value.
            result.virtualFiles.append(option);
        } else if (option.startsWith(QLatin1String("bv://open"))) {
            const auto url = QUrl::fromUserInput(option);
            // Not logged here: a forwarded line may hold a password's piece, and its caller
            // reports the refusal masked.
            if (!url.isValid())
                return fail(invalidEditLocallyUrlText(maskedUserInfo(option)));
            result.editLocallyUrl = url;
        } else if (option == QLatin1String("--set-language")) {
            // A missing language is not an error here: the option is passed over and reading goes
            // on with the next argument.
            if (auto language = takeValue(it))
                result.language = language;
        } else if (option == QLatin1String("--overridelocaldir")) {
            const auto value = takeValue(it);
            if (!value)
                return fail(QStringLiteral("Invalid URL passed to --overridelocaldir"));
            result.overrideLocalDir = *value;
        } else if (option == QLatin1String("--overrideserverurl")) {
            // The address is stored in the configuration: a user name and password typed into
            // it stay out, in whatever spelling, and the wizard asks for them.
            const QString refused = QStringLiteral("Invalid URL passed to --overrideserverurl");
            const auto value = takeValue(it);
            if (!value)
                return fail(refused);
            // An empty reason means the address is acceptable; otherwise the reason is appended to
            // the error text. The refused value itself is not added here.
            if (const auto why = serverAddressRefusal(*value, AddressParsing::UserInput); !why.isEmpty())
                return fail(refused + QStringLiteral(": ") + why);
            // The result is dereferenced without a test, so this line has to stay behind the
            // refusal check above.
            result.overrideServerUrl = *addressWithoutUserInfo(*value);
            // A query reaches no request (each sets its own) and may carry a token: not stored.
            if (const QUrl url(result.overrideServerUrl); url.hasQuery())
                result.overrideServerUrl = url.adjusted(QUrl::RemoveQuery).toString();
        } else if (option == QLatin1String("--forcelegacyconfigimport")) {
            result.forceLegacyImport = true;
        } else {
            QString errorMessage;
            // The manager receives the iterator itself, so it can take the values that belong to
            // its options. Being the last branch, it also decides whether an argument is unknown.
            if (!AccountSetupCommandLineManager::instance()->parseCommandlineOption(
                    option, it, errorMessage)) {
                // A word right after the app password is most likely the rest of a password
                // with a blank in it that the shell split.
                const QString shown = afterAppPassword && !option.startsWith(QLatin1Char('-'))
                    ? QStringLiteral("***")
                    : refusedArgumentText(option);
                // The manager's own message takes precedence; the masked argument is shown only
                // when it left none.
                return fail(errorMessage.isEmpty()
                        ? QStringLiteral("Unrecognized option '") + shown + QLatin1Char('\'')
                        : errorMessage);
            }
        }
        // Set at the end of each round, so it describes the previous option when the next one is
        // read. In "--apppassword my pass", with "my" taken as the value, "pass" is met with the
        // flag set and reported as '***'. One round is enough, since a refused word ends the
        // reading.
        afterAppPassword = option == QLatin1String("--apppassword");
    }
    return result;
}

// Apart from the configuration folder, both kinds of command line are applied alike. Absent
// options leave the members as they are, so settings from an earlier line stay in force.
void Application::applyOptions(const Options &options, bool forwarded)
{
    // Handled first, so that a bad path ends the process before any other option has taken effect.
    // The exit lies on the branch for the process's own line only; a forwarded folder is skipped
    // with a warning and the rest of its line still applies.
    if (options.confDir) {
        if (forwarded) {
            qCWarning(lcApplication)
                << "Ignoring --confdir of a second instance: the running client keeps its "
                   "configuration folder";
        } else if (!ConfigFile::setConfDir(*options.confDir)) {
            showHint("Invalid path passed to --confdir");
        } else {
            _confDirGiven = true;
        }
    }
    // The flags are combined with "or": a later command line can switch them on but never off
    // again.
    _helpOnly |= options.help;
    _versionOnly |= options.version;
    _quitInstance |= options.quit;
    _showLogWindow |= options.logWindow;
    if (options.logFile)
        _logFile = *options.logFile;
    if (options.logDir)
        _logDir = *options.logDir;
    if (options.logExpire)
        _logExpire = *options.logExpire;
    _logFlush |= options.logFlush;
    _logDebug |= options.logDebug;
    _debugMode |= options.debug;
    _backgroundMode |= options.background;
    // Flips the current direction instead of setting a fixed one, so a second forwarded
    // "--reverse" turns the layout back. Within one line, repeating the option changes nothing.
    if (options.reverse)
        setLayoutDirection(layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
    // Opening waits until the event loop runs, by which time the options record may be gone; hence
    // each file name is captured by value. With this object as context, a pending call is dropped
    // if the application is destroyed first.
    for (const auto &file : options.virtualFiles)
        QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
    if (options.editLocallyUrl.isValid())
        _editFileLocallyUrl = options.editLocallyUrl;
    if (options.language)
        _setLanguage = *options.language;
    // Here an empty string stands for "not given", so an empty value cannot clear an override set
    // earlier.
    if (!options.overrideLocalDir.isEmpty())
        _overrideLocalDir = options.overrideLocalDir;
    if (!options.overrideServerUrl.isEmpty())
        _overrideServerUrl = options.overrideServerUrl;
    if (options.forceLegacyImport)
        AccountManager::instance()->setForceLegacyImport(true);
}

void Application::parseOptions(const QStringList &options)
{
    const auto parsed = readOptions(options);
    // showHint does not return, so applyOptions runs only for a line that was read without error.
    if (!parsed.error.isEmpty())
        showHint(parsed.error.toStdString());
    applyOptions(parsed, false);
}

void Application::showHelp()
{
    // Printing the help also marks the run as help-only, for callers that did not get here through
    // the option.
    setHelp();
    QString text;
    text += _theme->appName() + QStringLiteral(" version ") + _theme->version() + QLatin1Char('\n');
    text += QStringLiteral("File synchronisation desktop utility.\n\n");
    text += QString::fromLatin1(helpBlock);
    const auto bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void Application::showVersion()
{
    const auto bytes = _theme->versionSwitchOutput().toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void Application::showHint(const std::string &message)
{
    static const auto binaryName =
        QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    std::cerr << message << std::endl;
    std::cerr << "Try '" << binaryName << " --help' for more information" << std::endl;
    // Ends the whole process from wherever it is called, without unwinding the stack. Code that
    // handles forwarded lines must not reach this.
    std::exit(1);
}

bool Application::sendMessage(const QByteArray &message)
{
    return _singleInstanceManager.sendMessage(message, sendTimeoutMs);
}

QByteArray Application::showMainDialogRequest()
{
    return showMainDialogMessage;
}

QByteArray Application::parseOptionsRequest(const QStringList &arguments)
{
    // Compact JSON keeps blanks, quotes and empty arguments apart without any splitting rules. The
    // list "prog", "--quit" becomes MSG_PARSEOPTIONS:["prog","--quit"].
    return parseOptionsMessage
        + QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> Application::forwardedArguments(const QByteArray &message)
{
    if (!message.startsWith(parseOptionsMessage))
        return std::nullopt;
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(message.mid(parseOptionsMessage.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList arguments;
    for (const auto &value : document.array()) {
        // One element of another type rejects the whole message, since dropping it would shift the
        // values that belong to the options before it.
        if (!value.isString())
            return std::nullopt;
        arguments.append(value.toString());
    }
    // The program path comes first.
    if (arguments.isEmpty())
        return std::nullopt;
    return arguments;
}

void Application::handleEditLocallyFromOptions()
{
    if (!_editFileLocallyUrl.isValid())
        return;
    EditLocallyManager::instance()->handleRequest(_editFileLocallyUrl);
    // Cleared after use because the member outlives the command line: otherwise the next forwarded
    // line without such an address would open the same file again.
    _editFileLocallyUrl.clear();
}

void Application::slotParseMessage(const QByteArray &msg)
{
    // The arguments may hold an app password: the message itself is never logged.
    if (msg.startsWith(parseOptionsMessage)) {
        const auto forwarded = forwardedArguments(msg);
        if (!forwarded) {
            qCWarning(lcApplication)
                << "Ignoring the command line of a second instance: it is not a list of arguments";
            return;
        }
        const auto &options = *forwarded;
        // Reset because applyOptions only ever switches this flag on. Left set from an earlier
        // line, it would make every later message toggle the log window.
        _showLogWindow = false;
        const auto parsed = readOptions(options);
        if (!parsed.error.isEmpty()) {
            qCWarning(lcApplication).noquote() << "Ignoring the command line of a second instance:"
                                               << loggableRejectedLine(options, parsed.error);
            // Reading may already have stored account options in the manager before the error was
            // met. Destroying it keeps them from mixing with the next command line.
            AccountSetupCommandLineManager::destroy();
            return;
        }
        qCInfo(lcApplication) << "Command line of a second instance:" << loggableArguments(options);
        applyOptions(parsed, true);
        // Must follow applyOptions, which stores the log file, folder and level that this call
        // puts to use.
        setupLogging();
        if (_showLogWindow && _gui)
            _gui->slotToggleLogBrowser();
        // This only asks the event loop to end, so the remaining steps of this slot still run.
        if (_quitInstance)
            QCoreApplication::quit();
        handleEditLocallyFromOptions();
        // The sender has already ended with "delivered": this client reports the outcome in its
        // log and keeps running.
        auto *setup = AccountSetupCommandLineManager::instance();
        if (setup->isCommandLineParsed())
            setup->setupAccountFromCommandLine(AccountSetupFromCommandLineJob::Ending::KeepRunning);
        // Done whether or not an account was set up, so that the next message starts with a fresh
        // manager. The setup pointer must not be used after this.
        AccountSetupCommandLineManager::destroy();
    } else if (msg.startsWith(showMainDialogMessage)) {
        const auto elapsed = _startedAt.elapsed();
        qCInfo(lcApplication) << "Running for" << static_cast<double>(elapsed) / 1000.0 << "sec";
        // A request that arrives 2999 ms after the start is dropped; from 3000 ms on it is
        // honoured.
        if (elapsed < showMainDialogAfterMs) {
            qCWarning(lcApplication)
                << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via session "
                   "restore and auto start";
            return;
        }
        if (!_gui)
            return;
        // Without an account there is nothing for the main dialog to show, so the account wizard
        // opens instead.
        if (!AccountManager::instance()->accounts().isEmpty())
            _gui->slotOpenMainDialog();
        else
            _gui->slotNewAccountWizard();
    }
}

} // namespace HVC
