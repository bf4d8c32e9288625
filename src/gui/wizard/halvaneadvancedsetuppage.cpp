// Page 6 of the setup wizard, the last: the local folder and the sync mode.
#include "halvaneadvancedsetuppage.h"

#include "account.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "davnamespaces.h"
#include "elidedlabel.h"
#include "folderman.h"
#include "halvanewizard.h"
#include "networkjobs.h"
#include "propfindjob.h"
#include "qprogressindicator.h"
#include "selectivesyncdialog.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"
#include "wizardcommon.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStorageInfo>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace HVC {

// Lets the user choose the local folder and what to sync, then has the folders created before the
// wizard may finish. initializePage() proposes a folder, asks the server for the remote size and
// loads the avatar; these answers arrive later and refresh the page. updateStatus() is the hub: it
// checks the folder and the free space after each such change. The folder and the list of excluded
// folders are kept as dynamic properties of the wizard. Connect takes two passes through
// validatePage(), with directoriesCreated() in between.
Q_DECLARE_LOGGING_CATEGORY(lcWizard)

namespace {
    // 20 000 milliseconds.
    constexpr int avatarTimeoutMsC = 20 * 1000;

    // Keeps the widget's room in the layout while it is hidden, so its neighbours don't move when
    // it comes and goes.
    void retainSizeWhenHidden(QWidget *widget)
    {
        auto policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
    }

    // Sets the object name and returns the same pointer with its own type, so that creating,
    // naming and assigning a widget or layout fit in one expression.
    template <typename T>
    T *named(T *widget, const char *name)
    {
        widget->setObjectName(QLatin1String(name));
        return widget;
    }
} // namespace

// setupUi() comes first because everything after it uses the widgets made there. The account isn't
// read here; what depends on it waits for initializePage().
HalvaneAdvancedSetupPage::HalvaneAdvancedSetupPage(HalvaneWizard *wizard)
    : QWizardPage(wizard)
    , _wizard(wizard)
    , _progressIndi(new QProgressIndicator(this))
    , _filePathLabel(new ElidedLabel(this))
{
    setupUi();

    _filePathLabel->setObjectName(QStringLiteral("filePathLabel"));
    _filePathLabel->setElideMode(Qt::ElideMiddle);
    _filePathLabel->setAlignment(Qt::AlignCenter);
    _filePathLabel->setTextFormat(Qt::PlainText);
    _filePathLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Row 3 lies between the local folder heading in row 2 and the free space in row 4.
    _locationsGridLayout->addWidget(_filePathLabel, 3, 3);
    // These labels show names and addresses from the account and the disk; as plain text,
    // characters such as < appear as they are and aren't taken for markup.
    _userNameLabel->setTextFormat(Qt::PlainText);
    _serverAddressLabel->setTextFormat(Qt::PlainText);
    _localFolderDescriptionLabel->setTextFormat(Qt::PlainText);

    // Makes the state of "Erase local folder" readable through the wizard's field() under this
    // name.
    registerField(QStringLiteral("HVSyncFromScratch"), _cbSyncFromScratch);

    retainSizeWhenHidden(_progressIndi);
    _resultLayout->addWidget(_progressIndi);
    _resultLayout->setEnabled(false);
    stopSpinner();
    setupCustomization();

    connect(
        _pbSelectLocalFolder, &QAbstractButton::clicked, this, &HalvaneAdvancedSetupPage::slotSelectFolder);
    // The mode slots hang on clicked, which a setChecked() call doesn't emit. setRadioChecked()
    // can thus be used inside them without starting them again.
    connect(_rSyncEverything, &QAbstractButton::clicked, this,
        &HalvaneAdvancedSetupPage::slotSyncEverythingClicked);
    connect(_rSelectiveSync, &QAbstractButton::clicked, this,
        &HalvaneAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_bSelectiveSync, &QAbstractButton::clicked, this,
        &HalvaneAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_rVirtualFileSync, &QAbstractButton::clicked, this,
        &HalvaneAdvancedSetupPage::slotVirtualFileSyncClicked);
    // This one listens to toggled, because the check is set by code once the user has agreed.
    // Virtual files and a selection exclude each other, so the list and its size are dropped.
    connect(_rVirtualFileSync, &QAbstractButton::toggled, this, [this](bool checked) {
        if (!checked)
            return;
        _lSelectiveSyncSizeLabel->clear();
        _selectiveSyncBlacklist.clear();
    });
    // The size limit and the external storage question belong to syncing everything, so they
    // follow its radio button. That button is checked in setupUi(), before this connection, and
    // the controls start out enabled.
    connect(_rSyncEverything, &QAbstractButton::toggled, this, [this](bool checked) {
        _confCheckBoxSize->setEnabled(checked);
        _confSpinBox->setEnabled(checked);
        _confTraillingSizeLabel->setEnabled(checked);
        _confCheckBoxExternal->setEnabled(checked);
    });

    setButtonText(QWizard::FinishButton, tr("Connect"));

    const int iconSide = Theme::isHidpi() ? 128 : 64;
    _lServerIcon->setPixmap(Theme::instance()->applicationIcon().pixmap(iconSide, iconSide));

    _rVirtualFileSync->setText(
        tr("Use &virtual files instead of downloading content immediately %1").arg(tr("(experimental)")));

    const auto *theme = Theme::instance();
    // Without these buttons the user can't click a way to any other mode than virtual files.
    if (theme->enforceVirtualFilesSyncFolder()) {
        _rSyncEverything->setDisabled(true);
        _rSelectiveSync->setDisabled(true);
        _bSelectiveSync->setDisabled(true);
    }
    if (theme->wizardHideExternalStorageConfirmationCheckbox())
        _confCheckBoxExternal->hide();
    if (theme->wizardHideFolderSizeLimitCheckbox()) {
        _confCheckBoxSize->hide();
        _confSpinBox->hide();
        _confTraillingSizeLabel->hide();
    }
}

// Builds the form in code. Widgets that are created with the page as parent are moved by Qt to the
// widget whose layout they end up in; this matters for the radio buttons, which exclude one
// another only among siblings.
void HalvaneAdvancedSetupPage::setupUi()
{
    setObjectName(QStringLiteral("HalvaneAdvancedSetupPage"));
    setWindowTitle(tr("Form"));
    resize(912, 633);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto *gridLayout = named(new QGridLayout(this), "gridLayout_2");
    auto *verticalLayout = named(new QVBoxLayout, "verticalLayout");
    gridLayout->addLayout(verticalLayout, 0, 0);

    _resultLayout = named(new QHBoxLayout, "resultLayout");
    verticalLayout->addLayout(_resultLayout);

    _topLabel = named(new QLabel(QStringLiteral("TextLabel"), this), "topLabel");
    _topLabel->setAlignment(Qt::AlignCenter);
    _topLabel->setWordWrap(true);
    _topLabel->setTextFormat(Qt::PlainText);
    verticalLayout->addWidget(_topLabel);

    _locationsGridLayout = named(new QGridLayout, "locationsGridLayout");
    _locationsGridLayout->setColumnStretch(1, 2);
    _locationsGridLayout->setColumnStretch(2, 1);
    _locationsGridLayout->setColumnStretch(3, 2);
    // Expanding spacers in the outer columns 0 and 4 keep the three content columns together in
    // the middle.
    _locationsGridLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding), 1, 0);
    _locationsGridLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding), 1, 4);
    _lServerIcon = named(new QLabel(tr("Avatar"), this), "lServerIcon");
    _lServerIcon->setAlignment(Qt::AlignCenter);
    _syncLogoLabel = named(new QLabel(tr("Sync Logo"), this), "syncLogoLabel");
    _syncLogoLabel->setAlignment(Qt::AlignCenter);
    _lLocal = named(new QLabel(tr("&Local Folder"), this), "lLocal");
    _lLocal->setAlignment(Qt::AlignCenter);
    _locationsGridLayout->addWidget(_lServerIcon, 1, 1);
    _locationsGridLayout->addWidget(_syncLogoLabel, 1, 2);
    _locationsGridLayout->addWidget(_lLocal, 1, 3);
    QFont bold = font();
    bold.setBold(true);
    _userNameLabel = named(new QLabel(tr("Username"), this), "userNameLabel");
    _userNameLabel->setFont(bold);
    _userNameLabel->setAlignment(Qt::AlignCenter);
    _localFolderDescriptionLabel = named(new QLabel(tr("Local Folder"), this), "localFolderDescriptionLabel");
    _localFolderDescriptionLabel->setFont(bold);
    _localFolderDescriptionLabel->setAlignment(Qt::AlignCenter);
    _locationsGridLayout->addWidget(_userNameLabel, 2, 1);
    _locationsGridLayout->addWidget(_localFolderDescriptionLabel, 2, 3);
    _serverAddressLabel = named(new QLabel(tr("Server address"), this), "serverAddressLabel");
    _serverAddressLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    _serverAddressLabel->setWordWrap(true);
    // Spans rows 3 and 4, beside the path and the free space, so a long address can wrap without
    // stretching one row.
    _locationsGridLayout->addWidget(_serverAddressLabel, 3, 1, 2, 1);
    _lFreeSpace = named(new QLabel(tr("Free space"), this), "lFreeSpace");
    _lFreeSpace->setWordWrap(true);
    _lFreeSpace->setAlignment(Qt::AlignCenter);
    _locationsGridLayout->addWidget(_lFreeSpace, 4, 3);
    _pbSelectLocalFolder = named(new QPushButton(tr("Choose different folder"), this), "pbSelectLocalFolder");
    _locationsGridLayout->addWidget(_pbSelectLocalFolder, 5, 3);
    _lLocal->setBuddy(_pbSelectLocalFolder);
    verticalLayout->addLayout(_locationsGridLayout);

    auto *horizontalLayout2 = named(new QHBoxLayout, "horizontalLayout_2");
    horizontalLayout2->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding));
    auto *verticalLayout7 = named(new QVBoxLayout, "verticalLayout_7");
    horizontalLayout2->addLayout(verticalLayout7);
    horizontalLayout2->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding));
    verticalLayout->addLayout(horizontalLayout2);

    // One container for all sync modes, so they can be shown or hidden together.
    _wSyncStrategy = named(new QWidget(this), "wSyncStrategy");
    auto *strategyLayout = new QVBoxLayout(_wSyncStrategy);
    strategyLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout7->addWidget(_wSyncStrategy);

    auto *horizontalLayout5 = named(new QHBoxLayout, "horizontalLayout_5");
    _rSyncEverything =
        named(new QRadioButton(tr("Synchronize everything from server"), this), "rSyncEverything");
    _rSyncEverything->setChecked(true);
    _lSyncEverythingSizeLabel = named(new QLabel(tr("Size"), this), "lSyncEverythingSizeLabel");
    horizontalLayout5->addWidget(_rSyncEverything);
    horizontalLayout5->addWidget(_lSyncEverythingSizeLabel);
    horizontalLayout5->addStretch();
    strategyLayout->addLayout(horizontalLayout5);

    auto *horizontalLayout6 = named(new QHBoxLayout, "horizontalLayout_6");
    horizontalLayout6->addSpacing(20);
    _confCheckBoxSize =
        named(new QCheckBox(tr("Ask before syncing folders larger than"), this), "confCheckBoxSize");
    _confSpinBox = named(new QSpinBox(this), "confSpinBox");
    // The range also bounds what is loaded from the configuration: a stored 2000000 would show as
    // 999999.
    _confSpinBox->setRange(0, 999999);
    _confSpinBox->setValue(99);
    _confSpinBox->setFocusPolicy(Qt::StrongFocus);
    _confTraillingSizeLabel = named(new QLabel(tr("MB"), this), "confTraillingSizeLabel");
    horizontalLayout6->addWidget(_confCheckBoxSize);
    horizontalLayout6->addWidget(_confSpinBox);
    horizontalLayout6->addWidget(_confTraillingSizeLabel);
    horizontalLayout6->addStretch();
    strategyLayout->addLayout(horizontalLayout6);

    auto *horizontalLayout8 = named(new QHBoxLayout, "horizontalLayout_8");
    horizontalLayout8->addSpacing(20);
    _confCheckBoxExternal =
        named(new QCheckBox(tr("Ask before syncing external storages"), this), "confCheckBoxExternal");
    horizontalLayout8->addWidget(_confCheckBoxExternal);
    horizontalLayout8->addStretch();
    strategyLayout->addLayout(horizontalLayout8);

    auto *horizontalLayout10 = named(new QHBoxLayout, "horizontalLayout_10");
    _rSelectiveSync = named(new QRadioButton(this), "rSelectiveSync");
    // Uncheckable until the choice is confirmed. A click then only emits clicked and opens the
    // dialog, and the previous mode stays marked if the user cancels. The virtual files button
    // below works the same way.
    _rSelectiveSync->setCheckable(false);
    _bSelectiveSync = named(new QPushButton(tr("Choose what to sync"), this), "bSelectiveSync");
    _bSelectiveSync->setAutoDefault(false);
    _bSelectiveSync->setDefault(false);
    _lSelectiveSyncSizeLabel =
        named(new QLabel(QStringLiteral("TextLabel"), this), "lSelectiveSyncSizeLabel");
    horizontalLayout10->addWidget(_rSelectiveSync);
    horizontalLayout10->addWidget(_bSelectiveSync);
    horizontalLayout10->addWidget(_lSelectiveSyncSizeLabel);
    horizontalLayout10->addStretch();
    strategyLayout->addLayout(horizontalLayout10);

    _lVirtualFileSync = named(new QWidget(this), "lVirtualFileSync");
    auto *virtualLayout = new QHBoxLayout(_lVirtualFileSync);
    virtualLayout->setContentsMargins(0, 0, 0, 0);
    _rVirtualFileSync =
        named(new QRadioButton(QStringLiteral("Use virtual files !PLACEHOLDER!"), this), "rVirtualFileSync");
    _rVirtualFileSync->setCheckable(false);
    virtualLayout->addWidget(_rVirtualFileSync);
    virtualLayout->addStretch();
    strategyLayout->addWidget(_lVirtualFileSync);

    // Being children of this widget, the two buttons for existing local data form an exclusive
    // group of their own and don't disturb the sync mode.
    _resolutionWidget = named(new QWidget(this), "resolutionWidget");
    auto *resolutionLayout = named(new QVBoxLayout(_resolutionWidget), "resolutionWidgetLayout");
    resolutionLayout->setContentsMargins(0, 2, 0, 0);
    _syncModeLabel = named(new QLabel(tr("Status message"), _resolutionWidget), "syncModeLabel");
    QFont statusFont = font();
    statusFont.setPointSize(9);
    statusFont.setBold(true);
    _syncModeLabel->setFont(statusFont);
    _syncModeLabel->setTextFormat(Qt::AutoText);
    _syncModeLabel->setAlignment(Qt::AlignCenter);
    _syncModeLabel->setWordWrap(false);
    _rKeepLocal = named(new QRadioButton(tr("Keep local data"), _resolutionWidget), "rKeepLocal");
    _rKeepLocal->setChecked(true);
    _cbSyncFromScratch =
        named(new QRadioButton(tr("Erase local folder and start a clean sync"), _resolutionWidget),
            "cbSyncFromScratch");
    _cbSyncFromScratch->setToolTip(tr(
        "<html><head/><body><p>If this box is checked, existing content in the local folder will be erased to "
        "start a clean sync from the server.</p><p>Do not check this if the local content should be uploaded to "
        "the servers folder.</p></body></html>"));
    for (auto *widget : {static_cast<QWidget *>(_syncModeLabel), static_cast<QWidget *>(_rKeepLocal),
             static_cast<QWidget *>(_cbSyncFromScratch)}) {
        // updateStatus() hides these three for an empty folder; their space stays reserved.
        retainSizeWhenHidden(widget);
        resolutionLayout->addWidget(widget);
    }
    verticalLayout7->addWidget(_resolutionWidget);

    _errorLabel = named(new QLabel(QStringLiteral("TextLabel"), this), "errorLabel");
    verticalLayout->addWidget(_errorLabel);
    _bottomLabel = named(new QLabel(QStringLiteral("TextLabel"), this), "bottomLabel");
    _bottomLabel->setTextFormat(Qt::PlainText);
    verticalLayout->addWidget(_bottomLabel);
}

// Shows the theme's banner above the form if it has one, and gives the secondary labels the look
// of hints.
void HalvaneAdvancedSetupPage::setupCustomization()
{
    _topLabel->hide();
    _bottomLabel->hide();
    const auto *theme = Theme::instance();
    const auto topMedia = theme->customMedia(Theme::hVSetupTop);
    if (!topMedia.isNull())
        WizardCommon::setupCustomMedia(topMedia, _topLabel);
    WizardCommon::setupCustomMedia(theme->customMedia(Theme::hVSetupBottom), _bottomLabel);

    WizardCommon::customizeHintLabel(_filePathLabel);
    WizardCommon::customizeHintLabel(_lFreeSpace);
    WizardCommon::customizeHintLabel(_lSyncEverythingSizeLabel);
    WizardCommon::customizeHintLabel(_lSelectiveSyncSizeLabel);
    WizardCommon::customizeHintLabel(_serverAddressLabel);
}

// Prepares the page for the current account. The order matters in one place: the folder property
// has to be set before updateStatus(), which reads it back through localFolder(). The size and the
// avatar are requested here but arrive later.
void HalvaneAdvancedSetupPage::initializePage()
{
    WizardCommon::initErrorLabel(_errorLabel);

    const auto *theme = Theme::instance();
    // Any one of the three conditions removes the option. Hiding the container is also what makes
    // refreshVirtualFilesAvailibility() return early.
    if (!theme->showVirtualFilesOption() || theme->disableVirtualFilesSyncFolder()
        || bestAvailableVfsMode() == Vfs::Off) {
        _rVirtualFileSync->hide();
        _lVirtualFileSync->hide();
    }

    _checking = false;
    _lSelectiveSyncSizeLabel->clear();
    _lSyncEverythingSizeLabel->clear();

    auto *folderMan = FolderMan::instance();
    // A configured folder may be one that already exists. Otherwise the search starts from the
    // wizard's present folder and accepts only a path that isn't there yet.
    const auto overrideLocalDir = ConfigFile().overrideLocalDir();
    QString goodLocalFolder;
    if (!overrideLocalDir.isEmpty()) {
        goodLocalFolder = folderMan->findGoodPathForNewSyncFolder(
            overrideLocalDir, serverUrl(), FolderMan::GoodPathStrategy::ExistingPathAllowed);
    } else {
        goodLocalFolder = folderMan->findGoodPathForNewSyncFolder(
            localFolder(), serverUrl(), FolderMan::GoodPathStrategy::NewPathOnly);
    }
    _wizard->setProperty("localFolder", goodLocalFolder);

    updateStatus();

    // Runs once control is back in the event loop, after the wizard has finished switching pages
    // and placing the focus itself.
    QTimer::singleShot(0, this, [this] {
        if (auto *finish = wizard() ? wizard()->button(QWizard::FinishButton) : nullptr)
            finish->setFocus();
    });

    auto *job = new PropfindJob(_wizard->account(), _remoteFolder, this);
    // Only the size is requested. The answer, or the failure, ends in updateStatus() again, so
    // until then the page works with whatever size it holds.
    job->setProperties({QByteArray(hvNamespaceC) + ":size"});
    connect(job, &PropfindJob::result, this, &HalvaneAdvancedSetupPage::slotQuotaRetrieved);
    connect(
        job, &PropfindJob::finishedWithError, this, &HalvaneAdvancedSetupPage::slotQuotaRetrievedWithError);
    job->start();

    ConfigFile cfg;
    // The first part says whether to ask, the second is the limit in MB.
    const auto newFolderLimit = cfg.newBigFolderSizeLimit();
    _confCheckBoxSize->setChecked(newFolderLimit.first);
    _confSpinBox->setValue(static_cast<int>(newFolderLimit.second));
    _confCheckBoxExternal->setChecked(cfg.confirmExternalStorage());

    fetchUserAvatar();
    setUserInformation();
    customizeStyle();

    if (auto *nextButton = qobject_cast<QPushButton *>(_wizard->button(QWizard::NextButton)))
        nextButton->setDefault(true);

    // A list holding just "/" excludes everything. The selection dialog opens as soon as the page
    // is up, and this same value later tells slotSelectiveSyncClicked() that a cancelled dialog
    // still has to settle the list.
    if (theme->wizardSelectiveSyncDefaultNothing()) {
        _selectiveSyncBlacklist = QStringList(QStringLiteral("/"));
        setRadioChecked(_rSelectiveSync);
        QTimer::singleShot(0, this, &HalvaneAdvancedSetupPage::slotSelectiveSyncClicked);
    }

    if (theme->forceOverrideServerUrl()) {
        QTimer::singleShot(0, this, [this] {
            // The overrides are cleared when the wizard is accepted, so they don't carry over to a
            // later setup; if it is cancelled they stay.
            connect(_wizard, &QDialog::accepted, this, [] {
                ConfigFile cfg;
                cfg.setOverrideServerUrl(QString());
                cfg.setOverrideLocalDir(QString());
            });
            // A folder given on the command line still goes through folder creation and the
            // remote check: Connect does both.
            if (!ConfigFile().overrideLocalDir().isEmpty()) {
                if (auto *finish = _wizard->button(QWizard::FinishButton))
                    finish->click();
            }
        });
    }
}

// The server address with the user name in it, as the folder checks need it to tell accounts on
// one server apart. The wizard's credentials come first, then those of the account; with neither,
// the address keeps whatever user name it has.
QUrl HalvaneAdvancedSetupPage::serverUrl() const
{
    QUrl url(_wizard->hvUrl());
    // The caller owns the returned object; here it lives until the end of the function.
    std::unique_ptr<AbstractCredentials> credentials(_wizard->getCredentials());
    if (credentials) {
        url.setUserName(credentials->user());
    } else if (const auto account = _wizard->account(); account && account->credentials()) {
        url.setUserName(account->credentials()->user());
    }
    return url;
}

// The full remote size when everything is synced, otherwise the size of the selection. A negative
// value means unknown.
qint64 HalvaneAdvancedSetupPage::neededSpace() const
{
    return _rSyncEverything->isChecked() ? _rSize : _rSelectedSize;
}

// Recomputes all that depends on the chosen folder and the sizes: validity, status text, the
// question about existing data, free space and the error line. Run it after each change of one of
// them; _localFolderValid is set nowhere else in this file.
void HalvaneAdvancedSetupPage::updateStatus()
{
    const auto folder = localFolder();
    const auto [status, message] = FolderMan::instance()->checkPathValidityForNewFolder(folder, serverUrl());
    // A folder already used for the same account still shows its message but doesn't block
    // Connect. Any other message does.
    _localFolderValid = message.isEmpty() || status == FolderMan::PathValidityResult::ErrorUsedForSameAccount;
    QString errorStr = message;

    QString statusText;
    // An empty name and "/" both stand for the whole server.
    if (!_remoteFolder.isEmpty() && _remoteFolder != QLatin1String("/")) {
        // The label detects rich text by itself, so a folder named <b>x</b> would be rendered as
        // markup if it weren't escaped.
        statusText = Utility::escape(
            tr("%1 folder \"%2\" is synced to local folder \"%3\"")
                .arg(Theme::instance()->appName(), _remoteFolder, QDir::toNativeSeparators(folder)));
        _rSyncEverything->setText(tr("Sync the folder \"%1\"").arg(_remoteFolder));
    } else {
        _rSyncEverything->setText(tr("Synchronize everything from server"));
    }

    // A folder that doesn't exist yet lists no entries and counts as empty, so there is nothing to
    // resolve.
    const auto entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const bool dirNotEmpty = !entries.isEmpty();
    if (dirNotEmpty)
        statusText += tr("Warning: The local folder is not empty. Pick a resolution!");
    _syncModeLabel->setVisible(dirNotEmpty);
    _rKeepLocal->setVisible(dirNotEmpty);
    _cbSyncFromScratch->setVisible(dirNotEmpty);

    _filePathLabel->setText(QDir::toNativeSeparators(folder));
    //: %1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB
    const auto freeSpace = availableLocalSpace();
    _lFreeSpace->setText(
        freeSpace < 0 ? QString() : tr("%1 free space").arg(Utility::octetsToString(freeSpace)));

    _syncModeLabel->setText(statusText);
    // Follows setText(), because the size hint depends on the new text.
    _syncModeLabel->setFixedHeight(_syncModeLabel->sizeHint().height());

    // The warning about space replaces the message about the path when both apply. It leaves
    // _localFolderValid alone, so it warns without stopping the user.
    const auto lmm = checkLocalSpace(neededSpace());
    if (!lmm.isEmpty())
        errorStr = lmm;
    setErrorString(errorStr);
    emit completeChanged();
}

// Bytes free to the user on the volume that will hold the folder, or -1 if that can't be found
// out. The folder itself may not exist yet.
qint64 HalvaneAdvancedSetupPage::availableLocalSpace() const
{
    auto path = localFolder();
    const auto home = QDir::homePath();
    if (!QFileInfo::exists(path) && path.contains(home))
        path = home;
    // A folder still to be made lands on the volume of its nearest existing parent.
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        // With only /mnt/data present, /mnt/data/new/sync goes to /mnt/data/new and then to
        // /mnt/data, where the loop ends. A path that is its own parent, such as the root of a
        // missing drive, ends it too.
        const auto parent = QFileInfo(path).absolutePath();
        if (parent == path)
            break;
        path = parent;
    }
    const QStorageInfo storage(QDir::toNativeSeparators(path));
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
}

QString HalvaneAdvancedSetupPage::checkLocalSpace(qint64 remoteSize) const
{
    // Unknown on either side warns of nothing: a guess must not alarm the user.
    const auto available = availableLocalSpace();
    if (remoteSize < 0 || available < 0)
        return {};
    // Equal sizes warn as well: a sync of 5 GB into exactly 5 GB would leave nothing over.
    return remoteSize >= available ? tr("There isn't enough free space in the local folder!") : QString();
}

// Shows the text, or hides the line for an empty one, and in both cases ends a running check. Code
// that wants _checking to be true therefore has to set it after this call.
void HalvaneAdvancedSetupPage::setErrorString(const QString &errorString)
{
    if (errorString.isEmpty()) {
        _errorLabel->setVisible(false);
    } else {
        _errorLabel->setVisible(true);
        _errorLabel->setText(errorString);
    }
    _checking = false;
    emit completeChanged();
}

// Controls whether Connect is enabled: off while folders are being created and while the chosen
// folder is unusable.
bool HalvaneAdvancedSetupPage::isComplete() const
{
    return !_checking && _localFolderValid;
}

int HalvaneAdvancedSetupPage::nextId() const
{
    // -1 tells the wizard that no page follows, so it offers Finish here, captioned "Connect".
    return -1;
}

// The wizard's property is the single place where the path is kept; it is empty until
// initializePage() has set it.
QString HalvaneAdvancedSetupPage::localFolder() const
{
    return _wizard->property("localFolder").toString();
}

bool HalvaneAdvancedSetupPage::useVirtualFileSync() const
{
    return _rVirtualFileSync->isChecked();
}

bool HalvaneAdvancedSetupPage::isConfirmBigFolderChecked() const
{
    // The box keeps its check mark while disabled, so the mode has to be tested as well.
    return _rSyncEverything->isChecked() && _confCheckBoxSize->isChecked();
}

void HalvaneAdvancedSetupPage::setRemoteFolder(const QString &remoteFolder)
{
    // An empty name is ignored and the folder set before stays in force.
    if (!remoteFolder.isEmpty())
        _remoteFolder = remoteFolder;
}

// Connect lands here twice. The first pass saves the settings, asks for the folders with
// createLocalAndRemoteFolders and returns false, which keeps the wizard open. Once
// directoriesCreated() has set _created, the next pass returns true and the wizard can finish.
bool HalvaneAdvancedSetupPage::validatePage()
{
    if (useVirtualFileSync()) {
        // Tested on each pass, as it depends on the file system of the folder chosen. On failure
        // the box explains why and the page stays.
        const auto availability = Vfs::checkAvailability(localFolder(), bestAvailableVfsMode());
        if (!availability) {
            auto *msg = new QMessageBox(QMessageBox::Warning,
                tr("Virtual files are not supported at the selected location"), availability.error(),
                QMessageBox::Ok, this);
            msg->setAttribute(Qt::WA_DeleteOnClose);
            // open() returns at once; the box deletes itself when closed.
            msg->open();
            return false;
        }
    }

    if (_created) {
        _checking = false;
        emit completeChanged();
        stopSpinner();
        return true;
    }

    // Before _checking is set, since this call resets it.
    setErrorString(QString());
    _checking = true;
    startSpinner();
    emit completeChanged();

    // The limits are written only in this mode; with any other the stored values stay as they
    // were.
    if (_rSyncEverything->isChecked()) {
        ConfigFile cfg;
        cfg.setNewBigFolderSizeLimit(_confCheckBoxSize->isChecked(), _confSpinBox->value());
        cfg.setConfirmExternalStorage(_confCheckBoxExternal->isChecked());
    }

    emit createLocalAndRemoteFolders(localFolder(), _remoteFolder);
    // The answer comes later through directoriesCreated() or an error message, so the page can't
    // be left yet.
    return false;
}

// Reports success: it unlocks the page and marks the folders as made. It doesn't advance the
// wizard itself; that takes another validatePage().
void HalvaneAdvancedSetupPage::directoriesCreated()
{
    _checking = false;
    _created = true;
    stopSpinner();
    emit completeChanged();
}

void HalvaneAdvancedSetupPage::startSpinner()
{
    _resultLayout->setEnabled(true);
    _progressIndi->setVisible(true);
    _progressIndi->startAnimation();
}

void HalvaneAdvancedSetupPage::stopSpinner()
{
    _resultLayout->setEnabled(false);
    _progressIndi->setVisible(false);
    _progressIndi->stopAnimation();
}

void HalvaneAdvancedSetupPage::slotSelectFolder()
{
    const auto dir = QFileDialog::getExistingDirectory(
        nullptr, tr("Local Sync Folder"), QDir::homePath(), QFileDialog::ShowDirsOnly);
    // An empty result means the user cancelled, and the previous folder stays.
    if (!dir.isEmpty()) {
        refreshVirtualFilesAvailibility(dir);
        _wizard->setProperty("localFolder", dir);
        updateStatus();
    }
    setErrorString(checkLocalSpace(neededSpace()));
}

void HalvaneAdvancedSetupPage::refreshVirtualFilesAvailibility(const QString & /*path*/)
{
    // isHidden() is true only for a widget hidden explicitly, so this also works while the page
    // itself isn't on screen.
    if (_lVirtualFileSync->isHidden())
        return;
    const auto suffix = bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
    _rVirtualFileSync->setText(
        tr("Use &virtual files instead of downloading content immediately %1").arg(suffix));
    _rVirtualFileSync->setEnabled(true);
}

// Checks the given mode and makes the selective and virtual buttons uncheckable again unless one
// of them is the choice, so that their next click goes through a dialog first.
void HalvaneAdvancedSetupPage::setRadioChecked(QRadioButton *radio)
{
    // Has to come first, as setChecked() is ignored on a button that isn't checkable.
    radio->setCheckable(true);
    radio->setChecked(true);
    // Turning checkable off also removes a check mark the button had.
    if (radio != _rSelectiveSync)
        _rSelectiveSync->setCheckable(false);
    if (radio != _rVirtualFileSync)
        _rVirtualFileSync->setCheckable(false);
}

void HalvaneAdvancedSetupPage::slotSyncEverythingClicked()
{
    _lSelectiveSyncSizeLabel->clear();
    setRadioChecked(_rSyncEverything);
    _selectiveSyncBlacklist.clear();
    // The selection is gone, so its size is unknown again; the check below weighs the full size
    // instead.
    _rSelectedSize = -1;
    setErrorString(checkLocalSpace(_rSize));
}

// Serves both the radio button and the push button. The mode changes only when the dialog closes,
// in the handler below.
void HalvaneAdvancedSetupPage::slotSelectiveSyncClicked()
{
    auto *dialog = new SelectiveSyncDialog(_wizard->account(), _remoteFolder, _selectiveSyncBlacklist, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        bool updateBlacklist = false;
        if (result == QDialog::Accepted) {
            _selectiveSyncBlacklist = dialog->createBlackList();
            // Stays false for a plain cancel: mode, list and wizard property then remain
            // untouched.
            updateBlacklist = true;
        } else if (_selectiveSyncBlacklist == QStringList(QStringLiteral("/"))) {
            _selectiveSyncBlacklist = dialog->oldBlackList();
            updateBlacklist = true;
        }

        if (updateBlacklist) {
            if (!_selectiveSyncBlacklist.isEmpty()) {
                // The button's own toggled stays silent while code sets the check. Signals of
                // other buttons aren't blocked, so unchecking "Synchronize everything" still
                // disables its limit controls.
                _rSelectiveSync->blockSignals(true);
                setRadioChecked(_rSelectiveSync);
                _rSelectiveSync->blockSignals(false);
                // A size of 0 is stored as 0 but shown as no text; a negative one is stored as -1,
                // which keeps the space check quiet.
                const auto size = dialog->estimatedSize();
                // The free-space check weighs the selection, once its size is known.
                _rSelectedSize = size >= 0 ? size : -1;
                _lSelectiveSyncSizeLabel->setText(
                    size > 0 ? tr("(%1)").arg(Utility::octetsToString(size)) : QString());
            } else {
                // An empty list excludes nothing, which is the same as syncing everything.
                setRadioChecked(_rSyncEverything);
                _lSelectiveSyncSizeLabel->clear();
            }
            _wizard->setProperty("blacklist", _selectiveSyncBlacklist);
        }
        updateStatus();
    });
    dialog->open();
}

void HalvaneAdvancedSetupPage::slotVirtualFileSyncClicked()
{
    // Already chosen and agreed to, so a further click doesn't ask again.
    if (_rVirtualFileSync->isChecked())
        return;
    // The answer arrives through the callback. On a refusal nothing is undone, because the button
    // couldn't be checked by the click.
    HalvaneWizard::askExperimentalVirtualFilesFeature(this, [this](bool enable) {
        if (enable)
            setRadioChecked(_rVirtualFileSync);
    });
}

void HalvaneAdvancedSetupPage::slotQuotaRetrieved(const QVariantMap &result)
{
    // Read as a double, which holds whole numbers exactly up to 2^53, about 9 PB. A reply without
    // the entry gives 0, not -1.
    _rSize = static_cast<qint64>(result.value(QStringLiteral("size")).toDouble());
    _lSyncEverythingSizeLabel->setText(tr("(%1)").arg(Utility::octetsToString(_rSize)));
    updateStatus();
}

void HalvaneAdvancedSetupPage::slotQuotaRetrievedWithError(QNetworkReply * /*reply*/)
{
    // The size is unknown, so checkLocalSpace() won't warn when everything is to be synced.
    _rSize = -1;
    _lSyncEverythingSizeLabel->clear();
    updateStatus();
}

// Shows the application icon at once and swaps in the user's picture if one arrives. A public
// share link has no user to ask for, so the icon stays.
void HalvaneAdvancedSetupPage::fetchUserAvatar()
{
    _lServerIcon->setPixmap(Theme::instance()->applicationIcon().pixmap(32, 32));
    const auto account = _wizard->account();
    if (!account || account->isPublicShareLink())
        return;
    const int avatarSize = Theme::isHidpi() ? 64 : 32;
    auto *avatarJob = new AvatarJob(account, account->davUser(), avatarSize, this);
    avatarJob->setTimeout(avatarTimeoutMsC);
    connect(avatarJob, &AvatarJob::avatarPixmap, this, [this, avatarSize](const QImage &avatarImage) {
        if (avatarImage.isNull())
            return;
        // At the size asked for, whatever size the server sent; 32 pixels on the page.
        QPixmap pixmap = QPixmap::fromImage(
            AvatarJob::makeCircularAvatar(avatarImage, avatarSize)
                .scaled(avatarSize, avatarSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // 64 / 32 gives a ratio of 2 on a high-resolution screen, 32 / 32 gives 1.
        pixmap.setDevicePixelRatio(avatarSize / 32.0);
        _lServerIcon->setPixmap(pixmap);
    });
    avatarJob->start();
}

void HalvaneAdvancedSetupPage::setUserInformation()
{
    const auto account = _wizard->account();
    if (!account)
        return;
    setServerAddressLabelUrl(account->url());
    _userNameLabel->setText(account->davDisplayName());
}

void HalvaneAdvancedSetupPage::setServerAddressLabelUrl(const QUrl &url)
{
    if (!url.isValid())
        return;
    // Drops the scheme and the three characters "://": for "https" that is 5 + 3 = 8 characters.
    const auto prettyUrl = url.toString().mid(url.scheme().size() + 3);
    _serverAddressLabel->setText(prettyUrl);
}

void HalvaneAdvancedSetupPage::slotStyleChanged()
{
    customizeStyle();
}

// Repeats whatever depends on the palette; run on entering the page and on each style change.
void HalvaneAdvancedSetupPage::customizeStyle()
{
    if (_progressIndi) {
        const bool isDarkBackground = Theme::isDarkColor(palette().window().color());
        _progressIndi->setColor(isDarkBackground ? Qt::white : Qt::black);
    }
    styleSyncLogo();
    styleLocalFolderLabel();
}

void HalvaneAdvancedSetupPage::styleSyncLogo()
{
    const auto syncArrowIcon =
        Theme::createColorAwareIcon(QStringLiteral(":/client/theme/sync-arrow.svg"), palette());
    _syncLogoLabel->setPixmap(syncArrowIcon.pixmap(QSize(50, 50)));
}

void HalvaneAdvancedSetupPage::styleLocalFolderLabel()
{
    const QIcon folder(QStringLiteral(":/client/theme/colored/folder.svg"));
    // The picture replaces the label's text, as a QLabel shows one or the other. Passing the
    // device pixel ratio keeps it sharp on scaled screens.
    _lLocal->setPixmap(folder.pixmap(QSize(64, 64), devicePixelRatioF()));
}

} // namespace HVC
