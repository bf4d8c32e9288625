// Collects the options of an account set-up from the command line ("--userid", "--apppassword",
// "--serverurl", "--remotedirpath", "--localdirpath", "--isvfsenabled") while a command line is
// parsed, and starts the set-up when they are complete.
#pragma once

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
    // value is missing (an argument beginning with "--" is left for the caller); false with it
    // unchanged for an option that is not one of the six.
    bool parseCommandlineOption(const QString &option, QListIterator<QString> &optionsIterator, QString &errorMessage);

    [[nodiscard]] bool isCommandLineParsed() const;
    [[nodiscard]] bool isVfsEnabled() const { return _isVfsEnabled; }
    // Whether "--isvfsenabled" was given at all.
    [[nodiscard]] bool hasVfsOption() const { return _hasVfsOption; }

public slots:
    void setupAccountFromCommandLine();

private:
    AccountSetupCommandLineManager() = default;

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _remoteDirPath;
    QString _localDirPath;
    bool _isVfsEnabled = false;
    bool _hasVfsOption = false;
};

} // namespace HVC
