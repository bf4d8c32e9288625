// The local socket through which the file manager's extension asks for file states, fetches
// context menus and sends actions back.
#pragma once

#include "account.h"
#include "pinstate.h"
#include "socketlistener.h"
#include "syncfileitem.h"
#include "syncfilestatus.h"
#include "syncjournalfilerecord.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

#include <functional>

namespace HVC {

class DirectEditor;
class Folder;
class SyncJournalDb;

// Owned by the folder registry, for the life of the program. Listens on "s" in the user's
// private socket folder and talks only to processes of the same user. Requests of one connection
// are answered in order; commands that open windows or start long work run queued, after the
// read handler. Main thread only.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

    // The socket file's location as a local-file URL.
    static QUrl socketApiSocketUrl();
    [[nodiscard]] bool isListening() const { return _localServer.isListening(); }

    // A local path seen from the sync folders.
    struct FileData
    {
        static FileData get(const QString &localFile);
        [[nodiscard]] SyncFileStatus syncFileStatus() const;
        [[nodiscard]] SyncJournalFileRecord journalRecord() const;
        [[nodiscard]] FileData parentFolder() const;
        [[nodiscard]] bool isFolderEmpty() const;
        [[nodiscard]] QString folderRelativePathNoVfsSuffix() const;
        // The first symbolic link below the folder's root on the way to the item, as the request
        // spelt the path or as it was cleaned; empty when there is none. Through a link, even
        // one followed by "..", a path names whatever the link points to.
        [[nodiscard]] QString linkBelowRoot(const QString &requestedPath) const;

        Folder *folder = nullptr;
        // Cleaned, without a trailing "/".
        QString localPath;
        // Without a leading "/"; empty for the folder's root.
        QString folderRelativePath;
        // The plain name the account's lock bookkeeping knows the item by (Folder::lockNameOf);
        // a request names the item through Folder::serverPathOf.
        QString serverRelativePath;
    };

    // The server's direct editor for the file, or null (the account must be connected).
    static DirectEditor *getDirectEditorForLocalFile(const QString &localFile);

public slots:
    void slotUpdateFolderView(HVC::Folder *f);
    void slotUnregisterPath(const QString &alias);
    void slotRegisterPath(const QString &alias);
    void broadcastStatusPushMessage(const QString &systemPath, HVC::SyncFileStatus fileStatus);

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);

private slots:
    void slotNewConnection();
    void onLostConnection();
    void slotSocketDestroyed(QObject *obj);
    void slotReadSocket();
    void copyUrlToClipboard(const QString &link);
    void emailPrivateLink(const QString &link);
    void openPrivateLink(const QString &link);

private:
    // The protocol's commands: found by name, "command_" + the upper-case command.
    Q_INVOKABLE void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_VERSION(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_ACTIVITY(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_ENCRYPT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_TAKE_ENCRYPTED_FOLDER(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_SHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LEAVESHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_DELETE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MOVE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_UNLOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_FILE_ACTIONS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_GET_STRINGS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_EDIT(const QString &localFile, SocketListener *listener);

    // One request line of a connection.
    void dispatchLine(const QByteArray &line, const QSharedPointer<SocketListener> &listener);
    void dispatchAsync(
        const QByteArray &command, const QString &argument, const QSharedPointer<SocketListener> &listener);
    // The meta-method index of a plain command, -1 when the protocol has none of that name.
    int commandIndex(const QByteArray &command);

    void broadcastMessage(const QString &msg);
    static QString buildMessage(const QString &verb, const QString &path, const QString &status = QString());
    static QString buildRegisterPathMessage(const QString &path);
    // False, with one warning per path, for a path that cannot travel as one line.
    bool isSendablePath(const QString &path);

    void processShareRequest(const QString &localFile, SocketListener *listener);
    void processLeaveShareRequest(const QString &localFile);
    void processFileActivityRequest(const QString &localFile);
    void processFileActionsRequest(const QString &localFile);
    void processEncryptRequest(const QString &localFile);
    void fetchPrivateLinkUrlHelper(
        const QString &localFile, const std::function<void(const QString &)> &target);
    void setPinStates(const QString &filesArg, PinState pinState);
    void setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockStatus) const;
    void showEncryptionResult(int status, const QString &errorString, const QString &relativePath);

    // The context menu's parts.
    void sendLockFileInfoMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData,
        SocketListener *listener, const SyncJournalFileRecord &record) const;
    void sendEncryptFolderCommandMenuEntries(const QFileInfo &fileInfo, const FileData &fileData,
        bool isE2eEncryptedPath, SocketListener *listener) const;
    void sendLockFileCommandMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder,
        const FileData &fileData, SocketListener *listener) const;
    void sendTakeEncryptedFolderMenuEntry(const FileData &fileData, SocketListener *listener) const;
    enum SharingContextItemEncryptedFlag { EncryptedItem = 0, NotEncryptedItem = 1 };
    enum SharingContextItemRootEncryptedFolderFlag { RootE2eeFolder = 0, NonRootEncryptedFolder = 1 };
    void sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener,
        SharingContextItemEncryptedFlag itemEncryptionFlag,
        SharingContextItemRootEncryptedFolderFlag rootE2eeFolderFlag) const;
    void sendFileActionsContextMenuOptions(const FileData &fileData, SocketListener *listener) const;
    void sendConflictMenuEntries(const FileData &fileData, const SyncJournalFileRecord &record,
        const QFileInfo &fileInfo, bool isOnTheServer, SocketListener *listener) const;
    void sendAvailabilityMenuEntries(
        const QStringList &files, Folder *syncFolder, SocketListener *listener) const;

    // The server path (relative to the sync folder) of an encrypted folder, as its trust is
    // kept: the encrypted names below a top-level folder, the plain path otherwise.
    static QString encryptedFolderPlace(const FileData &fileData);

    // The commands a DELETE_ITEM may act on: what the menu offers it for.
    static bool menuOffersDeleteItem(const FileData &fileData);
    // What LEAVESHARE may act on: an item the menu offers "Leave this share" for.
    static bool menuOffersLeaveShare(const FileData &fileData);
    // An item a command may change on disk: below a folder's root and reached without a symbolic
    // link below it. False, with a warning naming the command, otherwise.
    static bool isChangeableItem(const FileData &fileData, const QString &requestedPath, const char *command);

    // Ordered by the socket's address, the order of every broadcast.
    QMap<QIODevice *, QSharedPointer<SocketListener>> _listeners;
    QSet<QString> _registeredAliases;
    QSet<QString> _refusedPaths;
    QHash<QByteArray, int> _commandIndexes;
    // Last, so destroyed first: its sockets' destroyed signals still find the map above.
    QLocalServer _localServer;
};

} // namespace HVC
