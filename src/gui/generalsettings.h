// The "General" page of the settings window: start at login, notifications, folder limits, trash,
// poll interval, the ignore-list editor, the debug archive and the update section.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;

namespace HVC {

class IgnoreListEditor;

// Owned by the settings window. Every control writes its setting the moment it changes; the
// loading flag keeps the copying of stored values from writing anything back. Main thread only.
class GeneralSettings : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettings(QWidget *parent = nullptr);
    ~GeneralSettings() override;

    [[nodiscard]] QSize sizeHint() const override;

    // Builds the ZIP at fileName: configuration, logs, journals, command line (secrets masked)
    // and build information. Written beside the destination and put in place only when whole,
    // so an existing file stays until then. False after telling the user (when showErrors).
    static bool createDebugArchive(const QString &fileName, bool showErrors = true);

public slots:
    void slotStyleChanged();
    void loadUpdateChannelsList();
    [[nodiscard]] QString updateChannelToLocalized(const QString &channel) const;
    void setAndCheckNewUpdateChannel(const QString &newChannel);
    void restoreUpdateChannel();

private slots:
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotToggleChatNotifications(bool enable);
    void slotToggleCallNotifications(bool enable);
    void slotToggleQuotaWarningNotifications(bool enable);
    void slotShowInExplorerNavigationPane(bool show);
    void slotIgnoreFilesEditor();
    void slotCreateDebugArchive();
    void loadMiscSettings();
    void slotShowLegalNotice();
    void slotRemotePollIntervalChanged(int seconds);
    void updatePollIntervalVisibility();
    void slotUpdateInfo();
    void slotUpdateChannelChanged();
    void slotUpdateCheckNow();
    void slotToggleAutoUpdateCheck();
    void slotRestoreUpdateChannel();

private:
    void setupUi();
    void customizeStyle();

    struct Ui
    {
        QCheckBox *autostartCheckBox = nullptr;
        QCheckBox *serverNotificationsCheckBox = nullptr;
        QCheckBox *monoIconsCheckBox = nullptr;
        QCheckBox *chatNotificationsCheckBox = nullptr;
        QCheckBox *callNotificationsCheckBox = nullptr;
        QCheckBox *quotaWarningNotificationsCheckBox = nullptr;
        QCheckBox *newFolderLimitCheckBox = nullptr;
        QSpinBox *newFolderLimitSpinBox = nullptr;
        QWidget *newFolderLimitRow = nullptr;
        QCheckBox *existingFolderLimitCheckBox = nullptr;
        QCheckBox *stopExistingFolderNowBigSyncCheckBox = nullptr;
        QCheckBox *newExternalStorage = nullptr;
        QCheckBox *moveFilesToTrashCheckBox = nullptr;
        QCheckBox *showInExplorerNavigationPaneCheckBox = nullptr;
        QWidget *remotePollIntervalContainer = nullptr;
        QSpinBox *remotePollIntervalSpinBox = nullptr;
        QLabel *labelInterval = nullptr;
        QPushButton *ignoredFilesButton = nullptr;
        QPushButton *debugArchiveButton = nullptr;
        QLabel *infoAndUpdatesLabel = nullptr;
        QFrame *updatesContainer = nullptr;
        QLabel *updateChannelLabel = nullptr;
        QComboBox *updateChannel = nullptr;
        QLabel *updateStateLabel = nullptr;
        QPushButton *restartButton = nullptr;
        QCheckBox *autoCheckForUpdatesCheckBox = nullptr;
        QPushButton *updateButton = nullptr;
        QPushButton *legalNoticeButton = nullptr;
        QPushButton *restoreUpdateChannelButton = nullptr;
    };
    Ui _ui;
    QPointer<IgnoreListEditor> _ignoreEditor;
    bool _currentlyLoading = false;
    QStringList _currentUpdateChannelList;
    // Each made once however often the list and status are refreshed.
    QMetaObject::Connection _channelChangedConnection;
    QMetaObject::Connection _restoreConnection;
    bool _updateControlsConnected = false;
    QPointer<QObject> _connectedUpdater;
    bool _statusLinkConnected = false;
};

} // namespace HVC
