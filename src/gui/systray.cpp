// The tray icon, its engine and window, the pause state of all folders, and notifications.
#include "systray.h"

#include "accountmanager.h"
#include "configfile.h"
#include "folderman.h"
#include "guiutility.h"
#include "systraycommon.h"
#include "theme.h"
#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"
#include "usernotifications.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>

#ifdef TOLVARY_HAVE_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace HVC {

// Builds the one tray object, hosts the QML engine and the main window, and mirrors the folders'
// pause state to QML through properties and change signals. setTrayEngine() has to run before
// create(), which compiles the window in that engine and leaves it hidden; without a window,
// showWindow() and hideWindow() do nothing. The folder registry can be missing for a while, so it
// is looked up on each use and checked for null. Ordinary and update messages prefer the
// notification service and fall back to the tray balloon.
Q_LOGGING_CATEGORY(lcSystray, "brevora.gui.systray", QtInfoMsg)

namespace {
    const QString trayWindowUrl = QStringLiteral("qrc:/qml/src/gui/tray/MainWindow.qml");

    // On X11 the alpha channel of a window reaches the screen only through a compositing
    // manager, which owns the selection "_NET_WM_CM_S<screen>" while it runs. Other window
    // systems always composite.
    bool compositingManagerRunning()
    {
#ifdef TOLVARY_HAVE_XCB
        const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        // Null on other platforms such as Wayland, which count as compositing.
        if (!x11 || !x11->connection())
            return true;
        xcb_connection_t *connection = x11->connection();
        static constexpr char selection[] = "_NET_WM_CM_S0";
        // Waits for the X server's answer. The name is sent with its length, so the terminating
        // zero is left out; the 0 argument creates the atom if nobody has yet, which then simply
        // has no owner.
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof(selection) - 1, selection), nullptr);
        if (!atom)
            return false;
        xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        const bool running = owner && owner->owner != XCB_NONE;
        // xcb allocates replies with malloc and leaves them to the caller; free() accepts the null
        // of a failed request.
        free(owner);
        free(atom);
        return running;
#else
        return true;
#endif
    }
} // namespace

Systray *Systray::instance()
{
    static auto *systray = new Systray;
    return systray;
}

Systray::Systray()
    : QSystemTrayIcon(nullptr)
{
    setUserNotificationCenterDelegate();
    checkNotificationAuth(MacNotificationAuthorizationOptions::Default);
    registerNotificationCategories(tr("Download"));

    // The default position is used, whatever the signal carries. Before create() has loaded a
    // window this does nothing.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, [this] { showWindow(); });
    connectFolderMan();
}

// The registry may come after the tray (the account registry reaches the tray first in some
// start-ups); every later entry point connects it once.
void Systray::connectFolderMan()
{
    auto *folderMan = FolderMan::instance();
    if (!folderMan)
        return;
    // The unique flag lets create() run this again without doubling the calls. It works for member
    // functions only; a lambda here would be connected anew each time.
    connect(folderMan, &FolderMan::folderListChanged, this, &Systray::slotSyncFoldersChanged,
        Qt::UniqueConnection);
    // The registry may already hold folders whose signal came before the connection, so the
    // current map is taken over at once.
    slotSyncFoldersChanged(folderMan->map());
}

Systray::~Systray() = default;

// Not in the constructor: the account list makes its users, and they reach the tray, while it
// is itself being made.
void Systray::connectUserModel()
{
    connect(UserModel::instance(), &UserModel::currentUserChanged, this, &Systray::slotCurrentUserChanged,
        Qt::UniqueConnection);
    connect(UserModel::instance(), &UserModel::addAccount, this, &Systray::openAccountWizard,
        Qt::UniqueConnection);
}

void Systray::setTrayEngine(QQmlApplicationEngine *parentEngine)
{
    connectUserModel();
    // The old window and engine go first. No window is loaded for the new engine here; that is
    // left to create().
    releaseTrayEngine();
    _trayEngine = new QQmlApplicationEngine(parentEngine);

    _trayEngine->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    _trayEngine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    // The engine owns its providers.
    _trayEngine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
    // The engine does not take ownership of the factory, unlike the image providers, so it is a
    // member that has to outlive the engine.
    _trayEngine->setNetworkAccessManagerFactory(&_accessManagerFactory);
    // The empty model keeps the name defined for QML until there is a user with a real one.
    _trayEngine->rootContext()->setContextProperty(QStringLiteral("activityModel"), &_fakeActivityModel);
}

void Systray::releaseTrayEngine()
{
    // Listeners hear that the window is closed before it is deleted.
    if (_isOpen)
        setIsOpen(false);
    _trayWindow.reset();
    // The guarded pointer turns null by itself on deletion, and deleting null does nothing, so the
    // first call, without an engine, passes through.
    delete _trayEngine.data();
}

void Systray::create()
{
    if (_trayEngine) {
        QObject *activityModel = &_fakeActivityModel;
        if (!AccountManager::instance()->accounts().isEmpty()
            && UserModel::instance()->currentActivityModel())
            activityModel = UserModel::instance()->currentActivityModel();
        // Set before the component is created, so the window's first bindings already see the
        // right model.
        _trayEngine->rootContext()->setContextProperty(QStringLiteral("activityModel"), activityModel);

        QQmlComponent trayWindowComponent(_trayEngine, QUrl(trayWindowUrl));
        if (trayWindowComponent.isError()) {
            qCWarning(lcSystray) << trayWindowComponent.errorString();
        } else if (auto *window = qobject_cast<QQuickWindow *>(trayWindowComponent.create())) {
            // The floating level is for the pop-up, which hides as soon as the user leaves it; an
            // ordinary window stays open and would cover every other window, its dialogs too.
            if (useNormalWindow())
                window->setFlag(Qt::WindowStaysOnTopHint, false);
            // The component gives the window to its caller. The shared pointer takes it over and
            // deletes the one from an earlier call.
            _trayWindow.reset(window);
        }
    }
    // Matters when create() runs again while the window was open: the new window starts hidden,
    // and the open flag has to follow it.
    hideWindow();
    connectFolderMan();
    // Replaces the initial value, paused, with the folders' real state and connects to their
    // changes.
    slotUpdateSyncPausedState();
    if (auto *folderMan = FolderMan::instance()) {
        // A new or removed folder can change the answer too, and a new one still needs its own
        // connection.
        connect(folderMan, &FolderMan::folderListChanged, this, &Systray::slotUpdateSyncPausedState,
            Qt::UniqueConnection);
    }
}

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

bool Systray::useNormalWindow() const
{
    // Without a tray there is no icon to pop up from, so the setting counts only when a tray
    // exists.
    return !QSystemTrayIcon::isSystemTrayAvailable() || ConfigFile().showMainDialogAsNormalWindow();
}

void Systray::showWindow(WindowPosition position)
{
    if (_isOpen || !_trayWindow)
        return;

    if (position == WindowPosition::Center)
        positionWindowAtScreenCenter(_trayWindow.data());
    else
        positionWindowAtTray(_trayWindow.data());
    updateWindowsTranslucent(_trayWindow.data());
    _trayWindow->show();
    _trayWindow->raise();
    _trayWindow->requestActivate();

    // Has to come before the fetch: the tray models ask the server only while the window counts as
    // open.
    setIsOpen(true);
    UserModel::instance()->fetchCurrentActivityModel();
}

void Systray::hideWindow()
{
    if (!_isOpen || !_trayWindow)
        return;
    _trayWindow->hide();
    setIsOpen(false);
}

void Systray::setIsOpen(bool isOpen)
{
    // Changes just the flag; showing or hiding the window is up to the caller.
    _isOpen = isOpen;
    emit isOpenChanged();
}

void Systray::slotCurrentUserChanged()
{
    if (_trayEngine) {
        QObject *activityModel = UserModel::instance()->currentActivityModel();
        // Setting the property again makes existing bindings read the new user's model, so the
        // window need not be reloaded.
        _trayEngine->rootContext()->setContextProperty(
            QStringLiteral("activityModel"), activityModel ? activityModel : &_fakeActivityModel);
    }
    UserAppsModel::instance()->buildAppList();
}

void Systray::slotSyncFoldersChanged(const Folder::Map &map)
{
    const bool any = !map.isEmpty();
    // Going from one folder to two is no change here; only the step between none and some is
    // announced.
    if (any == _anySyncFolders)
        return;
    _anySyncFolders = any;
    emit anySyncFoldersChanged();
}

// Each walk connects the folders up to the first running one: that one's pause is the next
// change that can alter the answer.
void Systray::slotUpdateSyncPausedState()
{
    const auto folders = FolderMan::instance() ? FolderMan::instance()->map() : Folder::Map();
    for (Folder *folder : folders) {
        connect(folder, &Folder::syncPausedChanged, this, &Systray::slotUpdateSyncPausedState,
            Qt::UniqueConnection);
        if (!folder->syncPaused()) {
            _syncIsPaused = false;
            emit syncIsPausedChanged();
            return;
        }
    }
    // Reached when no folder is running, which includes an empty map: without folders the state is
    // paused.
    _syncIsPaused = true;
    emit syncIsPausedChanged();
}

void Systray::setSyncIsPaused(bool paused)
{
    // Provisional while the loop runs: a folder's change signal can call
    // slotUpdateSyncPausedState(), which sets the flag from all folders. With two running folders,
    // pausing the first can put it back to false until the second is paused as well.
    _syncIsPaused = paused;
    const auto accounts = AccountManager::instance()->accounts();
    // Compares plain pointers, so a folder whose account is no longer registered is skipped and
    // keeps its own pause state.
    const auto isOurs = [&accounts](AccountState *state) {
        return std::any_of(accounts.cbegin(), accounts.cend(),
            [state](const AccountStatePtr &account) { return account.data() == state; });
    };
    // A copy: pausing may change the registry's map while we walk.
    const auto folders = FolderMan::instance() ? FolderMan::instance()->map() : Folder::Map();
    for (Folder *folder : folders) {
        if (!isOurs(folder->accountState()))
            continue;
        // Comes before the stop, so the folder is already marked as paused when its run is
        // terminated.
        folder->setSyncPaused(paused);
        if (paused)
            folder->slotTerminateSync();
    }
    // Sent even if no folder was touched, so QML reads the value again.
    emit syncIsPausedChanged();
}

bool Systray::canShowMessages() const
{
    // The balloon needs both a tray and a visible icon in it.
    return canOsXSendUserNotification() || (QSystemTrayIcon::isSystemTrayAvailable() && isVisible());
}

void Systray::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    if (canOsXSendUserNotification()) {
        sendOsXUserNotification(title, message);
        return;
    }
    // Qualified because this class's own showMessage() hides the base one. The last argument is
    // the display time in milliseconds, a hint the desktop may ignore.
    QSystemTrayIcon::showMessage(title, message, icon, 10000);
}

// Without a notification service the balloon still tells of the update, without its action.
void Systray::showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    if (canOsXSendUserNotification()) {
        sendOsXUpdateNotification(title, message, webUrl);
        return;
    }
    QSystemTrayIcon::showMessage(title, message, QSystemTrayIcon::Information, 10000);
}

void Systray::showTalkMessage(const QString &title, const QString &message, const QString &token,
    const QString &replyTo, const AccountStatePtr &accountState)
{
    // Goes to the notification service alone; no balloon stands in.
    sendOsXTalkNotification(title, message, token, replyTo, accountState);
}

bool Systray::openUrlInBrowser(const QUrl &url)
{
    return Utility::openBrowser(url, nullptr);
}

bool Systray::openLocalFile(const QString &localPath)
{
    // The registry is tested before it is asked for the folder, as it may not exist yet.
    if (localPath.isEmpty() || !FolderMan::instance() || !FolderMan::instance()->folderForPath(localPath)) {
        qCWarning(lcSystray) << "Not opening a file outside the sync folders:" << localPath;
        return false;
    }
    return openInDesktop(localPath);
}

bool Systray::openInDesktop(const QString &localPath)
{
    if (Utility::openLocalPath(localPath))
        return true;
    emit showErrorMessageDialog(Utility::openLocalPathFailure());
    return false;
}

void Systray::forceWindowInit(QQuickWindow *window)
{
    if (!window)
        return;
    // Showing once creates the native window, which the window level applies to and whose format
    // the translucency check reads. The open flag stays untouched.
    window->show();
    window->hide();
    setTrayWindowLevelAndVisibleOnAllSpaces(window);
    updateWindowsTranslucent(window);
}

void Systray::updateWindowsTranslucent(const QQuickWindow *window)
{
    // The format is the one the window got, known once it has been shown.
    const bool translucent = window && window->format().hasAlpha() && compositingManagerRunning();
    // One flag serves all windows, so the window looked at last decides it.
    if (translucent == _windowsTranslucent)
        return;
    _windowsTranslucent = translucent;
    emit windowsTranslucentChanged();
}

void Systray::destroyDialog(QQuickWindow *window) const
{
    if (!window)
        return;
    // Frees the native window at once, while the object itself lives until the event loop runs
    // again, so a QML handler that asked for this can still finish.
    window->destroy();
    window->deleteLater();
}

} // namespace HVC
