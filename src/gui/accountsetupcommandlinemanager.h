// Collects the options of an account set-up from the command line ("--userid", "--apppassword",
// "--serverurl", "--remotedirpath", "--localdirpath", "--isvfsenabled") while a command line is
// parsed, and starts the set-up when they are complete.
#pragma once

#include "accountsetupfromcommandlinejob.h"

#include <QListIterator>
#include <QObject>
#include <QString>
#include <QUrl>

namespace HVC {

// One per parsed command line: instance() creates it, destroy() forgets it, so it never keeps
// options beyond one start. Main thread only. The app password is never logged.
class AccountSetupCommandLineManager : public QObject
{
    Q_OBJECT
public:
    static AccountSetupCommandLineManager *instance();
    static void destroy();

    // Takes one option and its value from the iterator. False with errorMessage set when the
    // value is missing (an argument beginning with "--" is left for the caller) or is a server
    // address whose user information cannot be told from the rest; false with it unchanged for
    // an option that is not one of the six.
    bool parseCommandlineOption(
        const QString &option, QListIterator<QString> &optionsIterator, QString &errorMessage);

    [[nodiscard]] bool isCommandLineParsed() const;
    // The arguments with the value of "--localdirpath" made absolute and clean against this
    // process's working folder, for a command line that another process will read.
    static QStringList withAbsoluteLocalDirPath(const QStringList &arguments);
    [[nodiscard]] bool isVfsEnabled() const { return _isVfsEnabled; }
    // Whether "--isvfsenabled" was given at all.
    [[nodiscard]] bool hasVfsOption() const { return _hasVfsOption; }

public slots:
    // With a complete set, starts the set-up job; ending says whether it ends this process.
    void setupAccountFromCommandLine(HVC::AccountSetupFromCommandLineJob::Ending ending =
                                         AccountSetupFromCommandLineJob::Ending::EndProcess);

private:
    AccountSetupCommandLineManager() = default;

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _remoteDirPath;
    // Absolute and clean.
    QString _localDirPath;
    bool _isVfsEnabled = false;
    bool _hasVfsOption = false;
};

} // namespace HVC
