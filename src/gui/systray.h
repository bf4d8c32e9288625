// The tray icon and the controller of every QML window: it owns the QML engine, loads the tray
// window, opens, places and hides it, follows the folders' pause state, shows notifications and
// creates the program's other QML windows.
#pragma once

#include "accessmanagerfactory.h"
#include "accountstate.h"
#include "folder.h"
#include "tray/activity.h"

#include <QList>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRect>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringListModel>
#include <QSystemTrayIcon>
#include <QUrl>


class QScreen;

namespace HVC {

// Created on first use without a parent, alive until exit; owns its engine and the tray window.
// Main thread only.
class Systray : public QSystemTrayIcon
{
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)
    Q_PROPERTY(bool syncIsPaused READ syncIsPaused WRITE setSyncIsPaused NOTIFY syncIsPausedChanged)
    Q_PROPERTY(bool anySyncFolders READ anySyncFolders NOTIFY anySyncFoldersChanged)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    // Whether what a window leaves transparent shows the desktop below: the tray window draws
    // rounded corners only then, as they would show black otherwise.
    Q_PROPERTY(bool windowsTranslucent READ windowsTranslucent NOTIFY windowsTranslucentChanged)
    Q_PROPERTY(bool enableAddAccount READ enableAddAccount CONSTANT)

public:
    enum class TaskBarPosition { Bottom = 0, Left = 1, Top = 2, Right = 3 };
    Q_ENUM(TaskBarPosition)
    enum class NotificationPosition {
        Default = 0,
        TopLeft = 1,
        TopRight = 2,
        BottomLeft = 3,
        BottomRight = 4
    };
    Q_ENUM(NotificationPosition)
    enum class WindowPosition { Default = 0, Center = 1 };
    Q_ENUM(WindowPosition)
    enum class FileDetailsPage { Activity = 0, Sharing = 1 };
    Q_ENUM(FileDetailsPage)

    static Systray *instance();
    ~Systray() override;

    // A second call replaces the working engine and deletes the previous one.
    void setTrayEngine(QQmlApplicationEngine *parentEngine);
    [[nodiscard]] QQmlApplicationEngine *trayEngine() const { return _trayEngine; }
    // Deletes the tray window, then the engine: the window's bindings and images need the engine.
    void releaseTrayEngine();
    // Loads the tray window and hides it; without an engine there is no window.
    void create();
    [[nodiscard]] QQuickWindow *trayWindow() const { return _trayWindow.data(); }

    [[nodiscard]] QString windowTitle() const;
    [[nodiscard]] bool useNormalWindow() const;
    [[nodiscard]] bool enableAddAccount() const { return true; }

    // Whether the tray window is shown: the tray models fetch from the server only while it is.
    [[nodiscard]] bool isOpen() const { return _isOpen; }
    [[nodiscard]] bool syncIsPaused() const { return _syncIsPaused; }
    [[nodiscard]] bool anySyncFolders() const { return _anySyncFolders; }

    [[nodiscard]] bool windowsTranslucent() const { return _windowsTranslucent; }

    // Whether a message reaches the user: through the notification service or the tray's balloon.
    [[nodiscard]] bool canShowMessages() const;

    // Raises the tracked file-details windows; false when none is open.
    bool raiseDialogs();

    // Placement of the tray window and of notification windows, from the tray icon's geometry
    // and the screen under the pointer.
    [[nodiscard]] QScreen *currentScreen() const;
    [[nodiscard]] QRect currentScreenRect() const;
    [[nodiscard]] QRect currentAvailableScreenRect() const;
    [[nodiscard]] QPoint calcTrayIconCenter() const;
    // The screen edge nearest to the tray icon: the panel holding it may sit at any edge.
    [[nodiscard]] TaskBarPosition taskbarOrientation() const;
    [[nodiscard]] QPoint computeWindowReferencePoint() const;
    [[nodiscard]] QRect computeWindowRect(
        int spacing, const QPoint &topLeft, const QPoint &bottomRight) const;
    [[nodiscard]] QPoint computeWindowPosition(int width, int height) const;
    [[nodiscard]] QPoint computeNotificationReferencePoint(int spacing, NotificationPosition position) const;
    [[nodiscard]] QPoint computeNotificationPosition(
        int width, int height, int spacing, NotificationPosition position) const;

    // What the placement reads of the desktop, replaceable so the placement can be checked on
    // any screen; empty rectangles mean the real ones.
    struct PlacementGeometry
    {
        QRect screen;
        QRect availableScreen;
        QRect trayIcon;
    };
    void setPlacementGeometryForTesting(const PlacementGeometry &geometry) { _testGeometry = geometry; }

    // The windows this controller made that are still tracked; for tests.
    [[nodiscard]] int fileDetailsDialogCountForTesting() const { return int(_fileDetailDialogs.size()); }
    [[nodiscard]] QQuickWindow *encryptionTokenDiscoveryDialog() const;
    [[nodiscard]] QQuickWindow *editFileLocallyLoadingDialog() const;

signals:
    void openAccountWizard();
    void openSettings();
    void openSettingsForSandboxReapproval();
    void shutdown();
    void showFileDetailsPage(const QString &fileLocalPath, HVC::Systray::FileDetailsPage page);
    void showFileDetails(HVC::AccountState *accountState, const QString &localPath,
        HVC::Systray::FileDetailsPage fileDetailsPage);
    void showErrorMessageDialog(const QString &error);
    void syncIsPausedChanged();
    void anySyncFoldersChanged();
    void isOpenChanged();
    void windowsTranslucentChanged();

public slots:
    void showWindow(HVC::Systray::WindowPosition position = HVC::Systray::WindowPosition::Default);
    void hideWindow();
    // Always announces the change, also when the value is the same.
    void setIsOpen(bool isOpen);
    void setSyncIsPaused(bool paused);
    void slotCurrentUserChanged();

    void showMessage(const QString &title, const QString &message,
        QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    void showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void showTalkMessage(const QString &title, const QString &message, const QString &token,
        const QString &replyTo, const HVC::AccountStatePtr &accountState);

    bool openUrlInBrowser(const QUrl &url);
    // Opens a file of a sync folder with the desktop; its name is never read as part of a URL
    // ("#", "?" and "%" stay in the name). False for a path outside every sync folder.
    bool openLocalFile(const QString &localPath);
    // Opens a local file or folder with the desktop; when the desktop cannot, says why in the
    // tray's message window. The caller has checked the path.
    bool openInDesktop(const QString &localPath);
    void forceWindowInit(QQuickWindow *window);
    void destroyDialog(QQuickWindow *window) const;

    void positionWindowAtTray(QQuickWindow *window) const;
    void positionWindowAtScreenCenter(QQuickWindow *window) const;
    void positionNotificationWindow(QQuickWindow *window) const;

    void createCallDialog(const HVC::Activity &callNotification, const HVC::AccountStatePtr &accountState);
    void createEditFileLocallyLoadingDialog(const QString &fileName);
    void destroyEditFileLocallyLoadingDialog();
    void createResolveConflictsDialog(const HVC::ActivityList &allConflicts);
    void createEncryptionTokenDiscoveryDialog();
    void destroyEncryptionTokenDiscoveryDialog();

    void createShareDialog(const QString &localPath);
    void createFileActivityDialog(const QString &localPath);
    void showFileActionsDialog(const QString &localPath);
    void presentShareViewInTray(const QString &localPath);
    void presentFileActionsViewInSystray(const QString &localPath);

private slots:
    void slotSyncFoldersChanged(const HVC::Folder::Map &map);
    void slotUpdateSyncPausedState();

private:
    Systray();
    void connectFolderMan();
    void connectUserModel();

    // Placement is off without a tray or when the main dialog is an ordinary window.
    [[nodiscard]] bool placementDisabled() const;
    [[nodiscard]] QRect trayIconGeometry() const;
    // Looks again whether the window has an alpha channel and something composites it.
    void updateWindowsTranslucent(const QQuickWindow *window);
    bool raiseFileDetailDialogs(const QString &localPath = {});
    void createFileDetailsDialog(const QString &localPath);
    void createFileActionsDialog(const QString &localPath);
    void createFileActionsDialogWithAccountState(const QString &localPath, AccountState *accountState,
        const QString &fileId, const QString &remoteItemPath);
    // A window from a QML file of the resources with its initial properties; null, with a
    // warning naming the file, when it fails to compile.
    QObject *createFromQml(const QString &url, const QVariantMap &initialProperties, const char *what);
    // The initial properties of a window the tray window opens: while the tray window shows, the
    // new window is its transient, so it opens above it and stays there.
    QVariantMap aboveTrayWindow(QVariantMap initialProperties) const;

    bool _isOpen = false;
    bool _syncIsPaused = true;
    bool _anySyncFolders = false;
    bool _windowsTranslucent = false;

    QPointer<QQmlApplicationEngine> _trayEngine;
    QSharedPointer<QQuickWindow> _trayWindow;
    AccessManagerFactory _accessManagerFactory;

    QSet<qint64> _callsAlreadyNotified;
    QPointer<QQuickWindow> _editFileLocallyLoadingDialog;
    QPointer<QQuickWindow> _encryptionTokenDiscoveryDialog;
    // Guarded: a window the user closed may be gone before the next look.
    QList<QPointer<QQuickWindow>> _fileDetailDialogs;
    QStringListModel _fakeActivityModel;
    PlacementGeometry _testGeometry;
};

} // namespace HVC
