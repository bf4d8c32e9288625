// The program's application object: the fixed start-up order of the first instance, the
// command line and the single-instance messages, and the clean-up at quit.
#pragma once

#include "accountmanager.h"
#include "clientproxy.h"
#include "halvanegui.h"
#include "singleinstancemanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>

class QNetworkInformation;

namespace HVC {

class AccountState;
class FolderMan;
class Theme;

// One per process, on the main thread. Every instance parses its command line; only the first
// (primary) one sets up configuration, logging, translations, accounts, folders and the tray.
// An error in the process's own command line ends it with status 1; a command line forwarded by
// a second instance is checked first and ignored whole, with a warning, when anything in it is
// wrong, so a second start can never end the running client.
class Application : public QApplication
{
    Q_OBJECT
public:
    // Without a display (withoutDisplay), only what needs none runs: help, version, a message to
    // the running instance, the overrides and the account set-up from the command line.
    explicit Application(int &argc, char **argv, bool withoutDisplay = false);
    ~Application() override;

    [[nodiscard]] bool giveHelp() const { return _helpOnly; }
    [[nodiscard]] bool versionOnly() const { return _versionOnly; }
    [[nodiscard]] bool debugMode() const { return _debugMode; }
    [[nodiscard]] bool backgroundMode() const { return _backgroundMode; }
    // True when the session has no display to show the program on: neither DISPLAY nor
    // WAYLAND_DISPLAY is set and no Qt platform was chosen. Qt's default platform would abort.
    [[nodiscard]] static bool sessionLacksDisplay();
    // True when this start is the tray program itself but there was no display to run it on.
    [[nodiscard]] bool lacksDisplay() const { return _lacksDisplay; }
    void setHelp() { _helpOnly = true; }

    // True when another instance was running when this one started.
    [[nodiscard]] bool isRunning() const { return !_singleInstanceManager.isPrimaryInstance(); }
    // Hands a message to the running instance; true when it was delivered.
    bool sendMessage(const QByteArray &message);
    // The messages of a second start: a request to show the window, and a command line to apply,
    // every argument whole and exact (a JSON array of the arguments, UTF-8).
    static QByteArray showMainDialogRequest();
    static QByteArray parseOptionsRequest(const QStringList &arguments);
    // The arguments a command-line message carries; nothing when it is no such message or
    // carries no list of arguments beginning with the sender's program path.
    static std::optional<QStringList> forwardedArguments(const QByteArray &message);

    void showHelp();
    void showVersion();
    // Prints the message and a hint on standard error, then ends the process with status 1.
    [[noreturn]] static void showHint(const std::string &message);

    void showMainDialog();
    [[nodiscard]] halvaneGui *gui() const { return _gui; }

    // The language set in the configuration, or empty.
    static QString enforcedLanguage();
    // The folder that holds the program's catalogues.
    static QString applicationTrPath();
    // Chooses the interface language (the enforced one, else the first of uiLanguages whose
    // catalogue loads from trPath) and installs its catalogues on the application object.
    // Returns the language for "ui_lang": "C" when none was installed.
    static QString installTranslations(
        const QString &trPath, const QString &enforced, const QStringList &uiLanguages);
    // The arguments as they may be logged: the app password (after "--apppassword" or joined
    // to it by "=") and the user information of addresses masked.
    static QStringList loggableArguments(const QStringList &arguments);
    // The command line as it was given, app password included; the process's own argument
    // vector no longer holds that password once the options were read.
    [[nodiscard]] const QStringList &commandLine() const { return _commandLine; }
    // Overwrites the value after "--apppassword", or in "--apppassword=<value>", in argv, and the
    // user information of every address ("http://demo:pw@host" becomes "http://***@host"), so
    // that other local users cannot read them from /proc/<pid>/cmdline while the process runs;
    // main calls it before anything else. Calling it again wipes nothing more.
    static void wipeAppPasswordArgument(int argc, char **argv);
    // argv as it was given: the arguments wipeAppPasswordArgument overwrote come back as they
    // were, from its own copy. argc and argv may be what the application object left of them.
    static QStringList argumentsBeforeWipe(int argc, char **argv);
    // A rejected forwarded command line and its reason as they may be logged, masked as
    // loggableArguments does; words after "--apppassword" up to the next option are masked too,
    // as the shell may have split a password with a blank, and so is any of them the reason quotes.
    static QString loggableRejectedLine(const QStringList &arguments, const QString &reason);

public slots:
    void slothalvaneWizardDone(int result);
    void slotCrash();
    void openVirtualFile(const QString &filename);
    void tryTrayAgain();

protected slots:
    void slotParseMessage(const QByteArray &msg);
    void slotCheckConnection();
    void slotCleanup();
    void slotAccountStateAdded(HVC::AccountState *accountState);
    void slotAccountStateRemoved(HVC::AccountState *accountState);
    void slotSystemOnlineConfigurationChanged();
    void slotGuiIsShowingSettings();

signals:
    void isShowingSettingsDialog();
    void systemPaletteChanged();

protected:
    bool event(QEvent *event) override;

    // The process's own command line (its first element is the program path).
    void parseOptions(const QStringList &options);
    void handleEditLocallyFromOptions();
    void setupConfigFile();
    void setupLogging();
    void setupTranslations();
    bool configVersionMigration();

private:
    QStringList _commandLine;
    struct Options;
    // Reads the arguments after the program path; immediate effects are only recorded. On an
    // error, the text to report.
    static Options readOptions(const QStringList &options);
    // Applies what readOptions found; a forwarded command line never switches the
    // configuration folder.
    void applyOptions(const Options &options, bool forwarded);

    void setupAccountsAndFolders();
    AccountManager::AccountsRestoreResult restoreLegacyAccount();
    void moveOlderConfigFolder();
    void removeStaleSettingsLock();

    QPointer<halvaneGui> _gui;
    SingleInstanceManager _singleInstanceManager;
    Theme *_theme;

    bool _helpOnly = false;
    bool _versionOnly = false;
    QElapsedTimer _startedAt;
    bool _showLogWindow = false;
    bool _quitInstance = false;
    QString _logFile;
    QString _logDir;
    int _logExpire = 0;
    bool _logFlush = false;
    bool _logDebug = false;
    bool _debugMode = false;
    bool _backgroundMode = false;
    QUrl _editFileLocallyUrl;
    bool _confDirGiven = false;
    bool _withoutDisplay = false;
    bool _lacksDisplay = false;

    ClientProxy _proxy;
    QTimer _checkConnectionTimer;

    QString _overrideServerUrl;
    QString _overrideLocalDir;
    QString _setLanguage;

    std::unique_ptr<FolderMan> _folderManager;
};

} // namespace HVC
