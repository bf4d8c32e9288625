// Account set-up options of the command line.
#include "accountsetupcommandlinemanager.h"

#include "addressrefusal.h"
#include "addressuserinfo.h"

#include <QDir>
#include <QUrl>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace HVC {

// Collects account options one by one while a command line is parsed, then hands them to a job
// that does the set-up. parseCommandlineOption fills the fields of the single instance,
// isCommandLineParsed tests the three required ones, and setupAccountFromCommandLine starts the
// job and clears the collected values. Parsing therefore has to be finished before the set-up is
// started.
Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "brevora.gui.accountsetupcommandlinemanager", QtInfoMsg)

namespace {
    // A QPointer turns null when the manager is deleted elsewhere, so instance() then creates a
    // new one instead of returning a dangling pointer.
    QPointer<AccountSetupCommandLineManager> &theInstance()
    {
        static QPointer<AccountSetupCommandLineManager> manager;
        return manager;
    }

    // The next argument as the option's value, unless there is none or it is another option.
    bool takeValue(QListIterator<QString> &it, QString &value)
    {
        // Only peeks, so in "--userid --serverurl x" the first option fails and "--serverurl" is
        // still next in the iterator.
        if (!it.hasNext() || it.peekNext().startsWith(QLatin1String("--")))
            return false;
        value = it.next();
        return true;
    }

    const auto localDirPathOption = QStringLiteral("--localdirpath");

    QString absoluteCleanPath(const QString &path)
    {
        // With "/home/u" as working folder, "Sync/../x" becomes "/home/u/x". An absolute path is
        // only cleaned. The work is on the text alone, so the folder need not exist and symbolic
        // links are not resolved.
        return QDir::cleanPath(QDir::current().absoluteFilePath(path));
    }
} // namespace

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    auto &manager = theInstance();
    if (!manager)
        manager = new AccountSetupCommandLineManager;
    return manager;
}

// Deletion waits for the event loop, but the pointer is cleared at once, so the next instance()
// call starts with empty options.
void AccountSetupCommandLineManager::destroy()
{
    auto &manager = theInstance();
    if (manager)
        manager->deleteLater();
    manager = nullptr;
}

// An option given twice keeps its last value, and a failed one leaves its field as it was.
bool AccountSetupCommandLineManager::parseCommandlineOption(
    const QString &option, QListIterator<QString> &optionsIterator, QString &errorMessage)
{
    struct Known
    {
        const char *name;
        const char *missing;
    };
    static const Known known[] = {
        {"--userid", "userid not specified"},
        {"--apppassword", "apppassword not specified"},
        {"--serverurl", "serverurl not specified"},
        {"--remotedirpath", "remotedir not specified"},
        {"--localdirpath", "basedir not specified"},
        {"--isvfsenabled", "isvfsenabled not specified"},
    };
    const auto *entry = std::find_if(std::begin(known), std::end(known),
        [&option](const Known &k) { return option == QLatin1String(k.name); });
    if (entry == std::end(known))
        return false;

    QString value;
    if (!takeValue(optionsIterator, value)) {
        errorMessage = QString::fromLatin1(entry->missing);
        return false;
    }
    if (option == QLatin1String("--userid")) {
        _userId = value;
    } else if (option == QLatin1String("--apppassword")) {
        _appPassword = value;
    } else if (option == QLatin1String("--serverurl")) {
        // The address is logged and stored: a user name and password typed into it stay out in
        // every spelling. A set-up with a bad address ends with its reason instead of starting the
        // program as if none had been asked for.
        const auto refusal = serverAddressRefusal(value, AddressParsing::Strict);
        if (!refusal.isEmpty()) {
            errorMessage = QStringLiteral("Invalid URL passed to --serverurl: ") + refusal;
            return false;
        }
        _serverUrl = QUrl(*addressWithoutUserInfo(value), QUrl::StrictMode);
    } else if (option == QLatin1String("--remotedirpath")) {
        _remoteDirPath = value;
    } else if (option == localDirPathOption) {
        // "Sync/../x" and a relative path would name another folder once the checks are done.
        _localDirPath = absoluteCleanPath(value);
    } else {
        // Only a decimal number other than 0 turns this on: "1" does, while "0" and "yes" do not.
        // The option counts as given in each case.
        bool ok = false;
        const int number = value.toInt(&ok, 10);
        _isVfsEnabled = ok && number != 0;
        _hasVfsOption = true;
    }
    return true;
}

bool AccountSetupCommandLineManager::isCommandLineParsed() const
{
    // The folders and the virtual files option are optional; without a local folder the job sets
    // up the account alone.
    return !_appPassword.isEmpty() && !_userId.isEmpty() && _serverUrl.isValid();
}

QStringList AccountSetupCommandLineManager::withAbsoluteLocalDirPath(const QStringList &arguments)
{
    QStringList result = arguments;
    // Stopping one short of the end keeps i + 1 in range and leaves a trailing option without a
    // value unchanged.
    for (qsizetype i = 0; i + 1 < result.size(); ++i) {
        if (result.at(i) == localDirPathOption && !result.at(i + 1).startsWith(QLatin1String("--")))
            result[i + 1] = absoluteCleanPath(result.at(i + 1));
    }
    return result;
}

void AccountSetupCommandLineManager::setupAccountFromCommandLine(
    AccountSetupFromCommandLineJob::Ending ending)
{
    if (isCommandLineParsed()) {
        qCInfo(lcAccountSetupCommandLineManager).noquote()
            << QStringLiteral("Command line has been parsed and account setup parameters have been found. "
                              "Attempting setup a new account %1...")
                   .arg(_userId);
        // Has no parent and deletes itself after reporting its result.
        auto *job = new AccountSetupFromCommandLineJob(
            _appPassword, _userId, _serverUrl, _localDirPath, _isVfsEnabled, _remoteDirPath);
        job->setEnding(ending);
        job->handleAccountSetupFromCommandLine();
    } else {
        qCInfo(lcAccountSetupCommandLineManager)
            << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
    }
    // The job holds its own copies, so clearing is harmless to it. A second call finds the set
    // incomplete and starts nothing.
    _appPassword.clear();
    _userId.clear();
    _serverUrl.clear();
    _remoteDirPath.clear();
    _localDirPath.clear();
}

} // namespace HVC
