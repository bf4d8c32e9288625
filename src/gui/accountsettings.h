// The settings window's page for one account: connection status and quota, the encryption
// message, the sync folders as a tree with every operation on them, and the connection settings.
#pragma once

#include "account.h"
#include "folderstatusmodel.h"
#include "userinfo.h"
#include "pinstate.h"

#include <QHash>
#include <QMetaObject>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QPushButton;

namespace HVC {

class AccountSettingsForm;
class AccountState;
class Folder;
class FolderStatusDelegate;
class FolderStatusView;

// Made by the settings window, one per account, and deleted by it when the account goes. Holds
// the account state without owning it; the model, the delegate, the actions and every widget
// are its children. Main thread only.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(HVC::AccountState *accountState MEMBER _accountState)

public:
    explicit AccountSettings(AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] FolderStatusModel *model() const { return _model; }
    [[nodiscard]] FolderStatusView *folderList() const;
    // Where the settings window puts the account's network settings (layout: a QVBoxLayout
    // without margins or spacing) and the connection's TLS button (a QHBoxLayout without margins).
    [[nodiscard]] QWidget *connectionSettingsContainer() const;
    [[nodiscard]] QWidget *sslButtonContainer() const;
    // The folder's path joined with a folder-relative path, empty when it would lead outside it.
    [[nodiscard]] static QString containedLocalPath(const Folder *folder, const QString &relativePath);
    // The alias of the folder list's current row, on which the folder operations act.
    [[nodiscard]] QString selectedFolderAlias() const;

signals:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(HVC::AccountState *account);
    void styleChanged();

public slots:
    void slotStyleChanged();
    void slotAccountStateChanged();
    void slotUpdateQuota(qint64 total, qint64 used);
    void slotToggleSignInState();
    void slotOpenOC();
    void refreshSelectiveSyncStatus();

    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotEditCurrentIgnoredFiles();
    void slotEditCurrentLocalIgnoredFiles();
    void slotOpenMakeFolderDialog();
    void slotAddFolder();
    void slotEnableCurrentFolder(bool terminate = false);
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotRemoveCurrentFolder();
    void slotFixSandboxBookmark(HVC::Folder *folder);

    void slotEnableVfsCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(HVC::PinState state);
    void slotSetSubFolderAvailability(HVC::Folder *folder, const QString &path, HVC::PinState state);

    void slotCustomContextMenuRequested(const QPoint &pos);
    void slotSubfolderContextMenuRequested(const QModelIndex &index, const QPoint &pos);
    void slotFolderListClicked(const QModelIndex &index);
    void slotLinkActivated(const QString &link);
    void doExpand();

    void slotMarkSubfolderEncrypted(HVC::FolderStatusModel::SubFolderInfo *folderInfo);
    void slotEncryptFolderFinished(int status);
    void slotE2eEncryptionMnemonicReady();
    void slotE2eEncryptionGenerateKeys();
    void slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated);
    void slotE2eEncryptionCertificateNeedMigration();
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();

    void slotSelectiveSyncChanged(
        const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void slotHideSelectiveSyncWidget();

    void folderTerminateSyncAndUpdateBlackList(
        const QStringList &blackList, HVC::Folder *folder, const QStringList &foldersToRemoveFromBlacklist);
    void updateBlackListAndScheduleFolderSync(const QStringList &blackList, HVC::Folder *folder,
        const QStringList &foldersToRemoveFromBlacklist) const;

protected:
    bool event(QEvent *e) override;

private slots:
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();

private:
    void customizeStyle();
    void showConnectionLabel(const QString &message, QStringList errors = {});
    [[nodiscard]] QStringList escapedErrors() const;
    void updateSslButton();
    // The list of the folder absFolderPath (ending with "/") below the sync folder syncRoot.
    void openIgnoredFilesDialog(const QString &absFolderPath, const QString &syncRoot);
    [[nodiscard]] Folder *selectedFolder() const;
    // The sub-folder row's absolute local path, only when it stays inside its sync folder.
    [[nodiscard]] QString selectedSubFolderLocalPath() const;

    void switchVirtualFiles(Folder *folder, bool enable);
    void enableVfs(Folder *folder);
    void disableVfs(Folder *folder);

    void setupE2eEncryption();
    void setupE2eEncryptionMessage();
    void checkClientSideEncryptionState();
    void setEncryptionMessageIcon(const QIcon &icon);
    QAction *addActionToEncryptionMessage(const QString &title, const QString &id);
    void removeActionFromEncryptionMessage(const QString &actionId);
    void updateEncryptionMessageActions();
    void forgetEncryptionOnDeviceForAccount(const AccountPtr &account) const;
    void forgetE2eEncryption();
    void migrateCertificateForAccount(const AccountPtr &account);
    bool canEncryptOrDecrypt(const FolderStatusModel::SubFolderInfo *info);

public:
    static void displayMnemonic(const QString &mnemonic);

private:
    AccountSettingsForm *_ui;
    FolderStatusModel *_model;
    QUrl _OCUrl;
    AccountState *_accountState;
    UserInfo _userInfo;
    QHash<QString, QMetaObject::Connection> _folderConnections;
    QHash<QAction *, QPushButton *> _encryptionMessageButtons;
    QString _quotaText;
    FolderStatusDelegate *_delegate = nullptr;
};

// Asks before a folder is encrypted; callback runs only on "Encrypt folder".
void showEnableE2eeWarningDialog(const std::function<void()> &callback);
void showEnableE2eeWithVirtualFilesWarningDialog(const std::function<void()> &callback);

} // namespace HVC
