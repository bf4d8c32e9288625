// The widgets of an account page, built in code with the object names the page and its tests use.
#pragma once

#include <QCoreApplication>

class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace HVC {

class FolderStatusView;
class SslButton;

// Holds pointers only: every widget is a child of the page given to setupUi.
class AccountSettingsForm
{
    Q_DECLARE_TR_FUNCTIONS(HVC::AccountSettings)
public:
    void setupUi(QWidget *page);
    void retranslateUi(QWidget *page);

    QVBoxLayout *verticalLayout_2 = nullptr;
    QFrame *accountStatusPanel = nullptr;
    QVBoxLayout *accountStatusLayout = nullptr;
    QWidget *accountStatus = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    // Holds the connection's TLS button; empty until the settings window puts one there.
    QWidget *sslButtonContainer = nullptr;
    SslButton *sslButton = nullptr;
    QLabel *connectLabel = nullptr;
    QWidget *encryptionMessage = nullptr;
    QVBoxLayout *encryptionMessageLayout = nullptr;
    QHBoxLayout *encryptionMessageHeaderLayout = nullptr;
    QLabel *encryptionMessageIcon = nullptr;
    QLabel *encryptionMessageLabel = nullptr;
    QHBoxLayout *encryptionMessageButtonsLayout = nullptr;
    QFrame *fileProviderPanel = nullptr;
    QLabel *fileProviderPanelTitle = nullptr;
    QWidget *fileProviderPanelContents = nullptr;
    QFrame *syncFoldersPanel = nullptr;
    QLabel *syncFoldersPanelTitle = nullptr;
    QWidget *syncFoldersPanelContents = nullptr;
    FolderStatusView *_folderList = nullptr;
    QWidget *selectiveSyncStatus = nullptr;
    QLabel *selectiveSyncLabel = nullptr;
    QWidget *selectiveSyncButtons = nullptr;
    QPushButton *selectiveSyncCancel = nullptr;
    QPushButton *selectiveSyncApply = nullptr;
    QWidget *bigFolderUi = nullptr;
    QLabel *selectiveSyncNotification = nullptr;
    QPushButton *bigFolderSyncAll = nullptr;
    QPushButton *bigFolderSyncNone = nullptr;
    QPushButton *bigFolderApply = nullptr;
    QFrame *connectionSettingsPanel = nullptr;
    QLabel *connectionSettingsPanelTitle = nullptr;
    // Holds the account's network settings; empty until the settings window puts them there.
    QWidget *connectionSettingsPanelContents = nullptr;
};

} // namespace HVC
