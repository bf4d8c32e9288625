// The account page's construction and wiring, its size, style and show/hide handling.
#include "accountsettings.h"

#include "accountsettingsform.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "mousecursorchanger.h"
#include "networksettings.h"
#include "systray.h"
#include "theme.h"
#include "tooltipupdater.h"

#include <QAction>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace HVC {

// Builds the settings page of one account and connects its widgets to the folder model, the
// account state and the encryption object. Nearly all the work happens once in the constructor;
// afterwards signals drive the page, with user actions going to its slots or straight to the
// model, and model changes coming back as refreshes. The remaining methods answer size and
// selection queries and react to show, hide and style events. The page's parts share the form, the
// model and the account state, which has to outlive the page's use of it.
Q_LOGGING_CATEGORY(lcAccountSettings, "brevora.gui.account.settings", QtInfoMsg)

namespace {

    constexpr int pageWidth = 720;
    constexpr int folderListMinimumWidth = 300;

} // namespace

// The account state must not be null, as it is dereferenced during construction. The steps are
// ordered: the form creates the widgets that later lines use, and signals that report only changes
// are followed by one direct call for the current state.
AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _ui(new AccountSettingsForm)
    , _model(new FolderStatusModel)
    , _accountState(accountState)
    , _userInfo(accountState, false, true)
{
    _ui->setupUi(this);

    // Neither setModel() nor setItemDelegate() takes ownership, so the model and the delegate are
    // made children of the page, which deletes them with itself.
    _model->setAccountState(_accountState);
    _model->setParent(this);
    _delegate = new FolderStatusDelegate;
    _delegate->setParent(this);

    for (auto *contents : {_ui->syncFoldersPanelContents, _ui->fileProviderPanelContents,
             _ui->connectionSettingsPanelContents}) {
        contents->setAutoFillBackground(false);
        contents->setAttribute(Qt::WA_StyledBackground, false);
        contents->setContentsMargins(0, 0, 0, 0);
    }

    connect(this, &AccountSettings::styleChanged, _delegate, &FolderStatusDelegate::slotStyleChanged);

    auto *folderList = _ui->_folderList;
    folderList->header()->hide();
    // A scroll area paints its content on the viewport, so the background has to be switched off
    // there as well as on the view itself.
    for (QWidget *widget : {static_cast<QWidget *>(folderList), folderList->viewport()}) {
        widget->setAutoFillBackground(false);
        widget->setAttribute(Qt::WA_StyledBackground, false);
    }
    folderList->setItemDelegate(_delegate);
    folderList->setModel(_model);
    folderList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    folderList->setMinimumWidth(folderListMinimumWidth);
    new ToolTipUpdater(folderList);

    _ui->fileProviderPanel->hide();

    // Passing the container to the layout's constructor installs the layout on it. The stretch of
    // 1 lets the network settings take up the free height.
    auto *connectionLayout = new QVBoxLayout(_ui->connectionSettingsPanelContents);
    connectionLayout->setContentsMargins(0, 0, 0, 0);
    connectionLayout->setSpacing(0);
    auto *networkSettings =
        new NetworkSettings(_accountState->account(), _ui->connectionSettingsPanelContents);
    networkSettings->setObjectName(QStringLiteral("networkSettings"));
    if (auto *networkLayout = networkSettings->layout())
        networkLayout->setContentsMargins(0, 0, 0, 0);
    connectionLayout->addWidget(networkSettings, 1);

    auto *cursorChanger = new MouseCursorChanger(this);
    // Both pointers are filled in before the event filter is installed, so the filter has them
    // from its first event.
    cursorChanger->folderList = folderList;
    cursorChanger->model = _model;
    // Without mouse tracking, move events would arrive only while a button is pressed.
    folderList->setMouseTracking(true);
    folderList->setAttribute(Qt::WA_Hover, true);
    folderList->installEventFilter(cursorChanger);
    // Hover moves arrive at the viewport, which takes them before the view could.
    folderList->viewport()->setAttribute(Qt::WA_Hover, true);
    folderList->viewport()->installEventFilter(cursorChanger);

    connect(folderList, &QWidget::customContextMenuRequested, this,
        &AccountSettings::slotCustomContextMenuRequested);
    connect(folderList, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    connect(folderList, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(folderList, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(
        _ui->selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(_model, &FolderStatusModel::suggestExpand, folderList, &QTreeView::expand);
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    // The signals connected here report only later changes, so the present state is fetched once
    // by hand.
    refreshSelectiveSyncStatus();
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);
    // With AdjustToContents the view's size hint depends on its rows. updateGeometry() makes the
    // layout ask for the hint again when rows come or go, and the modelReset connection below does
    // so after a reset.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(_model, signal, folderList, [folderList] { folderList->updateGeometry(); });
    }
    connect(
        _model, &QAbstractItemModel::modelReset, folderList, [folderList] { folderList->updateGeometry(); });

    // The action appears in no menu here; a shortcut works only once its action is added to a
    // widget, which addAction() does. F6 schedules the current folder, and Ctrl+F6 uses the slot
    // that also forces remote discovery.
    auto *syncNowAction = new QAction(this);
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    addAction(syncNowAction);
    auto *syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this,
        &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
    _ui->bigFolderUi->setVisible(false);

    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    // Qt calls directly connected slots in the order they were connected, so a click on Apply
    // first reaches the page's hide slot and then the model. Cancel follows the same pattern but
    // resets the model's folders instead of applying the choice.
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, this,
        &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, _model,
        &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, this,
        &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(
        _ui->bigFolderApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->bigFolderSyncAll, &QAbstractButton::clicked, _model,
        &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(_ui->bigFolderSyncNone, &QAbstractButton::clicked, _model,
        &FolderStatusModel::slotSyncNoPendingBigFolders);
    connect(FolderMan::instance(), &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);

    // Cleared before the set-up, which gives a ready identity its padlock at once.
    setEncryptionMessageIcon({});
    // Encryption is set up at once only if the account is already connected; otherwise the label
    // shows a placeholder text.
    if (_accountState->isConnected()) {
        setupE2eEncryption();
    } else {
        _ui->encryptionMessageLabel->setText(
            tr("End-to-end encryption has not been initialized on this account."));
    }
    _ui->encryptionMessageLabel->setTextFormat(Qt::RichText);
    _ui->encryptionMessageLabel->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With this set, QLabel opens links itself and does not emit linkActivated(), unlike
    // selectiveSyncNotification above, whose links go to slotLinkActivated().
    _ui->encryptionMessageLabel->setOpenExternalLinks(true);
    _ui->encryptionMessageButtonsLayout->addStretch();

    _ui->connectLabel->setText(tr("No account configured."));

    connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    // stateChanged tells only of later transitions, so this call brings the page in line with the
    // state the account has now.
    slotAccountStateChanged();

    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);

    customizeStyle();

    // Either object can be null, and connecting to a null sender or receiver would fail with a
    // runtime warning. The two signals form a pair: the dialog opened when discovery starts is
    // closed when it finishes.
    if (auto *e2e = _accountState->account()->e2e(); e2e && Systray::instance()) {
        connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, Systray::instance(),
            &Systray::createEncryptionTokenDiscoveryDialog);
        connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, Systray::instance(),
            &Systray::destroyEncryptionTokenDiscoveryDialog);
    }
}

AccountSettings::~AccountSettings()
{
    // The form is not a child of the page, so it is deleted by hand. The widgets belonging to the
    // page are deleted by the QWidget destructor that runs afterwards.
    delete _ui;
}

FolderStatusView *AccountSettings::folderList() const
{
    return _ui->_folderList;
}

QWidget *AccountSettings::connectionSettingsContainer() const
{
    return _ui->connectionSettingsPanelContents;
}

QWidget *AccountSettings::sslButtonContainer() const
{
    return _ui->sslButtonContainer;
}

// The width is fixed at pageWidth whatever the content, while the height still comes from the
// layout.
QSize AccountSettings::sizeHint() const
{
    return {pageWidth, QWidget::sizeHint().height()};
}

QString AccountSettings::selectedFolderAlias() const
{
    // This is the current index, not the selection, and an invalid one gives an empty alias. The
    // selection model exists because the constructor has set a model on the view.
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid())
        return {};
    return _model->data(selected, FolderStatusDelegate::AliasTextRole).toString();
}

bool AccountSettings::event(QEvent *e)
{
    // Both events end in the same call, as isVisible() already reflects the change: user info is
    // active while the page is shown and inactive once it is hidden.
    if (e->type() == QEvent::Hide || e->type() == QEvent::Show) {
        _userInfo.setActive(isVisible());
    }
    // With two top-level rows the first is expanded, with three none is. This happens on each
    // show, so a lone folder that was collapsed opens again when the page returns.
    if (e->type() == QEvent::Show) {
        // With a single folder its sub-folders are shown at once.
        if (_model->rowCount() <= 2)
            _ui->_folderList->setExpanded(_model->index(0, 0), true);
    }
    // The event is passed on in each case, so QWidget still does its own show and hide handling.
    return QWidget::event(e);
}

void AccountSettings::customizeStyle()
{
    // The colour replacement edits the string in place, so the label's text is copied out, changed
    // and set again.
    QString text = _ui->connectLabel->text();
    Theme::replaceLinkColorStringBackgroundAware(text);
    _ui->connectLabel->setText(text);
}

void AccountSettings::slotStyleChanged()
{
    // The page's own label is updated first; the signal then reaches the folder delegate, which
    // the constructor connected to it.
    customizeStyle();
    emit styleChanged();
}

} // namespace HVC
