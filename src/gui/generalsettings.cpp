// The General page: its form and every setting except the update section and the archive.
#include "generalsettings.h"
#include "plaintextmessagebox.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "brand.h"
#include "capabilities.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "ignorelisteditor.h"
#include "legalnotice.h"
#include "theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QVBoxLayout>

#include <chrono>

namespace HVC {

namespace {

    // The weight is changed on a copy of the label's font and set back, so family and size stay
    // those of the surrounding form. The group boxes get no title of their own; these labels stand
    // in as their first row.
    QLabel *boldLabel(const QString &text, const QString &name, QWidget *parent)
    {
        auto *label = new QLabel(text, parent);
        label->setObjectName(name);
        auto font = label->font();
        font.setWeight(QFont::Bold);
        label->setFont(font);
        return label;
    }

    QGroupBox *groupBox(const QString &name, QWidget *parent)
    {
        auto *box = new QGroupBox(parent);
        box->setObjectName(name);
        return box;
    }

    // Returns the pointer it was given with its own type, so that a widget can be created, named
    // and stored in its _ui field in one expression.
    template <typename T>
    T *named(T *widget, const QString &name)
    {
        widget->setObjectName(name);
        return widget;
    }

    // QStringLiteral builds the string at compile time, so the macro has to expand to a plain
    // string literal. customizeStyle puts it into the link of the poll interval label.
    const auto clientPushUrl = QStringLiteral(TOLVARY_BRAND_CLIENT_PUSH_URL);

} // namespace

// The order matters: setupUi fills the _ui pointers that the rest of the constructor uses, and the
// signals are connected before loadMiscSettings fills the widgets. The load therefore fires these
// slots, and those that must not react to it test _currentlyLoading.
GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
{
    setupUi();
    updatePollIntervalVisibility();

    connect(_ui.serverNotificationsCheckBox, &QAbstractButton::toggled, this,
        &GeneralSettings::slotToggleOptionalServerNotifications);
    _ui.serverNotificationsCheckBox->setToolTip(tr("Server notifications that require attention."));
    connect(_ui.chatNotificationsCheckBox, &QAbstractButton::toggled, this,
        &GeneralSettings::slotToggleChatNotifications);
    _ui.chatNotificationsCheckBox->setToolTip(tr("Show chat notification dialogs."));
    connect(_ui.callNotificationsCheckBox, &QAbstractButton::toggled, this,
        &GeneralSettings::slotToggleCallNotifications);
    _ui.callNotificationsCheckBox->setToolTip(tr("Show call notification dialogs."));
    connect(_ui.quotaWarningNotificationsCheckBox, &QAbstractButton::toggled, this,
        &GeneralSettings::slotToggleQuotaWarningNotifications);
    _ui.quotaWarningNotificationsCheckBox->setToolTip(tr("Show notification when quota usage exceeds 80%."));

    connect(_ui.showInExplorerNavigationPaneCheckBox, &QAbstractButton::toggled, this,
        &GeneralSettings::slotShowInExplorerNavigationPane);
    // Works on the translated text and leaves the mnemonic in place: "&Explorer's" becomes
    // "&Finder's". A translation that doesn't contain the word "Explorer" stays as it is.
    _ui.showInExplorerNavigationPaneCheckBox->setText(
        _ui.showInExplorerNavigationPaneCheckBox->text().replace(
            QStringLiteral("Explorer"), QStringLiteral("Finder")));

    const auto appName = Theme::instance()->appName();
    // With a system-wide entry the box only displays the state. It is ticked without a connection
    // to slotToggleLaunchOnStartup, so showing it can't create a second entry for the user.
    if (Utility::hasSystemLaunchOnStartup(appName)) {
        _ui.autostartCheckBox->setChecked(true);
        _ui.autostartCheckBox->setDisabled(true);
        _ui.autostartCheckBox->setToolTip(
            tr("You cannot disable autostart because system-wide autostart is enabled."));
    } else {
        connect(_ui.autostartCheckBox, &QAbstractButton::toggled, this,
            &GeneralSettings::slotToggleLaunchOnStartup);
        // The slot is already connected and runs if this ticks the box, but it returns at once
        // because the requested state equals the one just read.
        _ui.autostartCheckBox->setChecked(Utility::hasLaunchOnStartup(appName));
    }

    _ui.infoAndUpdatesLabel->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    _ui.infoAndUpdatesLabel->setText(Theme::instance()->about());
    _ui.infoAndUpdatesLabel->setOpenExternalLinks(true);

    _ui.legalNoticeButton->hide();
    _ui.newExternalStorage->hide();

    // saveMiscSettings writes all of these boxes together, whichever was toggled.
    // newExternalStorage is in the list although it is hidden above: its tick comes from the
    // configuration and goes back there unchanged with each save.
    for (auto *box :
        {_ui.monoIconsCheckBox, _ui.newFolderLimitCheckBox, _ui.existingFolderLimitCheckBox,
            _ui.stopExistingFolderNowBigSyncCheckBox, _ui.newExternalStorage, _ui.moveFilesToTrashCheckBox}) {
        connect(box, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    }
    // The slot takes no argument, so Qt drops the new value and saveMiscSettings reads the spin
    // box itself. With Qt's default keyboard tracking the signal comes while typing: entering 150
    // over the selected number saves 1, 15 and then 150.
    connect(_ui.newFolderLimitSpinBox, &QSpinBox::valueChanged, this, &GeneralSettings::saveMiscSettings);
    connect(_ui.remotePollIntervalSpinBox, &QSpinBox::valueChanged, this,
        &GeneralSettings::slotRemotePollIntervalChanged);

    // The file manager's navigation pane is a Windows feature.
    _ui.showInExplorerNavigationPaneCheckBox->hide();
    // This row is a widget with a layout of its own and so gets the style's margins, which the
    // nested layouts below it don't have. Without a left margin of 0 its check box would start
    // further right than the edge from which the 20 and 40 pixel indents are measured.
    auto margins = _ui.newFolderLimitRow->layout()->contentsMargins();
    margins.setLeft(0);
    _ui.newFolderLimitRow->layout()->setContentsMargins(margins);

    _ui.monoIconsCheckBox->setVisible(Theme::instance()->monoIconsAvailable());

    connect(_ui.ignoredFilesButton, &QAbstractButton::clicked, this, &GeneralSettings::slotIgnoreFilesEditor);
    connect(
        _ui.debugArchiveButton, &QAbstractButton::clicked, this, &GeneralSettings::slotCreateDebugArchive);

    // A new account can bring push notifications and so change whether the poll interval row is
    // needed. Reloading the whole form loses no input, since each change is stored as soon as it
    // is made.
    connect(
        AccountManager::instance(), &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);
    loadMiscSettings();

    loadUpdateChannelsList();
    customizeStyle();
}

GeneralSettings::~GeneralSettings() = default;

// Fixes the preferred width and leaves the height to the layout: a layout asking for 600 x 800
// gives 720 x 800.
QSize GeneralSettings::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

// Builds the form in code: three group boxes stacked in one grid, with the widgets used later kept
// in _ui. Parents and layouts own the widgets, so nothing is deleted by hand. Texts and values set
// here are starting points that the constructor, loadMiscSettings and customizeStyle overwrite in
// part.
void GeneralSettings::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("HVC__GeneralSettings"));
    setWindowTitle(QStringLiteral("Form"));
    resize(667, 796);

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_3"));
    grid->setContentsMargins(0, 0, 0, 0);

    auto *general = groupBox(QStringLiteral("generalGroupBox"), this);
    auto *generalGrid = new QGridLayout(general);
    generalGrid->setObjectName(QStringLiteral("gridLayout_2"));
    // The title spans both columns. Below it the right column holds the server notifications box,
    // followed by the three boxes that are enabled and disabled with it.
    generalGrid->addWidget(
        boldLabel(tr("General settings"), QStringLiteral("generalGroupBoxTitle"), general), 0, 0, 1, 2);
    _ui.autostartCheckBox =
        named(new QCheckBox(tr("&Launch on System Startup"), general), QStringLiteral("autostartCheckBox"));
    _ui.serverNotificationsCheckBox = named(new QCheckBox(tr("Show Server &Notifications"), general),
        QStringLiteral("serverNotificationsCheckBox"));
    _ui.monoIconsCheckBox =
        named(new QCheckBox(tr("Use &Monochrome Icons"), general), QStringLiteral("monoIconsCheckBox"));
    _ui.monoIconsCheckBox->setToolTip(tr("For System Tray"));
    _ui.chatNotificationsCheckBox = named(
        new QCheckBox(tr("Show Chat Notifications"), general), QStringLiteral("chatNotificationsCheckBox"));
    _ui.callNotificationsCheckBox = named(
        new QCheckBox(tr("Show Call Notifications"), general), QStringLiteral("callNotificationsCheckBox"));
    _ui.quotaWarningNotificationsCheckBox =
        named(new QCheckBox(tr("Show &Quota Warning Notifications"), general),
            QStringLiteral("quotaWarningNotificationsCheckBox"));
    generalGrid->addWidget(_ui.autostartCheckBox, 1, 0);
    generalGrid->addWidget(_ui.serverNotificationsCheckBox, 1, 1);
    generalGrid->addWidget(_ui.monoIconsCheckBox, 2, 0);
    generalGrid->addWidget(_ui.chatNotificationsCheckBox, 2, 1);
    generalGrid->addWidget(_ui.callNotificationsCheckBox, 3, 1);
    generalGrid->addWidget(_ui.quotaWarningNotificationsCheckBox, 4, 1);
    grid->addWidget(general, 0, 0);

    auto *advanced = groupBox(QStringLiteral("advancedGroupBox"), this);
    auto *advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->addWidget(boldLabel(tr("Advanced"), QStringLiteral("advancedGroupBoxTitle"), advanced));
    auto *limits = new QVBoxLayout;
    limits->setSpacing(0);
    _ui.newFolderLimitRow = new QWidget(advanced);
    auto *newFolderRow = new QHBoxLayout(_ui.newFolderLimitRow);
    _ui.newFolderLimitCheckBox = named(
        new QCheckBox(tr("Ask for confirmation before synchronizing new folders larger than"), advanced),
        QStringLiteral("newFolderLimitCheckBox"));
    // Must start ticked, to match the spin box, which starts enabled. The connection below reacts
    // to changes only: if the box started unticked and the stored limit was off, loading would
    // emit no toggled signal and the spin box would stay enabled.
    _ui.newFolderLimitCheckBox->setChecked(true);
    _ui.newFolderLimitSpinBox = named(new QSpinBox(advanced), QStringLiteral("newFolderLimitSpinBox"));
    _ui.newFolderLimitSpinBox->setRange(0, 999999);
    _ui.newFolderLimitSpinBox->setValue(99);
    // Adding a widget to this layout makes newFolderLimitRow its parent, in place of the group box
    // passed at construction.
    newFolderRow->addWidget(_ui.newFolderLimitCheckBox);
    newFolderRow->addSpacing(10);
    newFolderRow->addWidget(_ui.newFolderLimitSpinBox);
    newFolderRow->addWidget(new QLabel(tr("MB"), advanced));
    newFolderRow->addStretch(1);
    limits->addWidget(_ui.newFolderLimitRow);
    connect(_ui.newFolderLimitCheckBox, &QAbstractButton::toggled, _ui.newFolderLimitSpinBox,
        &QWidget::setEnabled);
    // Adds one widget to the limits column, moved right by the given number of pixels. The growing
    // indents, 0, 20 and 40, show that each limit option depends on the one above it.
    const auto indented = [&](QWidget *widget, int indent) {
        auto *row = new QHBoxLayout;
        row->addSpacing(indent);
        row->addWidget(widget);
        limits->addLayout(row);
    };
    _ui.existingFolderLimitCheckBox = named(
        new QCheckBox(tr("Notify when synchronised folders grow larger than specified limit"), advanced),
        QStringLiteral("existingFolderLimitCheckBox"));
    indented(_ui.existingFolderLimitCheckBox, 20);
    _ui.stopExistingFolderNowBigSyncCheckBox = named(
        new QCheckBox(tr("Automatically disable synchronisation of folders that overcome limit"), advanced),
        QStringLiteral("stopExistingFolderNowBigSyncCheckBox"));
    indented(_ui.stopExistingFolderNowBigSyncCheckBox, 40);
    // limits was created without a parent. This call places it in the group box and gives it an
    // owner.
    advancedLayout->addLayout(limits);
    _ui.newExternalStorage =
        named(new QCheckBox(tr("Ask for confirmation before synchronizing external storages"), advanced),
            QStringLiteral("newExternalStorage"));
    advancedLayout->addWidget(_ui.newExternalStorage);
    _ui.moveFilesToTrashCheckBox = named(new QCheckBox(tr("Move removed files to trash"), advanced),
        QStringLiteral("moveFilesToTrashCheckBox"));
    advancedLayout->addWidget(_ui.moveFilesToTrashCheckBox);
    _ui.showInExplorerNavigationPaneCheckBox =
        named(new QCheckBox(tr("Show sync folders in &Explorer's navigation pane"), advanced),
            QStringLiteral("showInExplorerNavigationPaneCheckBox"));
    advancedLayout->addWidget(_ui.showInExplorerNavigationPaneCheckBox);

    // Box, label and unit text share one container, so updatePollIntervalVisibility can hide the
    // whole row with one call.
    _ui.remotePollIntervalContainer =
        named(new QWidget(advanced), QStringLiteral("horizontalLayoutWidget_remotePollInterval"));
    auto *pollRow = new QHBoxLayout(_ui.remotePollIntervalContainer);
    pollRow->setContentsMargins(0, 0, 0, 0);
    pollRow->addWidget(named(new QLabel(tr("Server poll interval"), _ui.remotePollIntervalContainer),
        QStringLiteral("remotePollIntervalLabel")));
    _ui.remotePollIntervalSpinBox =
        named(new QSpinBox(_ui.remotePollIntervalContainer), QStringLiteral("remotePollIntervalSpinBox"));
    // The lower bound keeps the page from storing an interval under 5 seconds. While typing 15,
    // the lone 1 is below the range and is not reported as a new value.
    _ui.remotePollIntervalSpinBox->setRange(5, 999999);
    _ui.remotePollIntervalSpinBox->setSingleStep(1);
    pollRow->addWidget(_ui.remotePollIntervalSpinBox);
    // Left without text here; customizeStyle sets it, since the link in it needs the colour of the
    // current palette.
    _ui.labelInterval = named(new QLabel(_ui.remotePollIntervalContainer), QStringLiteral("labelInterval"));
    _ui.labelInterval->setTextFormat(Qt::RichText);
    _ui.labelInterval->setOpenExternalLinks(true);
    _ui.labelInterval->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    pollRow->addWidget(_ui.labelInterval);
    pollRow->addStretch(1);
    advancedLayout->addWidget(_ui.remotePollIntervalContainer);

    auto *buttons = new QHBoxLayout;
    _ui.ignoredFilesButton =
        named(new QPushButton(tr("Edit &Ignored Files"), advanced), QStringLiteral("ignoredFilesButton"));
    _ui.debugArchiveButton =
        named(new QPushButton(tr("Create Debug Archive"), advanced), QStringLiteral("debugArchiveButton"));
    buttons->addWidget(_ui.ignoredFilesButton);
    buttons->addWidget(_ui.debugArchiveButton);
    buttons->addStretch(1);
    advancedLayout->addLayout(buttons);
    grid->addWidget(advanced, 1, 0);

    auto *about = groupBox(QStringLiteral("aboutAndUpdatesGroupBox"), this);
    auto *aboutLayout = new QVBoxLayout(about);
    auto aboutMargins = aboutLayout->contentsMargins();
    aboutMargins.setBottom(10);
    aboutLayout->setContentsMargins(aboutMargins);
    aboutLayout->addWidget(boldLabel(tr("Info"), QStringLiteral("aboutAndUpdatesGroupBoxTitle"), about));
    _ui.infoAndUpdatesLabel = named(new QLabel(about), QStringLiteral("infoAndUpdatesLabel"));
    _ui.infoAndUpdatesLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    aboutLayout->addWidget(_ui.infoAndUpdatesLabel);

    _ui.updatesContainer = named(new QFrame(about), QStringLiteral("updatesContainer"));
    auto *updates = new QVBoxLayout(_ui.updatesContainer);
    auto updatesMargins = updates->contentsMargins();
    updatesMargins.setLeft(0);
    updatesMargins.setBottom(1);
    updates->setContentsMargins(updatesMargins);
    auto *updates1 = new QHBoxLayout;
    updates1->setObjectName(QStringLiteral("updatesLayout_1"));
    _ui.updateChannelLabel =
        named(new QLabel(tr("Update channel"), _ui.updatesContainer), QStringLiteral("updateChannelLabel"));
    _ui.updateChannelLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    _ui.updateChannel = named(new QComboBox(_ui.updatesContainer), QStringLiteral("updateChannel"));
    _ui.updateChannel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    _ui.updateStateLabel = named(new QLabel(_ui.updatesContainer), QStringLiteral("updateStateLabel"));
    _ui.updateStateLabel->setWordWrap(true);
    // The first ampersand marks the mnemonic and the doubled one stands for a literal character,
    // so the button reads "Restart & Update" with R as its key.
    _ui.restartButton = named(
        new QPushButton(tr("&Restart && Update"), _ui.updatesContainer), QStringLiteral("restartButton"));
    _ui.restartButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    updates1->addWidget(_ui.updateChannelLabel);
    updates1->addWidget(_ui.updateChannel);
    // The stretch of 1 gives the state text the spare width of the row. The other widgets have a
    // Maximum policy and keep to their size hint.
    updates1->addWidget(_ui.updateStateLabel, 1);
    updates1->addWidget(_ui.restartButton);
    updates->addLayout(updates1);
    auto *updates2 = new QHBoxLayout;
    updates2->setObjectName(QStringLiteral("updatesLayout_2"));
    _ui.autoCheckForUpdatesCheckBox =
        named(new QCheckBox(tr("&Automatically check for updates"), _ui.updatesContainer),
            QStringLiteral("autoCheckForUpdatesCheckBox"));
    _ui.autoCheckForUpdatesCheckBox->setChecked(true);
    _ui.autoCheckForUpdatesCheckBox->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _ui.updateButton =
        named(new QPushButton(tr("Check Now"), _ui.updatesContainer), QStringLiteral("updateButton"));
    _ui.updateButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    updates2->addWidget(_ui.autoCheckForUpdatesCheckBox);
    updates2->addWidget(_ui.updateButton);
    updates2->addStretch(1);
    updates->addLayout(updates2);
    aboutLayout->addWidget(_ui.updatesContainer);

    auto *info = named(new QWidget(about), QStringLiteral("infoContainer"));
    auto *infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(0, 0, 0, 0);
    _ui.legalNoticeButton =
        named(new QPushButton(tr("Legal Notice"), info), QStringLiteral("legalNoticeButton"));
    _ui.restoreUpdateChannelButton =
        named(new QPushButton(tr("Restore &Default"), info), QStringLiteral("restoreUpdateChannelButton"));
    _ui.restoreUpdateChannelButton->setEnabled(false);
    infoRow->addWidget(_ui.legalNoticeButton);
    infoRow->addWidget(_ui.restoreUpdateChannelButton);
    infoRow->addStretch(1);
    aboutLayout->addWidget(info);
    grid->addWidget(about, 2, 0);
    // The expanding spacer takes up surplus height, so the groups stay together at the top when
    // the page is taller than its content.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);

    // Each call places its second widget straight after its first in the focus chain, so the calls
    // must run in this sequence to build one path from the autostart box to the restart button.
    setTabOrder(_ui.autostartCheckBox, _ui.serverNotificationsCheckBox);
    setTabOrder(_ui.serverNotificationsCheckBox, _ui.ignoredFilesButton);
    setTabOrder(_ui.ignoredFilesButton, _ui.newFolderLimitCheckBox);
    setTabOrder(_ui.newFolderLimitCheckBox, _ui.newFolderLimitSpinBox);
    setTabOrder(_ui.newFolderLimitSpinBox, _ui.restartButton);
}

// Fills the form from the configuration. It runs at construction and again for each added account,
// so it has to bring every dependent box to the right enabled state from any earlier state.
void GeneralSettings::loadMiscSettings()
{
    // The earlier value is restored, not plain false, so that a load started inside another one
    // doesn't end the outer one's protection. The guard does this on every way out of the
    // function.
    const auto wasLoading = _currentlyLoading;
    _currentlyLoading = true;
    const auto restore = qScopeGuard([this, wasLoading] { _currentlyLoading = wasLoading; });

    const ConfigFile cfg;
    _ui.monoIconsCheckBox->setChecked(cfg.monoIcons());
    const auto serverNotifications = cfg.optionalServerNotifications();
    _ui.serverNotificationsCheckBox->setChecked(serverNotifications);
    // Set here as well as in slotToggleOptionalServerNotifications, because that slot runs only
    // when the tick changes. A box that is already unticked and loads false emits nothing, and the
    // three would stay enabled. They keep their own ticks while greyed out.
    for (auto *box : {_ui.chatNotificationsCheckBox, _ui.callNotificationsCheckBox,
             _ui.quotaWarningNotificationsCheckBox}) {
        box->setEnabled(serverNotifications);
    }
    _ui.chatNotificationsCheckBox->setChecked(cfg.showChatNotifications());
    _ui.callNotificationsCheckBox->setChecked(cfg.showCallNotifications());
    _ui.quotaWarningNotificationsCheckBox->setChecked(cfg.showQuotaWarningNotifications());
    _ui.showInExplorerNavigationPaneCheckBox->setChecked(cfg.showInExplorerNavigationPane());
    _ui.newExternalStorage->setChecked(cfg.confirmExternalStorage());
    _ui.moveFilesToTrashCheckBox->setChecked(cfg.moveToTrash());

    const auto newFolderLimit = cfg.newBigFolderSizeLimit();
    _ui.newFolderLimitCheckBox->setChecked(newFolderLimit.first);
    // setValue clamps to the range of the spin box, so a stored 2000000 is shown as 999999.
    _ui.newFolderLimitSpinBox->setValue(static_cast<int>(newFolderLimit.second));

    // The three limit options form a chain in which each needs the one before. With the limit off
    // and a stored notify of true, the second box is shown disabled and unticked, and the third
    // follows because notify is read back from the second.
    const auto limit = _ui.newFolderLimitCheckBox->isChecked();
    _ui.existingFolderLimitCheckBox->setEnabled(limit);
    _ui.existingFolderLimitCheckBox->setChecked(limit && cfg.notifyExistingFoldersOverLimit());
    const auto notify = _ui.existingFolderLimitCheckBox->isChecked();
    _ui.stopExistingFolderNowBigSyncCheckBox->setEnabled(notify);
    _ui.stopExistingFolderNowBigSyncCheckBox->setChecked(notify && cfg.stopSyncingExistingFoldersOverLimit());

    using namespace std::chrono;
    // The cast drops fractions of a second and the spin box then applies its minimum: 30500 ms is
    // shown as 30, and 3 seconds as 5. slotRemotePollIntervalChanged ignores the change while
    // loading, so the adjusted number isn't written back.
    _ui.remotePollIntervalSpinBox->setValue(
        static_cast<int>(duration_cast<seconds>(cfg.remotePollInterval(QString())).count()));
    updatePollIntervalVisibility();
}

// Stores the whole group of options whenever one of them changes. The check at the top is
// essential: loadMiscSettings sets the widgets one by one, and a save in between would overwrite
// stored values with those of widgets not loaded yet.
void GeneralSettings::saveMiscSettings()
{
    if (_currentlyLoading)
        return;
    const auto mono = _ui.monoIconsCheckBox->isChecked();
    const auto limit = _ui.newFolderLimitCheckBox->isChecked();
    // An option counts only if the ones it depends on are on. With the limit unticked and both
    // other boxes ticked, notify and stop are stored as false; the ticks themselves stay, so
    // ticking the limit again on the open page stores both as true.
    const auto notify = limit && _ui.existingFolderLimitCheckBox->isChecked();
    const auto stop = notify && _ui.stopExistingFolderNowBigSyncCheckBox->isChecked();

    Theme::instance()->setSystrayUseMonoIcons(mono);
    ConfigFile cfg;
    cfg.setMonoIcons(mono);
    cfg.setMoveToTrash(_ui.moveFilesToTrashCheckBox->isChecked());
    // The number is stored even when the limit is off, so it is there again when the limit is
    // switched back on.
    cfg.setNewBigFolderSizeLimit(limit, _ui.newFolderLimitSpinBox->value());
    cfg.setConfirmExternalStorage(_ui.newExternalStorage->isChecked());
    cfg.setNotifyExistingFoldersOverLimit(notify);
    cfg.setStopSyncingExistingFoldersOverLimit(stop);

    _ui.existingFolderLimitCheckBox->setEnabled(limit);
    _ui.stopExistingFolderNowBigSyncCheckBox->setEnabled(notify);
}

// Asks the system for the change and then believes only what the system reports. The comparison at
// the top ends calls that have nothing to change, such as the one caused by the constructor's
// initial tick.
void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const auto theme = Theme::instance();
    if (Utility::hasLaunchOnStartup(theme->appName()) == enable)
        return;
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable);
    // Read again because the request may not have taken effect. If true was asked for and false is
    // reported, false goes to the configuration and the box is unticked.
    const auto actual = Utility::hasLaunchOnStartup(theme->appName());
    ConfigFile().setLaunchOnSystemStartup(actual);
    if (actual != enable) {
        // Keeps the correction of the tick from emitting toggled and entering this slot a second
        // time.
        const QSignalBlocker blocker(_ui.autostartCheckBox);
        _ui.autostartCheckBox->setChecked(actual);
    }
    // Depends on what was asked for, not on the result, so the hint also appears when the entry is
    // registered but not yet reported as active.
    if (enable && Utility::launchOnStartupRequiresApproval()) {
        PlainTextMessageBox::information(this, tr("Login Item Requires Approval"),
            tr("The login item has been registered but needs your approval to become active. Please open System "
               "Settings → General → Login Items and enable %1 there.")
                .arg(theme->appNameGUI()));
    }
}

void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    ConfigFile().setOptionalServerNotifications(enable);
    for (auto *box : {_ui.chatNotificationsCheckBox, _ui.callNotificationsCheckBox,
             _ui.quotaWarningNotificationsCheckBox}) {
        box->setEnabled(enable);
    }
}

void GeneralSettings::slotToggleChatNotifications(bool enable)
{
    ConfigFile().setShowChatNotifications(enable);
}

void GeneralSettings::slotToggleCallNotifications(bool enable)
{
    ConfigFile().setShowCallNotifications(enable);
}

void GeneralSettings::slotToggleQuotaWarningNotifications(bool enable)
{
    ConfigFile().setShowQuotaWarningNotifications(enable);
}

void GeneralSettings::slotShowInExplorerNavigationPane(bool show)
{
    ConfigFile().setShowInExplorerNavigationPane(show);
}

void GeneralSettings::slotRemotePollIntervalChanged(int seconds)
{
    if (_currentlyLoading)
        return;
    ConfigFile().setRemotePollInterval(std::chrono::seconds(seconds), QString());
}

// One account with push notifications for files is enough to hide the row, even if others have to
// poll. With no accounts the row is shown. It runs in the constructor and at the end of each
// loadMiscSettings.
void GeneralSettings::updatePollIntervalVisibility()
{
    bool pushForFiles = false;
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        // States that are null or carry no account are skipped, as they have no capabilities to
        // ask.
        if (!state || !state->account())
            continue;
        if (state->account()->capabilities().availablePushNotifications().testFlag(
                PushNotificationKind::Files)) {
            pushForFiles = true;
            break;
        }
    }
    _ui.remotePollIntervalContainer->setVisible(!pushForFiles);
}

// Keeps at most one editor open: a second click brings the existing window to the front, also from
// a minimised state.
void GeneralSettings::slotIgnoreFilesEditor()
{
    if (_ignoreEditor) {
        // The editor is a child window of the page, which the tray's raising leaves alone.
        _ignoreEditor->showNormal();
        _ignoreEditor->raise();
        _ignoreEditor->activateWindow();
        return;
    }
    _ignoreEditor = new IgnoreListEditor(this);
    // The dialog deletes itself when closed, so _ignoreEditor must read as null from then on; the
    // test at the top relies on it. open() returns at once, which is why the editor lives on the
    // heap and not on the stack.
    _ignoreEditor->setAttribute(Qt::WA_DeleteOnClose, true);
    _ignoreEditor->open();
}

void GeneralSettings::slotShowLegalNotice()
{
    auto notice = std::make_unique<LegalNotice>();
    // exec() returns only after the dialog is closed, so the unique_ptr destroys it after use and
    // no parent is needed.
    notice->exec();
}

void GeneralSettings::slotStyleChanged()
{
    customizeStyle();
}

// Runs at the end of the constructor and again on each style change. Both texts are built afresh
// from their source, so link colours of an earlier palette don't linger in them.
void GeneralSettings::customizeStyle()
{
    // A link takes its colour when its text is set: both texts are set again for the palette.
    auto about = Theme::instance()->about();
    // Changes the string in place and therefore has to come before setText.
    Theme::replaceLinkColorStringBackgroundAware(about);
    _ui.infoAndUpdatesLabel->setText(about);
    // The address is filled in first, so that the colour replacement works on the finished link.
    auto interval = tr("seconds (if <a href=\"%1\">Client Push</a> is unavailable)").arg(clientPushUrl);
    Theme::replaceLinkColorStringBackgroundAware(interval);
    _ui.labelInterval->setText(interval);
    slotUpdateInfo();
}

} // namespace HVC
