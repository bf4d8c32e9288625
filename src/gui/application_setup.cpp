// Start-up steps of the first instance: the configuration folder, logging and translations.
#include "application.h"

#include "addressuserinfo.h"
#include "configfile.h"
#include "configmigration.h"
#include "folderman.h"
#include "halvanegui.h"
#include "logger.h"
#include "theme.h"
#include "utility.h"

#include <QDir>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <QLoggingCategory>
#include <QTranslator>

#include <cstring>
#include <memory>

#include <string.h>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
    const auto appPasswordOption = QStringLiteral("--apppassword");
    const auto maskedValue = QStringLiteral("***");

    // One argument as it may be logged: the app password joined to its option is masked, and
    // the user information of an address ("https://alice:pw@host" as "https://***@host").
    QString loggableArgument(const QString &argument)
    {
        if (argument.startsWith(appPasswordOption + QLatin1Char('=')))
            return appPasswordOption + QLatin1Char('=') + maskedValue;
        return maskedUserInfo(argument);
    }

    // The arguments wipeAppPasswordArgument overwrote, as they were, by their address in argv:
    // the application object reads its options from them once it exists.
    QHash<const char *, QByteArray> &wipedArguments()
    {
        static QHash<const char *, QByteArray> arguments;
        return arguments;
    }

    // Overwrites the user information of an address in the argument, keeping the rest readable.
    void wipeAddressUserInfo(char *argument)
    {
        const QByteArray given(argument);
        const QString text = QString::fromLocal8Bit(given);
        const QByteArray masked = maskedUserInfo(text).toLocal8Bit();
        if (masked == given || wipedArguments().contains(argument))
            return;
        wipedArguments().insert(argument, given);
        const auto length = size_t(given.size());
        explicit_bzero(argument, length);
        // "a@host" masks longer than it was: then the whole argument goes.
        if (size_t(masked.size()) <= length)
            std::memcpy(argument, masked.constData(), size_t(masked.size()));
    }
} // namespace

void Application::setupConfigFile()
{
    // The older folder of an existing configuration would be the application data folder, which
    // holds this version's own run logs: moving it would happen at every start. Nothing to do.
}

void Application::moveOlderConfigFolder()
{
    // With --confdir the user's real folder must not move into a test profile.
    if (_confDirGiven)
        return;
    const QString source =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tolvary");
    ConfigMigration::moveOlderConfigFolder(source, Utility::noTrailingSlashPath(ConfigFile().configPath()));
}

void Application::removeStaleSettingsLock()
{
    // Settings are written under "<file>.lock". A killed instance may leave that file empty, which
    // counts as stale only after 30 s: every write of this start-up would wait that long. No other
    // instance runs, and a live writer holds its lock natively, which the removal respects.
    const auto settingsFile = ConfigFile().configFile();
    QLockFile lock(settingsFile + QStringLiteral(".lock"));
    if (lock.removeStaleLockFile())
        qCInfo(lcApplication) << "Removed a stale lock of" << settingsFile;
}

bool Application::configVersionMigration()
{
    QStringList deleteKeys;
    QStringList ignoreKeys;
    AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    const auto result = ConfigMigration::migrate(deleteKeys, ignoreKeys);
    if (result == ConfigMigration::Result::Refused)
        QTimer::singleShot(0, this, &QCoreApplication::quit);
    return result == ConfigMigration::Result::Migrated;
}

void Application::wipeAppPasswordArgument(int argc, char **argv)
{
    const QByteArray option = appPasswordOption.toLatin1();
    const QByteArray optionWithValue = option + '=';
    for (int i = 1; i < argc; ++i) {
        char *argument = argv[i];
        char *value = nullptr;
        // Whatever the value looks like: one that starts like an option is still a password the
        // user typed, though the parser refuses it.
        if (option == argument && i + 1 < argc)
            value = argument = argv[++i];
        else if (std::strncmp(argument, optionWithValue.constData(), size_t(optionWithValue.size())) == 0)
            value = argument + optionWithValue.size();
        if (!value) {
            wipeAddressUserInfo(argument);
            continue;
        }
        if (*value == '\0')
            continue;
        wipedArguments().insert(argument, QByteArray(argument));
        explicit_bzero(value, std::strlen(value));
    }
}

QStringList Application::argumentsBeforeWipe(int argc, char **argv)
{
    const auto &wiped = wipedArguments();
    QStringList result;
    result.reserve(argc);
    for (int i = 0; i < argc; ++i) {
        const auto kept = wiped.constFind(argv[i]);
        result.append(QString::fromLocal8Bit(kept != wiped.cend() ? *kept : QByteArray(argv[i])));
    }
    return result;
}

QStringList Application::loggableArguments(const QStringList &arguments)
{
    QStringList result;
    result.reserve(arguments.size());
    bool maskNext = false;
    for (const auto &argument : arguments) {
        result.append(maskNext ? maskedValue : loggableArgument(argument));
        maskNext = argument == appPasswordOption;
    }
    return result;
}

QString Application::loggableRejectedLine(const QStringList &arguments, const QString &reason)
{
    // The reason shows refused arguments masked already (readOptions).
    auto maskedReason = reason;
    QStringList masked;
    masked.reserve(arguments.size());
    // The value after "--apppassword", whatever it looks like, and the words after it up to the
    // next option.
    bool valueNext = false;
    bool inPassword = false;
    for (const auto &argument : arguments) {
        if (valueNext || (inPassword && !argument.startsWith(QLatin1String("--")))) {
            masked.append(maskedValue);
            maskedReason.replace(QLatin1Char('\'') + argument + QLatin1Char('\''),
                QLatin1Char('\'') + maskedValue + QLatin1Char('\''));
            valueNext = false;
            continue;
        }
        masked.append(loggableArgument(argument));
        valueNext = inPassword = argument == appPasswordOption;
    }
    return maskedReason + QStringLiteral(" (command line: ") + masked.join(QLatin1Char(' '))
        + QLatin1Char(')');
}

void Application::setupLogging()
{
    auto *logger = Logger::instance();
    ConfigFile cfg;
    // Opening a file empties it: a forwarded command line keeps the running log unless it names another.
    if (_logFile != logger->logFile() || !logger->isLoggingToFile())
        logger->setLogFile(_logFile);
    if (_logFile.isEmpty())
        logger->setLogDir(!_logDir.isEmpty() ? _logDir : cfg.logDir());
    logger->setLogExpire(_logExpire > 0 ? _logExpire : cfg.logExpire());
    logger->setLogFlush(_logFlush || cfg.logFlush());
    logger->setLogDebug(_logDebug || cfg.logDebug());
    if (!logger->isLoggingToFile() && cfg.automaticLogDir())
        logger->setupTemporaryFolderLogDir();

    logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);

    qCInfo(lcApplication).nospace() << "################## " << _theme->appName() << " locale:["
                                    << QLocale::system().name() << "] ui_lang:["
                                    << property("ui_lang").toString() << "] version:[" << _theme->version()
                                    << "] os:[" << Utility::platformName() << "]";
    qCInfo(lcApplication) << "Arguments:" << loggableArguments(_commandLine);
}

QString Application::enforcedLanguage()
{
    return ConfigFile().language();
}

QString Application::applicationTrPath()
{
    const QString buildLocation = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/gui/");
    if (QDir(buildLocation).exists()) {
        qCWarning(lcApplication) << "Running from build location! Translations may be incomplete!";
        return buildLocation;
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../")
        + QStringLiteral(TOLVARY_TRANSLATIONS_SUBDIR);
}

QString Application::installTranslations(
    const QString &trPath, const QString &enforced, const QStringList &uiLanguages)
{
    auto translator = std::make_unique<QTranslator>();
    auto qtTranslator = std::make_unique<QTranslator>();
    auto qtkeychainTranslator = std::make_unique<QTranslator>();

    QString lang;
    if (!enforced.isEmpty()) {
        (void)translator->load(QStringLiteral("client_") + enforced, trPath);
        lang = enforced;
    } else {
        for (auto candidate : uiLanguages) {
            // Qt gives "de-DE"; the catalogues are named "de_DE".
            candidate.replace(QLatin1Char('-'), QLatin1Char('_'));
            const QString name = QStringLiteral("client_") + candidate;
            qCDebug(lcApplication) << "trying to load" << candidate << "in" << name << "from" << trPath;
            if (translator->load(name, trPath)) {
                lang = candidate;
                break;
            }
        }
    }
    // The texts are written in English, but only the English catalogue gives them their plural
    // forms ("1 file", not "1 files"): it stands in when no language of the user has one.
    if (translator->isEmpty() && translator->load(QStringLiteral("client_en"), trPath))
        lang = QStringLiteral("en");
    qCInfo(lcApplication) << "selected application language:" << lang;

    auto *app = QCoreApplication::instance();
    QString uiLang = QStringLiteral("C");
    if (!translator->isEmpty() || lang.startsWith(QLatin1String("bg_BG"))) {
        qCInfo(lcApplication) << "Using" << lang << "translation";
        uiLang = lang;

        const auto qtTrPath = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        const QString qtName = QStringLiteral("qt_") + lang;
        const QString qtBaseName = QStringLiteral("qtbase_") + lang;
        if (!qtTranslator->load(qtName, qtTrPath) && !qtTranslator->load(qtName, trPath)
            && !qtTranslator->load(qtBaseName, qtTrPath) && !qtTranslator->load(qtBaseName, trPath)) {
            qCDebug(lcApplication) << "impossible to load Qt translation catalog" << qtBaseName;
        }
        const QString qtkeychainName = QStringLiteral("qtkeychain_") + lang;
        if (!qtkeychainTranslator->load(qtkeychainName, qtTrPath)
            && !qtkeychainTranslator->load(qtkeychainName, trPath)) {
            qCDebug(lcApplication) << "impossible to load QtKeychain translation catalog" << qtkeychainName;
        }
        for (auto *loaded : {&translator, &qtTranslator, &qtkeychainTranslator}) {
            if ((*loaded)->isEmpty())
                continue;
            (*loaded)->setParent(app);
            QCoreApplication::installTranslator(loaded->release());
        }
    } else {
        qCWarning(lcApplication) << "translation catalog failed to load";
        qCDebug(lcApplication) << "folder content" << QDir(trPath).entryList().join(QStringLiteral(", "));
    }
    return uiLang;
}

void Application::setupTranslations()
{
    const auto trPath = applicationTrPath();
    if (!QDir(trPath).exists())
        qCWarning(lcApplication)
            << trPath << "folder containing translations is missing. Impossible to load translations";
    else
        qCInfo(lcApplication) << "System UI languages are:" << QLocale::system().uiLanguages();
    const auto uiLang = installTranslations(trPath, enforcedLanguage(), QLocale::system().uiLanguages());
    setProperty("ui_lang", uiLang);
}

} // namespace HVC
