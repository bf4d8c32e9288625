// Page 6 of the setup wizard, the last: the local folder, what to sync and the big-folder limits.
#pragma once

#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QWizardPage>

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QNetworkReply;
class QPushButton;
class QRadioButton;
class QProgressIndicator;
class QSpinBox;
class QWidget;

namespace HVC {

class ElidedLabel;
class HalvaneWizard;

// Owned by the wizard. Connect asks the controller for the folders and waits for its answer;
// the local folder lives in the wizard's property "localFolder". Main thread only.
class HalvaneAdvancedSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit HalvaneAdvancedSetupPage(HalvaneWizard *wizard);

    void initializePage() override;
    bool validatePage() override;
    [[nodiscard]] bool isComplete() const override;
    [[nodiscard]] int nextId() const override;

    [[nodiscard]] QString localFolder() const;
    [[nodiscard]] QStringList selectiveSyncBlacklist() const { return _selectiveSyncBlacklist; }
    [[nodiscard]] bool useVirtualFileSync() const;
    [[nodiscard]] bool isConfirmBigFolderChecked() const;
    void setRemoteFolder(const QString &remoteFolder);
    void directoriesCreated();

    // Bytes free for the user where the local folder is (its home when it is still to be made);
    // -1 when unknown.
    [[nodiscard]] qint64 availableLocalSpace() const;
    // The warning when `remoteSize` does not fit; empty when it does or either size is unknown.
    [[nodiscard]] QString checkLocalSpace(qint64 remoteSize) const;

signals:
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);

public slots:
    void setErrorString(const QString &errorString);
    void slotStyleChanged();

private slots:
    void slotSelectFolder();
    void slotSyncEverythingClicked();
    void slotSelectiveSyncClicked();
    void slotVirtualFileSyncClicked();
    void slotQuotaRetrieved(const QVariantMap &result);
    void slotQuotaRetrievedWithError(QNetworkReply *reply);

private:
    void setupUi();
    void setupCustomization();
    void updateStatus();
    [[nodiscard]] QUrl serverUrl() const;
    [[nodiscard]] qint64 neededSpace() const;
    void setRadioChecked(QRadioButton *radio);
    void refreshVirtualFilesAvailibility(const QString &path);
    void fetchUserAvatar();
    void setUserInformation();
    void setServerAddressLabelUrl(const QUrl &url);
    void customizeStyle();
    void styleSyncLogo();
    void styleLocalFolderLabel();
    void startSpinner();
    void stopSpinner();

    HalvaneWizard *_wizard;
    QString _remoteFolder;
    QStringList _selectiveSyncBlacklist;
    qint64 _rSize = -1;
    qint64 _rSelectedSize = -1;
    bool _checking = false;
    bool _created = false;
    bool _localFolderValid = false;
    QProgressIndicator *_progressIndi;
    ElidedLabel *_filePathLabel;

    QHBoxLayout *_resultLayout = nullptr;
    QLabel *_topLabel = nullptr;
    QGridLayout *_locationsGridLayout = nullptr;
    QLabel *_lServerIcon = nullptr;
    QLabel *_syncLogoLabel = nullptr;
    QLabel *_lLocal = nullptr;
    QLabel *_userNameLabel = nullptr;
    QLabel *_localFolderDescriptionLabel = nullptr;
    QLabel *_serverAddressLabel = nullptr;
    QLabel *_lFreeSpace = nullptr;
    QPushButton *_pbSelectLocalFolder = nullptr;
    QWidget *_wSyncStrategy = nullptr;
    QRadioButton *_rSyncEverything = nullptr;
    QLabel *_lSyncEverythingSizeLabel = nullptr;
    QCheckBox *_confCheckBoxSize = nullptr;
    QSpinBox *_confSpinBox = nullptr;
    QLabel *_confTraillingSizeLabel = nullptr;
    QCheckBox *_confCheckBoxExternal = nullptr;
    QRadioButton *_rSelectiveSync = nullptr;
    QPushButton *_bSelectiveSync = nullptr;
    QLabel *_lSelectiveSyncSizeLabel = nullptr;
    QWidget *_lVirtualFileSync = nullptr;
    QRadioButton *_rVirtualFileSync = nullptr;
    QWidget *_resolutionWidget = nullptr;
    QLabel *_syncModeLabel = nullptr;
    QRadioButton *_rKeepLocal = nullptr;
    QRadioButton *_cbSyncFromScratch = nullptr;
    QLabel *_errorLabel = nullptr;
    QLabel *_bottomLabel = nullptr;
};

} // namespace HVC
