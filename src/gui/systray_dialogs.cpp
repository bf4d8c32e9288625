// The QML windows the tray controller makes besides the tray window: the incoming-call window,
// the edit-locally and token-discovery dialogs, the conflict dialog, file details and actions.
#include "systray.h"

#include "folderman.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>

namespace HVC {

// Creates the secondary QML windows in the tray engine and decides how each is tracked; without an
// engine no window is made. All but the file actions window go through createFromQml(), which logs
// failures and returns null. The edit-locally and token dialogs exist once at a time behind
// guarded pointers, file details windows sit in a list that raiseFileDetailDialogs() prunes, and
// calls are remembered by notification id. Details and actions windows also need a sync folder
// responsible for the path, since they take their account state from it.
Q_DECLARE_LOGGING_CATEGORY(lcSystray)

namespace {
    void showRaiseActivate(QQuickWindow *window)
    {
        // Does nothing for a window already visible; the next two calls then bring it forward and
        // ask for the focus.
        window->show();
        window->raise();
        window->requestActivate();
    }
} // namespace

// The returned object belongs to the caller, who has to track it, give it a parent or delete it.
// The component may go out of scope once the object exists.
QObject *Systray::createFromQml(const QString &url, const QVariantMap &initialProperties, const char *what)
{
    QQmlComponent component(_trayEngine, QUrl(url));
    // Resource files are compiled synchronously, so the result is known right after construction.
    if (component.isError()) {
        qCWarning(lcSystray) << what << url << component.errorString();
        return nullptr;
    }
    // Sets the properties during creation, so required properties are met and the file's
    // completion handlers already see them.
    QObject *object = component.createWithInitialProperties(initialProperties);
    // A file that compiles can still fail to instantiate, for instance when a required property is
    // missing.
    if (!object)
        qCWarning(lcSystray) << what << url << component.errorString();
    return object;
}

QVariantMap Systray::aboveTrayWindow(QVariantMap initialProperties) const
{
    // Set before the window first shows: the window manager reads it when the window maps.
    if (_trayWindow && _trayWindow->isVisible())
        initialProperties.insert(QStringLiteral("transientParent"),
            QVariant::fromValue(static_cast<QWindow *>(_trayWindow.data())));
    // With the tray window hidden the map comes back as it was, and the new window is an ordinary
    // top-level one. The argument is a copy, so the caller's map does not change.
    return initialProperties;
}

QQuickWindow *Systray::encryptionTokenDiscoveryDialog() const
{
    return _encryptionTokenDiscoveryDialog.data();
}

QQuickWindow *Systray::editFileLocallyLoadingDialog() const
{
    return _editFileLocallyLoadingDialog.data();
}

void Systray::createCallDialog(const Activity &callNotification, const AccountStatePtr &accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification.id
                       << "with text: " << callNotification.subject;
    // A notification may be delivered repeatedly; an id that already had its window is dropped.
    if (!_trayEngine || _callsAlreadyNotified.contains(callNotification.id))
        return;

    // QML receives nested maps as JavaScript objects, so these keys are the property names the
    // window reads.
    const QVariantMap talkNotificationData{
        {QStringLiteral("conversationToken"), callNotification.talkNotificationData.conversationToken},
        {QStringLiteral("messageId"), callNotification.talkNotificationData.messageId},
        {QStringLiteral("messageSent"), callNotification.talkNotificationData.messageSent},
        {QStringLiteral("userAvatar"), callNotification.talkNotificationData.userAvatar},
    };
    // The verb goes to QML as text, so the window's comparison with "WEB" holds.
    QVariantList links;
    for (const auto &link : callNotification.links) {
        links.append(QVariantMap{
            {QStringLiteral("imageSource"), link.imageSource},
            {QStringLiteral("imageSourceHovered"), link.imageSourceHovered},
            {QStringLiteral("label"), link.label},
            {QStringLiteral("link"), link.link},
            {QStringLiteral("primary"), link.primary},
            {QStringLiteral("verb"), QString::fromUtf8(link.verb)},
        });
    }
    // The account state goes over as a plain pointer: the window gets no share in its ownership.
    const QVariantMap initialProperties{
        {QStringLiteral("accountState"), QVariant::fromValue(accountState.data())},
        {QStringLiteral("talkNotificationData"), talkNotificationData},
        {QStringLiteral("links"), links},
        {QStringLiteral("subject"), callNotification.subject},
        {QStringLiteral("link"), callNotification.link},
    };
    // The id is remembered only after a window was made, so after a failure the next delivery of
    // the same call tries again.
    if (createFromQml(QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml"), initialProperties,
            "Call notification dialog"))
        _callsAlreadyNotified.insert(callNotification.id);
}

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    // While a dialog exists, a further call is ignored, even for another file: the name first
    // shown stays.
    if (_editFileLocallyLoadingDialog || !_trayEngine)
        return;
    qCDebug(lcSystray) << "Opening a file local editing dialog...";
    QObject *dialog = createFromQml(QStringLiteral("qrc:/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml"),
        {{QStringLiteral("fileName"), fileName}}, "Edit locally loading dialog");
    // Null both when creation failed and when the root object is not a window.
    _editFileLocallyLoadingDialog = qobject_cast<QQuickWindow *>(dialog);
    // A root object of another type would have no owner, so it is deleted here.
    if (dialog && !_editFileLocallyLoadingDialog)
        dialog->deleteLater();
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    if (!_editFileLocallyLoadingDialog)
        return;
    qCDebug(lcSystray) << "Closing a file local editing dialog...";
    _editFileLocallyLoadingDialog->deleteLater();
    // The object lives until the event loop runs, and the guarded pointer would stay set until
    // then. Clearing it now lets a new dialog be created straight away.
    _editFileLocallyLoadingDialog.clear();
}

void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    if (!_trayEngine)
        return;
    QObject *dialog = createFromQml(QStringLiteral("qrc:/qml/src/gui/ResolveConflictsDialog.qml"),
        aboveTrayWindow({{QStringLiteral("allConflicts"), QVariant::fromValue(allConflicts)}}),
        "Conflict resolution dialog");
    if (!dialog)
        return;
    // No pointer is kept here, so the application becomes the parent and deletes the dialog at
    // exit at the latest. The call goes through a QObject pointer because QWindow has its own
    // setParent(), which takes a window.
    dialog->setParent(QCoreApplication::instance());
    if (auto *window = qobject_cast<QQuickWindow *>(dialog))
        showRaiseActivate(window);
}

void Systray::createEncryptionTokenDiscoveryDialog()
{
    // One at a time, as with the edit-locally dialog.
    if (_encryptionTokenDiscoveryDialog || !_trayEngine)
        return;
    qCDebug(lcSystray) << "Opening an encryption token discovery dialog...";
    QObject *dialog =
        createFromQml(QStringLiteral("qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml"), {},
            "Encryption token discovery dialog");
    // No show call follows, so whether the dialog appears is up to its QML file.
    _encryptionTokenDiscoveryDialog = qobject_cast<QQuickWindow *>(dialog);
    if (dialog && !_encryptionTokenDiscoveryDialog)
        dialog->deleteLater();
}

void Systray::destroyEncryptionTokenDiscoveryDialog()
{
    if (!_encryptionTokenDiscoveryDialog)
        return;
    qCDebug(lcSystray) << "Closing an encryption token discovery dialog...";
    _encryptionTokenDiscoveryDialog->deleteLater();
    // Cleared at once for the same reason as the edit-locally pointer: a create call right after
    // this one must not find the dying dialog.
    _encryptionTokenDiscoveryDialog.clear();
}

bool Systray::raiseDialogs()
{
    return raiseFileDetailDialogs();
}

// Walks the list once, raises the windows that match and drops all other entries. With windows for
// A and B tracked and B asked for, B is raised, A is dropped from the list and the result is true.
// Asking for C instead empties the list and returns false, which makes createFileDetailsDialog()
// open a new window. An empty path matches every visible window.
bool Systray::raiseFileDetailDialogs(const QString &localPath)
{
    if (_fileDetailDialogs.isEmpty())
        return false;

    auto it = _fileDetailDialogs.begin();
    while (it != _fileDetailDialogs.end()) {
        QQuickWindow *window = it->data();
        if (!window) {
            // The window was deleted elsewhere. erase() returns the next entry, so the iterator
            // moves on by itself only in the branch that keeps one.
            it = _fileDetailDialogs.erase(it);
        } else if (!window->isVisible()) {
            // Closed by the user.
            window->destroy();
            // Deferred, because the window may still have events or QML handlers pending.
            window->deleteLater();
            it = _fileDetailDialogs.erase(it);
        } else if (localPath.isEmpty() || window->property("localPath").toString() == localPath) {
            showRaiseActivate(window);
            ++it;
        } else {
            // Stays open, but a tray click no longer raises it.
            it = _fileDetailDialogs.erase(it);
        }
    }
    // What is left was raised in this pass, so a non-empty list means a window came to the front.
    return !_fileDetailDialogs.isEmpty();
}

void Systray::createFileDetailsDialog(const QString &localPath)
{
    // Comes before the engine and folder checks, because raising an existing window needs neither.
    if (raiseFileDetailDialogs(localPath)) {
        qCDebug(lcSystray) << "Reopening an existing file details dialog for " << localPath;
        return;
    }
    qCDebug(lcSystray) << "Opening new file details dialog for " << localPath;
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath
                             << "no responsible folder found";
        return;
    }
    // raiseFileDetailDialogs() later reads localPath back from the window to recognise it, so the
    // QML file has to keep a property of that name.
    const QVariantMap initialProperties{
        {QStringLiteral("accountState"), QVariant::fromValue(folder->accountState())},
        {QStringLiteral("localPath"), localPath},
    };
    QObject *object = createFromQml(QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml"),
        aboveTrayWindow(initialProperties), "File details dialog");
    if (!object)
        return;
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        qCWarning(lcSystray)
            << "File details dialog window resulted in creation of object that was not a window!";
        // The object was created but nobody would own it, so it is deleted before leaving.
        object->deleteLater();
        return;
    }
    // Stored as a guarded pointer, so a window deleted elsewhere leaves a null entry for the next
    // walk to remove.
    _fileDetailDialogs.append(window);
    showRaiseActivate(window);
}

void Systray::createShareDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    // Sent after the dialog exists, so a window just made can receive it and switch to the page.
    // It is also sent when an existing window was raised or none could be made.
    emit showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

void Systray::createFileActivityDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    emit showFileDetailsPage(localPath, FileDetailsPage::Activity);
}

void Systray::showFileActionsDialog(const QString &localPath)
{
    createFileActionsDialog(localPath);
}

void Systray::presentShareViewInTray(const QString &localPath)
{
    // Checked because the account state in the signal comes from the folder. The engine is not
    // needed: no window is created here.
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details view in tray for" << localPath
                             << "no responsible folder found";
        return;
    }
    qCDebug(lcSystray) << "Opening file details view in tray for " << localPath;
    emit showFileDetails(folder->accountState(), localPath, FileDetailsPage::Sharing);
}

void Systray::presentFileActionsViewInSystray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file actions view in tray for " << localPath;
    // Opens the same separate window as showFileActionsDialog().
    createFileActionsDialog(localPath);
}

void Systray::createFileActionsDialog(const QString &localPath)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "no responsible folder found";
        return;
    }
    // File id and remote path are left empty, so the window is told of the file by its local path
    // alone.
    createFileActionsDialogWithAccountState(localPath, folder->accountState(), {}, {});
}

void Systray::createFileActionsDialogWithAccountState(const QString &localPath, AccountState *accountState,
    const QString &fileId, const QString &remoteItemPath)
{
    // Repeated from the caller, so this method also holds when called with an account state from
    // elsewhere.
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "no account state provided";
        return;
    }
    QQmlComponent component(
        _trayEngine, QUrl(QStringLiteral("qrc:/qml/src/gui/integration/FileActionsWindow.qml")));
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        // The list form adds each error with its file and position.
        qCWarning(lcSystray) << component.errors();
        return;
    }
    // The short path is the last part of the local one: "/data/sync/notes.txt" gives "notes.txt".
    // A path ending in "/" gives an empty name.
    const QVariantMap initialProperties{
        {QStringLiteral("accountState"), QVariant::fromValue(accountState)},
        {QStringLiteral("fileId"), fileId},
        {QStringLiteral("remoteItemPath"), remoteItemPath},
        {QStringLiteral("shortLocalPath"), QFileInfo(localPath).fileName()},
        {QStringLiteral("localPath"), localPath},
    };
    QObject *object = component.createWithInitialProperties(aboveTrayWindow(initialProperties));
    auto *window = qobject_cast<QQuickWindow *>(object);
    // Covers two cases: creation failed and there is no object, or the root is not a window and
    // has to be deleted.
    if (!window) {
        qCWarning(lcSystray)
            << "File Actions dialog window resulted in creation of object that was not a window!";
        if (object)
            object->deleteLater();
        return;
    }
    // The window is not added to the file details list, so raiseDialogs() does not reach it and a
    // second call for the same path opens another one.
    showRaiseActivate(window);
}

} // namespace HVC
