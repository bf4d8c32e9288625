// The add-folder wizard of the settings window: the local folder, the remote folder it mirrors,
// and which remote sub-folders to leave out (or virtual files instead). It creates nothing: the
// account page reads its results once it is accepted.
#pragma once

#include "account.h"

#include <QStringList>
#include <QTimer>
#include <QWizard>
#include <QWizardPage>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace HVC {

class LsColJob;
class SelectiveSyncWidget;

// Base of the two path pages: the warning line's markup and colours.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

    // Escaped text for one warning, a list for several, nothing for none.
    [[nodiscard]] QString formatWarnings(const QStringList &warnings) const;
    // The pale yellow (dark: olive) background of a warning label, for the current mode.
    static void applyWarningPalette(QLabel *label);
};

// Page 0: the local folder, which must pass the folder manager's check.
class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardLocalPath(const AccountPtr &account);

    void initializePage() override;
    void cleanupPage() override;
    [[nodiscard]] bool isComplete() const override;

signals:
    // The chooser the page opened by itself was closed without a folder.
    void initialFolderSelectionCanceled();

public slots:
    void slotChooseLocalFolder();

protected:
    void changeEvent(QEvent *event) override;

private:
    AccountPtr _account;
    QLineEdit *_localFolderLineEdit;
    QPushButton *_localFolderChooseBtn;
    QLabel *_warnLabel;
    bool _firstTime = true;
};

// Page 1: the remote folder, from a tree listed lazily, a typed path, or a folder made here.
// Its result is the wizard's property "targetPath" (leading "/").
class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardRemotePath(const AccountPtr &account);

    void initializePage() override;
    void cleanupPage() override;
    [[nodiscard]] bool isComplete() const override;

    // The look-up delay of a typed path, in milliseconds.
    static constexpr int typedPathDelayMsC = 500;

protected slots:
    void showWarn(const QString &message = QString()) const;
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &folder);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *item);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void changeStyle();

private:
    LsColJob *runLsColJob(const QString &path);
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path);
    bool selectByPath(QString path);

    AccountPtr _account;
    QTreeWidget *_folderTreeWidget;
    QPushButton *_addFolderButton;
    QPushButton *_refreshButton;
    QLineEdit *_folderEntry;
    QFrame *_warnFrame;
    QLabel *_infoLabel;
    QLabel *_warnLabel;
    QTimer _lscolTimer;
    // Relative to the DAV root, without leading or trailing "/".
    QStringList _encryptedPaths;
};

// Page 2: the sub-folders to leave out, or virtual files where offered.
class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardSelectiveSync(const AccountPtr &account);

    void initializePage() override;
    bool validatePage() override;
    void cleanupPage() override;

    [[nodiscard]] SelectiveSyncWidget *selectiveSyncWidget() const { return _selectiveSync; }
    [[nodiscard]] QCheckBox *virtualFilesCheckBox() const { return _virtualFilesCheckBox; }

private slots:
    void virtualFilesCheckboxClicked();

private:
    [[nodiscard]] static QString virtualFilesText();

    SelectiveSyncWidget *_selectiveSync;
    QCheckBox *_virtualFilesCheckBox = nullptr;
};

// Owned through Qt parenting by its caller; owns its pages. Main thread only.
class FolderWizard : public QWizard
{
    Q_OBJECT
public:
    enum {
        Page_Source = 0,
        Page_Target = 1,
        Page_SelectiveSync = 2,
    };

    FolderWizard(AccountPtr account, QWidget *parent = nullptr);
    ~FolderWizard() override;

    [[nodiscard]] FolderWizardLocalPath *localPage() const { return _folderWizardSourcePage; }
    [[nodiscard]] FolderWizardRemotePath *remotePage() const { return _folderWizardTargetPage; }
    [[nodiscard]] FolderWizardSelectiveSync *selectiveSyncPage() const
    {
        return _folderWizardSelectiveSyncPage;
    }

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    FolderWizardLocalPath *_folderWizardSourcePage;
    FolderWizardRemotePath *_folderWizardTargetPage = nullptr;
    FolderWizardSelectiveSync *_folderWizardSelectiveSyncPage;
};

} // namespace HVC
