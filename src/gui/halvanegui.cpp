// The tray controller: tray clicks, messages and the requests to open windows.
#include "halvanegui.h"

#include "accountmanager.h"
#include "application.h"
#include "folder.h"
#include "folderman.h"
#include "foregroundbackground.h"
#include "gonewindowwatcher.h"
#include "logbrowser.h"
#include "logger.h"
#include "plaintextmessagebox.h"
#include "qmlmodule.h"
#include "settingsdialog.h"
#include "systray.h"
#include "theme.h"
#include "tray/usermodel.h"
#include "wizard/halvanesetupwizard.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QWidget>

namespace HVC {

// Turns tray clicks, logger messages and requests from the tray into windows and notifications.
// The constructor wires the tray, the folder manager, the progress dispatcher and the logger to
// the slots, and from then on the work is driven by signals. The settings and log windows are made
// on first request and held in QPointers, which read null once a window is deleted, so a later
// request can tell whether to raise or to create. A visible set-up wizard goes ahead of the tray
// window when the user clicks the icon or asks for the main window.
Q_LOGGING_CATEGORY(lcHalvaneGui, "com.brevora.halvanegui", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

halvaneGui::halvaneGui(Application *parent)
    : QObject(parent)
    , _app(parent)
    , _tray(Systray::instance())
{
    // A window destroyed from outside is closed, so the next request shows it again.
    GoneWindowWatcher::install();
    // A child of this object that is only lent to the tray, which is why the destructor has the
    // tray let go of it before the children are deleted.
    _engine = new QQmlApplicationEngine(this);
    _tray->setTrayEngine(_engine);

    // Set before show(), as a tray icon without an image has nothing to display. The offline icon
    // stands until the first status computation replaces it.
    _tray->setIcon(Theme::instance()->folderOfflineIcon(true));
    _tray->show();

    connect(_tray.data(), &QSystemTrayIcon::activated, this, &halvaneGui::slotTrayClicked);
    connect(_tray.data(), &Systray::openAccountWizard, this, &halvaneGui::slotNewAccountWizard);
    connect(_tray.data(), &Systray::openSettings, this, &halvaneGui::slotShowSettings);
    connect(_tray.data(), &Systray::openSettingsForSandboxReapproval, this,
        &halvaneGui::slotShowSettingsForSandboxReapproval);
    connect(_tray.data(), &Systray::shutdown, this, [] { QCoreApplication::quit(); });

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this,
        &halvaneGui::slotUpdateProgress);
    // Both slots hang on the same signal, and Qt calls them in the order of connection: the state
    // change is logged first, then the icon is recomputed.
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &halvaneGui::slotSyncStateChange);
        connect(
            folderMan, &FolderMan::folderSyncStateChange, this, &halvaneGui::slotComputeOverallSyncStatus);
    }
    connect(Logger::instance(), &Logger::guiLog, this, &halvaneGui::slotShowTrayMessage);
    connect(Logger::instance(), &Logger::guiMessage, this, &halvaneGui::slotShowGuiMessage);

    // A burst of propagation reports recomputes the status once.
    _computeSoon.setSingleShot(true);
    // An interval of 0 fires once the pending events are handled: 50 calls of start() before that
    // still give a single timeout.
    _computeSoon.setInterval(0);
    connect(&_computeSoon, &QTimer::timeout, this, &halvaneGui::slotComputeOverallSyncStatus);

    registerQmlModule();
}

halvaneGui::~halvaneGui()
{
    // The windows go while this object is still whole. A QPointer whose window was already deleted
    // reads null, and deleting null does nothing.
    delete _settingsDialog.data();
    delete _logBrowser.data();
    // The tray engine is a child of ours: its window goes first.
    if (_tray && _engine && _tray->trayEngine() && _tray->trayEngine()->parent() == _engine)
        _tray->releaseTrayEngine();
}

SettingsDialog *halvaneGui::settingsDialog() const
{
    return _settingsDialog.data();
}

LogBrowser *halvaneGui::logBrowser() const
{
    return _logBrowser.data();
}

void halvaneGui::createTray()
{
    if (_tray)
        _tray->create();
}

void halvaneGui::hideAndShowTray()
{
    if (!_tray)
        return;
    _tray->hide();
    _tray->show();
}

// A single click is offered in turn to the wizard, to dialogs that can be raised and to the tray
// window, and the first taker ends it. The tray window is toggled: open it is hidden, closed it is
// shown. Without accounts the click ends up in slotOpenSettingsDialog(), which starts the wizard
// instead.
void halvaneGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger) {
        if (HalvaneSetupWizard::bringWizardToFrontIfVisible())
            return;
        if (!_tray)
            return;
        if (_tray->raiseDialogs())
            return;
        if (_tray->isOpen()) {
            _tray->hideWindow();
            return;
        }
        if (AccountManager::instance()->accounts().isEmpty())
            slotOpenSettingsDialog();
        else
            _tray->showWindow(Systray::WindowPosition::Default);
        return;
    }
    if (reason == QSystemTrayIcon::DoubleClick) {
        // There may be no current user, or one without a local folder; the double click then does
        // nothing.
        const User *user = UserModel::instance()->currentUser();
        if (user && user->hasLocalFolder())
            UserModel::instance()->openCurrentAccountLocalFolder();
    }
}

void halvaneGui::slotOpenMainDialog()
{
    // The window the program is in: the running set-up's, else the tray window, brought forward
    // when it is open already, or the settings when there is none.
    if (HalvaneSetupWizard::bringWizardToFrontIfVisible() || !_tray)
        return;
    auto *window = _tray->trayWindow();
    if (!window) {
        slotShowSettings();
        return;
    }
    // Unlike a tray click, this request never hides an open window: raise() lifts it above the
    // others and requestActivate() asks for the keyboard focus.
    if (_tray->isOpen()) {
        window->raise();
        window->requestActivate();
        return;
    }
    _tray->showWindow(Systray::WindowPosition::Default);
}

void halvaneGui::slotNewAccountWizard()
{
    qCInfo(lcHalvaneGui) << "slotNewAccountWizard";
    // SLOT() yields a plain string that the compiler does not check against the class of _app, so
    // renaming the slot there means changing the text here as well.
    HalvaneSetupWizard::runWizard(_app, SLOT(slothalvaneWizardDone(int)));
}

void halvaneGui::slotShowSettings()
{
    // While the window exists it is brought forward and no second one is made.
    if (_settingsDialog) {
        raiseDialog(_settingsDialog);
        return;
    }
    _settingsDialog = new SettingsDialog(this);
    // Closing deletes the window and thereby clears the QPointer, so the next request builds a new
    // one.
    _settingsDialog->setAttribute(Qt::WA_DeleteOnClose, true);
    _settingsDialog->installEventFilter(new ForegroundBackground(_settingsDialog));
    _settingsDialog->show();
    // Above the window it was opened from, as when it opens again.
    raiseDialog(_settingsDialog);
}

// Acts as a toggle: an active settings window is closed, while one that is open but not active, or
// not open yet, goes to slotShowSettings(). Without accounts there is nothing to set, so the
// wizard starts.
void halvaneGui::slotOpenSettingsDialog()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcApplication) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
        return;
    }
    if (_settingsDialog && _settingsDialog->isActiveWindow()) {
        _settingsDialog->close();
        return;
    }
    slotShowSettings();
}

void halvaneGui::slotShowSettingsForSandboxReapproval()
{
    // The first folder found that needs a new bookmark decides the account; further ones are not
    // looked at.
    AccountState *account = nullptr;
    if (auto *folderMan = FolderMan::instance()) {
        for (auto *folder : folderMan->map()) {
            if (folder->needsSandboxBookmark()) {
                account = folder->accountState();
                break;
            }
        }
    }
    // Noted before slotShowSettings(), because afterwards the pointer is set in both cases. An
    // existing window is switched to the account, a new one gets it as its initial account.
    const bool existed = _settingsDialog;
    slotShowSettings();
    if (!account || !_settingsDialog)
        return;
    if (existed)
        _settingsDialog->showAccount(account);
    else
        _settingsDialog->setInitialAccount(account);
}

void halvaneGui::slotSettingsDialogActivated()
{
    emit isShowingSettingsDialog();
}

void halvaneGui::slotToggleLogBrowser()
{
    qCInfo(lcHalvaneGui) << "slotToggleLogBrowser";
    // Made once and then only hidden or shown by this slot. A new window is not visible yet, so
    // the first call passes the test below and ends in raiseDialog(), which shows it.
    if (!_logBrowser)
        _logBrowser = new LogBrowser;
    if (_logBrowser->isVisible()) {
        _logBrowser->hide();
        return;
    }
    raiseDialog(_logBrowser);
}

void halvaneGui::slotShutdown()
{
    // Closed, not just deleted: closing keeps the window's size and place for the next start.
    if (_settingsDialog)
        _settingsDialog->close();
    // Deletion waits for the event loop, so the window is not destroyed in the middle of one of
    // its own handlers. If the loop does not run again, the destructor deletes it.
    if (_logBrowser)
        _logBrowser->deleteLater();
}

void halvaneGui::raiseDialog(QWidget *raiseWidget)
{
    if (!raiseWidget || raiseWidget->parentWidget())
        return;
    // Shown first, since raising or activating a hidden or minimised window would not bring it
    // into view.
    raiseWidget->showNormal();
    raiseWidget->raise();
    raiseWidget->activateWindow();
}

void halvaneGui::slotShowTrayMessage(const QString &title, const QString &message)
{
    qCDebug(lcHalvaneGui).noquote().nospace()
        << "Going to show notification with title: '" << title << "' and message: '" << message << "'";
    if (_tray && _tray->canShowMessages()) {
        _tray->showMessage(title, message, QSystemTrayIcon::Information);
        return;
    }
    // Without a usable tray the text still reaches the log, though not the user.
    qCWarning(lcApplication).noquote().nospace() << "Tray not ready: " << message;
}

void halvaneGui::slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    if (_tray && _tray->canShowMessages()) {
        _tray->showUpdateMessage(title, message, webUrl);
        return;
    }
    qCWarning(lcApplication).noquote().nospace() << "Tray not ready: " << message;
}

// Library and server texts: plain text, never guessed as markup.
void halvaneGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    // Nothing here keeps the pointer: the box deletes itself when closed. open() returns at once,
    // so the code that emitted the logger's signal is not held up until the user answers.
    auto *box = PlainTextMessageBox::create(QMessageBox::Information, title, message);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("guiMessageBox"));
    box->open();
}

void halvaneGui::slotTrayMessageIfServerUnsupported(AccountPtr account)
{
    if (!account || !account->serverVersionUnsupported())
        return;
    // One arg() call fills %1 and %2 in a single pass, so an account name that itself contains
    // "%2" is left as it is; two chained calls would replace it.
    slotShowTrayMessage(tr("Unsupported Server Version"),
        tr("The server on account %1 runs an unsupported version %2. Using this client with unsupported server "
           "versions is untested and potentially dangerous. Proceed at your own risk.")
            .arg(account->displayName(), account->serverVersion()));
}

void halvaneGui::slotNeedToAcceptTermsOfService(AccountPtr account, AccountState::State state)
{
    // Any other state is ignored, so this slot can be connected to a signal that reports every
    // change of state.
    if (state != AccountState::NeedToSignTermsOfService || !account)
        return;
    slotShowTrayMessage(tr("Terms of service"),
        tr("Your account %1 requires you to accept the terms of service of your server. You will be redirected to %2 "
           "to acknowledge that you have read it and agrees with it.")
            .arg(account->displayName(), account->url().toString()));
    QDesktopServices::openUrl(account->url());
}

void halvaneGui::slotFolderOpenAction(const QString &alias)
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(alias) : nullptr;
    if (!folder)
        return;
    qCInfo(lcApplication) << "opening local url " << folder->path();
    Systray::instance()->openInDesktop(folder->path());
}

void halvaneGui::slotShowShareDialog(const QString &localPath)
{
    // The QPointer reads null once the tray is destroyed; the request is then dropped, as in the
    // two slots below.
    if (_tray)
        _tray->createShareDialog(localPath);
}

void halvaneGui::slotShowFileActivityDialog(const QString &localPath)
{
    if (_tray)
        _tray->createFileActivityDialog(localPath);
}

void halvaneGui::slotShowFileActionsDialog(const QString &localPath)
{
    if (_tray)
        _tray->showFileActionsDialog(localPath);
}

} // namespace HVC
