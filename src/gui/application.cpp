// The application object: start-up of the first instance, run-time events and clean-up.
#include "application.h"

#include "abstractnetworkjob.h"
#include "accountsetupcommandlinemanager.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "editlocallymanager.h"
#include "folderman.h"
#include "halvanegui.h"
#include "halvanesetupwizard.h"
#include "plaintextmessagebox.h"
#include "socketapi.h"
#include "systray.h"
#include "theme.h"
#include "updaterscheduler.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaEnum>
#include <QNetworkInformation>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>

namespace HVC {

Q_LOGGING_CATEGORY(lcApplication, "brevora.gui.application", QtInfoMsg)

namespace {
    constexpr int checkConnectionIntervalMs = 62000;
    const auto placeholderSuffix = QStringLiteral(".tolvf");
} // namespace

Application::Application(int &argc, char **argv, bool withoutDisplay)
    : QApplication(argc, argv)
    , _singleInstanceManager(nullptr)
    , _theme(Theme::instance())
    , _withoutDisplay(withoutDisplay)
{
    _startedAt.start();

    setOrganizationDomain(QStringLiteral("com.tolvary.desktopclient"));
    setDesktopFileName(QStringLiteral("com.tolvary.desktopclient.tolvary"));
    setApplicationName(_theme->appName());
    setWindowIcon(_theme->applicationIcon());

    // Wiped by main already; an application made elsewhere has its password wiped here.
    wipeAppPasswordArgument(argc, argv);
    _commandLine = argumentsBeforeWipe(argc, argv);
    parseOptions(_commandLine);
    if (_helpOnly || _versionOnly)
        return;
    if (_quitInstance) {
        QTimer::singleShot(0, this, &QCoreApplication::quit);
        return;
    }
    if (isRunning())
        return;

    if (ConfigFile::exists())
        setupConfigFile();
    else
        moveOlderConfigFolder();

    setupLogging();
    removeStaleSettingsLock();
    setupTranslations();

    if (!configVersionMigration())
        qCWarning(lcApplication) << "Config version migration was not possible.";
    // Settings written from here on keep the file's owner-only mode; an older file is fixed.
    if (!ConfigFile().makeOwnerOnly())
        qCWarning(lcApplication) << "The configuration could not be made readable by this user only.";

    {
        ConfigFile cfg;
        bool overridden = false;
        if (!_overrideServerUrl.isEmpty()) {
            cfg.setOverrideServerUrl(_overrideServerUrl);
            overridden = true;
        }
        if (!_overrideLocalDir.isEmpty()) {
            cfg.setOverrideLocalDir(_overrideLocalDir);
            overridden = true;
        }
        if (!_setLanguage.isEmpty()) {
            cfg.setLanguage(_setLanguage);
            overridden = true;
        }
        // Only a command line that chose virtual files for its set-up changes the stored choice.
        const auto *setup = AccountSetupCommandLineManager::instance();
        if (setup->hasVfsOption())
            cfg.setVfsEnabled(setup->isVfsEnabled());
        if (overridden) {
            qCInfo(lcApplication) << "Command line overrides written to" << cfg.configFile();
            // The program ends here, without a window: the console says what became of the address.
            if (!_overrideServerUrl.isEmpty()) {
                const auto kept =
                    QStringLiteral("Server address %1 kept: the account wizard opens on it at the "
                                   "next start of %2 without an account, or when an account is "
                                   "added.\n")
                        .arg(QUrl(_overrideServerUrl).toDisplayString(QUrl::RemoveUserInfo),
                            _theme->appNameGUI())
                        .toUtf8();
                std::fwrite(kept.constData(), 1, static_cast<size_t>(kept.size()), stdout);
                std::fflush(stdout);
            }
            _singleInstanceManager.close();
            std::exit(0);
        }
    }

    // The command-line set-up ends the process when it reports; everything else here is the
    // tray program, which has nowhere to show itself.
    if (_withoutDisplay && !AccountSetupCommandLineManager::instance()->isCommandLineParsed()) {
        _lacksDisplay = true;
        return;
    }

    if (AbstractNetworkJob::httpTimeout == 0)
        AbstractNetworkJob::httpTimeout = ConfigFile().timeout();

    if (_theme->showVirtualFilesOption() && bestAvailableVfsMode() == Vfs::Off)
        qCWarning(lcApplication) << "Theme wants to show vfs mode, but no vfs plugins are available";
    if (isVfsPluginAvailable(Vfs::WindowsCfApi))
        qCInfo(lcApplication) << "VFS windows plugin is available";
    if (isVfsPluginAvailable(Vfs::WithSuffix))
        qCInfo(lcApplication) << "VFS suffix plugin is available";

    _theme->setSystrayUseMonoIcons(ConfigFile().monoIcons());
    connect(this, &Application::systemPaletteChanged, _theme, &Theme::systemPaletteHasChanged);
    connect(&_singleInstanceManager, &SingleInstanceManager::messageReceived, this,
        &Application::slotParseMessage);

    setupAccountsAndFolders();

    setQuitOnLastWindowClosed(false);

    _gui = new halvaneGui(this);
    connect(
        _theme, &Theme::systrayUseMonoIconsChanged, _gui.data(), &halvaneGui::slotComputeOverallSyncStatus);
    if (_showLogWindow)
        _gui->slotToggleLogBrowser();

    _proxy.setupQtProxyFromConfig();

    auto *accounts = AccountManager::instance();
    connect(accounts, &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(accounts, &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    for (const auto &state : accounts->accounts())
        slotAccountStateAdded(state.data());

    if (auto *socketApi = _folderManager->socketApi()) {
        connect(socketApi, &SocketApi::shareCommandReceived, _gui.data(), &halvaneGui::slotShowShareDialog);
        connect(socketApi, &SocketApi::fileActivityCommandReceived, _gui.data(),
            &halvaneGui::slotShowFileActivityDialog);
        connect(socketApi, &SocketApi::fileActionsCommandReceived, _gui.data(),
            &halvaneGui::slotShowFileActionsDialog);
    }

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &Application::slotCheckConnection);
    _checkConnectionTimer.setInterval(checkConnectionIntervalMs);
    _checkConnectionTimer.start();
    // A set-up from the command line brings its account: no wizard opens meanwhile.
    if (!AccountSetupCommandLineManager::instance()->isCommandLineParsed())
        QTimer::singleShot(0, this, &Application::slotCheckConnection);

    // Without a backend (no network manager on the bus) the accounts only follow their own checks.
    if (QNetworkInformation::loadDefaultBackend()) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            &Application::slotSystemOnlineConfigurationChanged);
    } else {
        qCInfo(lcApplication) << "No network information backend: reachability changes are not followed";
    }

    auto *updaterScheduler = new UpdaterScheduler(this);
    connect(updaterScheduler, &UpdaterScheduler::updaterAnnouncement, _gui.data(),
        &halvaneGui::slotShowTrayUpdateMessage);
    connect(updaterScheduler, &UpdaterScheduler::requestRestart, _folderManager.get(),
        &FolderMan::slotScheduleAppRestart);

    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);
    connect(_gui.data(), &halvaneGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);

    _gui->createTray();

    handleEditLocallyFromOptions();

    for (auto *folder : _folderManager->map()) {
        if (folder->needsSandboxBookmark()) {
            QTimer::singleShot(0, _gui.data(), &halvaneGui::slotShowSettingsForSandboxReapproval);
            break;
        }
    }

    if (AccountSetupCommandLineManager::instance()->isCommandLineParsed())
        AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine();
    AccountSetupCommandLineManager::destroy();
}

Application::~Application()
{
    // Windows and QML engines must go while the application object still exists: after it,
    // the engine's image thread no longer ends and its destructor waits for ever.
    delete _gui.data();
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    disconnect(AccountManager::instance(), &AccountManager::accountRemoved, this,
        &Application::slotAccountStateRemoved);
    AccountManager::instance()->shutdown();
    _folderManager.reset();
}

bool Application::sessionLacksDisplay()
{
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void Application::setupAccountsAndFolders()
{
    _folderManager = std::make_unique<FolderMan>();
    ConfigFile::setMigrationPhase(ConfigFile::MigrationPhase::RestoringAccounts);
    const auto result = restoreLegacyAccount();

    const auto *accounts = AccountManager::instance();
    const auto resultName =
        QString::fromLatin1(QMetaEnum::fromType<AccountManager::AccountsRestoreResult>().valueToKey(result));
    if (result == AccountManager::AccountsRestoreSuccess
        || result == AccountManager::AccountsRestoreSuccessFromLegacyVersion
        || result == AccountManager::AccountsRestoreSuccessWithSkipped) {
        ConfigFile::setMigrationPhase(ConfigFile::MigrationPhase::RestoringFolders);
        const int folders = _folderManager->setupFolders();
        _folderManager->setSyncEnabled(true);

        const auto states = accounts->accounts();
        QStringList users;
        for (const auto &state : states)
            users << QStringLiteral("- ") + state->account()->prettyName();

        if (result == AccountManager::AccountsRestoreSuccessFromLegacyVersion
            && _theme->displayLegacyImportDialog() && !accounts->forceLegacyImport() && !states.isEmpty()) {
            const auto accountsText = states.size() == 1
                ? tr("1 account", "number of accounts imported")
                : tr("%1 accounts", "number of accounts imported").arg(states.size());
            const auto foldersText = folders == 1
                ? tr("1 folder", "number of folders imported")
                : tr("%1 folders", "number of folders imported").arg(folders);
            auto *box = PlainTextMessageBox::create(QMessageBox::Information, tr("Legacy import"),
                tr("Imported %1 and %2 from a legacy desktop client.\n%3",
                    "number of accounts and folders imported. list of users.")
                    .arg(accountsText, foldersText, users.join(QLatin1Char('\n'))));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->open();
        }
        qCWarning(lcApplication) << "Account(s) setup result:" << resultName << folders
                                 << "folder(s) migrated" << states.size() << "account(s) migrated:" << users;
    } else {
        qCWarning(lcApplication) << "Migration result: " << resultName;
        qCWarning(lcApplication)
            << "No accounts were migrated, prompting user to set up accounts and folders from scratch.";
        ConfigFile::setMigrationPhase(ConfigFile::MigrationPhase::Done);
    }
}

AccountManager::AccountsRestoreResult Application::restoreLegacyAccount()
{
    auto *accounts = AccountManager::instance();
    const bool legacy = ConfigFile().overrideServerUrl().isEmpty();
    auto result = accounts->restore(legacy);
    if (result != AccountManager::AccountsRestoreFailure)
        return result;

    Utility::sleep(5);
    result = accounts->restore(legacy);
    if (result != AccountManager::AccountsRestoreFailure)
        return result;

    qCCritical(lcApplication) << "Could not read the account settings, quitting";
    PlainTextMessageBox::critical(nullptr, tr("Error accessing the configuration file"),
        tr("There was an error while accessing the configuration file at %1. Please make sure the file can be "
           "accessed by your system account.")
            .arg(ConfigFile().configFile()),
        QMessageBox::Ok);
    QTimer::singleShot(0, this, &QCoreApplication::quit);
    return AccountManager::AccountsRestoreFailure;
}

void Application::showMainDialog()
{
    if (_gui)
        _gui->slotOpenMainDialog();
}

void Application::slotAccountStateAdded(AccountState *accountState)
{
    const auto account = accountState->account();
    connect(
        accountState, &AccountState::stateChanged, _gui.data(), &halvaneGui::slotComputeOverallSyncStatus);
    connect(account.data(), &Account::serverVersionChanged, _gui.data(),
        &halvaneGui::slotTrayMessageIfServerUnsupported);
    connect(accountState, &AccountState::termsOfServiceChanged, _gui.data(),
        &halvaneGui::slotNeedToAcceptTermsOfService);
    connect(
        accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
    connect(account.data(), &Account::serverVersionChanged, _folderManager.get(),
        &FolderMan::slotServerVersionChanged);
    _gui->slotTrayMessageIfServerUnsupported(account);
}

void Application::slotAccountStateRemoved(AccountState *accountState)
{
    const auto account = accountState->account();
    if (_gui) {
        disconnect(accountState, &AccountState::stateChanged, _gui.data(),
            &halvaneGui::slotComputeOverallSyncStatus);
        disconnect(account.data(), &Account::serverVersionChanged, _gui.data(),
            &halvaneGui::slotTrayMessageIfServerUnsupported);
    }
    if (_folderManager) {
        disconnect(accountState, &AccountState::stateChanged, _folderManager.get(),
            &FolderMan::slotAccountStateChanged);
        disconnect(account.data(), &Account::serverVersionChanged, _folderManager.get(),
            &FolderMan::slotServerVersionChanged);
    }
    if (_gui && AccountManager::instance()->accounts().isEmpty())
        HalvaneSetupWizard::runWizard(this, SLOT(slothalvaneWizardDone(int)));
}

void Application::slotCheckConnection()
{
    if (!AccountManager::instance()->accounts().isEmpty())
        return;
    if (_gui)
        _gui->slotOpenSettingsDialog();
    _checkConnectionTimer.stop();
}

void Application::slothalvaneWizardDone(int result)
{
    if (_folderManager)
        _folderManager->setSyncEnabled(true);
    if (result != 1)
        return;
    _checkConnectionTimer.start();
    slotCheckConnection();
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true);
    Systray::instance()->showWindow();
}

void Application::slotSystemOnlineConfigurationChanged()
{
    const auto reachability = QNetworkInformation::instance()->reachability();
    if (reachability != QNetworkInformation::Reachability::Site
        && reachability != QNetworkInformation::Reachability::Online)
        return;
    for (const auto &state : AccountManager::instance()->accounts())
        state->systemOnlineConfigurationChanged();
}

void Application::slotGuiIsShowingSettings()
{
    emit isShowingSettingsDialog();
}

void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << QSystemTrayIcon::isSystemTrayAvailable();
    if (_gui)
        _gui->hideAndShowTray();
}

void Application::slotCrash()
{
    Utility::crash();
}

bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange) {
        qCInfo(lcApplication) << "application palette changed";
        emit systemPaletteChanged();
    } else if (event->type() == QEvent::FileOpen) {
        const auto *openEvent = static_cast<QFileOpenEvent *>(event);
        qCDebug(lcApplication) << "Received a QFileOpenEvent";
        const auto file = openEvent->file();
        if (!file.isEmpty()) {
            qCDebug(lcApplication) << "QFileOpenEvent" << file;
            QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
        } else if (openEvent->url().isValid() && !openEvent->url().isEmpty()) {
            qCInfo(lcApplication) << "Opening local file for editing: " << openEvent->url().scheme();
            EditLocallyManager::instance()->handleRequest(openEvent->url());
        } else {
            // Sent to the running program from outside: a bad one is no reason to end it.
            qCWarning(lcApplication).noquote()
                << QStringLiteral("The supplied url for local file editing '%1' is invalid!")
                       .arg(openEvent->url().toString())
                << "Ignoring it.";
        }
    }
    return QApplication::event(event);
}

void Application::openVirtualFile(const QString &filename)
{
    if (!filename.endsWith(placeholderSuffix)) {
        qCWarning(lcApplication) << "Can only handle file ending in .tolvf. Unable to open" << filename;
        return;
    }
    auto *folder = _folderManager ? _folderManager->folderForPath(filename) : nullptr;
    if (!folder) {
        qCWarning(lcApplication) << "Can't find sync folder for" << filename;
        return;
    }
    const auto relativePath = QDir::cleanPath(filename).mid(folder->cleanPath().size() + 1);
    folder->implicitlyHydrateFile(relativePath);
    const auto normalName = filename.left(filename.size() - placeholderSuffix.size());
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, folder, [connection, normalName] {
        QObject::disconnect(*connection);
        if (QFile::exists(normalName))
            Systray::instance()->openInDesktop(normalName);
    });
}

void Application::slotCleanup()
{
    AccountManager::instance()->save(true);
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    if (_gui) {
        _gui->slotShutdown();
        _gui->deleteLater();
    }
}

} // namespace HVC
